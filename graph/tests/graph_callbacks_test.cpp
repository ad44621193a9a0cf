#include "graph/graph_callbacks.h"

#include "framework/fsm_services.h"
#include "graph/dot_layout.h"
#include "platform/platform.h"
#include "storage/tuple.h"
#include "tests/support/framework_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/pump_events.h"
#include "tests/support/toolkit_env.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <wx/dcgraph.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

namespace
{

enum {
    GUI = 3000, /* stands in for guiMain: records the dialog requests (807) */
    CELLAR = 4100,
    CELLAR_EVENTS = 30,
    SUB_BASE = 4120,
    TYPED_OFFSET = 5,
    VIEW = 2,
};

/* The view with the menu it would pop up written down instead of shown. */
class CapturingGraph : public MyGraph
{
  public:
    using MyGraph::MyGraph;
    bool popped = false;
    std::vector<std::string> shown;

  protected:
    void ShowPopup(wxMenu *menu, const wxPoint &) override
    {
        popped = true;
        shown = describe(menu);
    }
    /* "id label", " (disabled)" for a greyed item, a submenu as "label [items]". */
    static std::vector<std::string> describe(wxMenu *menu)
    {
        std::vector<std::string> out;
        for (wxMenuItem *item : menu->GetMenuItems()) {
            std::string label = item->GetItemLabel().utf8_string();
            if (item->GetSubMenu()) {
                std::string inner;
                for (const std::string &s : describe(item->GetSubMenu()))
                    inner += (inner.empty() ? "" : ", ") + s;
                out.push_back(label + " [" + inner + "]");
            } else {
                out.push_back(std::to_string(item->GetId()) + " " + label +
                              (item->IsEnabled() ? "" : " (disabled)"));
            }
        }
        return out;
    }
};

/* Names a modal dialog's text and caption and closes it with OK. */
class BoxSeen : public wxExpectModal<wxMessageDialog>
{
  public:
    explicit BoxSeen(std::string *seen) : wxExpectModal<wxMessageDialog>(wxID_OK), seen(seen) {}

  protected:
    int OnInvoked(wxMessageDialog *dlg) const override
    {
        *seen = dlg->GetCaption().utf8_string() + ": " + dlg->GetMessage().utf8_string();
        return wxID_OK;
    }
    std::string *seen;
};

/* Any modal dialog while it lives fails the test and is closed at once. */
class NoBoxes : public wxModalDialogHook
{
  public:
    NoBoxes()
    {
        Register();
    }
    ~NoBoxes() override
    {
        Unregister();
    }

