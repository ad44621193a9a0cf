/*
 * Message points (see message_point.h).
 *
 * Invariants:
 *   - every descriptor is in exactly one of four hands: the free list, a
 *     sender filling it, a lane (its index written to the lane's socket), or
 *     the reader copying it out;
 *   - the mutex guards the free list and the two lane counts (cur, curHi);
 *     copies into and out of a buffer happen outside it, while the
 *     descriptor belongs to one side only;
 *   - a descriptor's state says whose hands it is in; the sender marks it
 *     queued (release) before it writes the index, and the reader takes an
 *     index only by turning queued-on-this-lane into reading (acquire), so an
 *     index that names a free, unfinished or already read descriptor is
 *     dropped instead of putting a descriptor into the free list twice;
 *   - curHi counts priority messages from the moment a sender takes a
 *     descriptor until the reader has read its index, so a reader that finds
 *     the priority socket empty while curHi > 0 knows an index is on its way
 *     (or the send is failing and will take the message back).
 *
 * The lanes are pipes inside the process that carry one 4-byte index per
 * message.  A pipe packs small writes into its pages, so a lane holds the
 * indexes of the whole pool (a local socket pair would charge each write a
 * whole buffer and hold only a few hundred under the usual system limits).
 * The write ends are non-blocking, so a send never waits: a lane that cannot
 * take the index fails the send and the message is taken back.
 */
#include "framework/message_point.h"

#include "framework/log.h"
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

LOG_MODULE("ipc", LOG_ERR | LOG_WARN | LOG_INFO);

namespace
{

/* The global list of points, in creation order. */
msgPoint *g_first = nullptr;
msgPoint *g_last = nullptr;
std::mutex g_listLock;

int (*g_sendHook)(msgPoint *, int) = nullptr;

void closeLanes(msgPoint *mp)
{
    plat_closeSocket(mp->normalRead);
    plat_closeSocket(mp->normalWrite);
    plat_closeSocket(mp->prioRead);
    plat_closeSocket(mp->prioWrite);
    mp->normalRead = mp->normalWrite = mp->prioRead = mp->prioWrite = -1;
}

void freePoint(msgPoint *mp)
{
    closeLanes(mp);
    if (mp->mutex)
        plat_mutexDestroy(mp->mutex);
    free(mp->block);
    free(mp->desc);
    free(mp);
}

int makeLane(int *readFd, int *writeFd, int numMsgs)
{
    int fds[2];
    if (plat_wakePipe(fds, (size_t)numMsgs * sizeof(int32_t)) != 0) {
        logErrorAs("msgInit", "msgInit(): Cannot create msg pipe, errno = %d", plat_lastError());
        return -1;
    }
    *readFd = fds[0];
    *writeFd = fds[1];
    if (plat_setNonBlocking(fds[1]) != 0) {
        logErrorAs("msgInit", "msgInit(): Could not set pipe flags, errno = %d", plat_lastError());
        return -1;
    }
    return 0;
}

int laneFd(msgPoint *mp, int lane)
{
    return lane == MSG_LANE_PRIORITY ? mp->prioRead : mp->normalRead;
}

/*
 * Takes one index from a lane: 1 with *index set, 0 when the lane has none
 * (empty, at end of stream, or only part of an index so far), -1 on a read
 * error.  An index out of range is logged and dropped.
 */
int readIndex(msgPoint *mp, int lane, int32_t *index)
{
    int fd = laneFd(mp, lane);
    msgLaneCarry *carry = &mp->carry[lane];
    for (;;) {
        if (mp->blocking) {
            uint32_t ready = 0;
            if (plat_waitReadable(&fd, 1, 0, &ready) <= 0)
                return 0;
        }
        long n = plat_readFd(fd, carry->bytes + carry->have, sizeof carry->bytes - (size_t)carry->have);
        if (n < 0) {
            int err = plat_lastError();
            if (plat_wouldBlock(err))
                return 0;
            logErrorAs("msgGet", "msgGet(): Failure on read, errno = %d", err);
            return -1;
        }
        if (n == 0)
            return 0; /* write end closed: nothing there */
        carry->have += (int32_t)n;
        if (carry->have < (int32_t)sizeof carry->bytes) {
            logTraceAs("msgGet", "msgGet(): Partial wake-up index (%d bytes) on %s", carry->have, mp->name);
            return 0;
        }
        carry->have = 0;
        int32_t idx;
        memcpy(&idx, carry->bytes, sizeof idx);
        if (idx < 0 || idx >= mp->numMsgs) {
            logWarnAs("msgGet", "msgGet(): Dropped wake-up index %d on %s (descriptors 0..%d)", idx, mp->name,
                      mp->numMsgs - 1);
            continue;
        }
        int32_t queued = MSG_DESC_QUEUED + lane;
        if (mp->desc[idx].state.compare_exchange_strong(queued, MSG_DESC_READING,
                                                        std::memory_order_acquire)) {
            *index = idx;
            return 1;
        }
        logWarnAs("msgGet", "msgGet(): Dropped wake-up index %d on %s (not queued there)", idx, mp->name);
    }
}

int32_t priorityCount(msgPoint *mp)
{
    plat_mutexLock(mp->mutex);
    int32_t n = mp->curHi;
    plat_mutexUnlock(mp->mutex);
    return n;
}

/* Takes a message off its lane's count and returns its descriptor to the end
   of the free list; the caller holds the mutex. */
void retireLocked(msgPoint *mp, int lane, int32_t idx)
{
    if (lane == MSG_LANE_PRIORITY)
        mp->curHi--;
    else
        mp->cur--;
    mp->desc[idx].next = -1;
    mp->desc[idx].state.store(MSG_DESC_FREE, std::memory_order_relaxed);
    if (mp->lastFree < 0)
        mp->firstFree = idx;
    else
        mp->desc[mp->lastFree].next = idx;
    mp->lastFree = idx;
}

} // namespace

