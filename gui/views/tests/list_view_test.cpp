#include "gui/views/list_view.h"

#include "gui/bridge/window_api.h"
#include "gui/views/tests/list_fixture.h"
#include "gui/views/thumbnail_grid.h"
#include "tests/support/log_capture.h"
#include "tests/support/toolkit_env.h"
#include "tests/support/window_input.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace listtest;

namespace
{

/* A details pane that notes what the list asked of it; it may refuse to let its entry go. */
class RecordingDetails : public wxPanel, public DetailsPane
{
  public:
    explicit RecordingDetails(wxWindow *parent) : wxPanel(parent) {}
    std::vector<std::string> calls;
    bool letGo = true;
    int SetTuple(FSMInfo *, tuple *, int32_t) override
    {
        calls.push_back("tuple");
        return 1;
    }
    void SetEventIds(const RecordEventIds &) override {}
    bool SaveOnLeave(bool mayStay) override
    {
        calls.push_back(mayStay ? "save, may stay" : "save");
        return letGo;
    }
};

/* A list that counts the texts the toolkit asks it for. */
class CountingList : public guiList
{
  public:
    using guiList::guiList;
    mutable long asked = 0;

  protected:
    wxString OnGetItemText(long item, long column) const override
    {
        asked++;
        return guiList::OnGetItemText(item, column);
    }
};

class ListView : public ListFramework
{
  protected:
    void SetUp() override
    {
        ListFramework::SetUp();
        frame = new wxFrame(nullptr, wxID_ANY, "list", wxDefaultPosition, wxSize(900, 400));
    }
    void TearDown() override
    {
        frame->Destroy();
        wxTheApp->ProcessIdle();
        ListFramework::TearDown();
    }

