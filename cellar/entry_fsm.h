/*
 * The entry plug-in "entry" (slot 5): every wine of the cellar lives as one
 * instance.  The master ("Master Entry") owns the cellar database: its first
 * refresh opens the file and makes one instance per stored wine; later
 * refreshes add a new wine.  A file that cannot be opened or read whole is
 * named with the reason in a box and never written: until another cellar is
 * chosen, adds, saves, deletions and Sync are refused with "Not Saved".  It holds the schema filters and the
 * search text and answers the cellar view's requests for selector values.  Each wine instance keeps its own
 * values (packed until it needs a full value block) and, once a list or a form needs it, its own copy of the
 * wine record over its full block (a list row whose label is still in the file gets a row record of its own
 * instead, which leaves the label there); the forms edit that copy and the instance writes it back when its
 * dialog is released with the save flag.
 *
 * Framework thread only, except entryFsmSchemaSet and entryFsmInit (start-up,
 * main thread, before the framework thread exists) and keyValidator (GUI
 * thread, under the graph lock).
 */
#pragma once

#include "cellar/wine_schema.h"
#include "framework/fsm.h"

#include <cstdint>

enum {
    ENTRY_EVENT_BASE = 4100,
    ENTRY_EVENTS = 70,
    ENTRY_NAME_SIZE = 61, /* a key of at most 60 characters */
    ENTRY_SEARCH_SIZE = 80,
    ENTRY_STATUS_SIZE = 500,
    ENTRY_FILTER_STATES = 9, /* 0 search, 1 to 8 schema filters 0 to 7 */
    ENTRY_DB_NAME_SIZE = 256,
};

/*
 * A wine's values.  A stored wine without a record copy keeps them packed
 * (value_pack.h): its readers here decode them into one scratch block
 * (entryWineValues, entryWineView) and its writers pack them again
 * (entryWineEdit).  The full block is made when the wine needs one for good
 * (its record copy is made, which aims into it) and is then kept as long as
 * the wine: the GUI may read it through that copy.
 */
struct wineValues {
    wineData *full;        /* the full block, or null while the values are packed */
    unsigned char *packed; /* the packed values while there is no full block */
    uint32_t packedLen;
    /* Beside a full block: its values as the selector counts hold them, packed (entry_selectors.cpp). */
    unsigned char *counted;
    uint32_t countedLen;
    /* Beside packed values: the bytes the statistics read, as they stand in the block (entryWineStats). */
    unsigned char statsCopy[32];
    /* The full block, made now for a packed wine and kept; null when there is no memory.  For the tests'
     * reads: the entry's own code calls entryWineFull, which also moves a running sync's item over. */
    wineData *operator->();
    explicit operator bool() const
    {
        return full || packed;
    }
};

/* One per wine instance, and one for the master (name only). */
struct entryInstData {
    char name[ENTRY_NAME_SIZE]; /* the stored key; "none" for a new wine */
    FSMInfo *fsm;
    int32_t listDialogId; /* master: an open helper-list dialog */
    tuple *copy;          /* the wine record, its value pointers aimed into data.full; null until
                             needed (entryRecord) */
    tuple *row;           /* a list's row while the label stayed in the file: a record over data.full
                             with an empty image field (entryListRow); null until needed */
    int32_t rowLabelSent; /* a view of the row record was sent the label: a changed one is sent too */
    wineValues data;
    int32_t graphId;
    int32_t saved;         /* 1 once the wine is in the database */
    int32_t filteredOut;   /* the last filter pass hid it */
    int32_t hidden;        /* hidden by its group */
    int32_t transferred;   /* set by the sync plug-in */
    int32_t labelPending;  /* the stored row holds a label image not read yet (data->labelImage is null
                              until entryLoadLabel reads it; never set once the record copy is made; a
                              row record may exist meanwhile) */
    uint32_t countedEpoch; /* the selector counts' generation that last took the wine in, 0 for none */
    int32_t inCounts;      /* its values as counted are in the selector counts */
    int32_t summedIn;      /* the list fill (groupShownFill) whose statistics took in summed, 0 for none */
    unsigned char summed[32]; /* the bytes the statistics read, as that fill summed them */
};

/*
 * The selector values of the cellar (the answer to 4110): one list per
 * selector of the distinct values the wines use.  Each node carries its own
 * copy of the field record and of the value (field->pValue points into the
 * node), so a list stays readable after the wine it came from is deleted.
 * The receiver owns the block and frees it with selectorValuesFree once a
 * different block reaches it: an answer with the block it already holds
 * (the same answer event asked again, and no list gained or lost a value)
 * means the values are as they were.
 */
enum { SELECTOR_VALUE_LISTS = 30 };
struct selectorValueNode {
    fieldDesc *field; /* &fieldCopy */
    selectorValueNode *next;
    fieldDesc fieldCopy;
    alignas(8) unsigned char value[1]; /* the value's bytes, as many as the field holds */
};
struct selectorValueBlock {
    int32_t count;
    selectorValueNode *lists[SELECTOR_VALUE_LISTS];
};
void selectorValuesFree(selectorValueBlock *block);

/* Keeps the schema set: 0, or -1 for none or when a set is already kept ("Already have a schema set"). */
int entryFsmSchemaSet(schemaSet *set);
/* The kept set, or null. */
schemaSet *entryFsmSchema(void);

/* Shared with the cellar view: search or a schema filter is on; wines not hidden by their group. */
extern int32_t filtersActive;
extern int32_t shownEntries;

/* The init function of slot 5. */
int entryFsmInit(void);
/* The key field's validator: null when the text may become a key, else the message to show. */
const char *keyValidator(const char *text);

/* What the tests and the sync bookkeeping read. */
FSMInfo *entryMaster(void);
int entryDbHandle(void);
int32_t entrySyncMode(void);
const char *entryDbPath(void);
const char *entryStatusText(void);
/* The cellar view filled the main window's list (view) with listed rows of the matched wines that passed
 * its filters, leaving out hiddenByGroup wines that their group hides: the status line says when the list
 * is cut at its cap and how many wines the grouping hides, posted again when either changed.  0, or -1. */
int32_t entryMainListDone(int32_t view, int32_t listed, int32_t matched, int32_t hiddenByGroup);
const int32_t *entryFilterStates(void);
