/*
 * Database handles: open, extend, save, close, and the columns of SQLite
 * tables.
 *
 * Ten handle slots, one operation table per back-end type.  A handle is free
 * or open; an open handle has one to six tuple blocks, a back-end handle and,
 * for SQLite, the table's column list as last read.  SQLite is the "shared"
 * type: handles on the same path share one connection (matched by path and
 * type), its table columns are managed here, and the connection closes with
 * the last handle that uses it.  The settings file is not shared: every close
 * closes it.
 *
 * Invariant: a back-end handle that no open handle holds has been closed.
 */
#include "storage/db_internal.h"
#include "storage/sqlite_backend.h"

#include "framework/log.h"

#include <cstring>
#include <string>

LOG_MODULE("db", LOG_ERR | LOG_WARN);

static dbHandle handles[DB_MAX_HANDLES];
static dbOps backEnds[DB_TYPE_COUNT];

typedef int (*backEndInit)(dbOps *ops);
static const backEndInit backEndInits[] = {ffInitOps, slInitOps, nullptr};

static bool isShared(int type)
{
    return type == DB_TYPE_SQLITE;
}

dbHandle *db_handleAt(int handle, bool warn, const char *func)
{
    if (handle < 0 || handle >= DB_MAX_HANDLES || !handles[handle].bInUse) {
        if (warn)
            logWarnAs(func, "Invalid DB Handle %d", handle);
        return nullptr;
    }
    return &handles[handle];
}

const dbOps *db_opsOf(const dbHandle *h)
{
    return &backEnds[h->dbType];
}

void db_freeIndex(dbHandle *h)
{
    free(h->indexList);
    h->indexList = nullptr;
    h->numIndex = 0;
    h->indexLen = 0;
}

static void freeColumns(dbHandle *h)
{
    free(h->columns);
    h->columns = nullptr;
}

static void clearHandle(dbHandle *h)
{
    db_freeIndex(h);
    freeColumns(h);
    memset(h, 0, sizeof(*h));
}

static bool layerInitialised = false;

int db_ready(void)
{
    return layerInitialised ? 1 : 0;
}

int db_init(void)
{
    layerInitialised = true;
    for (dbHandle &h : handles)
        clearHandle(&h);
    for (int type = 0; backEndInits[type] && type < DB_TYPE_COUNT; type++) {
        dbOps *ops = &backEnds[type];
        memset(ops, 0, sizeof(*ops));
        int rc = backEndInits[type](ops);
        if (rc >= 0 && ops->OpenDb && ops->CommitDb && ops->CloseDb) {
            ops->bValid = 1;
            logTrace("Plugin %d initialized", type);
        } else {
            memset(ops, 0, sizeof(*ops));
            logTrace("Plugin %d initialization failed", type);
        }
    }
    logInfo("Database system initialized");
    return 0;
}

/* True when an open handle other than self holds the same back-end handle. */
static bool backHandleInUse(const dbHandle *self)
{
    for (const dbHandle &h : handles)
        if (&h != self && h.bInUse && h.dbType == self->dbType && h.backHandle == self->backHandle)
            return true;
    return false;
}

