/*
 * The grouping engine: the group plug-in's actions that create, refresh,
 * show, hide, ungroup and delete groups, and the levels of a selector-tree
 * selection.
 *
 * A grouping (actionCreateGroups): the instance gets a childFilter with one
 * filterResult per value the cellar's value lists hold for the selector, one
 * group instance per result, and then two ticks to its children: with the
 * filter (each wine moves under its value's group; the new groups only take
 * their colour) and with 0 (each group without wines is filtered out of the
 * graph view).  The value lists hold the values of the whole cellar, so a
 * group below another one may get no wine: the second tick hides it.
 *
 * Ungrouping goes through a tick with a move-up filter (every wine below
 * comes back), DELETE down the subtree (every group below deletes itself,
 * deepest first) and 4025 to itself, queued behind them, which frees the
 * filter.  A regroup by another selector waits for that 4025.
 *
 * A multi-level selection from the selector tree: the first level groups
 * the master at once; each deeper level is an event to every group, and it
 * waits in the event ring until the level above is complete: 4027 travels on
 * the low-priority lane, so it runs only when every priority event of the
 * previous level (groupings, wine moves) has been handled.  During the
 * selection no redraw or selector reset is posted; 4027 posts one at the end
 * and frees the selection's texts, which wait in the text ring till then.
 * Both rings refuse what they cannot hold (logged): nothing waiting is ever
 * written over.
 *
 * Framework thread only.
 */
#include "cellar/grouping.h"

#include "cellar/cellar_post.h"
#include "cellar/entry_fsm.h"
#include "cellar/window_records.h"
#include "cellar/wine_schema.h"
#include "framework/fsm_services.h"
#include "framework/graph_model.h"
#include "framework/log.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

LOG_MODULE("group", LOG_ERR | LOG_WARN);

/* The values of a grouping, each to the first result that has it. */
struct resultIndex {
    std::unordered_map<std::string, filterResult *> byValue;
};

