/*
 * The SQLite back-end (type 1 of the database layer): a record is a row, a
 * field is a column named by the field's name, the key text is matched
 * against the key column.  The layer reaches it through slInitOps's table;
 * the functions are public for tests and tools.  Log module "liteSQL".
 *
 * Every value and key is bound as a parameter; the log shows each statement
 * with its values written in, as SQL text.
 *
 * Module-wide state: at most one open query (a find, a key listing or a read
 * of every row, until slEndFind) and one change being built (slStartChange,
 * setters, slAdd or slUpdate) at a time, and the prepared statements kept per
 * connection until it closes.  One thread at a time.
 *
 * A locked database (another connection or process holding the lock longer
 * than the busy time-out) fails a statement as an error: slFindIndex,
 * slIndexInfo and slNextRow answer -1 then, never "no such row" or a shorter
 * count.
 */
#pragma once

#include "storage/db_backend.h"

/* How long a statement waits for a lock that another connection holds before it fails. */
enum { SL_BUSY_TIMEOUT_MS = 5000 };

dbBackHandle slOpenDb(const char *path, int encrypted);
/* Sets the connection's wait for locks (SL_BUSY_TIMEOUT_MS from the open on); 0 or -1. */
int slSetBusyTimeout(dbBackHandle h, int ms);
/* The wait for locks of the connections opened from now on (SL_BUSY_TIMEOUT_MS unless set); the one it
 * replaces. */
int slSetOpenBusyTimeout(int ms);
/* Why the last open, preparation or step of this back-end that failed did fail (a DB_FAULT_ kind), with
 * SQLite's words through text when given; DB_FAULT_NONE when none failed since slClearFault. */
int slLastFault(const char **text);
void slClearFault(void);
int slCommitDb(dbBackHandle h);
int slCloseDb(dbBackHandle h);

int slSetNum(dbBackHandle h, const char *key, fieldDesc *field, int32_t value);
int slSetNum64(dbBackHandle h, const char *key, fieldDesc *field, int64_t value);
int slSetFloat(dbBackHandle h, const char *key, fieldDesc *field, float value);
int slSetString(dbBackHandle h, const char *key, fieldDesc *field, const char *value);
int slSetBlob(dbBackHandle h, const char *key, fieldDesc *field, const void *bytes, int count);

int slFindIndex(dbBackHandle h, const char *table, fieldDesc *keyField, const char *key);
int slDelete(dbBackHandle h, const char *table, fieldDesc *field, const char *value);

int32_t slGetNum(dbBackHandle h, const char *key, fieldDesc *field, int32_t def);
int64_t slGetNum64(dbBackHandle h, const char *key, fieldDesc *field, int64_t def);
float slGetFloat(dbBackHandle h, const char *key, fieldDesc *field, float def);
const char *slGetString(dbBackHandle h, const char *key, fieldDesc *field, const char *def);
const void *slGetBlob(dbBackHandle h, const char *key, fieldDesc *field, const void *def, int *count);

int slIndexInfo(dbBackHandle h, const char *table, fieldDesc *keyField, fieldDesc *matchField, int distinct,
                int *longest);
const char *slIndexName(dbBackHandle h, int position);

int slAdd(dbBackHandle h, const char *table);
int slUpdate(dbBackHandle h, const char *table);
int slStartChange(dbBackHandle h, int bAlter, fieldDesc *keyField, const char *key);
int slEndFind(dbBackHandle h);

/*
 * One query over every row of the table in key order (every column, ordered
 * by the key column), left open like a find: each slNextRow stands the getters
 * on the next row (1), or says there is none left (0).  A column named like a
 * field of sizeOnly (a list ended by null, or null) is read as its byte count
 * (length(), which SQLite answers for a blob from the row's header without
 * reading the blob's pages): slGetNum gives that count, 0 for a NULL.  A statement that
 * cannot run (a lock held past the time-out, a damaged file) is -1 and closes
 * the query, so a caller never mistakes it for the end of the table.  Any
 * other find or listing in between ends the query; slNextRow then fails.
 */
int slFindAll(dbBackHandle h, const char *table, fieldDesc *keyField, const fieldDesc *const *sizeOnly);
int slNextRow(dbBackHandle h);

/* The table's columns from PRAGMA table_info (one allocation, freed with free), or null. */
dbColumn *slGetColumns(dbBackHandle h, const char *table);

/* One statement without parameters: prepare, step (1 row, 0 done, -1 error), finalize (0 or -1). */
void *slPrepare(dbBackHandle h, const char *statement);
int slStep(void *statement);
int slFinalize(void *statement);
