/*
 * The thumbnail grid: fixed-size cells laid out in rows as wide as the
 * window, each a picture box over a one-line caption.
 *
 * An item is only its image and caption (the image shares its pixels with
 * the caller's copy, so appending costs a reference, not a copy); no child
 * window is made per item.  Painting walks the cells that meet the damaged
 * area and no others, so the cost of a paint follows the window's size, not
 * the item count.  The scaled bitmaps of the items last drawn are kept in a
 * small cache that is trimmed to the neighbourhood of the view after each
 * paint: scrolling back and forth does not scale again, and a long list
 * never holds a bitmap per item.
 */
#include "gui/views/thumbnail_grid.h"

#include <wx/control.h>
#include <wx/dc.h>
#include <wx/settings.h>

#include <algorithm>

wxDEFINE_EVENT(EVT_THUMBNAIL_ACTIVATE, wxCommandEvent);
wxDEFINE_EVENT(EVT_THUMBNAIL_DELETE, wxCommandEvent);
wxDEFINE_EVENT(EVT_THUMBNAIL_WANTED, wxCommandEvent);

/* The picture box holds a label (200 x 300) at half its size. */
static const wxSize pictureBox(100, 150);
static const int cellMargin = 6;
/* Scroll unit in pixels: fine enough for a smooth wheel, coarse enough that the scroll range stays small. */
static const int scrollUnit = 10;

wxBEGIN_EVENT_TABLE(ThumbnailGrid, wxScrolledCanvas) EVT_SIZE(ThumbnailGrid::OnSize)
    EVT_LEFT_DOWN(ThumbnailGrid::OnLeftDown) EVT_LEFT_DCLICK(ThumbnailGrid::OnLeftDClick)
        EVT_KEY_DOWN(ThumbnailGrid::OnKeyDown) wxEND_EVENT_TABLE()

            ThumbnailGrid::ThumbnailGrid(wxWindow *parent, wxWindowID id, const wxPoint &pos,
                                         const wxSize &size, long style)
    : wxScrolledCanvas(parent, id, pos, size, style | wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE)
{
    picture = FromDIP(pictureBox);
    margin = FromDIP(cellMargin);
    captionHeight = GetCharHeight() + margin;
    cell = wxSize(picture.x + 2 * margin, picture.y + 2 * margin + captionHeight);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
    /* A vertical bar that comes and goes would change the column count, which would bring it back. */
    ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_ALWAYS);
    SetScrollRate(0, scrollUnit);
    LayoutItems();
}

void ThumbnailGrid::Clear()
{
    items.clear();
    scaled.clear();
    selection = -1;
    LayoutItems();
}

void ThumbnailGrid::Append(const wxImage &image, const wxString &caption, bool awaited)
{
    items.push_back(Item{image, caption, awaited, false});
    if (!IsFrozen())
        LayoutItems();
}

void ThumbnailGrid::SetItemImage(size_t index, const wxImage &image)
{
    if (index >= items.size())
        return;
    items[index].image = image;
    items[index].awaited = false;
    scaled.erase(index);
    RefreshItem(static_cast<int>(index));
}

bool ThumbnailGrid::IsAwaited(size_t index) const
{
    return index < items.size() && items[index].awaited;
}

size_t ThumbnailGrid::GetCount() const
{
    return items.size();
}

wxString ThumbnailGrid::GetCaption(size_t index) const
{
    return index < items.size() ? items[index].caption : wxString();
}

int ThumbnailGrid::GetSelection() const
{
    return selection;
}

void ThumbnailGrid::SetSelection(int index)
{
    if (index < -1 || index >= static_cast<int>(items.size()))
        index = -1;
    if (index == selection)
        return;
    RefreshItem(selection);
    selection = index;
    RefreshItem(selection);
    ShowItem(selection);
}

int ThumbnailGrid::HitTest(const wxPoint &point) const
{
    wxPoint at = CalcUnscrolledPosition(point);
    if (at.x < 0 || at.y < 0)
        return -1;
    int column = at.x / cell.x, row = at.y / cell.y;
    if (column >= columns)
        return -1;
    size_t index = static_cast<size_t>(row) * columns + column;
    return index < items.size() ? static_cast<int>(index) : -1;
}

