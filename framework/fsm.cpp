/*
 * State-machine definitions, action tables, registration, dispatch of one
 * event to one state machine, its answer, and posting.
 *
 * Invariants:
 *   - a block in the engine's list has inUse 1; deleting an instance unlinks
 *     its block and sets inUse 0, and the memory is returned only when no
 *     dispatch is under way (fsm_releaseBlock), so ProcessEvent may read the
 *     block after the action that deleted it;
 *   - ProcessEvent restores word 6 of the body to network order before it
 *     returns, because a direction-7 broadcast hands the same body to the
 *     next instance.
 */
#include "framework/fsm.h"

#include "framework/fsm_services.h"
#include "framework/ipc.h"
#include "framework/log.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

LOG_MODULE("FSM", LOG_ERR | LOG_WARN);

namespace
{

FSMInfo *blocksHead = nullptr;
FSMInfo *blocksTail = nullptr;

int dispatchDepth = 0;
std::vector<FSMInfo *> pendingFree;

void unlinkBlock(FSMInfo *f)
{
    FSMInfo *prev = nullptr;
    for (FSMInfo *p = blocksHead; p; prev = p, p = p->next) {
        if (p != f)
            continue;
        if (prev)
            prev->next = p->next;
        else
            blocksHead = p->next;
        if (blocksTail == p)
            blocksTail = prev;
        p->next = nullptr;
        return;
    }
}

/* Steps 2 to 5 of posting, for a sender named by its plug id. */
int postFromPlug(int32_t srcPlug, psEvent *event, int32_t mode, const char *fn)
{
    logTraceAs(fn, "called, plugId = %d, event = %d", srcPlug, event->event);

    eventRoute route;
    route.dstFrame = event->dstFrame;
    route.mode = mode;
    route.dstPlug = event->dstPlug;
    route.srcPlug = srcPlug;

    int32_t dir = event->dir;
    int32_t number = event->event;
    int32_t payloadLen = event->payloadLen;

    event->dir = toNet32(event->dir);
    event->dstPlug = toNet32(event->dstPlug);
    event->dstFrame = toNet32(event->dstFrame);
    event->event = toNet32(event->event);
    event->replyEvent = toNet32(event->replyEvent);
    event->payloadLen = toNet32(event->payloadLen);

    /* A negative length goes on as a huge one, which the message builder
     * refuses; it never wraps into a short copy. */
    int64_t bodyLen = (int64_t)PS_EVENT_HEAD + payloadLen;
    if (payloadLen < 0 || bodyLen > INT32_MAX)
        bodyLen = INT32_MAX;
    return tolvar_plugPostEvent(dir, number, 1, &route, event, (int32_t)bodyLen);
}

int postWithMode(FSMInfo *fsmInfo, psEvent *event, int32_t mode)
{
    const char *fn = mode == ROUTE_PRIORITY ? "tolvarPostEvent" : "tolvarPostLowEvent";
    if (!fsmInfo || !event) {
        logErrorAs(fn, "Invalid parameters, fsmInfo = %lx, psEvent = %lx", (unsigned long)(uintptr_t)fsmInfo,
                   (unsigned long)(uintptr_t)event);
        return -1;
    }
    return postFromPlug(fsmInfo->plugId, event, mode, fn);
}

} // namespace

/* ---- action tables ---------------------------------------------------- */

int tolvarBuildActionTable(const actionRow *rows, int32_t numStates, int32_t numEvents, actionCell *cells)
{
    if (!cells || !rows || numStates <= 0 || numEvents <= 0) {
        logWarn("Invalid parameters");
        return -1;
    }
    for (const actionRow *row = rows; row->action; row++) {
        if (row->eventIndex < 0 || row->eventIndex >= numEvents || row->state < -1 ||
            row->state >= numStates) {
            /* Outside the table: never written, but said. */
            logWarn("Row outside the table: state = %d, event index = %d", row->state, row->eventIndex);
            continue;
        }
        int32_t first = row->state == -1 ? 0 : row->state;
        int32_t last = row->state == -1 ? numStates - 1 : row->state;
        for (int32_t s = first; s <= last; s++) {
            actionCell &cell = cells[(size_t)s * (size_t)numEvents + (size_t)row->eventIndex];
            cell.action = row->action;
            cell.nextState = row->nextState;
        }
    }
    return 0;
}

/* ---- registration ----------------------------------------------------- */

