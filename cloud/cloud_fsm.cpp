/*
 * The cloud plug-in's account side: opening an access, the login with the
 * stored account or through a dialog, creating an account, the account
 * information with its password change and detach, clearing the cloud, the
 * version check and the two ways an access ends (cloudActionCancel,
 * cloudActionFailed).  The transfer states are in cloud_transfer.cpp.
 *
 * Invariants:
 *   - at most one dialog of this plug-in is up (dialogId); an id that comes
 *     back for a dialog nobody waits for any more is taken down at once;
 *   - every access ends in CS_IDLE with the connection closed; where a step
 *     cannot go on, it posts CL_FAILED to a state that takes it, so no step
 *     leaves the machine waiting for an event that never comes;
 *   - the Password and the typed passwords are never logged, are wiped when
 *     an access ends, and the stored Password is wiped when the account is
 *     detached.
 */
#include "cloud/cloud_internal.h"

#include "cellar/cellar_post.h"
#include "cloud/cloud_gui.h"
#include "cloud/machine_register.h"
#include "framework/event_manager.h"
#include "framework/fsm_services.h"
#include "framework/log.h"
#include "storage/db.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

// Runs an access to the cloud account as a state machine. An action does one step and posts its
// outcome as an event for the next state, so the rows in cloudFsmInit are the real flow of
// control. actionEnter opens an access, which logs in with the stored account or through a dialog;
// a sync then goes on to the transfer states, an account access to the information panel. The
// typed name and password carry the account between steps and are stored only once the service has
// accepted them. The steps share one cloudData block, dialogId and progress.
LOG_MODULE("cloud", LOG_ERR | LOG_WARN);

// 1 while an account is in use: taken from the settings at start, raised by a successful login,
// cleared by a detach.
int32_t accountPresent = 0;
int32_t cloudCleared = 0;

