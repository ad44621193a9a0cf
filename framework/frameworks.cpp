/*
 * Framework records, outgoing registration records and the frame-level view
 * of plugs: their data, configuration and popup menus, the remote plug
 * information other frameworks send, and the dialog subscriptions.
 *
 * The own framework is created once at start-up, owns a graph root whose
 * root node "frame0" stands for it, and takes the engine's slot table with
 * the slots registered so far.  It is never removed, and nothing a remote
 * framework sends is ever written into it: every setter fed by base events
 * refuses frame id 0 and the own id.
 *
 * A remote framework's slot table, its instance blocks and its menu blocks
 * are allocated here and freed here only.  Several records may share one menu
 * block (new instances copy their master's); a block is swapped under the
 * graph lock and freed only once no record of its framework points at it.
 */
#include "framework/frameworks.h"

#include "framework/graph_model.h"
#include "framework/log.h"
#include "framework/remote_reg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

LOG_MODULE("plug", LOG_ERR | LOG_WARN);

namespace
{

// The head is also how the own framework is recognised: isRemote, DelFramework and a lookup of
// frame id 0 all go by this pointer, so the own framework has to be the first record created.
framework *frameHead = nullptr;
// The last record, so that AddFramework appends without a walk and the list keeps registration
// order. DelFramework moves it back when the last record goes.
framework *frameTail = nullptr;
uint32_t options = TOLVAR_OPTIONS_SHIPPED;
// Records stay linked until tolvar_frameReset. Giving one up only sets its state to OUTREG_FREE,
// and AddOutReg takes it again later.
OutReg *outRegHead = nullptr;

/* RAII for the graph lock in its shared mode. */
struct GraphLock {
    // The lock must nest on one thread: tolvar_frameRegister already holds it when AddFramework
    // takes it again.
    GraphLock()
    {
        graph_lock(0);
    }
    ~GraphLock()
    {
        graph_unlock(0);
    }
    // A copied guard would release the lock a second time.
    GraphLock(const GraphLock &) = delete;
    GraphLock &operator=(const GraphLock &) = delete;
};

// False for NULL as well, so a false result does not by itself mean the own framework.
bool isRemote(const framework *f)
{
    return f && f != frameHead;
}

/* Calls fn for every instance record of a framework's table. */
template <typename Fn> void forEachRecord(framework *f, Fn fn)
{
    // The chain starts at the master, which sits inside the slot entry itself, so a slot without
    // instances still yields one call. The link is read after fn returns, so fn must not free the
    // record it is given.
    for (int slot = 0; f->plugs && slot < f->numPlugs; slot++)
        for (plugInstance *inst = &f->plugs[slot].master; inst; inst = inst->next)
            fn(slot, inst);
}

// A block is one allocation with its items chained inside it. Only the subItems are separate
// allocations, and they have to go first because the pointers to them lie in the block. NULL is
// accepted.
void freeMenuBlock(menuItem *block)
{
    for (menuItem *item = block; item; item = item->next)
        free(item->subItems);
    free(block);
}

// A set, because a block shared by many records must be freed just once.
typedef std::unordered_set<menuItem *> menuSet;

/*
 * Frees the blocks of `old` that no record of the framework still uses (graph
 * lock held).  One walk over the records, however many blocks there are: a
 * slot of thousands of instances that all share their master's block costs
 * one pass, not one per instance.
 */
void releaseMenus(framework *f, menuSet old)
{
    old.erase(nullptr);
    if (old.empty())
        return;
    // Call this after the records have been pointed at their new blocks, since a block counts as
    // used as long as one record still names it. With candidates A and B and one instance still on
    // A, the walk drops A from the set and only B is freed.
    forEachRecord(f, [&](int, plugInstance *inst) { old.erase(inst->menu); });
    for (menuItem *block : old)
        freeMenuBlock(block);
}

/* The instance records all remote frameworks hold. */
long remoteInstancesHeld(void)
{
    // Starts after the head, so the own instances do not count against the remote limit.
    // Frameworks marked inactive do count, because their tables are still held. Masters are not
    // included, as `allocated` covers only a slot's instance block.
    long held = 0;
    for (framework *f = frameHead ? frameHead->next : nullptr; f; f = f->next)
        for (int slot = 0; f->plugs && slot < f->numPlugs; slot++)
            held += f->plugs[slot].allocated;
    return held;
}

/* A remote framework's instance of a plug id, or NULL. */
plugInstance *remoteInstance(framework *f, int32_t plugId)
{
    // The id is range-checked before the lookup because it comes from another framework. The test
    // for plugs also covers a record whose tables have been freed, where numPlugs keeps its old
    // value.
    if (!f || plugId < 0 || plugIdSlot(plugId) >= f->numPlugs || !f->plugs)
        return nullptr;
    return tolvar_instanceFind(f, plugId);
}

/*
 * Tells every local plug that watches a remote slot of a change of one of its
 * instances: 804 one-way to the watcher's master.
 */
int notifyLocalWatchers(const char *fn, framework *f, int slot, const plugInstance *inst, uint32_t flags)
{
    // Walks the local slots and picks the started ones whose watched event falls into the remote
    // slot's event range. The first failed post ends the walk, so on -1 the slots after it have
    // not been told.
    const plugEntry &remote = f->plugs[slot];
    for (int s = 0; s < tolvar_plugCount(); s++) {
        plugEntry *w = tolvar_plugSlot(s);
        if (!w->info || !(w->master.flags & PLUG_FLAG_STARTED))
            continue;
        int32_t watched = w->info->watchedEvent;
        // A negative watched event matches every remote slot. Otherwise it has to lie within the
        // range, both ends included: for a slot with events 1000 to 1099, a watcher of 1099 is
        // told and a watcher of 1100 is passed over.
        if (watched >= 0 && (watched < remote.firstEvent || watched > remote.lastEvent))
            continue;
        plugNotify body;
        body.frameId = toNet32(f->frameId);
        body.plugId = toNet32(inst->plugId);
        // The four state fields carry the masked bit itself, not 1, so a receiver should test them
        // for non-zero.
        body.started = (int32_t)(flags & PLUG_FLAG_STARTED);
        body.trigger = (int32_t)(flags & PLUG_FLAG_TRIGGER);
        body.menu = (int32_t)(flags & PLUG_FLAG_MENU);
        body.dialog = (int32_t)(flags & PLUG_FLAG_DIALOG);
        if (tolvar_postCommonEvent(EVDIR_ONEWAY, plugIdMake(s, 0), COMMON_PLUG_NOTIFY, 0, &body) < 0) {
            logWarnAs(fn, "Could not notify plugin %d", s);
            return -1;
        }
    }
    return 0;
}

// These bits report something that happened once, whereas the started bit is a lasting state. They
// are cleared from the record after the watchers have been told, so when the same bit arrives
// again in a sync list it differs from the stored flags and is reported again.
const uint32_t ONE_SHOT_BITS = PLUG_FLAG_TRIGGER | PLUG_FLAG_MENU | PLUG_FLAG_DIALOG;

/* Frees a remote framework's tables (graph lock held). */
void freeRemoteTables(framework *f)
{
    // The menu pointers are gathered before anything is freed, because the records holding them
    // lie in the plugs table and the instance blocks released below.
    menuSet menus;
    forEachRecord(f, [&](int, plugInstance *inst) { menus.insert(inst->menu); });
    menus.erase(nullptr);
    for (menuItem *m : menus)
        freeMenuBlock(m);
    // Masters are part of the plugs array, so only the instance block of each slot is a separate
    // allocation.
    for (int slot = 0; f->remote && slot < f->numPlugs; slot++)
        free(f->remote[slot].block);
    free(f->remote);
    free(f->plugs);
    // With both pointers NULL, forEachRecord and remoteInstance treat the framework as having no
    // slots, although numPlugs is unchanged.
    f->remote = nullptr;
    f->plugs = nullptr;
}

} // namespace

