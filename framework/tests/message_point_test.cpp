/*
 * Exercises message points: a fixed pool of descriptors shared by a normal and a priority lane. A
 * send fills a free descriptor and writes its index to the lane as a wake-up; a get reads an
 * index, copies the message out and returns the descriptor to the free list. Tests compare results
 * with the counters inside the point, and some write raw indexes themselves to imitate stray or
 * split wake-ups. Tests that expect log lines start capturing "ipc" before the calls that cause
 * them.
 */
#include "framework/message_point.h"

#include "platform/platform.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Shuts the point down when its test ends, also when an ASSERT returns early. A unique_ptr skips
// its deleter for null, so a refused msgInit needs no special handling.
struct PointDeleter {
    void operator()(msgPoint *mp) const
    {
        ipcThread_msgShutdown(mp);
    }
};
using PointPtr = std::unique_ptr<msgPoint, PointDeleter>;

// The final 0 makes the point non-blocking, so a get on an empty point returns 0 instead of
// waiting. The blocking test calls msgInit itself with 1.
PointPtr makePoint(int size, int count, const char *name = "Test")
{
    return PointPtr(msgInit(size, count, 1, name, 0));
}

int sendText(msgPoint *mp, const std::string &text, int priority)
{
    return ipcThread_msgSend(mp, text.data(), (int)text.size(), priority);
}

// Takes the mutex because a sender on another thread may be changing curHi at the same moment.
int32_t priorityCountForTest(msgPoint *mp)
{
    plat_mutexLock(mp->mutex);
    int32_t n = mp->curHi;
    plat_mutexUnlock(mp->mutex);
    return n;
}

std::string getText(msgPoint *mp)
{
    char buf[64];
    int n = ipcThread_msgGet(mp, buf, sizeof buf);
    return n > 0 ? std::string(buf, (size_t)n) : std::string(n == 0 ? "<none>" : "<error>");
}

TEST(MessagePoint, NamesUpToFourCharactersAreAccepted)
{
    LogCapture log("ipc", LOG_ERR | LOG_WARN);
    PointPtr four = makePoint(16, 2, "EvMg");
    ASSERT_TRUE(four);
    EXPECT_STREQ(four->name, "EvMg");
    EXPECT_FALSE(log.contains("too long"));

    EXPECT_FALSE(makePoint(16, 2, "EvMgr"));
    EXPECT_TRUE(log.contains("msgInit(): Msg Point name too long"));
}

TEST(MessagePoint, PriorityLaneIsEmptiedFirst)
{
    PointPtr mp = makePoint(16, 8);
    ASSERT_TRUE(mp);
    ASSERT_EQ(sendText(mp.get(), "N1", 0), 2);
    ASSERT_EQ(sendText(mp.get(), "N2", 0), 2);
    ASSERT_EQ(sendText(mp.get(), "N3", 0), 2);
    ASSERT_EQ(sendText(mp.get(), "P1", 1), 2);
    EXPECT_EQ(getText(mp.get()), "P1");
    EXPECT_EQ(getText(mp.get()), "N1");
    EXPECT_EQ(getText(mp.get()), "N2");
    EXPECT_EQ(getText(mp.get()), "N3");
    EXPECT_EQ(getText(mp.get()), "<none>");
}

TEST(MessagePoint, GetOnEmptyPointReturnsZero)
{
    PointPtr mp = makePoint(16, 2);
    ASSERT_TRUE(mp);
    char buf[16];
    EXPECT_EQ(ipcThread_msgGet(mp.get(), buf, sizeof buf), 0);
    EXPECT_EQ(ipcThread_msgFreeCount(mp.get()), 2);
}

