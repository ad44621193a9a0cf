/*
 * The plug-in runtime: slots, instances and their tree in the graph model,
 * flags and the 804 notices, routing of plug-in and common events, and the
 * slot timers.  The plug-ins here are plain recorders, not state machines, so
 * the runtime is seen on its own.
 */
#include "framework/frameworks.h"
#include "framework/graph_model.h"
#include "framework/plug.h"
#include "framework/remote_reg.h"
#include "platform/platform.h"
#include "tests/support/log_capture.h"

#include "plug_recorders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using namespace recorders;

// Shared fixture for the runtime tests. Each test starts with default hooks, an empty delivery
// list, no registered slots and a newly initialised graph, then calls build() with the slot count
// and block size it needs. The hooks and the recorder table are statics that outlive a test, so
// both SetUp and TearDown put the hooks back.
class Runtime : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        resetHooks();
        deliveries().clear();
        tolvar_plugReset();
        // The graph must be there before build(), because starting a plug-in hangs a node for it
        // into the tree.
        ASSERT_EQ(graph_init(2), 0);
    }
    void TearDown() override
    {
        // Plug-ins stop first, while their slots and records still exist; the slot table and the
        // framework are cleared after that. The hooks go last, so a start or stop failure set by
        // the test still applies during this shutdown.
        tolvar_shutdownPlugins();
        tolvar_plugReset();
        tolvar_frameReset();
        resetHooks();
    }

    /* Registers `count` recorders with a catch-all; watcher slots watch every plug-in. */
    void build(int count, int perBlock, std::vector<int> watchers = {})
    {
        // The flag is read while the recorders are being filled in, so it has to be set before the
        // call. The qualified name is needed as well: this method hides the namespace function,
        // and a plain build() would look here again. An ASSERT that fails inside returns from that
        // function only, and the test body still runs on.
        withCatchAll() = true;
        recorders::build(count, perBlock, watchers, nullptr, 0, 0, 1);
    }

    // Lists who received common events, in order of delivery. Plug-in events and catch-all records
    // are left out, so a test can compare the result directly with the walk order it expects.
    static std::vector<int32_t> commonReceivers()
    {
        std::vector<int32_t> ids;
        for (const Delivery &d : deliveries())
            if (d.common)
                ids.push_back(d.plugId);
        return ids;
    }
};

/* ---- slots and instances --------------------------------------------- */

TEST_F(Runtime, SixSlotsThenOutOfSlots)
{
    // The capture is made before build(), so warnings from registration and start are caught too.
    LogCapture plug("plug", LOG_WARN);
    build(TOLVAR_MAX_PLUGS, 0);
    // Slots 0 to 5 are taken, so even a valid init function is refused with -1. The null init
    // function below gives -1 too, but with a message of its own, which shows that the two causes
    // are told apart.
    EXPECT_EQ(tolvar_plugRegister(recorderInit, &table()[0], 1, "seventh"), -1);
    EXPECT_TRUE(plug.contains("Out of plugin slots"));
    EXPECT_EQ(tolvar_plugRegister(nullptr, nullptr, 1, "none"), -1);
    EXPECT_TRUE(plug.contains("NULL plugin init structure on registration"));
}

// With two records per block, numbers 1 and 2 come from the block made at initialisation and
// number 3 forces a second one, so `allocated` is 4. The master is not counted in it. After number
// 2 is deleted the next create takes 2 again and adds no block.
TEST_F(Runtime, InstancesComeInBlocksAndFreedNumbersAreReused)
{
    build(2, 2);
    int32_t master = plugIdMake(1, 0);
    EXPECT_EQ(tolvar_instanceCreate(master, 1, master, "a", nullptr, 0), plugIdMake(1, 1));
    EXPECT_EQ(tolvar_instanceCreate(master, 1, master, "b", nullptr, 0), plugIdMake(1, 2));
    EXPECT_EQ(tolvar_instanceCreate(master, 1, master, "c", nullptr, 0), plugIdMake(1, 3));
    EXPECT_EQ(tolvar_plugSlot(1)->allocated, 4);

    ASSERT_EQ(tolvar_instanceDelete(plugIdMake(1, 2)), 0);
    // tolvar_instanceFind gives back free records as well, so a caller must test PLUG_FLAG_FREE
    // and not rely on a null result. Null comes only for numbers past the chain, here 5 of 4, or
    // for a slot that is not registered.
    plugInstance *freed = tolvar_instanceFind(nullptr, plugIdMake(1, 2));
    ASSERT_NE(freed, nullptr) << "a free record is still found";
    EXPECT_TRUE(freed->flags & PLUG_FLAG_FREE);
    EXPECT_EQ(tolvar_instanceCreate(master, 1, master, "again", nullptr, 0), plugIdMake(1, 2));
    EXPECT_EQ(tolvar_plugSlot(1)->allocated, 4);
    EXPECT_EQ(tolvar_instanceFind(nullptr, plugIdMake(1, 5)), nullptr) << "past the end of the chain";
    EXPECT_EQ(tolvar_instanceFind(nullptr, plugIdMake(2, 0)), nullptr) << "past the registered slots";
}

// Callers keep plugInstance pointers across later creates, so a new block must not relocate the
// old ones. Eleven instances in blocks of two need six blocks; the pointer taken after the first
// create must still be the record of that instance.
TEST_F(Runtime, RecordsDoNotMoveWhenBlocksAreAdded)
{
    build(1, 2);
    int32_t first = tolvar_instanceCreate(0, 1, 0, "first", nullptr, 0);
    plugInstance *before = tolvar_findInstance(first);
    // The null names are allowed here: such an instance gets a generated name.
    for (int i = 0; i < 10; i++)
        tolvar_instanceCreate(0, 1, 0, nullptr, nullptr, 0);
    EXPECT_EQ(tolvar_findInstance(first), before);
    EXPECT_STREQ(before->name, "first");
}

// A null name is replaced by digits built from the ids. The first instance of slot 1 is 100001, so
// the name expected here is "13100001".
TEST_F(Runtime, UnnamedInstanceIsNamedByFrameAndPlugId)
{
    build(2, 4);
    int32_t id = tolvar_instanceCreate(100000, 1, 100000, nullptr, nullptr, 0);
    EXPECT_STREQ(tolvar_findInstance(id)->name, ("13" + std::to_string(id)).c_str());
}

// Zero instances per block means the plug-in has its master alone, and a create is refused even
// under a valid parent. The second call names a parent that does not exist and gets a different
// message, so the parent is checked before the block size.
TEST_F(Runtime, PlugInWithoutBlocksCannotCreateInstances)
{
    LogCapture plug("plug", LOG_WARN);
    build(1, 0);
    EXPECT_EQ(tolvar_instanceCreate(0, 1, 0, "x", nullptr, 0), -1);
    EXPECT_TRUE(plug.contains("Plugin 0 not initialized for instances"));
    EXPECT_EQ(tolvar_instanceCreate(0, 1, 12345, "x", nullptr, 0), -1);
    EXPECT_TRUE(plug.contains("Invalid parameter, myId = 0, parentId = 12345"));
}

