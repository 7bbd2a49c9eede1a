/*
 * Exercises the serial classes directly and compares the signals, return values and bytes that
 * come back with fixed expectations. The frame and script tests are plain input and output: bytes
 * or text go in, and the result is read as soon as the call returns. The terminal tests play both
 * ends in one process: the object under test holds the master, the test opens the slave path as a
 * program would, and a change at one end is waited for at the other, not expected at once. Each
 * test builds its own objects, so none depends on what another left behind.
 */
#include "boundedwait.h"
#include "bytescript.h"
#include "pseudoterminal.h"
#include "record.h"
#include "serialside.h"
#include "uart.h"
#include "xbeemodule.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

// The serial side's pieces, in process: the XBee module model, byte scripts,
// the pseudo-terminal's line state and the UART pacing.
class tst_BenchSerial : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls the slot with the suffix _data to fill the rows of its namesake, so the two
    // names must be changed together.
    void moduleAnswers_data();
    void moduleAnswers();
    void moduleAnswersFramesSplitAnyhow();
    void scriptParses_data();
    void scriptParses();
    void scriptRejects_data();
    void scriptRejects();
    void lineOpensAndCloses();
    void lineOpenedNoLaterThanTheProgramsOpen();
    void uartPacesAtTheLineSpeed_data();
    void uartPacesAtTheLineSpeed();
};

// A frame here is 7E, a two-byte length, that many payload bytes and a checksum, which is 0xFF
// minus the low byte of the payload's sum. For the channel query, 08 + 52 + 43 + 48 gives 0xE5,
// hence the final 1A. A new row needs its checksum worked out, or it tests only the bad-checksum
// path.
void tst_BenchSerial::moduleAnswers_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("mute");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("noteContains");

    // fromHex() skips whatever is not a hex digit and pairs digits across the gap, so the end of
    // this string still reads 43 48 1A.
    const QByteArray channelQuery = QByteArray::fromHex("7E00040852434 81A");
    QTest::newRow("CH, default channel")
        << channelQuery << 0x0C << false << QByteArray::fromHex("7E000688524348000C8E")
        << "AT command id 0x52 CH";
    QTest::newRow("CH, channel 0x1A")
        << channelQuery << 0x1A << false << QByteArray::fromHex("7E000688524348001A80")
        << "value 0x1A";
    QTest::newRow("unknown command")
        << QByteArray::fromHex("7E0004 08415A5A 02") << 0x0C << false
        << QByteArray::fromHex("7E0005 88415A5A02 80") << "status 0x02";
    // The fifth payload byte turns the query into a setting. The answer then stops at the status
    // 00, with length 5, where a query's answer has length 6 because the channel follows the
    // status.
    QTest::newRow("CH set to 0x10")
        << QByteArray::fromHex("7E0005 0801434810 5B") << 0x0C << false
        << QByteArray::fromHex("7E0005 8801434800 EB") << "channel set to 0x10";
    QTest::newRow("AT with frame id 0 gets no response")
        << QByteArray::fromHex("7E0004 08004348 6C") << 0x0C << false << QByteArray()
        << "no response";
    // The payload is 01, the frame id 08, the destination 50 00, the options 00 and then the data,
    // so a length of 8 leaves three data bytes. The answer repeats the id, which is how a sender
    // matches it to its request.
    QTest::newRow("transmit request")
        << QByteArray::fromHex("7E0008010850000061626380") << 0x0C << false
        << QByteArray::fromHex("7E000389080 06E")
        << "transmit request id 0x08 to 0x5000 options 0x00, 3 data bytes \"abc\"";
    QTest::newRow("transmit request with frame id 0")
        << QByteArray::fromHex("7E0008 0100500000616263 88") << 0x0C << false << QByteArray()
        << "3 data bytes";
    QTest::newRow("bad checksum") << QByteArray::fromHex("7E000408524348 1B") << 0x0C << false
                                  << QByteArray() << "checksum bad (0x1B, expected 0x1A)";
    // Stray bytes cost a note but not the frame behind them: the module has to pick up again at
    // the next 7E.
    QTest::newRow("stray bytes before a frame")
        << QByteArray::fromHex("4142") + channelQuery << 0x0C << false
        << QByteArray::fromHex("7E000688524348000C8E") << "2 stray bytes outside a frame: 41 42";
    QTest::newRow("mute module") << channelQuery << 0x0C << true << QByteArray() << "mute";
    QTest::newRow("unknown API identifier") << QByteArray::fromHex("7E0003 17AABB 83") << 0x0C
                                            << false << QByteArray() << "not understood";
}