/* ---- options ------------------------------------------------------------ */

uint32_t tolvar_options(void)
{
    return options;
}

void tolvar_setOptions(uint32_t value)
{
    options = value;
}

/* ---- framework records -------------------------------------------------- */

framework *AddFramework(void)
{
    // Zeroed memory matters here: the record starts with no next link and no slot tables, and a
    // NULL `remote` is what later marks a table as not owned by the record.
    framework *f = (framework *)calloc(1, sizeof *f);
    if (!f) {
        logError("AddFramework: Out of memory, errno = %d", errno);
        return nullptr;
    }
    f->active = 1;
    // -1 stands for no connection, and DelIpc ignores negative ids.
    f->ipcId = -1;

    // Held from the creation of the graph root until the record is linked. Each failure below
    // undoes what exists by then: the root if there is one, then the lock, then the record.
    graph_lock(0);
    f->root = graph_addRoot();
    if (!f->root) {
        logWarn("Could not create framework root block");
        graph_unlock(0);
        free(f);
        return nullptr;
    }
    nodeData data = {};
    strcpy(data.label, "frame0");
    // The node's object is the framework record itself, not a plugInstance, so code that reads a
    // node's object must tell the two kinds apart before casting.
    data.object = f;
    f->rootNode = graph_addNode(&data, f->root);
    if (!f->rootNode) {
        logWarn("Could not create framework root node");
        graph_rmRoot(f->root);
        graph_unlock(0);
        free(f);
        return nullptr;
    }
    if (graph_makeRoot(f->rootNode, f->root) != 0) {
        logWarn("Could not make root node");
        graph_rmRoot(f->root);
        graph_unlock(0);
        free(f);
        return nullptr;
    }
    /* GUI-thread lookups walk this list under the graph lock. */
    if (frameTail)
        frameTail->next = f;
    else
        frameHead = f;
    frameTail = f;
    graph_unlock(0);
    return f;
}

// Only the own framework is built here; the remote case goes to tolvar_frameRegisterRemote whole.
// This must run before any remote registration, because the first record in the list is taken as
// the own one.
int tolvar_frameRegister(int32_t frameId, int32_t ipcId, int32_t numPlugs, int32_t version, int own,
                         int known)
{
    if (!own)
        return tolvar_frameRegisterRemote(frameId, ipcId, numPlugs, version, known);
    /* Held across the linking and the filling, so a lookup never meets a half-made record. */
    graph_lock(0);
    framework *f = AddFramework();
    if (!f) {
        graph_unlock(0);
        logWarn("Could not create framework");
        return -1;
    }
    f->frameId = frameId;
    f->version = version;
    f->ipcId = ipcId;
    // A negative count means as many slots as the engine has registered at this moment.
    f->numPlugs = numPlugs < 0 ? tolvar_plugCount() : numPlugs;
    // Borrowed from the engine, not copied. `remote` stays NULL for this record, which is what
    // keeps tolvar_frameReset from freeing the engine's table.
    f->plugs = tolvar_plugTable();
    graph_unlock(0);
    return 0;
}

