/*
 * The application control: the state machine in plug-in slot 1 that starts
 * the cellar (see app_control.cpp).
 */
#pragma once

#include "framework/fsm.h"

#include <cstdint>

enum { APP_CONTROL_EVENT_BASE = 1300, APP_SNAP_NAME_SIZE = 200 };

/*
 * Payload of 2046: where the GUI writes a new snapshot file name (at most
 * APP_SNAP_NAME_SIZE - 1 characters, in place) and the current type.  The
 * snapshot writer opens that file with plat_openForWriteNoFollow: never
 * through a link, a new file with mode 0600.
 */
struct snapshotTarget {
    char *fileName;
    int32_t type;
    int32_t pad;
};
static_assert(sizeof(void *) != 8 || sizeof(snapshotTarget) == 16, "snapshotTarget layout changed");

/* The init function of slot 1: registers "appControl" (autostart); 0 or -1. */
int appFsmInit(void);
/* The control's own handle once registered, else null. */
FSMInfo *appControlInfo(void);
