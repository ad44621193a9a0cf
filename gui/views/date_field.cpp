/*
 * The forms' date control (date_field.h).
 *
 * The parts and their order are the toolkit picker's: a borderless control
 * (clipping its child, taking every key) holding a wxComboCtrl that fills it,
 * the combo's text filtered to digits and the format's separators by a
 * validator on the combo, and the calendar (sequential month selection,
 * holidays, a sunken border) in the combo's popup.  The popup here says
 * LazyCreate(), so the combo makes the popup window and the calendar when it
 * first drops down; everything the calendar's creation did at once in the
 * toolkit's picker (the text's validator, the handler of the text losing the
 * focus) is done here when the field is made, and the date the calendar would
 * hold lives in `date` until then.  The best size is the toolkit picker's: the
 * text's size for its text at creation (today's date) plus the button.
 */
#include "gui/views/date_field.h"

#include <wx/calctrl.h>
#include <wx/combo.h>
#include <wx/combobox.h>
#include <wx/dateevt.h>
#include <wx/intl.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

/*
 * The combo of a date field.  At its creation the toolkit's combo asks for the
 * colours of a native combo box, and the toolkit answers by making a GTK
 * combo box inside a window of its own each time, which was most of what a
 * date field cost once its calendar was left for later: those colours are
 * asked for once here and used as the toolkit uses them.  A theme change goes
 * to the toolkit's own handling and asks for them anew.
 */
class DateCombo : public wxComboCtrl
{
  public:
    explicit DateCombo(wxWindow *parent)
    {
        creating = true;
        Create(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize);
        creating = false;
    }

  protected:
    void OnThemeChange() override
    {
        /* Kept for the process (reachable, so no leak), on the main thread only. */
        static wxVisualAttributes *native = nullptr;
        if (!creating || !native) {
            /* A theme change (or the first field): the toolkit's own handling, and the colours anew. */
            delete native;
            native = new wxVisualAttributes(wxComboBox::GetClassDefaultAttributes());
            if (!creating) {
                wxComboCtrl::OnThemeChange();
                return;
            }
        }
        if (!m_hasTcBgCol)
            m_tcBgCol = native->colBg;
        if (!m_hasFgCol)
            SetOwnForegroundColour(native->colFg);
        if (!HasTransparentBackground())
            SetOwnBackgroundColour(GetParent()->GetBackgroundColour());
    }

  private:
    bool creating = false;
};

/* The calendar in the combo's popup, made when the popup first shows. */
class DateFieldCalendar : public wxCalendarCtrl, public wxComboPopup
{
  public:
    explicit DateFieldCalendar(DateField *field) : field(field) {}

    bool LazyCreate() override
    {
        return true;
    }
    bool Create(wxWindow *parent) override
    {
        if (!wxCalendarCtrl::Create(parent, wxID_ANY, wxDefaultDateTime, wxPoint(0, 0), wxDefaultSize,
                                    wxCAL_SEQUENTIAL_MONTH_SELECTION | wxCAL_SHOW_HOLIDAYS | wxBORDER_SUNKEN))
            return false;
        /* What the field was given before there was a calendar. */
        if (field->date.IsValid())
            wxCalendarCtrl::SetDate(field->date);
        if (field->lowest.IsValid() || field->highest.IsValid())
            SetDateRange(field->lowest, field->highest);
        if (field->m_hasFont)
            SetFont(field->GetFont());
        if (field->m_hasFgCol)
            SetForegroundColour(field->GetForegroundColour());
        if (field->m_hasBgCol)
            SetBackgroundColour(field->GetBackgroundColour());
        useSize = wxCalendarCtrl::GetBestSize();
        return true;
    }
    wxSize GetAdjustedSize(int, int, int) override
    {
        return useSize;
    }
    wxWindow *GetControl() override
    {
        return this;
    }
    /* The popup drops down at the text's date; a text that does not read keeps the date it had. */
    void SetStringValue(const wxString &text) override
    {
        wxDateTime d;
        if (!text.empty() && field->Parse(text, &d))
            field->SetDate(d);
    }
    wxString GetStringValue() const override
    {
        return field->TextOf(GetDate());
    }

  private:
    void OnCalendarKey(wxKeyEvent &event)
    {
        if (event.GetKeyCode() == WXK_ESCAPE && !event.HasModifiers())
            Dismiss();
        else
            event.Skip();
    }
    /* A day picked (or a month paged) is written into the text; a double click also closes. */
    void OnSelection(wxCalendarEvent &event)
    {
        field->date = GetDate();
        m_combo->SetText(field->TextOf(GetDate()));
        if (event.GetEventType() == wxEVT_CALENDAR_DOUBLECLICKED)
            Dismiss();
        field->SendDateEvent(GetDate());
    }

    DateField *field;
    wxSize useSize;

    wxDECLARE_EVENT_TABLE();
};

// clang-format off
wxBEGIN_EVENT_TABLE(DateFieldCalendar, wxCalendarCtrl)
    EVT_KEY_DOWN(DateFieldCalendar::OnCalendarKey)
    EVT_CALENDAR_SEL_CHANGED(wxID_ANY, DateFieldCalendar::OnSelection)
    EVT_CALENDAR_PAGE_CHANGED(wxID_ANY, DateFieldCalendar::OnSelection)
    EVT_CALENDAR(wxID_ANY, DateFieldCalendar::OnSelection)
wxEND_EVENT_TABLE()

/* Before the toolkit picker's own table, whose handlers would reach the parts it never made. */
wxBEGIN_EVENT_TABLE(DateField, wxDatePickerCtrl)
    EVT_TEXT(wxID_ANY, DateField::OnText)
    EVT_SIZE(DateField::OnSize)
