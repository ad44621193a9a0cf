/*
 * Base events (0-799): the registration of frameworks and plugs, shutdown,
 * restart and the subscriptions between frameworks.  The event manager hands
 * every message whose event lies below 800 to ProcessBaseEvent.
 */
#pragma once

#include "framework/event.h"

#include <cstdint>

/* Handles one base event read from "EvMg"; len is the whole message's length. */
int ProcessBaseEvent(int32_t event, int32_t dir, int32_t srcFrame, int32_t replyIpc, eventMsg *msg, int len);
