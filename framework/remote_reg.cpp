/*
 * Remote registration and frame masks (see remote_reg.h).
 *
 * The registering side walks each OutReg through its states: to register
 * (2, or 1 when the other side knows it already), EVENT_REGISTER sent (3),
 * registered (4).  On a zero answer it sends one plug-information event per
 * slot and a menu event per slot with a menu, then REG_DONE; from then on
 * ChangeFlag reports each flag change its update mask lets through.  The
 * registrar keeps a framework record per registered framework, fills it from
 * those events and steers what it hears with the update mask.
 *
 * Every message for another framework goes through tolvar_remoteLink, whose
 * default hands it to the IPC manager.  Every registration outcome reaches
 * the client plug as the common event 802 with a 4-byte result.
 */
#include "framework/remote_reg.h"

#include "framework/event_manager.h"
#include "framework/graph_model.h"
#include "framework/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Carries a registration between two frameworks through a chain of events instead of one blocking
// call. On the outgoing side tolvar_remoteRegister finds or makes an OutReg and asks for an IPC,
// tolvar_remoteIpcCreated stores its id, and tolvar_remoteNextStep sends the request; the answer
// comes back through tolvar_remoteRc, which on zero calls the same step function to finish. On the
// incoming side tolvar_frameRegisterRemote builds an inactive record and tolvar_frameRegisterDone
// switches it on. Both sides hold a mask of withheld changes, and the mask functions and sync
// messages keep the two copies in step.
LOG_MODULE("plug", LOG_ERR | LOG_WARN);

