/*
 * Common events reaching state machines through the local indexes of their
 * definitions, and the dialog protocol (subscribe 807, update 804/808,
 * release 809 with its second dispatch to the dialog's owner).
 */
#include "framework/fsm_services.h"
#include "framework/plug.h"
#include "storage/tuple.h"
#include "tests/support/framework_fixture.h"
#include "tests/support/log_capture.h"

#include <cstring>
#include <vector>

namespace
{

// Event bases of the two machines: an action logs base plus local index, so the owner's index 8
// shows up as 4108 and guiMain's 19 as 2019.
constexpr int32_t GUI = 2000, OWNER = 4100;

/* Captures the dialog record an action received. */
dialogRecord lastRecord;
// Logs the event like recordAction, then keeps the record it brought. The copy is shallow:
// dialogTuple still points at whatever tuple the sender named.
int32_t keepRecord(actionArgs *a)
{
    recordAction(a);
    // A missing or shorter payload leaves lastRecord as it was, so a test must make sure that the
    // action it means has run.
    if (a->payload && *a->payloadLen >= (int32_t)sizeof(dialogRecord))
        memcpy(&lastRecord, a->payload, sizeof lastRecord);
    return 0;
}

/* A wine-like tuple: key, an integer second field, the display name third. */
struct WineTuple {
    // The first field lies inside the tuple, and the others hang on its next pointer. The fields
    // point at this object's own members, so it must not be copied and has to outlive each slot
    // that holds it.
    tuple t = {};
    fieldDesc id = {}, name = {};
    char key[32] = "Chateau Test 2019";
    int32_t number = 7;
    char display[32] = "Chateau Test";
    // With 2 fields the chain ends at the number and there is no display name to use as a title.
    explicit WineTuple(int fields = 3)
    {
        strcpy(t.tableName, "wines");
        strcpy(t.firstField.name, "Key");
        t.firstField.Etype = ET_STRING;
        t.firstField.Max_len = 31;
        t.firstField.pValue = key;
        strcpy(id.name, "Number");
        id.Etype = ET_INT;
        id.pValue = &number;
        strcpy(name.name, "Display");
        name.Etype = ET_STRING;
        name.Max_len = 31;
        name.pValue = display;
        if (fields >= 2)
            t.firstField.next = &id;
        if (fields >= 3)
            id.next = &name;
    }
};

// Boots two machines: guiMain, which asks for dialogs and receives them, and entry, whose
// instances own them.
class CommonEvents : public FrameworkFixture
{
  protected:
    FSMInfo *gui = nullptr, *owner = nullptr;
    void SetUp() override
    {
        Machine &g = add("guiMain", GUI, 52);
        g.def.watchedEvent = -1;
        // Each index names the local event that a common event turns into, so a notification
        // reaches guiMain as GUI + 41.
        g.def.notifyIndex = 41;
        g.def.menuIndex = 42;
        g.def.dialogSubscribeIndex = 19;
        g.def.dialogUpdateIndex = 20;
        g.def.dialogReleaseIndex = 21;
        g.def.rcOkIndex = 43;
        // The three dialog events keep their record, so tests can look at what guiMain was told.
        for (int i : {19, 20, 21})
            g.set(-1, i, keepRecord, -1);
        Machine &o = add("entry", OWNER, 69, 2);
        o.def.instancesPerBlock = 4;
        o.def.timerTickIndex = 8;
        o.def.deleteIndex = 1;
        o.def.hideIndex = 41;
        o.def.listIndex = 39;
        o.def.dialogReleaseIndex = 6;
        o.def.dialogSubscribeIndex = 52; /* read only as the no-tuple event */
        o.set(-1, 6, keepRecord, -1);
        o.set(0, 8, recordAction, 1); /* a tick moves state 0 to 1 */
        // Takes away the action for the list event in state 0, so that MissingActionIsOnlyLogged
        // finds none.
        o.clear(0, 39);
        boot();
        gui = infos[0];
        owner = infos[1];
        // Booting may run actions too; the log is emptied so that a test sees only its own.
        seenLog().clear();
    }
};

TEST_F(CommonEvents, IndexesMapCommonEventsOntoLocalEvents)
{
    // No run() is needed: the action has run by the time this call returns, unlike with the dialog
    // requests below.
    EXPECT_EQ(tolvar_postCommonEvent(EVDIR_ONEWAY, owner->plugId, COMMON_TIMER_TICK, 0, nullptr), 0);
    EXPECT_EQ(seenLog().events(), std::vector<int32_t>{OWNER + 8});
    EXPECT_EQ(owner->state, 1) << "the tick's transition";

    /* guiMain's TIMER_TICK index is -1, its LIST index outside nothing: neither runs. */
    seenLog().clear();
    // Changed after boot, so the bad index is met only when the event is delivered.
    gui->def.listIndex = 500;
    EXPECT_EQ(tolvar_postCommonEvent(EVDIR_ONEWAY, gui->plugId, COMMON_TIMER_TICK, 0, nullptr), 0);
    EXPECT_EQ(tolvar_postCommonEvent(EVDIR_ONEWAY, gui->plugId, COMMON_LIST, 0, nullptr), 0);
    EXPECT_TRUE(seenLog().events().empty());
}

TEST_F(CommonEvents, ResultWordBodyIsReadAsAWordOnly)
{
    // Only these four bytes exist behind the pointer; reading them as a whole event record would
    // run past the variable.
    int32_t result = 5; /* 800 brings a 4-byte result, not an event record */
    EXPECT_EQ(tolvar_postCommonEvent(EVDIR_ONEWAY, gui->plugId, COMMON_RC_OK, 0, &result), 0);
    std::vector<Seen> seen = seenLog().all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, GUI + 43);
    // This is the value argument of the post, 0, and not the 5 in the body.
    EXPECT_EQ(seen[0].value, 0);
}

