/*
 * Tests PortXbee over a pseudo-terminal: the port opens the slave side by its path while the test
 * reads and writes the master side. Messages that PortXbee prints are caught by redirecting the
 * process's stderr or stdout around a call, then compared byte for byte. A local tcsetattr records
 * the requested line settings before passing them on. The tests cover frame building, payload
 * limits, closed and missing ports, reception, the text checksum and closing by the destructor. In
 * most of them the port has to be opened first, and frames are then awaited for a bounded time on
 * the master.
 */
#include "boundedwait.h"
#include "bytedump.h"
#include "port-xbee.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <new>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

// The settings PortXbee last applied. A pseudo-terminal forces some flags
// (CREAD, CS8) whatever is asked, so the request itself is looked at here:
// this definition takes the place of the C library's for the whole test.
static struct termios lastApplied;
// Runs on across the whole test program, and the test's own tcsetattr calls count too, so compare
// it with a value taken just before the step under test.
static int applyCount = 0;

// C linkage gives this function the very name callers link to. A null `settings` is passed on
// without being recorded or counted.
extern "C" int tcsetattr(int fd, int actions, const struct termios *settings)
{
    using Function = int (*)(int, int, const struct termios *);
    // RTLD_NEXT finds the next definition after this one in the search order; calling tcsetattr by
    // name here would recurse. The lookup happens once, at the first call.
    static const Function next = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, "tcsetattr"));
    if (settings) {
        // Recorded before the real call, so a request counts even when the system refuses it.
        lastApplied = *settings;
        ++applyCount;
    }
    return next(fd, actions, settings);
}

namespace {

// Runs `call` with the C stream `stream` (file descriptor `fd`) sent to a
// temporary file, and returns what was written there.
QByteArray captured(FILE *stream, int fd, const std::function<void()> &call)
{
    // Text already buffered must leave for the old destination now, or it would end up in the
    // captured text.
    std::fflush(stream);
    FILE *file = std::tmpfile();
    const int saved = ::dup(fd);
    ::dup2(::fileno(file), fd);
    call();
    // The flush has to come before the descriptor is restored, otherwise what `call` left in the
    // stream's buffer would go to the real output and be lacking from the result.
    std::fflush(stream);
    ::dup2(saved, fd);
    ::close(saved);
    // The duplicated descriptor shares its file offset with `file`, so after the writes the
    // position is at the end and reading must start over.
    std::rewind(file);
    QByteArray text;
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, int(count));
    std::fclose(file);
    return text;
}

QByteArray capturedError(const std::function<void()> &call)
{
    return captured(stderr, STDERR_FILENO, call);
}

QByteArray capturedOutput(const std::function<void()> &call)
{
    return captured(stdout, STDOUT_FILENO, call);
}

// A pseudo-terminal standing in for the serial device: PortXbee opens the
// slave by its path, the test reads and writes the master.
class Line {
public:
    Line()
    {
        // The slave is closed again at once, leaving PortXbee to hold the only slave descriptor,
        // which is what makes slaveOpen() meaningful. The master is made non-blocking so that
        // readAvailable() returns when nothing is waiting. If openpty fails, `master` stays -1 and
        // isValid() tells.
        int slave = -1;
        char name[128];
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            path = QByteArray(name);
            ::close(slave);
            ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Line() { closeMaster(); }

    bool isValid() const { return master >= 0; }
    const char *slavePath() const { return path.constData(); }

    // Returns what has arrived since the Line was built, not just the new bytes. Repeated polling
    // therefore sees a frame grow until it is whole, and a later call still returns earlier
    // frames. The loop ends when read gives 0 or an error, such as nothing waiting.
    QByteArray readAvailable()
    {
        char buffer[512];
        ssize_t count;
        while ((count = ::read(master, buffer, sizeof buffer)) > 0)
            received.append(buffer, int(count));
        return received;
    }
    void write(const QByteArray &bytes)
    {
        QCOMPARE(int(::write(master, bytes.constData(), size_t(bytes.size()))), bytes.size());
    }
    // Setting `master` to -1 makes a second call harmless, including the one from the destructor.
    void closeMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    // True while some descriptor of the slave is open.
    bool slaveOpen() const
    {
        // The master reports POLLHUP once no slave descriptor remains. A timeout of 0 makes this a
        // look at the present state, without waiting.
        struct pollfd state = { master, POLLIN, 0 };
        ::poll(&state, 1, 0);
        return !(state.revents & POLLHUP);
    }

private:
    int master = -1;
    QByteArray path;
    QByteArray received;
};

// Opens `port` on the line, its opening messages kept out of the test's output.
// Checked where it is called, so that a port that does not open ends the test
// function there.
bool opensQuietly(PortXbee &port, const Line &line)
{
    bool opened = false;
    capturedError([&]() { opened = port.ouvrir(line.slavePath()); });
    return opened;
}

// The pseudo-terminal hands what a returned write wrote to the master side
// within a moment; this much is the margin after that write.
constexpr int lineMilliseconds = 1000;

// PortXbee with guard bytes behind it, to see a write past its frame buffer.
struct GuardedPort {
    // Must stay directly before `guard`: an overrun of the port's buffer, if it runs past the
    // object, then lands in the guard bytes.
    PortXbee port;
    unsigned char guard[256];
};

// The length is given because the second byte is zero; without it the text would end after 0x50.
const QByteArray destination("\x50\x00", 2);

} // namespace

