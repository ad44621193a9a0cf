/*
 * The state-machine engine end to end on one thread: definitions and action
 * tables, registration, posting into "EvMg", dispatch to actions and the
 * answers to requests.
 */
#include "framework/event_manager.h"
#include "framework/frameworks.h"
#include "framework/fsm.h"
#include "framework/graph_model.h"
#include "framework/ipc.h"
#include "framework/plug.h"
#include "tests/support/framework_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

/* What the actions saw, in order. */
struct Seen {
    int32_t fsm; /* plug id of the receiver */
    // Position of the event within the receiver's own range: the reply event 5007 reaches the
    // requester, whose base is 5000, as index 7.
    int32_t index;
    intptr_t value;
    // Tells an event that came without a payload pointer from one with an empty payload, since
    // both leave the string empty.
    bool hasPayload;
    int32_t payloadLen;
    std::string payload;
};
// Shared by the actions and tests below. It outlives a single test, so whoever sets up a framework
// clears it before posting.
std::vector<Seen> seen;

// Copies what the action was given into the log. The bytes are copied because an action may
// rewrite the same buffer straight afterwards, as answerWithText does.
int32_t record(actionArgs *a)
{
    Seen s;
    s.fsm = a->fsmInfo->plugId;
    s.index = a->eventIndex;
    s.value = a->value;
    s.hasPayload = a->payload != nullptr;
    s.payloadLen = *a->payloadLen;
    // An event without a body has a null payload, but its length pointer can still be read and
    // gives 0.
    if (a->payload)
        s.payload.assign((const char *)a->payload, (size_t)*a->payloadLen);
    seen.push_back(s);
    return 0;
}

/* Writes into the request's payload and returns 0. */
int32_t answerWithText(actionArgs *a)
{
    // Logged before the buffer is rewritten, so the log entry shows the request as it arrived and
    // not the answer.
    record(a);
    // Exactly eight bytes with no terminator, and the length is left alone: a request of 60 bytes
    // is answered with 60, the last 52 unchanged.
    memcpy(a->payload, "ANSWERED", 8);
    return 0;
}

// The non-zero result does two things: it becomes the value of the answer, and it keeps the
// machine from taking the cell's transition.
int32_t returnFive(actionArgs *a)
{
    record(a);
    return 5;
}

int32_t growPayloadPastLimit(actionArgs *a)
{
    // Must come before the length is raised: record copies *payloadLen bytes, and with 5000 it
    // would read past the bytes that were delivered.
    record(a);
    *a->payloadLen = 5000;
    return 0;
}

/* Stops its own state machine from inside its action. */
int32_t stopMyself(actionArgs *a)
{
    // Logged while the machine is still running; the next call stops the plug-in whose block the
    // arguments point to.
    record(a);
    tolvar_shutdownPlugin(a->fsmInfo->plugId);
    // A result of 1 can be told apart in the answer from plain success (0) and from a request that
    // found no action (-1).
    return 1;
}

struct StartCall {
    void *data;
    int32_t instance;
};
// Filled by noteStart in the order in which the framework starts the machines. SetUp clears it
// first, so afterwards it holds just that test's starts.
std::vector<StartCall> starts;

int32_t noteStart(void *data, int32_t instance, FSMInfo *)
{
    starts.push_back({data, instance});
    return 0;
}

/* Two small machines: the requester (events 5000-5009) and the answerer
 * (6000-6009, three states). */
constexpr int32_t REQ_BASE = 5000, ANS_BASE = 6000, NUM_EVENTS = 10, ANS_STATES = 3;

// Offsets from ANS_BASE, which are also the column numbers in the action table. ANS_UNHANDLED lies
// within the range but has no row, so its cells stay empty in each state.
enum { ANS_ASK = 0, ANS_ASK_FIVE = 1, ANS_ONEWAY = 2, ANS_GROW = 3, ANS_STOP = 4, ANS_UNHANDLED = 5 };

// Runs a requester and an answerer in one framework, on the test's own thread. A test posts events
// as the requester, lets the event manager run until its queue is empty, and then reads from the
// log what the actions saw.
class Engine : public FrameworkFixture
{
  protected:
    actionCell reqCells[1 * NUM_EVENTS] = {};
    // One row of cells per state: the cell for state s and index i is at s * NUM_EVENTS + i, so
    // state 2, index 1 is cell 21 of 30. The definition holds only a pointer to the cells, so they
    // must live as long as the machines do.
    actionCell ansCells[ANS_STATES * NUM_EVENTS] = {};
    // Only its address matters: it shows that the start callback is handed the pointer given in
    // the definition.
    int masterData = 0;
    FSMInfo *requester = nullptr;
    FSMInfo *answerer = nullptr;

