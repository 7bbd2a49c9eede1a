#include "chattestclient.h"
#include "progresswait.h"
#include "relayfixture.h"

#include <QProcess>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

// The relay's admission sees IPv6 peers by their network: connections from
// two addresses of one /64 count as one address's. Needs addresses of its
// own on a loopback of its own: as root, the test makes a network namespace
// for itself; otherwise it skips.
class tst_relaisipv6 : public QObject, private RelayFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { startRelay(); }
    void cleanup() { stopRelay(); }
    void oneNetworkIsOneAddress();
};

namespace {

// A connection from `from` to the relay on ::1's loopback; -1 on failure.
int connectFrom(const char *from)
{
    const int descriptor = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 local = {};
    local.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, from, &local.sin6_addr);
    sockaddr_in6 relay = {};
    relay.sin6_family = AF_INET6;
    relay.sin6_port = htons(relayPort);
    relay.sin6_addr = in6addr_loopback;
    if (::bind(descriptor, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || ::connect(descriptor, reinterpret_cast<sockaddr *>(&relay), sizeof relay) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

bool run(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("ip"), arguments) == 0;
}

} // namespace

void tst_relaisipv6::initTestCase()
{
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0)
        QSKIP("not root: no network namespace of its own for addresses of its own");
    // Under a user-mode emulator the namespace may not reach the ip command
    // the test starts: there is then no loopback of its own to set up.
    if (!run({ "link", "set", "lo", "up" }))
        QSKIP("ip could not bring loopback up in the test's own network namespace");
    for (const char *address : { "fd00:23:0:1::1", "fd00:23:0:1::2", "fd00:23:0:2::1" })
        QVERIFY(
            run({ "addr", "add", QString::fromLatin1(address) + "/128", "dev", "lo", "nodad" }));
}

// Brief stays that said nothing from one address of a /64 hold back its
// other addresses too, and no other network.
void tst_relaisipv6::oneNetworkIsOneAddress()
{
    changeLimits([](RelaisChat::Limites &limits) {
        limits.accueil.passagesParAdresse = 3;
        limits.accueil.dureePassage = 5000;
        limits.accueil.delaiPassages = 5000;
    });
    ChatTestClient *listener = addClient();
    QVERIFY(listener);
    auto joins = [&] { return listener->texts().count(joinNotice); };
    auto leaves = [&] { return listener->texts().count(leaveNotice); };
    for (int i = 0; i < 3; ++i) {
        const int joined = joins();
        const int left = leaves();
        const int client = connectFrom("fd00:23:0:1::1");
        QVERIFY(client >= 0);
        VERIFY_SOON(joins() > joined);
        ::close(client);
        VERIFY_SOON(leaves() > left);
    }
    // Another address of the same network: held back, unannounced.
    const int joined = joins();
    const int held = connectFrom("fd00:23:0:1::2");
    QVERIFY(held >= 0);
    char byte = 0;
    auto ended = [&] {
        const ssize_t got = ::recv(held, &byte, 1, MSG_DONTWAIT);
        return got == 0 || (got < 0 && errno == ECONNRESET);
    };
    VERIFY_SOON(ended());
    ::close(held);
    // Another network: let in.
    const int other = connectFrom("fd00:23:0:2::1");
    QVERIFY(other >= 0);
    VERIFY_SOON(joins() == joined + 1);
    ::close(other);
}

QTEST_MAIN(tst_relaisipv6)
#include "tst_relaisipv6.moc"
