/*
 * The cellar view on the real engine: its settings at first and later starts,
 * the main-window request, the weekly update check, the exit path, the two
 * list slots and the menu items.
 */
#include "cellar/cellar_post.h"
#include "cellar/group_fsm.h"
#include "cellar/gui_requests.h"
#include "cellar/tests/cellar_fixture.h"
#include "framework/fsm_services.h"
#include "framework/graph_model.h"
#include "framework/menu.h"
#include "storage/db.h"
#include "tests/support/log_capture.h"

using namespace cellartest;

namespace
{

// The form order with all 28 fields. A start with nothing stored uses it, and so does a start that
// finds a stored order of just three fields, so a change in the number of form fields has to be
// made here too.
const char *const FORM_DEFAULT = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28";

size_t countOf(int32_t event)
{
    // Counts from the last seenLog().clear(), so what startUp() caused is included unless the test
    // clears the record first.
    return seenEvent(event).size();
}

/* Position of the first delivery of an event in the whole record, or -1. */
long firstIndexOf(int32_t event)
{
    std::vector<Seen> all = seenLog().all();
    // Positions count deliveries of other events too, so the results for two events can be
    // compared to tell which came first.
    for (size_t i = 0; i < all.size(); i++)
        if (all[i].event == event)
            return (long)i;
    return -1;
}

class CellarView : public CellarFixture
{
  protected:
    groupInstData *masterData()
    {
        // Needs a started master, so call it after startUp(). The pointer leads to the live
        // instance data: slots and dialog id read through it change with each run().
        return (groupInstData *)groupMaster()->fsmData;
    }
    /* The main window asks for its rows. */
    void requestList(int32_t id, int32_t all = 1, int32_t thumbnails = 0)
    {
        listRequest req;
        // Leaves count and rows at zero and null; the view's answer, event 2017, carries them
        // filled in.
        memset(&req, 0, sizeof req);
        req.id = id;
        req.allEntries = all;
        req.thumbnails = thumbnails;
        // The view handles the request when the caller calls run(), which is what lets a test
        // queue two requests back to back. A failed ASSERT here leaves this helper but not the
        // calling test.
        ASSERT_GT(cellarPost(plugIn("guiMain"), EVDIR_ONEWAY, groupMaster()->plugId, 4053, 0, &req,
                             (int32_t)sizeof req),
                  0);
    }
    createGraphParm windowRequest()
    {
        std::vector<Seen> r = seenEvent(2028);
        // EXPECT and not ASSERT, because a fatal assertion cannot stand in a function that returns
        // a value. With no request recorded the caller gets a zeroed structure instead of a read
        // past the end.
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? createGraphParm{} : payloadAs<createGraphParm>(r[0]);
    }
};

TEST_F(CellarView, FirstStartWithoutSettingsRequestsTheDefaultWindow)
{
    // Installed before startUp(), since the messages looked for are written during the start.
    LogCapture log("group", LOG_ERR | LOG_WARN | LOG_INFO);
    startUp();
    EXPECT_TRUE(log.contains("first call"));
    EXPECT_FALSE(log.contains("No table from the entry plug-in"));

    std::vector<Seen> r = seenEvent(2028);
    ASSERT_EQ(r.size(), 1u);
    // The value without the Graph tab. A stored GraphTab of 1 adds the bit 0x10000, which makes it
    // 0x16000.
    EXPECT_EQ(r[0].value, 0x6000);
    createGraphParm p = payloadAs<createGraphParm>(r[0]);
    EXPECT_STREQ(p.title, "Wine Cellar");
    EXPECT_EQ(p.startNode, groupMaster());
    EXPECT_EQ(p.owner, groupMaster());
    EXPECT_EQ(p.closeEvent, 4004);
    EXPECT_EQ(p.width, 940);
    EXPECT_EQ(p.height, 580);
    EXPECT_EQ(p.x, -1);
    EXPECT_EQ(p.y, -1);
    EXPECT_EQ(p.zoom, 4);
    EXPECT_EQ(p.stretch, 4);
    EXPECT_EQ(p.tab, 1);
    EXPECT_EQ(p.sashPos, 200);
    EXPECT_EQ(p.sashListPos, 200);
    EXPECT_EQ(p.openDbEvent, 4103);
    EXPECT_EQ(p.refreshEvent, 4053);
    EXPECT_EQ(p.deleteEvent, 4105);
    EXPECT_EQ(p.colMask, 0x845Fu);
    EXPECT_EQ(p.sortCol, 1);
    EXPECT_STREQ(p.listCtrl, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21");
    EXPECT_STREQ(p.formCtrl, FORM_DEFAULT);
    EXPECT_STREQ(p.colWidths, "");
    // Addresses are compared, not contents: the window has to get the very tuple that
    // wineDisplayTuple() returns.
    EXPECT_EQ(p.record, &wineDisplayTuple()->t);
    ASSERT_NE(p.filterItems, nullptr) << "the entry plug-in's items";
    EXPECT_EQ(p.filterItems[0].type, FILTER_CHECK_LIST);
    EXPECT_EQ(p.filterItems[0].event, 4128);
    ASSERT_NE(p.items, nullptr);
    EXPECT_EQ(p.items[0].type, FILTER_FILE_MENU);
    EXPECT_EQ(strncmp(p.items[0].label, "About", 5), 0);
    EXPECT_EQ(p.items[1].count, 21);
    EXPECT_EQ(p.items[1].controlId, 1);
    EXPECT_STREQ(p.items[1].items[0], "All");
    EXPECT_STREQ(p.items[1].items[4], "Vintage");
    EXPECT_STREQ(p.items[2].label, "Add Wine");
    EXPECT_EQ(p.items[3].state, 0) << "no Graph tab";
    EXPECT_EQ(p.items[5].type, FILTER_END);

    /* The node popup offers "Group By" with one sub-item per selector. */
    uint32_t on = 0, ghost = 0;
    menuItem *menu = tolvarGetPlugMenu(0, groupMaster()->plugId, &on, &ghost);
    int index = 0;
    // Index counts the items before "Group By", because the on mask has one bit per position in
    // the menu: as the third item it would have index 2 and be tested with menuItemBit(2). Without
    // a match menu ends as null, which the ASSERT catches before it is used.
    for (; menu && strcmp(menu->name, "Group By") != 0; menu = menu->next)
        index++;
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(on & menuItemBit(index), 0u);
    EXPECT_EQ(menuCount(menu->subItems), 20);
    EXPECT_STREQ(menu->subItems->name, "Winery");
    EXPECT_EQ(menu->subItems->event, 4031);

    /* The stored defaults. */
    EXPECT_EQ(storedSetting("Width"), "940");
    EXPECT_EQ(storedSetting("xPos"), "-1");
    // The mask is stored as a decimal number: 0x845F is written as 33887.
    EXPECT_EQ(storedSetting("ColMask"), std::to_string(0x845F));
    EXPECT_EQ(storedSetting("FormCtrl"), FORM_DEFAULT);
    EXPECT_EQ(storedSetting("GraphTab"), "0");
    EXPECT_EQ(storedSetting("FieldLabel0"), "");
    EXPECT_EQ(graph_getHitInvisible(), 0) << "Collapse on by default";

    /* The reply: filters and selector values first, then the first list on the low lane. */
    EXPECT_EQ(groupMainGraphId(), 1);
    EXPECT_EQ(countOf(4108), 1u);
    ASSERT_EQ(countOf(4110), 1u);
    // The value of 4110 names the event by which the selector values are to come back, here the
    // view's own 4028.
    EXPECT_EQ(seenEvent(4110)[0].value, 4028);
    ASSERT_EQ(countOf(2017), 1u);
    EXPECT_EQ(countOf(2048), 1u);
    EXPECT_LT(firstIndexOf(4109), firstIndexOf(2017));
    EXPECT_LT(firstIndexOf(4110), firstIndexOf(2017));
    listRequest rows = payloadAs<listRequest>(seenEvent(2017)[0]);
    EXPECT_EQ(rows.id, 1);
    EXPECT_EQ(rows.count, 0);
    EXPECT_EQ(rows.thumbnails, 1);
    // The answer carries the address of the slot's array, not the rows themselves, so the window
    // reads memory that the view still owns.
    EXPECT_EQ(rows.rows, masterData()->slots[0].rows);
}

TEST_F(CellarView, WithoutTheEntryPlugInTheSchemaStillGivesTheWindowItsRecord)
{
    LogCapture log("group", LOG_ERR | LOG_WARN);
    // False starts the engine without the entry plug-in; the missing table is logged, yet the
    // start goes on to request its window.
    startUp(false);
    EXPECT_TRUE(log.contains("No table from the entry plug-in"));
    EXPECT_EQ(windowRequest().record, &wineDisplayTuple()->t);
}

TEST_F(CellarView, TheGraphTabIsAskedForFromTheNextStart)
{
    storeSettings({{"Refresh", "0"}, {"GraphTab", "1"}});
    startUp();
    ASSERT_EQ(countOf(2028), 1u);
    EXPECT_EQ(seenEvent(2028)[0].value, 0x16000);
    EXPECT_EQ(windowRequest().items[3].state, 1);

    // 4056 flips the stored setting, here from 1 to 0, and tells the user in a message box. The
    // running window stays as it is, so the count of 2028 must not rise.
    ASSERT_GT(cellarPostOneWay(plugIn("guiMain"), 4056, 0), 0);
    run();
    ASSERT_EQ(countOf(2005), 1u);
    messageRequest box = payloadAs<messageRequest>(seenEvent(2005)[0]);
    EXPECT_STREQ(box.title, "Graph Tab Show/Hide");
    EXPECT_EQ(box.okOnly, 1);
    EXPECT_EQ(storedSetting("GraphTab"), "0");
    EXPECT_EQ(countOf(2028), 1u) << "the window is not changed now";
}

TEST_F(CellarView, AShortFormOrderIsResetAndAListOrderKept)
{
    // The two orders are treated differently at the start: three form fields out of 28 make the
    // form order fall back to its default, while the equally short list order is taken as stored.
    // Height is left out on purpose, to show that defaults are applied key by key.
    storeSettings({{"Refresh", "0"},
                   {"FormCtrl", "1,2,3"},
                   {"ListCtrl", "3,2,1"},
                   {"Width", "1024"},
                   {"Collapse", "0"}});
    LogCapture log("group", LOG_ERR | LOG_WARN | LOG_INFO);
    startUp();
    EXPECT_FALSE(log.contains("first call"));
    createGraphParm p = windowRequest();
    EXPECT_STREQ(p.formCtrl, FORM_DEFAULT);
    EXPECT_STREQ(p.listCtrl, "3,2,1");
    EXPECT_EQ(p.width, 1024);
    EXPECT_EQ(p.height, 580) << "a key not stored keeps its default";
    EXPECT_EQ(graph_getHitInvisible(), 1) << "filtered wines shown ghosted, so they can be hit";
}

/* The weekly check on both sides of its boundary: seconds since the last check. */
class WeeklyCheck : public CellarView, public ::testing::WithParamInterface<std::pair<int64_t, bool>>
{
};

TEST_P(WeeklyCheck, RunsOnlyWhenMoreThanAWeekHasPassed)
{
    const int64_t last = 1700000000;
    // Must be set before startUp(), because the start itself compares the clock with LastCheck.
    clockNow() = last + GetParam().first;
    storeSettings({{"Refresh", "0"}, {"LastCheck", std::to_string(last)}});
    startUp();
    std::vector<Seen> checks = seenEvent(1906);
    if (GetParam().second) {
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_EQ(checks[0].value, 0) << "not interactive";
        // The time of this check replaces the old one, so the next week is counted from here.
        EXPECT_EQ(storedSetting("LastCheck"), std::to_string(clockNow()));
    } else {
        EXPECT_EQ(checks.size(), 0u);
        EXPECT_EQ(storedSetting("LastCheck"), std::to_string(last));
    }
}
// A week is 7 * 86400 = 604800 seconds. Exactly that much gives no check, one second more does.
// With -5 the last check lies in the future, as after a clock set back; no check runs and
// LastCheck is left alone.
INSTANTIATE_TEST_SUITE_P(Boundary, WeeklyCheck,
                         ::testing::Values(std::make_pair(604800, false), std::make_pair(604801, true),
                                           std::make_pair(-5, false)));

TEST_F(CellarView, TheUserAsksForTheCheckAndTheAboutBox)
{
    startUp();
    // Drops what the start delivered, so that the single 1906 and 2005 below come from these two
    // posts.
    seenLog().clear();
    ASSERT_GT(cellarPostOneWay(plugIn("guiMain"), 4057, 0), 0);
    ASSERT_GT(cellarPostOneWay(plugIn("guiMain"), 4017, 0), 0);
    run();
    ASSERT_EQ(countOf(1906), 1u);
    EXPECT_EQ(seenEvent(1906)[0].value, 1) << "interactive";
    ASSERT_EQ(countOf(2005), 1u);
    messageRequest box = payloadAs<messageRequest>(seenEvent(2005)[0]);
    // Compares the 12 characters of "Version 2.21"; what follows them in the text is free.
    EXPECT_EQ(strncmp(box.text, "Version 2.21", 12), 0) << box.text;
    EXPECT_EQ(box.replyPlug, groupMaster()->plugId);
}

TEST_F(CellarView, ClosingTheMainWindowStoresItsStateAndEndsTheGui)
{
    startUp();
    char list[] = "2,1,3", form[] = "3,2,1,4,5,6,7,8,9,10", widths[] = "50,60";
    // Filled by position, so a change in the order of windowState's fields shifts these values.
    // The numbers all differ, which makes a mix-up show. The three texts travel as pointers, so
    // their arrays must live until run() has delivered the event.
    windowState w = {10, 20, 800, 600, 3, 5, 2, 150, 160, 0x1F, list, form, widths, -3, 0};
    ASSERT_GT(cellarPost(plugIn("guiMain"), EVDIR_ONEWAY, -1, 4004, 1, &w, (int32_t)sizeof w), 0);
    run();
    // State 2 is the ended master; while it runs the state is 1.
    EXPECT_EQ(groupMaster()->state, 2);
    EXPECT_EQ(countOf(2050), 2u);
    EXPECT_EQ(db_close(eventMgr_settingsHandle(), 0), -1) << "the settings file is closed already";
    /* Read back from the file. */
    EXPECT_EQ(storedSetting("xPos"), "10");
    EXPECT_EQ(storedSetting("Height"), "600");
    EXPECT_EQ(storedSetting("OnTab"), "2");
    EXPECT_EQ(storedSetting("SashListPos"), "160");
    EXPECT_EQ(storedSetting("ColMask"), "31");
    EXPECT_EQ(storedSetting("SortCol"), "-3");
    EXPECT_EQ(storedSetting("ListCtrl"), "2,1,3");
    EXPECT_EQ(storedSetting("FormCtrl"), "3,2,1,4,5,6,7,8,9,10");
    EXPECT_EQ(storedSetting("ColWidths"), "50,60");
}

TEST_F(CellarView, AShortWindowStateIsRefused)
{
    startUp();
    LogCapture log("group", LOG_ERR | LOG_WARN);
    char shortState[40] = {};
    ASSERT_GT(
        cellarPost(plugIn("guiMain"), EVDIR_ONEWAY, -1, 4004, 1, shortState, (int32_t)sizeof shortState), 0);
    run();
    // The size is checked before any field is used, so a refused state changes nothing: no exit
    // events go out and the stored width remains the default.
    EXPECT_TRUE(log.contains("Window state of 40 bytes"));
    EXPECT_EQ(groupMaster()->state, 1) << "still running";
    EXPECT_EQ(countOf(2050), 0u);
    EXPECT_EQ(storedSetting("Width"), "940");
}

TEST_F(CellarView, OnlyOneMainWindow)
{
    startUp();
    LogCapture log("group", LOG_ERR | LOG_WARN);
    createGraphParm again;
    memset(&again, 0, sizeof again);
    // Differs from the first window's id 1, so an overwritten id would show below.
    again.graphId = 5;
    ASSERT_GT(cellarPost(plugIn("guiMain"), EVDIR_ONEWAY, groupMaster()->plugId, 4011, 0, &again,
                         (int32_t)sizeof again),
              0);
    run();
    EXPECT_TRUE(log.contains("Currently only support one graph"));
    EXPECT_EQ(groupMainGraphId(), 1);
    EXPECT_EQ(countOf(2048), 1u);
}

TEST_F(CellarView, ARequestDuringAFillIsDroppedAndASlotsRowsGoWhenItIsFilledAgain)
{
    startUp();
    groupInstData *d = masterData();
    ASSERT_EQ(countOf(2017), 1u);
    // The slot for the next fill. The start filled slot 0, so the next request goes to slot 1, and
    // the one after that back to slot 0.
    EXPECT_EQ(d->currentSlot, 1);
    tuple **firstRows = d->slots[0].rows;
    ASSERT_NE(firstRows, nullptr);

    /* The second arrives before the first has reached 4054. */
    requestList(1);
    requestList(1);
    run();
    EXPECT_EQ(countOf(2017), 2u) << "the second request was dropped";
    tuple **secondRows = d->slots[1].rows;
    ASSERT_NE(secondRows, nullptr);
    EXPECT_EQ(d->slots[0].rows, firstRows) << "the rows sent before stay while the other slot fills";
    EXPECT_EQ(d->currentSlot, 0);

    requestList(1);
    run();
    ASSERT_EQ(countOf(2017), 3u);
    EXPECT_EQ(d->slots[1].rows, secondRows) << "still readable by the GUI";
    // The third list reuses slot 0, whose earlier rows are given up only now, two fills after they
    // were sent.
    EXPECT_EQ(payloadAs<listRequest>(seenEvent(2017)[2]).rows, d->slots[0].rows);
    EXPECT_EQ(d->slots[0].inProgress, 0);
    EXPECT_EQ(d->slots[1].inProgress, 0);
}

TEST_F(CellarView, AListThatCannotBeAllocatedLeavesTheSlotFree)
{
    startUp();
    LogCapture log("group", LOG_ERR | LOG_WARN);
    // Makes the next list allocation fail, once. The failed fill must also clear the slot's busy
    // mark, or the later request would be dropped as one made during a fill.
    groupFailListAllocations(1);
    requestList(1);
    run();
    EXPECT_TRUE(log.contains("Could not allocate list"));
    EXPECT_EQ(countOf(2017), 1u);
    requestList(1);
    run();
    EXPECT_EQ(countOf(2017), 2u) << "the next request is filled";
}

TEST_F(CellarView, ANewListDialogReplacesTheOldOne)
{
    startUp();
    // An id other than the main window's 1 is taken as a list dialog's. None was open before, so
    // no close event 2016 follows.
    requestList(9, 0);
    run();
    EXPECT_EQ(masterData()->listDialogId, 9);
    EXPECT_EQ(countOf(2016), 0u);
    requestList(10, 0);
    run();
    ASSERT_EQ(countOf(2016), 1u);
    EXPECT_EQ(seenEvent(2016)[0].value, 9);
    EXPECT_EQ(masterData()->listDialogId, 10);

    /* The popup's "List" asks guiMain for a dialog; its reply fills it. */
    ASSERT_GT(cellarPost(plugIn("guiMain"), EVDIR_ONEWAY, groupMaster()->plugId, 4052, 1), 0);
    run();
    std::vector<Seen> asked = seenEvent(2015);
    ASSERT_EQ(asked.size(), 1u);
    listDialogRequest req = payloadAs<listDialogRequest>(asked[0]);
    EXPECT_STREQ(req.title, "Wine Cellar");
    EXPECT_EQ(req.closeEvent, 4055);
    EXPECT_EQ(req.columns, &wineDisplayTuple()->t);
    EXPECT_EQ(masterData()->listDialogId, req.listId) << "the reply brought the new dialog's id";
    EXPECT_EQ(countOf(2016), 2u);
    // One list each for the start, dialog 9, dialog 10 and the dialog just opened. Dialogs 9 and
    // 10 were each closed when their successor came, hence two 2016 events so far.
    EXPECT_EQ(countOf(2017), 4u);

    ASSERT_GT(cellarPost(plugIn("guiMain"), EVDIR_ONEWAY, groupMaster()->plugId, 4055, 0), 0);
    run();
    EXPECT_EQ(countOf(2016), 3u);
    // Zero means that no list dialog is open.
    EXPECT_EQ(masterData()->listDialogId, 0);
}

} // namespace
