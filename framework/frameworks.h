/*
 * Frameworks: running copies of the plug-in runtime.  The system registers
 * exactly one, its own (frame id 13), at start-up; frame id 0 in any call
 * means that one.  Its root node "frame0" in the graph model is the parent of
 * every master instance's node.
 *
 * With the remote option (options bit 0) the list also holds frameworks of
 * other processes that registered with this one, each with a slot table of
 * its own filled from the plug information they send, and the outgoing
 * registrations (OutReg) with other frameworks (remote_reg.h).  The shipped
 * program never sets that bit, so there its list holds only its own record.
 *
 * Frameworks, OutReg records and remote slot tables change on the framework
 * thread only.  Menu blocks and instance records of remote frameworks are
 * replaced under the graph lock, so that a GUI reader holding that lock never
 * sees one freed (menu.h).
 */
#pragma once

#include "framework/framework_tables.h"
#include "framework/menu.h"
#include "framework/plug.h"

#include <cstdint>

struct graphNode;
struct graphRoot;

/* Options word: bit 0 remote frameworks, bit 1 frame-level plug-in menus. */
enum { TOLVAR_OPT_REMOTE = 0x1, TOLVAR_OPT_MENUS = 0x2 };
constexpr uint32_t TOLVAR_OPTIONS_SHIPPED = 0xFFFFFFFEu;
uint32_t tolvar_options(void);
/* Tests switch the remote paths on; the program never does. */
void tolvar_setOptions(uint32_t options);

/*
 * What other frameworks may make this one hold.  An instance record costs
 * about 120 bytes, and a remote slot could hold 99,999 of them: about 72 MB
 * for a peer's six slots.  A remote slot holds at most as many as a persisted
 * slot row (10,000, a cellar of that many wines), all remote slots together
 * at most 100,000 (about 12 MB), and no more remote frameworks are held than
 * the persisted table keeps.  Anything beyond is logged and refused.
 */
enum {
    REMOTE_SLOT_MAX_INSTANCES = FRAME_TABLE_MAX_INSTANCES,
    REMOTE_MAX_INSTANCES = 100000,
    REMOTE_FRAMEWORKS_MAX = FRAME_TABLE_MAX_ROWS,
};

/* Update-mask bits: the flag changes that are not reported to the other side. */
enum {
    FRAME_MASK_STATE = PLUG_FLAG_STARTED,
    FRAME_MASK_TRIGGER = PLUG_FLAG_TRIGGER,
    FRAME_MASK_MENU = PLUG_FLAG_MENU,
    FRAME_MASK_DIALOG = PLUG_FLAG_DIALOG,
    FRAME_MASK_ALL = FRAME_MASK_STATE | FRAME_MASK_TRIGGER | FRAME_MASK_MENU | FRAME_MASK_DIALOG, /* 46 */
};
static_assert(FRAME_MASK_ALL == 46, "all four reported changes");

/* What a remote framework's slot knows of its plug-in (the own slots keep a plugInfo of their own). */
struct remotePlug {
    char name[PLUG_NAME_LEN + 1];
    plugInfo info;       /* name, event range and instance count; no handlers */
    plugInstance *block; /* the slot's instances after the master, or NULL */
};

struct framework {
    int32_t frameId;
    int32_t active;
    int32_t version;
    int32_t numPlugs;
    plugEntry *plugs; /* the engine's own slot table for the own framework */
    int32_t ipcId;    /* -1 for the own framework */
    uint32_t updateMask;
    graphNode *rootNode;
    graphRoot *root;
    remotePlug *remote; /* one per slot for a remote framework; NULL for the own */
    framework *next;
};

/* ---- framework records -------------------------------------------------- */

framework *AddFramework(void);
/*
 * With `own`: registers this process's framework (numPlugs -1 takes every
 * slot registered so far).  Without: another framework registers with this
 * one (remote_reg.h); 0 new, 1 already known with that version, -1.
 */
int tolvar_frameRegister(int32_t frameId, int32_t ipcId, int32_t numPlugs, int32_t version, int own,
                         int known);
/* Not permanent: kept inactive; permanent: freed.  -1 for NULL or the own framework. */
int DelFramework(framework *frame, int permanent);
/* DelFramework of a remote framework, the state update of its OutReg and DelIpc. */
int tolvar_frameRemove(int32_t frameId, int permanent);
/* The frame id after frameId (0 = own); with all 0 only active ones; -1 at the end. */
int32_t tolvar_frameworkNext(int32_t frameId, int all);

