/*
 * Faults found in a review of the engine, each pinned by a test: instance
 * blocks that must outlive a stop of their plug-in, the answer of a state
 * machine with a queue of its own, and the lookups the GUI thread makes
 * while the framework thread changes the instance records.
 */
#include "framework/frameworks.h"
#include "framework/fsm_services.h"
#include "framework/menu.h"
#include "framework/plug.h"
#include "platform/platform.h"
#include "tests/support/framework_fixture.h"

#include <atomic>
#include <cstdio>

namespace
{

constexpr int32_t BASE = 4000, OTHER = 1800;

std::vector<StartSeen> &starts = startsSeen();

bool engineKeeps(const FSMInfo *block)
{
    for (FSMInfo *f = fsm_first(); f; f = f->next)
        if (f == block)
            return true;
    return false;
}

class Review : public FrameworkFixture
{
  protected:
    FSMInfo *group = nullptr, *sync = nullptr;
    void SetUp() override
    {
        starts.clear();
        Machine &g = add("Wine Cellar", BASE, 30, 2);
        g.def.instancesPerBlock = 4;
        g.def.start = noteStart;
        add("sync", OTHER, 15);
        boot();
        group = infos[0];
        sync = infos[1];
        seenLog().clear();
        starts.clear();
    }
};

} // namespace

/* A plug restart (stop one plug-in, then start everything) stops the
 * instances and starts them again: their blocks must still be there. */
TEST_F(Review, InstancesSurviveAStopAndStartOfTheirPlugIn)
{
    int data = 5;
    FSMInfo *inst = tolvarCreateInstance(group, nullptr, &data, "Bordeaux", 0);
    ASSERT_NE(inst, nullptr);
    int32_t id = inst->plugId;
    starts.clear();

    ASSERT_EQ(tolvar_shutdownPlugin(group->plugId), 0);
    EXPECT_TRUE(engineKeeps(inst)) << "a stopped instance keeps its block";
    EXPECT_EQ(tolvar_findInstance(id)->userData, inst);

    ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].instance, 1);
    EXPECT_EQ(starts[1].data, &data);
    EXPECT_EQ(starts[1].plugId, id);

    psEvent ev = makeTestEvent(EVDIR_ONEWAY, id, BASE + 2, 9);
    ASSERT_GT(tolvarPostEvent(sync, &ev), 0);
    run();
    ASSERT_EQ(seenLog().size(), 1u);
    EXPECT_EQ(seenLog().all()[0].plugId, id);

    /* Deleting it afterwards still gives its block back. */
    EXPECT_EQ(tolvarDeleteInstance(group, inst), 0);
    EXPECT_FALSE(engineKeeps(inst));
}

namespace
{

constexpr int32_t LONG_ANSWER = 400;

/* Answers with a longer payload than the request brought. */
int32_t lengthenAnswer(actionArgs *a)
{
    memset(a->payload, 'x', LONG_ANSWER);
    *a->payloadLen = LONG_ANSWER;
    return 0;
}

class OwnQueue : public FrameworkFixture
{
  protected:
    FSMInfo *queued = nullptr, *asker = nullptr;
    void SetUp() override
    {
        Machine &q = add("queued", BASE, 10);
        q.def.ownQueue = 1;
        q.set(-1, 1, lengthenAnswer, -1);
        add("asker", OTHER, 15);
        boot();
        queued = infos[0];
        asker = infos[1];
        seenLog().clear();
    }
};

} // namespace

/* An event forwarded to a machine's own queue carries only the start of its
 * body; the answer may still be as long as any answer. */
