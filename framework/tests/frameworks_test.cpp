/*
 * Framework records: the own framework, plug data, configuration and menus
 * seen through it, outgoing registration records, DelIpc, and the records of
 * a remote framework with the menus and plug information stored in them.
 */
#include "framework/frameworks.h"
#include "framework/remote_reg.h"
#include "tests/support/log_capture.h"

#include "plug_recorders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace recorders;

namespace
{

/* Manager requests the framework made (open, delete, send), in order. */
std::vector<ipcMgrRequestHead> linkRequests;
// While true, recordLink() answers -1 for each request it gets. SetUp() puts it back to false, so
// a test that turns it on does not pass the failure to the next one.
bool linkFails = false;

// Stands in for the link to the manager, installed by SetUp() through tolvar_setRemoteLink(). The
// head is copied, so a test can read it after the call that made it has returned. A request is
// recorded before the answer is chosen, so one answered with -1 is in linkRequests as well. The
// event message is ignored.
int recordLink(const ipcMgrRequestHead *head, const eventMsg *)
{
    linkRequests.push_back(*head);
    return linkFails ? -1 : 0;
}

/* A menu of three items, the second with two sub-items. */
menuItem subItems[2];
// Static storage, because the tests compare addresses as well as contents: the menu read back from
// an instance has to be this very array, and it must outlive the instances that point to it.
menuItem items[3];

// Links both arrays by hand. Each entry is event, name, first sub-item, next item, and nullptr
// ends a chain: 1118 leads to 1119 and then 1121, while 1150 and 1151 hang below 1119. Run before
// each test, so a changed link does not reach the next one.
void buildMenu()
{
    memset(subItems, 0, sizeof subItems);
    memset(items, 0, sizeof items);
    subItems[0] = {1150, "Sub one", nullptr, &subItems[1]};
    subItems[1] = {1151, "Sub two", nullptr, nullptr};
    items[0] = {1118, "Open", nullptr, &items[1]};
    items[1] = {1119, "More", subItems, &items[2]};
    items[2] = {1121, "Delete", nullptr, nullptr};
}

// Fixture for the tests that need a plug table. It leaves building the own framework to the test
// itself, through build(), since the number of plugs, the spare records, the watchers and the menu
// differ from test to test.
class Frameworks : public ::testing::Test
{
  protected:
    // The recorded requests are emptied before the link is installed, so a test counts its own
    // requests from zero. If graph_init() fails, the fatal assertion makes the framework skip the
    // test body, while TearDown() still runs.
    void SetUp() override
    {
        linkRequests.clear();
        linkFails = false;
        tolvar_plugReset();
        ASSERT_EQ(graph_init(2), 0);
        buildMenu();
        tolvar_setRemoteLink(recordLink);
    }
    // The link is taken away before the common teardown, the reverse of SetUp(), where it is
    // installed last.
    void TearDown() override
    {
        tolvar_setRemoteLink(nullptr);
        tearDown();
    }

    /* A remote framework 21 on IPC 22 with two slots, registered and filled. */
    framework *remoteFramework()
    {
        tolvar_setOptions(tolvar_options() | TOLVAR_OPT_REMOTE);
        EXPECT_EQ(tolvar_frameRegister(21, 22, 2, 7, 0, 0), 0);
        EXPECT_EQ(tolvar_frameRegisterDone(21, 0), 0);
        for (int slot = 0; slot < 2; slot++) {
            uint8_t body[SLOT_MSG_LEN] = {};
            wirePut32(body + SLOT_MSG_PLUG, (uint32_t)plugIdMake(slot, 0));
            wirePut32(body + SLOT_MSG_FIRST, 5000 + 100 * slot);
            wirePut32(body + SLOT_MSG_LAST, 5099 + 100 * slot);
            wirePut32(body + SLOT_MSG_INSTANCES, 3);
            strcpy((char *)body + SLOT_MSG_NAME, slot ? "remoteOne" : "remoteZero");
            wirePut32(body + SLOT_MSG_FLAGS, PLUG_FLAG_STARTED | PLUG_FLAG_AUTOSTART);
            wirePut32(body + SLOT_MSG_PARENT, (uint32_t)-1);
            EXPECT_EQ(tolvar_frameSetPlugInfo(21, plugIdMake(slot, 0), body, SLOT_MSG_LEN, 0), 0);
        }
        return tolvar_findFramework(21);
    }

    /* Base event 5's entries for `count` items named "Item<n>". */
    static std::vector<uint8_t> menuEntries(int count)
    {
        // The vector starts as zero bytes, so whatever is not written below goes out as zero.
        std::vector<uint8_t> bytes((size_t)count * MENU_ENTRY_LEN);
        for (int i = 0; i < count; i++) {
            uint8_t *e = &bytes[(size_t)i * MENU_ENTRY_LEN];
            wirePut32(e + MENU_ENTRY_EVENT, (uint32_t)(5010 + i));
            /* The whole text field, without a terminator. */
            memset(e + MENU_ENTRY_TEXT, '-', MENU_ENTRY_TEXT_LEN);
            memcpy(e + MENU_ENTRY_TEXT, "Item", 4);
            // One digit is all there is room for in this scheme, so i % 10 makes the names repeat
            // after ten entries: entry 10 is "Item0" again. The event numbers, 5010 + i, stay
            // distinct and are what tells entries apart.
            e[MENU_ENTRY_TEXT + 4] = (uint8_t)('0' + i % 10);
            // Each entry says whether another follows. For three entries the values are 1, 1 and
            // 0, so the list marks its own end in addition to the byte length passed with it.
            wirePut32(e + MENU_ENTRY_MORE, i + 1 < count ? 1u : 0u);
        }
        return bytes;
    }
};

/* ---- the own framework --------------------------------------------------- */

TEST_F(Frameworks, OwnFrameworkIsFrame13AndFrameIdZeroMeansIt)
{
    LogCapture plug("plug", LOG_ERR | LOG_WARN | LOG_INFO | LOG_TRACE);
    build(2, 0);
    framework *own = tolvar_ownFramework();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->frameId, FRAME_ID_OWN);
    EXPECT_EQ(tolvar_findFramework(0), own);
    EXPECT_EQ(tolvar_findFramework(FRAME_ID_OWN), own);
    EXPECT_EQ(tolvar_myFrameId(), 13);
    EXPECT_EQ(own->ipcId, -1);
    EXPECT_EQ(own->active, 1);
    EXPECT_EQ(own->version, 221);
    EXPECT_EQ(own->numPlugs, 2);
    EXPECT_EQ(own->plugs, tolvar_plugTable());
    EXPECT_STREQ(graph_getNodeDataRef(own->rootNode)->label, "frame0");

