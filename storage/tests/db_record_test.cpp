/*
 * Record operations through the database layer on a real SQLite file: add,
 * update, delete, find, the key list and search, cleanup, the key rules, and
 * what a crafted file or a bad value cannot do.
 */
#include "platform/platform.h"
#include "storage/db.h"
#include "storage/db_internal.h"
#include "storage/sqlite_backend.h"
#include "storage/tests/test_tuples.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace
{

/* A small wine-like record: title, string key, a number, a float, a text, an image, sync bits. */
struct Record {
    // The tuple's name is the table's name, as the raw SQL in the tests below shows by asking the
    // table wines.
    TestTuple t{"wines"};
    // Positions handed back by the add calls, to be passed to field, text, i32 and the like. They
    // hold good for this tuple alone.
    int key, bottles, value, comments, label, sync;
    Record()
    {
        // The heading comes first in the tuple, yet the key is Display Name: a label is passed
        // over when the key field is chosen, a rule KeyTextRules checks.
        t.addLabel("Wine Information:");
        key = t.add("Display Name", ET_STRING, 60);
        bottles = t.add("Bottles", ET_INT);
        value = t.add("Bottle Value", ET_FLOAT);
        comments = t.add("Comments", ET_LONG_TEXT, 64);
        label = t.add("Wine Label", ET_IMAGE);
        sync = t.add("Sync Status", ET_SYNC_BITS);
        // Points into this record's own tuple. db_deleteCleanup compares its flag with this field
        // and fails when the pointer is null.
        t.get()->cleanupField = &t.field(sync);
    }
    // Sets the five plain values and leaves the label image as it is, so a test that cares about
    // the image must call setImage itself.
    void fill(const char *name, int n, float v, const char *text, int flag)
    {
        t.setText(key, name);
        t.i32(bottles) = n;
        t.f32(value) = v;
        t.setText(comments, text);
        t.i32(sync) = flag;
    }
};

// Opens a database over rec, which is then the buffer for both directions: an add or update stores
// what rec holds, a find overwrites it. TearDown runs before the members are destroyed, so the
// handle is closed while the tuple still exists.
class RecordTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        db_init();
        path = tempPath("cellar.sqlite");
        h = db_open(path.c_str(), rec.t.get(), DB_TYPE_SQLITE, 0);
        // Handle 0 is valid, hence the test against 0 and not for a non-zero value. When this
        // fails, the test body is skipped but TearDown still runs.
        ASSERT_GE(h, 0);
    }
    void TearDown() override
    {
        if (h >= 0)
            db_close(h, 1);
    }
    // Asks by path and not through h, so the number tells what has reached the file rather than
    // what the layer believes.
    std::string count()
    {
        return querySql(path, "SELECT count(*) FROM wines");
    }

    Record rec;
    std::string path;
    // Stays -1 until the open succeeds, which keeps TearDown from closing a handle that was never
    // given out.
    int h = -1;
};

} // namespace

// Takes one record through its whole life. Before each find the tuple is overwritten with other
// values under the same key, so a match afterwards can come from the file alone.
TEST_F(RecordTest, AddFindUpdateDelete)
{
    rec.fill("Rioja", 6, 12.5f, "fine", 2);
    rec.t.setImage(rec.label, TUPLE_LABEL_IMAGE_BYTES, 7);
    // Block -1 means the record as a whole, with each block the handle has; BlocksMakeOneRecord
    // shows the difference from naming one block.
    EXPECT_GT(db_addEntry(h, -1), 0);
    EXPECT_EQ(count(), "1");

    rec.fill("Rioja", 0, 0, "", 0);
    // A 10-byte image with another seed stands in the field, so the find has to replace both the
    // bytes and dispWidth.
    rec.t.setImage(rec.label, 10, 0);
    ASSERT_EQ(db_findEntry(h, -1), 0);
    EXPECT_EQ(rec.t.i32(rec.bottles), 6);
    EXPECT_EQ(rec.t.f32(rec.value), 12.5f);
    EXPECT_STREQ(rec.t.text(rec.comments), "fine");
    EXPECT_EQ(rec.t.i32(rec.sync), 2);
    EXPECT_EQ(rec.t.field(rec.label).dispWidth, TUPLE_LABEL_IMAGE_BYTES);
    EXPECT_TRUE(imageMatches(rec.t.image(rec.label), TUPLE_LABEL_IMAGE_BYTES, 7));

    rec.t.i32(rec.bottles) = 5;
    rec.t.setText(rec.comments, "drink soon");
    EXPECT_EQ(db_updateEntry(h, -1), 0);
    rec.fill("Rioja", 0, 0, "", 0);
    ASSERT_EQ(db_findEntry(h, -1), 0);
    EXPECT_EQ(rec.t.i32(rec.bottles), 5);
    EXPECT_STREQ(rec.t.text(rec.comments), "drink soon");

    EXPECT_EQ(db_deleteEntry(h), 0);
    EXPECT_EQ(count(), "0");
    // The key text is still in the tuple from the last fill, so this looks for the very row just
    // deleted.
    EXPECT_EQ(db_findEntry(h, -1), -1);
}

TEST_F(RecordTest, FindingAMissingRecordLeavesTheValues)
{
    rec.fill("nothing here", 3, 1.5f, "keep", 4);
    LogCapture log("db", LOG_ERR | LOG_WARN | LOG_INFO);
    EXPECT_EQ(db_findEntry(h, -1), -1);
    EXPECT_TRUE(log.contains("Cannot find index nothing here"));
    // The tuple keeps what the caller had put there: a miss neither blanks the fields nor loads
    // part of a record.
    EXPECT_EQ(rec.t.i32(rec.bottles), 3);
    EXPECT_STREQ(rec.t.text(rec.comments), "keep");
}

/* While another connection keeps the file locked past the time-out, a stored wine is never reported
 * missing and the key list is never short: both fail as errors, and nothing is loaded. */
