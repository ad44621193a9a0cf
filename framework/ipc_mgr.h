/*
 * The IPC manager and the datagram sockets behind IPC kinds 1 to 3.
 *
 * The manager owns the message point "IpMg", on which the framework queues
 * requests for a separate IPC manager task that would create and drop the
 * datagram links to other frameworks; that task is not part of this program,
 * so "IpMg" is written to and never read, and once its four buffers are taken
 * every further request fails as a full message point does.  The manager's
 * tables are kept for that task and never change after initialisation.
 *
 * The datagram functions are IPv4 only.  Addresses given to them are in host
 * byte order; ipcSockAddr, the 16-byte socket address a server socket
 * receives and sends with, holds port and address in network byte order.
 * The shipped program opens no datagram socket.
 */
#pragma once

#include <cstdint>

struct ipcObject;

enum {
    IPC_MGR_IDS = 20,
    IPC_MGR_VCONN_FIRST = 20,
    IPC_MGR_VCONNS = 20,
    IPC_MGR_RECORDS = 40,
    IPC_MGR_HEAD_MAX = 60,   /* bytes of a request head before the message */
    IPC_MGR_QUEUE_DEPTH = 4, /* messages "IpMg" holds */
    IPC_AF_INET = 2,
};

/* An IPv4 socket address: family, port and address in network order, zero fill. */
struct ipcSockAddr {
    uint16_t family;
    uint16_t port;
    uint32_t addr;
    uint8_t zero[8];
};
static_assert(sizeof(ipcSockAddr) == 16, "ipcSockAddr is a 16-byte socket address");

int ipcMgr_init(int payloadSize);
int ipcMgr_send(const void *request, int len);
ipcObject *ipcMgr_ipcId(int id);
int ipcMgr_getAddr(int virConn, uint32_t *addr, uint16_t *port);
int ipcMgr_startup(void);
void ipcMgr_stop(void);
/* Whether the manager's running flag is set (nothing in the program reads it). */
int ipcMgr_isRunning(void);

int ipcProcess_serverOpen(int port, int loopback);
int ipcProcess_clientOpen(uint32_t addr, int port);
int ipcProcess_broadcastOpen(void);
int ipcProcess_close(int sock);
int ipcProcess_serverSend(int sock, const ipcSockAddr *peer, const void *data, int len);
int ipcProcess_serverRecv(int sock, ipcSockAddr *from, void *buf, int len);
int ipcProcess_clientSend(int sock, const void *data, int len);
int ipcProcess_clientRecv(int sock, void *buf, int len);
int ipcProcess_broadcastSend(int sock, const void *data, int len, int port);
int ipcProcess_broadcastRecv(int sock, void *buf, int len);

/* Builds an ipcSockAddr from a host-order address and port. */
ipcSockAddr ipcSockAddrMake(uint32_t addr, uint16_t port);

/* Test probe: where broadcast sends go (host order; 0xffffffff by default), so
   a test can aim them at 127.0.0.1 instead of the whole network. */
void ipcProcess_setBroadcastAddr(uint32_t addr);
