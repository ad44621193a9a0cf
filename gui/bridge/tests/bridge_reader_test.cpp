/*
 * The command reader, the window registry and the modal dialogs, in this
 * process under Xvfb: the application object runs with the tests' windows,
 * and the real engine runs on its framework thread with guiMain and a feeder
 * plug-in, which writes the test's command records onto the channel (only
 * the framework thread writes there).  Each test is a scenario on the main
 * thread that sends commands and pumps the toolkit until their effect shows;
 * the answers the GUI posts reach the feeder and are read from its log.
 * One test puts the program's own record dialog behind the factory.
 */
#include "gui/bridge/gui_app.h"
#include "gui/bridge/gui_channel.h"
#include "gui/bridge/gui_handshake.h"
#include "gui/bridge/gui_main.h"
#include "gui/bridge/modal_dialogs.h"
#include "gui/bridge/tests/test_windows.h"
#include "gui/bridge/toolkit_animations.h"
#include "gui/views/record_dialog.h"
#include "storage/tuple.h"

#include "framework/event_manager.h"
#include "framework/fsm.h"
#include "platform/platform.h"
#include "tests/support/log_capture.h"
#include "tests/support/pump_events.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/hyperlink.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/textentry.h>

#include <algorithm>
#include <deque>
#include <dlfcn.h>
#include <functional>
#include <string>

namespace
{

// The feeder owns the 200 events from 4000 to 4199, and each event below lies in that range. The
// tests that ask several questions count up from REPLY, one event per question, so their answers
// can be told apart. The largest such table has six boxes and reaches 4105, well short of CANCEL.
enum {
    FEEDER_BASE = 4000,
    FEEDER_EVENTS = 200,
    FEED = 4001,
    CLOSE_REPORT = 4004,
    REPLY = 4100,
    CANCEL = 4150
};

// Filled by feederInit while startWorld runs. The command builders read its plugId and send()
// posts through it, so they may be used only inside a scenario, never before runApp.
FSMInfo *feederInfo = nullptr;
Machine *feeder = nullptr;
// The engine's configuration points into this string, so it is kept at file scope and stays valid
// after startWorld has returned.
std::string settingsPath;
// The body of the running test, set by runApp before the application starts and called once from
// the toolkit's event loop.
std::function<void()> scenario;

// The framework-thread half of send(): it puts the record it was handed onto the GUI channel. The
// payload must be exactly one GuiCommand; anything else is dropped without a message, and a
// carryOut waiting for its mark would then time out.
int32_t feedAction(actionArgs *a)
{
    if (a->payload && *a->payloadLen == (int32_t)sizeof(GuiCommand))
        tolvarGuiSend(a->payload, *a->payloadLen);
    return 0;
}

/* The main window's close report ends the program, as its owner does; other windows just go. */
int32_t closeReport(actionArgs *a)
{
    // The value is the id of the window that closed. Window 1 is the main window in these tests,
    // so closing window 3 or 4 in the placement test ends nothing.
    if (a->value != 1)
        return 0;
    // The exit goes out twice because the shutdown takes two steps: the first finds the main
    // window still marked as present and closes what is left, the second ends the program. The
    // event is built afresh for each post.
    psEvent ev = makeTestEvent(EVDIR_ONEWAY, -1, GUI_EV_EXIT, 0);
    tolvarPostEvent(feederInfo, &ev);
    ev = makeTestEvent(EVDIR_ONEWAY, -1, GUI_EV_EXIT, 0);
    tolvarPostEvent(feederInfo, &ev);
    return 0;
}

// Called from the engine's init table. The machine counts its events from 0, so the base is taken
// off: FEED becomes 1 and CLOSE_REPORT becomes 4. A registration that yields null is reported as
// -1.
int feederInit(void)
{
    feeder = new Machine("feeder", FEEDER_BASE, FEEDER_EVENTS);
    feeder->set(-1, FEED - FEEDER_BASE, feedAction, -1);
    feeder->set(-1, CLOSE_REPORT - FEEDER_BASE, closeReport, -1);
    feederInfo = tolvarRegisterFSM(&feeder->def, 1);
    return feederInfo ? 0 : -1;
}

// The start-up function guiApp_run gets through its configuration. The settings go in before the
// init table runs, and the engine is started only after a good init. If either step fails it
// returns -1 and no scenario is queued.
int startWorld(int, char **)
{
    settingsPath = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/reader-test.cfg";
    eventMgrConfig config = {100, 2, settingsPath.c_str(), settingsPath.c_str()};
    tolvarSetConfig(&config);
    // The init functions in the order they are listed, the GUI's before the feeder's; the null
    // ends the table.
    static const tolvarInitFn table[] = {tolvarGuiInit, feederInit, nullptr};
    if (tolvarInit(table, FRAME_ID_OWN) < 0 || tolvarRun(0, 1, 1) < 0)
        return -1;
    // Queued rather than called, so that the scenario runs from the event loop after start-up has
    // returned. A failed ASSERT only leaves the scenario's own function, so Terminate is still
    // reached and a failing test does not leave the application running.
    wxTheApp->CallAfter([] {
        if (scenario)
            scenario();
        wxGetApp().Terminate();
    });
    return 0;
}

/* What modal dialogs do when they come up: each entry answers one dialog. */
std::deque<std::function<int(wxDialog *)>> &modalScript()
{
    static std::deque<std::function<int(wxDialog *)>> script;
    return script;
}

// Takes part in every modal call the toolkit makes while registered. The toolkit takes wxID_NONE
// from Enter as "show the dialog as usual"; any other id becomes the result of the modal call and
// the dialog is never shown.
class ScriptedModals : public wxModalDialogHook
{
  protected:
    int Enter(wxDialog *dialog) override
    {
        // A dialog no test planned for comes up normally, and then nothing here answers it.
        // Entries must therefore be pushed before the command that opens their dialog is sent.
        if (modalScript().empty())
            return wxID_NONE;
        // The step is copied and taken off the queue before it runs, so a dialog opened from
        // within the step gets the next entry and not this one again.
        auto step = modalScript().front();
        modalScript().pop_front();
        return step(dialog);
    }
    void Exit(wxDialog *) override {}
};

/* A message box answered at once. */
std::function<int(wxDialog *)> answer(int id)
{
    // The id is returned from Enter itself, so the box never appears and no button handler runs.
    // This suits boxes where only the mapping from button to reply is under test.
    return [id](wxDialog *) { return id; };
}

/* A dialog that shows, then gets `act` done to it from its own loop. */
std::function<int(wxDialog *)> then(std::function<void(wxDialog *)> act)
{
    // The action is captured by value because it runs after this function has returned. Enter is
    // called before the dialog's loop starts, so the action is queued and the wxID_NONE lets the
    // dialog open; the loop then picks the action up. The action has to end the dialog, or the
    // modal call goes on.
    return [act](wxDialog *d) {
        wxTheApp->CallAfter([d, act] { act(d); });
        return wxID_NONE;
    };
}

// Sends the button's event straight to its handler, without the mouse. ProcessEvent is
// synchronous: when click returns, the handler has finished, including any message box it ran. A
// missing button fails the test and leaves only this function.
void click(wxDialog *d, int id)
{
    wxWindow *button = d->FindWindow(id);
    ASSERT_NE(button, nullptr);
    wxCommandEvent ev(wxEVT_BUTTON, id);
    ev.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(ev);
}

// Hands the key to the dialog itself, so it works whichever control has the focus. The toolkit's
// dialog class treats Escape in this event as a cancel.
void pressEscape(wxDialog *d)
{
    wxKeyEvent ev(wxEVT_CHAR_HOOK);
    ev.m_keyCode = WXK_ESCAPE;
    ev.SetEventObject(d);
    d->GetEventHandler()->ProcessEvent(ev);
}

// Each test calls runApp with a body. Inside it, carryOut sends commands through the framework
// thread and pumps until they are done, and the test then looks at three records: the captured log
// for warnings, the window journal for what the test windows were told, and the feeder's log for
// replies. The helpers post and pump, so they belong on the main thread inside a running scenario.
class Reader : public ::testing::Test
{
  protected:
    LogCapture log{"guiThread", LOG_ERR | LOG_WARN | LOG_INFO};
    TestWindowFactory factory;
    ScriptedModals modals;
    int marks = 0;

