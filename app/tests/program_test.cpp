/*
 * The built program itself, started as a person would start it, under Xvfb
 * with the fresh HOME of the test: it must come up, open its cellar file and
 * write its settings file where the user's files live.  The main window is
 * not part of the program yet, so the test ends the process once both files
 * are there.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

std::vector<std::string> wineColumns(const std::string &path)
{
    std::vector<std::string> columns;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA table_info(\"wines\")", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW)
                columns.push_back((const char *)sqlite3_column_text(st, 1));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return columns;
}

bool exists(const std::string &path, mode_t *mode = nullptr)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (mode)
        *mode = st.st_mode & 0777;
    return true;
}

TEST(Program, StartsAndWritesItsCellarAndSettingsIntoTheHome)
{
    const std::string home = getenv("HOME");
    const std::string cellar = home + "/corkLedger.sqlite";
    const std::string settings = home + "/.config/corkLedger/org.corkledger.corkLedger.cfg";
    char program[] = CORKLEDGER_PROGRAM;
    char *argv[] = {program, nullptr};
    const std::string out = std::string(getenv("TMPDIR")) + "/program.out";
    plat_process *p = plat_processStart(program, argv, out.c_str());
    ASSERT_NE(p, nullptr);

    std::vector<std::string> columns;
    for (int i = 0; i < 600 && (columns.size() < 25 || !exists(settings)); i++) {
        usleep(100 * 1000);
        if (exists(cellar))
            columns = wineColumns(cellar);
    }
    int code = 0;
    /* Still running after start-up (1: the wait ran out, the child was ended and reaped). */
    EXPECT_EQ(plat_processWait(p, 200, &code), 1) << "the program ended with " << code;

    ASSERT_EQ(columns.size(), 25u);
    EXPECT_EQ(columns.front(), "Display Name");
    EXPECT_NE(std::find(columns.begin(), columns.end(), "Vinetage"), columns.end());
    EXPECT_EQ(columns.back(), "Sync Status");
    mode_t mode = 0;
    ASSERT_TRUE(exists(settings, &mode));
    EXPECT_EQ(mode, 0600u);
    ASSERT_TRUE(exists(home + "/.config/corkLedger", &mode));
    EXPECT_EQ(mode, 0700u);
}

} // namespace
