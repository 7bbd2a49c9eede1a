/*
 * Gives two verdicts on the relay: one on its service, from unit files and running processes, and
 * one on its port, from the kernel's socket tables. The port is traced in two steps: listeners()
 * finds the inodes of the listening sockets, then holders() looks for processes with a descriptor
 * on one of them. Descriptors may be hidden from the login, so the port's verdict falls back on
 * whether a parloir runs at all, which was found for the service.
 */
#include "relaycheck.h"

#include "examination.h"
#include "guidesections.h"

namespace {

constexpr int relayPort = 50885;
// The state of a listening socket in /proc/net/tcp.
const QString listening = QStringLiteral("0A");

// The inodes of the sockets that listen on the relay's port, IPv4 and IPv6.
QStringList listeners(const SystemView &view)
{
    // The tables write a port as four upper-case hexadecimal digits, so 50885 becomes ":C6C5". The
    // colon makes the match cover the whole port field, as in "00000000:C6C5".
    const QString port = QStringLiteral(":%1").arg(relayPort, 4, 16, QLatin1Char('0')).toUpper();
    QStringList inodes;
    for (const QString &table :
        { QStringLiteral("/proc/net/tcp"), QStringLiteral("/proc/net/tcp6") }) {
        const QStringList lines = QString::fromUtf8(view.read(table)).split(QLatin1Char('\n'));
        // The first line holds the column titles. An empty table splits into one empty string, so
        // mid(1) leaves nothing to read.
        for (const QString &line : lines.mid(1)) {
            QStringList fields = line.split(QLatin1Char(' '));
            // The columns are padded with spaces; unless the empty pieces go, the indexes below
            // would shift from line to line.
            fields.removeAll(QString());
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout
            // inode
            if (fields.size() > 9 && fields.at(1).endsWith(port) && fields.at(3) == listening)
                inodes << fields.at(9);
        }
    }
    return inodes;
}

// The processes that hold a socket of `inodes`, as "parloir (pid 412)"; the
// file descriptors of another user's processes are hidden from a user.
QStringList holders(const Examination &examination, const QStringList &inodes, bool *relayAmong)
{
    QStringList found;
    for (const Examination::Process &process : examination.processes()) {
        const QString folder = QStringLiteral("/proc/%1/fd/").arg(process.pid);
        for (const QString &fd : examination.view.entries(folder)) {
            const QString target = examination.view.linkTarget(folder + fd);
            // "socket:[" is eight characters long, so "socket:[12345]" gives "12345]" and, without
            // its last character, the inode "12345".
            if (target.startsWith(QLatin1String("socket:["))
                && inodes.contains(target.mid(8).chopped(1))) {
                found << QStringLiteral("%1 (pid %2)").arg(process.command, process.pid);
                // Set to true here and never cleared, so the caller has to start it at false.
                if (process.command == QLatin1String("parloir"))
                    *relayAmong = true;
                // One match is enough: a process with both the IPv4 and the IPv6 socket is listed
                // once.
                break;
            }
        }
    }
    return found;
}

} // namespace

void checkRelay(Examination *examination)
{
    Report &report = examination->report;
    const SystemView &view = examination->view;
    report.heading(QStringLiteral("relay"));

    const QString unit = QStringLiteral("parloir.service");
    // Where the package puts the unit, where a build on the board installs
    // it (prefix /usr/local), and the administrator's own.
    bool installed = false;
    // A unit in any one of these folders counts as installed.
    for (const char *folder : { "/usr/lib/systemd/system/", "/lib/systemd/system/",
             "/usr/local/lib/systemd/system/", "/etc/systemd/system/" })
        installed = installed || view.exists(QLatin1String(folder) + unit);
    // This is the link that systemctl enable makes for a unit wanted by multi-user.target.
    const bool enabled
        = view.exists(QStringLiteral("/etc/systemd/system/multi-user.target.wants/") + unit);
    bool running = false;
    for (const Examination::Process &process : examination->processes())
        running = running || process.command == QLatin1String("parloir");

    const QString topic = QStringLiteral("service");
    // Tested first, so a parloir started by hand without a unit is no failure here; the port's
    // verdict below still takes it into account.
    if (!installed) {
        report.doesNotApply(
            topic, QStringLiteral("no parloir.service: the relay is not installed here"));
    } else if (enabled && !running) {
        report.fails(topic, QStringLiteral("enabled, and no parloir runs"),
            QStringLiteral(
                "journalctl -u parloir -b says why; then sudo systemctl restart parloir"),
            GuideSection::relay);
    } else if (enabled) {
        report.holds(topic, QStringLiteral("enabled, and parloir runs"));
    } else {
        report.doesNotApply(topic,
            QStringLiteral(
                "not enabled%1: to start it at every boot, sudo systemctl enable --now parloir")
                .arg(running ? QStringLiteral(" (a parloir runs)") : QString()));
    }

    const QStringList inodes = listeners(view);
    const QString portTopic = QStringLiteral("port %1").arg(relayPort);
    if (inodes.isEmpty()) {
        // A silent port is a fault only if a parloir runs that should be listening; otherwise it
        // is free for one to take.
        if (running)
            report.fails(portTopic,
                QStringLiteral("a parloir runs, and nothing listens on the port"),
                QStringLiteral(
                    "journalctl -u parloir -b, or its window, says why it could not listen"),
                GuideSection::relay);
        else
            report.holds(portTopic, QStringLiteral("free"));
        return;
    }
    bool relayAmong = false;
    const QStringList holding = holders(*examination, inodes, &relayAmong);
    // The tests go from sure knowledge to inference: a parloir seen with the socket, then other
    // holders seen, then no holder visible but a parloir running. The last branch is left with a
    // hidden holder and no parloir to explain it.
    if (relayAmong) {
        report.holds(portTopic, QStringLiteral("parloir listens on it"));
    } else if (!holding.isEmpty()) {
        report.fails(portTopic,
            QStringLiteral("held by %1").arg(holding.join(QStringLiteral(", "))),
            QStringLiteral("stop that program: parloir cannot listen while it holds the port"),
            GuideSection::relay);
    } else if (running) {
        report.holds(portTopic,
            QStringLiteral("something listens on it and a parloir runs; which holds the port is "
                           "hidden from this login (sudo atelier-doctor --only relay says)"));
    } else {
        report.fails(portTopic,
            QStringLiteral("held by a process hidden from this login, and no parloir runs"),
            QStringLiteral("sudo ss -ltnp 'sport = :%1' names it; stop it").arg(relayPort),
            GuideSection::relay);
    }
}
