/*
 * guiMain without windows: the real engine runs inline on the test's thread,
 * guiMain sits in slot 0 and an owner recorder in slot 1, and the test plays
 * the main thread's part of the channel: it listens, accepts the connect,
 * posts 2001, and decodes every command record guiMain queued.
 */
#include "gui/bridge/gui_channel.h"
#include "gui/bridge/gui_handshake.h"
#include "gui/bridge/gui_main.h"

#include "framework/dialog.h"
#include "framework/event_manager.h"
#include "framework/frameworks.h"
#include "framework/fsm_services.h"
#include "framework/fsm_tools.h"
#include "framework/graph_model.h"
#include "storage/tuple.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace
{

// The recorder is built from base 4000 with 200 events. REPLY_EVENT is the event that post() asks
// guiMain to answer with, and the one replies() picks out of everything the owner saw.
enum { OWNER_BASE = 4000, OWNER_EVENTS = 200, REPLY_EVENT = 4011 };

// Lives outside the fixture because noteConnect is a plain callback and its listener passes no
// context pointer. boot() sets it back to 0, so the check for exactly 1 in connectNow() counts the
// requests of the current test alone.
int connectRequests = 0;

// Only counts the request. Accepting is left to connectNow(), so a test can look at the state
// between the request and the accept.
void noteConnect(void *)
{
    connectRequests++;
}

// Nothing has to be woken: commands() reads the channel itself once the loop has run dry.
void ignoreWakeUp(void *) {}

// Each test calls boot() in its body instead of relying on SetUp(), because some need to look at
// guiMain before the connection exists and pass false. The engine, the channel and the handshake
// keep their state outside this object, so TearDown() has to reset them or the next test would
// start from leftovers.
class GuiMain : public ::testing::Test
{
  protected:
    // The engine is given the address of def inside this machine, so the machine has to live as
    // long as the engine runs. As a fixture member it is destroyed after TearDown() has shut the
    // plug-ins down.
    std::unique_ptr<Machine> owner;
    // Borrowed from tolvarRegisterFSM() and not freed here. It is the sender of every event that
    // goes through post().
    FSMInfo *ownerInfo = nullptr;
    // Text stays in the capture across the steps of a test, so a test that looks for the same
    // message twice calls log.clear() in between; otherwise the earlier message would satisfy the
    // later check.
    LogCapture log{"guiMain", LOG_ERR | LOG_WARN | LOG_INFO | LOG_TRACE};

    /* Boots guiMain (slot 0) and the owner (slot 1); connects unless told not to. */
    void boot(bool connect = true)
    {
        seenLog().clear();
        connectRequests = 0;
        tolvar_plugReset();
        // gtest's ASSERT macros compile only in functions that return void, which is why boot(),
        // connectNow() and post() hand nothing back, while createGraph() returns an id and checks
        // with EXPECT_EQ.
        ASSERT_EQ(graph_init(2), 0);
        graph_setInvisibleHook(tolvar_nodeInvisible);
        ASSERT_EQ(eventMgr_openQueue(), 0);
        // guiMain is set up before the owner is registered, and both before tolvar_initPlugins(),
        // which is followed by the start call further down.
        ASSERT_EQ(tolvarGuiInit(), 0);
        owner.reset(new Machine("owner", OWNER_BASE, OWNER_EVENTS));
        ownerInfo = tolvarRegisterFSM(&owner->def, 1);
        ASSERT_NE(ownerInfo, nullptr);
        ASSERT_EQ(tolvar_frameRegister(FRAME_ID_OWN, -1, -1, 1, 1, 0), 0);
        ASSERT_EQ(tolvar_initPlugins(), 0);
        guiChannel_close();
        guiChannelListener listener = {noteConnect, ignoreWakeUp, nullptr};
        ASSERT_EQ(guiChannel_listen(&listener), 0);
        /* The main thread's two answers, given ahead: the engine runs on this thread. */
        guiHandshake_releaseFramework();
        guiHandshake_releaseFramework();
        ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);
        ASSERT_EQ(guiMainHandle(), guiMain_handle());
        if (connect)
            connectNow();
    }

    // Needs a booted engine with a listener. Event 2000 makes guiMain ask for the connection,
    // which arrives as one noteConnect call; the test accepts, and 2001 then takes guiMain to
    // state 2. The loop runs after each post, so the request has been made before the accept and
    // the accept is done before 2001 is handled.
    void connectNow()
    {
        ASSERT_EQ(guiPostToGuiMain(2000, 0), 0);
        eventMgr_runUntilIdle();
        ASSERT_EQ(connectRequests, 1);
        ASSERT_EQ(guiChannel_accept(), 0);
        ASSERT_EQ(guiPostToGuiMain(2001, 0), 0);
        eventMgr_runUntilIdle();
        ASSERT_EQ(guiMain_handle()->state, 2);
    }

    void TearDown() override
    {
        // The queue is drained first, while the machines and the channel still exist, so events a
        // test left behind are handled before anything is taken down. The resets of the shared
        // engine state follow once the plug-ins are shut down.
        eventMgr_runUntilIdle();
        guiChannel_close();
        tolvar_shutdownPlugins();
        tolvar_plugReset();
        tolvar_frameReset();
        fsm_cleanup();
        fsmToolReset();
        dialog_resetCache();
        eventMgr_reset();
        guiHandshake_reset();
    }

    /* Posts an event to guiMain from the owner, as a plug-in would, and runs the loop. */
    void post(int32_t event, intptr_t value, const void *payload = nullptr, int32_t len = 0, int32_t dir = 2)
    {
        // Direction 0 is a request that wants an answer, so it alone carries REPLY_EVENT; the
        // default direction 2 carries 0. A successful tolvarPostEvent() returns a positive number,
        // unlike guiPostToGuiMain(), where success is 0.
        psEvent ev = makeTestEvent(dir, -1, event, value, payload, len, dir == 0 ? REPLY_EVENT : 0);
        ASSERT_GT(tolvarPostEvent(ownerInfo, &ev), 0);
        // The loop runs dry before post() returns, so a payload on the caller's stack is still
        // alive while the event is being handled.
        eventMgr_runUntilIdle();
    }

    // Empties the channel: a second call returns only what was queued since the first. Tests also
    // call it and drop the result to get rid of the commands their preparation caused.
    std::vector<GuiCommand> commands()
    {
        std::vector<GuiCommand> out;
        GuiCommand c;
        while (guiChannel_read(&c) == 1)
            out.push_back(c);
        return out;
    }

    /* The replies the owner received for its requests, decoded as T. */
    template <typename T> std::vector<std::pair<intptr_t, T>> replies()
    {
        // Each pair holds the event's value, which is the result code (0 when granted, -1 when
        // refused), and the record that came back with it.
        std::vector<std::pair<intptr_t, T>> out;
        for (const Seen &s : seenLog().all())
            if (s.event == REPLY_EVENT && s.payload.size() >= sizeof(T)) {
                // The payload is a run of bytes with no promised alignment for T, so it is copied
                // out instead of being read through a cast pointer. The size test above keeps the
                // copy inside the payload.
                T t;
                memcpy(&t, s.payload.data(), sizeof t);
                out.push_back({s.value, t});
            }
        // Forgets everything the owner saw, not only the replies, so the next call returns just
        // the answers to later requests. A test that also wants other events has to read them
        // before this call.
        seenLog().clear();
        return out;
    }

    // Sends a request that is zero apart from its owner and returns the id guiMain wrote into the
    // reply, or -1 when the reply reports failure. A refused request must be answered too, since
    // exactly one reply is expected either way. The resulting command stays in the channel until
    // the test calls commands().
    int32_t createGraph()
    {
        createGraphParm p;
        memset(&p, 0, sizeof p);
        p.owner = ownerInfo;
        post(2028, 0x6000, &p, sizeof p, 0);
        auto r = replies<createGraphParm>();
        EXPECT_EQ(r.size(), 1u);
        return r.empty() || r[0].first != 0 ? -1 : r[0].second.graphId;
    }
};

