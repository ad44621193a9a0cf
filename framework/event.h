/*
 * Event records, event messages and event numbering.
 *
 * Everything that happens in the framework is an event: a `psEvent` record
 * filled by the poster, carried as the body of an `eventMsg` through the event
 * manager's message point "EvMg", and handed to the action of a state machine
 * on the framework thread.
 *
 * Byte order, from poster to action and back:
 *   - the poster fills every word in host order;
 *   - posting converts words dir, dstPlug, dstFrame, event, replyEvent and
 *     payloadLen to network order in place; the value word is never
 *     converted, so numbers, result codes and addresses pass unchanged;
 *   - the receiving action reads value as written and sees payloadLen in host
 *     order; the engine puts it back to network order afterwards;
 *   - the message header is all network order.
 *
 * The value word is pointer-sized (it may carry an address); every other word
 * is 32 bits and the fields keep their order.  The payload limit is 612 bytes;
 * the body and message limits follow from the structs.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/* Network byte order for the 32-bit words of records and headers. */
inline uint32_t toNet32(uint32_t v)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap32(v);
#else
    return v;
#endif
}
inline uint32_t fromNet32(uint32_t v)
{
    return toNet32(v);
}
inline int32_t toNet32(int32_t v)
{
    return (int32_t)toNet32((uint32_t)v);
}
inline int32_t fromNet32(int32_t v)
{
    return (int32_t)toNet32((uint32_t)v);
}

/* Event number spaces. */
enum {
    EVENT_BASE_LAST = 799,    /* 0-799: base events of the framework */
    EVENT_COMMON_FIRST = 800, /* 800-999: common events */
    EVENT_COMMON_LAST = 999,
    EVENT_PLUGIN_FIRST = 1000, /* 1000 and above: plug-in events */
};

/* Directions (word 0 of the record and of the header). */
enum eventDir {
    EVDIR_REQUEST = 0,
    EVDIR_REPLY = 1,
    EVDIR_ONEWAY = 2,
    EVDIR_CHILDREN = 3,
    EVDIR_SUBTREE_DEEPEST_FIRST = 4,
    EVDIR_SUBTREE_PARENT_FIRST = 5,
    EVDIR_WHOLE_SUBTREE = 6,
    EVDIR_EVERY_INSTANCE = 7,
    EVDIR_TYPED_CHILDREN = 8,
    EVDIR_TYPED_SUBTREE = 9,
};

/* Plug ids: slot x 100000 + instance number. */
enum { PLUG_ID_SLOT_FACTOR = 100000 };
inline int32_t plugIdMake(int32_t slot, int32_t instance)
{
    return slot * PLUG_ID_SLOT_FACTOR + instance;
}
inline int32_t plugIdSlot(int32_t plugId)
{
    return plugId / PLUG_ID_SLOT_FACTOR;
}
inline int32_t plugIdInstance(int32_t plugId)
{
    return plugId % PLUG_ID_SLOT_FACTOR;
}

/* This system's own framework id. */
enum { FRAME_ID_OWN = 13 };

enum { EVENT_MAX_PAYLOAD = 612 };

struct psEvent {
    int32_t dir;        /* eventDir */
    int32_t dstPlug;    /* plugId of the receiver, or -1: route by event number */
    int32_t dstFrame;   /* 0 = this framework */
    int32_t event;      /* event number */
    int32_t replyEvent; /* for a request: the event the answer carries */
    int32_t pad;        /* keeps the value word aligned; always 0 */
    intptr_t value;     /* number, result code or address; never converted */
    int32_t payloadLen; /* 0 .. EVENT_MAX_PAYLOAD */
    int32_t pad2;       /* keeps the payload aligned for records that hold addresses; always 0 */
    alignas(8) uint8_t payload[EVENT_MAX_PAYLOAD];
};

/* Bytes of a psEvent before its payload. */
constexpr size_t PS_EVENT_HEAD = offsetof(psEvent, payload);
/* Largest event body: the record with a full payload. */
constexpr size_t EVENT_MAX_BODY = PS_EVENT_HEAD + EVENT_MAX_PAYLOAD;

static_assert(offsetof(psEvent, value) % sizeof(intptr_t) == 0, "value word must be aligned");
static_assert(PS_EVENT_HEAD == 40, "psEvent head: five words, pad, pointer-sized value, length, pad");
static_assert(PS_EVENT_HEAD % 8 == 0, "payload records may hold addresses");
static_assert(sizeof(psEvent) >= EVENT_MAX_BODY, "psEvent holds a full body");

constexpr uint32_t EVENT_SYNC_WORD = 0xF00DDEAF;

/* Header of an event message: ten 32-bit words in network order. */
struct eventMsgHeader {
    uint32_t sync;     /* EVENT_SYNC_WORD */
    uint32_t dir;      /* eventDir */
    uint32_t event;    /* event number */
    uint32_t dstFrame; /* 0 or this framework's id = this framework */
    uint32_t srcFrame; /* the posting framework's id */
    uint32_t srcPlug;  /* plugId of the posting FSM; 0 from the framework itself */
    uint32_t dstPlug;  /* plugId of the receiver or -1 */
    uint32_t replyIpc; /* IPC id a message from another framework came in on; 0 locally */
    uint32_t value;    /* 1 for every message this system posts */
    uint32_t bodyLen;  /* 0 .. EVENT_MAX_BODY */
};
static_assert(sizeof(eventMsgHeader) == 40, "ten 32-bit words");

/* Aligned so that the body can be read as a psEvent in place. */
struct alignas(8) eventMsg {
    eventMsgHeader h;
    uint8_t body[EVENT_MAX_BODY];
};

/* Largest message on a message point that carries events. */
constexpr size_t EVENT_MAX_MSG = sizeof(eventMsgHeader) + EVENT_MAX_BODY;
static_assert(offsetof(eventMsg, body) == sizeof(eventMsgHeader), "the body follows the header");
static_assert(offsetof(eventMsg, body) % 8 == 0, "the body is aligned");
static_assert(sizeof(eventMsg) >= EVENT_MAX_MSG, "an event message holds the largest body");

/* "EvMg" holds this many messages. */
enum { EVENT_QUEUE_DEPTH = 1000 };

/*
 * Routing record, host order.  mode 1: registered sender, priority lane;
 * 2: registered sender, normal lane; 0: answer to an unregistered peer named
 * by its IPC id in dstPlug.
 */
struct eventRoute {
    int32_t dstFrame;
    int32_t mode;
    int32_t dstPlug;
    int32_t srcPlug;
};

enum { ROUTE_UNREGISTERED = 0, ROUTE_PRIORITY = 1, ROUTE_NORMAL = 2 };
