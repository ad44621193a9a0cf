/*
 * Plug-in slots, instances, their flags and the instance tree, and the life
 * cycle of slots (initialise, start, shut down, reconfigure).
 *
 * Six slots are filled in registration order; a slot's master (instance 0) is
 * embedded in the slot record, further instances come in blocks appended to
 * the master's chain.  An instance's number is its position in that chain.
 * Records are never moved or freed while the framework runs: a deleted
 * instance stays in place marked free until creation takes it again, so a
 * pointer to a record stays valid and broadcasts may walk past deletions.
 *
 * The tree used by broadcasts and child iterations is the graph model's:
 * a started instance is a node with an edge from its parent's node (a master
 * from the framework's root node "frame0").  Node changes are made under the
 * graph lock; lookups that the GUI thread makes take it too.
 *
 * Everything else runs on the framework thread only.  Log module "plug".
 */
#include "framework/plug.h"

#include "framework/frameworks.h"
#include "framework/graph_model.h"
#include "framework/log.h"
#include "framework/remote_reg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

LOG_MODULE("plug", LOG_ERR | LOG_WARN);

namespace
{

plugEntry slots[TOLVAR_MAX_PLUGS];
int slotCount = 0;

/* Each slot's records by instance number (0 the master), so that a plug id is
 * found in constant time, and the lowest number that may be free.  The
 * vectors hold pointers: the records themselves never move. */
std::vector<plugInstance *> byNumber[TOLVAR_MAX_PLUGS];
int32_t freeHint[TOLVAR_MAX_PLUGS];

/* Records in use but not started, over all slots.  Starting one instance
 * looks for not-started children of it only while there are any: without
 * this, every creation would walk every instance of every slot. */
long unstarted = 0;

/* Every block ever allocated, so that tests can start afresh. */
struct blockList {
    plugInstance *block;
    blockList *next;
} *allBlocks = nullptr;

bool infoValid(const plugInfo *p)
{
    return p->name && p->start && p->stop && p->common && (p->catchAll || p->handlers);
}

void copyName(char *dst, const char *src)
{
    strncpy(dst, src ? src : "", PLUG_NAME_LEN);
    dst[PLUG_NAME_LEN] = '\0';
}

void copyMenu(plugInstance *inst, const plugInfo *info)
{
    if (info && (tolvar_options() & TOLVAR_OPT_MENUS)) {
        inst->menu = info->menu;
        inst->menuOn = info->menuOn;
        inst->menuGhost = info->menuGhost;
    } else {
        inst->menu = nullptr;
        inst->menuOn = inst->menuGhost = 0;
    }
}

/* A zeroed block of free records, parent `parentId`, chained in order. */
plugInstance *allocBlock(int count, int32_t parentId, const plugInfo *info)
{
    plugInstance *block = (plugInstance *)calloc((size_t)count, sizeof *block);
    blockList *link = (blockList *)malloc(sizeof *link);
    if (!block || !link) {
        logWarn("Cannot allocate instances, errno = %s", strerror(errno));
        free(block);
        free(link);
        return nullptr;
    }
    for (int i = 0; i < count; i++) {
        block[i].flags = PLUG_FLAG_FREE;
        block[i].parent = parentId;
        copyMenu(&block[i], info);
        block[i].next = i + 1 < count ? &block[i + 1] : nullptr;
    }
    link->block = block;
    link->next = allBlocks;
    allBlocks = link;
    return block;
}

/* Appends a block to the end of a slot's chain.  Under the graph lock: the
 * GUI thread looks plug ids up in the same vector, which may move. */
void appendBlock(int slot, plugInstance *block, int count)
{
    graph_lock(0);
    byNumber[slot].back()->next = block;
    for (int i = 0; i < count; i++)
        byNumber[slot].push_back(&block[i]);
    graph_unlock(0);
}

/* The instance of a plug id; the frame's slot count bounds the slot. */
plugInstance *findIn(framework *frame, int32_t plugId)
{
    if (plugId < 0)
        return nullptr;
    int slot = plugIdSlot(plugId);
    int count = frame ? frame->numPlugs : slotCount;
    plugEntry *table = frame ? frame->plugs : slots;
    if (slot >= count || !table)
        return nullptr;
    if (table == slots) {
        size_t n = (size_t)plugIdInstance(plugId);
        return n < byNumber[slot].size() ? byNumber[slot][n] : nullptr;
    }
    plugInstance *inst = &table[slot].master;
    for (int32_t n = plugIdInstance(plugId); inst && n > 0; n--)
        inst = inst->next;
    return inst;
}

plugInstance *nodeInstance(graphNode *node)
{
    if (!node)
        return nullptr;
    nodeData *data = graph_getNodeDataRef(node);
    if (!data || !data->object)
        return nullptr;
    /* A framework's root node stands for no instance. */
    for (framework *f = tolvar_ownFramework(); f; f = f->next)
        if (data->object == f)
            return nullptr;
    return (plugInstance *)data->object;
}

int notifyWatchers(plugInstance *inst)
{
    int changedSlot = plugIdSlot(inst->plugId);
    plugNotify body;
    body.frameId = toNet32((int32_t)0);
    body.plugId = toNet32(inst->plugId);
    body.started = (int32_t)(inst->flags & PLUG_FLAG_STARTED);
    body.trigger = (int32_t)(inst->flags & PLUG_FLAG_TRIGGER);
    body.menu = (int32_t)(inst->flags & PLUG_FLAG_MENU);
    body.dialog = (int32_t)(inst->flags & PLUG_FLAG_DIALOG);
    for (int slot = 0; slot < slotCount; slot++) {
        if (slot == changedSlot)
            continue;
        plugEntry &w = slots[slot];
        if (!w.info || !(w.master.flags & PLUG_FLAG_STARTED))
            continue;
        int32_t watched = w.info->watchedEvent;
        if (watched >= 0 &&
            (watched < slots[changedSlot].firstEvent || watched > slots[changedSlot].lastEvent))
            continue;
        plugNotify copy = body; /* the handler converts words in place */
        if (tolvar_postCommonEvent(EVDIR_ONEWAY, plugIdMake(slot, 0), COMMON_PLUG_NOTIFY, 0, &copy) < 0) {
            logWarn("Could not notify plugin %d", slot);
            return -1;
        }
    }
    return 0;
}

/* Starts one instance: its start handler, then the started bit. */
void startOne(plugEntry &e, plugInstance *inst)
{
    logInfoAs("tolvar_startPlugins", "Starting up: %s (instance = %d)", inst->name,
              plugIdInstance(inst->plugId));
    int rc = e.info->start(inst->plugId, inst, inst->userData, plugIdInstance(inst->plugId));
    if (rc < 0) {
        logWarnAs("tolvar_startPlugins", "Unable to start plugin: %s", inst->name);
        return;
    }
    ChangeFlag(inst->plugId, PLUG_FLAG_STARTED, 1);
}

/* Stops one started instance; 0 when its stop handler succeeded. */
int stopOne(plugEntry &e, plugInstance *inst)
{
    if (!(inst->flags & PLUG_FLAG_STARTED) || e.info->stop(inst->plugId, inst->userData) < 0) {
        logWarnAs("tolvar_shutdownPlugin", "Unable to shutdown plugin: %d", inst->plugId);
        return -1;
    }
    ChangeFlag(inst->plugId, PLUG_FLAG_STARTED, 0);
    return 0;
}

/* Instance records are written under the graph lock: the GUI thread reads
 * flags, names and user data (under that lock) while it draws and asks for
 * dialogs. */
void setFlags(plugInstance *inst, uint32_t flags)
{
    graph_lock(0);
    inst->flags = flags;
    graph_unlock(0);
}

void resetRecord(plugInstance *inst, const plugInfo *info)
{
    if (!(inst->flags & (PLUG_FLAG_FREE | PLUG_FLAG_STARTED)))
        unstarted--;
    graph_lock(0);
    inst->name[0] = '\0';
    inst->flags = PLUG_FLAG_FREE;
    inst->dialogSubscribed = 0;
    inst->node = nullptr;
    inst->plugId = 0;
    inst->userData = nullptr;
    copyMenu(inst, info);
    graph_unlock(0);
}

} // namespace

