/*
 * Registrations that hold a plug-in slot for a state machine that is not
 * built yet (guiMain when the GUI gives none): the name, event range and
 * common-event indexes the real one registers with, and no actions, so an
 * event to it is taken and dropped.
 */
#pragma once

#include "framework/fsm.h"

/* Slots 2 and 3 hold the cloud and sync plug-ins themselves; the cloud keeps the account flags. */
#include "cloud/cloud_plugin.h"
#include "cloud/sync_fsm.h"

#include <cstdint>

struct standInDef {
    const char *name;
    int32_t eventBase;
    int32_t numEvents;
    int32_t numStates;
    int32_t notifyIndex;
    int32_t rcOkIndex;
    int32_t errorIndex;
    int32_t timerTickIndex;
};

/* Registers the stand-in (autostart); its handle, or null. */
FSMInfo *registerStandIn(const standInDef *d);
