/*
 * The database layer: tuples kept in a settings file (type 0) or an SQLite
 * file (type 1) behind one set of calls.
 *
 * A caller opens a database for a tuple and gets a handle number 0 to 9.  It
 * may chain up to five more tuples to the handle (blocks 1 to 5), which
 * together with block 0 make one record.  Records are found by their key: the
 * text of block 0's first stored field (db_keyText).  Results are 0, or a
 * handle, count or row id, for success and -1 for failure.  Messages go to the
 * "db" log.
 *
 * Several SQLite handles on one file share one connection, which stays open
 * until the last of them closes.  The table of block 0 is created on open, and
 * columns that a block's fields need and the table lacks are added.
 *
 * Not thread-safe: one thread at a time (start-up on the main thread, then
 * the framework thread).
 */
#pragma once

#include "storage/db_backend.h"
#include "storage/tuple.h"

#include <cstddef>

enum { DB_MAX_HANDLES = 10, DB_MAX_BLOCKS = 6, DB_PATH_SIZE = 256 };

/* Clears the handles and fills the back-ends' operation tables; 0. */
int db_init(void);
/* 1 once db_init has run in this process, else 0. */
int db_ready(void);

/* Opens a database of back-end type for t; the handle, or -1.  A path of 256 characters or more is refused.
 */
int db_open(const char *path, tuple *t, int type, int encrypted);
/*
 * Why the last SQLite open or record operation that failed did fail:
 * DB_FAULT_NONE, or a DB_FAULT_ kind (db_backend.h), with SQLite's own words
 * through text when given (good until the next database call).  Each db_open
 * forgets the faults of the calls before it.
 */
int db_lastFault(const char **text);
/* SQLite: how long each statement on the files opened from now on waits for a lock that another connection
 * or process holds before it fails (SL_BUSY_TIMEOUT_MS unless set); the wait, in ms, it replaces. */
int db_setLockWait(int ms);
/* SQLite: the same for the file of an open handle (and every handle sharing its connection); 0, or -1. */
int db_setHandleLockWait(int handle, int ms);
/* Chains t as the next block; its block index (1 to 5), or -1. */
int db_extendTuple(int handle, tuple *t);
/* Commits (a settings file is written when it changed); the back-end's result, or -1. */
int db_save(int handle);
/*
 * Groups the record operations between DB_BEGIN and DB_COMMIT so that either
 * all of them are stored or, after DB_ROLLBACK, none.  SQLite only; a settings
 * file answers 0.  0, or -1.
 */
enum { DB_BEGIN = 0, DB_COMMIT = 1, DB_ROLLBACK = 2 };
int db_transaction(int handle, int step);
/* Names (columns, keys) equal as SQLite compares them: ASCII letters without regard to case. */
bool db_nameEqual(const char *a, const char *b);
/* Saves first when save is non-zero, then closes (also when the save failed); 0, or -1 for a bad handle or a
 * failed save. */
int db_close(int handle, int save);
/* SQLite only: gives block 0's table a column for every stored field of every block; 0 or -1. */
int db_updateColumns(int handle);

/* Record operations.  block is one block index, or negative for all blocks. */
int db_addEntry(int handle, int block);    /* SQLite: the new row id; -1 on failure */
int db_updateEntry(int handle, int block); /* 0, or -1 (also when no stored record has the key) */
int db_deleteEntry(int handle);
int db_deleteCleanup(int handle, int n); /* removes the records whose cleanup field holds n */
/* 0; DB_NOT_FOUND (-1) when the record does not exist; DB_ERROR (-2) when the database could not be
 * searched (locked, damaged): the record may well exist. */
int db_findEntry(int handle, int block);
enum { DB_NOT_FOUND = -1, DB_ERROR = -2 };
/* Loads the stored key values, all or those whose matchField column holds matchField's value; their number,
 * or -1 when the list could not be read whole (nothing is loaded then). */
int db_loadIndex(int handle, fieldDesc *matchField);
/*
 * Reads every stored record in key order, one after another, into the
 * tuple's blocks (one block, or all when block is negative) as a find would
 * load it, and calls row(context) after each one.  The key field is always
 * loaded; a block with bPending set keeps its values, as in a find.  As in
 * a find, loading an image field frees the image it held: row keeps a loaded
 * image by taking it out of the field (clearing pValue).  row returns 0 to go
 * on, anything else to stop.
 *
 * SQLite reads the table in one query; row must not use the database layer
 * on the same file meanwhile (that ends the query, and the read then fails).
 * A back-end without that query is read key list first, then key by key.
 *
 * The number of records handed to row; -1 for a bad argument or when row
 * stopped the read; DB_ERROR when the records could not be read whole
 * (locked, damaged): the records handed over so far were real, but there may
 * be more.
 */
typedef int (*dbRowFn)(void *context);
int db_loadAll(int handle, int block, dbRowFn row, void *context);
/*
 * db_loadAll with a choice for the image fields: DB_LOAD_IMAGES loads them as
 * db_loadAll does; DB_DEFER_IMAGES leaves their bytes in the file (an image
 * field holds none during row, the image it held freed), and during row
 * db_storedImageBytes tells what the record stores.  A back-end without the
 * one-pass query reads every record as a find, images included (then
 * db_storedImageBytes answers -1 and the field holds its image).
 */
enum { DB_LOAD_IMAGES = 0, DB_DEFER_IMAGES = 1 };
int db_loadAllWith(int handle, int block, int images, dbRowFn row, void *context);
/* During a row call of a DB_DEFER_IMAGES read: the byte count of the image the current record stores in
 * image field f (0 for none), or -1 when f's image was loaded instead or f is no image field of the read. */
int db_storedImageBytes(const fieldDesc *f);
/*
 * Loads the image of image field f (any field record naming the column) for
 * the record stored under key, as a find loads one: the image f held is
 * freed, then f gets a newly allocated image when the record stores one of
 * the label size.  No other field, of f's tuple or another, is touched.
 * 1 loaded, 0 the record has none, DB_NOT_FOUND, or DB_ERROR (also during a
 * db_loadAll).
 */
int db_loadImage(int handle, const char *key, fieldDesc *f);
/* Key value i of the loaded list, or null. */
const char *db_getIndexEntry(int handle, int i);
/* From position from on, the first key value containing text becomes the key and its record is loaded;
 * the position, or -1. */
int db_searchIndex(int handle, const char *text, int block, int from);

/*
 * The key text of a tuple: integers "%d", 64-bit integers "%lld", floats "%f"
 * (C locale), string kinds and images their text, labels and passwords "none".
 * Writes it into buf; its length, or -1 when buf is too small.
 */
int db_keyText(const tuple *t, char *buf, size_t size);

/*
 * The flat form of a tuple: big-endian words, version 1, the number of fields,
 * a 32-byte header per field (name, kind, read-only flag, Max_len), then the
 * values (texts with their terminator, one word for anything else; a password
 * travels as 0).
 *
 * db_serialize writes t into buffer of size bytes; the bytes written, or -1.
 * db_deSerialize rebuilds a tuple from dataLen bytes of data.  When t is given
 * and *size is at least the size needed, t is refilled and returned; otherwise
 * a new tuple is allocated (the caller frees it with one free) and the needed
 * size is stored through size when that is given.  Null on any malformed input.
 */
int db_serialize(const tuple *t, unsigned char *buffer, int size);
tuple *db_deSerialize(const unsigned char *data, tuple *t, int *size, int dataLen);
