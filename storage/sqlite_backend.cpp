/*
 * The SQLite back-end: rows of tables in one SQLite file per connection.
 *
 * Two brackets of module-wide state.  A find or a key listing leaves one
 * "current statement" open for the getters and slIndexName until slEndFind.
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
 */
#include "storage/sqlite_backend.h"

#include "framework/log.h"
#include "storage/number_text.h"

#include <sqlite3.h>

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
    sqlite3_stmt *current = nullptr; /* open find or key listing */
    bool onRow = false;              /* the current statement stands on a row */
    int bAlter = 0;
    /* The change being built: log forms, SQL forms, values in placeholder order. */
    std::string columns, values, sqlColumns, sqlValues;
    std::string set, sqlSet, where, sqlWhere;
    std::vector<slParam> params;
    slParam whereKey;
    /*
     * The find statement of the last lookup, kept prepared: loading a cellar
     * finds every row by its key, and preparing the same SELECT for each row
     * cost more than reading it.  Reset (not finalized) when a find ends;
     * dropped before any other statement of the connection is prepared (a
     * schema change must not meet it) and before the connection closes.
     */
    sqlite3_stmt *find = nullptr;
    sqlite3 *findConn = nullptr;
    std::string findSql;
    std::unordered_map<std::string, int> findColumns; /* lower-case column name -> index */
};

slState sl;

std::string lowerAscii(const char *text)
{
    std::string out(text ? text : "");
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return out;
}