namespace
{

// While set, this takes over whole requests: tolvar_remoteLink returns its result before checking
// the message length or packing a request for ipcMgr_send.
remoteLinkFn remoteLink = nullptr;

enum { COMMON_RC_OK_REMOTE_EVENT = 802 };

/* fn: the entry point that refuses, named in the log. */
bool remoteAllowed(const char *fn)
{
    // tolvar_remoteRegister, tolvar_remoteReconnect and tolvar_frameRegisterRemote ask here before
    // they change anything; later steps such as tolvar_remoteRc do not test the option again.
    if (tolvar_options() & TOLVAR_OPT_REMOTE)
        return true;
    logWarnAs(fn, "Not allowed to do this");
    return false;
}

/* The outcome of a registration, for its client plug. */
void postRcOk(int32_t clientPlug, int32_t result)
{
    eventRoute route = {0, ROUTE_PRIORITY, clientPlug, 0};
    // The result travels twice, as the event's value and as its body. The body is the raw int32_t
    // in host order, unlike the bodies built with wirePut32.
    if (tolvar_plugPostEvent(EVDIR_ONEWAY, COMMON_RC_OK_REMOTE_EVENT, result, &route, &result,
                             (int32_t)sizeof result) < 0)
        logWarn("Could not tell plug %d the registration result %d", clientPlug, result);
}

OutReg *outRegByAddr(uint32_t addr, int32_t port)
{
    // The list can hold free records, so the state is tested too: an address left in an unused
    // record must not count as a match.
    for (OutReg *r = tolvar_outRegFirst(); r; r = r->next)
        if (r->state != OUTREG_FREE && r->addr == addr && r->port == port)
            return r;
    return nullptr;
}

/*
 * A client handle is its registration id negated (2 for -2, 3 for -3, ...).
 * Handles and ids arrive from outside (a plug-in's handle, the plug id of a
 * common event 801), where INT32_MIN, which has no negation, may come too:
 * a number that can be no handle gives 0, which no record carries.
 */
int32_t regIdOfHandle(int32_t handle)
{
    return handle > 0 ? -handle : 0;
}

framework *remoteFrame(int32_t frameId)
{
    // The own framework counts as not found, so callers such as UpdateFrameMask and
    // tolvar_frameRegisterDone cannot treat it as a remote record.
    return tolvar_isOwnFrame(frameId) ? nullptr : tolvar_findFramework(frameId);
}

/* Base event 3 for one own slot. */
int sendSlot(OutReg *reg, int slot)
{
    // The entry is used without a null test, so slot must be below tolvar_plugCount(), as the loop
    // in completeRegistration ensures.
    plugEntry *e = tolvar_plugSlot(slot);
    // Zeroed because the fields leave gaps: bytes 4 to 15, 100 to 103 and 116 to 131 are not
    // written below and go out as 0. The zeros also end the name, which is copied without its NUL.
    uint8_t body[SLOT_MSG_LEN] = {};
    wirePut32(body + SLOT_MSG_PLUG, (uint32_t)plugIdMake(slot, 0));
    wirePut32(body + SLOT_MSG_FIRST, (uint32_t)e->firstEvent);
    wirePut32(body + SLOT_MSG_LAST, (uint32_t)e->lastEvent);
    wirePut32(body + SLOT_MSG_INSTANCES, (uint32_t)e->allocated);
    memcpy(body + SLOT_MSG_NAME, e->master.name, strnlen(e->master.name, PLUG_NAME_LEN));
    wirePut32(body + SLOT_MSG_FLAGS, e->master.flags);
    wirePut32(body + SLOT_MSG_GHOST, e->master.menuGhost);
    wirePut32(body + SLOT_MSG_ON, e->master.menuOn);
    wirePut32(body + SLOT_MSG_PARENT, (uint32_t)e->master.parent);
    return tolvar_remoteSendBase(reg->ipcId, reg->frameId, EVDIR_ONEWAY, BASE_PLUG_INFO, body, SLOT_MSG_LEN);
}

/* Base event 5 for one own slot whose master has a menu; 0 when it has none. */
int sendMenu(OutReg *reg, int slot)
{
    const plugInstance &master = tolvar_plugSlot(slot)->master;
    int count = menuCount(master.menu);
    if (count == 0)
        return 0;
    // The body below has room for exactly MENU_MAX_ITEMS entries, so the count must be checked
    // before the filling loop. A longer menu gives -1, which makes completeRegistration end the
    // whole registration.
    if (count > MENU_MAX_ITEMS) {
        logWarnAs("tolvar_remoteNextStep", "Too many menu items, given = %d, max = %d", count,
                  (int)MENU_MAX_ITEMS);
        return -1;
    }
    uint8_t body[MENU_MSG_HEAD + MENU_MAX_ITEMS * MENU_ENTRY_LEN] = {};
    wirePut32(body, (uint32_t)plugIdMake(slot, 0));
    int i = 0;
    for (const menuItem *item = master.menu; item; item = item->next, i++) {
        uint8_t *entry = body + MENU_MSG_HEAD + i * MENU_ENTRY_LEN;
        wirePut32(entry + MENU_ENTRY_EVENT, (uint32_t)item->event);
        memcpy(entry + MENU_ENTRY_TEXT, item->name, strnlen(item->name, MENU_NAME_LEN - 1));
        // 1 says that another entry follows, 0 marks the last one; a menu of three items carries
        // 1, 1, 0.
        wirePut32(entry + MENU_ENTRY_MORE, item->next ? 1u : 0u);
    }
    // Only the entries in use are sent, not the whole array: three items make 4 + 3 * 28 = 88
    // bytes.
    if (tolvar_remoteSendBase(reg->ipcId, reg->frameId, EVDIR_ONEWAY, BASE_PLUG_MENU, body,
                              MENU_MSG_HEAD + count * MENU_ENTRY_LEN) < 0) {
        logWarnAs("tolvar_remoteNextStep", "Could not send menu event");
        return -1;
    }
    return 0;
}

/* Whether some own slot has an instance in use besides its master. */
int moreInstances(void)
{
    // The walk starts at master.next, so masters do not count; they have already gone out with the
    // slot information. The answer becomes the single word of REG_DONE.
    for (int slot = 0; slot < tolvar_plugCount(); slot++)
        for (plugInstance *inst = tolvar_plugSlot(slot)->master.next; inst; inst = inst->next)
            if (!(inst->flags & PLUG_FLAG_FREE))
                return 1;
    return 0;
}

/* State 3 after a zero answer: the plug information, then REG_DONE. */
int completeRegistration(OutReg *reg)
{
    // Each slot's information goes out before its menu, and all of it before REG_DONE, because the
    // receiving side makes its record active only once the registration is reported done.
    for (int slot = 0; slot < tolvar_plugCount(); slot++)
        if (sendSlot(reg, slot) < 0 || sendMenu(reg, slot) < 0) {
            /* The other side has an incomplete copy: the registration ends
             * here, ready to be made again, and the client hears -1. */
            logWarnAs("tolvar_remoteNextStep", "Aborting registration process at EVENT_REGISTER");
            tolvar_outRegUpdate(reg, 0);
            postRcOk(reg->clientPlug, -1);
            return -1;
        }
    reg->state = OUTREG_DONE;
    tolvar_outRegSave(reg);
    // This is the mask tolvar_frameRegisterRemote gives a new record on the other side, so both
    // ends start out agreeing without a mask message.
    reg->updateMask = FRAME_MASK_DIALOG;
    uint8_t body[4];
    wirePut32(body, (uint32_t)moreInstances());
    if (tolvar_remoteSendBase(reg->ipcId, reg->frameId, EVDIR_ONEWAY, BASE_REG_DONE, body, 4) < 0) {
        logWarnAs("tolvar_remoteNextStep", "Could not send REG_DONE event");
        postRcOk(reg->clientPlug, -1);
        return -1;
    }
    postRcOk(reg->clientPlug, 0);
    return 0;
}

/* One reply of base event 7; entries already in the body, count of them. */
int sendSyncBatch(OutReg *reg, uint8_t *body, int count)
{
    // The closing -1 sits where the next entry's plug id would be, so body needs 4 bytes beyond
    // its entries; SYNC_BATCH is reckoned to leave them. Two entries make 2 * 84 + 4 = 172 bytes,
    // and a count of 0 sends the closing word alone.
    wirePut32(body + count * SYNC_ENTRY_LEN, (uint32_t)-1);
    if (tolvar_remoteSendBase(reg->ipcId, reg->frameId, EVDIR_REPLY, BASE_SYNC, body,
                              count * SYNC_ENTRY_LEN + 4) < 0) {
        logWarnAs("tolvar_frameSyncReply", "Aborting sync process");
        return -1;
    }
    return 0;
}

/* The instance a registered route names in a framework, or NULL (logged). */
plugInstance *routeInstance(framework *f, int32_t plugId)
{
    // The slot is checked against numPlugs before the lookup. tolvar_remotePostEvent relies on
    // this, since it indexes f->plugs with the same slot as soon as an instance comes back.
    plugInstance *inst =
        plugId >= 0 && plugIdSlot(plugId) < f->numPlugs ? tolvar_instanceFind(f, plugId) : nullptr;
    if (!inst)
        logWarnAs("tolvar_remotePostEvent", "Cannot find instance for plugId %d", plugId);
    return inst;
}

/* Base event 7 to a registered framework: it answers with its instances.  fn: the caller, for the log. */
int sendSyncRequest(framework *f, const char *fn)
{
    // The version is the one this side's copy was made from. In tolvar_frameSyncReply an equal
    // version brings the instance list, while a different one brings an empty list and a fresh
    // registration. The mask goes along, so a sync also updates what is withheld.
    uint8_t body[8];
    wirePut32(body, (uint32_t)f->version);
    wirePut32(body + 4, f->updateMask);
    if (tolvar_remoteSendBase(f->ipcId, f->frameId, EVDIR_REQUEST, BASE_SYNC, body, 8) < 0) {
        logWarnAs(fn, "Could not sync frameId %d", f->frameId);
        return -1;
    }
    return 0;
}

const char *maskWords(uint32_t bits)
{
    // Used for the log text only. The mask is compared as a whole, so two kinds combined read
    // "some" unless together they equal FRAME_MASK_ALL.
    switch (bits) {
    case FRAME_MASK_ALL: return "all";
    case FRAME_MASK_DIALOG: return "dialog";
    case FRAME_MASK_MENU: return "menu";
    case FRAME_MASK_TRIGGER: return "trigger";
    case FRAME_MASK_STATE: return "state change";
    default: return "some";
    }
}

// Here on means withhold: it sets bits in the mask, and changes with those bits stop arriving. Off
// lets them through again.
int maskNamed(const char *fn, int32_t frameId, uint32_t bits, int on)
{
    logInfoAs(fn, "Masking %s %s updates for frame %d", maskWords(bits), on ? "on" : "off", frameId);
    return UpdateFrameMask(frameId, bits, on);
}

} // namespace

