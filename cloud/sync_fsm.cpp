/*
 * The sync plug-in (see sync_fsm.h).
 *
 * Invariants:
 *   - a run starts only in state 0 and ends there; the done event goes to the
 *     caller exactly once per run: a failure or cancel that arrives while idle
 *     belongs to a run that has already ended and is dropped;
 *   - the caller's lists and items are only read here, except each item's
 *     spare word, set to 1 as the item is handed on to be sent (an edit the
 *     caller takes from then on may come after the send), and its done
 *     flag, which is set once the service accepted the item;
 *   - the conflict texts are written only on the way into state 5, and the
 *     GUI reads them only while the chooser is up there;
 *   - nothing the service takes during a run is skipped: its time stamp is
 *     read before the first download (runStart) and again after the uploads
 *     (runEnd); a second download then asks for what changed since runStart
 *     (the cloud plug-in marks this run's own uploads in it, so they come back
 *     as nothing new), its labels are fetched, nothing more is sent, and
 *     runEnd becomes TsSync.  A change stored elsewhere after runEnd comes
 *     with the next run.
 */
#include "cloud/sync_fsm.h"

#include "cellar/cellar_post.h"
#include "cellar/sync_records.h"
#include "cloud/cloud_gui.h"
#include "cloud/cloud_plugin.h"
#include "cloud/cloud_protocol.h"
#include "cloud/machine_register.h"
#include "framework/event_manager.h"
#include "framework/fsm_services.h"
#include "framework/log.h"
#include "storage/db.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

LOG_MODULE("sync", LOG_ERR | LOG_WARN);