namespace
{

enum {
    MASK_ACCOUNT_DIALOG = 0x805, /* OK, Cancel, centred */
    MASK_INFO_DIALOG = 0x8808,   /* Close, the tuple's two user buttons, centred */
    PROGRESS_MAX = 100,
    TIMER_MS = 2000,
    // Lies outside the 0 and 1 that bAccount is stored as, so cloudFsmStart can tell a missing key
    // from a stored 0.
    ABSENT = -1,
};

const char CREATED_HEADING[] = "Account has been sucessfully created in the Tolvar Cloud.";

cloudConfig config;
// One cell for each pair of state and event. The machine is registered with this array itself, so
// it has to be static.
actionCell cells[CLOUD_PLUGIN_STATES * CLOUD_PLUGIN_EVENTS];
FSMInfo *self = nullptr;
cloudData *master = nullptr;
// Set by cloudFsmStart; storeSettings refuses to write while it is 0 or less.
int settingsBlock = -1;

// The dialog that is up, or -1. The id is known only when the GUI's answer reaches actionDialogUp,
// not yet when the dialog is asked for.
int32_t dialogId = -1;
int32_t progress = 0; /* 0: no progress dialog of this plug-in is up */

/* The new-version box's texts, kept for the GUI until the next check. */
char versionText[REPLY_MESSAGE_SIZE];
char versionLink[REPLY_MESSAGE_SIZE];

cloudData *dataOf(actionArgs *a)
{
    return (cloudData *)a->fsmData;
}

void wipe(char *text, size_t size)
{
    // Unlike a plain memset, this clearing is not optimised away when the buffer is not read
    // again.
    explicit_bzero(text, size);
}

void wipeTyped(cloudData *d)
{
    wipe(d->typedPassword, sizeof d->typedPassword);
    wipe(d->retypedPassword, sizeof d->retypedPassword);
}

void setField(fieldDesc *f, const char *name, int32_t kind, int32_t maxLen, void *value, int32_t readOnly)
{
    memset(f, 0, sizeof *f);
    snprintf(f->name, sizeof f->name, "%s", name);
    f->Etype = kind;
    f->Max_len = maxLen;
    f->dispWidth = maxLen;
    f->pValue = value;
    f->bReadOnly = readOnly;
}

/* The settings block: Username, Password, bAccount. */
void buildSettings(cloudData *d)
{
    memset(&d->settings, 0, sizeof d->settings);
    // The fields point at members of this same cloudData, so a database read fills them in place
    // and an update stores their present values. The block must therefore stay where it is while
    // the settings are in use.
    setField(&d->settings.firstField, "Username", ET_STRING, CLOUD_ENTRY_MAX, d->Username, 0);
    setField(&d->settingsFields[0], "Password", ET_STRING, CLOUD_ENTRY_MAX, d->Password, 0);
    setField(&d->settingsFields[1], "bAccount", ET_INT, 1, &d->bAccount, 0);
    d->settings.firstField.next = &d->settingsFields[0];
    d->settingsFields[0].next = &d->settingsFields[1];
}

int storeSettings(void)
{
    if (settingsBlock <= 0)
        return -1;
    int h = eventMgr_settingsHandle();
    // The entry is updated first and then saved. If either fails, the values in memory still hold
    // for this run.
    if (db_updateEntry(h, settingsBlock) < 0 || db_save(h) < 0) {
        logWarn("Could not store the account");
        return -1;
    }
    return 0;
}

/* ---- posting ------------------------------------------------------------------------- */

int box(actionArgs *a, int32_t kind, const char *title, const char *text)
{
    return cloudGuiBox(a->fsmInfo, kind, title, text);
}

int keptBox(actionArgs *a)
{
    cloudData *d = dataOf(a);
    // Shows the title and message kept in link, so call it before another request on the same link
    // can replace them.
    return box(a, GUI_BOX_ERROR, d->link.title, d->link.message);
}

int32_t postOutcome(actionArgs *a, int32_t index, intptr_t value = 0)
{
    return cloudPostOutcome(a, index, value);
}

// The requester gives one event number, and the next one up means failure: with a replyEvent of
// 500, offset 0 posts 500 and offset 1 posts 501. A replyEvent of 0 means nobody waits, which is
// no error.
int tellRequester(actionArgs *a, int32_t offset)
{
    cloudData *d = dataOf(a);
    if (!d->replyEvent)
        return 0;
    if (cloudPost(a, d->replyEvent + offset, 0) < 0) {
        logWarn("Could not send event");
        return -1;
    }
    return 0;
}

void stepProgress(actionArgs *a, const char *text)
{
    // A sync access puts up no progress dialog, so its steps pass through here without effect.
    if (progress <= 0)
        return;
    // From the 10 set in actionEnter the bar goes to 30, 50, 70 and 90 and then stays there, so it
    // cannot reach PROGRESS_MAX before the work is finished.
    if (progress <= 78)
        progress += 20;
    cloudGuiProgressUpdate(a->fsmInfo, cloudGuiPadded(text, 25), progress);
}

void finishProgress(actionArgs *a)
{
    if (progress <= 0)
        return;
    // Cleared before the timer is deleted, so a tick already on its way finds 0 in
    // actionCheckCancel and does not start the timer again.
    progress = 0;
    tolvarDeleteTimer(a->fsmInfo);
    cloudGuiProgressUpdate(a->fsmInfo, nullptr, PROGRESS_MAX);
}

/* ---- dialogs --------------------------------------------------------------------------- */

int takeDialogDown(actionArgs *a)
{
    if (dialogId == -1)
        return 0;
    int32_t id = dialogId;
    // Forgotten before the request goes out: even if that fails, the next dialog is not refused on
    // account of this one.
    dialogId = -1;
    if (cloudGuiDialogDown(a->fsmInfo, id) < 0) {
        logWarn("Could not take the dialog down");
        return -1;
    }
    return 0;
}

enum accountDialog { LOGIN_DIALOG, CREATE_DIALOG, CHANGE_DIALOG };

// Builds the login, create or change dialog in the same records: a password change has no user
// name, a login no retyped password. The user's answer comes back as CL_DIALOG and the dialog's id
// as CL_OK. Returns -1 while another dialog is up.
int accountDialog(actionArgs *a, accountDialog kind)
{
    static const char *const titles[] = {"Login To Acccount", "Create Account", "Change Pasword"};
    static const char *const messages[] = {"Enter Login Username and Password",
                                           "Enter Username and Password for new account\nNote: You can "
                                           "attach to iPhone corkLedger created account "
                                           "by entering that account's Username/Password",
                                           "Enter New Password"};
    if (dialogId != -1) {
        logWarn("Only one dialog allowed");
        return -1;
    }
    cloudData *d = dataOf(a);
    tuple *t = &d->dialog;
    memset(t, 0, sizeof *t);
    setField(&t->firstField, "", ET_LABEL, 0, (void *)messages[kind], 1);
    // The new dialog's fields point at these buffers, so entries left from an earlier dialog would
    // become its starting values.
    d->typedName[0] = '\0';
    wipeTyped(d);
    fieldDesc *prev = &t->firstField;
    int n = 0;
    // Takes the next free field record, aims it at value and links it behind the last one; n and
    // prev carry over from call to call.
    auto add = [&](const char *name, int32_t kind, char *value) {
        fieldDesc *f = &d->dialogFields[n++];
        setField(f, name, kind, CLOUD_ENTRY_MAX, value, 0);
        prev->next = f;
        prev = f;
    };
    if (kind != CHANGE_DIALOG)
        add("Username:", ET_STRING, d->typedName);
    add("Password:", ET_PASSWORD, d->typedPassword);
    if (kind != LOGIN_DIALOG)
        add("Retype Password:", ET_PASSWORD, d->retypedPassword);
    if (cloudGuiRecordDialog(a->fsmInfo, titles[kind], t, MASK_ACCOUNT_DIALOG, CLOUD_PLUGIN_BASE + CL_DIALOG,
                             CLOUD_PLUGIN_BASE + CL_OK) < 0) {
        logError("Could not put up account dialog");
        return -1;
    }
    return 0;
}

int infoPanel(actionArgs *a)
{
    takeDialogDown(a);
    // The bar ends before the panel goes up. With progress at 0, closing the panel later runs
    // cloudActionCancel without its "cancelled" message.
    if (progress > 0) {
        progress = 0;
        tolvarDeleteTimer(a->fsmInfo);
        cloudGuiProgressUpdate(a->fsmInfo, nullptr, PROGRESS_MAX);
    }
    if (cloudGuiRecordDialog(a->fsmInfo, "Account Information", &dataOf(a)->info, MASK_INFO_DIALOG,
                             CLOUD_PLUGIN_BASE + CL_END, CLOUD_PLUGIN_BASE + CL_OK) < 0) {
        logError("Could not put up account info dialog");
        return -1;
    }
    return 0;
}

void buildInfo(cloudData *d)
{
    tuple *t = &d->info;
    memset(t, 0, sizeof *t);
    // infoHeading is set by actionProcessCreate for a new account; null gives the usual heading.
    setField(&t->firstField, "", ET_LABEL, 0,
             (void *)(d->infoHeading ? d->infoHeading : "Account Information"), 1);
    t->userEvent1 = CLOUD_PLUGIN_BASE + CL_CHANGE_PASSWORD;
    t->userLabel1 = "Change Password";
    t->userEvent2 = CLOUD_PLUGIN_BASE + CL_DETACH;
    t->userLabel2 = "Detach From Cloud";
    // Results of an earlier access are cleared, since the fields below point at these members.
    d->serviceType[0] = '\0';
    d->numRecords = d->maxRecords = 0;
    setField(&d->infoFields[0], "Service Type:", ET_STRING, CLOUD_ENTRY_MAX, d->serviceType, 1);
    setField(&d->infoFields[1], "Number of Records:", ET_INT, 5, &d->numRecords, 1);
    setField(&d->infoFields[2], "Max Records:", ET_INT, 5, &d->maxRecords, 1);
    t->firstField.next = &d->infoFields[0];
    d->infoFields[0].next = &d->infoFields[1];
    d->infoFields[1].next = &d->infoFields[2];
}

/* OK with an empty password, an empty retyped one or two that differ: warned, the dialog stays. */
bool passwordsDiffer(actionArgs *a)
{
    cloudData *d = dataOf(a);
    if (d->typedPassword[0] && d->retypedPassword[0] && strcmp(d->typedPassword, d->retypedPassword) == 0)
        return false;
    logInfo("Passwords don't match");
    box(a, GUI_BOX_WARNING, "Passwords Don't Match", "The passwords do not match");
    return true;
}

/* Sends the login with the typed account and posts its outcome. */
int32_t sendLogin(actionArgs *a)
{
    cloudData *d = dataOf(a);
    stepProgress(a, "Logging In");
    if (cloud_sendLogin(&d->link, d->typedName, d->typedPassword) != 0)
        return postOutcome(a, CL_FAILED);
    return postOutcome(a, CL_OK);
}

void closeConnection(cloudData *d)
{
    // With no connection open there is nothing to close, and the temporary files are left alone
    // too.
    if (!d->link.conn)
        return;
    cloud_close(&d->link);
    if (config.removeTempFiles)
        config.removeTempFiles();
}

/* ---- actions ------------------------------------------------------------------------- */

int32_t actionEnter(actionArgs *a)
{
    logTrace("called");
    cloudData *d = dataOf(a);
    // The requester's event number for the answer, or 0 when nobody waits for one.
    int32_t reply = (int32_t)a->value;
    bool forSync = a->eventIndex == CL_SYNC;
    // A payload shorter than the record counts as none, because the whole record is copied below.
    const cloudSyncOpen *open = forSync && a->payload && *a->payloadLen >= (int32_t)sizeof(cloudSyncOpen)
                                    ? (const cloudSyncOpen *)a->payload
                                    : nullptr;
    if (forSync && !open) {
        // replyEvent is not set yet, so the failure event is posted directly as reply + 1 and not
        // through tellRequester. The same holds when the connection cannot be opened.
        logWarn("Sync access without its record");
        if (reply)
            cloudPost(a, reply + 1, 0);
        return -1;
    }
    if (cloud_open(&d->link, config.baseUrl) != 0) {
        keptBox(a);
        if (reply && cloudPost(a, reply + 1, 0) < 0)
            logWarn("Could not send failure event");
        return -1;
    }
    // From here on, what an earlier access left is overwritten. That is needed for syncMode, which
    // cloudActionFailed leaves as it was.
    d->replyEvent = reply;
    d->rows = nullptr;
    if (forSync) {
        d->syncMode = 1;
        // Copied, so the transfer does not depend on the event's payload after this action.
        d->sync = *open;
        cloudForgetSent();
    } else {
        if (cloudGuiProgress(a->fsmInfo, "Cloud Access", cloudGuiPadded("Connecting to Cloud", 33),
                             PROGRESS_MAX, CLOUD_PLUGIN_BASE + CL_END) < 0) {
            logWarn("Could not put up progress dialog");
            return -1;
        }
        progress = 10;
        if (tolvarCreateTimer(a->fsmInfo, TIMER_MS, CL_TICK) < 0)
            return -1;
        d->syncMode = 0;
        memset(&d->sync, 0, sizeof d->sync);
    }
    // sendLogin reads only the typed buffers, so the stored account is put there and then takes
    // the same path as one typed into the dialog.
    if (d->bAccount) {
        snprintf(d->typedName, sizeof d->typedName, "%s", d->Username);
        snprintf(d->typedPassword, sizeof d->typedPassword, "%s", d->Password);
    }
    // Even the first step is posted and not called, so that it is handled in CS_OPENED, the next
    // state of this action's row.
    if (cloudPostSelf(a, d->bAccount ? CL_STORED_LOGIN : CL_NO_ACCOUNT) < 0) {
        logWarn("Could not send event");
        return -1;
    }
    return 0;
}

/*
 * No stored account: a user name kept from an earlier account (detached, its
 * Password cleared) means the user has an account to log in to again; else
 * the create-account dialog, which also attaches to an account made elsewhere.
 */
int32_t actionAccountStep(actionArgs *a)
{
    logTrace("called");
    if (cloudPostSelf(a, dataOf(a)->Username[0] ? CL_LOGIN_PANEL : CL_CREATE_PANEL) < 0) {
        logWarn("Could not send event");
        return -1;
    }
    return 0;
}

int32_t actionLoginPanel(actionArgs *a)
{
    logTrace("called");
    return accountDialog(a, LOGIN_DIALOG);
}

int32_t actionCreateAccount(actionArgs *a)
{
    logTrace("called");
    return accountDialog(a, CREATE_DIALOG);
}

int32_t actionDialogUp(actionArgs *a)
{
    if (!a->payload || *a->payloadLen < (int32_t)sizeof(int32_t)) {
        logError("Dialog answer without its record");
        return -1;
    }
    int32_t id;
    memcpy(&id, a->payload, sizeof id);
    logTrace("called with dialog id of %d", id);
    // The first id is kept. One that arrives while a dialog is up is taken down by its own id, and
    // the first dialog stays.
    if (dialogId == -1) {
        dialogId = id;
        return 0;
    }
    logWarn("Currently only support one dialog");
    cloudGuiDialogDown(a->fsmInfo, id);
    return 0;
}

/* A dialog id that arrives once the access is over: no state handles its buttons, so it goes. */
int32_t actionStrayDialog(actionArgs *a)
{
    // A CL_OK whose payload does not have exactly this size is no dialog's answer and is dropped.
    if (!a->payload || *a->payloadLen != (int32_t)sizeof(dialogRequest))
        return 0;
    int32_t id;
    memcpy(&id, a->payload, sizeof id);
    logInfo("Taking down dialog %d of an access that has ended", id);
    cloudGuiDialogDown(a->fsmInfo, id);
    return 0;
}

int32_t actionSendLogin(actionArgs *a)
{
    logTrace("called");
    if (takeDialogDown(a) < 0) {
        closeConnection(dataOf(a));
        return -1;
    }
    // A value of 0 means Cancel only where a dialog has just answered. The CL_OK that
    // actionSendAccnt posts carries 0 as well, so without the test on the state the login after
    // creating an account would be taken for a cancel. CL_END is then handled in CS_LOGIN_SENT.
    if (a->value == 0 && (*a->state == CS_LOGIN_AGAIN || *a->state == CS_LOGIN_PANEL))
        return postOutcome(a, CL_END);
    return sendLogin(a);
}

// Judges the answer to a login, for an existing account and for a new one. The posted event
// decides the way on: CL_LOGGED_IN_SYNC leads to the transfer, CL_LOGGED_IN to the account
// information or, from CS_NEW_LOGGED_IN, to adding the service.
int32_t actionProcessResp(actionArgs *a)
{
    logTrace("called");
    cloudData *d = dataOf(a);
    int judged = cloud_judgeLogin(&d->link);
    if (judged < 0) {
        postOutcome(a, CL_FAILED);
        return -1;
    }
    // Goes on without telling the requester or storing the account. For a new account, the second
    // login sent by actionProcessCreate gets its own judgement here.
    if (judged == CLOUD_LOGIN_LISTED)
        return postOutcome(a, CL_LOGGED_IN);
    if (judged == CLOUD_LOGIN_FAILED) {
        /* Only after a plain login does a state wait for a reopened dialog (CS_LOGIN_AGAIN); after
         * the login of a new account the failure ends the access. */
        if (*a->state == CS_LOGIN_SENT && accountDialog(a, LOGIN_DIALOG) < 0)
            return -1;
        return postOutcome(a, CL_FAILED);
    }
    logInfo("Login Successful, replying to %d", d->replyEvent);
    if (tellRequester(a, 0) < 0)
        return -1;
    // The typed account replaces the stored one only after the service has accepted it, so a
    // mistyped password does not overwrite a good one.
    snprintf(d->Username, sizeof d->Username, "%s", d->typedName);
    snprintf(d->Password, sizeof d->Password, "%s", d->typedPassword);
    d->bAccount = 1;
    /* The login holds for this access whether or not it could be remembered: failing here would
     * leave the machine waiting in this state for ever. */
    if (storeSettings() < 0)
        logWarn("The account is used but could not be stored");
    accountPresent = 1;
    return postOutcome(a, d->syncMode ? CL_LOGGED_IN_SYNC : CL_LOGGED_IN);
}

// Only shows the reason. actionProcessResp has already asked for the new login dialog, whose id
// and answer are taken in CS_LOGIN_AGAIN.
int32_t actionTryAgain(actionArgs *a)
{
    logTrace("called");
    keptBox(a);
    return 0;
}

int32_t actionSendAccnt(actionArgs *a)
{
    logTrace("called");
    cloudData *d = dataOf(a);
    // Cancel: the CL_END is handled in CS_CREATE_SENT, where it ends the access.
    if (a->value == 0)
        return postOutcome(a, CL_END);
    // Checked while the dialog is still up, so the user can correct the entry; it is taken down
    // only once the passwords agree.
    if (passwordsDiffer(a))
        return -1;
    takeDialogDown(a);
    stepProgress(a, "Sending Account Info");
    // In CS_CREATE_SENT a CL_FAILED only opens the create dialog again and shows no message, so
    // each failure in this action shows its own.
    if (cloud_sendCreateAccount(&d->link, d->typedName, d->typedPassword) != 0) {
        keptBox(a);
        return postOutcome(a, CL_FAILED);
    }
    int judged = cloud_judgeTitle(&d->link, "Login Page Mobile");
    if (judged < 0) {
        /* The dialog is down: the failure puts it up again rather than leave the state waiting. */
        keptBox(a);
        return postOutcome(a, CL_FAILED);
    }
    if (judged == 1) {
        logInfo("Account Created");
        return postOutcome(a, CL_OK);
    }
    logInfo("Account Could not be Created");
    keptBox(a);
    return postOutcome(a, CL_FAILED);
}

// Runs after the first login of a new account. The answer is not read here but in
// actionProcessCreate, on the CL_OK posted below.
int32_t actionSendService(actionArgs *a)
{
    logTrace("called");
    cloudData *d = dataOf(a);
    stepProgress(a, "Adding Service to Account");
    if (cloud_sendAddService(&d->link) != 0)
        return postOutcome(a, CL_FAILED);
    return postOutcome(a, CL_OK);
}

int32_t actionProcessCreate(actionArgs *a)
{
    logTrace("called");
    cloudData *d = dataOf(a);
    int judged = cloud_judgeTitle(&d->link, "Login Page Mobile");
    if (judged < 0) {
        /* The read-failure texts are kept: CL_FAILED shows them, tells the requester, ends the access. */
        postOutcome(a, CL_FAILED);
        return -1;
    }
    if (judged == 0) {
        logInfo("Failed");
        return postOutcome(a, CL_FAILED);
    }
    logInfo("Create Successful");
    // Kept until buildInfo lays out the panel. The login sent next leads to CS_LOGIN_SENT, so from
    // here a new account follows the same path as an existing one.
    d->infoHeading = CREATED_HEADING;
    return sendLogin(a);
}

int32_t actionToCloud(actionArgs *a)
{
    logTrace("called");
    cloudData *d = dataOf(a);
    takeDialogDown(a);
    stepProgress(a, "Getting Account Info");
    // Laid out before the request, because actionCloudUpdate reads the answer into this tuple.
    buildInfo(d);
    if (cloud_sendAccountInfo(&d->link) != 0)
        return postOutcome(a, CL_FAILED);
    return postOutcome(a, CL_OK);
}

int32_t actionCloudUpdate(actionArgs *a)
{
    logTrace("called");
    cloudData *d = dataOf(a);
    if (cloud_readAccountInfo(&d->link, &d->info) != 0) {
        postOutcome(a, CL_FAILED);
        return -1;
    }
    return infoPanel(a);
}

int32_t actionChangePass(actionArgs *a)
{
    logTrace("called");
    // The information panel has to go first: accountDialog refuses while dialogId is set.
    takeDialogDown(a);
    return accountDialog(a, CHANGE_DIALOG);
}

int32_t actionSendChPass(actionArgs *a)
{
    logTrace("called");
    cloudData *d = dataOf(a);
    // Cancel puts the information panel up again and sets the state itself, returning 1. The row's
    // next state, CS_CHANGE_SENT, would wait for an outcome that nobody posts.
    if (a->value == 0) {
        if (infoPanel(a) < 0)
            return -1;
        *a->state = CS_INFO_PANEL;
        return 1;
    }
    if (passwordsDiffer(a))
        return -1;
    if (cloud_sendChangePassword(&d->link, d->typedPassword) != 0)
        return postOutcome(a, CL_FAILED);
    int judged = cloud_judgeTitle(&d->link, "Protected Page");
    if (judged < 0) {
        keptBox(a);
        return -1;
    }
    if (judged == 0) {
        logInfo("Paswords could not be changed");
        return postOutcome(a, CL_FAILED);
    }
    logInfo("Passwords Changed");
    // typedPassword is left in place here, because actionUpdateDone still has to store it on the
    // CL_OK posted below.
    if (infoPanel(a) < 0)
        return -1;
    return postOutcome(a, CL_OK);
}

int32_t actionUpdateDone(actionArgs *a)
{
    logTrace("called");
    cloudData *d = dataOf(a);
    // The password is stored only at this point, after the service has taken it, so the settings
    // do not get ahead of the account.
    snprintf(d->Password, sizeof d->Password, "%s", d->typedPassword);
    wipeTyped(d);
    return storeSettings();
}

// The first of two questions. The answer arrives as CL_OK in CS_DETACH_ASKED, with a value of 0
// for no.
int32_t actionSure(actionArgs *a)
{
    logTrace("called");
    if (cloudGuiQuestion(a->fsmInfo, "Detach From Cloud", "Do you really want to Detach from Cloud?",
                         CLOUD_PLUGIN_BASE + CL_OK) < 0)
        return -1;
    return 0;
}

int32_t actionDelCloud(actionArgs *a)
{
    logTrace("called");
    // No returns to the information panel by setting the state here; the row itself would lead on
    // to CS_CLEAR_ASKED.
    if (a->value == 0) {
        *a->state = CS_INFO_PANEL;
        return 1;
    }
    if (cloudGuiQuestion(a->fsmInfo, "Clear Cloud", "Do you want to Delete all entries in Cloud?",
                         CLOUD_PLUGIN_BASE + CL_OK) < 0)
        return -1;
    return 0;
}

int32_t actionDelAccnt(actionArgs *a)
{
    logTrace("called");
    cloudData *d = dataOf(a);
    // Yes clears the cloud first and detaches only if that worked. No skips the request and
    // detaches with the entries left in the cloud.
    if (a->value != 0) {
        // A failed send counts as -1, so the one test below covers a failed send, an answer that
        // could not be judged and an answer with another title.
        int judged = cloud_sendClear(&d->link) == 0 ? cloud_judgeTitle(&d->link, "Protected Page") : -1;
        if (judged != 1) {
            /* The account stays; CL_FAILED shows why, tells the requester and ends the access. */
            if (judged == 0)
                logInfo("Cloud Could not be cleared");
            postOutcome(a, CL_FAILED);
            return -1;
        }
        logInfo("Cloud Cleared");
    }
    // Username is kept on purpose: with it, actionAccountStep offers the login dialog at the next
    // access instead of the create dialog.
    d->bAccount = 0;
    wipe(d->Password, sizeof d->Password);
    if (storeSettings() < 0)
        logWarn("Could not store the detached account");
    accountPresent = 0;
    cloudCleared = 1;
    // Has to come before cloudActionCancel, which sets replyEvent to 0.
    tellRequester(a, 0);
    return cloudActionCancel(a);
}

// Each tick repeats the present progress without a new text and starts the timer again, so the
// ticks go on every TIMER_MS until progress is 0.
int32_t actionCheckCancel(actionArgs *a)
{
    if (progress <= 0)
        return 0;
    cloudGuiProgressUpdate(a->fsmInfo, nullptr, progress);
    return tolvarCreateTimer(a->fsmInfo, TIMER_MS, CL_TICK) < 0 ? -1 : 0;
}

int32_t actionCheckUpdate(actionArgs *a)
{
    // A check the user asked for also shows failures and "up to date"; any other check shows a box
    // only for a newer version.
    int interactive = a->value != 0;
    logTrace("called, interactive = %d", interactive);
    cloudData *d = dataOf(a);
    if (cloud_open(&d->link, config.baseUrl) != 0) {
        if (interactive)
            keptBox(a);
        return -1;
    }
    if (cloud_sendVersion(&d->link) != 0) {
        if (interactive)
            keptBox(a);
        closeConnection(d);
        return -1;
    }
    // The flag travels as the event's value, which is how actionProcessCheck learns whether to
    // report.
    if (cloudPostSelf(a, CL_OK, interactive) < 0) {
        logWarn("Could not send event");
        closeConnection(d);
        return -1;
    }
    return 0;
}

int32_t actionProcessCheck(actionArgs *a)
{
    logTrace("called");
    cloudData *d = dataOf(a);
    int interactive = a->value != 0;
    int judged = cloud_judgeVersion(&d->link, config.version, versionText, sizeof versionText, versionLink,
                                    sizeof versionLink);
    if (judged < 0) {
        if (interactive)
            box(a, GUI_BOX_INFO, d->link.title, d->link.message);
        closeConnection(d);
        return 0;
    }
    if (judged == 1)
        cloudGuiLinkBox(a->fsmInfo, "New Version Available", versionText, versionLink);
    else if (interactive)
        box(a, GUI_BOX_INFO, "corkLedger is up to date.", "You are running the latest version");
    return 0;
}

int32_t actionToSync(actionArgs *)
{
    logTrace("called");
    return 0;
}

int32_t cloudFsmStart(void *data, int32_t instance, FSMInfo *)
{
    if (instance) {
        logWarn("We don't support instances");
        return 0;
    }
    cloudData *d = (cloudData *)data;
    buildSettings(d);
    int h = eventMgr_settingsHandle();
    settingsBlock = db_extendTuple(h, &d->settings);
    if (settingsBlock < 0)
        return -1;
    /* Keys the record lacks leave the values alone: bAccount still ABSENT means never stored. */
    d->bAccount = ABSENT;
    // The read writes into d, so ABSENT survives only if the record has no bAccount. Either way an
    // empty account is added, which gives storeSettings an entry to update later.
    if (db_findEntry(h, settingsBlock) < 0 || d->bAccount == ABSENT) {
        d->bAccount = 0;
        d->Username[0] = '\0';
        wipe(d->Password, sizeof d->Password);
        if (db_addEntry(h, settingsBlock) < 0)
            return -1;
        db_save(h);
    }
    // Terminates both texts whatever the settings held, and bAccount is then reduced to 0 or 1.
    d->Username[CLOUD_ENTRY_MAX] = d->Password[CLOUD_ENTRY_MAX] = '\0';
    d->bAccount = d->bAccount ? 1 : 0;
    accountPresent = d->bAccount;
    return 0;
}

void cloudFsmStop(void *data)
{
    cloudData *d = (cloudData *)data;
    if (d) {
        // The connection is closed first, because its handle lies in the block that is wiped next.
        // The whole block is wiped before it is freed, as it holds the stored and the typed
        // passwords.
        closeConnection(d);
        explicit_bzero(d, sizeof *d);
    }
    if (d == master)
        master = nullptr;
    free(d);
    cloud_release();
}

} // namespace

