/*
 * The details form (guiDetails): the List tab's in-place editor of the
 * selected entry.
 *
 * A scrolled child window, built empty.  The first SetTuple builds its
 * controls from that tuple by the field-control rules (field_controls.h)
 * and every later SetTuple only reloads them, so all tuples bound to one
 * form must share their field records' layout (a tuple of another layout
 * makes the form build itself anew).  Its only buttons are "&Reset" (10100)
 * and the tuple's user buttons (10101, 10102, with flags bit 0x8000); the
 * flags word of the first binding also decides two or four grid columns
 * (bit 0x80).  Control ids: 10108 + position; chained combo boxes with
 * choices 10103 + their index; the text of a sync-state pair 10158 +
 * position.
 *
 * Its edits are kept or dropped by save on leave (SaveOnLeave, the
 * DetailsPane operation), which the list view runs before it asks for
 * another entry or deletes one, and the main window before it clears,
 * rebuilds or closes the pane.  The answers are e1 with 1 (the changed fields
 * written into the tuple) or 0 (nothing written), e9 and e10 for the user
 * buttons, each with a dialogCloseParm naming the bound tuple.
 *
 * Usage by the main window:
 *     guiDetails *details = new guiDetails(splitter, formOrderText);
 *     guiDetails *empty = new guiDetails(splitter, nullptr);  // never bound
 * and by the list view, before it leaves the shown entry:
 *     if (!details->SaveOnLeave(true)) { keep the row selected; }
 *
 * Main thread only.
 */
#pragma once

#include "gui/bridge/window_api.h"
#include "gui/views/field_controls.h"

#include <memory>

#include <wx/scrolwin.h>

enum {
    ID_DETAILS_RESET = 10100,
    ID_DETAILS_USER1 = 10101,
    ID_DETAILS_USER2 = 10102,
    ID_DETAILS_CHAIN_FIRST = 10103,
    ID_DETAILS_CHAIN_LAST = 10107,
    DETAILS_SCROLL_UNIT = 10,
};

class guiDetails : public wxScrolledWindow, public DetailsPane
{
  public:
    /* An empty form under the parent; formOrder: the settings' form order text, or null. */
    guiDetails(wxWindow *parent, const char *formOrder);
    ~guiDetails() override;

    /* Binds the form to a tuple (the first call builds it) and shows the tuple's values.  Returns 1. */
    int SetTuple(FSMInfo *handle, tuple *t, int32_t flags) override;
    void SetEventIds(const RecordEventIds &ids) override;
    bool SaveOnLeave(bool mayStay) override;

    /* Reloads every control from the bound tuple ("&Reset" does the same). */
    void FieldRefresh();
    /*
     * Compares the controls with the tuple.  marking: set every compared
     * field's changed flag (else stop at the first difference).  valid (may
     * be null) is set to 1, or 0 when the form is hidden or unbound, the
     * check of a number field refused, or a field's validator refused
     * (the user was shown its text).
     */
    bool HasChanged(bool marking, unsigned char *valid);
    /* The OK step: writes what changed into the tuple and posts e1 with 1 (not when a check refuses). */
    void OnOkClick();
    /* The Cancel step: posts e1 with 0 and forgets a dropped image; the controls keep what they show. */
    void OnCancelClick();

  private:
    enum Check { UNAVAILABLE, SAME, CHANGED, REFUSED };
    Check Compare(FieldForm::CompareMode mode, const wxString &refusalNote);
    void Build(tuple *t);
    bool SameLayout(const tuple *t) const;
    void AdjustScrollbarsToGraphSize();
    void Post(int32_t event, int32_t value);

    void OnReset(wxCommandEvent &event);
    void OnUserButton(wxCommandEvent &event);
    void OnChainComboSel(wxCommandEvent &event);
    void OnChainComboText(wxCommandEvent &event);

    std::unique_ptr<FieldForm> form;
    tuple *record = nullptr;
    int32_t flags = 0;
    RecordEventIds ids = {};
    FSMInfo *handle = nullptr;
    std::vector<int32_t> order;
    std::vector<int32_t> layout; /* the Etype of each field of the tuple the controls were built from */

    wxDECLARE_CLASS(guiDetails);
    wxDECLARE_EVENT_TABLE();
};
