/*
 * The list's side of the Thumbnails tab (see list_view.h): the grid is
 * rebuilt from the list's rows.
 */
#include "gui/views/list_view.h"

#include "gui/bridge/bridge_utils.h"
#include "gui/bridge/window_api.h"
#include "gui/views/thumbnail_grid.h"
#include "storage/tuple.h"

#include <wx/progdlg.h>

#include <cstring>

static_assert((int)TOLVAR_LABEL_BYTES == (int)TUPLE_LABEL_IMAGE_BYTES, "one size of label image");

/*
 * The grid shows one item per row, in row order, so an item's index is its
 * row.  A decoded label is kept in the entry (its thumbnail cache) and given
 * back to the main thread for deletion when the entry goes (command 22).
 */
void guiList::UpdateThumbnails(wxProgressDialog *progress)
{
    if (!thumbnails)
        return;
    if (!entryArray || rows.empty()) {
        thumbnails->Clear();
        return;
    }
    int m = 0;
    const fieldDesc *f = &Row(0).entry->firstField;
    for (; f && f->Etype != ET_IMAGE; f = f->next)
        m++;
    if (!f)
        return;
    thumbnails->Clear();
    thumbnails->Freeze();
    for (long j = 0; j < RowCount(); j++) {
        tuple *t = Row(j).entry;
        const fieldDesc *image = &t->firstField;
        for (int i = 0; i < m && image; i++)
            image = image->next;
        const fieldDesc *second = t->firstField.next;
        wxString caption = second && tuple_isStringKind(second->Etype) && second->pValue
                               ? wxString::FromUTF8((const char *)second->pValue)
                               : wxString();
        if (t->thumbStale) {
            delete static_cast<GuiOwnedObject *>(t->thumbImage);
            t->thumbImage = nullptr;
            t->thumbStale = 0;
        }
        /* A wine without a label gets the grid's empty frame: a decoded black picture for each of them
         * would cost 180000 bytes a wine (18 GB for a cellar of 100,000). */
        bool hasLabel =
            image && image->Etype == ET_IMAGE && image->pValue && image->dispWidth == TUPLE_LABEL_IMAGE_BYTES;
        auto *cached = dynamic_cast<ThumbnailImage *>(static_cast<GuiOwnedObject *>(t->thumbImage));
        if (!cached && hasLabel) {
            delete static_cast<GuiOwnedObject *>(t->thumbImage);
            wxImage label(TOLVAR_LABEL_WIDTH, TOLVAR_LABEL_HEIGHT, false);
            memcpy(label.GetData(), image->pValue, TUPLE_LABEL_IMAGE_BYTES);
            cached = new ThumbnailImage(label);
            t->thumbImage = static_cast<GuiOwnedObject *>(cached);
        }
        thumbnails->Append(cached ? cached->image : wxImage(), caption);
        StepProgress(progress, (int)(j + RowCount()));
    }
    thumbnails->Thaw();
}