// A removal that is not permanent keeps the record with its slots and menus and only marks it
// inactive, so the framework can come back under the same id. A permanent one also deletes its
// table rows, unlinks it and frees it, after which the caller's pointer is dead.
int DelFramework(framework *f, int permanent)
{
    if (!f || f == frameHead)
        return -1;
    if (!permanent) {
        f->active = 0;
        f->ipcId = -1;
        // Back to the full mask, the value AddOutReg also gives a new registration.
        f->updateMask = FRAME_MASK_ALL;
        int rc = 0;
        for (int slot = 0; f->plugs && slot < f->numPlugs; slot++) {
            plugInstance *master = &f->plugs[slot].master;
            // Only the masters lose the started bit and are reported; the flags of the other
            // instances stay as they were. A watcher sees the stop as a notification whose
            // `started` field is 0.
            master->flags &= ~(uint32_t)PLUG_FLAG_STARTED;
            logTrace("Notifying Plug, PlugId = %d of plugin deletion", master->plugId);
            // A failure is remembered but the remaining slots are still reported.
            if (notifyLocalWatchers(__func__, f, slot, master, master->flags) < 0)
                rc = -1;
        }
        return rc;
    }
    // The list is singly linked, so the walk keeps the predecessor for unlinking. It also confirms
    // that the pointer is in the list before anything is freed.
    framework *prev = nullptr;
    framework *it = frameHead;
    while (it && it != f) {
        prev = it;
        it = it->next;
    }
    if (!it) {
        logWarn("DelFramework: Frame not in list");
        return -1;
    }
    // Has to come before the free, as the frame id is read from the record. The result is not
    // looked at, so the record goes even if its rows could not be deleted.
    if (options & TOLVAR_OPT_REMOTE)
        tolvar_frameTablesDeleteFrame(f->frameId);
    // Covers both the unlinking and the freeing, so a lookup on the GUI thread that walks the list
    // under this lock cannot be standing on the record when it goes.
    GraphLock lock;
    if (prev)
        prev->next = f->next;
    else
        frameHead = f->next;
    if (frameTail == f)
        frameTail = prev;
    freeRemoteTables(f);
    if (f->root)
        graph_rmRoot(f->root);
    free(f);
    return 0;
}

int tolvar_frameRemove(int32_t frameId, int permanent)
{
    // Both 0 and the own id become NULL here, so a request to remove the own framework ends in the
    // same warning as an unknown id.
    framework *f = tolvar_isOwnFrame(frameId) ? nullptr : tolvar_findFramework(frameId);
    if (!f) {
        logWarn("Could not find Framework, FrameId = %d", frameId);
        return -1;
    }
    // Read now because DelFramework either resets the field to -1 or frees the record.
    int32_t ipcId = f->ipcId;
    if (DelFramework(f, permanent) < 0)
        return -1;
    // The registration must leave the OUTREG_DONE state before DelIpc runs, because DelIpc keeps a
    // connection that a completed registration still uses.
    OutReg *reg = tolvar_outRegByFrame(frameId);
    if (reg)
        tolvar_outRegUpdate(reg, permanent);
    DelIpc(ipcId);
    return 0;
}

// Steps through the list by id, so the caller holds no pointer between calls. Starting from 0
// means starting at the own framework. With the list own, 7 (inactive), 9, a call with 0 returns
// 9, or 7 when `all` is set. An unknown start and the end of the list both return -1.
int32_t tolvar_frameworkNext(int32_t frameId, int all)
{
    framework *f = tolvar_findFramework(frameId);
    if (!f) {
        logWarn("Current framework invalid: %d", frameId);
        return -1;
    }
    for (framework *n = f->next; n; n = n->next)
        if (all || n->active)
            return n->frameId;
    logTrace("No next framework");
    return -1;
}

framework *tolvar_ownFramework(void)
{
    return frameHead;
}

framework *tolvar_findFramework(int32_t frameId)
{
    // Gives NULL as long as the own framework has not been registered.
    if (frameId == 0)
        return frameHead;
    for (framework *f = frameHead; f; f = f->next)
        if (f->frameId == frameId)
            return f;
    return nullptr;
}

// Falls back to FRAME_ID_OWN until the own framework is registered, so tolvar_isOwnFrame works
// during start-up too.
int32_t tolvar_myFrameId(void)
{
    return frameHead ? frameHead->frameId : FRAME_ID_OWN;
}

int tolvar_isOwnFrame(int32_t frameId)
{
    return frameId == 0 || frameId == tolvar_myFrameId();
}

/* ---- plugs seen through the frameworks -------------------------------- */

void *tolvar_frameGetPlugData(int32_t plugId, plugInstance **instance)
{
    plugInstance *inst = tolvar_findInstance(plugId);
    if (!inst || (inst->flags & PLUG_FLAG_FREE)) {
        logWarn("Cannot find instance for plugId %d", plugId);
        return nullptr;
    }
    if (instance)
        *instance = inst;
    // NULL is reserved for "no such instance". An instance without user data returns the marker 1,
    // which a caller must compare and never dereference.
    return inst->userData ? inst->userData : (void *)1;
}