/* ---- the link to other frameworks -------------------------------------- */

void tolvar_setRemoteLink(remoteLinkFn link)
{
    remoteLink = link;
}

int tolvar_remoteLink(const ipcMgrRequestHead *head, const eventMsg *msg)
{
    if (!head)
        return -1;
    if (remoteLink)
        return remoteLink(head, msg);
    uint8_t request[IPC_MGR_HEAD_MAX + EVENT_MAX_MSG];
    int len = (int)sizeof *head;
    memcpy(request, head, sizeof *head);
    if (msg) {
        // The lower bound rules out a message shorter than its own header; the upper bound keeps
        // the copy inside request, which has room for one head and EVENT_MAX_MSG bytes.
        if (head->msgLen < (int)sizeof(eventMsgHeader) || head->msgLen > (int)EVENT_MAX_MSG)
            return -1;
        memcpy(request + len, msg, (size_t)head->msgLen);
        len += head->msgLen;
    }
    return ipcMgr_send(request, len) < 0 ? -1 : 0;
}

int tolvar_remoteSendMsg(int32_t ipcId, int32_t srcPlug, int32_t value, int isRequest, const eventMsg *msg)
{
    if (ipcId < 0 || !msg)
        return -1;
    ipcMgrRequestHead head = {};
    head.command = IPCMGR_REQ_SEND;
    head.ipcId = ipcId;
    head.srcPlug = srcPlug;
    head.value = value;
    head.isRequest = isRequest ? 1 : 0;
    // bodyLen is stored in network order, so it is converted before the header size is added. This
    // total is also the return value, so success is a positive length and callers must test for <
    // 0, not for nonzero.
    head.msgLen = (int32_t)(sizeof(eventMsgHeader) + fromNet32(msg->h.bodyLen));
    if (tolvar_remoteLink(&head, msg) < 0)
        return -1;
    return head.msgLen;
}

