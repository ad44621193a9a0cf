/*
 * The support-FSM registry.  A state machine can own a group of supporting
 * state machines: each supporter registers with the owner the events it wants
 * to receive, and the owner later posts all of them at once.  A small fixed
 * table: five owners, two lists of five events each.
 */
#pragma once

#include "framework/fsm.h"

#include <cstdint>

enum { SUPPORT_FSM_OWNERS = 5, SUPPORT_FSM_EVENTS = 5, SUPPORT_FSM_LISTS = 2 };

/* Largest payload a broadcast to the supporters carries. */
enum { SUPPORT_FSM_MAX_PAYLOAD = 228 };

/* Payload of a registration posting; the value word carries the event to register. */
struct supportFsmRequest {
    intptr_t owner;   /* out: the owner's FSMInfo, written by the owner's registration action */
    intptr_t regData; /* registration data */
    intptr_t filters; /* filter items */
};
static_assert(sizeof(supportFsmRequest) == 3 * sizeof(intptr_t), "three pointer-sized words");

int fsmToolRegSupportFsm(int32_t eventNum, FSMInfo *fsmId, int listNum, void *pvFilters, intptr_t regData);
int fsmToolUnRegSupportFsm(int32_t eventNum, FSMInfo *fsmId, int listNum);
int32_t actionRegSupportFsm(actionArgs *args);
int32_t actionUnRegSupportFsm(actionArgs *args);
int fsmToolBroadcastSupportFsm(FSMInfo *owner, FSMInfo *myId, int listNum, intptr_t value,
                               const void *payload, int32_t payloadLen);
void *fsmToolGetFilters(FSMInfo *myId, int listNum);
intptr_t fsmToolGetRegData(FSMInfo *myId, int listNum);

/* Forgets every entry (tests). */
void fsmToolReset(void);
