/*
 * Base events: each event of the table with its answer, the refusals of
 * short bodies and of senders that claim this framework's id, the restart
 * count that ends the loop, and the command-server client.
 */
#include "framework/base_events.h"
#include "framework/ipc.h"
#include "framework/remote_reg.h"
#include "framework/run_command.h"
#include "platform/platform.h"
#include "tests/support/log_capture.h"

#include "plug_recorders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

using namespace recorders;

namespace
{

// The sending frame's id in these tests; it must be neither 0 nor FRAME_ID_OWN, because requests
// under those two are refused as this framework's own.
const int32_t OTHER = 21;

// Parallel to linkMsgs: entry i of both comes from the same recordLink call, so the two must be
// filled and cleared together.
std::vector<ipcMgrRequestHead> linkHeads;
std::vector<eventMsg> linkMsgs;

// SetUp installs this as the remote link, so whatever goes out on a remote IPC ends in the two
// vectors instead of on a socket. A call without a message still adds an all-zero entry, which
// keeps the indexes of both vectors in step.
int recordLink(const ipcMgrRequestHead *head, const eventMsg *msg)
{
    linkHeads.push_back(*head);
    // Zeroed first, so bytes past head->msgLen read as 0; the length is used as given and has to
    // fit an eventMsg.
    eventMsg copy = {};
    if (msg)
        memcpy(&copy, msg, (size_t)head->msgLen);
    linkMsgs.push_back(copy);
    return 0;
}

// Builds an event body of 32-bit words in wire order: words({1, 5, 0}) gives 12 bytes. A negative
// value keeps its bit pattern, so the receiver gets it back by casting to int32_t.
std::vector<uint8_t> words(std::initializer_list<int32_t> list)
{
    std::vector<uint8_t> bytes;
    for (int32_t w : list) {
        uint8_t b[4];
        wirePut32(b, (uint32_t)w);
        bytes.insert(bytes.end(), b, b + 4);
    }
    return bytes;
}

// Feeds one message to ProcessBaseEvent as if it had just arrived. With replyIpc -1 the answer
// lands on the local queue that answers() reads; another number sends it through recordLink. A len
// below 0 means header plus the body length the header claims; an explicit len shows the handler a
// message cut short.
int process(const eventMsg &m, int32_t replyIpc = -1, int len = -1)
{
    // The handler works on a copy, so a test can go on using the message it built.
    eventMsg copy = m;
    if (len < 0)
        len = (int)(sizeof copy.h + fromNet32(copy.h.bodyLen));
    return ProcessBaseEvent((int32_t)fromNet32(copy.h.event), (int32_t)fromNet32(copy.h.dir),
                            (int32_t)fromNet32(copy.h.srcFrame), replyIpc, &copy, len);
}

/* The answers queued on "EvMg" (wake-ups of eventMgr_shutdown skipped). */
std::vector<eventMsg> answers()
{
    std::vector<eventMsg> out;
    eventMsg msg;
    int n;
    // Reads until nothing is left, so the queue is empty afterwards and a second call returns only
    // answers queued since.
    while ((n = ipcRecv(eventMgr_ipc(), &msg, (int)sizeof msg, nullptr)) > 0)
        if (n >= (int)sizeof msg.h)
            out.push_back(msg);
    return out;
}

// Each test starts with three own plug-ins in slots 0 to 2, addressed as plugIdMake(slot, 0), the
// remote option on and recordLink as the link.
class BaseEvents : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The vectors are globals that outlive a test, and several tests check that they are empty
        // or hold one entry.
        linkHeads.clear();
        linkMsgs.clear();
        baseEvents_reset();
        tolvar_plugReset();
        // A failed assertion here makes gtest skip the test body, so no test runs without its
        // queue.
        ASSERT_EQ(graph_init(2), 0);
        ASSERT_EQ(eventMgr_openQueue(), 0);
        tolvar_setRemoteLink(recordLink);
        build(3, 2, {0});
        tolvar_setOptions(TOLVAR_OPTIONS_SHIPPED | TOLVAR_OPT_REMOTE);
    }
    void TearDown() override
    {
        tolvar_setRemoteLink(nullptr);
        tearDown();
    }

    // The body of BASE_PLUG_INFO: SLOT_MSG_* are byte offsets into a zeroed buffer, so fields not
    // written here are 0. The range 6000 to 6099 includes the item 6010 that the table test later
    // puts in the menu.
    static std::vector<uint8_t> slotBody(int32_t plugId)
    {
        std::vector<uint8_t> b(SLOT_MSG_LEN, 0);
        wirePut32(&b[SLOT_MSG_PLUG], (uint32_t)plugId);
        wirePut32(&b[SLOT_MSG_FIRST], 6000);
        wirePut32(&b[SLOT_MSG_LAST], 6099);
        wirePut32(&b[SLOT_MSG_INSTANCES], 1);
        // strcpy writes the terminator too, so four bytes from SLOT_MSG_NAME on are used.
        strcpy((char *)&b[SLOT_MSG_NAME], "far");
        wirePut32(&b[SLOT_MSG_FLAGS], PLUG_FLAG_STARTED);
        return b;
    }
    // The body of BASE_PLUG_UPDATE. The flags are the caller's choice, so a test can add one, such
    // as PLUG_FLAG_MENU, or pass 0 to try to clear them.
    static std::vector<uint8_t> updateBody(int32_t plugId, uint32_t flags)
    {
        std::vector<uint8_t> b(UPDATE_MSG_LEN, 0);
        wirePut32(&b[UPDATE_MSG_PLUG], (uint32_t)plugId);
        wirePut32(&b[UPDATE_MSG_FLAGS], flags);
        strcpy((char *)&b[UPDATE_MSG_NAME], "far");
        return b;
    }
};

