/*
 * IPC objects: one handle over any of the framework's transports.
 *
 *   kind 0  message point (message_point.h)
 *   kind 1  datagram socket on 127.0.0.1 (server or client)
 *   kind 2  datagram socket on any address (server or client)
 *   kind 3  datagram broadcast socket (client only)
 *   kind 6  HTTP connection of the cloud client
 *
 * ipcOpen creates the transport and fills the object's operation slots for
 * its kind; afterwards callers receive, send, add form parts, wait and close
 * through ipcRecv, ipcSend, ipcForm, ipcGetReadFd and ipcClose without looking
 * at the kind.  The objects of the process form one list, opened and closed
 * on one thread at a time (it has no lock).
 *
 * Kind 6 is served by the HTTP client in cloud/, which this layer does not
 * link: the client hands its operations over once with ipc_registerHttp
 * (cloud/http_client.h: ipcHttp_register).  Until then kind 6 cannot be
 * opened.
 *
 * Results: the transport's own result passes through unchanged; -1 for a
 * missing object or operation.
 */
#pragma once

#include <cstdint>

enum {
    IPC_KIND_MSGPOINT = 0,
    IPC_KIND_UDP_LOOPBACK = 1,
    IPC_KIND_UDP = 2,
    IPC_KIND_UDP_BROADCAST = 3,
    IPC_KIND_HTTP = 6,
    IPC_NAME_MAX = 5,
};

/* The operation slots.  handle is the object's handle (message point address,
   socket or HTTP slot). */
typedef int (*ipcRecvOp)(intptr_t handle, void *buf, int len, void *extra);
typedef int (*ipcRecvFromOp)(intptr_t handle, void *from, void *buf, int len);
typedef int (*ipcSendOp)(intptr_t handle, const void *buf, int len, int laneOrPort);
typedef int (*ipcSendToOp)(intptr_t handle, const void *peer, const void *buf, int len);
typedef int (*ipcCloseOp)(intptr_t handle);
typedef int (*ipcAcceptOp)(intptr_t handle, void *arg);
typedef int (*ipcFormOp)(intptr_t handle, const char *name, const char *value, int isFile);

struct ipcObject {
    intptr_t handle; /* message point, socket or HTTP slot */
    int32_t kind;
    int32_t server; /* 1: datagram server (receives with the sender, sends to a peer) */
    int32_t port;   /* kind 3: destination port of every send; else 0 */
    char name[IPC_NAME_MAX + 1];
    ipcRecvOp recv;
    ipcRecvFromOp recvFrom;
    ipcSendOp send;
    ipcSendToOp sendTo;
    ipcCloseOp close;
    ipcAcceptOp accept; /* never filled */
    ipcFormOp form;
    ipcObject *next;
};

/*
 * What a caller fills for ipcOpen:
 *   kind 0: word1 message size, word2 number of messages, word3 fixed buffers
 *   kind 1: word1 port, word2 server flag
 *   kind 2: word1 address (host order; client: 0 = 127.0.0.1), word2 port, word3 server flag
 *   kind 3: word2 port (word3 server flag is refused)
 *   kind 6: word1 the base URL text (const char *)
 * word1 is pointer-sized because it carries the URL's address for kind 6.
 */
struct ipcParams {
    int32_t kind;
    intptr_t word1;
    int32_t word2;
    int32_t word3;
    const char *name;
};

/* The HTTP client's operations behind kind 6 (cloud/http_client.h). */
struct ipcHttpOps {
    int (*open)(const char *baseUrl);
    int (*send)(int slot, const char *data, int len);
    int (*recv)(int slot, char *buf, int len);
    int (*form)(int slot, const char *name, const char *value, int isFile);
    void (*close)(int slot);
};
/* Hands kind 6 its operations (the table is copied); NULL takes them away. */
void ipc_registerHttp(const ipcHttpOps *ops);

ipcObject *ipcOpen(const ipcParams *params);
/* extra: for a server socket, where the sender's 16-byte address goes (ipc_mgr.h). */
int ipcRecv(ipcObject *obj, void *buf, int len, void *extra);
/* peer: a server socket's destination (ipcSockAddr); lane: message points, 0 normal, else priority. */
int ipcSend(ipcObject *obj, const void *buf, int len, const void *peer, int lane);
int ipcForm(ipcObject *obj, const char *name, const char *value, int isFile);
void ipcClose(ipcObject *obj);
/* The socket to wait on with select: a message point's read socket of the lane
   (0 normal, 1 priority), another kind's own socket; -1 for none. */
int ipcGetReadFd(ipcObject *obj, int lane);
/* The socket of a kind other than 0, else -1. */
int ipcGetFd(ipcObject *obj);
/* Always none: no kind has an accept operation. */
ipcObject *ipcAccept(ipcObject *obj, void *arg);

/* The head of the list of open objects (for statistics and tests). */
ipcObject *ipcFirst(void);
