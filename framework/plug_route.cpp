/*
 * Event routing: wrapping a body into an event message and queueing it, and
 * on the framework thread delivering plug-in events to their instance or to
 * every instance of a plug-in, and common events to one instance or down the
 * tree of instances below it.
 *
 * A broadcast walk takes the plug ids of one level's children before it
 * hands the event to the first of them, and keeps only those ids, never node
 * pointers: a handler may delete or stop the instance it receives, or any
 * of its siblings, and every sibling still there (still a started child of
 * the same parent, looked up afresh) receives the event.  The cost is one
 * vector of ids per level.
 */
#include "framework/plug.h"

#include "framework/event_manager.h"
#include "framework/frameworks.h"
#include "framework/graph_model.h"
#include "framework/log.h"
#include "framework/remote_reg.h"

#include <cstring>
#include <vector>

LOG_MODULE("plug", LOG_ERR | LOG_WARN);

namespace
{

bool holdsEvent(const plugEntry &e, int32_t event)
{
    return e.info && event >= e.firstEvent && event <= e.lastEvent;
}

int typedFilterFor(int32_t dir)
{
    switch (dir) {
    case EVDIR_TYPED_CHILDREN:
    case EVDIR_TYPED_SUBTREE: return 1;
    case EVDIR_WHOLE_SUBTREE: return 2;
    default: return 0;
    }
}

/* Calls the common handler of one instance, if it can take events. */
int deliverCommon(int32_t plugId, int32_t dir, int32_t event, intptr_t value, void *body, bool *called)
{
    *called = false;
    plugEntry *e = tolvar_plugSlot(plugIdSlot(plugId));
    plugInstance *inst = tolvar_findInstance(plugId);
    if (!e || !inst || !e->info || !e->info->common || !(inst->flags & PLUG_FLAG_STARTED) ||
        (inst->flags & PLUG_FLAG_FREE))
        return 0;
    *called = true;
    return e->info->common(plugId, dir, event, value, body, nullptr, inst->userData);
}

/* The children of a parent that a walk visits, in tree order, under one hold
 * of the graph lock. */
std::vector<int32_t> childrenOf(int32_t frameId, int32_t parentPlug, int typedFilter)
{
    std::vector<int32_t> ids;
    tolvar_plugChildren(frameId, parentPlug, typedFilter, ids);
    return ids;
}

/* Whether a plug id taken for a walk still names a child of that parent: an
 * earlier handler may have deleted it, and its number may have gone to an
 * instance elsewhere in the tree.  *hasChildren (when given) tells whether
 * it has children of its own now, so a walk below a wine does not look for
 * what is not there. */
bool stillChildOf(int32_t child, int32_t parentPlug, bool *hasChildren = nullptr)
{
    plugInstance *inst = tolvar_findInstance(child);
    plugInstance *parent = tolvar_findInstance(parentPlug);
    if (hasChildren)
        *hasChildren = false;
    if (!inst || !parent || (inst->flags & PLUG_FLAG_FREE))
        return false;
    graph_lock(0);
    bool under = inst->node && parent->node && graph_getParent((graphNode *)inst->node) == parent->node;
    if (under && hasChildren)
        *hasChildren = graph_firstChild((graphNode *)inst->node, nullptr, 0, nullptr, nullptr) != nullptr;
    graph_unlock(0);
    return under;
}

/* Whether the instance is still there, not freed, and has children now. */
bool hasChildrenNow(int32_t plugId)
{
    plugInstance *inst = tolvar_findInstance(plugId);
    if (!inst || (inst->flags & PLUG_FLAG_FREE))
        return false;
    graph_lock(0);
    bool any = inst->node && graph_firstChild((graphNode *)inst->node, nullptr, 0, nullptr, nullptr) != nullptr;
    graph_unlock(0);
    return any;
}

} // namespace