/* A tuple of two fields; optionally all read-only and with a user-button label. */
struct TestTuple {
    // The tuple holds its first field by value and points to the second one beside it. A copy of
    // this struct would still point to the second field of the source, so tests pass around the
    // address of t and do not copy it.
    tuple t;
    fieldDesc second;
    TestTuple(bool readOnly = false, const char *userLabel = nullptr)
    {
        memset(&t, 0, sizeof t);
        memset(&second, 0, sizeof second);
        t.firstField.next = &second;
        // The first field is read-only in every TestTuple, so the readOnly argument alone decides
        // whether the tuple has a field left to edit.
        t.firstField.bReadOnly = 1;
        second.bReadOnly = readOnly;
        t.userLabel1 = userLabel;
        // Both user events are set even without a label. A dialog opened without user buttons
        // therefore shows that the label decides, not the event numbers.
        t.userEvent1 = 4165;
        t.userEvent2 = 4166;
    }
};

TEST_F(GuiMain, HandshakeConnectsOnceAndRuns)
{
    // Stops before event 2000, so the first check sees guiMain started but unconnected, in state
    // 0; connectNow() then checks the step to state 2.
    boot(false);
    EXPECT_EQ(guiMain_handle()->state, 0);
    EXPECT_EQ(guiMainPlugId(), guiMain_handle()->plugId);
    connectNow();
    EXPECT_TRUE(log.contains("Connected to Server"));
    /* The channel serves one connection: a second connect is refused. */
    EXPECT_EQ(tolvarGuiSockInit(), -1);
    EXPECT_TRUE(log.contains("Could not connect to GUI thread, last error = "));
}

TEST_F(GuiMain, ConnectWithoutListenerKeepsGuiMainIdle)
{
    boot(false);
    // Takes away the listener that boot() installed, so the connect attempt behind event 2000
    // fails. guiMain has to log the failure and stay in state 0.
    guiChannel_close();
    ASSERT_EQ(guiPostToGuiMain(2000, 0), 0);
    eventMgr_runUntilIdle();
    EXPECT_EQ(guiMain_handle()->state, 0);
    EXPECT_TRUE(log.contains("socket call: "));
}

