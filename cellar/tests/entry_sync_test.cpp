/*
 * The entry plug-in's sync bookkeeping on a real cellar file, driven by the
 * events the sync and cloud plug-ins send: the test plays the sync plug-in
 * (its slot records what the entry posts to it) and hands the entry cloud
 * records built as the reply parser builds them.
 */
#include "cellar/sync_records.h"
#include "cellar/tests/entry_fixture.h"
#include "cellar/wine_callbacks.h"
#include "cloud/cloud_plugin.h"
#include "tests/support/log_capture.h"

#include <memory>

using namespace cellartest;
using namespace entrytest;

namespace
{

// The trailing slash matters to the tests: label addresses are made by appending to this text, as
// in SERVICE + "labels/a.png", and an address on another host is expected not to be fetched.
const char *const SERVICE = "https://cloud.example.test/cloud/";
const char *const NEWER = "2026-06-01 12:00:00";
// Has a plus sign between date and time where NEWER has a space. NEWER lies five months later, so
// a record carrying it reports a label changed since the last sync.
const char *const LAST_SYNC = "2026-01-01+10:00:00";

// Each test drives a run by hand: scan() opens it, cloud records go to the master as
// ENTRY_EV_SYNC_LIST or through applyAndList(), which returns the local lists, and done() closes
// it. Between these steps a test sets the done flags the sync plug-in would set, and compares the
// file with the wines in memory.
class EntrySync : public EntrySyncFixture
{
  protected:
    void SetUp() override
    {
        EntryFixture::SetUp();
        // The address and the globals below are set here, while the cellar itself starts in
        // startSync(), so a test can still change them before the start.
        setenv("CORKLEDGER_CLOUD_URL", SERVICE, 1);
        snprintf(stamp, sizeof stamp, "%s", LAST_SYNC);
        // startSync() writes this into the stored settings as bAccount. It and cloudCleared
        // outlive a test, so both are put back here and no test inherits the values of the one
        // before.
        accountPresent = 1;
        cloudCleared = 0;
    }

    /* With owned, the "Owned" filter is on at the start: the first list leaves out the wines without
     * bottles, so they have no record. */
    void startSync(const std::vector<Row> &cellar, bool owned = false)
    {
        // The file and the settings have to be in place before cellarStartUp(). An ASSERT that
        // fails in this helper ends the helper alone and not the calling test, so the first
        // failure reported is the one to look at.
        makeCellar(cellar);
        /* The cloud plug-in takes the account flag from the stored account at its start. */
        storeSettings({{"Username", "bob"},
                       {"bAccount", accountPresent ? "1" : "0"},
                       {"FiltFlags", owned ? "2" : "0"}});
        ASSERT_EQ(cellarStartUp(0, nullptr), 0);
        // Recording begins before the plug-ins start, so events of the start itself land in the
        // log too. Tests that check an order or an exact count of such events clear the log after
        // startSync().
        recordAt("cloud");
        recordAt("sync");
        watchGroup({4005, 4018, 4019, 4023, 4047});
        ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);
        run();
    }

    /* A cloud record as the parser hands it: its block zero-filled, then the fields of the row. */
    syncRow *cloudRow(const std::string &name, const std::string &winery, int32_t flag = 0,
                      const char *labelChange = "", const std::string &url = "")
    {
        // The texts set below go through snprintf, which cuts them to the field and ends them with
        // a zero. A test that needs an unterminated field has to write into the block itself
        // afterwards.
        syncRow *r = cloudRecord(name, winery);
        wineData *b = (wineData *)r->data;
        b->syncStatus = flag;
        snprintf(b->tsLabelChange, sizeof b->tsLabelChange, "%s", labelChange);
        snprintf(b->labelURL, sizeof b->labelURL, "%s", url.c_str());
        return r;
    }
    // Links the records in the order given and returns the first; an empty list gives null, which
    // stands for a reply without records.
    static syncRow *chain(std::vector<syncRow *> list)
    {
        // Written as i + 1 < size because size() is unsigned: size() - 1 on an empty list would
        // wrap round to a huge number and the loop would run off the end.
        for (size_t i = 0; i + 1 < list.size(); i++)
            list[i]->next = list[i + 1];
        return list.empty() ? nullptr : list[0];
    }

    /* What the sync plug-in received, in order (its events only). */
    static std::vector<int32_t> syncEvents()
    {
        std::vector<int32_t> out;
        for (const Seen &s : seenBy(3))
            out.push_back(s.event);
        return out;
    }
    static size_t count(int32_t event)
    {
        return seenEvent(event).size();
    }

