// textfit: compares the ink of a label in a window's picture with the same
// text drawn whole, and fails when the picture shows less of it: the label cut
// the text off. Only the picture's pixels count, not what the program believes
// its label shows.
#include "aideversion.h"
#include "inkedcolumns.h"
#include "policesetroites.h"

#include <QCommandLineParser>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextDocument>

#include <cstdio>

namespace {

// Hinting and antialiasing may move a glyph's edge by a pixel or two between
// two drawings of one text; a letter cut off takes away far more.
const int toleratedColumns = 3;

bool readSpan(const QString &text, int *first, int *last)
{
    const QStringList parts = text.split(QLatin1Char(','));
    bool firstOk = false;
    bool lastOk = false;
    if (parts.size() == 2) {
        *first = parts.at(0).toInt(&firstOk);
        *last = parts.at(1).toInt(&lastOk);
    }
    return firstOk && lastOk && *first >= 0 && *first < *last;
}

// FAMILY,POINTS[,bold][,italic]
bool readFont(const QString &text, QFont *font)
{
    const QStringList parts = text.split(QLatin1Char(','));
    bool ok = false;
    if (parts.size() < 2)
        return false;
    *font = QFont(parts.at(0), parts.at(1).toInt(&ok));
    for (const QString &style : parts.mid(2)) {
        if (style == QLatin1String("bold"))
            font->setBold(true);
        else if (style == QLatin1String("italic"))
            font->setItalic(true);
        else
            return false;
    }
    return ok;
}

// The text drawn whole, laid out as a label lays out its text (no margin, no
// wrapping), on a canvas as wide as it needs.
InkedColumns drawnWhole(const QString &html, const QFont &font)
{
    QTextDocument document;
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    document.setHtml(html);
    const QSize size = document.size().toSize() + QSize(40, 0);
    QImage canvas(size, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    document.drawContents(&painter);
    painter.end();
    return inkedColumns(canvas);
}

} // namespace

int main(int argc, char *argv[])
{
    const char *usage
        = "usage: textfit --picture PNG --columns FIRST,LAST [--rows FIRST,LAST]\n"
          "               (--font FAMILY,POINTS[,bold][,italic] | --relay-font) --text HTML\n"
          "  Status 0 when the label between columns FIRST and LAST (and rows, when given)\n"
          "  of the window picture PNG shows the whole of HTML, as wide as it is drawn in\n"
          "  that font (the face a program takes for it); 1 when the label shows less (the\n"
          "  text cut off), more (another face), or nothing; 2 on a wrong command.\n"
          "  --relay-font: the face parloir takes. Needs a display, as the window had.\n";
    if (repondreAideVersion(argc, argv, "textfit", usage))
        return 0;
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption picture(QStringLiteral("picture"), QString(), QStringLiteral("png"));
    const QCommandLineOption columns(QStringLiteral("columns"), QString(), QStringLiteral("span"));
    const QCommandLineOption rows(QStringLiteral("rows"), QString(), QStringLiteral("span"));
    const QCommandLineOption fontOption(QStringLiteral("font"), QString(), QStringLiteral("font"));
    const QCommandLineOption relayFont(QStringLiteral("relay-font"), QString());
    const QCommandLineOption text(QStringLiteral("text"), QString(), QStringLiteral("html"));
    parser.addOptions({ picture, columns, rows, fontOption, relayFont, text });

    int firstColumn = 0;
    int lastColumn = 0;
    int firstRow = 0;
    int lastRow = 0;
    QFont font;
    if (!parser.parse(app.arguments())) {
        const QStringList unknown = parser.unknownOptionNames();
        const QString word
            = unknown.isEmpty() ? parser.errorText() : QStringLiteral("--") + unknown.constFirst();
        return optionInconnue("textfit", qPrintable(word), usage);
    }
    const bool understood = parser.positionalArguments().isEmpty() && parser.isSet(picture)
        && parser.isSet(text) && readSpan(parser.value(columns), &firstColumn, &lastColumn)
        && (!parser.isSet(rows) || readSpan(parser.value(rows), &firstRow, &lastRow))
        && (parser.isSet(fontOption) != parser.isSet(relayFont))
        && (parser.isSet(relayFont) || readFont(parser.value(fontOption), &font));
    if (!understood) {
        std::fprintf(stderr, "textfit: wrong command line\n%s", usage);
        return 2;
    }
    // The faces the programs themselves take in place of missing ones.
    remplacerPoliceCondensee();
    if (parser.isSet(relayFont)) {
        prendrePoliceEtroite();
        font = QGuiApplication::font();
    }

    const QImage window(parser.value(picture));
    if (window.isNull()) {
        std::fprintf(
            stderr, "textfit: cannot read the picture %s\n", qPrintable(parser.value(picture)));
        return 2;
    }
    if (!parser.isSet(rows)) {
        firstRow = 0;
        lastRow = window.height() - 1;
    }
    const QRect label = QRect(QPoint(firstColumn, firstRow), QPoint(lastColumn, lastRow))
                            .intersected(window.rect());
    const InkedColumns shown = inkedColumns(window.copy(label));
    const InkedColumns whole = drawnWhole(parser.value(text), font);
    const int shownWidth = shown.first < 0 ? 0 : shown.last - shown.first + 1;
    const int wholeWidth = whole.last - whole.first + 1;
    std::printf("textfit: %s shows ink over %d columns of the label's %d; the text drawn whole "
                "in %s %d pt inks %d\n",
        qPrintable(parser.value(picture)), shownWidth, label.width(), qPrintable(font.family()),
        font.pointSize(), wholeWidth);
    if (shownWidth == 0) {
        std::printf("textfit: the label shows no text at all\n");
        return 1;
    }
    // The ink must end inside the label, and span what the text drawn whole
    // spans: less is a text cut off; more, or less by a face of another width,
    // is a face other than the one the program should have taken.
    if (shown.last >= label.width() - 1 || shownWidth + toleratedColumns < wholeWidth) {
        std::printf("textfit: the label cuts its text off: its ink reaches column %d of %d, "
                    "and %d columns of the text drawn whole are not there\n",
            shown.last, label.width() - 1, wholeWidth - shownWidth);
        return 1;
    }
    if (shownWidth > wholeWidth + toleratedColumns) {
        std::printf("textfit: the label shows its text in a wider face than %s, %d columns "
                    "more: cut off, or drawn in another face\n",
            qPrintable(font.family()), shownWidth - wholeWidth);
        return 1;
    }
    return 0;
}