/* The event manager's point: 1000 messages of 680 bytes. */
TEST(MessagePoint, FullPointRefusesUntilOneGetFreesADescriptor)
{
    LogCapture log("ipc", LOG_ERR | LOG_WARN);
    PointPtr mp = makePoint(680, 1000, "EvMg");
    ASSERT_TRUE(mp);
    std::vector<char> msg(680, 'm');
    // Alternating lanes puts 500 messages on each, which together use up the pool of 1000: the
    // limit is for the point, not for each lane.
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(ipcThread_msgSend(mp.get(), msg.data(), 680, i % 2), 680) << "message " << i;
    EXPECT_FALSE(log.contains("msgSend"));

    EXPECT_EQ(ipcThread_msgSend(mp.get(), msg.data(), 680, 0), -1);
    EXPECT_TRUE(log.contains("msgSend(): No free message descriptors on msg point EvMg (max = 1000)."));
    EXPECT_EQ(ipcThread_msgFreeCount(mp.get()), 0);
    EXPECT_EQ(mp->timesMaxed, 1);

    std::vector<char> in(680);
    // One get returns exactly one descriptor, which is enough for the next send to succeed.
    EXPECT_EQ(ipcThread_msgGet(mp.get(), in.data(), 680), 680);
    EXPECT_EQ(ipcThread_msgFreeCount(mp.get()), 1);
    EXPECT_EQ(ipcThread_msgSend(mp.get(), msg.data(), 680, 0), 680);
}

// One send of a given length to a fresh point. A null message means that nothing may be logged.
struct SizeCase {
    int msgSize;
    int sent;
    int result;
    const char *message;
};

TEST(MessagePoint, SizeLimits)
{
    const SizeCase cases[] = {
        {680, 680, 680, nullptr},
        {680, 681, -1, "msgSend(): Message too big: 681 (max: 680)"},
        {16, 17, -1, "msgSend(): Message too big: 17 (max: 16)"},
        {16, 0, 0, nullptr},
    };
    for (const SizeCase &c : cases) {
        LogCapture log("ipc", LOG_ERR | LOG_WARN);
        PointPtr mp = makePoint(c.msgSize, 2);
        ASSERT_TRUE(mp);
        // The extra byte keeps data() non-null when sent is 0; a null buffer would be refused as a
        // bad parameter instead of testing the empty message.
        std::vector<char> msg((size_t)c.sent + 1, 'x');
        EXPECT_EQ(ipcThread_msgSend(mp.get(), msg.data(), c.sent, 0), c.result) << c.sent;
        if (c.message)
            EXPECT_TRUE(log.contains(c.message)) << log.text();
        else
            EXPECT_EQ(log.text(), "");
        // A refused send must leave both descriptors free. The empty message returns 0 but is
        // accepted, so it occupies one like any other.
        EXPECT_EQ(ipcThread_msgFreeCount(mp.get()), c.result < 0 ? 2 : 1);
    }
}

TEST(MessagePoint, TooSmallReceiveBufferDropsTheMessageAndFreesItsDescriptor)
{
    LogCapture log("ipc", LOG_ERR | LOG_WARN);
    PointPtr mp = makePoint(256, 2);
    ASSERT_TRUE(mp);
    std::vector<char> msg(200, 'b');
    ASSERT_EQ(ipcThread_msgSend(mp.get(), msg.data(), 200, 0), 200);
    char small[100];
    // The 200-byte message is consumed although the get fails. If it stayed queued, each later get
    // with this buffer would fail on it again.
    EXPECT_EQ(ipcThread_msgGet(mp.get(), small, sizeof small), -1);
    EXPECT_TRUE(log.contains("msgGet(): Message too big for user buffer: msg=200, buf=100"));
    EXPECT_EQ(ipcThread_msgFreeCount(mp.get()), 2);
    EXPECT_EQ(mp->cur, 0);
    EXPECT_EQ(ipcThread_msgGet(mp.get(), small, sizeof small), 0);
}

TEST(MessagePoint, BadParametersAreRefused)
{
    LogCapture log("ipc", LOG_ERR | LOG_WARN);
    PointPtr mp = makePoint(16, 2);
    char buf[16] = {};
    EXPECT_EQ(ipcThread_msgSend(nullptr, buf, 1, 0), -1);
    EXPECT_EQ(ipcThread_msgSend(mp.get(), nullptr, 1, 0), -1);
    EXPECT_EQ(log.count("msgSend(): Bad parameters"), 2u);
    EXPECT_EQ(ipcThread_msgGet(nullptr, buf, 16), -1);
    EXPECT_EQ(ipcThread_msgGet(mp.get(), nullptr, 16), -1);
    EXPECT_EQ(log.count("msgGet(): Bad parameters"), 2u);
    EXPECT_FALSE(msgInit(0, 2, 1, "x", 0));
    EXPECT_FALSE(msgInit(16, 0, 1, "x", 0));
}