TEST_F(CommonEvents, MissingActionIsOnlyLogged)
{
    LogCapture fsm("FSM", LOG_INFO | LOG_WARN);
    // Three different cases that all return 0: an index whose state has no action, a number that
    // is no common event, and a known event with no handling.
    EXPECT_EQ(tolvar_postCommonEvent(EVDIR_ONEWAY, owner->plugId, COMMON_LIST, 0, nullptr), 0);
    EXPECT_TRUE(fsm.contains("FSM 100000: Unhandled LIST event, state = 0"));
    EXPECT_EQ(tolvar_postCommonEvent(EVDIR_ONEWAY, owner->plugId, 850, 0, nullptr), 0);
    EXPECT_TRUE(fsm.contains("FSM 100000: Unknown Common Event: 850"));
    EXPECT_EQ(tolvar_postCommonEvent(EVDIR_ONEWAY, owner->plugId, COMMON_UNUSED_803, 0, nullptr), 0);
    EXPECT_TRUE(fsm.contains("Unhandled Common Event: 803"));
    EXPECT_TRUE(seenLog().events().empty());
}

TEST_F(CommonEvents, PlugNotifyWithMenuAndDialogRunsOnlyTheMenuAction)
{
    struct Case {
        int32_t menu, dialog, expected;
    };
    // The menu flag wins over the dialog flag, and a plain notification is what remains when both
    // are 0: the cases give 2042, 2020 and 2041.
    for (Case c : {Case{8, 0x20, GUI + 42}, Case{0, 0x20, GUI + 20}, Case{0, 0, GUI + 41}}) {
        seenLog().clear();
        // The first two fields go in network order, the menu and dialog flags in host order.
        plugNotify n = {toNet32((int32_t)0), toNet32(owner->plugId), 2, 0, c.menu, c.dialog};
        EXPECT_EQ(tolvar_postCommonEvent(EVDIR_ONEWAY, gui->plugId, COMMON_PLUG_NOTIFY, 0, &n), 0);
        EXPECT_EQ(seenLog().events(), std::vector<int32_t>{c.expected}) << c.menu << " " << c.dialog;
    }
    // Left by the second case, the only one that runs keepRecord; the plug id is in host order by
    // then.
    EXPECT_EQ(lastRecord.plug, owner->plugId) << "a dialog update names the plug that changed";
}

