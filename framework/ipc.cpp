/*
 * IPC objects (see ipc.h).
 *
 * Each kind is a row of operation slots filled at open; the entry points only
 * dispatch through the slots.  The adapters below give each transport's
 * functions the slot signatures (a handle word instead of a typed handle).
 * The list of objects is kept in open order; it has no lock because every
 * object is opened and closed on one thread at a time.
 */
#include "framework/ipc.h"

#include "framework/ipc_mgr.h"
#include "framework/log.h"
#include "framework/message_point.h"
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

// Gives callers one way to open, receive, send and close over message points, datagram sockets and
// an HTTP client. ipcOpen allocates a zeroed object, has openTransport create the transport and
// fill the slots that suit its kind, then puts the object on a process-wide list. Later calls go
// through those slots to small adapters, which turn the handle word back into a pointer, socket or
// slot number. A null slot means the kind lacks that operation, and the caller gets -1. HTTP
// objects also depend on one shared table, which must be registered before the first of them is
// opened.
LOG_MODULE("ipc", LOG_ERR | LOG_WARN | LOG_INFO);

namespace
{

ipcObject *g_head = nullptr;
ipcObject *g_tail = nullptr;

// The adapters read this copy on each call instead of keeping the functions in the object. Taking
// the table away therefore makes receives, sends and forms on HTTP objects that are already open
// return -1.
ipcHttpOps g_http;
bool g_httpSet = false;

const uint32_t kLoopback = 0x7f000001;

/* ---- message point ---- */
msgPoint *point(intptr_t h)
{
    return (msgPoint *)h;
}
int mpRecv(intptr_t h, void *buf, int len, void *)
{
    return ipcThread_msgGet(point(h), buf, len);
}
// The last argument of the send slot depends on the transport: a lane here, a port for broadcast,
// and ignored by client sockets and HTTP.
int mpSend(intptr_t h, const void *buf, int len, int lane)
{
    return ipcThread_msgSend(point(h), buf, len, lane);
}
int mpClose(intptr_t h)
{
    ipcThread_msgShutdown(point(h));
    return 0;
}

/* ---- datagram sockets ---- */
int udpServerRecv(intptr_t h, void *from, void *buf, int len)
{
    return ipcProcess_serverRecv((int)h, (ipcSockAddr *)from, buf, len);
}
int udpServerSend(intptr_t h, const void *peer, const void *buf, int len)
{
    return ipcProcess_serverSend((int)h, (const ipcSockAddr *)peer, buf, len);
}
int udpClientRecv(intptr_t h, void *buf, int len, void *)
{
    return ipcProcess_clientRecv((int)h, buf, len);
}
int udpClientSend(intptr_t h, const void *buf, int len, int)
{
    return ipcProcess_clientSend((int)h, buf, len);
}
int udpBroadcastRecv(intptr_t h, void *buf, int len, void *)
{
    return ipcProcess_broadcastRecv((int)h, buf, len);
}
int udpBroadcastSend(intptr_t h, const void *buf, int len, int port)
{
    return ipcProcess_broadcastSend((int)h, buf, len, port);
}
int udpClose(intptr_t h)
{
    return ipcProcess_close((int)h);
}

/* ---- HTTP connection, through the client's registered table ---- */
int httpRecv(intptr_t h, void *buf, int len, void *)
{
    return g_httpSet && g_http.recv ? g_http.recv((int)h, (char *)buf, len) : -1;
}
int httpSend(intptr_t h, const void *buf, int len, int)
{
    return g_httpSet && g_http.send ? g_http.send((int)h, (const char *)buf, len) : -1;
}
int httpForm(intptr_t h, const char *name, const char *value, int isFile)
{
    return g_httpSet && g_http.form ? g_http.form((int)h, name, value, isFile) : -1;
}
int httpClose(intptr_t h)
{
    // With no table registered there is nothing to call, and closing still counts as done so that
    // ipcClose can free the object.
    if (g_httpSet && g_http.close)
        g_http.close((int)h);
    return 0;
}

/* Opens the transport for the object's kind: 0, or -1 with the object untouched
   but for its slots. */
int openTransport(ipcObject *obj, const ipcParams *p)
{
    intptr_t handle = -1;
    switch (p->kind) {
    case IPC_KIND_MSGPOINT: {
        msgPoint *mp = msgInit((int)p->word1, p->word2, p->word3, p->name, 0);
        if (!mp)
            return -1;
        handle = (intptr_t)mp;
        obj->recv = mpRecv;
        obj->send = mpSend;
        obj->close = mpClose;
        break;
    }
    case IPC_KIND_UDP_LOOPBACK:
    case IPC_KIND_UDP: {
        // The two kinds lay out their words differently. A server on port 5000 is word1 = 5000,
        // word2 = 1 for kind 1, but word2 = 5000, word3 = 1 for kind 2, where word1 holds an
        // address that only a client uses.
        bool loopback = p->kind == IPC_KIND_UDP_LOOPBACK;
        int serverFlag = loopback ? p->word2 : p->word3;
        int port = loopback ? (int)p->word1 : p->word2;
        if (serverFlag) {
            handle = ipcProcess_serverOpen(port, loopback ? 1 : 0);
            // Makes ipcRecv and ipcSend choose recvFrom and sendTo, so the flag and those two
            // slots must be set together; recv and send stay null on a server.
            obj->server = 1;
            obj->recvFrom = udpServerRecv;
            obj->sendTo = udpServerSend;
        } else {
            handle = ipcProcess_clientOpen(loopback ? kLoopback : (uint32_t)p->word1, port);
            obj->recv = udpClientRecv;
            obj->send = udpClientSend;
        }
        obj->close = udpClose;
        break;
    }
    case IPC_KIND_UDP_BROADCAST:
        if (p->word3) {
            logWarnAs("ipcOpen", "open: broadcast not support for server");
            return -1;
        }
        handle = ipcProcess_broadcastOpen();
        // A broadcast socket has no fixed peer, so the port is kept for ipcSend to pass with each
        // datagram. Its range is checked at each send, not here.
        obj->port = p->word2;
        obj->recv = udpBroadcastRecv;
        obj->send = udpBroadcastSend;
        obj->close = udpClose;
        break;
    case IPC_KIND_HTTP:
        if (!g_httpSet || !g_http.open) {
            logWarnAs("ipcOpen", "open: No HTTP client registered for IPC type = %d", p->kind);
            return -1;
        }
        handle = g_http.open((const char *)p->word1);
        obj->recv = httpRecv;
        obj->send = httpSend;
        obj->form = httpForm;
        obj->close = httpClose;
        break;
    default: logWarnAs("ipcOpen", "open: Invalid IPC type = %d", p->kind); return -1;
    }
    // Sockets and the HTTP client report a failed open as a negative number. The slots are already
    // filled by then, but ipcOpen frees the object without calling close, so no close runs on a
    // handle that was never opened.
    if (handle < 0)
        return -1;
    obj->handle = handle;
    return 0;
}

void append(ipcObject *obj)
{
    obj->next = nullptr;
    if (g_tail)
        g_tail->next = obj;
    else
        g_head = obj;
    g_tail = obj;
}

} // namespace

