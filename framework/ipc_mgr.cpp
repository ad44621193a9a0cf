/*
 * The IPC manager and the datagram sockets (see ipc_mgr.h).
 *
 * The manager is a thin owner of "IpMg" and of three tables that only a
 * separate manager task would use; it keeps them at their initial values.
 * The datagram functions wrap the platform's IPv4 sockets; every send looks
 * at the socket's pending error afterwards (without waiting and without
 * taking a datagram), so an ICMP refusal from the peer shows up as a failure.
 */
#include "framework/ipc_mgr.h"

#include "framework/ipc.h"
#include "framework/log.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstring>

namespace
{

/* Both modules share this file: the manager logs as "ipcmgr", the datagram
   functions as "ipc". */
namespace mgr
{
// Holds the state of the IPC manager and wraps the platform's datagram sockets for the adapters of
// the IPC objects. ipcMgr_init opens the manager's own message point and resets its tables; it has
// to succeed before ipcMgr_send can deliver or ipcMgr_startup reports success. The lookups by id
// and by virtual connection read those tables. The socket functions share no state with the
// manager: they check their arguments, call the platform and return a byte count, a socket or a
// negative number. Addresses are in host order in calls to the platform and in network order
// inside ipcSockAddr.
LOG_MODULE("ipcmgr", LOG_ERR | LOG_WARN);
}
namespace dgram
{
LOG_MODULE("ipc", LOG_ERR | LOG_WARN | LOG_INFO);
}

// One row per IPC id. ipcMgr_ipcId hands out the object only when state is nonzero and the managed
// bit is clear.
struct ipcIdEntry {
    int32_t state; /* 0 = free */
    ipcObject *ipc;
    int32_t flags; /* bit 0: managed by the manager task */
    int32_t peerId;
    int32_t spare[6];
};

struct virtConn {
    int32_t id;
    int32_t word;
    ipcSockAddr peer;
    int32_t spare[3];
};
// Catches padding or a changed field: with the 16-byte address the record is 8 + 16 + 12 = 36
// bytes.
static_assert(sizeof(virtConn) == 2 * 4 + sizeof(ipcSockAddr) + 3 * 4, "virtual connection record");

struct spareRecord {
    int32_t a, b, c;
};

enum { IPC_ID_MANAGED = 1 };

// Static storage starts as zeros, so before ipcMgr_init each id already reads as free and self is
// null.
struct {
    int initialised;
    int running;
    int payloadSize;
    ipcObject *self;
    ipcIdEntry ids[IPC_MGR_IDS];
    virtConn vconns[IPC_MGR_VCONNS];
    spareRecord records[IPC_MGR_RECORDS];
} g_mgr;

uint32_t g_broadcastAddr = 0xffffffffu;

/* Byte order without the socket headers: network order is big-endian. */
uint32_t fromNet32(uint32_t v)
{
    // Working on bytes gives the same result on little-endian and big-endian hosts: 7f 00 00 01 in
    // memory becomes 0x7f000001. memcpy avoids reading the value through a pointer of another
    // type.
    uint8_t b[4];
    memcpy(b, &v, 4);
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}
uint16_t fromNet16(uint16_t v)
{
    uint8_t b[2];
    memcpy(b, &v, 2);
    return (uint16_t)(b[0] << 8 | b[1]);
}
uint32_t toNet32(uint32_t v)
{
    uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
    uint32_t r;
    memcpy(&r, b, 4);
    return r;
}
uint16_t toNet16(uint16_t v)
{
    // Port 5000 is 0x1388, stored as the bytes 13 88 whatever the host's order.
    uint8_t b[2] = {(uint8_t)(v >> 8), (uint8_t)v};
    uint16_t r;
    memcpy(&r, b, 2);
    return r;
}

// Must run before a port is cast to 16 bits, or 70000 would silently become 4464. Port 0 passes.
bool validPort(int port)
{
    return port >= 0 && port <= 0xffff;
}

void clearTables(void)
{
    for (ipcIdEntry &e : g_mgr.ids) {
        e = ipcIdEntry{};
        // Leaves the managed bit clear, so what makes ipcMgr_ipcId refuse a reset row is its zero
        // state.
        e.flags = 4;
        e.peerId = -1;
    }
    for (virtConn &v : g_mgr.vconns) {
        v = virtConn{};
        v.id = -1;
    }
    for (spareRecord &r : g_mgr.records)
        r = spareRecord{0, 0, -1};
}

} // namespace

