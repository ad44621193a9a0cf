/*
 * The application object, its command reader and its window registry (see
 * gui_app.h).  Everything here runs on the main thread; the framework thread
 * reaches it only through the command channel, whose callbacks queue one
 * toolkit event per record (CallAfter), and through the handshake
 * semaphores.
 *
 * A command that shows a modal dialog runs a nested event loop, inside which
 * later commands are read and carried out.  Commands that destroy a window or
 * end the program (4, 18, 31, 34) are held while any modal call runs and
 * carried out, in order, when the outermost one has returned; windows are
 * looked up by id again then, never kept across a modal call.
 *
 * The splash screen closes once the framework reported its start-up done
 * (initDone), the first list data has been handled (firstReset) and its
 * two-second timer has run out, whichever comes last.  Record dialogs
 * without a host window that arrive meanwhile wait in arrival order and are
 * all shown when it closes.  A record or list dialog a command opens comes
 * up raised above the other windows, with the focus.  What the start waits
 * for (a cellar file another program keeps locked) is shown on the splash
 * screen, below its picture.
 */
#include "gui/bridge/gui_app.h"
#include "gui/bridge/toolkit_assert.h"

#include "framework/event_manager.h"
#include "framework/log.h"
#include "gui/bridge/bridge_utils.h"
#include "gui/bridge/gui_channel.h"
#include "gui/bridge/gui_handshake.h"
#include "gui/bridge/gui_main.h"
#include "gui/bridge/modal_dialogs.h"
#include "gui/bridge/scroll_bars.h"
#include "gui/bridge/toolkit_animations.h"
#include "platform/platform.h"

#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/splash.h>
#include <wx/stdpaths.h>
#include <wx/tokenzr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Runs the window side of the program from start to exit and turns the framework's command records
// into windows, dialogs and refreshes. guiApp_run creates the MyApp object and enters the toolkit;
// OnInit opens the command channel before it starts the framework, because the framework connects
// to it. A record read by OnSocketEvent goes straight to CarryOut or, during a modal call,
// possibly into the held queue first. Windows come from the window factory, which has to be set
// before the first command that builds one, and are entered in the registry under the id that
// later commands name. Answers travel back as posted events.
LOG_MODULE("guiThread", LOG_ERR | LOG_WARN);

// The cast relies on guiApp_run having installed a MyApp as the toolkit's instance. There is no
// object before that call or after wxEntry has returned, which is why guiApp_startNotice tests the
// instance first.
MyApp &wxGetApp()
{
    return *static_cast<MyApp *>(wxApp::GetInstance());
}

namespace
{

enum {
    SPLASH_MS = 2000,
    SHUTDOWN_WAIT_MS = 10000,
    LARGE_LIST_ROWS = 10000,
    SNAPSHOT_MENU_ID = 6024,
    LIST_DIALOG_ID = 10300,
};

// Borrowed, not owned: nothing here deletes it. While it is null, each command that would build a
// window logs an error or is skipped.
WindowFactory *windowFactory = nullptr;
wxString installPrefix;
guiSnapshotRegistration snapshot;
// Kept outside MyApp because wxEntry has already deleted the application object when guiApp_run
// reads it for the exit code.
bool startupFailed = false;

wxString utf8(const char *text)
{
    return text ? wxString::FromUTF8(text) : wxString();
}

// GUI_RESTART is not in this set: Restart destroys no window, and when it succeeds it leaves
// through _exit, so no dialog code further down the stack runs again.
bool destroysWindows(int32_t code)
{
    return code == GUI_DELETE_DIALOG || code == GUI_DELETE_GRAPH || code == GUI_DELETE_LIST ||
           code == GUI_EXIT;
}

/* A dialog opens above the window it was asked from, with the focus, as the window manager would give a
 * new window its user asked for. */
void showRaised(wxDialog *dialog)
{
    dialog->Show();
    dialog->Raise();
}

// The position in the array tells a dialog which button an id belongs to, so the order must not
// change. With lastUserButton false the tenth slot is 0; CloseSplash asks for that when it builds
// the dialogs it held back.
RecordEventIds eventIdsOf(const GuiCommand &c, bool lastUserButton)
{
    return RecordEventIds{{c.event, c.deleteEvent, c.prevEvent, c.nextEvent, c.reservedEvents[0],
                           c.reservedEvents[1], c.reservedEvents[2], c.reservedEvents[3], c.userEvent1,
                           lastUserButton ? c.userEvent2 : 0}};
}

} // namespace

// The reference is to the module's own record, so a caller that keeps it sees later registrations
// and type changes.
const guiSnapshotRegistration &guiApp_snapshot(void)
{
    return snapshot;
}

void guiApp_registerSnapshot(const guiSnapshotRegistration &registration)
{
    snapshot = registration;
}

void guiApp_setSnapshotType(int32_t typeIndex)
{
    snapshot.typeIndex = typeIndex;
}

void guiApp_setWindowFactory(WindowFactory *factory)
{
    windowFactory = factory;
}

// OnInit reads the prefix, so it has to be set before guiApp_run to have an effect.
void guiApp_setInstallPrefix(const char *prefix)
{
    installPrefix = prefix ? wxString::FromUTF8(prefix) : wxString();
}

// Looks in a data folder beside the executable first, then in the installed data directory. For
// /opt/x/prog and splash.png the first candidate is /opt/x/data/splash.png. The result is empty
// when neither file exists, so callers test for that.
wxString guiApp_dataFile(const wxString &name)
{
    char self[4096];
    if (plat_selfExecutable(self, sizeof self) == 0) {
        wxFileName beside(wxString::FromUTF8(self));
        beside.AppendDir("data");
        beside.SetFullName(name);
        if (beside.FileExists())
            return beside.GetFullPath();
    }
    wxFileName installed(wxStandardPaths::Get().GetDataDir(), name);
    return installed.FileExists() ? installed.GetFullPath() : wxString();
}