int tolvar_plugPostEvent(int32_t dir, int32_t event, int32_t value, const eventRoute *route, const void *body,
                         int32_t bodyLen)
{
    if (!route || (bodyLen != 0 && !body) || bodyLen < 0) {
        logWarn("Bad parameter");
        return -1;
    }
    if ((size_t)bodyLen > EVENT_MAX_BODY) {
        logWarn("Message body too big: given = %d, max size = %d", bodyLen, (int)EVENT_MAX_BODY);
        return -1;
    }
    eventMsg msg;
    msg.h.sync = toNet32(EVENT_SYNC_WORD);
    msg.h.dir = toNet32((uint32_t)dir);
    msg.h.event = toNet32((uint32_t)event);
    msg.h.dstFrame = toNet32((uint32_t)route->dstFrame);
    msg.h.srcFrame = toNet32((uint32_t)tolvar_myFrameId());
    msg.h.replyIpc = 0;
    msg.h.value = toNet32((uint32_t)value);
    msg.h.bodyLen = toNet32((uint32_t)bodyLen);
    if (bodyLen)
        memcpy(msg.body, body, (size_t)bodyLen);

    if (route->mode == ROUTE_PRIORITY || route->mode == ROUTE_NORMAL) {
        msg.h.dstPlug = toNet32((uint32_t)route->dstPlug);
        msg.h.srcPlug = toNet32((uint32_t)route->srcPlug);
        logTrace("Reg, Dir = %d, Event = %d, DstFrame = %d, DstPlug = %d, SrcPlug = %d", dir, event,
                 route->dstFrame, route->dstPlug, route->srcPlug);
        if (route->dstFrame == 0 || route->dstFrame == tolvar_myFrameId())
            return eventMgr_send(&msg, route->mode == ROUTE_PRIORITY);
        return tolvar_remotePostEvent(route, dir, event, &msg);
    }
    msg.h.dstPlug = toNet32((uint32_t)-1);
    msg.h.srcPlug = 0;
    if (route->dstPlug < 0)
        return eventMgr_send(&msg, 1);
    logTrace("UnReg, Dir = %d, Event = %d, DstIpc = %d", dir, event, route->dstPlug);
    return tolvar_remoteSendMsg(route->dstPlug, 0, value, dir == EVDIR_REQUEST, &msg);
}

int tolvar_postEvent(int32_t dir, int32_t dstPlug, int32_t event, intptr_t value, void *body,
                     eventRoute *route)
{
    logTrace("Dir = %d, dstPlug = %d, Event = %d", dir, dstPlug, event);
    plugEntry *e = nullptr;
    int count = tolvar_plugCount();
    if (dstPlug < 0) {
        for (int slot = 0; slot < count && !e; slot++) {
            plugEntry *cand = tolvar_plugSlot(slot);
            if (holdsEvent(*cand, event) && (cand->master.flags & PLUG_FLAG_STARTED)) {
                e = cand;
                dstPlug = plugIdMake(slot, 0);
            }
        }
    } else {
        e = tolvar_plugSlot(plugIdSlot(dstPlug));
    }
    plugInstance *inst = e ? tolvar_findInstance(dstPlug) : nullptr;
    if (!e || !inst || !e->info) {
        logWarn("Unhandled event: %d", event);
        return 0;
    }
    logTrace("Plugin Instance found, plugin = %s (%d)", e->info->name, dstPlug);
    if (dir == EVDIR_CHILDREN || dir == EVDIR_SUBTREE_DEEPEST_FIRST || dir == EVDIR_SUBTREE_PARENT_FIRST) {
        logWarn("Child broadcasts of specific events not allowed");
        return -1;
    }
    int slot = plugIdSlot(dstPlug);
    if (dir == EVDIR_EVERY_INSTANCE) {
        for (handlerRange *r = e->info->handlers; r; r = r->next) {
            if (event < r->firstEvent || event > r->lastEvent)
                continue;
            int32_t n = 1;
            for (plugInstance *it = e->master.next; it; it = it->next, n++) {
                if (it->flags & PLUG_FLAG_FREE)
                    continue;
                logTrace("Broadcast event: %d to plugin: %s", event, e->info->name);
                if (r->handler(plugIdMake(slot, n), dir, event, value, body, route, it->userData) < 0) {
                    logWarn("Handler for instance broadcast failed");
                    return -1;
                }
            }
        }
        return 0;
    }
    for (handlerRange *r = e->info->handlers; r; r = r->next) {
        if (event < r->firstEvent || event > r->lastEvent)
            continue;
        logTrace("Specific event: %d to plugin: %s", event, e->info->name);
        return r->handler(dstPlug, dir, event, value, body, route, inst->userData);
    }
    if (e->info->catchAll) {
        logTrace("Unhandled event: %d to plugin: %s", event, e->info->name);
        return e->info->catchAll(dstPlug, dir, event, value, body, route, inst->userData);
    }
    logWarn("Unhandled event: %d", event);
    return 0;
}

