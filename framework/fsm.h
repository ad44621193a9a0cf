/*
 * The state-machine engine.
 *
 * A plug-in describes itself once in an `fsmDef` and an action table and hands
 * both to tolvarRegisterFSM.  The engine keeps an `FSMInfo` block per state
 * machine (and, later, per instance), registers it as a plug-in with the
 * runtime (plug.h) and from then on calls the plug-in only through that block:
 * its start and free callbacks and its actions.
 *
 * An action returns 0 to take its cell's transition; any other result keeps
 * the state and is, for a request, the answer's result.  Every request that
 * reaches a state machine with a body is answered with the reply event it
 * names, the action's result as value (-1 when no action ran) and the payload
 * as the action left it.
 */
#pragma once

#include "framework/event.h"
#include "framework/plug.h"

#include <cstdint>

struct FSMInfo;
struct ipcObject;

/*
 * An FSM's popup-menu table, owned by the plug-in: entry i stands for the item
 * that posts event base + i (sub-item k of an item posts the definition's
 * sub-menu event base + k).  A NULL name means no item for that event.
 */
struct menuDef {
    const char *name;
    menuDef *subItems;
    int32_t numSubItems;
    int32_t on;    /* offered in the popup menu */
    int32_t ghost; /* shown disabled */
};

/* What an action receives; the engine builds it on its stack for one call. */
struct actionArgs {
    int32_t eventIndex;  /* event number minus the FSM's event base */
    int32_t *state;      /* the FSM's current state; an action may set it */
    intptr_t value;      /* word 5 of the event as the poster wrote it; 0 for a timer */
    uint8_t *payload;    /* bytes after the psEvent head, NULL without body */
    int32_t *payloadLen; /* host order; points at a zero word without body */
    void *fsmData;       /* master data or instance data */
    FSMInfo *fsmInfo;
};

typedef int32_t (*actionFn)(actionArgs *args);

/* Input of tolvarBuildActionTable; the list ends at the first NULL action. */
struct actionRow {
    int32_t state; /* -1: every state */
    int32_t eventIndex;
    actionFn action;
    int32_t nextState; /* -1: stay */
};

/* Cell (state s, event index i) is cell s * numEvents + i. */
struct actionCell {
    actionFn action; /* NULL: not handled in this state */
    int32_t nextState;
};

typedef int32_t (*fsmStartFn)(void *data, int32_t instanceNum, FSMInfo *fsmInfo);
typedef void (*fsmFreeFn)(void *data);
/*
 * Fills an empty dialog slot of an instance (tolvarSetDialog) when a dialog is
 * asked for: an owner whose tuples cost memory per instance makes them only
 * when a window needs one.  Called on the framework thread, for instances
 * only (a master's slots are its own to set); 0, or -1 when the slot stays
 * empty.
 */
typedef int32_t (*fsmDialogBuildFn)(FSMInfo *fsmInfo, int32_t slot);

enum { FSM_NAME_LEN = 28, FSM_DIALOG_SLOTS = 3 };

struct fsmDef {
    char name[FSM_NAME_LEN];
    int32_t ownQueue;
    uint32_t startState;
    int32_t numEvents;
    int32_t numStates;
    int32_t eventBase;
    int32_t subMenuEventBase;
    int32_t instancesPerBlock;
    void *masterData;
    void *dialog[FSM_DIALOG_SLOTS];
    menuDef *menu;
    int32_t watchedEvent;
    /* Local indexes of the common events; -1 = not handled. */
    int32_t notifyIndex;
    int32_t menuIndex;
    int32_t rcOkIndex;
    int32_t errorIndex;
    int32_t dialogSubscribeIndex;
    int32_t dialogUpdateIndex;
    int32_t dialogReleaseIndex;
    int32_t timerTickIndex;
    int32_t deleteIndex;
    int32_t hideIndex;
    int32_t listIndex;
    int32_t typedChildEventOffset;
    fsmStartFn start;
    fsmFreeFn free;
    actionCell *actionTable;
    fsmDialogBuildFn dialogBuild; /* null: the slots are set by the owner alone */
};

struct FSMInfo {
    int32_t inUse; /* 1 while the block lives */
    int32_t plugId;
    plugInfo pInfo;
    int32_t state;
    fsmDef def;
    handlerRange range;
    ipcObject *queue; /* own message point when def.ownQueue is set */
    FSMInfo *next;
    void *fsmData; /* what actions and callbacks get: master data, or the instance's data */
};

/* Payload size every state machine declares to the runtime. */
enum { FSM_PAYLOAD_SIZE = 256 };

/* A state machine with a queue of its own gets 3 messages of 276 bytes (280
 * with the alignment of its body): the first 256 bytes of the event's body
 * (the event record's head and the start of its payload) and the route. */
enum { FSM_QUEUE_BODY = 256, FSM_QUEUE_MSG_BYTES = 280, FSM_QUEUE_DEPTH = 3 };

int tolvarBuildActionTable(const actionRow *rows, int32_t numStates, int32_t numEvents, actionCell *cells);
FSMInfo *tolvarRegisterFSM(const fsmDef *def, int autostart);

plugInfo *fsm_init(void *fsmInfo);
int fsm_startup(int32_t plugId, plugInstance *instance, void *fsmInfo, int32_t instanceNum);
int fsm_shutdown(int32_t plugId, void *fsmInfo);

/* Post on the priority lane / the normal lane.  Bytes queued or -1. */
int tolvarPostEvent(FSMInfo *fsmInfo, psEvent *event);
int tolvarPostLowEvent(FSMInfo *fsmInfo, psEvent *event);

int ProcessEvent(int32_t plugId, int32_t dir, int32_t event, intptr_t value, void *body, eventRoute *route,
                 void *fsmInfo);
/* The handler of a machine with its own queue: forwards the event there. */
int SendMsg(int32_t plugId, int32_t dir, int32_t event, intptr_t value, void *body, eventRoute *route,
            void *fsmInfo);
/* Takes one forwarded event from the machine's queue and dispatches it: 1, 0 when none was queued, or -1. */
int tolvarProcessMsg(FSMInfo *fsmInfo);
int unhandled_events(int32_t plugId, int32_t dir, int32_t event, intptr_t value, void *body,
                     eventRoute *route, void *fsmInfo);

/* The engine's list of blocks, in registration order. */
FSMInfo *fsm_first(void);
/* Adds a block to the list, or takes it out (instances are made by the services). */
void fsm_appendBlock(FSMInfo *fsmInfo);
void fsm_unlinkBlock(FSMInfo *fsmInfo);
/* Frees every block; the framework's last step, after every plug-in stopped. */
void fsm_cleanup(void);

/*
 * Blocks released while an event is being dispatched are freed only once the
 * outermost dispatch has returned, so the engine never touches freed memory
 * after an action removed its own state machine.
 */
void fsm_releaseBlock(FSMInfo *fsmInfo);
/* Frees a block's menu block, or keeps it until no instance record shows it. */
void fsm_freeMenu(FSMInfo *fsmInfo);
/* Frees the kept menu blocks that no instance record shows any more. */
void fsm_freeRetiredMenus(void);
void fsm_dispatchEnter(void);
void fsm_dispatchLeave(void);

/* Handler of the common events 800-999 for every state machine. */
int common_events(int32_t plugId, int32_t dir, int32_t event, intptr_t value, void *body, eventRoute *route,
                  void *fsmInfo);
