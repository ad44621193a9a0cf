/*
 * The Preferences dialog (see settings_dialog.h).
 *
 * Rows are numbered from 1 on each page; a row's controls carry its number in
 * their ids (the bases in settings_dialog.h), so a handler finds its row from
 * the id alone and the row's field through the working order: the entry
 * whose absolute value is the row.  A move swaps two entries' row numbers and
 * the two rows' check box labels and states; the buttons stay where they are,
 * with the enabled state the row had when the page was built.
 *
 * The standard OK and Cancel buttons carry the toolkit's ids (wxID_OK,
 * wxID_CANCEL), so Enter, Escape and the window's close box reach the same
 * handlers as the buttons; the documented ids 5100 and 5101 are routed to
 * the same handlers as well.
 */
#include "gui/views/settings_dialog.h"

#include "framework/log.h"
#include "gui/bridge/gui_app.h"
#include "gui/bridge/modal_dialogs.h"
#include "gui/views/list_view.h"

#include <wx/bmpbuttn.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstring>
#include <string>

LOG_MODULE("guiMain", LOG_ERR | LOG_WARN);

namespace
{

enum {
    BORDER = 5,
    RENAME_BORDER = 10,
    PAGE_SCROLL_STEP = 10, /* pixels a page scrolls by per step */
    RENAME_TEXT_WIDTH = 240,
    LABEL_BYTES = 18,      /* longest user label a rename stores */
    LABEL_PADDING = 15,    /* spaces after a check box label */
    FORM_CHECK_ROWS = 300, /* check box rows above this belong to the Form page */
    LOGGED_ENTRIES = 18,   /* order entries shown by the trace of a move */
    NORMAL = 0,
    PRESSED = 1,
    HOVER = 2,
    INACTIVE = 3,
};
static_assert((int)LABEL_BYTES < (int)TUPLE_LABEL_SIZE,
              "a stored label and its terminator fit the field record");

/* In bitmap order: normal, pressed, hover, inactive. */
const char *const buttonImages[4] = {"dropbuth.png", "dropbutp.png", "dropbutn.png", "dropbuto.png"};

/* The field record at index k of the chain (the first is 0), or null past its end. */
fieldDesc *fieldAt(tuple *schema, int k)
{
    fieldDesc *f = schema && k >= 0 ? &schema->firstField : nullptr;
    for (; f && k > 0; k--)
        f = f->next;
    return f;
}

/* The k-th list column field (counted over those only), or null. */
fieldDesc *listFieldAt(tuple *schema, int k)
{
    for (fieldDesc *f = schema && k >= 0 ? &schema->firstField : nullptr; f; f = f->next)
        if (guiList::Displayable(f) && k-- == 0)
            return f;
    return nullptr;
}

int listFieldCount(tuple *schema)
{
    int n = 0;
    for (fieldDesc *f = schema ? &schema->firstField : nullptr; f; f = f->next)
        n += guiList::Displayable(f) ? 1 : 0;
    return n;
}

/* The field's user label, else its name (UTF-8, neither need be terminated). */
std::string labelOrName(const fieldDesc *f)
{
    return f->label[0] ? std::string(f->label, strnlen(f->label, sizeof f->label))
                       : std::string(f->name, strnlen(f->name, sizeof f->name));
}

/* What a row's check box says: the user label, else the name ("Vinetage" reads "Vintage"), padded. */
wxString checkLabel(const fieldDesc *f)
{
    std::string text = labelOrName(f);
    if (!f->label[0] && text == "Vinetage")
        text = "Vintage";
    return wxString::FromUTF8(text) + wxString(' ', LABEL_PADDING);
}

/* Writes the entered text as a user label: its UTF-8 cut to LABEL_BYTES at a character boundary. */
void storeLabel(fieldDesc *f, const wxString &entered)
{
    std::string text(entered.utf8_str());
    size_t n = text.size() < (size_t)LABEL_BYTES ? text.size() : (size_t)LABEL_BYTES;
    while (n > 0 && n < text.size() && ((unsigned char)text[n] & 0xC0) == 0x80)
        n--;
    memcpy(f->label, text.data(), n);
    f->label[n] = '\0';
}

/* Index of the first order entry on the row (a hidden field's entry is the row negated), or -1. */
int entryOnRow(const std::vector<int> &order, int row)
{
    for (size_t k = 0; k < order.size(); k++)
        if (order[k] == row || order[k] == -row)
            return (int)k;
    return -1;
}

/* The entry's row number with the entry's sign. */
int withSign(int entry, int row)
{
    return entry < 0 ? -row : row;
}

/* A page of the book: a borderless panel that takes tab traversal and scrolls what does not fit. */
wxPanel *newPage(wxWindow *parent)
{
    auto *page = new wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                      wxTAB_TRAVERSAL | wxNO_BORDER | wxVSCROLL | wxHSCROLL, "panel");
    page->SetScrollRate(PAGE_SCROLL_STEP, PAGE_SCROLL_STEP);
    return page;
}

