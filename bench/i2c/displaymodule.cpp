/*
 * Joins the LCD and backlight chips into one module and describes in text what they show. Notes of
 * the chips are passed on as the module's own signal, with the name of the side added.
 * Transactions go from the bus straight to the chips, so checkForChange() has to be called after
 * them: it compares a fresh description with the last one and emits changed() if they differ.
 * Loading a state ends with the same comparison.
 */
#include "displaymodule.h"

#include "i2cbus.h"

#include <QJsonDocument>
#include <QJsonObject>

DisplayModule::DisplayModule(quint64 poweredAt, QObject *parent) :
    QObject(parent), lcdController(poweredAt)
{
    lcdController.setNoteSink([this](quint64 microseconds, const QString &text) {
        emit note(microseconds, QStringLiteral("lcd"), text);
    });
    backlightController.setNoteSink([this](quint64 microseconds, const QString &text) {
        emit note(microseconds, QStringLiteral("backlight"), text);
    });
    // The look at power-on is what the first checkForChange() compares against.
    shown = snapshot();
}

void DisplayModule::attachTo(I2cBus *bus)
{
    // The bus keeps plain pointers to these members, so the module must live as long as the bus
    // uses them.
    bus->attach(&lcdController);
    bus->attach(&backlightController);
}

QString DisplayModule::colourName(const BacklightController::Colour &colour)
{
    struct Named {
        BacklightController::Colour colour;
        const char *name;
    };
    static const Named names[] = {
        { { 0, 0, 0 }, "off" },
        { { 255, 255, 255 }, "white" },
        { { 255, 0, 0 }, "red" },
        { { 0, 255, 0 }, "green" },
        { { 0, 0, 255 }, "blue" },
        { { 255, 255, 0 }, "yellow" },
        { { 0, 255, 255 }, "cyan" },
        { { 255, 0, 255 }, "magenta" },
    };
    // Only exact values have a name: FF0000 is red, while FE0000 gives an empty result and is
    // described by its hex digits alone.
    for (const Named &named : names) {
        if (named.colour == colour)
            return QString::fromLatin1(named.name);
    }
    return QString();
}

QString DisplayModule::backlightDescription() const
{
    const BacklightController::Colour colour = backlightController.colour();
    const auto hex = [](quint8 value) {
        // Padding keeps two digits per channel, so 10 becomes 0A and a colour has six digits.
        return QString::number(value, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    };
    QString text
        = QStringLiteral("backlight ") + hex(colour.red) + hex(colour.green) + hex(colour.blue);
    const QString name = colourName(colour);
    if (!name.isEmpty())
        text += QLatin1Char(' ') + name;
    // The duty register runs from 0 to 255, so 1 is added to count in 256ths: 127 is shown as
    // 128/256, half of the period.
    if (backlightController.blinking())
        text += QStringLiteral(", blinking every %1 ms, on %2/256")
                    .arg(backlightController.blinkPeriodMilliseconds())
                    .arg(backlightController.blinkDuty() + 1);
    return text;
}

QString DisplayModule::snapshot() const
{
    const auto onOff = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
    QString text;
    for (int line = 0; line < 2; ++line)
        text += QLatin1Char('|') + lcdController.visibleText(line) + QStringLiteral("|\n");
    text += backlightDescription() + QLatin1Char('\n');
    text += QStringLiteral("display %1, cursor %2, blink %3\n")
                .arg(onOff(lcdController.displayOn()), onOff(lcdController.cursorShown()),
                    onOff(lcdController.cursorBlinking()));
    return text;
}

QByteArray DisplayModule::saveState() const
{
    QJsonObject state;
    state.insert(QStringLiteral("lcd"), lcdController.saveState());
    state.insert(QStringLiteral("backlight"), backlightController.saveState());
    return QJsonDocument(state).toJson();
}

bool DisplayModule::loadState(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    // Checked before either chip is touched, so text that is not a JSON object leaves the module
    // as it was.
    if (!document.isObject())
        return false;
    lcdController.loadState(document.object().value(QStringLiteral("lcd")).toObject());
    backlightController.loadState(document.object().value(QStringLiteral("backlight")).toObject());
    checkForChange();
    return true;
}

void DisplayModule::checkForChange()
{
    QString now = snapshot();
    // The cursor position is visible too when the cursor is shown.
    if (lcdController.cursorShown() || lcdController.cursorBlinking()) {
        // The columns go into the comparison only: a move of a visible cursor then counts as a
        // change, although snapshot() returns the same text.
        for (int line = 0; line < 2; ++line)
            now += QString::number(lcdController.cursorColumn(line));
    }
    if (now != shown) {
        // Stored before the signal, so that a slot calling checkForChange() again does not
        // announce the same change twice.
        shown = now;
        emit changed();
    }
}
