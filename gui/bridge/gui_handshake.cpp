/*
 * The handshake semaphores and guiMain's handle as the main thread sees it
 * (see gui_handshake.h).  The semaphores live from first use until the
 * program exits; the handle and plug id are atomics, published by the
 * framework thread before it posts frameworkReady.
 */
#include "gui/bridge/gui_handshake.h"

#include "framework/fsm.h"
#include "framework/fsm_services.h"
#include "framework/log.h"
#include "platform/platform.h"

#include <atomic>
#include <cstring>

// Holds the meeting points of the main thread and the framework thread, and builds the events the
// GUI side posts. tolvarGuiThreadSetup publishes guiMain's handle and plug id, posts
// frameworkReady and blocks on guiReady; the main thread waits for the first and answers through
// guiHandshake_releaseFramework. After connecting, guiReadyWait takes a second guiReady post, and
// at the end guiHandshake_noteShutdown wakes guiHandshake_waitShutdown. The semaphores count, so a
// post made before the other side waits is kept.
LOG_MODULE("guiThread", LOG_ERR | LOG_WARN);

namespace
{

struct handshake {
    plat_sem *frameworkReady = plat_semCreate(0);
    plat_sem *guiReady = plat_semCreate(0);
    plat_sem *shutdown = plat_semCreate(0);
    std::atomic<FSMInfo *> handle{nullptr};
    std::atomic<int32_t> plugId{-1};
    ~handshake()
    {
        plat_semDestroy(frameworkReady);
        plat_semDestroy(guiReady);
        plat_semDestroy(shutdown);
    }
};

handshake &hs()
{
    // A function-local static is built once even when both threads make the first call together,
    // so they share one set of semaphores.
    static handshake h;
    return h;
}

void drain(plat_sem *s)
{
    // A zero timeout takes one stored post per turn without blocking; the loop ends once a wait no
    // longer succeeds.
    while (plat_semTimedWait(s, 0) == 0) {
    }
}

} // namespace

int tolvarGuiThreadSetup(FSMInfo *guiMain)
{
    logInfo("called");
    handshake &h = hs();
    // Handle and plug id must be stored before the post below, because the main thread reads them
    // as soon as its wait returns.
    h.handle.store(guiMain, std::memory_order_release);
    int32_t frame = 0;
    int32_t id = tolvarPlugFind(&frame, -1, "guiMain", 1);
    if (id < 0)
        logError("Cannot find the guiMain plugin number");
    h.plugId.store(id < 0 ? -1 : id, std::memory_order_release);
    plat_semPost(h.frameworkReady);
    if (plat_semTimedWait(h.guiReady, GUI_STARTUP_WAIT_MS) != 0) {
        logError("The GUI thread did not answer within %d s", GUI_STARTUP_WAIT_MS / 1000);
        return -1;
    }
    return 0;
}

int guiReadyWait(void)
{
    if (plat_semTimedWait(hs().guiReady, GUI_STARTUP_WAIT_MS) != 0) {
        logError("The GUI thread did not accept the connection within %d s", GUI_STARTUP_WAIT_MS / 1000);
        return -1;
    }
    return 0;
}

void guiHandshake_noteShutdown(void)
{
    plat_semPost(hs().shutdown);
}

int guiHandshake_waitFrameworkReady(int timeoutMs)
{
    return plat_semTimedWait(hs().frameworkReady, timeoutMs);
}

void guiHandshake_releaseFramework(void)
{
    plat_semPost(hs().guiReady);
}

int guiHandshake_waitShutdown(int timeoutMs)
{
    // A wait that fails with an error counts as a timeout here: the caller sees 0 or 1.
    return plat_semTimedWait(hs().shutdown, timeoutMs) == 0 ? 0 : 1;
}

FSMInfo *guiMainHandle(void)
{
    return hs().handle.load(std::memory_order_acquire);
}

int32_t guiMainPlugId(void)
{
    return hs().plugId.load(std::memory_order_acquire);
}

int guiPostEvent(FSMInfo *handle, int32_t dstFrame, int32_t dstPlug, int32_t event, intptr_t value,
                 const void *payload, int32_t len)
{
    if (!handle || len < 0 || len > EVENT_MAX_PAYLOAD || (len > 0 && !payload))
        return -1;
    psEvent ev;
    // Clears just the event's head; of the payload, the first len bytes are written below and
    // payloadLen covers no more than those.
    memset(&ev, 0, PS_EVENT_HEAD);
    ev.dir = EVDIR_ONEWAY;
    ev.dstPlug = dstPlug;
    ev.dstFrame = dstFrame;
    ev.event = event;
    ev.value = value;
    ev.payloadLen = len;
    if (len > 0)
        memcpy(ev.payload, payload, (size_t)len);
    return tolvarPostEvent(handle, &ev) < 0 ? -1 : 0;
}

int guiPostToGuiMain(int32_t event, intptr_t value)
{
    return guiPostEvent(guiMainHandle(), 0, guiMainPlugId(), event, value);
}

void guiHandshake_reset(void)
{
    handshake &h = hs();
    h.handle.store(nullptr);
    h.plugId.store(-1);
    drain(h.frameworkReady);
    drain(h.guiReady);
    drain(h.shutdown);
}
