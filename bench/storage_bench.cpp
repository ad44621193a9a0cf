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
 * ratio comes from one run, in which the two sides take turns over slices of
 * the rows, so a load that other programs put on the machine meanwhile weighs
 * on both alike.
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

struct FieldDef {
    const char *name;
    int kind;
    int maxLen;
};

/* The wine record's fields in order (labels have no name). */
const FieldDef wineFields[] = {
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

bool fail(const char *what)
{
    fprintf(stderr, "storage_bench: %s failed\n", what);
    return false;
}

enum Phase { ADD, INDEX, FIND, UPDATE, REMOVE, PHASES };
const char *const phaseNames[PHASES] = {"add", "index", "find", "update", "delete"};

/* One way of keeping the wines: each phase works on rows [from, to). */
class Side
{
  public:
    virtual ~Side() = default;
    virtual bool open(const std::string &path) = 0;
    virtual bool run(Phase phase, int from, int to) = 0;
    virtual bool close() = 0;
};

/* Through the database layer. */
class LayerSide : public Side
{
  public:
    bool open(const std::string &path) override
    {
        db_init();
        h_ = db_open(path.c_str(), &w_.t, DB_TYPE_SQLITE, 0);
        return h_ >= 0 || fail("db_open");
    }
    bool run(Phase phase, int from, int to) override
    {
        if (phase == INDEX)
            return db_loadIndex(h_, nullptr) == to || fail("db_loadIndex");
        for (int n = from; n < to; n++) {
            switch (phase) {
            case ADD:
                w_.fill(n);
                if (db_addEntry(h_, -1) < 0)
                    return fail("db_addEntry");
                break;
            case FIND:
                snprintf(w_.text(KEY), 61, "%s", db_getIndexEntry(h_, n));
                if (db_findEntry(h_, -1) < 0)
                    return fail("db_findEntry");
                break;
            case UPDATE:
                w_.fill(n);
                w_.num(BOTTLES) = n + 1;
                if (db_updateEntry(h_, -1) < 0)
                    return fail("db_updateEntry");
                break;
            default:
                snprintf(w_.text(KEY), 61, "Wine %06d", n);
                if (db_deleteEntry(h_) < 0)
                    return fail("db_deleteEntry");
            }
        }
        return true;
    }
    bool close() override
    {
        return db_close(h_, 1) >= 0 || fail("db_close");
    }

  private:
    Wine w_;
    int h_ = -1;
};

/* The same statements as the layer's, written by hand with prepared statements. */
class PlainSide : public Side
{
  public:
    ~PlainSide() override
    {
        for (sqlite3_stmt *s : {ins_, keys_, sel_, upd_, del_})
            sqlite3_finalize(s);
        sqlite3_close(db_);
    }
    bool open(const std::string &path) override
    {
        std::string create = "CREATE TABLE wines (", cols, marks, sets;
        for (int i = 1; i < numFields; i++) {
            fieldDesc *f = w_.field(i);
            if (f->Etype == ET_LABEL)
                continue;
            const char *type = f->Etype == ET_IMAGE           ? " BLOB"
                               : f->Etype == ET_FLOAT         ? " REAL"
                               : tuple_isStringKind(f->Etype) ? " TEXT"
                                                              : " INTEGER";
            std::string q = std::string("\"") + f->name + "\"";
            create += q + type + (stored_.empty() ? " PRIMARY KEY, " : ", ");
            stored_.push_back(i);
            if (f->Etype == ET_IMAGE && !withImages)
                continue;
            cols += (written_.empty() ? "" : ", ") + q;
            marks += written_.empty() ? "?" : ", ?";
            sets += (written_.empty() ? "" : ", ") + q + " = ?";
            written_.push_back(i);
        }
        create.resize(create.size() - 2);
        create += ")";
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK ||
            sqlite3_exec(db_, create.c_str(), 0, 0, 0) != SQLITE_OK)
            return fail("plain create");
        std::string insSql = "INSERT INTO \"wines\" (" + cols + ") VALUES (" + marks + ")";
        std::string selSql = "SELECT * FROM \"wines\" WHERE \"Display Name\" = ? ORDER BY \"Display Name\"";
        std::string updSql = "UPDATE \"wines\" SET " + sets + " WHERE \"Display Name\" = ?";
        if (sqlite3_prepare_v2(db_, insSql.c_str(), -1, &ins_, 0) != SQLITE_OK ||
            sqlite3_prepare_v2(db_, "SELECT ALL \"Display Name\" FROM \"wines\" ORDER BY \"Display Name\"",
                               -1, &keys_, 0) != SQLITE_OK ||
            sqlite3_prepare_v2(db_, selSql.c_str(), -1, &sel_, 0) != SQLITE_OK ||
            sqlite3_prepare_v2(db_, updSql.c_str(), -1, &upd_, 0) != SQLITE_OK ||
            sqlite3_prepare_v2(db_, "DELETE FROM \"wines\" WHERE \"Display Name\" = ?;", -1, &del_, 0) !=
                SQLITE_OK)
            return fail("plain prepare");
        return true;
    }
    bool run(Phase phase, int from, int to) override
    {
        if (phase == INDEX) {
            index_.clear();
            while (sqlite3_step(keys_) == SQLITE_ROW)
                index_.emplace_back((const char *)sqlite3_column_text(keys_, 0));
            sqlite3_reset(keys_);
            return (int)index_.size() == to || fail("plain key list");
        }
        for (int n = from; n < to; n++) {
            switch (phase) {
            case ADD:
                w_.fill(n);
                bindAll(ins_);
                if (sqlite3_step(ins_) != SQLITE_DONE)
                    return fail("plain insert");
                sqlite3_reset(ins_);
                break;
            case FIND:
                if (!find(index_[(size_t)n].c_str()))
                    return fail("plain find");
                break;
            case UPDATE: {
                w_.fill(n);
                w_.num(BOTTLES) = n + 1;
                int p = bindAll(upd_);
                sqlite3_bind_text(upd_, p, w_.text(KEY), -1, SQLITE_STATIC);
                if (sqlite3_step(upd_) != SQLITE_DONE || sqlite3_changes(db_) != 1)
                    return fail("plain update");
                sqlite3_reset(upd_);
                break;
            }
            default:
                snprintf(w_.text(KEY), 61, "Wine %06d", n);
                sqlite3_bind_text(del_, 1, w_.text(KEY), -1, SQLITE_STATIC);
                if (sqlite3_step(del_) != SQLITE_DONE || sqlite3_changes(db_) != 1)
                    return fail("plain delete");
                sqlite3_reset(del_);
            }
        }
        return true;
    }
    bool close() override
    {
        return true;
    }

  private:
    int bindAll(sqlite3_stmt *s)
    {
        int p = 1;
        for (int i : written_) {
            fieldDesc *f = w_.field(i);
            if (f->Etype == ET_IMAGE)
                sqlite3_bind_blob(s, p++, f->pValue, f->dispWidth, SQLITE_STATIC);
            else if (f->Etype == ET_FLOAT)
                sqlite3_bind_double(s, p++, w_.real(i));
            else if (tuple_isStringKind(f->Etype))
                sqlite3_bind_text(s, p++, w_.text(i), -1, SQLITE_STATIC);
            else
                sqlite3_bind_int(s, p++, w_.num(i));
        }
        return p;
    }
    bool find(const char *key)
    {
        sqlite3_bind_text(sel_, 1, key, -1, SQLITE_STATIC);
        if (sqlite3_step(sel_) != SQLITE_ROW)
            return false;
        for (int c = 0; c < (int)stored_.size(); c++) {
            int i = stored_[(size_t)c];
            fieldDesc *f = w_.field(i);
            if (f->Etype == ET_IMAGE) {
                free(f->pValue);
                f->pValue = nullptr;
                const void *b = sqlite3_column_blob(sel_, c);
                int len = sqlite3_column_bytes(sel_, c);
                if (b && len == TUPLE_LABEL_IMAGE_BYTES) {
                    f->pValue = malloc((size_t)len);
                    memcpy(f->pValue, b, (size_t)len);
                }
            } else if (f->Etype == ET_FLOAT) {
                w_.real(i) = (float)sqlite3_column_double(sel_, c);
            } else if (tuple_isStringKind(f->Etype)) {
                const char *s = (const char *)sqlite3_column_text(sel_, c);
                snprintf(w_.text(i), (size_t)f->Max_len + 1, "%s", s ? s : "");
            } else {
                w_.num(i) = sqlite3_column_int(sel_, c);
            }
        }
        sqlite3_reset(sel_);
        return true;
    }

    Wine w_;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *ins_ = nullptr, *keys_ = nullptr, *sel_ = nullptr, *upd_ = nullptr, *del_ = nullptr;
    std::vector<int> stored_;  /* field indexes that are columns */
    std::vector<int> written_; /* the columns that an add or update writes */
    std::vector<std::string> index_;
};

