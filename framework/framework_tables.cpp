/*
 * The persisted framework tables (framework_tables.h): three settings files
 * reached through the database layer, one tuple per table.
 *
 * A loaded framework is rebuilt through the same calls that build one from
 * the base events of a registration (tolvar_frameRegister, then each slot's
 * menu and information), so a loaded record has exactly the shape of a
 * registered one and every allocation limit of those calls applies.  A
 * loaded framework is inactive and not connected until its side registers
 * again; a loaded registration waits in state 1 for a reconnect.
 *
 * While loading, deletions are held back: a record discarded because memory
 * ran out must not take its rows out of the file.
 */
#include "framework/framework_tables.h"

#include "framework/frameworks.h"
#include "framework/log.h"
#include "framework/remote_reg.h"
#include "platform/platform.h"
#include "storage/db.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

LOG_MODULE("plug", LOG_ERR | LOG_WARN);

namespace
{

enum { KEY_LEN = 31, MAX_FIELDS = 32 };

/* A tuple over fields whose values live in the table's row record. */
struct Table {
    tuple t;
    fieldDesc more[MAX_FIELDS];
    int count = 0;
    int handle = -1;

    Table()
    {
        memset(&t, 0, sizeof t);
        memset(more, 0, sizeof more);
    }
    void add(const char *name, int kind, void *value, int maxLen = 0)
    {
        if (count > MAX_FIELDS)
            return;
        fieldDesc *f = count == 0 ? &t.firstField : &more[count - 1];
        memset(f, 0, sizeof *f);
        snprintf(f->name, sizeof f->name, "%s", name);
        f->Etype = kind;
        f->pValue = value;
        f->Max_len = maxLen;
        if (count > 0) {
            fieldDesc *prev = count == 1 ? &t.firstField : &more[count - 2];
            prev->next = f;
        }
        count++;
    }
};

struct FrameRow {
    char key[KEY_LEN + 1];
    int32_t version, updateMask, numPlugins, frame;
};
struct PlugRow {
    char key[KEY_LEN + 1];
    char name[PLUG_NAME_LEN + 1];
    int32_t flags, parent, eventNumStart, eventNumEnd, frame, instances;
    char menuStr[FRAME_TABLE_MENU_ITEMS][MENU_NAME_MAX_CHARS + 1];
    int32_t menuEvt[FRAME_TABLE_MENU_ITEMS];
};
struct OutRegRow {
    char key[KEY_LEN + 1];
    int32_t addr, port, owningPlugIn, flag, mask, frame;
};

const char UNUSED_TEXT[] = "Unused";

char prefsFolder[DB_PATH_SIZE] = "";
bool loading = false;

Table frameTable, plugTable, outRegTable;
FrameRow frameRow;
PlugRow plugRow;
OutRegRow outRegRow;

void buildTuples(void)
{
    frameTable = Table();
    snprintf(frameTable.t.tableName, sizeof frameTable.t.tableName, "framework");
    frameTable.add("Key", ET_STRING, frameRow.key, KEY_LEN);
    frameTable.add("Version", ET_INT, &frameRow.version);
    frameTable.add("UpdateMask", ET_INT, &frameRow.updateMask);
    frameTable.add("NumPlugins", ET_INT, &frameRow.numPlugins);
    frameTable.add("Frame", ET_INT, &frameRow.frame);

    plugTable = Table();
    snprintf(plugTable.t.tableName, sizeof plugTable.t.tableName, "plug");
    plugTable.add("Key", ET_STRING, plugRow.key, KEY_LEN);
    plugTable.add("Name", ET_STRING, plugRow.name, PLUG_NAME_LEN);
    plugTable.add("Flags", ET_INT, &plugRow.flags);
    plugTable.add("Parent", ET_INT, &plugRow.parent);
    plugTable.add("EventNumStart", ET_INT, &plugRow.eventNumStart);
    plugTable.add("EventNumEnd", ET_INT, &plugRow.eventNumEnd);
    plugTable.add("Frame", ET_INT, &plugRow.frame);
    plugTable.add("Instances", ET_INT, &plugRow.instances);
    for (int i = 0; i < FRAME_TABLE_MENU_ITEMS; i++) {
        char name[TUPLE_NAME_SIZE];
        snprintf(name, sizeof name, "MenuStr%d", i);
        plugTable.add(name, ET_STRING, plugRow.menuStr[i], MENU_NAME_MAX_CHARS);
        snprintf(name, sizeof name, "MenuEvt%d", i);
        plugTable.add(name, ET_INT, &plugRow.menuEvt[i]);
    }

    outRegTable = Table();
    snprintf(outRegTable.t.tableName, sizeof outRegTable.t.tableName, "outreg");
    outRegTable.add("Key", ET_STRING, outRegRow.key, KEY_LEN);
    outRegTable.add("Addr", ET_INT, &outRegRow.addr);
    outRegTable.add("Port", ET_INT, &outRegRow.port);
    outRegTable.add("OwningPlugIn", ET_INT, &outRegRow.owningPlugIn);
    outRegTable.add("Flag", ET_INT, &outRegRow.flag);
    outRegTable.add("Mask", ET_INT, &outRegRow.mask);
    outRegTable.add("Frame", ET_INT, &outRegRow.frame);
}
static_assert(2 * FRAME_TABLE_MENU_ITEMS + 8 <= MAX_FIELDS + 1, "plug row fields");
static_assert((int)FRAME_TABLE_MENU_ITEMS == (int)MENU_MAX_ITEMS, "a slot row holds a whole menu");

bool isOpen(void)
{
    return frameTable.handle >= 0 && plugTable.handle >= 0 && outRegTable.handle >= 0;
}

/* "<folder>/<word><id>.cfg"; false when it does not fit. */
bool tablePath(char *buf, size_t size, const char *word)
{
    char folder[DB_PATH_SIZE];
    if (prefsFolder[0])
        snprintf(folder, sizeof folder, "%s", prefsFolder);
    else if (plat_homeDir(folder, sizeof folder) < 0)
        return false;
    int n = snprintf(buf, size, "%s/%s%d.cfg", folder, word, (int)tolvar_myFrameId());
    return n > 0 && (size_t)n < size;
}

/* The frame id of a key "Frame<n>" followed by exactly `rest`; -1 when it is not one. */
int32_t keyFrame(const char *key, const char *rest)
{
    if (!key || strncmp(key, "Frame", 5) != 0)
        return -1;
    const char *p = key + 5;
    int64_t id = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 10) {
        id = id * 10 + (*p++ - '0');
        digits++;
    }
    if (digits == 0 || id > INT32_MAX || strcmp(p, rest) != 0)
        return -1;
    /* Only the plain form: "Frame021" would be a second key for frame 21. */
    char canonical[KEY_LEN + 1];
    snprintf(canonical, sizeof canonical, "Frame%d%s", (int)id, rest);
    return strcmp(canonical, key) == 0 ? (int32_t)id : -1;
}