TEST_F(CommonEvents, GetDialogDeliversTheOwnersTupleAndTitle)
{
    WineTuple wine;
    FSMInfo *inst = tolvarCreateInstance(owner, nullptr, nullptr, "wine one", 0);
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(tolvarSetDialog(inst, 0, &wine.t), 0);
    seenLog().clear();

    ASSERT_EQ(tolvarGetDialog(0, inst->plugId, 0, gui, 1, 101), 0);
    // The request is only queued until here; the subscribe event reaches guiMain during this run.
    run();
    ASSERT_EQ(seenLog().events(), std::vector<int32_t>{GUI + 19});
    EXPECT_EQ(lastRecord.plug, inst->plugId);
    EXPECT_EQ(lastRecord.frame, 0);
    EXPECT_EQ(lastRecord.hostId, 101);
    // Within one framework the requester gets the owner's own tuple, not a copy.
    EXPECT_EQ(lastRecord.dialogTuple, &wine.t);
    EXPECT_STREQ(lastRecord.title, "Chateau Test") << "the third field of a tuple whose second is an integer";
    // The owner's dialogSubscribeIndex, handed on as a plain number.
    EXPECT_EQ(lastRecord.noTupleEvent, 52);
    EXPECT_TRUE(tolvar_findInstance(inst->plugId)->dialogSubscribed);
}

TEST_F(CommonEvents, TitleFallsBackToTheNameForShortTuplesAndEmptySlots)
{
    WineTuple shortOne(2);
    FSMInfo *a = tolvarCreateInstance(owner, nullptr, nullptr, "short", 0);
    FSMInfo *b = tolvarCreateInstance(owner, nullptr, nullptr, "empty", 0);
    tolvarSetDialog(a, 0, &shortOne.t);
    seenLog().clear();
    // Asking for an empty slot is no error either: the request below also returns 0, and the
    // requester gets a null tuple with the instance's name as title.
    ASSERT_EQ(tolvarGetDialog(0, a->plugId, 0, gui, 0, 0), 0);
    run();
    EXPECT_STREQ(lastRecord.title, "short");
    ASSERT_EQ(tolvarGetDialog(0, b->plugId, 0, gui, 0, 0), 0);
    run();
    EXPECT_STREQ(lastRecord.title, "empty");
    EXPECT_EQ(lastRecord.dialogTuple, nullptr);
    // Without a tuple there is nothing to follow, so no subscription is noted.
    EXPECT_FALSE(tolvar_findInstance(b->plugId)->dialogSubscribed);
}

TEST_F(CommonEvents, DialogCallsRefuseBadSlotsAndPlugs)
{
    LogCapture fsm("FSM", LOG_WARN);
    // Valid slots are 0 to 2, so 3 is the first bad one: -1 means a bad slot, while 0 on the next
    // line means a good but empty one.
    EXPECT_EQ(tolvarIsDialogPresent(0, owner->plugId, 3), -1);
    EXPECT_EQ(tolvarIsDialogPresent(0, owner->plugId, 0), 0);
    EXPECT_EQ(tolvarSetDialog(owner, 3, nullptr), -1);
    EXPECT_TRUE(fsm.contains("Bad parameters, info = 0x"));
    EXPECT_TRUE(fsm.contains(", dialog = 3"));
    EXPECT_EQ(tolvarGetDialog(0, 100007, 0, gui, 0, 0), -1);
    EXPECT_TRUE(fsm.contains("Cannot find data for plugId = 100007"));
    EXPECT_EQ(tolvarGetDialog(0, owner->plugId, 3, gui, 0, 0), -1);
}

/* The owner's dialogBuild hook: fills slot 0 with builtTuple (none: refuses) and notes each call. */
WineTuple *builtTuple = nullptr;
std::vector<int32_t> buildSlots;
// Notes the slot before deciding, so refused calls are counted as well. The slot keeps a pointer
// to builtTuple's tuple, which therefore has to live as long as the instance uses it.
int32_t buildSlot(FSMInfo *f, int32_t slot)
{
    buildSlots.push_back(slot);
    if (slot != 0 || !builtTuple)
        return -1;
    return tolvarSetDialog(f, slot, &builtTuple->t);
}