void tst_BenchSerial::moduleAnswers()
{
    QFETCH(QByteArray, written);
    QFETCH(int, channel);
    QFETCH(bool, mute);
    QFETCH(QByteArray, answer);
    QFETCH(QString, noteContains);
    XbeeModule module;
    module.setChannel(quint8(channel));
    module.setMute(mute);
    QSignalSpy answers(&module, &XbeeModule::answer);
    QSignalSpy notes(&module, &XbeeModule::note);

    // The spies are read with no event loop in between, so the module has to emit its answers and
    // notes before feed() returns.
    module.feed(written);

    QByteArray answered;
    for (const QList<QVariant> &arguments : qAsConst(answers))
        answered += arguments.at(0).toByteArray();
    // The answers are joined first, so a row fixes the bytes and their order but not how many
    // signals carry them.
    QCOMPARE(answered, answer);
    QStringList texts;
    for (const QList<QVariant> &arguments : qAsConst(notes))
        texts << arguments.at(0).toString();
    QVERIFY2(texts.join(QLatin1Char('\n')).contains(noteContains),
        qPrintable(texts.join(QLatin1Char('\n'))));
}

void tst_BenchSerial::moduleAnswersFramesSplitAnyhow()
{
    // Two queries and a record, fed one byte at a time, then all at once.
    const QByteArray stream = QByteArray::fromHex("7E00040852434 81A")
        + QByteArray::fromHex("7E000C 0108500000 32352E313B0D0A 8E")
        + QByteArray::fromHex("7E00040852434 81A");
    const QByteArray expected = QByteArray::fromHex("7E000688524348000C8E 7E00038908006E "
                                                    "7E000688524348000C8E");
    // The stream is 32 bytes long. Pieces of 3 cut across frames: bytes 6 to 8 hold the end of the
    // first and the start of the second, and mid() shortens the last piece to 2. The module is new
    // for each size, so no partial frame carries over.
    for (int chunk : { 1, 3, stream.size() }) {
        XbeeModule module;
        QByteArray answered;
        connect(&module, &XbeeModule::answer, this,
            [&](const QByteArray &bytes) { answered += bytes; });
        for (int at = 0; at < stream.size(); at += chunk)
            module.feed(stream.mid(at, chunk));
        QCOMPARE(answered, expected);
    }
}

void tst_BenchSerial::scriptParses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("waits"); // one per step, -1 for a send
    QTest::addColumn<QList<QByteArray>>("sends"); // one per send step

    // One row covers the lenient side of the syntax: comments on their own line or after a step,
    // blank lines, leading spaces, either letter case and a single hex digit, where 1 means 01.
    QTest::newRow("bursts and gaps")
        << "# two frames\nwait 250\nsend 7E 00 0a\n\n  wait 0 # none\nsend ff 1\n"
        << QList<int> { 250, -1, 0, -1 }
        << QList<QByteArray> { QByteArray::fromHex("7E000A"), QByteArray::fromHex("FF01") };
    // The repeat multiplies the bytes inside a single step: two bytes times 3 make one send of
    // six, not three sends.
    QTest::newRow("repeat") << "send 55 AA x 3" << QList<int> { -1 }
                            << QList<QByteArray> { QByteArray::fromHex("55AA55AA55AA") };
    QTest::newRow("empty script") << "\n# nothing\n" << QList<int> {} << QList<QByteArray> {};
}

void tst_BenchSerial::scriptParses()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, waits);
    QFETCH(QList<QByteArray>, sends);
    ByteScript script;
    QString error;
    QVERIFY2(ByteScript::parse(text, &script, &error), qPrintable(error));
    // The sizes must agree before the loop, which indexes waits by the script's steps.
    QCOMPARE(script.steps.size(), waits.size());
    QList<QByteArray> sent;
    for (int i = 0; i < script.steps.size(); ++i) {
        // Zero is a real wait, so only a negative entry can mark a send.
        if (waits.at(i) >= 0) {
            QVERIFY(script.steps.at(i).bytes.isEmpty());
            QCOMPARE(script.steps.at(i).waitMilliseconds, waits.at(i));
        } else {
            sent << script.steps.at(i).bytes;
        }
    }
    QCOMPARE(sent, sends);
}

