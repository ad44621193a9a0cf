/*
 * The grouping engine's side of the cellar view: the actions of the group
 * plug-in's table that create, show, hide, refresh and delete groups, and the
 * start and stop of a group instance.  Until the engine is built these take
 * their events and change nothing; the table already routes to them.
 */
#pragma once

#include "cellar/group_fsm.h"

int32_t actionRefresh(actionArgs *a);
int32_t actionTimerTick(actionArgs *a);
int32_t actionFiltInvisible(actionArgs *a);
int32_t actionFiltLevel1(actionArgs *a);
int32_t actionFiltLevel2(actionArgs *a);
int32_t actionFiltLevel3(actionArgs *a);
int32_t actionShowEntries(actionArgs *a);
int32_t actionHideEntries(actionArgs *a);
int32_t actionComHideEntries(actionArgs *a);
int32_t actionDeleteGroup(actionArgs *a);
int32_t actionUnGroup(actionArgs *a);
int32_t actionDeleteOk(actionArgs *a);
int32_t actionUnGroupOk(actionArgs *a);
int32_t actionCommonDelete(actionArgs *a);
int32_t actionSuppressDone(actionArgs *a);
int32_t actionSelectorsDone(actionArgs *a);
int32_t actionCreateGroups(actionArgs *a);

/* 1 while a multi-level grouping runs its steps (no redraw is asked for then). */
int groupingSuppressed(void);
/* The label a group's list dialog is titled with; the master's is "Wine Cellar". */
const char *groupingValueLabel(const groupInstData *d);
/* Marks the "Group By" sub-items of a group instance's selectors disabled. */
void groupingGhostSubItems(FSMInfo *instance, const groupInstData *d);
/* Lets go of what a group instance holds of the grouping (its own results, its result's links). */
void groupingStopInstance(groupInstData *d);
