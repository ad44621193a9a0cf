#include "gui/views/thumbnail_grid.h"

#include "tests/support/toolkit_env.h"
#include "tests/support/window_input.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/settings.h>

namespace
{

wxImage filledImage(int width, int height, const wxColour &colour)
{
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), colour.Red(), colour.Green(), colour.Blue());
    return image;
}

/* A frame whose client area holds the grid alone; the grid is sized to hold `columns` cells a row and
 * `rows` rows. */
class ThumbnailGridTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "thumbnails");
        grid = new ThumbnailGrid(frame, 4711);
        cell = grid->GetCellSize();
        frame->Show();
        resize(3, 2);
        grid->Bind(EVT_THUMBNAIL_ACTIVATE, [this](wxCommandEvent &e) { record("activate", e); });
        grid->Bind(EVT_THUMBNAIL_DELETE, [this](wxCommandEvent &e) { record("delete", e); });
    }
    void TearDown() override
    {
        frame->Destroy();
        wxTheApp->ProcessPendingEvents();
    }
    void resize(int columns, int rows)
    {
        /* The vertical bar is always shown; leave room for it beside the cells. */
        int bar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, grid);
        frame->SetClientSize(columns * cell.x + bar + 10, rows * cell.y + 5);
        grid->SetSize(frame->GetClientSize());
        ASSERT_EQ(grid->GetClientSize().x / cell.x, columns) << "client " << grid->GetClientSize().x;
    }
    void fill(int count)
    {
        wxImage label = filledImage(200, 300, *wxRED); /* one picture shared by every item */
        for (int i = 0; i < count; i++)
            grid->Append(label, wxString::Format("wine %d", i));
    }
    void record(const char *what, wxCommandEvent &event)
    {
        events.push_back(std::string(what) + " " + std::to_string(event.GetInt()));
        EXPECT_EQ(event.GetId(), 4711);
        EXPECT_EQ(event.GetEventObject(), grid);
    }
    void mouse(wxEventType type, const wxPoint &at)
    {
        sendMouse(grid, type, at);
    }
    void key(int code)
    {
        sendKey(grid, code);
    }
    /* The window point in the middle of an item's picture. */
    wxPoint centreOf(int index, int columns = 3)
    {
        wxPoint unscrolled((index % columns) * cell.x + cell.x / 2, (index / columns) * cell.y + cell.y / 3);
        return grid->CalcScrolledPosition(unscrolled);
    }
    wxFrame *frame = nullptr;
    ThumbnailGrid *grid = nullptr;
    wxSize cell;
    std::vector<std::string> events;
};

TEST_F(ThumbnailGridTest, HitTestFindsTheItemInEachCell)
{
    fill(7); /* rows of 3: the last row holds item 6 alone */
    struct {
        wxPoint at;
        int item;
    } cases[] = {
        {{1, 1}, 0},
        {{cell.x - 1, cell.y - 1}, 0},
        {{cell.x, 0}, 1},
        {{2 * cell.x + 1, cell.y + 1}, 5},
        {{0, 2 * cell.y}, 6},
        {{cell.x + 1, 2 * cell.y + 1}, -1}, /* beside the last item */
        {{3 * cell.x + 1, 1}, -1},          /* right of the last column */
        {{1, 3 * cell.y + 1}, -1},          /* below the last row */
    };
    for (const auto &c : cases)
        EXPECT_EQ(grid->HitTest(c.at), c.item) << c.at.x << "," << c.at.y;
    EXPECT_EQ(grid->GetCount(), 7u);
    EXPECT_EQ(grid->GetCaption(6), "wine 6");
    EXPECT_EQ(grid->GetCaption(7), "");
}

TEST_F(ThumbnailGridTest, MouseSelectsAndDoubleClickActivates)
{
    fill(7);
    mouse(wxEVT_LEFT_DOWN, centreOf(4));
    EXPECT_EQ(grid->GetSelection(), 4);
    mouse(wxEVT_LEFT_DCLICK, centreOf(2));
    EXPECT_EQ(grid->GetSelection(), 2);
    mouse(wxEVT_LEFT_DCLICK, centreOf(8)); /* no item there */
    mouse(wxEVT_LEFT_DOWN, centreOf(8));
    EXPECT_EQ(grid->GetSelection(), -1);
    EXPECT_EQ(events, std::vector<std::string>{"activate 2"});
}

