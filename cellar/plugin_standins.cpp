/*
 * The stand-in registration for guiMain when no GUI is given: the slot's name
 * and event range with an empty action table, so the events to it are taken
 * and dropped.
 */
#include "cellar/plugin_standins.h"

#include "framework/log.h"
#include "framework/plug.h"

#include <cstdlib>
#include <cstring>

LOG_MODULE("corkLedger", LOG_ERR | LOG_WARN);

namespace
{
/* The engine copies the definition but not its table: the tables live here for the run
 * (a plain array, which no exit handler takes down before the last plug-in is gone). */
actionCell *tables[TOLVAR_MAX_PLUGS];
int tableCount = 0;
} // namespace

FSMInfo *registerStandIn(const standInDef *d)
{
    /* Every cell empty; the engine keeps the table for the life of the process. */
    actionCell *cells = (actionCell *)calloc((size_t)d->numEvents * (size_t)d->numStates, sizeof(actionCell));
    if (!cells) {
        logError("Cannot build actionTable");
        return nullptr;
    }
    fsmDef def;
    memset(&def, 0, sizeof def);
    snprintf(def.name, sizeof def.name, "%s", d->name);
    def.numEvents = d->numEvents;
    def.numStates = d->numStates;
    def.eventBase = d->eventBase;
    def.watchedEvent = d->eventBase;
    def.notifyIndex = d->notifyIndex;
    def.menuIndex = -1;
    def.rcOkIndex = d->rcOkIndex;
    def.errorIndex = d->errorIndex;
    def.dialogSubscribeIndex = -1;
    def.timerTickIndex = d->timerTickIndex;
    def.actionTable = cells;
    FSMInfo *f = tolvarRegisterFSM(&def, 1);
    if (!f) {
        logError("Cannot register with FSM system");
        free(cells);
        return nullptr;
    }
    if (tableCount < TOLVAR_MAX_PLUGS)
        tables[tableCount++] = cells;
    return f;
}