    CountingList *makeList(const char *order = nullptr, const char *widths = nullptr, int32_t sortValue = 1)
    {
        list = new CountingList(frame, DELETE_EVENT, nullptr, order, widths, sortValue, nullptr, LIST_CTRL_ID,
                                wxDefaultPosition, wxSize(880, 380), wxLC_REPORT | wxLC_HRULES | wxHSCROLL);
        return list;
    }
    void fill(const std::vector<WineValues> &values)
    {
        for (const WineValues &v : values)
            wines.emplace_back(new Wine(v, ownerPlug()));
        rows.clear();
        for (auto &w : wines)
            rows.push_back(&w->t);
        list->SetColumns(&wines[0]->t, true);
        list->FillEntries(rows.data(), (int32_t)rows.size(), false);
    }
    std::vector<std::string> headings()
    {
        std::vector<std::string> out;
        for (int c = 0; c < list->GetColumnCount(); c++) {
            wxListItem item;
            item.SetMask(wxLIST_MASK_TEXT);
            list->GetColumn(c, item);
            out.push_back(item.GetText().ToStdString());
        }
        return out;
    }
    std::string names()
    {
        std::string out;
        for (long i = 0; i < list->GetItemCount(); i++)
            out += std::string(i ? " " : "") + list->GetItemText(i, 0).ToStdString();
        return out;
    }
    std::string column(int c)
    {
        std::string out;
        for (long i = 0; i < list->GetItemCount(); i++)
            out += std::string(i ? " " : "") + list->GetItemText(i, c).ToStdString();
        return out;
    }
    void clickHeader(int c)
    {
        wxListEvent e(wxEVT_LIST_COL_CLICK, list->GetId());
        e.SetEventObject(list);
        e.m_col = c;
        list->GetEventHandler()->ProcessEvent(e);
    }
    void select(long row)
    {
        list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    void key(int code)
    {
        wxKeyEvent e(wxEVT_CHAR);
        e.m_keyCode = code;
        e.SetEventObject(list);
        list->GetEventHandler()->ProcessEvent(e);
    }
    void activate(long row)
    {
        wxListEvent e(wxEVT_LIST_ITEM_ACTIVATED, list->GetId());
        e.SetEventObject(list);
        e.m_itemIndex = row;
        list->GetEventHandler()->ProcessEvent(e);
    }

    wxFrame *frame = nullptr;
    CountingList *list = nullptr;
    std::vector<std::unique_ptr<Wine>> wines;
    std::vector<tuple *> rows;
};

/* A wine's field as its column shows it. */
std::string textOf(const Wine &w, const std::string &heading)
{
    char buf[64];
    if (heading == "Name")
        return w.name;
    if (heading == "Vintage")
        return std::to_string(w.vintage);
    if (heading == "Bottles owned")
        return std::to_string(w.bottles);
    if (heading == "Value") {
        snprintf(buf, sizeof buf, "%.2f", (double)w.value);
        return buf;
    }
    if (heading == "Serial")
        return std::to_string(w.serial);
    if (heading == "Style")
        return w.style;
    if (heading == "Rating")
        return std::to_string(w.rating);
    if (heading == "Bought")
        return w.bought;
    return "?";
}

/* ---- columns ------------------------------------------------------------------------------------------- */

struct OrderCase {
    const char *order;
    std::vector<std::string> headings;
    const char *renumbered;
};

class ColumnOrder : public ListView, public ::testing::WithParamInterface<OrderCase>
{
};

TEST_P(ColumnOrder, ColumnsStandInTheUsersOrder)
{
    makeList(GetParam().order);
    fill(threeWines());
    EXPECT_EQ(headings(), GetParam().headings);
    EXPECT_EQ(list->ColumnOrderText(), GetParam().renumbered);
    /* Every cell holds its own column's field of its own row's wine. */
    std::vector<std::string> h = headings();
    for (long i = 0; i < list->GetItemCount(); i++) {
        const Wine *w = nullptr;
        for (auto &candidate : wines)
            if (&candidate->t == list->Row(i).entry)
                w = candidate.get();
        ASSERT_NE(w, nullptr);
        for (size_t c = 0; c < h.size(); c++)
            EXPECT_EQ(list->GetItemText(i, (int)c).ToStdString(), textOf(*w, h[c]))
                << h[c] << " of " << w->name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ColumnOrder,
    ::testing::Values(
        OrderCase{"", allHeadings(), "1,2,3,4,5,6,7,8"},
        OrderCase{"8,7,6,5,4,3,2,1",
                  {"Bought", "Rating", "Style", "Serial", "Value", "Bottles owned", "Vintage", "Name"},
                  "8,7,6,5,4,3,2,1"},
        /* 0 and -1 hide, 99 is never renumbered, the first of two equal values takes the column. */
        OrderCase{"1,0,5,99,3,-1,2,2", {"Name", "Rating", "Serial", "Bottles owned"}, "1,0,4,99,3,-1,2,2"},
        /* Gaps close up; a field the stored order does not name yet comes after the named ones. */
        OrderCase{"10,20,30,40,50,60,70",
                  {"Name", "Vintage", "Bottles owned", "Value", "Serial", "Style", "Rating", "Bought"},
                  "1,2,3,4,5,6,7,8"},
        OrderCase{"2,1",
                  {"Vintage", "Name", "Bottles owned", "Value", "Serial", "Style", "Rating", "Bought"},
                  "2,1,3,4,5,6,7,8"}),
    [](const ::testing::TestParamInfo<OrderCase> &info) { return "Order" + std::to_string(info.index); });

TEST_F(ListView, WidthsAreTheUsersOrTheFieldsOwn)
{
    makeList("", "50,61");
    fill(threeWines());
    /* Name and Vintage as stored; the rest 7 pixels a character of display width (or length) or name, or
     * more where the heading and the sort arrow need it. */
    const std::vector<int> own = {50, 61, 7 * 8, 7 * 10, 105, 7 * 10, 42, 7 * 10};
    const std::vector<std::string> shown = headings();
    std::vector<int> expected;
    for (size_t c = 0; c < own.size(); c++) {
        const int width = list->GetColumnWidth((int)c);
        const int heading = list->GetTextExtent(wxString::FromUTF8(shown[c])).GetWidth();
        if (c < 2) {
            EXPECT_EQ(width, own[c]) << shown[c];
        } else {
            EXPECT_GE(width, own[c]) << shown[c];
            EXPECT_GE(width, heading + 24) << shown[c] << ": the heading and the arrow fit";
            if (own[c] >= heading + 40) {
                EXPECT_EQ(width, own[c]) << shown[c] << ": a field whose heading fits keeps its own width";
            }
        }
        expected.push_back(width);
    }
    EXPECT_GT(expected[2], own[2]) << "\"Bottles owned\" is wider than its eight characters";
    EXPECT_EQ(shown[1], "Vintage") << "a field named Vinetage without a label";
    EXPECT_EQ(list->GetColumnWidths(), expected);

    list->SetColumnWidth(0, 222);
    std::string text = "222";
    for (size_t c = 1; c < expected.size(); c++)
        text += "," + std::to_string(expected[c]);
    EXPECT_EQ(list->ColumnWidthsText(), text) << "a width the user set is kept as set";
    list->ApplyColumnOrder("0,1,2,3,4,5,6,7");
    EXPECT_EQ(headings(), (std::vector<std::string>{"Vintage", "Bottles owned", "Value", "Serial", "Style",
                                                    "Rating", "Bought"}));
    EXPECT_EQ(list->GetColumnWidth(0), 61) << "each field keeps its width in a new order";
    EXPECT_EQ(list->GetItemCount(), 3) << "the rows stay";
}

TEST_F(ListView, AnEmptyRefreshKeepsTheColumns)
{
    makeList();
    fill(threeWines());
    list->FillEntries(nullptr, 0, true);
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_EQ(headings(), allHeadings());
}

/* ---- sorting ------------------------------------------------------------------------------------------- */

struct SortCase {
    int column;
    const char *ascending; /* the names in ascending order of that column */
};

class Sorting : public ListView, public ::testing::WithParamInterface<SortCase>
{
};

/* A first click sorts a column descending, the next ascending; texts ignore case, numbers are numbers. */
TEST_P(Sorting, EachColumnKindSortsBothWays)
{
    makeList();
    fill(threeWines());
    ASSERT_EQ(names(), "Alpha bravo Charlie") << "sort value 1 starts ascending by column 0";
    const SortCase &c = GetParam();
    std::string up = c.ascending;
    std::string down = up.substr(up.rfind(' ') + 1) + " " +
                       up.substr(up.find(' ') + 1, up.rfind(' ') - up.find(' ') - 1) + " " +
                       up.substr(0, up.find(' '));
    EXPECT_EQ(list->GetSortIndicator(), 0) << "the header's arrow stands on the sorted column";
    EXPECT_TRUE(list->IsAscendingSortIndicator());
    int before = list->RefreshCounter();
    clickHeader(c.column);
    EXPECT_EQ(names(), down) << "first click on column " << c.column;
    EXPECT_EQ(list->GetSortIndicator(), c.column);
    EXPECT_FALSE(list->IsAscendingSortIndicator()) << "the arrow points down";
    clickHeader(c.column);
    EXPECT_EQ(names(), up) << "second click on column " << c.column;
    EXPECT_EQ(list->GetSortIndicator(), c.column);
    EXPECT_TRUE(list->IsAscendingSortIndicator()) << "the arrow points up";
    EXPECT_EQ(list->RefreshCounter(), before + 2);
    EXPECT_EQ(list->SortValue(), ~c.column);
}

INSTANTIATE_TEST_SUITE_P(Columns, Sorting,
                         ::testing::Values(SortCase{0, "Alpha bravo Charlie"},  /* text, case folded */
                                           SortCase{1, "bravo Alpha Charlie"},  /* int */
                                           SortCase{2, "bravo Charlie Alpha"},  /* int in a text box */
                                           SortCase{3, "Charlie Alpha bravo"},  /* float, not its text */
                                           SortCase{4, "bravo Charlie Alpha"},  /* 64-bit */
                                           SortCase{5, "bravo Charlie Alpha"},  /* choice text, case folded */
                                           SortCase{6, "Charlie Alpha bravo"},  /* choice index */
                                           SortCase{7, "bravo Alpha Charlie"}), /* date */
                         [](const ::testing::TestParamInfo<SortCase> &info) {
                             return "Column" + std::to_string(info.param.column);
                         });

TEST_F(ListView, TheStoredSortIsTheStartingSort)
{
    struct {
        const char *order;
        int32_t stored;
        const char *names;
        int32_t kept;
    } cases[] = {
        {nullptr, 1, "Alpha bravo Charlie", ~0},  /* the default: column 0, and a list starts ascending */
        {nullptr, -4, "Charlie Alpha bravo", -4}, /* column 3 ascending */
        {nullptr, 0, "Alpha bravo Charlie", ~0},  /* what a list dialog passes */
        {"1,2", 40, "Alpha bravo Charlie", ~0},   /* a column the list no longer has */
    };
    for (const auto &c : cases) {
        if (list)
            list->Destroy();
        wines.clear();
        makeList(c.order, nullptr, c.stored);
        fill(threeWines());
        EXPECT_EQ(names(), c.names) << c.stored;
        EXPECT_EQ(list->SortValue(), c.kept) << c.stored;
    }
}

/* A new column order moves the sort with its field: the rows keep their order, the sort value names the
 * field's new column, and a click there flips the field's own direction. */
TEST_F(ListView, TheSortStaysOnItsFieldInANewColumnOrder)
{
    struct {
        const char *order;
        int32_t kept; /* the sort value after the new order */
        const char *rows, *afterClick;
    } cases[] = {
        {"2,1,3,4,5,6,7,8", ~2, "bravo Charlie Alpha", "Alpha Charlie bravo"}, /* Bottles owned stays third */
        {"3,2,1,4,5,6,7,8", ~0, "bravo Charlie Alpha", "Alpha Charlie bravo"}, /* ... moves to the first */
        {"1,4,2,3,5,6,7,8", ~1, "bravo Charlie Alpha", "Alpha Charlie bravo"}, /* ... to the second */
        /* Hidden: the first column (Name) takes the sort, in the same direction. */
        {"1,2,0,3,4,5,6,7", ~0, "Alpha bravo Charlie", "Charlie bravo Alpha"},
    };
    for (const auto &c : cases) {
        if (list)
            list->Destroy();
        wines.clear();
        makeList(nullptr, nullptr, ~2); /* ascending by Bottles owned */
        fill(threeWines());
        ASSERT_EQ(names(), "bravo Charlie Alpha");
        list->ApplyColumnOrder(c.order);
        const std::vector<std::string> shown = headings();
        const int nameColumn = (int)(std::find(shown.begin(), shown.end(), "Name") - shown.begin());
        EXPECT_EQ(column(nameColumn), c.rows) << c.order;
        EXPECT_EQ(list->SortValue(), c.kept) << c.order;
        clickHeader(~c.kept);
        EXPECT_EQ(column(nameColumn), c.afterClick) << "the sort field's direction flips: " << c.order;
    }
}

TEST_F(ListView, TwoFillsAreSortedTogether)
{
    makeList();
    fill({threeWines()[2], threeWines()[0]});
    std::vector<std::unique_ptr<Wine>> more;
    more.emplace_back(new Wine(threeWines()[1], ownerPlug()));
    tuple *second[] = {&more[0]->t};
    list->FillEntries(second, 1, false);
    EXPECT_EQ(names(), "Alpha bravo Charlie");
}

/* A wine saved in place: its row is read again and keeps its place unless its sort value changed; the
 * selection stays with it. */
TEST_F(ListView, AnUpdatedEntryIsReadAgainAndSortedIntoPlace)
{
    makeList(nullptr, nullptr, ~0);
    fill(threeWines());
    ASSERT_EQ(names(), "Alpha bravo Charlie");
    std::vector<std::string> h = headings();
    const int bottles = (int)(std::find(h.begin(), h.end(), "Bottles owned") - h.begin());
    ASSERT_LT(bottles, (int)h.size());
    select(1);

    Wine &bravo = *wines[1];
    bravo.bottles = 4;
    EXPECT_TRUE(list->UpdateEntry(&bravo.t));
    EXPECT_EQ(column(bottles), "12 4 7");
    EXPECT_EQ(names(), "Alpha bravo Charlie");
    EXPECT_TRUE(list->GetItemState(1, wxLIST_STATE_SELECTED));

    snprintf(bravo.name, sizeof bravo.name, "Delta");
    EXPECT_TRUE(list->UpdateEntry(&bravo.t));
    EXPECT_EQ(names(), "Alpha Charlie Delta");
    EXPECT_EQ(column(bottles), "12 7 4");
    EXPECT_TRUE(list->GetItemState(2, wxLIST_STATE_SELECTED));
    EXPECT_EQ(list->GetSelectedItemCount(), 1);

    Wine stranger(threeWines()[0]);
    EXPECT_FALSE(list->UpdateEntry(&stranger.t)) << "an entry the list does not show";
    EXPECT_EQ(names(), "Alpha Charlie Delta");
}

/* ---- the framework side -------------------------------------------------------------------------------- */

TEST_F(ListView, TheDetailsPaneFollowsTheSelection)
{
    auto &details = *new RecordingDetails(frame);
    makeList();
    list->SetHandle(handle());
    list->SetDetailsPane(&details);
    fill(threeWines());
    select(1);
    EXPECT_EQ(details.calls, (std::vector<std::string>{"save, may stay"}))
        << "the shown entry's edit ends first";
    EXPECT_EQ(dialogHosts(), (std::vector<int32_t>{101}));
    EXPECT_EQ(list->RememberedEntry(), &wines[1]->t);

    /* A refresh selects the remembered entry again without asking for it once more. */
    list->SetColumns(&wines[0]->t, true);
    list->FillEntries(rows.data(), 3, false);
    EXPECT_TRUE(list->GetItemState(1, wxLIST_STATE_SELECTED));
    EXPECT_EQ(dialogHosts().size(), 1u);
    select(2);
    EXPECT_EQ(dialogHosts(), (std::vector<int32_t>{101, 101})) << "the next selection is not skipped";

    /* An edit the pane refuses keeps its entry selected and asks for nothing. */
    details.letGo = false;
    list->SetItemState(2, 0, wxLIST_STATE_SELECTED);
    select(0);
    EXPECT_EQ(dialogHosts().size(), 2u);
    EXPECT_FALSE(list->GetItemState(0, wxLIST_STATE_SELECTED));
    EXPECT_TRUE(list->GetItemState(2, wxLIST_STATE_SELECTED));
    EXPECT_EQ(list->RememberedEntry(), &wines[2]->t);
}

/* A plain click on a row as the mouse gives it: the press and release reach the list's row window (the part
 * of the control below its header), at the row's place. */
void clickRow(wxListCtrl *list, long row)
{
    wxTheApp->ProcessIdle(); /* the list lays its rows out at idle time, as before any click a person makes */
    wxRect rect;
    ASSERT_TRUE(list->GetItemRect(row, rect));
    const wxPoint onScreen = list->ClientToScreen(wxPoint(rect.x + 40, rect.y + rect.height / 2));
    wxWindow *rows = nullptr;
    for (wxWindow *child : list->GetChildren())
        if (child->GetScreenRect().Contains(onScreen))
            rows = child;
    ASSERT_NE(rows, nullptr);
    wxPoint at = rows->ScreenToClient(onScreen);
    sendMouse(rows, wxEVT_LEFT_DOWN, at);
    sendMouse(rows, wxEVT_LEFT_UP, at);
}

/* The refill that follows a save while the next row is being selected leaves that row selected; the next
 * plain click selects its own row only. */
TEST_F(ListView, OneClickSelectsOneRowAfterARefill)
{
    auto &details = *new RecordingDetails(frame);
    makeList();
    list->SetHandle(handle());
    list->SetDetailsPane(&details);
    fill(threeWines());
    frame->Show();
    clickRow(list, 0);
    clickRow(list, 1);
    list->SetColumns(&wines[0]->t, true);
    list->FillEntries(rows.data(), 3, false);
    ASSERT_TRUE(list->GetItemState(1, wxLIST_STATE_SELECTED));
    clickRow(list, 2);
    EXPECT_EQ(list->GetSelectedItemCount(), 1);
    EXPECT_TRUE(list->GetItemState(2, wxLIST_STATE_SELECTED));
    EXPECT_FALSE(list->GetItemState(1, wxLIST_STATE_SELECTED)) << "the row selected before the refill";
}

/* A wine's own window (a record dialog), open over the list. */
class OwnWindow : public wxDialog, public RecordDialog
{
  public:
    explicit OwnWindow(wxWindow *parent) : wxDialog(parent, wxID_ANY, "own window") {}
    wxDialog *DialogWindow() override
    {
        return this;
    }
    void SetEventIds(const RecordEventIds &) override {}
    void RefreshValues() override {}
};

/* After every fill the form shows the selected row's wine: a wine a search took out of the list leaves it,
 * and a selected wine whose form was cleared while its own window was up comes back once that window is
 * gone. */
TEST_F(ListView, TheDetailsFormFollowsTheSelectionAfterAFill)
{
    auto &details = *new RecordingDetails(frame);
    makeList();
    list->SetHandle(handle());
    list->SetDetailsPane(&details);
    fill(threeWines());
    auto refill = [&](std::vector<tuple *> shown) {
        list->SetColumns(&wines[0]->t, true);
        list->FillEntries(shown.data(), (int32_t)shown.size(), false);
    };

    /* A search leaves Alpha and Charlie: bravo's form is settled and goes. */
    select(1);
    ASSERT_EQ(dialogHosts(), (std::vector<int32_t>{101}));
    details.calls.clear();
    refill({rows[0], rows[2]});
    EXPECT_EQ(list->GetSelectedItemCount(), 0);
    EXPECT_EQ(details.calls, (std::vector<std::string>{"save"}));
    EXPECT_FALSE(details.IsShown()) << "the form of a wine no longer listed";
    EXPECT_EQ(dialogHosts().size(), 1u);

    /* The search ends: bravo, selected again, comes back to the form. */
    refill(rows);
    EXPECT_TRUE(list->GetItemState(1, wxLIST_STATE_SELECTED));
    EXPECT_EQ(dialogHosts(), (std::vector<int32_t>{101, 101}));

    /* Charlie's form, cleared when its own window took it over; a fill while that window is up asks for
     * nothing, the fill after it has gone brings the form back. */
    details.Show();
    list->SetItemState(1, 0, wxLIST_STATE_SELECTED);
    select(2);
    ASSERT_EQ(dialogHosts().size(), 3u);
    details.Hide();
    auto *own = new OwnWindow(frame);
    own->Show();
    refill(rows);
    EXPECT_TRUE(list->GetItemState(2, wxLIST_STATE_SELECTED));
    EXPECT_EQ(dialogHosts().size(), 3u) << "its own window stays";
    own->Destroy();
    wxTheApp->ProcessIdle();
    refill(rows);
    EXPECT_EQ(dialogHosts(), (std::vector<int32_t>{101, 101, 101, 101})) << "the selected wine's form again";

    /* A form that shows the selected wine is left alone. */
    details.Show();
    refill(rows);
    EXPECT_EQ(dialogHosts().size(), 4u);
}

TEST_F(ListView, ActivationAndEnterAskForTheRecordDialog)
{
    makeList();
    fill(threeWines());
    activate(0);
    EXPECT_TRUE(dialogHosts().empty()) << "without a handle nothing is asked for";
    list->SetHandle(handle());
    activate(2);
    EXPECT_EQ(dialogHosts(), (std::vector<int32_t>{1}));
    EXPECT_EQ(list->RememberedEntry(), &wines[2]->t);
    select(0);
    key(WXK_RETURN);
    EXPECT_EQ(dialogHosts(), (std::vector<int32_t>{1, 101, 1}));
    list->ActivateItem(1);
    EXPECT_EQ(dialogHosts().size(), 4u);
    EXPECT_EQ(list->RememberedEntry(), &wines[1]->t);
}

TEST_F(ListView, DeleteAndBackspacePostTheDeleteForOneSelectedRow)
{
    auto &details = *new RecordingDetails(frame);
    makeList();
    list->SetHandle(handle());
    fill(threeWines());
    list->SetDetailsPane(&details);
    select(0);
    select(2);
    key(WXK_BACK);
    EXPECT_TRUE(seen(DELETE_EVENT).empty()) << "two rows selected: nothing";
    list->SetItemState(0, 0, wxLIST_STATE_SELECTED);
    details.calls.clear();
    key(WXK_DELETE);
    std::vector<Seen> deletes = seen(DELETE_EVENT);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].plugId, ownerPlug());
    EXPECT_EQ(deletes[0].value, -1);
    EXPECT_EQ(deletes[0].payloadLen, 0);
    EXPECT_EQ(details.calls, (std::vector<std::string>{"save"})) << "a delete drops a refused edit";
    EXPECT_FALSE(details.IsShown()) << "the pane of a deleted entry is hidden";
    EXPECT_EQ(list->RememberedEntry(), nullptr);
    key(WXK_BACK);
    EXPECT_EQ(seen(DELETE_EVENT).size(), 2u);
}

/* ---- printing ---------------------------------------------------------------------------------------- */

/* The texts between the tags of each row: a row's <th> or <td> cells. */
std::vector<std::vector<std::string>> tableRows(const std::string &html)
{
    std::vector<std::vector<std::string>> out;
    size_t at = 0;
    while ((at = html.find("<tr>", at)) != std::string::npos) {
        size_t end = html.find("</tr>", at);
        std::string row = html.substr(at, end - at);
        std::vector<std::string> cells;
        for (size_t c = 0; (c = row.find("<t", c + 1)) != std::string::npos;) {
            size_t open = row.find('>', c) + 1;
            size_t close = row.find("</t", open);
            std::string text = row.substr(open, close - open);
            if (text.size() >= 2 && text.front() == ' ' && text.back() == ' ')
                text = text.substr(1, text.size() - 2);
            cells.push_back(text);
        }
        out.push_back(cells);
        at = end;
    }
    return out;
}

TEST_F(ListView, ThePrintedTableIsEscapedAndEachHeadingStandsOverItsCells)
{
    makeList("3,1,2,8,4,5,6,7");
    std::vector<WineValues> v = threeWines();
    v[0].name = "<script>alert('x')</script> & \"Co\"";
    fill(v);
    std::string html;
    /* Bits: 0 Name, 2 Vintage (bit 1 is the hidden field), 4 Value, 8 Bought. */
    list->MakeHtmlTable(html, (1u << 0) | (1u << 2) | (1u << 4) | (1u << 8), "Wines in <b>the</b> list");
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;Co&quot;"),
              std::string::npos);
    EXPECT_NE(html.find("<h4>Wines in &lt;b&gt;the&lt;/b&gt; list</h4>"), std::string::npos);
    EXPECT_EQ(html.rfind("</table></body></html>"), html.size() - 22);