class tst_PortXbee : public QObject {
    Q_OBJECT

private slots:
    void sendsTransmitRequest_data();
    void sendsTransmitRequest();
    void largestPayloadFillsTheBuffer();
    void refusesPayloadsThatDoNotFit_data();
    void refusesPayloadsThatDoNotFit();
    void closedPortReportsAndSendsNothing_data();
    void closedPortReportsAndSendsNothing();
    void opensOnceAndConfiguresTheLine();
    void missingDevice();
    void receives_data();
    void receives();
    void receiveGuards_data();
    void receiveGuards();
    void textChecksum_data();
    void textChecksum();
    void destructorClosesOnlyAnOpenPort();
};

void tst_PortXbee::sendsTransmitRequest_data()
{
    // Each expected frame is 0x7E, a two-byte length, 01 08, the address, 00, the payload and a
    // checksum. The length is the payload size plus 5, the whole frame the payload size plus 9.
    // For "abc" the bytes after the length add up to 0x17F; the low byte 0x7F taken from 0xFF
    // gives the checksum 0x80. fromHex skips the spaces in the texts.
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("three letters")
        << destination << QByteArray("abc") << QByteArray::fromHex("7E0008010850000061626380");
    QTest::newRow("empty payload")
        << destination << QByteArray() << QByteArray::fromHex("7E000501085000 00A6");
    QTest::newRow("delimiter byte in the payload is not escaped")
        << destination << QByteArray("\x7E", 1) << QByteArray::fromHex("7E0006010850000 07E28");
    // The explicit size 3 keeps the bytes behind the zero. The length field 0x0008 shows that they
    // are counted.
    QTest::newRow("zero bytes are sent, nb counts")
        << destination << QByteArray("a\0b", 3) << QByteArray::fromHex("7E00080108500000610062E3");
    QTest::newRow("high byte traced unsigned")
        << destination << QByteArray("\xFE", 1) << QByteArray::fromHex("7E000601085000 00FEA8");
    QTest::newRow("other destination") << QByteArray("\x12\x34", 2) << QByteArray("abc")
                                       << QByteArray::fromHex("7E000801081234006162638A");
    // The record is 42 bytes, so the length field is 47, or 0x2F, and the frame takes 51 bytes.
    QTest::newRow("telemetry record")
        << destination << QByteArray("25/12/2019;18:30:00;5001;25.1;1001;30.1;\r\n")
        << QByteArray::fromHex("7E002F0108500000 32352F31322F323031393B31383A33303A30303B"
                               "353030313B32352E313B313030313B33302E313B0D0A 89");
}

void tst_PortXbee::sendsTransmitRequest()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    Line line;
    QVERIFY(line.isValid());
    PortXbee port;
    QVERIFY(opensQuietly(port, line));

    int result = 0;
    const QByteArray trace = capturedError(
        [&]() { result = port.envoyer(address.data(), payload.data(), payload.size()); });

    // On success envoyer returns the size of the whole frame, not of the payload: 12 for "abc".
    QCOMPARE(result, frame.size());
    WAIT_COMPARE(line.readAvailable(), frame, lineMilliseconds);
    QCOMPARE(trace,
        QByteArray("-> envoyer (") + QByteArray::number(frame.size()) + '/'
            + QByteArray::number(frame.size()) + ") : trame : " + byteDump(frame) + '\n');
}

