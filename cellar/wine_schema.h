/*
 * The wine schema: what a wine is.
 *
 * One value block (`wineData`) holds a wine; two tuples describe it over the
 * master block, the record the GUI shows and the cellar table "wines" stores
 * (`wineDisplayTuple`) and the form exchanged with the cloud service
 * (`wineCloudTuple`).  Nine one-field helper tables hold the suggestion lists
 * of the drop-down fields; they live in memory only.  The whole set, with the
 * twenty selectors and the six schema filters, goes to the entry plug-in as
 * one `schemaSet`.
 *
 * Everything here is built once by appMain on the main thread before the
 * framework thread exists and lives until the process ends; nothing is copied
 * (the plug-ins reach it through the schemaSet and appInfo).  After start-up
 * only the value blocks, the helper value lists, the selectors' grouping state
 * and the fields' user labels change, all on the framework thread.
 *
 * A tuple block (`wineRecordBlock`, `wineCloudBlock`) is the tuple header and
 * its field records in one allocation, so a copy made with memcpy of the
 * recorded size can be made self-contained by wine_updateTuplePointers.
 */
#pragma once

#include "storage/tuple.h"

#include <cstddef>
#include <cstdint>

/* ---- the value block of one wine ----------------------------------------- */

struct wineData {
    char displayName[61];
    char winery[41];
    char country[21];
    char region[31];
    char appellation[31];
    int32_t status;
    char style[21];
    char varietal[31];
    char vintage[7];
    unsigned char *labelImage; /* 200 x 300 RGB (WINE_LABEL_BYTES), or none */
    char cellar[21];
    char locator[21];
    char drinkAfter[12];
    char drinkBefore[12];
    int32_t rating;
    int32_t bottles;
    char lastPurchased[12];
    float bottleValue;
    float purchaseValue;
    char score[8];
    char user1[61];
    char user2[61];
    char user3[61];
    char comments[1025];
    int32_t syncStatus;
    char labelURL[129];
    char tsLabelChange[32];
};

enum { WINE_LABEL_BYTES = TUPLE_LABEL_IMAGE_BYTES };

/* Sync Status bits. */
enum {
    WINE_SYNC_DELETED = 0x1,
    WINE_SYNC_ADDED = 0x2,
    WINE_SYNC_CHANGED = 0x4,
    WINE_SYNC_SYNCED = 0x8,
    WINE_SYNC_IMAGE_CHANGED = 0x10,
    WINE_NO_SYNC = 0x10000,
};

/* Field numbers of the wine record (1-based, chain order after the title record). */
enum {
    WF_DISPLAY_NAME = 1,
    WF_STATUS,
    WF_WINERY,
    WF_STYLE,
    WF_COUNTRY,
    WF_VARIETAL,
    WF_REGION,
    WF_VINTAGE,
    WF_APPELLATION,
    WF_LABEL,
    WF_STORAGE_SECTION,
    WF_CELLAR,
    WF_LOCATOR,
    WF_BOTTLES,
    WF_DRINK_AFTER,
    WF_LAST_PURCHASED,
    WF_DRINK_BEFORE,
    WF_BOTTLE_VALUE,
    WF_PURCHASE_VALUE,
    WF_RATING,
    WF_SCORE,
    WF_USER1,
    WF_USER2,
    WF_USER3,
    WF_COMMENTS,
    WF_CLOUD_SECTION,
    WF_SYNC_STATUS,
    WINE_FIELDS = WF_SYNC_STATUS,
    WF_LABEL_URL,
    WF_TS_LABEL_CHANGE,
    WINE_CLOUD_FIELDS = WF_TS_LABEL_CHANGE,
};

/* The tuple header and its field records in one block (field n is fields[n - 1]). */
struct wineRecordBlock {
    tuple t;
    fieldDesc fields[WINE_FIELDS];
};
struct wineCloudBlock {
    tuple t;
    fieldDesc fields[WINE_CLOUD_FIELDS];
};

/* ---- selectors and schema filters ------------------------------------------ */

/*
 * The grouping state a selector carries while it groups a level of the
 * cellar view.  The grouping engine owns it; at start it is all empty.
 */
struct selectorGrouping {
    void *resultChain;
    int32_t hideDefault;
    int32_t resultCount;
};

enum { SELECTOR_BY_VALUE = 0, WINE_SELECTORS = 20 };

