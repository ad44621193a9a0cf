/*
 * The wine schema: the cellar file it makes, the default wine, field
 * numbers, selectors and the helper lists' defaults.
 */
#include "cellar/entry_fsm.h"
#include "cellar/wine_callbacks.h"
#include "cellar/wine_schema.h"
#include "storage/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Builds the wine schema under HOME, stores and finds wines in a real SQLite file, and compares
// the field tables, selectors and helper lists with fixed expectations. The master wine block is
// the shared buffer: the display tuple's fields point into it, so adding an entry takes its values
// from there and finding one fills it. Tests therefore reset the master, set the name as key, and
// only then search. The schema, master and helper lists last as long as the process, and several
// expectations hold only for a cellar file and lists that no other test has filled.
class WineSchema : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(wineSchemaBuild(getenv("HOME")), 0);
        db_init();
    }

    /* Opens the cellar file as the entry plug-in does: the wine record as block 0. */
    int openCellar()
    {
        return db_open(wineSchema()->dbPath, &wineDisplayTuple()->t, DB_TYPE_SQLITE, 0);
    }

    // Reads through a connection of its own, so it sees what reached the file and not what the
    // storage layer holds in memory. A NULL becomes an empty string. If the query cannot be
    // prepared, st stays null and the result is empty. The checks are EXPECT because ASSERT
    // returns without a value and cannot be used in a function that returns one.
    static std::vector<std::string> column(const char *sql, int col = 0)
    {
        std::vector<std::string> out;
        sqlite3 *db = nullptr;
        EXPECT_EQ(sqlite3_open(wineSchema()->dbPath, &db), SQLITE_OK);
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char *t = sqlite3_column_text(st, col);
            // SQLite's text pointer lasts only until the next step, so the text is copied into a
            // string here.
            out.push_back(t ? (const char *)t : "");
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    static std::vector<std::string> texts(const fieldChoices &c)
    {
        return std::vector<std::string>(c.texts, c.texts + c.count);
    }
};

TEST_F(WineSchema, FreshCellarFileHoldsTheWinesTableWithItsColumnsInOrder)
{
    EXPECT_EQ(std::string(wineSchema()->dbPath), std::string(getenv("HOME")) + "/corkLedger.sqlite");
    int h = openCellar();
    ASSERT_GE(h, 0);
    db_close(h, 1);

    // Twenty-five columns from 27 fields: the two section labels, 11 and 26, hold no data and get
    // none. Cellar is thus field 12 but the eleventh column.
    const std::vector<std::string> expected = {
        "Display Name", "Status",       "Winery",         "Wine Style",  "Country",
        "Varietal",     "Region",       "Vinetage",       "Appellation", "Wine Label",
        "Cellar",       "Locator",      "Bottles",        "Drink After", "Last Purchased",
        "Drink Before", "Bottle Value", "Purchase Value", "Rating",      "Score",
        "User 1",       "User 2",       "User 3",         "Comments",    "Sync Status"};
    // In the rows of table_info, column 1 is the name and column 5 the position in the primary
    // key, 0 for a column outside it.
    EXPECT_EQ(column("PRAGMA table_info(\"wines\")", 1), expected);
    EXPECT_EQ(column("PRAGMA table_info(\"wines\")", 5)[0], "1") << "Display Name is the primary key";
    // Indexes are listed in sqlite_master too, under another type, so the filter leaves just the
    // tables.
    EXPECT_EQ(column("SELECT name FROM sqlite_master WHERE type = 'table'"),
              std::vector<std::string>{"wines"})
        << "no helper table and nothing else in the file";
}

TEST_F(WineSchema, AStoredWineComesBackWhole)
{
    int h = openCellar();
    ASSERT_GE(h, 0);
    wineData *m = wineMaster();
    ASSERT_EQ(wine_populateMaster(0), 0);
    strcpy(m->displayName, "Red Rooster Merlot 2005");
    strcpy(m->vintage, "2005");
    strcpy(m->drinkBefore, "2030-01-31");
    m->bottles = 4;
    m->bottleValue = 12.5f;
    ASSERT_GE(db_addEntry(h, -1), 0);
    // Wipes the master so that the values checked below can only come from the file; the name is
    // put back because the search uses it as the key.
    ASSERT_EQ(wine_populateMaster(0), 0);
    strcpy(m->displayName, "Red Rooster Merlot 2005");
    ASSERT_EQ(db_findEntry(h, -1), 0);
    EXPECT_STREQ(m->vintage, "2005");
    EXPECT_STREQ(m->drinkBefore, "2030-01-31");
    EXPECT_EQ(m->bottles, 4);
    EXPECT_FLOAT_EQ(m->bottleValue, 12.5f);
    EXPECT_EQ(m->syncStatus, WINE_SYNC_ADDED);
    db_close(h, 1);
    // The file's column keeps the field's spelling, Vinetage, although the struct member is
    // vintage. Renaming the field would change the stored column.
    EXPECT_EQ(column("SELECT \"Vinetage\" FROM \"wines\""), std::vector<std::string>{"2005"});
}