void ipc_registerHttp(const ipcHttpOps *ops)
{
    if (ops) {
        g_http = *ops;
        g_httpSet = true;
    } else {
        g_http = ipcHttpOps{};
        g_httpSet = false;
    }
}

ipcObject *ipcOpen(const ipcParams *params)
{
    if (!params)
        return nullptr;
    logTrace("Creating IPC: %d", params->kind);
    // Zeroing matters: the entry points test slots for null, and server must be 0 for everything
    // but a datagram server.
    ipcObject *obj = (ipcObject *)calloc(1, sizeof *obj);
    if (!obj) {
        logErrorAs("ipcOpen", "open: Out of memory, errno = %d", plat_lastError());
        return nullptr;
    }
    if (openTransport(obj, params) != 0) {
        free(obj);
        return nullptr;
    }
    obj->kind = params->kind;
    if (params->name) {
        // strncpy adds no terminator when the name fills the field, hence the next line. With
        // IPC_NAME_MAX at 5, "Alarms" is kept as "Alarm"; the transport has already been given the
        // full name.
        strncpy(obj->name, params->name, IPC_NAME_MAX);
        obj->name[IPC_NAME_MAX] = '\0';
    }
    // Done last, so an object whose open failed never appears on the list and can simply be freed.
    append(obj);
    return obj;
}