/* ---- the slot table --------------------------------------------------- */

int tolvar_plugCount(void)
{
    return slotCount;
}

plugEntry *tolvar_plugSlot(int slot)
{
    return slot >= 0 && slot < slotCount ? &slots[slot] : nullptr;
}

plugEntry *tolvar_plugTable(void)
{
    return slots;
}

plugInstance *tolvar_findInstance(int32_t plugId)
{
    return findIn(nullptr, plugId);
}

plugInstance *tolvar_instanceFind(framework *frame, int32_t plugId)
{
    return findIn(frame, plugId);
}

void tolvar_plugReset(void)
{
    tolvar_clearTimers();
    while (allBlocks) {
        blockList *next = allBlocks->next;
        free(allBlocks->block);
        free(allBlocks);
        allBlocks = next;
    }
    memset(slots, 0, sizeof slots);
    for (int slot = 0; slot < TOLVAR_MAX_PLUGS; slot++) {
        byNumber[slot].clear();
        freeHint[slot] = 1;
    }
    slotCount = 0;
    unstarted = 0;
}

/* ---- registration and instances ---------------------------------------- */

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
    copyName(e.master.name, name);
    byNumber[slot].assign(1, &e.master);
    freeHint[slot] = 1;
    unstarted++;
    return e.master.plugId;
}

