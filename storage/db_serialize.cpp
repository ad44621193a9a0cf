/*
 * The serialized tuple: a tuple flattened into bytes for another framework,
 * and rebuilt from them.
 *
 * Layout, every word a big-endian 32-bit number:
 *   0        version, 1
 *   4        N, the number of fields (labels included)
 *   8        N field headers of 32 bytes: name (17 characters at most, then
 *            zeros up to byte 18), 2 reserved bytes (written as zeros),
 *            Etype, bReadOnly, Max_len
 *   8 + 32N  the values in chain order: a string kind's text and its
 *            terminator, one word for any other kind (a password travels
 *            as 0)
 *
 * The reader treats its input as hostile: the data's length bounds the field
 * count, every value and every text's terminator; kinds must be known, text
 * sizes are bounded, and the whole input is checked before anything is
 * written, so a refused input leaves a given tuple untouched.  The rebuilt
 * tuple is one allocation: the header, the further field records behind it
 * in order, then one value slot per field, each slot 8-byte aligned (so a
 * 64-bit value or a float in it can be read in place).
 */
#include "storage/db.h"

#include "framework/log.h"

#include <climits>
#include <cstdlib>
#include <cstring>

LOG_MODULE("db", LOG_ERR | LOG_WARN);

enum {
    SERIAL_VERSION = 1,
    SERIAL_HEAD = 8,        /* version and field count */
    SERIAL_FIELD_HEAD = 32, /* one field header */
    SERIAL_NAME_BYTES = 18, /* name and its terminator */
    SERIAL_KIND_AT = 20,    /* offsets inside a field header */
    SERIAL_READONLY_AT = 24,
    SERIAL_MAXLEN_AT = 28,
    SERIAL_MAX_TEXT = 65535, /* longest Max_len a received text field may ask room for */
    SLOT_ALIGN = 8,
};

static void put32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

static uint32_t get32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

static uint32_t swap32(uint32_t v)
{
    return v >> 24 | (v >> 8 & 0xff00) | (v << 8 & 0xff0000) | v << 24;
}

/* The one word that carries a field that is not a text. */
static uint32_t valueWord(const fieldDesc *f)
{
    uint32_t word = 0;
    if (!f->pValue)
        return 0;
    if (tuple_isIntKind(f->Etype)) {
        memcpy(&word, f->pValue, sizeof(word));
    } else if (f->Etype == ET_INT64) {
        word = (uint32_t) * static_cast<const int64_t *>(f->pValue);
    } else if (f->Etype == ET_FLOAT) {
        memcpy(&word, f->pValue, sizeof(word));
    } else if (f->Etype == ET_IMAGE) {
        size_t n = f->dispWidth > 0 ? (size_t)f->dispWidth : 0;
        memcpy(&word, f->pValue, n < sizeof(word) ? n : sizeof(word));
    } else if (f->Etype == ET_LABEL) {
        /* The heading's first bytes, never past its terminator. */
        const char *text = static_cast<const char *>(f->pValue);
        size_t n = strnlen(text, sizeof(word) - 1) + 1;
        memcpy(&word, text, n);
    }
    /* A password never leaves the process; unknown kinds have no known value size. */
    return word;
}

static size_t textLen(const fieldDesc *f)
{
    if (!f->pValue)
        return 0;
    return strnlen(static_cast<const char *>(f->pValue), f->Max_len > 0 ? (size_t)f->Max_len : 0);
}

