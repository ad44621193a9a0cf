/*
 * The record dialog (record_dialog.h).
 *
 * The close box always means Cancel, whatever buttons the mask gave: left
 * to the toolkit it would press the dialog's affirmative button in an
 * OK-only dialog (saving edits the user meant to drop) and do nothing at all
 * in a dialog without buttons, which then could not be closed.
 */
#include "gui/views/record_dialog.h"

#include "framework/log.h"
#include "storage/tuple.h"

#include <cstring>

#include <wx/button.h>
#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>

LOG_MODULE("guiMain", LOG_ERR | LOG_WARN);

wxIMPLEMENT_CLASS(guiDialog, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(guiDialog, wxDialog)
    EVT_BUTTON(ID_DIALOG_RESET, guiDialog::OnResetClick)
    EVT_BUTTON(wxID_HELP, guiDialog::OnHelpClick)
    EVT_BUTTON(wxID_OK, guiDialog::OnOkClick)
    EVT_BUTTON(wxID_CANCEL, guiDialog::OnCancelClick)
    EVT_BUTTON(wxID_BACKWARD, guiDialog::OnPrevClick)
    EVT_BUTTON(wxID_FORWARD, guiDialog::OnNextClick)
    EVT_BUTTON(ID_DIALOG_USER1, guiDialog::OnUserButton)
    EVT_BUTTON(ID_DIALOG_USER2, guiDialog::OnUserButton)
    EVT_COMMAND_RANGE(ID_DIALOG_CHAIN_FIRST, ID_DIALOG_CHAIN_LAST, wxEVT_COMBOBOX, guiDialog::OnChainComboSel)
    EVT_COMMAND_RANGE(ID_DIALOG_CHAIN_FIRST, ID_DIALOG_CHAIN_LAST, wxEVT_TEXT, guiDialog::OnChainComboText)
    EVT_CLOSE(guiDialog::OnCloseWindow)
wxEND_EVENT_TABLE()
    // clang-format on

    namespace
{

    struct ButtonDef {
        int32_t bit;
        const char *label;
        int id;
        bool isDefault;
    };

    const ButtonDef buttonRow[] = {
        {DIALOG_BUTTON_RESET, "&Reset", ID_DIALOG_RESET, false},
        {DIALOG_BUTTON_OK, "&OK", wxID_OK, true},
        {DIALOG_BUTTON_SAVE, "&Save", wxID_OK, true},
        {DIALOG_BUTTON_CLOSE, "&Close", wxID_CANCEL, true},
        {DIALOG_BUTTON_PREV, "&Prev", wxID_BACKWARD, false},
        {DIALOG_BUTTON_NEXT, "&Next", wxID_FORWARD, false},
        {DIALOG_BUTTON_CANCEL, "&Cancel", wxID_CANCEL, false},
        {DIALOG_BUTTON_HELP, "&Help", wxID_HELP, false},
    };

} // namespace

guiDialog::guiDialog() = default;

guiDialog::~guiDialog() = default;

guiDialog::guiDialog(wxWindow *parent, FSMInfo *handle, tuple *t, int32_t buttonMask, wxWindowID id,
                     const wxString &title, const char *formOrder, const wxPoint &pos, const wxSize &size,
                     long style)
    : record(t), buttonMask(buttonMask), handle(handle), order(formOrder_parse(formOrder))
{
    Create(parent, id, title, pos, size, style);
}

void guiDialog::Create(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                       const wxSize &size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS | wxWS_EX_CONTEXTHELP);
    if (!wxDialog::Create(parent, id, title, pos, size, style, "dialog"))
        return;
    FieldForm::ClickButtonsByTheirKeys(this);
    BuildForm((style & wxRESIZE_BORDER) != 0);
    if (panel)
        FitIntoWorkArea();
    form->BindValues();
    form->LoadValues(false);
    Centre(wxBOTH);
}

wxScrolledWindow *guiDialog::NewPanel()
{
    return new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL,
                                "panel");
}

