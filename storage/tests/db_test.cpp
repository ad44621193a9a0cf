/*
 * The database layer's handles: open, extend, save, close, the columns of
 * SQLite tables and why an open failed, on real files in the test's
 * temporary folder.
 */
#include "platform/platform.h"
#include "storage/db.h"
#include "storage/tests/test_tuples.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

// No test closes its handles in a TearDown, and several end with some still open. Others expect
// numbering to begin at 0, so every test counts on starting with an empty handle table.
class DbTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Must come before the first db_open of a test: the tests below compare handle numbers
        // from 0 up.
        db_init();
        path = tempPath("cellar.sqlite");
    }
    std::string path;
};

// The statement is checked twice, in the log line and in sqlite_master, where SQLite keeps the
// text of the statement that made a table. The log line adds a space and a line feed to it, the
// stored text does not.
TEST_F(DbTest, OneStringFieldCreatesTheTableText)
{
    LogCapture log("db", LOG_ERR | LOG_WARN | LOG_INFO);
    TestTuple t("t");
    // The first field becomes the primary key.
    t.add("k", ET_STRING, 10);
    int h = db_open(path.c_str(), t.get(), DB_TYPE_SQLITE, 0);
    ASSERT_GE(h, 0);
    EXPECT_TRUE(log.contains("Creating table t with statement CREATE TABLE t (\"k\" TEXT PRIMARY KEY) \n"));
    // Read back while the handle is still open, so the new table must already be in the file by
    // then and not wait for the close.
    EXPECT_EQ(querySql(path, "SELECT sql FROM sqlite_master WHERE name = 't'"),
              "CREATE TABLE t (\"k\" TEXT PRIMARY KEY)");
    EXPECT_EQ(db_close(h, 1), 0);
}

// Labels give no column: the heading before "Display Name" is passed over and the key falls on the
// first real field. The ET_SYNC_BITS column is created here without a default, unlike the "Sync
// Status" column added by ALTER TABLE in the next test.
TEST_F(DbTest, EveryKindGetsItsColumnType)
{
    LogCapture log("db", LOG_ERR | LOG_WARN | LOG_INFO);
    TestTuple t("wines");
    t.addLabel("Wine Information:");
    t.add("Display Name", ET_STRING, 60);
    // Each column is named after the number of its kind, so the expected text also pins those
    // numbers: ET_INT gives "c0", ET_CHAIN_STRING gives "c13". Renumbering a kind breaks this test
    // even if its column type stays the same.
    const int kinds[] = {ET_INT,   ET_INT64, ET_FLOAT,     ET_INT_TEXT,  ET_CHOICE_STRING, ET_CHOICE_INDEX,
                         ET_IMAGE, ET_DATE,  ET_LONG_TEXT, ET_SYNC_BITS, ET_CHAIN_STRING};
    for (int kind : kinds)
        t.add(("c" + std::to_string(kind)).c_str(), kind, 8);
    t.addLabel("Storage:");
    ASSERT_GE(db_open(path.c_str(), t.get(), DB_TYPE_SQLITE, 0), 0);
    EXPECT_TRUE(log.contains("CREATE TABLE wines (\"Display Name\" TEXT PRIMARY KEY, \"c0\" INTEGER, "
                             "\"c1\" INTEGER, \"c2\" REAL, \"c4\" INTEGER, \"c5\" TEXT, \"c6\" INTEGER, "
                             "\"c7\" BLOB, \"c8\" TEXT, \"c9\" TEXT, \"c11\" INTEGER, \"c13\" TEXT) \n"));
}

