/*
 * Drives the selector tree with hand-made value lists and checks what it shows, what it posts and
 * how two linked trees follow each other. The fixture builds a descriptor with four categories,
 * fills a master tree from a block of linked value lists and receives the tree's events under its
 * own handle. A test chooses items, then calls posted(), which turns the logged events into
 * comparable levels, frees their texts and empties the log. Each call therefore covers only what
 * happened since the one before, and tests also call it just to drop events they don't care about.
 */
#include "gui/views/selector_tree.h"

#include "cellar/entry_fsm.h"
#include "gui/views/tests/list_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/toolkit_env.h"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace listtest;

namespace
{

/* One posted level as the receiver reads it (which then frees the texts, as the receiver owns them). */
struct Level {
    int32_t category, guiId, level, count, reset, zero;
    std::vector<std::string> values;
    // guiId and zero are left out because posted() already checks them on each event it reads.
    bool operator==(const Level &o) const
    {
        return category == o.category && level == o.level && count == o.count && reset == o.reset &&
               values == o.values;
    }
};

// Lets the test library print a readable level when a comparison fails.
std::ostream &operator<<(std::ostream &out, const Level &l)
{
    out << "{category " << l.category << ", level " << l.level << ", n " << l.count << ", reset " << l.reset
        << ",";
    for (const std::string &v : l.values)
        out << " " << v;
    return out << "}";
}

// Builds an expected level. Only level 1 carries reset, and the count follows from the values:
// level(1, 2, {"Bodega Alta"}) expects count 1 and reset 0.
Level level(int32_t category, int32_t number, std::vector<std::string> values)
{
    return Level{category, 1, number, (int32_t)values.size(), number == 1 ? 1 : 0, 0, values};
}

/* The values a selector list holds: fields of their own over values of their own, as command 19 brings them.
 */
class ValueLists
{
  public:
    // Its list heads point into the nodes held by storage, so this object must live for as long as
    // the block is read.
    selectorValueBlock block = {};
    // Copies the value into a new node and puts that node at the head of its list, so a list runs
    // from the last value added to the first. The value may take at most the 48 bytes of
    // Node::bytes.
    void add(int list, int32_t kind, const void *value, size_t bytes, fieldChoices *choices = nullptr)
    {
        storage.emplace_back(new Node);
        Node &n = *storage.back();
        memcpy(n.bytes, value, bytes);
        memset(&n.field, 0, sizeof n.field);
        n.field.Etype = kind;
        n.field.pValue = n.bytes;
        n.field.Max_len = 40;
        n.field.choices = choices;
        n.node.field = &n.field;
        n.node.next = block.lists[list];
        block.lists[list] = &n.node;
        // The count covers the highest list used, not the number of lists filled: adding to list 2
        // alone gives 3, with the heads of lists 0 and 1 null.
        block.count = std::max(block.count, list + 1);
    }
    void text(int list, const char *t)
    {
        // The terminating zero is copied along, since the field is read as a C string.
        add(list, ET_STRING, t, strlen(t) + 1);
    }
    void number(int list, int32_t v)
    {
        add(list, ET_INT, &v, sizeof v);
    }