TEST_F(RecordTest, ALockedDatabaseIsAnErrorNotAMissingRecordOrAShortList)
{
    for (const char *name : {"Barolo", "Rioja"}) {
        rec.fill(name, 6, 1, "x", 0);
        ASSERT_GT(db_addEntry(h, -1), 0);
    }
    // Fills the key list before the lock is taken, so that the null entry expected below proves
    // that a failed reload drops the old list instead of leaving it to be read.
    ASSERT_EQ(db_loadIndex(h, nullptr), 2);
    // Cuts the wait from the default 5000 ms to 50 ms; otherwise the statements that fail below
    // would each wait five seconds.
    ASSERT_EQ(slSetBusyTimeout(db_handleAt(h, false, "test")->backHandle, 50), 0);
    // The file holds 6 bottles and the tuple now 3, so the number alone tells whether a find
    // loaded anything.
    rec.fill("Rioja", 3, 0, "keep", 0);
    LogCapture log("db", LOG_ERR | LOG_WARN | LOG_INFO);
    {
        // The lock lasts until the closing brace, and the calls after it need it gone.
        ExclusiveLock lock(path);
        // Without a lock really held, the calls below would succeed and the test would say nothing
        // about locking.
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(db_findEntry(h, -1), DB_ERROR);
        EXPECT_TRUE(log.contains("Cannot look for entry Rioja in database"));
        EXPECT_FALSE(log.contains("Cannot find index Rioja"));
        EXPECT_EQ(rec.t.i32(rec.bottles), 3);
        EXPECT_EQ(db_loadIndex(h, nullptr), -1);
        EXPECT_EQ(db_getIndexEntry(h, 0), nullptr);
        EXPECT_EQ(db_updateEntry(h, -1), -1);
        EXPECT_LT(db_addEntry(h, -1), 0);
        EXPECT_LT(db_deleteEntry(h), 0);
    }
    EXPECT_TRUE(log.contains("Cannot list the entries of database"));

    // The same handle works again once the lock is gone, and the 6 shows that the failed update
    // did not write the 3.
    EXPECT_EQ(db_findEntry(h, -1), 0);
    EXPECT_EQ(rec.t.i32(rec.bottles), 6);
    EXPECT_EQ(db_loadIndex(h, nullptr), 2);
    EXPECT_STREQ(db_getIndexEntry(h, 1), "Rioja");
}

// To SQLite, an UPDATE that matches no row is a success, so the back-end has to look at the number
// of changed rows to report this. The message comes from its own log module, hence a capture of
// liteSQL and not of db.
TEST_F(RecordTest, UpdatingARecordThatDoesNotExistFails)
{
    rec.fill("ghost", 1, 1, "x", 0);
    LogCapture lite("liteSQL", LOG_ERR | LOG_WARN);
    EXPECT_EQ(db_updateEntry(h, -1), -1);
    EXPECT_TRUE(lite.contains("No row changed by update: UPDATE wines SET"));
    EXPECT_EQ(count(), "0");
}

// Each text is used both as the key and as a comment, so it passes through the value side and the
// matching side of add, find, update and delete.
TEST_F(RecordTest, TextsThatLookLikeSqlRoundTrip)
{
    // Quotes of both kinds, a statement separator, multi-byte UTF-8 and printf conversions: each
    // would show up if a text were pasted into a statement or used as a format. All are shorter
    // than the 60 and 64 allowed, so none is cut.
    const char *texts[] = {
        "a'b",
        "''''",
        "say \"cheers\"",
        "one; two;",
        "x'); DROP TABLE wines; --",
        "Ch\xc3\xa2teau Mouton \xe2\x80\x94 Wei\xc3\x9f",
        "\xe6\x97\xa5\xe6\x9c\xac\xe9\x85\x92 '\"; %s %d",
    };
    for (const char *text : texts) {
        rec.fill(text, 1, 2, text, 0);
        ASSERT_GE(db_addEntry(h, -1), 0) << text;
    }
    EXPECT_EQ(count(), std::to_string(std::size(texts)));
    for (const char *text : texts) {
        rec.fill(text, 0, 0, "", 0);
        ASSERT_EQ(db_findEntry(h, -1), 0) << text;
        EXPECT_STREQ(rec.t.text(rec.comments), text);
        EXPECT_STREQ(rec.t.text(rec.key), text);
        rec.t.setText(rec.comments, "changed");
        EXPECT_EQ(db_updateEntry(h, -1), 0) << text;
    }
    // Seven updates must give exactly seven changed rows; a key that matched nothing would lower
    // the count.
    EXPECT_EQ(querySql(path, "SELECT count(*) FROM wines WHERE Comments = 'changed'"),
              std::to_string(std::size(texts)));
    for (const char *text : texts) {
        // Only the key is set anew, since a delete goes by the key and the other fields may hold
        // anything.
        rec.t.setText(rec.key, text);
        EXPECT_EQ(db_deleteEntry(h), 0) << text;
    }
    EXPECT_EQ(count(), "0");
}

TEST_F(RecordTest, StringsAreCutAtMaxLen)
{
    /* A buffer longer than Max_len + 1, holding a longer text: the store cuts it, in the buffer too. */
    rec.fill("cut", 1, 1, "", 0);
    // The field was made for 64 characters, so the ten written next fit the memory although the
    // limit now says 5.
    rec.t.field(rec.comments).Max_len = 5;
    strcpy(rec.t.text(rec.comments), "abcdefghij");
    ASSERT_GE(db_addEntry(h, -1), 0);
    EXPECT_STREQ(rec.t.text(rec.comments), "abcde");
    EXPECT_EQ(querySql(path, "SELECT Comments FROM wines"), "abcde");

    // Puts a text of 18 characters in the row behind the layer's back. The limit must hold on
    // loading too, as the column itself does not enforce it: the first five characters, \"a muc\",
    // arrive.
    ASSERT_TRUE(execSql(path, "UPDATE wines SET Comments = 'a much longer text'"));
    ASSERT_EQ(db_findEntry(h, -1), 0);
    EXPECT_STREQ(rec.t.text(rec.comments), "a muc");
}

// The float stands in the middle of the field list, with the name and the bottles set before it
// and the comment after it. One refused value must drop the whole change, not store a row with a
// gap.
TEST_F(RecordTest, AFailedFieldFailsTheWholeRecord)
{
    LogCapture log("db", LOG_ERR | LOG_WARN);
    // SQLite turns a bound NaN into NULL, so without the check the price would vanish silently and
    // a later find would leave an old value in the tuple.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (float v : bad) {
        rec.fill("bad float", 1, v, "text after the float", 0);
        EXPECT_EQ(db_addEntry(h, -1), -1);
    }
    EXPECT_TRUE(log.contains("Float value of Bottle Value is not a finite number"));
    EXPECT_EQ(count(), "0");

    rec.fill("good", 1, 3.25f, "x", 0);
    ASSERT_GE(db_addEntry(h, -1), 0);
    // The same check on the update path: the row must keep its former 3.25, a value that is exact
    // in binary and so compares as text.
    rec.t.f32(rec.value) = bad[0];
    EXPECT_EQ(db_updateEntry(h, -1), -1);
    EXPECT_EQ(querySql(path, "SELECT \"Bottle Value\" FROM wines"), "3.25");
}