TEST_F(CommonEvents, AnEmptySlotIsFilledByTheOwnersHookWhenADialogIsAskedFor)
{
    WineTuple wine;
    builtTuple = &wine;
    buildSlots.clear();
    // Set on the master before the instance is created, which is the order this test covers.
    owner->def.dialogBuild = buildSlot;
    FSMInfo *inst = tolvarCreateInstance(owner, nullptr, nullptr, "wine one", 0);
    ASSERT_NE(inst, nullptr);
    // The answer is 1 because a hook exists; the slot itself is still empty and the hook has not
    // been called.
    EXPECT_EQ(tolvarIsDialogPresent(0, inst->plugId, 0), 1) << "a dialog the owner can make is there";
    EXPECT_EQ(tolvarIsDialogPresent(0, owner->plugId, 0), 0) << "the hook is for instances only";
    EXPECT_TRUE(buildSlots.empty()) << "nothing is made before a window asks";
    seenLog().clear();

    // The first request finds the slot empty and calls the hook; the second finds the tuple
    // already there, so buildSlots holds a single 0.
    for (int ask = 0; ask < 2; ask++) {
        ASSERT_EQ(tolvarGetDialog(0, inst->plugId, 0, gui, 1, 101), 0);
        run();
        EXPECT_EQ(lastRecord.dialogTuple, &wine.t);
        EXPECT_STREQ(lastRecord.title, "Chateau Test") << "the title of the tuple made";
        EXPECT_EQ(lastRecord.hostId, 101);
    }
    EXPECT_EQ(seenLog().events(), (std::vector<int32_t>{GUI + 19, GUI + 19}));
    EXPECT_EQ(inst->def.dialog[0], &wine.t) << "the slot keeps what was made";
    EXPECT_EQ(buildSlots, std::vector<int32_t>{0}) << "made once, for the slot asked for";

    /* A slot the hook leaves empty reaches the requester empty, as a slot without a hook does. */
    builtTuple = nullptr;
    FSMInfo *other = tolvarCreateInstance(owner, nullptr, nullptr, "wine two", 0);
    ASSERT_NE(other, nullptr);
    LogCapture fsm("FSM", LOG_WARN);
    // The hook refuses both, slot 0 because builtTuple is null and slot 2 because it makes only
    // slot 0. That adds 0 and 2 to the earlier 0.
    for (int slot : {0, 2}) {
        ASSERT_EQ(tolvarGetDialog(0, other->plugId, slot, gui, 0, 0), 0);
        run();
        EXPECT_EQ(lastRecord.dialogTuple, nullptr);
        EXPECT_STREQ(lastRecord.title, "wine two");
    }
    ASSERT_EQ(tolvarGetDialog(0, owner->plugId, 0, gui, 0, 0), 0);
    run();
    EXPECT_EQ(buildSlots, (std::vector<int32_t>{0, 0, 2})) << "never for the master";
    EXPECT_TRUE(fsm.contains("could not make the tuple of dialog slot 2"));
}

/* Whichever of its three slots the dialog came from, the owner hears of it. */
TEST_F(CommonEvents, ReleaseRunsTheReceiverThenTheOwnerWithTheSaveFlag)
{
    WineTuple wine, other;
    FSMInfo *inst = tolvarCreateInstance(owner, nullptr, nullptr, "wine", 0);
    ASSERT_NE(inst, nullptr);
    for (int slot = 0; slot < FSM_DIALOG_SLOTS; slot++) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        // The other two slots hold a different tuple, so the pointer in the record proves which
        // slot was released.
        for (int s = 0; s < FSM_DIALOG_SLOTS; s++)
            tolvarSetDialog(inst, s, s == slot ? &wine.t : &other.t);
        seenLog().clear();
        ASSERT_EQ(tolvarReleaseDialog(0, inst->plugId, slot, gui, 1, 1), 0);
        run();
        std::vector<Seen> seen = seenLog().all();
        // Fatal, since both entries are read below: the receiver's action must come first and the
        // owner's second.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].event, GUI + 21);
        EXPECT_EQ(seen[1].event, OWNER + 6);
        EXPECT_EQ(seen[1].plugId, inst->plugId);
        EXPECT_EQ(seen[1].value, 1) << "the owner learns to save";
        // Both actions are keepRecord, so this is the record as the owner got it, in the second
        // dispatch.
        EXPECT_EQ(lastRecord.dialogTuple, &wine.t) << "the record names the released slot's tuple";
    }
}

