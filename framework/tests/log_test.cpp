/*
 * Checks the lines a module logs: their format at each level, filtering by mask, the reach of a
 * mask change across two source files, and the cutting of long messages. Each test opens a
 * LogCapture on "logtest" before logging and then examines the captured text.
 */
#include "framework/log.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <unistd.h>

LOG_MODULE("logtest", LOG_ERR | LOG_WARN);

/* Defined in log_test_other.cpp: a second file of the same module. */
void logFromOtherFile(const char *text);

namespace
{

// Log lines carry the name of the calling function, so sending every level from here gives the
// tests one fixed name to expect.
void whoLogs(unsigned level, const char *text)
{
    switch (level) {
    case LOG_ERR: logError("%s", text); break;
    case LOG_WARN: logWarn("%s", text); break;
    case LOG_INFO: logInfo("%s", text); break;
    default: logTrace("%s", text); break;
    }
}

TEST(Log, LineFormatPerLevel)
{
    LogCapture cap("logtest", 15);
    whoLogs(LOG_ERR, "broken 1");
    whoLogs(LOG_WARN, "odd 2");
    whoLogs(LOG_INFO, "note 3");
    whoLogs(LOG_TRACE, "step 4");
    std::string pid = std::to_string(getpid());
    std::string t = cap.text();
    const char *stamp = "[0-1][0-9]/[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] logtest";
    std::regex expected(std::string("^") + stamp + "\\(ERR - " + pid + "\\) whoLogs: broken 1\n" + stamp +
                        "\\(WARN - " + pid + "\\) whoLogs: odd 2\n" + stamp + "\\(" + pid +
                        "\\) whoLogs: note 3\n" + stamp + "\\(" + pid + "\\) whoLogs: step 4\n$");
    EXPECT_TRUE(std::regex_match(t, expected)) << t;
}

TEST(Log, MaskFiltersLevels)
{
    // Without a mask argument the module keeps the levels given in LOG_MODULE.
    LogCapture cap("logtest");
    EXPECT_EQ(log_getMask("logtest"), LOG_ERR | LOG_WARN);
    whoLogs(LOG_INFO, "hidden");
    whoLogs(LOG_TRACE, "hidden");
    whoLogs(LOG_WARN, "shown");
    EXPECT_FALSE(cap.contains("hidden"));
    EXPECT_TRUE(cap.contains("shown"));
}

TEST(Log, SettersReachEveryFileOfAModule)
{
    // Neither file enables LOG_INFO by default, so the line appears only if the new mask reaches
    // the other file.
    LogCapture cap("logtest", LOG_INFO);
    logFromOtherFile("from the other file");
    EXPECT_TRUE(cap.contains("logFromOtherFile: from the other file"));
    EXPECT_EQ(log_setMask("no-such-module", 1), -1);
}

TEST(Log, OverlongMessageIsCutButLineEnds)
{
    LogCapture cap("logtest", LOG_ERR);
    std::string big(5000, 'x');
    whoLogs(LOG_ERR, big.c_str());
    std::string t = cap.text();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), '\n');
    EXPECT_LT(t.size(), 2100u);
}

} // namespace