// Follows one instance from record to graph node and back: the node's parent mirrors the plug-in
// parent, its data leads back to the plug id, and deleting the instance removes the node. A master
// has no plug-in parent and hangs under the root node of the own framework.
TEST_F(Runtime, StartedInstancesAreNodesUnderTheirParents)
{
    build(2, 4);
    framework *own = tolvar_ownFramework();
    ASSERT_NE(own, nullptr);
    graphNode *masterNode = tolvar_plugFindNode(0, 100000);
    ASSERT_NE(masterNode, nullptr);
    EXPECT_EQ(graph_getParent(masterNode), own->rootNode) << "a master hangs under frame0";
    EXPECT_STREQ(graph_getNodeDataRef(own->rootNode)->label, "frame0");

    int32_t child = tolvar_instanceCreate(100000, 1, 100000, "a rather long instance name here", nullptr, 0);
    graphNode *node = tolvar_plugFindNode(0, child);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(graph_getParent(node), masterNode);
    // The node label is shorter than the name may be: the 32 characters given are cut to the first
    // 25.
    EXPECT_EQ(std::string(graph_getNodeDataRef(node)->label), std::string("a rather long instance na"));
    int32_t frame = -1, plugId = -1;
    ASSERT_EQ(tolvar_nodePlugId(node, &frame, &plugId), 0);
    EXPECT_EQ(plugId, child);

    ASSERT_EQ(tolvar_instanceDelete(child), 0);
    EXPECT_EQ(tolvar_plugFindNode(0, child), nullptr) << "a stopped instance has no node";
}

// Create starts the instance at once, so the failure must be arranged beforehand, using the number
// the first instance is known to get. A failed start does not undo the creation: the id is
// returned and the record stays in use, ready for a later start.
TEST_F(Runtime, FailingStartLeavesInstanceInUseButNotStarted)
{
    LogCapture plug("plug", LOG_WARN);
    build(1, 4);
    failStart().push_back(plugIdMake(0, 1));
    int32_t id = tolvar_instanceCreate(0, 1, 0, "fails", nullptr, 0);
    EXPECT_EQ(id, plugIdMake(0, 1));
    EXPECT_TRUE(plug.contains("Unable to start plugin: fails"));
    plugInstance *inst = tolvar_findInstance(id);
    EXPECT_FALSE(inst->flags & PLUG_FLAG_FREE);
    EXPECT_FALSE(inst->flags & PLUG_FLAG_STARTED);
}

/* An instance whose stop handler fails is deleted with its node: the tree
 * keeps no node for a free record, nor one that a reused number would share. */
TEST_F(Runtime, DeletingAnInstanceWhoseStopFailsTakesItsNode)
{
    // Numbers 1 and 2 are handed out; number 1 refuses to stop. The delete must still return 0,
    // free the record and take the node away.
    build(1, 4);
    int32_t gone = tolvar_instanceCreate(0, 1, 0, "stubborn", nullptr, 0);
    int32_t other = tolvar_instanceCreate(0, 1, 0, "other", nullptr, 0);
    failStop().push_back(gone);
    ASSERT_EQ(tolvar_instanceDelete(gone), 0);
    EXPECT_TRUE(tolvar_findInstance(gone)->flags & PLUG_FLAG_FREE);
    EXPECT_EQ(tolvar_plugFindNextChild(0, 0, -1, nullptr, 0, nullptr, nullptr, 0), other)
        << "the walk of the master's children finds the sibling";

    // The hook is keyed by plug id, and the next create gets the same id, so it is cleared before
    // the number is used again.
    failStop().clear();
    int32_t again = tolvar_instanceCreate(0, 1, 0, "again", nullptr, 0);
    ASSERT_EQ(again, gone) << "the number is reused";

    // Walks the graph itself and not the plug-in records, because a left-over node would show up
    // only here. The new node is appended, so the order is `other`, then `again`; a node kept from
    // the deleted instance would make three entries.
    graphNode *master = tolvar_plugFindNode(0, 0);
    graphEdge *edge = nullptr;
    std::vector<graphNode *> children;
    for (graphNode *c = graph_firstChild(master, &edge, 0, nullptr, nullptr); c;
         c = graph_nextChild(c, &edge, nullptr))
        children.push_back(c);
    EXPECT_EQ(children,
              (std::vector<graphNode *>{tolvar_plugFindNode(0, other), tolvar_plugFindNode(0, again)}))
        << "one node for each instance";
}

// A move changes the graph alone. The instance record keeps the parent given at creation, so after
// A1 goes from A to B the graph answers B while tolvar_plugFindParent still answers A. An instance
// with children is refused and its subtree stays as it was.
TEST_F(Runtime, OnlyLeavesMoveAndTheRecordedParentStays)
{
    LogCapture plug("plug", LOG_WARN);
    build(1, 8);
    int32_t a = tolvar_instanceCreate(0, 1, 0, "A", nullptr, 0);
    int32_t b = tolvar_instanceCreate(0, 1, 0, "B", nullptr, 0);
    int32_t a1 = tolvar_instanceCreate(0, 1, a, "A1", nullptr, 0);

    ASSERT_EQ(tolvar_instanceMove(a1, b), 0);
    EXPECT_EQ(graph_getParent(tolvar_plugFindNode(0, a1)), tolvar_plugFindNode(0, b));
    EXPECT_EQ(tolvar_plugFindParent(0, a1, nullptr), a) << "the parent given at creation";

    int32_t b1 = a1;
    EXPECT_EQ(tolvar_instanceMove(b, a), -1) << "B has a child now";
    EXPECT_EQ(graph_getParent(tolvar_plugFindNode(0, b1)), tolvar_plugFindNode(0, b));
    EXPECT_EQ(tolvar_instanceMove(99, a), -1);
    EXPECT_TRUE(plug.contains("Cannot find instance 99"));
}

// The frame argument is both input and output: -1 goes in and the frame in which the match was
// found comes out. With the last argument 0 the text is compared with instance names; with 1 a
// plug-in matches when its name occurs within the text, as "two" does in "the two plug-in".
TEST_F(Runtime, FindByNameSkipsFreeRecords)
{
    build(3, 4);
    int32_t id = tolvar_instanceCreate(200000, 1, 200000, "Merlot", nullptr, 0);
    int32_t frame = -1;
    EXPECT_EQ(tolvar_plugFind(&frame, 0, "Merlot", 0), id);
    EXPECT_EQ(frame, FRAME_ID_OWN);
    frame = 0;
    EXPECT_EQ(tolvar_plugFind(&frame, 0, "the two plug-in", 1), 200000) << "plug name within the text";
    tolvar_instanceDelete(id);
    frame = -1;
    EXPECT_EQ(tolvar_plugFind(&frame, 0, "", 0), -1) << "a free record's empty name never matches";
}

/* ---- flags and notices -------------------------------------------------- */

TEST_F(Runtime, MenuChangeNotifiesOnlyWatchersOfOtherSlots)
{
    // Slot 0 watches every plug-in, slots 1 and 2 their own ranges. The change is made in slot 2,
    // so slot 0 is the one receiver: slot 1 watches something else and slot 2 is not told about
    // itself.
    build(3, 4, {0});
    int32_t inst = tolvar_instanceCreate(200000, 1, 200000, "g", nullptr, 0);
    // Creating and starting the instance may already have caused notices, so the list is emptied
    // to leave just those of the menu change.
    deliveries().clear();
    ASSERT_EQ(tolvar_plugMenu(inst, 0x3, 0x1, nullptr), 0);
    ASSERT_EQ(deliveries().size(), 1u);
    const Delivery &d = deliveries()[0];
    EXPECT_EQ(d.plugId, 0);
    EXPECT_EQ(d.event, COMMON_PLUG_NOTIFY);
    // The ids in the notice body travel in network order and are converted before comparing. The
    // flag fields carry the flag's bit value, not 0 or 1: 8 for a changed menu and 2 for a started
    // instance.
    EXPECT_EQ(fromNet32(d.notify.plugId), inst);
    EXPECT_EQ(fromNet32(d.notify.frameId), 0);
    EXPECT_EQ(d.notify.menu, 8);
    EXPECT_EQ(d.notify.started, 2);
    // Bits 2, 3 and 5 report a single change. They must be gone once the notice is out, or the
    // next notice would report the same change again.
    EXPECT_EQ(tolvar_findInstance(inst)->flags & 0x2c, 0u) << "one-shot bits cleared";

    deliveries().clear();
    tolvar_plugMenu(0, 0, 0, nullptr);
    EXPECT_TRUE(deliveries().empty()) << "a plug-in is never told of its own changes";
}

