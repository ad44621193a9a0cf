/*
 * The entry plug-in's filters on a table of wines: each schema filter alone
 * and together, the search over the text kinds, a wine hidden by its group,
 * the status line, the cellar view's show and hide posts; the selector values
 * with their own copies; the rows of a list and the statistics dialog.
 */
#include "cellar/gui_requests.h"
#include "cellar/tests/entry_fixture.h"
#include "cellar/wine_callbacks.h"
#include "framework/plug.h"
#include "tests/support/log_capture.h"

#include <set>

using namespace cellartest;
using namespace entrytest;

namespace
{

class EntryFilters : public EntryFixture
{
  protected:
    void SetUp() override
    {
        EntryFixture::SetUp();
        /* 14 November 2023 by the cellar's clock. */
        clockNow() = 1700000000;
        makeCellar({
            {"Wine A", 0, "North", 2, 0, "aab notes"},
            {"Wine B", 0, "South", 0, 1, "", "", "2020-01-01"},
            {"Wine C", 0, "North", 5, 3, "12 bottles", "", "2030-01-01", true},
            {"Wine D", 0, "East", 12, 2},
        });
        start();
        showAll();
        seenLog().clear();
    }

    void schema(int filter, int32_t on)
    {
        int32_t view = 1;
        toMaster(4128 + filter, on, &view, (int32_t)sizeof view);
    }
    void search(const char *text)
    {
        toMaster(4126, 1, text, (int32_t)strlen(text) + 1);
    }
    static std::string lastStatus()
    {
        std::vector<Seen> s = seenEvent(2033);
        if (s.empty())
            return "(none)";
        const char *text = payloadAs<const char *>(s.back());
        return text ? text : "(null)";
    }
};

using Names = std::set<std::string>;

struct FilterCase {
    std::vector<int> filters;
    Names shown;
};

class EachFilter : public EntryFilters, public ::testing::WithParamInterface<FilterCase>
{
};

TEST_P(EachFilter, LetsThroughTheWinesItKeeps)
{
    for (int f : GetParam().filters)
        schema(f, 1);
    EXPECT_EQ(shown(), GetParam().shown);
    EXPECT_EQ(filtersActive, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EachFilter,
    ::testing::Values(FilterCase{{0}, Names{"Wine A", "Wine C", "Wine D"}}, /* Owned */
                      FilterCase{{1}, Names{"Wine B"}},                     /* To Buy */
                      FilterCase{{2}, Names{"Wine D"}},                     /* To Watch */
                      FilterCase{{3}, Names{"Wine C"}},                     /* Favourites */
                      FilterCase{{4}, Names{"Wine A", "Wine B", "Wine D"}}, /* Drink Now: C is for 2030 */
                      FilterCase{{5}, Names{"Wine A", "Wine B", "Wine C", "Wine D"}}, /* Expired: no dates */
                      FilterCase{{0, 4}, Names{"Wine A", "Wine D"}}, /* Owned and Drink Now */
                      FilterCase{{0, 1}, Names{}}));

TEST_F(EntryFilters, TurningAFilterOffLetsTheWinesBack)
{
    schema(1, 1);
    schema(1, 0);
    EXPECT_EQ(shown(), (Names{"Wine A", "Wine B", "Wine C", "Wine D"}));
    EXPECT_EQ(filtersActive, 0);
}

struct SearchCase {
    const char *text;
    Names shown;
};

class Search : public EntryFilters, public ::testing::WithParamInterface<SearchCase>
{
};

TEST_P(Search, FindsTheTextInTheTextFieldsOnly)
{
    search(GetParam().text);
    EXPECT_EQ(shown(), GetParam().shown) << "search \"" << GetParam().text << "\"";
}

INSTANTIATE_TEST_SUITE_P(Table, Search,
                         ::testing::Values(SearchCase{"AAB", Names{"Wine A"}},
                                           /* after the partial match "a" at the start, "ab" begins at 1 */
                                           SearchCase{"ab", Names{"Wine A"}},
                                           /* Wine D's 12 bottles are a number, not text */
                                           SearchCase{"12", Names{"Wine C"}},
                                           SearchCase{"H", Names{"Wine A", "Wine B", "Wine C"}},
                                           SearchCase{"2020", Names{"Wine B"}},
                                           SearchCase{"nowhere", Names{}},
                                           SearchCase{"", Names{"Wine A", "Wine B", "Wine C", "Wine D"}}));

TEST_F(EntryFilters, AWineHiddenByItsGroupStaysOut)
{
    entryInstData *b = wine("Wine B");
    post(b->fsm->plugId, 812, 1);
    EXPECT_EQ(b->hidden, 1);
    search("South");
    EXPECT_EQ(shown(), Names{});
    schema(1, 1);
    EXPECT_EQ(shown(), Names{}) << "To Buy would keep it, its group does not";
    plugInstance *inst = tolvar_findInstance(b->fsm->plugId);
    ASSERT_NE(inst, nullptr);
    EXPECT_NE(inst->flags & plugFilterBit(1), 0u) << "the filter bit of the view is set";
    post(b->fsm->plugId, 812, 0);
    EXPECT_EQ(shown(), Names{"Wine B"});
    EXPECT_EQ(tolvar_findInstance(b->fsm->plugId)->flags & plugFilterBit(1), 0u);
}

TEST_F(EntryFilters, TheStatusLineNamesTheActiveFilters)
{
    std::string database = "Database: " + cellarPath();
    toMaster(4109, 0);
    EXPECT_EQ(lastStatus(), database + "   Filters: None");
    search("Estate");
    schema(0, 1);
    schema(4, 1);
    EXPECT_EQ(lastStatus(), database + "   Filters:  Search string active, Owned, Drink Now");
    std::vector<Seen> s = seenEvent(2033);
    EXPECT_EQ(s.back().value, 1) << "the window that asked";
}

TEST_F(EntryFilters, TheUngroupedViewIsToldWhenTheFirstFilterComesAndTheLastGoes)
{
    schema(0, 1);
    schema(4, 1);
    search("a");
    EXPECT_EQ(seenEvent(4018).size(), 1u);
    EXPECT_EQ(seenEvent(4019).size(), 0u);
    schema(0, 0);
    search("");
    EXPECT_EQ(seenEvent(4019).size(), 0u);
    schema(4, 0);
    EXPECT_EQ(seenEvent(4019).size(), 1u);
    EXPECT_EQ(seenEvent(4018).size(), 1u);

    selectorGroupingFlag = 1;
    schema(0, 1);
    schema(0, 0);
    selectorGroupingFlag = 0;
    EXPECT_EQ(seenEvent(4018).size(), 1u) << "a grouped view is not told";
    EXPECT_EQ(seenEvent(4019).size(), 1u);
}

TEST_F(EntryFilters, AFilterChangeReachesTheGroupsAndTheWindow)
{
    int32_t view = 1;
    toMaster(4128, 1, &view, (int32_t)sizeof view);
    std::vector<Seen> redraw = seenEvent(2030);
    ASSERT_EQ(redraw.size(), 1u);
    EXPECT_EQ(redraw[0].value, 1);
}

/* ---- a save with a filter on --------------------------------------------------------------- */

/* What the main window got with each list answer (2017) after the save: its rows and the statistics. */
std::vector<Names> listedRows;
std::vector<std::set<const tuple *>> listedRecords; /* the same rows: the records the window holds */
std::vector<int32_t> countedEntries;

/* What the main window asks the cellar view for: its list, as the filters have it. */
listRequest mainListRequest()
{
    listRequest r;
    memset(&r, 0, sizeof r);
    r.id = groupMainGraphId();
    r.allEntries = -1;
    return r;
}

/* guiMain's part: a view told to refresh (2030, 2031) asks for its list at once, as the main window does. */
int32_t askForTheList(actionArgs *a)
{
    recordAction(a);
    listRequest r = mainListRequest();
    return cellarPost(a->fsmInfo, EVDIR_ONEWAY, groupMaster()->plugId, 4053, 0, &r, (int32_t)sizeof r) < 0
               ? -1
               : 0;
}

/* The window reads the rows when the answer comes: the array is the cellar view's, for two fills. */
int32_t readTheList(actionArgs *a)
{
    recordAction(a);
    listRequest r = payloadAs<listRequest>(seenLog().all().back());
    Names names;
    std::set<const tuple *> records;
    for (int32_t i = 0; i < r.count; i++) {
        names.insert((const char *)tuple_keyField(r.rows[i])->pValue);
        records.insert(r.rows[i]);
    }
    listedRows.push_back(names);
    listedRecords.push_back(records);
    countedEntries.push_back(wineStats()->entries);
    return 0;
}

/* A table case's name for the test list: its description with every other character an underscore. */
template <typename Case> std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
    std::string name = info.param.what;
    for (char &ch : name)
        if (!isalnum((unsigned char)ch))
            ch = '_';
    return name;
}

struct SaveCase {
    const char *what;
    const char *search;  /* null: search off */
    bool owned;          /* the schema filter "Owned" */
    const char *wine;    /* "none": a new wine from "Add Wine" */
    const char *newName; /* null: the key stays */
    const char *winery;  /* null: unchanged */
    int32_t bottles;     /* -1: unchanged */
    Names listed;
};

/*
 * The cellar view and its grouping engine act on the save for real; the list
 * the save's refresh delivers is built before the view's selector refresh
 * comes back to the wine, so it shows the saved wine as the filters now judge it
 * only when that was settled by the save itself.
 */
class SaveFixture : public EntryFixture
{
  protected:
    void SetUp() override
    {
        EntryFixture::SetUp();
        gui->set(-1, 30, askForTheList, -1);
        gui->set(-1, 31, askForTheList, -1);
        gui->set(-1, 17, readTheList, -1);
        /* Wine C's label stays in the file: its list row is a record of its own, not its form's. */
        makeCellar({{"Wine A", 0, "North", 2},
                    {"Wine B", 0, "South", 0},
                    {"Wine C", 0, "North", 5, 0, "", "", "", true}});
        start(0, {});
    }
    /* A number typed into the wine's form. */
    template <typename T> static void setNumber(entryInstData *d, int fieldNum, T value)
    {
        fieldDesc *f = &formRecord(d)->firstField;
        for (int i = 0; i < fieldNum; i++)
            f = f->next;
        *(T *)f->pValue = value;
        f->bChanged = 1;
    }
    static void setBottles(entryInstData *d, int32_t bottles)
    {
        setNumber(d, WF_BOTTLES, bottles);
    }
};

class FilteredSave : public SaveFixture, public ::testing::WithParamInterface<SaveCase>
{
};

TEST_P(FilteredSave, TheNextListShowsTheSavedWineAsTheFiltersNowJudgeIt)
{
    const SaveCase &c = GetParam();
    if (c.search)
        toMaster(4126, 1, c.search, (int32_t)strlen(c.search) + 1);
    if (c.owned) {
        int32_t view = 1;
        toMaster(4128, 1, &view, (int32_t)sizeof view);
    }
    if (strcmp(c.wine, "none") == 0)
        toMaster(4108, 0); /* "Add Wine" */
    entryInstData *d = wine(c.wine);
    ASSERT_NE(d, nullptr);
    if (c.newName)
        edit(d, WF_DISPLAY_NAME, c.newName);
    if (c.winery)
        edit(d, WF_WINERY, c.winery);
    if (c.bottles >= 0)
        setBottles(d, c.bottles);
    listedRows.clear();
    countedEntries.clear();
    save(d);

    ASSERT_FALSE(listedRows.empty()) << "the save refreshes the views";
    EXPECT_EQ(listedRows.front(), c.listed) << c.what;
    EXPECT_EQ(countedEntries.front(), (int32_t)c.listed.size()) << "the statistics count the listed wines";
    EXPECT_EQ(listedRows.back(), c.listed) << "and so do the lists after it";
    bool listed = c.listed.count(d->name) > 0;
    EXPECT_EQ(d->filteredOut, listed ? 0 : 1);
    plugInstance *inst = tolvar_findInstance(d->fsm->plugId);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ((inst->flags & plugFilterBit(1)) != 0, !listed) << "the main view's filter bit";
    EXPECT_EQ(storedRows().count(d->name), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FilteredSave,
    ::testing::Values(
        SaveCase{"stops matching the search", "North", false, "Wine A", nullptr, "West", -1, Names{"Wine C"}},
        SaveCase{"starts matching the search", "North", false, "Wine B", nullptr, "North Coast", -1,
                 Names{"Wine A", "Wine B", "Wine C"}},
        SaveCase{"stops being owned", nullptr, true, "Wine A", nullptr, nullptr, 0, Names{"Wine C"}},
        SaveCase{"becomes owned", nullptr, true, "Wine B", nullptr, nullptr, 4,
                 Names{"Wine A", "Wine B", "Wine C"}},
        SaveCase{"renamed, becomes owned", nullptr, true, "Wine B", "Wine B2", nullptr, 4,
                 Names{"Wine A", "Wine B2", "Wine C"}},
        SaveCase{"renamed, stops matching", "North", false, "Wine A", "Wine A2", "West", -1, Names{"Wine C"}},
        SaveCase{"a new wine not owned", nullptr, true, "none", "Wine N", nullptr, 0,
                 Names{"Wine A", "Wine C"}},
        SaveCase{"a new wine owned", nullptr, true, "none", "Wine N", nullptr, 6,
                 Names{"Wine A", "Wine C", "Wine N"}},
        SaveCase{"with search and filter", "North", true, "Wine C", nullptr, nullptr, 0, Names{"Wine A"}}),
    caseName<SaveCase>);

/*
 * A save that leaves the list as it was (the wine passes the filters as
 * before, keeps its name, nothing groups the cellar) has the main window show
 * that one row anew instead of filling its list again; the statistics are then
 * what a fill would sum.  Any other save fills the list.
 */
struct RowCase {
    const char *what;
    const char *search; /* null: search off */
    bool owned;         /* the schema filter "Owned" */
    const char *wine;
    const char *newName; /* null: the key stays */
    int32_t bottles;
    float bottleValue, purchaseValue;
    bool rowOnly; /* the row is updated, no list is filled */
};

class SavedRow : public SaveFixture, public ::testing::WithParamInterface<RowCase>
{
  protected:
    void listMain()
    {
        listRequest r = mainListRequest();
        post(groupMaster()->plugId, 4053, 0, &r, (int32_t)sizeof r);
    }
};

TEST_P(SavedRow, ShowsTheSavedWineInItsRowOrFillsTheListAgain)
{
    const RowCase &c = GetParam();
    gui->set(-1, 8, recordAction, -1);
    if (c.search)
        toMaster(4126, 1, c.search, (int32_t)strlen(c.search) + 1);
    if (c.owned) {
        int32_t view = 1;
        toMaster(4128, 1, &view, (int32_t)sizeof view);
    }
    /* Every wine has figures whose sums a float cannot hold exactly. */
    for (const auto &[name, d] : wines()) {
        setNumber(d, WF_BOTTLE_VALUE, 10.1f + (float)name.back());
        setNumber(d, WF_PURCHASE_VALUE, 0.3f * (float)name.back());
        save(d);
    }
    listMain();
    ASSERT_FALSE(listedRecords.empty());
    const std::set<const tuple *> shown = listedRecords.back();
    entryInstData *d = wine(c.wine);
    ASSERT_NE(d, nullptr);
    if (c.newName)
        edit(d, WF_DISPLAY_NAME, c.newName);
    setBottles(d, c.bottles);
    setNumber(d, WF_BOTTLE_VALUE, c.bottleValue);
    setNumber(d, WF_PURCHASE_VALUE, c.purchaseValue);
    listedRows.clear();
    seenLog().clear();
    save(d);

    std::vector<Seen> rows = seenEvent(2008);
    EXPECT_EQ(rows.size(), c.rowOnly ? 1u : 0u) << c.what;
    if (!rows.empty()) {
        EXPECT_EQ(shown.count((const tuple *)rows[0].value), 1u) << "the record of the wine's row in the list";
    }
    EXPECT_EQ(listedRows.empty(), c.rowOnly) << c.what;
    wineStatistics afterSave = *wineStats();

    listMain();
    const wineStatistics &filled = *wineStats();
    EXPECT_EQ(afterSave.entries, filled.entries) << "the statistics are those of a fill";
    EXPECT_EQ(afterSave.bottles, filled.bottles);
    EXPECT_EQ(afterSave.totalValue, filled.totalValue);
    EXPECT_EQ(afterSave.purchaseValue, filled.purchaseValue);
    EXPECT_EQ(storedRows()[d->name].bottles, c.bottles);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SavedRow,
    ::testing::Values(RowCase{"every wine listed", nullptr, false, "Wine A", nullptr, 7, 12.35f, 9.99f, true},
                      RowCase{"still matches the search", "North", false, "Wine C", nullptr, 1, 0.1f, 1e6f, true},
                      RowCase{"still owned", nullptr, true, "Wine A", nullptr, 3, 99.95f, 0.05f, true},
                      RowCase{"renamed", nullptr, false, "Wine A", "Wine A2", 7, 12.35f, 9.99f, false},
                      RowCase{"stops being owned", nullptr, true, "Wine C", nullptr, 0, 1.5f, 1.5f, false},
                      RowCase{"not listed before", "North", false, "Wine B", nullptr, 4, 3.3f, 2.2f, false}),
    caseName<RowCase>);

/* ---- selector values ----------------------------------------------------------------------- */

std::multiset<std::string> textsOf(const selectorValueNode *n)
{
    std::multiset<std::string> out;
    for (; n; n = n->next)
        out.insert((const char *)n->field->pValue);
    return out;
}

TEST_F(EntryFilters, SelectorValuesHoldOneNodePerDistinctValueInTheirOwnCopies)
{
    /* The answer event is the recorder's, so the test takes the block over as the view would. */
    toMaster(4110, 2051);
    std::vector<Seen> answer = seenEvent(2051);
    ASSERT_EQ(answer.size(), 1u);
    selectorValueBlock *block = (selectorValueBlock *)answer[0].value;
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->count, WINE_SELECTORS);
    EXPECT_EQ(textsOf(block->lists[0]), (std::multiset<std::string>{"East", "North", "South"}));
    int bottles = 0;
    for (selectorValueNode *n = block->lists[8]; n; n = n->next, bottles++)
        EXPECT_EQ(n->field->Etype, ET_INT);
    EXPECT_EQ(bottles, 4) << "2, 0, 5 and 12 bottles";

    /* The wines change and go: the lists keep what they were given. */
    entryInstData *a = wine("Wine A");
    snprintf(a->data->winery, sizeof a->data->winery, "Changed");
    post(wine("Wine B")->fsm->plugId, 4137, 1);
    post(wine("Wine D")->fsm->plugId, 4137, 1);
    ASSERT_EQ(wines().size(), 2u);
    EXPECT_EQ(textsOf(block->lists[0]), (std::multiset<std::string>{"East", "North", "South"}));
    for (selectorValueNode *n = block->lists[0]; n; n = n->next)
        EXPECT_EQ(n->field->pValue, (void *)n->value);
    selectorValuesFree(block);
}

TEST_F(EntryFilters, TheCellarViewTakesOverEachNewSetOfSelectorValues)
{
    /* The view hands each new set on to the selector trees and keeps it until the next one comes; it frees
     * the set before the newest, and nothing is left over at the end (LeakSanitizer).  It holds the set the
     * start gave it: a request that finds the values as they were gives it that set again, which it does
     * not hand on. */
    toMaster(4110, 4028);
    EXPECT_TRUE(seenEvent(2036).empty()) << "nothing changed since the start";

    post(wine("Wine D")->fsm->plugId, 4137, 1);
    ASSERT_EQ(wines().size(), 3u);
    toMaster(4110, 4028);
    std::vector<Seen> handed = seenEvent(2036);
    ASSERT_EQ(handed.size(), 1u);
    const selectorValueBlock *second = (const selectorValueBlock *)handed[0].value;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->count, WINE_SELECTORS);
    EXPECT_EQ(textsOf(second->lists[0]), (std::multiset<std::string>{"North", "South"}));
    int bottles = 0;
    for (const selectorValueNode *n = second->lists[8]; n; n = n->next)
        bottles++;
    EXPECT_EQ(bottles, 3) << "2, 0 and 5 bottles";