msgPoint *msgInit(int msgSize, int numMsgs, int fixedBuffers, const char *name, int blocking)
{
    logTrace("msgInit(): Creating Message Point");
    if (!name)
        name = "";
    if (strlen(name) > MSG_NAME_MAX) {
        logWarn("msgInit(): Msg Point name too long");
        return nullptr;
    }
    /* One pool must stay addressable with 32-bit lengths and indexes. */
    if (msgSize <= 0 || numMsgs <= 0 || (int64_t)msgSize * numMsgs > INT32_MAX) {
        logWarn("msgInit(): Invalid parameters, size = %d, count = %d", msgSize, numMsgs);
        return nullptr;
    }

    msgPoint *mp = (msgPoint *)calloc(1, sizeof *mp);
    if (!mp) {
        logError("msgInit(): Cannot allocate msg point struct, errno = %d", plat_lastError());
        return nullptr;
    }
    mp->normalRead = mp->normalWrite = mp->prioRead = mp->prioWrite = -1;
    mp->desc = (msgDesc *)calloc((size_t)numMsgs, sizeof *mp->desc);
    if (!mp->desc) {
        logError("msgInit(): Cannot allocate msg descriptors, errno = %d", plat_lastError());
        goto fail;
    }
    if (fixedBuffers) {
        mp->block = (char *)malloc((size_t)msgSize * (size_t)numMsgs);
        if (!mp->block) {
            logError("msgInit(): Cannot allocate msg buffers, errno = %d", plat_lastError());
            goto fail;
        }
    }
    for (int i = 0; i < numMsgs; i++) {
        mp->desc[i].buf = fixedBuffers ? mp->block + (size_t)i * (size_t)msgSize : nullptr;
        mp->desc[i].next = i + 1 < numMsgs ? i + 1 : -1;
    }
    mp->firstFree = 0;
    mp->lastFree = numMsgs - 1;

    mp->mutex = plat_mutexCreate();
    if (!mp->mutex) {
        logError("msgInit(): Cannot allocate msg mutex, errno = %d", plat_lastError());
        goto fail;
    }
    if (makeLane(&mp->normalRead, &mp->normalWrite, numMsgs) != 0 ||
        makeLane(&mp->prioRead, &mp->prioWrite, numMsgs) != 0)
        goto fail;
    if (!blocking && (plat_setNonBlocking(mp->normalRead) != 0 || plat_setNonBlocking(mp->prioRead) != 0)) {
        logError("msgInit(): Could not set pipe flags, errno = %d", plat_lastError());
        goto fail;
    }

    mp->fixedBuffers = fixedBuffers ? 1 : 0;
    mp->msgSize = msgSize;
    mp->numMsgs = numMsgs;
    mp->blocking = blocking ? 1 : 0;
    memcpy(mp->name, name, strlen(name) + 1);
    {
        std::lock_guard<std::mutex> hold(g_listLock);
        if (g_last)
            g_last->next = mp;
        else
            g_first = mp;
        g_last = mp;
    }
    logTrace("msgInit(): Created Message Point: %s (%ld)", mp->name, (long)(intptr_t)mp);
    return mp;

fail:
    freePoint(mp);
    return nullptr;
}