// Slot 0 watches every plug-in and still gets nothing here, so watching alone does not bring
// dialog notices. The bit is kept in the flags.
TEST_F(Runtime, DialogBitWithoutSubscriberNotifiesNobody)
{
    build(2, 4, {0});
    ASSERT_EQ(tolvar_plugDialog(100000), 0);
    EXPECT_TRUE(deliveries().empty());
    EXPECT_TRUE(tolvar_findInstance(100000)->flags & PLUG_FLAG_DIALOG);
}

// Filter bits hide a node in one view and alarm bits accumulate per level; both live in the same
// flag word as the state bits. An invalid view number is refused before any bit is touched.
TEST_F(Runtime, FilterAndAlarmBits)
{
    LogCapture plug("plug", LOG_WARN);
    build(2, 4, {0});
    EXPECT_EQ(tolvar_setFilterBit(100000, 9, 1), -1);
    EXPECT_TRUE(plug.contains("Invalid graphId = 9"));
    ASSERT_EQ(tolvar_setFilterBit(100000, 1, 1), 0);
    // View 1 is bit 16. The two checks after this one show that the bit hides the node in view 1
    // and leaves view 2 alone.
    EXPECT_TRUE(tolvar_findInstance(100000)->flags & (1u << 16));
    EXPECT_TRUE(deliveries().empty()) << "filter bits notify nobody";
    EXPECT_EQ(tolvar_nodeInvisible(tolvar_plugFindNode(0, 100000), 1), 1);
    EXPECT_EQ(tolvar_nodeInvisible(tolvar_plugFindNode(0, 100000), 2), 0);

    // Levels are combined by OR: 3 and then 4 give 7 in the three bits from bit 24 on. If the
    // second call replaced the first, the value would be 4.
    tolvar_setAlarm(100000, 1, 3);
    tolvar_setAlarm(100000, 1, 4);
    EXPECT_EQ((tolvar_findInstance(100000)->flags >> 24) & 7, 7u) << "alarm levels accumulate";
    EXPECT_STREQ(graph_getNodeColour(tolvar_plugFindNode(0, 100000)), "SLATE BLUE");
}

/* ---- routing -------------------------------------------------------------- */