void *tolvar_frameGetPlugCfg(int32_t frameId, int32_t plugId)
{
    framework *f = tolvar_findFramework(frameId);
    if (f)
        logInfo("Checking frame %d", f->frameId);
    if (!f || plugId < 0 || plugIdSlot(plugId) >= f->numPlugs || !f->plugs) {
        logWarn("Invalid parameters: psFrame = 0x%lx (%d)", (unsigned long)(uintptr_t)f, frameId);
        return nullptr;
    }
    void *arg = f->plugs[plugIdSlot(plugId)].initArg;
    // Same convention as tolvar_frameGetPlugData: 1 means the slot exists but has no init
    // argument, NULL means the ids were refused.
    return arg ? arg : (void *)1;
}

menuItem *tolvar_frameGetPlugMenu(int32_t frameId, int32_t plugId, graphNode *node, uint32_t *menuOn,
                                  uint32_t *menuGhost, int32_t *typedEvent)
{
    if (!(options & TOLVAR_OPT_MENUS)) {
        logWarn("Not allowed to do this");
        return nullptr;
    }
    logInfo("Getting Plug Menu, FrameId = %d, PlugNum = %d, NodeId = %p", frameId, plugId, (void *)node);
    // Released on return, while the result still points into a live menu block. A caller that
    // reads the items should hold the graph lock around both the call and the reading, since
    // tolvar_frameSetPlugMenu may free the block once it has been replaced.
    GraphLock lock;
    plugInstance *inst = nullptr;
    // Cleared before any lookup, so the caller reads 0 after a failure or when no typed child is
    // found.
    if (typedEvent)
        *typedEvent = 0;
    if (node) {
        nodeData *data = graph_getNodeDataRef(node);
        if (!data) {
            logWarn("Cannot find data for nodId %p", (void *)node);
            return nullptr;
        }
        for (framework *f = frameHead; f && data->object; f = f->next)
            if (data->object == f)
                data = nullptr; /* a framework's root node stands for no instance */
        inst = data ? (plugInstance *)data->object : nullptr;
        if (!inst) {
            logWarn("Cannot find instance for nodId %p", (void *)node);
            return nullptr;
        }
        if (typedEvent) {
            graphEdge *edge = nullptr;
            int typed = 0;
            // Looks for the first child the graph reports as typed and stops there. One is enough,
            // because the event comes from the slot's info and not from the child.
            for (graphNode *child = graph_firstChild(node, &edge, 0, nullptr, &typed); child && !typed;
                 child = graph_nextChild(child, &edge, &typed)) {
            }
            plugEntry *e = tolvar_plugSlot(plugIdSlot(inst->plugId));
            if (typed && e && e->info)
                *typedEvent = e->info->typedChildEvent;
        }
    } else {
        framework *f = tolvar_findFramework(frameId);
        if (!f || plugId < 0 || plugIdSlot(plugId) >= f->numPlugs) {
            logWarn("Invalid parameters: psFrame = 0x%lx (%d)", (unsigned long)(uintptr_t)f, frameId);
            return nullptr;
        }
        inst = tolvar_instanceFind(f, plugId);
        if (!inst) {
            logWarn("Cannot find instance for plugId %d", plugId);
            return nullptr;
        }
    }
    if (menuOn)
        *menuOn = inst->menuOn;
    if (menuGhost)
        *menuGhost = inst->menuGhost;
    return inst->menu;
}

// Works in three steps: count and check the entries, build a complete new block, then swap it in
// under the lock. A refused or failed call therefore leaves the old menu untouched.
int tolvar_frameSetPlugMenu(int32_t frameId, int32_t plugId, const void *entries, int len)
{
    if (!(options & TOLVAR_OPT_MENUS)) {
        logWarn("Not allowed to do this");
        return -1;
    }
    logInfo("Setting Plug Menu, FrameId = %d, PlugNum = %d", frameId, plugId);
    framework *f = tolvar_isOwnFrame(frameId) ? nullptr : tolvar_findFramework(frameId);
    if (!f || !entries || len < 0 || plugId < 0 || plugIdSlot(plugId) >= f->numPlugs) {
        logWarn("Invalid parameters: psFrame = 0x%lx, psPlugMenu = 0x%lx (%d)", (unsigned long)(uintptr_t)f,
                (unsigned long)(uintptr_t)entries, frameId);
        return -1;
    }
    plugInstance *inst = remoteInstance(f, plugId);
    if (!inst) {
        logWarn("Cannot find instance for plugId %d", plugId);
        return -1;
    }
    /* Count the entries the sender chained, within what arrived. */
    const uint8_t *p = (const uint8_t *)entries;
    int count = 0;
    // Data shorter than one entry leaves the count at 0 and the block NULL, which removes the
    // menu.
    bool more = len >= MENU_ENTRY_LEN;
    while (more) {
        // Tested before the entry is read. If the sender chains three entries but only two
        // arrived, the second one still says more, 3 * MENU_ENTRY_LEN exceeds len, and the whole
        // menu is refused.
        if ((count + 1) * MENU_ENTRY_LEN > len) {
            logWarn("Menu of plugId %d ends inside an entry (%d bytes)", plugId, len);
            return -1;
        }
        // The word serves only as a yes or no for a further entry; the links are rebuilt from the
        // position in the block.
        more = wireGet32(p + count * MENU_ENTRY_LEN + MENU_ENTRY_MORE) != 0;
        count++;
        if (count > MENU_MAX_ITEMS) {
            logWarn("Too many menu items, given = %d, max = %d", count, (int)MENU_MAX_ITEMS);
            return -1;
        }
    }
    menuItem *block = nullptr;
    if (count > 0) {
        // One allocation for all items, as freeMenuBlock expects. Being zeroed, the items have no
        // subItems.
        block = (menuItem *)calloc((size_t)count, sizeof *block);
        if (!block) {
            logWarn("Could not allocate menu block, err = %s", strerror(errno));
            return -1;
        }
        for (int i = 0; i < count; i++) {
            const uint8_t *entry = p + i * MENU_ENTRY_LEN;
            block[i].event = (int32_t)wireGet32(entry + MENU_ENTRY_EVENT);
            wireGetText(block[i].name, MENU_NAME_MAX_CHARS, entry + MENU_ENTRY_TEXT, MENU_ENTRY_TEXT_LEN);
            block[i].next = i + 1 < count ? &block[i + 1] : nullptr;
        }
    }
    {
        /* Never written in place: a reader may hold the old block. */
        GraphLock lock;
        menuItem *old = inst->menu;
        // The swap comes first because releaseMenus goes by what the records point at now. If
        // instances still share the old block, it survives this call and is freed when the last of
        // them moves to another.
        inst->menu = block;
        releaseMenus(f, {old});
    }
    logTrace("Updated menu for frameId = %d, plugId = %d", frameId, plugId);
    return 0;
}

