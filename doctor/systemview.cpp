#include "systemview.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

Identity Identity::ofThisProcess()
{
    Identity identity;
    identity.uid = ::getuid();
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        identity.groups.resize(size_t(count));
        const int got = ::getgroups(count, identity.groups.data());
        identity.groups.resize(size_t(std::max(got, 0)));
    }
    // getgroups() may leave out the primary group, which counts all the same.
    const gid_t primary = ::getgid();
    if (!identity.inGroup(primary))
        identity.groups.push_back(primary);
    if (const passwd *entry = ::getpwuid(identity.uid))
        identity.name = QString::fromLocal8Bit(entry->pw_name);
    else
        identity.name = QString::number(identity.uid);
    return identity;
}

bool Identity::inGroup(gid_t group) const
{
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

bool Node::mayBeOpenedBy(const Identity &identity) const
{
    // Read and write, as the programs open their devices.
    if (identity.uid == 0)
        return true;
    if (identity.uid == owner)
        return (mode & 0600) == 0600;
    if (identity.inGroup(group))
        return (mode & 0060) == 0060;
    return (mode & 0006) == 0006;
}

QString Node::numbers() const
{
    return QStringLiteral("%1:%2").arg(major).arg(minor);
}

SystemView::SystemView(const QString &root) :
    rootFolder(QDir::cleanPath(root)), hostRoot(QDir::cleanPath(root) == QLatin1String("/"))
{
}

QString SystemView::path(const QString &absolute) const
{
    return hostRoot ? absolute : rootFolder + absolute;
}

bool SystemView::exists(const QString &absolute) const
{
    struct stat status;
    return ::lstat(QFile::encodeName(path(absolute)).constData(), &status) == 0;
}

bool SystemView::isDirectory(const QString &absolute) const
{
    return QFileInfo(path(absolute)).isDir();
}

QByteArray SystemView::read(const QString &absolute) const
{
    QFile file(path(absolute));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Files of /proc and /sys have no size: read until the end.
    return file.readAll();
}

QString SystemView::readText(const QString &absolute) const
{
    QByteArray bytes = read(absolute);
    bytes.replace('\0', ' ');
    return QString::fromUtf8(bytes).trimmed();
}

QString SystemView::linkTarget(const QString &absolute) const
{
    char target[4096];
    const ssize_t length
        = ::readlink(QFile::encodeName(path(absolute)).constData(), target, sizeof target - 1);
    if (length <= 0)
        return {};
    return QFile::decodeName(QByteArray(target, int(length)));
}

QStringList SystemView::entries(const QString &absolute) const
{
    return QDir(path(absolute))
        .entryList(
            QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

Node SystemView::node(const QString &absolute) const
{
    Node node;
    // The links are followed here, within the root, rather than by stat.
    QString at = absolute;
    for (int hops = 0; hops < 16; ++hops) {
        const QString target = linkTarget(at);
        if (target.isEmpty())
            break;
        if (node.linkedFrom.isEmpty())
            node.linkedFrom = target;
        at = QDir::cleanPath(
            target.startsWith(QLatin1Char('/')) ? target : QFileInfo(at).path() + '/' + target);
    }
    node.name = QFileInfo(at).fileName();
    struct stat status;
    if (::stat(QFile::encodeName(path(at)).constData(), &status) != 0)
        return node;
    node.exists = true;
    node.mode = status.st_mode & 07777;
    node.owner = status.st_uid;
    node.group = status.st_gid;
    if (S_ISCHR(status.st_mode)) {
        node.device = true;
        node.major = ::major(status.st_rdev);
        node.minor = ::minor(status.st_rdev);
    } else if (!hostRoot && S_ISREG(status.st_mode)) {
        // A test tree's stand-in: "MAJOR:MINOR MODE OWNER GROUP".
        QStringList fields = readText(at).split(QLatin1Char(' '));
        fields.removeAll(QString());
        const QStringList numbers = fields.value(0).split(QLatin1Char(':'));
        bool ok[5] = {};
        if (fields.size() == 4 && numbers.size() == 2) {
            node.major = numbers.at(0).toUInt(&ok[0]);
            node.minor = numbers.at(1).toUInt(&ok[1]);
            node.mode = fields.at(1).toUInt(&ok[2], 8);
            node.owner = fields.at(2).toUInt(&ok[3]);
            node.group = fields.at(3).toUInt(&ok[4]);
            node.device = std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; });
        }
    }
    return node;
}

namespace {

// The fields of the /etc/group line of `group`, or none.
QStringList groupLine(const SystemView &view, gid_t group)
{
    const QStringList lines
        = QString::fromUtf8(view.read(QStringLiteral("/etc/group"))).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char(':'));
        bool ok = false;
        if (fields.size() >= 4 && fields.at(2).toUInt(&ok) == group && ok)
            return fields;
    }
    return {};
}

} // namespace

QString SystemView::groupName(gid_t group) const
{
    const QStringList fields = groupLine(*this, group);
    if (!fields.isEmpty())
        return fields.at(0);
    if (hostRoot) {
        if (const struct group *entry = ::getgrgid(group))
            return QString::fromLocal8Bit(entry->gr_name);
    }
    return QString::number(group);
}

QStringList SystemView::groupMembers(gid_t group) const
{
    const QStringList fields = groupLine(*this, group);
    if (fields.isEmpty())
        return {};
    QStringList members = fields.at(3).trimmed().split(QLatin1Char(','));
    members.removeAll(QString());
    return members;
}
