#include <QThread>
#include <QtTest>

#include <memory>

// Makes the connection each test function names; run one function at a time
// by tst_connectguard. With CONNECTPROBE_AT_START set, a bad connection is
// made before any test function runs.
class ConnectProbe : public QObject {
    Q_OBJECT

public:
    ConnectProbe()
    {
        if (qEnvironmentVariableIsSet("CONNECTPROBE_AT_START"))
            connect(this, SIGNAL(noSuchSignal()), this, SLOT(deleteLater()));
    }

private slots:
    void missingSignal()
    {
        QObject sender;
        connect(&sender, SIGNAL(noSuchSignal()), &sender, SLOT(deleteLater()));
        QVERIFY(true);
    }
    void missingSlot()
    {
        QObject sender;
        connect(&sender, SIGNAL(destroyed()), &sender, SLOT(noSuchSlot()));
    }
    void missingSender()
    {
        QObject receiver;
        connect(nullptr, SIGNAL(destroyed()), &receiver, SLOT(deleteLater()));
    }
    void missingSignalInAnotherThread()
    {
        std::unique_ptr<QThread> thread(QThread::create([]() {
            QObject sender;
            connect(&sender, SIGNAL(noSuchSignal()), &sender, SLOT(deleteLater()));
        }));
        thread->start();
        QVERIFY(thread->wait(10000));
    }
    void goodConnection()
    {
        QObject sender;
        QVERIFY(connect(&sender, SIGNAL(objectNameChanged(QString)), &sender, SLOT(deleteLater())));
    }
    void anotherWarning() { qWarning("QObject: a warning about something else"); }
};

QTEST_GUILESS_MAIN(ConnectProbe)
#include "connectprobe.moc"
