/*
 * The field controls of a form (field_controls.h): for each Etype, the cells
 * it takes in the grid, its control, its transfer value and validator, how
 * it is reloaded, compared and written back.
 *
 * Invariants: positions are 2 .. positions (at most FORM_MAX_POSITIONS, so
 * every per-position array of FORM_SLOTS is in bounds); the chain holds at
 * most FORM_CHAIN_MAX boxes and the combo list FORM_COMBO_MAX; a field
 * beyond those limits gets a plain, unchained control.  Numbers are read and
 * written in the C locale; a number field's text is read whole or refused
 * by its validator (an empty text is 0; a float written with a decimal
 * comma and no point reads the comma as the point).
 */
#include "gui/views/field_controls.h"

#include "framework/fsm.h"
#include "framework/log.h"
#include "gui/bridge/gui_command.h"
#include "gui/bridge/gui_handshake.h"
#include "gui/views/date_field.h"
#include "gui/views/image_drop.h"
#include "storage/tuple.h"

#include "gui/bridge/modal_dialogs.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/datectrl.h>
#include <wx/dateevt.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

LOG_MODULE("guiMain", LOG_ERR | LOG_WARN);

const FieldFormRules recordDialogRules = {10015, 10010, 0, false, false, false};
const FieldFormRules detailsFormRules = {10108, 10103, 10158, true, true, true};

namespace
{

const char dateFormat[] = "%Y-%m-%d";

wxString utf8(const char *text, size_t len)
{
    return wxString::FromUTF8(text, len);
}

/* A text field's stored text: at most Max_len bytes, terminated or not. */
wxString storedText(const fieldDesc *f)
{
    if (!f->pValue || f->Max_len <= 0)
        return wxString();
    const char *s = (const char *)f->pValue;
    return utf8(s, strnlen(s, (size_t)f->Max_len));
}

/* The entered text as UTF-8, cut to at most `max` bytes at a character boundary. */
std::string cutText(const wxString &text, int max)
{
    std::string s(text.utf8_str());
    if (max < 0)
        max = 0;
    if (s.size() > (size_t)max) {
        size_t n = (size_t)max;
        while (n > 0 && ((unsigned char)s[n] & 0xC0) == 0x80)
            n--;
        s.resize(n);
    }
    return s;
}

/* Where a number's digits start after leading blanks and a sign. */
size_t numberStart(const std::string &s, bool *negative)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        i++;
    *negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        *negative = s[i++] == '-';
    return i;
}

/* The text without the blanks around it (where the toolkit's numeric filter lets none in anyway). */
std::string trimmed(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

/* The whole text as an integer from min to max (an empty text: 0); false when any part of it is not. */
bool readInteger(const std::string &text, long long min, long long max, long long *out)
{
    std::string s = trimmed(text);
    *out = 0;
    if (s.empty())
        return true;
    bool negative;
    size_t i = numberStart(s, &negative);
    unsigned long long v = 0;
    const char *end = s.data() + s.size();
    auto r = std::from_chars(s.data() + i, end, v);
    if (r.ec != std::errc() || r.ptr != end)
        return false;
    if (!negative) {
        if (v > (unsigned long long)max)
            return false;
        *out = (long long)v;
        return true;
    }
    if (v > (unsigned long long)-(min + 1) + 1)
        return false;
    *out = v == 0 ? 0 : -(long long)(v - 1) - 1;
    return true;
}

/*
 * The whole text as a finite float (an empty text: 0).  A text without a point reads its one comma as the
 * decimal point: the numeric filter lets a decimal comma through.  A comma beside a point, or a second
 * comma, is a thousands separator this form does not read: refused, rather than stored cut at the comma.
 */
bool readFloat(const std::string &text, float *out)
{
    std::string s = trimmed(text);
    *out = 0;
    if (s.empty())
        return true;
    size_t comma = s.find(',');
    if (comma != std::string::npos && s.find('.') == std::string::npos && s.find(',', comma + 1) == std::string::npos)
        s[comma] = '.';
    bool negative;
    size_t i = numberStart(s, &negative);
    if (i >= s.size() || !(isdigit((unsigned char)s[i]) || s[i] == '.'))
        return false;
    float v = 0;
    const char *end = s.data() + s.size();
    auto r = std::from_chars(s.data() + i, end, v);
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v))
        return false;
    *out = negative ? -v : v;
    return true;
}

/* Whether a number field's text reads whole as a number of its kind. */
bool readsAsNumber(int kind, const std::string &text)
{
    long long i;
    float f;
    switch (kind) {
    case ET_FLOAT: return readFloat(text, &f);
    case ET_INT64: return readInteger(text, INT64_MIN, INT64_MAX, &i);
    default: return readInteger(text, INT32_MIN, INT32_MAX, &i);
    }
}

/*
 * A number field's check: the toolkit's numeric filter keeps letters out as the user types, and the
 * validation step refuses a text that is not one whole number of the field's kind ("1,234.5", "17.9" in
 * a field of whole numbers, a value too large for it), in the forms' own box.  The text the field
 * showed at the last load always passes: the user did not touch it.
 */