// The order matters: the application object must be installed before wxEntry, which would
// otherwise look for another way to create one. The work folder goes only after wxEntry, since
// OnExit, which waits for the framework thread, runs inside it.
int guiApp_run(int argc, char **argv, const guiAppConfig &config)
{
    startupFailed = false;
    /* A toolkit assertion is logged: its box would only offer the user to end the program. */
    toolkitAssert_logInstead();
    scrollBars_takeTheirOwnRoom();
    wxApp::SetInstance(new MyApp(config));
    int rc = wxEntry(argc, argv);
    tolvarRemoveWorkDir();
    // A failed start gives 1 even if OnInit had succeeded and the main loop ended normally, as it
    // does after OnConnectTimeout.
    return startupFailed ? 1 : rc;
}

// A wait of zero or less in the configuration means the default. The corrected value serves both
// OnInit's wait for the framework and the connection timer.
MyApp::MyApp(const guiAppConfig &cfg) : config(cfg), connectTimer(this)
{
    if (config.startupWaitMs <= 0)
        config.startupWaitMs = GUI_STARTUP_WAIT_MS;
}

// Always returns false, so that OnInit can report the failure and refuse to start in one
// statement. The flag is set before the box opens, and the call returns only when the user has
// closed the box.
bool MyApp::FailStartup(const char *why)
{
    logError("%s", why);
    startupFailed = true;
    {
        wxMessageDialog box(nullptr, wxString::FromUTF8(why), "corkLedger", wxOK | wxICON_ERROR | wxCENTRE);
        ModalScope modal;
        box.ShowModal();
    }
    return false;
}

// Sets up in a fixed order: image handlers before the splash picture is loaded, the channel before
// the framework is started, and the connection timer last. Returning false makes wxEntry end
// without entering the main loop and without calling OnExit.
bool MyApp::OnInit()
{
    tolvarRegisterImageHandlers();
    if (!toolkitAnimations_off())
        logWarn("The toolkit has no animation setting: its animations stay on");
    logInfo("Initing...");
    registry.clear();
    graphPresent = initDone = firstReset = false;
    splash = nullptr;
    splashTimer = nullptr;
    savedDialogs.clear();
    held.clear();
    if (config.appName)
        SetAppName(config.appName);
    /* A program copied out of its <prefix>/bin/ still finds the files installed for it. */
    wxStandardPaths &paths = wxStandardPaths::Get();
    if (!installPrefix.empty() && !wxDirExists(paths.GetDataDir()))
        paths.SetInstallPrefix(installPrefix);
    if (!wxApp::OnInit())
        return false;
    setModalEndHook(&MyApp::ModalEnded);

    wxString splashFile = guiApp_dataFile("splash.png");
    wxImage picture;
    if (!splashFile.empty() && picture.LoadFile(splashFile)) {
        // The toolkit's own timeout is switched off because the splash screen has to stay until
        // start-up is done, not just for a fixed time; splashTimer only sets the shortest time it
        // is shown.
        splash = new wxSplashScreen(wxBitmap(picture), wxSPLASH_CENTRE_ON_SCREEN | wxSPLASH_NO_TIMEOUT, 0,
                                    nullptr, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                    wxSIMPLE_BORDER | wxSTAY_ON_TOP | wxFRAME_NO_TASKBAR);
        /* A click or a key on the splash screen closes it by itself: forget it then, so the timer and the
         * end of start-up do not close it a second time. */
        splash->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent &event) {
            // closingSplash is true while CloseSplash itself closes the window, so only a close by
            // the user gets in here. Clearing the pointer first makes the queued CloseSplash skip
            // the window and go on to the dialogs waiting for it.
            if (event.GetEventObject() == splash && !closingSplash) {
                splash = nullptr;
                CallAfter([this] { CloseSplash(); }); /* the dialogs held for it come up now */
            }
            event.Skip();
        });
        splashTimer = new wxTimer(this);
        // Both timers send their events to this object, so each handler is bound to its timer's
        // id; without it a tick of one would reach the other's handler.
        Bind(wxEVT_TIMER, &MyApp::OnTimer, this, splashTimer->GetId());
        splashTimer->StartOnce(SPLASH_MS);
        logInfo("Splash screen up");
    } else {
        logInfo("No splash screen");
    }

    /* The channel's callbacks run on the framework thread under its lock: they only queue. */
    guiChannelListener listener = {
        [](void *app) { static_cast<MyApp *>(app)->CallAfter(&MyApp::OnServerEvent); },
        [](void *app) { static_cast<MyApp *>(app)->CallAfter(&MyApp::OnSocketEvent); },
        this,
    };
    if (guiChannel_listen(&listener) != 0) {
        logError("Cannot open the command channel");
        return false;
    }
    // OnServerEvent refuses a connection while this is false, so it is set before the framework
    // starts.
    listening = true;
    logInfo("Server listening");

    if (config.start && config.start(argc, argv) != 0)
        return FailStartup("corkLedger could not start: its framework failed to start.");
    // Blocks the main thread, with no event loop running yet. Anything the framework queues with
    // CallAfter meanwhile is handled only after OnInit has returned and the loop runs.
    int waited = guiHandshake_waitFrameworkReady(config.startupWaitMs);
    if (waited != 0)
        return FailStartup("corkLedger could not start: its framework did not get ready in time.");

    // The request is posted before the framework is released, so it is already waiting when the
    // framework goes on. The connection itself arrives later through OnServerEvent, and
    // connectTimer limits how long that may take.
    guiPostToGuiMain(GUI_EV_CREATE_CONN, 0);
    guiHandshake_releaseFramework();
    Bind(wxEVT_TIMER, &MyApp::OnConnectTimeout, this, connectTimer.GetId());
    connectTimer.StartOnce(config.startupWaitMs);
    // Without this the toolkit would leave the main loop when the last top-level window is
    // deleted, for example between the splash screen and the first graph window. The loop ends
    // through ExitMainLoop instead.
    SetExitOnFrameDelete(false);
    return true;
}

