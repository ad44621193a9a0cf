/*
 * The framework thread for real: request/answer round trips between a second
 * thread and the loop (requests per second, median latency), and one-way
 * events per second from the main thread into the loop.
 */
#include "framework/event_manager.h"
#include "framework/fsm.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr int32_t SERVER = 5000, CLIENT = 6000;
std::atomic<long> oneWay{0};
plat_sem *answered;

int32_t serve(actionArgs *)
{
    return 0;
}
int32_t count(actionArgs *)
{
    oneWay++;
    return 0;
}
int32_t gotAnswer(actionArgs *)
{
    plat_semPost(answered);
    return 0;
}

actionCell serverCells[4], clientCells[4];
FSMInfo *server, *client;

int initServer()
{
    const actionRow rows[] = {{-1, 0, serve, -1}, {-1, 1, count, -1}, {0, 0, nullptr, 0}};
    tolvarBuildActionTable(rows, 1, 4, serverCells);
    fsmDef def = {};
    strcpy(def.name, "server");
    def.numStates = 1;
    def.numEvents = 4;
    def.eventBase = SERVER;
    def.actionTable = serverCells;
    server = tolvarRegisterFSM(&def, 1);
    return server ? 0 : -1;
}
int initClient()
{
    const actionRow rows[] = {{-1, 0, gotAnswer, -1}, {0, 0, nullptr, 0}};
    tolvarBuildActionTable(rows, 1, 4, clientCells);
    fsmDef def = {};
    strcpy(def.name, "client");
    def.numStates = 1;
    def.numEvents = 4;
    def.eventBase = CLIENT;
    def.actionTable = clientCells;
    client = tolvarRegisterFSM(&def, 1);
    return client ? 0 : -1;
}

psEvent event(int32_t dir, int32_t number, int32_t reply)
{
    psEvent ev;
    memset(&ev, 0, PS_EVENT_HEAD);
    ev.dir = dir;
    ev.dstPlug = -1;
    ev.event = number;
    ev.replyEvent = reply;
    ev.payloadLen = 60;
    return ev;
}

struct RoundTrips {
    int n;
    std::vector<int64_t> latencyUs;
};

void *requester(void *arg)
{
    RoundTrips *r = (RoundTrips *)arg;
    for (int i = 0; i < r->n; i++) {
        auto a = std::chrono::steady_clock::now();
        psEvent ev = event(EVDIR_REQUEST, SERVER, CLIENT);
        tolvarPostEvent(client, &ev);
        plat_semWait(answered);
        auto b = std::chrono::steady_clock::now();
        r->latencyUs.push_back(std::chrono::duration_cast<std::chrono::microseconds>(b - a).count());
    }
    return nullptr;
}

} // namespace

int main()
{
    char dir[512];
    if (plat_makePrivateDir("loop-bench", dir, sizeof dir) != 0)
        return 1;
    std::string settings = std::string(dir) + "/bench.cfg";
    eventMgrConfig config = {221, 2, nullptr, settings.c_str()};
    tolvarSetConfig(&config);
    static const tolvarInitFn table[] = {initServer, initClient, nullptr};
    if (tolvarInit(table, FRAME_ID_OWN) != 0 || tolvarRun(1, 1, 1) != 0) {
        fprintf(stderr, "framework start-up failed\n");
        return 1;
    }
    answered = plat_semCreate(0);

    RoundTrips trips{20000, {}};
    int64_t t0 = plat_monotonicMs();
    plat_thread *t = plat_threadCreate(requester, &trips);
    plat_threadJoin(t, nullptr);
    int64_t ms = plat_monotonicMs() - t0;
    std::sort(trips.latencyUs.begin(), trips.latencyUs.end());
    printf("request/answer round trips  %10.0f requests/s, median %lld us, p99 %lld us\n",
           trips.n * 1000.0 / (double)(ms ? ms : 1), (long long)trips.latencyUs[trips.latencyUs.size() / 2],
           (long long)trips.latencyUs[trips.latencyUs.size() * 99 / 100]);

    const long events = 200000;
    t0 = plat_monotonicMs();
    for (long i = 0; i < events; i++) {
        psEvent ev = event(EVDIR_ONEWAY, SERVER + 1, 0);
        while (tolvarPostEvent(client, &ev) < 0) /* the queue is full: let the loop catch up */
            ev = event(EVDIR_ONEWAY, SERVER + 1, 0);
    }
    while (oneWay.load() < events)
        plat_sleepMs(1);
    ms = plat_monotonicMs() - t0;
    printf("one-way events into the loop %10.0f events/s (%ld events, %lld ms)\n",
           events * 1000.0 / (double)(ms ? ms : 1), events, (long long)ms);
    tolvarCleanup();
    return 0;
}