// The expected size is the fixed 180000 bytes, not whatever the field held. A mismatch costs the
// record its image and a log line, but the find still succeeds.
TEST_F(RecordTest, AnImageLoadsOnlyAtItsExpectedSize)
{
    rec.fill("label", 1, 1, "", 0);
    rec.t.setImage(rec.label, TUPLE_LABEL_IMAGE_BYTES, 3);
    ASSERT_GE(db_addEntry(h, -1), 0);

    /* A crafted file: the blob shorter, then longer than a label image. */
    const int sizes[] = {100, TUPLE_LABEL_IMAGE_BYTES - 1, TUPLE_LABEL_IMAGE_BYTES + 1, 200000};
    // Covers one byte to either side of the right size as well as sizes far from it; zeroblob(n)
    // makes a blob of n zero bytes.
    for (int n : sizes) {
        ASSERT_TRUE(execSql(path, "UPDATE wines SET \"Wine Label\" = zeroblob(" + std::to_string(n) + ")"));
        // Gives the field an image again in each round, so that the null pointer below means it
        // was dropped now and not in the round before.
        rec.t.setImage(rec.label, TUPLE_LABEL_IMAGE_BYTES, 9);
        LogCapture log("db", LOG_ERR | LOG_WARN);
        ASSERT_EQ(db_findEntry(h, -1), 0);
        EXPECT_EQ(rec.t.image(rec.label), nullptr) << n;
        EXPECT_TRUE(log.contains("holds " + std::to_string(n) + " bytes, not the 180000 expected")) << n;
    }
    /* Whatever image the field held before, a label image loads. */
    ASSERT_TRUE(execSql(path, "UPDATE wines SET \"Wine Label\" = zeroblob(180000)"));
    // A field holding 16 bytes must not make the load expect 16: dispWidth is an outcome of the
    // load, not a condition for it.
    rec.t.setImage(rec.label, 16, 1);
    ASSERT_EQ(db_findEntry(h, -1), 0);
    ASSERT_NE(rec.t.image(rec.label), nullptr);
    EXPECT_EQ(rec.t.field(rec.label).dispWidth, TUPLE_LABEL_IMAGE_BYTES);

    /* No image in the record: the field is left without one. */
    ASSERT_TRUE(execSql(path, "UPDATE wines SET \"Wine Label\" = NULL"));
    ASSERT_EQ(db_findEntry(h, -1), 0);
    // The image loaded just before is gone. A NULL text column behaves differently and leaves the
    // tuple's old value, as AColumnARowLacksKeepsTheValueTheTupleHeld shows.
    EXPECT_EQ(rec.t.image(rec.label), nullptr);
}

TEST_F(RecordTest, KeyListSearchAndCleanup)
{
    // An empty table is a list of 0 entries, which a caller can tell from the -1 of a failed
    // listing.
    EXPECT_EQ(db_loadIndex(h, nullptr), 0);
    EXPECT_EQ(db_getIndexEntry(h, 0), nullptr);
    // Stored out of order on purpose. Sorted, the positions are Albarino 0, Cabernet 1, Merlot
    // 2015 2 and Merlot 2019 3, and the searches below count on these.
    const struct {
        const char *name;
        int flag;
    } rows[] = {{"Merlot 2015", 1}, {"Cabernet", 2}, {"Merlot 2019", 1}, {"Albarino", 8}};
    for (const auto &r : rows) {
        rec.fill(r.name, 1, 1, r.name, r.flag);
        ASSERT_GE(db_addEntry(h, -1), 0);
    }
    ASSERT_EQ(db_loadIndex(h, nullptr), 4);
    EXPECT_STREQ(db_getIndexEntry(h, 0), "Albarino");
    EXPECT_STREQ(db_getIndexEntry(h, 1), "Cabernet");
    EXPECT_STREQ(db_getIndexEntry(h, 3), "Merlot 2019");
    EXPECT_EQ(db_getIndexEntry(h, -1), nullptr);
    EXPECT_EQ(db_getIndexEntry(h, 4), nullptr);

    /* Search: the first value containing the text, then the next one from the following position. */
    int first = db_searchIndex(h, "Merlot", -1, 0);
    EXPECT_EQ(first, 2);
    // A search also loads the record it found: the comment was stored equal to the name, so it
    // tells which row is now in the tuple.
    EXPECT_STREQ(rec.t.text(rec.comments), "Merlot 2015");
    EXPECT_EQ(db_searchIndex(h, "Merlot", -1, first + 1), 3);
    EXPECT_STREQ(rec.t.text(rec.comments), "Merlot 2019");
    // Position 4 is one past the last entry and gives \"not found\", so a caller may go on with
    // the last hit plus one without checking the range.
    EXPECT_EQ(db_searchIndex(h, "Merlot", -1, 4), -1);
    // The search distinguishes upper and lower case.
    EXPECT_EQ(db_searchIndex(h, "merlot", -1, 0), -1);

    /* The keys of the rows whose sync bits hold 1. */
    rec.t.i32(rec.sync) = 1;
    // The value to match is taken from the field as it stands in the tuple, so it must be set
    // before the call. The shorter list replaces the full one, and positions count from 0 in it.
    ASSERT_EQ(db_loadIndex(h, &rec.t.field(rec.sync)), 2);
    EXPECT_STREQ(db_getIndexEntry(h, 0), "Merlot 2015");
    EXPECT_STREQ(db_getIndexEntry(h, 1), "Merlot 2019");

    // Removes the two Merlots with flag 1 and leaves the rows with 2 and 8. The return value is 0
    // for success, not the number of rows removed.
    EXPECT_EQ(db_deleteCleanup(h, 1), 0);
    EXPECT_EQ(count(), "2");
    // With no cleanup field there is nothing to compare the flag with; the call must fail and
    // leave the table alone.
    rec.t.get()->cleanupField = nullptr;
    EXPECT_EQ(db_deleteCleanup(h, 2), -1);
    EXPECT_EQ(count(), "2");
}