// The table starts with the key alone, so each of the three other fields needs its own ALTER
// TABLE. A second open with the same tuple must find them all and change nothing.
TEST_F(DbTest, MissingColumnsAreAddedOnceWithTheirTexts)
{
    // The row goes in before the columns exist, so that it can show later what the default does to
    // old rows.
    ASSERT_TRUE(execSql(path, "CREATE TABLE t (\"k\" TEXT PRIMARY KEY); INSERT INTO t VALUES ('old');"));
    TestTuple t("t");
    t.add("k", ET_STRING, 10);
    t.add("n", ET_INT);
    t.add("Sync Status", ET_SYNC_BITS);
    t.add("img", ET_IMAGE);
    {
        // This capture ends with the block, so the lines of the first open stay apart from the
        // zero counts expected of the second.
        LogCapture log("db", LOG_ERR | LOG_WARN | LOG_INFO);
        int h = db_open(path.c_str(), t.get(), DB_TYPE_SQLITE, 0);
        ASSERT_GE(h, 0);
        EXPECT_TRUE(
            log.contains("Extending table t with statement ALTER TABLE t ADD COLUMN \"n\" INTEGER\n"));
        // After DEFAULT, SQLite takes the double-quoted "0" as a string, and the INTEGER column
        // turns it into the number 0.
        EXPECT_TRUE(log.contains("Extending table t with statement ALTER TABLE t ADD COLUMN \"Sync Status\" "
                                 "INTEGER DEFAULT \"0\"\n"));
        EXPECT_TRUE(log.contains("Extending table t with statement ALTER TABLE t ADD COLUMN \"img\" BLOB\n"));
        EXPECT_EQ(log.count("Extending table"), 3u);
        db_close(h, 0);
    }
    // The old row was never updated: SQLite supplies the default for rows written before the
    // column was added.
    EXPECT_EQ(querySql(path, "SELECT \"Sync Status\" FROM t WHERE k = 'old'"), "0");
    LogCapture again("db", LOG_ERR | LOG_WARN | LOG_INFO);
    int h = db_open(path.c_str(), t.get(), DB_TYPE_SQLITE, 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(again.count("Extending table"), 0u);
    EXPECT_EQ(again.count("Creating table"), 0u);
    db_close(h, 0);
}

// SQLite treats column names that differ in case alone as the same, so an ALTER TABLE for "key"
// beside "KEY" would fail as a duplicate. The two longer names, of 17 and 18 characters, check
// that length does not spoil the match.
TEST_F(DbTest, ColumnsAreMatchedWithoutCaseAndBeyondSeventeenCharacters)
{
    ASSERT_TRUE(execSql(path, "CREATE TABLE t (\"KEY\" TEXT PRIMARY KEY, \"an eighteen chars\" TEXT)"));
    TestTuple t("t");
    t.add("key", ET_STRING, 10);
    t.add("an eighteen chars", ET_STRING, 10); /* 17 characters */
    // 18 characters, and the one field the table lacks. The first open adds it.
    t.add("eighteen character", ET_STRING, 10);
    LogCapture log("db", LOG_ERR | LOG_WARN | LOG_INFO);
    int h = db_open(path.c_str(), t.get(), DB_TYPE_SQLITE, 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(log.count("Extending table"), 1u);
    db_close(h, 0);
    h = db_open(path.c_str(), t.get(), DB_TYPE_SQLITE, 0);
    ASSERT_GE(h, 0);
    // The capture spans both opens, so a total still at 1 means the second open recognised the
    // 18-character name. Had it been compared in a shortened form, another ALTER TABLE would have
    // been tried.
    EXPECT_EQ(log.count("Extending table"), 1u);
    db_close(h, 0);
}

// Cutting the definition at every comma would break "x,y" into two pieces and part the CHECK text
// inside 'a,b'. The field would then seem to be missing and an "Extending table" line would
// appear, so a count of zero shows that all three columns were matched.
TEST_F(DbTest, OddColumnDefinitionsAreReadAsDeclared)
{
    /* Commas and parentheses inside definitions do not split a column. */
    ASSERT_TRUE(execSql(path, "CREATE TABLE t (\"k\" TEXT PRIMARY KEY CHECK (k <> 'a,b'), "
                              "\"n\" INTEGER DEFAULT (1 + 2), \"x,y\" TEXT)"));
    TestTuple t("t");
    t.add("k", ET_STRING, 10);
    t.add("n", ET_INT);
    t.add("x,y", ET_STRING, 5);
    LogCapture log("db", LOG_ERR | LOG_WARN | LOG_INFO);
    int h = db_open(path.c_str(), t.get(), DB_TYPE_SQLITE, 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(log.count("Extending table"), 0u);
    db_close(h, 0);
}

// SQLite lists views and tables in the same schema table and they share one set of names, so a
// CREATE TABLE for "wines" could not succeed here. The open has to notice the kind of object and
// say so.
TEST_F(DbTest, AViewNamedLikeTheTableIsAClearError)
{
    ASSERT_TRUE(
        execSql(path, "CREATE TABLE real_wines (k TEXT); CREATE VIEW wines AS SELECT k FROM real_wines;"));
    TestTuple t("wines");
    t.add("k", ET_STRING, 10);
    LogCapture lite("liteSQL", LOG_ERR | LOG_WARN);
    EXPECT_EQ(db_open(path.c_str(), t.get(), DB_TYPE_SQLITE, 0), -1);
    EXPECT_TRUE(lite.contains("Database object wines is a view, not a table"));
    /* The handle was freed and the connection closed: ten opens still fit. */
    TestTuple other("other");
    // Had the failed open kept handle 0, the first open in this loop would return 1 and the last
    // would return -1.
    other.add("k", ET_STRING, 10);
    for (int i = 0; i < DB_MAX_HANDLES; i++)
        EXPECT_EQ(db_open(path.c_str(), other.get(), DB_TYPE_SQLITE, 0), i);
}

// SQLite reads a file lazily: opening the connection succeeds even on a file that is no database,
// and the error comes when the schema is first read. The open therefore fails with a live
// connection in hand, which it must close itself because the caller gets no handle to close.
TEST_F(DbTest, AFailedOpenClosesItsOwnConnection)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("this is no SQLite file, but it is long enough to have a header of sorts........", f);
    fclose(f);
    TestTuple t("t");
    t.add("k", ET_STRING, 10);
    LogCapture lite("liteSQL", LOG_ERR | LOG_WARN | LOG_INFO);
    EXPECT_EQ(db_open(path.c_str(), t.get(), DB_TYPE_SQLITE, 0), -1);
    // The spelling is that of the log message and has to match it letter for letter.
    EXPECT_EQ(lite.count("openned with handle"), 1u);
    EXPECT_EQ(lite.count("slCloseDb: Handle"), 1u);
}

// The connection is counted by its users: the second open adds no "openned" line, the first close
// leaves the connection alone, and the last one closes it.
TEST_F(DbTest, TwoTuplesOnOnePathShareOneConnection)
{
    TestTuple a("a"), b("b");
    a.add("k", ET_STRING, 10);
    b.add("k", ET_STRING, 10);
    LogCapture lite("liteSQL", LOG_ERR | LOG_WARN | LOG_INFO);
    int ha = db_open(path.c_str(), a.get(), DB_TYPE_SQLITE, 0);
    int hb = db_open(path.c_str(), b.get(), DB_TYPE_SQLITE, 0);
    ASSERT_GE(ha, 0);
    ASSERT_GE(hb, 0);
    EXPECT_NE(ha, hb);
    EXPECT_EQ(lite.count("openned with handle"), 1u);
    EXPECT_EQ(db_close(ha, 1), 0);
    EXPECT_EQ(lite.count("slCloseDb: Handle"), 0u);
    b.setText(0, "still open");
    // Adding a row through hb after ha is closed proves that the shared connection still works,
    // beyond the missing close line in the log.
    EXPECT_GE(db_addEntry(hb, -1), 0);
    EXPECT_EQ(db_close(hb, 1), 0);
    EXPECT_EQ(lite.count("slCloseDb: Handle"), 1u);
    EXPECT_EQ(querySql(path, "SELECT k FROM b"), "still open");
}

// Sharing goes by the kind of back-end as well as the path. If the path alone decided, the
// settings handle would be given the SQLite connection already open on it.
TEST_F(DbTest, ASettingsOpenOnTheSamePathDoesNotTakeTheSqliteConnection)
{
    TestTuple s("config");
    s.add("ConfigName", ET_STRING, 20);
    s.setText(0, "Main");
    TestTuple t("t");
    t.add("k", ET_STRING, 10);
    int ht = db_open(path.c_str(), t.get(), DB_TYPE_SQLITE, 0);
    ASSERT_GE(ht, 0);
    int hs = db_open(path.c_str(), s.get(), DB_TYPE_SETTINGS, 0);
    ASSERT_GE(hs, 0) << "the settings-file back-end did not open";
    // Closed without a save, so that no settings text is written over the SQLite file at the same
    // path.
    EXPECT_EQ(db_close(hs, 0), 0);
    t.setText(0, "x");
    // The SQLite handle must still take a row after its neighbour on the same path has come and
    // gone.
    EXPECT_GE(db_addEntry(ht, -1), 0);
    EXPECT_EQ(db_close(ht, 0), 0);
}

// Handles are handed out from 0 upwards, and the open after the last free one gives -1. Once 3 is
// closed the next open returns 3, so a number kept after its close may later name another
// database.
TEST_F(DbTest, TenHandlesThenAFreedNumberIsReused)
{
    TestTuple t("t");
    t.add("k", ET_STRING, 10);
    for (int i = 0; i < DB_MAX_HANDLES; i++)
        ASSERT_EQ(db_open(path.c_str(), t.get(), DB_TYPE_SQLITE, 0), i);
    EXPECT_EQ(db_open(path.c_str(), t.get(), DB_TYPE_SQLITE, 0), -1);
    EXPECT_EQ(db_close(3, 0), 0);
    EXPECT_EQ(db_open(path.c_str(), t.get(), DB_TYPE_SQLITE, 0), 3);
}

// The tuple given to db_open is block 0 and each db_extendTuple returns the index of the block it
// took, here 1 to 5. The next one is refused and must leave the table as it was.
TEST_F(DbTest, TheSeventhBlockIsRefused)
{
    TestTuple t("t");
    t.add("k", ET_STRING, 10);
    // A deque leaves its elements where they are when it grows, so the tuples already handed to
    // the layer stay at the same address. A vector could move them.
    std::deque<TestTuple> blocks;
    int h = db_open(path.c_str(), t.get(), DB_TYPE_SQLITE, 0);
    ASSERT_GE(h, 0);
    for (int i = 1; i < DB_MAX_BLOCKS; i++) {
        TestTuple &b = blocks.emplace_back("t");
        b.add(("f" + std::to_string(i)).c_str(), ET_INT);
        EXPECT_EQ(db_extendTuple(h, b.get()), i);
    }
    TestTuple &seventh = blocks.emplace_back("t");
    seventh.add("f7", ET_INT);
    LogCapture log("db", LOG_ERR | LOG_WARN);
    EXPECT_EQ(db_extendTuple(h, seventh.get()), -1);
    EXPECT_TRUE(log.contains("All tuple blocks used for database: " + path));
    // Six columns are k and f1 to f5. A seventh would mean that f7 was added to the table before
    // its block was refused.
    EXPECT_EQ(querySql(path, "SELECT count(*) FROM pragma_table_info('t')"), "6");
    EXPECT_EQ(db_extendTuple(h, nullptr), -1);
    EXPECT_TRUE(log.contains("Null parameter when extending tuple"));
}

// The key's text becomes a section name in a settings file, so a first field of another kind is
// refused. A leading label counts as the first field here, while for an SQLite table it is
// skipped.
TEST_F(DbTest, ASettingsFileNeedsAStringKey)
{
    struct Case {
        bool label;
        int kind;
    } cases[] = {{false, ET_INT}, {true, ET_INT}, {false, ET_FLOAT}};
    for (const Case &c : cases) {
        TestTuple t("config");
        if (c.label)
            t.addLabel("Heading");
        t.add("Key", c.kind);
        LogCapture log("db", LOG_ERR | LOG_WARN);
        EXPECT_EQ(db_open(tempPath("x.cfg").c_str(), t.get(), DB_TYPE_SETTINGS, 0), -1);
        // With the label in front, the number in the message is that of the label and not that of
        // the ET_INT field after it.
        int first = c.label ? ET_LABEL : c.kind;
        EXPECT_TRUE(log.contains("First field must be string not: " + std::to_string(first)));
    }
}

TEST_F(DbTest, BadArgumentsAreRefused)
{
    TestTuple t("t");
    t.add("k", ET_STRING, 10);
    LogCapture log("db", LOG_ERR | LOG_WARN);
    EXPECT_EQ(db_open(nullptr, t.get(), DB_TYPE_SQLITE, 0), -1);
    EXPECT_EQ(db_open(path.c_str(), nullptr, DB_TYPE_SQLITE, 0), -1);
    EXPECT_TRUE(log.contains("Null parameter when opening database"));
    // A type that matches neither back-end.
    EXPECT_EQ(db_open(path.c_str(), t.get(), 2, 0), -1);
    EXPECT_TRUE(log.contains("Invalid database type: 2"));
    EXPECT_EQ(db_open(std::string(300, 'p').c_str(), t.get(), DB_TYPE_SQLITE, 0), -1);
    EXPECT_TRUE(log.contains("Database path too long"));
    // One below the range, one inside it and one past its end. Handle 0 is in range but not open,
    // which also shows that none of the failed opens above left a handle behind.
    for (int h : {-1, 0, (int)DB_MAX_HANDLES}) {
        EXPECT_EQ(db_save(h), -1);
        EXPECT_EQ(db_close(h, 0), -1);
        EXPECT_EQ(db_extendTuple(h, t.get()), -1);
        EXPECT_TRUE(log.contains("Invalid DB Handle " + std::to_string(h)));
    }
}

// The same number gives 0 while the handle is open and -1 after the close.
TEST_F(DbTest, SaveReportsTheCommit)
{
    TestTuple t("t");
    t.add("k", ET_STRING, 10);
    int h = db_open(path.c_str(), t.get(), DB_TYPE_SQLITE, 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(db_save(h), 0);
    db_close(h, 0);
    EXPECT_EQ(db_save(h), -1);
}

/* ---- why an open failed ------------------------------------------------------------------------- */

struct FaultCase {
    // Becomes the end of the test's name, so GoogleTest accepts letters, digits and underscores
    // here but no spaces.
    const char *what;
    /* Puts what the case needs at path; a lock it takes is held in lock until the case ends. */
    void (*make)(const std::string &path, std::unique_ptr<ExclusiveLock> &lock);
    int fault;
    // A part of the message, looked for anywhere in the text that db_lastFault gives.
    const char *words;
};

// Takes the path and db_init from DbTest and adds the parameter, so each case runs on a fresh
// path.
class OpenFault : public DbTest, public ::testing::WithParamInterface<FaultCase>
{
};

/* A failed open says why, and tries nothing more on a table it could not look at; a good open afterwards
 * forgets the fault. */
TEST_P(OpenFault, IsNamedByItsKindAndSQLitesWords)
{
    // Declared outside the case's function so that the lock outlasts make and is still held during
    // the open.
    std::unique_ptr<ExclusiveLock> lock;
    GetParam().make(path, lock);
    TestTuple t("wines");
    t.add("k", ET_STRING, 10);
    // Without any wait the locked case fails at once. The call returns the earlier setting, which
    // is kept to be put back.
    int wait = db_setLockWait(0);
    LogCapture lite("liteSQL", LOG_ERR | LOG_WARN);
    EXPECT_EQ(db_open(path.c_str(), t.get(), DB_TYPE_SQLITE, 0), -1);
    // Put back before the checks, because a failing ASSERT below would leave the test early and
    // the short wait would stay.
    db_setLockWait(wait);
    const char *words = nullptr;
    EXPECT_EQ(db_lastFault(&words), GetParam().fault);
    ASSERT_NE(words, nullptr);
    EXPECT_NE(std::string(words).find(GetParam().words), std::string::npos) << words;
    EXPECT_EQ(lite.count("CREATE TABLE"), 0u) << "no table is made where none could be looked at";

    lock.reset();
    TestTuple fresh("fresh");
    fresh.add("k", ET_STRING, 10);
    // The good open needs another file, as path still holds whatever the case put there.
    EXPECT_GE(db_open(tempPath("other.sqlite").c_str(), fresh.get(), DB_TYPE_SQLITE, 0), 0);
    // Null is allowed when the words are not wanted.
    EXPECT_EQ(db_lastFault(nullptr), DB_FAULT_NONE);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OpenFault,
    ::testing::Values(FaultCase{"NotADatabase",
                                [](const std::string &p, std::unique_ptr<ExclusiveLock> &) {
                                    FILE *f = fopen(p.c_str(), "wb");
                                    ASSERT_NE(f, nullptr);
                                    // Longer than SQLite's 100-byte header, so a full header is
                                    // read and found to be wrong.
                                    fputs(std::string(4096, 'x').c_str(), f);
                                    fclose(f);
                                },
                                DB_FAULT_NOT_DATABASE, "file is not a database"},
                      FaultCase{"Folder",
                                [](const std::string &p, std::unique_ptr<ExclusiveLock> &) {
                                    ASSERT_EQ(plat_makeDirs(p.c_str()), 0);
                                },
                                DB_FAULT_CANNOT_OPEN, "unable to open database file"},
                      FaultCase{"ViewInPlaceOfTheTable",
                                [](const std::string &p, std::unique_ptr<ExclusiveLock> &) {
                                    // SQLite itself has no complaint about this file. The fault
                                    // and its words come from the layer's own look at what "wines"
                                    // is.
                                    ASSERT_TRUE(execSql(
                                        p, "CREATE TABLE t (k TEXT); CREATE VIEW wines AS SELECT k FROM t;"));
                                },
                                DB_FAULT_NOT_TABLE, "wines is a view, not a table"},
                      FaultCase{"LockedByAnotherConnection",
                                [](const std::string &p, std::unique_ptr<ExclusiveLock> &lock) {
                                    // The table already has the column the tuple asks for, so the
                                    // lock is the one thing that can make the open fail.
                                    ASSERT_TRUE(execSql(p, "CREATE TABLE wines (k TEXT PRIMARY KEY);"));
                                    lock.reset(new ExclusiveLock(p));
                                    ASSERT_TRUE(lock->held());
                                },
                                DB_FAULT_LOCKED, "database is locked"}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.what); });
