/*
 * The thumbnail grid of the Thumbnails tab: a scrolled grid of label images
 * with their captions below them.
 *
 * Items are appended in row order (item k shows list row k); the grid draws
 * only the items in view.  A double click or Return on an item sends
 * EVT_THUMBNAIL_ACTIVATE, Delete or Backspace EVT_THUMBNAIL_DELETE, both
 * command events whose GetInt() is the item's index.  Freeze() holds the
 * grid's painting while many items are appended; Thaw() lays it out once.
 * Main thread only.
 */
#pragma once

#include "gui/bridge/window_api.h"

#include <wx/event.h>
#include <wx/image.h>
#include <wx/scrolwin.h>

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

class ThumbnailGrid : public wxScrolledCanvas
{
  public:
    ThumbnailGrid(wxWindow *parent, wxWindowID id = wxID_ANY, const wxPoint &pos = wxDefaultPosition,
                  const wxSize &size = wxDefaultSize, long style = 0);

    /* Removes every item and the selection. */
    void Clear();
    /* Appends an item: the image scaled to fit the item's picture box, the caption below it. */
    void Append(const wxImage &image, const wxString &caption);
    size_t GetCount() const;
    wxString GetCaption(size_t index) const;
    /* The selected item, or -1. */
    int GetSelection() const;
    void SetSelection(int index);
    /* The item under a point in window coordinates, or -1. */
    int HitTest(const wxPoint &point) const;

  private:
    /* implementation's own members */
};