    void scan()
    {
        toMaster(ENTRY_EV_SCAN, 0);
    }
    // A success of 0 plays a run that broke off. The value does not settle any wine by itself:
    // what counts as sent is decided by the done flags set before this call.
    void done(int32_t success)
    {
        toMaster(ENTRY_EV_SYNC_DONE, success);
    }
    // Reads the name out of the value block each item points to, in list order, so a tombstone
    // shows here as the name that would be sent and not as the key in the file.
    static std::vector<std::string> keys(syncItem *list)
    {
        std::vector<std::string> out;
        for (syncItem *n = list; n; n = n->next)
            out.push_back(((wineData *)n->data)->displayName);
        return out;
    }
};

TEST_F(EntrySync, TheScanCollectsTheTombstonesAndStartsTheRunInOrder)
{
    startSync({Row("Alpha", WINE_SYNC_SYNCED), Row("Gone=", WINE_SYNC_DELETED),
               Row("Old=", WINE_SYNC_DELETED), Row("Beta", WINE_SYNC_CHANGED)});
    // Drops the events of the start, so the order and the counts below belong to this run.
    seenLog().clear();
    scan();

    std::vector<int32_t> order;
    // Other events may come in between; just the relative order of these four is fixed: the
    // watched group event, the save, the freeze of the thumbnails, and then the start of the sync.
    for (const Seen &s : seenLog().all())
        if (s.event == 4047 || s.event == 2014 || s.event == 2040 || s.event == SYNC_EV_START)
            order.push_back(s.event);
    EXPECT_EQ(order, (std::vector<int32_t>{4047, 2014, 2040, SYNC_EV_START}));
    EXPECT_EQ(seenEvent(2014)[0].value, 1) << "a pending edit is saved";
    EXPECT_EQ(seenEvent(2040)[0].value, 1) << "the thumbnails are frozen";
    syncRequest req = payloadAs<syncRequest>(seenEvent(SYNC_EV_START)[0]);
    // The request carries all the sync plug-in needs to answer: the layout and size of a record,
    // the functions that work on it, and the event numbers under which its replies come back to
    // the entry. A number changed on one side alone would break the run.
    EXPECT_EQ(req.fixup, &wine_updateTuplePointers);
    EXPECT_EQ(req.recordTuple, &wineCloudTuple()->t);
    EXPECT_EQ(req.blockSize, (int32_t)sizeof(wineData));
    EXPECT_EQ(req.listEvent, 4154);
    EXPECT_EQ(req.doneEvent, 4153);
    EXPECT_EQ(req.localListEvent, 4159);
    EXPECT_EQ(req.choiceEvent, 4158);
    EXPECT_EQ(req.imageEvent, 4164);
    EXPECT_EQ(req.labelUpdated, &wine_labelUpdated);

    // Even with no cloud records the chain is walked to its end: the sync plug-in still gets the
    // applied event and then the OK.
    syncLocalLists *lists = applyAndList(nullptr);
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(syncEvents(), (std::vector<int32_t>{SYNC_EV_START, SYNC_EV_APPLIED, SYNC_EV_OK}));
    EXPECT_EQ(keys(lists->deletes), (std::vector<std::string>{"Gone", "Old"})) << "the marks are taken off";
    // An ordinary tombstone is listed with flags 0. A wine marked as not to be synced is listed
    // for deletion with flags 1, as a later test shows.
    EXPECT_EQ(lists->deletes->flags, 0);
    EXPECT_EQ(keys(lists->changes), (std::vector<std::string>{"Beta"}));
    EXPECT_EQ(lists->changes->flags, WINE_SYNC_CHANGED);
    EXPECT_EQ(lists->adds, nullptr);
    EXPECT_EQ(lists->images, nullptr);

    /* The sync plug-in confirms the first deletion and the change; the second deletion got no answer. */
    *lists->deletes->done = 1;
    confirmAll(lists->changes);
    done(1);
    // The run as a whole succeeded, yet "Old=" stays in the file because its own done flag was not
    // set. Purging it on the strength of done(1) would lose a deletion the cloud has not
    // confirmed.
    auto stored = storedRows();
    EXPECT_EQ(keysOf(stored), (std::vector<std::string>{"Alpha", "Beta", "Old="}))
        << "only the tombstone whose deletion was sent is purged";
    EXPECT_EQ(stored["Beta"].sync, WINE_SYNC_SYNCED);
    EXPECT_EQ(seenEvent(2040).back().value, 0) << "the thumbnails are thawed";
    EXPECT_EQ(count(2031), 1u) << "no cloud record added or deleted a wine";
    EXPECT_EQ(count(4023), 1u);
}

