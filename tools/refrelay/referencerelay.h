#ifndef REFERENCERELAY_H
#define REFERENCERELAY_H

#include <cstddef>
#include <cstdint>
#include <vector>

// The chat relay's observable behaviour on one level-triggered epoll loop, as
// a yardstick for parloir: every text relayed to every client in order of
// acceptance (the sender included), a join notice to the clients already there
// and a leave notice to those that remain. Each connection reassembles its own
// frames; a broadcast only appends to every client's queue, and each queue is
// written with one send per loop turn.
class ReferenceRelay {
public:
    // Listens on every local address, IPv6 and IPv4. False (errno set) on failure.
    bool listen(uint16_t port);
    // Serves until a signal ends the process.
    void run();

private:
    struct Client {
        int fd = -1;
        std::vector<uint8_t> in; // the start of a frame not yet complete
        std::vector<uint8_t> out; // bytes queued, from outStart on
        size_t outStart = 0;
        bool dirty = false; // queued since the last write
        bool writeWatched = false;
        bool closed = false;
    };

    void acceptAll();
    void receive(Client *client);
    size_t takeFrames(const uint8_t *bytes, size_t held);
    void broadcast(const uint8_t *bytes, size_t length);
    void flush(Client *client);
    void watch(Client *client, bool write);
    void drop(Client *client);

    int listener = -1;
    int epoll = -1;
    bool acceptPaused = false; // out of descriptors: retried on a timer
    std::vector<Client *> clients; // in order of acceptance
    std::vector<Client *> byFd;
    std::vector<Client *> dirty; // queued to during this turn
    std::vector<Client *> leaving; // closed during this turn, freed after it
    std::vector<uint8_t> frame; // a text being relayed without its surplus bytes
    uint8_t chunk[65536]; // one read, at most, per client and turn: a fast sender gets its share
};

#endif // REFERENCERELAY_H