/* ---- the table ------------------------------------------------------------------ */

TEST_F(BaseEvents, EachRequestIsHandledAndAnsweredWithItsResult)
{
    LogCapture event("event", LOG_ERR | LOG_WARN);
    LogCapture plug("plug", LOG_WARN);
    std::vector<uint8_t> menu = words({0, 6010, 0, 0, 0, 0, 0, 0});
    // The name starts at byte 8, after two words, and its eight characters fill bytes 8 to 15
    // without a terminator; the zero word at byte 16 ends the string.
    memcpy(&menu[8], "Far item", 8);
    OutReg *reg = nullptr;
    // The steps run in order on one framework and build on each other: the registration makes the
    // record that the plug info, update and menu steps fill, and BASE_REMOVE takes it away.
    // BASE_SHUTDOWN stays last because it stops the plug-ins that the stop and restart steps need.
    // The result is the word expected in the answer's body.
    struct Step {
        int32_t event;
        std::vector<uint8_t> body;
        int32_t result;
        int32_t dstPlug;
    } steps[] = {
        {BASE_REGISTER, words({1, 5, 0}), 0, -1},
        {BASE_PLUG_INFO, slotBody(0), 0, -1},
        {BASE_PLUG_UPDATE, updateBody(0, PLUG_FLAG_STARTED | PLUG_FLAG_MENU), 0, -1},
        {BASE_PLUG_MENU, menu, 0, -1},
        {BASE_REG_DONE, words({0}), 0, -1},
        {BASE_UPDATE_MASK, words({0x28}), -1, -1}, /* no OutReg on this IPC */
        {BASE_RECONFIG_START, {}, 0, -1},
        {BASE_RECONFIG_END, {}, -1, -1}, /* no settings file to reopen */
        {BASE_PLUG_STOP, {}, 0, plugIdMake(2, 0)},
        {BASE_PLUG_RESTART, {}, 0, plugIdMake(2, 0)},
        {BASE_IPC_DOWN, {}, 0, -1},
        {BASE_DIALOG_SUBSCRIBE, words({plugIdMake(0, 0), plugIdMake(1, 0)}), 0, -1},
        {BASE_DIALOG_UNSUBSCRIBE, words({plugIdMake(0, 0), plugIdMake(1, 0)}), 0, -1},
        {BASE_REMOVE, words({1}), 0, -1},
        {99, {}, -1, -1},
        {BASE_SHUTDOWN, {}, 0, -1},
    };
    for (const Step &s : steps) {
        // The OutReg is added only now, because the earlier BASE_UPDATE_MASK step expects -1 for
        // want of one. Its state and full mask are set by hand, so that the subscription has a
        // dialog bit to take away.
        if (s.event == BASE_DIALOG_SUBSCRIBE) {
            reg = AddOutReg(0x7f000001, 8085, 9, 0, 0);
            reg->frameId = OTHER;
            reg->state = OUTREG_DONE;
            reg->updateMask = FRAME_MASK_ALL;
        }
        // Cleared for each step, so the counts of 805 and 806 below cover this step alone.
        deliveries().clear();
        process(baseMsg(s.event, EVDIR_REQUEST, OTHER, s.body, s.dstPlug));
        std::vector<eventMsg> got = answers();
        ASSERT_EQ(got.size(), 1u) << "event " << s.event;
        EXPECT_EQ(fromNet32(got[0].h.dir), (uint32_t)EVDIR_REPLY);
        EXPECT_EQ(fromNet32(got[0].h.event), (uint32_t)s.event);
        EXPECT_EQ(fromNet32(got[0].h.dstFrame), (uint32_t)OTHER);
        // The header value is 1 even for the steps that fail; only the body word tells success
        // from failure.
        EXPECT_EQ(fromNet32(got[0].h.value), 1u);
        ASSERT_EQ(fromNet32(got[0].h.bodyLen), 4u);
        EXPECT_EQ((int32_t)wireGet32(got[0].body), s.result) << "event " << s.event;

        // Looked up again after each step: it is null before the registration and after the
        // removal, so only the cases between them may dereference it.
        framework *far = tolvar_findFramework(OTHER);
        switch (s.event) {
        case BASE_REGISTER:
            ASSERT_NE(far, nullptr);
            EXPECT_EQ(far->version, 5);
            EXPECT_EQ(far->active, 0);
            break;
        case BASE_PLUG_INFO: EXPECT_STREQ(far->plugs[0].master.name, "far"); break;
        case BASE_PLUG_UPDATE:
            // The slot was described with PLUG_FLAG_STARTED alone, so the menu flag is what this
            // update adds, and the notification carries it.
            EXPECT_EQ(commonTo(plugIdMake(0, 0), COMMON_PLUG_NOTIFY).back().notify.menu, PLUG_FLAG_MENU);
            break;
        case BASE_PLUG_MENU: EXPECT_STREQ(far->plugs[0].master.menu->name, "Far item"); break;
        case BASE_REG_DONE: EXPECT_EQ(far->active, 1); break;
        case BASE_RECONFIG_START: EXPECT_EQ(commonTo(plugIdMake(2, 0), 805).size(), 1u); break;
        // Event 806 still reaches the plug-in although the step itself answers -1.
        case BASE_RECONFIG_END: EXPECT_EQ(commonTo(plugIdMake(2, 0), 806).size(), 1u); break;
        case BASE_PLUG_STOP:
            EXPECT_EQ(tolvar_findInstance(plugIdMake(2, 0))->flags & PLUG_FLAG_STARTED, 0u);
            break;
        case BASE_PLUG_RESTART:
            // The step before cleared this flag, so finding it set shows that the restart really
            // started the plug-in again.
            EXPECT_NE(tolvar_findInstance(plugIdMake(2, 0))->flags & PLUG_FLAG_STARTED, 0u);
            break;
        case BASE_DIALOG_SUBSCRIBE:
            // The body names the subscriber first and the dialog's plug-in second, so the mark is
            // on plug-in 1. The frame's OutReg loses its dialog bit at the same time, and the
            // unsubscribe step must give it back.
            EXPECT_EQ(tolvar_findInstance(plugIdMake(1, 0))->dialogSubscribed, 1);
            EXPECT_EQ(reg->updateMask, (uint32_t)(FRAME_MASK_ALL & ~FRAME_MASK_DIALOG));
            break;
        case BASE_DIALOG_UNSUBSCRIBE:
            EXPECT_EQ(tolvar_findInstance(plugIdMake(1, 0))->dialogSubscribed, 0);
            EXPECT_EQ(reg->updateMask, (uint32_t)FRAME_MASK_ALL);
            break;
        case BASE_REMOVE: EXPECT_EQ(far, nullptr); break;
        case BASE_SHUTDOWN:
            for (int slot = 0; slot < 3; slot++)
                EXPECT_EQ(tolvar_findInstance(plugIdMake(slot, 0))->flags & PLUG_FLAG_STARTED, 0u);
            break;
        default: break;
        }
    }
    // Checked after the loop, since the capture gathers the warnings of the whole table.
    EXPECT_TRUE(event.contains("Could not update mask"));
    EXPECT_TRUE(event.contains("Unknown base event 99"));
}

