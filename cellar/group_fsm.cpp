/*
 * The cellar view: the group plug-in's master and the list filling shared by
 * the master and every group instance.
 *
 * Start-up: the master's start adds the guiSettings block (the main window's
 * geometry, tabs, list and form order, the user's field labels, the time of
 * the last update check) and registers with the application control for
 * 4001.  On 4001 it starts the entry plug-in, builds the "Group By" menu from
 * the schema's selectors, asks for the main window (2028) and runs the weekly
 * update check; the reply 4011 brings the window's graph id, after which the
 * first list is filled on the low-priority lane, behind the filter and
 * selector work it queues first.
 *
 * Lists: each instance has two list slots used in turn.  A fill collects the
 * rows of the entries below the instance (LIST common event, deepest first)
 * and is sent by 4054, queued behind every entry's LIST; the row array stays
 * with its slot until the same slot is filled again, two fills later, so the
 * GUI can still read the rows it was sent while the next list is built.
 * While a slot is being filled, another request for it is dropped; every way
 * out of a fill clears that mark, or every later request would be dropped.
 *
 * Framework thread only.  Memory handed to the GUI (the window request's
 * texts and item arrays, the label list, the row arrays, the about text)
 * stays valid as long as the GUI may read it.
 */
#include "cellar/group_fsm.h"

#include "cellar/app_main.h"
#include "cellar/cellar_hooks.h"
#include "cellar/cellar_post.h"
#include "cellar/entry_fsm.h"
#include "cellar/grouping.h"
#include "cellar/gui_requests.h"
#include "cellar/wine_schema.h"
#include "framework/event_manager.h"
#include "framework/fsm_services.h"
#include "framework/fsm_tools.h"
#include "framework/graph_model.h"
#include "framework/log.h"
#include "storage/db.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

LOG_MODULE("group", LOG_ERR | LOG_WARN);

// While this is nonzero, listsEveryWine and groupShownFill both answer 0, so no fill passes for a
// list of every wine.
int32_t selectorGroupingFlag = 0;