bool guiDialog::FitsTheScreen() const
{
    wxRect area = workArea();
    wxSize need = GetSizer() ? GetSizer()->GetMinSize() + (GetSize() - GetClientSize()) : GetSize();
    return need.x <= area.width && need.y <= area.height;
}

void guiDialog::BuildForm(bool scrolled)
{
    panel = scrolled ? NewPanel() : nullptr;
    controlsParent = panel ? (wxWindow *)panel : this;
    form.reset(new FieldForm(controlsParent, recordDialogRules));
    wxBoxSizer *column = form->CreateControls(record, order, (buttonMask & DIALOG_FOUR_COLUMNS) != 0);
    /* The line and the buttons in a box of their own, laid out as if they stood in the column (or under
     * the panel) themselves, so the row can move under a panel. */
    wxBoxSizer *buttons = nullptr;
    if (column) {
        buttons = new wxBoxSizer(wxVERTICAL);
        CreateButtons(buttons);
    }
    if (!panel) {
        if (buttons)
            column->Add(buttons, 0, wxEXPAND, 0);
        if (GetSizer())
            GetSizer()->SetSizeHints(this);
        if (FitsTheScreen())
            return;
        /* A form larger than the screen (a wine's on a laptop) would put its buttons out of reach: its
         * controls move onto a scrolled panel, the buttons stay under it.  Moved, not built again: making
         * the toolkit's controls is most of the time a dialog takes to open. */
        if (buttons)
            column->Detach(buttons);
        panel = NewPanel();
        form->MoveTo(panel);
        controlsParent = panel;
        /* Before the button row, as a panel made first stands: the first field has the focus. */
        if (GetChildren().GetFirst()->GetData() != panel)
            panel->MoveBeforeInTabOrder(GetChildren().GetFirst()->GetData());
    }
    /* A scrolled form keeps its buttons under the panel, in sight however far the fields scroll. */
    wxBoxSizer *outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(panel, 1, wxEXPAND, 0);
    if (buttons)
        outer->Add(buttons, 0, wxEXPAND, 0);
    SetSizer(outer);
    if (panel->GetSizer())
        panel->GetSizer()->SetSizeHints(panel);
    GetSizer()->SetSizeHints(this);
    AdjustScrollbarsToGraphSize();
}

wxRect guiDialog::workArea() const
{
    int n = wxDisplay::GetFromWindow(GetParent() ? GetParent() : this);
    return wxDisplay(n == wxNOT_FOUND ? 0u : (unsigned)n).GetClientArea();
}

void guiDialog::FitIntoWorkArea()
{
    wxRect area = workArea();
    /* The toolkit may already have cut the window to the screen: measure the form itself, and the
     * button row under the panel. */
    wxSize content = panel->GetSizer()->GetMinSize();
    wxSize chrome = GetSize() - GetClientSize();
    wxSize below(0, 0);
    GetSizer()->GetMinSize();
    for (wxSizerItem *item : GetSizer()->GetChildren())
        if (item->GetWindow() != panel) {
            wxSize s = item->GetMinSizeWithBorder();
            below.x = std::max(below.x, s.x);
            below.y += s.y;
        }
    wxSize full(std::max(content.x, below.x) + chrome.x, content.y + below.y + chrome.y);
    if (full.x <= area.width && full.y <= area.height)
        return;
    /* The panel scrolls what does not fit; the scroll bar that appears needs its own room. */
    int bar = std::max(wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this), 0);
    wxSize fitted(std::min(full.x + (full.y > area.height ? bar : 0), area.width),
                  std::min(full.y, area.height));
    panel->SetMinSize(wxSize(std::min(fitted.x, 200), std::min(fitted.y - below.y - chrome.y, 150)));
    SetMinSize(wxDefaultSize);
    SetSizeHints(GetSizer()->GetMinSize() + chrome, wxDefaultSize);
    SetSize(fitted);
    /* Steps of ten pixels: a wheel turn moves the form by lines, not by single pixels. */
    panel->SetScrollbars(10, 10, (content.x + 9) / 10, (content.y + 9) / 10, 0, 0, true);
}