// One process plays both sides here: the list that the sync request sends out through the link is
// fed back as the reply the registrar would receive.
TEST_F(BaseEvents, SyncRequestsAndRepliesAreNotAnswered)
{
    LogCapture event("event", LOG_WARN);
    ASSERT_EQ(tolvar_frameRegister(OTHER, 9, 3, 5, 0, 0), 0);
    /* The sync request: the registered side's OutReg answers with its list itself. */
    OutReg *reg = AddOutReg(0x7f000001, 8085, 9, 0, 0);
    // OUTREG_SENT is set by hand in place of a real registration; the request must move it to
    // OUTREG_DONE and take the mask from its second word, 0x20.
    reg->frameId = OTHER;
    reg->state = OUTREG_SENT;
    process(baseMsg(BASE_SYNC, EVDIR_REQUEST, OTHER, words({221, 0x20})), 9);
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(reg->state, OUTREG_DONE);
    EXPECT_EQ(reg->updateMask, 0x20u);
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(linkMsgs.empty());
    const eventMsg &list = linkMsgs.back();
    EXPECT_EQ(fromNet32(list.h.event), (uint32_t)BASE_SYNC);
    EXPECT_EQ(fromNet32(list.h.dir), (uint32_t)EVDIR_REPLY);
    EXPECT_EQ(fromNet32(list.h.bodyLen), (uint32_t)(3 * SYNC_ENTRY_LEN + 4)) << "the three masters";
    /* The reply carries the list to the registrar, in any direction but 0. */
    std::vector<uint8_t> body(list.body, list.body + fromNet32(list.h.bodyLen));
    EXPECT_EQ(process(baseMsg(BASE_SYNC, EVDIR_ONEWAY, OTHER, body), 9), 0);
    EXPECT_TRUE(answers().empty());
    // The list came from this framework, so slot 0 of the remote record now bears the name of its
    // own first plug-in.
    EXPECT_EQ(tolvar_findFramework(OTHER)->active, 1);
    EXPECT_STREQ(tolvar_findFramework(OTHER)->plugs[0].master.name, "zero");
}

