/*
 * guiMain: the framework's GUI plug-in (slot 0, state machine "guiMain",
 * events 2000-2051).  Each action turns its event into one GUI command on the
 * command channel, or into framework work of its own: the numbering of
 * dialogs and lists (9 up, never reused in a run), the graph-window ids 1-8
 * (lowest free first, freed only when the GUI reports the window gone) and
 * the list of record dialogs put up through the engine's dialog subscription.
 *
 * Every action runs on the framework thread; the main thread reaches guiMain
 * only by posting events (2000, 2001, 2024, 2027, 2032, 2051, replies).
 */
#pragma once

#include <cstdint>

struct FSMInfo;

enum {
    GUI_EVENT_BASE = 2000,
    GUI_EVENT_COUNT = 52,
    GUI_EV_CREATE_CONN = 2000,
    GUI_EV_CONNECTED = 2001,
    GUI_EV_CREATE_DIALOG = 2002,
    GUI_EV_DELETE_DIALOG = 2003,
    GUI_EV_UPDATE_DIALOG = 2004,
    GUI_EV_INFO_DIALOG = 2005,
    GUI_EV_WARN_DIALOG = 2006,
    GUI_EV_ERR_DIALOG = 2007,
    GUI_EV_UPDATE_ROW = 2008, /* value: a listed wine's record, saved in place: its row shows it anew */
    GUI_EV_PROGRESS_DIALOG = 2009,
    GUI_EV_PROGRESS_UPD = 2010,
    GUI_EV_PROGRESS_CLOSE = 2011,
    GUI_EV_CHOICE_DIALOG = 2012,
    GUI_EV_HTML_DIALOG = 2013,
    GUI_EV_CLEAR_DIALOG = 2014,
    GUI_EV_CREATE_LIST = 2015,
    GUI_EV_DELETE_LIST = 2016,
    GUI_EV_UPDATE_LIST = 2017,
    GUI_EV_SHOW_DIALOG = 2018,
    GUI_EV_SUBSCRIBE_DIALOG = 2019,
    GUI_EV_TRIGGER_DIALOG = 2020,
    GUI_EV_RELEASE_DIALOG = 2021,
    GUI_EV_CLOSE_DIALOG = 2024,
    GUI_EV_USER_DIALOG = 2027,
    GUI_EV_CREATE_GRAPH = 2028,
    GUI_EV_DELETE_GRAPH = 2029,
    GUI_EV_UPDATE_GRAPH = 2030,
    GUI_EV_FORCE_UPDATE_GRAPH = 2031,
    GUI_EV_FREE_GRAPH = 2032,
    GUI_EV_STATUS_LINE = 2033,
    GUI_EV_FILTER_STATE = 2034,
    GUI_EV_MENU_STATE = 2035,
    GUI_EV_SELECT_UPDATE = 2036,
    GUI_EV_SELECT_RESET = 2037,
    GUI_EV_FILTER_RESET = 2038,
    GUI_EV_THUMB_FREE = 2039,
    GUI_EV_THUMB_FREEZE = 2040,
    GUI_EV_PLUG_NOTIFY = 2041,
    /* 2042 to 2044 are the menu, return-code and error indexes of guiMain's definition */
    GUI_EV_ROW_LABEL = 2045, /* a list row's label image (rowLabelImage, cellar/window_records.h) */
    GUI_EV_REG_SNAPSHOT = 2046,
    GUI_EV_DO_SNAPSHOT = 2047,
    GUI_EV_INIT_DONE = 2048,
    GUI_EV_RESTART = 2049,
    GUI_EV_EXIT = 2050,
    GUI_EV_SHUTDOWN = 2051,
};

/* Init function of plug-in slot 0: builds the action table and registers "guiMain".  0 or -1. */
int tolvarGuiInit(void);
/* guiMain's start callback: the start-up handshake with the main thread. */
int32_t tolvarGuiStart(void *data, int32_t instanceNum, FSMInfo *fsmInfo);

/* The copy of the work folder guiMain keeps for the main window's work files. */
const char *guiMain_tempDir(void);
/* guiMain's handle once registered, else null. */
FSMInfo *guiMain_handle(void);