void setKey(char *key, int32_t frameId)
{
    snprintf(key, KEY_LEN + 1, "Frame%d", (int)frameId);
}
void setPlugKey(char *key, int32_t frameId, int slot)
{
    snprintf(key, KEY_LEN + 1, "Frame%dPlug%d", (int)frameId, slot);
}

/* Copies the index entry i into the key buffer; false when there is none or it is too long. */
bool indexKey(int handle, int i, char *key)
{
    const char *entry = db_getIndexEntry(handle, i);
    if (!entry || strlen(entry) > KEY_LEN)
        return false;
    strcpy(key, entry);
    return true;
}

/* Another framework's id, as a row may name it. */
bool otherFrame(int32_t frameId)
{
    return frameId > 0 && !tolvar_isOwnFrame(frameId);
}

/* The rows of a table to load, at most FRAME_TABLE_MAX_ROWS (ok cleared when it holds more); -1. */
int rowCount(Table &table, const char *what, bool *ok)
{
    int n = db_loadIndex(table.handle, nullptr);
    if (n > FRAME_TABLE_MAX_ROWS) {
        logWarn("%s table holds more than %d rows; the rest is ignored", what, (int)FRAME_TABLE_MAX_ROWS);
        *ok = false;
        n = FRAME_TABLE_MAX_ROWS;
    }
    return n;
}

