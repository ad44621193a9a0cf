/*
 * The list's side of the Thumbnails tab (see list_view.h): the grid is
 * rebuilt from the list's rows, and the label images their owners kept back
 * are asked for as their thumbnails come into view.
 */
#include "gui/views/list_view.h"

#include "framework/log.h"
#include "gui/bridge/bridge_utils.h"
#include "gui/bridge/gui_handshake.h"
#include "gui/bridge/window_api.h"
#include "gui/views/thumbnail_grid.h"
#include "storage/tuple.h"

#include <wx/progdlg.h>

#include <cstring>
#include <unordered_set>

LOG_MODULE("guiMain", LOG_ERR | LOG_WARN);

static_assert((int)TOLVAR_LABEL_BYTES == (int)TUPLE_LABEL_IMAGE_BYTES, "one size of label image");

/*
 * The grid shows one item per row, in row order, so an item's index is its
 * row.  A decoded label is kept in the entry (its thumbnail cache) and given
 * back to the main thread for deletion when the entry goes (command 22).  A
 * row whose entry holds no image but names a labelEvent gets an awaited
 * item, or the image its owner sent earlier for it.
 */
void guiList::UpdateThumbnails(wxProgressDialog *progress)
{
    if (!thumbnails)
        return;
    thumbItems.clear();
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
        const guiListRow &row = Row(j);
        tuple *t = row.entry;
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
            sentLabels.erase(t);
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
        auto sent = sentLabels.find(t);
        if (cached)
            thumbnails->Append(cached->image, caption);
        else if (sent != sentLabels.end())
            thumbnails->Append(sent->second, caption);
        else
            thumbnails->Append(wxImage(), caption, row.labelEvent != 0);
        thumbItems.push_back(ThumbItem{t, row.ownerPlug, row.labelEvent});
        StepProgress(progress, (int)(j + RowCount()));
    }
    thumbnails->Thaw();
}

void guiList::RowLabelWanted(size_t item)
{
    if (item >= thumbItems.size() || !handle)
        return;
    const ThumbItem &wanted = thumbItems[item];
    if (wanted.labelEvent == 0)
        return;
    /* The entry's address names the row to its owner, which compares it with its own. */
    if (guiPostEvent(handle, 0, wanted.ownerPlug, wanted.labelEvent, (intptr_t)wanted.entry) < 0)
        logWarnAs("RowLabelWanted", "Cannot ask plug %d for a label image", wanted.ownerPlug);
}

void guiList::ShowRowLabel(const tuple *row, const unsigned char *image, int32_t bytes)
{
    bool shown = sentLabels.count(row) > 0; /* a label sent before, sent again as it changed */
    for (const ThumbItem &i : thumbItems)
        shown = shown || i.entry == row;
    if (!shown || !thumbnails)
        return; /* the grid was built anew without that row meanwhile */
    wxImage label;
    if (image && bytes == TUPLE_LABEL_IMAGE_BYTES) {
        label.Create(TOLVAR_LABEL_WIDTH, TOLVAR_LABEL_HEIGHT, false);
        memcpy(label.GetData(), image, TUPLE_LABEL_IMAGE_BYTES);
    }
    sentLabels[row] = label;
    for (size_t k = 0; k < thumbItems.size(); k++)
        if (thumbItems[k].entry == row)
            thumbnails->SetItemImage(k, label);
}

/* The sent labels of entries the list no longer shows are let go. */
void guiList::KeepListedLabels()
{
    if (sentLabels.empty())
        return;
    std::unordered_set<const tuple *> listed;
    for (const guiListRow &r : rows)
        listed.insert(r.entry);
    for (auto it = sentLabels.begin(); it != sentLabels.end();)
        it = listed.count(it->first) ? std::next(it) : sentLabels.erase(it);
}
