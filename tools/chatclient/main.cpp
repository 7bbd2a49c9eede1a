/*
 * Checks the arguments, then hands host and port to a ChatClient and runs the event loop until its
 * finished signal gives the exit code. A bad port or too many arguments ends with 2 before
 * anything connects.
 */
#include "aideversion.h"
#include "chatclient.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

// parloir-client [HOST [PORT]]: chat through the relay from a terminal or a script.
int main(int argc, char *argv[])
{
    const char usage[]
        = "usage: parloir-client [HOST [PORT]]\n"
          "  Chat through the relay parloir: each line of standard input goes out as one\n"
          "  message, and every message the relay sends is printed, one per line.\n"
          "  Default localhost 50885.\n";
    if (repondreAideVersion(argc, argv, "parloir-client", usage))
        return 0;
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    for (const QString &argument : arguments) {
        if (argument.startsWith(QLatin1Char('-')))
            return optionInconnue("parloir-client", qPrintable(argument), usage);
    }
    if (arguments.size() > 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    const QString host = arguments.value(0, QStringLiteral("localhost"));
    bool ok = true;
    const uint port = arguments.size() > 1 ? arguments.at(1).toUInt(&ok) : 50885u;
    // Checked as a uint, before the cast to quint16 could turn 65536 into 0.
    if (!ok || port == 0 || port > 65535) {
        std::fprintf(
            stderr, "parloir-client: not a port number: %s\n", qPrintable(arguments.at(1)));
        return 2;
    }

    ChatClient client;
    // Queued, because exit does nothing before exec has started the loop: a failure inside start
    // is then still delivered.
    QObject::connect(
        &client, &ChatClient::finished, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    client.start(host, quint16(port));
    return app.exec();
}
