/*
 * Common events for state machines, and the dialog protocol.
 *
 * common_events maps each common event onto a local event of the receiving
 * state machine through the indexes of its definition and runs that event's
 * action in the current state.  An index of -1, or one outside the machine's
 * range, means the event is not handled.
 *
 * 804, 807 and 809 turn words of their body to host order in place, so they
 * are only ever sent to one state machine; the others may be broadcast and
 * leave the body as they found it.
 */
#include "framework/dialog.h"

#include "framework/frameworks.h"
#include "framework/graph_model.h"
#include "framework/log.h"
#include "framework/plug.h"
#include "storage/db.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

LOG_MODULE("FSM", LOG_ERR | LOG_WARN);

namespace
{

/* Tuples received from other frameworks, one per (frame, plug). */
struct cachedTuple {
    int32_t frame;
    int32_t plug;
    tuple *t; /* one allocation, freed with free() */
    int size; /* its size */
    cachedTuple *next;
};
cachedTuple *cacheHead = nullptr;

bool indexHandled(const FSMInfo *f, int32_t index)
{
    return index >= 0 && index < f->def.numEvents &&
           f->def.actionTable[(size_t)f->state * (size_t)f->def.numEvents + (size_t)index].action;
}

/*
 * Runs the action of a local index.  Logs `unhandled` (with plug id and
 * state) at information level when there is none.  With `transition` the
 * cell's next state is taken when the action returns 0.
 */
int32_t runIndex(FSMInfo *f, int32_t index, intptr_t value, uint8_t *payload, int32_t *len, bool transition,
                 const char *unhandled)
{
    if (!indexHandled(f, index)) {
        logInfo(unhandled, f->plugId, f->state);
        return 0;
    }
    const actionCell &cell = f->def.actionTable[(size_t)f->state * (size_t)f->def.numEvents + (size_t)index];
    int32_t zero = 0;
    actionArgs args;
    args.eventIndex = index;
    args.state = &f->state;
    args.value = value;
    args.payload = payload;
    args.payloadLen = len ? len : &zero;
    args.fsmData = f->fsmData;
    args.fsmInfo = f;
    int32_t next = cell.nextState;
    int32_t rc = cell.action(&args);
    if (f->inUse && transition && rc == 0 && next >= 0)
        f->state = next;
    return rc;
}

/* The record after a psEvent head, when the body holds a whole one. */
dialogRecord *recordOf(void *body)
{
    if (!body)
        return nullptr;
    psEvent *ev = (psEvent *)body;
    int32_t len = fromNet32(ev->payloadLen);
    if (len < (int32_t)sizeof(dialogRecord))
        return nullptr;
    return (dialogRecord *)ev->payload;
}

void fillEvent(psEvent &ev, int32_t dir, int32_t dstPlug, int32_t dstFrame, int32_t event, intptr_t value,
               const dialogRecord *rec, int32_t extra)
{
    memset(&ev, 0, PS_EVENT_HEAD);
    ev.dir = dir;
    ev.dstPlug = dstPlug;
    ev.dstFrame = dstFrame;
    ev.event = event;
    ev.value = value;
    ev.payloadLen = (int32_t)sizeof(dialogRecord) + extra;
    if (rec)
        memcpy(ev.payload, rec, sizeof *rec);
}

/* The owner's block: the state machine whose instance a plug id names. */
FSMInfo *ownerBlock(int32_t plugId, plugInstance **instOut)
{
    plugInstance *inst = tolvar_findInstance(plugId);
    if (!inst || (inst->flags & PLUG_FLAG_FREE))
        return nullptr;
    if (instOut)
        *instOut = inst;
    return (FSMInfo *)inst->userData;
}

/* Whether one of the owner's dialog slots holds the tuple: a release names the
 * tuple of the slot it was taken from, any of the three. */
bool holdsDialog(const FSMInfo *owner, const tuple *t)
{
    for (int slot = 0; slot < FSM_DIALOG_SLOTS; slot++)
        if (owner->def.dialog[slot] == t)
            return true;
    return false;
}

/*
 * The title of a dialog: the owner's name, or, for a tuple whose second field
 * is an integer, its third field's text (the wine's display name).
 */
const char *dialogTitle(plugInstance *inst, tuple *t)
{
    if (t) {
        fieldDesc *second = t->firstField.next;
        fieldDesc *third = second ? second->next : nullptr;
        if (second && second->Etype == ET_INT && third && tuple_isStringKind(third->Etype) && third->pValue)
            return (const char *)third->pValue;
    }
    return inst->name;
}

/*
 * A subscription within this process that found the owner's slot empty: an
 * owner that makes its tuples on demand (def.dialogBuild) fills the slot now,
 * on this thread, and the requester gets the tuple as if it had been set at
 * the instance's start.  The slot is written under the graph lock
 * (tolvarSetDialog), the only way the GUI thread reads it.
 */
void buildMissingDialog(dialogRecord *rec)
{
    if (rec->frame != 0 || rec->dialogTuple || rec->slot < 0 || rec->slot >= FSM_DIALOG_SLOTS)
        return;
    plugInstance *inst = nullptr;
    FSMInfo *owner = ownerBlock(rec->plug, &inst);
    if (!owner || !owner->inUse || !owner->def.dialogBuild || plugIdInstance(rec->plug) == 0)
        return;
    if (!owner->def.dialog[rec->slot] && owner->def.dialogBuild(owner, rec->slot) < 0) {
        logWarn("FSM %d: could not make the tuple of dialog slot %d", rec->plug, rec->slot);
        return;
    }
    rec->dialogTuple = (tuple *)owner->def.dialog[rec->slot];
    rec->title = dialogTitle(inst, rec->dialogTuple);
}

cachedTuple *cacheFind(int32_t frame, int32_t plug)
{
    for (cachedTuple *c = cacheHead; c; c = c->next)
        if (c->frame == frame && c->plug == plug)
            return c;
    return nullptr;
}

void cacheDrop(int32_t frame, int32_t plug)
{
    for (cachedTuple **p = &cacheHead; *p; p = &(*p)->next)
        if ((*p)->frame == frame && (*p)->plug == plug) {
            cachedTuple *gone = *p;
            *p = gone->next;
            logTrace("Freeing Tuple");
            free(gone->t);
            free(gone);
            return;
        }
}

/* 808: a request at the owner is answered with its serialised tuple; an
 * answer at the requester rebuilds the tuple and is handled as 807. */
int32_t dialogUpdate(FSMInfo *f, int32_t dir, void *body)
{
    dialogRecord *rec = recordOf(body);
    if (!rec)
        return -1;
    psEvent *ev = (psEvent *)body;
    if (dir == EVDIR_REQUEST) {
        tuple *t = (tuple *)f->def.dialog[0];
        psEvent answer;
        dialogRecord copy = *rec;
        copy.dialogTuple = nullptr;
        unsigned char *out = (unsigned char *)answer.payload + sizeof(dialogRecord);
        int n = t ? db_serialize(t, out, DIALOG_UPDATE_MAX_TUPLE) : 0;
        if (n < 0)
            return -1;
        fillEvent(answer, EVDIR_REPLY, rec->requesterPlug, rec->requesterFrame, COMMON_DIALOG_UPDATE, 0,
                  &copy, n);
        return tolvarPostEvent(f, &answer) < 0 ? -1 : 0;
    }
    if (dir == EVDIR_REPLY) {
        int32_t len = fromNet32(ev->payloadLen);
        int32_t frame = fromNet32(rec->frame);
        int32_t plug = fromNet32(rec->plug);
        int dataLen = len - (int)sizeof(dialogRecord);
        const unsigned char *data = ev->payload + sizeof(dialogRecord);
        cachedTuple *c = cacheFind(frame, plug);
        if (c) {
            logTrace("Reusing tuple");
            int size = c->size;
            tuple *t = db_deSerialize(data, c->t, &size, dataLen);
            if (!t)
                return -1;
            if (t != c->t) {
                logTrace("Tuple replaced");
                free(c->t);
                c->t = t;
                c->size = size;
            }
        } else {
            logTrace("Allocating new tuple");
            int size = 0;
            tuple *t = db_deSerialize(data, nullptr, &size, dataLen);
            if (!t)
                return -1;
            c = (cachedTuple *)calloc(1, sizeof *c);
            if (!c) {
                logError("Malloc failure, errno = %s", strerror(errno));
                free(t);
                return -1;
            }
            c->frame = frame;
            c->plug = plug;
            c->t = t;
            c->size = size;
            cachedTuple **tail = &cacheHead;
            while (*tail)
                tail = &(*tail)->next;
            *tail = c;
        }
        rec->dialogTuple = c->t;
        return -2; /* handled as a subscribe from here */
    }
    logWarn("Unsupported direction on DIALOG UPDATE: %d", dir);
    return 0;
}

} // namespace

