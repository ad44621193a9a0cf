/*
 * Remote registration between two frameworks in one test process.
 *
 * One process has one slot table, so this framework (13) registers with a
 * mirror of itself: every message it sends for another framework leaves
 * through the remote link as a real datagram over 127.0.0.1, and the test,
 * standing in for the IPC manager task, reads each datagram back and hands it
 * to the event manager's dispatcher as if it came from framework 21.  IPC 30
 * is the registering side's connection, IPC 31 the registrar's: a message
 * sent on 30 arrives on 31 and the other way round.  So both halves run
 * their real code: the OutReg state machine, the registrar's framework
 * record with its copied slots, menus and instances, the masks, the sync and
 * the base events' answers.
 */
#include "framework/base_events.h"
#include "framework/dialog.h"
#include "framework/ipc.h"
#include "framework/ipc_mgr.h"
#include "framework/message_point.h"
#include "framework/remote_reg.h"
#include "platform/platform.h"
#include "tests/support/log_capture.h"

#include "plug_recorders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace recorders;

namespace
{

const int32_t MIRROR = 21;
const int32_t REG_IPC = 30;
const int32_t REGISTRAR_IPC = 31;

struct Wire {
    int server = -1;
    int client = -1;
    std::vector<ipcMgrRequestHead> requests; /* every request, in order */
    /* The frame id the registrar sees as the sender (a test may make it lie). */
    int32_t senderToRegistrar = MIRROR;
    int sent = 0;
} wire;

int testLink(const ipcMgrRequestHead *head, const eventMsg *msg)
{
    wire.requests.push_back(*head);
    if (head->command != IPCMGR_REQ_SEND)
        return 0;
    uint8_t datagram[4 + EVENT_MAX_MSG];
    memcpy(datagram, &head->ipcId, 4);
    memcpy(datagram + 4, msg, (size_t)head->msgLen);
    wire.sent++;
    return ipcProcess_clientSend(wire.client, datagram, 4 + head->msgLen) < 0 ? -1 : 0;
}

/* One datagram off the wire, dispatched on the other side; false when none waits. */
bool deliverOne()
{
    uint32_t ready = 0;
    if (plat_waitReadable(&wire.server, 1, 0, &ready) <= 0)
        return false;
    uint8_t datagram[4 + EVENT_MAX_MSG + 16];
    int n = ipcProcess_serverRecv(wire.server, nullptr, datagram, (int)sizeof datagram);
    EXPECT_GE(n, 4 + (int)sizeof(eventMsgHeader));
    int32_t ipcId;
    memcpy(&ipcId, datagram, 4);
    eventMsg msg;
    memcpy(&msg, datagram + 4, (size_t)(n - 4));
    bool toRegistrar = ipcId == REG_IPC;
    msg.h.srcFrame = toNet32((uint32_t)(toRegistrar ? wire.senderToRegistrar : MIRROR));
    msg.h.replyIpc = toNet32((uint32_t)(toRegistrar ? REGISTRAR_IPC : REG_IPC));
    eventMgr_dispatch(&msg, n - 4);
    return true;
}

/* Carries every datagram and every local event until nothing moves; the datagrams carried. */
int pump()
{
    int carried = 0;
    for (int rounds = 0; rounds < 1000; rounds++) {
        bool moved = false;
        while (deliverOne()) {
            carried++;
            moved = true;
        }
        if (eventMgr_runUntilIdle() > 0)
            moved = true;
        if (!moved)
            break;
    }
    return carried;
}

class RemoteRegistration : public ::testing::Test
{
  protected:
    const int32_t client = plugIdMake(1, 0);
    int32_t child = -1;