wxSize ThumbnailGrid::GetCellSize() const
{
    return cell;
}

size_t ThumbnailGrid::DrawItems(wxDC &dc, const wxRect &area)
{
    if (items.empty() || area.IsEmpty())
        return 0;
    int firstRow = std::max(0, area.GetTop() / cell.y), lastRow = area.GetBottom() / cell.y;
    int firstColumn = std::max(0, area.GetLeft() / cell.x);
    int lastColumn = std::min(columns - 1, area.GetRight() / cell.x);
    size_t drawn = 0;
    for (int row = firstRow; row <= lastRow; row++) {
        for (int column = firstColumn; column <= lastColumn; column++) {
            size_t index = static_cast<size_t>(row) * columns + column;
            if (index >= items.size())
                return drawn;
            DrawItem(dc, index, wxPoint(column * cell.x, row * cell.y));
            drawn++;
        }
    }
    return drawn;
}

void ThumbnailGrid::OnDraw(wxDC &dc)
{
    wxRect area = GetUpdateRegion().GetBox();
    area.SetPosition(CalcUnscrolledPosition(area.GetPosition()));
    DrawItems(dc, area);
    TrimCache();
}

void ThumbnailGrid::DoThaw()
{
    wxScrolledCanvas::DoThaw();
    LayoutItems();
}

void ThumbnailGrid::DrawItem(wxDC &dc, size_t index, const wxPoint &origin)
{
    Item &item = items[index];
    if (item.awaited && !item.asked) {
        /* In view for the first time: its image is asked for now, and the frame stands in for it meanwhile.
         */
        item.asked = true;
        SendItemEvent(EVT_THUMBNAIL_WANTED, static_cast<int>(index));
    }
    bool selected = static_cast<int>(index) == selection;
    if (selected) {
        wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
        dc.SetBrush(wxBrush(highlight));
        dc.SetPen(wxPen(highlight));
        dc.DrawRectangle(wxRect(origin, cell).Deflate(margin / 2));
    }
    wxRect box(origin + wxPoint(margin, margin), picture);
    const wxBitmap &bitmap = ScaledBitmap(index);
    if (bitmap.IsOk()) {
        dc.DrawBitmap(bitmap, box.x + (box.width - bitmap.GetWidth()) / 2,
                      box.y + (box.height - bitmap.GetHeight()) / 2);
    } else {
        /* No label image (or not yet): an empty frame keeps the rows even. */
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT)));
        dc.DrawRectangle(box);
    }
    dc.SetFont(GetFont());
    dc.SetTextForeground(
        wxSystemSettings::GetColour(selected ? wxSYS_COLOUR_HIGHLIGHTTEXT : wxSYS_COLOUR_LISTBOXTEXT));
    wxString caption = wxControl::Ellipsize(item.caption, dc, wxELLIPSIZE_END, cell.x - margin);
    wxRect line(origin.x, box.GetBottom() + 1 + margin / 2, cell.x, captionHeight);
    dc.DrawLabel(caption, line, wxALIGN_CENTRE_HORIZONTAL | wxALIGN_TOP);
}

const wxBitmap &ThumbnailGrid::ScaledBitmap(size_t index)
{
    auto found = scaled.find(index);
    if (found != scaled.end())
        return found->second;
    const wxImage &image = items[index].image;
    wxBitmap bitmap;
    if (image.IsOk() && image.GetWidth() > 0 && image.GetHeight() > 0) {
        /* Fit the box, keeping the label's proportions; a small image is not blown up. */
        double scale =
            std::min({1.0, double(picture.x) / image.GetWidth(), double(picture.y) / image.GetHeight()});
        int width = std::max(1, int(image.GetWidth() * scale + 0.5));
        int height = std::max(1, int(image.GetHeight() * scale + 0.5));
        bitmap = wxBitmap(scale < 1.0 ? image.Scale(width, height, wxIMAGE_QUALITY_BILINEAR) : image);
    }
    return scaled.emplace(index, bitmap).first->second;
}

