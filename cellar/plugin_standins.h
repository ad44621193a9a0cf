/*
 * The stand-in for guiMain when no GUI is given (the start hooks name no
 * guiInit, app_main.h): a registration that holds plug-in slot 0 with the
 * name, event range and common-event indexes the real one registers with,
 * and no actions, so an event to it is taken and dropped.  Its only user is
 * appMain's guiStandInInit.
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