// Ends a start in which OnServerEvent never completed. Marking the program as terminated and
// posting the shutdown event are both needed: the event tells the framework to stop, and the flag
// makes OnExit wait for it.
void MyApp::OnConnectTimeout(wxTimerEvent &)
{
    if (connected || terminated)
        return;
    FailStartup("corkLedger could not start: the window side never got its connection.");
    if (splash)
        CloseSplash();
    terminated = true;
    guiPostEvent(guiMainHandle(), 0, -1, GUI_EV_SHUTDOWN, 0);
    ExitMainLoop();
}

// The hook is removed first, because ModalEnded uses the application object, which is about to go.
// The channel is closed only after the wait for the framework thread, as its callbacks run on that
// thread and use this object. When the 10 seconds run out the thread is not joined, since a join
// could block without end.
int MyApp::OnExit()
{
    setModalEndHook(nullptr);
    /* The framework thread was told to stop (2051); join it, but never wait for ever. */
    if (terminated && guiHandshake_waitShutdown(SHUTDOWN_WAIT_MS) == 0)
        tolvarJoin();
    else if (terminated)
        logError("The framework thread did not stop within %d s", SHUTDOWN_WAIT_MS / 1000);
    guiChannel_close();
    delete splashTimer;
    splashTimer = nullptr;
    return wxApp::OnExit();
}

// Second half of the start-up handshake: OnInit released the framework once to let it connect, and
// this releases it again once the connection is accepted. When accepting fails, connectTimer keeps
// running, so OnConnectTimeout ends the start.
void MyApp::OnServerEvent()
{
    logInfo("Got connection");
    if (!listening || guiChannel_accept() != 0) {
        logError("Couldn't accept a new connection");
        return;
    }
    logInfo("New client connection accepted");
    connected = true;
    connectTimer.Stop();
    guiPostToGuiMain(GUI_EV_CONNECTED, 0);
    guiHandshake_releaseFramework();
}

// The timer fires once. If a flag is still missing then, nothing happens here, and the command
// that sets the last flag closes the splash screen through CloseSplashIfDone.
void MyApp::OnTimer(wxTimerEvent &)
{
    logTrace("Timer gone off (%d, %d)", initDone, firstReset);
    if (!splash || !initDone || !firstReset)
        return;
    CloseSplash();
}

/* The words of line broken into lines no wider than width in dc's font (a word wider than that is cut). */
static wxString wrapped(wxDC &dc, const wxString &line, int width)
{
    wxString out, current;
    auto fits = [&](const wxString &text) { return dc.GetTextExtent(text).GetWidth() <= width; };
    auto flush = [&] {
        if (!out.empty())
            out += '\n';
        out += current;
        current.clear();
    };
    wxStringTokenizer words(line, " ", wxTOKEN_STRTOK);
    while (words.HasMoreTokens()) {
        wxString word = words.GetNextToken();
        wxString joined = current.empty() ? word : current + " " + word;
        if (fits(joined)) {
            current = joined;
            continue;
        }
        if (!current.empty())
            flush();
        // Cuts off the longest beginning that fits, until the rest fits. With room for four
        // equally wide letters, abcdefghij becomes abcd, efgh and ij; the last piece stays in
        // current, so the next word can join it. At least one character is taken each time, so the
        // loop ends even when not one character fits.
        while (!fits(word) && word.length() > 1) {
            size_t n = word.length() - 1;
            while (n > 1 && !fits(word.Left(n)))
                n--;
            current = word.Left(n);
            flush();
            word = word.Mid(n);
        }
        current = word;
    }
    if (!current.empty())
        flush();
    return out;
}

// Draws the line into a copy of the splash picture and hands the copy to the splash window.
// Nothing happens without a splash window.
void MyApp::ShowOnSplash(const wxString &line)
{
    wxSplashScreenWindow *window = splash ? splash->GetSplashWindow() : nullptr;
    if (!window)
        return;
    // The picture is fetched once, before any text is drawn on it. Taking the window's bitmap each
    // time would paint a new line over the band of the previous one.
    if (!splashPicture.IsOk())
        splashPicture = window->GetBitmap();
    splashLine = line;
    if (!splashPicture.IsOk())
        return;
    wxBitmap shown(splashPicture.GetWidth(), splashPicture.GetHeight());
    {
        // The inner block ends the drawing context before the bitmap is used: a bitmap must not
        // still be selected into a memory context when it is given to a window.
        wxMemoryDC dc(shown);
        dc.DrawBitmap(splashPicture, 0, 0);
        wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
        // One point smaller than the system font, but sizes of 9 and below stay as they are: 11
        // becomes 10, 9 stays 9.
        font.SetPointSize(font.GetPointSize() > 9 ? font.GetPointSize() - 1 : font.GetPointSize());
        dc.SetFont(font);
        int margin = dc.GetCharWidth();
        wxString text = wrapped(dc, line, shown.GetWidth() - 2 * margin);
        wxSize size = dc.GetMultiLineTextExtent(text);
        int top = shown.GetHeight() - size.GetHeight() - margin;
        /* A dark band under the text keeps it readable on any picture. */
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(wxColour(30, 16, 16)));
        // The band reaches half a margin above the text and down to the lower edge. With a picture
        // 300 high, text 20 high and a margin of 8, top is 272, and the band starts at 268 and is
        // 32 high.
        dc.DrawRectangle(0, top - margin / 2, shown.GetWidth(), shown.GetHeight() - top + margin / 2);
        dc.SetTextForeground(wxColour(240, 220, 190));
        dc.DrawLabel(text, wxRect(margin, top, shown.GetWidth() - 2 * margin, size.GetHeight()),
                     wxALIGN_CENTRE_HORIZONTAL | wxALIGN_TOP);
    }
    window->SetBitmap(shown);
    window->Refresh();
    // Paints at once instead of at the next idle moment, so the line shows even if the main thread
    // is busy right afterwards.
    window->Update();
}

