/*
 * Record operations on an open database handle: add, update, delete, find,
 * and the list of stored keys.
 *
 * Every record is found by its key text (db_keyText, from block 0's key
 * field).  Each operation goes through the back-end's operation table and
 * skips a slot the back-end leaves empty.  An operation opens and closes the
 * back-end's brackets itself (FindIndex ... EndFind, StartChange ... Add or
 * Update), so between two calls no query or change is left open.
 *
 * A write succeeds only when every field it wrote succeeded.  An image is
 * loaded only when its byte count is that of a label image (tuple.h).
 */
#include "storage/db_internal.h"

#include "framework/log.h"
#include "storage/number_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

LOG_MODULE("db", LOG_ERR | LOG_WARN);

/* The key text as a string: see db_keyText. */
static std::string keyText(const tuple *t)
{
    const fieldDesc *f = tuple_keyField(t);
    char buf[NUM_TEXT_SIZE];
    if (!f || !f->pValue)
        return "none";
    if (numText_ofField(f, buf, sizeof(buf)) >= 0)
        return buf;
    switch (f->Etype) {
    case ET_IMAGE: {
        /* Image bytes need not hold a terminator: read no further than their count. */
        const char *bytes = static_cast<const char *>(f->pValue);
        return std::string(bytes, strnlen(bytes, f->dispWidth > 0 ? (size_t)f->dispWidth : 0));
    }
    default:
        if (tuple_isStringKind(f->Etype))
            return static_cast<const char *>(f->pValue);
        return "none";
    }
}

int db_keyText(const tuple *t, char *buf, size_t size)
{
    if (!t || !buf)
        return -1;
    std::string key = keyText(t);
    if (key.size() + 1 > size)
        return -1;
    memcpy(buf, key.c_str(), key.size() + 1);
    return (int)key.size();
}

/* Checks the block argument; sets the range of blocks to work on. */
static bool blockRange(const dbHandle *h, int block, int *first, int *last, const char *func)
{
    if (block >= h->numBlocks) {
        logWarnAs(func, "Tuple block id %d out of range", block);
        return false;
    }
    *first = block < 0 ? 0 : block;
    *last = block < 0 ? h->numBlocks - 1 : block;
    return true;
}

/* A text buffer of Max_len + 1 bytes holds at most Max_len characters: cut it there. */
static void cutText(fieldDesc *f)
{
    char *text = static_cast<char *>(f->pValue);
    size_t max = f->Max_len > 0 ? (size_t)f->Max_len : 0;
    if (strnlen(text, max + 1) > max)
        text[max] = '\0';
}

/*
 * Writes the fields of blocks first to last through the setters.  Adding, an
 * integer field named like the key field is left out: the back-end assigns
 * the key.  The result is -1 when no field was written or any write failed.
 */
static int writeBlocks(dbHandle *h, const char *key, int first, int last, bool adding, const char *func)
{
    const dbOps *ops = db_opsOf(h);
    const fieldDesc *keyField = tuple_keyField(h->blocks[0]);
    int result = -1;
    bool failed = false;
    for (int b = first; b <= last; b++) {
        tuple *t = h->blocks[b];
        if (!t)
            continue;
        for (fieldDesc *f = &t->firstField; f; f = f->next) {
            int kind = f->Etype;
            if (kind == ET_LABEL) {
                result = 0;
                continue;
            }
            if (kind == ET_PASSWORD || kind < 0 || kind >= ET_KIND_COUNT) {
                logWarnAs(func, "Unknown field type: %d", kind);
                continue;
            }
            if (!f->pValue && kind != ET_IMAGE) {
                logWarnAs(func, "Field %s has no value", f->name);
                failed = true;
                continue;
            }
            int rc;
            if (kind == ET_INT || kind == ET_CHOICE_INDEX || kind == ET_SYNC_BITS || kind == ET_INT_TEXT) {
                if (adding && kind != ET_INT_TEXT && strcmp(f->name, keyField->name) == 0)
                    continue;
                if (!ops->SetNum)
                    continue;
                rc = ops->SetNum(h->backHandle, key, f, *static_cast<int32_t *>(f->pValue));
            } else if (kind == ET_INT64) {
                if (!ops->SetNum64)
                    continue;
                rc = ops->SetNum64(h->backHandle, key, f, *static_cast<int64_t *>(f->pValue));
            } else if (kind == ET_FLOAT) {
                if (!ops->SetFloat)
                    continue;
                float value = *static_cast<float *>(f->pValue);
                if (!std::isfinite(value)) {
                    logWarnAs(func, "Float value of %s is not a finite number: not stored", f->name);
                    rc = -1;
                } else {
                    rc = ops->SetFloat(h->backHandle, key, f, value);
                }
            } else if (kind == ET_IMAGE) {
                if (!ops->SetBlob)
                    continue;
                rc = ops->SetBlob(h->backHandle, key, f, f->pValue, f->dispWidth);
            } else { /* the string kinds */
                if (!ops->SetString)
                    continue;
                cutText(f);
                rc = ops->SetString(h->backHandle, key, f, static_cast<const char *>(f->pValue));
            }
            result = rc;
            if (rc < 0)
                failed = true;
        }
        if (adding)
            t->bPending = 0;
    }
    return failed ? -1 : result;
}

