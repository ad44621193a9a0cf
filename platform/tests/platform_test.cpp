#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

/* Waits until `ready` holds: a thread that must come to a wait before the test checks that it stays there
 * is known to run.  Bounded, so that a thread that never starts fails the test rather than hanging it. */
template <typename Ready> void waitUntil(Ready ready)
{
    // The limit is only reached on failure; normally the loop ends within about a millisecond of
    // the condition becoming true.
    int64_t until = plat_monotonicMs() + 10000;
    while (!ready() && plat_monotonicMs() < until)
        plat_sleepMs(1);
    // The condition is asked once more, so one that came true just as the time ran out still
    // passes. A fatal assertion needs a function returning void, and it leaves only this helper.
    ASSERT_TRUE(ready()) << "the other thread did not get there within ten seconds";
}

TEST(Clock, MonotonicAdvancesWithSleep)
{
    int64_t t0 = plat_monotonicMs();
    plat_sleepMs(30);
    int64_t t1 = plat_monotonicMs();
    // Only the lower bound is checked, since the scheduler may make any sleep longer.
    EXPECT_GE(t1 - t0, 30);
}

TEST(Thread, RunsAndReturnsResult)
{
    // Static, so that the lambda can use it without a capture; only a captureless lambda converts
    // to the plain function pointer that plat_threadCreate takes.
    static int seen = 0;
    int input = 21;
    plat_thread *t = plat_threadCreate(
        [](void *arg) -> void * {
            seen = *(int *)arg;
            // The number travels as a pointer value, 21 * 2 = 42, so nothing has to be allocated
            // or freed. `input` stays alive on this stack until the join.
            return (void *)(intptr_t)(seen * 2);
        },
        &input);
    ASSERT_NE(t, nullptr);
    void *result = nullptr;
    ASSERT_EQ(plat_threadJoin(t, &result), 0);
    EXPECT_EQ(seen, 21);
    EXPECT_EQ((intptr_t)result, 42);
}

/* Each post releases exactly one of several waiters. */
TEST(Semaphore, EachPostWakesExactlyOneWaiter)
{
    plat_sem *sem = plat_semCreate(0);
    ASSERT_NE(sem, nullptr);
    std::atomic<int> started{0}, woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; i++)
        waiters.emplace_back([&] {
            // Raised before the wait, as a thread cannot report from inside it; the sleep after
            // waitUntil covers the gap between the two.
            started++;
            plat_semWait(sem);
            woken++;
        });
    /* Every waiter runs and has come to its wait; a while after that none has gone past it. */
    waitUntil([&] { return started.load() == 4; });
    plat_sleepMs(50);
    EXPECT_EQ(woken.load(), 0);
    // After post number n the loop waits until at least n threads are through, then gives an extra
    // one 30 ms to slip past. Equality with n then rules out both a lost post and one that
    // releases two waiters.
    for (int posts = 1; posts <= 4; posts++) {
        plat_semPost(sem);
        waitUntil([&] { return woken.load() >= posts; });
        plat_sleepMs(30);
        EXPECT_EQ(woken.load(), posts);
    }
    for (auto &t : waiters)
        t.join();
    plat_semDestroy(sem);
}

TEST(Semaphore, TimedWaitTimesOutThenTakesACount)
{
    plat_sem *sem = plat_semCreate(0);
    int64_t t0 = plat_monotonicMs();
    // Nothing has been posted, so the whole 40 ms must pass and the result is 1, not an error.
    EXPECT_EQ(plat_semTimedWait(sem, 40), 1);
    EXPECT_GE(plat_monotonicMs() - t0, 40);
    plat_semPost(sem);
    // The post came before the wait, so the count was kept and is taken without waiting.
    EXPECT_EQ(plat_semTimedWait(sem, 40), 0);
    plat_semDestroy(sem);
}

