#include "systemcheck.h"

#include "examination.h"
#include "guidesections.h"

#include <QRegularExpression>

namespace {

// The architecture the doctor itself was built for, as Debian names it: the
// package's, when dpkg does not say.
QString ownArchitecture()
{
#if defined(__aarch64__)
    return QStringLiteral("arm64");
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
    return QStringLiteral("armhf");
#elif defined(__arm__)
    return QStringLiteral("armel");
#elif defined(__x86_64__)
    return QStringLiteral("amd64");
#elif defined(__i386__)
    return QStringLiteral("i386");
#else
    return QStringLiteral("unknown");
#endif
}

// The architecture of the installed atelier package, from dpkg's status file.
QString packageArchitecture(const SystemView &view)
{
    const QString status = QString::fromUtf8(view.read(QStringLiteral("/var/lib/dpkg/status")));
    for (const QString &paragraph : status.split(QStringLiteral("\n\n"))) {
        if (!paragraph.startsWith(QLatin1String("Package: atelier\n")))
            continue;
        const QRegularExpressionMatch match = QRegularExpression(
            QStringLiteral("^Architecture: (\\S+)$"), QRegularExpression::MultilineOption)
                                                  .match(paragraph);
        if (match.hasMatch())
            return match.captured(1);
    }
    return {};
}

// The first field of /proc/cpuinfo that has this name.
QString cpuField(const SystemView &view, const QString &name)
{
    const QRegularExpressionMatch match
        = QRegularExpression(
            QStringLiteral("^%1\\s*:\\s*(.*)$").arg(name), QRegularExpression::MultilineOption)
              .match(QString::fromUtf8(view.read(QStringLiteral("/proc/cpuinfo"))));
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

// The kernel's page size in kB, as the doctor's own mappings show it; 0 when unknown.
int pageSizeKilobytes(const SystemView &view)
{
    const QRegularExpressionMatch match
        = QRegularExpression(
            QStringLiteral("^KernelPageSize:\\s*(\\d+) kB$"), QRegularExpression::MultilineOption)
              .match(QString::fromUtf8(view.read(QStringLiteral("/proc/self/smaps"))));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

bool thirtyTwoBit(const QString &architecture)
{
    return architecture == QLatin1String("armhf") || architecture == QLatin1String("armel");
}

} // namespace

void checkBoard(Examination *examination)
{
    Report &report = examination->report;
    const BoardModel &board = examination->board;
    report.heading(QStringLiteral("board"));
    if (board.model().isEmpty()) {
        report.note(QStringLiteral("model"),
            QStringLiteral("no device tree model (/proc/device-tree/model): this is no Raspberry "
                           "Pi; what applies elsewhere is checked"));
    } else if (!board.isPi()) {
        report.note(QStringLiteral("model"),
            QStringLiteral("%1: no Raspberry Pi; what applies elsewhere is checked")
                .arg(board.model()));
    } else if (!board.known()) {
        report.note(QStringLiteral("model"),
            QStringLiteral("%1: a board the guide does not cover; its UART and I2C bus are not "
                           "checked")
                .arg(board.model()));
    } else {
        report.note(QStringLiteral("model"),
            QStringLiteral("%1 (%2)").arg(board.model(), board.shortName()));
    }
    switch (examination->system) {
    case Examination::RaspberryPiOs:
        report.note(QStringLiteral("system"), QStringLiteral("Raspberry Pi OS"));
        break;
    case Examination::DebianFirmware:
        report.note(QStringLiteral("system"),
            QStringLiteral("Debian's firmware package (/etc/default/raspi-firmware): the "
                           "settings go in /etc/default"));
        break;
    case Examination::OtherSystem:
        if (board.isPi())
            report.note(QStringLiteral("system"),
                QStringLiteral("neither Raspberry Pi OS nor Debian's firmware package"));
        break;
    }
}

void checkSystem(Examination *examination)
{
    Report &report = examination->report;
    const SystemView &view = examination->view;
    const BoardModel &board = examination->board;
    report.heading(QStringLiteral("system"));

    // The package's architecture; without a package, the programs were built
    // here, for this system, as the doctor itself was.
    const QString package = packageArchitecture(view);
    const QString architecture = package.isEmpty() ? ownArchitecture() : package;
    const QString processor = cpuField(view, QStringLiteral("model name"));
    const bool armv6 = board.armv6() || processor.contains(QLatin1String("ARMv6"));
    const QString described = processor.isEmpty() ? board.shortName() : processor;
    if (package.isEmpty()) {
        report.note(QStringLiteral("architecture"),
            QStringLiteral("no atelier package installed: programs built for %1 (%2)")
                .arg(architecture, described));
    } else if (armv6 && architecture != QLatin1String("armel")) {
        report.fails(QStringLiteral("architecture"),
            QStringLiteral("the atelier package is built for %1 (ARMv7 or later), and this "
                           "board's processor is an ARMv6 (%2): every program dies with "
                           "\"Illegal instruction\"")
                .arg(architecture, described),
            QStringLiteral("remove the package (sudo apt remove atelier) and build the programs "
                           "on the board"),
            GuideSection::systemAndPackage);
    } else {
        report.holds(QStringLiteral("architecture"),
            QStringLiteral("the atelier package is built for %1 (%2)")
                .arg(architecture, described));
    }

    const int pageSize = pageSizeKilobytes(view);
    if (pageSize == 0) {
        report.doesNotApply(
            QStringLiteral("page size"), QStringLiteral("not shown by /proc/self/smaps"));
    } else if (pageSize > 4 && thirtyTwoBit(architecture)) {
        report.fails(QStringLiteral("page size"),
            QStringLiteral("the kernel has %1 kB pages, and runs no 32-bit ARM program (%2)")
                .arg(pageSize)
                .arg(architecture),
            QStringLiteral("take the arm64 package, or boot the 4 kB kernel: kernel=kernel8.img "
                           "in config.txt"),
            GuideSection::systemAndPackage);
    } else if (pageSize > 4) {
        report.holds(QStringLiteral("page size"),
            QStringLiteral("%1 kB pages, which %2 programs take (32-bit ones would not)")
                .arg(pageSize)
                .arg(architecture));
    } else {
        report.holds(QStringLiteral("page size"), QStringLiteral("%1 kB pages").arg(pageSize));
    }
}