class NumberValidator : public wxTextValidator
{
  public:
    NumberValidator(wxString *value, const wxString *loaded, const fieldDesc *f)
        : wxTextValidator(wxFILTER_NUMERIC, value), loaded(loaded), kind(f->Etype), label(fieldLabelText(f))
    {
    }
    wxObject *Clone() const override
    {
        return new NumberValidator(*this);
    }
    bool Validate(wxWindow *parent) override
    {
        wxTextEntry *entry = GetTextEntry();
        if (!entry || !m_validatorWindow->IsEnabled())
            return true;
        wxString text = entry->GetValue();
        if (text == *loaded || readsAsNumber(kind, std::string(text.utf8_str())))
            return true;
        wxString how = kind == ET_FLOAT ? "Write it with digits and at most one decimal point or comma, "
                                          "without thousands separators."
                                        : "Write it with digits only, without separators or decimals.";
        formMessageBox(label + ": \"" + text + "\" is not a number this field can hold.\n\n" + how,
                       "Field Validation Failed", wxOK | wxICON_EXCLAMATION, parent);
        m_validatorWindow->SetFocus();
        return false;
    }

  private:
    const wxString *loaded;
    int kind;
    wxString label;
};

/* A number field's text, read as validated; an unreadable one (the form was not validated) reads as
 * nothing at all. */
bool integerOf(const wxString &text, int kind, long long *out)
{
    return kind == ET_INT64 ? readInteger(std::string(text.utf8_str()), INT64_MIN, INT64_MAX, out)
                            : readInteger(std::string(text.utf8_str()), INT32_MIN, INT32_MAX, out);
}

bool floatOf(const wxString &text, float *out)
{
    return readFloat(std::string(text.utf8_str()), out);
}

wxString numberText(long long v)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return wxString(buf, (size_t)(r.ptr - buf));
}

/* "%.2f" in the C locale. */
wxString floatText(float v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, (double)v, std::chars_format::fixed, 2);
    if (r.ec != std::errc())
        return wxString("0.00");
    return wxString(buf, (size_t)(r.ptr - buf));
}

int32_t intValue(const fieldDesc *f)
{
    return f->pValue ? *(const int32_t *)f->pValue : 0;
}

bool isTextControlKind(const fieldDesc *f)
{
    switch (f->Etype) {
    case ET_INT: return f->bReadOnly != 0;
    case ET_INT64:
    case ET_FLOAT:
    case ET_STRING:
    case ET_INT_TEXT:
    case ET_CHOICE_STRING:
    case ET_LONG_TEXT:
    case ET_CHAIN_STRING: return true;
    default: return false;
    }
}

bool hasChoices(const fieldDesc *f)
{
    return f->choices && f->choices->count > 0 && f->choices->texts;
}

wxArrayString choiceTexts(const fieldChoices *c)
{
    wxArrayString out;
    if (c && c->texts)
        for (int i = 0; i < c->count; i++)
            out.Add(c->texts[i] ? wxString::FromUTF8(c->texts[i]) : wxString());
    return out;
}

/* The sync-state flag text: the second table's entry at the smallest k from 1 whose bit k - 1 is set, else
 * entry 0. */
wxString syncFlagText(int32_t bits, const fieldChoices *flags)
{
    if (!flags || !flags->texts || flags->count <= 0)
        return wxString();
    int k = 0;
    for (int i = 1; i < flags->count && i <= 32; i++)
        if ((uint32_t)bits & (1u << (i - 1))) {
            k = i;
            break;
        }
    return flags->texts[k] ? wxString::FromUTF8(flags->texts[k]) : wxString();
}

/* A date text, year first; invalid when empty or unparsable. */
wxDateTime parseDate(const wxString &text)
{
    wxDateTime d;
    if (text.empty())
        return d;
    wxString::const_iterator end;
    if (!d.ParseFormat(text, dateFormat, &end) || end != text.end())
        return wxDateTime();
    return d;
}

/*
 * A label of the form.  Its text never changes, so it is made without the toolkit's resizing to a new
 * text: with it, the label's text was measured once before the label was placed and again as it was
 * placed, and the labels' measuring was a fifth of a form's making.
 */
wxStaticText *newLabel(wxWindow *parent, const wxString &text)
{
    return new wxStaticText(parent, wxID_STATIC, text, wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
}

void writeText(fieldDesc *f, const std::string &s)
{
    if (!f->pValue || f->Max_len < 0)
        return;
    char *buf = (char *)f->pValue;
    size_t n = s.size() < (size_t)f->Max_len ? s.size() : (size_t)f->Max_len;
    memcpy(buf, s.data(), n);
    memset(buf + n, 0, (size_t)f->Max_len + 1 - n);
}

} // namespace

int formMessageBox(const wxString &message, const wxString &caption, long style, wxWindow *parent)
{
    ModalScope modal;
    return wxMessageBox(message, caption, style, parent);
}

int syncChoiceIndex(int32_t bits, int count)
{
    for (int k = 1; k < count && 15 + k < 32; k++)
        if ((uint32_t)bits & (1u << (15 + k)))
            return k;
    return 0;
}

wxString fieldLabelText(const fieldDesc *f)
{
    wxString name = utf8(f->name, strnlen(f->name, sizeof f->name));
    if (f->Etype == ET_IMAGE)
        return name + " (Drag and drop)";
    if (f->label[0])
        return utf8(f->label, strnlen(f->label, sizeof f->label));
    switch (f->Etype) {
    case ET_INT:
    case ET_INT64:
    case ET_FLOAT:
    case ET_STRING:
    case ET_INT_TEXT:
    case ET_LONG_TEXT:
    case ET_PASSWORD:
        if (name == "Vinetage")
            return "Vintage";
        break;
    default: break;
    }
    return name;
}

