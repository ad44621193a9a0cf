/*
 * A small program of the bridge's own: the application object with the
 * tests' windows and a start function that registers guiMain and a stand-in
 * for the cellar's owner plug-in, then runs the framework on its thread.
 * The application tests run it as a separate process under Xvfb.
 *
 * It reads its part from the environment (a restart passes no arguments):
 *   BRIDGE_TEST_SCENARIO  exit-menu | close-box | restart | splash | splash-line | start-fails | never-ready
 * | no-connect BRIDGE_TEST_DIR       folder for the files it leaves: "starts" (one pid per completed start),
 * "done.<pid>" (the exit status, whole once it is there) BRIDGE_TEST_LOG       standard error goes there
 * (appended) BRIDGE_TEST_RESTARTS  how many restarts in a row (restart) BRIDGE_TEST_WAIT_MS   the start-up
 * waits Message boxes are answered at once with OK and noted as "box: <text>".
 */
#include "gui/bridge/gui_app.h"
#include "gui/bridge/gui_handshake.h"
#include "gui/bridge/gui_main.h"
#include "gui/bridge/tests/test_windows.h"

#include "framework/dialog.h"
#include "framework/event_manager.h"
#include "framework/fsm.h"
#include "framework/fsm_services.h"
#include "framework/log.h"
#include "storage/tuple.h"
#include "tests/support/test_machine.h"

#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{

enum { OWNER_BASE = 4000, OWNER_EVENTS = 200, GRAPH_REPLY = 4011, CLOSE_REPORT = 4004 };

std::string scenario, testDir;
FSMInfo *ownerInfo = nullptr;
createGraphParm graphRequest;
dialogParm dialogRequest;
listDialogParm listDialog;
tuple recordTuple;
const char *listTexts[] = {"first", "second"};
std::string settingsPath;

std::string env(const char *name, const char *fallback = "")
{
    const char *v = getenv(name);
    return v ? v : fallback;
}

void postRequest(int32_t event, intptr_t value, const void *payload, int32_t len, int32_t reply)
{
    psEvent ev = makeTestEvent(reply ? EVDIR_REQUEST : EVDIR_ONEWAY, -1, event, value, payload, len, reply);
    tolvarPostEvent(ownerInfo, &ev);
}

int countStarts()
{
    std::ifstream in(testDir + "/starts");
    int n = 0;
    std::string line;
    while (std::getline(in, line))
        n++;
    return n;
}

int32_t ownerStart(void *, int32_t, FSMInfo *f)
{
    ownerInfo = f;
    memset(&graphRequest, 0, sizeof graphRequest);
    graphRequest.title = "corkLedger test";
    graphRequest.owner = f;
    graphRequest.closeEvent = CLOSE_REPORT;
    graphRequest.width = 400;
    graphRequest.height = 300;
    graphRequest.x = graphRequest.y = -1;
    postRequest(2028, 0x6000, &graphRequest, sizeof graphRequest, GRAPH_REPLY);
    if (scenario == "splash-line") {
        /* As the cellar's start waiting for a locked file: the line goes out while this thread is busy, and
         * the start is not done, so the splash screen stays up with it. */
        guiApp_startNotice(
            "Waiting for the cellar file /home/someone/corkLedger.sqlite: another program is using it");
        return 0;
    }
    postRequest(2048, 1, nullptr, 0, 0);
    if (scenario == "splash") {
        /* A record dialog without a host window, through the dialog subscription. */
        memset(&recordTuple, 0, sizeof recordTuple);
        tolvarSetDialog(f, 0, &recordTuple);
        postRequest(2018, tolvarGetMyId(f), nullptr, 0, 0);
    }
    return 0;
}

int32_t ownerGraphReady(actionArgs *)
{
    if (scenario == "exit-menu") {
        memset(&dialogRequest, 0, sizeof dialogRequest);
        dialogRequest.title = "A record";
        dialogRequest.dialogTuple = &recordTuple;
        dialogRequest.closeEvent = 4100;
        postRequest(2002, 0x1084, &dialogRequest, sizeof dialogRequest, 4012);
        memset(&listDialog, 0, sizeof listDialog);
        listDialog.title = "A list";
        listDialog.header = "Header";
        listDialog.replyPlug = tolvarGetMyId(ownerInfo);
        listDialog.texts = listTexts;
        listDialog.mode = 1;
        listDialog.count = 2;
        listDialog.event = 4055;
        postRequest(2015, 0, &listDialog, sizeof listDialog, 4013);
    } else if (scenario == "restart") {
        {
            std::ofstream out(testDir + "/starts", std::ios::app);
            out << getpid() << "\n";
        }
        int restarts = atoi(env("BRIDGE_TEST_RESTARTS", "1").c_str());
        postRequest(countStarts() <= restarts ? 2049 : 2050, 0, nullptr, 0, 0);
    }
    return 0;
}

int32_t ownerCloseReport(actionArgs *a)
{
    fprintf(stderr, "owner: close report for window %d\n", (int)a->value);
    /* As the cellar view does: store the settings, then the exit event twice. */
    postRequest(2050, 0, nullptr, 0, 0);
    postRequest(2050, 0, nullptr, 0, 0);
    return 0;
}

Machine *owner;

int ownerInit(void)
{
    owner = new Machine("cellarStub", OWNER_BASE, OWNER_EVENTS);
    owner->set(-1, GRAPH_REPLY - OWNER_BASE, ownerGraphReady, -1);
    owner->set(-1, CLOSE_REPORT - OWNER_BASE, ownerCloseReport, -1);
    owner->def.start = ownerStart;
    return tolvarRegisterFSM(&owner->def, 1) ? 0 : -1;
}

