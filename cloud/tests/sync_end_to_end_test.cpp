/*
 * A whole synchronisation: the real entry, sync and cloud plug-ins on a real
 * cellar file, against the stand-in service, from the "Sync" button to the
 * rows the cellar file holds afterwards and the stamp in the settings file.
 */
#include "cellar/tests/entry_fixture.h"
#include "cellar/wine_callbacks.h"
#include "cloud/cloud_protocol.h"
#include "cloud/tests/cloud_fixture.h"

#include "framework/log.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace entrytest;
using namespace cloudtest;
using cellartest::seenEvent;

namespace
{

class SyncEndToEnd : public EntryFixture
{
  protected:
    CloudStandIn service{{"account=bob:secret"}};

    void SetUp() override
    {
        EntryFixture::SetUp();
        ASSERT_TRUE(service.up());
        setenv("CORKLEDGER_CLOUD_URL", service.base().c_str(), 1);
    }
    void TearDown() override
    {
        EntryFixture::TearDown();
        unsetenv("CORKLEDGER_CLOUD_URL");
    }
    void restartService(std::vector<std::string> switches)
    {
        service.~CloudStandIn();
        new (&service) CloudStandIn(std::move(switches));
        ASSERT_TRUE(service.up());
        setenv("CORKLEDGER_CLOUD_URL", service.base().c_str(), 1);
    }
    /* The cellar file as given, an account stored, every plug-in real. */
    void startCellar(const std::vector<Row> &rows)
    {
        makeCellar(rows);
        storeSettings({{"Username", "bob"},
                       {"Password", "secret"},
                       {"bAccount", "1"},
                       {"LastCheck", std::to_string(cellartest::clockNow())}});
        ASSERT_EQ(cellarStartUp(0, nullptr), 0);
        ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);
        run();
        seenLog().clear();
    }
    /* Another device logs in and adds or changes a wine at the service. */
    void storeFromElsewhere(const char *name, const char *winery)
    {
        cloudLink other{};
        ASSERT_EQ(cloud_open(&other, service.base().c_str()), 0);
        ASSERT_EQ(cloud_sendLogin(&other, "bob", "secret"), 0);
        ASSERT_EQ(cloud_judgeLogin(&other), CLOUD_LOGIN_STORED);
        wineData w{};
        snprintf(w.displayName, sizeof w.displayName, "%s", name);
        snprintf(w.winery, sizeof w.winery, "%s", winery);
        w.bottles = 4;
        tuple *record = &wineCloudTuple()->t;
        wine_updateTuplePointers(record, &w, 1);
        ASSERT_EQ(cloud_sendWine(&other, "mobile/wineinsert5.php", record, 0, WINE_SYNC_ADDED, nullptr), 0);
        ASSERT_EQ(cloud_judgeTitle(&other, "Protected Page"), 1);
        cloud_close(&other);
    }
    /* A wine changed here and at the service since the last sync; the user picks a version. */
    void conflictAnswered(int32_t choice)
    {
        startCellar({Row("Shared", WINE_SYNC_CHANGED, "Mine", 1)});
        postAs(SYNC_EV_RESET_TS);
        storeFromElsewhere("Shared", "Theirs");
        seenLog().clear();
        syncButton();
        auto chooser = seenEvent(GUI_CHOOSER);
        ASSERT_EQ(chooser.size(), 1u);
        dialogParams p = cellartest::payloadAs<dialogParams>(chooser[0]);
        EXPECT_NE(std::string(p.text).find("Winery: Theirs\n"), std::string::npos) << p.text;
        EXPECT_NE(std::string(p.text2).find("Winery: Mine\n"), std::string::npos) << p.text2;
        ASSERT_GT(cellarPost(plugIn("guiMain"), EVDIR_ONEWAY, p.replyPlug, p.event, choice), 0);
        run();
        EXPECT_EQ(boxTitles(),
                  (std::vector<std::string>{"Sync Conflict: Choose Correct Version", "Sync Complete"}));
    }
    void postAs(int32_t event)
    {
        ASSERT_GT(cellarPostOneWay(plugIn("entry"), event, 0), 0);
        run();
    }
    void syncButton()
    {
        toMaster(ENTRY_EV_SCAN, 0);
        run();
    }
};