FieldForm::FieldForm(wxWindow *parent, const FieldFormRules &rules) : parent(parent), rules(rules)
{
    for (int &p : comboPositions)
        p = -1;
}

FieldForm::~FieldForm() = default;

fieldDesc *FieldForm::FieldAt(int position) const
{
    if (!record || position < 1)
        return nullptr;
    size_t i = 0;
    for (fieldDesc *f = &record->firstField; f && i < order.size(); f = f->next, i++)
        if (order[i] == position)
            return f;
    return nullptr;
}

void FieldForm::newGrid()
{
    grid = new wxFlexGridSizer(columns, 0, 0);
    column->Add(grid, 0, wxALL, FORM_BORDER);
    cells = 0;
}

void FieldForm::addCell(wxWindow *w)
{
    grid->Add(w, 0, wxALL, FORM_BORDER);
    cells++;
}

void FieldForm::addBlanks(int n)
{
    for (int i = 0; i < n; i++)
        addCell(newLabel(parent, " "));
}

void FieldForm::addLabel(fieldDesc *f)
{
    addCell(newLabel(parent, fieldLabelText(f)));
}

bool FieldForm::sectionShown(fieldDesc *label) const
{
    size_t i = 0;
    fieldDesc *f = &record->firstField;
    while (f && f != label) {
        f = f->next;
        i++;
    }
    for (f = f ? f->next : nullptr, i++; f && f->Etype != ET_LABEL; f = f->next, i++)
        if (i < order.size() && order[i] >= 1)
            return true;
    return false;
}

void FieldForm::addSection(fieldDesc *f)
{
    if (!sectionShown(f))
        return;
    column->Add(new wxStaticLine(parent, wxID_STATIC), 0, wxEXPAND | wxALL, FORM_BORDER);
    column->Add(newLabel(parent, f->pValue ? wxString::FromUTF8((const char *)f->pValue) : ""), 0, wxALL,
                FORM_BORDER);
    newGrid();
}

/* The image a field shows: a copy of its bytes when it holds a whole label image, else black. */
void FieldForm::showImage(fieldDesc *f)
{
    if (f->pValue && f->dispWidth >= TUPLE_LABEL_IMAGE_BYTES) {
        image = wxImage(LABEL_IMAGE_WIDTH, LABEL_IMAGE_HEIGHT, (unsigned char *)f->pValue, true).Copy();
    } else {
        if (f->pValue && f->dispWidth > 0)
            logWarn("Image %s holds %d bytes, not %d: shown black", f->name, f->dispWidth,
                    (int)TUPLE_LABEL_IMAGE_BYTES);
        image = wxImage(LABEL_IMAGE_WIDTH, LABEL_IMAGE_HEIGHT, true);
    }
    if (imageButton) {
        imageButton->SetBitmap(wxBitmap(image));
        imageButton->Refresh(true);
    }
}

void FieldForm::addImage(fieldDesc *f, int position)
{
    wxBoxSizer *box = new wxBoxSizer(wxVERTICAL);
    top->Add(box, 0, wxALL, FORM_BORDER);
    box->Add(newLabel(parent, fieldLabelText(f)), 0, wxALL, FORM_BORDER);
    /* With two image fields the later one is the form's image. */
    imageButton = nullptr;
    showImage(f);
    imageButton = new wxBitmapButton(parent, rules.controlBase + position, wxBitmap(image), wxDefaultPosition,
                                     wxDefaultSize, wxBU_AUTODRAW);
    imageButton->SetDropTarget(new DnDFile(imageButton, &image, &imageChanged));
    box->Add(imageButton, 0, wxALL, FORM_BORDER);
}

void FieldForm::showDate(int position, fieldDesc *f)
{
    if (!dates[position])
        return;
    dates[position]->SetValue(parseDate(storedText(f)));
    loadedDates[position] = dates[position]->GetValue();
}

void FieldForm::showSyncText(int position, fieldDesc *f)
{
    if (syncTexts[position] && f->choices)
        syncTexts[position]->ChangeValue(syncFlagText(intValue(f), &f->choices[1]));
}

/*
 * The height of a text or combo box of a style, once the form has one: the toolkit's measure of such a
 * control (its font, frame and padding) is the same for each of them, and measuring it was about a third
 * of what each control cost to make.  The first of each kind and style is measured as the toolkit does
 * (-1: no height known yet); the others are made at its height and need no measure of their own.
 */
int FieldForm::heightOf(int kind, long style) const
{
    auto known = heights.find({kind, style});
    return known == heights.end() ? -1 : known->second;
}

void FieldForm::learnHeight(int kind, long style, wxWindow *control)
{
    heights.emplace(std::make_pair(kind, style), control->GetBestSize().y);
}