TEST_F(GuiMain, NothingIsWrittenBeforeTheConnection)
{
    boot(false);
    // A zeroed record for the events that read one. Events 2033 and 2046 instead read two
    // pointer-sized words, 16 bytes where a pointer has 8, and get the pair below.
    messageParm m;
    memset(&m, 0, sizeof m);
    intptr_t pair[2] = {0, 0};
    // Eleven events are posted and three send errors are expected, so the other eight must be
    // ignored in state 0 without even trying to send.
    for (int32_t ev : {2003, 2005, 2014, 2029, 2033, 2037, 2046, 2047, 2048, 2049, 2050})
        post(ev, 1, ev == 2046 || ev == 2033 ? (const void *)pair : &m, ev == 2046 || ev == 2033 ? 16 : 80);
    /* Only 2046, 2047 and 2048 run in state 0; their sends fail. */
    EXPECT_EQ(log.count("send call: "), 3u);
    // Connecting afterwards shows that the early events were dropped and not kept for later: the
    // fresh connection holds no command.
    connectNow();
    EXPECT_TRUE(commands().empty());
}

/* ---- every event to its command ------------------------------------------- */

struct MappingCase {
    // Shown by SCOPED_TRACE when a check fails, since all the cases share one test body.
    const char *name;
    int32_t event;
    intptr_t value;
    // Builds the record when its case runs and returns it as bytes, which lets cases with
    // different record types share one table. An empty result means the event is posted with a
    // null payload.
    std::function<std::vector<uint8_t>()> payload;
    std::function<void(const GuiCommand &)> check;
};

// The checks on pointer fields such as data compare addresses, not characters: the command has to
// carry the very pointer from the request. These strings are at namespace scope, so the pointers
// stay valid after the record that held them is gone.
const char title[] = "Title", text[] = "Text", text2[] = "Second";

// Copies the record itself but not what it points to. The caller's local record may go out of
// scope, while anything its pointers name has to live on.
std::vector<uint8_t> bytesOf(const void *p, size_t n)
{
    return std::vector<uint8_t>((const uint8_t *)p, (const uint8_t *)p + n);
}

// Fills the record shared by the info, warn, error, progress, chooser and link box events. The
// reply plug is fixed, and the info case checks that it comes through; number and event vary by
// case.
std::vector<uint8_t> message(int32_t host, int32_t number, int32_t event)
{
    messageParm m;
    memset(&m, 0, sizeof m);
    m.host = host;
    m.title = title;
    m.text = text;
    m.text2 = text2;
    m.replyPlug = 100001;
    m.number = number;
    m.event = event;
    return bytesOf(&m, sizeof m);
}

std::vector<uint8_t> noPayload()
{
    return {};
}

