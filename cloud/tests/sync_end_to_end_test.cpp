/*
 * A whole synchronisation: the real entry, sync and cloud plug-ins on a real
 * cellar file, against the stand-in service, from the "Sync" button to the
 * rows the cellar file holds afterwards and the stamp in the settings file.
 * Labels go through stand-in codecs (a marker and the raw pixels), except in
 * the one case that runs the program's own JPEG codecs.
 */
#include "cellar/tests/entry_fixture.h"
#include "cellar/wine_callbacks.h"
#include "cloud/cloud_protocol.h"
#include "cloud/tests/cloud_fixture.h"

#include "framework/event_manager.h"
#include "framework/log.h"
#include "gui/bridge/bridge_utils.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

using namespace entrytest;
using namespace cloudtest;
using cellartest::seenEvent;

namespace
{

/* A label "file" is a JPEG start marker and the label's bytes; the decoder takes them back. */
const unsigned char jpegStart[] = {0xFF, 0xD8, 0xFF, 0xE0};

std::string labelFile;
const char *labelToFile(const unsigned char *image, long count)
{
    labelFile = std::string(getenv("TMPDIR")) + "/label-upload.jpg";
    FILE *f = fopen(labelFile.c_str(), "wb");
    if (!f)
        return nullptr;
    fwrite(jpegStart, 1, sizeof jpegStart, f);
    fwrite(image, 1, (size_t)count, f);
    fclose(f);
    return labelFile.c_str();
}

int labelFromBuffer(const unsigned char *bytes, long count, unsigned char *dest)
{
    if (count < (long)sizeof jpegStart || memcmp(bytes, jpegStart, sizeof jpegStart) != 0)
        return -1;
    long n = std::min<long>(count - (long)sizeof jpegStart, SYNC_LABEL_BYTES);
    memset(dest, 0, SYNC_LABEL_BYTES);
    memcpy(dest, bytes + sizeof jpegStart, (size_t)n);
    return 0;
}

/* The stored label of a wine, read with plain SQLite calls; empty when it has none. */
std::string storedLabel(const std::string &name)
{
    std::string out;
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_open_v2(cellarPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT \"Wine Label\" FROM wines WHERE \"Display Name\" = ?", -1, &st,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_blob(st, 0))
            out.assign((const char *)sqlite3_column_blob(st, 0), (size_t)sqlite3_column_bytes(st, 0));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

/* The multipart requests to a path, by the wine each names. */
std::vector<std::string> namesSentTo(const std::vector<RecordedRequest> &requests, const std::string &path)
{
    std::vector<std::string> out;
    for (const RecordedRequest &r : requests)
        if (r.path == path) {
            std::string name;
            for (const RecordedPart &part : r.parts)
                if (part.name == "name")
                    name = part.value;
            if (!r.multipart) /* a deletion is a form */
                name = r.body;
            out.push_back(name);
        }
    return out;
}

/* The test's hooks, with the label file callbacks above. */
void useSyncHooks(const char *(*encode)(const unsigned char *, long) = labelToFile,
                  int (*decode)(const unsigned char *, long, unsigned char *) = labelFromBuffer)
{
    cellarHooks hooks = {};
    hooks.guiInit = cellartest::guiRecorderInit;
    hooks.homeDir = cellartest::testHome;
    hooks.openUrl = cellartest::recordUrl;
    hooks.now = cellartest::testClock;
    hooks.imageToFile = encode;
    hooks.imageFromBuffer = decode;
    cellarSetHooks(&hooks);
}

const char *const LOGIN = "/cloud/mobile/login.php";
const char *const SYNC_DATA = "/cloud/wineSyncInfo.php";
const char *const DELETE = "/cloud/mobile/winedelete.php";
const char *const INSERT = "/cloud/mobile/wineinsert5.php";
const char *const UPDATE = "/cloud/mobile/wineupdate5.php";
const char *const STAMP = "/cloud/getTs.php";

class SyncEndToEnd : public EntryFixture
{
  protected:
    CloudStandIn service{{"account=bob:secret"}};
    /* The label codecs of the cellar and of the other device: stand-ins unless a test takes the real ones. */
    const char *(*encodeLabel)(const unsigned char *, long) = labelToFile;
    int (*decodeLabel)(const unsigned char *, long, unsigned char *) = labelFromBuffer;
    /* Run on the cellar file once it is made and before the cellar starts on it. */
    std::function<void()> beforeStart;

    void SetUp() override
    {
        EntryFixture::SetUp();
        useSyncHooks(encodeLabel, decodeLabel);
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
    /* With owned, the "Owned" filter is on: the first list leaves out the wines without bottles, whose
     * labels then stay unread until the sync needs them. */
    void startCellar(const std::vector<Row> &rows, const char *lastSync = nullptr, bool owned = false)
    {
        makeCellar(rows);
        if (beforeStart)
            beforeStart();
        std::vector<std::pair<std::string, std::string>> keys = {
            {"Username", "bob"},
            {"Password", "secret"},
            {"bAccount", "1"},
            {"LastCheck", std::to_string(cellartest::clockNow())}};
        if (lastSync)
            keys.push_back({"TsSync", lastSync});
        if (owned)
            keys.push_back({"FiltFlags", "2"});
        storeSettings(keys);
        ASSERT_EQ(cellarStartUp(0, nullptr), 0);
        ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);
        run();
        seenLog().clear();
    }
    /* Another device logs in and adds or changes a wine at the service. */
    void storeFromElsewhere(const char *name, const char *winery, unsigned char labelByte = 0,
                            const std::vector<unsigned char> *image = nullptr)
    {
        cloudLink other{};
        ASSERT_EQ(cloud_open(&other, service.base().c_str()), 0);
        ASSERT_EQ(cloud_sendLogin(&other, "bob", "secret"), 0);
        ASSERT_EQ(cloud_judgeLogin(&other), CLOUD_LOGIN_STORED);
        wineData w{};
        snprintf(w.displayName, sizeof w.displayName, "%s", name);
        snprintf(w.winery, sizeof w.winery, "%s", winery);
        w.bottles = 4;
        std::vector<unsigned char> label =
            image ? *image : std::vector<unsigned char>(WINE_LABEL_BYTES, labelByte);
        if (labelByte || image)
            w.labelImage = label.data();
        tuple *record = &wineCloudTuple()->t;
        wine_updateTuplePointers(record, &w, 1);
        ASSERT_EQ(cloud_sendWine(&other, "mobile/wineinsert5.php", record, 0, WINE_SYNC_ADDED, encodeLabel),
                  0);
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
    /* A sync during which the service answers every path holding pathPart with a server error. */
    void syncFailingAt(const char *pathPart)
    {
        service.set("fail=500");
        service.set(std::string("fail_path=") + pathPart);
        syncButton();
        service.unset("fail");
        service.unset("fail_path");
    }
    /* Another sync: the requests it made. */
    std::vector<RecordedRequest> syncAgain()
    {
        seenLog().clear();
        size_t before = service.requests().size();
        syncButton();
        auto sent = service.requests();
        sent.erase(sent.begin(), sent.begin() + (long)std::min(before, sent.size()));
        return sent;
    }
    std::vector<std::string> requestsSince(size_t before)
    {
        auto sent = paths(service.requests());
        return std::vector<std::string>(sent.begin() + (long)std::min(before, sent.size()), sent.end());
    }
    /* The user answers the last yes/no question, or fills the last record dialog and presses OK. */
    void answer(int32_t yes)
    {
        Box q;
        ASSERT_TRUE(lastQuestion(&q)) << "no question asked";
        ASSERT_GT(cellarPost(plugIn("guiMain"), EVDIR_ONEWAY, q.replyPlug, q.event, yes), 0);
        run();
    }
    void submit(std::vector<std::pair<const char *, const char *>> values)
    {
        ASSERT_TRUE(fillLastDialog(values));
        ASSERT_GT(cellarPostOneWay(plugIn("guiMain"), 1909, 1), 0);
        run();
    }
    /* Every stored wine is a whole record of the cloud's and shown as a wine, none twice. */
    void expectCellarMatchesTheWines()
    {
        auto stored = storedRows();
        auto shown = wines();
        EXPECT_EQ(keysOf(stored).size(), shown.size());
        for (const auto &kv : stored) {
            EXPECT_EQ(kv.second.sync & 0xFF, WINE_SYNC_SYNCED) << kv.first;
            int i = atoi(kv.first.c_str() + strlen("Seeded "));
            EXPECT_EQ(kv.second.winery, "Winery " + std::to_string(i % 7)) << kv.first;
            auto it = shown.find(kv.first);
            if (it == shown.end()) {
                ADD_FAILURE() << kv.first << " is stored but not shown";
                continue;
            }
            /* The wine holds its own record, as stored. */
            EXPECT_STREQ(it->second->data->displayName, kv.first.c_str());
            EXPECT_EQ(it->second->data->winery, kv.second.winery) << kv.first;
            EXPECT_EQ(it->second->data->bottles, kv.second.bottles) << kv.first;
        }
        for (const auto &kv : shown)
            EXPECT_NE(stored.find(kv.first), stored.end()) << kv.first << " is shown but not stored";
    }
};

TEST_F(SyncEndToEnd, NothingToDoOnEitherSideOnlyAsksAndStoresTheStamp)
{
    startCellar({Row("Settled", WINE_SYNC_SYNCED, "Woodbridge", 6)}, "2026-12-19+06:00:00");
    service.set("ts=2026-12-19 09:30:00");
    syncButton();
    /* The stamp before the download and after the uploads, and what the service took in between. */
    EXPECT_EQ(
        paths(service.requests()),
        (std::vector<std::string>{LOGIN, STAMP, std::string(SYNC_DATA) + "?LastSync=2026-12-19+06:00:00",
                                  STAMP, std::string(SYNC_DATA) + "?LastSync=2026-12-19+09:30:00"}));
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Sync Complete"}));
    EXPECT_EQ(storedSetting("TsSync"), "2026-12-19+09:30:00");
    auto stored = storedRows();
    EXPECT_EQ(keysOf(stored), (std::vector<std::string>{"Settled"}));
    EXPECT_EQ(stored["Settled"].sync, WINE_SYNC_SYNCED);
    EXPECT_EQ(stored["Settled"].bottles, 6);
    EXPECT_EQ(plugIn("sync")->state, 0);
}

TEST_F(SyncEndToEnd, LocalWorkReachesTheServiceDeletionsFirstThenAdditionsThenChanges)
{
    startCellar({Row("Change B", WINE_SYNC_CHANGED, "Penfolds", 2),
                 Row("Add B", WINE_SYNC_ADDED, "Yalumba", 1), Row("Gone B=", WINE_SYNC_DELETED),
                 Row("Change A", WINE_SYNC_CHANGED, "Penfolds", 2),
                 Row("Settled", WINE_SYNC_SYNCED, "Hardys", 3), Row("Add A", WINE_SYNC_ADDED, "Yalumba", 1),
                 Row("Gone A=", WINE_SYNC_DELETED)});
    syncButton();
    ASSERT_EQ(boxTitles(), (std::vector<std::string>{"Sync Complete"}));
    auto sent = service.requests();
    std::vector<std::string> kinds;
    for (const std::string &p : paths(sent))
        if (p == DELETE || p == INSERT || p == UPDATE)
            kinds.push_back(p);
    EXPECT_EQ(kinds, (std::vector<std::string>{DELETE, DELETE, INSERT, INSERT, UPDATE, UPDATE}));
    EXPECT_EQ(namesSentTo(sent, DELETE),
              (std::vector<std::string>{"name=Gone+A&Submit=Yes", "name=Gone+B&Submit=Yes"}));
    auto adds = namesSentTo(sent, INSERT), changes = namesSentTo(sent, UPDATE);
    std::sort(adds.begin(), adds.end());
    std::sort(changes.begin(), changes.end());
    EXPECT_EQ(adds, (std::vector<std::string>{"Add A", "Add B"}));
    EXPECT_EQ(changes, (std::vector<std::string>{"Change A", "Change B"}));

    /* The user changes a settled wine in the form: it alone goes out next time, as a change. */
    edit(wine("Settled"), WF_WINERY, "Hardys Tintara");
    save(wine("Settled"));
    EXPECT_EQ(storedRows()["Settled"].sync & 0xFF, WINE_SYNC_CHANGED);
    seenLog().clear();
    size_t before = service.requests().size();
    syncButton();
    sent = service.requests();
    sent.erase(sent.begin(), sent.begin() + (long)before);
    EXPECT_TRUE(namesSentTo(sent, DELETE).empty());
    EXPECT_TRUE(namesSentTo(sent, INSERT).empty());
    ASSERT_EQ(namesSentTo(sent, UPDATE), (std::vector<std::string>{"Settled"}));
    bool edited = false;
    for (const RecordedRequest &r : sent)
        for (const RecordedPart &part : r.parts)
            edited |= part.name == "winery" && part.value == "Hardys Tintara";
    EXPECT_TRUE(edited);
    EXPECT_EQ(storedRows()["Settled"].sync & 0xFF, WINE_SYNC_SYNCED);
}

/* A label is sent whether a list had the wine read it (bottles, "Owned" off) or it was still in the file
 * when the sync listed the wine (none, "Owned" on). */
class SyncLabelUpload : public SyncEndToEnd, public ::testing::WithParamInterface<bool>
{
};

TEST_P(SyncLabelUpload, ALocalLabelIsUploadedAsAFilePart)
{
    bool unread = GetParam();
    int32_t bottles = unread ? 0 : 6;
    startCellar(
        {Row("Framed", WINE_SYNC_ADDED | WINE_SYNC_IMAGE_CHANGED, "Woodbridge", bottles, 0, "", "", "", true),
         Row("Bare", WINE_SYNC_ADDED, "Woodbridge", bottles)},
        nullptr, unread);
    if (unread) {
        ASSERT_EQ(wine("Framed")->copy, nullptr);
        ASSERT_EQ(wine("Framed")->data->labelImage, nullptr);
        ASSERT_EQ(wine("Framed")->labelPending, 1);
    }
    syncButton();
    ASSERT_EQ(boxTitles(), (std::vector<std::string>{"Sync Complete"}));
    std::map<std::string, std::vector<RecordedPart>> files;
    for (const RecordedRequest &r : service.requests())
        if (r.path == INSERT) {
            std::string name;
            for (const RecordedPart &part : r.parts)
                if (part.name == "name")
                    name = part.value;
            for (const RecordedPart &part : r.parts)
                if (part.filename != "-")
                    files[name].push_back(part);
        }
    ASSERT_EQ(files["Framed"].size(), 1u);
    EXPECT_EQ(files["Framed"][0].type, "image/jpeg");
    std::string expected((const char *)jpegStart, sizeof jpegStart);
    expected += std::string(WINE_LABEL_BYTES, '\x5A');
    EXPECT_TRUE(files["Framed"][0].value == expected)
        << "the whole label, " << files["Framed"][0].value.size() << " bytes";
    EXPECT_TRUE(files["Bare"].empty()) << "no label, no file part";
    EXPECT_EQ(storedRows()["Framed"].sync & 0xFF, WINE_SYNC_SYNCED);
    EXPECT_TRUE(storedRows()["Framed"].labelIntact);
}

INSTANTIATE_TEST_SUITE_P(ReadOrUnread, SyncLabelUpload, ::testing::Bool());

TEST_F(SyncEndToEnd, ACloudLabelIsFetchedDecodedAndStoredWithItsWine)
{
    startCellar({});
    storeFromElsewhere("Framed Elsewhere", "Yalumba", 0x33);
    storeFromElsewhere("Bare Elsewhere", "Yalumba");
    seenLog().clear();
    size_t before = service.requests().size();
    syncButton();
    ASSERT_EQ(boxTitles(), (std::vector<std::string>{"Sync Complete"}));
    auto sent = requestsSince(before);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "/cloud/labels/bob/Framed%20Elsewhere.jpg"), 1)
        << "fetched once";
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2], STAMP);
    EXPECT_EQ(sent.back().rfind(SYNC_DATA, 0), 0u) << "the changes taken during the run come last";
    std::string label = storedLabel("Framed Elsewhere");
    EXPECT_EQ(label.size(), (size_t)WINE_LABEL_BYTES);
    EXPECT_TRUE(label == std::string(WINE_LABEL_BYTES, '\x33')) << "the cloud's label, decoded";
    EXPECT_TRUE(storedLabel("Bare Elsewhere").empty());
    auto stored = storedRows();
    EXPECT_EQ(stored["Framed Elsewhere"].winery, "Yalumba");
    EXPECT_EQ(stored["Framed Elsewhere"].sync & 0xFF, WINE_SYNC_SYNCED);
    EXPECT_TRUE(namesSentTo(service.requests(), UPDATE).empty()) << "a fetched label is not sent back";
}

