#ifndef REPORT_H
#define REPORT_H

#include <QString>
#include <QStringList>

// What the doctor found, as the lines it prints: a heading for each part of
// the set-up, then one line a check:
//
//   ok    TOPIC: what holds
//   FAIL  TOPIC: what is wrong
//         fix: what to do
//         see: raspberry-pi.md, "SECTION"
//   n/a   TOPIC: why the check does not apply here
//   note  TOPIC: what was found, for the record
//
// and a last line that counts the failures.
class Report {
public:
    void heading(const QString &part);
    void holds(const QString &topic, const QString &found);
    void fails(
        const QString &topic, const QString &found, const QString &fix, const QString &section);
    void doesNotApply(const QString &topic, const QString &why);
    void note(const QString &topic, const QString &found);

    int failures() const { return failed; }
    // Every line so far, and the count at the end.
    QStringList lines() const;

private:
    QStringList written;
    int failed = 0;
};

#endif // REPORT_H
