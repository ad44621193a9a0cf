/*
 * Small tuples for the storage tests, built field by field with their own
 * value memory, and helpers for a database file in the test's temporary
 * folder.
 */
#pragma once

#include "storage/tuple.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct sqlite3;

class TestTuple
{
  public:
    explicit TestTuple(const char *table);
    ~TestTuple();
    TestTuple(const TestTuple &) = delete;
    TestTuple &operator=(const TestTuple &) = delete;

    /* Adds a field with value memory for its kind (a text buffer of maxLen + 1 bytes); its index. */
    int add(const char *name, int kind, int maxLen = 0);
    /* Adds a section label with the heading text. */
    int addLabel(const char *heading);

    tuple *get()
    {
        return &t_;
    }
    fieldDesc &field(int i);
    int32_t &i32(int i)
    {
        return *static_cast<int32_t *>(field(i).pValue);
    }
    int64_t &i64(int i)
    {
        return *static_cast<int64_t *>(field(i).pValue);
    }
    float &f32(int i)
    {
        return *static_cast<float *>(field(i).pValue);
    }
    char *text(int i)
    {
        return static_cast<char *>(field(i).pValue);
    }
    void setText(int i, const char *value);
    /* Gives an image field count bytes of malloc'd memory, byte k = (seed + k) % 251. */
    void setImage(int i, int count, int seed);
    const unsigned char *image(int i)
    {
        return static_cast<const unsigned char *>(field(i).pValue);
    }

  private:
    tuple t_{};
    std::deque<fieldDesc> more_;
    std::deque<std::vector<int64_t>> values_;
    int count_ = 0;
};

/* A path in the test's temporary folder. */
std::string tempPath(const char *name);
/* Runs SQL on the file with a connection of its own; true on success. */
bool execSql(const std::string &path, const std::string &sql);
/* The first column of the first row of a query as text ("" when none, "NULL" for NULL). */
std::string querySql(const std::string &path, const std::string &sql);
/* A second connection to a database file that holds its exclusive lock (no other connection can read or
 * write) from construction until release or destruction, as a backup or the sqlite3 tool may. */
class ExclusiveLock
{
  public:
    explicit ExclusiveLock(const std::string &path);
    ~ExclusiveLock();
    ExclusiveLock(const ExclusiveLock &) = delete;
    ExclusiveLock &operator=(const ExclusiveLock &) = delete;
    bool held() const
    {
        return held_;
    }
    void release();

  private:
    sqlite3 *db_ = nullptr;
    bool held_ = false;
};

/* True when the image holds count bytes made by setImage with seed. */
bool imageMatches(const unsigned char *bytes, int count, int seed);
