/*
 * The framework thread for real: request/answer round trips between a second
 * thread and the loop (requests per second, median latency), and one-way
 * events per second from the main thread into the loop.
 *
 * Baseline for the round trips, in the same run: two plain threads passing a
 * turn back and forth over two semaphores (the least a cross-thread round
 * trip costs); the ratio of the median latencies is what the framework adds.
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

// Event number bases of the two state machines. The second column of an action row counts from
// them, so SERVER + 1 reaches count and CLIENT reaches gotAnswer.
constexpr int32_t SERVER = 5000, CLIENT = 6000;
// Raised in the server's action and polled by the main thread, hence atomic.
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

// One state times four events gives 4 cells, so these sizes must change together with numStates,
// numEvents and the arguments of tolvarBuildActionTable. Namespace scope keeps the cells alive
// after the init functions return.
actionCell serverCells[4], clientCells[4];
FSMInfo *server, *client;

int initServer()
{
    // No row count is passed on; the row with a null action ends the list.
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
    // Only the head is cleared. The payload bytes stay unset, which the actions here never notice
    // because they ignore their arguments.
    memset(&ev, 0, PS_EVENT_HEAD);
    ev.dir = dir;
    ev.dstPlug = -1;
    ev.event = number;
    ev.replyEvent = reply;
    ev.payloadLen = 60;
    return ev;
}

// Filled by the requester thread and read by main only after the join, so it needs no lock.
struct RoundTrips {
    int n;
    std::vector<int64_t> latencyNs;
};

// Keeps one request in flight: the next is posted only once gotAnswer has released the semaphore.
// The rate is therefore bound to the latency; at 50 us a trip it would be about 20,000 requests/s.
void *requester(void *arg)
{
    RoundTrips *r = (RoundTrips *)arg;
    for (int i = 0; i < r->n; i++) {
        auto a = std::chrono::steady_clock::now();
        psEvent ev = event(EVDIR_REQUEST, SERVER, CLIENT);
        tolvarPostEvent(client, &ev);
        plat_semWait(answered);
        auto b = std::chrono::steady_clock::now();
        r->latencyNs.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
    }
    return nullptr;
}

plat_sem *ping, *pong;

void *ponger(void *arg)
{
    // Points at the caller's local n, which stays valid because plainRoundTripNs joins this thread
    // before it returns.
    int n = *(int *)arg;
    for (int i = 0; i < n; i++) {
        plat_semWait(ping);
        plat_semPost(pong);
    }
    return nullptr;
}

/* Median latency in nanoseconds of n plain semaphore round trips. */
int64_t plainRoundTripNs(int n)
{
    ping = plat_semCreate(0);
    pong = plat_semCreate(0);
    plat_thread *t = plat_threadCreate(ponger, &n);
    // The values are nanoseconds.
    std::vector<int64_t> us;
    us.reserve((size_t)n);
    for (int i = 0; i < n; i++) {
        auto a = std::chrono::steady_clock::now();
        plat_semPost(ping);
        plat_semWait(pong);
        auto b = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
    }
    // The join comes first because the other thread uses both semaphores until its last turn.
    plat_threadJoin(t, nullptr);
    plat_semDestroy(ping);
    plat_semDestroy(pong);
    std::sort(us.begin(), us.end());
    // The upper middle value, index 10000 for n = 20000; n must be above 0.
    return us[us.size() / 2];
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
    // Must exist before the requester starts, since its first request leads to a post on it.
    answered = plat_semCreate(0);

    RoundTrips trips{20000, {}};
    int64_t t0 = plat_monotonicMs();
    plat_thread *t = plat_threadCreate(requester, &trips);
    plat_threadJoin(t, nullptr);
    int64_t ms = plat_monotonicMs() - t0;
    std::sort(trips.latencyNs.begin(), trips.latencyNs.end());
    int64_t medianNs = trips.latencyNs[trips.latencyNs.size() / 2];
    // The p99 index for 20000 sorted trips is 19800. A time of 0 ms counts as 1 to avoid dividing
    // by zero.
    printf("request/answer round trips  %10.0f requests/s, median %.1f us, p99 %.1f us\n",
           trips.n * 1000.0 / (double)(ms ? ms : 1), medianNs / 1000.0,
           trips.latencyNs[trips.latencyNs.size() * 99 / 100] / 1000.0);
    int64_t plainNs = plainRoundTripNs(trips.n);
    printf("plain semaphore round trip   median %.1f us: a framework round trip takes %.1f x that\n",
           plainNs / 1000.0, (double)medianNs / (double)(plainNs ? plainNs : 1));

    const long events = 200000;
    t0 = plat_monotonicMs();
    for (long i = 0; i < events; i++) {
        psEvent ev = event(EVDIR_ONEWAY, SERVER + 1, 0);
        // A refused event is built afresh and retried without advancing i, so exactly 200000 are
        // accepted.
        while (tolvarPostEvent(client, &ev) < 0) /* the queue is full: let the loop catch up */
            ev = event(EVDIR_ONEWAY, SERVER + 1, 0);
    }
    // Accepted events may still be queued, so the clock runs until the last one has been counted.
    while (oneWay.load() < events)
        plat_sleepMs(1);
    ms = plat_monotonicMs() - t0;
    printf("one-way events into the loop %10.0f events/s (%ld events, %lld ms)\n",
           events * 1000.0 / (double)(ms ? ms : 1), events, (long long)ms);
    tolvarCleanup();
    return 0;
}
