/*
 * Grouping a large cellar: the cellar's start (one instance per wine), then
 * the master grouped by Country (6 values), then every country group grouped
 * by Vintage (30 values), then the master regrouped by a field of many values
 * (User 1: up to 50,000, one per wine below that), each step timed from its
 * event to the loop's idle.  The last step is the one a walk over the groups
 * for each wine would make quadratic.
 *
 * Each size runs in a child process of its own (a fresh framework, and the
 * peak memory of that size alone).  A plug-in slot holds 99,999 instances,
 * so 100,000 stored wines are 99,999 wine instances.  The "per wine" columns
 * divide by the wines placed: flat figures across sizes mean the grouping
 * is linear in the number of wines.
 *
 *   grouping_bench [wines ...]     (default 10000 100000)
 */
#include "bench/bench_support.h"
#include "cellar/app_main.h"
#include "cellar/cellar_hooks.h"
#include "cellar/cellar_post.h"
#include "cellar/entry_fsm.h"
#include "cellar/group_fsm.h"
#include "cellar/grouping.h"
#include "cellar/wine_schema.h"
#include "framework/event_manager.h"
#include "framework/fsm.h"
#include "framework/fsm_services.h"
#include "framework/graph_model.h"
#include "framework/plug.h"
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
#include <unordered_map>
#include <vector>