/* The sync sends a listed wine's label from its value block: a label the start left in the file is read
 * for the lists, and a wine without one is sent without. */
TEST_F(EntrySync, TheListsCarryTheLabelsTheStartLeftInTheFile)
{
    // The states choose the list: WINE_SYNC_ADDED puts Alpha and Gamma in the adds,
    // WINE_SYNC_CHANGED puts Beta in the changes, and the synced Delta is in neither. The last
    // argument of Row gives the wine a stored label.
    startSync({Row("Alpha", WINE_SYNC_ADDED, "", 0, 0, "", "", "", true),
               Row("Beta", WINE_SYNC_CHANGED | WINE_SYNC_IMAGE_CHANGED, "", 0, 0, "", "", "", true),
               Row("Gamma", WINE_SYNC_ADDED), Row("Delta", WINE_SYNC_SYNCED, "", 0, 0, "", "", "", true)},
              true);
    // Precondition of the test: with the filter on, these wines have no record and their labels
    // are unread. If the start had read them already, the checks after the scan would prove
    // nothing.
    for (const char *name : {"Alpha", "Beta", "Delta"}) {
        ASSERT_EQ(wine(name)->copy, nullptr) << name << ": not in the first list";
        EXPECT_EQ(wine(name)->data->labelImage, nullptr) << name << ": not read at the start";
        EXPECT_EQ(wine(name)->labelPending, 1) << name;
    }
    scan();
    syncLocalLists *lists = applyAndList(nullptr);
    ASSERT_NE(lists, nullptr);
    ASSERT_EQ(keys(lists->adds), (std::vector<std::string>{"Alpha", "Gamma"}));
    ASSERT_EQ(keys(lists->changes), (std::vector<std::string>{"Beta"}));
    // Looks at the head of each list, that is Alpha and Beta; Gamma, the second of the adds, is
    // checked after the loop.
    for (syncItem *n : {lists->adds, lists->changes}) {
        const wineData *w = (const wineData *)n->data;
        SCOPED_TRACE(w->displayName);
        ASSERT_NE(w->labelImage, nullptr) << "the label goes with the wine";
        EXPECT_EQ(w->labelImage[0], 0x5A);
        // The last byte is checked as well as the first, so a label read only in part would be
        // noticed.
        EXPECT_EQ(w->labelImage[WINE_LABEL_BYTES - 1], 0x5A);
    }
    EXPECT_EQ(((const wineData *)lists->adds->next->data)->labelImage, nullptr) << "Gamma has no label";
    EXPECT_EQ(wine("Delta")->labelPending, 1) << "a wine not sent keeps its label in the file";
    done(0);
    EXPECT_TRUE(storedRows()["Delta"].labelIntact);
}

/* A wine the first list took but no view showed keeps its label in the file until the sync reads it to
 * send it; the run sends it whole, stores it as it was and leaves the list's row as it was handed over. */
TEST_F(EntrySync, AListedLabelNoViewShowedIsSentAsStoredAndKept)
{
    startSync({Row("Alpha", WINE_SYNC_ADDED, "", 1, 0, "", "", "", true),
               Row("Beta", WINE_SYNC_SYNCED, "", 1, 0, "", "", "", true)});
    for (const char *name : {"Alpha", "Beta"}) {
        entryInstData *d = wine(name);
        ASSERT_NE(d->row, nullptr) << name << ": listed with a row record";
        EXPECT_EQ(d->copy, nullptr) << name;
        EXPECT_EQ(d->labelPending, 1) << name << ": the list left its label in the file";
    }
    // Kept for comparison after the run: the GUI holds this pointer, so the sync must neither
    // replace the row nor fill in its image field.
    tuple *row = wine("Alpha")->row;
    scan();
    syncLocalLists *lists = applyAndList(nullptr);
    ASSERT_NE(lists, nullptr);
    ASSERT_EQ(keys(lists->adds), (std::vector<std::string>{"Alpha"}));
    const wineData *sent = (const wineData *)lists->adds->data;
    ASSERT_NE(sent->labelImage, nullptr) << "the label goes with the wine";
    EXPECT_EQ(sent->labelImage[0], 0x5A);
    EXPECT_EQ(sent->labelImage[WINE_LABEL_BYTES - 1], 0x5A);
    confirmAll(lists->adds);
    done(1);
    auto stored = storedRows();
    EXPECT_EQ(stored["Alpha"].sync, WINE_SYNC_SYNCED);
    EXPECT_TRUE(stored["Alpha"].labelIntact);
    EXPECT_TRUE(stored["Beta"].labelIntact);
    EXPECT_EQ(wine("Beta")->labelPending, 1) << "a wine not sent keeps its label in the file";
    EXPECT_EQ(wine("Alpha")->row, row);
    // The first field is embedded in the tuple and the others hang off its next pointer, so the
    // walk starts at its address. It stops with null if there is no image field, which the ASSERT
    // below catches.
    const fieldDesc *image = &row->firstField;
    while (image && image->Etype != ET_IMAGE)
        image = image->next;
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pValue, nullptr) << "the row the GUI holds is not changed under it";
}