    /* A save that changes no selector value: the trees keep what they show. */
    entryInstData *a = wine("Wine A");
    edit(a, WF_LOCATOR, "Rack 4");
    save(a);
    toMaster(4110, 4028);
    EXPECT_EQ(seenEvent(2036).size(), 1u);
}

TEST_F(EntryFilters, SavesNewWinesAndDeletionsChangeTheSelectorValuesAsACountOfEveryWineWould)
{
    auto wineries = [&] { return textsOf(selectorValues()->lists[0]); };
    ASSERT_EQ(wineries(), (std::multiset<std::string>{"East", "North", "South"}));

    /* A value stays while another wine has it, and goes with the last. */
    entryInstData *a = wine("Wine A");
    edit(a, WF_WINERY, "West");
    save(a);
    EXPECT_EQ(wineries(), (std::multiset<std::string>{"East", "North", "South", "West"}))
        << "Wine C is North";
    entryInstData *c = wine("Wine C");
    edit(c, WF_WINERY, "West");
    save(c);
    EXPECT_EQ(wineries(), (std::multiset<std::string>{"East", "South", "West"}));

    /* A new wine counts from its first save. */
    toMaster(4108, 0); /* "Add Wine" */
    entryInstData *n = wine("none");
    ASSERT_NE(n, nullptr);
    edit(n, WF_DISPLAY_NAME, "Wine N");
    edit(n, WF_WINERY, "Hill");
    EXPECT_EQ(wineries(), (std::multiset<std::string>{"East", "South", "West"})) << "not saved yet";
    save(n);
    EXPECT_EQ(wineries(), (std::multiset<std::string>{"East", "Hill", "South", "West"}));

    /* A rename, a deletion, and an edit of a stored wine the form never had (its Sync Status). */
    entryInstData *b = wine("Wine B");
    edit(b, WF_DISPLAY_NAME, "Wine B2");
    edit(b, WF_WINERY, "Ridge");
    save(b);
    post(wine("Wine D")->fsm->plugId, 4137, 1);
    EXPECT_EQ(wineries(), (std::multiset<std::string>{"Hill", "Ridge", "West"}));
    ASSERT_EQ(entryfsm::entrySetWineSyncWord(wine("Wine C"), 0x4), 0);
    expectSelectorValuesAsAFreshCount();
}