TEST_F(Runtime, EventsFindTheirPlugInByRange)
{
    LogCapture plug("plug", LOG_WARN);
    build(6, 0);
    EXPECT_EQ(tolvar_postEvent(EVDIR_ONEWAY, -1, firstEventOf(5) + 5, 0, nullptr, nullptr), 0);
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(deliveries()[0].plugId, 500000);

    EXPECT_EQ(tolvar_postEvent(EVDIR_ONEWAY, -1, 9999, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(plug.contains("Unhandled event: 9999"));

    deliveries().clear();
    // A given destination overrules the range. 1005 belongs to slot 0, but slot 5 is addressed,
    // and since its handler range does not cover the number its catch-all takes it and records
    // -1005.
    EXPECT_EQ(tolvar_postEvent(EVDIR_ONEWAY, 500000, firstEventOf(0) + 5, 0, nullptr, nullptr), 0);
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(deliveries()[0].event, -(firstEventOf(0) + 5))
        << "another plug-in's number reaches the catch-all";
}

// The broadcast goes along the slot's chain of instances in number order. With number 2 deleted,
// 1, 3 and 4 receive the event; neither the master it is addressed to nor the free record does.
TEST_F(Runtime, EveryInstanceSkipsMasterAndFreeRecords)
{
    build(5, 4);
    int32_t m = 400000;
    int32_t a = tolvar_instanceCreate(m, 1, m, "a", nullptr, 0);
    int32_t b = tolvar_instanceCreate(m, 1, m, "b", nullptr, 0);
    int32_t c = tolvar_instanceCreate(m, 1, m, "c", nullptr, 0);
    int32_t d = tolvar_instanceCreate(m, 1, m, "d", nullptr, 0);
    tolvar_instanceDelete(b);
    deliveries().clear();
    EXPECT_EQ(tolvar_postEvent(EVDIR_EVERY_INSTANCE, m, firstEventOf(4), 0, nullptr, nullptr), 0);
    std::vector<int32_t> got;
    for (auto &dl : deliveries())
        got.push_back(dl.plugId);
    EXPECT_EQ(got, (std::vector<int32_t>{a, c, d}));
}

// The two kinds of event accept different broadcasts: common events may not go to every instance,
// and plug-in events may not go down the tree. Each refusal returns -1 and, as the last check
// shows, nothing has been delivered.
TEST_F(Runtime, RefusedDirections)
{
    LogCapture plug("plug", LOG_WARN);
    build(1, 4);
    EXPECT_EQ(tolvar_postCommonEvent(EVDIR_EVERY_INSTANCE, 0, 811, 0, nullptr), -1);
    EXPECT_TRUE(plug.contains("Instance broadcasts of common events not allowed"));
    for (int32_t dir : {EVDIR_CHILDREN, EVDIR_SUBTREE_DEEPEST_FIRST, EVDIR_SUBTREE_PARENT_FIRST}) {
        // Every direction gives the same text, so the capture is emptied first; otherwise the
        // message from the first round would satisfy the later ones.
        plug.clear();
        EXPECT_EQ(tolvar_postEvent(dir, 0, firstEventOf(0), 0, nullptr, nullptr), -1);
        EXPECT_TRUE(plug.contains("Child broadcasts of specific events not allowed")) << dir;
    }
    // Slot 7 lies beyond the slots there can be, and is reported as unregistered.
    EXPECT_EQ(tolvar_postCommonEvent(EVDIR_ONEWAY, 700000, 811, 0, nullptr), -1);
    EXPECT_TRUE(plug.contains("Trying to send common event to unregistered plugin: 700000, event: 811"));
    EXPECT_TRUE(deliveries().empty());
}

// Fixture with a small fixed tree in slot 0: the master M has the children A and B, and A has A1
// and A2. The numbers are A 1, A1 2, A2 3 and B 4, so number order and tree order can be told from
// each other only by looking at the levels.
class Broadcast : public Runtime
{
  protected:
    int32_t M = 0, A = 0, A1 = 0, A2 = 0, B = 0;
    void SetUp() override
    {
        // The base set-up comes first: it clears the slots and makes the graph that build() and
        // the creates below need.
        Runtime::SetUp();
        build(1, 8);
        M = 0;
        A = tolvar_instanceCreate(M, 1, M, "A", nullptr, 0);
        // The first argument selects the slot and the third is the parent, so A1 and A2 belong to
        // slot 0 like the rest but hang one level deeper.
        A1 = tolvar_instanceCreate(M, 1, A, "A1", nullptr, 0);
        A2 = tolvar_instanceCreate(M, 1, A, "A2", nullptr, 0);
        B = tolvar_instanceCreate(M, 1, M, "B", nullptr, 0);
        // Drops whatever the creates delivered, so each test sees its own broadcast from the first
        // entry on.
        deliveries().clear();
    }
};

// One row per direction, all posted to M. Children stops after one level; deepest-first gives A1,
// A2 before A; parent-first and whole-subtree give A before A1, A2. The typed directions reach
// nobody in this tree, and that still counts as success.
TEST_F(Broadcast, OrdersDownTheTree)
{
    struct Case {
        int32_t dir;
        std::vector<int32_t> order;
    };
    for (const Case &c :
         {Case{EVDIR_CHILDREN, {A, B}}, Case{EVDIR_SUBTREE_DEEPEST_FIRST, {A1, A2, A, B}},
          Case{EVDIR_SUBTREE_PARENT_FIRST, {A, A1, A2, B}}, Case{EVDIR_WHOLE_SUBTREE, {A, A1, A2, B}},
          Case{EVDIR_TYPED_CHILDREN, {}}, Case{EVDIR_TYPED_SUBTREE, {}}}) {
        deliveries().clear();
        EXPECT_EQ(tolvar_postCommonEvent(c.dir, M, 813, 0, nullptr), 0) << c.dir;
        EXPECT_EQ(commonReceivers(), c.order) << "direction " << c.dir;
    }
    deliveries().clear();
    EXPECT_EQ(tolvar_postCommonEvent(EVDIR_CHILDREN, A, 813, 0, nullptr), 0);
    EXPECT_EQ(commonReceivers(), (std::vector<int32_t>{A1, A2})) << "the destination never receives";
}

// The handler frees the record and node of the very instance being visited, so the walk must not
// depend on either afterwards. Deepest-first lets A1 and A2 go before their parent A, and all four
// must have received the event and be free at the end.
TEST_F(Broadcast, HandlerThatDeletesEachReceiverCompletes)
{
    deleteOnCommon() = true;
    EXPECT_EQ(tolvar_postCommonEvent(EVDIR_SUBTREE_DEEPEST_FIRST, M, 811, 0, nullptr), 0);
    EXPECT_EQ(commonReceivers(), (std::vector<int32_t>{A1, A2, A, B}));
    for (int32_t id : {A, A1, A2, B})
        EXPECT_TRUE(tolvar_findInstance(id)->flags & PLUG_FLAG_FREE);
}

/* A handler that deletes a sibling still to come does not end the walk: every
 * remaining sibling receives the event, at the top level and further down. */
TEST_F(Broadcast, HandlerThatDeletesALaterSiblingReachesTheRest)
{
    struct Case {
        int32_t dir;
        bool fromTop; /* broadcast from Q, whose child P holds the siblings; else from P */
    };
    for (const Case &c : {Case{EVDIR_CHILDREN, false}, Case{EVDIR_WHOLE_SUBTREE, true},
                          Case{EVDIR_SUBTREE_PARENT_FIRST, true}, Case{EVDIR_SUBTREE_DEEPEST_FIRST, true}}) {
        SCOPED_TRACE("direction " + std::to_string(c.dir));
        // Q and P put the three siblings one level below the top of the broadcast. The children
        // direction covers one level only, so that case is posted to P directly and P itself does
        // not receive.
        int32_t Q = tolvar_instanceCreate(M, 1, M, "Q", nullptr, 0);
        int32_t P = tolvar_instanceCreate(M, 1, Q, "P", nullptr, 0);
        int32_t P1 = tolvar_instanceCreate(M, 1, P, "P1", nullptr, 0);
        int32_t P2 = tolvar_instanceCreate(M, 1, P, "P2", nullptr, 0);
        int32_t P3 = tolvar_instanceCreate(M, 1, P, "P3", nullptr, 0);
        // When P1 receives the event it deletes P2, the sibling the walk would visit next. P3 must
        // still be reached.
        deleteOnReceipt() = {{P1, P2}};
        deliveries().clear();
        EXPECT_EQ(tolvar_postCommonEvent(c.dir, c.fromTop ? Q : P, 813, 0, nullptr), 0);
        // P2 is missing in every case. Deepest-first adds P at the end, giving P1, P3, P; the
        // other walks from Q put it in front, giving P, P1, P3. Posted to P itself, the list stays
        // P1, P3.
        std::vector<int32_t> expected = {P1, P3};
        if (c.dir == EVDIR_SUBTREE_DEEPEST_FIRST)
            expected.push_back(P);
        else if (c.fromTop)
            expected.insert(expected.begin(), P);
        EXPECT_EQ(commonReceivers(), expected);
        deleteOnReceipt().clear();
        // P2 is already gone. The others are deleted children first, so the next round begins with
        // the same tree and free numbers.
        for (int32_t id : {P1, P3, P, Q})
            tolvar_instanceDelete(id);
    }
}

// The search takes the last child found and returns the next one, or -1 at the end; -1 as the
// start means from the beginning. Free records are passed over.
TEST_F(Broadcast, FreeRecordsAreSkippedByChildIteration)
{
    tolvar_instanceDelete(A1);
    EXPECT_EQ(tolvar_plugFindNextChild(0, A, -1, nullptr, 0, nullptr, nullptr, 0), A2);
    EXPECT_EQ(tolvar_plugFindNextChild(0, A, A2, nullptr, 0, nullptr, nullptr, 0), -1);
    tolvar_setFilterBit(B, 2, 1);
    EXPECT_EQ(tolvar_plugFindNextChild(0, M, A, nullptr, 2, nullptr, nullptr, 0), -1)
        << "B is hidden in view 2";
    // A caller that passes the invisible pointer gets hidden children too, with the value set to
    // nonzero. Without it, as in the call above, the hidden B is skipped for view 2.
    int invisible = 0;
    EXPECT_EQ(tolvar_plugFindNextChild(0, M, A, nullptr, 2, &invisible, nullptr, 0), B);
    EXPECT_NE(invisible, 0);
}

// Collecting the children in one call must give the same ids in the same order as repeated single
// searches, whose order the tests above fix. The comparison is repeated after hiding and after
// deleting, since these are the states in which the two could drift apart.
TEST_F(Broadcast, AllChildrenAtOnceAreTheOnesTheSearchOneAtATimeGives)
{
    auto oneAtATime = [](int32_t parent, int typedFilter) {
        std::vector<int32_t> ids;
        // Each id found is the starting point for the next search, and a negative result ends the
        // loop.
        for (int32_t c = tolvar_plugFindNextChild(0, parent, -1, nullptr, 0, nullptr, nullptr, typedFilter); c >= 0;
             c = tolvar_plugFindNextChild(0, parent, c, nullptr, 0, nullptr, nullptr, typedFilter))
            ids.push_back(c);
        return ids;
    };
    auto check = [&](const char *when) {
        // B and A2 have no children and cover the empty list; A and M cover one level each.
        for (int32_t parent : {0, M, A, B, A2})
            for (int typedFilter : {0, 1, 2}) {
                std::vector<int32_t> all;
                EXPECT_EQ(tolvar_plugChildren(0, parent, typedFilter, all), 0);
                EXPECT_EQ(all, oneAtATime(parent, typedFilter)) << when << ", parent " << parent << ", filter "
                                                                << typedFilter;
            }
    };
    check("as made");
    tolvar_setFilterBit(B, 2, 1);
    check("B hidden in view 2");
    tolvar_instanceDelete(A1);
    check("A1 deleted");
    std::vector<int32_t> none;
    // A negative parent is refused, and the output list stays empty.
    EXPECT_EQ(tolvar_plugChildren(0, -1, 0, none), -1);
    EXPECT_TRUE(none.empty());
}

// Iterating by node keeps its position in the cursor. It starts null and the same variable must be
// passed to each call, which also writes the child's name into the buffer; that needs room for
// PLUG_NAME_LEN characters and the terminator.
TEST_F(Broadcast, NodeIterationWithCursor)
{
    graphNode *parent = tolvar_plugFindNode(0, A);
    void *cursor = nullptr;
    char name[PLUG_NAME_LEN + 1];
    std::vector<std::string> names;
    while (tolvar_nodeFindNextChild(0, parent, nullptr, name, 0, nullptr, &cursor, nullptr))
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"A1", "A2"}));
}