// One answer of the user and what it must lead to: the choice posted to the wine, the sync state
// and winery stored afterwards, and whether the cloud's label is still in the list of images to
// fetch.
struct ConflictCase {
    intptr_t choice;
    int32_t sync;
    const char *winery;
    bool labelFetched;
};

class EntrySyncConflict : public EntrySync, public ::testing::WithParamInterface<ConflictCase>
{
};

TEST_P(EntrySyncConflict, IsHandedToTheUserAndTheAnswerIsStored)
{
    const ConflictCase &c = GetParam();
    // The wine has an unsent local change and the cloud sends a record with the same key, which
    // makes the conflict. A merely synced wine would take the cloud's values without asking.
    startSync({Row("Alpha", WINE_SYNC_CHANGED, "Local Estate")});
    scan();
    syncRow *row = cloudRow("Alpha", "Cloud Estate", 0, NEWER, std::string(SERVICE) + "labels/alpha.png");
    toMaster(ENTRY_EV_SYNC_LIST, (intptr_t)row);

    auto conflicts = seenEvent(SYNC_EV_CONFLICT);
    ASSERT_EQ(conflicts.size(), 1u);
    // The event's value is the plug-in id of the wine concerned, and the answer is posted to that
    // same id below, not to the entry master.
    EXPECT_EQ(conflicts[0].value, wine("Alpha")->fsm->plugId);
    syncConflict sc = payloadAs<syncConflict>(conflicts[0]);
    EXPECT_EQ(sc.local, wine("Alpha")->copy);
    EXPECT_EQ(sc.row, row);
    // Fields are found by position: WF_WINERY steps along the next pointers from the first field
    // lead to the winery. This holds as long as the WF_ numbers follow the order of the fields in
    // the tuple.
    fieldDesc *cloudWinery = &sc.cloud->firstField;
    for (int i = 0; i < WF_WINERY; i++)
        cloudWinery = cloudWinery->next;
    EXPECT_STREQ((const char *)cloudWinery->pValue, "Cloud Estate");
    EXPECT_EQ(count(SYNC_EV_OK), 0u) << "the chain waits for the user";

    // The conflict goes back with the choice. The OK count moves from 0 to 1 here, so exactly one
    // OK follows the answer: none would leave the run hanging, and two would push the chain on
    // twice.
    post(wine("Alpha")->fsm->plugId, ENTRY_EV_SYNC_CHOICE, c.choice, &sc, (int32_t)sizeof sc);
    EXPECT_EQ(count(SYNC_EV_OK), 1u) << "the chain goes on after the choice";
    auto stored = storedRows();
    EXPECT_EQ(stored["Alpha"].sync, c.sync);
    EXPECT_EQ(stored["Alpha"].winery, c.winery);
    syncLocalLists *lists = applyAndList(nullptr);
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(lists->images != nullptr, c.labelFetched) << "keeping the local version cancels the label";
    done(0);
}

// Choice 1 keeps the local wine: it stays changed, its image now counts as changed too, and the
// cloud's label is not fetched. Choice 0 takes the cloud's version: the wine is stored as synced
// and the label is fetched.
INSTANTIATE_TEST_SUITE_P(Answers, EntrySyncConflict,
                         ::testing::Values(ConflictCase{1, WINE_SYNC_CHANGED | WINE_SYNC_IMAGE_CHANGED,
                                                        "Local Estate", false},
                                           ConflictCase{0, WINE_SYNC_SYNCED, "Cloud Estate", true}));

