#include "framework/ipc.h"

#include "framework/ipc_mgr.h"
#include "framework/message_point.h"
#include "platform/platform.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

const uint32_t kLoopback = 0x7f000001;

ipcObject *openKind(int kind, intptr_t w1, int w2, int w3, const char *name)
{
    ipcParams p = {kind, w1, w2, w3, name};
    return ipcOpen(&p);
}

int listLength()
{
    int n = 0;
    for (ipcObject *o = ipcFirst(); o; o = o->next)
        n++;
    return n;
}

/* The port the system gave a datagram server opened on port 0.  Asking for
   port 0 and reading it back leaves no gap in which a test running beside
   this one could take a port probed beforehand. */
int boundPort(ipcObject *server)
{
    return server ? plat_socketPort(ipcGetFd(server)) : -1;
}

/* Waits until the object's socket is readable (at most 2 s). */
bool readable(ipcObject *obj)
{
    int fd = ipcGetReadFd(obj, 0);
    return fd >= 0 && plat_waitReadable(&fd, 1, 2000, nullptr) == 1;
}

TEST(Ipc, MessagePointThroughTheSlots)
{
    ipcObject *ev = openKind(IPC_KIND_MSGPOINT, 680, 1000, 1, "EvMg");
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->kind, 0);
    EXPECT_STREQ(ev->name, "EvMg");
    EXPECT_EQ(ipcGetFd(ev), -1);
    EXPECT_EQ(ipcForm(ev, "a", "b", 0), -1);
    EXPECT_EQ(ipcAccept(ev, nullptr), nullptr);

    msgPoint *mp = (msgPoint *)ev->handle;
    int normal = ipcGetReadFd(ev, 0), prio = ipcGetReadFd(ev, 1);
    EXPECT_EQ(normal, mp->normalRead);
    EXPECT_EQ(prio, mp->prioRead);

    /* The lane argument picks the lane: the priority message comes first. */
    ASSERT_EQ(ipcSend(ev, "normal", 6, nullptr, 0), 6);
    ASSERT_EQ(ipcSend(ev, "urgent", 6, nullptr, 1), 6);
    int fds[2] = {normal, prio};
    uint32_t ready = 0;
    ASSERT_EQ(plat_waitReadable(fds, 2, 1000, &ready), 2);
    char buf[680];
    ASSERT_EQ(ipcRecv(ev, buf, sizeof buf, nullptr), 6);
    EXPECT_EQ(std::string(buf, 6), "urgent");
    ASSERT_EQ(ipcRecv(ev, buf, sizeof buf, nullptr), 6);
    EXPECT_EQ(std::string(buf, 6), "normal");
    EXPECT_EQ(ipcRecv(ev, buf, sizeof buf, nullptr), 0);
    ipcClose(ev);
    EXPECT_EQ(ipcFirst(), nullptr);
}

/*
 * One exchange through the slots: the client sends, the server receives it
 * with the sender's address and answers that address, the client reads the
 * answer.  The client's lane argument is 7 (a kind-3 object replaces it with
 * its stored port).
 */
