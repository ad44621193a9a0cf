/*
 * What a storage back-end gives the database layer: one operation table.
 *
 * The layer (db.h) keeps records in one of two back-ends behind the same
 * calls.  Each back-end type has one dbOps table of 28 slots; db_init clears
 * it and calls the back-end's initialiser, which fills the slots it supports
 * and returns 0 or more.  The table is valid when that result is not negative
 * and slots 0, 1 and 2 are filled.  A slot left null is skipped by the layer:
 * that operation simply does not happen for the back-end.
 *
 *   type 0  settings file   int ffInitOps(dbOps *ops)   (storage/settings_*.cpp)
 *   type 1  SQLite          int slInitOps(dbOps *ops)   (storage/sqlite_backend.cpp)
 *
 * To plug in, a back-end defines its initialiser with the name above and
 * fills the slots; db.cpp's list of initialisers names both.  The back-end
 * handle (dbBackHandle) is pointer-sized: an SQLite connection's address or a
 * settings file's id; 0 means none.
 *
 * "key" arguments are the record's key text (db_keyText); "field" is a
 * fieldDesc whose name is the column or settings key; "table" is block 0's
 * tableName.  The settings file implements 0-6, 8-13, 15 and 16.
 *
 * Slots 26 and 27 read every record in one pass: FindAll opens one query over
 * the whole table in key order, each NextRow makes the next record the one
 * the getters (10-14) read, and EndFind closes it.  A back-end without them
 * is read key by key (db_loadAll).  The fields FindAll is given as sizeOnly
 * (a list ended by null, or null) are images whose bytes the query does not
 * read: GetNum of such a field answers the byte count its column holds (0 for
 * none), and GetBlob nothing.
 */
#pragma once

#include "storage/tuple.h"

#include <cstdint>

typedef intptr_t dbBackHandle;

/* One column of an SQLite table as last read (slGetColumns); one allocation per list. */
enum { DB_COLUMN_NAME_SIZE = 20 };
enum { DB_COL_INTEGER = 0, DB_COL_REAL = 2, DB_COL_TEXT = 3 };
struct dbColumn {
    char colName[DB_COLUMN_NAME_SIZE];
    int32_t colType; /* DB_COL_INTEGER, DB_COL_REAL or DB_COL_TEXT */
    dbColumn *next;
};

struct dbOps {
    int32_t bValid;
    /*  0 */ dbBackHandle (*OpenDb)(const char *path, int encrypted); /* handle, or 0 */
    /*  1 */ int (*CommitDb)(dbBackHandle h);                         /* make changes durable; 0 or -1 */
    /*  2 */ int (*CloseDb)(dbBackHandle h);                          /* release the handle */
    /*  3 */ int (*SetNum)(dbBackHandle h, const char *key, fieldDesc *field, int32_t value);
    /*  4 */ int (*SetNum64)(dbBackHandle h, const char *key, fieldDesc *field, int64_t value);
    /*  5 */ int (*SetFloat)(dbBackHandle h, const char *key, fieldDesc *field, float value);
    /*  6 */ int (*SetString)(dbBackHandle h, const char *key, fieldDesc *field, const char *value);
    /*  7 */ int (*SetBlob)(dbBackHandle h, const char *key, fieldDesc *field, const void *bytes, int count);
    /*  8 */ int (*FindIndex)(dbBackHandle h, const char *table, fieldDesc *keyField,
                              const char *key); /* > 0 exists, 0 not, < 0 error */
    /*  9 */ int (*Delete)(dbBackHandle h, const char *table, fieldDesc *field, const char *value);
    /* 10 */ int32_t (*GetNum)(dbBackHandle h, const char *key, fieldDesc *field, int32_t def);
    /* 11 */ int64_t (*GetNum64)(dbBackHandle h, const char *key, fieldDesc *field, int64_t def);
    /* 12 */ float (*GetFloat)(dbBackHandle h, const char *key, fieldDesc *field, float def);
    /* 13 */ const char *(*GetString)(dbBackHandle h, const char *key, fieldDesc *field, const char *def);
    /* 14 */ const void *(*GetBlob)(dbBackHandle h, const char *key, fieldDesc *field, const void *def,
                                    int *count);
    /* 15 */ int (*IndexInfo)(dbBackHandle h, const char *table, fieldDesc *keyField, fieldDesc *matchField,
                              int distinct, int *longest); /* number of key values */
    /* 16 */ const char *(*IndexName)(dbBackHandle h, int position);
    /* 17 */ void *reserved17;                                 /* never filled, never called */
    /* 18 */ int (*Add)(dbBackHandle h, const char *table);    /* new row id, or -1 */
    /* 19 */ int (*Update)(dbBackHandle h, const char *table); /* 0, or -1 (also when no row changed) */
    /* 20 */ int (*StartChange)(dbBackHandle h, int bAlter, fieldDesc *keyField, const char *key);
    /* 21 */ int (*EndFind)(dbBackHandle h);
    /* 22 */ dbColumn *(*GetColumns)(dbBackHandle h, const char *table); /* null: no such table */
    /* 23 */ void *(*Prepare)(dbBackHandle h, const char *statement);
    /* 24 */ int (*Step)(void *statement); /* 1 row, 0 done, -1 error */
    /* 25 */ int (*Finalize)(void *statement);
    /* 26 */ int (*FindAll)(dbBackHandle h, const char *table, fieldDesc *keyField,
                            const fieldDesc *const *sizeOnly); /* 0, or -1 */
    /* 27 */ int (*NextRow)(dbBackHandle h); /* 1 on the next record, 0 after the last, -1 error */
};

static_assert(offsetof(dbOps, Finalize) == offsetof(dbOps, OpenDb) + 25 * sizeof(void *),
              "dbOps holds 26 consecutive slots");
static_assert(offsetof(dbOps, NextRow) == offsetof(dbOps, OpenDb) + 27 * sizeof(void *),
              "the one-pass slots follow the 26");

enum { DB_TYPE_SETTINGS = 0, DB_TYPE_SQLITE = 1, DB_TYPE_COUNT = 2 };

/* Why an SQLite file could not be used (db_lastFault). */
enum {
    DB_FAULT_NONE = 0,
    DB_FAULT_LOCKED = 1,       /* another connection or process held a lock past the wait */
    DB_FAULT_NOT_DATABASE = 2, /* the file is no SQLite database */
    DB_FAULT_DAMAGED = 3,      /* an SQLite database whose pages do not read right */
    DB_FAULT_CANNOT_OPEN = 4,  /* no file could be opened or made there (a folder, no permission) */
    DB_FAULT_NOT_TABLE = 5,    /* the table's name is taken by a view or an index */
    DB_FAULT_OTHER = 6,
};

/* Back-end initialisers, called by db_init in type order. */
int ffInitOps(dbOps *ops);
int slInitOps(dbOps *ops);