TEST_F(CommonEvents, ReleaseForAReusedPlugIdNeverReachesAnotherWine)
{
    LogCapture fsm("FSM", LOG_WARN);
    WineTuple first, second;
    FSMInfo *inst = tolvarCreateInstance(owner, nullptr, nullptr, "first", 0);
    // Saved now, because inst must not be read after the instance is deleted.
    int32_t id = inst->plugId;
    tolvarSetDialog(inst, 0, &first.t);
    /* The release names the first wine's tuple ... */
    dialogRecord rec = {};
    // The record is filled as it would travel, with the plug id in network order and the tuple as
    // a plain pointer.
    rec.plug = toNet32(id);
    rec.dialogTuple = &first.t;
    /* ... but the wine was deleted and its plug id went to another one. */
    tolvarDeleteInstance(owner, inst);
    FSMInfo *other = tolvarCreateInstance(owner, nullptr, nullptr, "second", 0);
    // Reuse of the id is the premise: with a different id the release would miss the second wine
    // for another reason.
    ASSERT_EQ(other->plugId, id);
    tolvarSetDialog(other, 0, &second.t);
    seenLog().clear();
    // Posted by hand, so that the record can name a tuple which the plug id's slot no longer
    // holds.
    psEvent ev =
        makeTestEvent(EVDIR_ONEWAY, gui->plugId, COMMON_DIALOG_RELEASE, 1, &rec, (int32_t)sizeof rec);
    ASSERT_GT(tolvarPostEvent(gui, &ev), 0);
    run();
    // Only the receiver runs. OWNER + 6 is absent because the record's tuple is not the one the
    // second wine holds.
    EXPECT_EQ(seenLog().events(), std::vector<int32_t>{GUI + 21});
    EXPECT_TRUE(fsm.contains("Release of a dialog that plug " + std::to_string(id) + " no longer owns"));
}

TEST_F(CommonEvents, ChangedDialogIsAnnouncedOnlyWhenSubscribed)
{
    FSMInfo *inst = tolvarCreateInstance(owner, nullptr, nullptr, "wine", 0);
    seenLog().clear();
    // An unsubscribed change succeeds and tells nobody; the same call after the subscription
    // announces the dialog at once, without run().
    ASSERT_EQ(tolvarChangeDialog(inst), 0);
    EXPECT_TRUE(seenLog().events().empty());
    tolvar_frameDialogSubscribe(0, gui->plugId, 0, inst->plugId);
    ASSERT_EQ(tolvarChangeDialog(inst), 0);
    EXPECT_EQ(seenLog().events(), std::vector<int32_t>{GUI + 20});
    EXPECT_EQ(lastRecord.plug, inst->plugId);
    // The dialog flag does not stay set on the instance once the change has been announced.
    EXPECT_FALSE(tolvar_findInstance(inst->plugId)->flags & PLUG_FLAG_DIALOG);
}

TEST_F(CommonEvents, DialogUpdateRequestIsAnsweredWithACopyOfTheTuple)
{
    WineTuple wine;
    FSMInfo *inst = tolvarCreateInstance(owner, nullptr, nullptr, "wine", 0);
    tolvarSetDialog(inst, 0, &wine.t);
    seenLog().clear();
    dialogRecord rec = {};
    // The requester's two fields are in host order, while the dialog's frame and plug below are in
    // network order.
    rec.requesterFrame = FRAME_ID_OWN;
    rec.requesterPlug = gui->plugId;
    rec.frame = toNet32((int32_t)FRAME_ID_OWN);
    rec.plug = toNet32(inst->plugId);
    psEvent req =
        makeTestEvent(EVDIR_REQUEST, inst->plugId, COMMON_DIALOG_UPDATE, 0, &rec, (int32_t)sizeof rec);
    // The request goes to the instance; its answer comes back to guiMain, named as requester,
    // within the same run.
    ASSERT_GT(tolvarPostEvent(gui, &req), 0);
    run();
    ASSERT_EQ(seenLog().events(), std::vector<int32_t>{GUI + 19}) << "the answer is handled as a subscribe";
    ASSERT_NE(lastRecord.dialogTuple, nullptr);
    // The pointer must differ while the key text below is equal: unlike tolvarGetDialog within one
    // framework, this path does not hand out the owner's own tuple.
    EXPECT_NE(lastRecord.dialogTuple, &wine.t) << "a copy rebuilt from the serialised bytes";
    EXPECT_STREQ((const char *)lastRecord.dialogTuple->firstField.pValue, "Chateau Test 2019");
}

} // namespace
