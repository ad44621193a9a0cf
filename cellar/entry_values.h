/*
 * A wine's values and its record copy, as the entry plug-in keeps them: the
 * packed values and the one scratch block they are read through, the full
 * block, the record copy made on first need, the row record a list takes
 * while the label is still in the file, the label read on first need or
 * sent to a view that shows it, and what is retired when a wine stops.  Part of the entry plug-in's own
 * interface (entry_internal.h includes it); framework thread only.
 *
 * What the GUI may read: a wine's record copy (entryRecord), its row record
 * (entryListRow) and what they are aimed at, the full value block and its
 * label image, nothing else.  The scratch block and the scratch record
 * (entryWineValues, entryWineView) are this thread's, good until another
 * wine is read, and never handed on or kept.
 *
 * When a full block exists: a stored wine without a record copy is its values
 * alone, packed (value_pack.h: about 200 bytes in place of a 1,750-byte block,
 * and no fresh pages to fault in at the start); what reads them decodes them
 * into the scratch block and what writes them packs them again
 * (entryWineEdit).  A new wine has its full block and its record copy from
 * the start.  A stored wine's record copy (3.2 KB of field records, more than
 * its value block) is made on first need: when a list takes the wine as a
 * row (a row record instead while its label is in the file), when a dialog is asked for (the framework's
 * dialogBuild hook, on this thread), when a conflict or a label download needs it; its full block is made
 * then (or by entryWineFull).  A list holds at most a few thousand rows, so a start on a large cellar makes
 * only those.  A copy, once made, is set as the wine's dialog under the graph lock and lives as long as the
 * wine, and so does the full value block it is aimed at.
 *
 * Labels: the start leaves the stored label images in the file (a fifth of a
 * large cellar's start and most of its memory): a wine whose row holds one is
 * marked labelPending.  The record copy is made with its label: the image is
 * read before the copy (entryRecord), so a form, the details form and every
 * save see the wine's label from the first moment, a rename carries it to
 * the new row, and an update in place never writes the image column unless
 * the label was changed (an image field without an image is not written).  A
 * list does not read it: a wine whose label is still in the file is listed
 * with a row record of its own (entryListRow: a record over the same full
 * block whose image field is empty and whose labelEvent says the label is
 * with the wine), which no form is given and nothing saves.  A view that
 * shows the label (a thumbnail coming into sight) posts that event; the
 * wine sends a copy of the label, read from the file when the wine does not
 * hold it, and the GUI owns that copy (actionLabelWanted).  Once a wine has
 * a row record its lists keep it, so a row stays the same tuple from list to
 * list.  The synchronisation reads a label left in the file before it sends
 * it (entryLoadLabel), and a downloaded label replaces one left in the file
 * unread.  Nothing the GUI holds is changed to put a label in: a label that
 * changes is sent as a copy to a view the row record's label went to, and
 * the record copy's thumbnail is marked stale (entryLabelReplaced).
 *
 * Beside its values a wine keeps what two readers over every wine need
 * without decoding it: with a full block, the values as the selector counts
 * hold them, packed (entry_selectors.cpp); with packed values, a copy of the
 * bytes the statistics sum.  Both change only with the values they follow.
 *
 * Who frees what: a wine owns its packed values, its full block, its record
 * copy, its row record and its label image.  Memory the GUI may still read is
 * never freed under it: a stopped wine's records, value block and label image are
 * retired (retire), not freed, because list rows, thumbnails and an open form
 * can still point at them; they stay reachable until the process ends (the
 * cost is one record per deleted wine), and so does a replaced label image
 * (entryRetireImage).  Packed values are freed at once, as the GUI never had
 * them.  Only a half-made wine that was never shown is freed whole
 * (freeUnshown).
 */
#pragma once

#include "cellar/entry_fsm.h"

#include <cstdint>

