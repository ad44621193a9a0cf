/*
 * The SQLite back-end: rows of tables in one SQLite file per connection.
 *
 * Two brackets of module-wide state.  A find, a key listing or a read of
 * every row leaves one "current statement" open for the getters and
 * slIndexName until slEndFind.
 * A change runs from slStartChange through the setters to slAdd or slUpdate;
 * it collects the columns and their values, and stays until the next
 * slStartChange.  A change cannot start while a query is open.
 *
 * Every statement is built twice from the same pieces: the SQL that runs,
 * with table and column names double-quoted and a "?" for every value and
 * key, and the text the log shows, with the values written in as SQL
 * literals (texts between apostrophes, apostrophes doubled; a blob as "?").
 * So no value can change a statement, and nothing is cut to fit a buffer.
 *
 * Floats go in as the number their "%f" text names (C locale), so the stored
 * value is the one a "%f" key text finds again.
 *
 * The statements of the record operations are prepared once per connection
 * and kept by their SQL text (which names the table and columns); each use
 * resets and rebinds one.  A kept statement is reset as soon as its use ends,
 * so it never holds a read lock between two calls.  The log texts are built
 * only while the log shows them.
 *
 * Every connection waits up to SL_BUSY_TIMEOUT_MS (or the wait set with
 * slSetOpenBusyTimeout before its open) for a lock another connection or
 * process holds (a backup, the sqlite3 tool).  A statement that still cannot
 * run fails as an error: a find answers -1, never "not found", and a key
 * listing fails whole, never comes back short.  Each failure of an open, a
 * preparation or a step is noted with its kind (slLastFault), so a caller can
 * tell a lock from a damaged file.
 */
#include "storage/sqlite_backend.h"

#include "framework/log.h"
#include "storage/number_text.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

LOG_MODULE("liteSQL", LOG_ERR | LOG_WARN);

namespace
{

struct slParam {
    enum Kind { INT, REAL, TEXT, BLOB };
    Kind kind = TEXT;
    int64_t i = 0;
    double d = 0;
    std::string text;
    const void *blob = nullptr;
    int count = 0;
};

struct slState {
    sqlite3 *lastConn = nullptr;
    sqlite3_stmt *current = nullptr; /* open find (a kept statement) */
    bool onRow = false;              /* the current statement stands on a row */
    int nextColumn = 0;              /* where columnOf looks first: fields come in column order */
    bool listing = false;            /* a key listing is open: its values are in index */
    /* A read of every row is open (slFindAll): the current statement steps through the table.  The
     * column of each field read is kept from the first row on, in the order the fields are read, so a
     * row costs no name comparison. */
    bool scanning = false;
    std::vector<std::pair<const fieldDesc *, int>> scanColumns;
    size_t scanCursor = 0;
    std::string indexText;     /* the listed key values, each ended by a NUL */
    std::vector<size_t> index; /* where each value starts in indexText */
    slParam findKey;           /* the key of the open find */
    int bAlter = 0;
    /* The change being built: log forms, SQL forms, values in placeholder order.  The first
     * numParams entries of params are in use; the rest keep their memory for the next change. */
    std::string columns, values, sqlColumns, sqlValues;
    std::string set, sqlSet, where, sqlWhere;
    std::vector<slParam> params;
    size_t numParams = 0;
    slParam whereKey;
};

slState sl;

/* The last failure (slLastFault) and the lock wait new connections get. */
int faultKind = DB_FAULT_NONE;
std::string faultText;
int openBusyTimeout = SL_BUSY_TIMEOUT_MS;

/* Notes why an SQLite call failed with rc, in SQLite's words. */
void noteFault(int rc, const char *text)
{
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: faultKind = DB_FAULT_LOCKED; break;
    case SQLITE_NOTADB: faultKind = DB_FAULT_NOT_DATABASE; break;
    case SQLITE_CORRUPT: faultKind = DB_FAULT_DAMAGED; break;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH: faultKind = DB_FAULT_CANNOT_OPEN; break;
    default: faultKind = DB_FAULT_OTHER; break;
    }
    faultText = text ? text : sqlite3_errstr(rc);
}

/* The kept statements of each open connection, by SQL text. */
std::unordered_map<sqlite3 *, std::unordered_map<std::string, sqlite3_stmt *>> kept;

/* More distinct statements than a schema's record operations ever need: past it, start afresh. */
enum { SL_MAX_KEPT = 64 };

/* True while the log shows any line that carries a statement's text (warnings do too). */
bool logsStatements()
{
    return (logThisModule.mask & (LOG_WARN | LOG_INFO | LOG_TRACE)) != 0;
}

sqlite3 *conn(dbBackHandle h)
{
    return reinterpret_cast<sqlite3 *>(h);
}

const char *lastError()
{
    return sl.lastConn ? sqlite3_errmsg(sl.lastConn) : "no connection";
}

/* 'text' with every apostrophe doubled. */
std::string quoted(const char *text)
{
    std::string out = "'";
    for (const char *p = text; *p; p++) {
        if (*p == '\'')
            out += '\'';
        out += *p;
    }
    out += '\'';
    return out;
}