    // With no remote framework there is nothing after the own one. An id that is not known also
    // gives -1, so the log text is what tells the end of the walk from a bad starting point.
    EXPECT_EQ(tolvar_frameworkNext(0, 1), -1);
    EXPECT_TRUE(plug.contains("No next framework"));
    EXPECT_EQ(tolvar_frameworkNext(99, 1), -1);
    EXPECT_TRUE(plug.contains("Current framework invalid: 99"));
    // The own framework must survive both forms of deletion, the one that keeps the record (0) and
    // the one that drops it (1), whether it is named by pointer, by 0 or by 13. The two checks
    // after these calls show that the refusals changed neither the pointer nor the active mark.
    EXPECT_EQ(DelFramework(own, 0), -1);
    EXPECT_EQ(DelFramework(own, 1), -1);
    EXPECT_EQ(DelFramework(nullptr, 1), -1);
    EXPECT_EQ(tolvar_frameRemove(0, 1), -1);
    EXPECT_EQ(tolvar_frameRemove(13, 1), -1);
    EXPECT_TRUE(plug.contains("Could not find Framework, FrameId = 13"));
    EXPECT_EQ(tolvar_ownFramework(), own);
    EXPECT_EQ(own->active, 1);
}

TEST_F(Frameworks, PlugDataAndConfiguration)
{
    LogCapture plug("plug", LOG_WARN);
    build(2, 4);
    int payload = 0;
    int32_t plain = tolvar_instanceCreate(plugIdMake(1, 0), 1, plugIdMake(1, 0), "plain", nullptr, 0);
    ASSERT_GT(plain, 0);
    plugInstance *inst = nullptr;
    /* The recorders' plugInfo has no user data: an instance without any reads 1. */
    EXPECT_EQ(tolvar_frameGetPlugData(plain, &inst), (void *)1);
    EXPECT_EQ(inst, tolvar_findInstance(plain));
    int32_t withData = tolvar_instanceCreate(plugIdMake(1, 0), 1, plugIdMake(1, 0), "data", &payload, 0);
    EXPECT_EQ(tolvar_frameGetPlugData(withData, nullptr), &payload);
    // Two different misses. Slot 1 was built with four spare records and two are now taken, so
    // instance 3 exists but is free. Slot 5 is past the table of two, and its id, 5 * 100000 + 0,
    // is the 500000 in the warning.
    EXPECT_EQ(tolvar_frameGetPlugData(plugIdMake(1, 3), nullptr), nullptr); /* a free record */
    EXPECT_EQ(tolvar_frameGetPlugData(plugIdMake(5, 0), nullptr), nullptr);
    EXPECT_TRUE(plug.contains("Cannot find instance for plugId 500000"));

    // The configuration belongs to the slot, so the instance part of the id does not matter:
    // instance 2 of slot 0 gives the same entry as its master would. Slot 2 is the first one past
    // a table of two.
    EXPECT_EQ(tolvar_frameGetPlugCfg(0, plugIdMake(1, 0)), &table()[1]);
    EXPECT_EQ(tolvar_frameGetPlugCfg(13, plugIdMake(0, 2)), &table()[0]);
    EXPECT_EQ(tolvar_frameGetPlugCfg(0, plugIdMake(2, 0)), nullptr);
    EXPECT_EQ(tolvar_frameGetPlugCfg(77, plugIdMake(0, 0)), nullptr);
    EXPECT_TRUE(plug.contains("Invalid parameters: psFrame = 0x0 (77)"));
}

/* ---- menus ------------------------------------------------------------------ */

TEST_F(Frameworks, MenusAreKeptCopiedIntoNewInstancesAndReadBack)
{
    // The masks can be read with menuItemBit() and menuSubItemBit(). 0x407 is 0x400 + 0x7: items
    // 0, 1 and 2 plus sub-item 0, whose bit is 1 << 10. The ghost mask 0x002 is item 1, "More".
    build(2, 4, {}, items, 0x407, 0x002);
    int32_t master = plugIdMake(1, 0);
    int32_t child = tolvar_instanceCreate(master, 1, master, "child", nullptr, 0);
    ASSERT_GT(child, 0);
    EXPECT_EQ(tolvar_findInstance(plugIdMake(1, 3))->menu, items) << "free records copy it as well";

    // Three ways to name an instance: frame 0, its other name 13, and a graph node. In the last
    // case plug id 0 would by itself mean the master of slot 0, which has no menu block, so
    // getting the items back shows that the node decides.
    struct Case {
        int32_t frameId;
        int32_t plugId;
        bool byNode;
    } cases[] = {{0, master, false}, {13, child, false}, {0, 0, true}};
    for (const Case &c : cases) {
        uint32_t on = 0, ghost = 0;
        // Starts at -1 so that the 0 expected below must have been written by the getter and is
        // not just a leftover.
        int32_t typed = -1;
        graphNode *node = c.byNode ? tolvar_plugFindNode(0, child) : nullptr;
        menuItem *menu = tolvar_frameGetPlugMenu(c.frameId, c.plugId, node, &on, &ghost, &typed);
        ASSERT_EQ(menu, items) << c.plugId;
        EXPECT_EQ(on, 0x407u);
        EXPECT_EQ(ghost, 0x002u);
        EXPECT_EQ(typed, 0) << "no typed child";
        EXPECT_STREQ(menu->next->name, "More");
        EXPECT_EQ(menu->next->subItems->next->event, 1151);
    }
}