TEST_F(BaseEvents, AnswersGoBackOnTheIpcTheRequestCameIn)
{
    // With replyIpc 12 the answer must bypass the local queue and leave through the link, marked
    // as no request. The same number is kept in the new record as the way back to that frame.
    process(baseMsg(BASE_REGISTER, EVDIR_REQUEST, OTHER, words({1, 5, 0})), 12);
    EXPECT_TRUE(answers().empty());
    ASSERT_EQ(linkHeads.size(), 1u);
    EXPECT_EQ(linkHeads[0].command, IPCMGR_REQ_SEND);
    EXPECT_EQ(linkHeads[0].ipcId, 12);
    EXPECT_EQ(linkHeads[0].isRequest, 0);
    EXPECT_EQ(fromNet32(linkMsgs[0].h.dir), (uint32_t)EVDIR_REPLY);
    EXPECT_EQ(fromNet32(linkMsgs[0].h.dstFrame), (uint32_t)OTHER);
    EXPECT_EQ(wireGet32(linkMsgs[0].body), 0u);
    EXPECT_EQ(tolvar_findFramework(OTHER)->ipcId, 12);
}

TEST_F(BaseEvents, OneWayAndReplyDirectionsAreNotAnswered)
{
    LogCapture plug("plug", LOG_WARN);
    // Handled like a request, as the new record shows, but nothing is sent back.
    EXPECT_EQ(process(baseMsg(BASE_REGISTER, EVDIR_ONEWAY, OTHER, words({1, 5, 0}))), 0);
    EXPECT_NE(tolvar_findFramework(OTHER), nullptr);
    /* The answer of a local request that named reply event 0: dropped quietly. */
    EXPECT_EQ(process(baseMsg(BASE_REGISTER, EVDIR_REPLY, FRAME_ID_OWN, words({0}))), 0);
    /* A registration answer that no OutReg waits for. */
    EXPECT_EQ(process(baseMsg(BASE_REGISTER, EVDIR_REPLY, OTHER, words({0})), 4), -1);
    EXPECT_TRUE(plug.contains("Could not find OutReg for frame 21"));
    EXPECT_EQ(process(baseMsg(BASE_REG_DONE, EVDIR_REPLY, OTHER, words({0}))), 0);
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(linkHeads.empty());
}

