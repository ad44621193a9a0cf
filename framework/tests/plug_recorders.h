/*
 * Recorder plug-ins for the framework tests: plain plug-ins (not state
 * machines) whose handlers write down what reaches them, so the frameworks,
 * the remote registration and the base events are seen on their own.
 *
 * Slot s owns events 1000 + 100 s .. 1000 + 100 s + 99; a watcher slot
 * watches every plug-in (watched event -1), the others their own range.
 */
#pragma once

#include "framework/event_manager.h"
#include "framework/frameworks.h"
#include "framework/graph_model.h"
#include "framework/plug.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace recorders
{

struct Delivery {
    int32_t plugId;
    int32_t event;
    int32_t dir;
    bool common;
    int32_t word0;     /* body word 0 as it arrived (host order for 802) */
    plugNotify notify; /* for 804 */
};

inline std::vector<Delivery> &deliveries()
{
    static std::vector<Delivery> d;
    return d;
}
inline int &starts()
{
    static int n = 0;
    return n;
}
inline int &stops()
{
    static int n = 0;
    return n;
}

/* Set by a test: the common handler deletes each instance it receives. */
inline bool &deleteOnCommon()
{
    static bool on = false;
    return on;
}
/* Set by a test: a plug-in event re-arms the slot's timer with this many ms (-1: no). */
inline int &rearmMs()
{
    static int ms = -1;
    return ms;
}
/* Plug ids whose start handler fails. */
inline std::vector<int32_t> &failStart()
{
    static std::vector<int32_t> ids;
    return ids;
}
/* Plug ids whose stop handler fails. */
inline std::vector<int32_t> &failStop()
{
    static std::vector<int32_t> ids;
    return ids;
}
/* Set by a test: when the first plug id receives a common event, the second is deleted. */
inline std::vector<std::pair<int32_t, int32_t>> &deleteOnReceipt()
{
    static std::vector<std::pair<int32_t, int32_t>> pairs;
    return pairs;
}
/* Set by a test before build(): the recorders get a catch-all handler, which
 * records an event it receives as its negative number. */
inline bool &withCatchAll()
{
    static bool on = false;
    return on;
}

inline int onEvent(int32_t plugId, int32_t dir, int32_t event, intptr_t, void *, eventRoute *, void *)
{
    deliveries().push_back({plugId, event, dir, false, 0, {}});
    if (rearmMs() >= 0)
        tolvar_plugSetTimer(plugId, event, rearmMs());
    return 0;
}

inline int onCommon(int32_t plugId, int32_t dir, int32_t event, intptr_t, void *body, eventRoute *, void *)
{
    Delivery d{plugId, event, dir, true, 0, {}};
    if (body)
        memcpy(&d.word0, body, sizeof d.word0);
    if (event == COMMON_PLUG_NOTIFY && body)
        memcpy(&d.notify, body, sizeof d.notify);
    deliveries().push_back(d);
    if (deleteOnCommon())
        tolvar_instanceDelete(plugId);
    for (const auto &pair : deleteOnReceipt())
        if (pair.first == plugId)
            tolvar_instanceDelete(pair.second);
    return 0;
}

inline int onCatchAll(int32_t plugId, int32_t dir, int32_t event, intptr_t, void *, eventRoute *, void *)
{
    deliveries().push_back({plugId, -event, dir, false, 0, {}});
    return 0;
}

inline int onStart(int32_t plugId, plugInstance *, void *, int32_t)
{
    for (int32_t id : failStart())
        if (id == plugId)
            return -1;
    starts()++;
    return 0;
}

/* Back to the defaults above (tests start from them). */
inline void resetHooks()
{
    deleteOnCommon() = false;
    rearmMs() = -1;
    failStart().clear();
    failStop().clear();
    deleteOnReceipt().clear();
    withCatchAll() = false;
}

inline int onStop(int32_t plugId, void *)
{
    for (int32_t id : failStop())
        if (id == plugId)
            return -1;
    stops()++;
    return 0;
}

struct Recorder {
    plugInfo info;
    handlerRange range;
};

inline Recorder *table()
{
    static Recorder r[TOLVAR_MAX_PLUGS];
    return r;
}

inline plugInfo *recorderInit(void *arg)
{
    return &((Recorder *)arg)->info;
}

inline int32_t firstEventOf(int slot)
{
    return 1000 + 100 * slot;
}

inline const char *nameOf(int slot)
{
    static const char *names[TOLVAR_MAX_PLUGS] = {"zero", "one", "two", "three", "four", "five"};
    return names[slot];
}

/* Registers `count` recorders (the watchers watch every plug-in), the own framework, and starts them. */
inline void build(int count, int perBlock, std::vector<int> watchers = {}, menuItem *menu = nullptr,
                  uint32_t menuOn = 0, uint32_t menuGhost = 0, int32_t version = 221)
{
    deliveries().clear();
    starts() = stops() = 0;
    for (int s = 0; s < count; s++) {
        Recorder &r = table()[s];
        memset(&r, 0, sizeof r);
        r.info.name = nameOf(s);
        r.info.start = onStart;
        r.info.stop = onStop;
        r.info.common = onCommon;
        r.info.catchAll = withCatchAll() ? onCatchAll : nullptr;
        r.info.firstEvent = firstEventOf(s);
        r.info.lastEvent = firstEventOf(s) + 99;
        r.info.payloadSize = 256;
        r.range = {r.info.firstEvent, r.info.lastEvent, onEvent, nullptr};
        r.info.handlers = &r.range;
        r.info.instancesPerBlock = perBlock;
        r.info.watchedEvent = firstEventOf(s);
        r.info.typedChildEvent = firstEventOf(s) + 50;
        for (int w : watchers)
            if (w == s)
                r.info.watchedEvent = -1;
        if (s == 1) {
            r.info.menu = menu;
            r.info.menuOn = menuOn;
            r.info.menuGhost = menuGhost;
        }
        ASSERT_EQ(tolvar_plugRegister(recorderInit, &r, 1, nameOf(s)), plugIdMake(s, 0));
    }
    ASSERT_EQ(tolvar_frameRegister(FRAME_ID_OWN, -1, -1, version, 1, 0), 0);
    ASSERT_EQ(tolvar_initPlugins(), 0);
    ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);
    deliveries().clear();
}

/* The common events that reached a plug, in order. */
inline std::vector<Delivery> commonTo(int32_t plugId, int32_t event)
{
    std::vector<Delivery> out;
    for (const Delivery &d : deliveries())
        if (d.common && d.plugId == plugId && d.event == event)
            out.push_back(d);
    return out;
}

/* A base-event message whose body is the given words (network order) or bytes. */
inline eventMsg baseMsg(int32_t event, int32_t dir, int32_t srcFrame, const std::vector<uint8_t> &body,
                        int32_t dstPlug = -1)
{
    eventMsg msg = {};
    msg.h.sync = toNet32(EVENT_SYNC_WORD);
    msg.h.dir = toNet32((uint32_t)dir);
    msg.h.event = toNet32((uint32_t)event);
    msg.h.srcFrame = toNet32((uint32_t)srcFrame);
    msg.h.dstPlug = toNet32((uint32_t)dstPlug);
    msg.h.value = toNet32(1u);
    msg.h.bodyLen = toNet32((uint32_t)body.size());
    if (!body.empty())
        memcpy(msg.body, body.data(), body.size());
    return msg;
}

/* Undoes build() and whatever a test left in the framework's modules. */
inline void tearDown()
{
    resetHooks();
    tolvar_shutdownPlugins();
    eventMgr_reset();
    tolvar_plugReset();
    tolvar_frameReset();
}

} // namespace recorders
