/*
 * The grouping engine on a real cellar: the cellar view and the entry
 * plug-in started on a cellar file in the test's HOME, groups made by the
 * view's own events, and the tree read back from the instance tree.
 */
#include "cellar/grouping.h"
#include "cellar/gui_requests.h"
#include "cellar/tests/entry_fixture.h"
#include "framework/plug.h"
#include "tests/support/log_capture.h"

#include <cmath>
#include <set>

using namespace cellartest;
using namespace entrytest;

namespace
{

// The events the tests post to a group or to the master. EV_LEVEL1 and EV_LEVEL3 stand either side
// of the second level's event, 4015, which the tests write as a plain number like the other events
// that have no name here.
enum {
    EV_REFRESH = 4005,
    EV_LEVEL1 = 4014,
    EV_LEVEL3 = 4016,
    EV_SHOW = 4018,
    EV_HIDE = 4019,
    EV_UNGROUP = 4023
};

// Works on the live instances instead of keeping a model of its own: groups are looked up again by
// label on each call, because an ungroup or a regroup removes instances. Keep an FSMInfo pointer
// from group() only as long as no event in between can remove that group.
class Grouping : public EntryFixture
{
  protected:
    /* The start of EntryFixture, with the cellar view's own actions left in place. */
    void startCellar()
    {
        // A failed ASSERT leaves this helper alone and not the calling test, and it compiles only
        // in a function returning void.
        ASSERT_EQ(cellarStartUp(0, nullptr), 0);
        recordAt("cloud");
        ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);
        run();
    }

    // The index is zero-based. A "Group By" event adds it to 4031, whereas the level events and
    // the selections carry it plus one, because 0 there means no grouping. Index 2 is thus event
    // 4033, but category 3.
    static int32_t selectorNamed(const char *name)
    {
        tableDesc *w = groupWinesTable();
        for (int32_t i = 0; w && i < w->numSelectors; i++)
            if (strcmp(w->selectors[i].name, name) == 0)
                return i;
        // ADD_FAILURE is used because ASSERT cannot stand in a function that returns a value. The
        // test goes on with selector 0, so later failures in the same test may merely follow from
        // this one.
        ADD_FAILURE() << "no selector " << name;
        return 0;
    }
    // Returns a reference into the live table, so a use count read through it is the current one
    // and not a copy from before the last event.
    static selector &selectorRecord(const char *name)
    {
        return groupWinesTable()->selectors[selectorNamed(name)];
    }

    /* Groups the instance by the selector, as its "Group By" item does. */
    void groupBy(FSMInfo *instance, const char *selectorName)
    {
        post(instance->plugId, 4031 + selectorNamed(selectorName), 0);
    }

    /* The group instances by label. */
    static std::map<std::string, FSMInfo *> groups()
    {
        std::map<std::string, FSMInfo *> out;
        // The master has the same event base as the groups and is left out by its address.
        // Requiring inUse and fsmData keeps out records that are still in the list without being
        // live groups, so dataOf never gives null for an instance found here. Two groups with the
        // same label would share one map entry, the later one in the list winning.
        for (FSMInfo *f = fsm_first(); f; f = f->next)
            if (f->def.eventBase == GROUP_EVENT_BASE && f != groupMaster() && f->inUse && f->fsmData)
                out[tolvarGetName(f)] = f;
        return out;
    }
    static FSMInfo *group(const std::string &label)
    {
        auto all = groups();
        auto it = all.find(label);
        if (it == all.end()) {
            std::string have;
            for (auto &kv : all)
                have += "[" + kv.first + "] ";
            // Lists the labels in brackets because many differ by a trailing blank alone, which
            // would not show in the output otherwise.
            ADD_FAILURE() << "no group [" << label << "]; there are " << have;
            return nullptr;
        }
        return it->second;
    }
    static std::set<std::string> labels()
    {
        std::set<std::string> out;
        for (auto &kv : groups())
            out.insert(kv.first);
        return out;
    }
    static groupInstData *dataOf(FSMInfo *f)
    {
        return f ? (groupInstData *)f->fsmData : nullptr;
    }

