#include "displaypicture.h"

#include "characterrom.h"
#include "displaymodule.h"

#include <QColor>
#include <QPainter>
#include <QSaveFile>

namespace {

// In pixels: square dots with a one-pixel gap, a little more between the
// characters and between the lines, as the glass of a 16x2 module is laid out.
const int dotSize = 4;
const int dotPitch = dotSize + 1;
const int cellWidth = CharacterRom::columns * dotPitch - 1;
const int cellHeight = CharacterRom::rows * dotPitch - 1;
const int columnPitch = cellWidth + 4;
const int linePitch = cellHeight + 6;
const int glassMargin = 14;
const int bezelWidth = 8;
const int lines = 2;

const QColor bezel(24, 24, 24);
// An unlit backlight leaves a dark grey panel where the characters still show,
// barely, in the light of the room.
const QColor unlitGlass(48, 52, 50);
// Lit dots are nearly black, tinted by the light behind them; unlit ones are a
// shade darker than the glass between them.
const QColor ink(10, 10, 20);
const qreal litShade = 0.85;
const qreal faintShade = 0.10;

QColor shade(const QColor &glass, qreal towardsInk)
{
    const auto channel
        = [towardsInk](int from, int to) { return qRound(from + (to - from) * towardsInk); };
    return QColor(channel(glass.red(), ink.red()), channel(glass.green(), ink.green()),
        channel(glass.blue(), ink.blue()));
}

QRect glassRect()
{
    return QRect(bezelWidth, bezelWidth,
        2 * glassMargin + LcdController::visibleColumns * columnPitch - (columnPitch - cellWidth),
        2 * glassMargin + lines * linePitch - (linePitch - cellHeight));
}

} // namespace

QSize DisplayPicture::size()
{
    return glassRect().size() + QSize(2 * bezelWidth, 2 * bezelWidth);
}

QRect DisplayPicture::dotRect(int line, int column, int row, int dot)
{
    const QPoint cell = glassRect().topLeft()
        + QPoint(glassMargin + column * columnPitch, glassMargin + line * linePitch);
    return QRect(cell + QPoint(dot * dotPitch, row * dotPitch), QSize(dotSize, dotSize));
}

QImage DisplayPicture::render(const DisplayModule &module)
{
    const LcdController &lcd = module.lcd();
    // A blinking backlight is drawn in its lit phase: the colour it has then.
    const BacklightController::Colour light = module.backlight().colour();
    const QColor glass = light.red || light.green || light.blue
        ? QColor(light.red, light.green, light.blue)
        : unlitGlass;
    const QColor litDot = shade(glass, litShade);
    const QColor faintDot = shade(glass, faintShade);

    QImage image(size(), QImage::Format_RGB32);
    image.fill(bezel);
    QPainter painter(&image);
    painter.fillRect(glassRect(), glass);
    for (int line = 0; line < lines; ++line) {
        // What the glass shows, display switch and shift applied, is the model's.
        const QByteArray codes = lcd.visibleCodes(line);
        const int cursor = lcd.cursorColumn(line);
        for (int column = 0; column < LcdController::visibleColumns; ++column) {
            // The glass has 5x8 cells: the 5x10 font a one-line controller may be
            // set to has no room for its two lowest rows, and is drawn as the 5x8.
            QByteArray rows = lcd.characterPattern(static_cast<quint8>(codes.at(column)));
            if (column == cursor) {
                // The blinking cursor alternates the whole cell with the character:
                // it is drawn in its lit phase, so that the picture shows where it is.
                // The underline cursor is the eighth row.
                if (lcd.cursorBlinking())
                    rows.fill(char(0x1F));
                else if (lcd.cursorShown())
                    rows[CharacterRom::rows - 1] = char(0x1F);
            }
            for (int row = 0; row < CharacterRom::rows; ++row) {
                for (int dot = 0; dot < CharacterRom::columns; ++dot) {
                    const bool lit = static_cast<quint8>(rows.at(row)) & (0x10 >> dot);
                    painter.fillRect(dotRect(line, column, row, dot), lit ? litDot : faintDot);
                }
            }
        }
    }
    return image;
}

bool DisplayPicture::save(const DisplayModule &module, const QString &path)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && render(module).save(&file, "PNG") && file.commit();
}