TEST_F(GuiMain, EveryEventWritesItsCommand)
{
    // Static, so the lambdas can name them without a capture. Apart from the 4 passed as the
    // label's length, the checks look at their addresses and not at their contents.
    static int32_t selectLists, thumbCache;
    static unsigned char rowLabel[4];
    static tuple labelledRow;
    static char snapshotPath[200];
    const MappingCase cases[] = {
        {"delete dialog", 2003, 12, noPayload,
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 4);
             EXPECT_EQ(c.target, 12);
         }},
        {"update dialog", 2004, 13, noPayload,
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 3);
             EXPECT_EQ(c.target, 13);
         }},
        {"info", 2005, 0, [] { return message(1, 1, 4200); },
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 6);
             EXPECT_EQ(c.host, 1);
             EXPECT_EQ(c.title, title);
             EXPECT_EQ(c.data, text);
             EXPECT_EQ(c.replyPlug, 100001);
             // For a message box the record's number ends up in flag. The progress cases below
             // send the same field as value, for example 300.
             EXPECT_EQ(c.flag, 1);
             EXPECT_EQ(c.event, 4200);
         }},
        {"warn", 2006, 0, [] { return message(0, 0, 4201); },
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 7);
             EXPECT_EQ(c.flag, 0);
             EXPECT_EQ(c.event, 4201);
         }},
        {"error", 2007, 0, [] { return message(2, 1, 0); },
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 8);
             EXPECT_EQ(c.host, 2);
         }},
        {"progress", 2009, 0, [] { return message(1, 300, 1925); },
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 10);
             EXPECT_EQ(c.value, 300);
             EXPECT_EQ(c.event, 1925);
             EXPECT_EQ(c.title, title);
             EXPECT_EQ(c.data, text);
         }},
        {"progress update", 2010, 0, [] { return message(1, 150, 0); },
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 11);
             EXPECT_EQ(c.value, 150);
             EXPECT_EQ(c.data, text);
         }},
        {"progress close", 2011, 1, noPayload,
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 12);
             EXPECT_EQ(c.host, 1);
         }},
        {"chooser", 2012, 0, [] { return message(1, 0, 4158); },
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 13);
             EXPECT_EQ(c.data, text);
             // The chooser carries the second text in data2, while the link box below carries it
             // in text2.
             EXPECT_EQ(c.data2, text2);
             EXPECT_EQ(c.event, 4158);
             EXPECT_EQ(c.handle, guiMain_handle());
         }},
        {"link box", 2013, 0, [] { return message(0, 0, 0); },
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 14);
             EXPECT_EQ(c.text2, text2);
             EXPECT_EQ(c.data, text);
         }},
        {"clear details", 2014, 1, noPayload,
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 5);
             EXPECT_EQ(c.value, 1);
             EXPECT_EQ(c.host, 1);
         }},
        {"delete list", 2016, 20, noPayload,
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 31);
             EXPECT_EQ(c.target, 20);
         }},
        {"list rows", 2017, 0,
         [] {
             // Two null row pointers are enough, because the check only asks for a data pointer,
             // the count 2 and a tab of 1, which comes from the thumbnails field.
             static tuple *rows[2];
             listRequest p;
             memset(&p, 0, sizeof p);
             p.id = 1;
             p.rows = rows;
             p.count = 2;
             p.thumbnails = 1;
             return bytesOf(&p, sizeof p);
         },
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 30);
             EXPECT_EQ(c.target, 1);
             EXPECT_EQ(c.value, 2);
             EXPECT_EQ(c.tab, 1);
             EXPECT_NE(c.data, nullptr);
         }},
        {"delete graph", 2029, 3, noPayload,
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 18);
             EXPECT_EQ(c.target, 3);
         }},
        {"force update", 2031, 2, noPayload,
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 16);
             EXPECT_EQ(c.target, 2);
         }},
        {"status line", 2033, 1,
         [] {
             intptr_t words[2] = {(intptr_t)text, 0};
             return bytesOf(words, sizeof words);
         },
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 1);
             EXPECT_EQ(c.target, 1);
             EXPECT_EQ(c.data, text);
         }},
        {"filter state", 2034, 1,
         [] {
             // Two 32-bit words here, 8 bytes in all, unlike the pointer-sized words of the status
             // line. The first becomes value and the second becomes flag.
             int32_t words[2] = {4148, 1};
             return bytesOf(words, sizeof words);
         },
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 27);
             EXPECT_EQ(c.value, 4148);
             EXPECT_EQ(c.flag, 1);
         }},
        {"menu state", 2035, 1,
         [] {
             int32_t words[2] = {4149, 0};
             return bytesOf(words, sizeof words);
         },
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 28);
             EXPECT_EQ(c.value, 4149);
             EXPECT_EQ(c.flag, 0);
         }},
        {"selector update", 2036, (intptr_t)&selectLists, noPayload,
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 19);
             // The event names no window: its value is the pointer itself, yet the command is
             // addressed to target 1. The selector reset, filter reset, update row and row label
             // cases expect the same target.
             EXPECT_EQ(c.target, 1);
             EXPECT_EQ(c.data, &selectLists);
         }},
        {"selector reset", 2037, 0, noPayload,
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 20);
             EXPECT_EQ(c.target, 1);
         }},
        {"filter reset", 2038, 0, noPayload,
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 21);
             EXPECT_EQ(c.target, 1);
         }},
        {"update row", 2008, (intptr_t)&thumbCache, noPayload,
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 35);
             EXPECT_EQ(c.target, 1);
             EXPECT_EQ(c.data, &thumbCache);
         }},
        {"thumb free", 2039, (intptr_t)&thumbCache, noPayload,
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 22);
             EXPECT_EQ(c.data, &thumbCache);
         }},
        {"row label", 2045, 0,
         [] {
             rowLabelImage answer = {&labelledRow, rowLabel, 4, 0};
             return bytesOf(&answer, sizeof answer);
         },
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 36);
             EXPECT_EQ(c.target, 1);
             EXPECT_EQ(c.data, rowLabel) << "the image goes to the GUI with the command";
             // The order is turned round on the way: the record starts with the row and then the
             // image, while the command has the image in data and the row in data2.
             EXPECT_EQ(c.data2, &labelledRow);
             EXPECT_EQ(c.value, 4);
         }},
        {"thumb freeze", 2040, 1, noPayload,
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 23);
             EXPECT_EQ(c.value, 1);
         }},
        {"register snapshot", 2046, 1316,
         [] {
             intptr_t words[2] = {(intptr_t)snapshotPath, 2};
             return bytesOf(words, sizeof words);
         },
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 25);
             EXPECT_EQ(c.event, 1316);
             EXPECT_EQ(c.data, snapshotPath);
             EXPECT_EQ(c.number, 2);
         }},
        {"do snapshot", 2047, 1, noPayload,
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 26);
             EXPECT_EQ(c.target, 1);
         }},
        {"init done", 2048, 1, noPayload,
         [](const GuiCommand &c) {
             EXPECT_EQ(c.code, 32);
             EXPECT_EQ(c.value, 1);
         }},
        {"restart", 2049, 0, noPayload, [](const GuiCommand &c) { EXPECT_EQ(c.code, 33); }},
        {"exit", 2050, 0, noPayload, [](const GuiCommand &c) { EXPECT_EQ(c.code, 34); }},
    };
    boot();
    // All cases run over one connection, one after the other. commands() empties the channel each
    // time, so a size of 1 proves that this event wrote one command and that the case before left
    // nothing over. The ASSERT also guards the access to got[0].
    for (const MappingCase &m : cases) {
        SCOPED_TRACE(m.name);
        std::vector<uint8_t> p = m.payload();
        post(m.event, m.value, p.empty() ? nullptr : p.data(), (int32_t)p.size());
        std::vector<GuiCommand> got = commands();
        ASSERT_EQ(got.size(), 1u);
        m.check(got[0]);
    }
}

