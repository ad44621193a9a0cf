/*
 * The registration the cloud and sync plug-ins share: a master-only state
 * machine without a queue of its own, common events RC_OK at index 1 and
 * error at index 2, the others unused, its master data allocated zero-filled
 * here and freed by the machine's free callback.
 */
#pragma once

#include "framework/fsm.h"

#include <cstddef>

struct machineSetup {
    const char *name;
    int32_t eventBase;
    int32_t numEvents;
    int32_t numStates;
    fsmStartFn start;
    fsmFreeFn free;
    actionCell *cells;
    size_t dataSize;
};

/* The handle, with *data the master data; null (logged, nothing kept) when a step fails. */
FSMInfo *cloudRegisterMachine(const machineSetup *setup, void **data);