int db_addEntry(int handle, int block)
{
    dbHandle *h = db_handleAt(handle, true, __func__);
    int first, last;
    if (!h || !blockRange(h, block, &first, &last, __func__))
        return -1;
    const dbOps *ops = db_opsOf(h);
    tuple *t0 = h->blocks[0];
    fieldDesc *keyField = tuple_keyField(t0);
    std::string key = keyText(t0);
    int result = -1;
    if (!ops->StartChange || ops->StartChange(h->backHandle, 0, keyField, key.c_str()) >= 0)
        result = writeBlocks(h, key.c_str(), first, last, true, __func__);
    if (result >= 0 && ops->Add) {
        result = ops->Add(h->backHandle, t0->tableName);
        if (result >= 0 && tuple_isIntKind(keyField->Etype) && keyField->pValue)
            *static_cast<int32_t *>(keyField->pValue) = result;
    }
    logTrace("Entry %s added to databse %s - %s", key.c_str(), h->dbPath,
             result < 0 ? "failed" : "successful");
    return result;
}

int db_updateEntry(int handle, int block)
{
    dbHandle *h = db_handleAt(handle, true, __func__);
    int first, last;
    if (!h || !blockRange(h, block, &first, &last, __func__))
        return -1;
    const dbOps *ops = db_opsOf(h);
    tuple *t0 = h->blocks[0];
    fieldDesc *keyField = tuple_keyField(t0);
    std::string key = keyText(t0);
    if (ops->FindIndex && ops->FindIndex(h->backHandle, t0->tableName, keyField, key.c_str()) < 0) {
        logWarn("Cannot find index %s to update", key.c_str());
        if (ops->EndFind)
            ops->EndFind(h->backHandle);
        return -1;
    }
    if (ops->EndFind)
        ops->EndFind(h->backHandle);
    int result = -1;
    if (!ops->StartChange || ops->StartChange(h->backHandle, 1, keyField, key.c_str()) >= 0)
        result = writeBlocks(h, key.c_str(), first, last, false, __func__);
    if (result >= 0 && ops->Update)
        result = ops->Update(h->backHandle, t0->tableName);
    logTrace("Entry %s updated in databse %s - %s", key.c_str(), h->dbPath,
             result < 0 ? "failed" : "successful");
    return result;
}

int db_deleteEntry(int handle)
{
    dbHandle *h = db_handleAt(handle, true, __func__);
    if (!h)
        return -1;
    const dbOps *ops = db_opsOf(h);
    tuple *t0 = h->blocks[0];
    std::string key = keyText(t0);
    int result =
        ops->Delete ? ops->Delete(h->backHandle, t0->tableName, tuple_keyField(t0), key.c_str()) : -1;
    logInfo("Entry %s deleted from databse %s - %s", key.c_str(), h->dbPath,
            result < 0 ? "failed" : "successful");
    return result;
}

int db_deleteCleanup(int handle, int n)
{
    dbHandle *h = db_handleAt(handle, true, __func__);
    if (!h)
        return -1;
    const dbOps *ops = db_opsOf(h);
    tuple *t0 = h->blocks[0];
    char text[NUM_TEXT_SIZE];
    numText_int(text, sizeof(text), n);
    int result = ops->Delete ? ops->Delete(h->backHandle, t0->tableName, t0->cleanupField, text) : -1;
    logTrace("Delete cleanup on databse %s - %s", h->dbPath, result < 0 ? "failed" : "successful");
    return result;
}

