/*
 * The list dialog (guiListDialog): a modeless dialog around one list.
 *
 * Read-only mode shows a list of entries (a group's wines), filled by GUI
 * command 30, with "&Close" and "&To Browser"; the second writes the rows as
 * an HTML page into the run's private work folder and opens it in the
 * browser.  Editable mode shows a list of texts (string mode) with "&Save",
 * "&Cancel", "&Add" and "&Delete"; "&Save" sends every text back.  The
 * dialog never closes itself: its buttons post to the plug-in, which takes it
 * down with command 31.
 *
 * Main thread only.  The entries and the texts given at construction are the
 * plug-in's; the texts Save sends are new allocations the receiver owns.
 */
#pragma once

#include "gui/bridge/window_api.h"

#include <wx/dialog.h>

#include <string>

class guiList;

enum {
    LIST_DIALOG_ID = 10300,
    LIST_CLOSE_ID = 5100,
    LIST_CANCEL_ID = 5101,
    LIST_SAVE_ID = 5003,
    LIST_BROWSER_ID = 5010,
    LIST_ADD_ID = 5118,
    LIST_DELETE_ID = 5038,
    LIST_LABEL_ID = 5105,
};

/* The exported page's name in the work folder. */
#define LIST_EXPORT_FILE "tolvar500.htm"

class guiListDialog : public wxDialog, public ListDialog
{
  public:
    /*
     * Builds the dialog from command 29's set-up: no parent window (it stands on its own), id 10300, the
     * title, the label (the header with the title in place of its "%s"), the list in entry mode over the
     * set-up's column tuple or, with texts (mode non-zero), in string mode with one row per text.  Not shown.
     */
    explicit guiListDialog(const ListDialogSetup &setup);

    wxDialog *DialogWindow() override
    {
        return this;
    }
    /* Command 30: the entries join the rows already shown, sorted with them. */
    void UpdateEntries(tuple **rows, int32_t count) override;

    guiList *List()
    {
        return list;
    }
    const wxString &Label() const
    {
        return label;
    }
    /* The page "To Browser" writes: <work folder>/tolvar500.htm, or empty without a work folder. */
    static std::string ExportPath();

  private:
    void OnCloseClick(wxCommandEvent &event);
    void OnSaveClick(wxCommandEvent &event);
    void OnBrowseClick(wxCommandEvent &event);
    void OnAddClick(wxCommandEvent &event);
    void OnDeleteClick(wxCommandEvent &event);
    void OnSize(wxSizeEvent &event);

    void CreateListControls(const ListDialogSetup &setup, bool editable);
    /* Posts the reply event to the plug-in; false when it could not go. */
    bool Post(intptr_t rc, const void *payload, int32_t length);

    guiList *list = nullptr;
    int32_t replyEvent;
    int32_t replyPlug;
    FSMInfo *handle;
    wxString label;
    int32_t extra;
    uint32_t columnMask;

    wxDECLARE_EVENT_TABLE();
};

/* The window factory's constructor function for command 29. */
ListDialog *createListDialog(const ListDialogSetup &setup);
