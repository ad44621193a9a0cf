/*
 * Exercises the IPC manager's init, startup, send and table lookups, then the datagram socket
 * calls over real loopback sockets. The manager's state, including the list walked from ipcFirst,
 * outlives a single call, and the first two manager tests need to begin before any successful
 * init. Log text is checked alongside return values because several different failures return the
 * same -1 or null. The datagram tests let the system pick a port, read it back, and hand it to the
 * other end.
 */
#include "framework/ipc_mgr.h"

#include "framework/ipc.h"
#include "framework/message_point.h"
#include "platform/platform.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Host byte order: the framework calls take it as is, while the raw bind below needs htonl.
const uint32_t kLoopback = 0x7f000001;

int objectCount()
{
    int n = 0;
    for (ipcObject *o = ipcFirst(); o; o = o->next)
        n++;
    return n;
}

TEST(IpcMgr, InitOpensIpMgOnce)
{
    LogCapture log("ipcmgr", LOG_ERR | LOG_WARN | LOG_INFO);
    EXPECT_EQ(ipcMgr_startup(), -1);
    EXPECT_TRUE(log.contains("startup - The IPC Manager task has not been initialised."));

    ASSERT_EQ(ipcMgr_init(680), 0);
    EXPECT_TRUE(log.contains("IPC Manager has been initialised"));
    ipcObject *self = ipcFirst();
    ASSERT_NE(self, nullptr);
    EXPECT_STREQ(self->name, "IpMg");
    msgPoint *mp = (msgPoint *)self->handle;
    // The message size is 60 more than the 680 passed to init.
    EXPECT_EQ(mp->msgSize, 740);
    EXPECT_EQ(mp->numMsgs, 4);
    // Init alone sets the running state, since startup has not yet succeeded here.
    EXPECT_EQ(ipcMgr_isRunning(), 1);

    // A repeated init reports success without adding a second object to the list.
    EXPECT_EQ(ipcMgr_init(680), 0);
    EXPECT_EQ(objectCount(), 1);
    EXPECT_EQ(ipcMgr_startup(), 0);
    ipcMgr_stop();
    EXPECT_EQ(ipcMgr_isRunning(), 0);
}

TEST(IpcMgr, FailedInitIsNotTakenForSuccessLater)
{
    LogCapture log("ipcmgr", LOG_ERR);
    EXPECT_EQ(ipcMgr_init(-1), -1);
    EXPECT_TRUE(log.contains("Could not create IPC for myself"));
    // A failed init must leave the manager uninitialised, so startup still refuses and a later
    // init with a valid size can succeed.
    EXPECT_EQ(ipcMgr_startup(), -1);
    EXPECT_EQ(ipcMgr_init(100), 0);
    EXPECT_EQ(ipcMgr_startup(), 0);
}

TEST(IpcMgr, FifthRequestFailsWithNoReader)
{
    LogCapture log("ipc", LOG_ERR | LOG_WARN);
    ASSERT_EQ(ipcMgr_init(680), 0);
    char request[100] = "request";
    // Nothing reads the queue, so each send keeps one of the 4 descriptors and the fifth fails
    // instead of waiting.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(ipcMgr_send(request, sizeof request), (int)sizeof request) << i;
    EXPECT_EQ(ipcMgr_send(request, sizeof request), -1);
    EXPECT_TRUE(log.contains("No free message descriptors on msg point IpMg (max = 4)."));
}

TEST(IpcMgr, TablesAfterInit)
{
    LogCapture log("ipcmgr", LOG_ERR | LOG_WARN);
    ASSERT_EQ(ipcMgr_init(680), 0);
    // Nonzero starting values show that the zeros checked below were written by the call.
    uint32_t addr = 1;
    uint16_t port = 1;
    // Valid indexes run from 20 to 39, so 19 and 40 are the nearest misses on either side.
    EXPECT_EQ(ipcMgr_getAddr(19, &addr, &port), -1);
    EXPECT_EQ(ipcMgr_getAddr(40, &addr, &port), -1);
    EXPECT_EQ(ipcMgr_getAddr(20, &addr, &port), 0);
    EXPECT_EQ(addr, 0u);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(ipcMgr_getAddr(39, &addr, &port), 0);

    // The id lookup has its own range: 20 is accepted by ipcMgr_getAddr but is out of range here.
    // Id 0 is in range yet free, so it also gives null but logs a different message.
    EXPECT_EQ(ipcMgr_ipcId(20), nullptr);
    EXPECT_TRUE(log.contains("Invalid IPC id: 20"));
    EXPECT_EQ(ipcMgr_ipcId(-1), nullptr);
    EXPECT_TRUE(log.contains("Invalid IPC id: -1"));
    EXPECT_EQ(ipcMgr_ipcId(0), nullptr);
    EXPECT_TRUE(log.contains("Request for IPC id 0 in FREE state"));
}

