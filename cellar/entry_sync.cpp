/*
 * The entry plug-in's half of a synchronisation: the "Sync" button collects
 * the tombstones and starts the sync plug-in; the cloud's records are applied
 * in order (the 4155 chain keeps exactly one step in work: the master, with a
 * batch of the records it applies alone, or the wine it handed a record to,
 * posts the next); conflicts go to the user; the local changes are listed
 * for the sync plug-in to send; the end of the run settles what was sent, in
 * one transaction.  The records shared with the sync plug-in and who
 * owns each buffer are in sync_records.h.
 *
 * What the cloud writes is written as the cloud's: its records go to the
 * database with their own Sync Status, and a deletion from the cloud leaves
 * no tombstone.  Sync mode stays as it is meanwhile, so a save the user makes
 * during a run is still recorded as a local change.
 *
 * A wine is settled (SYNCED, a tombstone purged) only when its transfer was
 * confirmed in this run, and then also when the run fails later: the
 * transferred flags are cleared when a run starts and when a wine is saved,
 * and only the sync plug-in sets them.  A wine saved once its item is on its
 * way to the cloud (the sync plug-in marks the item as it hands it on) is
 * not settled by that item's reply, which may be for the values before the
 * save: it stays changed and goes again with the next run.
 *
 * A cloud change of a wine deleted here since the last run (another device
 * changed it meanwhile) wins over the deletion: no version is dropped
 * without the user's say, and a deletion has no version to show in the
 * conflict chooser.  The tombstone is withdrawn as the change is applied, so
 * the deletion is not sent and every device keeps the changed wine.
 *
 * A run downloads twice: after the uploads the sync plug-in fetches what the
 * cloud took since the run began, so a change another device stored
 * meanwhile is not skipped.  Its rows are applied as the first download's
 * (this run's own uploads, marked by the cloud plug-in, are skipped); the
 * second ask for the local lists forms none and gives only the label images
 * of those rows; a wine whose local version the user keeps in a conflict
 * there is not settled by its upload earlier in the run, so it goes again.
 *
 * Cloud texts are outside input: every record is read through a copy whose
 * texts are cut to their fields' lengths and terminated, and a label address
 * is fetched only when it is https on the service's host.
 *
 * Framework thread only.
 */
#include "cellar/app_main.h"
#include "cellar/cellar_post.h"
#include "cellar/entry_internal.h"
#include "cellar/group_fsm.h"
#include "cellar/sync_records.h"
#include "cellar/wine_callbacks.h"
#include "cloud/cloud_plugin.h"
#include "framework/fsm_services.h"
#include "framework/log.h"
#include "storage/db.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

LOG_MODULE("entry", LOG_ERR | LOG_WARN);

using namespace entryfsm;

static_assert((int)SYNC_KEY_SIZE == (int)ENTRY_NAME_SIZE, "a label item's key holds any wine's name");
static_assert(ENTRY_EVENT_BASE + EN_SCAN == (int)ENTRY_EV_SCAN &&
                  ENTRY_EVENT_BASE + EN_CLOUD_FAILED == (int)ENTRY_EV_CLOUD_FAILED &&
                  ENTRY_EVENT_BASE + EN_SYNC_FIRST == (int)ENTRY_EV_SYNC_DONE &&
                  ENTRY_EVENT_BASE + EN_SYNC_LAST == (int)ENTRY_EV_CLEAR_SYNC &&
                  ENTRY_EVENT_BASE + EN_IMAGE_UPDATE == (int)ENTRY_EV_IMAGE_UPDATE,
              "the entry's table and the shared event numbers agree");

