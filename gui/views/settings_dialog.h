/*
 * The Preferences dialog: which fields the List tab shows as columns and in
 * which order, which fields the details form shows and in which order, the
 * fields' own labels, and a reset of all of it.
 *
 * It works on copies of the caller's column order and form order and hands
 * them back through OK, each only when its flag says it changed; a rename
 * writes the field record's user label at once.  The caller clears the three
 * flags before ShowModal and reads them (and its two orders) after; the
 * dialog clears a flag only on Cancel, which leaves the labels flag alone
 * because the renames are already in the schema.  Defaults writes the
 * caller's orders directly and ends the dialog as cancelled.
 *
 * An order entry's absolute value is the row its field stands on (1-based);
 * a negative entry is a hidden field.  The column order has one entry per
 * list column field (guiList::Displayable), the form order one per field
 * record of the schema; an empty order is shown as every field in schema
 * order.  Rows that name no field (an order longer or shorter than the
 * schema) are left out.  The first list row and the first two form rows (the
 * heading and the key field) cannot move or be hidden.
 *
 * The standard OK and Cancel buttons carry the toolkit's ids, and ShowModal
 * returns wxID_OK or wxID_CANCEL; a button event with 5100 or 5101 (the ids
 * of the rename dialog's own buttons) does what OK or Cancel does.
 *
 * Main thread only; modal.  The schema tuple, the orders and the flags must
 * outlive the dialog.  The button images are the shipped data files
 * "dropbuth.png", "dropbutp.png", "dropbutn.png" and "dropbuto.png"
 * (normal, pressed, hover, inactive; the up buttons show them turned over);
 * without all four the pages have no up and down buttons.  A page whose rows
 * do not fit on the screen scrolls them, so the dialog and its buttons stay
 * on the screen.
 */
#pragma once

#include "storage/tuple.h"

#include <wx/bitmap.h>
#include <wx/bookctrl.h>
#include <wx/propdlg.h>

#include <vector>

class wxCheckBox;
class wxPanel;
class wxSizer;

enum {
    SETTINGS_OK_ID = 5100,
    SETTINGS_CANCEL_ID = 5101,
    SETTINGS_DEFAULTS_ID = 5102,
    SETTINGS_RESET_TEXT_ID = 5105,
    /* Row controls: base + row (rows from 1). */
    SETTINGS_LIST_CHECK_BASE = 5999,
    SETTINGS_LIST_UP_BASE = 6099,
    SETTINGS_LIST_DOWN_BASE = 6199,
    SETTINGS_FORM_CHECK_BASE = 6299,
    SETTINGS_FORM_UP_BASE = 6399,
    SETTINGS_FORM_DOWN_BASE = 6499,
    SETTINGS_FORM_RENAME_BASE = 6599,
    /* Rows whose move and rename buttons are handled. */
    SETTINGS_LIST_HANDLED_ROWS = 23,
    SETTINGS_FORM_HANDLED_ROWS = 30,
};

class SettingsDialog : public wxPropertySheetDialog
{
  public:
    SettingsDialog(wxWindow *parent, tuple *schemaTuple, std::vector<int> *columnOrder,
                   bool *columnOrderChanged, std::vector<int> *formOrder, bool *formChanged,
                   bool *labelsChanged);
    ~SettingsDialog() override;

    /* Index of the first working column-order entry that stands on the row, or -1. */
    int GetListTupleIndex(int row) const;
    /* The same for the working form order; also the field record at that index and whether it is a section
     * label, when asked. */
    int GetFormTupleIndex(int row, bool *isSection = nullptr, fieldDesc **field = nullptr) const;

    /* The working copies (what OK would hand back). */
    const std::vector<int> &WorkingColumnOrder() const
    {
        return workColumnOrder;
    }
    const std::vector<int> &WorkingFormOrder() const
    {
        return workFormOrder;
    }
    /* Whether the four button images loaded (else the pages have no up and down buttons). */
    bool HasMoveButtons() const
    {
        return dnBitmaps[0].IsOk();
    }

  private:
    void LoadButtonBitmaps();
    void FitPagesIntoWorkArea();
    void AddMoveButton(wxWindow *parent, wxSizer *row, int id, const wxBitmap *bitmaps, bool enabled);
    wxCheckBox *AddCheck(wxWindow *parent, wxSizer *row, int id, const fieldDesc *f,
                         const std::vector<int> *callerOrder, int k);
    bool SwapRows(bool form, int row, int neighbour);
    bool FormMoveAllowed(int row, int neighbour) const;
    bool SectionOnRow(int row) const;

    wxPanel *CreateListSettingsPage(wxWindow *parent);
    wxPanel *CreateFormSettingsPage(wxWindow *parent);
    wxPanel *CreateResetPage(wxWindow *parent);

    /* handlers, in event-table order */
    void OnCheckboxClick(wxCommandEvent &event);
    void OnOkClick(wxCommandEvent &event);
    void OnCancelClick(wxCommandEvent &event);
    void OnDefaultsClick(wxCommandEvent &event);
    void OnUpClick(wxCommandEvent &event);
    void OnDnClick(wxCommandEvent &event);
    void OnFormUpClick(wxCommandEvent &event);
    void OnFormDnClick(wxCommandEvent &event);
    void OnFormRenameClick(wxCommandEvent &event);
    void OnSize(wxSizeEvent &event);
    void OnShow(wxShowEvent &event);
    void KeepOnScreen();
    void OnPageChanged(wxBookCtrlEvent &event);

    tuple *schema;
    std::vector<int> *columnOrder;
    std::vector<int> workColumnOrder;
    bool *columnOrderChanged;
    std::vector<int> *formOrder;
    std::vector<int> workFormOrder;
    bool *formChanged;
    bool *labelsChanged;
    std::vector<wxSize> pageSizes; /* each page's size: the size it needs, or the part the screen has room for */
    bool fittedOnScreen = false; /* laid out again once the book knows its tabs' size */
    /* normal, pressed, hover, inactive */
    wxBitmap dnBitmaps[4];
    wxBitmap upBitmaps[4];
    /* Stand in for flags a caller did not give. */
    bool unusedFlags[3] = {false, false, false};

    wxDECLARE_CLASS(SettingsDialog);
    wxDECLARE_NO_COPY_CLASS(SettingsDialog);
    wxDECLARE_EVENT_TABLE();
};
