/*
 * Base events.  Only the answers to requests that named reply event 0 reach
 * this framework (as event 0, direction 1); they are dropped.
 */
#include "framework/base_events.h"

#include "framework/log.h"

LOG_MODULE("event", LOG_ERR | LOG_WARN);

int ProcessBaseEvent(int32_t event, int32_t dir, int32_t srcFrame, int32_t replyIpc, eventMsg *msg, int len)
{
    (void)srcFrame, (void)replyIpc, (void)msg, (void)len;
    if (event == 0 && dir == EVDIR_REPLY)
        return 0;
    logError("Unknown base event %d", event);
    return -1;
}