/* A guiMain that does its part of the handshake and then never connects. */
int32_t silentStart(void *, int32_t, FSMInfo *f)
{
    tolvarGuiThreadSetup(f);
    return 0;
}

int silentGuiInit(void)
{
    Machine *m = new Machine("guiMain", 2000, 52);
    m->def.start = silentStart;
    return tolvarRegisterFSM(&m->def, 1) ? 0 : -1;
}

int startFramework(int, char **)
{
    if (scenario == "start-fails")
        return -1;
    if (scenario == "never-ready")
        return 0;
    settingsPath = env("TMPDIR", "/tmp") + "/bridge-test.cfg";
    eventMgrConfig config = {100, 2, settingsPath.c_str(), settingsPath.c_str()};
    tolvarSetConfig(&config);
    static const tolvarInitFn table[] = {tolvarGuiInit, ownerInit, nullptr};
    static const tolvarInitFn silent[] = {silentGuiInit, ownerInit, nullptr};
    if (tolvarInit(scenario == "no-connect" ? silent : table, FRAME_ID_OWN) < 0)
        return -1;
    return tolvarRun(0, 1, 1);
}

/* Answers every message box with OK at once, noting its text. */
class BoxAnswerer : public wxModalDialogHook
{
  protected:
    int Enter(wxDialog *dialog) override
    {
        if (wxMessageDialog *box = dynamic_cast<wxMessageDialog *>(dialog)) {
            fprintf(stderr, "box: %s\n", (const char *)box->GetMessage().utf8_str());
            return wxID_OK;
        }
        return wxID_NONE;
    }
    void Exit(wxDialog *) override {}
};

/* What the person does once the windows are up. */
void scenarioTick()
{
    MyApp &app = wxGetApp();
    GraphWindow *main = app.FindGraph(1);
    if (!main)
        return;
    bool noWindow = false;
    if (scenario == "exit-menu" && app.FindDialog(9, &noWindow) && app.FindList(10)) {
        windowTick() = nullptr;
        wxCommandEvent quit(wxEVT_MENU, wxID_EXIT);
        main->FrameWindow()->GetEventHandler()->ProcessEvent(quit);
    } else if (scenario == "close-box") {
        windowTick() = nullptr;
        main->FrameWindow()->Close();
    } else if (scenario == "splash-line" && app.SplashUp() && !app.SplashLine().empty()) {
        windowTick() = nullptr;
        wxImage shown = app.SplashBitmap().ConvertToImage();
        fprintf(stderr, "splash line: %s\n", (const char *)app.SplashLine().utf8_str());
        if (shown.IsOk())
            fprintf(stderr, "splash %dx%d, bottom left %d %d %d\n", shown.GetWidth(), shown.GetHeight(),
                    shown.GetRed(2, shown.GetHeight() - 2), shown.GetGreen(2, shown.GetHeight() - 2),
                    shown.GetBlue(2, shown.GetHeight() - 2));
        wxCommandEvent quit(wxEVT_MENU, wxID_EXIT);
        main->FrameWindow()->GetEventHandler()->ProcessEvent(quit);
    } else if (scenario == "splash" && app.FindDialog(9, &noWindow) && !app.SplashUp()) {
        /* The held dialog comes up with the focus: the ticks it may take are bounded (10 s). */
        static int ticks = 0;
        bool active = app.FindDialog(9, &noWindow)->DialogWindow()->IsActive();
        if (!active && ++ticks < 200)
            return;
        fprintf(stderr, active ? "held dialog 9 has the focus\n" : "held dialog 9 never had the focus\n");
        windowTick() = nullptr;
        wxCommandEvent quit(wxEVT_MENU, wxID_EXIT);
        main->FrameWindow()->GetEventHandler()->ProcessEvent(quit);
    }
}

} // namespace

int main(int argc, char **argv)
{
    scenario = env("BRIDGE_TEST_SCENARIO", "exit-menu");
    testDir = env("BRIDGE_TEST_DIR", env("TMPDIR", "/tmp").c_str());
    std::string logPath = env("BRIDGE_TEST_LOG");
    if (!logPath.empty() && !freopen(logPath.c_str(), "a", stderr))
        return 3;
    setvbuf(stderr, nullptr, _IONBF, 0);
    log_setMask("guiThread", LOG_ERR | LOG_WARN | LOG_INFO | LOG_TRACE);
    log_setMask("guiMain", LOG_ERR | LOG_WARN | LOG_INFO | LOG_TRACE);

    /* As the program itself starts (app/main.cpp): without the OpenGL driver GDK would load. */
    setenv("GDK_GL", "disable", 0);
    BoxAnswerer answerer;
    answerer.Register();
    TestWindowFactory factory;
    guiApp_setWindowFactory(&factory);
    windowTick() = scenarioTick;
    guiAppConfig config = {startFramework, "corkLedger", atoi(env("BRIDGE_TEST_WAIT_MS", "0").c_str())};
    int rc = guiApp_run(argc, argv, config);
    /* The test polls for "done.<pid>" while this process may still be writing it: the status is written
     * under another name and renamed, so a file of that name is always whole. */
    std::string done = testDir + "/done." + std::to_string(getpid());
    std::string part = testDir + "/.writing." + std::to_string(getpid());
    {
        std::ofstream out(part);
        out << rc << "\n";
    }
    if (std::rename(part.c_str(), done.c_str()) != 0)
        fprintf(stderr, "cannot publish %s\n", done.c_str());
    fprintf(stderr, "exit status %d\n", rc);
    return rc;
}
