/*
 * Stored wines that keep their values packed, on a real cellar file with the
 * real cellar view's grouping: a wine left out of the first list is searched, filtered,
 * grouped, asked for its selector values and synchronised while it stays
 * packed, and what it writes meanwhile (its sync word, a label read from the
 * file, a cloud version) is in its packed values, not in a block only a
 * reader saw.  When a list finally takes it, its record holds what the file
 * holds.  The sync plug-in is played by the test (its slot records).
 */
#include "cellar/entry_internal.h"
#include "cellar/grouping.h"
#include "cellar/gui_requests.h"
#include "cellar/sync_records.h"
#include "cellar/tests/entry_fixture.h"
#include "cellar/value_pack.h"
#include "cloud/cloud_plugin.h"
#include "framework/plug.h"

#include <memory>
#include <set>

using namespace cellartest;
using namespace entrytest;
using entryfsm::entryWineSyncWord;
using entryfsm::entryWineValues;

namespace
{

class EntryPacked : public EntrySyncFixture
{
  protected:
    void SetUp() override
    {
        EntryFixture::SetUp();
        setenv("CORKLEDGER_CLOUD_URL", "https://cloud.example.test/cloud/", 1);
        accountPresent = 1;
        cloudCleared = 0;
    }

    /* "Owned" on at the start: the first list leaves out the wines without bottles, so they stay packed. */
    void startPacked(const std::vector<Row> &cellar)
    {
        makeCellar(cellar);
        storeSettings({{"Username", "bob"}, {"bAccount", "1"}, {"FiltFlags", "2"}});
        /* The view's refresh, show and hide, ungroup and edit save are written down, as the entry tests do;
         * its grouping acts. */
        start(0, {4005, 4018, 4019, 4023, 4047}, true);
        showAll();
    }

    static void expectPacked(entryInstData *d)
    {
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->copy, nullptr) << d->name << " has a record";
        EXPECT_EQ(d->data.full, nullptr) << d->name << " has a full block";
        EXPECT_NE(d->data.packed, nullptr) << d->name << " has no packed values";
    }
    /* The wine's values as its packed bytes hold them, decoded here and not through the entry. */
    static wineData packedValues(entryInstData *d)
    {
        wineData w;
        memset(&w, 0xEE, sizeof w);
        EXPECT_EQ(valueUnpack(d->data.packed, d->data.packedLen, &w, sizeof w), 0) << d->name;
        return w;
    }

    void schema(int filter, int32_t on)
    {
        int32_t view = 1;
        toMaster(4128 + filter, on, &view, (int32_t)sizeof view);
    }
    void search(const char *text)
    {
        toMaster(4126, text[0] ? 1 : 0, text, (int32_t)strlen(text) + 1);
    }

    void groupBy(const char *selectorName)
    {
        tableDesc *w = groupWinesTable();
        for (int32_t i = 0; w && i < w->numSelectors; i++)
            if (strcmp(w->selectors[i].name, selectorName) == 0)
                return post(groupMaster()->plugId, 4031 + i, 0);
        ADD_FAILURE() << "no selector " << selectorName;
    }
    static std::string parentOfWine(const std::string &name)
    {
        entryInstData *d = wine(name);
        graphNode *n = d ? tolvar_plugFindNode(0, d->fsm->plugId) : nullptr;
        graphNode *p = n ? graph_getParent(n) : nullptr;
        plugInstance *inst = p ? (plugInstance *)graph_getNodeDataRef(p)->object : nullptr;
        return inst ? std::string(inst->name) : "(none)";
    }

    /* A cloud record as the parser hands it. */
    syncRow *cloudRow(const std::string &name, const std::string &winery, int32_t bottles)
    {
        syncRow *r = cloudRecord(name, winery);
        ((wineData *)r->data)->bottles = bottles;
        return r;
    }
    /* The run up to the local lists: the cloud's records, their end, then the lists block. */
    syncLocalLists *syncUpToTheLists(syncRow *piece = nullptr)
    {
        toMaster(ENTRY_EV_SCAN, 0);
        return applyAndList(piece);
    }
    static const wineData *listed(syncItem *list, const char *name)
    {
        for (syncItem *n = list; n; n = n->next)
            if (strcmp(((const wineData *)n->data)->displayName, name) == 0)
                return (const wineData *)n->data;
        return nullptr;
    }

    /* The main window's list of every wine: rows are made and the statistics summed. */
    void listEverything()
    {
        listRequest r;
        memset(&r, 0, sizeof r);
        r.id = groupMainGraphId();
        r.allEntries = 1;
        post(groupMaster()->plugId, 4053, 0, &r, (int32_t)sizeof r);
    }
};

/* The record field of a field number. */
fieldDesc *field(tuple *t, int fieldNum)
{
    fieldDesc *f = &t->firstField;
    for (int i = 0; f && i < fieldNum; i++)
        f = f->next;
    return f;
}