/* The slot the test hook caps (-1: none) and the numbers it may hand out then, its master's 0 included. */
static int cappedSlot = -1;
static int cappedNumbers = PLUG_ID_SLOT_FACTOR;

void tolvar_testInstanceCap(int slot, int cap)
{
    bool valid = cap > 0 && cap < PLUG_ID_SLOT_FACTOR;
    cappedSlot = valid ? slot : -1;
    cappedNumbers = valid ? cap + 1 : PLUG_ID_SLOT_FACTOR;
}

int32_t tolvar_instanceCreate(int32_t myId, int bAutoStart, int32_t parentId, const char *name,
                              void *userData, int typed)
{
    (void)bAutoStart; /* every new instance is started at once */
    plugEntry *e = myId >= 0 ? tolvar_plugSlot(plugIdSlot(myId)) : nullptr;
    if (!e || !tolvar_findInstance(parentId)) {
        logWarn("Invalid parameter, myId = %d, parentId = %d", myId, parentId);
        return -1;
    }
    if (!e->master.next || !e->info) {
        logWarn("Plugin %d not initialized for instances", myId);
        return -1;
    }
    int slot = plugIdSlot(myId);
    std::vector<plugInstance *> &records = byNumber[slot];
    int32_t position = freeHint[slot] < 1 ? 1 : freeHint[slot];
    while ((size_t)position < records.size() && !(records[(size_t)position]->flags & PLUG_FLAG_FREE))
        position++;
    if (slot == cappedSlot && position >= cappedNumbers) {
        logWarn("Out of instances for plugin %d", myId);
        return -1;
    }
    plugInstance *inst = (size_t)position < records.size() ? records[(size_t)position] : nullptr;
    if (!inst) {
        int count = e->info->instancesPerBlock;
        if (count <= 0) {
            logWarn("Plugin %d not initialized for instances", myId);
            return -1;
        }
        /* A number past 99999 would read as a plug id of the next slot: the
         * last block is cut to the numbers that are left. */
        int room = PLUG_ID_SLOT_FACTOR - (int)records.size();
        if (room <= 0) {
            logWarn("Out of instances for plugin %d", myId);
            return -1;
        }
        if (count > room)
            count = room;
        plugInstance *block = allocBlock(count, myId, e->info);
        if (!block)
            return -1;
        position = (int32_t)records.size();
        appendBlock(slot, block, count);
        e->allocated += count;
        inst = block;
    }
    freeHint[slot] = position + 1;
    unstarted++;
    graph_lock(0);
    inst->flags &= ~(uint32_t)PLUG_FLAG_FREE;
    inst->dialogSubscribed = 0; /* a new instance starts with no dialog subscriber */
    inst->parent = parentId;
    inst->plugId = plugIdMake(slot, position);
    if (name)
        copyName(inst->name, name);
    else
        snprintf(inst->name, sizeof inst->name, "%d%d", tolvar_myFrameId(), inst->plugId);
    inst->userData = userData ? userData : e->info->userData;
    if (typed)
        inst->flags |= PLUG_FLAG_TYPED;
    else
        inst->flags &= ~(uint32_t)PLUG_FLAG_TYPED;
    int32_t id = inst->plugId;
    graph_unlock(0);
    if (tolvar_startPlugins(id, 0) < 0)
        return -1;
    /* The start notice may have deleted it (and even handed its number on). */
    if ((inst->flags & PLUG_FLAG_FREE) || inst->plugId != id) {
        logWarn("Instance %d was deleted while it started", id);
        return -1;
    }
    return id;
}

int tolvar_instanceDelete(int32_t plugId)
{
    tolvar_shutdownPlugin(plugId);
    plugEntry *e = plugId >= 0 ? tolvar_plugSlot(plugIdSlot(plugId)) : nullptr;
    if (!e) {
        logWarn("Cannot find instance %d", plugId);
        return -1;
    }
    plugInstance *inst = tolvar_findInstance(plugId);
    if (!inst)
        return -1;
    /* A stop handler that failed leaves the instance started; it goes all the
     * same, and its node with it: a node left behind would stand for a free
     * record (cutting child walks there) and later for whichever instance
     * takes the number. */
    if (!(inst->flags & PLUG_FLAG_FREE) && (inst->flags & PLUG_FLAG_STARTED))
        ChangeFlag(plugId, PLUG_FLAG_STARTED, 0);
    resetRecord(inst, e->info);
    int32_t number = plugIdInstance(plugId);
    if (number > 0 && number < freeHint[plugIdSlot(plugId)])
        freeHint[plugIdSlot(plugId)] = number;
    return 0;
}