TEST(Datagram, ClientWithAddressZeroReachesLoopback)
{
    int server = ipcProcess_serverOpen(0, 1);
    ASSERT_GE(server, 0);
    int port = plat_socketPort(server);
    int client = ipcProcess_clientOpen(0, port);
    ASSERT_GE(client, 0);
    ASSERT_EQ(ipcProcess_clientSend(client, "abc", 3), 3);
    char buf[8];
    ipcSockAddr from = {};
    ASSERT_EQ(plat_waitReadable(&server, 1, 2000, nullptr), 1);
    ASSERT_EQ(ipcProcess_serverRecv(server, &from, buf, sizeof buf), 3);
    // Both expected values go through ipcSockAddrMake so that they are compared in the same
    // representation as the received address.
    EXPECT_EQ(from.addr, ipcSockAddrMake(kLoopback, 0).addr);
    EXPECT_EQ(from.port, ipcSockAddrMake(0, (uint16_t)plat_socketPort(client)).port);
    ASSERT_EQ(ipcProcess_serverSend(server, &from, "xy", 2), 2);
    ASSERT_EQ(plat_waitReadable(&client, 1, 2000, nullptr), 1);
    EXPECT_EQ(ipcProcess_clientRecv(client, buf, sizeof buf), 2);
    EXPECT_EQ(ipcProcess_close(client), 0);
    EXPECT_EQ(ipcProcess_close(server), 0);
}

/* A refused peer shows up on the next send's error look. */
TEST(Datagram, ClientSendReportsARefusedPeer)
{
    LogCapture log("ipc", LOG_ERR | LOG_WARN | LOG_INFO);
    // Opening and then closing a server yields a port number that was just free, so nothing should
    // be listening there.
    int gone = ipcProcess_serverOpen(0, 1);
    ASSERT_GE(gone, 0);
    int port = plat_socketPort(gone);
    ipcProcess_close(gone);
    int client = ipcProcess_clientOpen(kLoopback, port);
    ASSERT_GE(client, 0);
    int first = ipcProcess_clientSend(client, "a", 1);
    /* Loopback answers the datagram with a port-unreachable; a socket holding that error reads as ready. */
    if (first != -1) {
        ASSERT_EQ(plat_waitReadable(&client, 1, 10000, nullptr), 1) << "no refusal came back";
    }
    // If the first send already failed, the refusal has been reported, and another send might
    // succeed, so it is skipped.
    int second = first == -1 ? -1 : ipcProcess_clientSend(client, "b", 1);
    EXPECT_TRUE(first == -1 || second == -1);
    EXPECT_TRUE(log.contains("Problems sending with errno = ")) << log.text();
    ipcProcess_close(client);
}

/*
 * A port the framework holds is its own: neither a second socket of its own
 * nor another program's socket that asks for address reuse can bind it and
 * take its datagrams.  None of its datagram sockets asks for reuse either.
 */
TEST(Datagram, NoOtherSocketCanShareAPortInUse)
{
    int server = ipcProcess_serverOpen(0, 1);
    ASSERT_GE(server, 0);
    int port = plat_socketPort(server);
    // Both values of the second argument are tried, as neither may allow sharing.
    EXPECT_EQ(ipcProcess_serverOpen(port, 1), -1);
    EXPECT_EQ(ipcProcess_serverOpen(port, 0), -1);

    int other = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(other, 0);
    int on = 1;
    // Reuse is set on this socket only; the bind must still fail because the holder of the port
    // did not ask for it.
    ASSERT_EQ(setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(kLoopback);
    sa.sin_port = htons((uint16_t)port);
    EXPECT_NE(bind(other, (struct sockaddr *)&sa, sizeof sa), 0);
    close(other);

    // The client names the server's port as its destination and does not bind it, so it opens
    // while the server still holds the port.
    int client = ipcProcess_clientOpen(0, port);
    int broadcast = ipcProcess_broadcastOpen();
    for (int fd : {server, client, broadcast}) {
        ASSERT_GE(fd, 0);
        // Starting at -1 means a 0 can only come from getsockopt.
        int reuse = -1;
        socklen_t len = sizeof reuse;
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, &len), 0);
        EXPECT_EQ(reuse, 0) << fd;
        ipcProcess_close(fd);
    }
}

TEST(Datagram, BadArgumentsAreRefused)
{
    // 70000 is above the 65535 limit; cut to 16 bits it would become 4464, a usable port, so it
    // has to be rejected before narrowing.
    EXPECT_EQ(ipcProcess_serverOpen(70000, 1), -1);
    EXPECT_EQ(ipcProcess_clientOpen(kLoopback, -1), -1);
    // A valid socket ensures that the refusals below come from the bad arguments and not from the
    // descriptor.
    int s = ipcProcess_serverOpen(0, 1);
    ASSERT_GE(s, 0);
    EXPECT_EQ(ipcProcess_serverSend(s, nullptr, "a", 1), -1);
    EXPECT_EQ(ipcProcess_serverRecv(s, nullptr, nullptr, 1), -1);
    EXPECT_EQ(ipcProcess_broadcastSend(s, "a", 1, 70000), -1);
    EXPECT_EQ(ipcProcess_close(-1), -1);
    ipcProcess_close(s);
}

} // namespace