TEST_F(SyncEndToEnd, TheLockPageEndsTheRunWithNothingSentAndTheNextSyncSendsIt)
{
    startCellar({Row("Waiting", WINE_SYNC_ADDED, "Woodbridge", 6), Row("Gone=", WINE_SYNC_DELETED)},
                "2026-12-19+06:00:00");
    service.set("lock=1");
    syncButton();
    EXPECT_EQ(paths(service.requests()),
              (std::vector<std::string>{LOGIN, STAMP,
                                        std::string(SYNC_DATA) + "?LastSync=2026-12-19+06:00:00", STAMP}));
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Service Locked"}));
    EXPECT_EQ(storedSetting("TsSync"), "2026-12-19+06:00:00");
    auto stored = storedRows();
    EXPECT_EQ(keysOf(stored), (std::vector<std::string>{"Gone=", "Waiting"}));
    EXPECT_EQ(stored["Waiting"].sync & 0xFF, WINE_SYNC_ADDED);
    EXPECT_EQ(plugIn("sync")->state, 0);
    EXPECT_EQ(plugIn("cloud")->state, 0);

    service.unset("lock");
    seenLog().clear();
    syncButton();
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Sync Complete"}));
    stored = storedRows();
    EXPECT_EQ(keysOf(stored), (std::vector<std::string>{"Waiting"}));
    EXPECT_EQ(stored["Waiting"].sync & 0xFF, WINE_SYNC_SYNCED);
}

