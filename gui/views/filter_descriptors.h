/*
 * Reading the filter descriptor arrays a main window is given (records in
 * cellar/window_records.h).
 *
 * An array ends with its FILTER_END record.  A FILTER_END_MARK record is not
 * a control of its own: it marks the record after it as an end button, which
 * a window builds after its check-list boxes rather than in array order.  The
 * arrays belong to the plug-ins; these functions only read them and hand back
 * pointers into them, valid as long as the window that was given them.
 * Main thread only (no state).
 */
#pragma once

#include "cellar/window_records.h"

#include <vector>

/* Longest array read; a longer one has lost its end record and is cut here (logged). */
enum { FILTER_ARRAY_MAX = 64 };

/* The records of one array in the order a window builds them. */
struct FilterDescriptorOrder {
    std::vector<const FilterDescriptor *> inOrder;    /* every control, in array order */
    std::vector<const FilterDescriptor *> endButtons; /* the marked records, in array order */
};

/* Number of records before the end record (0 for none or an array of only the end record). */
int filterDescriptorCount(const FilterDescriptor *items);

/* Sorts an array's records into array-order controls and end buttons; markers and the end record are left
 * out. */
FilterDescriptorOrder filterDescriptorOrder(const FilterDescriptor *items);

/* The selector levels (FILTER_SELECTOR_TREE records) of the arrays given, in array order, array by array. */
std::vector<const FilterDescriptor *> filterSelectorLevels(const FilterDescriptor *const *arrays, int count);