/* The page's rows (or columns) into its main sizer, which sizes the page. */
wxPanel *finishPage(wxPanel *panel, wxSizer *inner)
{
    auto *mainSizer = new wxBoxSizer(wxVERTICAL);
    mainSizer->Add(inner, 1, wxEXPAND | wxALL, BORDER);
    panel->SetSizer(mainSizer);
    mainSizer->SetSizeHints(panel);
    return panel;
}

/* An empty order shows every field, in schema order. */
void fillEmpty(std::vector<int> &order, int fields)
{
    if (!order.empty())
        return;
    for (int k = 1; k <= fields; k++)
        order.push_back(k);
}

int fieldCount(tuple *schema)
{
    int n = 0;
    for (fieldDesc *f = schema ? &schema->firstField : nullptr; f; f = f->next)
        n++;
    return n;
}

std::string orderText(const std::vector<int> &order)
{
    std::string text;
    for (size_t k = 0; k < order.size() && k < (size_t)LOGGED_ENTRIES; k++)
        text += " " + std::to_string(order[k]);
    return text;
}

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(SettingsDialog, wxPropertySheetDialog)
    EVT_CHECKBOX(wxID_ANY, SettingsDialog::OnCheckboxClick)
    EVT_BUTTON(SETTINGS_OK_ID, SettingsDialog::OnOkClick)
    EVT_BUTTON(wxID_OK, SettingsDialog::OnOkClick)
    EVT_BUTTON(SETTINGS_CANCEL_ID, SettingsDialog::OnCancelClick)
    EVT_BUTTON(wxID_CANCEL, SettingsDialog::OnCancelClick)
    EVT_BUTTON(SETTINGS_DEFAULTS_ID, SettingsDialog::OnDefaultsClick)
    EVT_COMMAND_RANGE(SETTINGS_LIST_UP_BASE + 1, SETTINGS_LIST_UP_BASE + SETTINGS_LIST_HANDLED_ROWS,
                      wxEVT_BUTTON, SettingsDialog::OnUpClick)
    EVT_COMMAND_RANGE(SETTINGS_LIST_DOWN_BASE + 1, SETTINGS_LIST_DOWN_BASE + SETTINGS_LIST_HANDLED_ROWS,
                      wxEVT_BUTTON, SettingsDialog::OnDnClick)
    EVT_COMMAND_RANGE(SETTINGS_FORM_UP_BASE + 1, SETTINGS_FORM_UP_BASE + SETTINGS_FORM_HANDLED_ROWS,
                      wxEVT_BUTTON, SettingsDialog::OnFormUpClick)
    EVT_COMMAND_RANGE(SETTINGS_FORM_DOWN_BASE + 1, SETTINGS_FORM_DOWN_BASE + SETTINGS_FORM_HANDLED_ROWS,
                      wxEVT_BUTTON, SettingsDialog::OnFormDnClick)
    EVT_COMMAND_RANGE(SETTINGS_FORM_RENAME_BASE + 1, SETTINGS_FORM_RENAME_BASE + SETTINGS_FORM_HANDLED_ROWS,
                      wxEVT_BUTTON, SettingsDialog::OnFormRenameClick)
    EVT_SIZE(SettingsDialog::OnSize)
    EVT_SHOW(SettingsDialog::OnShow)