    void SetUp() override
    {
        /* A toolkit assertion fails the test instead of waiting in a message box. */
        wxSetAssertHandler(
            [](const wxString &file, int line, const wxString &, const wxString &cond, const wxString &msg) {
                ADD_FAILURE() << "toolkit assertion " << cond << " " << msg << " at " << file << ":" << line;
            });
        // These three outlive a single test, since the whole suite runs in one process. Without
        // clearing them a line, a reply or an unused script entry from an earlier test could
        // satisfy or upset this one.
        seenLog().clear();
        windowJournal().clear();
        modalScript().clear();
        // The toolkit and the application hold plain pointers to these two members of the fixture,
        // so both must live until the application has finished.
        modals.Register();
        guiApp_setWindowFactory(&factory);
    }
    void TearDown() override
    {
        // The toolkit's list of hooks holds a pointer to this member. It has to come off the list
        // before the fixture is destroyed, or the next modal dialog would call into a dead object.
        modals.Unregister();
    }

    /* Runs the application with the scenario; the program's exit status. */
    int runApp(std::function<void()> body)
    {
        // The body waits until the window side is connected, since commands sent earlier would
        // have no reader. When the connection never comes the body is skipped and the test fails
        // here.
        scenario = [this, body] {
            ASSERT_TRUE(pumpUntil([] { return wxGetApp().Connected(); }));
            body();
        };
        // The toolkit takes a writable argument array ended by a null, hence the local array
        // instead of a string literal.
        char arg0[] = "corkLedger";
        char *argv[] = {arg0, nullptr};
        guiAppConfig config = {startWorld, "corkLedger", 0};
        return guiApp_run(1, argv, config);
    }

    // Builds a record with everything zero except the code and the handle, so a field a test does
    // not set reads as 0 or null. Several tests lean on that: a progress command without an event,
    // for example, must give a dialog without an abort button.
    static GuiCommand command(int32_t code)
    {
        GuiCommand c;
        memset(&c, 0, sizeof c);
        c.code = code;
        c.handle = guiMainHandle();
        return c;
    }

    // Only starts the journey: the event goes to the framework thread, feedAction writes the
    // record to the channel, and the reader picks it up on this thread. Nothing has happened yet
    // when send returns, and nothing will until the toolkit is pumped.
    static void send(const GuiCommand &c)
    {
        psEvent ev = makeTestEvent(EVDIR_ONEWAY, -1, FEED, 0, &c, sizeof c);
        ASSERT_GT(tolvarPostEvent(feederInfo, &ev), 0);
    }

    /* Sends the commands and waits until the reader has carried them out (a message after them shows). */
    void carryOut(std::initializer_list<GuiCommand> commands)
    {
        for (const GuiCommand &c : commands)
            send(c);
        // The number rises within a test, so a mark is never found in the line of an earlier one:
        // "mark 1" does not contain "mark 10".
        std::string mark = "mark " + std::to_string(++marks);
        // The record carries only the address of the text, which the reader follows later. The
        // deque is static so the text is still there if the wait gives up first, and a deque
        // leaves its elements in place when it grows, so addresses already sent stay good.
        static std::deque<std::string> texts;
        texts.push_back(mark);
        GuiCommand m = command(GUI_MESSAGE);
        m.data = (void *)texts.back().c_str();
        send(m);
        // The commands travel one channel in order, so once the mark shows the ones before it have
        // been handled. Work the toolkit puts off, such as destroying a window, may still be
        // pending, which is why tests pump again for those.
        ASSERT_TRUE(pumpUntil([&] { return log.contains("Message: " + mark); })) << log.text();
    }

    /* From inside a modal loop: sends the commands, then a message, and pumps until the message shows (what
     * the reader does not hold has been carried out by then). */
    void sendInside(std::initializer_list<GuiCommand> commands, const char *mark)
    {
        // Unlike carryOut this does not fail when the wait runs out; the caller's own check after
        // it decides. The mark's address travels in the record, so callers pass string literals.
        for (const GuiCommand &c : commands)
            send(c);
        GuiCommand m = command(GUI_MESSAGE);
        m.data = (void *)mark;
        send(m);
        pumpUntil([&] { return log.contains(std::string("Message: ") + mark); });
    }

