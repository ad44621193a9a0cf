/*
 * The persisted framework tables: rows written when a registration
 * completes, loaded back by a fresh start of the framework, deleted on
 * permanent removal; no file at all without the remote option; and damaged
 * or hostile table files refused row by row with warnings, never a crash.
 *
 * The files are real settings files in the test's HOME (the default folder).
 */
#include "framework/framework_tables.h"
#include "framework/frameworks.h"
#include "framework/remote_reg.h"
#include "storage/db.h"
#include "tests/support/log_capture.h"
#include "tests/support/read_file.h"

#include "plug_recorders.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

using namespace recorders;

namespace
{

// Both ids differ from 13, the own frame id that the table files carry in their names. 21
// registers with us; we register with 34.
const int32_t OTHER = 21;
const int32_t REG_FRAME = 34;
const uint32_t REMOTE_ON = TOLVAR_OPTIONS_SHIPPED | TOLVAR_OPT_REMOTE;

std::vector<ipcMgrRequestHead> linkRequests;
// Stands where the remote link would be, so registrations run without a connection; each request
// is kept by value and answered with 0.
int recordLink(const ipcMgrRequestHead *head, const eventMsg *)
{
    linkRequests.push_back(*head);
    return 0;
}

std::string homePath(const std::string &name)
{
    return std::string(getenv("HOME")) + "/" + name;
}

// Replaces an existing file. The temporary stream closes at the end of the statement, so the bytes
// are written out before the next start reads them.
void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

/* Base event 3's body for slot `slot` of the other framework. */
std::vector<uint8_t> slotBody(int slot, const char *name, int32_t first, int32_t count)
{
    // The zero fill also ends the name, as the memcpy below copies no closing zero; name must be
    // shorter than its field.
    std::vector<uint8_t> body(SLOT_MSG_LEN, 0);
    wirePut32(&body[SLOT_MSG_PLUG], (uint32_t)plugIdMake(slot, 0));
    wirePut32(&body[SLOT_MSG_FIRST], (uint32_t)first);
    wirePut32(&body[SLOT_MSG_LAST], (uint32_t)(first + 99));
    wirePut32(&body[SLOT_MSG_INSTANCES], (uint32_t)count);
    memcpy(&body[SLOT_MSG_NAME], name, strlen(name));
    wirePut32(&body[SLOT_MSG_FLAGS], PLUG_FLAG_STARTED);
    wirePut32(&body[SLOT_MSG_PARENT], (uint32_t)-1);
    return body;
}

/* Base event 5's entries: `count` items "Entry <i>", events 2118 + i. */
std::vector<uint8_t> menuBody(int count)
{
    std::vector<uint8_t> body((size_t)count * MENU_ENTRY_LEN, 0);
    // With count 3 the events are 2118, 2119 and 2120 and the more flags 1, 1, 0; the 0 marks the
    // last entry. A count of 0 gives an empty body.
    for (int i = 0; i < count; i++) {
        uint8_t *entry = &body[(size_t)i * MENU_ENTRY_LEN];
        wirePut32(entry + MENU_ENTRY_EVENT, (uint32_t)(2118 + i));
        snprintf((char *)entry + MENU_ENTRY_TEXT, MENU_ENTRY_TEXT_LEN, "Entry %d", i);
        wirePut32(entry + MENU_ENTRY_MORE, i + 1 < count ? 1u : 0u);
    }
    return body;
}

// Walks the list from the own framework, so a start that loaded nothing counts 1.
int frameworkCount()
{
    int n = 0;
    for (framework *f = tolvar_ownFramework(); f; f = f->next)
        n++;
    return n;
}

class FrameTables : public ::testing::Test
{
  protected:
    const int32_t client = plugIdMake(1, 0);