TEST_F(GuiMain, RecordAndListDialogsTakeIdsFromOneSequence)
{
    boot();
    TestTuple t;
    dialogParm d;
    memset(&d, 0, sizeof d);
    d.title = title;
    d.dialogTuple = &t.t;
    d.closeEvent = 4100;
    d.prevEvent = 4101;
    d.nextEvent = 4102;
    post(2002, 0x1084, &d, sizeof d, 0);
    std::vector<GuiCommand> got = commands();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 2);
    // Dialogs count from 9 because ids 1 to 8 belong to graph windows, as the graph id tests below
    // show.
    EXPECT_EQ(got[0].target, 9);
    EXPECT_EQ(got[0].host, 1);
    EXPECT_EQ(got[0].value, 0x1084);
    EXPECT_EQ(got[0].event, 4100);
    EXPECT_EQ(got[0].prevEvent, 4101);
    EXPECT_EQ(got[0].nextEvent, 4102);
    // The user events come from the tuple, where TestTuple put them; the close, previous and next
    // events come from the request.
    EXPECT_EQ(got[0].userEvent1, 4165);
    EXPECT_EQ(got[0].userEvent2, 4166);
    EXPECT_EQ(got[0].data, &t.t);
    auto r = replies<dialogParm>();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].second.dialogId, 9);

    static const char *texts[] = {"a", "b"};
    listDialogParm l;
    memset(&l, 0, sizeof l);
    l.title = title;
    l.header = text2;
    l.replyPlug = 100000;
    l.texts = texts;
    l.mode = 1;
    l.count = 2;
    l.event = 4055;
    post(2015, 0, &l, sizeof l, 0);
    got = commands();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 29);
    EXPECT_EQ(got[0].target, 10);
    EXPECT_EQ(got[0].value, 1);
    EXPECT_EQ(got[0].number, 2);
    EXPECT_EQ(got[0].data, texts);
    EXPECT_EQ(got[0].text2, text2);
    EXPECT_EQ(got[0].event, 4055);
    auto lr = replies<listDialogParm>();
    ASSERT_EQ(lr.size(), 1u);
    EXPECT_EQ(lr[0].second.listId, 10);

    /* A failed send still uses up its id. */
    guiChannel_close();
    post(2002, 0, &d, sizeof d, 0);
    EXPECT_TRUE(log.contains("send call: "));
    // guiMain is already in state 2, so the channel is connected again by direct calls instead of
    // through 2000 and 2001. The order stays the same: listen, connect, accept.
    guiChannelListener listener = {noteConnect, ignoreWakeUp, nullptr};
    ASSERT_EQ(guiChannel_listen(&listener), 0);
    EXPECT_EQ(tolvarGuiSockInit(), 0);
    ASSERT_EQ(guiChannel_accept(), 0);
    post(2015, 0, &l, sizeof l, 0);
    got = commands();
    ASSERT_EQ(got.size(), 1u);
    // The ids so far: 9 for the record dialog, 10 for the list, 11 spent on the send that failed,
    // so this list gets 12.
    EXPECT_EQ(got[0].target, 12);
}

TEST_F(GuiMain, CreateDialogWithoutTupleIsRefused)
{
    boot();
    dialogParm d;
    memset(&d, 0, sizeof d);
    post(2002, 0, &d, sizeof d, 0);
    EXPECT_TRUE(commands().empty());
    auto r = replies<dialogParm>();
    ASSERT_EQ(r.size(), 1u);
    // A refusal is still answered, so the requester is not left waiting: the value is -1 and the
    // record comes back with its id still 0.
    EXPECT_EQ(r[0].first, -1);
    EXPECT_EQ(r[0].second.dialogId, 0);
    EXPECT_TRUE(log.contains("Given NULL parameters"));
}

TEST_F(GuiMain, RequestsWithoutTheirRecordAreRefused)
{
    boot();
    for (int32_t ev : {2002, 2005, 2009, 2010, 2012, 2013, 2015, 2017, 2028, 2033, 2034, 2046}) {
        SCOPED_TRACE(ev);
        log.clear();
        post(ev, 0);
        EXPECT_TRUE(log.contains("Given NULL parameters"));
    }
    log.clear();
    // Event 2008 carries its row pointer in the event's value and not in a payload, so a null one
    // is reported with a message of its own.
    post(2008, 0);
    EXPECT_TRUE(log.contains("No record for the row"));
    EXPECT_TRUE(commands().empty());
}

/* ---- graph ids -------------------------------------------------------------- */

TEST_F(GuiMain, GraphIdsLowestFreeFirstAndFreedOnlyBy2032)
{
    boot();
    EXPECT_EQ(createGraph(), 1);
    EXPECT_EQ(createGraph(), 2);
    EXPECT_EQ(createGraph(), 3);
    post(2029, 2, nullptr, 0);
    EXPECT_EQ(createGraph(), 4) << "a deleted window's id stays taken until the GUI reports it gone";
    // Event 2029 only asks for the window to be deleted, so id 2 stayed taken and the next graph
    // got 4. Event 2032 is the report that frees it, and the lowest free id is then 2 again, not
    // 5.
    post(2032, 2, nullptr, 0);
    EXPECT_EQ(createGraph(), 2);
    for (int id = 5; id <= 8; id++)
        EXPECT_EQ(createGraph(), id);
    log.clear();
    // Ids 1 to 8 are now all in use, so the ninth window is refused.
    EXPECT_EQ(createGraph(), -1);
    EXPECT_TRUE(log.contains("Out of graph ids"));

    std::vector<GuiCommand> got = commands();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].code, 15);
    EXPECT_EQ(got[0].value, 0x6000);
    EXPECT_EQ(got[0].ownerPlug, ownerInfo->plugId);
    // The request had no start node, which the command expresses as -1.
    // CreateGraphCopiesTheRequest below sets one and gets its plug id instead.
    EXPECT_EQ(got[0].number, -1);
}