    void SetUp() override
    {
        wire = Wire{};
        wire.server = ipcProcess_serverOpen(0, 1);
        ASSERT_GE(wire.server, 0);
        wire.client = ipcProcess_clientOpen(0x7f000001, plat_socketPort(wire.server));
        ASSERT_GE(wire.client, 0);
        tolvar_setRemoteLink(testLink);
        tolvar_plugReset();
        ASSERT_EQ(graph_init(2), 0);
        ASSERT_EQ(eventMgr_openQueue(), 0);
        tolvar_setOptions(TOLVAR_OPTIONS_SHIPPED | TOLVAR_OPT_REMOTE);
    }
    void TearDown() override
    {
        tolvar_setRemoteLink(nullptr);
        tearDown();
        ipcProcess_close(wire.client);
        ipcProcess_close(wire.server);
    }

    /* Three plug-ins (slot 0 watches every plug-in), slot 1 with a menu and one child. */
    void buildWithMenu(menuItem *menu)
    {
        build(3, 4, {0}, menu, 0x3, 0x2);
        child = tolvar_instanceCreate(client, 1, client, "cellar", nullptr, 0);
        ASSERT_GT(child, 0);
        deliveries().clear();
    }

    /* Registers with the mirror: the handle, after the whole exchange. */
    int32_t registerWithMirror()
    {
        int32_t handle = tolvar_remoteRegister(0x7f000001, 8085, 0, 0, client);
        EXPECT_EQ(handle, 2);
        EXPECT_FALSE(wire.requests.empty());
        EXPECT_EQ(wire.requests.back().command, IPCMGR_REQ_OPEN);
        EXPECT_EQ(wire.requests.back().requester, -2);
        EXPECT_STREQ(wire.requests.back().name, "OutReg");
        /* The IPC manager task would report the new IPC with common event 801. */
        EXPECT_EQ(tolvar_remoteIpcCreated(-handle, REG_IPC), 0);
        pump();
        return handle;
    }

    static std::vector<int32_t> rcOkResults(int32_t plugId)
    {
        std::vector<int32_t> results;
        for (const Delivery &d : commonTo(plugId, 802))
            results.push_back(d.word0);
        return results;
    }
};

menuItem menuItems[3];

void buildMenu(menuItem *items, int count)
{
    for (int i = 0; i < count; i++) {
        memset(&items[i], 0, sizeof items[i]);
        items[i].event = 1118 + i;
        snprintf(items[i].name, sizeof items[i].name, "Entry %d", i % 10);
        items[i].next = i + 1 < count ? &items[i + 1] : nullptr;
    }
}

TEST_F(RemoteRegistration, RegistrationCopiesSlotsMenusAndInstances)
{
    LogCapture plug("plug", LOG_WARN | LOG_INFO);
    buildMenu(menuItems, 3);
    buildWithMenu(menuItems);
    registerWithMirror();

    /* The registering side: registered, only dialog changes withheld. */
    OutReg *reg = tolvar_outRegFirst();
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->state, OUTREG_DONE);
    EXPECT_EQ(reg->frameId, MIRROR);
    EXPECT_EQ(reg->ipcId, REG_IPC);
    EXPECT_EQ(reg->updateMask, (uint32_t)FRAME_MASK_DIALOG);
    EXPECT_EQ(rcOkResults(client), std::vector<int32_t>{0});

    /* The registrar: an active record of framework 21 with copies of the slots. */
    framework *mirror = tolvar_findFramework(MIRROR);
    ASSERT_NE(mirror, nullptr);
    EXPECT_EQ(mirror->active, 1);
    EXPECT_EQ(mirror->ipcId, REGISTRAR_IPC);
    EXPECT_EQ(mirror->version, 221);
    ASSERT_EQ(mirror->numPlugs, 3);
    EXPECT_NE(mirror->plugs, tolvar_plugTable());
    for (int slot = 0; slot < 3; slot++) {
        EXPECT_STREQ(mirror->plugs[slot].master.name, nameOf(slot));
        EXPECT_EQ(mirror->plugs[slot].firstEvent, firstEventOf(slot));
        EXPECT_EQ(mirror->plugs[slot].lastEvent, firstEventOf(slot) + 99);
        EXPECT_EQ(mirror->plugs[slot].allocated, 4);
    }
    const plugInstance &master = mirror->plugs[1].master;
    EXPECT_EQ(master.flags & PLUG_FLAG_STARTED, (uint32_t)PLUG_FLAG_STARTED);
    EXPECT_EQ(master.menuOn, 0x3u);
    EXPECT_EQ(master.menuGhost, 0x2u);
    uint32_t on = 0, ghost = 0;
    menuItem *copy = tolvar_frameGetPlugMenu(MIRROR, client, nullptr, &on, &ghost, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, menuItems);
    EXPECT_EQ(menuCount(copy), 3);
    EXPECT_STREQ(copy->next->next->name, "Entry 2");
    EXPECT_EQ(copy->next->next->event, 1120);

