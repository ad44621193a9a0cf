/*
 * The SQLite back-end on its own: the statements it logs, its brackets, and
 * its answers to failures.
 */
#include "storage/sqlite_backend.h"
#include "storage/tests/test_tuples.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

// Runs the back-end's calls against a table in a temporary file and checks them three ways: by
// return value, by the captured "liteSQL" log, and by reading the file again through its path.
// SetUp creates the table, opens the handle and describes the columns in a tuple whose fields the
// calls take. Writes go from slStartChange through the setters to slAdd or slUpdate; reads go from
// slFindIndex or slIndexInfo through the getters to slEndFind. Both use the one handle, so an open
// find has to be ended before a change can start.
class SqliteTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dbOps ops{};
        slInitOps(&ops);
        path = tempPath("back.sqlite");
        // The primary key on "k" is what makes a second row with the same key fail, and the column
        // order here is the order ColumnsComeFromTheTableInfo expects.
        ASSERT_TRUE(execSql(path, "CREATE TABLE t (\"k\" TEXT PRIMARY KEY, \"i\" INTEGER, \"f\" REAL, "
                                  "\"s\" TEXT, \"img\" BLOB, \"flag\" INTEGER)"));
        h = slOpenDb(path.c_str(), 0);
        ASSERT_NE(h, 0);
        k = t.add("k", ET_STRING, 20);
        i = t.add("i", ET_INT);
        f = t.add("f", ET_FLOAT);
        s = t.add("s", ET_STRING, 20);
        img = t.add("img", ET_IMAGE);
        flag = t.add("flag", ET_SYNC_BITS);
    }
    void TearDown() override
    {
        // Some tests finish with a find still open; slEndFind also answers 0 when none is, so it
        // can be called unconditionally before the close.
        slEndFind(h);
        EXPECT_EQ(slCloseDb(h), 0);
    }
    /* Inserts one row through a change. */
    int insert(const char *key, int value, const char *text, int bits)
    {
        // EXPECT, because GoogleTest's ASSERT macros cannot be used in a function that returns a
        // value. The 0 starts an insert; updates pass 1.
        EXPECT_EQ(slStartChange(h, 0, &t.field(k), key), 0);
        slSetString(h, key, &t.field(k), key);
        slSetNum(h, key, &t.field(i), value);
        slSetString(h, key, &t.field(s), text);
        slSetNum(h, key, &t.field(flag), bits);
        return slAdd(h, "t");
    }

    std::string path;
    dbBackHandle h = 0;
    TestTuple t{"t"};
    int k, i, f, s, img, flag;
};

TEST_F(SqliteTest, AnInsertLogsItsStatementAndBindsTheImage)
{
    LogCapture log("liteSQL", LOG_ERR | LOG_WARN | LOG_INFO);
    // Twelve further bytes are zero, so there are zeros inside and at the end; the length of 16
    // and the 32 hex digits below prove that none of them cut the image short.
    unsigned char bytes[16] = {1, 2, 0, 4};
    ASSERT_EQ(slStartChange(h, 0, &t.field(k), "r1"), 0);
    slSetString(h, "r1", &t.field(k), "r1");
    slSetNum(h, "r1", &t.field(i), 5);
    // 2.5 is exact in binary, so it reads back without rounding digits.
    slSetFloat(h, "r1", &t.field(f), 2.5f);
    slSetString(h, "r1", &t.field(s), "a'b");
    slSetBlob(h, "r1", &t.field(img), bytes, sizeof(bytes));
    EXPECT_EQ(slAdd(h, "t"), 1);
    // The quote in a'b is doubled, the image appears only as a bound ?, and "flag", which was
    // never set, is missing from the column list.
    EXPECT_TRUE(log.contains("Adding row = INSERT INTO t (\"k\", \"i\", \"f\", \"s\", \"img\") "
                             "VALUES ('r1', 5, 2.500000, 'a''b', ?)\n"));
    EXPECT_TRUE(log.contains("Blob set: 16, "));
    EXPECT_EQ(querySql(path, "SELECT s FROM t"), "a'b");
    EXPECT_EQ(querySql(path, "SELECT length(img) || ':' || hex(img) FROM t"),
              "16:01020004000000000000000000000000");
    EXPECT_EQ(querySql(path, "SELECT typeof(f) || ':' || f FROM t"), "real:2.5");
}

