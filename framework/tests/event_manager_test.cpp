/*
 * The event manager: start-up from an init table with the settings file, and
 * the framework thread's loop driven from the test's (main) thread.
 */
#include "framework/dialog.h"
#include "framework/event_manager.h"
#include "framework/frameworks.h"
#include "framework/fsm_services.h"
#include "framework/ipc.h"
#include "platform/platform.h"
#include "storage/db.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace
{

constexpr int32_t ALPHA = 5000, BETA = 6000;

// Globals, because the init functions and actions are plain functions that get no fixture pointer.
// SetUp creates the machines before tolvarInit can call initAlpha or initBeta.
Machine *alpha;
Machine *beta;
FSMInfo *alphaInfo;
FSMInfo *betaInfo;
bool failThird = false;

int initAlpha()
{
    alphaInfo = tolvarRegisterFSM(&alpha->def, 1);
    return alphaInfo ? 0 : -1;
}
int initBeta()
{
    betaInfo = tolvarRegisterFSM(&beta->def, 1);
    return betaInfo ? 0 : -1;
}
// Registers nothing; it is the table's entry 2, there so that a test can make start-up fail after
// alpha and beta have registered.
int initThird()
{
    return failThird ? -1 : 0;
}

/* The gate: an action that waits until the test lets it go, so that the test
 * can queue several events while the loop is busy. */
plat_sem *gateEntered;
plat_sem *gateOpen;
// Runs on the framework thread and holds it until gateOpen is posted. The timer's index 9 is
// logged as ALPHA + 9.
int32_t gateAction(actionArgs *a)
{
    recordAction(a);
    if (a->value == 1) /* arm the timer first: it must fire before the next message */
        tolvarCreateTimer(a->fsmInfo, 0, 9);
    // Posted after the timer is armed, so a test woken by gateEntered knows both that the timer is
    // pending and that the loop can take no further message.
    plat_semPost(gateEntered);
    plat_semWait(gateOpen);
    return 0;
}

class EventManager : public ::testing::Test
{
  protected:
    std::string home, localPath, homePath;

    // The log and failThird outlive a test, so they are put back first. HOME must be set, as a
    // std::string cannot be made from a null pointer.
    void SetUp() override
    {
        seenLog().clear();
        failThird = false;
        alpha = new Machine("alpha", ALPHA, 10);
        beta = new Machine("beta", BETA, 10);
        alpha->set(-1, 1, gateAction, -1);
        alpha->def.timerTickIndex = 2;
        gateEntered = plat_semCreate(0);
        gateOpen = plat_semCreate(0);
        home = getenv("HOME");
        homePath = home + "/org.corkledger.cfg";
        localPath = home + "/Local Settings/Application Data/org.corkledger.cfg";
        configure(221);
    }
    void configure(int32_t version)
    {
        eventMgrConfig c = {version, 2, localPath.c_str(), homePath.c_str()};
        tolvarSetConfig(&c);
    }
    // Cleanup comes first, so that the framework thread has ended before the machines and
    // semaphores its actions use are freed.
    void TearDown() override
    {
        tolvarCleanup();
        tolvar_shutdownPlugins();
        eventMgr_reset();
        tolvar_plugReset();
        tolvar_frameReset();
        fsm_cleanup();
        delete alpha;
        delete beta;
        plat_semDestroy(gateEntered);
        plat_semDestroy(gateOpen);
    }

    int startUp()
    {
        static const tolvarInitFn table[] = {initAlpha, initBeta, initThird, nullptr};
        return tolvarInit(table, FRAME_ID_OWN);
    }

    /* The configuration record as the event manager keeps it, over the caller's values. */
    struct ConfigRecord {
        char name[11] = "Main";
        int32_t version = -1;
        fieldDesc versionField = {};
        tuple t = {};
        // The descriptors hold addresses of this object's own members, so a copied record would
        // read and write the original's fields. Keep it where it was made for as long as a handle
        // is open on t.
        ConfigRecord()
        {
            strcpy(versionField.name, "Version");
            versionField.Etype = ET_INT;
            versionField.pValue = &version;
            strcpy(t.tableName, "config");
            strcpy(t.firstField.name, "ConfigName");
            t.firstField.Etype = ET_STRING;
            t.firstField.Max_len = 10;
            t.firstField.pValue = name;
            t.firstField.next = &versionField;
        }
    };

    /* Reads Version back from a settings file, or -1. */
    static int storedVersion(const std::string &path)
    {
        // db_findEntry gets no buffer: it fills rec.version through the pValue registered at
        // db_open, so rec must outlive the handle. A file that cannot be opened and a missing row
        // both give -1.
        ConfigRecord rec;
        int h = db_open(path.c_str(), &rec.t, DB_TYPE_SETTINGS, 1);
        if (h < 0)
            return -1;
        int found = db_findEntry(h, 0);
        db_close(h, 0);
        return found < 0 ? -1 : rec.version;
    }

    // Runs before startUp, hence its own db_init. It returns void because the ASSERT macros need
    // that, and a failure here ends this helper but not the calling test.
    static void writeVersion(const std::string &path, int32_t v)
    {
        ConfigRecord rec;
        rec.version = v;
        db_init();
        int h = db_open(path.c_str(), &rec.t, DB_TYPE_SETTINGS, 1);
        ASSERT_GE(h, 0);
        ASSERT_GE(db_addEntry(h, 0), 0);
        ASSERT_EQ(db_close(h, 1), 0);
    }

    // Gives up after five seconds without failing; the caller's own check of the log then shows
    // what is missing.
    static void waitFor(size_t count)
    {
        int64_t until = plat_monotonicMs() + 5000;
        while (seenLog().size() < count && plat_monotonicMs() < until)
            plat_sleepMs(1);
    }
};

/* ---- start-up ------------------------------------------------------------ */

TEST_F(EventManager, FirstRunCreatesTheSettingsFileInTheHome)
{
    LogCapture event("event", LOG_ERR | LOG_WARN | LOG_INFO);
    ASSERT_EQ(startUp(), 0);
    EXPECT_TRUE(event.contains("Event Manager (v.2.21) has been initialised"));
    EXPECT_TRUE(plat_fileExists(homePath.c_str()));
    EXPECT_FALSE(plat_fileExists(localPath.c_str()));
    eventMgr_closeSettings();
    EXPECT_EQ(storedVersion(homePath), 221);
    EXPECT_EQ(tolvar_myFrameId(), FRAME_ID_OWN);
    EXPECT_GE(eventMgr_settingsHandle(), -1);
}

TEST_F(EventManager, OlderVersionIsUpgradedNewerIsLeftAlone)
{
    struct Case {
        int32_t stored, expected;
    };
    for (Case c : {Case{102, 221}, Case{300, 300}, Case{221, 221}}) {
        writeVersion(homePath, c.stored);
        configure(221);
        ASSERT_EQ(startUp(), 0);
        // Ends this pass's event manager before the file is read. The resets and the unlink below
        // clear the way for the next pass, which registers the same two machines.
        eventMgr_reset();
        EXPECT_EQ(storedVersion(homePath), c.expected) << "stored " << c.stored;
        tolvar_plugReset();
        tolvar_frameReset();
        fsm_cleanup();
        unlink(homePath.c_str());
    }
}

TEST_F(EventManager, TheLocalSettingsPathWinsWhenItsFileExists)
{
    std::string dir = home + "/Local Settings";
    mkdir(dir.c_str(), 0700);
    mkdir((dir + "/Application Data").c_str(), 0700);
    writeVersion(localPath, 100);
    ASSERT_EQ(startUp(), 0);
    eventMgr_reset();
    EXPECT_EQ(storedVersion(localPath), 221);
    EXPECT_FALSE(plat_fileExists(homePath.c_str()));
}

TEST_F(EventManager, FailingInitFunctionStopsStartUpAndTouchesNoFile)
{
    LogCapture event("event", LOG_ERR);
    // Set before startUp because initThird reads it there. The missing home file shows that the
    // init functions run before the settings file is created.
    failThird = true;
    EXPECT_EQ(startUp(), -1);
    EXPECT_TRUE(event.contains("Could not initialize FSM 2"));
    EXPECT_FALSE(event.contains("Cannot initialize the event manager"));
    EXPECT_FALSE(plat_fileExists(homePath.c_str()));
}

TEST_F(EventManager, BetaVersionLine)
{
    LogCapture event("event", LOG_INFO);
    configure(0);
    ASSERT_EQ(startUp(), 0);
    EXPECT_TRUE(event.contains("Event Manager (v.BETA) has been initialised"));
}

/* ---- the loop on its own thread -------------------------------------------- */

TEST_F(EventManager, LoopHandlesLanesInOrderWithTimersBetween)
{
    ASSERT_EQ(startUp(), 0);
    ASSERT_EQ(tolvarRun(1, 1, 1), 0);

    /* The gate arms a 0 ms timer and holds the loop while the test queues. */
    psEvent gate = makeTestEvent(EVDIR_ONEWAY, -1, ALPHA + 1, 1);
    ASSERT_GT(tolvarPostEvent(betaInfo, &gate), 0);
    // Without this wait the loop could take the events one by one as they arrive, and their order
    // would say nothing about the lanes.
    ASSERT_EQ(plat_semTimedWait(gateEntered, 5000), 0);
    psEvent n1 = makeTestEvent(EVDIR_ONEWAY, -1, BETA + 1, 0);
    psEvent n2 = makeTestEvent(EVDIR_ONEWAY, -1, BETA + 2, 0);
    psEvent p1 = makeTestEvent(EVDIR_ONEWAY, -1, BETA + 3, 0);
    ASSERT_GT(tolvarPostLowEvent(alphaInfo, &n1), 0);
    ASSERT_GT(tolvarPostLowEvent(alphaInfo, &n2), 0);
    // Posted last, yet expected before the two low events; plain arrival order would give BETA +
    // 1, BETA + 2, BETA + 3.
    ASSERT_GT(tolvarPostEvent(alphaInfo, &p1), 0);
    plat_semPost(gateOpen);
    waitFor(5);
    EXPECT_EQ(seenLog().events(), (std::vector<int32_t>{ALPHA + 1, ALPHA + 9, BETA + 3, BETA + 1, BETA + 2}))
        << "the timer fires before the next message; the priority lane first";
}

TEST_F(EventManager, RangesGoTheirWaysAndBadMessagesAreSkipped)
{
    LogCapture event("event", LOG_ERR | LOG_WARN);
    ASSERT_EQ(startUp(), 0);
    ASSERT_EQ(tolvarRun(1, 1, 1), 0);

    /* A wrong sync word is dropped and the loop goes on. */
    eventMsg raw;
    memset(&raw, 0, sizeof raw);
    // The fields travel in network byte order. The event number is a good one, so the sync word
    // alone must get the message dropped and ALPHA + 3 must not show up in the log.
    raw.h.sync = toNet32(0x12345678u);
    raw.h.event = toNet32((uint32_t)(ALPHA + 3));
    ASSERT_GT(ipcSend(eventMgr_ipc(), &raw, (int)sizeof(eventMsgHeader), nullptr, 1), 0);

    psEvent base = makeTestEvent(EVDIR_ONEWAY, -1, 799, 0);
    ASSERT_GT(tolvarPostEvent(betaInfo, &base), 0);
    // The tick number is in neither machine's range, so the event names alpha's plug id as its
    // target; the ALPHA + 4 event below passes -1 and finds its machine by number.
    psEvent tick = makeTestEvent(EVDIR_ONEWAY, alphaInfo->plugId, COMMON_TIMER_TICK, 0);
    ASSERT_GT(tolvarPostEvent(betaInfo, &tick), 0);
    psEvent plug = makeTestEvent(EVDIR_ONEWAY, -1, ALPHA + 4, 0);
    ASSERT_GT(tolvarPostEvent(betaInfo, &plug), 0);
    // Of the four messages two reach a machine. ALPHA + 4 goes in last, so seeing it handled also
    // shows that the loop outlived the bad ones.
    waitFor(2);
    tolvarCleanup();
    EXPECT_EQ(seenLog().events(), (std::vector<int32_t>{ALPHA + 2, ALPHA + 4}))
        << "810 ran alpha's TIMER_TICK index 2; 1000 and above went to the plug-in";
    EXPECT_TRUE(event.contains("Incorrect Sync Word in event: 12345678"));
    EXPECT_TRUE(event.contains("Unknown base event 799"));
}

TEST_F(EventManager, CleanupEndsTheLoopAndJoinsTheThread)
{
    ASSERT_EQ(startUp(), 0);
    ASSERT_EQ(tolvarRun(1, 1, 1), 0);
    psEvent ev = makeTestEvent(EVDIR_ONEWAY, -1, ALPHA + 4, 0);
    ASSERT_GT(tolvarPostEvent(betaInfo, &ev), 0);
    waitFor(1);
    int64_t t0 = plat_monotonicMs();
    tolvarCleanup(); /* the loop waits without a time limit: cleanup must wake it */
    EXPECT_LT(plat_monotonicMs() - t0, 3000);
    ev = makeTestEvent(EVDIR_ONEWAY, -1, ALPHA + 4, 0);
    tolvarPostEvent(betaInfo, &ev);
    plat_sleepMs(50);
    EXPECT_EQ(seenLog().size(), 1u) << "nothing is handled after the loop ended";
}

/* The GUI thread asks for dialogs while actions on the framework thread fill
 * the dialog slots (run under ThreadSanitizer too). */
tuple dialogTuples[2];
int32_t swapDialog(actionArgs *a)
{
    recordAction(a);
    // The lowest bit picks the tuple, so values 0, 1, 2 set tuples 0, 1, 0 and the slot changes on
    // each event.
    tolvarSetDialog(a->fsmInfo, 0, &dialogTuples[a->value & 1]);
    return 0;
}

TEST_F(EventManager, DialogsAreAskedForFromAnotherThreadWhileActionsSetThem)
{
    alpha->set(-1, 6, swapDialog, -1);
    alpha->def.dialogSubscribeIndex = 7;
    ASSERT_EQ(startUp(), 0);
    ASSERT_EQ(tolvarRun(1, 1, 1), 0);
    for (int i = 0; i < 200; i++) {
        psEvent ev = makeTestEvent(EVDIR_ONEWAY, -1, ALPHA + 6, i);
        ASSERT_GT(tolvarPostEvent(betaInfo, &ev), 0);
        // The first action may not have run yet, so no dialog is as good an answer as one; just an
        // error code below 0 fails.
        ASSERT_EQ(tolvarIsDialogPresent(0, alphaInfo->plugId, 0) >= 0, true);
        ASSERT_EQ(tolvarGetDialog(0, alphaInfo->plugId, 0, betaInfo, 0, 0), 0);
    }
    waitFor(200);
    tolvarCleanup();
    EXPECT_EQ(seenLog().size(), 200u) << "the subscriptions went to beta, which records nothing for 807";
}

TEST_F(EventManager, ShutdownFromAnActionEndsTheLoop)
{
    alpha->set(
        -1, 5,
        [](actionArgs *a) -> int32_t {
            recordAction(a);
            tolvarCleanup(); /* on the framework thread: no join of itself */
            return 0;
        },
        -1);
    ASSERT_EQ(startUp(), 0);
    ASSERT_EQ(tolvarRun(1, 1, 1), 0);
    psEvent ev = makeTestEvent(EVDIR_ONEWAY, -1, ALPHA + 5, 0);
    ASSERT_GT(tolvarPostEvent(betaInfo, &ev), 0);
    waitFor(1);
    // The action could not join its own thread, so the test does it here, and reads the log after
    // that thread has ended.
    tolvarJoin();
    EXPECT_EQ(seenLog().size(), 1u);
}

/*
 * Another thread posts while an inline loop ends and closes "EvMg" (run under
 * ThreadSanitizer and AddressSanitizer too): from the end of the loop on its
 * posts are refused, and the point goes only when no post can reach it.
 */
TEST_F(EventManager, PostsAreRefusedOnceAnInlineLoopHasEnded)
{
    LogCapture event("event", LOG_ERR | LOG_WARN);
    alpha->set(
        -1, 5,
        [](actionArgs *a) -> int32_t {
            recordAction(a);
            tolvarCleanup();
            return 0;
        },
        -1);
    ASSERT_EQ(startUp(), 0);
    std::atomic<bool> finished{false};
    std::thread poster([&] {
        auto post = [](int32_t event) {
            psEvent ev = makeTestEvent(EVDIR_ONEWAY, -1, event, 0);
            return tolvarPostEvent(betaInfo, &ev);
        };
        // For i from 0 to 19 ordinary events are posted; at 20 the ending event is retried until
        // the queue takes it, since tolvarRun below would otherwise not return. Ordinary posts
        // then go on past the end of the loop.
        for (int i = 0; !finished; i++) {
            if (i == 20)
                while (post(ALPHA + 5) < 0) /* the event that ends the loop must get in */
                    plat_sleepMs(1);
            if (post(ALPHA + 4) < 0)
                plat_sleepMs(1);
        }
    });
    // EXPECT and not ASSERT: leaving the test here would destroy a joinable std::thread, which
    // terminates the program.
    EXPECT_EQ(tolvarRun(1, 0, 1), 0) << "inline: back once the loop has ended and closed its queue";
    /* A full queue refuses too: wait (bounded) for the refusal of a post made after the end. */
    const char *refusal = "not queued: the event loop has ended";
    int64_t until = plat_monotonicMs() + 5000;
    while (!event.contains(refusal) && plat_monotonicMs() < until)
        plat_sleepMs(1);
    // Set after the refusal was seen or the wait ran out, because the poster has to keep posting
    // until then.
    finished = true;
    poster.join();
    EXPECT_TRUE(event.contains(refusal));
    EXPECT_FALSE(event.contains("Bad parameters"));
}

} // namespace