wxEND_EVENT_TABLE()

wxIMPLEMENT_CLASS(SettingsDialog, wxPropertySheetDialog);
// clang-format on

SettingsDialog::SettingsDialog(wxWindow *parent, tuple *schemaTuple, std::vector<int> *columnOrder_,
                               bool *columnOrderChanged_, std::vector<int> *formOrder_, bool *formChanged_,
                               bool *labelsChanged_)
    : schema(schemaTuple), columnOrder(columnOrder_), columnOrderChanged(columnOrderChanged_),
      formOrder(formOrder_), formChanged(formChanged_), labelsChanged(labelsChanged_)
{
    if (!columnOrderChanged)
        columnOrderChanged = &unusedFlags[0];
    if (!formChanged)
        formChanged = &unusedFlags[1];
    if (!labelsChanged)
        labelsChanged = &unusedFlags[2];
    if (columnOrder)
        workColumnOrder = *columnOrder;
    if (formOrder)
        workFormOrder = *formOrder;
    LoadButtonBitmaps();

    SetSheetStyle(wxPROPSHEET_DEFAULT | wxPROPSHEET_SHRINKTOFIT);
    Create(parent, wxID_ANY, wxGetTranslation("Preferences"), wxDefaultPosition, wxDefaultSize,
           wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "dialog");
    CreateButtons(wxOK | wxCANCEL);

    wxBookCtrlBase *book = GetBookCtrl();
    if (schema) {
        book->AddPage(CreateListSettingsPage(book), "List", true);
        book->AddPage(CreateFormSettingsPage(book), "Form", false);
    }
    book->AddPage(CreateResetPage(book), "Reset", !schema);
    FitPagesIntoWorkArea();
    book->Bind(wxEVT_BOOKCTRL_PAGE_CHANGED, &SettingsDialog::OnPageChanged, this);
}

/*
 * Lays the dialog out with each page at its rows' size, unless the dialog would then be larger than the
 * screen's work area: then the pages give up what does not fit and scroll it, so the buttons and every
 * row stay in reach.  Run again once the dialog is on the screen, when the book knows how much room its
 * tabs really take (before that it reckons with less, and the page's last rows were cut off).
 */
void SettingsDialog::FitPagesIntoWorkArea()
{
    wxBookCtrlBase *book = GetBookCtrl();
    pageSizes.clear();
    for (size_t i = 0; i < book->GetPageCount(); i++) {
        wxWindow *page = book->GetPage(i);
        if (page->GetSizer())
            page->SetMinSize(page->GetSizer()->GetMinSize());
        pageSizes.push_back(page->GetMinSize());
        if (auto *scrolled = dynamic_cast<wxScrolledWindow *>(page))
            scrolled->SetScrollRate(PAGE_SCROLL_STEP, PAGE_SCROLL_STEP);
        page->InvalidateBestSize();
    }
    LayoutDialog(wxBOTH);
    int display = wxDisplay::GetFromWindow(this);
    wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : (unsigned)display).GetClientArea();
    /* The toolkit may already have cut the window to the screen: measure what its sizer asks for. */
    wxSize need = GetSizer()->GetMinSize() + (GetSize() - GetClientSize());
    wxSize excess(std::max(need.x - area.width, 0), std::max(need.y - area.height, 0));
    if (excess.x == 0 && excess.y == 0)
        return;
    wxSize widest(0, 0);
    for (size_t i = 0; i < book->GetPageCount(); i++)
        widest.IncTo(book->GetPage(i)->GetBestSize());
    wxSize room(std::max(widest.x - excess.x, 1), std::max(widest.y - excess.y, 1));
    for (size_t i = 0; i < book->GetPageCount(); i++) {
        wxWindow *page = book->GetPage(i);
        wxSize best = page->GetBestSize();
        wxSize fitted(std::min(best.x, room.x), std::min(best.y, room.y));
        if (fitted == best)
            continue;
        pageSizes[i] = fitted;
        /* A page that is only too tall scrolls only up and down. */
        if (auto *scrolled = dynamic_cast<wxScrolledWindow *>(page))
            scrolled->SetScrollRate(fitted.x == best.x ? 0 : PAGE_SCROLL_STEP, PAGE_SCROLL_STEP);
        /* A scrolled page asks for its minimum plus room for its scroll bars: the minimum leaves that
         * room out. */
        page->SetMinSize(fitted);
        page->InvalidateBestSize();
        wxSize asked = page->GetBestSize();
        page->SetMinSize(wxSize(std::max(2 * fitted.x - asked.x, 1), std::max(2 * fitted.y - asked.y, 1)));
        page->InvalidateBestSize();
        /* The book does not make a page smaller than the size it had: it asks for that much. */
        page->SetSize(fitted);
    }
    LayoutDialog(wxBOTH);
}