/* What the poster wrote before a post is seen by the thread whose timed wait
 * took it: the start-up handshake relies on that.  ThreadSanitizer reports a
 * race here when it cannot see the wait's ordering. */
TEST(Semaphore, TimedWaitOrdersWhatThePosterWrote)
{
    plat_sem *sem = plat_semCreate(0);
    ASSERT_NE(sem, nullptr);
    // The threads interleave differently from round to round, and the fresh string each time
    // leaves no earlier value that could pass for the new one.
    for (int round = 0; round < 50; round++) {
        std::string handed; /* plain memory, ordered only by the semaphore */
        std::thread poster([&] {
            handed = "ready " + std::to_string(round);
            plat_semPost(sem);
        });
        // The long limit only bounds a failure; reading `handed` is allowed only after this has
        // returned 0.
        ASSERT_EQ(plat_semTimedWait(sem, 10000), 0);
        EXPECT_EQ(handed, "ready " + std::to_string(round));
        poster.join();
    }
    // A limit of 0 looks without waiting: 50 posts and 50 takes leave a count of 0, hence the
    // time-out.
    EXPECT_EQ(plat_semTimedWait(sem, 0), 1) << "every count was taken";
    plat_semDestroy(sem);
}

TEST(RecursiveLock, HolderMayRelockAndUnlocksAsManyTimes)
{
    plat_rlock *l = plat_rlockCreate();
    ASSERT_EQ(plat_rlockLock(l, 0), 0);
    ASSERT_EQ(plat_rlockLock(l, 0), 0);
    // Two locks and one unlock leave a hold count of 1, which must still keep the other thread
    // out.
    ASSERT_EQ(plat_rlockUnlock(l, 0), 0);

    std::atomic<bool> started{false}, got{false};
    std::thread other([&] {
        started = true;
        plat_rlockLock(l, 0);
        got = true;
        plat_rlockUnlock(l, 0);
    });
    waitUntil([&] { return started.load(); });
    plat_sleepMs(50);
    EXPECT_FALSE(got.load()) << "one hold is still outstanding";
    ASSERT_EQ(plat_rlockUnlock(l, 0), 0);
    other.join();
    EXPECT_TRUE(got.load());
    // The other thread released its own hold before it was joined, so the count is 0 and an unlock
    // by this thread is refused.
    EXPECT_EQ(plat_rlockUnlock(l, 0), -1) << "nothing left to release";
    plat_rlockDestroy(l);
}

TEST(RecursiveLock, ExclusiveModeExcludesOtherThreadsUntilExclusiveUnlock)
{
    plat_rlock *l = plat_rlockCreate();
    ASSERT_EQ(plat_rlockLock(l, 1), 0);
    // The hold count stays at 1 after this call, which is why the single exclusive unlock further
    // down is enough to free the lock.
    EXPECT_EQ(plat_rlockLock(l, 1), 1) << "a second exclusive lock by the owner is not counted";
    EXPECT_TRUE(plat_rlockIsExclusive(l));

    std::atomic<int> started{0}, stage{0};
    // One thread asks for a plain hold and the other for the exclusive mode, since both kinds must
    // wait for an exclusive owner.
    std::thread shared([&] {
        started++;
        plat_rlockLock(l, 0);
        stage = 1;
        plat_rlockUnlock(l, 0);
    });
    std::atomic<bool> thirdGot{false};
    std::thread third([&] {
        started++;
        plat_rlockLock(l, 1);
        thirdGot = true;
        plat_rlockUnlock(l, 1);
    });
    waitUntil([&] { return started.load() == 2; });
    plat_sleepMs(60);
    EXPECT_EQ(stage.load(), 0);
    EXPECT_FALSE(thirdGot.load());

    /* One exclusive unlock ends both exclusive locks and frees the lock. */
    ASSERT_EQ(plat_rlockUnlock(l, 1), 0);
    // Which of the two gets the lock first is left open; each releases what it took, so both joins
    // return in either order.
    shared.join();
    third.join();
    EXPECT_EQ(stage.load(), 1);
    EXPECT_TRUE(thirdGot.load());
    EXPECT_FALSE(plat_rlockIsExclusive(l));
    plat_rlockDestroy(l);
}

