/*
 * Storage throughput: a wine-like record of 27 fields (two section labels,
 * texts, numbers, floats, sync bits and one 180000-byte label image) kept in
 * an SQLite file through the database layer, against the same work done with
 * plain sqlite3 calls in this program.
 *
 * Phases, each over every row: add, load the key list, find by key, update,
 * delete.  The plain side prepares each statement once and rebinds it per
 * row, as a hand-written program would; both sides commit every statement by
 * itself and copy every loaded value (the image included) out of SQLite.  The
 * ratio column is plain time / layer time: 1.0 means no overhead.  Every
 * phase's ratio comes from the same run, so a load that other programs put on
 * the machine meanwhile weighs on both sides alike.
 *
 *   storage_bench [--no-images] [rows]
 *
 * rows defaults to 10000, which with images needs about 3.6 GB of disk.
 * --no-images stores the records without their label image: the layer's own
 * cost then stands out, no longer hidden behind the image bytes.
 */
#include "platform/platform.h"
#include "storage/db.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

struct FieldSpec {
    const char *name;
    int kind;
    int maxLen;
};

/* The wine record's fields in order (labels have no name). */
const FieldSpec wineFields[] = {
    {"", ET_LABEL, 0},
    {"Display Name", ET_STRING, 60},
    {"Status", ET_CHOICE_INDEX, 2},
    {"Winery", ET_CHOICE_STRING, 40},
    {"Wine Style", ET_CHOICE_STRING, 20},
    {"Country", ET_CHOICE_STRING, 20},
    {"Varietal", ET_CHOICE_STRING, 30},
    {"Region", ET_CHOICE_STRING, 30},
    {"Vinetage", ET_STRING, 6},
    {"Appellation", ET_STRING, 30},
    {"Wine Label", ET_IMAGE, 1000000},
    {"", ET_LABEL, 0},
    {"Cellar", ET_CHOICE_STRING, 20},
    {"Locator", ET_STRING, 20},
    {"Bottles", ET_INT, 5},
    {"Drink After", ET_DATE, 11},
    {"Last Purchased", ET_DATE, 11},
    {"Drink Before", ET_DATE, 11},
    {"Bottle Value", ET_FLOAT, 8},
    {"Purchase Value", ET_FLOAT, 8},
    {"Rating", ET_CHOICE_INDEX, 2},
    {"Score", ET_STRING, 7},
    {"User 1", ET_CHOICE_STRING, 60},
    {"User 2", ET_CHOICE_STRING, 60},
    {"User 3", ET_CHOICE_STRING, 60},
    {"Comments", ET_LONG_TEXT, 1024},
    {"", ET_LABEL, 0},
    {"Sync Status", ET_SYNC_BITS, 25},
};
/* False with --no-images: records are stored without their label image. */
bool withImages = true;

const int numFields = (int)(sizeof(wineFields) / sizeof(wineFields[0]));
enum { KEY = 1, LABEL = 10, BOTTLES = 14 };

/* One wine: the tuple and the value memory it points into. */
struct Wine {
    tuple t{};
    std::vector<fieldDesc> more;
    std::vector<std::vector<int64_t>> values;

    Wine()
    {
        snprintf(t.tableName, sizeof(t.tableName), "wines");
        more.resize(numFields - 1);
        values.resize(numFields);
        for (int i = 0; i < numFields; i++) {
            fieldDesc *f = field(i);
            snprintf(f->name, sizeof(f->name), "%s", wineFields[i].name);
            f->Etype = wineFields[i].kind;
            f->Max_len = wineFields[i].maxLen;
            f->next = i + 1 < numFields ? field(i + 1) : nullptr;
            if (f->Etype == ET_IMAGE)
                continue;
            size_t bytes = f->Etype == ET_LABEL || tuple_isStringKind(f->Etype) ? (size_t)f->Max_len + 16 : 8;
            values[i].assign((bytes + 7) / 8, 0);
            f->pValue = values[i].data();
        }
        snprintf(text(0), 16, "Wine:");
        snprintf(text(11), 16, "Storage:");
        snprintf(text(26), 16, "Cloud:");
        t.cleanupField = field(numFields - 1);
    }
    ~Wine()
    {
        free(field(LABEL)->pValue);
    }
    fieldDesc *field(int i)
    {
        return i == 0 ? &t.firstField : &more[(size_t)i - 1];
    }
    char *text(int i)
    {
        return static_cast<char *>(field(i)->pValue);
    }
    int32_t &num(int i)
    {
        return *static_cast<int32_t *>(field(i)->pValue);
    }
    float &real(int i)
    {
        return *static_cast<float *>(field(i)->pValue);
    }