void tst_PortXbee::largestPayloadFillsTheBuffer()
{
    Line line;
    PortXbee port;
    QVERIFY(opensQuietly(port, line));
    QByteArray payload;
    // Gives distinct bytes from 0x80 to 0xD6, so a shifted, lost or sign-extended byte would show.
    for (int i = 0; i < PortXbee::tailleMaxDonnees; ++i)
        payload.append(char(0x80 + i));
    // Ties the constant to the literal 87 and 96 used below; if the limit changes, these and the
    // refused sizes change with it.
    QCOMPARE(payload.size(), 87);

    capturedError([&]() {
        QCOMPARE(port.envoyer(const_cast<char *>(destination.data()), payload.data(), 87), 96);
    });
    WAIT_COMPARE(line.readAvailable().size(), 96, lineMilliseconds);
    const QByteArray frame = line.readAvailable();
    QCOMPARE(frame.left(3), QByteArray::fromHex("7E005C"));
    QCOMPARE(frame.mid(8, 87), payload);
    // Adding up from byte 3 leaves out the delimiter and the length. With the checksum included,
    // the low byte of the sum must be 0xFF.
    quint8 sum = 0;
    for (int i = 3; i < frame.size(); ++i)
        sum = quint8(sum + quint8(frame.at(i)));
    QCOMPARE(sum, quint8(0xFF));
}

void tst_PortXbee::refusesPayloadsThatDoNotFit_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("count");
    QTest::newRow("one byte too many") << true << 88;
    QTest::newRow("far too many") << true << 200;
    QTest::newRow("negative") << true << -1;
    // The closed rows expect the size error rather than the port error, which fixes the order of
    // the checks in envoyer: size first.
    QTest::newRow("closed port, too many") << false << 88;
    QTest::newRow("closed port, negative") << false << -5;
}

void tst_PortXbee::refusesPayloadsThatDoNotFit()
{
    QFETCH(bool, open);
    QFETCH(int, count);
    Line line;
    GuardedPort *guarded = new GuardedPort;
    std::memset(guarded->guard, 0xA5, sizeof guarded->guard);
    if (open)
        QVERIFY(opensQuietly(guarded->port, line));
    // Larger than the greatest count, 200, so the source itself is never the thing overrun.
    char payload[256];
    std::memset(payload, 'x', sizeof payload);

    int result = 0;
    const QByteArray message = capturedError([&]() {
        result = guarded->port.envoyer(const_cast<char *>(destination.data()), payload, count);
    });

    QCOMPARE(result, -1);
    QCOMPARE(message,
        QByteArray("-> envoyer (") + QByteArray::number(count)
            + ") : ERREUR taille (0 à 87 octets) !\n");
    unsigned char untouched[sizeof guarded->guard];
    std::memset(untouched, 0xA5, sizeof untouched);
    QVERIFY(std::memcmp(guarded->guard, untouched, sizeof untouched) == 0);
    // Nothing is expected to arrive, so there is no event to wait for; the pause gives a wrongly
    // sent frame time to show.
    QTest::qWait(50);
    QCOMPARE(line.readAvailable(), QByteArray());
    delete guarded;
}

void tst_PortXbee::closedPortReportsAndSendsNothing_data()
{
    QTest::addColumn<bool>("sentBefore");
    QTest::addColumn<QByteArray>("shownBuffer");
    // A fresh buffer is empty; after a frame the text stops at the zero length byte.
    QTest::newRow("never opened") << false << QByteArray();
    QTest::newRow("closed after a frame") << true << QByteArray("~");
}

void tst_PortXbee::closedPortReportsAndSendsNothing()
{
    QFETCH(bool, sentBefore);
    QFETCH(QByteArray, shownBuffer);
    Line line;
    // Built over memory full of text, so a buffer left unset would show it.
    alignas(GuardedPort) unsigned char storage[sizeof(GuardedPort)];
    std::memset(storage, 'A', sizeof storage);
    // No parentheses after the type: `GuardedPort()` would zero the memory before the constructor
    // runs and hide a member left unset.
    GuardedPort *guarded = new (storage) GuardedPort;
    char record[42];
    std::memset(record, 'r', sizeof record);
    if (sentBefore) {
        QVERIFY(opensQuietly(guarded->port, line));
        capturedError(
            [&]() { guarded->port.envoyer(const_cast<char *>(destination.data()), record, 42); });
        guarded->port.fermer();
        QVERIFY(!guarded->port.estOuvert());
        // Takes in the earlier frame, 42 + 9 = 51 bytes. Because readAvailable() accumulates, the
        // final check expects 51 again, meaning nothing was added.
        WAIT_COMPARE(line.readAvailable().size(), 51, lineMilliseconds);
    }

    int result = 0;
    const QByteArray report = capturedError([&]() {
        result = guarded->port.envoyer(const_cast<char *>(destination.data()), record, 42);
    });

    // With a closed port envoyer returns the payload count, 42, neither -1 nor the frame size 51.
    // A caller can't tell this failure from the sign.
    QCOMPARE(result, 42);
    QCOMPARE(report, QByteArray("-> envoyer (42) : ERREUR port !\ntrame : ") + shownBuffer + '\n');
    QTest::qWait(50);
    QCOMPARE(line.readAvailable().size(), sentBefore ? 51 : 0);
    // Placement new calls for an explicit destructor call; the storage belongs to the stack and
    // must not be deleted.
    guarded->~GuardedPort();
}