/* Sync data whose document does not end well-formed: the run fails as a failed read, keeps its stamp, and
 * the next sync asks for the same records again and gets them all. */
class SyncDataNotWellFormed : public SyncEndToEnd, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(SyncDataNotWellFormed, FailsTheRunAndTheNextSyncAsksAgain)
{
    const std::string fault = GetParam();
    restartService({"account=bob:secret", "seed=bob:200"});
    startCellar({Row("Mine", WINE_SYNC_ADDED, "Here", 1)}, "2026-12-19+06:00:00");
    service.set(fault);
    syncButton();
    auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Communication Error");
    EXPECT_EQ(shown[0].text, "Cannot read from Tolvar Cloud");
    EXPECT_EQ(storedSetting("TsSync"), "2026-12-19+06:00:00") << "the stamp stays";
    EXPECT_EQ(plugIn("sync")->state, 0);
    EXPECT_EQ(plugIn("cloud")->state, 0);

    service.unset(fault.substr(0, fault.find('=')));
    auto sent = syncAgain();
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Sync Complete"}));
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(paths(sent)[2], std::string(SYNC_DATA) + "?LastSync=2026-12-19+06:00:00") << "asked again";
    EXPECT_EQ(storedRows().size(), 201u);
    EXPECT_NE(storedSetting("TsSync"), "2026-12-19+06:00:00");
}