/*
 * Reads row i of a table keyed "Frame<n>" into its zeroed row record: the
 * frame id, when the key names another framework and the row's "Frame"
 * field holds the same id; else -1.
 */
int32_t readFrameRow(Table &table, int i, char *key, int32_t *frameField)
{
    int32_t frameId = indexKey(table.handle, i, key) ? keyFrame(key, "") : -1;
    *frameField = -1;
    if (frameId < 0 || db_findEntry(table.handle, 0) < 0)
        return -1;
    return otherFrame(frameId) && *frameField == frameId ? frameId : -1;
}

bool loadOutRegs(void)
{
    bool ok = true;
    int n = rowCount(outRegTable, "Registration", &ok);
    if (n < 0)
        return false;
    for (int i = 0; i < n; i++) {
        memset(&outRegRow, 0, sizeof outRegRow);
        int32_t frameId = readFrameRow(outRegTable, i, outRegRow.key, &outRegRow.frame);
        bool good = frameId > 0 && outRegRow.addr != 0 && outRegRow.port > 0 && outRegRow.port <= 65535 &&
                    outRegRow.owningPlugIn >= 0 && plugIdSlot(outRegRow.owningPlugIn) < TOLVAR_MAX_PLUGS &&
                    !tolvar_outRegByFrame(frameId);
        if (!good) {
            logWarn("Registration table row %d refused", i);
            ok = false;
            continue;
        }
        OutReg *reg = AddOutReg((uint32_t)outRegRow.addr, outRegRow.port, -1, outRegRow.owningPlugIn, 1);
        if (!reg) {
            ok = false;
            continue;
        }
        reg->frameId = frameId;
        reg->updateMask = (uint32_t)outRegRow.mask;
    }
    return ok;
}

/* The menu of the slot row as base event 5's entries; their number. */
int menuEntries(uint8_t *entries)
{
    int count = 0;
    /* The menu ends at the first unused item (or one the row does not hold at all). */
    while (count < FRAME_TABLE_MENU_ITEMS &&
           !(plugRow.menuEvt[count] == 0 &&
             (plugRow.menuStr[count][0] == '\0' || strcmp(plugRow.menuStr[count], UNUSED_TEXT) == 0)))
        count++;
    memset(entries, 0, (size_t)count * MENU_ENTRY_LEN);
    for (int i = 0; i < count; i++) {
        uint8_t *entry = entries + i * MENU_ENTRY_LEN;
        wirePut32(entry + MENU_ENTRY_EVENT, (uint32_t)plugRow.menuEvt[i]);
        memcpy(entry + MENU_ENTRY_TEXT, plugRow.menuStr[i], strlen(plugRow.menuStr[i]));
        wirePut32(entry + MENU_ENTRY_MORE, i + 1 < count ? 1u : 0u);
    }
    return count;
}

/* One slot row of a framework just created; false when it is missing or refused. */
bool loadSlot(int32_t frameId, int slot)
{
    memset(&plugRow, 0, sizeof plugRow);
    setPlugKey(plugRow.key, frameId, slot);
    plugRow.frame = -1;
    if (db_findEntry(plugTable.handle, 0) < 0)
        return false;
    if (plugRow.frame != frameId || plugRow.instances < 0 || plugRow.instances > FRAME_TABLE_MAX_INSTANCES ||
        plugRow.eventNumStart > plugRow.eventNumEnd)
        return false;
    int32_t plugId = plugIdMake(slot, 0);
    uint8_t entries[FRAME_TABLE_MENU_ITEMS * MENU_ENTRY_LEN];
    int items = menuEntries(entries);
    /* The menu first, so that the slot's instances copy it. */
    if (items > 0 && (tolvar_options() & TOLVAR_OPT_MENUS) &&
        tolvar_frameSetPlugMenu(frameId, plugId, entries, items * MENU_ENTRY_LEN) < 0)
        return false;
    uint8_t body[SLOT_MSG_LEN] = {};
    wirePut32(body + SLOT_MSG_PLUG, (uint32_t)plugId);
    wirePut32(body + SLOT_MSG_FIRST, (uint32_t)plugRow.eventNumStart);
    wirePut32(body + SLOT_MSG_LAST, (uint32_t)plugRow.eventNumEnd);
    wirePut32(body + SLOT_MSG_INSTANCES, (uint32_t)plugRow.instances);
    memcpy(body + SLOT_MSG_NAME, plugRow.name, strlen(plugRow.name));
    /* Not connected: nothing of it runs as far as this side knows. */
    uint32_t flags = (uint32_t)plugRow.flags &
                     ~(uint32_t)(PLUG_FLAG_STARTED | PLUG_FLAG_TRIGGER | PLUG_FLAG_MENU | PLUG_FLAG_DIALOG);
    wirePut32(body + SLOT_MSG_FLAGS, flags);
    wirePut32(body + SLOT_MSG_PARENT, (uint32_t)plugRow.parent);
    return tolvar_frameSetPlugInfo(frameId, plugId, body, (int)sizeof body, 0) == 0;
}

