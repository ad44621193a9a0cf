/*
 * The selector tree against the real cellar view: the tree takes the view's
 * own selector level and value lists, and what it posts groups and narrows
 * the cellar's list as the List tab would read it.
 */
#include "gui/views/filter_descriptors.h"
#include "gui/views/selector_tree.h"

#include "cellar/grouping.h"
#include "cellar/tests/entry_fixture.h"
#include "tests/support/toolkit_env.h"

#include <gtest/gtest.h>
#include <wx/frame.h>

using namespace cellartest;
using namespace entrytest;

namespace
{

enum { EV_CREATE_GRAPH = 2028, EV_SELECTOR_VALUES = 2036, EV_LIST_DATA = 2017, EV_LIST_REFRESH = 4053 };

class SelectorOnCellar : public EntryFixture
{
  protected:
    // Destroy() on a top-level window only queues the deletion and ProcessIdle() carries it out,
    // so the tree is gone before the base fixture shuts the cellar down. The frame is null when
    // makeTree() never got as far as building it.
    void TearDown() override
    {
        if (frame)
            frame->Destroy();
        wxTheApp->ProcessIdle();
        EntryFixture::TearDown();
    }
    void startCellar()
    {
        ASSERT_EQ(cellarStartUp(0, nullptr), 0);
        recordAt("cloud");
        ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);
        run();
    }
    /* The main window's tree as the window builds it from the view's window request and value lists. */
    void makeTree()
    {
        std::vector<Seen> request = seenEvent(EV_CREATE_GRAPH);
        ASSERT_EQ(request.size(), 1u);
        createGraphParm p = payloadAs<createGraphParm>(request[0]);
        const FilterDescriptor *arrays[] = {p.items, p.filterItems};
        std::vector<const FilterDescriptor *> levels = filterSelectorLevels(arrays, 2);
        // The tree below takes levels[0] alone, so the two descriptor arrays together must yield
        // exactly one selector level.
        ASSERT_EQ(levels.size(), 1u);
        frame = new wxFrame(nullptr, wxID_ANY, "cellar", wxDefaultPosition, wxSize(300, 400));
        tree = new guiSelect(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, SELECTOR_TREE_STYLE,
                             plugIn("guiMain"), groupMainGraphId(), false);
        tree->SetFilter(levels[0]);
        std::vector<Seen> values = seenEvent(EV_SELECTOR_VALUES);
        ASSERT_FALSE(values.empty());
        // The event's value is itself the pointer to the block. The last event is taken because it
        // carries the latest lists.
        tree->SetSelectors((const selectorValueBlock *)values.back().value);
    }
    // Tree index of a selector: index 0 is "All", so the table's selector i sits at 1 + i, and
    // selectors[3] would be category 4. A missing table or name fails the test and returns 0, the
    // index of "All".
    static int category(const char *name)
    {
        tableDesc *w = groupWinesTable();
        for (int32_t i = 0; w && i < w->numSelectors; i++)
            if (strcmp(w->selectors[i].name, name) == 0)
                return 1 + i;
        ADD_FAILURE() << "no selector " << name;
        return 0;
    }
    // Finds a value by its text, so a test need not know where the value sits among its siblings.
    // A failed search returns an invalid item.
    wxTreeItemId value(int c, const char *text)
    {
        wxTreeItemId cat = tree->GetIndexItem(c, -1);
        wxTreeItemIdValue cookie;
        for (wxTreeItemId i = tree->GetFirstChild(cat, cookie); i.IsOk(); i = tree->GetNextChild(cat, cookie))
            if (tree->GetItemText(i) == text)
                return i;
        ADD_FAILURE() << "no value " << text;
        return wxTreeItemId();
    }
    /* The rows the List tab's refresh gets back. */
    int32_t listedRows()
    {
        // The log is emptied first so that an answer to an earlier refresh cannot be counted.
        // Without an answer the result is -1, which no expected row count matches.
        seenLog().clear();
        listRequest r;
        memset(&r, 0, sizeof r);
        r.id = groupMainGraphId();
        r.allEntries = -1;
        post(groupMaster()->plugId, EV_LIST_REFRESH, 0, &r, (int32_t)sizeof r);
        std::vector<Seen> answers = seenEvent(EV_LIST_DATA);
        return answers.empty() ? -1 : payloadAs<listRequest>(answers.back()).count;
    }

    wxFrame *frame = nullptr;
    // A child window of the frame, which deletes it; the fixture must not.
    guiSelect *tree = nullptr;
};

TEST_F(SelectorOnCellar, AValueNarrowsTheListAndTakingItOutShowsEveryWineAgain)
{
    // Two French wines and one Italian: choosing Italy must give 1 row, which differs both from
    // the full 3 and from the 2 of the other country.
    makeCellar({Row("A", 0, "W1", 1, 1, "", "France"), Row("B", 0, "W1", 2, 2, "", "France"),
                Row("C", 0, "W2", 3, 1, "", "Italy")});
    startCellar();
    makeTree();
    EXPECT_EQ(tree->GetItemText(tree->GetIndexItem(0, -1)), "All");
    EXPECT_EQ(tree->GetItemText(tree->GetIndexItem(category("Country"), -1)), "Country");
    ASSERT_EQ(listedRows(), 3);

    tree->SelectItem(value(category("Country"), "Italy"));
    // The choice reaches the cellar as a posted event, so run() has to deliver it before the rows
    // are counted.
    run();
    EXPECT_EQ(listedRows(), 1) << "grouped by the chosen country";
    EXPECT_EQ(tree->Summary(), "Selectors: Italy");

    tree->SelectItem(value(category("Country"), "Italy"), false);
    run();
    EXPECT_EQ(listedRows(), 3) << "nothing chosen: every wine";
    EXPECT_EQ(tree->Summary(), "Selectors: None");
}

} // namespace
