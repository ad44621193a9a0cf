/*
 * The plug-in runtime: six plug-in slots, each holding one plug-in with its
 * master instance (instance 0), and the routing of events to them.
 *
 * A plug-in registers an init function; initialisation calls it and keeps the
 * `plugInfo` it returns (name, handlers, event range).  Every handler is
 * called on the framework thread with the receiving plug id and the plug-in's
 * user data (for state machines their FSMInfo).
 *
 * Plug-ins are state machines in this system: the engine (fsm.h) registers
 * each through tolvar_plugRegister and installs ProcessEvent as the handler
 * of its event range.
 */
#pragma once

#include "framework/event.h"

#include <cstdint>
#include <vector>

enum { TOLVAR_MAX_PLUGS = 6 };
enum { PLUG_NAME_LEN = 60 };

/* Flags word of an instance. */
enum {
    PLUG_FLAG_AUTOSTART = 0x1,
    PLUG_FLAG_STARTED = 0x2,
    PLUG_FLAG_TRIGGER = 0x4,
    PLUG_FLAG_MENU = 0x8,
    PLUG_FLAG_TRIGGER2 = 0x10,
    PLUG_FLAG_DIALOG = 0x20,
    PLUG_FLAG_FREE = 0x40,
    PLUG_FLAG_TYPED = 0x8000000,
};
inline uint32_t plugFilterBit(int view)
{
    return 1u << (15 + view);
}

struct plugInstance;
struct menuItem;

/* plug id, direction, event, value, body (psEvent) or NULL, route or NULL, user data */
typedef int (*plugHandlerFn)(int32_t plugId, int32_t dir, int32_t event, intptr_t value, void *body,
                             eventRoute *route, void *userData);
typedef int (*plugStartFn)(int32_t plugId, plugInstance *instance, void *userData, int32_t instanceNum);
typedef int (*plugStopFn)(int32_t plugId, void *userData);
struct plugInfo;
typedef plugInfo *(*plugInitFn)(void *initArg);

struct handlerRange {
    int32_t firstEvent;
    int32_t lastEvent;
    plugHandlerFn handler;
    handlerRange *next;
};

struct plugInfo {
    const char *name;
    plugStartFn start;
    plugStopFn stop;
    plugHandlerFn common;
    plugHandlerFn catchAll;
    int32_t firstEvent;
    int32_t lastEvent;
    int32_t payloadSize;
    handlerRange *handlers;
    menuItem *menu;
    uint32_t menuOn;
    uint32_t menuGhost;
    int32_t typedChildEvent;
    int32_t instancesPerBlock;
    void *userData;
    int32_t watchedEvent;
};

struct plugInstance {
    char name[PLUG_NAME_LEN + 1];
    int32_t plugId;
    uint32_t flags;
    menuItem *menu;
    uint32_t menuGhost;
    uint32_t menuOn;
    int32_t parent;
    int32_t dialogSubscribed;
    void *node; /* graph node while started */
    void *userData;
    plugInstance *next;
};

struct plugEntry {
    plugInitFn init;
    void *initArg;
    plugInfo *info;
    int32_t firstEvent;
    int32_t lastEvent;
    int32_t allocated;
    plugInstance master;
};

/* Body of common event 804: six 32-bit words. */
struct plugNotify {
    int32_t frameId; /* network order */
    int32_t plugId;  /* network order */
    int32_t started; /* flags & 0x2 */
    int32_t trigger; /* flags & 0x4 */
    int32_t menu;    /* flags & 0x8 */
    int32_t dialog;  /* flags & 0x20 */
};
static_assert(sizeof(plugNotify) == 24, "plugNotify is six words");

enum { COMMON_PLUG_NOTIFY = 804 };

struct framework;
struct graphNode;

/* ---- registration and instances --------------------------------------- */

/* Registers a plug-in in the next free slot; the master's plug id or -1. */
int32_t tolvar_plugRegister(plugInitFn init, void *initArg, int autostart, const char *name);
int32_t tolvar_instanceCreate(int32_t myId, int bAutoStart, int32_t parentId, const char *name,
                              void *userData, int typed);
int tolvar_instanceDelete(int32_t plugId);
int tolvar_instanceMove(int32_t plugId, int32_t newParentId);
plugInstance *tolvar_instanceFind(framework *frame, int32_t plugId);

/* ---- flags ------------------------------------------------------------- */
int ChangeFlag(int32_t plugId, uint32_t mask, int bOn);
int tolvar_plugDialog(int32_t plugId);
int tolvar_plugMenu(int32_t plugId, uint32_t menuOn, uint32_t menuGhost, menuItem *menu);
int tolvar_plugTrigger(int32_t plugId, int second);
int tolvar_plugClearTrigger(int32_t plugId);
int tolvar_plugClearMenu(int32_t plugId);
int tolvar_plugClearDialog(int32_t plugId);
int tolvar_setFilterBit(int32_t plugId, int graphId, int bOn);
int tolvar_setAlarm(int32_t plugId, int graphId, int level);