/* Only the owner ends the exclusive mode: an unlock from another thread is
 * refused and lets no third thread in while the owner still holds it. */
TEST(RecursiveLock, ExclusiveModeIsEndedOnlyByItsOwner)
{
    plat_rlock *l = plat_rlockCreate();
    ASSERT_EQ(plat_rlockLock(l, 1), 0);
    std::thread ender([&] {
        // errno belongs to the calling thread, so it has to be checked in here and not after the
        // join.
        EXPECT_EQ(plat_rlockUnlock(l, 1), -1);
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(plat_rlockUnlock(l, 0), -1) << "nor a plain unlock of a hold it does not have";
    });
    ender.join();
    EXPECT_TRUE(plat_rlockIsExclusive(l));

    std::atomic<bool> started{false}, got{false};
    // The flag alone would not show that the refused unlocks left the hold count intact; a thread
    // that really tries to get in does.
    std::thread taker([&] {
        started = true;
        EXPECT_EQ(plat_rlockLock(l, 0), 0);
        got = true;
        plat_rlockUnlock(l, 0);
    });
    waitUntil([&] { return started.load(); });
    plat_sleepMs(50);
    EXPECT_FALSE(got.load()) << "the owner still holds the lock";
    ASSERT_EQ(plat_rlockUnlock(l, 1), 0);
    taker.join();
    EXPECT_TRUE(got.load());
    // The taker's plain hold never set the exclusive mode, and the owner has cleared its own, so
    // there is nothing of that kind to end.
    EXPECT_EQ(plat_rlockUnlock(l, 1), -1) << "nothing exclusive is held any more";
    plat_rlockDestroy(l);
}

TEST(Sockets, PairCarriesBytesAndWaitReportsReadableEnd)
{
    int a[2], b[2];
    ASSERT_EQ(plat_socketPair(a), 0);
    ASSERT_EQ(plat_socketPair(b), 0);
    int readEnds[2] = {a[1], b[1]};
    // Starts with every bit set, so the check for 0 proves that a time-out clears the mask rather
    // than leaving it alone.
    uint32_t mask = 0xffffffff;
    EXPECT_EQ(plat_waitReadable(readEnds, 2, 20, &mask), 0);
    EXPECT_EQ(mask, 0u);

    uint32_t word = 0x01020304;
    ASSERT_EQ(plat_send(b[0], &word, sizeof word), (long)sizeof word);
    EXPECT_EQ(plat_waitReadable(readEnds, 2, 1000, &mask), 1);
    // Only readEnds[1] has data, so bit 1 is set: 1 << 1 = 2.
    EXPECT_EQ(mask, 2u);
    uint32_t got = 0;
    EXPECT_EQ(plat_recv(b[1], &got, sizeof got), (long)sizeof got);
    EXPECT_EQ(got, word);

    // Nothing was ever sent to a[1]. In blocking mode the receive would hang here; now it must
    // fail with an error that means "try again".
    ASSERT_EQ(plat_setNonBlocking(a[1]), 0);
    EXPECT_EQ(plat_recv(a[1], &got, sizeof got), -1);
    EXPECT_TRUE(plat_wouldBlock(plat_lastError()));
    for (int fd : {a[0], a[1], b[0], b[1]})
        plat_closeSocket(fd);
}

