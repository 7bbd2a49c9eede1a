#ifndef I2CCHIP_H
#define I2CCHIP_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

// A chip on a simulated I2C bus. Times are microseconds since the bench started,
// at the moment the transaction reaches the chip.
class I2cChip {
public:
    using NoteSink = std::function<void(quint64 microseconds, const QString &text)>;

    virtual ~I2cChip() = default;

    virtual quint8 address() const = 0;
    virtual void write(quint64 microseconds, const QByteArray &bytes) = 0;
    virtual QByteArray read(quint64 microseconds, int length) = 0;

    // Remarks about what the chip received (too early, out of range, ...).
    void setNoteSink(NoteSink sink) { noteSink = std::move(sink); }

protected:
    void note(quint64 microseconds, const QString &text) const
    {
        if (noteSink)
            noteSink(microseconds, text);
    }

private:
    NoteSink noteSink;
};

#endif // I2CCHIP_H
