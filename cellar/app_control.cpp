/*
 * The application control ("appControl", plug-in slot 1): starts the cellar.
 *
 * Its start function adds its settings block and posts 1307 to itself; on
 * 1307 it records the first run, tells the GUI where snapshots go (2046) and
 * posts 1300; on 1300 it posts the start event of every state machine that
 * registered with it (1312) and is running.  A registration that comes later
 * is answered with its start event at once, so every supporter is started
 * exactly once whichever side of the broadcast it registered on.
 *
 * Framework thread only.  The GUI keeps the address of SnapFname and writes a
 * new file name into it in place; the control reads it only when it stores.
 */
#include "cellar/app_control.h"

#include "cellar/cellar_post.h"
#include "framework/event_manager.h"
#include "framework/fsm_tools.h"
#include "framework/log.h"
#include "storage/db.h"

#include <cstdlib>
#include <cstring>

LOG_MODULE("appControl", LOG_ERR | LOG_WARN);

namespace
{

enum { STARTING = 0, RUNNING = 1, ENDED = 2, STATES = 3, EVENTS = 18 };

enum {
    EV_ALLOW = 0,
    EV_RC_OK = 3,
    EV_CONTINUE = 7,
    EV_ERROR = 8,
    EV_EXIT = 10,
    EV_REGISTER = 12,
    EV_UNREGISTER = 13,
    EV_SNAP_TYPE = 16,
    EV_SNAPSHOT = 17,
};

struct appMasterData {
    int32_t NotFirstRun;
    char SnapFname[APP_SNAP_NAME_SIZE];
    int32_t SnapType;
};

/* The control's settings block over its master data. */
struct appSettingsBlock {
    tuple t;
    fieldDesc snapFname;
    fieldDesc snapType;
};

actionCell cells[STATES * EVENTS];
FSMInfo *self = nullptr;
appMasterData *data = nullptr;
appSettingsBlock settings;
int settingsBlock = -1;

const char *const SNAP_DEFAULT = "/tmp/snapshot.dot";
const int32_t ABSENT = -1;

void fieldOf(fieldDesc *f, const char *name, int32_t kind, int32_t maxLen, void *value)
{
    memset(f, 0, sizeof *f);
    strcpy(f->name, name);
    f->Etype = kind;
    f->Max_len = maxLen;
    f->pValue = value;
}

void buildSettings(appMasterData *d)
{
    memset(&settings, 0, sizeof settings);
    fieldOf(&settings.t.firstField, "NotFirstRun", ET_INT, 1, &d->NotFirstRun);
    fieldOf(&settings.snapFname, "SnapFname", ET_STRING, APP_SNAP_NAME_SIZE - 1, d->SnapFname);
    fieldOf(&settings.snapType, "SnapType", ET_INT, 1, &d->SnapType);
    settings.t.firstField.next = &settings.snapFname;
    settings.snapFname.next = &settings.snapType;
}

/* Stores the block and saves the file: 0 or -1. */
int store(void)
{
    if (settingsBlock <= 0)
        return -1; /* never added: a negative block would store every block of the record */
    int h = eventMgr_settingsHandle();
    if (db_updateEntry(h, settingsBlock) < 0)
        return -1;
    db_save(h);
    return 0;
}

int32_t actionAllow(actionArgs *a)
{
    logInfo("called");
    if (fsmToolBroadcastSupportFsm(a->fsmInfo, a->fsmInfo, 0, 0, nullptr, 0) < 0) {
        logWarn("Cannot broadcast to registered FSMs");
        return -1;
    }
    return 0;
}

int32_t actionNoop(actionArgs *)
{
    logTrace("called");
    return 0;
}

int32_t actionContinue(actionArgs *a)
{
    logTrace("called");
    appMasterData *d = (appMasterData *)a->fsmData;
    if (d->NotFirstRun == 0) {
        logInfo("First Run deteced");
        d->NotFirstRun = 1;
        if (store() < 0)
            return -1;
    }
    snapshotTarget target = {d->SnapFname, d->SnapType, 0};
    if (cellarPostOneWay(a->fsmInfo, 2046, 1316, &target, (int32_t)sizeof target) < 0)
        return -1;
    return cellarPostOneWay(a->fsmInfo, 1300, 0) < 0 ? -1 : 0;
}

int32_t actionOnErr(actionArgs *)
{
    logInfo("called");
    tolvarCleanup();
    return 0;
}

int32_t actionExit(actionArgs *a)
{
    logInfo("called");
    if (cellarPostOneWay(a->fsmInfo, 2050, 0) < 0) {
        logError("Could not message GUI thread to exit");
        return -1;
    }
    db_close(eventMgr_settingsHandle(), 1);
    return 0;
}

int32_t actionReg(actionArgs *a)
{
    if (actionRegSupportFsm(a) < 0)
        return -1;
    return cellarPostOneWay(a->fsmInfo, (int32_t)a->value, 0) < 0 ? -1 : 0;
}

int32_t actionChgSnap(actionArgs *a)
{
    logInfo("called, new type = %d", (int)a->value);
    appMasterData *d = (appMasterData *)a->fsmData;
    /* After the exit the settings file is closed: nothing is left to store into. */
    if (*a->state == ENDED)
        return 0;
    d->SnapType = (int32_t)a->value;
    d->SnapFname[APP_SNAP_NAME_SIZE - 1] = '\0';
    return store();
}

int32_t actionDoSnap(actionArgs *a)
{
    logInfo("called");
    return cellarPostOneWay(a->fsmInfo, 2047, 1) < 0 ? -1 : 0;
}

int32_t appFsmStart(void *d, int32_t instance, FSMInfo *f)
{
    logInfo("called, myId = %p, myData = %p", (void *)f, d);
    if (instance) {
        logWarn("We don't support instances");
        return 0;
    }
    appMasterData *m = (appMasterData *)d;
    buildSettings(m);
    int h = eventMgr_settingsHandle();
    settingsBlock = db_extendTuple(h, &settings.t);
    if (settingsBlock < 0)
        return -1;
    /* The settings record always exists (the event manager keeps its own block in it), and keys
     * it lacks leave the values as they were: a first field still holding ABSENT after the find
     * means this block was never stored. */
    m->NotFirstRun = ABSENT;
    m->SnapType = 0;
    strcpy(m->SnapFname, SNAP_DEFAULT);
    if (db_findEntry(h, settingsBlock) < 0 || m->NotFirstRun == ABSENT) {
        m->NotFirstRun = 0;
        m->SnapType = 0;
        strcpy(m->SnapFname, SNAP_DEFAULT);
        if (db_addEntry(h, settingsBlock) < 0)
            return -1;
        db_save(h);
    }
    m->SnapFname[APP_SNAP_NAME_SIZE - 1] = '\0';
    return cellarPostOneWay(f, 1307, 0) < 0 ? -1 : 0;
}

void appFsmStop(void *d)
{
    if (d == data)
        data = nullptr;
    free(d);
}

} // namespace

