/*
 * The sync plug-in driving the cloud plug-in against the stand-in service,
 * with a scripted recorder in place of the entry plug-in: it answers each
 * list of cloud records, hands over its local lists, and reports a conflict
 * when a test asks it to.  What reaches the service, what reaches the
 * entries, the stored time stamp and the boxes the user sees are checked.
 */
#include "cellar/entry_fsm.h"
#include "cellar/wine_callbacks.h"
#include "cellar/wine_schema.h"
#include "cloud/tests/cloud_fixture.h"
#include "framework/fsm_services.h"
#include "storage/settings_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace cloudtest;
using cellartest::payloadAs;
using cellartest::seenEvent;

namespace
{

// The paths are compared with what the service recorded. SYNC on its own is the request of a
// device that has no stored stamp; once there is one, the tests append "?LastSync=" and the stamp.
const char SYNC[] = "/cloud/wineSyncInfo.php";
const char STAMP[] = "/cloud/getTs.php";
const char LOGIN[] = "/cloud/mobile/login.php";

/* What the scripted entry does and saw. */
struct EntryScript {
    // The four members are, in order, label images to fetch, deletions, additions and changes.
    // They are only pointers, so whatever a test links here must stay alive until the run is over.
    syncLocalLists lists{};
    std::vector<std::string> rowNames; /* the displayName of every row received */
    std::vector<std::string> rowStamps;
    int lists_ = 0;                    /* lists received, the empty one included */
    bool conflict = false;             /* report the next row as a conflict */
    bool differ = true;                /* ... whose local version differs */
    bool hold = false;                 /* keep the first non-empty list without answering */
    bool readLabel = false;            /* ask the label callback of each row, as the entry does */
    int32_t localFlags = 0;            /* the local version's Sync Status in a conflict */
    std::function<void()> onFirstRows; /* called as the first rows arrive */
    bool listsGiven =
        false; /* this run's lists went out: the second ask, after the second download, gets none */
    // The conflict sent to the sync plug-in points into these blocks, and the user's choice comes
    // back in a later event. They live in the script rather than on the stack of onList for that
    // reason.
    wineCloudBlock cloudCopy{}, localCopy{};
    wineData local{};
    syncConflict sent{};
};

// The actions below are plain functions that get only their actionArgs, so they and the tests
// share this one static script. It outlives a test, which is why SetUp resets it.
EntryScript &script()
{
    static EntryScript s;
    return s;
}

FSMInfo *syncPlug()
{
    return syncFsmInfo();
}

// Posts straight to the sync plug-in's plugId and turns the result of cellarPost into an action
// result: above zero becomes 0, zero or less becomes -1. The actions return it as their own
// result.
int32_t toSync(actionArgs *a, int32_t event, intptr_t value, const void *payload = nullptr, int32_t len = 0)
{
    return cellarPost(a->fsmInfo, EVDIR_ONEWAY, syncPlug()->plugId, event, value, payload, len) > 0 ? 0 : -1;
}

// Each list gets one answer, and the run waits for it: SYNC_EV_APPLIED for the empty list that
// closes a download, SYNC_EV_CONFLICT for a scripted conflict, otherwise SYNC_EV_OK. Only a held
// list stays unanswered.
int32_t onList(actionArgs *a)
{
    recordAction(a);
    EntryScript &s = script();
    s.lists_++;
    syncRow *rows = (syncRow *)a->value;
    if (!rows)
        return toSync(a, SYNC_EV_APPLIED, 0);
    // Runs once, after the first stamp was read and before this list is answered, so a test can
    // change how the service behaves in the middle of a run. An empty list returns above and does
    // not use it up.
    if (s.onFirstRows) {
        s.onFirstRows();
        s.onFirstRows = nullptr;
    }
    for (syncRow *r = rows; r; r = r->next) {
        s.rowNames.push_back(((wineData *)r->data)->displayName);
        // The stamp is noted before the label callback is asked, because that callback turns "+"
        // into blanks in the stamp it is given. A row can still show blanks left by the callback
        // of a row before it.
        s.rowStamps.push_back(syncRowTimeStamp(r) ? syncRowTimeStamp(r) : "(none)");
        if (s.readLabel) {
            unsigned char *image = nullptr;
            int32_t size = 0;
            wine_labelUpdated(syncRowTimeStamp(r), r->data, &image, &size);
            wineData *w = (wineData *)r->data;
            free(w->labelImage); /* the callback's buffer: the block is the parser's */
            w->labelImage = nullptr;
        }
    }
    // Clearing the flag first limits a test to one conflict for each time it sets it. Only the
    // first row of the list is reported, even when more rows arrived with it.
    if (s.conflict) {
        s.conflict = false;
        s.cloudCopy = *wineCloudTuple();
        s.localCopy = *wineCloudTuple();
        wine_updateTuplePointers(&s.cloudCopy.t, rows->data, 1);
        // The local version starts as a copy of the cloud row, so the two differ only in what is
        // changed below. With 3 bottles in the cloud the local version gets 3 + 5 = 8. The label
        // pointer is dropped so that the copy does not share the row's buffer.
        s.local = *(wineData *)rows->data;
        s.local.labelImage = nullptr;
        s.local.syncStatus = s.localFlags;
        if (s.differ) {
            snprintf(s.local.winery, sizeof s.local.winery, "Local Winery");
            s.local.bottles += 5;
        }
        wine_updateTuplePointers(&s.localCopy.t, &s.local, 1);
        /* The copy's flag field, not the original's: the tuple header names it. */
        s.localCopy.t.cleanupField = fieldNamed(&s.localCopy.t, "flag");
        s.sent = {&s.cloudCopy.t, &s.localCopy.t, rows};
        return toSync(a, SYNC_EV_CONFLICT, a->fsmInfo->plugId, &s.sent, (int32_t)sizeof s.sent);
    }
    // Returning 0 without a post leaves the sync plug-in waiting in state 4 with the download
    // unfinished, which is where the cancel test needs it. The flag is cleared so that the next
    // run is answered normally.
    if (s.hold) {
        s.hold = false;
        return 0;
    }
    return toSync(a, SYNC_EV_OK, 0);
}

// Either choice is simply acknowledged so that the run can go on. Tests read the choice and the
// returned conflict from the recorded event.
int32_t onChoice(actionArgs *a)
{
    recordAction(a);
    return toSync(a, SYNC_EV_OK, 0);
}

int32_t onLocalList(actionArgs *a)
{
    recordAction(a);
    // Static because its address is posted and has to stay valid after this action returns.
    static syncLocalLists none{};
    EntryScript &s = script();
    // The flag flips with each ask: false becomes true and the script's lists go out, then true
    // becomes false and the empty set goes out. A run that stops between the two asks leaves it
    // true, so syncNow sets it back.
    s.listsGiven = !s.listsGiven;
    return toSync(a, SYNC_EV_OK, (intptr_t)(s.listsGiven ? &s.lists : &none));
}

/* A decoder that takes what looks like a JPEG and writes its byte count into the buffer. */
int fakeDecode(const unsigned char *bytes, long count, unsigned char *dest)
{
    // FF D8 are the two bytes a JPEG starts with. Anything else is refused before dest is touched.
    if (count < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return -1;
    memset(dest, 0, SYNC_LABEL_BYTES);
    // The count goes in as raw bytes of a long, and a test reads it back with the same memcpy. A
    // label of 5000 bytes that arrived whole gives 5000, a truncated one gives less. dest must
    // hold SYNC_LABEL_BYTES, since all of it is cleared first.
    memcpy(dest, &count, sizeof count);
    return 0;
}

// Holds the path so that the pointer imageToFile returns stays valid after the call. The next call
// uses the same name and overwrites the file, so only one upload image exists at a time. TMPDIR
// must be set.
std::string g_imageFile;
const char *imageToFile(const unsigned char *image, long count)
{
    g_imageFile = std::string(getenv("TMPDIR")) + "/label-upload.jpg";
    FILE *f = fopen(g_imageFile.c_str(), "wb");
    if (!f)
        return nullptr;
    fwrite(image, 1, (size_t)count, f);
    fclose(f);
    return g_imageFile.c_str();
}

/* A wine's block and its list item. */
struct LocalWine {
    wineData data{};
    int32_t done = 0;
    syncItem item{};
    LocalWine(const char *name, int32_t flags, bool image = false)
    {
        snprintf(data.displayName, sizeof data.displayName, "%s", name);
        snprintf(data.winery, sizeof data.winery, "Winery of %s", name);
        data.bottles = 3;
        data.syncStatus = flags;
        if (image) {
            // Allocated with calloc because the destructor releases it with free.
            data.labelImage = (unsigned char *)calloc(1, WINE_LABEL_BYTES);
            data.labelImage[0] = 0x42;
        }
        // The item points at this object's own data and done, so a LocalWine must not be copied or
        // moved once built: the item would still point into the old object, and the label would be
        // freed twice. done starts at 0 and becomes 1 when the service took the wine.
        item = {&data, flags, 0, &done, nullptr};
    }
    ~LocalWine()
    {
        free(data.labelImage);
    }
};

// Links the items in the order given and returns the first, or null for no wines. For two wines
// the first item's next is set to the second and the last keeps the null from its constructor.
// Writing i + 1 < size rather than i < size - 1 matters for the empty vector, where size - 1 would
// wrap around.
syncItem *chain(std::vector<LocalWine *> wines)
{
    for (size_t i = 0; i + 1 < wines.size(); i++)
        wines[i]->item.next = &wines[i + 1]->item;
    return wines.empty() ? nullptr : &wines[0]->item;
}

class SyncPlugin : public CloudFixture
{
  protected:
    void SetUp() override
    {
        CloudFixture::SetUp();
        script() = EntryScript{};
    }

    // Logs in as bob without a dialog unless the test brings its own Password key. The hooks are
    // set before the plug-ins start, and the recorder's scripted actions can be added only
    // afterwards, when the recorder exists. Tests that need a seeded service restart it before
    // calling this.
    void startSync(std::vector<std::pair<std::string, std::string>> keys = {})
    {
        keys.push_back({"Username", "bob"});
        if (!hasKey(keys, "Password")) {
            keys.push_back({"Password", "secret"});
            keys.push_back({"bAccount", "1"});
        }
        cellarHooks hooks = {};
        hooks.guiInit = cellartest::guiRecorderInit;
        hooks.homeDir = cellartest::testHome;
        hooks.now = cellartest::testClock;
        hooks.imageFromBuffer = fakeDecode;
        hooks.imageToFile = imageToFile;
        cellarSetHooks(&hooks);
        start(keys);
        Machine *entry = recorders.back().get();
        // The recorder's table is indexed from ENTRY_EVENT_BASE, hence the subtraction. These
        // actions call recordAction themselves, so seenEvent still finds the events they handle.
        entry->set(-1, ENTRY_EV_SYNC_LIST - ENTRY_EVENT_BASE, onList, -1);
        entry->set(-1, ENTRY_EV_SYNC_CHOICE - ENTRY_EVENT_BASE, onChoice, -1);
        entry->set(-1, ENTRY_EV_LOCAL_LIST - ENTRY_EVENT_BASE, onLocalList, -1);
    }
    // Looks at the name only. A Password given as an empty string counts as present, which is how
    // a test keeps the default login out and gets the login dialog.
    static bool hasKey(const std::vector<std::pair<std::string, std::string>> &keys, const char *key)
    {
        for (auto &k : keys)
            if (k.first == key)
                return true;
        return false;
    }

    /* The "Sync" button: the request the entry plug-in posts. */
    void syncNow(int32_t imageEvent = ENTRY_EV_IMAGE_UPDATE)
    {
        // The request tells the sync plug-in which events to post back to the entry and which
        // callbacks to use. Passing 0 as imageEvent makes it incomplete, and the run is then
        // refused.
        syncRequest r = {wine_updateTuplePointers, &wineCloudTuple()->t, (int32_t)sizeof(wineData),
                         ENTRY_EV_SYNC_LIST,       ENTRY_EV_SYNC_DONE,   ENTRY_EV_LOCAL_LIST,
                         ENTRY_EV_SYNC_CHOICE,     imageEvent,           wine_labelUpdated};
        script().listsGiven = false;
        postAs("entry", SYNC_EV_START, 0, &r, (int32_t)sizeof r);
    }

    /* The done events the entry received, their values in order. */
    std::vector<intptr_t> doneValues()
    {
        std::vector<intptr_t> out;
        for (const Seen &s : seenEvent(ENTRY_EV_SYNC_DONE))
            out.push_back(s.value);
        return out;
    }
    // Both machines have to be back in state 0, since a run left half finished in either one would
    // get in the way of the next sync.
    void expectIdle()
    {
        EXPECT_EQ(sync()->state, 0);
        EXPECT_EQ(cloudState(), 0);
    }
    /* Adds wines to the account at the service, as another device would. */
    void uploadFromElsewhere(std::vector<const char *> names, bool withLabel = false)
    {
        // The wines are held by pointer because their items contain addresses of their own
        // members; a vector of LocalWine would move them as it grew.
        std::vector<std::unique_ptr<LocalWine>> wines;
        std::vector<LocalWine *> adds;
        for (const char *n : names) {
            wines.emplace_back(new LocalWine(n, WINE_SYNC_ADDED, withLabel));
            adds.push_back(wines.back().get());
        }
        script().lists = {nullptr, nullptr, chain(adds), nullptr};
        // This is a complete run through the same plug-in, so it also stores a stamp. A test that
        // wants these wines sent back to it has to post SYNC_EV_RESET_TS before its own sync.
        syncNow();
        ASSERT_EQ(doneValues().back(), 1);
        // The wines die when this function returns, so the script must not keep pointers to them.
        // The recorded rows and events are dropped as well, but the service's request list keeps
        // growing.
        script().lists = {};
        script().rowNames.clear();
        script().rowStamps.clear();
        seenLog().clear();
    }
};

TEST_F(SyncPlugin, NothingToDoOnEitherSideStoresTheServiceStamp)
{
    startSync();
    service.set("ts=2026-12-19 07:00:05");
    syncNow();
    /* The stamp before the download and after the uploads, then what the service took in between. */
    EXPECT_EQ(paths(service.requests()),
              (std::vector<std::string>{LOGIN, STAMP, SYNC, STAMP,
                                        std::string(SYNC) + "?LastSync=2026-12-19+07:00:05"}));
    EXPECT_EQ(script().lists_, 2) << "one empty list from each download";
    EXPECT_EQ(doneValues(), (std::vector<intptr_t>{1}));
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Sync Complete"}));
    EXPECT_EQ(boxes()[0].text, "Sync operation is complete.");
    EXPECT_EQ(storedSetting("TsSync"), "2026-12-19+07:00:05");
    EXPECT_STREQ(syncLastTimeStamp(), "2026-12-19+07:00:05");
    /* The progress ran from the start to its end. */
    ASSERT_EQ(seenEvent(GUI_PROGRESS).size(), 1u);
    dialogParams up = payloadAs<dialogParams>(seenEvent(GUI_PROGRESS)[0]);
    EXPECT_EQ(std::string(up.title), "Syncing");
    EXPECT_EQ(up.number, 300);
    EXPECT_EQ(up.event, SYNC_EV_CANCEL);
    dialogParams last = payloadAs<dialogParams>(seenEvent(GUI_PROGRESS_UPDATE).back());
    EXPECT_EQ(last.number, 300);
    EXPECT_EQ(std::string(last.text), "Done");
    expectIdle();

    /* The next sync asks for what changed since that stamp. */
    seenLog().clear();
    syncNow();
    // The first run made requests 0 to 4. Two more come before the second run's download, which
    // makes that download number 7.
    EXPECT_EQ(paths(service.requests())[7], std::string(SYNC) + "?LastSync=2026-12-19+07:00:05");
    EXPECT_EQ(doneValues(), (std::vector<intptr_t>{1}));
}

TEST_F(SyncPlugin, LocalDeletionsAdditionsAndChangesReachTheServiceInOrder)
{
    startSync();
    // Both changed wines hold a label in memory but only one has 0x10 set, so the test shows that
    // the flag, not the buffer, decides whether the label is sent.
    LocalWine gone("Gone Wine", 0), added1("Added One", WINE_SYNC_ADDED, true),
        added2("Added Two", WINE_SYNC_ADDED), changedLabel("Changed Label", WINE_SYNC_CHANGED | 0x10, true),
        changed("Changed Only", WINE_SYNC_CHANGED, true);
    script().lists = {nullptr, chain({&gone}), chain({&added1, &added2}), chain({&changedLabel, &changed})};
    syncNow();

    auto sent = service.requests();
    EXPECT_EQ(paths(sent),
              (std::vector<std::string>{LOGIN, STAMP, SYNC, "/cloud/mobile/winedelete.php",
                                        "/cloud/mobile/wineinsert5.php", "/cloud/mobile/wineinsert5.php",
                                        "/cloud/mobile/wineupdate5.php", "/cloud/mobile/wineupdate5.php",
                                        STAMP, std::string(SYNC) + "?LastSync=2026-12-19+07:00:00"}));
    EXPECT_EQ(sent[3].body, "name=Gone+Wine&Submit=Yes");
    auto part = [](const RecordedRequest &r, const char *name) -> const RecordedPart * {
        for (const RecordedPart &p : r.parts)
            if (p.name == name)
                return &p;
        return nullptr;
    };
    for (size_t i = 4; i <= 7; i++) {
        ASSERT_TRUE(sent[i].multipart);
        ASSERT_NE(part(sent[i], "name"), nullptr);
    }
    EXPECT_EQ(part(sent[4], "name")->value, "Added One");
    // The plus sign is literal here, as a multipart value is not URL-encoded. In the form body of
    // the deletion above, "Gone+Wine" uses it for a blank.
    EXPECT_EQ(part(sent[4], "Submit")->value, "Add+Wine");
    ASSERT_NE(part(sent[4], "wineLabel2"), nullptr) << "an add carries its label";
    EXPECT_EQ(part(sent[4], "wineLabel2")->type, "image/jpeg");
    EXPECT_EQ(part(sent[5], "wineLabel2"), nullptr) << "no label, no part";
    EXPECT_EQ(part(sent[6], "Submit")->value, "Update+Wine");
    EXPECT_NE(part(sent[6], "wineLabel2"), nullptr) << "a change of the label carries it";
    EXPECT_EQ(part(sent[7], "wineLabel2"), nullptr) << "a change without 0x10 does not";
    for (LocalWine *w : {&gone, &added1, &added2, &changedLabel, &changed})
        EXPECT_EQ(w->done, 1) << w->data.displayName;
    EXPECT_EQ(doneValues(), (std::vector<intptr_t>{1}));
    expectIdle();
}

TEST_F(SyncPlugin, CloudRecordsReachTheCallerPieceByPieceWithTheRunsStamp)
{
    restartService({"account=bob:secret", "seed=bob:400"}); /* about 130 KB of sync data: three pieces */
    startSync({{"TsSync", "2026-12-19+06:00:00"}});
    script().readLabel = true;
    syncNow();
    // Exactly 400 means that a record cut in two by a piece boundary is neither lost nor doubled,
    // and that the second download does not repeat any.
    EXPECT_EQ(script().rowNames.size(), 400u);
    EXPECT_EQ(script().rowNames.front(), "Seeded 00000");
    EXPECT_EQ(script().rowNames.back(), "Seeded 00399");
    EXPECT_GE(script().lists_, 4) << "three pieces and the empty list";
    for (const std::string &stamp : script().rowStamps)
        ASSERT_TRUE(stamp == "2026-12-19+06:00:00" || stamp == "2026-12-19 06:00:00") << stamp;
    EXPECT_EQ(paths(service.requests())[2], std::string(SYNC) + "?LastSync=2026-12-19+06:00:00");
    EXPECT_EQ(doneValues(), (std::vector<intptr_t>{1}));
    expectIdle();
}

TEST_F(SyncPlugin, AFailedRunLeavesNoBlanksInTheStoredStamp)
{
    restartService({"account=bob:secret", "seed=bob:3"});
    startSync({{"TsSync", "2026-12-19+06:00:00"}});
    script().readLabel = true; /* turns "+" into blanks in the stamp the rows carry */
    /* The stamp after the uploads cannot be read. */
    script().onFirstRows = [this] {
        // Set only when rows arrive, because the run asks getTs once before the download too.
        // Failing from the start would end the run before any row carried a stamp.
        service.set("fail=500");
        service.set("fail_path=getTs");
    };
    syncNow();
    EXPECT_EQ(doneValues(), (std::vector<intptr_t>{0}));
    EXPECT_EQ(script().rowStamps.size(), 3u);
    EXPECT_STREQ(syncLastTimeStamp(), "2026-12-19+06:00:00");
    EXPECT_EQ(storedSetting("TsSync"), "2026-12-19+06:00:00");
    service.unset("fail");
    seenLog().clear();
    // The service's request list is not cleared between runs, so the second run is found by its
    // offset: two requests come first and before + 2 is its download.
    size_t before = service.requests().size();
    syncNow();
    auto p = paths(service.requests());
    ASSERT_GE(p.size(), before + 3);
    EXPECT_EQ(p[before + 2], std::string(SYNC) + "?LastSync=2026-12-19+06:00:00")
        << "the next run asks with the stamp as stored";
}

TEST_F(SyncPlugin, AConflictIsAnsweredEitherWay)
{
    startSync();
    uploadFromElsewhere({"Shared Wine"});
    for (int32_t choice : {0, 1}) {
        SCOPED_TRACE(choice ? "local" : "cloud");
        seenLog().clear();
        script().conflict = true;
        postAs("entry", SYNC_EV_RESET_TS, 0); /* everything again */
        syncNow();
        auto shown = boxes();
        ASSERT_FALSE(shown.empty());
        ASSERT_EQ(shown[0].kind, GUI_CHOOSER);
        EXPECT_EQ(shown[0].title, "Sync Conflict: Choose Correct Version");
        /* The key, then each field that differs, by the names the service knows them by. */
        EXPECT_EQ(shown[0].text, "name: Shared Wine\nwinery: Winery of Shared Wine\nbottles: 3\n");
        EXPECT_EQ(shown[0].text2, "name: Shared Wine\nwinery: Local Winery\nbottles: 8\n");
        EXPECT_EQ(shown[0].event, SYNC_EV_CHOICE);
        // State 5 is the wait for the user's choice. The run stays there until SYNC_EV_CHOICE
        // arrives, with 0 for the cloud version and 1 for the local one.
        EXPECT_EQ(sync()->state, 5);
        postAs("guiMain", SYNC_EV_CHOICE, choice, nullptr, 0, sync()->plugId);
        auto choices = seenEvent(ENTRY_EV_SYNC_CHOICE);
        ASSERT_EQ(choices.size(), 1u);
        EXPECT_EQ(choices[0].value, choice);
        // The choice brings back the pointers the entry sent, not copies of the records, so the
        // entry can tell which of its rows was decided.
        syncConflict back = payloadAs<syncConflict>(choices[0]);
        EXPECT_EQ(back.local, script().sent.local);
        EXPECT_EQ(back.row, script().sent.row);
        EXPECT_EQ(doneValues(), (std::vector<intptr_t>{1}));
    }
}

TEST_F(SyncPlugin, AConflictWithoutADifferenceKeepsTheLocalVersionUnasked)
{
    startSync();
    uploadFromElsewhere({"Same Wine"});
    script().conflict = true;
    script().differ = false;
    postAs("entry", SYNC_EV_RESET_TS, 0);
    syncNow();
    EXPECT_TRUE(seenEvent(GUI_CHOOSER).empty());
    auto choices = seenEvent(ENTRY_EV_SYNC_CHOICE);
    ASSERT_EQ(choices.size(), 1u);
    // The value 1 is the same answer as a user's choice of the local version, so the entry needs
    // no separate case for it.
    EXPECT_EQ(choices[0].value, 1);
    EXPECT_EQ(doneValues(), (std::vector<intptr_t>{1}));
}

TEST_F(SyncPlugin, LabelImagesFromTheCloudReachTheirWineBeforeAnyUpload)
{
    startSync();
    FSMInfo *entry = plugIn("entry");
    // An image is delivered to the instance whose name equals the label's key. "Gone Wine" has no
    // instance, so its image is downloaded but delivered to nobody.
    FSMInfo *wine = tolvarCreateInstance(entry, entry, nullptr, "Labelled Wine", 0);
    ASSERT_NE(wine, nullptr);
    std::vector<unsigned char> buffers[3];
    labelItem items[3] = {};
    const char *keys[] = {"Labelled Wine", "Gone Wine", "Labelled Wine"};
    const char *files[] = {"gen-5000.jpg", "gen-6000.jpg", "missing.jpg"};
    for (int i = 0; i < 3; i++) {
        buffers[i].assign(SYNC_LABEL_BYTES, 0xAA);
        snprintf(items[i].url, sizeof items[i].url, "%slabels/%s", service.base().c_str(), files[i]);
        items[i].image = buffers[i].data();
        items[i].size = SYNC_LABEL_BYTES;
        snprintf(items[i].key, sizeof items[i].key, "%s", keys[i]);
        items[i].next = i < 2 ? &items[i + 1] : nullptr;
    }
    items[1].next = nullptr; /* the third is the failing one, tried on its own below */
    LocalWine added("Added Wine", WINE_SYNC_ADDED);
    script().lists = {&items[0], nullptr, chain({&added}), nullptr};
    syncNow();

    auto p = paths(service.requests());
    ASSERT_GE(p.size(), 5u);
    EXPECT_EQ(p[3], "/cloud/labels/gen-5000.jpg");
    EXPECT_EQ(p[4], "/cloud/labels/gen-6000.jpg");
    EXPECT_EQ(p[5], "/cloud/mobile/wineinsert5.php") << "images come first";
    auto images = seenEvent(ENTRY_EV_IMAGE_UPDATE);
    ASSERT_EQ(images.size(), 1u) << "the wine that is gone gets nothing";
    EXPECT_EQ(images[0].plugId, wine->plugId);
    EXPECT_EQ(images[0].value, (intptr_t)buffers[0].data());
    long count = 0;
    memcpy(&count, buffers[0].data(), sizeof count);
    EXPECT_EQ(count, 5000) << "decoded whole";
    EXPECT_EQ(doneValues(), (std::vector<intptr_t>{1}));

    /* A label the service does not have ends the run, and the user is told. */
    seenLog().clear();
    // The key names a wine that exists, so the missing file is the only thing that can end this
    // run.
    script().lists = {&items[2], nullptr, nullptr, nullptr};
    syncNow();
    EXPECT_EQ(doneValues(), (std::vector<intptr_t>{0}));
    EXPECT_TRUE(seenEvent(ENTRY_EV_IMAGE_UPDATE).empty());
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Communication Error"}));
    expectIdle();
}

TEST_F(SyncPlugin, AnImageThatCannotBeDecodedIsNotHandedToTheWine)
{
    startSync();
    FSMInfo *entry = plugIn("entry");
    ASSERT_NE(tolvarCreateInstance(entry, entry, nullptr, "Labelled Wine", 0), nullptr);
    std::vector<unsigned char> buffer(SYNC_LABEL_BYTES, 0xAA);
    labelItem item = {};
    snprintf(item.url, sizeof item.url, "%smobile/wineWin.html", service.base().c_str()); /* not a JPEG */
    item.image = buffer.data();
    item.size = SYNC_LABEL_BYTES;
    snprintf(item.key, sizeof item.key, "Labelled Wine");
    script().lists = {&item, nullptr, nullptr, nullptr};
    syncNow();
    EXPECT_TRUE(seenEvent(ENTRY_EV_IMAGE_UPDATE).empty());
    // An undecodable image is skipped and the run still succeeds, unlike a label the service does
    // not have, which ends it.
    EXPECT_EQ(doneValues(), (std::vector<intptr_t>{1}));
}

TEST_F(SyncPlugin, TheLockPageEndsTheRunAndAsksForTheStampOnce)
{
    startSync({{"TsSync", "2026-12-19+06:00:00"}});
    service.set("lock=1");
    syncNow();
    // After the lock page there is one more request for the stamp and nothing else; a second try
    // would make this list longer.
    EXPECT_EQ(
        paths(service.requests()),
        (std::vector<std::string>{LOGIN, STAMP, std::string(SYNC) + "?LastSync=2026-12-19+06:00:00", STAMP}));
    auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, GUI_BOX_ERROR);
    EXPECT_EQ(shown[0].title, "Service Locked");
    EXPECT_EQ(shown[0].text, "This service is locked for up to 5 minutes because the last sync failed\n"
                             "or you tried to sync two devices at the same time.");
    EXPECT_EQ(doneValues(), (std::vector<intptr_t>{0}));
    EXPECT_EQ(storedSetting("TsSync"), "2026-12-19+06:00:00");
    expectIdle();
}

TEST_F(SyncPlugin, AFailureHalfWayMarksOnlyWhatWasSent)
{
    startSync();
    LocalWine gone("Gone", 0), a1("Add One", WINE_SYNC_ADDED), a2("Add Two", WINE_SYNC_ADDED),
        c1("Change One", WINE_SYNC_CHANGED);
    script().lists = {nullptr, chain({&gone}), chain({&a1, &a2}), chain({&c1})};
    service.set("fail=500");
    service.set("fail_path=wineinsert5");
    syncNow();
    EXPECT_EQ(gone.done, 1);
    EXPECT_EQ(a1.done, 0);
    EXPECT_EQ(a2.done, 0);
    EXPECT_EQ(c1.done, 0);
    EXPECT_EQ(paths(service.requests()).back(), "/cloud/mobile/wineinsert5.php")
        << "nothing after the failure";
    EXPECT_EQ(doneValues(), (std::vector<intptr_t>{0}));
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Communication Error"}));
    // The run began without a stored stamp, and a failed run must not leave one, or the next sync
    // would skip records it has not seen.
    EXPECT_EQ(storedSetting("TsSync"), "");
    expectIdle();
}

TEST_F(SyncPlugin, CancelDuringTheDownloadEndsBothMachinesAndTheNextSyncWorks)
{
    restartService({"account=bob:secret", "seed=bob:400"});
    startSync();
    // With 400 records the data comes in several pieces. Holding the first list stops both
    // machines mid-download, so the cancel has to end both.
    script().hold = true;
    syncNow();
    ASSERT_EQ(sync()->state, 4) << "a list is with the entry";
    ASSERT_EQ(cloudState(), 27);
    postAs("guiMain", SYNC_EV_CANCEL, 0, nullptr, 0, sync()->plugId); /* the progress dialog's Cancel */
    EXPECT_EQ(doneValues(), (std::vector<intptr_t>{0}));
    EXPECT_EQ(boxTitles().back(), "Action Cancelled");
    expectIdle();

    seenLog().clear();
    size_t seenBefore = script().rowNames.size();
    EXPECT_LT(seenBefore, 400u);
    syncNow();
    EXPECT_EQ(script().rowNames.size() - seenBefore, 400u) << "every record again: no stamp was stored";
    EXPECT_EQ(doneValues(), (std::vector<intptr_t>{1}));
    expectIdle();
}

TEST_F(SyncPlugin, CancelInTheLoginDialogEndsTheRunOnce)
{
    // An empty password together with bAccount 0 makes the login dialog appear instead of an
    // automatic login.
    startSync({{"Password", ""}, {"bAccount", "0"}});
    syncNow();
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0].first, "Login To Acccount");
    submit(0);
    EXPECT_EQ(doneValues(), (std::vector<intptr_t>{0})) << "told once";
    expectIdle();

    seenLog().clear();
    syncNow();
    submit(1, {{"Username:", "bob"}, {"Password:", "secret"}});
    EXPECT_EQ(doneValues(), (std::vector<intptr_t>{1}));
    expectIdle();
}

