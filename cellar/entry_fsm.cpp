/*
 * The entry plug-in's state machine: its registration and action table, the
 * master's start and first refresh, the start and stop of wine instances, the
 * add, save, rename and delete of a wine, another database file, and the
 * FiltFlags settings block.  A wine's values and record copy (packed values,
 * the full block, the record copy made on first need, labels read on first
 * need, what is retired when a wine stops) live in entry_values.cpp, whose
 * header states their rules.
 *
 * The shared wine record (the wines table's record tuple over its value
 * block) is this thread's scratch area for every database call: an instance's
 * block is copied in, one call is made, and no label image stays aimed at from
 * it afterwards, so an image always belongs to exactly one instance.
 *
 * The start leaves the stored label images in the file: a wine whose row
 * holds one is marked labelPending (entry_values.h says when it is read and
 * how a list shows it without reading it).
 *
 * Start-up cost is linear in the number of stored wines: one read of the
 * table and one instance per row, nothing that walks the other instances.
 *
 * A cellar file the start cannot open, or cannot read whole, is named with
 * the reason the database layer noted in a "Cannot Open Cellar" box and let
 * go (winesHandle stays -1), so nothing is ever written to it; the wines read
 * before a fault stay shown, and every add, save, deletion and Sync is then
 * refused with a "Not Saved" box.  Wines past a plug-in slot's 99,999
 * instances stay in the file, and a "Cellar Full" box says so.
 */
#include "cellar/entry_fsm.h"

#include "cellar/cellar_hooks.h"
#include "cellar/cellar_post.h"
#include "cellar/entry_internal.h"
#include "cellar/entry_values.h"
#include "cellar/group_fsm.h"
#include "cellar/grouping_records.h"
#include "cellar/gui_requests.h"
#include "cellar/window_records.h"
#include "cellar/wine_names.h"
#include "cloud/cloud_plugin.h"
#include "framework/dialog.h"
#include "framework/event_manager.h"
#include "framework/fsm_services.h"
#include "framework/fsm_tools.h"
#include "framework/log.h"
#include "platform/platform.h"
#include "storage/db.h"
#include "storage/number_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

LOG_MODULE("entry", LOG_ERR | LOG_WARN);

int32_t filtersActive = 0;
int32_t shownEntries = 0;

namespace entryfsm
{
entryModule entry = {nullptr, nullptr, nullptr, {0}, "", "", 1, 0};
int winesHandle = -1;

tuple *sharedTuple(void)
{
    tableDesc *w = entryWines();
    return w ? w->recordTuple : nullptr;
}

/* The image field of a record, or null. */
fieldDesc *imageField(tuple *t)
{
    for (fieldDesc *f = t ? &t->firstField : nullptr; f; f = f->next)
        if (f->Etype == ET_IMAGE)
            return f;
    return nullptr;
}
} // namespace entryfsm
using namespace entryfsm;