TEST(Sockets, WakePipePacksSmallWritesAndWakesSelect)
{
    int p[2];
    // 100000 wake-ups of 4 bytes need 400000 bytes of room.
    ASSERT_EQ(plat_wakePipe(p, 100000 * sizeof(uint32_t)), 0);
    // Nobody reads while the loop writes, so with a blocking end a pipe that is too small would
    // hang the test; this way the write fails and the message names the index.
    ASSERT_EQ(plat_setNonBlocking(p[1]), 0);
    for (uint32_t i = 0; i < 100000; i++)
        ASSERT_EQ(plat_writeFd(p[1], &i, sizeof i), (long)sizeof i) << i;
    uint32_t ready = 0;
    EXPECT_EQ(plat_waitReadable(&p[0], 1, 1000, &ready), 1);
    // Starts at 1 because the first word written was 0; an untouched variable would otherwise pass
    // the check.
    uint32_t got = 1;
    EXPECT_EQ(plat_readFd(p[0], &got, sizeof got), (long)sizeof got);
    EXPECT_EQ(got, 0u);
    plat_closeSocket(p[0]);
    plat_closeSocket(p[1]);
    EXPECT_EQ(plat_wakePipe(p, (size_t)1 << 40), -1) << "a pipe that cannot be that big is refused";
}

TEST(Sockets, SendToClosedPeerFailsWithoutSignal)
{
    // A SIGPIPE that got through would end the whole test program instead of failing one test.
    plat_ignoreSigpipe();
    int p[2];
    ASSERT_EQ(plat_socketPair(p), 0);
    plat_closeSocket(p[1]);
    char c = 'x';
    EXPECT_EQ(plat_send(p[0], &c, 1), -1);
    plat_closeSocket(p[0]);
}

TEST(Sockets, DatagramsOnLoopback)
{
    const uint32_t loopback = 0x7f000001;
    // Port 0 lets the system pick a free port, so parallel runs do not collide; plat_socketPort
    // then tells which one it was.
    int rx = plat_udpOpen(loopback, 0, 0);
    int tx = plat_udpOpen(loopback, 0, 0);
    ASSERT_GE(rx, 0);
    ASSERT_GE(tx, 0);
    int port = plat_socketPort(rx);
    ASSERT_GT(port, 0);
    ASSERT_EQ(plat_udpSendTo(tx, "hello", 5, loopback, (uint16_t)port), 5);
    // Zeroed, so that the 5 bytes received end in a terminator and can be compared as a string.
    char buf[16] = {};
    uint32_t from = 0;
    uint16_t fromPort = 0;
    EXPECT_EQ(plat_udpRecvFrom(rx, buf, sizeof buf, &from, &fromPort), 5);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(from, loopback);
    // The sender's port must come back in host byte order, the same form plat_socketPort uses.
    EXPECT_EQ(fromPort, plat_socketPort(tx));
    plat_closeSocket(rx);
    plat_closeSocket(tx);
}