TEST_F(EntrySync, ADoNotSyncWineIsNeitherChangedNorDeletedByTheCloudAndLeavesIt)
{
    // Both bits are set on "Keep": the wine is not to be synced, but its state still says the
    // cloud has it. That second bit is why the run has something to remove.
    startSync({Row("Keep", WINE_NO_SYNC | WINE_SYNC_SYNCED, "Mine"), Row("Other", WINE_SYNC_SYNCED)});
    scan();
    syncLocalLists *lists =
        applyAndList(chain({cloudRow("Keep", "Cloud's"), cloudRow("Keep", "", WINE_SYNC_DELETED)}));
    ASSERT_NE(wine("Keep"), nullptr) << "not deleted";
    EXPECT_STREQ(wine("Keep")->data->winery, "Mine") << "not changed";
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(keys(lists->deletes), (std::vector<std::string>{"Keep"})) << "it is removed from the cloud";
    EXPECT_EQ(lists->deletes->flags, 1);

    confirmAll(lists->deletes);
    done(1);
    // The confirmed deletion clears the synced bit and leaves WINE_NO_SYNC alone, in the file as
    // in memory. Unlike a tombstone, the row itself is kept, since just the cloud's copy is gone.
    EXPECT_EQ(storedRows()["Keep"].sync, WINE_NO_SYNC);
    EXPECT_EQ(wine("Keep")->data->syncStatus, WINE_NO_SYNC);
}

TEST_F(EntrySync, DeletingMakingAgainAndDeletingOneKeyLeavesOneTombstone)
{
    startSync({Row("Dup", WINE_SYNC_SYNCED), Row("Stay", WINE_SYNC_SYNCED)});
    post(wine("Dup")->fsm->plugId, 4137, 1);
    ASSERT_EQ(wine("Dup"), nullptr);
    toMaster(4108, 0); /* "Add Wine" */
    // The added wine is found under the key "none" until it is given a name; after the edit and
    // save it is found as "Dup".
    entryInstData *again = wine("none");
    ASSERT_NE(again, nullptr);
    edit(again, WF_DISPLAY_NAME, "Dup");
    save(again);
    ASSERT_NE(wine("Dup"), nullptr);
    // By now the file already holds "Dup=" from the first deletion, so marking this row would
    // produce the same key a second time. The deletion has to cope with that and still leave a
    // single tombstone.
    post(wine("Dup")->fsm->plugId, 4137, 1);
    ASSERT_EQ(wine("Dup"), nullptr) << "the second deletion succeeds too";

    auto stored = storedRows();
    EXPECT_EQ(keysOf(stored), (std::vector<std::string>{"Dup=", "Stay"}));
    scan();
    syncLocalLists *lists = applyAndList(nullptr);
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(keys(lists->deletes), (std::vector<std::string>{"Dup"}));
}

TEST_F(EntrySync, CloudRecordsAddWinesAndChangeThemAsTheCloudsOwnWrites)
{
    startSync({Row("Alpha", WINE_SYNC_SYNCED, "Old Estate", 0, 0, "", "", "", true), Row("Beta", 0),
               Row("Delta", WINE_SYNC_SYNCED)});
    formRecord(wine("Alpha")); /* its form was open: its label is read */
    // The pointer is kept to show that a record without a label neither frees nor replaces the
    // image the wine already has.
    unsigned char *image = wine("Alpha")->data->labelImage;
    ASSERT_NE(image, nullptr);
    scan();
    // One chain holds the three cases: a known key changes its wine, an unknown key adds one, and
    // a record flagged as deleted removes one. The checks follow at once, while the run is still
    // open.
    toMaster(ENTRY_EV_SYNC_LIST,
             (intptr_t)chain({cloudRow("Alpha", "New Estate"), cloudRow("Gamma", "Far Away"),
                              cloudRow("Delta", "", WINE_SYNC_DELETED)}));
    EXPECT_EQ(wine("Delta"), nullptr) << "deleted by the cloud";
    EXPECT_EQ(storedRows().count("Delta="), 0u) << "a deletion from the cloud leaves no tombstone";
    EXPECT_EQ(storedRows().count("Delta"), 0u);

    auto stored = storedRows();
    EXPECT_EQ(stored["Alpha"].winery, "New Estate");
    EXPECT_EQ(stored["Alpha"].sync, WINE_SYNC_SYNCED);
    EXPECT_TRUE(stored["Alpha"].label) << "a change from the cloud leaves the stored label";
    EXPECT_EQ(wine("Alpha")->data->labelImage, image) << "the wine keeps its own image";
    ASSERT_NE(wine("Gamma"), nullptr);
    EXPECT_EQ(stored["Gamma"].sync, WINE_SYNC_SYNCED);
    EXPECT_EQ(stored["Gamma"].winery, "Far Away");

    /* A save the user makes while the run goes on is a local change all the same. */
    edit(wine("Beta"), WF_WINERY, "Edited meanwhile");
    save(wine("Beta"));
    // Only the low sixteen bits are compared; anything above them in the stored value is left out.
    // Beta started at 0, unknown to the cloud, so the user's save makes it an added wine and not a
    // changed one.
    EXPECT_EQ(storedRows()["Beta"].sync & 0xFFFF, WINE_SYNC_ADDED | WINE_SYNC_IMAGE_CHANGED);

    syncLocalLists *lists = applyAndList(nullptr);
    ASSERT_NE(lists, nullptr);
    // Alpha and Gamma were written by the cloud in this run and are synced, so they are not sent
    // back; Beta alone is.
    EXPECT_EQ(keys(lists->adds), (std::vector<std::string>{"Beta"}));
    size_t refreshes = count(2031);
    done(1);
    EXPECT_EQ(count(2031), refreshes)
        << "a wine came from the cloud: the views are not refreshed as unchanged";
}

