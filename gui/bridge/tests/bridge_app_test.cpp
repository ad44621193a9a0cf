/*
 * The application as a whole, under Xvfb: the bridge's test program runs as
 * a process of its own with the real engine on its framework thread, and
 * the test reads back its log, the files it left and its exit status.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string log;
    size_t count(const std::string &needle) const
    {
        size_t n = 0;
        for (size_t pos = log.find(needle); pos != std::string::npos; pos = log.find(needle, pos + 1))
            n++;
        return n;
    }
    /* Every line is there, each after the one before. */
    bool inOrder(std::initializer_list<const char *> lines) const
    {
        size_t from = 0;
        for (const char *line : lines) {
            size_t at = log.find(line, from);
            if (at == std::string::npos)
                return false;
            from = at + 1;
        }
        return true;
    }
};

std::string readFile(const fs::path &p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class BridgeApp : public ::testing::Test
{
  protected:
    fs::path dir;

    void SetUp() override
    {
        dir = fs::path(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") / "bridge-app";
        fs::create_directories(dir);
        setenv("BRIDGE_TEST_DIR", dir.c_str(), 1);
        setenv("BRIDGE_TEST_LOG", (dir / "log").c_str(), 1);
    }

    /* Runs the program to its end (bounded); its exit status and log. */
    Outcome run(const std::string &scenario, const std::string &program = BRIDGE_TEST_APP)
    {
        setenv("BRIDGE_TEST_SCENARIO", scenario.c_str(), 1);
        char *argv[] = {(char *)"corkLedger", nullptr};
        plat_process *p = plat_processStart(program.c_str(), argv, nullptr);
        Outcome out;
        EXPECT_NE(p, nullptr);
        if (p) {
            EXPECT_EQ(plat_processWait(p, 90000, &out.status), 0) << "the program did not end";
        }
        out.log = readFile(dir / "log");
        return out;
    }

    /* The exit statuses the program's processes left, once `processes` have ended (bounded). */
    std::vector<int> doneStatuses(size_t processes)
    {
        std::vector<int> statuses;
        for (int waited = 0; waited < 90000; waited += 100) {
            statuses.clear();
            for (const auto &e : fs::directory_iterator(dir))
                if (e.path().filename().string().rfind("done.", 0) == 0)
                    statuses.push_back(std::stoi(readFile(e.path())));
            if (statuses.size() >= processes)
                break;
            plat_sleepMs(100);
        }
        return statuses;
    }
};

TEST_F(BridgeApp, HandshakeThenExitThroughFileExitWithDialogsOpen)
{
    Outcome o = run("exit-menu");
    EXPECT_EQ(o.status, 0) << o.log;
    /* Both sides of the handshake, each step once. */
    for (const char *line : {"Server listening", "tolvarGuiThreadSetup: called", "actionLaunchThread: called",
                             "actionCreateConn: called", "Connected to Server", "Got connection",
                             "New client connection accepted", "actionNoop: called"})
        EXPECT_EQ(o.count(line), 1u) << line << "\n" << o.log;
    /* Both dialogs close, then the main window; one close report; the second exit does nothing. */
    EXPECT_TRUE(o.inOrder({"journal: dialog destroyed", "journal: graph 1: destroyed"})) << o.log;
    EXPECT_TRUE(o.inOrder({"journal: list destroyed", "journal: graph 1: destroyed"})) << o.log;
    EXPECT_EQ(o.count("owner: close report for window 1"), 1u);
    EXPECT_EQ(o.count("Called, graphPresent = 1"), 1u);
    EXPECT_EQ(o.count("Called, graphPresent = 0"), 1u);
    EXPECT_EQ(o.count("actionFreeGraph: called"), 1u);
    EXPECT_TRUE(o.log.find("exit status 0") != std::string::npos);
}

TEST_F(BridgeApp, ExitThroughTheCloseBox)
{
    Outcome o = run("close-box");
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(o.count("owner: close report for window 1"), 1u);
    EXPECT_EQ(o.count("journal: graph 1: destroyed"), 1u);
    /* The first exit finds the flag still set and closes what is left; the second ends the program. */
    EXPECT_EQ(o.count("Called, graphPresent = 1"), 1u);
    EXPECT_EQ(o.count("Called, graphPresent = 0"), 1u);
}

class BridgeRestart : public BridgeApp, public ::testing::WithParamInterface<int>
{
};

TEST_P(BridgeRestart, EachRestartIsANewProcessWhoseHandshakeCompletes)
{
    int restarts = GetParam();
    setenv("BRIDGE_TEST_RESTARTS", std::to_string(restarts).c_str(), 1);
    Outcome first = run("restart");
    EXPECT_EQ(first.status, 1) << "a restart ends the running process with status 1";
    /* A restarting process ends at once; only the last one exits in order and says so. */
    std::vector<int> statuses = doneStatuses(1);
    std::string log = readFile(dir / "log");
    ASSERT_EQ(statuses, std::vector<int>{0}) << log;
    std::set<std::string> pids;
    std::istringstream starts(readFile(dir / "starts"));
    for (std::string line; std::getline(starts, line);)
        pids.insert(line);
    EXPECT_EQ(pids.size(), (size_t)restarts + 1) << "every start is a process of its own";
    Outcome all;
    all.log = log;
    EXPECT_EQ(all.count("New client connection accepted"), (size_t)restarts + 1);
    EXPECT_EQ(all.count("actionNoop: called"), (size_t)restarts + 1);
}

INSTANTIATE_TEST_SUITE_P(Restarts, BridgeRestart, ::testing::Values(1, 2));

/* The work folders ("corkLedger.XXXXXX") the program's processes left in TMPDIR. */
std::vector<std::string> workFolders()
{
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(getenv("TMPDIR")))
        if (e.path().filename().string().rfind("corkLedger.", 0) == 0)
            left.push_back(e.path().filename().string());
    return left;
}

/* Every process takes its work folder (the layout files hold the wines' names) away as it ends: after
 * File, Exit, and before a restart ends the process that asked for it. */
TEST_F(BridgeApp, EveryProcessRemovesItsWorkFolderAsItEnds)
{
    Outcome o = run("exit-menu");
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(workFolders(), std::vector<std::string>{}) << "after File, Exit";
    ASSERT_EQ(doneStatuses(1), std::vector<int>{0});
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("done.", 0) == 0)
            fs::remove(e.path()); /* the restart below waits for its own process alone */

    setenv("BRIDGE_TEST_RESTARTS", "1", 1);
    Outcome first = run("restart");
    EXPECT_EQ(first.status, 1);
    ASSERT_EQ(doneStatuses(1), std::vector<int>{0}) << readFile(dir / "log");
    EXPECT_EQ(workFolders(), std::vector<std::string>{}) << "after a restart and the exit of the new process";
}