    void SetUp() override
    {
        seen.clear();
        starts.clear();
        // Empties the plug-in slots first, so that the requester gets slot 0 and the answerer slot
        // 1 whatever ran before.
        tolvar_plugReset();
        ASSERT_EQ(graph_init(2), 0);
        ASSERT_EQ(eventMgr_openQueue(), 0);

        // A row gives state, event index, action and next state. State -1 stands for every state,
        // and the row with the null action ends the list.
        const actionRow reqRows[] = {
            {-1, 7, record, -1},
            {0, 0, nullptr, 0},
        };
        ASSERT_EQ(tolvarBuildActionTable(reqRows, 1, NUM_EVENTS, reqCells), 0);
        const actionRow ansRows[] = {
            {0, ANS_ASK, answerWithText, 2}, {-1, ANS_ASK_FIVE, returnFive, 2},
            {-1, ANS_ONEWAY, record, -1},    {-1, ANS_GROW, growPayloadPastLimit, -1},
            {-1, ANS_STOP, stopMyself, -1},  {0, 0, nullptr, 0},
        };
        ASSERT_EQ(tolvarBuildActionTable(ansRows, ANS_STATES, NUM_EVENTS, ansCells), 0);

        // The order of these two registrations decides the slots, and with them the plug ids 0 and
        // 100000 that the tests expect.
        requester = registerMachine("requester", REQ_BASE, 1, reqCells, nullptr);
        answerer = registerMachine("answerer", ANS_BASE, ANS_STATES, ansCells, &masterData);
        ASSERT_NE(requester, nullptr);
        ASSERT_NE(answerer, nullptr);
        ASSERT_EQ(tolvar_frameRegister(FRAME_ID_OWN, -1, -1, 1, 1, 0), 0);
        ASSERT_EQ(tolvar_initPlugins(), 0);
        // With -1 both machines are started; a plug id in its place starts that plug-in, as the
        // test that stops the answerer does later.
        ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);
    }

    // The definition may be a local variable because registration copies it. The cells and the
    // master data are reached through pointers, so the caller must keep those alive.
    FSMInfo *registerMachine(const char *name, int32_t base, int32_t states, actionCell *cells, void *data)
    {
        // Zeroing leaves the start state at 0 and also ends the name with a null, which strncpy
        // does not add when a name fills the space it is given.
        fsmDef def = {};
        strncpy(def.name, name, sizeof def.name - 1);
        def.numEvents = NUM_EVENTS;
        def.numStates = states;
        def.eventBase = base;
        def.masterData = data;
        def.watchedEvent = -1;
        def.start = noteStart;
        def.actionTable = cells;
        return tolvarRegisterFSM(&def, 1);
    }

    // Builds a record in host byte order. With destination plug -1 the receiver is found by event
    // number: 6002 goes to the answerer because its range is 6000 to 6009.
    static psEvent makeEvent(int32_t dir, int32_t event, int32_t replyEvent, intptr_t value,
                             const char *payload, int32_t len)
    {
        psEvent ev;
        memset(&ev, 0, sizeof ev);
        ev.dir = dir;
        ev.dstPlug = -1;
        ev.event = event;
        ev.replyEvent = replyEvent;
        ev.value = value;
        // Stored as given, even when it exceeds the limit, so that a test can offer a record that
        // claims too much. Only the copy below is cut to the size of the array.
        ev.payloadLen = len;
        if (payload) /* a record may claim more than it can hold */
            memcpy(ev.payload, payload, (size_t)std::min<int32_t>(len, EVENT_MAX_PAYLOAD));
        return ev;
    }
};