namespace entryfsm
{

/*
 * The wine's values to read on this thread: its full block, else its packed
 * values decoded into one scratch block, good until another wine's values are
 * decoded (the next call of this or entryWineView for another wine, or an
 * edit of another packed wine).  Never handed to the GUI or kept; null when
 * there is no memory.
 */
const wineData *entryWineValues(entryInstData *d);
/*
 * The wine's values as far as the statistics read them (the wines table's
 * statsFrom to statsTo), for the sums over wines no list shows: its full
 * block, else a block of its own holding those bytes in their place (a
 * packed wine keeps a copy of them beside its packed values, so nothing is
 * decoded), good until the next call; the rest of that block is not the
 * wine's.  Null when there is no memory.
 */
const wineData *entryWineStats(entryInstData *d);
/* How many bytes the statistics read (0 when no copy of them fits 32 bytes), and a block holding such
 * bytes in their place, as entryWineStats gives it. */
size_t entryStatsSpan(void);
const wineData *entryStatsBlock(const unsigned char *bytes);
/* The wine's full block, made now from its packed values and kept for good; null when there is no memory. */
wineData *entryWineFull(entryInstData *d);
/* The two halves of entryWineEdit. */
wineData *entryWineEditBegin(entryInstData *d);
int32_t entryWineEditEnd(entryInstData *d);
/*
 * The one way to write a wine's values: edit(values) runs over its full
 * block, or over its packed values decoded, which are then packed again (a
 * small edit such as the sync word does not give the wine a full block).  The
 * edit may read the wine through entryWineView (the same block) but must not
 * read another wine.  0, or -1 when the values could not be read or kept (the
 * wine then keeps what it had).
 */
template <class Edit> int32_t entryWineEdit(entryInstData *d, Edit edit)
{
    wineData *values = entryWineEditBegin(d);
    if (!values)
        return -1;
    edit(values);
    return entryWineEditEnd(d);
}
/*
 * The wine's own record copy, made on first need and then set as its dialog:
 * what a list row, a form or the GUI may be handed.  Null for the master or
 * when there is no memory.
 */
tuple *entryRecord(entryInstData *d);
/*
 * A record to read the wine's values through on this thread: its own copy
 * once made, else one scratch record aimed at its values (entryWineValues),
 * good until the next call.  Never handed to the GUI or kept; a write through
 * it is made inside entryWineEdit or is lost.
 */
tuple *entryWineView(entryInstData *d);
/*
 * Reads the wine's stored label image into its value block if the start left
 * it in the file (labelPending): before the record copy is made, so the GUI
 * never sees the image appear (a row record never shows it: its image comes
 * to the GUI as a copy of its own).  0 (also when there was nothing to read), or
 * -1 when the file could not be read: the wine then stays pending.
 */
int32_t entryLoadLabel(entryInstData *d);
/*
 * The wine's values as the selector counts hold them, decoded into a block
 * of their own (good until the next call): its packed values, or the packed
 * copy kept beside its full block; null when there is none.
 */
const wineData *entryCountedValues(entryInstData *d);
/* Keeps the wine's full block, packed, as its values as counted: 0 (also for a packed wine), or -1. */
int32_t entryKeepCounted(entryInstData *d);
/* Keeps a label image the GUI may still show until the process ends (as a stopped wine's image). */
void entryRetireImage(unsigned char *image);

/*
 * What a list row is handed for the wine: its row record once it has one,
 * else its record copy once it has one, else a row record made now while
 * its label is still in the file, else its record copy made now.  Null for
 * the master or when there is no memory.
 */
tuple *entryListRow(entryInstData *d);
/* The wine's label changed: the thumbnail the GUI decoded from its record copy is stale, and a view its row
 * record's label was sent to is sent the new one. */
void entryLabelReplaced(entryInstData *d);

/* ---- a wine's start and stop (entry_fsm.cpp) ---- */

/* Packs block as v's values in place of what it held packed: 0, or -1 when there is no memory (v keeps what
 * it had). */
int32_t packValues(wineValues *v, const void *block);
/* Keeps what the GUI may still read of a stopping wine (its record copy, full block and label image) and
 * lets go of its packed values. */
void retire(entryInstData *d);
/* Undoes a half-made instance; nothing of it was shown yet. */
void freeUnshown(entryInstData *d);
/* A copy of the shared record aimed at the wine's value block; null when there is no memory. */
tuple *makeRecord(entryInstData *d);

} // namespace entryfsm