TEST_F(Frameworks, MenuGetterEdgeCases)
{
    LogCapture plug("plug", LOG_WARN);
    build(2, 4, {}, items, 0x7, 0);
    // Both masks start at 99, a value the getter has to overwrite. Without that, the zeros
    // expected for a plug with no menu could not be told from variables left alone.
    uint32_t on = 99, ghost = 99;
    /* A plug without a menu block: NULL with both masks filled in. */
    EXPECT_EQ(tolvar_frameGetPlugMenu(0, plugIdMake(0, 0), tolvar_plugFindNode(0, plugIdMake(0, 0)), &on,
                                      &ghost, nullptr),
              nullptr);
    EXPECT_EQ(on, 0u);
    EXPECT_EQ(ghost, 0u);
    // Three misses, each with its own warning: a slot past the table, an instance past the four
    // spare records (1 * 100000 + 9 gives 100009), and a node that belongs to no instance. The
    // root node is a valid node of the own graph, but it stands for the framework and not for a
    // plug.
    EXPECT_EQ(tolvar_frameGetPlugMenu(0, plugIdMake(4, 0), nullptr, &on, &ghost, nullptr), nullptr);
    EXPECT_TRUE(plug.contains("Invalid parameters: psFrame = 0x"));
    EXPECT_TRUE(plug.contains(" (0)"));
    EXPECT_EQ(tolvar_frameGetPlugMenu(0, plugIdMake(1, 9), nullptr, &on, &ghost, nullptr), nullptr);
    EXPECT_TRUE(plug.contains("Cannot find instance for plugId 100009"));
    EXPECT_EQ(tolvar_frameGetPlugMenu(0, 0, tolvar_ownFramework()->rootNode, &on, &ghost, nullptr), nullptr);
    EXPECT_TRUE(plug.contains("Cannot find instance for nodId"));

    /* A typed child gives the plug's typed-child event. */
    int32_t master = plugIdMake(1, 0);
    // The last argument makes this child a typed one; the other tests that read menus pass 0
    // there. The child has to exist before the getter is called, since it is looked for below the
    // master's node.
    ASSERT_GT(tolvar_instanceCreate(master, 1, master, "typed", nullptr, 1), 0);
    int32_t typed = 0;
    EXPECT_EQ(tolvar_frameGetPlugMenu(0, 0, tolvar_plugFindNode(0, master), &on, &ghost, &typed), items);
    EXPECT_EQ(typed, firstEventOf(1) + 50);
}

TEST_F(Frameworks, WithoutOptionBit1InstancesHaveNoMenus)
{
    LogCapture plug("plug", LOG_WARN);
    // Cleared before build(), because an instance takes its menu when it is made. Clearing it
    // later would leave the master with the pointer it already has.
    tolvar_setOptions(TOLVAR_OPTIONS_SHIPPED & ~(uint32_t)TOLVAR_OPT_MENUS);
    build(2, 4, {}, items, 0x7, 0);
    int32_t master = plugIdMake(1, 0);
    int32_t plain = tolvar_instanceCreate(master, 1, master, "plain", nullptr, 0);
    EXPECT_EQ(tolvar_findInstance(master)->menu, nullptr);
    EXPECT_EQ(tolvar_findInstance(plain)->menu, nullptr);
    uint32_t on = 0, ghost = 0;
    EXPECT_EQ(tolvar_frameGetPlugMenu(0, master, nullptr, &on, &ghost, nullptr), nullptr);
    std::vector<uint8_t> entries = menuEntries(1);
    EXPECT_EQ(tolvar_frameSetPlugMenu(21, 0, entries.data(), (int)entries.size()), -1);
    EXPECT_EQ(plug.count("Not allowed to do this"), 2u);
}

TEST(MenuMasks, ItemsAndSubItemsStayInsideTheWord)
{
    // The two kinds share one 32-bit word: bits 0 to 9 for items, bits 10 to 31 for sub-items,
    // which makes room for 10 and 22. An index outside its range gives 0 and so selects nothing.
    // Sub-item 22 would need bit 32, a shift that is undefined for a 32-bit value.
    EXPECT_EQ(menuItemBit(0), 1u);
    EXPECT_EQ(menuItemBit(9), 0x200u);
    EXPECT_EQ(menuItemBit(10), 0u);
    EXPECT_EQ(menuSubItemBit(0), 1u << 10);
    EXPECT_EQ(menuSubItemBit(21), 1u << 31);
    EXPECT_EQ(menuSubItemBit(22), 0u);
    EXPECT_EQ(menuSubItemBit(-1), 0u);

    // One item more than there are bits for. menuCount() still counts the whole chain, and it is
    // menuCheck() that refuses it.
    menuItem many[11] = {};
    for (int i = 0; i < 11; i++)
        many[i].next = i + 1 < 11 ? &many[i + 1] : nullptr;
    EXPECT_EQ(menuCount(many), 11);
    EXPECT_EQ(menuCheck(many), -1);
    // Cutting the chain after index 9 leaves ten items, exactly as many as the word can hold.
    many[9].next = nullptr;
    EXPECT_EQ(menuCheck(many), 0);
    menuItem subs[23] = {};
    for (int i = 0; i < 23; i++)
        subs[i].next = i + 1 < 23 ? &subs[i + 1] : nullptr;
    // The items are within their limit by now, so this refusal can come only from the 23
    // sub-items. Cutting after index 21 leaves 22, which fit.
    many[0].subItems = subs;
    EXPECT_EQ(menuCheck(many), -1);
    subs[21].next = nullptr;
    EXPECT_EQ(menuCheck(many), 0);
}

/* ---- outgoing registration records and DelIpc ---------------------------- */

