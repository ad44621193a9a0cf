/*
 * Mouse, key and control events sent to a window's own handler, as the
 * toolkit would deliver them, for window tests that drive a control directly.
 */
#pragma once

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/event.h>
#include <wx/window.h>

inline void sendMouse(wxWindow *window, wxEventType type, const wxPoint &at, bool ctrl = false)
{
    wxMouseEvent event(type);
    event.SetPosition(at);
    event.SetControlDown(ctrl);
    event.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(event);
}

inline void sendKey(wxWindow *window, int code, wxEventType type = wxEVT_KEY_DOWN)
{
    wxKeyEvent event(type);
    event.m_keyCode = code;
    event.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(event);
}

/* A press of the button `id` inside `top`. */
inline void clickButton(wxWindow *top, int id)
{
    wxWindow *button = top->FindWindow(id);
    ASSERT_NE(button, nullptr) << "button " << id;
    wxCommandEvent ev(wxEVT_BUTTON, id);
    ev.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(ev);
}

/* A click on the check box `id` inside `top`: it flips, then tells its handler (a disabled box too). */
inline void clickCheckBox(wxWindow *top, int id)
{
    auto *box = dynamic_cast<wxCheckBox *>(top->FindWindow(id));
    ASSERT_NE(box, nullptr) << "check box " << id;
    box->SetValue(!box->GetValue());
    wxCommandEvent ev(wxEVT_CHECKBOX, id);
    ev.SetEventObject(box);
    ev.SetInt(box->GetValue() ? 1 : 0);
    box->GetEventHandler()->ProcessEvent(ev);
}