TEST_F(OwnQueue, AnswerMayBeLongerThanTheForwardedBody)
{
    ASSERT_NE(queued->queue, nullptr);
    char word[8] = "request";
    psEvent ev = makeTestEvent(EVDIR_REQUEST, queued->plugId, BASE + 1, 0, word, 8, OTHER + 3);
    ASSERT_GT(tolvarPostEvent(asker, &ev), 0);
    run();
    ASSERT_EQ(tolvarProcessMsg(queued), 1);
    run();
    auto seen = seenLog().all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].plugId, asker->plugId);
    EXPECT_EQ(seen[0].event, OTHER + 3);
    EXPECT_EQ(seen[0].payloadLen, LONG_ANSWER);
    EXPECT_EQ(seen[0].payload, std::string(LONG_ANSWER, 'x'));
}

namespace
{

menuDef menuTable[30];

class GuiLookups : public FrameworkFixture
{
  protected:
    FSMInfo *group = nullptr;
    void SetUp() override
    {
        memset(menuTable, 0, sizeof menuTable);
        menuTable[3] = {"Open", nullptr, 0, 1, 0};
        Machine &g = add("Wine Cellar", BASE, 30);
        g.def.instancesPerBlock = 1; /* every creation appends a block */
        g.def.menu = menuTable;
        add("guiMain", 2000, 50);
        boot();
        group = infos[0];
    }
};

constexpr int LOOKED_UP = 200;

struct GuiSide {
    std::atomic<bool> done{false};
    std::atomic<long> looks{0};
};

/* What the graph window and the dialogs ask on the GUI thread. */
void *guiLookups(void *arg)
{
    GuiSide *side = (GuiSide *)arg;
    char name[PLUG_NAME_LEN + 1];
    while (!side->done.load()) {
        for (int n = 1; n <= LOOKED_UP + 1; n++) {
            int32_t id = plugIdMake(0, n);
            tolvarIsDialogPresent(0, id, 0);
            uint32_t on = 0, ghost = 0;
            tolvar_frameGetPlugMenu(0, id, nullptr, &on, &ghost, nullptr);
            /* A node is only good while the graph lock is held: it is
             * looked up afresh by plug id each time, never kept. */
            graph_lock(0);
            graphNode *node = tolvar_plugFindNode(0, id);
            if (node)
                tolvar_nodeName(node, name);
            graph_unlock(0);
        }
        side->looks.fetch_add(1);
    }
    return nullptr;
}

} // namespace

/* The GUI thread looks instances up while the framework thread creates,
 * renames, re-flags and deletes them; a node it finds is used under the same
 * hold of the graph lock.  Run under ThreadSanitizer too. */
TEST_F(GuiLookups, LookupsFromAnotherThreadWhileInstancesChange)
{
    FSMInfo *first = tolvarCreateInstance(group, nullptr, nullptr, "first", 0);
    ASSERT_NE(first, nullptr);
    GuiSide side;
    plat_thread *gui = plat_threadCreate(guiLookups, &side);
    ASSERT_NE(gui, nullptr);
    while (side.looks.load() == 0)
        plat_sleepMs(1);

    std::vector<FSMInfo *> made;
    for (int n = 0; n < LOOKED_UP; n++) {
        FSMInfo *f = tolvarCreateInstance(group, nullptr, nullptr, nullptr, 0);
        ASSERT_NE(f, nullptr);
        made.push_back(f);
        char name[32];
        snprintf(name, sizeof name, "wine number %d", n);
        EXPECT_EQ(tolvarUpdateName(f, name), 0);
        menuTable[3].ghost = n & 1;
        tolvarUpdateMenu(f);
        tolvarChangeDialog(f);
    }
    for (FSMInfo *f : made)
        EXPECT_EQ(tolvarDeleteInstance(group, f), 0);
    side.done = true;
    plat_threadJoin(gui, nullptr);
    EXPECT_GT(side.looks.load(), 0);
}