TEST(MessagePoint, ReadSocketsPerLane)
{
    PointPtr mp = makePoint(16, 4);
    ASSERT_TRUE(mp);
    int normal = ipcThread_msgGetReadFd(mp.get(), 0);
    int prio = ipcThread_msgGetReadFd(mp.get(), 1);
    EXPECT_EQ(normal, mp->normalRead);
    EXPECT_EQ(prio, mp->prioRead);
    EXPECT_EQ(ipcThread_msgGetReadFd(mp.get(), 2), -1);

    int fds[2] = {normal, prio};
    uint32_t ready = 0;
    EXPECT_EQ(plat_waitReadable(fds, 2, 0, &ready), 0);
    ASSERT_EQ(sendText(mp.get(), "hi", 1), 2);
    EXPECT_EQ(plat_waitReadable(fds, 2, 1000, &ready), 1);
    // Bit i of the result stands for fds[i]. The priority lane is at index 1, so its bit alone
    // gives 2.
    EXPECT_EQ(ready, 2u);
    EXPECT_EQ(getText(mp.get()), "hi");
}

/* A wake-up index that names no descriptor of the point is dropped. */
TEST(MessagePoint, ForeignWakeUpIndexIsDropped)
{
    LogCapture log("ipc", LOG_ERR | LOG_WARN);
    PointPtr mp = makePoint(16, 4);
    ASSERT_TRUE(mp);
    // A pool of 4 has indexes 0 to 3, so these two lie just beyond either end. They are written
    // ahead of the real wake-up, so a single get has to skip both before it finds "ok".
    int32_t bogus[2] = {4, -1};
    ASSERT_EQ(plat_writeFd(mp->normalWrite, bogus, sizeof bogus), (long)sizeof bogus);
    ASSERT_EQ(sendText(mp.get(), "ok", 0), 2);
    EXPECT_EQ(getText(mp.get()), "ok");
    EXPECT_EQ(log.count("msgGet(): Dropped wake-up index"), 2u);
    EXPECT_EQ(ipcThread_msgFreeCount(mp.get()), 4);
}

/*
 * An index in range is taken only while its descriptor is queued on the lane
 * it came from: a free descriptor, one queued on the other lane, or one whose
 * index was already taken would otherwise go into the free list twice.
 */
TEST(MessagePoint, WakeUpIndexOfADescriptorNotQueuedThereIsDropped)
{
    struct Case {
        const char *what;
        int32_t index; /* written on the lane below after "a" was sent on the normal lane */
        int lane;
    } cases[] = {
        {"a free descriptor", 2, MSG_LANE_NORMAL},
        {"queued on the other lane", 0, MSG_LANE_PRIORITY},
    };
    for (const Case &c : cases) {
        LogCapture log("ipc", LOG_ERR | LOG_WARN);
        PointPtr mp = makePoint(16, 4);
        ASSERT_TRUE(mp);
        ASSERT_EQ(sendText(mp.get(), "a", 0), 1);
        int fd = c.lane == MSG_LANE_PRIORITY ? mp->prioWrite : mp->normalWrite;
        ASSERT_EQ(plat_writeFd(fd, &c.index, sizeof c.index), (long)sizeof c.index);
        // A stray index on the priority lane is met by this get, before it turns to the normal
        // lane. One on the normal lane lies behind "a" and is met by the next get, so the drop is
        // counted after both.
        EXPECT_EQ(getText(mp.get()), "a") << c.what;
        EXPECT_EQ(getText(mp.get()), "<none>") << c.what;
        EXPECT_EQ(log.count("msgGet(): Dropped wake-up index"), 1u) << c.what;
        EXPECT_EQ(ipcThread_msgFreeCount(mp.get()), 4) << c.what;
        // Four sends must succeed and a fifth must fail. A descriptor linked into the free list
        // twice could be handed out twice, with one message overwriting another.
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(sendText(mp.get(), "b", 0), 1) << c.what << ": every descriptor is free once";
        EXPECT_EQ(sendText(mp.get(), "b", 0), -1) << c.what;
    }

    /* The same index twice: the second names a descriptor already read. */
    LogCapture log("ipc", LOG_ERR | LOG_WARN);
    PointPtr mp = makePoint(16, 4);
    ASSERT_TRUE(mp);
    ASSERT_EQ(sendText(mp.get(), "a", 0), 1);
    // The first get frees descriptor 0, so by the time this copy is read the descriptor is no
    // longer queued.
    int32_t again = 0;
    ASSERT_EQ(plat_writeFd(mp->normalWrite, &again, sizeof again), (long)sizeof again);
    EXPECT_EQ(getText(mp.get()), "a");
    EXPECT_EQ(getText(mp.get()), "<none>");
    EXPECT_EQ(log.count("msgGet(): Dropped wake-up index 0 on Test (not queued there)"), 1u);
    EXPECT_EQ(ipcThread_msgFreeCount(mp.get()), 4);
}