struct selector {
    int32_t kind; /* SELECTOR_BY_VALUE for all of this schema */
    fieldDesc *field;
    int32_t fieldNum;
    int32_t useCount;
    const char *name;
    selectorGrouping grouping;
};

typedef int32_t (*schemaFilterFn)(const void *block);

enum { SCHEMA_FILTER_NAME_SIZE = 28, WINE_SCHEMA_FILTERS = 6 };

struct schemaFilter {
    schemaFilterFn test; /* 1 keeps the wine, 0 drops it */
    char name[SCHEMA_FILTER_NAME_SIZE];
};

/* ---- tables ------------------------------------------------------------------ */

typedef int32_t (*populateMasterFn)(int32_t mode);
typedef int32_t (*updateTuplePointersFn)(tuple *copy, void *block, int32_t cloudForm);
typedef int32_t (*updateImageFn)(tuple *t, void *block);
typedef int32_t (*validateMasterFn)(void);
typedef int32_t (*userButtonFn)(tuple *t, void *block);
typedef const char *(*labelUpdatedFn)(char *timeStamp, void *block, unsigned char **image, int32_t *size);
typedef int32_t (*statsResetFn)(void);
typedef int32_t (*statsAddFn)(const void *block);
typedef int32_t (*statsRemoveFn)(const void *block);
typedef int32_t (*statsDoneFn)(void);
typedef int32_t (*statsSetDialogFn)(int32_t dialogId);

struct tableDesc {
    tuple *recordTuple;
    int32_t recordSize;
    tuple *cloudTuple;
    int32_t cloudSize;
    void *valueBlock;
    int32_t valueSize;
    selector *selectors;
    int32_t numSelectors;
    int32_t dbHandle;       /* -1 until the entry plug-in opens the table */
    fieldDesc *linkedField; /* helper tables: the wine field whose suggestions they hold */
    fieldChoices values;    /* sorted, no duplicates; the linked field's choices record */
    int32_t inMemory;       /* 1: never opened as a database table */
    const char *const *defaults;
    int32_t numDefaults;
    populateMasterFn populateMaster;
    updateTuplePointersFn updateTuplePointers;
    updateImageFn updateImage;
    validateMasterFn validateMaster;
    userButtonFn userButton;
    labelUpdatedFn labelUpdated;
    statsResetFn statsReset;
    statsAddFn statsAdd;
    statsRemoveFn statsRemove; /* takes out what statsAdd of the same bytes put in */
    int32_t statsFrom, statsTo; /* statsAdd reads only these bytes of a block (statsTo 0: all of it) */
    statsDoneFn statsDone;
    statsSetDialogFn statsSetDialog;
    tuple *statsTuple;
};

enum { WINE_HELPER_TABLES = 9, WINE_TABLES = 1 + WINE_HELPER_TABLES, SCHEMA_PATH_SIZE = 512 };

struct schemaSet {
    char dbPath[SCHEMA_PATH_SIZE];
    int32_t numTables;
    tableDesc *tables; /* "wines" first, then the helper tables */
    int32_t numFilters;
    schemaFilter *filters;
};

/* ---- the statistics totals ----------------------------------------------- */

struct wineStatistics {
    int32_t entries;
    int32_t bottles;
    float totalValue;
    float purchaseValue;
};

/* ---- what appMain builds; reached through these after start-up ------------ */

/*
 * Builds the whole schema on the given home folder: 0, or -1 when a record
 * cannot be allocated or the database path does not fit ("Cannot initialize
 * the schema" is the caller's to log).  Built once per process.
 */
int wineSchemaBuild(const char *homeDir);

/* Where field fieldNum (1 to WINE_CLOUD_FIELDS) lives in a wineData; -1 for a label or the image. */
long wineFieldOffset(int32_t fieldNum);

schemaSet *wineSchema(void);
tableDesc *wineTable(void);
wineRecordBlock *wineDisplayTuple(void);
wineCloudBlock *wineCloudTuple(void);
wineData *wineMaster(void);
const wineData *wineDefaults(void);
wineStatistics *wineStats(void);

/* ---- helper lists (filled by the entry plug-in as it loads and saves wines) -- */

/* Inserts a copy of text in sorted place (strcmp); nothing for none, empty or present. */
void sortedListInsert(fieldChoices *list, const char *text);
/* Adds the helper-field values of one wine to their lists. */
void wineHelperListsAdd(const wineData *wine);
/* Gives every helper list that no wine filled its built-in defaults. */
void wineHelperListsDefaults(void);