int tolvar_instanceMove(int32_t plugId, int32_t newParentId)
{
    plugInstance *inst = tolvar_findInstance(plugId);
    if (!inst) {
        logWarn("Cannot find instance %d", plugId);
        return -1;
    }
    plugInstance *parent = tolvar_findInstance(newParentId);
    if (!parent) {
        logWarn("Cannot find instance %d", newParentId);
        return -1;
    }
    graph_lock(0);
    graphNode *node = (graphNode *)inst->node;
    graphNode *moved = nullptr;
    /* Only leaves move: the graph moves a node alone, without its subtree,
     * and would leave the instance's children hanging. */
    if (node && parent->node && !graph_firstChild(node, nullptr, 0, nullptr, nullptr))
        moved = graph_mvNode(node, (graphNode *)parent->node);
    if (moved)
        inst->node = moved;
    graph_unlock(0);
    if (!moved) {
        logWarn("Could not move instance %d under %d", plugId, newParentId);
        return -1;
    }
    return 0;
}

/* ---- flags ------------------------------------------------------------- */

int ChangeFlag(int32_t plugId, uint32_t mask, int bOn)
{
    plugInstance *inst = tolvar_findInstance(plugId);
    if (!inst) {
        logWarn("Cannot find instance for plugId %d", plugId);
        return -1;
    }
    bool wasRunning = (inst->flags & (PLUG_FLAG_STARTED | PLUG_FLAG_FREE)) == PLUG_FLAG_STARTED;
    setFlags(inst, bOn ? inst->flags | mask : inst->flags & ~mask);
    bool running = (inst->flags & (PLUG_FLAG_STARTED | PLUG_FLAG_FREE)) == PLUG_FLAG_STARTED;
    if (!(inst->flags & PLUG_FLAG_FREE) && wasRunning != running)
        unstarted += running ? -1 : 1;

    if (mask == PLUG_FLAG_STARTED) {
        graph_lock(0);
        if (bOn) {
            nodeData data = {};
            snprintf(data.label, sizeof data.label, "%.*s", (int)GRAPH_LABEL_MAX, inst->name);
            data.object = inst;
            data.type = (inst->flags & PLUG_FLAG_TYPED) ? 1 : 0;
            framework *own = tolvar_ownFramework();
            graphNode *parentNode = nullptr;
            if (inst->parent >= 0) {
                plugInstance *parent = tolvar_findInstance(inst->parent);
                parentNode = parent ? (graphNode *)parent->node : nullptr;
                if (!parentNode) {
                    graph_unlock(0);
                    return -1;
                }
            } else if (own) {
                parentNode = own->rootNode;
            }
            graphNode *node = graph_addNode(&data, own ? own->root : nullptr);
            if (!node) {
                logWarn("Could not create plugin node");
                graph_unlock(0);
                return -1;
            }
            inst->node = node;
            if (parentNode) {
                graphEdgeEnds ends = {parentNode, node};
                if (!graph_addEdge(&ends, own ? own->root : nullptr)) {
                    logWarn("Could not create plugin edge");
                    graph_unlock(0);
                    return -1;
                }
            }
        } else if (inst->node) {
            framework *own = tolvar_ownFramework();
            graph_rmNode((graphNode *)inst->node, own ? own->root : nullptr, 0);
            inst->node = nullptr;
        }
        graph_unlock(0);
    }
    graph_lock(0); /* the main thread sets the mark when it asks for a dialog */
    bool subscribed = inst->dialogSubscribed != 0;
    graph_unlock(0);
    if (mask == PLUG_FLAG_DIALOG && !subscribed) {
        logTrace("Skipping notifying anyone about dialog change");
        return 0;
    }
    if (tolvar_outRegNotify(inst, mask) < 0)
        return -1;
    if (mask & 0x7ff0000u)
        return 0;
    if (notifyWatchers(inst) < 0)
        return -1;
    setFlags(inst, inst->flags & ~(uint32_t)(PLUG_FLAG_TRIGGER | PLUG_FLAG_MENU | PLUG_FLAG_DIALOG));
    return 0;
}

int tolvar_plugDialog(int32_t plugId)
{
    if (plugId < 0 || !tolvar_plugSlot(plugIdSlot(plugId))) {
        logWarn("Invalid plugId = %d", plugId);
        return -1;
    }
    return ChangeFlag(plugId, PLUG_FLAG_DIALOG, 1);
}

int tolvar_plugMenu(int32_t plugId, uint32_t menuOn, uint32_t menuGhost, menuItem *menu)
{
    plugInstance *inst = tolvar_findInstance(plugId);
    if (!inst) {
        logWarn("Cannot find instance for plugId %d", plugId);
        return -1;
    }
    graph_lock(0); /* the graph window reads the menu on the GUI thread */
    inst->menuOn = menuOn;
    inst->menuGhost = menuGhost;
    if (menu)
        inst->menu = menu;
    graph_unlock(0);
    return ChangeFlag(plugId, PLUG_FLAG_MENU, 1);
}