int ipcRecv(ipcObject *obj, void *buf, int len, void *extra)
{
    if (!obj)
        return -1;
    if (obj->server)
        return obj->recvFrom ? obj->recvFrom(obj->handle, extra, buf, len) : -1;
    return obj->recv ? obj->recv(obj->handle, buf, len, extra) : -1;
}

int ipcSend(ipcObject *obj, const void *buf, int len, const void *peer, int lane)
{
    if (!obj)
        return -1;
    if (obj->server)
        return obj->sendTo ? obj->sendTo(obj->handle, peer, buf, len) : -1;
    if (!obj->send)
        return -1;
    // For broadcast the caller's lane is dropped and the port stored at open takes its place.
    return obj->send(obj->handle, buf, len, obj->kind == IPC_KIND_UDP_BROADCAST ? obj->port : lane);
}

int ipcForm(ipcObject *obj, const char *name, const char *value, int isFile)
{
    if (!obj || !obj->form)
        return -1;
    return obj->form(obj->handle, name, value, isFile);
}

void ipcClose(ipcObject *obj)
{
    if (!obj)
        return;
    logTrace("Closing IPC: %s (%ld)", obj->name, (long)obj->handle);
    if (obj->close)
        obj->close(obj->handle);
    // The list is singly linked, so the predecessor has to be found from the head. It stays null
    // when the object is first or the list is empty.
    ipcObject *prev = nullptr;
    for (ipcObject *o = g_head; o && o != obj; o = o->next)
        prev = o;
    // True only if the walk stopped at the object itself. An object that is not on the list leaves
    // prev at the last entry, whose next is null, and the list is left alone.
    if (prev ? prev->next == obj : g_head == obj) {
        if (prev)
            prev->next = obj->next;
        else
            g_head = obj->next;
        // Closing C in A, B, C moves the tail back to B; closing a sole entry sets both ends to
        // null, so the next append starts a new list.
        if (g_tail == obj)
            g_tail = prev;
    }
    free(obj);
}

int ipcGetReadFd(ipcObject *obj, int lane)
{
    if (!obj)
        return -1;
    // The handle of a message point is an address, so its socket must be asked for by lane. The
    // other kinds ignore the lane.
    if (obj->kind == IPC_KIND_MSGPOINT)
        return ipcThread_msgGetReadFd(point(obj->handle), lane);
    if (obj->kind == IPC_KIND_HTTP)
        return -1; /* the handle is a slot number, not a socket */
    return (int)obj->handle;
}

int ipcGetFd(ipcObject *obj)
{
    if (!obj || obj->kind == IPC_KIND_MSGPOINT || obj->kind == IPC_KIND_HTTP)
        return -1;
    return (int)obj->handle;
}

ipcObject *ipcAccept(ipcObject *obj, void *arg)
{
    if (!obj || !obj->accept || obj->accept(obj->handle, arg) < 0)
        return nullptr;
    ipcObject *fresh = (ipcObject *)calloc(1, sizeof *fresh);
    if (!fresh) {
        logErrorAs("ipcAccept", "open: Out of memory, errno = %d", plat_lastError());
        return nullptr;
    }
    append(fresh);
    return fresh;
}

ipcObject *ipcFirst(void)
{
    return g_head;
}
