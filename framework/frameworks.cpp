/*
 * Framework records.  The own framework is created once at start-up, owns a
 * graph root whose root node "frame0" stands for it, and takes the engine's
 * slot table with the slots registered so far.
 */
#include "framework/frameworks.h"

#include "framework/graph_model.h"
#include "framework/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

LOG_MODULE("plug", LOG_ERR | LOG_WARN);

namespace
{

framework *frameHead = nullptr;
framework *frameTail = nullptr;
uint32_t options = TOLVAR_OPTIONS_SHIPPED;

} // namespace

uint32_t tolvar_options(void)
{
    return options;
}

void tolvar_setOptions(uint32_t value)
{
    options = value;
}

framework *AddFramework(void)
{
    framework *f = (framework *)calloc(1, sizeof *f);
    if (!f) {
        logError("AddFramework: Out of memory, errno = %d", errno);
        return nullptr;
    }
    f->active = 1;
    f->ipcId = -1;

    graph_lock(0);
    f->root = graph_addRoot();
    if (!f->root) {
        logWarn("Could not create framework root block");
        graph_unlock(0);
        free(f);
        return nullptr;
    }
    nodeData data = {};
    strcpy(data.label, "frame0");
    data.object = f;
    f->rootNode = graph_addNode(&data, f->root);
    if (!f->rootNode) {
        logWarn("Could not create framework root node");
        graph_rmRoot(f->root);
        graph_unlock(0);
        free(f);
        return nullptr;
    }
    if (graph_makeRoot(f->rootNode, f->root) != 0) {
        logWarn("Could not make root node");
        graph_rmRoot(f->root);
        graph_unlock(0);
        free(f);
        return nullptr;
    }
    graph_unlock(0);

    if (frameTail)
        frameTail->next = f;
    else
        frameHead = f;
    frameTail = f;
    return f;
}

int tolvar_frameRegister(int32_t frameId, int32_t ipcId, int32_t numPlugs, int32_t version, int own,
                         int known)
{
    (void)known;
    if (!own) {
        /* Other frameworks register only with the remote option. */
        logWarn("Not allowed to do this");
        return -1;
    }
    framework *f = AddFramework();
    if (!f) {
        logWarn("Could not create framework");
        return -1;
    }
    f->frameId = frameId;
    f->version = version;
    f->ipcId = ipcId;
    f->numPlugs = numPlugs < 0 ? tolvar_plugCount() : numPlugs;
    f->plugs = tolvar_plugTable();
    tolvar_setOwnFrameId(frameId);
    return 0;
}

framework *tolvar_ownFramework(void)
{
    return frameHead;
}

framework *tolvar_findFramework(int32_t frameId)
{
    if (frameId == 0)
        return frameHead;
    for (framework *f = frameHead; f; f = f->next)
        if (f->frameId == frameId)
            return f;
    return nullptr;
}

int32_t tolvar_myFrameId(void)
{
    return frameHead ? frameHead->frameId : tolvar_ownFrameId();
}

void *tolvar_frameGetPlugCfg(int32_t frameId, int32_t plugId)
{
    framework *f = tolvar_findFramework(frameId);
    if (f)
        logInfo("Checking frame %d", f->frameId);
    if (!f || plugId < 0 || plugIdSlot(plugId) >= f->numPlugs || !f->plugs) {
        logWarn("Invalid parameters: psFrame = 0x%lx (%d)", (unsigned long)(uintptr_t)f, frameId);
        return nullptr;
    }
    void *arg = f->plugs[plugIdSlot(plugId)].initArg;
    return arg ? arg : (void *)1;
}

static int dialogSubscription(int32_t srcFrame, int32_t srcPlug, int32_t dstFrame, int32_t dstPlug, int on)
{
    if (on)
        logInfo("Subscribing Plug, FrameId = %d, PlugNum = %d, to: FrameId = %d, PlugNum = %d", srcFrame, srcPlug,
                dstFrame, dstPlug);
    else
        logInfo("UnSubscribing Plug, FrameId = %d, PlugNum = %d, to: FrameId = %d, PlugNum = %d", srcFrame,
                srcPlug, dstFrame, dstPlug);
    if (srcFrame == 0 && (srcPlug < 0 || plugIdSlot(srcPlug) >= tolvar_plugCount())) {
        logWarn("Invalid parameter: srcPlugNum = %d", srcPlug);
        return -1;
    }
    framework *f = tolvar_findFramework(dstFrame);
    if (!f || dstPlug < 0 || plugIdSlot(dstPlug) >= f->numPlugs) {
        logWarn("Invalid parameters: psFrame = 0x%lx (%d)", (unsigned long)(uintptr_t)f, dstFrame);
        return -1;
    }
    if (f != tolvar_ownFramework()) {
        /* Subscriptions to another framework's plugs need the remote option. */
        logWarn("Not allowed to do this");
        return -1;
    }
    plugInstance *inst = tolvar_findInstance(dstPlug);
    if (!inst) {
        logWarn("Cannot find instance for plugId %d", dstPlug);
        return -1;
    }
    inst->dialogSubscribed = on;
    return 0;
}

int tolvar_frameDialogSubscribe(int32_t srcFrame, int32_t srcPlug, int32_t dstFrame, int32_t dstPlug)
{
    return dialogSubscription(srcFrame, srcPlug, dstFrame, dstPlug, 1);
}

int tolvar_frameDialogUnSubscribe(int32_t srcFrame, int32_t srcPlug, int32_t dstFrame, int32_t dstPlug)
{
    return dialogSubscription(srcFrame, srcPlug, dstFrame, dstPlug, 0);
}

void tolvar_frameReset(void)
{
    while (frameHead) {
        framework *next = frameHead->next;
        if (frameHead->root) {
            graph_lock(0);
            graph_rmRoot(frameHead->root);
            graph_unlock(0);
        }
        free(frameHead);
        frameHead = next;
    }
    frameTail = nullptr;
    options = TOLVAR_OPTIONS_SHIPPED;
}