wxEND_EVENT_TABLE()
    // clang-format on

    DateField::DateField(wxWindow *parent, wxWindowID id, const wxDateTime &initial, const wxPoint &pos,
                         const wxSize &size, long style)
{
    if (!wxControl::Create(parent, id, pos, size, style | wxCLIP_CHILDREN | wxWANTS_CHARS | wxBORDER_NONE,
                           wxDefaultValidator, wxDatePickerCtrlNameStr))
        return;
    InheritAttributes();
    combo = new DateCombo(this);
    combo->SetCtrlMainWnd(this);

    format = wxLocale::GetInfo(wxLOCALE_SHORT_DATE_FMT);
    if (HasFlag(wxDP_SHOWCENTURY))
        format.Replace("%y", "%Y");
    /* Digits and the format's own separators only. */
    wxArrayString allowed;
    for (wxChar c = '0'; c <= '9'; c++)
        allowed.Add(wxString(c, 1));
    for (size_t i = 0; i < format.length(); i++) {
        if (format[i] == '%')
            i++;
        else
            allowed.Add(wxString(format[i], 1));
    }
    wxTextValidator filter(wxFILTER_INCLUDE_CHAR_LIST);
    filter.SetIncludes(allowed);
    combo->SetValidator(filter);

    popup = new DateFieldCalendar(this);
    combo->SetPopupControl(popup);
    if (wxTextCtrl *text = combo->GetTextCtrl())
        text->Bind(wxEVT_KILL_FOCUS, &DateField::OnKillTextFocus, this);

    ShowDate(initial.IsValid() ? initial : wxDateTime::Today());
    SetInitialSize(size);
}

DateField::~DateField() = default;

wxWindow *DateField::Calendar() const
{
    return popup && popup->GetHandle() ? popup->GetControl() : nullptr;
}

wxWindowList DateField::GetCompositeWindowParts() const
{
    wxWindowList parts;
    parts.push_back(combo);
    parts.push_back(Calendar());
    return parts;
}

wxSize DateField::DoGetBestSize() const
{
    if (!combo || !combo->GetTextCtrl())
        return wxControl::DoGetBestSize();
    wxSize button = combo->GetButtonSize();
    wxTextCtrl *text = combo->GetTextCtrl();
    int width = 0;
    text->GetTextExtent(text->GetValue(), &width, nullptr);
    return wxSize(text->GetSizeFromTextSize(width + 1).x + button.x, button.y);
}

bool DateField::Parse(const wxString &text, wxDateTime *out) const
{
    out->ParseFormat(text, format);
    return out->IsValid();
}

wxString DateField::TextOf(const wxDateTime &d) const
{
    return d.IsValid() ? d.Format(format) : wxString();
}

void DateField::SetDate(const wxDateTime &d)
{
    date = d;
    if (wxWindow *calendar = Calendar())
        ((wxCalendarCtrl *)calendar)->SetDate(d);
}

void DateField::ShowDate(const wxDateTime &d)
{
    if (!combo)
        return;
    combo->SetText(TextOf(d));
    if (d.IsValid())
        SetDate(d);
}

void DateField::SendDateEvent(const wxDateTime &d)
{
    wxCalendarEvent selected(this, d, wxEVT_CALENDAR_SEL_CHANGED);
    GetEventHandler()->ProcessEvent(selected);
    wxDateEvent changed(this, d, wxEVT_DATE_CHANGED);
    GetEventHandler()->ProcessEvent(changed);
}

void DateField::SetValue(const wxDateTime &d)
{
    ShowDate(d);
}

wxDateTime DateField::GetValue() const
{
    if (!combo || (HasFlag(wxDP_ALLOWNONE) && combo->GetTextCtrl()->IsEmpty()))
        return wxDateTime();
    return date;
}

void DateField::SetRange(const wxDateTime &lower, const wxDateTime &upper)
{
    lowest = lower;
    highest = upper;
    if (wxWindow *calendar = Calendar())
        ((wxCalendarCtrl *)calendar)->SetDateRange(lower, upper);
}

bool DateField::GetRange(wxDateTime *lower, wxDateTime *upper) const
{
    if (lower)
        *lower = lowest;
    if (upper)
        *upper = highest;
    return lowest.IsValid() || highest.IsValid();
}

/* The text as the user types it goes to the parent as this control's; a text that reads is the value. */
void DateField::OnText(wxCommandEvent &event)
{
    event.SetEventObject(this);
    event.SetId(GetId());
    GetParent()->GetEventHandler()->ProcessEvent(event);
    wxDateTime d;
    if (!combo || !Parse(combo->GetValue(), &d))
        return;
    SetDate(d);
    SendDateEvent(d);
}

void DateField::OnSize(wxSizeEvent &event)
{
    if (combo) {
        wxSize client = GetClientSize();
        combo->SetSize(wxDefaultCoord, wxDefaultCoord, client.x, client.y, 0);
    }
    event.Skip();
}

/* Leaving the text puts it in the short form; a text that does not read leaves the field empty. */
void DateField::OnKillTextFocus(wxFocusEvent &event)
{
    event.Skip();
    wxDateTime before = date, d;
    if (!Parse(combo->GetValue(), &d) && !HasFlag(wxDP_ALLOWNONE))
        d = before;
    combo->SetText(TextOf(d));
    if (!d.IsValid() && HasFlag(wxDP_ALLOWNONE))
        return;
    if ((d.IsValid() && (!before.IsValid() || d != before)) || (!d.IsValid() && before.IsValid())) {
        SetDate(d);
        SendDateEvent(d);
    }
}