int tolvar_plugTrigger(int32_t plugId, int second)
{
    if (plugId < 0 || !tolvar_plugSlot(plugIdSlot(plugId))) {
        logWarn("Invalid plugId = %d", plugId);
        return -1;
    }
    return ChangeFlag(plugId, second ? PLUG_FLAG_TRIGGER2 : PLUG_FLAG_TRIGGER, 1);
}

static int clearBits(int32_t plugId, uint32_t bits)
{
    plugInstance *inst = tolvar_findInstance(plugId);
    if (!inst) {
        logWarn("Cannot find instance for plugId %d", plugId);
        return -1;
    }
    setFlags(inst, inst->flags & ~bits);
    return 0;
}

int tolvar_plugClearTrigger(int32_t plugId)
{
    return clearBits(plugId, PLUG_FLAG_TRIGGER | PLUG_FLAG_TRIGGER2);
}

int tolvar_plugClearMenu(int32_t plugId)
{
    return clearBits(plugId, PLUG_FLAG_MENU);
}

int tolvar_plugClearDialog(int32_t plugId)
{
    return clearBits(plugId, PLUG_FLAG_DIALOG);
}

int tolvar_setFilterBit(int32_t plugId, int graphId, int bOn)
{
    if (graphId < 1 || graphId > 8) {
        logWarn("Invalid graphId = %d", graphId);
        return -1;
    }
    graph_markGraphChanged(graphId, 0, nullptr);
    return ChangeFlag(plugId, plugFilterBit(graphId), bOn);
}

int tolvar_setAlarm(int32_t plugId, int graphId, int level)
{
    if (graphId < 1 || graphId > 8) {
        logWarn("Invalid graphId = %d", graphId);
        return -1;
    }
    plugInstance *inst = tolvar_findInstance(plugId);
    if (!inst) {
        logWarn("Cannot find instance for plugId %d", plugId);
        return -1;
    }
    graph_lock(0); /* the GUI thread replaces the drawing records it looks at */
    if (inst->node)
        graph_setNodeAlarm((graphNode *)inst->node, graphId, level);
    graph_unlock(0);
    return ChangeFlag(plugId, ((uint32_t)level << 24) & 0x7000000u, 1);
}

/* ---- lookups ------------------------------------------------------------ */

int32_t tolvar_plugFind(int32_t *frameId, int32_t startPlugId, const char *text, int byPlugName)
{
    if (!frameId || !text)
        return -1;
    framework *only = nullptr;
    if (*frameId != -1) {
        only = tolvar_findFramework(*frameId);
        if (!only || !only->active) {
            logWarn("Framework invalid: %d", *frameId);
            return -1;
        }
    }
    for (framework *f = only ? only : tolvar_ownFramework(); f; f = only ? nullptr : f->next) {
        if (!f->active || !f->plugs)
            continue;
        for (int slot = startPlugId < 0 ? 0 : plugIdSlot(startPlugId); slot < f->numPlugs; slot++) {
            plugEntry &e = f->plugs[slot];
            if (byPlugName) {
                if (e.info && e.info->name && strstr(text, e.info->name)) {
                    *frameId = f->frameId;
                    return plugIdMake(slot, 0);
                }
                continue;
            }
            int32_t n = 0;
            for (plugInstance *inst = &e.master; inst; inst = inst->next, n++)
                if (!(inst->flags & PLUG_FLAG_FREE) && strcmp(inst->name, text) == 0) {
                    *frameId = f->frameId;
                    return plugIdMake(slot, n);
                }
        }
    }
    return -1;
}

graphNode *tolvar_plugFindNode(int32_t frameId, int32_t plugId)
{
    /* The framework too is found under the lock: a remote one is unlinked
     * and freed under it. */
    graph_lock(0);
    framework *f = tolvar_findFramework(frameId);
    if (!f) {
        graph_unlock(0);
        logWarn("Framework invalid: %d", frameId);
        return nullptr;
    }
    plugInstance *inst = findIn(f, plugId);
    graphNode *node = inst && !(inst->flags & PLUG_FLAG_FREE) && (inst->flags & PLUG_FLAG_STARTED)
                          ? (graphNode *)inst->node
                          : nullptr;
    graph_unlock(0);
    return node;
}

int tolvar_plugName(int32_t plugId, const char *name)
{
    plugInstance *inst = tolvar_findInstance(plugId);
    if (!inst) {
        logWarn("Cannot find instance for plugId %d", plugId);
        return -1;
    }
    graph_lock(0); /* the GUI thread reads names under the lock */
    copyName(inst->name, name);
    graphNode *node = (graphNode *)inst->node;
    int rc = node ? graph_setNodeLabel(node, inst->name) : -1;
    graph_unlock(0);
    return rc;
}

