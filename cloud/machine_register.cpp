/*
 * Registration of the cloud and sync plug-ins (see machine_register.h).
 */
#include "cloud/machine_register.h"

#include "framework/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

LOG_MODULE("cloud", LOG_ERR | LOG_WARN);

FSMInfo *cloudRegisterMachine(const machineSpec *spec, void **data)
{
    *data = nullptr;
    fsmDef def;
    memset(&def, 0, sizeof def);
    snprintf(def.name, sizeof def.name, "%s", spec->name);
    def.numEvents = spec->numEvents;
    def.numStates = spec->numStates;
    def.eventBase = spec->eventBase;
    def.watchedEvent = spec->eventBase;
    def.notifyIndex = -1;
    def.menuIndex = -1;
    def.rcOkIndex = 1;
    def.errorIndex = 2;
    def.dialogSubscribeIndex = -1;
    def.timerTickIndex = -1;
    def.start = spec->start;
    def.free = spec->free;
    def.actionTable = spec->cells;
    def.masterData = calloc(1, spec->dataSize);
    if (!def.masterData) {
        logError("Could not allocate the instance data for master FSM");
        return nullptr;
    }
    FSMInfo *f = tolvarRegisterFSM(&def, 1);
    if (!f) {
        logError("Cannot register with FSM system");
        free(def.masterData);
        return nullptr;
    }
    *data = def.masterData;
    return f;
}