    std::vector<std::vector<std::string>> table = tableRows(html);
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[0], (std::vector<std::string>{"Vintage", "Name", "Bought", "Value"}))
        << "in column order";
    EXPECT_EQ(table[1], (std::vector<std::string>{"2009", "bravo", "2019-12-31", "120.25"}))
        << "sorted as shown, by the first column (Vintage)";
    EXPECT_EQ(table[3][0], "2021");
    for (const auto &row : table)
        EXPECT_EQ(row.size(), table[0].size()) << "one cell under each heading";
}

/* The print dialog starts on all pages: until the document is cut into pages its printout names no range. */
TEST_F(ListView, PrintingStartsOnAllPages)
{
    makeList();
    listPrinting printing("List Printing", frame);
    static const int sizes[7] = {4, 6, 8, 10, 12, 20, 24};
    printing.SetLook(sizes, "footer");
    std::unique_ptr<wxHtmlPrintout> printout(printing.MakePrintout());
    printout->SetHtmlText("<p>one</p>");
    int minPage = -1, maxPage = -1, fromPage = -1, toPage = -1;
    printout->GetPageInfo(&minPage, &maxPage, &fromPage, &toPage);
    EXPECT_EQ(fromPage, 0);
    EXPECT_EQ(toPage, 0);
}