TEST_F(GuiMain, OutOfRangeGraphIdsAreRefused)
{
    boot();
    // The valid ids are 1 to 8, so 0 and 9 test the values just outside both ends, and -1 a
    // negative one.
    for (intptr_t id : {0, 9, -1}) {
        for (int32_t ev : {2029, 2032}) {
            log.clear();
            post(ev, id);
            EXPECT_TRUE(log.contains("Invalid graph id = " + std::to_string(id))) << ev << " " << id;
        }
    }
    EXPECT_TRUE(commands().empty());
}

TEST_F(GuiMain, CreateGraphCopiesTheRequest)
{
    boot();
    static const char order[] = "0,1", form[] = "2,3", widths[] = "50,60";
    createGraphParm p;
    memset(&p, 0, sizeof p);
    p.title = title;
    p.startNode = ownerInfo;
    p.owner = ownerInfo;
    // The four event numbers 4004, 4103, 4053 and 4105 all differ, so two fields swapped on the
    // way to the command would fail a check. The refresh event is the one that arrives as plain
    // event.
    p.closeEvent = 4004;
    p.zoom = 3;
    p.stretch = 4;
    p.openDbEvent = 4103;
    p.refreshEvent = 4053;
    p.deleteEvent = 4105;
    p.width = 800;
    p.height = 600;
    p.x = -1;
    p.y = 20;
    p.tab = 1;
    p.sashPos = 100;
    p.sashListPos = 200;
    p.colMask = 0xff;
    p.listCtrl = (char *)order;
    p.formCtrl = (char *)form;
    p.colWidths = (char *)widths;
    // A negative number, -3, which has to reach the command unchanged.
    p.sortCol = ~2;
    post(2028, 0x16000, &p, sizeof p, 0);
    std::vector<GuiCommand> got = commands();
    ASSERT_EQ(got.size(), 1u);
    const GuiCommand &c = got[0];
    EXPECT_EQ(c.code, 15);
    EXPECT_EQ(c.value, 0x16000);
    EXPECT_EQ(c.target, 1);
    EXPECT_EQ(c.width, 800);
    EXPECT_EQ(c.height, 600);
    EXPECT_EQ(c.x, -1);
    EXPECT_EQ(c.y, 20);
    EXPECT_EQ(c.tab, 1);
    EXPECT_EQ(c.sash1, 100);
    EXPECT_EQ(c.sash2, 200);
    EXPECT_EQ(c.columnOrder, order);
    EXPECT_EQ(c.formOrder, form);
    EXPECT_EQ(c.columnWidths, widths);
    EXPECT_EQ(c.sortColumn, ~2);
    EXPECT_EQ(c.title, title);
    EXPECT_EQ(c.handle, guiMain_handle());
    EXPECT_EQ(c.number, ownerInfo->plugId);
    EXPECT_EQ(c.ownerPlug, ownerInfo->plugId);
    EXPECT_EQ(c.closeEvent, 4004);
    EXPECT_EQ(c.openDbEvent, 4103);
    EXPECT_EQ(c.zoom, 3);
    EXPECT_EQ(c.stretch, 4);
    EXPECT_EQ(c.event, 4053);
    EXPECT_EQ(c.deleteEvent, 4105);
    EXPECT_EQ(c.columnMask, 0xff);
}

TEST_F(GuiMain, UpdateSendsOnlyForChangedGraphs)
{
    boot();
    ASSERT_EQ(createGraph(), 1);
    ASSERT_EQ(createGraph(), 2);
    ASSERT_EQ(createGraph(), 3);
    commands();
    for (int view = 1; view <= 3; view++)
        ASSERT_EQ(graph_addGraph(view, nullptr, 1, nullptr), 0);
    // Reading the changed state clears it, so these three calls give every graph an unchanged
    // start. Only the two marks that follow can then cause a command.
    graph_getIfChanged(1, 1, nullptr);
    graph_getIfChanged(2, 1, nullptr);
    graph_getIfChanged(3, 1, nullptr);
    // The second argument decides which command follows: 0 for graph 1 leads to code 16, and 1 for
    // graph 3 leads to code 17. Graph 2 is left unmarked and must not appear.
    graph_markGraphChanged(1, 0, nullptr);
    graph_markGraphChanged(3, 1, nullptr);

    post(2030, 0);
    std::vector<GuiCommand> got = commands();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].code, 16);
    EXPECT_EQ(got[0].target, 1);
    EXPECT_EQ(got[1].code, 17);
    EXPECT_EQ(got[1].target, 3);

    post(2030, 0);
    EXPECT_TRUE(commands().empty()) << "reading the changed state clears it";
    log.clear();
    // With a value of 0 event 2030 looks at all graphs; any graph id as value asks about that one
    // only, and an unchanged graph is logged instead of sent.
    post(2030, 2);
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(log.contains("Graph 2 has not changed"));
}