int tolvar_nodeName(graphNode *node, char *name)
{
    if (!name)
        return -1;
    graph_lock(0);
    plugInstance *inst = nodeInstance(node);
    if (inst)
        memcpy(name, inst->name, PLUG_NAME_LEN + 1);
    graph_unlock(0);
    return inst ? 0 : -1;
}

int tolvar_nodePlugId(graphNode *node, int32_t *frameId, int32_t *plugId)
{
    graph_lock(0);
    plugInstance *inst = nodeInstance(node);
    if (inst) {
        if (frameId)
            *frameId = 0;
        if (plugId)
            *plugId = inst->plugId;
    }
    graph_unlock(0);
    return inst ? 0 : -1;
}

int tolvar_nodeInvisible(graphNode *node, int graphId)
{
    if (!node || !graph_getNodeDataRef(node))
        return 0;
    plugInstance *inst = nodeInstance(node);
    if (!inst)
        return graph_getNodeInvisible(node) ? 1 : 0;
    if (graphId >= 1 && graphId <= 8 && (inst->flags & plugFilterBit(graphId)))
        return 1;
    return graph_getNodeInvisible(node) ? 1 : 0;
}

int tolvar_nodeDoNotCount(int32_t plugId, int value)
{
    plugInstance *inst = tolvar_findInstance(plugId);
    if (!inst) {
        logWarn("Cannot find instance for plugId %d", plugId);
        return -1;
    }
    graph_lock(0); /* the DOT writer reads the flag on the GUI thread */
    if (inst->node)
        graph_setDoNotCount((graphNode *)inst->node, value);
    graph_unlock(0);
    return value;
}

graphNode *tolvar_nodeFindNextChild(int32_t frameId, graphNode *parent, graphNode *prevChild, char *name,
                                    int graphId, int *invisible, void **cursor, int *typed)
{
    (void)frameId;
    (void)prevChild;
    if (!parent || !cursor) {
        logWarn("Bad parameters");
        return nullptr;
    }
    graph_lock(0);
    graphNode *child = nullptr;
    for (;;) {
        int childTyped = 0;
        graphEdge *edge = (graphEdge *)*cursor;
        child = edge ? graph_nextChild(edge->to, &edge, &childTyped)
                     : graph_firstChild(parent, &edge, 0, nullptr, &childTyped);
        *cursor = edge;
        if (typed)
            *typed = childTyped;
        if (!child || !graph_getNodeDataRef(child)) {
            child = nullptr;
            break;
        }
        plugInstance *inst = nodeInstance(child);
        if (!inst) {
            if (name) {
                strncpy(name, graph_getNodeDataRef(child)->label, PLUG_NAME_LEN);
                name[PLUG_NAME_LEN] = '\0';
            }
            if (invisible)
                *invisible = graph_getNodeInvisible(child);
            break;
        }
        bool hidden = graphId >= 1 && graphId <= 8 && (inst->flags & plugFilterBit(graphId));
        if (graphId && !invisible && hidden)
            continue;
        if (name)
            memcpy(name, inst->name, PLUG_NAME_LEN + 1);
        if (graphId && invisible)
            *invisible = hidden ? 1 : graph_getNodeInvisible(child);
        break;
    }
    graph_unlock(0);
    return child;
}

int32_t tolvar_plugFindNextChild(int32_t frameId, int32_t parentId, int32_t chiildId, char *name, int graphId,
                                 int *invisible, graphNode **nodeOut, int typedFilter)
{
    graph_lock(0); /* as in tolvar_plugFindNode */
    framework *f = tolvar_findFramework(frameId);
    if (!f) {
        graph_unlock(0);
        logWarn("Framework invalid: %d", frameId);
        return -1;
    }
    if (parentId < 0 || plugIdSlot(parentId) >= f->numPlugs || plugIdSlot(chiildId) >= f->numPlugs) {
        graph_unlock(0);
        logWarn("Invalid parameters, parentId = %d, chiildId = %d", parentId, chiildId);
        return -1;
    }
    int32_t result = -1;
    graphNode *candidate = nullptr;
    int candidateTyped = 0;
    if (chiildId < 0) {
        plugInstance *parent = findIn(f, parentId);
        if (parent && parent->node) {
            graphEdge *edge = nullptr;
            candidate = graph_firstChild((graphNode *)parent->node, &edge, 0, nullptr, &candidateTyped);
        }
    } else {
        plugInstance *child = findIn(f, chiildId);
        if (child && child->node)
            candidate = graph_nextSibling((graphNode *)child->node, 0, nullptr, &candidateTyped);
    }
    while (candidate) {
        plugInstance *inst = nodeInstance(candidate);
        if (!inst || (inst->flags & PLUG_FLAG_FREE))
            break;
        bool typeOk = typedFilter == 2 || typedFilter == candidateTyped;
        bool hidden = graphId >= 1 && graphId <= 8 && (inst->flags & plugFilterBit(graphId));
        if (typeOk && !(graphId && !invisible && hidden)) {
            if (name)
                memcpy(name, inst->name, PLUG_NAME_LEN + 1);
            if (graphId && invisible)
                *invisible = (int)(inst->flags & plugFilterBit(graphId));
            if (nodeOut)
                *nodeOut = candidate;
            result = inst->plugId;
            break;
        }
        candidate = graph_nextSibling(candidate, 0, nullptr, &candidateTyped);
    }
    graph_unlock(0);
    return result;
}

