/*
 * The selector values of the cellar (the answer to 4110): one list per
 * selector of the distinct values the stored wines use.
 *
 * The master keeps, for each list, how many wines use each value, so that
 * a save, a new wine or a deletion changes the counts of the one wine's
 * values in place of asking every wine again: a click on Save in a cellar of
 * a hundred thousand wines does not read them all.  The counts are made
 * whole by one broadcast to every wine the first time they are asked for,
 * and again whenever they were let go (selectorValuesForget).
 *
 * What the counts hold of a wine is the wine's values "as counted": its
 * packed values while it has no full block (those change only through
 * entryWineEdit, which recounts the wine as it packs them again), else the
 * packed copy entry_values.cpp keeps beside the full block (the form writes
 * the full block from the GUI thread, and the save recounts the wine from the
 * copy to what the block holds then).  A wine that is no stored wine yet
 * (a new wine whose form is open) is not counted until its first save.
 *
 * A request is answered by an event of the master's own (EN_SELECTORS_READY)
 * queued behind the broadcast, when there is one: the block is made from the
 * counts then.  When no list gained or lost a value since the last answer
 * and the request names the same answer event, the answer is that block
 * again, which its receiver still holds (it frees a set only once a
 * different one arrives), so the selector trees are not filled anew for a
 * change that left their values as they were.
 *
 * Framework thread only.
 */
#include "cellar/cellar_post.h"
#include "cellar/entry_internal.h"
#include "cellar/entry_values.h"
#include "framework/fsm_services.h"
#include "framework/log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

LOG_MODULE("entry", LOG_ERR | LOG_WARN);

using namespace entryfsm;

