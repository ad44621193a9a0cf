/*
 * Tuples: records that carry their own description.
 *
 * A tuple is a short header followed by a chain of field records.  Each field
 * names itself, gives its kind (Etype), its limits and presentation hints, and
 * points at its value.  A tuple never owns its values: pValue aims into memory
 * of whoever built the tuple, so one tuple can be re-aimed at another data
 * block without being rebuilt.  The one exception is an image field after a
 * database load: the storage layer then puts newly allocated memory (malloc)
 * behind pValue and frees the image it held before, so the tuple's owner frees
 * a loaded image.
 *
 * The record key is the first stored field: firstField, or the field after it
 * when firstField is a section label.  The storage layer turns that field's
 * value into the key text (db.h, db_keyText).
 *
 * These are plain records shared with every other module; their layout is
 * pinned below so that a change is a compile error.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/* Field kinds (Etype). */
enum {
    ET_INT = 0,           /* 32-bit signed integer */
    ET_INT64 = 1,         /* 64-bit signed integer */
    ET_FLOAT = 2,         /* 32-bit float */
    ET_STRING = 3,        /* text buffer of Max_len + 1 bytes */
    ET_INT_TEXT = 4,      /* 32-bit integer edited in a text box */
    ET_CHOICE_STRING = 5, /* text with a choices list */
    ET_CHOICE_INDEX = 6,  /* 32-bit index into the choices list */
    ET_IMAGE = 7,         /* image bytes, their count in dispWidth */
    ET_DATE = 8,          /* date text */
    ET_LONG_TEXT = 9,     /* long text */
    ET_PASSWORD = 10,     /* password text: never stored, never logged */
    ET_SYNC_BITS = 11,    /* 32-bit sync-state bits */
    ET_LABEL = 12,        /* section label: pValue is the heading text */
    ET_CHAIN_STRING = 13, /* text with a choices list chained to the next such field */
    ET_KIND_COUNT = 14
};

/* Raw RGB label image of 200 x 300 pixels: the byte count of every image this system stores. */
enum { TUPLE_LABEL_IMAGE_BYTES = 200 * 300 * 3 };

enum {
    TUPLE_NAME_SIZE = 19,       /* field name, at most 18 characters */
    TUPLE_STORED_NAME_LEN = 17, /* longest name in an SQLite column list or a serialized tuple */
    TUPLE_LABEL_SIZE = 21,      /* user label, at most 20 characters */
    TUPLE_TABLE_NAME_SIZE = 50, /* table name, at most 49 characters */
};

/* A choices list: an array of texts and their number (the sync-bits field has two in a row). */
struct fieldChoices {
    char **texts;
    int count;
};

/* Returns null when the text is acceptable, else the error text to show. */
typedef const char *(*fieldValidator)(const char *text);

struct fieldDesc {
    char name[TUPLE_NAME_SIZE];   /* column name or settings key */
    char label[TUPLE_LABEL_SIZE]; /* shown instead of name when not empty */
    int32_t Etype;
    int32_t bReadOnly;
    int32_t bHidden;
    void *pValue;
    int32_t Max_len;   /* longest text; a text buffer holds Max_len + 1 bytes */
    int32_t dispWidth; /* display width; for an image, the byte count of the value */
    int32_t bChanged;
    int32_t min;
    int32_t max;
    fieldChoices *choices;
    fieldValidator validator;
    fieldDesc *next;
};

struct tuple {
    int32_t tableIndex;
    char tableName[TUPLE_TABLE_NAME_SIZE];
    fieldDesc firstField;
    fieldDesc *cleanupField; /* column that marks rows for db_deleteCleanup, or null */
    int32_t bPending;        /* while set, a find leaves this tuple's values alone */
    int32_t ownerPlugId;
    void *thumbImage; /* the GUI's cached thumbnail; storage never touches it */
    int32_t thumbStale;
    int32_t userEvent1;
    int32_t userEvent2;
    /*
     * Set by the owner before it hands the tuple on: its image field is empty
     * because the stored image was left where it is stored (never "no image").
     * Whoever wants to show it posts this event to ownerPlugId with the
     * tuple's address as the value (compared, never read); 0: the image field
     * holds all there is.
     */
    int32_t labelEvent;
    const char *userLabel1;
    const char *userLabel2;
};

static_assert(sizeof(void *) != 8 || sizeof(fieldDesc) == 112, "fieldDesc layout changed");
static_assert(sizeof(void *) != 8 || sizeof(tuple) == 224, "tuple layout changed");
static_assert(offsetof(fieldDesc, label) == TUPLE_NAME_SIZE, "fieldDesc name and label are adjacent");

/* The string kinds: 3, 5, 8, 9, 13. */
inline bool tuple_isStringKind(int kind)
{
    return kind == ET_STRING || kind == ET_CHOICE_STRING || kind == ET_DATE || kind == ET_LONG_TEXT ||
           kind == ET_CHAIN_STRING;
}

/* The 32-bit integer kinds: 0, 4, 6, 11. */
inline bool tuple_isIntKind(int kind)
{
    return kind == ET_INT || kind == ET_INT_TEXT || kind == ET_CHOICE_INDEX || kind == ET_SYNC_BITS;
}

/* The key field: firstField, or the one after it when firstField is a section label. */
inline fieldDesc *tuple_keyField(tuple *t)
{
    if (!t)
        return nullptr;
    fieldDesc *f = &t->firstField;
    return f->Etype == ET_LABEL && f->next ? f->next : f;
}
inline const fieldDesc *tuple_keyField(const tuple *t)
{
    return tuple_keyField(const_cast<tuple *>(t));
}
