#include "graph/graph_window.h"

#include "graph/dot_layout.h"
#include "graph/xdot.h"
#include "platform/platform.h"
#include "tests/support/graph_tree.h"
#include "tests/support/log_capture.h"
#include "tests/support/pump_events.h"
#include "tests/support/read_file.h"
#include "tests/support/toolkit_env.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <wx/dcgraph.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>

namespace
{

/* A graph view that records its callbacks and the menus it would pop up. */
class RecordingView : public GraphFe
{
  public:
    using GraphFe::GraphFe;
    std::vector<std::string> calls;
    std::vector<std::string> shownMenu;

  protected:
    void cbClickNode(long node, bool on) override
    {
        calls.push_back("node " + std::to_string(node) + (on ? " on" : " off"));
    }
    void cbClickEdge(long edge, bool on) override
    {
        calls.push_back("edge " + std::to_string(edge) + (on ? " on" : " off"));
    }
    void cbDclickNode(long node) override
    {
        calls.push_back("dclick node " + std::to_string(node));
    }
    void cbClearSelection() override
    {
        calls.push_back("clear");
    }
    void ShowPopup(wxMenu *menu, const wxPoint &) override
    {
        shownMenu.clear();
        for (wxMenuItem *item : menu->GetMenuItems())
            shownMenu.push_back(item->GetItemLabel().ToStdString());
    }
};

const char layoutText[] = "digraph {\n"
                          " graph [bb=\"0,0,154,108\"];\n"
                          " \"A\" [tolvarId=\"@A\", _draw_=\"e 77 18 27 18 \"];\n"
                          " \"B\" [tolvarId=\"@B\", _draw_=\"e 77 90 27 18 \"];\n"
                          " \"A\" -> \"B\" [tolvarId=\"@E\", _draw_=\"B 4 77 36 77 48 77 60 77 72 \"];\n"
                          "}\n";

class GraphWindow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(graph_init(2), 0);
        root = graph_addRoot();
        a = add("A", nullptr);
        graph_makeRoot(a, root);
        b = add("B", a);
        edge = b->inFirst->edge;
        std::string text = layoutText;
        replace(text, "@A", std::to_string(graph_getNodeId(a)));
        replace(text, "@B", std::to_string(graph_getNodeId(b)));
        replace(text, "@E", std::to_string(graph_getEdgeId(edge)));
        graphRoot *r = root;
        ASSERT_EQ(xdot_parse_cq(text.data(), text.size(), nullptr, 1, 0, &r), 1);
        frame = new wxFrame(nullptr, wxID_ANY, "graph", wxDefaultPosition, wxSize(400, 300));
        view = new RecordingView(frame, nullptr, nullptr, nullptr, -1, 1, 0, 0);
        view->SetScrollbars(10, 10, 100, 240, 0, 0);
    }
    void TearDown() override
    {
        frame->Destroy();
        wxTheApp->ProcessIdle();
        while (graph_rootOf(nullptr))
            graph_rmRoot(graph_rootOf(nullptr));
    }
    static void replace(std::string &text, const std::string &from, const std::string &to)
    {
        text.replace(text.find(from), from.size(), to);
    }
    graphNode *add(const char *label, graphNode *parent)
    {
        return addTreeNode(root, label, parent);
    }
    /* A paint as the window makes it, into a memory bitmap: it fills the hit records. */
    void paint()
    {
        wxBitmap bitmap(400, 300, 24);
        wxMemoryDC memory(bitmap);
        wxGCDC dc(memory);
        view->PaintGraph(dc);
    }
    wxSize units()
    {
        int x = 0, y = 0;
        view->GetVirtualSize(&x, &y);
        return wxSize(x / 10, y / 10);
    }
    void mouse(wxEventType type, int x, int y, bool ctrl = false)
    {
        wxMouseEvent event(type);
        event.SetPosition(wxPoint(x, y));
        event.SetControlDown(ctrl);
        event.SetEventObject(view);
        view->GetEventHandler()->ProcessEvent(event);
    }
    void key(int code)
    {
        wxKeyEvent event(wxEVT_KEY_DOWN);
        event.m_keyCode = code;
        event.SetEventObject(view);
        view->GetEventHandler()->ProcessEvent(event);
    }
    std::string id(graphNode *n)
    {
        return std::to_string(graph_getNodeId(n));
    }
    /* A load as the owner makes it, and its layout through to the end. */
    bool loadAndWait(const char *dotPath, const char *xdotPath)
    {
        int loaded = view->LayoutsLoaded();
        if (!view->LoadFileGraph(dotPath, xdotPath, nullptr))
            return false;
        EXPECT_TRUE(pumpUntil([&] { return !view->LayoutRunning(); }));
        return view->LayoutsLoaded() == loaded + 1;
    }
    graphRoot *root = nullptr;
    graphNode *a = nullptr, *b = nullptr;
    graphEdge *edge = nullptr;
    wxFrame *frame = nullptr;
    RecordingView *view = nullptr;
};

