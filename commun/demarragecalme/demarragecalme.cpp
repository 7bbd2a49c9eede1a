#include "demarragecalme.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cerrno>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QtMessageHandler gestionnairePrecedent = nullptr;

void filtrerMessages(QtMsgType type, const QMessageLogContext &contexte, const QString &message)
{
    if (type == QtWarningMsg
        && message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    if (gestionnairePrecedent)
        gestionnairePrecedent(type, contexte, message);
}

QString nomUtilisateur()
{
    const passwd *compte = ::getpwuid(::geteuid());
    if (compte && compte->pw_name && compte->pw_name[0] != '\0')
        return QString::fromLocal8Bit(compte->pw_name);
    return QString::number(::geteuid());
}

// The folder as Qt accepts it: a real folder (not a link), the user's own,
// reachable by nobody else.
bool dossierConvenable(const QByteArray &chemin)
{
    struct stat etat;
    return ::lstat(chemin.constData(), &etat) == 0 && S_ISDIR(etat.st_mode)
        && etat.st_uid == ::geteuid() && (etat.st_mode & 07777) == 0700;
}

void fixerDossierExecution()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    // Where Qt itself would fall back to.
    const QByteArray chemin
        = QFile::encodeName(QDir::tempPath() + QStringLiteral("/runtime-") + nomUtilisateur());
    if (::mkdir(chemin.constData(), 0700) != 0 && errno != EEXIST)
        return;
    if (dossierConvenable(chemin))
        qputenv("XDG_RUNTIME_DIR", chemin);
}

} // namespace

void preparerDemarrageCalme()
{
    fixerDossierExecution();
    // Kept from the first call: a second one must not filter into itself.
    if (!gestionnairePrecedent)
        gestionnairePrecedent = qInstallMessageHandler(filtrerMessages);
}