void guiDialog::CreateButtons(wxBoxSizer *column)
{
    wxBoxSizer *row = FieldForm::AddButtonRow(this, column);
    auto add = [&](int id, const wxString &label, bool isDefault) {
        wxWindow *b = FieldForm::AddButton(this, row, id, label);
        if (isDefault)
            ((wxButton *)b)->SetDefault();
    };
    for (const ButtonDef &b : buttonRow)
        if (buttonMask & b.bit)
            add(b.id, b.label, b.isDefault);
    if ((buttonMask & DIALOG_USER_BUTTONS) && record) {
        if (record->userLabel1 && record->userLabel1[0])
            add(ID_DIALOG_USER1, wxString::FromUTF8(record->userLabel1), false);
        if (record->userLabel2 && record->userLabel2[0])
            add(ID_DIALOG_USER2, wxString::FromUTF8(record->userLabel2), false);
    }
    if (buttonMask & DIALOG_CENTRE)
        Centre(wxBOTH);
}

void guiDialog::AdjustScrollbarsToGraphSize()
{
    wxSize s = panel->GetSize();
    logTrace("Scrollbars: ppuX = %d, ppuY = %d, width = %d, height = %d", 1, 1, s.x, s.y);
    panel->SetScrollbars(1, 1, s.x, s.y, 0, 0, true);
}

void guiDialog::SetEventIds(const RecordEventIds &eventIds)
{
    ids = eventIds;
}

void guiDialog::RefreshValues()
{
    if (form)
        form->LoadValues(false);
}

void guiDialog::Post(int32_t event, int32_t value, bool withReply)
{
    if (event != 0)
        formPostAnswer(handle, event, value, record, withReply);
}

void guiDialog::OnResetClick(wxCommandEvent &)
{
    RefreshValues();
}

void guiDialog::OnHelpClick(wxCommandEvent &)
{
    formMessageBox(
        "Fill in the fields and press OK or Save to keep them, Cancel or Close to leave them as they "
        "were.",
        "Help", wxOK | wxICON_INFORMATION, this);
}

void guiDialog::OnOkClick(wxCommandEvent &)
{
    if (!form || !controlsParent->Validate() || !controlsParent->TransferDataFromWindow())
        return;
    if (form->Compare(FieldForm::COMPARE_MARK_ALL, this) == FieldForm::REFUSED)
        return;
    form->WriteBack();
    Post(ids.ids[0], 1, true);
}

void guiDialog::Cancel()
{
    logTraceAs("OnCancelClick", "called");
    if (ids.ids[0] == 0)
        Hide();
    else
        Post(ids.ids[0], 0, true);
}

void guiDialog::OnCancelClick(wxCommandEvent &)
{
    Cancel();
}

void guiDialog::OnCloseWindow(wxCloseEvent &event)
{
    /* A close that cannot be refused is the program ending: whoever closes destroys the dialog next. */
    if (event.CanVeto())
        Cancel();
}

void guiDialog::OnPrevClick(wxCommandEvent &)
{
    Post(ids.ids[2], 0, false);
}

void guiDialog::OnNextClick(wxCommandEvent &)
{
    Post(ids.ids[3], 0, false);
}

void guiDialog::OnUserButton(wxCommandEvent &event)
{
    Post(event.GetId() == ID_DIALOG_USER1 ? ids.ids[8] : ids.ids[9], 0, true);
}

void guiDialog::OnChainComboSel(wxCommandEvent &event)
{
    if (form)
        form->ChainSelected((wxWindow *)event.GetEventObject());
}

void guiDialog::OnChainComboText(wxCommandEvent &event)
{
    if (form)
        form->ChainTextChanged((wxWindow *)event.GetEventObject());
}

RecordDialog *createRecordDialog(const RecordDialogSetup &setup)
{
    return new guiDialog(nullptr, setup.handle, setup.record, setup.buttonMask, wxID_ANY, setup.title,
                         (const char *)setup.formOrder, setup.position, wxDefaultSize, setup.style);
}
