/*
 * The wine schema's records, built once by wineSchemaBuild.
 *
 * The field table below is the one description of a wine: each row gives a
 * field of the wine record (chain order = field number), its kind, sizes and
 * choices, where its value lives in a wineData and its name in the cloud
 * form.  Both tuples, the helper tables' links and the selectors are built
 * from it, so the three can never disagree.
 */
#include "cellar/wine_schema.h"

#include "cellar/wine_callbacks.h"
#include "framework/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns static row tables into linked descriptor records for wines: a display and a cloud tuple
// over one master block, helper tables, selectors, filters and a statistics tuple, all hung on one
// schemaSet. wineSchemaBuild works in a fixed order, because later steps take addresses inside
// blocks that earlier ones allocate or clear. The accessors hand out pointers to that one set of
// records, so callers share it and own none of it. After the build, the helper list functions
// gather the wines' distinct values into the sorted lists that the drop-down fields point at.
LOG_MODULE("corkLedger", LOG_ERR | LOG_WARN);

namespace
{

/* No member: a section label or the image (which holds the buffer, not the member). */
constexpr size_t NO_MEMBER = (size_t)-1;

// Which list a field offers; choicesOf turns it into an address. One HELPER_CHOICES is enough for
// every helper list, because the field number tells which list is meant.
enum choicesKind { NO_CHOICES, STATUS_CHOICES, RATING_CHOICES, SYNC_CHOICES, HELPER_CHOICES };

// A row holds no field number: its position gives it, row 0 being field 1. Rows and the WF_
// numbers must therefore change together.
struct fieldRow {
    const char *name; /* empty for a section label, whose text is `text` */
    int32_t kind;
    int32_t maxLen;
    int32_t dispWidth;
    size_t member;
    const char *cloudName;
    choicesKind choices;
    const char *text; /* a section label's heading */
};

// An offset instead of an address lets one row serve the master block and any other wineData
// alike.
#define M(member) offsetof(wineData, member)

// For text and date fields the maximum length is the wineData array less its terminator:
// displayName is char[61], so its row says 60. Raising the number alone would announce more
// characters than the member can hold.
const fieldRow fieldTable[WINE_FIELDS] = {
    {"Display Name", ET_STRING, 60, 20, M(displayName), "name", NO_CHOICES, nullptr},
    {"Status", ET_CHOICE_INDEX, 2, 0, M(status), "status", STATUS_CHOICES, nullptr},
    {"Winery", ET_CHOICE_STRING, 40, 15, M(winery), "winery", HELPER_CHOICES, nullptr},
    {"Wine Style", ET_CHOICE_STRING, 20, 10, M(style), "style", HELPER_CHOICES, nullptr},
    {"Country", ET_CHOICE_STRING, 20, 15, M(country), "country", HELPER_CHOICES, nullptr},
    {"Varietal", ET_CHOICE_STRING, 30, 20, M(varietal), "varietal", HELPER_CHOICES, nullptr},
    {"Region", ET_CHOICE_STRING, 30, 15, M(region), "region", HELPER_CHOICES, nullptr},
    {"Vinetage", ET_STRING, 6, 0, M(vintage), "vinetage", NO_CHOICES, nullptr},
    {"Appellation", ET_STRING, 30, 15, M(appellation), "appellation", NO_CHOICES, nullptr},
    {"Wine Label", ET_IMAGE, 1000000, 0, NO_MEMBER, "wineLabel2", NO_CHOICES, nullptr},
    {"", ET_LABEL, 0, 0, NO_MEMBER, "", NO_CHOICES, "Storage:"},
    {"Cellar", ET_CHOICE_STRING, 20, 0, M(cellar), "cellar", HELPER_CHOICES, nullptr},
    {"Locator", ET_STRING, 20, 0, M(locator), "locator", NO_CHOICES, nullptr},
    {"Bottles", ET_INT, 5, 0, M(bottles), "bottles", NO_CHOICES, nullptr},
    {"Drink After", ET_DATE, 11, 0, M(drinkAfter), "after", NO_CHOICES, nullptr},
    {"Last Purchased", ET_DATE, 11, 0, M(lastPurchased), "bought", NO_CHOICES, nullptr},
    {"Drink Before", ET_DATE, 11, 0, M(drinkBefore), "before", NO_CHOICES, nullptr},
    {"Bottle Value", ET_FLOAT, 8, 0, M(bottleValue), "value", NO_CHOICES, nullptr},
    {"Purchase Value", ET_FLOAT, 8, 0, M(purchaseValue), "purValue", NO_CHOICES, nullptr},
    {"Rating", ET_CHOICE_INDEX, 2, 0, M(rating), "rating", RATING_CHOICES, nullptr},
    {"Score", ET_STRING, 7, 0, M(score), "score", NO_CHOICES, nullptr},
    {"User 1", ET_CHOICE_STRING, 60, 20, M(user1), "user1", HELPER_CHOICES, nullptr},
    {"User 2", ET_CHOICE_STRING, 60, 20, M(user2), "user2", HELPER_CHOICES, nullptr},
    {"User 3", ET_CHOICE_STRING, 60, 20, M(user3), "user3", HELPER_CHOICES, nullptr},
    {"Comments", ET_LONG_TEXT, 1024, 60, M(comments), "comment", NO_CHOICES, nullptr},
    {"", ET_LABEL, 0, 0, NO_MEMBER, "", NO_CHOICES, "Tolvar Cloud:"},
    {"Sync Status", ET_SYNC_BITS, 25, 0, M(syncStatus), "flag", SYNC_CHOICES, nullptr},
};

struct cloudExtraRow {
    const char *name;
    int32_t maxLen;
    size_t member;
};
// Fields 28 and 29, which only the cloud tuple has. Position gives the number here too: row 0 is
// WF_LABEL_URL and row 1 is WF_TS_LABEL_CHANGE, as buildTuples and wineFieldOffset assume.
const cloudExtraRow cloudExtras[WINE_CLOUD_FIELDS - WINE_FIELDS] = {
    {"labelURL", 128, M(labelURL)},
    {"tsLabelChange", 31, M(tsLabelChange)},
};

#undef M

struct helperRow {
    const char *table;
    const char *field;
    int32_t maxLen;
    int32_t linkedField;
    const char *const *defaults;
    int32_t numDefaults;
};

const char *const wineryDefaults[] = {"Red Rooster", "Woodbridge"};
const char *const styleDefaults[] = {"Red", "Rose", "White"};
const char *const varietalDefaults[] = {"Beaujolais",      "Bordeaux",   "Burgundy",   "Cabernet Sauvignon",
                                        "Champagne",       "Chardonnay", "Chianti",    "Gewurztraminer",
                                        "Merlot",          "Pinot Gris", "Pinot Noir", "Riesling",
                                        "Sauvignon Blanc", "Shiraz",     "Viognier",   "Zinfandel"};
const char *const countryDefaults[] = {"Argentina", "Australia",    "Canada", "Chile",
                                       "France",    "Germany",      "Italy",  "New Zealand",
                                       "Portugal",  "South Africa", "Spain",  "USA"};
const char *const regionDefaults[] = {"Napa", "Okanagan Valley", "Sonoma"};
const char *const cellarDefaults[] = {"Home Cellar", "Kitchen", "Garage", "Office"};
const char *const userDefaults[] = {"Sample"};

// Yields two initialisers, the array and its element count. The argument must be a true array,
// since sizeof on a pointer would not count elements.
#define DEFAULTS(list) list, (int32_t)(sizeof list / sizeof list[0])
// Row i becomes tables[1 + i], since tables[0] holds the wines. Each maxLen is one below that of
// the linked wine field, for example 39 for Wineries against 40 for Winery. No two rows may link
// the same field, because choicesOf stops at the first match.
const helperRow helperTable[WINE_HELPER_TABLES] = {
    {"Wineries", "Winery", 39, WF_WINERY, DEFAULTS(wineryDefaults)},
    {"WineStyle", "Style", 19, WF_STYLE, DEFAULTS(styleDefaults)},
    {"WineVarietal", "Varietal", 29, WF_VARIETAL, DEFAULTS(varietalDefaults)},
    {"WineCountry", "Country", 19, WF_COUNTRY, DEFAULTS(countryDefaults)},
    {"WineRegion", "Region", 29, WF_REGION, DEFAULTS(regionDefaults)},
    {"CorkLedger", "Cellar", 19, WF_CELLAR, DEFAULTS(cellarDefaults)},
    {"WineUser1", "User 1", 59, WF_USER1, DEFAULTS(userDefaults)},
    {"WineUser2", "User 2", 59, WF_USER2, DEFAULTS(userDefaults)},
    {"WineUser3", "User 3", 59, WF_USER3, DEFAULTS(userDefaults)},
};
#undef DEFAULTS

struct selectorRow {
    const char *name;
    int32_t fieldNum;
};
// The name is the selector's own and may differ from the field's: field 8 is "Vinetage" in the
// record and "Vintage" here.
const selectorRow selectorTable[WINE_SELECTORS] = {
    {"Winery", WF_WINERY},
    {"Style", WF_STYLE},
    {"Varietal", WF_VARIETAL},
    {"Vintage", WF_VINTAGE},
    {"Country", WF_COUNTRY},
    {"Region", WF_REGION},
    {"Appellation", WF_APPELLATION},
    {"Cellar", WF_CELLAR},
    {"Number Bottles", WF_BOTTLES},
    {"Last Purchased", WF_LAST_PURCHASED},
    {"Bottle Value", WF_BOTTLE_VALUE},
    {"Purchase Value", WF_PURCHASE_VALUE},
    {"Drink After", WF_DRINK_AFTER},
    {"Drink Before", WF_DRINK_BEFORE},
    {"Rating", WF_RATING},
    {"Score", WF_SCORE},
    {"Sync State", WF_SYNC_STATUS},
    {"User 1", WF_USER1},
    {"User 2", WF_USER2},
    {"User 3", WF_USER3},
};

struct filterRow {
    schemaFilterFn test;
    const char *name;
};
const filterRow filterTable[WINE_SCHEMA_FILTERS] = {
    {wine_filter_owned, "Owned"},          {wine_filter_buy, "To Buy"},    {wine_filter_watch, "To Watch"},
    {wine_filter_favourite, "Favourites"}, {wine_filter_now, "Drink Now"}, {wine_filter_expired, "Expired"},
};

char *statusTexts[] = {(char *)"None", (char *)"To Buy", (char *)"To Watch", (char *)"Favourite"};
char *ratingTexts[] = {(char *)"0", (char *)"1", (char *)"2", (char *)"3", (char *)"4", (char *)"5"};
char *syncOptionTexts[] = {(char *)"Sync with Cloud", (char *)"Do not Sync"};
char *syncStateTexts[] = {(char *)"Not Sync'ed", (char *)"Deleted", (char *)"Added, Not Sync'ed",
                          (char *)"Changed, Not Sync'ed", (char *)"Sync'ed"};
// The counts are written by hand and must follow the arrays above. These lists are static storage,
// so sortedListInsert, which reallocates, must not be given one.
fieldChoices statusChoices = {statusTexts, 4};
fieldChoices ratingChoices = {ratingTexts, 6};
// Two adjacent records, the option texts and then the state texts. choicesOf returns the address
// of the first, and the second is the element after it.
fieldChoices syncChoices[2] = {{syncOptionTexts, 2}, {syncStateTexts, 5}};

/* ---- the records ------------------------------------------------------------ */

wineData master;
wineData defaults;
wineStatistics stats;
schemaSet set;
tableDesc tables[WINE_TABLES];
selector selectors[WINE_SELECTORS];
schemaFilter filters[WINE_SCHEMA_FILTERS];
// Set as the last step of a build that succeeded, so a failed attempt does not make the next call
// return 0 early.
bool built = false;
// Null also tells the helper list functions that there is no schema to work on yet.
wineRecordBlock *display = nullptr;
wineCloudBlock *cloud = nullptr;

struct statsBlock {
    tuple t;
    fieldDesc fields[4];
};
statsBlock *statsRecord = nullptr;

/* A helper table: its one-field tuple and its value buffer (the longest Max_len is 59). */
struct helperBlock {
    tuple t;
    char value[64];
};
helperBlock *helpers[WINE_HELPER_TABLES];

// Cuts a name that is too long for dst and still terminates it.
void setName(char *dst, size_t size, const char *name)
{
    snprintf(dst, size, "%s", name);
}

/* The choices record of a field of the wine record, by its row. */
fieldChoices *choicesOf(const fieldRow &row, int32_t fieldNum)
{
    switch (row.choices) {
    case STATUS_CHOICES: return &statusChoices;
    case RATING_CHOICES: return &ratingChoices;
    case SYNC_CHOICES: return syncChoices;
    case HELPER_CHOICES:
        // The result points into tables[] and is no copy, so a list that grows later shows through
        // the field's choices. For WF_CELLAR (12) the row with i = 5 matches and tables[6].values
        // is returned.
        for (int i = 0; i < WINE_HELPER_TABLES; i++)
            if (helperTable[i].linkedField == fieldNum)
                return &tables[1 + i].values;
        return nullptr;
    default: return nullptr;
    }
}

/* One field record of either tuple from its row; the value is aimed by wine_updateTuplePointers. */
void fillField(fieldDesc *f, const fieldRow &row, int32_t fieldNum, bool cloudForm)
{
    // Only some members are set below; the rest, such as next, min and max, must start as zero.
    memset(f, 0, sizeof *f);
    setName(f->name, sizeof f->name, cloudForm ? row.cloudName : row.name);
    f->Etype = row.kind;
    f->Max_len = row.maxLen;
    f->dispWidth = row.dispWidth;
    f->choices = choicesOf(row, fieldNum);
    // A label has no member in wineData, so the heading text itself serves as its value.
    if (row.kind == ET_LABEL) {
        f->bReadOnly = 1;
        f->pValue = (void *)row.text;
    }
    if (fieldNum == WF_STATUS)
        f->bReadOnly = 1;
    // The upper limit is the largest number that fits the row's five characters.
    if (fieldNum == WF_BOTTLES) {
        f->min = 0;
        f->max = 99999;
    }
    // The row's width of 25 is meant for the display record; the cloud form gets 4.
    if (cloudForm && fieldNum == WF_SYNC_STATUS) {
        f->Max_len = 4;
        f->dispWidth = 4;
    }
}

// Fills the title record at the head of the chain. Only the display tuple gets the button; in the
// cloud tuple the event and its label keep the zeros from calloc.
void fillHeader(tuple *t, bool withButton)
{
    t->tableIndex = 0;
    setName(t->tableName, sizeof t->tableName, "wines");
    t->firstField.Etype = ET_LABEL;
    t->firstField.bReadOnly = 1;
    t->firstField.pValue = (void *)"Wine Information:";
    if (withButton) {
        t->userEvent1 = 4165;
        t->userLabel1 = "Research";
    }
}

// Fills both tuples in one pass over fieldTable, so field n has the same kind and choices in each.
// Both blocks must already be allocated.
void buildTuples(void)
{
    fillHeader(&display->t, true);
    fillHeader(&cloud->t, false);
    for (int32_t n = 1; n <= WINE_FIELDS; n++) {
        fillField(&display->fields[n - 1], fieldTable[n - 1], n, false);
        fillField(&cloud->fields[n - 1], fieldTable[n - 1], n, true);
    }
    for (int32_t i = 0; i < WINE_CLOUD_FIELDS - WINE_FIELDS; i++) {
        // The extras follow the shared fields: i = 0 fills fields[27], which is field 28.
        fieldDesc *f = &cloud->fields[WINE_FIELDS + i];
        memset(f, 0, sizeof *f);
        setName(f->name, sizeof f->name, cloudExtras[i].name);
        f->Etype = ET_STRING;
        f->Max_len = cloudExtras[i].maxLen;
    }
    /* Chains, cleanup fields and values: the same step that makes any copy self-contained. */
    wine_updateTuplePointers(&display->t, &master, 0);
    wine_updateTuplePointers(&cloud->t, &master, 1);
    // Written after the pointer step, so both titles end up with this heading whatever that step
    // stored there.
    display->t.firstField.pValue = (void *)"Wine Information:";
    cloud->t.firstField.pValue = (void *)"Wine Information:";
}

// The values point straight at the static totals in stats, so the tuple gives the current numbers
// without being rebuilt.
void buildStatsRecord(void)
{
    tuple &t = statsRecord->t;
    setName(t.tableName, sizeof t.tableName, "stats");
    t.firstField.Etype = ET_LABEL;
    t.firstField.bReadOnly = 1;
    t.firstField.pValue = (void *)"Wine Statistics";
    struct {
        const char *name;
        int32_t kind, maxLen, max;
        void *value;
    } rows[4] = {
        {"Number Entries", ET_INT, 5, 99999, &stats.entries},
        {"Bottles", ET_INT, 7, 9999999, &stats.bottles},
        {"Total Value", ET_FLOAT, 10, 0, &stats.totalValue},
        {"Purchase Value", ET_FLOAT, 10, 0, &stats.purchaseValue},
    };
    // prev starts at the title record and moves along, so each field is linked from the one before
    // it. The last keeps the null next that calloc gave it.
    fieldDesc *prev = &t.firstField;
    for (int i = 0; i < 4; i++) {
        fieldDesc *f = &statsRecord->fields[i];
        setName(f->name, sizeof f->name, rows[i].name);
        f->Etype = rows[i].kind;
        f->bReadOnly = 1;
        f->Max_len = rows[i].maxLen;
        /* A box of Max_len characters loses the last digit or two to the toolkit's padding; the totals are
         * read, never typed, so their boxes are made wide enough for every digit. */
        f->dispWidth = rows[i].maxLen + 3;
        f->max = rows[i].max;
        f->pValue = rows[i].value;
        prev->next = f;
        prev = f;
    }
}

void buildSelectors(void)
{
    for (int i = 0; i < WINE_SELECTORS; i++) {
        selector &s = selectors[i];
        memset(&s, 0, sizeof s);
        s.kind = SELECTOR_BY_VALUE;
        s.fieldNum = selectorTable[i].fieldNum;
        // Points into the display tuple, not the cloud one. Field numbers start at 1: Vintage is
        // field 8 and takes fields[7].
        s.field = &display->fields[s.fieldNum - 1];
        s.name = selectorTable[i].name;
    }
}

// Builds one helper table as a one-field tuple whose value buffer lies in the same allocation.
// Clearing the descriptor also drops its values list, so this has to run before any text is
// inserted. Returns -1 when the block cannot be allocated.
int buildHelper(int i)
{
    const helperRow &row = helperTable[i];
    tableDesc &d = tables[1 + i];
    memset(&d, 0, sizeof d);
    helpers[i] = (helperBlock *)calloc(1, sizeof(helperBlock));
    if (!helpers[i])
        return -1;
    tuple &t = helpers[i]->t;
    t.tableIndex = 1 + i;
    setName(t.tableName, sizeof t.tableName, row.table);
    setName(t.firstField.name, sizeof t.firstField.name, row.field);
    t.firstField.Etype = ET_STRING;
    t.firstField.Max_len = row.maxLen;
    t.firstField.pValue = helpers[i]->value;
    d.recordTuple = &t;
    d.recordSize = (int32_t)sizeof(helperBlock);
    d.valueBlock = helpers[i]->value;
    d.valueSize = (int32_t)sizeof helpers[i]->value;
    d.dbHandle = -1;
    // Only the address is taken here, so display must be allocated, but buildTuples may fill that
    // field record afterwards.
    d.linkedField = &display->fields[row.linkedField - 1];
    d.inMemory = 1;
    d.defaults = row.defaults;
    d.numDefaults = row.numDefaults;
    return 0;
}

} // namespace

