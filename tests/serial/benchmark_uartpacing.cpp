// Prints how closely the bench's UART pacing follows a real line: for each
// speed, the bytes' arrival times at the program's end of the pty against
// the ideal ones (one character time after the other). Figures only; run it
// by hand: build/tests/serial/benchmark_uartpacing
#include "pseudoterminal.h"
#include "uart.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

static void measure(speed_t speed, int baud, int count)
{
    PseudoTerminal line;
    QString error;
    if (!line.open(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return;
    }
    const int program = ::open(qPrintable(line.slavePath()), O_RDWR | O_NOCTTY | O_NONBLOCK);
    struct termios settings;
    ::tcgetattr(program, &settings);
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
    ::tcsetattr(program, TCSANOW, &settings);
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();

    Uart uart(&line);
    const double character = double(uart.characterNanoseconds());
    std::vector<qint64> arrivals;
    QElapsedTimer clock;
    QSocketNotifier notifier(program, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&]() {
        char buffer[4096];
        const ssize_t got = ::read(program, buffer, sizeof buffer);
        for (ssize_t i = 0; i < got; ++i)
            arrivals.push_back(clock.nsecsElapsed());
        if (int(arrivals.size()) >= count)
            loop.quit();
    });
    clock.start();
    uart.send(QByteArray(count, 'U'));
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    ::close(program);

    double early = 0, late = 0;
    for (size_t k = 0; k < arrivals.size(); ++k) {
        const double offset = double(arrivals[k]) - character * double(k + 1);
        early = std::min(early, offset);
        late = std::max(late, offset);
    }
    const double total = arrivals.empty() ? 0 : double(arrivals.back());
    std::printf("%7d baud: %5d bytes in %8.2f ms (ideal %8.2f ms), %6.1f bytes/s; "
                "byte arrival vs ideal: earliest %+.2f ms, latest %+.2f ms\n",
        baud, int(arrivals.size()), total / 1e6, character * count / 1e6,
        total > 0 ? double(arrivals.size()) / (total / 1e9) : 0.0, early / 1e6, late / 1e6);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    measure(B9600, 9600, 960);
    measure(B19200, 19200, 1920);
    measure(B115200, 115200, 5760);
    return 0;
}
