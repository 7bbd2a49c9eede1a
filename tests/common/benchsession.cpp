/*
 * Runs one benchrun process for a test and turns what it leaves behind into values the test can
 * compare. The start functions differ only in the command line they build; each ends in
 * startBench(), and each has the bench write its traffic record into the session's folder. The
 * waiting functions poll the accumulated output or that record. The later functions reread the
 * record through events() and filter or reassemble it, so they can be called during a run as well
 * as after it.
 */
#include "benchsession.h"

#include "targetprogram.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTest>

#include <algorithm>
#include <csignal>

// QByteArray::fromHex() skips characters that are not hex digits, so a payload with spaces between
// its bytes decodes as it stands.
QByteArray BenchSession::Event::bytes() const
{
    return QByteArray::fromHex(payload.toLatin1());
}

BenchSession::BenchSession() = default;

BenchSession::~BenchSession()
{
    // A test that fails halfway leaves the bench running; it is ended here, with a wait of at most
    // 5 s, before the QProcess is destroyed.
    if (bench.state() != QProcess::NotRunning) {
        bench.kill();
        bench.waitForFinished(5000);
    }
}

QString BenchSession::benchrun()
{
    return QStringLiteral(BENCHRUN_PATH);
}

QString BenchSession::writeScript(const QString &text)
{
    // The name is fixed, so a second script in the same session replaces the first.
    const QString path = folder.filePath(QStringLiteral("line.script"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8());
    return path;
}

bool BenchSession::start(
    const QString &program, const QStringList &benchOptions, const QStringList &arguments)
{
    QStringList line = benchOptions;
    line << QStringLiteral("--record") << recordPath();
    const QStringList emulator = TargetProgram::emulator();
    // The emulator and its arguments travel as a single option value, joined by spaces.
    if (!emulator.isEmpty())
        line << QStringLiteral("--emulator") << emulator.join(QLatin1Char(' '));
    // Everything after "--" belongs to the program, so bench options must come before it. A name
    // with a slash is used as a path; a bare name is looked up among the target's programs.
    line << QStringLiteral("--")
         << (program.contains(QLatin1Char('/')) ? program : TargetProgram::path(program))
         << arguments;
    return startBench(line);
}

bool BenchSession::startWithDisplay(
    const QString &program, const QStringList &benchOptions, const QStringList &arguments)
{
    const QStringList display { QStringLiteral("--no-serial-device"),
        QStringLiteral("--lcd-snapshot"), filePath(QStringLiteral("snapshot")),
        QStringLiteral("--i2c-library"),
        TargetProgram::builtFile(QStringLiteral("bench/i2c"), QStringLiteral("libbench-i2c.so")) };
    return start(program, display + benchOptions, arguments);
}

bool BenchSession::startHostCommand(const QStringList &benchOptions, const QStringList &command)
{
    // Unlike start(), this passes no emulator and leaves the command as given, since it runs on
    // the host.
    QStringList line = benchOptions;
    line << QStringLiteral("--record") << recordPath() << QStringLiteral("--") << command;
    return startBench(line);
}

bool BenchSession::startWithConsoles(
    const QByteArray &consoles, bool lineIsConsole, const TargetProgram::Command &command)
{
    const QString list = filePath(QStringLiteral("consoles"));
    QFile file(list);
    if (!file.open(QIODevice::WriteOnly) || file.write(consoles) != consoles.size())
        return false;
    // Closing flushes the list to disk before the bench is started on it.
    file.close();
    // stat prints the device numbers in hex, hence the 0x prefix that lets printf turn them into
    // decimal: 88 becomes 136. Status 99 marks a failed append. The shift drops the mode word, and
    // exec puts the program in the shell's place.
    const QString script = QStringLiteral(
        "if [ \"$1\" = console ]; then\n"
        "  printf 'ttyS0                -W- (E  p a)  %d:%d\\n' 0x$(stat -L -c %t /dev/ttyS0) "
        "0x$(stat -L -c %T /dev/ttyS0) >> /proc/consoles || exit 99\n"
        "fi\n"
        "shift; exec \"$@\"\n");
    // The second "sh" becomes the script's $0, which makes the mode word $1 and the program $2
    // onwards.
    QStringList line { QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
        lineIsConsole ? QStringLiteral("console") : QStringLiteral("beside") };
    line << command.program << command.arguments;
    return startHostCommand({ QStringLiteral("--fake-consoles"), list }, line);
}

bool BenchSession::startBench(const QStringList &line)
{
    // The programs' Qt messages in their default form.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    bench.setProcessEnvironment(environment);
    bench.start(benchrun(), line);
    // True means that benchrun itself started, not yet that the program did.
    return bench.waitForStarted(5000);
}

QByteArray BenchSession::standardOutput()
{
    // Reading drains QProcess's buffer, so the text is gathered in a member and each call returns
    // everything since the start.
    output += bench.readAllStandardOutput();
    return output;
}

QByteArray BenchSession::standardError()
{
    errors += bench.readAllStandardError();
    return errors;
}

bool BenchSession::waitForStandardOutput(int size, int milliseconds)
{
    // The size counts from the start of the run, not from this call.
    return QTest::qWaitFor([&]() { return standardOutput().size() >= size; }, milliseconds);
}

bool BenchSession::waitForStandardError(int size, int milliseconds)
{
    return QTest::qWaitFor([&]() { return standardError().size() >= size; }, milliseconds);
}

// Returns at whichever comes first, the size or the ending; true does not tell which.
bool BenchSession::waitForStandardError(int size, const QByteArray &ending, int milliseconds)
{
    return QTest::qWaitFor(
        [&]() { return standardError().size() >= size || standardError().endsWith(ending); },
        milliseconds);
}

bool BenchSession::waitForFinished(int milliseconds)
{
    // QProcess says false for a run that has already ended (one that ended
    // while the test waited for something else): that run is finished too.
    const bool finished
        = bench.state() == QProcess::NotRunning || bench.waitForFinished(milliseconds);
    // Collects what is still buffered, whether or not the run ended in time. A bench that crashed
    // or was killed gives false, like one still running.
    standardOutput();
    standardError();
    return finished && bench.exitStatus() == QProcess::NormalExit;
}

void BenchSession::stop()
{
    if (bench.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(bench.processId()), SIGINT);
    waitForFinished(10000);
}

QString BenchSession::recordPath() const
{
    return folder.filePath(QStringLiteral("traffic.record"));
}

QList<BenchSession::Event> BenchSession::events()
{
    QList<Event> result;
    QFile file(recordPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return result;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // For "1500 serial.tx 01 00" the spaces are at 4 and 14, which gives time 1500, channel
        // "serial.tx" and payload "01 00". Only the first two spaces separate fields. A line
        // without both, such as the empty one after the last newline, is skipped.
        const int first = line.indexOf(' ');
        const int second = line.indexOf(' ', first + 1);
        if (first <= 0 || second <= first)
            continue;
        Event event;
        event.microseconds = line.left(first).toLongLong();
        event.channel = QString::fromUtf8(line.mid(first + 1, second - first - 1));
        event.payload = QString::fromUtf8(line.mid(second + 1));
        result.append(event);
    }
    return result;
}

QByteArray BenchSession::bytesOf(const QString &channel)
{
    QByteArray bytes;
    for (const Event &event : events()) {
        if (event.channel == channel)
            bytes += event.bytes();
    }
    return bytes;
}

QStringList BenchSession::notesOf(const QString &side)
{
    QStringList notes;
    for (const Event &event : events()) {
        if (event.channel == QStringLiteral("note.") + side)
            notes << event.payload;
    }
    return notes;
}

bool BenchSession::waitForNote(const QString &side, const QString &note, int milliseconds)
{
    return QTest::qWaitFor(
        [&]() {
            const QStringList notes = notesOf(side);
            // Matches by prefix, and a note written before the call counts too.
            return std::any_of(notes.begin(), notes.end(),
                [&](const QString &text) { return text.startsWith(note); });
        },
        milliseconds);
}

bool BenchSession::stoppedWhileRunning()
{
    const QStringList notes = notesOf(QStringLiteral("bench"));
    // SIGINT is 2, so the status wanted is 130. The last note must agree with it.
    return bench.state() == QProcess::NotRunning && bench.exitStatus() == QProcess::NormalExit
        && exitCode() == 128 + SIGINT && !notes.isEmpty()
        && notes.last() == QLatin1String("program ended by a signal");
}

bool BenchSession::stoppedAfterRunTime()
{
    const QStringList notes = notesOf(QStringLiteral("bench"));
    return exitCode() == 0 && !notes.isEmpty()
        && notes.last() == QLatin1String("program stopped after its run time");
}

QList<BenchSession::Event> BenchSession::deviceEvents()
{
    QList<Event> result = events();
    result.erase(
        std::remove_if(result.begin(), result.end(),
            [](const Event &event) { return event.channel == QLatin1String("note.bench"); }),
        result.end());
    return result;
}

QStringList BenchSession::transactions()
{
    QStringList texts;
    for (const Event &event : events()) {
        if (!event.channel.startsWith(QLatin1String("i2c.1.")))
            continue;
        // Channel "i2c.1.3e" with payload "ok 00 AF" gives "3e ok 00 af": the cut at 6 drops
        // "i2c.1.", and the bytes keep their leading space. Only the bytes are lowercased.
        const int space = event.payload.indexOf(QLatin1Char(' '));
        const QString result = space < 0 ? event.payload : event.payload.left(space);
        const QString bytes = space < 0 ? QString() : event.payload.mid(space).toLower();
        texts << event.channel.mid(6) + QLatin1Char(' ') + result + bytes;
    }
    return texts;
}

QString BenchSession::snapshot() const
{
    QFile file(filePath(QStringLiteral("snapshot")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QList<BenchSession::Frame> BenchSession::framesWritten()
{
    QList<Frame> frames;
    Frame pending;
    // A frame is 4 bytes plus the big-endian length in its second and third bytes: 02 00 03
    // announces 7 bytes. Below 3 bytes the size is unknown, and -1 stops the loop. The quint8
    // casts keep bytes from 80 hex up from being sign-extended.
    const auto frameSize = [](const QByteArray &bytes) {
        return bytes.size() < 3 ? -1 : 4 + ((quint8(bytes.at(1)) << 8) | quint8(bytes.at(2)));
    };
    for (const Event &event : events()) {
        if (event.channel != QLatin1String("serial.tx"))
            continue;
        // A frame carries the time of the event that brought its first byte, even when later
        // events complete it.
        if (pending.bytes.isEmpty())
            pending.microseconds = event.microseconds;
        pending.bytes += event.bytes();
        while (frameSize(pending.bytes) > 0 && pending.bytes.size() >= frameSize(pending.bytes)) {
            const int size = frameSize(pending.bytes);
            frames.append({ pending.microseconds, pending.bytes.left(size) });
            pending.bytes.remove(0, size);
            // Whatever remains after a complete frame arrived with this event, so it takes this
            // event's time.
            pending.microseconds = event.microseconds;
        }
    }
    // An unfinished frame at the end is returned as the last entry, so stray bytes show up in a
    // comparison.
    if (!pending.bytes.isEmpty())
        frames.append(pending);
    return frames;
}