int ipcThread_msgSend(msgPoint *mp, const void *data, int len, int priority)
{
    if (!mp || !data || len < 0) {
        logWarnAs("msgSend", "msgSend(): Bad parameters");
        return -1;
    }
    if (mp->fixedBuffers && len > mp->msgSize) {
        logWarnAs("msgSend", "msgSend(): Message too big: %d (max: %d)", len, mp->msgSize);
        return -1;
    }
    int lane = priority ? MSG_LANE_PRIORITY : MSG_LANE_NORMAL;
    if (plat_mutexLock(mp->mutex) != 0) {
        logErrorAs("msgSend", "msgSend(): Cannot enter mutex, errno = %d", plat_lastError());
        return -1;
    }
    int32_t idx = mp->firstFree;
    if (idx < 0) {
        plat_mutexUnlock(mp->mutex);
        logWarnAs("msgSend", "msgSend(): No free message descriptors on msg point %s (max = %d).", mp->name,
                  mp->numMsgs);
        return -1;
    }
    mp->firstFree = mp->desc[idx].next;
    mp->desc[idx].state.store(MSG_DESC_TAKEN, std::memory_order_relaxed);
    if (mp->firstFree < 0)
        mp->lastFree = -1;
    if (lane == MSG_LANE_PRIORITY)
        mp->curHi++;
    else
        mp->cur++;
    /* The high-water mark is kept here rather than after the section: it costs
       nothing and keeps the figures exact. */
    if (mp->cur + mp->curHi > mp->high) {
        mp->high = mp->cur + mp->curHi;
        if (mp->high >= mp->numMsgs)
            mp->timesMaxed++;
    }
    plat_mutexUnlock(mp->mutex);

    msgDesc *d = &mp->desc[idx];
    d->next = -1;
    d->len = len;
    if (mp->fixedBuffers)
        memcpy(d->buf, data, (size_t)len);
    else
        d->buf = (char *)data;
    d->state.store(MSG_DESC_QUEUED + lane, std::memory_order_release);

    int fd = lane == MSG_LANE_PRIORITY ? mp->prioWrite : mp->normalWrite;
    long written = -1;
    int err = 5; /* EIO, for the test hook */
    if (!g_sendHook || g_sendHook(mp, lane) == 0) {
        written = plat_writeFd(fd, &idx, sizeof idx);
        err = plat_lastError();
    }
    if (written != (long)sizeof idx) {
        /* Only a stray index can have let the reader take it meanwhile; then
           the message is delivered and the reader owns the descriptor. */
        int32_t queued = MSG_DESC_QUEUED + lane;
        if (!d->state.compare_exchange_strong(queued, MSG_DESC_TAKEN, std::memory_order_acq_rel))
            return len;
        logErrorAs("msgSend", "msgSend(): Failure on write, errno = %d", err);
        if (!mp->fixedBuffers)
            d->buf = nullptr; /* the sender keeps its memory */
        plat_mutexLock(mp->mutex);
        retireLocked(mp, lane, idx);
        plat_mutexUnlock(mp->mutex);
        return -1;
    }
    return len;
}