/* An index that arrives in two pieces is taken once it is whole. */
TEST(MessagePoint, SplitWakeUpIndexIsTakenWhenWhole)
{
    PointPtr mp = makePoint(16, 4);
    ASSERT_TRUE(mp);
    /* Queue message 0 by hand, writing its index one byte and then three. */
    ASSERT_EQ(plat_mutexLock(mp->mutex), 0);
    // Does what a send does under the lock: unlinks the first free descriptor and counts it as in
    // use. The later get lowers the count and puts the descriptor back.
    int32_t idx = mp->firstFree;
    mp->firstFree = mp->desc[idx].next;
    mp->cur++;
    plat_mutexUnlock(mp->mutex);
    mp->desc[idx].len = 2;
    memcpy(mp->desc[idx].buf, "hi", 2);
    // The state holds the lane as well as the fact of being queued. A get drops an index whose
    // descriptor is not marked as queued on the lane it was read from.
    mp->desc[idx].state = MSG_DESC_QUEUED + MSG_LANE_NORMAL;
    const char *bytes = (const char *)&idx;
    ASSERT_EQ(plat_writeFd(mp->normalWrite, bytes, 1), 1);
    // One byte of the four is not yet an index. The get has to keep it for the next call; if it
    // were thrown away, the remaining three bytes would be out of step with every index after
    // them.
    EXPECT_EQ(getText(mp.get()), "<none>");
    ASSERT_EQ(plat_writeFd(mp->normalWrite, bytes + 1, 3), 3);
    EXPECT_EQ(getText(mp.get()), "hi");
}

/*
 * A reader that finds a priority message counted but its index not yet
 * written waits for it; when the sender's write then fails and the message is
 * taken back, the reader stops waiting instead of spinning for ever.
 */
plat_sem *g_hookGo = nullptr;
// Send hook that holds a priority send after it has been counted but before its index is written,
// then returns 1 to make the write fail. Normal sends pass with 0; otherwise sending "N1" on the
// test's own thread would wait for a semaphore that only this thread posts. The semaphore is
// global because the hook has no parameter to carry it.
int failAfterGo(msgPoint *, int lane)
{
    if (lane != MSG_LANE_PRIORITY)
        return 0;
    plat_semWait(g_hookGo);
    return 1;
}