    /* The instance in use came with the sync that REG_DONE asked for. */
    plugInstance *remoteChild = tolvar_instanceFind(mirror, child);
    ASSERT_NE(remoteChild, nullptr);
    EXPECT_STREQ(remoteChild->name, "cellar");
    EXPECT_EQ(remoteChild->flags & PLUG_FLAG_STARTED, (uint32_t)PLUG_FLAG_STARTED);
    EXPECT_EQ(remoteChild->parent, client);
    EXPECT_EQ(tolvar_instanceFind(mirror, plugIdMake(1, 2))->flags, (uint32_t)PLUG_FLAG_FREE);

    /* The local watcher heard of the remote plugs, from frame 21. */
    std::vector<Delivery> told = commonTo(plugIdMake(0, 0), COMMON_PLUG_NOTIFY);
    ASSERT_GE(told.size(), 3u);
    EXPECT_EQ(fromNet32(told[0].notify.frameId), MIRROR);
    EXPECT_TRUE(
        plug.contains("Framework registering, FrameId = 21, IpcId = 31, NumPlugins = 3, version = 221"));
    EXPECT_EQ(tolvar_frameworkNext(0, 0), MIRROR);

    /* Asking again for the same address and port answers at once. */
    deliveries().clear();
    size_t before = wire.requests.size();
    EXPECT_EQ(tolvar_remoteRegister(0x7f000001, 8085, 0, 0, client), 2);
    EXPECT_EQ(wire.requests.size(), before);
    eventMgr_runUntilIdle();
    EXPECT_EQ(rcOkResults(client), std::vector<int32_t>{0});
    EXPECT_TRUE(plug.contains("Existing Reg Notification to 100000"));
}