namespace
{

/* One value of one list: the field record its nodes copy, how many wines use it, when it came. */
struct valueCount {
    const fieldDesc *field;
    uint32_t wines;
    uint64_t order;
};

/*
 * The counts of every list, by the value's bytes.  The keys are views of
 * bytes kept in `kept`, which only grows until the counts are made afresh.
 */
std::vector<std::unordered_map<std::string_view, valueCount>> counts;
std::deque<std::string> kept;
uint64_t nextOrder = 0;
/* The counts' generation: a wine whose countedEpoch is this one was taken in (inCounts: with its values). */
uint32_t epoch = 0;
bool known = false;    /* the counts hold every counted wine */
bool counting = false; /* a broadcast that makes them whole is on its way */
/* A list gained or lost a value since the last answer: the block `answered`, sent as answeredEvent. */
bool listsChanged = true;
selectorValueBlock *answered = nullptr;
int32_t answeredEvent = 0;

/* Each by-value selector's field in the shared record (a wine's copy has it at the same place), or null. */
const fieldDesc *selectorFields[SELECTOR_VALUE_LISTS];

void findSelectorFields(void)
{
    memset(selectorFields, 0, sizeof selectorFields);
    tableDesc *w = entryWines();
    for (int r = 0; w && r < w->numSelectors && r < SELECTOR_VALUE_LISTS; r++) {
        const selector &s = w->selectors[r];
        if (s.kind != SELECTOR_BY_VALUE || s.fieldNum < 1)
            continue;
        const fieldDesc *f = &w->recordTuple->firstField;
        for (int i = 0; i < s.fieldNum && f; i++)
            f = f->next;
        selectorFields[r] = f;
    }
}

/* Bytes a value of this field holds; 0 for a kind that is not compared. */
size_t valueBytes(const fieldDesc *f, const void *value)
{
    if (tuple_isIntKind(f->Etype))
        return sizeof(int32_t);
    if (f->Etype == ET_INT64)
        return sizeof(int64_t);
    if (f->Etype == ET_FLOAT)
        return sizeof(float);
    if (tuple_isStringKind(f->Etype))
        return strnlen((const char *)value, (size_t)f->Max_len) + 1;
    return 0;
}

/*
 * Calls fn(list, field, bytes) for every value the wine with these values
 * gives the lists (a chained field gives every filled field of its chain).
 * false when a value cannot be read: a selector field outside the value
 * block, or of a kind the lists do not hold.
 */
template <class Fn> bool forEachValue(const wineData *values, Fn fn)
{
    static const char zeroFloat[sizeof(float)] = {0};
    tableDesc *w = entryWines();
    const char *block = (const char *)w->valueBlock;
    for (int r = 0; r < w->numSelectors && r < SELECTOR_VALUE_LISTS; r++) {
        for (const fieldDesc *shared = selectorFields[r]; shared;) {
            const char *at = (const char *)shared->pValue;
            if (!at || at < block || at >= block + w->valueSize || shared->Etype == ET_IMAGE) {
                logWarnAs("actionRefreshSel", "Selector field %s is not in the value block", shared->name);
                return false;
            }
            if (!tuple_isIntKind(shared->Etype) && shared->Etype != ET_INT64 && shared->Etype != ET_FLOAT &&
                !tuple_isStringKind(shared->Etype)) {
                logWarnAs("actionRefreshSel", "Unknown field type = %d", shared->Etype);
                return false;
            }
            const char *value = (const char *)values + (at - block);
            bool zero = shared->Etype == ET_FLOAT && *(const float *)value == 0.0f; /* 0 and -0 are one value */
            fn(r, shared, std::string_view(zero ? zeroFloat : value, valueBytes(shared, value)));
            const fieldDesc *next = shared->next;
            if (shared->Etype != ET_CHAIN_STRING || !next || next->Etype != ET_CHAIN_STRING)
                break;
            const char *nextValue = (const char *)values + ((const char *)next->pValue - block);
            if (!next->pValue || !*nextValue)
                break;
            shared = next;
        }
    }
    return true;
}

void addValue(int r, const fieldDesc *field, std::string_view bytes)
{
    auto &list = counts[(size_t)r];
    auto it = list.find(bytes);
    if (it != list.end()) {
        if (it->second.wines++ == 0)
            listsChanged = true;
        return;
    }
    kept.emplace_back(bytes);
    list.emplace(std::string_view(kept.back()), valueCount{field, 1, nextOrder++});
    listsChanged = true;
}

void removeValue(int r, std::string_view bytes)
{
    auto &list = counts[(size_t)r];
    auto it = list.find(bytes);
    if (it == list.end() || it->second.wines == 0) {
        logWarnAs("selectorValuesRecount", "A value the counts do not hold: they are made afresh");
        known = false;
        return;
    }
    if (--it->second.wines == 0)
        listsChanged = true;
}

/* The values a wine gives the lists, as owned copies. */
struct listValue {
    int list;
    const fieldDesc *field;
    std::string bytes;
};
struct wineValueSet {
    std::vector<listValue> values;
    bool read = false;
};

wineValueSet valuesOf(const wineData *values)
{
    wineValueSet set;
    if (!values)
        return set;
    set.read = forEachValue(values, [&](int r, const fieldDesc *field, std::string_view bytes) {
        set.values.push_back(listValue{r, field, std::string(bytes)});
    });
    return set;
}

void startCounts(void)
{
    findSelectorFields();
    counts.assign(SELECTOR_VALUE_LISTS, {});
    kept.clear();
    nextOrder = 0;
    epoch++;
    if (epoch == 0)
        epoch = 1; /* 0 is "never counted" */
    known = true;
    counting = true;
    listsChanged = true;
}

/* A new block of the values the counts hold, each list in the order its values came, newest first. */
selectorValueBlock *blockFromCounts(void)
{
    selectorValueBlock *block = (selectorValueBlock *)calloc(1, sizeof *block);
    if (!block)
        return nullptr;
    tableDesc *w = entryWines();
    block->count = w ? w->numSelectors : 0;
    std::vector<std::pair<std::string_view, const valueCount *>> used;
    for (size_t r = 0; r < counts.size(); r++) {
        used.clear();
        for (const auto &kv : counts[r])
            if (kv.second.wines > 0)
                used.emplace_back(kv.first, &kv.second);
        std::sort(used.begin(), used.end(),
                  [](const auto &a, const auto &b) { return a.second->order < b.second->order; });
        for (const auto &[bytes, count] : used) {
            selectorValueNode *n =
                (selectorValueNode *)calloc(1, offsetof(selectorValueNode, value) + bytes.size() + 1);
            if (!n) {
                logWarnAs("actionRefreshSel", "Cannot allocate selector block");
                selectorValuesFree(block);
                return nullptr;
            }
            n->fieldCopy = *count->field;
            n->fieldCopy.next = nullptr;
            n->fieldCopy.validator = nullptr;
            memcpy(n->value, bytes.data(), bytes.size());
            n->fieldCopy.pValue = n->value;
            n->field = &n->fieldCopy;
            n->next = block->lists[r];
            block->lists[r] = n;
        }
    }
    return block;
}

/* The master's answer once the counts are whole: a new block, or the last one when no list changed. */
int32_t answer(FSMInfo *me, int32_t answerEvent)
{
    selectorValueBlock *block = answered;
    if (listsChanged || !answered || answerEvent != answeredEvent) {
        block = blockFromCounts();
        if (!block) {
            logWarnAs("actionRefreshSel", "Cannot allocate selector block");
            return -1;
        }
    }
    if (cellarPostOneWay(me, answerEvent, (intptr_t)block) < 0) {
        logWarnAs("actionRefreshSel", "Cannot answer with the selector values");
        if (block != answered)
            selectorValuesFree(block);
        return -1;
    }
    answered = block;
    answeredEvent = answerEvent;
    listsChanged = false;
    return 0;
}

} // namespace

