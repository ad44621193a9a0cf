/*
 * The GUI command record and the request records behind it.
 *
 * The framework thread never touches a window: everything it wants the user
 * interface to do travels as one GuiCommand, written by the guiMain plug-in
 * onto the command channel (gui_channel.h) and carried out on the main thread
 * by the command reader.  Answers come back as framework events, never over
 * the channel.
 *
 * Words that carry an address are pointer-sized and keep their order among
 * the 32-bit words; the size of every record is pinned below, so a change of
 * layout is a compile error.  Every address names memory that the framework
 * side owns and keeps alive, unchanged, until the GUI has carried the command
 * out, but for the label image of command 36, which is handed to the GUI with
 * it.  Words a command does not use are zero.
 *
 * This header uses no toolkit type: the plug-ins that fill the request
 * records include it without linking the toolkit.
 */
#pragma once

#include "cellar/window_records.h"

#include <cstddef>
#include <cstdint>

struct FSMInfo;
struct tuple;

enum GuiCommandCode {
    GUI_MESSAGE = 0,
    GUI_STATUS_LINE = 1,
    GUI_CREATE_DIALOG = 2,
    GUI_UPDATE_DIALOG = 3,
    GUI_DELETE_DIALOG = 4,
    GUI_CLEAR_DIALOG = 5,
    GUI_INFO_DIALOG = 6,
    GUI_WARN_DIALOG = 7,
    GUI_ERR_DIALOG = 8,
    GUI_PROGRESS_DIALOG = 10,
    GUI_PROGRESS_UPD = 11,
    GUI_PROGRESS_CLOSE = 12,
    GUI_CHOICE_DIALOG = 13,
    GUI_HTML_DIALOG = 14,
    GUI_CREATE_GRAPH = 15,
    GUI_GRAPH_UPDATE = 16,
    GUI_GRAPH_REDRAW = 17,
    GUI_DELETE_GRAPH = 18,
    GUI_SELECT_UPDATE = 19,
    GUI_SELECT_RESET = 20,
    GUI_FILTER_RESET = 21,
    GUI_THUMB_FREE = 22,
    GUI_THUMB_FREEZE = 23,
    GUI_REG_SNAPSHOT = 25,
    GUI_DO_SNAPSHOT = 26,
    GUI_FILTER_STATE = 27,
    GUI_MENU_STATE = 28,
    GUI_CREATE_LIST = 29,
    GUI_UPDATE_LIST = 30,
    GUI_DELETE_LIST = 31,
    GUI_INIT_DONE = 32,
    GUI_RESTART = 33,
    GUI_EXIT = 34,
    GUI_UPDATE_ROW = 35, /* data: the record of a wine the window's list shows, saved in place */
    /* A list row's label image (the answer to its tuple's labelEvent): target 1, data the image (malloc'ed,
     * value bytes long; the GUI's from now on, freed on the main thread; null for none), data2 the row's
     * tuple (compared, never read). */
    GUI_ROW_LABEL = 36,
};

/* True for the codes the reader knows (9, 24 and anything above 36 are not). */
inline bool guiCommandCodeValid(int32_t code)
{
    return code >= GUI_MESSAGE && code <= GUI_ROW_LABEL && code != 9 && code != 24;
}

/* Ids: graph windows 1-8 (the main window is 1); dialogs and lists from 9 on. */
enum {
    GUI_GRAPH_ID_FIRST = 1,
    GUI_GRAPH_ID_LAST = 8,
    GUI_DIALOG_ID_FIRST = 9,
    /* A host word above this names the details pane of window host - 100. */
    GUI_DETAILS_HOST_BASE = 100,
    /* Button-mask bit of a record dialog that stays above the other windows. */
    GUI_DIALOG_STAY_ON_TOP = 0x20000,
};

/*
 * One command.  The comments give each word's meaning per command; the word
 * names follow the meaning most commands give them.
 */