/* "name" with every double quote doubled. */
std::string quotedName(const char *name)
{
    std::string out = "\"";
    for (const char *p = name; *p; p++) {
        if (*p == '"')
            out += '"';
        out += *p;
    }
    out += '"';
    return out;
}

slParam textParam(const char *text)
{
    slParam p;
    p.kind = slParam::TEXT;
    p.text = text;
    return p;
}

/* Binds params[0 .. count - 1] from placeholder first on; false (after a warning) on failure. */
bool bindParams(sqlite3_stmt *stmt, int first, const slParam *params, size_t count,
                const std::string &logText)
{
    int rc = SQLITE_OK;
    for (size_t i = 0; i < count && rc == SQLITE_OK; i++) {
        const slParam &p = params[i];
        int index = first + (int)i;
        switch (p.kind) {
        case slParam::INT: rc = sqlite3_bind_int64(stmt, index, p.i); break;
        case slParam::REAL: rc = sqlite3_bind_double(stmt, index, p.d); break;
        case slParam::TEXT:
            /* The parameter outlives the statement's use: every use ends with a reset and a clear. */
            rc = sqlite3_bind_text(stmt, index, p.text.data(), (int)p.text.size(), SQLITE_STATIC);
            break;
        case slParam::BLOB:
            /* The change's bytes stay valid until the statement's use ends in the same call. */
            rc = sqlite3_bind_blob(stmt, index, p.blob, p.count, SQLITE_STATIC);
            break;
        }
    }
    if (rc != SQLITE_OK) {
        logWarnAs("slPrepare", "Cannot bind values of statement: %s, err = %s", logText.c_str(),
                  sqlite3_errmsg(sqlite3_db_handle(stmt)));
        return false;
    }
    return true;
}

/* Prepares sql and binds params in order; logText is what the log shows.  Finalized by the caller. */
sqlite3_stmt *prepareBound(sqlite3 *db, const std::string &sql, const std::string &logText,
                           const std::vector<slParam> &params)
{
    logTraceAs("slPrepare", "Handle = %p, stmt = %s", (void *)db, logText.c_str());
    sl.lastConn = db;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK || !stmt) {
        logWarnAs("slPrepare", "Cannot prepare statement: %s, err = %s", logText.c_str(), sqlite3_errmsg(db));
        noteFault(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
        return nullptr;
    }
    if (!bindParams(stmt, 1, params.data(), params.size(), logText)) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

/* Ends a kept statement's use: resets it (releasing its locks) and clears its values. */
void release(sqlite3_stmt *stmt)
{
    if (!stmt)
        return;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
}

/* Finalizes every kept statement of db. */
void dropKept(sqlite3 *db)
{
    auto it = kept.find(db);
    if (it == kept.end())
        return;
    for (auto &entry : it->second)
        sqlite3_finalize(entry.second);
    kept.erase(it);
}

/* The kept statement for sql on db, prepared on first use, with params bound from placeholder 1 on.
 * The caller ends its use with release. */
sqlite3_stmt *keptStatement(sqlite3 *db, const std::string &sql, const std::string &logForm,
                            const slParam *params, size_t count)
{
    const std::string &logText = logForm.empty() ? sql : logForm;
    if (logsStatements())
        logTraceAs("slPrepare", "Handle = %p, stmt = %s", (void *)db, logText.c_str());
    sl.lastConn = db;
    auto &statements = kept[db];
    auto it = statements.find(sql);
    sqlite3_stmt *stmt = it == statements.end() ? nullptr : it->second;
    if (!stmt) {
        if (statements.size() >= SL_MAX_KEPT) {
            if (sl.current && sqlite3_db_handle(sl.current) == db)
                slEndFind(0);
            for (auto &entry : statements)
                sqlite3_finalize(entry.second);
            statements.clear();
        }
        if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK ||
            !stmt) {
            logWarnAs("slPrepare", "Cannot prepare statement: %s, err = %s", logText.c_str(),
                      sqlite3_errmsg(db));
            noteFault(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
            sqlite3_finalize(stmt);
            return nullptr;
        }
        statements.emplace(sql, stmt);
    }
    if (!bindParams(stmt, 1, params, count, logText)) {
        release(stmt);
        return nullptr;
    }
    return stmt;
}

/* Makes stmt the current statement, ending any query still open. */
void setCurrent(sqlite3_stmt *stmt)
{
    slEndFind(0);
    sl.current = stmt;
    sl.onRow = false;
    sl.nextColumn = 0;
}

/* Index of the current row's column named like field (any case), or -1.  The search starts after the
 * column found last, so reading a record's fields in order costs one comparison each. */
int columnByName(const fieldDesc *field)
{
    int n = sqlite3_column_count(sl.current);
    for (int k = 0; k < n; k++) {
        int i = (sl.nextColumn + k) % n;
        const char *name = sqlite3_column_name(sl.current, i);
        if (name && sqlite3_stricmp(name, field->name) == 0) {
            sl.nextColumn = i + 1;
            return i;
        }
    }
    return -1;
}

int columnOf(const fieldDesc *field)
{
    if (!field || !sl.current || !sl.onRow)
        return -1;
    if (!sl.scanning)
        return columnByName(field);
    /* Every row of a read of the table has the same columns: the answer for this field at this place
     * in the order is the one the row before gave. */
    std::vector<std::pair<const fieldDesc *, int>> &known = sl.scanColumns;
    if (sl.scanCursor < known.size() && known[sl.scanCursor].first == field)
        return known[sl.scanCursor++].second;
    int i = columnByName(field);
    if (sl.scanCursor < known.size())
        known[sl.scanCursor] = {field, i};
    else
        known.emplace_back(field, i);
    sl.scanCursor++;
    return i;
}

/* The next parameter of the change being built, its memory reused. */
slParam &nextParam()
{
    if (sl.numParams == sl.params.size())
        sl.params.emplace_back();
    return sl.params[sl.numParams++];
}

/* Adds one column to the change being built, whose value the caller puts into the parameter returned;
 * valueText is its log form, asked for only while the log shows statements. */
template <typename LogForm> slParam &addToChange(const fieldDesc *field, LogForm valueText)
{
    std::string name = quotedName(field->name);
    bool logged = logsStatements();
    if (sl.bAlter) {
        if (logged)
            ((sl.set += name) += " = ") += valueText() + ", ";
        (sl.sqlSet += name) += " = ?, ";
    } else {
        if (logged) {
            sl.columns += name + ", ";
            sl.values += valueText() + ", ";
        }
        sl.sqlColumns += name + ", ";
        sl.sqlValues += "?, ";
    }
    return nextParam();
}

/* Forgets the change being built. */
void resetChange()
{
    sl.bAlter = 0;
    sl.columns.clear();
    sl.values.clear();
    sl.sqlColumns.clear();
    sl.sqlValues.clear();
    sl.set.clear();
    sl.sqlSet.clear();
    sl.where.clear();
    sl.sqlWhere.clear();
    sl.numParams = 0;
    sl.whereKey.text.clear();
}

/* text without its last ", ". */
std::string withoutLastSeparator(const std::string &text)
{
    return text.size() >= 2 ? text.substr(0, text.size() - 2) : text;
}

} // namespace

