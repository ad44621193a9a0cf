/*
 * guiMain: events 2000-2051 in, GUI commands out (see gui_main.h).
 *
 * Every command writer follows one pattern: check the request record, fill a
 * zeroed GuiCommand, send it once.  A failed send is logged ("send call: %s")
 * and the action fails; nothing is retried.  Ids taken for a command stay
 * taken when its send fails: a dialog or list id is never given twice, and
 * a graph id only comes back when the GUI reports its window gone (2032).
 *
 * The dialog subscriptions are a singly linked list, newest first.  Lookups
 * take the newest match, except the release, which takes the oldest: after
 * a details pane's record is replaced, the old node stays until the pane
 * reports it closed, and that report must release the old node.
 *
 * Module state belongs to the framework thread; tolvarGuiInit runs on the
 * main thread before that thread exists.
 */
#include "gui/bridge/gui_main.h"

#include "framework/dialog.h"
#include "framework/event_manager.h"
#include "framework/fsm.h"
#include "framework/fsm_services.h"
#include "framework/graph_model.h"
#include "framework/log.h"
#include "framework/plug.h"
#include "gui/bridge/bridge_utils.h"
#include "gui/bridge/gui_channel.h"
#include "gui/bridge/gui_command.h"
#include "gui/bridge/gui_handshake.h"
#include "storage/tuple.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Turns the framework's GUI events into commands for the main thread and keeps the records those
// commands need. tolvarGuiInit builds the action table, registers the state machine and clears the
// module state; tolvarGuiStart then runs the handshake on the framework thread. The
// create-connection event opens the channel and leads from idle to connected, and the connected
// event leads on to running, where the largest set of actions applies. An action typically reads
// its request in the event's payload, fills a command and hands it to send. Ids, graph flags and
// dialog subscriptions tie later events to windows created earlier.
LOG_MODULE("guiMain", LOG_ERR | LOG_WARN);

