/*
 * Loads layout text into a small tree of nodes, paints it into a bitmap through the drawer and
 * checks single pixels, the hit records and the answers to point queries. The fixture builds the
 * tree and its first layout. A test may then load a changed layout, change the scale or the
 * selection, or hide a node before it paints. The order is load, paint, query: a point query finds
 * nothing until a paint has been made. Expected positions are worked out from the numbers in the
 * layout text.
 */
#include "graph/graph_drawer.h"

#include "graph/dot_layout.h"
#include "graph/xdot.h"
#include "tests/support/graph_tree.h"
#include "tests/support/log_capture.h"
#include "tests/support/toolkit_env.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <wx/app.h>
#include <wx/dcgraph.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/init.h>

namespace
{

/* A two-node layout as the tool writes it (with -y): A above B, an edge
 * from A straight down into B's arrowhead.  Ids are filled in. */
const char layoutText[] =
    "digraph {\n"
    " graph [bb=\"0,0,154,108\"];\n"
    " \"A\" [tolvarId=\"@A\", _draw_=\"c 7 -#000000 e 77 18 27 18 \",\n"
    "   _ldraw_=\"F 14 11 -Times-Roman c 7 -#000000 T 77 22 0 35 5 -Hello \"];\n"
    " \"B\" [tolvarId=\"@B\", _draw_=\"c 7 -#000000 e 77 90 27 18 \"];\n"
    " \"A\" -> \"B\" [tolvarId=\"@E\", _draw_=\"c 7 -#000000 B 4 77 36 77 48 77 60 77 72 \",\n"
    "   _hdraw_=\"S 5 -solid c 7 -#000000 C 7 -#000000 P 3 81 72 77 82 73 72 \"];\n"
    "}\n";

// Changes the first match only, in place. The assertion needs a void function and on failure
// leaves just this helper, so the caller runs on with the text unchanged.
void replace(std::string &text, const std::string &from, const std::string &to)
{
    size_t pos = text.find(from);
    ASSERT_NE(pos, std::string::npos);
    text.replace(pos, from.size(), to);
}

// The test framework makes a new fixture object for each test, so the drawer starts with no
// selection and its initial scale.
class Drawer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(graph_init(2), 0);
        // The ghost mode test switches this on, and would leave it on if it stopped early, so each
        // test sets it off for itself.
        graph_hitInvisible(0);
        root = graph_addRoot();
        a = add("A", nullptr);
        graph_makeRoot(a, root);
        b = add("B", a);
        // B has A as its one parent, so its first incoming link is the edge from A to B.
        edge = b->inFirst->edge;
        load(layoutText);
    }
    void TearDown() override
    {
        // Takes off one root after another until none is left, so that the next test does not meet
        // this one's tree.
        while (graph_rootOf(nullptr))
            graph_rmRoot(graph_rootOf(nullptr));
    }
    graphNode *add(const char *label, graphNode *parent)
    {
        return addTreeNode(root, label, parent);
    }
    // Takes the text by value because the ids are written into it and the parser gets it as a
    // writable buffer. All three placeholders must be present, so this serves variants of
    // layoutText only; a layout for other nodes goes to the parser directly.
    void load(std::string text)
    {
        replace(text, "@A", std::to_string(graph_getNodeId(a)));
        replace(text, "@B", std::to_string(graph_getNodeId(b)));
        replace(text, "@E", std::to_string(graph_getEdgeId(edge)));
        // The parser gets the address of a root pointer; passing a local copy keeps the fixture's
        // own pointer out of its reach.
        graphRoot *r = root;
        ASSERT_EQ(xdot_parse_cq(text.data(), text.size(), nullptr, 1, 0, &r), 1);
    }
    /* Paints into a white bitmap through an anti-aliased context, as the window does. */
    wxImage paint(int width = 200, int height = 150, bool ownRoot = true)
    {
        wxBitmap bitmap(width, height, 24);
        wxMemoryDC memory(bitmap);
        {
            // The inner block ends the graphics context before the bitmap is taken out of the
            // memory context. Its drawing must have reached the bitmap by then, and the bitmap
            // must be deselected before it is converted.
            wxGCDC dc(memory);
            dc.SetBackground(*wxWHITE_BRUSH);
            dc.Clear();
            drawer.Draw(&dc, -1, 1, 0, ownRoot ? root : nullptr);
        }
        memory.SelectObject(wxNullBitmap);
        return bitmap.ConvertToImage();
    }
    /* Whether some pixel within `reach` of (x, y) satisfies the test. */
    template <typename Test> static bool near(const wxImage &img, int x, int y, int reach, Test test)
    {
        // Looks at a square of 2 * reach + 1 pixels a side: reach 1 covers 9 pixels, reach 0 just
        // the one. Callers choose points whose whole square lies inside the image.
        for (int dy = -reach; dy <= reach; dy++)
            for (int dx = -reach; dx <= reach; dx++)
                if (test(img.GetRed(x + dx, y + dy), img.GetGreen(x + dx, y + dy),
                         img.GetBlue(x + dx, y + dy)))
                    return true;
        return false;
    }
    // This limit and the one in white() leave a gap for anti-aliased pixels: a grey of 128 counts
    // as neither dark nor white.
    static bool dark(int r, int g, int b)
    {
        return r < 96 && g < 96 && b < 96;
    }
    static bool white(int r, int g, int b)
    {
        return r > 240 && g > 240 && b > 240;
    }
    // Black blended for a selection is (0, 0, 192), which passes here but is too blue for dark().
    // White fails on its red and green, plain black on its blue, so the tests cannot mistake one
    // for another.
    static bool selectedBlue(int r, int g, int b)
    {
        return b > 140 && r < 60 && g < 60;
    }
    // Gives null both when the node has no draw info and when no record hangs on it yet.
    hitTest *record(graphNode *n)
    {
        drawInfo *info = graph_getNodeDrawInfo(n, 1);
        return info ? (hitTest *)info->userData : nullptr;
    }
    long hit(int x, int y, long *edgeId)
    {
        // Both ids start at -1, not 0, so a query that reports no hit must also have written 0 to
        // both; otherwise the check below fails. The node's id is returned and the edge's goes out
        // through the pointer, 0 meaning none.
        long nodeId = -1;
        *edgeId = -1;
        bool found = drawer.GetObjectAtPoint(x, y, 1, &nodeId, edgeId, 0);
        EXPECT_EQ(found, nodeId != 0 || *edgeId != 0);
        return nodeId;
    }
    graphRoot *root = nullptr;
    graphNode *a = nullptr, *b = nullptr;
    graphEdge *edge = nullptr;
    tvr::GraphDrawer drawer;
};