FSMInfo *tolvarRegisterFSM(const fsmDef *def, int autostart)
{
    if (!def) {
        logError("Invalid parameters");
        return nullptr;
    }
    FSMInfo *f = (FSMInfo *)calloc(1, sizeof *f);
    if (!f) {
        logError("Cannot allocate FSMInfo block, err = %s", strerror(errno));
        return nullptr;
    }
    f->def = *def;
    f->def.name[FSM_NAME_LEN - 1] = '\0';
    f->inUse = 1;
    if (def->startState >= (uint32_t)def->numStates || def->numStates <= 0) {
        logError("Invalid parameters: startState = %d, numStates = %d", (int)def->startState, def->numStates);
        free(f);
        return nullptr;
    }
    f->state = (int32_t)def->startState;
    f->fsmData = f->def.masterData;

    int32_t plugId = tolvar_plugRegister(fsm_init, f, autostart, f->def.name);
    if (plugId < 0) {
        /* A slot that was not given must not leave a block behind that
         * nobody can reach. */
        logError("Cannot register FSM %s as a plug-in", f->def.name);
        free(f);
        return nullptr;
    }
    f->plugId = plugId;
    fsm_appendBlock(f);
    logTrace("Registered FSM: %s", f->def.name);
    return f;
}

plugInfo *fsm_init(void *arg)
{
    FSMInfo *f = (FSMInfo *)arg;
    if (!f) {
        logError("Invalid parameters");
        return nullptr;
    }
    plugInfo &p = f->pInfo;
    memset(&p, 0, sizeof p);
    p.name = f->def.name;
    p.start = fsm_startup;
    p.stop = fsm_shutdown;
    p.common = common_events;
    p.catchAll = unhandled_events;
    p.firstEvent = f->def.eventBase;
    p.lastEvent = f->def.eventBase + f->def.numEvents - 1;
    p.payloadSize = FSM_PAYLOAD_SIZE;
    p.typedChildEvent = f->def.eventBase + f->def.typedChildEventOffset;
    p.instancesPerBlock = f->def.instancesPerBlock;
    p.userData = f;
    p.watchedEvent = f->def.watchedEvent;

    f->range.firstEvent = p.firstEvent;
    f->range.lastEvent = p.lastEvent;
    f->range.handler = ProcessEvent;
    f->range.next = nullptr;
    p.handlers = &f->range;
    if (f->def.ownQueue)
        f->range.handler = SendMsg;
    if (tolvarChangeMenu(f) < 0)
        return nullptr;
    return &p;
}

int fsm_startup(int32_t plugId, plugInstance *instance, void *arg, int32_t instanceNum)
{
    (void)instance;
    FSMInfo *f = (FSMInfo *)arg;
    if (!f) {
        logError("Invalid parameters");
        return -1;
    }
    if (f->def.ownQueue && !f->queue) {
        ipcParams params = {0, (intptr_t)FSM_QUEUE_MSG_BYTES, FSM_QUEUE_DEPTH, 1, "FsmQ"};
        f->queue = ipcOpen(&params);
        if (!f->queue) {
            logError("Could not create IPC for FSM %s", f->def.name);
            return -1;
        }
    }
    /* A master's id was set at registration and is read by posters on other
     * threads: it is written only when it differs (an instance's first start). */
    if (f->plugId != plugId)
        f->plugId = plugId;
    if (!f->def.start)
        return 0;
    return f->def.start(f->fsmData, instanceNum, f);
}

int fsm_shutdown(int32_t plugId, void *arg)
{
    FSMInfo *f = (FSMInfo *)arg;
    if (!f) {
        logError("Invalid parameters");
        return -1;
    }
    if (f->def.free)
        f->def.free(f->fsmData);
    /* The block stays: a stopped instance is still in use and is started
     * again with it when its plug-in restarts (its record keeps pointing
     * here), and a master's block carries the plug-in record of its slot.
     * An instance's block goes when the instance is deleted
     * (tolvarDeleteInstance), a master's with fsm_cleanup. */
    (void)plugId;
    return 0;
}

void fsm_cleanup(void)
{
    while (blocksHead) {
        FSMInfo *f = blocksHead;
        unlinkBlock(f);
        fsm_releaseBlock(f);
    }
    fsm_freeRetiredMenus();
}

void fsm_appendBlock(FSMInfo *f)
{
    f->next = nullptr;
    if (blocksTail)
        blocksTail->next = f;
    else
        blocksHead = f;
    blocksTail = f;
}

void fsm_unlinkBlock(FSMInfo *f)
{
    unlinkBlock(f);
}