TEST_F(ListView, AnEmptyListStillPrintsItsHeadings)
{
    makeList();
    fill(threeWines());
    list->FillEntries(nullptr, 0, true);
    std::string html;
    list->MakeHtmlTable(html, 0xffffffffu, "None");
    std::vector<std::vector<std::string>> table = tableRows(html);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0], allHeadings());
}

/* ---- the framework's wines go while the list works -------------------------------------------------- */

/*
 * Once the command that brought the rows is carried out, the framework thread
 * may delete any wine.  Here a second thread, standing for it, frees every
 * wine while the list sorts by each column and prints: the list works on its
 * own copies (AddressSanitizer reports any read of a freed wine).
 */
TEST_F(ListView, DeletingWinesOnTheFrameworkThreadWhileTheListSortsAndPrints)
{
    makeList();
    list->SetHandle(handle());
    std::vector<WineValues> values;
    for (int i = 0; i < 300; i++) {
        WineValues v = threeWines()[i % 3];
        v.vintage += i;
        values.push_back(v);
    }
    fill(values);
    select(5);
    std::atomic<bool> go{false};
    std::atomic<size_t> freed{0};
    std::vector<std::unique_ptr<Wine>> owned = std::move(wines);
    std::thread framework([&] {
        while (!go.load())
            std::this_thread::yield();
        for (auto &w : owned) {
            std::memset(w->name, 'X', sizeof w->name - 1); /* the memory is changed, then given back */
            w.reset();
            freed++;
        }
    });
    go = true;
    std::string html;
    for (int round = 0; freed.load() < owned.size() || round < 3; round++) {
        for (int c = 0; c < list->GetColumnCount(); c++)
            clickHeader(c);
        html.clear();
        list->MakeHtmlTable(html, 0xffffffffu, "All wines");
        list->GetColumnWidths();
    }
    framework.join();
    clickHeader(0);
    html.clear();
    list->MakeHtmlTable(html, 0xffffffffu, "All wines");
    EXPECT_EQ(html.find("XXXX"), std::string::npos) << "the texts are the list's own";
    EXPECT_EQ(list->GetItemCount(), 300);
    key(WXK_DELETE);
    EXPECT_EQ(seen(DELETE_EVENT).size(), 1u) << "the delete still names the row's owner";
}

