/*
 * The grouping engine of the cellar view: grouping an instance (the master or
 * a group) by a selector makes one group instance per distinct value of the
 * selector's field under it, and every wine below moves under the group of
 * its value.  Groups are grouped again level by level, shown and hidden,
 * ungrouped and deleted; a wine saved with a new value gets a group for it.
 *
 * Records: a grouped instance owns its childFilter, which owns its chain of
 * filterResults (one per value).  A result and the group made for it point at
 * each other; whichever goes first clears the other's link, so neither ever
 * points at freed memory whatever order the instances stop in.
 *
 * Cost: a wine finds its group through the filter's index of values (one
 * hash look-up per level), so placing N wines among G groups is O(N), not
 * O(N x G).  Refreshing a grouping after a save looks every listed value up
 * in the same index.
 *
 * Framework thread only.
 */
#pragma once

#include "cellar/group_fsm.h"
#include "cellar/grouping_records.h"

#include <cstdint>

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

/* Test probes: the rings' fill. */
int groupingEventsWaiting(void);
int groupingTextsWaiting(void);