  protected:
    int Enter(wxDialog *dlg) override
    {
        ADD_FAILURE() << "a dialog came up: " << dlg->GetTitle().utf8_string();
        return wxID_CANCEL;
    }
    void Exit(wxDialog *) override {}
};

menuDef serveSubs[3] = {
    {"Pour", nullptr, 0, 1, 0}, {"Decant", nullptr, 0, 1, 0}, {"Chill", nullptr, 0, 1, 1}};

/* A cellar plug-in's menu: its entries from event CELLAR on. */
struct MenuCase {
    const char *name;
    std::vector<menuDef> entries; /* empty: the plug-in has no menu */
    bool dialog;                  /* the wine instance has a dialog in slot 0 */
    int openItemFlag;
    std::vector<std::string> expected;
};

class GraphCallbacks : public FrameworkFixture
{
  protected:
    /* Boots a framework of the stand-in guiMain and a cellar plug-in with one wine instance
     * (and under it a typed child), then shows the main graph in a view, laid out by dot. */
    void start(const std::vector<menuDef> &entries, bool dialog, int openItemFlag, bool withHandle = true,
               int isSnapshot = 0)
    {
        Machine &gui = add("gui", GUI, 2);
        gui.def.dialogSubscribeIndex = 0;
        Machine &cellar = add("cellar", CELLAR, CELLAR_EVENTS);
        cellar.def.subMenuEventBase = SUB_BASE;
        cellar.def.typedChildEventOffset = TYPED_OFFSET;
        cellar.def.instancesPerBlock = 4;
        table.assign(CELLAR_EVENTS, menuDef{nullptr, nullptr, 0, 0, 0});
        std::copy(entries.begin(), entries.end(), table.begin());
        cellar.def.menu = entries.empty() ? nullptr : table.data();
        boot();
        guiInfo = infos[0];
        wine = tolvarCreateInstance(infos[1], nullptr, nullptr, "Grand Cru", 0);
        ASSERT_NE(wine, nullptr);
        ASSERT_NE(tolvarCreateInstance(infos[1], wine, nullptr, "Magnum", 1), nullptr);
        if (dialog) {
            ASSERT_EQ(tolvarSetDialog(wine, 0, &wineTuple), 0);
        }
        run();
        seenLog().clear();

        char dir[4096];
        ASSERT_EQ(plat_tempDir(dir, sizeof dir), 0);
        dot = std::string(dir) + "/tolvar500.dot";
        xdot = std::string(dir) + "/tolvar500.xdot";
        std::string snapshot = std::string(dir) + "/snapshot.dot";
        if (isSnapshot) {
            graph_lock(0);
            ASSERT_EQ(graph_createDOT(graph_getRoot(nullptr), snapshot.c_str(), 0, VIEW, 0, 1, nullptr), 0);
            graph_unlock(0);
        }
        frame = new wxFrame(nullptr, wxID_ANY, "graph", wxDefaultPosition, wxSize(400, 300));
        view = new CapturingGraph(nullptr, frame, withHandle ? guiInfo : nullptr, dot.c_str(), xdot.c_str(),
                                  isSnapshot ? snapshot.c_str() : nullptr, -1, VIEW, 0, openItemFlag,
                                  isSnapshot);
        view->SetScrollbars(10, 10, 100, 240, 0, 0);
        /* The view lays itself out off this thread; the toolkit runs until it is loaded. */
        ASSERT_TRUE(pumpUntil([&] { return !view->LayoutRunning(); }));
        ASSERT_EQ(view->LayoutsLoaded(), 1);
        paint();
    }
    void TearDown() override
    {
        if (frame)
            frame->Destroy();
        wxTheApp->ProcessIdle();
        FrameworkFixture::TearDown();
    }
    /* A paint as the window makes it, into a memory bitmap: it fills the hit records. */
    void paint()
    {
        wxBitmap bitmap(400, 300, 24);
        wxMemoryDC memory(bitmap);
        wxGCDC dc(memory);
        view->PaintGraph(dc);
    }
    /* The window position of a node's centre, as the layout placed it. */
    wxPoint at(graphNode *node)
    {
        graph_lock(0);
        drawInfo *info = graph_getNodeDrawInfo(node, VIEW);
        const char *text = info && info->ellipse ? info->ellipse : "";
        char *end = nullptr;
        double x = strtod(text, &end), y = strtod(end, nullptr);
        graph_unlock(0);
        EXPECT_NE(text[0], '\0') << "the node was laid out";
        return wxPoint(GraphFe::MARGIN + (int)std::lround(x), GraphFe::MARGIN + (int)std::lround(y));
    }
    graphNode *nodeOf(FSMInfo *f)
    {
        return tolvar_plugFindNode(0, f->plugId);
    }
    graphNode *frameworkNode()
    {
        return graph_getRoot(view->Root());
    }
    void mouse(wxEventType type, const wxPoint &pos)
    {
        wxMouseEvent event(type);
        event.SetPosition(pos);
        event.SetEventObject(view);
        view->GetEventHandler()->ProcessEvent(event);
    }
    void choose(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(view);
        view->GetEventHandler()->ProcessEvent(event);
    }
    /* The dialog requests the stand-in guiMain received: "plug host", in order. */
    std::vector<std::string> dialogRequests()
    {
        std::vector<std::string> out;
        for (const Seen &s : seenLog().all()) {
            if (s.event != GUI || s.payload.size() < sizeof(dialogRecord))
                continue;
            dialogRecord rec;
            memcpy(&rec, s.payload.data(), sizeof rec);
            EXPECT_EQ(rec.dialogTuple, &wineTuple);
            out.push_back(std::to_string(rec.plug) + " " + std::to_string(rec.hostId));
        }
        return out;
    }
    /* Events that reached the cellar plug-in: "plug event value". */
    std::vector<std::string> cellarEvents()
    {
        std::vector<std::string> out;
        for (const Seen &s : seenLog().all())
            if (s.event >= CELLAR && s.event < CELLAR + CELLAR_EVENTS)
                out.push_back(std::to_string(s.plugId) + " " + std::to_string(s.event) + " " +
                              std::to_string((long)s.value));
        return out;
    }