namespace
{

// EV_START takes the machine from IDLE to RUNNING, and EV_EXIT or EV_ERROR takes it from RUNNING
// to ENDED. STATES sizes the action table and is not itself a state.
enum { IDLE = 0, RUNNING = 1, ENDED = 2, STATES = 3 };

// These are offsets from GROUP_EVENT_BASE and index both the action table and the popup menu; a
// post adds the base, so EV_LIST_DONE (54) goes out as 4054. The 21 numbers from EV_GROUP_BY_FIRST
// to EV_GROUP_BY_LAST share one action, and the last of them is also the place of the "Group By"
// item in popup.
enum {
    EV_NOTIFY = 0,
    EV_START = 1,
    EV_RC_OK = 2,
    EV_EXIT = 4,
    EV_REFRESH = 5,
    EV_ERROR = 7,
    EV_TIMER_TICK = 8,
    EV_GRAPH_UP = 11,
    EV_COLLAPSE = 13,
    EV_LEVEL1 = 14,
    EV_LEVEL2 = 15,
    EV_LEVEL3 = 16,
    EV_ABOUT = 17,
    EV_SHOW = 18,
    EV_HIDE_WINES = 19,
    EV_HIDE = 20,
    EV_ADD = 21,
    EV_DELETE_GROUP = 22,
    EV_UNGROUP = 23,
    EV_DELETE_OK = 24,
    EV_UNGROUP_OK = 25,
    EV_DELETE = 26,
    EV_SUPPRESS_DONE = 27,
    EV_SELECTORS_DONE = 28,
    EV_ENTRY_REG = 29,
    EV_ENTRY_UNREG = 30,
    EV_GROUP_BY_FIRST = 31,
    EV_GROUP_BY_LAST = 51,
    EV_LIST = 52,
    EV_LIST_UP = 53,
    EV_LIST_DONE = 54,
    EV_LIST_CLOSE = 55,
    EV_GRAPH_TAB = 56,
    EV_CHECK_UPDATE = 57,
};

/* Events of other plug-ins. */
enum {
    // Unlike the group's own events, these are complete event numbers and are posted without
    // adding a base.
    EV_APP_REGISTER = 1312,
    EV_CHECK_VERSION = 1906,
    EV_INFO_BOX = 2005,
    EV_DIALOG_REFRESH = 2004,
    EV_LIST_DIALOG = 2015,
    EV_LIST_DIALOG_DELETE = 2016,
    EV_LIST_DATA = 2017,
    EV_CREATE_GRAPH = 2028,
    EV_REDRAW = 2030,
    EV_INIT_DONE = 2048,
    EV_GUI_EXIT = 2050,
    EV_ENTRY_OPEN_DB = 4103,
    EV_ENTRY_DELETE = 4105,
    EV_ENTRY_FILTERS = 4109,
    EV_ENTRY_SELECTORS = 4110,
    COMMON_LIST = 813,
};

/* ---- the guiSettings block ------------------------------------------------- */

enum { FIELD_LABELS = 27, LABEL_MAX = 19 };

// The plain values behind the settings record. The field records made by buildSettings point
// straight at these members, so a load from the settings store writes here and a store reads from
// here, with no copying step between.
struct guiSettingsValues {
    int32_t Refresh;
    int32_t Collapse;
    int32_t xPos;
    int32_t yPos;
    int32_t Width;
    int32_t Height;
    int32_t Zoom;
    int32_t Stretch;
    int32_t SashPos;
    int32_t OnTab;
    int32_t Level3;
    int32_t ColMask;
    int32_t SashListPos;
    int32_t GraphTab;
    int64_t LastCheck;
    char ListCtrl[WINDOW_LIST_CTRL_SIZE];
    char FormCtrl[WINDOW_FORM_CTRL_SIZE];
    char ColWidths[WINDOW_COL_WIDTHS_SIZE];
    int32_t SortCol;
};

const char *const LIST_CTRL_DEFAULT = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21";
const char *const FORM_CTRL_DEFAULT =
    "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28";

// 19 fixed fields and 27 user labels make 46. The first sits in the tuple's own firstField, so the
// array behind it holds the other 45. A new fixed field needs this 19, the rows array and the loop
// bound in buildSettings changed together.
enum { SETTINGS_FIELDS = 19 + FIELD_LABELS };

struct guiSettingsBlock {
    tuple t;
    fieldDesc more[SETTINGS_FIELDS - 1];
    char labelNames[FIELD_LABELS][TUPLE_NAME_SIZE];
};

guiSettingsValues gs;
const int32_t ABSENT = -1;
guiSettingsBlock settings;
// The number db_extendTuple gives the block, needed by every later find, add or update. It stays
// -1 until the master has started, and flagStore does nothing while it is not positive.
int settingsBlock = -1;

/* ---- module state ----------------------------------------------------------- */

actionCell cells[STATES * GROUP_EVENTS];
// Indexed by event offset; an offset without a menu item keeps its zeroed entry.
menuDef popup[GROUP_EVENTS];
FSMInfo *master = nullptr;
// Allocated in groupFsmInit and freed by groupFsmStop, which also clears this pointer so that
// groupShownFill does not read freed memory.
groupInstData *masterData = nullptr;
// -1 until the window's reply arrives in actionGraphUp. After that, a list request carrying
// another id is treated as coming from a list dialog.
int32_t mainGraphId = -1;
// Running group instances; the master is not counted.
int32_t groupCount = 0;
int32_t listFills = 0; /* list fills begun */
int32_t shownFill = 0; /* see groupShownFill */
int32_t shownFillAll = 0; /* its allEntries */
tableDesc *wines = nullptr;
menuDef *groupBySubItems = nullptr;
const char **selectorLabels = nullptr;
// Five real items and the FILTER_END entry that closes the array.
FilterDescriptor items[6];
createGraphParm windowRequest;
char aboutText[200];
/*
 * Row arrays of stopped instances.  The GUI may still read the last list it was
 * sent (its dialog is deleted by the 2016 posted at the stop), so an array is
 * freed only after RETIRED_KEPT more have been retired, long after that delete
 * was carried out.  A plain array: nothing takes it down at exit.
 */
enum { RETIRED_KEPT = 16 };
tuple **retiredRows[RETIRED_KEPT];
int retiredNext = 0;

// Takes ownership of the array. With 16 places used in a circle, the first array goes into place 0
// and is freed by the 17th call, which needs that place again. In the first round the places are
// still null, and free accepts that.
void retireRows(tuple **rows)
{
    free(retiredRows[retiredNext]);
    retiredRows[retiredNext] = rows;
    retiredNext = (retiredNext + 1) % RETIRED_KEPT;
}
// How many of the coming row array allocations are to fail; actionDiagListUp counts it down by one
// per fill that gets that far.
int failAllocations = 0;

// Fills one field record and hangs it behind prev, then moves prev on to it, so consecutive calls
// build the chain in order. The memset leaves next null, which ends the chain at whichever field
// was added last. A name too long for the record is cut.
void addField(fieldDesc *&prev, fieldDesc *f, const char *name, int32_t kind, int32_t maxLen, void *value)
{
    memset(f, 0, sizeof *f);
    snprintf(f->name, sizeof f->name, "%s", name);
    f->Etype = kind;
    f->Max_len = maxLen;
    f->pValue = value;
    if (prev)
        prev->next = f;
    prev = f;
}

// Builds the chain of field records that db_extendTuple takes. It stores only addresses and
// limits, so it may run before settingsDefaults gives the values their contents. String limits are
// one less than the buffer, which leaves room for the terminator.
void buildSettings(void)
{
    memset(&settings, 0, sizeof settings);
    struct {
        const char *name;
        int32_t kind, maxLen;
        void *value;
    } rows[19] = {
        {"Refresh", ET_INT, 4, &gs.Refresh},
        {"Collapse", ET_INT, 1, &gs.Collapse},
        {"xPos", ET_INT, 4, &gs.xPos},
        {"yPos", ET_INT, 4, &gs.yPos},
        {"Width", ET_INT, 4, &gs.Width},
        {"Height", ET_INT, 4, &gs.Height},
        {"Zoom", ET_INT, 4, &gs.Zoom},
        {"Stretch", ET_INT, 4, &gs.Stretch},
        {"SashPos", ET_INT, 4, &gs.SashPos},
        {"OnTab", ET_INT, 2, &gs.OnTab},
        {"Level3", ET_INT, 2, &gs.Level3},
        {"ColMask", ET_INT, 100, &gs.ColMask},
        {"SashListPos", ET_INT, 4, &gs.SashListPos},
        {"GraphTab", ET_INT, 2, &gs.GraphTab},
        /* Seconds since 1970 outgrow 32 bits in 2038; the stored text is the same number. */
        {"LastCheck", ET_INT64, 20, &gs.LastCheck},
        {"ListCtrl", ET_STRING, WINDOW_LIST_CTRL_SIZE - 1, gs.ListCtrl},
        {"FormCtrl", ET_STRING, WINDOW_FORM_CTRL_SIZE - 1, gs.FormCtrl},
        {"ColWidths", ET_STRING, WINDOW_COL_WIDTHS_SIZE - 1, gs.ColWidths},
        {"SortCol", ET_INT, 2, &gs.SortCol},
    };
    fieldDesc *prev = nullptr;
    addField(prev, &settings.t.firstField, rows[0].name, rows[0].kind, rows[0].maxLen, rows[0].value);
    int next = 0;
    for (int i = 1; i < 19; i++)
        addField(prev, &settings.more[next++], rows[i].name, rows[i].kind, rows[i].maxLen, rows[i].value);
    /* The user labels live in the wine record's field records: loading puts them into the schema. */
    wineRecordBlock *record = wineDisplayTuple();
    // The fixed fields used more[0] to more[17], so FieldLabel0 to FieldLabel26 go into more[18]
    // to more[44]. Without a wine record the chain simply ends after the 19 fixed fields.
    for (int i = 0; record && i < FIELD_LABELS; i++) {
        char name[TUPLE_NAME_SIZE];
        snprintf(name, sizeof name, "FieldLabel%d", i);
        addField(prev, &settings.more[next++], name, ET_STRING, LABEL_MAX, record->fields[i].label);
    }
}

// Must run before the stored block is looked up, because a key missing from the store leaves its
// member untouched. Members not named here, such as LastCheck and GraphTab, start at 0 through the
// memset.
void settingsDefaults(void)
{
    memset(&gs, 0, sizeof gs);
    gs.Collapse = 1;
    gs.xPos = -1;
    gs.yPos = -1;
    gs.Width = 940;
    gs.Height = 580;
    gs.Zoom = 4;
    gs.Stretch = 4;
    gs.SashPos = 200;
    gs.OnTab = 1;
    gs.ColMask = (int32_t)appInfo.defaultColMask;
    gs.SashListPos = 200;
    snprintf(gs.ListCtrl, sizeof gs.ListCtrl, "%s", LIST_CTRL_DEFAULT);
    snprintf(gs.FormCtrl, sizeof gs.FormCtrl, "%s", FORM_CTRL_DEFAULT);
    gs.SortCol = 1;
}

// Clears the whole item first, so the members set later for the selector tree (count, controlId,
// items) start at zero. Texts too long for the item are cut.
void setItem(FilterDescriptor &item, int32_t type, int32_t event, const char *label, const char *help,
             int32_t state)
{
    memset(&item, 0, sizeof item);
    item.type = type;
    item.event = event;
    snprintf(item.label, sizeof item.label, "%s", label);
    snprintf(item.help, sizeof item.help, "%s", help);
    item.state = state;
}

// Runs after the settings are loaded, since the "Show Graph Tab" check mark takes its state from
// gs.GraphTab. The selector tree in items[1] is still without its labels here; requestMainWindow
// adds them once the schema's selectors are known.
void buildItems(void)
{
    setItem(items[0], FILTER_FILE_MENU, GROUP_EVENT_BASE + EV_ABOUT, "About corkLedger...",
            "Show about dialog", 1);
    setItem(items[1], FILTER_SELECTOR_TREE, GROUP_EVENT_BASE + EV_LEVEL3, "Group 1:", "", 0);
    setItem(items[2], FILTER_BUTTON, GROUP_EVENT_BASE + EV_ADD, "Add Wine", "", 1);
    setItem(items[3], FILTER_VIEW_CHECK, GROUP_EVENT_BASE + EV_GRAPH_TAB, "Show Graph Tab",
            "Toggle Graph Tab", gs.GraphTab);
    setItem(items[4], FILTER_FILE_MENU, GROUP_EVENT_BASE + EV_CHECK_UPDATE, "Check for Update...",
            "Check for Software Update", 1);
    setItem(items[5], FILTER_END, 0, "", "", 0);
}

// func is a parameter so that the line can be logged under another name than this function's, as
// groupFsmStart does with "flagRetrieve".
void logSettings(const char *func, unsigned level)
{
    const char *fmt = "called, pos(%d, %d), size(%d, %d), zoom = %d, stretch = %d, sashPos = %d, onTab = %d, "
                      "%s = %d, colMask = %lx";
    const char *levels = level == LOG_INFO ? "levels" : "level";
    // ColMask is a signed 32-bit value. Going through uint32_t keeps a mask with its top bit set
    // at eight hex digits where long has 64 bits, instead of spreading the sign.
    logWrite(&logThisModule, level, func, fmt, gs.xPos, gs.yPos, gs.Width, gs.Height, gs.Zoom, gs.Stretch,
             gs.SashPos, gs.OnTab, levels, gs.Level3, (unsigned long)(uint32_t)gs.ColMask);
}

/* Copies a text the window owns into a settings buffer, cut to fit and terminated. */
void copyText(char *dst, size_t size, const char *src)
{
    // A null text leaves the setting as it was; an empty one clears it.
    if (!src)
        return;
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// The request carries the two text pointers and not the characters, so callers pass literals or
// static storage such as aboutText, never a local buffer.
int postInfoBox(FSMInfo *poster, const char *title, const char *text)
{
    messageRequest box;
    memset(&box, 0, sizeof box);
    box.title = title;
    box.text = text;
    box.replyPlug = tolvarGetMyId(poster);
    box.okOnly = 1;
    return cellarPostOneWay(poster, EV_INFO_BOX, 0, &box, (int32_t)sizeof box);
}

/* The wines table: from the entry plug-in's registration, else the schema's own. */
tableDesc *winesTable(void)
{
    tableDesc *d = (tableDesc *)fsmToolGetRegData(master, 0);
    if (d)
        return d;
    // Without registration data from the entry plug-in, the first table of the schema serves. The
    // result is null when there is no schema or it has no tables, and both buildGroupBy and
    // requestMainWindow accept that.
    schemaSet *set = entryFsmSchema();
    logWarn("No table from the entry plug-in: using the schema's");
    return set && set->numTables > 0 ? &set->tables[0] : nullptr;
}

/* Builds the "Group By" sub-items and the selector tree's labels; 0 or -1. */
int buildGroupBy(tableDesc *d)
{
    int n = d ? d->numSelectors : 0;
    // A table without selectors is no error: the "Group By" item stays switched off, as
    // groupFsmInit left it, and wines is not set.
    if (n <= 0)
        return 0;
    logInfo("numFilters = %d", n);
    if (!groupBySubItems) {
        groupBySubItems = (menuDef *)calloc((size_t)n, sizeof(menuDef));
        if (!groupBySubItems) {
            logError("Cannot allocate the submenu block");
            return -1;
        }
        // Two more than the selectors: "All" in front and a null from calloc at the end. With 3
        // selectors that is 5 places, of which requestMainWindow announces 4 as the count.
        selectorLabels = (const char **)calloc((size_t)n + 2, sizeof(char *));
        if (!selectorLabels) {
            logError("Cannot allocate the submenu list block");
            return -1;
        }
    }
    wines = d;
    selectorLabels[0] = "All";
    for (int i = 0; i < n; i++) {
        const selector &s = d->selectors[i];
        // A field's label, which may be the user's own, goes before the selector's name. Only the
        // pointer is kept in both arrays, so the table must live as long as the menu and the
        // window.
        const char *label = s.field && s.field->label[0] ? s.field->label : s.name;
        selectorLabels[1 + i] = label;
        groupBySubItems[i].name = label;
        groupBySubItems[i].on = 1;
        groupBySubItems[i].ghost = 0;
    }
    // The sub-items hang under the last group-by event, whose popup entry has stood switched off
    // since groupFsmInit. tolvarChangeMenu then passes on the master's changed menu.
    popup[EV_GROUP_BY_LAST].subItems = groupBySubItems;
    popup[EV_GROUP_BY_LAST].numSubItems = n;
    popup[EV_GROUP_BY_LAST].on = 1;
    master->def.menu = popup;
    tolvarChangeMenu(master);
    return 0;
}

// Collects the saved geometry, the labels and the event numbers the window is to use. Closing
// comes back as EV_EXIT, a refresh as EV_LIST_UP, and the new window's id as EV_GRAPH_UP, the
// reply event of this post. buildGroupBy must have run before, as it makes selectorLabels.
int requestMainWindow(FSMInfo *owner, tableDesc *d)
{
    int n = d ? d->numSelectors : 0;
    items[1].count = n + 1;
    items[1].controlId = 1;
    items[1].items = selectorLabels;
    createGraphParm &p = windowRequest;
    memset(&p, 0, sizeof p);
    p.title = "Wine Cellar";
    p.startNode = master;
    p.owner = owner;
    p.closeEvent = GROUP_EVENT_BASE + EV_EXIT;
    p.zoom = gs.Zoom;
    p.stretch = gs.Stretch;
    p.openDbEvent = EV_ENTRY_OPEN_DB;
    p.refreshEvent = GROUP_EVENT_BASE + EV_LIST_UP;
    p.deleteEvent = EV_ENTRY_DELETE;
    p.width = gs.Width;
    p.height = gs.Height;
    p.x = gs.xPos;
    p.y = gs.yPos;
    p.tab = gs.OnTab;
    p.sashPos = gs.SashPos;
    p.sashListPos = gs.SashListPos;
    p.items = items;
    p.filterItems = (const FilterDescriptor *)fsmToolGetFilters(master, 0);
    p.colMask = (uint32_t)gs.ColMask;
    p.listCtrl = gs.ListCtrl;
    p.formCtrl = gs.FormCtrl;
    p.colWidths = gs.ColWidths;
    p.sortCol = gs.SortCol;
    p.record = d ? d->recordTuple : nullptr;
    // The list and thumbnail tabs are always asked for, the graph tab only when GraphTab is 1. The
    // setting is read for the window only here, which is why toggling it shows at the next start.
    intptr_t flags = WINDOW_LIST_TAB | WINDOW_THUMBNAILS_TAB | (gs.GraphTab == 1 ? WINDOW_GRAPH_TAB : 0);
    return cellarPost(owner, EVDIR_REQUEST, -1, EV_CREATE_GRAPH, flags, &p, (int32_t)sizeof p,
                      GROUP_EVENT_BASE + EV_GRAPH_UP);
}

/* ---- the master ------------------------------------------------------------- */

int32_t actionStart(actionArgs *a)
{
    logInfo("called");
    tolvarSetAlarm(master, 1, 6);
    // Comes before winesTable, which looks for the data the entry plug-in registered and otherwise
    // falls back on the schema.
    if (fsmToolBroadcastSupportFsm(master, master, 0, 0, nullptr, 0) < 0) {
        logWarn("Cannot broadcast to support FSMs");
        return -1;
    }
    tableDesc *d = winesTable();
    if (buildGroupBy(d) < 0)
        return -1;
    // A window that already exists is redrawn instead of requested again, and not even that while
    // grouping is suppressed.
    if (mainGraphId == -1) {
        if (requestMainWindow(a->fsmInfo, d) < 0)
            return -1;
    } else if (!groupingSuppressed() && cellarPostOneWay(a->fsmInfo, EV_REDRAW, mainGraphId) < 0) {
        return -1;
    }

    int64_t now = cellarNow();
    if (now < 0) {
        logWarn("Failed to get time of day, errno = %s", strerror(errno));
        // A clock that cannot be read costs only the update check; the start still counts as
        // successful.
        return 0;
    }
    // LastCheck is 0 until a check has been posted, so a first start checks at once. The time is
    // stored when the check is posted, not when it is answered, so a check that comes to nothing
    // is not repeated by the next start but only after the week has passed.
    if (now > gs.LastCheck + GROUP_WEEK_SECONDS) {
        if (cellarPostOneWay(a->fsmInfo, EV_CHECK_VERSION, 0) < 0)
            return -1;
        gs.LastCheck = now;
        flagStore();
    }
    return 0;
}

int32_t actionGraphUp(actionArgs *a)
{
    if (!a->payload || *a->payloadLen < (int32_t)sizeof(int32_t)) {
        logError("How did I get a null graphParams?");
        return 0;
    }
    int32_t graphId;
    // Copied out instead of read through a cast, so the payload need not be aligned for an
    // int32_t.
    memcpy(&graphId, a->payload, sizeof graphId);
    logInfo("called with graph id of %d", graphId);
    // The first id stays for good: a later window's reply is logged and ignored, and its list is
    // not filled from here.
    if (mainGraphId != -1) {
        logWarn("Currently only support one graph");
        return 0;
    }
    mainGraphId = graphId;
    listRequest first;
    memset(&first, 0, sizeof first);
    first.id = graphId;
    // Negative leaves the decision to actionDiagListUp, which asks listsEveryWine when the request
    // is handled. By then the filters posted below may have changed the answer.
    first.allEntries = -1;
    first.thumbnails = 1;
    FSMInfo *me = a->fsmInfo;
    // The list request alone goes out with POST_LOW, so its place in the middle of this chain is
    // not its place in the work. The first post that fails stops the chain, and those after it are
    // not sent.
    if (cellarPostOneWay(me, EV_ENTRY_FILTERS, 0) < 0 ||
        cellarPost(me, EVDIR_ONEWAY, tolvarGetMyId(me), GROUP_EVENT_BASE + EV_LIST_UP, 0, &first,
                   (int32_t)sizeof first, 0, POST_LOW) < 0 ||
        cellarPostOneWay(me, EV_ENTRY_SELECTORS, GROUP_EVENT_BASE + EV_SELECTORS_DONE) < 0 ||
        cellarPostOneWay(me, EV_INIT_DONE, 0) < 0)
        return -1;
    return 0;
}

int32_t actionExit(actionArgs *a)
{
    /* The window always sends its whole state; a shorter record is not read. */
    if (!a->payload || *a->payloadLen < (int32_t)sizeof(windowState)) {
        logWarn("Window state of %d bytes, not %d: not stored", a->payload ? *a->payloadLen : 0,
                (int)sizeof(windowState));
        return -1;
    }
    windowState w;
    memcpy(&w, a->payload, sizeof w);
    logInfo("called, tab num = %d", w.tab);
    // Takes over what the window can change, so the next start's requestMainWindow hands it back.
    // Collapse, Level3, GraphTab, LastCheck and the user labels are not taken from the window
    // state and keep their present values.
    gs.xPos = w.x;
    gs.yPos = w.y;
    gs.Width = w.width;
    gs.Height = w.height;
    gs.Zoom = w.zoom;
    gs.Stretch = w.stretch;
    gs.OnTab = w.tab;
    gs.SashPos = w.sashPos;
    gs.SashListPos = w.sashListPos;
    gs.ColMask = (int32_t)w.colMask;
    gs.SortCol = w.sortCol;
    copyText(gs.ListCtrl, sizeof gs.ListCtrl, w.listCtrl);
    copyText(gs.FormCtrl, sizeof gs.FormCtrl, w.formCtrl);
    copyText(gs.ColWidths, sizeof gs.ColWidths, w.colWidths);
    // Must come before the close, because it writes through the same settings handle.
    flagStore();
    db_close(eventMgr_settingsHandle(), 1);
    /* Both are needed: after the close box the first closes what is still open and the second ends the loop.
     */
    if (cellarPostOneWay(a->fsmInfo, EV_GUI_EXIT, 0) < 0 ||
        cellarPostOneWay(a->fsmInfo, EV_GUI_EXIT, 0) < 0) {
        logError("Could not message GUI thread to exit");
        return -1;
    }
    return 0;
}

int32_t actionMenuAbout(actionArgs *a)
{
    logTrace("called");
    // The version is a whole number with the minor part in the last two digits: 215 gives "Version
    // 2.15". 0 stands for a beta.
    if (appInfo.version == 0)
        snprintf(aboutText, sizeof aboutText, "Version BETA\n%s", appInfo.productDescription);
    else
        snprintf(aboutText, sizeof aboutText, "Version %d.%d\n%s", appInfo.version / 100,
                 appInfo.version % 100, appInfo.productDescription ? appInfo.productDescription : "");
    return postInfoBox(a->fsmInfo, "About corkLedger", aboutText) < 0 ? -1 : 0;
}

int32_t actionMenuToggleGTab(actionArgs *a)
{
    // Goes first, so that a box that cannot be posted leaves the setting unchanged instead of
    // switching it without telling the user.
    if (postInfoBox(a->fsmInfo, "Graph Tab Show/Hide",
                    "Toggling the Graph Tab takes effect when you restart corkLedger") < 0)
        return -1;
    gs.GraphTab = gs.GraphTab ? 0 : 1;
    flagStore();
    return 0;
}

int32_t actionMenuCheckUpdate(actionArgs *a)
{
    // Passes 1 where the weekly check in actionStart passes 0, so the receiver can tell a check
    // the user asked for from an automatic one.
    return cellarPostOneWay(a->fsmInfo, EV_CHECK_VERSION, 1) < 0 ? -1 : 0;
}

int32_t actionAddEntry(actionArgs *a)
{
    logTrace("called");
    // The result of the group the menu was opened on goes along with the broadcast; it is null
    // when the instance has no data.
    groupInstData *d = (groupInstData *)a->fsmData;
    if (fsmToolBroadcastSupportFsm(master, a->fsmInfo, 0, (intptr_t)(d ? d->result : nullptr), nullptr, 0) <
        0) {
        logWarn("Cannot broadcast to support FSMs");
        return -1;
    }
    return 0;
}

int32_t actionRevReg(actionArgs *a)
{
    logWarn("called");
    if (!a->payload || *a->payloadLen < (int32_t)sizeof(plugNotify))
        return 1;
    plugNotify n;
    memcpy(&n, a->payload, sizeof n);
    // Only a start notice whose plug id is a whole multiple of PLUG_ID_SLOT_FACTOR leads to a
    // registration. A stop notice, another id or a short payload ends with 1, which is neither the
    // 0 of success nor the -1 of failure.
    if (n.started && n.plugId % PLUG_ID_SLOT_FACTOR == 0)
        return tolvarRevRemoteRegister(master, n.frameId) < 0 ? -1 : 0;
    return 1;
}

int32_t actionOnErr(actionArgs *)
{
    logInfoAs("actionOnErr", "called");
    logTraceAs("actionDisc", "called");
    tolvarRemoteUnRegisterAll();
    return 0;
}

int32_t actionNoop(actionArgs *)
{
    logTrace("called");
    return 0;
}

/* ---- lists -------------------------------------------------------------------- */

int32_t actionDiagList(actionArgs *a)
{
    logTrace("called");
    groupInstData *d = (groupInstData *)a->fsmData;
    // Asks only for an empty dialog. Its reply arrives as EV_LIST_UP, so actionDiagListUp fills it
    // in the same way as the main list.
    listDialogRequest req;
    memset(&req, 0, sizeof req);
    req.title = groupingValueLabel(d);
    req.header = "Wines in the list: %s";
    req.replyPlug = tolvarGetMyId(a->fsmInfo);
    req.columns = wines ? wines->recordTuple : nullptr;
    req.closeEvent = GROUP_EVENT_BASE + EV_LIST_CLOSE;
    return cellarPost(a->fsmInfo, EVDIR_REQUEST, -1, EV_LIST_DIALOG, 0, &req, (int32_t)sizeof req,
                      GROUP_EVENT_BASE + EV_LIST_UP) < 0
               ? -1
               : 0;
}

/* Whether a fill of the main list lists every stored wine: nothing groups, hides or filters them. */
int32_t listsEveryWine(void)
{
    return !selectorGroupingFlag && shownEntries == 0 && !filtersActive ? 1 : 0;
}

/* Ends a fill that cannot go on: the slot takes requests again. */
int32_t abandonFill(listSlot &slot)
{
    slot.inProgress = 0;
    return -1;
}

int32_t actionDiagListUp(actionArgs *a)
{
    groupInstData *d = (groupInstData *)a->fsmData;
    if (!d)
        return -1;
    // The slot whose turn it is. It changes only in actionDiagListDone, so a request arriving
    // during a fill meets this same slot and is dropped by the inProgress test.
    listSlot &slot = d->slots[d->currentSlot];
    logTrace("called, inProgress = %d", slot.inProgress);
    if (!a->payload || *a->payloadLen < (int32_t)sizeof(listRequest)) {
        logWarn("List request of %d bytes, not %d", a->payload ? *a->payloadLen : 0,
                (int)sizeof(listRequest));
        return -1;
    }
    if (slot.inProgress)
        return 0;
    listRequest req;
    memcpy(&req, a->payload, sizeof req);
    FSMInfo *me = a->fsmInfo;
    // An id other than the main window's belongs to a list dialog. The instance remembers one such
    // dialog and asks for the one it held before to be deleted.
    if (req.id != mainGraphId) {
        if (d->listDialogId != 0)
            cellarPostOneWay(me, EV_LIST_DIALOG_DELETE, d->listDialogId);
        d->listDialogId = req.id;
    }
    slot.id = req.id;
    // These rows were sent two fills ago, and the GUI has been given the other slot's rows since.
    // count goes back to 0 here and nowhere else in this function, so the new fill starts its rows
    // at the front.
    if (slot.rows) {
        free(slot.rows);
        slot.rows = nullptr;
        slot.capacity = 0;
        slot.count = 0;
    }
    // Opens the statistics for this fill; actionDiagListDone closes them with statsDone once the
    // entries below have handled LIST.
    if (wines && wines->statsReset)
        wines->statsReset();
    slot.capacity = GROUP_LIST_CAPACITY;
    slot.matched = 0;
    slot.inProgress = 1;
    // Fill numbers rise across all instances. Clearing shownFill makes groupShownFill answer 0
    // from now until a main list is done, and this holds for a dialog's fill too.
    slot.fill = ++listFills;
    shownFill = 0;
    slot.thumbnails = req.thumbnails;
    slot.hiddenByGroup = 0;
    slot.allEntries = req.allEntries;
    // 0 or above is the caller's own choice and stands; a negative value is replaced by whether
    // this fill will list every stored wine.
    if (req.allEntries < 0) {
        logTrace("Selector = %d, shownEntries = %d, Filters = %d", selectorGroupingFlag, shownEntries,
                 filtersActive);
        slot.allEntries = listsEveryWine();
    }
    slot.rows = failAllocations > 0 ? nullptr : (tuple **)calloc(GROUP_LIST_CAPACITY, sizeof(tuple *));
    if (failAllocations > 0)
        failAllocations--;
    if (!slot.rows) {
        logWarn("Could not allocate list");
        slot.capacity = 0;
        return abandonFill(slot);
    }
    int32_t myId = tolvarGetMyId(me);
    // The entries get the slot's address and not a copy, so what they add lands in the instance's
    // data. LIST_DONE is posted after LIST so that it finds the rows complete; swapping the two
    // would send an empty list.
    if (cellarPost(me, EVDIR_SUBTREE_DEEPEST_FIRST, myId, COMMON_LIST, (intptr_t)&slot) < 0 ||
        cellarPost(me, EVDIR_ONEWAY, myId, GROUP_EVENT_BASE + EV_LIST_DONE, 0) < 0)
        return abandonFill(slot);
    return 0;
}

int32_t actionDiagListDone(actionArgs *a)
{
    groupInstData *d = (groupInstData *)a->fsmData;
    if (!d)
        return -1;
    listSlot &slot = d->slots[d->currentSlot];
    logTrace("called, updateThumbs = %d", slot.thumbnails);
    listRequest answer;
    memset(&answer, 0, sizeof answer);
    answer.id = slot.id;
    answer.rows = slot.rows;
    answer.count = slot.count;
    answer.thumbnails = slot.thumbnails;
    int rc = cellarPostOneWay(a->fsmInfo, EV_LIST_DATA, 0, &answer, (int32_t)sizeof answer);
    // Cleared before the result is tested, so a failed post does not block the slot. The slot is
    // not switched then either: the GUI never got these rows, and the next fill may free them.
    slot.inProgress = 0;
    if (rc < 0)
        return -1;
    // Counts only when no other fill has begun since. If main fill 7 finishes after a dialog has
    // begun fill 8, listFills is 8 and shownFill stays 0.
    if (slot.id == mainGraphId && slot.fill == listFills) {
        shownFill = slot.fill;
        shownFillAll = slot.allEntries;
    }
    if (slot.id == mainGraphId &&
        entryMainListDone(slot.id, slot.count, slot.matched, slot.hiddenByGroup) < 0)
        return -1;
    // Switches between 0 and 1, so the rows just sent stay untouched while the next list is built
    // in the other slot.
    d->currentSlot = 1 - d->currentSlot;
    if (wines && wines->statsDone) {
        // Returns the dialog that shows the statistics, to be refreshed with the new sums, or a
        // negative number for none. A failed refresh post is ignored, as the list itself has
        // already gone out.
        int32_t dialog = wines->statsDone();
        if (dialog >= 0)
            cellarPostOneWay(a->fsmInfo, EV_DIALOG_REFRESH, dialog);
    }
    return 0;
}

int32_t actionDiagListClose(actionArgs *a)
{
    logTrace("called");
    groupInstData *d = (groupInstData *)a->fsmData;
    if (!d)
        return -1;
    int32_t id = d->listDialogId;
    // Forgotten before the delete is posted, so that neither a later list nor groupFsmStop asks
    // for the same dialog to be deleted again.
    d->listDialogId = 0;
    return cellarPost(a->fsmInfo, EVDIR_REQUEST, -1, EV_LIST_DIALOG_DELETE, id) < 0 ? -1 : 0;
}

/* ---- start and stop ------------------------------------------------------------ */

int32_t groupFsmStart(void *data, int32_t instance, FSMInfo *f)
{
    groupInstData *d = (groupInstData *)data;
    // Instance 0 is the master, whose start loads the settings and registers with the application
    // control. Any other number is a group, which needs its data block and joins groupCount.
    if (instance) {
        if (!d)
            return -1;
        d->self = f;
        d->pendingSelector = -1;
        tolvarChangeMenu(f);
        groupingGhostSubItems(f, d);
        groupCount++;
        return 0;
    }
    logInfo("Master group starting up");
    // The order matters: the field chain must exist before db_extendTuple takes it, and the
    // defaults must be in place before db_findEntry writes the stored values over them.
    buildSettings();
    int h = eventMgr_settingsHandle();
    settingsBlock = db_extendTuple(h, &settings.t);
    if (settingsBlock < 0)
        return -1;
    settingsDefaults();
    /* Keys the settings record lacks leave the defaults: Refresh (always 0 when stored) still
     * holding ABSENT after the find means the block was never stored. */
    gs.Refresh = ABSENT;
    if (db_findEntry(h, settingsBlock) < 0 || gs.Refresh == ABSENT) {
        // Put back to 0 before the block is added; otherwise the marker itself would be stored and
        // the next start would again take the block for missing.
        gs.Refresh = 0;
        if (db_addEntry(h, settingsBlock) >= 0) {
            db_save(h);
            logInfoAs("flagRetrieve", "first call");
        }
    } else {
        // A form order this short is replaced by the default: "1,2,3,4,5" has 9 characters and is
        // replaced, "1,2,3,4,5,6" has 11 and stays.
        if (strnlen(gs.FormCtrl, sizeof gs.FormCtrl) < 10)
            snprintf(gs.FormCtrl, sizeof gs.FormCtrl, "%s", FORM_CTRL_DEFAULT);
        if (gs.Collapse == 0)
            graph_hitInvisible(1);
        logSettings("flagRetrieve", LOG_INFO);
    }
    buildItems();
    // The answer to this registration is EV_START, which runs actionStart; the menu and the window
    // wait for it.
    supportFsmRequest reg = {0, 0, 0};
    return cellarPostOneWay(f, EV_APP_REGISTER, GROUP_EVENT_BASE + EV_START, &reg, (int32_t)sizeof reg) < 0
               ? -1
               : 0;
}

// Takes an instance apart, the master included. The dialog's deletion is posted while the instance
// can still post, and the row arrays are retired instead of freed, because the GUI may be reading
// them until that deletion is carried out.
void groupFsmStop(void *data)
{
    groupInstData *d = (groupInstData *)data;
    if (!d)
        return;
    if (d->listDialogId != 0 && d->self)
        cellarPost(d->self, EVDIR_REQUEST, -1, EV_LIST_DIALOG_DELETE, d->listDialogId);
    groupingStopInstance(d);
    for (listSlot &s : d->slots)
        if (s.rows)
            retireRows(s.rows);
    // The master was never added to groupCount, so its stop only clears the pointer.
    if (d == masterData)
        masterData = nullptr;
    else if (groupCount > 0)
        groupCount--;
    free(d);
}

} // namespace

// Stores the whole settings block and not single values, so callers change gs first and then call
// this once. The file is saved only when the update succeeded.
void flagStore(void)
{
    logSettings(__func__, LOG_TRACE);
    if (settingsBlock <= 0)
        return; /* never added: a negative block would store every block of the record */
    int h = eventMgr_settingsHandle();
    if (db_updateEntry(h, settingsBlock) == 0)
        db_save(h);
}

// Makes the next count list fills behave as if there were no memory for their rows; 0 switches
// this off.
void groupFailListAllocations(int count)
{
    failAllocations = count;
}

FSMInfo *groupMaster(void)
{
    return master;
}

int32_t groupMainGraphId(void)
{
    return mainGraphId;
}

tableDesc *groupWinesTable(void)
{
    return wines;
}

int32_t groupInstanceCount(void)
{
    return groupCount;
}

// Gives the number of the fill the main window is showing, or 0 when that list cannot be relied on
// to match the present state. everyWine is written only once both tests are passed; after an early
// 0 it still holds the caller's value.
int32_t groupShownFill(int32_t *everyWine)
{
    bool grouped = groupCount > 0 || selectorGroupingFlag || (masterData && masterData->ownFilter);
    // Catches a change since the fill: a list filled without filters has shownFillAll 1, and once
    // a filter is active listsEveryWine gives 0, so the answer is 0 until the list is filled
    // again.
    if (grouped || shownFillAll != listsEveryWine())
        return 0;
    *everyWine = shownFillAll;
    return shownFill;
}

menuDef *groupBySubMenu(int *count)
{
    // Before buildGroupBy has succeeded the count is 0 and the returned pointer may be null.
    if (count)
        *count = groupBySubItems && wines ? wines->numSelectors : 0;
    return groupBySubItems;
}

void groupSetCollapse(int32_t state)
{
    gs.Collapse = state;
    flagStore();
}

int groupFsmInit(void)
{
    // The columns are state, event, action and next state, where -1 names no particular state; a
    // row without an action ends the table. EV_EXIT has a row for ENDED as well, so a second close
    // does nothing instead of storing again through the settings handle actionExit has closed.
    static const actionRow rows[] = {
        {RUNNING, EV_NOTIFY, actionRevReg, -1},
        {IDLE, EV_START, actionStart, RUNNING},
        {RUNNING, EV_RC_OK, actionNoop, -1},
        {RUNNING, EV_EXIT, actionExit, ENDED},
        {ENDED, EV_EXIT, actionNoop, -1},
        {RUNNING, EV_REFRESH, actionRefresh, -1},
        {IDLE, EV_ERROR, actionOnErr, ENDED},
        {RUNNING, EV_ERROR, actionOnErr, ENDED},
        {-1, EV_TIMER_TICK, actionTimerTick, -1},
        {RUNNING, EV_GRAPH_UP, actionGraphUp, -1},
        {RUNNING, EV_COLLAPSE, actionFiltInvisible, -1},
        {RUNNING, EV_LEVEL1, actionFiltLevel1, -1},
        {RUNNING, EV_LEVEL2, actionFiltLevel2, -1},
        {RUNNING, EV_LEVEL3, actionFiltLevel3, -1},
        {-1, EV_ABOUT, actionMenuAbout, -1},
        {-1, EV_SHOW, actionShowEntries, -1},
        {-1, EV_HIDE_WINES, actionHideEntries, -1},
        {-1, EV_HIDE, actionComHideEntries, -1},
        {-1, EV_ADD, actionAddEntry, -1},
        {-1, EV_DELETE_GROUP, actionDeleteGroup, -1},
        {-1, EV_UNGROUP, actionUnGroup, -1},
        {-1, EV_DELETE_OK, actionDeleteOk, -1},
        {-1, EV_UNGROUP_OK, actionUnGroupOk, -1},
        {-1, EV_DELETE, actionCommonDelete, -1},
        {-1, EV_SUPPRESS_DONE, actionSuppressDone, -1},
        {-1, EV_SELECTORS_DONE, actionSelectorsDone, -1},
        {IDLE, EV_ENTRY_REG, actionRegSupportFsm, -1},
        {RUNNING, EV_ENTRY_REG, actionRegSupportFsm, -1},
        {IDLE, EV_ENTRY_UNREG, actionUnRegSupportFsm, -1},
        {RUNNING, EV_ENTRY_UNREG, actionUnRegSupportFsm, -1},
        {-1, EV_LIST, actionDiagList, -1},
        {-1, EV_LIST_UP, actionDiagListUp, -1},
        {-1, EV_LIST_DONE, actionDiagListDone, -1},
        {-1, EV_LIST_CLOSE, actionDiagListClose, -1},
        {-1, EV_GRAPH_TAB, actionMenuToggleGTab, -1},
        {-1, EV_CHECK_UPDATE, actionMenuCheckUpdate, -1},
        {0, 0, nullptr, 0},
    };
    // Cleared once, ahead of both builds, because the group-by rows below are added to the same
    // table.
    memset(cells, 0, sizeof cells);
    if (tolvarBuildActionTable(rows, STATES, GROUP_EVENTS, cells) < 0) {
        logError("Cannot build actionTable");
        return -1;
    }
    // 51 - 31 + 2 gives 22 rows: one for each of the 21 group-by events and the closing row.
    actionRow groupBy[EV_GROUP_BY_LAST - EV_GROUP_BY_FIRST + 2];
    for (int i = EV_GROUP_BY_FIRST; i <= EV_GROUP_BY_LAST; i++)
        groupBy[i - EV_GROUP_BY_FIRST] = {-1, i, actionCreateGroups, -1};
    groupBy[EV_GROUP_BY_LAST - EV_GROUP_BY_FIRST + 1] = {0, 0, nullptr, 0};
    tolvarBuildActionTable(groupBy, STATES, GROUP_EVENTS, cells);

    memset(popup, 0, sizeof popup);
    popup[EV_SHOW] = {"Show Wines", nullptr, 0, 1, 0};
    popup[EV_HIDE_WINES] = {"Hide Wines", nullptr, 0, 1, 0};
    popup[EV_ADD] = {"Add Entry", nullptr, 0, 1, 0};
    popup[EV_DELETE_GROUP] = {"Delete Group", nullptr, 0, 0, 0};
    popup[EV_UNGROUP] = {"Ungroup", nullptr, 0, 1, 0};
    // Switched off until buildGroupBy has sub-items to put under it.
    popup[EV_GROUP_BY_LAST] = {"Group By", nullptr, 0, 0, 0};
    popup[EV_LIST] = {"List", nullptr, 0, 1, 0};

    fsmDef def;
    memset(&def, 0, sizeof def);
    strcpy(def.name, "Wine Cellar");
    def.startState = IDLE;
    def.numEvents = GROUP_EVENTS;
    def.numStates = STATES;
    def.eventBase = GROUP_EVENT_BASE;
    def.subMenuEventBase = GROUP_SUBMENU_BASE;
    def.instancesPerBlock = 20;
    def.menu = popup;
    def.watchedEvent = GROUP_EVENT_BASE;
    def.notifyIndex = EV_NOTIFY;
    def.menuIndex = -1;
    def.rcOkIndex = EV_RC_OK;
    def.errorIndex = EV_ERROR;
    /* Not an index: the event guiMain posts to the instance whose dialog is asked for. */
    def.dialogSubscribeIndex = GROUP_EVENT_BASE + EV_LIST;
    def.timerTickIndex = EV_TIMER_TICK;
    def.deleteIndex = EV_DELETE;
    def.hideIndex = EV_HIDE;
    def.start = groupFsmStart;
    def.free = groupFsmStop;
    def.actionTable = cells;

    // Owned by this function until the registration succeeds, so the failure path below frees it;
    // afterwards groupFsmStop does.
    masterData = (groupInstData *)calloc(1, sizeof *masterData);
    if (!masterData) {
        logError("Could not allocate the instance data for master FSM, errno = %s", strerror(errno));
        return -1;
    }
    masterData->depth = 1;
    masterData->pendingSelector = -1;
    masterData->hide = 1;
    def.masterData = masterData;
    master = tolvarRegisterFSM(&def, 1);
    if (!master) {
        logError("Cannot register with FSM system");
        free(masterData);
        masterData = nullptr;
        return -1;
    }
    // The master's handle is known only once the registration has returned. groupFsmStop needs
    // self to post the deletion of an open list dialog.
    masterData->self = master;
    return 0;
}