SettingsDialog::~SettingsDialog() = default;

/* All four images or none: a page with some of its arrows missing would look broken. */
void SettingsDialog::LoadButtonBitmaps()
{
    wxImage images[4];
    {
        wxLogNull quiet; /* a damaged file is reported below, not in a box of the toolkit's */
        for (int i = 0; i < 4; i++) {
            wxString path = guiApp_dataFile(buttonImages[i]);
            if (path.empty() || !images[i].LoadFile(path, wxBITMAP_TYPE_ANY)) {
                logWarnAs("SettingsDialog", "Could not load bitmaps");
                return;
            }
        }
    }
    for (int i = 0; i < 4; i++) {
        dnBitmaps[i] = wxBitmap(images[i]);
        upBitmaps[i] = wxBitmap(images[i].Rotate180());
    }
}

int SettingsDialog::GetListTupleIndex(int row) const
{
    return entryOnRow(workColumnOrder, row);
}

int SettingsDialog::GetFormTupleIndex(int row, bool *isSection, fieldDesc **field) const
{
    if (isSection)
        *isSection = false;
    if (field)
        *field = nullptr;
    int index = entryOnRow(workFormOrder, row);
    if (index < 0 || (!isSection && !field))
        return index;
    fieldDesc *f = fieldAt(schema, index);
    if (!f)
        return index;
    if (isSection)
        *isSection = f->Etype == ET_LABEL;
    if (field)
        *field = f;
    logInfo("colNum = %d, tupleIndex = %d, name = %.*s", row, index, (int)strnlen(f->name, sizeof f->name),
            f->name);
    return index;
}

/* Whether any entry of the working form order puts a section label on the row. */
bool SettingsDialog::SectionOnRow(int row) const
{
    for (size_t k = 0; k < workFormOrder.size(); k++) {
        if (workFormOrder[k] != row && workFormOrder[k] != -row)
            continue;
        const fieldDesc *f = fieldAt(schema, (int)k);
        if (f && f->Etype == ET_LABEL)
            return true;
    }
    return false;
}

/* A row's up or down button; without images, none. */
void SettingsDialog::AddMoveButton(wxWindow *parent, wxSizer *row, int id, const wxBitmap *bitmaps,
                                   bool enabled)
{
    if (!bitmaps[NORMAL].IsOk())
        return;
    auto *button =
        new wxBitmapButton(parent, id, bitmaps[enabled ? NORMAL : INACTIVE], wxDefaultPosition, wxDefaultSize,
                           wxBU_AUTODRAW | wxBORDER_NONE, wxDefaultValidator, "button");
    button->SetBitmapDisabled(bitmaps[INACTIVE]);
    if (enabled) {
        button->SetBitmapCurrent(bitmaps[HOVER]);
        button->SetBitmapPressed(bitmaps[PRESSED]);
    } else {
        button->Disable();
    }
    row->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxALL, BORDER);
}