    /* The tree is the graph's: a move changes the node's parent, never the record's parent at creation. */
    static plugInstance *parentRecord(int32_t plugId)
    {
        graphNode *n = tolvar_plugFindNode(0, plugId);
        graphNode *p = n ? graph_getParent(n) : nullptr;
        return p ? (plugInstance *)graph_getNodeDataRef(p)->object : nullptr;
    }
    // Gives an id and not a name so that calls can be nested: parentOf(parentId(id)) climbs two
    // levels, from a wine past its group to whatever holds that group.
    static int32_t parentId(int32_t plugId)
    {
        plugInstance *p = parentRecord(plugId);
        return p ? p->plugId : -1;
    }
    static std::string parentOf(int32_t plugId)
    {
        plugInstance *p = parentRecord(plugId);
        return p ? std::string(p->name) : "(none)";
    }
    // A missing wine or parent comes back as a readable text, so the comparison in the test fails
    // with the reason in it instead of a null pointer being followed.
    static std::string parentOfWine(const std::string &name)
    {
        entryInstData *d = wine(name);
        return d ? parentOf(d->fsm->plugId) : "(no wine " + name + ")";
    }

    /* Filtered out of graph view 1: an empty group. */
    static bool filteredOut(FSMInfo *f)
    {
        // A null group gives false, which would satisfy an EXPECT_FALSE. The test still fails,
        // since group() has recorded its own failure before returning null.
        plugInstance *inst = f ? tolvar_findInstance(f->plugId) : nullptr;
        return inst && (inst->flags & plugFilterBit(1));
    }

    static size_t seenCount(int32_t event)
    {
        return seenEvent(event).size();
    }

    /* A selection as the selector tree posts it: the texts and their array are the view's to free. */
    static selectorFilter selection(int32_t level, int32_t reset, std::vector<std::string> texts)
    {
        selectorFilter s;
        // The record is posted as sizeof s raw bytes, so padding and fields not set below must not
        // hold stack garbage. With no texts the pointer stays null and the count 0.
        memset(&s, 0, sizeof s);
        s.graphId = groupMainGraphId();
        s.level = level;
        s.reset = reset;
        s.count = (int32_t)texts.size();
        if (!texts.empty()) {
            // The array and its strings come from the C heap because their ownership passes to the
            // view. They must not point into the vector, which is gone when this function returns.
            s.texts = (char **)calloc(texts.size(), sizeof(char *));
            for (size_t i = 0; i < texts.size(); i++)
                s.texts[i] = strdup(texts[i].c_str());
        }
        return s;
    }
    void postSelection(intptr_t category, const selectorFilter &s)
    {
        // All depths go through this one event; the level field in the record tells how deep the
        // selection applies. This only posts, so a test can queue several selections before run()
        // and must call run() before it looks at the tree.
        ASSERT_GT(cellarPost(plugIn("guiMain"), EVDIR_ONEWAY, groupMaster()->plugId, EV_LEVEL3, category, &s,
                             (int32_t)sizeof s),
                  0);
    }
};

// Winery and country coincide: W1 has French wines only and W2 an Italian one only. Grouping a
// country by winery therefore always leaves one winery group empty, which the filtering tests rely
// on.
std::vector<Row> threeWines()
{
    return {Row("A", 0, "W1", 1, 1, "", "France"), Row("B", 0, "W1", 2, 2, "", "France"),
            Row("C", 0, "W2", 3, 1, "", "Italy")};
}

// The blank at the end of a label stands where a repeated use of the field puts a number. Lookups
// by label must include it: "France" finds nothing here, "France " does.
TEST_F(Grouping, ByOneFieldMakesAGroupPerValueLabelledWithABlankAndMovesTheWines)
{
    makeCellar(threeWines());
    startCellar();
    groupBy(groupMaster(), "Country");

    EXPECT_EQ(labels(), (std::set<std::string>{"France ", "Italy "}));
    EXPECT_EQ(parentOf(group("France ")->plugId), "Wine Cellar");
    EXPECT_EQ(parentOfWine("A"), "France ");
    EXPECT_EQ(parentOfWine("B"), "France ");
    EXPECT_EQ(parentOfWine("C"), "Italy ");
    EXPECT_EQ(selectorRecord("Country").useCount, 1);
    EXPECT_EQ(selectorGroupingFlag, 1);
    EXPECT_FALSE(filteredOut(group("France ")));
}

