/*
 * The group plug-in "Wine Cellar" (slot 4): the cellar view.  Its master is
 * the root of the tree of groups and wines; it keeps the main window's
 * settings, asks for the main window, starts the entry plug-in, fills lists,
 * and on the main window's close stores the window state and ends the GUI.
 * The grouping itself lives in grouping.cpp.  Framework thread only.
 */
#pragma once

#include "cellar/window_records.h"
#include "framework/fsm.h"

#include <cstdint>

enum {
    GROUP_EVENT_BASE = 4000,
    GROUP_EVENTS = 58,
    GROUP_SUBMENU_BASE = 4031,
    GROUP_LIST_CAPACITY = 6000,
    GROUP_WEEK_SECONDS = 604800,
};

/*
 * One list being filled or sent.  The entries read count, capacity, rows and
 * allEntries from the slot whose address the LIST event carries.
 */
struct listSlot {
    int32_t count;
    int32_t capacity;
    tuple **rows; /* owned by the slot; freed when the same slot is filled again */
    int32_t id;   /* graph id or list dialog id */
    int32_t allEntries;
    int32_t inProgress;
    int32_t thumbnails;
    int32_t matched; /* the wines that passed the list's filters, listed or past the capacity */
    int32_t hiddenByGroup; /* wines left out because their group hides them */
    int32_t fill;          /* the number of the fill (groupShownFill), counted from 1 */
};

struct childFilter;
struct filterResult;

struct groupInstData {
    FSMInfo *self;
    FSMInfo *parent;
    int32_t listDialogId;
    listSlot slots[2];
    int32_t currentSlot;
    int32_t nodeColourSet;
    int32_t hide;
    int32_t refreshContinue;
    int32_t refreshTarget; /* plug id of the wine to place after the refresh, or 0 */
    childFilter *parentFilter;
    filterResult *result;
    int32_t depth;
    childFilter *ownFilter;
    int32_t ownSelector;
    uint32_t selectorMask;
    int32_t pendingSelector;
    childFilter *moveUp; /* while the group is being deleted: takes its wines to the parent */
};

/* The init function of slot 4; 0 or -1. */
int groupFsmInit(void);
/* Stores the guiSettings block (after a settings change). */
void flagStore(void);

/* Test probe: the next `count` list fills find no memory for their row arrays. */
void groupFailListAllocations(int count);

/* Module state the grouping engine and the entry plug-in share. */
FSMInfo *groupMaster(void);
int32_t groupMainGraphId(void);
/* The wines table the cellar view works on (its selectors group the cellar); null before the start. */
struct tableDesc *groupWinesTable(void);
/* Started group instances (the master not counted). */
int32_t groupInstanceCount(void);
/*
 * The number of the last list fill when it filled the main window's list,
 * has ended, no fill began after it, nothing groups the cellar and a fill now
 * would list the same kind of wines (every stored wine, *everyWine 1, or
 * those that pass the filters): then the list shows what that fill found and
 * the statistics are its sums.  0 otherwise.
 */
int32_t groupShownFill(int32_t *everyWine);
/* The "Group By" sub-items, shared by every instance's menu; *count of them. */
struct menuDef *groupBySubMenu(int *count);
/* Keeps the Collapse setting and stores the settings. */
void groupSetCollapse(int32_t state);
/* 1 from the creation of group instances until the master's grouping ends. */
extern int32_t selectorGroupingFlag;
