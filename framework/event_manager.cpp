/*
 * The event manager: the framework's start-up, its thread and main loop.
 *
 * Start-up runs on the main thread before the framework thread exists: the
 * database layer, the graph model, the own framework record, the plug-ins'
 * init functions, the IPC manager, "EvMg" and the settings file, which is
 * written there on a first run or a version change.  tolvarRun then starts
 * the framework thread, which starts the plug-ins in slot order and loops.
 *
 * Every message is checked before it is used: its sync word, a body length
 * within what was read, and for events a payload length within the body, so
 * a damaged message is logged and dropped rather than read past its end.
 */
#include "framework/event_manager.h"

#include "framework/base_events.h"
#include "framework/frameworks.h"
#include "framework/graph_model.h"
#include "framework/ipc.h"
#include "framework/ipc_mgr.h"
#include "framework/log.h"
#include "framework/plug.h"
#include "platform/platform.h"
#include "storage/db.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>

LOG_MODULE("event", LOG_ERR | LOG_WARN);

namespace
{

eventMgrConfig config = {0, 2, nullptr, nullptr};
bool initialised = false;
int runMode = 0;
std::atomic<int> running{0};
plat_thread *thread = nullptr;
std::atomic<uint64_t> loopThreadId{0};
ipcObject *evMg = nullptr;

/*
 * Any thread may post while the loop runs, and an inline loop closes "EvMg"
 * when it ends.  A send holds the gate shared for its whole use of the
 * point; the end of the loop shuts the gate (sends are refused from then on,
 * nobody would read them), and the point is closed with the gate held
 * exclusively, so it is freed only once no poster can reach it.  The loop
 * itself reads the point without the gate: it is the one that closes it.
 */
std::shared_mutex evMgGate;
bool evMgAccepting = false; /* under evMgGate */
bool evMgEnded = false;     /* under evMgGate: shut by the end of the loop */

void refuseSends(void)
{
    std::unique_lock<std::shared_mutex> hold(evMgGate);
    evMgAccepting = false;
    evMgEnded = true;
}

/* The configuration record: "config" keyed by ConfigName, with Version. */
char configName[11];
int32_t configVersion = 0;
fieldDesc versionField;
tuple configTuple;
int settingsHandle = -1;

void prepareConfigRecord(void)
{
    memset(&configTuple, 0, sizeof configTuple);
    memset(&versionField, 0, sizeof versionField);
    strcpy(configTuple.tableName, "config");
    strcpy(configTuple.firstField.name, "ConfigName");
    configTuple.firstField.Etype = ET_STRING;
    configTuple.firstField.Max_len = 10;
    configTuple.firstField.pValue = configName;
    configTuple.firstField.next = &versionField;
    strcpy(versionField.name, "Version");
    versionField.Etype = ET_INT;
    versionField.pValue = &configVersion;
}

const char *settingsPath(void)
{
    if (config.settingsPathLocal && plat_fileExists(config.settingsPathLocal))
        return config.settingsPathLocal;
    return config.settingsPathHome;
}

/* Opens the settings file and brings its version up to date. */
int openSettings(void)
{
    const char *path = settingsPath();
    if (!path) {
        logError("Could not open database: %s", "(no path)");
        return -1;
    }
    settingsHandle = db_open(path, &configTuple, DB_TYPE_SETTINGS, 1);
    if (settingsHandle < 0) {
        logError("Could not open database: %s", path);
        return -1;
    }
    strcpy(configName, "Main");
    if (db_findEntry(settingsHandle, 0) < 0) {
        configVersion = config.version;
        if (db_addEntry(settingsHandle, 0) < 0 || db_save(settingsHandle) < 0)
            logError("Could not write the settings file %s", path);
    } else if (configVersion < config.version) {
        configVersion = config.version;
        if (db_updateEntry(settingsHandle, 0) == 0 && db_save(settingsHandle) < 0)
            logError("Could not write the settings file %s", path);
    }
    return 0;
}

/* A state machine reads the record in a body: its payload must lie inside what arrived. */
bool recordFits(const void *body, uint32_t bodyLen)
{
    if (bodyLen < PS_EVENT_HEAD) {
        logError("Event body of %u bytes is shorter than an event record", bodyLen);
        return false;
    }
    uint32_t payloadLen = fromNet32((uint32_t)((const psEvent *)body)->payloadLen);
    if (payloadLen > bodyLen - PS_EVENT_HEAD) {
        logError("Event payload of %u bytes beyond its body", payloadLen);
        return false;
    }
    return true;
}

/* The body each common event is read as: a result or IPC id word (800-802),
 * a plug notice (804), or an event record (807-813). */
bool commonBodyFits(int32_t event, const void *body, uint32_t bodyLen)
{
    uint32_t need = 0;
    if (event >= 800 && event <= 802)
        need = sizeof(int32_t);
    else if (event == COMMON_PLUG_NOTIFY)
        need = sizeof(plugNotify);
    else if (event >= 807 && event <= 813)
        return !body || recordFits(body, bodyLen);
    if (body && bodyLen < need) {
        logError("Common event %d with a body of %u bytes", event, bodyLen);
        return false;
    }
    return true;
}

int readFdOf(int lane)
{
    return evMg ? ipcGetReadFd(evMg, lane) : -1;
}

} // namespace