TEST_F(RecordTest, APendingBlockIsLeftAloneAndBlocksAreChecked)
{
    rec.fill("pending", 4, 1, "stored", 0);
    ASSERT_GE(db_addEntry(h, -1), 0);
    EXPECT_EQ(rec.t.get()->bPending, 0);
    // A block marked as pending is not overwritten: the find below still returns 0, but the edited
    // text stays in place of the stored one. A caller cannot conclude from the 0 that the tuple
    // was refreshed.
    rec.t.get()->bPending = 1;
    rec.t.setText(rec.comments, "edited");
    ASSERT_EQ(db_findEntry(h, -1), 0);
    EXPECT_STREQ(rec.t.text(rec.comments), "edited");

    LogCapture log("db", LOG_ERR | LOG_WARN);
    // The handle has block 0 alone, so 1 is the first number out of range.
    EXPECT_EQ(db_findEntry(h, 1), -1);
    EXPECT_EQ(db_addEntry(h, 1), -1);
    EXPECT_EQ(db_updateEntry(h, 1), -1);
    EXPECT_TRUE(log.contains("Tuple block id 1 out of range"));
    EXPECT_EQ(db_addEntry(7, -1), -1);
    EXPECT_TRUE(log.contains("Invalid DB Handle 7"));
}

// A second tuple joined to the handle adds its fields to the same record: one add stores both, and
// a find can refresh one of them by itself.
TEST_F(RecordTest, BlocksMakeOneRecord)
{
    TestTuple extra("ignored");
    int note = extra.add("Note", ET_STRING, 20);
    int big = extra.add("Big", ET_INT64);
    // The return value is the new block's number, 1, since the tuple given to db_open is block 0.
    // The find below uses that number.
    ASSERT_EQ(db_extendTuple(h, extra.get()), 1);
    rec.fill("two blocks", 2, 2, "first", 0);
    extra.setText(note, "second");
    // Too large for 32 bits, so a value narrowed on its way to the file or back would not match.
    extra.i64(big) = 9000000000LL;
    ASSERT_GE(db_addEntry(h, -1), 0);

    extra.setText(note, "");
    extra.i64(big) = 0;
    rec.t.setText(rec.comments, "untouched");
    // The key still comes from the first block, which holds \"two blocks\", while the values of
    // block 1 alone are loaded. The comment therefore stays \"untouched\" instead of going back to
    // \"first\".
    ASSERT_EQ(db_findEntry(h, 1), 0);
    EXPECT_STREQ(extra.text(note), "second");
    EXPECT_EQ(extra.i64(big), 9000000000LL);
    EXPECT_STREQ(rec.t.text(rec.comments), "untouched");
}

TEST(RecordKeys, AnIntegerKeyGetsTheRowId)
{
    db_init();
    std::string path = tempPath("ids.sqlite");
    TestTuple t("items");
    int id = t.add("id", ET_INT);
    int name = t.add("name", ET_STRING, 10);
    int h = db_open(path.c_str(), t.get(), DB_TYPE_SQLITE, 0);
    ASSERT_GE(h, 0);
    for (int expect = 1; expect <= 3; expect++) {
        // The 99 is ignored: the database assigns 1, 2 and 3, and the add both returns the number
        // and writes it into the key field, so the tuple can be found or updated right away.
        t.i32(id) = 99;
        t.setText(name, ("n" + std::to_string(expect)).c_str());
        EXPECT_EQ(db_addEntry(h, -1), expect);
        EXPECT_EQ(t.i32(id), expect);
    }
    // Asking by rowid shows that the id column is the row's own number and not a separate count.
    EXPECT_EQ(querySql(path, "SELECT name FROM items WHERE rowid = 2"), "n2");
    t.i32(id) = 2;
    t.setText(name, "");
    ASSERT_EQ(db_findEntry(h, -1), 0);
    EXPECT_STREQ(t.text(name), "n2");
    db_close(h, 0);
}

// Builds a tuple for each case and checks the text made from its key field. Labels are skipped,
// and a tuple with no usable field, two labels or a lone password, gives the text \"none\".
TEST(RecordKeys, KeyTextRules)
{
    struct Case {
        int kinds[2]; /* the first two fields; -1 for none */
        const char *expect;
    } cases[] = {
        {{ET_INT, -1}, "-42"},           {{ET_INT_TEXT, -1}, "-42"},       {{ET_CHOICE_INDEX, -1}, "-42"},
        {{ET_SYNC_BITS, -1}, "-42"},     {{ET_INT64, -1}, "9000000000"},   {{ET_FLOAT, -1}, "2.500000"},
        {{ET_STRING, -1}, "Main"},       {{ET_CHOICE_STRING, -1}, "Main"}, {{ET_DATE, -1}, "Main"},
        {{ET_LABEL, ET_STRING}, "Main"}, {{ET_LABEL, ET_LABEL}, "none"},   {{ET_PASSWORD, -1}, "none"},
    };
    for (const Case &c : cases) {
        TestTuple t("t");
        for (int kind : c.kinds) {
            if (kind < 0)
                continue;
            int i = kind == ET_LABEL ? t.addLabel("Head") : t.add("k", kind, 10);
            fieldDesc &f = t.field(i);
            // These kinds share the 32-bit storage, so one branch fills them; the 64-bit and float
            // kinds need their own accessors, and the rest hold text.
            if (tuple_isIntKind(kind))
                t.i32(i) = -42;
            else if (kind == ET_INT64)
                t.i64(i) = 9000000000LL;
            else if (kind == ET_FLOAT)
                t.f32(i) = 2.5f;
            else if (kind != ET_LABEL)
                snprintf(static_cast<char *>(f.pValue), 11, "Main");
        }
        char buf[64];
        // The length returned leaves out the terminator: 3 for \"-42\".
        EXPECT_EQ(db_keyText(t.get(), buf, sizeof(buf)), (int)strlen(c.expect));
        EXPECT_STREQ(buf, c.expect) << c.kinds[0] << "/" << c.kinds[1];
        // A buffer of exactly the text's length has no room for the terminator, 3 bytes for
        // \"-42\" where 4 are needed, and must be refused rather than filled with a shortened key
        // that could match another row.
        EXPECT_EQ(db_keyText(t.get(), buf, strlen(c.expect)), -1);
    }
}

/* Switches to a locale whose decimal point is a comma: an installed one, or
 * one compiled from the system's locale sources into the test's temporary
 * folder.  False when neither can be had. */
