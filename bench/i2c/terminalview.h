#ifndef TERMINALVIEW_H
#define TERMINALVIEW_H

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <cstdio>

class DisplayModule;

// Draws the display module in a terminal with ANSI colours: the 16 visible
// columns of both lines on the backlight's colour. On a terminal the picture
// stays below the program's output and is redrawn in place; into a file or a
// pipe, each new look of the display is printed as a new picture, in plain
// text: terminal sequences are for a terminal only.
class TerminalView : public QObject {
    Q_OBJECT

public:
    TerminalView(const DisplayModule *module, FILE *output, QObject *parent = nullptr);

    // Program output to show above the picture.
    void programOutput(const QByteArray &bytes);
    // Prints what is left and the last picture.
    void finish();

    // The picture as text, one string per terminal line; with `colours`, with
    // the colour and cursor sequences of a terminal.
    QStringList picture(bool colours = true) const;

public slots:
    void displayChanged();

private:
    void redraw();
    void erasePicture();
    void drawPicture();

    const DisplayModule *module;
    FILE *output;
    bool inPlace;
    int drawnLines = 0;
    QByteArray partialLine;
    QStringList lastDrawn;
    QTimer redrawTimer;
};

#endif // TERMINALVIEW_H