void ThumbnailGrid::TrimCache()
{
    /* Keep the bitmaps of one screenful either side of the view. */
    wxRect view(CalcUnscrolledPosition(wxPoint(0, 0)), GetClientSize());
    int rowsShown = view.height / cell.y + 2;
    long firstRow = std::max(0L, long(view.y / cell.y) - rowsShown);
    size_t first = size_t(firstRow) * columns;
    size_t last = size_t(view.y / cell.y + 2 * rowsShown) * columns;
    for (auto it = scaled.begin(); it != scaled.end();)
        it = it->first < first || it->first > last ? scaled.erase(it) : std::next(it);
}

void ThumbnailGrid::LayoutItems()
{
    int width = GetClientSize().x;
    columns = std::max(1, width / cell.x);
    int rows = static_cast<int>((items.size() + columns - 1) / columns);
    scaled.clear(); /* cells moved: the cache's neighbourhood is stale */
    SetVirtualSize(columns * cell.x, rows * cell.y);
    Refresh();
}

wxRect ThumbnailGrid::ItemRect(int index) const
{
    return wxRect(wxPoint((index % columns) * cell.x, (index / columns) * cell.y), cell);
}

void ThumbnailGrid::RefreshItem(int index)
{
    if (index < 0 || index >= static_cast<int>(items.size()))
        return;
    wxRect rect = ItemRect(index);
    rect.SetPosition(CalcScrolledPosition(rect.GetPosition()));
    RefreshRect(rect);
}

void ThumbnailGrid::ShowItem(int index)
{
    if (index < 0)
        return;
    wxRect rect = ItemRect(index);
    int top = CalcUnscrolledPosition(wxPoint(0, 0)).y, height = GetClientSize().y;
    if (rect.GetTop() < top)
        Scroll(-1, rect.GetTop() / scrollUnit);
    else if (rect.GetBottom() >= top + height)
        Scroll(-1, (rect.GetBottom() + 1 - height + scrollUnit - 1) / scrollUnit);
}

void ThumbnailGrid::SendItemEvent(wxEventType type, int index)
{
    wxCommandEvent event(type, GetId());
    event.SetEventObject(this);
    event.SetInt(index);
    ProcessWindowEvent(event);
}

void ThumbnailGrid::OnSize(wxSizeEvent &event)
{
    LayoutItems();
    ShowItem(selection);
    event.Skip();
}

void ThumbnailGrid::OnLeftDown(wxMouseEvent &event)
{
    SetFocus();
    SetSelection(HitTest(event.GetPosition()));
    event.Skip();
}

void ThumbnailGrid::OnLeftDClick(wxMouseEvent &event)
{
    int index = HitTest(event.GetPosition());
    if (index >= 0) {
        SetSelection(index);
        SendItemEvent(EVT_THUMBNAIL_ACTIVATE, index);
    }
}

void ThumbnailGrid::OnKeyDown(wxKeyEvent &event)
{
    int count = static_cast<int>(items.size());
    int rowsShown = std::max(1, GetClientSize().y / cell.y);
    int step = 0;
    switch (event.GetKeyCode()) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        if (selection >= 0)
            SendItemEvent(EVT_THUMBNAIL_ACTIVATE, selection);
        return;
    case WXK_DELETE:
    case WXK_NUMPAD_DELETE:
    case WXK_BACK:
        if (selection >= 0)
            SendItemEvent(EVT_THUMBNAIL_DELETE, selection);
        return;
    case WXK_LEFT: step = -1; break;
    case WXK_RIGHT: step = 1; break;
    case WXK_UP:
        /* The top row stays where it is. */
        step = selection >= columns ? -columns : 0;
        break;
    case WXK_DOWN:
        /* Down from above a short last row lands on its last item; the last row stays. */
        step = selection / columns < (count - 1) / columns ? columns : 0;
        break;
    case WXK_PAGEUP: step = -columns * rowsShown; break;
    case WXK_PAGEDOWN: step = columns * rowsShown; break;
    case WXK_HOME: step = -count; break;
    case WXK_END: step = count; break;
    default: event.Skip(); return;
    }
    if (count == 0)
        return;
    /* From no selection any move lands on the first item. */
    int target = selection < 0 ? 0 : std::clamp(selection + step, 0, count - 1);
    SetSelection(target);
}