int db_open(const char *path, tuple *t, int type, int encrypted)
{
    if (!path || !t) {
        logWarn("Null parameter when opening database");
        return -1;
    }
    if (type == DB_TYPE_SETTINGS) {
        const fieldDesc *first = &t->firstField;
        const fieldDesc *key = first->Etype == ET_LABEL ? first->next : first;
        if (!key || key->Etype != ET_STRING) {
            logWarn("First field must be string not: %d", first->Etype);
            return -1;
        }
    }
    int slot = -1;
    for (int i = 0; i < DB_MAX_HANDLES && slot < 0; i++)
        if (!handles[i].bInUse)
            slot = i;
    if (slot < 0)
        return -1;
    if (type < 0 || type >= DB_TYPE_COUNT) {
        logWarn("Invalid database type: %d", type);
        return -1;
    }
    const dbOps *ops = &backEnds[type];
    if (!ops->bValid) {
        logWarn("Database type %d is not available", type);
        return -1;
    }
    /* The path is matched against open handles: a cut copy would name another file. */
    size_t pathLen = strlen(path);
    if (pathLen >= DB_PATH_SIZE) {
        logWarn("Database path too long (%zu characters, at most %d): %s", pathLen, DB_PATH_SIZE - 1, path);
        return -1;
    }

    slClearFault();
    dbHandle *h = &handles[slot];
    dbBackHandle back = 0;
    if (isShared(type))
        for (const dbHandle &other : handles)
            if (other.bInUse && other.dbType == type && strcmp(other.dbPath, path) == 0) {
                back = other.backHandle;
                break;
            }
    if (!back) {
        back = ops->OpenDb(path, encrypted);
        if (!back) {
            logWarn("Unable to open database: %s", path);
            return -1;
        }
    }

    clearHandle(h);
    h->bInUse = 1;
    h->numBlocks = 1;
    h->blocks[0] = t;
    memcpy(h->dbPath, path, pathLen + 1);
    h->dbType = type;
    h->backHandle = back;

    if (isShared(type)) {
        if (ops->GetColumns)
            h->columns = ops->GetColumns(back, t->tableName);
        /* A table that could not be looked at (locked, no database, a view of its name) is not made
         * either: that would only fail again, after another wait for the lock. */
        bool unreadable = !h->columns && type == DB_TYPE_SQLITE && slLastFault(nullptr) != DB_FAULT_NONE;
        if (unreadable || db_updateColumns(slot) < 0) {
            if (!backHandleInUse(h))
                ops->CloseDb(back);
            clearHandle(h);
            return -1;
        }
        logInfo("Database %s, Table %s of type %d openned, handle = %d", path, t->tableName, type, slot);
    } else {
        logInfo("Database %s of type %d openned, handle = %d", path, type, slot);
    }
    return slot;
}

int db_lastFault(const char **text)
{
    return slLastFault(text);
}

int db_setLockWait(int ms)
{
    return slSetOpenBusyTimeout(ms);
}

int db_setHandleLockWait(int handle, int ms)
{
    dbHandle *h = db_handleAt(handle, true, __func__);
    if (!h || h->dbType != DB_TYPE_SQLITE)
        return -1;
    return slSetBusyTimeout(h->backHandle, ms);
}

/* Prepares, steps and finalizes one statement without values. */
static int runStatement(const dbOps *ops, dbBackHandle back, const char *text)
{
    if (!ops->Prepare || !ops->Step || !ops->Finalize)
        return 0;
    void *stmt = ops->Prepare(back, text);
    if (!stmt)
        return -1;
    int stepRc = ops->Step(stmt);
    int finRc = ops->Finalize(stmt);
    return stepRc < 0 || finRc < 0 ? -1 : 0;
}

/* A column name between double quotes, any double quote inside doubled. */
static void appendQuotedName(std::string &out, const char *name)
{
    out += '"';
    for (const char *p = name; *p; p++) {
        if (*p == '"')
            out += '"';
        out += *p;
    }
    out += '"';
}

static const char *createType(int kind)
{
    switch (kind) {
    case ET_INT:
    case ET_INT64:
    case ET_INT_TEXT:
    case ET_CHOICE_INDEX:
    case ET_SYNC_BITS: return " INTEGER";
    case ET_FLOAT: return " REAL";
    case ET_STRING:
    case ET_CHOICE_STRING:
    case ET_DATE:
    case ET_LONG_TEXT:
    case ET_CHAIN_STRING: return " TEXT";
    case ET_IMAGE: return " BLOB";
    default: return nullptr;
    }
}

bool db_nameEqual(const char *a, const char *b)
{
    for (;; a++, b++) {
        char ca = (*a >= 'A' && *a <= 'Z') ? (char)(*a - 'A' + 'a') : *a;
        char cb = (*b >= 'A' && *b <= 'Z') ? (char)(*b - 'A' + 'a') : *b;
        if (ca != cb)
            return false;
        if (!ca)
            return true;
    }
}

static bool hasColumn(const dbColumn *columns, const char *name)
{
    /* SQLite compares column names without regard to ASCII case, so must we. */
    for (const dbColumn *c = columns; c; c = c->next)
        if (db_nameEqual(c->colName, name))
            return true;
    return false;
}