TEST_F(SyncPlugin, ASyncAfterTheCloudWasClearedAsksForEverythingSinceTheReset)
{
    startSync();
    uploadFromElsewhere({"Old Wine"});
    openAccount();
    postAs("guiMain", 1919, 0);
    answer(1);
    answer(1); /* clear the cloud */
    ASSERT_EQ(cloudCleared, 1);
    cloudCleared = 0;
    // Without the reset the next run would ask only for changes since the stamp stored by the
    // upload above.
    postAs("entry", SYNC_EV_RESET_TS, 0); /* what the entry does once it sees the cloud cleared */
    EXPECT_EQ(storedSetting("TsSync"), "1970-01-01+12:12;12");

    seenLog().clear();
    size_t before = service.requests().size();
    syncNow();
    ASSERT_FALSE(dialogs().empty());
    ASSERT_EQ(dialogs().back().first, "Login To Acccount") << "detached: log in again";
    submit(1, {{"Username:", "bob"}, {"Password:", "secret"}});
    auto p = paths(service.requests());
    p.erase(p.begin(), p.begin() + (long)before);
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(
        std::vector<std::string>(p.begin(), p.begin() + 4),
        (std::vector<std::string>{LOGIN, STAMP, std::string(SYNC) + "?LastSync=1970-01-01+12:12;12", STAMP}));
    // Only the start is compared, so the test does not depend on which stamp the service gave
    // after the clearing.
    EXPECT_EQ(p[4].rfind(std::string(SYNC) + "?LastSync=", 0), 0u) << p[4];
    EXPECT_TRUE(script().rowNames.empty()) << "the cleared cloud has nothing";
    EXPECT_EQ(doneValues(), (std::vector<intptr_t>{1}));
    expectIdle();
}