namespace
{

enum { STATE_IDLE = 0, STATE_CONNECTED = 1, STATE_RUNNING = 2, NUM_STATES = 3 };
enum { TEMP_DIR_SIZE = 1024 };

/* Button masks of a subscribed record dialog. */
enum {
    MASK_CLOSE_ONLY = 0x88,    /* Close, four-column form */
    MASK_SAVE_CANCEL = 0x1084, /* Save, Cancel, four-column form */
    MASK_USER_BUTTONS = 0x8000,
};

// Ties one shown record dialog to the plug, in its frame, that supplied the record. Nodes are
// malloc'ed by actionSubscribeDialog and freed by unlinkAndFree; the tuple is merely pointed to
// and is not freed with the node.
struct DialogSubscription {
    int32_t frame;
    int32_t plug;
    tuple *dialogTuple;
    int32_t dialog;
    int32_t host;
    DialogSubscription *next;
};

FSMInfo *handle = nullptr;
// One counter serves record dialogs and list dialogs, so an id names one window of either kind. It
// starts at 9, above the graph window ids 1 to 8.
int32_t nextDialogId = GUI_DIALOG_ID_FIRST;
// Indexed by the graph id itself: nine slots for the ids 1 to 8, with slot 0 unused.
bool graphIdTaken[GUI_GRAPH_ID_LAST + 1];
/* A list went to the window: from then on its List and Thumbnails tabs can fall behind the cellar. */
bool graphListed[GUI_GRAPH_ID_LAST + 1];
DialogSubscription *subscriptions = nullptr;
GuiCommand statusLine;
char tempDir[TEMP_DIR_SIZE];
// One cell per state and event index. It has static storage because tolvarGuiInit registers its
// address.
actionCell table[NUM_STATES * GUI_EVENT_COUNT];

// True for a dialog in a window of its own, false for one shown in a details pane. Host 0 or 1
// gives true; host 101, the pane of window 1, gives false. The two kinds are closed in different
// ways, so the subscribe and release actions ask this first.
bool ownDialog(const DialogSubscription *n)
{
    return n->host >= 0 && n->host <= GUI_GRAPH_ID_LAST;
}

// Takes the full-width event value, so that the range is checked before the value is narrowed to
// 32 bits or used as an array index.
bool validGraphId(intptr_t id)
{
    return id >= GUI_GRAPH_ID_FIRST && id <= GUI_GRAPH_ID_LAST;
}

/* The request record of an event, or null when the payload is missing or short. */
template <typename T> T *requestOf(actionArgs *a)
{
    if (!a->payload || !a->payloadLen || *a->payloadLen < (int32_t)sizeof(T))
        return nullptr;
    // Points into the event's own payload instead of copying it. The create actions rely on this:
    // they write the new id back through the pointer, where the requester reads it.
    return reinterpret_cast<T *>(a->payload);
}

// Declares name in the calling action and returns -1 from that action when the payload does not
// fit. It expects the action's parameter to be called a.
#define REQUEST_OR_FAIL(type, name)                                                                          \
    type *name = requestOf<type>(a);                                                                         \
    if (!name) {                                                                                             \
        logWarn("Given NULL parameters");                                                                    \
        return -1;                                                                                           \
    }

// Zeroing first is what gives the unused words their meaning: an event word left at 0 means no
// event, and a null address means nothing given. Fill a command from here instead of from an
// uninitialised record.
GuiCommand newCommand(int32_t code)
{
    GuiCommand c;
    memset(&c, 0, sizeof c);
    c.code = code;
    c.handle = handle;
    return c;
}

// The channel copies the record, so c may be a local variable. What its addresses point to is not
// copied and has to outlive the call. On failure errno comes from tolvarGuiSend, for example
// ENOTCONN before the main thread has accepted the connection.
int send(const GuiCommand &c, const char *caller)
{
    if (tolvarGuiSend(&c, (int)sizeof c) != (int)sizeof c) {
        logWarnAs(caller, "send call: %s", strerror(errno));
        return -1;
    }
    return 0;
}
// A macro, so that __func__ expands in the action and the log names that action instead of send.
#define SEND(c) send(c, __func__)

/* A command that names only its code and the target word. */
int sendTargeted(int32_t code, intptr_t target, const char *caller)
{
    GuiCommand c = newCommand(code);
    c.target = (int32_t)target;
    return send(c, caller);
}

int postTo(int32_t frame, int32_t plug, int32_t event)
{
    return guiPostEvent(handle, frame, plug, event, 0);
}

DialogSubscription *findByPlug(int32_t frame, int32_t plug)
{
    for (DialogSubscription *n = subscriptions; n; n = n->next)
        if (n->frame == frame && n->plug == plug)
            return n;
    return nullptr;
}

// Runs through the whole list and keeps the last match. New nodes go in at the head, so the last
// match is the oldest.
DialogSubscription *findOldestByPlug(int32_t frame, int32_t plug)
{
    DialogSubscription *found = nullptr;
    for (DialogSubscription *n = subscriptions; n; n = n->next)
        if (n->frame == frame && n->plug == plug)
            found = n;
    return found;
}

DialogSubscription *findByTuple(const tuple *t)
{
    for (DialogSubscription *n = subscriptions; n; n = n->next)
        if (n->dialogTuple == t)
            return n;
    return nullptr;
}

void unlinkAndFree(DialogSubscription *node)
{
    // p points at the link that leads to the current node, so removing the head needs no case of
    // its own. A node that is not in the list is left alone.
    for (DialogSubscription **p = &subscriptions; *p; p = &(*p)->next)
        if (*p == node) {
            *p = node->next;
            free(node);
            return;
        }
}

bool allReadOnly(const tuple *t)
{
    // The first field is part of the tuple itself, so at least one field is looked at. A single
    // writable field is enough for false, which gives the dialog its Save and Cancel buttons.
    for (const fieldDesc *f = &t->firstField; f; f = f->next)
        if (!f->bReadOnly)
            return false;
    return true;
}

/* ---- connection ---------------------------------------------------------- */

int32_t actionCreateConn(actionArgs *)
{
    logTrace("called");
    if (tolvarGuiSockInit() < 0) {
        logWarn("socket call: %s", strerror(errno));
        return -1;
    }
    // Asking to connect leaves the channel pending, and sends fail until the main thread has
    // accepted. This wait takes the guiReady post made after the accept; the earlier post was
    // taken by tolvarGuiThreadSetup.
    return guiReadyWait() == 0 ? 0 : -1;
}

// Exists for its table row: the event carries no work, but its row moves the machine from
// connected to running.
int32_t actionNoop(actionArgs *)
{
    logTrace("called");
    return 0;
}

/* ---- record dialogs, boxes, progress ------------------------------------- */

int32_t actionCreateDialog(actionArgs *a)
{
    logTrace("called");
    REQUEST_OR_FAIL(dialogParm, p);
    /* The command needs the tuple's user-button events: a request without one is refused. */
    if (!p->dialogTuple) {
        logWarn("Given NULL parameters");
        return -1;
    }
    GuiCommand c = newCommand(GUI_CREATE_DIALOG);
    // The event's value is the button mask, passed on as the requester gave it.
    c.value = (int32_t)a->value;
    c.target = nextDialogId++;
    c.host = 1;
    c.title = p->title;
    c.event = p->closeEvent;
    c.prevEvent = p->prevEvent;
    c.nextEvent = p->nextEvent;
    c.deleteEvent = p->reservedEvents[0];
    // The request has five reserved words and the command four. Word 0 went into deleteEvent
    // above, so words 1 to 4 land in slots 0 to 3.
    for (int i = 0; i < 4; i++)
        c.reservedEvents[i] = p->reservedEvents[i + 1];
    c.userEvent1 = p->dialogTuple->userEvent1;
    c.userEvent2 = p->dialogTuple->userEvent2;
    c.data = p->dialogTuple;
    if (SEND(c) < 0)
        return -1;
    // Written after the send succeeded, so a failed request keeps its old dialogId. The id itself
    // is used up either way.
    p->dialogId = c.target;
    return 0;
}

int32_t actionDeleteDialog(actionArgs *a)
{
    logTrace("called");
    return sendTargeted(GUI_DELETE_DIALOG, a->value, __func__);
}

int32_t actionUpdateDialog(actionArgs *a)
{
    logTrace("called");
    return sendTargeted(GUI_UPDATE_DIALOG, a->value, __func__);
}

/* Commands 6, 7 and 8: one box each. */
int messageBox(actionArgs *a, int32_t code, const char *caller)
{
    // Uses requestOf directly instead of the macro, so that the warning carries the name of the
    // calling action.
    messageParm *p = requestOf<messageParm>(a);
    if (!p) {
        logWarnAs(caller, "Given NULL parameters");
        return -1;
    }
    GuiCommand c = newCommand(code);
    c.host = p->host;
    c.title = p->title;
    c.data = (void *)p->text;
    c.replyPlug = p->replyPlug;
    c.flag = p->number;
    c.event = p->event;
    return send(c, caller);
}

int32_t actionInfoDialog(actionArgs *a)
{
    logTrace("called");
    return messageBox(a, GUI_INFO_DIALOG, __func__);
}

int32_t actionWarnDialog(actionArgs *a)
{
    logTrace("called");
    return messageBox(a, GUI_WARN_DIALOG, __func__);
}

int32_t actionErrDialog(actionArgs *a)
{
    logTrace("called");
    return messageBox(a, GUI_ERR_DIALOG, __func__);
}

// Here number is the maximum and event is the one posted on cancel; in actionProgressUpd number is
// the new value. With a maximum of 200, for instance, an update carrying 50 stands at a quarter.
int32_t actionProgressDialog(actionArgs *a)
{
    logTrace("called");
    REQUEST_OR_FAIL(messageParm, p);
    GuiCommand c = newCommand(GUI_PROGRESS_DIALOG);
    c.host = p->host;
    c.title = p->title;
    c.data = (void *)p->text;
    c.value = p->number;
    c.event = p->event;
    return SEND(c);
}

int32_t actionProgressUpd(actionArgs *a)
{
    logTrace("called");
    REQUEST_OR_FAIL(messageParm, p);
    GuiCommand c = newCommand(GUI_PROGRESS_UPD);
    c.host = p->host;
    c.data = (void *)p->text;
    c.value = p->number;
    return SEND(c);
}

int32_t actionProgressClose(actionArgs *a)
{
    logTrace("called");
    GuiCommand c = newCommand(GUI_PROGRESS_CLOSE);
    // This event needs no payload: its value is the host that the progress dialog was opened for.
    c.host = (int32_t)a->value;
    return SEND(c);
}

int32_t actionChoiceDialog(actionArgs *a)
{
    logTrace("called");
    REQUEST_OR_FAIL(messageParm, p);
    GuiCommand c = newCommand(GUI_CHOICE_DIALOG);
    c.host = p->host;
    c.title = p->title;
    c.data = (void *)p->text;
    c.data2 = (void *)p->text2;
    c.replyPlug = p->replyPlug;
    c.event = p->event;
    return SEND(c);
}

int32_t actionHtmlDialog(actionArgs *a)
{
    logTrace("called");
    REQUEST_OR_FAIL(messageParm, p);
    GuiCommand c = newCommand(GUI_HTML_DIALOG);
    c.host = p->host;
    c.title = p->title;
    // The link box takes its URL in text2, while the chooser above passes its second text in
    // data2. The request field is the same, the command word is not.
    c.text2 = p->text2;
    c.data = (void *)p->text;
    c.replyPlug = p->replyPlug;
    c.event = p->event;
    return SEND(c);
}

int32_t actionClearDialog(actionArgs *a)
{
    logTrace("called");
    GuiCommand c = newCommand(GUI_CLEAR_DIALOG);
    c.value = (int32_t)a->value;
    c.host = 1;
    return SEND(c);
}

/* ---- list dialogs -------------------------------------------------------- */

int32_t actionCreateList(actionArgs *a)
{
    logTrace("called");
    REQUEST_OR_FAIL(listDialogParm, p);
    GuiCommand c = newCommand(GUI_CREATE_LIST);
    c.value = p->mode;
    c.target = nextDialogId++;
    c.host = 1;
    c.title = p->title;
    c.text2 = p->header;
    c.replyPlug = p->replyPlug;
    c.number = p->count;
    c.event = p->event;
    // The mode decides which address is meaningful: 0 sends the column tuple, anything else the
    // text array, whose length is in number.
    c.data = p->mode ? (void *)p->texts : (void *)p->columns;
    if (SEND(c) < 0)
        return -1;
    // This word lies where listRequest has its id, so the owner can send the same record on as the
    // payload for actionUpdateList.
    p->listId = c.target;
    return 0;
}

int32_t actionDeleteList(actionArgs *a)
{
    logTrace("called");
    return sendTargeted(GUI_DELETE_LIST, a->value, __func__);
}

int32_t actionUpdateList(actionArgs *a)
{
    logTrace("called");
    REQUEST_OR_FAIL(listRequest, p);
    GuiCommand c = newCommand(GUI_UPDATE_LIST);
    c.target = p->id;
    c.value = p->count;
    c.tab = p->thumbnails;
    c.data = p->rows;
    // The id may name a graph window or a list dialog. For graph windows (1 to 8) the flag tells
    // changedCommand that the tabs now hold rows that can go out of date; ids from 9 on have no
    // slot in the array.
    if (validGraphId(p->id))
        graphListed[p->id] = true;
    return SEND(c);
}

/* ---- dialog subscriptions ------------------------------------------------ */

int32_t actionShowDialog(actionArgs *a)
{
    logTrace("called");
    /* A plug id, not an FSMInfo: the wine may be deleted before this is handled, and then
     * the lookup below fails instead of reading a freed block. */
    if (a->value < 0 || a->value > INT32_MAX)
        return -1;
    int32_t plug = (int32_t)a->value;
    // The plug is looked up by id in this framework (frame 0), and guiMain's handle goes along as
    // the asking side. A failed lookup becomes -1 here.
    return tolvarGetDialog(0, plug, 0, handle, 1, 0) < 0 ? -1 : 0;
}

// Shows a plug's record. With no tuple it posts the plug's noTupleEvent, if there is one. With the
// same tuple already in a window of its own, it refreshes or keeps that dialog. Otherwise any
// earlier dialog of the plug is closed first and a new one is created and put at the head of the
// list.
int32_t actionSubscribeDialog(actionArgs *a)
{
    logTrace("called");
    REQUEST_OR_FAIL(dialogRecord, p);
    if (!p->dialogTuple) {
        if (p->noTupleEvent > 0)
            return postTo(p->frame, p->plug, p->noTupleEvent);
        logWarn("NULL tuple parameter");
        return -1;
    }
    DialogSubscription *n = findByPlug(p->frame, p->plug);
    // Reuse needs the same tuple and a dialog in its own window. A record in a details pane is
    // sent again even when its tuple is unchanged, because the pane may have shown something else
    // since.
    if (n && n->dialogTuple == p->dialogTuple && ownDialog(n)) {
        if (p->frame != 0)
            return sendTargeted(GUI_UPDATE_DIALOG, n->dialog, __func__);
        logInfo("Called for existing dialog");
        // The record keeps its existing window although a details pane was asked for: a clear
        // command with value 0 goes out for the window's own host, and no second dialog is made.
        if (p->hostId > GUI_DETAILS_HOST_BASE) {
            GuiCommand clear = newCommand(GUI_CLEAR_DIALOG);
            clear.host = n->host;
            return SEND(clear);
        }
        return 0;
    }
    if (n) {
        logTrace("Deleting existing dialog to replace it, frame = %d, plug = %d", p->frame, p->plug);
        // The old node stays linked here, so for a while the plug has two. If dialog 9 in pane 101
        // is replaced by dialog 10, the list holds 10 before 9; updates find 10, and the release
        // that follows the pane's report takes 9.
        if (!ownDialog(n)) {
            /* The pane reports its record closed, which releases this node through 809. */
            GuiCommand clear = newCommand(GUI_CLEAR_DIALOG);
            clear.value = 1;
            clear.host = n->host;
            if (SEND(clear) < 0)
                return -1;
        } else {
            if (sendTargeted(GUI_DELETE_DIALOG, n->dialog, __func__) < 0)
                return -1;
            // Freed at once, after the delete command went out. If that send fails, the node
            // stays, still matching the dialog on the screen.
            unlinkAndFree(n);
        }
    }
    tuple *t = p->dialogTuple;
    GuiCommand c = newCommand(GUI_CREATE_DIALOG);
    // The buttons follow from the record. An editable record with a user label gets 0x1084 |
    // 0x8000 = 0x9084, a read-only one without a label plain 0x88.
    c.value = allReadOnly(t) ? MASK_CLOSE_ONLY : MASK_SAVE_CANCEL;
    if (t->userLabel1 && t->userLabel1[0])
        c.value |= MASK_USER_BUTTONS;
    c.target = nextDialogId++;
    c.host = p->hostId;
    c.title = p->title;
    // The dialog's answers come back to guiMain and not to the plug. actionCloseDialog and
    // actionUserDialog then find the plug by the tuple that comes with the answer.
    c.event = GUI_EV_CLOSE_DIALOG;
    c.userEvent1 = GUI_EV_USER_DIALOG;
    c.data = t;
    if (SEND(c) < 0)
        return -1;
    // The node is made after the send, so a command that could not go out leaves no subscription
    // behind.
    DialogSubscription *node = (DialogSubscription *)malloc(sizeof *node);
    if (!node) {
        logError("Cannot get storage, errno = %s", strerror(errno));
        return -1;
    }
    *node = DialogSubscription{p->frame, p->plug, t, c.target, p->hostId, subscriptions};
    // Going in at the head keeps the list newest first, which findByPlug, findByTuple and
    // findOldestByPlug all rely on.
    subscriptions = node;
    return 0;
}

int32_t actionTriggerDialog(actionArgs *a)
{
    logTrace("called");
    REQUEST_OR_FAIL(dialogRecord, p);
    // Takes the newest node, so the update reaches the dialog now showing the record and not one
    // that is still being replaced. A plug without a dialog is logged but is no failure.
    DialogSubscription *n = findByPlug(p->frame, p->plug);
    if (!n) {
        logWarn("Did not find entry for frame %d, plug %d", p->frame, p->plug);
        return 0;
    }
    logTrace("Updating dialog, frame = %d, plug = %d", p->frame, p->plug);
    return sendTargeted(GUI_UPDATE_DIALOG, n->dialog, __func__);
}

int32_t actionReleaseDialog(actionArgs *a)
{
    logTrace("called");
    REQUEST_OR_FAIL(dialogRecord, p);
    DialogSubscription *n = findOldestByPlug(p->frame, p->plug);
    if (!n) {
        logWarn("Did not find entry for frame %d, plug %d", p->frame, p->plug);
        return 0;
    }
    // A dialog with its own window is told to close. For a details pane no command is sent: the
    // pane's record was cleared or replaced there, and just the node is left to drop.
    if (ownDialog(n)) {
        logTrace("Deleting dialog, frame = %d, plug = %d", p->frame, p->plug);
        if (sendTargeted(GUI_DELETE_DIALOG, n->dialog, __func__) < 0)
            return -1;
    }
    // Reached when the delete went out or none was needed; after a failed send the node stays in
    // the list.
    unlinkAndFree(n);
    return 0;
}

int32_t actionCloseDialog(actionArgs *a)
{
    logTrace("called");
    dialogCloseParm *p = requestOf<dialogCloseParm>(a);
    if (!p || !p->dialogTuple) {
        logWarn("NULL tuple parameter");
        return -1;
    }
    DialogSubscription *n = findByTuple(p->dialogTuple);
    if (!n) {
        logWarn("Did not find entry for tuple 0x%lx", (unsigned long)(uintptr_t)p->dialogTuple);
        return 0;
    }
    // Passes the user's choice on to the plug: the value is 1 after OK or Save and 0 after Cancel
    // or Close. The node is not freed here; that is left to actionReleaseDialog.
    return tolvarReleaseDialog(n->frame, n->plug, 0, handle, 1, (int)a->value);
}

int32_t actionUserDialog(actionArgs *a)
{
    logTrace("called");
    dialogCloseParm *p = requestOf<dialogCloseParm>(a);
    if (!p || !p->dialogTuple) {
        logWarn("NULL tuple parameter");
        return -1;
    }
    DialogSubscription *n = findByTuple(p->dialogTuple);
    if (!n) {
        logWarn("Did not find entry for tuple 0x%lx", (unsigned long)(uintptr_t)p->dialogTuple);
        return 0;
    }
    // The GUI reports the press with guiMain's own event number. The number the plug expects is in
    // its tuple, and it is posted to the plug found through the subscription.
    return postTo(n->frame, n->plug, p->dialogTuple->userEvent1);
}

int32_t actionPlugNotify(actionArgs *a)
{
    logTrace("called");
    REQUEST_OR_FAIL(plugNotify, p);
    // Starts are of no interest; the rest is for a plug that has ended, whose dialog must not
    // outlive it. A plug without a subscription needs nothing.
    if (p->started)
        return 0;
    DialogSubscription *n = findByPlug(p->frameId, p->plugId);
    if (!n)
        return 0;
    return tolvarReleaseDialog(p->frameId, p->plugId, 0, handle, 1, 0);
}

/* ---- graph windows ------------------------------------------------------- */

int32_t actionCreateGraph(actionArgs *a)
{
    logTrace("called");
    logTrace("Msg size = %d, parm size = %d", (int)sizeof(GuiCommand), (int)sizeof(createGraphParm));
    REQUEST_OR_FAIL(createGraphParm, p);
    GuiCommand c = newCommand(GUI_CREATE_GRAPH);
    c.value = (int32_t)a->value;
    c.width = p->width;
    c.height = p->height;
    c.x = p->x;
    c.y = p->y;
    c.tab = p->tab;
    c.sash1 = p->sashPos;
    c.sash2 = p->sashListPos;
    c.columnOrder = p->listCtrl;
    c.formOrder = p->formCtrl;
    c.columnWidths = p->colWidths;
    c.sortColumn = p->sortCol;
    c.title = p->title;
    c.openDbEvent = p->openDbEvent;
    c.zoom = p->zoom;
    c.stretch = p->stretch;
    c.typedChildren = p->typedChildren;
    c.offerOpen = p->offerOpen;
    c.columnMask = (int32_t)p->colMask;
    c.schema = p->record;
    c.data = (void *)p->items;
    c.data2 = (void *)p->filterItems;

    int32_t id = GUI_GRAPH_ID_FIRST;
    // Picks the lowest free id: with 1 and 3 taken, the new window gets 2. The range test comes
    // first, so the array is not read at index 9 when all eight ids are taken.
    while (id <= GUI_GRAPH_ID_LAST && graphIdTaken[id])
        id++;
    if (id > GUI_GRAPH_ID_LAST) {
        logWarn("Out of graph ids");
        return -1;
    }
    graphIdTaken[id] = true;
    // An id can be used again after its window closed, so the flag of the former window must not
    // carry over to the new one.
    graphListed[id] = false;
    c.target = id;
    c.number = p->startNode ? tolvarGetMyId(p->startNode) : -1;
    // The owner is the plug that hears of closing, refreshing and deleting. Without one the three
    // event words stay 0, meaning no event, and the plug id is -1.
    if (p->owner) {
        c.ownerPlug = tolvarGetMyId(p->owner);
        c.closeEvent = p->closeEvent;
        c.event = p->refreshEvent;
        c.deleteEvent = p->deleteEvent;
    } else {
        c.ownerPlug = -1;
    }
    if (SEND(c) < 0)
        return -1;
    // The requester learns the id here, after the command went out. The id was marked as taken
    // before the send and stays so if the send fails.
    p->graphId = id;
    logTrace("Created graph with id = %d", id);
    return 0;
}

int32_t actionDeleteGraph(actionArgs *a)
{
    logTrace("called");
    if (!validGraphId(a->value)) {
        logWarn("Invalid graph id = %d", (int)a->value);
        return -1;
    }
    // The id remains taken after this. It becomes free in actionFreeGraph, when the window has
    // reported that it is gone, so a new window cannot get the id of one that is still closing.
    return sendTargeted(GUI_DELETE_GRAPH, a->value, __func__);
}

/*
 * Reads and clears one view's changed state; 16 for a new layout, 17 for a redraw, 0 for none.
 * A view is tracked only from its first layout on: a window that never laid out its graph (no
 * Graph tab, or that tab not shown yet) has no state that could say it is up to date, while its
 * List and Thumbnails tabs show the very wines and filters that changed.  Such a window gets 16,
 * which refreshes its current tab, once it has had a list: until then the first list, which its
 * owner sends by itself after everything already queued, is still to come and shows every change.
 */
int32_t changedCommand(int32_t id)
{
    // Both questions are asked under one hold of the lock, so the view's existence and its changed
    // state belong to the same moment.
    graph_lock(0);
    bool untracked = graph_rootOf(nullptr) && !graph_findView(id, nullptr);
    // For an untracked view the flag itself serves as the state: listed gives 1 and so
    // GUI_GRAPH_UPDATE, not listed gives 0 and so nothing. No changed state is cleared on this
    // path, so a listed window gets the command again on the next call while it stays untracked.
    int state = untracked ? graphListed[id] : graph_getIfChanged(id, 1, nullptr);
    graph_unlock(0);
    if (state == 0) {
        logTrace("Graph %d has not changed", id);
        return 0;
    }
    return state == 1 ? GUI_GRAPH_UPDATE : GUI_GRAPH_REDRAW;
}

int32_t actionUpdateGraph(actionArgs *a)
{
    logTrace("called for graph %d", (int)a->value);
    int32_t first = (int32_t)a->value, last = first;
    // Zero or less means all open windows, so the loop runs over 1 to 8 and skips the ids not
    // taken. A value of 3 sets first and last to 3, and the loop runs once without asking whether
    // that id is taken.
    if (a->value <= 0) {
        first = GUI_GRAPH_ID_FIRST;
        last = GUI_GRAPH_ID_LAST;
    }
    for (int32_t id = first; id <= last; id++) {
        if (a->value <= 0 && !graphIdTaken[id])
            continue;
        int32_t code = changedCommand(id);
        if (code && sendTargeted(code, id, __func__) < 0)
            return -1;
    }
    return 0;
}

int32_t actionForceUpdateGraph(actionArgs *a)
{
    logTrace("called for graph %d", (int)a->value);
    // Sends the layout command without asking the graph model. The changed state is neither read
    // nor cleared, so a later actionUpdateGraph can still find the same change.
    if (a->value > 0)
        return sendTargeted(GUI_GRAPH_UPDATE, a->value, __func__);
    for (int32_t id = GUI_GRAPH_ID_FIRST; id <= GUI_GRAPH_ID_LAST; id++)
        if (graphIdTaken[id] && sendTargeted(GUI_GRAPH_UPDATE, id, __func__) < 0)
            return -1;
    return 0;
}

int32_t actionFreeGraph(actionArgs *a)
{
    logInfo("called");
    if (!validGraphId(a->value)) {
        logWarn("Invalid graph id = %d", (int)a->value);
        return -1;
    }
    // From here on actionCreateGraph may give this id to a new window.
    graphIdTaken[a->value] = false;
    return 0;
}

/* ---- main-window state --------------------------------------------------- */

/* The payload of 2033, 2034, 2035 and 2046: two words, the first may be an address. */
struct wordPair {
    intptr_t first;
    int32_t second;
    int32_t pad;
};

int32_t actionStatusLine(actionArgs *a)
{
    logTrace("called");
    // The payload holds the address of the text and not the text itself, so it is read as one
    // pointer-sized word.
    REQUEST_OR_FAIL(intptr_t, text);
    statusLine.code = GUI_STATUS_LINE;
    statusLine.target = (int32_t)a->value;
    statusLine.data = (void *)*text;
    // This one record is kept in the module and filled again for each status line. Its handle was
    // set in tolvarGuiInit, and the channel takes a copy, so the next line does not disturb one
    // still queued.
    return SEND(statusLine);
}

int controlState(actionArgs *a, int32_t code, const char *caller)
{
    // The array type serves as the size check: the payload must hold two 32-bit words, 8 bytes.
    // The first is the control or menu item, the second the enable flag.
    int32_t *words = requestOf<int32_t[2]>(a) ? (int32_t *)a->payload : nullptr;
    if (!words) {
        logWarnAs(caller, "Given NULL parameters");
        return -1;
    }
    GuiCommand c = newCommand(code);
    c.target = (int32_t)a->value;
    c.value = words[0];
    c.flag = words[1];
    return send(c, caller);
}

int32_t actionFilterState(actionArgs *a)
{
    logTrace("called");
    return controlState(a, GUI_FILTER_STATE, __func__);
}

int32_t actionMenuState(actionArgs *a)
{
    logTrace("called");
    return controlState(a, GUI_MENU_STATE, __func__);
}

/* Commands for the main window (always 1), optionally with the value as data or flag. */
int mainWindowCommand(int32_t code, void *data, int32_t value, const char *caller)
{
    GuiCommand c = newCommand(code);
    c.target = 1;
    c.data = data;
    c.value = value;
    return send(c, caller);
}

int32_t actionSelectUpdate(actionArgs *a)
{
    logTrace("called");
    // The event's value is as wide as an address, and here it carries one. It goes into data
    // uncut, whereas the value word of a command has just 32 bits.
    return mainWindowCommand(GUI_SELECT_UPDATE, (void *)a->value, 0, __func__);
}

int32_t actionSelectReset(actionArgs *)
{
    logTrace("called");
    return mainWindowCommand(GUI_SELECT_RESET, nullptr, 0, __func__);
}

int32_t actionFilterReset(actionArgs *)
{
    logTrace("called");
    return mainWindowCommand(GUI_FILTER_RESET, nullptr, 0, __func__);
}

int32_t actionThumbFree(actionArgs *a)
{
    logTrace("called");
    return mainWindowCommand(GUI_THUMB_FREE, (void *)a->value, 0, __func__);
}

int32_t actionUpdateRow(actionArgs *a)
{
    logTrace("called");
    // Zero would mean no record, and the command has nothing else that tells which row to redraw,
    // so it is refused here.
    if (!a->value) {
        logWarn("No record for the row");
        return -1;
    }
    return mainWindowCommand(GUI_UPDATE_ROW, (void *)a->value, 0, __func__);
}

/* A list row's label image for the main window: the image is handed on with the command, or freed here when
 * it cannot go (nobody else has it). */
int32_t actionRowLabel(actionArgs *a)
{
    logTrace("called");
    REQUEST_OR_FAIL(rowLabelImage, p);
    GuiCommand c = newCommand(GUI_ROW_LABEL);
    c.target = 1;
    c.data = p->image;
    c.data2 = p->row;
    // The length is sent as 0 when there is no image, whatever the request says, so that size and
    // address agree.
    c.value = p->image ? p->bytes : 0;
    if (SEND(c) < 0) {
        // Once the send succeeds the image belongs to the GUI and must not be touched here. On
        // failure it is still ours; a null image is harmless to free.
        free(p->image);
        return -1;
    }
    return 0;
}

int32_t actionThumbFreeze(actionArgs *a)
{
    logTrace("called");
    return mainWindowCommand(GUI_THUMB_FREEZE, nullptr, (int32_t)a->value, __func__);
}

int32_t actionRegSnapshot(actionArgs *a)
{
    logTrace("called");
    REQUEST_OR_FAIL(wordPair, p);
    GuiCommand c = newCommand(GUI_REG_SNAPSHOT);
    // The event's value is not data for now: it is the number of the event to be posted later,
    // when the user picks a snapshot file. The payload brings the path buffer and the type index.
    c.event = (int32_t)a->value;
    c.data = (void *)p->first;
    c.number = p->second;
    return SEND(c);
}

int32_t actionDoSnapshot(actionArgs *a)
{
    logTrace("called");
    return sendTargeted(GUI_DO_SNAPSHOT, a->value, __func__);
}

int32_t actionInitDone(actionArgs *a)
{
    logTrace("called");
    GuiCommand c = newCommand(GUI_INIT_DONE);
    c.value = (int32_t)a->value;
    return SEND(c);
}

int32_t actionRestart(actionArgs *)
{
    logTrace("called");
    return SEND(newCommand(GUI_RESTART));
}

int32_t actionExit(actionArgs *)
{
    logTrace("called");
    return SEND(newCommand(GUI_EXIT));
}

int32_t actionShutdown(actionArgs *)
{
    logInfo("called");
    // Cleanup comes before the note: the note ends the main thread's guiHandshake_waitShutdown,
    // and by then the loop must have been told to end.
    tolvarCleanup();
    guiHandshake_noteShutdown();
    return 0;
}

/* ---- the action table ---------------------------------------------------- */

struct eventAction {
    int32_t event;
    actionFn action;
};

/* Rows of the connected state (1) and the running state (2); both stay where they are. */
const eventAction connectedRows[] = {
    {GUI_EV_CREATE_DIALOG, actionCreateDialog},       {GUI_EV_INFO_DIALOG, actionInfoDialog},
    {GUI_EV_WARN_DIALOG, actionWarnDialog},           {GUI_EV_ERR_DIALOG, actionErrDialog},
    {GUI_EV_HTML_DIALOG, actionHtmlDialog},           {GUI_EV_CLEAR_DIALOG, actionClearDialog},
    {GUI_EV_SUBSCRIBE_DIALOG, actionSubscribeDialog}, {GUI_EV_TRIGGER_DIALOG, actionTriggerDialog},
    {GUI_EV_RELEASE_DIALOG, actionReleaseDialog},     {GUI_EV_CLOSE_DIALOG, actionCloseDialog},
    {GUI_EV_CREATE_GRAPH, actionCreateGraph},         {GUI_EV_EXIT, actionExit},
};

// A cell is filled for one state at a time, so an event that must work both before and after the
// connected event needs a row in this table and in connectedRows.
const eventAction runningRows[] = {
    {GUI_EV_CREATE_DIALOG, actionCreateDialog},
    {GUI_EV_DELETE_DIALOG, actionDeleteDialog},
    {GUI_EV_UPDATE_DIALOG, actionUpdateDialog},
    {GUI_EV_INFO_DIALOG, actionInfoDialog},
    {GUI_EV_WARN_DIALOG, actionWarnDialog},
    {GUI_EV_ERR_DIALOG, actionErrDialog},
    {GUI_EV_PROGRESS_DIALOG, actionProgressDialog},
    {GUI_EV_PROGRESS_UPD, actionProgressUpd},
    {GUI_EV_PROGRESS_CLOSE, actionProgressClose},
    {GUI_EV_CHOICE_DIALOG, actionChoiceDialog},
    {GUI_EV_HTML_DIALOG, actionHtmlDialog},
    {GUI_EV_CLEAR_DIALOG, actionClearDialog},
    {GUI_EV_CREATE_LIST, actionCreateList},
    {GUI_EV_DELETE_LIST, actionDeleteList},
    {GUI_EV_UPDATE_LIST, actionUpdateList},
    {GUI_EV_SUBSCRIBE_DIALOG, actionSubscribeDialog},
    {GUI_EV_TRIGGER_DIALOG, actionTriggerDialog},
    {GUI_EV_RELEASE_DIALOG, actionReleaseDialog},
    {GUI_EV_CLOSE_DIALOG, actionCloseDialog},
    {GUI_EV_USER_DIALOG, actionUserDialog},
    {GUI_EV_CREATE_GRAPH, actionCreateGraph},
    {GUI_EV_DELETE_GRAPH, actionDeleteGraph},
    {GUI_EV_UPDATE_GRAPH, actionUpdateGraph},
    {GUI_EV_FORCE_UPDATE_GRAPH, actionForceUpdateGraph},
    {GUI_EV_FREE_GRAPH, actionFreeGraph},
    {GUI_EV_STATUS_LINE, actionStatusLine},
    {GUI_EV_FILTER_STATE, actionFilterState},
    {GUI_EV_MENU_STATE, actionMenuState},
    {GUI_EV_SELECT_UPDATE, actionSelectUpdate},
    {GUI_EV_SELECT_RESET, actionSelectReset},
    {GUI_EV_FILTER_RESET, actionFilterReset},
    {GUI_EV_THUMB_FREE, actionThumbFree},
    {GUI_EV_THUMB_FREEZE, actionThumbFreeze},
    {GUI_EV_ROW_LABEL, actionRowLabel},
    {GUI_EV_PLUG_NOTIFY, actionPlugNotify},
    {GUI_EV_UPDATE_ROW, actionUpdateRow},
    {GUI_EV_RESTART, actionRestart},
    {GUI_EV_EXIT, actionExit},
};

// buildTable enters these with -1 as the state and as the next state, so they are tied to neither
// the connection nor the start-up phase.
const eventAction anyStateRows[] = {
    {GUI_EV_SHOW_DIALOG, actionShowDialog}, {GUI_EV_REG_SNAPSHOT, actionRegSnapshot},
    {GUI_EV_DO_SNAPSHOT, actionDoSnapshot}, {GUI_EV_INIT_DONE, actionInitDone},
    {GUI_EV_SHUTDOWN, actionShutdown},
};

int buildTable(void)
{
    enum { MAX_ROWS = 80 };
    actionRow rows[MAX_ROWS];
    size_t n = 0;
    auto add = [&](int32_t state, const eventAction *list, size_t count, int32_t next) {
        // Stops at 79 rows so that one slot is left for the closing row. The tables now give 2 +
        // 12 + 38 + 5 = 57 rows, which puts the closing row at index 57.
        for (size_t i = 0; i < count && n < MAX_ROWS - 1; i++)
            rows[n++] = actionRow{state, list[i].event - GUI_EVENT_BASE, list[i].action, next};
    };
    rows[n++] = actionRow{STATE_IDLE, GUI_EV_CREATE_CONN - GUI_EVENT_BASE, actionCreateConn, STATE_CONNECTED};
    rows[n++] = actionRow{STATE_CONNECTED, GUI_EV_CONNECTED - GUI_EVENT_BASE, actionNoop, STATE_RUNNING};
    add(STATE_CONNECTED, connectedRows, sizeof connectedRows / sizeof *connectedRows, STATE_CONNECTED);
    add(STATE_RUNNING, runningRows, sizeof runningRows / sizeof *runningRows, STATE_RUNNING);
    add(-1, anyStateRows, sizeof anyStateRows / sizeof *anyStateRows, -1);
    // The row with a null action marks the end of the list, since tolvarBuildActionTable is given
    // no row count.
    rows[n] = actionRow{0, 0, nullptr, 0};
    return tolvarBuildActionTable(rows, NUM_STATES, GUI_EVENT_COUNT, table);
}

} // namespace

