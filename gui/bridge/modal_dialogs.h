/*
 * The modal dialogs the command reader shows: message boxes, the box with a
 * web link, the version chooser, and the progress dialog a graph view keeps.
 *
 * Results are the toolkit's button ids: wxID_OK (the chooser's "Local" and
 * the link box's "&Close"), wxID_CANCEL (the chooser's "Cloud", Escape and
 * the close box), wxID_YES, wxID_NO.  Texts come in as UTF-8 and are never
 * written to.
 *
 * Every routine that runs a modal loop does so inside a ModalScope, so the
 * command reader knows when commands arrive inside one: window-destroying
 * commands are held until the outermost modal call has returned (the hook).
 * Main thread only.
 */
#pragma once

#include <cstdint>

class wxProgressDialog;
class wxWindow;

/* ---- modal depth ------------------------------------------------------------ */

class ModalScope
{
  public:
    ModalScope();
    ~ModalScope();
    ModalScope(const ModalScope &) = delete;
    ModalScope &operator=(const ModalScope &) = delete;
};
/* How many modal calls are running now. */
int modalDepth(void);
/* Called each time the outermost modal call has returned. */
void setModalEndHook(void (*hook)(void));

/* ---- boxes ---------------------------------------------------------------- */

/* A modal message box; OK only with okOnly, else Yes and No with No the default.  No parent: centred on the
 * screen. */
int infoDialog(wxWindow *parent, const char *caption, const char *message, int okOnly);
int warnDialog(wxWindow *parent, const char *caption, const char *message, int okOnly);
int errDialog(wxWindow *parent, const char *caption, const char *message, int okOnly);

/*
 * A modal box of one line of text and one web link: the text up to its first
 * line break is the line, the rest the link's label (the whole text when it
 * has no line break).  The link is offered only when the address is https;
 * another address shows the label as plain text.  withClose adds the
 * "&Close" button (the parentless box of the reader has none).
 */
int htmlDialog(wxWindow *parent, const char *title, const char *url, const char *text, bool withClose = true);

/* The chooser between the cloud version ("Cloud", wxID_CANCEL) and the local one ("Local", wxID_OK). */
int choiceDialog(wxWindow *parent, const char *title, const char *cloudText, const char *localText);

/* ---- progress ------------------------------------------------------------- */

/* A view's progress dialog and the event its abort button posts (0: no abort button). */
struct ProgressSlot {
    wxProgressDialog *dialog = nullptr;
    int32_t cancelEvent = 0;
    bool abortPosted = false; /* the cancel event goes once per dialog */
    ProgressSlot() = default;
    ProgressSlot(const ProgressSlot &) = delete;
    ProgressSlot &operator=(const ProgressSlot &) = delete;
    ~ProgressSlot();
};

/* Replaces the slot's dialog by a new one over parent.  0. */
int createProgress(wxWindow *parent, ProgressSlot &slot, const char *title, const char *message, int maximum,
                   int32_t cancelEvent);
/* Moves the dialog to value (message null: keep the text); an abort posts the cancel event.  0. */
int updateProgress(ProgressSlot &slot, const char *message, int value);
/* Leaves a dialog that is up as it is (progress ends by reaching its maximum).  0. */
int closeProgress(ProgressSlot &slot);