TEST(MessagePoint, ReaderStopsWaitingWhenPrioritySendIsTakenBack)
{
    LogCapture log("ipc", LOG_ERR | LOG_WARN | LOG_TRACE);
    PointPtr mp = makePoint(16, 4);
    ASSERT_TRUE(mp);
    g_hookGo = plat_semCreate(0);
    ipcThread_msgSetSendHook(failAfterGo);
    // Gives the reader something to return once the priority message has been taken back.
    ASSERT_EQ(sendText(mp.get(), "N1", 0), 2);

    std::atomic<int> sendResult{1};
    std::thread sender([&] { sendResult = sendText(mp.get(), "P1", 1); });
    // The reader may start only when P1 is counted. Started earlier, it would find no priority
    // message, take N1 at once and never enter the wait under test.
    while (priorityCountForTest(mp.get()) == 0)
        plat_sleepMs(1);

    std::atomic<bool> readerDone{false};
    std::string got;
    std::thread reader([&] {
        got = getText(mp.get());
        readerDone = true;
    });
    // The log line shows that the reader has found the count without an index and is retrying. The
    // deadline turns a missing line into a failed check instead of a hang.
    int64_t until = plat_monotonicMs() + 5000;
    while (!log.contains("Repeating a get") && plat_monotonicMs() < until)
        plat_sleepMs(1);
    EXPECT_TRUE(log.contains("Repeating a get"));
    EXPECT_FALSE(readerDone.load());
    // Lets the held send fail. Taking P1 back lowers the priority count, so the reader moves on to
    // the normal lane and gets N1.
    plat_semPost(g_hookGo);
    sender.join();
    reader.join();
    // The hook is not tied to one point, so it is cleared before its semaphore goes away and
    // before another test sends.
    ipcThread_msgSetSendHook(nullptr);
    plat_semDestroy(g_hookGo);

    EXPECT_EQ(sendResult.load(), -1);
    EXPECT_TRUE(log.contains("msgSend(): Failure on write, errno = 5"));
    EXPECT_EQ(got, "N1");
    // N1 was read and P1 taken back, so both descriptors must be free again.
    EXPECT_EQ(ipcThread_msgFreeCount(mp.get()), 4);
}

/* Several writer threads, one reader: nothing is lost or duplicated. */
TEST(MessagePoint, ManySendersOneReaderLoseNothing)
{
    // 18,000 messages pass through 64 descriptors, so each descriptor has to be reused many times
    // while the threads compete for the free list.
    const int kThreads = 6, kEach = 3000;
    PointPtr mp = makePoint(8, 64);
    ASSERT_TRUE(mp);
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; t++)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; i++) {
                // The pair names the sender and its running number, which lets the reader tick off
                // each message. Every third number, starting with 0, goes to the priority lane.
                int32_t word[2] = {t, i};
                /* A full point refuses; the sender tries again. */
                while (ipcThread_msgSend(mp.get(), word, sizeof word, i % 3 == 0) != (int)sizeof word) {
                    refused++;
                    plat_sleepMs(0);
                }
            }
        });
    std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kEach, 0));
    std::vector<int> lastNormal(kThreads, -1);
    int received = 0;
    int fds[2] = {ipcThread_msgGetReadFd(mp.get(), 0), ipcThread_msgGetReadFd(mp.get(), 1)};
    int64_t until = plat_monotonicMs() + 60000;
    while (received < kThreads * kEach && plat_monotonicMs() < until) {
        // The short timeout returns to the loop condition even when nothing arrives, so the
        // overall deadline is checked.
        plat_waitReadable(fds, 2, 100, nullptr);
        int32_t word[2];
        int n;
        while ((n = ipcThread_msgGet(mp.get(), word, sizeof word)) > 0) {
            ASSERT_EQ(n, (int)sizeof word);
            // The received words index the tables below, so they are checked against the bounds
            // first.
            ASSERT_GE(word[0], 0);
            ASSERT_LT(word[0], kThreads);
            ASSERT_GE(word[1], 0);
            ASSERT_LT(word[1], kEach);
            seen[word[0]][word[1]]++;
            // Only numbers sent on the normal lane are compared. A priority message such as 3 may
            // overtake 1 and 2 of the same sender.
            if (word[1] % 3 != 0) {
                /* Within one sender and one lane, order holds. */
                EXPECT_GT(word[1], lastNormal[word[0]]);
                lastNormal[word[0]] = word[1];
            }
            received++;
        }
        // The inner loop must end because the point was empty (0), not because a get failed (-1).
        ASSERT_EQ(n, 0);
    }
    for (std::thread &s : senders)
        s.join();
    EXPECT_EQ(received, kThreads * kEach);
    // A count of 0 would be a lost message and 2 a duplicate, which the total alone could hide if
    // both happened.
    for (int t = 0; t < kThreads; t++)
        for (int i = 0; i < kEach; i++)
            ASSERT_EQ(seen[t][i], 1) << "thread " << t << " message " << i;
    EXPECT_EQ(ipcThread_msgFreeCount(mp.get()), 64);
    EXPECT_EQ(mp->cur, 0);
    EXPECT_EQ(mp->curHi, 0);
}

