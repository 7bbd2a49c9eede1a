/*
 * Judges in turn whether i2c-dev is loaded, whether /dev/i2c-1 is the bus of the header's
 * controller, and whether a display answers there. One lookup of the node serves the bus verdict,
 * the access check and the guards of the probe, so they all judge the same state. Every verdict
 * goes into the examination's report and nothing is returned. The probe comes last, since it is
 * handed the bus's path and not the view.
 */
#include "i2ccheck.h"

#include "accesscheck.h"
#include "displayprobe.h"
#include "examination.h"
#include "guidesections.h"

namespace {

const QString bus = QStringLiteral("/dev/i2c-1");
// The character devices of i2c-dev.
constexpr unsigned i2cDevMajor = 89;

// The adapter whose name names the header's controller ("i2c-1"), and its name.
QPair<QString, QString> headerAdapter(const Examination &examination)
{
    const QString node = examination.board.headerI2cNode();
    const QString folder = QStringLiteral("/sys/bus/i2c/devices/");
    for (const QString &entry : examination.view.entries(folder)) {
        const QString name = examination.view.readText(folder + entry + QStringLiteral("/name"));
        // Any name contains the empty string, so without the isEmpty() test a board with no known
        // controller would match the first i2c- entry.
        if (entry.startsWith(QLatin1String("i2c-")) && !node.isEmpty() && name.contains(node))
            return qMakePair(entry, name);
    }
    return {};
}

QString busOnFix(const Examination &examination)
{
    if (examination.system == Examination::DebianFirmware)
        return QStringLiteral("Debian's device tree has it on: sudo modprobe i2c-bcm2835, then "
                              "look at dmesg");
    return QStringLiteral("sudo raspi-config nonint do_i2c 0, then reboot");
}

} // namespace

void checkI2c(Examination *examination)
{
    Report &report = examination->report;
    const SystemView &view = examination->view;
    const BoardModel &board = examination->board;
    report.heading(QStringLiteral("I2C"));

    const bool i2cDev = view.isDirectory(QStringLiteral("/sys/class/i2c-dev"));
    // Off a Pi a missing i2c-dev is only noted, so it does not count as a failure.
    if (!board.isPi() && !i2cDev) {
        report.note(QStringLiteral("i2c-dev"), QStringLiteral("not loaded"));
    } else if (i2cDev) {
        report.holds(QStringLiteral("i2c-dev"), QStringLiteral("loaded (/sys/class/i2c-dev)"));
    } else {
        report.fails(QStringLiteral("i2c-dev"),
            QStringLiteral("not loaded: no bus has a /dev/i2c-N node"),
            QStringLiteral("sudo modprobe i2c-dev; echo i2c-dev | sudo tee "
                           "/etc/modules-load.d/i2c-dev.conf"),
            GuideSection::i2c);
    }

    const Node node = view.node(bus);
    const QPair<QString, QString> header = headerAdapter(*examination);
    // The header's bus can be judged only when the board names its controller. The tests then go
    // from cause to effect: controller off, wrong bus number, no node.
    if (board.known() && !board.headerI2cNode().isEmpty()) {
        const QString words = QStringLiteral("the header's bus (%1)").arg(board.headerI2cNode());
        if (header.first.isEmpty()) {
            report.fails(bus, QStringLiteral("%1 is off").arg(words), busOnFix(*examination),
                GuideSection::i2c);
        } else if (header.first != QLatin1String("i2c-1")) {
            report.fails(bus,
                QStringLiteral("%1 is %2, and the programs open /dev/i2c-1")
                    .arg(words, header.first),
                QStringLiteral("none tried: see the guide"), GuideSection::i2c);
        } else if (!node.device) {
            // With i2c-dev loaded the node is udev's to make; otherwise the i2c-dev line already
            // gives the fix, so that line has to come first in the report.
            report.fails(bus, QStringLiteral("%1 is i2c-1, and has no node").arg(words),
                i2cDev ? QStringLiteral("reboot: udev makes the node")
                       : QStringLiteral("load i2c-dev (above)"),
                GuideSection::i2c);
        } else {
            report.holds(bus, QStringLiteral("%1 (%2)").arg(words, header.second));
        }
    } else if (node.device) {
        report.note(bus, QStringLiteral("exists (%1)").arg(node.numbers()));
    } else if (!board.isPi()) {
        report.note(bus,
            QStringLiteral("none: on a PC the display programs run in the bench (benchrun --lcd)"));
    } else {
        report.fails(bus, QStringLiteral("none"), busOnFix(*examination), GuideSection::i2c);
    }

    checkAccess(examination, bus, node, QStringLiteral("i2c"), GuideSection::i2c);

    const QString topic = QStringLiteral("display");
    // The major number is tested too, so another kind of device under this name is not probed.
    if (!node.device || node.major != i2cDevMajor) {
        report.doesNotApply(topic, QStringLiteral("not probed: no i2c-dev node %1").arg(bus));
    } else if (!view.isHost()) {
        // The probe gets the plain path /dev/i2c-1, which names the running machine's bus even
        // when the view looks below another root.
        report.doesNotApply(topic,
            QStringLiteral("not probed: a bus is probed only on the system that runs the doctor"));
    } else if (!node.mayBeOpenedBy(examination->identity)) {
        report.doesNotApply(
            topic, QStringLiteral("not probed: this login may not open %1").arg(bus));
    } else {
        DisplayProbe::judge(&report, DisplayProbe::probe(bus));
    }
}