/*
 * ---- lookups and iteration (frame id 0 = this framework) ---------------
 * The node lookups lock for themselves, but a graphNode* they hand out (and
 * a child walk's cursor) is good only while the caller holds the graph lock
 * across the lookup and every use of it: the framework thread frees the node
 * when it deletes or stops the instance.  A caller on another thread takes
 * graph_lock(0) first, keeps only plug ids or node identity numbers once it
 * lets the lock go, and looks the node up again under the next hold.
 */
int32_t tolvar_plugFind(int32_t *frameId, int32_t startPlugId, const char *text, int byPlugName);
graphNode *tolvar_plugFindNode(int32_t frameId, int32_t plugId);
int tolvar_plugName(int32_t plugId, const char *name);
int tolvar_nodeName(graphNode *node, char *name);
int tolvar_nodePlugId(graphNode *node, int32_t *frameId, int32_t *plugId);
graphNode *tolvar_nodeFindNextChild(int32_t frameId, graphNode *parent, graphNode *prevChild, char *name,
                                    int graphId, int *invisible, void **cursor, int *typed);
int tolvar_nodeInvisible(graphNode *node, int graphId);
int tolvar_nodeDoNotCount(int32_t plugId, int value);
int32_t tolvar_plugFindNextChild(int32_t frameId, int32_t parentId, int32_t chiildId, char *name, int graphId,
                                 int *invisible, graphNode **node, int typedFilter);
int32_t tolvar_plugFindParent(int32_t frameId, int32_t childId, char *name);
/*
 * The plug ids tolvar_plugFindNextChild would give one after another (any
 * view, typedFilter as there), appended to ids in tree order under one hold
 * of the graph lock; -1 when the frame or the parent is not valid.
 */
int tolvar_plugChildren(int32_t frameId, int32_t parentId, int typedFilter, std::vector<int32_t> &ids);

/* ---- life cycle -------------------------------------------------------- */

/* Calls the init function of every autostart slot in slot order. */
int tolvar_initPlugins(void);
int tolvar_initPlugin(int32_t plugId, int32_t parentId);
int tolvar_maxPayloadSize(void);
/* Starts everything not yet started (plugId -1), or one instance and its children. */
int tolvar_startPlugins(int32_t plugId, int mode);
int tolvar_startPlugin(const char *name);
int tolvar_shutdownPlugin(int32_t plugId);
int tolvar_shutdownPlugins(void);
int tolvar_uninitPlugins(int32_t plugId);
int tolvar_reconfigPlugins(int end);

/* ---- routing ----------------------------------------------------------- */

/* Builds an eventMsg around the body and queues it (see event.h for routes). */
int tolvar_plugPostEvent(int32_t dir, int32_t event, int32_t value, const eventRoute *route, const void *body,
                         int32_t bodyLen);
/* Delivers a plug-in event to its receiver on the framework thread. */
int tolvar_postEvent(int32_t dir, int32_t dstPlug, int32_t event, intptr_t value, void *body,
                     eventRoute *route);
/* Delivers a common event to one instance or down the tree below it. */
int tolvar_postCommonEvent(int32_t dir, int32_t dstPlug, int32_t event, intptr_t value, void *body);
int NextLevelBroadcast(int32_t frameId, int32_t parentPlug, int32_t dir, int32_t event, intptr_t value,
                       void *body, int typedFilter);
int tolvar_myCommonEvent(int32_t dstPlug, int32_t event, intptr_t value, void *body);

/* ---- timers (one per slot, fired at the master) ------------------------ */
struct tolvarWait {
    long sec;
    long usec;
};
int tolvar_plugSetTimer(int32_t plugId, int32_t event, int timeoutMs);
int tolvar_plugCancelTimer(int32_t plugId);
/* Fires every timer due within 50 ms; *wait is {0, 0} when none is pending. */
int tolvar_timeout(tolvarWait *wait);
void tolvar_clearTimers(void);

/* ---- the slot table ---------------------------------------------------- */
int tolvar_plugCount(void);
plugEntry *tolvar_plugSlot(int slot);
plugEntry *tolvar_plugTable(void);
/* The instance of a plug id in this framework (free records included). */
plugInstance *tolvar_findInstance(int32_t plugId);

/* Forgets every slot and instance; for tests that build a fresh framework. */
void tolvar_plugReset(void);
/* Test hook: plug-in slot `slot` holds at most `cap` instances besides its master instead of 99,999, so a
 * test reaches "Out of instances" without 100,000 of them; 0 (or anything out of range) restores the limit.
 */
void tolvar_testInstanceCap(int slot, int cap);
