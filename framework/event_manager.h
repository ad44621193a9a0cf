/*
 * The event manager: initialises the framework on the main thread, owns the
 * message point "EvMg" on which every event is queued and the settings file,
 * and runs the framework thread's loop: fire due timers, wait on both lanes,
 * read one message, dispatch it by its number (base, common or plug-in
 * event), one message per wake-up, priority lane first.
 */
#pragma once

#include "framework/event.h"

#include <cstdint>

struct ipcObject;
struct tuple;

/* What the application tells the framework before tolvarInit. */
struct eventMgrConfig {
    int32_t version;   /* e.g. 221 prints as 2.21; 0 is a beta */
    int32_t graphMode; /* 2: the layout tool lies in the working directory */
    /* The settings file: the first path when a file exists there, else the second. */
    const char *settingsPathLocal;
    const char *settingsPathHome;
};
void tolvarSetConfig(const eventMgrConfig *config);

typedef int (*tolvarInitFn)(void);

/* Calls the NULL-terminated init table (each registers one state machine), then eventMgr_init. */
int tolvarInit(const tolvarInitFn *table, int32_t frameId);
int eventMgr_init(int32_t frameId);
/* Mode 0 with local-only set; otherwise 1 (remote) or 3.  0, or -1. */
int tolvarRun(int remote, int ownThread, int localOnly);
/* 0 after starting the framework thread; 102 after running the loop inline. */
int eventMgr_start(int mode, int ownThread);
void *eventMgr_MainLoop(void *arg);
void eventMgr_shutdown(void);
/* Stops the loop; from a thread other than the framework thread it also waits for it. */
void tolvarCleanup(void);
/* Waits until the framework thread has ended (main thread, at exit). */
void tolvarJoin(void);

/* Queues a ready message; the size is the header plus its body length. */
int eventMgr_send(const eventMsg *msg, int priority);

/* The settings-file handle shared by the plug-ins, or -1. */
int eventMgr_settingsHandle(void);
/* Base events 8 and 9: close the settings file without saving, open it again. */
int eventMgr_closeSettings(void);
int eventMgr_reopenSettings(void);

/* ---- pieces of the loop, for tests that run it inline ------------------ */

/* Creates "EvMg" (EVENT_QUEUE_DEPTH messages of EVENT_MAX_MSG bytes). 0 or -1. */
int eventMgr_openQueue(void);
void eventMgr_closeQueue(void);
ipcObject *eventMgr_ipc(void);
/* Dispatches one message already read; 0 or -1 ("Error on processing ..."). */
int eventMgr_dispatch(eventMsg *msg, int len);
/* Reads and dispatches one message: 1 handled, 0 queue empty, -1 read failure. */
int eventMgr_processOne(void);
/* Fires due timers and handles messages until both lanes are empty; the number handled. */
int eventMgr_runUntilIdle(void);
/* Forgets everything (tests): closes the queue and the settings file. */
void eventMgr_reset(void);
