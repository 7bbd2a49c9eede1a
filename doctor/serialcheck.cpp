/*
 * Checks that /dev/ttyS0 is the UART on the board's header and that nothing else uses or disturbs
 * it. checkSerial() first gathers one Line: the node, the tty behind it, the tty of the header's
 * UART and all the names these go by. The checks then read that Line without changing it, and each
 * writes its verdict to the report. Consoles and login prompts are sought under every one of the
 * names, since a program on the same UART disturbs the line whatever name it used.
 */
#include "serialcheck.h"

#include "accesscheck.h"
#include "examination.h"
#include "guidesections.h"
#include "ligneconsole.h"

#include <QRegularExpression>
#include <QSet>

#include <sys/sysmacros.h>

namespace {

const QString line = QStringLiteral("/dev/ttyS0");

// A tty that /sys/class/tty lists: its numbers and the device behind it.
struct Port {
    // The entry's name in /sys/class/tty, without "/dev/"; empty in a Port that was never found,
    // which is how the checks test for one.
    QString name;
    QString numbers; // "4:64"
    QString device; // "3f215040.serial", "serial8250"; empty for a virtual tty
};

// The UART behind a tty's device. Kernels since 6.5 put a port device of the
// serial core between the two, named "<controller>:<controller id>.<port id>"
// ("3f215040.serial:0.0"), where older ones link the tty to the UART itself.
QString controller(const QString &device)
{
    // Anchored at the end, so only a trailing ":0.0" goes; a name without such a suffix comes back
    // unchanged.
    static const QRegularExpression portDevice(QStringLiteral(":\\d+\\.\\d+$"));
    QString name = device;
    return name.remove(portDevice);
}

QVector<Port> ports(const SystemView &view)
{
    QVector<Port> found;
    for (const QString &name : view.entries(QStringLiteral("/sys/class/tty"))) {
        const QString folder = QStringLiteral("/sys/class/tty/") + name;
        Port port { name, view.readText(folder + QStringLiteral("/dev")), {} };
        // Only the last part of the link's path names the device: "../../3f215040.serial:0.0"
        // becomes "3f215040.serial". An empty target leaves the device empty.
        port.device
            = controller(view.linkTarget(folder + QStringLiteral("/device")).section('/', -1));
        // The line's own tty is found by comparing numbers, so an entry without any is of no use.
        if (!port.numbers.isEmpty())
            found << port;
    }
    return found;
}

// The section of the line's fixes on this system.
const char *lineSection(const Examination &examination)
{
    // On Debian's images the system decides the section, whatever the board.
    return examination.system == Examination::DebianFirmware ? GuideSection::serialDebian
                                                             : examination.board.serialSection();
}

QString consoleFix(const Examination &examination)
{
    if (examination.system == Examination::DebianFirmware)
        return QStringLiteral("CONSOLES=\"tty0\" in /etc/default/raspi-firmware, then sudo "
                              "update-initramfs -u and reboot");
    return QStringLiteral("remove the console=... word from /boot/firmware/cmdline.txt (sudo "
                          "raspi-config nonint do_serial_cons 1), then reboot");
}

QString uartOnFix(const BoardModel &board)
{
    return board.board() == BoardModel::Pi5
        ? QStringLiteral("dtparam=uart0=on in config.txt, then reboot")
        : QStringLiteral("enable_uart=1 in config.txt, then reboot");
}

// What is known of the line, filled once by checkSerial() before the first check. A port whose
// name is empty was not found.
struct Line {
    Node node;
    Port port; // the tty behind /dev/ttyS0, by its numbers
    Port header; // the tty of the header's UART, where the board is known
    // Every name the line and the header's UART go by here.
    QSet<QString> names;
};

// Takes the cases in order and returns at the first that settles the matter, so exactly one
// verdict is written. Later branches rely on earlier ones: past the first two the node is a
// device, and past the test of known() there is a header to compare it with.
void checkDevice(Examination *examination, const Line &found)
{
    Report &report = examination->report;
    const BoardModel &board = examination->board;
    const Node &node = found.node;
    const QString headerWords = QStringLiteral("the header's UART (%1, %2)")
                                    .arg(board.headerUartKind(), board.headerUart());
    if (!node.exists) {
        if (!board.isPi()) {
            report.note(
                line, QStringLiteral("none: on a PC the programs run in the bench (benchrun)"));
        } else if (!found.header.name.isEmpty()) {
            // The UART is on and has a tty, so only the name is missing; in the next branch it has
            // no tty and has to be switched on first.
            report.fails(line,
                QStringLiteral("none; %1 is /dev/%2").arg(headerWords, found.header.name),
                QStringLiteral("give it the name ttyS0 with a udev rule"), board.serialSection());
        } else {
            report.fails(line, QStringLiteral("none, and %1 is off").arg(headerWords),
                uartOnFix(board), board.serialSection());
        }
        return;
    }
    // An ordinary file can hold the name, for instance after something wrote to /dev/ttyS0 while
    // no node existed.
    if (!node.device) {
        report.fails(line, QStringLiteral("not a device"),
            QStringLiteral("remove it and reboot: the kernel makes the node"),
            board.serialSection());
        return;
    }
    const QString through = node.linkedFrom.isEmpty()
        ? QString()
        : QStringLiteral(", a link to %1").arg(node.linkedFrom);
    QString what;
    // Describes what the node leads to, in words that the note and the failures below share. A
    // node whose numbers match no tty in /sys is shown by its numbers, a port with hardware as
    // "ttyS0 (3f215040.serial)".
    if (found.port.name.isEmpty())
        what = QStringLiteral("a device with no serial port in /sys (%1): a pseudo-terminal, as "
                              "in the bench, or no tty")
                   .arg(node.numbers());
    else if (found.port.device == QLatin1String("serial8250"))
        what = QStringLiteral("%1, a port of the 8250 driver with no hardware behind it "
                              "(serial8250)")
                   .arg(found.port.name);
    else
        what = QStringLiteral("%1 (%2)").arg(found.port.name,
            found.port.device.isEmpty() ? QStringLiteral("no device") : found.port.device);
    what += through;
    // Without a known board there is no header UART to compare with, so the finding is noted and
    // not judged.
    if (!board.known()) {
        report.note(line, what);
        return;
    }
    // The names of the devices are compared, not those of the ttys, so a link or another number
    // does not matter. The isEmpty() test keeps two empty names from counting as a match.
    if (!found.port.device.isEmpty() && found.port.device == board.headerUart()) {
        report.holds(line,
            node.linkedFrom.isEmpty()
                ? QStringLiteral("%1 is %2").arg(found.port.name, headerWords)
                : QStringLiteral("a link to %1, %2").arg(node.linkedFrom, headerWords));
        return;
    }
    const QString where = found.header.name.isEmpty()
        ? QStringLiteral("%1 is off").arg(headerWords)
        : QStringLiteral("%1 is /dev/%2").arg(headerWords, found.header.name);
    const bool debian = examination->system == Examination::DebianFirmware;
    // The line is known by now not to be the header's UART, so a ttyS name here means that the
    // 8250 driver gave the mini UART another number, such as ttyS1.
    if (debian && board.miniUartOnHeader() && found.header.name.startsWith(QLatin1String("ttyS"))) {
        // With the parameter already in force, advising it again would change nothing, so the fix
        // points to the guide.
        if (examination->kernelCommandLine().contains(QStringLiteral("8250.nr_uarts=1"))) {
            report.fails(line,
                QStringLiteral("%1; %2, although 8250.nr_uarts=1 is on the kernel's "
                               "command line")
                    .arg(what, where),
                QStringLiteral("this kernel numbers its ports otherwise: see the guide"),
                GuideSection::serialDebian);
        } else {
            report.fails(line, QStringLiteral("%1; %2").arg(what, where),
                QStringLiteral("8250.nr_uarts=1 in /etc/default/raspi-extra-cmdline, then sudo "
                               "update-initramfs -u and reboot"),
                GuideSection::serialDebian);
        }
        return;
    }
    // A UART that is off has no tty to rename, so this case has to come before the last one, which
    // puts the tty's name into its fix.
    if (found.header.name.isEmpty()) {
        report.fails(line, QStringLiteral("%1; %2").arg(what, where), uartOnFix(board),
            lineSection(*examination));
        return;
    }
    report.fails(line, QStringLiteral("%1; %2").arg(what, where),
        board.miniUartOnHeader()
            ? QStringLiteral("take the Bluetooth overlay out of config.txt (below), then reboot")
            : QStringLiteral("give /dev/%1 the name ttyS0 with a udev rule").arg(found.header.name),
        lineSection(*examination));
}

// Asks about the consoles in use now; checkCommandLine() looks at what the kernel was told at
// boot, and checkNextConsoles() at what the next upgrade would write.
void checkConsole(Examination *examination, const Line &found)
{
    Report &report = examination->report;
    const QString topic = QStringLiteral("console");
    if (!found.node.device) {
        report.doesNotApply(topic, QStringLiteral("no device %1").arg(line));
        return;
    }
    // The path goes through the view so that another root's file is read. The array needs a name
    // of its own, because constData() points into it during the call below.
    const QByteArray consoles
        = examination->view.path(QStringLiteral("/proc/consoles")).toLocal8Bit();
    // The question is put by device number and not by name, so the numbers of a real device are
    // needed; the test above makes sure of that.
    if (!estConsole(makedev(found.node.major, found.node.minor), consoles.constData())) {
        report.holds(
            topic, QStringLiteral("%1 is no console of the kernel (/proc/consoles)").arg(line));
        return;
    }
    const QString found_ = QStringLiteral("%1 (%2) is a console of the kernel (/proc/consoles)")
                               .arg(line, found.node.numbers());
    // Off a Pi the console belongs to the machine itself, so the fix is to run the programs
    // elsewhere and not to edit a boot file.
    if (!examination->board.isPi()) {
        report.fails(topic, found_ + QStringLiteral(": the system console of this machine"),
            QStringLiteral("on a PC, run the programs in the bench: benchrun -- relevex"),
            GuideSection::startHere);
        return;
    }
    report.fails(topic, found_, consoleFix(*examination), lineSection(*examination));
}

void checkCommandLine(Examination *examination, const Line &found)
{
    Report &report = examination->report;
    const QString topic = QStringLiteral("command line");
    if (!examination->board.known()) {
        report.doesNotApply(topic, QStringLiteral("not a board the guide covers"));
        return;
    }
    // A copy, because serial0 matters to this check alone and the Line is shared with the checks
    // that follow.
    QSet<QString> names = found.names;
    // serial0 is the header's UART on every board but the Pi 5, whose
    // serial0 is the debug connector's.
    if (examination->board.board() != BoardModel::Pi5)
        names << QStringLiteral("serial0");
    QStringList onLine;
    for (const QString &word : examination->kernelCommandLine()) {
        // "console=" is eight characters long, so "console=ttyS0,115200" gives "ttyS0,115200" and,
        // up to the comma, the name "ttyS0".
        if (word.startsWith(QLatin1String("console="))
            && names.contains(word.mid(8).section(QLatin1Char(','), 0, 0)))
            onLine << word;
    }
    if (onLine.isEmpty()) {
        report.holds(topic, QStringLiteral("no console= on the line (/proc/cmdline)"));
        return;
    }
    report.fails(topic,
        QStringLiteral("%1 puts the kernel's console and a login prompt on the line")
            .arg(onLine.join(QLatin1Char(' '))),
        consoleFix(*examination), lineSection(*examination));
}

// Debian's firmware package writes cmdline.txt anew at every kernel upgrade,
// with the consoles of /etc/default/raspi-firmware; "auto" adds ttyS1 and
// ttyAMA0 wherever they exist.
void checkNextConsoles(Examination *examination, const Line &found)
{
    Report &report = examination->report;
    const QString topic = QStringLiteral("CONSOLES");
    if (examination->system != Examination::DebianFirmware || !examination->board.known()) {
        report.doesNotApply(topic, QStringLiteral("only on Debian's images"));
        return;
    }
    QString value = examination->defaultSetting(
        QStringLiteral("/etc/default/raspi-firmware"), QStringLiteral("CONSOLES"));
    // An unset or empty CONSOLES is judged as "auto", and the report shows that word as the value.
    if (value.isEmpty())
        value = QStringLiteral("auto");
    QSet<QString> named;
    if (value == QLatin1String("auto")) {
        // Only a name that belongs to this line counts: a ttyAMA0 that is neither /dev/ttyS0 nor
        // the header's UART is passed over.
        for (const QString &name : { QStringLiteral("ttyS1"), QStringLiteral("ttyAMA0") }) {
            if (found.names.contains(name))
                named << name;
        }
    } else {
        // A list such as "tty0 ttyS1,115200" is cut at the spaces and each entry at its comma;
        // where the line goes by ttyS1, that one is kept and tty0 dropped.
        for (const QString &console : value.split(QLatin1Char(' '))) {
            if (found.names.contains(console.section(QLatin1Char(','), 0, 0)))
                named << console.section(QLatin1Char(','), 0, 0);
        }
    }
    if (named.isEmpty()) {
        report.holds(topic,
            QStringLiteral("CONSOLES=\"%1\" (/etc/default/raspi-firmware) puts no console on the "
                           "line at the next kernel upgrade")
                .arg(value));
        return;
    }
    // A set has no fixed order, so the names are sorted to give the same text on every run.
    QStringList sorted = named.values();
    sorted.sort();
    report.fails(topic,
        QStringLiteral("CONSOLES=\"%1\" (/etc/default/raspi-firmware) puts the console on %2 at "
                       "the next kernel upgrade")
            .arg(value, sorted.join(QLatin1Char(' '))),
        consoleFix(*examination), GuideSection::serialDebian);
}

// Looks for login prompts in two places, since either can exist without the other: a getty running
// now, and a unit that would start one at the next boot. One find in either place fails the check.
void checkGetty(Examination *examination, const Line &found)
{
    Report &report = examination->report;
    const QString topic = QStringLiteral("login prompt");
    QStringList seen;
    QSet<QString> units;
    for (const Examination::Process &process : examination->processes()) {
        // Matches by ending, so "agetty" counts as well as "getty".
        if (!process.command.endsWith(QLatin1String("getty")))
            continue;
        // The program's own name is skipped. Taking the part after the last slash makes
        // "/dev/ttyS0" and "ttyS0" equal, and other arguments, such as a speed, match no name.
        for (const QString &argument : process.arguments.mid(1)) {
            const QString name = argument.section(QLatin1Char('/'), -1);
            if (found.names.contains(name)) {
                seen << QStringLiteral("%1 (pid %2) on %3").arg(process.command, process.pid, name);
                // A set, so a name whose getty both runs and is enabled gets one command in the
                // fix.
                units << name;
            }
        }
    }
    QStringList names = found.names.values();
    names.sort();
    for (const QString &name : names) {
        const QString unit = QStringLiteral("serial-getty@%1.service").arg(name);
        if (examination->view.exists(
                QStringLiteral("/etc/systemd/system/getty.target.wants/") + unit)) {
            seen << QStringLiteral("%1 enabled").arg(unit);
            units << name;
        }
    }
    if (seen.isEmpty()) {
        report.holds(topic, QStringLiteral("no getty on the line"));
        return;
    }
    QStringList sorted = units.values();
    sorted.sort();
    QStringList commands;
    for (const QString &name : sorted)
        commands
            << QStringLiteral("sudo systemctl disable --now serial-getty@%1.service").arg(name);
    report.fails(topic, seen.join(QStringLiteral(", ")), commands.join(QStringLiteral("; ")),
        lineSection(*examination));
}

void checkBluetooth(Examination *examination)
{
    Report &report = examination->report;
    const QString topic = QStringLiteral("Bluetooth overlays");
    if (!examination->board.hasBluetooth()) {
        report.doesNotApply(topic, QStringLiteral("only on the boards whose Bluetooth has a UART"));
        return;
    }
    // Matches "dtoverlay=disable-bt", the older "pi3-" form and either one with parameters after a
    // comma. The end anchor keeps out longer names: "dtoverlay=disable-bt-pi5" does not match.
    const QRegularExpression overlay(
        QStringLiteral("^dtoverlay=(pi3-)?(disable-bt|miniuart-bt)\\s*(,.*)?$"));
    QStringList lines;
    for (const auto &setting : examination->firmwareSettings()) {
        if (overlay.match(setting.first).hasMatch())
            lines << QStringLiteral("%1 in %2").arg(setting.first, setting.second);
    }
    if (lines.isEmpty()) {
        report.holds(topic, QStringLiteral("none in %1").arg(examination->configTxt()));
        return;
    }
    report.fails(topic,
        lines.join(QStringLiteral(", "))
            + QStringLiteral(": the header's UART is no longer the mini UART, or talks to "
                             "Bluetooth"),
        QStringLiteral("remove the line, then reboot"), lineSection(*examination));
}

// The clock is right only when two places agree: GPU_FREQ in Debian's defaults, and the core_freq
// line that has to reach the firmware's settings. They are tested in that order so that the fix
// names the first step still to be done.
void checkGpuClock(Examination *examination)
{
    Report &report = examination->report;
    const QString topic = QStringLiteral("GPU clock");
    if (examination->board.board() != BoardModel::Pi4
        || examination->system != Examination::DebianFirmware) {
        report.doesNotApply(topic, QStringLiteral("only a Pi 4 on Debian's images"));
        return;
    }
    const QString value = examination->defaultSetting(
        QStringLiteral("/etc/default/raspi-firmware"), QStringLiteral("GPU_FREQ"));
    // Compared as text, so an unset value fails as well as any other number.
    if (value != QLatin1String("360")) {
        report.fails(topic,
            QStringLiteral("GPU_FREQ is %1 in /etc/default/raspi-firmware: the GPU's clock, "
                           "which the mini UART's baud rate comes from, may change")
                .arg(value.isEmpty() ? QStringLiteral("unset")
                                     : QStringLiteral("\"%1\"").arg(value)),
            QStringLiteral("GPU_FREQ=\"360\" in /etc/default/raspi-firmware, then sudo "
                           "update-initramfs -u and reboot"),
            GuideSection::pi4GpuClock);
        return;
    }
    for (const auto &setting : examination->firmwareSettings()) {
        // The whole line has to be equal; any space or further text in it would leave the setting
        // unrecognised.
        if (setting.first == QLatin1String("core_freq=360")) {
            report.holds(topic,
                QStringLiteral("GPU_FREQ=\"360\", and core_freq=360 in %1").arg(setting.second));
            return;
        }
    }
    // The default is set but has not reached the firmware's settings, so the fix leaves out the
    // edit and asks only for the update and a reboot.
    report.fails(topic,
        QStringLiteral("GPU_FREQ=\"360\", but %1 has no core_freq=360 yet")
            .arg(examination->configTxt()),
        QStringLiteral("sudo update-initramfs -u, then reboot"), GuideSection::pi4GpuClock);
}

} // namespace