/*
 * Runs every phase on both sides, in slices of rows that take turns (layer,
 * plain, layer, ...), so a load that comes and goes on the machine meets both
 * alike; adds up each side's time per phase.
 */
bool runBoth(Side &layer, Side &plain, int rows, double layerTime[PHASES], double plainTime[PHASES])
{
    enum { SLICE_ROWS = 10 }; /* a slice lasts milliseconds: shorter than the load's swings */
    for (int phase = 0; phase < PHASES; phase++) {
        layerTime[phase] = plainTime[phase] = 0;
        int slices = phase == INDEX ? 1 : (rows + SLICE_ROWS - 1) / SLICE_ROWS;
        for (int s = 0; s < slices; s++) {
            int from = phase == INDEX ? 0 : (int)((long long)rows * s / slices);
            int to = phase == INDEX ? rows : (int)((long long)rows * (s + 1) / slices);
            for (Side *side : {&layer, &plain}) {
                auto t0 = std::chrono::steady_clock::now();
                if (!side->run((Phase)phase, from, to))
                    return false;
                double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                (side == &layer ? layerTime : plainTime)[phase] += took;
            }
        }
    }
    return true;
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
    double layerTime[PHASES], plainTime[PHASES];
    bool ok;
    {
        LayerSide layer;
        PlainSide plain;
        ok = layer.open(layerPath) && plain.open(plainPath) &&
             runBoth(layer, plain, rows, layerTime, plainTime) && layer.close() && plain.close();
    }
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
    for (int phase = 0; phase < PHASES; phase++)
        printf("%-10s %14.0f %14.0f %8.2f\n", phaseNames[phase], rows / layerTime[phase],
               rows / plainTime[phase], plainTime[phase] / layerTime[phase]);
    return 0;
}