TEST_F(Frameworks, OutRegsAreNumberedAndReused)
{
    LogCapture plug("plug", LOG_WARN);
    build(1, 0);
    EXPECT_EQ(AddOutReg(0, 8085, -1, 0, 0), nullptr);
    EXPECT_TRUE(plug.contains("Got an adddress of zero"));
    // Registration ids count down from -2, so they cannot be taken for a plug id or a framework
    // id, which are zero or more here. The second record gets -3.
    OutReg *first = AddOutReg(0x7f000001, 8085, -1, 100000, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->regId, -2);
    EXPECT_EQ(first->state, OUTREG_NEW);
    EXPECT_EQ(first->frameId, -1);
    EXPECT_EQ(first->updateMask, 46u);
    OutReg *second = AddOutReg(0x7f000001, 8086, 30, 0, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->regId, -3);
    EXPECT_EQ(second->state, OUTREG_KNOWN);
    EXPECT_EQ(tolvar_outRegByIpc(30), second);

    // The second argument decides what becomes of the record: 0 keeps it for another try, 1 gives
    // it up. A record given up stays in place as a free one, so the pointer held in first remains
    // usable.
    tolvar_outRegUpdate(first, 0);
    EXPECT_EQ(first->state, OUTREG_KNOWN) << "ready to register again";
    tolvar_outRegUpdate(first, 1);
    EXPECT_EQ(first->state, OUTREG_FREE);
    // A free record is taken before a new one is made, and it keeps its number: the same address
    // and -2 again, with the new port. The next call finds no free record, so it gets the next
    // unused number, -4.
    OutReg *reused = AddOutReg(0x7f000002, 9000, -1, 0, 0);
    EXPECT_EQ(reused, first);
    EXPECT_EQ(reused->regId, -2);
    EXPECT_EQ(reused->port, 9000);
    OutReg *third = AddOutReg(0x7f000003, 9001, -1, 0, 0);
    EXPECT_EQ(third->regId, -4);
}

TEST_F(Frameworks, DelIpcOnlyDropsAnIpcNobodyUses)
{
    LogCapture plug("plug", LOG_WARN | LOG_INFO);
    build(1, 0);
    // An id of -1 means there is no IPC. That counts as success and sends nothing to the manager.
    EXPECT_EQ(DelIpc(-1), 0);
    EXPECT_TRUE(linkRequests.empty());
    OutReg *reg = AddOutReg(0x7f000001, 8085, 25, 0, 0);
    // The state is set by hand to stand for a finished registration. It is the state that counts,
    // not the id in the record: with DONE the IPC is kept and the call still returns 0, with KNOWN
    // the same record no longer holds it.
    reg->state = OUTREG_DONE;
    EXPECT_EQ(DelIpc(25), 0);
    EXPECT_TRUE(linkRequests.empty()) << "a registered OutReg still uses it";
    reg->state = OUTREG_KNOWN;
    EXPECT_EQ(DelIpc(25), 0);
    ASSERT_EQ(linkRequests.size(), 1u);
    EXPECT_EQ(linkRequests[0].command, IPCMGR_REQ_DELETE);
    EXPECT_EQ(linkRequests[0].ipcId, 25);
    EXPECT_TRUE(plug.contains("Deleteing IPC 25"));
    // No record uses IPC 26, so the request does go out, and the -1 from the link becomes the
    // result of DelIpc().
    linkFails = true;
    EXPECT_EQ(DelIpc(26), -1);
    EXPECT_TRUE(plug.contains("Aborting IPC deletion"));
}

TEST_F(Frameworks, RemoteOnlyCallsAreRefusedInTheShippedProgram)
{
    LogCapture plug("plug", LOG_WARN);
    build(2, 0);
    // A list holding just the end mark -1 is complete in itself, so its refusal comes from the
    // option and not from its contents.
    uint8_t list[4];
    wirePut32(list, (uint32_t)-1);
    EXPECT_EQ(tolvar_frameSyncPlugInfo(21, list, 4), -1);
    EXPECT_EQ(tolvar_frameRegister(21, 22, 2, 7, 0, 0), -1);
    EXPECT_EQ(tolvar_remoteRegister(0x7f000001, 8085, 0, 0, plugIdMake(1, 0)), -1);
    EXPECT_EQ(tolvar_remoteRegister(0, 0, 1, 21, plugIdMake(1, 0)), -1);
    // One warning for each of the four calls above. Unregistering everything is not refused: with
    // nothing registered it returns 0 and sends no request.
    EXPECT_EQ(plug.count("Not allowed to do this"), 4u);
    EXPECT_EQ(tolvar_remoteUnRegisterAll(), 0);
    EXPECT_EQ(tolvar_frameworkNext(0, 1), -1);
    EXPECT_TRUE(linkRequests.empty());
    EXPECT_EQ(tolvar_outRegFirst(), nullptr);
}

/* ---- dialog subscriptions ---------------------------------------------------- */

TEST_F(Frameworks, LocalDialogSubscriptions)
{
    LogCapture plug("plug", LOG_WARN);
    build(2, 0);
    int32_t target = plugIdMake(1, 0);
    // The arguments are source frame, source plug, target frame, target plug. The mark is set on
    // the target's instance. The subscription is made with target frame 0 and undone with 13,
    // which works because both name the own framework.
    EXPECT_EQ(tolvar_frameDialogSubscribe(0, plugIdMake(0, 0), 0, target), 0);
    EXPECT_EQ(tolvar_findInstance(target)->dialogSubscribed, 1);
    EXPECT_EQ(tolvar_frameDialogUnSubscribe(0, plugIdMake(0, 0), 13, target), 0);
    EXPECT_EQ(tolvar_findInstance(target)->dialogSubscribed, 0);

    // Each call has one bad part: the source slot, the target slot, the target frame and the
    // target instance. The source is checked too, although the mark is kept with the target.
    EXPECT_EQ(tolvar_frameDialogSubscribe(0, plugIdMake(4, 0), 0, target), -1);
    EXPECT_TRUE(plug.contains("Invalid parameter: srcPlugNum = 400000"));
    EXPECT_EQ(tolvar_frameDialogSubscribe(0, 0, 0, plugIdMake(3, 0)), -1);
    EXPECT_EQ(tolvar_frameDialogSubscribe(0, 0, 55, target), -1);
    EXPECT_TRUE(plug.contains("Invalid parameters: psFrame = 0x0 (55)"));
    EXPECT_EQ(tolvar_frameDialogSubscribe(0, 0, 0, plugIdMake(1, 7)), -1);
    EXPECT_TRUE(plug.contains("Cannot find instance for plugId 100007"));
}

