/*
 * A whole synchronisation against the stand-in service on 127.0.0.1, with the
 * real entry, sync and cloud plug-ins on a cellar file in a private HOME (the
 * loop run inline, a guiMain that only answers its requests):
 *
 *   1. from an empty cellar, N wines of the account (default 10,000) are
 *      downloaded, applied and written to the cellar file;
 *   2. M of them (default 1,000) are changed locally and the next sync sends
 *      them, one multipart request each.
 *
 * Prints wall time and requests for each, with the time the stand-in itself
 * spent answering beside ours (wall minus the stand-in's).
 *
 *   sync_bench [wines] [changes]
 */
#include "bench/bench_support.h"
#include "cellar/app_main.h"
#include "cellar/cellar_hooks.h"
#include "cellar/cellar_post.h"
#include "cellar/entry_fsm.h"
#include "cellar/entry_internal.h"
#include "cellar/sync_records.h"
#include "cloud/tests/cloud_stand_in.h"
#include "framework/event_manager.h"
#include "framework/fsm.h"
#include "framework/log.h"
#include "platform/platform.h"
#include "storage/settings_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

actionCell guiCells[52];
int boxes = 0;
bool completed = false;
int64_t completedMs = 0; /* when "Sync Complete" reached guiMain: the entries settle after it */

/* "Sync Complete" is the information box at the end of a good run. */
int32_t noteBox(actionArgs *a)
{
    boxes++;
    const char *title = nullptr;
    if (a->payload && *a->payloadLen >= 16)
        memcpy(&title, a->payload + 8, sizeof title);
    if (title && strcmp(title, "Sync Complete") == 0) {
        completed = true;
        completedMs = plat_monotonicMs();
    }
    return 0;
}

int guiInit(void)
{
    static const actionRow rows[] = {{-1, 2, answerWithId<9>, -1},  {-1, 15, answerWithId<9>, -1},
                                     {-1, 28, answerWithId<9>, -1}, {-1, 5, noteBox, -1},
                                     {-1, 7, noteBox, -1},          {0, 0, nullptr, 0}};
    return registerBenchGui(rows, guiCells);
}

const char *home(void)
{
    return getenv("HOME");
}

std::vector<entryInstData *> wines()
{
    std::vector<entryInstData *> out;
    for (FSMInfo *f = fsm_first(); f; f = f->next)
        if (f->def.eventBase == ENTRY_EVENT_BASE && f != entryMaster() && f->inUse && f->fsmData)
            out.push_back((entryInstData *)f->fsmData);
    return out;
}

struct phase {
    int64_t startMs;
    double busy;
    int requests;
};

phase begin(const CloudStandIn &service)
{
    phase p;
    p.busy = service.busySeconds(&p.requests);
    p.startMs = plat_monotonicMs();
    return p;
}

void report(const char *what, long items, const phase &p, const CloudStandIn &service)
{
    int64_t now = plat_monotonicMs();
    double wall = (double)(now - p.startMs) / 1000.0;
    double settle = completedMs >= p.startMs ? (double)(now - completedMs) / 1000.0 : 0.0;
    int requests = 0;
    double busy = service.busySeconds(&requests) - p.busy;
    printf("%-34s %7ld items  %5d requests  wall %7.3f s  stand-in %7.3f s  ours %7.3f s  (%.0f items/s)\n"
           "%-34s of ours, after \"Sync Complete\" (the entries settling) %7.3f s\n",
           what, items, requests - p.requests, wall, busy, wall - busy, wall > 0 ? items / wall : 0.0, "",
           settle);
}

bool syncButton(void)
{
    completed = false;
    if (cellarPost(entryMaster(), EVDIR_ONEWAY, entryMaster()->plugId, ENTRY_EV_SCAN, 0) <= 0)
        return false;
    eventMgr_runUntilIdle();
    return completed;
}

} // namespace

int main(int argc, char **argv)
{
    long count = argc > 1 ? atol(argv[1]) : 10000;
    long changes = argc > 2 ? atol(argv[2]) : 1000;
    char dir[512];
    if (plat_makePrivateDir("sync_bench", dir, sizeof dir) != 0) {
        fprintf(stderr, "cannot make a private folder\n");
        return 1;
    }
    setenv("HOME", dir, 1);
    setenv("XDG_CONFIG_HOME", (std::string(dir) + "/.config").c_str(), 1);
    for (const char *m : {"cloud", "sync", "entry", "group", "db", "http", "liteSQL", "plug", "FSM"})
        log_setMask(m, LOG_ERR);

    CloudStandIn service({"account=bench:pw", "seed=bench:" + std::to_string(count), "record=0"}, 3600);
    if (!service.up()) {
        fprintf(stderr, "the stand-in service did not start (python3 and openssl are needed)\n");
        return 1;
    }
    setenv("CORKLEDGER_CLOUD_URL", service.base().c_str(), 1);

    /* The account as an earlier run stored it. */
    std::string folder = std::string(dir) + "/.config/corkLedger";
    std::string settings = folder + "/org.corkledger.corkLedger.cfg";
    plat_makeDirs(folder.c_str());
    int file = ffLoadFile(settings.c_str(), 1);
    ffSetString(file, "Main", "ConfigName", "Main");
    ffSetInt(file, "Main", "Version", 221);
    ffSetString(file, "Main", "Username", "bench");
    ffSetString(file, "Main", "Password", "pw");
    ffSetString(file, "Main", "bAccount", "1");
    ffSetString(file, "Main", "LastCheck", "9000000000");
    ffSaveFile(file);
    ffFreeFile(file);

    cellarHooks hooks = {};
    hooks.guiInit = guiInit;
    hooks.homeDir = home;
    cellarSetHooks(&hooks);
    if (cellarStartUp(0, nullptr) != 0 || tolvar_startPlugins(-1, 0) != 0) {
        fprintf(stderr, "the cellar did not start\n");
        return 1;
    }
    eventMgr_runUntilIdle();

    phase p = begin(service);
    bool ok = syncButton();
    long got = (long)wines().size();
    report("sync from empty: download, apply", got, p, service);
    if (!ok || got != count)
        fprintf(stderr, "expected %ld wines after a complete sync, have %ld\n", count, got);

    /* Local edits, saved as the details form saves them. */
    long edited = 0;
    for (entryInstData *d : wines()) {
        if (edited >= changes)
            break;
        /* The record the form edits (made when its dialog is first asked for). */
        tuple *record = entryfsm::entryRecord(d);
        for (fieldDesc *f = record ? &record->firstField : nullptr; f; f = f->next)
            if (strcmp(f->name, "Comments") == 0) {
                snprintf((char *)f->pValue, (size_t)f->Max_len + 1, "changed here %ld", edited);
                f->bChanged = 1;
            }
        cellarPost(entryMaster(), EVDIR_ONEWAY, d->fsm->plugId, 4106, 1);
        eventMgr_runUntilIdle();
        edited++;
    }
    p = begin(service);
    bool ok2 = syncButton();
    report("sync of local changes: upload", edited, p, service);
    if (!ok2)
        fprintf(stderr, "the second sync did not complete\n");
    return ok && ok2 && got == count ? 0 : 1;
}
