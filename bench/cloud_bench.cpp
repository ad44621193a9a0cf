/*
 * The cloud service protocol against the stand-in service on 127.0.0.1:
 * a download of N seeded wines as sync data, read in pieces and parsed into
 * rows (default 10,000), and M changes sent one multipart request each
 * (default 1,000).  Prints wall time and requests for each, with the time the
 * stand-in itself spent answering beside ours (wall minus the stand-in's).
 *
 *   cloud_bench [rows] [changes]
 */
#include "cellar/wine_callbacks.h"
#include "cellar/wine_schema.h"
#include "cloud/cloud_protocol.h"
#include "cloud/tests/cloud_stand_in.h"
#include "framework/log.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

void report(const char *what, long items, int expectedRequests, int64_t startMs, double busyBefore,
            int requestsBefore, const CloudStandIn &service)
{
    double wall = (double)(plat_monotonicMs() - startMs) / 1000.0;
    /* The stand-in adds a request's time just after its answer has gone out. */
    int requests = 0;
    double busy = service.busySeconds(&requests);
    for (int tries = 0; tries < 200 && requests < requestsBefore + expectedRequests; tries++) {
        plat_sleepMs(5);
        busy = service.busySeconds(&requests);
    }
    busy -= busyBefore;
    printf("%-22s %7ld items  %5d requests  wall %7.3f s  stand-in %7.3f s  ours %7.3f s  (%.0f items/s)\n",
           what, items, requests - requestsBefore, wall, busy, wall - busy, wall > 0 ? items / wall : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    long rows = argc > 1 ? atol(argv[1]) : 10000;
    long changes = argc > 2 ? atol(argv[2]) : 1000;
    log_setMask("cloud", LOG_ERR);
    log_setMask("db", LOG_ERR);
    log_setMask("http", LOG_ERR);
    const char *home = getenv("HOME");
    if (!home || wineSchemaBuild(home) != 0) {
        fprintf(stderr, "cannot build the wine schema\n");
        return 1;
    }
    CloudStandIn service({"account=bench:pw", "seed=bench:" + std::to_string(rows), "record=0"}, 1800);
    if (!service.up()) {
        fprintf(stderr, "the stand-in service did not start (python3 and openssl are needed)\n");
        return 1;
    }
    cloudLink link{};
    if (cloud_open(&link, service.base().c_str()) != 0 || cloud_sendLogin(&link, "bench", "pw") != 0 ||
        cloud_judgeLogin(&link) != CLOUD_LOGIN_STORED) {
        fprintf(stderr, "cannot log in: %s %s\n", link.title, link.message);
        return 1;
    }
    tuple *record = &wineCloudTuple()->t;
    wineData wine{};

    int requests0 = 0;
    double busy0 = service.busySeconds(&requests0);
    int64_t start = plat_monotonicMs();
    long got = 0;
    syncRow *list = nullptr;
    int rc = cloud_sendSyncRequest(&link, "wineSyncInfo.php", "");
    if (rc == 0)
        rc = cloud_readSyncFirst(&link, record, sizeof(wineData), wine_updateTuplePointers, &list);
    while (rc == 0 && list) {
        for (syncRow *r = list; r; r = r->next)
            got++;
        rc = cloud_readSyncMore(&link, &list);
    }
    report("download and parse", got, 1, start, busy0, requests0, service);
    if (got != rows)
        fprintf(stderr, "expected %ld rows, got %ld (%s)\n", rows, got, link.message);

    busy0 = service.busySeconds(&requests0);
    start = plat_monotonicMs();
    long sent = 0;
    for (long i = 0; i < changes; i++) {
        wine = wineData{};
        snprintf(wine.displayName, sizeof wine.displayName, "Seeded %05ld", i % (rows > 0 ? rows : 1));
        snprintf(wine.comments, sizeof wine.comments, "changed %ld", i);
        wine.bottles = (int32_t)(i % 12);
        wine.syncStatus = WINE_SYNC_CHANGED;
        wine_updateTuplePointers(record, &wine, 1);
        if (cloud_sendWine(&link, "mobile/wineupdate5.php", record, 1, WINE_SYNC_CHANGED, nullptr) != 0 ||
            cloud_judgeTitle(&link, "Protected Page") != 1)
            break;
        sent++;
    }
    report("changes sent", sent, (int)sent, start, busy0, requests0, service);
    cloud_close(&link);
    cloud_release();
    return sent == changes && got == rows ? 0 : 1;
}