    // The link and the folder are set before start, because that is where the table files are
    // opened; a null folder means HOME.
    void SetUp() override
    {
        linkRequests.clear();
        tolvar_setRemoteLink(recordLink);
        tolvar_setPrefsFolder(nullptr);
        start(REMOTE_ON);
    }
    void TearDown() override
    {
        stop();
        tolvar_setRemoteLink(nullptr);
    }
    /* A framework start: two recorder plug-ins, the own framework, initialisation. */
    void start(uint32_t options)
    {
        // Order matters: the graph and queue must exist and the options be set before build runs
        // the initialisation, which opens and loads the tables if the remote option is on.
        tolvar_plugReset();
        ASSERT_EQ(graph_init(2), 0);
        ASSERT_EQ(eventMgr_openQueue(), 0);
        tolvar_setOptions(options);
        build(2, 3);
    }
    void stop()
    {
        tearDown();
    }
    /* Framework 21 registers with two slots, slot 1 with a menu of three items. */
    void registerOther()
    {
        // A result of 0 means the frame was not known before; a known one gives 1. Slots and menu
        // follow, and the rows are written when tolvar_frameRegisterDone completes the
        // registration.
        ASSERT_EQ(tolvar_frameRegister(OTHER, 31, 2, 221, 0, 0), 0);
        std::vector<uint8_t> s0 = slotBody(0, "alpha", 2000, 0);
        std::vector<uint8_t> s1 = slotBody(1, "beta", 2100, 4);
        ASSERT_EQ(tolvar_frameSetPlugInfo(OTHER, plugIdMake(0, 0), s0.data(), (int)s0.size(), 0), 0);
        ASSERT_EQ(tolvar_frameSetPlugInfo(OTHER, plugIdMake(1, 0), s1.data(), (int)s1.size(), 0), 0);
        std::vector<uint8_t> menu = menuBody(3);
        ASSERT_EQ(tolvar_frameSetPlugMenu(OTHER, plugIdMake(1, 0), menu.data(), (int)menu.size()), 0);
        ASSERT_EQ(tolvar_frameRegisterDone(OTHER, 0), 0);
    }
    /* A registration of ours with frame `frameId` that the other side already knew. */
    void completeOutReg(int32_t frameId)
    {
        OutReg *reg = AddOutReg(0x7f000001, 8085, 30, client, 0);
        ASSERT_NE(reg, nullptr);
        // Put straight into the sent state, as if the request had gone out, so that the answer
        // below finds a registration waiting; both calls carry the same 30.
        reg->state = OUTREG_SENT;
        ASSERT_EQ(tolvar_remoteRc(frameId, 30, 1), 0);
    }
};

TEST_F(FrameTables, CompletedRegistrationsWriteTheirRows)
{
    EXPECT_EQ(tolvar_frameTablesAreOpen(), 1);
    registerOther();
    completeOutReg(REG_FRAME);

    std::string frames = readFile(homePath("framework13.cfg"));
    EXPECT_NE(frames.find("[Frame21]\nKey=Frame21\nVersion=221\nUpdateMask=32\nNumPlugins=2\nFrame=21\n"),
              std::string::npos)
        << frames;
    std::string plugs = readFile(homePath("plug13.cfg"));
    EXPECT_NE(plugs.find("[Frame21Plug0]\nKey=Frame21Plug0\nName=alpha\n"), std::string::npos) << plugs;
    EXPECT_NE(plugs.find("[Frame21Plug1]\nKey=Frame21Plug1\nName=beta\nFlags="), std::string::npos);
    // Three items fill entries 0 to 2; the rest, up to entry 9, are written as Unused with event
    // 0, which is what ends the menu on loading.
    EXPECT_NE(plugs.find("EventNumStart=2100\nEventNumEnd=2199\nFrame=21\nInstances=4\n"
                         "MenuStr0=Entry 0\nMenuEvt0=2118\nMenuStr1=Entry 1\nMenuEvt1=2119\n"
                         "MenuStr2=Entry 2\nMenuEvt2=2120\nMenuStr3=Unused\nMenuEvt3=0\n"),
              std::string::npos);
    EXPECT_NE(plugs.find("MenuStr9=Unused\nMenuEvt9=0\n"), std::string::npos);
    std::string regs = readFile(homePath("outreg13.cfg"));
    EXPECT_NE(regs.find("[Frame34]\nKey=Frame34\nAddr=2130706433\nPort=8085\nOwningPlugIn=100000\n"),
              std::string::npos)
        << regs;
    EXPECT_NE(regs.find("Frame=34\n"), std::string::npos);
}

TEST_F(FrameTables, FreshStartLoadsFrameworksSlotsMenusInstancesAndOutRegs)
{
    registerOther();
    completeOutReg(REG_FRAME);
    stop();
    // The restart must find nothing in memory, so that what the checks below see can have come
    // from the files alone.
    ASSERT_EQ(tolvar_findFramework(OTHER), nullptr);

    start(REMOTE_ON);
    framework *f = tolvar_findFramework(OTHER);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->active, 0) << "known, not connected";
    EXPECT_EQ(f->ipcId, -1);
    EXPECT_EQ(f->version, 221);
    EXPECT_EQ(f->updateMask, (uint32_t)FRAME_MASK_DIALOG);
    ASSERT_EQ(f->numPlugs, 2);
    EXPECT_STREQ(f->plugs[0].master.name, "alpha");
    EXPECT_STREQ(f->plugs[1].master.name, "beta");
    EXPECT_EQ(f->plugs[1].firstEvent, 2100);
    EXPECT_EQ(f->plugs[1].lastEvent, 2199);
    EXPECT_EQ(f->plugs[1].allocated, 4);
    // slotBody sent the started flag, but a slot loaded from a file is not running, so the flag is
    // cleared.
    EXPECT_EQ(f->plugs[1].master.flags & PLUG_FLAG_STARTED, 0u);
    EXPECT_EQ(f->plugs[1].master.parent, -1);