dbBackHandle slOpenDb(const char *path, int /*encrypted*/)
{
    logTrace("Filename = %s", path ? path : "(null)");
    if (!path)
        return 0;
    sqlite3 *db = nullptr;
    /* One thread at a time uses a connection (and this module's own state has no lock either), so the
     * connection goes without the mutex SQLite would otherwise take in every call, each column read of
     * each row included. */
    int rc =
        sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        logWarn("Cannot open database: %s, err = %s", path, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        noteFault(rc, db ? sqlite3_errmsg(db) : nullptr);
        sqlite3_close(db);
        return 0;
    }
    sqlite3_busy_timeout(db, openBusyTimeout);
    logInfo("Database %s openned with handle = %p", path, (void *)db);
    return reinterpret_cast<dbBackHandle>(db);
}

int slSetBusyTimeout(dbBackHandle h, int ms)
{
    if (!h || ms < 0)
        return -1;
    return sqlite3_busy_timeout(conn(h), ms) == SQLITE_OK ? 0 : -1;
}

int slSetOpenBusyTimeout(int ms)
{
    int before = openBusyTimeout;
    openBusyTimeout = ms < 0 ? 0 : ms;
    return before;
}

int slLastFault(const char **text)
{
    if (text)
        *text = faultText.c_str();
    return faultKind;
}

void slClearFault(void)
{
    faultKind = DB_FAULT_NONE;
    faultText.clear();
}

int slCommitDb(dbBackHandle h)
{
    /* Every statement commits by itself. */
    logTrace("Handle = %p", (void *)h);
    return 0;
}

int slCloseDb(dbBackHandle h)
{
    logInfo("Handle = %p", (void *)h);
    sqlite3 *db = conn(h);
    if (sl.current && sqlite3_db_handle(sl.current) == db)
        slEndFind(h);
    dropKept(db);
    if (sl.lastConn == db)
        sl.lastConn = nullptr;
    return sqlite3_close(db);
}

void *slPrepare(dbBackHandle h, const char *statement)
{
    if (!h || !statement)
        return nullptr;
    return prepareBound(conn(h), statement, statement, {});
}

int slStep(void *statement)
{
    logTrace("called");
    sqlite3_stmt *stmt = static_cast<sqlite3_stmt *>(statement);
    int rc = sqlite3_step(stmt);
    switch (rc & 0xff) {
    case SQLITE_ROW: logTrace("row"); return 1;
    case SQLITE_DONE: logTrace("done"); return 0;
    case SQLITE_MISUSE: logWarn("SQLITE_MISUSE returned"); return -1;
    default: break;
    }
    /* The message is asked for only here: it takes the connection's mutex, once per row otherwise. */
    const char *err = stmt ? sqlite3_errmsg(sqlite3_db_handle(stmt)) : lastError();
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
        logWarn("Database is locked, err = %s", err);
    else
        logWarn("Cannot step statement, err = %s", err);
    noteFault(rc, err);
    return -1;
}