/* A free record has no dialog: subscribing to it is refused, and a record
 * that is used again starts with no subscriber. */
TEST_F(Frameworks, FreeRecordsTakeNoDialogSubscription)
{
    LogCapture plug("plug", LOG_WARN);
    // Two spare records per slot give both kinds of free record: instance 1 is used and deleted
    // below, instance 2 is not used at all.
    build(2, 2);
    int32_t child = tolvar_instanceCreate(plugIdMake(1, 0), 1, plugIdMake(1, 0), "child", nullptr, 0);
    ASSERT_EQ(child, plugIdMake(1, 1));
    ASSERT_EQ(tolvar_instanceDelete(child), 0);
    // Deleting an instance leaves its record in the table, marked free, and it can still be found
    // by id. Finding a record is therefore no proof that the instance is in use; the flag has to
    // be looked at.
    plugInstance *record = tolvar_findInstance(child);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->flags & PLUG_FLAG_FREE);

    for (int32_t freeRecord : {child, plugIdMake(1, 2)}) {
        EXPECT_EQ(tolvar_frameDialogSubscribe(0, plugIdMake(0, 0), 0, freeRecord), -1) << freeRecord;
        EXPECT_EQ(tolvar_findInstance(freeRecord)->dialogSubscribed, 0) << freeRecord;
        // Undoing is more lenient than subscribing: on a free record it returns 0, as there is
        // nothing left to undo.
        EXPECT_EQ(tolvar_frameDialogUnSubscribe(0, plugIdMake(0, 0), 0, freeRecord), 0) << freeRecord;
    }
    EXPECT_TRUE(plug.contains("Cannot find instance for plugId 100001"));
    EXPECT_TRUE(plug.contains("Cannot find instance for plugId 100002"));

    /* A mark left on a free record does not pass to the instance made in it. */
    record->dialogSubscribed = 1;
    // The first free record of the slot is used again, so the new instance has the id of the
    // deleted one. That makes this the place where an old mark could show up.
    ASSERT_EQ(tolvar_instanceCreate(plugIdMake(1, 0), 1, plugIdMake(1, 0), "again", nullptr, 0), child);
    EXPECT_EQ(tolvar_findInstance(child)->dialogSubscribed, 0);
    EXPECT_EQ(tolvar_frameDialogSubscribe(0, plugIdMake(0, 0), 0, child), 0);
    EXPECT_EQ(tolvar_findInstance(child)->dialogSubscribed, 1);
}

/* ---- a remote framework's records ------------------------------------------ */

TEST_F(Frameworks, RemoteFrameworksAreWalkedRemovedAndFreed)
{
    LogCapture plug("plug", LOG_WARN | LOG_TRACE);
    // The {0} makes plug 0 a watcher, which is told of changes to plugs in other frameworks.
    build(2, 0, {0});
    framework *remote = remoteFramework();
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->active, 1);
    // The second argument 0 limits the walk to active frameworks, 1 takes inactive ones as well.
    // The difference shows after the deletion below, when the record is still there.
    EXPECT_EQ(tolvar_frameworkNext(0, 0), 21);
    EXPECT_EQ(tolvar_frameworkNext(21, 1), -1);
    EXPECT_STREQ(remote->plugs[1].master.name, "remoteOne");
    EXPECT_EQ(remote->plugs[1].firstEvent, 5100);
    EXPECT_EQ(remote->plugs[1].allocated, 3);
    // Passed in as -1, so no particular framework is asked for, and filled in with the one where
    // the name was found.
    int32_t frameId = -1;
    EXPECT_EQ(tolvar_plugFind(&frameId, -1, "remoteOne", 1), plugIdMake(1, 0));
    EXPECT_EQ(frameId, 21);

    // Filling the slots has already told the watcher twice. Those deliveries are dropped so that
    // the two counted below are the ones for the deletion.
    deliveries().clear();
    // With 0 the framework is switched off and its IPC forgotten, but the record stays, so remote
    // may still be read in the checks that follow.
    EXPECT_EQ(DelFramework(remote, 0), 0);
    EXPECT_EQ(remote->active, 0);
    EXPECT_EQ(remote->ipcId, -1);
    EXPECT_EQ(remote->updateMask, 46u);
    EXPECT_EQ(tolvar_frameworkNext(0, 0), -1) << "only active ones";
    EXPECT_EQ(tolvar_frameworkNext(0, 1), 21);
    std::vector<Delivery> told = commonTo(plugIdMake(0, 0), COMMON_PLUG_NOTIFY);
    ASSERT_EQ(told.size(), 2u) << "the watcher hears of both slots";
    // The ids in a notification are in network byte order and have to be turned round before
    // comparing.
    EXPECT_EQ(fromNet32(told[1].notify.frameId), 21);
    EXPECT_EQ(fromNet32(told[1].notify.plugId), plugIdMake(1, 0));
    EXPECT_EQ(told[1].notify.started, 0);
    EXPECT_TRUE(plug.contains("Notifying Plug, PlugId = 100000 of plugin deletion"));

    // With 1 the record itself goes, and remote must not be used from here on. The checks below
    // look the framework up by id instead.
    EXPECT_EQ(tolvar_frameRemove(21, 1), 0);
    EXPECT_EQ(tolvar_findFramework(21), nullptr);
    EXPECT_EQ(tolvar_frameRemove(21, 1), -1);
}

