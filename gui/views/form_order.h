/*
 * The form order: where each field of a tuple goes in a form.
 *
 * One integer per field, in tuple order.  A value of 1 or more is the field's
 * position; below 1 the field is left out.  Position 1 belongs to the form's
 * heading and is never laid out; positions 2 up to the count are, each by the
 * first field in tuple order whose entry equals it.
 *
 * The settings keep the order as text ("1,2,3,...").  That text comes from a
 * file the user can damage, so parsing is bounded: at most FORM_SLOTS
 * entries, each a decimal number (anything else leaves its field out), and
 * the normalisation never hands out a position above FORM_MAX_POSITIONS,
 * so the forms' per-position arrays of FORM_SLOTS are never overrun.
 */
#pragma once

#include <cstdint>
#include <vector>

enum {
    FORM_SLOTS = 100,         /* per-position state of a form, indexed by position */
    FORM_MAX_POSITIONS = 98,  /* highest position a form lays out */
    FORM_ORDER_LEFT_OUT = 99, /* entries from here up are never renumbered */
};

/* Parses the settings' text (null or empty: an empty order).  Entries past FORM_SLOTS are dropped. */
std::vector<int32_t> formOrder_parse(const char *text);

/*
 * Renumbers the order in place and returns the highest position to lay out.
 * An empty order becomes 1, 2, ..., n for the tuple's n fields (n at most
 * FORM_MAX_POSITIONS; later fields are left out).  Otherwise, for p = 1, 2,
 * ...: among the entries from p up to below 99, the smallest (the earliest of
 * equal ones) becomes p; this stops at the first p no entry reaches.  Entries
 * below 1, from 99 up, and a duplicate left behind keep their values.
 */
int formOrder_normalise(std::vector<int32_t> &order, int fieldCount);