TEST_F(Engine, MessageLayoutAndByteOrder)
{
    psEvent ev = makeEvent(EVDIR_REQUEST, ANS_BASE + ANS_ASK, REQ_BASE + 7, 0x12345678, "abc", 3);
    ev.dstFrame = 0;
    // A successful post returns the number of bytes queued: the message header, the fixed head of
    // the record and the payload, here 3 bytes.
    int queued = tolvarPostEvent(requester, &ev);
    EXPECT_EQ(queued, (int)(sizeof(eventMsgHeader) + PS_EVENT_HEAD + 3));

    /* The poster's record is left in network order, except the value word. */
    EXPECT_EQ(ev.dir, (int32_t)toNet32((uint32_t)EVDIR_REQUEST));
    // All bits of -1 are set, so it looks the same in either byte order and needs no conversion
    // here.
    EXPECT_EQ(ev.dstPlug, -1);
    EXPECT_EQ(ev.event, toNet32(ANS_BASE + ANS_ASK));
    EXPECT_EQ(ev.replyEvent, toNet32(REQ_BASE + 7));
    EXPECT_EQ(ev.payloadLen, toNet32(3));
    // Kept in host order because this word may hold an address for a receiver in the same process.
    EXPECT_EQ(ev.value, 0x12345678);

    eventMsg msg;
    // Taken straight from the queue instead of being dispatched, so that the raw bytes can be
    // compared.
    int n = ipcRecv(eventMgr_ipc(), &msg, (int)sizeof msg, nullptr);
    ASSERT_EQ(n, queued);
    const uint8_t *raw = (const uint8_t *)&msg;
    // Puts the word together byte by byte, without the engine's own conversion, so the check holds
    // on a host of either byte order. The casts keep a high first byte such as 0xF0 from being
    // shifted into the sign bit of an int.
    auto beWord = [&](size_t off) {
        return (uint32_t)raw[off] << 24 | (uint32_t)raw[off + 1] << 16 | (uint32_t)raw[off + 2] << 8 |
               raw[off + 3];
    };
    EXPECT_EQ(beWord(0), 0xF00DDEAFu);                    /* sync */
    EXPECT_EQ(beWord(4), (uint32_t)EVDIR_REQUEST);        /* direction */
    EXPECT_EQ(beWord(8), (uint32_t)(ANS_BASE + ANS_ASK)); /* event */
    EXPECT_EQ(beWord(12), 0u);                            /* destination frame */
    EXPECT_EQ(beWord(16), (uint32_t)FRAME_ID_OWN);        /* source frame */
    EXPECT_EQ(beWord(20), (uint32_t)requester->plugId);   /* source plug */
    EXPECT_EQ(beWord(24), 0xFFFFFFFFu);                   /* destination plug -1 */
    EXPECT_EQ(beWord(28), 0u);                            /* reply IPC id */
    // This is a word of the header; the event's own value, 0x12345678, travels in the body and is
    // checked below.
    EXPECT_EQ(beWord(32), 1u);                            /* value: 1 */
    EXPECT_EQ(beWord(36), (uint32_t)(PS_EVENT_HEAD + 3)); /* body length */

    /* The body is the record as converted: big-endian words, raw value. */
    EXPECT_EQ(beWord(40 + offsetof(psEvent, event)), (uint32_t)(ANS_BASE + ANS_ASK));
    EXPECT_EQ(beWord(40 + offsetof(psEvent, payloadLen)), 3u);
    intptr_t value;
    // Copied out because this offset in the byte buffer need not be aligned for an intptr_t. No
    // byte order is applied.
    memcpy(&value, raw + 40 + offsetof(psEvent, value), sizeof value);
    EXPECT_EQ(value, 0x12345678);
    EXPECT_EQ(memcmp(raw + 40 + PS_EVENT_HEAD, "abc", 3), 0);
}

TEST_F(Engine, AddressesPassThroughTheValueWord)
{
    static int target = 99;
    psEvent ev = makeEvent(EVDIR_ONEWAY, ANS_BASE + ANS_ONEWAY, 0, (intptr_t)&target, nullptr, 0);
    ASSERT_GT(tolvarPostEvent(requester, &ev), 0);
    eventMgr_runUntilIdle();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ((int *)seen[0].value, &target);
}

TEST_F(Engine, PayloadLimit)
{
    LogCapture plug("plug", LOG_WARN | LOG_ERR);
    // One byte more than fits, so the same buffer serves the record at the limit and the one just
    // past it.
    std::vector<char> bytes(EVENT_MAX_PAYLOAD + 1, 'p');

    psEvent full = makeEvent(EVDIR_ONEWAY, ANS_BASE + ANS_ONEWAY, 0, 0, bytes.data(), EVENT_MAX_PAYLOAD);
    EXPECT_EQ(tolvarPostEvent(requester, &full), (int)(sizeof(eventMsgHeader) + EVENT_MAX_BODY));

    // The length claims one byte too many, and the post must be refused outright, not shortened.
    psEvent over = makeEvent(EVDIR_ONEWAY, ANS_BASE + ANS_ONEWAY, 0, 0, bytes.data(), EVENT_MAX_PAYLOAD + 1);
    EXPECT_EQ(tolvarPostEvent(requester, &over), -1);
    char expected[100];
    snprintf(expected, sizeof expected, "Message body too big: given = %d, max size = %d",
             (int)(PS_EVENT_HEAD + EVENT_MAX_PAYLOAD + 1), (int)EVENT_MAX_BODY);
    EXPECT_TRUE(plug.contains(expected)) << plug.text();

    EXPECT_EQ(eventMgr_runUntilIdle(), 1) << "only the full one was queued";
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payloadLen, EVENT_MAX_PAYLOAD);
}