    uint32_t on = 0, ghost = 0;
    menuItem *menu = tolvar_frameGetPlugMenu(OTHER, plugIdMake(1, 0), nullptr, &on, &ghost, nullptr);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuCount(menu), 3);
    EXPECT_STREQ(menu->next->next->name, "Entry 2");
    EXPECT_EQ(menu->next->next->event, 2120);
    EXPECT_EQ(tolvar_frameGetPlugMenu(OTHER, plugIdMake(0, 0), nullptr, &on, &ghost, nullptr), nullptr);

    int blockCount = 0;
    // The four instances hang off the master as a list: free, owned by the master's plug id, and
    // pointing at the very same menu object.
    for (plugInstance *inst = f->plugs[1].master.next; inst; inst = inst->next) {
        EXPECT_EQ(inst->flags, (uint32_t)PLUG_FLAG_FREE);
        EXPECT_EQ(inst->parent, plugIdMake(1, 0));
        EXPECT_EQ(inst->menu, menu) << "the instances copy their master's menu";
        blockCount++;
    }
    EXPECT_EQ(blockCount, 4);

    OutReg *reg = tolvar_outRegByFrame(REG_FRAME);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->state, OUTREG_KNOWN) << "ready to register again";
    EXPECT_EQ(reg->addr, 0x7f000001u);
    EXPECT_EQ(reg->port, 8085);
    EXPECT_EQ(reg->clientPlug, client);
    EXPECT_EQ(reg->ipcId, -1);

    /* The loaded record makes a returning framework a known one. */
    EXPECT_EQ(tolvar_frameRegister(OTHER, 32, 2, 221, 0, 0), 1);
    // Still two, the own framework and 21: the loaded record is taken up again and no second one
    // is added.
    EXPECT_EQ(frameworkCount(), 2);
}

TEST_F(FrameTables, PermanentRemovalDeletesTheRows)
{
    registerOther();
    // The same id for both directions, so the removal has rows to delete in all three files.
    completeOutReg(OTHER);
    // Makes sure the row was there, as its absence afterwards would prove nothing otherwise.
    ASSERT_NE(readFile(homePath("outreg13.cfg")).find("[Frame21]"), std::string::npos);

    ASSERT_EQ(tolvar_frameRemove(OTHER, 1), 0);
    EXPECT_EQ(readFile(homePath("framework13.cfg")).find("Frame21"), std::string::npos);
    EXPECT_EQ(readFile(homePath("plug13.cfg")).find("Frame21"), std::string::npos);
    EXPECT_EQ(readFile(homePath("outreg13.cfg")).find("Frame21"), std::string::npos);

    stop();
    start(REMOTE_ON);
    EXPECT_EQ(tolvar_findFramework(OTHER), nullptr);
    EXPECT_EQ(tolvar_outRegByFrame(OTHER), nullptr);
}

TEST_F(FrameTables, NotPermanentRemovalKeepsTheRows)
{
    registerOther();
    ASSERT_EQ(tolvar_frameRemove(OTHER, 0), 0);
    EXPECT_NE(readFile(homePath("framework13.cfg")).find("[Frame21]"), std::string::npos);
}

