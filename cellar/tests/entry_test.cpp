/*
 * The entry plug-in on a real cellar file: the start (tombstones, sync mode,
 * helper defaults, the account item), new wines, the save, rename and delete
 * paths in and out of sync mode checked in the file itself, another database
 * file, the stored filter flags and the key validator.
 */
#include "cellar/gui_requests.h"
#include "cellar/tests/entry_fixture.h"
#include "platform/platform.h"
#include "storage/db.h"
#include "tests/support/log_capture.h"
#include "tests/support/read_file.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

using namespace cellartest;
using namespace entrytest;

namespace
{

/* How often the views were told of a save: a refresh (2031), or the update of the saved wine's row (2008). */
size_t viewsTold()
{
    return seenEvent(2031).size() + seenEvent(2008).size();
}

class Entry : public EntryFixture
{
  protected:
    static fieldChoices &helperList(int table)
    {
        return wineSchema()->tables[table].values;
    }
    static std::vector<std::string> texts(const fieldChoices &c)
    {
        std::vector<std::string> out;
        for (int i = 0; i < c.count; i++)
            out.push_back(c.texts[i]);
        return out;
    }
    /* Starts on three wines: two stored out of sync mode or, with synced, one already synchronised. */
    void startOnWines(bool synced)
    {
        /* Alpha has a label image, Beta none. */
        makeCellar({{"Alpha", 0, "Estate One", 3, 0, "", "", "", true},
                    {"Beta", synced ? WINE_SYNC_SYNCED : 0, "Estate Two", 6}});
        start();
        ASSERT_EQ(wines().size(), 2u);
        ASSERT_EQ(entrySyncMode(), synced ? 1 : 0);
        seenLog().clear();
    }
};

TEST_F(Entry, TheStartMakesOneInstancePerStoredWineAndNoneForATombstone)
{
    makeCellar({{"Alpha", 0, "Estate One", 3, 0, "", "", "", true},
                {"Beta", 0, "Estate Two", 6},
                {"Gone=", WINE_SYNC_DELETED, "Estate Three", 1}});
    start();
    auto all = wines();
    ASSERT_EQ(keysOf(storedRows()).size(), 3u);
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(all.count("Alpha"), 1u);
    EXPECT_EQ(all.count("Beta"), 1u);
    EXPECT_EQ(all.count("Gone="), 0u) << "a tombstone is never a wine";
    EXPECT_EQ(entrySyncMode(), 0) << "no stored sync state";

    entryInstData *alpha = all["Alpha"];
    EXPECT_EQ(alpha->saved, 1);
    EXPECT_STREQ(alpha->data->winery, "Estate One");
    EXPECT_EQ(alpha->data->bottles, 3);
    tuple *record = formRecord(alpha);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(alpha->labelPending, 0);
    ASSERT_NE(alpha->data->labelImage, nullptr) << "the record is made with its label image";
    EXPECT_EQ(alpha->data->labelImage[0], 0x5A);
    fieldDesc *label = record->firstField.next;
    while (label && label->Etype != ET_IMAGE)
        label = label->next;
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->pValue, alpha->data->labelImage);
    EXPECT_EQ(label->dispWidth, WINE_LABEL_BYTES);
    EXPECT_NE(record, &wineDisplayTuple()->t);
    EXPECT_EQ(record->ownerPlugId, alpha->fsm->plugId);
    EXPECT_EQ(tuple_keyField(record)->pValue, alpha->data->displayName) << "aimed at the wine's own values";
    EXPECT_EQ(record->firstField.next->next->next->pValue, alpha->data->winery);
    EXPECT_EQ(wineMaster()->labelImage, nullptr) << "the shared record keeps no image";
    EXPECT_EQ(all["Beta"]->data->labelImage, nullptr);

    /* Wineries the wines use, and no defaults there; a list no wine uses offers its defaults. */
    EXPECT_EQ(texts(helperList(1)), (std::vector<std::string>{"Estate One", "Estate Two"}));
    EXPECT_EQ(helperList(4).count, 12) << "the twelve default countries";

    /* No account: "Create/Attach Account" is enabled in the main window. */
    std::vector<Seen> items = seenEvent(2035);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].value, 1);
    int32_t words[2];
    ASSERT_EQ(items[0].payload.size(), sizeof words);
    memcpy(words, items[0].payload.data(), sizeof words);
    EXPECT_EQ(words[0], 4149);
    EXPECT_EQ(words[1], 1);
}

/* A plug-in slot holds 99,999 instances; the hook lowers that to three.  The wines that fit are shown, the
 * rest are counted once and stay in the file, and the start goes on to the account item. */
TEST_F(Entry, WinesBeyondTheInstanceLimitAreCountedAndTheStartGoesOn)
{
    makeCellar({{"A1", 0, "Estate One", 1, 0, "", "", "", true},
                {"A2", 0, "Estate One", 2},
                {"A3=", WINE_SYNC_DELETED, "Estate One", 0},
                {"A4", 0, "Estate One", 4},
                {"A5", 0, "Estate Two", 5, 0, "", "", "", true},
                {"A6", 0, "Estate Two", 6}});
    LogCapture log("entry", LOG_ERR | LOG_WARN);
    start(3);
    auto all = wines();
    EXPECT_EQ(keysOf(storedRows()).size(), 6u) << "nothing is lost in the file";
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.count("A1") + all.count("A2") + all.count("A4"), 3u) << "the first wines in key order";
    EXPECT_EQ(log.count("could not be shown"), 1u) << log.text();
    EXPECT_TRUE(log.contains("2 stored wines could not be shown")) << log.text();
    EXPECT_EQ(seenEvent(2035).size(), 1u) << "the start went on";
    EXPECT_EQ(wineMaster()->labelImage, nullptr) << "the image of a wine not shown was let go";
}

/* The boxes the entries put up (2006), as title and text. */
std::vector<std::pair<std::string, std::string>> boxes()
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const Seen &s : seenEvent(2006)) {
        messageRequest box = payloadAs<messageRequest>(s);
        out.emplace_back(box.title ? box.title : "", box.text ? box.text : "");
    }
    return out;
}

/* The start shows what fits and says in a box how many wines it could not show; Add Wine then says that the
 * cellar is full instead of doing nothing. */
TEST_F(Entry, WinesBeyondTheInstanceLimitAreToldInABoxAndAddWineSaysTheCellarIsFull)
{
    makeCellar({{"A1", 0, "Estate One", 1},
                {"A2", 0, "Estate One", 2},
                {"A3", 0, "Estate One", 3},
                {"A4", 0, "Estate Two", 4},
                {"A5", 0, "Estate Two", 5}});
    start(3);
    ASSERT_EQ(wines().size(), 3u);
    auto told = boxes();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, "Cellar Full");
    EXPECT_NE(told[0].second.find("2 wines of the cellar " + cellarPath() + " are not shown"),
              std::string::npos)
        << told[0].second;
    EXPECT_NE(told[0].second.find("at most 99,999 wines"), std::string::npos) << told[0].second;

    seenLog().clear();
    toMaster(4108, 0);
    EXPECT_EQ(wine("none"), nullptr);
    told = boxes();
    ASSERT_EQ(told.size(), 1u) << "Add Wine on a full cellar is not silent";
    EXPECT_EQ(told[0].first, "Cellar Full");
    EXPECT_NE(told[0].second.find("is full"), std::string::npos) << told[0].second;
    EXPECT_EQ(keysOf(storedRows()), (std::vector<std::string>{"A1", "A2", "A3", "A4", "A5"}));
}