void tolvarSetConfig(const eventMgrConfig *c)
{
    if (c)
        config = *c;
}

int tolvarInit(const tolvarInitFn *table, int32_t frameId)
{
    logTrace("Starting FSMs...");
    for (int i = 0; table && table[i]; i++)
        if (table[i]() < 0) {
            logError("Could not initialize FSM %d", i);
            return -1;
        }
    if (eventMgr_init(frameId) < 0) {
        logError("Cannot initialize the event manager");
        return -1;
    }
    return 0;
}

int eventMgr_openQueue(void)
{
    std::unique_lock<std::shared_mutex> hold(evMgGate);
    if (!evMg) {
        ipcParams params = {0, (intptr_t)EVENT_MAX_MSG, EVENT_QUEUE_DEPTH, 1, "EvMg"};
        evMg = ipcOpen(&params);
    }
    evMgAccepting = evMg != nullptr;
    evMgEnded = false;
    return evMg ? 0 : -1;
}

void eventMgr_closeQueue(void)
{
    std::unique_lock<std::shared_mutex> hold(evMgGate);
    evMgAccepting = false;
    if (evMg)
        ipcClose(evMg);
    evMg = nullptr;
}

ipcObject *eventMgr_ipc(void)
{
    return evMg;
}

int eventMgr_init(int32_t frameId)
{
    if (initialised)
        return 0;
    plat_ignoreSigpipe();
    if (db_init() < 0) {
        logError("Could not initialize the database");
        return -1;
    }
    if (graph_init(config.graphMode) < 0) {
        logError("Could not initialize the graph");
        return -1;
    }
    graph_setInvisibleHook(tolvar_nodeInvisible);
    if (tolvar_frameRegister(frameId, -1, -1, config.version, 1, 0) < 0) {
        logError("Could not register framework");
        return -1;
    }
    if (tolvar_initPlugins() < 0) {
        logError("Could not initialize the plugins");
        return -1;
    }
    int payload = tolvar_maxPayloadSize() + (int)sizeof(eventMsgHeader);
    if (payload > (int)EVENT_MAX_MSG - 1) {
        logError("Plugin with too large an event payload: %d (our max: %d)", payload, (int)EVENT_MAX_MSG);
        return -1;
    }
    if (ipcMgr_init((int)EVENT_MAX_MSG) < 0)
        return -1;
    if (eventMgr_openQueue() < 0) {
        ipcMgr_stop();
        logError("Could not create IPC for myself");
        return -1;
    }
    prepareConfigRecord();
    if (openSettings() < 0) {
        eventMgr_closeQueue();
        ipcMgr_stop();
        return -1;
    }
    initialised = true;
    if (config.version == 0)
        logInfo("Event Manager (v.BETA) has been initialised");
    else
        logInfo("Event Manager (v.%d.%d) has been initialised", config.version / 100, config.version % 100);
    return 0;
}

int eventMgr_settingsHandle(void)
{
    return settingsHandle;
}

int eventMgr_closeSettings(void)
{
    if (settingsHandle < 0)
        return 0;
    db_close(settingsHandle, 0);
    settingsHandle = -1;
    return 0;
}