TEST(MessagePoint, StatisticsDumpListsEveryPoint)
{
    LogCapture log("ipc", LOG_INFO);
    PointPtr a = makePoint(16, 4, "AAAA");
    PointPtr b = makePoint(16, 2, "BB");
    ASSERT_EQ(sendText(b.get(), "x", 0), 1);
    ipcThread_msgDumpStats(1);
    // The positions 0 and 1 assume that no other point is open while this test runs.
    EXPECT_TRUE(log.contains("------------------  IPC Statistics ------------------"));
    EXPECT_TRUE(log.contains("IPC(0)= AAAA High:  0 Max:    4 Cur:  0 CurHi:  0 Times maxed out: 0"));
    EXPECT_TRUE(log.contains("IPC(1)= BB High:  1 Max:    2 Cur:  1 CurHi:  0 Times maxed out: 0"));
    // The dump printed High as 1 and then cleared it, although the message is still queued.
    EXPECT_EQ(b->high, 0);
}

TEST(MessagePoint, ShutdownOfUnknownPointIsRefused)
{
    LogCapture log("ipc", LOG_ERR);
    // This point lives on the stack and was not made by msgInit, so shutdown has to refuse it
    // instead of releasing it.
    msgPoint fake = {};
    strcpy(fake.name, "Fake");
    ipcThread_msgShutdown(&fake);
    EXPECT_TRUE(log.contains("msgShutdown(): Could not set shutdown msg point: Fake"));
}

TEST(MessagePoint, BlockingPointWaitsForAMessage)
{
    PointPtr mp(msgInit(16, 4, 1, "Blk", 1));
    ASSERT_TRUE(mp);
    std::atomic<bool> started{false}, done{false};
    std::string got;
    std::thread reader([&] {
        started = true;
        got = getText(mp.get());
        done = true;
    });
    /* The reader runs and has come to its get; a while after that it is still waiting. */
    int64_t until = plat_monotonicMs() + 10000;
    while (!started && plat_monotonicMs() < until)
        plat_sleepMs(1);
    ASSERT_TRUE(started.load());
    // Time for a get that wrongly does not block to return and set done.
    plat_sleepMs(20);
    EXPECT_FALSE(done.load()) << "the get came back with nothing sent";
    // Wakes the reader; without a message the join below would wait for ever.
    sendText(mp.get(), "late", 0);
    reader.join();
    EXPECT_EQ(got, "late");
}

} // namespace

/* A lane holds a wake-up for every message of a big pool, in order, whatever
 * the system's socket-buffer limits (50,000 queued small writes would need
 * tens of megabytes of socket buffer) and beyond a default pipe's 16,384. */
TEST(MessagePoint, OneLaneHoldsAWakeUpForEveryMessage)
{
    // At four bytes an index, 50,000 wake-ups take 200,000 bytes, while a default Linux pipe of
    // 65,536 bytes holds 16,384.
    const int32_t count = 50000;
    PointPtr mp = makePoint(8, count, "Big");
    ASSERT_TRUE(mp);
    // No get runs until all sends are done, so the lane has to hold all the wake-ups at once. Each
    // payload is its own sequence number, which lets the second loop check the order.
    for (int32_t i = 0; i < count; i++)
        ASSERT_EQ(ipcThread_msgSend(mp.get(), &i, (int)sizeof i, 0), (int)sizeof i) << i;
    for (int32_t i = 0; i < count; i++) {
        int32_t got = -1;
        ASSERT_EQ(ipcThread_msgGet(mp.get(), &got, (int)sizeof got), (int)sizeof got);
        ASSERT_EQ(got, i);
    }
    int32_t none;
    EXPECT_EQ(ipcThread_msgGet(mp.get(), &none, (int)sizeof none), 0);
}
