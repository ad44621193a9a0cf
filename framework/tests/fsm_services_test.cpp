/*
 * Engine services: instances of state machines with their own blocks, timers,
 * names, filter bits and alarms, the refusal of every service without a
 * block, and an action that deletes its own instance.
 */
#include "framework/fsm_services.h"
#include "framework/menu.h"
#include "framework/plug.h"
#include "tests/support/framework_fixture.h"
#include "tests/support/log_capture.h"

namespace
{

// An event number is a machine's base plus the index of an action: BASE + 4 is 4004 and reaches
// the entry set with index 4, OTHER + 2 is 1802. Changing a base moves every event derived from
// it.
constexpr int32_t BASE = 4000, OTHER = 1800;

// A reference to the list that noteStart fills, so clearing it here empties the shared list
// itself.
std::vector<StartSeen> &starts = startsSeen();

std::vector<void *> freed;
// The callback is a plain function pointer and cannot capture a test's locals, so it writes to the
// file-level list. It only notes the pointer: the tests pass addresses of their own stack
// variables, which must not be freed.
void noteFree(void *data)
{
    freed.push_back(data);
}

/* Deletes the instance it runs in, and answers 1. */
int32_t deleteMyself(actionArgs *a)
{
    // Recorded before the deletion, while the instance's block can still be read.
    recordAction(a);
    // The running instance is both the caller and the one to delete.
    tolvarDeleteInstance(a->fsmInfo, a->fsmInfo);
    return 1;
}

class Services : public FrameworkFixture
{
  protected:
    FSMInfo *group = nullptr, *sync = nullptr;
    void SetUp() override
    {
        starts.clear();
        freed.clear();
        Machine &g = add("Wine Cellar", BASE, 58, 2);
        g.def.instancesPerBlock = 20;
        g.def.start = noteStart;
        g.def.free = noteFree;
        // The action sits at index 3, so event BASE + 3 makes the addressed instance delete
        // itself.
        g.set(-1, 3, deleteMyself, -1);
        // Event BASE + 4 in state 0 records itself and leads to state 1, which is how the tests
        // see which instance an event reached.
        g.set(0, 4, recordAction, 1);
        add("sync", OTHER, 15);
        boot();
        group = infos[0];
        sync = infos[1];
        // Booting starts the machines as well, so both lists are emptied again and a test counts
        // only what it causes itself.
        starts.clear();
        seenLog().clear();
    }
};

// There is no run() between creation and the checks, so they hold only if the start callback is
// called inside tolvarCreateInstance.
TEST_F(Services, InstanceIsStartedBeforeCreationReturns)
{
    int data = 0;
    FSMInfo *inst = tolvarCreateInstance(group, nullptr, &data, "Bordeaux", 0);
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].data, &data);
    EXPECT_EQ(starts[0].instance, 1);
    EXPECT_EQ(starts[0].plugId, inst->plugId);
    EXPECT_EQ(tolvarGetMyId(inst), plugIdMake(0, 1));
    EXPECT_EQ(tolvar_plugFindParent(0, inst->plugId, nullptr), group->plugId)
        << "no parent: under the master";
    EXPECT_STREQ(tolvarGetName(inst), "Bordeaux");

    // With an explicit parent the new node hangs under that instance instead of the master; the
    // name may be null.
    FSMInfo *child = tolvarCreateInstance(group, inst, nullptr, nullptr, 0);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(tolvar_plugFindParent(0, child->plugId, nullptr), inst->plugId);
}

TEST_F(Services, InstancesHaveTheirOwnStateAndData)
{
    int a = 1, b = 2;
    FSMInfo *ia = tolvarCreateInstance(group, nullptr, &a, "a", 0);
    FSMInfo *ib = tolvarCreateInstance(group, nullptr, &b, "b", 0);
    psEvent ev = makeTestEvent(EVDIR_ONEWAY, ia->plugId, BASE + 4, 0);
    ASSERT_GT(tolvarPostEvent(sync, &ev), 0);
    // Posting only queues the event; the state changes when run() delivers it.
    run();
    EXPECT_EQ(ia->state, 1);
    EXPECT_EQ(ib->state, 0);
    EXPECT_EQ(group->state, 0);

    // Addressed to the master but meant for its instances. The log is not cleared in between, so
    // entry 0 is the first event and entries 1 and 2 come from this one, in order of creation.
    ev = makeTestEvent(EVDIR_EVERY_INSTANCE, group->plugId, BASE + 4, 0);
    ASSERT_GT(tolvarPostEvent(sync, &ev), 0);
    run();
    std::vector<Seen> seen = seenLog().all();
    ASSERT_EQ(seen.size(), 3u) << "one, then both instances but not the master";
    EXPECT_EQ(seen[1].plugId, ia->plugId);
    EXPECT_EQ(seen[2].plugId, ib->plugId);
    EXPECT_EQ(ib->state, 1);
}