int wineSchemaBuild(const char *homeDir)
{
    // After a success a second call changes nothing, even with another homeDir.
    if (built)
        return 0;
    memset(&set, 0, sizeof set);
    memset(&master, 0, sizeof master);
    memset(&defaults, 0, sizeof defaults);
    memset(&stats, 0, sizeof stats);
    // The other members of the default wine stay zero or empty text from the memset.
    defaults.syncStatus = WINE_SYNC_ADDED;
    // snprintf returns the length the whole path needs, so 512 or more means it was cut. The fixed
    // part takes 18 characters, which leaves 493 for homeDir: 493 + 18 = 511, plus the terminator.
    int n = snprintf(set.dbPath, sizeof set.dbPath, "%s/corkLedger.sqlite", homeDir ? homeDir : "");
    if (!homeDir || n < 0 || (size_t)n >= sizeof set.dbPath) {
        /* A cut path would name another file: refuse it. */
        logErrorAs("appMain", "The cellar path under %s does not fit %d characters",
                   homeDir ? homeDir : "(none)", (int)sizeof set.dbPath - 1);
        set.dbPath[0] = '\0';
        return -1;
    }
    set.numTables = WINE_TABLES;
    set.tables = tables;

    tableDesc &w = tables[0];
    memset(&w, 0, sizeof w);
    w.recordSize = (int32_t)sizeof(wineRecordBlock);
    w.cloudSize = (int32_t)sizeof(wineCloudBlock);
    w.valueBlock = &master;
    w.valueSize = (int32_t)sizeof master;
    w.dbHandle = -1;
    // These come before the helpers and selectors, which store addresses inside them. The zeros
    // from calloc matter, because fillHeader and buildStatsRecord set only some of the members.
    display = (wineRecordBlock *)calloc(1, sizeof *display);
    cloud = (wineCloudBlock *)calloc(1, sizeof *cloud);
    statsRecord = (statsBlock *)calloc(1, sizeof *statsRecord);
    if (!display || !cloud || !statsRecord)
        return -1;
    w.recordTuple = &display->t;
    w.cloudTuple = &cloud->t;

    /* The helper tables first: the drop-down fields take their lists as choices. */
    for (int i = 0; i < WINE_HELPER_TABLES; i++)
        if (buildHelper(i) < 0)
            return -1;
    buildTuples();
    buildSelectors();
    w.selectors = selectors;
    w.numSelectors = WINE_SELECTORS;

    buildStatsRecord();
    w.populateMaster = wine_populateMaster;
    w.updateTuplePointers = wine_updateTuplePointers;
    w.updateImage = wine_updateImage;
    w.validateMaster = wine_validateMaster;
    w.userButton = wine_researchButton;
    w.labelUpdated = wine_labelUpdated;
    w.statsReset = wine_stats_reset;
    w.statsAdd = wine_stats_add;
    w.statsRemove = wine_stats_remove;
    size_t statsFrom = 0, statsTo = 0;
    // The range is asked of the statistics code, so a change to what wine_stats_add reads needs no
    // change here.
    wine_stats_span(&statsFrom, &statsTo);
    w.statsFrom = (int32_t)statsFrom;
    w.statsTo = (int32_t)statsTo;
    w.statsDone = wine_stats_done;
    w.statsSetDialog = wine_stats_setDialog;
    w.statsTuple = &statsRecord->t;

    for (int i = 0; i < WINE_SCHEMA_FILTERS; i++) {
        memset(&filters[i], 0, sizeof filters[i]);
        filters[i].test = filterTable[i].test;
        setName(filters[i].name, sizeof filters[i].name, filterTable[i].name);
    }
    set.numFilters = WINE_SCHEMA_FILTERS;
    set.filters = filters;
    built = true;
    return 0;
}