int appFsmInit(void)
{
    static const actionRow rows[] = {
        {STARTING, EV_ALLOW, actionAllow, RUNNING},
        {RUNNING, EV_RC_OK, actionNoop, -1},
        {STARTING, EV_CONTINUE, actionContinue, -1},
        {RUNNING, EV_CONTINUE, actionNoop, -1},
        {-1, EV_ERROR, actionOnErr, ENDED},
        {STARTING, EV_EXIT, actionExit, ENDED},
        {RUNNING, EV_EXIT, actionExit, ENDED},
        {ENDED, EV_EXIT, actionNoop, -1},
        {STARTING, EV_REGISTER, actionRegSupportFsm, -1},
        {RUNNING, EV_REGISTER, actionReg, -1},
        {STARTING, EV_UNREGISTER, actionUnRegSupportFsm, -1},
        {RUNNING, EV_UNREGISTER, actionUnRegSupportFsm, -1},
        {-1, EV_SNAP_TYPE, actionChgSnap, -1},
        {-1, EV_SNAPSHOT, actionDoSnap, -1},
        {0, 0, nullptr, 0},
    };
    memset(cells, 0, sizeof cells);
    if (tolvarBuildActionTable(rows, STATES, EVENTS, cells) < 0) {
        logError("Cannot build actionTable");
        return -1;
    }
    fsmDef def;
    memset(&def, 0, sizeof def);
    strcpy(def.name, "appControl");
    def.startState = STARTING;
    def.numEvents = EVENTS;
    def.numStates = STATES;
    def.eventBase = APP_CONTROL_EVENT_BASE;
    def.watchedEvent = APP_CONTROL_EVENT_BASE;
    def.notifyIndex = -1;
    def.menuIndex = -1;
    def.rcOkIndex = EV_RC_OK;
    def.errorIndex = EV_ERROR;
    def.dialogSubscribeIndex = -1;
    def.timerTickIndex = -1;
    def.start = appFsmStart;
    def.free = appFsmStop;
    def.actionTable = cells;
    data = (appMasterData *)calloc(1, sizeof *data);
    if (!data) {
        logError("Could not allocate the instance data for master FSM");
        return -1;
    }
    def.masterData = data;
    self = tolvarRegisterFSM(&def, 1);
    if (!self) {
        logError("Cannot register with FSM system");
        free(data);
        data = nullptr;
        return -1;
    }
    return 0;
}

FSMInfo *appControlInfo(void)
{
    return self;
}
