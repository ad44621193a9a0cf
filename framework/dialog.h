/*
 * Common events and the dialog protocol.
 *
 * Common events (800-999) are the events every plug-in understands without
 * having them in its own range.  The dialog protocol lets the GUI side
 * subscribe to a state machine's dialog tuple (807), be told when it changes
 * (804 with the dialog bit), and release it (809, carrying the save flag).
 * An owner with a dialogBuild hook (fsm.h) may leave its slots empty: a
 * subscription within this process has the hook fill the slot on the
 * framework thread before the requester sees the record.
 */
#pragma once

#include "framework/fsm.h"

#include <cstddef>
#include <cstdint>

struct tuple;

enum {
    COMMON_RC_OK = 800,
    COMMON_IPC_CREATED = 801,
    COMMON_RC_OK_REMOTE = 802,
    COMMON_UNUSED_803 = 803,
    /* COMMON_PLUG_NOTIFY = 804 (plug.h) */
    COMMON_RECONFIG_START = 805,
    COMMON_RECONFIG_END = 806,
    COMMON_DIALOG_SUBSCRIBE = 807,
    COMMON_DIALOG_UPDATE = 808,
    COMMON_DIALOG_RELEASE = 809,
    COMMON_TIMER_TICK = 810,
    COMMON_DELETE = 811,
    COMMON_HIDE = 812,
    COMMON_LIST = 813,
};

/*
 * The payload of 807, 808 and 809.  Frame, plug and host id travel in network
 * order and are turned to host order for the action; title and tuple are
 * addresses in this process.
 */
struct dialogRecord {
    int32_t requesterFrame;
    int32_t requesterPlug;
    int32_t frame;
    int32_t plug;
    const char *title;
    int32_t hostId;
    int32_t slot; /* the slot asked for, host order (a subscription within this process) */
    tuple *dialogTuple;
    int32_t zero1;
    int32_t zero2;
    int32_t noTupleEvent;
    int32_t pad1;
};
static_assert(sizeof(void *) != 8 || sizeof(dialogRecord) == 56, "dialogRecord layout changed");
static_assert(offsetof(dialogRecord, title) % sizeof(void *) == 0, "addresses are aligned");

/* Bytes of a serialised tuple an update answer carries after its record. */
enum { DIALOG_UPDATE_MAX_TUPLE = 228 };

int tolvarGetDialog(int32_t frameId, int32_t plugId, int slot, FSMInfo *requester, int subscribe,
                    int32_t hostId);
int tolvarReleaseDialog(int32_t frameId, int32_t plugId, int slot, FSMInfo *requester, int unsubscribe,
                        int save);
int tolvarSetDialog(FSMInfo *fsmInfo, int slot, tuple *t);
int tolvarIsDialogPresent(int32_t frameId, int32_t plugId, int slot);
int tolvarChangeDialog(FSMInfo *fsmInfo);

/* Frees the cache of tuples received from other frameworks (tests). */
void dialog_resetCache(void);