/* Loads one image field: only a blob of exactly the expected byte count becomes the field's image. */
static void loadImage(dbHandle *h, const char *key, fieldDesc *f)
{
    const dbOps *ops = db_opsOf(h);
    free(f->pValue);
    f->pValue = nullptr;
    int count = 0;
    const void *bytes = ops->GetBlob(h->backHandle, key, f, nullptr, &count);
    if (!bytes || count <= 0)
        return;
    /* Every image of this system is a raw label image; dispWidth tells the size of the value held
     * now (0 when none), not the size to expect, so it cannot vouch for the stored bytes. */
    const int expected = TUPLE_LABEL_IMAGE_BYTES;
    if (count != expected) {
        logWarnAs("db_findEntry", "Image %s of entry %s holds %d bytes, not the %d expected: not loaded",
                  f->name, key, count, expected);
        return;
    }
    void *copy = malloc((size_t)count);
    if (!copy) {
        logErrorAs("db_findEntry", "Out of memory for image %s of %d bytes", f->name, count);
        return;
    }
    memcpy(copy, bytes, (size_t)count);
    f->pValue = copy;
    f->dispWidth = count;
}

/*
 * A read of every record that leaves the images in the file (db_loadAllWith,
 * DB_DEFER_IMAGES): the back-end's query gives each image column as its byte
 * count, kept here per image field for the row call to ask.
 */
static bool deferImages = false;
static std::vector<std::pair<const fieldDesc *, int>> storedImages;

/* An image field in a read that defers images: no image, and the byte count the record stores noted. */
static void noteImage(dbHandle *h, const char *key, fieldDesc *f)
{
    const dbOps *ops = db_opsOf(h);
    free(f->pValue);
    f->pValue = nullptr;
    f->dispWidth = 0;
    int bytes = ops->GetNum ? ops->GetNum(h->backHandle, key, f, 0) : 0;
    for (auto &seen : storedImages)
        if (seen.first == f) {
            seen.second = bytes;
            return;
        }
    storedImages.emplace_back(f, bytes);
}

/* Reads one field from the record the back-end's query stands on. */
static void readField(dbHandle *h, const char *key, fieldDesc *f)
{
    const dbOps *ops = db_opsOf(h);
    dbBackHandle back = h->backHandle;
    int kind = f->Etype;
    if (kind == ET_LABEL)
        return;
    if (kind == ET_PASSWORD || kind < 0 || kind >= ET_KIND_COUNT) {
        logWarnAs("db_findEntry", "Unknown field type: %d", kind);
        return;
    }
    if (kind == ET_IMAGE) {
        if (deferImages)
            noteImage(h, key, f);
        else if (ops->GetBlob)
            loadImage(h, key, f);
        return;
    }
    if (!f->pValue)
        return;
    if (tuple_isIntKind(kind)) {
        int32_t *v = static_cast<int32_t *>(f->pValue);
        if (ops->GetNum)
            *v = ops->GetNum(back, key, f, *v);
    } else if (kind == ET_INT64) {
        int64_t *v = static_cast<int64_t *>(f->pValue);
        if (ops->GetNum64)
            *v = ops->GetNum64(back, key, f, *v);
    } else if (kind == ET_FLOAT) {
        float *v = static_cast<float *>(f->pValue);
        if (ops->GetFloat)
            *v = ops->GetFloat(back, key, f, *v);
    } else if (ops->GetString) {
        char *buf = static_cast<char *>(f->pValue);
        size_t max = f->Max_len > 0 ? (size_t)f->Max_len : 0;
        const char *text = ops->GetString(back, key, f, buf);
        if (text && text != buf) {
            size_t len = strnlen(text, max);
            memmove(buf, text, len);
            buf[len] = '\0';
        } else {
            cutText(f);
        }
    }
}

/* Reads the fields of one block, all but `skip`, from the record the back-end's query stands on. */
static void readBlock(dbHandle *h, const char *key, tuple *t, const fieldDesc *skip = nullptr)
{
    for (fieldDesc *f = &t->firstField; f; f = f->next)
        if (f != skip)
            readField(h, key, f);
}

/*
 * Stands the back-end's find on the record stored under key, lets read take
 * what it needs from it and ends the find: 0, DB_NOT_FOUND, or DB_ERROR for a
 * find that could not run (it says nothing about the record: it is no
 * "missing").
 */
template <typename Read> static int readStored(dbHandle *h, const char *key, Read read)
{
    const dbOps *ops = db_opsOf(h);
    tuple *t0 = h->blocks[0];
    int found = ops->FindIndex ? ops->FindIndex(h->backHandle, t0->tableName, tuple_keyField(t0), key) : 0;
    if (found < 0)
        logWarnAs("db_findEntry", "Cannot look for entry %s in database %s", key, h->dbPath);
    else if (found == 0)
        logInfoAs("db_findEntry", "Cannot find index %s", key);
    else
        read();
    if (ops->EndFind)
        ops->EndFind(h->backHandle);
    return found < 0 ? DB_ERROR : found == 0 ? DB_NOT_FOUND : 0;
}

