/*
 * Base events (0-799): the registration of frameworks and plugs, shutdown,
 * restart and the subscriptions between frameworks.  The event manager hands
 * every message whose event lies below 800 to ProcessBaseEvent.
 *
 * Every request (direction 0) except the sync request 7 is answered with the
 * same event, direction 1, value 1 and the 4-byte result in network order,
 * to the IPC it came in on (a negative reply IPC id answers on "EvMg").
 */
#pragma once

#include "framework/event.h"

#include <cstdint>

/*
 * Handles one base event read from "EvMg"; len is the whole message's length
 * (header and body), and no body word beyond it is read.  The result of the
 * event, or for an answered request the result of sending the answer.
 */
int ProcessBaseEvent(int32_t event, int32_t dir, int32_t srcFrame, int32_t replyIpc, eventMsg *msg, int len);

/* Restarts (base event 13) seen so far; the fifth ends the loop. */
enum { BASE_RESTART_LIMIT = 5 };
int baseEvents_restartCount(void);
/* Forgets the restart count (tests). */
void baseEvents_reset(void);