// The number in the suffix is the selector's use count before the new grouping. Country stands at
// 1 when France is grouped by it again, giving "France|1", and at 2 afterwards.
TEST_F(Grouping, TheSameFieldTwiceCountsInTheLabelAndHidesTheEmptyGroup)
{
    makeCellar(threeWines());
    startCellar();
    groupBy(groupMaster(), "Country");
    groupBy(group("France "), "Country");

    EXPECT_EQ(labels(), (std::set<std::string>{"France ", "Italy ", "France|1", "Italy|1"}));
    EXPECT_EQ(parentOf(group("France|1")->plugId), "France ");
    EXPECT_EQ(parentOfWine("A"), "France|1");
    EXPECT_EQ(parentOfWine("C"), "Italy ");
    EXPECT_TRUE(filteredOut(group("Italy|1"))) << "a group without wines is filtered out of the view";
    EXPECT_FALSE(filteredOut(group("France|1")));
    EXPECT_EQ(selectorRecord("Country").useCount, 2);
}

TEST_F(Grouping, UngroupBringsEveryWineBackAndTheUseCountsToZero)
{
    makeCellar(threeWines());
    startCellar();
    groupBy(groupMaster(), "Country");
    groupBy(group("France "), "Winery");
    ASSERT_EQ(selectorRecord("Winery").useCount, 1);

    // One ungroup on the master takes away both levels. The use counts have to return to 0 as
    // well, since a count left over would show up as a number in the labels of the next grouping
    // by that field.
    post(groupMaster()->plugId, EV_UNGROUP, 0);

    EXPECT_TRUE(groups().empty());
    EXPECT_EQ(groupInstanceCount(), 0);
    for (const char *name : {"A", "B", "C"})
        EXPECT_EQ(parentOfWine(name), "Wine Cellar") << name;
    EXPECT_EQ(selectorRecord("Country").useCount, 0);
    EXPECT_EQ(selectorRecord("Winery").useCount, 0);
    EXPECT_EQ(selectorGroupingFlag, 0);
    EXPECT_EQ(dataOf(groupMaster())->ownFilter, nullptr);
    EXPECT_EQ(dataOf(groupMaster())->selectorMask, 0u);
}

TEST_F(Grouping, LabelsKeepTheirSuffixWithinFortyNineCharacters)
{
    struct Case {
        size_t length;
        std::string label; /* what the value of that length is labelled */
    };
    // The blank is added only while the label stays within 49 characters: 48 and the blank make
    // 49, but a value of 49 gets none. The value itself may take 50 characters, so 50 is kept
    // whole and 60 is cut to 50.
    const Case cases[] = {
        {48, std::string(48, 'a') + " "},
        {49, std::string(49, 'b')},
        {50, std::string(50, 'c')},
        {60, std::string(50, 'd')},
    };
    makeCellar({Row("w48"), Row("w49"), Row("w50"), Row("w60")});
    std::string update = "ALTER TABLE wines ADD COLUMN \"User 1\" TEXT;";
    const char *names[] = {"w48", "w49", "w50", "w60"};
    // Each wine has a letter of its own because the last two labels are both 50 characters long
    // and would otherwise be the same group.
    const char letters[] = {'a', 'b', 'c', 'd'};
    for (int i = 0; i < 4; i++)
        update += "UPDATE wines SET \"User 1\" = '" + std::string(cases[i].length, letters[i]) +
                  "' WHERE \"Display Name\" = '" + names[i] + "';";
    sql(update);
    startCellar();
    groupBy(groupMaster(), "User 1");

    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(parentOfWine(names[i]), cases[i].label) << "value of " << cases[i].length;
        // Reads the label stored in the group's result, whereas the line above compares the name
        // of the instance; both must end at the same character.
        EXPECT_EQ(strlen(dataOf(group(cases[i].label))->result->label), cases[i].label.size());
    }
}

