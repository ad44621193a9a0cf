/*
 * Engine services for plug-ins.  Every call runs on the framework thread,
 * inside an action.
 *
 * An instance's block is made here and freed here when the instance is
 * deleted, once its record no longer points at it (a stop alone keeps it: the
 * instance starts again with it); while an event is being dispatched the
 * memory is kept until the dispatch has returned (fsm_releaseBlock), so an
 * action may delete its own instance.
 */
#include "framework/fsm_services.h"

#include "framework/frameworks.h"
#include "framework/graph_model.h"
#include "framework/log.h"
#include "framework/menu.h"
#include "framework/plug.h"
#include "framework/remote_reg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

LOG_MODULE("FSM", LOG_ERR | LOG_WARN);

#define CHECK_INFO(f, failure)                                                                               \
    do {                                                                                                     \
        if (!(f)) {                                                                                          \
            logWarn("Invalid parameters");                                                                   \
            return failure;                                                                                  \
        }                                                                                                    \
    } while (0)

int32_t tolvarGetMyId(FSMInfo *fsmInfo)
{
    CHECK_INFO(fsmInfo, 0);
    return fsmInfo->plugId;
}

FSMInfo *tolvarCreateInstance(FSMInfo *master, FSMInfo *parent, void *data, const char *name, int typed)
{
    CHECK_INFO(master, nullptr);
    logTrace("plugId = %d, parentId = 0x%lx, fsmData = 0x%lx, name = %s", master->plugId,
             (unsigned long)(uintptr_t)parent, (unsigned long)(uintptr_t)data, name ? name : "(none)");
    FSMInfo *f = (FSMInfo *)calloc(1, sizeof *f);
    if (!f) {
        logError("Cannot allocate FSMInfo block, err = %s", strerror(errno));
        return nullptr;
    }
    f->def = master->def;
    f->range = master->range;
    f->range.next = nullptr;
    f->pInfo.firstEvent = master->pInfo.firstEvent;
    f->pInfo.lastEvent = master->pInfo.lastEvent;
    f->inUse = 1;
    f->state = (int32_t)f->def.startState;
    f->fsmData = data;
    /* The dialog slots and the menu are the instance's own from here on. */
    memset(f->def.dialog, 0, sizeof f->def.dialog);

    int32_t parentId = parent ? parent->plugId : master->plugId;
    fsm_appendBlock(f);
    /* The start notice runs the watchers' actions, and one may delete the new
     * instance at once: the creation counts as a dispatch, so the block
     * outlives such a deletion, and it is an instance only if its record
     * still holds the block afterwards. */
    fsm_dispatchEnter();
    int32_t id = tolvar_instanceCreate(master->plugId, 1, parentId, name, f, typed);
    plugInstance *inst = id >= 0 ? tolvar_findInstance(id) : nullptr;
    bool made = f->inUse && inst && !(inst->flags & PLUG_FLAG_FREE) && inst->userData == f;
    if (made) {
        f->plugId = id;
        logTrace("called, plugId = %d", id);
    } else {
        logWarn("Could not create instance");
        fsm_unlinkBlock(f);
        fsm_releaseBlock(f); /* a no-op when the deletion released it already */
    }
    fsm_dispatchLeave();
    return made ? f : nullptr;
}

int tolvarDeleteInstance(FSMInfo *caller, FSMInfo *instance)
{
    (void)caller;
    CHECK_INFO(instance, -1);
    int32_t id = instance->plugId;
    logTrace("called, plugId = %d", id);
    plugInstance *inst = tolvar_findInstance(id);
    if (!inst || inst->userData != instance || plugIdInstance(id) == 0)
        return -1;
    /* The block goes only after the record was reset under the graph lock:
     * until then the GUI thread may find it through the record.  The stop
     * notices run actions, which may delete this instance themselves: the
     * whole deletion counts as a dispatch, so the block outlives them and is
     * released once. */
    fsm_dispatchEnter();
    int rc = tolvar_instanceDelete(id);
    fsm_unlinkBlock(instance);
    fsm_releaseBlock(instance);
    fsm_dispatchLeave();
    fsm_freeRetiredMenus(); /* the record may have shown a replaced block */
    return rc;
}