int ipcThread_msgGet(msgPoint *mp, void *buf, int bufLen)
{
    if (!mp || !buf || bufLen < 0) {
        logWarnAs("msgGet", "msgGet(): Bad parameters");
        return -1;
    }
    if (mp->blocking) {
        int fds[2] = {mp->prioRead, mp->normalRead};
        if (plat_waitReadable(fds, 2, -1, nullptr) < 0) {
            logErrorAs("msgGet", "msgGet(): Failure on read, errno = %d", plat_lastError());
            return -1;
        }
    }

    int32_t idx = -1;
    int lane = MSG_LANE_PRIORITY;
    for (;;) {
        int r = readIndex(mp, MSG_LANE_PRIORITY, &idx);
        if (r < 0)
            return -1;
        if (r > 0)
            break;
        /* curHi drops back to 0 when the sender's write failed and it took
           its message back, so this wait ends either way. */
        if (priorityCount(mp) == 0) {
            lane = MSG_LANE_NORMAL;
            r = readIndex(mp, MSG_LANE_NORMAL, &idx);
            if (r <= 0)
                return r;
            break;
        }
        logTraceAs("msgGet", "Repeating a get");
        int fd = mp->prioRead;
        plat_waitReadable(&fd, 1, 1, nullptr);
    }

    msgDesc *d = &mp->desc[idx];
    int result;
    if (d->len > bufLen) {
        logWarnAs("msgGet", "msgGet(): Message too big for user buffer: msg=%d, buf=%d", d->len, bufLen);
        result = -1;
    } else {
        if (d->len > 0)
            memcpy(buf, d->buf, (size_t)d->len);
        result = d->len;
    }
    if (!mp->fixedBuffers) {
        free(d->buf);
        d->buf = nullptr;
    }

    if (plat_mutexLock(mp->mutex) != 0) {
        logErrorAs("msgGet", "msgGet(): Cannot enter mutex, errno = %d", plat_lastError());
        return -1;
    }
    retireLocked(mp, lane, idx);
    plat_mutexUnlock(mp->mutex);
    return result;
}

void ipcThread_msgShutdown(msgPoint *mp)
{
    logTraceAs("msgShutdown", "msgShutdown(): Shutting down message point: %ld", (long)(intptr_t)mp);
    if (!mp)
        return;
    {
        std::lock_guard<std::mutex> hold(g_listLock);
        msgPoint *prev = nullptr, *p = g_first;
        while (p && p != mp) {
            prev = p;
            p = p->next;
        }
        if (!p) {
            logErrorAs("msgShutdown", "msgShutdown(): Could not set shutdown msg point: %s", mp->name);
            return;
        }
        if (prev)
            prev->next = mp->next;
        else
            g_first = mp->next;
        if (g_last == mp)
            g_last = prev;
    }
    /* Without fixed buffers, messages still queued own sender memory. */
    if (!mp->fixedBuffers)
        for (int i = 0; i < mp->numMsgs; i++)
            free(mp->desc[i].buf);
    freePoint(mp);
}

void ipcThread_msgDumpStats(int reset)
{
    std::lock_guard<std::mutex> hold(g_listLock);
    logInfoAs("msgDumpStats", "------------------  IPC Statistics ------------------");
    int pos = 0;
    for (msgPoint *p = g_first; p; p = p->next, pos++) {
        char line[128];
        plat_mutexLock(p->mutex);
        snprintf(line, sizeof line, "%s High: %2d Max: %4d Cur: %2d CurHi: %2d Times maxed out:%2d", p->name,
                 p->high, p->numMsgs, p->cur, p->curHi, p->timesMaxed);
        if (reset)
            p->high = 0;
        plat_mutexUnlock(p->mutex);
        logInfoAs("msgDumpStats", "IPC(%d)= %s", pos, line);
    }
    logInfoAs("msgDumpStats", "----------------------------------------------------");
}

int ipcThread_msgGetReadFd(msgPoint *mp, int lane)
{
    if (!mp || (lane != MSG_LANE_NORMAL && lane != MSG_LANE_PRIORITY))
        return -1;
    return laneFd(mp, lane);
}

int ipcThread_msgFreeCount(msgPoint *mp)
{
    if (!mp)
        return -1;
    plat_mutexLock(mp->mutex);
    int n = 0;
    for (int32_t i = mp->firstFree; i >= 0; i = mp->desc[i].next)
        n++;
    plat_mutexUnlock(mp->mutex);
    return n;
}

void ipcThread_msgSetSendHook(int (*hook)(msgPoint *mp, int lane))
{
    g_sendHook = hook;
}