int tolvar_remoteSendBase(int32_t ipcId, int32_t dstFrame, int32_t dir, int32_t event, const void *body,
                          int32_t len)
{
    /* Without an IPC the unregistered route would queue it here, on "EvMg". */
    if (ipcId < 0)
        return -1;
    // With ROUTE_UNREGISTERED the place of the destination plug holds the IPC id, so the message
    // is steered by IPC and needs no active framework record. That is what lets EVENT_REGISTER go
    // out before the other side is known.
    eventRoute route = {dstFrame, ROUTE_UNREGISTERED, ipcId, 0};
    return tolvar_plugPostEvent(dir, event, 1, &route, body, len);
}

int tolvar_remotePostEvent(const eventRoute *route, int32_t dir, int32_t event, const eventMsg *msg)
{
    if (!route || !msg)
        return -1;
    framework *target = nullptr;
    int32_t dstPlug = route->dstPlug;
    if (route->dstFrame == -1) {
        // A frame id of -1 still delivers to one framework only: the loop stops at the first
        // active one whose slot has a started instance and an event range covering the event. The
        // own framework heads the list, so it wins over remote ones.
        for (framework *f = tolvar_ownFramework(); f && !target; f = f->next) {
            if (!f->active || !f->plugs)
                continue;
            plugInstance *inst = routeInstance(f, dstPlug);
            if (!inst)
                return -1;
            const plugEntry &e = f->plugs[plugIdSlot(dstPlug)];
            if (e.info && (inst->flags & PLUG_FLAG_STARTED) && event >= e.firstEvent && event <= e.lastEvent)
                target = f;
        }
    } else {
        framework *f = tolvar_findFramework(route->dstFrame);
        if (f && f->active && f->plugs) {
            logTrace("Found frame %d", route->dstFrame);
            plugInstance *inst = routeInstance(f, dstPlug);
            if (!inst)
                return -1;
            const plugEntry &e = f->plugs[plugIdSlot(dstPlug)];
            // A named frame also takes common events, which lie outside a plug-in's own range; the
            // search for -1 above goes by that range alone.
            bool holds = (event >= e.firstEvent && event <= e.lastEvent) ||
                         (event >= EVENT_COMMON_FIRST && event < EVENT_COMMON_LAST);
            if (!(inst->flags & PLUG_FLAG_STARTED) || !holds) {
                logWarn("Failed to send, flag = %d", (int)inst->flags);
                return -1;
            }
            target = f;
        }
    }
    if (!target) {
        logWarn("Unhandled event: %d", event);
        return -1;
    }
    // Both ways carry the same built message. The local queue takes it as it is, while the remote
    // request repeats its value in the head, converted there from network order.
    if (target == tolvar_ownFramework())
        return eventMgr_send(msg, route->mode == ROUTE_PRIORITY);
    return tolvar_remoteSendMsg(target->ipcId, route->srcPlug, (int32_t)fromNet32(msg->h.value),
                                dir == EVDIR_REQUEST, msg);
}

int tolvar_outRegNotify(const plugInstance *inst, uint32_t changed)
{
    if (!inst)
        return -1;
    for (OutReg *reg = tolvar_outRegFirst(); reg; reg = reg->next) {
        // A bit set in updateMask means withheld, and one such bit in changed holds back the whole
        // update. With a mask of 2, a change of 6 is not sent but a change of 4 is; a change of 0
        // passes every mask.
        if (reg->state != OUTREG_DONE || (reg->updateMask & changed))
            continue;
        uint8_t body[UPDATE_MSG_LEN] = {};
        wirePut32(body + UPDATE_MSG_PLUG, (uint32_t)inst->plugId);
        wirePut32(body + UPDATE_MSG_FLAGS, inst->flags);
        wirePut32(body + UPDATE_MSG_ON, inst->menuOn);
        wirePut32(body + UPDATE_MSG_GHOST, inst->menuGhost);
        wirePut32(body + UPDATE_MSG_PARENT, (uint32_t)inst->parent);
        memcpy(body + UPDATE_MSG_NAME, inst->name, strnlen(inst->name, PLUG_NAME_LEN));
        if (tolvar_remoteSendBase(reg->ipcId, reg->frameId, EVDIR_ONEWAY, BASE_PLUG_UPDATE, body,
                                  UPDATE_MSG_LEN) < 0) {
            logWarn("Aborting sync process");
            return -1;
        }
    }
    return 0;
}

/* ---- registration ------------------------------------------------------ */

