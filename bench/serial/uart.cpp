/*
 * Releases queued bytes at the pace of the line. send() queues and starts the schedule, and tick()
 * hands over the characters that are due, then rearms its timer until the queue is empty.
 */
#include "uart.h"

#include "pseudoterminal.h"

#include <QTimer>

Uart::Uart(PseudoTerminal *line, QObject *parent) :
    QObject(parent), line(line), timer(new QTimer(this))
{
    clock.start();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &Uart::tick);
}

qint64 Uart::characterNanoseconds() const
{
    // For 10 bits at 9600 baud this is 1041666 ns.
    return qint64(line->bitsPerCharacter()) * 1000000000LL / line->baudRate();
}

void Uart::send(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    const bool wasIdle = pending.isEmpty();
    pending.append(bytes);
    if (wasIdle) {
        // The first character starts now and is complete one character time later.
        nextDue = clock.nsecsElapsed() + characterNanoseconds();
        tick();
    }
}

void Uart::tick()
{
    const qint64 now = clock.nsecsElapsed();
    const qint64 step = characterNanoseconds();
    int count = 0;
    // A late timer catches up: 3.2 ms after the start at 9600 baud, three characters are due.
    // Advancing nextDue by whole steps keeps delays from adding up.
    while (count < pending.size() && nextDue <= now) {
        ++count;
        nextDue += step;
    }
    if (count > 0) {
        const QByteArray due = pending.left(count);
        pending.remove(0, count);
        if (line->isLineOpen()) {
            const int written = line->write(due);
            if (written > 0)
                emit delivered(due.left(written));
            if (written < due.size())
                emit dropped(due.mid(written));
        } else {
            emit dropped(due);
        }
    }
    if (pending.isEmpty()) {
        emit idle();
        return;
    }
    const qint64 wait = nextDue - clock.nsecsElapsed();
    // Rounded up to whole milliseconds, 1041666 ns becoming 2, to avoid waking before a character
    // is due.
    timer->start(int(qMax<qint64>(0, (wait + 999999) / 1000000)));
}