    // Every window reports its closing to the feeder's CLOSE_REPORT, where closeReport picks out
    // window 1. A position of -1,-1 leaves the placing to the reader. The plug id comes from
    // feederInfo, so the engine must already be running.
    static GuiCommand graphWindow(int32_t id, int32_t x = -1, int32_t y = -1)
    {
        GuiCommand c = command(GUI_CREATE_GRAPH);
        c.target = id;
        c.title = "window";
        c.width = 300;
        c.height = 200;
        c.x = x;
        c.y = y;
        c.ownerPlug = feederInfo->plugId;
        c.closeEvent = CLOSE_REPORT;
        return c;
    }

    // Commands differ in whether they name their window by target or by host, so both get the same
    // id. A test that needs them apart sets one afterwards, as the clear-dialog case does with
    // target 0 and host 2.
    static GuiCommand targeted(int32_t code, int32_t target, int32_t value = 0)
    {
        GuiCommand c = command(code);
        c.target = target;
        c.host = target;
        c.value = value;
        return c;
    }

    // Compares whole lines, not parts: "graph 1: rows 10001" does not match "graph 1: rows 10001
    // progress", a difference the start-up rows test depends on.
    static bool journalHas(const std::string &line)
    {
        auto &j = windowJournal();
        return std::find(j.begin(), j.end(), line) != j.end();
    }