static bool useCommaLocale()
{
    const char *commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"};
    // The first locale that can be set decides the result, and it stays set for the whole process;
    // the caller has to put \"C\" back.
    for (const char *name : commaLocales)
        if (setlocale(LC_ALL, name))
            return localeconv()->decimal_point[0] == ',';
    char localedef[4096], tmp[4096];
    if (plat_findProgram("localedef", localedef, sizeof(localedef)) != 0 ||
        plat_tempDir(tmp, sizeof(tmp)) != 0)
        return false;
    std::string dir = tmp; /* the test's own fresh folder */
    // The slash matters: localedef takes an output name containing one as a folder to write to,
    // instead of adding to the system's locale archive.
    std::string out = dir + "/de_DE.UTF-8";
    std::string log = std::string(tmp) + "/localedef.log";
    /* -c: warnings about the character set do not stop it; whether the locale
     * came out is what setlocale below tells. */
    char *argv[] = {localedef,    (char *)"-c",    (char *)"-i", (char *)"de_DE",
                    (char *)"-f", (char *)"UTF-8", &out[0],      nullptr};
    plat_process *p = plat_processStart(localedef, argv, log.c_str());
    int code = -1;
    if (!p || plat_processWait(p, 120000, &code) != 0)
        return false;
    // The C library looks in LOCPATH for locale folders, so it must be set before setlocale, whose
    // name has to equal the folder's name.
    setenv("LOCPATH", dir.c_str(), 1);
    return setlocale(LC_ALL, "de_DE.UTF-8") && localeconv()->decimal_point[0] == ',';
}

TEST(RecordKeys, FloatKeysAndValuesIgnoreTheLocale)
{
    // Comes before the first database call, so the table is made and the keys are written and read
    // under the decimal comma.
    bool comma = useCommaLocale();
    db_init();
    std::string path = tempPath("floats.sqlite");
    TestTuple t("prices");
    int key = t.add("price", ET_FLOAT);
    int note = t.add("note", ET_STRING, 10);
    int h = db_open(path.c_str(), t.get(), DB_TYPE_SQLITE, 0);
    ASSERT_GE(h, 0);
    // 2.5 and -1234.125 are exact in binary, 0.1 is not, and 1e20 is beyond a 64-bit integer. Each
    // must be found again through its key text.
    const float keys[] = {2.5f, 0.1f, -1234.125f, 1e20f};
    for (float k : keys) {
        t.f32(key) = k;
        t.setText(note, "v");
        ASSERT_GE(db_addEntry(h, -1), 0) << k;
        char buf[64];
        db_keyText(t.get(), buf, sizeof(buf));
        EXPECT_EQ(strchr(buf, ','), nullptr) << buf;
    }
    for (float k : keys) {
        t.f32(key) = k;
        t.setText(note, "");
        ASSERT_EQ(db_findEntry(h, -1), 0) << k;
        EXPECT_STREQ(t.text(note), "v");
        EXPECT_EQ(t.f32(key), k);
    }
    // -1234.125 comes first because the column sorts as numbers. A value stored with a comma would
    // not read back like this.
    EXPECT_EQ(querySql(path, "SELECT price FROM prices ORDER BY price LIMIT 1"), "-1234.125");
    db_close(h, 0);
    // The locale belongs to the process, so it is put back before the skip below, which leaves the
    // function.
    setlocale(LC_ALL, "C");
    // The checks above have already run at this point; the skip just reports that they ran without
    // a decimal comma.
    if (!comma)
        GTEST_SKIP() << "no locale with a decimal comma installed; checked in the C locale only";
}

/* ---- reading every record in one pass ------------------------------------------------------ */

namespace
{

/* A record with a field of every stored kind, and what one pass over the table handed over. */
struct EveryKind {
    TestTuple t{"every"};
    int key, i32, i64, f32, text, intText, choice, index, image, date, longText, sync, chain1, chain2;
    EveryKind()
    {
        t.addLabel("Every kind:");
        key = t.add("Name", ET_STRING, 20);
        i32 = t.add("Count", ET_INT);
        i64 = t.add("Big", ET_INT64);
        f32 = t.add("Price", ET_FLOAT);
        text = t.add("Note", ET_STRING, 10);
        intText = t.add("Year", ET_INT_TEXT);
        choice = t.add("Colour", ET_CHOICE_STRING, 20);
        index = t.add("Pick", ET_CHOICE_INDEX);
        image = t.add("Label", ET_IMAGE);
        date = t.add("Opened", ET_DATE, 11);
        longText = t.add("Story", ET_LONG_TEXT, 200);
        sync = t.add("Sync", ET_SYNC_BITS);
        chain1 = t.add("Grape 1", ET_CHAIN_STRING, 20);
        chain2 = t.add("Grape 2", ET_CHAIN_STRING, 20);
        t.get()->cleanupField = &t.field(sync);
    }
    // Derives the values from n so that a test can work them out again. For n = 3: Big 5000000003,
    // Price 7.5, Year 1993, Red, Pick 0, Sync 6 and Syrah; an even n gives White and an empty
    // second grape.
    void fill(const char *name, int n, const char *note, int imageSeed)
    {
        t.setText(key, name);
        t.i32(i32) = n;
        t.i64(i64) = 5000000000LL + n;
        t.f32(f32) = 2.5f * (float)n;
        t.setText(text, note);
        t.i32(intText) = 1990 + n;
        t.setText(choice, n % 2 ? "Red" : "White");
        t.i32(index) = n % 3;
        // A negative seed leaves the image of the previous fill in the tuple, so the caller must
        // replace or remove it before an add.
        if (imageSeed >= 0)
            t.setImage(image, TUPLE_LABEL_IMAGE_BYTES, imageSeed);
        t.setText(date, "2024-05-06");
        t.setText(longText, "it's a long 'story'; DROP TABLE every; --");
        t.i32(sync) = n * 2;
        t.setText(chain1, "Merlot");
        t.setText(chain2, n % 2 ? "Syrah" : "");
    }
};

/* What a row callback saw of one record; the image is taken out of the tuple, as the entry does. */
struct Seen {
    std::string key, note, choice, date, longText, chain1, chain2;
    int32_t i32, intText, index, sync;
    int64_t i64;
    float f32;
    // Owned by this entry once takeRow has moved it here; the fixture's TearDown frees it.
    unsigned char *image;
    int imageBytes;
    int storedBytes; /* db_storedImageBytes during the row call */
};
// The context handed to takeRow: the tuple to read from, the rows collected, and two switches that
// make the callback stop early or disturb the read.
struct Pass {
    EveryKind *rec;
    std::vector<Seen> seen;
    // A row count never equals -1, so by default the read goes on to the end.
    int stopAfter = -1;
    int handle = -1;
    bool findInBetween = false;
};
// Called once for each row, while the tuple holds that row's values. It copies the texts, because
// the next row is loaded into the same buffers, and returns non-zero to stop the read.
int takeRow(void *context)
{
    Pass *p = static_cast<Pass *>(context);
    EveryKind &r = *p->rec;
    // The values must stand in the order of Seen's members. The stored image size is asked here
    // because it is known only while the row call runs.
    p->seen.push_back({r.t.text(r.key), r.t.text(r.text), r.t.text(r.choice), r.t.text(r.date),
                       r.t.text(r.longText), r.t.text(r.chain1), r.t.text(r.chain2), r.t.i32(r.i32),
                       r.t.i32(r.intText), r.t.i32(r.index), r.t.i32(r.sync), r.t.i64(r.i64), r.t.f32(r.f32),
                       static_cast<unsigned char *>(r.t.field(r.image).pValue), r.t.field(r.image).dispWidth,
                       db_storedImageBytes(&r.t.field(r.image))});
    // The pointer now belongs to the Seen entry. Left in the tuple, it would be freed there when
    // the next image is loaded, and once more by TearDown.
    r.t.field(r.image).pValue = nullptr;
    r.t.field(r.image).dispWidth = 0;
    // The back-end has one open query at a time, so this find ends the one that delivers the rows.
    if (p->findInBetween)
        db_findEntry(p->handle, -1);
    return (int)p->seen.size() == p->stopAfter ? 1 : 0;
}

class LoadAll : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        db_init();
        path = tempPath("every.sqlite");
        h = db_open(path.c_str(), rec.t.get(), DB_TYPE_SQLITE, 0);
        ASSERT_GE(h, 0);
        /* Stored out of key order, one with a label image, one with an image of a wrong size. */
        rec.fill("Cabernet", 3, "third", 11);
        ASSERT_GT(db_addEntry(h, -1), 0);
        rec.fill("Aligote", 1, "first", -1);
        // Removes the image that Cabernet's fill left in the tuple; otherwise Aligote would be
        // stored with it.
        rec.t.setImage(rec.image, 0, 0);
        ASSERT_GT(db_addEntry(h, -1), 0);
        rec.fill("Barbera", 2, "second, too long", -1);
        // An add stores an image of any size given here; the size is checked when it is loaded.
        rec.t.setImage(rec.image, 100, 5);
        ASSERT_GT(db_addEntry(h, -1), 0);
        pass.rec = &rec;
        // A copy for takeRow's find. A test that closes and opens the database again must set it
        // anew.
        pass.handle = h;
    }
    void TearDown() override
    {
        for (Seen &s : pass.seen)
            free(s.image);
        if (h >= 0)
            db_close(h, 1);
    }
    EveryKind rec;
    Pass pass;
    std::string path;
    int h = -1;
};

} // namespace

