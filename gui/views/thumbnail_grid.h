/*
 * The thumbnail grid of the Thumbnails tab: a scrolled grid of label images
 * with their captions below them.
 *
 * Items are appended in row order (item k shows list row k); the grid draws
 * only the items in view.  A double click or Return on an item sends
 * EVT_THUMBNAIL_ACTIVATE, Delete or Backspace EVT_THUMBNAIL_DELETE, both
 * command events whose GetInt() is the item's index.  An item appended as
 * awaited has its image still to come: the first time it is drawn (it came
 * into view) the grid sends EVT_THUMBNAIL_WANTED for it, once, and shows
 * the empty frame until SetItemImage gives it its image.  Freeze() holds the
 * grid's painting while many items are appended; Thaw() lays it out once.
 * Main thread only.
 */
#pragma once

#include "gui/bridge/window_api.h"

#include <wx/bitmap.h>
#include <wx/event.h>
#include <wx/image.h>
#include <wx/scrolwin.h>

#include <map>
#include <vector>

/* The decoded label image of an entry, cached in the entry's tuple so the grid is rebuilt without decoding
 * again; the framework hands it back for deletion on the main thread (GUI command 22). */
class ThumbnailImage : public GuiOwnedObject
{
  public:
    explicit ThumbnailImage(const wxImage &image) : image(image) {}
    wxImage image;
};

wxDECLARE_EVENT(EVT_THUMBNAIL_ACTIVATE, wxCommandEvent);
wxDECLARE_EVENT(EVT_THUMBNAIL_DELETE, wxCommandEvent);
wxDECLARE_EVENT(EVT_THUMBNAIL_WANTED, wxCommandEvent);

class ThumbnailGrid : public wxScrolledCanvas
{
  public:
    ThumbnailGrid(wxWindow *parent, wxWindowID id = wxID_ANY, const wxPoint &pos = wxDefaultPosition,
                  const wxSize &size = wxDefaultSize, long style = 0);

    /* Removes every item and the selection. */
    void Clear();
    /* Appends an item: the image scaled to fit the item's picture box, the caption below it; awaited: no
     * image yet, it is asked for when the item first comes into view. */
    void Append(const wxImage &image, const wxString &caption, bool awaited = false);
    /* The image an awaited item waited for (none: it has no image); drawn at once if the item is in view. */
    void SetItemImage(size_t index, const wxImage &image);
    /* Whether the item still waits for its image. */
    bool IsAwaited(size_t index) const;
    size_t GetCount() const;
    wxString GetCaption(size_t index) const;
    /* The selected item, or -1. */
    int GetSelection() const;
    void SetSelection(int index);
    /* The item under a point in window coordinates, or -1. */
    int HitTest(const wxPoint &point) const;

    /* The size of one item's cell (picture box, caption and margins), in pixels. */
    wxSize GetCellSize() const;
    /* Draws the items whose cells meet the area (unscrolled coordinates) and returns how many it drew; a
     * paint draws through this, tests and the benchmark draw into a memory DC with it. */
    size_t DrawItems(wxDC &dc, const wxRect &area);

  protected:
    void OnDraw(wxDC &dc) override;
    void DoThaw() override;

  private:
    struct Item {
        wxImage image; /* shares its pixels with the caller's image */
        wxString caption;
        bool awaited; /* its image is still to come */
        bool asked;   /* EVT_THUMBNAIL_WANTED went for it */
    };

    void DrawItem(wxDC &dc, size_t index, const wxPoint &origin);
    const wxBitmap &ScaledBitmap(size_t index);
    void TrimCache();
    void LayoutItems();
    wxRect ItemRect(int index) const;
    void RefreshItem(int index);
    void ShowItem(int index);
    void SendItemEvent(wxEventType type, int index);

    void OnSize(wxSizeEvent &event);
    void OnLeftDown(wxMouseEvent &event);
    void OnLeftDClick(wxMouseEvent &event);
    void OnKeyDown(wxKeyEvent &event);

    std::vector<Item> items;
    /* Scaled bitmaps of the items drawn lately, by index (trimmed after each paint). */
    std::map<size_t, wxBitmap> scaled;
    int selection = -1;
    int columns = 1;
    wxSize picture, cell;
    int margin = 0, captionHeight = 0;

    wxDECLARE_EVENT_TABLE();
};