/* A window whose graph was never laid out (no Graph tab, or that tab not shown yet) has no changed state
 * to go by, yet its List and Thumbnails tabs show what changed: once it has had its first list, every
 * 2030 refreshes it; before that the owner's first list is still to come and shows the change. */
TEST_F(GuiMain, UpdateRefreshesAListedWindowWhoseGraphWasNeverLaidOut)
{
    boot();
    ASSERT_EQ(createGraph(), 1);
    ASSERT_EQ(createGraph(), 2);
    commands();
    // Only window 2 gets a graph. Window 1 has an id but no graph, so the mark for all graphs (-1)
    // leaves no trace for it.
    ASSERT_EQ(graph_addGraph(2, nullptr, 1, nullptr), 0);
    graph_getIfChanged(2, 1, nullptr);
    graph_markGraphChanged(-1, 0, nullptr); /* a wine added, renamed or dropped */
    post(2030, 0);
    std::vector<GuiCommand> got = commands();
    ASSERT_EQ(got.size(), 1u) << "window 1 still waits for its first list";
    EXPECT_EQ(got[0].code, 16);
    EXPECT_EQ(got[0].target, 2);

    listRequest first;
    memset(&first, 0, sizeof first);
    // A list with no rows is enough to count as the first list of window 1.
    first.id = 1;
    post(2017, 0, &first, (int32_t)sizeof first);
    commands();
    // Tries the sweep over all windows and then window 1 by name. Both refresh it, so the refresh
    // is not used up by the first one.
    for (int32_t value : {0, 1}) {
        post(2030, value);
        got = commands();
        ASSERT_EQ(got.size(), 1u) << "value " << value << ": the laid-out graph has no change left";
        EXPECT_EQ(got[0].code, 16);
        EXPECT_EQ(got[0].target, 1);
    }
}

/* ---- dialog subscriptions --------------------------------------------------- */

class GuiMainDialogs : public GuiMain
{
  protected:
    // Both tuples have an editable second field; only the other one has a user-button label. As
    // fixture members they outlive the engine's shutdown in TearDown().
    TestTuple first, second{false, "Research"};

    void subscribe(tuple *t, int32_t host)
    {
        // The owner sets its dialog before guiMain subscribes, and the loop runs in between, so
        // the subscription finds the tuple already in place. The host is handed on and comes out
        // as the host of the create command.
        ASSERT_EQ(tolvarSetDialog(ownerInfo, 0, t), 0);
        eventMgr_runUntilIdle();
        ASSERT_EQ(tolvarGetDialog(0, ownerInfo->plugId, 0, guiMain_handle(), 1, host), 0);
        eventMgr_runUntilIdle();
    }
};

TEST_F(GuiMainDialogs, SubscriptionOpensARecordDialog)
{
    boot();
    TestTuple readOnly(true);
    subscribe(&readOnly.t, 1);
    std::vector<GuiCommand> got = commands();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 2);
    EXPECT_EQ(got[0].value, 0x88) << "every field read-only: Close only";
    EXPECT_EQ(got[0].host, 1);
    // A subscribed dialog reports to guiMain itself: 2024 for close and 2027 for the user button,
    // in place of the tuple's own 4165. That lets guiMain look up the subscription before it tells
    // the owner.
    EXPECT_EQ(got[0].event, 2024);
    EXPECT_EQ(got[0].userEvent1, 2027);
    EXPECT_EQ(got[0].data, &readOnly.t);

    /* The same tuple again opens no second dialog. */
    subscribe(&readOnly.t, 1);
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(log.contains("Called for existing dialog"));

    /* Another tuple replaces the dialog; a user-button label adds the user buttons. */
    subscribe(&second.t, 2);
    got = commands();
    ASSERT_EQ(got.size(), 2u);
    // The old dialog 9 is deleted before its successor 10 is created.
    EXPECT_EQ(got[0].code, 4);
    EXPECT_EQ(got[0].target, 9);
    EXPECT_EQ(got[1].code, 2);
    EXPECT_EQ(got[1].value, 0x1084 | 0x8000);
    EXPECT_EQ(got[1].target, 10);
    EXPECT_EQ(got[1].host, 2);
}

TEST_F(GuiMainDialogs, DetailsPaneReplacementReleasesTheOldestNode)
{
    boot();
    // Host 101 is treated differently from hosts 1 and 2 in the test above: a replacement sends
    // code 5 instead of a delete, and the old node stays until the pane reports its record closed.
    // In between, two nodes exist for the same plug-in.
    subscribe(&first.t, 101);
    subscribe(&second.t, 101);
    std::vector<GuiCommand> got = commands();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].code, 2);
    EXPECT_EQ(got[0].target, 9);
    EXPECT_EQ(got[1].code, 5) << "the pane reports the old record closed";
    EXPECT_EQ(got[1].value, 1);
    EXPECT_EQ(got[1].host, 101);
    EXPECT_EQ(got[2].code, 2);
    EXPECT_EQ(got[2].target, 10);

    /* The pane's close report for the old record: 2024 -> 809 -> the oldest node goes. */
    dialogCloseParm close;
    memset(&close, 0, sizeof close);
    close.dialogTuple = &first.t;
    post(2024, 0, &close, sizeof close);
    EXPECT_TRUE(commands().empty()) << "a details-pane node is only unlinked";

    /* The new record's node stays: a change of the plug-in's dialog refreshes it. */
    dialogRecord change;
    memset(&change, 0, sizeof change);
    change.plug = ownerInfo->plugId;
    post(2020, 0, &change, sizeof change);
    got = commands();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 3);
    EXPECT_EQ(got[0].target, 10);
}