// Fields 1 to 27 are looked up in fieldTable, 28 and 29 in cloudExtras: field 28 reads row 28 - 27
// - 1 = 0. A number outside 1 to 29 gives -1, just as a field without a member does.
long wineFieldOffset(int32_t fieldNum)
{
    if (fieldNum >= 1 && fieldNum <= WINE_FIELDS)
        return fieldTable[fieldNum - 1].member == NO_MEMBER ? -1 : (long)fieldTable[fieldNum - 1].member;
    if (fieldNum > WINE_FIELDS && fieldNum <= WINE_CLOUD_FIELDS)
        return (long)cloudExtras[fieldNum - WINE_FIELDS - 1].member;
    return -1;
}

schemaSet *wineSchema(void)
{
    return &set;
}
tableDesc *wineTable(void)
{
    return &tables[0];
}
// This and the cloud tuple are null until wineSchemaBuild has allocated them. The other accessors
// return static records, which exist from the start but are empty before the build.
wineRecordBlock *wineDisplayTuple(void)
{
    return display;
}
wineCloudBlock *wineCloudTuple(void)
{
    return cloud;
}
wineData *wineMaster(void)
{
    return &master;
}
const wineData *wineDefaults(void)
{
    return &defaults;
}
wineStatistics *wineStats(void)
{
    return &stats;
}

