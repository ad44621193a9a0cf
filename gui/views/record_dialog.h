/*
 * The record dialog (guiDialog): a modeless dialog built at run time from a
 * tuple, one labelled control per field in form order (field_controls.h),
 * with a row of buttons chosen by the button mask and up to ten event
 * numbers to post when the user answers.
 *
 * Buttons (mask bit, label, id): 0x0002 "&Reset" 10003, 0x0001 "&OK" and
 * 0x1000 "&Save" wxID_OK, 0x0008 "&Close" and 0x0004 "&Cancel" wxID_CANCEL,
 * 0x0010 "&Prev" wxID_BACKWARD, 0x0020 "&Next" wxID_FORWARD, 0x0040
 * "&Help" wxID_HELP, 0x8000 the tuple's user buttons 10008 and 10009.  Bit
 * 0x0080 asks for four grid columns, 0x0800 centres the dialog once more.
 *
 * Answers (one-way events routed by number, posted with the handle):
 * OK/Save post e1 with 1 after writing what changed into the tuple;
 * Cancel, Close and the close box post e1 with 0 and write nothing (e1 = 0:
 * the dialog hides instead); Prev and Next post e3 and e4 without payload;
 * the user buttons post e9 and e10.  e1, e9 and e10 carry a dialogCloseParm
 * naming the tuple.  The dialog never closes itself after an answer: the
 * plug-in removes it (GUI command 4).
 *
 * Main thread only.
 */
#pragma once

#include "gui/bridge/window_api.h"
#include "gui/views/field_controls.h"

#include <memory>

#include <wx/dialog.h>

class wxScrolledWindow;

enum {
    DIALOG_BUTTON_OK = 0x0001,
    DIALOG_BUTTON_RESET = 0x0002,
    DIALOG_BUTTON_CANCEL = 0x0004,
    DIALOG_BUTTON_CLOSE = 0x0008,
    DIALOG_BUTTON_PREV = 0x0010,
    DIALOG_BUTTON_NEXT = 0x0020,
    DIALOG_BUTTON_HELP = 0x0040,
    DIALOG_FOUR_COLUMNS = FORM_FOUR_COLUMNS,
    DIALOG_CENTRE = 0x0800,
    DIALOG_BUTTON_SAVE = 0x1000,
    DIALOG_USER_BUTTONS = FORM_USER_BUTTONS,
};

enum {
    ID_DIALOG_RESET = 10003,
    ID_DIALOG_USER1 = 10008,
    ID_DIALOG_USER2 = 10009,
    ID_DIALOG_CHAIN_FIRST = 10010,
    ID_DIALOG_CHAIN_LAST = 10014,
};

class guiDialog : public wxDialog, public RecordDialog
{
  public:
    /* Builds nothing; no caller uses it. */
    guiDialog();
    /*
     * Builds the dialog over the tuple.  formOrder: the settings' form order
     * text ("1,2,3,..."), or null for the fields' own order.  A style with
     * wxRESIZE_BORDER, or a form larger than the screen's work area, puts the
     * form on a scrolled panel with the buttons in a row under it, always in
     * sight, and the dialog is kept inside the work area.
     */
    guiDialog(wxWindow *parent, FSMInfo *handle, tuple *t, int32_t buttonMask, wxWindowID id,
              const wxString &title, const char *formOrder, const wxPoint &pos, const wxSize &size,
              long style);
    ~guiDialog() override;

    wxDialog *DialogWindow() override
    {
        return this;
    }
    void SetEventIds(const RecordEventIds &ids) override;
    void RefreshValues() override;

    void OnResetClick(wxCommandEvent &event);
    void OnHelpClick(wxCommandEvent &event);
    void OnOkClick(wxCommandEvent &event);
    void OnCancelClick(wxCommandEvent &event);
    void OnPrevClick(wxCommandEvent &event);
    void OnNextClick(wxCommandEvent &event);
    void OnUserButton(wxCommandEvent &event);
    void OnChainComboSel(wxCommandEvent &event);
    void OnChainComboText(wxCommandEvent &event);
    void OnCloseWindow(wxCloseEvent &event);

  private:
    void Create(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                const wxSize &size, long style);
    void BuildForm(bool scrolled);
    wxScrolledWindow *NewPanel();
    bool FitsTheScreen() const;
    wxRect workArea() const;
    void FitIntoWorkArea();
    void CreateButtons(wxBoxSizer *column);
    void AdjustScrollbarsToGraphSize();
    void Cancel();
    void Post(int32_t event, int32_t value, bool withReply);

    tuple *record = nullptr;
    int32_t buttonMask = 0;
    RecordEventIds ids = {};
    FSMInfo *handle = nullptr;
    wxWindow *controlsParent = nullptr;
    wxScrolledWindow *panel = nullptr;
    std::vector<int32_t> order;
    std::unique_ptr<FieldForm> form;

    wxDECLARE_CLASS(guiDialog);
    wxDECLARE_EVENT_TABLE();
};

/* The window factory's constructor of record dialogs: a guiDialog with no parent at the setup's place. */
RecordDialog *createRecordDialog(const RecordDialogSetup &setup);