TEST_F(Grouping, ChoiceFieldsAreLabelledByTheirTextsAndMatchedByTheirNumbers)
{
    struct Case {
        const char *selectorName;
        std::map<std::string, std::string> wineToGroup;
    };
    // B and C share the rating 3 and so one group, while the rating 0 of D is a value like the
    // others and gets a group of its own labelled "0 ".
    const Case cases[] = {
        {"Sync State",
         {{"A", "Not Sync'ed "}, {"B", "Sync'ed "}, {"C", "Do not Sync "}, {"D", "Added, Not Sync'ed "}}},
        {"Rating", {{"A", "5 "}, {"B", "3 "}, {"C", "3 "}, {"D", "0 "}}},
    };
    // The second value of a Row sets the sync state the first case expects: 0 gives "Not Sync'ed",
    // 8 "Sync'ed", 0x10000 "Do not Sync" and 0x12 "Added, Not Sync'ed".
    makeCellar({Row("A", 0), Row("B", 8), Row("C", 0x10000), Row("D", 0x12)});
    sql("ALTER TABLE wines ADD COLUMN \"Rating\" INTEGER;"
        "UPDATE wines SET \"Rating\" = 5 WHERE \"Display Name\" = 'A';"
        "UPDATE wines SET \"Rating\" = 3 WHERE \"Display Name\" IN ('B', 'C');"
        "UPDATE wines SET \"Rating\" = 0 WHERE \"Display Name\" = 'D';");
    startCellar();
    for (const Case &c : cases) {
        groupBy(groupMaster(), c.selectorName);
        for (const auto &kv : c.wineToGroup)
            EXPECT_EQ(parentOfWine(kv.first), kv.second) << c.selectorName << " " << kv.first;
        // Clears the tree and the use counts before the next field, so that its groups start again
        // from the master.
        post(groupMaster()->plugId, EV_UNGROUP, 0);
        EXPECT_TRUE(groups().empty());
    }
}

TEST_F(Grouping, FloatsAreMatchedRoundedToTwoDecimalsAndAnyNumberFitsItsLabel)
{
    struct Case {
        const char *wine;
        const char *value;
        std::string label;
    };
    // 12.345 must be rounded on both sides of the comparison, or wine A would not match its own
    // group's 12.35. The digits for 1e30 are those of the nearest 32-bit float, and the label
    // takes 35 characters with its blank. A small negative number rounds to zero but keeps its
    // sign, giving "-0.00".
    const Case cases[] = {
        {"A", "12.345", "12.35 "},
        {"B", "7.5", "7.50 "},
        {"C", "1e30", "1000000015047466219876688855040.00 "},
        {"D", "-0.001", "-0.00 "},
    };
    makeCellar({Row("A"), Row("B"), Row("C"), Row("D")});
    std::string update = "ALTER TABLE wines ADD COLUMN \"Bottle Value\" REAL;";
    for (const Case &c : cases)
        update += std::string("UPDATE wines SET \"Bottle Value\" = ") + c.value +
                  " WHERE \"Display Name\" = '" + c.wine + "';";
    sql(update);
    startCellar();
    groupBy(groupMaster(), "Bottle Value");
    for (const Case &c : cases)
        EXPECT_EQ(parentOfWine(c.wine), c.label) << c.value;
}

TEST_F(Grouping, ARegroupByAnotherFieldRemovesTheOldGroupsFirst)
{
    makeCellar(threeWines());
    startCellar();
    groupBy(groupMaster(), "Country");
    groupBy(groupMaster(), "Winery");

    EXPECT_EQ(labels(), (std::set<std::string>{"W1 ", "W2 "}));
    EXPECT_EQ(parentOfWine("A"), "W1 ");
    EXPECT_EQ(parentOfWine("C"), "W2 ");
    EXPECT_EQ(selectorRecord("Country").useCount, 0);
    EXPECT_EQ(selectorRecord("Winery").useCount, 1);
    // The selector waiting to be applied is cleared once the regroup is through; ownSelector then
    // names the new field. A value other than -1 here would mean the second half of the regroup
    // was still outstanding.
    EXPECT_EQ(dataOf(groupMaster())->pendingSelector, -1);
    EXPECT_EQ(dataOf(groupMaster())->ownSelector, selectorNamed("Winery"));
}

