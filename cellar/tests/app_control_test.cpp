/*
 * The application control on the real engine: first and later starts, the
 * order of events up to the start broadcast, supporters started exactly once
 * whichever side of the broadcast they register on, snapshot settings.
 */
#include "cellar/app_control.h"
#include "cellar/cellar_post.h"
#include "cellar/group_fsm.h"
#include "cellar/tests/cellar_fixture.h"
#include "framework/fsm_tools.h"
#include "tests/support/log_capture.h"

#include "platform/platform.h"

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace cellartest;

namespace
{

/* A state machine asks the control to start it with `event`. */
void registerWithControl(FSMInfo *poster, int32_t event)
{
    supportFsmRequest req = {0, 0, 0};
    ASSERT_GT(cellarPostOneWay(poster, 1312, event, &req, (int32_t)sizeof req), 0);
}

size_t countOf(int32_t event)
{
    return seenEvent(event).size();
}

class AppControl : public CellarFixture
{
};

TEST_F(AppControl, FirstStartRecordsTheFirstRunAndStartsTheCellar)
{
    LogCapture log("appControl", LOG_ERR | LOG_WARN | LOG_INFO);
    startUp();
    EXPECT_EQ(log.count("First Run deteced"), 1u);
    EXPECT_EQ(storedSetting("NotFirstRun"), "1");
    EXPECT_EQ(storedSetting("SnapFname"), "/tmp/snapshot.dot");
    EXPECT_EQ(storedSetting("SnapType"), "0");

    std::vector<Seen> targets = seenEvent(2046);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].value, 1316);
    snapshotTarget t = payloadAs<snapshotTarget>(targets[0]);
    ASSERT_NE(t.fileName, nullptr);
    EXPECT_STREQ(t.fileName, "/tmp/snapshot.dot");
    EXPECT_EQ(t.type, 0);
    EXPECT_EQ(appControlInfo()->state, 1) << "running after the broadcast";

    /* The snapshot target reaches the GUI before the cellar view, started once, asks for its window. */
    std::vector<int32_t> gui;
    for (const Seen &s : seenBy(0))
        gui.push_back(s.event);
    ASSERT_GE(gui.size(), 2u);
    EXPECT_EQ(gui[0], 2046);
    EXPECT_EQ(gui[1], 2028);
    EXPECT_EQ(countOf(2028), 1u);
    EXPECT_EQ(countOf(4108), 1u) << "the cellar view starts the entry plug-in once";
    /* The snapshot registration (1307) is handled before the broadcast (1300) that starts the cellar view. */
    std::vector<Seen> all = seenLog().all();
    auto at = [&](int32_t event) {
        return std::find_if(all.begin(), all.end(), [&](const Seen &s) { return s.event == event; }) -
               all.begin();
    };
    EXPECT_LT(at(2046), at(4108));
    EXPECT_LT(at(2046), at(1906));
}

TEST_F(AppControl, LaterStartKeepsTheStoredValues)
{
    storeSettings({{"NotFirstRun", "1"}, {"SnapFname", "/home/someone/graph.png"}, {"SnapType", "2"}});
    LogCapture log("appControl", LOG_ERR | LOG_WARN | LOG_INFO);
    startUp();
    EXPECT_FALSE(log.contains("First Run"));
    std::vector<Seen> targets = seenEvent(2046);
    ASSERT_EQ(targets.size(), 1u);
    snapshotTarget t = payloadAs<snapshotTarget>(targets[0]);
    EXPECT_STREQ(t.fileName, "/home/someone/graph.png");
    EXPECT_EQ(t.type, 2);
}

TEST_F(AppControl, EverySupporterIsStartedOnceWhicheverSideOfTheBroadcastItRegisters)
{
    ASSERT_EQ(cellarStartUp(0, nullptr), 0);
    recordAt("cloud");
    recordAt("sync");
    ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);
    /* Queued behind 1307 and the cellar view's registration: recorded while the control starts. */
    registerWithControl(plugIn("cloud"), 1905);
    run();
    EXPECT_EQ(countOf(1905), 1u) << "from the broadcast";
    EXPECT_EQ(countOf(2028), 1u) << "the cellar view's 4001, once";

    registerWithControl(plugIn("sync"), 1805);
    run();
    EXPECT_EQ(countOf(1805), 1u) << "a late supporter at once";
    EXPECT_EQ(countOf(1905), 1u);
    EXPECT_EQ(countOf(2028), 1u);

    /* A second 1307 after the start does nothing. */
    ASSERT_GT(cellarPostOneWay(plugIn("sync"), 1307, 0), 0);
    run();
    EXPECT_EQ(countOf(2046), 1u);
    EXPECT_EQ(countOf(1905), 1u);
}

TEST_F(AppControl, SnapshotTypeIsStoredWithTheNameTheGuiWrote)
{
    startUp();
    snapshotTarget t = payloadAs<snapshotTarget>(seenEvent(2046).at(0));
    /* The GUI writes a new name into the buffer in place, then posts the type. */
    strcpy(t.fileName, "/home/someone/cellar.svg");
    ASSERT_GT(cellarPostOneWay(plugIn("guiMain"), 1316, 3), 0);
    run();
    EXPECT_EQ(storedSetting("SnapType"), "3");
    EXPECT_EQ(storedSetting("SnapFname"), "/home/someone/cellar.svg");

    ASSERT_GT(cellarPostOneWay(plugIn("guiMain"), 1317, 0), 0);
    run();
    ASSERT_EQ(countOf(2047), 1u);
    EXPECT_EQ(seenEvent(2047)[0].value, 1);
}

TEST_F(AppControl, AfterTheExitASnapshotTypeChangesNothing)
{
    startUp();
    ASSERT_GT(cellarPostOneWay(plugIn("guiMain"), 1310, 0), 0);
    run();
    EXPECT_EQ(appControlInfo()->state, 2);
    EXPECT_EQ(countOf(2050), 1u);
    ASSERT_GT(cellarPostOneWay(plugIn("guiMain"), 1310, 0), 0);
    run();
    EXPECT_EQ(countOf(2050), 1u) << "ended: a second exit does nothing";

    LogCapture db("db", LOG_ERR | LOG_WARN);
    ASSERT_GT(cellarPostOneWay(plugIn("guiMain"), 1316, 4), 0);
    run();
    EXPECT_EQ(db.text(), "") << "nothing reaches the closed settings file";
    EXPECT_EQ(storedSetting("SnapType"), "0") << "the file keeps what the exit saved";
}

/* The snapshot writer opens the registered name this way. */
TEST(SnapshotFile, NeverThroughALinkAndNewFilesPrivate)
{
    std::string dir = getenv("TMPDIR");
    std::string target = dir + "/precious.txt", link = dir + "/snapshot.dot", fresh = dir + "/fresh.dot";
    {
        std::ofstream(target) << "keep me";
    }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(plat_openForWriteNoFollow(link.c_str()), nullptr);
    std::ifstream in(target);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "keep me") << "the link's target is untouched";

    std::string fifo = dir + "/fifo.dot";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(plat_openForWriteNoFollow(fifo.c_str()), nullptr) << "refused, not waited on";

    FILE *f = plat_openForWriteNoFollow(fresh.c_str());
    ASSERT_NE(f, nullptr);
    fputs("digraph {}", f);
    fclose(f);
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    f = plat_openForWriteNoFollow(fresh.c_str());
    ASSERT_NE(f, nullptr);
    fclose(f);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << "an existing file is written from its start";
}

} // namespace
