/*
 * The records of a grouping that the entry plug-in reads: a grouped
 * instance's childFilter and its filterResults (one per value), and the two
 * calls by which a wine finds its group and a new wine takes a group's
 * values.  Owned by the grouping engine (grouping.h); framework thread only.
 *
 * A filter reaches a wine by pointer in the value word of a tick; it stays
 * valid until the wine has handled that tick, since the engine frees a
 * filter only on an event queued behind the ticks that carry it.
 */
#pragma once

#include "framework/fsm.h"
#include "storage/tuple.h"

#include <cstdint>

struct childFilter;

enum {
    GROUP_LABEL_SIZE = 51,       /* a group's label: 50 characters and the terminator */
    GROUP_TYPED_TEXT_SIZE = 129, /* a text value: 128 characters and the terminator */
    GROUP_EVENT_RING = 15,       /* level events waiting behind a multi-level selection */
    GROUP_TEXT_RING = 150,       /* selection texts waiting to be freed */
};

/* Kinds of a childFilter. */
enum { FILTER_BY_VALUE = 0, FILTER_MOVE_UP = 5 };

struct resultIndex;

struct filterResult {
    char label[GROUP_LABEL_SIZE];     /* the group's instance name and node label */
    char valueText[GROUP_LABEL_SIZE]; /* the value as shown (a choice field's choice text) */
    int32_t fieldType;
    union {
        int32_t i;
        int64_t l;
        float f;
        char text[GROUP_TYPED_TEXT_SIZE];
    } value;
    FSMInfo *instance;      /* the group made for this value; none until made, none after it stopped */
    childFilter *nextLevel; /* the group's own grouping, while it is grouped */
    childFilter *owner;
    int32_t hide;
    int32_t autoShow; /* among the values selected in the selector tree when made */
    filterResult *next;
};

struct childFilter {
    int32_t kind;
    fieldDesc *field; /* the selector's field in the wine record */
    int32_t fieldNum;
    int32_t useCount;    /* the selector's use count before this grouping */
    int32_t hideDefault; /* the grouped instance was hidden when grouped */
    const char *name;
    filterResult *results;
    filterResult *parentValue; /* the grouped instance's own result (none for the master) */
    int32_t selector;          /* index in the selector array */
    FSMInfo *moveTarget;       /* FILTER_MOVE_UP: where the wines below go */
    filterResult *lastResult;
    resultIndex *index; /* value -> first result of that value */
};

/* ---- for the entry plug-in ------------------------------------------------------------------ */

/*
 * Where a wine whose record is `copy` belongs under a grouping: the group
 * instance, and in *visible whether it shows there.  The walk goes down
 * through every level that is grouped itself.  Null when no result matches
 * (the wine stays where it is); *failed is set when the filter cannot be
 * read (a kind or field type that cannot be grouped, no such field).
 */
FSMInfo *groupingPlace(const childFilter *cf, tuple *copy, int *visible, int *failed);

/*
 * Writes the values of a group and of the groups above it into a new wine's
 * record, so that "Add Wine" on a group makes a wine of that group.  0, or
 * -1 for a field kind that cannot take a group value.
 */
int groupingApplyValues(const filterResult *r, tuple *copy);
