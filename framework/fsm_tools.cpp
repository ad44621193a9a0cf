/*
 * The support-FSM registry: a fixed table of five owners, each with the
 * registration data and filter items its first supporter handed over and two
 * lists of registered events.  An entry once taken stays with its owner for
 * the run.  Framework thread only, no lock.
 */
#include "framework/fsm_tools.h"

#include "framework/log.h"

#include <cstring>

// Keeps, for each owning FSM, the events its supporters want, and posts them on request.
// Registration arrives through an action handler or a direct call, finds or takes the owner's
// entry and stores the event number in a free place. A broadcast walks one of the owner's lists
// and posts every number still there. All functions share the static table, which counts as empty
// until the first valid registration sets the flag.
LOG_MODULE("fsmTools", LOG_ERR | LOG_WARN);

namespace
{

struct supportFsmEntry {
    FSMInfo *owner;
    intptr_t regData;
    void *filters;
    // Zero marks a free place, which is why event number 0 is refused on registration.
    int32_t events[SUPPORT_FSM_LISTS][SUPPORT_FSM_EVENTS];
};

supportFsmEntry table[SUPPORT_FSM_OWNERS];
bool initialised = false;

supportFsmEntry *entryOf(const FSMInfo *owner)
{
    // Free entries have a NULL owner, so without this test a NULL argument would match the first
    // free one.
    if (!initialised || !owner)
        return nullptr;
    for (supportFsmEntry &e : table)
        if (e.owner == owner)
            return &e;
    return nullptr;
}

} // namespace

void fsmToolReset(void)
{
    memset(table, 0, sizeof table);
    initialised = false;
}

int fsmToolRegSupportFsm(int32_t eventNum, FSMInfo *fsmId, int listNum, void *pvFilters, intptr_t regData)
{
    logTrace("callled, eventNum = %d, fsmId = 0x%lx, listNum = %d, pvFilters = 0x%lx", eventNum,
             (unsigned long)(uintptr_t)fsmId, listNum, (unsigned long)(uintptr_t)pvFilters);
    if (listNum < 0 || listNum >= SUPPORT_FSM_LISTS || eventNum == 0 || !fsmId) {
        logWarn("Bad parameters, listNum = %d, eventNum = %d", listNum, eventNum);
        return -1;
    }
    if (!initialised) {
        memset(table, 0, sizeof table);
        initialised = true;
    }
    supportFsmEntry *e = entryOf(fsmId);
    // A known owner only gains an event: the filters and registration data of this call are
    // dropped. Duplicates are not looked for, so an event registered twice takes two places and is
    // posted twice.
    if (e) {
        for (int32_t &place : e->events[listNum])
            if (place == 0) {
                place = eventNum;
                return 0;
            }
        logWarn("No free slots for FSM 0x%lx", (unsigned long)(uintptr_t)fsmId);
        return -1;
    }
    for (supportFsmEntry &free : table)
        if (!free.owner) {
            free.owner = fsmId;
            free.regData = regData;
            free.filters = pvFilters;
            // Owners are never cleared singly, so a free entry is still all zero and its first
            // place can be written without a search.
            free.events[listNum][0] = eventNum;
            return 0;
        }
    logWarn("Out of entries");
    return -1;
}

int fsmToolUnRegSupportFsm(int32_t eventNum, FSMInfo *fsmId, int listNum)
{
    if (listNum < 0 || listNum >= SUPPORT_FSM_LISTS || eventNum == 0) {
        logWarn("Bad parameters, listNum = %d, eventNum = %d", listNum, eventNum);
        return -1;
    }
    supportFsmEntry *e = entryOf(fsmId);
    if (!e) {
        logWarn("FSM not in our system");
        return -1;
    }
    for (int32_t &place : e->events[listNum])
        if (place == eventNum) {
            // Only the first match is freed; the gap is reused by the next registration, so list
            // order need not be registration order.
            place = 0;
            return 0;
        }
    logWarn("Could not find event in list");
    return -1;
}

