/*
 * The settings file as back-end type 0 of the database layer.
 *
 * The layer hands a record's key text and a field record; here the key text
 * names the section and the field's name the key.  The back-end handle is the
 * file's id.  Images and the SQL-only operations (slots 7, 14, 17 to 25) stay
 * empty, so the layer skips them for a settings tuple.
 */
#include "storage/db_backend.h"
#include "storage/settings_file.h"

namespace
{

int fileOf(dbBackHandle h)
{
    return h > 0 && h <= INT32_MAX ? (int)h : -1;
}

const char *keyOf(const fieldDesc *field)
{
    return field ? field->name : nullptr;
}

dbBackHandle openDb(const char *path, int encrypted)
{
    return ffLoadFile(path, encrypted);
}

/* Nothing to write is no failure here; a file that could not be written is. */
int commitDb(dbBackHandle h)
{
    return ffFileChanged(fileOf(h)) == 0 ? 0 : ffSaveFile(fileOf(h));
}

int closeDb(dbBackHandle h)
{
    return ffFreeFile(fileOf(h));
}

int setNum(dbBackHandle h, const char *key, fieldDesc *field, int32_t value)
{
    return ffSetInt(fileOf(h), key, keyOf(field), value);
}

int setNum64(dbBackHandle h, const char *key, fieldDesc *field, int64_t value)
{
    return ffSetInt64(fileOf(h), key, keyOf(field), value);
}

int setFloat(dbBackHandle h, const char *key, fieldDesc *field, float value)
{
    return ffSetFloat(fileOf(h), key, keyOf(field), value);
}

int setString(dbBackHandle h, const char *key, fieldDesc *field, const char *value)
{
    return ffSetString(fileOf(h), key, keyOf(field), value);
}

int findIndex(dbBackHandle h, const char *, fieldDesc *, const char *key)
{
    return ffSectionExists(fileOf(h), key);
}

int deleteSection(dbBackHandle h, const char *, fieldDesc *, const char *value)
{
    return ffDeleteSection(fileOf(h), value);
}

int32_t getNum(dbBackHandle h, const char *key, fieldDesc *field, int32_t def)
{
    return ffGetInt(fileOf(h), key, keyOf(field), def);
}

int64_t getNum64(dbBackHandle h, const char *key, fieldDesc *field, int64_t def)
{
    return ffGetInt64(fileOf(h), key, keyOf(field), def);
}

float getFloat(dbBackHandle h, const char *key, fieldDesc *field, float def)
{
    return ffGetFloat(fileOf(h), key, keyOf(field), def);
}

const char *getString(dbBackHandle h, const char *key, fieldDesc *field, const char *def)
{
    return ffGetString(fileOf(h), key, keyOf(field), def);
}

int indexInfo(dbBackHandle h, const char *, fieldDesc *, fieldDesc *, int, int *longest)
{
    return ffSectionInfo(fileOf(h), longest);
}

const char *indexName(dbBackHandle h, int position)
{
    return ffSectionName(fileOf(h), position);
}

} // namespace

int ffInitOps(dbOps *ops)
{
    if (!ops)
        return -1;
    ops->OpenDb = openDb;
    ops->CommitDb = commitDb;
    ops->CloseDb = closeDb;
    ops->SetNum = setNum;
    ops->SetNum64 = setNum64;
    ops->SetFloat = setFloat;
    ops->SetString = setString;
    ops->FindIndex = findIndex;
    ops->Delete = deleteSection;
    ops->GetNum = getNum;
    ops->GetNum64 = getNum64;
    ops->GetFloat = getFloat;
    ops->GetString = getString;
    ops->IndexInfo = indexInfo;
    ops->IndexName = indexName;
    return 0;
}