TEST_F(Grouping, ANestedGroupWithoutWinesIsFilteredOutAndNotCounted)
{
    makeCellar(threeWines());
    startCellar();
    groupBy(groupMaster(), "Country");
    groupBy(group("Italy "), "Winery");

    /* The value lists hold the whole cellar's wineries: W1 has no Italian wine. */
    EXPECT_EQ(parentOf(group("W1 ")->plugId), "Italy ");
    EXPECT_TRUE(filteredOut(group("W1 ")));
    plugInstance *inst = tolvar_findInstance(group("W1 ")->plugId);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(parentOfWine("C"), "W2 ");
    EXPECT_FALSE(filteredOut(group("W2 ")));
    EXPECT_EQ(parentOfWine("A"), "France ");
}

TEST_F(Grouping, ShowAndHideReachEveryWineOfTheGroup)
{
    makeCellar(threeWines());
    startCellar();
    groupBy(groupMaster(), "Country");
    FSMInfo *france = group("France ");

    post(france->plugId, EV_SHOW, 0);
    EXPECT_EQ(wine("A")->hidden, 0);
    EXPECT_EQ(wine("B")->hidden, 0);
    // Groups start out hidden, so C stays hidden until Italy is shown too.
    EXPECT_EQ(wine("C")->hidden, 1);
    EXPECT_EQ(dataOf(france)->hide, 0);
    EXPECT_EQ(shownEntries, 2);

    post(france->plugId, EV_HIDE, 0);
    EXPECT_EQ(wine("A")->hidden, 1);
    EXPECT_EQ(wine("B")->hidden, 1);
    EXPECT_EQ(dataOf(france)->hide, 1);
    EXPECT_EQ(shownEntries, 0);
}

/* The main window's list leaves out the wines a group hides; the status line says how many, so the user does
 * not take them for gone, and says nothing more once every group shows its wines. */
TEST_F(Grouping, TheStatusLineTellsHowManyWinesTheGroupingHides)
{
    makeCellar(threeWines());
    startCellar();
    auto listThenStatus = [&] {
        listRequest r;
        memset(&r, 0, sizeof r);
        r.id = groupMainGraphId();
        r.allEntries = -1;
        post(groupMaster()->plugId, 4053, 0, &r, (int32_t)sizeof r);
        // Earlier status lines remain in the record, so the newest one, at the back, is the answer
        // to the request just posted.
        std::vector<Seen> s = seenEvent(2033);
        const char *text = s.empty() ? nullptr : payloadAs<const char *>(s.back());
        return std::string(text ? text : "(none)");
    };
    const std::string plain = "Database: " + cellarPath() + "   Filters: None";
    groupBy(groupMaster(), "Country");
    // Hidden groups hold all three wines at first. Showing France leaves Italy's single wine,
    // which also checks the singular "1 wine", and showing Italy removes the addition altogether.
    EXPECT_EQ(listThenStatus(), plain + "   Hidden by grouping: 3 wines");
    post(group("France ")->plugId, EV_SHOW, 0);
    EXPECT_EQ(listThenStatus(), plain + "   Hidden by grouping: 1 wine");
    post(group("Italy ")->plugId, EV_SHOW, 0);
    EXPECT_EQ(listThenStatus(), plain);
}