    /* The values of the replies the feeder got for one event. */
    static std::vector<intptr_t> replies(int32_t event)
    {
        // Empty as long as no reply has arrived. Tests compare the whole vector with one expected
        // value, so a reply that comes twice fails as well as a wrong one.
        std::vector<intptr_t> out;
        for (const Seen &s : seenLog().all())
            if (s.event == event)
                out.push_back(s.value);
        return out;
    }
};

TEST_F(Reader, EveryCommandGoesToItsWindowOrWarns)
{
    static char status[] = "Ready";
    struct Case {
        GuiCommand c;
        const char *journal; /* for window 2 */
    };
    int rc = runApp([this] {
        carryOut({graphWindow(1), graphWindow(2)});
        GuiCommand statusLine = targeted(GUI_STATUS_LINE, 2);
        statusLine.data = status;
        GuiCommand filterState = targeted(GUI_FILTER_STATE, 2, 4148);
        filterState.flag = 1;
        GuiCommand menuState = targeted(GUI_MENU_STATE, 2, 4149);
        // The window is named by the host alone here: target is 0 and the 1 is the value, yet the
        // line is expected from window 2.
        GuiCommand clear = targeted(GUI_CLEAR_DIALOG, 0, 1);
        clear.host = 2;
        /* A row's label image: the reader frees it once the window read it (or found no window). */
        auto rowLabel = [](int32_t target) {
            // The bytes come from malloc because the reader takes them over and frees them. The
            // journal line for window 2 ends in "3 7", the value sent and the byte the buffer is
            // filled with.
            GuiCommand c = targeted(GUI_ROW_LABEL, target, 3);
            unsigned char *bytes = (unsigned char *)malloc(3);
            memset(bytes, 7, 3);
            c.data = bytes;
            return c;
        };
        // The order counts. The graph update has to come before the first GUI_UPDATE_LIST, as it
        // reloads the list only until then, and the delete comes last because the other commands
        // need window 2.
        const Case cases[] = {
            {statusLine, "graph 2: status Ready"},
            /* Before the first list data a graph update refreshes the List tab as well. */
            {targeted(GUI_GRAPH_UPDATE, 2), "graph 2: refresh 1 reload"},
            {targeted(GUI_GRAPH_REDRAW, 2), "graph 2: refresh -1 redraw"},
            {targeted(GUI_SELECT_UPDATE, 2), "graph 2: select update"},
            {targeted(GUI_SELECT_RESET, 2), "graph 2: select reset"},
            {targeted(GUI_FILTER_RESET, 2), "graph 2: filter reset"},
            {targeted(GUI_THUMB_FREEZE, 2, 1), "graph 2: freeze"},
            {targeted(GUI_DO_SNAPSHOT, 2), "graph 2: show 6024"},
            {filterState, "graph 2: filter 4148 on"},
            {menuState, "graph 2: menu 4149 off"},
            {clear, "graph 2: reset details save"},
            {targeted(GUI_UPDATE_LIST, 2, 5), "graph 2: rows 5"},
            {targeted(GUI_UPDATE_ROW, 2), "graph 2: row"},
            {rowLabel(2), "graph 2: row label 3 7"},
            {targeted(GUI_DELETE_GRAPH, 2), "graph 2: destroyed"},
        };
        for (const Case &k : cases) {
            SCOPED_TRACE(k.journal);
            windowJournal().clear();
            carryOut({k.c});
            // carryOut has already seen its mark, but a destroyed window may write its line only
            // when the toolkit gets round to it, so the line is waited for before it is checked.
            pumpUntil([&] { return journalHas(k.journal); });
            EXPECT_TRUE(journalHas(k.journal));
            // A prefix test: rfind from position 0 gives 0 only when the line begins with "graph
            // 1:". It shows that a command for window 2 did not reach the other window too.
            for (const std::string &line : windowJournal())
                EXPECT_NE(line.rfind("graph 1:", 0), 0u) << "window 1 got " << line;
        }
        EXPECT_TRUE(pumpUntil([] { return wxGetApp().FindGraph(2) == nullptr; }))
            << "window 2 left the registry";

        // The log is not cleared between these cases, so each one uses an id or code of its own
        // and its warning cannot be met by an earlier line.
        const struct {
            GuiCommand c;
            const char *warning;
        } missing[] = {
            {targeted(GUI_STATUS_LINE, 5), "Cannot find graph with id 5"},
            {targeted(GUI_GRAPH_UPDATE, 6), "Cannot find graph with id 6"},
            {targeted(GUI_DELETE_GRAPH, 7), "Cannot find graph with id 7"},
            {targeted(GUI_THUMB_FREE, 8), "Cannot find graph with id 8"},
            {targeted(GUI_UPDATE_ROW, 11), "Cannot find graph with id 11"},
            {rowLabel(3), "Cannot find graph with id 3"},
            {targeted(GUI_UPDATE_DIALOG, 40), "Cannot find dialog with id 40"},
            {targeted(GUI_DELETE_DIALOG, 41), "Cannot find dialog with id 41"},
            {targeted(GUI_UPDATE_LIST, 42), "Cannot find list with id 42"},
            {targeted(GUI_DELETE_LIST, 43), "Cannot find list with id 43"},
            {targeted(GUI_CREATE_LIST, 0), "Cannot find graph with id 0"},
            {targeted(GUI_PROGRESS_DIALOG, 4), "Cannot find window for progress dialog"},
            {targeted(9, 1), "Invalid msg type: 9"},
            {targeted(24, 1), "Invalid msg type: 24"},
            {targeted(37, 1), "Invalid msg type: 37"},
        };
        for (const auto &m : missing) {
            SCOPED_TRACE(m.warning);
            carryOut({m.c});
            EXPECT_TRUE(log.contains(m.warning));
        }
    });
    EXPECT_EQ(rc, 0);
    // The journal was cleared before each case and window 1 was never sent a delete, so this line
    // comes from the program's end closing the window that was left.
    EXPECT_TRUE(journalHas("graph 1: destroyed"));
}

TEST_F(Reader, GraphWindowsAndDialogsArePlaced)
{
    int rc = runApp([this] {
        carryOut({graphWindow(1), graphWindow(3), graphWindow(4, 100, 50)});
        EXPECT_TRUE(journalHas("graph 1: created at -1,-1")) << "the main window: the toolkit places it";
        // Sent with -1,-1 just as window 1 was, but a window other than the main one gets a
        // position from the reader. Window 4 shows that a position given in the command is kept.
        EXPECT_TRUE(journalHas("graph 3: created at 120,120"));
        EXPECT_TRUE(journalHas("graph 4: created at 100,50"));
        EXPECT_TRUE(journalHas("graph 1: refresh -1 reload"));
        EXPECT_EQ(wxTheApp->GetTopWindow(), wxGetApp().FindGraph(1)->FrameWindow());

        GuiCommand near = command(GUI_CREATE_DIALOG);
        near.target = 9;
        near.host = 3;
        near.value = GUI_DIALOG_STAY_ON_TOP;
        near.userEvent1 = 2027;
        // A copy of the first record, so it still asks to stay on top and still has its first user
        // event; it differs in having no host and a second user event. It is expected to be
        // neither on top nor resizable, and to be left to the toolkit for its place.
        GuiCommand alone = near;
        alone.target = 10;
        alone.host = 0;
        alone.userEvent2 = 2028;
        carryOut({near, alone});
        bool noWindow = true;
        auto *d = dynamic_cast<TestRecordDialog *>(wxGetApp().FindDialog(9, &noWindow));
        ASSERT_NE(d, nullptr);
        wxFrame *w3 = wxGetApp().FindGraph(3)->FrameWindow();
        EXPECT_EQ(d->setup.position, w3->GetScreenPosition() + wxPoint(30, 20));
        EXPECT_TRUE(d->setup.style & wxSTAY_ON_TOP);
        EXPECT_TRUE(d->setup.style & wxRESIZE_BORDER) << "one user button: resizable";
        auto *a = dynamic_cast<TestRecordDialog *>(wxGetApp().FindDialog(10, &noWindow));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->setup.position, wxDefaultPosition);
        EXPECT_FALSE(a->setup.style & (wxSTAY_ON_TOP | wxRESIZE_BORDER));
        // Cleared so that the "dialog gone" lines below can only come from this delete. Window 4
        // never hosted the dialog and is told as well.
        windowJournal().clear();
        carryOut({targeted(GUI_DELETE_DIALOG, 9)});
        EXPECT_TRUE(journalHas("graph 3: dialog gone")) << "each window may take its details back";
        EXPECT_TRUE(journalHas("graph 4: dialog gone"));
        carryOut({targeted(GUI_DELETE_GRAPH, 3), targeted(GUI_DELETE_GRAPH, 4)});
        EXPECT_EQ(wxGetApp().FindDialog(9, &noWindow), nullptr);
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(Reader, DetailsPaneRecordsHaveNoWindow)
{
    int rc = runApp([this] {
        carryOut({graphWindow(1)});
        GuiCommand pane = command(GUI_CREATE_DIALOG);
        pane.target = 9;
        // A host of 100 plus a window id means that window's details pane: 101 is the pane of
        // window 1, and 105 would be the pane of window 5, which does not exist. The warning names
        // the host as sent, 105.
        pane.host = 101;
        // 0x1084 is the 4228 in the journal's "details tuple" line.
        pane.value = 0x1084;
        pane.event = 2024;
        GuiCommand stray = pane;
        stray.target = 10;
        stray.host = 105;
        carryOut({pane, stray});
        EXPECT_TRUE(journalHas("graph 1: show details"));
        EXPECT_TRUE(journalHas("graph 1: details tuple 4228"));
        EXPECT_TRUE(journalHas("graph 1: details events 2024"));
        EXPECT_TRUE(log.contains("Cannot find graph with id 105"))
            << "no stray dialog for a missing window's pane";
        // FindDialog returns null in two different cases, and the flag tells them apart: it stays
        // false for id 10, which was never recorded, and turns true for id 9, a known record
        // without a window of its own. It starts as false so that the change can be seen.
        bool noWindow = false;
        EXPECT_EQ(wxGetApp().FindDialog(10, &noWindow), nullptr);
        EXPECT_FALSE(noWindow);
        EXPECT_EQ(wxGetApp().FindDialog(9, &noWindow), nullptr);
        EXPECT_TRUE(noWindow);
        windowJournal().clear();
        carryOut({targeted(GUI_UPDATE_DIALOG, 9)});
        EXPECT_TRUE(windowJournal().empty()) << "an update of a pane's record does nothing";
        // The delete takes the record out of the registry, so the same update that was silent a
        // moment ago now gives a warning.
        carryOut({targeted(GUI_DELETE_DIALOG, 9), targeted(GUI_UPDATE_DIALOG, 9)});
        EXPECT_TRUE(log.contains("Cannot find dialog with id 9"));
        EXPECT_FALSE(journalHas("graph 1: dialog gone")) << "a pane's record is no dialog";
    });
    EXPECT_EQ(rc, 0);
}

/* Command 29: a count of 0 is a list of rows over the tuple; above 0, that many texts and the plug-in's own
 * word. */
TEST_F(Reader, ListDialogsTakeRowsOrTexts)
{
    int rc = runApp([this] {
        carryOut({graphWindow(1)});
        // Static, because the records carry only addresses. The checks below compare those
        // addresses and not the texts, so they show that the reader passes the caller's arrays on
        // as they are.
        static const char *texts[] = {"Merlot", "Syrah", "Tempranillo"};
        static int columns = 0;
        GuiCommand edit = command(GUI_CREATE_LIST);
        edit.target = 11;
        edit.host = 1;
        edit.value = 3;
        edit.number = 7;
        edit.event = 4140;
        edit.data = texts;
        GuiCommand rows = command(GUI_CREATE_LIST);
        rows.target = 12;
        rows.host = 1;
        // Given on purpose although the count is 0: the dialog's extra word is expected to be 0,
        // so a rows list does not pass this number on.
        rows.number = 5;
        rows.data = &columns;
        carryOut({edit, rows});
        auto *e = dynamic_cast<TestListDialog *>(wxGetApp().FindList(11));
        auto *r = dynamic_cast<TestListDialog *>(wxGetApp().FindList(12));
        ASSERT_NE(e, nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(e->setup.texts, texts);
        EXPECT_EQ(e->setup.count, 3);
        EXPECT_EQ(e->setup.extra, 7);
        EXPECT_EQ(e->setup.closeEvent, 4140);
        EXPECT_EQ(e->setup.columns, nullptr);
        EXPECT_EQ((void *)r->setup.columns, (void *)&columns);
        EXPECT_EQ(r->setup.texts, nullptr);
        EXPECT_EQ(r->setup.count, 0);
        EXPECT_EQ(r->setup.extra, 0);
    });
    EXPECT_EQ(rc, 0);
}

/* A record or a list dialog opens above the window it was asked from and takes the focus from it. */
TEST_F(Reader, DialogsOpenRaisedWithTheFocus)
{
    int rc = runApp([this] {
        carryOut({graphWindow(1)});
        static int columns = 0;
        GuiCommand record = command(GUI_CREATE_DIALOG);
        record.target = 9;
        GuiCommand list = command(GUI_CREATE_LIST);
        list.target = 10;
        list.host = 1;
        list.data = &columns;
        const struct {
            const char *what;
            GuiCommand command;
            // A lookup instead of a pointer, since the dialog exists only after its command has
            // been carried out.
            std::function<wxDialog *()> dialog;
        } cases[] = {
            {"a record dialog", record,
             [] {
                 bool noWindow = false;
                 RecordDialog *d = wxGetApp().FindDialog(9, &noWindow);
                 return d ? d->DialogWindow() : nullptr;
             }},
            {"a list dialog", list,
             [] {
                 ListDialog *l = wxGetApp().FindList(10);
                 return l ? l->DialogWindow() : nullptr;
             }},
        };
        wxFrame *main = wxGetApp().FindGraph(1)->FrameWindow();
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            // The main window must be active before each case, or the check would prove nothing:
            // the record dialog from the first round is still open and holds the focus when the
            // second begins.
            main->Raise();
            ASSERT_TRUE(pumpUntil([&] { return main->IsActive(); })) << "the window has the focus first";
            carryOut({c.command});
            wxDialog *dialog = c.dialog();
            ASSERT_NE(dialog, nullptr);
            EXPECT_TRUE(pumpUntil([&] { return dialog->IsActive(); })) << "the dialog has the focus";
        }
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(Reader, BoxesAnswerWithTheirValues)
{
    // Only Yes gives 1. No gives 0, and so does OK on a box that has no other button.
    const struct {
        int32_t code;
        int32_t okOnly;
        int button;
        intptr_t value;
    } cases[] = {
        {GUI_WARN_DIALOG, 1, wxID_OK, 0}, {GUI_WARN_DIALOG, 0, wxID_YES, 1},
        {GUI_WARN_DIALOG, 0, wxID_NO, 0}, {GUI_INFO_DIALOG, 0, wxID_YES, 1},
        {GUI_ERR_DIALOG, 0, wxID_NO, 0},  {GUI_ERR_DIALOG, 1, wxID_OK, 0},
    };
    int rc = runApp([&] {
        carryOut({graphWindow(1)});
        int32_t event = REPLY;
        for (const auto &k : cases) {
            modalScript().push_back(answer(k.button));
            GuiCommand box = command(k.code);
            // The first event, 4100, is even and gives a box without a window; 4101 gives one over
            // window 1, and so on in turn.
            box.host = event % 2 ? 1 : 0; /* with and without its window */
            box.title = "Caption";
            box.data = (void *)"Message";
            box.flag = k.okOnly;
            box.replyPlug = feederInfo->plugId;
            box.event = event;
            carryOut({box});
            // The box is over once carryOut returns, but its answer still has to pass through the
            // framework thread to the feeder's log, hence a second wait.
            EXPECT_TRUE(pumpUntil([&] { return !replies(event).empty(); }));
            EXPECT_EQ(replies(event), std::vector<intptr_t>{k.value}) << k.code << " " << k.button;
            event++;
        }
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(Reader, ChooserAnswersOneOnlyForLocal)
{
    // These go through the real dialog instead of answer(), so the buttons, Escape and the close
    // box are each tried on the way a user would take. The three that are not "Local" must all end
    // as 0.
    const struct {
        std::function<void(wxDialog *)> act;
        intptr_t value;
    } cases[] = {
        {[](wxDialog *d) { click(d, wxID_OK); }, 1},
        {[](wxDialog *d) { click(d, wxID_CANCEL); }, 0},
        {pressEscape, 0},
        {[](wxDialog *d) { d->Close(); }, 0},
    };
    int rc = runApp([&] {
        carryOut({graphWindow(1)});
        int32_t event = REPLY;
        for (const auto &k : cases) {
            modalScript().push_back(then(k.act));
            GuiCommand chooser = command(GUI_CHOICE_DIALOG);
            chooser.host = 1;
            chooser.title = "Which version?";
            chooser.data = (void *)"cloud text";
            chooser.data2 = (void *)"local text";
            chooser.replyPlug = feederInfo->plugId;
            chooser.event = event;
            carryOut({chooser});
            EXPECT_TRUE(pumpUntil([&] { return !replies(event).empty(); }));
            EXPECT_EQ(replies(event), std::vector<intptr_t>{k.value});
            event++;
        }
        /* Without its window the chooser still asks, and its answer still comes. */
        modalScript().push_back(then([](wxDialog *d) { click(d, wxID_OK); }));
        // Title and both texts stay null as well, so the chooser also has to open without them.
        GuiCommand orphan = command(GUI_CHOICE_DIALOG);
        orphan.host = 6;
        orphan.replyPlug = feederInfo->plugId;
        orphan.event = event;
        carryOut({orphan});
        EXPECT_TRUE(pumpUntil([&] { return !replies(event).empty(); }));
        EXPECT_EQ(replies(event), std::vector<intptr_t>{1});
        EXPECT_TRUE(log.contains("Cannot find window for choice dialog (6)"));
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(Reader, LinkBoxSplitsItsTextAndOffersOnlyHttps)
{
    const struct {
        const char *url;
        const char *text;
        const char *line;  /* null: no line of text */
        const char *label; /* the link's label, or the plain text when not https */
        bool link;
    } cases[] = {
        {"https://example.test/v2", "A newer version\nDownload it", "A newer version", "Download it", true},
        {"https://example.test/v2", "One\nTwo\nThree", "One", "Two\nThree", true},
        {"https://example.test/v2", "Just a link", nullptr, "Just a link", true},
        {"http://example.test/v2", "Line\nLabel", "Line", "Label", false},
        {"javascript:alert(1)", "Label", "Label", nullptr, false},
    };
    int rc = runApp([&] {
        for (const auto &k : cases) {
            SCOPED_TRACE(k.text);
            std::string line, label;
            bool hadLink = false, hadClose = false;
            // The locals are captured by reference, which holds because htmlDialog returns only
            // after this step has called EndModal.
            modalScript().push_back(then([&](wxDialog *d) {
                for (wxWindow *child : d->GetChildren()) {
                    // Plain texts are told apart by their order: the first goes to the line if one
                    // is expected, later ones to the label. For "Line" and "Label" with an http
                    // address both are plain texts and land in that order; for "Just a link" no
                    // line is expected.
                    if (child->GetName() == "staticText")
                        (line.empty() && k.line ? line : label) = child->GetLabel().utf8_str();
                    if (auto *h = dynamic_cast<wxHyperlinkCtrl *>(child)) {
                        hadLink = true;
                        label = h->GetLabel().utf8_str();
                    }
                    if (child->GetId() == wxID_OK)
                        hadClose = true;
                }
                d->EndModal(wxID_OK);
            }));
            // A copy of its own, compared after the call, so that a dialog cutting the text at its
            // line break in place would be noticed.
            std::string copy = k.text;
            EXPECT_EQ(htmlDialog(nullptr, "Update", k.url, copy.c_str()), wxID_OK);
            EXPECT_EQ(copy, k.text) << "the caller's text is not changed";
            EXPECT_EQ(hadLink, k.link);
            EXPECT_TRUE(hadClose);
            if (k.line) {
                EXPECT_EQ(line, k.line);
            }
            if (k.label && k.link) {
                EXPECT_EQ(label, k.label);
            }
        }
    });
    EXPECT_EQ(rc, 0);
}

/* The link box answers 0 however it ends; without its window it has no button and ends with its close box. */
TEST_F(Reader, LinkBoxAnswersZeroWithOrWithoutItsWindow)
{
    int rc = runApp([this] {
        carryOut({graphWindow(1)});
        int32_t event = REPLY;
        for (int32_t host : {1, 0}) {
            SCOPED_TRACE(host);
            bool hadClose = true;
            modalScript().push_back(then([&](wxDialog *d) {
                hadClose = d->FindWindow(wxID_OK) != nullptr;
                // Without the button there is only the close box to end the dialog, so the step
                // must take the way the dialog offers or the modal call would not return.
                if (hadClose)
                    click(d, wxID_OK);
                else
                    d->Close();
            }));
            GuiCommand box = command(GUI_HTML_DIALOG);
            box.host = host;
            box.title = "New version";
            box.text2 = "https://example.test/download";
            box.data = (void *)"Version 2.30 is out\nDownload it";
            box.replyPlug = feederInfo->plugId;
            box.event = event;
            carryOut({box});
            EXPECT_TRUE(pumpUntil([&] { return !replies(event).empty(); }));
            EXPECT_EQ(replies(event), std::vector<intptr_t>{0});
            EXPECT_EQ(hadClose, host != 0);
            event++;
        }
    });
    EXPECT_EQ(rc, 0);
}

/* The application reads PNG, JPEG, GIF and ICO (and BMP without a handler); no other decoder meets outside
 * data. */
TEST_F(Reader, OnlyTheProgramsImageKindsAreRegistered)
{
    int rc = runApp([] {
        // The handlers are registered as the application starts, so the lookup is made inside the
        // running application.
        for (wxBitmapType type :
             {wxBITMAP_TYPE_PNG, wxBITMAP_TYPE_JPEG, wxBITMAP_TYPE_GIF, wxBITMAP_TYPE_ICO})
            EXPECT_NE(wxImage::FindHandler(type), nullptr) << type;
        for (wxBitmapType type : {wxBITMAP_TYPE_TIFF, wxBITMAP_TYPE_PCX, wxBITMAP_TYPE_PNM, wxBITMAP_TYPE_TGA,
                                  wxBITMAP_TYPE_IFF, wxBITMAP_TYPE_XPM})
            EXPECT_EQ(wxImage::FindHandler(type), nullptr) << type;
    });
    EXPECT_EQ(rc, 0);
}

/* The theme's fades (a field taking the focus, a button under the pointer) are off: each of their frames
 * drew a newly opened form again and again after it stood complete. */
TEST_F(Reader, TheToolkitRunsWithoutAnimations)
{
    int rc = runApp([] { EXPECT_FALSE(toolkitAnimations_on()); });
    EXPECT_EQ(rc, 0);
}

/* A toolkit assertion in the running program (here the one a splitter gives when asked to replace a window
 * it does not hold) is one error line with where it happened; no box comes up and the program goes on. */
TEST_F(Reader, AToolkitAssertionIsLoggedWithoutABox)
{
    // A second capture beside the fixture's, for errors alone, made before the application starts.
    // The checks follow after runApp and read the text it gathered.
    LogCapture assertions{"guiThread", LOG_ERR};
    int rc = runApp([] {
        wxFrame *frame = new wxFrame(nullptr, wxID_ANY, "splitter");
        auto *splitter = new wxSplitterWindow(frame);
        // The third panel is a child of the splitter but not one of its two panes, which is what
        // makes ReplaceWindow refuse it and raise the assertion.
        auto *left = new wxPanel(splitter), *right = new wxPanel(splitter), *other = new wxPanel(splitter);
        splitter->SplitVertically(left, right);
        frame->Show();
        // A message box would be one more top-level window, so an unchanged count shows that none
        // came up.
        const size_t windows = wxTopLevelWindows.GetCount();
        EXPECT_FALSE(splitter->ReplaceWindow(other, left));
        EXPECT_EQ(wxTopLevelWindows.GetCount(), windows) << "no box";
        EXPECT_EQ(splitter->GetWindow1(), left) << "the splitter is as it was";
        frame->Destroy();
    });
    EXPECT_EQ(rc, 0);
    const std::string text = assertions.text();
    EXPECT_NE(text.find("ReplaceWindow"), std::string::npos) << text;
    EXPECT_NE(text.find("Toolkit assertion failed at "), std::string::npos) << text;
    EXPECT_NE(text.find("splitter.cpp:"), std::string::npos) << "the file and line: " << text;
    EXPECT_NE(text.find("attempt to replace a non-existent window"), std::string::npos) << text;
}

TEST_F(Reader, ProgressDialogsReplaceAndAbort)
{
    int rc = runApp([this] {
        carryOut({graphWindow(1)});
        // The slot belongs to the window's view and stays put while the dialogs in it are
        // replaced, so the reference holds for the whole test. slot.dialog has to be read again
        // after each replacement.
        ProgressSlot &slot = wxGetApp().FindGraph(1)->View()->Progress();
        GuiCommand first = command(GUI_PROGRESS_DIALOG);
        first.host = 1;
        first.title = "Sync";
        first.data = (void *)"Starting";
        first.value = 300;
        carryOut({first});
        ASSERT_NE(slot.dialog, nullptr);
        EXPECT_EQ(slot.dialog->FindWindow(wxID_CANCEL), nullptr) << "no cancel event: no abort button";
        bool firstGone = false;
        // The handler watches the first dialog go. Skip lets the toolkit's own handling of the
        // event continue.
        slot.dialog->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent &e) {
            firstGone = true;
            e.Skip();
        });
        // Kept only to compare addresses; the dialog behind it is destroyed soon after the next
        // command, so it must not be used otherwise.
        wxProgressDialog *old = slot.dialog;
        GuiCommand second = first;
        second.event = CANCEL;
        carryOut({second});
        EXPECT_NE(slot.dialog, old);
        EXPECT_TRUE(pumpUntil([&] { return firstGone; }, 5000)) << "the first dialog is closed and destroyed";
        EXPECT_EQ(slot.cancelEvent, CANCEL);

        wxWindow *abort = slot.dialog->FindWindow(wxID_CANCEL);
        ASSERT_NE(abort, nullptr);
        wxCommandEvent press(wxEVT_BUTTON, wxID_CANCEL);
        press.SetEventObject(abort);
        // The press by itself sends nothing to the feeder. The dialog remembers it, and the next
        // progress update finds the abort and posts the cancel event.
        abort->GetEventHandler()->ProcessEvent(press);
        GuiCommand update = command(GUI_PROGRESS_UPD);
        update.host = 1;
        update.value = 10;
        // Two updates after one press, and a third once the first reply is in: each could find the
        // abort again, and the slot's abortPosted flag is what keeps the count at one.
        carryOut({update, update});
        EXPECT_TRUE(pumpUntil([] { return !replies(CANCEL).empty(); }));
        carryOut({update});
        EXPECT_EQ(replies(CANCEL).size(), 1u) << "the cancel event goes once";
        carryOut({targeted(GUI_PROGRESS_CLOSE, 0)});
        EXPECT_FALSE(log.contains("No progress dialog up"));
    });
    EXPECT_EQ(rc, 0);
}

class StartupRows : public Reader, public ::testing::WithParamInterface<bool>
{
};

/* A list of more than 10000 rows before start-up is done brings the start-up progress dialog, once. */
TEST_P(StartupRows, LargeListBeforeInitDoneShowsProgress)
{
    bool initFirst = GetParam();
    int rc = runApp([&] {
        carryOut({graphWindow(1)});
        if (initFirst)
            carryOut({targeted(GUI_INIT_DONE, 0, 0)});
        // 10001 is the smallest count above the limit. With start-up unfinished, the first list
        // brings the progress dialog and the second, also over the limit, does not; after
        // GUI_INIT_DONE neither does.
        carryOut({targeted(GUI_UPDATE_LIST, 1, 10001), targeted(GUI_UPDATE_LIST, 1, 10002)});
        EXPECT_EQ(journalHas("graph 1: rows 10001 progress"), !initFirst);
        EXPECT_TRUE(journalHas("graph 1: rows 10002"));
    });
    EXPECT_EQ(rc, 0);
}

INSTANTIATE_TEST_SUITE_P(InitDone, StartupRows, ::testing::Bool());

/* A command that destroys a window and comes in while a modal dialog runs waits for it to return. */
TEST_F(Reader, DestroyingCommandsWaitForTheOutermostModalCall)
{
    int rc = runApp([this] {
        carryOut({graphWindow(1)});
        // Both dialogs are opened and found in the registry first, so that a null later on can
        // only mean they were taken away.
        GuiCommand dialog = command(GUI_CREATE_DIALOG);
        dialog.target = 9;
        dialog.host = 1;
        static const char *texts[] = {"x"};
        GuiCommand list = command(GUI_CREATE_LIST);
        list.target = 10;
        list.host = 1;
        list.value = 1;
        list.number = 1;
        list.data = texts;
        carryOut({dialog, list});
        bool noWindow = false;
        ASSERT_NE(wxGetApp().FindDialog(9, &noWindow), nullptr);
        ASSERT_NE(wxGetApp().FindList(10), nullptr);

        bool stillThere = false;
        // Runs in the chooser's own loop, where the reader still takes commands. The message sent
        // after the two deletes is not held, so once it shows the deletes have been read, and
        // dialogs that are still found were kept back on purpose.
        modalScript().push_back(then([&](wxDialog *d) {
            /* Pumped from inside the chooser's own loop. */
            sendInside({targeted(GUI_DELETE_DIALOG, 9), targeted(GUI_DELETE_LIST, 10)},
                       "inside the modal loop");
            bool nw = false;
            stillThere = wxGetApp().FindDialog(9, &nw) != nullptr && wxGetApp().FindList(10) != nullptr;
            // Ends the outermost modal call, which is what releases the held deletes. carryOut
            // below cannot return before this, since the reader is still inside the chooser.
            d->EndModal(wxID_OK);
        }));
        GuiCommand chooser = command(GUI_CHOICE_DIALOG);
        chooser.host = 1;
        carryOut({chooser});
        EXPECT_TRUE(stillThere) << "held while the chooser ran";
        EXPECT_TRUE(pumpUntil([] {
            bool nw = false;
            return !wxGetApp().FindDialog(9, &nw) && !wxGetApp().FindList(10);
        })) << "carried out once it returned";
        EXPECT_TRUE(pumpUntil([] { return journalHas("dialog destroyed") && journalHas("list destroyed"); }));
    });
    EXPECT_EQ(rc, 0);
}

/* The program's own record dialog behind the factory: its boxes run loops of their own. */
class FormFactory : public TestWindowFactory
{
  public:
    // Only the record dialog is the real one; the other windows still come from the test factory
    // and write to the journal.
    RecordDialog *CreateRecordDialog(const RecordDialogSetup &setup) override
    {
        return createRecordDialog(setup);
    }
};

// A validator's text is the reason for its refusal. This one ignores the entry, so any value
// brings up the box the test needs.
const char *refuseEverything(const char *)
{
    return "Not this one";
}

/* Answers OK to a message box the toolkit shows as a native dialog of its own (which runs its own loop, so
 * EndModal cannot end it). */
void answerNativeBox(wxDialog *box)
{
    using Respond = void (*)(void *, int);
    // Looked up among the libraries already loaded into the process, so the test needs neither
    // GTK's headers nor a link against it.
    auto respond = (Respond)dlsym(RTLD_DEFAULT, "gtk_dialog_response");
    ASSERT_NE(respond, nullptr);
    respond(box->GetHandle(), -5 /* GTK_RESPONSE_OK */);
}

/* A command that closes a record dialog while the dialog's own refusal box is up waits for the box: carried
 * out inside it, the dialog would be gone under its OK step when the box returns. */
TEST_F(Reader, ClosingARecordDialogWaitsForItsOwnBox)
{
    // Takes the place of the fixture's factory for this test. It is a local object, so it must not
    // remain set after the function ends.
    FormFactory forms;
    guiApp_setWindowFactory(&forms);
    static char heading[] = "Wine", name[32] = "Alpha";
    tuple t;
    fieldDesc field;
    // Both records are cleared before they are linked: the label in the tuple leads to the one
    // field, and that field's null next ends the chain. They live outside the scenario because the
    // dialog works on them while the application runs.
    memset(&t, 0, sizeof t);
    memset(&field, 0, sizeof field);
    t.firstField.Etype = ET_LABEL;
    t.firstField.pValue = heading;
    t.firstField.next = &field;
    strcpy(field.name, "Winery");
    field.Etype = ET_STRING;
    field.Max_len = 20;
    field.pValue = name;
    field.validator = refuseEverything;
    int rc = runApp([&] {
        carryOut({graphWindow(1)});
        GuiCommand dialog = command(GUI_CREATE_DIALOG);
        dialog.target = 9;
        dialog.value = 0x0805; /* OK and Cancel */
        dialog.data = &t;
        dialog.title = "Edit Wine";
        carryOut({dialog});
        bool noWindow = false;
        RecordDialog *found = wxGetApp().FindDialog(9, &noWindow);
        ASSERT_NE(found, nullptr);
        wxDialog *window = found->DialogWindow();
        auto *text = dynamic_cast<wxTextEntry *>(window->FindWindow(10017));
        ASSERT_NE(text, nullptr);
        text->SetValue("Beta");

        bool stillThere = false;
        // The order that matters: the click on OK meets the refusal, whose box runs this step from
        // its own loop; the delete is sent and held; the box is answered; and only then does the
        // OK handler return.
        modalScript().push_back(then([&](wxDialog *box) {
            sendInside({targeted(GUI_DELETE_DIALOG, 9)}, "inside the box");
            bool nw = false;
            stillThere = wxGetApp().FindDialog(9, &nw) != nullptr;
            answerNativeBox(box);
        }));
        // Returns only after the box has been answered, so stillThere is already set on the next
        // line.
        click(window, wxID_OK);
        EXPECT_TRUE(stillThere) << "held while the box ran";
        EXPECT_STREQ(name, "Alpha") << "the refused entry is not written";
        EXPECT_TRUE(pumpUntil([] {
            bool nw = false;
            return !wxGetApp().FindDialog(9, &nw);
        })) << "carried out once the box returned";
    });
    EXPECT_EQ(rc, 0);
    // The application keeps only a pointer to the factory, and forms is about to go out of scope,
    // so the fixture's factory is put back.
    guiApp_setWindowFactory(&factory);
}

} // namespace