int32_t tolvar_remoteRegister(uint32_t addr, int32_t port, int reverse, int32_t frameId, int32_t clientPlug)
{
    if (!remoteAllowed(__func__))
        return -1;
    logInfo("Starting remote register, Addr = 0x%lx, port = %d, Reverse = %d, FrameId = %d",
            (unsigned long)addr, port, reverse, frameId);
    // A reverse registration is looked up by frame id because its caller need not know an address:
    // tolvar_frameSyncReply passes 0 for both address and port.
    OutReg *found = reverse ? tolvar_outRegByFrame(frameId) : outRegByAddr(addr, port);
    if (found && found->state == OUTREG_DONE) {
        logInfo("Existing Reg Notification to %d", clientPlug);
        // Nothing is sent to the other side here. The client still gets its event 802, so it can
        // wait for the outcome in the same way whether or not the registration already existed.
        postRcOk(clientPlug, 0);
        return -found->regId;
    }
    if (reverse) {
        framework *f = remoteFrame(frameId);
        if (!f || f->ipcId < 0) {
            logWarn("Invalid frameId %d", frameId);
            return -1;
        }
        uint32_t peerAddr = 0;
        uint16_t peerPort = 0;
        // A missing address is only logged, because the reverse path uses the IPC that is already
        // open. The new record then carries address 0 and port 0.
        if (ipcMgr_getAddr(f->ipcId, &peerAddr, &peerPort) < 0)
            logWarn("No address known for ipcId %d", f->ipcId);
        logInfo("Reverse reg: %s (addr = 0x%lx, port = %d, ipcId = %d)", found ? "reconnect" : "new connect",
                (unsigned long)peerAddr, peerPort, f->ipcId);
        OutReg *reg = found;
        if (reg) {
            reg->state = OUTREG_KNOWN;
            reg->ipcId = f->ipcId;
            reg->clientPlug = clientPlug;
        } else {
            reg = AddOutReg(peerAddr, peerPort, f->ipcId, clientPlug, 1);
            if (!reg)
                return -1;
            // Set before the next step, which uses it as the destination frame of EVENT_REGISTER.
            reg->frameId = frameId;
        }
        return tolvar_remoteNextStep(reg) < 0 ? -1 : -reg->regId;
    }
    OutReg *reg = found;
    if (reg) {
        logInfo("Reconnect to known client frameId = %d", reg->frameId);
        reg->state = OUTREG_KNOWN;
        // -1 marks that no IPC exists yet: tolvar_remoteSendBase refuses to send, and
        // tolvar_remoteIpcCreated takes the new id without its warning about multiple IPCs.
        reg->ipcId = -1;
        reg->clientPlug = clientPlug;
    } else {
        reg = AddOutReg(addr, port, -1, clientPlug, 0);
        if (!reg)
            return -1;
    }
    ipcMgrRequestHead head = {};
    head.command = IPCMGR_REQ_OPEN;
    head.ipcId = -1;
    head.addr = addr;
    head.port = port;
    // The negative id doubles as the address of the answer: it comes back as regId in
    // tolvar_remoteIpcCreated, which refuses numbers of 0 and above.
    head.requester = reg->regId;
    // Six letters and the NUL take 7 of the 8 bytes in name; a longer text would have to fit the
    // same field.
    strcpy(head.name, "OutReg");
    if (tolvar_remoteLink(&head, nullptr) < 0) {
        logError("Cannot create IPC to remote framework");
        tolvar_outRegUpdate(reg, 1);
        return -1;
    }
    // The handle is returned while the registration is still under way; whether it succeeds is
    // told later by event 802.
    return -reg->regId;
}

int tolvar_remoteReconnect(int32_t clientPlug)
{
    if (!remoteAllowed(__func__))
        return -1;
    int rc = 0;
    // Only records in state OUTREG_KNOWN are tried, each through a newly opened IPC. A failure is
    // remembered in rc but does not keep the remaining records from being tried.
    for (OutReg *reg = tolvar_outRegFirst(); reg; reg = reg->next)
        if (reg->state == OUTREG_KNOWN &&
            tolvar_remoteRegister(reg->addr, reg->port, 0, reg->frameId, clientPlug) < 0)
            rc = -1;
    return rc;
}

int tolvar_remoteNextStep(OutReg *reg)
{
    if (!reg)
        return -1;
    logInfo("Continuing remote register, Addr = 0x%lx, port = %d, ClientId = %d, State = %d",
            (unsigned long)reg->addr, reg->port, reg->clientPlug, reg->state);
    switch (reg->state) {
    case OUTREG_KNOWN:
    case OUTREG_NEW: {
        framework *own = tolvar_ownFramework();
        uint8_t body[12];
        // The three words are the slot count, the own version and whether the other side should
        // know this framework already; they match numPlugs, version and known in
        // tolvar_frameRegisterRemote.
        wirePut32(body, (uint32_t)tolvar_plugCount());
        wirePut32(body + 4, (uint32_t)(own ? own->version : 0));
        wirePut32(body + 8, reg->state == OUTREG_KNOWN ? 1u : 0u);
        if (tolvar_remoteSendBase(reg->ipcId, reg->frameId, EVDIR_REQUEST, BASE_REGISTER, body, 12) < 0) {
            logWarn("Aborting registration process at EVENT_REGISTER");
            return -1;
        }
        // Changed only after the send has succeeded, so after a failure the record keeps its state
        // and the same step can be taken again. In OUTREG_SENT the next call completes the
        // registration instead of repeating the request.
        reg->state = OUTREG_SENT;
        return 0;
    }
    case OUTREG_SENT: return completeRegistration(reg);
    default: return 0;
    }
}