void dialog_resetCache(void)
{
    while (cacheHead) {
        cachedTuple *next = cacheHead->next;
        free(cacheHead->t);
        free(cacheHead);
        cacheHead = next;
    }
}

int common_events(int32_t plugId, int32_t dir, int32_t event, intptr_t value, void *body, eventRoute *route,
                  void *fsmInfo)
{
    (void)route;
    (void)value;
    FSMInfo *f = (FSMInfo *)fsmInfo;
    if (!f) {
        logError("Invalid parameters");
        return -1;
    }
    logInfo("event = %d to FSM = %d", event, plugId);
    psEvent *ev = (psEvent *)body;
    /* Only the events from 805 on carry an event record; 800-804 bring a word
     * or a plug notice, which have no value word to read. */
    intptr_t word5 = ev && event >= COMMON_RECONFIG_START ? ev->value : 0;
    int32_t rc = 0;

    fsm_dispatchEnter();
    switch (event) {
    case COMMON_RC_OK:
    case COMMON_RC_OK_REMOTE: {
        int32_t result = 0;
        if (body)
            memcpy(&result, body, sizeof result);
        logTrace("RC = %d", result);
        logTrace("ok evt = %d", f->def.rcOkIndex);
        rc = runIndex(f, f->def.rcOkIndex, word5, nullptr, nullptr, true,
                      "FSM %d: Unhandled RC_OK event, state = %d");
        break;
    }
    case COMMON_IPC_CREATED:
    case COMMON_UNUSED_803: logWarn("Unhandled Common Event: %d", event); break;
    case COMMON_PLUG_NOTIFY: {
        if (!body)
            break;
        plugNotify *n = (plugNotify *)body;
        n->frameId = fromNet32(n->frameId);
        n->plugId = fromNet32(n->plugId);
        int32_t len = (int32_t)sizeof(plugNotify);
        logTrace("COMMON PLUG NOTIFY: menu = %d, dialog = %d", n->menu, n->dialog);
        if (n->menu) {
            rc = runIndex(f, f->def.menuIndex, 0, (uint8_t *)n, &len, true,
                          "FSM %d: Unhandled MENU event, state = %d");
        } else if (n->dialog) {
            dialogRecord rec;
            memset(&rec, 0, sizeof rec);
            rec.plug = n->plugId;
            if (n->frameId == 0) {
                int32_t recLen = (int32_t)sizeof rec;
                rc = runIndex(f, f->def.dialogUpdateIndex, 0, (uint8_t *)&rec, &recLen, true,
                              "FSM %d: Unhandled DIALOG update event, state = %d");
            } else {
                rec.requesterFrame = tolvar_myFrameId();
                rec.requesterPlug = plugId;
                rec.frame = toNet32(n->frameId);
                rec.plug = toNet32(n->plugId);
                psEvent req;
                fillEvent(req, EVDIR_REQUEST, n->plugId, n->frameId, COMMON_DIALOG_UPDATE, 0, &rec, 0);
                rc = tolvarPostEvent(f, &req) < 0 ? -1 : 0;
            }
        } else {
            rc = runIndex(f, f->def.notifyIndex, 0, (uint8_t *)n, &len, true,
                          "FSM %d: Unhandled NOTIFY event, state = %d");
        }
        break;
    }
    case COMMON_DIALOG_UPDATE:
    case COMMON_DIALOG_SUBSCRIBE: {
        if (event == COMMON_DIALOG_UPDATE) {
            int32_t u = dialogUpdate(f, dir, body);
            if (u != -2) {
                rc = u;
                break;
            }
        }
        dialogRecord *rec = recordOf(body);
        if (!rec) {
            logWarn("FSM %d: dialog event %d without its record", plugId, event);
            break;
        }
        rec->frame = fromNet32(rec->frame);
        rec->plug = fromNet32(rec->plug);
        rec->hostId = fromNet32(rec->hostId);
        buildMissingDialog(rec);
        logTrace("subscribe tuple = 0x%lx, frame = %d, plug = %d", (unsigned long)(uintptr_t)rec->dialogTuple,
                 rec->frame, rec->plug);
        int32_t len = (int32_t)sizeof *rec;
        rc = runIndex(f, f->def.dialogSubscribeIndex, word5, (uint8_t *)rec, &len, true,
                      "FSM %d: Unhandled dialog subscribe event, state = %d");
        break;
    }
    case COMMON_DIALOG_RELEASE: {
        dialogRecord *rec = recordOf(body);
        if (!rec) {
            logWarn("FSM %d: dialog event %d without its record", plugId, event);
            break;
        }
        rec->frame = fromNet32(rec->frame);
        rec->plug = fromNet32(rec->plug);
        int32_t save = (int32_t)word5;
        logInfo("release tuple = 0x%lx, frame = %d, plug = %d, bSave = %d, (%d, %d)",
                (unsigned long)(uintptr_t)rec->dialogTuple, rec->frame, rec->plug, save,
                f->def.dialogReleaseIndex, f->state);
        int32_t len = (int32_t)sizeof *rec;
        rc = runIndex(f, f->def.dialogReleaseIndex, save, (uint8_t *)rec, &len, true,
                      "FSM %d: Unhandled dialog release event, state = %d");
        if (rec->frame != 0) {
            cacheDrop(rec->frame, rec->plug);
            break;
        }
        /* The owner learns of the release (and whether to save) directly.  A
         * plug id may have been freed and reused since the dialog opened: only
         * the instance whose dialog tuple this is receives it. */
        plugInstance *inst = nullptr;
        FSMInfo *owner = ownerBlock(rec->plug, &inst);
        if (!owner || !owner->inUse || owner == f)
            break;
        if (rec->dialogTuple && !holdsDialog(owner, rec->dialogTuple)) {
            logWarn("Release of a dialog that plug %d no longer owns", rec->plug);
            break;
        }
        len = (int32_t)sizeof *rec;
        runIndex(owner, owner->def.dialogReleaseIndex, save, (uint8_t *)rec, &len, true,
                 "FSM %d: Unhandled dialog release event, state = %d");
        break;
    }
    case COMMON_TIMER_TICK:
        logTrace("timer tick evt = %d", f->def.timerTickIndex);
        rc = runIndex(f, f->def.timerTickIndex, word5, nullptr, nullptr, true,
                      "FSM %d: Unhandled TIMER_TICK event, state = %d");
        break;
    case COMMON_DELETE:
        logTrace("delete evt = %d", f->def.deleteIndex);
        rc = runIndex(f, f->def.deleteIndex, word5, nullptr, nullptr, false,
                      "FSM %d: Unhandled DELETE event, state = %d");
        break;
    case COMMON_HIDE: {
        logTrace("hide evt = %d", f->def.hideIndex);
        /* The action gets the payload and its length in host order; the
         * body keeps its own word for the next receiver of a broadcast. */
        int32_t len = ev ? fromNet32(ev->payloadLen) : 0;
        rc = runIndex(f, f->def.hideIndex, word5, ev ? ev->payload : nullptr, &len, false,
                      "FSM %d: Unhandled HIDE event, state = %d");
        break;
    }
    case COMMON_LIST:
        logTrace("list evt = %d", f->def.listIndex);
        rc = runIndex(f, f->def.listIndex, word5, nullptr, nullptr, false,
                      "FSM %d: Unhandled LIST event, state = %d");
        break;
    default: logWarn("FSM %d: Unknown Common Event: %d", plugId, event); break;
    }
    if (f->inUse)
        logInfo("FSM %d: resulting state = %d", plugId, f->state);
    fsm_dispatchLeave();
    return rc;
}