TEST_F(Engine, PostingWithoutRecordOrBlockIsRefused)
{
    LogCapture fsm("FSM", LOG_ERR);
    psEvent ev = makeEvent(EVDIR_ONEWAY, ANS_BASE, 0, 0, nullptr, 0);
    EXPECT_EQ(tolvarPostEvent(nullptr, &ev), -1);
    EXPECT_EQ(tolvarPostLowEvent(requester, nullptr), -1);
    // The text stops before the pointers, whose printed form differs between runs and platforms.
    EXPECT_EQ(fsm.count("Invalid parameters, fsmInfo = "), 2u);
    EXPECT_EQ(eventMgr_runUntilIdle(), 0);
}

TEST_F(Engine, RequestIsAnsweredWithItsReplyEventResultAndRewrittenPayload)
{
    char payload[60];
    memset(payload, 'q', sizeof payload);
    // Longer than the eight bytes the action writes, so the test also sees that the rest of the
    // payload comes back.
    psEvent ev = makeEvent(EVDIR_REQUEST, ANS_BASE + ANS_ASK, REQ_BASE + 7, 0, payload, 60);
    ASSERT_GT(tolvarPostEvent(requester, &ev), 0);
    // Two messages are handled: the request, and the answer that was queued while the request was
    // being handled.
    EXPECT_EQ(eventMgr_runUntilIdle(), 2);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].fsm, answerer->plugId);
    EXPECT_EQ(seen[1].fsm, requester->plugId);
    EXPECT_EQ(seen[1].index, 7);
    EXPECT_EQ(seen[1].value, 0);
    ASSERT_EQ(seen[1].payloadLen, 60);
    EXPECT_EQ(seen[1].payload, "ANSWERED" + std::string(52, 'q'));
    // The row moves the answerer from state 0 to 2, and the move is made because the action
    // returned 0.
    EXPECT_EQ(answerer->state, 2) << "the cell's transition was taken";
}

TEST_F(Engine, RequestWithoutActionIsAnsweredMinusOneWithPayloadUnchanged)
{
    psEvent ev = makeEvent(EVDIR_REQUEST, ANS_BASE + ANS_UNHANDLED, REQ_BASE + 7, 0, "unchanged", 9);
    ASSERT_GT(tolvarPostEvent(requester, &ev), 0);
    eventMgr_runUntilIdle();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].fsm, requester->plugId);
    // With no action to supply a result the engine answers -1 itself, so the requester is not left
    // waiting.
    EXPECT_EQ(seen[0].value, -1);
    EXPECT_EQ(seen[0].payload, "unchanged");
    EXPECT_EQ(answerer->state, 0);
}

TEST_F(Engine, NonZeroResultKeepsStateAndIsTheAnswer)
{
    psEvent ev = makeEvent(EVDIR_REQUEST, ANS_BASE + ANS_ASK_FIVE, REQ_BASE + 7, 0, "x", 1);
    ASSERT_GT(tolvarPostEvent(requester, &ev), 0);
    eventMgr_runUntilIdle();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].value, 5);
    // The row names state 2 as the next one, but the result 5 is not 0, so the machine stays in
    // state 0.
    EXPECT_EQ(answerer->state, 0);
}

TEST_F(Engine, OneWayAndReplyEventZeroReachNobody)
{
    // Names a reply event all the same: the direction alone must be enough to suppress the answer.
    psEvent oneWay = makeEvent(EVDIR_ONEWAY, ANS_BASE + ANS_ASK_FIVE, REQ_BASE + 7, 0, "x", 1);
    ASSERT_GT(tolvarPostEvent(requester, &oneWay), 0);
    psEvent noReply = makeEvent(EVDIR_REQUEST, ANS_BASE + ANS_ONEWAY, 0, 0, "y", 1);
    ASSERT_GT(tolvarPostEvent(requester, &noReply), 0);
    EXPECT_EQ(eventMgr_runUntilIdle(), 2) << "no answer to a request that names reply event 0";
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].fsm, answerer->plugId);
    EXPECT_EQ(seen[1].fsm, answerer->plugId);
}