int tolvar_remoteIpcCreated(int32_t regId, int32_t ipcId)
{
    OutReg *reg = regId < 0 ? tolvar_outRegById(regId) : nullptr;
    if (!reg) {
        // Widened before negating, because INT32_MIN has no positive counterpart in 32 bits and
        // regId comes from outside.
        logWarn("Could not find out reg for Client = %lld", -(long long)regId);
        return -1;
    }
    if (reg->ipcId >= 0)
        logWarn("Multiple IPC's for a outgoing reg struct");
    reg->ipcId = ipcId;
    return tolvar_remoteNextStep(reg);
}

int tolvar_remoteRc(int32_t frameId, int32_t ipcId, int32_t rc)
{
    logInfo("frameId = %d, ipcId = %d, rc = %d", frameId, ipcId, rc);
    // Looked up by IPC rather than by frame, because in a first registration this answer is what
    // tells the other side's frame id; it is stored just below.
    OutReg *reg = tolvar_outRegByIpc(ipcId);
    if (!reg || tolvar_isOwnFrame(frameId)) {
        logWarn("Could not find OutReg for frame %d", frameId);
        return -1;
    }
    reg->frameId = frameId;
    if (rc == 0)
        return tolvar_remoteNextStep(reg);
    if (rc < 0) {
        tolvar_outRegUpdate(reg, 1);
        DelIpc(reg->ipcId);
        postRcOk(reg->clientPlug, rc);
        return 0;
    }
    // A positive answer means the other side kept its copy, as tolvar_frameRegisterRemote does for
    // an equal version when it returns 1. No slot information is sent, and the state stays
    // OUTREG_SENT until tolvar_frameSyncReply has answered the sync request and sets OUTREG_DONE.
    logInfo("Sync Notification to %d", reg->clientPlug);
    postRcOk(reg->clientPlug, rc);
    tolvar_outRegSave(reg);
    return 0;
}

int tolvar_remoteUnRegister(int32_t clientHandle, int permanent)
{
    logInfo("Starting remote unregister, Client = %d, bPermanent = %d", clientHandle, permanent);
    OutReg *reg = tolvar_outRegById(regIdOfHandle(clientHandle));
    if (!reg) {
        logWarn("Could not find out reg for Client = %d", clientHandle);
        return -1;
    }
    int rc = 0;
    uint8_t body[4];
    wirePut32(body, permanent ? 1u : 0u);
    // Sent before the record is changed and the IPC deleted, since it needs both. A failure only
    // sets rc; this side takes the registration down all the same.
    if (tolvar_remoteSendBase(reg->ipcId, reg->frameId, EVDIR_ONEWAY, BASE_REMOVE, body, 4) < 0) {
        logWarn("Aborting unregistration process");
        rc = -1;
    }
    // In this state the client has had no outcome yet, so it gets -1 now instead of waiting for an
    // answer that will not be handled.
    if (reg->state == OUTREG_SENT)
        postRcOk(reg->clientPlug, -1);
    int32_t ipcId = reg->ipcId;
    tolvar_outRegUpdate(reg, permanent);
    DelIpc(ipcId);
    return rc;
}

int tolvar_remoteUnRegisterAll(void)
{
    int rc = 0;
    for (OutReg *reg = tolvar_outRegFirst(); reg; reg = reg->next)
        if (reg->state == OUTREG_DONE && tolvar_remoteUnRegister(-reg->regId, 0) < 0)
            rc = -1;
    return rc;
}

int tolvar_ipcDown(int32_t ipcId)
{
    logInfo("Removing outregs for ipcid = %d", ipcId);
    for (OutReg *reg = tolvar_outRegFirst(); reg; reg = reg->next) {
        if (reg->state == OUTREG_FREE || reg->ipcId != ipcId)
            continue;
        /* The IPC is gone: nothing can be sent over it any more. */
        if (reg->state == OUTREG_SENT)
            postRcOk(reg->clientPlug, -1);
        tolvar_outRegUpdate(reg, 0);
        reg->ipcId = -1;
    }
    logInfo("Removing frameworks for ipcid = %d", ipcId);
    for (framework *f = tolvar_ownFramework(); f; f = f->next)
        if (f != tolvar_ownFramework() && f->active && f->ipcId == ipcId)
            tolvar_frameRemove(f->frameId, 0);
    return 0;
}

