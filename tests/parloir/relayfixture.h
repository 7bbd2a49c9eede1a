#ifndef RELAYFIXTURE_H
#define RELAYFIXTURE_H

#include "chattestclient.h"
#include "relaischat.h"
#include "serveurchat.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

#include <linux/sockios.h>
#include <sys/ioctl.h>

// The relay in-process, on a port of its own, and the clients connected to
// it, made afresh for each test function (init/cleanup): the engine alone, or
// within its window.
class RelayFixture {
protected:
    void startRelay()
    {
        engine.reset(new RelaisChat(QHostAddress::Any, 0));
        relay = engine.get();
        relayPort = relay->port();
    }
    void startWindow()
    {
        window.reset(new serveurchat(nullptr, 0));
        relay = window->relais();
        relayPort = relay->port();
    }

    void stopRelay()
    {
        clients.clear();
        window.reset();
        engine.reset();
        relay = nullptr;
    }

    // Connects a client and waits until the server has taken it, so the order
    // of acceptance is the order of the calls.
    ChatTestClient *addClient()
    {
        const int before = serverSockets();
        clients.emplace_back(new ChatTestClient);
        ChatTestClient *client = clients.back().get();
        if (!client->connectToServer())
            return nullptr;
        if (!QTest::qWaitFor([&] { return serverSockets() == before + 1; }, 5000))
            return nullptr;
        return client;
    }

    // Lowers the relay's limits for one test, through the window's own setter:
    // `change` edits a copy of the limits in force.
    template <typename Change> void changeLimits(Change change)
    {
        RelaisChat::Limites limits = relay->limites();
        change(limits);
        relay->setLimites(limits);
    }

    // The server's socket for the client whose local port is `port`, while it
    // is connected; null otherwise.
    QTcpSocket *serverSocketOf(quint16 port) const
    {
        for (QTcpSocket *socket : relay->findChildren<QTcpSocket *>())
            if (socket->state() == QAbstractSocket::ConnectedState && socket->peerPort() == port)
                return socket;
        return nullptr;
    }
    bool serverHolds(quint16 port) const { return serverSocketOf(port); }

    // What the relay's kernel still holds for the client whose local port is
    // `port`, not yet acknowledged by it (0 when the relay holds no such client).
    qint64 serverQueued(quint16 port) const
    {
        QTcpSocket *socket = serverSocketOf(port);
        int queued = 0;
        if (socket)
            ::ioctl(int(socket->socketDescriptor()), SIOCOUTQ, &queued);
        return queued;
    }

    // Whether the relay has taken in every byte that the client whose local
    // port is `port` has sent so far: none waits in the server's socket, nor
    // in its kernel. What the relay does with them, it has done.
    bool serverTookAll(quint16 port) const
    {
        QTcpSocket *socket = serverSocketOf(port);
        int queued = -1;
        if (socket)
            ::ioctl(int(socket->socketDescriptor()), FIONREAD, &queued);
        return queued == 0 && socket->bytesAvailable() == 0;
    }

    // The sockets the server holds for its clients, -1 without a server.
    int serverSockets() const
    {
        return relay ? relay->serveurTcp()->findChildren<QTcpSocket *>().size() : -1;
    }

    std::unique_ptr<serveurchat> window;
    std::unique_ptr<RelaisChat> engine;
    RelaisChat *relay = nullptr;
    std::vector<std::unique_ptr<ChatTestClient>> clients;
};

#endif // RELAYFIXTURE_H
