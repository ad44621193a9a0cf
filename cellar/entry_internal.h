/*
 * The entry plug-in's own state, shared by its files: entry_fsm.cpp (the
 * state machine: registration, instances, storage, edit, delete, another
 * database file, the FiltFlags block), entry_values.cpp (a wine's values and
 * record copy, declared in entry_values.h, which this header includes),
 * entry_filters.cpp (filters, search, selector values, lists, helper-list
 * dialogs, statistics) and entry_sync.cpp (the entry's half of a
 * synchronisation).  Not for other modules.
 */
#pragma once

#include "cellar/entry_fsm.h"
#include "cellar/entry_values.h"
#include "cellar/grouping_records.h"
#include "framework/fsm.h"

#include <cstdint>

/* Everything here is the entry plug-in's own: kept out of the names the cellar view's actions use. */
namespace entryfsm
{

/* Local event indexes (event - ENTRY_EVENT_BASE). */
enum {
    EN_NOOP = 0,
    EN_RC_OK = 1,
    EN_OPEN_FILE = 3,
    EN_CLOSE = 4,
    EN_DELETE = 5,
    EN_DIALOG_CLOSE = 6,
    EN_ERROR = 7,
    EN_REFRESH = 8,
    EN_INIT_REFRESH = 9,
    EN_REFRESH_SEL = 10,
    EN_RETRY_OPEN = 11,   /* the answer of "Cannot Open Cellar" for a locked file: 1 tries again */
    EN_LABEL_WANTED = 12, /* a row record's labelEvent: the value names the row */
    EN_FILT_UNUSED = 15,
    EN_FILT_LIST_FIRST = 16,
    EN_FILT_LIST_LAST = 25,
    EN_FILT_SEARCH = 26,
    EN_FILT_INVISIBLE = 27,
    EN_FILT_SCHEMA_FIRST = 28,
    EN_FILT_SCHEMA_LAST = 33,
    EN_REG_DONE = 34,
    EN_REG_SUPPORT = 35,
    EN_UNREG_SUPPORT = 36,
    EN_DELETE_OK = 37,
    EN_LIST_UP = 38,
    EN_LIST_COM = 39,
    EN_LIST_CLOSE = 40,
    EN_HIDE = 41,
    EN_FILT_UNUSED2 = 42,
    EN_DEBUG_FIRST = 43,
    EN_DEBUG_LAST = 46,
    EN_UNNAMED = 47,
    EN_SCAN = 48,
    EN_CREATE_ACCOUNT = 49,
    EN_ACCOUNT_INFO = 50,
    EN_CLOUD_DONE = 51,
    EN_CLOUD_FAILED = 52,
    EN_SYNC_FIRST = 53,
    EN_SYNC_LAST = 63,
    EN_IMAGE_UPDATE = 64,
    EN_USER_BUTTON = 65,
    EN_STATS_BUTTON = 66,
    EN_STATS_UP = 67,
    EN_STATS_DOWN = 68,
    EN_SELECTORS_READY = 69, /* the master's own, behind the count of every wine: the answer to 4110 goes */
};

/* Events of other plug-ins. */
enum {
    EV_GROUP_REFRESH = 4005,
    EV_GROUP_SHOW = 4018,
    EV_GROUP_HIDE = 4019,
    EV_GROUP_REGISTER = 4029,
    EV_GROUP_UNREGISTER = 4030,
    EV_GUI_DIALOG = 2002,
    EV_GUI_DIALOG_DELETE = 2003,
    EV_GUI_DIALOG_REFRESH = 2004,
    EV_GUI_INFO_BOX = 2006,
    EV_GUI_UPDATE_ROW = 2008,
    EV_GUI_CLEAR_DETAILS = 2014,
    EV_GUI_LIST_DIALOG = 2015,
    EV_GUI_LIST_DIALOG_DELETE = 2016,
    EV_GUI_OPEN_DIALOG = 2018,
    EV_GUI_DELETE_GRAPH = 2029,
    EV_GUI_REDRAW = 2030,
    EV_GUI_REFRESH_VIEWS = 2031,
    EV_GUI_STATUS = 2033,
    EV_GUI_MENU_STATE = 2035,
    EV_GUI_FREE_THUMB = 2039,
    EV_GUI_ROW_LABEL = 2045,
    EV_GUI_RESTART = 2049,
    COMMON_TIMER_TICK_EVENT = 810,
};

enum { ENTRY_RUNNING = 0, ENTRY_AFTER_ERROR = 1, ENTRY_STATES = 2 };

/* The module state both files read; framework thread only. */
struct entryModule {
    schemaSet *schema;
    FSMInfo *master;
    FSMInfo *parent; /* where new instances go: the group master, from 4134 */
    int32_t filterState[ENTRY_FILTER_STATES];
    char searchText[ENTRY_SEARCH_SIZE];
    char dbName[ENTRY_DB_NAME_SIZE];
    int32_t firstFilter;
    int32_t syncMode;
};
extern entryModule entry;

/* The wines table, or null before the schema is kept. */
tableDesc *entryWines(void);
/* Writes the FiltFlags block to the settings file. */
void entryFlagStore(void);
/* Reads it back: the filter states (search always off) and the database path. */
void entryFlagRetrieve(void);
/* 1 when search or a schema filter is on. */
int32_t entryAnyFilter(void);
/* 1 once the first refresh opened the cellar file (and it stayed open), else 0. */
int32_t entryCellarOpen(void);
/* Tells the user in a "Not Saved" box that no cellar is open, so nothing can be added or stored. */
void entryTellNoCellar(FSMInfo *poster);

/* The filter pass of one wine in view `view`. */
int32_t entryFilterWine(entryInstData *d, int view);
/* Moves a wine under its group of a grouping and takes over that group's hide state; 0, or -1. */
int32_t entryPlaceWine(entryInstData *d, const childFilter *cf, int view);

/* ---- what entry_values.cpp uses of entry_fsm.cpp ---- */

/* The cellar file's database handle; -1 while none is open (entry_fsm.cpp opens and lets go of it). */
extern int winesHandle;
/* The shared wine record (the wines table's record tuple), or null before the schema is kept. */
tuple *sharedTuple(void);
/* The image field of a record, or null. */
fieldDesc *imageField(tuple *t);
/* Whether d is the master's record. */
bool entryIsMaster(const entryInstData *d);

/* ---- what the sync bookkeeping (entry_sync.cpp) uses of entry_fsm.cpp ---- */

/* Removes a stored wine from the database: with tombstone set the rule of a deletion in sync mode
 * (a string key leaves "key=", an integer key's row becomes the tombstone); 0, or -1. */
int32_t entryDeleteStored(entryInstData *d, int32_t tombstone);
/* Writes the wine's data to its row (with image also the label image); 0, or -1. */
int32_t entryStoreWine(entryInstData *d, unsigned char *image);
/* A stored wine made from the shared record, named key; null on failure. */
entryInstData *entryNewWine(const char *key);
/* The wine instance of that name (a stored one first), or null: never the master nor another plug-in. */
entryInstData *entryFindWine(const char *name);
/* Calls fn for every wine instance. */
void entryForEachWine(void (*fn)(entryInstData *d));
/* The Sync Status word of a record, or null. */
int32_t *entrySyncWord(tuple *t);
/* The Sync Status word of a wine (in its values) into *word: 0, or -1 when its record has none. */
int32_t entryWineSyncWord(entryInstData *d, int32_t *word);
/* Writes it through entryWineEdit, so a packed wine stays packed: 0, or -1. */
int32_t entrySetWineSyncWord(entryInstData *d, int32_t word);
/*
 * A wine's full block was just made from its packed values: an item the
 * running sync listed it with, which carried its values decoded at the
 * listing, reads the full block from now on, as a full wine's item does.
 */
void entrySyncValuesUnpacked(entryInstData *d);
/* A wine stops: an item the running sync listed it with no longer reports to it. */
void entrySyncWineGone(entryInstData *d);
/*
 * The user saved a wine: when the running sync's item for it is on its way
 * to the cloud already, the cloud's reply to that item no longer settles the
 * wine, which stays changed for the next run.
 */
void entrySyncWineEdited(entryInstData *d);

/* The actions of entry_sync.cpp. */
int32_t actionScan(actionArgs *a);
int32_t actionAccount(actionArgs *a);
int32_t actionCloudDone(actionArgs *a);
int32_t actionSyncDone(actionArgs *a);
int32_t actionSyncList(actionArgs *a);
int32_t actionSyncNext(actionArgs *a);
int32_t actionSyncChange(actionArgs *a);
int32_t actionSyncDelete(actionArgs *a);
int32_t actionSyncChoice(actionArgs *a);
int32_t actionLocalList(actionArgs *a);
int32_t actionLocalListCont(actionArgs *a);
int32_t actionFormLists(actionArgs *a);
int32_t actionDoneLists(actionArgs *a);
int32_t actionClearSync(actionArgs *a);
int32_t actionImageUpdate(actionArgs *a);

/* The action of entry_values.cpp: a list row's label image, asked for by the GUI (EN_LABEL_WANTED). */
int32_t actionLabelWanted(actionArgs *a);

/* ---- the selector values (entry_selectors.cpp) ---- */

/* 4110: on the master, answers with the selector values (the value names the answer event); on a wine,
 * the broadcast that counts every wine. */
int32_t actionRefreshSel(actionArgs *a);
int32_t actionSelectorsReady(actionArgs *a);
/*
 * The wine's values are now those of `now` (its full block, or the values
 * an edit is about to pack; null: what the wine holds): the counts let go of
 * its values as counted and take these; a new wine is counted from its first
 * save.  Called by the edit, the save and a stored wine's start, after every
 * change of a wine's values.
 */
void selectorValuesRecount(entryInstData *d, const wineData *now);
/* The wine goes: its values leave the counts. */
void selectorValuesGone(entryInstData *d);
/* Lets the counts go: the next request counts every wine again (an edit that could not be kept leaves the
 * counts holding values the wine does not). */
void selectorValuesForget(void);
/* The master starts: no wine is counted, and no set was answered yet. */
void selectorValuesReset(void);

/*
 * After a save in place (no rename): a wine the shown list's fill counted
 * and a fill now would count again (the list holds every wine, or its
 * filters passed before the save, passedBefore, and pass now) keeps its row,
 * since nothing else of that fill changed: its figures move in the
 * statistics and the main window shows its row anew.  Any other save has the
 * views fill their lists again.  0, or -1.
 */
int32_t entryShowSaved(entryInstData *d, bool passedBefore);

/* The actions of entry_filters.cpp. */
int32_t actionInitRefresh(actionArgs *a);
int32_t actionFiltUnused(actionArgs *a);
int32_t actionFiltList(actionArgs *a);
int32_t actionFiltSearch(actionArgs *a);
int32_t actionFiltInvisible(actionArgs *a);
int32_t actionFiltSchema(actionArgs *a);
int32_t actionListUp(actionArgs *a);
int32_t actionListCom(actionArgs *a);
int32_t actionListClose(actionArgs *a);
int32_t actionHide(actionArgs *a);
int32_t actionUserButton(actionArgs *a);
int32_t actionStatsButton(actionArgs *a);
int32_t actionStatsUp(actionArgs *a);
int32_t actionStatsDown(actionArgs *a);

} // namespace entryfsm