int tolvar_frameRegisterRemote(int32_t frameId, int32_t ipcId, int32_t numPlugs, int32_t version, int known)
{
    if (!remoteAllowed("tolvar_frameRegister"))
        return -1;
    logInfoAs("tolvar_frameRegister",
              "Framework registering, FrameId = %d, IpcId = %d, NumPlugins = %d, version = %d, Ours = %d, "
              "Known = %d",
              frameId, ipcId, numPlugs, version, 0, known);
    if (tolvar_isOwnFrame(frameId) || frameId < 0 || numPlugs < 0 || numPlugs > TOLVAR_MAX_PLUGS) {
        /* Never a second record under this framework's own id. */
        logWarnAs("tolvar_frameRegister", "Invalid parameters, FrameId = %d, NumPlugins = %d", frameId,
                  numPlugs);
        return -1;
    }
    if (known) {
        OutReg *reg = tolvar_outRegByFrame(frameId);
        // The own registration is left alone when its request is already on the way, or when it is
        // complete over this same IPC. Otherwise it is made again, so that a peer coming back
        // restores both directions and not just its own.
        bool leave = reg && (reg->state == OUTREG_SENT || (reg->state == OUTREG_DONE && reg->ipcId == ipcId));
        if (reg && !leave) {
            if (reg->state == OUTREG_DONE) {
                int32_t old = reg->ipcId;
                // The new id is stored before the old IPC is deleted, so a tolvar_ipcDown for the
                // old id no longer matches this record.
                reg->ipcId = ipcId;
                DelIpc(old);
            }
            reg->state = OUTREG_KNOWN;
            reg->ipcId = ipcId;
            tolvar_remoteNextStep(reg);
        }
    }
    framework *f = tolvar_findFramework(frameId);
    if (f) {
        if (f->ipcId != ipcId) {
            int32_t old = f->ipcId;
            f->ipcId = ipcId;
            DelIpc(old);
        }
        if (f->version == version) {
            // An equal version means the copy is still good, so it is kept. Lifting the state mask
            // also sends a sync request, which brings the flags up to date; the result 1 tells the
            // other side to send no slot information.
            tolvar_frameMaskStateChanges(frameId, 0);
            return 1;
        }
        DelFramework(f, 1);
    }
    int held = 0;
    // Counts the records apart from the own one. It runs after DelFramework above, so a framework
    // that replaces its outdated record is not refused on account of that record.
    for (framework *r = tolvar_ownFramework(); r; r = r->next)
        held += r != tolvar_ownFramework();
    if (held >= REMOTE_FRAMEWORKS_MAX) {
        logWarnAs("tolvar_frameRegister", "Too many remote frameworks: FrameId = %d refused (max: %d)",
                  frameId, (int)REMOTE_FRAMEWORKS_MAX);
        return -1;
    }
    /* Held across the linking and the filling, so a lookup never meets a half-made record. */
    graph_lock(0);
    f = AddFramework();
    if (!f) {
        graph_unlock(0);
        logWarnAs("tolvar_frameRegister", "Could not create framework");
        return -1;
    }
    f->frameId = frameId;
    f->ipcId = ipcId;
    f->version = version;
    f->active = 0; /* until REG_DONE */
    /* What the registered side withholds once it is registered. */
    f->updateMask = FRAME_MASK_DIALOG;
    if (numPlugs > 0) {
        f->plugs = (plugEntry *)calloc((size_t)numPlugs, sizeof *f->plugs);
        f->remote = (remotePlug *)calloc((size_t)numPlugs, sizeof *f->remote);
        if (!f->plugs || !f->remote) {
            logErrorAs("tolvar_frameRegister", "Out of memory, errno = %d", errno);
            DelFramework(f, 1);
            graph_unlock(0);
            return -1;
        }
    }
    // Set once both arrays exist, because routeInstance takes numPlugs as the bound for f->plugs.
    // With 0 slots the arrays are not allocated, and tolvar_remotePostEvent passes over a
    // framework without plugs.
    f->numPlugs = numPlugs;
    for (int slot = 0; slot < numPlugs; slot++) {
        f->plugs[slot].master.plugId = plugIdMake(slot, 0);
        f->plugs[slot].master.parent = -1;
        // The name pointer leads into the same array element, so the elements must not be moved or
        // copied to another place without setting it again.
        f->remote[slot].info.name = f->remote[slot].name;
    }
    graph_unlock(0);
    return 0;
}

int tolvar_frameRegisterDone(int32_t frameId, int sync)
{
    framework *f = remoteFrame(frameId);
    if (!f) {
        logWarn("Could not find framework for id %d", frameId);
        return -1;
    }
    // From here tolvar_remotePostEvent accepts the framework as a target, even if the sync request
    // below fails; the tables are saved only when that request went out or none was wanted.
    f->active = 1;
    if (sync && sendSyncRequest(f, __func__) < 0)
        return -1;
    tolvar_frameTablesSaveFrame(f);
    return 0;
}