int db_serialize(const tuple *t, unsigned char *buffer, int size)
{
    if (!t || !buffer) {
        logWarn("NULL parameter: tuple = 0x%lx, buffer = 0x%lx", (unsigned long)(uintptr_t)t,
                (unsigned long)(uintptr_t)buffer);
        return -1;
    }
    long pos = SERIAL_HEAD;
    if (pos >= size) {
        logWarn("Tuple too big for given buffer: curPos = %d, bufSize = %d", (int)pos, size);
        return -1;
    }
    put32(buffer, SERIAL_VERSION);
    uint32_t count = 0;
    for (const fieldDesc *f = &t->firstField; f; f = f->next) {
        pos += SERIAL_FIELD_HEAD;
        if (pos >= size) {
            logWarn("Tuple too big for given buffer: curPos = %d, bufSize = %d", (int)pos, size);
            return -1;
        }
        unsigned char *head = buffer + pos - SERIAL_FIELD_HEAD;
        memset(head, 0, SERIAL_KIND_AT);
        memcpy(head, f->name, strnlen(f->name, TUPLE_STORED_NAME_LEN));
        put32(head + SERIAL_KIND_AT, (uint32_t)f->Etype);
        put32(head + SERIAL_READONLY_AT, (uint32_t)f->bReadOnly);
        put32(head + SERIAL_MAXLEN_AT, (uint32_t)f->Max_len);
        count++;
    }
    put32(buffer + 4, count);
    for (const fieldDesc *f = &t->firstField; f; f = f->next) {
        if (tuple_isStringKind(f->Etype)) {
            size_t len = textLen(f);
            if (pos + (long)len + 1 >= size) {
                logWarn("Tuple too big for given buffer: curPos = %d, bufSize = %d", (int)pos, size);
                return -1;
            }
            if (len)
                memcpy(buffer + pos, f->pValue, len);
            buffer[pos + (long)len] = '\0';
            pos += (long)len + 1;
        } else {
            if (pos + 4 >= size) {
                logWarn("Tuple too big for given buffer: curPos = %d, bufSize = %d", (int)pos, size);
                return -1;
            }
            put32(buffer + pos, valueWord(f));
            pos += 4;
        }
    }
    return (int)pos;
}

/* Room for one field's value in a rebuilt tuple. */
static size_t slotSize(int kind, int32_t maxLen)
{
    size_t bytes = tuple_isStringKind(kind) ? (size_t)maxLen + 1 : sizeof(int64_t);
    return (bytes + SLOT_ALIGN - 1) / SLOT_ALIGN * SLOT_ALIGN;
}

