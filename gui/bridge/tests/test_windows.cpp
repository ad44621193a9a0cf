/*
 * The tests' windows (see test_windows.h).  The graph window behaves as the
 * main window does where the bridge relies on it: File, Exit calls
 * Terminate, and its destruction reports the close event to its owner and
 * then leaves the registry through PopGraph.
 */
#include "gui/bridge/tests/test_windows.h"

#include "gui/bridge/gui_handshake.h"

#include <wx/menu.h>
#include <wx/panel.h>

#include <cstdio>

// Turns the bridge's window calls into lines of text that a test can compare. The factory builds
// each window from its setup; most operations then only put their arguments into one line, which
// goes to the shared list and to standard error, for graph windows by way of note, which adds the
// window's id. While a graph window is up, its timer runs the shared tick hook, through which a
// test acts on the windows. The list has no lock, so everything here must stay on one thread.
std::vector<std::string> &windowJournal()
{
    static std::vector<std::string> journal;
    return journal;
}

namespace
{

/* Journal lines also go to standard error, where a test of the whole program reads them. */
void journal(const std::string &line)
{
    windowJournal().push_back(line);
    fprintf(stderr, "journal: %s\n", line.c_str());
}

} // namespace

std::function<void()> &windowTick()
{
    // Starts out empty, which means no work per tick. The reference lets a test assign a hook here
    // and a hook switch itself off by assigning nullptr.
    static std::function<void()> tick;
    return tick;
}

TestGraphWindow::TestGraphWindow(const GraphWindowSetup &s)
    : wxFrame(nullptr, wxID_ANY, s.title, s.position, s.size), setup(s), tick(this)
{
    wxMenu *file = new wxMenu;
    file->Append(wxID_EXIT, "E&xit");
    wxMenuBar *bar = new wxMenuBar;
    bar->Append(file, "&File");
    SetMenuBar(bar);
    CreateStatusBar();
    view = new wxPanel(this);
    Bind(wxEVT_MENU, &TestGraphWindow::OnQuit, this, wxID_EXIT);
    // The hook is looked up again at each tick, so setting or clearing it takes effect on a window
    // already open. The check is needed because calling an empty std::function throws.
    Bind(wxEVT_TIMER, [](wxTimerEvent &) {
        if (windowTick())
            windowTick()();
    });
    tick.Start(50);
    note("created at " + std::to_string(s.position.x) + "," + std::to_string(s.position.y));
}

TestGraphWindow::~TestGraphWindow()
{
    tick.Stop();
    // A negative ownerPlug or a zero closeEvent means no report is wanted. The report carries the
    // graph id, so it is posted before PopGraph gives that id up.
    if (setup.ownerPlug >= 0 && setup.closeEvent)
        guiPostEvent(setup.handle, 0, setup.ownerPlug, setup.closeEvent, setup.graphId);
    wxGetApp().PopGraph(setup.graphId);
    note("destroyed");
}

void TestGraphWindow::note(const std::string &what)
{
    journal("graph " + std::to_string(setup.graphId) + ": " + what);
}

void TestGraphWindow::OnQuit(wxCommandEvent &)
{
    wxGetApp().Terminate();
}

void TestGraphWindow::ShowDetailsPane()
{
    note("show details");
}

void TestGraphWindow::SetStatusLine(const wxString &text)
{
    SetStatusText(text, 0);
    note("status " + std::string(text.utf8_str()));
}

void TestGraphWindow::PerformRefresh(int tab, bool redrawOnly)
{
    note("refresh " + std::to_string(tab) + (redrawOnly ? " redraw" : " reload"));
}

void TestGraphWindow::AddListData(tuple **, int32_t count, bool startupProgress, bool thumbnails)
{
    // Three rows with both flags set on window 1 give "graph 1: rows 3 progress thumbs".
    note("rows " + std::to_string(count) + (startupProgress ? " progress" : "") +
         (thumbnails ? " thumbs" : ""));
}

void TestGraphWindow::UpdateListRow(tuple *)
{
    note("row");
}

void TestGraphWindow::RecordDialogGone()
{
    note("dialog gone");
}

void TestGraphWindow::UpdateSelectTrees(void *)
{
    note("select update");
}

void TestGraphWindow::ResetSelectTrees()
{
    note("select reset");
}

void TestGraphWindow::ResetFilters()
{
    note("filter reset");
}

void TestGraphWindow::FreezeThumb(bool freeze)
{
    note(freeze ? "freeze" : "thaw");
}

void TestGraphWindow::ShowRowLabel(const tuple *, const unsigned char *image, int32_t bytes)
{
    // The first image byte is noted as a number, so a test can tell images apart: 2 bytes starting
    // with 137 give "row label 2 137". A null image leaves that number out; any other must hold at
    // least one byte.
    note("row label " + std::to_string(bytes) + (image ? " " + std::to_string(image[0]) : std::string()));
}

void TestGraphWindow::ResetDetailsPane(bool save, bool keep, bool rebuild)
{
    note(std::string("reset details") + (save ? " save" : "") + (keep ? " keep" : "") +
         (rebuild ? " rebuild" : ""));
}

void TestGraphWindow::SetFilterState(int32_t controlId, bool enable)
{
    note("filter " + std::to_string(controlId) + (enable ? " on" : " off"));
}

void TestGraphWindow::SetMenuState(int32_t itemId, bool enable)
{
    note("menu " + std::to_string(itemId) + (enable ? " on" : " off"));
}

void TestGraphWindow::OnShow(wxCommandEvent &event)
{
    note("show " + std::to_string(event.GetId()));
}

int TestGraphWindow::SetTuple(FSMInfo *, tuple *, int32_t buttonMask)
{
    note("details tuple " + std::to_string(buttonMask));
    return 1;
}

void TestGraphWindow::SetEventIds(const RecordEventIds &ids)
{
    // Only the first id, the close event, stands for the whole set in the journal.
    note("details events " + std::to_string(ids.ids[0]));
}

TestRecordDialog::TestRecordDialog(const RecordDialogSetup &s)
    : wxDialog(nullptr, wxID_ANY, s.title, s.position, wxSize(200, 100), s.style), setup(s)
{
}

TestRecordDialog::~TestRecordDialog()
{
    journal("dialog destroyed");
}

void TestRecordDialog::SetEventIds(const RecordEventIds &e)
{
    // Kept in a public member without a journal line; a test reads the ids from the dialog itself.
    ids = e;
}

void TestRecordDialog::RefreshValues()
{
    journal("dialog refresh");
}

TestListDialog::TestListDialog(const ListDialogSetup &s)
    : wxDialog(s.parent, 10300, s.title, wxDefaultPosition, wxSize(500, 500), s.style), setup(s)
{
}

TestListDialog::~TestListDialog()
{
    journal("list destroyed");
}

void TestListDialog::UpdateEntries(tuple **, int32_t count)
{
    journal("list rows " + std::to_string(count));
}

GraphWindow *TestWindowFactory::CreateGraphWindow(const GraphWindowSetup &setup)
{
    // The factory keeps no pointer to what it builds, so the window's lifetime is in the hands of
    // the caller and the toolkit.
    return new TestGraphWindow(setup);
}

RecordDialog *TestWindowFactory::CreateRecordDialog(const RecordDialogSetup &setup)
{
    return new TestRecordDialog(setup);
}

ListDialog *TestWindowFactory::CreateListDialog(const ListDialogSetup &setup)
{
    return new TestListDialog(setup);
}
