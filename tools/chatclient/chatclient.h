#ifndef CHATCLIENT_H
#define CHATCLIENT_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

class QSocketNotifier;

// Sends each line read from standard input as one chat frame and prints every
// text that arrives, one per line. Finishes when standard input ends, once the
// relay has sent back every text sent (at most echoWaitMs later), or when the
// server closes the connection.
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
    void leaveOnceEchoed();

    QTcpSocket socket;
    QString host; // as given, for the messages
    quint16 port = 0;
    QSocketNotifier *input = nullptr;
    QByteArray received;
    QByteArray typed;
    bool inputEnded = false;
    // Texts sent that the relay has not sent back yet, oldest first.
    QStringList awaitingEcho;
    // A script's last line comes back within milliseconds from a relay at
    // hand; a relay that drops it must not keep the client for ever.
    static const int echoWaitMs = 5000;
};

#endif // CHATCLIENT_H