/* ---- a cellar file that cannot be opened ------------------------------------------------------- */

/* The file's bytes; a folder has none. */
std::string bytesOf(const std::string &path)
{
    return plat_isDirectory(path.c_str()) ? std::string("(folder)") : readFile(path);
}

void writeBytes(const std::string &path, const std::string &bytes, long at = 0)
{
    FILE *f = fopen(path.c_str(), at ? "r+b" : "wb");
    ASSERT_NE(f, nullptr);
    fseek(f, at, SEEK_SET);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

/* A cellar file with every column the program keeps, as a run of it left one: n wines "Wine 000" on, each
 * with those comments. */
void fullCellar(const std::string &path, int n, const std::string &comments)
{
    std::string statements =
        "CREATE TABLE wines (\"Display Name\" TEXT PRIMARY KEY, \"Status\" INTEGER, \"Winery\" TEXT, \"Wine "
        "Style\" TEXT, \"Country\" TEXT, \"Varietal\" TEXT, \"Region\" TEXT, \"Vinetage\" TEXT, "
        "\"Appellation\" "
        "TEXT, \"Wine Label\" BLOB, \"Cellar\" TEXT, \"Locator\" TEXT, \"Bottles\" INTEGER, \"Drink After\" "
        "TEXT, \"Last Purchased\" TEXT, \"Drink Before\" TEXT, \"Bottle Value\" REAL, \"Purchase Value\" "
        "REAL, "
        "\"Rating\" INTEGER, \"Score\" TEXT, \"User 1\" TEXT, \"User 2\" TEXT, \"User 3\" TEXT, \"Comments\" "
        "TEXT, \"Sync Status\" INTEGER);";
    for (int i = 0; i < n; i++) {
        char name[16];
        snprintf(name, sizeof name, "Wine %03d", i);
        statements +=
            std::string("INSERT INTO wines (\"Display Name\", \"Bottles\", \"Comments\") VALUES ('") + name +
            "', 3, '" + comments + "');";
    }
    sql(statements, path);
}

struct UnreadableCase {
    const char *what;
    void (*make)(const std::string &path);
    const char *reason;
};

class UnreadableCellar : public EntryFixture, public ::testing::WithParamInterface<UnreadableCase>
{
};

/* Whatever stands in the cellar file's place, the start names the file and the reason in a box, leaves it
 * as it is, refuses Add Wine with "Not Saved" and says on the status line that no cellar is open; another
 * file can still be chosen. */
TEST_P(UnreadableCellar, IsNamedInABoxLeftAsItIsAndRefusesEverySave)
{
    const std::string path = cellarPath();
    GetParam().make(path);
    const std::string before = bytesOf(path);
    start();
    EXPECT_LT(entryDbHandle(), 0);
    EXPECT_TRUE(wines().empty());
    auto told = boxes();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, "Cannot Open Cellar");
    EXPECT_NE(told[0].second.find(path), std::string::npos) << told[0].second;
    EXPECT_NE(told[0].second.find(GetParam().reason), std::string::npos) << told[0].second;
    messageRequest box = payloadAs<messageRequest>(seenEvent(2006)[0]);
    EXPECT_EQ(box.okOnly, 1);
    EXPECT_EQ(seenEvent(2035).size(), 1u) << "the start went on";

    seenLog().clear();
    toMaster(4108, 0);
    EXPECT_EQ(wine("none"), nullptr) << "no form for a wine that could not be stored";
    told = boxes();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, "Not Saved");
    EXPECT_NE(told[0].second.find("No cellar file is open"), std::string::npos) << told[0].second;

    int32_t view = 1;
    toMaster(4109, 1, &view, (int32_t)sizeof view);
    EXPECT_EQ(std::string(entryStatusText()).rfind("No cellar is open (" + path + " could not be opened)", 0),
              0u)
        << entryStatusText();
    EXPECT_TRUE(bytesOf(path) == before) << "the file was written";

    static char other[256];
    snprintf(other, sizeof other, "%s/other.sqlite", getenv("HOME"));
    toMaster(4103, (intptr_t)other);
    EXPECT_STREQ(entryDbPath(), other);
    EXPECT_EQ(seenEvent(2049).size(), 1u) << "File, Open Database... still starts again on another file";
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableCellar,
    ::testing::Values(
        UnreadableCase{"NotADatabase",
                       [](const std::string &p) { writeBytes(p, std::string(8192, 'x') + "not a cellar"); },
                       "is not a cellar database (file is not a database)"},
        UnreadableCase{"Folder", [](const std::string &p) { ASSERT_EQ(plat_makeDirs(p.c_str()), 0); },
                       "is a folder, not a cellar file"},
        UnreadableCase{
            "ViewInPlaceOfTheTable",
            [](const std::string &p) {
                sql("CREATE TABLE t (\"Display Name\" TEXT); CREATE VIEW wines AS SELECT * FROM t;", p);
            },
            "cannot keep wines: wines is a view, not a table"},
        /* The table's first page overwritten: the schema (every column the program keeps) reads, the rows do
         * not. */
        UnreadableCase{"Damaged",
                       [](const std::string &p) {
                           fullCellar(p, 2, "");
                           writeBytes(p, std::string(64, '\xff'), 4096);
                       },
                       "is damaged (database disk image is malformed)"}),
    [](const ::testing::TestParamInfo<UnreadableCase> &info) { return std::string(info.param.what); });

/* A file whose last page is damaged: the wines before it are shown, but the file is closed, so their saves
 * and deletions are refused with "Not Saved" and the file stays as it was. */
TEST_F(Entry, WinesReadFromAFileDamagedBehindThemAreShownButNeverStoredThere)
{
    fullCellar(cellarPath(), 200, std::string(300, 'x'));
    long size = (long)readFile(cellarPath()).size();
    writeBytes(cellarPath(), std::string(64, '\xff'), size - 4096);
    const std::string before = readFile(cellarPath());
    start();
    EXPECT_LT(entryDbHandle(), 0);
    size_t shownWines = wines().size();
    ASSERT_GT(shownWines, 0u) << "the rows before the damage are shown";
    EXPECT_LT(shownWines, 200u);
    auto told = boxes();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].second.find("is damaged (database disk image is malformed)"), std::string::npos)
        << told[0].second;

    entryInstData *first = wine("Wine 000");
    ASSERT_NE(first, nullptr);
    seenLog().clear();
    edit(first, 3, "Estate Edited"); /* the winery */
    save(first);
    post(first->fsm->plugId, 4137, 1);
    told = boxes();
    ASSERT_EQ(told.size(), 2u) << "the save and the deletion";
    EXPECT_EQ(told[0].first, "Not Saved");
    EXPECT_EQ(told[1].first, "Not Saved");
    EXPECT_NE(wine("Wine 000"), nullptr) << "a wine that could not be deleted stays";
    EXPECT_TRUE(readFile(cellarPath()) == before) << "the file was written";
}