TEST_F(Engine, AnswerPayloadIsClampedToTheLimit)
{
    psEvent ev = makeEvent(EVDIR_REQUEST, ANS_BASE + ANS_GROW, REQ_BASE + 7, 0, "g", 1);
    ASSERT_GT(tolvarPostEvent(requester, &ev), 0);
    eventMgr_runUntilIdle();
    ASSERT_EQ(seen.size(), 2u);
    // The action set the length to 5000 for a payload of one byte; the answer is cut to the
    // largest payload a message can carry.
    EXPECT_EQ(seen[1].payloadLen, EVENT_MAX_PAYLOAD);
}

TEST_F(Engine, LowLaneWaitsForThePriorityLane)
{
    psEvent low = makeEvent(EVDIR_ONEWAY, ANS_BASE + ANS_ONEWAY, 0, 1, nullptr, 0);
    psEvent high = makeEvent(EVDIR_ONEWAY, ANS_BASE + ANS_ONEWAY, 0, 2, nullptr, 0);
    // Posted first on purpose: the values are then seen as 2, 1, which arrival order alone would
    // not give.
    ASSERT_GT(tolvarPostLowEvent(requester, &low), 0);
    ASSERT_GT(tolvarPostEvent(requester, &high), 0);
    eventMgr_runUntilIdle();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].value, 2);
    EXPECT_EQ(seen[1].value, 1);
}

TEST_F(Engine, EventsOutsideTheRangeAreRefused)
{
    LogCapture fsm("FSM", LOG_ERR);
    // The numbers next to either end of the range 6000 to 6009: 5999 and 6010.
    for (int32_t event : {ANS_BASE - 1, ANS_BASE + NUM_EVENTS}) {
        fsm.clear();
        EXPECT_EQ(ProcessEvent(answerer->plugId, EVDIR_ONEWAY, event, 0, nullptr, nullptr, answerer), -1);
        // Unsigned arithmetic makes 5999 - 6000 wrap to the largest value, so one upper bound can
        // catch both sides. Printed as an int it is -1; for 6010 it is 10.
        uint32_t index = (uint32_t)(event - ANS_BASE);
        EXPECT_TRUE(fsm.contains("Invalid Event Number " + std::to_string((int)index))) << fsm.text();
    }
    EXPECT_EQ(ProcessEvent(7, EVDIR_ONEWAY, ANS_BASE, 0, nullptr, nullptr, nullptr), -1);
    EXPECT_TRUE(fsm.contains("NULL fsminfo pointer, fsm = 7"));
    EXPECT_TRUE(seen.empty());
}

TEST_F(Engine, EventWithoutBodyLikeATimerReachesItsAction)
{
    EXPECT_EQ(
        ProcessEvent(answerer->plugId, EVDIR_ONEWAY, ANS_BASE + ANS_ONEWAY, 77, nullptr, nullptr, answerer),
        0);
    ASSERT_EQ(seen.size(), 1u);
    // The 77 passed in does not reach the action: with no body there is no record to take a value
    // from, so it sees 0.
    EXPECT_EQ(seen[0].value, 0);
    EXPECT_FALSE(seen[0].hasPayload);
    EXPECT_EQ(seen[0].payloadLen, 0);
}

TEST_F(Engine, UnknownEventsAreLoggedAndSkipped)
{
    LogCapture plug("plug", LOG_WARN);
    LogCapture fsm("FSM", LOG_WARN);
    psEvent nobody = makeEvent(EVDIR_ONEWAY, 9999, 0, 0, nullptr, 0);
    ASSERT_GT(tolvarPostEvent(requester, &nobody), 0);
    /* Sent to the answerer's plug id but in the requester's range. */
    psEvent foreign = makeEvent(EVDIR_ONEWAY, REQ_BASE + 7, 0, 0, nullptr, 0);
    // A destination plug id skips the search by event number, so the answerer itself has to reject
    // 5007. That is why this message appears in the FSM log and the one for 9999 in the plug log.
    foreign.dstPlug = answerer->plugId;
    ASSERT_GT(tolvarPostEvent(requester, &foreign), 0);
    eventMgr_runUntilIdle();
    EXPECT_TRUE(plug.contains("Unhandled event: 9999"));
    EXPECT_TRUE(fsm.contains("Unhandled Event: " + std::to_string(REQ_BASE + 7)));
    EXPECT_TRUE(seen.empty());
}