TEST_F(Grouping, ThreeLevelsAtOnceRedrawOnceAndFreeTheirTexts)
{
    makeCellar({Row("A", 0, "W1", 1, 1, "", "France"), Row("B", 0, "W2", 2, 2, "", "France"),
                Row("C", 0, "W1", 3, 1, "", "Italy")});
    startCellar();
    // The start has already left events in the record, so these counts serve as a baseline and the
    // differences below cover the three selections alone.
    size_t redraws = seenCount(2030);
    size_t resets = seenCount(2037);

    // The three are posted back to back before run(), so the deeper two arrive while the first is
    // still being carried out. The first alone has reset set, and the third has no texts.
    postSelection(1 + selectorNamed("Country"), selection(1, 1, {"France"}));
    postSelection(1 + selectorNamed("Winery"), selection(2, 0, {"W1"}));
    postSelection(1 + selectorNamed("Sync State"), selection(3, 0, {}));
    run();

    EXPECT_EQ(seenCount(2030) - redraws, 1u) << "one redraw, at the end";
    EXPECT_EQ(seenCount(2037) - resets, 0u) << "no selector reset while suppressed";
    EXPECT_EQ(groupingEventsWaiting(), 0);
    EXPECT_EQ(groupingTextsWaiting(), 0) << "every selection text freed";
    EXPECT_EQ(groupingSuppressed(), 0);
    /* Level 3 carries no selection: every group of depth 3 groups itself, shown or not. */
    EXPECT_EQ(parentOfWine("A").rfind("Not Sync'ed", 0), 0u) << parentOfWine("A");
    // The two wines end up at France, then W1 or W2, then a sync state group. W2 was not selected
    // and is hidden, yet level 3 groups it as well. C stops at Italy, which the first selection
    // hid.
    EXPECT_EQ(parentOf(parentId(wine("A")->fsm->plugId)), "W1 ");
    EXPECT_EQ(parentOf(parentId(wine("B")->fsm->plugId)), "W2 ");
    EXPECT_EQ(parentOfWine("C"), "Italy ") << "a hidden group is not grouped by a selection";
    EXPECT_EQ(dataOf(group("W1 "))->hide, 0) << "a selected value is shown";
    EXPECT_EQ(dataOf(group("W2 "))->hide, 1);
    EXPECT_EQ(dataOf(group("France "))->hide, 1)
        << "a group grouped by a selection shows only its selected groups";
    EXPECT_EQ(dataOf(group("Italy "))->hide, 1);
}

TEST_F(Grouping, ABlankSelectionStandsForTheEmptyValue)
{
    makeCellar({Row("A", 0, "", 1, 1, "", ""), Row("B", 0, "", 2, 2, "", "Spain")});
    startCellar();
    postSelection(1 + selectorNamed("Country"), selection(1, 1, {"<blank>"}));
    run();
    // The label of the empty value is nothing but the blank that follows a value on its first use,
    // hence a single space.
    EXPECT_EQ(parentOfWine("A"), " ");
    EXPECT_EQ(dataOf(group(" "))->hide, 0);
    EXPECT_EQ(dataOf(group("Spain "))->hide, 1);
}

TEST_F(Grouping, TheRingsRefuseWhatTheyCannotHoldInsteadOfWritingOverIt)
{
    makeCellar(threeWines());
    startCellar();
    LogCapture log("group", LOG_ERR | LOG_WARN | LOG_INFO);

    /* The first level starts the suppression; the deeper ones wait behind it, at most 15. */
    postSelection(1 + selectorNamed("Country"), selection(1, 1, {}));
    // Posts one more than the ring takes, so that exactly one is refused while the full ring of
    // waiting events is later fired off.
    for (int i = 0; i < GROUP_EVENT_RING + 1; i++)
        postSelection(1 + selectorNamed("Winery"), selection(2, 0, {}));
    run();
    EXPECT_EQ(log.count("Suppressing message"), (size_t)GROUP_EVENT_RING);
    EXPECT_EQ(log.count("Level 2 refused"), 1u);
    EXPECT_EQ(log.count("Firing off suppressed message"), (size_t)GROUP_EVENT_RING);
    EXPECT_EQ(groupingEventsWaiting(), 0);
    EXPECT_EQ(parentOfWine("A").rfind("W1", 0), 0u) << parentOfWine("A");

    /* A selection with more texts than the text ring holds is refused and freed (no leak under ASan). */
    std::vector<std::string> many(GROUP_TEXT_RING, "France");
    // A selection of exactly GROUP_TEXT_RING texts is already too many, although no text is
    // waiting: the ring takes at most one fewer.
    postSelection(1 + selectorNamed("Country"), selection(1, 1, many));
    run();
    EXPECT_TRUE(log.contains("Selection of 150 texts refused"));
    EXPECT_EQ(groupingTextsWaiting(), 0);
}