void checkSerial(Examination *examination)
{
    examination->report.heading(QStringLiteral("serial line"));
    Line found;
    found.node = examination->view.node(line);
    const QString header = examination->board.headerUart();
    for (const Port &port : ports(examination->view)) {
        // Numbers are compared only for a real device, so a missing node or an ordinary file
        // leaves this port empty.
        if (found.node.device && port.numbers == found.node.numbers())
            found.port = port;
        // Virtual ttys have an empty device, so without the isEmpty() test an unknown header would
        // match one of them.
        if (!header.isEmpty() && port.device == header)
            found.header = port;
    }
    // ttyS0 is always among the names, even with no node, because a console or a getty may be
    // configured for it. With the header's UART on ttyS1 the set becomes ttyS0 and ttyS1.
    found.names << QStringLiteral("ttyS0");
    for (const QString &name : { found.node.name, found.port.name, found.header.name }) {
        if (!name.isEmpty())
            found.names << name;
    }
    // The Line has to be complete before this call. The device comes first and the overlays later,
    // since one of its fixes refers to the Bluetooth verdict as "below".
    checkDevice(examination, found);
    checkConsole(examination, found);
    checkCommandLine(examination, found);
    checkNextConsoles(examination, found);
    checkGetty(examination, found);
    checkAccess(
        examination, line, found.node, QStringLiteral("dialout"), GuideSection::serialGroup);
    // The last two look at the board and the firmware's settings alone, so they take no Line and
    // give a verdict even when the node is missing.
    checkBluetooth(examination);
    checkGpuClock(examination);
}