/* ---- helper lists ------------------------------------------------------------ */

void sortedListInsert(fieldChoices *list, const char *text)
{
    if (!list || !text || !*text)
        return;
    /* The list is sorted: its place is found by halving (a start inserts every distinct value of
     * the cellar, and a walk from the front made that quadratic in the number of values). */
    int at = 0, end = list->count;
    // Texts before at sort below the new one, texts from end on sort above it. Inserting "Okanagan
    // Valley" between Napa and Sonoma: mid 1 gives end = 1, mid 0 gives at = 1, and the loop stops
    // at place 1.
    while (at < end) {
        int mid = at + (end - at) / 2;
        int c = strcmp(list->texts[mid], text);
        if (c == 0)
            return;
        if (c < 0)
            at = mid + 1;
        else
            end = mid;
    }
    // The copy is made before the array grows, and realloc keeps the old array when it fails, so
    // either failure leaves the list as it was. The list owns its texts and its array, which must
    // be null or come from the heap.
    char *copy = strdup(text);
    char **grown = copy ? (char **)realloc(list->texts, sizeof(char *) * (size_t)(list->count + 1)) : nullptr;
    if (!grown) {
        free(copy);
        return;
    }
    // Moves the tail up one place; for a text that goes last, count - at is 0 and nothing moves.
    memmove(grown + at + 1, grown + at, sizeof(char *) * (size_t)(list->count - at));
    grown[at] = copy;
    list->texts = grown;
    list->count++;
}

// Finds each value through the offset in its field's row, so a new helper field needs table rows
// but no code here. Values only accumulate: what an edited wine no longer uses stays in the list.
void wineHelperListsAdd(const wineData *wine)
{
    if (!wine || !display)
        return;
    for (int i = 0; i < WINE_HELPER_TABLES; i++) {
        size_t member = fieldTable[helperTable[i].linkedField - 1].member;
        const char *value = (const char *)wine + member;
        char text[64]; /* the longest helper-field member is 61 bytes */
        setName(text, sizeof text, value);
        sortedListInsert(&tables[1 + i].values, text);
    }
}

// Call it after the wines have been added. A list with even one value is left alone, and defaults
// inserted too early would stay beside the wines' own values.
void wineHelperListsDefaults(void)
{
    for (int i = 0; i < WINE_HELPER_TABLES && display; i++) {
        tableDesc &d = tables[1 + i];
        if (d.values.count > 0)
            continue;
        for (int k = 0; k < d.numDefaults; k++)
            sortedListInsert(&d.values, d.defaults[k]);
    }
}