namespace
{

/* Set at start-up (main thread) before the framework thread exists; read-only afterwards. */
fieldValidator chainedValidator = nullptr;
FSMInfo *masterInfo = nullptr; /* read by keyValidator on the GUI thread */
entryInstData *masterRec = nullptr;

int32_t firstRefresh = 1;
/* Set when the framework refused a wine instance: the entry's plug-in slot holds no more. */
bool slotFull = false;
actionCell cells[ENTRY_STATES * ENTRY_EVENTS];
menuDef popup[ENTRY_EVENTS];
char deleteText[80] = "Do you really want to Delete entry?";

/* The FiltFlags block of the settings file. */
struct flagBlockRecord {
    tuple t;
    fieldDesc dbNameField;
};
flagBlockRecord flagRecord;
int32_t flagWord = 0;
int flagBlockId = -1;
const int32_t FLAGS_ABSENT = -1;

/* The filter items handed to the main window: six filters, then up to seven more and the end. */
FilterDescriptor items[WINE_SCHEMA_FILTERS + 8];

/*
 * The wines by name, for the look-ups the synchronisation makes: a cloud
 * record's key finds its wine among the entry's own instances in constant
 * time (a search of the instance tree would also see the master and other
 * plug-ins' instances, and walk every slot).  Kept by the instance's start,
 * rename and stop.
 */
wineNameIndex byName;

void nameAdd(entryInstData *d)
{
    byName.add(d);
}

void nameRemove(entryInstData *d)
{
    byName.remove(d);
}

bool isMaster(const entryInstData *d)
{
    return d && d == masterRec;
}

/* The field of a record copy that stands where `shared` stands in the shared record. */
fieldDesc *fieldInCopy(tuple *copy, const fieldDesc *shared)
{
    return (fieldDesc *)((char *)copy + ((const char *)shared - (const char *)sharedTuple()));
}

void copyName(char *dst, const char *src)
{
    size_t n = strnlen(src, ENTRY_NAME_SIZE - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

/* The key field's value as the text an instance is named by; -1 for a kind keys cannot have. */
int keyText(const fieldDesc *f, char *buf, size_t size)
{
    switch (f->Etype) {
    case ET_INT:
    case ET_INT_TEXT:
    case ET_INT64:
    case ET_FLOAT: return numText_ofField(f, buf, size);
    case ET_STRING: {
        /* Once per stored wine at start: a plain copy rather than a formatted one. */
        if (size == 0)
            return -1;
        size_t n = strnlen((const char *)f->pValue, size - 1);
        memcpy(buf, f->pValue, n);
        buf[n] = '\0';
        return (int)n;
    }
    default: logWarnAs("keyText", "Unknown field type = %d", f->Etype); return -1;
    }
}

/*
 * Writes a key text into the key field.  Integers read with the base their
 * prefix gives (0x, a leading 0) when prefixBase is set, else as decimals.
 */
int writeKey(fieldDesc *f, const char *text, bool prefixBase)
{
    switch (f->Etype) {
    case ET_INT64: *(int64_t *)f->pValue = strtoll(text, nullptr, prefixBase ? 0 : 10); return 0;
    case ET_INT:
    case ET_INT_TEXT: *(int32_t *)f->pValue = (int32_t)strtol(text, nullptr, prefixBase ? 0 : 10); return 0;
    case ET_FLOAT: {
        double v = 0;
        numText_toDouble(text, &v);
        *(float *)f->pValue = (float)v;
        return 0;
    }
    case ET_STRING: {
        size_t n = strnlen(text, (size_t)f->Max_len);
        memcpy(f->pValue, text, n);
        ((char *)f->pValue)[n] = '\0';
        return 0;
    }
    default: logWarnAs("writeKey", "Invalid index type: %d", f->Etype); return -1;
    }
}

/* The Sync Status word of a record (its cleanup field), or null. */
int32_t *syncWord(tuple *t)
{
    return t && t->cleanupField && t->cleanupField->pValue ? (int32_t *)t->cleanupField->pValue : nullptr;
}

/* Lets go of every label image the shared record aims at: they belong to instances. */
void releaseSharedImages(void)
{
    tuple *s = sharedTuple();
    for (fieldDesc *f = s ? &s->firstField : nullptr; f; f = f->next)
        if (f->Etype == ET_IMAGE) {
            f->pValue = nullptr;
            f->dispWidth = 0;
        }
    tableDesc *w = entryWines();
    if (w && w->updateImage)
        w->updateImage(s, w->valueBlock);
}

/* Frees the label images a find loaded into the shared record for a row that becomes no wine. */
void freeSharedImages(void)
{
    tuple *s = sharedTuple();
    for (fieldDesc *f = s ? &s->firstField : nullptr; f; f = f->next)
        if (f->Etype == ET_IMAGE)
            free(f->pValue);
    releaseSharedImages();
}

/* Adds the copy's values of the helper fields to their in-memory lists. */
void helperListsAdd(tuple *copy, bool onlyChangedAndUsed)
{
    schemaSet *set = entry.schema;
    for (int i = 1; set && copy && i < set->numTables; i++) {
        tableDesc &t = set->tables[i];
        if (!t.linkedField || !t.inMemory)
            continue;
        fieldDesc *f = fieldInCopy(copy, t.linkedField);
        if (!tuple_isStringKind(f->Etype) || !f->pValue)
            continue;
        if (onlyChangedAndUsed &&
            (!f->bChanged || (f->Etype != ET_CHOICE_STRING && f->Etype != ET_CHAIN_STRING) ||
             t.values.count < 1))
            continue;
        sortedListInsert(&t.values, (const char *)f->pValue);
    }
}

/* ---- the FiltFlags block ------------------------------------------------------ */

void buildFlagRecord(void)
{
    memset(&flagRecord, 0, sizeof flagRecord);
    fieldDesc &flags = flagRecord.t.firstField;
    snprintf(flags.name, sizeof flags.name, "FiltFlags");
    flags.Etype = ET_INT;
    flags.Max_len = 10;
    flags.pValue = &flagWord;
    flags.next = &flagRecord.dbNameField;
    fieldDesc &name = flagRecord.dbNameField;
    snprintf(name.name, sizeof name.name, "dbName");
    name.Etype = ET_STRING;
    name.Max_len = ENTRY_DB_NAME_SIZE - 1;
    name.pValue = entry.dbName;
}

/* ---- instances ------------------------------------------------------------------ */

/* The dialogBuild hook: a wine's dialog is its record copy. */
int32_t buildDialog(FSMInfo *f, int32_t slot)
{
    entryInstData *d = f ? (entryInstData *)f->fsmData : nullptr;
    if (slot != 0 || !d || isMaster(d))
        return -1;
    return entryRecord(d) ? 0 : -1;
}

/*
 * Makes a wine instance from the shared record: its values packed (a stored
 * wine) or a full copy of the value block (a new wine, which gets its record
 * copy at once: its form opens now, over the values the shared record holds
 * for it), the record's label image handed over to it.  A stored wine gets
 * its full block and record copy when they are first needed.
 */
entryInstData *createInstance(const char *key, int32_t saved, intptr_t groupValues)
{
    tableDesc *w = entryWines();
    entryInstData *d = (entryInstData *)calloc(1, sizeof *d);
    if (!d) {
        logErrorAs("actionCreateInstance",
                   "Could not allocate the instance data for instance FSM, errno = %s", strerror(errno));
        return nullptr;
    }
    copyName(d->name, key);
    d->saved = saved;
    d->hidden = filtersActive ? 0 : 1;
    if (!d->hidden)
        shownEntries++;
    w->updateImage(w->recordTuple, w->valueBlock);
    if (saved) {
        if (packValues(&d->data, w->valueBlock) < 0) {
            freeUnshown(d);
            return nullptr;
        }
    } else if (!(d->data.full = (wineData *)malloc((size_t)w->valueSize))) {
        logErrorAs("actionCreateInstance", "Could not allocate the tuple data for instance FSM, errno = %s",
                   strerror(errno));
        freeUnshown(d);
        return nullptr;
    } else {
        memcpy(d->data.full, w->valueBlock, (size_t)w->valueSize);
    }
    if (!saved && !(d->copy = makeRecord(d))) {
        releaseSharedImages();
        freeUnshown(d);
        return nullptr;
    }
    releaseSharedImages();
    /* "Add Wine" on a group: the new wine takes the values of that group and of the groups above it. */
    if (groupValues != 0 && groupValues != -1 &&
        groupingApplyValues((const filterResult *)groupValues, d->copy) < 0) {
        freeUnshown(d);
        return nullptr;
    }

    logTraceAs("actionCreateInstance", "Creating node for %s", d->name);
    FSMInfo *f = tolvarCreateInstance(entry.master, entry.parent, d, d->name, 0);
    if (!f) {
        logWarnAs("actionCreateInstance", "Could not create instance for %s", d->name);
        slotFull = true;
        /* The engine started it and may have shown it: retire rather than free. */
        if (!d->hidden && shownEntries > 0)
            shownEntries--;
        retire(d);
        free(d);
        return nullptr;
    }
    d->fsm = f;
    if (d->copy)
        d->copy->ownerPlugId = tolvarGetMyId(f);
    nameAdd(d);
    if (saved)
        selectorValuesRecount(d, nullptr);
    /* A stored wine's values are still in the shared record (only its images were let go): read there rather
     * than decoded once more. */
    helperListsAdd(d->copy ? d->copy : sharedTuple(), false);
    return d;
}

int32_t entryFsmStart(void *data, int32_t instance, FSMInfo *f);
void entryFsmStop(void *data);

/* ---- the master's start ------------------------------------------------------------ */

void setItem(FilterDescriptor &item, int32_t type, int32_t event, const char *label, const char *help,
             int32_t state, int32_t controlId)
{
    memset(&item, 0, sizeof item);
    item.type = type;
    item.event = event;
    snprintf(item.label, sizeof item.label, "%s", label);
    snprintf(item.help, sizeof item.help, "%.60s", help);
    item.state = state;
    item.controlId = controlId;
}

int buildItems(void)
{
    int n = 0;
    schemaSet *set = entry.schema;
    for (int i = 0; i < set->numFilters && i < 8 && i < WINE_SCHEMA_FILTERS; i++) {
        char label[FILTER_LABEL_SIZE];
        snprintf(label, sizeof label, "%.25s", set->filters[i].name);
        setItem(items[n++], FILTER_CHECK_LIST, ENTRY_EVENT_BASE + EN_FILT_SCHEMA_FIRST + i, label, "",
                entry.filterState[1 + i], 0);
    }
    int32_t account = accountPresent ? 1 : 0;
    setItem(items[n++], FILTER_CHECK_LIST_END, 0, "", "", 0, 0);
    setItem(items[n++], FILTER_BUTTON, ENTRY_EVENT_BASE + EN_SCAN, "Sync", "Sync to Tolvar Cloud", account,
            ENTRY_EVENT_BASE + EN_SCAN);
    setItem(items[n++], FILTER_SEARCH, ENTRY_EVENT_BASE + EN_FILT_SEARCH, "   Search:", "", 0, 0);
    setItem(items[n++], FILTER_FILE_MENU, ENTRY_EVENT_BASE + EN_CREATE_ACCOUNT, "Create/Attach Account",
            "Create a Tolvar Cloud account", !account, 0);
    setItem(items[n++], FILTER_FILE_MENU, ENTRY_EVENT_BASE + EN_ACCOUNT_INFO, "Show Account",
            "Show Tolvar Cloud account info", account, 0);
    tableDesc *w = entryWines();
    if (w && w->statsTuple)
        setItem(items[n++], FILTER_VIEW_MENU, ENTRY_EVENT_BASE + EN_STATS_BUTTON, "Stats",
                "Display Stats Dialog", 1, ENTRY_EVENT_BASE + EN_STATS_BUTTON);
    setItem(items[n], FILTER_END, 0, "", "", 0, 0);
    return n - 1;
}

/* The application's default cellar path; a path that does not fit is refused, never cut. */
void defaultPath(void)
{
    const char *path = entry.schema->dbPath;
    size_t n = strnlen(path, ENTRY_DB_NAME_SIZE);
    if (n >= ENTRY_DB_NAME_SIZE) {
        logErrorAs("entryFsmStart", "The cellar path is longer than %d characters", ENTRY_DB_NAME_SIZE - 1);
        entry.dbName[0] = '\0';
        return;
    }
    memcpy(entry.dbName, path, n + 1);
}

int32_t startMaster(FSMInfo *f)
{
    logInfoAs("entryFsmStart", "Master entry starting up");
    selectorValuesReset();
    buildFlagRecord();
    defaultPath();
    flagBlockId = db_extendTuple(eventMgr_settingsHandle(), &flagRecord.t);
    if (flagBlockId < 0)
        return -1;
    entryFlagRetrieve();
    int lastItem = buildItems();
    logInfoAs("entryFsmStart", "Num Filters = %d", lastItem);
    supportFsmRequest reg = {0, (intptr_t)entryWines(), (intptr_t)items};
    return cellarPost(f, EVDIR_REQUEST, -1, EV_GROUP_REGISTER, ENTRY_EVENT_BASE + EN_REFRESH, &reg,
                      (int32_t)sizeof reg, ENTRY_EVENT_BASE + EN_REG_DONE) < 0
               ? -1
               : 0;
}

int32_t actionRegDone(actionArgs *a)
{
    if (!a->payload || *a->payloadLen < (int32_t)sizeof(intptr_t)) {
        logWarn("No registration record");
        return -1;
    }
    intptr_t owner;
    memcpy(&owner, a->payload, sizeof owner);
    logTrace("called, param = %p", (void *)owner);
    entry.parent = (FSMInfo *)owner;
    return 0;
}

/* ---- refresh: the first one opens the cellar, every later one adds a wine ------------ */

void tellCellarFull(int32_t notShown);

/* The first refresh's walk over the stored wines. */
struct wineLoad {
    fieldDesc *key;
    int32_t *status;
    const fieldDesc *label; /* the shared record's image field, or null */
    int32_t notShown;       /* stored wines for which no instance could be made */
};

/* Whether the row the load stands on holds a label image the load left in the file. */
bool labelLeftInFile(const wineLoad *load, const char *name)
{
    int bytes = load->label ? db_storedImageBytes(load->label) : -1;
    if (bytes > 0 && bytes != WINE_LABEL_BYTES)
        logWarnAs("actionFirstRun", "The label image of %s holds %d bytes, not the %d expected: not loaded",
                  name, bytes, WINE_LABEL_BYTES);
    return bytes == WINE_LABEL_BYTES;
}

/*
 * Takes the wine the load just put into the shared record: a tombstone is
 * dropped, any other wine becomes an instance.  Once an instance cannot be
 * made (a plug-in slot holds at most 99,999), the later wines are only
 * counted: they stay in the file, and the ones that fit are shown.
 */
int takeWine(void *context)
{
    wineLoad *load = (wineLoad *)context;
    tableDesc *w = entryWines();
    char name[NUM_TEXT_SIZE + ENTRY_NAME_SIZE];
    if (keyText(load->key, name, sizeof name) < 0)
        return -1;
    name[ENTRY_NAME_SIZE - 1] = '\0';
    logTraceAs("actionFirstRun", "EntryIndex = %s", name);
    int32_t word = load->status ? *load->status : 0;
    entryInstData *d = nullptr;
    if (word & WINE_SYNC_DELETED) {
        logTraceAs("actionFirstRun", "Skiping deleted item: %s", name);
        freeSharedImages();
    } else if (load->notShown > 0 || !(d = createInstance(name, 1, 0))) {
        load->notShown++;
        freeSharedImages();
    } else {
        d->labelPending = labelLeftInFile(load, name) ? 1 : 0;
        if (word & 0xFFFF)
            entry.syncMode = 1;
    }
    /* A column the next row lacks must not keep this wine's value. */
    memset(w->valueBlock, 0, (size_t)w->valueSize);
    return 0;
}

/* Makes one instance per stored wine that is no tombstone, in one read of the table; 0, or -1. */
int32_t loadWines(int h)
{
    tableDesc *w = entryWines();
    wineLoad load = {tuple_keyField(w->recordTuple), syncWord(w->recordTuple), imageField(w->recordTuple), 0};
    if (load.key->Etype != ET_STRING && load.key->Etype != ET_INT && load.key->Etype != ET_INT_TEXT &&
        load.key->Etype != ET_INT64 && load.key->Etype != ET_FLOAT) {
        logWarnAs("actionFirstRun", "Invalid index type: %d", load.key->Etype);
        return -1;
    }
    memset(w->valueBlock, 0, (size_t)w->valueSize);
    int count = db_loadAllWith(h, -1, DB_DEFER_IMAGES, takeWine, &load);
    if (load.notShown > 0) {
        logWarnAs("actionFirstRun",
                  "%d stored wines could not be shown: no more instances can be made; "
                  "they stay in the database",
                  load.notShown);
        tellCellarFull(load.notShown);
    }
    if (count < 0) {
        logWarnAs("actionFirstRun", "Could not read the wines of %s", entry.dbName);
        return -1;
    }
    return 0;
}

/* The texts of the boxes about the cellar file, one buffer each: the GUI reads a box's text when it shows
 * the box, and a start may put up both. */
char fullBoxText[ENTRY_DB_NAME_SIZE + 400];
char openBoxText[ENTRY_DB_NAME_SIZE + 640];

/* Puts up a warning box of poster's with OK only, or with replyEvent a Yes / No box whose answer comes back
 * as that event; the result of the post. */
int postBox(FSMInfo *poster, const char *title, const char *text, int32_t replyEvent)
{
    messageRequest box;
    memset(&box, 0, sizeof box);
    box.title = title;
    box.text = text;
    box.replyPlug = poster ? tolvarGetMyId(poster) : 0;
    box.okOnly = replyEvent ? 0 : 1;
    box.replyEvent = replyEvent;
    return cellarPostOneWay(poster, EV_GUI_INFO_BOX, 0, &box, (int32_t)sizeof box);
}

/* A box of the master's about the cellar file. */
void cellarBox(const char *title, const char *text, int32_t replyEvent)
{
    if (postBox(entry.master, title, text, replyEvent) < 0)
        logWarnAs("actionFirstRun", "Cannot put up the box \"%s\"", title);
}

const char *const NO_CELLAR_HINT = "Nothing can be added or saved until a cellar is open (File, Open "
                                   "Database... or New Database...).";

/* Wines the start could not show, or a new wine refused: a plug-in slot holds at most 99,999 instances. */
void tellCellarFull(int32_t notShown)
{
    const char *limit = "99,999"; /* PLUG_ID_SLOT_FACTOR - 1 */
    static_assert(PLUG_ID_SLOT_FACTOR - 1 == 99999, "the limit the boxes name");
    if (notShown > 0)
        snprintf(fullBoxText, sizeof fullBoxText,
                 "%d %s of the cellar %s %s not shown: corkLedger shows at most %s wines of one cellar, and "
                 "this cellar is full.\n\nThe wines not shown stay stored in the cellar file as they are. No "
                 "wine can be added to this cellar.",
                 (int)notShown, notShown == 1 ? "wine" : "wines", entry.dbName, notShown == 1 ? "is" : "are",
                 limit);
    else
        snprintf(fullBoxText, sizeof fullBoxText,
                 "The cellar %s is full: corkLedger shows at most %s wines of one cellar, so no wine can be "
                 "added to it.\n\nThe stored wines stay as they are.",
                 entry.dbName, limit);
    cellarBox("Cellar Full", fullBoxText, 0);
}

/*
 * Tells why the cellar file could not be opened, in the words of the fault
 * the database layer noted.  A lock may go away: that box asks whether to
 * try again (the program starts again on the same file).
 */
void tellCannotOpen(void)
{
    const char *words = "";
    int fault = db_lastFault(&words);
    const char *name = entry.dbName;
    char reason[ENTRY_DB_NAME_SIZE + 200];
    if (!name[0])
        snprintf(reason, sizeof reason, "The cellar file has no name: its path is too long.");
    else if (fault == DB_FAULT_LOCKED)
        snprintf(reason, sizeof reason,
                 "The cellar file %s is in use by another program, which keeps it locked.", name);
    else if (plat_isDirectory(name))
        snprintf(reason, sizeof reason, "%s is a folder, not a cellar file.", name);
    else if (fault == DB_FAULT_NOT_DATABASE)
        snprintf(reason, sizeof reason, "The file %s is not a cellar database (%s).", name, words);
    else if (fault == DB_FAULT_DAMAGED)
        snprintf(reason, sizeof reason, "The cellar file %s is damaged (%s).", name, words);
    else if (fault == DB_FAULT_NOT_TABLE)
        snprintf(reason, sizeof reason, "The file %s cannot keep wines: %s.", name, words);
    else
        snprintf(reason, sizeof reason, "The cellar file %s cannot be opened (%s).", name,
                 words[0] ? words : "unknown error");
    if (fault == DB_FAULT_LOCKED) {
        snprintf(openBoxText, sizeof openBoxText,
                 "%s\n\nClose that program, or wait until it is done, then choose Yes to start again and "
                 "try once more.\n\nNo goes on without a cellar. %s",
                 reason, NO_CELLAR_HINT);
        cellarBox("Cannot Open Cellar", openBoxText, ENTRY_EVENT_BASE + EN_RETRY_OPEN);
        return;
    }
    snprintf(openBoxText, sizeof openBoxText, "%s\n\nThe file is left as it is. %s", reason, NO_CELLAR_HINT);
    cellarBox("Cannot Open Cellar", openBoxText, 0);
}

/* The line the splash screen shows while the start waits for a locked file. */
char waitingText[ENTRY_DB_NAME_SIZE + 120];

/*
 * Opens the cellar file.  The first try does not wait for locks; a file
 * another program holds locked is then named on the splash screen (the main
 * window is not up yet, and this thread's events wait behind the open, so
 * the line goes through the start-notice hook) before the open waits the
 * usual time for the lock.
 */
int openCellar(void)
{
    tableDesc *w = entryWines();
    int wait = db_setLockWait(0);
    int h = db_open(entry.dbName, w->recordTuple, DB_TYPE_SQLITE, 0);
    db_setLockWait(wait);
    if (h >= 0) {
        db_setHandleLockWait(h, wait);
        return h;
    }
    if (db_lastFault(nullptr) != DB_FAULT_LOCKED)
        return -1;
    logInfoAs("actionFirstRun", "%s is locked: waiting up to %d ms", entry.dbName, wait);
    snprintf(waitingText, sizeof waitingText, "Waiting for the cellar file %s: another program is using it",
             entry.dbName);
    cellarStartNotice(waitingText);
    return db_open(entry.dbName, w->recordTuple, DB_TYPE_SQLITE, 0);
}

/* Lets go of a cellar file that turned out unreadable: nothing is ever written to it. */
void dropCellar(int h)
{
    db_close(h, 0);
    winesHandle = -1;
    entryWines()->dbHandle = -1;
}

/* What the start does with or without a cellar: helper defaults, the account item. */
int32_t finishStart(void)
{
    schemaSet *set = entry.schema;
    /* A list the stored wines filled keeps what they use; an unused one offers its defaults. */
    for (int i = 1; i < set->numTables; i++) {
        tableDesc &t = set->tables[i];
        if (t.linkedField && t.inMemory && t.values.count == 0)
            for (int k = 0; k < t.numDefaults; k++)
                sortedListInsert(&t.values, t.defaults[k]);
    }
    if (!accountPresent) {
        int32_t item[2] = {ENTRY_EVENT_BASE + EN_CREATE_ACCOUNT, 1};
        if (cellarPostOneWay(entry.master, EV_GUI_MENU_STATE, 1, item, (int32_t)sizeof item) < 0)
            return -1;
    }
    return 0;
}

int32_t firstRun(void)
{
    firstRefresh = 0;
    if (winesHandle >= 0) {
        logErrorAs("actionFirstRun", "We have the database open already");
        return -1;
    }
    tableDesc *w = entryWines();
    int h = openCellar();
    if (h < 0) {
        logWarnAs("actionFirstRun", "Could not open the database: %s", entry.dbName);
        tellCannotOpen();
        return finishStart();
    }
    winesHandle = h;
    w->dbHandle = h;
    logInfoAs("actionFirstRun", "main dbhandle = %d", h);
    schemaSet *set = entry.schema;
    for (int i = 1; i < set->numTables; i++) {
        tableDesc &t = set->tables[i];
        if (!t.linkedField) {
            logWarnAs("actionFirstRun", "Table %d is not a helper table", i);
            continue;
        }
        if (t.inMemory)
            continue;
        /* Every helper table of this cellar lives in memory; one kept in the database is not read. */
        logWarnAs("actionFirstRun", "Table %d is kept in the database: not supported", i);
    }

    if (loadWines(h) < 0) {
        /* The wines read so far are shown; nothing more is written to a file that does not read whole. */
        tellCannotOpen();
        dropCellar(h);
        return finishStart();
    }
    return finishStart();
}

/* The answer of the box about a locked cellar file: Yes starts the program again on the same file. */
int32_t actionRetryOpen(actionArgs *a)
{
    if (a->value == 0 || entryCellarOpen())
        return 0;
    logInfo("Trying %s again", entry.dbName);
    return cellarPostOneWay(a->fsmInfo, EV_GUI_RESTART, 0) < 0 ? -1 : 0;
}

int32_t addWine(intptr_t groupValues)
{
    tableDesc *w = entryWines();
    if (winesHandle < 0) {
        entryTellNoCellar(entry.master);
        return 0;
    }
    if (!w->populateMaster || w->populateMaster(0) < 0) {
        logWarnAs("actionAdd", "Could not set defaults in tuple");
        return -1;
    }
    int32_t *status = syncWord(w->recordTuple);
    if (!entry.syncMode && status)
        *status = 0;
    slotFull = false;
    if (createInstance("none", 0, groupValues))
        return 0;
    if (slotFull)
        tellCellarFull(0);
    return -1;
}

int32_t actionRefresh(actionArgs *a)
{
    entryInstData *d = (entryInstData *)a->fsmData;
    if (isMaster(d))
        return firstRefresh ? firstRun() : addWine(a->value);
    if (!d)
        return -1;
    /* A group's tick: with a filter the wine goes under its value's group, then the filters run. */
    if (a->value == 0 || a->value == -1)
        return 0;
    if (entryPlaceWine(d, (const childFilter *)a->value, 1) < 0)
        return -1;
    return entryFilterWine(d, 1);
}

/* ---- saving an edited wine ------------------------------------------------------------ */

/* The sync bits of an update in place. */
void updateSyncBits(entryInstData *d, bool imageChanged)
{
    int32_t word = 0;
    int32_t *shared = syncWord(sharedTuple());
    if (entryWineSyncWord(d, &word) < 0 || !shared)
        return;
    /* A change made after the wine was listed for the cloud is not what was sent. */
    entrySyncWineEdited(d);
    if (word == 0)
        word = WINE_SYNC_ADDED | WINE_SYNC_IMAGE_CHANGED;
    else if (!(word & (WINE_SYNC_ADDED | WINE_NO_SYNC)))
        word = (word & ~0xFFFF) | WINE_SYNC_CHANGED | (imageChanged ? WINE_SYNC_IMAGE_CHANGED : 0);
    entrySetWineSyncWord(d, word);
    *shared = word;
}

/*
 * Leaves the tombstone of the record in the shared record: a string key gets
 * "=" and a record of its own (a tombstone already there stays), any other
 * key turns its row into the tombstone.
 */
int32_t flagDeleted(void)
{
    tuple *s = sharedTuple();
    fieldDesc *key = tuple_keyField(s);
    int32_t *status = syncWord(s);
    if (!status)
        return -1;
    *status = WINE_SYNC_DELETED;
    if (key->Etype == ET_STRING) {
        char *text = (char *)key->pValue;
        size_t n = strnlen(text, (size_t)key->Max_len);
        if (n == (size_t)key->Max_len && n > 0) {
            /* The mark takes the key's last character: the cloud is then told of a shorter key. */
            logWarnAs("actionFlagDel", "The key %s is too long for its tombstone mark: stored as %.*s=", text,
                      (int)(n - 1), text);
            n--;
        }
        text[n] = '=';
        text[n + 1] = '\0';
        db_addEntry(winesHandle, -1);
        return db_save(winesHandle) < 0 ? -1 : 0;
    }
    if (db_updateEntry(winesHandle, -1) < 0)
        return -1;
    return db_save(winesHandle) < 0 ? -1 : 0;
}

/* Tells the user that a save did not reach the file (the form and the list still show the edit). */
void tellNotStored(entryInstData *d)
{
    const char *text =
        "The changes to this wine could not be stored in the cellar file. They will be lost when "
        "corkLedger closes.";
    if (postBox(d->fsm, "Not Saved", text, 0) < 0)
        logWarnAs("actionDialogClose", "Cannot tell that %s was not stored", d->name);
}

/* Ends a transaction: committed when ok, else rolled back; the result to return. */
int32_t finishTransaction(bool ok)
{
    if (ok && db_transaction(winesHandle, DB_COMMIT) == 0)
        return 0;
    db_transaction(winesHandle, DB_ROLLBACK);
    return -1;
}

/*
 * Stores a wine under a new key: the new row, then (for a wine that was
 * stored) the old row's removal and, in sync mode, its tombstone, all in one
 * transaction.
 */
int32_t storeRenamed(entryInstData *d, const char *newKey)
{
    tuple *s = sharedTuple();
    int32_t mine = 0;
    int32_t *shared = syncWord(s);
    entrySyncWineEdited(d);
    if (entry.syncMode && entryWineSyncWord(d, &mine) == 0 && shared && !(mine & WINE_NO_SYNC)) {
        mine = (mine & ~0xFFFF) | WINE_SYNC_ADDED | WINE_SYNC_IMAGE_CHANGED;
        entrySetWineSyncWord(d, mine);
        *shared = mine;
    }
    if (db_transaction(winesHandle, DB_BEGIN) < 0)
        return -1;
    bool ok = db_addEntry(winesHandle, -1) >= 0 && db_save(winesHandle) >= 0;
    releaseSharedImages();
    if (ok && d->saved) {
        ok = writeKey(tuple_keyField(s), d->name, false) == 0 && db_deleteEntry(winesHandle) >= 0 &&
             db_save(winesHandle) >= 0;
        if (ok && entry.syncMode)
            ok = flagDeleted() == 0;
    }
    if (finishTransaction(ok) < 0) {
        logWarnAs("actionDialogClose", "Could not store %s under its new key %s", d->name, newKey);
        tellNotStored(d);
        return -1;
    }
    nameRemove(d);
    copyName(d->name, newKey);
    nameAdd(d);
    tolvarUpdateName(d->fsm, d->name);
    return cellarPostOneWay(d->fsm, EV_GUI_REDRAW, 0) < 0 ? -1 : 0;
}

int32_t storeInPlace(entryInstData *d, bool imageChanged, bool passedBefore)
{
    int32_t word = 0;
    entryWineSyncWord(d, &word);
    logInfoAs("actionDialogClose", "sync mode = %d, flag = %d", entry.syncMode, word);
    if (entry.syncMode)
        updateSyncBits(d, imageChanged);
    int rc = db_updateEntry(winesHandle, -1);
    releaseSharedImages();
    if (rc < 0 || db_save(winesHandle) < 0) {
        logWarnAs("actionDialogClose", "Could not store %s", d->name);
        tellNotStored(d);
        return -1;
    }
    return entryShowSaved(d, passedBefore);
}

int32_t saveWine(entryInstData *d)
{
    tableDesc *w = entryWines();
    tuple *s = w->recordTuple;
    /* A form was open over the record, so it is made; a save without one stores what the wine holds. */
    tuple *record = entryRecord(d);
    if (!record)
        return -1;
    char newKey[NUM_TEXT_SIZE + ENTRY_NAME_SIZE];
    if (keyText(tuple_keyField(record), newKey, sizeof newKey) < 0)
        return -1;
    newKey[ENTRY_NAME_SIZE - 1] = '\0';
    /* A new wine is told by its flag: a stored wine may well be called "none". */
    bool rename = !d->saved || !db_nameEqual(newKey, d->name);
    if (!rename && strcmp(newKey, d->name) != 0) {
        /* Only the letter case changed: the row is found by the key it is stored under, which the wine
         * keeps, so the edit is stored and the name the views show stays the stored one. */
        writeKey(tuple_keyField(record), d->name, false);
    }

    /* The record is aimed at the wine's full block.  A label the form put in a buffer of its own replaces
     * the wine's, which is kept rather than freed (what still aims at it reads it). */
    unsigned char *before = d->data.full->labelImage;
    w->updateImage(record, d->data.full);
    if (before && before != d->data.full->labelImage)
        entryRetireImage(before);
    memcpy(w->valueBlock, d->data.full, (size_t)w->valueSize);
    bool imageChanged = false;
    for (fieldDesc *f = &record->firstField; f; f = f->next) {
        if (f->Etype != ET_IMAGE)
            continue;
        if (f->bChanged) {
            imageChanged = true;
            entryLabelReplaced(d);
        }
        if (f->bChanged || rename) {
            fieldDesc *sf = (fieldDesc *)((char *)s + ((char *)f - (char *)record));
            sf->pValue = f->pValue;
            sf->dispWidth = f->dispWidth;
        }
    }
    /* The store tells the views to refresh, and a view asks for its list at once; the cellar view's
     * refresh filters the wine again only after its selector round trip, behind that list.  So the
     * wine is judged as edited here, and the list shows it or leaves it out as the filters say. */
    bool passedBefore = !d->filteredOut;
    entryFilterWine(d, 1);
    int32_t rc = rename ? storeRenamed(d, newKey) : storeInPlace(d, imageChanged, passedBefore);
    if (rc < 0)
        return -1;
    d->saved = 1;
    selectorValuesRecount(d, d->data.full);
    helperListsAdd(record, true);
    /* What is stored now is what the form was compared against. */
    for (fieldDesc *f = &record->firstField; f; f = f->next)
        f->bChanged = 0;
    return cellarPostOneWay(d->fsm, EV_GROUP_REFRESH, tolvarGetMyId(d->fsm)) < 0 ? -1 : 0;
}

int32_t actionDialogClose(actionArgs *a)
{
    entryInstData *d = (entryInstData *)a->fsmData;
    logTrace("called, bSave = %d", (int)a->value);
    if (!d || isMaster(d))
        return 0;
    if (a->value == 0) {
        if (d->saved)
            return 0;
        cellarPostOneWay(a->fsmInfo, EV_GUI_REDRAW, 0);
        if (tolvarDeleteInstance(entry.master, a->fsmInfo) < 0) {
            logWarn("Could not delete self");
            return -1;
        }
        return 1;
    }
    if (winesHandle < 0) {
        logWarn("The cellar database is not open");
        entryTellNoCellar(a->fsmInfo);
        return 0;
    }
    return saveWine(d);
}

/* ---- the key validator (GUI thread) ------------------------------------------------------ */

/* ---- deleting a wine ------------------------------------------------------------------------ */

int32_t actionDelete(actionArgs *a)
{
    entryInstData *d = (entryInstData *)a->fsmData;
    if (!d || isMaster(d)) {
        logWarn("Entry master cannot be deleted");
        return -1;
    }
    logInfo("Delete Request for entry %s", d->name);
    messageRequest box;
    memset(&box, 0, sizeof box);
    /* The Delete key asks with -1: the question then has no host window. */
    box.host = a->value < 0 ? 0 : (int32_t)a->value;
    box.title = "Delete Entry";
    box.text = deleteText;
    box.replyPlug = tolvarGetMyId(a->fsmInfo);
    box.okOnly = 0;
    box.replyEvent = ENTRY_EVENT_BASE + EN_DELETE_OK;
    if (cellarPostOneWay(a->fsmInfo, EV_GUI_CLEAR_DETAILS, 0) < 0 ||
        cellarPostOneWay(a->fsmInfo, EV_GUI_INFO_BOX, 0, &box, (int32_t)sizeof box) < 0)
        return -1;
    return 0;
}

int32_t actionDeleteOk(actionArgs *a)
{
    entryInstData *d = (entryInstData *)a->fsmData;
    if (!d || isMaster(d)) {
        logWarn("Entry master cannot be deleted");
        return -1;
    }
    if (a->value == 0)
        return 1;
    if (d->saved && winesHandle < 0) {
        entryTellNoCellar(a->fsmInfo);
        return 0;
    }
    logInfo("Delete Command for entry %s", d->name);
    if (entryDeleteStored(d, entry.syncMode) < 0)
        return -1;
    if (cellarPostOneWay(a->fsmInfo, EV_GROUP_REFRESH, 0) < 0)
        return -1;
    if (tolvarDeleteInstance(entry.master, a->fsmInfo) < 0) {
        logWarn("Could not delete self");
        return -1;
    }
    return 1;
}

/* ---- another database file ------------------------------------------------------------------ */

int32_t actionOpenFile(actionArgs *a)
{
    const char *path = (const char *)a->value;
    if (!path) {
        logWarn("No file given");
        return -1;
    }
    char chosen[ENTRY_DB_NAME_SIZE];
    size_t n = strnlen(path, ENTRY_DB_NAME_SIZE);
    if (n >= ENTRY_DB_NAME_SIZE) {
        logError("The path is longer than %d characters: not taken", ENTRY_DB_NAME_SIZE - 1);
        return -1;
    }
    memcpy(chosen, path, n + 1);
    logTrace("called, file: %s", chosen);
    if (!strstr(chosen, "sqlite")) {
        const char *ext = ".sqlite";
        /* A cut name would name another file: a path without room for the extension is refused. */
        if (n + strlen(ext) > ENTRY_DB_NAME_SIZE - 2) {
            logError("The path %s has no room for %s: not taken", chosen, ext);
            return -1;
        }
        memcpy(chosen + n, ext, strlen(ext) + 1);
    }
    memcpy(entry.dbName, chosen, sizeof chosen);
    entryFlagStore();
    return cellarPostOneWay(a->fsmInfo, EV_GUI_RESTART, 0) < 0 ? -1 : 0;
}

/* ---- small actions ------------------------------------------------------------------------------ */

int32_t actionNoop(actionArgs *a)
{
    logTrace("called, event = %d", ENTRY_EVENT_BASE + a->eventIndex);
    return 0;
}

int32_t actionClose(actionArgs *a)
{
    entryInstData *d = (entryInstData *)a->fsmData;
    if (!d || a->value != d->graphId) {
        logWarn("Called with wrong graphId, called = %d, mine = %d", (int)a->value, d ? d->graphId : 0);
        return -1;
    }
    d->graphId = 0;
    popup[2].ghost = 0;
    tolvarUpdateMenu(a->fsmInfo);
    return 0;
}

int32_t actionOnErr(actionArgs *)
{
    logInfo("called");
    tolvarCleanup();
    return 0;
}

/* Sync stores what it brings: without a cellar it is refused as a save is. */
int32_t actionScanIfOpen(actionArgs *a)
{
    if (a->fsmInfo == entry.master && winesHandle < 0) {
        entryTellNoCellar(a->fsmInfo);
        return 0;
    }
    return actionScan(a);
}

int32_t actionDebug1(actionArgs *a)
{
    logInfo(a->eventIndex == EN_DEBUG_FIRST ? "Not coded yet" : "Not coded yet2");
    return 0;
}

/* ---- start and stop ----------------------------------------------------------------------------- */

int32_t entryFsmStart(void *data, int32_t instance, FSMInfo *f)
{
    entryInstData *d = (entryInstData *)data;
    if (instance == 0)
        return startMaster(f);
    if (!d)
        return -1;
    d->fsm = f;
    if (d->copy && tolvarSetDialog(f, 0, d->copy) < 0) {
        logWarn("Cannot set dialog");
        return -1;
    }
    if (d->saved)
        return 0;
    if (cellarPostOneWay(f, EV_GUI_REDRAW, 0) < 0 || cellarPostOneWay(f, EV_GUI_OPEN_DIALOG, f->plugId) < 0) {
        logWarn("Cannot display new dialog");
        return -1;
    }
    return 0;
}

void entryFsmStop(void *data)
{
    entryInstData *d = (entryInstData *)data;
    if (!d)
        return;
    if (isMaster(d)) {
        cellarPostOneWay(d->fsm, EV_GROUP_UNREGISTER, ENTRY_EVENT_BASE + EN_REFRESH);
        return; /* the master's record lives as long as the registration */
    }
    if (d->copy && d->copy->thumbImage &&
        cellarPostOneWay(d->fsm, EV_GUI_FREE_THUMB, (intptr_t)d->copy->thumbImage) < 0)
        logWarn("Cannot free thumbnail");
    if (d->graphId && cellarPostOneWay(d->fsm, EV_GUI_DELETE_GRAPH, d->graphId) < 0)
        logWarn("Cannot delete graph %d", d->graphId);
    if (!d->hidden && shownEntries > 0)
        shownEntries--;
    nameRemove(d);
    retire(d);
    free(d);
}

} // namespace

/* ---- what the other file and the cellar share ------------------------------------------------------ */

namespace entryfsm
{

int32_t entryDeleteStored(entryInstData *d, int32_t tombstone)
{
    tableDesc *w = entryWines();
    const wineData *values = entryWineValues(d);
    if (!values)
        return -1;
    memcpy(w->valueBlock, values, (size_t)w->valueSize);
    releaseSharedImages();
    if (!d->saved || winesHandle < 0)
        return 0;
    bool stringKey = tuple_keyField(w->recordTuple)->Etype == ET_STRING;
    if (db_transaction(winesHandle, DB_BEGIN) < 0)
        return -1;
    bool ok = true;
    if (!tombstone || stringKey)
        ok = db_deleteEntry(winesHandle) >= 0 && db_save(winesHandle) >= 0;
    if (ok && tombstone)
        ok = flagDeleted() == 0;
    if (finishTransaction(ok) < 0) {
        logWarnAs("actionDeleteOk", "Could not delete %s from the database", d->name);
        return -1;
    }
    return 0;
}

int32_t entryStoreWine(entryInstData *d, unsigned char *image)
{
    tableDesc *w = entryWines();
    const wineData *values = entryWineValues(d);
    if (winesHandle < 0 || !values)
        return -1;
    memcpy(w->valueBlock, values, (size_t)w->valueSize);
    releaseSharedImages();
    if (image)
        for (fieldDesc *f = &w->recordTuple->firstField; f; f = f->next)
            if (f->Etype == ET_IMAGE) {
                f->pValue = image;
                f->dispWidth = WINE_LABEL_BYTES;
            }
    int rc = db_updateEntry(winesHandle, -1);
    releaseSharedImages();
    if (rc < 0 || db_save(winesHandle) < 0) {
        logWarnAs("entryStoreWine", "Could not store %s", d->name);
        return -1;
    }
    return 0;
}

entryInstData *entryNewWine(const char *key)
{
    return createInstance(key, 1, 0);
}

entryInstData *entryFindWine(const char *name)
{
    return byName.find(name);
}

void entryForEachWine(void (*fn)(entryInstData *d))
{
    byName.forEach(fn);
}

int32_t *entrySyncWord(tuple *t)
{
    return syncWord(t);
}

int32_t entryWineSyncWord(entryInstData *d, int32_t *word)
{
    int32_t *mine = syncWord(entryWineView(d));
    if (!mine)
        return -1;
    *word = *mine;
    return 0;
}

int32_t entrySetWineSyncWord(entryInstData *d, int32_t word)
{
    bool found = false;
    /* The view is aimed at the block the edit writes: the copy's, or the scratch block of a packed wine. */
    int32_t rc = entryWineEdit(d, [&](wineData *) {
        int32_t *mine = syncWord(entryWineView(d));
        if (mine) {
            *mine = word;
            found = true;
        }
    });
    return rc == 0 && found ? 0 : -1;
}

tableDesc *entryWines(void)
{
    return entry.schema && entry.schema->numTables > 0 ? &entry.schema->tables[0] : nullptr;
}

void entryFlagStore(void)
{
    flagWord = 0;
    for (int i = 0; i < ENTRY_FILTER_STATES; i++)
        if (entry.filterState[i])
            flagWord |= 1 << i;
    logTraceAs("flagStore", "flags = 0x%lx, dbName = %s", (unsigned long)flagWord, entry.dbName);
    if (flagBlockId <= 0)
        return; /* never added: a negative block would store every block of the record */
    int h = eventMgr_settingsHandle();
    if (db_updateEntry(h, flagBlockId) == 0)
        db_save(h);
}

void entryFlagRetrieve(void)
{
    flagWord = FLAGS_ABSENT;
    entry.searchText[0] = '\0';
    int h = eventMgr_settingsHandle();
    if (flagBlockId <= 0)
        return;
    if (db_findEntry(h, flagBlockId) < 0 || flagWord == FLAGS_ABSENT) {
        flagWord = 0;
        if (db_addEntry(h, flagBlockId) >= 0)
            db_save(h);
        logInfoAs("flagRetrieve", "first call, flags = 0x%lx, string = %s, dbName = %s",
                  (unsigned long)flagWord, entry.searchText, entry.dbName);
        return;
    }
    for (int i = 0; i < ENTRY_FILTER_STATES; i++)
        entry.filterState[i] = (flagWord >> i) & 1;
    /* Search starts off: its text is never stored. */
    entry.filterState[0] = 0;
    if (!entry.dbName[0])
        defaultPath(); /* an empty stored path names no file */
}

int32_t entryCellarOpen(void)
{
    return winesHandle >= 0 ? 1 : 0;
}

bool entryIsMaster(const entryInstData *d)
{
    return isMaster(d);
}

void entryTellNoCellar(FSMInfo *poster)
{
    const char *text = "No cellar file is open, so nothing can be added or saved. Open a cellar with File, "
                       "Open Database... or make one with New Database...";
    if (postBox(poster, "Not Saved", text, 0) < 0)
        logWarnAs("actionDialogClose", "Cannot tell that no cellar is open");
}

int32_t entryAnyFilter(void)
{
    for (int i = 0; i < ENTRY_FILTER_STATES; i++)
        if (entry.filterState[i])
            return 1;
    return 0;
}

} // namespace entryfsm

const char *keyValidator(const char *text)
{
    logTrace("called, value = %s", text ? text : "(none)");
    if (!text)
        return nullptr;
    int32_t frame = 0;
    /* The framework thread creates, renames and deletes instances under this lock. */
    tolvarGraphLock();
    int32_t found = tolvarPlugFind(&frame, masterInfo ? masterInfo->plugId : -1, text, 0);
    tolvarGraphUnlock();
    if (found >= 0 && plugIdSlot(found) == (masterInfo ? plugIdSlot(masterInfo->plugId) : -1))
        return "The Primary Key must be unique";
    return chainedValidator ? chainedValidator(text) : nullptr;
}

int entryFsmSchemaSet(schemaSet *set)
{
    if (!set) {
        logWarn("Invalid parameters, schema = %p", (void *)set);
        return -1;
    }
    if (entry.schema) {
        logWarn("Already have a schema set");
        return -1;
    }
    entry.schema = set;
    return 0;
}

schemaSet *entryFsmSchema(void)
{
    return entry.schema;
}

FSMInfo *entryMaster(void)
{
    return entry.master;
}
int entryDbHandle(void)
{
    return winesHandle;
}
int32_t entrySyncMode(void)
{
    return entry.syncMode;
}
const char *entryDbPath(void)
{
    return entry.dbName;
}
const int32_t *entryFilterStates(void)
{
    return entry.filterState;
}

int entryFsmInit(void)
{
    if (!entry.schema) {
        logError("No schema set yet");
        return -1;
    }
    tableDesc *w = entryWines();
    fieldDesc *key = w ? tuple_keyField(w->recordTuple) : nullptr;
    if (!key) {
        logError("No schema set yet");
        return -1;
    }
    if (key->validator != keyValidator) {
        chainedValidator = key->validator;
        key->validator = keyValidator;
    }

    static const actionRow rows[] = {
        {ENTRY_RUNNING, EN_NOOP, actionNoop, -1},
        {ENTRY_RUNNING, EN_RC_OK, actionNoop, -1},
        {ENTRY_RUNNING, EN_OPEN_FILE, actionOpenFile, -1},
        {ENTRY_RUNNING, EN_CLOSE, actionClose, -1},
        {ENTRY_AFTER_ERROR, EN_CLOSE, actionNoop, -1},
        {ENTRY_RUNNING, EN_DELETE, actionDelete, -1},
        {ENTRY_RUNNING, EN_DIALOG_CLOSE, actionDialogClose, -1},
        {ENTRY_RUNNING, EN_ERROR, actionOnErr, ENTRY_AFTER_ERROR},
        {ENTRY_RUNNING, EN_REFRESH, actionRefresh, -1},
        {ENTRY_RUNNING, EN_INIT_REFRESH, actionInitRefresh, -1},
        {ENTRY_RUNNING, EN_REFRESH_SEL, actionRefreshSel, -1},
        {ENTRY_RUNNING, EN_RETRY_OPEN, actionRetryOpen, -1},
        {ENTRY_RUNNING, EN_LABEL_WANTED, actionLabelWanted, -1},
        {ENTRY_RUNNING, EN_FILT_UNUSED, actionFiltUnused, -1},
        {ENTRY_RUNNING, EN_FILT_SEARCH, actionFiltSearch, -1},
        {ENTRY_RUNNING, EN_FILT_INVISIBLE, actionFiltInvisible, -1},
        {ENTRY_RUNNING, EN_REG_DONE, actionRegDone, -1},
        {ENTRY_RUNNING, EN_REG_SUPPORT, actionRegSupportFsm, -1},
        {ENTRY_RUNNING, EN_UNREG_SUPPORT, actionUnRegSupportFsm, -1},
        {ENTRY_RUNNING, EN_DELETE_OK, actionDeleteOk, -1},
        {ENTRY_RUNNING, EN_LIST_UP, actionListUp, -1},
        {ENTRY_RUNNING, EN_LIST_COM, actionListCom, -1},
        {ENTRY_RUNNING, EN_LIST_CLOSE, actionListClose, -1},
        {ENTRY_RUNNING, EN_HIDE, actionHide, -1},
        {ENTRY_RUNNING, EN_FILT_UNUSED2, actionFiltUnused, -1},
        {ENTRY_RUNNING, EN_UNNAMED, actionNoop, -1},
        {ENTRY_RUNNING, EN_SCAN, actionScanIfOpen, -1},
        {ENTRY_RUNNING, EN_CREATE_ACCOUNT, actionAccount, -1},
        {ENTRY_RUNNING, EN_ACCOUNT_INFO, actionAccount, -1},
        {ENTRY_RUNNING, EN_CLOUD_DONE, actionCloudDone, -1},
        {ENTRY_RUNNING, EN_CLOUD_FAILED, actionNoop, -1},
        {ENTRY_RUNNING, EN_SYNC_FIRST + 0, actionSyncDone, -1},
        {ENTRY_RUNNING, EN_SYNC_FIRST + 1, actionSyncList, -1},
        {ENTRY_RUNNING, EN_SYNC_FIRST + 2, actionSyncNext, -1},
        {ENTRY_RUNNING, EN_SYNC_FIRST + 3, actionSyncChange, -1},
        {ENTRY_RUNNING, EN_SYNC_FIRST + 4, actionSyncDelete, -1},
        {ENTRY_RUNNING, EN_SYNC_FIRST + 5, actionSyncChoice, -1},
        {ENTRY_RUNNING, EN_SYNC_FIRST + 6, actionLocalList, -1},
        {ENTRY_RUNNING, EN_SYNC_FIRST + 7, actionLocalListCont, -1},
        {ENTRY_RUNNING, EN_SYNC_FIRST + 8, actionFormLists, -1},
        {ENTRY_RUNNING, EN_SYNC_FIRST + 9, actionDoneLists, -1},
        {ENTRY_RUNNING, EN_SYNC_LAST, actionClearSync, -1},
        {ENTRY_RUNNING, EN_IMAGE_UPDATE, actionImageUpdate, -1},
        {ENTRY_RUNNING, EN_USER_BUTTON, actionUserButton, -1},
        {ENTRY_RUNNING, EN_STATS_BUTTON, actionStatsButton, -1},
        {ENTRY_RUNNING, EN_STATS_UP, actionStatsUp, -1},
        {ENTRY_RUNNING, EN_STATS_DOWN, actionStatsDown, -1},
        {ENTRY_RUNNING, EN_SELECTORS_READY, actionSelectorsReady, -1},
        {0, 0, nullptr, 0},
    };
    memset(cells, 0, sizeof cells);
    if (tolvarBuildActionTable(rows, ENTRY_STATES, ENTRY_EVENTS, cells) < 0) {
        logError("Cannot build actionTable");
        return -1;
    }
    /* The rows that repeat one action over a range of events. */
    struct {
        int32_t first, last;
        actionFn action;
    } ranges[] = {
        {EN_FILT_LIST_FIRST, EN_FILT_LIST_LAST, actionFiltList},
        {EN_FILT_SCHEMA_FIRST, EN_FILT_SCHEMA_LAST, actionFiltSchema},
        {EN_DEBUG_FIRST, EN_DEBUG_LAST, actionDebug1},
    };
    for (const auto &r : ranges)
        for (int32_t i = r.first; i <= r.last; i++) {
            actionRow one[] = {{ENTRY_RUNNING, i, r.action, -1}, {0, 0, nullptr, 0}};
            tolvarBuildActionTable(one, ENTRY_STATES, ENTRY_EVENTS, cells);
        }

    memset(popup, 0, sizeof popup);
    popup[EN_DELETE] = {"Delete", nullptr, 0, 1, 0};

    fsmDef def;
    memset(&def, 0, sizeof def);
    snprintf(def.name, sizeof def.name, "entry");
    def.startState = ENTRY_RUNNING;
    def.numEvents = ENTRY_EVENTS;
    def.numStates = ENTRY_STATES;
    def.eventBase = ENTRY_EVENT_BASE;
    def.instancesPerBlock = 50;
    def.menu = popup;
    def.watchedEvent = ENTRY_EVENT_BASE;
    def.notifyIndex = EN_NOOP;
    def.menuIndex = -1;
    def.rcOkIndex = EN_RC_OK;
    def.errorIndex = EN_ERROR;
    def.dialogSubscribeIndex = -1;
    def.dialogUpdateIndex = EN_NOOP;
    def.dialogReleaseIndex = EN_DIALOG_CLOSE;
    def.timerTickIndex = EN_REFRESH;
    def.deleteIndex = EN_RC_OK;
    def.hideIndex = EN_HIDE;
    def.listIndex = EN_LIST_COM;
    def.start = entryFsmStart;
    def.free = entryFsmStop;
    def.dialogBuild = buildDialog;
    def.actionTable = cells;

    masterRec = (entryInstData *)calloc(1, sizeof *masterRec);
    if (!masterRec) {
        logError("Could not allocate the instance data for master FSM, errno = %s", strerror(errno));
        return -1;
    }
    snprintf(masterRec->name, sizeof masterRec->name, "Master Entry");
    def.masterData = masterRec;
    FSMInfo *f = tolvarRegisterFSM(&def, 1);
    if (!f) {
        logError("Cannot register with FSM system");
        free(masterRec);
        masterRec = nullptr;
        return -1;
    }
    masterRec->fsm = f;
    masterInfo = f;
    entry.master = f;
    return 0;
}
