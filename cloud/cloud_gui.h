/*
 * What the cloud and sync plug-ins ask of guiMain: boxes, questions, the
 * version chooser, the new-version box, progress dialogs and record dialogs.
 *
 * The GUI reads the texts of a request on its own thread, some time after the
 * event was posted.  Texts that come from replies or change from one step to
 * the next are therefore copied into a ring of slots before they are posted:
 * a slot is written again only after CLOUD_GUI_SLOTS later requests, long
 * after the box it served is on screen.  Constant texts are posted as they
 * are.  Framework thread only.
 */
#pragma once

#include "cellar/gui_requests.h"

#include <cstddef>
#include <cstdint>

struct FSMInfo;

/* The payload of 2005-2007, 2009, 2010, 2012 and 2013 (zero-filled). */
struct dialogParams {
    int32_t host; /* 1: the main window */
    int32_t pad0;
    const char *title;
    const char *text;  /* message; the chooser's first text; progress text (null keeps it) */
    const char *text2; /* the chooser's second text; the link of a new-version box */
    int32_t replyPlug;
    int32_t number; /* boxes: 1 OK only, 0 yes/no; progress: the maximum or the new value */
    int32_t event;  /* the reply event (0: none); progress dialog: the cancel event */
    int32_t spare[9];
};
static_assert(sizeof(void *) != 8 || sizeof(dialogParams) == 80, "dialogParams layout changed");
static_assert(sizeof(dialogParams) == sizeof(messageRequest), "the same record as the cellar's boxes");
static_assert(offsetof(dialogParams, replyPlug) == offsetof(messageRequest, replyPlug), "same word");
static_assert(offsetof(dialogParams, event) == offsetof(messageRequest, replyEvent), "same word");

enum {
    GUI_BOX_INFO = 2005,
    GUI_BOX_WARNING = 2006,
    GUI_BOX_ERROR = 2007,
    GUI_PROGRESS = 2009,
    GUI_PROGRESS_UPDATE = 2010,
    GUI_CHOOSER = 2012,
    GUI_LINK_BOX = 2013,
    GUI_RECORD_DIALOG = 2002,
    GUI_DIALOG_DOWN = 2003,
    CLOUD_GUI_SLOTS = 16,
};

/* An OK-only box of kind 2005, 2006 or 2007 over the main window; texts copied.  Bytes queued or -1. */
int cloudGuiBox(FSMInfo *poster, int32_t kind, const char *title, const char *text);
/* A yes/no question (2006): the answer comes as replyEvent to the poster, 1 Yes, 0 No. */
int cloudGuiQuestion(FSMInfo *poster, const char *title, const char *text, int32_t replyEvent);
/* The new-version box (2013) with its link (empty: none). */
int cloudGuiLinkBox(FSMInfo *poster, const char *title, const char *text, const char *link);
/* The version chooser (2012): the texts are the caller's and must stay until the answer comes. */
int cloudGuiChooser(FSMInfo *poster, const char *title, const char *first, const char *second,
                    int32_t replyEvent);
/* A progress dialog (2009) with its maximum and cancel event; an update (2010), text null keeps it. */
int cloudGuiProgress(FSMInfo *poster, const char *title, const char *text, int32_t maximum,
                     int32_t cancelEvent);
int cloudGuiProgressUpdate(FSMInfo *poster, const char *text, int32_t value);
/* A record dialog (request 2002, answered with replyEvent and the dialog id in word 0). */
int cloudGuiRecordDialog(FSMInfo *poster, const char *title, tuple *record, int32_t buttonMask,
                         int32_t firstEvent, int32_t replyEvent);
/* Takes the dialog with that id down (2003). */
int cloudGuiDialogDown(FSMInfo *poster, int32_t dialogId);

/* text padded with blanks to width characters, in a slot of the ring (for progress texts). */
const char *cloudGuiPadded(const char *text, int width);