/* ---- lists and statistics --------------------------------------------------------------------- */

struct ListCase {
    int32_t allEntries;
    int32_t capacity;
    int32_t rows;
};

class EntryList : public EntryFilters, public ::testing::WithParamInterface<ListCase>
{
};

TEST_P(EntryList, TakesTheWinesTheSlotAsksFor)
{
    schema(0, 1); /* Owned: Wine B is filtered out */
    const ListCase &c = GetParam();
    std::vector<tuple *> rows((size_t)c.capacity);
    listSlot slot;
    memset(&slot, 0, sizeof slot);
    slot.capacity = c.capacity;
    slot.rows = rows.data();
    slot.allEntries = c.allEntries;
    ASSERT_GT(
        cellarPost(groupMaster(), EVDIR_SUBTREE_DEEPEST_FIRST, groupMaster()->plugId, 813, (intptr_t)&slot),
        0);
    run();
    EXPECT_EQ(slot.count, c.rows);
    std::set<tuple *> records;
    for (auto &kv : wines()) {
        records.insert(kv.second->copy);
        records.insert(kv.second->row);
    }
    for (int32_t i = 0; i < slot.count; i++) {
        ASSERT_NE(rows[(size_t)i], nullptr);
        EXPECT_EQ(records.count(rows[(size_t)i]), 1u) << "each row is a wine's own record";
        /* The list leaves the label the start left in the file there: the row says that the wine has it. */
        const fieldDesc *label = &rows[(size_t)i]->firstField;
        while (label && label->Etype != ET_IMAGE)
            label = label->next;
        ASSERT_NE(label, nullptr);
        const char *name = (const char *)tuple_keyField(rows[(size_t)i])->pValue;
        SCOPED_TRACE(name);
        EXPECT_EQ(label->pValue, nullptr);
        if (std::string(name) == "Wine C") {
            EXPECT_EQ(rows[(size_t)i], wine(name)->row);
            EXPECT_EQ(rows[(size_t)i]->labelEvent, ENTRY_EVENT_BASE + 12);
            EXPECT_EQ(wine(name)->labelPending, 1) << "not read";
        } else {
            EXPECT_EQ(rows[(size_t)i]->labelEvent, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Slots, EntryList,
                         ::testing::Values(ListCase{1, 10, 4}, ListCase{0, 10, 3}, ListCase{1, 2, 2}));

TEST_F(EntryFilters, TheStatisticsDialogSumsTheListedWines)
{
    wine("Wine A")->data->bottleValue = 10.0f;
    wine("Wine C")->data->bottleValue = 20.0f;
    wine("Wine D")->data->bottleValue = 1.5f;
    wine("Wine D")->data->purchaseValue = 1.0f;

    toMaster(4166, 0);
    std::vector<Seen> up = seenEvent(2002);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].value, DIALOG_BUTTONS_STATS);
    dialogRequest req = payloadAs<dialogRequest>(up[0]);
    EXPECT_STREQ(req.title, "Wine Statistics");
    EXPECT_EQ(req.record, wineTable()->statsTuple);
    EXPECT_EQ(req.closeEvent, 4168);
    int32_t id = wine_stats_done();
    EXPECT_GE(id, 9) << "the reply brought the dialog id";
    toMaster(4166, 0);
    EXPECT_EQ(seenEvent(2002).size(), 1u) << "one statistics dialog at a time";

    /* The main window's list refills the totals. */
    listRequest r;
    memset(&r, 0, sizeof r);
    r.id = groupMainGraphId();
    r.allEntries = 1;
    post(groupMaster()->plugId, 4053, 0, &r, (int32_t)sizeof r);
    wineStatistics *s = wineStats();
    EXPECT_EQ(s->entries, 4);
    EXPECT_EQ(s->bottles, 19);
    EXPECT_FLOAT_EQ(s->totalValue, 2 * 10.0f + 5 * 20.0f + 12 * 1.5f);
    EXPECT_FLOAT_EQ(s->purchaseValue, 12 * 1.0f);
    std::vector<Seen> refresh = seenEvent(2004);
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(refresh[0].value, id);

    toMaster(4168, 0);
    std::vector<Seen> down = seenEvent(2003);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].value, id);
    EXPECT_LT(wine_stats_done(), 0);
}