int tolvar_frameSyncReply(int32_t frameId, int32_t ipcId, int32_t version, uint32_t mask)
{
    OutReg *reg = tolvar_outRegByIpc(ipcId);
    if (!reg) {
        logWarn("Could not find OutReg for frame %d", frameId);
        return -1;
    }
    reg->updateMask = mask;
    framework *own = tolvar_ownFramework();
    if (own && version == own->version) {
        uint8_t body[EVENT_MAX_BODY];
        int count = 0;
        int total = 0;
        for (int slot = 0; slot < tolvar_plugCount(); slot++)
            for (plugInstance *inst = &tolvar_plugSlot(slot)->master; inst; inst = inst->next) {
                if (inst->flags & PLUG_FLAG_FREE)
                    continue;
                // Tested before an entry is added, so a full batch goes out only when another
                // instance follows. Exactly SYNC_BATCH instances make one reply, and one more
                // makes a second reply with a single entry.
                if (count == SYNC_BATCH) {
                    logTrace("Too many plugins (%d) for sync list (%d), sending this batch now", total,
                             (int)SYNC_BATCH);
                    if (sendSyncBatch(reg, body, count) < 0)
                        return -1;
                    count = 0;
                }
                uint8_t *entry = body + count * SYNC_ENTRY_LEN;
                // Cleared for each entry because body is used again for the next batch, where the
                // bytes after a short name would otherwise still hold part of an earlier one.
                memset(entry, 0, SYNC_ENTRY_LEN);
                wirePut32(entry + SYNC_ENTRY_PLUG, (uint32_t)inst->plugId);
                wirePut32(entry + SYNC_ENTRY_PARENT, (uint32_t)inst->parent);
                wirePut32(entry + SYNC_ENTRY_FLAGS, inst->flags);
                wirePut32(entry + SYNC_ENTRY_ON, inst->menuOn);
                wirePut32(entry + SYNC_ENTRY_GHOST, inst->menuGhost);
                memcpy(entry + SYNC_ENTRY_NAME, inst->name, strnlen(inst->name, PLUG_NAME_LEN));
                count++;
                total++;
            }
        if (sendSyncBatch(reg, body, count) < 0)
            return -1;
        // This completes a registration that was answered with a positive rc, which never passes
        // through completeRegistration.
        reg->state = OUTREG_DONE;
        return 0;
    }
    uint8_t body[4];
    // The list with no entries still answers the request, so the other side gets its reply before
    // the registration is taken down.
    if (sendSyncBatch(reg, body, 0) < 0)
        return -1;
    /* Another version: start afresh, registering with it as a known framework. */
    int32_t client = reg->clientPlug;
    if (tolvar_remoteUnRegister(-reg->regId, 1) < 0)
        logWarn("Aborting unregistration process");
    if (tolvar_remoteRegister(0, 0, 1, frameId, client) < 0) {
        logWarn("Aborting registration process");
        return -1;
    }
    return 0;
}

/* ---- frame masks ---------------------------------------------------------- */

int UpdateFrameMask(int32_t frameId, uint32_t bits, int on)
{
    framework *f = remoteFrame(frameId);
    if (!f) {
        logWarn("Invalid frameId %d", frameId);
        return -1;
    }
    if (on) {
        uint8_t body[4];
        // Changed before the message is built, since the other side is sent the complete mask and
        // not just the new bits: a mask of 2 with bits 4 goes out as 6.
        f->updateMask |= bits;
        wirePut32(body, f->updateMask);
        if (tolvar_remoteSendBase(f->ipcId, f->frameId, EVDIR_ONEWAY, BASE_UPDATE_MASK, body, 4) < 0) {
            logWarn("Could not update frameId %d", frameId);
            return -1;
        }
        return 0;
    }
    // Changes made while the bits were set were not reported, so the copy may be out of date.
    // Lifting them therefore asks for a full sync, which carries the new mask too; no
    // BASE_UPDATE_MASK is needed.
    f->updateMask &= ~bits;
    return sendSyncRequest(f, __func__);
}

int tolvar_frameMaskAll(int32_t frameId, int on)
{
    // Turning this off also lifts the dialog bit that a new record starts with, so it does not
    // bring back the starting mask.
    return maskNamed(__func__, frameId, FRAME_MASK_ALL, on);
}

int tolvar_frameMaskDialogs(int32_t frameId, int on)
{
    return maskNamed(__func__, frameId, FRAME_MASK_DIALOG, on);
}

int tolvar_frameMaskMenu(int32_t frameId, int on)
{
    return maskNamed(__func__, frameId, FRAME_MASK_MENU, on);
}

int tolvar_frameMaskTriggers(int32_t frameId, int on)
{
    return maskNamed(__func__, frameId, FRAME_MASK_TRIGGER, on);
}

int tolvar_frameMaskStateChanges(int32_t frameId, int on)
{
    // tolvar_frameRegisterRemote calls this with on = 0 when a framework returns with an unchanged
    // version, for the sake of the sync request that goes with it.
    return maskNamed(__func__, frameId, FRAME_MASK_STATE, on);
}

int tolvar_postRestart(int32_t plugId)
{
    // The same local priority route as in postRcOk, with the plug as destination. The event has no
    // body; its number alone says what is wanted.
    eventRoute route = {0, ROUTE_PRIORITY, plugId, 0};
    return tolvar_plugPostEvent(EVDIR_ONEWAY, BASE_RESTART, 1, &route, nullptr, 0);
}
