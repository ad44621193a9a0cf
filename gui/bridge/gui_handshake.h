/*
 * The start-up handshake between the main thread and the framework thread,
 * and the route by which the main thread posts to guiMain.
 *
 * Two counting semaphores, both starting at 0:
 *   frameworkReady  posted once by the framework thread (guiMain's start),
 *                   waited for once by the main thread;
 *   guiReady        posted by the main thread after it posted 2000, and
 *                   again after it accepted the connection; waited for by the
 *                   framework thread in guiMain's start and after connecting.
 * Every wait is bounded (GUI_STARTUP_WAIT_MS): a side that never answers
 * ends the wait with an error instead of hanging the program.
 *
 * guiMain's handle and plug id are written by the framework thread before it
 * posts frameworkReady and read by the main thread after its wait.
 */
#pragma once

#include <cstdint>

struct FSMInfo;

enum { GUI_STARTUP_WAIT_MS = 30000 };

/* ---- framework thread --------------------------------------------------- */

/* guiMain's start: keeps the handle, finds guiMain's plug id, posts frameworkReady, waits for guiReady. 0 or
 * -1. */
int tolvarGuiThreadSetup(FSMInfo *guiMain);
/* guiMain's connect action: waits once for guiReady.  0, or -1 when the main thread never answered. */
int guiReadyWait(void);
/* guiMain's shutdown action: the framework loop has been told to end. */
void guiHandshake_noteShutdown(void);

/* ---- main thread -------------------------------------------------------- */

/* Waits for frameworkReady: 0, 1 when the time ran out, -1 on error. */
int guiHandshake_waitFrameworkReady(int timeoutMs);
/* Posts guiReady. */
void guiHandshake_releaseFramework(void);
/* Waits until guiMain's shutdown action ran: 0, or 1 when the time ran out. */
int guiHandshake_waitShutdown(int timeoutMs);

/* guiMain's handle and plug id (-1 until found); valid after frameworkReady. */
FSMInfo *guiMainHandle(void);
int32_t guiMainPlugId(void);

/* Posts a one-way event with no payload to guiMain (by its plug id); -1 when it cannot. */
int guiPostToGuiMain(int32_t event, intptr_t value);
/* Posts a one-way event through a handle to a plug (-1: by event number) of a framework (0: this one), with
 * `len` bytes of payload (at most EVENT_MAX_PAYLOAD) copied from `payload`; -1 when it cannot. */
int guiPostEvent(FSMInfo *handle, int32_t dstFrame, int32_t dstPlug, int32_t event, intptr_t value,
                 const void *payload = nullptr, int32_t len = 0);

/* Forgets the handle and drains both semaphores (tests that build a second world). */
void guiHandshake_reset(void);
