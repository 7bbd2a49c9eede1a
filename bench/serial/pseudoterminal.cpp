/*
 * Runs the master end of a pseudo-terminal and reports when the other end is opened, closed or
 * written to. open() creates the pair, configures the slave and starts a periodic look. From then
 * on service() does all the looking, called by the timer while the line is closed, by the socket
 * notifier while it is open, and by drain() on request. setLineOpen() swaps timer and notifier and
 * signals the change, while write() and the speed getters work on the same descriptor.
 */
#include "pseudoterminal.h"

#include "record.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// While nobody has the line open there is nothing to be notified of: the
// master only reports its hang-up, so it is looked at on this period instead.
constexpr int closedLinePollMilliseconds = 2;

// The B constants are codes that need not equal the speed they stand for, hence the table. A speed
// outside it gives 0, which baudRate() turns into 9600.
int baudOf(speed_t speed)
{
    switch (speed) {
    case B50:
        return 50;
    case B75:
        return 75;
    case B110:
        return 110;
    case B134:
        return 134;
    case B150:
        return 150;
    case B200:
        return 200;
    case B300:
        return 300;
    case B600:
        return 600;
    case B1200:
        return 1200;
    case B1800:
        return 1800;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    case B460800:
        return 460800;
    case B500000:
        return 500000;
    case B576000:
        return 576000;
    case B921600:
        return 921600;
    case B1000000:
        return 1000000;
    default:
        return 0;
    }
}

} // namespace

PseudoTerminal::PseudoTerminal(QObject *parent) : QObject(parent) { }

PseudoTerminal::~PseudoTerminal()
{
    if (master >= 0)
        ::close(master);
}

bool PseudoTerminal::open(QString *error)
{
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    // The slave can be opened by name only after grantpt() and unlockpt(), so both come before the
    // open() below; the first failure skips the rest.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        *error = QStringLiteral("cannot create a pseudo-terminal: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) {
        *error = QStringLiteral("cannot name the pseudo-terminal: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    slave = QString::fromLocal8Bit(name);

    // Opened once to set it up; closing it again leaves the master reporting
    // a hang-up until the program opens the line.
    const int fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("cannot open %1: %2")
                     .arg(slave, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct termios settings;
    ::tcgetattr(fd, &settings);
    ::cfmakeraw(&settings);
    // CREAD enables reception, and CLOCAL ignores the modem control lines, so opening the slave
    // does not wait for a carrier.
    settings.c_cflag |= CREAD | CLOCAL;
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    const bool configured = ::tcsetattr(fd, TCSANOW, &settings) == 0;
    ::close(fd);
    // Nobody else has it yet: the line is closed now.
    closedSeenAt = Record::monotonicNanoseconds();
    if (!configured) {
        *error = QStringLiteral("cannot configure %1: %2")
                     .arg(slave, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }

    notifier = new QSocketNotifier(master, QSocketNotifier::Read, this);
    // lineOpen starts false, so the notifier starts disabled and the timer running, the same
    // pairing setLineOpen() keeps afterwards.
    notifier->setEnabled(false);
    connect(notifier, &QSocketNotifier::activated, this, &PseudoTerminal::service);
    watch = new QTimer(this);
    watch->setInterval(closedLinePollMilliseconds);
    connect(watch, &QTimer::timeout, this, &PseudoTerminal::service);
    watch->start();
    return true;
}

int PseudoTerminal::baudRate() const
{
    struct termios settings;
    // On a master, the termios calls act on the slave's settings.
    if (master < 0 || ::tcgetattr(master, &settings) != 0)
        return 9600;
    const int baud = baudOf(::cfgetospeed(&settings));
    // The result stays above zero because Uart::characterNanoseconds() divides by it.
    return baud > 0 ? baud : 9600;
}

int PseudoTerminal::bitsPerCharacter() const
{
    struct termios settings;
    if (master < 0 || ::tcgetattr(master, &settings) != 0)
        return 10;
    int data = 8;
    switch (settings.c_cflag & CSIZE) {
    case CS5:
        data = 5;
        break;
    case CS6:
        data = 6;
        break;
    case CS7:
        data = 7;
        break;
    default:
        data = 8;
        break;
    }
    // One start bit, the data bits, an optional parity bit and one or two stop bits: 8N1 gives 1 +
    // 8 + 0 + 1 = 10, 7E2 gives 1 + 7 + 1 + 2 = 11.
    return 1 + data + ((settings.c_cflag & PARENB) ? 1 : 0) + ((settings.c_cflag & CSTOPB) ? 2 : 1);
}

int PseudoTerminal::write(const QByteArray &bytes)
{
    if (master < 0 || !lineOpen)
        return 0;
    // The master is non-blocking, so a full buffer gives a short count or an error instead of a
    // wait. An error counts as 0 bytes accepted, and the caller deals with the remainder.
    const ssize_t written = ::write(master, bytes.constData(), size_t(bytes.size()));
    return written < 0 ? 0 : int(written);
}

void PseudoTerminal::service()
{
    struct pollfd state = { master, POLLIN, 0 };
    // Taken before poll(), so that an open that happens just after the look cannot be earlier than
    // the stamp.
    const quint64 lookedAt = Record::monotonicNanoseconds();
    if (::poll(&state, 1, 0) < 0)
        return;
    if (state.revents & POLLIN) {
        QByteArray bytes;
        char buffer[4096];
        // Reads until the master has nothing more to give; being non-blocking, it then returns an
        // error rather than waiting.
        for (;;) {
            const ssize_t count = ::read(master, buffer, sizeof buffer);
            if (count <= 0)
                break;
            bytes.append(buffer, int(count));
        }
        if (!bytes.isEmpty()) {
            // The program may have written and closed between two looks.
            if (!lineOpen)
                setLineOpen(true);
            emit received(bytes);
        }
        // The first answer predates the reading, and the program may have closed the line
        // meanwhile, so the hang-up is looked at afresh.
        state.revents = 0;
        ::poll(&state, 1, 0);
    }
    const bool hungUp = state.revents & POLLHUP;
    if (hungUp)
        closedSeenAt = lookedAt;
    setLineOpen(!hungUp);
}

void PseudoTerminal::setLineOpen(bool open)
{
    if (open == lineOpen)
        return;
    // The state and the two sources are switched before the signal goes out, so a slot that asks
    // isLineOpen() gets the new answer.
    lineOpen = open;
    notifier->setEnabled(open);
    if (open)
        watch->stop();
    else
        watch->start();
    if (open)
        emit lineOpened();
    else
        emit lineClosed();
}
