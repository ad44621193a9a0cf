/*
 * The event manager's queue and dispatch.
 *
 * Every message is checked before it is used: its sync word, a body length
 * within what was read, and for events of state machines a payload length
 * within the body, so a damaged message is logged and dropped rather than
 * read past its end.
 */
#include "framework/event_manager.h"

#include "framework/log.h"
#include "framework/message_point.h"
#include "framework/plug.h"

LOG_MODULE("event", LOG_ERR | LOG_WARN);

namespace
{

msgPoint *evMg = nullptr;

} // namespace

int eventMgr_openQueue(void)
{
    if (evMg)
        return 0;
    evMg = msgInit((int)EVENT_MAX_MSG, EVENT_QUEUE_DEPTH, 1, "EvMg", 0);
    if (!evMg) {
        logError("Could not create the event queue");
        return -1;
    }
    return 0;
}

void eventMgr_closeQueue(void)
{
    if (evMg)
        ipcThread_msgShutdown(evMg);
    evMg = nullptr;
}

msgPoint *eventMgr_queue(void)
{
    return evMg;
}

int eventMgr_readFd(int lane)
{
    return evMg ? ipcThread_msgGetReadFd(evMg, lane) : -1;
}

int eventMgr_send(const eventMsg *msg, int priority)
{
    if (!msg || !evMg) {
        logWarn("Bad parameters");
        return -1;
    }
    uint32_t bodyLen = fromNet32(msg->h.bodyLen);
    if (bodyLen > EVENT_MAX_BODY) {
        logWarn("Message body too big: given = %d, max size = %d", (int)bodyLen, (int)EVENT_MAX_BODY);
        return -1;
    }
    int size = (int)(sizeof(eventMsgHeader) + bodyLen);
    logTrace("Sending event %d of size %d to eventMgr (prio = %d)", (int)fromNet32(msg->h.event), size,
             priority);
    return ipcThread_msgSend(evMg, msg, size, priority);
}

int eventMgr_dispatch(eventMsg *msg, int len)
{
    if (len < (int)sizeof(eventMsgHeader)) {
        logError("Short event message: %d bytes", len);
        return -1;
    }
    uint32_t sync = fromNet32(msg->h.sync);
    if (sync != EVENT_SYNC_WORD) {
        logError("Incorrect Sync Word in event: %lx", (unsigned long)sync);
        return -1;
    }
    uint32_t bodyLen = fromNet32(msg->h.bodyLen);
    if (bodyLen > (uint32_t)len - sizeof(eventMsgHeader)) {
        logError("Event message body length %u beyond the %d bytes read", bodyLen, len);
        return -1;
    }
    int32_t dir = (int32_t)fromNet32(msg->h.dir);
    int32_t event = (int32_t)fromNet32(msg->h.event);
    int32_t dstPlug = (int32_t)fromNet32(msg->h.dstPlug);

    if (event <= EVENT_BASE_LAST) {
        /* Base events: the answers to requests that named reply event 0
         * arrive here, and are dropped. */
        logTrace("Base event %d dropped", event);
        return 0;
    }

    void *body = nullptr;
    if (bodyLen > 0) {
        if (bodyLen < PS_EVENT_HEAD) {
            logError("Event body of %u bytes is shorter than an event record", bodyLen);
            return -1;
        }
        psEvent *ev = (psEvent *)msg->body;
        uint32_t payloadLen = fromNet32((uint32_t)ev->payloadLen);
        if (payloadLen > bodyLen - PS_EVENT_HEAD) {
            logError("Event payload of %u bytes beyond its body", payloadLen);
            return -1;
        }
        body = ev;
    }
    eventRoute route;
    route.dstFrame = (int32_t)fromNet32(msg->h.srcFrame);
    route.mode = ROUTE_PRIORITY;
    route.dstPlug = (int32_t)fromNet32(msg->h.srcPlug);
    route.srcPlug = dstPlug;

    int rc = 0;
    if (event >= EVENT_PLUGIN_FIRST)
        rc = tolvar_postEvent(dir, dstPlug, event, 1, body, &route);
    else
        logTrace("Common event %d not handled yet", event);
    if (rc < 0)
        logError("Error on processing event message");
    return rc < 0 ? -1 : 0;
}

int eventMgr_processOne(void)
{
    if (!evMg)
        return -1;
    eventMsg msg;
    int n = ipcThread_msgGet(evMg, &msg, (int)sizeof msg);
    if (n <= 0)
        return n;
    eventMgr_dispatch(&msg, n);
    return 1;
}

int eventMgr_runUntilIdle(void)
{
    int handled = 0;
    while (eventMgr_processOne() == 1)
        handled++;
    return handled;
}
