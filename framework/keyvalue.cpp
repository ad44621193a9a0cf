/*
 * keyValue chains (see keyvalue.h).  The module is deliberately tiny: linear
 * walks from the head are all the graph model needs, because an attribute
 * chain holds a handful of layout attributes per node, edge or view.
 */
#include "framework/keyvalue.h"

#include "framework/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Builds, searches, merges and tears down singly linked lists of heap-allocated string pairs.
// keyValue_chainAdd gets a blank entry from keyValue_new, fills it with copies and hands it to
// keyValue_chainAppend; keyValue_chainFind matches keys through keyValue_keyCompare. Chains,
// entries and strings are each separate blocks released with free, so strings stored by callers
// must come from malloc or its relatives.
LOG_MODULE("keyvalue", LOG_ERR | LOG_WARN | LOG_INFO);

int keyValue_keyCompare(const char *a, const char *b)
{
    for (;; a++, b++) {
        // The cast keeps bytes above 127 positive where char is signed, so they sort after ASCII.
        int ca = (unsigned char)*a, cb = (unsigned char)*b;
        if (ca >= 'A' && ca <= 'Z')
            ca += 'a' - 'A';
        if (cb >= 'A' && cb <= 'Z')
            cb += 'a' - 'A';
        // Testing ca alone for the end is enough, since both are equal there: "Ab" against "abc"
        // gives 0 - 99 = -99.
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

keyValueChain *keyValue_chainNew(uint32_t tag)
{
    // Zeroed memory leaves first null, which is the empty chain.
    keyValueChain *chain = (keyValueChain *)calloc(1, sizeof *chain);
    if (!chain) {
        logWarn("malloc error, errno = %s", strerror(errno));
        return nullptr;
    }
    chain->tag = tag;
    return chain;
}

void keyValue_free(keyValue *entry)
{
    if (!entry)
        return;
    free(entry->key);
    free(entry->value);
    free(entry);
}

void keyValue_chainFree(keyValueChain *keyChain)
{
    if (!keyChain) {
        logWarn("Invalid parameter, keyChain = %p", (void *)keyChain);
        return;
    }
    keyValue *entry = keyChain->first;
    while (entry) {
        // Read the link before the entry holding it is freed.
        keyValue *next = entry->next;
        keyValue_free(entry);
        entry = next;
    }
    free(keyChain);
}

keyValue *keyValue_new(void)
{
    keyValue *entry = (keyValue *)calloc(1, sizeof *entry);
    if (!entry)
        logWarn("malloc error, errno = %s", strerror(errno));
    return entry;
}

int keyValue_chainAppend(keyValueChain *keyChain, keyValue *entry)
{
    if (!keyChain || !entry) {
        logWarn("Invalid parameter, keyChain = %p, entry = %p", (void *)keyChain, (void *)entry);
        return -1;
    }
    // The old link is overwritten, so an entry still in another chain would cut off that chain's
    // tail. On -1 the caller still owns the entry.
    entry->next = keyChain->first;
    keyChain->first = entry;
    return 0;
}

int keyValue_chainMerge(keyValueChain *keyChain, keyValueChain *mergeChain)
{
    if (!keyChain || !mergeChain) {
        logWarn("Invalid parameter, keyChain = %p, mergeChain = %p", (void *)keyChain, (void *)mergeChain);
        return -1;
    }
    keyValue *entry = mergeChain->first;
    while (entry) {
        keyValue *next = entry->next;
        // Overwrites the link saved in next; pushing one by one is what reverses the moved
        // entries.
        entry->next = keyChain->first;
        keyChain->first = entry;
        entry = next;
    }
    mergeChain->first = nullptr;
    free(mergeChain);
    return 0;
}

int keyValue_chainDelete(keyValueChain *keyChain, keyValue *entry)
{
    if (!keyChain || !entry) {
        logWarn("Invalid parameter, keyChain = %p, entry = %p", (void *)keyChain, (void *)entry);
        return -1;
    }
    // link addresses the pointer leading to the current entry, so the head unlinks like any other.
    for (keyValue **link = &keyChain->first; *link; link = &(*link)->next) {
        if (*link == entry) {
            *link = entry->next;
            keyValue_free(entry);
            return 0;
        }
    }
    /* Freeing it anyway would pull an entry out from under the chain that
     * really holds it. */
    logWarn("Entry %p is not in chain %p", (void *)entry, (void *)keyChain);
    return -1;
}

keyValue *keyValue_chainFind(keyValueChain *keyChain, const char *searchKey)
{
    if (!keyChain || !searchKey) {
        logWarn("Invalid parameter, keyChain = %p,, searchKey = %p", (void *)keyChain,
                (const void *)searchKey);
        return nullptr;
    }
    // Entries whose key is still null are skipped.
    for (keyValue *entry = keyChain->first; entry; entry = entry->next)
        if (entry->key && keyValue_keyCompare(entry->key, searchKey) == 0)
            return entry;
    return nullptr;
}

int keyValue_chainAdd(keyValueChain *keyChain, const char *key, const char *value)
{
    if (!keyChain || !key || !value) {
        logWarn("Invalid parameter, keyChain = %p, key = %p, value = %p", (void *)keyChain, (const void *)key,
                (const void *)value);
        return -1;
    }
    keyValue *entry = keyValue_new();
    if (!entry)
        return -1;
    entry->key = strdup(key);
    entry->value = strdup(value);
    // Either copy may be null here; free accepts that, so one cleanup covers both cases.
    if (!entry->key || !entry->value) {
        logWarn("malloc error, errno = %s", strerror(errno));
        keyValue_free(entry);
        return -1;
    }
    // Both arguments are known to be non-null, so this cannot fail and leak the entry.
    return keyValue_chainAppend(keyChain, entry);
}