TEST_F(LoadAll, EveryFieldKindComesBackInKeyOrderAsAFindLoadsIt)
{
    LogCapture log("db", LOG_ERR | LOG_WARN);
    // Clears the key, the numbers and the note, so that values left by SetUp cannot pass for
    // loaded ones. The 100-byte image stays in the tuple, and the first row, which has none, must
    // still come out without one.
    rec.fill("", 0, "", -1);
    ASSERT_EQ(db_loadAll(h, -1, takeRow, &pass), 3);
    ASSERT_EQ(pass.seen.size(), 3u);
    const char *keys[] = {"Aligote", "Barbera", "Cabernet"};
    for (int n = 1; n <= 3; n++) {
        // SetUp numbered the records in key order, Aligote 1, Barbera 2, Cabernet 3, so n serves
        // both as the position and as the seed of the expected values.
        const Seen &s = pass.seen[(size_t)n - 1];
        SCOPED_TRACE(keys[n - 1]);
        EXPECT_EQ(s.key, keys[n - 1]);
        EXPECT_EQ(s.i32, n);
        EXPECT_EQ(s.i64, 5000000000LL + n);
        EXPECT_EQ(s.f32, 2.5f * (float)n);
        EXPECT_EQ(s.intText, 1990 + n);
        EXPECT_EQ(s.choice, n % 2 ? "Red" : "White");
        EXPECT_EQ(s.index, n % 3);
        EXPECT_EQ(s.date, "2024-05-06");
        EXPECT_EQ(s.longText, "it's a long 'story'; DROP TABLE every; --");
        EXPECT_EQ(s.sync, n * 2);
        EXPECT_EQ(s.chain1, "Merlot");
        EXPECT_EQ(s.chain2, n % 2 ? "Syrah" : "");
    }
    EXPECT_EQ(pass.seen[0].note, "first");
    EXPECT_EQ(pass.seen[1].note, "second, to") << "at most Max_len characters";
    EXPECT_EQ(pass.seen[0].image, nullptr) << "no image stored";
    EXPECT_EQ(pass.seen[1].image, nullptr) << "an image of another size is not loaded";
    EXPECT_TRUE(log.contains("Image Label of entry Barbera holds 100 bytes")) << log.text();
    ASSERT_NE(pass.seen[2].image, nullptr);
    EXPECT_EQ(pass.seen[2].imageBytes, TUPLE_LABEL_IMAGE_BYTES);
    EXPECT_TRUE(imageMatches(pass.seen[2].image, TUPLE_LABEL_IMAGE_BYTES, 11));
    EXPECT_EQ(querySql(path, "SELECT count(*) FROM every"), "3");
    for (const Seen &s : pass.seen)
        EXPECT_EQ(s.storedBytes, -1) << "the images were loaded";

    /* The same values as a find of each key gives. */
    for (const Seen &s : pass.seen) {
        // The key is all a find needs. What the other fields hold from the previous round must be
        // replaced by the row's own values.
        rec.t.setText(rec.key, s.key.c_str());
        ASSERT_EQ(db_findEntry(h, -1), 0);
        EXPECT_EQ(rec.t.i64(rec.i64), s.i64);
        EXPECT_EQ(rec.t.f32(rec.f32), s.f32);
        EXPECT_EQ(std::string(rec.t.text(rec.text)), s.note);
    }
}

/* A read that leaves the images in the file: every other value as before, each image's stored size told
 * during the row call, and each image read later by its key alone. */