/* ---- the dialog calls ------------------------------------------------------ */

int tolvarGetDialog(int32_t frameId, int32_t plugId, int slot, FSMInfo *requester, int subscribe,
                    int32_t hostId)
{
    logTrace("called, frameId = %d, plugId = %d", frameId, plugId);
    if (slot < 0 || slot >= FSM_DIALOG_SLOTS || !requester)
        return -1;
    if (frameId == 0 || frameId == tolvar_myFrameId()) {
        graph_lock(0);
        plugInstance *inst = nullptr;
        FSMInfo *owner = ownerBlock(plugId, &inst);
        if (!owner) {
            graph_unlock(0);
            logWarn("Cannot find data for plugId = %d", plugId);
            return -1;
        }
        if (subscribe)
            tolvar_frameDialogSubscribe(0, requester->plugId, 0, plugId);
        dialogRecord rec;
        memset(&rec, 0, sizeof rec);
        rec.plug = toNet32(plugId);
        rec.dialogTuple = (tuple *)owner->def.dialog[slot];
        rec.title = dialogTitle(inst, rec.dialogTuple);
        rec.hostId = toNet32(hostId);
        rec.slot = slot;
        rec.noTupleEvent = owner->def.dialogSubscribeIndex;
        graph_unlock(0);
        psEvent ev;
        fillEvent(ev, EVDIR_ONEWAY, requester->plugId, 0, COMMON_DIALOG_SUBSCRIBE, 0, &rec, 0);
        return tolvarPostEvent(requester, &ev) < 0 ? -1 : 0;
    }
    if (!tolvar_frameGetPlugCfg(frameId, plugId))
        return -1;
    if (subscribe)
        tolvar_frameDialogSubscribe(0, requester->plugId, frameId, plugId);
    dialogRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.requesterFrame = tolvar_myFrameId();
    rec.requesterPlug = requester->plugId;
    rec.frame = toNet32(frameId);
    rec.plug = toNet32(plugId);
    rec.hostId = toNet32(hostId);
    psEvent ev;
    fillEvent(ev, EVDIR_REQUEST, plugId, frameId, COMMON_DIALOG_UPDATE, 0, &rec, 0);
    return tolvarPostEvent(requester, &ev) < 0 ? -1 : 0;
}