/* A cellar another process keeps locked: the splash screen says what the start waits for, the box offers to
 * try again (the program starts anew on the same file), and nothing is written meanwhile. */
TEST_F(Entry, ACellarLockedByAnotherProgramIsWaitedForNamedAndOfferedAgain)
{
    makeCellar({{"Alpha", 0, "Estate One", 3}});
    const std::string before = readFile(cellarPath());
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(cellarPath().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    int wait = db_setLockWait(50); /* the other program's lock outlasts any wait: no need for 5 s */
    start();
    db_setLockWait(wait);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    ASSERT_EQ(startNotices().size(), 1u);
    EXPECT_EQ(startNotices()[0],
              "Waiting for the cellar file " + cellarPath() + ": another program is using it");
    EXPECT_LT(entryDbHandle(), 0);
    auto told = boxes();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, "Cannot Open Cellar");
    EXPECT_NE(told[0].second.find("The cellar file " + cellarPath() + " is in use by another program"),
              std::string::npos)
        << told[0].second;
    messageRequest box = payloadAs<messageRequest>(seenEvent(2006)[0]);
    EXPECT_EQ(box.okOnly, 0) << "Yes tries again";
    EXPECT_EQ(box.replyEvent, 4111);
    EXPECT_EQ(box.replyPlug, entryMaster()->plugId);

    toMaster(4111, 0);
    EXPECT_TRUE(seenEvent(2049).empty()) << "No goes on without a cellar";
    toMaster(4111, 1);
    EXPECT_EQ(seenEvent(2049).size(), 1u) << "Yes starts the program again on the same file";
    EXPECT_TRUE(readFile(cellarPath()) == before) << "the file was written";
}

TEST_F(Entry, AStoredSyncStateSwitchesSyncModeOn)
{
    makeCellar({{"Alpha", 0, "Estate One", 3}, {"Beta", WINE_SYNC_SYNCED, "Estate Two", 6}});
    start();
    EXPECT_EQ(entrySyncMode(), 1);
}

TEST_F(Entry, AnEmptyCellarGetsEveryHelperDefault)
{
    start();
    EXPECT_TRUE(wines().empty());
    EXPECT_EQ(texts(helperList(1)), (std::vector<std::string>{"Red Rooster", "Woodbridge"}));
    EXPECT_EQ(storedRows().size(), 0u) << "the table is made, nothing is stored";
}

TEST_F(Entry, ALaterRefreshAddsTheNewWineNoneAndOpensItsDialog)
{
    start();
    seenLog().clear();
    toMaster(4108, 0);
    entryInstData *none = wine("none");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->saved, 0);
    EXPECT_EQ(none->data->syncStatus, 0) << "out of sync mode a new wine has no sync state";
    ASSERT_EQ(seenEvent(2030).size(), 1u);
    std::vector<Seen> open = seenEvent(2018);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].value, none->fsm->plugId) << "the dialog is asked for by plug id";
    EXPECT_LT(seenLog().all().size(), 10u);
    EXPECT_EQ(storedRows().size(), 0u) << "nothing stored before the first save";
}

/* Releasing a new wine's dialog without saving drops it; a saved wine stays as it is. */
TEST_F(Entry, ACancelledNewWineIsDroppedAndASavedOneIsLeftAlone)
{
    startOnWines(false);
    toMaster(4108, 0);
    ASSERT_NE(wine("none"), nullptr);
    seenLog().clear();
    save(wine("none"), 0);
    EXPECT_EQ(wine("none"), nullptr);
    EXPECT_EQ(seenEvent(2030).size(), 1u);
    save(wine("Alpha"), 0);
    EXPECT_NE(wine("Alpha"), nullptr);
    EXPECT_EQ(storedRows()["Alpha"].winery, "Estate One");
}

/* ---- saving ---------------------------------------------------------------------------- */

struct UpdateCase {
    bool syncMode;
    const char *wine;
    int32_t syncAfter;
};

class EntryUpdate : public Entry, public ::testing::WithParamInterface<UpdateCase>
{
};

