/*
 * The entry plug-in's schema hand-off and its slot.
 *
 * One schema set per process: the wines table and its helpers are the
 * records every instance copies from, so a second set could only leave
 * instances built on two schemas.
 */
#include "cellar/entry_fsm.h"

#include "cellar/plugin_standins.h"
#include "framework/log.h"

LOG_MODULE("entry", LOG_ERR | LOG_WARN);

int32_t filtersActive = 0;
int32_t shownEntries = 0;

namespace
{
schemaSet *kept = nullptr;
}

int entryFsmSchemaSet(schemaSet *set)
{
    if (!set) {
        logWarn("Invalid parameters, schema = %p", (void *)set);
        return -1;
    }
    if (kept) {
        logWarn("Already have a schema set");
        return -1;
    }
    kept = set;
    return 0;
}

schemaSet *entryFsmSchema(void)
{
    return kept;
}

int entryFsmInit(void)
{
    /* Stand-in: the name, range and common-event indexes of the entry plug-in, no actions yet. */
    static const standInDef entry = {"entry", 4100, 69, 2, 0, 1, 7, 8};
    return registerStandIn(&entry) ? 0 : -1;
}