TEST_F(Engine, ActionThatStopsItsOwnMachineIsStillAnswered)
{
    psEvent ev = makeEvent(EVDIR_REQUEST, ANS_BASE + ANS_STOP, REQ_BASE + 7, 0, "bye", 3);
    ASSERT_GT(tolvarPostEvent(requester, &ev), 0);
    eventMgr_runUntilIdle();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].fsm, requester->plugId);
    // The answer still carries the action's result, although the machine had been stopped by the
    // time it was sent.
    EXPECT_EQ(seen[1].value, 1);
    EXPECT_FALSE(tolvar_findInstance(answerer->plugId)->flags & PLUG_FLAG_STARTED);

    /* A stopped plug-in no longer receives events by number, and starts again. */
    psEvent later = makeEvent(EVDIR_ONEWAY, ANS_BASE + ANS_ONEWAY, 0, 0, nullptr, 0);
    // Posting still succeeds, since the receiver is only looked for when the message is
    // dispatched; the event then finds nobody and the log stays at two entries.
    ASSERT_GT(tolvarPostEvent(requester, &later), 0);
    eventMgr_runUntilIdle();
    EXPECT_EQ(seen.size(), 2u);
    ASSERT_EQ(tolvar_startPlugins(answerer->plugId, 0), 0);
    // Built afresh because posting left the record in network byte order; posting it again as it
    // stands would convert the fields a second time.
    later = makeEvent(EVDIR_ONEWAY, ANS_BASE + ANS_ONEWAY, 0, 0, nullptr, 0);
    ASSERT_GT(tolvarPostEvent(requester, &later), 0);
    eventMgr_runUntilIdle();
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(Engine, MessageWithWrongSyncWordIsDropped)
{
    LogCapture event("event", LOG_ERR | LOG_WARN);
    eventMsg msg;
    memset(&msg, 0, sizeof msg);
    msg.h.sync = toNet32(0xBADC0DEu);
    EXPECT_EQ(eventMgr_dispatch(&msg, (int)sizeof(eventMsgHeader)), -1);
    // The word is logged in hexadecimal without leading zeros.
    EXPECT_TRUE(event.contains("Incorrect Sync Word in event: badc0de")) << event.text();

    /* A payload length beyond the body is refused, never read. */
    msg.h.sync = toNet32(EVENT_SYNC_WORD);
    msg.h.event = toNet32((uint32_t)(ANS_BASE + ANS_ONEWAY));
    msg.h.bodyLen = toNet32((uint32_t)PS_EVENT_HEAD);
    psEvent *ev = (psEvent *)msg.body;
    // Claims 500 bytes of payload, while the body ends right after the head of the record.
    ev->payloadLen = toNet32(500);
    EXPECT_EQ(eventMgr_dispatch(&msg, (int)(sizeof(eventMsgHeader) + PS_EVENT_HEAD)), -1);
    /* The same for the records of common events, and a plug notice cut short. */
    msg.h.event = toNet32(813u);
    msg.h.dstPlug = toNet32((uint32_t)answerer->plugId);
    EXPECT_EQ(eventMgr_dispatch(&msg, (int)(sizeof(eventMsgHeader) + PS_EVENT_HEAD)), -1);
    msg.h.event = toNet32(804u);
    msg.h.bodyLen = toNet32(8u);
    // The header and the received size agree on 8 bytes, so the refusal comes from the body being
    // too short for the notice and not from a mismatch of lengths.
    EXPECT_EQ(eventMgr_dispatch(&msg, (int)(sizeof(eventMsgHeader) + 8)), -1);
    EXPECT_TRUE(event.contains("Common event 804 with a body of 8 bytes"));
    EXPECT_TRUE(seen.empty());
}

TEST_F(Engine, StartCallbacksRunInSlotOrderWithMasterData)
{
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].data, nullptr);
    EXPECT_EQ(starts[1].data, &masterData);
    // Instance 0 is the plug-in itself; instances created later count from 1.
    EXPECT_EQ(starts[0].instance, 0);
    EXPECT_EQ(starts[1].instance, 0);
    EXPECT_EQ(requester->plugId, plugIdMake(0, 0));
    EXPECT_EQ(answerer->plugId, plugIdMake(1, 0));
}

/* ---- definitions and tables, without a running framework ------------- */

int32_t actionA(actionArgs *)
{
    return 0;
}
int32_t actionB(actionArgs *)
{
    return 0;
}

// One list of rows and what it must leave in the column of event index 3, for states 0 to 2. The
// expected next state is compared only where an action is expected.
struct PrecedenceCase {
    const char *name;
    std::vector<actionRow> rows;
    actionFn expected[3];
    int32_t expectedNext[3];
};