  private:
    struct Node {
        selectorValueNode node;
        fieldDesc field;
        char bytes[48];
    };
    // Nodes are allocated one by one so that their addresses hold when the vector grows; the
    // links, field pointers and pValue all point into them.
    std::vector<std::unique_ptr<Node>> storage;
};

// Position is the category number. "All" takes 0 and has no value list, so value list i fills
// category i + 1: list 0 is Winery.
const char *const categoryNames[] = {"All", "Winery", "Style", "Vintage"};

class SelectorTree : public ListFramework
{
  protected:
    void SetUp() override
    {
        ListFramework::SetUp();
        memset(&descriptor, 0, sizeof descriptor);
        descriptor.type = FILTER_SELECTOR_TREE;
        descriptor.event = SELECTOR_EVENT;
        descriptor.count = 4;
        descriptor.items = categoryNames;
        frame = new wxFrame(nullptr, wxID_ANY, "trees", wxDefaultPosition, wxSize(500, 400));
        master = makeTree(false);
        // After sorting, Winery has the blank value as child 0, "Bodega Alta" as 1 and "domaine
        // Sud" as 2; Vintage has 2009 as 0 and 2015 as 1. The tests below address the values by
        // these positions.
        values.text(0, "domaine Sud");
        values.text(0, "Bodega Alta");
        values.text(0, "");
        values.text(1, "Red");
        values.number(2, 2015);
        values.number(2, 2009);
        master->SetSelectors(&values.block);
    }
    void TearDown() override
    {
        // The trees post to this fixture's handle, so they go first, and ProcessIdle() completes
        // the queued deletion before the base fixture is torn down.
        frame->Destroy();
        wxTheApp->ProcessIdle();
        ListFramework::TearDown();
    }
    // Both kinds of tree get the same handle and the same gui id 1, which posted() expects in each
    // event; only the slave flag differs.
    guiSelect *makeTree(bool slave)
    {
        auto *t = new guiSelect(frame, wxID_ANY, wxDefaultPosition, wxSize(240, 380), SELECTOR_TREE_STYLE,
                                handle(), 1, slave);
        t->SetFilter(&descriptor);
        return t;
    }
    std::vector<std::string> children(guiSelect *t, int category)
    {
        std::vector<std::string> out;
        wxTreeItemId c = t->GetIndexItem(category, -1);
        wxTreeItemIdValue cookie;
        for (wxTreeItemId i = t->GetFirstChild(c, cookie); i.IsOk(); i = t->GetNextChild(c, cookie))
            out.push_back(t->GetItemText(i).ToStdString(wxConvUTF8));
        return out;
    }
    /* The levels posted since the last call, in order. */
    std::vector<Level> posted()
    {
        std::vector<Level> out;
        for (const Seen &s : seen(SELECTOR_EVENT)) {
            // The logged payload is a plain byte buffer, so it is copied into a proper struct
            // before its fields are read.
            selectorFilter f;
            EXPECT_EQ(s.payloadLen, (int32_t)sizeof f);
            memcpy(&f, s.payload.data(), sizeof f);
            Level l{(int32_t)s.value, f.graphId, f.level, f.count, f.reset, f.zero, {}};
            for (int i = 0; i < f.count; i++) {
                l.values.push_back(f.texts[i]);
                free(f.texts[i]);
            }
            // A level without values must come without a text array; freeing the null pointer
            // below is then harmless.
            EXPECT_TRUE(f.count > 0 || !f.texts);
            free(f.texts);
            EXPECT_EQ(l.guiId, 1);
            EXPECT_EQ(l.zero, 0);
            out.push_back(l);
        }
        // The texts have just been freed but the logged payloads still hold their addresses, so
        // leaving them in the log would make the next call free them twice.
        seenLog().clear();
        return out;
    }
    // Child -1 stands for the category item itself; values count from 0 in the order shown.
    void choose(guiSelect *t, int category, int child, bool on = true)
    {
        wxTreeItemId item = t->GetIndexItem(category, child);
        ASSERT_TRUE(item.IsOk());
        t->SelectItem(item, on);
    }
    /* What the toolkit sends for a click on an item: the selection changed, on that item. */
    void click(guiSelect *t, int category, int child)
    {
        // Only the notification is sent and the selection itself is not touched, which is how a
        // click on an item that is already selected looks to the tree.
        wxTreeEvent e(wxEVT_TREE_SEL_CHANGED, t, t->GetIndexItem(category, child));
        t->GetEventHandler()->ProcessEvent(e);
    }

