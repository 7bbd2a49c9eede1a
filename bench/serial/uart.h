#ifndef BENCH_UART_H
#define BENCH_UART_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

class PseudoTerminal;
class QTimer;

// Sends bytes to the program as a real UART would: one character after the
// other at the line's speed (at 9600 baud 8N1, 10 bits or about 1.04 ms a
// byte). A pseudo-terminal delivers instantly, so without this a burst would
// arrive all at once and gaps would not be what a device produces.
class Uart : public QObject {
    Q_OBJECT

public:
    explicit Uart(PseudoTerminal *line, QObject *parent = nullptr);

    void send(const QByteArray &bytes);
    bool isIdle() const { return pending.isEmpty(); }
    // Time one character takes on the line now, in nanoseconds.
    qint64 characterNanoseconds() const;

signals:
    void delivered(const QByteArray &bytes); // handed to the program, in order
    void dropped(const QByteArray &bytes); // nobody had the line open
    void idle(); // the last queued byte has left

private slots:
    void tick();

private:
    PseudoTerminal *line;
    QByteArray pending;
    QElapsedTimer clock;
    qint64 nextDue = 0; // when the next character has fully arrived
    QTimer *timer;
};

#endif // BENCH_UART_H