    /* Fills row n: every text, number and the image. */
    void fill(int n)
    {
        for (int i = 1; i < numFields; i++) {
            fieldDesc *f = field(i);
            if (tuple_isStringKind(f->Etype))
                snprintf(text(i), (size_t)f->Max_len + 1, "%s %d", f->name, n);
            else if (tuple_isIntKind(f->Etype))
                num(i) = n % 5;
            else if (f->Etype == ET_FLOAT)
                real(i) = (float)n * 0.25f;
        }
        snprintf(text(KEY), 61, "Wine %06d", n);
        if (!withImages)
            return;
        if (!field(LABEL)->pValue)
            field(LABEL)->pValue = malloc(TUPLE_LABEL_IMAGE_BYTES);
        memset(field(LABEL)->pValue, n & 0xff, TUPLE_LABEL_IMAGE_BYTES);
        field(LABEL)->dispWidth = TUPLE_LABEL_IMAGE_BYTES;
    }
};

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Timings {
    double add = 0, index = 0, find = 0, update = 0, remove = 0;
};

bool fail(const char *what)
{
    fprintf(stderr, "storage_bench: %s failed\n", what);
    return false;
}

bool runLayer(const std::string &path, int rows, Timings *out)
{
    db_init();
    Wine w;
    int h = db_open(path.c_str(), &w.t, DB_TYPE_SQLITE, 0);
    if (h < 0)
        return fail("db_open");
    auto t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < rows; n++) {
        w.fill(n);
        if (db_addEntry(h, -1) < 0)
            return fail("db_addEntry");
    }
    out->add = seconds(t0);

    t0 = std::chrono::steady_clock::now();
    if (db_loadIndex(h, nullptr) != rows)
        return fail("db_loadIndex");
    out->index = seconds(t0);

    t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < rows; n++) {
        snprintf(w.text(KEY), 61, "%s", db_getIndexEntry(h, n));
        if (db_findEntry(h, -1) < 0)
            return fail("db_findEntry");
    }
    out->find = seconds(t0);

    t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < rows; n++) {
        w.fill(n);
        w.num(BOTTLES) = n + 1;
        if (db_updateEntry(h, -1) < 0)
            return fail("db_updateEntry");
    }
    out->update = seconds(t0);

    t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < rows; n++) {
        snprintf(w.text(KEY), 61, "Wine %06d", n);
        if (db_deleteEntry(h) < 0)
            return fail("db_deleteEntry");
    }
    out->remove = seconds(t0);
    if (db_close(h, 1) < 0)
        return fail("db_close");
    return true;
}