TEST_P(EntryUpdate, AnEditedWineIsStoredInPlace)
{
    const UpdateCase &c = GetParam();
    startOnWines(c.syncMode);
    entryInstData *d = wine(c.wine);
    edit(d, WF_WINERY, "New Estate");
    save(d);
    std::map<std::string, Row> rows = storedRows();
    EXPECT_EQ(keysOf(rows), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(rows[c.wine].winery, "New Estate");
    EXPECT_EQ(rows[c.wine].sync, c.syncAfter);
    EXPECT_TRUE(rows["Alpha"].labelIntact) << "the label the start left in the file is still there, whole";
    EXPECT_FALSE(rows["Beta"].label) << "a wine without a label stays without";
    EXPECT_EQ(d->data->syncStatus, c.syncAfter) << "the wine's own copy carries the same word";
    EXPECT_EQ(viewsTold(), 1u);
    std::vector<Seen> refresh = seenEvent(4005);
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(refresh[0].value, d->fsm->plugId);
    std::vector<std::string> wineries = texts(helperList(1));
    EXPECT_NE(std::find(wineries.begin(), wineries.end(), "New Estate"), wineries.end())
        << "a saved value joins its list at once";
}

INSTANTIATE_TEST_SUITE_P(Modes, EntryUpdate,
                         ::testing::Values(UpdateCase{false, "Alpha", 0},
                                           UpdateCase{true, "Alpha",
                                                      WINE_SYNC_ADDED | WINE_SYNC_IMAGE_CHANGED},
                                           UpdateCase{true, "Beta", WINE_SYNC_CHANGED}));

TEST_F(Entry, ASaveThatChangesNothingRewritesTheSameRow)
{
    startOnWines(false);
    std::map<std::string, Row> before = storedRows();
    save(wine("Alpha"));
    std::map<std::string, Row> after = storedRows();
    EXPECT_EQ(keysOf(after), keysOf(before));
    EXPECT_EQ(after["Alpha"].winery, before["Alpha"].winery);
    EXPECT_EQ(after["Alpha"].bottles, before["Alpha"].bottles);
    EXPECT_EQ(after["Alpha"].sync, 0);
    EXPECT_TRUE(after["Alpha"].labelIntact);
    EXPECT_EQ(viewsTold(), 1u) << "success is reported";
}

TEST_F(Entry, AKeyChangedOnlyInCaseStoresTheEditUnderTheStoredKey)
{
    startOnWines(true);
    entryInstData *d = wine("Alpha");
    edit(d, WF_DISPLAY_NAME, "ALPHA");
    edit(d, WF_WINERY, "Cased Estate");
    save(d);
    std::map<std::string, Row> rows = storedRows();
    EXPECT_EQ(keysOf(rows), (std::vector<std::string>{"Alpha", "Beta"})) << "no add, no delete, no tombstone";
    EXPECT_EQ(rows["Alpha"].winery, "Cased Estate") << "the edit is not lost";
    EXPECT_STREQ(d->name, "Alpha");
    EXPECT_STREQ(d->data->displayName, "Alpha") << "the form shows the key the row is stored under";
    EXPECT_EQ(viewsTold(), 1u);
}

TEST_F(Entry, ASaveThatReachesNoRowTellsTheUserAndChangesNothingStored)
{
    /* Another program wrote a key longer than the field: the wine is loaded under its cut key, so its
     * update finds no row.  The user is told instead of the edit vanishing at the next start. */
    std::string longKey(70, 'L');
    makeCellar({{longKey, 0, "Old Estate", 3}, {"Beta", 0, "Estate Two", 6}});
    start();
    seenLog().clear();
    entryInstData *d = wine(longKey.substr(0, ENTRY_NAME_SIZE - 1));
    ASSERT_NE(d, nullptr);
    edit(d, WF_WINERY, "New Estate");
    save(d);

    std::vector<Seen> box = seenEvent(2006);
    ASSERT_EQ(box.size(), 1u);
    messageRequest m = payloadAs<messageRequest>(box[0]);
    EXPECT_STREQ(m.title, "Not Saved");
    EXPECT_EQ(m.okOnly, 1);
    EXPECT_EQ(m.replyEvent, 0);
    EXPECT_EQ(viewsTold(), 0u) << "no success is reported";
    std::map<std::string, Row> rows = storedRows();
    EXPECT_EQ(keysOf(rows), (std::vector<std::string>{"Beta", longKey}));
    EXPECT_EQ(rows[longKey].winery, "Old Estate");

    seenLog().clear();
    save(wine("Beta"));
    EXPECT_EQ(seenEvent(2006).size(), 0u) << "a save that is stored says nothing";
}

struct RenameCase {
    bool syncMode;
    std::vector<std::string> keys; /* stored keys afterwards */
    int32_t newSync;
};

class EntryRename : public Entry, public ::testing::WithParamInterface<RenameCase>
{
};

TEST_P(EntryRename, ARenamedWineMovesToItsNewKey)
{
    const RenameCase &c = GetParam();
    startOnWines(c.syncMode);
    entryInstData *d = wine("Alpha");
    edit(d, WF_DISPLAY_NAME, "Omega");
    save(d);
    std::map<std::string, Row> rows = storedRows();
    EXPECT_EQ(keysOf(rows), c.keys);
    EXPECT_EQ(rows["Omega"].winery, "Estate One");
    EXPECT_EQ(rows["Omega"].sync, c.newSync);
    EXPECT_TRUE(rows["Omega"].labelIntact) << "the label the start left in the file moves to the new row";
    if (c.syncMode) {
        EXPECT_EQ(rows["Alpha="].sync, WINE_SYNC_DELETED);
    }
    EXPECT_STREQ(d->name, "Omega");
    EXPECT_EQ(wine("Omega"), d);
    EXPECT_EQ(seenEvent(2030).size(), 1u);
    EXPECT_EQ(viewsTold(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, EntryRename,
                         ::testing::Values(RenameCase{false, {"Beta", "Omega"}, 0},
                                           RenameCase{true, {"Alpha=", "Beta", "Omega"}, 0x12}));

/*
 * The start leaves the label images in the file.  With "Owned" on, the first
 * list takes only the wines with bottles, so the others have no record yet and
 * their labels are unread when they are saved, edited or renamed.
 */
TEST_F(Entry, ALabelTheStartLeftInTheFileIsReadBeforeItsRecordAndNeverLost)
{
    storeSettings({{"FiltFlags", "2"}});
    makeCellar({{"Alpha", 0, "Estate One", 3, 0, "", "", "", true},
                {"Dry", 0, "Estate Two", 0, 0, "", "", "", true},
                {"Moved", 0, "Estate Three", 0, 0, "", "", "", true},
                {"Bare", 0, "Estate Four", 0}});
    start();
    for (auto &kv : wines()) {
        entryInstData *d = kv.second;
        SCOPED_TRACE(kv.first);
        if (d->copy) {
            EXPECT_EQ(d->labelPending, 0) << "a record is made with its label read";
            EXPECT_EQ(d->data->labelImage != nullptr, kv.first != "Bare");
        } else {
            EXPECT_EQ(d->data->labelImage, nullptr) << "not read at the start";
            EXPECT_EQ(d->labelPending, kv.first != "Bare" ? 1 : 0) << "but known to be in the file";
        }
    }
    for (const char *name : {"Dry", "Moved", "Bare"})
        ASSERT_EQ(wine(name)->copy, nullptr) << name << " is filtered out of the first list";

    /* A save without a form: the label stays in the row, and the wine now holds it. */
    save(wine("Dry"));
    EXPECT_TRUE(storedRows()["Dry"].labelIntact);
    ASSERT_NE(wine("Dry")->data->labelImage, nullptr);
    EXPECT_EQ(wine("Dry")->data->labelImage[0], 0x5A);

    /* A rename through the form: the new row has the label. */
    entryInstData *moved = wine("Moved");
    edit(moved, WF_DISPLAY_NAME, "Omega");
    edit(moved, WF_WINERY, "Moved Estate");
    save(moved);
    /* An edit of a wine without a label. */
    edit(wine("Bare"), WF_WINERY, "Bare Estate");
    save(wine("Bare"));

    std::map<std::string, Row> rows = storedRows();
    EXPECT_EQ(keysOf(rows), (std::vector<std::string>{"Alpha", "Bare", "Dry", "Omega"}));
    EXPECT_TRUE(rows["Omega"].labelIntact) << "the label moves to the new row";
    EXPECT_EQ(rows["Omega"].winery, "Moved Estate");
    EXPECT_FALSE(rows["Bare"].label) << "a wine without a label stays without";
    EXPECT_EQ(rows["Bare"].winery, "Bare Estate");
    EXPECT_TRUE(rows["Alpha"].labelIntact);
    EXPECT_EQ(viewsTold(), 2u) << "both saves in place report success";
}

TEST_F(Entry, AWineWithoutALabelIsRenamedWithoutOne)
{
    startOnWines(true);
    entryInstData *d = wine("Beta");
    edit(d, WF_DISPLAY_NAME, "Zeta");
    save(d);
    std::map<std::string, Row> rows = storedRows();
    EXPECT_EQ(keysOf(rows), (std::vector<std::string>{"Alpha", "Beta=", "Zeta"}));
    EXPECT_FALSE(rows["Zeta"].label);
    EXPECT_EQ(d->data->labelImage, nullptr);
    EXPECT_TRUE(rows["Alpha"].labelIntact);
}

TEST_F(Entry, TheFirstSaveOfANewWineAddsItsRowAndLeavesNoTombstone)
{
    startOnWines(true);
    toMaster(4108, 0);
    entryInstData *d = wine("none");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->data->syncStatus, WINE_SYNC_ADDED) << "in sync mode a new wine starts added";
    edit(d, WF_DISPLAY_NAME, "Gamma");
    save(d);
    std::map<std::string, Row> rows = storedRows();
    EXPECT_EQ(keysOf(rows), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(rows["Gamma"].sync, 0x12);
    EXPECT_EQ(d->saved, 1);
    EXPECT_STREQ(d->name, "Gamma");
}

/* The rows of a list of every wine the cellar view holds, as the window asks for them. */
static std::vector<tuple *> listedRows(FSMInfo *group)
{
    std::vector<tuple *> rows(10);
    listSlot slot;
    memset(&slot, 0, sizeof slot);
    slot.capacity = (int32_t)rows.size();
    slot.rows = rows.data();
    slot.allEntries = 1;
    EXPECT_GT(cellarPost(group, EVDIR_SUBTREE_DEEPEST_FIRST, group->plugId, 813, (intptr_t)&slot), 0);
    eventMgr_runUntilIdle();
    rows.resize((size_t)slot.count);
    return rows;
}

/* The names of the wines such a list holds. */
static std::vector<std::string> listedNames(FSMInfo *group)
{
    std::vector<std::string> names;
    for (tuple *row : listedRows(group))
        names.push_back((const char *)tuple_keyField(row)->pValue);
    std::sort(names.begin(), names.end());
    return names;
}

/* While a new wine's form is open the lists leave it out; its first save brings it in. */
TEST_F(Entry, ANewWineIsListedOnlyOnceSaved)
{
    startOnWines(false);
    toMaster(4108, 0);
    entryInstData *d = wine("none");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(listedNames(groupMaster()), (std::vector<std::string>{"Alpha", "Beta"}))
        << "an unsaved wine is no row";
    edit(d, WF_DISPLAY_NAME, "Gamma");
    save(d);
    EXPECT_EQ(listedNames(groupMaster()), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
}

/* ---- labels a list leaves in the file -------------------------------------------------------- */

/* The first byte of a stored row's label image, or -1 for none (read with a connection of the test's own). */
int storedLabelByte(const std::string &key)
{
    int out = -1;
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_open_v2(cellarPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT \"Wine Label\" FROM wines WHERE \"Display Name\" = ?", -1, &st,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_bytes(st, 0) == WINE_LABEL_BYTES)
            out = ((const unsigned char *)sqlite3_column_blob(st, 0))[0];
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

/* The image field of a record. */
fieldDesc *labelField(tuple *t)
{
    fieldDesc *f = t ? &t->firstField : nullptr;
    while (f && f->Etype != ET_IMAGE)
        f = f->next;
    return f;
}

class NeverShown : public Entry
{
  protected:
    /* Alpha and Gamma have a label, Beta none; the first list takes all three. */
    void startListed(bool syncMode)
    {
        makeCellar({{"Alpha", syncMode ? WINE_SYNC_SYNCED : 0, "Estate One", 3, 0, "", "", "", true},
                    {"Beta", syncMode ? WINE_SYNC_SYNCED : 0, "Estate Two", 6},
                    {"Gamma", syncMode ? WINE_SYNC_SYNCED : 0, "Estate Three", 1, 0, "", "", "", true}});
        start();
        seenLog().clear();
    }
    /* The wine was listed and its label never shown: the list's row says the label is in the file. */
    static void expectLeftInFile(entryInstData *d)
    {
        ASSERT_NE(d, nullptr);
        SCOPED_TRACE(d->name);
        ASSERT_NE(d->row, nullptr) << "listed with a row record";
        EXPECT_EQ(d->copy, nullptr) << "no form had it";
        EXPECT_EQ(d->labelPending, 1) << "the list left the label in the file";
        EXPECT_EQ(d->data->labelImage, nullptr);
        EXPECT_EQ(labelField(d->row)->pValue, nullptr);
        EXPECT_EQ(d->row->labelEvent, ENTRY_EVENT_BASE + 12);
        EXPECT_EQ(d->row->ownerPlugId, d->fsm->plugId);
    }
    /* The answers to the label requests (2045) so far; their images are the test's to free. */
    std::vector<rowLabelImage> answers()
    {
        std::vector<rowLabelImage> out;
        for (const Seen &s : seenEvent(2045))
            out.push_back(payloadAs<rowLabelImage>(s));
        seenLog().clear();
        return out;
    }
    void askLabel(entryInstData *d, tuple *row)
    {
        post(d->fsm->plugId, ENTRY_EVENT_BASE + 12, (intptr_t)row);
    }
};

/* Everything a person or a sync does to a wine whose label no view showed. */
enum NeverShownPath {
    FORM_SAVED_UNCHANGED,
    DETAILS_FIELD_EDIT,
    RENAMED,
    SAVED_WITHOUT_FORM,
    ANOTHER_WINE_DELETED,
    ANOTHER_CELLAR_OPENED,
    NEW_LABEL_DROPPED,
};
struct NeverShownCase {
    const char *name;
    NeverShownPath path;
    bool syncMode;
    const char *keyAfter; /* where Alpha is stored afterwards */
    int labelByte;        /* the first byte of its stored label afterwards */
};

class NeverShownPaths : public NeverShown, public ::testing::WithParamInterface<NeverShownCase>
{
};

TEST_P(NeverShownPaths, KeepTheStoredLabelOrStoreTheOneDropped)
{
    const NeverShownCase &c = GetParam();
    startListed(c.syncMode);
    entryInstData *d = wine("Alpha");
    ASSERT_NO_FATAL_FAILURE(expectLeftInFile(d));
    tuple *row = d->row;
    unsigned char dropped[WINE_LABEL_BYTES];
    memset(dropped, 0x33, sizeof dropped);
    switch (c.path) {
    case FORM_SAVED_UNCHANGED:
        formRecord(d); /* its form opens: the dialog is asked for */
        save(d);
        break;
    case DETAILS_FIELD_EDIT: {
        /* The details form asks for the wine's dialog as the list does on a click (host 101). */
        ASSERT_EQ(tolvarGetDialog(0, d->fsm->plugId, 0, plugIn("guiMain"), 1, 101), 0);
        run();
        edit(d, WF_WINERY, "Edited Estate");
        save(d);
        break;
    }
    case RENAMED:
        edit(d, WF_DISPLAY_NAME, "Omega");
        save(d);
        break;
    case SAVED_WITHOUT_FORM: save(d); break;
    case ANOTHER_WINE_DELETED: post(wine("Beta")->fsm->plugId, 4137, 1); break;
    case ANOTHER_CELLAR_OPENED: {
        std::string other = std::string(getenv("HOME")) + "/other.sqlite";
        toMaster(4103, (intptr_t)other.c_str());
        EXPECT_EQ(seenEvent(2049).size(), 1u) << "the program starts again on the other cellar";
        break;
    }
    case NEW_LABEL_DROPPED: {
        /* Its thumbnail was shown: the view has a copy of the stored label. */
        askLabel(d, row);
        std::vector<rowLabelImage> shown = answers();
        ASSERT_EQ(shown.size(), 1u);
        free(shown[0].image);
        EXPECT_EQ(d->labelPending, 1);
        /* The form writes a dropped label into a buffer of its own and hands it to the record. */
        fieldDesc *f = labelField(formRecord(d));
        ASSERT_NE(f, nullptr);
        unsigned char *fresh = (unsigned char *)malloc(WINE_LABEL_BYTES);
        memcpy(fresh, dropped, WINE_LABEL_BYTES);
        f->pValue = fresh;
        f->dispWidth = WINE_LABEL_BYTES;
        f->bChanged = 1;
        save(d);
        std::vector<rowLabelImage> sent = answers();
        ASSERT_EQ(sent.size(), 1u) << "the view that shows the row is sent the new label";
        EXPECT_EQ(sent[0].row, row);
        ASSERT_NE(sent[0].image, nullptr);
        EXPECT_EQ(sent[0].image[0], 0x33);
        free(sent[0].image);
        EXPECT_EQ(row->thumbStale, 0) << "nothing the GUI reads is written";
        break;
    }
    }
    std::map<std::string, Row> rows = storedRows();
    EXPECT_EQ(rows.count(c.keyAfter), 1u) << ::testing::PrintToString(keysOf(rows));
    EXPECT_EQ(storedLabelByte(c.keyAfter), c.labelByte);
    if (c.labelByte == 0x5A) {
        EXPECT_TRUE(rows[c.keyAfter].labelIntact) << "the stored label, whole";
    }
    EXPECT_TRUE(rows["Gamma"].labelIntact) << "the other never-shown label";
    EXPECT_EQ(labelField(row)->pValue, nullptr) << "the row the GUI holds is left as it was handed over";
    if (c.path != ANOTHER_WINE_DELETED && c.path != ANOTHER_CELLAR_OPENED) {
        /* What was saved holds the label: a form opened later shows it. */
        fieldDesc *f = labelField(formRecord(wine(c.keyAfter)));
        ASSERT_NE(f->pValue, nullptr);
        EXPECT_EQ(((const unsigned char *)f->pValue)[0], c.labelByte);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NeverShownPaths,
    ::testing::Values(NeverShownCase{"FormSavedUnchanged", FORM_SAVED_UNCHANGED, false, "Alpha", 0x5A},
                      NeverShownCase{"FormSavedUnchangedInSyncMode", FORM_SAVED_UNCHANGED, true, "Alpha",
                                     0x5A},
                      NeverShownCase{"DetailsFieldEdit", DETAILS_FIELD_EDIT, true, "Alpha", 0x5A},
                      NeverShownCase{"Renamed", RENAMED, false, "Omega", 0x5A},
                      NeverShownCase{"RenamedInSyncMode", RENAMED, true, "Omega", 0x5A},
                      NeverShownCase{"SavedWithoutForm", SAVED_WITHOUT_FORM, false, "Alpha", 0x5A},
                      NeverShownCase{"AnotherWineDeleted", ANOTHER_WINE_DELETED, true, "Alpha", 0x5A},
                      NeverShownCase{"AnotherCellarOpened", ANOTHER_CELLAR_OPENED, false, "Alpha", 0x5A},
                      NeverShownCase{"NewLabelDropped", NEW_LABEL_DROPPED, false, "Alpha", 0x33},
                      NeverShownCase{"NewLabelDroppedInSyncMode", NEW_LABEL_DROPPED, true, "Alpha", 0x33}),
    [](const ::testing::TestParamInfo<NeverShownCase> &info) { return std::string(info.param.name); });

/*
 * A thumbnail asks the wine of its row for the label: the wine sends a copy
 * of its own, read from the file and not kept; one it holds is copied.  A
 * row that is not the wine's (its plug id now another wine's) is not
 * answered, and a wine without a label answers with none.
 */
TEST_F(NeverShown, ALabelAskedForByItsRowIsSentAsACopyTheGuiOwns)
{
    startListed(false);
    entryInstData *alpha = wine("Alpha"), *beta = wine("Beta"), *gamma = wine("Gamma");
    ASSERT_NO_FATAL_FAILURE(expectLeftInFile(alpha));
    ASSERT_NO_FATAL_FAILURE(expectLeftInFile(gamma));
    ASSERT_NE(beta->copy, nullptr) << "a wine without a label is listed with its record";
    EXPECT_EQ(beta->row, nullptr);
    EXPECT_EQ(beta->copy->labelEvent, 0);

    askLabel(alpha, alpha->row);
    std::vector<rowLabelImage> sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].row, alpha->row);
    ASSERT_NE(sent[0].image, nullptr);
    EXPECT_EQ(sent[0].bytes, WINE_LABEL_BYTES);
    EXPECT_EQ(sent[0].image[0], 0x5A);
    EXPECT_EQ(sent[0].image[WINE_LABEL_BYTES - 1], 0x5A);
    free(sent[0].image);
    EXPECT_EQ(alpha->labelPending, 1) << "a label read for a view is not kept";
    EXPECT_EQ(alpha->data->labelImage, nullptr);

    askLabel(alpha, gamma->row);
    EXPECT_TRUE(answers().empty()) << "a row of another wine's is not answered";
    askLabel(beta, beta->copy);
    sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].image, nullptr) << "no label, none sent";

    /* Its form read the label: the row stays the list's, and its label is sent from the wine's. */
    tuple *record = formRecord(alpha);
    EXPECT_EQ(labelField(record)->dispWidth, WINE_LABEL_BYTES);
    EXPECT_NE(record, alpha->row);
    askLabel(alpha, alpha->row);
    sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_NE(sent[0].image, nullptr);
    EXPECT_NE(sent[0].image, alpha->data->labelImage) << "a copy: the wine keeps its own";
    EXPECT_EQ(sent[0].image[0], 0x5A);
    free(sent[0].image);
    std::vector<tuple *> rows = listedRows(groupMaster());
    EXPECT_EQ(std::count(rows.begin(), rows.end(), alpha->row), 1) << "a row stays the same tuple";
    EXPECT_EQ(std::count(rows.begin(), rows.end(), record), 0);
}

TEST_F(Entry, ANewWineSavedUnderTheNameNoneIsAddedNotUpdated)
{
    startOnWines(false);
    toMaster(4108, 0);
    entryInstData *d = wine("none");
    edit(d, WF_DISPLAY_NAME, "none");
    edit(d, WF_WINERY, "Plain Estate");
    save(d);
    std::map<std::string, Row> rows = storedRows();
    ASSERT_EQ(rows.count("none"), 1u) << "the first save is told by the saved flag, not by the name: "
                                      << ::testing::PrintToString(keysOf(rows));
    EXPECT_EQ(rows["none"].winery, "Plain Estate");
    EXPECT_EQ(d->saved, 1);
}

TEST_F(Entry, AStoredWineNamedNoneGetsItsTombstoneWhenRenamed)
{
    makeCellar({{"none", 0, "Estate One", 3}, {"Beta", WINE_SYNC_SYNCED, "Estate Two", 6}});
    start();
    ASSERT_EQ(entrySyncMode(), 1);
    entryInstData *d = wine("none");
    ASSERT_NE(d, nullptr);
    edit(d, WF_DISPLAY_NAME, "Delta");
    save(d);
    std::map<std::string, Row> rows = storedRows();
    EXPECT_EQ(keysOf(rows), (std::vector<std::string>{"Beta", "Delta", "none="}));
    EXPECT_EQ(rows["none="].sync, WINE_SYNC_DELETED);
}

TEST_F(Entry, ARenameIsStoredWholeOrNotAtAll)
{
    startOnWines(false);
    /* The old row cannot be deleted: the new one must not stay behind. */
    sql("CREATE TRIGGER keepAlpha BEFORE DELETE ON wines WHEN old.\"Display Name\" = 'Alpha' "
        "BEGIN SELECT RAISE(ABORT, 'kept'); END");
    entryInstData *d = wine("Alpha");
    edit(d, WF_DISPLAY_NAME, "Omega");
    save(d);
    std::map<std::string, Row> rows = storedRows();
    EXPECT_EQ(keysOf(rows), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_STREQ(d->name, "Alpha") << "the wine keeps the name it is stored under";
    EXPECT_EQ(seenEvent(2030).size(), 0u);
    EXPECT_EQ(seenEvent(4005).size(), 0u);

    /* With the obstacle gone the same save goes through. */
    sql("DROP TRIGGER keepAlpha");
    save(d);
    EXPECT_EQ(keysOf(storedRows()), (std::vector<std::string>{"Beta", "Omega"}));
}

TEST_F(Entry, TheKeyValidatorRefusesANameAnotherWineHas)
{
    startOnWines(false);
    fieldDesc *key = tuple_keyField(formRecord(wine("Alpha")));
    ASSERT_NE(key->validator, nullptr) << "every copy inherits the validator";
    EXPECT_STREQ(key->validator("Beta"), "The Primary Key must be unique");
    EXPECT_EQ(key->validator("Gamma"), nullptr);
}

/* The GUI thread validates keys while the framework thread adds, renames and drops wines. */
TEST_F(Entry, TheKeyValidatorReadsNamesWhileWinesComeAndGo)
{
    startOnWines(false);
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::atomic<int> wrong{0};
    std::thread gui([&] {
        while (!done.load()) {
            /* Beta stays all along; the new wine comes and goes. */
            if (!keyValidator("Beta"))
                wrong++;
            keyValidator("none");
            rounds++;
        }
    });
    while (rounds.load() == 0)
        std::this_thread::yield();
    for (int i = 0; i < 50; i++) {
        toMaster(4108, 0);
        entryInstData *d = wine("none");
        ASSERT_NE(d, nullptr);
        save(d, 0);
    }
    done = true;
    gui.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(wines().size(), 2u);
}

/* ---- records made on first need ------------------------------------------------------------ */

/* What guiMain hands the GUI thread for a dialog subscription: the stand-in of its command channel. */
struct HandedDialog {
    int32_t plug;
    tuple *record;
};
std::mutex handOverLock;
std::deque<HandedDialog> handedOver;
int32_t handDialogOver(actionArgs *a)
{
    dialogRecord rec;
    if (!a->payload || *a->payloadLen < (int32_t)sizeof rec)
        return -1;
    memcpy(&rec, a->payload, sizeof rec);
    std::lock_guard<std::mutex> hold(handOverLock);
    handedOver.push_back({rec.plug, rec.dialogTuple});
    return 0;
}

/*
 * The wines beyond the first list have no record until a window asks for
 * their dialog.  The GUI thread asks for each (under the graph lock, as the
 * list, the graph view and guiMain ask), looks at every wine's dialog slot
 * again and again as the graph view's menu does, and reads every record it
 * is handed field by field, as a form does, while the framework thread makes
 * the records and runs search passes over every wine's values.
 */
TEST_F(Entry, ARecordMadeWhenTheGuiAsksForItsDialogIsWholeWhereTheGuiReadsIt)
{
    const int beyondTheList = 120;
    std::vector<Row> rows;
    for (int i = 0; i < GROUP_LIST_CAPACITY + beyondTheList; i++) {
        char name[32];
        snprintf(name, sizeof name, "Wine %05d", i);
        rows.push_back(Row(name, 0, "Estate " + std::to_string(i % 7), i % 12));
    }
    makeCellar(rows);
    start();
    std::map<int32_t, std::string> unmade; /* plug id to name; only read once the GUI thread runs */
    for (const auto &kv : wines())
        if (!kv.second->copy)
            unmade[kv.second->fsm->plugId] = kv.first;
    ASSERT_EQ(unmade.size(), (size_t)beyondTheList) << "the first list makes the records of its rows only";

    FSMInfo *guiMain = plugIn("guiMain");
    guiMain->def.dialogSubscribeIndex = 19;
    gui->set(-1, 19, handDialogOver, -1);
    std::atomic<int> read{0}, wrong{0};
    std::atomic<bool> stop{false};
    std::thread guiThread([&] {
        for (const auto &kv : unmade)
            if (tolvarIsDialogPresent(0, kv.first, 0) != 1 ||
                tolvarGetDialog(0, kv.first, 0, guiMain, 1, 0) < 0)
                wrong++;
        while (read.load() + wrong.load() < (int)unmade.size() && !stop.load()) {
            HandedDialog got = {0, nullptr};
            {
                std::lock_guard<std::mutex> hold(handOverLock);
                if (!handedOver.empty()) {
                    got = handedOver.front();
                    handedOver.pop_front();
                }
            }
            if (!got.plug) {
                for (const auto &kv : unmade)
                    if (tolvarIsDialogPresent(0, kv.first, 0) != 1)
                        wrong++;
                continue;
            }
            auto name = unmade.find(got.plug);
            tuple *t = got.record;
            if (!t || name == unmade.end() || t->ownerPlugId != got.plug ||
                strcmp((const char *)tuple_keyField(t)->pValue, name->second.c_str()) != 0) {
                wrong++;
                continue;
            }
            size_t bytes = 0;
            for (fieldDesc *f = &t->firstField; f; f = f->next)
                if (tuple_isStringKind(f->Etype) && f->pValue)
                    bytes += strnlen((const char *)f->pValue, (size_t)f->Max_len + 1);
            if (bytes == 0)
                wrong++;
            read++;
        }
    });
    /* The framework thread: the subscriptions as they arrive, and a search pass now and then. */
    const char *searches[] = {"Estate 3", ""};
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int pass = 0; read.load() + wrong.load() < (int)unmade.size(); pass++) {
        if (std::chrono::steady_clock::now() > giveUp) {
            ADD_FAILURE() << "the GUI thread read " << read.load() << " records of " << unmade.size();
            break;
        }
        if (pass % 50 == 0) {
            const char *text = searches[(pass / 50) % 2];
            toMaster(ENTRY_EVENT_BASE + 26, 1, text, (int32_t)strlen(text) + 1);
        }
        run();
        std::this_thread::yield();
    }
    stop = true;
    guiThread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(read.load(), beyondTheList);
    for (const auto &kv : unmade)
        EXPECT_NE(wine(kv.second)->copy, nullptr) << kv.second;
}

/* ---- deleting ----------------------------------------------------------------------------- */

TEST_F(Entry, TheDeleteQuestionNamesItsHostOrNoWindow)
{
    startOnWines(false);
    int32_t plug = wine("Alpha")->fsm->plugId;
    for (int32_t host : {-1, 3}) {
        seenLog().clear();
        post(plug, 4105, host);
        ASSERT_EQ(seenEvent(2014).size(), 1u);
        EXPECT_EQ(seenEvent(2014)[0].value, 0);
        std::vector<Seen> box = seenEvent(2006);
        ASSERT_EQ(box.size(), 1u);
        messageRequest m = payloadAs<messageRequest>(box[0]);
        EXPECT_EQ(m.host, host < 0 ? 0 : host) << "the Delete key's -1 means no window";
        EXPECT_STREQ(m.title, "Delete Entry");
        EXPECT_STREQ(m.text, "Do you really want to Delete entry?");
        EXPECT_EQ(m.replyPlug, plug);
        EXPECT_EQ(m.okOnly, 0);
        EXPECT_EQ(m.replyEvent, 4137);
    }
    post(plug, 4137, 0);
    EXPECT_NE(wine("Alpha"), nullptr) << "No keeps the wine";
    EXPECT_EQ(storedRows().size(), 2u);
}

struct DeleteCase {
    bool syncMode;
    std::vector<std::string> keys;
};

class EntryDelete : public Entry, public ::testing::WithParamInterface<DeleteCase>
{
};

TEST_P(EntryDelete, YesDeletesTheWine)
{
    const DeleteCase &c = GetParam();
    startOnWines(c.syncMode);
    post(wine("Alpha")->fsm->plugId, 4137, 1);
    EXPECT_EQ(wine("Alpha"), nullptr);
    std::map<std::string, Row> rows = storedRows();
    EXPECT_EQ(keysOf(rows), c.keys);
    if (c.syncMode) {
        EXPECT_EQ(rows["Alpha="].sync, WINE_SYNC_DELETED);
    }
    std::vector<Seen> refresh = seenEvent(4005);
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(refresh[0].value, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, EntryDelete,
                         ::testing::Values(DeleteCase{false, {"Beta"}},
                                           DeleteCase{true, {"Alpha=", "Beta"}}));

TEST_F(Entry, TheMasterRefusesDeletion)
{
    startOnWines(false);
    LogCapture log("entry", LOG_ERR | LOG_WARN);
    toMaster(4105, 1);
    toMaster(4137, 1);
    EXPECT_TRUE(log.contains("Entry master cannot be deleted"));
    EXPECT_EQ(seenEvent(2006).size(), 0u);
    EXPECT_EQ(wines().size(), 2u);
    EXPECT_EQ(storedRows().size(), 2u);
}

/* ---- another database file, the stored flags, the schema ------------------------------------ */

struct OpenCase {
    const char *chosen;
    const char *stored;
};

class EntryOpen : public Entry, public ::testing::WithParamInterface<OpenCase>
{
};

TEST_P(EntryOpen, AnotherFileIsStoredForTheRestart)
{
    start();
    seenLog().clear();
    static char path[256];
    snprintf(path, sizeof path, "%s", GetParam().chosen);
    toMaster(4103, (intptr_t)path);
    EXPECT_STREQ(entryDbPath(), GetParam().stored);
    EXPECT_EQ(storedSetting("dbName"), GetParam().stored);
    EXPECT_EQ(seenEvent(2049).size(), 1u);
    EXPECT_GE(entryDbHandle(), 0) << "the running cellar stays open";
}

INSTANTIATE_TEST_SUITE_P(Paths, EntryOpen,
                         ::testing::Values(OpenCase{"/data/cellar", "/data/cellar.sqlite"},
                                           OpenCase{"/data/cellar.sqlite", "/data/cellar.sqlite"},
                                           OpenCase{"/data/old.sqlite3", "/data/old.sqlite3"},
                                           OpenCase{"/sqlite/cellar.db", "/sqlite/cellar.db"},
                                           OpenCase{"/data/Cellar.SQLITE", "/data/Cellar.SQLITE.sqlite"}));

TEST_F(Entry, AStoredDatabasePathIsOpenedAtTheStart)
{
    std::string other = std::string(getenv("HOME")) + "/other.sqlite";
    makeCellar({{"Elsewhere", 0, "Far Estate", 1}}, other);
    storeSettings({{"dbName", other}, {"FiltFlags", "0"}});
    start();
    EXPECT_STREQ(entryDbPath(), other.c_str());
    EXPECT_NE(wine("Elsewhere"), nullptr);
}

TEST_F(Entry, StoredFilterFlagsComeBackWithSearchOff)
{
    storeSettings({{"FiltFlags", "7"}});
    makeCellar({{"Alpha", 0, "Estate One", 3}});
    start();
    const int32_t *states = entryFilterStates();
    EXPECT_EQ(states[0], 0) << "search is never restored";
    EXPECT_EQ(states[1], 1);
    EXPECT_EQ(states[2], 1);
    EXPECT_EQ(states[3], 0);
    EXPECT_EQ(filtersActive, 1);
    EXPECT_EQ(seenEvent(4018).size(), 1u) << "the first pass shows the wines";
}

TEST_F(Entry, FilterChangesAreStoredAtOnce)
{
    start();
    int32_t view = 1;
    toMaster(4130, 1, &view, (int32_t)sizeof view);
    EXPECT_EQ(storedSetting("FiltFlags"), "8");
    toMaster(4130, 0, &view, (int32_t)sizeof view);
    EXPECT_EQ(storedSetting("FiltFlags"), "0");
}

TEST_F(Entry, ASecondSchemaSetIsRefused)
{
    start();
    static schemaSet other;
    LogCapture log("entry", LOG_ERR | LOG_WARN);
    EXPECT_EQ(entryFsmSchemaSet(&other), -1);
    EXPECT_TRUE(log.contains("Already have a schema set"));
    EXPECT_EQ(entryFsmSchema(), wineSchema());
}

} // namespace