namespace
{

/* The values of the field grouped by in the third step: one group per two wines at 100,000. */
enum { MANY_VALUES = 50000 };

const char *const countries[] = {"France", "Italy", "Spain", "Chile", "USA", "Australia"};

bool makeCellar(const std::string &path, int rows)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return false;
    bool ok = sqlite3_exec(db,
                           "CREATE TABLE wines (\"Display Name\" TEXT PRIMARY KEY, \"Winery\" TEXT, "
                           "\"Country\" TEXT, \"Vinetage\" TEXT, \"Bottles\" INTEGER, \"User 1\" TEXT, "
                           "\"Sync Status\" INTEGER)",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO wines VALUES (?, 'Estate', ?, ?, ?, ?, 0)", -1, &st,
                                  nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < rows; i++) {
        char name[32], vintage[8];
        snprintf(name, sizeof name, "Wine %07d", i);
        snprintf(vintage, sizeof vintage, "%d", 1990 + i % 30);
        sqlite3_bind_text(st, 1, name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, countries[i % 6], -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 3, vintage, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 4, i % 13);
        char user[16];
        snprintf(user, sizeof user, "u%d", i % MANY_VALUES);
        sqlite3_bind_text(st, 5, user, -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ok;
}

/* A guiMain that answers the window request; everything else it takes and drops. */
actionCell guiCells[52];

int guiInit(void)
{
    static const actionRow rows[] = {{-1, 28, answerWithId<1>, -1}, {0, 0, nullptr, 0}};
    return registerBenchGui(rows, guiCells);
}

const char *home(void)
{
    return getenv("HOME");
}

int32_t selectorNamed(const char *name)
{
    tableDesc *w = groupWinesTable();
    for (int32_t i = 0; w && i < w->numSelectors; i++)
        if (strcmp(w->selectors[i].name, name) == 0)
            return i;
    return -1;
}

/* Groups an instance by a selector as its "Group By" item does. */
int groupBy(FSMInfo *instance, const char *selectorName)
{
    int32_t n = selectorNamed(selectorName);
    if (n < 0)
        return -1;
    return cellarPost(groupMaster(), EVDIR_ONEWAY, instance->plugId, GROUP_SUBMENU_BASE + n, 0) < 0 ? -1 : 0;
}

/* The wines under a group of depth `depth` (the master is depth 1). */
int winesAtDepth(int32_t depth)
{
    std::unordered_map<int32_t, int32_t> groupDepth;
    for (FSMInfo *g = fsm_first(); g; g = g->next)
        if (g->def.eventBase == GROUP_EVENT_BASE && g->inUse && g->fsmData)
            groupDepth[g->plugId] = ((groupInstData *)g->fsmData)->depth;
    int n = 0;
    for (FSMInfo *f = fsm_first(); f; f = f->next) {
        if (f->def.eventBase != ENTRY_EVENT_BASE || f == entryMaster() || !f->inUse)
            continue;
        /* The tree is the graph's (a move leaves the record's parent at creation as it was). */
        graphNode *node = tolvar_plugFindNode(0, f->plugId);
        graphNode *up = node ? graph_getParent(node) : nullptr;
        plugInstance *parent = up ? (plugInstance *)graph_getNodeDataRef(up)->object : nullptr;
        auto it = parent ? groupDepth.find(parent->plugId) : groupDepth.end();
        if (it != groupDepth.end() && it->second == depth)
            n++;
    }
    return n;
}

int run(const std::string &, char *line, size_t size)
{
    cellarHooks hooks = {};
    hooks.guiInit = guiInit;
    hooks.homeDir = home;
    cellarSetHooks(&hooks);
    Clock::time_point t0 = Clock::now();
    if (cellarStartUp(0, nullptr) != 0 || tolvar_startPlugins(-1, 0) != 0)
        return -1;
    eventMgr_runUntilIdle();
    double start = secondsSince(t0);

    t0 = Clock::now();
    if (groupBy(groupMaster(), "Country") < 0)
        return -1;
    eventMgr_runUntilIdle();
    double level1 = secondsSince(t0);
    int groups1 = groupInstanceCount();

    std::vector<FSMInfo *> firstLevel;
    for (FSMInfo *f = fsm_first(); f; f = f->next)
        if (f->def.eventBase == GROUP_EVENT_BASE && f != groupMaster() && f->inUse)
            firstLevel.push_back(f);
    t0 = Clock::now();
    for (FSMInfo *g : firstLevel)
        if (groupBy(g, "Vintage") < 0)
            return -1;
    eventMgr_runUntilIdle();
    double level2 = secondsSince(t0);
    int groups2 = groupInstanceCount() - groups1;

    /* Counted after the clocks stopped: every wine is under a group of the second level (depth 3). */
    int placed = winesAtDepth(3);

    /* Then the master regrouped by a field of many values: the old groups go, one group per value. */
    t0 = Clock::now();
    if (groupBy(groupMaster(), "User 1") < 0)
        return -1;
    eventMgr_runUntilIdle();
    double many = secondsSince(t0);
    int groups3 = groupInstanceCount();
    int placedMany = winesAtDepth(2);
    snprintf(line, size, "%f %f %f %d %d %d %ld %f %d %d", start, level1, level2, groups1, groups2, placed,
             peakKb(), many, groups3, placedMany);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<int> sizes = benchSizes(argc, argv, {10000, 100000});
    char dir[4096];
    if (plat_makePrivateDir("grouping_bench", dir, sizeof dir) != 0) {
        fprintf(stderr, "grouping_bench: no work folder\n");
        return 1;
    }
    std::string root = dir;
    printf("%-8s %9s %9s %9s %7s %7s %8s %12s %12s %8s   %9s %7s %8s %12s\n", "wines", "start s", "level1 s",
           "level2 s", "groups1", "groups2", "placed", "l1 us/wine", "l2 us/wine", "peak MB", "many s",
           "groups", "placed", "us/wine");
    for (int rows : sizes) {
        std::string homeDir = root + "/" + std::to_string(rows);
        mkdir(homeDir.c_str(), 0700);
        setenv("HOME", homeDir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (homeDir + "/.config").c_str(), 1);
        std::string path = homeDir + "/corkLedger.sqlite";
        if (!makeCellar(path, rows)) {
            fprintf(stderr, "could not write %s\n", path.c_str());
            return 1;
        }
        double start = 0, l1 = 0, l2 = 0, l3 = 0;
        int g1 = 0, g2 = 0, g3 = 0, placed = 0, placed3 = 0;
        long kb = 0;
        std::string out = inChild(run, path);
        if (sscanf(out.c_str(), "%lf %lf %lf %d %d %d %ld %lf %d %d", &start, &l1, &l2, &g1, &g2, &placed,
                   &kb, &l3, &g3, &placed3) != 10) {
            fprintf(stderr, "the run failed: '%s'\n", out.c_str());
            return 1;
        }
        double perWine = placed > 0 ? 1e6 / placed : 0;
        printf("%-8d %9.3f %9.3f %9.3f %7d %7d %8d %12.2f %12.2f %8.1f   %9.3f %7d %8d %12.2f\n", rows, start,
               l1, l2, g1, g2, placed, l1 * perWine, l2 * perWine, kb / 1024.0, l3, g3, placed3,
               placed3 > 0 ? l3 * 1e6 / placed3 : 0.0);
        remove(path.c_str());
    }
    return 0;
}