TEST_F(RemoteRegistration, FlagChangesAndMasksTravel)
{
    LogCapture plug("plug", LOG_WARN | LOG_INFO);
    buildMenu(menuItems, 3);
    buildWithMenu(menuItems);
    registerWithMirror();
    framework *mirror = tolvar_findFramework(MIRROR);
    OutReg *reg = tolvar_outRegFirst();
    deliveries().clear();

    /* A trigger is reported: base event 4, and the registrar's watcher hears it. */
    int sent = wire.sent;
    ASSERT_EQ(tolvar_plugTrigger(child, 0), 0);
    EXPECT_EQ(wire.sent, sent + 1);
    pump();
    std::vector<Delivery> told = commonTo(plugIdMake(0, 0), COMMON_PLUG_NOTIFY);
    ASSERT_EQ(told.size(), 2u) << "the local change and its remote copy";
    EXPECT_EQ(fromNet32(told[1].notify.frameId), MIRROR);
    EXPECT_EQ(fromNet32(told[1].notify.plugId), child);
    EXPECT_EQ(told[1].notify.trigger, PLUG_FLAG_TRIGGER);

    /* The registrar masks menu changes: the other side stores the mask ... */
    ASSERT_EQ(tolvar_frameMaskMenu(MIRROR, 1), 0);
    EXPECT_EQ(mirror->updateMask, (uint32_t)(FRAME_MASK_DIALOG | FRAME_MASK_MENU));
    pump();
    EXPECT_EQ(reg->updateMask, (uint32_t)(FRAME_MASK_DIALOG | FRAME_MASK_MENU));
    EXPECT_TRUE(plug.contains("Masking menu on updates for frame 21"));
    /* ... and a menu change is no longer sent. */
    sent = wire.sent;
    ASSERT_EQ(tolvar_plugMenu(child, 0x1, 0x0, nullptr), 0);
    EXPECT_EQ(wire.sent, sent);
    EXPECT_EQ(tolvar_instanceFind(mirror, child)->menuOn, 0x3u) << "still the copy's old mask";

    /* Lifting it asks for a sync: the registered side answers with its instances. */
    ASSERT_EQ(tolvar_frameMaskMenu(MIRROR, 0), 0);
    pump();
    EXPECT_EQ(reg->updateMask, (uint32_t)FRAME_MASK_DIALOG);
    EXPECT_EQ(reg->state, OUTREG_DONE);

    /* A start withheld under the state-change mask arrives with the sync that lifts it. */
    ASSERT_EQ(tolvar_frameMaskStateChanges(MIRROR, 1), 0);
    pump();
    EXPECT_EQ(reg->updateMask, (uint32_t)(FRAME_MASK_DIALOG | FRAME_MASK_STATE));
    sent = wire.sent;
    int32_t second = tolvar_instanceCreate(client, 1, client, "second", nullptr, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(wire.sent, sent);
    EXPECT_EQ(tolvar_instanceFind(mirror, second)->flags, (uint32_t)PLUG_FLAG_FREE);
    ASSERT_EQ(tolvar_frameMaskStateChanges(MIRROR, 0), 0);
    pump();
    EXPECT_EQ(tolvar_instanceFind(mirror, second)->flags & PLUG_FLAG_STARTED, (uint32_t)PLUG_FLAG_STARTED);
    EXPECT_STREQ(tolvar_instanceFind(mirror, second)->name, "second");

    ASSERT_EQ(tolvar_frameMaskAll(MIRROR, 1), 0);
    pump();
    EXPECT_EQ(reg->updateMask, 46u);

    /* Unknown frames are refused. */
    EXPECT_EQ(tolvar_frameMaskTriggers(77, 1), -1);
    EXPECT_EQ(tolvar_frameMaskStateChanges(13, 0), -1);
    EXPECT_TRUE(plug.contains("Invalid frameId 77"));
}

TEST_F(RemoteRegistration, KnownFrameworkWithTheSameVersionGetsOneAndASync)
{
    LogCapture plug("plug", LOG_WARN | LOG_INFO);
    buildMenu(menuItems, 3);
    buildWithMenu(menuItems);
    int32_t handle = registerWithMirror();

    /* Unregistering (not permanently) leaves the record inactive on both sides. */
    deliveries().clear();
    ASSERT_EQ(tolvar_remoteUnRegister(handle, 0), 0);
    pump();
    OutReg *reg = tolvar_outRegFirst();
    EXPECT_EQ(reg->state, OUTREG_KNOWN);
    framework *mirror = tolvar_findFramework(MIRROR);
    ASSERT_NE(mirror, nullptr);
    EXPECT_EQ(mirror->active, 0);
    EXPECT_EQ(mirror->ipcId, -1);
    EXPECT_EQ(mirror->plugs[1].master.flags & PLUG_FLAG_STARTED, 0u);
    EXPECT_TRUE(plug.contains("Starting remote unregister, Client = 2, bPermanent = 0"));
    bool deleted = false;
    for (const ipcMgrRequestHead &h : wire.requests)
        deleted = deleted || (h.command == IPCMGR_REQ_DELETE && h.ipcId == REG_IPC);
    EXPECT_TRUE(deleted);

    /* Registering again as known: the registrar answers 1 and syncs instead of a new record. */
    deliveries().clear();
    EXPECT_EQ(tolvar_remoteRegister(0x7f000001, 8085, 0, 0, client), handle);
    EXPECT_TRUE(plug.contains("Reconnect to known client frameId = 21"));
    ASSERT_EQ(tolvar_remoteIpcCreated(-handle, REG_IPC), 0);
    pump();
    EXPECT_EQ(tolvar_findFramework(MIRROR), mirror);
    EXPECT_EQ(tolvar_frameworkNext(0, 1), MIRROR);
    EXPECT_EQ(tolvar_frameworkNext(MIRROR, 1), -1) << "no second record";
    EXPECT_EQ(mirror->active, 1);
    EXPECT_EQ(mirror->ipcId, REGISTRAR_IPC);
    EXPECT_EQ(mirror->plugs[1].master.flags & PLUG_FLAG_STARTED, (uint32_t)PLUG_FLAG_STARTED);
    EXPECT_EQ(reg->state, OUTREG_DONE);
    EXPECT_EQ(rcOkResults(client), std::vector<int32_t>{1});
    EXPECT_TRUE(plug.contains("Sync Notification to 100000"));

    /* A permanent unregistration removes the record for good. */
    ASSERT_EQ(tolvar_remoteUnRegister(handle, 1), 0);
    pump();
    EXPECT_EQ(tolvar_findFramework(MIRROR), nullptr);
    EXPECT_EQ(reg->state, OUTREG_FREE);
    EXPECT_EQ(tolvar_remoteUnRegister(handle, 1), -1);
    EXPECT_TRUE(plug.contains("Could not find out reg for Client = 2"));
}

TEST_F(RemoteRegistration, RefusedRegistrationFreesTheRecord)
{
    LogCapture plug("plug", LOG_WARN | LOG_INFO);
    buildMenu(menuItems, 3);
    buildWithMenu(menuItems);
    /* The datagrams now claim to come from this framework itself. */
    wire.senderToRegistrar = FRAME_ID_OWN;
    LogCapture event("event", LOG_WARN);
    registerWithMirror();
    EXPECT_TRUE(event.contains("Base event 0 from frame 13 refused"));
    EXPECT_EQ(tolvar_findFramework(MIRROR), nullptr);
    EXPECT_EQ(tolvar_ownFramework()->next, nullptr) << "nothing written beside or into the own record";
    OutReg *reg = tolvar_outRegFirst();
    EXPECT_EQ(reg->state, OUTREG_FREE);
    EXPECT_EQ(rcOkResults(client), std::vector<int32_t>{-1});
    EXPECT_EQ(wire.requests.back().command, IPCMGR_REQ_DELETE);
    EXPECT_EQ(wire.requests.back().ipcId, REG_IPC);
}

TEST_F(RemoteRegistration, TooManyMenuItemsEndTheRegistration)
{
    LogCapture plug("plug", LOG_WARN);
    menuItem eleven[11];
    buildMenu(eleven, 11);
    buildWithMenu(eleven);
    registerWithMirror();
    EXPECT_TRUE(plug.contains("Too many menu items, given = 11, max = 10"));
    EXPECT_TRUE(plug.contains("Aborting registration process at EVENT_REGISTER"));
    EXPECT_EQ(tolvar_outRegFirst()->state, OUTREG_KNOWN) << "ready to be made again";
    EXPECT_EQ(rcOkResults(client), std::vector<int32_t>{-1});
    framework *mirror = tolvar_findFramework(MIRROR);
    ASSERT_NE(mirror, nullptr);
    EXPECT_EQ(mirror->active, 0) << "no REG_DONE";
}

TEST_F(RemoteRegistration, EventsRoutedToTheOtherFrameworkAndIpcDown)
{
    LogCapture plug("plug", LOG_WARN | LOG_INFO);
    buildMenu(menuItems, 3);
    buildWithMenu(menuItems);
    registerWithMirror();

    /* A plug-in event for a started plug of framework 21 goes out on its IPC. */
    size_t before = wire.requests.size();
    eventRoute route = {MIRROR, ROUTE_PRIORITY, client, plugIdMake(2, 0)};
    int32_t value = 7;
    EXPECT_GT(tolvar_plugPostEvent(EVDIR_REQUEST, firstEventOf(1) + 5, 7, &route, &value, 4), 0);
    ASSERT_EQ(wire.requests.size(), before + 1);
    const ipcMgrRequestHead &head = wire.requests.back();
    EXPECT_EQ(head.command, IPCMGR_REQ_SEND);
    EXPECT_EQ(head.ipcId, REGISTRAR_IPC);
    EXPECT_EQ(head.srcPlug, plugIdMake(2, 0));
    EXPECT_EQ(head.isRequest, 1);
    EXPECT_EQ(head.msgLen, (int)sizeof(eventMsgHeader) + 4);
    /* Frame -1 finds the first framework whose plug takes the event: the own one. */
    route.dstFrame = -1;
    EXPECT_GT(tolvar_plugPostEvent(EVDIR_ONEWAY, firstEventOf(1) + 5, 7, &route, &value, 4), 0);
    EXPECT_EQ(wire.requests.size(), before + 1);
    /* Refusals: another plug-in's event, a free instance, an unknown frame. */
    route.dstFrame = MIRROR;
    EXPECT_EQ(tolvar_plugPostEvent(EVDIR_ONEWAY, firstEventOf(2), 7, &route, &value, 4), -1);
    EXPECT_TRUE(plug.contains("Failed to send, flag = "));
    route.dstPlug = plugIdMake(1, 3);
    EXPECT_EQ(tolvar_plugPostEvent(EVDIR_ONEWAY, firstEventOf(1), 7, &route, &value, 4), -1);
    route.dstFrame = 99;
    EXPECT_EQ(tolvar_plugPostEvent(EVDIR_ONEWAY, firstEventOf(1), 7, &route, &value, 4), -1);
    EXPECT_TRUE(plug.contains("Unhandled event: 1100"));
    EXPECT_EQ(wire.requests.size(), before + 1);
    while (deliverOne()) {
    }

    /* Base event 14 for each IPC: the OutReg goes back to state 1, the framework inactive. */
    eventMsg down = baseMsg(BASE_IPC_DOWN, EVDIR_ONEWAY, FRAME_ID_OWN, {});
    down.h.replyIpc = toNet32((uint32_t)REG_IPC);
    ASSERT_EQ(eventMgr_dispatch(&down, (int)sizeof down.h), 0);
    EXPECT_EQ(tolvar_outRegFirst()->state, OUTREG_KNOWN);
    EXPECT_EQ(tolvar_outRegFirst()->ipcId, -1);
    down.h.replyIpc = toNet32((uint32_t)REGISTRAR_IPC);
    ASSERT_EQ(eventMgr_dispatch(&down, (int)sizeof down.h), 0);
    EXPECT_EQ(tolvar_findFramework(MIRROR)->active, 0);
    EXPECT_TRUE(plug.contains("Removing outregs for ipcid = 30"));
    EXPECT_TRUE(plug.contains("Removing frameworks for ipcid = 31"));
    EXPECT_EQ(tolvar_remoteUnRegisterAll(), 0) << "nothing registered is left";
}

TEST_F(RemoteRegistration, ReverseRegistrationNeedsTheRegistrarsAddress)
{
    LogCapture plug("plug", LOG_WARN | LOG_INFO);
    buildMenu(menuItems, 3);
    buildWithMenu(menuItems);
    ASSERT_EQ(ipcMgr_init((int)EVENT_MAX_MSG), 0);
    /* A framework registered with us; the IPC manager knows no address behind its IPC. */
    ASSERT_EQ(tolvar_frameRegister(40, 25, 1, 221, 0, 0), 0);
    EXPECT_EQ(tolvar_remoteRegister(0, 0, 1, 40, client), -1);
    EXPECT_TRUE(plug.contains("Reverse reg: new connect (addr = 0x0, port = 0, ipcId = 25)"));
    EXPECT_TRUE(plug.contains("Got an adddress of zero"));
    EXPECT_EQ(tolvar_remoteRegister(0, 0, 1, 41, client), -1);
    EXPECT_TRUE(plug.contains("Invalid frameId 41"));

    /* With a record towards that frame kept from before, the reverse registration reuses it. */
    OutReg *reg = AddOutReg(0x7f000001, 8085, -1, client, 1);
    reg->frameId = 40;
    int sent = wire.sent;
    EXPECT_EQ(tolvar_remoteRegister(0, 0, 1, 40, client), 2);
    EXPECT_TRUE(plug.contains("Reverse reg: reconnect"));
    EXPECT_EQ(reg->ipcId, 25);
    EXPECT_EQ(reg->state, OUTREG_SENT);
    EXPECT_EQ(wire.sent, sent + 1) << "EVENT_REGISTER, as known";
}

int refuseOpen(const ipcMgrRequestHead *head, const eventMsg *msg)
{
    return head->command == IPCMGR_REQ_OPEN ? -1 : testLink(head, msg);
}

TEST_F(RemoteRegistration, FurtherRefusals)
{
    LogCapture plug("plug", LOG_ERR | LOG_WARN);
    buildMenu(menuItems, 3);
    buildWithMenu(menuItems);
    /* The IPC manager cannot take the request to open a connection: the record is freed. */
    tolvar_setRemoteLink(refuseOpen);
    EXPECT_EQ(tolvar_remoteRegister(0x7f000001, 8085, 0, 0, client), -1);
    EXPECT_TRUE(plug.contains("Cannot create IPC to remote framework"));
    ASSERT_NE(tolvar_outRegFirst(), nullptr);
    EXPECT_EQ(tolvar_outRegFirst()->state, OUTREG_FREE);
    tolvar_setRemoteLink(testLink);
    /* REG_DONE from a framework that never registered; 801 for a record that has its IPC. */
    EXPECT_EQ(tolvar_frameRegisterDone(77, 1), -1);
    EXPECT_TRUE(plug.contains("Could not find framework for id 77"));
    int32_t handle = registerWithMirror();
    EXPECT_EQ(handle, 2) << "the freed record is reused";
    EXPECT_EQ(tolvar_remoteIpcCreated(-handle, REG_IPC), 0);
    EXPECT_TRUE(plug.contains("Multiple IPC's for a outgoing reg struct"));
    EXPECT_EQ(tolvar_remoteIpcCreated(-9, REG_IPC), -1);

    /* A sync request with another version: the single word -1, and the registration is ended for good. */
    while (deliverOne()) {
    }
    size_t before = wire.requests.size();
    EXPECT_EQ(tolvar_frameSyncReply(MIRROR, REG_IPC, 999, 0), -1)
        << "the new reverse registration has no address";
    ASSERT_GT(wire.requests.size(), before);
    uint8_t datagram[4 + EVENT_MAX_MSG + 16];
    int n = ipcProcess_serverRecv(wire.server, nullptr, datagram, (int)sizeof datagram);
    ASSERT_EQ(n, 4 + (int)sizeof(eventMsgHeader) + 4);
    eventMsg reply;
    memcpy(&reply, datagram + 4, (size_t)(n - 4));
    EXPECT_EQ(fromNet32(reply.h.event), (uint32_t)BASE_SYNC);
    EXPECT_EQ(fromNet32(reply.h.dir), (uint32_t)EVDIR_REPLY);
    EXPECT_EQ((int32_t)wireGet32(reply.body), -1);
    EXPECT_EQ(tolvar_outRegFirst()->state, OUTREG_FREE);
    EXPECT_TRUE(plug.contains("Aborting registration process"));
}

/* Plug ids and handles that are no registration's: INT32_MIN has no negation. */
TEST_F(RemoteRegistration, NumbersThatNameNoRegistrationAreRefused)
{
    LogCapture plug("plug", LOG_WARN);
    buildMenu(menuItems, 3);
    buildWithMenu(menuItems);
    int32_t handle = registerWithMirror();
    ASSERT_EQ(handle, 2);
    const int32_t lowest = INT32_MIN;

    /* Common event 801 as the loop receives it, to the lowest plug id. */
    std::vector<uint8_t> ipc(4);
    wirePut32(ipc.data(), (uint32_t)REG_IPC);
    eventMsg msg = baseMsg(COMMON_IPC_CREATED, EVDIR_ONEWAY, 0, ipc, lowest);
    EXPECT_EQ(eventMgr_dispatch(&msg, (int)(sizeof msg.h + ipc.size())), -1);
    EXPECT_TRUE(plug.contains("Could not find out reg for Client = 2147483648"));

    for (int32_t bogus : {lowest, 0, -2, 9})
        EXPECT_EQ(tolvar_remoteUnRegister(bogus, 1), -1) << bogus;
    EXPECT_TRUE(plug.contains("Could not find out reg for Client = -2147483648"));
    ASSERT_NE(tolvar_outRegById(-handle), nullptr) << "the registration in use is untouched";
    EXPECT_NE(tolvar_outRegById(-handle)->state, OUTREG_FREE);
}

TEST(RemoteLink, DefaultLinkQueuesRequestsOnTheIpcManager)
{
    LogCapture plug("plug", LOG_WARN);
    ASSERT_EQ(ipcMgr_init((int)EVENT_MAX_MSG), 0);
    ipcObject *ipMg = nullptr;
    for (ipcObject *o = ipcFirst(); o; o = o->next)
        if (strcmp(o->name, "IpMg") == 0)
            ipMg = o;
    ASSERT_NE(ipMg, nullptr);
    uint8_t body[4];
    wirePut32(body, 0x20);
    ASSERT_GT(tolvar_remoteSendBase(5, MIRROR, EVDIR_ONEWAY, BASE_UPDATE_MASK, body, 4), 0);
    uint8_t request[IPC_MGR_HEAD_MAX + EVENT_MAX_MSG];
    int n = ipcRecv(ipMg, request, (int)sizeof request, nullptr);
    ASSERT_EQ(n, IPC_MGR_HEAD_MAX + (int)sizeof(eventMsgHeader) + 4);
    ipcMgrRequestHead head;
    memcpy(&head, request, sizeof head);
    EXPECT_EQ(head.command, IPCMGR_REQ_SEND);
    EXPECT_EQ(head.ipcId, 5);
    EXPECT_EQ(head.value, 1);
    EXPECT_EQ(head.isRequest, 0);
    eventMsg msg;
    memcpy(&msg, request + IPC_MGR_HEAD_MAX, (size_t)(n - IPC_MGR_HEAD_MAX));
    EXPECT_EQ(fromNet32(msg.h.event), (uint32_t)BASE_UPDATE_MASK);
    EXPECT_EQ(fromNet32(msg.h.dstFrame), (uint32_t)MIRROR);
    EXPECT_EQ(fromNet32(msg.h.dstPlug), (uint32_t)-1);
    EXPECT_EQ(wireGet32(msg.body), 0x20u);

    /* Nothing reads "IpMg" in this program: after four requests the fifth fails. */
    for (int i = 0; i < IPC_MGR_QUEUE_DEPTH; i++)
        EXPECT_GT(tolvar_remoteSendBase(5, MIRROR, EVDIR_ONEWAY, BASE_UPDATE_MASK, body, 4), 0);
    EXPECT_EQ(tolvar_remoteSendBase(5, MIRROR, EVDIR_ONEWAY, BASE_UPDATE_MASK, body, 4), -1);
    /* No IPC: never queued locally by mistake. */
    EXPECT_EQ(tolvar_remoteSendBase(-1, MIRROR, EVDIR_ONEWAY, BASE_UPDATE_MASK, body, 4), -1);
}

} // namespace
