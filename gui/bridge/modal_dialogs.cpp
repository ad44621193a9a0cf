/*
 * Modal dialogs (see modal_dialogs.h).  Layout with sizers only; window
 * names are the ones tests and tools look the controls up by ("dialog",
 * "staticText", "hyperlink", "button", "text", "staticLine").
 */
#include "gui/bridge/modal_dialogs.h"

#include "framework/log.h"
#include "gui/bridge/bridge_utils.h"
#include "gui/bridge/gui_handshake.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>

// Puts up message boxes, a text or link dialog, a two-way choice and a progress dialog, and counts
// how many modal calls are under way. The blocking dialogs return ShowModal's button id straight
// to their caller. Progress is different: its dialog lives in a ProgressSlot between calls, and a
// cancel is reported as an event posted to guiMain, not as a return value. Each wait, and each
// progress update, is wrapped in a ModalScope, so work that must not run under an open dialog can
// check modalDepth and continue from the end hook.
LOG_MODULE("guiThread", LOG_ERR | LOG_WARN);

namespace
{

enum { ID_STATIC = 5105 };

// Shared by all scopes. Modal calls can nest because wx handles events while one waits, so this is
// a count, not a flag.
int depth = 0;
void (*endHook)(void) = nullptr;

// Null becomes an empty string, so callers can pass on optional texts unchecked.
wxString utf8(const char *text)
{
    return text ? wxString::FromUTF8(text) : wxString();
}

int messageBox(wxWindow *parent, const char *caption, const char *message, int okOnly, long icon)
{
    // With okOnly the result is wxID_OK; otherwise it is wxID_YES or wxID_NO, with No preselected
    // so that a stray Enter does not agree.
    long style = icon | wxCENTRE | (okOnly ? wxOK : (wxYES_NO | wxNO_DEFAULT));
    wxMessageDialog box(parent, utf8(message), utf8(caption), style);
    ModalScope modal;
    return box.ShowModal();
}

bool isHttps(const char *url)
{
    return url && strncasecmp(url, "https://", 8) == 0 && url[8] != '\0';
}

} // namespace

ModalScope::ModalScope()
{
    depth++;
}

ModalScope::~ModalScope()
{
    // Only the outermost scope calls the hook: with two nested dialogs the count goes 2, 1, 0 and
    // the hook runs once, at 0.
    if (--depth == 0 && endHook)
        endHook();
}

int modalDepth(void)
{
    return depth;
}

void setModalEndHook(void (*hook)(void))
{
    endHook = hook;
}

int infoDialog(wxWindow *parent, const char *caption, const char *message, int okOnly)
{
    return messageBox(parent, caption, message, okOnly, wxICON_INFORMATION);
}

int warnDialog(wxWindow *parent, const char *caption, const char *message, int okOnly)
{
    return messageBox(parent, caption, message, okOnly, wxICON_EXCLAMATION);
}

int errDialog(wxWindow *parent, const char *caption, const char *message, int okOnly)
{
    return messageBox(parent, caption, message, okOnly, wxICON_ERROR);
}

// Text up to the first line break becomes a plain heading, the rest the link's label, or plain
// text when url is not https.
int htmlDialog(wxWindow *parent, const char *title, const char *url, const char *text, bool withClose)
{
    wxDialog dialog(parent, wxID_ANY, utf8(title), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
                    "dialog");
    wxBoxSizer *sizer = new wxBoxSizer(wxVERTICAL);
    /* The caller's text stays as it is: the split works on a copy. */
    std::string all = text ? text : "";
    std::string label = all;
    // For "News\nRead more" the break is at 4: "News" is the heading and substr(5) gives "Read
    // more". Without a break the whole text is the label; later breaks stay in it.
    size_t lineBreak = all.find('\n');
    if (lineBreak != std::string::npos) {
        sizer->Add(new wxStaticText(&dialog, ID_STATIC, wxString::FromUTF8(all.substr(0, lineBreak)),
                                    wxDefaultPosition, wxDefaultSize, 0, "staticText"),
                   0, wxALL, 10);
        label = all.substr(lineBreak + 1);
    }
    if (isHttps(url)) {
        wxHyperlinkCtrl *link =
            new wxHyperlinkCtrl(&dialog, wxID_ANY, wxString::FromUTF8(label), utf8(url), wxDefaultPosition,
                                wxDefaultSize, wxHL_ALIGN_LEFT | wxHL_CONTEXTMENU | wxNO_BORDER, "hyperlink");
        /* Opened through the bridge's browser start (argument vector, checked address), not a shell. */
        std::string target = url;
        // The handler does not call Skip, so wx counts the click as handled and does not open its
        // own browser as well.
        link->Bind(wxEVT_HYPERLINK, [target](wxHyperlinkEvent &) { tolvarOpenUrl(target.c_str()); });
        sizer->Add(link, 0, wxALL, 10);
    } else {
        // A null or empty url just means there is no link, so it is not logged.
        if (url && *url)
            logWarn("Not offering a link that is not https: %s", url);
        sizer->Add(new wxStaticText(&dialog, ID_STATIC, wxString::FromUTF8(label), wxDefaultPosition,
                                    wxDefaultSize, 0, "staticText"),
                   0, wxALL, 10);
    }
    if (withClose) {
        // The stock id wxID_OK lets wxDialog end the modal loop itself, with no handler bound
        // here.
        wxButton *close = new wxButton(&dialog, wxID_OK, "&Close", wxDefaultPosition, wxDefaultSize, 0,
                                       wxDefaultValidator, "button");
        close->SetDefault();
        sizer->Add(close, 0, wxALIGN_CENTER | wxALL, 10);
    }
    dialog.SetSizerAndFit(sizer);
    dialog.Centre(wxBOTH);
    ModalScope modal;
    return dialog.ShowModal();
}

