/*
 * The details form (details_form.h).
 *
 * Save on leave never loses an edit silently: a refused check is shown once
 * (not once for the report walk and again for the OK step's marking walk),
 * and then either the user stays with the edits in place or, where the
 * caller cannot stay, is told that the entry's changes are not saved and
 * the subscription is released with e1 = 0.  Each form keeps its own image:
 * one image shared by every details form would be released under the
 * bound form when its empty stand-in is destroyed.
 */
#include "gui/views/details_form.h"

#include "framework/log.h"
#include "storage/tuple.h"

#include <wx/sizer.h>

LOG_MODULE("guiMain", LOG_ERR | LOG_WARN);

wxIMPLEMENT_CLASS(guiDetails, wxWindow);

// clang-format off
wxBEGIN_EVENT_TABLE(guiDetails, wxScrolledWindow)
    EVT_BUTTON(ID_DETAILS_RESET, guiDetails::OnReset)
    EVT_BUTTON(ID_DETAILS_USER1, guiDetails::OnUserButton)
    EVT_BUTTON(ID_DETAILS_USER2, guiDetails::OnUserButton)
    EVT_COMMAND_RANGE(ID_DETAILS_CHAIN_FIRST, ID_DETAILS_CHAIN_LAST, wxEVT_COMBOBOX, guiDetails::OnChainComboSel)
    EVT_COMMAND_RANGE(ID_DETAILS_CHAIN_FIRST, ID_DETAILS_CHAIN_LAST, wxEVT_TEXT, guiDetails::OnChainComboText)
wxEND_EVENT_TABLE()
    // clang-format on

    guiDetails::guiDetails(wxWindow *parent, const char *formOrder)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL, "panel"),
      order(formOrder_parse(formOrder))
{
    SetBackgroundColour(wxColour(230, 230, 230));
}

guiDetails::~guiDetails() = default;

bool guiDetails::SameLayout(const tuple *t) const
{
    size_t i = 0;
    for (const fieldDesc *f = &t->firstField; f; f = f->next, i++)
        if (i >= layout.size() || layout[i] != f->Etype)
            return false;
    return i == layout.size();
}

void guiDetails::Build(tuple *t)
{
    DestroyChildren();
    form.reset(new FieldForm(this, detailsFormRules));
    layout.clear();
    for (const fieldDesc *f = &t->firstField; f; f = f->next)
        layout.push_back(f->Etype);
    wxBoxSizer *column = form->CreateControls(t, order, (flags & FORM_FOUR_COLUMNS) != 0);
    if (column) {
        wxBoxSizer *row = FieldForm::AddButtonRow(this, column);
        FieldForm::AddButton(this, row, ID_DETAILS_RESET, "&Reset");
        if ((flags & FORM_USER_BUTTONS) && t->userLabel1 && t->userLabel1[0]) {
            FieldForm::AddButton(this, row, ID_DETAILS_USER1, wxString::FromUTF8(t->userLabel1));
            if (t->userLabel2 && t->userLabel2[0])
                FieldForm::AddButton(this, row, ID_DETAILS_USER2, wxString::FromUTF8(t->userLabel2));
        }
    }
    form->BindValues();
    Layout();
    AdjustScrollbarsToGraphSize();
}

int guiDetails::SetTuple(FSMInfo *h, tuple *t, int32_t flagsWord)
{
    handle = h;
    if (form && record && t && SameLayout(t)) {
        record = t;
        form->SetTuple(t);
        form->imageChanged = 0;
    } else {
        if (form && t)
            logWarnAs("SetTuple", "A tuple of another layout: the form is built anew");
        record = t;
        flags = flagsWord;
        if (t)
            Build(t);
    }
    FieldRefresh();
    Refresh(true);
    return 1;
}

void guiDetails::SetEventIds(const RecordEventIds &eventIds)
{
    ids = eventIds;
}

void guiDetails::AdjustScrollbarsToGraphSize()
{
    wxSize s = GetSize();
    logTrace("Scrollbars: ppuX = %d, ppuY = %d, width = %d, height = %d", DETAILS_SCROLL_UNIT,
             DETAILS_SCROLL_UNIT, s.x, s.y);
    SetScrollbars(DETAILS_SCROLL_UNIT, DETAILS_SCROLL_UNIT, s.x, s.y, 0, 0, false);
}

void guiDetails::FieldRefresh()
{
    logTrace("called, tuple = %p", (void *)record);
    if (form && record)
        form->LoadValues(true);
}

guiDetails::Check guiDetails::Compare(FieldForm::CompareMode mode, const wxString &refusalNote)
{
    if (!form || !record || !IsShown())
        return UNAVAILABLE;
    if (!Validate() || !TransferDataFromWindow()) {
        /* The number field's check has shown what it refused. */
        if (!refusalNote.empty())
            formMessageBox(refusalNote, "Field Validation Failed", wxOK | wxICON_EXCLAMATION, this);
        return REFUSED;
    }
    switch (form->Compare(mode, this, refusalNote)) {
    case FieldForm::SAME: return SAME;
    case FieldForm::CHANGED: return CHANGED;
    default: return REFUSED;
    }
}

bool guiDetails::HasChanged(bool marking, unsigned char *valid)
{
    Check c = Compare(marking ? FieldForm::COMPARE_MARK_EACH : FieldForm::COMPARE_REPORT, wxString());
    if (valid)
        *valid = c == SAME || c == CHANGED;
    return c == CHANGED;
}

void guiDetails::Post(int32_t event, int32_t value)
{
    if (event != 0)
        formPostAnswer(handle, event, value, record, true);
}

void guiDetails::OnOkClick()
{
    logTraceAs("OnOkClick", "called");
    if (ids.ids[0] == 0)
        return;
    Check c = Compare(FieldForm::COMPARE_MARK_EACH, wxString());
    if (c == UNAVAILABLE || c == REFUSED)
        return;
    if (c == CHANGED)
        form->WriteBack();
    Post(ids.ids[0], 1);
}

void guiDetails::OnCancelClick()
{
    logTraceAs("OnCancelClick", "called");
    if (ids.ids[0] == 0 || !form || !record || !IsShown())
        return;
    form->imageChanged = 0;
    Post(ids.ids[0], 0);
}

bool guiDetails::SaveOnLeave(bool mayStay)
{
    if (ids.ids[0] == 0 || !form || !record || !IsShown())
        return true;
    /* One marking walk: the user sees a refusal once, and the flags are those of the fields written. */
    Check c = Compare(FieldForm::COMPARE_MARK_EACH,
                      mayStay ? wxString() : wxString("The changes to this entry are not saved."));
    if (c == REFUSED && mayStay)
        return false;
    if (c == CHANGED) {
        form->WriteBack();
        Post(ids.ids[0], 1);
    } else {
        form->imageChanged = 0;
        Post(ids.ids[0], 0);
    }
    return true;
}

void guiDetails::OnReset(wxCommandEvent &)
{
    FieldRefresh();
}

void guiDetails::OnUserButton(wxCommandEvent &event)
{
    Post(event.GetId() == ID_DETAILS_USER1 ? ids.ids[8] : ids.ids[9], 0);
}

void guiDetails::OnChainComboSel(wxCommandEvent &event)
{
    if (form)
        form->ChainSelected((wxWindow *)event.GetEventObject());
}

void guiDetails::OnChainComboText(wxCommandEvent &event)
{
    if (form)
        form->ChainTextChanged((wxWindow *)event.GetEventObject());
}
