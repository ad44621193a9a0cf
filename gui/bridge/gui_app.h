/*
 * The application object: owns the main thread.  At start it registers the
 * image handlers, shows the splash screen, opens the command channel, calls
 * the program's start function (which registers the plug-ins and starts the
 * framework thread) and completes the start-up handshake with that thread.
 * While the program runs it reads the GUI commands and carries them out
 * through the windows (the command reader), keeps the registry of open
 * windows, and ends the program in two passes (Terminate) or starts it anew
 * (Restart).
 *
 * Start-up waits are bounded: a framework that is not ready, or a guiMain
 * that has not connected, within the wait ends in an error box and a
 * non-zero exit.  At exit the framework thread is joined (bounded).
 */
#pragma once

#include "gui/bridge/gui_command.h"
#include "gui/bridge/window_api.h"

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/timer.h>

#include <cstdint>
#include <vector>

class wxSplashScreen;

/* What the program gives the application object. */
struct guiAppConfig {
    /* Registers the plug-ins (guiMain in slot 0) and starts the framework thread; non-zero on failure. */
    int (*start)(int argc, char **argv);
    /* The toolkit's application name (finds the installed data folder). */
    const char *appName;
    /* Start-up waits in ms; 0: 30 s. */
    int startupWaitMs;
};

/* The snapshot registration of command 25, read by the main window's snapshot menu. */
struct guiSnapshotRegistration {
    int32_t event;    /* posted when the user sets a snapshot file */
    char *pathBuffer; /* the framework's buffer, overwritten with the chosen path */
    int32_t typeIndex;
};
const guiSnapshotRegistration &guiApp_snapshot(void);
/* Command 25 keeps the framework's registration here. */
void guiApp_registerSnapshot(const guiSnapshotRegistration &registration);
/* The type the user chose for the registered file (the window posts the registered event itself). */
void guiApp_setSnapshotType(int32_t typeIndex);

/* Installs the factory that builds the windows (before guiApp_run). */
void guiApp_setWindowFactory(WindowFactory *factory);

/* The install prefix the program was built for (before guiApp_run).  The toolkit guesses the prefix from the
 * executable's place (<prefix>/bin/); where no data folder lies under that guess, this one is used. */
void guiApp_setInstallPrefix(const char *prefix);

/* Runs the application: the toolkit's entry with a MyApp, then removes the run's work folder.  The exit
 * status. */
int guiApp_run(int argc, char **argv, const guiAppConfig &config);

/* Any thread: shows a line saying what the start waits for on the splash screen, or on the main window's
 * status line once that is up (the main thread does it). */
void guiApp_startNotice(const char *text);

/* Where a shipped data file lies: data/ beside the executable, else the installed data folder; empty when
 * neither has it. */
wxString guiApp_dataFile(const wxString &name);

class MyApp : public wxApp
{
  public:
    explicit MyApp(const guiAppConfig &config);

    bool OnInit() override;
    int OnExit() override;

    /* File, Exit and command 34: the two-pass exit.  0. */
    int Terminate();
    /* Command 33: a new process of this program, then this one removes its work folder and ends with
     * status 1. */
    void Restart();

    /* ---- window registry ---- */
    void PushDialog(int32_t id, RecordDialog *dialog);
    void PushList(int32_t id, ListDialog *list);
    void PushGraph(int32_t guiId, GraphWindow *window);
    GraphWindow *FindGraph(int32_t id);
    RecordDialog *FindDialog(int32_t id, bool *withoutWindow);
    ListDialog *FindList(int32_t id);
    void PopDialog(int32_t id);
    void PopList(int32_t id);
    /* Called by a graph window's destructor: unregisters it and tells guiMain its id is free. */
    void PopGraph(int32_t guiId);

    bool GraphPresent() const
    {
        return graphPresent;
    }
    bool SplashUp() const
    {
        return splash != nullptr;
    }
    /* The line the splash screen shows below its picture (empty: none). */
    const wxString &SplashLine() const
    {
        return splashLine;
    }
    /* Shows a line on the splash screen while it is up, else on the main window's status line. */
    void StartNotice(const wxString &line);
    /* What the splash screen shows now (its picture, with the line below it); null when it is not up. */
    wxBitmap SplashBitmap() const;
    /* The framework thread's connection has been accepted. */
    bool Connected() const
    {
        return connected;
    }

  private:
    enum { KIND_DIALOG = 0, KIND_LIST = 1, KIND_GRAPH = 2 };
    struct WindowEntry {
        int32_t kind;
        int32_t id;
        RecordDialog *dialog;
        ListDialog *list;
        GraphWindow *graph;
    };

    void OnServerEvent();
    void OnSocketEvent();
    void OnTimer(wxTimerEvent &event);
    void OnConnectTimeout(wxTimerEvent &event);
    void CarryOut(const GuiCommand &c);
    void RunHeldCommands();
    static void ModalEnded();
    bool FailStartup(const char *why);

    void MessageBoxCommand(const GuiCommand &c);
    void RecordDialogCommand(const GuiCommand &c);
    void ShowRecordDialog(const GuiCommand &c, GraphWindow *near);
    void GraphWindowCommand(const GuiCommand &c);
    void ListDialogCommand(const GuiCommand &c);
    void ListRowsCommand(const GuiCommand &c);
    void InitDoneCommand(const GuiCommand &c);
    void Reply(const GuiCommand &c, int result, int yesId);
    void CloseSplash();
    void CloseSplashIfDone();
    void ShowOnSplash(const wxString &line);

    guiAppConfig config;
    bool listening = false;
    bool connected = false;
    std::vector<WindowEntry> registry;
    bool graphPresent = false;
    wxSplashScreen *splash = nullptr;
    bool closingSplash = false;
    wxTimer *splashTimer = nullptr;
    wxBitmap splashPicture; /* the picture as loaded, under any line shown on it */
    wxString splashLine;
    wxTimer connectTimer;
    bool initDone = false;
    bool firstReset = false;
    /* Record dialogs without a host that arrived while the splash was up, in order. */
    std::vector<GuiCommand> savedDialogs;
    /* Window-destroying commands that arrived inside a modal call. */
    std::vector<GuiCommand> held;
    bool terminated = false;
};

wxDECLARE_APP(MyApp);