/* The same statements as the layer's, written by hand with prepared statements. */
bool runPlain(const std::string &path, int rows, Timings *out)
{
    Wine w;
    std::vector<int> stored;  /* field indexes that are columns */
    std::vector<int> written; /* the columns that an add or update writes */
    std::string create = "CREATE TABLE wines (", cols, marks, sets;
    for (int i = 1; i < numFields; i++) {
        fieldDesc *f = w.field(i);
        if (f->Etype == ET_LABEL)
            continue;
        const char *type = f->Etype == ET_IMAGE           ? " BLOB"
                           : f->Etype == ET_FLOAT         ? " REAL"
                           : tuple_isStringKind(f->Etype) ? " TEXT"
                                                          : " INTEGER";
        std::string q = std::string("\"") + f->name + "\"";
        create += q + type + (stored.empty() ? " PRIMARY KEY, " : ", ");
        stored.push_back(i);
        if (f->Etype == ET_IMAGE && !withImages)
            continue;
        cols += (written.empty() ? "" : ", ") + q;
        marks += written.empty() ? "?" : ", ?";
        sets += (written.empty() ? "" : ", ") + q + " = ?";
        written.push_back(i);
    }
    create.resize(create.size() - 2);
    create += ")";

    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, create.c_str(), 0, 0, 0) != SQLITE_OK)
        return fail("plain create");
    sqlite3_stmt *ins = nullptr, *keys = nullptr, *sel = nullptr, *upd = nullptr, *del = nullptr;
    std::string insSql = "INSERT INTO \"wines\" (" + cols + ") VALUES (" + marks + ")";
    std::string selSql = "SELECT * FROM \"wines\" WHERE \"Display Name\" = ? ORDER BY \"Display Name\"";
    std::string updSql = "UPDATE \"wines\" SET " + sets + " WHERE \"Display Name\" = ?";
    if (sqlite3_prepare_v2(db, insSql.c_str(), -1, &ins, 0) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT ALL \"Display Name\" FROM \"wines\" ORDER BY \"Display Name\"", -1,
                           &keys, 0) != SQLITE_OK ||
        sqlite3_prepare_v2(db, selSql.c_str(), -1, &sel, 0) != SQLITE_OK ||
        sqlite3_prepare_v2(db, updSql.c_str(), -1, &upd, 0) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "DELETE FROM \"wines\" WHERE \"Display Name\" = ?;", -1, &del, 0) != SQLITE_OK)
        return fail("plain prepare");

    auto bindAll = [&](sqlite3_stmt *s) {
        int p = 1;
        for (int i : written) {
            fieldDesc *f = w.field(i);
            if (f->Etype == ET_IMAGE)
                sqlite3_bind_blob(s, p++, f->pValue, f->dispWidth, SQLITE_STATIC);
            else if (f->Etype == ET_FLOAT)
                sqlite3_bind_double(s, p++, w.real(i));
            else if (tuple_isStringKind(f->Etype))
                sqlite3_bind_text(s, p++, w.text(i), -1, SQLITE_STATIC);
            else
                sqlite3_bind_int(s, p++, w.num(i));
        }
        return p;
    };

    auto t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < rows; n++) {
        w.fill(n);
        bindAll(ins);
        if (sqlite3_step(ins) != SQLITE_DONE)
            return fail("plain insert");
        sqlite3_reset(ins);
    }
    out->add = seconds(t0);

    t0 = std::chrono::steady_clock::now();
    std::vector<std::string> index;
    while (sqlite3_step(keys) == SQLITE_ROW)
        index.emplace_back((const char *)sqlite3_column_text(keys, 0));
    sqlite3_reset(keys);
    out->index = seconds(t0);
    if ((int)index.size() != rows)
        return fail("plain key list");

    t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < rows; n++) {
        sqlite3_bind_text(sel, 1, index[(size_t)n].c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(sel) != SQLITE_ROW)
            return fail("plain find");
        for (int c = 0; c < (int)stored.size(); c++) {
            int i = stored[(size_t)c];
            fieldDesc *f = w.field(i);
            if (f->Etype == ET_IMAGE) {
                free(f->pValue);
                f->pValue = nullptr;
                const void *b = sqlite3_column_blob(sel, c);
                int len = sqlite3_column_bytes(sel, c);
                if (b && len == TUPLE_LABEL_IMAGE_BYTES) {
                    f->pValue = malloc((size_t)len);
                    memcpy(f->pValue, b, (size_t)len);
                }
            } else if (f->Etype == ET_FLOAT) {
                w.real(i) = (float)sqlite3_column_double(sel, c);
            } else if (tuple_isStringKind(f->Etype)) {
                const char *s = (const char *)sqlite3_column_text(sel, c);
                snprintf(w.text(i), (size_t)f->Max_len + 1, "%s", s ? s : "");
            } else {
                w.num(i) = sqlite3_column_int(sel, c);
            }
        }
        sqlite3_reset(sel);
    }
    out->find = seconds(t0);

    t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < rows; n++) {
        w.fill(n);
        w.num(BOTTLES) = n + 1;
        int p = bindAll(upd);
        sqlite3_bind_text(upd, p, w.text(KEY), -1, SQLITE_STATIC);
        if (sqlite3_step(upd) != SQLITE_DONE || sqlite3_changes(db) != 1)
            return fail("plain update");
        sqlite3_reset(upd);
    }
    out->update = seconds(t0);

    t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < rows; n++) {
        snprintf(w.text(KEY), 61, "Wine %06d", n);
        sqlite3_bind_text(del, 1, w.text(KEY), -1, SQLITE_STATIC);
        if (sqlite3_step(del) != SQLITE_DONE || sqlite3_changes(db) != 1)
            return fail("plain delete");
        sqlite3_reset(del);
    }
    out->remove = seconds(t0);
    sqlite3_finalize(del);
    sqlite3_finalize(ins);
    sqlite3_finalize(keys);
    sqlite3_finalize(sel);
    sqlite3_finalize(upd);
    sqlite3_close(db);
    return true;
}

void printRow(const char *phase, int rows, double layer, double plain)
{
    printf("%-10s %14.0f %14.0f %8.2f\n", phase, rows / layer, rows / plain, plain / layer);
}

} // namespace

int main(int argc, char **argv)
{
    int arg = 1;
    if (arg < argc && strcmp(argv[arg], "--no-images") == 0) {
        withImages = false;
        arg++;
    }
    int rows = arg < argc ? atoi(argv[arg++]) : 10000;
    if (rows <= 0 || arg < argc) {
        fprintf(stderr, "usage: storage_bench [--no-images] [rows]\n");
        return 2;
    }
    char dir[1024];
    if (plat_makePrivateDir("storage-bench", dir, sizeof(dir)) < 0) {
        fprintf(stderr, "storage_bench: no temporary folder\n");
        return 1;
    }
    std::string layerPath = std::string(dir) + "/layer.sqlite",
                plainPath = std::string(dir) + "/plain.sqlite";
    Timings layer, plain;
    bool ok = runLayer(layerPath, rows, &layer) && runPlain(plainPath, rows, &plain);
    remove(layerPath.c_str());
    remove(plainPath.c_str());
    remove(dir);
    if (!ok)
        return 1;
    if (withImages)
        printf("%d wine rows of %d fields and a title, one %d-byte label image each\n", rows, numFields - 1,
               (int)TUPLE_LABEL_IMAGE_BYTES);
    else
        printf("%d wine rows of %d fields and a title, no label images\n", rows, numFields - 1);
    printf("%-10s %14s %14s %8s\n", "phase", "layer rows/s", "plain rows/s", "ratio");
    printRow("add", rows, layer.add, plain.add);
    printRow("index", rows, layer.index, plain.index);
    printRow("find", rows, layer.find, plain.find);
    printRow("update", rows, layer.update, plain.update);
    printRow("delete", rows, layer.remove, plain.remove);
    return 0;
}
