#include "chatclient.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

// parloir-client [HOST [PORT]]: chat through the relay from a terminal or a script.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() > 2 || arguments.contains(QStringLiteral("--help"))) {
        std::fprintf(stderr, "usage: parloir-client [HOST [PORT]]  (default localhost 50885)\n");
        return 2;
    }
    const QString host = arguments.value(0, QStringLiteral("localhost"));
    bool ok = true;
    const uint port = arguments.size() > 1 ? arguments.at(1).toUInt(&ok) : 50885u;
    if (!ok || port == 0 || port > 65535) {
        std::fprintf(
            stderr, "parloir-client: not a port number: %s\n", qPrintable(arguments.at(1)));
        return 2;
    }

    ChatClient client;
    QObject::connect(
        &client, &ChatClient::finished, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    client.start(host, quint16(port));
    return app.exec();
}
