/*
 * A small state machine for tests: every action records what it saw, so a
 * test can read back which events reached which machine, in which order,
 * with which value and payload.  Each Recorder owns its definition and table.
 */
#pragma once

#include "framework/fsm.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

/* One recorded action call. The payload is a copy, so it can be read after the action has
   returned. */
struct Seen {
    int32_t plugId;
    int32_t event; /* event base + index */
    intptr_t value;
    int32_t payloadLen;
    std::string payload;
    int32_t state;
};

/* Readers get copies made under the lock, so a test can walk a result while further actions are
   being recorded. */
class SeenLog
{
  public:
    void add(const Seen &s)
    {
        std::lock_guard<std::mutex> lock(m_);
        seen_.push_back(s);
    }
    std::vector<Seen> all()
    {
        std::lock_guard<std::mutex> lock(m_);
        return seen_;
    }
    std::vector<int32_t> events()
    {
        std::lock_guard<std::mutex> lock(m_);
        std::vector<int32_t> out;
        for (const Seen &s : seen_)
            out.push_back(s.event);
        return out;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(m_);
        return seen_.size();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_);
        seen_.clear();
    }

  private:
    std::mutex m_;
    std::vector<Seen> seen_;
};

/* One log shared by all machines in the process; FrameworkFixture::boot clears it, so entries do
   not carry over into a newly booted test. */
inline SeenLog &seenLog()
{
    static SeenLog log;
    return log;
}

inline int32_t recordAction(actionArgs *a)
{
    Seen s;
    s.plugId = a->fsmInfo->plugId;
    /* Turns the machine's own index into the global event number: base 100 and index 3 give 103. */
    s.event = a->fsmInfo->def.eventBase + a->eventIndex;
    s.value = a->value;
    /* Kept apart from payload because the length is recorded even when the payload pointer is null
       and the string stays empty. */
    s.payloadLen = *a->payloadLen;
    if (a->payload && *a->payloadLen > 0)
        s.payload.assign((const char *)a->payload, (size_t)*a->payloadLen);
    s.state = *a->state;
    seenLog().add(s);
    return 0;
}

/* What a definition's start callback was given, for tests that set noteStart. */
struct StartSeen {
    void *data;
    int32_t instance;
    int32_t plugId;
};

/* FrameworkFixture::boot does not clear this list, so starts from earlier tests in the same
   process remain until a test clears them. It has no lock, unlike SeenLog. */
inline std::vector<StartSeen> &startsSeen()
{
    static std::vector<StartSeen> seen;
    return seen;
}

inline int32_t noteStart(void *data, int32_t instance, FSMInfo *f)
{
    startsSeen().push_back({data, instance, f->plugId});
    return 0;
}

/* A definition with `events` events and `states` states, every cell of every
 * row given recording; extra rows override. */
struct Machine {
    fsmDef def;
    std::vector<actionCell> cells;

    Machine(const char *name, int32_t base, int32_t events, int32_t states = 1)
        : cells((size_t)events * (size_t)states)
    {
        memset(&def, 0, sizeof def);
        strncpy(def.name, name, sizeof def.name - 1);
        def.eventBase = base;
        def.numEvents = events;
        def.numStates = states;
        def.watchedEvent = base;
        /* Index 0 is a real event, so the zeroes left by memset would point these at the first
           one; -1 lies outside the table. */
        def.notifyIndex = def.menuIndex = def.rcOkIndex = def.errorIndex = -1;
        def.dialogSubscribeIndex = def.dialogUpdateIndex = def.dialogReleaseIndex = -1;
        def.timerTickIndex = def.deleteIndex = def.hideIndex = def.listIndex = -1;
        /* Each pass fills one event's column for every state, and the row with a null action ends
           the list. */
        for (int32_t i = 0; i < events; i++) {
            actionRow rows[] = {{-1, i, recordAction, -1}, {0, 0, nullptr, 0}};
            tolvarBuildActionTable(rows, states, events, cells.data());
        }
        /* Points into this object's own cells, so cells must not be resized, and a copied Machine
           would still refer to the original's table. */
        def.actionTable = cells.data();
    }
    void set(int32_t state, int32_t index, actionFn fn, int32_t next)
    {
        actionRow rows[] = {{state, index, fn, next}, {0, 0, nullptr, 0}};
        tolvarBuildActionTable(rows, def.numStates, def.numEvents, cells.data());
    }
    void clear(int32_t state, int32_t index)
    {
        /* Cells lie state by state: with 4 events, state 1 and index 2 is cell 1 * 4 + 2 = 6. */
        cells[(size_t)state * (size_t)def.numEvents + (size_t)index] = actionCell{nullptr, -1};
    }
};

/* The payload bytes are copied into the event, so the caller's buffer may go away afterwards; len
   must fit ev.payload. With a null payload the event still carries len, over zeroed bytes. */
inline psEvent makeTestEvent(int32_t dir, int32_t dstPlug, int32_t event, intptr_t value,
                             const void *payload = nullptr, int32_t len = 0, int32_t replyEvent = 0)
{
    psEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.dir = dir;
    ev.dstPlug = dstPlug;
    ev.event = event;
    ev.replyEvent = replyEvent;
    ev.value = value;
    ev.payloadLen = len;
    if (payload && len > 0)
        memcpy(ev.payload, payload, (size_t)len);
    return ev;
}