// Sets guiMain up for one run. The table is built before the registration that refers to it, and
// the ids, flags and subscriptions are reset, so a second call in the same process starts afresh.
int tolvarGuiInit(void)
{
    if (buildTable() < 0) {
        logError("Cannot build actionTable");
        return -1;
    }
    fsmDef def;
    memset(&def, 0, sizeof def);
    // Copies at most one byte less than the field holds; the memset above supplies the closing
    // zero.
    strncpy(def.name, "guiMain", sizeof def.name - 1);
    def.startState = STATE_IDLE;
    def.numEvents = GUI_EVENT_COUNT;
    def.numStates = NUM_STATES;
    def.eventBase = GUI_EVENT_BASE;
    def.watchedEvent = -1;
    // The index fields count from eventBase, so GUI_EVENT_BASE is taken off the full event
    // numbers, just as in buildTable.
    def.notifyIndex = GUI_EV_PLUG_NOTIFY - GUI_EVENT_BASE;
    def.menuIndex = 42;
    def.rcOkIndex = 43;
    def.errorIndex = 44;
    def.dialogSubscribeIndex = GUI_EV_SUBSCRIBE_DIALOG - GUI_EVENT_BASE;
    def.dialogUpdateIndex = GUI_EV_TRIGGER_DIALOG - GUI_EVENT_BASE;
    def.dialogReleaseIndex = GUI_EV_RELEASE_DIALOG - GUI_EVENT_BASE;
    def.start = tolvarGuiStart;
    def.actionTable = table;
    handle = tolvarRegisterFSM(&def, 1);
    if (!handle) {
        logError("Cannot register with FSM system");
        return -1;
    }
    nextDialogId = GUI_DIALOG_ID_FIRST;
    memset(graphIdTaken, 0, sizeof graphIdTaken);
    memset(graphListed, 0, sizeof graphListed);
    // Each turn removes the current head, so the loop ends with an empty list.
    while (subscriptions)
        unlinkAndFree(subscriptions);
    memset(&statusLine, 0, sizeof statusLine);
    statusLine.handle = handle;
    if (const char *dir = tolvarGetTempDir()) {
        strncpy(tempDir, dir, sizeof tempDir - 1);
        // strncpy writes no closing zero when the path fills the buffer, so the last byte is set
        // by hand. A path of 1024 bytes or more is cut to 1023.
        tempDir[sizeof tempDir - 1] = '\0';
    }
    return 0;
}

int32_t tolvarGuiStart(void *, int32_t, FSMInfo *fsmInfo)
{
    for (int view = GUI_GRAPH_ID_FIRST; view <= GUI_GRAPH_ID_LAST; view++)
        tolvarSetFilterBit(fsmInfo, view, 1);
    logTraceAs("actionLaunchThread", "called");
    // Blocks the framework thread until the main thread answers or the wait runs out, so the
    // filter bits of all eight views are set before the main thread can go on.
    tolvarGuiThreadSetup(fsmInfo);
    return 0;
}

const char *guiMain_tempDir(void)
{
    // Hands out the module's own buffer, not a copy; callers must not free it, and a later
    // tolvarGuiInit may overwrite it.
    return tempDir;
}

FSMInfo *guiMain_handle(void)
{
    return handle;
}