int eventMgr_reopenSettings(void)
{
    if (settingsHandle >= 0)
        return 0;
    if (!config.settingsPathLocal)
        return -1;
    settingsHandle = db_open(config.settingsPathLocal, &configTuple, DB_TYPE_SETTINGS, 1);
    return settingsHandle < 0 ? -1 : 0;
}

int tolvarRun(int remote, int ownThread, int localOnly)
{
    int mode = localOnly ? 0 : remote ? 1 : 3;
    int rc = eventMgr_start(mode, ownThread);
    if (rc < 0) {
        logError("Cannot start the event manager");
        return -1;
    }
    return 0;
}

int eventMgr_start(int mode, int ownThread)
{
    if (mode != 0 && !initialised) /* the datagram modes need the IPC manager */
        return -1;
    runMode = mode;
    running = 1;
    if (ownThread) {
        thread = plat_threadCreate(eventMgr_MainLoop, nullptr);
        if (!thread) {
            running = 0;
            logError("Cannot create the framework thread, errno = %d", errno);
            return -1;
        }
        return 0;
    }
    eventMgr_MainLoop(nullptr);
    refuseSends();
    tolvar_shutdownPlugins();
    ipcMgr_stop();
    eventMgr_closeQueue();
    return 102;
}

void eventMgr_shutdown(void)
{
    logTrace("Shutdown called");
    running = 0;
    /* Wake the loop if it waits without a time limit: an empty message on
     * the priority lane is read and dropped as too short. */
    if (plat_threadId() != loopThreadId) {
        std::shared_lock<std::shared_mutex> hold(evMgGate);
        uint32_t wake = 0;
        if (evMgAccepting)
            ipcSend(evMg, &wake, (int)sizeof wake, nullptr, 1);
    }
}

void tolvarCleanup(void)
{
    logInfo("Shutting down the system...");
    eventMgr_shutdown();
    if (plat_threadId() != loopThreadId)
        tolvarJoin();
}

void tolvarJoin(void)
{
    if (thread && plat_threadId() != loopThreadId) {
        plat_threadJoin(thread, nullptr);
        thread = nullptr;
    }
}

int eventMgr_send(const eventMsg *msg, int priority)
{
    if (!msg) {
        logWarn("Bad parameters");
        return -1;
    }
    uint32_t bodyLen = fromNet32(msg->h.bodyLen);
    if (bodyLen > EVENT_MAX_BODY) {
        logWarn("Message body too big: given = %d, max size = %d", (int)bodyLen, (int)EVENT_MAX_BODY);
        return -1;
    }
    int size = (int)(sizeof(eventMsgHeader) + bodyLen);
    logTrace("Sending event %d of size %d to eventMgr (prio = %d)", (int)fromNet32(msg->h.event), size,
             priority);
    std::shared_lock<std::shared_mutex> hold(evMgGate);
    if (!evMgAccepting) {
        if (evMgEnded)
            logWarn("Event %d not queued: the event loop has ended", (int)fromNet32(msg->h.event));
        else
            logWarn("Bad parameters");
        return -1;
    }
    return ipcSend(evMg, msg, size, nullptr, priority ? 1 : 0);
}