/* A row's check box, checked unless the caller's order hides the field at index k. */
wxCheckBox *SettingsDialog::AddCheck(wxWindow *parent, wxSizer *row, int id, const fieldDesc *f,
                                     const std::vector<int> *callerOrder, int k)
{
    auto *check = new wxCheckBox(parent, id, checkLabel(f), wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, "check");
    check->SetValue(!callerOrder || (size_t)k >= callerOrder->size() || (*callerOrder)[(size_t)k] > 0);
    row->Add(check, 0, wxALIGN_CENTER_VERTICAL | wxALL, BORDER);
    return check;
}

wxPanel *SettingsDialog::CreateListSettingsPage(wxWindow *parent)
{
    if (!schema)
        return nullptr;
    wxPanel *panel = newPage(parent);
    auto *rows = new wxBoxSizer(wxVERTICAL);
    fillEmpty(workColumnOrder, listFieldCount(schema));
    int count = (int)workColumnOrder.size();
    for (int i = 1; i <= count; i++) {
        int k = GetListTupleIndex(i);
        fieldDesc *f = listFieldAt(schema, k);
        if (!f)
            continue;
        auto *row = new wxBoxSizer(wxHORIZONTAL);
        /* The first column, the record's key, stays first. */
        AddMoveButton(panel, row, SETTINGS_LIST_UP_BASE + i, upBitmaps, i > 2);
        AddMoveButton(panel, row, SETTINGS_LIST_DOWN_BASE + i, dnBitmaps, i > 1 && i != count);
        wxCheckBox *check = AddCheck(panel, row, SETTINGS_LIST_CHECK_BASE + i, f, columnOrder, k);
        /* The first column cannot be hidden: its clicks are ignored, so the box says so. */
        if (i == 1)
            check->Disable();
        rows->Add(row, 0, wxEXPAND, 0);
        logTrace("Added: %s", (const char *)check->GetLabel().utf8_str());
    }

    return finishPage(panel, rows);
}

wxPanel *SettingsDialog::CreateFormSettingsPage(wxWindow *parent)
{
    if (!schema)
        return nullptr;
    wxPanel *panel = newPage(parent);
    auto *columns = new wxBoxSizer(wxHORIZONTAL);

    /* The column the rows go into (a section label's box), and where its controls live. */
    wxSizer *column = nullptr;
    wxWindow *columnParent = panel;
    bool firstOfSection = true;

    fillEmpty(workFormOrder, fieldCount(schema));
    int count = (int)workFormOrder.size();
    for (int i = 1; i <= count; i++) {
        int k = GetFormTupleIndex(i);
        fieldDesc *f = fieldAt(schema, k);
        if (!f || f->bHidden)
            continue;
        bool nextIsSection = SectionOnRow(i + 1);

        if (f->Etype == ET_LABEL) {
            auto *box =
                new wxStaticBox(panel, wxID_ANY, f->pValue ? wxString::FromUTF8((const char *)f->pValue) : "",
                                wxDefaultPosition, wxDefaultSize, 0, "groupBox");
            column = new wxStaticBoxSizer(box, wxVERTICAL);
            columnParent = box;
            columns->Add(column, 0, wxEXPAND | wxLEFT | wxRIGHT, BORDER);
            firstOfSection = true;
            continue;
        }
        if (!column) {
            /* Rows ahead of any section label get a column without a caption. */
            column = new wxBoxSizer(wxVERTICAL);
            columns->Add(column, 0, wxEXPAND | wxLEFT | wxRIGHT, BORDER);
        }
        auto *row = new wxBoxSizer(wxHORIZONTAL);
        bool longText = f->Etype == ET_LONG_TEXT;
        bool beforeLongText = f->next && f->next->Etype == ET_LONG_TEXT;
        /* Rows 1 and 2 stay where they are (the heading, then the key field); nothing crosses a section label
         * or moves the long text, which the form lays out across the whole width. */
        AddMoveButton(columnParent, row, SETTINGS_FORM_UP_BASE + i, upBitmaps,
                      i > 3 && !firstOfSection && !longText);
        AddMoveButton(columnParent, row, SETTINGS_FORM_DOWN_BASE + i, dnBitmaps,
                      i > 2 && i != count && !nextIsSection && !longText && !beforeLongText);
        row->Add(new wxButton(columnParent, SETTINGS_FORM_RENAME_BASE + i, "Rename", wxDefaultPosition,
                              wxDefaultSize, 0, wxDefaultValidator, "button"),
                 0, wxALIGN_CENTER_VERTICAL | wxALL, BORDER);
        wxCheckBox *check = AddCheck(columnParent, row, SETTINGS_FORM_CHECK_BASE + i, f, formOrder, k);
        /* Row 2 holds the record's key field, which the form always shows (row 1 is its heading). */
        if (i <= 2)
            check->Disable();
        column->Add(row, 0, wxEXPAND, 0);
        firstOfSection = false;
        logTrace("Added %d: %s", i, (const char *)check->GetLabel().utf8_str());
    }

    return finishPage(panel, columns);
}

