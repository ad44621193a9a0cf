/*
 * Remote registration: this framework registers with the framework of
 * another process, so that the other side keeps copies of this side's slots,
 * instances, flags and menus and learns of their changes; and the other side
 * registers with this one the same way (frameworks.h keeps both records).
 *
 * The two sides speak base events 0-16 (base_events.h) over IPCs that the IPC
 * manager (ipc_mgr.h) holds.  Every message for another framework leaves
 * through one link, tolvar_remoteLink: by default the IPC manager's "IpMg",
 * as a request of a 60-byte head and the event message.  Bodies are 32-bit
 * words in network order at the fixed offsets below; every reader checks a
 * body's length before it reads a word of it.
 *
 * All of it needs the remote-frameworks option (bit 0), which the shipped
 * program never sets: there every entry point refuses "Not allowed to do this".
 * Everything runs on the framework thread.  Log module "plug".
 */
#pragma once

#include "framework/event.h"
#include "framework/frameworks.h"
#include "framework/ipc_mgr.h"

#include <cstdint>
#include <cstring>

/* Base event numbers between frameworks. */
enum {
    BASE_REGISTER = 0,
    BASE_REG_DONE = 1,
    BASE_REMOVE = 2,
    BASE_PLUG_INFO = 3,
    BASE_PLUG_UPDATE = 4,
    BASE_PLUG_MENU = 5,
    BASE_UPDATE_MASK = 6,
    BASE_SYNC = 7,
    BASE_RECONFIG_START = 8,
    BASE_RECONFIG_END = 9,
    BASE_SHUTDOWN = 10,
    BASE_PLUG_RESTART = 11,
    BASE_PLUG_STOP = 12,
    BASE_RESTART = 13,
    BASE_IPC_DOWN = 14,
    BASE_DIALOG_SUBSCRIBE = 15,
    BASE_DIALOG_UNSUBSCRIBE = 16,
};

/* ---- wire layouts (byte offsets; words in network order) --------------- */

/* Base event 3: one plug-in slot. */
enum {
    SLOT_MSG_PLUG = 0,
    SLOT_MSG_FIRST = 16,
    SLOT_MSG_LAST = 20,
    SLOT_MSG_INSTANCES = 24,
    SLOT_MSG_NAME = 28, /* PLUG_NAME_LEN characters and NUL */
    SLOT_MSG_FLAGS = 96,
    SLOT_MSG_GHOST = 104,
    SLOT_MSG_ON = 108,
    SLOT_MSG_PARENT = 112,
    SLOT_MSG_LEN = 132,
};
static_assert(SLOT_MSG_NAME + PLUG_NAME_LEN + 1 <= SLOT_MSG_FLAGS, "slot name field");

/* Base event 4: the flags of one instance. */
enum {
    UPDATE_MSG_PLUG = 0,
    UPDATE_MSG_FLAGS = 4,
    UPDATE_MSG_ON = 8,
    UPDATE_MSG_GHOST = 12,
    UPDATE_MSG_PARENT = 16,
    UPDATE_MSG_NAME = 20,
    UPDATE_MSG_LEN = UPDATE_MSG_NAME + PLUG_NAME_LEN + 1, /* 81 */
};
static_assert(UPDATE_MSG_LEN == 81, "plug-info update");

/* Base event 5: the plug id, then one entry per menu item. */
enum {
    MENU_MSG_HEAD = 4,
    MENU_ENTRY_EVENT = 0,
    MENU_ENTRY_TEXT = 4,
    MENU_ENTRY_TEXT_LEN = 20,
    MENU_ENTRY_MORE = 24,
    MENU_ENTRY_LEN = 28,
};

/* Reply of base event 7: entries ended by a plug id of -1. */
enum {
    SYNC_ENTRY_PLUG = 0,
    SYNC_ENTRY_PARENT = 4,
    SYNC_ENTRY_FLAGS = 8,
    SYNC_ENTRY_ON = 12,
    SYNC_ENTRY_GHOST = 16,
    SYNC_ENTRY_NAME = 20, /* PLUG_NAME_LEN characters and NUL, in 64 bytes */
    SYNC_ENTRY_LEN = 84,
    SYNC_LIST_MAX = 40,
};
/* Entries in one reply: as many as fit beside the closing word, at most SYNC_LIST_MAX. */
constexpr int SYNC_BATCH = (int)((EVENT_MAX_BODY - 4) / SYNC_ENTRY_LEN) < SYNC_LIST_MAX
                               ? (int)((EVENT_MAX_BODY - 4) / SYNC_ENTRY_LEN)
                               : SYNC_LIST_MAX;