int slFinalize(void *statement)
{
    logTrace("called");
    if (sqlite3_finalize(static_cast<sqlite3_stmt *>(statement)) != SQLITE_OK) {
        logWarn("Cannot finalize statement, err = %s", lastError());
        return -1;
    }
    return 0;
}

/* Hands take each row of the table's columns (what: the pragma_table_info columns); 0, or -1. */
template <typename Take> static int eachColumn(sqlite3 *db, const char *table, const char *what, Take take)
{
    std::vector<slParam> name = {textParam(table)};
    std::string select = std::string("SELECT ") + what + " FROM pragma_table_info(";
    sqlite3_stmt *stmt = prepareBound(db, select + "?)", select + quoted(table) + ")", name);
    if (!stmt)
        return -1;
    int rc;
    while ((rc = slStep(stmt)) == 1)
        take(stmt);
    slFinalize(stmt);
    return rc;
}

dbColumn *slGetColumns(dbBackHandle h, const char *table)
{
    if (!h || !table)
        return nullptr;
    logTrace("called for table %s", table);
    sqlite3 *db = conn(h);

    /* A view or an index of that name is no table to keep records in. */
    std::vector<slParam> name = {textParam(table)};
    sqlite3_stmt *stmt = prepareBound(db, "SELECT type FROM sqlite_master WHERE name = ? COLLATE NOCASE",
                                      "SELECT type FROM sqlite_master WHERE name = " + quoted(table), name);
    if (!stmt)
        return nullptr;
    bool isTable = false;
    std::string otherType;
    int rc;
    while ((rc = slStep(stmt)) == 1) {
        const char *type = (const char *)sqlite3_column_text(stmt, 0);
        if (type && strcmp(type, "table") == 0)
            isTable = true;
        else if (type)
            otherType = type;
    }
    slFinalize(stmt);
    if (rc < 0)
        return nullptr;
    if (!isTable) {
        if (otherType.empty())
            logInfo("Table %s does not yet exist", table);
        else {
            logWarn("Database object %s is a %s, not a table: records cannot be kept in it", table,
                    otherType.c_str());
            faultKind = DB_FAULT_NOT_TABLE;
            faultText = std::string(table) + " is a " + otherType + ", not a table";
        }
        return nullptr;
    }

    std::vector<dbColumn> cols;
    rc = eachColumn(db, table, "name, type", [&](sqlite3_stmt *stmt) {
        dbColumn c = {};
        const char *colName = (const char *)sqlite3_column_text(stmt, 0);
        const char *colType = (const char *)sqlite3_column_text(stmt, 1);
        /* Field names have at most 18 characters, so a name cut to 19 never matches a field wrongly. */
        snprintf(c.colName, sizeof(c.colName), "%s", colName ? colName : "");
        if (colType && (sqlite3_stricmp(colType, "integer") == 0 ||
                        sqlite3_stricmp(colType, "integer primary key") == 0))
            c.colType = DB_COL_INTEGER;
        else if (colType &&
                 (sqlite3_stricmp(colType, "real") == 0 || sqlite3_stricmp(colType, "real primary key") == 0))
            c.colType = DB_COL_REAL;
        else if (colType &&
                 (sqlite3_stricmp(colType, "text") == 0 || sqlite3_stricmp(colType, "text primary key") == 0))
            c.colType = DB_COL_TEXT;
        else {
            logInfo("Found unknown column type = %s", colType ? colType : "");
            c.colType = DB_COL_TEXT;
        }
        cols.push_back(c);
    });
    if (rc < 0 || cols.empty()) {
        if (rc >= 0)
            logWarn("Table %s has no columns", table);
        return nullptr;
    }
    size_t bytes = cols.size() * sizeof(dbColumn);
    dbColumn *list = static_cast<dbColumn *>(malloc(bytes));
    if (!list) {
        logError("Unable to allocate memory of size: %d", (int)bytes);
        return nullptr;
    }
    for (size_t i = 0; i < cols.size(); i++) {
        list[i] = cols[i];
        list[i].next = i + 1 < cols.size() ? &list[i + 1] : nullptr;
    }
    return list;
}

int slFindIndex(dbBackHandle h, const char *table, fieldDesc *keyField, const char *key)
{
    if (!h || !table || !keyField || !key)
        return -1;
    logTrace("Table = %s, Key = %s, Value = %s", table, keyField->name, key);
    std::string name = quotedName(keyField->name);
    std::string text;
    if (logsStatements()) {
        text = std::string("SELECT * FROM ") + table + " WHERE " + name + " = " + quoted(key) + " ORDER BY " +
               name;
        logInfo("Looking for row = %s", text.c_str());
    }
    std::string sql = "SELECT * FROM " + quotedName(table) + " WHERE " + name + " = ? ORDER BY " + name;
    slEndFind(h);
    sl.findKey.kind = slParam::TEXT;
    sl.findKey.text = key; /* bound without a copy: lives until the next find */
    sqlite3_stmt *stmt = keptStatement(conn(h), sql, text, &sl.findKey, 1);
    if (!stmt)
        return -1;
    setCurrent(stmt);
    int rc = slStep(stmt);
    if (rc < 0) {
        slEndFind(h);
        return -1;
    }
    sl.onRow = rc == 1;
    return rc;
}