INSTANTIATE_TEST_SUITE_P(Faults, SyncDataNotWellFormed,
                         ::testing::Values("cut_sync=1", "hostile=entities", "hostile=external",
                                           "hostile=deep"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             std::string name;
                             for (const char *c = info.param; *c; c++)
                                 if (isalnum((unsigned char)*c))
                                     name += *c;
                             return name;
                         });

TEST_F(SyncEndToEnd, AFailureHalfWayMarksOnlyWhatWasSentAndTheNextSyncSendsTheRest)
{
    startCellar({Row("Gone=", WINE_SYNC_DELETED), Row("Add One", WINE_SYNC_ADDED, "Yalumba", 1),
                 Row("Add Two", WINE_SYNC_ADDED, "Yalumba", 1),
                 Row("Change One", WINE_SYNC_CHANGED, "Hardys", 2)});
    syncFailingAt("wineinsert5");
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Communication Error"}));
    EXPECT_EQ(paths(service.requests()).back(), INSERT) << "nothing after the failure";
    EXPECT_EQ(storedSetting("TsSync"), "");
    auto stored = storedRows();
    /* The deletion went out before the failure and the service took it: its tombstone goes all the same. */
    EXPECT_EQ(keysOf(stored), (std::vector<std::string>{"Add One", "Add Two", "Change One"}));
    EXPECT_EQ(stored["Add One"].sync & 0xFF, WINE_SYNC_ADDED);
    EXPECT_EQ(stored["Add Two"].sync & 0xFF, WINE_SYNC_ADDED);
    EXPECT_EQ(stored["Change One"].sync & 0xFF, WINE_SYNC_CHANGED);

    auto sent = syncAgain();
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Sync Complete"}));
    EXPECT_TRUE(namesSentTo(sent, DELETE).empty()) << "a deletion the service took is not sent again";
    auto adds = namesSentTo(sent, INSERT);
    std::sort(adds.begin(), adds.end());
    EXPECT_EQ(adds, (std::vector<std::string>{"Add One", "Add Two"}));
    EXPECT_EQ(namesSentTo(sent, UPDATE), (std::vector<std::string>{"Change One"}));
    EXPECT_EQ(keysOf(storedRows()), (std::vector<std::string>{"Add One", "Add Two", "Change One"}));
    for (const auto &kv : storedRows())
        EXPECT_EQ(kv.second.sync & 0xFF, WINE_SYNC_SYNCED) << kv.first;
}

TEST_F(SyncEndToEnd, AWineMadeAgainElsewhereAfterAFailedRunTookItsDeletionStaysEverywhere)
{
    startCellar({Row("Gone=", WINE_SYNC_DELETED), Row("Add One", WINE_SYNC_ADDED, "Yalumba", 1)});
    syncFailingAt("wineinsert5");
    ASSERT_EQ(boxTitles(), (std::vector<std::string>{"Communication Error"}));
    ASSERT_EQ(namesSentTo(service.requests(), DELETE), (std::vector<std::string>{"name=Gone&Submit=Yes"}));

    /* Another device makes a wine of that name before this one syncs again: it comes here, and the run
     * after brings nothing that takes it away. */
    storeFromElsewhere("Gone", "Made Again");
    for (int run = 0; run < 2; run++) {
        EXPECT_TRUE(namesSentTo(syncAgain(), DELETE).empty()) << "run " << run;
        EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Sync Complete"})) << "run " << run;
    }
    auto stored = storedRows();
    EXPECT_EQ(keysOf(stored), (std::vector<std::string>{"Add One", "Gone"}));
    EXPECT_EQ(stored["Gone"].winery, "Made Again");
    EXPECT_EQ(stored["Gone"].sync & 0xFF, WINE_SYNC_SYNCED);
    ASSERT_NE(wine("Gone"), nullptr);
}

TEST_F(SyncEndToEnd, ADeletionTheServiceRefusedIsKeptAndSentByTheNextRun)
{
    startCellar({Row("Gone=", WINE_SYNC_DELETED), Row("Settled", WINE_SYNC_SYNCED, "Hardys", 3)});
    syncFailingAt("winedelete");
    ASSERT_EQ(boxTitles(), (std::vector<std::string>{"Communication Error"}));
    EXPECT_EQ(keysOf(storedRows()), (std::vector<std::string>{"Gone=", "Settled"}));

    EXPECT_EQ(namesSentTo(syncAgain(), DELETE), (std::vector<std::string>{"name=Gone&Submit=Yes"}));
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Sync Complete"}));
    EXPECT_EQ(keysOf(storedRows()), (std::vector<std::string>{"Settled"}));
}

TEST_F(SyncEndToEnd, CancelDuringTheDownloadLeavesAConsistentCellarAndTheNextSyncWorks)
{
    restartService({"account=bob:secret", "seed=bob:400"});
    startCellar({});
    ASSERT_GT(cellarPost(plugIn("guiMain"), EVDIR_ONEWAY, entryMaster()->plugId, ENTRY_EV_SCAN, 0), 0);
    /* The loop runs until some of the cloud's records are applied, and the user presses Cancel. */
    for (int i = 0; i < 100000 && wines().size() < 50; i++)
        ASSERT_EQ(eventMgr_processOne(), 1) << "the run ended before Cancel";
    ASSERT_EQ(plugIn("sync")->state, 4) << "a list is with the entry";
    ASSERT_GT(cellarPost(plugIn("guiMain"), EVDIR_ONEWAY, plugIn("sync")->plugId, SYNC_EV_CANCEL, 0), 0);
    run();
    auto titles = boxTitles();
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.back(), "Action Cancelled");
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Sync Complete"), 0);
    EXPECT_EQ(storedSetting("TsSync"), "");
    EXPECT_EQ(plugIn("sync")->state, 0);
    EXPECT_EQ(plugIn("cloud")->state, 0);
    size_t applied = storedRows().size();
    EXPECT_GE(applied, 50u);
    EXPECT_LT(applied, 400u);
    expectCellarMatchesTheWines();

    seenLog().clear();
    syncButton();
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Sync Complete"}));
    EXPECT_EQ(storedRows().size(), 400u);
    expectCellarMatchesTheWines();
}