wxPanel *SettingsDialog::CreateResetPage(wxWindow *parent)
{
    wxPanel *panel = newPage(parent);
    auto *sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(new wxStaticText(panel, SETTINGS_RESET_TEXT_ID, "Reset all Preferenses to Defaults: ",
                                wxDefaultPosition, wxDefaultSize, 0, "staticText"),
               0, wxALIGN_CENTER_VERTICAL | wxALL, BORDER);
    sizer->Add(new wxButton(panel, SETTINGS_DEFAULTS_ID, "&Defaults", wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, "button"),
               0, wxALIGN_CENTER_VERTICAL | wxALL, BORDER);
    panel->SetSizer(sizer);
    sizer->SetSizeHints(panel);
    return panel;
}

void SettingsDialog::OnCheckboxClick(wxCommandEvent &event)
{
    event.Skip();
    int id = event.GetId();
    if (id <= SETTINGS_LIST_CHECK_BASE)
        return;
    int row = id - SETTINGS_LIST_CHECK_BASE;
    bool form = row > FORM_CHECK_ROWS;
    if (form)
        row = id - SETTINGS_FORM_CHECK_BASE;
    if (row == 1 || (form && row == 2))
        return;
    logTrace("Checkbox %d changed to %s", row, event.IsChecked() ? "Checked" : "UnChecked");
    std::vector<int> &order = form ? workFormOrder : workColumnOrder;
    int k = form ? GetFormTupleIndex(row) : GetListTupleIndex(row);
    if (k < 0)
        return;
    /* The box's new state gives the sign, so the entry can never disagree with what the box shows. */
    order[(size_t)k] = withSign(event.IsChecked() ? 1 : -1, row);
    *(form ? formChanged : columnOrderChanged) = true;
}

void SettingsDialog::OnOkClick(wxCommandEvent &event)
{
    if (*columnOrderChanged && columnOrder)
        *columnOrder = workColumnOrder;
    if (*formChanged && formOrder)
        *formOrder = workFormOrder;
    if (event.GetId() == GetAffirmativeId())
        event.Skip(); /* the toolkit's own OK handling ends the dialog */
    else
        AcceptAndClose();
}

void SettingsDialog::OnCancelClick(wxCommandEvent &event)
{
    *columnOrderChanged = false;
    *formChanged = false;
    if (event.GetId() == wxID_CANCEL)
        event.Skip();
    else
        EndDialog(wxID_CANCEL);
}

void SettingsDialog::OnDefaultsClick(wxCommandEvent &)
{
    int answer;
    {
        ModalScope modal; /* a command that would close the main window waits for the box */
        answer = wxMessageBox("Are you sure you want to reset your preferences to defautls?", "Reset Defaults",
                              wxYES_NO | wxICON_INFORMATION);
    }
    if (answer != wxYES)
        return;
    for (std::vector<int> *order : {columnOrder, formOrder})
        for (size_t k = 0; order && k < order->size(); k++)
            (*order)[k] = (int)k + 1;
    for (fieldDesc *f = schema ? &schema->firstField : nullptr; f; f = f->next)
        f->label[0] = '\0';
    *columnOrderChanged = true;
    *formChanged = true;
    *labelsChanged = true;
    EndModal(wxID_CANCEL); /* the working copies are not to be copied back */
}