TEST_F(Services, DeletingAnInstanceRunsItsFreeCallback)
{
    int data = 5;
    FSMInfo *inst = tolvarCreateInstance(group, nullptr, &data, "gone", 0);
    // Kept before the deletion, because the record is looked up by number afterwards. The record
    // can still be found then, and its free flag tells that it is no longer in use.
    int32_t id = inst->plugId;
    ASSERT_EQ(tolvarDeleteInstance(group, inst), 0);
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0], &data);
    EXPECT_TRUE(tolvar_findInstance(id)->flags & PLUG_FLAG_FREE);
    EXPECT_EQ(tolvarDeleteInstance(group, group), -1) << "a master is no instance";
}

TEST_F(Services, ActionThatDeletesItsOwnInstanceIsStillAnswered)
{
    FSMInfo *inst = tolvarCreateInstance(group, nullptr, nullptr, "self", 0);
    int32_t id = inst->plugId;
    // The request names OTHER + 2 as its reply event. The action's return value 1 must come back
    // to sync as the value of that event, although the instance that answered is already deleted
    // by then.
    psEvent req = makeTestEvent(EVDIR_REQUEST, id, BASE + 3, 0, "x", 1, OTHER + 2);
    ASSERT_GT(tolvarPostEvent(sync, &req), 0);
    run();
    std::vector<Seen> seen = seenLog().all();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].plugId, id);
    EXPECT_EQ(seen[1].plugId, sync->plugId);
    EXPECT_EQ(seen[1].event, OTHER + 2);
    EXPECT_EQ(seen[1].value, 1);
    EXPECT_TRUE(tolvar_findInstance(id)->flags & PLUG_FLAG_FREE);
}

TEST_F(Services, BroadcastWhoseHandlersDeleteEachInstanceCompletes)
{
    Machine &g = *machines[0];
    g.def.deleteIndex = 3; /* 811 runs deleteMyself */
    // The definition in the machine and the one in each block are set separately, for the master
    // here and for every new instance in the loop.
    group->def.deleteIndex = 3;
    std::vector<FSMInfo *> kids;
    for (int i = 0; i < 5; i++) {
        kids.push_back(tolvarCreateInstance(group, nullptr, nullptr, nullptr, 0));
        kids.back()->def.deleteIndex = 3;
    }
    seenLog().clear();
    // Delivered directly, without run(). Each handler deletes the instance being visited, so the
    // walk must not depend on the current one surviving; five log entries show that it reached all
    // five.
    EXPECT_EQ(tolvar_postCommonEvent(EVDIR_SUBTREE_DEEPEST_FIRST, group->plugId, 811, 0, nullptr), 0);
    EXPECT_EQ(seenLog().size(), 5u);
}

TEST_F(Services, TimerOfAnInstanceFiresAtTheMaster)
{
    FSMInfo *inst = tolvarCreateInstance(group, nullptr, nullptr, "t", 0);
    // A delay of 0 is due at the next run(). Index 4 becomes event BASE + 4, and it is the master,
    // not the instance that made the timer, that receives it.
    ASSERT_EQ(tolvarCreateTimer(inst, 0, 4), 0);
    run();
    std::vector<Seen> seen = seenLog().all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].plugId, group->plugId);
    EXPECT_EQ(seen[0].event, BASE + 4);
    ASSERT_EQ(tolvarCreateTimer(sync, 10000, 5), 0);
    ASSERT_EQ(tolvarDeleteTimer(sync), 0);
    tolvarWait wait;
    tolvar_timeout(&wait);
    // The long timer was deleted before it was due, so no waiting time is left; a timer still
    // pending would be expected to show in one of the two parts.
    EXPECT_EQ(wait.sec + wait.usec, 0);
}