TEST_F(SqliteTest, AnUpdateAndADeleteLogTheirStatements)
{
    ASSERT_EQ(insert("o'k", 1, "x", 0), 1);
    LogCapture log("liteSQL", LOG_ERR | LOG_WARN | LOG_INFO);
    ASSERT_EQ(slStartChange(h, 1, &t.field(k), "o'k"), 0);
    slSetNum(h, "o'k", &t.field(i), 7);
    slSetString(h, "o'k", &t.field(s), "y;z");
    // Success is 0 here, whereas slAdd answers with a positive number.
    EXPECT_EQ(slUpdate(h, "t"), 0);
    EXPECT_TRUE(log.contains("Updating row = UPDATE t SET \"i\" = 7, \"s\" = 'y;z' WHERE \"k\" = 'o''k'\n"));
    EXPECT_EQ(querySql(path, "SELECT i || s FROM t"), "7y;z");
    EXPECT_EQ(slDelete(h, "t", &t.field(k), "o'k"), 0);
    EXPECT_TRUE(log.contains("Deleting row = DELETE FROM t WHERE \"k\" = 'o''k';\n"));
    EXPECT_EQ(querySql(path, "SELECT count(*) FROM t"), "0");
    // Deleting a row that does not exist is no error, unlike updating one; a null key field is
    // refused.
    EXPECT_EQ(slDelete(h, "t", &t.field(k), "nobody"), 0);
    EXPECT_EQ(slDelete(h, "t", nullptr, "nobody"), -1);
}

TEST_F(SqliteTest, AFindKeepsItsStatementUntilEndFind)
{
    ASSERT_EQ(insert("a", 3, "three", 0), 1);
    LogCapture log("liteSQL", LOG_ERR | LOG_WARN | LOG_INFO);
    EXPECT_EQ(slFindIndex(h, "t", &t.field(k), "a"), 1);
    EXPECT_TRUE(log.contains("Looking for row = SELECT * FROM t WHERE \"k\" = 'a' ORDER BY \"k\"\n"));
    EXPECT_EQ(slGetNum(h, "a", &t.field(i), -1), 3);
    EXPECT_STREQ(slGetString(h, "a", &t.field(s), "def"), "three");
    // A copied descriptor with another name stands for a column the result lacks, so the getter
    // falls back to its last argument.
    fieldDesc unknown = t.field(i);
    snprintf(unknown.name, sizeof(unknown.name), "nope");
    EXPECT_EQ(slGetNum(h, "a", &unknown, -1), -1);
    // Refused only while the find is open: the same call succeeds after slEndFind.
    EXPECT_EQ(slStartChange(h, 0, &t.field(k), "b"), -1);
    EXPECT_TRUE(log.contains("Currently in a change"));
    EXPECT_EQ(slEndFind(h), 0);
    EXPECT_EQ(slEndFind(h), 0);
    EXPECT_EQ(slStartChange(h, 0, &t.field(k), "b"), 0);
    /* A find without a row answers the getters with their defaults. */
    EXPECT_EQ(slFindIndex(h, "t", &t.field(k), "zzz"), 0);
    EXPECT_EQ(slGetNum(h, "zzz", &t.field(i), -5), -5);
}

TEST_F(SqliteTest, AnEmptyChangeOrAnUnknownRowIsRefused)
{
    LogCapture log("liteSQL", LOG_ERR | LOG_WARN);
    ASSERT_EQ(slStartChange(h, 0, &t.field(k), "x"), 0);
    // No setter was called, so both lists are empty. The refusal does not block the next
    // slStartChange.
    EXPECT_EQ(slAdd(h, "t"), -1);
    EXPECT_TRUE(log.contains("List sizes too small: 0, 0"));
    ASSERT_EQ(slStartChange(h, 1, &t.field(k), "x"), 0);
    slSetNum(h, "x", &t.field(i), 1);
    // To SQLite an UPDATE that matches no row is a success; the back-end turns it into -1.
    EXPECT_EQ(slUpdate(h, "t"), -1);
    EXPECT_TRUE(log.contains("No row changed by update: UPDATE t SET \"i\" = 1 WHERE \"k\" = 'x'"));
}

