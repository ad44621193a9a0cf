/*
 * Requests the cellar posts to guiMain for its boxes and list dialogs:
 * the information box (2005) and the list dialog (2015, a request whose reply
 * brings the record back with the new list id in word 0).  The layouts are
 * guiMain's request records, with each address word pointer-sized; the list
 * dialog's record is read back as a listRequest, so the words both read sit
 * at the same places.
 */
#pragma once

#include "cellar/window_records.h"

#include <cstddef>
#include <cstdint>

struct messageRequest {
    int32_t host; /* 0: no host window */
    int32_t pad0;
    const char *title;
    const char *text;
    int32_t word12;
    int32_t word16;
    int32_t replyPlug; /* the posting instance's plug id */
    int32_t okOnly;
    int32_t replyEvent; /* 0: no answer */
    int32_t words[8];
    int32_t pad1;
};
static_assert(sizeof(void *) != 8 || sizeof(messageRequest) == 80, "messageRequest layout changed");

struct listDialogRequest {
    int32_t listId; /* guiMain writes the new list id here */
    int32_t pad0;
    const char *title;
    const char *header;
    int32_t replyPlug;
    int32_t pad1;
    tuple *columns;
    const char *const *texts;
    int32_t mode;
    int32_t count;
    int32_t word36;
    int32_t closeEvent;
    int32_t allEntries; /* the poster's own words: read back as a listRequest */
    int32_t thumbnails;
};
static_assert(sizeof(listDialogRequest) == sizeof(listRequest), "read back as a listRequest");
static_assert(offsetof(listDialogRequest, allEntries) == offsetof(listRequest, allEntries), "same word");
static_assert(offsetof(listDialogRequest, thumbnails) == offsetof(listRequest, thumbnails), "same word");

/*
 * What a list dialog's Close and Save buttons post (the layout of a form's
 * answer): Close names the rows the dialog showed, Save hands over the edited
 * texts (an array of count malloc'ed texts, itself malloc'ed, or none when
 * count is 0), which the receiver frees.  Every other word is zero.
 */
struct listDialogReply {
    int32_t words[6];
    tuple **rows;
    char **texts;
    int32_t count;
    int32_t pad;
};
static_assert(offsetof(listDialogReply, rows) == 24, "the rows' address is word 24");
static_assert(sizeof(void *) != 8 || offsetof(listDialogReply, texts) == 32,
              "listDialogReply layout changed");
static_assert(sizeof(void *) != 8 || sizeof(listDialogReply) == 48, "listDialogReply layout changed");

/* The record dialog (2002, a request whose reply brings the record back with the new dialog id in word 0). */
struct dialogRequest {
    int32_t dialogId; /* guiMain writes the new dialog id here */
    int32_t pad0;
    const char *title;
    int32_t word8;
    int32_t word12;
    tuple *record; /* the record the dialog shows and edits */
    int32_t word20;
    int32_t word24;
    int32_t closeEvent; /* value 1 after OK or Save, 0 after Cancel or Close */
    int32_t prevEvent;
    int32_t nextEvent;
    int32_t reserved[5];
};
static_assert(sizeof(void *) != 8 || sizeof(dialogRequest) == 72, "dialogRequest layout changed");
static_assert(offsetof(dialogRequest, dialogId) == 0, "guiMain writes the id into word 0");

/* The button mask of the statistics dialog (the value word of its 2002). */
enum { DIALOG_BUTTONS_STATS = 2056 };