// Accepts two layouts. The short update message changes the fields of one record. The slot
// message, used for a master unless flagsOnly is set, also replaces the slot's event range and its
// whole instance block. Either way the watching local plugs are told afterwards.
int tolvar_frameSetPlugInfo(int32_t frameId, int32_t plugId, const void *body, int len, int flagsOnly)
{
    framework *f = tolvar_isOwnFrame(frameId) ? nullptr : tolvar_findFramework(frameId);
    bool master = plugId >= 0 && plugIdInstance(plugId) == 0;
    // The required length follows the layout that will be read, so every fixed offset used below
    // lies within the body.
    int need = flagsOnly || !master ? (int)UPDATE_MSG_LEN : (int)SLOT_MSG_LEN;
    if (!f || !body || len < need || plugId < 0 || plugIdSlot(plugId) >= f->numPlugs) {
        logWarn("Invalid parameters: psFrame = 0x%lx, psPlugInfo = 0x%lx (%d), plugInstance = %d",
                (unsigned long)(uintptr_t)f, (unsigned long)(uintptr_t)body, frameId, plugId);
        return -1;
    }
    plugInstance *inst = remoteInstance(f, plugId);
    if (!inst) {
        logWarn("Cannot find instance for plugId = %d", plugId);
        return -1;
    }
    logInfo("Setting Plug %s, FrameId = %d, PlugNum = %d", flagsOnly ? "Flags" : "Info", frameId, plugId);
    const uint8_t *p = (const uint8_t *)body;
    int slot = plugIdSlot(plugId);
    plugEntry &e = f->plugs[slot];
    if (flagsOnly || !master) {
        GraphLock lock;
        inst->flags = wireGet32(p + UPDATE_MSG_FLAGS);
        inst->menuOn = wireGet32(p + UPDATE_MSG_ON);
        inst->menuGhost = wireGet32(p + UPDATE_MSG_GHOST);
        inst->parent = (int32_t)wireGet32(p + UPDATE_MSG_PARENT);
        wireGetText(inst->name, PLUG_NAME_LEN, p + UPDATE_MSG_NAME, PLUG_NAME_LEN + 1);
    } else {
        int32_t first = (int32_t)wireGet32(p + SLOT_MSG_FIRST);
        int32_t last = (int32_t)wireGet32(p + SLOT_MSG_LAST);
        int32_t count = (int32_t)wireGet32(p + SLOT_MSG_INSTANCES);
        // All checks and the allocation come before the first write, so a refused slot message
        // leaves the slot as it was.
        if (count < 0 || count >= PLUG_ID_SLOT_FACTOR || first > last) {
            logWarn("Invalid parameters: psFrame = 0x%lx, psPlugInfo = 0x%lx (%d), plugInstance = %d",
                    (unsigned long)(uintptr_t)f, (unsigned long)(uintptr_t)body, frameId, plugId);
            return -1;
        }
        if (count > REMOTE_SLOT_MAX_INSTANCES) {
            logWarn("Too many instances for plugId %d of frameId %d: %d (max: %d)", plugId, frameId, count,
                    (int)REMOTE_SLOT_MAX_INSTANCES);
            return -1;
        }
        // With 500 instances held in total, 100 of them in this slot, a new count of 150 is judged
        // as 400 + 150 = 550, not 650.
        long others = remoteInstancesHeld() - e.allocated; /* this slot's records are replaced */
        if (others + count > REMOTE_MAX_INSTANCES) {
            logWarn("Too many remote instances: %ld held, %d more for plugId %d of frameId %d (max: %d)",
                    others, count, plugId, frameId, (int)REMOTE_MAX_INSTANCES);
            return -1;
        }
        plugInstance *block = nullptr;
        if (count > 0) {
            block = (plugInstance *)calloc((size_t)count, sizeof *block);
            if (!block) {
                logError("Cannot allocate instances, errno = %s", strerror(errno));
                return -1;
            }
        }
        // The slot's `info` is pointed at this descriptor further down, so `f->remote` must live
        // as long as `f->plugs`; freeRemoteTables drops both together.
        remotePlug &r = f->remote[slot];
        GraphLock lock;
        e.firstEvent = r.info.firstEvent = first;
        e.lastEvent = r.info.lastEvent = last;
        // remoteInstancesHeld adds up this field, so it must always match the size of the block
        // linked below.
        e.allocated = r.info.instancesPerBlock = count;
        wireGetText(r.name, PLUG_NAME_LEN, p + SLOT_MSG_NAME, PLUG_NAME_LEN + 1);
        memcpy(inst->name, r.name, sizeof inst->name);
        inst->plugId = plugId;
        inst->flags = wireGet32(p + SLOT_MSG_FLAGS);
        inst->menuGhost = wireGet32(p + SLOT_MSG_GHOST);
        inst->menuOn = wireGet32(p + SLOT_MSG_ON);
        inst->parent = (int32_t)wireGet32(p + SLOT_MSG_PARENT);
        e.info = &r.info;
        /* The old instances go; their menus with them once nothing uses them.
         * The master keeps its own block, so it is no candidate. */
        menuSet oldMenus;
        // Done while the old instances still exist, since their menu pointers are lost with the
        // block.
        for (plugInstance *it = inst->next; it; it = it->next)
            if (it->menu != inst->menu)
                oldMenus.insert(it->menu);
        plugInstance *oldBlock = r.block;
        bool copyMenus = (options & TOLVAR_OPT_MENUS) != 0;
        for (int32_t i = 0; i < count; i++) {
            block[i].flags = PLUG_FLAG_FREE;
            block[i].parent = plugId;
            if (copyMenus) {
                // The pointer is shared, not the items copied, which is why a block may be freed
                // only through releaseMenus or together with all the tables.
                block[i].menu = inst->menu;
                block[i].menuOn = inst->menuOn;
                block[i].menuGhost = inst->menuGhost;
            }
            block[i].next = i + 1 < count ? &block[i + 1] : nullptr;
        }
        // The master is linked to the new block before the old one is freed, because releaseMenus
        // walks the chain from the master and would otherwise run into freed records. A count of 0
        // leaves the master alone in its slot.
        inst->next = block;
        r.block = block;
        free(oldBlock);
        releaseMenus(f, oldMenus);
    }
    uint32_t flags = inst->flags;
    logTrace("Notifying Plug, PlugId = %d, FlagOnly = %d", plugId, flagsOnly);
    // -1 here means a watcher could not be told; the new information is already stored and stays.
    if (notifyLocalWatchers(__func__, f, slot, inst, flags) < 0)
        return -1;
    inst->flags &= ~ONE_SHOT_BITS;
    return 0;
}