TEST_F(SqliteTest, KeyListingWithAMatchField)
{
    // Inserted out of order, so that a before b can only come from the ORDER BY; c has another
    // flag and must be left out.
    ASSERT_GE(insert("b", 1, "", 1), 0);
    ASSERT_GE(insert("a", 1, "", 1), 0);
    ASSERT_GE(insert("c", 1, "", 2), 0);
    t.i32(flag) = 1;
    LogCapture log("liteSQL", LOG_ERR | LOG_WARN | LOG_INFO);
    int longest = -1;
    EXPECT_EQ(slIndexInfo(h, "t", &t.field(k), &t.field(flag), 1, &longest), 2);
    // The quoted '1' still matches the stored number, because SQLite applies numeric affinity when
    // comparing with an INTEGER column.
    EXPECT_TRUE(
        log.contains("Looking for = SELECT DISTINCT \"k\" FROM t WHERE \"flag\" = '1' ORDER BY \"k\"\n"));
    EXPECT_EQ(longest, 1);
    EXPECT_STREQ(slIndexName(h, 0), "a");
    EXPECT_STREQ(slIndexName(h, 1), "b");
    // An index past the last key answers null.
    EXPECT_EQ(slIndexName(h, 2), nullptr);
    slEndFind(h);
    EXPECT_EQ(slIndexInfo(h, "t", &t.field(k), nullptr, 0, &longest), 3);
    EXPECT_TRUE(log.contains("Looking for = SELECT ALL \"k\" FROM t ORDER BY \"k\"\n"));
}

TEST_F(SqliteTest, FailuresReportSqlitesMessage)
{
    LogCapture log("liteSQL", LOG_ERR | LOG_WARN);
    EXPECT_EQ(slPrepare(h, "SELEKT nothing"), nullptr);
    EXPECT_TRUE(log.contains("Cannot prepare statement: SELEKT nothing, err = "));
    ASSERT_EQ(insert("dup", 1, "", 0), 1);
    EXPECT_EQ(insert("dup", 2, "", 0), -1);
    EXPECT_TRUE(log.contains("UNIQUE constraint failed"));
    // SQLite can create a missing file but not a missing directory, so the open fails and the
    // handle is 0.
    EXPECT_EQ(slOpenDb((tempPath("no-such-dir") + "/x.sqlite").c_str(), 0), 0);
    EXPECT_TRUE(log.contains("Cannot open database: "));
    EXPECT_EQ(slGetColumns(h, "missing"), nullptr);
}

TEST_F(SqliteTest, ColumnsComeFromTheTableInfo)
{
    ASSERT_TRUE(execSql(path, "ALTER TABLE t ADD COLUMN \"Sync Status\" INTEGER DEFAULT \"0\""));
    // The table was created as t; SQLite compares table names without regard to case.
    dbColumn *cols = slGetColumns(h, "T");
    ASSERT_NE(cols, nullptr);
    std::string names;
    for (dbColumn *c = cols; c; c = c->next)
        names += std::string(c->colName) + ":" + std::to_string(c->colType) + " ";
    // TEXT and BLOB columns both report 3, so colType alone does not tell an image from a string.
    EXPECT_EQ(names, "k:3 i:0 f:2 s:3 img:3 flag:0 Sync Status:0 ");
    free(cols);
}

/* Another connection keeps the file locked past the time-out: the find and the listing that could not
 * run answer as errors, never as "no such row" or an empty list. */
