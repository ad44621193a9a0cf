/*
 * A wine's values and its record copy: packing and unpacking, the scratch
 * block and scratch record the readers share, the full block and the record
 * copy made on first need, the row record a list takes while the label is in
 * the file, the label read on first need and the copy of it a view asks for
 * (actionLabelWanted), and the retiring of what the GUI may still read when a
 * wine stops.  The rules (what the GUI may read, when a full block exists,
 * who frees what) are in entry_values.h.
 *
 * Framework thread only.
 */
#include "cellar/entry_values.h"

#include "cellar/cellar_post.h"
#include "cellar/entry_internal.h"
#include "cellar/value_pack.h"
#include "cellar/window_records.h"
#include "framework/dialog.h"
#include "framework/fsm_services.h"
#include "framework/log.h"
#include "storage/db.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

LOG_MODULE("entry", LOG_ERR | LOG_WARN);

using namespace entryfsm;

namespace entryfsm
{

namespace
{
/* Stopped wines: kept until the process ends (see entry_values.h); packed values are not kept, as
 * the GUI never had them. */
struct retiredWine {
    tuple *copy;
    tuple *row;
    wineData *data;
    unsigned char *image;
    retiredWine *next;
};
retiredWine *retired = nullptr;

/* ---- packed values ---------------------------------------------------------------- */

/*
 * The decoded values of one packed wine, and whose they are: a wine's
 * readers in one pass (its filters, search, group, selector values) decode it
 * once.  Forgotten whenever that wine's packed values change other than
 * through its own edit, and when the wine goes (its address may come again).
 */
wineData *scratch = nullptr;
const wineValues *scratchOf = nullptr;
unsigned char *packBuffer = nullptr; /* valuePackBound of a block, for the packing of one wine */

size_t valueBytes(void)
{
    return (size_t)entryWines()->valueSize;
}

/* The bytes the statistics read, when a packed wine's copy of them can hold them; else 0. */
size_t statsSpan(void)
{
    tableDesc *w = entryWines();
    if (!w || w->statsTo <= w->statsFrom || w->statsFrom < 0 || w->statsTo > w->valueSize)
        return 0;
    size_t span = (size_t)(w->statsTo - w->statsFrom);
    return span <= sizeof(((wineValues *)nullptr)->statsCopy) ? span : 0;
}

void forgetScratch(const wineValues *v)
{
    if (scratchOf == v)
        scratchOf = nullptr;
}

int32_t unpackValues(const wineValues *v, void *block)
{
    if (valueUnpack(v->packed, v->packedLen, block, valueBytes()) == 0)
        return 0;
    logErrorAs("unpackValues", "Packed values that do not cover a value block");
    return -1;
}

/* Lets go of v's packed values. */
void dropPacked(wineValues *v)
{
    forgetScratch(v);
    free(v->packed);
    v->packed = nullptr;
    v->packedLen = 0;
}

const wineData *readValues(const wineValues *v)
{
    if (v->full || !v->packed)
        return v->full;
    if (scratchOf == v)
        return scratch;
    if (!scratch && !(scratch = (wineData *)malloc(valueBytes()))) {
        logErrorAs("entryWineValues", "Could not allocate the scratch block, errno = %s", strerror(errno));
        return nullptr;
    }
    scratchOf = nullptr;
    if (unpackValues(v, scratch) < 0)
        return nullptr;
    scratchOf = v;
    return scratch;
}

wineData *fullValues(wineValues *v)
{
    if (v->full || !v->packed)
        return v->full;
    wineData *full = (wineData *)malloc(valueBytes());
    if (!full) {
        logErrorAs("entryWineFull", "Could not allocate the value block, errno = %s", strerror(errno));
        return nullptr;
    }
    if (unpackValues(v, full) < 0) {
        free(full);
        return nullptr;
    }
    /* The packed values become the values as counted: the full block holds the same now. */
    forgetScratch(v);
    free(v->counted);
    v->counted = v->packed;
    v->countedLen = v->packedLen;
    v->packed = nullptr;
    v->packedLen = 0;
    v->full = full;
    return full;
}

/* The block packed, in memory of its own (*len bytes); null when there is no memory. */
unsigned char *packed(const void *block, uint32_t *len)
{
    size_t size = valueBytes();
    if (!packBuffer && !(packBuffer = (unsigned char *)malloc(valuePackBound(size)))) {
        logErrorAs("packValues", "Could not allocate the packing buffer, errno = %s", strerror(errno));
        return nullptr;
    }
    size_t n = valuePack(block, size, packBuffer);
    unsigned char *out = (unsigned char *)malloc(n);
    if (!out) {
        logErrorAs("packValues", "Could not allocate packed values, errno = %s", strerror(errno));
        return nullptr;
    }
    memcpy(out, packBuffer, n);
    *len = (uint32_t)n;
    return out;
}

} // namespace

/* Packs block as v's values in place of what it held packed: 0, or -1 when there is no memory (v keeps what
 * it had). */
int32_t packValues(wineValues *v, const void *block)
{
    uint32_t n = 0;
    unsigned char *bytes = packed(block, &n);
    if (!bytes)
        return -1;
    if (size_t span = statsSpan())
        memcpy(v->statsCopy, (const char *)block + entryWines()->statsFrom, span);
    if (block != scratch)
        forgetScratch(v);
    free(v->packed);
    v->packed = bytes;
    v->packedLen = n;
    return 0;
}

/* ---- a wine's start and stop ---------------------------------------------------------- */

void retire(entryInstData *d)
{
    selectorValuesGone(d);
    free(d->data.counted);
    d->data.counted = nullptr;
    entrySyncWineGone(d);
    retiredWine *r = (retiredWine *)calloc(1, sizeof *r);
    if (!r) {
        forgetScratch(&d->data); /* the instance record goes */
        /* Freeing now could pull memory from under the GUI; holding it is the lesser harm. */
        logWarnAs("entryFsmStop", "Cannot keep the record of %s", d->name);
        return;
    }
    r->copy = d->copy;
    r->row = d->row;
    r->data = d->data.full;
    const wineData *values = entryWineValues(d);
    r->image = values ? values->labelImage : nullptr;
    r->next = retired;
    retired = r;
    dropPacked(&d->data);
}

/* Undoes a half-made instance; nothing of it was shown yet. */
void freeUnshown(entryInstData *d)
{
    const wineData *values = entryWineValues(d);
    if (values)
        free(values->labelImage);
    free(d->copy);
    free(d->row);
    free(d->data.full);
    free(d->data.counted);
    dropPacked(&d->data);
    if (!d->hidden && shownEntries > 0)
        shownEntries--;
    free(d);
}

/* A copy of the shared record aimed at the wine's value block; null when there is no memory. */
tuple *makeRecord(entryInstData *d)
{
    tableDesc *w = entryWines();
    tuple *t = (tuple *)malloc((size_t)w->recordSize);
    if (!t) {
        logErrorAs("actionCreateInstance",
                   "Could not allocate the tuple descriptor for instance FSM, errno = %s", strerror(errno));
        return nullptr;
    }
    memcpy(t, w->recordTuple, (size_t)w->recordSize);
    wineData *full = entryWineFull(d);
    if (!full || w->updateTuplePointers(t, full, 0) < 0) {
        logWarnAs("actionCreateInstance", "Could not set up the tuple descriptor for FSM instance");
        free(t);
        return nullptr;
    }
    return t;
}

/* ---- what the plug-in reads and writes a wine's values through --------------------------- */

const wineData *entryWineValues(entryInstData *d)
{
    return d ? readValues(&d->data) : nullptr;
}

const wineData *entryWineStats(entryInstData *d)
{
    if (!d || d->data.full || !d->data.packed || !statsSpan())
        return entryWineValues(d);
    return entryStatsBlock(d->data.statsCopy);
}

size_t entryStatsSpan(void)
{
    return statsSpan();
}

const wineData *entryStatsBlock(const unsigned char *bytes)
{
    static wineData *part = nullptr; /* a block of its own: the scratch block stays whose it is */
    if (!statsSpan())
        return nullptr;
    if (!part && !(part = (wineData *)malloc(valueBytes()))) {
        logErrorAs("entryWineStats", "Could not allocate the block, errno = %s", strerror(errno));
        return nullptr;
    }
    memcpy((char *)part + entryWines()->statsFrom, bytes, statsSpan());
    return part;
}

wineData *entryWineFull(entryInstData *d)
{
    if (!d)
        return nullptr;
    bool packed = !d->data.full;
    wineData *full = fullValues(&d->data);
    if (full && packed)
        entrySyncValuesUnpacked(d);
    return full;
}

wineData *entryWineEditBegin(entryInstData *d)
{
    return (wineData *)entryWineValues(d);
}

int32_t entryWineEditEnd(entryInstData *d)
{
    if (d && d->data.full) {
        selectorValuesRecount(d, d->data.full);
        return 0;
    }
    if (!d || !d->data.packed)
        return -1;
    if (scratchOf != &d->data) {
        /* The edit read another wine, which took the scratch block: what it wrote is gone. */
        logErrorAs("entryWineEdit", "The edit of %s was lost: another wine was read during it", d->name);
        return -1;
    }
    /* The packed values are still the values as counted: the counts move on to the edited ones. */
    selectorValuesRecount(d, scratch);
    if (packValues(&d->data, scratch) == 0)
        return 0;
    scratchOf = nullptr;    /* the scratch holds values the wine does not */
    selectorValuesForget(); /* and the counts hold them: the next request counts every wine */
    return -1;
}

/*
 * Reads the label image the wine's row holds in the file into probe, a copy
 * of the shared record's image field: 1 (probe->pValue malloc'ed, the
 * caller's), 0 when the row holds none, DB_ERROR when it could not be read.
 */
static int readStoredLabel(entryInstData *d, fieldDesc *probe)
{
    memset(probe, 0, sizeof *probe);
    fieldDesc *shared = imageField(sharedTuple());
    if (!shared)
        return DB_ERROR;
    *probe = *shared;
    probe->pValue = nullptr;
    probe->dispWidth = 0;
    probe->next = nullptr;
    return db_loadImage(winesHandle, d->name, probe);
}

int32_t entryLoadLabel(entryInstData *d)
{
    if (!d || !d->labelPending)
        return 0;
    if (d->copy || winesHandle < 0) {
        /* A record copy is made only after its label is read: an image appearing under the GUI is refused. */
        logErrorAs("entryLoadLabel", "The label of %s cannot be read now", d->name);
        return -1;
    }
    fieldDesc probe;
    int rc = readStoredLabel(d, &probe);
    if (rc == DB_ERROR) {
        logWarnAs("entryLoadLabel", "Could not read the label of %s: it stays in the file", d->name);
        return -1;
    }
    bool taken = false;
    if (rc == 1 && entryWineEdit(d, [&](wineData *values) {
                       if (!values->labelImage) {
                           values->labelImage = (unsigned char *)probe.pValue;
                           taken = true;
                       }
                   }) < 0) {
        free(probe.pValue);
        return -1; /* not kept: it stays in the file */
    }
    d->labelPending = 0;
    if (!taken)
        free(probe.pValue);
    return 0;
}

/* A record of the wine's own over its full block, as it may be handed to the GUI; null without memory. */
static tuple *ownRecord(entryInstData *d)
{
    tuple *t = makeRecord(d);
    if (!t)
        return nullptr;
    /* The shared record's flags and thumbnail belong to its last database call, not to this wine. */
    for (fieldDesc *f = &t->firstField; f; f = f->next)
        f->bChanged = 0;
    t->bPending = 0;
    t->thumbImage = nullptr;
    t->thumbStale = 0;
    t->labelEvent = 0;
    t->ownerPlugId = d->fsm ? tolvarGetMyId(d->fsm) : 0;
    return t;
}

tuple *entryRecord(entryInstData *d)
{
    if (!d || d->copy || entryIsMaster(d))
        return d ? d->copy : nullptr;
    /* The label before the copy: the copy is handed to the GUI with its image in place. */
    if (entryLoadLabel(d) < 0)
        return nullptr;
    tuple *t = ownRecord(d);
    if (!t)
        return nullptr;
    if (d->fsm && tolvarSetDialog(d->fsm, 0, t) < 0) {
        free(t);
        return nullptr;
    }
    d->copy = t;
    return t;
}

tuple *entryListRow(entryInstData *d)
{
    if (!d || entryIsMaster(d))
        return nullptr;
    if (d->row || d->copy)
        return d->row ? d->row : d->copy;
    if (!d->labelPending)
        return entryRecord(d);
    /* The label stays in the file: the row says so, and its image is sent when a view asks for it. */
    tuple *t = ownRecord(d);
    if (!t)
        return nullptr;
    t->labelEvent = ENTRY_EVENT_BASE + EN_LABEL_WANTED;
    d->row = t;
    return t;
}

/*
 * A copy of the wine's label image for the GUI to keep (malloc'ed, *bytes
 * long): the one it holds, else the one its row holds in the file, read now
 * and not kept (a view that scrolls through a thousand labels does not leave
 * them all in the wine).  Null for no label, or when it could not be read.
 */
static unsigned char *labelForView(entryInstData *d, int32_t *bytes)
{
    *bytes = 0;
    const wineData *values = entryWineValues(d);
    if (!values)
        return nullptr;
    if (values->labelImage) {
        unsigned char *image = (unsigned char *)malloc(WINE_LABEL_BYTES);
        if (!image) {
            logErrorAs("actionLabelWanted", "No memory for the label of %s", d->name);
            return nullptr;
        }
        memcpy(image, values->labelImage, WINE_LABEL_BYTES);
        *bytes = WINE_LABEL_BYTES;
        return image;
    }
    if (!d->labelPending || winesHandle < 0)
        return nullptr;
    fieldDesc probe;
    if (readStoredLabel(d, &probe) != 1 || probe.dispWidth != WINE_LABEL_BYTES) {
        logWarnAs("actionLabelWanted", "Could not read the label of %s for a view", d->name);
        free(probe.pValue);
        return nullptr;
    }
    *bytes = WINE_LABEL_BYTES;
    return (unsigned char *)probe.pValue;
}

/* Sends a copy of the wine's label (or none) to the main window for one of its rows; 0, or -1. */
static int32_t sendRowLabel(entryInstData *d, tuple *row)
{
    rowLabelImage answer;
    memset(&answer, 0, sizeof answer);
    answer.row = row;
    answer.image = labelForView(d, &answer.bytes);
    if (cellarPostOneWay(d->fsm, EV_GUI_ROW_LABEL, 0, &answer, (int32_t)sizeof answer) < 0) {
        logWarnAs("actionLabelWanted", "Cannot send the label of %s", d->name);
        free(answer.image); /* never delivered: nobody else has it */
        return -1;
    }
    return 0;
}

int32_t actionLabelWanted(actionArgs *a)
{
    entryInstData *d = (entryInstData *)a->fsmData;
    tuple *row = (tuple *)a->value;
    if (!d || entryIsMaster(d) || !row)
        return 0;
    /* A plug id is used again after its wine goes: only a row of this wine's is answered. */
    if (row != d->row && row != d->copy) {
        logWarnAs("actionLabelWanted", "%s was asked for the label of a row not its own", d->name);
        return 0;
    }
    if (row == d->row)
        d->rowLabelSent = 1;
    return sendRowLabel(d, row);
}

void entryLabelReplaced(entryInstData *d)
{
    if (d->copy)
        d->copy->thumbStale = 1;
    /* The row record's thumbnail was sent, not decoded from it: a view that has it is sent the new one, and
     * nothing the GUI reads is written.  A view that never asked gets the new one when it asks. */
    if (d->row && d->rowLabelSent && d->fsm)
        sendRowLabel(d, d->row);
}

tuple *entryWineView(entryInstData *d)
{
    if (!d || d->copy || !d->data)
        return d ? d->copy : nullptr;
    const wineData *values = entryWineValues(d);
    if (!values)
        return nullptr;
    /* One scratch record, re-aimed per wine: only the value pointers differ between wines. */
    static tuple *view = nullptr;
    tableDesc *w = entryWines();
    if (!view) {
        view = (tuple *)malloc((size_t)w->recordSize);
        if (!view) {
            logErrorAs("entryWineView", "Could not allocate the scratch record, errno = %s", strerror(errno));
            return nullptr;
        }
        memcpy(view, w->recordTuple, (size_t)w->recordSize);
    }
    return w->updateTuplePointers(view, (void *)values, 0) < 0 ? nullptr : view;
}

const wineData *entryCountedValues(entryInstData *d)
{
    static wineData *counted = nullptr; /* a block of its own: the scratch block may hold an edit */
    const unsigned char *bytes = d->data.full ? d->data.counted : d->data.packed;
    uint32_t len = d->data.full ? d->data.countedLen : d->data.packedLen;
    if (!bytes)
        return nullptr;
    if (!counted && !(counted = (wineData *)malloc(valueBytes()))) {
        logErrorAs("entryCountedValues", "Could not allocate the block, errno = %s", strerror(errno));
        return nullptr;
    }
    if (valueUnpack(bytes, len, counted, valueBytes()) < 0) {
        logErrorAs("entryCountedValues", "Packed values that do not cover a value block");
        return nullptr;
    }
    return counted;
}

int32_t entryKeepCounted(entryInstData *d)
{
    if (!d->data.full)
        return 0;
    uint32_t n = 0;
    unsigned char *bytes = packed(d->data.full, &n);
    if (!bytes)
        return -1;
    free(d->data.counted);
    d->data.counted = bytes;
    d->data.countedLen = n;
    return 0;
}

void entryRetireImage(unsigned char *image)
{
    if (!image)
        return;
    retiredWine *r = (retiredWine *)calloc(1, sizeof *r);
    if (!r) {
        logWarnAs("actionImageUpdate", "Cannot keep a replaced label image");
        return;
    }
    r->image = image;
    r->next = retired;
    retired = r;
}

} // namespace entryfsm

wineData *wineValues::operator->()
{
    return fullValues(this);
}
