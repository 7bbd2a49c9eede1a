#ifndef RELAYFIXTURE_H
#define RELAYFIXTURE_H

#include "chattestclient.h"
#include "serveurchat.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

#include <sys/ioctl.h>

// The relay window in-process and the clients connected to it, made afresh
// for each test function (init/cleanup).
class RelayFixture {
protected:
    void startRelay() { window.reset(new serveurchat); }

    void stopRelay()
    {
        clients.clear();
        window.reset();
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
        serveurchat::Limites limits = window->limites();
        change(limits);
        window->setLimites(limits);
    }

    // The server's socket for the client whose local port is `port`, while it
    // is connected; null otherwise.
    QTcpSocket *serverSocketOf(quint16 port) const
    {
        for (QTcpSocket *socket : window->findChildren<QTcpSocket *>())
            if (socket->state() == QAbstractSocket::ConnectedState && socket->peerPort() == port)
                return socket;
        return nullptr;
    }
    bool serverHolds(quint16 port) const { return serverSocketOf(port); }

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
        auto *server = window->findChild<QTcpServer *>();
        return server ? server->findChildren<QTcpSocket *>().size() : -1;
    }

    std::unique_ptr<serveurchat> window;
    std::vector<std::unique_ptr<ChatTestClient>> clients;
};

#endif // RELAYFIXTURE_H