int tolvar_plugChildren(int32_t frameId, int32_t parentId, int typedFilter, std::vector<int32_t> &ids)
{
    graph_lock(0);
    framework *f = tolvar_findFramework(frameId);
    if (!f || parentId < 0 || plugIdSlot(parentId) >= f->numPlugs) {
        graph_unlock(0);
        logWarn("Invalid parameters, frameId = %d, parentId = %d", frameId, parentId);
        return -1;
    }
    plugInstance *parent = findIn(f, parentId);
    graphNode *candidate = nullptr;
    int typed = 0;
    if (parent && parent->node) {
        graphEdge *edge = nullptr;
        candidate = graph_firstChild((graphNode *)parent->node, &edge, 0, nullptr, &typed);
    }
    for (; candidate; candidate = graph_nextSibling(candidate, 0, nullptr, &typed)) {
        plugInstance *inst = nodeInstance(candidate);
        if (!inst || (inst->flags & PLUG_FLAG_FREE))
            break; /* as the search one child at a time stops there */
        if (typedFilter == 2 || typedFilter == typed)
            ids.push_back(inst->plugId);
    }
    graph_unlock(0);
    return 0;
}

int32_t tolvar_plugFindParent(int32_t frameId, int32_t childId, char *name)
{
    framework *f = tolvar_findFramework(frameId);
    if (!f) {
        logWarn("Framework invalid: %d", frameId);
        return -1;
    }
    if (childId < 0 || plugIdSlot(childId) >= f->numPlugs) {
        logWarn("Invalid parameter, childId = %d", childId);
        return -1;
    }
    plugInstance *child = findIn(f, childId);
    if (!child) {
        logWarn("Cannot find instance for plugId %d", childId);
        return -1;
    }
    if (name) {
        plugInstance *parent = findIn(f, child->parent);
        if (!parent) {
            logWarn("Cannot find instance for plugId %d", child->parent);
            return -1;
        }
        memcpy(name, parent->name, PLUG_NAME_LEN + 1);
    }
    return child->parent;
}

/* ---- life cycle ---------------------------------------------------------- */

int tolvar_initPlugin(int32_t plugId, int32_t parentId)
{
    plugEntry *e = plugId >= 0 ? tolvar_plugSlot(plugIdSlot(plugId)) : nullptr;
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
    copyMenu(&e->master, info);
    e->master.userData = info->userData;
    e->master.plugId = plugId;
    int rc = 0;
    e->allocated = 0;
    std::vector<plugInstance *> &records = byNumber[plugIdSlot(plugId)];
    if (records.size() > 1) {
        /* Initialised again after it was forgotten: its records are kept (they
         * never move) and handed out afresh. */
        for (size_t n = 1; n < records.size(); n++) {
            if (!(records[n]->flags & PLUG_FLAG_FREE))
                resetRecord(records[n], info);
            records[n]->parent = plugId;
        }
        freeHint[plugIdSlot(plugId)] = 1;
        e->allocated = (int32_t)records.size() - 1;
    } else if (info->instancesPerBlock > 0) {
        plugInstance *block = allocBlock(info->instancesPerBlock, plugId, info);
        if (block) {
            appendBlock(plugIdSlot(plugId), block, info->instancesPerBlock);
            e->allocated = info->instancesPerBlock;
        } else {
            rc = -1;
        }
    }
    logInfo("Initialized plugin %d: %s (%d - %d), menu flags = 0x%lx 0x%lx", plugId, info->name,
            info->firstEvent, info->lastEvent, (unsigned long)info->menuOn, (unsigned long)info->menuGhost);
    return rc;
}