TEST_F(GraphWindow, ZoomAndScrollUnits)
{
    view->SetZoom(4, false);
    EXPECT_EQ(units(), wxSize(19, 14)); /* (155 + 40) by (109 + 40) pixels */
    view->SetZoom(7, false);
    EXPECT_EQ(view->Drawer().scale, 200);
    EXPECT_EQ(units(), wxSize(34, 25));
    view->SetZoom(11, false);
    view->SetZoom(-1, false);
    EXPECT_EQ(view->ZoomIndex(), 7);
    view->SetZoom(6, false);
    EXPECT_EQ(view->Drawer().scale, 150);
}

TEST_F(GraphWindow, KeysZoomWithinTheTableAndCheckTheMenu)
{
    wxMenu zoom;
    for (int i = 0; i < GraphFe::ZOOM_LEVELS; i++)
        zoom.AppendRadioItem(6027 + i, "zoom");
    view->zoomMenu = &zoom;
    view->SetZoom(10, true);
    key(WXK_NUMPAD_ADD);
    EXPECT_EQ(view->ZoomIndex(), 10);
    EXPECT_TRUE(zoom.IsChecked(6037));
    EXPECT_EQ(view->Drawer().scale, 500);
    key('-');
    EXPECT_EQ(view->ZoomIndex(), 9);
    EXPECT_TRUE(zoom.IsChecked(6036));
    view->SetZoom(0, true);
    key(WXK_NUMPAD_SUBTRACT);
    EXPECT_EQ(view->ZoomIndex(), 0);
    EXPECT_EQ(view->Drawer().scale, 10);
    key('x'); /* no effect */
    EXPECT_EQ(view->ZoomIndex(), 0);
}

/* The view takes only its zoom keys; every other key goes on to the window around it, where the menus'
 * keys (Ctrl-A, Alt-X, Ctrl-P) are found, so they work while the graph has the focus. */
TEST_F(GraphWindow, KeysTheViewDoesNotUseGoOnToTheMenus)
{
    const struct {
        const char *what;
        int code, modifiers;
        bool taken;
    } cases[] = {
        {"-", '-', wxMOD_NONE, true},
        {"=", '=', wxMOD_NONE, true},
        {"keypad +", WXK_NUMPAD_ADD, wxMOD_NONE, true},
        {"Ctrl-A", 'A', wxMOD_CONTROL, false},
        {"Alt-X", 'X', wxMOD_ALT, false},
        {"Ctrl-P", 'P', wxMOD_CONTROL, false},
        {"Ctrl--", '-', wxMOD_CONTROL, false},
        {"x", 'X', wxMOD_NONE, false},
        {"F1", WXK_F1, wxMOD_NONE, false},
    };
    view->SetZoom(5, false);
    for (const auto &c : cases) {
        wxKeyEvent event(wxEVT_KEY_DOWN);
        event.m_keyCode = c.code;
        event.SetControlDown(c.modifiers & wxMOD_CONTROL);
        event.SetAltDown(c.modifiers & wxMOD_ALT);
        event.SetEventObject(view);
        int zoom = view->ZoomIndex();
        EXPECT_EQ(view->GetEventHandler()->ProcessEvent(event), c.taken) << c.what;
        EXPECT_EQ(view->ZoomIndex() != zoom, c.taken) << c.what;
    }
}

