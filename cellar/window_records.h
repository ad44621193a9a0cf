/*
 * The records the main window shares with the cellar view: the request for a
 * main window (event 2028), the window state it reports when it closes (the
 * close event, 4004), the list request and its answer (4053 and 2017), a
 * list row's label image (2045), and the menu and toolbar items a plug-in
 * asks the window for.
 *
 * Each documented word keeps its place in the order; a word that may carry an
 * address is pointer-sized, every other word 32 bits.  The sizes follow from
 * the structs and are pinned here, so a layout change is a compile error on
 * both sides.  Addresses point into memory of the sender, which keeps it
 * alive and unchanged until the other side has carried the record out (a
 * row's label image is the one exception: it is handed over with it).
 */
#pragma once

#include <cstddef>
#include <cstdint>

struct FSMInfo;
struct tuple;

/* Window flags in the value word of 2028. */
enum {
    WINDOW_LIST_TAB = 0x2000,
    WINDOW_THUMBNAILS_TAB = 0x4000,
    WINDOW_GRAPH_TAB = 0x10000,
};

/*
 * One filter-toolbar control, menu item or selector level that a plug-in asks
 * a main window for.  An array of them ends with a record of type FILTER_END;
 * a FILTER_END_MARK record says that the record after it is an end button,
 * built after the check-list boxes instead of in array order.  The arrays, the
 * texts and the item tables belong to the plug-in that built them and live as
 * long as the window; a window copies the records, never the item tables.
 */
enum {
    FILTER_CHECKBOX = 0,
    FILTER_CHOICE = 1,
    FILTER_COMBO = 2,
    FILTER_SEARCH = 3,
    FILTER_FILE_MENU = 4, /* a label beginning with "About" makes the Help menu's About item */
    FILTER_VIEW_CHECK = 5,
    FILTER_CHECK_LIST = 6,
    FILTER_EDIT_MENU = 7, /* an Edit menu item with a submenu of the items */
    FILTER_VIEW_MENU = 8,
    FILTER_SLIDER = 9,
    FILTER_SPIN = 10,
    FILTER_BUTTON = 11,
    FILTER_SELECTOR_TREE = 12, /* the items are the selector trees' categories */
    FILTER_END_MARK = 13,
    FILTER_CHECK_LIST_END = FILTER_END_MARK,
    FILTER_END = 14,
};
enum { FILTER_LABEL_SIZE = 26, FILTER_HELP_SIZE = 62 };

struct FilterDescriptor {
    int32_t type;
    int32_t event; /* posted by the control, or the menu item's id */
    char label[FILTER_LABEL_SIZE];
    char help[FILTER_HELP_SIZE];
    int32_t state;            /* checked, selected index, enabled or position, by type */
    int32_t minimum;          /* slider and spin */
    int32_t count;            /* number of items; slider and spin: the range's width */
    int32_t controlId;        /* the number under which GUI command 27 finds the control; 0 none */
    const char *const *items; /* count item texts, or none */
};
static_assert(offsetof(FilterDescriptor, type) == 0, "FilterDescriptor layout changed");
static_assert(offsetof(FilterDescriptor, event) == 4, "FilterDescriptor layout changed");
static_assert(offsetof(FilterDescriptor, label) == 8, "FilterDescriptor layout changed");
static_assert(offsetof(FilterDescriptor, help) == 34, "FilterDescriptor layout changed");
static_assert(offsetof(FilterDescriptor, state) == 96, "FilterDescriptor layout changed");
static_assert(offsetof(FilterDescriptor, minimum) == 100, "FilterDescriptor layout changed");
static_assert(offsetof(FilterDescriptor, count) == 104, "FilterDescriptor layout changed");
static_assert(offsetof(FilterDescriptor, controlId) == 108, "FilterDescriptor layout changed");
static_assert(offsetof(FilterDescriptor, items) == 112, "FilterDescriptor layout changed");
static_assert(sizeof(void *) != 8 || sizeof(FilterDescriptor) == 120, "FilterDescriptor layout changed");

/* The text a selector level sends for the empty value. */
#define SELECTOR_BLANK_VALUE "<blank>"