TEST_F(Drawer, EllipseLabelSplineAndArrow)
{
    wxImage img = paint();
    // A's ellipse is centred on (77, 18) with radii 27 and 18, so its right end is at 77 + 27 =
    // 104. In the same way B's bottom is at 90 + 18 = 108.
    EXPECT_TRUE(near(img, 104, 18, 1, dark)) << "A's outline at its right end";
    EXPECT_TRUE(near(img, 77, 108, 1, dark)) << "B's outline at its bottom";
    EXPECT_TRUE(white(img.GetRed(77, 90), img.GetGreen(77, 90), img.GetBlue(77, 90))) << "B is not filled";
    EXPECT_TRUE(near(img, 77, 54, 1, dark)) << "the spline";
    EXPECT_TRUE(dark(img.GetRed(77, 76), img.GetGreen(77, 76), img.GetBlue(77, 76)))
        << "the filled arrowhead";
    EXPECT_TRUE(white(img.GetRed(90, 54), img.GetGreen(90, 54), img.GetBlue(90, 54)));

    hitTest *rec = record(a);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->id, graph_getNodeId(a));
    // The box runs from 77 - 27 = 50 and 18 - 18 = 0, and counts both end pixels: 2 * 27 + 1 = 55
    // wide, 2 * 18 + 1 = 37 high.
    EXPECT_EQ(rec->shape, wxRect(50, 0, 55, 37));
    int darkInLabel = 0;
    // The rows are clipped to the image. The columns 62 to 91 stay well inside the ellipse's sides
    // at 50 and 104, so the count comes from the text and not from the outline.
    for (int y = std::max(rec->label.y, 0); y < std::min(rec->label.y + rec->label.height, 150); y++)
        for (int x = 62; x < 92; x++)
            darkInLabel += dark(img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y));
    EXPECT_GT(darkInLabel, 10) << "the label's text";
    EXPECT_EQ(drawer.GetGraphSize(1), wxRect(0, 0, 155, 109));
}

