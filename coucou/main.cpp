/*
 * Prints one greeting through qDebug, then stays in the Qt event loop until ended.
 */
#include <QCoreApplication>
#include <QDebug>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication a(argc, argv);

#if QT_VERSION >= QT_VERSION_CHECK(5, 14, 0)
    qDebug() << "hello world!" << Qt::endl;
#else
    qDebug() << "hello world!" << endl;
#endif

    return a.exec();
}