FSMInfo *fsm_first(void)
{
    return blocksHead;
}

/* What a block owns goes with it: its queue and its menu block. */
static void destroyBlock(FSMInfo *f)
{
    if (f->queue)
        ipcClose(f->queue);
    fsm_freeMenu(f);
    free(f);
}

void fsm_releaseBlock(FSMInfo *f)
{
    if (!f || !f->inUse) /* released already, its memory waits for the dispatch to end */
        return;
    f->inUse = 0;
    if (dispatchDepth > 0)
        pendingFree.push_back(f);
    else
        destroyBlock(f);
}

void fsm_dispatchEnter(void)
{
    dispatchDepth++;
}

void fsm_dispatchLeave(void)
{
    if (--dispatchDepth > 0)
        return;
    dispatchDepth = 0;
    std::vector<FSMInfo *> done;
    done.swap(pendingFree);
    for (FSMInfo *f : done)
        destroyBlock(f);
}

/* ---- posting ---------------------------------------------------------- */

int tolvarPostEvent(FSMInfo *fsmInfo, psEvent *event)
{
    return postWithMode(fsmInfo, event, ROUTE_PRIORITY);
}

int tolvarPostLowEvent(FSMInfo *fsmInfo, psEvent *event)
{
    return postWithMode(fsmInfo, event, ROUTE_NORMAL);
}

/* ---- dispatch --------------------------------------------------------- */

int ProcessEvent(int32_t plugId, int32_t dir, int32_t event, intptr_t value, void *body, eventRoute *route,
                 void *arg)
{
    (void)value; /* the action reads word 5 of the body, as the poster wrote it */
    FSMInfo *f = (FSMInfo *)arg;
    if (!f) {
        logError("NULL fsminfo pointer, fsm = %d", plugId);
        return -1;
    }
    if (f->inUse == 0) {
        logError("Invalid FSM Number %d", plugId);
        return -1;
    }
    logTrace("Posting event %d to FSM %d", event, plugId);

    uint32_t index = (uint32_t)(event - f->def.eventBase);
    if (index >= (uint32_t)f->def.numEvents) {
        logError("Invalid Event Number %d", (int)index);
        return -1;
    }

    psEvent *ev = (psEvent *)body;
    int32_t zero = 0;
    int32_t *lenWord = &zero;
    int32_t requestLen = 0;
    if (ev) {
        ev->payloadLen = fromNet32((int32_t)ev->payloadLen);
        requestLen = ev->payloadLen;
        lenWord = &ev->payloadLen;
    }

    /* Everything the answer and the log need is saved before the call: the
     * action may stop its own state machine. */
    fsm_dispatchEnter();
    int32_t result = -1;
    int32_t oldState = f->state;
    const actionCell &cell = f->def.actionTable[(size_t)f->state * (size_t)f->def.numEvents + index];
    if (cell.action) {
        actionArgs args;
        args.eventIndex = (int32_t)index;
        args.state = &f->state;
        args.value = ev ? ev->value : 0;
        args.payload = ev ? ev->payload : nullptr;
        args.payloadLen = lenWord;
        args.fsmData = f->fsmData;
        args.fsmInfo = f;
        int32_t next = cell.nextState;
        result = cell.action(&args);
        if (f->inUse) {
            if (result == 0 && next >= 0)
                f->state = next;
            logTrace("FSM %d: rc = %d, state %d -> %d", plugId, result, oldState, f->state);
        } else {
            logTrace("FSM %d: rc = %d, state %d -> stopped", plugId, result, oldState);
        }
    } else {
        logTrace("Event not handled given state %d", oldState);
    }

    int rc = 0;
    int32_t replyEvent = ev ? fromNet32((int32_t)ev->replyEvent) : 0;
    if (dir == EVDIR_REQUEST && ev && replyEvent == 0) {
        /* An answer with event 0 would reach nobody (and event 0 from a peer
         * is a registration answer): it is not sent at all. */
        logTrace("Request without reply event: not answered");
        ev->payloadLen = toNet32((int32_t)ev->payloadLen);
    } else if (dir == EVDIR_REQUEST && ev) {
        int32_t len = cell.action ? *lenWord : requestLen;
        if (len < 0)
            len = 0;
        if (len > EVENT_MAX_PAYLOAD)
            len = EVENT_MAX_PAYLOAD; /* an action cannot make the answer overrun its body */
        ev->dir = EVDIR_REPLY;
        ev->value = result;
        ev->dstFrame = route ? route->dstFrame : 0;
        ev->dstPlug = route ? route->dstPlug : -1;
        ev->event = replyEvent;
        ev->replyEvent = 0;
        ev->pad = 0;
        ev->pad2 = 0;
        ev->payloadLen = len;
        logTrace("Sending reply with rc = %d", result);
        /* Posted in the name of the saved plug id: the action may have just
         * stopped this state machine. */
        if (postFromPlug(plugId, ev, ROUTE_PRIORITY, "tolvarPostEvent") < 0) {
            logError("Could not send reply message");
            rc = -1;
        }
        /* tolvarPostEvent has put word 6 back into network order. */
    } else if (ev) {
        ev->payloadLen = toNet32((int32_t)ev->payloadLen);
    }
    fsm_dispatchLeave();
    return rc;
}

