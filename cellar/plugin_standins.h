/*
 * Registrations that hold a plug-in slot for a state machine that is not
 * built yet: the name, event range and common-event indexes the real one
 * registers with, and no actions, so an event to it is taken and dropped.
 */
#pragma once

#include "framework/fsm.h"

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

/* Slots 2 and 3: the cloud and sync plug-ins, registered without actions. */
int cloudFsmInit(void);
int syncFsmInit(void);

/*
 * The cloud plug-in's account flags, read by the entry plug-in: an account is
 * stored; the user just detached and cleared the cloud.  They live with the
 * stand-in until the cloud plug-in itself keeps them.
 */
extern int32_t accountPresent;
extern int32_t cloudCleared;