void FieldForm::addField(fieldDesc *f, int position)
{
    int id = rules.controlBase + position;
    if (f->Etype != ET_IMAGE && f->Etype != ET_LABEL && f->dispWidth == 0)
        f->dispWidth = f->Max_len;
    wxSize size(f->dispWidth * FORM_WIDTH_UNIT, -1);
    long readOnly = f->bReadOnly ? wxTE_READONLY : 0;
    auto text = [&](long style) {
        long full = style | readOnly | (readOnly ? wxBORDER_NONE : 0);
        /* A long text's height is the form's own; the others' the toolkit's measure (see heightOf). */
        int height = style & wxTE_MULTILINE ? FORM_LONG_TEXT_HEIGHT : heightOf(CONTROL_TEXT, full);
        wxTextCtrl *t = new wxTextCtrl(parent, id, "", wxDefaultPosition, wxSize(size.x, height), full);
        if (height < 0)
            learnHeight(CONTROL_TEXT, full, t);
        /* A value the form only shows reads as text on the window, not as a box to type in: it takes no
         * focus either, so a window opens with the focus on a field to edit or on its buttons, never with
         * a focus frame around a figure. */
        if (readOnly) {
            t->SetBackgroundColour(parent->GetBackgroundColour());
            t->DisableFocusFromKeyboard();
            t->SetCanFocus(false);
        }
        /* The toolkit limits single lines only; a long text is cut when it is written back. */
        if (f->Max_len > 0 && !(style & wxTE_MULTILINE))
            t->SetMaxLength((unsigned long)f->Max_len);
        return t;
    };
    switch (f->Etype) {
    case ET_INT:
        addLabel(f);
        if (f->bReadOnly)
            addCell(text(0));
        else {
            wxSpinCtrl *spin = new wxSpinCtrl(parent, id, "", wxDefaultPosition, size, wxSP_ARROW_KEYS,
                                              f->min, f->max, intValue(f));
            /* Its arrows come on top of the digits' width: a narrow field must not hide them. */
            spin->SetMinSize(wxSize(size.x + spin->GetSizeFromTextSize(0).x, -1));
            addCell(spin);
        }
        break;
    case ET_INT64:
    case ET_FLOAT:
    case ET_STRING:
    case ET_INT_TEXT:
        addLabel(f);
        addCell(text(0));
        break;
    case ET_PASSWORD:
        addLabel(f);
        addCell(text(wxTE_PASSWORD));
        break;
    case ET_LONG_TEXT: {
        if (cells % columns != 0)
            addBlanks(columns - cells % columns);
        addLabel(f);
        wxTextCtrl *t = text(wxTE_MULTILINE);
        t->SetMinSize(wxSize(size.x, FORM_LONG_TEXT_HEIGHT));
        column->Add(t, 0, wxALL, FORM_BORDER);
        break;
    }
    case ET_CHOICE_STRING:
    case ET_CHAIN_STRING: {
        bool chained = f->Etype == ET_CHAIN_STRING;
        if (chained && chainCount == FORM_CHAIN_MAX) {
            logWarnAs("CreateControls", "Field %s: a form chains at most %d boxes", f->name, FORM_CHAIN_MAX);
            chained = false;
        }
        if (f->Etype == ET_CHAIN_STRING) {
            int r = cells % columns;
            if (r != 2 && 2 - r > 0)
                addBlanks(2 - r);
        }
        addLabel(f);
        bool listed = hasChoices(f);
        wxComboBox *box;
        wxSize boxSize(size.x, heightOf(CONTROL_COMBO, 0));
        if (chained && listed)
            box = new wxComboBox(parent, rules.chainBase + chainCount, storedText(f), wxDefaultPosition,
                                 boxSize, choiceTexts(f->choices));
        else if (listed)
            box = new wxComboBox(parent, id, storedText(f), wxDefaultPosition, boxSize,
                                 choiceTexts(f->choices));
        else
            box = new wxComboBox(parent, id, "", wxDefaultPosition, boxSize);
        if (boxSize.y < 0)
            learnHeight(CONTROL_COMBO, 0, box);
        if (chained) {
            chainListed[chainCount] = listed;
            chain[chainCount++] = box;
            box->Enable(chainBoxEnabled(chainCount - 1));
        }
        if (comboCount < FORM_COMBO_MAX) {
            combos[comboCount] = box;
            comboPositions[comboCount++] = position;
        } else {
            logWarnAs("CreateControls", "Field %s: the list of a form's combo box %d is not refilled",
                      f->name, comboCount + 1);
        }
        addCell(box);
        break;
    }
    case ET_CHOICE_INDEX:
        addLabel(f);
        if (hasChoices(f))
            addCell(new wxChoice(parent, id, wxDefaultPosition, wxDefaultSize, choiceTexts(f->choices)));
        break;
    case ET_DATE: {
        addLabel(f);
        wxDatePickerCtrl *d = new DateField(parent, id, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize,
                                            wxDP_DEFAULT | wxDP_SHOWCENTURY | wxDP_ALLOWNONE);
        dates[position] = d;
        showDate(position, f);
        addCell(d);
        break;
    }
    case ET_SYNC_BITS: {
        addLabel(f);
        if (!hasChoices(f))
            break;
        /* The choice is made first, so a lookup of a shared id finds it; the text goes first in the grid. */
        wxChoice *c = new wxChoice(parent, id, wxDefaultPosition, wxDefaultSize, choiceTexts(&f->choices[0]));
        int textId = rules.syncTextBase ? rules.syncTextBase + position : id;
        wxTextCtrl *t = new wxTextCtrl(parent, textId, "", wxDefaultPosition, size, wxTE_READONLY);
        if (f->Max_len > 0)
            t->SetMaxLength((unsigned long)f->Max_len);
        syncTexts[position] = t;
        showSyncText(position, f);
        addCell(t);
        addCell(c);
        break;
    }
    case ET_IMAGE: addImage(f, position); break;
    case ET_LABEL: addSection(f); break;
    default: logWarnAs("CreateControls", "Unknown field type = %d", f->Etype); break;
    }
}