TEST_F(EntrySync, ARunKeepsTheSelectorValuesAsACountOfEveryWineWould)
{
    startSync({Row("Alpha", WINE_SYNC_SYNCED, "Old Estate"), Row("Beta", 0, "Beta Hill"),
               Row("Delta", WINE_SYNC_SYNCED, "Delta Farm")});
    // The counts must exist before the run. Were they first made afterwards, they would be right
    // in any case, and the upkeep during the run would go untested.
    ASSERT_NE(selectorValues(), nullptr) << "the counts are made before the run";
    scan();
    toMaster(ENTRY_EV_SYNC_LIST,
             (intptr_t)chain({cloudRow("Alpha", "New Estate"), cloudRow("Gamma", "Far Away"),
                              cloudRow("Delta", "", WINE_SYNC_DELETED)}));
    edit(wine("Beta"), WF_WINERY, "Edited meanwhile");
    save(wine("Beta"));
    ASSERT_NE(applyAndList(nullptr), nullptr);
    done(1);
    std::vector<std::multiset<std::string>> lists = listsOf(selectorValues());
    ASSERT_FALSE(lists.empty());
    std::multiset<std::string> wineries;
    // Going through c_str() cuts each value at its first zero byte, so padding inside the string
    // does not upset the comparison.
    for (const std::string &v : lists[0])
        wineries.insert(v.c_str());
    // Each kind of change shows: Old Estate became New Estate, Beta Hill became the user's text,
    // Delta Farm went with its wine, and Far Away came with Gamma.
    EXPECT_EQ(wineries, (std::multiset<std::string>{"Edited meanwhile", "Far Away", "New Estate"}));
    expectSelectorValuesAsAFreshCount();
}

TEST_F(EntrySync, ACloudRecordsKeyFindsOnlyAWine)
{
    startSync({Row("Alpha", WINE_SYNC_SYNCED)});
    scan();
    /* The entry master's own name is no wine: the record is a new wine, not a change of the master. */
    toMaster(ENTRY_EV_SYNC_LIST, (intptr_t)cloudRow("Master Entry", "Somewhere"));
    ASSERT_NE(wine("Master Entry"), nullptr);
    EXPECT_EQ(storedRows()["Master Entry"].winery, "Somewhere");
    EXPECT_EQ(count(SYNC_EV_OK), 1u);
}

TEST_F(EntrySync, CloudTextsAreBoundedBeforeTheyAreStored)
{
    startSync({Row("Alpha", WINE_SYNC_SYNCED)});
    scan();
    syncRow *row = cloudRow("Unbounded", "");
    wineData *b = (wineData *)row->data;
    // Done after cloudRow(), whose snprintf would have ended the text with a zero.
    memset(b->winery, 'w', sizeof b->winery);   /* no terminator */
    memset(b->country, 'c', sizeof b->country); /* runs into the next field */
    LogCapture log("entry", LOG_ERR | LOG_WARN | LOG_INFO);
    toMaster(ENTRY_EV_SYNC_LIST, (intptr_t)row);
    ASSERT_NE(wine("Unbounded"), nullptr);
    // The winery is cut to 40 characters and the country to 20, so neither takes in bytes of the
    // field after it.
    EXPECT_EQ(storedRows()["Unbounded"].winery, std::string(40, 'w'));
    EXPECT_STREQ(wine("Unbounded")->data->country, std::string(20, 'c').c_str());
    // The newline right after the fortieth letter shows that the log line, too, is made from the
    // bounded text and not from the raw field.
    EXPECT_TRUE(log.contains("Name = winery, Value = " + std::string(40, 'w') + "\n"));
}