int32_t actionRegSupportFsm(actionArgs *args)
{
    if (!args)
        return -1;
    logTrace("called, fsmInfo = 0x%lx", (unsigned long)(uintptr_t)args->fsmInfo);
    /* The request must carry the whole record: it is read and written here. */
    if (!args->payload || !args->payloadLen || *args->payloadLen < (int32_t)sizeof(supportFsmRequest)) {
        logWarn("Registration request too short: %d bytes", args->payloadLen ? *args->payloadLen : 0);
        return -1;
    }
    supportFsmRequest req;
    memcpy(&req, args->payload, sizeof req);
    // Requests that come in as actions always use list 0.
    if (fsmToolRegSupportFsm((int32_t)args->value, args->fsmInfo, 0, (void *)req.filters, req.regData) < 0)
        return -1;
    // The owner is written back only after success; a refused request leaves the payload as it
    // came.
    req.owner = (intptr_t)args->fsmInfo;
    memcpy(args->payload, &req, sizeof req);
    return 0;
}

int32_t actionUnRegSupportFsm(actionArgs *args)
{
    if (!args)
        return -1;
    return fsmToolUnRegSupportFsm((int32_t)args->value, args->fsmInfo, 0);
}

int fsmToolBroadcastSupportFsm(FSMInfo *owner, FSMInfo *myId, int listNum, intptr_t value,
                               const void *payload, int32_t payloadLen)
{
    if (listNum < 0 || listNum >= SUPPORT_FSM_LISTS || !myId || payloadLen < 0 ||
        payloadLen > SUPPORT_FSM_MAX_PAYLOAD) {
        logWarn("Bad Parameters, myId = 0x%lx, listNum = %d, payloadSize = %d",
                (unsigned long)(uintptr_t)myId, listNum, payloadLen);
        return -1;
    }
    if (!payload)
        payloadLen = 0;
    supportFsmEntry *e = entryOf(owner);
    // An owner nobody has registered with is no error: there is nothing to post.
    if (!e)
        return 0;
    psEvent ev;
    memset(&ev, 0, sizeof ev);
    if (payloadLen)
        memcpy(ev.payload, payload, (size_t)payloadLen);
    int rc = 0;
    // A failed post does not stop the rest. With places {7, 0, 9, 0, 0}, 7 and 9 are posted; if 7
    // fails, 9 is still tried and the result is -1.
    for (int32_t place : e->events[listNum]) {
        if (place == 0)
            continue;
        /* Posting converts the head in place: fill it anew each time. */
        ev.dir = EVDIR_ONEWAY;
        ev.dstPlug = -1;
        ev.dstFrame = 0;
        ev.event = place;
        ev.replyEvent = 0;
        ev.value = value;
        ev.payloadLen = payloadLen;
        if (tolvarPostEvent(myId, &ev) < 0)
            rc = -1;
    }
    return rc;
}

void *fsmToolGetFilters(FSMInfo *myId, int listNum)
{
    if (listNum < 0 || listNum >= SUPPORT_FSM_LISTS || !myId) {
        logWarn("Bad Parameters, myId = 0x%lx, listNum = %d", (unsigned long)(uintptr_t)myId, listNum);
        return nullptr;
    }
    supportFsmEntry *e = entryOf(myId);
    // Filters are kept per owner, so the list number is checked but does not select anything.
    return e ? e->filters : nullptr;
}

intptr_t fsmToolGetRegData(FSMInfo *myId, int listNum)
{
    if (listNum < 0 || listNum >= SUPPORT_FSM_LISTS || !myId) {
        logWarn("Bad Parameters, myId = 0x%lx, listNum = %d", (unsigned long)(uintptr_t)myId, listNum);
        return 0;
    }
    supportFsmEntry *e = entryOf(myId);
    return e ? e->regData : 0;
}