int tolvar_initPlugins(void)
{
    for (int slot = 0; slot < slotCount; slot++)
        if (slots[slot].master.flags & PLUG_FLAG_AUTOSTART)
            tolvar_initPlugin(plugIdMake(slot, 0), -1);
    int rc = (tolvar_options() & TOLVAR_OPT_REMOTE) ? tolvar_frameTablesOpen() : 0;
    tolvar_clearTimers();
    return rc;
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
    /* Modes other than 0 (never the program's) serve other frameworks on a
     * datagram IPC of this framework's own, opened through the IPC manager. */
    framework *frame = tolvar_ownFramework();
    if (mode != 0 && frame && frame->ipcId < 0) {
        ipcMgrRequestHead head = {};
        head.command = IPCMGR_REQ_OPEN;
        head.ipcId = -1;
        head.port = mode == 1 ? 8085 : 8086;
        head.requester = -1; /* the IPC id comes back as 801 to the framework */
        strcpy(head.name, "EvtMgr");
        if (tolvar_remoteLink(&head, nullptr) < 0) {
            logError("Cannot create eventmgr IPC");
            return -1;
        }
    }
    if (plugId < 0) {
        for (int slot = 0; slot < slotCount; slot++) {
            plugEntry &e = slots[slot];
            for (plugInstance *inst = &e.master; inst; inst = inst->next)
                if (e.info && !(inst->flags & (PLUG_FLAG_STARTED | PLUG_FLAG_FREE)))
                    startOne(e, inst);
        }
        return 0;
    }
    plugInstance *target = tolvar_findInstance(plugId);
    if (!target) {
        logWarn("Cannot find instance for plugId %d", plugId);
        return -1;
    }
    plugEntry &own = slots[plugIdSlot(plugId)];
    if (own.info && !(target->flags & (PLUG_FLAG_STARTED | PLUG_FLAG_FREE)))
        startOne(own, target);
    for (int slot = 0; slot < slotCount && unstarted > 0; slot++) {
        plugEntry &e = slots[slot];
        if (!e.info)
            continue;
        for (plugInstance *inst = &e.master; inst; inst = inst->next)
            if (inst != target && inst->parent == plugId &&
                !(inst->flags & (PLUG_FLAG_STARTED | PLUG_FLAG_FREE)))
                startOne(e, inst);
    }
    return 0;
}

int tolvar_startPlugin(const char *name)
{
    if (!name)
        return -1;
    for (int slot = 0; slot < slotCount; slot++)
        if (slots[slot].info && slots[slot].info->name && strcmp(slots[slot].info->name, name) == 0) {
            logInfo("Starting Plug: %s (%d)", name, plugIdMake(slot, 0));
            return tolvar_startPlugins(plugIdMake(slot, 0), 0);
        }
    logWarn("Cannot find Plug: %s", name);
    return -1;
}

int tolvar_shutdownPlugin(int32_t plugId)
{
    plugEntry *e = plugId >= 0 ? tolvar_plugSlot(plugIdSlot(plugId)) : nullptr;
    if (!e) {
        logWarn("Trying to shutdown unregistered plugin: %d", plugId);
        return -1;
    }
    if (!e->info || !e->info->stop)
        return 0;
    if (plugIdInstance(plugId) == 0) {
        logInfo("Shutting down: %s", e->info->name);
        int32_t n = 0;
        /* The next record is fetched first: a stop handler may reuse the
         * chain, never shorten it. */
        for (plugInstance *inst = &e->master; inst; inst = inst->next, n++) {
            if (inst->flags & PLUG_FLAG_FREE) {
                logWarn("Unable to shutdown plugin: %d", plugIdMake(plugIdSlot(plugId), n));
                continue;
            }
            if (stopOne(*e, inst) == 0)
                tolvar_plugCancelTimer(plugId);
        }
        return 0;
    }
    plugInstance *inst = tolvar_findInstance(plugId);
    if (inst && !(inst->flags & PLUG_FLAG_FREE))
        stopOne(*e, inst);
    else if (inst)
        logWarn("Unable to shutdown plugin: %d", plugId);
    return 0;
}

int tolvar_shutdownPlugins(void)
{
    for (int slot = 0; slot < slotCount; slot++)
        tolvar_shutdownPlugin(plugIdMake(slot, 0));
    return 0;
}

int tolvar_uninitPlugins(int32_t plugId)
{
    for (int slot = 0; slot < slotCount; slot++) {
        plugEntry &e = slots[slot];
        bool chosen = plugId < 0 || slot == plugIdSlot(plugId) || e.master.parent == plugId;
        if (!chosen)
            continue;
        /* All: every started instance (the master's shutdown walks them);
         * one: the master when it runs. */
        if (plugId < 0 || (e.master.flags & PLUG_FLAG_STARTED))
            tolvar_shutdownPlugin(plugIdMake(slot, 0));
        e.info = nullptr;
    }
    return 0;
}

int tolvar_reconfigPlugins(int end)
{
    for (int slot = 0; slot < slotCount; slot++) {
        plugEntry &e = slots[slot];
        if (!e.info)
            continue;
        logInfo("Reconfig %s  of: %s", end ? "end" : "start", e.info->name);
        if (tolvar_postCommonEvent(EVDIR_ONEWAY, plugIdMake(slot, 0), end ? 806 : 805, 1, nullptr) < 0)
            logWarn("Unable to reconfig plugin: %s", e.info->name);
    }
    return 0;
}