namespace
{

/* Event indexes (event = 1800 + index). */
enum {
    SY_OK = 1,
    SY_FAILED = 2,
    SY_CANCEL = 3,
    SY_START = 4,
    SY_APPLIED = 5,
    SY_CONFLICT = 7,
    SY_CHOICE = 8,
    SY_DELETE = 9,
    SY_ADD = 10,
    SY_CHANGE = 11,
    SY_IMAGE = 12,
    SY_RESET_TS = 13,
    SY_TICK = 14,
};

enum {
    ST_IDLE = 0,
    ST_STARTED = 1,
    ST_LOGGING_IN = 2,
    ST_LIST_ASKED = 3,
    ST_LIST_WITH_CALLER = 4,
    ST_CHOOSER_UP = 5,
    ST_LOCAL_ASKED = 6,
    ST_UPLOADING = 7,
    ST_STEP_SENT = 8,
    ST_STAMP_ASKED = 9,
    ST_START_STAMP_ASKED = 10,
};

/* The cloud plug-in's events this plug-in posts. */
enum {
    CLOUD_OPEN_SYNC = 1905,
    CLOUD_END = 1907,
    CLOUD_TRANSFER = 1920,
    CLOUD_GET_ROWS = 1925,
    CLOUD_TIME_STAMP = 1926,
    CLOUD_ROWS_OVER = 1927,
};

enum phase { PHASE_DONE = -1, PHASE_IMAGES = 0, PHASE_DELETES = 1, PHASE_ADDS = 2, PHASE_CHANGES = 3 };

enum { PROGRESS_MAX = 300, TIMER_MS = 2000, TEXT_MAX = SYNC_TEXT_SIZE - 1, LABEL_CHANGED = 0x10 };

const char RESET_STAMP[] = "1970-01-01+12:12;12";

struct syncData {
    char TsSync[SYNC_TS_SIZE];
    char runStamp[SYNC_TS_SIZE]; /* the rows' copy of the stamp the download asks from */
    char since[SYNC_TS_SIZE];    /* the stamp the download asks from: TsSync, then runStart */
    char runStart[SYNC_TS_SIZE]; /* the service's time stamp before the first download */
    char runEnd[SYNC_TS_SIZE];   /* ... and after the uploads: the next TsSync */
    int32_t download;            /* 1: the changes since TsSync; 2: those during this run */
    syncRequest request;
    syncLocalLists lists;
    syncItem *item;
    labelItem *label;
    int32_t phase;
    syncConflict conflict;
    int32_t conflictPlug;
    tuple settings;
};

actionCell cells[SYNC_PLUGIN_STATES * SYNC_PLUGIN_EVENTS];
FSMInfo *self = nullptr;
syncData *master = nullptr;
int settingsBlock = -1;

int32_t progress = 0;
bool progressUp = false;
char cloudText[SYNC_TEXT_SIZE];
char localText[SYNC_TEXT_SIZE];

syncData *dataOf(actionArgs *a)
{
    return (syncData *)a->fsmData;
}

int post(actionArgs *a, int32_t event, intptr_t value, const void *payload = nullptr, int32_t len = 0)
{
    return cellarPostOneWay(a->fsmInfo, event, value, payload, len) < 0 ? -1 : 0;
}

int32_t postOrWarn(actionArgs *a, int32_t event, intptr_t value, const char *warning,
                   const void *payload = nullptr, int32_t len = 0)
{
    if (post(a, event, value, payload, len) < 0) {
        logWarn("%s", warning);
        return -1;
    }
    return 0;
}

int storeStamp(void)
{
    if (settingsBlock <= 0)
        return -1;
    int h = eventMgr_settingsHandle();
    if (db_updateEntry(h, settingsBlock) < 0)
        return -1;
    return db_save(h) < 0 ? -1 : 0;
}

/* ---- progress ---------------------------------------------------------------------------- */

void update(actionArgs *a, const char *text, int width, int32_t step, int32_t below)
{
    if (progress < below)
        progress += step;
    cloudGuiProgressUpdate(a->fsmInfo, text ? cloudGuiPadded(text, width) : nullptr, progress);
}

void setProgress(actionArgs *a, const char *text, int width, int32_t value)
{
    progress = value;
    cloudGuiProgressUpdate(a->fsmInfo, text ? cloudGuiPadded(text, width) : nullptr, progress);
}

void finishProgress(actionArgs *a)
{
    if (!progressUp)
        return;
    progressUp = false;
    progress = 0;
    tolvarDeleteTimer(a->fsmInfo);
    cloudGuiProgressUpdate(a->fsmInfo, "Done", PROGRESS_MAX);
}

/* ---- the lists ------------------------------------------------------------------------------ */

syncItem *listOf(syncData *d, int32_t phase)
{
    switch (phase) {
    case PHASE_DELETES: return d->lists.deletes;
    case PHASE_ADDS: return d->lists.adds;
    case PHASE_CHANGES: return d->lists.changes;
    default: return nullptr;
    }
}

int32_t stepEvent(int32_t phase)
{
    static const int32_t events[] = {SY_IMAGE, SY_DELETE, SY_ADD, SY_CHANGE};
    return SYNC_EVENT_BASE + events[phase];
}

/* Moves to the first non-empty list after `after` and posts its step, or posts 1805 when none is left. */
int32_t nextList(actionArgs *a, int32_t after)
{
    syncData *d = dataOf(a);
    for (int32_t p = after + 1; p <= PHASE_CHANGES; p++) {
        if (p == PHASE_IMAGES ? d->lists.images != nullptr : listOf(d, p) != nullptr) {
            d->phase = p;
            d->label = p == PHASE_IMAGES ? d->lists.images : nullptr;
            d->item = listOf(d, p);
            return postOrWarn(a, stepEvent(p), 0, "Could not post event");
        }
    }
    d->phase = PHASE_DONE;
    return postOrWarn(a, SYNC_EVENT_BASE + SY_APPLIED, 0, "Could not post event");
}

/* ---- conflict texts ------------------------------------------------------------------------- */

void append(char *text, const std::string &piece)
{
    size_t len = strlen(text);
    if (len >= TEXT_MAX)
        return;
    size_t n = piece.size() < TEXT_MAX - len ? piece.size() : TEXT_MAX - len;
    memcpy(text + len, piece.data(), n);
    text[len + n] = '\0';
}

std::string textOf(const fieldDesc *f)
{
    char buf[64];
    if (!f->pValue)
        return "";
    if (tuple_isIntKind(f->Etype)) {
        snprintf(buf, sizeof buf, "%d", *(const int32_t *)f->pValue);
        return buf;
    }
    if (f->Etype == ET_INT64) {
        snprintf(buf, sizeof buf, "%lld", (long long)*(const int64_t *)f->pValue);
        return buf;
    }
    if (f->Etype == ET_FLOAT) {
        snprintf(buf, sizeof buf, "%.2f", (double)*(const float *)f->pValue);
        return buf;
    }
    if (tuple_isStringKind(f->Etype)) {
        const char *s = (const char *)f->pValue;
        return std::string(s, strnlen(s, f->Max_len > 0 ? (size_t)f->Max_len : 0));
    }
    return "";
}

void appendBoth(const fieldDesc *c, const fieldDesc *l, const std::string &cloudValue,
                const std::string &localValue)
{
    append(cloudText, std::string(c->name) + ": " + cloudValue + "\n");
    append(localText, std::string(l->name) + ": " + localValue + "\n");
}

bool differs(const fieldDesc *c, const fieldDesc *l)
{
    if (!c->pValue || !l->pValue)
        return c->pValue != l->pValue;
    if (tuple_isIntKind(c->Etype))
        return *(const int32_t *)c->pValue != *(const int32_t *)l->pValue;
    if (c->Etype == ET_INT64)
        return *(const int64_t *)c->pValue != *(const int64_t *)l->pValue;
    if (c->Etype == ET_FLOAT) {
        float x = *(const float *)c->pValue, y = *(const float *)l->pValue;
        return x != y || std::isnan(x) || std::isnan(y);
    }
    return textOf(c) != textOf(l);
}

/*
 * Whether the cloud's label changed after the last synchronisation.  The
 * label callback makes an image buffer in the block it is given when it has
 * none; it is given a copy of the row's block, and a buffer it made there is
 * freed at once (the record tuple shows where the block keeps it).
 */
bool cloudLabelNewer(syncData *d, syncRow *row)
{
    const syncRequest &r = d->request;
    if (!r.labelUpdated || !row || !row->data || r.blockSize <= 0 || !r.fixup || !r.recordTuple)
        return false;
    std::vector<unsigned char> copy((size_t)r.blockSize);
    memcpy(copy.data(), row->data, copy.size());
    auto imageOf = [&]() -> void * {
        if (r.fixup(r.recordTuple, copy.data(), 1) != 0)
            return nullptr;
        for (fieldDesc *f = &r.recordTuple->firstField; f; f = f->next)
            if (f->Etype == ET_IMAGE)
                return f->pValue;
        return nullptr;
    };
    void *before = imageOf();
    unsigned char *image = nullptr;
    int32_t size = 0;
    char *stamp = syncRowTimeStamp(row) ? syncRowTimeStamp(row) : d->runStamp;
    bool newer = r.labelUpdated(stamp, copy.data(), &image, &size) != nullptr;
    void *after = imageOf();
    if (after && after != before)
        free(after);
    return newer;
}

/* Builds both texts; the number of fields that differ. */
int buildConflictTexts(syncData *d, const syncConflict &k)
{
    cloudText[0] = localText[0] = '\0';
    fieldDesc *c = tuple_keyField(k.cloud), *l = tuple_keyField(k.local);
    if (!c || !l)
        return 0;
    if (c->Etype == ET_INT && c->next && l->next) {
        c = c->next;
        l = l->next;
    }
    appendBoth(c, l, textOf(c), textOf(l));
    const fieldDesc *flags = k.local->cleanupField;
    int32_t localFlags = flags && flags->pValue ? *(const int32_t *)flags->pValue : 0;
    int count = 0;
    for (c = c->next, l = l->next; c && l; c = c->next, l = l->next) {
        int kind = c->Etype;
        if (kind == ET_IMAGE) {
            if ((localFlags & LABEL_CHANGED) && cloudLabelNewer(d, k.row)) {
                append(cloudText, std::string(c->name) + ": Image changed\n");
                append(localText, std::string(l->name) + ": Image changed\n");
                count++;
            }
            continue;
        }
        if (kind == ET_PASSWORD || kind >= ET_KIND_COUNT) {
            logWarn("Unknown field type = %d", kind);
            continue;
        }
        if (kind == ET_SYNC_BITS || kind == ET_LABEL)
            continue;
        if (differs(c, l)) {
            appendBoth(c, l, textOf(c), textOf(l));
            count++;
        }
    }
    return count;
}

/* ---- actions ---------------------------------------------------------------------------------- */

int32_t actionStartSync(actionArgs *a)
{
    logTrace("called");
    syncData *d = dataOf(a);
    if (!a->payload || *a->payloadLen < (int32_t)sizeof(syncRequest)) {
        logWarn("Sync request without its record");
        return -1;
    }
    memcpy(&d->request, a->payload, sizeof d->request);
    const syncRequest &r = d->request;
    if (!r.doneEvent || !r.choiceEvent || !r.imageEvent || !r.recordTuple || !r.fixup || r.blockSize <= 0) {
        logWarn("Sync request incomplete");
        if (r.doneEvent)
            post(a, r.doneEvent, 0); /* the caller waits for its end: the run ends before it began */
        return -1;
    }
    memcpy(d->runStamp, d->TsSync, sizeof d->runStamp);
    memcpy(d->since, d->TsSync, sizeof d->since);
    d->runStart[0] = d->runEnd[0] = '\0';
    d->download = 1;
    memset(&d->lists, 0, sizeof d->lists);
    d->item = nullptr;
    d->label = nullptr;
    d->phase = PHASE_IMAGES;
    progress = 0;
    if (cloudGuiProgress(a->fsmInfo, "Syncing", cloudGuiPadded("Connecting to Cloud", 33), PROGRESS_MAX,
                         SYNC_EVENT_BASE + SY_CANCEL) < 0)
        logWarn("Could not put up progress dialog");
    else
        progressUp = true;
    tolvarCreateTimer(a->fsmInfo, TIMER_MS, SY_TICK);
    return postOrWarn(a, SYNC_EVENT_BASE + SY_OK, 0, "Could not send Ok to myself");
}

int32_t actionEnterCloud(actionArgs *a)
{
    logTrace("called");
    syncData *d = dataOf(a);
    update(a, nullptr, 0, 10, 149);
    cloudSyncOpen open;
    memset(&open, 0, sizeof open);
    open.fixup = d->request.fixup;
    open.record = d->request.recordTuple;
    open.blockSize = d->request.blockSize;
    open.stamp = d->since;
    return postOrWarn(a, CLOUD_OPEN_SYNC, SYNC_EV_OK, "Could not enter cloud", &open, (int32_t)sizeof open);
}

int32_t actionGetSyncData(actionArgs *a)
{
    logTrace("called");
    update(a, "Getting Sync Data", 25, 10, 149);
    return postOrWarn(a, CLOUD_GET_ROWS, SYNC_EV_OK, "Could not get sync data");
}

/* A time stamp of the service as TsSync takes it; false (stamp emptied) for anything else. */
bool takeStamp(char *stamp, const char *given)
{
    stamp[0] = '\0';
    if (!given || !cloud_timeStampValid(given) || strchr(given, ' ') || strlen(given) >= SYNC_TS_SIZE)
        return false;
    snprintf(stamp, SYNC_TS_SIZE, "%s", given);
    return true;
}

/* Logged in: the service's time before anything is read, so whatever it takes from here on comes this run. */
int32_t actionGetStartStamp(actionArgs *a)
{
    logTrace("called");
    return postOrWarn(a, CLOUD_TIME_STAMP, SYNC_EV_OK, "Could not post event");
}

int32_t actionStartStamp(actionArgs *a)
{
    syncData *d = dataOf(a);
    if (!takeStamp(d->runStart, (const char *)a->value))
        logWarn("Unusable time stamp before the download: the second download asks for every record");
    return actionGetSyncData(a);
}

int32_t actionProcessList(actionArgs *a)
{
    logTrace("called");
    syncData *d = dataOf(a);
    syncRow *rows = (syncRow *)a->value;
    for (syncRow *r = rows; r; r = r->next)
        syncRowSetTimeStamp(r, d->runStamp);
    update(a, "Process Sync Data", 25, 10, 149);
    if (!rows && post(a, CLOUD_ROWS_OVER, 0) < 0) {
        logWarn("Could not post event");
        return -1;
    }
    if (d->request.listEvent)
        return postOrWarn(a, d->request.listEvent, (intptr_t)rows, "Could not post event");
    /* Nobody takes the records: the next list, or on to the local lists. */
    return postOrWarn(a, rows ? SYNC_EVENT_BASE + SY_OK : SYNC_EVENT_BASE + SY_APPLIED, 0,
                      "Could not post event");
}

int32_t actionConflictPane(actionArgs *a)
{
    logTrace("called");
    syncData *d = dataOf(a);
    if (!a->payload || *a->payloadLen < (int32_t)sizeof(syncConflict)) {
        logWarn("Conflict without its record");
        return -1;
    }
    memcpy(&d->conflict, a->payload, sizeof d->conflict);
    d->conflictPlug = (int32_t)a->value;
    if (!d->conflict.cloud || !d->conflict.local) {
        logWarn("Conflict without its versions");
        return -1;
    }
    if (buildConflictTexts(d, d->conflict) == 0)
        return postOrWarn(a, SYNC_EVENT_BASE + SY_CHOICE, 1, "Could not post event");
    if (cloudGuiChooser(a->fsmInfo, "Sync Conflict: Choose Correct Version", cloudText, localText,
                        SYNC_EVENT_BASE + SY_CHOICE) < 0) {
        logWarn("Could not post event");
        return -1;
    }
    return 0;
}

int32_t actionConflictChoice(actionArgs *a)
{
    logTrace("called, %d", (int)a->value);
    syncData *d = dataOf(a);
    if (cellarPost(a->fsmInfo, EVDIR_ONEWAY, d->conflictPlug, d->request.choiceEvent, a->value ? 1 : 0,
                   &d->conflict, (int32_t)sizeof d->conflict) < 0) {
        logWarn("Could not post event");
        return -1;
    }
    return 0;
}

int32_t actionGetLocalData(actionArgs *a)
{
    logTrace("called");
    syncData *d = dataOf(a);
    if (d->download == 2)
        update(a, "Getting Local List", 25, 0, 0);
    else
        setProgress(a, "Getting Local List", 25, 150);
    if (d->request.localListEvent)
        return postOrWarn(a, d->request.localListEvent, 0, "Could not post event");
    return postOrWarn(a, SYNC_EVENT_BASE + SY_OK, 0, "Could not post event");
}

int32_t actionLocalData(actionArgs *a)
{
    logTrace("called");
    syncData *d = dataOf(a);
    const syncLocalLists *lists = (const syncLocalLists *)a->value;
    if (lists)
        d->lists = *lists;
    else
        memset(&d->lists, 0, sizeof d->lists);
    if (d->download == 2) {
        /* After the second download only its labels are fetched: what changed here since goes next run. */
        d->lists.deletes = d->lists.adds = d->lists.changes = nullptr;
    } else {
        progress = 160;
    }
    int32_t result = nextList(a, PHASE_IMAGES - 1);
    if (d->phase == PHASE_DONE)
        d->phase = PHASE_IMAGES;
    return result;
}

int32_t sendItem(actionArgs *a, int32_t kind, const char *text, int32_t step, int32_t below)
{
    syncData *d = dataOf(a);
    update(a, text, 26, step, below);
    if (kind != 4 && d->item)
        d->item->spare = 1; /* on its way: the cloud plug-in reads its values when it sends */
    void *item = kind == 4 ? (void *)d->label : (void *)d->item;
    return postOrWarn(a, CLOUD_TRANSFER, kind, "Could not post event", &item, (int32_t)sizeof item);
}

int32_t actionDelete(actionArgs *a)
{
    logTrace("called");
    return sendItem(a, 1, "Deleting from Cloud", 3, 199);
}

int32_t actionAdd(actionArgs *a)
{
    logTrace("called");
    return sendItem(a, 2, "Adding to Cloud", 1, 239);
}

int32_t actionChange(actionArgs *a)
{
    logTrace("called");
    return sendItem(a, 3, "Changing Cloud", 1, 279);
}

int32_t actionImage(actionArgs *a)
{
    logTrace("called");
    return sendItem(a, 4, "Getting Images", 1, 239);
}

/*
 * A label image from the cloud: decoded into the item's buffer and handed to
 * its wine.  One that cannot be decoded is not handed on, so the wine keeps
 * the label it has; one whose wine is gone is dropped (the entry frees every
 * buffer it did not get back).
 */
void deliverImage(actionArgs *a, labelItem *item)
{
    syncData *d = dataOf(a);
    const unsigned char *bytes = nullptr;
    if (a->payload && *a->payloadLen >= (int32_t)sizeof bytes)
        memcpy(&bytes, a->payload, sizeof bytes);
    const cloudConfig *c = cloudGetConfig();
    if (!bytes || !item->image || !c->imageFromBuffer ||
        c->imageFromBuffer(bytes, (long)a->value, item->image) != 0) {
        logWarn("Could not process received image");
        return;
    }
    int32_t frame = -1;
    int32_t plug = tolvarPlugFind(&frame, 0, item->key, 0);
    if (plug < 0) {
        logWarn("Could not find target for image update (%s)", item->key);
        return;
    }
    if (cellarPost(a->fsmInfo, EVDIR_ONEWAY, plug, d->request.imageEvent, (intptr_t)item->image) < 0)
        logWarn("Could not post event");
}

int32_t actionCloudReply(actionArgs *a)
{
    logTrace("called");
    syncData *d = dataOf(a);
    if (d->phase == PHASE_IMAGES) {
        deliverImage(a, d->label);
        d->label = d->label->next;
        if (d->label)
            return postOrWarn(a, stepEvent(PHASE_IMAGES), 0, "Could not post event");
        return nextList(a, PHASE_IMAGES);
    }
    if (d->item->done)
        *d->item->done = 1;
    d->item = d->item->next;
    if (d->item)
        return postOrWarn(a, stepEvent(d->phase), 0, "Could not post event");
    return nextList(a, d->phase);
}

/* The uploads are done: the time stamp after them; after the second download, on to storing it. */
int32_t actionSyncDone(actionArgs *a)
{
    logTrace("called");
    syncData *d = dataOf(a);
    if (d->download == 2)
        return postOrWarn(a, SYNC_EVENT_BASE + SY_OK, (intptr_t)d->runEnd, "Could not send Ok to myself");
    return postOrWarn(a, CLOUD_TIME_STAMP, SYNC_EV_OK, "Could not post event");
}

/* The end of every run: the cloud's access ended, the progress finished, the caller told. */
void endRun(actionArgs *a, int32_t success)
{
    if (post(a, CLOUD_END, 0) < 0)
        logWarn("Could not send Ok to myself");
    finishProgress(a);
    if (post(a, dataOf(a)->request.doneEvent, success) < 0)
        logWarn("Could notify caller");
}

/* The stamp after the uploads: the second download asks for what changed since the run began. */
int32_t secondDownload(actionArgs *a)
{
    syncData *d = dataOf(a);
    logTrace("called, Ts = %s", a->value ? (const char *)a->value : "(none)");
    takeStamp(d->runEnd, (const char *)a->value); /* an unusable one is refused as the run is stored */
    d->download = 2;
    memcpy(d->since, d->runStart, sizeof d->since);
    memcpy(d->runStamp, d->runStart, sizeof d->runStamp);
    d->lists = syncLocalLists{};
    d->item = nullptr;
    d->label = nullptr;
    d->phase = PHASE_IMAGES;
    if (actionGetSyncData(a) < 0)
        return -1;
    *a->state = ST_LIST_ASKED;
    return 0;
}

int32_t actionSyncCleanup(actionArgs *a)
{
    syncData *d = dataOf(a);
    if (d->download == 1)
        return secondDownload(a);
    *a->state = ST_IDLE;
    const char *stamp = (const char *)a->value;
    logTrace("called, Ts = %s", stamp ? stamp : "(none)");
    char previous[SYNC_TS_SIZE];
    memcpy(previous, d->TsSync, sizeof previous);
    bool stored = false;
    if (stamp && cloud_timeStampValid(stamp) && !strchr(stamp, ' ')) {
        snprintf(d->TsSync, sizeof d->TsSync, "%s", stamp);
        stored = storeStamp() == 0;
        if (!stored)
            memcpy(d->TsSync, previous, sizeof previous);
    }
    if (!stored) {
        logWarn("Could not store the time stamp of this sync");
        endRun(a, 0);
        cloudGuiBox(a->fsmInfo, GUI_BOX_ERROR, "Sync Incomplete",
                    "The time of this sync could not be stored; the next sync asks the cloud again for the "
                    "same changes.");
        return 0;
    }
    endRun(a, 1);
    cloudGuiBox(a->fsmInfo, GUI_BOX_INFO, "Sync Complete", "Sync operation is complete.");
    return 0;
}

int32_t actionFail(actionArgs *a)
{
    logWarn("called");
    if (*a->state == ST_IDLE)
        return 0;
    endRun(a, 0);
    return 0;
}

int32_t actionCancel(actionArgs *a)
{
    logWarn("called");
    if (*a->state == ST_IDLE)
        return 0;
    post(a, CLOUD_TIME_STAMP, SYNC_EV_OK);
    endRun(a, 0);
    cloudGuiBox(a->fsmInfo, GUI_BOX_INFO, "Action Cancelled", "Operation cancelled by user.");
    return 0;
}

int32_t actionClearTs(actionArgs *a)
{
    logTrace("called");
    syncData *d = dataOf(a);
    snprintf(d->TsSync, sizeof d->TsSync, "%s", RESET_STAMP);
    return storeStamp();
}

int32_t actionCheckCancel(actionArgs *a)
{
    if (!progressUp)
        return 0;
    cloudGuiProgressUpdate(a->fsmInfo, nullptr, progress);
    return tolvarCreateTimer(a->fsmInfo, TIMER_MS, SY_TICK) < 0 ? -1 : 0;
}

int32_t syncFsmStart(void *data, int32_t instance, FSMInfo *)
{
    if (instance) {
        logWarn("We don't support instances");
        return 0;
    }
    syncData *d = (syncData *)data;
    memset(&d->settings, 0, sizeof d->settings);
    fieldDesc *f = &d->settings.firstField;
    snprintf(f->name, sizeof f->name, "TsSync");
    f->Etype = ET_STRING;
    f->Max_len = SYNC_TS_SIZE - 1;
    f->pValue = d->TsSync;
    int h = eventMgr_settingsHandle();
    settingsBlock = db_extendTuple(h, &d->settings);
    if (settingsBlock < 0)
        return -1;
    /* A key the record lacks leaves the value alone: a text no stamp can be marks it absent. */
    snprintf(d->TsSync, sizeof d->TsSync, "%s", "\x01");
    if (db_findEntry(h, settingsBlock) < 0 || strcmp(d->TsSync, "\x01") == 0) {
        d->TsSync[0] = '\0';
        if (db_addEntry(h, settingsBlock) < 0)
            return -1;
        db_save(h);
    }
    d->TsSync[SYNC_TS_SIZE - 1] = '\0';
    if (d->TsSync[0] && (!cloud_timeStampValid(d->TsSync) || strchr(d->TsSync, ' '))) {
        /* Not a stamp the service gave: the next sync asks for everything again. */
        logWarn("Stored time stamp refused; the next sync asks for every record");
        d->TsSync[0] = '\0';
    }
    return 0;
}

void syncFsmStop(void *data)
{
    if (data == master)
        master = nullptr;
    free(data);
}

} // namespace