// With the splash screen gone the line goes to the status line of the first graph window, and it
// is dropped when that window does not exist either.
void MyApp::StartNotice(const wxString &line)
{
    if (splash) {
        ShowOnSplash(line);
        return;
    }
    if (GraphWindow *w = FindGraph(GUI_GRAPH_ID_FIRST))
        w->SetStatusLine(line);
}

// Returns what the splash window shows now, including a line drawn by ShowOnSplash, or a null
// bitmap when there is no splash screen.
wxBitmap MyApp::SplashBitmap() const
{
    wxSplashScreenWindow *window = splash ? splash->GetSplashWindow() : nullptr;
    return window ? window->GetBitmap() : wxNullBitmap;
}

// May be called off the main thread: the text is copied into a string before the call returns, and
// the drawing is queued for the main thread. Null counts as an empty line; without an application
// object the notice is dropped.
void guiApp_startNotice(const char *text)
{
    wxString line = wxString::FromUTF8(text ? text : "");
    if (wxAppConsole *app = wxAppConsole::GetInstance())
        app->CallAfter([line] { wxGetApp().StartNotice(line); });
}

// Also runs with splash already null, after the user closed it; then only the stored picture is
// dropped and the waiting dialogs are shown.
void MyApp::CloseSplash()
{
    if (splash) {
        closingSplash = true;
        splash->Close(true);
        splash->Destroy();
        closingSplash = false;
        splash = nullptr;
    }
    splashPicture = wxNullBitmap;
    logInfo("Splash screen closed");
    std::vector<GuiCommand> waiting;
    // The list is emptied before the first dialog is built, so a second call finds nothing to show
    // twice, and a command held meanwhile cannot disturb the loop.
    waiting.swap(savedDialogs);
    for (const GuiCommand &c : waiting) {
        RecordDialogSetup setup = {c.handle,          (tuple *)c.data,       c.value, utf8(c.title), nullptr,
                                   wxDefaultPosition, wxDEFAULT_DIALOG_STYLE};
        RecordDialog *d = windowFactory ? windowFactory->CreateRecordDialog(setup) : nullptr;
        // A dialog that cannot be built is skipped, and the others still come up.
        if (!d)
            continue;
        d->SetEventIds(eventIdsOf(c, false));
        PushDialog(c.target, d);
        logInfo("Showing held dialog %d", c.target);
        showRaised(d->DialogWindow());
    }
}

/* Closes the splash screen when the flags are set and its timer has run out. */
void MyApp::CloseSplashIfDone()
{
    if (splash && initDone && firstReset && splashTimer && !splashTimer->IsRunning())
        CloseSplash();
}

// Works in two steps. While a graph window is present, a call closes the dialogs and the last
// registered graph window, clears graphPresent and returns with the main loop still running. A
// call without one posts the shutdown event and leaves the loop. Once terminated is set, further
// calls do nothing.
int MyApp::Terminate()
{
    if (terminated)
        return 0;
    logInfo("Called, graphPresent = %d", graphPresent);
    if (graphPresent) {
        GraphWindow *last = nullptr;
        for (const WindowEntry &e : registry) {
            if (e.kind == KIND_GRAPH)
                last = e.graph;
            wxDialog *w = e.kind == KIND_LIST                 ? e.list->DialogWindow()
                          : e.kind == KIND_DIALOG && e.dialog ? e.dialog->DialogWindow()
                                                              : nullptr;
            if (w) {
                w->Close(true);
                w->Destroy();
            }
        }
        // Only the graph entries stay registered: the dialogs and lists have just been destroyed,
        // and their pointers must not be found again. A graph entry leaves through PopGraph, which
        // also has the framework free its storage.
        std::vector<WindowEntry> graphs;
        for (const WindowEntry &e : registry)
            if (e.kind == KIND_GRAPH)
                graphs.push_back(e);
        registry.swap(graphs);
        if (last)
            last->FrameWindow()->Close(true);
        graphPresent = false;
        return 0;
    }
    listening = false;
    guiPostEvent(guiMainHandle(), 0, -1, GUI_EV_SHUTDOWN, 0);
    terminated = true;
    ExitMainLoop();
    return 0;
}

// Replaces the program by a fresh process. On success it does not return; when the new process
// cannot be started, this one goes on running and keeps its work folder.
void MyApp::Restart()
{
    listening = false;
    /* The same program, by its own image: no shell, no descriptor but the standard three. */
    char *args[] = {(char *)(config.appName ? config.appName : "corkLedger"), nullptr};
    if (plat_processSpawnClean("/proc/self/exe", args) != 0) {
        logError("CreateProcess failed (%d)", plat_lastError());
        return;
    }
    tolvarRemoveWorkDir(); /* the new process makes its own */
    // _exit runs no exit handlers and does not flush the standard streams, so log lines still in
    // the buffers would be lost without these two calls.
    fflush(stderr);
    fflush(stdout);
    _exit(1);
}

