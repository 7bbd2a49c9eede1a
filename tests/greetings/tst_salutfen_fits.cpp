#include "inkedcolumns.h"
#include "mainwindow.h"
#include "policesetroites.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QtTest>

// The greeting as salutfen draws it: the form asks for Ubuntu Condensed at 50
// points, which Debian does not carry; with the narrow face the program takes
// instead (remplacerPoliceCondensee), the whole "Hello World !" fits in the label.
class tst_salutfen_fits : public QObject {
    Q_OBJECT

private slots:
    void greetingFitsItsLabel();
};

void tst_salutfen_fits::greetingFitsItsLabel()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *label = w.findChild<QLabel *>(QStringLiteral("label"));
    QVERIFY(label);
    // The request stays as the form makes it.
    QCOMPARE(label->font().family(), QStringLiteral("Ubuntu Condensed"));
    QCOMPARE(label->font().pointSize(), 50);

    // Drawn as the label draws it, on a canvas wider than the label: the
    // columns the letters ink must all lie within the label's contents.
    const QRect room = label->contentsRect();
    QImage canvas(room.width() * 2, room.height(), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.setFont(label->font());
    painter.setPen(Qt::black);
    painter.drawText(
        QRect(0, 0, canvas.width(), canvas.height()), int(label->alignment()), label->text());
    painter.end();
    const InkedColumns ink = inkedColumns(canvas);
    const QFontMetrics metrics(label->font());
    const QString drawn
        = QStringLiteral("%1 %2: inked from %3 to %4, %5 wide by its advance, "
                         "in a label %6 by %7; lines %8 high")
              .arg(QFontInfo(label->font()).family(), QFontInfo(label->font()).styleName())
              .arg(ink.first)
              .arg(ink.last)
              .arg(metrics.horizontalAdvance(label->text()))
              .arg(room.width())
              .arg(room.height())
              .arg(metrics.height());
    QVERIFY2(ink.first >= 0, qPrintable(drawn));
    QVERIFY2(ink.last < room.width(), qPrintable(drawn));
    QVERIFY2(metrics.horizontalAdvance(label->text()) <= room.width(), qPrintable(drawn));
    QVERIFY2(metrics.height() <= room.height(), qPrintable(drawn));
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    remplacerPoliceCondensee();
    tst_salutfen_fits test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_salutfen_fits.moc"
