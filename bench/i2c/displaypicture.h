#ifndef DISPLAYPICTURE_H
#define DISPLAYPICTURE_H

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

class DisplayModule;

// A picture of the display module as a person in front of it sees it: a dark
// bezel around the glass, the glass in the backlight's colour, and in each of
// the 16x2 character cells the controller's 5x8 dots, dark where they are lit
// and faintly darker than the glass where they are not, as on a real module.
// Drawn on a QImage: no screen is needed, nor a QGuiApplication.
class DisplayPicture {
public:
    static QSize size();
    // Where one dot lies: display line 0 or 1, column 0 to 15, dot row 0 to 7
    // (7 is the cursor's row), dot column 0 to 4 from the left.
    static QRect dotRect(int line, int column, int row, int dot);

    static QImage render(const DisplayModule &module);
    // As PNG; false when the file cannot be written.
    static bool save(const DisplayModule &module, const QString &path);
};

#endif // DISPLAYPICTURE_H