bool loadFrameworks(void)
{
    bool ok = true;
    int n = rowCount(frameTable, "Framework", &ok);
    if (n < 0)
        return false;
    for (int i = 0; i < n; i++) {
        memset(&frameRow, 0, sizeof frameRow);
        int32_t frameId = readFrameRow(frameTable, i, frameRow.key, &frameRow.frame);
        bool good = frameId > 0 && frameRow.numPlugins >= 0 && frameRow.numPlugins <= TOLVAR_MAX_PLUGS &&
                    !tolvar_findFramework(frameId);
        if (!good) {
            logWarn("Framework table row %d refused", i);
            ok = false;
            continue;
        }
        if (tolvar_frameRegister(frameId, -1, frameRow.numPlugins, frameRow.version, 0, 0) != 0) {
            ok = false;
            continue;
        }
        framework *f = tolvar_findFramework(frameId);
        if (!f) {
            ok = false;
            continue;
        }
        f->updateMask = (uint32_t)frameRow.updateMask;
        for (int slot = 0; slot < f->numPlugs; slot++)
            if (!loadSlot(frameId, slot)) {
                logWarn("Framework table row %d: slot %d refused", i, slot);
                ok = false;
            }
    }
    return ok;
}

bool save(Table &table)
{
    return db_save(table.handle) >= 0;
}

} // namespace

int tolvar_setPrefsFolder(const char *path)
{
    if (!path) {
        prefsFolder[0] = '\0';
        return 0;
    }
    size_t len = strlen(path);
    /* Room for "/framework<id>.cfg" behind it. */
    if (len + 32 >= sizeof prefsFolder) {
        logWarn("Preferences folder too long (%zu characters)", len);
        return -1;
    }
    memcpy(prefsFolder, path, len + 1);
    return 0;
}

int tolvar_frameTablesOpen(void)
{
    if (!(tolvar_options() & TOLVAR_OPT_REMOTE))
        return 0;
    tolvar_frameTablesClose();
    /* The event manager readies the layer just before; a framework run
     * without it readies it here (db_init would forget open handles, so only
     * when it never ran). */
    if (!db_ready())
        db_init();
    buildTuples();
    struct {
        Table *table;
        const char *word;
    } tables[] = {{&frameTable, "framework"}, {&plugTable, "plug"}, {&outRegTable, "outreg"}};
    bool opened = true;
    for (auto &entry : tables) {
        char path[DB_PATH_SIZE];
        if (!tablePath(path, sizeof path, entry.word)) {
            logWarn("Cannot open DB: %s", entry.word);
            opened = false;
            continue;
        }
        entry.table->handle = db_open(path, &entry.table->t, DB_TYPE_SETTINGS, 0);
        if (entry.table->handle < 0) {
            logWarn("Cannot open DB: %s", path);
            opened = false;
        }
    }
    if (!opened) {
        logWarn("Could not open databases");
        tolvar_frameTablesClose();
        return -1;
    }
    loading = true;
    bool loaded = loadOutRegs();
    loaded = loadFrameworks() && loaded;
    loading = false;
    if (!loaded) {
        logWarn("Could not load databases");
        return -1;
    }
    return 0;
}

