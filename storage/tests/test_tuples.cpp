/*
 * Builds tuples whose values live in memory the builder owns, and opens short-lived SQLite
 * connections that change, read or lock a database file independently of other connections. Fields
 * are chained in the order they are added, and an index returned by add is how the setters find a
 * field again. Text and numbers sit in zeroed buffers sized when the field is added, while image
 * bytes are malloc memory freed with the tuple.
 */
#include "storage/tests/test_tuples.h"

#include "platform/platform.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

TestTuple::TestTuple(const char *table)
{
    snprintf(t_.tableName, sizeof(t_.tableName), "%s", table);
}

TestTuple::~TestTuple()
{
    // An image that was never set still has a null pValue, which free accepts.
    for (int i = 0; i < count_; i++)
        if (field(i).Etype == ET_IMAGE)
            free(field(i).pValue);
}

fieldDesc &TestTuple::field(int i)
{
    if (i < 0 || i >= count_)
        throw std::out_of_range("no such field");
    return i == 0 ? t_.firstField : more_[(size_t)i - 1];
}

int TestTuple::add(const char *name, int kind, int maxLen)
{
    // Growing a deque at its end leaves existing elements in place, so next links and field
    // references stay valid.
    fieldDesc *f = count_ == 0 ? &t_.firstField : &more_.emplace_back();
    *f = fieldDesc{};
    snprintf(f->name, sizeof(f->name), "%s", name);
    f->Etype = kind;
    f->Max_len = maxLen;
    if (kind != ET_IMAGE) {
        size_t bytes =
            tuple_isStringKind(kind) || kind == ET_PASSWORD || kind == ET_LABEL ? (size_t)maxLen + 1 : 8;
        // Whole int64_t words keep numeric values aligned: maxLen 18 needs 19 bytes, and (19 + 7)
        // / 8 gives 3 words.
        values_.emplace_back((bytes + 7) / 8, 0);
        f->pValue = values_.back().data();
    }
    // count_ is not yet raised, so count_ - 1 is the previous last field.
    if (count_ > 0)
        field(count_ - 1).next = f;
    return count_++;
}

int TestTuple::addLabel(const char *heading)
{
    int i = add("", ET_LABEL, (int)strlen(heading));
    setText(i, heading);
    return i;
}

void TestTuple::setText(int i, const char *value)
{
    fieldDesc &f = field(i);
    // Longer text is cut to Max_len characters plus the terminator.
    size_t room = (size_t)f.Max_len + 1;
    snprintf(static_cast<char *>(f.pValue), room, "%s", value);
}

void TestTuple::setImage(int i, int count, int seed)
{
    fieldDesc &f = field(i);
    free(f.pValue);
    unsigned char *bytes = static_cast<unsigned char *>(malloc((size_t)count));
    for (int k = 0; k < count; k++)
        bytes[k] = (unsigned char)((seed + k) % 251);
    f.pValue = bytes;
    f.dispWidth = count;
}

bool imageMatches(const unsigned char *bytes, int count, int seed)
{
    if (!bytes)
        return false;
    for (int k = 0; k < count; k++)
        if (bytes[k] != (unsigned char)((seed + k) % 251))
            return false;
    return true;
}

std::string tempPath(const char *name)
{
    char dir[1024];
    if (plat_tempDir(dir, sizeof(dir)) < 0)
        snprintf(dir, sizeof(dir), "/tmp");
    return std::string(dir) + "/" + name;
}

bool execSql(const std::string &path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

ExclusiveLock::ExclusiveLock(const std::string &path)
{
    held_ = sqlite3_open(path.c_str(), &db_) == SQLITE_OK &&
            sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

ExclusiveLock::~ExclusiveLock()
{
    release();
    sqlite3_close(db_);
}

void ExclusiveLock::release()
{
    if (held_)
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    // Makes a second release a no-op, so the destructor may follow an explicit call.
    held_ = false;
}

std::string querySql(const std::string &path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *stmt = nullptr;
    std::string out;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        // SQLite owns this text until the statement is finalized, so it is copied into out first.
        const unsigned char *text = sqlite3_column_text(stmt, 0);
        out = text ? (const char *)text : "NULL";
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}