/* ---- window registry --------------------------------------------------------- */

void MyApp::PushDialog(int32_t id, RecordDialog *dialog)
{
    registry.push_back(WindowEntry{KIND_DIALOG, id, dialog, nullptr, nullptr});
}

void MyApp::PushList(int32_t id, ListDialog *list)
{
    registry.push_back(WindowEntry{KIND_LIST, id, nullptr, list, nullptr});
}

void MyApp::PushGraph(int32_t guiId, GraphWindow *window)
{
    registry.push_back(WindowEntry{KIND_GRAPH, guiId, nullptr, nullptr, window});
}

// Accepts a plain window id or a details pane's host id, which is the window's id plus
// GUI_DETAILS_HOST_BASE: base plus 2 finds window 2, just as 2 does. Returns null when the window
// is not registered.
GraphWindow *MyApp::FindGraph(int32_t id)
{
    if (id > GUI_DETAILS_HOST_BASE)
        id -= GUI_DETAILS_HOST_BASE;
    for (const WindowEntry &e : registry)
        if (e.kind == KIND_GRAPH && e.id == id)
            return e.graph;
    return nullptr;
}

// Null has two meanings, which withoutWindow separates: true for an id shown in a details pane,
// false for an id that is not registered. The flag is written on every path.
RecordDialog *MyApp::FindDialog(int32_t id, bool *withoutWindow)
{
    for (const WindowEntry &e : registry)
        if (e.kind == KIND_DIALOG && e.id == id) {
            *withoutWindow = e.dialog == nullptr;
            return e.dialog;
        }
    *withoutWindow = false;
    return nullptr;
}

ListDialog *MyApp::FindList(int32_t id)
{
    for (const WindowEntry &e : registry)
        if (e.kind == KIND_LIST && e.id == id)
            return e.list;
    return nullptr;
}

// Removes the first entry with this id and leaves the window alone; hiding and destroying it is
// the caller's part. An unknown id is ignored.
void MyApp::PopDialog(int32_t id)
{
    for (auto it = registry.begin(); it != registry.end(); ++it)
        if (it->kind == KIND_DIALOG && it->id == id) {
            registry.erase(it);
            return;
        }
}

void MyApp::PopList(int32_t id)
{
    for (auto it = registry.begin(); it != registry.end(); ++it)
        if (it->kind == KIND_LIST && it->id == id) {
            registry.erase(it);
            return;
        }
}

// The event to free the graph's storage is posted only when an entry was found, so a second call
// for the same window does not ask for it again.
void MyApp::PopGraph(int32_t guiId)
{
    logInfo("Called for gui_id %d", guiId);
    for (auto it = registry.begin(); it != registry.end(); ++it)
        if (it->kind == KIND_GRAPH && it->id == guiId) {
            registry.erase(it);
            logInfo("Freeing graph storage");
            guiPostToGuiMain(GUI_EV_FREE_GRAPH, guiId);
            return;
        }
}

/* ---- the command reader ------------------------------------------------------ */

void MyApp::OnSocketEvent()
{
    logTrace("wxSOCKET_INPUT");
    GuiCommand c;
    int got = guiChannel_read(&c);
    if (got < 0) {
        logInfo("wxSOCKET_LOST");
        logWarn("Deleting socket");
        return;
    }
    if (got == 0)
        return;
    logTrace("Socket Message = %d", c.code);
    if (modalDepth() > 0 && destroysWindows(c.code)) {
        held.push_back(c);
        return;
    }
    CarryOut(c);
}

// Runs while the code that opened the dialog is still on the stack. The held commands are
// therefore queued, not run here, so that this code has returned before its windows may be
// destroyed.
void MyApp::ModalEnded()
{
    MyApp &app = wxGetApp();
    if (!app.held.empty())
        app.CallAfter(&MyApp::RunHeldCommands);
}

// The depth is tested again before each command, because carrying one out may open a modal dialog;
// the rest then waits for that one to end.
void MyApp::RunHeldCommands()
{
    while (!held.empty() && modalDepth() == 0) {
        // Copied and removed before it is carried out: CarryOut may run a nested event loop that
        // appends to held, which would make a reference into the vector invalid.
        GuiCommand c = held.front();
        held.erase(held.begin());
        CarryOut(c);
    }
}

// Sends the framework 1 when the user chose the button yesId and 0 for any other way out of the
// dialog. An event number of 0 means that no answer is wanted.
void MyApp::Reply(const GuiCommand &c, int result, int yesId)
{
    if (c.event != 0)
        guiPostEvent(c.handle, 0, c.replyPlug, c.event, result == yesId ? 1 : 0);
}

// Declares w and leaves the enclosing switch when the window is not found. It must stand directly
// in a case, not inside a loop, where break would only end the loop, and the case needs its own
// braces for the declaration.
#define WINDOW_OR_WARN(w, id)                                                                                \
    GraphWindow *w = FindGraph(id);                                                                          \
    if (!w) {                                                                                                \
        logWarnAs("OnSocketEvent", "Cannot find graph with id %d", (int)(id));                               \
        break;                                                                                               \
    }