// Shutting down a master ends the whole slot: all instances stop and lose their nodes, and the
// timer is cancelled although it was set through A, because a slot has one timer that its
// instances share. The records themselves can still be found.
TEST_F(Broadcast, ShuttingDownTheMasterStopsEveryInstance)
{
    tolvar_plugSetTimer(A, firstEventOf(0), 10000);
    ASSERT_EQ(tolvar_shutdownPlugin(M), 0);
    for (int32_t id : {M, A, A1, A2, B}) {
        EXPECT_FALSE(tolvar_findInstance(id)->flags & PLUG_FLAG_STARTED) << id;
        EXPECT_EQ(tolvar_plugFindNode(0, id), nullptr);
    }
    tolvarWait wait;
    tolvar_timeout(&wait);
    // A wait of 0 s and 0 us means that no timer is pending. A pending timer gives a nonzero wait,
    // even one set with 0 ms.
    EXPECT_EQ(wait.sec, 0);
    EXPECT_EQ(wait.usec, 0) << "the slot's timer was cancelled";
}

/* ---- timers ------------------------------------------------------------- */

TEST_F(Runtime, TimerDueWithinTheWindowFiresAtTheMasterOnce)
{
    build(5, 8);
    int32_t inst = tolvar_instanceCreate(400000, 1, 400000, "i", nullptr, 0);
    ASSERT_EQ(tolvar_plugSetTimer(inst, firstEventOf(4) + 1, 30), 0);
    tolvarWait wait;
    tolvar_timeout(&wait);
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(deliveries()[0].plugId, 400000);
    EXPECT_EQ(deliveries()[0].event, firstEventOf(4) + 1);
    EXPECT_EQ(deliveries()[0].dir, EVDIR_ONEWAY);
    EXPECT_EQ(wait.sec, 0);
    EXPECT_EQ(wait.usec, 0);
    tolvar_timeout(&wait);
    EXPECT_EQ(deliveries().size(), 1u);
}

TEST_F(Runtime, WaitUntilTheNextTimer)
{
    build(4, 0);
    /* The wait is the time left on the clock the timers use: at most what was set, and short of it by no
     * more than the time that passed between setting the timer and reading the wait. */
    int64_t before = plat_monotonicMs();
    // 1999 ms makes both parts of the wait count, 1 s and up to 999 ms, so a mistake in splitting
    // or joining them would show.
    ASSERT_EQ(tolvar_plugSetTimer(100000, firstEventOf(1), 1999), 0);
    tolvarWait wait;
    tolvar_timeout(&wait);
    int64_t passed = plat_monotonicMs() - before;
    EXPECT_TRUE(deliveries().empty());
    long ms = wait.sec * 1000 + wait.usec / 1000;
    EXPECT_LE(ms, 1999);
    EXPECT_GE(ms, 1999 - passed);
    EXPECT_EQ(wait.usec % 1000, 0);

    before = plat_monotonicMs();
    ASSERT_EQ(tolvar_plugSetTimer(300000, firstEventOf(3), 500), 0);
    // Two plug-ins now have timers and the nearer one decides the wait. The second call for slot 3
    // replaces the first: had the 500 ms timer survived, the wait would fall below the lower bound
    // of 700 less the time passed.
    ASSERT_EQ(tolvar_plugSetTimer(300000, firstEventOf(3) + 2, 700), 0) << "setting again replaces";
    tolvar_timeout(&wait);
    passed = plat_monotonicMs() - before;
    ms = wait.sec * 1000 + wait.usec / 1000;
    EXPECT_LE(ms, 700);
    EXPECT_GE(ms, 700 - passed);
}

// The timers are set for slots 3, 1, 2 on purpose, an order that is neither rising nor falling, so
// delivery by slot number could not pass.
TEST_F(Runtime, EqualTimersFireInTheOrderSet)
{
    build(4, 0);
    ASSERT_EQ(tolvar_plugSetTimer(300000, firstEventOf(3), 0), 0);
    ASSERT_EQ(tolvar_plugSetTimer(100000, firstEventOf(1), 0), 0);
    ASSERT_EQ(tolvar_plugSetTimer(200000, firstEventOf(2), 0), 0);
    tolvarWait wait;
    tolvar_timeout(&wait);
    ASSERT_EQ(deliveries().size(), 3u);
    EXPECT_EQ(deliveries()[0].plugId, 300000);
    EXPECT_EQ(deliveries()[1].plugId, 100000);
    EXPECT_EQ(deliveries()[2].plugId, 200000);
}

// An event outside the plug-in's own range and an unregistered slot are both refused. Cancelling
// with nothing pending succeeds, so a caller need not keep track; only an unregistered slot gives
// -1.
TEST_F(Runtime, TimerRefusalsAndCancel)
{
    LogCapture plug("plug", LOG_WARN);
    build(2, 0);
    EXPECT_EQ(tolvar_plugSetTimer(100000, firstEventOf(0), 10), -1);
    EXPECT_TRUE(plug.contains("Trying to set timer with invalid event for plugin: 100000"));
    EXPECT_EQ(tolvar_plugSetTimer(300000, firstEventOf(1), 10), -1);
    EXPECT_TRUE(plug.contains("Trying to set timer for unregistered plugin: 300000"));
    EXPECT_EQ(tolvar_plugCancelTimer(100000), 0) << "nothing pending";
    EXPECT_EQ(tolvar_plugCancelTimer(500000), -1);
    // The timer is already due when it is cancelled, so an empty delivery list proves the cancel
    // and not a timer that was merely too far off.
    ASSERT_EQ(tolvar_plugSetTimer(100000, firstEventOf(1), 0), 0);
    ASSERT_EQ(tolvar_plugCancelTimer(100000), 0);
    tolvarWait wait;
    tolvar_timeout(&wait);
    EXPECT_TRUE(deliveries().empty());
}

// Each delivery sets a timer that is due at once. If one call went on until nothing was due it
// would not return, so a timer set by a handler waits for the next call.
TEST_F(Runtime, HandlerThatRearmsDoesNotLoopInOneCall)
{
    build(1, 0);
    rearmMs() = 0;
    ASSERT_EQ(tolvar_plugSetTimer(0, firstEventOf(0), 0), 0);
    tolvarWait wait;
    tolvar_timeout(&wait);
    EXPECT_EQ(deliveries().size(), 1u);
    EXPECT_TRUE(wait.sec != 0 || wait.usec != 0) << "the re-armed timer is pending";
    // With re-arming off, the second call delivers the pending timer and leaves none behind: two
    // deliveries in all.
    rearmMs() = -1;
    tolvar_timeout(&wait);
    EXPECT_EQ(deliveries().size(), 2u);
    EXPECT_EQ(wait.usec, 0);
}

} // namespace

namespace
{

// Plug ids are slot times 100000 plus the instance number, so instance 100000 of slot 0 would have
// the id of slot 1's master. The highest number is therefore 99999, and the create after it must
// fail even though blocks of 1000 leave a record over.
TEST_F(Runtime, InstanceNumbersNeverReachTheNextSlot)
{
    LogCapture plug("plug", LOG_WARN);
    // Large blocks keep the number of blocks at about a hundred for this many instances.
    build(2, 1000);
    int32_t last = -1;
    for (int i = 0; i < PLUG_ID_SLOT_FACTOR - 1; i++)
        last = tolvar_instanceCreate(0, 1, 0, "w", nullptr, 0);
    EXPECT_EQ(last, 99999);
    EXPECT_EQ(tolvar_instanceCreate(0, 1, 0, "w", nullptr, 0), -1);
    EXPECT_TRUE(plug.contains("Out of instances for plugin 0"));
    EXPECT_EQ(plugIdSlot(tolvar_findInstance(100000)->plugId), 1) << "slot 1's master is untouched";
}

} // namespace

