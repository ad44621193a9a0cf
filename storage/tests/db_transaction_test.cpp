/*
 * Record operations grouped in a transaction, and finds that keep their
 * statement from one key to the next, on a real SQLite file read back with a
 * connection of the test's own.
 */
#include "storage/db.h"
#include "storage/tests/test_tuples.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// A record of one label and two fields. The members key and bottles are the field indexes that add
// returned, not the values, which live in the tuple.
struct Wine {
    TestTuple t{"wines"};
    int key, bottles;
    Wine()
    {
        t.addLabel("Wine:");
        key = t.add("Display Name", ET_STRING, 60);
        bottles = t.add("Bottles", ET_INT);
    }
    void fill(const char *name, int n)
    {
        t.setText(key, name);
        t.i32(bottles) = n;
    }
};

// The tuple is a member, so it outlives the handle that SetUp opens on it and TearDown closes.
class TransactionTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        db_init();
        path = tempPath("cellar.sqlite");
        h = db_open(path.c_str(), wine.t.get(), DB_TYPE_SQLITE, 0);
        ASSERT_GE(h, 0);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when an ASSERT in SetUp failed, and then h is negative.
        if (h >= 0)
            db_close(h, 1);
    }
    // The keys in order, joined by commas. group_concat gives NULL over no rows, which coalesce
    // turns into an empty text. The reading connection is another one, so it sees committed rows
    // alone.
    std::string keys()
    {
        return querySql(path, "SELECT coalesce(group_concat(\"Display Name\", ','), '') FROM "
                              "(SELECT \"Display Name\" FROM wines ORDER BY 1)");
    }
    void add(const char *name, int n)
    {
        wine.fill(name, n);
        ASSERT_GT(db_addEntry(h, -1), 0);
    }
    // The count is set to -1 first, so a right answer must have come from the row and not from the
    // last fill. A miss gives -100, which no row here holds.
    int find(const char *name)
    {
        wine.fill(name, -1);
        return db_findEntry(h, -1) < 0 ? -100 : wine.t.i32(wine.bottles);
    }

    Wine wine;
    std::string path;
    int h = -1;
};

// The second group adds, deletes and adds again, so its commit must leave the sum of the three
// steps: Gamma alone.
TEST_F(TransactionTest, ARolledBackGroupLeavesNothingAndACommittedOneEverything)
{
    ASSERT_EQ(db_transaction(h, DB_BEGIN), 0);
    add("Alpha", 1);
    add("Beta", 2);
    ASSERT_EQ(db_transaction(h, DB_ROLLBACK), 0);
    EXPECT_EQ(keys(), "");

    ASSERT_EQ(db_transaction(h, DB_BEGIN), 0);
    add("Alpha", 1);
    wine.fill("Alpha", 1);
    ASSERT_EQ(db_deleteEntry(h), 0);
    add("Gamma", 3);
    ASSERT_EQ(db_transaction(h, DB_COMMIT), 0);
    EXPECT_EQ(keys(), "Gamma");

    // An unknown action and a handle out of range are both refused.
    EXPECT_EQ(db_transaction(h, 7), -1);
    EXPECT_EQ(db_transaction(99, DB_BEGIN), -1);
}

// Begin and commit still return 0, so a caller can group its work without asking which back-end it
// has.
TEST_F(TransactionTest, ASettingsFileHasNothingToGroup)
{
    TestTuple s{"Main"};
    s.add("Key", ET_STRING, 20);
    int file = db_open(tempPath("settings.cfg").c_str(), s.get(), DB_TYPE_SETTINGS, 0);
    ASSERT_GE(file, 0);
    EXPECT_EQ(db_transaction(file, DB_BEGIN), 0);
    EXPECT_EQ(db_transaction(file, DB_COMMIT), 0);
    db_close(file, 0);
}

TEST_F(TransactionTest, FindsGoOnAcrossChangesOfTheTableAndOfItsRows)
{
    add("Alpha", 1);
    add("Beta", 2);
    EXPECT_EQ(find("Alpha"), 1);
    EXPECT_EQ(find("Beta"), 2);
    EXPECT_EQ(find("Nobody"), -100);
    EXPECT_EQ(find("Alpha"), 1) << "a find after a miss";

    /* A new column (a schema change) and rows changed by another connection. */
    ASSERT_TRUE(execSql(path, "ALTER TABLE wines ADD COLUMN \"Outside\" TEXT"));
    ASSERT_TRUE(execSql(path, "UPDATE wines SET \"Bottles\" = 20 WHERE \"Display Name\" = 'Beta'"));
    EXPECT_EQ(find("Beta"), 20);
    int extra = wine.t.add("Extra", ET_STRING, 10);
    (void)extra;
    // The tuple has gained a field since the table was opened. The table needs its column before
    // the next find reads the record.
    ASSERT_EQ(db_updateColumns(h), 0);
    EXPECT_EQ(find("Alpha"), 1);

    /* Between finds the rows change through this handle. */
    wine.fill("Alpha", 5);
    ASSERT_EQ(db_updateEntry(h, -1), 0);
    EXPECT_EQ(find("Alpha"), 5);
    wine.fill("Beta", 0);
    // The row holds 20 bottles while the tuple says 0: the delete goes by the key alone.
    ASSERT_EQ(db_deleteEntry(h), 0);
    EXPECT_EQ(find("Beta"), -100);

    /* The connection closes and opens again: the finds start afresh. */
    ASSERT_EQ(db_close(h, 1), 0);
    h = db_open(path.c_str(), wine.t.get(), DB_TYPE_SQLITE, 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(find("Alpha"), 5);
}

} // namespace