inline void wirePut32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
inline uint32_t wireGet32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
/* A NUL-terminated copy of at most max characters from a field of fieldLen bytes. */
inline void wireGetText(char *dst, int max, const uint8_t *field, int fieldLen)
{
    int n = 0;
    while (n < max && n < fieldLen && field[n])
        n++;
    memcpy(dst, field, (size_t)n);
    dst[n] = '\0';
}

/* ---- requests to the IPC manager ---------------------------------------- */

enum { IPCMGR_REQ_SEND = 1, IPCMGR_REQ_OPEN = 2, IPCMGR_REQ_DELETE = 3 };

/* The head of a manager request (host order: the manager lives in this process). */
struct ipcMgrRequestHead {
    int32_t command;   /* IPCMGR_REQ_* */
    int32_t ipcId;     /* send, delete: the IPC */
    int32_t srcPlug;   /* send */
    int32_t value;     /* send */
    int32_t isRequest; /* send: the message asks for an answer */
    uint32_t addr;     /* open: IPv4, host order */
    int32_t port;      /* open */
    int32_t requester; /* open: told the new IPC id with common event 801 */
    char name[8];      /* open: "OutReg" */
    int32_t msgLen;    /* send: bytes of the message after the head */
    int32_t reserved[4];
};
static_assert(sizeof(ipcMgrRequestHead) == IPC_MGR_HEAD_MAX, "manager request head");

/* Where messages for other frameworks go; msg is NULL for open and delete. 0 or -1. */
typedef int (*remoteLinkFn)(const ipcMgrRequestHead *head, const eventMsg *msg);
/* Tests put their own wire here; NULL restores the IPC manager. */
void tolvar_setRemoteLink(remoteLinkFn link);
int tolvar_remoteLink(const ipcMgrRequestHead *head, const eventMsg *msg);

/* Sends a built message to a peer by its IPC id. */
int tolvar_remoteSendMsg(int32_t ipcId, int32_t srcPlug, int32_t value, int isRequest, const eventMsg *msg);
/* Posts a base event (value 1) to another framework through an IPC. */
int tolvar_remoteSendBase(int32_t ipcId, int32_t dstFrame, int32_t dir, int32_t event, const void *body,
                          int32_t len);
/* A registered route to another frame id (or -1, every framework): the message goes to its IPC. */
int tolvar_remotePostEvent(const eventRoute *route, int32_t dir, int32_t event, const eventMsg *msg);
/* Tells every registered OutReg whose update mask lets the change through (ChangeFlag). 0 or -1. */
int tolvar_outRegNotify(const plugInstance *inst, uint32_t changed);

/* ---- registration ------------------------------------------------------ */

/* The client handle, or -1.  reverse: register with frameId, which registered with us. */
int32_t tolvar_remoteRegister(uint32_t addr, int32_t port, int reverse, int32_t frameId, int32_t clientPlug);
int tolvar_remoteReconnect(int32_t clientPlug);
int tolvar_remoteNextStep(OutReg *reg);
/* Common event 801 to a negative plug id other than -1: the IPC of registration regId exists. */
int tolvar_remoteIpcCreated(int32_t regId, int32_t ipcId);
int tolvar_remoteRc(int32_t frameId, int32_t ipcId, int32_t rc);
int tolvar_remoteUnRegister(int32_t clientHandle, int permanent);
int tolvar_remoteUnRegisterAll(void);
int tolvar_ipcDown(int32_t ipcId);
/* The remote half of tolvar_frameRegister (frameworks.h). */
int tolvar_frameRegisterRemote(int32_t frameId, int32_t ipcId, int32_t numPlugs, int32_t version, int known);
int tolvar_frameRegisterDone(int32_t frameId, int sync);
int tolvar_frameSyncReply(int32_t frameId, int32_t ipcId, int32_t version, uint32_t mask);

/* ---- frame masks (on the registrar) -------------------------------------- */
int UpdateFrameMask(int32_t frameId, uint32_t bits, int on);
int tolvar_frameMaskAll(int32_t frameId, int on);
int tolvar_frameMaskDialogs(int32_t frameId, int on);
int tolvar_frameMaskMenu(int32_t frameId, int on);
int tolvar_frameMaskTriggers(int32_t frameId, int on);
int tolvar_frameMaskStateChanges(int32_t frameId, int on);

/* Posts base event 13 (restart) one-way to a plug of the own framework. */
int tolvar_postRestart(int32_t plugId);
