/*
 * Events posted and dispatched per second through the engine on one thread:
 * one-way events in batches that fit the queue, and request/answer pairs.
 */
#include "framework/event_manager.h"
#include "framework/fsm.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace
{

long handled = 0;

int32_t count(actionArgs *)
{
    handled++;
    return 0;
}

constexpr int32_t BASE = 5000, EVENTS = 4;

FSMInfo *machine;

void postBatch(int n, int32_t dir, int payloadLen)
{
    for (int i = 0; i < n; i++) {
        psEvent ev;
        ev.dir = dir;
        ev.dstPlug = -1;
        ev.dstFrame = 0;
        ev.event = BASE;
        ev.replyEvent = BASE + 1;
        ev.pad = 0;
        ev.pad2 = 0;
        ev.value = i;
        ev.payloadLen = payloadLen;
        tolvarPostEvent(machine, &ev);
    }
}

void measure(const char *what, int32_t dir, int payloadLen, int eventsPerPost)
{
    const int batch = 400, rounds = 500;
    handled = 0;
    int64_t t0 = plat_monotonicMs();
    for (int r = 0; r < rounds; r++) {
        postBatch(batch, dir, payloadLen);
        eventMgr_runUntilIdle();
    }
    int64_t ms = plat_monotonicMs() - t0;
    if (ms <= 0)
        ms = 1;
    double perSec = (double)handled * 1000.0 / (double)ms;
    printf("%-44s %10.0f actions/s  (%ld actions, %d messages each post, %lld ms)\n", what, perSec, handled,
           eventsPerPost, (long long)ms);
}

} // namespace

int main()
{
    static actionCell cells[EVENTS];
    const actionRow rows[] = {{-1, 0, count, -1}, {-1, 1, count, -1}, {0, 0, nullptr, 0}};
    tolvarBuildActionTable(rows, 1, EVENTS, cells);
    fsmDef def = {};
    strcpy(def.name, "bench");
    def.numStates = 1;
    def.numEvents = EVENTS;
    def.eventBase = BASE;
    def.actionTable = cells;
    machine = tolvarRegisterFSM(&def, 1);
    if (!machine || eventMgr_openQueue() != 0 || tolvar_initPlugins() != 0 ||
        tolvar_startPlugins(-1, 0) != 0) {
        fprintf(stderr, "engine set-up failed\n");
        return 1;
    }
    measure("one-way, empty payload", EVDIR_ONEWAY, 0, 1);
    measure("one-way, 612-byte payload", EVDIR_ONEWAY, EVENT_MAX_PAYLOAD, 1);
    measure("request and its answer (two actions)", EVDIR_REQUEST, 60, 2);
    tolvar_shutdownPlugins();
    eventMgr_closeQueue();
    return 0;
}