TEST_F(GraphWindow, ClicksSelectWithAndWithoutCtrl)
{
    frame->Show();
    view->SetZoom(4, false);
    paint();
    /* The margin is taken off the window position. */
    mouse(wxEVT_LEFT_DOWN, 20 + 77, 20 + 18);
    EXPECT_TRUE(view->Drawer().IsNodeSelected(graph_getNodeId(a)));
    mouse(wxEVT_LEFT_DOWN, 20 + 77, 20 + 90, true);
    EXPECT_TRUE(view->Drawer().IsMultiSelection());
    mouse(wxEVT_LEFT_DOWN, 20 + 77, 20 + 18, true);
    EXPECT_FALSE(view->Drawer().IsNodeSelected(graph_getNodeId(a)));
    mouse(wxEVT_LEFT_DOWN, 20 + 77, 20 + 54); /* the edge, without Ctrl: only it */
    EXPECT_TRUE(view->Drawer().IsEdgeSelected(graph_getEdgeId(edge)));
    EXPECT_FALSE(view->Drawer().IsNodeSelected(graph_getNodeId(b)));
    mouse(wxEVT_LEFT_DOWN, 5, 5);
    EXPECT_FALSE(view->Drawer().IsEdgeSelected(graph_getEdgeId(edge)));
    std::string e = std::to_string(graph_getEdgeId(edge));
    EXPECT_EQ(view->calls,
              (std::vector<std::string>{"clear", "node " + id(a) + " on", "node " + id(b) + " on",
                                        "node " + id(a) + " off", "clear", "edge " + e + " on", "clear"}));
}

TEST_F(GraphWindow, ClickIsConvertedWithTheScrollOffset)
{
    frame->Show();
    view->SetScrollbars(10, 10, 100, 240, 0, 5);
    paint();
    int vx = 0, vy = 0;
    view->GetViewStart(&vx, &vy);
    ASSERT_EQ(vy, 5);
    mouse(wxEVT_LEFT_DCLICK, 20 + 77, 20 + 90 - 50);
    EXPECT_EQ(view->calls, std::vector<std::string>{"dclick node " + id(b)});
    EXPECT_EQ(view->LastDoubleClick(), wxPoint(97, 60));
}

TEST_F(GraphWindow, PopupMenusOnlyOverObjects)
{
    paint();
    mouse(wxEVT_RIGHT_DOWN, 5, 5);
    EXPECT_TRUE(view->shownMenu.empty()); /* no menu on empty space */
    mouse(wxEVT_RIGHT_DOWN, 20 + 77, 20 + 18);
    EXPECT_EQ(view->shownMenu, (std::vector<std::string>{"&Open", "&Node Help"}));
    view->Drawer().SelectNode(graph_getNodeId(a));
    view->Drawer().SelectNode(graph_getNodeId(b));
    mouse(wxEVT_RIGHT_DOWN, 20 + 77, 20 + 90);
    EXPECT_EQ(view->shownMenu, (std::vector<std::string>{"&Open", "&Multi Help"}));
    mouse(wxEVT_RIGHT_DOWN, 5, 5);
    EXPECT_EQ(view->shownMenu, (std::vector<std::string>{"&Open", "&Multi Help"}));
}

/* A view that is not on screen gets no paint: its reload ends the lock's
 * exclusive hold itself, and the framework thread can change the tree. */