int slEndFind(dbBackHandle)
{
    sl.listing = false;
    sl.scanning = false;
    sl.index.clear();
    sl.indexText.clear();
    if (!sl.current)
        return 0;
    sqlite3_stmt *stmt = sl.current;
    sl.current = nullptr;
    sl.onRow = false;
    release(stmt);
    return 0;
}

/* The table's column names, whole (a dbColumn cuts them); false when it has none or they cannot be read. */
static bool columnNames(sqlite3 *db, const char *table, std::vector<std::string> &names)
{
    int rc = eachColumn(db, table, "name", [&](sqlite3_stmt *stmt) {
        const char *column = (const char *)sqlite3_column_text(stmt, 0);
        names.emplace_back(column ? column : "");
    });
    return rc == 0 && !names.empty();
}

/* Whether a column is one that sizeOnly lists. */
static bool sizeOnlyColumn(const char *column, const fieldDesc *const *sizeOnly)
{
    for (const fieldDesc *const *f = sizeOnly; f && *f; f++)
        if (sqlite3_stricmp(column, (*f)->name) == 0)
            return true;
    return false;
}

/* The name of the index that holds a table's columns stored after its first size-only column. */
static std::string afterIndexName(const char *table)
{
    return std::string(table) + " columns after its images";
}

/* The columns of the index, in their order; false when it cannot be read. */
static bool indexColumns(sqlite3 *db, const std::string &index, std::vector<std::string> &names)
{
    std::vector<slParam> name = {textParam(index.c_str())};
    sqlite3_stmt *stmt =
        prepareBound(db, "SELECT name FROM pragma_index_info(?) ORDER BY seqno",
                     "SELECT name FROM pragma_index_info(" + quoted(index.c_str()) + ")", name);
    if (!stmt)
        return false;
    int rc;
    while ((rc = slStep(stmt)) == 1) {
        const char *column = (const char *)sqlite3_column_text(stmt, 0);
        names.emplace_back(column ? column : "");
    }
    slFinalize(stmt);
    return rc == 0;
}

/*
 * Makes sure the index over key and after exists, with exactly those columns (a table that gained
 * columns gets it anew); false when it cannot be made (a file opened read-only): the read then goes
 * through the table alone.
 */
static bool ensureAfterIndex(sqlite3 *db, const char *table, const std::string &index,
                             const std::vector<std::string> &columns)
{
    std::vector<std::string> have;
    if (!indexColumns(db, index, have))
        return false;
    if (have == columns)
        return true;
    std::string sql;
    if (!have.empty())
        sql = "DROP INDEX " + quotedName(index.c_str()) + "; ";
    sql += "CREATE INDEX " + quotedName(index.c_str()) + " ON " + quotedName(table) + " (";
    for (size_t i = 0; i < columns.size(); i++)
        sql += (i ? ", " : "") + quotedName(columns[i].c_str());
    sql += ")";
    logInfo("Indexing the columns read after the images: %s", sql.c_str());
    char *err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        logWarn("Cannot index %s, err = %s", table, err ? err : sqlite3_errmsg(db));
        sqlite3_free(err);
        return false;
    }
    return true;
}

/*
 * A read of every row gives each size-only column (a label image) as its length, which SQLite
 * knows from the row's header.  A column stored after such a blob, though, lies behind the blob's
 * overflow pages, and SQLite can reach it only by reading every one of them (each names the next):
 * the start of a cellar read every label image to get at the columns after it.  So those columns
 * are kept in an index of their own (with the key and its row), and the read takes them from there:
 * the rows give their columns up to the images and the images' lengths, the index the rest.  The
 * table itself stays as it is; the index is SQLite's own, kept up to date on every change by
 * whoever writes the file.
 */
/* The statement that reads every row, each size-only column as its length; with the index of the
 * columns after the first size-only one (firstBlob) when joined. */
static std::string readAllSql(const char *table, const std::string &key,
                              const std::vector<std::string> &names, size_t firstBlob,
                              const fieldDesc *const *sizeOnly, const std::string &index, bool joined)
{
    std::string columns;
    for (size_t i = 0; i < names.size(); i++) {
        std::string column = quotedName(names[i].c_str());
        std::string side = joined ? (i > firstBlob ? "a." : "w.") : "";
        if (!columns.empty())
            columns += ", ";
        if (sizeOnlyColumn(names[i].c_str(), sizeOnly))
            columns += "length(" + (joined ? std::string("w.") : "") + column + ") AS " + column;
        else
            columns += side + column + (joined ? " AS " + column : "");
    }
    if (!joined)
        return "SELECT " + columns + " FROM " + quotedName(table) + " ORDER BY " + key;
    /* The key and the row number pair each row with its own index entry, a row without a key too. */
    return "SELECT " + columns + " FROM " + quotedName(table) + " AS w JOIN " + quotedName(table) +
           " AS a INDEXED BY " + quotedName(index.c_str()) + " ON a." + key + " IS w." + key +
           " AND a.rowid = w.rowid ORDER BY w." + key;
}