    std::vector<menuDef> table;
    tuple wineTuple{};
    FSMInfo *guiInfo = nullptr, *wine = nullptr;
    std::string dot, xdot;
    wxFrame *frame = nullptr;
    CapturingGraph *view = nullptr;
};

const std::vector<menuDef> tastingMenu = {{"Taste", nullptr, 0, 1, 0},
                                          {"Move", nullptr, 0, 1, 1},
                                          {"Hide", nullptr, 0, 0, 0},
                                          {"Drink", nullptr, 0, 1, 0}};

void PrintTo(const MenuCase &c, std::ostream *os)
{
    *os << c.name;
}

class NodeMenus : public GraphCallbacks, public ::testing::WithParamInterface<MenuCase>
{
};

TEST_P(NodeMenus, ItemsFollowTheShownAndDisabledMasks)
{
    const MenuCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(c.entries, c.dialog, c.openItemFlag));
    mouse(wxEVT_RIGHT_DOWN, at(nodeOf(wine)));
    ASSERT_TRUE(view->popped);
    EXPECT_EQ(view->shown, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeMenus,
    ::testing::Values(
        /* Shown 0b1011, disabled 0b0010: entries 0, 1 (greyed) and 3, after "&Info" for the dialog. */
        MenuCase{"MasksPickAndGrey",
                 tastingMenu,
                 true,
                 0,
                 {"1 &Info", "4100 Taste", "4101 Move (disabled)", "4103 Drink"}},
        /* The third sub-entry is greyed by bit 12 of the disabled mask; no dialog, no "&Info". */
        MenuCase{"SubEntriesGreyedFromBitTen",
                 {{"Taste", nullptr, 0, 1, 0}, {"Serve", serveSubs, 3, 1, 0}},
                 false,
                 0,
                 {"4100 Taste", "Serve [4120 Pour, 4121 Decant, 4122 Chill (disabled)]"}},
        /* A plug-in without a menu gives an empty popup, even with a dialog. */
        MenuCase{"NoMenuNoInfo", {}, true, 0, {}},
        /* The node has a typed child: "&Open" only when the window offers it. */
        MenuCase{"OpenNotOffered", {{"Taste", nullptr, 0, 1, 0}}, false, 0, {"4100 Taste"}},
        MenuCase{"OpenOffered", {{"Taste", nullptr, 0, 1, 0}}, false, 1, {"4105 &Open", "4100 Taste"}},
        /* The framework keeps 14 bytes of a name: the half of "é" they end in is dropped. */
        MenuCase{"CutNameEndsAtACharacter",
                 {{"Vins de l'été", nullptr, 0, 1, 0}},
                 false,
                 0,
                 {"4100 Vins de l'ét"}}),
    [](const ::testing::TestParamInfo<MenuCase> &info) { return std::string(info.param.name); });

TEST_F(GraphCallbacks, ChosenItemIsPostedToTheNodesInstanceWithTheViewNumber)
{
    ASSERT_NO_FATAL_FAILURE(start({{"Taste", nullptr, 0, 1, 0}, {"Serve", serveSubs, 3, 1, 0}}, false, 0));
    LogCapture log("guiThread", LOG_ERR | LOG_WARN | LOG_INFO);
    mouse(wxEVT_RIGHT_DOWN, at(nodeOf(wine)));
    choose(4100);
    choose(4122); /* a sub-entry */
    run();
    std::string plug = std::to_string(wine->plugId);
    EXPECT_EQ(cellarEvents(), (std::vector<std::string>{plug + " 4100 2", plug + " 4122 2"}));
    EXPECT_TRUE(log.contains("cbPopupMenuSelection: Menu selection 4100 has been send to plugId " + plug));
}

TEST_F(GraphCallbacks, DoubleClickAndInfoAskForTheInstancesDialog)
{
    ASSERT_NO_FATAL_FAILURE(start(tastingMenu, true, 0));
    NoBoxes noBoxes;
    mouse(wxEVT_LEFT_DCLICK, at(nodeOf(wine)));
    run();
    mouse(wxEVT_RIGHT_DOWN, at(nodeOf(wine)));
    choose(MyGraph::INFO_ITEM_ID);
    run();
    std::string request = std::to_string(wine->plugId) + " " + std::to_string(VIEW);
    EXPECT_EQ(dialogRequests(), (std::vector<std::string>{request, request}));
    EXPECT_TRUE(cellarEvents().empty());
    EXPECT_EQ(view->LastDoubleClick(), at(nodeOf(wine)));
}

TEST_F(GraphCallbacks, RefusedDialogRequestShowsTheBox)
{
    ASSERT_NO_FATAL_FAILURE(start(tastingMenu, true, 0, false)); /* no handle to ask with */
    std::string seen;
    wxTEST_DIALOG(mouse(wxEVT_LEFT_DCLICK, at(nodeOf(wine))), BoxSeen(&seen));
    EXPECT_EQ(seen, "Custom Double Click Dialog: Node 0, " + std::to_string(wine->plugId) + " D-clicked");
}

/* The framework's own node stands for no instance: nothing is asked for or
 * posted (plug 0 would be guiMain's), and no box comes up. */
TEST_F(GraphCallbacks, NodeOfNoInstanceIsLoggedAndLeftAlone)
{
    ASSERT_NO_FATAL_FAILURE(start(tastingMenu, true, 0));
    LogCapture log("guiThread", LOG_ERR | LOG_WARN);
    NoBoxes noBoxes;
    graphNode *top = frameworkNode();
    char hex[32];
    snprintf(hex, sizeof hex, "%lx", (unsigned long)graph_getNodeId(top));
    mouse(wxEVT_LEFT_DCLICK, at(top));
    mouse(wxEVT_RIGHT_DOWN, at(top));
    EXPECT_TRUE(view->shown.empty());
    choose(4100);
    run();
    EXPECT_TRUE(log.contains(std::string("cbDclickNode: Cannot get frame/plug for node = ") + hex));
    EXPECT_TRUE(log.contains("cbPopupMenuSelection: Cannot get plugId for node"));
    EXPECT_TRUE(seenLog().all().empty());
}

/* The menu was built while the instance lived; it is deleted before the choice. */
TEST_F(GraphCallbacks, ChoiceForAnInstanceThatWentIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(start(tastingMenu, true, 0));
    LogCapture log("guiThread", LOG_ERR | LOG_WARN);
    mouse(wxEVT_RIGHT_DOWN, at(nodeOf(wine)));
    ASSERT_FALSE(view->shown.empty());
    ASSERT_EQ(tolvarDeleteInstance(infos[1], wine), 0);
    run();
    seenLog().clear();
    choose(4100);
    choose(MyGraph::INFO_ITEM_ID);
    run();
    EXPECT_TRUE(log.contains("cbPopupMenuSelection: Cannot get plugId for node"));
    EXPECT_TRUE(log.contains("cbDclickNode: Cannot get frame/plug for node"));
    EXPECT_TRUE(seenLog().all().empty());
}

/* A snapshot view's every callback only logs. */
struct SnapshotCase {
    const char *name;
    wxEventType mouse; /* on the node that stands for the wine */
    int choice;        /* then a menu item, or 0 */
    const char *logged;
};

void PrintTo(const SnapshotCase &c, std::ostream *os)
{
    *os << c.name;
}

class SnapshotViews : public GraphCallbacks, public ::testing::WithParamInterface<SnapshotCase>
{
};

TEST_P(SnapshotViews, OnlyLogSnapshot)
{
    const SnapshotCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(tastingMenu, true, 0, true, 1));
    LogCapture log("guiThread", LOG_ERR | LOG_WARN | LOG_INFO);
    NoBoxes noBoxes;
    graph_lock(0);
    graphNode *copy = graph_findNodeByLabel("Grand Cru", view->Root(), 1);
    graph_unlock(0);
    ASSERT_NE(copy, nullptr) << "the snapshot's own root holds a copy of the wine's node";
    mouse(c.mouse, at(copy));
    if (c.choice)
        choose(c.choice);
    run();
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
    EXPECT_TRUE(seenLog().all().empty());
    if (c.mouse == wxEVT_RIGHT_DOWN) {
        EXPECT_TRUE(view->popped);
        EXPECT_TRUE(view->shown.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotViews,
    ::testing::Values(SnapshotCase{"RightClick", wxEVT_RIGHT_DOWN, 0, "cbPopupMenuNode: Snapshot"},
                      SnapshotCase{"Choice", wxEVT_RIGHT_DOWN, 4100, "cbPopupMenuSelection: Snapshot"},
                      SnapshotCase{"Info", wxEVT_RIGHT_DOWN, MyGraph::INFO_ITEM_ID,
                                   "cbPopupMenuSelection: Snapshot"},
                      SnapshotCase{"DoubleClick", wxEVT_LEFT_DCLICK, 0, "cbDclickNode: Snapshot"},
                      SnapshotCase{"Click", wxEVT_LEFT_DOWN, 0, "cbClickNode: Snapshot"}),
    [](const ::testing::TestParamInfo<SnapshotCase> &info) { return std::string(info.param.name); });

} // namespace