int tolvarMoveInstance(FSMInfo *instance, FSMInfo *newParent)
{
    CHECK_INFO(instance, -1);
    CHECK_INFO(newParent, -1);
    logTrace("called, move plugId = %d to %d", instance->plugId, newParent->plugId);
    return tolvar_instanceMove(instance->plugId, newParent->plugId);
}

int tolvarCreateTimer(FSMInfo *fsmInfo, int ms, int32_t eventIndex)
{
    CHECK_INFO(fsmInfo, -1);
    logTrace("Creating timer for FSM %d = %d ms, event = %d", fsmInfo->plugId, ms, eventIndex);
    return tolvar_plugSetTimer(fsmInfo->plugId, fsmInfo->def.eventBase + eventIndex, ms);
}

int tolvarDeleteTimer(FSMInfo *fsmInfo)
{
    CHECK_INFO(fsmInfo, -1);
    logTrace("Deleting timer for FSM %d", fsmInfo->plugId);
    return tolvar_plugCancelTimer(fsmInfo->plugId);
}

int tolvarUpdateName(FSMInfo *fsmInfo, const char *name)
{
    CHECK_INFO(fsmInfo, -1);
    logTrace("Updating name for FSM %d", fsmInfo->plugId);
    return tolvar_plugName(fsmInfo->plugId, name);
}

const char *tolvarGetName(FSMInfo *fsmInfo)
{
    CHECK_INFO(fsmInfo, nullptr);
    logTrace("Get name for FSM %d", fsmInfo->plugId);
    plugInstance *inst = tolvar_findInstance(fsmInfo->plugId);
    return inst ? inst->name : nullptr;
}

void tolvarDoNotCount(FSMInfo *fsmInfo, int flag)
{
    if (!fsmInfo) {
        logWarn("Invalid parameters");
        return;
    }
    tolvar_nodeDoNotCount(fsmInfo->plugId, flag);
}

int tolvarSetFilterBit(FSMInfo *fsmInfo, int view, int on)
{
    CHECK_INFO(fsmInfo, -1);
    logInfo("Filtering %s for FSM %d", on ? "ON" : "OFF", fsmInfo->plugId);
    return tolvar_setFilterBit(fsmInfo->plugId, view, on);
}

int tolvarSetAlarm(FSMInfo *fsmInfo, int view, int level)
{
    CHECK_INFO(fsmInfo, -1);
    logInfo("Setting alarm %d for FSM %d", level, fsmInfo->plugId);
    return tolvar_setAlarm(fsmInfo->plugId, view, level);
}

int32_t tolvarPlugFind(int32_t *frameId, int32_t startPlugId, const char *text, int byPlugIn)
{
    return tolvar_plugFind(frameId, startPlugId, text, byPlugIn);
}

int32_t tolvarPlugFindNextChild(int32_t frameId, int32_t parentId, int32_t prevChild, char *name,
                                int nameFlag, graphNode **node)
{
    return tolvar_plugFindNextChild(frameId, parentId, prevChild, nameFlag ? name : nullptr, 0, nullptr, node,
                                    0);
}

int32_t tolvarPlugFindParent(int32_t frameId, int32_t childId, char *name)
{
    return tolvar_plugFindParent(frameId, childId, name);
}

int tolvarGraphLock(void)
{
    return graph_lock(0);
}

int tolvarGraphUnlock(void)
{
    return graph_unlock(0);
}

int32_t tolvarFrameworkNext(int32_t frameId, int all)
{
    return tolvar_frameworkNext(frameId, all);
}