/* A cellar of more wines than the main window's list holds (its cap of 6,000 rows). */
class LongList : public EntryFixture
{
  protected:
    void SetUp() override
    {
        EntryFixture::SetUp();
        std::vector<Row> rows;
        for (int i = 0; i < GROUP_LIST_CAPACITY + 3; i++) {
            char name[16];
            snprintf(name, sizeof name, "Wine %05d", i);
            rows.emplace_back(name, 0, "Estate", 3);
        }
        makeCellar(rows);
        start();
        showAll();
        seenLog().clear();
    }
    /* The main window asks for its list, as after every change it is told of. */
    void listMain()
    {
        listRequest r = mainListRequest();
        post(groupMaster()->plugId, 4053, 0, &r, (int32_t)sizeof r);
    }
    static std::string lastStatus()
    {
        std::vector<Seen> s = seenEvent(2033);
        const char *text = s.empty() ? nullptr : payloadAs<const char *>(s.back());
        return text ? text : "(none)";
    }
};

/* The list is cut at its cap; the statistics still count every wine that passes, and the status line says
 * how many of how many the list shows until a search brings the list under its cap. */
TEST_F(LongList, TheStatisticsCountEveryWineAndTheStatusLineSaysTheListIsCut)
{
    listMain();
    std::vector<Seen> data = seenEvent(2017);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(payloadAs<listRequest>(data[0]).count, GROUP_LIST_CAPACITY) << "the cap stays";
    EXPECT_EQ(wineStats()->entries, GROUP_LIST_CAPACITY + 3);
    EXPECT_EQ(wineStats()->bottles, 3 * (GROUP_LIST_CAPACITY + 3));
    EXPECT_EQ(lastStatus(),
              "Database: " + cellarPath() +
                  "   Filters: None   Showing 6,000 of 6,003 wines: search or filter to see the others");

    /* An edit reaches the sums of the wines the list leaves out as well (their values stay packed). */
    for (const auto &[name, d] : wines())
        ASSERT_EQ(entryfsm::entryWineEdit(d, [](wineData *v) { v->bottles = 4; }), 0) << name;
    listMain();
    EXPECT_EQ(wineStats()->entries, GROUP_LIST_CAPACITY + 3);
    EXPECT_EQ(wineStats()->bottles, 4 * (GROUP_LIST_CAPACITY + 3));

    const char *text = "Wine 0000";
    toMaster(4126, 1, text, (int32_t)strlen(text) + 1);
    seenLog().clear();
    listMain();
    EXPECT_EQ(wineStats()->entries, 10);
    EXPECT_EQ(lastStatus(), "Database: " + cellarPath() + "   Filters:  Search string active");
}

} // namespace

