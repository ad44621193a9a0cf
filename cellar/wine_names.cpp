/*
 * The wine instances by name (see wine_names.h): linear probing over a flat
 * array kept at most half full; a removal shifts the slots after it back, so
 * the array never holds deleted marks and a probe ends at the first empty
 * slot.
 */
#include "cellar/wine_names.h"

#include "cellar/entry_fsm.h"

#include <cstring>
#include <functional>
#include <string_view>

namespace
{

uint64_t nameHash(const char *name)
{
    return std::hash<std::string_view>{}(std::string_view(name, strnlen(name, ENTRY_NAME_SIZE)));
}

} // namespace

void wineNameIndex::reserve(size_t wines)
{
    if (wines * 2 > slots.size())
        grow(wines * 2);
}

void wineNameIndex::grow(size_t minSlots)
{
    size_t size = 16;
    while (size < minSlots)
        size *= 2;
    std::vector<slot> old(size, slot{0, nullptr});
    old.swap(slots);
    for (const slot &s : old)
        if (s.wine)
            place(s);
}

void wineNameIndex::place(const slot &s)
{
    size_t mask = slots.size() - 1;
    size_t i = (size_t)s.hash & mask;
    while (slots[i].wine)
        i = (i + 1) & mask;
    slots[i] = s;
}

void wineNameIndex::add(entryInstData *d)
{
    if ((count + 1) * 2 > slots.size())
        grow((count + 1) * 2);
    place(slot{nameHash(d->name), d});
    count++;
}

void wineNameIndex::remove(entryInstData *d)
{
    if (slots.empty())
        return;
    size_t mask = slots.size() - 1;
    size_t i = (size_t)nameHash(d->name) & mask;
    while (slots[i].wine && slots[i].wine != d)
        i = (i + 1) & mask;
    if (!slots[i].wine)
        return;
    /* Shift back every later slot of the run whose home is not between the hole and itself. */
    for (size_t j = (i + 1) & mask; slots[j].wine; j = (j + 1) & mask) {
        size_t home = (size_t)slots[j].hash & mask;
        bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!stays) {
            slots[i] = slots[j];
            i = j;
        }
    }
    slots[i] = slot{0, nullptr};
    count--;
}

entryInstData *wineNameIndex::find(const char *name) const
{
    if (slots.empty() || !name)
        return nullptr;
    uint64_t hash = nameHash(name);
    size_t mask = slots.size() - 1;
    entryInstData *found = nullptr;
    for (size_t i = (size_t)hash & mask; slots[i].wine; i = (i + 1) & mask) {
        entryInstData *d = slots[i].wine;
        if (slots[i].hash != hash || strncmp(d->name, name, ENTRY_NAME_SIZE) != 0)
            continue;
        if (d->saved)
            return d;
        if (!found)
            found = d;
    }
    return found;
}

void wineNameIndex::forEach(void (*fn)(entryInstData *d)) const
{
    for (const slot &s : slots)
        if (s.wine)
            fn(s.wine);
}