TEST_F(BaseEvents, ShortBodiesAndOwnFrameSendersAreRefused)
{
    LogCapture event("event", LOG_WARN);
    /* Fewer words than the event reads: refused before anything is read. */
    process(baseMsg(BASE_REGISTER, EVDIR_REQUEST, OTHER, words({1, 5})));
    EXPECT_TRUE(event.contains("Base event 0 with a body of 8 bytes: 3 words needed"));
    EXPECT_EQ(tolvar_findFramework(OTHER), nullptr);
    /* A header that claims more body than arrived: only what arrived counts. */
    eventMsg cut = baseMsg(BASE_REGISTER, EVDIR_REQUEST, OTHER, words({1, 5, 0}));
    // The header claims 12 bytes of body and only 8 are said to have arrived, so this counts as
    // two words and is refused like the message above.
    process(cut, -1, (int)sizeof cut.h + 8);
    EXPECT_EQ(tolvar_findFramework(OTHER), nullptr);
    std::vector<eventMsg> got = answers();
    // A refused request is still answered, so the two messages give two answers, and the second
    // belongs to the cut one.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ((int32_t)wireGet32(got[1].body), -1);
    // A null message, and a length of 10 that cannot hold the header, both fail with -1.
    EXPECT_EQ(ProcessBaseEvent(0, 0, OTHER, -1, nullptr, 0), -1);
    EXPECT_EQ(ProcessBaseEvent(0, 0, OTHER, -1, &cut, 10), -1);

    /* A sender naming this framework cannot write into its records. */
    uint32_t flags = tolvar_findInstance(plugIdMake(1, 0))->flags;
    // Both 0 and FRAME_ID_OWN stand for this framework. Four events under each id make the eight
    // refusals counted at the end; they go one-way, so no answers pile up.
    for (int32_t frame : {0, (int)FRAME_ID_OWN}) {
        process(baseMsg(BASE_PLUG_UPDATE, EVDIR_ONEWAY, frame, updateBody(plugIdMake(1, 0), 0)));
        process(baseMsg(BASE_PLUG_INFO, EVDIR_ONEWAY, frame, slotBody(plugIdMake(1, 0))));
        process(baseMsg(BASE_REGISTER, EVDIR_ONEWAY, frame, words({1, 5, 0})));
        process(baseMsg(BASE_REMOVE, EVDIR_ONEWAY, frame, words({1})));
    }
    EXPECT_EQ(tolvar_findInstance(plugIdMake(1, 0))->flags, flags);
    EXPECT_STREQ(tolvar_findInstance(plugIdMake(1, 0))->name, "one");
    EXPECT_EQ(tolvar_ownFramework()->frameId, FRAME_ID_OWN);
    // No second framework record may appear either.
    EXPECT_EQ(tolvar_ownFramework()->next, nullptr);
    EXPECT_EQ(event.count("refused: that is this framework"), 8u);
}