void tst_BenchSerial::scriptRejects_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("not a byte") << "send 7E\nsend 7E 100"
                                << "script line 2: \"100\" is not a hex byte";
    QTest::newRow("no bytes") << "send"
                              << "script line 1: send wants at least one byte";
    QTest::newRow("negative wait") << "wait -5"
                                   << "script line 1: wait wants one number";
    QTest::newRow("unknown step") << "\n\nsleep 5"
                                  << "script line 3: unknown step \"sleep\"";
    QTest::newRow("bad repeat") << "send 01 x 0"
                                << "script line 1: x wants a count";
}

void tst_BenchSerial::scriptRejects()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    ByteScript script;
    QString message;
    QVERIFY(!ByteScript::parse(text, &script, &message));
    // Only the start is compared, so a message may go on with more detail than the row gives.
    QVERIFY2(message.startsWith(error), qPrintable(message));
}

void tst_BenchSerial::lineOpensAndCloses()
{
    PseudoTerminal line;
    QString error;
    QVERIFY2(line.open(&error), qPrintable(error));
    // Opening the terminal creates it but does not open the line; that takes a program holding the
    // slave side.
    QVERIFY(!line.isLineOpen());
    QSignalSpy opened(&line, &PseudoTerminal::lineOpened);
    QSignalSpy closed(&line, &PseudoTerminal::lineClosed);
    QSignalSpy received(&line, &PseudoTerminal::received);
    // Nobody has the line: what is sent is lost, as on a real UART.
    QCOMPARE(line.write("lost"), 0);

    // O_NOCTTY keeps the slave from becoming the test's controlling terminal, and O_NONBLOCK makes
    // a read without data return at once instead of hanging the test.
    const int program = ::open(qPrintable(line.slavePath()), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(program >= 0);
    WAIT_COMPARE(opened.count(), 1, 1000);
    QVERIFY(line.isLineOpen());
    QCOMPARE(::write(program, "\x7E\x80", 2), ssize_t(2));
    WAIT_COMPARE(received.count(), 1, 1000);
    QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray("\x7E\x80"));
    QCOMPARE(line.write("\xFE\x01"), 2);
    QByteArray back;
    char buffer[8];
    // A read with nothing to fetch returns -1, and QByteArray takes a negative size as a request
    // to measure the buffer as a C string. Clamping to 0 appends nothing instead, and bytes that
    // come in pieces add up in back.
    WAIT_COMPARE(
        back += QByteArray(buffer, int(qMax<ssize_t>(0, ::read(program, buffer, sizeof buffer)))),
        QByteArray("\xFE\x01"), 1000);
    // The slave starts raw at 9600 8N1, the state a configured port is left in.
    QCOMPARE(line.baudRate(), 9600);
    QCOMPARE(line.bitsPerCharacter(), 10);

    ::close(program);
    WAIT_COMPARE(closed.count(), 1, 1000);
    QVERIFY(!line.isLineOpen());
    QCOMPARE(opened.count(), 1);
}