int tolvar_frameSyncPlugInfo(int32_t frameId, const void *list, int len)
{
    if (!(options & TOLVAR_OPT_REMOTE)) {
        logWarn("Not allowed to do this");
        return -1;
    }
    framework *f = tolvar_isOwnFrame(frameId) ? nullptr : tolvar_findFramework(frameId);
    if (!f || !list || len < 0) {
        logWarn("Invalid parameters");
        return -1;
    }
    // A sync list shows that the other side is there, so this undoes the inactive mark of a
    // removal that was not permanent.
    f->active = 1;
    const uint8_t *p = (const uint8_t *)list;
    int rc = 0;
    // Only four bytes are needed to go on, because the list may end in a bare negative plug id
    // without the rest of an entry. A full entry is required once the id turns out to be valid.
    for (int off = 0; off + 4 <= len; off += SYNC_ENTRY_LEN) {
        int32_t plugId = (int32_t)wireGet32(p + off + SYNC_ENTRY_PLUG);
        if (plugId < 0)
            break;
        if (off + SYNC_ENTRY_LEN > len) {
            logWarn("Sync list ends inside an entry (%d bytes)", len);
            // The entries before this point have already been applied and reported.
            return -1;
        }
        const uint8_t *entry = p + off;
        plugInstance *inst = remoteInstance(f, plugId);
        if (!inst) {
            logWarn("Cannot find instance for plugId = %d", plugId);
            // One unknown instance makes the result -1 but does not keep the entries after it from
            // being applied.
            rc = -1;
            continue;
        }
        uint32_t flags = wireGet32(entry + SYNC_ENTRY_FLAGS);
        // The flags alone decide whether an entry counts as a change. An entry with equal flags is
        // passed over whole, without a notification.
        if (flags == inst->flags)
            continue;
        {
            GraphLock lock;
            inst->plugId = plugId;
            inst->flags = flags;
            inst->parent = (int32_t)wireGet32(entry + SYNC_ENTRY_PARENT);
            inst->menuOn = wireGet32(entry + SYNC_ENTRY_ON);
            inst->menuGhost = wireGet32(entry + SYNC_ENTRY_GHOST);
            wireGetText(inst->name, PLUG_NAME_LEN, entry + SYNC_ENTRY_NAME, SYNC_ENTRY_LEN - SYNC_ENTRY_NAME);
        }
        logTrace("Notifying PlugEntry %d, PlugId = %d, Started = %d, Trigger = %d, Menu = %d, Dialog = %d",
                 plugIdSlot(plugId), plugId, (int)(flags & PLUG_FLAG_STARTED),
                 (int)(flags & PLUG_FLAG_TRIGGER), (int)(flags & PLUG_FLAG_MENU),
                 (int)(flags & PLUG_FLAG_DIALOG));
        if (notifyLocalWatchers(__func__, f, plugIdSlot(plugId), inst, flags) < 0)
            rc = -1;
        inst->flags &= ~ONE_SHOT_BITS;
    }
    return rc;
}