int db_findEntry(int handle, int block)
{
    dbHandle *h = db_handleAt(handle, true, __func__);
    int first, last;
    if (!h || !blockRange(h, block, &first, &last, __func__))
        return -1;
    std::string key = keyText(h->blocks[0]);
    int rc = readStored(h, key.c_str(), [&] {
        for (int b = first; b <= last; b++)
            if (h->blocks[b] && !h->blocks[b]->bPending)
                readBlock(h, key.c_str(), h->blocks[b]);
    });
    if (rc == 0)
        logTrace("Entry %s retrieved from database %s", key.c_str(), h->dbPath);
    return rc;
}

int db_loadIndex(int handle, fieldDesc *matchField)
{
    dbHandle *h = db_handleAt(handle, true, __func__);
    if (!h)
        return -1;
    db_freeIndex(h);
    const dbOps *ops = db_opsOf(h);
    tuple *t0 = h->blocks[0];
    int longest = 0;
    int count = ops->IndexInfo ? ops->IndexInfo(h->backHandle, t0->tableName, tuple_keyField(t0), matchField,
                                                matchField != nullptr, &longest)
                               : 0;
    if (count <= 0) {
        if (ops->EndFind)
            ops->EndFind(h->backHandle);
        if (count < 0)
            logWarn("Cannot list the entries of database %s, table %s", h->dbPath, t0->tableName);
        return count < 0 ? -1 : 0;
    }
    if (longest < 0)
        longest = 0;
    char *list = static_cast<char *>(calloc((size_t)count, (size_t)longest + 1));
    if (!list) {
        logError("Out of memory, errno = %d", errno);
        if (ops->EndFind)
            ops->EndFind(h->backHandle);
        return -1;
    }
    for (int i = 0; i < count && ops->IndexName; i++) {
        const char *value = ops->IndexName(h->backHandle, i);
        if (value) {
            char *entry = list + (size_t)i * ((size_t)longest + 1);
            memcpy(entry, value, strnlen(value, (size_t)longest));
        }
    }
    if (ops->EndFind)
        ops->EndFind(h->backHandle);
    h->indexList = list;
    h->numIndex = count;
    h->indexLen = longest;
    if (matchField)
        logTrace("Index list loaded from database %s, table %s, field %s", h->dbPath, t0->tableName,
                 matchField->name);
    else
        logTrace("Index list loaded from database %s, table %s", h->dbPath, t0->tableName);
    return count;
}

static void setKeyValue(fieldDesc *f, const char *text);

/* A load of every record is running: its query must not be started again from inside row. */
static bool loadingAll = false;

/* db_loadAll on a back-end without a one-pass query: the key list, then a find per key. */
static int loadByKeys(int handle, dbHandle *h, int block, dbRowFn row, void *context)
{
    int count = db_loadIndex(handle, nullptr);
    if (count < 0)
        return DB_ERROR;
    fieldDesc *keyField = tuple_keyField(h->blocks[0]);
    int handed = 0;
    for (int i = 0; i < count; i++) {
        setKeyValue(keyField, db_getIndexEntry(handle, i));
        int found = db_findEntry(handle, block);
        if (found == DB_NOT_FOUND)
            continue; /* removed since the list was read */
        if (found < 0)
            return DB_ERROR;
        handed++;
        if (row(context) != 0)
            return -1;
    }
    return handed;
}

/* The image fields of the blocks a read loads, ended by null. */
static std::vector<const fieldDesc *> imageFields(const dbHandle *h, int first, int last)
{
    std::vector<const fieldDesc *> out;
    for (int b = first; b <= last; b++)
        for (const fieldDesc *f = h->blocks[b] ? &h->blocks[b]->firstField : nullptr; f; f = f->next)
            if (f->Etype == ET_IMAGE)
                out.push_back(f);
    out.push_back(nullptr);
    return out;
}

int db_loadAll(int handle, int block, dbRowFn row, void *context)
{
    return db_loadAllWith(handle, block, DB_LOAD_IMAGES, row, context);
}

int db_storedImageBytes(const fieldDesc *f)
{
    if (!deferImages)
        return -1;
    for (const auto &seen : storedImages)
        if (seen.first == f)
            return seen.second;
    return -1;
}

