/*
 * Base events: what other frameworks (and the framework's own machinery)
 * ask of this one.  The body is read word by word in network order, and only
 * words that lie inside both the header's body length and the bytes that
 * arrived; an event whose body is too short for its words is refused.
 *
 * The events that feed framework records (0-7, 15, 16) come from other
 * frameworks only: one whose source frame names this framework is refused,
 * so that no sender can write into the own record by claiming its id.  The
 * one exception is the answer to a local request that named reply event 0,
 * which nobody receives and is dropped quietly.
 */
#include "framework/base_events.h"

#include "framework/event_manager.h"
#include "framework/frameworks.h"
#include "framework/log.h"
#include "framework/plug.h"
#include "framework/remote_reg.h"

LOG_MODULE("event", LOG_ERR | LOG_WARN);

namespace
{

int restarts = 0;

/* The body as it arrived: bytes within both the header's length and len. */
struct baseBody {
    const uint8_t *bytes;
    int len;
    bool has(int words) const
    {
        return len >= 4 * words;
    }
    int32_t word(int i) const
    {
        return (int32_t)wireGet32(bytes + 4 * i);
    }
};

bool fromOtherFramework(int32_t event)
{
    return (event >= BASE_REGISTER && event <= BASE_SYNC) || event == BASE_DIALOG_SUBSCRIBE ||
           event == BASE_DIALOG_UNSUBSCRIBE;
}

/* The words an event's handler reads (for event 7 in the request direction). */
int wordsNeeded(int32_t event, int32_t dir)
{
    switch (event) {
    case BASE_REGISTER: return dir == EVDIR_REPLY ? 1 : 3;
    case BASE_REG_DONE:
    case BASE_REMOVE: return dir == EVDIR_REPLY ? 0 : 1;
    case BASE_PLUG_INFO:
    case BASE_PLUG_UPDATE:
    case BASE_PLUG_MENU:
    case BASE_UPDATE_MASK: return dir == EVDIR_REPLY ? 0 : 1;
    case BASE_SYNC: return dir == EVDIR_REQUEST ? 2 : 0;
    case BASE_DIALOG_SUBSCRIBE:
    case BASE_DIALOG_UNSUBSCRIBE: return dir == EVDIR_REPLY ? 0 : 2;
    default: return 0;
    }
}

int answer(int32_t event, int32_t srcFrame, int32_t replyIpc, int32_t result)
{
    int32_t body = toNet32(result);
    eventRoute route = {srcFrame, ROUTE_UNREGISTERED, replyIpc, 0};
    return tolvar_plugPostEvent(EVDIR_REPLY, event, 1, &route, &body, (int32_t)sizeof body);
}

int handle(int32_t event, int32_t dir, int32_t srcFrame, int32_t replyIpc, int32_t dstPlug, const baseBody &b)
{
    bool reply = dir == EVDIR_REPLY;
    int rc = 0;
    switch (event) {
    case BASE_REGISTER:
        if (reply)
            return tolvar_remoteRc(srcFrame, replyIpc, b.word(0));
        rc = tolvar_frameRegister(srcFrame, replyIpc, b.word(0), b.word(1), 0, b.word(2));
        if (rc < 0)
            logWarnAs("ProcessBaseEvent", "Could not register frameowork");
        return rc;
    case BASE_REG_DONE: return reply ? 0 : tolvar_frameRegisterDone(srcFrame, b.word(0));
    case BASE_REMOVE:
        if (reply)
            return 0;
        rc = tolvar_frameRemove(srcFrame, b.word(0));
        if (rc < 0)
            logWarnAs("ProcessBaseEvent", "Could not unregister frameowork");
        return rc;
    case BASE_PLUG_INFO:
    case BASE_PLUG_UPDATE:
        if (reply)
            return 0;
        rc = tolvar_frameSetPlugInfo(srcFrame, b.word(0), b.bytes, b.len, event == BASE_PLUG_UPDATE);
        if (rc < 0)
            logWarnAs("ProcessBaseEvent",
                      event == BASE_PLUG_INFO ? "Could not reg plug info" : "Could not update plug info");
        return rc;
    case BASE_PLUG_MENU:
        if (reply)
            return 0;
        rc = tolvar_frameSetPlugMenu(srcFrame, b.word(0), b.bytes + 4, b.len - 4);
        if (rc < 0)
            logWarnAs("ProcessBaseEvent", "Could not update plug menu");
        return rc;
    case BASE_UPDATE_MASK:
        if (reply)
            return 0;
        rc = tolvar_frameSetUpdateMask(srcFrame, replyIpc, (uint32_t)b.word(0));
        if (rc < 0)
            logWarnAs("ProcessBaseEvent", "Could not update mask");
        return rc;
    case BASE_SYNC:
        if (dir == EVDIR_REQUEST)
            return tolvar_frameSyncReply(srcFrame, replyIpc, b.word(0), (uint32_t)b.word(1));
        rc = tolvar_frameSyncPlugInfo(srcFrame, b.bytes, b.len);
        if (rc < 0)
            logWarnAs("ProcessBaseEvent", "Could not sync plug info");
        return rc;
    case BASE_RECONFIG_START: tolvar_reconfigPlugins(0); return eventMgr_closeSettings() < 0 ? -1 : 0;
    case BASE_RECONFIG_END:
        rc = eventMgr_reopenSettings() < 0 ? -1 : 0;
        tolvar_reconfigPlugins(1);
        return rc;
    case BASE_SHUTDOWN:
        tolvar_shutdownPlugins();
        eventMgr_shutdown();
        return 0;
    case BASE_PLUG_RESTART: tolvar_shutdownPlugin(dstPlug); return tolvar_startPlugins(-1, 0);
    case BASE_PLUG_STOP: return tolvar_shutdownPlugin(dstPlug);
    case BASE_RESTART:
        tolvar_shutdownPlugins();
        restarts++;
        logInfoAs("ProcessBaseEvent", "Restart %d of %d", restarts, (int)BASE_RESTART_LIMIT);
        if (restarts >= BASE_RESTART_LIMIT) {
            eventMgr_shutdown();
            return 0;
        }
        return tolvar_startPlugins(-1, 0);
    case BASE_IPC_DOWN: return reply ? 0 : tolvar_ipcDown(replyIpc);
    case BASE_DIALOG_SUBSCRIBE:
    case BASE_DIALOG_UNSUBSCRIBE: {
        if (reply)
            return 0;
        bool on = event == BASE_DIALOG_SUBSCRIBE;
        rc = on ? tolvar_frameDialogSubscribe(srcFrame, b.word(0), 0, b.word(1))
                : tolvar_frameDialogUnSubscribe(srcFrame, b.word(0), 0, b.word(1));
        if (rc < 0)
            logWarnAs("ProcessBaseEvent",
                      on ? "Could not perform subscription" : "Could not perform unsubscription");
        return rc;
    }
    default: logErrorAs("ProcessBaseEvent", "Unknown base event %d", event); return -1;
    }
}

} // namespace

