/*
 * The wine instances by name: the entry plug-in's index for the look-ups the
 * synchronisation makes (a cloud record's key finds its wine in constant
 * time).  Several wines may share a name for a while (new wines are all
 * "none" until saved), so a name leads to every wine of that name.
 *
 * The index holds no copies of names: each slot keeps the wine's pointer and
 * the hash of its name, and a wine's name must not change while it is in the
 * index (a rename takes it out, changes the name, puts it back).  Slots are
 * one flat array, open addressed, at most half full: a start that adds a
 * hundred thousand wines touches one slot per wine, and growing moves slots
 * without reading the wines.
 *
 * Framework thread only, like the instances it indexes.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct entryInstData;

class wineNameIndex
{
  public:
    /* Room for that many wines without growing. */
    void reserve(size_t wines);
    void add(entryInstData *d);
    /* Takes that wine out (found by its current name); nothing when it is not in. */
    void remove(entryInstData *d);
    /* The wine of that name to use: the first stored one, else the first of the name; null for none. */
    entryInstData *find(const char *name) const;
    /* Calls fn for every wine; fn must neither add nor remove wines. */
    void forEach(void (*fn)(entryInstData *d)) const;
    size_t size(void) const
    {
        return count;
    }

  private:
    struct slot {
        uint64_t hash;
        entryInstData *wine; /* null: empty */
    };
    std::vector<slot> slots; /* a power of two in size, or empty */
    size_t count = 0;

    void grow(size_t minSlots);
    void place(const slot &s);
};
