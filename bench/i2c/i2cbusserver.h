#ifndef I2CBUSSERVER_H
#define I2CBUSSERVER_H

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

class I2cBus;
class QSocketNotifier;

// Serves the bench's buses to the preload library over a Unix stream socket
// (message layout in protocol.h). Each request is answered before the next is read,
// so the program's write returns only once the chip has taken the transaction.
class I2cBusServer : public QObject {
    Q_OBJECT

public:
    explicit I2cBusServer(QObject *parent = nullptr);
    ~I2cBusServer() override;

    void addBus(int number, I2cBus *bus);
    bool listen(const QString &path, QString *error);
    void close();

    // CLOCK_MONOTONIC time, in nanoseconds, that counts as microsecond 0.
    void setTimeOrigin(quint64 nanoseconds) { origin = nanoseconds; }

signals:
    // A program loaded with the library has started (its own clock, so the
    // time an emulator took to load it is not counted).
    void programStarted(quint64 microseconds);
    // A transaction has been served: error 0 when a chip acknowledged it.
    void served(quint64 microseconds, int bus, quint8 address, bool isRead, int error,
        const QByteArray &bytes);

private:
    struct Client {
        int fd;
        QSocketNotifier *notifier;
        QByteArray pending;
    };

    void acceptClients();
    void readClient(int fd);
    bool serveOne(Client &client);
    void dropClient(int fd);

    QMap<int, I2cBus *> buses;
    QMap<int, Client> clients;
    int listener = -1;
    QSocketNotifier *listenerNotifier = nullptr;
    QString socketPath;
    quint64 origin = 0;
};

#endif // I2CBUSSERVER_H
