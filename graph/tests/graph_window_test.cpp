#include "graph/graph_window.h"

#include "graph/dot_layout.h"
#include "graph/xdot.h"
#include "platform/platform.h"
#include "tests/support/graph_tree.h"
#include "tests/support/log_capture.h"
#include "tests/support/read_file.h"
#include "tests/support/toolkit_env.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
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
    ASSERT_TRUE(view->LoadFileGraph(dot.c_str(), xdot.c_str(), nullptr));
    view->ReloadGraph();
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
 * give up: the change could not be made while the tool ran.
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
    std::string work, dot, xdot;
};

/* The framework thread deletes a wine, adds one and shows a hidden one while
 * the tool lays the tree out: the load keeps what still lives, and draws
 * neither the deleted wine nor the others where no layout of this run put
 * them. */
TEST_F(LayoutRun, FrameworkThreadChangesTheTreeWhileTheToolRuns)
{
    static graphNode *c, *d, *e;
    c = add("C", a);
    d = add("D", a);
    ASSERT_TRUE(view->LoadFileGraph(dot.c_str(), xdot.c_str(), nullptr));
    wxPoint shownBefore = centre(d);
    d->invisible = 1; /* hidden: left out of the next layouts */
    ASSERT_TRUE(view->LoadFileGraph(nullptr, nullptr, nullptr));
    wxPoint atB = centre(b), atC = centre(c);

    e = nullptr;
    plat_thread *framework = changeWhileTheToolRuns([] {
        graph_rmNode(c, nullptr, 0);
        e = addTreeNode(nullptr, "E", graph_getRoot(nullptr));
        d->invisible = 0;
    });
    bool loaded = view->LoadFileGraph(nullptr, nullptr, nullptr);
    plat_threadJoin(framework, nullptr);
    EXPECT_TRUE(loaded);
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
    ASSERT_TRUE(view->LoadFileGraph(dot.c_str(), xdot.c_str(), nullptr));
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
    view->LoadFileGraph(dot.c_str(), xdot.c_str(), nullptr);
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

} // namespace