TEST_F(LoadAll, DeferredImagesStayInTheFileAndAreReadByKey)
{
    /* A column no field names, longer than a column record holds, is read along. */
    ASSERT_TRUE(execSql(path, "ALTER TABLE every ADD COLUMN \"a column named at some length\" TEXT"));
    LogCapture log("db", LOG_ERR | LOG_WARN);
    rec.fill("", 0, "", 7); /* an image the tuple holds before the read is freed by it (LeakSanitizer) */
    ASSERT_EQ(db_loadAllWith(h, -1, DB_DEFER_IMAGES, takeRow, &pass), 3);
    ASSERT_EQ(pass.seen.size(), 3u);
    const char *keys[] = {"Aligote", "Barbera", "Cabernet"};
    // Sizes are reported as stored: 0 for no image, and 100 for the one that a load would refuse.
    const int stored[] = {0, 100, TUPLE_LABEL_IMAGE_BYTES};
    for (int n = 1; n <= 3; n++) {
        const Seen &s = pass.seen[(size_t)n - 1];
        SCOPED_TRACE(keys[n - 1]);
        EXPECT_EQ(s.key, keys[n - 1]);
        EXPECT_EQ(s.i64, 5000000000LL + n);
        EXPECT_EQ(s.f32, 2.5f * (float)n);
        EXPECT_EQ(s.sync, n * 2);
        EXPECT_EQ(s.chain2, n % 2 ? "Syrah" : "");
        EXPECT_EQ(s.image, nullptr) << "no image is read";
        EXPECT_EQ(s.imageBytes, 0);
        EXPECT_EQ(s.storedBytes, stored[n - 1]);
    }
    // No image is read, so the wrong size of Barbera's gives no warning here, unlike in a full
    // read.
    EXPECT_FALSE(log.contains("Image")) << log.text();
    EXPECT_EQ(db_storedImageBytes(&rec.t.field(rec.image)), -1) << "only during the read";

    /* One image by its key: the tuple's own values stay as they are. */
    rec.t.setText(rec.key, "Aligote");
    rec.t.setText(rec.text, "kept");
    // A copy of the descriptor lets the image be loaded outside the tuple. Its pValue must be null
    // first, since the load frees the image a field holds, and next is cut so that the copy stands
    // alone.
    fieldDesc probe = rec.t.field(rec.image);
    probe.pValue = nullptr;
    probe.next = nullptr;
    // 1 means an image was loaded, 0 that the row has none of the right size; a missing row and a
    // failure have codes of their own, checked below.
    ASSERT_EQ(db_loadImage(h, "Cabernet", &probe), 1);
    ASSERT_NE(probe.pValue, nullptr);
    EXPECT_EQ(probe.dispWidth, TUPLE_LABEL_IMAGE_BYTES);
    EXPECT_TRUE(imageMatches((const unsigned char *)probe.pValue, TUPLE_LABEL_IMAGE_BYTES, 11));
    EXPECT_EQ(std::string(rec.t.text(rec.key)), "Aligote");
    EXPECT_EQ(std::string(rec.t.text(rec.text)), "kept");
    EXPECT_EQ(rec.t.field(rec.image).pValue, nullptr);
    // The probe still holds Cabernet's image here, so this also shows that a result of 0 does not
    // leave another wine's image in the field.
    EXPECT_EQ(db_loadImage(h, "Aligote", &probe), 0) << "no image stored: the one held is freed";
    EXPECT_EQ(probe.pValue, nullptr);
    EXPECT_EQ(db_loadImage(h, "Barbera", &probe), 0) << "an image of another size is not loaded";
    EXPECT_EQ(db_loadImage(h, "Dolcetto", &probe), DB_NOT_FOUND);
    EXPECT_EQ(db_loadImage(h, "Cabernet", &rec.t.field(rec.key)), DB_ERROR) << "no image field";

    /* A lock another connection holds is an error, never "no image". */
    ASSERT_EQ(slSetBusyTimeout(db_handleAt(h, false, "test")->backHandle, 50), 0);
    {
        ExclusiveLock lock(path);
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(db_loadImage(h, "Cabernet", &probe), DB_ERROR);
        EXPECT_EQ(probe.pValue, nullptr);
    }
    EXPECT_EQ(querySql(path, "SELECT length(\"Label\") FROM every WHERE \"Name\" = 'Cabernet'"), "180000")
        << "the file is as it was";
    ASSERT_EQ(db_loadImage(h, "Cabernet", &probe), 1);
    // The probe's image belongs to this test; TearDown frees just those in pass.seen.
    free(probe.pValue);
}

/* Bytes this process has read through read calls so far. */
long long bytesRead()
{
    // Linux counts in rchar what read calls returned, including data that came from the page
    // cache, so a warm cache cannot hide a read. Where the file is absent the result stays -1,
    // which the caller checks.
    FILE *io = fopen("/proc/self/io", "r");
    long long n = -1;
    char line[128];
    while (io && fgets(line, sizeof line, io))
        if (sscanf(line, "rchar: %lld", &n) == 1)
            break;
    if (io)
        fclose(io);
    return n;
}

/* The columns stored after a label image lie behind its bytes in the row: a read that leaves the
 * images in the file takes those columns from the table's index of them, and reads none of the images'
 * bytes (the index made once, by the first such read; a table that gains a column gets it anew). */
TEST_F(LoadAll, ADeferredReadReadsNoneOfTheImagesBytes)
{
    const int more = 30;
    for (int i = 0; i < more; i++) {
        // Two-digit numbers keep the order of the names equal to that of i, and Z puts them behind
        // the three records of SetUp, at positions 3 to 32.
        std::string name = "Zinfandel " + std::to_string(10 + i);
        rec.fill(name.c_str(), 4 + i, "more", i);
        ASSERT_GT(db_addEntry(h, -1), 0);
    }
    // This first deferred read creates the index, so the bytes are not measured here.
    ASSERT_EQ(db_loadAllWith(h, -1, DB_DEFER_IMAGES, takeRow, &pass), 3 + more);
    const std::string indexColumns =
        "SELECT group_concat(name, ',') FROM pragma_index_info('every columns after its images')";
    // The key comes first, then the columns declared after Label. Those before it, Count to Pick,
    // can be read from the row without passing the image.
    EXPECT_EQ(querySql(path, indexColumns), "Name,Opened,Story,Sync,Grape 1,Grape 2");
    ASSERT_TRUE(execSql(path, "ALTER TABLE every ADD COLUMN \"Later\" TEXT"));

    // Opens the database again, so that the next deferred read meets the table with its new column
    // and has to make the index anew.
    db_close(h, 1);
    h = db_open(path.c_str(), rec.t.get(), DB_TYPE_SQLITE, 0);
    ASSERT_GE(h, 0);
    pass.handle = h;
    // Deferred reads leave each image pointer null, so clearing the list loses no memory.
    pass.seen.clear();
    ASSERT_EQ(db_loadAllWith(h, -1, DB_DEFER_IMAGES, takeRow, &pass), 3 + more);
    EXPECT_EQ(querySql(path, indexColumns), "Name,Opened,Story,Sync,Grape 1,Grape 2,Later");
    ASSERT_TRUE(execSql(path, "UPDATE every SET \"Later\" = 'x'")) << "the index is written with the table";

    // A new connection starts with an empty page cache of its own, so what the read needs must
    // come through read calls, and the index already exists. The count below is then the cost of
    // the read itself.
    db_close(h, 1);
    h = db_open(path.c_str(), rec.t.get(), DB_TYPE_SQLITE, 0);
    ASSERT_GE(h, 0);
    pass.handle = h;
    pass.seen.clear();
    long long before = bytesRead();
    ASSERT_GE(before, 0);
    ASSERT_EQ(db_loadAllWith(h, -1, DB_DEFER_IMAGES, takeRow, &pass), 3 + more);
    long long read = bytesRead() - before;
    // The limit is 180000 bytes, while the 31 full images in the table come to 5580000, so reading
    // even one of them would break it.
    EXPECT_LT(read, (long long)TUPLE_LABEL_IMAGE_BYTES)
        << "less than one image for " << more + 1 << " of them";
    ASSERT_EQ(pass.seen.size(), (size_t)(3 + more));
    for (int i = 0; i < more; i++) {
        const Seen &s = pass.seen[(size_t)(3 + i)];
        SCOPED_TRACE(s.key);
        EXPECT_EQ(s.key, "Zinfandel " + std::to_string(10 + i));
        // Record i was filled with n = 4 + i, hence the 4 at the end; for the same reason Sync is
        // twice that, and the second grape follows the parity of i.
        EXPECT_EQ(s.i64, 5000000004LL + i);
        EXPECT_EQ(s.date, "2024-05-06");
        EXPECT_EQ(s.longText, "it's a long 'story'; DROP TABLE every; --");
        EXPECT_EQ(s.sync, (4 + i) * 2);
        EXPECT_EQ(s.chain2, i % 2 ? "Syrah" : "");
        EXPECT_EQ(s.storedBytes, TUPLE_LABEL_IMAGE_BYTES);
    }
    EXPECT_EQ(pass.seen[0].key, "Aligote");
    EXPECT_EQ(pass.seen[0].storedBytes, 0);
    EXPECT_EQ(pass.seen[1].storedBytes, 100);
}

