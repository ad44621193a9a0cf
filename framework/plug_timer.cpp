/*
 * Plug-in timers: one per slot, shared by the plug-in's instances, always
 * fired one-way at the master.  Pending timers form a list in order of expiry
 * (equal expiries in the order they were set); six entries at most, so the
 * list is walked rather than kept in a heap.
 *
 * Expiries are on the monotonic clock.  tolvar_timeout fires what is due
 * within 50 ms; a timer that its own handler sets again during the call waits
 * for the next call, so a handler re-arming with a short time cannot keep one
 * call firing for ever.
 */
#include "framework/plug.h"

#include "framework/log.h"
#include "platform/platform.h"

LOG_MODULE("plug", LOG_ERR | LOG_WARN);

namespace
{

struct plugTimer {
    int64_t expiry; /* monotonic ms; 0 = not pending */
    int32_t event;
    int32_t next;     /* next slot in the pending list, -1 = last */
    uint32_t armedIn; /* the firing pass during which it was set */
};

plugTimer timers[TOLVAR_MAX_PLUGS];
int32_t head = -1, tail = -1;
uint32_t firingPass = 0; /* odd while tolvar_timeout is firing */

enum { FIRE_WINDOW_MS = 50 };

void unlink(int32_t slot)
{
    int32_t prev = -1;
    for (int32_t s = head; s >= 0; prev = s, s = timers[s].next) {
        if (s != slot)
            continue;
        if (prev >= 0)
            timers[prev].next = timers[s].next;
        else
            head = timers[s].next;
        if (tail == s)
            tail = prev;
        break;
    }
    timers[slot].next = -1;
    timers[slot].expiry = 0;
}

bool pending(int32_t slot)
{
    for (int32_t s = head; s >= 0; s = timers[s].next)
        if (s == slot)
            return true;
    return false;
}

} // namespace

void tolvar_clearTimers(void)
{
    for (plugTimer &t : timers)
        t = plugTimer{0, 0, -1, 0};
    head = tail = -1;
}

int tolvar_plugSetTimer(int32_t plugId, int32_t event, int timeoutMs)
{
    int32_t slot = plugId < 0 ? -1 : plugIdSlot(plugId);
    plugEntry *e = tolvar_plugSlot(slot);
    if (!e) {
        logWarn("Trying to set timer for unregistered plugin: %d, event: %d", plugId, event);
        return -1;
    }
    if (event < e->firstEvent || event > e->lastEvent || !e->info) {
        logWarn("Trying to set timer with invalid event for plugin: %d, event: %d", plugId, event);
        return -1;
    }
    if (pending(slot))
        unlink(slot);
    plugTimer &t = timers[slot];
    t.expiry = plat_monotonicMs() + (timeoutMs < 0 ? 0 : timeoutMs);
    if (t.expiry == 0)
        t.expiry = 1;
    t.event = event;
    t.armedIn = firingPass;

    int32_t prev = -1, s = head;
    while (s >= 0 && timers[s].expiry <= t.expiry) {
        prev = s;
        s = timers[s].next;
    }
    t.next = s;
    if (prev >= 0)
        timers[prev].next = slot;
    else
        head = slot;
    if (s < 0)
        tail = slot;
    return 0;
}

int tolvar_plugCancelTimer(int32_t plugId)
{
    int32_t slot = plugId < 0 ? -1 : plugIdSlot(plugId);
    if (!tolvar_plugSlot(slot)) {
        logWarn("Trying to cancel timer for unregistered plugin: %d", plugId);
        return -1;
    }
    if (pending(slot))
        unlink(slot);
    timers[slot].expiry = 0;
    timers[slot].next = -1;
    return 0;
}

int tolvar_timeout(tolvarWait *wait)
{
    tolvarWait out = {0, 0};
    int64_t now = plat_monotonicMs();
    firingPass += 2;
    uint32_t pass = firingPass | 1; /* timers armed from here on belong to this pass */
    firingPass = pass;
    while (head >= 0) {
        plugTimer &t = timers[head];
        int64_t diff = t.expiry - now;
        if (diff > FIRE_WINDOW_MS || t.armedIn == pass) {
            if (diff < 1)
                diff = 0;
            out.sec = (long)(diff / 1000);
            out.usec = (long)(diff % 1000) * 1000;
            if (out.sec == 0 && out.usec == 0)
                out.usec = 1; /* pending: {0, 0} would mean wait without limit */
            break;
        }
        int32_t slot = head;
        int32_t event = t.event;
        unlink(slot);
        if (tolvar_postEvent(EVDIR_ONEWAY, plugIdMake(slot, 0), event, 1, nullptr, nullptr) < 0)
            logWarn("Error processing timeout, plugEntry = %d", slot);
    }
    firingPass = pass + 1;
    if (wait)
        *wait = out;
    return 0;
}