// The registration is found by its connection; the frame id appears only in the warning.
int tolvar_frameSetUpdateMask(int32_t frameId, int32_t ipcId, uint32_t mask)
{
    OutReg *reg = tolvar_outRegByIpc(ipcId);
    if (!reg) {
        logWarn("Could not find OutReg for frame %d", frameId);
        return -1;
    }
    // Replaces the whole mask. A set bit holds that kind of update back: a dialog subscription
    // clears FRAME_MASK_DIALOG, and the end of the last one sets it again.
    reg->updateMask = mask;
    return 0;
}

/* ---- dialog subscriptions ---------------------------------------------- */

namespace
{

bool anySubscriber(void)
{
    bool any = false;
    forEachRecord(frameHead, [&](int, plugInstance *inst) { any = any || inst->dialogSubscribed; });
    return any;
}

/* Both directions; every line is logged under the public function's name. */
#define subLogWarn(...)                                                                                      \
    logWarnAs(on ? "tolvar_frameDialogSubscribe" : "tolvar_frameDialogUnSubscribe", __VA_ARGS__)
// Three cases. A remote destination gets the request over its connection. For an own destination
// with a local source, only the mark on the instance changes. For an own destination with a source
// in another framework, the mask of that framework's registration is involved as well.
int dialogSubscription(int32_t srcFrame, int32_t srcPlug, int32_t dstFrame, int32_t dstPlug, int on)
{
    if (on)
        logInfoAs("tolvar_frameDialogSubscribe",
                  "Subscribing Plug, FrameId = %d, PlugNum = %d, to: FrameId = %d, PlugNum = %d", srcFrame,
                  srcPlug, dstFrame, dstPlug);
    else
        logInfoAs("tolvar_frameDialogUnSubscribe",
                  "UnSubscribing Plug, FrameId = %d, PlugNum = %d, to: FrameId = %d, PlugNum = %d", srcFrame,
                  srcPlug, dstFrame, dstPlug);
    bool localSource = tolvar_isOwnFrame(srcFrame);
    // A source in another framework cannot be judged by the local slot count, so only a local one
    // is checked here.
    if (localSource && (srcPlug < 0 || plugIdSlot(srcPlug) >= tolvar_plugCount())) {
        subLogWarn("Invalid parameter: srcPlugNum = %d", srcPlug);
        return -1;
    }
    framework *f = tolvar_findFramework(dstFrame);
    if (!f || dstPlug < 0 || plugIdSlot(dstPlug) >= f->numPlugs) {
        subLogWarn("Invalid parameters: psFrame = 0x%lx (%d)", (unsigned long)(uintptr_t)f, dstFrame);
        return -1;
    }
    if (isRemote(f)) {
        if (!(options & TOLVAR_OPT_REMOTE)) {
            subLogWarn("Not allowed to do this");
            return -1;
        }
        uint8_t body[8];
        wirePut32(body, (uint32_t)srcPlug);
        wirePut32(body + 4, (uint32_t)dstPlug);
        if (tolvar_remoteSendBase(f->ipcId, f->frameId, EVDIR_REQUEST,
                                  on ? BASE_DIALOG_SUBSCRIBE : BASE_DIALOG_UNSUBSCRIBE, body,
                                  (int32_t)sizeof body) < 0) {
            subLogWarn(on ? "Could not subscribe plug %d" : "Could not unsubscribe plug %d", dstPlug);
            return -1;
        }
        // Nothing is recorded on this side, as the mark belongs to the framework that owns the
        // destination.
        return 0;
    }
    /* A free record has no dialog to follow; the mark would pass to the next
     * instance made in it.  Clearing one is always allowed. */
    plugInstance *inst = tolvar_findInstance(dstPlug);
    if (!inst || (on && (inst->flags & PLUG_FLAG_FREE))) {
        subLogWarn("Cannot find instance for plugId %d", dstPlug);
        return -1;
    }
    if (localSource) {
        // A flag and not a count: however many subscribers there are, one unsubscribe clears it.
        inst->dialogSubscribed = on;
        return 0;
    }
    /* A subscriber in another framework: its registration now hears (or no
     * longer needs to hear) of dialog changes. */
    if (on) {
        // Looked up before the mark is set, so a missing registration leaves the instance
        // unsubscribed.
        OutReg *reg = tolvar_outRegByFrame(srcFrame);
        if (!reg) {
            subLogWarn("Could not find OutReg for frame %d", srcFrame);
            return -1;
        }
        inst->dialogSubscribed = 1;
        reg->updateMask &= ~(uint32_t)FRAME_MASK_DIALOG;
        return 0;
    }
    inst->dialogSubscribed = 0;
    // The marks do not say who subscribed, so dialog updates are masked again only when no own
    // instance is marked any more, and then for every registration in use. With two marked
    // instances, unsubscribing one leaves the masks alone.
    if (!anySubscriber()) {
        for (OutReg *reg = outRegHead; reg; reg = reg->next)
            if (reg->state != OUTREG_FREE)
                reg->updateMask |= FRAME_MASK_DIALOG;
    }
    return 0;
}

#undef subLogWarn

} // namespace