class ActionTable : public ::testing::TestWithParam<PrecedenceCase>
{
};

TEST_P(ActionTable, LaterRowsOverwriteEarlierOnes)
{
    const PrecedenceCase &c = GetParam();
    std::vector<actionRow> rows = c.rows;
    // Adds the end row, so the cases can leave it out and the empty list still passes a valid
    // pointer.
    rows.push_back({0, 0, nullptr, 0});
    actionCell cells[3 * 5] = {};
    ASSERT_EQ(tolvarBuildActionTable(rows.data(), 3, 5, cells), 0);
    for (int s = 0; s < 3; s++) {
        EXPECT_EQ(cells[s * 5 + 3].action, c.expected[s]) << "state " << s;
        if (c.expected[s]) {
            EXPECT_EQ(cells[s * 5 + 3].nextState, c.expectedNext[s]) << "state " << s;
        }
        // A row outside the table must not spill into a neighbour: state 0 with index 5 would be
        // cell 5, which is state 1, index 0.
        for (int i : {0, 1, 2, 4})
            EXPECT_EQ(cells[s * 5 + i].action, nullptr);
    }
}

// In the first case the row for every state fills states 0 to 2 with actionA, then the later row
// replaces state 2 with actionB. With the rows swapped, the row for every state comes last and
// wins everywhere.
INSTANTIATE_TEST_SUITE_P(
    Rows, ActionTable,
    ::testing::Values(PrecedenceCase{"EveryStateThenOne",
                                     {{-1, 3, actionA, 1}, {2, 3, actionB, -1}},
                                     {actionA, actionA, actionB},
                                     {1, 1, -1}},
                      PrecedenceCase{"OneThenEveryState",
                                     {{2, 3, actionB, -1}, {-1, 3, actionA, 1}},
                                     {actionA, actionA, actionA},
                                     {1, 1, 1}},
                      PrecedenceCase{"EmptyList", {}, {nullptr, nullptr, nullptr}, {0, 0, 0}},
                      PrecedenceCase{
                          "RowsOutsideTheTableAreSkipped",
                          {{3, 3, actionB, 0}, {0, 5, actionB, 0}, {-2, 3, actionB, 0}, {1, 3, actionA, 2}},
                          {nullptr, actionA, nullptr},
                          {0, 2, 0}}),
    [](const ::testing::TestParamInfo<PrecedenceCase> &info) { return std::string(info.param.name); });

TEST(ActionTableArgs, NullCellsAreRefused)
{
    LogCapture fsm("FSM", LOG_WARN);
    actionRow rows[] = {{0, 0, nullptr, 0}};
    EXPECT_EQ(tolvarBuildActionTable(rows, 1, 1, nullptr), -1);
    EXPECT_TRUE(fsm.contains("Invalid parameters"));
}

// Registers machines without a frame, an event queue or a start, since these tests look only at
// what registration itself does.
class Registration : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        tolvar_plugReset();
    }
    void TearDown() override
    {
        fsm_cleanup();
    }
    actionCell cells[4] = {};
    fsmDef def(uint32_t start, int32_t states)
    {
        fsmDef d = {};
        strcpy(d.name, "reg");
        d.startState = start;
        d.numStates = states;
        d.numEvents = 1;
        d.eventBase = 7000;
        d.actionTable = cells;
        return d;
    }
};

TEST_F(Registration, StartStateMustLieBelowTheNumberOfStates)
{
    LogCapture fsm("FSM", LOG_ERR);
    // With two states the valid ones are 0 and 1, so 2 is the first start state to be refused.
    fsmDef bad = def(2, 2);
    EXPECT_EQ(tolvarRegisterFSM(&bad, 1), nullptr);
    EXPECT_TRUE(fsm.contains("Invalid parameters: startState = 2, numStates = 2"));
    // A refused definition must not use up a plug-in slot.
    EXPECT_EQ(tolvar_plugCount(), 0) << "nothing is left registered";

    fsmDef good = def(0, 1);
    FSMInfo *f = tolvarRegisterFSM(&good, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->state, 0);
    EXPECT_EQ(f->inUse, 1);
    EXPECT_EQ(tolvarRegisterFSM(nullptr, 1), nullptr);
}

TEST_F(Registration, DefinitionIsCopied)
{
    fsmDef d = def(1, 3);
    FSMInfo *f = tolvarRegisterFSM(&d, 1);
    ASSERT_NE(f, nullptr);
    // Changes the caller's definition after registration; the block must keep the old name and
    // event base.
    strcpy(d.name, "changed");
    d.eventBase = 1;
    EXPECT_STREQ(f->def.name, "reg");
    EXPECT_EQ(f->def.eventBase, 7000);
    EXPECT_EQ(f->state, 1);
}