    FilterDescriptor descriptor;
    ValueLists values;
    wxFrame *frame = nullptr;
    guiSelect *master = nullptr;
};

TEST_F(SelectorTree, CategoriesHoldTheDistinctValuesSortedWithoutRegardToCase)
{
    EXPECT_EQ(children(master, 0), std::vector<std::string>{}) << "All has no values";
    EXPECT_EQ(children(master, 1), (std::vector<std::string>{"<blank>", "Bodega Alta", "domaine Sud"}));
    EXPECT_EQ(children(master, 2), (std::vector<std::string>{"Red"}));
    EXPECT_EQ(children(master, 3), (std::vector<std::string>{"2009", "2015"}));
    EXPECT_EQ(master->GetItemText(master->GetIndexItem(3, -1)), "Vintage");
    EXPECT_EQ(master->Summary(), "Selectors: None");

    ValueLists fewer;
    // Only list 0 is filled, so the block's count is 1 and the lists of Style and Vintage are not
    // part of this refill.
    fewer.text(0, "Clos");
    master->SetSelectors(&fewer.block);
    EXPECT_EQ(children(master, 1), (std::vector<std::string>{"Clos"})) << "a refill replaces the values";
    EXPECT_EQ(children(master, 3), (std::vector<std::string>{"2009", "2015"})) << "lists not sent stay";
    EXPECT_TRUE(posted().empty()) << "a refill posts nothing";
}

/* Every kind a selector field has, as the tree lists it. */
TEST_F(SelectorTree, ValuesReadAsTheirKind)
{
    char none[] = "", stateTexts0a[] = "Local", stateTexts0b[] = "In the cloud", s0[] = "Synced",
         s1[] = "New", s2[] = "Changed";
    char *first[] = {stateTexts0a, stateTexts0b};
    char *second[] = {s0, s1, s2};
    // Two sets of texts for the sync kind. With 0x10000 set, the value 2 reads as entry 1 of the
    // first set; without it, 6 (binary 110, lowest bit 1) reads as entry 2 of the second, and 0 as
    // its entry 0.
    fieldChoices sync[2] = {{first, 2}, {second, 3}};
    struct {
        int32_t kind;
        int64_t number;
        float f;
        const char *text;
        const char *expected;
    } cases[] = {
        {ET_INT, -7, 0, nullptr, "-7"},
        {ET_INT_TEXT, 12, 0, nullptr, "12"},
        {ET_INT64, 30000000000LL, 0, nullptr, "30000000000"},
        {ET_FLOAT, 0, 2.5f, nullptr, "2.50"},
        {ET_DATE, 0, 0, "2020-01-02", "2020-01-02"},
        {ET_CHAIN_STRING, 0, 0, none, "<blank>"},
        {ET_SYNC_BITS, 0x10000 | 2, 0, nullptr, "In the cloud"},
        {ET_SYNC_BITS, 6, 0, nullptr, "Changed"}, /* lowest state bit 1: text 2 */
        {ET_SYNC_BITS, 0, 0, nullptr, "Synced"},
    };
    for (const auto &c : cases) {
        fieldDesc f;
        memset(&f, 0, sizeof f);
        f.Etype = c.kind;
        f.Max_len = 20;
        f.choices = sync;
        int32_t i32 = (int32_t)c.number;
        // pValue must point at storage of the width the kind is read with: text, 64-bit number,
        // float, or otherwise a 32-bit copy.
        if (c.text)
            f.pValue = (void *)c.text;
        else if (c.kind == ET_INT64)
            f.pValue = (void *)&c.number;
        else if (c.kind == ET_FLOAT)
            f.pValue = (void *)&c.f;
        else
            f.pValue = &i32;
        std::string text;
        EXPECT_TRUE(guiSelect::ValueText(&f, text)) << c.expected;
        EXPECT_EQ(text, c.expected);
    }

    LogCapture log("guiMain", LOG_ERR | LOG_WARN);
    // The kind the tree cannot show sits in the middle list, so the test can tell what was filled
    // before it from what was never reached.
    ValueLists odd;
    odd.text(0, "Clos");
    odd.add(1, ET_IMAGE, "x", 2);
    odd.text(2, "kept out");
    master->SetSelectors(&odd.block);
    EXPECT_TRUE(log.contains("Unknown field type = 7"));
    EXPECT_EQ(children(master, 1), (std::vector<std::string>{"Clos"})) << "filled before the odd kind";
    EXPECT_EQ(children(master, 3), (std::vector<std::string>{"2009", "2015"})) << "the refill stopped there";
}

TEST_F(SelectorTree, AllAloneResetsAndACategoryCannotBeChosen)
{
    // The veto must leave no trace: neither a selection nor an event.
    choose(master, 2, -1);
    EXPECT_FALSE(master->IsSelected(master->GetIndexItem(2, -1))) << "a selector field's category is vetoed";
    EXPECT_TRUE(posted().empty());
    choose(master, 0, -1);
    EXPECT_TRUE(master->IsSelected(master->GetIndexItem(0, -1)));
    EXPECT_EQ(posted(), (std::vector<Level>{level(0, 1, {})}));
    EXPECT_EQ(master->Summary(), "Selectors: None");
}

/* Two values of Vintage, then one of Winery: level 1 is Vintage (reset), level 2 Winery. */
TEST_F(SelectorTree, OneEventPerLevelInTheOrderTheLevelsWereChosen)
{
    // 2015 is chosen before 2009, yet the level lists 2009 first: values follow the order of the
    // tree, while levels follow the order in which their categories were first chosen.
    choose(master, 3, 1);
    choose(master, 3, 0);
    posted();
    choose(master, 1, 1);
    EXPECT_EQ(posted(), (std::vector<Level>{level(3, 1, {"2009", "2015"}), level(1, 2, {"Bodega Alta"})}));
    EXPECT_EQ(master->Summary(), "Selectors: 2009, 2015, Bodega Alta");

    choose(master, 1, 0);
    EXPECT_EQ(posted(),
              (std::vector<Level>{level(3, 1, {"2009", "2015"}), level(1, 2, {"<blank>", "Bodega Alta"})}))
        << "the empty value travels as <blank>";

    /* Vintage loses its values: the level goes and Winery becomes level 1. */
    choose(master, 3, 0, false);
    // Drops the events of the step in between, where Vintage still had 2015 selected.
    posted();
    choose(master, 3, 1, false);
    EXPECT_EQ(posted(), (std::vector<Level>{level(1, 1, {"<blank>", "Bodega Alta"})}));
}

/* The last value taken out: the view goes back to every wine, as "All" takes it. */
TEST_F(SelectorTree, TakingOutEveryValueShowsEveryWineAgain)
{
    choose(master, 2, 0);
    EXPECT_EQ(posted(), (std::vector<Level>{level(2, 1, {"Red"})}));
    choose(master, 2, 0, false);
    EXPECT_EQ(posted(), (std::vector<Level>{level(0, 1, {})}));
    EXPECT_EQ(master->Summary(), "Selectors: None");

    master->ResetSelections();
    // One event is expected for the two calls together: choosing "All" posts the reset, and taking
    // it out again adds nothing.
    choose(master, 0, -1);
    choose(master, 0, -1, false);
    EXPECT_EQ(posted(), (std::vector<Level>{level(0, 1, {})})) << "an unfiltered tree posts no second reset";
}

TEST_F(SelectorTree, TheTwoTabsTreesMoveTogetherAndOnlyTheMasterPosts)
{
    guiSelect *slave = makeTree(true);
    slave->SetSelectors(&values.block);
    // The link is set in both directions, since each tree has to pass its changes on to the other.
    master->SetPeer(slave);
    slave->SetPeer(master);

    // The choice is made in the slave, but the event comes from the master once it has taken the
    // choice over; a slave that posted too would show up as a second level here.
    choose(slave, 3, 0);
    EXPECT_TRUE(master->IsSelected(master->GetIndexItem(3, 0)));
    EXPECT_EQ(posted(), (std::vector<Level>{level(3, 1, {"2009"})})) << "posted once, by the master";
    choose(slave, 1, 2);
    EXPECT_TRUE(master->IsSelected(master->GetIndexItem(1, 2)));
    EXPECT_EQ(posted(), (std::vector<Level>{level(3, 1, {"2009"}), level(1, 2, {"domaine Sud"})}));
    EXPECT_EQ(master->Summary(), "Selectors: 2009, domaine Sud");

    choose(master, 2, 0);
    EXPECT_TRUE(slave->IsSelected(slave->GetIndexItem(2, 0)));
    posted();

    // Collapsed first so that the following Expand() is a real change that the slave has to be
    // told about.
    master->Collapse(master->GetIndexItem(1, -1));
    master->Expand(master->GetIndexItem(1, -1));
    EXPECT_TRUE(slave->IsExpanded(slave->GetIndexItem(1, -1)));
    slave->Collapse(slave->GetIndexItem(1, -1));
    EXPECT_FALSE(master->IsExpanded(master->GetIndexItem(1, -1)));

    /* A click on the only selected value takes it out of both trees. */
    master->ResetSelections();
    // Both trees start empty so that the value chosen next is the only one selected; with another
    // value left, the click would not have to end in the reset for "All".
    slave->ResetSelections();
    choose(master, 2, 0);
    posted();
    click(master, 2, 0);
    EXPECT_FALSE(master->IsSelected(master->GetIndexItem(2, 0)));
    EXPECT_FALSE(slave->IsSelected(slave->GetIndexItem(2, 0)));
    EXPECT_EQ(posted(), (std::vector<Level>{level(0, 1, {})}));
}

} // namespace