menuItem *tolvarGetPlugMenu(int32_t frameId, int32_t plugId, uint32_t *menuOn, uint32_t *menuGhost)
{
    return tolvar_frameGetPlugMenu(frameId, plugId, nullptr, menuOn, menuGhost, nullptr);
}

int32_t tolvarRemoteRegister(FSMInfo *fsmInfo, uint32_t addr, int32_t port)
{
    CHECK_INFO(fsmInfo, -1);
    logTrace("Registering FSM %d to addr = 0x%lx, port = %d", fsmInfo->plugId, (unsigned long)addr, port);
    return tolvar_remoteRegister(addr, port, 0, 0, fsmInfo->plugId);
}

int32_t tolvarRevRemoteRegister(FSMInfo *fsmInfo, int32_t frameId)
{
    CHECK_INFO(fsmInfo, -1);
    logTrace("Registering FSM %d to frameId = %d", fsmInfo->plugId, frameId);
    return tolvar_remoteRegister(0, 0, 1, frameId, fsmInfo->plugId);
}

int tolvarRemoteReconnect(FSMInfo *fsmInfo)
{
    CHECK_INFO(fsmInfo, -1);
    logTrace("Reconnecting to known FSM's for FSM %d", fsmInfo->plugId);
    return tolvar_remoteReconnect(fsmInfo->plugId);
}

int tolvarRemoteUnRegisterAll(void)
{
    return tolvar_remoteUnRegisterAll();
}

/* ---- menus ------------------------------------------------------------------ */

namespace
{

/* Blocks replaced while an instance record still showed them: freed by the
 * next sweep that finds no record showing them, or at the final clean-up. */
std::vector<menuItem *> retired;

/* Whether an instance record of this framework still shows a block. */
bool blockShown(const menuItem *block)
{
    for (int slot = 0; slot < tolvar_plugCount(); slot++)
        for (plugInstance *inst = &tolvar_plugSlot(slot)->master; inst; inst = inst->next)
            if (inst->menu == block)
                return true;
    return false;
}

void freeBlock(menuItem *block)
{
    for (menuItem *item = block; item; item = item->next)
        free(item->subItems);
    free(block);
}

/* The masks from the table's on and ghost flags; -1 when the table does not fit them. */
int computeMasks(const FSMInfo *f, uint32_t *on, uint32_t *ghost)
{
    *on = *ghost = 0;
    int item = 0;
    for (int32_t i = 0; i < f->def.numEvents; i++) {
        const menuDef &e = f->def.menu[i];
        if (!e.name)
            continue;
        if (item >= MENU_MAX_ITEMS) {
            logWarn("FSM %d: more than %d menu items", f->plugId, (int)MENU_MAX_ITEMS);
            return -1;
        }
        if (e.on)
            *on |= menuItemBit(item);
        if (e.ghost)
            *ghost |= menuItemBit(item);
        int sub = 0;
        for (int32_t k = 0; e.subItems && k < e.numSubItems; k++) {
            const menuDef &se = e.subItems[k];
            if (!se.name)
                continue;
            if (sub >= MENU_MAX_SUB_ITEMS) {
                logWarn("FSM %d: more than %d sub-items under item %d", f->plugId, (int)MENU_MAX_SUB_ITEMS,
                        item);
                return -1;
            }
            if (se.on)
                *on |= menuSubItemBit(sub);
            if (se.ghost)
                *ghost |= menuSubItemBit(sub);
            sub++;
        }
        item++;
    }
    return 0;
}

menuItem *buildItems(const menuDef *table, int32_t entries, int32_t eventBase, int count)
{
    menuItem *block = (menuItem *)calloc((size_t)count, sizeof *block);
    if (!block) {
        logError("Could not allocate menu block, err = %s", strerror(errno));
        return nullptr;
    }
    int n = 0;
    for (int32_t i = 0; i < entries && n < count; i++) {
        if (!table[i].name)
            continue;
        menuItem &item = block[n];
        item.event = eventBase + i;
        snprintf(item.name, sizeof item.name, "%.*s", (int)MENU_NAME_MAX_CHARS, table[i].name);
        item.next = n + 1 < count ? &block[n + 1] : nullptr;
        n++;
    }
    return block;
}

/* Frees a replaced block now, or retires it while a record shows it (graph lock held). */
void releaseBlock(menuItem *block)
{
    if (!block)
        return;
    if (blockShown(block))
        retired.push_back(block);
    else
        freeBlock(block);
}

void sweepRetired(void)
{
    for (size_t i = 0; i < retired.size();) {
        if (blockShown(retired[i])) {
            i++;
            continue;
        }
        freeBlock(retired[i]);
        retired[i] = retired.back();
        retired.pop_back();
    }
}

int namedEntries(const menuDef *table, int32_t entries)
{
    int n = 0;
    for (int32_t i = 0; table && i < entries; i++)
        if (table[i].name)
            n++;
    return n;
}

} // namespace