TEST_F(Registration, FailedSlotRegistrationIsAFailure)
{
    LogCapture fsm("FSM", LOG_ERR);
    LogCapture plug("plug", LOG_WARN);
    for (int i = 0; i < TOLVAR_MAX_PLUGS; i++) {
        fsmDef d = def(0, 1);
        // Gives each machine its own event range, 7000, 7010, 7020 and so on, so that the slots
        // are the only thing to run out.
        d.eventBase = 7000 + i * 10;
        ASSERT_NE(tolvarRegisterFSM(&d, 1), nullptr) << i;
    }
    fsmDef seventh = def(0, 1);
    EXPECT_EQ(tolvarRegisterFSM(&seventh, 1), nullptr);
    EXPECT_TRUE(plug.contains("Out of plugin slots"));
    EXPECT_TRUE(fsm.contains("Cannot register FSM reg"));
    int blocks = 0;
    for (FSMInfo *f = fsm_first(); f; f = f->next)
        blocks++;
    EXPECT_GE(blocks, TOLVAR_MAX_PLUGS);
}

TEST(PlugIds, SlotTimesOneHundredThousandPlusInstance)
{
    EXPECT_EQ(plugIdMake(4, 3), 400003);
    EXPECT_EQ(plugIdSlot(400000), 4);
    EXPECT_EQ(plugIdInstance(400000), 0);
    EXPECT_EQ(plugIdSlot(599999), 5);
    // The largest instance number a slot can hold: one more would give 600000, which is slot 6,
    // instance 0.
    EXPECT_EQ(plugIdInstance(599999), 99999);
}

} // namespace

/* ---- a machine with a queue of its own ------------------------------------ */

namespace
{

// An event takes two steps here: the event manager moves it from the common queue to the machine's
// own, and the action runs only when tolvarProcessMsg takes it from there. The test has no
// fixture, so it builds and clears the framework itself.
TEST(OwnQueue, EventsWaitInTheMachinesQueueUntilItTakesThem)
{
    tolvar_plugReset();
    ASSERT_EQ(graph_init(2), 0);
    ASSERT_EQ(eventMgr_openQueue(), 0);
    seen.clear();
    actionCell cells[4] = {};
    const actionRow rows[] = {{-1, 1, record, -1}, {0, 0, nullptr, 0}};
    ASSERT_EQ(tolvarBuildActionTable(rows, 1, 4, cells), 0);
    fsmDef def = {};
    strcpy(def.name, "queued");
    def.ownQueue = 1;
    def.numStates = 1;
    def.numEvents = 4;
    def.eventBase = 7000;
    def.actionTable = cells;
    FSMInfo *f = tolvarRegisterFSM(&def, 1);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(tolvar_frameRegister(FRAME_ID_OWN, -1, -1, 1, 1, 0), 0);
    ASSERT_EQ(tolvar_initPlugins(), 0);
    ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);
    ASSERT_NE(f->queue, nullptr);

    std::string big(EVENT_MAX_PAYLOAD, 'z');
    psEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.dir = EVDIR_ONEWAY;
    ev.dstPlug = -1;
    ev.event = 7001;
    ev.value = 31;
    // The largest payload that can be posted, which is more than a message in the machine's own
    // queue can carry.
    ev.payloadLen = EVENT_MAX_PAYLOAD;
    memcpy(ev.payload, big.data(), big.size());
    ASSERT_GT(tolvarPostEvent(f, &ev), 0);
    eventMgr_runUntilIdle();
    EXPECT_TRUE(seen.empty()) << "forwarded, not handled on the spot";
    EXPECT_EQ(tolvarProcessMsg(f), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].value, 31);
    EXPECT_EQ(seen[0].payloadLen, (int32_t)(FSM_QUEUE_BODY - PS_EVENT_HEAD))
        << "the payload cut to the message";
    // Returns 0 when nothing is waiting, where the call before returned 1 for the event it
    // handled.
    EXPECT_EQ(tolvarProcessMsg(f), 0);

    // The plug-ins are stopped before their blocks are freed, and all of it happens before the
    // local action cells go out of scope.
    tolvar_shutdownPlugins();
    tolvar_plugReset();
    tolvar_frameReset();
    fsm_cleanup();
    eventMgr_closeQueue();
}

} // namespace