namespace
{

TEST_F(Runtime, StartingOneInstanceStartsItsChildrenButNotGrandchildren)
{
    build(1, 8);
    // C and G will get numbers 2 and 3. Making their first start fail leaves them in use but not
    // started, the state that the later starts by id work on. The asserts below confirm the
    // predicted numbers.
    failStart() = {plugIdMake(0, 2), plugIdMake(0, 3)};
    int32_t a = tolvar_instanceCreate(0, 1, 0, "A", nullptr, 0);
    int32_t c = tolvar_instanceCreate(0, 1, a, "C", nullptr, 0);
    int32_t g = tolvar_instanceCreate(0, 1, c, "G", nullptr, 0);
    ASSERT_EQ(c, plugIdMake(0, 2));
    ASSERT_EQ(g, plugIdMake(0, 3));
    failStart().clear();
    // A is running already, so this call is about its children: C starts, G one level further down
    // does not. A second call on C is needed to reach G.
    ASSERT_EQ(tolvar_startPlugins(a, 0), 0);
    EXPECT_TRUE(tolvar_findInstance(c)->flags & PLUG_FLAG_STARTED);
    EXPECT_FALSE(tolvar_findInstance(g)->flags & PLUG_FLAG_STARTED) << "one level only";
    ASSERT_EQ(tolvar_startPlugins(c, 0), 0);
    EXPECT_TRUE(tolvar_findInstance(g)->flags & PLUG_FLAG_STARTED);
    // G had no node while it was not started; the late start must hang it under C and not under
    // the master.
    EXPECT_EQ(graph_getParent(tolvar_plugFindNode(0, g)), tolvar_plugFindNode(0, c));
}

TEST_F(Runtime, ReconfigurationTellsEveryMasterInSlotOrder)
{
    LogCapture plug("plug", LOG_INFO);
    build(3, 0);
    // The argument picks the phase: 1 sends event 806 and 0 sends 805, each to the masters in slot
    // order.
    ASSERT_EQ(tolvar_reconfigPlugins(1), 0);
    std::vector<int32_t> events, receivers;
    for (const Delivery &d : deliveries()) {
        events.push_back(d.event);
        receivers.push_back(d.plugId);
    }
    EXPECT_EQ(receivers, (std::vector<int32_t>{0, 100000, 200000}));
    EXPECT_EQ(events, (std::vector<int32_t>{806, 806, 806}));
    EXPECT_TRUE(plug.contains("Reconfig end  of: one"));
    deliveries().clear();
    tolvar_reconfigPlugins(0);
    EXPECT_EQ(deliveries().size(), 3u);
    EXPECT_EQ(deliveries()[0].event, 805);
}

TEST_F(Runtime, AWatcherOfAnotherPlugInsRangeIsTold)
{
    build(3, 4);
    // Changing the table after build() works because the runtime keeps a pointer to this plugInfo.
    // The watched number need not be the first of a range: 1207 lies in 1200..1299 and so stands
    // for slot 2 as a whole.
    table()[0].info.watchedEvent = firstEventOf(2) + 7; /* slot 0 watches slot 2 */
    int32_t inst = tolvar_instanceCreate(200000, 1, 200000, "x", nullptr, 0);
    deliveries().clear();
    ASSERT_EQ(tolvar_plugTrigger(inst, 0), 0);
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(deliveries()[0].plugId, 0);
    // The trigger field carries the flag's bit value, as the menu field does.
    EXPECT_EQ(deliveries()[0].notify.trigger, 4);

    deliveries().clear();
    int32_t other = tolvar_instanceCreate(100000, 1, 100000, "y", nullptr, 0);
    EXPECT_TRUE(deliveries().empty()) << "slot 1 is outside what slot 0 watches";
    tolvar_instanceDelete(other);
}

} // namespace

namespace
{

TEST_F(Runtime, IpcCreatedReachesTheOwnFramework)
{
    build(1, 0);
    // The id arrives in the event body in network order, and the framework stores it in host
    // order.
    int32_t word = toNet32((int32_t)7);
    EXPECT_EQ(tolvar_myCommonEvent(-1, 801, 0, &word), 0);
    EXPECT_EQ(tolvar_ownFramework()->ipcId, 7);
    // The same body goes with another event number. Destination -1 means the own framework, which
    // accepts and ignores it; -2 names an outgoing registration that does not exist and gives an
    // error.
    EXPECT_EQ(tolvar_myCommonEvent(-1, 805, 0, &word), 0) << "other events to the framework are ignored";
    EXPECT_LT(tolvar_myCommonEvent(-2, 801, 0, &word), 0) << "no outgoing registration numbered -2";
}

} // namespace