/* ---- shared with the transfer ------------------------------------------------------------ */

int cloudPost(actionArgs *a, int32_t event, intptr_t value, const void *payload, int32_t len)
{
    return cellarPostOneWay(a->fsmInfo, event, value, payload, len) < 0 ? -1 : 0;
}

int cloudPostSelf(actionArgs *a, int32_t index, intptr_t value)
{
    // The state table and the timer use bare CL_ indexes, while posted events and the GUI's
    // answers need the plug-in's base added.
    return cloudPost(a, CLOUD_PLUGIN_BASE + index, value);
}

int32_t cloudPostOutcome(actionArgs *a, int32_t index, intptr_t value)
{
    // Without this event the next state would wait for an outcome that does not come, so the
    // connection is closed and the caller gets -1.
    if (cloudPostSelf(a, index, value) < 0) {
        logWarn("Could not send event");
        cloud_close(&((cloudData *)a->fsmData)->link);
        return -1;
    }
    return 0;
}

int32_t cloudActionCancel(actionArgs *a)
{
    logTrace("called");
    cloudData *d = dataOf(a);
    takeDialogDown(a);
    // The message appears only while the progress dialog is up; a sync or a closed information
    // panel ends without it.
    if (progress > 0) {
        finishProgress(a);
        box(a, GUI_BOX_INFO, "Action Cancelled", "Operation cancelled by user.");
    }
    /* A sync that is still logging in hears of the end here; once the transfer runs, the sync
     * plug-in itself ends the access. */
    if (d->syncMode && *a->state < CS_TRANSFER)
        tellRequester(a, 1);
    closeConnection(d);
    d->infoHeading = nullptr;
    d->replyEvent = 0;
    d->syncMode = 0;
    d->rows = nullptr;
    cloudForgetSent();
    wipeTyped(d);
    return 0;
}

