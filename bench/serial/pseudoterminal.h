#ifndef BENCH_PSEUDOTERMINAL_H
#define BENCH_PSEUDOTERMINAL_H

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

// The bench's end of the serial line: the master side of a fresh
// pseudo-terminal whose slave the program sees as /dev/ttyS0.
//
// The bench does not keep the slave open, so it can tell when the program
// has the line open (a master with no slave open reports a hang-up). Bytes
// sent while nobody has the line open are dropped, as a real UART would.
class PseudoTerminal : public QObject {
    Q_OBJECT

public:
    explicit PseudoTerminal(QObject *parent = nullptr);
    ~PseudoTerminal() override;

    // Creates the pair and puts the slave in raw mode at 9600 baud, 8N1, the
    // state a configured serial port is left in.
    bool open(QString *error);
    QString slavePath() const { return slave; }
    bool isLineOpen() const { return lineOpen; }
    // CLOCK_MONOTONIC nanoseconds of the last look that found the line closed,
    // taken before that look: the program's open came after it. Read it on
    // lineOpened(), which comes at the first look that finds the line open.
    quint64 lastSeenClosed() const { return closedSeenAt; }

    // Line speed in baud and bits per character (start, data, parity, stop),
    // as the program last set them on its side.
    int baudRate() const;
    int bitsPerCharacter() const;

    // Writes to the program; returns the number of bytes accepted.
    int write(const QByteArray &bytes);
    // Takes what the program wrote and has not been taken yet (received()),
    // and notes whether the line is still open. Done on every sign of activity,
    // and once more when the program has ended: a program that writes and
    // exits between two looks leaves its bytes in the master.
    void drain() { service(); }

signals:
    void received(const QByteArray &bytes); // bytes the program wrote
    void lineOpened();
    void lineClosed();

private slots:
    void service();

private:
    void setLineOpen(bool open);

    int master = -1;
    QString slave;
    bool lineOpen = false;
    quint64 closedSeenAt = 0;
    QSocketNotifier *notifier = nullptr;
    QTimer *watch = nullptr;
};

#endif // BENCH_PSEUDOTERMINAL_H