/* The first framework record (this program's own), or NULL before start-up. */
framework *tolvar_ownFramework(void);
/* 0 means the own framework; NULL when no framework has that id. */
framework *tolvar_findFramework(int32_t frameId);
int32_t tolvar_myFrameId(void);
/* Whether a frame id names this framework (0 or its own id). */
int tolvar_isOwnFrame(int32_t frameId);

/* ---- plugs seen through the frameworks -------------------------------- */

/* The user data of an instance of the own framework (1 when it has none); NULL when missing. */
void *tolvar_frameGetPlugData(int32_t plugId, plugInstance **instance);
/*
 * A plug's registration argument (for a state machine the FSMInfo of its
 * definition); (void *)1 when it has none; NULL when no framework has that id
 * or the slot lies beyond its table.
 */
void *tolvar_frameGetPlugCfg(int32_t frameId, int32_t plugId);
/*
 * The menu block of an instance, found by its graph node or else by frame and
 * plug id, with both masks; typedEvent (may be NULL) gets the plug's typed-child
 * event when the node has a typed child, else 0.  NULL without a block.  A
 * caller on another thread holds the graph lock from the lookup of the node
 * until it has read the block, and keeps neither across a release (menu.h).
 */
menuItem *tolvar_frameGetPlugMenu(int32_t frameId, int32_t plugId, graphNode *node, uint32_t *menuOn,
                                  uint32_t *menuGhost, int32_t *typedEvent);
/* Stores a remote instance's menu from base event 5's entries (after the plug id word). */
int tolvar_frameSetPlugMenu(int32_t frameId, int32_t plugId, const void *entries, int len);
/* Stores a remote plug's information: body of base event 3 (slot) or 4 (flagsOnly), from its plug id word. */
int tolvar_frameSetPlugInfo(int32_t frameId, int32_t plugId, const void *body, int len, int flagsOnly);
/* Applies a sync list (reply of base event 7) to a remote framework's instances. */
int tolvar_frameSyncPlugInfo(int32_t frameId, const void *list, int len);
/* Base event 6: the update mask of the first OutReg in use on that IPC. */
int tolvar_frameSetUpdateMask(int32_t frameId, int32_t ipcId, uint32_t mask);
/* Marks (clears) the target instance as having a dialog subscriber. 0 or -1. */
int tolvar_frameDialogSubscribe(int32_t srcFrame, int32_t srcPlug, int32_t dstFrame, int32_t dstPlug);
int tolvar_frameDialogUnSubscribe(int32_t srcFrame, int32_t srcPlug, int32_t dstFrame, int32_t dstPlug);

/* ---- outgoing registrations -------------------------------------------- */

enum {
    OUTREG_FREE = 0,
    OUTREG_KNOWN = 1, /* to be registered as already known to the other side */
    OUTREG_NEW = 2,   /* to be registered; waiting for its IPC */
    OUTREG_SENT = 3,  /* EVENT_REGISTER sent */
    OUTREG_DONE = 4,  /* registered */
};

struct OutReg {
    int32_t state;
    int32_t frameId; /* the other framework; -1 until its answer */
    uint32_t addr;   /* IPv4, host order */
    int32_t port;
    int32_t ipcId;
    int32_t clientPlug; /* told the outcome with RC_OK (802) */
    int32_t regId;      /* -2, -3, ...; the client handle is its negation */
    uint32_t updateMask;
    OutReg *next;
};

OutReg *AddOutReg(uint32_t addr, int32_t port, int32_t ipcId, int32_t clientPlug, int known);
/* A registration ended or was refused: free (permanent) or ready to register again. */
void tolvar_outRegUpdate(OutReg *reg, int permanent);
/* Keeps a completed registration: its row of the persisted tables (framework_tables.h). */
void tolvar_outRegSave(OutReg *reg);
OutReg *tolvar_outRegFirst(void);
/* The record in use (state not free) on an IPC, towards a frame, or with a registration id. */
OutReg *tolvar_outRegByIpc(int32_t ipcId);
OutReg *tolvar_outRegByFrame(int32_t frameId);
OutReg *tolvar_outRegById(int32_t regId);
/* Asks the IPC manager to drop an IPC that no active framework or registration uses. */
int DelIpc(int32_t ipcId);

/* Forgets every framework and OutReg record (tests). */
void tolvar_frameReset(void);
