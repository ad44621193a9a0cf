/*
 * The grouping engine's entry points.  Each action takes its event and leaves
 * the tree as it is; the engine fills them in.
 */
#include "cellar/grouping.h"

#include "cellar/entry_fsm.h"
#include "framework/log.h"

LOG_MODULE("group", LOG_ERR | LOG_WARN);

#define GROUPING_ACTION(name)                                                                                \
    int32_t name(actionArgs *)                                                                               \
    {                                                                                                        \
        logTrace("called");                                                                                  \
        return 0;                                                                                            \
    }

GROUPING_ACTION(actionRefresh)
GROUPING_ACTION(actionTimerTick)
GROUPING_ACTION(actionFiltInvisible)
GROUPING_ACTION(actionFiltLevel1)
GROUPING_ACTION(actionFiltLevel2)
GROUPING_ACTION(actionFiltLevel3)
GROUPING_ACTION(actionShowEntries)
GROUPING_ACTION(actionHideEntries)
GROUPING_ACTION(actionComHideEntries)
GROUPING_ACTION(actionDeleteGroup)
GROUPING_ACTION(actionUnGroup)
GROUPING_ACTION(actionDeleteOk)
GROUPING_ACTION(actionUnGroupOk)
GROUPING_ACTION(actionCommonDelete)
GROUPING_ACTION(actionSuppressDone)
GROUPING_ACTION(actionCreateGroups)

/*
 * The entry plug-in's selector values (value word): the view owns them.  The
 * selector trees read the set they were given until the next one arrives, so
 * the set before it is freed only then.
 */
int32_t actionSelectorsDone(actionArgs *a)
{
    static selectorValueBlock *current = nullptr;
    logTrace("called");
    selectorValueBlock *fresh = (selectorValueBlock *)a->value;
    if (fresh == current)
        return 0;
    selectorValuesFree(current);
    current = fresh;
    return 0;
}

int groupingSuppressed(void)
{
    return 0;
}

const char *groupingValueLabel(const groupInstData *)
{
    return "Wine Cellar";
}

void groupingGhostSubItems(FSMInfo *, const groupInstData *) {}

void groupingStopInstance(groupInstData *) {}