FSMInfo *syncFsmInfo(void)
{
    return self;
}

const char *syncLastTimeStamp(void)
{
    return master ? master->TsSync : "";
}

const char *syncConflictText(int local)
{
    return local ? localText : cloudText;
}

int syncFsmInit(void)
{
    static const actionRow rows[] = {
        {ST_IDLE, SY_START, actionStartSync, ST_STARTED},
        {ST_STARTED, SY_OK, actionEnterCloud, ST_LOGGING_IN},
        {ST_LOGGING_IN, SY_OK, actionGetStartStamp, ST_START_STAMP_ASKED},
        {ST_START_STAMP_ASKED, SY_OK, actionStartStamp, ST_LIST_ASKED},
        {ST_LIST_ASKED, SY_OK, actionProcessList, ST_LIST_WITH_CALLER},
        {ST_LIST_WITH_CALLER, SY_OK, actionGetSyncData, ST_LIST_ASKED},
        {ST_LIST_WITH_CALLER, SY_CONFLICT, actionConflictPane, ST_CHOOSER_UP},
        {ST_LIST_WITH_CALLER, SY_APPLIED, actionGetLocalData, ST_LOCAL_ASKED},
        {ST_CHOOSER_UP, SY_CHOICE, actionConflictChoice, ST_LIST_WITH_CALLER},
        {ST_LOCAL_ASKED, SY_OK, actionLocalData, ST_UPLOADING},
        {ST_UPLOADING, SY_DELETE, actionDelete, ST_STEP_SENT},
        {ST_UPLOADING, SY_ADD, actionAdd, ST_STEP_SENT},
        {ST_UPLOADING, SY_CHANGE, actionChange, ST_STEP_SENT},
        {ST_UPLOADING, SY_IMAGE, actionImage, ST_STEP_SENT},
        {ST_UPLOADING, SY_APPLIED, actionSyncDone, ST_STAMP_ASKED},
        {ST_STEP_SENT, SY_OK, actionCloudReply, ST_UPLOADING},
        {ST_STAMP_ASKED, SY_OK, actionSyncCleanup, -1}, /* the second download, or the end */
        {-1, SY_FAILED, actionFail, ST_IDLE},
        {-1, SY_CANCEL, actionCancel, ST_IDLE},
        {-1, SY_RESET_TS, actionClearTs, -1},
        {-1, SY_TICK, actionCheckCancel, -1},
        {0, 0, nullptr, 0},
    };
    memset(cells, 0, sizeof cells);
    if (tolvarBuildActionTable(rows, SYNC_PLUGIN_STATES, SYNC_PLUGIN_EVENTS, cells) < 0) {
        logError("Cannot build actionTable");
        return -1;
    }
    progress = 0;
    progressUp = false;
    const machineSetup setup = {
        "sync",      SYNC_EVENT_BASE, SYNC_PLUGIN_EVENTS, SYNC_PLUGIN_STATES, syncFsmStart,
        syncFsmStop, cells,           sizeof(syncData)};
    void *data = nullptr;
    self = cloudRegisterMachine(&setup, &data);
    master = (syncData *)data;
    if (!self)
        return -1;
    return 0;
}