/* The request for a new main window (payload of 2028; the reply 4011 brings it back). */
struct createGraphParm {
    int32_t graphId; /* 0 in the request; guiMain writes the new graph id */
    int32_t pad0;
    const char *title;
    FSMInfo *startNode; /* the instance at which the window's graph starts */
    FSMInfo *owner;     /* receives the window's events */
    int32_t closeEvent;
    int32_t zoom;
    int32_t stretch;
    int32_t typedChildren;
    int32_t offerOpen;
    int32_t openDbEvent;
    int32_t refreshEvent;
    int32_t deleteEvent;
    int32_t width;
    int32_t height;
    int32_t x;
    int32_t y;
    int32_t tab;
    int32_t sashPos;
    int32_t sashListPos;
    int32_t pad1;
    const FilterDescriptor *items;       /* the owner's toolbar and menu items */
    const FilterDescriptor *filterItems; /* the entry plug-in's filter items */
    uint32_t colMask;
    int32_t pad2;
    char *listCtrl;  /* column order, 80-byte buffer */
    char *formCtrl;  /* form order, 128-byte buffer */
    char *colWidths; /* column widths, 128-byte buffer */
    int32_t sortCol; /* column + 1, bitwise negated when ascending */
    int32_t pad3;
    tuple *record; /* the wine record: columns and form fields */
};
static_assert(sizeof(void *) != 8 || sizeof(createGraphParm) == 160, "createGraphParm layout changed");
static_assert(offsetof(createGraphParm, graphId) == 0, "guiMain writes the id into word 0");

enum { WINDOW_LIST_CTRL_SIZE = 80, WINDOW_FORM_CTRL_SIZE = 128, WINDOW_COL_WIDTHS_SIZE = 128 };

/* What the main window reports when it closes (payload of its close event). */
struct windowState {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t zoom;
    int32_t stretch;
    int32_t tab;
    int32_t sashPos;
    int32_t sashListPos;
    uint32_t colMask;
    const char *listCtrl; /* the window's texts, valid until the report is handled */
    const char *formCtrl;
    const char *colWidths;
    int32_t sortCol;
    int32_t pad;
};
static_assert(sizeof(void *) != 8 || sizeof(windowState) == 72, "windowState layout changed");

/*
 * The list request (4053) and its answer (2017).  The answer to a list
 * dialog's request (2015) comes back in this form too: its first word is the
 * new list id and the words allEntries and thumbnails are the poster's own.
 */
struct listRequest {
    int32_t id; /* graph id or list id */
    int32_t word1;
    int32_t word2;
    int32_t word3;
    int32_t word4;
    int32_t pad0;
    tuple **rows; /* the tuple addresses; valid until two further list fills of the same owner */
    int32_t word6;
    int32_t count;
    int32_t word8;
    int32_t word9;
    int32_t word10;
    int32_t word11;
    int32_t word12;
    int32_t pad1;
    int32_t allEntries; /* 1 every entry, 0 only entries that pass the filters, -1 the owner decides */
    int32_t thumbnails;
};
static_assert(sizeof(void *) != 8 || sizeof(listRequest) == 72, "listRequest layout changed");

/*
 * A selection in the main window's selector tree (payload of the cellar
 * view's level event 4016, one-way): the tree posts one per level, in level
 * order.  The array and its texts are allocated by the tree (malloc) and
 * handed over with the event: the cellar view frees them.  The text
 * "<blank>" stands for the empty value.  The value word is the category: 0
 * for "All", n for selector n - 1.
 */
struct selectorFilter {
    int32_t graphId;
    int32_t level; /* 1-based */
    int32_t count; /* selected value texts */
    int32_t reset; /* 1 for the first level */
    int32_t zero;  /* always 0 */
    int32_t pad;
    char **texts; /* count texts, or none */
};
static_assert(offsetof(selectorFilter, texts) == 6 * sizeof(int32_t),
              "selectorFilter: five words, then the texts");
static_assert(sizeof(void *) != 8 || sizeof(selectorFilter) == 32, "selectorFilter layout changed");

/*
 * A list row's label image for the main window (payload of 2045, one-way):
 * the answer to a row tuple's labelEvent (storage/tuple.h).  The image
 * (TUPLE_LABEL_IMAGE_BYTES, malloc'ed) is handed over with the event: from
 * then on it is the receiver's, which frees it on the main thread.  Null
 * when the wine holds no label image or it could not be read.  row names the
 * tuple the request named: compared, never read.
 */
struct rowLabelImage {
    tuple *row;
    unsigned char *image;
    int32_t bytes;
    int32_t pad;
};
static_assert(sizeof(void *) != 8 || sizeof(rowLabelImage) == 24, "rowLabelImage layout changed");