// Returns wxID_OK for Local and wxID_CANCEL for Cloud.
int choiceDialog(wxWindow *parent, const char *title, const char *cloudText, const char *localText)
{
    wxDialog dialog(parent, wxID_ANY, utf8(title), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
                    "dialog");
    wxBoxSizer *outer = new wxBoxSizer(wxHORIZONTAL);
    wxBoxSizer *column = new wxBoxSizer(wxVERTICAL);
    outer->Add(column, 1, wxALL, 5);

    column->Add(new wxStaticText(&dialog, wxID_ANY, utf8(title)), 0, wxALL, 5);
    column->Add(5, 5, 0, wxALL, 5);
    // Two columns, filled row by row: both headings go in first, then the boxes in the same cloud,
    // local order, which keeps each text under its heading.
    wxFlexGridSizer *grid = new wxFlexGridSizer(2);
    grid->Add(new wxStaticText(&dialog, ID_STATIC, "Cloud Version"), 0, wxALL, 5);
    grid->Add(new wxStaticText(&dialog, ID_STATIC, "Local Version"), 0, wxALL, 5);
    for (const char *version : {cloudText, localText}) {
        wxTextCtrl *box =
            new wxTextCtrl(&dialog, wxID_ANY, utf8(version), wxDefaultPosition, wxSize(400, 200),
                           wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator, "text");
        grid->Add(box, 0, wxALL, 5);
    }
    column->Add(grid, 0, wxALL, 5);
    column->Add(
        new wxStaticLine(&dialog, ID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"),
        0, wxEXPAND | wxALL, 5);
    wxBoxSizer *buttons = new wxBoxSizer(wxHORIZONTAL);
    // Escape and the title bar's close box also end a wxDialog with wxID_CANCEL, so the caller
    // sees them as Cloud.
    wxButton *cloud = new wxButton(&dialog, wxID_CANCEL, "Cloud", wxDefaultPosition, wxDefaultSize, 0,
                                   wxDefaultValidator, "button");
    wxButton *local = new wxButton(&dialog, wxID_OK, "Local", wxDefaultPosition, wxDefaultSize, 0,
                                   wxDefaultValidator, "button");
    local->SetDefault();
    buttons->Add(cloud, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    buttons->Add(local, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    column->Add(buttons, 0, wxALIGN_CENTER | wxALL, 5);

    dialog.SetSizer(outer);
    // Fits the dialog to its contents and makes that its minimum size.
    outer->SetSizeHints(&dialog);
    dialog.Centre(wxBOTH);
    ModalScope modal;
    return dialog.ShowModal();
}

ProgressSlot::~ProgressSlot()
{
    // The slot owns its dialog. Destroy, not delete, is wx's way to remove a top-level window, as
    // events for it may still be pending.
    if (dialog)
        dialog->Destroy();
}

// A slot holds one dialog at a time, so a second create replaces the first. A cancelEvent of 0
// means the dialog gets no Cancel button.
int createProgress(wxWindow *parent, ProgressSlot &slot, const char *title, const char *message, int maximum,
                   int32_t cancelEvent)
{
    if (slot.dialog) {
        /* A progress dialog refuses a close while it runs: it is hidden and destroyed. */
        slot.dialog->Hide();
        slot.dialog->Destroy();
        slot.dialog = nullptr;
    }
    int style = wxPD_APP_MODAL | wxPD_AUTO_HIDE | (cancelEvent ? wxPD_CAN_ABORT : 0);
    // The range must be positive, so a maximum of 0 or less becomes 1.
    slot.dialog = new wxProgressDialog(utf8(title), utf8(message), maximum > 0 ? maximum : 1, parent, style);
    slot.cancelEvent = cancelEvent;
    // Cleared for each new dialog, or a cancel of the previous one would silence this one's.
    slot.abortPosted = false;
    return 0;
}

int updateProgress(ProgressSlot &slot, const char *message, int value)
{
    if (!slot.dialog) {
        logWarn("No progress dialog up");
        return 0;
    }
    bool goOn;
    {
        /* Update lets the toolkit handle events: commands may arrive meanwhile,
         * and window-destroying ones wait until it returns. */
        ModalScope modal;
        // Returns false once the user has pressed Cancel.
        goOn = slot.dialog->Update(value, utf8(message));
    }
    // Update keeps returning false after a cancel, so the flag limits it to one event per dialog.
    // The function still returns 0; the event is the only notice.
    if (!goOn && slot.cancelEvent && !slot.abortPosted) {
        slot.abortPosted = true;
        guiPostEvent(guiMainHandle(), 0, -1, slot.cancelEvent, 0);
    }
    return 0;
}

int closeProgress(ProgressSlot &slot)
{
    if (!slot.dialog)
        logWarn("No progress dialog up");
    return 0;
}