namespace
{

/* ---- life cycle: initialisation, start and shutdown order ------------------- */

struct StartCall {
    int32_t plugId;
    plugInstance *inst;
    void *data;
    int32_t number;
};
// File-wide records of the life-cycle handlers. They survive from one test to the next, so
// buildRecorded() empties them.
std::vector<StartCall> startCalls;
std::vector<int32_t> stopCalls;
std::vector<int32_t> refuseStart;
// One element per slot, used for its address alone: a start call shows whose data it got by the
// pointer it received.
int masterData[TOLVAR_MAX_PLUGS];

// Refuses the ids listed in refuseStart and writes down the others. A refused start leaves no
// entry, so startCalls holds successful starts only.
int recordStart(int32_t plugId, plugInstance *inst, void *data, int32_t number)
{
    for (int32_t id : refuseStart)
        if (id == plugId)
            return -1;
    startCalls.push_back({plugId, inst, data, number});
    return 0;
}

int recordStop(int32_t plugId, void *)
{
    stopCalls.push_back(plugId);
    return 0;
}

// Init function of a plug-in that supplies no plugInfo.
plugInfo *noInfo(void *)
{
    return nullptr;
}

const char *const lifeNames[TOLVAR_MAX_PLUGS] = {"zero", "one", "two", "three", "four", "five"};

/* `count` recorders with master data of their own whose start and stop calls are written down;
 * registered and initialised, not started.  Slots in `manual` are registered without autostart. */
void buildRecorded(int count, int perBlock, std::vector<int> manual = {})
{
    // Emptied before registration, so the lists hold nothing from an earlier test.
    startCalls.clear();
    stopCalls.clear();
    refuseStart.clear();
    for (int s = 0; s < count; s++) {
        Recorder &r = table()[s];
        // The table is static and still holds the last test's recorder; without clearing, an old
        // catch-all or menu would remain in fields not set below.
        memset(&r, 0, sizeof r);
        r.info.name = lifeNames[s];
        r.info.start = recordStart;
        r.info.stop = recordStop;
        r.info.common = onCommon;
        r.info.firstEvent = firstEventOf(s);
        r.info.lastEvent = firstEventOf(s) + 99;
        // A different size per slot, so the largest is known: three slots give 100, 101 and 102.
        r.info.payloadSize = 100 + s;
        r.range = {r.info.firstEvent, r.info.lastEvent, onEvent, nullptr};
        r.info.handlers = &r.range;
        r.info.instancesPerBlock = perBlock;
        r.info.watchedEvent = firstEventOf(s);
        r.info.userData = &masterData[s];
        r.info.menuOn = 0x5;
        int autostart = 1;
        for (int m : manual)
            if (m == s)
                autostart = 0;
        ASSERT_EQ(tolvar_plugRegister(recorderInit, &r, autostart, lifeNames[s]), plugIdMake(s, 0));
    }
    ASSERT_EQ(tolvar_frameRegister(FRAME_ID_OWN, -1, -1, 1, 1, 0), 0);
    // Stops short of starting, so a test can watch the first start itself.
    ASSERT_EQ(tolvar_initPlugins(), 0);
}

std::vector<int32_t> startedIds()
{
    std::vector<int32_t> ids;
    for (const StartCall &c : startCalls)
        ids.push_back(c.plugId);
    return ids;
}

// A slot that cannot be initialised does not hold up the ones after it, and tolvar_initPlugins
// still returns 0. A caller finds out from the log, or from the slot's `info`, which stays null
// for a refused slot as it does for one without autostart.
TEST_F(Runtime, InitialisationSkipsFailedSlotsAndGoesOn)
{
    LogCapture plug("plug", LOG_WARN | LOG_INFO);
    Recorder bad;
    memset(&bad, 0, sizeof bad);
    /* Slot 0 returns no plugInfo, slot 1 one without a catch-all and without handlers. */
    ASSERT_EQ(tolvar_plugRegister(noInfo, nullptr, 1, "none"), 0);
    bad.info.name = "bad";
    bad.info.start = recordStart;
    bad.info.stop = recordStop;
    bad.info.common = onCommon;
    ASSERT_EQ(tolvar_plugRegister(recorderInit, &bad, 1, "bad"), plugIdMake(1, 0));
    Recorder &good = table()[2];
    memset(&good, 0, sizeof good);
    good.info = {};
    good.info.name = "good";
    good.info.start = recordStart;
    good.info.stop = recordStop;
    good.info.common = onCommon;
    good.info.catchAll = onCatchAll;
    good.info.firstEvent = 1200;
    good.info.lastEvent = 1299;
    good.info.payloadSize = 256;
    good.info.instancesPerBlock = 3;
    good.info.menuOn = 0x3;
    good.info.menuGhost = 0x1;
    ASSERT_EQ(tolvar_plugRegister(recorderInit, &good, 1, "good"), plugIdMake(2, 0));
    ASSERT_EQ(tolvar_plugRegister(recorderInit, &table()[3], 0, "manual"), plugIdMake(3, 0));
    ASSERT_EQ(tolvar_frameRegister(FRAME_ID_OWN, -1, -1, 1, 1, 0), 0);

    EXPECT_EQ(tolvar_initPlugins(), 0);
    EXPECT_TRUE(plug.contains("Plug 0 did not initialize"));
    EXPECT_TRUE(plug.contains("Plug 100000 did not have proper parameters"));
    EXPECT_TRUE(plug.contains("Initialized plugin 200000: good (1200 - 1299), menu flags = 0x3 0x1"));
    EXPECT_EQ(tolvar_plugSlot(0)->info, nullptr);
    EXPECT_EQ(tolvar_plugSlot(1)->info, nullptr);
    EXPECT_EQ(tolvar_plugSlot(3)->info, nullptr) << "not autostart";
    plugEntry *e = tolvar_plugSlot(2);
    ASSERT_EQ(e->info, &good.info);
    EXPECT_EQ(e->firstEvent, 1200);
    EXPECT_EQ(e->allocated, 3);
    EXPECT_EQ(e->master.parent, -1);
    EXPECT_EQ(e->master.plugId, plugIdMake(2, 0));
    // The chain begins after the master, which is part of the slot entry. Initialisation has made
    // one block of three free records, each already naming the master as parent.
    int chain = 0;
    for (plugInstance *inst = e->master.next; inst; inst = inst->next, chain++) {
        EXPECT_EQ(inst->flags, (uint32_t)PLUG_FLAG_FREE);
        EXPECT_EQ(inst->parent, plugIdMake(2, 0));
        EXPECT_EQ(inst->menuOn, 0x3u) << "options bit 1 copies the menu into every record";
    }
    EXPECT_EQ(chain, 3);
    EXPECT_EQ(tolvar_initPlugin(plugIdMake(1, 0), -1), -1) << "refused again";
    /* An initialised slot is left alone. */
    EXPECT_EQ(tolvar_initPlugin(plugIdMake(2, 0), 77), 0);
    EXPECT_EQ(e->master.parent, -1);
    EXPECT_EQ(e->allocated, 3);
    EXPECT_EQ(tolvar_maxPayloadSize(), 256);

    /* Only initialised slots start; the refused ones never do. */
    ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);
    EXPECT_EQ(startedIds(), std::vector<int32_t>{plugIdMake(2, 0)});
}

TEST_F(Runtime, StartAndShutdownRunInSlotOrderWithEachInstancesNumberAndData)
{
    LogCapture plug("plug", LOG_WARN | LOG_INFO);
    buildRecorded(3, 4);
    EXPECT_EQ(tolvar_maxPayloadSize(), 102);
    ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);
    ASSERT_EQ(startCalls.size(), 3u);
    for (int s = 0; s < 3; s++) {
        EXPECT_EQ(startCalls[s].plugId, plugIdMake(s, 0));
        EXPECT_EQ(startCalls[s].inst, tolvar_findInstance(plugIdMake(s, 0)));
        EXPECT_EQ(startCalls[s].data, &masterData[s]) << "the master gets the master data";
        EXPECT_EQ(startCalls[s].number, 0);
    }
    EXPECT_TRUE(plug.contains("Starting up: one (instance = 0)"));

    /* Instances whose start failed wait, in use, for the next start of all. */
    int childData = 0;
    // Two refusals in slot 1 and one in slot 2, so the next start of all has to go through one
    // chain and then on to another slot.
    refuseStart = {plugIdMake(1, 1), plugIdMake(1, 2), plugIdMake(2, 1)};
    ASSERT_EQ(tolvar_instanceCreate(100000, 1, 100000, "a", &childData, 0), plugIdMake(1, 1));
    ASSERT_EQ(tolvar_instanceCreate(100000, 1, 100000, "b", nullptr, 0), plugIdMake(1, 2));
    ASSERT_EQ(tolvar_instanceCreate(200000, 1, 200000, "c", nullptr, 0), plugIdMake(2, 1));
    EXPECT_TRUE(plug.contains("Unable to start plugin: a"));
    EXPECT_FALSE(tolvar_findInstance(plugIdMake(1, 1))->flags & PLUG_FLAG_STARTED);
    refuseStart.clear();
    // The masters are running, so the second start must call the three waiting instances and
    // nobody else; clearing the list makes an extra call visible.
    startCalls.clear();
    ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);
    ASSERT_EQ(startedIds(), (std::vector<int32_t>{plugIdMake(1, 1), plugIdMake(1, 2), plugIdMake(2, 1)}));
    EXPECT_EQ(startCalls[0].number, 1);
    EXPECT_EQ(startCalls[0].data, &childData) << "an instance gets its own data";
    EXPECT_EQ(startCalls[0].inst, tolvar_findInstance(plugIdMake(1, 1)));
    EXPECT_EQ(startCalls[1].number, 2);
    // "b" was created without data and falls back to the plug-in's userData, while "a" above keeps
    // the pointer it was given.
    EXPECT_EQ(startCalls[1].data, &masterData[1]) << "without data of its own, the plug-in's";
    EXPECT_EQ(startCalls[2].number, 1);
    EXPECT_TRUE(plug.contains("Starting up: a (instance = 1)"));

    /* Shutdown goes in slot order as well, each chain from its master on. */
    ASSERT_EQ(tolvar_shutdownPlugins(), 0);
    EXPECT_EQ(stopCalls, (std::vector<int32_t>{plugIdMake(0, 0), plugIdMake(1, 0), plugIdMake(1, 1),
                                               plugIdMake(1, 2), plugIdMake(2, 0), plugIdMake(2, 1)}));
    EXPECT_TRUE(plug.contains("Shutting down: zero"));
    // The walk covers the whole chain, free records included. Slot 1 has a block of four with two
    // in use, so 100003 is met and warned about, and the shutdown still succeeds.
    EXPECT_TRUE(plug.contains("Unable to shutdown plugin: 100003")) << "a free record";
    for (int32_t id : {plugIdMake(0, 0), plugIdMake(1, 1), plugIdMake(2, 1)}) {
        EXPECT_FALSE(tolvar_findInstance(id)->flags & PLUG_FLAG_STARTED) << id;
        EXPECT_EQ(tolvar_plugFindNode(0, id), nullptr) << id;
    }
}