namespace
{

/* Local event indexes of the group plug-in that the engine posts or reads. */
enum {
    EV_TIMER_TICK_INDEX = 8,
    EV_SHOW_INDEX = 18,
    EV_UNGROUP_INDEX = 23,
    EV_DELETE_OK_INDEX = 24,
    EV_UNGROUP_OK_INDEX = 25,
    EV_SUPPRESS_DONE_INDEX = 27,
    EV_SELECTORS_DONE_INDEX = 28,
    EV_LEVEL_BASE_INDEX = 30, /* 4030 + n groups by selector n - 1 */
    EV_GROUP_BY_FIRST_INDEX = 31,
};

enum {
    COMMON_TIMER_TICK = 810,
    COMMON_DELETE = 811,
    COMMON_HIDE = 812,
    EV_GUI_FILTER_STATE = 2034,
    EV_GUI_REDRAW = 2030,
    EV_GUI_SELECTOR_VALUES = 2036,
    EV_GUI_SELECT_RESET = 2037,
    EV_ENTRY_FILTERS = 4109,
    EV_ENTRY_SELECTORS = 4110,
    ALARM_SIENNA = 6,
    /* Numbers are printed into a buffer that holds any of them ("%.2f" of the largest float). */
    NUMBER_TEXT_SIZE = 64,
};

const char *const BLANK_VALUE = "<blank>";

int32_t suppressed = 0;

/* Level events waiting for the level above: whole event records. */
psEvent eventRing[GROUP_EVENT_RING];
int eventWrite = 0, eventRead = 0, eventCount = 0;

/* Selection texts (and their arrays) freed once the selection is complete. */
char *textRing[GROUP_TEXT_RING];
int textWrite = 0, textFree = 0, textCount = 0;

/* The latest selector value lists (the entry plug-in's answer to 4110). */
selectorValueBlock *valueLists = nullptr;

groupInstData *dataOf(actionArgs *a)
{
    return (groupInstData *)a->fsmData;
}

bool isMaster(FSMInfo *f)
{
    return f && f == groupMaster();
}

int postRedraw(FSMInfo *me, intptr_t graphId = 0)
{
    if (suppressed)
        return 0;
    return cellarPostOneWay(me, EV_GUI_REDRAW, graphId);
}

int postSelectReset(FSMInfo *me)
{
    if (suppressed)
        return 0;
    return cellarPostOneWay(me, EV_GUI_SELECT_RESET, 0);
}

int postToMyself(FSMInfo *me, int32_t index, intptr_t value, const void *payload = nullptr, int32_t len = 0,
                 int lane = POST_PRIORITY)
{
    return cellarPost(me, EVDIR_ONEWAY, tolvarGetMyId(me), GROUP_EVENT_BASE + index, value, payload, len, 0,
                      lane);
}

int startSuppression(FSMInfo *me)
{
    suppressed = 1;
    return postToMyself(me, EV_SUPPRESS_DONE_INDEX, groupMainGraphId(), nullptr, 0, POST_LOW);
}

/* The selection payload of an event, or none. */
bool readSelection(actionArgs *a, selectorFilter *out)
{
    if (!a->payload || *a->payloadLen < (int32_t)sizeof(selectorFilter))
        return false;
    memcpy(out, a->payload, sizeof *out);
    return true;
}

const selector *selectorAt(int32_t n)
{
    tableDesc *w = groupWinesTable();
    if (!w || n < 0 || n >= w->numSelectors)
        return nullptr;
    return &w->selectors[n];
}

/* ---- values -------------------------------------------------------------------------------- */

/*
 * Float values are matched rounded to two decimals, the precision a group's
 * value is shown with: 12.345 lands in the group its own value made.  The
 * rounding is done in double, so it holds for any float.
 */
double roundedCents(double v)
{
    double r = std::round(v * 100.0);
    return r == 0 ? 0.0 : r; /* -0 and 0 are one value */
}

/* The index key of a value of the given kind, from the bytes it is held in. */
bool valueKey(int32_t type, const void *value, size_t maxText, std::string *key)
{
    if (tuple_isIntKind(type)) {
        key->assign((const char *)value, sizeof(int32_t));
    } else if (type == ET_INT64) {
        key->assign((const char *)value, sizeof(int64_t));
    } else if (type == ET_FLOAT) {
        double r = roundedCents(*(const float *)value);
        key->assign((const char *)&r, sizeof r);
    } else if (tuple_isStringKind(type)) {
        key->assign((const char *)value, strnlen((const char *)value, maxText));
    } else {
        return false;
    }
    return true;
}

bool resultKey(const filterResult *r, std::string *key)
{
    return valueKey(r->fieldType, &r->value, GROUP_TYPED_TEXT_SIZE - 1, key);
}

/* The choice text at index i of choices list `list` of the field, or none. */
const char *choiceText(const fieldDesc *f, int list, int64_t i)
{
    if (!f->choices || i < 0)
        return nullptr;
    const fieldChoices &c = f->choices[list];
    if (!c.texts || i >= c.count)
        return nullptr;
    return c.texts[i];
}

/* The text a sync-bits value is shown with (the form's rule), or none. */
const char *syncBitsText(const fieldDesc *f, int32_t v)
{
    if (v & WINE_NO_SYNC)
        return choiceText(f, 0, 1);
    if (v == 0)
        return choiceText(f, 1, 0);
    int b = 0;
    while (!((v >> b) & 1))
        b++;
    return choiceText(f, 1, b + 1);
}

void cutTo50(char *dst, const char *src)
{
    size_t n = strnlen(src, GROUP_LABEL_SIZE - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void appendResult(childFilter *cf, filterResult *r)
{
    if (cf->lastResult)
        cf->lastResult->next = r;
    else
        cf->results = r;
    cf->lastResult = r;
    std::string key;
    if (cf->index && resultKey(r, &key))
        cf->index->byValue.emplace(key, r);
}

enum makeResultRc { MADE = 0, BAD_TYPE = -1, NO_MEMORY = -2 };

/*
 * One result for the value of `value` (a value-list node's field).  The
 * typed value is read from the number's own text, never from a choice text;
 * with choiceTexts clear the number's text is also the label.
 */
makeResultRc makeResult(childFilter *cf, const fieldDesc *value, int32_t autoShow, bool choiceTexts)
{
    int32_t type = value->Etype;
    char number[NUMBER_TEXT_SIZE] = "";
    const char *text = number;
    if (tuple_isIntKind(type))
        snprintf(number, sizeof number, "%d", *(const int32_t *)value->pValue);
    else if (type == ET_INT64)
        snprintf(number, sizeof number, "%lld", (long long)*(const int64_t *)value->pValue);
    else if (type == ET_FLOAT)
        snprintf(number, sizeof number, "%.2f", (double)*(const float *)value->pValue);
    else if (tuple_isStringKind(type))
        text = (const char *)value->pValue;
    else
        return BAD_TYPE;

    filterResult *r = (filterResult *)calloc(1, sizeof *r);
    if (!r)
        return NO_MEMORY;
    const char *shown = text;
    if (choiceTexts && type == ET_CHOICE_INDEX) {
        const char *c = choiceText(value, 0, *(const int32_t *)value->pValue);
        shown = c ? c : text;
    } else if (choiceTexts && type == ET_SYNC_BITS) {
        const char *c = syncBitsText(value, *(const int32_t *)value->pValue);
        shown = c ? c : text;
    }
    cutTo50(r->valueText, shown);
    cutTo50(r->label, shown);
    /* A grouping's labels carry its suffix (a group made by a later refresh is named by its value
     * alone); the label keeps within 49 characters with it, so one of 49 or 50 gets none. */
    char suffix[16] = " ";
    if (cf->useCount != 0)
        snprintf(suffix, sizeof suffix, "|%d", cf->useCount);
    size_t used = strlen(r->label);
    if (choiceTexts && used < GROUP_LABEL_SIZE - 2)
        strncat(r->label, suffix, GROUP_LABEL_SIZE - 2 - used);
    r->label[GROUP_LABEL_SIZE - 1] = '\0';

    r->fieldType = type;
    if (tuple_isIntKind(type)) {
        r->value.i = (int32_t)strtol(number, nullptr, 0);
    } else if (type == ET_INT64) {
        r->value.l = strtoll(number, nullptr, 0);
    } else if (type == ET_FLOAT) {
        r->value.f = strtof(number, nullptr);
    } else {
        size_t n = strnlen(text, GROUP_TYPED_TEXT_SIZE - 1);
        memcpy(r->value.text, text, n);
        r->value.text[n] = '\0';
    }
    r->owner = cf;
    r->autoShow = autoShow;
    appendResult(cf, r);
    return MADE;
}

/* Whether a selected text stands for this value (the selector tree shows sync bits by their texts). */
bool selectedMatches(const fieldDesc *value, const char *selected, const filterResult *probe)
{
    if (value->Etype != ET_SYNC_BITS)
        return strcmp(selected, probe->valueText) == 0;
    int32_t v = *(const int32_t *)value->pValue;
    const char *noSync = choiceText(value, 0, 1);
    if (noSync && strcmp(selected, noSync) == 0)
        return (v & WINE_NO_SYNC) != 0;
    for (int k = 0; value->choices && k < value->choices[1].count; k++) {
        const char *t = choiceText(value, 1, k);
        if (t && strcmp(selected, t) == 0)
            return k == 0 ? v == 0 : ((v >> (k - 1)) & 1) != 0;
    }
    return false;
}

/* The shown text a value would get: for the autoshow test before the result is made. */
void shownTextOf(const fieldDesc *value, filterResult *probe)
{
    memset(probe, 0, sizeof *probe);
    childFilter scratch;
    memset(&scratch, 0, sizeof scratch);
    if (makeResult(&scratch, value, 0, true) == MADE) {
        memcpy(probe->valueText, scratch.results->valueText, sizeof probe->valueText);
        free(scratch.results);
    }
}

/* ---- filters -------------------------------------------------------------------------------- */

void unlinkResultInstance(filterResult *r)
{
    if (r->instance) {
        groupInstData *g = (groupInstData *)r->instance->fsmData;
        if (g && g->result == r) {
            g->result = nullptr;
            g->parentFilter = nullptr;
        }
        r->instance = nullptr;
    }
}

/* Frees a filter, its results and its index; the groups still linked to a result forget it. */
void freeFilter(childFilter *cf)
{
    if (!cf)
        return;
    for (filterResult *r = cf->results; r;) {
        filterResult *next = r->next;
        unlinkResultInstance(r);
        free(r);
        r = next;
    }
    delete cf->index;
    free(cf);
}

/* Lets go of an instance's own grouping: the filter, the selector's count and mark. */
void dropOwnFilter(groupInstData *d)
{
    childFilter *cf = d->ownFilter;
    if (!cf)
        return;
    logTraceAs("actionUnGroupOk", "Freeing childFilter");
    if (cf->selector >= 0) {
        tableDesc *w = groupWinesTable();
        if (w && cf->selector < w->numSelectors && w->selectors[cf->selector].useCount > 0)
            w->selectors[cf->selector].useCount--;
        d->selectorMask &= ~(1u << cf->selector);
    }
    if (d->result && d->result->nextLevel == cf)
        d->result->nextLevel = nullptr;
    d->ownFilter = nullptr;
    freeFilter(cf);
}

/* ---- menus ---------------------------------------------------------------------------------- */

int updateGroupByMenu(FSMInfo *instance, uint32_t mask)
{
    int count = 0;
    menuDef *items = groupBySubMenu(&count);
    for (int n = 0; items && n < count; n++)
        items[n].ghost = n < 32 && ((mask >> n) & 1) ? 1 : 0;
    return tolvarUpdateMenu(instance) < 0 ? -1 : 0;
}

/* ---- instances ------------------------------------------------------------------------------ */

/* Makes the group instances of the results that have none yet. */
int32_t createInstances(FSMInfo *parent, childFilter *cf, uint32_t mask, int32_t depth)
{
    if (postSelectReset(parent) < 0)
        return -1;
    for (filterResult *r = cf->results; r; r = r->next) {
        if (r->instance)
            continue;
        groupInstData *g = (groupInstData *)calloc(1, sizeof *g);
        if (!g) {
            logErrorAs("actionCreateInstance",
                       "Could not allocate the instance data for instance FSM, errno = %s", strerror(errno));
            return -1;
        }
        g->result = r;
        g->parentFilter = cf;
        g->parent = parent;
        g->selectorMask = mask;
        g->depth = depth;
        g->hide = r->autoShow ? 0 : cf->hideDefault;
        r->hide = g->hide;
        logTraceAs("actionCreateInstance", "Creating node for %s, hide = %d (autoshow = %d)", r->label,
                   g->hide, r->autoShow);
        FSMInfo *f = tolvarCreateInstance(groupMaster(), parent, g, r->label, 0);
        if (!f) {
            logWarnAs("actionCreateInstance", "Could not create instance for %s", r->label);
            free(g);
            return -1;
        }
        r->instance = f;
    }
    selectorGroupingFlag = 1;
    return 0;
}

/* ---- grouping and ungrouping ---------------------------------------------------------------- */

int32_t ungroupInstance(FSMInfo *me, groupInstData *d, intptr_t value, const void *payload, int32_t len);
int32_t ungroupDone(FSMInfo *me, groupInstData *d, const void *payload, int32_t len);

int32_t createGroups(FSMInfo *me, groupInstData *d, int32_t n, intptr_t value, const void *payload,
                     int32_t len)
{
    selectorFilter sel;
    bool hasSel = payload && len >= (int32_t)sizeof sel;
    if (hasSel)
        memcpy(&sel, payload, sizeof sel);
    logTraceAs("actionCreateGroups", "called, event = %d, filterNum = %d, size = %d, level = %d",
               GROUP_EVENT_BASE + EV_GROUP_BY_FIRST_INDEX + n, n, len, d->depth);
    if (value < 0 && d->depth != -value)
        return 0;
    const selector *s = selectorAt(n);
    if (!s) {
        logWarnAs("actionCreateGroups", "No selector %d", n);
        return -1;
    }
    if (d->ownFilter) {
        if (d->ownSelector == n && hasSel && sel.count != 0 && sel.reset == 0) {
            logInfoAs("actionCreateGroups", "Selective show entries for %d selectors (%s)", sel.count,
                      sel.texts && sel.texts[0] ? sel.texts[0] : "");
            return cellarPost(me, EVDIR_CHILDREN, tolvarGetMyId(me), COMMON_HIDE, 0, &sel,
                              (int32_t)sizeof sel) < 0
                       ? -1
                       : 0;
        }
        if (ungroupInstance(me, d, 0, payload, len) < 0)
            return -1;
        if (d->ownFilter) {
            d->pendingSelector = n; /* grouping by n follows once the ungrouping is done */
            return 0;
        }
    }
    if (hasSel && sel.count != 0) {
        if (!sel.reset && d->hide)
            return 0;
        d->hide = 1;
        if (d->result)
            d->result->hide = 1;
    }

    childFilter *cf = (childFilter *)calloc(1, sizeof *cf);
    resultIndex *index = cf ? new (std::nothrow) resultIndex : nullptr;
    if (!cf || !index) {
        logErrorAs("actionCreateGroups", "Could not allocate filter data for instance FSM, errno = %s",
                   strerror(ENOMEM));
        free(cf);
        return -1;
    }
    tableDesc *w = groupWinesTable();
    selector &sw = w->selectors[n];
    cf->kind = s->kind;
    cf->field = s->field;
    cf->fieldNum = s->fieldNum;
    cf->useCount = s->useCount;
    cf->name = s->name;
    cf->selector = n;
    cf->index = index;
    cf->parentValue = d->result;
    cf->hideDefault = d->hide;
    sw.useCount++;
    d->ownSelector = n;
    d->ownFilter = cf;
    d->selectorMask |= 1u << n;
    if (d->result)
        d->result->nextLevel = cf;

    if (cf->kind == FILTER_BY_VALUE) {
        if (!valueLists) {
            logWarnAs("actionCreateGroups", "NULL selectors");
            return -1;
        }
        selectorValueNode *list =
            n < SELECTOR_VALUE_LISTS && n < valueLists->count ? valueLists->lists[n] : nullptr;
        for (selectorValueNode *v = list; v; v = v->next) {
            int32_t autoShow = 0;
            if (hasSel && sel.texts) {
                filterResult probe;
                shownTextOf(v->field, &probe);
                for (int32_t i = 0; i < sel.count && !autoShow; i++)
                    if (sel.texts[i] && selectedMatches(v->field, sel.texts[i], &probe))
                        autoShow = 1;
            }
            makeResultRc rc = makeResult(cf, v->field, autoShow, true);
            if (rc == BAD_TYPE)
                return -1;
            if (rc == NO_MEMORY) {
                logErrorAs("actionCreateGroups", "Could not allocate filter result data, errno = %s",
                           strerror(ENOMEM));
                return -1;
            }
            logTraceAs("actionCreateGroups", "Creating instance = %s, autoShowEntries = %d",
                       cf->lastResult->label, autoShow);
        }
    }
    if (createInstances(me, cf, d->selectorMask, d->depth + 1) < 0)
        return -1;
    int32_t myId = tolvarGetMyId(me);
    if (cellarPost(me, EVDIR_CHILDREN, myId, COMMON_TIMER_TICK, (intptr_t)cf) < 0 ||
        cellarPost(me, EVDIR_CHILDREN, myId, COMMON_TIMER_TICK, 0) < 0 || postRedraw(me) < 0)
        return -1;
    return updateGroupByMenu(me, d->selectorMask);
}

int32_t ungroupInstance(FSMInfo *me, groupInstData *d, intptr_t value, const void *payload, int32_t len)
{
    logInfoAs("actionUnGroup", "called");
    childFilter *cf = d->ownFilter;
    if (!cf)
        return 0;
    if (value < 0 && d->depth != -value)
        return 0;
    if (!cf->results) {
        /* Nothing below to move or delete: done at once (no 4025 would ever come back for it). */
        return ungroupDone(me, d, payload, len);
    }
    cf->kind = FILTER_MOVE_UP;
    cf->moveTarget = me;
    int32_t myId = tolvarGetMyId(me);
    if (cellarPost(me, EVDIR_SUBTREE_DEEPEST_FIRST, myId, COMMON_TIMER_TICK, (intptr_t)cf) < 0 ||
        cellarPost(me, EVDIR_SUBTREE_DEEPEST_FIRST, myId, COMMON_DELETE, 0) < 0)
        return -1;
    if (len < 0 || len > EVENT_MAX_PAYLOAD)
        len = 0;
    return postToMyself(me, EV_UNGROUP_OK_INDEX, 0, payload, len) < 0 ? -1 : 0;
}

int32_t ungroupDone(FSMInfo *me, groupInstData *d, const void *payload, int32_t len)
{
    logTraceAs("actionUnGroupOk", "called");
    dropOwnFilter(d);
    if (d->pendingSelector >= 0) {
        int32_t n = d->pendingSelector;
        d->pendingSelector = -1;
        return createGroups(me, d, n, 0, payload, len);
    }
    if (postSelectReset(me) < 0 || postRedraw(me) < 0)
        return -1;
    if (d->depth == 1)
        selectorGroupingFlag = 0;
    return updateGroupByMenu(me, d->selectorMask);
}

int32_t showOrHide(FSMInfo *me, groupInstData *d, int32_t hide)
{
    logTraceAs(hide ? "actionHideEntries" : "actionShowEntries", "called");
    d->hide = hide;
    if (d->result)
        d->result->hide = hide;
    if (cellarPost(me, EVDIR_SUBTREE_DEEPEST_FIRST, tolvarGetMyId(me), COMMON_HIDE, hide) < 0)
        return -1;
    if (postSelectReset(me) < 0 || postRedraw(me) < 0)
        return -1;
    return 0;
}

/* Adds groups for the listed values that no result of the instance's grouping has yet. */
int32_t refreshGroups(FSMInfo *me, groupInstData *d)
{
    childFilter *cf = d->ownFilter;
    if (!cf || cf->kind != FILTER_BY_VALUE)
        return 0;
    if (!valueLists) {
        logWarnAs("actionRefreshGroups", "NULL selectors");
        return -1;
    }
    int32_t n = cf->selector;
    selectorValueNode *list =
        n >= 0 && n < SELECTOR_VALUE_LISTS && n < valueLists->count ? valueLists->lists[n] : nullptr;
    bool added = false;
    std::string key;
    for (selectorValueNode *v = list; v; v = v->next) {
        if (!valueKey(v->field->Etype, v->field->pValue, GROUP_TYPED_TEXT_SIZE - 1, &key)) {
            logWarnAs("actionRefreshGroups", "Unknown field type = %d", v->field->Etype);
            return -1;
        }
        if (cf->index->byValue.count(key))
            continue;
        makeResultRc rc = makeResult(cf, v->field, 0, false);
        if (rc == BAD_TYPE) {
            logWarnAs("actionRefreshGroups", "Unknown field type = %d", v->field->Etype);
            return -1;
        }
        if (rc == NO_MEMORY) {
            logErrorAs("actionRefreshGroups", "Could not allocate filter result data, errno = %s",
                       strerror(ENOMEM));
            return -1;
        }
        logTraceAs("actionRefreshGroups", "Creating instance = %s", cf->lastResult->label);
        added = true;
    }
    if (!added)
        return 0;
    return createInstances(me, cf, d->selectorMask, d->depth + 1);
}

int32_t deleteSelf(actionArgs *a, const char *func, bool redraw)
{
    logTraceAs(func, "called");
    if (isMaster(a->fsmInfo)) {
        logWarnAs(func, "Group master cannot be deleted");
        return -1;
    }
    if (redraw && postRedraw(a->fsmInfo) < 0)
        return -1;
    if (tolvarDeleteInstance(groupMaster(), a->fsmInfo) < 0) {
        logWarnAs(func, "Could not delete self");
        return -1;
    }
    return 1;
}

/* ---- rings -------------------------------------------------------------------------------- */

bool keepText(char *text)
{
    if (textCount == GROUP_TEXT_RING)
        return false;
    textRing[textWrite] = text;
    textWrite = (textWrite + 1) % GROUP_TEXT_RING;
    textCount++;
    return true;
}

void freeKeptTexts(void)
{
    while (textCount > 0) {
        logInfoAs("actionSuppressDone", "Freeing suppressed message %d", textFree);
        free(textRing[textFree]);
        textRing[textFree] = nullptr;
        textFree = (textFree + 1) % GROUP_TEXT_RING;
        textCount--;
    }
}

/* Frees a selection that is not taken. */
void freeSelection(selectorFilter *sel)
{
    if (!sel->texts)
        return;
    for (int32_t i = 0; i < sel->count; i++)
        free(sel->texts[i]);
    free(sel->texts);
    sel->texts = nullptr;
}

} // namespace

/* ---- actions --------------------------------------------------------------------------------- */

int32_t actionCreateGroups(actionArgs *a)
{
    groupInstData *d = dataOf(a);
    if (!d)
        return -1;
    return createGroups(a->fsmInfo, d, a->eventIndex - EV_GROUP_BY_FIRST_INDEX, a->value, a->payload,
                        a->payload ? *a->payloadLen : 0);
}

int32_t actionUnGroup(actionArgs *a)
{
    groupInstData *d = dataOf(a);
    if (!d)
        return -1;
    return ungroupInstance(a->fsmInfo, d, a->value, a->payload, a->payload ? *a->payloadLen : 0);
}

int32_t actionUnGroupOk(actionArgs *a)
{
    groupInstData *d = dataOf(a);
    if (!d)
        return -1;
    return ungroupDone(a->fsmInfo, d, a->payload, a->payload ? *a->payloadLen : 0);
}

int32_t actionDeleteGroup(actionArgs *a)
{
    groupInstData *d = dataOf(a);
    logTrace("called");
    if (!d || isMaster(a->fsmInfo) || !d->parent) {
        logWarn("Group master cannot be deleted");
        return -1;
    }
    if (!d->moveUp) {
        d->moveUp = (childFilter *)calloc(1, sizeof *d->moveUp);
        if (!d->moveUp) {
            logError("Could not allocate filter data for instance FSM, errno = %s", strerror(ENOMEM));
            return -1;
        }
    }
    groupInstData *parent = (groupInstData *)d->parent->fsmData;
    d->moveUp->kind = FILTER_MOVE_UP;
    d->moveUp->moveTarget = d->parent;
    d->moveUp->hideDefault = parent ? parent->hide : 0;
    d->moveUp->selector = -1;
    FSMInfo *me = a->fsmInfo;
    int32_t myId = tolvarGetMyId(me);
    if (cellarPost(me, EVDIR_SUBTREE_DEEPEST_FIRST, myId, COMMON_TIMER_TICK, (intptr_t)d->moveUp) < 0 ||
        cellarPost(me, EVDIR_SUBTREE_DEEPEST_FIRST, myId, COMMON_DELETE, 0) < 0 ||
        postToMyself(me, EV_DELETE_OK_INDEX, 0) < 0)
        return -1;
    return 0;
}

int32_t actionDeleteOk(actionArgs *a)
{
    return deleteSelf(a, "actionDeleteOk", true);
}

int32_t actionCommonDelete(actionArgs *a)
{
    return deleteSelf(a, "actionCommonDelete", false);
}

int32_t actionShowEntries(actionArgs *a)
{
    groupInstData *d = dataOf(a);
    return d ? showOrHide(a->fsmInfo, d, 0) : -1;
}

int32_t actionHideEntries(actionArgs *a)
{
    groupInstData *d = dataOf(a);
    return d ? showOrHide(a->fsmInfo, d, 1) : -1;
}

int32_t actionComHideEntries(actionArgs *a)
{
    groupInstData *d = dataOf(a);
    int32_t len = a->payload ? *a->payloadLen : 0;
    logTrace("called, sizeParms = %d", len);
    if (!d)
        return -1;
    selectorFilter sel;
    if (readSelection(a, &sel) && sel.count != 0) {
        for (int32_t i = 0; d->result && sel.texts && i < sel.count; i++)
            if (sel.texts[i] && strcmp(sel.texts[i], d->result->valueText) == 0)
                return showOrHide(a->fsmInfo, d, 0);
        return 0;
    }
    int32_t hide = a->value ? 1 : 0;
    d->hide = hide;
    if (d->ownFilter)
        d->ownFilter->hideDefault = hide;
    if (d->result)
        d->result->hide = hide;
    return 0;
}

int32_t actionTimerTick(actionArgs *a)
{
    groupInstData *d = dataOf(a);
    logTrace("called, param1 = %ld", (long)a->value);
    if (!d)
        return -1;
    FSMInfo *me = a->fsmInfo;
    if (!d->nodeColourSet) {
        tolvarSetAlarm(me, 1, ALARM_SIENNA);
        d->nodeColourSet = 1;
    }
    if (a->value == 0) {
        int32_t child = tolvarPlugFindNextChild(0, tolvarGetMyId(me), -1, nullptr, 0, nullptr);
        int empty = child < 0 ? 1 : 0;
        tolvarSetFilterBit(me, 1, empty);
        tolvarDoNotCount(me, empty);
        return 0;
    }
    if (a->value == -1)
        return refreshGroups(me, d);
    return 0;
}

int32_t actionRefresh(actionArgs *a)
{
    groupInstData *d = dataOf(a);
    if (!d || !isMaster(a->fsmInfo)) {
        logWarn("Refresh only applicable to master");
        return -1;
    }
    logTrace("called");
    logTraceAs("actionRefreshSelectors", "called");
    d->refreshContinue = 1;
    d->refreshTarget = (int32_t)a->value;
    return cellarPostOneWay(a->fsmInfo, EV_ENTRY_SELECTORS, GROUP_EVENT_BASE + EV_SELECTORS_DONE_INDEX) < 0
               ? -1
               : 0;
}

/*
 * The entry plug-in's selector values (value word): the view owns them.  The
 * selector trees read the set they were given until the next one arrives, so
 * the set before it is freed only then.
 */
int32_t actionSelectorsDone(actionArgs *a)
{
    groupInstData *d = dataOf(a);
    selectorValueBlock *fresh = (selectorValueBlock *)a->value;
    logTrace("called, refreshCont = %d", d ? d->refreshContinue : 0);
    FSMInfo *me = a->fsmInfo;
    if (fresh != valueLists) {
        if (cellarPostOneWay(me, EV_GUI_SELECTOR_VALUES, (intptr_t)fresh) < 0)
            return -1;
        selectorValuesFree(valueLists);
        valueLists = fresh;
    }
    if (!d || !d->refreshContinue)
        return 0;
    logTraceAs("actionRefreshCont", "called");
    d->refreshContinue = 0;
    int32_t target = d->refreshTarget;
    d->refreshTarget = 0;
    int32_t myId = tolvarGetMyId(me);
    if (d->ownFilter) {
        if (refreshGroups(me, d) < 0)
            return -1;
        if (cellarPost(me, EVDIR_SUBTREE_PARENT_FIRST, myId, COMMON_TIMER_TICK, -1) < 0)
            return -1;
        if (target > 0 && cellarPost(me, EVDIR_ONEWAY, target, COMMON_TIMER_TICK, (intptr_t)d->ownFilter) < 0)
            return -1;
        if (cellarPost(me, EVDIR_SUBTREE_DEEPEST_FIRST, myId, COMMON_TIMER_TICK, 0) < 0)
            return -1;
        return postRedraw(me) < 0 ? -1 : 0;
    }
    if (target > 0)
        return cellarPost(me, EVDIR_ONEWAY, target, EV_ENTRY_FILTERS, 0) < 0 ? -1 : 0;
    return cellarPostOneWay(me, EV_GUI_REDRAW, 0) < 0 ? -1 : 0;
}

int32_t actionFiltLevel3(actionArgs *a)
{
    groupInstData *d = dataOf(a);
    FSMInfo *me = a->fsmInfo;
    selectorFilter sel;
    bool hasSel = readSelection(a, &sel);
    if (!d || !isMaster(me)) {
        if (hasSel)
            freeSelection(&sel);
        return -1;
    }
    if (a->value == 0) {
        if (hasSel)
            freeSelection(&sel);
        if (!suppressed && startSuppression(me) < 0)
            return -1;
        if (ungroupInstance(me, d, 0, nullptr, 0) < 0)
            return -1;
        return showOrHide(me, d, filtersActive ? 0 : 1);
    }
    if (!hasSel) {
        memset(&sel, 0, sizeof sel);
        sel.level = 1;
        sel.reset = 1;
    }
    if (sel.count < 0 || (sel.count > 0 && !sel.texts))
        sel.count = 0;
    logInfo("Selection index = %d, num = %d, text = %s, reset = %d, vesk = %d", sel.level, sel.count,
            sel.count > 0 && sel.texts[0] ? sel.texts[0] : "None", sel.reset, groupInstanceCount());
    /* The texts are freed when the selection is complete; a ring without room for all of them refuses it. */
    if (sel.texts && textCount + sel.count + 1 > GROUP_TEXT_RING) {
        logWarn("Selection of %d texts refused: %d texts still wait to be freed", sel.count, textCount);
        freeSelection(&sel);
        return -1;
    }
    for (int32_t i = 0; i < sel.count; i++)
        if (sel.texts[i] && strcmp(sel.texts[i], BLANK_VALUE) == 0)
            sel.texts[i][0] = '\0';
    if (sel.texts) {
        for (int32_t i = 0; i < sel.count; i++)
            keepText(sel.texts[i]);
        keepText((char *)sel.texts);
    }
    int32_t selectorValue = (int32_t)a->value;
    if (sel.level <= 1) {
        if (!suppressed && startSuppression(me) < 0)
            return -1;
        return createGroups(me, d, selectorValue - 1, 0, sel.count ? &sel : nullptr,
                            sel.count ? (int32_t)sizeof sel : 0);
    }
    psEvent ev;
    memset(&ev, 0, PS_EVENT_HEAD);
    ev.dir = EVDIR_EVERY_INSTANCE;
    ev.dstPlug = -1;
    ev.event = GROUP_EVENT_BASE + EV_LEVEL_BASE_INDEX + selectorValue;
    ev.value = -sel.level;
    if (sel.count) {
        ev.payloadLen = (int32_t)sizeof sel;
        memcpy(ev.payload, &sel, sizeof sel);
    }
    if (suppressed) {
        if (eventCount == GROUP_EVENT_RING) {
            logWarn("Level %d refused: %d level events already wait", sel.level, eventCount);
            return -1;
        }
        logInfo("Suppressing message");
        memcpy(&eventRing[eventWrite], &ev, PS_EVENT_HEAD + (size_t)ev.payloadLen);
        eventWrite = (eventWrite + 1) % GROUP_EVENT_RING;
        eventCount++;
        return 0;
    }
    if (tolvarPostEvent(me, &ev) < 0)
        return -1;
    return startSuppression(me) < 0 ? -1 : 0;
}

int32_t actionSuppressDone(actionArgs *a)
{
    logInfo("called");
    FSMInfo *me = a->fsmInfo;
    if (eventCount > 0) {
        logInfo("Firing off suppressed message %d", eventRead);
        psEvent ev;
        memcpy(&ev, &eventRing[eventRead], PS_EVENT_HEAD + (size_t)eventRing[eventRead].payloadLen);
        eventRead = (eventRead + 1) % GROUP_EVENT_RING;
        eventCount--;
        if (tolvarPostEvent(me, &ev) < 0)
            return -1;
        return postToMyself(me, EV_SUPPRESS_DONE_INDEX, groupMainGraphId(), nullptr, 0, POST_LOW) < 0 ? -1
                                                                                                      : 0;
    }
    freeKeptTexts();
    suppressed = 0;
    int rc = cellarPostOneWay(me, EV_GUI_REDRAW, a->value);
    logInfo("Num Groups = %d", groupInstanceCount());
    return rc < 0 ? -1 : 0;
}

int32_t actionFiltLevel1(actionArgs *a)
{
    groupInstData *d = dataOf(a);
    FSMInfo *me = a->fsmInfo;
    if (!d || !isMaster(me))
        return -1;
    int32_t state[2] = {2, a->value ? 1 : 0};
    if (cellarPostOneWay(me, EV_GUI_FILTER_STATE, groupMainGraphId(), state, (int32_t)sizeof state) < 0)
        return -1;
    flagStore();
    if (a->value)
        return createGroups(me, d, (int32_t)a->value - 1, 0, nullptr, 0);
    if (ungroupInstance(me, d, 0, nullptr, 0) < 0)
        return -1;
    return showOrHide(me, d, 1);
}

int32_t actionFiltLevel2(actionArgs *a)
{
    FSMInfo *me = a->fsmInfo;
    if (!isMaster(me))
        return -1;
    int32_t event = a->value ? GROUP_EVENT_BASE + EV_LEVEL_BASE_INDEX + (int32_t)a->value
                             : GROUP_EVENT_BASE + EV_UNGROUP_INDEX;
    logTrace("Event num = %d", event);
    int rc = cellarPost(me, EVDIR_EVERY_INSTANCE, -1, event, -2);
    flagStore();
    return rc < 0 ? -1 : 0;
}

int32_t actionFiltInvisible(actionArgs *a)
{
    int32_t graphId = 0;
    if (a->payload && *a->payloadLen >= (int32_t)sizeof graphId)
        memcpy(&graphId, a->payload, sizeof graphId);
    int32_t state = (int32_t)a->value;
    logTrace("FilterState = %d, GUI = %d", state, graphId);
    graph_hitInvisible(state == 0 ? 1 : 0);
    graph_markGraphChanged(graphId, 0, nullptr);
    if (postRedraw(a->fsmInfo, graphId) < 0)
        return -1;
    groupSetCollapse(state);
    return 0;
}

/* ---- what the cellar view and the entry plug-in read ----------------------------------------- */

int groupingSuppressed(void)
{
    return suppressed;
}

/*
 * The title goes to the GUI with the list dialog request and is read when the
 * GUI carries it out; the group and its result may be gone by then (an
 * ungroup), so the GUI gets a copy that stays until TITLES_KEPT more dialogs
 * have been asked for.
 */
const char *groupingValueLabel(const groupInstData *d)
{
    enum { TITLES_KEPT = 16 };
    static char titles[TITLES_KEPT][GROUP_LABEL_SIZE];
    static int next = 0;
    if (!d || !d->result)
        return "Wine Cellar";
    char *copy = titles[next];
    next = (next + 1) % TITLES_KEPT;
    cutTo50(copy, d->result->label);
    return copy;
}

void groupingGhostSubItems(FSMInfo *instance, const groupInstData *d)
{
    if (instance && d)
        updateGroupByMenu(instance, d->selectorMask);
}

void groupingStopInstance(groupInstData *d)
{
    if (!d)
        return;
    dropOwnFilter(d);
    if (d->result) {
        if (d->result->instance == d->self)
            d->result->instance = nullptr;
        d->result = nullptr;
    }
    free(d->moveUp);
    d->moveUp = nullptr;
}

int groupingEventsWaiting(void)
{
    return eventCount;
}

int groupingTextsWaiting(void)
{
    return textCount;
}

/* The wine's field that a filter groups by: the copy's field of that name. */
static fieldDesc *fieldNamed(tuple *copy, const fieldDesc *field)
{
    if (!field)
        return nullptr;
    for (fieldDesc *f = &copy->firstField; f; f = f->next)
        if (strcmp(f->name, field->name) == 0)
            return f;
    return nullptr;
}

FSMInfo *groupingPlace(const childFilter *cf, tuple *copy, int *visible, int *failed)
{
    *failed = 0;
    *visible = 0;
    if (!cf || !copy)
        return nullptr;
    if (cf->kind == FILTER_MOVE_UP) {
        *visible = cf->hideDefault ? 0 : 1;
        return cf->moveTarget;
    }
    const filterResult *won = nullptr;
    std::string key;
    for (const childFilter *level = cf; level; level = won->nextLevel) {
        if (level->kind != FILTER_BY_VALUE) {
            logWarnAs("actionFilter", "Unknown filter type = %d", level->kind);
            *failed = 1;
            return nullptr;
        }
        fieldDesc *f = fieldNamed(copy, level->field);
        if (!f || !f->pValue) {
            *failed = 1;
            return nullptr;
        }
        if (!valueKey(f->Etype, f->pValue, GROUP_TYPED_TEXT_SIZE - 1, &key)) {
            logWarnAs("actionFilter", "Unknown field type = %d", f->Etype);
            *failed = 1;
            return nullptr;
        }
        if (!level->index)
            break;
        auto it = level->index->byValue.find(key);
        if (it == level->index->byValue.end())
            break;
        won = it->second;
        if (!won->nextLevel)
            break;
    }
    if (!won || !won->instance)
        return nullptr;
    *visible = won->hide ? 0 : 1;
    return won->instance;
}

int groupingApplyValues(const filterResult *r, tuple *copy)
{
    for (; r && r->owner; r = r->owner->parentValue) {
        fieldDesc *f = fieldNamed(copy, r->owner->field);
        if (!f || !f->pValue)
            continue;
        switch (f->Etype) {
        case ET_INT64: memcpy(f->pValue, &r->value.l, sizeof r->value.l); break;
        case ET_STRING:
        case ET_CHOICE_STRING:
        case ET_DATE:
        case ET_CHAIN_STRING: {
            size_t n = strnlen(r->value.text, (size_t)f->Max_len);
            memcpy(f->pValue, r->value.text, n);
            ((char *)f->pValue)[n] = '\0';
            break;
        }
        case ET_IMAGE:
        case ET_LABEL: break;
        case ET_LONG_TEXT:
        case ET_PASSWORD: logWarnAs("actionCreateInstance", "Invalid index type: %d", f->Etype); return -1;
        default: memcpy(f->pValue, &r->value.i, sizeof r->value.i); break;
        }
    }
    return 0;
}
