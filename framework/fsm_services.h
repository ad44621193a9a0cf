/*
 * Engine services for plug-ins: instances, timers, menus, names, filter bits,
 * alarms and lookups, each taking the caller's FSMInfo and translating it into
 * the plug id the runtime, the timers and the graph model work with.  A NULL
 * FSMInfo gives the warning "Invalid parameters" and the failure result.
 */
#pragma once

#include "framework/fsm.h"

#include <cstdint>

struct graphNode;

int32_t tolvarGetMyId(FSMInfo *fsmInfo);
FSMInfo *tolvarCreateInstance(FSMInfo *master, FSMInfo *parent, void *data, const char *name, int typed);
int tolvarDeleteInstance(FSMInfo *caller, FSMInfo *instance);
int tolvarMoveInstance(FSMInfo *instance, FSMInfo *newParent);
int tolvarCreateTimer(FSMInfo *fsmInfo, int ms, int32_t eventIndex);
int tolvarDeleteTimer(FSMInfo *fsmInfo);
/* Rebuilds the FSM's menu block and masks from its table; recomputes the masks only. */
int tolvarChangeMenu(FSMInfo *fsmInfo);
int tolvarUpdateMenu(FSMInfo *fsmInfo);
int tolvarUpdateName(FSMInfo *fsmInfo, const char *name);
const char *tolvarGetName(FSMInfo *fsmInfo);
void tolvarDoNotCount(FSMInfo *fsmInfo, int flag);
int tolvarSetFilterBit(FSMInfo *fsmInfo, int view, int on);
int tolvarSetAlarm(FSMInfo *fsmInfo, int view, int level);
int32_t tolvarPlugFind(int32_t *frameId, int32_t startPlugId, const char *text, int byPlugIn);
/* *node, like the block tolvarGetPlugMenu returns, is good only while the caller
 * holds the graph lock (tolvarGraphLock) from the lookup to its last use:
 * past a release, keep the plug id and look it up again (plug.h, menu.h). */
int32_t tolvarPlugFindNextChild(int32_t frameId, int32_t parentId, int32_t prevChild, char *name,
                                int nameFlag, graphNode **node);
int32_t tolvarPlugFindParent(int32_t frameId, int32_t childId, char *name);
int tolvarGraphLock(void);
int tolvarGraphUnlock(void);
int32_t tolvarFrameworkNext(int32_t frameId, int all);
struct menuItem;
menuItem *tolvarGetPlugMenu(int32_t frameId, int32_t plugId, uint32_t *menuOn, uint32_t *menuGhost);

/* Registration with other frameworks (needs the remote option; the program never sets it). */
int32_t tolvarRemoteRegister(FSMInfo *fsmInfo, uint32_t addr, int32_t port);
int32_t tolvarRevRemoteRegister(FSMInfo *fsmInfo, int32_t frameId);
int tolvarRemoteReconnect(FSMInfo *fsmInfo);
int tolvarRemoteUnRegisterAll(void);