void MyApp::CarryOut(const GuiCommand &c)
{
    bool withoutWindow = false;
    switch (c.code) {
    case GUI_MESSAGE: logInfoAs("OnSocketEvent", "Message: %s", c.data ? (const char *)c.data : ""); break;
    case GUI_STATUS_LINE: {
        logInfoAs("OnSocketEvent", "Status Line: %s, graph: %d", c.data ? (const char *)c.data : "",
                  c.target);
        WINDOW_OR_WARN(w, c.target);
        w->SetStatusLine(utf8((const char *)c.data));
        break;
    }
    case GUI_CREATE_DIALOG: RecordDialogCommand(c); break;
    case GUI_UPDATE_DIALOG: {
        // An id shown in a details pane has no dialog to refresh and is passed over without a
        // warning.
        RecordDialog *d = FindDialog(c.target, &withoutWindow);
        if (d)
            d->RefreshValues();
        else if (!withoutWindow)
            logWarnAs("OnSocketEvent", "Cannot find dialog with id %d", c.target);
        break;
    }
    // The window is hidden at once, while Destroy may delete it only later, when its pending
    // events are done. An id without a window just loses its registry entry. A missing id is
    // reported only while a graph window is present, because Terminate drops the dialog entries
    // itself and deletes for them may still follow.
    case GUI_DELETE_DIALOG: {
        RecordDialog *d = FindDialog(c.target, &withoutWindow);
        if (d) {
            d->DialogWindow()->Hide();
            d->DialogWindow()->Destroy();
            for (const WindowEntry &e : registry)
                if (e.kind == KIND_GRAPH && e.graph)
                    e.graph->RecordDialogGone();
        }
        if (d || withoutWindow)
            PopDialog(c.target);
        else if (graphPresent)
            logWarnAs("OnSocketEvent", "Cannot find dialog with id %d", c.target);
        break;
    }
    case GUI_CLEAR_DIALOG:
        if (GraphWindow *w = FindGraph(c.host))
            w->ResetDetailsPane(c.value != 0, false, false);
        break;
    case GUI_INFO_DIALOG:
    case GUI_WARN_DIALOG:
    case GUI_ERR_DIALOG: MessageBoxCommand(c); break;
    case GUI_PROGRESS_DIALOG:
    case GUI_PROGRESS_UPD:
    case GUI_PROGRESS_CLOSE: {
        // The three progress commands share one lookup: the state of the progress display belongs
        // to the host window's view, so without that window there is nothing to create, update or
        // close.
        GraphWindow *w = FindGraph(c.host);
        if (!w) {
            logWarnAs("OnSocketEvent", "Cannot find window for progress dialog");
            break;
        }
        GraphView *v = w->View();
        if (c.code == GUI_PROGRESS_DIALOG)
            createProgress(v->ViewWindow(), v->Progress(), c.title, (const char *)c.data, c.value, c.event);
        else if (c.code == GUI_PROGRESS_UPD)
            updateProgress(v->Progress(), (const char *)c.data, c.value);
        else
            closeProgress(v->Progress());
        break;
    }
    case GUI_CHOICE_DIALOG: {
        /* Without its window the chooser still asks, without a parent: its owner waits for the answer. */
        GraphWindow *w = FindGraph(c.host);
        if (!w)
            logWarnAs("OnSocketEvent", "Cannot find window for choice dialog (%d)", c.host);
        int result = choiceDialog(w ? w->View()->ViewWindow() : nullptr, c.title, (const char *)c.data,
                                  (const char *)c.data2);
        // The chooser confirms with OK, whereas the message boxes and the HTML dialog confirm with
        // Yes; comparing with the wrong id would turn every answer into 0.
        Reply(c, result, wxID_OK);
        break;
    }
    case GUI_HTML_DIALOG: {
        GraphWindow *w = FindGraph(c.host);
        int result = w ? htmlDialog(w->View()->ViewWindow(), c.title, c.text2, (const char *)c.data)
                       : htmlDialog(nullptr, c.title, c.text2, (const char *)c.data, false);
        Reply(c, result, wxID_YES);
        break;
    }
    case GUI_CREATE_GRAPH: GraphWindowCommand(c); break;
    case GUI_GRAPH_UPDATE:
    case GUI_GRAPH_REDRAW: {
        WINDOW_OR_WARN(w, c.target);
        bool redraw = c.code == GUI_GRAPH_REDRAW;
        logInfoAs("OnSocketEvent", redraw ? "Graph Redraw, firstReest = %d" : "Graph Update, firstReest = %d",
                  firstReset);
        w->PerformRefresh(TAB_CURRENT, redraw);
        // Until the first list data has arrived the list tab is refreshed as well, even when
        // another tab is the current one.
        if (!firstReset)
            w->PerformRefresh(TAB_LIST, false);
        break;
    }
    case GUI_DELETE_GRAPH: {
        WINDOW_OR_WARN(w, c.target);
        w->FrameWindow()->Close(true);
        break;
    }
    case GUI_SELECT_UPDATE: {
        WINDOW_OR_WARN(w, c.target);
        w->UpdateSelectTrees(c.data);
        break;
    }
    case GUI_SELECT_RESET: {
        WINDOW_OR_WARN(w, c.target);
        w->ResetSelectTrees();
        break;
    }
    case GUI_FILTER_RESET: {
        WINDOW_OR_WARN(w, c.target);
        w->ResetFilters();
        break;
    }
    case GUI_THUMB_FREE: {
        WINDOW_OR_WARN(w, c.target);
        delete static_cast<GuiOwnedObject *>(c.data);
        break;
    }
    case GUI_UPDATE_ROW: {
        WINDOW_OR_WARN(w, c.target);
        w->UpdateListRow((tuple *)c.data);
        break;
    }
    case GUI_ROW_LABEL: {
        /* The image is the GUI's now: the window decodes what it shows of it, and it is freed here. */
        if (GraphWindow *w = FindGraph(c.target))
            w->ShowRowLabel(static_cast<const tuple *>(c.data2), static_cast<const unsigned char *>(c.data),
                            c.value);
        else
            logWarnAs("OnSocketEvent", "Cannot find graph with id %d", (int)c.target);
        // Reached on both paths, so an image whose window is already gone is released too.
        free(c.data);
        break;
    }
    case GUI_THUMB_FREEZE: {
        WINDOW_OR_WARN(w, c.target);
        w->FreezeThumb(c.value != 0);
        break;
    }
    case GUI_REG_SNAPSHOT:
        guiApp_registerSnapshot(guiSnapshotRegistration{c.event, (char *)c.data, c.number});
        break;
    case GUI_DO_SNAPSHOT: {
        WINDOW_OR_WARN(w, c.target);
        // Calls the window's menu handler directly with a made-up menu event, so the command takes
        // the same path as the user's menu choice.
        wxCommandEvent show(wxEVT_MENU, SNAPSHOT_MENU_ID);
        w->OnShow(show);
        break;
    }
    case GUI_FILTER_STATE: {
        WINDOW_OR_WARN(w, c.target);
        w->SetFilterState(c.value, c.flag != 0);
        break;
    }
    case GUI_MENU_STATE: {
        WINDOW_OR_WARN(w, c.target);
        w->SetMenuState(c.value, c.flag != 0);
        break;
    }
    case GUI_CREATE_LIST: ListDialogCommand(c); break;
    case GUI_UPDATE_LIST: ListRowsCommand(c); break;
    case GUI_DELETE_LIST: {
        ListDialog *l = FindList(c.target);
        if (l) {
            l->DialogWindow()->Hide();
            l->DialogWindow()->Destroy();
            PopList(c.target);
        } else if (graphPresent) {
            logWarnAs("OnSocketEvent", "Cannot find list with id %d", c.target);
        }
        break;
    }
    case GUI_INIT_DONE: InitDoneCommand(c); break;
    case GUI_RESTART: Restart(); break;
    case GUI_EXIT: Terminate(); break;
    default: logWarnAs("OnSocketEvent", "Invalid msg type: %d", c.code); break;
    }
}