// Sends the request and reads the answer in one step, with the stamp going to newStamp. Returns -1
// when sending fails, otherwise the reader's result.
int cloudFetchTimeStamp(cloudData *d)
{
    if (cloud_sendTimeStampRequest(&d->link) != 0)
        return -1;
    return cloud_readTimeStamp(&d->link, d->newStamp);
}

int32_t cloudActionFailed(actionArgs *a)
{
    logTrace("called");
    cloudData *d = dataOf(a);
    takeDialogDown(a);
    finishProgress(a);
    // Shown while link still has the texts of the step that failed; the time-stamp request below
    // uses the same link.
    keptBox(a);
    int32_t result = 0;
    // Cleared after the post, so the requester hears of the failure once. A failed post changes
    // the result to -1, but the rest of the clean-up still runs.
    if (d->replyEvent) {
        if (tellRequester(a, 1) < 0)
            result = -1;
        d->replyEvent = 0;
    }
    if (d->link.conn) {
        /* After a refused sync the service is asked once for its time stamp, answer dropped. */
        if (cloud_titleIs(&d->link, "Service Locked"))
            cloudFetchTimeStamp(d);
        closeConnection(d);
    }
    d->rows = nullptr;
    wipeTyped(d);
    return result;
}

// Copies the struct, so the caller's own need not stay; null empties the configuration.
void cloudSetConfig(const cloudConfig *c)
{
    if (c)
        config = *c;
    else
        memset(&config, 0, sizeof config);
}