int unhandled_events(int32_t plugId, int32_t dir, int32_t event, intptr_t value, void *body,
                     eventRoute *route, void *arg)
{
    (void)plugId, (void)dir, (void)value, (void)body, (void)route, (void)arg;
    logWarn("Unhandled Event: %d", event);
    return 0;
}

/* ---- state machines with a queue of their own ------------------------- */

namespace
{

/* One forwarded event: the start of its body (the record's head and as much
 * payload as fits), then whether a route came with it, and the route.  The
 * body comes first so that it stays aligned for the record it holds. */
struct fsmQueueMsg {
    alignas(8) uint8_t body[FSM_QUEUE_BODY];
    int32_t hasRoute;
    eventRoute route;
};
static_assert(offsetof(fsmQueueMsg, hasRoute) + sizeof(int32_t) + sizeof(eventRoute) == 276,
              "a forwarded event is 276 bytes");
static_assert(sizeof(fsmQueueMsg) == FSM_QUEUE_MSG_BYTES, "the queue's message size");

} // namespace

int SendMsg(int32_t plugId, int32_t dir, int32_t event, intptr_t value, void *body, eventRoute *route,
            void *arg)
{
    (void)value, (void)dir;
    FSMInfo *f = (FSMInfo *)arg;
    if (!f || !f->queue) {
        logError("NULL fsminfo pointer, fsm = %d", plugId);
        return -1;
    }
    if (!body) {
        logError("NULL event pointer, fsm = %d", plugId);
        return -1;
    }
    logTrace("Posting event %d to FSM %d", event, plugId);
    fsmQueueMsg msg;
    memset(&msg, 0, sizeof msg);
    msg.hasRoute = route ? 1 : 0;
    if (route)
        msg.route = *route;
    psEvent *ev = (psEvent *)body;
    size_t whole = PS_EVENT_HEAD + (size_t)fromNet32((uint32_t)ev->payloadLen);
    size_t len = whole > (size_t)FSM_QUEUE_BODY ? (size_t)FSM_QUEUE_BODY : whole;
    memcpy(msg.body, body, len);
    if (len < whole) /* the payload is cut to what the message holds */
        ((psEvent *)msg.body)->payloadLen = toNet32((int32_t)(len - PS_EVENT_HEAD));
    if (ipcSend(f->queue, &msg, (int)sizeof msg, nullptr, 1) < 0) {
        int err = plat_lastError();
        logError("Could not send IPC message, err = %s", strerror(err));
        return -1;
    }
    return 0;
}

int tolvarProcessMsg(FSMInfo *f)
{
    if (!f || !f->queue) {
        logError("Invalid parameters");
        return -1;
    }
    logTrace("FSM(%s): Receiving IPC message", f->def.name);
    fsmQueueMsg msg;
    int n = ipcRecv(f->queue, &msg, (int)sizeof msg, nullptr);
    if (n < 0) {
        int err = plat_lastError();
        logError("Could not get IPC message, err = %s", strerror(err));
        return -1;
    }
    if (n == 0)
        return 0;
    if (n != (int)sizeof msg)
        return -1;
    /* The action and the answer may use a whole payload, more than the
     * message brought: the body is handled in a full record. */
    psEvent ev;
    memset(&ev, 0, sizeof ev);
    memcpy(&ev, msg.body, sizeof msg.body);
    eventRoute route = msg.route;
    int32_t dir = fromNet32(ev.dir);
    int32_t event = fromNet32(ev.event);
    if (ProcessEvent(f->plugId, dir, event, 0, &ev, msg.hasRoute ? &route : nullptr, f) < 0)
        return -1;
    return 1;
}
