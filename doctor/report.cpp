/*
 * Keeps the verdicts as finished text in the order of the calls, beside a counter that only
 * failures raise.
 */
#include "report.h"

void Report::heading(const QString &part)
{
    written << part;
}

void Report::holds(const QString &topic, const QString &found)
{
    // The labels are padded to eight characters, so the topics line up with each other and with
    // the "fix:" and "see:" lines.
    written << QStringLiteral("  ok    %1: %2").arg(topic, found);
}

void Report::fails(
    const QString &topic, const QString &found, const QString &fix, const QString &section)
{
    ++failed;
    written << QStringLiteral("  FAIL  %1: %2").arg(topic, found)
            << QStringLiteral("        fix: %1").arg(fix)
            << QStringLiteral("        see: raspberry-pi.md, \"%1\"").arg(section);
}

void Report::doesNotApply(const QString &topic, const QString &why)
{
    written << QStringLiteral("  n/a   %1: %2").arg(topic, why);
}

void Report::note(const QString &topic, const QString &found)
{
    written << QStringLiteral("  note  %1: %2").arg(topic, found);
}

QStringList Report::lines() const
{
    // The count is added to a copy, so asking twice does not put it among the stored lines.
    QStringList all = written;
    if (failed == 0)
        all << QStringLiteral("All checks hold.");
    else if (failed == 1)
        all << QStringLiteral("1 check fails.");
    else
        all << QStringLiteral("%1 checks fail.").arg(failed);
    return all;
}