TEST_F(Drawer, WithoutARootTheViewStartsAtTheMainGraph)
{
    wxImage img = paint(200, 150, false);
    EXPECT_TRUE(near(img, 104, 18, 1, dark));
    long edgeId = 0;
    EXPECT_EQ(hit(77, 90, &edgeId), graph_getNodeId(b));
}

TEST_F(Drawer, SelectedObjectsAreDrawnBlueAndThick)
{
    EXPECT_EQ(tvr::GraphDrawer::BlendColour(*wxBLACK, 192, wxColour(0, 0, 255)), wxColour(0, 0, 192));
    wxImage plain = paint();
    // The unselected picture is the control: the blue found later at this place must come from the
    // selection.
    EXPECT_FALSE(near(plain, 104, 90, 2, selectedBlue));
    drawer.SelectNode(graph_getNodeId(b));
    drawer.SelectEdge(graph_getEdgeId(edge));
    wxImage img = paint();
    EXPECT_TRUE(near(img, 104, 90, 1, selectedBlue)) << "B's outline";
    EXPECT_TRUE(near(img, 77, 54, 1, selectedBlue)) << "the spline";
    EXPECT_TRUE(near(img, 104, 18, 1, dark)) << "A stays black";
    EXPECT_FALSE(near(img, 104, 18, 2, selectedBlue));
    /* A pen of width 3: two pixels out from the outline is still drawn. */
    EXPECT_TRUE(near(img, 106, 90, 0, selectedBlue) || near(img, 105, 90, 0, selectedBlue));
    EXPECT_FALSE(near(plain, 106, 90, 0, dark));
}

TEST_F(Drawer, HitTestsOnANodeAnEdgeAndJustOutside)
{
    long edgeId = 0;
    EXPECT_EQ(hit(77, 18, &edgeId), 0) << "a drawer that has never painted finds nothing";
    paint();
    EXPECT_EQ(hit(77, 18, &edgeId), graph_getNodeId(a));
    EXPECT_EQ(hit(77 + 32, 18, &edgeId), graph_getNodeId(a)); /* within the tolerance */
    // x = 111 is 7 pixels past A's right end at 104 and misses, while 109 above, 5 pixels past it,
    // still hits.
    EXPECT_EQ(hit(77 + 34, 18, &edgeId), 0);
    EXPECT_EQ(edgeId, 0);
    EXPECT_EQ(hit(77, 90, &edgeId), graph_getNodeId(b));
    EXPECT_EQ(hit(77, 54, &edgeId), 0);
    EXPECT_EQ(edgeId, graph_getEdgeId(edge));
    EXPECT_EQ(hit(79, 54, &edgeId), 0); /* the straight spline's box is 3 wide */
    EXPECT_EQ(edgeId, graph_getEdgeId(edge));
    EXPECT_EQ(hit(90, 54, &edgeId), 0);
    EXPECT_EQ(edgeId, 0);

    drawer.scale = 200;
    // The scale is a percentage, so the 154 by 108 layout now takes 308 by 216 pixels and needs
    // the larger bitmap. Each change of scale is followed by a paint before the next query.
    paint(400, 300);
    EXPECT_EQ(hit(154, 36, &edgeId), graph_getNodeId(a)); /* device (154, 36) is (77, 18) */
    drawer.scale = 50;
    paint();
    // At half size, device (38, 45) is (76, 90) in the layout, one unit from B's centre.
    EXPECT_EQ(hit(38, 45, &edgeId), graph_getNodeId(b));

    /* A node that is gone is found no more. */
    drawer.scale = 100;
    paint();
    // There is no paint between the removal and the query, so the last picture still shows B and
    // the query itself has to leave it out.
    graph_rmNode(b, root, 0);
    EXPECT_EQ(hit(77, 90, &edgeId), 0);
    EXPECT_EQ(edgeId, 0);
}