TEST_F(Frameworks, RemotePlugInformationReplacesTheSlotAndTellsWatchers)
{
    LogCapture plug("plug", LOG_WARN | LOG_TRACE);
    build(2, 0, {0});
    framework *remote = remoteFramework();
    std::vector<Delivery> told = commonTo(plugIdMake(0, 0), COMMON_PLUG_NOTIFY);
    ASSERT_EQ(told.size(), 2u);
    // The field carries the flag's own value and not a plain 1: started is 2, as the log text
    // tested elsewhere also shows.
    EXPECT_EQ(told[0].notify.started, PLUG_FLAG_STARTED);

    /* An update of instance 2 of slot 1. */
    uint8_t body[UPDATE_MSG_LEN] = {};
    wirePut32(body + UPDATE_MSG_PLUG, (uint32_t)plugIdMake(1, 2));
    wirePut32(body + UPDATE_MSG_FLAGS, PLUG_FLAG_STARTED | PLUG_FLAG_MENU);
    wirePut32(body + UPDATE_MSG_ON, 0x3);
    wirePut32(body + UPDATE_MSG_GHOST, 0x1);
    wirePut32(body + UPDATE_MSG_PARENT, (uint32_t)plugIdMake(1, 0));
    // The field is one byte longer than the longest name and is filled to its last byte. The
    // stored name must still end, so PLUG_NAME_LEN characters are kept and the last byte gives way
    // to the terminator.
    memset(body + UPDATE_MSG_NAME, 'x', PLUG_NAME_LEN + 1); /* no terminator sent */
    deliveries().clear();
    ASSERT_EQ(tolvar_frameSetPlugInfo(21, plugIdMake(1, 2), body, UPDATE_MSG_LEN, 1), 0);
    plugInstance *inst = tolvar_instanceFind(remote, plugIdMake(1, 2));
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->flags, (uint32_t)PLUG_FLAG_STARTED) << "one-shot bits cleared after notifying";
    EXPECT_EQ(inst->menuOn, 3u);
    EXPECT_EQ(inst->parent, plugIdMake(1, 0));
    EXPECT_EQ(strlen(inst->name), (size_t)PLUG_NAME_LEN);
    told = commonTo(plugIdMake(0, 0), COMMON_PLUG_NOTIFY);
    ASSERT_EQ(told.size(), 1u);
    // The watcher still sees the menu bit, although it is gone from the stored flags by now: the
    // notification is made before the bit is cleared.
    EXPECT_EQ(told[0].notify.menu, PLUG_FLAG_MENU);
    EXPECT_TRUE(plug.contains("Notifying Plug, PlugId = 100002, FlagOnly = 1"));

    /* Refusals: short bodies, a slot past the table, a missing instance, the own frame. */
    struct Case {
        int32_t frameId;
        int32_t plugId;
        int len;
        int flagsOnly;
    } refused[] = {
        {21, plugIdMake(1, 2), UPDATE_MSG_LEN - 1, 1},
        {21, plugIdMake(1, 0), UPDATE_MSG_LEN, 0}, /* a slot record is 132 bytes */
        {21, plugIdMake(2, 0), UPDATE_MSG_LEN, 1},
        {21, plugIdMake(1, 9), UPDATE_MSG_LEN, 1},
        {0, plugIdMake(1, 0), UPDATE_MSG_LEN, 1},
        {13, plugIdMake(1, 0), UPDATE_MSG_LEN, 1},
        {40, plugIdMake(1, 0), UPDATE_MSG_LEN, 1},
    };
    // Frames 0 and 13 in the list above name a plug that really exists in the own table under the
    // same id. Its flags are taken beforehand to show that a peer's data does not reach it.
    uint32_t ownFlags = tolvar_findInstance(plugIdMake(1, 0))->flags;
    for (const Case &c : refused)
        EXPECT_EQ(tolvar_frameSetPlugInfo(c.frameId, c.plugId, body, c.len, c.flagsOnly), -1) << c.plugId;
    EXPECT_EQ(tolvar_findInstance(plugIdMake(1, 0))->flags, ownFlags);
    EXPECT_STRNE(tolvar_findInstance(plugIdMake(1, 0))->name, inst->name);
    EXPECT_TRUE(plug.contains("Cannot find instance for plugId = 100009"));

    /* A slot record with an absurd instance count is refused, not allocated. */
    uint8_t slot[SLOT_MSG_LEN] = {};
    // The length is right and the event range is a valid one, so the instance count is what this
    // record is refused for.
    wirePut32(slot + SLOT_MSG_INSTANCES, 0x7fffffff);
    wirePut32(slot + SLOT_MSG_LAST, 10);
    EXPECT_EQ(tolvar_frameSetPlugInfo(21, 0, slot, SLOT_MSG_LEN, 0), -1);
}