/*
 * Moves the field on `row` to `neighbour` and the neighbour's to `row`:
 * the two entries exchange row numbers, each keeping its sign, and the two
 * check boxes exchange labels and states.  False when either row has no
 * entry or no check box (a hidden field has no row on the page).
 */
bool SettingsDialog::SwapRows(bool form, int row, int neighbour)
{
    std::vector<int> &order = form ? workFormOrder : workColumnOrder;
    int a = form ? GetFormTupleIndex(row) : GetListTupleIndex(row);
    int b = form ? GetFormTupleIndex(neighbour) : GetListTupleIndex(neighbour);
    int checkBase = form ? SETTINGS_FORM_CHECK_BASE : SETTINGS_LIST_CHECK_BASE;
    auto *mine = dynamic_cast<wxCheckBox *>(FindWindow(checkBase + row));
    auto *theirs = dynamic_cast<wxCheckBox *>(FindWindow(checkBase + neighbour));
    if (a < 0 || b < 0 || !mine || !theirs)
        return false;
    order[(size_t)a] = withSign(order[(size_t)a], neighbour);
    order[(size_t)b] = withSign(order[(size_t)b], row);

    wxString label = mine->GetLabel();
    bool checked = mine->GetValue();
    if (neighbour < row)
        logTrace("Swapping butId %d and previous %d", row, b);
    else
        logTrace("Swapping butId %s and next %s", (const char *)label.utf8_str(),
                 (const char *)theirs->GetLabel().utf8_str());
    mine->SetLabel(theirs->GetLabel());
    mine->SetValue(theirs->GetValue());
    theirs->SetLabel(label);
    theirs->SetValue(checked);
    logTrace("List =%s", orderText(order).c_str());
    *(form ? formChanged : columnOrderChanged) = true;
    return true;
}

void SettingsDialog::OnUpClick(wxCommandEvent &event)
{
    event.Skip();
    int row = event.GetId() - SETTINGS_LIST_UP_BASE;
    logTrace("Up Button %d pressed", row);
    if (row > 2)
        SwapRows(false, row, row - 1);
}

void SettingsDialog::OnDnClick(wxCommandEvent &event)
{
    event.Skip();
    int row = event.GetId() - SETTINGS_LIST_DOWN_BASE;
    logTrace("Down Button %d pressed", row);
    if (row > 1 && row < (int)workColumnOrder.size())
        SwapRows(false, row, row + 1);
}

/* A form field never moves across a section label, nor does a section label move. */
bool SettingsDialog::FormMoveAllowed(int row, int neighbour) const
{
    bool rowIsSection = false, neighbourIsSection = false;
    GetFormTupleIndex(row, &rowIsSection);
    GetFormTupleIndex(neighbour, &neighbourIsSection);
    return !rowIsSection && !neighbourIsSection;
}

void SettingsDialog::OnFormUpClick(wxCommandEvent &event)
{
    event.Skip();
    int row = event.GetId() - SETTINGS_FORM_UP_BASE;
    logTrace("Up Button %d pressed", row);
    if (row > 3 && FormMoveAllowed(row, row - 1))
        SwapRows(true, row, row - 1);
}

void SettingsDialog::OnFormDnClick(wxCommandEvent &event)
{
    event.Skip();
    int row = event.GetId() - SETTINGS_FORM_DOWN_BASE;
    logTrace("Down Button %d pressed", row);
    if (row > 2 && row < (int)workFormOrder.size() && FormMoveAllowed(row, row + 1))
        SwapRows(true, row, row + 1);
}