TEST_F(GraphWindow, HiddenViewReleasesTheLock)
{
    char dir[4096];
    ASSERT_EQ(plat_tempDir(dir, sizeof dir), 0);
    std::string dot = std::string(dir) + "/tolvar500.dot", xdot = std::string(dir) + "/tolvar500.xdot";
    ASSERT_FALSE(view->IsShownOnScreen());
    ASSERT_TRUE(loadAndWait(dot.c_str(), xdot.c_str()));
    view->ReloadGraph();
    ASSERT_TRUE(pumpUntil([&] { return !view->LayoutRunning(); }));
    EXPECT_EQ(view->LayoutsLoaded(), 2);
    static std::atomic<int> changed{0};
    static graphNode *parent;
    parent = a;
    changed = 0;
    plat_thread *framework = plat_threadCreate(
        [](void *) -> void * {
            graph_lock(0);
            nodeData d;
            memset(&d, 0, sizeof d);
            strcpy(d.label, "New wine");
            graphNode *n = graph_addNode(&d, nullptr);
            graphEdgeEnds ends = {parent, n};
            graph_addEdge(&ends, nullptr);
            graph_unlock(0);
            changed = 1;
            return nullptr;
        },
        nullptr);
    for (int i = 0; i < 2000 && !changed; i++)
        plat_sleepMs(5);
    bool released = changed != 0;
    if (!released)
        graph_unlock(1); /* let the thread end before failing */
    plat_threadJoin(framework, nullptr);
    EXPECT_TRUE(released);
}

/*
 * The layout tool runs without the graph lock.  A "dot" first on PATH runs
 * the real one, but while the gate is armed it first waits (at most 10 s)
 * for the framework thread to change the tree, and notes when it had to
 * give up: the change could not be made while the tool ran.  Each of its
 * processes notes its id.
 */