int slFindAll(dbBackHandle h, const char *table, fieldDesc *keyField, const fieldDesc *const *sizeOnly)
{
    if (!h || !table || !keyField)
        return -1;
    logTrace("Table = %s, Key = %s", table, keyField->name);
    std::string name = quotedName(keyField->name);
    slEndFind(h);
    std::string sql = "SELECT * FROM " + quotedName(table) + " ORDER BY " + name;
    sqlite3_stmt *stmt = nullptr;
    if (sizeOnly && *sizeOnly) {
        /* Every column by name, so that a size-only one can be read as its length under its own name. */
        std::vector<std::string> names;
        if (!columnNames(conn(h), table, names))
            return -1;
        size_t firstBlob = names.size();
        std::vector<std::string> indexed = {keyField->name};
        for (size_t i = 0; i < names.size(); i++) {
            if (sizeOnlyColumn(names[i].c_str(), sizeOnly))
                firstBlob = std::min(firstBlob, i);
            else if (i > firstBlob && sqlite3_stricmp(names[i].c_str(), keyField->name) != 0)
                indexed.push_back(names[i]);
        }
        std::string index = afterIndexName(table);
        if (indexed.size() > 1 && ensureAfterIndex(conn(h), table, index, indexed)) {
            sql = readAllSql(table, name, names, firstBlob, sizeOnly, index, true);
            if (logsStatements())
                logInfo("Looking for rows = %s", sql.c_str());
            /* A table without row numbers cannot be paired with the index: it is read alone. */
            stmt = keptStatement(conn(h), sql, sql, nullptr, 0);
        }
        if (!stmt)
            sql = readAllSql(table, name, names, firstBlob, sizeOnly, index, false);
    }
    if (!stmt) {
        if (logsStatements())
            logInfo("Looking for rows = %s", sql.c_str());
        stmt = keptStatement(conn(h), sql, sql, nullptr, 0);
    }
    if (!stmt)
        return -1;
    setCurrent(stmt);
    sl.scanning = true;
    sl.scanColumns.clear();
    sl.scanCursor = 0;
    return 0;
}

int slNextRow(dbBackHandle h)
{
    if (!sl.scanning || !sl.current) {
        /* Another query ran in between and ended this one: what follows is unknown, not the end. */
        logWarn("No read of every row is open");
        return -1;
    }
    int rc = slStep(sl.current);
    if (rc < 0) {
        slEndFind(h);
        return -1;
    }
    sl.onRow = rc == 1;
    sl.nextColumn = 0;
    sl.scanCursor = 0;
    return rc;
}

int32_t slGetNum(dbBackHandle, const char *key, fieldDesc *field, int32_t def)
{
    int i = columnOf(field);
    if (i < 0)
        return def;
    int32_t v = sqlite3_column_int(sl.current, i);
    logTrace("Key = %s, Index = %d, Value = %d", key ? key : "", i, v);
    return v;
}

int64_t slGetNum64(dbBackHandle, const char *key, fieldDesc *field, int64_t def)
{
    int i = columnOf(field);
    if (i < 0)
        return def;
    int64_t v = sqlite3_column_int64(sl.current, i);
    logTrace("Key = %s, Index = %d, Value = %lld", key ? key : "", i, (long long)v);
    return v;
}

float slGetFloat(dbBackHandle, const char *key, fieldDesc *field, float def)
{
    int i = columnOf(field);
    if (i < 0)
        return def;
    float v = (float)sqlite3_column_double(sl.current, i);
    if (logThisModule.mask & LOG_TRACE) {
        char text[NUM_TEXT_SIZE];
        numText_float(text, sizeof(text), v);
        logTrace("Key = %s, Index = %d, Value = %s", key ? key : "", i, text);
    }
    return v;
}

const char *slGetString(dbBackHandle, const char *key, fieldDesc *field, const char *def)
{
    int i = columnOf(field);
    if (i < 0)
        return def;
    const char *v = (const char *)sqlite3_column_text(sl.current, i);
    if (!v)
        return def;
    logTrace("Key = %s, Index = %d, Value = %s", key ? key : "", i, v);
    return v;
}

const void *slGetBlob(dbBackHandle, const char *key, fieldDesc *field, const void *def, int *count)
{
    int i = columnOf(field);
    if (i < 0 || sqlite3_column_type(sl.current, i) == SQLITE_NULL)
        return def;
    const void *bytes = sqlite3_column_blob(sl.current, i);
    int n = sqlite3_column_bytes(sl.current, i);
    if (count)
        *count = n;
    logInfo("Key = %s, Index = %d, ValueLen = %d", key ? key : "", i, n);
    return bytes;
}

/* A field's value as the text a key listing matches against. */
static std::string matchText(const fieldDesc *f)
{
    char buf[NUM_TEXT_SIZE];
    if (!f->pValue)
        return "none";
    if (numText_ofField(f, buf, sizeof(buf)) >= 0)
        return buf;
    switch (f->Etype) {
    case ET_STRING:
    case ET_CHOICE_STRING:
    case ET_DATE:
    case ET_LONG_TEXT: {
        const char *text = static_cast<const char *>(f->pValue);
        return std::string(text, strnlen(text, 127));
    }
    default: return "none";
    }
}