tuple *db_deSerialize(const unsigned char *data, tuple *t, int *size, int dataLen)
{
    if (!data) {
        logWarn("NULL parameter: buffer = 0x%lx", (unsigned long)(uintptr_t)data);
        return nullptr;
    }
    if (dataLen < SERIAL_HEAD + SERIAL_FIELD_HEAD) {
        logWarn("Serialized tuple of %d bytes is too short", dataLen);
        return nullptr;
    }
    uint32_t version = get32(data);
    uint32_t count = get32(data + 4);
    if (version != SERIAL_VERSION) {
        logWarn("Unknown serialized tuple version %u", version);
        return nullptr;
    }
    if (count == 0 || count > (uint32_t)(dataLen - SERIAL_HEAD) / SERIAL_FIELD_HEAD) {
        logWarn("Field count %u does not fit a serialized tuple of %d bytes", count, dataLen);
        return nullptr;
    }

    /* Check everything and work out the size before writing anything. */
    const size_t len = (size_t)dataLen;
    size_t pos = SERIAL_HEAD + (size_t)count * SERIAL_FIELD_HEAD;
    unsigned long long needed = sizeof(tuple) + (unsigned long long)(count - 1) * sizeof(fieldDesc);
    for (uint32_t i = 0; i < count; i++) {
        const unsigned char *head = data + SERIAL_HEAD + (size_t)i * SERIAL_FIELD_HEAD;
        int32_t kind = (int32_t)get32(head + SERIAL_KIND_AT);
        int32_t maxLen = (int32_t)get32(head + SERIAL_MAXLEN_AT);
        if (kind < 0 || kind >= ET_KIND_COUNT) {
            logWarn("Field %u has an unknown type %d", i, kind);
            return nullptr;
        }
        if (tuple_isStringKind(kind)) {
            if (maxLen < 0 || maxLen > SERIAL_MAX_TEXT) {
                logWarn("Field %u asks for a text of %d characters", i, maxLen);
                return nullptr;
            }
            const void *end = pos < len ? memchr(data + pos, '\0', len - pos) : nullptr;
            if (!end) {
                logWarn("Text of field %u runs past the end of the data", i);
                return nullptr;
            }
            pos = (size_t)(static_cast<const unsigned char *>(end) - data) + 1;
        } else {
            if (len - pos < 4) {
                logWarn("Value of field %u runs past the end of the data", i);
                return nullptr;
            }
            pos += 4;
        }
        needed += slotSize(kind, maxLen);
    }
    if (needed > INT_MAX) {
        logWarn("Serialized tuple needs %llu bytes", needed);
        return nullptr;
    }

    if (!t || !size || *size < (int)needed) {
        t = static_cast<tuple *>(calloc(1, (size_t)needed));
        if (!t) {
            logError("Could not allocate buffer of size %d", (int)needed);
            return nullptr;
        }
        if (size)
            *size = (int)needed;
    }
    logTrace("Needed size = %d, NumFields = %u", (int)needed, count);

    t->tableIndex = 0;
    fieldDesc *more = reinterpret_cast<fieldDesc *>(t + 1);
    unsigned char *slot = reinterpret_cast<unsigned char *>(more + (count - 1));
    pos = SERIAL_HEAD + (size_t)count * SERIAL_FIELD_HEAD;
    for (uint32_t i = 0; i < count; i++) {
        const unsigned char *head = data + SERIAL_HEAD + (size_t)i * SERIAL_FIELD_HEAD;
        fieldDesc *f = i == 0 ? &t->firstField : &more[i - 1];
        memset(f->name, 0, sizeof(f->name));
        memcpy(f->name, head, strnlen(reinterpret_cast<const char *>(head), TUPLE_STORED_NAME_LEN));
        f->Etype = (int32_t)get32(head + SERIAL_KIND_AT);
        f->bReadOnly = (int32_t)get32(head + SERIAL_READONLY_AT);
        f->Max_len = (int32_t)get32(head + SERIAL_MAXLEN_AT);
        f->next = i + 1 < count ? &more[i] : nullptr;
        f->pValue = slot;
        logTrace("Field Name = %s", f->name);
        logTrace("Etype = %d", f->Etype);
        if (tuple_isStringKind(f->Etype)) {
            const char *text = reinterpret_cast<const char *>(data + pos);
            size_t textLength = strlen(text); /* its terminator was found above */
            size_t keep = textLength < (size_t)f->Max_len ? textLength : (size_t)f->Max_len;
            memcpy(slot, text, keep);
            slot[keep] = '\0';
            pos += textLength + 1;
            logTrace("bReadOnly = %d", f->bReadOnly);
            logTrace("PcValue = %s", reinterpret_cast<char *>(slot));
            logTrace("Max_len = %d", f->Max_len);
        } else {
            uint32_t word = get32(data + pos);
            pos += 4;
            if (f->Etype == ET_INT64) {
                int64_t wide = (int32_t)word;
                memcpy(slot, &wide, sizeof(wide));
            } else {
                memset(slot, 0, sizeof(int64_t));
                memcpy(slot, &word, sizeof(word));
            }
            if (f->Etype == ET_IMAGE)
                f->dispWidth = (int32_t)sizeof(word); /* the slot is all the image there is */
            logTrace("bReadOnly = %d (%d)", f->bReadOnly, (int32_t)swap32((uint32_t)f->bReadOnly));
            logTrace("PiValue = %d", (int32_t)word);
            logTrace("Max_len = %d (%d)", f->Max_len, (int32_t)swap32((uint32_t)f->Max_len));
        }
        slot += slotSize(f->Etype, f->Max_len);
    }
    return t;
}