const cloudConfig *cloudGetConfig(void)
{
    return &config;
}

// Null until cloudFsmInit has registered the machine.
FSMInfo *cloudFsmInfo(void)
{
    return self;
}

int cloudFsmInit(void)
{
    // In these five states CL_OK brings a dialog's id, whereas in a state such as CS_LOGIN_SENT it
    // is the outcome of a step. The loop below gives each of them its row for actionDialogUp.
    const int32_t dialogStates[] = {CS_LOGIN_AGAIN, CS_CREATE_PANEL, CS_LOGIN_PANEL, CS_INFO_PANEL,
                                    CS_CHANGE_PANEL};
    // A row gives a state, an event, the action and the next state. What an action posts is
    // handled in that next state, so changing it means checking that the new state has a row for
    // each event the action can post. The row with a null action ends the list.
    static const actionRow rows[] = {
        {CS_IDLE, CL_ACCOUNT, actionEnter, CS_OPENED},
        {CS_IDLE, CL_SYNC, actionEnter, CS_OPENED},
        {CS_IDLE, CL_CHECK_VERSION, actionCheckUpdate, CS_VERSION_ASKED},
        {CS_IDLE, CL_OK, actionStrayDialog, -1},
        {CS_OPENED, CL_NO_ACCOUNT, actionAccountStep, CS_ACCOUNT_STEP},
        {CS_OPENED, CL_STORED_LOGIN, actionSendLogin, CS_LOGIN_SENT},
        {CS_ACCOUNT_STEP, CL_LOGIN_PANEL, actionLoginPanel, CS_LOGIN_PANEL},
        {CS_ACCOUNT_STEP, CL_CREATE_PANEL, actionCreateAccount, CS_CREATE_PANEL},
        {CS_ACCOUNT_STEP, CL_FAILED, cloudActionFailed, CS_IDLE},
        {CS_LOGIN_AGAIN, CL_END, cloudActionCancel, CS_IDLE},
        {CS_LOGIN_PANEL, CL_END, cloudActionCancel, CS_IDLE},
        {CS_LOGIN_AGAIN, CL_DIALOG, actionSendLogin, CS_LOGIN_SENT},
        {CS_LOGIN_PANEL, CL_DIALOG, actionSendLogin, CS_LOGIN_SENT},
        {CS_LOGIN_SENT, CL_OK, actionProcessResp, CS_LOGGED_IN},
        {CS_NEW_LOGIN_SENT, CL_OK, actionProcessResp, CS_NEW_LOGGED_IN},
        {CS_LOGIN_SENT, CL_FAILED, cloudActionFailed, CS_IDLE},
        {CS_NEW_LOGIN_SENT, CL_FAILED, cloudActionFailed, CS_IDLE},
        {CS_LOGIN_SENT, CL_END, cloudActionCancel, CS_IDLE},
        {CS_NEW_LOGIN_SENT, CL_END, cloudActionCancel, CS_IDLE},
        {CS_CREATE_PANEL, CL_END, cloudActionCancel, CS_IDLE},
        {CS_CREATE_PANEL, CL_DIALOG, actionSendAccnt, CS_CREATE_SENT},
        {CS_CREATE_SENT, CL_OK, actionSendLogin, CS_NEW_LOGIN_SENT},
        {CS_CREATE_SENT, CL_FAILED, actionCreateAccount, CS_CREATE_PANEL},
        {CS_CREATE_SENT, CL_END, cloudActionCancel, CS_IDLE},
        {CS_SERVICE_SENT, CL_OK, actionProcessCreate, CS_LOGIN_SENT},
        {CS_SERVICE_SENT, CL_FAILED, cloudActionFailed, CS_IDLE},
        {CS_LOGGED_IN, CL_FAILED, actionTryAgain, CS_LOGIN_AGAIN},
        {CS_LOGGED_IN, CL_LOGGED_IN, actionToCloud, CS_INFO_ASKED},
        {CS_LOGGED_IN, CL_LOGGED_IN_SYNC, actionToSync, CS_TRANSFER},
        {CS_NEW_LOGGED_IN, CL_FAILED, cloudActionFailed, CS_IDLE},
        {CS_NEW_LOGGED_IN, CL_LOGGED_IN, actionSendService, CS_SERVICE_SENT},
        {CS_INFO_ASKED, CL_OK, actionCloudUpdate, CS_INFO_PANEL},
        {CS_INFO_ASKED, CL_FAILED, cloudActionFailed, CS_IDLE},
        {CS_INFO_PANEL, CL_END, cloudActionCancel, CS_IDLE},
        {CS_INFO_PANEL, CL_CHANGE_PASSWORD, actionChangePass, CS_CHANGE_PANEL},
        {CS_INFO_PANEL, CL_DETACH, actionSure, CS_DETACH_ASKED},
        {CS_CHANGE_PANEL, CL_END, cloudActionCancel, CS_INFO_PANEL},
        {CS_CHANGE_PANEL, CL_DIALOG, actionSendChPass, CS_CHANGE_SENT},
        {CS_CHANGE_SENT, CL_OK, actionUpdateDone, CS_INFO_PANEL},
        {CS_CHANGE_SENT, CL_FAILED, cloudActionFailed, CS_IDLE},
        {CS_CHANGE_SENT, CL_END, cloudActionCancel, CS_IDLE},
        {CS_DETACH_ASKED, CL_OK, actionDelCloud, CS_CLEAR_ASKED},
        {CS_CLEAR_ASKED, CL_OK, actionDelAccnt, CS_IDLE},
        {CS_CLEAR_ASKED, CL_FAILED, cloudActionFailed, CS_IDLE},
        {CS_VERSION_ASKED, CL_OK, actionProcessCheck, CS_IDLE},
        {CS_VERSION_ASKED, CL_FAILED, cloudActionFailed, CS_IDLE},
        {-1, CL_TICK, actionCheckCancel, -1},
        {0, 0, nullptr, 0},
    };
    // Cleared once, before the first call, since the calls that follow all add their rows to the
    // same cells.
    memset(cells, 0, sizeof cells);
    if (tolvarBuildActionTable(rows, CLOUD_PLUGIN_STATES, CLOUD_PLUGIN_EVENTS, cells) < 0 ||
        tolvarBuildActionTable(cloudTransferRows, CLOUD_PLUGIN_STATES, CLOUD_PLUGIN_EVENTS, cells) < 0) {
        logError("Cannot build actionTable");
        return -1;
    }
    for (int32_t state : dialogStates) {
        const actionRow up[] = {{state, CL_OK, actionDialogUp, -1}, {0, 0, nullptr, 0}};
        tolvarBuildActionTable(up, CLOUD_PLUGIN_STATES, CLOUD_PLUGIN_EVENTS, cells);
    }
    dialogId = -1;
    progress = 0;
    const machineSetup setup = {
        "cloud", CLOUD_PLUGIN_BASE, CLOUD_PLUGIN_EVENTS, CLOUD_PLUGIN_STATES, cloudFsmStart, cloudFsmStop,
        cells,   sizeof(cloudData)};
    void *data = nullptr;
    self = cloudRegisterMachine(&setup, &data);
    master = (cloudData *)data;
    if (!self)
        return -1;
    return 0;
}