TEST_F(LoadAll, AColumnARowLacksKeepsTheValueTheTupleHeld)
{
    ASSERT_TRUE(execSql(path, "UPDATE every SET \"Note\" = NULL WHERE \"Name\" = 'Barbera'"));
    rec.t.setText(rec.text, "before");
    ASSERT_EQ(db_loadAll(h, -1, takeRow, &pass), 3);
    // The tuple is not reset between rows, so Barbera shows the note of Aligote, the row before
    // it, and not the \"before\" set ahead of the read. A callback that must tell a NULL apart
    // cannot rely on the field.
    EXPECT_EQ(pass.seen[1].note, "first") << "as a find: a NULL leaves what the tuple held";
}

TEST_F(LoadAll, TheCallbackStopsTheReadAndTheNextOperationRuns)
{
    pass.stopAfter = 2;
    // A stop asked for by the callback gives -1, not the number of rows delivered so far.
    EXPECT_EQ(db_loadAll(h, -1, takeRow, &pass), -1);
    EXPECT_EQ(pass.seen.size(), 2u);
    rec.fill("Dolcetto", 4, "fourth", -1);
    EXPECT_GT(db_addEntry(h, -1), 0) << "the query was closed";
    // stopAfter is still 2, but the list already holds two rows and grows from 3 to 6, so the
    // callback does not stop this read.
    EXPECT_EQ(db_loadAll(h, -1, takeRow, &pass), 4);
}

TEST_F(LoadAll, ALockedDatabaseIsAnErrorNotAShortList)
{
    ASSERT_EQ(slSetBusyTimeout(db_handleAt(h, false, "test")->backHandle, 50), 0);
    LogCapture log("db", LOG_ERR | LOG_WARN);
    {
        ExclusiveLock lock(path);
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(db_loadAll(h, -1, takeRow, &pass), DB_ERROR);
        // The failure comes before the first row, so the callback was never called.
        EXPECT_TRUE(pass.seen.empty());
    }
    EXPECT_TRUE(log.contains("Cannot read every entry of database")) << log.text();
    EXPECT_EQ(db_loadAll(h, -1, takeRow, &pass), 3);
}

TEST_F(LoadAll, ADatabaseCallInsideTheReadEndsItAsAnError)
{
    pass.findInBetween = true;
    EXPECT_EQ(db_loadAll(h, -1, takeRow, &pass), DB_ERROR) << "never a short list that looks whole";
    // The first row is recorded before the find inside the callback ends the query; the step to
    // the second row then fails.
    EXPECT_EQ(pass.seen.size(), 1u);
}

TEST_F(LoadAll, BadArgumentsAreRefused)
{
    // In turn no callback, a block the handle does not have, and a handle that was never opened;
    // each is refused before a row is handed over.
    EXPECT_EQ(db_loadAll(h, -1, nullptr, &pass), -1);
    EXPECT_EQ(db_loadAll(h, 1, takeRow, &pass), -1);
    EXPECT_EQ(db_loadAll(9, -1, takeRow, &pass), -1);
    EXPECT_TRUE(pass.seen.empty());
}

/* A settings file has no one-pass query: its sections are read key by key, in the order its key list
 * gives, with the same callback. */
TEST(LoadAllSettings, ASettingsFileIsReadKeyByKey)
{
    db_init();
    TestTuple s{"Main"};
    int key = s.add("Name", ET_STRING, 20);
    int count = s.add("Count", ET_INT);
    int file = db_open(tempPath("sections.cfg").c_str(), s.get(), DB_TYPE_SETTINGS, 0);
    ASSERT_GE(file, 0);
    for (int n = 1; n <= 3; n++) {
        s.setText(key, ("Section" + std::to_string(n)).c_str());
        s.i32(count) = n * 10;
        ASSERT_GE(db_addEntry(file, -1), 0);
    }
    // The context for the callback: a lambda that captures nothing can be passed as a plain
    // function pointer, so the tuple and its positions have to travel through here.
    struct Got {
        TestTuple *s;
        int key, count;
        std::vector<std::pair<std::string, int>> rows;
    } got{&s, key, count, {}};
    auto take = [](void *context) {
        Got *g = static_cast<Got *>(context);
        g->rows.emplace_back(g->s->text(g->key), g->s->i32(g->count));
        return 0;
    };
    ASSERT_EQ(db_loadAll(file, -1, take, &got), 3);
    ASSERT_EQ(got.rows.size(), 3u);
    // The last digit of the name gives the expected count, 20 for Section2. This checks that each
    // name comes with its own value, without fixing the order of the sections.
    for (const auto &row : got.rows)
        EXPECT_EQ(row.second, 10 * (row.first.back() - '0')) << row.first;
    db_close(file, 0);
}