/* ---- the thumbnail grid -------------------------------------------------------------------------- */

TEST_F(ListView, TheThumbnailGridIsRebuiltFromTheRowsWithEachEntrysCachedLabel)
{
    auto *grid = new ThumbnailGrid(frame);
    list = new CountingList(frame, DELETE_EVENT, nullptr, nullptr, nullptr, 1, grid);
    std::vector<unsigned char> red(TUPLE_LABEL_IMAGE_BYTES), blue(TUPLE_LABEL_IMAGE_BYTES);
    for (size_t i = 0; i < red.size(); i += 3) {
        red[i] = 200;
        blue[i + 2] = 200;
    }
    fill(threeWines());
    for (auto &w : wines) {
        snprintf(w->secret, sizeof w->secret, "of %.6s", w->name);
        fieldDesc *f = &w->t.firstField;
        while (f->Etype != ET_IMAGE)
            f = f->next;
        f->pValue = red.data();
        f->dispWidth = TUPLE_LABEL_IMAGE_BYTES;
    }
    auto cached = [](Wine &w) {
        return dynamic_cast<ThumbnailImage *>(static_cast<GuiOwnedObject *>(w.t.thumbImage));
    };
    list->UpdateThumbnails();
    ASSERT_EQ(grid->GetCount(), 3u);
    EXPECT_EQ(grid->GetCaption(0), "of Alpha") << "the caption is the entry's second field";
    EXPECT_EQ(grid->GetCaption(2), "of Charli");
    ThumbnailImage *first = cached(*wines[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->image.GetRed(10, 10), 200);

    /* A label changed by the framework is decoded again; the others come from their cache. */
    fieldDesc *image = &wines[1]->t.firstField;
    while (image->Etype != ET_IMAGE)
        image = image->next;
    image->pValue = blue.data();
    wines[1]->t.thumbStale = 1;
    list->UpdateThumbnails();
    EXPECT_EQ(cached(*wines[0]), first);
    ASSERT_NE(cached(*wines[1]), nullptr);
    EXPECT_EQ(cached(*wines[1])->image.GetBlue(10, 10), 200);
    EXPECT_EQ(wines[1]->t.thumbStale, 0);
    EXPECT_EQ(grid->GetCount(), 3u);

    /* Rows of a schema without a label image leave the grid as it was. */
    std::vector<std::unique_ptr<Wine>> plain;
    plain.emplace_back(new Wine(threeWines()[0], ownerPlug()));
    fieldDesc *f = &plain[0]->t.firstField;
    while (f->next->Etype != ET_IMAGE)
        f = f->next;
    f->next = f->next->next;
    tuple *one[] = {&plain[0]->t};
    list->FillEntries(one, 1, true);
    list->UpdateThumbnails();
    EXPECT_EQ(grid->GetCount(), 3u);
    list->FillEntries(nullptr, 0, true);
    list->UpdateThumbnails();
    EXPECT_EQ(grid->GetCount(), 0u) << "no rows, no items";

    for (auto &w : wines)
        delete static_cast<GuiOwnedObject *>(w->t.thumbImage); /* the framework's command 22 */
}

/* ---- many rows --------------------------------------------------------------------------------------- */

/* The toolkit asks for the texts of the rows on screen only: 100,000 rows cost it no more than 1,000. */
TEST_F(ListView, AHundredThousandRowsAreShownForTheCostOfAScreenful)
{
    std::vector<long> asked;
    for (int n : {1000, 100000}) {
        makeList();
        std::vector<std::unique_ptr<Wine>> many;
        std::vector<tuple *> all;
        for (int i = 0; i < n; i++) {
            char name[32];
            snprintf(name, sizeof name, "Wine %06d", (i * 7919) % n);
            many.emplace_back(
                new Wine(WineValues{name, 2000 + i % 20, i, 1.0f, i, "Red", 0, ""}, ownerPlug()));
            all.push_back(&many.back()->t);
        }
        frame->Show();
        list->SetColumns(all[0], true);
        list->FillEntries(all.data(), n, false);
        list->asked = 0;
        list->Refresh();
        list->Update();
        wxTheApp->Yield();
        asked.push_back(list->asked);
        EXPECT_EQ(list->GetItemCount(), n);
        EXPECT_EQ(list->GetItemText(0, 0), "Wine 000000");
        char last[32];
        snprintf(last, sizeof last, "Wine %06d", n - 1);
        EXPECT_EQ(list->GetItemText(n - 1, 0), last);
        list->Destroy();
    }
    EXPECT_GT(asked[0], 0) << "the list was painted";
    EXPECT_LE(asked[1], asked[0]) << "a hundred times the rows, no more texts asked for";
}

} // namespace
