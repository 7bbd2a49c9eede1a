#include "terminalview.h"

#include "displaymodule.h"

#include <unistd.h>

namespace {

QString rgb(const char *layer, int red, int green, int blue)
{
    return QStringLiteral("\033[%1;2;%2;%3;%4m")
        .arg(QLatin1String(layer))
        .arg(red)
        .arg(green)
        .arg(blue);
}

const QString plain = QStringLiteral("\033[0m");

} // namespace

TerminalView::TerminalView(const DisplayModule *module, FILE *output, QObject *parent) :
    QObject(parent), module(module), output(output), inPlace(isatty(fileno(output)))
{
    // Many changes come in bursts (a text is written one character at a time):
    // draw once the burst is over, or at least every 100 ms.
    redrawTimer.setSingleShot(true);
    redrawTimer.setInterval(inPlace ? 30 : 100);
    connect(&redrawTimer, &QTimer::timeout, this, &TerminalView::redraw);
}

QStringList TerminalView::picture(bool colours) const
{
    const BacklightController::Colour colour = module->backlight().colour();
    const bool lit = colour.red || colour.green || colour.blue;
    // An unlit panel is dark grey; the characters are dark on a lit one.
    QString background;
    QString foreground;
    QString reset;
    if (colours) {
        background = lit ? rgb("48", colour.red, colour.green, colour.blue) : rgb("48", 40, 40, 40);
        foreground = lit ? rgb("38", 20, 20, 30) : rgb("38", 110, 110, 110);
        reset = plain;
    }
    const LcdController &lcd = module->lcd();

    QStringList lines;
    lines << QStringLiteral("  \u250c") + QString(LcdController::visibleColumns, QChar(0x2500))
            + QStringLiteral("\u2510");
    const QString status[2] = {
        module->backlightDescription(),
        QStringLiteral("display %1%2%3")
            .arg(lcd.displayOn() ? QStringLiteral("on") : QStringLiteral("off"),
                lcd.cursorShown() ? QStringLiteral(", cursor") : QString(),
                lcd.cursorBlinking() ? QStringLiteral(", blinking cursor") : QString()),
    };
    for (int line = 0; line < 2; ++line) {
        const QString text = lcd.visibleText(line);
        const int cursor = lcd.cursorShown() || lcd.cursorBlinking() ? lcd.cursorColumn(line) : -1;
        QString row = QStringLiteral("  \u2502") + background + foreground;
        for (int column = 0; column < text.size(); ++column) {
            if (colours && column == cursor)
                row += QStringLiteral("\033[4m") + text.at(column) + QStringLiteral("\033[24m");
            else
                row += text.at(column);
        }
        row += reset + QStringLiteral("\u2502  ") + status[line];
        lines << row;
    }
    lines << QStringLiteral("  \u2514") + QString(LcdController::visibleColumns, QChar(0x2500))
            + QStringLiteral("\u2518");
    return lines;
}

void TerminalView::programOutput(const QByteArray &bytes)
{
    partialLine += bytes;
    const int end = partialLine.lastIndexOf('\n');
    if (end < 0)
        return;
    erasePicture();
    fwrite(partialLine.constData(), 1, size_t(end + 1), output);
    partialLine.remove(0, end + 1);
    // The program narrates after its bus transfers were served: a change still
    // waiting to be drawn belongs under these lines.
    if (inPlace) {
        drawPicture();
    } else if (redrawTimer.isActive()) {
        redrawTimer.stop();
        drawPicture();
    }
    fflush(output);
}

void TerminalView::displayChanged()
{
    if (!redrawTimer.isActive())
        redrawTimer.start();
}

void TerminalView::redraw()
{
    erasePicture();
    drawPicture();
    fflush(output);
}

void TerminalView::finish()
{
    redrawTimer.stop();
    erasePicture();
    if (!partialLine.isEmpty()) {
        fwrite(partialLine.constData(), 1, size_t(partialLine.size()), output);
        fputc('\n', output);
        partialLine.clear();
    }
    drawPicture();
    drawnLines = 0;
    fflush(output);
}

void TerminalView::erasePicture()
{
    if (!inPlace || drawnLines == 0)
        return;
    // Up to the first line of the picture, then clear to the end of the screen.
    fprintf(output, "\033[%dA\r\033[J", drawnLines);
    drawnLines = 0;
}

void TerminalView::drawPicture()
{
    const QStringList lines = picture(inPlace);
    // Printed one after another, the same picture twice says nothing new.
    if (!inPlace && lines == lastDrawn)
        return;
    lastDrawn = lines;
    for (const QString &line : lines) {
        const QByteArray encoded = line.toUtf8();
        fwrite(encoded.constData(), 1, size_t(encoded.size()), output);
        fputc('\n', output);
    }
    drawnLines = lines.size();
}