TEST_F(Services, NamesFiltersAndAlarms)
{
    FSMInfo *inst = tolvarCreateInstance(group, nullptr, nullptr, "old", 0);
    ASSERT_EQ(tolvarUpdateName(inst, "new name"), 0);
    EXPECT_STREQ(tolvarGetName(inst), "new name");
    // The name is kept in the block and in the graph node, and a rename has to reach both.
    EXPECT_STREQ(graph_getNodeDataRef(tolvar_plugFindNode(0, inst->plugId))->label, "new name");
    ASSERT_EQ(tolvarSetFilterBit(inst, 3, 1), 0);
    EXPECT_TRUE(tolvar_findInstance(inst->plugId)->flags & plugFilterBit(3));
    ASSERT_EQ(tolvarSetAlarm(inst, 1, 2), 0);
    EXPECT_STREQ(graph_getNodeColour(tolvar_plugFindNode(0, inst->plugId)), "CORAL");
    int32_t frame = 0;
    EXPECT_EQ(tolvarPlugFind(&frame, 0, "new name", 0), inst->plugId);
    // The search gets the address of frame and may change it, so it is set back before the next
    // search.
    frame = 0;
    // With the last argument 1, a longer text finds the plug-in whose name it contains: "sync" is
    // inside "the sync plug-in".
    EXPECT_EQ(tolvarPlugFind(&frame, 0, "the sync plug-in", 1), sync->plugId);
    EXPECT_EQ(tolvarPlugFindNextChild(0, group->plugId, -1, nullptr, 0, nullptr), inst->plugId);
}

TEST_F(Services, ThisFrameworkRegistersWithNoOther)
{
    LogCapture plug("plug", LOG_WARN);
    EXPECT_EQ(tolvarRevRemoteRegister(group, 14), -1) << "the remote option is off";
    EXPECT_EQ(tolvarFrameworkNext(0, 1), -1);
    EXPECT_EQ(tolvarRemoteUnRegisterAll(), 0);
}

TEST_F(Services, EveryServiceRefusesAMissingBlock)
{
    LogCapture fsm("FSM", LOG_WARN);
    EXPECT_EQ(tolvarGetMyId(nullptr), 0);
    EXPECT_EQ(tolvarCreateInstance(nullptr, nullptr, nullptr, "x", 0), nullptr);
    EXPECT_EQ(tolvarDeleteInstance(group, nullptr), -1);
    EXPECT_EQ(tolvarMoveInstance(nullptr, group), -1);
    EXPECT_EQ(tolvarCreateTimer(nullptr, 1, 1), -1);
    EXPECT_EQ(tolvarDeleteTimer(nullptr), -1);
    EXPECT_EQ(tolvarUpdateName(nullptr, "x"), -1);
    EXPECT_EQ(tolvarGetName(nullptr), nullptr);
    tolvarDoNotCount(nullptr, 1);
    EXPECT_EQ(tolvarSetFilterBit(nullptr, 1, 1), -1);
    EXPECT_EQ(tolvarSetAlarm(nullptr, 1, 1), -1);
    EXPECT_EQ(tolvarChangeMenu(nullptr), -1);
    EXPECT_EQ(tolvarUpdateMenu(nullptr), -1);
    EXPECT_EQ(tolvarRemoteRegister(nullptr, 0x7f000001, 8085), -1);
    EXPECT_EQ(tolvarRevRemoteRegister(nullptr, 14), -1);
    EXPECT_EQ(tolvarRemoteReconnect(nullptr), -1);
    // One warning for each of the 16 calls above. For tolvarDoNotCount, which gives no result to
    // check, this count is the only evidence, so a call added here must raise the number.
    EXPECT_EQ(fsm.count("Invalid parameters"), 16u);
}

} // namespace

/* ---- menus ----------------------------------------------------------------- */