TEST_F(Grouping, ASavedWineWithANewValueGetsItsGroupAndIsPlacedInIt)
{
    makeCellar(threeWines());
    startCellar();
    groupBy(groupMaster(), "Country");
    entryInstData *a = wine("A");
    // No other wine has this country, so there is no group for it when the wine is saved, and the
    // refresh after the save has to make one.
    edit(a, WF_COUNTRY, "Chile");
    save(a);

    EXPECT_EQ(parentOfWine("A"), "Chile") << "a group made by a refresh is labelled with the value alone";
    EXPECT_EQ(parentOfWine("B"), "France ");
}

TEST_F(Grouping, AddWineOnAGroupTakesTheValuesOfItsGroups)
{
    makeCellar(threeWines());
    startCellar();
    groupBy(groupMaster(), "Country");
    groupBy(group("Italy "), "Winery");
    // The winery comes from the group itself and the country from the group above it. The new wine
    // must get the bare values: "Italy", not the label "Italy ".
    post(group("W2 ")->plugId, 4021, 0);

    entryInstData *added = wine("none");
    ASSERT_NE(added, nullptr);
    EXPECT_STREQ(added->data->country, "Italy");
    EXPECT_STREQ(added->data->winery, "W2");
}

TEST_F(Grouping, AHundredThousandWinesAreGroupedLevelByLevel)
{
    std::vector<Row> rows;
    const char *countries[] = {"France", "Italy", "Spain", "Chile", "Germany", "Austria", "Greece"};
    for (int i = 0; i < 100000; i++)
        rows.push_back(
            Row("wine" + std::to_string(i), 0, "W" + std::to_string(i % 13), 0, 0, "", countries[i % 7]));
    makeCellar(rows);
    startCellar();
    groupBy(groupMaster(), "Country");
    // Winery is used seven times here, so its labels carry a growing suffix: the blank for the
    // first country, then "|1" and on. That keeps the winery groups of different countries apart
    // in groups(), which is keyed by label.
    for (const char *c : countries)
        groupBy(group(std::string(c) + " "), "Winery");

    /* The slot holds 99,999 wines; each sits under its winery's group of its country's group. */
    std::map<int32_t, groupInstData *> byId;
    for (auto &kv : groups())
        byId[kv.second->plugId] = dataOf(kv.second);
    auto all = wines();
    ASSERT_EQ(all.size(), 99999u);
    size_t placed = 0;
    for (auto &kv : all) {
        // The number after "wine" gives back the row and with it the expected groups: wine100
        // belongs to W9 of Spain, as 100 % 13 is 9 and 100 % 7 is 2.
        int i = std::stoi(kv.first.substr(4));
        int32_t up = parentId(kv.second->fsm->plugId);
        // count() is asked first because [] would insert a null entry for an unknown id. The
        // master is not in the map, so a wine left directly under a country finds no second group
        // above it and is not counted as placed.
        groupInstData *winery = byId.count(up) ? byId[up] : nullptr;
        groupInstData *country =
            winery && byId.count(winery->parent->plugId) ? byId[winery->parent->plugId] : nullptr;
        // Compares valueText and not the label, since the label's suffix depends on how often the
        // field was in use. Counting the matches gives one failure line instead of thousands.
        if (winery && country && winery->result->valueText == "W" + std::to_string(i % 13) &&
            country->result->valueText == std::string(countries[i % 7]))
            placed++;
    }
    EXPECT_EQ(placed, all.size());
    // Seven countries and 7 * 13 = 91 wineries below them, 98 in all. As 7 and 13 have no common
    // factor, the rows reach all 91 pairs.
    EXPECT_EQ(groupInstanceCount(), 7 + 7 * 13);
}