TEST_F(ThumbnailGridTest, KeysMoveTheSelectionAndSendEvents)
{
    fill(8); /* three rows: 0-2, 3-5, 6-7 */
    struct {
        int from, key, to;
    } moves[] = {
        {-1, WXK_RIGHT, 0}, {0, WXK_LEFT, 0}, {0, WXK_RIGHT, 1},    {1, WXK_DOWN, 4},   {4, WXK_DOWN, 7},
        {5, WXK_DOWN, 7},   {7, WXK_DOWN, 7}, {1, WXK_UP, 1},       {4, WXK_UP, 1},     {7, WXK_RIGHT, 7},
        {3, WXK_HOME, 0},   {3, WXK_END, 7},  {0, WXK_PAGEDOWN, 6}, {7, WXK_PAGEUP, 1},
    };
    for (const auto &m : moves) {
        grid->SetSelection(m.from);
        key(m.key);
        EXPECT_EQ(grid->GetSelection(), m.to) << "from " << m.from << " key " << m.key;
    }
    EXPECT_TRUE(events.empty());

    struct {
        int selection, key;
        const char *event;
    } sends[] = {
        {5, WXK_RETURN, "activate 5"}, {6, WXK_NUMPAD_ENTER, "activate 6"}, {2, WXK_DELETE, "delete 2"},
        {3, WXK_BACK, "delete 3"},     {-1, WXK_RETURN, nullptr},           {-1, WXK_DELETE, nullptr},
    };
    for (const auto &s : sends) {
        events.clear();
        grid->SetSelection(s.selection);
        key(s.key);
        EXPECT_EQ(events, s.event ? std::vector<std::string>{s.event} : std::vector<std::string>{}) << s.key;
    }
}

TEST_F(ThumbnailGridTest, SelectingAnItemOutOfViewScrollsToIt)
{
    fill(30); /* ten rows, two shown */
    grid->SetSelection(29);
    EXPECT_GT(grid->GetViewStart().y, 0);
    wxPoint at = centreOf(29);
    EXPECT_GE(at.y, 0);
    EXPECT_LT(at.y, grid->GetClientSize().y);
    EXPECT_EQ(grid->HitTest(at), 29);
    mouse(wxEVT_LEFT_DCLICK, at);
    EXPECT_EQ(events, std::vector<std::string>{"activate 29"});

    grid->SetSelection(0);
    EXPECT_EQ(grid->GetViewStart().y, 0);
    grid->SetSelection(30); /* past the end: no selection */
    EXPECT_EQ(grid->GetSelection(), -1);
}

TEST_F(ThumbnailGridTest, FreezeHoldsTheLayoutUntilThaw)
{
    fill(9); /* three rows, two shown */
    EXPECT_EQ(grid->GetVirtualSize().y, 3 * cell.y);
    grid->Freeze();
    fill(3000);
    EXPECT_EQ(grid->GetVirtualSize().y, 3 * cell.y);
    grid->Thaw();
    EXPECT_EQ(grid->GetVirtualSize().y, 1003 * cell.y);
}

TEST_F(ThumbnailGridTest, ResizeChangesTheColumns)
{
    fill(10);
    resize(5, 1);
    EXPECT_EQ(grid->HitTest(wxPoint(4 * cell.x + 1, 1)), 4);
    EXPECT_EQ(grid->GetVirtualSize().y, 2 * cell.y);
    resize(1, 2);
    EXPECT_EQ(grid->HitTest(wxPoint(1, cell.y + 1)), 1);
    EXPECT_EQ(grid->GetVirtualSize().y, 10 * cell.y);
}

TEST_F(ThumbnailGridTest, ClearEmptiesGridAndSelection)
{
    fill(5);
    grid->SetSelection(3);
    grid->Clear();
    EXPECT_EQ(grid->GetCount(), 0u);
    EXPECT_EQ(grid->GetSelection(), -1);
    EXPECT_EQ(grid->HitTest(wxPoint(1, 1)), -1);
    key(WXK_RETURN);
    key(WXK_DOWN);
    EXPECT_TRUE(events.empty());
}

TEST_F(ThumbnailGridTest, TenThousandItemsMakeNoWindows)
{
    grid->Freeze();
    wxImage label = filledImage(200, 300, *wxBLUE);
    for (int i = 0; i < 10000; i++)
        grid->Append(i % 100 == 0 ? label : wxImage(), wxString::Format("wine %d", i));
    grid->Thaw();
    EXPECT_EQ(grid->GetCount(), 10000u);
    EXPECT_TRUE(grid->GetChildren().empty());
    grid->SetSelection(9999);
    EXPECT_EQ(grid->HitTest(centreOf(9999)), 9999);
}

/* Drawing into a memory DC of the grid's size: pixel samples of pictures, frames and the selection. */
class ThumbnailDrawing : public ThumbnailGridTest
{
  protected:
    wxColour pixel(int x, int y)
    {
        wxColour c;
        memory.GetPixel(x, y, &c);
        return c;
    }
    size_t draw(const wxRect &area)
    {
        bitmap = wxBitmap(3 * cell.x, 4 * cell.y, 24);
        memory.SelectObject(bitmap);
        memory.SetBackground(*wxWHITE_BRUSH);
        memory.Clear();
        size_t drawn = grid->DrawItems(memory, area);
        return drawn;
    }
    wxBitmap bitmap;
    wxMemoryDC memory;
};

