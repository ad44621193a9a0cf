/*
 * The event manager: owns the message point "EvMg" on which every event is
 * queued, and hands each message it reads to its receiver on the framework
 * thread, one message per wake-up, priority lane first.
 */
#pragma once

#include "framework/event.h"

/* Creates "EvMg" (EVENT_QUEUE_DEPTH messages of EVENT_MAX_MSG bytes). 0 or -1. */
int eventMgr_openQueue(void);
void eventMgr_closeQueue(void);

/* Queues a ready message; the size is the header plus its body length. */
int eventMgr_send(const eventMsg *msg, int priority);

/*
 * Reads one message from "EvMg" and dispatches it: 1 when a message was
 * handled, 0 when the queue was empty, -1 on a read failure.
 */
int eventMgr_processOne(void);

/* Dispatches one message already read; 0 or -1 ("Error on processing ..."). */
int eventMgr_dispatch(eventMsg *msg, int len);

/* Runs the loop inline until both lanes are empty; the number handled. */
int eventMgr_runUntilIdle(void);

/* The queue itself, for tests that look at the raw messages. */
struct msgPoint;
msgPoint *eventMgr_queue(void);

/* The read sockets of "EvMg": lane 0 normal, lane 1 priority. */
int eventMgr_readFd(int lane);