// Counterpart to shutting down a master: stopping one instance calls its stop handler alone and
// leaves the timer, which belongs to the whole slot.
TEST_F(Runtime, ShuttingDownOneInstanceLeavesTheSlotTimer)
{
    LogCapture plug("plug", LOG_WARN | LOG_INFO);
    buildRecorded(2, 4);
    ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);
    int32_t inst = -1;
    for (int i = 0; i < 3; i++)
        inst = tolvar_instanceCreate(100000, 1, 100000, "w", nullptr, 0);
    ASSERT_EQ(inst, plugIdMake(1, 3));
    // A minute is far beyond what tolvar_timeout delivers at once, so the timer is still pending
    // when the wait is read.
    ASSERT_EQ(tolvar_plugSetTimer(100000, firstEventOf(1), 60000), 0);
    stopCalls.clear();
    EXPECT_EQ(tolvar_shutdownPlugin(inst), 0);
    EXPECT_EQ(stopCalls, std::vector<int32_t>{inst});
    tolvarWait wait = {0, 0};
    tolvar_timeout(&wait);
    EXPECT_TRUE(wait.sec > 0 || wait.usec > 0) << "the slot's timer is still pending";
    /* Not started any more: a second shutdown only warns. */
    EXPECT_EQ(tolvar_shutdownPlugin(inst), 0);
    EXPECT_TRUE(plug.contains("Unable to shutdown plugin: 100003"));
    // Only an unregistered slot is an error. A missing instance in a registered slot gives 0, as
    // does one that is already stopped, and no stop handler runs for either.
    EXPECT_EQ(tolvar_shutdownPlugin(plugIdMake(1, 40)), 0) << "a missing instance: nothing";
    EXPECT_EQ(tolvar_shutdownPlugin(plugIdMake(4, 0)), -1);
    EXPECT_TRUE(plug.contains("Trying to shutdown unregistered plugin: 400000"));
    EXPECT_EQ(stopCalls.size(), 1u);
}

TEST_F(Runtime, StartByNameAndForgettingPlugIns)
{
    LogCapture plug("plug", LOG_WARN | LOG_INFO);
    buildRecorded(3, 0);
    EXPECT_EQ(tolvar_startPlugin("one"), 0);
    EXPECT_TRUE(plug.contains("Starting Plug: one (100000)"));
    EXPECT_EQ(startedIds(), std::vector<int32_t>{plugIdMake(1, 0)});
    // The name must match in full: "on" is the beginning of "one" and is still not found. A null
    // name is refused as well.
    EXPECT_EQ(tolvar_startPlugin("on"), -1);
    EXPECT_TRUE(plug.contains("Cannot find Plug: on"));
    EXPECT_EQ(tolvar_startPlugin(nullptr), -1);
    // Slot 1 runs already, so this start adds slots 0 and 2.
    ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);

    /* Forgetting slot 1 stops it and clears its plugInfo; it can be initialised again. */
    stopCalls.clear();
    EXPECT_EQ(tolvar_uninitPlugins(plugIdMake(1, 0)), 0);
    EXPECT_EQ(stopCalls, std::vector<int32_t>{plugIdMake(1, 0)});
    EXPECT_EQ(tolvar_plugSlot(1)->info, nullptr);
    EXPECT_NE(tolvar_plugSlot(0)->info, nullptr);
    // Initialising does not start: slot 1 has its plugInfo again but is not running, which is why
    // it is absent from the stop calls below.
    EXPECT_EQ(tolvar_initPlugin(plugIdMake(1, 0), -1), 0);
    EXPECT_NE(tolvar_plugSlot(1)->info, nullptr);

    /* All: every started instance stops and every slot is cleared. */
    stopCalls.clear();
    EXPECT_EQ(tolvar_uninitPlugins(-1), 0);
    EXPECT_EQ(stopCalls, (std::vector<int32_t>{plugIdMake(0, 0), plugIdMake(2, 0)}));
    for (int s = 0; s < 3; s++)
        EXPECT_EQ(tolvar_plugSlot(s)->info, nullptr) << s;
    // The size is taken from initialised slots, so with none left it is 0.
    EXPECT_EQ(tolvar_maxPayloadSize(), 0);
}

} // namespace

namespace
{

// Copies of the request heads that reached the link, oldest first; the test empties the list
// before use.
std::vector<ipcMgrRequestHead> linkRequests;
int recordLink(const ipcMgrRequestHead *head, const eventMsg *)
{
    linkRequests.push_back(*head);
    return 0;
}
// A link that turns every request down, for the failure path.
int refuseLink(const ipcMgrRequestHead *, const eventMsg *)
{
    return -1;
}

TEST_F(Runtime, OtherRunModesAskForTheFrameworksOwnDatagramIpc)
{
    build(1, 0); /* started in mode 0: nothing asked */
    linkRequests.clear();
    // The link is installed after build(), and the runtime then calls it whenever it asks for an
    // IPC. recordLink only notes the request and sets no ipcId, so the framework still has no IPC
    // and the next start asks again.
    tolvar_setRemoteLink(recordLink);
    ASSERT_EQ(tolvar_startPlugins(-1, 1), 0);
    ASSERT_EQ(linkRequests.size(), 1u);
    EXPECT_EQ(linkRequests[0].command, IPCMGR_REQ_OPEN);
    EXPECT_EQ(linkRequests[0].port, 8085);
    EXPECT_STREQ(linkRequests[0].name, "EvtMgr");
    ASSERT_EQ(tolvar_startPlugins(-1, 3), 0);
    EXPECT_EQ(linkRequests.back().port, 8086);

    LogCapture plug("plug", LOG_ERR);
    tolvar_setRemoteLink(refuseLink);
    EXPECT_EQ(tolvar_startPlugins(-1, 3), -1);
    EXPECT_TRUE(plug.contains("Cannot create eventmgr IPC"));
    // Setting the id by hand stands for an IPC that has been created. The refusing link is still
    // installed, so a result of 0 shows that it was not asked.
    tolvar_ownFramework()->ipcId = 4;
    EXPECT_EQ(tolvar_startPlugins(-1, 3), 0) << "a framework with its IPC asks no more";
    // The link is not among the things TearDown resets by name, so the test takes it out itself.
    tolvar_setRemoteLink(nullptr);
}

// Forgetting a plug-in keeps its records. Three instances in blocks of two have made four; a new
// initialisation marks these free and adds no block, and numbering starts from the first record
// again, so the next instance gets the id that `a` had.
TEST_F(Runtime, InitialisedAgainAfterForgettingReusesTheRecords)
{
    build(2, 2);
    int32_t a = tolvar_instanceCreate(100000, 1, 100000, "a", nullptr, 0);
    tolvar_instanceCreate(100000, 1, 100000, "b", nullptr, 0);
    tolvar_instanceCreate(100000, 1, 100000, "c", nullptr, 0);
    ASSERT_EQ(tolvar_plugSlot(1)->allocated, 4);
    ASSERT_EQ(tolvar_uninitPlugins(100000), 0);
    EXPECT_EQ(tolvar_plugSlot(1)->info, nullptr);
    ASSERT_EQ(tolvar_initPlugin(100000, -1), 0);
    EXPECT_EQ(tolvar_plugSlot(1)->allocated, 4) << "no block added";
    EXPECT_TRUE(tolvar_findInstance(a)->flags & PLUG_FLAG_FREE);
    ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);
    EXPECT_EQ(tolvar_instanceCreate(100000, 1, 100000, "again", nullptr, 0), a)
        << "numbers handed out afresh";
}

} // namespace