TEST_F(EntrySync, ARunThatFailsHalfWaySettlesOnlyWhatWasSent)
{
    startSync({Row("Sent", WINE_SYNC_CHANGED), Row("Unsent", WINE_SYNC_CHANGED),
               Row("Stale", WINE_SYNC_CHANGED), Row("Gone=", WINE_SYNC_DELETED),
               Row("Kept=", WINE_SYNC_DELETED)});
    /* A flag an earlier run left set counts for nothing in this one: a run that fails at once settles none.
     */
    wine("Stale")->transferred = 1;
    // This run ends before any list is made, so no wine can have been sent. The old flag on
    // "Stale" must not turn it into a synced wine.
    scan();
    done(0);
    EXPECT_EQ(storedRows()["Stale"].sync, WINE_SYNC_CHANGED);

    scan();
    syncLocalLists *lists = applyAndList(nullptr);
    ASSERT_NE(lists, nullptr);
    // The lists come in key order, not in the order of the rows above, so the head of the changes
    // is "Sent" and the head of the deletions is "Gone". The flags set below rely on that.
    ASSERT_EQ(keys(lists->changes), (std::vector<std::string>{"Sent", "Stale", "Unsent"}));
    ASSERT_EQ(keys(lists->deletes), (std::vector<std::string>{"Gone", "Kept"}));
    /* The sync plug-in sent the first deletion and the first change, then the connection broke. */
    *lists->deletes->done = 1;
    *lists->changes->done = 1;
    // Although the run failed, what the cloud confirmed is settled: "Sent" becomes synced, while
    // "Unsent" and "Stale" stay changed and go out again next time.
    done(0);

    auto stored = storedRows();
    EXPECT_EQ(stored["Sent"].sync, WINE_SYNC_SYNCED);
    EXPECT_EQ(stored["Unsent"].sync, WINE_SYNC_CHANGED);
    EXPECT_EQ(stored["Stale"].sync, WINE_SYNC_CHANGED);
    /* A deletion the cloud took is not sent again: another device may make that wine anew meanwhile. */
    EXPECT_EQ(stored.count("Gone="), 0u) << "the tombstone whose deletion the cloud confirmed is purged";
    EXPECT_EQ(stored.count("Kept="), 1u) << "the one it did not confirm waits for the next run";
    EXPECT_EQ(seenEvent(2040).back().value, 0);

    // A further run shows the effect: "Gone" is not listed again, "Kept" is.
    scan();
    lists = applyAndList(nullptr);
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(keys(lists->deletes), (std::vector<std::string>{"Kept"}));
    done(0);
}

TEST_F(EntrySync, TheCloudClearedTurnsEveryWineBackToNotSynced)
{
    startSync(
        {Row("Alpha", WINE_SYNC_SYNCED), Row("Beta", WINE_SYNC_CHANGED), Row("Gone=", WINE_SYNC_DELETED)});
    seenLog().clear();
    // The flag is set before the event, since it tells the entry that the cloud was emptied; the
    // entry puts it back to 0 once it has dealt with it.
    cloudCleared = 1;
    toMaster(ENTRY_EV_CLOUD_DONE, 0);

    auto states = seenEvent(2035);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(wordPair(states[0]), std::make_pair(4149, 0));
    EXPECT_EQ(wordPair(states[1]), std::make_pair(4150, 1));
    EXPECT_EQ(wordPair(seenEvent(2034)[0]), std::make_pair(4148, 1));
    EXPECT_EQ(count(CLOUD_EV_SYNC_DATA), 1u);
    EXPECT_EQ(count(SYNC_EV_RESET_TS), 1u);
    EXPECT_EQ(cloudCleared, 0);
    auto stored = storedRows();
    // The tombstone is dropped: an empty cloud has nothing left to delete. The two wines go back
    // to state 0, whether they were synced or changed before.
    EXPECT_EQ(keysOf(stored), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(stored["Alpha"].sync, 0);
    EXPECT_EQ(stored["Beta"].sync, 0);

    scan();
    syncLocalLists *lists = applyAndList(nullptr);
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(keys(lists->adds), (std::vector<std::string>{"Alpha", "Beta"}))
        << "the next run sends every wine";
}

TEST_F(EntrySync, ALabelStillInTheFileIsReplacedByTheCloudsUnread)
{
    startSync({Row("Alpha", WINE_SYNC_SYNCED, "", 0, 0, "", "", "", true)}, true);
    // Precondition: the old label is still unread. The new one must then clear this mark, or a
    // later read of the file could bring the old label back over it.
    ASSERT_EQ(wine("Alpha")->labelPending, 1);
    scan();
    syncLocalLists *lists =
        applyAndList(chain({cloudRow("Alpha", "A", 0, NEWER, std::string(SERVICE) + "labels/a.png")}));
    ASSERT_NE(lists, nullptr);
    ASSERT_NE(lists->images, nullptr);
    unsigned char *buffer = lists->images->image;
    // A different byte from the 0x5A of the stored label, so labelIntact tells the new label from
    // the old one.
    memset(buffer, 0x33, WINE_LABEL_BYTES);
    post(wine("Alpha")->fsm->plugId, ENTRY_EV_IMAGE_UPDATE, (intptr_t)buffer);
    entryInstData *d = wine("Alpha");
    EXPECT_EQ(d->labelPending, 0);
    EXPECT_EQ(d->data->labelImage, buffer);
    ASSERT_NE(d->copy, nullptr);
    // The first field is skipped and the search for the image begins at the second.
    fieldDesc *label = d->copy->firstField.next;
    while (label && label->Etype != ET_IMAGE)
        label = label->next;
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->pValue, buffer) << "the record is made with the new label";
    auto stored = storedRows();
    EXPECT_TRUE(stored["Alpha"].label);
    EXPECT_FALSE(stored["Alpha"].labelIntact) << "the cloud's label replaced the one in the file";
    done(1);
}

