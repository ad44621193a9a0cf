/*
 * The built program itself, started as a person would start it, under Xvfb
 * with the fresh HOME of the test: it must come up, open its cellar file and
 * write its settings file where the user's files live; a person's short
 * session with its main window (drive_program.sh); another cellar opened
 * from the File menu, on which the program starts again (drive_database.sh);
 * and a start on a cellar file it cannot open (drive_unreadable.sh).
 */
#include "platform/platform.h"
#include "tests/support/read_file.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

/* The text of `column` in each row `sql` gives on the cellar file at `path` (none if it cannot be read). */
std::vector<std::string> columnOf(const std::string &path, const char *sql, int column)
{
    std::vector<std::string> out;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW)
                out.push_back((const char *)sqlite3_column_text(st, column));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

std::vector<std::string> wineColumns(const std::string &path)
{
    return columnOf(path, "PRAGMA table_info(\"wines\")", 1);
}

std::vector<std::string> wineNames(const std::string &path)
{
    return columnOf(path, "SELECT \"Display Name\" FROM wines", 0);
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
    /* The window is up by now; nothing draws with OpenGL, so no GL driver may have been loaded for it. */
    const std::string maps = readFile("/proc/" + std::to_string(plat_processId(p)) + "/maps");
    EXPECT_FALSE(maps.empty());
    EXPECT_EQ(maps.find("libGLX_"), std::string::npos);
    EXPECT_EQ(maps.find("_dri.so"), std::string::npos);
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

/* Runs a drive script (keys and clicks) on the program, with `arg` after the program's path unless it is
 * empty; hands back the script's exit status and what it printed.  The drive types and clicks through the
 * X server, where keys go to whichever window has the focus: it gets a server of its own, so windows of
 * tests running beside it neither take its keys nor get them.  The server picks its own free display number
 * (tests/support/xvfb-screen): tests starting side by side never race for one, as xvfb-run -a would. */
void drive(const char *scriptPath, const std::string &arg, int *code, std::string *said)
{
    const std::string out = std::string(getenv("TMPDIR")) + "/drive.out";
    char shell[] = "/bin/sh", xvfb[] = XVFB_SCREEN, screen[] = "1280x1024x24", program[] = CORKLEDGER_PROGRAM;
    std::vector<char> script(scriptPath, scriptPath + strlen(scriptPath) + 1);
    std::vector<char> argument(arg.begin(), arg.end());
    argument.push_back('\0');
    std::vector<char *> argv = {shell, xvfb, screen, shell, script.data(), program};
    if (!arg.empty())
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    plat_process *p = plat_processStart(shell, argv.data(), out.c_str());
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(plat_processWait(p, 90000, code), 0);
    *said = readFile(out);
}

/* A person on a fresh home: adds a wine through its form, finds it in the list, searches for it, moves the
 * window, leaves with File, Exit, and starts the program again (tests/drive_program.sh does the keys and
 * clicks). */
TEST(Program, AWineAddedInItsFormIsThereAfterARestartWithTheWindowWhereItWasLeft)
{
    if (system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed (scripts/deps installs it)";
    const std::string home = getenv("HOME");
    int code = -1;
    std::string said;
    ASSERT_NO_FATAL_FAILURE(drive(DRIVE_PROGRAM, "", &code, &said));
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("first 0 0\n"), std::string::npos) << said;
    EXPECT_NE(said.find("listed yes\n"), std::string::npos) << "the new wine is not in the list: " << said;
    EXPECT_EQ(said.find("left no"), std::string::npos) << said;
    EXPECT_EQ(said.find("status 0\nsecond"), said.find("status 0")) << said;
    EXPECT_NE(said.find("second 100 80\nstatus 0\n"), std::string::npos) << said;
    EXPECT_EQ(wineNames(home + "/corkLedger.sqlite"), std::vector<std::string>{"Chateau Xvfb"});
}

void makeCellar(const std::string &path, const std::vector<std::string> &names)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string statements = "CREATE TABLE wines (\"Display Name\" TEXT PRIMARY KEY, \"Winery\" TEXT, "
                             "\"Bottles\" INTEGER, \"Status\" INTEGER, \"Comments\" TEXT, \"Country\" TEXT, "
                             "\"Drink After\" TEXT, \"Wine Label\" BLOB, \"Sync Status\" INTEGER);";
    for (const std::string &name : names)
        statements += "INSERT INTO wines (\"Display Name\", \"Winery\", \"Bottles\") VALUES ('" + name +
                      "', 'Far Estate', 3);";
    char *err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

/* A person opens another cellar file, made beforehand, with File > Open Database...: the program starts
 * again on it, holding none of the old process's descriptors (its cellar file, its sockets and pipes), and
 * its list holds that cellar's wine, which the person then deletes from the list (tests/drive_database.sh
 * does the keys and clicks).  The cellar it was started on has no wine, so a row to delete is one of the
 * other cellar's. */
TEST(Program, AnotherCellarOpenedFromTheFileMenuIsShownAfterTheRestart)
{
    if (system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed (scripts/deps installs it)";
    const std::string home = getenv("HOME");
    const std::string other = home + "/other cellar.sqlite";
    makeCellar(home + "/corkLedger.sqlite", {});
    makeCellar(other, {"Far Estate Reserve"});
    int code = -1;
    std::string said;
    ASSERT_NO_FATAL_FAILURE(drive(DRIVE_DATABASE, other, &code, &said));
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("chooser yes\nrestarted yes\nsecond process new\n"), std::string::npos) << said;
    EXPECT_NE(said.find("inherited none"), std::string::npos)
        << "the restarted program holds these: " << said;
    EXPECT_NE(said.find("listed yes\n"), std::string::npos)
        << "the other cellar's wine is not listed: " << said;
    EXPECT_NE(said.find("left yes\n"), std::string::npos) << said;
    EXPECT_EQ(wineNames(other), std::vector<std::string>{}) << "the row deleted was the other cellar's";
    EXPECT_EQ(wineNames(home + "/corkLedger.sqlite"), std::vector<std::string>{});
}

/* A file that is no database in the cellar's place: the start names it in its box, "Add Wine" is refused with
 * "Not Saved", and the file is never written (tests/drive_unreadable.sh does the keys and clicks). */
TEST(Program, ACellarFileThatIsNoDatabaseIsNamedAtStartAndAddWineIsRefused)
{
    if (system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed (scripts/deps installs it)";
    const std::string cellar = std::string(getenv("HOME")) + "/corkLedger.sqlite";
    const std::string garbage = std::string(8192, 'x') + "no database here";
    FILE *f = fopen(cellar.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(garbage.data(), 1, garbage.size(), f);
    fclose(f);
    int code = -1;
    std::string said;
    ASSERT_NO_FATAL_FAILURE(drive(DRIVE_UNREADABLE, "garbage", &code, &said));
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("box yes\nrefused yes\nleft yes\n"), std::string::npos) << said;
    EXPECT_TRUE(readFile(cellar) == garbage) << "the file was written";
}

/* A cellar another process keeps locked: the box comes after the wait, Yes (once the lock is gone) starts the
 * program again, and its wine is listed then. */
TEST(Program, ACellarLockedByAnotherProcessCanBeTriedAgainOnceTheLockIsGone)
{
    if (system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed (scripts/deps installs it)";
    const std::string cellar = std::string(getenv("HOME")) + "/corkLedger.sqlite";
    makeCellar(cellar, {"Far Estate Reserve"});
    int code = -1;
    std::string said;
    ASSERT_NO_FATAL_FAILURE(drive(DRIVE_UNREADABLE, "locked", &code, &said));
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("box yes\nrestarted yes\nlisted yes\nleft yes\n"), std::string::npos) << said;
    EXPECT_EQ(wineNames(cellar), std::vector<std::string>{"Far Estate Reserve"});
}

/* Wines another file or device stored with values the form cannot show as they are (a Bottles count
 * outside its spin range, dates it cannot read): a person clicks through them in the list without
 * touching a field, and leaves (tests/drive_untouched.sh).  The file holds what it held. */
TEST(Program, WinesLeftUntouchedInTheDetailsFormKeepTheirStoredValues)
{
    if (system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed (scripts/deps installs it)";
    const std::string cellar = std::string(getenv("HOME")) + "/corkLedger.sqlite";
    const char *rows = "SELECT \"Display Name\" || '|' || \"Bottles\" || '|' || \"Drink After\" || '|' || "
                       "\"Last Purchased\" || '|' || \"Bottle Value\" || '|' || \"Sync Status\" FROM wines "
                       "ORDER BY \"Display Name\"";
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(cellar.c_str(), &db), SQLITE_OK);
        char *err = nullptr;
        EXPECT_EQ(sqlite3_exec(db,
                               "CREATE TABLE wines (\"Display Name\" TEXT PRIMARY KEY, \"Winery\" TEXT, "
                               "\"Bottles\" INTEGER, \"Drink After\" TEXT, \"Last Purchased\" TEXT, "
                               "\"Bottle Value\" REAL, \"Sync Status\" INTEGER);"
                               "INSERT INTO wines VALUES ('Big Cellar', 'Alpha', 150000, '31/12/2020', "
                               "'2023-02-30', 1.126, 0);"
                               "INSERT INTO wines VALUES ('Minus', 'Beta', -1, '2023-2-3', '', 3.25, 0);",
                               nullptr, nullptr, &err),
                  SQLITE_OK)
            << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
    }
    const std::vector<std::string> before = columnOf(cellar, rows, 0);
    ASSERT_EQ(before.size(), 2u);
    int code = -1;
    std::string said;
    ASSERT_NO_FATAL_FAILURE(drive(DRIVE_UNTOUCHED, "", &code, &said));
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("status 0\n"), std::string::npos) << said;
    EXPECT_EQ(columnOf(cellar, rows, 0), before);
}

} // namespace
