#ifndef DISPLAYMODULE_H
#define DISPLAYMODULE_H

#include "backlightcontroller.h"
#include "lcdcontroller.h"

#include <QObject>

class I2cBus;

// The 16x2 RGB character display module: its LCD controller and its backlight
// controller, and what a person in front of it sees.
class DisplayModule : public QObject {
    Q_OBJECT

public:
    explicit DisplayModule(quint64 poweredAt = 0, QObject *parent = nullptr);

    void attachTo(I2cBus *bus);

    LcdController &lcd() { return lcdController; }
    const LcdController &lcd() const { return lcdController; }
    BacklightController &backlight() { return backlightController; }
    const BacklightController &backlight() const { return backlightController; }

    // Plain text: the two visible lines between bars, then the backlight and
    // the display switches. Stable for tests, e.g.
    //   |                |
    //   | Afficheur i2c  |
    //   backlight 0000FF blue
    //   display on, cursor off, blink off
    QString snapshot() const;
    static QString colourName(const BacklightController::Colour &colour);
    QString backlightDescription() const;

    // The whole state of both chips, to carry the module from one run to the next.
    QByteArray saveState() const;
    bool loadState(const QByteArray &json);

    // To be called after the chips received a transaction.
    void checkForChange();

signals:
    // What a person sees has changed.
    void changed();
    void note(quint64 microseconds, const QString &side, const QString &text);

private:
    LcdController lcdController;
    BacklightController backlightController;
    QString shown;
};

#endif // DISPLAYMODULE_H
