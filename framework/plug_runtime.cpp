/*
 * Plug-in slots and the delivery of plug-in events to them.
 *
 * Slots are filled in registration order and never move; a slot's plug id is
 * slot x 100000.  So far every plug-in runs as its master alone: instances,
 * their tree and broadcasts down it join this module with the instance
 * records.
 */
#include "framework/plug.h"

#include "framework/event_manager.h"
#include "framework/log.h"

#include <cstring>

LOG_MODULE("plug", LOG_ERR | LOG_WARN);

namespace
{

plugEntry slots[TOLVAR_MAX_PLUGS];
int slotCount = 0;
int32_t ownFrameId = FRAME_ID_OWN;

bool infoValid(const plugInfo *p)
{
    return p->name && p->start && p->stop && p->common && (p->catchAll || p->handlers);
}

bool holdsEvent(const plugEntry &e, int32_t event)
{
    return e.info && event >= e.firstEvent && event <= e.lastEvent;
}

} // namespace

int32_t tolvar_ownFrameId(void)
{
    return ownFrameId;
}

void tolvar_setOwnFrameId(int32_t frameId)
{
    ownFrameId = frameId;
}

int tolvar_plugCount(void)
{
    return slotCount;
}

plugEntry *tolvar_plugSlot(int slot)
{
    return slot >= 0 && slot < slotCount ? &slots[slot] : nullptr;
}

plugInstance *tolvar_findInstance(int32_t plugId)
{
    if (plugId < 0)
        return nullptr;
    plugEntry *e = tolvar_plugSlot(plugIdSlot(plugId));
    if (!e)
        return nullptr;
    int32_t n = plugIdInstance(plugId);
    plugInstance *inst = &e->master;
    for (int32_t i = 0; inst && i < n; i++)
        inst = inst->next;
    return inst;
}

void tolvar_plugReset(void)
{
    memset(slots, 0, sizeof slots);
    slotCount = 0;
    ownFrameId = FRAME_ID_OWN;
}

int32_t tolvar_plugRegister(plugInitFn init, void *initArg, int autostart, const char *name)
{
    if (!init) {
        logWarn("NULL plugin init structure on registration");
        return -1;
    }
    if (slotCount >= TOLVAR_MAX_PLUGS) {
        logWarn("Out of plugin slots");
        return -1;
    }
    int slot = slotCount++;
    plugEntry &e = slots[slot];
    memset(&e, 0, sizeof e);
    e.init = init;
    e.initArg = initArg;
    e.master.plugId = plugIdMake(slot, 0);
    e.master.parent = -1;
    e.master.flags = autostart ? PLUG_FLAG_AUTOSTART : 0;
    if (name) {
        strncpy(e.master.name, name, PLUG_NAME_LEN);
        e.master.name[PLUG_NAME_LEN] = '\0';
    }
    return e.master.plugId;
}

int tolvar_initPlugin(int32_t plugId, int32_t parentId)
{
    plugEntry *e = tolvar_plugSlot(plugIdSlot(plugId));
    if (!e || !e->init || e->info)
        return 0;
    plugInfo *info = e->init(e->initArg);
    if (!info) {
        logWarn("Plug %d did not initialize", plugId);
        return 0;
    }
    if (!infoValid(info)) {
        logWarn("Plug %d did not have proper parameters", plugId);
        return -1;
    }
    e->info = info;
    e->master.parent = parentId;
    e->firstEvent = info->firstEvent;
    e->lastEvent = info->lastEvent;
    e->master.menu = info->menu;
    e->master.menuOn = info->menuOn;
    e->master.menuGhost = info->menuGhost;
    e->master.userData = info->userData;
    e->master.plugId = plugId;
    logInfo("Initialized plugin %d: %s (%d - %d), menu flags = 0x%lx 0x%lx", plugId, info->name,
            info->firstEvent, info->lastEvent, (unsigned long)info->menuOn, (unsigned long)info->menuGhost);
    return 0;
}

int tolvar_initPlugins(void)
{
    for (int slot = 0; slot < slotCount; slot++)
        if (slots[slot].master.flags & PLUG_FLAG_AUTOSTART)
            tolvar_initPlugin(plugIdMake(slot, 0), -1);
    return 0;
}

int tolvar_maxPayloadSize(void)
{
    int maxSize = 0;
    for (int slot = 0; slot < slotCount; slot++)
        if (slots[slot].info && slots[slot].info->payloadSize > maxSize)
            maxSize = slots[slot].info->payloadSize;
    return maxSize;
}

int tolvar_startPlugins(int32_t plugId, int mode)
{
    (void)mode;
    for (int slot = 0; slot < slotCount; slot++) {
        plugEntry &e = slots[slot];
        if (plugId >= 0 && plugIdSlot(plugId) != slot)
            continue;
        if (!e.info || (e.master.flags & PLUG_FLAG_STARTED))
            continue;
        if (plugId < 0 && !(e.master.flags & PLUG_FLAG_AUTOSTART))
            continue;
        int rc = e.info->start(e.master.plugId, &e.master, e.info->userData, 0);
        if (rc < 0) {
            logWarn("Plug %d did not start", e.master.plugId);
            return -1;
        }
        e.master.flags |= PLUG_FLAG_STARTED;
    }
    return 0;
}

int tolvar_shutdownPlugin(int32_t plugId)
{
    plugEntry *e = tolvar_plugSlot(plugIdSlot(plugId));
    if (!e || !e->info || !(e->master.flags & PLUG_FLAG_STARTED))
        return -1;
    if (e->info->stop(e->master.plugId, e->info->userData) < 0)
        return -1;
    e->master.flags &= ~PLUG_FLAG_STARTED;
    return 0;
}

int tolvar_shutdownPlugins(void)
{
    for (int slot = slotCount - 1; slot >= 0; slot--)
        if (slots[slot].master.flags & PLUG_FLAG_STARTED)
            tolvar_shutdownPlugin(plugIdMake(slot, 0));
    return 0;
}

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
    msg.h.srcFrame = toNet32((uint32_t)ownFrameId);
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
        if (route->dstFrame == 0 || route->dstFrame == ownFrameId)
            return eventMgr_send(&msg, route->mode == ROUTE_PRIORITY);
        /* No other framework is known to this one. */
        logWarn("Unhandled event: %d", event);
        return -1;
    }
    msg.h.dstPlug = toNet32((uint32_t)-1);
    msg.h.srcPlug = 0;
    if (route->dstPlug < 0)
        return eventMgr_send(&msg, 1);
    logTrace("UnReg, Dir = %d, Event = %d, DstIpc = %d", dir, event, route->dstPlug);
    logWarn("Unhandled event: %d", event);
    return -1;
}

int tolvar_postEvent(int32_t dir, int32_t dstPlug, int32_t event, intptr_t value, void *body,
                     eventRoute *route)
{
    logTrace("Dir = %d, dstPlug = %d, Event = %d", dir, dstPlug, event);
    plugEntry *e = nullptr;
    if (dstPlug < 0) {
        for (int slot = 0; slot < slotCount && !e; slot++)
            if (holdsEvent(slots[slot], event) && (slots[slot].master.flags & PLUG_FLAG_STARTED)) {
                e = &slots[slot];
                dstPlug = plugIdMake(slot, 0);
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
