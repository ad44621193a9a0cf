/*
 * A user's input to a date picker (the toolkit's or the forms' DateField),
 * as the toolkit delivers it: typing into its text, the focus leaving the
 * text, the calendar dropped down, a day picked there through the calendar's
 * own GTK signals, a double click on a day, Escape, one typed character.
 * For window tests (toolkit_env.h starts the toolkit); the GTK functions are
 * looked up in the process, the tests being built without GTK's headers.
 */
#pragma once

#include "tests/support/pump_events.h"

#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>
#include <wx/calctrl.h>
#include <wx/combo.h>
#include <wx/datectrl.h>
#include <wx/textctrl.h>

namespace dateInput
{

inline wxComboCtrl *comboOf(wxDatePickerCtrl *picker)
{
    for (wxWindow *w : picker->GetChildren())
        if (auto *c = dynamic_cast<wxComboCtrl *>(w))
            return c;
    return nullptr;
}

inline wxCalendarCtrl *calendarOf(wxDatePickerCtrl *picker)
{
    wxComboCtrl *c = comboOf(picker);
    return c && c->GetPopupControl() ? dynamic_cast<wxCalendarCtrl *>(c->GetPopupControl()->GetControl())
                                     : nullptr;
}

inline std::string valueOf(wxDatePickerCtrl *picker)
{
    wxDateTime d = picker->GetValue();
    return d.IsValid() ? std::string(d.FormatISODate().utf8_str()) : "<none>";
}

inline std::string textOf(wxDatePickerCtrl *picker)
{
    return std::string(comboOf(picker)->GetValue().utf8_str());
}

/* The user types: the text changes as the keys put it there. */
inline void type(wxDatePickerCtrl *picker, const char *text)
{
    comboOf(picker)->GetTextCtrl()->SetValue(text);
}

/* The focus leaves the text, as the toolkit tells it. */
inline void leave(wxDatePickerCtrl *picker)
{
    wxTextCtrl *text = comboOf(picker)->GetTextCtrl();
    wxFocusEvent event(wxEVT_KILL_FOCUS, text->GetId());
    event.SetEventObject(text);
    text->GetEventHandler()->ProcessEvent(event);
}

inline void dropDown(wxDatePickerCtrl *picker)
{
    comboOf(picker)->Popup();
    pumpUntil([&] { return comboOf(picker)->IsPopupShown(); }, 5000);
}

/* A GTK call on the calendar's widget, looked up in the process (the tests build without GTK's headers). */
template <typename... Args> inline void gtkCall(const char *name, wxCalendarCtrl *calendar, Args... args)
{
    auto call = (void (*)(void *, Args...))dlsym(RTLD_DEFAULT, name);
    ASSERT_NE(call, nullptr) << name;
    call(calendar->GetHandle(), args...);
}

/* A click on a day of the shown calendar: GTK moves it to the month, then selects the day. */
inline void pick(wxDatePickerCtrl *picker, int day, int month, int year)
{
    wxCalendarCtrl *calendar = calendarOf(picker);
    ASSERT_NE(calendar, nullptr);
    gtkCall("gtk_calendar_select_month", calendar, (unsigned)month - 1, (unsigned)year);
    gtkCall("gtk_calendar_select_day", calendar, (unsigned)day);
}

inline void doubleClickDay(wxDatePickerCtrl *picker)
{
    wxCalendarCtrl *calendar = calendarOf(picker);
    ASSERT_NE(calendar, nullptr);
    auto emit = (void (*)(void *, const char *, ...))dlsym(RTLD_DEFAULT, "g_signal_emit_by_name");
    ASSERT_NE(emit, nullptr);
    emit(calendar->GetHandle(), "day-selected-double-click");
}

inline void escape(wxDatePickerCtrl *picker)
{
    wxCalendarCtrl *calendar = calendarOf(picker);
    ASSERT_NE(calendar, nullptr);
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = WXK_ESCAPE;
    key.SetEventObject(calendar);
    calendar->GetEventHandler()->ProcessEvent(key);
}

/* Whether a typed character reaches the text (the combo's filter lets it through). */
inline bool charPasses(wxDatePickerCtrl *picker, wxChar c)
{
    wxTextCtrl *text = comboOf(picker)->GetTextCtrl();
    wxKeyEvent key(wxEVT_CHAR);
    key.m_keyCode = c;
    key.m_uniChar = c;
    key.SetEventObject(text);
    text->GetEventHandler()->ProcessEvent(key);
    return key.GetSkipped();
}

} // namespace dateInput