// A missing host window does not stop the box: it opens without a parent, and the reply is still
// sent, so a framework side waiting for the answer is not left hanging.
void MyApp::MessageBoxCommand(const GuiCommand &c)
{
    /* A warning must not hide behind the splash screen: it goes first. */
    if (c.code == GUI_WARN_DIALOG && splash)
        CloseSplash();
    GraphWindow *w = FindGraph(c.host);
    wxWindow *parent = w ? w->View()->ViewWindow() : nullptr;
    const char *text = (const char *)c.data;
    int result = c.code == GUI_INFO_DIALOG   ? infoDialog(parent, c.title, text, c.flag)
                 : c.code == GUI_WARN_DIALOG ? warnDialog(parent, c.title, text, c.flag)
                                             : errDialog(parent, c.title, text, c.flag);
    Reply(c, result, wxID_YES);
}

// Chooses among three places: the details pane of a window when the host id lies above
// GUI_DETAILS_HOST_BASE, the waiting list while the splash timer runs and there is no host window,
// or a dialog of its own.
void MyApp::RecordDialogCommand(const GuiCommand &c)
{
    GraphWindow *w = FindGraph(c.host);
    if (w && c.host > GUI_DETAILS_HOST_BASE) {
        DetailsPane *pane = w->Details();
        if (!pane) {
            logWarnAs("OnSocketEvent", "Window %d has no details pane", c.host - GUI_DETAILS_HOST_BASE);
            return;
        }
        w->ShowDetailsPane();
        pane->SetTuple(c.handle, (tuple *)c.data, c.value);
        pane->SetEventIds(eventIdsOf(c, true));
        // Registered without a window, so that later update and delete commands for this id are
        // recognised instead of being logged as unknown.
        PushDialog(c.target, nullptr);
        return;
    }
    if (!w && c.host > GUI_DETAILS_HOST_BASE) {
        /* A details pane of a window that is gone: no stray dialog, no other window's pane. */
        logWarnAs("OnSocketEvent", "Cannot find graph with id %d", c.host);
        return;
    }
    if (!w && splash && splashTimer && splashTimer->IsRunning()) {
        logInfoAs("OnSocketEvent", "Holding dialog %d until the splash screen closes", c.target);
        savedDialogs.push_back(c);
        return;
    }
    ShowRecordDialog(c, w);
}

// With a host window the dialog opens at the last double click, turned into screen coordinates: a
// frame at (100, 50) and a click at (30, 200) give (130, 250). Without one the toolkit places it,
// and the form order comes from window 1 if that exists.
void MyApp::ShowRecordDialog(const GuiCommand &c, GraphWindow *near)
{
    long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;
    wxPoint position = wxDefaultPosition;
    const void *formOrder = nullptr;
    if (near) {
        if (c.value & GUI_DIALOG_STAY_ON_TOP)
            style |= wxSTAY_ON_TOP;
        position = near->FrameWindow()->GetScreenPosition() + near->View()->LastDoubleClick();
        formOrder = near->FormOrder();
    } else if (GraphWindow *main = FindGraph(1)) {
        formOrder = main->FormOrder();
    }
    // Only a dialog with the first user event and without the second can be resized, minimised and
    // maximised.
    if (c.userEvent1 != 0 && c.userEvent2 == 0)
        style |= wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX;
    RecordDialogSetup setup = {c.handle, (tuple *)c.data, c.value, utf8(c.title), formOrder, position, style};
    RecordDialog *d = windowFactory ? windowFactory->CreateRecordDialog(setup) : nullptr;
    if (!d) {
        logError("Cannot build record dialog %d", c.target);
        return;
    }
    d->SetEventIds(eventIdsOf(c, true));
    PushDialog(c.target, d);
    showRaised(d->DialogWindow());
}