/* One column of one stored row as text, read with a connection of the test's own. */
std::string storedText(const std::string &key, const std::string &column)
{
    std::string out = "(no row)";
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    std::string q = "SELECT \"" + column + "\" FROM wines WHERE \"Display Name\" = ?";
    if (sqlite3_open_v2(cellarPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char *t = sqlite3_column_text(st, 0);
            out = t ? (const char *)t : "";
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

std::vector<Row> cellar()
{
    return {Row("Shown", WINE_SYNC_SYNCED, "North", 3, 0, "", "France"),
            Row("Packed", WINE_SYNC_ADDED, "Hill Estate", 0, 1, "cork notes", "Portugal", "2020-01-01", true),
            Row("Other", WINE_SYNC_SYNCED, "South", 0, 0, "plain", "Italy")};
}

TEST_F(EntryPacked, APackedWineIsSearchedFilteredGroupedSyncedAndListedAsTheFileHoldsIt)
{
    startPacked(cellar());
    entryInstData *d = wine("Packed");
    ASSERT_NE(d, nullptr);
    expectPacked(d);
    EXPECT_EQ(d->labelPending, 1);
    EXPECT_EQ(entrySyncMode(), 1);

    /* The filters and the search read its values. */
    schema(0, 0);
    EXPECT_EQ(shown(), (std::set<std::string>{"Other", "Packed", "Shown"}));
    search("cork");
    EXPECT_EQ(shown(), (std::set<std::string>{"Packed"})) << "found by its comments";
    search("Portugal");
    EXPECT_EQ(shown(), (std::set<std::string>{"Packed"})) << "found by its country";
    search("");
    schema(1, 1); /* "To Buy": status 1 */
    EXPECT_EQ(shown(), (std::set<std::string>{"Packed"}));
    schema(1, 0);
    expectPacked(d);

    /* The selector values and a grouping read them too. */
    toMaster(4110, 2051);
    std::vector<Seen> answer = seenEvent(2051);
    ASSERT_EQ(answer.size(), 1u);
    selectorValueBlock *values = (selectorValueBlock *)answer[0].value;
    ASSERT_NE(values, nullptr);
    std::multiset<std::string> wineries;
    for (selectorValueNode *n = values->lists[0]; n; n = n->next)
        wineries.insert((const char *)n->field->pValue);
    EXPECT_EQ(wineries, (std::multiset<std::string>{"Hill Estate", "North", "South"}));
    selectorValuesFree(values);
    groupBy("Country");
    EXPECT_EQ(parentOfWine("Packed"), "Portugal ");
    EXPECT_EQ(parentOfWine("Other"), "Italy ");
    expectPacked(d);

    /* The sync lists it with the label the start left in the file, read into its packed values. */
    syncLocalLists *lists = syncUpToTheLists();
    ASSERT_NE(lists, nullptr);
    const wineData *sent = listed(lists->adds, "Packed");
    ASSERT_NE(sent, nullptr);
    EXPECT_STREQ(sent->winery, "Hill Estate");
    EXPECT_STREQ(sent->comments, "cork notes");
    ASSERT_NE(sent->labelImage, nullptr);
    EXPECT_EQ(sent->labelImage[WINE_LABEL_BYTES - 1], 0x5A);
    EXPECT_EQ(d->labelPending, 0);
    expectPacked(d);
    const unsigned char *image = sent->labelImage; /* the lists go with the run's end */
    EXPECT_EQ(packedValues(d).labelImage, image) << "the wine keeps the label it read";

    /* The cloud takes it: SYNCED, in the file and in the wine's packed values. */
    confirmAll(lists->adds);
    toMaster(ENTRY_EV_SYNC_DONE, 1);
    EXPECT_EQ(storedRows()["Packed"].sync, WINE_SYNC_SYNCED);
    EXPECT_TRUE(storedRows()["Packed"].labelIntact);
    expectPacked(d);
    EXPECT_EQ(packedValues(d).syncStatus, WINE_SYNC_SYNCED);

    /* A list of every wine makes its record and counts it in the statistics. */
    listEverything();
    EXPECT_EQ(wineStats()->entries, 3);
    EXPECT_EQ(wineStats()->bottles, 3);
    tuple *record = d->copy;
    ASSERT_NE(record, nullptr);
    EXPECT_NE(d->data.full, nullptr);
    EXPECT_EQ(d->data.packed, nullptr) << "the packed values go once the full block is made";
    const struct {
        int field;
        const char *column;
    } texts[] = {{WF_DISPLAY_NAME, "Display Name"},
                 {WF_WINERY, "Winery"},
                 {WF_COUNTRY, "Country"},
                 {WF_COMMENTS, "Comments"},
                 {WF_DRINK_AFTER, "Drink After"}};
    for (const auto &t : texts)
        EXPECT_EQ(std::string((const char *)field(record, t.field)->pValue), storedText("Packed", t.column))
            << t.column;
    EXPECT_EQ(std::to_string(*(int32_t *)field(record, WF_BOTTLES)->pValue), storedText("Packed", "Bottles"));
    EXPECT_EQ(std::to_string(*(int32_t *)field(record, WF_STATUS)->pValue), storedText("Packed", "Status"));
    EXPECT_EQ(std::to_string(*(int32_t *)field(record, WF_SYNC_STATUS)->pValue),
              storedText("Packed", "Sync Status"));
    const fieldDesc *label = field(record, WF_LABEL);
    ASSERT_NE(label->pValue, nullptr);
    EXPECT_EQ(label->pValue, image);
    EXPECT_EQ(label->dispWidth, WINE_LABEL_BYTES);
    for (int i : {0, WINE_LABEL_BYTES / 2, WINE_LABEL_BYTES - 1})
        EXPECT_EQ(((const unsigned char *)label->pValue)[i], 0x5A) << i;
}

/*
 * Writes to a packed wine are packed again, each through the one edit: the
 * sync word of a cleared cloud, and a cloud version downloaded for it.  Its
 * packed bytes are read back after another wine took the scratch block.
 */
TEST_F(EntryPacked, WritesToAPackedWineAreInItsPackedValuesAndLeaveItPacked)
{
    startPacked(cellar());
    entryInstData *d = wine("Packed");
    entryInstData *other = wine("Other");
    expectPacked(d);
    expectPacked(other);

    cloudCleared = 1;
    post(d->fsm->plugId, ENTRY_EV_CLEAR_SYNC, 0);
    ASSERT_NE(entryWineValues(other), nullptr);
    expectPacked(d);
    EXPECT_EQ(packedValues(d).syncStatus, 0);
    int32_t word = -1;
    ASSERT_EQ(entryWineSyncWord(d, &word), 0);
    EXPECT_EQ(word, 0);
    EXPECT_EQ(storedRows()["Packed"].sync, 0);

    /* A synced wine the cloud changed takes the cloud's version. */
    syncLocalLists *lists = syncUpToTheLists(cloudRow("Other", "Cloud Estate", 9));
    ASSERT_NE(lists, nullptr);
    ASSERT_NE(entryWineValues(d), nullptr);
    expectPacked(other);
    wineData taken = packedValues(other);
    EXPECT_STREQ(taken.winery, "Cloud Estate");
    EXPECT_EQ(taken.bottles, 9);
    EXPECT_EQ(taken.syncStatus, WINE_SYNC_SYNCED);
    EXPECT_EQ(storedText("Other", "Winery"), "Cloud Estate");
    toMaster(ENTRY_EV_SYNC_DONE, 1);

    /* A packed wine deleted goes without leaving its values behind (LeakSanitizer). */
    post(other->fsm->plugId, 4137, 1);
    EXPECT_EQ(wine("Other"), nullptr);
    EXPECT_EQ(storedText("Other", "Winery"), "(no row)");
    expectPacked(d);
}

/*
 * A packed wine is listed with its values as they were then; an edit saved
 * before the sync plug-in reaches its item is what the item sends, and what
 * the run settles as synced is what the cloud was sent.
 */
TEST_F(EntryPacked, AnEditSavedBeforeAListedPackedWineIsSentIsWhatItsItemSends)
{
    startPacked(cellar());
    entryInstData *d = wine("Packed");
    expectPacked(d);
    syncLocalLists *lists = syncUpToTheLists();
    ASSERT_NE(lists, nullptr);
    const wineData *listedValues = listed(lists->adds, "Packed");
    ASSERT_NE(listedValues, nullptr);
    EXPECT_STREQ(listedValues->winery, "Hill Estate");

    edit(d, WF_WINERY, "New Estate");
    save(d);
    ASSERT_EQ(storedText("Packed", "Winery"), "New Estate");

    /* The sync plug-in reaches the item now and sends what it points at. */
    const wineData *sent = listed(lists->adds, "Packed");
    ASSERT_NE(sent, nullptr);
    EXPECT_STREQ(sent->winery, "New Estate");
    confirmAll(lists->adds);
    toMaster(ENTRY_EV_SYNC_DONE, 1);
    EXPECT_EQ(storedRows()["Packed"].sync, WINE_SYNC_SYNCED);
    EXPECT_EQ(storedText("Packed", "Winery"), "New Estate");
}

/* A listed wine stopped before the sync plug-in reaches its item: the item still reads, and reports to
 * nobody. */
TEST_F(EntryPacked, AListedWineDeletedDuringTheRunLeavesItsItemNoFlagToSet)
{
    startPacked(cellar());
    syncLocalLists *lists = syncUpToTheLists();
    ASSERT_NE(lists, nullptr);
    ASSERT_NE(listed(lists->adds, "Packed"), nullptr);

    post(wine("Packed")->fsm->plugId, 4137, 1);
    ASSERT_EQ(wine("Packed"), nullptr);
    for (syncItem *n = lists->adds; n; n = n->next)
        if (strcmp(((const wineData *)n->data)->displayName, "Packed") == 0) {
            EXPECT_EQ(n->done, nullptr) << "its flag went with the wine";
        }
    confirmAll(lists->adds);
    toMaster(ENTRY_EV_SYNC_DONE, 1);
    EXPECT_EQ(storedText("Packed", "Winery"), "(no row)");
}

} // namespace
