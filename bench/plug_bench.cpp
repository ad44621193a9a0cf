/*
 * The plug-in runtime at scale: creating and deleting 100,000 instances, a
 * deepest-first broadcast over 100,000 instances, and the plug information of
 * a remote framework whose every slot holds as many instances as allowed,
 * sent again so that it replaces the records it made.
 */
#include "framework/frameworks.h"
#include "framework/graph_model.h"
#include "framework/plug.h"
#include "framework/remote_reg.h"
#include "platform/platform.h"

#include <cstdio>
#include <vector>

namespace
{

long received = 0;

int onEvent(int32_t, int32_t, int32_t, intptr_t, void *, eventRoute *, void *)
{
    return 0;
}
int onCommon(int32_t, int32_t, int32_t, intptr_t, void *, eventRoute *, void *)
{
    received++;
    return 0;
}
int onStart(int32_t, plugInstance *, void *, int32_t)
{
    return 0;
}
int onStop(int32_t, void *)
{
    return 0;
}

handlerRange range = {5000, 5099, onEvent, nullptr};
plugInfo info = {"bench", onStart, onStop, onCommon, nullptr, 5000, 5099,    256,
                 &range,  nullptr, 0,      0,        0,       1000, nullptr, 5000};

plugInfo *init(void *)
{
    return &info;
}

double perSecond(long n, int64_t ms)
{
    return (double)n * 1000.0 / (double)(ms > 0 ? ms : 1);
}

} // namespace

int main()
{
    const int count = PLUG_ID_SLOT_FACTOR - 1; /* every number a slot has */
    graph_init(2);
    tolvar_plugRegister(init, nullptr, 1, "bench");
    tolvar_frameRegister(FRAME_ID_OWN, -1, -1, 1, 1, 0);
    tolvar_initPlugins();
    tolvar_startPlugins(-1, 0);

    std::vector<int32_t> ids;
    ids.reserve(count);
    int64_t t0 = plat_monotonicMs();
    /* A shallow tree: 100 groups of 999 wines each under the master. */
    for (int i = 0; i < count; i++) {
        int32_t parent = i % 1000 == 0 ? 0 : ids[(size_t)(i / 1000 * 1000)];
        ids.push_back(tolvar_instanceCreate(0, 1, parent, nullptr, nullptr, 0));
    }
    int64_t created = plat_monotonicMs() - t0;
    printf("create %d instances          %10.0f instances/s (%lld ms)\n", count, perSecond(count, created),
           (long long)created);

    t0 = plat_monotonicMs();
    tolvar_postCommonEvent(EVDIR_SUBTREE_DEEPEST_FIRST, 0, 813, 0, nullptr);
    int64_t walked = plat_monotonicMs() - t0;
    printf("broadcast to %ld receivers    %10.0f receivers/s (%lld ms)\n", received,
           perSecond(received, walked), (long long)walked);

    t0 = plat_monotonicMs();
    for (int i = count - 1; i >= 0; i--)
        tolvar_instanceDelete(ids[(size_t)i]);
    int64_t deleted = plat_monotonicMs() - t0;
    printf("delete %d instances          %10.0f instances/s (%lld ms)\n", count, perSecond(count, deleted),
           (long long)deleted);

    /* Base event 3 for each slot of a remote framework at the cap, twice. */
    tolvar_setOptions(tolvar_options() | TOLVAR_OPT_REMOTE);
    const int32_t remoteFrame = 21;
    tolvar_frameRegister(remoteFrame, -1, TOLVAR_MAX_PLUGS, 1, 0, 0);
    uint8_t body[SLOT_MSG_LEN] = {};
    wirePut32(body + SLOT_MSG_FIRST, 6000);
    wirePut32(body + SLOT_MSG_LAST, 6099);
    wirePut32(body + SLOT_MSG_INSTANCES, REMOTE_SLOT_MAX_INSTANCES);
    for (int round = 0; round < 2; round++) {
        t0 = plat_monotonicMs();
        int refused = 0;
        for (int slot = 0; slot < TOLVAR_MAX_PLUGS; slot++) {
            wirePut32(body + SLOT_MSG_PLUG, (uint32_t)plugIdMake(slot, 0));
            refused += tolvar_frameSetPlugInfo(remoteFrame, plugIdMake(slot, 0), body, SLOT_MSG_LEN, 0) < 0;
        }
        int64_t took = plat_monotonicMs() - t0;
        printf("remote plug info %s %d x %d   %10.0f instances/s (%lld ms, %d refused)\n",
               round ? "again" : "first", TOLVAR_MAX_PLUGS, (int)REMOTE_SLOT_MAX_INSTANCES,
               perSecond((long)TOLVAR_MAX_PLUGS * REMOTE_SLOT_MAX_INSTANCES, took), (long long)took, refused);
    }
    return 0;
}
