/*
 * What decides which wines are shown and what feeds the views: the filter
 * pass of each wine (hidden by its group, the schema filters, the search
 * text), the master's broadcast of a filter change with the status line (which
 * also tells how many wines the grouping hides from the lists), the
 * rows a list collects (saved wines only: a new
 * wine is no row until its first save), the helper-list dialog, the
 * statistics dialog and the "Research" button.  A list holds at most its
 * capacity of rows, but counts (and sums into the statistics) every wine that
 * passes its filters, so the status line can say how many of how many the
 * main window's list shows.
 *
 * Every filter event reaches the master first; it broadcasts the event to
 * every wine (direction 7), and the queue order makes every wine answer before
 * anything the master posts after the broadcast.  Framework thread only.
 */
#include "cellar/cellar_post.h"
#include "cellar/entry_internal.h"
#include "cellar/group_fsm.h"
#include "cellar/grouping_records.h"
#include "cellar/gui_requests.h"
#include "framework/fsm_services.h"
#include "framework/graph_model.h"
#include "framework/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

LOG_MODULE("entry", LOG_ERR | LOG_WARN);

using namespace entryfsm;

namespace
{

/*
 * The status line is handed to the GUI as an address, and the GUI thread
 * reads it when the command arrives: each line is written into the next of a
 * few buffers, so a line being read is not rewritten by the very next one.
 */
enum { STATUS_BUFFERS = 8 };
char statusTexts[STATUS_BUFFERS][ENTRY_STATUS_SIZE];
int statusNext = 0;
char *statusText = statusTexts[0];

/* The last list of the main window: the rows it got and the wines that passed its filters. */
int32_t mainListed = 0, mainMatched = 0;

/* n with a comma between each group of three digits. */
std::string grouped(int32_t n)
{
    std::string digits = std::to_string(n < 0 ? 0 : n), out;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}
/* Wines the last fill of the main window's list left out because their group hides them. */
int32_t hiddenByGrouping = 0;

entryInstData *masterData(void)
{
    return entry.master ? (entryInstData *)entry.master->fsmData : nullptr;
}

bool isMaster(actionArgs *a)
{
    return a->fsmInfo == entry.master;
}

int32_t payloadWord(actionArgs *a, int32_t fallback)
{
    int32_t w;
    if (!a->payload || *a->payloadLen < (int32_t)sizeof w)
        return fallback;
    memcpy(&w, a->payload, sizeof w);
    return w;
}

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

/*
 * Whether text occurs in value, ASCII letters compared without regard to
 * case, at any position.  Each start position is tried in turn, so a partial
 * match never hides a match that begins inside it ("ab" in "aab").
 */
bool containsFolded(const char *value, const char *text)
{
    if (!*text)
        return true;
    for (const char *start = value; *start; start++) {
        const char *v = start;
        const char *t = text;
        while (*v && *t && lowerAscii(*v) == lowerAscii(*t)) {
            v++;
            t++;
        }
        if (!*t)
            return true;
    }
    return false;
}

bool searchMatches(tuple *copy)
{
    for (fieldDesc *f = &copy->firstField; f; f = f->next) {
        int k = f->Etype;
        if ((k == ET_STRING || k == ET_CHOICE_STRING || k == ET_DATE || k == ET_LONG_TEXT ||
             k == ET_CHAIN_STRING) &&
            f->pValue && containsFolded((const char *)f->pValue, entry.searchText))
            return true;
    }
    return false;
}

void appendBounded(const char *text)
{
    size_t used = strnlen(statusText, ENTRY_STATUS_SIZE);
    snprintf(statusText + used, ENTRY_STATUS_SIZE - used, "%s", text);
}

int postStatusLine(FSMInfo *poster, int32_t view)
{
    statusText = statusTexts[statusNext];
    statusNext = (statusNext + 1) % STATUS_BUFFERS;
    if (entryCellarOpen())
        snprintf(statusText, ENTRY_STATUS_SIZE, "Database: %s", entry.dbName);
    else
        snprintf(statusText, ENTRY_STATUS_SIZE, "No cellar is open (%s could not be opened)", entry.dbName);
    if (entryAnyFilter()) {
        appendBounded("   Filters:");
        const char *separator = "  ";
        if (entry.filterState[0]) {
            appendBounded(separator);
            appendBounded("Search string active");
            separator = ", ";
        }
        schemaSet *set = entry.schema;
        for (int i = 0; set && i < set->numFilters && i < ENTRY_FILTER_STATES - 1; i++)
            if (entry.filterState[1 + i]) {
                appendBounded(separator);
                appendBounded(set->filters[i].name);
                separator = ", ";
            }
    } else {
        appendBounded("   Filters: None");
    }
    if (mainListed < mainMatched) {
        std::string cut = "   Showing " + grouped(mainListed) + " of " + grouped(mainMatched) +
                          " wines: search or filter to see the others";
        appendBounded(cut.c_str());
    }
    /* The List and Thumbnails tabs show no wine that a group hides: the user is told they are not gone. */
    if (hiddenByGrouping > 0) {
        char part[64];
        snprintf(part, sizeof part, "   Hidden by grouping: %d %s", (int)hiddenByGrouping,
                 hiddenByGrouping == 1 ? "wine" : "wines");
        appendBounded(part);
    }
    const char *text = statusText;
    return cellarPostOneWay(poster, EV_GUI_STATUS, view, &text, (int32_t)sizeof text);
}

/* The first filter pass restores the stored filter states (search off). */
int firstPass(FSMInfo *poster)
{
    entryFlagRetrieve();
    entry.firstFilter = 0;
    bool schemaOn = false;
    for (int i = 1; i < ENTRY_FILTER_STATES; i++)
        schemaOn = schemaOn || entry.filterState[i];
    if (schemaOn) {
        filtersActive = 1;
        if (cellarPostOneWay(poster, EV_GROUP_SHOW, 0) < 0)
            return -1;
    }
    return postStatusLine(poster, 1) < 0 ? -1 : 0;
}

/* The master's side of a filter change: every wine, the groups, the views, the stored flags. */
int32_t masterPass(actionArgs *a, int32_t view)
{
    FSMInfo *me = a->fsmInfo;
    int32_t event = ENTRY_EVENT_BASE + a->eventIndex;
    FSMInfo *group = groupMaster();
    if (cellarPost(me, EVDIR_EVERY_INSTANCE, tolvarGetMyId(me), event, a->value, &view,
                   (int32_t)sizeof view) < 0 ||
        (group &&
         cellarPost(me, EVDIR_SUBTREE_DEEPEST_FIRST, group->plugId, COMMON_TIMER_TICK_EVENT, 0) < 0) ||
        cellarPostOneWay(me, EV_GUI_REDRAW, view) < 0)
        return -1;
    entryFlagStore();
    return postStatusLine(me, view) < 0 ? -1 : 0;
}

/* Tells the ungrouped cellar view that the any-filter state turned on or off. */
int postAnyFilterChange(FSMInfo *me, int32_t before, int32_t after)
{
    if (before == after || selectorGroupingFlag)
        return 0;
    return cellarPostOneWay(me, after ? EV_GROUP_SHOW : EV_GROUP_HIDE, 0);
}

/* ---- helper-list dialog --------------------------------------------------------------- */

/* The helper table a list dialog names, or null when there is no such table. */
tableDesc *helperTable(int32_t index)
{
    schemaSet *set = entry.schema;
    if (!set || index < 1 || index >= set->numTables) {
        logWarnAs("actionFiltList", "No helper table %d (tables 1 to %d)", index,
                  set ? set->numTables - 1 : 0);
        return nullptr;
    }
    return &set->tables[index];
}

} // namespace