namespace entryfsm
{

int32_t actionRefreshSel(actionArgs *a)
{
    FSMInfo *me = a->fsmInfo;
    if (me != entry.master) {
        /* The broadcast that makes the counts whole, handled by every wine in one go: every stored wine
         * adds its values, and once one wine has seen it, all have. */
        entryInstData *d = (entryInstData *)a->fsmData;
        if (!d || !known || d->countedEpoch == epoch)
            return 0;
        counting = false;
        d->countedEpoch = epoch;
        d->inCounts = 0;
        if (!d->saved)
            return 0;
        const wineData *values = entryWineValues(d);
        if (!values || !forEachValue(values, addValue) || entryKeepCounted(d) < 0) {
            known = false;
            return -1;
        }
        d->inCounts = 1;
        return 0;
    }
    if (!entryWines())
        return -1;
    if (!known && !counting) {
        startCounts();
        if (cellarPost(me, EVDIR_EVERY_INSTANCE, tolvarGetMyId(me), ENTRY_EVENT_BASE + EN_REFRESH_SEL, 0) < 0) {
            known = false;
            counting = false;
            return -1;
        }
    }
    /* Queued behind the broadcast: once it is handled, every wine has added its values. */
    return cellarPost(me, EVDIR_ONEWAY, tolvarGetMyId(me), ENTRY_EVENT_BASE + EN_SELECTORS_READY, a->value) < 0
               ? -1
               : 0;
}

int32_t actionSelectorsReady(actionArgs *a)
{
    if (counting) {
        /* The broadcast met no wine: a wine made since is in no count, so the next request counts again. */
        counting = false;
        known = false;
    }
    return answer(a->fsmInfo, (int32_t)a->value);
}

void selectorValuesRecount(entryInstData *d, const wineData *now)
{
    if (!d || !known || entryIsMaster(d))
        return;
    if (d->countedEpoch != epoch) {
        if (counting)
            return; /* the broadcast on its way counts what the wine holds then */
        /* A wine made after the broadcast: nothing of it is in the counts yet. */
        d->countedEpoch = epoch;
        d->inCounts = 0;
    }
    wineValueSet before, after;
    before.read = after.read = true;
    if (d->inCounts)
        before = valuesOf(entryCountedValues(d));
    if (d->saved)
        after = valuesOf(now ? now : entryWineValues(d));
    if (!before.read || !after.read) {
        known = false;
        return;
    }
    /* A save mostly leaves most values as they were: only what differs is counted again. */
    std::vector<bool> gone(before.values.size(), true), come(after.values.size(), true);
    for (size_t i = 0; i < before.values.size(); i++)
        for (size_t j = 0; j < after.values.size(); j++)
            if (come[j] && before.values[i].list == after.values[j].list &&
                before.values[i].bytes == after.values[j].bytes) {
                gone[i] = come[j] = false;
                break;
            }
    for (size_t i = 0; i < before.values.size(); i++)
        if (gone[i])
            removeValue(before.values[i].list, before.values[i].bytes);
    for (size_t j = 0; j < after.values.size(); j++)
        if (come[j])
            addValue(after.values[j].list, after.values[j].field, after.values[j].bytes);
    d->inCounts = d->saved ? 1 : 0;
    if (d->saved && d->data.full && entryKeepCounted(d) < 0)
        known = false;
}

void selectorValuesGone(entryInstData *d)
{
    if (!d || !known || d->countedEpoch != epoch || !d->inCounts || entryIsMaster(d))
        return;
    d->inCounts = 0;
    wineValueSet before = valuesOf(entryCountedValues(d));
    if (!before.read) {
        known = false;
        return;
    }
    for (const listValue &v : before.values)
        removeValue(v.list, v.bytes);
}

void selectorValuesForget(void)
{
    known = false;
}

void selectorValuesReset(void)
{
    counts.clear();
    kept.clear();
    known = counting = false;
    listsChanged = true;
    answered = nullptr;
    answeredEvent = 0;
}

} // namespace entryfsm

void selectorValuesFree(selectorValueBlock *block)
{
    if (!block)
        return;
    for (selectorValueNode *&head : block->lists)
        while (head) {
            selectorValueNode *next = head->next;
            free(head);
            head = next;
        }
    free(block);
}
