/*
 * Common events (800-999) for state machines.  Their delivery through each
 * definition's local indexes joins the engine with the dialog subscriptions;
 * until then a common event reaching a state machine is accepted and ignored.
 */
#include "framework/fsm.h"

#include "framework/log.h"

LOG_MODULE("FSM", LOG_ERR | LOG_WARN);

int common_events(int32_t plugId, int32_t dir, int32_t event, intptr_t value, void *body, eventRoute *route,
                  void *fsmInfo)
{
    (void)dir, (void)value, (void)body, (void)route, (void)fsmInfo;
    logTrace("Common event %d to FSM %d ignored", event, plugId);
    return 0;
}
