/*
 * The cellar's start on a large cellar file: from the framework's start to
 * the main window's first list (event 2017), against a plain sqlite3 read of
 * the same rows in the same run.
 *
 * For each size the benchmark writes a cellar file of that many wines (one in
 * a hundred with a 180000-byte label image) into a private temporary HOME,
 * then measures in two child processes, so neither sees the other's memory:
 *   plain  - one SELECT of every row and column, each row copied into a wine
 *            value block and its label image into memory of its own, as the
 *            cellar keeps them;
 *   cellar - appMain's start-up with a small guiMain in slot 0 that answers
 *            the window request and notes the first list, the loop run inline
 *            on this thread until the list has arrived.
 * Each prints its wall time, its processor time (user + system, which a
 * loaded machine disturbs less) and its peak resident memory; the ratio is
 * cellar wall time / plain wall time; "records" is the number of wines with a record (a record copy,
 * or a row record for a wine whose label is in the file) after the first list (made for the list's
 * rows), "labels" the number whose label image is in memory then (the start and the list leave the
 * labels in the file: a wine reads its own when a form shows it, a save or the sync needs it; the plain
 * read loads them all, as the start did before).  The engine's per-instance start notices reach the small
 * guiMain and are dropped there: the real guiMain's work on them is not in
 * the figure.
 *
 *   entry_bench [rows ...]     (default 10000 100000)
 */
#include "bench/bench_support.h"
#include "cellar/app_main.h"
#include "cellar/cellar_hooks.h"
#include "cellar/entry_fsm.h"
#include "cellar/entry_internal.h"
#include "cellar/window_records.h"
#include "cellar/wine_schema.h"
#include "framework/event_manager.h"
#include "framework/fsm.h"
#include "platform/platform.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

/* User and system time of this process so far. */
double cpuSeconds(void)
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

const char *const wineries[] = {"North Estate", "South Hill", "Old Vine",   "Ridge Top",
                                "Valley Floor", "Stone Gate", "River Bend", "Cedar Creek"};
const char *const countries[] = {"France", "Italy", "Spain", "Chile", "USA", "Australia"};