void tst_BenchSerial::lineOpenedNoLaterThanTheProgramsOpen()
{
    // Programs are timed from their opening of the line (guetteur's 30 s of
    // silence): the record's "line opened" may not come after the open, even
    // when the bench is busy and looks at the line late.
    QTemporaryDir folder;
    Record record;
    QString error;
    QVERIFY2(record.open(folder.filePath(QStringLiteral("record")), &error), qPrintable(error));
    SerialSide side(SerialSide::Options {});
    QVERIFY2(side.start(&record, &error), qPrintable(error));
    const QStringList arguments = side.namespaceArguments();
    QCOMPARE(arguments.size(), 2);
    const qint64 started = record.microseconds();
    QTest::qWait(20);

    const qint64 beforeOpen = record.microseconds();
    const int program = ::open(qPrintable(arguments.at(1)), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(program >= 0);
    // Sleeping blocks this thread's event loop, so nothing run from it can notice the open for 100
    // ms. If the open falls at 25000 us, a record stamped on noticing would say about 125000 and
    // fail the check below.
    QThread::msleep(100);
    qint64 opened = -1;
    WAIT_VERIFY(
        [&]() {
            QFile file(folder.filePath(QStringLiteral("record")));
            if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
                return false;
            for (const QByteArray &line : file.readAll().split('\n')) {
                // A record line starts with its time in microseconds, up to the first space. The
                // file is read afresh on each try, and opened stays -1 until the note is there.
                if (line.contains(" note.serial line opened"))
                    opened = line.left(line.indexOf(' ')).toLongLong();
            }
            return opened >= 0;
        }(),
        1000);
    ::close(program);
    QVERIFY2(opened <= beforeOpen,
        qPrintable(QStringLiteral("line opened at %1 us, the program opened it at %2 us")
                       .arg(opened)
                       .arg(beforeOpen)));
    // The lower bound rules out a time that passes merely by being far too early, such as 0.
    QVERIFY(opened >= started);
    QVERIFY(side.stop(&error));
}

void tst_BenchSerial::uartPacesAtTheLineSpeed_data()
{
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("flags"); // added to CS8
    // The termios constant in speed is a code, not the rate itself, so the number expected back
    // has its own column.
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("bits");
    QTest::newRow("9600 8N1") << int(B9600) << 0 << 9600 << 10;
    // A pty keeps the stop bits but always clears the parity bit.
    QTest::newRow("9600 8N2") << int(B9600) << int(CSTOPB) << 9600 << 11;
    QTest::newRow("4800 8N1") << int(B4800) << 0 << 4800 << 10;
    QTest::newRow("19200 8N1") << int(B19200) << 0 << 19200 << 10;
}

void tst_BenchSerial::uartPacesAtTheLineSpeed()
{
    QFETCH(int, speed);
    QFETCH(int, flags);
    QFETCH(int, baud);
    QFETCH(int, bits);
    PseudoTerminal line;
    QString error;
    QVERIFY2(line.open(&error), qPrintable(error));
    const int program = ::open(qPrintable(line.slavePath()), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(program >= 0);
    struct termios settings;
    ::tcgetattr(program, &settings);
    // The character size is a field of several bits, so it is cleared before CS8 is set. Flags
    // outside the mask keep the values the terminal started with.
    settings.c_cflag
        = (settings.c_cflag & ~tcflag_t(CSIZE | PARENB | CSTOPB)) | CS8 | tcflag_t(flags);
    ::cfsetispeed(&settings, speed_t(speed));
    ::cfsetospeed(&settings, speed_t(speed));
    ::tcsetattr(program, TCSANOW, &settings);
    WAIT_VERIFY(line.isLineOpen(), 1000);
    // Read from the master side: the speed the program set.
    QCOMPARE(line.baudRate(), baud);
    QCOMPARE(line.bitsPerCharacter(), bits);

    Uart uart(&line);
    QSignalSpy idle(&uart, &Uart::idle);
    QSignalSpy delivered(&uart, &Uart::delivered);
    const int count = 100;
    QElapsedTimer clock;
    clock.start();
    uart.send(QByteArray(count, 'U'));
    // wait() counts only signals that arrive while it runs, so idle has to come from the event
    // loop after send() has returned.
    QVERIFY(idle.wait(10000));
    const qint64 elapsed = clock.nsecsElapsed();
    // At 9600 baud with 10 bits, 100 characters take 104166666 ns; with two stop bits they take
    // 114583333 ns. The check allows 2 ms less than that.
    const qint64 lineTime = qint64(count) * bits * 1000000000LL / baud;
    // A lower bound only: a loaded machine may take longer, never shorter.
    QVERIFY2(elapsed >= lineTime - 2000000,
        qPrintable(QStringLiteral("%1 ns for %2 ns of line time").arg(elapsed).arg(lineTime)));
    // More than one delivery shows that the bytes were spread over the line time, not held back
    // and handed over in one block.
    QVERIFY(delivered.count() > 1);
    QByteArray arrived;
    char buffer[256];
    WAIT_VERIFY((arrived += QByteArray(
                     buffer, int(qMax<ssize_t>(0, ::read(program, buffer, sizeof buffer)))))
                    .size()
            == count,
        1000);
    ::close(program);
}

// A QCoreApplication is enough here: the waits need an event loop, but nothing needs a display.
QTEST_GUILESS_MAIN(tst_BenchSerial)
#include "tst_benchserial.moc"