int db_loadImage(int handle, const char *key, fieldDesc *f)
{
    dbHandle *h = db_handleAt(handle, true, __func__);
    if (!h || !key || !f || f->Etype != ET_IMAGE || loadingAll) {
        logWarn("Cannot load an image: bad argument, or every entry is being loaded");
        return DB_ERROR;
    }
    /* Outside a db_loadAll images are never deferred: the field is read as a find reads it. */
    int rc = readStored(h, key, [&] { readField(h, key, f); });
    return rc < 0 ? rc : f->pValue ? 1 : 0;
}

int db_loadAllWith(int handle, int block, int images, dbRowFn row, void *context)
{
    dbHandle *h = db_handleAt(handle, true, __func__);
    int first, last;
    if (!h || !blockRange(h, block, &first, &last, __func__))
        return -1;
    if (!row) {
        logWarn("Null parameter when loading every entry");
        return -1;
    }
    if (loadingAll) {
        logWarn("Every entry is being loaded already");
        return -1;
    }
    const dbOps *ops = db_opsOf(h);
    tuple *t0 = h->blocks[0];
    fieldDesc *keyField = tuple_keyField(t0);
    int result;
    std::vector<const fieldDesc *> deferred = imageFields(h, first, last);
    loadingAll = true;
    if (!ops->FindAll || !ops->NextRow) {
        /* Key by key, each record is a find: its images come with it. */
        result = loadByKeys(handle, h, block, row, context);
    } else if (ops->FindAll(h->backHandle, t0->tableName, keyField,
                            images == DB_DEFER_IMAGES ? deferred.data() : nullptr) < 0) {
        result = DB_ERROR;
    } else {
        deferImages = images == DB_DEFER_IMAGES;
        storedImages.clear();
        int handed = 0, rc = 0;
        bool stopped = false;
        while (!stopped && (rc = ops->NextRow(h->backHandle)) == 1) {
            /* The key first: it names the record in what the other fields' loads may log. */
            readField(h, "", keyField);
            std::string key = keyText(t0);
            for (int b = first; b <= last; b++)
                if (h->blocks[b] && !h->blocks[b]->bPending)
                    readBlock(h, key.c_str(), h->blocks[b], keyField);
            logTrace("Entry %s retrieved from database %s", key.c_str(), h->dbPath);
            handed++;
            stopped = row(context) != 0;
        }
        if (ops->EndFind)
            ops->EndFind(h->backHandle);
        result = stopped ? -1 : rc < 0 ? DB_ERROR : handed;
        deferImages = false;
        storedImages.clear();
    }
    loadingAll = false;
    if (result == DB_ERROR)
        logWarn("Cannot read every entry of database %s, table %s", h->dbPath, t0->tableName);
    else if (result >= 0)
        logTrace("Every entry loaded from database %s, table %s: %d", h->dbPath, t0->tableName, result);
    return result;
}

const char *db_getIndexEntry(int handle, int i)
{
    dbHandle *h = db_handleAt(handle, false, __func__);
    if (!h || !h->indexList || i < 0 || i >= h->numIndex)
        return nullptr;
    return h->indexList + (size_t)i * ((size_t)h->indexLen + 1);
}

/* Makes a key text the value of the tuple's key field. */
static void setKeyValue(fieldDesc *f, const char *text)
{
    if (!f->pValue)
        return;
    int64_t i;
    double d;
    if (tuple_isStringKind(f->Etype)) {
        char *buf = static_cast<char *>(f->pValue);
        size_t len = strnlen(text, f->Max_len > 0 ? (size_t)f->Max_len : 0);
        memmove(buf, text, len);
        buf[len] = '\0';
    } else if (tuple_isIntKind(f->Etype) && numText_toInt64(text, &i)) {
        *static_cast<int32_t *>(f->pValue) = (int32_t)i;
    } else if (f->Etype == ET_INT64 && numText_toInt64(text, &i)) {
        *static_cast<int64_t *>(f->pValue) = i;
    } else if (f->Etype == ET_FLOAT && numText_toDouble(text, &d)) {
        *static_cast<float *>(f->pValue) = (float)d;
    }
}

int db_searchIndex(int handle, const char *text, int block, int from)
{
    dbHandle *h = db_handleAt(handle, false, __func__);
    if (!h || !text)
        return -1;
    for (int i = from < 0 ? 0 : from; i < h->numIndex; i++) {
        const char *entry = db_getIndexEntry(handle, i);
        if (!strstr(entry, text))
            continue;
        setKeyValue(tuple_keyField(h->blocks[0]), entry);
        return db_findEntry(handle, block) < 0 ? -1 : i;
    }
    return -1;
}
