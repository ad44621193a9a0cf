/*
 * Popup-menu blocks of plug-in instances.
 *
 * A menu block is an array of items linked in order by their next fields;
 * an item's sub-items are an array of their own, linked the same way, with no
 * sub-items below them.  The engine's menu service builds an FSM's block; a
 * remote framework's blocks are built from the menus its side sends.  Two
 * masks go with a block: bit i of `Menu_on` offers the i-th item, bit i of
 * `Menu_ghost` shows it disabled, and bit MENU_SUB_BIT + n stands for the
 * n-th sub-item of an item.  So a block has at most MENU_MAX_ITEMS items and
 * an item at most MENU_MAX_SUB_ITEMS sub-items: more would collide with the
 * sub-item bits or shift past the 32-bit word, and is refused.
 *
 * Several instance records may point at one block (new instances copy their
 * plug-in's).  A block is replaced and freed only while the graph lock is
 * held, and only when no record points at it any more; a reader on another
 * thread holds the graph lock while it reads a block, and keeps no pointer to
 * it (nor to an item) across a release of the lock: it keeps the plug id and
 * the item's event, and asks for the block again under the next hold.
 */
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    MENU_NAME_LEN = 16,       /* bytes of an item's name field */
    MENU_NAME_MAX_CHARS = 14, /* characters kept in it */
    MENU_MAX_ITEMS = 10,
    MENU_SUB_BIT = 10,
    MENU_MAX_SUB_ITEMS = 32 - MENU_SUB_BIT,
};

struct menuItem {
    int32_t event; /* posted when the item is chosen; also the item id */
    char name[MENU_NAME_LEN];
    menuItem *subItems; /* NULL for a plain item */
    menuItem *next;     /* NULL for the last item */
};
static_assert(sizeof(menuItem) == 24 + 2 * sizeof(void *) || sizeof(void *) == 4,
              "menuItem: event, name, two links");
static_assert(offsetof(menuItem, subItems) % sizeof(void *) == 0, "links aligned");

/* The mask bit of the i-th item or of the n-th sub-item; 0 when past the word. */
inline uint32_t menuItemBit(int index)
{
    return index >= 0 && index < MENU_MAX_ITEMS ? 1u << index : 0u;
}
inline uint32_t menuSubItemBit(int index)
{
    return index >= 0 && index < MENU_MAX_SUB_ITEMS ? 1u << (MENU_SUB_BIT + index) : 0u;
}

/* The number of items in a chain (sub-items are not counted). */
inline int menuCount(const menuItem *item)
{
    int n = 0;
    for (; item; item = item->next)
        n++;
    return n;
}

/*
 * 0 when a block fits its masks: at most MENU_MAX_ITEMS items and at most
 * MENU_MAX_SUB_ITEMS sub-items under each; -1 otherwise (logged by the
 * caller, which refuses the block).
 */
inline int menuCheck(const menuItem *block)
{
    if (menuCount(block) > MENU_MAX_ITEMS)
        return -1;
    for (const menuItem *item = block; item; item = item->next)
        if (menuCount(item->subItems) > MENU_MAX_SUB_ITEMS)
            return -1;
    return 0;
}