TEST_F(SyncEndToEnd, AWriteThatFailsDuringTheDownloadLeavesEveryShownWineStored)
{
    restartService({"account=bob:secret", "seed=bob:400"});
    startCellar({});
    ASSERT_GT(cellarPost(plugIn("guiMain"), EVDIR_ONEWAY, entryMaster()->plugId, ENTRY_EV_SCAN, 0), 0);
    for (int i = 0; i < 100000 && wines().empty(); i++)
        ASSERT_EQ(eventMgr_processOne(), 1) << "the run ended before any record was applied";
    /* Another program holds the cellar file's write lock from here on. */
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(cellarPath().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    run();
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    auto titles = boxTitles();
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Sync Complete"), 0);
    EXPECT_EQ(storedSetting("TsSync"), "");
    size_t applied = storedRows().size();
    EXPECT_GT(applied, 0u);
    EXPECT_LT(applied, 400u);
    expectCellarMatchesTheWines();

    EXPECT_EQ(plugIn("sync")->state, 0) << "the run ended";
    EXPECT_EQ(plugIn("cloud")->state, 0);

    seenLog().clear();
    syncButton();
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Sync Complete"}));
    EXPECT_EQ(storedRows().size(), 400u);
    expectCellarMatchesTheWines();
}

TEST_F(SyncEndToEnd, ASyncAfterTheCloudWasClearedSendsEveryWineAgain)
{
    startCellar({Row("First", WINE_SYNC_ADDED, "Yalumba", 1), Row("Second", WINE_SYNC_ADDED, "Yalumba", 1)});
    syncButton();
    ASSERT_EQ(boxTitles(), (std::vector<std::string>{"Sync Complete"}));
    storeFromElsewhere("Elsewhere", "Hardys");
    /* File, "Show Account", "Clear Cloud": yes, and yes again. */
    ASSERT_GT(cellarPostOneWay(plugIn("entry"), 1904, ENTRY_EV_CLOUD_DONE), 0);
    run();
    ASSERT_GT(cellarPostOneWay(plugIn("guiMain"), 1919, 0), 0);
    run();
    answer(1);
    answer(1);
    EXPECT_EQ(storedSetting("TsSync"), "1970-01-01+12:12;12");
    auto stored = storedRows();
    EXPECT_EQ(stored["First"].sync & 0xFF, 0) << "nothing is in the cloud any more";

    seenLog().clear();
    size_t before = service.requests().size();
    syncButton();
    if (!dialogs().empty() && dialogs().back().first == "Login To Acccount")
        submit({{"Username:", "bob"}, {"Password:", "secret"}});
    EXPECT_EQ(boxTitles().back(), "Sync Complete");
    auto sent = service.requests();
    sent.erase(sent.begin(), sent.begin() + (long)before);
    auto adds = namesSentTo(sent, INSERT);
    std::sort(adds.begin(), adds.end());
    EXPECT_EQ(adds, (std::vector<std::string>{"First", "Second"})) << "every wine goes to the cleared cloud";
    EXPECT_EQ(keysOf(storedRows()), (std::vector<std::string>{"First", "Second"}))
        << "what was cleared does not come back";
    for (const auto &kv : storedRows())
        EXPECT_EQ(kv.second.sync & 0xFF, WINE_SYNC_SYNCED) << kv.first;
}

TEST_F(SyncEndToEnd, LocalChangesReachTheServiceAndTheCellarIsMarkedSynced)
{
    startCellar({Row("Alpha", WINE_SYNC_ADDED, "Woodbridge", 6),
                 Row("Beta", WINE_SYNC_CHANGED, "Penfolds", 2), Row("Gone=", WINE_SYNC_DELETED)});
    service.set("ts=2026-12-19 09:00:00");
    syncButton();

    auto sent = paths(service.requests());
    EXPECT_EQ(sent, (std::vector<std::string>{LOGIN, STAMP, SYNC_DATA, DELETE, INSERT, UPDATE, STAMP,
                                              std::string(SYNC_DATA) + "?LastSync=2026-12-19+09:00:00"}));
    EXPECT_EQ(service.requests()[3].body, "name=Gone&Submit=Yes");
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
    EXPECT_EQ(
        std::vector<std::string>(sent.begin() + (long)before, sent.end()),
        (std::vector<std::string>{LOGIN, STAMP, std::string(SYNC_DATA) + "?LastSync=2026-12-19+09:00:00",
                                  STAMP, std::string(SYNC_DATA) + "?LastSync=2026-12-19+09:00:00"}));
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

/* ---- the program's own label codecs ------------------------------------------------------------ */

/* A label whose red rises from left to right and green from top to bottom, with a blue of its own: any turn,
 * mirror, cut or swap of the colours shows in its pixels. */
std::vector<unsigned char> gradientLabel(unsigned char blue)
{
    std::vector<unsigned char> out(WINE_LABEL_BYTES);
    for (int y = 0; y < TOLVAR_LABEL_HEIGHT; y++)
        for (int x = 0; x < TOLVAR_LABEL_WIDTH; x++) {
            unsigned char *p = &out[(size_t)(y * TOLVAR_LABEL_WIDTH + x) * 3];
            p[0] = (unsigned char)(x * 255 / (TOLVAR_LABEL_WIDTH - 1));
            p[1] = (unsigned char)(y * 255 / (TOLVAR_LABEL_HEIGHT - 1));
            p[2] = blue;
        }
    return out;
}

/* How far a label came out from the one that went in: the mean and the largest difference of one colour
 * value.  JPEG loses a little on every value; it never moves a whole picture. */
struct Difference {
    double mean;
    int largest;
};
Difference differenceOf(const std::vector<unsigned char> &in, const unsigned char *out)
{
    long sum = 0;
    int largest = 0;
    for (size_t i = 0; i < in.size(); i++) {
        int d = std::abs((int)in[i] - (int)out[i]);
        sum += d;
        largest = std::max(largest, d);
    }
    return {(double)sum / (double)in.size(), largest};
}

/* Writes a label image into a wine's row of the cellar file with a connection of the test's own. */
void storeLabel(const std::string &name, const std::vector<unsigned char> &image)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_open(cellarPath().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE wines SET \"Wine Label\" = ? WHERE \"Display Name\" = ?", -1,
                                 &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_blob(st, 1, image.data(), (int)image.size(), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

/* The cellar and the other device encode and decode labels as the program does: JPEG files through the
 * toolkit. */
class SyncRealLabels : public SyncEndToEnd
{
  protected:
    SyncRealLabels()
    {
        encodeLabel = tolvarImageToFile;
        decodeLabel = tolvarImageFromBuffer;
    }
    void SetUp() override
    {
        ASSERT_TRUE(wxInitialize());
        SyncEndToEnd::SetUp();
    }
    void TearDown() override
    {
        SyncEndToEnd::TearDown();
        tolvarRemoveTempFiles();
        wxUninitialize();
    }
};

TEST_F(SyncRealLabels, AJpegLabelGoesUpAndComesDownWithItsPixels)
{
    const std::vector<unsigned char> mine = gradientLabel(40), theirs = gradientLabel(210);
    beforeStart = [&] { storeLabel("Framed", mine); };
    startCellar(
        {Row("Framed", WINE_SYNC_ADDED | WINE_SYNC_IMAGE_CHANGED, "Woodbridge", 6, 0, "", "", "", true)});
    storeFromElsewhere("Framed Elsewhere", "Yalumba", 0, &theirs);
    seenLog().clear();
    syncButton();
    ASSERT_EQ(boxTitles(), (std::vector<std::string>{"Sync Complete"}));

    /* Up: the service got a JPEG file that any reader decodes to this cellar's label. */
    std::vector<RecordedPart> files;
    for (const RecordedRequest &r : service.requests()) {
        bool framed = false;
        for (const RecordedPart &part : r.parts)
            framed |= part.name == "name" && part.value == "Framed";
        for (const RecordedPart &part : r.parts)
            if (framed && r.path == INSERT && part.filename != "-")
                files.push_back(part);
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].type, "image/jpeg");
    ASSERT_GT(files[0].value.size(), 3u);
    EXPECT_EQ(files[0].value.substr(0, 3), "\xFF\xD8\xFF");
    tolvarRegisterImageHandlers();
    wxMemoryInputStream sent(files[0].value.data(), files[0].value.size());
    wxImage up;
    ASSERT_TRUE(up.LoadFile(sent, wxBITMAP_TYPE_JPEG));
    ASSERT_EQ(up.GetWidth(), TOLVAR_LABEL_WIDTH);
    ASSERT_EQ(up.GetHeight(), TOLVAR_LABEL_HEIGHT);
    Difference d = differenceOf(mine, up.GetData());
    EXPECT_LT(d.mean, 2.0);
    EXPECT_LT(d.largest, 32);

    /* Down: the other device's JPEG was fetched, decoded and stored as that wine's label. */
    std::string down = storedLabel("Framed Elsewhere");
    ASSERT_EQ(down.size(), (size_t)WINE_LABEL_BYTES);
    d = differenceOf(theirs, (const unsigned char *)down.data());
    EXPECT_LT(d.mean, 2.0);
    EXPECT_LT(d.largest, 32);

    auto stored = storedRows();
    EXPECT_EQ(stored["Framed"].sync & 0xFF, WINE_SYNC_SYNCED);
    EXPECT_EQ(stored["Framed Elsewhere"].sync & 0xFF, WINE_SYNC_SYNCED);
    EXPECT_TRUE(storedLabel("Framed") == std::string(mine.begin(), mine.end())) << "the label sent is kept";
}

} // namespace

namespace
{

/* ---- two devices ------------------------------------------------------------------------------ */

/*
 * One run of the program on one device, in a process of its own: the real
 * entry, sync and cloud plug-ins on the cellar file of its HOME, doing the
 * steps a two-device test gives it, one a line, each a verb and its
 * arguments separated by tabs:
 *   sync                           the "Sync" button, the run to its end
 *   delete NAME                    the wine deleted (Delete, Yes)
 *   edit NAME FIELD TEXT           the field (its number) changed in the form, OK
 *   edit-while-sending NAME FIELD TEXT
 *                                  "sync", and while the wine's change is on its
 *                                  way to the cloud (sent, its reply not read) the
 *                                  user's OK of the form with the field changed
 *   sync-choosing local|cloud      "sync", whose one conflict the user answers so
 * The boxes each step put up go to CORKLEDGER_DEVICE_OUT, one title a line.
 * Without CORKLEDGER_DEVICE_STEPS it does nothing.
 */
class DeviceRun : public EntryFixture
{
  protected:
    void SetUp() override
    {
        EntryFixture::SetUp();
        useSyncHooks();
        const char *ca = getenv("CORKLEDGER_TEST_CA");
        if (ca)
            ipcHttp_setCaFile(ca);
    }
    void step(const std::vector<std::string> &w)
    {
        if (w[0] == "sync") {
            toMaster(ENTRY_EV_SCAN, 0);
        } else if (w[0] == "delete" && w.size() == 2) {
            ASSERT_NE(wine(w[1]), nullptr) << w[1];
            post(wine(w[1])->fsm->plugId, 4137, 1);
        } else if (w[0] == "edit" && w.size() == 4) {
            ASSERT_NE(wine(w[1]), nullptr) << w[1];
            edit(wine(w[1]), atoi(w[2].c_str()), w[3].c_str());
            save(wine(w[1]));
        } else if (w[0] == "edit-while-sending" && w.size() == 4) {
            editWhileSending(w[1], atoi(w[2].c_str()), w[3].c_str());
        } else if (w[0] == "sync-choosing" && w.size() == 2) {
            toMaster(ENTRY_EV_SCAN, 0);
            run();
            auto chooser = seenEvent(GUI_CHOOSER);
            ASSERT_EQ(chooser.size(), 1u) << "one conflict";
            dialogParams p = cellartest::payloadAs<dialogParams>(chooser[0]);
            ASSERT_GT(
                cellarPost(plugIn("guiMain"), EVDIR_ONEWAY, p.replyPlug, p.event, w[1] == "local" ? 1 : 0),
                0);
            run();
        } else {
            FAIL() << "unknown step " << w[0];
        }
    }
    void editWhileSending(const std::string &name, int field, const char *text)
    {
        ASSERT_NE(wine(name), nullptr) << name;
        formRecord(wine(name)); /* the form is open */
        ASSERT_GT(cellarPost(plugIn("guiMain"), EVDIR_ONEWAY, entryMaster()->plugId, ENTRY_EV_SCAN, 0), 0);
        /* The run until the change is about to go out: the user's OK is queued behind it. */
        FSMInfo *cloud = plugIn("cloud");
        for (int i = 0; i < 100000 && cloud->state != 23; i++)
            ASSERT_EQ(eventMgr_processOne(), 1) << "the run ended before the change went out";
        ASSERT_GT(cellarPost(plugIn("guiMain"), EVDIR_ONEWAY, wine(name)->fsm->plugId, 4106, 1), 0);
        for (int i = 0; i < 100000 && cloud->state != 24; i++)
            ASSERT_EQ(eventMgr_processOne(), 1);
        ASSERT_EQ(cloud->state, 24) << "sent, its reply not read";
        edit(wine(name), field, text);
        run();
    }
};

TEST_F(DeviceRun, Steps)
{
    const char *steps = getenv("CORKLEDGER_DEVICE_STEPS");
    if (!steps)
        GTEST_SKIP() << "a device's run for the two-device tests";
    std::ofstream out(getenv("CORKLEDGER_DEVICE_OUT"), std::ios::app);
    ASSERT_EQ(cellarStartUp(0, nullptr), 0);
    ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);
    run();
    std::istringstream lines(steps);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> words = testtext::splitTabs(line);
        if (words.empty())
            continue;
        seenLog().clear();
        step(words);
        for (const std::string &title : boxTitles())
            out << title << "\n";
    }
}

/* A wine as every copy of it should read. */
struct Copy {
    std::string winery;
    int32_t bottles;
    bool operator==(const Copy &o) const
    {
        return winery == o.winery && bottles == o.bottles;
    }
};

/*
 * Two devices of one user: two cellars in two homes, each run in turn as a
 * program of its own (DeviceRun) against the one stand-in.  After a round
 * the two cellar files, read with plain SQLite calls, and the service's
 * records hold the same wines, row by row.
 */
class TwoDevices : public CellarFixture
{
  protected:
    CloudStandIn service{{"account=bob:secret"}};
    std::string top, homes[2];

    void SetUp() override
    {
        CellarFixture::SetUp();
        ASSERT_TRUE(service.up());
        top = getenv("HOME");
        for (int i = 0; i < 2; i++) {
            homes[i] = top + (i ? "/device-b" : "/device-a");
            ASSERT_EQ(plat_makeDirs(homes[i].c_str()), 0);
        }
    }
    void TearDown() override
    {
        setenv("HOME", top.c_str(), 1);
        CellarFixture::TearDown();
    }
    std::string cellarOf(int which)
    {
        return homes[which] + "/corkLedger.sqlite";
    }
    /* The device's cellar file as an earlier run left it, with the account stored. */
    void make(int which, const std::vector<Row> &rows)
    {
        makeCellar(rows, cellarOf(which));
        setenv("HOME", homes[which].c_str(), 1);
        storeSettings({{"Username", "bob"},
                       {"Password", "secret"},
                       {"bAccount", "1"},
                       {"LastCheck", std::to_string(cellartest::clockNow())}});
        setenv("HOME", top.c_str(), 1);
    }
    /* One run of the program on the device doing the steps; the titles of the boxes it put up. */
    std::vector<std::string> runOn(int which, const std::vector<std::vector<std::string>> &steps)
    {
        std::string text;
        for (const auto &s : steps) {
            for (size_t i = 0; i < s.size(); i++)
                text += (i ? "\t" : "") + s[i];
            text += "\n";
        }
        std::string outPath = top + "/device-out";
        remove(outPath.c_str());
        setenv("HOME", homes[which].c_str(), 1);
        setenv("XDG_CONFIG_HOME", (homes[which] + "/.config").c_str(), 1);
        setenv("CORKLEDGER_CLOUD_URL", service.base().c_str(), 1);
        setenv("CORKLEDGER_TEST_CA", service.caFile().c_str(), 1);
        setenv("CORKLEDGER_DEVICE_STEPS", text.c_str(), 1);
        setenv("CORKLEDGER_DEVICE_OUT", outPath.c_str(), 1);
        char self[4096] = "";
        EXPECT_EQ(plat_selfExecutable(self, sizeof self), 0);
        char filter[] = "--gtest_filter=DeviceRun.Steps";
        char *argv[] = {self, filter, nullptr};
        plat_process *p = plat_processStart(self, argv, nullptr);
        int code = -1;
        bool ended = p && plat_processWait(p, 120000, &code) == 0;
        for (const char *v : {"CORKLEDGER_CLOUD_URL", "CORKLEDGER_TEST_CA", "CORKLEDGER_DEVICE_STEPS",
                              "CORKLEDGER_DEVICE_OUT"})
            unsetenv(v);
        setenv("HOME", top.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (top + "/.config").c_str(), 1);
        EXPECT_TRUE(ended && code == 0) << "device " << which << " ended with " << code;
        std::vector<std::string> titles;
        std::istringstream in(CloudStandIn::read(outPath));
        std::string line;
        while (std::getline(in, line))
            titles.push_back(line);
        return titles;
    }
    void syncOn(int which)
    {
        EXPECT_EQ(runOn(which, {{"sync"}}), (std::vector<std::string>{"Sync Complete"}))
            << "device " << which;
    }
    /* Each syncs, then the first once more: what either stored has reached the other. */
    void round()
    {
        syncOn(0);
        syncOn(1);
        syncOn(0);
    }
    std::map<std::string, Copy> fileOf(int which, bool *settled)
    {
        std::map<std::string, Copy> out;
        for (const auto &kv : storedRows(cellarOf(which))) {
            if (kv.second.sync == WINE_SYNC_DELETED) {
                ADD_FAILURE() << "device " << which << " keeps the tombstone " << kv.first;
                continue;
            }
            if ((kv.second.sync & 0xFF) != WINE_SYNC_SYNCED)
                *settled = false;
            out[kv.first] = {kv.second.winery, kv.second.bottles};
        }
        return out;
    }
    std::map<std::string, Copy> serviceCopy()
    {
        std::map<std::string, Copy> out;
        for (const auto &kv : service.records("bob")) {
            auto field = [&](const char *name) {
                auto it = kv.second.find(name);
                return it == kv.second.end() ? std::string() : it->second;
            };
            if (field("flag") == "0")
                out[kv.first] = {field("winery"), atoi(field("bottles").c_str())};
        }
        return out;
    }
    /* Both files and the service hold the same wines, every one settled; the wines the service holds. */
    std::map<std::string, Copy> expectSameEverywhere()
    {
        bool settled = true;
        auto a = fileOf(0, &settled), b = fileOf(1, &settled), cloud = serviceCopy();
        EXPECT_TRUE(settled) << "a wine is left to send";
        EXPECT_EQ(keysOf(a), keysOf(cloud)) << "device a against the service";
        EXPECT_EQ(keysOf(b), keysOf(cloud)) << "device b against the service";
        for (const auto &kv : cloud)
            for (auto *device : {&a, &b}) {
                const Copy &mine = (*device)[kv.first];
                EXPECT_TRUE(mine == kv.second)
                    << kv.first << ": device " << (device == &a ? "a " : "b ") << mine.winery << " / "
                    << mine.bottles << ", service " << kv.second.winery << " / " << kv.second.bottles;
            }
        return cloud;
    }
};

const std::string WINERY = std::to_string(WF_WINERY);

TEST_F(TwoDevices, AWineDeletedHereAndChangedElsewhereIsKeptChangedOnEveryDevice)
{
    make(0, {Row("Shared", WINE_SYNC_ADDED, "First", 2), Row("Other", WINE_SYNC_ADDED, "First", 1)});
    make(1, {});
    round();
    expectSameEverywhere();

    /* Device a deletes the wine; device b changes it and syncs first. */
    runOn(0, {{"delete", "Shared"}});
    EXPECT_EQ(storedRows(cellarOf(0))["Shared="].sync, WINE_SYNC_DELETED);
    syncOn(1);
    runOn(1, {{"edit", "Shared", WINERY, "Changed on b"}});
    syncOn(1);
    syncOn(0);
    EXPECT_TRUE(namesSentTo(service.requests(), DELETE).empty()) << "the deletion gave way to the change";
    round();
    auto cloud = expectSameEverywhere();
    ASSERT_TRUE(cloud.count("Shared"));
    EXPECT_EQ(cloud["Shared"].winery, "Changed on b");
}

TEST_F(TwoDevices, AnEditSavedWhileItsWineIsOnItsWayToTheCloudGoesWithTheNextRun)
{
    make(0, {Row("Edited", WINE_SYNC_ADDED, "Before", 2)});
    make(1, {});
    round();
    expectSameEverywhere();

    EXPECT_EQ(runOn(0, {{"edit", "Edited", WINERY, "Sent"},
                        {"edit-while-sending", "Edited", WINERY, "Saved while sending"}}),
              (std::vector<std::string>{"Sync Complete"}));
    auto mine = storedRows(cellarOf(0));
    EXPECT_EQ(mine["Edited"].winery, "Saved while sending");
    EXPECT_EQ(mine["Edited"].sync & 0xFF, WINE_SYNC_CHANGED) << "the reply was for what was sent before";
    EXPECT_EQ(serviceCopy()["Edited"].winery, "Sent");

    round();
    auto cloud = expectSameEverywhere();
    EXPECT_EQ(cloud["Edited"].winery, "Saved while sending");
}

/* A winery with a control character goes out without it; device b reads every wine, that one included. */
TEST_F(TwoDevices, AControlCharacterInOneWineBlocksNoWineOnAnyDevice)
{
    std::vector<Row> rows;
    for (int i = 0; i < 6; i++)
        rows.push_back(
            Row("Wine " + std::to_string(i), WINE_SYNC_ADDED, i == 2 ? "Bad\x01Winery" : "Good", i));
    make(0, rows);
    make(1, {});
    syncOn(0);
    syncOn(1);
    auto b = storedRows(cellarOf(1));
    EXPECT_EQ(b.size(), 6u) << "every wine reached device b";
    EXPECT_EQ(b["Wine 2"].winery, "BadWinery");
    EXPECT_EQ(b["Wine 5"].winery, "Good");
    EXPECT_EQ(serviceCopy()["Wine 2"].winery, "BadWinery");
    /* Device a keeps what its user stored. */
    EXPECT_EQ(storedRows(cellarOf(0))["Wine 2"].winery, "Bad\x01Winery");
}

/* Device b's change reaches the service while device a sends its own: the run it came during fetches it. */
TEST_F(TwoDevices, AChangeStoredElsewhereWhileThisDeviceSendsArrivesWithThatRun)
{
    make(0, {Row("Mine", WINE_SYNC_ADDED, "First", 2), Row("Shared", WINE_SYNC_ADDED, "First", 1)});
    make(1, {});
    round();
    expectSameEverywhere();

    runOn(0, {{"edit", "Mine", WINERY, "Edited on a"}});
    service.putAfterUpload("bob", {{"name", "Shared"}, {"winery", "Changed on b"}, {"bottles", "1"}});
    syncOn(0);
    EXPECT_EQ(storedRows(cellarOf(0))["Shared"].winery, "Changed on b") << "not skipped";
    EXPECT_EQ(serviceCopy()["Mine"].winery, "Edited on a");

    round();
    auto cloud = expectSameEverywhere();
    EXPECT_EQ(cloud["Shared"].winery, "Changed on b");
    EXPECT_EQ(cloud["Mine"].winery, "Edited on a");
}

/*
 * What device a sent comes back in the download after its uploads, where its
 * wine was edited again meanwhile, and raises no conflict there nor at the
 * next run; the change device b stored during the uploads arrives.
 */
TEST_F(TwoDevices, ThisDevicesOwnUploadsComeBackAsNoConflict)
{
    make(0, {Row("Mine", WINE_SYNC_ADDED, "First", 2), Row("Shared", WINE_SYNC_ADDED, "First", 1)});
    make(1, {});
    round();
    expectSameEverywhere();

    service.putAfterUpload("bob", {{"name", "Shared"}, {"winery", "Changed on b"}, {"bottles", "1"}});
    EXPECT_EQ(runOn(0, {{"edit", "Mine", WINERY, "Sent"},
                        {"edit-while-sending", "Mine", WINERY, "Saved while sending"}}),
              (std::vector<std::string>{"Sync Complete"}));
    auto mine = storedRows(cellarOf(0));
    EXPECT_EQ(mine["Shared"].winery, "Changed on b");
    EXPECT_EQ(mine["Mine"].sync & 0xFF, WINE_SYNC_CHANGED);
    EXPECT_EQ(runOn(0, {{"edit", "Mine", WINERY, "Edited again"}, {"sync"}}),
              (std::vector<std::string>{"Sync Complete"}))
        << "what this device sent is no change of another's";

    round();
    auto cloud = expectSameEverywhere();
    EXPECT_EQ(cloud["Mine"].winery, "Edited again");
    EXPECT_EQ(cloud["Shared"].winery, "Changed on b");
}

/* Device b changes the wine device a has just sent: device a's user chooses, and every device ends with that.
 */
class ChangedElsewhereAfterTheUpload : public TwoDevices, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(ChangedElsewhereAfterTheUpload, IsAConflictWhoseChoiceEveryDeviceEndsWith)
{
    const std::string choice = GetParam();
    make(0, {Row("Shared", WINE_SYNC_ADDED, "First", 1)});
    make(1, {});
    round();
    expectSameEverywhere();

    runOn(0, {{"edit", "Shared", WINERY, "Changed on a"}});
    service.putAfterUpload("bob", {{"name", "Shared"}, {"winery", "Changed on b"}, {"bottles", "1"}});
    EXPECT_EQ(runOn(0, {{"sync-choosing", choice}}),
              (std::vector<std::string>{"Sync Conflict: Choose Correct Version", "Sync Complete"}));
    int32_t status = storedRows(cellarOf(0))["Shared"].sync & 0xFF;
    if (choice == "local")
        EXPECT_TRUE(status & WINE_SYNC_CHANGED) << status << ": the version kept here goes with the next run";
    else
        EXPECT_EQ(status, WINE_SYNC_SYNCED);

    round();
    auto cloud = expectSameEverywhere();
    EXPECT_EQ(cloud["Shared"].winery, choice == "local" ? "Changed on a" : "Changed on b");
}

INSTANTIATE_TEST_SUITE_P(Choices, ChangedElsewhereAfterTheUpload, ::testing::Values("local", "cloud"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

} // namespace