/* What a peer may make this framework hold: instances per slot, frameworks. */
TEST_F(Frameworks, RemoteSlotsAndFrameworksAreCapped)
{
    LogCapture plug("plug", LOG_WARN);
    build(2, 0);
    framework *remote = remoteFramework();
    ASSERT_NE(remote, nullptr);
    int32_t master = plugIdMake(1, 0);
    // Makes a slot record for slot 1 that differs just in its instance count. Name, flags and
    // parent stay zero.
    auto slotRecord = [&](int32_t count) {
        std::vector<uint8_t> b(SLOT_MSG_LEN, 0);
        wirePut32(&b[SLOT_MSG_PLUG], (uint32_t)master);
        wirePut32(&b[SLOT_MSG_FIRST], 5100);
        wirePut32(&b[SLOT_MSG_LAST], 5199);
        wirePut32(&b[SLOT_MSG_INSTANCES], (uint32_t)count);
        return b;
    };
    // One count far over the limit and one just past it, 10,001 against 10,000. The check must
    // come before the old records are given up, or the slot would be left without its three
    // instances.
    for (int32_t count : {99999, REMOTE_SLOT_MAX_INSTANCES + 1}) {
        std::vector<uint8_t> b = slotRecord(count);
        EXPECT_EQ(tolvar_frameSetPlugInfo(21, master, b.data(), SLOT_MSG_LEN, 0), -1) << count;
        EXPECT_EQ(remote->plugs[1].allocated, 3) << "the slot is left as it was";
    }
    EXPECT_TRUE(plug.contains("Too many instances for plugId 100000 of frameId 21: 99999 (max: 10000)"));

    /* At the cap, twice: the second replaces the first's records and menus.
     * An instance with a block of its own loses it; the master's stays. */
    std::vector<uint8_t> full = slotRecord(REMOTE_SLOT_MAX_INSTANCES);
    std::vector<uint8_t> two = menuEntries(2);
    // The master gets its menu before the slot is replaced, because the new instances copy the
    // pointer when they are made.
    ASSERT_EQ(tolvar_frameSetPlugMenu(21, master, two.data(), (int)two.size()), 0);
    menuItem *masterMenu = tolvar_instanceFind(remote, master)->menu;
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(tolvar_frameSetPlugInfo(21, master, full.data(), SLOT_MSG_LEN, 0), 0) << round;
        ASSERT_EQ(tolvar_frameSetPlugMenu(21, plugIdMake(1, 7), two.data(), (int)two.size()), 0) << round;
    }
    EXPECT_EQ(remote->plugs[1].allocated, REMOTE_SLOT_MAX_INSTANCES);
    // The count does not include the master. A slot with 10,000 instances has ids 0 to 10,000, so
    // this one is the last and the next does not exist.
    EXPECT_NE(tolvar_instanceFind(remote, plugIdMake(1, REMOTE_SLOT_MAX_INSTANCES)), nullptr);
    EXPECT_EQ(tolvar_instanceFind(remote, plugIdMake(1, REMOTE_SLOT_MAX_INSTANCES + 1)), nullptr);
    EXPECT_EQ(tolvar_instanceFind(remote, master)->menu, masterMenu);
    EXPECT_EQ(tolvar_instanceFind(remote, plugIdMake(1, 1))->menu, masterMenu);
    EXPECT_NE(tolvar_instanceFind(remote, plugIdMake(1, 7))->menu, masterMenu);

    /* All remote slots together: framework 21 holds 10,003 records; full slots of
     * frameworks 31, 32, ... take the rest up to less than a slot's worth. */
    long held = REMOTE_SLOT_MAX_INSTANCES + 3;
    int32_t fillId = 30;
    // Starting at the end of a framework makes the first call of fill() register one, number 31.
    int slot = TOLVAR_MAX_PLUGS;
    // Puts a record into the next slot, registering another framework whenever the current one is
    // full. The slot counter moves on even when the record is refused, so a caller that wants the
    // same slot again has to step it back.
    auto fill = [&](int32_t count) {
        if (slot == TOLVAR_MAX_PLUGS) {
            EXPECT_EQ(tolvar_frameRegister(++fillId, -1, TOLVAR_MAX_PLUGS, 7, 0, 0), 0);
            slot = 0;
        }
        std::vector<uint8_t> b = slotRecord(count);
        wirePut32(&b[SLOT_MSG_PLUG], (uint32_t)plugIdMake(slot, 0));
        return tolvar_frameSetPlugInfo(fillId, plugIdMake(slot++, 0), b.data(), SLOT_MSG_LEN, 0);
    };
    for (; REMOTE_MAX_INSTANCES - held >= REMOTE_SLOT_MAX_INSTANCES; held += REMOTE_SLOT_MAX_INSTANCES)
        ASSERT_EQ(fill(REMOTE_SLOT_MAX_INSTANCES), 0);
    // The loop ended with less than a full slot to spare, so rest is at most 9,999 and rest + 1 at
    // most 10,000. That passes the limit for one slot, and the refusal can come only from the
    // total.
    int32_t rest = (int32_t)(REMOTE_MAX_INSTANCES - held);
    EXPECT_EQ(fill(rest + 1), -1);
    EXPECT_TRUE(plug.contains("Too many remote instances: "));
    // Back to the slot just refused. After this step the counter is below TOLVAR_MAX_PLUGS, so
    // fill() does not register a further framework.
    slot--;
    EXPECT_EQ(fill(rest), 0);
    slot--;
    EXPECT_EQ(fill(rest), 0) << "replacing a slot's records is no growth";

    /* Frameworks: up to the cap; one registering again is no new one. */
    int32_t count = 0;
    // Starts behind the own framework, which does not count towards the limit. Framework 21 and
    // the ones made by fill() do.
    for (framework *f = tolvar_ownFramework()->next; f; f = f->next)
        count++;
    // Well away from 21 and from the ids used by fill(), so each registration in the loop is a new
    // one. Afterwards id is the first number there was no room for.
    int32_t id = 1000;
    for (; count < REMOTE_FRAMEWORKS_MAX; count++, id++)
        ASSERT_EQ(tolvar_frameRegister(id, -1, 2, 7, 0, 0), 0) << id;
    EXPECT_EQ(tolvar_frameRegister(id, -1, 2, 7, 0, 0), -1);
    EXPECT_TRUE(
        plug.contains("Too many remote frameworks: FrameId = " + std::to_string(id) + " refused (max: 64)"));
    EXPECT_EQ(tolvar_findFramework(id), nullptr);
    // The result tells three cases apart: 0 for a record made or replaced, 1 for one already
    // known, -1 for a refusal. Both calls for 1000 succeed with the list full, since neither adds
    // a framework.
    EXPECT_EQ(tolvar_frameRegister(1000, -1, 2, 7, 0, 0), 1) << "known, same version";
    EXPECT_EQ(tolvar_frameRegister(1000, -1, 2, 8, 0, 0), 0) << "another version replaces its record";
    EXPECT_EQ(tolvar_frameRemove(1000, 1), 0);
    EXPECT_EQ(tolvar_frameRegister(id, -1, 2, 7, 0, 0), 0) << "room again";
}