TEST_F(Grouping, TheLevelEventsGroupAndUngroupLevelByLevel)
{
    makeCellar(threeWines());
    startCellar();
    FSMInfo *m = groupMaster();
    post(m->plugId, EV_LEVEL1, 1 + selectorNamed("Country"));
    EXPECT_EQ(wordPair(seenEvent(2034).back()), std::make_pair(2, 1)) << "filter control 2 on";
    EXPECT_EQ(parentOfWine("A"), "France ");

    post(m->plugId, 4015, 1 + selectorNamed("Winery"));
    // rfind with position 0 tests for a prefix. Both countries are grouped by winery here, so the
    // suffix after "W1" depends on which came first and is left open.
    EXPECT_EQ(parentOfWine("A").rfind("W1", 0), 0u) << parentOfWine("A");
    EXPECT_EQ(parentOf(parentId(wine("A")->fsm->plugId)), "France ");
    EXPECT_EQ(parentOf(parentId(wine("C")->fsm->plugId)), "Italy ");

    // Category 0 ungroups from the second level down and leaves the country groups standing.
    post(m->plugId, 4015, 0);
    EXPECT_EQ(parentOfWine("A"), "France ") << "the second level ungrouped";
    EXPECT_EQ(selectorRecord("Winery").useCount, 0);

    post(m->plugId, EV_LEVEL1, 0);
    EXPECT_EQ(wordPair(seenEvent(2034).back()), std::make_pair(2, 0));
    EXPECT_TRUE(groups().empty());
    EXPECT_EQ(dataOf(m)->hide, 1);
}

TEST_F(Grouping, DeleteGroupHandsItsWinesToTheParentAndTheMasterStays)
{
    makeCellar(threeWines());
    startCellar();
    groupBy(groupMaster(), "Country");
    groupBy(group("France "), "Winery");
    // The wines sit two levels down, in the winery groups below France. Deleting France takes
    // those groups away too, and the wines go to France's parent, here the master.
    post(group("France ")->plugId, 4022, 0);
    EXPECT_EQ(parentOfWine("A"), "Wine Cellar");
    EXPECT_EQ(parentOfWine("B"), "Wine Cellar");
    EXPECT_EQ(parentOfWine("C"), "Italy ");
    EXPECT_EQ(labels(), (std::set<std::string>{"Italy "}));
    EXPECT_EQ(selectorRecord("Winery").useCount, 0) << "the deleted group's grouping is let go";

    LogCapture log("group", LOG_ERR | LOG_WARN);
    post(groupMaster()->plugId, 4024, 0);
    EXPECT_TRUE(log.contains("Group master cannot be deleted"));
    EXPECT_EQ(groupMaster()->inUse, 1);
}

TEST_F(Grouping, CollapseIsSetAndStored)
{
    makeCellar(threeWines());
    startCellar();
    int32_t graphId = groupMainGraphId();
    post(groupMaster()->plugId, 4013, 0, &graphId, (int32_t)sizeof graphId);
    // The two settings are opposites: a collapse of 0 makes the graph hit invisible nodes, and 1
    // stops it. The stored text is the value as posted.
    EXPECT_EQ(graph_getHitInvisible(), 1);
    EXPECT_EQ(storedSetting("Collapse"), "0");
    post(groupMaster()->plugId, 4013, 1, &graphId, (int32_t)sizeof graphId);
    EXPECT_EQ(graph_getHitInvisible(), 0);
    EXPECT_EQ(storedSetting("Collapse"), "1");
}

TEST_F(Grouping, AGroupsListTitleOutlivesTheGroup)
{
    makeCellar(threeWines());
    startCellar();
    groupBy(groupMaster(), "Country");
    post(group("France ")->plugId, 4052, 0);
    ASSERT_FALSE(seenEvent(2015).empty());
    // This copies the request but not the string, since title is a pointer. The check after the
    // ungroup therefore reads whatever memory the group handed out for it.
    listDialogRequest req = payloadAs<listDialogRequest>(seenEvent(2015).back());
    post(groupMaster()->plugId, EV_UNGROUP, 0);
    ASSERT_TRUE(groups().empty());
    /* The GUI may carry the request out after the ungroup (under ASan a freed title is a fault). */
    EXPECT_STREQ(req.title, "France ");
}

} // namespace