TEST_F(BridgeApp, SplashHoldsHostlessDialogsUntilItCloses)
{
    Outcome o = run("splash");
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_TRUE(o.inOrder({"Splash screen up", "Holding dialog 9 until the splash screen closes",
                           "Timer gone off (1, 1)", "Splash screen closed", "Showing held dialog 9",
                           "held dialog 9 has the focus"}))
        << o.log;
}

/* A line the start sends while its thread is busy (a locked cellar file) is drawn on the splash screen, on
 * a dark band below the picture. */
TEST_F(BridgeApp, TheSplashScreenShowsWhatTheStartWaitsFor)
{
    Outcome o = run("splash-line");
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_NE(o.log.find("splash line: Waiting for the cellar file /home/someone/corkLedger.sqlite: another "
                         "program is using it\n"),
              std::string::npos)
        << o.log;
    EXPECT_NE(o.log.find("splash 360x200, bottom left 30 16 16\n"), std::string::npos) << o.log;
}

TEST_F(BridgeApp, WithoutTheSplashFileDialogsShowAtOnce)
{
    fs::path bare = dir / "bare";
    fs::create_directories(bare);
    fs::copy_file(BRIDGE_TEST_APP, bare / "bridge_test_app");
    Outcome o = run("splash", (bare / "bridge_test_app").string());
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_NE(o.log.find("No splash screen"), std::string::npos);
    EXPECT_EQ(o.log.find("Holding dialog"), std::string::npos);
    EXPECT_EQ(o.log.find("Timer gone off"), std::string::npos);
}

/* A start-up that cannot complete ends in an error box and a non-zero exit, never a wait for ever. */
TEST_F(BridgeApp, FailedStartUpsEndInAnErrorBox)
{
    setenv("BRIDGE_TEST_WAIT_MS", "1500", 1);
    const struct {
        const char *scenario;
        const char *box;
    } cases[] = {
        {"start-fails", "box: corkLedger could not start: its framework failed to start."},
        {"never-ready", "box: corkLedger could not start: its framework did not get ready in time."},
        {"no-connect", "box: corkLedger could not start: the window side never got its connection."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scenario);
        fs::remove(dir / "log");
        Outcome o = run(c.scenario);
        EXPECT_NE(o.status, 0) << o.log;
        EXPECT_NE(o.log.find(c.box), std::string::npos) << o.log;
    }
}

} // namespace