class LayoutRun : public GraphWindow
{
  protected:
    void SetUp() override
    {
        GraphWindow::SetUp();
        char real[4096], dir[4096];
        ASSERT_EQ(plat_findProgram("dot", real, sizeof real), 0);
        ASSERT_EQ(plat_tempDir(dir, sizeof dir), 0);
        work = dir;
        dot = work + "/tolvar500.dot";
        xdot = work + "/tolvar500.xdot";
        std::string bin = work + "/bin";
        ASSERT_EQ(plat_makeDirs(bin.c_str()), 0);
        std::string script = "#!/bin/sh\n"
                             "echo $$ >> '" +
                             gate("pids") +
                             "'\n"
                             "if [ -e '" +
                             gate("armed") +
                             "' ]; then\n"
                             "  : > '" +
                             gate("started") +
                             "'\n"
                             "  i=0\n"
                             "  while [ ! -e '" +
                             gate("go") +
                             "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                             "  [ -e '" +
                             gate("go") + "' ] || : > '" + gate("late") +
                             "'\n"
                             "fi\n"
                             "exec '" +
                             std::string(real) + "' \"$@\"\n";
        FILE *f = fopen((bin + "/dot").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(script.c_str(), f);
        fclose(f);
        ASSERT_EQ(chmod((bin + "/dot").c_str(), 0700), 0);
        setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
        ASSERT_STREQ(graph_layoutTool(), (bin + "/dot").c_str());
    }
    std::string gate(const char *name)
    {
        return work + "/gate." + name;
    }
    void touch(const std::string &path)
    {
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    /* The framework thread's side: once the armed tool has started, it makes
     * the change under the graph lock, then lets the tool go on. */
    plat_thread *changeWhileTheToolRuns(void (*change)())
    {
        touch(gate("armed"));
        started = gate("started");
        go = gate("go");
        pending = change;
        return plat_threadCreate(
            [](void *) -> void * {
                for (int i = 0; i < 2000 && !plat_fileExists(started.c_str()); i++)
                    plat_sleepMs(5);
                graph_lock(0);
                pending();
                graph_unlock(0);
                FILE *f = fopen(go.c_str(), "w");
                if (f)
                    fclose(f);
                return nullptr;
            },
            nullptr);
    }
    inline static std::string started, go;
    inline static void (*pending)();
    /* The window position of a node's centre in the last load. */
    wxPoint centre(graphNode *n)
    {
        drawInfo *info = graph_getNodeDrawInfo(n, 1);
        EXPECT_TRUE(info && info->ellipse);
        if (!info || !info->ellipse)
            return wxPoint(-1000, -1000);
        char *end = nullptr;
        double x = strtod(info->ellipse, &end), y = strtod(end, nullptr);
        return wxPoint(GraphFe::MARGIN + (int)lround(x), GraphFe::MARGIN + (int)lround(y));
    }
    /* The node the window finds under a window position after a paint, or 0. */
    long nodeAt(const wxPoint &p)
    {
        long node = 0, e = 0;
        view->Drawer().GetObjectAtPoint(p.x - GraphFe::MARGIN, p.y - GraphFe::MARGIN, 1, &node, &e, 0);
        return node;
    }
    /* The stand-in's processes, in the order they started. */
    std::vector<int> toolPids()
    {
        std::vector<int> pids;
        FILE *f = fopen(gate("pids").c_str(), "r");
        int pid;
        while (f && fscanf(f, "%d", &pid) == 1)
            pids.push_back(pid);
        if (f)
            fclose(f);
        return pids;
    }
    static bool gone(int pid)
    {
        return kill(pid, 0) == -1 && errno == ESRCH;
    }
    /* Starts a load whose tool waits at the gate, and waits until it runs. */
    void startHeldLayout()
    {
        remove(gate("started").c_str());
        touch(gate("armed"));
        ASSERT_TRUE(view->LoadFileGraph(dot.c_str(), xdot.c_str(), nullptr));
        ASSERT_TRUE(pumpUntil([&] { return plat_fileExists(gate("started").c_str()); }));
        ASSERT_TRUE(view->LayoutRunning());
    }
    std::string work, dot, xdot;
};

/* The framework thread deletes a wine, adds one and shows a hidden one while
 * the tool lays the tree out: the layout of the tree as it was is dropped,
 * the last picture keeps what still lives, and draws neither the deleted
 * wine nor the others where no layout put them. */
TEST_F(LayoutRun, FrameworkThreadChangesTheTreeWhileTheToolRuns)
{
    static graphNode *c, *d, *e;
    c = add("C", a);
    d = add("D", a);
    ASSERT_TRUE(loadAndWait(dot.c_str(), xdot.c_str()));
    wxPoint shownBefore = centre(d);
    d->invisible = 1; /* hidden: left out of the next layouts */
    ASSERT_TRUE(loadAndWait(nullptr, nullptr));
    wxPoint atB = centre(b), atC = centre(c);

    e = nullptr;
    plat_thread *framework = changeWhileTheToolRuns([] {
        graph_rmNode(c, nullptr, 0);
        e = addTreeNode(nullptr, "E", graph_getRoot(nullptr));
        d->invisible = 0;
    });
    ASSERT_TRUE(view->LoadFileGraph(nullptr, nullptr, nullptr));
    EXPECT_TRUE(pumpUntil([&] { return !view->LayoutRunning(); }));
    plat_threadJoin(framework, nullptr);
    EXPECT_EQ(view->LayoutsDropped(), 1) << "the layout of the tree before the change is not loaded";
    EXPECT_EQ(view->LayoutsLoaded(), 2);
    EXPECT_FALSE(plat_fileExists(gate("late").c_str())) << "the tree could not change while the tool ran";

    paint();
    EXPECT_EQ(nodeAt(atB), graph_getNodeId(b));
    EXPECT_EQ(nodeAt(atC), 0) << "the deleted wine is not drawn";
    EXPECT_NE(nodeAt(shownBefore), graph_getNodeId(d)) << "not drawn where an older layout put it";
    EXPECT_EQ(graph_getEdgeDrawInfo(d->inFirst->edge, 1), nullptr) << "nor the edge into it";
    EXPECT_EQ(graph_getNodeDrawInfo(e, 1), nullptr) << "laid out by the next run";
}

/* A snapshot export writes the bare tree under the lock; the tool converts
 * it while the framework thread goes on changing the tree. */
TEST_F(LayoutRun, SnapshotExportConvertsWithoutTheLock)
{
    ASSERT_TRUE(loadAndWait(dot.c_str(), xdot.c_str()));
    std::string copy = work + "/snapshot.dot", picture = work + "/snapshot.svg";
    view->DumpGraph(copy.c_str(), "dot");
    std::string text = readFile(copy);
    EXPECT_NE(text.find("\"label\"=\"B\""), std::string::npos) << text;
    EXPECT_EQ(text.find("tolvarId"), std::string::npos) << "a snapshot carries no identities";

    static graphNode *gone;
    gone = b;
    plat_thread *framework = changeWhileTheToolRuns([] { graph_rmNode(gone, nullptr, 0); });
    view->DumpGraph(picture.c_str(), "svg");
    plat_threadJoin(framework, nullptr);
    EXPECT_FALSE(plat_fileExists(gate("late").c_str()))
        << "the tree could not change while the tool converted";
    EXPECT_NE(readFile(picture).find("<svg"), std::string::npos)
        << "the picture of the tree as it was written";
}

/* The run lets the lock go, but a view on screen still holds it from the
 * load to its paint: the framework thread waits for the paint. */
TEST_F(LayoutRun, ShownViewHoldsTheLockFromTheLoadToThePaint)
{
    frame->Show();
    ASSERT_TRUE(view->IsShownOnScreen());
    ASSERT_TRUE(loadAndWait(dot.c_str(), xdot.c_str()));
    static std::atomic<int> started{0}, changed{0};
    started = changed = 0;
    graph_lock(1); /* as the main window does before a refresh */
    view->ReloadGraph();
    plat_thread *framework = plat_threadCreate(
        [](void *) -> void * {
            started = 1;
            graph_lock(0);
            changed = 1;
            graph_unlock(0);
            return nullptr;
        },
        nullptr);
    /* The framework thread runs and asks for the lock; a while after that it must still be waiting. */
    for (int i = 0; i < 2000 && !started; i++)
        plat_sleepMs(5);
    ASSERT_EQ(started, 1);
    plat_sleepMs(200);
    EXPECT_EQ(changed, 0) << "the tree changed between the load and the paint";
    paint();
    plat_threadJoin(framework, nullptr);
    EXPECT_EQ(changed, 1);
}

/* While the tool runs the window answers its events, the framework thread
 * takes the graph lock, and the strip says what runs; the layout loads when
 * the tool is done and the strip goes. */
TEST_F(LayoutRun, WindowAnswersWhileTheToolRunsAndSaysSo)
{
    frame->Show();
    startHeldLayout();
    bool answered = false;
    view->CallAfter([&] { answered = true; });
    EXPECT_TRUE(pumpUntil([&] { return answered; }));
    static std::atomic<int> locked{0};
    locked = 0;
    plat_thread *framework = plat_threadCreate(
        [](void *) -> void * {
            graph_lock(1);
            locked = 1;
            graph_unlock(1);
            return nullptr;
        },
        nullptr);
    EXPECT_TRUE(pumpUntil([&] { return locked != 0; })) << "the framework thread waits for the layout";
    EXPECT_TRUE(pumpUntil([&] { return view->StatusText().StartsWith("Laying out the graph (2 nodes): "); }))
        << view->StatusText();
    EXPECT_TRUE(view->LayoutRunning());
    EXPECT_TRUE(pumpUntil([&] { return !view->CancelButton().IsEmpty(); })) << "the strip is painted";
    touch(gate("go"));
    EXPECT_TRUE(pumpUntil([&] { return !view->LayoutRunning(); }));
    if (!locked)
        graph_unlock(1);
    plat_threadJoin(framework, nullptr);
    EXPECT_EQ(view->LayoutsLoaded(), 1);
    EXPECT_EQ(view->StatusText(), "");
    EXPECT_FALSE(plat_fileExists(gate("late").c_str()));
}

/* Escape, or a click on the strip's Cancel button, ends the tool's process;
 * nothing is loaded and the last picture stays. */
TEST_F(LayoutRun, CancelEndsTheToolsProcess)
{
    frame->Show();
    for (bool byKey : {true, false}) {
        SCOPED_TRACE(byKey ? "Escape" : "Cancel button");
        startHeldLayout();
        std::vector<int> pids = toolPids();
        ASSERT_FALSE(pids.empty());
        ASSERT_FALSE(gone(pids.back()));
        if (byKey) {
            key(WXK_ESCAPE);
        } else {
            ASSERT_TRUE(pumpUntil([&] { return !view->CancelButton().IsEmpty(); }));
            wxPoint at = view->CancelButton().GetPosition() + wxPoint(4, 4);
            mouse(wxEVT_LEFT_DOWN, at.x, at.y);
        }
        EXPECT_FALSE(view->LayoutRunning());
        EXPECT_TRUE(gone(pids.back())) << "the tool's process is killed and reaped";
        EXPECT_EQ(view->LayoutsLoaded(), 0);
        EXPECT_NE(graph_getNodeDrawInfo(b, 1), nullptr) << "the last picture stays";
        EXPECT_TRUE(view->calls.empty()) << "the click went to the button, not the picture";
    }
}

/* A second load while the first one's tool runs ends that run; only the
 * second is loaded. */
TEST_F(LayoutRun, SecondLoadSupersedesTheFirst)
{
    startHeldLayout();
    int first = toolPids().at(0);
    startHeldLayout();
    EXPECT_TRUE(gone(first)) << "the first layout's tool is ended";
    EXPECT_EQ(toolPids().size(), 2u);
    touch(gate("go"));
    EXPECT_TRUE(pumpUntil([&] { return !view->LayoutRunning(); }));
    EXPECT_EQ(view->LayoutsLoaded(), 1);
    EXPECT_EQ(view->LayoutsDropped(), 0);
}

/* A tool that does not finish within the limit is killed, and the strip
 * says why there is no new picture. */
TEST_F(LayoutRun, LayoutPastTheLimitEndsWithAMessage)
{
    int limit = graph_setLayoutTimeLimit(300);
    startHeldLayout();
    EXPECT_TRUE(pumpUntil([&] { return !view->LayoutRunning(); }));
    graph_setLayoutTimeLimit(limit);
    EXPECT_TRUE(gone(toolPids().at(0)));
    EXPECT_EQ(view->StatusText(),
              "The graph is too large to lay out within 1 s: 2 nodes. Group the cellar to lay it out.");
    EXPECT_EQ(view->LayoutsLoaded(), 0);
}

/* A graph over the view's bound is refused at once: no tool runs, and the
 * strip says how many nodes it has. */
TEST_F(LayoutRun, GraphOverTheBoundIsRefusedAtOnce)
{
    long bound = GraphFe::SetMostNodes(1);
    EXPECT_FALSE(view->LoadFileGraph(dot.c_str(), xdot.c_str(), nullptr));
    GraphFe::SetMostNodes(bound);
    EXPECT_FALSE(view->LayoutRunning());
    EXPECT_TRUE(toolPids().empty()) << "the tool never started";
    EXPECT_EQ(
        view->StatusText(),
        "The graph is too large to show: 2 nodes (at most 1). Hide wines or filter the cellar to show it.");
    EXPECT_TRUE(loadAndWait(nullptr, nullptr)) << "within the bound it lays out again";
    EXPECT_EQ(view->StatusText(), "");
}

/* A grouped tree is laid out group by group, several runs at once, into one
 * picture: every wine is drawn, and a click or double click on any of them
 * finds it, whichever piece it came from. */
TEST_F(LayoutRun, GroupedTreeIsOnePictureForTheHitTests)
{
    std::vector<graphNode *> wines;
    for (const char *region : {"Bordeaux", "Bourgogne", "Rh\xc3\xb4ne"}) {
        graphNode *g = add(region, b);
        for (int i = 0; i < 3; i++)
            wines.push_back(add((std::string(region) + " \"" + std::to_string(2010 + i) + "\"").c_str(), g));
    }
    ASSERT_TRUE(loadAndWait(dot.c_str(), xdot.c_str()));
    EXPECT_GT(view->LastLayoutProcesses(), 1) << "the pieces ran at the same time";
    paint();
    std::set<std::pair<int, int>> places;
    for (graphNode *w : wines) {
        wxPoint p = centre(w);
        places.insert({p.x, p.y});
        EXPECT_EQ(nodeAt(p), graph_getNodeId(w)) << w->data.label;
    }
    EXPECT_EQ(places.size(), wines.size()) << "each wine in a place of its own";
    mouse(wxEVT_LEFT_DCLICK, centre(wines.back()).x, centre(wines.back()).y);
    EXPECT_EQ(view->calls, std::vector<std::string>{"dclick node " + id(wines.back())});
}

} // namespace
