#include "bytescript.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

namespace {

constexpr int longestRepeat = 1000000;

bool parseByte(const QString &word, char *byte)
{
    if (word.isEmpty() || word.size() > 2)
        return false;
    bool ok = false;
    const uint value = word.toUInt(&ok, 16);
    *byte = char(quint8(value));
    return ok;
}

} // namespace

bool ByteScript::parse(const QString &text, ByteScript *script, QString *error)
{
    script->steps.clear();
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int index = 0; index < lines.size(); ++index) {
        QString line = lines.at(index);
        const int comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            line.truncate(comment);
        QStringList words = line.split(QRegularExpression(QStringLiteral("\\s+")),
#if QT_VERSION >= QT_VERSION_CHECK(5, 14, 0)
            Qt::SkipEmptyParts);
#else
            QString::SkipEmptyParts);
#endif
        if (words.isEmpty())
            continue;
        const QString where = QStringLiteral("script line %1: ").arg(index + 1);
        const QString keyword = words.takeFirst();
        Step step;
        if (keyword == QLatin1String("wait")) {
            bool ok = false;
            step.waitMilliseconds = words.size() == 1 ? words.first().toInt(&ok) : -1;
            if (!ok || step.waitMilliseconds < 0) {
                *error = where + QStringLiteral("wait wants one number of milliseconds");
                return false;
            }
        } else if (keyword == QLatin1String("send")) {
            int repeat = 1;
            if (words.size() >= 2 && words.at(words.size() - 2) == QLatin1String("x")) {
                bool ok = false;
                repeat = words.last().toInt(&ok);
                if (!ok || repeat < 1 || repeat > longestRepeat) {
                    *error
                        = where + QStringLiteral("x wants a count from 1 to %1").arg(longestRepeat);
                    return false;
                }
                words.removeLast();
                words.removeLast();
            }
            QByteArray bytes;
            for (const QString &word : qAsConst(words)) {
                char byte = 0;
                if (!parseByte(word, &byte)) {
                    *error = where + QStringLiteral("\"%1\" is not a hex byte").arg(word);
                    return false;
                }
                bytes.append(byte);
            }
            if (bytes.isEmpty()) {
                *error = where + QStringLiteral("send wants at least one byte");
                return false;
            }
            step.bytes = bytes.repeated(repeat);
        } else {
            *error = where + QStringLiteral("unknown step \"%1\" (wait or send)").arg(keyword);
            return false;
        }
        script->steps.append(step);
    }
    return true;
}

bool ByteScript::load(const QString &path, ByteScript *script, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read the script %1: %2").arg(path, file.errorString());
        return false;
    }
    if (!parse(QString::fromUtf8(file.readAll()), script, error)) {
        *error = path + QStringLiteral(": ") + *error;
        return false;
    }
    return true;
}