void tolvar_frameTablesClose(void)
{
    for (Table *table : {&frameTable, &plugTable, &outRegTable}) {
        if (table->handle >= 0)
            db_close(table->handle, 0);
        table->handle = -1;
    }
}

int tolvar_frameTablesAreOpen(void)
{
    return isOpen() ? 1 : 0;
}

int tolvar_frameTablesSaveFrame(const framework *f)
{
    if (!isOpen() || !f || !otherFrame(f->frameId))
        return -1;
    memset(&frameRow, 0, sizeof frameRow);
    setKey(frameRow.key, f->frameId);
    frameRow.version = f->version;
    frameRow.updateMask = (int32_t)f->updateMask;
    frameRow.numPlugins = f->numPlugs;
    frameRow.frame = f->frameId;
    bool ok = db_addEntry(frameTable.handle, -1) >= 0;
    for (int slot = 0; f->plugs && slot < f->numPlugs; slot++) {
        const plugEntry &e = f->plugs[slot];
        memset(&plugRow, 0, sizeof plugRow);
        setPlugKey(plugRow.key, f->frameId, slot);
        snprintf(plugRow.name, sizeof plugRow.name, "%s", e.master.name);
        plugRow.flags = (int32_t)e.master.flags;
        plugRow.parent = e.master.parent;
        plugRow.eventNumStart = e.firstEvent;
        plugRow.eventNumEnd = e.lastEvent;
        plugRow.frame = f->frameId;
        plugRow.instances = e.allocated;
        const menuItem *item = e.master.menu;
        for (int i = 0; i < FRAME_TABLE_MENU_ITEMS; i++) {
            if (item) {
                /* The row is zeroed: the copy stays terminated. */
                memcpy(plugRow.menuStr[i], item->name, strnlen(item->name, MENU_NAME_MAX_CHARS));
                plugRow.menuEvt[i] = item->event;
                item = item->next;
            } else {
                strcpy(plugRow.menuStr[i], UNUSED_TEXT);
                plugRow.menuEvt[i] = 0;
            }
        }
        ok = db_addEntry(plugTable.handle, -1) >= 0 && ok;
    }
    ok = save(frameTable) && ok;
    ok = save(plugTable) && ok;
    if (!ok)
        logWarn("Could not save framework %d", f->frameId);
    return ok ? 0 : -1;
}

int tolvar_frameTablesDeleteFrame(int32_t frameId)
{
    if (!isOpen() || loading || !otherFrame(frameId))
        return -1;
    setKey(frameRow.key, frameId);
    db_deleteEntry(frameTable.handle);
    /* Every slot a row could name, so that no stray slot row outlives its framework. */
    for (int slot = 0; slot < TOLVAR_MAX_PLUGS; slot++) {
        setPlugKey(plugRow.key, frameId, slot);
        db_deleteEntry(plugTable.handle);
    }
    bool ok = save(frameTable);
    ok = save(plugTable) && ok;
    return ok ? 0 : -1;
}

int tolvar_frameTablesSaveOutReg(const OutReg *reg)
{
    if (!isOpen() || !reg || !otherFrame(reg->frameId))
        return -1;
    memset(&outRegRow, 0, sizeof outRegRow);
    setKey(outRegRow.key, reg->frameId);
    outRegRow.addr = (int32_t)reg->addr;
    outRegRow.port = reg->port;
    outRegRow.owningPlugIn = reg->clientPlug;
    outRegRow.flag = reg->state;
    outRegRow.mask = (int32_t)reg->updateMask;
    outRegRow.frame = reg->frameId;
    bool ok = db_addEntry(outRegTable.handle, -1) >= 0;
    ok = save(outRegTable) && ok;
    if (!ok)
        logWarn("Could not save registration with frame %d", reg->frameId);
    return ok ? 0 : -1;
}

int tolvar_frameTablesDeleteOutReg(int32_t frameId)
{
    if (!isOpen() || loading || !otherFrame(frameId))
        return -1;
    setKey(outRegRow.key, frameId);
    db_deleteEntry(outRegTable.handle);
    return save(outRegTable) ? 0 : -1;
}
