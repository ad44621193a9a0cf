/*
 * Message points: the framework's in-process queues.
 *
 * Any thread may put a message into a point; one reader thread takes messages
 * out.  A point has two lanes, normal and priority, and the reader always
 * empties the priority lane first.  Messages are copied into a fixed pool of
 * buffers chosen at creation, so a send never allocates and never blocks: a
 * full point refuses the message.
 *
 * Each lane wakes the reader through a pipe inside the process: the sender
 * writes the 4-byte index of the descriptor it filled, the reader waits on the
 * lane's read socket with select and reads the index back.  An index is taken
 * only from a whole 4-byte read, and only when it names a descriptor of the
 * point that is queued on that lane; anything else is logged and dropped.
 *
 * Other modules reach a point through an IPC object of kind 0 (ipc.h), which
 * hands out the read socket of each lane (0 normal, 1 priority).
 */
#pragma once

#include <atomic>
#include <cstdint>

struct plat_mutex;

/* Whose hands a descriptor is in (msgDesc.state). */
enum {
    MSG_DESC_FREE = 0,    /* in the free list */
    MSG_DESC_TAKEN = 1,   /* a sender fills it, or takes it back */
    MSG_DESC_QUEUED = 2,  /* its index is on a lane: + the lane (0 normal, 1 priority) */
    MSG_DESC_READING = 4, /* the reader copies it out */
};

/* One per buffer. next is the index of the next free descriptor, -1 for none. */
struct msgDesc {
    int32_t len;
    char *buf;
    int32_t next;
    /* Set by the side that holds the descriptor; the reader takes an index
       only while its descriptor is queued on that index's lane. */
    std::atomic<int32_t> state;
};
static_assert(sizeof(msgDesc) == 3 * sizeof(void *), "msgDesc layout");

enum { MSG_LANE_NORMAL = 0, MSG_LANE_PRIORITY = 1, MSG_NAME_MAX = 4 };

/* Reader-side bytes of an index that arrived in pieces (never expected). */
struct msgLaneCarry {
    uint8_t bytes[4];
    int32_t have;
};

struct msgPoint {
    int normalRead, normalWrite;
    int prioRead, prioWrite;
    msgDesc *desc;
    char *block; /* msgSize x numMsgs bytes with fixed buffers, else NULL */
    int32_t firstFree, lastFree;
    plat_mutex *mutex;
    int32_t fixedBuffers, msgSize, numMsgs;
    int32_t cur, curHi, high, timesMaxed;
    char name[MSG_NAME_MAX + 1];
    msgPoint *next;
    /* Not part of the classic record: the read sockets' mode and the reader's
       partial indexes, one per lane. */
    int32_t blocking;
    msgLaneCarry carry[2];
};

/*
 * Creates a point of numMsgs messages of up to msgSize bytes.  With fixed
 * buffers every message is copied into the point; without, the descriptor
 * keeps the sender's pointer (memory from malloc, freed by the reader).
 * blocking 0 makes the read sockets non-blocking (what the IPC layer uses).
 * A name longer than 4 characters is refused.  NULL on failure.
 */
msgPoint *msgInit(int msgSize, int numMsgs, int fixedBuffers, const char *name, int blocking);

/* Queues len bytes on the priority (priority != 0) or normal lane. len or -1. */
int ipcThread_msgSend(msgPoint *mp, const void *data, int len, int priority);

/* Copies the next message into buf: its length, 0 when nothing is queued, -1. */
int ipcThread_msgGet(msgPoint *mp, void *buf, int bufLen);

/* Closes and frees a point; a point not created here is left untouched. */
void ipcThread_msgShutdown(msgPoint *mp);

/* Logs the statistics of every point; reset clears each high-water mark. */
void ipcThread_msgDumpStats(int reset);

/* The read socket of a lane (0 normal, 1 priority) for select, or -1. */
int ipcThread_msgGetReadFd(msgPoint *mp, int lane);

/* Test probe: the number of free descriptors of a point, or -1. */
int ipcThread_msgFreeCount(msgPoint *mp);

/* Test probe: called before each index write; nonzero makes that write count
   as failed, so the take-back path can be driven without breaking a socket. */
void ipcThread_msgSetSendHook(int (*hook)(msgPoint *mp, int lane));
