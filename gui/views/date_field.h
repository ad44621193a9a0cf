/*
 * DateField: the forms' date control, the toolkit's generic date picker
 * (wxDatePickerCtrl on GTK) with its calendar made the first time it drops
 * down.
 *
 * The toolkit's picker makes its calendar, and the popup window around it,
 * with the picker itself: two more windows and a calendar measured for each
 * date field, which made the three date fields the dearest part of a wine's
 * form to open.  This one is built the same way (a borderless control
 * holding a combo control whose text takes the date in the locale's short
 * form with the century, digits and the form's separators only) and keeps
 * the same rules: the value is the calendar's date unless the text is empty;
 * a text that reads as a date moves the value as it is typed; leaving the
 * text puts it in the short form, or empties it when it does not read; the
 * calendar drops down at the text's date, and a day picked there is written
 * into the text.  Until the calendar exists the field holds that date
 * itself, and gives it to the calendar when it makes it.
 *
 * It is a wxDatePickerCtrl, so code that knows the toolkit's picker reads and
 * sets it the same way; it makes none of the toolkit picker's own parts and
 * answers every call that would reach them.
 *
 * Main thread only.
 */
#pragma once

#include <wx/datectrl.h>
#include <wx/datetime.h>

class wxComboCtrl;
class DateFieldCalendar;

class DateField : public wxDatePickerCtrl
{
  public:
    /* Styles as the toolkit's picker takes them (wxDP_ALLOWNONE, wxDP_SHOWCENTURY). */
    DateField(wxWindow *parent, wxWindowID id, const wxDateTime &date, const wxPoint &pos, const wxSize &size,
              long style);
    ~DateField() override;

    void SetValue(const wxDateTime &date) override;
    wxDateTime GetValue() const override;
    void SetRange(const wxDateTime &lower, const wxDateTime &upper) override;
    bool GetRange(wxDateTime *lower, wxDateTime *upper) const override;

    /* The calendar, or null while it has not dropped down yet. */
    wxWindow *Calendar() const;
    wxComboCtrl *Combo() const
    {
        return combo;
    }

  protected:
    wxSize DoGetBestSize() const override;

  private:
    friend class DateFieldCalendar;

    wxWindowList GetCompositeWindowParts() const override;
    /* Shows a date in the text (an invalid one: an empty text) and makes it the value when it is one. */
    void ShowDate(const wxDateTime &date);
    bool Parse(const wxString &text, wxDateTime *date) const;
    wxString TextOf(const wxDateTime &date) const;
    void SetDate(const wxDateTime &date);
    void SendDateEvent(const wxDateTime &date);
    void OnText(wxCommandEvent &event);
    void OnSize(wxSizeEvent &event);
    void OnKillTextFocus(wxFocusEvent &event);

    wxComboCtrl *combo = nullptr;
    DateFieldCalendar *popup = nullptr;
    wxString format;
    /* The calendar's date, kept here while there is no calendar. */
    wxDateTime date;
    wxDateTime lowest, highest;

    wxDECLARE_EVENT_TABLE();
};