// Builds a graph window from the record, registers it, shows it and fills its current tab. If it
// cannot be built, neither the registry nor graphPresent changes.
void MyApp::GraphWindowCommand(const GuiCommand &c)
{
    int32_t g = c.target;
    // A stored position counts only if both coordinates are zero or more. Otherwise window 1 is
    // placed by the toolkit and the others are staggered by their number: window 2 at (80, 80),
    // window 3 at (120, 120).
    wxPoint position = c.x >= 0 && c.y >= 0 ? wxPoint(c.x, c.y)
                       : g == 1             ? wxDefaultPosition
                                            : wxPoint(40 * g, 40 * g);
    GraphWindowSetup setup;
    setup.title = utf8(c.title);
    setup.flags = c.value;
    setup.position = position;
    setup.size = wxSize(c.width, c.height);
    setup.handle = c.handle;
    setup.graphId = g;
    setup.filterArrays[0] = c.data;
    setup.filterArrays[1] = c.data2;
    setup.filterArrays[2] = c.spare[0];
    setup.filterArrays[3] = c.spare[1];
    setup.startPlug = c.number;
    setup.ownerPlug = c.ownerPlug;
    setup.closeEvent = c.closeEvent;
    setup.zoom = c.zoom;
    setup.stretch = c.stretch;
    setup.typedChildren = c.typedChildren;
    setup.offerOpen = c.offerOpen;
    setup.openDbEvent = c.openDbEvent;
    setup.refreshEvent = c.event;
    setup.deleteEvent = c.deleteEvent;
    setup.sash1 = c.sash1;
    setup.sash2 = c.sash2;
    setup.tab = c.tab;
    setup.columnMask = c.columnMask;
    setup.columnOrder = c.columnOrder;
    setup.formOrder = c.formOrder;
    setup.columnWidths = c.columnWidths;
    setup.sortValue = c.sortColumn;
    setup.schema = c.schema;
    GraphWindow *w = windowFactory ? windowFactory->CreateGraphWindow(setup) : nullptr;
    if (!w) {
        logError("Cannot build graph window %d", g);
        return;
    }
    // Only the first window becomes the application's top window. After Terminate has cleared the
    // flag, the next window built takes that role again.
    if (!graphPresent) {
        graphPresent = true;
        SetTopWindow(w->FrameWindow());
    }
    PushGraph(g, w);
    w->FrameWindow()->Show();
    w->PerformRefresh(TAB_CURRENT, false);
}

void MyApp::ListDialogCommand(const GuiCommand &c)
{
    GraphWindow *w = FindGraph(c.host);
    if (!w) {
        logWarnAs("OnSocketEvent", "Cannot find graph with id %d", c.host);
        return;
    }
    ListDialogSetup setup;
    setup.parent = w->FrameWindow();
    setup.title = utf8(c.title);
    setup.header = utf8(c.text2);
    setup.handle = c.handle;
    // The value word decides what data points to: 0 means a tuple describing columns, anything
    // else an array of texts. A value of 5 gives mode 5 and count 5; a negative value keeps the
    // texts and the mode but gives count 0.
    setup.columns = c.value == 0 ? (tuple *)c.data : nullptr;
    setup.texts = c.value != 0 ? (const char **)c.data : nullptr;
    /* A list of texts: the value word counts them, the number word is the plug-in's own (its Save's rc). */
    setup.mode = c.value;
    setup.count = c.value > 0 ? c.value : 0;
    setup.extra = c.value != 0 ? c.number : 0;
    setup.closeEvent = c.event;
    setup.replyPlug = c.replyPlug;
    setup.printSetup = w->PrintSetup();
    setup.columnMask = w->ColumnMask();
    setup.style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;
    ListDialog *l = windowFactory ? windowFactory->CreateListDialog(setup) : nullptr;
    if (!l) {
        logError("Cannot build list dialog %d", c.target);
        return;
    }
    PushList(c.target, l);
    showRaised(l->DialogWindow());
}

// The target may be a list dialog or a graph window. List dialogs are searched first, so a list's
// id hides a graph window with the same number.
void MyApp::ListRowsCommand(const GuiCommand &c)
{
    if (ListDialog *l = FindList(c.target)) {
        l->UpdateEntries((tuple **)c.data, c.value);
        return;
    }
    GraphWindow *w = FindGraph(c.target);
    if (!w) {
        logWarnAs("OnSocketEvent", "Cannot find list with id %d", c.target);
        return;
    }
    logInfoAs("OnSocketEvent", "List update, initDone = %d, num = %d, thumbReset = %d", initDone, c.value,
              c.tab);
    bool thumbnails = c.tab != 0;
    // A long list that arrives before start-up is reported done counts as its end: 10001 rows do,
    // 10000 do not. If the splash timer has already run out, the splash screen closes before the
    // rows are added, not after.
    if (!initDone && c.value > LARGE_LIST_ROWS) {
        initDone = true;
        if (splash && splashTimer && !splashTimer->IsRunning())
            CloseSplash();
        w->AddListData((tuple **)c.data, c.value, true, thumbnails);
    } else {
        w->AddListData((tuple **)c.data, c.value, false, thumbnails);
    }
    // Set after the rows have been handed to the window, so the splash screen does not give way to
    // a list that is still empty.
    if (!firstReset) {
        firstReset = true;
        CloseSplashIfDone();
    }
}

// A value other than 0 also marks the first list data as handled, so the splash screen does not
// wait for it. If the splash timer is still running, nothing closes here and OnTimer does it
// later.
void MyApp::InitDoneCommand(const GuiCommand &c)
{
    initDone = true;
    if (c.value)
        firstReset = true;
    logTraceAs("OnSocketEvent", "Init done, reset = %d", firstReset);
    CloseSplashIfDone();
}