TEST_F(SqliteTest, ALockedDatabaseFailsFindsAndListingsAsErrors)
{
    ASSERT_EQ(insert("r1", 1, "a", 0), 1);
    ASSERT_EQ(insert("r2", 2, "b", 0), 2);
    // A short wait lets the three blocked calls below give up quickly.
    ASSERT_EQ(slSetBusyTimeout(h, 50), 0);
    LogCapture log("liteSQL", LOG_ERR | LOG_WARN);
    {
        // The lock lasts until the end of this block; the calls after it need the file free again.
        ExclusiveLock lock(path);
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(slFindIndex(h, "t", &t.field(k), "r1"), -1);
        slEndFind(h);
        int longest = 99;
        EXPECT_EQ(slIndexInfo(h, "t", &t.field(k), nullptr, 0, &longest), -1);
        EXPECT_EQ(slIndexName(h, 0), nullptr);
        slEndFind(h);
        // The insert helper expects slStartChange to succeed even under the lock, so the -1 comes
        // from slAdd.
        EXPECT_EQ(insert("r3", 3, "c", 0), -1);
    }
    EXPECT_TRUE(log.contains("Database is locked, err = database is locked"));

    EXPECT_EQ(slFindIndex(h, "t", &t.field(k), "r1"), 1);
    slEndFind(h);
    int longest = 0;
    // Two rows, not three: the insert that failed under the lock left nothing behind.
    EXPECT_EQ(slIndexInfo(h, "t", &t.field(k), nullptr, 0, &longest), 2);
    EXPECT_STREQ(slIndexName(h, 0), "r1");
    EXPECT_STREQ(slIndexName(h, 1), "r2");
    slEndFind(h);
}

/* A lock let go within the busy time-out only delays the find; the default time-out is in force from the
 * open on. */
TEST_F(SqliteTest, AFindWaitsForALockThatIsLetGo)
{
    ASSERT_EQ(insert("r1", 7, "a", 0), 1);
    std::atomic<int> state{0}; /* 1 once the holder has the lock, -1 when it could not take it */
    std::atomic<bool> finding{false};
    std::thread holder([&] {
        ExclusiveLock lock(path);
        state = lock.held() ? 1 : -1;
        if (!lock.held())
            return;
        /* Let go a while after the find has begun, so that it has to wait. */
        while (!finding)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The default time-out has to be longer than this hold, or the find would fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    // Either outcome in the holder makes state nonzero, so a failed lock cannot hang this loop.
    while (state == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Not an ASSERT: returning before the join would destroy a joinable std::thread, which
    // terminates the program.
    EXPECT_EQ(state, 1);
    finding = true;
    EXPECT_EQ(slFindIndex(h, "t", &t.field(k), "r1"), 1);
    EXPECT_EQ(slGetNum(h, "r1", &t.field(i), 0), 7);
    slEndFind(h);
    holder.join();
}

/* Kept statements are rebound on every use: one find after another reads each its own row, and a
 * column added meanwhile is seen. */
TEST_F(SqliteTest, KeptStatementsAreRebound)
{
    ASSERT_EQ(insert("r1", 1, "one", 0), 1);
    ASSERT_EQ(insert("r2", 2, "two", 0), 2);
    // Going back to r1 after r2 shows that no earlier key or row lingers. The expected number is
    // the key's digit, so "r2" gives '2' - '0' = 2.
    for (const char *key : {"r1", "r2", "r1"}) {
        ASSERT_EQ(slFindIndex(h, "t", &t.field(k), key), 1) << key;
        EXPECT_EQ(slGetNum(h, key, &t.field(i), 0), key[1] - '0');
        slEndFind(h);
    }
    EXPECT_EQ(slFindIndex(h, "t", &t.field(k), "r3"), 0);
    slEndFind(h);
    void *alter = slPrepare(h, "ALTER TABLE t ADD COLUMN \"extra\" INTEGER");
    ASSERT_NE(alter, nullptr);
    EXPECT_EQ(slStep(alter), 0);
    EXPECT_EQ(slFinalize(alter), 0);
    ASSERT_TRUE(execSql(path, "UPDATE t SET extra = 42 WHERE k = 'r2'"));
    fieldDesc extra = t.field(i);
    snprintf(extra.name, sizeof extra.name, "extra");
    ASSERT_EQ(slFindIndex(h, "t", &t.field(k), "r2"), 1);
    // The same SELECT * ran before the ALTER; with its old column list the getter would answer -1
    // instead of 42.
    EXPECT_EQ(slGetNum(h, "r2", &extra, -1), 42);
    slEndFind(h);
}