TEST_F(EntrySync, LabelImagesHaveOneOwnerFromTheFetchToTheWine)
{
    startSync({Row("Alpha", WINE_SYNC_SYNCED, "", 0, 0, "", "", "", true), Row("Beta", WINE_SYNC_SYNCED),
               Row("Gamma", WINE_SYNC_SYNCED)});
    unsigned char *old = wine("Alpha")->data->labelImage;
    scan();
    std::string url = std::string(SERVICE) + "labels/";
    // Three synced wines get a newer label address, but Gamma's points to another host and so gets
    // no place in the image list.
    syncLocalLists *lists = applyAndList(chain(
        {cloudRow("Alpha", "A", 0, NEWER, url + "a.png"), cloudRow("Beta", "B", 0, NEWER, url + "b.png"),
         cloudRow("Gamma", "C", 0, NEWER, "https://elsewhere.test/c.png")}));
    ASSERT_NE(lists, nullptr);
    std::vector<std::string> fetched;
    for (labelItem *n = lists->images; n; n = n->next)
        fetched.push_back(std::string(n->key) + " " + n->url);
    EXPECT_EQ(fetched, (std::vector<std::string>{"Alpha " + url + "a.png", "Beta " + url + "b.png"}))
        << "an address off the service's host is not fetched";

    /* The sync plug-in decodes into the buffer and hands it to the wine. */
    labelItem *alpha = lists->images;
    // Saved before the hand-over, because the item's own pointer is set to null once the wine has
    // taken the buffer.
    unsigned char *buffer = alpha->image;
    ASSERT_EQ(alpha->size, WINE_LABEL_BYTES);
    memset(buffer, 0x33, WINE_LABEL_BYTES);
    post(wine("Alpha")->fsm->plugId, ENTRY_EV_IMAGE_UPDATE, (intptr_t)buffer);
    EXPECT_EQ(wine("Alpha")->data->labelImage, buffer);
    EXPECT_EQ(alpha->image, nullptr) << "the wine owns it now";
    EXPECT_NE(old, buffer);
    EXPECT_TRUE(storedRows()["Alpha"].label);

    /* A buffer the entry did not hand out for that wine is not taken. */
    post(wine("Gamma")->fsm->plugId, ENTRY_EV_IMAGE_UPDATE, (intptr_t)lists->images->next->image);
    // The buffer posted was made for Beta. Had Gamma taken it, it would have had two owners, the
    // wine and the list item, and would be freed twice.
    EXPECT_EQ(wine("Gamma")->data->labelImage, nullptr);

    /* Beta's image never arrives: the end of the run frees its buffer (ASan/LSan see both). */
    done(1);
    // Reading the byte after the end of the run shows that the clean-up frees the buffers still in
    // the list and not the one Alpha took over.
    EXPECT_EQ(wine("Alpha")->data->labelImage[0], 0x33);
}

TEST_F(EntrySync, AKeyTooLongForItsTombstoneMarkIsLogged)
{
    std::string longKey(60, 'k');
    startSync({Row(longKey, WINE_SYNC_SYNCED)});
    LogCapture log("entry", LOG_ERR | LOG_WARN);
    post(wine(longKey)->fsm->plugId, 4137, 1);
    EXPECT_TRUE(log.contains("too long for its tombstone mark"));
    // A key of 60 characters leaves no room for the mark, so the last letter gives way to it: 59
    // letters and "=" make 60 again. The wine is still marked as deleted, but under a shortened
    // key, which is why it is logged.
    EXPECT_EQ(keysOf(storedRows()), (std::vector<std::string>{std::string(59, 'k') + "="}));
}

} // namespace