int db_updateColumns(int handle)
{
    dbHandle *h = db_handleAt(handle, true, __func__);
    if (!h)
        return -1;
    if (!isShared(h->dbType))
        return 0;
    const dbOps *ops = db_opsOf(h);
    const char *table = h->blocks[0]->tableName;

    if (!h->columns) {
        std::string stmt = "CREATE TABLE ";
        stmt += table;
        stmt += " (";
        bool first = true;
        for (int b = 0; b < h->numBlocks; b++)
            for (fieldDesc *f = &h->blocks[b]->firstField; f; f = f->next) {
                if (f->Etype == ET_LABEL)
                    continue;
                appendQuotedName(stmt, f->name);
                const char *type = createType(f->Etype);
                if (type)
                    stmt += type;
                else
                    logWarn("Unknown field type: %d", f->Etype);
                stmt += first ? " PRIMARY KEY, " : ", ";
                first = false;
            }
        /* The comma of the last separator closes the list: the text ends in ") ". */
        if (stmt.size() >= 2)
            stmt[stmt.size() - 2] = ')';
        logInfo("Creating table %s with statement %s", table, stmt.c_str());
        if (runStatement(ops, h->backHandle, stmt.c_str()) < 0)
            return -1;
    } else {
        int added = 0;
        for (int b = 0; b < h->numBlocks; b++)
            for (fieldDesc *f = &h->blocks[b]->firstField; f; f = f->next) {
                if (f->Etype == ET_LABEL || hasColumn(h->columns, f->name))
                    continue;
                const char *type = createType(f->Etype);
                if (!type) {
                    logWarn("Unknown field type: %d", f->Etype);
                    continue;
                }
                std::string stmt = "ALTER TABLE ";
                stmt += table;
                stmt += " ADD COLUMN ";
                appendQuotedName(stmt, f->name);
                stmt += type;
                if (f->Etype == ET_SYNC_BITS)
                    stmt += " DEFAULT \"0\"";
                logInfo("Extending table %s with statement %s", table, stmt.c_str());
                if (runStatement(ops, h->backHandle, stmt.c_str()) < 0)
                    return -1;
                added++;
            }
        if (added == 0)
            return 0;
    }
    freeColumns(h);
    if (ops->GetColumns)
        h->columns = ops->GetColumns(h->backHandle, table);
    return 0;
}

int db_extendTuple(int handle, tuple *t)
{
    dbHandle *h = db_handleAt(handle, true, __func__);
    if (!h)
        return -1;
    if (!t) {
        logWarn("Null parameter when extending tuple");
        return -1;
    }
    if (h->numBlocks >= DB_MAX_BLOCKS) {
        logWarn("All tuple blocks used for database: %s", h->dbPath);
        return -1;
    }
    int block = h->numBlocks;
    h->blocks[block] = t;
    h->numBlocks++;
    if (isShared(h->dbType) && db_updateColumns(handle) < 0)
        return -1;
    logInfo("Database %s tuple extended", h->dbPath);
    return block;
}

int db_save(int handle)
{
    dbHandle *h = db_handleAt(handle, true, __func__);
    if (!h)
        return -1;
    if (isShared(h->dbType))
        logTrace("Database %s, Table %s being saved", h->dbPath, h->blocks[0]->tableName);
    else
        logTrace("Database %s being saved", h->dbPath);
    const dbOps *ops = db_opsOf(h);
    return ops->CommitDb ? ops->CommitDb(h->backHandle) : 0;
}

int db_transaction(int handle, int step)
{
    dbHandle *h = db_handleAt(handle, true, __func__);
    if (!h)
        return -1;
    /* A settings file is written whole at its save: it has nothing to group. */
    if (!isShared(h->dbType))
        return 0;
    static const char *const statements[] = {"BEGIN", "COMMIT", "ROLLBACK"};
    if (step < DB_BEGIN || step > DB_ROLLBACK) {
        logWarn("Invalid transaction step %d", step);
        return -1;
    }
    logTrace("Database %s: %s", h->dbPath, statements[step]);
    return runStatement(db_opsOf(h), h->backHandle, statements[step]);
}

int db_close(int handle, int save)
{
    dbHandle *h = db_handleAt(handle, true, __func__);
    if (!h)
        return -1;
    int result = save ? db_save(handle) : 0;
    if (result < 0)
        logWarn("Database %s could not be saved before it was closed", h->dbPath);
    if (isShared(h->dbType))
        logInfo("Database %s, Table %s being closed", h->dbPath, h->blocks[0]->tableName);
    else
        logInfo("Database %s being closed", h->dbPath);
    const dbOps *ops = db_opsOf(h);
    if (!isShared(h->dbType) || !backHandleInUse(h))
        ops->CloseDb(h->backHandle);
    std::string path = h->dbPath;
    clearHandle(h);
    logTrace("Database %s resources freed", path.c_str());
    return result < 0 ? -1 : 0;
}