struct GuiCommand {
    int32_t code;   /* GuiCommandCode */
    int32_t value;  /* flags, button mask, mode, count, maximum, progress value, control or item id */
    int32_t target; /* graph window id (1-8), dialog or list id (9 and up) */
    int32_t host;   /* 0 none, 1-8 graph window, 101-108 details pane of window host - 100 */
    /* CreateGraph */
    int32_t width, height;
    int32_t x, y; /* negative: no position given */
    int32_t tab;  /* CreateGraph: tab shown first; UpdateList: thumbReset */
    int32_t sash1, sash2;
    int32_t pad0;
    const char *columnOrder;
    const char *formOrder;
    const char *columnWidths;
    int32_t sortColumn;
    int32_t pad1;
    /* texts and the reply route */
    const char *title;
    const char *text2; /* URL, list header */
    FSMInfo *handle;   /* guiMain's handle, through which the GUI posts */
    int32_t replyPlug;
    int32_t number; /* CreateGraph: start plug id; CreateList: text count; RegSnapshot: type index */
    int32_t ownerPlug;
    int32_t closeEvent;
    int32_t openDbEvent;
    int32_t zoom;
    int32_t stretch;
    int32_t typedChildren;
    int32_t offerOpen;
    int32_t flag;        /* boxes: OK only; filter and menu state: enable */
    int32_t event;       /* reply, close (e1), refresh or cancel event; 0 = none */
    int32_t prevEvent;   /* e3 */
    int32_t nextEvent;   /* e4 */
    int32_t deleteEvent; /* CreateGraph: delete event; dialogs: reserved (e2) */
    int32_t reservedEvents[4];
    int32_t userEvent1; /* e9 */
    int32_t userEvent2; /* e10 */
    int32_t columnMask;
    int32_t pad2;
    tuple *schema; /* CreateGraph: the record tuple for the preferences */
    /* main data: text, tuple, array, object; then the second address */
    void *data;
    void *data2;    /* chooser: local text; CreateGraph: second filter array */
    void *spare[2]; /* zero: with data and data2 the window's four-address array */
};
static_assert(sizeof(void *) != 8 || sizeof(GuiCommand) == 232, "GuiCommand layout changed");
static_assert(offsetof(GuiCommand, columnOrder) % sizeof(void *) == 0, "addresses are aligned");
static_assert(offsetof(GuiCommand, schema) % sizeof(void *) == 0, "addresses are aligned");
static_assert(offsetof(GuiCommand, spare) == offsetof(GuiCommand, data) + 2 * sizeof(void *),
              "data, data2 and spare form one array of four addresses");

/*
 * Payload of 2005-2007, 2009, 2010, 2012, 2013 (zero-filled by the poster).
 * The second text's address takes the place of the words 12 and 16 (16 is
 * not used).
 */
struct messageParm {
    int32_t host;
    int32_t pad0;
    const char *title;
    const char *text;  /* message; chooser's cloud text; progress text (null: keep it) */
    const char *text2; /* chooser's local text; link box URL */
    int32_t replyPlug;
    int32_t number; /* boxes: OK only; progress: maximum or new value */
    int32_t event;  /* reply event (0 none); progress dialog: cancel event */
    int32_t spare[9];
};
static_assert(sizeof(void *) != 8 || sizeof(messageParm) == 80, "messageParm layout changed");
static_assert(sizeof(void *) != 8 || offsetof(messageParm, replyPlug) == 32, "messageParm layout changed");

/* Payload of the request 2002. */
struct dialogParm {
    int32_t dialogId; /* written by guiMain once the command went out */
    int32_t pad0;
    const char *title;
    int32_t unused8, unused12;
    tuple *dialogTuple;
    int32_t unused20, unused24;
    int32_t closeEvent; /* e1: value 1 after OK or Save, 0 after Cancel or Close */
    int32_t prevEvent;  /* e3 */
    int32_t nextEvent;  /* e4 */
    int32_t reservedEvents[5];
};
static_assert(sizeof(void *) != 8 || sizeof(dialogParm) == 72, "dialogParm layout changed");

/*
 * Payload of the request 2015.  Its owner reads the reply back as a
 * listRequest (cellar/window_records.h), the record of 2017: the list id,
 * and the owner's own words allEntries and thumbnails, lie where that record
 * has them.
 */
struct listDialogParm {
    int32_t listId; /* written by guiMain */
    int32_t pad0;
    const char *title;
    const char *header;
    int32_t replyPlug;
    int32_t pad1;
    tuple *columns;           /* mode 0: the column tuple */
    const char *const *texts; /* mode non-zero: the text array */
    int32_t mode;             /* 0 records, non-zero texts */
    int32_t count;            /* number of texts */
    int32_t unused36;
    int32_t event;      /* posted when the list dialog closes */
    int32_t allEntries; /* the owner's own */
    int32_t thumbnails; /* the owner's own */
};
static_assert(sizeof(listDialogParm) == sizeof(listRequest), "read back as a listRequest");
static_assert(offsetof(listDialogParm, listId) == offsetof(listRequest, id), "same word");
static_assert(offsetof(listDialogParm, allEntries) == offsetof(listRequest, allEntries), "same word");
static_assert(offsetof(listDialogParm, thumbnails) == offsetof(listRequest, thumbnails), "same word");

/* The record the GUI posts with 2024 and 2027: zero but for the tuple. */
struct dialogCloseParm {
    int32_t words[6];
    tuple *dialogTuple;
    int32_t spare[2];
};
static_assert(offsetof(dialogCloseParm, dialogTuple) == 24, "the tuple's address is word 24");
