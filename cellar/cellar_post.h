/*
 * One call for every event the cellar plug-ins post: fills a psEvent (words
 * the event does not use are zero) and queues it on the priority lane, or on
 * the normal lane for work that must wait for what is already pending.
 */
#pragma once

#include "framework/fsm.h"

#include <cstring>

enum { POST_PRIORITY = 0, POST_LOW = 1 };

/* Bytes queued, or -1. */
inline int cellarPost(FSMInfo *poster, int32_t dir, int32_t dstPlug, int32_t event, intptr_t value,
                      const void *payload = nullptr, int32_t len = 0, int32_t replyEvent = 0,
                      int lane = POST_PRIORITY)
{
    if (len < 0 || len > EVENT_MAX_PAYLOAD || (len > 0 && !payload))
        return -1;
    psEvent ev;
    memset(&ev, 0, PS_EVENT_HEAD);
    ev.dir = dir;
    ev.dstPlug = dstPlug;
    ev.event = event;
    ev.replyEvent = replyEvent;
    ev.value = value;
    ev.payloadLen = len;
    if (len > 0)
        memcpy(ev.payload, payload, (size_t)len);
    return lane == POST_LOW ? tolvarPostLowEvent(poster, &ev) : tolvarPostEvent(poster, &ev);
}

/* One-way, routed by its number. */
inline int cellarPostOneWay(FSMInfo *poster, int32_t event, intptr_t value, const void *payload = nullptr,
                            int32_t len = 0)
{
    return cellarPost(poster, EVDIR_ONEWAY, -1, event, value, payload, len);
}