TEST_F(WineSchema, DefaultWineIsEmptyAndAdded)
{
    wineData *m = wineMaster();
    // A nonzero pattern makes any member that the reset misses show up in the comparison.
    memset(m, 0x5a, sizeof *m);
    // The pattern would otherwise leave a pointer that leads nowhere.
    m->labelImage = nullptr;
    wineData before = *m;
    EXPECT_EQ(wine_populateMaster(1), -1);
    EXPECT_EQ(memcmp(&before, m, sizeof before), 0) << "an unsupported mode leaves the master alone";

    ASSERT_EQ(wine_populateMaster(0), 0);
    wineData expected;
    // The comparison covers the whole struct, padding included, so expected starts from zeroed
    // bytes too.
    memset(&expected, 0, sizeof expected);
    expected.syncStatus = WINE_SYNC_ADDED;
    EXPECT_EQ(memcmp(&expected, m, sizeof expected), 0);
    EXPECT_EQ(wineTable()->valueSize, (int32_t)sizeof(wineData));
}

TEST_F(WineSchema, FieldNumbersCountTheSectionLabels)
{
    const fieldDesc *f = wineDisplayTuple()->fields;
    const fieldDesc *c = wineCloudTuple()->fields;
    // Numbers start at 1 and include the section labels, so Cellar, number 12, is at index 11. A
    // null name marks a field of the cloud tuple alone: the display tuple ends at 27 and must not
    // be read at 28 or 29.
    struct {
        int n;
        const char *name, *cloud;
        int kind;
    } cases[] = {
        {1, "Display Name", "name", ET_STRING},
        {8, "Vinetage", "vinetage", ET_STRING},
        {10, "Wine Label", "wineLabel2", ET_IMAGE},
        {11, "", "", ET_LABEL},
        {12, "Cellar", "cellar", ET_CHOICE_STRING},
        {14, "Bottles", "bottles", ET_INT},
        {26, "", "", ET_LABEL},
        {27, "Sync Status", "flag", ET_SYNC_BITS},
        {28, nullptr, "labelURL", ET_STRING},
        {29, nullptr, "tsLabelChange", ET_STRING},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.n);
        if (k.name) {
            EXPECT_STREQ(f[k.n - 1].name, k.name);
            EXPECT_EQ(f[k.n - 1].Etype, k.kind);
        }
        EXPECT_STREQ(c[k.n - 1].name, k.cloud);
        EXPECT_EQ(c[k.n - 1].Etype, k.kind);
    }
    // A section label has an empty name; the text it shows is what its value pointer leads to.
    EXPECT_STREQ((const char *)f[WF_STORAGE_SECTION - 1].pValue, "Storage:");
    EXPECT_EQ(f[WINE_FIELDS - 1].next, nullptr);
    EXPECT_EQ(c[WINE_FIELDS - 1].next, &c[WINE_FIELDS]);
    EXPECT_EQ(c[WINE_FIELDS - 1].Max_len, 4) << "the cloud's flag";
    EXPECT_EQ(wineDisplayTuple()->t.firstField.next, &f[0]);
    EXPECT_EQ(wineDisplayTuple()->t.cleanupField, &f[WF_SYNC_STATUS - 1]);
    EXPECT_EQ(wineCloudTuple()->t.cleanupField, &c[WF_SYNC_STATUS - 1]);
    EXPECT_EQ(f[WF_WINERY - 1].choices, &wineSchema()->tables[1].values) << "Winery offers the Wineries list";
    EXPECT_EQ(f[WF_SYNC_STATUS - 1].choices[1].count, 5);
}

