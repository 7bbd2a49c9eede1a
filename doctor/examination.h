#ifndef EXAMINATION_H
#define EXAMINATION_H

#include "boardmodel.h"
#include "report.h"
#include "systemview.h"

#include <QString>
#include <QStringList>
#include <QVector>

// One run of the doctor: the system looked at, who asks, the board and the
// system found, and the report that the checks write.
struct Examination {
    enum System { RaspberryPiOs, DebianFirmware, OtherSystem };

    struct Process {
        QString pid;
        QString command; // comm
        QStringList arguments; // cmdline
    };

    Examination(const SystemView &view, const Identity &identity);

    const SystemView &view;
    Identity identity;
    BoardModel board;
    System system = OtherSystem;
    Report report;

    // The processes that /proc shows.
    QVector<Process> processes() const;
    // The lines that reach the firmware's config.txt and where each comes
    // from, comments and blank lines left out: config.txt itself, and on
    // Debian's images also /etc/default/raspi-firmware-custom, which the
    // firmware package copies into it.
    QVector<QPair<QString, QString>> firmwareSettings() const;
    // The firmware's config.txt: /boot/firmware/config.txt, or /boot/config.txt on older systems.
    QString configTxt() const;
    // A shell variable set in a file of /etc/default (KEY=value, quotes
    // removed); empty when the file does not set it.
    QString defaultSetting(const QString &file, const QString &key) const;
    // The words of the kernel's command line.
    QStringList kernelCommandLine() const;
};

#endif // EXAMINATION_H
