/*
 * Registration of the cloud and sync plug-ins (see machine_register.h).
 */
#include "cloud/machine_register.h"

#include "framework/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns a caller's setup into a machine definition, allocates the master data and registers the
// two together, so a caller gets both or neither.
LOG_MODULE("cloud", LOG_ERR | LOG_WARN);

FSMInfo *cloudRegisterMachine(const machineSetup *setup, void **data)
{
    *data = nullptr;
    fsmDef def;
    // Fields not assigned below reach the registration as zero.
    memset(&def, 0, sizeof def);
    // A name longer than the field is cut, still terminated.
    snprintf(def.name, sizeof def.name, "%s", setup->name);
    def.numEvents = setup->numEvents;
    def.numStates = setup->numStates;
    def.eventBase = setup->eventBase;
    def.watchedEvent = setup->eventBase;
    def.notifyIndex = -1;
    def.menuIndex = -1;
    def.rcOkIndex = 1;
    def.errorIndex = 2;
    def.dialogSubscribeIndex = -1;
    def.timerTickIndex = -1;
    def.start = setup->start;
    def.free = setup->free;
    def.actionTable = setup->cells;
    // A dataSize of 0 may yield null here, which then counts as a failed allocation.
    def.masterData = calloc(1, setup->dataSize);
    if (!def.masterData) {
        logError("Could not allocate the instance data for master FSM");
        return nullptr;
    }
    FSMInfo *f = tolvarRegisterFSM(&def, 1);
    if (!f) {
        logError("Cannot register with FSM system");
        // No machine exists to run its free callback, so the block is released here.
        free(def.masterData);
        return nullptr;
    }
    *data = def.masterData;
    return f;
}