TEST_F(FrameTables, WithoutTheRemoteOptionNoFileIsOpened)
{
    stop();
    start(TOLVAR_OPTIONS_SHIPPED);
    EXPECT_EQ(tolvar_frameTablesAreOpen(), 0);
    // SetUp's start had the option on and opened the tables, so this also shows that opening alone
    // creates no file.
    for (const char *name : {"framework13.cfg", "plug13.cfg", "outreg13.cfg"})
        EXPECT_FALSE(std::filesystem::exists(homePath(name))) << name;
    // Without the option an explicit open is no error: it returns 0 and leaves the tables closed.
    EXPECT_EQ(tolvar_frameTablesOpen(), 0);
    EXPECT_EQ(tolvar_frameTablesAreOpen(), 0);
}

TEST_F(FrameTables, PrefsFolderNamesWhereTheFilesGo)
{
    stop();
    std::string folder = homePath("prefs");
    std::filesystem::create_directory(folder);
    ASSERT_EQ(tolvar_setPrefsFolder(folder.c_str()), 0);
    start(REMOTE_ON);
    registerOther();
    EXPECT_NE(readFile(folder + "/framework13.cfg").find("[Frame21]"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(homePath("framework13.cfg")));
    // A path of 300 characters is refused with -1. The null call after it restores the default
    // folder for the tests that follow.
    EXPECT_EQ(tolvar_setPrefsFolder(std::string(300, 'x').c_str()), -1);
    tolvar_setPrefsFolder(nullptr);
}

/* Files written before a start whose step 2 loads them. */
struct HostileCase {
    // Doubles as the message on failure and, through caseName, as part of the test's name, so the
    // texts must stay distinct once spaces and signs have become underscores.
    const char *what;
    const char *frames;
    const char *plugs;
    const char *regs;
    // Zero means that no lookup is made by this id.
    int32_t refusedFrame; /* no framework or registration with this id may appear */
};

// Goes first in the framework file of the hostile tests; its one slot needs GOOD_PLUG, or loading
// would fail for a reason of its own.
const char GOOD_FRAME[] = "[Frame40]\nKey=Frame40\nVersion=1\nUpdateMask=0\nNumPlugins=1\nFrame=40\n";
const char GOOD_PLUG[] = "[Frame40Plug0]\nKey=Frame40Plug0\nName=good\nFlags=0\nParent=-1\nEventNumStart=1\n"
                         "EventNumEnd=2\nFrame=40\nInstances=1\n";

// The key and the Frame field must agree, and the key must be spelled as the tables write it:
// Frame022 is refused although its number is 22. Plug ids count 100000 to a slot, so 700000 names
// slot 7.
const HostileCase hostileCases[] = {
    {"own frame id", "[Frame13]\nVersion=1\nNumPlugins=1\nFrame=13\n", "", "", 13},
    {"frame 0", "[Frame0]\nVersion=1\nNumPlugins=1\nFrame=0\n", "", "", 0},
    {"too many slots", "[Frame22]\nVersion=1\nNumPlugins=7\nFrame=22\n", "", "", 22},
    {"negative slots", "[Frame22]\nVersion=1\nNumPlugins=-1\nFrame=22\n", "", "", 22},
    {"key names another frame", "[Frame22]\nVersion=1\nNumPlugins=0\nFrame=23\n", "", "", 22},
    {"key not a frame key", "[Frame22x]\nVersion=1\nNumPlugins=0\nFrame=22\n", "", "", 22},
    {"frame id past 32 bits", "[Frame99999999999]\nNumPlugins=0\nFrame=-1\n", "", "", -1},
    {"negative frame key", "[Frame-5]\nNumPlugins=0\nFrame=-5\n", "", "", -5},
    {"padded frame key", "[Frame022]\nNumPlugins=0\nFrame=22\n", "", "", 22},
    {"registration to the own frame", "", "", "[Frame13]\nAddr=1\nPort=8085\nOwningPlugIn=0\nFrame=13\n", 13},
    {"registration with port 0", "", "", "[Frame22]\nAddr=1\nPort=0\nOwningPlugIn=0\nFrame=22\n", 22},
    {"registration with address 0", "", "", "[Frame22]\nAddr=0\nPort=1\nOwningPlugIn=0\nFrame=22\n", 22},
    {"registration for a plug beyond the slots", "", "",
     "[Frame22]\nAddr=1\nPort=1\nOwningPlugIn=700000\nFrame=22\n", 22},
    {"registration with a text port", "", "", "[Frame22]\nAddr=1\nPort=lots\nOwningPlugIn=0\nFrame=22\n", 22},
};

// FrameTables already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class HostileTables : public FrameTables, public ::testing::WithParamInterface<HostileCase>
{
};

TEST_P(HostileTables, RowIsRefusedWithTheWarningsAndGoodRowsStillLoad)
{
    const HostileCase &c = GetParam();
    stop();
    writeFile(homePath("framework13.cfg"), std::string(GOOD_FRAME) + c.frames);
    writeFile(homePath("plug13.cfg"), std::string(GOOD_PLUG) + c.plugs);
    writeFile(homePath("outreg13.cfg"), c.regs);
    /* Start without the option, then initialise again with it: step 2 loads. */
    start(TOLVAR_OPTIONS_SHIPPED);
    tolvar_setOptions(REMOTE_ON);
    // Created after the start, so it holds the warnings of the second initialisation alone.
    LogCapture plug("plug", LOG_WARN | LOG_ERR);
    // -1 reports that some row was refused; it does not undo the good rows, which the checks below
    // find loaded.
    EXPECT_EQ(tolvar_initPlugins(), -1) << c.what;
    EXPECT_TRUE(plug.contains("Could not load databases")) << c.what;
    EXPECT_TRUE(plug.contains("refused")) << c.what;

    framework *good = tolvar_findFramework(40);
    ASSERT_NE(good, nullptr) << c.what;
    EXPECT_STREQ(good->plugs[0].master.name, "good");
    EXPECT_EQ(frameworkCount(), 2) << c.what;
    if (c.refusedFrame != 0) {
        // For id 13 the lookup finds the own framework, which is right, so it is let through here
        // and the own record is checked at the end instead.
        EXPECT_TRUE(c.refusedFrame == tolvar_myFrameId() || !tolvar_findFramework(c.refusedFrame)) << c.what;
        EXPECT_EQ(tolvar_outRegByFrame(c.refusedFrame), nullptr) << c.what;
    }
    EXPECT_EQ(tolvar_ownFramework()->plugs, tolvar_plugTable()) << "the own record is untouched";
}

// gtest finds this by the argument's type and prints the case's text rather than its raw bytes.
void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.what;
}