TEST_F(ThumbnailDrawing, PicturesAreScaledIntoTheirBoxes)
{
    grid->Append(filledImage(200, 300, *wxRED), "tall label");
    grid->Append(filledImage(400, 100, *wxGREEN), "wide label");
    grid->Append(wxImage(), "no label");
    grid->Append(filledImage(20, 30, *wxBLUE), "small label");
    EXPECT_EQ(draw(wxRect(0, 0, 3 * cell.x, 2 * cell.y)), 4u);
    int left = (cell.x - 100) / 2;
    /* The tall label fills its box: red at its middle and near both of its ends, white outside. */
    EXPECT_EQ(pixel(cell.x / 2, 75), *wxRED);
    EXPECT_EQ(pixel(cell.x / 2, cell.y - grid->GetCharHeight() - 20), *wxRED);
    EXPECT_EQ(pixel(left - 2, 75), *wxWHITE);
    /* The wide label keeps its proportions: 100 x 25 in the middle of the box. */
    EXPECT_EQ(pixel(cell.x + cell.x / 2, 6 + 75), *wxGREEN);
    EXPECT_EQ(pixel(cell.x + cell.x / 2, 6 + 75 - 20), *wxWHITE);
    /* No label: white inside an empty frame. */
    EXPECT_EQ(pixel(2 * cell.x + cell.x / 2, 75), *wxWHITE);
    /* A small label is not blown up: blue at its middle, white 20 pixels off it. */
    EXPECT_EQ(pixel(cell.x / 2, cell.y + 6 + 75), *wxBLUE);
    EXPECT_EQ(pixel(cell.x / 2 + 20, cell.y + 6 + 75), *wxWHITE);
}

TEST_F(ThumbnailDrawing, SelectionIsHighlighted)
{
    fill(2);
    grid->SetSelection(1);
    draw(wxRect(0, 0, 3 * cell.x, cell.y));
    wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    EXPECT_EQ(pixel(cell.x + 4, cell.y / 2), highlight);
    EXPECT_EQ(pixel(4, cell.y / 2), *wxWHITE);
}

TEST_F(ThumbnailDrawing, OnlyTheCellsInTheAreaAreDrawn)
{
    grid->Freeze();
    fill(100000);
    grid->Thaw();
    struct {
        wxRect area;
        size_t drawn;
    } cases[] = {
        {wxRect(0, 0, 3 * cell.x, 2 * cell.y), 6},
        {wxRect(cell.x, 500 * cell.y, 1, 1), 1},
        {wxRect(0, 500 * cell.y + 1, 3 * cell.x, cell.y), 6},   /* straddles two rows */
        {wxRect(0, 33333 * cell.y, 3 * cell.x, 3 * cell.y), 1}, /* the last row holds one item */
        {wxRect(0, 40000 * cell.y, 3 * cell.x, cell.y), 0},
        {wxRect(0, 0, 0, 0), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(draw(c.area), c.drawn) << c.area.y;
}

} // namespace

namespace
{

/* An awaited item asks for its image the first time it is drawn, once, and shows the empty frame until the
 * image comes; an item never drawn never asks. */
TEST_F(ThumbnailDrawing, AnAwaitedItemAsksForItsImageWhenItComesIntoViewAndShowsItOnceItCame)
{
    grid->Bind(EVT_THUMBNAIL_WANTED, [this](wxCommandEvent &e) { record("wanted", e); });
    grid->Append(filledImage(200, 300, *wxRED), "its own label");
    grid->Append(wxImage(), "awaited", true);
    grid->Append(wxImage(), "no label");
    for (int i = 0; i < 300; i++)
        grid->Append(wxImage(), wxString::Format("awaited %d", i), true);
    EXPECT_TRUE(grid->IsAwaited(1));
    EXPECT_FALSE(grid->IsAwaited(0));
    EXPECT_FALSE(grid->IsAwaited(2));

    draw(wxRect(0, 0, 3 * cell.x, cell.y)); /* the first row is in view */
    EXPECT_EQ(events, std::vector<std::string>{"wanted 1"});
    EXPECT_EQ(pixel(cell.x + cell.x / 2, 75), *wxWHITE) << "the frame stands in for it";
    draw(wxRect(0, 0, 3 * cell.x, cell.y));
    EXPECT_EQ(events, std::vector<std::string>{"wanted 1"}) << "asked once";

    grid->SetItemImage(1, filledImage(200, 300, *wxBLUE));
    EXPECT_FALSE(grid->IsAwaited(1));
    draw(wxRect(0, 0, 3 * cell.x, cell.y));
    EXPECT_EQ(pixel(cell.x + cell.x / 2, 75), *wxBLUE);
    EXPECT_EQ(events, std::vector<std::string>{"wanted 1"});

    events.clear();
    draw(wxRect(0, 50 * cell.y, 3 * cell.x, cell.y)); /* the 51st row: items 150 to 152 */
    EXPECT_EQ(events, (std::vector<std::string>{"wanted 150", "wanted 151", "wanted 152"}));
    grid->SetItemImage(151, wxImage()); /* none after all: the empty frame for good */
    EXPECT_FALSE(grid->IsAwaited(151));
    grid->SetItemImage(100000, filledImage(200, 300, *wxBLUE)); /* no such item: nothing happens */
    EXPECT_EQ(grid->GetCount(), 303u);
}

} // namespace
