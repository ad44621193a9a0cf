/*
 * Frameworks: running copies of the plug-in runtime.  The system registers
 * exactly one, its own (frame id 13), at start-up; frame id 0 in any call
 * means that one.  Its root node "frame0" in the graph model is the parent of
 * every master instance's node.
 */
#pragma once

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
    framework *next;
};

framework *AddFramework(void);
int tolvar_frameRegister(int32_t frameId, int32_t ipcId, int32_t numPlugs, int32_t version, int own,
                         int known);

/* The first framework record (this program's own), or NULL before start-up. */
framework *tolvar_ownFramework(void);
/* 0 means the own framework; NULL when no framework has that id. */
framework *tolvar_findFramework(int32_t frameId);
int32_t tolvar_myFrameId(void);

/*
 * A plug's registration argument (for a state machine the FSMInfo of its
 * definition); (void *)1 when it has none; NULL when no framework has that id
 * or the slot lies beyond its table.
 */
void *tolvar_frameGetPlugCfg(int32_t frameId, int32_t plugId);
/* Marks (clears) the target instance as having a dialog subscriber. 0 or -1. */
int tolvar_frameDialogSubscribe(int32_t srcFrame, int32_t srcPlug, int32_t dstFrame, int32_t dstPlug);
int tolvar_frameDialogUnSubscribe(int32_t srcFrame, int32_t srcPlug, int32_t dstFrame, int32_t dstPlug);

/* Forgets every framework record (tests). */
void tolvar_frameReset(void);