void tst_PortXbee::opensOnceAndConfiguresTheLine()
{
    Line line;
    PortXbee port;
    QVERIFY(!port.estOuvert());
    bool opened = false;
    const int appliedBefore = applyCount;
    const QByteArray first = capturedError([&]() { opened = port.ouvrir(line.slavePath()); });
    QVERIFY(opened);
    QVERIFY(port.estOuvert());
    const QString path = QString::fromLatin1(line.slavePath());
    // The path is escaped because it goes into a pattern. The number in brackets varies from run
    // to run, so only its form is checked.
    const QRegularExpression expected(QStringLiteral(
        "^Ouverture du port %1 \\.\\.\\.\nOuverture du port %1 réussie \\(\\d+\\)\n$")
                                          .arg(QRegularExpression::escape(path)));
    QVERIFY2(expected.match(QString::fromUtf8(first)).hasMatch(), first.constData());

    // Opening an open port succeeds, prints nothing and applies no settings again.
    const QByteArray second = capturedError([&]() { opened = port.ouvrir(line.slavePath()); });
    QVERIFY(opened);
    QCOMPARE(second, QByteArray());
    QCOMPARE(applyCount, appliedBefore + 1);

    QCOMPARE(applyCount, appliedBefore + 1);
    const struct termios settings = lastApplied;
    QCOMPARE(::cfgetospeed(&settings), speed_t(B9600));
    QCOMPARE(::cfgetispeed(&settings), speed_t(B9600));
    // CSIZE is a field of several bits, so it is masked out and compared as a whole instead of
    // testing for CS8 alone.
    QCOMPARE(settings.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    // Without CREAD a UART drops what it receives; without CLOCAL it waits for carrier.
    QCOMPARE(settings.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    QCOMPARE(settings.c_iflag, tcflag_t(IGNBRK | IGNPAR));
    QCOMPARE(settings.c_oflag, tcflag_t(0));
    QCOMPARE(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
    // With VMIN 1 and VTIME 0 a read blocks until at least one byte is there, with no time limit.
    QCOMPARE(int(settings.c_cc[VMIN]), 1);
    QCOMPARE(int(settings.c_cc[VTIME]), 0);
}

void tst_PortXbee::missingDevice()
{
    // A fresh, empty folder guarantees that the path does not exist, whatever devices the machine
    // has.
    QTemporaryDir folder;
    const QByteArray path = folder.filePath(QStringLiteral("ttyS0")).toLocal8Bit();
    PortXbee port;
    // Starts as true so that the false checked below can only come from ouvrir.
    bool opened = true;
    const QByteArray report = capturedError([&]() { opened = port.ouvrir(path.constData()); });
    QVERIFY(!opened);
    QVERIFY(!port.estOuvert());
    QCOMPARE(report,
        QByteArray("Ouverture du port ") + path + " ...\nopen: " + QByteArray(std::strerror(ENOENT))
            + '\n');
}

void tst_PortXbee::receives_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("arriving");
    QTest::addColumn<bool>("timeOut"); // the line's reads give up after 0.1 s
    QTest::addColumn<QByteArray>("stored"); // the buffer afterwards, starting full of 0xAA

    // The zero byte follows only a complete read of more than one byte, so the caller's buffer
    // needs room for count + 1. The 0xAA fill shows which bytes stayed untouched.
    QTest::newRow("four of four, then a zero byte")
        << 4 << QByteArray::fromHex("7E0102FE") << false << QByteArray::fromHex("7E0102FE00AA");
    QTest::newRow("one of one, no zero byte")
        << 1 << QByteArray::fromHex("80") << false << QByteArray::fromHex("80AAAAAAAAAA");
    QTest::newRow("line falls silent after two bytes")
        << 4 << QByteArray::fromHex("41FF") << true << QByteArray::fromHex("41FFAAAAAAAA");
}

void tst_PortXbee::receives()
{
    QFETCH(int, count);
    QFETCH(QByteArray, arriving);
    QFETCH(bool, timeOut);
    QFETCH(QByteArray, stored);
    Line line;
    PortXbee port;
    QVERIFY(opensQuietly(port, line));
    // Terminal settings belong to the line and not to a descriptor, so a second descriptor can
    // change them for the port. This has to follow the opening, which sets VMIN to 1 itself. VMIN
    // 0 with VTIME 1 lets a read return 0 after a tenth of a second.
    if (timeOut) {
        const int slave = ::open(line.slavePath(), O_RDWR | O_NOCTTY);
        struct termios settings;
        ::tcgetattr(slave, &settings);
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 1;
        ::tcsetattr(slave, TCSANOW, &settings);
        ::close(slave);
    }
    // Written before recevoir is called, since its reads block this same thread.
    line.write(arriving);

    char buffer[6];
    std::memset(buffer, 0xAA, sizeof buffer);
    int result = 0;
    const QByteArray trace = capturedError([&]() { result = port.recevoir(buffer, count); });

    // The result is the number of bytes received, so the silent line gives 2 and the trace reads
    // "(4/2)".
    QCOMPARE(result, arriving.size());
    QCOMPARE(QByteArray(buffer, sizeof buffer), stored);
    QCOMPARE(trace,
        QByteArray("<- recevoir (") + QByteArray::number(count) + '/'
            + QByteArray::number(arriving.size()) + ") : " + byteDump(arriving) + '\n');
}

void tst_PortXbee::receiveGuards_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("nullBuffer");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("result");
    QTest::newRow("closed port") << false << false << 4 << -1;
    // A null buffer gives 0, whereas a closed port or a count below 1 gives -1.
    QTest::newRow("null buffer") << true << true << 4 << 0;
    QTest::newRow("count zero") << true << false << 0 << -1;
    QTest::newRow("negative count") << true << false << -3 << -1;
}

void tst_PortXbee::receiveGuards()
{
    QFETCH(bool, open);
    QFETCH(bool, nullBuffer);
    QFETCH(int, count);
    QFETCH(int, result);
    Line line;
    PortXbee port;
    if (open)
        QVERIFY(opensQuietly(port, line));
    // Bytes are already waiting, so a read that should not happen would show in the buffer or the
    // result instead of blocking.
    line.write("xyz");
    char buffer[8] = {};
    // A value that no row expects, so an assignment that did not happen would fail the comparison.
    int actual = 99;
    const QByteArray trace
        = capturedError([&]() { actual = port.recevoir(nullBuffer ? nullptr : buffer, count); });
    QCOMPARE(actual, result);
    QCOMPARE(trace, QByteArray());
    QCOMPARE(QByteArray(buffer, sizeof buffer), QByteArray(sizeof buffer, '\0'));
}

void tst_PortXbee::textChecksum_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("checksum");
    // This checksum is the exclusive or of the bytes, unlike the one in the frames: 0x61 ^ 0x62 is
    // 0x03, and 0x03 ^ 0x63 is 0x60. Only a pointer is passed, so the texts hold no zero byte.
    QTest::newRow("three letters") << QByteArray("abc") << 0x60;
    QTest::newRow("empty text") << QByteArray() << 0x00;
    QTest::newRow("high bytes") << QByteArray("\xFE\x80") << 0x7E;
}

