/*
 * Mouse and key events sent to a window's own handler, as the toolkit would
 * deliver them, for window tests that drive a control directly.
 */
#pragma once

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