namespace
{

enum {
    EV_GUI_FILTER_RESET = 2038,
    EV_GUI_FREEZE_THUMBS = 2040,
    EV_GUI_CONTROL_STATE = 2034,
    EV_GROUP_UNGROUP = 4023,
    GROUP_BY_FIRST = 4031,
};

/* A tombstone to send: the item, its own done flag, the key it is stored under and its block. */
struct tombstoneItem {
    syncItem item;
    int32_t done;
    char storedKey[ENTRY_NAME_SIZE + 1];
    wineData block;
};

static_assert(offsetof(tombstoneItem, item) == 0, "a tombstone is freed through its item");

/* A packed wine to send: it has no block to point at, so the item carries its values decoded. */
struct packedItem {
    syncItem item;
    wineData block;
};

static_assert(offsetof(packedItem, item) == 0, "a packed wine's item is freed through its item");

struct itemList {
    syncItem *head, *tail;
};

syncRequest request;
int32_t runActive = 0;
itemList lists[3]; /* deletes, adds, changes */
labelItem *images = nullptr, *imagesTail = nullptr;
syncLocalLists localLists;
bool listsHandedOn = false; /* the sync plug-in has the lists: a download now is the second */
bool secondDownload = false;
/* Each listed wine's item, while the lists last: a wine changes or goes during the run (see listWine). */
std::unordered_map<const entryInstData *, syncItem *> listedItems;
int32_t cloudRecords = 0;
tuple *conflictTuple = nullptr;
wineData conflictBlock; /* the cloud version a conflict shows, until the user's choice */
wineData cloudRecord;   /* the record in work, its texts bounded */

enum { LIST_DELETES = 0, LIST_ADDS = 1, LIST_CHANGES = 2 };

tableDesc *wines(void)
{
    return entryWines();
}

bool isMaster(actionArgs *a)
{
    return a->fsmInfo == entry.master;
}

entryInstData *wineOf(actionArgs *a)
{
    return isMaster(a) ? nullptr : (entryInstData *)a->fsmData;
}

int32_t lowBits(int32_t word)
{
    return word & 0xFFFF;
}

void rewriteLowBits(int32_t *word, int32_t state)
{
    *word = (*word & ~0xFFFF) | state;
}

int postSync(FSMInfo *me, int32_t event, intptr_t value, const void *payload = nullptr, int32_t len = 0)
{
    return cellarPostOneWay(me, event, value, payload, len);
}

int postToWine(FSMInfo *me, entryInstData *d, int32_t event, intptr_t value)
{
    return cellarPost(me, EVDIR_ONEWAY, d->fsm->plugId, event, value);
}

int postEveryWine(FSMInfo *me, int32_t event, intptr_t value)
{
    return cellarPost(me, EVDIR_EVERY_INSTANCE, tolvarGetMyId(me), event, value);
}

/*
 * A copy of a cloud record with every text cut to its field's length and
 * terminated: the record's block is outside input, and nothing reads it
 * unbounded.  The label image pointer is not taken (the wine keeps its own).
 */
void boundedCopy(const void *block, wineData *out)
{
    tableDesc *w = wines();
    memcpy(out, block, sizeof *out);
    out->labelImage = nullptr;
    w->updateTuplePointers(w->cloudTuple, out, 1);
    for (fieldDesc *f = &w->cloudTuple->firstField; f; f = f->next)
        if (tuple_isStringKind(f->Etype) && f->pValue && f->Max_len >= 0)
            ((char *)f->pValue)[f->Max_len] = '\0';
}

void logRecord(void)
{
    tableDesc *w = wines();
    for (fieldDesc *f = &w->cloudTuple->firstField; f; f = f->next) {
        if (!f->pValue || f->Etype == ET_IMAGE || f->Etype == ET_LABEL)
            continue;
        if (tuple_isIntKind(f->Etype))
            logInfoAs("actionSyncNext", "Name = %s, Value = %d", f->name, *(int32_t *)f->pValue);
        else if (f->Etype == ET_INT64)
            logInfoAs("actionSyncNext", "Name = %s, Value = %ld", f->name, (long)*(int64_t *)f->pValue);
        else if (f->Etype == ET_FLOAT)
            logInfoAs("actionSyncNext", "Name = %s, Value = %f", f->name, (double)*(float *)f->pValue);
        else if (tuple_isStringKind(f->Etype))
            logInfoAs("actionSyncNext", "Name = %s, Value = %s", f->name, (const char *)f->pValue);
        else
            logWarnAs("actionSyncNext", "Unknown field type = %d", f->Etype);
    }
}

/* The key text of the record the cloud tuple is aimed at; empty for an empty key. */
void recordKey(char *out, size_t size)
{
    fieldDesc *key = tuple_keyField(wines()->cloudTuple);
    if (key->Etype == ET_STRING)
        snprintf(out, size, "%s", (const char *)key->pValue);
    else
        snprintf(out, size, "%d", *(int32_t *)key->pValue);
}

/* ---- the lists -------------------------------------------------------------------------- */

/* Appends n (a zeroed item) for the block data; n is freed when it cannot be listed. */
int32_t appendItem(syncItem *n, void *data, int32_t flags, int index, int32_t *done)
{
    if (!n) {
        logErrorAs("actionAddToList", "Out of memory");
        return -1;
    }
    if (index < 0 || index > 2 || !data) {
        free(n);
        return -1;
    }
    n->data = data;
    n->flags = flags;
    n->done = done;
    if (done)
        *done = 0;
    itemList &l = lists[index];
    if (l.tail)
        l.tail->next = n;
    else
        l.head = n;
    l.tail = n;
    return 0;
}

/*
 * Lists a wine to send: an item aimed at its full block, or for a packed
 * wine an item with its values decoded at the listing (the sync of a large
 * cellar does not give every wine a full block for good; the copies go with
 * the lists at the end of the run).  The sync plug-in reaches the item
 * later, and the wine may meanwhile be edited (which first makes its full
 * block: entrySyncValuesUnpacked aims the item at it, so the item sends what
 * the wine holds then) or stopped (entrySyncWineGone).
 */
int32_t listWine(entryInstData *d, int32_t flags, int index)
{
    syncItem *n = nullptr;
    int32_t rc = -1;
    if (d->data.full) {
        n = (syncItem *)calloc(1, sizeof *n);
        rc = appendItem(n, d->data.full, flags, index, &d->transferred);
    } else {
        const wineData *values = entryWineValues(d);
        if (!values)
            return -1;
        packedItem *p = (packedItem *)calloc(1, sizeof *p);
        if (p)
            memcpy(&p->block, values, sizeof p->block);
        n = p ? &p->item : nullptr;
        rc = appendItem(n, p ? &p->block : nullptr, flags, index, &d->transferred);
    }
    if (rc == 0) {
        try {
            listedItems[d] = n;
        } catch (...) {
            /* Not followed through an edit or a stop: it reports to nobody, so the wine goes again next run.
             */
            logWarnAs("actionLocalList", "Cannot keep track of the item of %s", d->name);
            n->done = nullptr;
        }
    }
    return rc;
}

void appendTombstone(tombstoneItem *t)
{
    itemList &l = lists[LIST_DELETES];
    if (l.tail)
        l.tail->next = &t->item;
    else
        l.head = &t->item;
    l.tail = &t->item;
}

void freeImages(void)
{
    for (labelItem *n = images; n;) {
        labelItem *next = n->next;
        free(n->image); /* never delivered: nobody else has it */
        free(n);
        n = next;
    }
    images = imagesTail = nullptr;
}

/* A tombstone's or a packed wine's item is one allocation with its block; other items point at their wines'
 * full blocks. */
void freeLists(void)
{
    for (itemList &l : lists) {
        for (syncItem *n = l.head; n;) {
            syncItem *next = n->next;
            free(n); /* a tombstone's or packed wine's item is the first member of its allocation */
            n = next;
        }
        l.head = l.tail = nullptr;
    }
    freeImages();
    memset(&localLists, 0, sizeof localLists);
    listedItems.clear();
    listsHandedOn = secondDownload = false;
}

/*
 * Whether a label address may be fetched: https on the host (and port) of
 * the service's base address.  Anything else from a cloud record is not
 * fetched.
 */
bool labelAddressAllowed(const char *url)
{
    const char *base = appInfo.cloudBaseUrl;
    const char *scheme = "https://";
    size_t s = strlen(scheme);
    if (!base || strncmp(base, scheme, s) != 0 || strncmp(url, scheme, s) != 0)
        return false;
    size_t hostLen = strcspn(base + s, "/");
    if (hostLen == 0 || strncmp(base + s, url + s, hostLen) != 0)
        return false;
    char after = url[s + hostLen];
    return after == '/';
}

/* The label check of an added or changed record: a label newer than the last run is listed to fetch. */
void checkLabel(syncRow *row, const char *key)
{
    tableDesc *w = wines();
    char *stamp = syncRowTimeStamp(row);
    if (!w->labelUpdated || !stamp)
        return;
    unsigned char *image = nullptr;
    int32_t size = 0;
    if (!w->labelUpdated(stamp, row->data, &image, &size) || !image)
        return;
    /* The URL is read from the bounded copy: the record's own may lack its terminator. */
    const char *url = cloudRecord.labelURL;
    logInfoAs("actionSyncNext", "Checking Image = %s", url);
    logInfoAs("actionAddToGetImages", "called, url = %s", url);
    labelItem *n = nullptr;
    if (!labelAddressAllowed(url)) {
        logWarnAs("actionAddToGetImages", "The label address %s is not on the service: not fetched", url);
    } else if (!(n = (labelItem *)calloc(1, sizeof *n))) {
        logErrorAs("actionAddToGetImages", "Out of memory");
    }
    if (!n) {
        /* The buffer was made for this record alone. */
        ((wineData *)row->data)->labelImage = nullptr;
        free(image);
        return;
    }
    snprintf(n->url, sizeof n->url, "%s", url);
    n->image = image;
    n->size = size;
    snprintf(n->key, sizeof n->key, "%s", key);
    if (imagesTail)
        imagesTail->next = n;
    else
        images = n;
    imagesTail = n;
}

/* Drops a wine's pending label fetch (the user kept the local version). */
void dropLabel(const char *key, syncRow *row)
{
    labelItem *prev = nullptr;
    for (labelItem *n = images; n; prev = n, n = n->next) {
        if (strcmp(n->key, key) != 0)
            continue;
        if (prev)
            prev->next = n->next;
        else
            images = n->next;
        if (imagesTail == n)
            imagesTail = prev;
        if (row && row->data && ((wineData *)row->data)->labelImage == n->image)
            ((wineData *)row->data)->labelImage = nullptr;
        free(n->image);
        free(n);
        return;
    }
}

/* ---- applying the cloud's records --------------------------------------------------------- */

int continueChain(FSMInfo *me, syncRow *row)
{
    if (row && row->next)
        return cellarPost(me, EVDIR_ONEWAY, entry.master->plugId, ENTRY_EV_SYNC_NEXT, (intptr_t)row->next) < 0
                   ? -1
                   : 0;
    return postSync(me, SYNC_EV_OK, 0) < 0 ? -1 : 0;
}

/*
 * A record that could not be applied ends the run as failed: the chain
 * stops here, and without this the sync plug-in would wait for it forever
 * (and every later "Sync" would find a run still going).
 */
int failRun(FSMInfo *me)
{
    logWarnAs("actionSyncNext", "A record of the cloud could not be applied: the synchronisation ends");
    return postSync(me, SYNC_EV_FAILED, 0) < 0 ? -1 : 0;
}

/* The delete list's item of the key (the record in work's), and the item before it; none when not listed. */
syncItem *listedDeletion(const char *key, syncItem **before = nullptr)
{
    fieldDesc *k = tuple_keyField(wines()->cloudTuple);
    syncItem *prev = nullptr;
    for (syncItem *n = lists[LIST_DELETES].head; n; prev = n, n = n->next) {
        const wineData *b = (const wineData *)n->data;
        const char *listed = (const char *)b + ((const char *)k->pValue - (const char *)&cloudRecord);
        if (k->Etype == ET_STRING ? strncmp(listed, key, ENTRY_NAME_SIZE) == 0
                                  : *(const int32_t *)listed == *(const int32_t *)k->pValue) {
            if (before)
                *before = prev;
            return n;
        }
    }
    return nullptr;
}

bool inDeleteList(const char *key)
{
    return listedDeletion(key) != nullptr;
}

/* Removes the tombstone row stored under the key (a row of that key that is no tombstone stays). */
void deleteTombstoneRow(const char *storedKey)
{
    tableDesc *w = wines();
    int h = entryDbHandle();
    fieldDesc *key = tuple_keyField(w->recordTuple);
    int32_t *status = entrySyncWord(w->recordTuple);
    memset(w->valueBlock, 0, (size_t)w->valueSize);
    if (key->Etype == ET_STRING)
        snprintf((char *)key->pValue, (size_t)key->Max_len + 1, "%s", storedKey);
    else
        *(int32_t *)key->pValue = (int32_t)strtol(storedKey, nullptr, 10);
    if (db_findEntry(h, -1) == 0 && status && *status == WINE_SYNC_DELETED)
        db_deleteEntry(h);
    for (fieldDesc *f = &w->recordTuple->firstField; f; f = f->next)
        if (f->Etype == ET_IMAGE) {
            free(f->pValue);
            f->pValue = nullptr;
        }
}

/*
 * A cloud change of a wine deleted here: the tombstone leaves the delete
 * list and its row goes in the batch's transaction, so the deletion is not
 * sent and the change is kept on every device.  A failed commit rolls the
 * removal back, and the next run finds the tombstone again.
 */
void withdrawTombstone(const char *key)
{
    syncItem *before = nullptr;
    syncItem *n = listedDeletion(key, &before);
    if (!n || n->flags != 0)
        return;
    logWarnAs("actionSyncNext", "%s was deleted here and changed on another device: the changed wine is kept",
              key);
    itemList &l = lists[LIST_DELETES];
    if (before)
        before->next = n->next;
    else
        l.head = n->next;
    if (l.tail == n)
        l.tail = before;
    tombstoneItem *t = (tombstoneItem *)n;
    deleteTombstoneRow(t->storedKey);
    free(t);
}

/* The wine takes the cloud's version: every value, its own label image kept. */
int32_t takeCloudVersion(entryInstData *d, const wineData *cloud, int32_t state)
{
    return entryWineEdit(d, [&](wineData *values) {
        unsigned char *image = values->labelImage;
        memcpy(values, cloud, sizeof *values);
        values->labelImage = image;
        int32_t *word = entrySyncWord(entryWineView(d));
        if (word)
            rewriteLowBits(word, state);
    });
}

/*
 * The records the master applies by itself are applied a batch at a time:
 * the stored rows of up to APPLY_BATCH records in one transaction (one
 * commit instead of one per wine), and the wines made for them only once
 * the commit stood, so a wine is never shown that the cellar file does not
 * hold.  A batch ends at a record its wine must apply (a change, or a
 * deletion of a wine here), so the transaction never outlives this event:
 * nothing else writes meanwhile and no chooser waits on it.  The batch
 * bound keeps the loop free for Cancel and the progress between batches.
 */
enum { APPLY_BATCH = 250 };

enum applyOutcome { APPLY_NEXT, APPLY_BY_WINE, APPLY_LATER, APPLY_FAILED };

struct applyBatch {
    std::vector<syncRow *> added;
    std::unordered_set<std::string> keys; /* every key the batch touched */
};

/* The record in work with its key; false for a record without one. */
bool loadRecord(syncRow *row, char *key, size_t size)
{
    boundedCopy(row->data, &cloudRecord);
    recordKey(key, size);
    return key[0] != '\0';
}

/* The record in work as a new wine's values, SYNCED: what the add stores and the new wine takes. */
void stageCloudWine(void)
{
    cloudRecord.syncStatus = WINE_SYNC_SYNCED;
    memcpy(wines()->valueBlock, &cloudRecord, sizeof cloudRecord);
}

/* One record the master may settle alone, inside the batch's transaction. */
applyOutcome applyHere(syncRow *row, applyBatch &batch)
{
    char key[ENTRY_NAME_SIZE];
    if (syncRowIsOwn(row))
        return APPLY_NEXT; /* what this run sent, unchanged since */
    if (!loadRecord(row, key, sizeof key))
        return APPLY_NEXT;
    if (batch.keys.count(key))
        return APPLY_LATER; /* the same key again: after the batch's wines exist */
    logRecord();
    bool deletion = cloudRecord.syncStatus != 0;
    if (deletion && inDeleteList(key))
        return APPLY_NEXT; /* deleted here too: the tombstone settles it */
    if (!deletion)
        withdrawTombstone(key);
    if (entryFindWine(key))
        return APPLY_BY_WINE;
    if (deletion)
        return APPLY_NEXT;
    /* A cloud record no wine has: a new stored wine, SYNCED. */
    stageCloudWine();
    if (db_addEntry(entryDbHandle(), -1) < 0) {
        logWarnAs("actionSyncNext", "Could not add %s to the database", key);
        return APPLY_FAILED;
    }
    batch.keys.insert(key);
    batch.added.push_back(row);
    return APPLY_NEXT;
}

/*
 * Commits the batch, then makes its wines and lists their labels.  A failed
 * commit is rolled back whole, and none of its wines is made or counted.
 */
bool finishBatch(applyBatch &batch)
{
    int h = entryDbHandle();
    if (db_save(h) < 0 || db_transaction(h, DB_COMMIT) < 0) {
        logWarnAs("actionSyncNext", "Could not store %zu records of the cloud", batch.added.size());
        db_transaction(h, DB_ROLLBACK);
        return false;
    }
    for (syncRow *row : batch.added) {
        char key[ENTRY_NAME_SIZE];
        loadRecord(row, key, sizeof key);
        stageCloudWine();
        if (!entryNewWine(key))
            return false;
        cloudRecords++;
        checkLabel(row, key);
    }
    return true;
}

/* A record for a wine here: a deletion it carries out, or a change (the wine continues the chain). */
int32_t handToWine(FSMInfo *me, syncRow *row)
{
    char key[ENTRY_NAME_SIZE];
    loadRecord(row, key, sizeof key);
    entryInstData *d = entryFindWine(key);
    if (!d)
        return -1;
    if (cloudRecord.syncStatus != 0) {
        cloudRecords++;
        if (postToWine(me, d, ENTRY_EV_SYNC_DELETE, 1) < 0)
            return -1;
        return continueChain(me, row);
    }
    if (postToWine(me, d, ENTRY_EV_SYNC_CHANGE, (intptr_t)row) < 0)
        return -1;
    checkLabel(row, key);
    return 0;
}

/* ---- the end of a run ------------------------------------------------------------------------ */

/* Purges the tombstones whose deletion reached the cloud; the others wait for the next run. */
void purgeSentTombstones(void)
{
    for (syncItem *n = lists[LIST_DELETES].head; n; n = n->next) {
        if (n->flags != 0 || !n->done || !*n->done)
            continue;
        /* A row of that key that is no tombstone any more (a wine made again under it) stays. */
        deleteTombstoneRow(((tombstoneItem *)n)->storedKey);
    }
    db_save(entryDbHandle());
}

/* A wine whose transfer the run confirmed: SYNCED (or its NO_SYNC mark alone) and stored. */
int32_t settleWine(entryInstData *d)
{
    int32_t word = 0;
    bool sent = d->transferred != 0;
    d->transferred = 0;
    if (entryWineSyncWord(d, &word) < 0 || !sent)
        return 0;
    if (word & WINE_NO_SYNC) {
        if (lowBits(word) == 0)
            return 0;
        logInfoAs("actionDoneLists", "Updating flag for %s (NO_SYNC)", d->name);
        word = WINE_NO_SYNC;
    } else if (word & (WINE_SYNC_ADDED | WINE_SYNC_CHANGED)) {
        logInfoAs("actionDoneLists", "Updating flag for %s", d->name);
        rewriteLowBits(&word, WINE_SYNC_SYNCED);
    } else {
        return 0;
    }
    if (entrySetWineSyncWord(d, word) < 0)
        return -1;
    return entryStoreWine(d, nullptr);
}

/* The wines the settling of a run rewrote, with their words before, for a rollback. */
struct settledWine {
    entryInstData *wine;
    int32_t before;
};
std::vector<settledWine> settled;
int32_t settleFailures = 0;

void settleOne(entryInstData *d)
{
    int32_t was = 0;
    bool has = entryWineSyncWord(d, &was) == 0;
    int32_t now = was;
    if (settleWine(d) < 0) {
        settleFailures++;
        if (has)
            entrySetWineSyncWord(d, was); /* not stored: it stays to be sent */
    } else if (has && entryWineSyncWord(d, &now) == 0 && now != was) {
        settled.push_back({d, was});
    }
}

/*
 * The end of a run in one transaction: the tombstones whose deletion the
 * cloud took are purged and every wine whose transfer it took is settled,
 * whether the run ended well or broke off later.  A confirmed deletion kept
 * for the next run would be sent again and would remove a wine that another
 * device made anew under that key in between.  When the commit fails the
 * cellar file keeps what it had, and so do the wines: their words go back,
 * so they are sent again next time rather than shown as sent and stored as
 * not.
 */
int32_t settleRun(void)
{
    int h = entryDbHandle();
    if (h < 0 || db_transaction(h, DB_BEGIN) < 0)
        return -1;
    settled.clear();
    settleFailures = 0;
    purgeSentTombstones();
    entryForEachWine(settleOne);
    if (db_transaction(h, DB_COMMIT) == 0) {
        settled.clear();
        return settleFailures ? -1 : 0;
    }
    logWarnAs("actionSyncDone", "Could not store the settled wines: they are sent again next time");
    db_transaction(h, DB_ROLLBACK);
    for (const settledWine &s : settled) {
        entrySetWineSyncWord(s.wine, s.before);
        s.wine->transferred = 0;
    }
    settled.clear();
    return -1;
}

void clearTransferred(entryInstData *d)
{
    d->transferred = 0;
}

void turnSyncModeOn(void)
{
    if (!entry.syncMode)
        logInfoAs("actionSyncDone", "Turning on Sync mode");
    entry.syncMode = 1;
}

/* The selection a run shows first: the wines by Sync State, "Sync'ed" among them. */
char syncedText[] = "Sync'ed";
char *syncedTexts[] = {syncedText};

} // namespace