TEST_F(Drawer, LabelAtANegativeXIsReadByItsByteCount)
{
    std::string text = layoutText;
    // The new operation puts the text at x = -12 with left alignment (-1) and gives its length as
    // 7 bytes, which is all of "Hi|more".
    replace(text, "T 77 22 0 35 5 -Hello ", "T -12 22 -1 35 7 -Hi|more ");
    load(text);
    paint();
    hitTest *rec = record(a);
    ASSERT_NE(rec, nullptr);
    wxBitmap probe(10, 10);
    wxMemoryDC memory(probe);
    wxGCDC dc(memory);
    // The expected width is measured in 12 point roman, though the layout text names a 14 point
    // font. It has to match the font the drawer sets for labels, on the same kind of context.
    dc.SetFont(wxFont(wxFontInfo(12).Family(wxFONTFAMILY_ROMAN)));
    wxCoord w = 0, h = 0;
    dc.GetTextExtent("Hi|more", &w, &h);
    EXPECT_EQ(rec->label.x, -12);
    EXPECT_EQ(rec->label.width, w + 1) << "a '|' in the text is drawn with the rest";
}

/* Names with a '|' go through the writer and the real layout tool and come out drawn whole, in nodes
 * sized for them; only a group's own "|<use count>" stays out of sight. */