void tst_PortXbee::textChecksum()
{
    QFETCH(QByteArray, text);
    QFETCH(int, checksum);
    PortXbee port;
    unsigned char result = 0;
    // This report goes to standard output, while the traces of the other methods go to standard
    // error.
    const QByteArray report
        = capturedOutput([&]() { result = port.calculerChecksum(text.data()); });
    QCOMPARE(int(result), checksum);
    // Padding keeps two digits, so the empty text prints 0x00.
    QCOMPARE(report,
        QByteArray("trame :\t") + byteDump(text) + "\nchecksum :\t0x"
            + QByteArray::number(checksum, 16).rightJustified(2, '0').toUpper() + '\n');
}

void tst_PortXbee::destructorClosesOnlyAnOpenPort()
{
    Line line;
    {
        PortXbee port;
        QVERIFY(opensQuietly(port, line));
        // Shows that slaveOpen() does see the open port, without which the check after the block
        // would prove nothing.
        QVERIFY(line.slaveOpen());
    }
    QVERIFY(!line.slaveOpen());
    // A port that was never opened is built and destroyed here without a message.
    const QByteArray output = capturedError([&]() { PortXbee unused; });
    QCOMPARE(output, QByteArray());
}

// Runs the slots with a core application, needing no display. The class is declared in a source
// file, so its moc output has to be included at the end.
QTEST_GUILESS_MAIN(tst_PortXbee)
#include "tst_portxbee.moc"