int NextLevelBroadcast(int32_t frameId, int32_t parentPlug, int32_t dir, int32_t event, intptr_t value,
                       void *body, int typedFilter)
{
    for (int32_t child : childrenOf(frameId, parentPlug, typedFilter)) {
        bool below = false;
        if (!stillChildOf(child, parentPlug, &below))
            continue;
        logTrace("        Level%d Node: %d", parentPlug, child);
        if (dir == EVDIR_SUBTREE_DEEPEST_FIRST && below)
            NextLevelBroadcast(frameId, child, dir, event, value, body, typedFilter);
        bool called;
        if (deliverCommon(child, dir, event, value, body, &called) < 0) {
            logWarn("Common hander on broadcast failed to %d", child);
            return -1;
        }
        /* The handler may have given the child children, or deleted it. */
        if (dir != EVDIR_SUBTREE_DEEPEST_FIRST && hasChildrenNow(child))
            NextLevelBroadcast(frameId, child, dir, event, value, body, typedFilter);
    }
    return 0;
}

int tolvar_postCommonEvent(int32_t dir, int32_t dstPlug, int32_t event, intptr_t value, void *body)
{
    if (dstPlug < 0 || plugIdSlot(dstPlug) >= tolvar_plugCount()) {
        logWarn("Trying to send common event to unregistered plugin: %d, event: %d", dstPlug, event);
        return -1;
    }
    plugInstance *inst = tolvar_findInstance(dstPlug);
    if (!inst) {
        logWarn("Cannot find instance for plugId %d", dstPlug);
        return -1;
    }
    if (dir == EVDIR_EVERY_INSTANCE) {
        logWarn("Instance broadcasts of common events not allowed");
        return -1;
    }
    if (dir == EVDIR_REQUEST || dir == EVDIR_REPLY || dir == EVDIR_ONEWAY) {
        plugEntry *e = tolvar_plugSlot(plugIdSlot(dstPlug));
        if (!e->info || !e->info->common || !(inst->flags & PLUG_FLAG_STARTED)) {
            logWarn("Param error params = %lx, flags = %d", (unsigned long)(uintptr_t)e->info,
                    (int)inst->flags);
            return -1;
        }
        return e->info->common(dstPlug, dir, event, value, body, nullptr, inst->userData);
    }

    int typedFilter = typedFilterFor(dir);
    for (int32_t child : childrenOf(0, dstPlug, typedFilter)) {
        if (!stillChildOf(child, dstPlug))
            continue;
        if (dir == EVDIR_SUBTREE_DEEPEST_FIRST &&
            NextLevelBroadcast(0, child, dir, event, value, body, typedFilter) < 0)
            return -1;
        logTrace("Sending common event to: %d", child);
        bool called;
        if (deliverCommon(child, dir, event, value, body, &called) < 0) {
            logWarn("Common hander on broadcast failed to %d", child);
            return -1;
        }
        if ((dir == EVDIR_SUBTREE_PARENT_FIRST || dir == EVDIR_WHOLE_SUBTREE || dir == EVDIR_TYPED_SUBTREE) &&
            !(tolvar_findInstance(child)->flags & PLUG_FLAG_FREE) &&
            NextLevelBroadcast(0, child, dir, event, value, body, typedFilter) < 0)
            return -1;
    }
    return 0;
}

int tolvar_myCommonEvent(int32_t dstPlug, int32_t event, intptr_t value, void *body)
{
    (void)value;
    if (event != 801 || !body)
        return 0;
    /* "IPC created": body word 0 is the IPC id, for the own framework (-1)
     * or for the outgoing registration that the destination numbers. */
    int32_t word;
    memcpy(&word, body, sizeof word);
    int32_t ipcId = fromNet32(word);
    if (dstPlug == -1) {
        framework *own = tolvar_ownFramework();
        if (own)
            own->ipcId = ipcId;
        return 0;
    }
    return tolvar_remoteIpcCreated(dstPlug, ipcId);
}