TEST_F(Drawer, BarsInNamesAreDrawnWholeThroughTheLayoutTool)
{
    // The group has children, so its last "|2" is a use count and is shown as "(2)". "Pipe|3" also
    // ends in a bar and a number, but it is a leaf and keeps its name whole.
    graphNode *group = add("Far|Estate|2", a), *pipe = add("Pipe|Bar", group), *three = add("Pipe|3", group);
    const std::string dir = getenv("TMPDIR"), dot = dir + "/bars.dot", xdot = dir + "/bars.xdot";
    ASSERT_EQ(graph_createDOT(a, dot.c_str(), 1, 1, 0, 0, root), 0);
    ASSERT_EQ(graph_genXDOT(dot.c_str(), xdot.c_str()), 0);
    graphRoot *r = root;
    // The file loader reports success with 0, unlike xdot_parse_cq, which the fixture expects to
    // return 1.
    ASSERT_EQ(graph_loadXDOT(xdot.c_str(), 1, 0, &r), 0);
    paint(600, 300);
    wxBitmap probe(10, 10);
    wxMemoryDC memory(probe);
    wxGCDC dc(memory);
    dc.SetFont(wxFont(wxFontInfo(12).Family(wxFONTFAMILY_ROMAN)));
    const struct {
        graphNode *node;
        const char *shown;
    } cases[] = {{group, "Far|Estate (2)"}, {pipe, "Pipe|Bar"}, {three, "Pipe|3"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        hitTest *rec = record(c.node);
        ASSERT_NE(rec, nullptr);
        wxCoord w = 0, h = 0;
        dc.GetTextExtent(wxString::FromUTF8(c.shown), &w, &h);
        EXPECT_EQ(rec->label.width, w + 1) << "the text drawn";
        drawInfo *info = graph_getNodeDrawInfo(c.node, 1);
        ASSERT_NE(info, nullptr);
        ASSERT_NE(info->ellipse, nullptr);
        long cx = 0, cy = 0, rx = 0;
        ASSERT_EQ(sscanf(info->ellipse, "%ld %ld %ld", &cx, &cy, &rx), 3);
        // The third number of the ellipse is its horizontal radius, so 2 * rx is the node's width.
        // A text 60 wide allows a node of less than 160.
        EXPECT_LT(2 * rx, 2 * w + 40) << "the node is sized for the text drawn, not more";
    }
}

TEST_F(Drawer, MalformedOperationsDrawNothingForThatObject)
{
    std::string text = layoutText;
    // The operation still announces 4 points but now holds 3 pairs; the ellipse below holds 3 of
    // its 4 numbers. Both messages therefore report i = 3.
    replace(text, "B 4 77 36 77 48 77 60 77 72 ", "B 4 77 36 77 48 77 60 ");
    replace(text, "e 77 90 27 18 ", "e 77 90 27 ");
    // The capture is set up before the load and the paint, so it sees warnings from either.
    LogCapture log("graphDrawer", LOG_WARN);
    load(text);
    wxImage img = paint();
    EXPECT_TRUE(log.contains("Not enough spline coords 4 (i = 3)"));
    EXPECT_TRUE(log.contains("Not enough ellipse coords, i = 3"));
    drawInfo *info = graph_getEdgeDrawInfo(edge, 1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(((hitTest *)info->userData)->splineCount, 0);
    // The three points that remain reach from y = 36 to y = 60, so a spline drawn in part would
    // show here.
    EXPECT_FALSE(near(img, 77, 50, 1, dark));
    EXPECT_TRUE(near(img, 104, 18, 1, dark)) << "the rest is drawn";
}

TEST_F(Drawer, SelectionLists)
{
    EXPECT_FALSE(drawer.IsMultiSelection());
    drawer.SelectNode(1);
    EXPECT_FALSE(drawer.IsMultiSelection());
    // One node and one edge together already make a multiple selection. The lists are separate: 2
    // is selected as an edge, not as a node.
    drawer.SelectEdge(2);
    EXPECT_TRUE(drawer.IsMultiSelection());
    EXPECT_TRUE(drawer.IsNodeSelected(1));
    EXPECT_FALSE(drawer.IsNodeSelected(2));
    drawer.SelectNode(3);
    drawer.DeselectNode(1);
    EXPECT_FALSE(drawer.IsNodeSelected(1));
    EXPECT_TRUE(drawer.IsNodeSelected(3));
    // An id of 0 empties the whole list, so node 3 goes without being named. Nodes and edges each
    // need their own call.
    drawer.DeselectNode(0);
    drawer.DeselectEdge(0);
    EXPECT_FALSE(drawer.IsNodeSelected(3));
    EXPECT_FALSE(drawer.IsEdgeSelected(2));
}

/* In ghost mode the edge from an invisible parent (below the start node)
 * to a visible child is not drawn, but can still be hit. */
TEST_F(Drawer, GhostModeEdgeFromAnInvisibleParent)
{
    graphNode *c = add("C", b);
    graphEdge *toC = c->inFirst->edge;
    // The edge runs down x = 40, left of both ellipses, which begin at 77 - 27 = 50. A dark pixel
    // near (40, 125) can then only belong to this edge.
    std::string text = "digraph {\n \"C\" [tolvarId=\"" + std::to_string(graph_getNodeId(c)) +
                       "\", _draw_=\"e 77 160 27 18 \"];\n \"B\" -> \"C\" [tolvarId=\"" +
                       std::to_string(graph_getEdgeId(toC)) +
                       "\", _draw_=\"B 4 40 108 40 120 40 130 40 142 \"];\n}\n";
    graphRoot *r = root;
    ASSERT_EQ(xdot_parse_cq(text.data(), text.size(), nullptr, 1, 0, &r), 1);
    graph_hitInvisible(1);
    // Painted while B is still visible, to show that the edge is drawn in this mode until its
    // parent is hidden.
    wxImage before = paint(200, 200);
    EXPECT_TRUE(near(before, 40, 125, 1, dark));
    b->invisible = 1; /* the ghost keeps its place in the layout */
    wxImage img = paint(200, 200);
    EXPECT_FALSE(near(img, 40, 125, 1, dark)) << "the edge B -> C";
    EXPECT_FALSE(near(img, 104, 90, 1, dark)) << "B";
    EXPECT_TRUE(near(img, 104, 160, 1, dark)) << "C";
    long edgeId = 0;
    EXPECT_EQ(hit(40, 125, &edgeId), 0);
    EXPECT_EQ(edgeId, graph_getEdgeId(toC));
    EXPECT_EQ(hit(77, 90, &edgeId), 0) << "an invisible node is not hit";
    EXPECT_EQ(edgeId, 0);

    graph_hitInvisible(0); /* collapse mode: the layout ran that edge from A */
    // Just the mode has changed since the last paint: B is still invisible, yet the edge is drawn
    // again.
    img = paint(200, 200);
    EXPECT_TRUE(near(img, 40, 125, 1, dark));
}

} // namespace