std::string caseName(const ::testing::TestParamInfo<HostileCase> &info)
{
    std::string name;
    for (const char *p = info.param.what; *p; p++)
        name += isalnum((unsigned char)*p) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileTables, ::testing::ValuesIn(hostileCases), caseName);

/* Slot rows that cannot be loaded: the framework stays, the slot stays empty. */
TEST_F(FrameTables, BadSlotRowsLeaveTheSlotEmpty)
{
    // In each case the frame row is good and promises one slot, so slot 0 is what gets refused.
    // The row for another frame has a key for 40 but a Frame field of 41.
    struct {
        const char *what;
        const char *plug;
    } cases[] = {
        {"missing", ""},
        {"too many instances", "[Frame40Plug0]\nName=x\nFrame=40\nInstances=2000000000\n"},
        {"negative instances", "[Frame40Plug0]\nName=x\nFrame=40\nInstances=-3\n"},
        {"other frame", "[Frame40Plug0]\nName=x\nFrame=41\nInstances=1\n"},
        {"events backwards", "[Frame40Plug0]\nName=x\nFrame=40\nEventNumStart=9\nEventNumEnd=1\n"},
    };
    for (const auto &c : cases) {
        stop();
        writeFile(homePath("framework13.cfg"), GOOD_FRAME);
        writeFile(homePath("plug13.cfg"), c.plug);
        writeFile(homePath("outreg13.cfg"), "");
        start(TOLVAR_OPTIONS_SHIPPED);
        tolvar_setOptions(REMOTE_ON);
        LogCapture plug("plug", LOG_WARN | LOG_ERR);
        EXPECT_EQ(tolvar_initPlugins(), -1) << c.what;
        EXPECT_TRUE(plug.contains("slot 0 refused")) << c.what;
        framework *f = tolvar_findFramework(40);
        ASSERT_NE(f, nullptr) << c.what;
        EXPECT_EQ(f->plugs[0].master.next, nullptr) << c.what;
        EXPECT_STREQ(f->plugs[0].master.name, "") << c.what;
    }
}

