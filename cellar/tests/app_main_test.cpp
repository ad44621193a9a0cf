/*
 * appMain as the application object calls it: the framework thread started
 * and the cellar up to its window request, the settings file where it
 * belongs, and a non-zero result when a step fails.
 */
#include "cellar/app_main.h"
#include "cellar/entry_fsm.h"
#include "cellar/tests/cellar_fixture.h"
#include "platform/platform.h"
#include "tests/support/log_capture.h"

#include <sys/stat.h>

using namespace cellartest;

namespace
{

// Fixture for running appMain itself: the framework then has its own thread, so a test polls the
// recorder's log instead of running the loop inline.
class AppMain : public CellarFixture
{
  protected:
    void TearDown() override
    {
        // Comes before the base teardown because slot 0 is registered from a recorder that the
        // fixture owns.
        tolvarCleanup();
        CellarFixture::TearDown();
    }

    /* Waits (bounded) until the recorder has seen the event. */
    static bool seenWithin(int32_t event, int ms)
    {
        // Only the sleeps are counted, so 20000 means up to 2000 polls of 10 ms and the real wait
        // can be somewhat longer.
        for (int waited = 0; waited < ms; waited += 10) {
            if (!seenEvent(event).empty())
                return true;
            plat_sleepMs(10);
        }
        return false;
    }
};

TEST_F(AppMain, StartsTheFrameworkThreadAndTheCellar)
{
    ASSERT_EQ(appMain(0, nullptr), 0);
    ASSERT_TRUE(seenWithin(2028, 20000)) << "the cellar view asked for its window";
    tolvarCleanup();

    EXPECT_STREQ(appInfo.productName, "Tolvar corkLedger");
    EXPECT_EQ(appInfo.version, 221);
    EXPECT_STREQ(appInfo.configPathLocal, settingsPath().c_str());
    // Compares addresses, not text: both fields must point at the same string.
    EXPECT_EQ(appInfo.configPathReopen, appInfo.configPathLocal);
    // An empty path passes, so the test does not depend on the layout tool being found.
    if (appInfo.layoutToolPath[0]) {
        EXPECT_EQ(appInfo.layoutToolPath[0], '/') << "the layout tool by absolute path";
    }
    struct stat st;
    ASSERT_EQ(stat(settingsPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string folder = settingsPath().substr(0, settingsPath().rfind('/'));
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(entryFsmSchema(), wineSchema());
}

const char *tooLongHome(void)
{
    // Static, so the returned pointer stays valid after the call; the path is 601 characters long.
    static std::string home = "/" + std::string(600, 'h');
    return home.c_str();
}

TEST_F(AppMain, AFailedStepGivesANonZeroResult)
{
    // Replaces all the hooks SetUp installed; those not set here stay null.
    cellarHooks hooks = {};
    hooks.guiInit = guiRecorderInit;
    hooks.homeDir = tooLongHome;
    cellarSetHooks(&hooks);
    LogCapture log("corkLedger", LOG_ERR | LOG_WARN);
    EXPECT_NE(appMain(0, nullptr), 0);
    EXPECT_TRUE(log.contains("does not fit"));
    EXPECT_EQ(entryFsmSchema(), nullptr) << "nothing was handed on";
}

TEST_F(AppMain, ASecondSchemaIsRefused)
{
    // Start-up alone hands wineSchema to the entry plug-in, so the loop need not run before the
    // second attempt.
    ASSERT_EQ(cellarStartUp(0, nullptr), 0);
    LogCapture log("entry", LOG_ERR | LOG_WARN);
    schemaSet other;
    memset(&other, 0, sizeof other);
    EXPECT_LT(entryFsmSchemaSet(&other), 0);
    EXPECT_TRUE(log.contains("Already have a schema set"));
    EXPECT_EQ(entryFsmSchema(), wineSchema());
}

} // namespace