ipcSockAddr ipcSockAddrMake(uint32_t addr, uint16_t port)
{
    ipcSockAddr sa = {};
    sa.family = IPC_AF_INET;
    sa.port = toNet16(port);
    sa.addr = toNet32(addr);
    return sa;
}

/* ---- the manager ------------------------------------------------------ */

int ipcMgr_init(int payloadSize)
{
    using namespace mgr;
    if (g_mgr.initialised)
        return 0;
    g_mgr.running = 1;
    g_mgr.payloadSize = payloadSize;
    /* Marked initialised only once "IpMg" exists, so a failed first call is
       not taken for success by the next one. */
    ipcObject *self = nullptr;
    // Keeps the total of all queued messages within an int. A payload that passes satisfies
    // (payload + IPC_MGR_HEAD_MAX) * IPC_MGR_QUEUE_DEPTH <= INT32_MAX, and comparing by division
    // means the test itself cannot overflow. A refused size leaves self null and takes the same
    // failure path as a failed open.
    if (payloadSize >= 0 && payloadSize <= INT32_MAX / IPC_MGR_QUEUE_DEPTH - IPC_MGR_HEAD_MAX) {
        ipcParams p = {IPC_KIND_MSGPOINT, payloadSize + IPC_MGR_HEAD_MAX, IPC_MGR_QUEUE_DEPTH, 1, "IpMg"};
        self = ipcOpen(&p);
    }
    if (!self) {
        logError("Could not create IPC for myself");
        return -1;
    }
    g_mgr.self = self;
    g_mgr.initialised = 1;
    clearTables();
    logInfo("IPC Manager has been initialised");
    return 0;
}

int ipcMgr_send(const void *request, int len)
{
    // Before a successful init self is null, and ipcSend answers that with -1. Requests go in the
    // normal lane.
    return ipcSend(g_mgr.self, request, len, nullptr, 0);
}

ipcObject *ipcMgr_ipcId(int id)
{
    using namespace mgr;
    if (id < 0 || id >= IPC_MGR_IDS) {
        logWarn("Invalid IPC id: %d", id);
        return nullptr;
    }
    const ipcIdEntry &e = g_mgr.ids[id];
    if (e.state == 0) {
        logWarn("Request for IPC id %d in FREE state", id);
        return nullptr;
    }
    if (e.flags & IPC_ID_MANAGED) {
        logWarn("Request for IPC id %d being managed", id);
        return nullptr;
    }
    return e.ipc;
}

int ipcMgr_getAddr(int virConn, uint32_t *addr, uint16_t *port)
{
    using namespace mgr;
    // Connection numbers start at IPC_MGR_VCONN_FIRST, so that number maps to row 0 and the last
    // valid one to row IPC_MGR_VCONNS - 1. A row still in its reset state yields address 0 and
    // port 0 with a result of 0.
    if (virConn < IPC_MGR_VCONN_FIRST || virConn >= IPC_MGR_VCONN_FIRST + IPC_MGR_VCONNS || !addr || !port)
        return -1;
    const ipcSockAddr &sa = g_mgr.vconns[virConn - IPC_MGR_VCONN_FIRST].peer;
    *addr = fromNet32(sa.addr);
    *port = fromNet16(sa.port);
    logTrace("virConn = %d, addr = 0x%lx, port = %d", virConn, (unsigned long)*addr, *port);
    return 0;
}

// Starts nothing itself; it only tells whether ipcMgr_init has succeeded.
int ipcMgr_startup(void)
{
    using namespace mgr;
    if (g_mgr.initialised)
        return 0;
    logError("startup - The IPC Manager task has not been initialised.");
    return -1;
}

void ipcMgr_stop(void)
{
    // Only the flag changes: the message point stays open and ipcMgr_send still reaches it.
    g_mgr.running = 0;
}

int ipcMgr_isRunning(void)
{
    return g_mgr.running;
}

/* ---- datagram sockets ------------------------------------------------- */

