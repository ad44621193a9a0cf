/*
 * The GUI command channel: one way, from the framework thread (guiMain, the
 * only writer) to the main thread (the command reader, the only reader).
 *
 * It is a queue inside the process: each command record is copied in whole
 * and read out whole, in order, exactly once.  No port is opened, so nothing
 * outside the process can reach it.  The start-up order of a socket is kept:
 *
 *   main thread        guiChannel_listen(listener)     the "server"
 *   framework thread   tolvarGuiSockInit()             asks to connect; the
 *                                                      listener hears of it
 *   main thread        guiChannel_accept()             takes that one client
 *   framework thread   tolvarGuiSend(record) ...       one wake-up per record
 *   main thread        guiChannel_read(&record) ...
 *
 * The listener's callbacks run on the framework thread, under the channel's
 * lock, so that guiChannel_close() can promise that none runs after it
 * returns: they must only hand the news to the main thread (a toolkit event
 * per call) and must not call back into the channel.
 */
#pragma once

#include "gui/bridge/gui_command.h"

struct guiChannelListener {
    void (*connectRequested)(void *context); /* once, for the one connect */
    void (*commandQueued)(void *context);    /* once per record queued */
    void *context;
};

/* ---- the main thread's end ---------------------------------------------- */

/* Opens the channel for one connection.  0, or -1 when it is already open. */
int guiChannel_listen(const guiChannelListener *listener);
/* Accepts the pending connect: 0, or -1 when none is pending. */
int guiChannel_accept(void);
/* Takes the oldest record: 1 with *out filled, 0 when none is queued, -1 when the channel is closed. */
int guiChannel_read(GuiCommand *out);
/*
 * Closes the channel: the listener is never called again, queued records are
 * dropped, and later sends fail.  The framework side's connection stays
 * "lost" until the next guiChannel_listen (a test's next world).
 */
void guiChannel_close(void);

/* ---- the framework thread's end ----------------------------------------- */

/*
 * Connects to the listening main thread.  0 ("Connected to Server"), or -1
 * ("Could not connect to GUI thread, last error = %d") when nobody listens or
 * a client is already connected: the channel serves one connection.
 */
int tolvarGuiSockInit(void);
/* Queues length bytes (exactly sizeof(GuiCommand)); the length, or -1 without a connection. */
int tolvarGuiSend(const void *record, int length);