wxBoxSizer *FieldForm::CreateControls(tuple *t, const std::vector<int32_t> &formOrder, bool fourColumns)
{
    record = t;
    listsFresh = true;
    columns = fourColumns ? 4 : 2;
    top = new wxBoxSizer(wxHORIZONTAL);
    parent->SetSizer(top);
    column = new wxBoxSizer(wxVERTICAL);
    top->Add(column, 0, (rules.expandColumn ? wxEXPAND : 0) | wxALL, FORM_BORDER);
    if (!t || t->firstField.Etype != ET_LABEL)
        return nullptr;

    int fieldCount = 0;
    for (fieldDesc *f = &t->firstField; f; f = f->next)
        fieldCount++;
    order = formOrder;
    if ((int)order.size() > fieldCount)
        order.resize((size_t)fieldCount);
    positions = formOrder_normalise(order, fieldCount);

    column->Add(
        newLabel(parent, t->firstField.pValue ? wxString::FromUTF8((const char *)t->firstField.pValue) : ""),
        0, wxALL, FORM_BORDER);
    column->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL, FORM_BORDER);
    newGrid();
    for (int p = 2; p <= positions; p++) {
        fieldDesc *f = FieldAt(p);
        if (rules.logPositions)
            logInfoAs("CreateControls", "%d = %.*s", p, f ? (int)sizeof f->label : 0, f ? f->label : "");
        if (!f || f->bHidden)
            continue;
        addField(f, p);
    }
    return column;
}

wxBoxSizer *FieldForm::AddButtonRow(wxWindow *owner, wxBoxSizer *col)
{
    col->Add(new wxStaticLine(owner, wxID_STATIC), 0, wxEXPAND | wxALL, FORM_BORDER);
    wxBoxSizer *row = new wxBoxSizer(wxHORIZONTAL);
    col->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, FORM_BORDER);
    return row;
}