namespace entryfsm
{

int32_t entryFilterWine(entryInstData *d, int view)
{
    bool out = d->hidden != 0;
    schemaSet *set = entry.schema;
    const wineData *values = nullptr;
    for (int i = 0; !out && set && i < set->numFilters && i < ENTRY_FILTER_STATES - 1; i++)
        if (entry.filterState[1 + i] && set->filters[i].test &&
            (!(values = entryWineValues(d)) || !set->filters[i].test(values)))
            out = true;
    if (!out && entry.filterState[0]) {
        tuple *values = entryWineView(d);
        out = !values || !searchMatches(values);
    }
    d->filteredOut = out ? 1 : 0;
    tolvarSetFilterBit(d->fsm, view, out ? 1 : 0);
    return 0;
}

int32_t entryPlaceWine(entryInstData *d, const childFilter *cf, int view)
{
    int visible = 0, failed = 0;
    FSMInfo *group = groupingPlace(cf, entryWineView(d), &visible, &failed);
    logTraceAs("actionFilter", "%s: group %d, visible = %d, failed = %d", d->name, group ? group->plugId : -1,
               visible, failed);
    if (failed)
        return -1;
    if (!group)
        return 0; /* no group has its value: it stays where it is */
    if (tolvarMoveInstance(d->fsm, group) < 0)
        return -1;
    if (visible && d->hidden) {
        shownEntries++;
        d->hidden = 0;
    } else if (!visible && !d->hidden) {
        if (shownEntries > 0)
            shownEntries--;
        d->hidden = 1;
    }
    d->filteredOut = visible ? 0 : 1;
    tolvarSetFilterBit(d->fsm, view, visible ? 0 : 1);
    return 0;
}

int32_t actionInitRefresh(actionArgs *a)
{
    if (isMaster(a)) {
        if (entry.firstFilter && firstPass(a->fsmInfo) < 0)
            return -1;
        return masterPass(a, 1);
    }
    return entryFilterWine((entryInstData *)a->fsmData, 1);
}

int32_t actionFiltSearch(actionArgs *a)
{
    if (!isMaster(a)) {
        int32_t view = payloadWord(a, 1);
        logTrace("FilterState = %d, GUI = %d", entry.filterState[0], view);
        return entryFilterWine((entryInstData *)a->fsmData, view);
    }
    int32_t before = entryAnyFilter();
    size_t n = 0;
    if (a->payload && *a->payloadLen > 0)
        n = strnlen((const char *)a->payload, (size_t)*a->payloadLen);
    if (n > ENTRY_SEARCH_SIZE - 1)
        n = ENTRY_SEARCH_SIZE - 1;
    if (n)
        memcpy(entry.searchText, a->payload, n);
    entry.searchText[n] = '\0';
    entry.filterState[0] = n > 0 ? 1 : 0;
    int32_t view = (int32_t)a->value;
    logTrace("FilterState = %s, GUI = %d", entry.searchText, view);
    int32_t after = entryAnyFilter();
    if (postAnyFilterChange(a->fsmInfo, before, after) < 0)
        return -1;
    filtersActive = after;
    return masterPass(a, view);
}

int32_t actionFiltSchema(actionArgs *a)
{
    int32_t view = payloadWord(a, 1);
    if (!isMaster(a))
        return entryFilterWine((entryInstData *)a->fsmData, view);
    int32_t i = a->eventIndex - EN_FILT_SCHEMA_FIRST;
    int32_t before = entryAnyFilter();
    entry.filterState[1 + i] = a->value ? 1 : 0;
    int32_t after = entryAnyFilter();
    logTrace("FilterState = %d, GUI = %d, schemaFilt = %d, pre = %d, post = %d", (int)a->value, view, i + 2,
             before, after);
    if (postAnyFilterChange(a->fsmInfo, before, after) < 0)
        return -1;
    filtersActive = after;
    return masterPass(a, view);
}

int32_t actionHide(actionArgs *a)
{
    entryInstData *d = (entryInstData *)a->fsmData;
    if (!d || isMaster(a))
        return 0;
    int32_t hide = a->value ? 1 : 0;
    if (hide == d->hidden)
        return 0;
    shownEntries += hide ? -1 : 1;
    d->hidden = hide;
    logTrace("Hiding = %d", hide);
    return entryFilterWine(d, 1);
}

int32_t actionFiltInvisible(actionArgs *a)
{
    int32_t view = payloadWord(a, 1);
    logTrace("FilterState = %d, GUI = %d", (int)a->value, view);
    graph_hitInvisible(a->value ? 0 : 1);
    graph_markGraphChanged(view, 0, nullptr);
    return cellarPostOneWay(a->fsmInfo, EV_GUI_REDRAW, view) < 0 ? -1 : 0;
}

int32_t actionFiltUnused(actionArgs *)
{
    logWarn("called");
    return 0;
}

/* What a list fill's statistics took in for the wine: a save that keeps its row takes just that out again. */
static void noteSummed(entryInstData *d, int32_t fill, const void *block)
{
    size_t span = entryStatsSpan();
    if (!span) {
        d->summedIn = 0;
        return;
    }
    memcpy(d->summed, (const char *)block + entryWines()->statsFrom, span);
    d->summedIn = fill;
}

int32_t actionListCom(actionArgs *a)
{
    entryInstData *d = (entryInstData *)a->fsmData;
    listSlot *slot = (listSlot *)a->value;
    if (!d || isMaster(a) || !slot || !slot->rows)
        return 0;
    /* A new wine whose form is still open is no row yet: its first save lists it. */
    if (!d->saved)
        return 0;
    if (!slot->allEntries && d->filteredOut) {
        if (d->hidden)
            slot->hiddenByGroup++;
        return 0;
    }
    tableDesc *w = entryWines();
    slot->matched++;
    if (slot->count >= slot->capacity) {
        /* Not listed, but counted: the statistics sum every wine the list would hold. */
        const wineData *values = entryWineStats(d);
        if (w && w->statsAdd && values) {
            w->statsAdd(values);
            noteSummed(d, slot->fill, values);
        }
        return 0;
    }
    /* A row is handed to the GUI: the wine's own record, made now if no list or form needed it yet (a row
     * record while its label is in the file, which the list leaves there). */
    tuple *row = entryListRow(d);
    if (!row) {
        logWarn("No record for %s: not listed", d->name);
        return -1;
    }
    slot->rows[slot->count++] = row;
    logTrace("Add element: %s (%d)", d->name, slot->count);
    if (w && w->statsAdd) {
        w->statsAdd(d->data.full); /* the record is aimed at it */
        noteSummed(d, slot->fill, d->data.full);
    }
    return 0;
}

int32_t entryShowSaved(entryInstData *d, bool passedBefore)
{
    tableDesc *w = entryWines();
    int32_t everyWine = 0;
    int32_t fill = groupShownFill(&everyWine);
    bool listed = everyWine || (passedBefore && !d->filteredOut);
    tuple *row = d->row ? d->row : d->copy; /* the record its row was made of (entryListRow) */
    bool inPlace = fill != 0 && d->summedIn == fill && listed && row && d->data.full && w && w->statsAdd &&
                   w->statsRemove;
    const wineData *before = inPlace ? entryStatsBlock(d->summed) : nullptr;
    if (!before)
        return cellarPostOneWay(d->fsm, EV_GUI_REFRESH_VIEWS, 0) < 0 ? -1 : 0;
    w->statsRemove(before);
    w->statsAdd(d->data.full);
    noteSummed(d, fill, d->data.full);
    int32_t dialog = w->statsDone ? w->statsDone() : -1;
    if (dialog >= 0 && cellarPostOneWay(d->fsm, EV_GUI_DIALOG_REFRESH, dialog) < 0)
        return -1;
    return cellarPostOneWay(d->fsm, EV_GUI_UPDATE_ROW, (intptr_t)row) < 0 ? -1 : 0;
}

int32_t actionFiltList(actionArgs *a)
{
    int32_t index = a->eventIndex - EN_FILT_UNUSED;
    tableDesc *t = helperTable(index);
    if (!t)
        return -1;
    listDialogRequest req;
    memset(&req, 0, sizeof req);
    req.listId = payloadWord(a, 0);
    req.title = t->recordTuple ? t->recordTuple->tableName : "";
    req.header = "Update the list: %s";
    req.replyPlug = tolvarGetMyId(a->fsmInfo);
    req.texts = (const char *const *)t->values.texts;
    req.mode = t->values.count;
    req.count = index;
    req.closeEvent = ENTRY_EVENT_BASE + EN_LIST_CLOSE;
    return cellarPost(a->fsmInfo, EVDIR_REQUEST, -1, EV_GUI_LIST_DIALOG, 0, &req, (int32_t)sizeof req,
                      ENTRY_EVENT_BASE + EN_LIST_UP) < 0
               ? -1
               : 0;
}

int32_t actionListUp(actionArgs *a)
{
    entryInstData *m = masterData();
    if (m)
        m->listDialogId = payloadWord(a, 0);
    return 0;
}

/*
 * The helper-list dialog closed: the value names the table, the payload is
 * the dialog's answer with the edited list (texts and count), which is handed
 * over and freed here.  A list kept in memory takes the edited strings; the
 * order and uniqueness are its own.
 */
int32_t actionListClose(actionArgs *a)
{
    listDialogReply edited;
    memset(&edited, 0, sizeof edited);
    bool whole = a->payload && *a->payloadLen >= (int32_t)sizeof edited;
    if (whole)
        memcpy(&edited, a->payload, sizeof edited);
    if (edited.count < 0 || (edited.count > 0 && !edited.texts))
        edited.count = 0;
    int32_t index = (int32_t)a->value;
    logTrace("called, newListSize = %d, table = %d", edited.count, index);
    tableDesc *t = helperTable(index);
    /* An answer without texts is a list saved empty. */
    if (t && t->inMemory && whole) {
        fieldChoices fresh = {nullptr, 0};
        for (int32_t i = 0; i < edited.count; i++)
            sortedListInsert(&fresh, edited.texts[i]);
        /* The old strings may still be shown by a form: they are retired with the list, kept, not freed. */
        static auto *retired = new std::vector<fieldChoices>; /* never destroyed: read until the end */
        retired->push_back(t->values);
        t->values = fresh;
    }
    if (edited.texts) {
        for (int32_t i = 0; i < edited.count; i++)
            free(edited.texts[i]);
        free(edited.texts);
    }
    entryInstData *m = masterData();
    int32_t id = m ? m->listDialogId : 0;
    if (m)
        m->listDialogId = 0;
    if (cellarPostOneWay(a->fsmInfo, EV_GUI_LIST_DIALOG_DELETE, id) < 0)
        return -1;
    return t ? 0 : -1;
}

int32_t actionUserButton(actionArgs *a)
{
    entryInstData *d = (entryInstData *)a->fsmData;
    tableDesc *w = entryWines();
    if (!d || isMaster(a) || !w || !w->userButton)
        return 0;
    tuple *record = entryRecord(d);
    if (!record)
        return -1;
    if (w->userButton(record, d->data.full) < 0) {
        messageRequest box;
        memset(&box, 0, sizeof box);
        box.title = "Not Saved Yet";
        box.text = "You cannot access this function until you save the entry";
        box.replyPlug = tolvarGetMyId(a->fsmInfo);
        box.okOnly = 1;
        cellarPostOneWay(a->fsmInfo, EV_GUI_INFO_BOX, 0, &box, (int32_t)sizeof box);
    }
    return 0;
}

int32_t actionStatsButton(actionArgs *a)
{
    tableDesc *w = entryWines();
    if (w && w->statsDone && w->statsDone() >= 0) {
        logInfo("Status dialog already up");
        return 0;
    }
    if (!w || !w->statsTuple) {
        logWarn("No stats dialog defined");
        return -1;
    }
    dialogRequest req;
    memset(&req, 0, sizeof req);
    req.dialogId = 1;
    req.title = "Wine Statistics";
    req.record = w->statsTuple;
    req.closeEvent = ENTRY_EVENT_BASE + EN_STATS_DOWN;
    if (cellarPost(a->fsmInfo, EVDIR_REQUEST, -1, EV_GUI_DIALOG, DIALOG_BUTTONS_STATS, &req,
                   (int32_t)sizeof req, ENTRY_EVENT_BASE + EN_STATS_UP) < 0) {
        logError("Could not put up stats dialog");
        return -1;
    }
    return 0;
}

int32_t actionStatsUp(actionArgs *a)
{
    if (!a->payload || *a->payloadLen < (int32_t)sizeof(int32_t)) {
        logError("How did I get a null dialogParams?");
        return 0;
    }
    int32_t id = payloadWord(a, -1);
    logTrace("called with dialog id of %d", id);
    tableDesc *w = entryWines();
    if (!w || !w->statsDone)
        return 0;
    if (w->statsDone() < 0)
        w->statsSetDialog(id);
    else
        logWarn("Currently only support one dialog");
    return 0;
}

int32_t actionStatsDown(actionArgs *a)
{
    tableDesc *w = entryWines();
    if (!w || !w->statsDone)
        return 0;
    int32_t id = w->statsDone();
    if (id < 0)
        return 0;
    if (cellarPostOneWay(a->fsmInfo, EV_GUI_DIALOG_DELETE, id) < 0) {
        logWarn("Could not take down stats panel");
        return -1;
    }
    w->statsSetDialog(-1);
    return 0;
}

} // namespace entryfsm

const char *entryStatusText(void)
{
    return statusText;
}

int32_t entryMainListDone(int32_t view, int32_t listed, int32_t matched, int32_t hiddenByGroup)
{
    bool wasCut = mainListed < mainMatched;
    bool hiddenChanged = hiddenByGroup != hiddenByGrouping;
    mainListed = listed;
    mainMatched = matched;
    hiddenByGrouping = hiddenByGroup;
    /* The status line changes only when the list is cut (or was cut before), or the grouping hides another
     * count. */
    if (!wasCut && listed >= matched && !hiddenChanged)
        return 0;
    return entry.master && postStatusLine(entry.master, view) < 0 ? -1 : 0;
}