int eventMgr_dispatch(eventMsg *msg, int len)
{
    if (len < (int)sizeof(eventMsgHeader)) {
        logError("Short event message: %d bytes", len);
        return -1;
    }
    uint32_t sync = fromNet32(msg->h.sync);
    if (sync != EVENT_SYNC_WORD) {
        logWarn("Incorrect Sync Word in event: %lx", (unsigned long)sync);
        return -1;
    }
    uint32_t bodyLen = fromNet32(msg->h.bodyLen);
    if (bodyLen > (uint32_t)len - sizeof(eventMsgHeader)) {
        logError("Event message body length %u beyond the %d bytes read", bodyLen, len);
        return -1;
    }
    int32_t dir = (int32_t)fromNet32(msg->h.dir);
    int32_t event = (int32_t)fromNet32(msg->h.event);
    int32_t dstPlug = (int32_t)fromNet32(msg->h.dstPlug);
    intptr_t value = (int32_t)fromNet32(msg->h.value);
    void *body = bodyLen > 0 ? msg->body : nullptr;

    int rc;
    if (event >= 0 && event <= EVENT_BASE_LAST) {
        logTrace("Received Base event %d", event);
        rc = ProcessBaseEvent(event, dir, (int32_t)fromNet32(msg->h.srcFrame),
                              (int32_t)fromNet32(msg->h.replyIpc), msg, len);
    } else if (event >= EVENT_COMMON_FIRST && event <= EVENT_COMMON_LAST) {
        if (!commonBodyFits(event, body, bodyLen))
            return -1;
        if (dstPlug < 0) {
            logTrace("Processing local Common event %d to %d", event, dstPlug);
            rc = tolvar_myCommonEvent(dstPlug, event, value, body);
        } else {
            logTrace("Posting Common event %d to %d", event, dstPlug);
            rc = tolvar_postCommonEvent(dir, dstPlug, event, value, body);
        }
    } else {
        if (body && !recordFits(body, bodyLen))
            return -1;
        eventRoute route;
        route.dstFrame = (int32_t)fromNet32(msg->h.srcFrame);
        route.mode = ROUTE_PRIORITY;
        route.dstPlug = (int32_t)fromNet32(msg->h.srcPlug);
        route.srcPlug = dstPlug;
        logTrace("Posting event %d", event);
        rc = tolvar_postEvent(dir, dstPlug, event, value, body, &route);
    }
    if (rc < 0)
        logError("Error on processing event message");
    return rc < 0 ? -1 : 0;
}

int eventMgr_processOne(void)
{
    if (!evMg)
        return -1;
    eventMsg msg;
    int n = ipcRecv(evMg, &msg, (int)sizeof msg, nullptr);
    if (n <= 0)
        return n;
    if (n == (int)sizeof(uint32_t))
        return 1; /* the wake-up of eventMgr_shutdown */
    eventMgr_dispatch(&msg, n);
    return 1;
}

int eventMgr_runUntilIdle(void)
{
    int handled = 0;
    for (;;) {
        tolvarWait wait;
        tolvar_timeout(&wait);
        if (eventMgr_processOne() != 1)
            return handled;
        handled++;
    }
}

void *eventMgr_MainLoop(void *)
{
    loopThreadId = plat_threadId();
    if (tolvar_startPlugins(-1, runMode) < 0) {
        logError("Could not start the plugins...exiting");
        return nullptr;
    }
    int fds[2];
    fds[0] = readFdOf(0);
    if (fds[0] < 0) {
        logError("Cannot get our IPC read Fd...exiting");
        return nullptr;
    }
    fds[1] = readFdOf(1);
    if (fds[1] < 0) {
        logError("Cannot get our high priority IPC read Fd...exiting");
        return nullptr;
    }
    int count = fds[0] == fds[1] ? 1 : 2;
    while (running) {
        tolvarWait wait;
        if (tolvar_timeout(&wait) < 0)
            break;
        if (!running)
            break;
        int timeoutMs = -1;
        if (wait.sec || wait.usec) {
            timeoutMs = (int)(wait.sec * 1000 + (wait.usec + 999) / 1000);
        }
        uint32_t ready = 0;
        int n = plat_waitReadable(fds, count, timeoutMs, &ready);
        if (n < 0) {
            int err = plat_lastError();
            logError("Error on select(), errno = %d, (%s)", err, strerror(err));
            break;
        }
        if (n == 0)
            continue;
        eventMsg msg;
        int got = ipcRecv(evMg, &msg, (int)sizeof msg, nullptr);
        if (got == 0)
            continue; /* the index was taken by a reader of the other lane */
        if (got < 0) {
            logWarn("Could not read in event, errno = %d", plat_lastError());
            continue;
        }
        if (got == (int)sizeof(uint32_t))
            continue; /* a wake-up */
        eventMgr_dispatch(&msg, got);
    }
    loopThreadId = 0;
    return nullptr;
}

void eventMgr_reset(void)
{
    eventMgr_closeSettings();
    eventMgr_closeQueue();
    ipcMgr_stop();
    initialised = false;
    running = 0;
    thread = nullptr;
    config = eventMgrConfig{0, 2, nullptr, nullptr};
}