int tolvarReleaseDialog(int32_t frameId, int32_t plugId, int slot, FSMInfo *requester, int unsubscribe,
                        int save)
{
    if (slot < 0 || slot >= FSM_DIALOG_SLOTS || !requester)
        return -1;
    graph_lock(0);
    FSMInfo *cfg = (FSMInfo *)tolvar_frameGetPlugCfg(frameId, plugId);
    if (!cfg) {
        graph_unlock(0);
        return -1;
    }
    if (unsubscribe)
        tolvar_frameDialogUnSubscribe(0, requester->plugId, frameId, plugId);
    dialogRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.frame = toNet32(frameId == tolvar_myFrameId() ? 0 : frameId);
    rec.plug = toNet32(plugId);
    FSMInfo *owner = frameId == 0 || frameId == tolvar_myFrameId() ? ownerBlock(plugId, nullptr) : nullptr;
    if (owner)
        rec.dialogTuple = (tuple *)owner->def.dialog[slot];
    graph_unlock(0);
    psEvent ev;
    fillEvent(ev, EVDIR_ONEWAY, requester->plugId, 0, COMMON_DIALOG_RELEASE, save, &rec, 0);
    if (tolvarPostEvent(requester, &ev) < 0) {
        logError("Could not post the release of the dialog of plug %d", plugId);
        return -1;
    }
    return 0;
}