/* Long texts are cut to their fields; a menu stops at the first unused item. */
TEST_F(FrameTables, LongTextsAreCutAndMenusEndAtUnused)
{
    stop();
    writeFile(homePath("framework13.cfg"), GOOD_FRAME);
    writeFile(homePath("plug13.cfg"), "[Frame40Plug0]\nName=" + std::string(500, 'n') +
                                          "\nFrame=40\nInstances=0\nMenuStr0=" + std::string(100, 'm') +
                                          "\nMenuEvt0=7\nMenuStr1=Unused\nMenuEvt1=0\nMenuStr2=Late\n"
                                          "MenuEvt2=9\n");
    writeFile(homePath("outreg13.cfg"), "");
    start(REMOTE_ON);
    framework *f = tolvar_findFramework(40);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(strlen(f->plugs[0].master.name), (size_t)PLUG_NAME_LEN);
    uint32_t on = 0, ghost = 0;
    menuItem *menu = tolvar_frameGetPlugMenu(40, plugIdMake(0, 0), nullptr, &on, &ghost, nullptr);
    ASSERT_NE(menu, nullptr);
    // The item named Late comes after an Unused one, so it is not loaded although it has a text
    // and an event.
    EXPECT_EQ(menuCount(menu), 1);
    EXPECT_EQ(strlen(menu->name), (size_t)MENU_NAME_MAX_CHARS);
}

/* Bytes that are no table at all: nothing is loaded and nothing breaks. */
TEST_F(FrameTables, GarbageFilesLoadNothing)
{
    stop();
    std::string junk;
    // 131 is odd, so 256 steps run through each byte value once, and 4096 bytes do so 16 times: 7,
    // 138, 13 and so on. The opening bracket is replaced by x, so no row heading can come about.
    for (int i = 0; i < 4096; i++)
        junk += (char)((i * 131 + 7) % 256 == '[' ? 'x' : (i * 131 + 7) % 256);
    for (const char *name : {"framework13.cfg", "plug13.cfg", "outreg13.cfg"})
        writeFile(homePath(name), junk);
    start(REMOTE_ON);
    EXPECT_EQ(frameworkCount(), 1);
    EXPECT_EQ(tolvar_outRegFirst(), nullptr);
}

TEST_F(FrameTables, TooManyRowsAreRefused)
{
    stop();
    std::string frames;
    // With the limit of 64 named in the warning, this writes 69 rows, ids 100 to 168. They have no
    // slots, so the plug file is not needed.
    for (int id = 100; id < 100 + FRAME_TABLE_MAX_ROWS + 5; id++)
        frames += "[Frame" + std::to_string(id) + "]\nNumPlugins=0\nFrame=" + std::to_string(id) + "\n";
    writeFile(homePath("framework13.cfg"), frames);
    start(TOLVAR_OPTIONS_SHIPPED);
    tolvar_setOptions(REMOTE_ON);
    LogCapture plug("plug", LOG_WARN);
    EXPECT_EQ(tolvar_initPlugins(), -1);
    EXPECT_TRUE(plug.contains("Framework table holds more than 64 rows"));
    // Rows up to the limit stay loaded, and the own framework makes the count 65.
    EXPECT_EQ(frameworkCount(), 1 + FRAME_TABLE_MAX_ROWS);
}

TEST_F(FrameTables, TablesThatCannotBeOpenedGiveTheWarnings)
{
    // Gives back the framework's own handles, which the filler files then take, and makes the next
    // initialisation open the tables again.
    tolvar_frameTablesClose();
    /* Every handle of the database layer taken. */
    char key[8] = "k";
    tuple t;
    memset(&t, 0, sizeof t);
    strcpy(t.firstField.name, "Key");
    t.firstField.Etype = ET_STRING;
    t.firstField.pValue = key;
    t.firstField.Max_len = 7;
    std::vector<int> taken;
    // Some handles may be in use elsewhere, so failed opens are expected; the loop tries often
    // enough to take whatever is free.
    for (int i = 0; i < DB_MAX_HANDLES; i++) {
        int h = db_open(homePath("filler" + std::to_string(i) + ".cfg").c_str(), &t, DB_TYPE_SETTINGS, 0);
        if (h >= 0)
            taken.push_back(h);
    }
    LogCapture plug("plug", LOG_WARN);
    EXPECT_EQ(tolvar_initPlugins(), -1);
    EXPECT_TRUE(plug.contains("Cannot open DB: " + homePath("framework13.cfg")));
    EXPECT_TRUE(plug.contains("Could not open databases"));
    EXPECT_EQ(tolvar_frameTablesAreOpen(), 0);
    for (int h : taken)
        db_close(h, 0);
    EXPECT_EQ(tolvar_initPlugins(), 0) << "open again once handles are free";
}

} // namespace