TEST_F(WineSchema, SelectorsInTheirOrder)
{
    const tableDesc *w = wineTable();
    // Stops the test here, since the loop below would read past the selectors if there were fewer.
    ASSERT_EQ(w->numSelectors, 20);
    // Each pair is the shown name and the field number. Neither follows the field table: Last
    // Purchased (16) comes before Drink After (15), and Style, Vintage and Sync State are named
    // otherwise than their fields.
    const std::vector<std::pair<std::string, int>> expected = {
        {"Winery", 3},          {"Style", 4},           {"Varietal", 6},      {"Vintage", 8},
        {"Country", 5},         {"Region", 7},          {"Appellation", 9},   {"Cellar", 12},
        {"Number Bottles", 14}, {"Last Purchased", 16}, {"Bottle Value", 18}, {"Purchase Value", 19},
        {"Drink After", 15},    {"Drink Before", 17},   {"Rating", 20},       {"Score", 21},
        {"Sync State", 27},     {"User 1", 22},         {"User 2", 23},       {"User 3", 24}};
    for (int i = 0; i < 20; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w->selectors[i].name, expected[i].first);
        EXPECT_EQ(w->selectors[i].fieldNum, expected[i].second);
        // Compares addresses, so a selector has to lead to the display tuple's own field and not
        // to a copy of it.
        EXPECT_EQ(w->selectors[i].field, &wineDisplayTuple()->fields[expected[i].second - 1]);
    }
    const schemaSet *set = wineSchema();
    ASSERT_EQ(set->numFilters, 6);
    const char *names[] = {"Owned", "To Buy", "To Watch", "Favourites", "Drink Now", "Expired"};
    for (int i = 0; i < 6; i++)
        EXPECT_STREQ(set->filters[i].name, names[i]);
    EXPECT_EQ(set->numTables, 10);
    EXPECT_STREQ(set->tables[6].recordTuple->tableName, "CorkLedger");
    // The helper table of cellars bears the table name CorkLedger, so the link to the Cellar field
    // is what identifies it.
    EXPECT_EQ(set->tables[6].linkedField, &wineDisplayTuple()->fields[WF_CELLAR - 1]);
}

TEST_F(WineSchema, HelperListsOfferDefaultsOnlyWhileNoStoredWineUsesThem)
{
    /* A stored wine with a winery but no style. */
    int h = openCellar();
    ASSERT_GE(h, 0);
    ASSERT_EQ(wine_populateMaster(0), 0);
    strcpy(wineMaster()->displayName, "Estate Reserve");
    strcpy(wineMaster()->winery, "Hill Estate");
    ASSERT_GE(db_addEntry(h, -1), 0);
    // Cleared and read back, so the lists are fed with a wine as the file returns it.
    ASSERT_EQ(wine_populateMaster(0), 0);
    strcpy(wineMaster()->displayName, "Estate Reserve");
    ASSERT_EQ(db_findEntry(h, -1), 0);
    db_close(h, 0);

    // The stored wine goes in before the defaults, because a list that already holds a value gets
    // none. In the other order the winery list would be empty when the defaults came and would
    // take them.
    wineHelperListsAdd(wineMaster());
    wineHelperListsDefaults();
    const tableDesc *t = wineSchema()->tables;
    EXPECT_EQ(texts(t[1].values), std::vector<std::string>{"Hill Estate"}) << "the stored value, no defaults";
    EXPECT_EQ(texts(t[2].values), (std::vector<std::string>{"Red", "Rose", "White"}));
    EXPECT_EQ(texts(t[6].values), (std::vector<std::string>{"Garage", "Home Cellar", "Kitchen", "Office"}))
        << "sorted";
    EXPECT_EQ(texts(t[7].values), std::vector<std::string>{"Sample"});
    // Helper lists live in memory, which is why the cellar file has no tables for them; table 0,
    // the wines, is stored.
    EXPECT_EQ(t[1].inMemory, 1);
    EXPECT_EQ(t[0].inMemory, 0);
}

TEST_F(WineSchema, EmptyCellarWineryChoicesAreTheDefaultsSortedOnce)
{
    wineHelperListsDefaults();
    // The field points at the helper table's own list, so what is inserted here is what the field
    // offers.
    fieldChoices *winery = wineDisplayTuple()->fields[WF_WINERY - 1].choices;
    EXPECT_EQ(texts(*winery), (std::vector<std::string>{"Red Rooster", "Woodbridge"}));
    // A text already present and an empty text both leave the list as it is; Apex then goes in at
    // its sorted place, ahead of the two defaults.
    sortedListInsert(winery, "Woodbridge");
    sortedListInsert(winery, "");
    sortedListInsert(winery, "Apex");
    EXPECT_EQ(texts(*winery), (std::vector<std::string>{"Apex", "Red Rooster", "Woodbridge"}));
}

TEST_F(WineSchema, OneSchemaSetPerProcess)
{
    schemaSet other;
    memset(&other, 0, sizeof other);
    ASSERT_EQ(entryFsmSchemaSet(wineSchema()), 0);
    // The set registered first stays for the whole process, and a different one is refused without
    // replacing it.
    EXPECT_LT(entryFsmSchemaSet(&other), 0);
    EXPECT_EQ(entryFsmSchema(), wineSchema()) << "the first set is kept";
}

/* Its own process, so the schema is not built yet. */
TEST(WineSchemaPath, AHomeTooLongForTheCellarPathIsRefusedNotCut)
{
    // The home is 511 characters and "/corkLedger.sqlite" adds 18, so the full path needs 529 and
    // a terminator.
    std::string longHome = "/" + std::string(510, 'h');
    EXPECT_EQ(wineSchemaBuild(longHome.c_str()), -1);
    // The path stays empty after a refusal, so no shortened path is left that could name some
    // other file.
    EXPECT_STREQ(wineSchema()->dbPath, "");
}

} // namespace