/* A connected datagram socket sends to its peer and reports a refused peer. */
TEST(Sockets, ConnectedDatagramAndPendingError)
{
    const uint32_t loopback = 0x7f000001;
    int rx = plat_udpOpen(loopback, 0, 0);
    int tx = plat_udpOpen(0, 0, 0);
    ASSERT_GE(rx, 0);
    ASSERT_GE(tx, 0);
    // After this tx has a fixed peer, so plain plat_send works on it. The connection is also what
    // lets the system report a refused datagram back to this socket.
    ASSERT_EQ(plat_udpConnect(tx, loopback, (uint16_t)plat_socketPort(rx)), 0);
    ASSERT_EQ(plat_send(tx, "abc", 3), 3);
    char buf[8] = {};
    EXPECT_EQ(plat_recv(rx, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(plat_socketError(tx), 0);
    /* Nothing listens any more: loopback answers with a port-unreachable. */
    plat_closeSocket(rx);
    // The result is not checked: this datagram is sent only to provoke the refusal, which arrives
    // afterwards as a pending error.
    plat_send(tx, "abc", 3);
    /* A socket holding a pending error reads as ready. */
    ASSERT_EQ(plat_waitReadable(&tx, 1, 10000, nullptr), 1) << "no port-unreachable came back";
    EXPECT_NE(plat_socketError(tx), 0);
    plat_closeSocket(tx);
}

/* Starts "sh -c script"; NULL when it cannot. */
plat_process *startShell(const char *script)
{
    char sh[256];
    if (plat_findProgram("sh", sh, sizeof sh) != 0)
        return nullptr;
    // argv[0] is just the name the program sees; what gets run is the absolute path in `sh`. The
    // casts are needed because argv takes non-const strings.
    char *argv[] = {(char *)"sh", (char *)"-c", (char *)script, nullptr};
    return plat_processStart(sh, argv, nullptr);
}

TEST(Process, ExitCodeIsRead)
{
    plat_process *p = startShell("exit 7");
    ASSERT_NE(p, nullptr);
    int code = -1;
    EXPECT_EQ(plat_processWait(p, 5000, &code), 0);
    EXPECT_EQ(code, 7);
}

TEST(Process, TimeOutKillsAndReports)
{
    char sleepPath[256];
    ASSERT_EQ(plat_findProgram("sleep", sleepPath, sizeof sleepPath), 0);
    char *argv[] = {(char *)"sleep", (char *)"30", nullptr};
    plat_process *p = plat_processStart(sleepPath, argv, nullptr);
    ASSERT_NE(p, nullptr);
    int64_t t0 = plat_monotonicMs();
    int code = 0;
    EXPECT_EQ(plat_processWait(p, 100, &code), 1);
    // Far below the 30 seconds the child would sleep, so passing means it was killed and not
    // waited out.
    EXPECT_LT(plat_monotonicMs() - t0, 5000);
    // SIGKILL is signal 9, so the code is 137. It is filled in although the call reported a
    // time-out.
    EXPECT_EQ(code, 128 + 9);
}

TEST(Process, PollSeesARunningChildAndKillEndsIt)
{
    // exec replaces the shell with sleep under the same pid, so the kill hits the sleeping program
    // itself and leaves no orphan behind.
    plat_process *p = startShell("exec sleep 30");
    ASSERT_NE(p, nullptr);
    // Copied now, because plat_processKill frees the handle and the pid is needed afterwards.
    int pid = plat_processId(p);
    int code = -1;
    EXPECT_EQ(plat_processPoll(p, &code), 1);
    plat_processKill(p);
    // Signal 0 only asks whether the pid exists. A zombie would still answer, so ESRCH shows that
    // the child was reaped as well as killed.
    EXPECT_EQ(kill(pid, 0), -1) << "the child is gone and reaped";
    EXPECT_EQ(errno, ESRCH);

    p = startShell("exit 3");
    ASSERT_NE(p, nullptr);
    int rc;
    // The call that returns 0 also frees the handle, so p must not be used after the loop.
    while ((rc = plat_processPoll(p, &code)) == 1)
        plat_sleepMs(1);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(code, 3);
}

TEST(Process, StandardOutputGoesToTheNamedFile)
{
    char dir[512], out[600], echo[256];
    ASSERT_EQ(plat_makePrivateDir("plat", dir, sizeof dir), 0);
    snprintf(out, sizeof out, "%s/out.txt", dir);
    ASSERT_EQ(plat_findProgram("echo", echo, sizeof echo), 0);
    // A shell would split this at the semicolon and run x; the text has to come out unchanged,
    // followed by the newline echo adds.
    char *argv[] = {(char *)"echo", (char *)"a;b $(x)", nullptr};
    plat_process *p = plat_processStart(echo, argv, out);
    ASSERT_NE(p, nullptr);
    int code = -1;
    ASSERT_EQ(plat_processWait(p, 5000, &code), 0);
    EXPECT_EQ(code, 0);
    FILE *f = fopen(out, "r");
    ASSERT_NE(f, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    fclose(f);
    EXPECT_STREQ(line, "a;b $(x)\n") << "arguments reach the program verbatim, no shell";
}

TEST(Process, RelativeOrMissingProgramIsRefused)
{
    char *argv[] = {(char *)"x", nullptr};
    // The relative paths are turned down before any process is made, even though a program called
    // sh exists on PATH. The missing absolute one fails in the start itself.
    EXPECT_EQ(plat_processStart("sh", argv, nullptr), nullptr);
    EXPECT_EQ(plat_processStart("/nonexistent/program", argv, nullptr), nullptr);
    EXPECT_EQ(plat_processSpawnDetached("bin/sh", argv), -1);
}

/*
 * Finding a program: only absolute PATH entries are searched (a relative one, the empty one included, would
 * search the working directory); an empty or missing PATH means the system's own folders; a name holding
 * '/' is not looked up but taken as it is, and only when it is absolute and names a program.
 */
struct FindCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters and
    // digits only.
    const char *what;
    const char *path; /* PATH, "{dir}" standing for the test's folder; null: unset */
    // May hold "{dir}" too, for names that are absolute paths.
    const char *name;
    // "{system}" stands for whichever system folder holds the program, since that differs between
    // machines.
    const char *found; /* the path handed back, or null when none is */
};

class FindProgram : public ::testing::TestWithParam<FindCase>
{
  protected:
    std::string dir, savedPath, savedCwd;
    // Tells an unset PATH from an empty one, which savedPath alone cannot, so TearDown restores
    // the right state.
    bool hadPath = false;

    void SetUp() override
    {
        char buf[512];
        ASSERT_EQ(plat_makePrivateDir("find", buf, sizeof buf), 0);
        dir = buf;
        ASSERT_EQ(mkdir((dir + "/bin").c_str(), 0700), 0);
        // A folder with mode 0700 passes an access check for execution, so only the regular-file
        // check can reject it.
        ASSERT_EQ(mkdir((dir + "/bin/folder").c_str(), 0700), 0);
        makeFile(dir + "/bin/probe", 0755);
        makeFile(dir + "/bin/plain", 0644);
        const char *path = getenv("PATH");
        hadPath = path != nullptr;
        savedPath = path ? path : "";
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        savedCwd = buf;
        ASSERT_EQ(chdir(dir.c_str()), 0); /* where a relative entry or name would find bin/probe */
    }
    void TearDown() override
    {
        if (hadPath)
            setenv("PATH", savedPath.c_str(), 1);
        else
            unsetenv("PATH");
        EXPECT_EQ(chdir(savedCwd.c_str()), 0);
    }
    static void makeFile(const std::string &path, mode_t mode)
    {
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("#!/bin/sh\n", f);
        fclose(f);
        // The mode fopen gives depends on the umask, so the wanted one is set explicitly.
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    std::string expand(const char *text) const
    {
        std::string out = text;
        // 5 is the length of "{dir}". With the folder /t/x, "bin::{dir}/bin" becomes
        // "bin::/t/x/bin".
        for (size_t at; (at = out.find("{dir}")) != std::string::npos;)
            out.replace(at, 5, dir);
        return out;
    }
};

/* The first of the system's folders that holds `name`, as an empty PATH searches them. */
std::string inSystemFolders(const char *name)
{
    // Same folders in the same order as the lookup's own fallback, so the first hit here is the
    // path it must return.
    for (const char *folder : {"/usr/local/bin", "/usr/bin", "/bin"}) {
        std::string full = std::string(folder) + "/" + name;
        if (access(full.c_str(), X_OK) == 0)
            return full;
    }
    return "";
}

TEST_P(FindProgram, FindsWhatItShould)
{
    const FindCase &c = GetParam();
    if (c.path)
        setenv("PATH", expand(c.path).c_str(), 1);
    else
        unsetenv("PATH");
    // Known contents, so that a failure message does not print an uninitialised buffer.
    char buf[512] = "untouched";
    int rc = plat_findProgram(expand(c.name).c_str(), buf, sizeof buf);
    if (!c.found) {
        EXPECT_EQ(rc, -1) << "found " << buf;
        return;
    }
    ASSERT_EQ(rc, 0);
    std::string expected = std::string(c.found) == "{system}" ? inSystemFolders(c.name) : expand(c.found);
    // An empty result means none of the system folders has the program, which says something about
    // the machine and not about the lookup.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(buf, expected);
}

// The working directory holds bin/probe, so the relative rows would find a program if such entries
// were searched. In "bin::{dir}/bin" the first entry is relative and the second empty; both are
// passed over and the third matches.
INSTANTIATE_TEST_SUITE_P(
    Table, FindProgram,
    ::testing::Values(FindCase{"anAbsoluteEntry", "{dir}/bin", "probe", "{dir}/bin/probe"},
                      FindCase{"relativeEntriesAreSkipped", "bin:./bin::.", "probe", nullptr},
                      FindCase{"anAbsoluteEntryAfterRelativeOnes", "bin::{dir}/bin", "probe",
                               "{dir}/bin/probe"},
                      FindCase{"aFileThatCannotRunIsSkipped", "{dir}/bin", "plain", nullptr},
                      FindCase{"aFolderIsSkipped", "{dir}/bin", "folder", nullptr},
                      FindCase{"anEmptyPathSearchesTheSystemFolders", "", "sh", "{system}"},
                      FindCase{"anEmptyPathSearchesNothingElse", "", "probe", nullptr},
                      FindCase{"noPathSearchesTheSystemFolders", nullptr, "sh", "{system}"},
                      FindCase{"anAbsoluteNameIsTakenAsItIs", "", "{dir}/bin/probe", "{dir}/bin/probe"},
                      FindCase{"anAbsoluteNameIsNotLookedUp", "{dir}/bin", "/nonexistent/probe", nullptr},
                      FindCase{"aRelativeNameWithASlash", "{dir}", "bin/probe", nullptr},
                      FindCase{"aRelativeNameFromHere", "{dir}/bin", "./bin/probe", nullptr},
                      FindCase{"anAbsoluteNameThatCannotRun", "", "{dir}/bin/plain", nullptr},
                      FindCase{"anAbsoluteNameOfAFolder", "", "{dir}/bin/folder", nullptr}),
    [](const ::testing::TestParamInfo<FindCase> &info) { return std::string(info.param.what); });

TEST_F(FindProgram, APathLongerThanTheBufferIsRefused)
{
    setenv("PATH", (dir + "/bin").c_str(), 1);
    std::string full = dir + "/bin/probe";
    // Exactly the path and its terminator. Passing full.size() instead is one byte short, which
    // tests the limit at its edge for a looked-up name and for an absolute one.
    std::vector<char> buf(full.size() + 1);
    EXPECT_EQ(plat_findProgram("probe", buf.data(), buf.size()), 0);
    EXPECT_EQ(plat_findProgram("probe", buf.data(), full.size()), -1) << "refused, not cut";
    EXPECT_EQ(plat_findProgram(full.c_str(), buf.data(), full.size()), -1);
    EXPECT_EQ(plat_findProgram("", buf.data(), buf.size()), -1);
}

TEST(Directories, HomeAndTempFollowTheEnvironment)
{
    char buf[512];
    setenv("HOME", "/some/home", 1);
    ASSERT_EQ(plat_homeDir(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/some/home");
    // "/some/home" needs 11 bytes with its terminator.
    EXPECT_EQ(plat_homeDir(buf, 5), -1) << "too long for the buffer is refused, not cut";

    unsetenv("HOME");
    ASSERT_EQ(plat_homeDir(buf, sizeof buf), 0) << "falls back on the password database";
    EXPECT_EQ(buf[0], '/');

    // A relative value is ignored, or the temporary folder would depend on the working directory.
    setenv("TMPDIR", "relative/dir", 1);
    ASSERT_EQ(plat_tempDir(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/tmp");
}

TEST(Directories, PrivateDirIsMode0700AndFresh)
{
    char a[512], b[512];
    ASSERT_EQ(plat_makePrivateDir("work", a, sizeof a), 0);
    ASSERT_EQ(plat_makePrivateDir("work", b, sizeof b), 0);
    EXPECT_STRNE(a, b);
    struct stat st;
    ASSERT_EQ(stat(a, &st), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Files, PrivateFileIsNewMode0600AndSyncs)
{
    char dir[1024], a[1024], b[1024];
    ASSERT_EQ(plat_makePrivateDir("files", dir, sizeof dir), 0);
    FILE *fa = plat_createPrivateFile(dir, "x.", a, sizeof a);
    FILE *fb = plat_createPrivateFile(dir, "x.", b, sizeof b);
    ASSERT_NE(fa, nullptr);
    ASSERT_NE(fb, nullptr);
    EXPECT_STRNE(a, b);
    // Folder first, then a slash: the file must lie directly under `dir`, because a rename over
    // its target works only within one file system.
    EXPECT_EQ(strncmp(a, dir, strlen(dir)), 0);
    EXPECT_EQ(a[strlen(dir)], '/');
    ASSERT_GE(fputs("hello", fa), 0);
    EXPECT_EQ(plat_syncFile(fa), 0);
    struct stat st;
    ASSERT_EQ(stat(a, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The stream is still open, so the 5 bytes are visible to stat only because the sync flushed
    // them out of the stdio buffer.
    EXPECT_EQ(st.st_size, 5);
    fclose(fa);
    fclose(fb);

    char tooLong[16];
    EXPECT_EQ(plat_createPrivateFile(dir, "x.", tooLong, sizeof tooLong), nullptr);
    // `a` is large enough here, so the failure comes from the missing folder and not from the
    // length.
    EXPECT_EQ(plat_createPrivateFile("/no/such/folder", "x.", a, sizeof a), nullptr);
}

/* Only a regular file opens for reading, through a link too; nothing else may make the open wait. */
TEST(Files, OnlyARegularFileOpensForReadingAndNothingBlocks)
{
    char dir[1024];
    ASSERT_EQ(plat_makePrivateDir("read", dir, sizeof dir), 0);
    const std::string d = dir;
    FILE *made = fopen((d + "/plain").c_str(), "wb");
    ASSERT_NE(made, nullptr);
    fputs("twelve bytes", made);
    fclose(made);
    // No process ever opens this FIFO for writing, so an ordinary blocking open for reading would
    // wait forever.
    ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink((d + "/plain").c_str(), (d + "/to plain").c_str()), 0);
    ASSERT_EQ(symlink((d + "/fifo").c_str(), (d + "/to fifo").c_str()), 0);
    const struct {
        const char *name;
        int err; /* 0: opens */
    } cases[] = {
        {"plain", 0}, {"to plain", 0}, {"fifo", EINVAL}, {"to fifo", EINVAL}, {"", EISDIR}, {"missing", ENOENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The empty name stands for the folder itself, which gives the EISDIR row.
        const std::string path = *c.name ? d + "/" + c.name : d;
        int64_t size = -1;
        // Cleared so that an error left by the previous row cannot satisfy the check.
        errno = 0;
        FILE *f = plat_openRegularForRead(path.c_str(), &size);
        if (c.err) {
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(errno, c.err);
            // A refused open must leave the caller's size as it was.
            EXPECT_EQ(size, -1);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(size, 12);
        char text[32] = {};
        // Asks for 32 bytes and gets the 12 in the file, so the read stops at its end and the
        // zeroed rest terminates the text.
        EXPECT_EQ(fread(text, 1, sizeof text, f), 12u) << "reads as a blocking file";
        EXPECT_STREQ(text, "twelve bytes");
        fclose(f);
    }
    EXPECT_EQ(plat_openRegularForRead(nullptr, nullptr), nullptr);
}

} // namespace