void roundTrip(ipcObject *server, ipcObject *client)
{
    ASSERT_NE(server, nullptr);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(server->server, 1);
    EXPECT_EQ(client->server, 0);
    EXPECT_EQ(ipcGetFd(client), (int)client->handle);
    EXPECT_EQ(ipcGetReadFd(client, 1), (int)client->handle);

    ASSERT_EQ(ipcSend(client, "ping", 4, nullptr, 7), 4);
    ASSERT_TRUE(readable(server));
    char buf[16];
    ipcSockAddr from = {};
    ASSERT_EQ(ipcRecv(server, buf, sizeof buf, &from), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    EXPECT_EQ(from.family, IPC_AF_INET);
    EXPECT_EQ(from.addr, ipcSockAddrMake(kLoopback, 0).addr);

    ASSERT_EQ(ipcSend(server, "pong", 4, &from, 0), 4);
    ASSERT_TRUE(readable(client));
    ASSERT_EQ(ipcRecv(client, buf, sizeof buf, nullptr), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
    ipcClose(client);
    ipcClose(server);
    EXPECT_EQ(ipcFirst(), nullptr);
}

TEST(Ipc, LoopbackDatagramServerAndClient)
{
    ipcObject *server = openKind(IPC_KIND_UDP_LOOPBACK, 0, 1, 0, "srv");
    int port = boundPort(server);
    ASSERT_GT(port, 0);
    roundTrip(server, openKind(IPC_KIND_UDP_LOOPBACK, port, 0, 0, "cli"));
}

/* Kind 2: a server bound to any address, a client of 127.0.0.1 (address 0). */
TEST(Ipc, DatagramOnAnyAddress)
{
    ipcObject *server = openKind(IPC_KIND_UDP, 0, 0, 1, "any");
    int port = boundPort(server);
    ASSERT_GT(port, 0);
    roundTrip(server, openKind(IPC_KIND_UDP, 0, port, 0, "cli2"));
}

/* Kind 3 keeps its port and sends every datagram there; the test aims the
   broadcast address at 127.0.0.1 so nothing leaves the machine. */
TEST(Ipc, BroadcastKindSendsToItsPort)
{
    ipcProcess_setBroadcastAddr(kLoopback);
    ipcObject *rx = openKind(IPC_KIND_UDP_LOOPBACK, 0, 1, 0, "rx");
    int port = boundPort(rx);
    ASSERT_GT(port, 0);
    ipcObject *bc = openKind(IPC_KIND_UDP_BROADCAST, 0, port, 0, "bcast");
    ASSERT_NE(bc, nullptr);
    EXPECT_EQ(bc->port, port);
    roundTrip(rx, bc);
    ipcProcess_setBroadcastAddr(0xffffffffu);
}

/* Kind 6 goes through whatever table the HTTP client registered. */
struct FakeHttp {
    static std::vector<std::string> calls;
    static int open(const char *url)
    {
        calls.push_back(std::string("open ") + url);
        return 1;
    }
    static int send(int slot, const char *data, int len)
    {
        calls.push_back("send " + std::to_string(slot) + " " + std::string(data) + " " + std::to_string(len));
        return len;
    }
    static int recv(int slot, char *buf, int len)
    {
        calls.push_back("recv " + std::to_string(slot) + " " + std::to_string(len));
        buf[0] = 'r';
        return 1;
    }
    static int form(int slot, const char *name, const char *value, int isFile)
    {
        calls.push_back("form " + std::to_string(slot) + " " + name + "=" + value + " " +
                        std::to_string(isFile));
        return 0;
    }
    static void close(int slot)
    {
        calls.push_back("close " + std::to_string(slot));
    }
};
std::vector<std::string> FakeHttp::calls;

TEST(Ipc, HttpKindCallsTheRegisteredClient)
{
    LogCapture log("ipc", LOG_ERR | LOG_WARN);
    ipc_registerHttp(nullptr);
    EXPECT_EQ(openKind(IPC_KIND_HTTP, (intptr_t) "https://127.0.0.1/", 0, 0, "cloud"), nullptr);
    EXPECT_TRUE(log.contains("open: No HTTP client registered"));

    ipcHttpOps ops = {FakeHttp::open, FakeHttp::send, FakeHttp::recv, FakeHttp::form, FakeHttp::close};
    ipc_registerHttp(&ops);
    FakeHttp::calls.clear();
    ipcObject *http = openKind(IPC_KIND_HTTP, (intptr_t) "https://127.0.0.1/cloud/", 0, 0, "cloudy");
    ASSERT_NE(http, nullptr);
    EXPECT_STREQ(http->name, "cloud"); /* the first five characters */
    EXPECT_EQ(http->handle, 1);
    EXPECT_EQ(ipcGetReadFd(http, 0), -1);
    EXPECT_EQ(ipcForm(http, "user", "bob", 0), 0);
    EXPECT_EQ(ipcSend(http, "login.php", 10, nullptr, 1), 10);
    char buf[8];
    EXPECT_EQ(ipcRecv(http, buf, 7, nullptr), 1);
    ipcClose(http);
    std::vector<std::string> want = {"open https://127.0.0.1/cloud/", "form 1 user=bob 0",
                                     "send 1 login.php 10", "recv 1 7", "close 1"};
    EXPECT_EQ(FakeHttp::calls, want);

    /* A failed open gives no object. */
    ops.open = [](const char *) { return -1; };
    ipc_registerHttp(&ops);
    EXPECT_EQ(openKind(IPC_KIND_HTTP, (intptr_t) "https://127.0.0.1/", 0, 0, "cloud"), nullptr);
    ipc_registerHttp(nullptr);
    EXPECT_EQ(ipcFirst(), nullptr);
}

TEST(Ipc, RefusedKinds)
{
    LogCapture log("ipc", LOG_ERR | LOG_WARN);
    for (int kind : {4, 5, 7, -1}) {
        log.clear();
        EXPECT_EQ(openKind(kind, 16, 2, 1, "bad"), nullptr) << kind;
        EXPECT_TRUE(log.contains("open: Invalid IPC type = " + std::to_string(kind))) << kind;
    }
    EXPECT_EQ(openKind(IPC_KIND_UDP_BROADCAST, 0, 9, 1, "bad"), nullptr);
    EXPECT_TRUE(log.contains("open: broadcast not support for server"));
    /* A message point that cannot be made gives no object either. */
    EXPECT_EQ(openKind(IPC_KIND_MSGPOINT, 16, 2, 1, "toolong"), nullptr);
    EXPECT_EQ(ipcOpen(nullptr), nullptr);
    EXPECT_EQ(ipcFirst(), nullptr);
}

TEST(Ipc, MissingObjectOrOperationGivesMinusOne)
{
    char buf[4] = {};
    EXPECT_EQ(ipcRecv(nullptr, buf, 4, nullptr), -1);
    EXPECT_EQ(ipcSend(nullptr, buf, 4, nullptr, 0), -1);
    EXPECT_EQ(ipcForm(nullptr, "a", "b", 0), -1);
    EXPECT_EQ(ipcGetReadFd(nullptr, 0), -1);
    EXPECT_EQ(ipcGetFd(nullptr), -1);
    EXPECT_EQ(ipcAccept(nullptr, nullptr), nullptr);
    ipcClose(nullptr);

    /* A server object has no plain send slot and a client no send-to slot. */
    ipcObject *server = openKind(IPC_KIND_UDP_LOOPBACK, 0, 1, 0, "srv");
    ASSERT_NE(server, nullptr);
    server->sendTo = nullptr;
    EXPECT_EQ(ipcSend(server, buf, 4, nullptr, 0), -1);
    ipcClose(server);
}

/* The list keeps open order; closing the head, a middle or the tail mends it. */
TEST(Ipc, ListOfObjectsAfterCloses)
{
    ipcObject *obj[4];
    const char *names[4] = {"A", "B", "C", "D"};
    for (int i = 0; i < 4; i++) {
        obj[i] = openKind(IPC_KIND_MSGPOINT, 16, 2, 1, names[i]);
        ASSERT_NE(obj[i], nullptr);
    }
    auto order = [] {
        std::string s;
        for (ipcObject *o = ipcFirst(); o; o = o->next)
            s += o->name;
        return s;
    };
    EXPECT_EQ(order(), "ABCD");
    ipcClose(obj[1]);
    EXPECT_EQ(order(), "ACD");
    ipcClose(obj[3]);
    EXPECT_EQ(order(), "AC");
    ipcObject *e = openKind(IPC_KIND_MSGPOINT, 16, 2, 1, "E");
    EXPECT_EQ(order(), "ACE"); /* the tail moved back, so E follows C */
    ipcClose(obj[0]);
    EXPECT_EQ(order(), "CE");
    ipcClose(obj[2]);
    ipcClose(e);
    EXPECT_EQ(listLength(), 0);
    ipcObject *f = openKind(IPC_KIND_MSGPOINT, 16, 2, 1, "F");
    EXPECT_EQ(ipcFirst(), f);
    ipcClose(f);
}

} // namespace