int ipcProcess_serverOpen(int port, int loopback)
{
    using namespace dgram;
    if (!validPort(port)) {
        logWarn("Invalid port: %d", port);
        return -1;
    }
    int fd = plat_udpOpen(loopback ? 0x7f000001u : 0u, (uint16_t)port, 0);
    if (fd < 0)
        logWarn("Cannot bind datagram socket to port %d, errno = %d", port, plat_lastError());
    return fd;
}

int ipcProcess_clientOpen(uint32_t addr, int port)
{
    using namespace dgram;
    if (!validPort(port)) {
        logWarn("Invalid port: %d", port);
        return -1;
    }
    if (addr == 0)
        addr = 0x7f000001u;
    int fd = plat_udpOpen(0, 0, 0);
    if (fd < 0) {
        logWarn("Cannot create datagram socket, errno = %d", plat_lastError());
        return -1;
    }
    // Connecting fixes the peer, which is why ipcProcess_clientSend and ipcProcess_clientRecv take
    // no address.
    if (plat_udpConnect(fd, addr, (uint16_t)port) != 0) {
        logWarn("Cannot connect datagram socket to 0x%lx:%d, errno = %d", (unsigned long)addr, port,
                plat_lastError());
        // The caller only sees -1 and could not close the socket itself.
        plat_closeSocket(fd);
        return -1;
    }
    return fd;
}

int ipcProcess_broadcastOpen(void)
{
    using namespace dgram;
    int fd = plat_udpOpen(0, 0, 1);
    if (fd < 0)
        logWarn("Cannot bind broadcast socket, errno = %d", plat_lastError());
    return fd;
}

int ipcProcess_close(int sock)
{
    if (sock < 0)
        return -1;
    plat_closeSocket(sock);
    return 0;
}

int ipcProcess_serverSend(int sock, const ipcSockAddr *peer, const void *data, int len)
{
    using namespace dgram;
    if (!peer || !data || len < 0)
        return -1;
    long n = plat_udpSendTo(sock, data, (size_t)len, fromNet32(peer->addr), fromNet16(peer->port));
    // The pending error may stem from an earlier datagram, so -1 does not prove that this one was
    // not sent; sending again may deliver it twice.
    if (n < 0 || plat_socketError(sock) != 0)
        return -1;
    return (int)n;
}

int ipcProcess_serverRecv(int sock, ipcSockAddr *from, void *buf, int len)
{
    if (!buf || len < 0)
        return -1;
    uint32_t addr = 0;
    uint16_t port = 0;
    long n = plat_udpRecvFrom(sock, buf, (size_t)len, &addr, &port);
    // An empty datagram (n = 0) has a sender too, so only a failure leaves from untouched. The
    // address is stored in network order, and ipcProcess_serverSend converts it back, so a reply
    // can pass it on unchanged.
    if (n >= 0 && from)
        *from = ipcSockAddrMake(addr, port);
    return (int)n;
}

int ipcProcess_clientSend(int sock, const void *data, int len)
{
    using namespace dgram;
    if (!data || len < 0)
        return -1;
    long n = plat_send(sock, data, (size_t)len);
    logTrace("Just sent %ld bytes", n);
    // A failed send has its reason in the platform's last error; after a successful one, only the
    // socket's pending error can reveal a refusal.
    int err = n < 0 ? plat_lastError() : plat_socketError(sock);
    if (err != 0) {
        logInfo("Problems sending with errno = %d", err);
        return -1;
    }
    return (int)n;
}

int ipcProcess_clientRecv(int sock, void *buf, int len)
{
    if (!buf || len < 0)
        return -1;
    return (int)plat_recv(sock, buf, (size_t)len);
}

int ipcProcess_broadcastSend(int sock, const void *data, int len, int port)
{
    using namespace dgram;
    if (!data || len < 0 || !validPort(port))
        return -1;
    long n = plat_udpSendTo(sock, data, (size_t)len, g_broadcastAddr, (uint16_t)port);
    logTrace("Just sent %ld bytes", n);
    return (int)n;
}

int ipcProcess_broadcastRecv(int sock, void *buf, int len)
{
    if (!buf || len < 0)
        return -1;
    // The sender's address is not asked for, because the receive slot of a broadcast object has no
    // use for it.
    return (int)plat_udpRecvFrom(sock, buf, (size_t)len, nullptr, nullptr);
}

void ipcProcess_setBroadcastAddr(uint32_t addr)
{
    g_broadcastAddr = addr;
}
