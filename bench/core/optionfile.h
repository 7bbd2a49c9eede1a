#ifndef BENCH_OPTIONFILE_H
#define BENCH_OPTIONFILE_H

#include <QString>

// Files named on benchrun's command line, checked before the program starts:
// a run that could not keep its picture or record, or read its script, would
// otherwise be found out only once the program has had its whole time.
// Each failure is told as "OPTION PATH: cannot WHAT: REASON".
namespace OptionFile {

// True when `path` can be written (created if need be). A file created for
// the check is removed again, so that a failed run leaves nothing behind.
bool writable(const QString &option, const QString &path, const QString &what, QString *error);

// True when `path` can be opened for reading.
bool readable(const QString &option, const QString &path, const QString &what, QString *error);

} // namespace OptionFile

#endif // BENCH_OPTIONFILE_H
