#ifndef CHATCLIENT_H
#define CHATCLIENT_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>

class QSocketNotifier;

// Sends each line read from standard input as one chat frame and prints every
// text that arrives, one per line. Finishes when standard input ends (after the
// last frame has gone out) or when the server closes the connection.
class ChatClient : public QObject {
    Q_OBJECT

public:
    explicit ChatClient(QObject *parent = nullptr);

    void start(const QString &host, quint16 port);

signals:
    void finished(int exitCode);

private:
    void onConnected();
    void onReadyRead();
    void onStandardInput();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void sendLine(const QByteArray &line);

    QTcpSocket socket;
    QString host; // as given, for the messages
    quint16 port = 0;
    QSocketNotifier *input = nullptr;
    QByteArray received;
    QByteArray typed;
    bool inputEnded = false;
};

#endif // CHATCLIENT_H
