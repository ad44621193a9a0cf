/*
 * The database layer's own state, shared by its files (db.cpp for handles,
 * db_record.cpp for the record operations).  Not for other modules.
 */
#pragma once

#include "storage/db.h"

struct dbHandle {
    int32_t bInUse;
    char dbPath[DB_PATH_SIZE];
    int32_t dbType;
    dbBackHandle backHandle;
    int32_t numBlocks;
    tuple *blocks[DB_MAX_BLOCKS];
    dbColumn *columns; /* SQLite: the table's columns as last read */
    int32_t numIndex;
    int32_t indexLen;
    char *indexList; /* numIndex entries of indexLen + 1 bytes */
};

/* The open handle, or null (after the warning "Invalid DB Handle %d" when warn is set). */
dbHandle *db_handleAt(int handle, bool warn, const char *func);
/* The operation table of a handle's back-end type. */
const dbOps *db_opsOf(const dbHandle *h);
/* Releases a handle's index list. */
void db_freeIndex(dbHandle *h);