/* ---- restarts ---------------------------------------------------------------- */

TEST_F(BaseEvents, TheFifthRestartEndsTheLoop)
{
    LogCapture event("event", LOG_WARN | LOG_INFO);
    // Setting up the plug-ins may already have counted starts, so only the difference is compared.
    int startsBefore = starts();
    for (int i = 0; i < BASE_RESTART_LIMIT; i++)
        ASSERT_GT(tolvar_postRestart(plugIdMake(0, 0)), 0);
    /* The loop runs inline on this thread and returns once the fifth has ended it. */
    EXPECT_EQ(eventMgr_start(0, 0), 102);
    EXPECT_EQ(baseEvents_restartCount(), BASE_RESTART_LIMIT);
    EXPECT_TRUE(event.contains("Restart 5 of 5"));
    /* Four restarts started the three plug-ins again; the fifth did not. */
    EXPECT_EQ(starts() - startsBefore, 4 * 3);
}

/* ---- the command-server client ------------------------------------------------ */

/*
 * A command server of the test's own on 127.0.0.1, on a port the system
 * chose (parallel runs never meet).  Case i is the command "cmd<i>": the
 * server counts the datagrams of each command by their text, so a retry of
 * an earlier case that arrives late never counts for a later one.
 */
struct Scenario {
    int ackOnAttempt;   /* 1-5, 0 never */
    std::string result; /* the text after the status word; empty: only 4 bytes */
    int32_t status;
    bool stranger; /* a socket other than the server's sends a result first */
    // The size given to the client, at most the 32 bytes of the test's buffer. With 4 and the text
    // "hello world", three characters and a terminator fit, which leaves "hel".
    int outLen;
    // A value below 0 also means that the buffer must stay untouched.
    int expectStatus;
    const char *output;
    const char *log;
};
// The index travels as one digit in a five-byte command, so the table can hold at most ten rows.
// The test's last checks name rows 1 and 2 by number; a row put in before them shifts those.
const Scenario scenarios[] = {
    {1, "hello", 3, false, 32, 3, "hello", "Exit status: 3"},
    {5, "late", 0, false, 32, 0, "late", "Running command: cmd1"},
    {0, "never", 0, false, 32, -1, "", "Too many retries to send command to system server"},
    {1, "", 0, false, 32, -1, "", "Message too small: 4"},
    {1, "hello world", 7, false, 4, 7, "hel", "Exit status: 7"},
    {1, "real", 5, true, 32, 5, "real", "Exit status: 5"},
};
const int SCENARIOS = (int)(sizeof scenarios / sizeof scenarios[0]);
// Written by the server thread and read by the test's, hence atomic.
std::atomic<int> attempts[SCENARIOS];
std::atomic<bool> stop{false};