namespace
{

/* A watcher that deletes every instance it hears has stopped (or started). */
template <bool onStart> int32_t deleteNoticed(actionArgs *a)
{
    const plugNotify *n = (const plugNotify *)a->payload;
    if ((n->started != 0) != onStart || plugIdInstance(n->plugId) == 0)
        return 0;
    plugInstance *inst = tolvar_findInstance(n->plugId);
    if (inst && !(inst->flags & PLUG_FLAG_FREE) && inst->userData)
        tolvarDeleteInstance(a->fsmInfo, (FSMInfo *)inst->userData);
    return recordAction(a);
}

class Watcher : public FrameworkFixture
{
  protected:
    FSMInfo *group = nullptr;
    virtual actionFn onNotice()
    {
        return deleteNoticed<false>;
    }
    void SetUp() override
    {
        Machine &gui = add("guiMain", 2000, 50);
        gui.def.watchedEvent = -1;
        gui.def.notifyIndex = 41;
        gui.set(-1, 41, onNotice(), -1);
        Machine &g = add("Wine Cellar", BASE, 30);
        g.def.instancesPerBlock = 4;
        boot();
        group = infos[1];
        seenLog().clear();
    }
};

} // namespace

/* Deleting an instance tells the watchers that it stopped; a watcher that
 * deletes it in turn must not make the engine free its block twice. */
TEST_F(Watcher, DeleteFromTheStopNoticeOfTheSameInstance)
{
    FSMInfo *inst = tolvarCreateInstance(group, nullptr, nullptr, "Rioja", 0);
    ASSERT_NE(inst, nullptr);
    int32_t id = inst->plugId;
    EXPECT_EQ(tolvarDeleteInstance(group, inst), 0);
    EXPECT_TRUE(tolvar_findInstance(id)->flags & PLUG_FLAG_FREE);
    EXPECT_FALSE(engineKeeps(inst));
    ASSERT_EQ(seenLog().size(), 1u) << "one stop notice";
    EXPECT_EQ(seenLog().all()[0].event, 2041);
}

namespace
{

class StartWatcher : public Watcher
{
  protected:
    actionFn onNotice() override
    {
        return deleteNoticed<true>;
    }
};

} // namespace

/* A watcher that deletes a new instance in its start notice: the creation
 * hands back no block (it is gone) and writes into none. */
TEST_F(StartWatcher, DeleteFromTheStartNoticeOfANewInstance)
{
    size_t blocksBefore = 0;
    for (FSMInfo *f = fsm_first(); f; f = f->next)
        blocksBefore++;
    EXPECT_EQ(tolvarCreateInstance(group, nullptr, nullptr, "Rioja", 0), nullptr);
    EXPECT_TRUE(tolvar_findInstance(plugIdMake(1, 1))->flags & PLUG_FLAG_FREE);
    size_t blocksAfter = 0;
    for (FSMInfo *f = fsm_first(); f; f = f->next)
        blocksAfter++;
    EXPECT_EQ(blocksAfter, blocksBefore) << "no block is left behind";
    ASSERT_EQ(seenLog().size(), 1u) << "one start notice";
    EXPECT_EQ(seenLog().all()[0].event, 2041);
}

/* Another framework's plug has no dialog slots here to look at: asking
 * whether one is present must not read the frame's record as a machine. */
TEST_F(Review, DialogPresenceOfAnotherFrameworksPlug)
{
    constexpr int32_t OTHER_FRAME = 21;
    tolvar_setOptions(TOLVAR_OPTIONS_SHIPPED | TOLVAR_OPT_REMOTE); /* other frameworks may register */
    EXPECT_EQ(tolvar_frameRegister(OTHER_FRAME, 9, 3, 5, 0, 0), 0);
    EXPECT_EQ(tolvarIsDialogPresent(OTHER_FRAME, plugIdMake(1, 0), 0), 0);
    EXPECT_EQ(tolvarIsDialogPresent(OTHER_FRAME, plugIdMake(5, 0), 0), -1) << "no such slot there";
    EXPECT_EQ(tolvarIsDialogPresent(0, group->plugId, 0), 0);
    tolvar_setOptions(TOLVAR_OPTIONS_SHIPPED);
}