int ProcessBaseEvent(int32_t event, int32_t dir, int32_t srcFrame, int32_t replyIpc, eventMsg *msg, int len)
{
    if (!msg || len < (int)sizeof(eventMsgHeader)) {
        logWarn("Bad parameters");
        return -1;
    }
    uint32_t bodyLen = fromNet32(msg->h.bodyLen);
    uint32_t arrived = (uint32_t)len - (uint32_t)sizeof(eventMsgHeader);
    baseBody b = {msg->body, (int)(bodyLen < arrived ? bodyLen : arrived)};
    if (b.len > (int)EVENT_MAX_BODY)
        b.len = (int)EVENT_MAX_BODY;
    int32_t dstPlug = (int32_t)fromNet32(msg->h.dstPlug);

    int rc;
    if (event == BASE_REGISTER && dir == EVDIR_REPLY && tolvar_isOwnFrame(srcFrame)) {
        return 0; /* the answer to a local request that named reply event 0 */
    } else if (fromOtherFramework(event) && tolvar_isOwnFrame(srcFrame)) {
        logWarn("Base event %d from frame %d refused: that is this framework", event, srcFrame);
        rc = -1;
    } else if (!b.has(wordsNeeded(event, dir))) {
        logWarn("Base event %d with a body of %d bytes: %d words needed", event, b.len,
                wordsNeeded(event, dir));
        rc = -1;
    } else {
        rc = handle(event, dir, srcFrame, replyIpc, dstPlug, b);
    }
    if (dir == EVDIR_REQUEST && event != BASE_SYNC)
        return answer(event, srcFrame, replyIpc, rc);
    return rc;
}

int baseEvents_restartCount(void)
{
    return restarts;
}

void baseEvents_reset(void)
{
    restarts = 0;
}