int tolvarChangeMenu(FSMInfo *f)
{
    CHECK_INFO(f, -1);
    logTrace("FSM %d", f->plugId);
    if (!f->def.menu)
        return 0;
    uint32_t on, ghost;
    if (computeMasks(f, &on, &ghost) < 0)
        return -1;
    int count = namedEntries(f->def.menu, f->def.numEvents);
    menuItem *block = nullptr;
    if (count > 0) {
        block = buildItems(f->def.menu, f->def.numEvents, f->def.eventBase, count);
        if (!block)
            return -1;
        menuItem *item = block;
        for (int32_t i = 0; i < f->def.numEvents; i++) {
            const menuDef &e = f->def.menu[i];
            if (!e.name)
                continue;
            int subs = namedEntries(e.subItems, e.numSubItems);
            if (subs > 0) {
                item->subItems = buildItems(e.subItems, e.numSubItems, f->def.subMenuEventBase, subs);
                if (!item->subItems) {
                    freeBlock(block);
                    return -1;
                }
            }
            item = item->next;
        }
    }
    logTrace("Menu flags: 0x%lx, 0x%lx", (unsigned long)on, (unsigned long)ghost);

    /* The new block goes in under the graph lock; the old one is freed only
     * once no record shows it (instances copy their plug-in's block).  The
     * watchers are told after the lock is given back: their actions run
     * inside the notice and must not run while this holds the lock. */
    graph_lock(0);
    menuItem *old = f->pInfo.menu;
    f->pInfo.menu = block;
    f->pInfo.menuOn = on;
    f->pInfo.menuGhost = ghost;
    plugInstance *inst = tolvar_findInstance(f->plugId);
    bool running = inst && tolvar_plugSlot(plugIdSlot(f->plugId))->info;
    if (running)
        inst->menu = block; /* even an empty menu replaces the old block */
    if (old != block)
        releaseBlock(old);
    sweepRetired();
    graph_unlock(0);
    /* The record took the block above, under the lock; the notice passes no
     * block pointer on past the release. */
    return running ? tolvar_plugMenu(f->plugId, on, ghost, nullptr) : 0;
}

int tolvarUpdateMenu(FSMInfo *f)
{
    if (!f || !f->def.menu) {
        logWarn("Invalid parameters");
        return -1;
    }
    logTrace("Updating menu for FSM %d", f->plugId);
    uint32_t on, ghost;
    if (computeMasks(f, &on, &ghost) < 0)
        return -1;
    f->pInfo.menuOn = on;
    f->pInfo.menuGhost = ghost;
    return tolvar_plugMenu(f->plugId, on, ghost, nullptr);
}

void fsm_freeMenu(FSMInfo *f)
{
    if (!f)
        return;
    graph_lock(0);
    releaseBlock(f->pInfo.menu);
    f->pInfo.menu = nullptr;
    sweepRetired();
    graph_unlock(0);
}

void fsm_freeRetiredMenus(void)
{
    graph_lock(0);
    sweepRetired();
    graph_unlock(0);
}