int tolvar_frameDialogSubscribe(int32_t srcFrame, int32_t srcPlug, int32_t dstFrame, int32_t dstPlug)
{
    return dialogSubscription(srcFrame, srcPlug, dstFrame, dstPlug, 1);
}

int tolvar_frameDialogUnSubscribe(int32_t srcFrame, int32_t srcPlug, int32_t dstFrame, int32_t dstPlug)
{
    return dialogSubscription(srcFrame, srcPlug, dstFrame, dstPlug, 0);
}

/* ---- outgoing registrations -------------------------------------------- */

OutReg *AddOutReg(uint32_t addr, int32_t port, int32_t ipcId, int32_t clientPlug, int known)
{
    if (addr == 0) {
        logWarn("Got an adddress of zero");
        return nullptr;
    }
    OutReg *reg = nullptr;
    int count = 0;
    OutReg *last = nullptr;
    // One walk finds the first free record, the end of the list and the number of records.
    for (OutReg *r = outRegHead; r; r = r->next, count++) {
        last = r;
        if (!reg && r->state == OUTREG_FREE)
            reg = r;
    }
    if (!reg) {
        reg = (OutReg *)calloc(1, sizeof *reg);
        if (!reg) {
            logError("Out of memory, errno = %d", errno);
            return nullptr;
        }
        reg->frameId = -1;
        // The first record gets -2, the second -3, so -1 is never an id. As records are not
        // unlinked before a reset, the count only grows and no id is given out twice; a reused
        // record keeps the one it has.
        reg->regId = -(count + 2);
        if (last)
            last->next = reg;
        else
            outRegHead = reg;
    }
    reg->state = known ? OUTREG_KNOWN : OUTREG_NEW;
    reg->addr = addr;
    reg->port = port;
    reg->ipcId = ipcId;
    reg->clientPlug = clientPlug;
    // Everything is held back until tolvar_frameSetUpdateMask or a dialog subscription clears
    // bits.
    reg->updateMask = FRAME_MASK_ALL;
    return reg;
}

void tolvar_outRegUpdate(OutReg *reg, int permanent)
{
    if (!reg)
        return;
    if (permanent && (options & TOLVAR_OPT_REMOTE))
        tolvar_frameTablesDeleteOutReg(reg->frameId);
    // OUTREG_KNOWN keeps the registration findable by address and id for a later attempt, while
    // OUTREG_FREE hides it from the lookups and offers the record to AddOutReg.
    reg->state = permanent ? OUTREG_FREE : OUTREG_KNOWN;
}

void tolvar_outRegSave(OutReg *reg)
{
    if (reg && (options & TOLVAR_OPT_REMOTE))
        tolvar_frameTablesSaveOutReg(reg);
}

OutReg *tolvar_outRegFirst(void)
{
    return outRegHead;
}

// Free records keep the values of their last use, so this lookup and the two below have to skip
// them or an old id could match.
OutReg *tolvar_outRegByIpc(int32_t ipcId)
{
    for (OutReg *r = outRegHead; r; r = r->next)
        if (r->state != OUTREG_FREE && r->ipcId == ipcId)
            return r;
    return nullptr;
}

OutReg *tolvar_outRegByFrame(int32_t frameId)
{
    for (OutReg *r = outRegHead; r; r = r->next)
        if (r->state != OUTREG_FREE && r->frameId == frameId)
            return r;
    return nullptr;
}

OutReg *tolvar_outRegById(int32_t regId)
{
    for (OutReg *r = outRegHead; r; r = r->next)
        if (r->state != OUTREG_FREE && r->regId == regId)
            return r;
    return nullptr;
}

// A connection may serve both a framework record and an outgoing registration, so it is deleted
// only when neither an active framework nor a completed registration uses it. Callers must update
// those records first. 0 also covers the case where it was kept.
int DelIpc(int32_t ipcId)
{
    if (ipcId < 0)
        return 0;
    for (framework *f = frameHead; f; f = f->next)
        if (f->active && f->ipcId == ipcId)
            return 0;
    for (OutReg *r = outRegHead; r; r = r->next)
        if (r->state == OUTREG_DONE && r->ipcId == ipcId)
            return 0;
    logInfo("Deleteing IPC %d", ipcId);
    ipcMgrRequestHead head = {};
    head.command = IPCMGR_REQ_DELETE;
    head.ipcId = ipcId;
    if (tolvar_remoteLink(&head, nullptr) < 0) {
        logWarn("Aborting IPC deletion");
        return -1;
    }
    return 0;
}

void tolvar_frameReset(void)
{
    // Closed before the records are freed; the rows stay in the files, so a later open can load
    // them again.
    tolvar_frameTablesClose();
    while (frameHead) {
        framework *next = frameHead->next;
        graph_lock(0);
        // Skips the own framework, whose slot table belongs to the engine and must survive the
        // reset.
        if (frameHead->remote)
            freeRemoteTables(frameHead);
        if (frameHead->root)
            graph_rmRoot(frameHead->root);
        graph_unlock(0);
        free(frameHead);
        frameHead = next;
    }
    frameTail = nullptr;
    while (outRegHead) {
        OutReg *next = outRegHead->next;
        free(outRegHead);
        outRegHead = next;
    }
    options = TOLVAR_OPTIONS_SHIPPED;
}
