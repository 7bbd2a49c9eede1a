#ifndef BENCH_BYTESCRIPT_H
#define BENCH_BYTESCRIPT_H

#include <QByteArray>
#include <QList>
#include <QString>

// A timed script of bytes for the line, one step a line:
//
//   # a comment; blank lines are ignored
//   wait 250                 pause 250 ms once the bytes before have left the line
//   send 7E 00 0A            bytes, paced at the line's speed
//   send 55 AA x 1000        the same bytes repeated 1000 times, without a pause
//
// Hex bytes are one or two digits, any case. The script starts when the
// program opens the line.
struct ByteScript {
    struct Step {
        int waitMilliseconds = 0; // a pause when bytes is empty
        QByteArray bytes;
    };
    QList<Step> steps;

    static bool parse(const QString &text, ByteScript *script, QString *error);
    static bool load(const QString &path, ByteScript *script, QString *error);
};

#endif // BENCH_BYTESCRIPT_H
