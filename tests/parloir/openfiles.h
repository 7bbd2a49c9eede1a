#ifndef OPENFILES_H
#define OPENFILES_H

#include <QString>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

// Lets this process hold `needed` descriptors: raises its soft limit on open
// files to the hard one, and as root the hard one too, as far as the system
// lets it (fs.nr_open, CAP_SYS_RESOURCE). False, with the reason in `why`, when the limit stays
// below `needed`.
inline bool allowOpenFiles(rlim_t needed, QString *why)
{
    rlimit limits;
    if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) {
        *why = QStringLiteral("getrlimit: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (limits.rlim_max != RLIM_INFINITY && limits.rlim_max < needed && ::geteuid() == 0)
        limits.rlim_max = needed;
    limits.rlim_cur = limits.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limits) != 0) {
        *why = QStringLiteral("setrlimit to %1 open files: %2")
                   .arg(limits.rlim_max)
                   .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (limits.rlim_max != RLIM_INFINITY && limits.rlim_max < needed) {
        *why = QStringLiteral("the hard limit on open files, %1, is below the %2 needed")
                   .arg(limits.rlim_max)
                   .arg(needed);
        return false;
    }
    return true;
}

// Ends the test function unless this process may hold `needed` descriptors:
// a skip for a user who cannot raise the hard limit, which the test's
// SKIP_REGULAR_EXPRESSION shows as such; a failure as root, who is expected
// to (a root without CAP_SYS_RESOURCE, as in some containers, cannot: the
// failure says so rather than passing for a skip).
#define REQUIRE_OPEN_FILES(needed)                                                                 \
    do {                                                                                           \
        QString why_;                                                                              \
        if (!allowOpenFiles(needed, &why_)) {                                                      \
            if (::geteuid() == 0)                                                                  \
                QFAIL(qPrintable(why_));                                                           \
            QSKIP(qPrintable(QStringLiteral("not root, and ") + why_));                            \
        }                                                                                          \
    } while (false)

#endif // OPENFILES_H