int slIndexInfo(dbBackHandle h, const char *table, fieldDesc *keyField, fieldDesc *matchField, int distinct,
                int *longest)
{
    if (!h || !table || !keyField || !longest)
        return -1;
    *longest = 0;
    logTrace("Table = %s, Key = %s, Distinct = %d", table, keyField->name, distinct);
    const char *which = distinct ? "DISTINCT" : "ALL";
    std::string key = quotedName(keyField->name);
    std::string sql = std::string("SELECT ") + which + " " + key + " FROM " + quotedName(table);
    slParam match;
    std::string matchValue;
    if (matchField) {
        matchValue = matchText(matchField);
        sql += " WHERE " + quotedName(matchField->name) + " = ?";
        match = textParam(matchValue.c_str());
    }
    sql += " ORDER BY " + key;
    std::string text;
    if (logsStatements()) {
        text = std::string("SELECT ") + which + " " + key + " FROM " + table;
        if (matchField)
            text += " WHERE " + quotedName(matchField->name) + " = " + quoted(matchValue.c_str());
        text += " ORDER BY " + key;
        logInfo("Looking for = %s", text.c_str());
    }
    slEndFind(h);
    sqlite3_stmt *stmt = keptStatement(conn(h), sql, text, &match, matchField ? 1 : 0);
    if (!stmt)
        return -1;
    /* One pass in one read: the values handed out below are the ones counted here. */
    int rc;
    while ((rc = slStep(stmt)) == 1) {
        const char *value = (const char *)sqlite3_column_text(stmt, 0);
        int len = sqlite3_column_bytes(stmt, 0);
        sl.index.push_back(sl.indexText.size());
        if (value)
            sl.indexText.append(value, (size_t)len);
        sl.indexText += '\0';
        if (len > *longest)
            *longest = len;
    }
    release(stmt);
    if (rc < 0) {
        sl.index.clear();
        sl.indexText.clear();
        *longest = 0;
        return -1;
    }
    sl.listing = true;
    logInfo("Number Index Values = %d", (int)sl.index.size());
    return (int)sl.index.size();
}

const char *slIndexName(dbBackHandle h, int position)
{
    logInfo("Handle = %p, Index = %d", (void *)h, position);
    if (!sl.listing || position < 0 || (size_t)position >= sl.index.size())
        return nullptr;
    return sl.indexText.c_str() + sl.index[(size_t)position];
}

int slStartChange(dbBackHandle, int bAlter, fieldDesc *keyField, const char *key)
{
    logInfo("called, bAlter = %d", bAlter);
    if (sl.current || sl.listing) {
        logWarn("Currently in a change");
        return -1;
    }
    resetChange();
    sl.bAlter = bAlter;
    if (bAlter) {
        if (!keyField || !key) {
            logWarn("No key for the update");
            return -1;
        }
        std::string name = quotedName(keyField->name);
        if (logsStatements())
            sl.where = name + " = " + quoted(key);
        sl.sqlWhere = name + " = ?";
        sl.whereKey.kind = slParam::TEXT;
        sl.whereKey.text = key;
    }
    return 0;
}

/* Adds an integer column of the change. */
static int setInteger(fieldDesc *field, int64_t value)
{
    if (!field)
        return -1;
    slParam &p = addToChange(field, [value] {
        char text[NUM_TEXT_SIZE];
        numText_int(text, sizeof(text), value);
        return std::string(text);
    });
    p.kind = slParam::INT;
    p.i = value;
    return 0;
}

int slSetNum(dbBackHandle, const char *key, fieldDesc *field, int32_t value)
{
    logTrace("Key = %s, Value = %d", key ? key : "", value);
    return setInteger(field, value);
}

int slSetNum64(dbBackHandle, const char *key, fieldDesc *field, int64_t value)
{
    logTrace("Key = %s, Value = %lld", key ? key : "", (long long)value);
    return setInteger(field, value);
}

int slSetFloat(dbBackHandle, const char *key, fieldDesc *field, float value)
{
    if (!field)
        return -1;
    logTrace("Key = %s", key ? key : "");
    char text[NUM_TEXT_SIZE];
    double number;
    if (numText_float(text, sizeof(text), value) < 0)
        return -1;
    if (!numText_toDouble(text, &number)) {
        logWarn("Float value of %s is not a finite number", field->name);
        return -1;
    }
    slParam &p = addToChange(field, [&text] { return std::string(text); });
    p.kind = slParam::REAL;
    p.d = number;
    return 0;
}

int slSetString(dbBackHandle, const char *key, fieldDesc *field, const char *value)
{
    if (!field || !value)
        return -1;
    logTrace("Key = %s, Value = %s", key ? key : "", value);
    slParam &p = addToChange(field, [value] { return quoted(value); });
    p.kind = slParam::TEXT;
    p.text = value;
    return 0;
}