TEST_F(SyncEndToEnd, LocalChangesReachTheServiceAndTheCellarIsMarkedSynced)
{
    startCellar({Row("Alpha", WINE_SYNC_ADDED, "Woodbridge", 6),
                 Row("Beta", WINE_SYNC_CHANGED, "Penfolds", 2), Row("Gone=", WINE_SYNC_DELETED)});
    service.set("ts=2026-12-19 09:00:00");
    syncButton();

    auto sent = paths(service.requests());
    EXPECT_EQ(sent, (std::vector<std::string>{"/cloud/mobile/login.php", "/cloud/wineSyncInfo.php",
                                              "/cloud/mobile/winedelete.php", "/cloud/mobile/wineinsert5.php",
                                              "/cloud/mobile/wineupdate5.php", "/cloud/getTs.php"}));
    EXPECT_EQ(service.requests()[2].body, "name=Gone&Submit=Yes");
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Sync Complete"}));
    EXPECT_EQ(storedSetting("TsSync"), "2026-12-19+09:00:00");
    auto stored = storedRows();
    EXPECT_EQ(keysOf(stored), (std::vector<std::string>{"Alpha", "Beta"})) << "the tombstone is gone";
    EXPECT_EQ(stored["Alpha"].sync & 0xFF, WINE_SYNC_SYNCED);
    EXPECT_EQ(stored["Beta"].sync & 0xFF, WINE_SYNC_SYNCED);
    EXPECT_EQ(plugIn("sync")->state, 0);
    EXPECT_EQ(plugIn("cloud")->state, 0);

    /* Nothing is left to send: the next run only asks. */
    seenLog().clear();
    size_t before = service.requests().size();
    syncButton();
    sent = paths(service.requests());
    EXPECT_EQ(std::vector<std::string>(sent.begin() + (long)before, sent.end()),
              (std::vector<std::string>{"/cloud/mobile/login.php",
                                        "/cloud/wineSyncInfo.php?LastSync=2026-12-19+09:00:00",
                                        "/cloud/getTs.php"}));
}

TEST_F(SyncEndToEnd, TheCloudsRecordsAreWrittenToTheCellarFile)
{
    restartService({"account=bob:secret", "seed=bob:3"});
    startCellar({Row("Local Only", WINE_SYNC_SYNCED, "Local", 1)});
    syncButton();
    auto stored = storedRows();
    EXPECT_EQ(keysOf(stored),
              (std::vector<std::string>{"Local Only", "Seeded 00000", "Seeded 00001", "Seeded 00002"}));
    EXPECT_EQ(stored["Seeded 00001"].winery, "Winery 1");
    EXPECT_EQ(stored["Seeded 00002"].bottles, 2);
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Sync Complete"}));
    EXPECT_EQ(stored["Seeded 00000"].sync & 0xFF, WINE_SYNC_SYNCED);
}

TEST_F(SyncEndToEnd, ADeletionOnAnotherDeviceRemovesTheWineHere)
{
    startCellar({Row("Shared", WINE_SYNC_ADDED, "Both", 1), Row("Kept", WINE_SYNC_ADDED, "Both", 1)});
    syncButton();
    ASSERT_EQ(boxTitles(), (std::vector<std::string>{"Sync Complete"}));
    /* Another device deletes one of them at the service. */
    cloudLink other{};
    ASSERT_EQ(cloud_open(&other, service.base().c_str()), 0);
    ASSERT_EQ(cloud_sendLogin(&other, "bob", "secret"), 0);
    ASSERT_EQ(cloud_judgeLogin(&other), CLOUD_LOGIN_STORED);
    wineData gone{};
    snprintf(gone.displayName, sizeof gone.displayName, "Shared");
    tuple *record = &wineCloudTuple()->t;
    wine_updateTuplePointers(record, &gone, 1);
    ASSERT_EQ(cloud_sendDelete(&other, "mobile/winedelete.php", record), 0);
    ASSERT_EQ(cloud_readPage(&other), 0);
    cloud_close(&other);

    seenLog().clear();
    syncButton();
    EXPECT_EQ(keysOf(storedRows()), (std::vector<std::string>{"Kept"}));
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Sync Complete"}));
}

TEST_F(SyncEndToEnd, AConflictAnsweredWithTheCloudVersionWritesItHere)
{
    conflictAnswered(0);
    EXPECT_EQ(storedRows()["Shared"].winery, "Theirs");
    auto sent = paths(service.requests());
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "/cloud/mobile/wineupdate5.php"), 0)
        << "nothing to send back";
}

TEST_F(SyncEndToEnd, AConflictAnsweredWithTheLocalVersionSendsIt)
{
    conflictAnswered(1);
    EXPECT_EQ(storedRows()["Shared"].winery, "Mine");
    auto sent = service.requests();
    ASSERT_FALSE(sent.empty());
    bool mineSent = false;
    for (const RecordedRequest &r : sent)
        for (const RecordedPart &part : r.parts)
            if (part.name == "winery" && part.value == "Mine")
                mineSent = true;
    EXPECT_TRUE(mineSent) << "the local version goes to the cloud";
}

} // namespace
