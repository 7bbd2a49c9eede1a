#ifndef CLOSEWINDOW_H
#define CLOSEWINDOW_H

#include <QApplication>
#include <QTimer>
#include <QWidget>

// Shows `window`, closes it once the event loop runs, and returns the loop's
// result: 0 when closing the last window ends the loop, 99 when the loop was
// still running five seconds later.
inline int execUntilClosed(QWidget &window)
{
    window.show();
    QTimer::singleShot(0, &window, &QWidget::close);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(5000);
    return QApplication::exec();
}

#endif // CLOSEWINDOW_H