TEST_F(Frameworks, RemoteMenusAreStoredWithinTheirLength)
{
    LogCapture plug("plug", LOG_WARN | LOG_TRACE);
    build(2, 0);
    framework *remote = remoteFramework();
    int32_t master = plugIdMake(1, 0);

    std::vector<uint8_t> three = menuEntries(3);
    ASSERT_EQ(tolvar_frameSetPlugMenu(21, master, three.data(), (int)three.size()), 0);
    uint32_t on = 0, ghost = 0;
    menuItem *menu = tolvar_frameGetPlugMenu(21, master, nullptr, &on, &ghost, nullptr);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuCount(menu), 3);
    EXPECT_EQ(menu->event, 5010);
    // The text was sent without a terminator, filled with dashes: "Item0" and nine dashes make the
    // 14 characters, and the stored copy is ended properly.
    EXPECT_STREQ(menu->name, "Item0---------") << "14 characters kept";
    EXPECT_EQ(menu->next->next->event, 5012);
    EXPECT_EQ(menu->next->subItems, nullptr);
    EXPECT_TRUE(plug.contains("Updated menu for frameId = 21, plugId = 100000"));

    /* The slot's instances made next copy the master's block; a new menu for
     * the master leaves theirs in place, still readable. */
    uint8_t slot[SLOT_MSG_LEN] = {};
    wirePut32(slot + SLOT_MSG_PLUG, (uint32_t)master);
    wirePut32(slot + SLOT_MSG_FIRST, 5100);
    wirePut32(slot + SLOT_MSG_LAST, 5199);
    // Two instances this time, so instance 2 is the last one. Replacing the slot must also leave
    // the master's own menu alone, as the copies are taken from it.
    wirePut32(slot + SLOT_MSG_INSTANCES, 2);
    ASSERT_EQ(tolvar_frameSetPlugInfo(21, master, slot, SLOT_MSG_LEN, 0), 0);
    plugInstance *copy = tolvar_instanceFind(remote, plugIdMake(1, 2));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->menu, menu);
    std::vector<uint8_t> one = menuEntries(1);
    ASSERT_EQ(tolvar_frameSetPlugMenu(21, master, one.data(), (int)one.size()), 0);
    EXPECT_NE(tolvar_instanceFind(remote, master)->menu, menu);
    EXPECT_EQ(copy->menu, menu);
    EXPECT_EQ(copy->menu->next->next->event, 5012) << "the shared block is still whole";

    /* Refusals. */
    std::vector<uint8_t> eleven = menuEntries(11);
    // Eleven entries are one more than the ten item bits of the mask word.
    EXPECT_EQ(tolvar_frameSetPlugMenu(21, master, eleven.data(), (int)eleven.size()), -1);
    EXPECT_TRUE(plug.contains("Too many menu items, given = 11, max = 10"));
    EXPECT_EQ(tolvar_frameSetPlugMenu(21, master, three.data(), (int)three.size() - 1), -1);
    EXPECT_TRUE(plug.contains("Menu of plugId 100000 ends inside an entry"));
    EXPECT_EQ(tolvar_frameSetPlugMenu(13, master, three.data(), (int)three.size()), -1);
    EXPECT_EQ(tolvar_frameSetPlugMenu(0, master, three.data(), (int)three.size()), -1);
    EXPECT_TRUE(plug.contains("Invalid parameters: psFrame = 0x0, psPlugMenu = 0x"));
    EXPECT_EQ(tolvar_frameSetPlugMenu(21, plugIdMake(1, 7), three.data(), (int)three.size()), -1);
    // The single entry stored last is still there, so none of the refused calls has touched the
    // master's menu.
    EXPECT_EQ(menuCount(tolvar_instanceFind(remote, master)->menu), 1);

    /* An empty menu clears the block. */
    ASSERT_EQ(tolvar_frameSetPlugMenu(21, master, three.data(), 0), 0);
    EXPECT_EQ(tolvar_instanceFind(remote, master)->menu, nullptr);
}

TEST_F(Frameworks, SyncListUpdatesRemoteInstancesUpToItsEnd)
{
    LogCapture plug("plug", LOG_WARN | LOG_TRACE);
    build(2, 0, {0});
    framework *remote = remoteFramework();
    // Drops the two notifications from filling the slots, so that the count below belongs to the
    // sync alone.
    deliveries().clear();
    // Room for two entries and a closing -1 in the place where the next plug id would be.
    uint8_t list[2 * SYNC_ENTRY_LEN + 4] = {};
    wirePut32(list + SYNC_ENTRY_PLUG, (uint32_t)plugIdMake(1, 1));
    wirePut32(list + SYNC_ENTRY_PARENT, (uint32_t)plugIdMake(1, 0));
    wirePut32(list + SYNC_ENTRY_FLAGS, PLUG_FLAG_STARTED | PLUG_FLAG_TRIGGER);
    strcpy((char *)list + SYNC_ENTRY_NAME, "bottle");
    uint8_t *second = list + SYNC_ENTRY_LEN;
    wirePut32(second + SYNC_ENTRY_PLUG, (uint32_t)plugIdMake(1, 0));
    // The flags are the ones remoteFramework() gave this master. An entry that brings no change in
    // flags causes no notification, which is why the watcher hears of instance 1 alone.
    wirePut32(second + SYNC_ENTRY_FLAGS, PLUG_FLAG_STARTED | PLUG_FLAG_AUTOSTART); /* unchanged */
    wirePut32(list + 2 * SYNC_ENTRY_LEN, (uint32_t)-1);
    ASSERT_EQ(tolvar_frameSyncPlugInfo(21, list, (int)sizeof list), 0);
    plugInstance *inst = tolvar_instanceFind(remote, plugIdMake(1, 1));
    EXPECT_STREQ(inst->name, "bottle");
    // The trigger bit is a one-shot bit like the menu bit: it reaches the watcher as 4 and is then
    // removed from the stored flags.
    EXPECT_EQ(inst->flags, (uint32_t)PLUG_FLAG_STARTED);
    std::vector<Delivery> told = commonTo(plugIdMake(0, 0), COMMON_PLUG_NOTIFY);
    ASSERT_EQ(told.size(), 1u) << "only the changed instance";
    EXPECT_EQ(told[0].notify.trigger, PLUG_FLAG_TRIGGER);
    EXPECT_TRUE(plug.contains("Notifying PlugEntry 1, PlugId = 100001, Started = 2, Trigger = 4"));

    /* A list cut inside an entry is refused; the own framework is never synced. */
    EXPECT_EQ(tolvar_frameSyncPlugInfo(21, list, SYNC_ENTRY_LEN - 1), -1);
    EXPECT_EQ(tolvar_frameSyncPlugInfo(13, list, (int)sizeof list), -1);
    EXPECT_EQ(tolvar_frameSyncPlugInfo(0, list, (int)sizeof list), -1);
    // No list at all is refused too; it is not taken for an empty one.
    EXPECT_EQ(tolvar_frameSyncPlugInfo(21, nullptr, 0), -1);
}

} // namespace