namespace
{

/* ---- helper-list dialogs ---------------------------------------------------------------------- */

TEST_F(EntryFilters, AHelperListDialogNamesOnlyATableThatExists)
{
    LogCapture log("entry", LOG_ERR | LOG_WARN);
    int32_t view = 1;
    toMaster(4125, 0, &view, (int32_t)sizeof view); /* would be table 10 of tables 0 to 9 */
    EXPECT_TRUE(log.contains("No helper table 10"));
    EXPECT_EQ(seenEvent(2015).size(), 0u);
    toMaster(4140, 10);
    EXPECT_EQ(seenEvent(2016).size(), 1u) << "the dialog still goes";

    toMaster(4116, 0, &view, (int32_t)sizeof view);
    std::vector<Seen> up = seenEvent(2015);
    ASSERT_EQ(up.size(), 1u);
    listDialogRequest req = payloadAs<listDialogRequest>(up[0]);
    EXPECT_STREQ(req.title, "Wineries");
    EXPECT_EQ(req.count, 1) << "the table index";
    EXPECT_EQ(req.mode, wineSchema()->tables[1].values.count);
    EXPECT_EQ(req.closeEvent, 4140);
}

/* The dialog's Save hands over texts in the answer's text words; the table takes them, sorted. */
TEST_F(EntryFilters, ASavedHelperListReplacesTheTablesValues)
{
    char **texts = (char **)malloc(3 * sizeof(char *));
    texts[0] = strdup("Zinfandel House");
    texts[1] = strdup("Abbey Cellars");
    texts[2] = strdup("Zinfandel House");
    listDialogReply saved;
    memset(&saved, 0, sizeof saved);
    saved.texts = texts;
    saved.count = 3;
    toMaster(4140, 1, &saved, (int32_t)sizeof saved);
    const fieldChoices &values = wineSchema()->tables[1].values;
    ASSERT_EQ(values.count, 2);
    EXPECT_STREQ(values.texts[0], "Abbey Cellars");
    EXPECT_STREQ(values.texts[1], "Zinfandel House");
    EXPECT_EQ(seenEvent(2016).size(), 1u);

    listDialogReply empty;
    memset(&empty, 0, sizeof empty);
    toMaster(4140, 1, &empty, (int32_t)sizeof empty);
    EXPECT_EQ(wineSchema()->tables[1].values.count, 0) << "a list saved with no rows is empty";

    toMaster(4140, 2, &empty, 8);
    EXPECT_GT(wineSchema()->tables[2].values.count, 0) << "a cut-off answer changes nothing";
}

} // namespace
