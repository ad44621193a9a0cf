/*
 * Events posted and dispatched per second through the engine on one thread:
 * one-way events in batches that fit the queue, and request/answer pairs.
 *
 * Baseline, in the same run: the same event records copied into a plain
 * std::deque and taken out again, each calling the same action through a
 * function pointer (the least a queue of these records costs); the engine's
 * time per action is printed as a multiple of it.  Medians of five runs.
 */
#include "framework/event_manager.h"
#include "framework/frameworks.h"
#include "framework/fsm.h"
#include "framework/graph_model.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

namespace
{

long handled = 0;
long recordSum = 0; /* keeps the plain queue's records read */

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

/* Actions per second of rounds of batches through the engine. */
double enginePerSecond(int32_t dir, int payloadLen)
{
    const int batch = 400, rounds = 500;
    handled = 0;
    int64_t t0 = plat_monotonicMs();
    for (int r = 0; r < rounds; r++) {
        postBatch(batch, dir, payloadLen);
        eventMgr_runUntilIdle();
    }
    int64_t ms = plat_monotonicMs() - t0;
    return (double)handled * 1000.0 / (double)(ms > 0 ? ms : 1);
}

/* The same records through a plain queue, one action each. */
double plainPerSecond(int payloadLen)
{
    const int batch = 400, rounds = 500;
    std::deque<psEvent> queue;
    actionArgs args = {};
    int32_t (*action)(actionArgs *) = count;
    handled = 0;
    int64_t t0 = plat_monotonicMs();
    for (int r = 0; r < rounds; r++) {
        for (int i = 0; i < batch; i++) {
            psEvent ev;
            memset(&ev, 0, PS_EVENT_HEAD);
            ev.event = BASE;
            ev.value = i;
            ev.payloadLen = payloadLen;
            queue.push_back(ev);
        }
        while (!queue.empty()) {
            psEvent ev = queue.front();
            queue.pop_front();
            recordSum += ev.value;
            action(&args);
        }
    }
    int64_t ms = plat_monotonicMs() - t0;
    return (double)handled * 1000.0 / (double)(ms > 0 ? ms : 1);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void measure(const char *what, int32_t dir, int payloadLen, int actionsPerPost)
{
    std::vector<double> engine, plain;
    for (int i = 0; i < 5; i++) {
        engine.push_back(enginePerSecond(dir, payloadLen));
        plain.push_back(plainPerSecond(payloadLen));
    }
    double e = median(engine), p = median(plain);
    /* A post of a request runs two actions; the plain queue runs one per record. */
    printf("%-40s %10.0f actions/s   %5.1f x the time per record of a plain queue\n", what, e,
           p / (e / actionsPerPost));
}

} // namespace

int main()
{
    /* The framework and its root in the graph, so instances get their nodes as in the program. */
    graph_init(2);
    tolvar_frameRegister(FRAME_ID_OWN, -1, -1, 1, 1, 0);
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
    return recordSum < 0;
}
