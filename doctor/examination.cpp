/*
 * Holds what the checks share: the system view, the login, the board and the kind of system. The
 * constructor settles the last two once, while the other methods read through the view at each
 * call. firmwareSettings() builds on both, taking its files from configTxt() and the kind of
 * system.
 */
#include "examination.h"

#include <QRegularExpression>

Examination::Examination(const SystemView &systemView, const Identity &who) :
    view(systemView), identity(who),
    board(BoardModel::fromModel(systemView.readText(QStringLiteral("/proc/device-tree/model"))))
{
    // Debian's firmware package keeps its settings in /etc/default; Raspberry
    // Pi OS marks its images with /etc/rpi-issue and ships raspi-config.
    if (view.exists(QStringLiteral("/etc/default/raspi-firmware")))
        system = DebianFirmware;
    else if (view.exists(QStringLiteral("/etc/rpi-issue"))
        || view.exists(QStringLiteral("/usr/bin/raspi-config")))
        system = RaspberryPiOs;
}

QVector<Examination::Process> Examination::processes() const
{
    QVector<Process> found;
    for (const QString &entry : view.entries(QStringLiteral("/proc"))) {
        bool number = false;
        // Only process folders have a numeric name; entries such as "self" or "meminfo" fail the
        // conversion.
        entry.toUInt(&number);
        if (!number)
            continue;
        Process process;
        process.pid = entry;
        process.command = view.readText(QStringLiteral("/proc/%1/comm").arg(entry));
        const QByteArray line = view.read(QStringLiteral("/proc/%1/cmdline").arg(entry));
        // The kernel ends each argument with a NUL, so the split leaves an empty last piece to
        // drop. An argument that is itself empty goes too, so positions can shift. A kernel thread
        // has no arguments, only its command.
        for (const QByteArray &argument : line.split('\0')) {
            if (!argument.isEmpty())
                process.arguments << QString::fromLocal8Bit(argument);
        }
        found << process;
    }
    return found;
}

QString Examination::configTxt() const
{
    const QString current = QStringLiteral("/boot/firmware/config.txt");
    // The older path is returned only when it alone exists; with neither present, the answer is
    // still the newer one.
    if (view.exists(current) || !view.exists(QStringLiteral("/boot/config.txt")))
        return current;
    return QStringLiteral("/boot/config.txt");
}

QVector<QPair<QString, QString>> Examination::firmwareSettings() const
{
    QStringList files { configTxt() };
    if (system == DebianFirmware)
        files << QStringLiteral("/etc/default/raspi-firmware-custom");
    // Lines keep their file order and duplicates stay, as do section headers such as [all], so a
    // reader can follow which setting comes under which.
    QVector<QPair<QString, QString>> settings;
    for (const QString &file : files) {
        for (QString line : QString::fromUtf8(view.read(file)).split(QLatin1Char('\n'))) {
            line = line.trimmed();
            if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
                settings << qMakePair(line, file);
        }
    }
    return settings;
}

QString Examination::defaultSetting(const QString &file, const QString &key) const
{
    // For KEY="abc" # note the capture is abc. Unquoted, it is abc with the space before the #,
    // hence the trim. A commented-out #KEY=abc does not match.
    const QRegularExpression setting(QStringLiteral("^\\s*%1=[\"']?([^\"'#]*)[\"']?\\s*(#.*)?$")
                                         .arg(QRegularExpression::escape(key)));
    QString value;
    for (const QString &line : QString::fromUtf8(view.read(file)).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = setting.match(line);
        if (match.hasMatch())
            value = match.captured(1).trimmed(); // the last one counts, as in the shell
    }
    return value;
}

QStringList Examination::kernelCommandLine() const
{
    QStringList words = view.readText(QStringLiteral("/proc/cmdline")).split(QLatin1Char(' '));
    // Repeated spaces leave empty words, and a null QString compares equal to those.
    words.removeAll(QString());
    return words;
}