namespace
{

// The last two numbers of an entry are its on and ghost flags. The unnamed entry in the middle of
// subB is there to show that it uses up an event number without making an item.
menuDef subA[2] = {{"first", nullptr, 0, 1, 0}, {"second", nullptr, 0, 1, 1}};
menuDef subB[3] = {{"one", nullptr, 0, 0, 1}, {nullptr, nullptr, 0, 0, 0}, {"two", nullptr, 0, 1, 0}};

class Menus : public FrameworkFixture
{
  protected:
    std::vector<menuDef> table;
    FSMInfo *gui = nullptr, *group = nullptr;
    void SetUp() override
    {
        // One entry for each of the 58 actions: the position in the table is the event index, and
        // entries without a name give no item.
        table.assign(58, menuDef{nullptr, nullptr, 0, 0, 0});
        table[18] = {"Open", nullptr, 0, 1, 0};
        table[19] = {"A name of twenty chars", subA, 2, 1, 1};
        table[21] = {"Delete", subB, 3, 0, 0};
        Machine &g = add("guiMain", 2000, 52);
        g.def.watchedEvent = -1;
        // guiMain hears of menu changes at index 42, which is event 2042.
        g.def.menuIndex = 42;
        Machine &c = add("Wine Cellar", BASE, 58);
        // The definition points into the vector's storage, so tests may change entries in place
        // but must not resize the table.
        c.def.menu = table.data();
        c.def.subMenuEventBase = 4031;
        c.def.instancesPerBlock = 4;
        boot();
        gui = infos[0];
        group = infos[1];
        seenLog().clear();
    }
};

TEST_F(Menus, BlockAndMasksFollowTheTable)
{
    plugInstance *master = tolvar_findInstance(group->plugId);
    menuItem *block = master->menu;
    uint32_t on = master->menuOn, ghost = master->menuGhost;
    ASSERT_NE(block, nullptr);
    std::vector<int32_t> events;
    std::vector<std::string> names;
    for (menuItem *item = block; item; item = item->next) {
        events.push_back(item->event);
        names.push_back(item->name);
    }
    EXPECT_EQ(events, (std::vector<int32_t>{BASE + 18, BASE + 19, BASE + 21}));
    EXPECT_EQ(names[1], "A name of twen") << "cut to 14 characters";
    ASSERT_NE(block->next->subItems, nullptr);
    // Sub-items count from subMenuEventBase by their position in their own table: "first" is 4031
    // + 0 and "two", at position 2 of subB, is 4033.
    EXPECT_EQ(block->next->subItems->event, 4031);
    EXPECT_EQ(block->next->next->subItems->next->event, 4033) << "unnamed sub-entries make no item";
    /* items 0 and 1 on; sub-items: "first" and "two" on (bit 10), "second" on (11) */
    EXPECT_EQ(on, 0x1u | 0x2u | (1u << 10) | (1u << 11));
    // Bit 1 is the second item, bit 11 is "second" in subA and bit 10 is "one" in subB.
    EXPECT_EQ(ghost, 0x2u | (1u << 11) | (1u << 10)) << "sub-items of different items share bits";
}

TEST_F(Menus, UpdateRecomputesTheMasksAndTellsTheWatchers)
{
    // "Delete" is entry 21 of the table but the third item made, so its bit is 0x4.
    table[21].on = 1;
    ASSERT_EQ(tolvarUpdateMenu(group), 0);
    EXPECT_TRUE(tolvar_findInstance(group->plugId)->menuOn & 0x4u);
    EXPECT_EQ(seenLog().events(), std::vector<int32_t>{2042}) << "guiMain's MENU action";
}

TEST_F(Menus, ChangingTheMenuKeepsBlocksThatInstancesStillShow)
{
    FSMInfo *inst = tolvarCreateInstance(group, nullptr, nullptr, "g1", 0);
    ASSERT_NE(inst, nullptr);
    menuItem *shared = tolvar_findInstance(inst->plugId)->menu;
    ASSERT_EQ(shared, tolvar_findInstance(group->plugId)->menu)
        << "a new instance copies its plug-in's block";
    table[18].name = "Open again";
    ASSERT_EQ(tolvarChangeMenu(group), 0);
    EXPECT_NE(tolvar_findInstance(group->plugId)->menu, shared);
    EXPECT_STREQ(tolvar_findInstance(inst->plugId)->menu->name, "Open") << "the old block lives on";
}

TEST_F(Menus, TooManyItemsAreRefused)
{
    LogCapture fsm("FSM", LOG_WARN);
    // Eleven more named entries join the three from SetUp, which makes 14 items against a limit of
    // 10.
    for (int i = 0; i < 11; i++)
        table[30 + i] = {"x", nullptr, 0, 1, 0};
    EXPECT_EQ(tolvarChangeMenu(group), -1);
    EXPECT_TRUE(fsm.contains("more than 10 menu items"));
    EXPECT_NE(tolvar_findInstance(group->plugId)->menu, nullptr) << "the old menu stays";
}

} // namespace