TEST_F(SyncPlugin, AStampThatCannotBeStoredEndsTheRunWithoutSyncComplete)
{
    startSync({{"TsSync", "2026-12-19+06:00:00"}});
    service.set("ts=2026/12/19 07:00"); /* not a stamp this program stores */
    syncNow();
    EXPECT_EQ(doneValues(), (std::vector<intptr_t>{0}));
    for (const std::string &t : boxTitles())
        EXPECT_NE(t, "Sync Complete");
    EXPECT_EQ(storedSetting("TsSync"), "2026-12-19+06:00:00");
    expectIdle();
}

TEST_F(SyncPlugin, AStampWriteThatFailsEndsTheRunWithoutSyncComplete)
{
    startSync({{"TsSync", "2026-12-19+06:00:00"}});
    /* The settings file becomes a folder: every save of it fails from here on. */
    ASSERT_EQ(remove(settingsPath().c_str()), 0);
    ASSERT_EQ(plat_makeDirs(settingsPath().c_str()), 0);
    service.set("ts=2026-12-19 08:00:00");
    syncNow();
    // The second download already used the new stamp, so the run got through its whole exchange
    // and only the saving failed. That is why the box differs from the one for a communication
    // error.
    EXPECT_EQ(paths(service.requests()).back(), std::string(SYNC) + "?LastSync=2026-12-19+08:00:00");
    EXPECT_EQ(doneValues(), (std::vector<intptr_t>{0}));
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Sync Incomplete"}));
    EXPECT_STREQ(syncLastTimeStamp(), "2026-12-19+06:00:00") << "the stamp stays the one stored";
    expectIdle();
    // Removes the folder so that later tests can save settings again. rmdir works only on an empty
    // folder, so this also shows that the failed save left nothing inside it.
    ASSERT_EQ(rmdir(settingsPath().c_str()), 0);
}