int tolvarSetDialog(FSMInfo *fsmInfo, int slot, tuple *t)
{
    if (!fsmInfo || slot < 0 || slot >= FSM_DIALOG_SLOTS) {
        logWarn("Bad parameters, info = 0x%lx, dialog = %d", (unsigned long)(uintptr_t)fsmInfo, slot);
        return -1;
    }
    /* The GUI thread reads the slots under the graph lock. */
    graph_lock(0);
    fsmInfo->def.dialog[slot] = t;
    graph_unlock(0);
    return 0;
}

int tolvarIsDialogPresent(int32_t frameId, int32_t plugId, int slot)
{
    if (slot < 0 || slot >= FSM_DIALOG_SLOTS)
        return -1;
    int present;
    if (frameId == 0 || frameId == tolvar_myFrameId()) {
        graph_lock(0);
        FSMInfo *f = ownerBlock(plugId, nullptr);
        /* An instance whose tuples are made on demand has a dialog to show before it is made. */
        bool onDemand = f && f->def.dialogBuild && plugIdInstance(plugId) != 0;
        present = f ? (f->def.dialog[slot] || onDemand ? 1 : 0) : -1;
        graph_unlock(0);
    } else {
        /* Another framework's record holds no state machine: its plug's
         * dialog slots are not known here (the dialog comes with 808). */
        present = tolvar_frameGetPlugCfg(frameId, plugId) ? 0 : -1;
    }
    if (present < 0)
        logWarn("Cannot find data for plugId = %d", plugId);
    return present;
}

int tolvarChangeDialog(FSMInfo *fsmInfo)
{
    if (!fsmInfo) {
        logWarn("Invalid parameters");
        return -1;
    }
    logTrace("FSM %d", fsmInfo->plugId);
    int rc = tolvar_plugDialog(fsmInfo->plugId);
    tolvar_plugClearDialog(fsmInfo->plugId);
    return rc;
}