TEST_F(GuiMainDialogs, CloseAndUserButtonFindTheSubscriptionByTuple)
{
    boot();
    subscribe(&second.t, 1);
    commands();
    dialogCloseParm p;
    memset(&p, 0, sizeof p);
    p.dialogTuple = &second.t;
    // Forgets what the subscription caused, so a 4165 found below can only come from the user
    // button.
    seenLog().clear();
    post(2027, 0, &p, sizeof p);
    std::vector<int32_t> events = seenLog().events();
    EXPECT_NE(std::find(events.begin(), events.end(), 4165), events.end())
        << "the user button goes to the owner";

    post(2024, 1, &p, sizeof p);
    std::vector<GuiCommand> got = commands();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 4);
    EXPECT_EQ(got[0].target, 9);

    // Has the same contents as the fixture's first tuple but another address. The lookup goes by
    // address, so it finds no entry.
    TestTuple unknown;
    p.dialogTuple = &unknown.t;
    post(2024, 1, &p, sizeof p);
    EXPECT_TRUE(log.contains("Did not find entry for tuple 0x"));
    p.dialogTuple = nullptr;
    log.clear();
    post(2027, 0, &p, sizeof p);
    EXPECT_TRUE(log.contains("NULL tuple parameter"));
}

TEST_F(GuiMainDialogs, StopNoticeReleasesTheDialogWithoutSaving)
{
    boot();
    subscribe(&first.t, 1);
    commands();
    plugNotify n;
    memset(&n, 0, sizeof n);
    n.plugId = ownerInfo->plugId;
    n.started = 1;
    post(2041, 0, &n, sizeof n);
    EXPECT_TRUE(commands().empty()) << "a start notice changes nothing";
    n.started = 0;
    post(2041, 0, &n, sizeof n);
    std::vector<GuiCommand> got = commands();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 4);
    EXPECT_EQ(got[0].target, 9);
    /* The subscription is gone: a change finds nothing. */
    post(2020, 0, nullptr, 0);
    // The record names the plug-in whose dialog changed. Its zeroed fields make the lookup go to
    // frame 0, as the expected message shows.
    dialogRecord r;
    memset(&r, 0, sizeof r);
    r.plug = ownerInfo->plugId;
    post(2020, 0, &r, sizeof r);
    EXPECT_TRUE(log.contains("Did not find entry for frame 0, plug " + std::to_string(ownerInfo->plugId)));
}

TEST_F(GuiMainDialogs, PlugInWithoutTupleGetsItsDialogEvent)
{
    boot();
    dialogRecord r;
    memset(&r, 0, sizeof r);
    r.plug = ownerInfo->plugId;
    // With no tuple in the record, this event is sent to the owner so that it can open a dialog of
    // its own. When it is 0 as well, nothing can be opened and guiMain logs the null tuple.
    r.noTupleEvent = 4150;
    seenLog().clear();
    post(2019, 0, &r, sizeof r);
    EXPECT_TRUE(commands().empty());
    std::vector<int32_t> events = seenLog().events();
    EXPECT_NE(std::find(events.begin(), events.end(), 4150), events.end());
    r.noTupleEvent = 0;
    post(2019, 0, &r, sizeof r);
    EXPECT_TRUE(log.contains("NULL tuple parameter"));
}

TEST_F(GuiMainDialogs, ShowDialogAsksTheInstanceForItsDialog)
{
    boot();
    ASSERT_EQ(tolvarSetDialog(ownerInfo, 0, &first.t), 0);
    eventMgr_runUntilIdle();
    commands();
    // The test does not subscribe here: the value names the instance, and guiMain fetches the
    // dialog from it. The dialog opens on host 0.
    post(2018, tolvarGetMyId(ownerInfo));
    std::vector<GuiCommand> got = commands();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 2);
    EXPECT_EQ(got[0].host, 0);
}

TEST_F(GuiMainDialogs, ShowDialogOfAGoneInstanceSendsNothing)
{
    boot();
    ASSERT_EQ(tolvarSetDialog(ownerInfo, 0, &first.t), 0);
    eventMgr_runUntilIdle();
    commands();
    int32_t plug = tolvarGetMyId(ownerInfo);
    // An id next to the owner's, a negative one, and 2147483648, which no longer fits in 32 bits;
    // the cast comes before the addition so that the sum does not overflow an int. The owner has a
    // dialog set, so the silence is due to the ids and not to a lack of dialogs.
    for (intptr_t value : {(intptr_t)plug + 1, (intptr_t)-1, (intptr_t)INT32_MAX + 1})
        post(2018, value);
    EXPECT_TRUE(commands().empty());
}

} // namespace
