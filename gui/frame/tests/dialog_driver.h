/*
 * Modal dialogs of the main window's commands, ended by the test: a hook
 * that closes message boxes at once (noting them) and lets a file dialog
 * come up, enters the test's path in it and ends it.  Main thread only.
 */
#pragma once

#include "gui/bridge/modal_dialogs.h"

#include <unistd.h>

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

namespace frametest
{

/* What a file dialog was opened with. */
struct FileDialogSeen {
    std::string message, directory, file, wildcard, name;
    long style = 0;
    int shown = 0;
    int modalDepth = 0; /* the command reader's count of running modal calls while it was up */
};

/*
 * While it lives: a file dialog is shown as usual, and the test enters a path in it and ends it
 * (choose, with the command that opens it); a message box is noted by its caption and text and
 * closed with OK at once.
 */
class Dialogs : public wxModalDialogHook
{
  public:
    Dialogs()
    {
        Register();
    }
    ~Dialogs() override
    {
        Unregister();
    }
    /*
     * Runs open (the command that puts up the chooser) and answers the chooser with the path.  The
     * toolkit's chooser takes a path in its own time: the dialog is ended once it reports the path back.
     * When it has not taken it within about ten seconds, the dialog is cancelled (which changes nothing)
     * and the command run again, up to three times: false when the path never got in.
     */
    bool choose(const std::string &path, FileDialogSeen *seen, const std::function<void()> &open,
                int answer = wxID_OK, int filter = -1)
    {
        for (int attempt = 0; attempt < 3; attempt++) {
            *seen = FileDialogSeen();
            wanted = path;
            file = seen;
            fileAnswer = answer;
            filterIndex = filter;
            entered = false;
            open();
            if (entered || answer != wxID_OK)
                return true;
        }
        ADD_FAILURE() << "the file chooser never took " << path;
        return false;
    }
    std::vector<std::string> boxes;
    std::vector<int> boxDepths; /* modalDepth() while each box was up */

  protected:
    int Enter(wxDialog *dialog) override
    {
        if (auto *box = dynamic_cast<wxMessageDialog *>(dialog)) {
            boxes.push_back(box->GetCaption().utf8_string() + ": " + box->GetMessage().utf8_string());
            boxDepths.push_back(modalDepth());
            return wxID_OK;
        }
        auto *chooser = dynamic_cast<wxFileDialog *>(dialog);
        if (!chooser || !file)
            return wxID_NONE;
        file->message = chooser->GetMessage().utf8_string();
        file->directory = chooser->GetDirectory().utf8_string();
        file->wildcard = chooser->GetWildcard().utf8_string();
        file->name = chooser->GetName().utf8_string();
        file->style = chooser->GetWindowStyle();
        file->file = chooser->GetFilename().utf8_string();
        file->modalDepth = modalDepth();
        file->shown++;
        if (filterIndex >= 0)
            chooser->SetFilterIndex(filterIndex);
        file = nullptr;
        chooser->Bind(wxEVT_SHOW, [this, chooser](wxShowEvent &e) {
            e.Skip();
            if (e.IsShown())
                wxTheApp->CallAfter([this, chooser] {
                    chooser->SetPath(wxString::FromUTF8(wanted));
                    waitAndEnd(chooser, 0);
                });
        });
        return wxID_NONE;
    }
    void Exit(wxDialog *) override {}

  private:
    /* A loaded machine (or a sanitizer build) reads the folder slowly, and a path given while the chooser
     * still loads it can be dropped, so it is given again now and then. */
    void waitAndEnd(wxFileDialog *chooser, int tries)
    {
        if (fileAnswer != wxID_OK || chooser->GetPath().utf8_string() == wanted) {
            entered = true;
            chooser->EndModal(fileAnswer);
            return;
        }
        if (tries > 1000) {
            chooser->EndModal(wxID_CANCEL);
            return;
        }
        if (tries % 200 == 199) {
            if (filterIndex >= 0)
                chooser->SetFilterIndex(filterIndex);
            chooser->SetPath(wxString::FromUTF8(wanted));
        }
        wxMilliSleep(10);
        wxTheApp->CallAfter([this, chooser, tries] { waitAndEnd(chooser, tries + 1); });
    }
    std::string wanted;
    FileDialogSeen *file = nullptr;
    int fileAnswer = wxID_OK;
    int filterIndex = -1;
    bool entered = false;
};

/* Runs the main thread's pending calls and idle work until done() holds (bounded: about rounds x 20 ms). */
inline bool settle(const std::function<bool()> &done, int rounds = 500)
{
    for (int i = 0; i < rounds; i++) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
        if (done())
            return true;
        usleep(20 * 1000);
    }
    return done();
}

} // namespace frametest