/* Lets go of the kept find statement. */
void dropFind()
{
    if (!sl.find)
        return;
    if (sl.current == sl.find) {
        sl.current = nullptr;
        sl.onRow = false;
    }
    sqlite3_finalize(sl.find);
    sl.find = nullptr;
    sl.findConn = nullptr;
    sl.findSql.clear();
    sl.findColumns.clear();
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

/* Prepares sql and binds params in order; logText is what the log shows. */
sqlite3_stmt *prepareBound(sqlite3 *db, const std::string &sql, const std::string &logText,
                           const std::vector<slParam> &params)
{
    logTraceAs("slPrepare", "Handle = %p, stmt = %s", (void *)db, logText.c_str());
    sl.lastConn = db;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK || !stmt) {
        logWarnAs("slPrepare", "Cannot prepare statement: %s, err = %s", logText.c_str(), sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
        return nullptr;
    }
    int rc = SQLITE_OK;
    for (size_t i = 0; i < params.size() && rc == SQLITE_OK; i++) {
        const slParam &p = params[i];
        int index = (int)i + 1;
        switch (p.kind) {
        case slParam::INT: rc = sqlite3_bind_int64(stmt, index, p.i); break;
        case slParam::REAL: rc = sqlite3_bind_double(stmt, index, p.d); break;
        case slParam::TEXT:
            rc = sqlite3_bind_text(stmt, index, p.text.data(), (int)p.text.size(), SQLITE_TRANSIENT);
            break;
        case slParam::BLOB:
            /* The change's bytes stay valid until the statement is finalized in the same call. */
            rc = sqlite3_bind_blob(stmt, index, p.blob, p.count, SQLITE_STATIC);
            break;
        }
    }
    if (rc != SQLITE_OK) {
        logWarnAs("slPrepare", "Cannot bind values of statement: %s, err = %s", logText.c_str(),
                  sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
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
}

/* Index of the current row's column named like field (any case), or -1. */
int columnOf(const fieldDesc *field)
{
    if (!field || !sl.current || !sl.onRow)
        return -1;
    if (sl.current == sl.find && !sl.findColumns.empty()) {
        auto it = sl.findColumns.find(lowerAscii(field->name));
        return it == sl.findColumns.end() ? -1 : it->second;
    }
    int n = sqlite3_column_count(sl.current);
    for (int i = 0; i < n; i++) {
        const char *name = sqlite3_column_name(sl.current, i);
        if (name && sqlite3_stricmp(name, field->name) == 0)
            return i;
    }
    return -1;
}

/* Adds one column and its value to the change being built. */
void addToChange(const fieldDesc *field, const std::string &valueText, slParam param)
{
    std::string name = quotedName(field->name);
    if (sl.bAlter) {
        sl.set += name + " = " + valueText + ", ";
        sl.sqlSet += name + " = ?, ";
    } else {
        sl.columns += name + ", ";
        sl.values += valueText + ", ";
        sl.sqlColumns += name + ", ";
        sl.sqlValues += "?, ";
    }
    sl.params.push_back(std::move(param));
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
    sl.params.clear();
    sl.whereKey = slParam();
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
    int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        logWarn("Cannot open database: %s, err = %s", path, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return 0;
    }
    logInfo("Database %s openned with handle = %p", path, (void *)db);
    return reinterpret_cast<dbBackHandle>(db);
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
    if (sl.findConn == db)
        dropFind();
    if (sl.lastConn == db)
        sl.lastConn = nullptr;
    return sqlite3_close(db);
}

void *slPrepare(dbBackHandle h, const char *statement)
{
    if (!h || !statement)
        return nullptr;
    if (sl.findConn == conn(h))
        dropFind();
    return prepareBound(conn(h), statement, statement, {});
}

int slStep(void *statement)
{
    logTrace("called");
    switch (sqlite3_step(static_cast<sqlite3_stmt *>(statement))) {
    case SQLITE_ROW: logTrace("row"); return 1;
    case SQLITE_DONE: logTrace("done"); return 0;
    case SQLITE_ERROR: logWarn("Cannot step statement, err = %s", lastError()); return -1;
    case SQLITE_MISUSE: logWarn("SQLITE_MISUSE returned"); return -1;
    default: logWarn("Unknown error reutrn code"); return -1;
    }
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
        else
            logWarn("Database object %s is a %s, not a table: records cannot be kept in it", table,
                    otherType.c_str());
        return nullptr;
    }

    stmt = prepareBound(db, "SELECT name, type FROM pragma_table_info(?)",
                        "SELECT name, type FROM pragma_table_info(" + quoted(table) + ")", name);
    if (!stmt)
        return nullptr;
    std::vector<dbColumn> cols;
    while ((rc = slStep(stmt)) == 1) {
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
    }
    slFinalize(stmt);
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

static int findRow(sqlite3 *db, const std::string &sql, const std::string &text, const char *key, bool reuse);

int slFindIndex(dbBackHandle h, const char *table, fieldDesc *keyField, const char *key)
{
    if (!h || !table || !keyField || !key)
        return 0;
    logTrace("Table = %s, Key = %s, Value = %s", table, keyField->name, key);
    std::string name = quotedName(keyField->name);
    std::string sql = "SELECT * FROM " + quotedName(table) + " WHERE " + name + " = ? ORDER BY " + name;
    std::string text;
    if (logThisModule.mask & (LOG_INFO | LOG_TRACE)) {
        text = std::string("SELECT * FROM ") + table + " WHERE " + name + " = " + quoted(key) + " ORDER BY " +
               name;
        logInfo("Looking for row = %s", text.c_str());
    }
    sqlite3 *db = conn(h);
    int rc = findRow(db, sql, text, key, true);
    if (rc < 0)
        rc = findRow(db, sql, text, key, false); /* the kept statement may predate a change of the table */
    return rc < 0 ? 0 : rc;
}

/* One find with the kept statement (reuse) or a fresh one: 1 on a row, 0 none, -1 failure. */
static int findRow(sqlite3 *db, const std::string &sql, const std::string &text, const char *key, bool reuse)
{
    sqlite3_stmt *stmt = nullptr;
    if (reuse && sl.find && sl.findConn == db && sl.findSql == sql) {
        setCurrent(nullptr);
        stmt = sl.find;
        sqlite3_reset(stmt);
        if (sqlite3_bind_text(stmt, 1, key, -1, SQLITE_TRANSIENT) != SQLITE_OK) {
            dropFind();
            stmt = nullptr;
        }
    }
    if (!stmt) {
        dropFind();
        stmt = prepareBound(db, sql, text, {textParam(key)});
        if (!stmt)
            return 0;
        sl.find = stmt;
        sl.findConn = db;
        sl.findSql = sql;
        for (int i = 0, n = sqlite3_column_count(stmt); i < n; i++)
            sl.findColumns.emplace(lowerAscii(sqlite3_column_name(stmt, i)), i);
    }
    sl.lastConn = db;
    setCurrent(stmt);
    int rc = slStep(stmt);
    if (rc < 0) {
        dropFind();
        return -1;
    }
    sl.onRow = rc == 1;
    return rc;
}

int slEndFind(dbBackHandle)
{
    if (!sl.current)
        return 0;
    sqlite3_stmt *stmt = sl.current;
    sl.current = nullptr;
    sl.onRow = false;
    if (stmt == sl.find) {
        /* Kept for the next find; a failed step is told by its reset. */
        if (sqlite3_reset(stmt) != SQLITE_OK) {
            dropFind();
            return -1;
        }
        return 0;
    }
    return slFinalize(stmt);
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
    char text[NUM_TEXT_SIZE];
    numText_float(text, sizeof(text), v);
    logTrace("Key = %s, Index = %d, Value = %s", key ? key : "", i, text);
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
        return 0;
    *longest = 0;
    logTrace("Table = %s, Key = %s, Distinct = %d", table, keyField->name, distinct);
    const char *which = distinct ? "DISTINCT" : "ALL";
    std::string key = quotedName(keyField->name);
    std::string text = std::string("SELECT ") + which + " " + key + " FROM " + table;
    std::string sql = std::string("SELECT ") + which + " " + key + " FROM " + quotedName(table);
    std::vector<slParam> params;
    if (matchField) {
        std::string value = matchText(matchField);
        std::string match = quotedName(matchField->name);
        text += " WHERE " + match + " = " + quoted(value.c_str());
        sql += " WHERE " + match + " = ?";
        params.push_back(textParam(value.c_str()));
    }
    text += " ORDER BY " + key;
    sql += " ORDER BY " + key;
    logInfo("Looking for = %s", text.c_str());
    sqlite3_stmt *stmt = prepareBound(conn(h), sql, text, params);
    if (!stmt)
        return 0;
    setCurrent(stmt);
    int count = 0, rc;
    while ((rc = slStep(stmt)) == 1) {
        sqlite3_column_text(stmt, 0);
        int len = sqlite3_column_bytes(stmt, 0);
        if (len > *longest)
            *longest = len;
        count++;
    }
    if (rc < 0) {
        slEndFind(h);
        return 0;
    }
    sqlite3_reset(stmt);
    logInfo("Number Index Values = %d", count);
    return count;
}

const char *slIndexName(dbBackHandle h, int position)
{
    logInfo("Handle = %p, Index = %d", (void *)h, position);
    if (!sl.current)
        return nullptr;
    sl.onRow = slStep(sl.current) == 1;
    return sl.onRow ? (const char *)sqlite3_column_text(sl.current, 0) : nullptr;
}

int slStartChange(dbBackHandle, int bAlter, fieldDesc *keyField, const char *key)
{
    logInfo("called, bAlter = %d", bAlter);
    if (sl.current) {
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
        sl.where = name + " = " + quoted(key);
        sl.sqlWhere = name + " = ?";
        sl.whereKey = textParam(key);
    }
    return 0;
}

/* Adds an integer column of the change. */
static int setInteger(fieldDesc *field, int64_t value)
{
    if (!field)
        return -1;
    char text[NUM_TEXT_SIZE];
    numText_int(text, sizeof(text), value);
    slParam p;
    p.kind = slParam::INT;
    p.i = value;
    addToChange(field, text, p);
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
    if (numText_float(text, sizeof(text), value) < 0)
        return -1;
    slParam p;
    p.kind = slParam::REAL;
    if (!numText_toDouble(text, &p.d)) {
        logWarn("Float value of %s is not a finite number", field->name);
        return -1;
    }
    addToChange(field, text, p);
    return 0;
}

int slSetString(dbBackHandle, const char *key, fieldDesc *field, const char *value)
{
    if (!field || !value)
        return -1;
    logTrace("Key = %s, Value = %s", key ? key : "", value);
    addToChange(field, quoted(value), textParam(value));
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
    slParam p;
    p.kind = slParam::BLOB;
    p.blob = bytes;
    p.count = count;
    addToChange(field, "?", p);
    logInfo("Blob set: %d, %p", count, bytes);
    return 0;
}

/* Steps a change statement and finalizes it; the step's result, or -1 when the finalize fails. */
static int runChange(sqlite3_stmt *stmt)
{
    int rc = slStep(stmt);
    if (rc < 0) {
        slFinalize(stmt);
        return -1;
    }
    return slFinalize(stmt) < 0 ? -1 : 0;
}

int slAdd(dbBackHandle h, const char *table)
{
    if (!h || !table)
        return -1;
    if (sl.columns.size() <= 1 || sl.values.size() <= 1) {
        logWarn("List sizes too small: %d, %d", (int)sl.columns.size(), (int)sl.values.size());
        return -1;
    }
    std::string text = std::string("INSERT INTO ") + table + " (" + withoutLastSeparator(sl.columns) +
                       ") VALUES (" + withoutLastSeparator(sl.values) + ")";
    std::string sql = "INSERT INTO " + quotedName(table) + " (" + withoutLastSeparator(sl.sqlColumns) +
                      ") VALUES (" + withoutLastSeparator(sl.sqlValues) + ")";
    logInfo("Adding row = %s", text.c_str());
    sqlite3_stmt *stmt = prepareBound(conn(h), sql, text, sl.params);
    if (!stmt)
        return -1;
    int rc = slStep(stmt);
    if (rc < 0) {
        slFinalize(stmt);
        return -1;
    }
    sqlite3_int64 rowId = sqlite3_last_insert_rowid(conn(h));
    if (slFinalize(stmt) < 0)
        return -1;
    return (int)rowId;
}

int slUpdate(dbBackHandle h, const char *table)
{
    if (!h || !table)
        return -1;
    if (sl.set.size() <= 1 || sl.where.size() <= 1) {
        logWarn("List sizes too small: %d, %d", (int)sl.set.size(), (int)sl.where.size());
        return -1;
    }
    std::string text =
        std::string("UPDATE ") + table + " SET " + withoutLastSeparator(sl.set) + " WHERE " + sl.where;
    std::string sql =
        "UPDATE " + quotedName(table) + " SET " + withoutLastSeparator(sl.sqlSet) + " WHERE " + sl.sqlWhere;
    logInfo("Updating row = %s", text.c_str());
    std::vector<slParam> params = sl.params;
    params.push_back(sl.whereKey);
    sqlite3_stmt *stmt = prepareBound(conn(h), sql, text, params);
    if (!stmt)
        return -1;
    if (runChange(stmt) < 0)
        return -1;
    if (sqlite3_changes(conn(h)) == 0) {
        logWarn("No row changed by update: %s", text.c_str());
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
    std::string text = std::string("DELETE FROM ") + table + " WHERE " + name + " = " + quoted(value) + ";";
    std::string sql = "DELETE FROM " + quotedName(table) + " WHERE " + name + " = ?;";
    logInfo("Deleting row = %s", text.c_str());
    sqlite3_stmt *stmt = prepareBound(conn(h), sql, text, {textParam(value)});
    if (!stmt)
        return -1;
    return runChange(stmt);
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
    return 0;
}