wxWindow *FieldForm::AddButton(wxWindow *owner, wxBoxSizer *row, int id, const wxString &label)
{
    wxButton *b =
        new wxButton(owner, id, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    row->Add(b, 0, wxALIGN_CENTER_VERTICAL | wxALL, FORM_BORDER);
    return b;
}

namespace
{

/* The button below top, shown and enabled, whose label underlines that letter (upper case); or null. */
wxButton *buttonOfLetter(wxWindow *top, int letter)
{
    for (wxWindow *child : top->GetChildren()) {
        if (!child->IsShown() || !child->IsEnabled())
            continue;
        if (auto *b = dynamic_cast<wxButton *>(child)) {
            wxString label = b->GetLabel();
            for (size_t i = 0; i + 1 < label.length(); i++) {
                if (label[i] != '&')
                    continue;
                if (label[i + 1] == '&') {
                    i++; /* "&&" is an ampersand shown */
                    continue;
                }
                if (wxToupper(label[i + 1]) == (wxChar)letter)
                    return b;
                break;
            }
            continue;
        }
        if (child->IsTopLevel())
            continue;
        if (wxButton *b = buttonOfLetter(child, letter))
            return b;
    }
    return nullptr;
}

/* Every window a layout holds, in boxes inside it too. */
void windowsOf(wxSizer *sizer, std::set<wxWindow *> *out)
{
    for (wxSizerItem *item : sizer->GetChildren()) {
        if (item->IsWindow())
            out->insert(item->GetWindow());
        else if (item->IsSizer())
            windowsOf(item->GetSizer(), out);
    }
}

} // namespace

void FieldForm::ClickButtonsByTheirKeys(wxWindow *top)
{
    top->Bind(wxEVT_CHAR_HOOK, [top](wxKeyEvent &event) {
        int key = event.GetKeyCode();
        wxButton *b = nullptr;
        if (event.GetModifiers() == wxMOD_ALT && key < 128 && wxIsalpha(key))
            b = buttonOfLetter(top, wxToupper(key));
        if (!b) {
            event.Skip();
            return;
        }
        wxCommandEvent click(wxEVT_BUTTON, b->GetId());
        click.SetEventObject(b);
        b->Command(click);
    });
}

void FieldForm::MoveTo(wxWindow *to)
{
    if (!top || to == parent)
        return;
    std::set<wxWindow *> laidOut;
    windowsOf(top, &laidOut);
    std::vector<wxWindow *> moving;
    for (wxWindow *w : parent->GetChildren())
        if (laidOut.count(w))
            moving.push_back(w);
    parent->SetSizer(nullptr, false);
    /* Into a hidden window: the toolkit would hide each control that joins a shown one until the next idle
     * time, and the dialog could be drawn without them in between. */
    bool shown = to->IsShown();
    to->Hide();
    for (wxWindow *w : moving) {
        w->Reparent(to);
        /* A value the form only shows takes the colour of what it stands on (see addField). */
        if (auto *t = dynamic_cast<wxTextCtrl *>(w))
            if (!t->IsEditable() && t->GetBorder() == wxBORDER_NONE)
                t->SetBackgroundColour(to->GetBackgroundColour());
    }
    to->SetSizer(top);
    to->Show(shown);
    parent = to;
}

void FieldForm::BindValues()
{
    for (int p = 2; p <= positions; p++) {
        fieldDesc *f = FieldAt(p);
        if (!f || f->bHidden)
            continue;
        wxWindow *w = parent->FindWindow(rules.controlBase + p);
        switch (f->Etype) {
        case ET_CHOICE_STRING:
        case ET_CHAIN_STRING:
            for (int i = 0; i < comboCount; i++)
                if (comboPositions[i] == p)
                    w = combos[i];
            break;
        default: break;
        }
        if (!w)
            continue;
        switch (f->Etype) {
        case ET_STRING:
        case ET_LONG_TEXT:
        case ET_PASSWORD: w->SetValidator(wxTextValidator(wxFILTER_NONE, &texts[p])); break;
        case ET_CHOICE_STRING:
        case ET_CHAIN_STRING: w->SetValidator(wxGenericValidator(&texts[p])); break;
        case ET_INT64:
        case ET_FLOAT:
        case ET_INT_TEXT: w->SetValidator(NumberValidator(&texts[p], &loadedTexts[p], f)); break;
        case ET_INT:
            if (f->bReadOnly)
                w->SetValidator(NumberValidator(&texts[p], &loadedTexts[p], f));
            else
                w->SetValidator(wxGenericValidator(&ints[p]));
            break;
        case ET_CHOICE_INDEX:
        case ET_SYNC_BITS:
            if (hasChoices(f))
                w->SetValidator(wxGenericValidator(&ints[p]));
            break;
        default: break;
        }
    }
}

void FieldForm::LoadValues(bool full)
{
    for (int p = 2; p <= positions; p++) {
        fieldDesc *f = FieldAt(p);
        if (!f || f->bHidden)
            continue;
        switch (f->Etype) {
        case ET_INT:
            if (f->bReadOnly) {
                texts[p] = numberText(intValue(f));
            } else {
                ints[p] = intValue(f);
                /* A stored value outside the field's range is shown as it is, not as the range's end. */
                if (auto *spin = dynamic_cast<wxSpinCtrl *>(parent->FindWindow(rules.controlBase + p)))
                    spin->SetRange(std::min(f->min, ints[p]), std::max(f->max, ints[p]));
            }
            break;
        case ET_CHOICE_INDEX:
            /* A stored index the list does not hold selects nothing (the toolkit refuses it). */
            ints[p] = hasChoices(f) && intValue(f) >= 0 && intValue(f) < f->choices->count ? intValue(f)
                                                                                           : wxNOT_FOUND;
            break;
        case ET_INT_TEXT: texts[p] = numberText(intValue(f)); break;
        case ET_INT64: texts[p] = numberText(f->pValue ? *(const int64_t *)f->pValue : 0); break;
        case ET_FLOAT: texts[p] = floatText(f->pValue ? *(const float *)f->pValue : 0.0f); break;
        case ET_STRING:
        case ET_LONG_TEXT:
        case ET_PASSWORD: texts[p] = storedText(f); break;
        case ET_CHOICE_STRING:
        case ET_CHAIN_STRING:
            texts[p] = storedText(f);
            /* A box made for this load already holds the field's list. */
            if (full && hasChoices(f) && !listsFresh)
                for (int i = 0; i < comboCount; i++)
                    if (comboPositions[i] == p)
                        combos[i]->Set(choiceTexts(f->choices));
            break;
        case ET_SYNC_BITS:
            if (!hasChoices(f))
                break;
            ints[p] = syncChoiceIndex(intValue(f), f->choices[0].count);
            if (full)
                showSyncText(p, f);
            break;
        case ET_IMAGE:
            if (full)
                showImage(f);
            break;
        case ET_DATE:
            if (full)
                showDate(p, f);
            break;
        default: break;
        }
    }
    listsFresh = false;
    /* Loading a chained box must not pull its neighbour's old value into it: the handlers wait. */
    loading = true;
    parent->TransferDataToWindow();
    loading = false;
    settleChain();
    /* What the controls show now (a spin control keeps a value inside its range, a combo box its own
     * text) is what an untouched form hands back. */
    parent->TransferDataFromWindow();
    for (int p = 0; p < FORM_SLOTS; p++) {
        loadedTexts[p] = texts[p];
        loadedInts[p] = ints[p];
    }
}

/* A chained box is usable once the box before it holds a value; in the dialog a box without choices never
 * is when a box precedes it. */
bool FieldForm::chainBoxEnabled(int i) const
{
    if (i == 0)
        return true;
    return !chain[i - 1]->GetValue().empty() && (chainListed[i] || rules.lenientChain);
}

void FieldForm::settleChain()
{
    for (int i = 1; i < chainCount; i++)
        chain[i]->Enable(chainBoxEnabled(i));
}

/* Whether a placed field's control still shows what it showed at the last load. */
bool FieldForm::untouched(int p, const fieldDesc *f) const
{
    switch (f->Etype) {
    case ET_INT:
        return f->bReadOnly ? texts[p] == loadedTexts[p] : ints[p] == loadedInts[p];
    case ET_CHOICE_INDEX:
    case ET_SYNC_BITS: return ints[p] == loadedInts[p];
    case ET_DATE: {
        if (!dates[p])
            return true;
        wxDateTime d = dates[p]->GetValue();
        if (!d.IsValid() || !loadedDates[p].IsValid())
            return d.IsValid() == loadedDates[p].IsValid();
        return d.IsSameDate(loadedDates[p]);
    }
    case ET_IMAGE: return !imageChanged;
    default: return texts[p] == loadedTexts[p];
    }
}

/*
 * Whether a placed field's control differs from the tuple; traced without a password's text.  A control
 * the user left alone never does, whatever the tuple holds.
 */
bool FieldForm::differs(int p, fieldDesc *f)
{
    if (untouched(p, f))
        return false;
    switch (f->Etype) {
    case ET_STRING:
    case ET_CHOICE_STRING:
    case ET_LONG_TEXT:
    case ET_PASSWORD:
    case ET_CHAIN_STRING: {
        std::string entered = cutText(texts[p], f->Max_len);
        const char *stored = f->pValue ? (const char *)f->pValue : "";
        size_t max = f->Max_len > 0 ? (size_t)f->Max_len : 0;
        if (strncmp(entered.c_str(), stored, max) == 0)
            return false;
        if (f->Etype == ET_PASSWORD)
            logTraceAs("HasChanged", "String %s change (password, not shown)", f->name);
        else
            logTraceAs("HasChanged",
                       "String %s change, before = %.*s, after = %s (len bef = %d, len aft = %d, max = %d",
                       f->name, (int)max, stored, entered.c_str(), (int)strnlen(stored, max),
                       (int)texts[p].length(), f->Max_len);
        return true;
    }
    case ET_INT64: {
        long long before = f->pValue ? *(const int64_t *)f->pValue : 0;
        long long after;
        if (!integerOf(texts[p], ET_INT64, &after) || before == after)
            return false;
        logTraceAs("HasChanged", "Long %s change, before = %lld, after = %lld", f->name, before, after);
        return true;
    }
    case ET_FLOAT: {
        float before = f->pValue ? *(const float *)f->pValue : 0.0f;
        float after;
        if (!floatOf(texts[p], &after) || before == after)
            return false;
        logTraceAs("HasChanged", "Float %s change, before = %f, after = %f", f->name, before, after);
        return true;
    }
    case ET_INT:
    case ET_INT_TEXT:
    case ET_CHOICE_INDEX:
    case ET_SYNC_BITS: {
        int32_t before = intValue(f);
        int32_t after;
        if (f->Etype == ET_SYNC_BITS) {
            if (!hasChoices(f))
                return false;
            before = syncChoiceIndex(before, f->choices[0].count);
            after = ints[p];
        } else if (f->Etype == ET_CHOICE_INDEX) {
            if (!hasChoices(f))
                return false;
            after = ints[p];
            if (after == wxNOT_FOUND && (before < 0 || before >= f->choices->count))
                return false;
        } else if (f->Etype == ET_INT && !f->bReadOnly) {
            after = ints[p];
        } else {
            long long read;
            if (!integerOf(texts[p], f->Etype, &read))
                return false;
            after = (int32_t)read;
        }
        if (before == after)
            return false;
        logTraceAs("HasChanged", "Int %s change, before = %d, after = %d", f->name, before, after);
        return true;
    }
    case ET_DATE: {
        if (!dates[p])
            return false;
        wxDateTime d = dates[p]->GetValue();
        std::string stored(storedText(f).utf8_str());
        if (!d.IsValid()) {
            if (stored.empty())
                return false;
            logTraceAs("HasChanged", "Date %s change, before = %s, after = <invalid>", f->name,
                       stored.c_str());
            return true;
        }
        std::string after = cutText(d.Format(dateFormat), f->Max_len);
        if (after == stored)
            return false;
        logTraceAs("HasChanged", "Date %s change, before = %s, after = %s", f->name, stored.c_str(),
                   after.c_str());
        return true;
    }
    case ET_IMAGE:
        if (!imageChanged)
            return false;
        logTraceAs("HasChanged", "Image %s change", f->name);
        return true;
    default: return false;
    }
}

FieldForm::CompareResult FieldForm::Compare(CompareMode mode, wxWindow *boxParent,
                                            const wxString &refusalNote)
{
    CompareResult result = SAME;
    for (int p = 2; p <= positions; p++) {
        fieldDesc *f = FieldAt(p);
        if (!f || f->bHidden)
            continue;
        f->bChanged = 0;
        bool changed = differs(p, f);
        if (mode == COMPARE_MARK_ALL)
            f->bChanged = changed;
        if (changed && f->validator && isTextControlKind(f)) {
            std::string entered = cutText(texts[p], f->Max_len);
            if (const char *error = f->validator(entered.c_str())) {
                formMessageBox(wxString::FromUTF8(error) +
                                   (refusalNote.empty() ? wxString() : "\n\n" + refusalNote),
                               "Field Validation Failed", wxOK | wxICON_EXCLAMATION, boxParent);
                return REFUSED;
            }
        }
        if (mode == COMPARE_MARK_EACH)
            f->bChanged = changed;
        if (changed) {
            result = CHANGED;
            if (mode == COMPARE_REPORT)
                return result;
        }
    }
    return result;
}

void FieldForm::WriteBack()
{
    for (int p = 2; p <= positions; p++) {
        fieldDesc *f = FieldAt(p);
        if (!f || f->bHidden || !f->bChanged)
            continue;
        switch (f->Etype) {
        case ET_STRING:
        case ET_CHOICE_STRING:
        case ET_LONG_TEXT:
        case ET_PASSWORD:
        case ET_CHAIN_STRING: writeText(f, cutText(texts[p], f->Max_len)); break;
        case ET_INT64: {
            long long v;
            if (f->pValue && integerOf(texts[p], ET_INT64, &v))
                *(int64_t *)f->pValue = v;
            break;
        }
        case ET_FLOAT: {
            float v;
            if (f->pValue && floatOf(texts[p], &v))
                *(float *)f->pValue = v;
            break;
        }
        case ET_INT:
        case ET_INT_TEXT: {
            long long v;
            if (!f->pValue)
                break;
            if (f->Etype == ET_INT && !f->bReadOnly)
                *(int32_t *)f->pValue = ints[p];
            else if (integerOf(texts[p], f->Etype, &v))
                *(int32_t *)f->pValue = (int32_t)v;
            break;
        }
        case ET_CHOICE_INDEX:
            if (f->pValue && ints[p] != wxNOT_FOUND)
                *(int32_t *)f->pValue = ints[p];
            break;
        case ET_SYNC_BITS:
            if (f->pValue) {
                uint32_t bits = (uint32_t)intValue(f) & 0xFFFFu;
                int k = ints[p];
                if (k > 0 && 15 + k < 32)
                    bits |= 1u << (15 + k);
                *(int32_t *)f->pValue = (int32_t)bits;
            }
            break;
        case ET_DATE: {
            wxDateTime d = dates[p] ? dates[p]->GetValue() : wxDateTime();
            writeText(f, d.IsValid() ? cutText(d.Format(dateFormat), f->Max_len) : std::string());
            break;
        }
        case ET_IMAGE: {
            if (!imageChanged || !image.IsOk())
                break;
            int count = image.GetWidth() * image.GetHeight() * 3;
            if (f->pValue && f->dispWidth >= count) {
                logInfoAs("OnOkClick", "Using existing image of len %d (%p)", f->dispWidth, f->pValue);
            } else {
                /* The old buffer stays its owner's: the framework may still read it, and it frees it. */
                void *fresh = malloc((size_t)count);
                if (!fresh) {
                    logErrorAs("OnOkClick", "No memory for an image of %d bytes: the image is not written",
                               count);
                    f->bChanged = 0;
                    break;
                }
                if (f->pValue)
                    logInfoAs("OnOkClick", "Allocating updated image");
                else
                    logInfoAs("OnOkClick", "Allocating new image, size = %d", count);
                f->pValue = fresh;
            }
            memcpy(f->pValue, image.GetData(), (size_t)count);
            f->dispWidth = count;
            break;
        }
        default: break;
        }
    }
}

/*
 * The chain index of a box whose text was just emptied, or -1: for a box
 * outside the chain, while values load, or when the box holds a value (then
 * the box after it is enabled).
 */
int FieldForm::emptiedChainBox(wxWindow *box) const
{
    if (loading || shifting)
        return -1;
    for (int i = 0; i < chainCount; i++) {
        if (chain[i] != box)
            continue;
        if (chain[i]->GetValue().empty())
            return i;
        if (i + 1 < chainCount && i <= 3)
            chain[i + 1]->Enable();
        return -1;
    }
    return -1;
}

/* A selection emptied box i: each later value moves up one box, and the box it leaves is cleared with its
 * list. */
void FieldForm::ChainSelected(wxWindow *box)
{
    int i = emptiedChainBox(box);
    /* Clear() tells the text handler that the box was emptied: it must not move the values a second time. */
    shifting = true;
    for (int j = i; i >= 0 && j <= 3 && j + 1 < chainCount; j++) {
        wxComboBox *next = chain[j + 1];
        if (next->GetValue().empty())
            continue;
        chain[j]->Enable();
        chain[j]->ChangeValue(next->GetValue());
        next->Clear();
        next->ChangeValue("");
        next->Disable();
    }
    shifting = false;
}

/* Typing emptied box i: later values move up, their lists stay; a box after an empty one is disabled. */
void FieldForm::ChainTextChanged(wxWindow *box)
{
    int i = emptiedChainBox(box);
    shifting = true;
    for (int j = i; i >= 0 && j <= 3 && j + 1 < chainCount; j++) {
        wxComboBox *next = chain[j + 1];
        if (!next->GetValue().empty()) {
            chain[j]->Enable();
            chain[j]->ChangeValue(next->GetValue());
            next->ChangeValue("");
        } else {
            next->Disable();
        }
    }
    shifting = false;
}

/* The answer of a form: one-way, routed by its number, the reply naming the tuple when asked for. */
int formPostAnswer(FSMInfo *handle, int32_t event, int32_t value, tuple *t, bool withReply)
{
    if (!handle || event == 0)
        return -1;
    dialogCloseParm reply;
    memset(&reply, 0, sizeof reply);
    reply.dialogTuple = t;
    return guiPostEvent(handle, 0, -1, event, value, withReply ? &reply : nullptr,
                        withReply ? (int32_t)sizeof reply : 0);
}