TEST_F(SyncPlugin, AnIncompleteRequestEndsTheRunBeforeItBegins)
{
    startSync();
    syncNow(0);
    EXPECT_EQ(doneValues(), (std::vector<intptr_t>{0}));
    // Not even the login is sent, so the request is checked before the cloud plug-in is asked for
    // anything.
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(seenEvent(GUI_PROGRESS).empty());
    expectIdle();
}

TEST_F(SyncPlugin, AConflictOnTheLabelIsShownAndTheCallbacksBufferIsNotKept)
{
    startSync();
    uploadFromElsewhere({"Labelled"}, true); /* the service now has a label newer than any stamp */
    script().conflict = true;
    // The winery and bottles stay equal, so the image flag set below is the only thing that can
    // bring up the chooser.
    script().differ = false;
    script().localFlags = WINE_SYNC_CHANGED | WINE_SYNC_IMAGE_CHANGED;
    postAs("entry", SYNC_EV_RESET_TS, 0);
    syncNow();
    auto shown = boxes();
    ASSERT_FALSE(shown.empty());
    ASSERT_EQ(shown[0].kind, GUI_CHOOSER);
    EXPECT_EQ(shown[0].text, "name: Labelled\nwineLabel2: Image changed\n");
    EXPECT_EQ(shown[0].text2, "name: Labelled\nwineLabel2: Image changed\n");
    EXPECT_EQ(((wineData *)script().sent.row->data)->labelImage, nullptr)
        << "the row the parser owns gets no buffer from the check";
    postAs("guiMain", SYNC_EV_CHOICE, 1, nullptr, 0, sync()->plugId);
    EXPECT_EQ(doneValues(), (std::vector<intptr_t>{1}));
}

} // namespace
