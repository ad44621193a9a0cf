/*
 * keyValue chains: the system's list of attribute pairs.
 *
 * A chain is a singly linked list of entries; each entry owns its key and
 * value strings (separate heap blocks freed with the entry) and the chain owns
 * its entries.  New entries go to the head, so the first entry is the one
 * added last, and a key may appear more than once: a find from the head
 * returns the newest.  Keys compare without regard to ASCII letter case;
 * values are opaque text.
 *
 * Other records may keep pointers into value strings (the graph model's
 * drawing records and bounding boxes); such a pointer is valid exactly as long
 * as its entry lives.  No function takes a lock: a chain is used by one thread
 * at a time (the graph model's chains only under the graph lock).
 *
 * Every failure is logged as a warning of the module "keyvalue" and returns -1
 * (or NULL where a pointer is returned).
 */
#pragma once

#include <cstdint>

struct keyValue {
    char *key;
    char *value;
    keyValue *next;
};
static_assert(sizeof(keyValue) == 3 * sizeof(void *), "keyValue is three pointers");

struct keyValueChain {
    uint32_t tag; /* given at creation and kept; nothing reads it */
    keyValue *first;
};
static_assert(sizeof(keyValueChain) == 2 * sizeof(void *), "keyValueChain is a tag word and a pointer");

keyValueChain *keyValue_chainNew(uint32_t tag);
/* Frees every entry (key, value, record), then the chain record. */
void keyValue_chainFree(keyValueChain *keyChain);
/* A zeroed entry; the caller stores its own heap copies of key and value. */
keyValue *keyValue_new(void);
/* Frees one entry that is in no chain; NULL is ignored silently. */
void keyValue_free(keyValue *entry);
/* Puts the entry at the HEAD of the chain (the name is historical). */
int keyValue_chainAppend(keyValueChain *keyChain, keyValue *entry);
/* Moves every entry of mergeChain, head first, to the head of keyChain, then
 * frees the emptied mergeChain record: (a) + (x, y, z) gives (z, y, x, a). */
int keyValue_chainMerge(keyValueChain *keyChain, keyValueChain *mergeChain);
/* Unlinks the entry and frees it.  An entry that is not in this chain is left
 * alone (it may belong to another chain) and -1 is returned. */
int keyValue_chainDelete(keyValueChain *keyChain, keyValue *entry);
/* The first entry whose key equals searchKey ignoring ASCII case, or NULL. */
keyValue *keyValue_chainFind(keyValueChain *keyChain, const char *searchKey);

/* Helpers for callers that build entries: heap copies of both texts, put at
 * the head of the chain.  0, or -1 when memory runs out (nothing is added). */
int keyValue_chainAdd(keyValueChain *keyChain, const char *key, const char *value);
/* ASCII case-insensitive comparison with _stricmp semantics (<0, 0, >0). */
int keyValue_keyCompare(const char *a, const char *b);