// Runs on its own thread until stop is set: counts each valid command and answers only the attempt
// its scenario names, with the acknowledgement first and the result after it.
void *commandServer(void *arg)
{
    int fd = *(int *)arg;
    // Same address as the server but a port of its own, so only the client's port check can tell
    // the two apart.
    int stranger = plat_udpOpen(0x7f000001, 0, 0);
    while (!stop) {
        uint32_t ready = 0;
        // The short wait lets the loop look at stop about every 20 ms when nothing arrives.
        if (plat_waitReadable(&fd, 1, 20, &ready) <= 0)
            continue;
        char buf[700];
        uint32_t addr = 0;
        uint16_t port = 0;
        long n = plat_udpRecvFrom(fd, buf, sizeof buf, &addr, &port);
        int i = -1;
        /* "cmd<i>" with its terminator, nothing else. */
        if (n != 5 || memcmp(buf, "cmd", 3) != 0 || buf[4] != '\0' || buf[3] < '0' ||
            buf[3] >= '0' + SCENARIOS)
            continue;
        i = buf[3] - '0';
        const Scenario &s = scenarios[i];
        // The count is 1 at the first datagram, so ackOnAttempt 0 never matches; attempts after
        // the matching one get no answer either.
        if (++attempts[i] != s.ackOnAttempt)
            continue;
        // Four bytes, so the literal's terminator goes along; the client compares all four.
        plat_udpSendTo(fd, "ACK", 4, addr, port);
        char result[700];
        // Copied in this machine's byte order, which is how the client reads it.
        memcpy(result, &s.status, 4);
        memcpy(result + 4, s.result.data(), s.result.size());
        // The false result, status 99, goes out before the real one, so a client that took the
        // first datagram would return 99 instead of 5.
        if (s.stranger) {
            int32_t fake = 99;
            char other[12] = {};
            memcpy(other, &fake, 4);
            memcpy(other + 4, "fake", 4);
            plat_udpSendTo(stranger, other, sizeof other, addr, port);
        }
        plat_udpSendTo(fd, result, 4 + s.result.size(), addr, port);
    }
    plat_closeSocket(stranger);
    return nullptr;
}

TEST(RunCommand, ExchangesWithTheLocalCommandServer)
{
    LogCapture plug("plug", LOG_WARN | LOG_INFO);
    int fd = plat_udpOpen(0x7f000001, 0, 0);
    ASSERT_GE(fd, 0);
    int port = plat_socketPort(fd);
    ASSERT_GT(port, 0);
    /* A wait long enough that a busy machine's server still answers the fifth attempt in time. */
    tolvar_setCommandServer((uint16_t)port, 300);
    plat_thread *server = plat_threadCreate(commandServer, &fd);
    ASSERT_NE(server, nullptr);
    // The unanswered waits set the running time: row 1 waits out four of 300 ms, about 1.2 s, and
    // row 2 all five, about 1.5 s.
    for (int i = 0; i < SCENARIOS; i++) {
        const Scenario &s = scenarios[i];
        char output[32];
        memset(output, 'X', sizeof output); /* what is not written stays visible */
        std::string command = "cmd" + std::to_string(i);
        EXPECT_EQ(tolvar_runCommand(command.c_str(), output, s.outLen), s.expectStatus) << i;
        if (s.expectStatus >= 0)
            EXPECT_STREQ(output, s.output) << i;
        else
            EXPECT_EQ(output[0], 'X') << i << ": nothing copied on failure";
        EXPECT_TRUE(plug.contains(s.log)) << i;
    }
    EXPECT_EQ(tolvar_runCommand(nullptr, nullptr, 0), -1);
    /* Every attempt reached the server (it may still be reading the last ones). */
    for (int spins = 0; spins < 500 && attempts[2] < 5; spins++)
        plat_sleepMs(10);
    EXPECT_EQ(attempts[1].load(), 5) << "acknowledged on the fifth attempt";
    EXPECT_EQ(attempts[2].load(), 5) << "five attempts, then given up";
    // The order matters: the server uses fd until it has seen stop and ended, so the socket is
    // closed only after the join.
    stop = true;
    plat_threadJoin(server, nullptr);
    plat_closeSocket(fd);
    tolvar_setCommandServer(0, 0);
}

} // namespace