int slSetBlob(dbBackHandle, const char *key, fieldDesc *field, const void *bytes, int count)
{
    if (!field)
        return -1;
    logTrace("Key = %s, Value = %p", key ? key : "", bytes);
    if (!bytes)
        return 0;
    if (count < 0) {
        logWarn("Image %s has a negative byte count %d", field->name, count);
        return -1;
    }
    slParam &p = addToChange(field, [] { return std::string("?"); });
    p.kind = slParam::BLOB;
    p.blob = bytes;
    p.count = count;
    logInfo("Blob set: %d, %p", count, bytes);
    return 0;
}

/* Steps a kept change statement and ends its use; 0, or -1 when it could not run. */
static int runChange(sqlite3_stmt *stmt)
{
    int rc = slStep(stmt);
    release(stmt);
    return rc < 0 ? -1 : 0;
}

int slAdd(dbBackHandle h, const char *table)
{
    if (!h || !table)
        return -1;
    if (sl.sqlColumns.size() <= 1 || sl.sqlValues.size() <= 1) {
        logWarn("List sizes too small: %d, %d", (int)sl.sqlColumns.size(), (int)sl.sqlValues.size());
        return -1;
    }
    std::string text;
    if (logsStatements()) {
        text = std::string("INSERT INTO ") + table + " (" + withoutLastSeparator(sl.columns) + ") VALUES (" +
               withoutLastSeparator(sl.values) + ")";
        logInfo("Adding row = %s", text.c_str());
    }
    std::string sql = "INSERT INTO " + quotedName(table) + " (" + withoutLastSeparator(sl.sqlColumns) +
                      ") VALUES (" + withoutLastSeparator(sl.sqlValues) + ")";
    sqlite3_stmt *stmt = keptStatement(conn(h), sql, text, sl.params.data(), sl.numParams);
    if (!stmt || runChange(stmt) < 0)
        return -1;
    return (int)sqlite3_last_insert_rowid(conn(h));
}

int slUpdate(dbBackHandle h, const char *table)
{
    if (!h || !table)
        return -1;
    if (sl.sqlSet.size() <= 1 || sl.sqlWhere.size() <= 1) {
        logWarn("List sizes too small: %d, %d", (int)sl.sqlSet.size(), (int)sl.sqlWhere.size());
        return -1;
    }
    std::string text;
    if (logsStatements()) {
        text = std::string("UPDATE ") + table + " SET " + withoutLastSeparator(sl.set) + " WHERE " + sl.where;
        logInfo("Updating row = %s", text.c_str());
    }
    std::string sql =
        "UPDATE " + quotedName(table) + " SET " + withoutLastSeparator(sl.sqlSet) + " WHERE " + sl.sqlWhere;
    sqlite3_stmt *stmt = keptStatement(conn(h), sql, text, sl.params.data(), sl.numParams);
    if (!stmt)
        return -1;
    if (!bindParams(stmt, (int)sl.numParams + 1, &sl.whereKey, 1, text)) {
        release(stmt);
        return -1;
    }
    if (runChange(stmt) < 0)
        return -1;
    if (sqlite3_changes(conn(h)) == 0) {
        logWarn("No row changed by update: %s", (text.empty() ? sql : text).c_str());
        return -1;
    }
    return 0;
}

int slDelete(dbBackHandle h, const char *table, fieldDesc *field, const char *value)
{
    if (!h || !table || !field || !value)
        return -1;
    logTrace("Table = %s, Key = %s, Value = %s", table, field->name, value);
    std::string name = quotedName(field->name);
    std::string text;
    if (logsStatements()) {
        text = std::string("DELETE FROM ") + table + " WHERE " + name + " = " + quoted(value) + ";";
        logInfo("Deleting row = %s", text.c_str());
    }
    std::string sql = "DELETE FROM " + quotedName(table) + " WHERE " + name + " = ?;";
    slParam key = textParam(value);
    sqlite3_stmt *stmt = keptStatement(conn(h), sql, text, &key, 1);
    return stmt ? runChange(stmt) : -1;
}

int slInitOps(dbOps *ops)
{
    slEndFind(0);
    resetChange();
    ops->OpenDb = slOpenDb;
    ops->CommitDb = slCommitDb;
    ops->CloseDb = slCloseDb;
    ops->SetNum = slSetNum;
    ops->SetNum64 = slSetNum64;
    ops->SetFloat = slSetFloat;
    ops->SetString = slSetString;
    ops->SetBlob = slSetBlob;
    ops->FindIndex = slFindIndex;
    ops->Delete = slDelete;
    ops->GetNum = slGetNum;
    ops->GetNum64 = slGetNum64;
    ops->GetFloat = slGetFloat;
    ops->GetString = slGetString;
    ops->GetBlob = slGetBlob;
    ops->IndexInfo = slIndexInfo;
    ops->IndexName = slIndexName;
    ops->Add = slAdd;
    ops->Update = slUpdate;
    ops->StartChange = slStartChange;
    ops->EndFind = slEndFind;
    ops->GetColumns = slGetColumns;
    ops->Prepare = slPrepare;
    ops->Step = slStep;
    ops->Finalize = slFinalize;
    ops->FindAll = slFindAll;
    ops->NextRow = slNextRow;
    return 0;
}