void SettingsDialog::OnFormRenameClick(wxCommandEvent &event)
{
    event.Skip();
    int id = event.GetId();
    if (id <= SETTINGS_FORM_RENAME_BASE)
        return;
    int row = id - SETTINGS_FORM_RENAME_BASE;
    logTrace("Rename Button %d pressed", row);
    fieldDesc *f = nullptr;
    bool isSection = false;
    if (GetFormTupleIndex(row, &isSection, &f) < 0 || !f || isSection)
        return;

    wxDialog ask(this, wxID_ANY, "Field Name Change", wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE, "dialog");
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(&ask, wxID_ANY, "Enter the New Field Name"), 0, wxALL, RENAME_BORDER);
    auto *line = new wxBoxSizer(wxHORIZONTAL);
    line->Add(new wxStaticText(&ask, wxID_ANY, "Field Label:"), 0, wxALIGN_CENTER_VERTICAL | wxALL, BORDER);
    auto *text = new wxTextCtrl(&ask, wxID_ANY, wxString::FromUTF8(labelOrName(f)), wxDefaultPosition,
                                wxSize(RENAME_TEXT_WIDTH, -1), 0, wxDefaultValidator, "text");
    line->Add(text, 0, wxALIGN_CENTER_VERTICAL | wxALL, BORDER);
    sizer->Add(line, 0, wxALL, BORDER);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    auto *ok = new wxButton(&ask, SETTINGS_OK_ID, "&OK");
    ok->SetDefault();
    buttons->Add(ok, 0, wxALL, BORDER);
    buttons->Add(new wxButton(&ask, SETTINGS_CANCEL_ID, "&Cancel"), 0, wxALL, BORDER);
    sizer->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, BORDER);
    ask.SetAffirmativeId(SETTINGS_OK_ID);
    ask.SetEscapeId(SETTINGS_CANCEL_ID);
    ask.SetSizerAndFit(sizer);
    ask.Centre(wxBOTH);
    int answer;
    {
        ModalScope modal;
        answer = ask.ShowModal();
    }
    if (answer != SETTINGS_OK_ID)
        return;

    storeLabel(f, text->GetValue());
    if (auto *check = dynamic_cast<wxCheckBox *>(FindWindow(SETTINGS_FORM_CHECK_BASE + row)))
        check->SetLabel(checkLabel(f));
    *formChanged = true;
    *columnOrderChanged = true;
    *labelsChanged = true;
}

/* The dialog takes each page's size when the page is chosen, growing from where it stood: keep it on screen.
 */
void SettingsDialog::OnSize(wxSizeEvent &event)
{
    event.Skip();
    CallAfter(&SettingsDialog::KeepOnScreen);
}

/*
 * The dialog takes the size of the page shown, but the book asks for room for the size of every page, a
 * page it does not show too, and every page has the size of the one shown before: a page shorter than
 * that one stood out of the smaller dialog at its bottom, cut there (the Form page's boxes lost their
 * lower edges).  The pages not shown are made small, so the book asks only for the page it shows.
 */
void SettingsDialog::OnPageChanged(wxBookCtrlEvent &event)
{
    event.Skip();
    wxBookCtrlBase *book = GetBookCtrl();
    int shown = book->GetSelection();
    for (size_t i = 0; i < book->GetPageCount(); i++)
        if ((int)i != shown)
            book->GetPage(i)->SetSize(wxSize(1, 1));
    if (shown >= 0 && (size_t)shown < pageSizes.size())
        book->GetPage((size_t)shown)->SetSize(pageSizes[(size_t)shown]);
}

void SettingsDialog::OnShow(wxShowEvent &event)
{
    event.Skip();
    if (event.IsShown())
        CallAfter(&SettingsDialog::KeepOnScreen);
}

void SettingsDialog::KeepOnScreen()
{
    if (!fittedOnScreen && IsShownOnScreen()) {
        fittedOnScreen = true;
        FitPagesIntoWorkArea();
    }
    int display = wxDisplay::GetFromWindow(this);
    wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : (unsigned)display).GetClientArea();
    wxRect r = GetRect();
    wxPoint at = r.GetPosition();
    if (r.GetRight() > area.GetRight())
        at.x = area.GetRight() + 1 - r.width;
    if (r.GetBottom() > area.GetBottom())
        at.y = area.GetBottom() + 1 - r.height;
    at.x = std::max(at.x, area.x);
    at.y = std::max(at.y, area.y);
    if (at != r.GetPosition())
        Move(at);
}
