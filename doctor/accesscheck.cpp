/*
 * Turns a device node's owner, group and mode into one report line: not applicable, held, noted,
 * or failed with a fix. The cases go from general to particular and each one returns, so a later
 * case relies on the earlier ones being ruled out.
 */
#include "accesscheck.h"

#include "examination.h"

void checkAccess(Examination *examination, const QString &path, const Node &node,
    const QString &usualGroup, const char *section)
{
    Report &report = examination->report;
    const Identity &identity = examination->identity;
    const QString topic = QStringLiteral("access");
    if (!node.device) {
        report.doesNotApply(topic, QStringLiteral("no device %1").arg(path));
        return;
    }
    const QString group = examination->view.groupName(node.group);
    const QString mode = QString::number(node.mode, 8);
    // Permission bits do not stop root, so they are not consulted.
    if (identity.uid == 0) {
        report.holds(topic, QStringLiteral("root may open %1").arg(path));
        return;
    }
    if (node.mayBeOpenedBy(identity)) {
        report.holds(topic,
            QStringLiteral("%1 may open %2 (group %3, mode %4)")
                .arg(identity.name, path, group, mode));
        return;
    }
    const QString found = QStringLiteral("%1 may not open %2 (group %3, mode %4)")
                              .arg(identity.name, path, group, mode);
    if (!examination->board.isPi()) {
        report.note(topic, found + QStringLiteral(": on a PC the programs run in the bench"));
        return;
    }
    // Both group bits are needed: 0660 passes on, while 0640 leaves 0040 and stops here, where
    // joining the group would not be enough.
    if ((node.mode & 0060) != 0060) {
        // As the kernel's console, a tty is left to root alone (mode 600).
        report.fails(topic, found + QStringLiteral(": its group may not open it either"),
            QStringLiteral("once nothing else holds the line (above), reboot: udev gives it to "
                           "group %1")
                .arg(usualGroup),
            section);
        return;
    }
    // Membership is already recorded, so usermod would change nothing.
    if (examination->view.groupMembers(node.group).contains(identity.name)) {
        report.fails(topic,
            found
                + QStringLiteral(": /etc/group has %1 in %2, but this login started before")
                      .arg(identity.name, group),
            QStringLiteral("log out and in again (or reboot); then `id` lists %1").arg(group),
            section);
        return;
    }
    // A group text equal to its number is no name to hand to usermod, so usualGroup takes its
    // place.
    report.fails(topic, found,
        QStringLiteral("sudo usermod -aG %1 %2, then log out and in again")
            .arg(group == QString::number(node.group) ? usualGroup : group, identity.name),
        section);
}