bool makeCellar(const std::string &path, int rows)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return false;
    const char *create =
        "CREATE TABLE wines (\"Display Name\" TEXT PRIMARY KEY, \"Status\" INTEGER, \"Winery\" "
        "TEXT, \"Wine Style\" TEXT, \"Country\" TEXT, \"Varietal\" TEXT, \"Region\" TEXT, "
        "\"Vinetage\" TEXT, \"Appellation\" TEXT, \"Wine Label\" BLOB, \"Cellar\" TEXT, "
        "\"Locator\" TEXT, \"Bottles\" INTEGER, \"Drink After\" TEXT, \"Last Purchased\" TEXT, "
        "\"Drink Before\" TEXT, \"Bottle Value\" REAL, \"Purchase Value\" REAL, \"Rating\" "
        "INTEGER, \"Score\" TEXT, \"User 1\" TEXT, \"User 2\" TEXT, \"User 3\" TEXT, "
        "\"Comments\" TEXT, \"Sync Status\" INTEGER)";
    bool ok = sqlite3_exec(db, create, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    ok = ok && sqlite3_prepare_v2(db,
                                  "INSERT INTO wines VALUES (?, ?, ?, 'Red', ?, 'Merlot', 'Region', ?, "
                                  "'Appellation', ?, 'Home Cellar', ?, ?, '2020-01-01', '2021-05-05', "
                                  "'2030-12-31', ?, ?, 3, '92', '', '', '', 'Some notes on the wine', 0)",
                                  -1, &st, nullptr) == SQLITE_OK;
    std::vector<unsigned char> image(WINE_LABEL_BYTES, 0x7F);
    for (int i = 0; ok && i < rows; i++) {
        char name[64], vintage[8], locator[16];
        snprintf(name, sizeof name, "Wine %07d", i);
        snprintf(vintage, sizeof vintage, "%d", 1990 + i % 30);
        snprintf(locator, sizeof locator, "R%d-S%d", i % 40, i % 12);
        sqlite3_bind_text(st, 1, name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 2, i % 4);
        sqlite3_bind_text(st, 3, wineries[i % 8], -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 4, countries[i % 6], -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 5, vintage, -1, SQLITE_TRANSIENT);
        if (i % 100 == 0)
            sqlite3_bind_blob(st, 6, image.data(), (int)image.size(), SQLITE_STATIC);
        else
            sqlite3_bind_null(st, 6);
        sqlite3_bind_text(st, 7, locator, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 8, i % 13);
        sqlite3_bind_double(st, 9, 10.0 + i % 50);
        sqlite3_bind_double(st, 10, 8.0 + i % 40);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ok;
}

void copyText(char *dst, size_t size, const unsigned char *src)
{
    snprintf(dst, size, "%s", src ? (const char *)src : "");
}

/* The plain side: every row and column into a wine block of its own. */
int plainRead(const std::string &path, double *seconds)
{
    Clock::time_point t0 = Clock::now();
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return -1;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT * FROM wines", -1, &st, nullptr) != SQLITE_OK)
        return -1;
    std::vector<wineData *> wines;
    while (sqlite3_step(st) == SQLITE_ROW) {
        wineData *w = (wineData *)calloc(1, sizeof *w);
        copyText(w->displayName, sizeof w->displayName, sqlite3_column_text(st, 0));
        w->status = sqlite3_column_int(st, 1);
        copyText(w->winery, sizeof w->winery, sqlite3_column_text(st, 2));
        copyText(w->style, sizeof w->style, sqlite3_column_text(st, 3));
        copyText(w->country, sizeof w->country, sqlite3_column_text(st, 4));
        copyText(w->varietal, sizeof w->varietal, sqlite3_column_text(st, 5));
        copyText(w->region, sizeof w->region, sqlite3_column_text(st, 6));
        copyText(w->vintage, sizeof w->vintage, sqlite3_column_text(st, 7));
        copyText(w->appellation, sizeof w->appellation, sqlite3_column_text(st, 8));
        int bytes = sqlite3_column_bytes(st, 9);
        if (bytes > 0) {
            w->labelImage = (unsigned char *)malloc((size_t)bytes);
            memcpy(w->labelImage, sqlite3_column_blob(st, 9), (size_t)bytes);
        }
        copyText(w->cellar, sizeof w->cellar, sqlite3_column_text(st, 10));
        copyText(w->locator, sizeof w->locator, sqlite3_column_text(st, 11));
        w->bottles = sqlite3_column_int(st, 12);
        copyText(w->drinkAfter, sizeof w->drinkAfter, sqlite3_column_text(st, 13));
        copyText(w->lastPurchased, sizeof w->lastPurchased, sqlite3_column_text(st, 14));
        copyText(w->drinkBefore, sizeof w->drinkBefore, sqlite3_column_text(st, 15));
        w->bottleValue = (float)sqlite3_column_double(st, 16);
        w->purchaseValue = (float)sqlite3_column_double(st, 17);
        w->rating = sqlite3_column_int(st, 18);
        copyText(w->score, sizeof w->score, sqlite3_column_text(st, 19));
        copyText(w->user1, sizeof w->user1, sqlite3_column_text(st, 20));
        copyText(w->user2, sizeof w->user2, sqlite3_column_text(st, 21));
        copyText(w->user3, sizeof w->user3, sqlite3_column_text(st, 22));
        copyText(w->comments, sizeof w->comments, sqlite3_column_text(st, 23));
        w->syncStatus = sqlite3_column_int(st, 24);
        wines.push_back(w);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    *seconds = secondsSince(t0);
    return (int)wines.size(); /* the blocks stay: the process ends after the figures */
}

/* ---- the cellar side: a guiMain that answers the window request and notes the first list ---- */

Clock::time_point cellarStart;
double firstListSeconds = -1;
int32_t firstListRows = -1;
actionCell guiCells[52];

int32_t noteList(actionArgs *a)
{
    if (firstListSeconds < 0) {
        firstListSeconds = secondsSince(cellarStart);
        listRequest r;
        memset(&r, 0, sizeof r);
        if (a->payload && *a->payloadLen >= (int32_t)sizeof r)
            memcpy(&r, a->payload, sizeof r);
        firstListRows = r.count;
    }
    return 0;
}

int guiInit(void)
{
    static const actionRow rows[] = {
        {-1, 28, answerWithId<1>, -1}, {-1, 17, noteList, -1}, {0, 0, nullptr, 0}};
    return registerBenchGui(rows, guiCells);
}

const char *home(void)
{
    return getenv("HOME");
}

int recordsMade = 0, labelsRead = 0;
void countRecord(entryInstData *d)
{
    if (d->copy || d->row)
        recordsMade++;
    const wineData *values = entryfsm::entryWineValues(d); /* read without making a full block */
    if (values && values->labelImage)
        labelsRead++;
}

int cellarRun(double *seconds, int *instances)
{
    cellarHooks hooks = {};
    hooks.guiInit = guiInit;
    hooks.homeDir = home;
    cellarSetHooks(&hooks);
    cellarStart = Clock::now();
    if (cellarStartUp(0, nullptr) != 0 || tolvar_startPlugins(-1, 0) != 0)
        return -1;
    eventMgr_runUntilIdle();
    *seconds = firstListSeconds;
    *instances = shownEntries; /* not used for the figure */
    int n = 0;
    for (FSMInfo *f = fsm_first(); f; f = f->next)
        if (f->def.eventBase == ENTRY_EVENT_BASE && f != entryMaster())
            n++;
    *instances = n;
    entryfsm::entryForEachWine(countRecord);
    return firstListSeconds < 0 ? -1 : 0;
}

int plainSide(const std::string &path, char *line, size_t size)
{
    double s = 0, cpu0 = cpuSeconds();
    int rows = plainRead(path, &s);
    if (rows < 0)
        return -1;
    snprintf(line, size, "%f %f %ld %d", s, cpuSeconds() - cpu0, peakKb(), rows);
    return 0;
}

int cellarSide(const std::string &, char *line, size_t size)
{
    double s = 0, cpu0 = cpuSeconds();
    int instances = 0;
    if (cellarRun(&s, &instances) < 0)
        return -1;
    snprintf(line, size, "%f %f %ld %d %d %d %d", s, cpuSeconds() - cpu0, peakKb(), instances, firstListRows,
             recordsMade, labelsRead);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<int> sizes = benchSizes(argc, argv, {10000, 100000});
    char dir[4096];
    if (plat_makePrivateDir("entry_bench", dir, sizeof dir) != 0) {
        fprintf(stderr, "entry_bench: no work folder\n");
        return 1;
    }
    std::string root = dir;
    printf("%-8s %8s %10s %9s %9s %11s %10s %10s %6s %8s %7s %7s\n", "wines", "plain s", "plain cpu",
           "plain MB", "cellar s", "cellar cpu", "cellar MB", "instances", "rows", "records", "labels",
           "ratio");
    for (int rows : sizes) {
        /* Each size in a HOME of its own: the cellar file and the settings file of a first start. */
        std::string homeDir = root + "/" + std::to_string(rows);
        mkdir(homeDir.c_str(), 0700);
        setenv("HOME", homeDir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (homeDir + "/.config").c_str(), 1);
        std::string path = homeDir + "/corkLedger.sqlite";
        if (!makeCellar(path, rows)) {
            fprintf(stderr, "could not write %s\n", path.c_str());
            return 1;
        }
        double ps = 0, cs = 0, pc = 0, cc = 0;
        long pk = 0, ck = 0;
        int prow = 0, inst = 0, listRows = 0, records = 0, labels = 0;
        std::string p = inChild(plainSide, path);
        std::string c = inChild(cellarSide, path);
        if (sscanf(p.c_str(), "%lf %lf %ld %d", &ps, &pc, &pk, &prow) != 4 ||
            sscanf(c.c_str(), "%lf %lf %ld %d %d %d %d", &cs, &cc, &ck, &inst, &listRows, &records,
                   &labels) != 7) {
            fprintf(stderr, "a side failed: plain '%s', cellar '%s'\n", p.c_str(), c.c_str());
            return 1;
        }
        printf("%-8d %8.3f %10.3f %9.1f %9.3f %11.3f %10.1f %10d %6d %8d %7d %6.1fx\n", rows, ps, pc,
               pk / 1024.0, cs, cc, ck / 1024.0, inst, listRows, records, labels, ps > 0 ? cs / ps : 0.0);
        remove(path.c_str());
    }
    return 0;
}