namespace entryfsm
{

void entrySyncValuesUnpacked(entryInstData *d)
{
    auto it = listedItems.find(d);
    if (it != listedItems.end())
        it->second->data = d->data.full;
}

void entrySyncWineEdited(entryInstData *d)
{
    d->transferred = 0;
    /* An item not yet handed on sends what the wine holds when it goes; one on its way may be sent already.
     */
    auto it = listedItems.find(d);
    if (it != listedItems.end() && it->second->spare)
        it->second->done = nullptr;
}

void entrySyncWineGone(entryInstData *d)
{
    auto it = listedItems.find(d);
    if (it == listedItems.end())
        return;
    /* The flag goes with the wine (the block the item points at is kept); its address may come again. */
    it->second->done = nullptr;
    listedItems.erase(it);
}

int32_t actionScan(actionArgs *a)
{
    FSMInfo *me = a->fsmInfo;
    tableDesc *w = wines();
    if (!isMaster(a) || !w)
        return 0;
    if (runActive) {
        logInfo("A synchronisation is already running");
        return 0;
    }
    if (filtersActive) {
        if (cellarPostOneWay(me, EV_GUI_FILTER_RESET, 0) < 0)
            return -1;
    } else if (!selectorGroupingFlag) {
        int32_t n = -1;
        for (int32_t i = 0; i < w->numSelectors; i++)
            if (w->selectors[i].fieldNum == WF_SYNC_STATUS)
                n = i;
        selectorFilter sel = {1, 1, 1, 1, 0, 0, syncedTexts};
        if (n >= 0 && cellarPostOneWay(me, GROUP_BY_FIRST + n, 0, &sel, (int32_t)sizeof sel) < 0)
            return -1;
    }
    if (cellarPostOneWay(me, EV_GUI_CLEAR_DETAILS, 1) < 0)
        return -1;

    freeLists();
    cloudRecords = 0;
    entryForEachWine(clearTransferred);
    int h = entryDbHandle();
    int32_t *status = entrySyncWord(w->recordTuple);
    if (h < 0 || !status)
        return -1;
    *status = WINE_SYNC_DELETED;
    int count = db_loadIndex(h, w->recordTuple->cleanupField);
    if (count < 0)
        return -1;
    fieldDesc *key = tuple_keyField(w->cloudTuple);
    for (int i = 0; i < count; i++) {
        const char *stored = db_getIndexEntry(h, i);
        if (!stored)
            continue;
        tombstoneItem *t = (tombstoneItem *)calloc(1, sizeof *t);
        if (!t) {
            logError("Out of memory");
            return -1;
        }
        snprintf(t->storedKey, sizeof t->storedKey, "%s", stored);
        w->updateTuplePointers(w->cloudTuple, &t->block, 1);
        if (key->Etype == ET_STRING) {
            char *text = (char *)key->pValue;
            snprintf(text, (size_t)key->Max_len + 1, "%s", stored);
            size_t n = strlen(text);
            if (n > 0 && text[n - 1] == '=')
                text[n - 1] = '\0';
        } else {
            *(int32_t *)key->pValue = (int32_t)strtol(stored, nullptr, 10);
        }
        logInfo("Adding delete item %s", stored);
        t->item.data = &t->block;
        t->item.flags = 0;
        t->item.done = &t->done;
        appendTombstone(t);
    }

    request.fixup = w->updateTuplePointers;
    request.recordTuple = w->cloudTuple;
    request.blockSize = w->valueSize;
    request.listEvent = ENTRY_EV_SYNC_LIST;
    request.doneEvent = ENTRY_EV_SYNC_DONE;
    request.localListEvent = ENTRY_EV_LOCAL_LIST;
    request.choiceEvent = ENTRY_EV_SYNC_CHOICE;
    request.imageEvent = ENTRY_EV_IMAGE_UPDATE;
    request.labelUpdated = w->labelUpdated;
    if (cellarPostOneWay(me, EV_GUI_FREEZE_THUMBS, 1) < 0)
        return -1;
    if (postSync(me, SYNC_EV_START, 0, &request, (int32_t)sizeof request) < 0)
        return -1;
    runActive = 1;
    return 0;
}

int32_t actionAccount(actionArgs *a)
{
    logInfo("called");
    return cellarPostOneWay(a->fsmInfo, CLOUD_EV_ACCOUNT, ENTRY_EV_CLOUD_DONE) < 0 ? -1 : 0;
}

int32_t actionCloudDone(actionArgs *a)
{
    FSMInfo *me = a->fsmInfo;
    int32_t p = accountPresent ? 1 : 0;
    logInfo("called, AccountPresent = %d", p);
    int32_t create[2] = {ENTRY_EV_CREATE_ACCOUNT, !p};
    int32_t show[2] = {ENTRY_EV_ACCOUNT_INFO, p};
    int32_t button[2] = {ENTRY_EV_SCAN, p};
    if (cellarPostOneWay(me, EV_GUI_MENU_STATE, 1, create, (int32_t)sizeof create) < 0 ||
        cellarPostOneWay(me, EV_GUI_MENU_STATE, 1, show, (int32_t)sizeof show) < 0 ||
        cellarPostOneWay(me, EV_GUI_CONTROL_STATE, 1, button, (int32_t)sizeof button) < 0 ||
        cellarPostOneWay(me, CLOUD_EV_SYNC_DATA, 0) < 0)
        return -1;
    if (!cloudCleared)
        return 0;
    turnSyncModeOn();
    int h = entryDbHandle();
    if (h < 0 || db_deleteCleanup(h, WINE_SYNC_DELETED) < 0)
        return -1;
    cloudCleared = 0;
    if (postSync(me, SYNC_EV_RESET_TS, 0) < 0 || postEveryWine(me, ENTRY_EV_CLEAR_SYNC, 0) < 0 ||
        cellarPostOneWay(me, EV_GROUP_REFRESH, 0) < 0)
        return -1;
    return 0;
}

int32_t actionSyncList(actionArgs *a)
{
    if (!isMaster(a))
        return 0;
    syncRow *first = (syncRow *)a->value;
    if (listsHandedOn && !secondDownload) {
        /* The first download's labels were fetched with the uploads: the second lists its own. */
        secondDownload = true;
        freeImages();
    }
    if (first)
        return cellarPost(a->fsmInfo, EVDIR_ONEWAY, entry.master->plugId, ENTRY_EV_SYNC_NEXT,
                          (intptr_t)first) < 0
                   ? -1
                   : 0;
    /* The cloud has no more: from here on saves count as local changes (a first run starts it). */
    turnSyncModeOn();
    return postSync(a->fsmInfo, SYNC_EV_APPLIED, 0) < 0 ? -1 : 0;
}

int32_t actionSyncNext(actionArgs *a)
{
    FSMInfo *me = a->fsmInfo;
    syncRow *row = (syncRow *)a->value;
    tableDesc *w = wines();
    if (!isMaster(a) || !w)
        return 0;
    if (!row || !row->data)
        return continueChain(me, nullptr);
    if (db_transaction(entryDbHandle(), DB_BEGIN) < 0)
        return failRun(me);
    applyBatch batch;
    applyOutcome outcome = APPLY_NEXT;
    syncRow *last = nullptr; /* the last record the batch consumed */
    int n = 0;
    for (syncRow *r = row; r && r->data && n < APPLY_BATCH; r = r->next, n++) {
        outcome = applyHere(r, batch);
        if (outcome != APPLY_NEXT)
            break;
        last = r;
    }
    bool stored = finishBatch(batch);
    if (!stored || outcome == APPLY_FAILED)
        return failRun(me);
    syncRow *rest = last ? last->next : row;
    if (outcome == APPLY_BY_WINE)
        return handToWine(me, rest) < 0 ? failRun(me) : 0; /* the wine continues the chain */
    if (!last || !rest || !rest->data)
        return continueChain(me, last);
    return cellarPost(me, EVDIR_ONEWAY, entry.master->plugId, ENTRY_EV_SYNC_NEXT, (intptr_t)rest) < 0 ? -1
                                                                                                      : 0;
}

int32_t actionSyncChange(actionArgs *a)
{
    entryInstData *d = wineOf(a);
    syncRow *row = (syncRow *)a->value;
    if (!d || !row || !row->data)
        return 0;
    int32_t word = 0;
    if (entryWineSyncWord(d, &word) < 0)
        return -1;
    if (word & (WINE_SYNC_ADDED | WINE_SYNC_CHANGED)) {
        tableDesc *w = wines();
        if (!conflictTuple) {
            conflictTuple = (tuple *)malloc((size_t)w->recordSize);
            if (!conflictTuple) {
                logError("Out of memory");
                return -1;
            }
            memcpy(conflictTuple, w->recordTuple, (size_t)w->recordSize);
        }
        boundedCopy(row->data, &conflictBlock);
        w->updateTuplePointers(conflictTuple, &conflictBlock, 0);
        /* The chooser shows the wine's own record beside the cloud's. */
        tuple *local = entryRecord(d);
        if (!local)
            return -1;
        syncConflict c = {conflictTuple, local, row};
        return cellarPostOneWay(a->fsmInfo, SYNC_EV_CONFLICT, d->fsm->plugId, &c, (int32_t)sizeof c) < 0 ? -1
                                                                                                         : 0;
    }
    if (word & WINE_NO_SYNC) {
        logInfo("Cannot change entry with NO_SYNC bit on");
    } else {
        wineData cloud;
        boundedCopy(row->data, &cloud);
        if (takeCloudVersion(d, &cloud, WINE_SYNC_SYNCED) < 0 || entryStoreWine(d, nullptr) < 0)
            return failRun(a->fsmInfo);
    }
    return continueChain(a->fsmInfo, row);
}

int32_t actionSyncChoice(actionArgs *a)
{
    entryInstData *d = wineOf(a);
    logTrace("called, %d", (int)a->value);
    syncConflict c;
    if (!d || !a->payload || *a->payloadLen < (int32_t)sizeof c)
        return -1;
    memcpy(&c, a->payload, sizeof c);
    int32_t word = 0;
    if (entryWineSyncWord(d, &word) < 0)
        return -1;
    int32_t kept = 0;
    if (a->value) {
        dropLabel(d->name, c.row);
        rewriteLowBits(&word, WINE_SYNC_CHANGED | WINE_SYNC_IMAGE_CHANGED);
        d->transferred = 0; /* an upload earlier in the run is not what the cloud holds now */
        kept = entrySetWineSyncWord(d, word);
    } else {
        wineData cloud;
        boundedCopy(c.row ? c.row->data : &conflictBlock, &cloud);
        kept = takeCloudVersion(d, &cloud, WINE_SYNC_SYNCED);
    }
    if (kept < 0 || entryStoreWine(d, nullptr) < 0)
        return failRun(a->fsmInfo);
    return continueChain(a->fsmInfo, c.row);
}

int32_t actionSyncDelete(actionArgs *a)
{
    entryInstData *d = wineOf(a);
    if (!d) {
        logWarn("Entry master cannot be deleted");
        return -1;
    }
    int32_t word = 0;
    if (entryWineSyncWord(d, &word) == 0 && (word & WINE_NO_SYNC)) {
        logInfo("Cannot delete entry with NO_SYNC bit on");
        return 0;
    }
    logInfo("Delete Command for entry %s", d->name);
    /* The cloud's own deletion: nothing is left to tell the cloud, so no tombstone. */
    if (entryDeleteStored(d, 0) < 0)
        return -1;
    if (tolvarDeleteInstance(entry.master, a->fsmInfo) < 0) {
        logWarn("Could not delete self");
        return -1;
    }
    return 1;
}

int32_t actionLocalList(actionArgs *a)
{
    if (!isMaster(a))
        return 0;
    FSMInfo *me = a->fsmInfo;
    if (!listsHandedOn && postEveryWine(me, ENTRY_EV_FORM_LISTS, 0) < 0)
        return -1;
    return cellarPost(me, EVDIR_ONEWAY, tolvarGetMyId(me), ENTRY_EV_LOCAL_LIST_CONT, 0) < 0 ? -1 : 0;
}

int32_t actionFormLists(actionArgs *a)
{
    entryInstData *d = wineOf(a);
    if (!d || !d->saved)
        return 0; /* a new wine not saved yet is nothing the cloud can have */
    int32_t word = 0;
    if (entryWineSyncWord(d, &word) < 0)
        return 0;
    if (word & WINE_NO_SYNC) {
        if (lowBits(word) == 0)
            return 0;
        return listWine(d, 1, LIST_DELETES);
    }
    if (lowBits(word) == 0) {
        word |= WINE_SYNC_ADDED;
        if (entrySetWineSyncWord(d, word) < 0)
            return -1;
    }
    if (!(word & (WINE_SYNC_ADDED | WINE_SYNC_CHANGED)))
        return 0;
    /* The sync sends the label from the value block: one the start left in the file is read first.  A
     * wine whose label cannot be read now is not listed, so it goes with the next run. */
    if ((word & (WINE_SYNC_ADDED | WINE_SYNC_IMAGE_CHANGED)) && entryLoadLabel(d) < 0) {
        logWarn("%s is not sent: its label could not be read", d->name);
        return 0;
    }
    logInfo("Adding to list: %s", d->name);
    return listWine(d, word, (word & WINE_SYNC_ADDED) ? LIST_ADDS : LIST_CHANGES);
}

int32_t actionLocalListCont(actionArgs *a)
{
    if (!isMaster(a))
        return 0;
    localLists.images = images;
    localLists.deletes = secondDownload ? nullptr : lists[LIST_DELETES].head;
    localLists.adds = secondDownload ? nullptr : lists[LIST_ADDS].head;
    localLists.changes = secondDownload ? nullptr : lists[LIST_CHANGES].head;
    listsHandedOn = true;
    return postSync(a->fsmInfo, SYNC_EV_OK, (intptr_t)&localLists) < 0 ? -1 : 0;
}

int32_t actionSyncDone(actionArgs *a)
{
    if (!isMaster(a))
        return 0;
    FSMInfo *me = a->fsmInfo;
    logInfo("called, rc = %d", (int)a->value);
    int32_t rc = 0;
    if (a->value)
        turnSyncModeOn();
    if (settleRun() < 0)
        rc = -1;
    if (postEveryWine(me, ENTRY_EV_DONE_LISTS, a->value) < 0)
        rc = -1;
    freeLists();
    runActive = 0;
    if (cellarPostOneWay(me, EV_GUI_FREEZE_THUMBS, 0) < 0 || cellarPostOneWay(me, EV_GROUP_REFRESH, 0) < 0 ||
        (cloudRecords == 0 && cellarPostOneWay(me, EV_GUI_REFRESH_VIEWS, 0) < 0) ||
        cellarPostOneWay(me, EV_GROUP_UNGROUP, 0) < 0)
        rc = -1;
    return rc;
}

int32_t actionDoneLists(actionArgs *a)
{
    entryInstData *d = wineOf(a);
    return d ? settleWine(d) : 0;
}

int32_t actionClearSync(actionArgs *a)
{
    entryInstData *d = wineOf(a);
    if (!d)
        return 0;
    int32_t word = 0;
    if (entryWineSyncWord(d, &word) < 0)
        return -1;
    rewriteLowBits(&word, 0);
    if (entrySetWineSyncWord(d, word) < 0)
        return -1;
    return d->saved ? entryStoreWine(d, nullptr) : 0;
}

int32_t actionImageUpdate(actionArgs *a)
{
    entryInstData *d = wineOf(a);
    unsigned char *image = (unsigned char *)a->value;
    if (!d)
        return 0;
    /* Only a buffer listed for this wine is taken: from here on the wine owns it. */
    labelItem *item = nullptr;
    for (labelItem *n = images; n && !item; n = n->next)
        if (n->image && n->image == image && strcmp(n->key, d->name) == 0)
            item = n;
    if (!image || !item) {
        logWarn("No label image of %s was asked for at %p", d->name, (void *)image);
        return -1;
    }
    item->image = nullptr;
    const wineData *values = entryWineValues(d);
    if (d->labelPending && !d->copy && values && !values->labelImage) {
        /* The label the start left in the file is replaced unread: the new one is in place before the
         * record is made, so the record never shows the old one. */
        if (entryWineEdit(d, [&](wineData *v) { v->labelImage = image; }) == 0)
            d->labelPending = 0;
    }
    tuple *record = entryRecord(d);
    if (!record)
        return -1;
    fieldDesc *field = nullptr;
    for (fieldDesc *f = &record->firstField; f && !field; f = f->next)
        if (f->Etype == ET_IMAGE)
            field = f;
    if (!field)
        return -1;
    /* The record is aimed at the wine's full block. */
    wineData *full = d->data.full;
    if (full->labelImage != image)
        entryRetireImage(full->labelImage); /* a form or a thumbnail may still show the old one */
    field->pValue = image;
    field->dispWidth = WINE_LABEL_BYTES;
    wines()->updateImage(record, full);
    entryLabelReplaced(d);
    return entryStoreWine(d, image);
}

} // namespace entryfsm
