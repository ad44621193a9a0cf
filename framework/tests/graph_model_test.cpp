/*
 * Checks the graph model from single records up to its locking between threads. Most tests start
 * from one root with a "frame0" node, hang nodes under it and read the result back through
 * searches, child walks and change marks. Attributes and drawing records are kept per view, and
 * many cases are about who owns a chain after a call and when a record is freed. The selectors,
 * the allocator and the visibility hook are set for the whole model, so tests that replace them
 * put the defaults back. The lock tests build their own roots and use a second thread to show what
 * has to wait.
 */
#include "framework/graph_model.h"

#include "platform/platform.h"
#include "tests/support/log_capture.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// The structure is zeroed first because strncpy adds no terminator when the label fills all
// GRAPH_LABEL_MAX bytes. The cut is by bytes and may split a character.
nodeData makeData(const char *label, void *object = nullptr, int type = 0)
{
    nodeData d;
    memset(&d, 0, sizeof d);
    strncpy(d.label, label, GRAPH_LABEL_MAX);
    d.object = object;
    d.type = type;
    return d;
}

// Pairs are added back to front, which gives the written order as long as keyValue_chainAdd puts
// each new entry in front. A call that succeeds takes the chain over; after a refused call the
// test must free it.
keyValueChain *chainOf(std::vector<std::pair<const char *, std::string>> pairs)
{
    keyValueChain *c = keyValue_chainNew(0);
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
        keyValue_chainAdd(c, it->first, it->second.c_str());
    return c;
}

/* The smallest world: a root with "frame0" as root node. */
class GraphModel : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(graph_init(2), 0);
        root = graph_addRoot();
        ASSERT_NE(root, nullptr);
        nodeData d = makeData("frame0");
        frame = graph_addNode(&d, root);
        ASSERT_EQ(graph_makeRoot(frame, root), 0);
    }
    void TearDown() override
    {
        // Roots are global and tests add more of them, so they are removed until none is left;
        // otherwise the next test would not start with its own root as the first.
        while (graph_rootOf(nullptr))
            graph_rmRoot(graph_rootOf(nullptr));
    }
    // The edge is made after the node because it needs both ends, and it is always added to the
    // fixture's root. A type other than 0 shows up in the edge's typed bits.
    graphNode *child(graphNode *parent, const char *label, int type = 0, void *object = nullptr)
    {
        nodeData d = makeData(label, object, type);
        graphNode *n = graph_addNode(&d, root);
        graphEdgeEnds ends = {parent, n};
        EXPECT_NE(graph_addEdge(&ends, root), nullptr);
        return n;
    }
    /* A view record for view 2 so that change marks have somewhere to go. */
    void addView(int view)
    {
        ASSERT_EQ(graph_addGraph(view, chainOf({{"bb", "0,0,154,108"}}), 0, root), 0);
    }
    // Collects the labels in edge order. View -1 switches the visibility test off, so hidden nodes
    // are listed too.
    std::vector<std::string> children(graphNode *parent)
    {
        std::vector<std::string> out;
        graphEdge *edge = nullptr;
        int inv, typed;
        for (graphNode *c = graph_firstChild(parent, &edge, -1, &inv, &typed); c;
             c = graph_nextChild(c, &edge, &typed))
            out.push_back(c->data.label);
        return out;
    }
    graphRoot *root = nullptr;
    graphNode *frame = nullptr;
};

using Labels = std::vector<std::string>;

} // namespace

// Runs without the fixture, so no root exists. A null root normally means the default one, and
// here each call must cope with there being none: searches give null, the change mark 0 and the
// rank separation its default of 4.
TEST(GraphModelNoRoot, AddingWithoutARootFails)
{
    LogCapture log("graph", LOG_WARN);
    nodeData d = makeData("x");
    EXPECT_EQ(graph_addNode(&d, nullptr), nullptr);
    EXPECT_TRUE(log.contains("graph_addNode: No roots exist yet"));
    EXPECT_EQ(graph_getRoot(nullptr), nullptr);
    EXPECT_EQ(graph_nextRoot(nullptr), nullptr);
    EXPECT_EQ(graph_getIfChanged(1, 0, nullptr), 0);
    EXPECT_EQ(graph_getGraphRankSep(1, nullptr), 4);
    // With neither node data nor a root, the missing data is what gets reported.
    EXPECT_EQ(graph_addNode(nullptr, nullptr), nullptr);
    EXPECT_TRUE(log.contains("graph_addNode: NULL parameter"));
}

TEST_F(GraphModel, RootsLinkCounterpartsAndUnlinkInOrder)
{
    graphRoot *second = graph_addRoot(), *third = graph_addRoot();
    EXPECT_EQ(root->counterpart, third); /* the root added last */
    nodeData a = makeData("second"), b = makeData("third");
    graph_makeRoot(graph_addNode(&a, second), second);
    graph_makeRoot(graph_addNode(&b, third), third);
    // The walk goes from root node to root node in the order the roots were added, and null starts
    // it.
    EXPECT_EQ(graph_nextRoot(nullptr), frame);
    EXPECT_STREQ(graph_nextRoot(frame)->data.label, "second");

    EXPECT_EQ(graph_rmRoot(second), 0);
    EXPECT_EQ(root->next, third);
    // Removing the second root clears the main root's link, although that link pointed at the
    // third.
    EXPECT_EQ(root->counterpart, nullptr);
    EXPECT_STREQ(graph_nextRoot(frame)->data.label, "third");
    EXPECT_EQ(graph_nextRoot(graph_nextRoot(frame)), nullptr);
    graphRoot *fourth = graph_addRoot(); /* still appended after the third */
    EXPECT_EQ(third->next, fourth);
    // Null does not stand for the default root here, unlike in the searches; removal has to name
    // its root.
    EXPECT_EQ(graph_rmRoot(nullptr), -1);
}

TEST_F(GraphModel, ChildrenComeInEdgeOrderWithParentsAndSiblings)
{
    graphNode *a = child(frame, "a"), *b = child(frame, "b"), *c = child(frame, "c");
    EXPECT_EQ(children(frame), (Labels{"a", "b", "c"}));
    EXPECT_EQ(graph_getParent(b), frame);
    // Set to 7 so that a result the call never writes cannot pass for a 0.
    int inv = 7, typed = 7;
    EXPECT_EQ(graph_nextSibling(a, 1, &inv, &typed), b);
    EXPECT_EQ(graph_nextSibling(c, 1, &inv, &typed), nullptr);

    graphEdge *edge = nullptr;
    graph_firstChild(frame, &edge, -1, &inv, &typed);
    // The inner call finishes first and moves edge on to b, then the outer one goes on from there
    // to c. The edge variable carries the position, so it has to be the one that graph_firstChild
    // filled.
    graphNode *n = graph_nextChild(graph_nextChild(a, &edge, &typed), &edge, &typed);
    EXPECT_EQ(n, c);
    graphEdge *last = edge;
    EXPECT_EQ(graph_nextChild(c, &edge, &typed), nullptr);
    EXPECT_EQ(edge, last); /* left on the last edge */

    inv = typed = 7;
    // Starts from a real edge, so the call gets a variable with old content, as a caller reusing
    // it would pass.
    graphEdge *none = last;
    EXPECT_EQ(graph_firstChild(a, &none, 1, &inv, &typed), nullptr); /* a leaf */
    EXPECT_EQ(inv, 0);
    EXPECT_EQ(typed, 0);
}

TEST_F(GraphModel, TypedBitsFollowBothEnds)
{
    graphNode *plain = child(frame, "plain"), *typedChild = child(frame, "typed", 1);
    graphNode *typedGrandchild = child(typedChild, "deep", 1);
    // Bit 1 stands for a typed child and bit 2 for a typed parent: frame to plain is 0, frame to
    // typed 1, typed to deep 1 + 2 = 3, and typed to an untyped child 2.
    EXPECT_EQ(plain->inFirst->edge->typed, 0);
    EXPECT_EQ(typedChild->inFirst->edge->typed, 1);
    EXPECT_EQ(typedGrandchild->inFirst->edge->typed, 3);
    graphNode *back = child(typedChild, "untyped");
    EXPECT_EQ(back->inFirst->edge->typed, 2);
    int inv, typed;
    graphEdge *edge;
    graph_firstChild(typedChild, &edge, -1, &inv, &typed);
    // The edge itself holds 3, but the walk reports 1.
    EXPECT_EQ(typed, 1);
}

TEST_F(GraphModel, RemovingANodeFreesItsEdgesAndOrphansItsChildren)
{
    graphNode *group = child(frame, "group");
    graphNode *w1 = child(group, "w1"), *w2 = child(group, "w2");
    // Read now, because the node is freed by the removal and only its number may be used
    // afterwards.
    long groupId = graph_getNodeId(group);
    graph_rmNode(group, root, 0);
    EXPECT_EQ(graph_getParent(w1), nullptr);
    EXPECT_EQ(graph_getParent(w2), nullptr);
    EXPECT_EQ(children(frame), Labels{});
    EXPECT_EQ(graph_findNodeByLabel("w1", root, 0), w1);
    EXPECT_EQ(graph_findNodeByLabel("group", root, 0), nullptr);
    // All three edges touched the group, one from above and two below, so the edge list is empty
    // again. The children stay in the node list without a parent.
    EXPECT_EQ(root->firstEdge, nullptr);
    EXPECT_EQ(root->lastEdge, nullptr);
    LogCapture log("graph", LOG_WARN);
    EXPECT_EQ(graph_findNodeById(groupId), nullptr);
    EXPECT_TRUE(log.contains("Non-sane node found"));

    // A null root is accepted here: the node is still taken out of the right list, whose tail
    // moves back to w1.
    graph_rmNode(w2, nullptr, 0); /* the last node: the list's tail follows */
    EXPECT_EQ(root->lastNode, w1);
    graph_rmNode(w1, root, 1); /* keep: stays listed without edges */
    EXPECT_EQ(root->lastNode, w1);
}

TEST_F(GraphModel, MovingANodeGivesAFreshNodeUnderTheNewParent)
{
    graphNode *g1 = child(frame, "g1"), *g2 = child(frame, "g2");
    graphNode *wine = child(g1, "wine", 0, (void *)0x1234);
    // Moving a node to the parent it already has gives back the same node and changes nothing.
    EXPECT_EQ(graph_mvNode(wine, g1), wine);
    // Colour and attributes are set to show what a move loses: only label and object go over to
    // the new node.
    graph_setNodeColour(wine, "RED");
    graph_addNodeAttrib(wine, keyValue_new(), 1);
    // The old node is gone after a move, so callers must go on with the returned pointer.
    graphNode *moved = graph_mvNode(wine, g2);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(graph_getParent(moved), g2);
    EXPECT_STREQ(moved->data.label, "wine");
    EXPECT_EQ(moved->data.object, (void *)0x1234);
    EXPECT_STREQ(graph_getNodeColour(moved), "BLACK");
    EXPECT_EQ(graph_getNodeAttribs(moved, 1), nullptr);
    EXPECT_EQ(children(g1), Labels{});
    EXPECT_EQ(children(g2), Labels{"wine"});
    EXPECT_EQ(graph_mvNode(nullptr, g2), nullptr);
    LogCapture log("graph", LOG_WARN);
    EXPECT_EQ(graph_mvNode(g2, g2), nullptr); /* refused before anything is freed */
    EXPECT_TRUE(log.contains("Cannot move node g2 under itself"));
    EXPECT_EQ(children(g2), Labels{"wine"});
}

TEST_F(GraphModel, DeletingOneEntryInAnyViewDropsEveryDrawingRecord)
{
    graphNode *a = child(frame, "a");
    ASSERT_EQ(graph_addNodeAttribs(a, chainOf({{"pos", "1"}, {"k", "v"}}), 2, 1), 0);
    ASSERT_EQ(graph_addNodeAttribs(a, chainOf({{"pos", "2"}}), 5, 1), 0);
    keyValue *k = keyValue_chainFind(graph_getNodeAttribs(a, 2), "k");
    ASSERT_NE(k, nullptr);
    // View -1 searches all views for the entry. The entry was in view 2 only, yet with the drawing
    // flag set the records of views 2 and 5 both go.
    EXPECT_EQ(graph_delNodeAttrib(a, k, 1, -1), 0);
    EXPECT_EQ(graph_findNodeAttrib(a, "k", 2), nullptr);
    EXPECT_STREQ(graph_findNodeAttrib(a, "pos", 2), "1");
    EXPECT_EQ(graph_getNodeDrawInfo(a, 2), nullptr);
    EXPECT_EQ(graph_getNodeDrawInfo(a, 5), nullptr);
    EXPECT_STREQ(graph_findNodeAttrib(a, "pos", 5), "2"); /* other views keep their chains */
}

TEST_F(GraphModel, FindByLabelExactThenCutBeforeTheParenthesis)
{
    graphNode *redWine = child(frame, "Red Wine"), *red = child(frame, "Red ");
    child(frame, "Rioja Reserva");
    // In substring mode the text is cut before the parenthesis and the first node containing the
    // rest wins. "Red (3)" becomes "Red ", which is in "Red Wine" as well as in "Red ", and "Red
    // Wine" was added first. Without that mode "Red" finds nothing, since the shorter label ends
    // in a space.
    struct {
        const char *search;
        int substring;
        graphNode *expected;
    } cases[] = {
        {"Red Wine", 0, redWine}, {"Red (3)", 0, nullptr}, {"Red (3)", 1, redWine}, /* "Red " is in both */
        {"Red", 0, nullptr},      {"Red", 1, redWine},     {"(9)", 1, frame}, /* empty cut: first node */
        {"Wine", 1, redWine},     {"serv", 1, nullptr},    {"Reserva", 1, nullptr},
    };
    // The node was added without keeping its pointer, so the two cases that expect it, "serv" and
    // "Reserva", are filled in here. New cases placed before them would shift these indexes.
    cases[7].expected = graph_findNodeByLabel("Rioja Reserva", root, 0);
    cases[8].expected = cases[7].expected;
    for (auto &c : cases)
        EXPECT_EQ(graph_findNodeByLabel(c.search, root, c.substring), c.expected) << c.search;
    (void)red;
    // A writable array, so that a search which cut the text in place would be seen.
    char label[] = "Red (3)";
    graph_findNodeByLabel(label, root, 1);
    EXPECT_STREQ(label, "Red (3)"); /* the caller's text is untouched */
}

TEST_F(GraphModel, FindByObjectAndIdentity)
{
    int objA, objB;
    graphNode *a = child(frame, "a", 0, &objA), *b = child(frame, "b", 0, &objB);
    EXPECT_EQ(graph_findNodeByObject(&objB, root), b);
    // With a null root the search goes through the default root.
    EXPECT_EQ(graph_findNodeByObject(&objA, nullptr), a);
    EXPECT_EQ(graph_findNodeById(graph_getNodeId(a)), a);
    graphEdge *edge = a->inFirst->edge;
    EXPECT_EQ(graph_findEdgeById(graph_getEdgeId(edge)), edge);
    EXPECT_NE(graph_getNodeId(a), graph_getNodeId(b));
    EXPECT_NE(graph_getEdgeId(edge), graph_getNodeId(a));
}

TEST_F(GraphModel, IdentitiesResolveExactlyTheLiveRecordsThroughRemovals)
{
    struct Made {
        graphNode *node;
        long nodeId, edgeId;
        bool live;
    };
    std::vector<Made> made;
    // Enough nodes for the lookup to pass through many removals. Node and edge numbers are stored
    // beside the pointers, because a removed node can no longer be asked for them.
    for (int i = 0; i < 300; i++) {
        graphNode *n = child(frame, ("n" + std::to_string(i)).c_str());
        made.push_back({n, graph_getNodeId(n), graph_getEdgeId(n->inFirst->edge), true});
    }
    LogCapture log("graph", LOG_WARN); /* each miss logs */
    auto check = [&](const char *phase) {
        for (const Made &m : made) {
            EXPECT_EQ(graph_findNodeById(m.nodeId), m.live ? m.node : nullptr) << phase << " " << m.nodeId;
            graphEdge *edge = graph_findEdgeById(m.edgeId);
            // For a removed entry the pointer is dangling. The condition keeps it from being
            // followed, so the live flag must be cleared with each removal.
            EXPECT_EQ(edge, m.live ? m.node->inFirst->edge : nullptr) << phase << " " << m.edgeId;
            EXPECT_EQ(graph_findEdgeById(m.nodeId), nullptr) << "a node's number names no edge";
            EXPECT_EQ(graph_findNodeById(m.edgeId), nullptr) << "an edge's number names no node";
        }
    };
    /* Removals from the middle, the front and the back, past the point where
     * the removed outnumber the live, and numbers added after them. */
    const struct {
        const char *phase;
        bool (*goes)(size_t i);
    } phases[] = {{"every third", [](size_t i) { return i % 3 == 1; }},
                  {"the first hundred", [](size_t i) { return i < 100; }},
                  {"all but a few", [](size_t i) { return i % 50 != 7; }}};
    for (const auto &p : phases) {
        for (size_t i = 0; i < made.size(); i++) {
            if (made[i].live && p.goes(i)) {
                graph_rmNode(made[i].node, root, 0);
                made[i].live = false;
            }
        }
        check(p.phase);
        // A node added after each round shows that new numbers resolve too and bring no removed
        // one back to life.
        graphNode *n = child(frame, p.phase);
        made.push_back({n, graph_getNodeId(n), graph_getEdgeId(n->inFirst->edge), true});
        check(p.phase);
    }
    EXPECT_EQ(graph_findNodeById(0), nullptr);
    EXPECT_EQ(graph_findNodeById(made.back().edgeId + 1), nullptr);
    EXPECT_EQ(graph_findNodeById(graph_getNodeId(frame)), frame);
}

TEST_F(GraphModel, ChangeMarksNeverDowngradeANewLayout)
{
    addView(2);
    addView(3);
    EXPECT_EQ(graph_getIfChanged(2, 0, root), 0);
    // The second argument tells a redraw (1) from a new layout (0), while the mark read back is 2
    // for a redraw and 1 for a new layout. A layout request replaces a redraw, but the redraw
    // marked afterwards leaves the 1 in place.
    graph_markGraphChanged(2, 1, root);
    EXPECT_EQ(graph_getIfChanged(2, 0, root), 2);
    EXPECT_EQ(graph_getIfChanged(3, 0, root), 0);
    graph_markGraphChanged(2, 0, root);
    EXPECT_EQ(graph_getIfChanged(2, 0, root), 1);
    graph_markGraphChanged(2, 1, root);
    // The second argument of the read decides whether the mark is cleared: 0 only looks, 1 takes
    // it.
    EXPECT_EQ(graph_getIfChanged(2, 1, root), 1); /* read and cleared */
    EXPECT_EQ(graph_getIfChanged(2, 0, root), 0);

    graph_markGraphChanged(3, 1, root);
    EXPECT_EQ(graph_getIfChanged(3, 1, root), 2);
    EXPECT_EQ(graph_getIfChanged(3, 1, root), 0);
    EXPECT_EQ(graph_getIfChanged(7, 1, root), 0); /* no such view */

    child(frame, "new"); /* structure changes mark every view */
    EXPECT_EQ(graph_getIfChanged(2, 1, root), 1);
    EXPECT_EQ(graph_getIfChanged(3, 1, root), 1);
    graph_setNodeLabel(frame, "frame0 renamed and cut to twenty-five");
    // The label ends after exactly 25 bytes, and the rename asks for a new layout just as a
    // structure change does.
    EXPECT_STREQ(frame->data.label, "frame0 renamed and cut to");
    EXPECT_EQ(graph_getIfChanged(2, 1, root), 1);
}

/* The layout stamp moves with every mark that asks for a new layout, read
 * or not by a view, and stays for a redraw. */
TEST_F(GraphModel, LayoutStampMovesWithEveryChangeThatNeedsALayout)
{
    uint32_t start = graph_getLayoutStamp(root);
    graph_markGraphChanged(2, 1, root); /* a redraw only, and no such view */
    EXPECT_EQ(graph_getLayoutStamp(root), start);
    graph_markGraphChanged(7, 0, root); /* no view reads it yet */
    EXPECT_EQ(graph_getLayoutStamp(root), start + 1);
    graphNode *n = child(frame, "stamped");
    uint32_t added = graph_getLayoutStamp(root);
    // Only "greater" is checked, because adding a child makes a node and an edge and may move the
    // stamp more than once.
    EXPECT_GT(added, start + 1);
    graph_getIfChanged(2, 1, root); /* a reader clearing its flags leaves the stamp */
    EXPECT_EQ(graph_getLayoutStamp(root), added);
    graph_rmNode(n, root, 0);
    EXPECT_GT(graph_getLayoutStamp(root), added);
}

/* Labels are cut to 25 bytes; a character the cut would split goes whole. */
TEST_F(GraphModel, LabelsAreCutAtACharacterBoundary)
{
    // In the first case "Château “Cheval Blanc" takes 24 bytes, as â counts for two and “ for
    // three. The closing quote would need bytes 25 to 27, so it is dropped whole and the label
    // ends at 24. With 20 digits, a space and the four bytes of the glass, the sum is exactly 25
    // and nothing is lost.
    struct {
        const char *name, *label;
    } cases[] = {
        {"Château “Cheval Blanc” 2005", "Château “Cheval Blanc"},    /* 1 of the 3 bytes of ” fits */
        {"Château “Cheval Blanc”2005", "Château “Cheval Blanc"},     /* ditto */
        {"Gevrey-Chambertin Clos Bèze", "Gevrey-Chambertin Clos B"}, /* 1 of 2 */
        {"12345678901234567890123“x", "12345678901234567890123"},    /* 2 of 3 */
        {"1234567890123456789012 🍷", "1234567890123456789012 "},     /* 2 of 4 */
        {"12345678901234567890 🍷 x", "12345678901234567890 🍷"},      /* ends exactly at 25 */
        {"Crémant de Bourgogne Rosé", "Crémant de Bourgogne Ros"},   /* é begins at byte 25 */
        {"Château \"Le Pin\" Pomerol", "Château \"Le Pin\" Pomerol"}, {"Short", "Short"}, {"", ""},
    };
    graphRoot *snap = graph_addRoot();
    for (auto &t : cases) {
        SCOPED_TRACE(t.name);
        /* Renamed, added with a name cut by its caller, and made from a layout file. */
        ASSERT_EQ(graph_setNodeLabel(frame, t.name), 0);
        EXPECT_STREQ(frame->data.label, t.label);
        nodeData d = {};
        // The precision counts bytes, so the label handed over may already end in half a
        // character. graph_addNode has to remove that rest, not just cut what is too long.
        snprintf(d.label, sizeof d.label, "%.*s", (int)GRAPH_LABEL_MAX, t.name);
        graphNode *added = graph_addNode(&d, root);
        ASSERT_NE(added, nullptr);
        EXPECT_STREQ(added->data.label, t.label);
        // The empty name is only tried for renaming and adding, not as a node statement.
        if (t.name[0]) {
            // In create mode the statement makes a node in the snapshot root, so lastNode is the
            // one just made.
            ASSERT_EQ(graph_setNodeAttr(t.name, chainOf({{"pos", "1"}}), 1, 1, snap), 0);
            EXPECT_STREQ(snap->lastNode->data.label, t.label);
        }
    }
}

TEST_F(GraphModel, LoadingAViewKeepsItsRankSepAndBoundingBox)
{
    addView(2);
    EXPECT_EQ(graph_getGraphRankSep(2, root), 4);
    graph_setGraphRankSep(2, root, 3);
    // Marked first to show that loading a view clears its pending change, while the rank
    // separation set by hand stays at 3.
    graph_markGraphChanged(2, 0, root);
    ASSERT_EQ(graph_addGraph(2, chainOf({{"bb", "0,252,126,0"}, {"xdotversion", "1.7"}}), 0, root), 0);
    EXPECT_EQ(graph_getGraphRankSep(2, root), 3);
    EXPECT_EQ(graph_getIfChanged(2, 0, root), 0);
    EXPECT_STREQ(graph_getGraphSize(2, root), "0,252,126,0");
    // Loading again replaces the whole chain, so the earlier "bb" is gone and the upper-case key
    // does not stand in for it.
    ASSERT_EQ(graph_addGraph(2, chainOf({{"BB", "1,1,1,1"}}), 0, root), 0);
    EXPECT_EQ(graph_getGraphSize(2, root), nullptr); /* "bb" is matched exactly */
    EXPECT_EQ(graph_getGraphRankSep(5, root), 4);
}

TEST_F(GraphModel, PerViewAttributesAndDrawingRecords)
{
    graphNode *a = child(frame, "a");
    keyValue *e = keyValue_new();
    // Key and value are heap copies because the entry frees them later; literals must not be used
    // here.
    e->key = strdup("tolvarId");
    e->value = strdup("77");
    EXPECT_EQ(graph_addNodeAttrib(a, e, 3), 0);
    EXPECT_STREQ(graph_findNodeAttrib(a, "TOLVARID", 3), "77");
    EXPECT_EQ(graph_findNodeAttrib(a, "tolvarId", 4), nullptr);
    // View 9 lies beyond the slots. The entry already belongs to view 3, and the refused call
    // leaves it there.
    EXPECT_EQ(graph_addNodeAttrib(a, e, 9), -1);

    ASSERT_EQ(graph_addNodeAttribs(a, chainOf({{"pos", "1,2"}}), 4, 1), 0);
    drawInfo *info = graph_getNodeDrawInfo(a, 4);
    ASSERT_NE(info, nullptr);
    info->userData = malloc(16); /* freed with the record, by free() */
    EXPECT_EQ(graph_getNodeDrawInfo(a, 3), nullptr);
    LogCapture log("graph", LOG_WARN | LOG_ERR);
    EXPECT_EQ(graph_getNodeDrawInfo(a, 9), nullptr);
    EXPECT_TRUE(log.contains("NULL parameter"));

    EXPECT_EQ(graph_delNodeAttrib(a, nullptr, 0, 0), -1);
    EXPECT_TRUE(log.contains("(ERR - "));
    EXPECT_TRUE(log.contains("Zero graph id"));
    // From here on the entry no longer exists and must not be used.
    EXPECT_EQ(graph_delNodeAttrib(a, e, 0, 3), 0);
    EXPECT_EQ(graph_findNodeAttrib(a, "tolvarId", 3), nullptr);
    // Without an entry the whole chain of the view goes, and the drawing flag takes the record
    // with it.
    EXPECT_EQ(graph_delNodeAttrib(a, nullptr, 1, 4), 0);
    EXPECT_EQ(graph_getNodeDrawInfo(a, 4), nullptr);
    EXPECT_EQ(graph_getNodeAttribs(a, 4), nullptr);
}

TEST_F(GraphModel, SlotZeroRules)
{
    graphNode *a = child(frame, "a");
    graphEdge *edge = a->inFirst->edge;
    LogCapture log("graph", LOG_ERR);
    EXPECT_EQ(graph_addNodeAttribs(a, chainOf({{"k", "v"}}), 0, 0), 0);
    // Deleting in all views is refused for a node as long as slot 0 holds something, and the
    // refusal comes before anything is freed.
    EXPECT_EQ(graph_delNodeAttrib(a, nullptr, 1, -1), -1);
    EXPECT_TRUE(log.contains("Zero position attr set"));
    EXPECT_NE(graph_getNodeAttribs(a, 0), nullptr); /* nothing freed */
    EXPECT_EQ(graph_addEdgeAttribs(edge, chainOf({{"k", "v"}}), 0, 0), 0);
    EXPECT_EQ(graph_delEdgeAttrib(edge, nullptr, 1, 0), 0); /* edges may use slot 0 */
    EXPECT_EQ(graph_getEdgeAttribs(edge, 0), nullptr);
    /* Removing the node still frees the slot-0 chain and every record (ASan's leak check). */
    ASSERT_EQ(graph_addNodeAttribs(a, chainOf({{"pos", "1"}}), 2, 1), 0);
    graph_rmNode(a, root, 0);
    EXPECT_EQ(root->lastNode, frame);
}

namespace
{
std::vector<std::string> selectorCalls;
// The stored text points into the chain's value and is valid only as long as that chain, so the
// model must clear or rebuild it whenever the chain changes.
int recordAll(const char *value, drawInfo *info)
{
    selectorCalls.push_back(value);
    info->ellipse = value; /* like the real selectors: a pointer into the value */
    info->filled = 1;
    return 0;
}
int userFrees = 0;
// Counts as well as frees, so a record dropped too early or never shows in the number.
void countingFree(void *p)
{
    userFrees++;
    free(p);
}
} // namespace

TEST_F(GraphModel, ReplacingAttributesRebuildsTheSameDrawingRecord)
{
    graphSelectorTable table;
    // Every selector is replaced, so any key the model compares as equal leaves a trace in
    // selectorCalls.
    for (auto &fn : table.fn)
        fn = recordAll;
    graph_setSelectors(&table);
    graphNode *a = child(frame, "a");
    ASSERT_EQ(
        graph_addNodeAttribs(a, chainOf({{"_draw_", "one"}, {"_LDRAW_", "case"}, {"label", "x"}}), 2, 1), 0);
    EXPECT_EQ(selectorCalls, (std::vector<std::string>{"one"})); /* keys compared exactly */
    drawInfo *info = graph_getNodeDrawInfo(a, 2);
    // Data hung on the record has to survive each rebuild, so the record must be refilled in place
    // and not made anew.
    info->userData = malloc(8);
    info->userFree = countingFree;
    EXPECT_STREQ(info->ellipse, "one");
    EXPECT_STREQ(graph_findNodeAttrib(a, "_ldraw_", 2), "case"); /* lookups ignore case */

    ASSERT_EQ(graph_addNodeAttribs(a, chainOf({{"pos", "p"}, {"_draw_", "two"}}), 2, 1), 0);
    EXPECT_EQ(graph_getNodeDrawInfo(a, 2), info);
    EXPECT_STREQ(info->ellipse, "two");
    // Nothing freed yet: the same record was refilled with the new chain's text.
    EXPECT_EQ(userFrees, 0);

    /* Without the drawing flag the old chain goes and the texts with it. */
    ASSERT_EQ(graph_addNodeAttribs(a, chainOf({{"k", "v"}}), 2, 0), 0);
    EXPECT_EQ(info->ellipse, nullptr);
    EXPECT_EQ(info->filled, 0);

    /* Deleting the entry a text points into rebuilds from what is left. */
    ASSERT_EQ(graph_addNodeAttribs(a, chainOf({{"_draw_", "first"}, {"pos", "second"}}), 2, 1), 0);
    keyValue *draw = keyValue_chainFind(graph_getNodeAttribs(a, 2), "_draw_");
    // The drawing flag is 0, so the record stays and its text is taken from the remaining "pos"
    // entry. The call below removes that too, and the text becomes null.
    ASSERT_EQ(graph_delNodeAttrib(a, draw, 0, 2), 0);
    EXPECT_STREQ(info->ellipse, "second");
    ASSERT_EQ(graph_delNodeAttrib(a, nullptr, 0, 2), 0);
    EXPECT_EQ(info->ellipse, nullptr);

    graph_rmNode(a, root, 0);
    EXPECT_EQ(userFrees, 1); /* through the record's own free function */
    // Puts the default selectors back before the local table goes out of scope.
    graph_setSelectors(nullptr);
}

TEST_F(GraphModel, DeletingAForeignEntryFailsAndFreesNothing)
{
    graphNode *a = child(frame, "a");
    graph_addNodeAttribs(a, chainOf({{"k", "v"}}), 1, 0);
    keyValueChain *other = chainOf({{"x", "y"}});
    LogCapture log("graph", LOG_WARN);
    // The entry is a real one but belongs to another chain. Only entries found in the node's own
    // chain may be unlinked, so the other chain stays whole and is freed by the test.
    EXPECT_EQ(graph_delNodeAttrib(a, other->first, 0, 1), -1);
    EXPECT_TRUE(log.contains("Could not delete attribute from chain"));
    EXPECT_STREQ(other->first->value, "y");
    keyValue_chainFree(other);
}

TEST_F(GraphModel, NodeStatementsResolveIdentityElseName)
{
    addView(1);
    graphNode *a = child(frame, "a"), *b = child(frame, "b");
    graphEdge *ab = nullptr;
    graphEdgeEnds ends = {a, b};
    ab = graph_addEdge(&ends, root);

    /* The identity wins over the name. */
    std::string idA = std::to_string(graph_getNodeId(a));
    // The name says "b" but the number is that of a, so the attributes land on a and b gets none.
    EXPECT_EQ(graph_setNodeAttr("b", chainOf({{"tolvarId", idA}, {"pos", "1"}}), 1, 0, root), 0);
    EXPECT_STREQ(graph_findNodeAttrib(a, "pos", 1), "1");
    EXPECT_EQ(graph_getNodeAttribs(b, 1), nullptr);

    /* Without an identity the name finds the node. */
    EXPECT_EQ(graph_setNodeAttr("b", chainOf({{"pos", "3"}}), 1, 0, root), 0);
    EXPECT_STREQ(graph_findNodeAttrib(b, "pos", 1), "3");

    /* Unknown, stale, negative, non-numeric and pointer-looking numbers name
     * nothing, and the name is not tried: statement names are numbers too, and
     * could only match some wine whose label reads the same. */
    long stale = graph_getNodeId(child(frame, "gone"));
    graph_rmNode(graph_findNodeByLabel("gone", root, 0), root, 0);
    // The long row of nines does not fit a long, and the pointer of b written as a number must not
    // lead to b.
    const std::string bad[] = {std::to_string(stale),
                               "-5",
                               "12abc",
                               "999999999999999999999999",
                               std::to_string((long)(intptr_t)b),
                               ""};
    for (const std::string &id : bad) {
        LogCapture log("graph", LOG_WARN);
        keyValueChain *chain = chainOf({{"TolvarID", id}, {"pos", "2"}});
        // After a refusal the chain is still the test's. The key is spelled "TolvarID" here and is
        // recognised all the same.
        EXPECT_EQ(graph_setNodeAttr("b", chain, 1, 0, root), -1) << id;
        keyValue_chainFree(chain);
        EXPECT_TRUE(log.contains("Non-sane node found")) << id;
        EXPECT_STREQ(graph_findNodeAttrib(b, "pos", 1), "3");
    }
    keyValueChain *orphan = chainOf({{"tolvarId", std::to_string(stale)}});
    EXPECT_EQ(graph_setNodeAttr("nobody", orphan, 1, 0, root), -1);
    keyValue_chainFree(orphan); /* refused: still the caller's */

    LogCapture log("graph", LOG_ERR);
    keyValueChain *zero = chainOf({{"pos", "1"}});
    // View 0 is not open to node statements and 9 is out of range. The chain can be handed in
    // twice because neither call takes it.
    EXPECT_EQ(graph_setNodeAttr("a", zero, 0, 0, root), -1);
    EXPECT_TRUE(log.contains("Zero graph id"));
    EXPECT_EQ(graph_setNodeAttr("a", zero, 9, 0, root), -1);
    keyValue_chainFree(zero);

    /* Edges: identity, then both labels; view 0 is allowed. */
    std::string idAB = std::to_string(graph_getEdgeId(ab));
    EXPECT_EQ(graph_setEdgeAttr(nullptr, nullptr, chainOf({{"tolvarId", idAB}, {"pos", "e"}}), 1, 0, root),
              0);
    EXPECT_STREQ(graph_findEdgeAttrib(ab, "pos", 1), "e");
    // Without an identity both labels are needed, and their order counts: the edge runs from a to
    // b, so "b" to "a" below finds none.
    EXPECT_EQ(graph_setEdgeAttr("a", "b", chainOf({{"pos", "f"}}), 0, 0, root), 0);
    EXPECT_STREQ(graph_findEdgeAttrib(ab, "pos", 0), "f");
    keyValueChain *missing = chainOf({{"pos", "g"}});
    EXPECT_EQ(graph_setEdgeAttr("b", "a", missing, 1, 0, root), -1);
    keyValue_chainFree(missing);
}

TEST_F(GraphModel, CreateModeBuildsASnapshotRootLinkedToTheMainGraph)
{
    child(frame, "Red Wine list"); /* holds "Red Wine ", the cut search text */
    graphRoot *snap = graph_addRoot();
    EXPECT_EQ(graph_setNodeAttr(nullptr, chainOf({{"label", "\\N"}}), 1, 1, snap), 0); /* taken and dropped */
    // In the new root the label is kept in full. For the link to the main graph it is cut before
    // the parenthesis, and "Red Wine " is found inside "Red Wine list".
    EXPECT_EQ(graph_setNodeAttr("Red Wine (4)|r", chainOf({{"pos", "1"}}), 1, 1, snap), 0);
    EXPECT_EQ(graph_setNodeAttr("fresh", chainOf({{"pos", "2"}}), 1, 1, snap), 0);
    // The first node made in an empty root also becomes its root node.
    graphNode *first = graph_getRoot(snap);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->data.label, "Red Wine (4)|r");
    ASSERT_NE(first->counterpart, nullptr);
    EXPECT_STREQ(first->counterpart->data.label, "Red Wine list");
    EXPECT_EQ(first->counterpart->counterpart, first);
    EXPECT_EQ(graph_setEdgeAttr("Red Wine (4)|r", "fresh", chainOf({{"pos", "3"}}), 1, 1, snap), 0);
    EXPECT_EQ(graph_getParent(graph_findNodeByLabel("fresh", snap, 0)), first);
    LogCapture log("graph", LOG_WARN);
    keyValueChain *c = chainOf({{"pos", "3"}});
    // Edge statements never make nodes, not even in create mode, so both ends have to be stated
    // before the edge.
    EXPECT_EQ(graph_setEdgeAttr("fresh", "nowhere", c, 1, 1, snap), -1);
    EXPECT_TRUE(log.contains("Cannot find the node nowhere"));
    keyValue_chainFree(c);

    graph_noWatchInvisible(nullptr, 1);
    // The node linked to the snapshot turns invisible, while frame, which has no counterpart,
    // stays visible.
    EXPECT_EQ(graph_getNodeInvisible(graph_findNodeByLabel("Red Wine list", root, 0)), 1);
    EXPECT_EQ(graph_getNodeInvisible(frame), 0);
    // Links run both ways, so removing the snapshot has to clear the main side or it would point
    // to a freed node.
    graph_rmRoot(snap); /* clears the links on the main side */
    EXPECT_EQ(graph_findNodeByLabel("Red Wine list", root, 0)->counterpart, nullptr);
    graph_noWatchInvisible(nullptr, 0);
    EXPECT_EQ(graph_getNodeInvisible(graph_findNodeByLabel("Red Wine list", root, 0)), 0);
}

namespace
{
int hiddenView = 0;
// Hides nodes that carry an object, but only in the chosen view. A node's own flag is tested here
// as well, since the hook takes the place of the default test.
int hideByObject(graphNode *node, int view)
{
    return (node->data.object != nullptr && view == hiddenView) || node->invisible;
}
} // namespace

TEST_F(GraphModel, VisibilityGoesThroughTheHookUnlessInvisibleNodesAreIncluded)
{
    int inst;
    graphNode *shown = child(frame, "shown"), *hidden = child(frame, "hidden", 0, &inst);
    (void)shown;
    graph_setInvisibleHook(hideByObject);
    hiddenView = 3;
    int inv = -1, typed;
    graphEdge *edge;
    graph_firstChild(frame, &edge, 3, &inv, &typed);
    EXPECT_EQ(inv, 0);
    // The hidden node is still returned and only reported through inv, so a caller has to test inv
    // and skip the node itself.
    EXPECT_EQ(graph_nextSibling(graph_firstChild(frame, &edge, 3, &inv, &typed), 3, &inv, &typed), hidden);
    EXPECT_EQ(inv, 1);
    graph_nextSibling(frame->outFirst->edge->to, 2, &inv, &typed);
    EXPECT_EQ(inv, 0); /* another view */
    graph_nextSibling(frame->outFirst->edge->to, -1, &inv, &typed);
    EXPECT_EQ(inv, 0); /* -1: no test */

    // While this is switched on, even a hidden node is reported as visible in view 3; it has to be
    // switched off again for later tests.
    graph_hitInvisible(1);
    EXPECT_EQ(graph_getHitInvisible(), 1);
    graph_nextSibling(frame->outFirst->edge->to, 3, &inv, &typed);
    EXPECT_EQ(inv, 0);
    graph_hitInvisible(0);

    graph_setInvisibleHook(nullptr); /* own flag only */
    EXPECT_EQ(graph_isInvisible(hidden, 3), 0);
    hidden->invisible = 1;
    EXPECT_EQ(graph_isInvisible(hidden, 3), 1);
}

TEST_F(GraphModel, AlarmColoursMarkOnlyViewsWithDrawingRecords)
{
    addView(1);
    addView(2);
    graphNode *a = child(frame, "a");
    // Adding the child marked both views, so the marks are cleared before the colours are tried.
    graph_getIfChanged(1, 1, root);
    graph_getIfChanged(2, 1, root);
    // Levels 1 to 7 have their own colour; 0, negative levels and those above 7 fall back to
    // black.
    const struct {
        int level;
        const char *colour;
    } table[] = {{0, "BLACK"},      {1, "RED"},    {2, "CORAL"},  {3, "ORANGE"},
                 {4, "SLATE BLUE"}, {5, "ORCHID"}, {6, "SIENNA"}, {7, "FOREST GREEN"},
                 {8, "BLACK"},      {9, "BLACK"},  {-1, "BLACK"}};
    for (auto &t : table) {
        graph_setNodeAlarm(a, 1, t.level);
        EXPECT_STREQ(graph_getNodeColour(a), t.colour) << t.level;
    }
    EXPECT_EQ(graph_getIfChanged(1, 0, root), 0); /* no drawing record yet */
    graph_addNodeAttribs(a, chainOf({{"pos", "1"}}), 2, 1);
    graph_setNodeAlarm(a, 0, 1);
    // The node now has a drawing record in view 2, so a colour change asks that view for a redraw
    // (2) and leaves view 1 alone.
    EXPECT_EQ(graph_getIfChanged(2, 1, root), 2);
    EXPECT_EQ(graph_getIfChanged(1, 1, root), 0);
    EXPECT_EQ(graph_setNodeColour(nullptr, "RED"), -1);
    EXPECT_EQ(graph_getNodeColour(nullptr), nullptr);
}

/* ---- the side block of view slots ------------------------------------------ */

namespace
{
/* The node and edge calls side by side, so each case runs on both kinds. */
struct SlotKind {
    const char *name;
    void *(*make)(graphNode *child);
    graphViewSlots *(*block)(void *object);
    int (*addAttribs)(void *object, keyValueChain *chain, int view, int drawFlag);
    int (*addAttrib)(void *object, keyValue *entry, int view);
    // The drawing flag comes before the view here but after it in addAttribs. Both are plain
    // integers, so the compiler does not notice a swap.
    int (*delAttrib)(void *object, keyValue *entry, int drawFlag, int view);
    keyValueChain *(*attribs)(void *object, int view);
    const char *(*find)(void *object, const char *key, int view);
    drawInfo *(*drawRecord)(void *object, int view);
    int (*addDrawRecord)(void *object, drawInfo *info, int view);
    int (*delDrawRecord)(void *object, int view);
};

// The functions are listed in the order of the fields in SlotKind, and a new field has to be added
// to both rows. For edges the object is the child's incoming edge. The lambdas capture nothing, as
// they have to convert to plain function pointers.
const SlotKind slotKinds[] = {
    {"node", [](graphNode *child) -> void * { return child; },
     [](void *o) { return ((graphNode *)o)->views; },
     [](void *o, keyValueChain *c, int v, int d) { return graph_addNodeAttribs((graphNode *)o, c, v, d); },
     [](void *o, keyValue *e, int v) { return graph_addNodeAttrib((graphNode *)o, e, v); },
     [](void *o, keyValue *e, int d, int v) { return graph_delNodeAttrib((graphNode *)o, e, d, v); },
     [](void *o, int v) { return graph_getNodeAttribs((graphNode *)o, v); },
     [](void *o, const char *k, int v) { return graph_findNodeAttrib((graphNode *)o, k, v); },
     [](void *o, int v) { return graph_getNodeDrawInfo((graphNode *)o, v); },
     [](void *o, drawInfo *i, int v) { return graph_addNodeDrawInfo((graphNode *)o, i, v); },
     [](void *o, int v) { return graph_delNodeDrawInfo((graphNode *)o, v); }},
    {"edge", [](graphNode *child) -> void * { return child->inFirst->edge; },
     [](void *o) { return ((graphEdge *)o)->views; },
     [](void *o, keyValueChain *c, int v, int d) { return graph_addEdgeAttribs((graphEdge *)o, c, v, d); },
     [](void *o, keyValue *e, int v) { return graph_addEdgeAttrib((graphEdge *)o, e, v); },
     [](void *o, keyValue *e, int d, int v) { return graph_delEdgeAttrib((graphEdge *)o, e, d, v); },
     [](void *o, int v) { return graph_getEdgeAttribs((graphEdge *)o, v); },
     [](void *o, const char *k, int v) { return graph_findEdgeAttrib((graphEdge *)o, k, v); },
     [](void *o, int v) { return graph_getEdgeDrawInfo((graphEdge *)o, v); },
     [](void *o, drawInfo *i, int v) { return graph_addEdgeDrawInfo((graphEdge *)o, i, v); },
     [](void *o, int v) { return graph_delEdgeDrawInfo((graphEdge *)o, v); }},
};

int drawSelector(const char *value, drawInfo *info)
{
    info->ellipse = value; /* like the real selectors: a pointer into the value */
    return 0;
}

int slotBlocksMade = 0;
// Stands in for calloc and counts the blocks, so a test can see that several views share one.
void *countingCalloc(size_t count, size_t size)
{
    slotBlocksMade++;
    return calloc(count, size);
}
void *failingCalloc(size_t, size_t)
{
    return nullptr;
}

// The entry belongs to the caller until a call accepts it. If none does, keyValue_free has to
// release it.
keyValue *entryOf(const char *key, const char *value)
{
    keyValue *e = keyValue_new();
    e->key = strdup(key);
    e->value = strdup(value);
    return e;
}
} // namespace

TEST_F(GraphModel, ObjectsWithoutViewDataAnswerEmptyAndCostNoBlock)
{
    graphNode *a = child(frame, "a");
    for (const SlotKind &kind : slotKinds) {
        SCOPED_TRACE(kind.name);
        void *object = kind.make(a);
        // Goes over every slot, including 0, since reading must not make a block for any of them.
        for (int view = 0; view < GRAPH_VIEW_SLOTS; view++) {
            EXPECT_EQ(kind.attribs(object, view), nullptr) << view;
            EXPECT_EQ(kind.find(object, "pos", view), nullptr) << view;
            EXPECT_EQ(kind.drawRecord(object, view), nullptr) << view;
        }
        /* Clearing what was never set succeeds and makes nothing. */
        EXPECT_EQ(kind.addAttribs(object, nullptr, 3, 0), 0);
        EXPECT_EQ(kind.addDrawRecord(object, nullptr, 3), 0);
        EXPECT_EQ(kind.delAttrib(object, nullptr, 1, -1), 0);
        EXPECT_EQ(kind.delAttrib(object, nullptr, 1, 3), 0);
        EXPECT_EQ(kind.delDrawRecord(object, 3), 0);
        // Neither the reads nor the clearing calls above may have allocated anything.
        EXPECT_EQ(kind.block(object), nullptr);
        /* An entry no chain holds is still refused. */
        keyValue *stray = entryOf("k", "v");
        LogCapture log("graph", LOG_WARN);
        EXPECT_EQ(kind.delAttrib(object, stray, 0, -1), -1);
        EXPECT_TRUE(log.contains("Could not delete attribute from chain"));
        keyValue_free(stray);
    }
}

TEST_F(GraphModel, OneBlockServesEveryViewAndGoesWithTheLastRecord)
{
    graphSelectorTable table = {};
    table.fn[3] = drawSelector; /* "_draw_" */
    graph_setSelectors(&table);
    graph_setSlotAllocator(countingCalloc);
    for (const SlotKind &kind : slotKinds) {
        SCOPED_TRACE(kind.name);
        graphNode *a = child(frame, "a");
        void *object = kind.make(a);
        // Counted anew for each kind, because node and edge have separate blocks.
        slotBlocksMade = 0;
        ASSERT_EQ(kind.addAttribs(object, chainOf({{"_draw_", "two"}}), 2, 1), 0);
        ASSERT_EQ(kind.addAttribs(object, chainOf({{"_draw_", "five"}}), 5, 1), 0);
        ASSERT_EQ(kind.addAttrib(object, entryOf("k", "seven"), 7), 0);
        EXPECT_EQ(slotBlocksMade, 1);
        ASSERT_NE(kind.block(object), nullptr);
        // View 7 received only an attribute without the drawing flag, so it has a chain but no
        // record.
        for (int view = 0; view < GRAPH_VIEW_SLOTS; view++)
            EXPECT_EQ(kind.drawRecord(object, view) != nullptr, view == 2 || view == 5) << view;

        /* A replaced chain takes the texts with it into the new one. */
        drawInfo *two = kind.drawRecord(object, 2);
        ASSERT_EQ(kind.addAttribs(object, chainOf({{"_draw_", "again"}}), 2, 1), 0);
        EXPECT_EQ(kind.drawRecord(object, 2), two);
        // Compares pointers, not texts: the record has to point into the new chain, as the old one
        // is freed.
        EXPECT_EQ(two->ellipse, keyValue_chainFind(kind.attribs(object, 2), "_draw_")->value);
        EXPECT_STREQ(kind.find(object, "_draw_", 5), "five");

        /* Clearing view by view: the block stays while anything is left. */
        ASSERT_EQ(kind.addAttribs(object, nullptr, 2, 0), 0);
        EXPECT_EQ(two->ellipse, nullptr) << "no text into the freed chain";
        ASSERT_EQ(kind.delDrawRecord(object, 2), 0);
        // Takes the chain and the record of view 5 together. What is left then is the single entry
        // in view 7, and removing that releases the block.
        ASSERT_EQ(kind.delAttrib(object, nullptr, 1, 5), 0);
        ASSERT_NE(kind.block(object), nullptr);
        ASSERT_EQ(kind.delAttrib(object, nullptr, 0, 7), 0);
        EXPECT_EQ(kind.block(object), nullptr);

        /* Set again, then the node goes with its edges (ASan's leak check). */
        ASSERT_EQ(kind.addAttribs(object, chainOf({{"_draw_", "last"}}), 4, 1), 0);
        // The first block was released, so setting data again needs a second one. A count of 1
        // would mean it had been kept.
        EXPECT_EQ(slotBlocksMade, 2);
        graph_rmNode(a, root, 0);
    }
    EXPECT_EQ(root->firstEdge, nullptr);
    graph_setSlotAllocator(nullptr);
    graph_setSelectors(nullptr);
}

TEST_F(GraphModel, FailedBlockAllocationLeavesTheCallersRecords)
{
    graphNode *a = child(frame, "a");
    for (const SlotKind &kind : slotKinds) {
        SCOPED_TRACE(kind.name);
        void *object = kind.make(a);
        LogCapture log("graph", LOG_WARN);
        // Makes every request for a block fail from here on. The chains, entries and records built
        // below do not come from this allocator.
        graph_setSlotAllocator(failingCalloc);
        keyValueChain *chain = chainOf({{"pos", "1,2"}});
        EXPECT_EQ(kind.addAttribs(object, chain, 3, 1), -1);
        keyValue *entry = entryOf("k", "v");
        EXPECT_EQ(kind.addAttrib(object, entry, 3), -1);
        // Zeroed, so that the record holds no user data and no free function when it is released
        // later.
        drawInfo *info = (drawInfo *)calloc(1, sizeof(drawInfo));
        EXPECT_EQ(kind.addDrawRecord(object, info, 3), -1);
        EXPECT_TRUE(log.contains("Cannot allocate view slots"));
        EXPECT_EQ(kind.block(object), nullptr);
        EXPECT_EQ(kind.attribs(object, 3), nullptr);
        EXPECT_EQ(kind.drawRecord(object, 3), nullptr);

        /* Still the caller's: handed in again once memory is back, they are taken. */
        graph_setSlotAllocator(nullptr);
        // Each goes to a view of its own, so that none replaces another and all three can be found
        // again.
        EXPECT_EQ(kind.addAttribs(object, chain, 3, 1), 0);
        EXPECT_EQ(kind.addAttrib(object, entry, 4), 0);
        EXPECT_EQ(kind.addDrawRecord(object, info, 5), 0);
        EXPECT_STREQ(kind.find(object, "k", 4), "v");
        EXPECT_EQ(kind.drawRecord(object, 5), info);
    }
    graph_rmNode(a, root, 0); /* frees all of it (ASan's leak check) */
}

/* ---- the graph lock -------------------------------------------------------- */

namespace
{
struct LockProbe {
    int exclusive;
    std::atomic<int> got{0};
    std::atomic<int> started{0}; /* set just before the thread asks for the lock */
};
// Sets started before asking for the lock and got once it has it. Started without got therefore
// means that the thread is waiting or about to.
void *takeLock(void *arg)
{
    LockProbe *p = (LockProbe *)arg;
    p->started = 1;
    graph_lock(p->exclusive);
    p->got = 1;
    graph_unlock(p->exclusive);
    return nullptr;
}
// Looks at the flag about every 5 ms, so 10000 gives up to 2000 rounds, and returns as soon as it
// is set. The result is read once more at the end, so a flag set during the last sleep still
// counts.
bool waitFor(std::atomic<int> &flag, int ms)
{
    for (int i = 0; i < ms / 5 && !flag; i++)
        plat_sleepMs(5);
    return flag != 0;
}
} // namespace

TEST(GraphLock, ExclusiveHoldKeepsOtherThreadsOutUntilTheExclusiveUnlock)
{
    ASSERT_EQ(graph_init(2), 0);
    LogCapture log("graph", LOG_TRACE | LOG_WARN);
    ASSERT_EQ(graph_lock(1), 0);
    ASSERT_EQ(graph_lock(1), 0); /* the holder's repeat is not counted */
    EXPECT_TRUE(log.contains("Already have an excl lock"));
    EXPECT_EQ(graph_lock(0), 0); /* the holder may still nest plain locks */
    EXPECT_EQ(graph_unlock(0), 0);

    // The number sets only the exclusive field; the two flags keep their default of 0. Both probes
    // live on this stack, so the threads are joined before the test ends.
    LockProbe plain{0}, excl{1};
    plat_thread *t1 = plat_threadCreate(takeLock, &plain);
    plat_thread *t2 = plat_threadCreate(takeLock, &excl);
    /* Both threads run and ask for the lock; a while after that they must
     * still be waiting.  A broken hold would let them through in that time;
     * a working one can never make this fail, however slow the machine. */
    ASSERT_TRUE(waitFor(plain.started, 10000));
    ASSERT_TRUE(waitFor(excl.started, 10000));
    plat_sleepMs(100);
    EXPECT_EQ(plain.got, 0);
    EXPECT_EQ(excl.got, 0);

    ASSERT_EQ(graph_unlock(1), 0); /* one exclusive unlock ends both exclusive locks */
    // Either thread may get the lock first. Each releases it at once, so both flags are set in the
    // end.
    EXPECT_TRUE(waitFor(plain.got, 10000));
    EXPECT_TRUE(waitFor(excl.got, 10000));
    plat_threadJoin(t1, nullptr);
    plat_threadJoin(t2, nullptr);

    /* The lock is free again: a non-exclusive lock by another thread succeeds. */
    LockProbe after{0};
    // A fresh thread is needed, because one that already held the lock could get it again without
    // proving that it is free.
    plat_thread *t3 = plat_threadCreate(takeLock, &after);
    plat_threadJoin(t3, nullptr);
    EXPECT_EQ(after.got, 1);

    EXPECT_EQ(graph_unlock(1), -1); /* nothing exclusive is held */
    // The message is the system's text for EPERM.
    EXPECT_TRUE(log.contains("unlock failed, errno = Operation not permitted"));
}

/* Only the drawer's own thread ends its exclusive hold: an exclusive unlock
 * from another thread is refused and logged, and keeps the others out. */
TEST(GraphLock, ExclusiveUnlockFromAnotherThreadIsRefused)
{
    ASSERT_EQ(graph_init(2), 0);
    LogCapture log("graph", LOG_WARN);
    ASSERT_EQ(graph_lock(1), 0);
    // Static, because the thread function is a lambda without captures. It is set to 0 again in
    // case the test runs more than once in a process.
    static std::atomic<int> refused{0};
    refused = 0;
    plat_thread *other = plat_threadCreate(
        [](void *) -> void * {
            // The comparison is made first, so refused becomes 1 only if the unlock returned -1.
            refused = graph_unlock(1) == -1;
            return nullptr;
        },
        nullptr);
    plat_threadJoin(other, nullptr);
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(log.contains("unlock failed, errno = Operation not permitted"));

    // A third thread asks for the lock to prove that the refused unlock released nothing, which
    // the return value alone would not show.
    LockProbe plain{0};
    plat_thread *t = plat_threadCreate(takeLock, &plain);
    ASSERT_TRUE(waitFor(plain.started, 10000));
    plat_sleepMs(100);
    EXPECT_EQ(plain.got, 0) << "the owner still holds the lock";
    ASSERT_EQ(graph_unlock(1), 0);
    plat_threadJoin(t, nullptr);
    EXPECT_EQ(plain.got, 1);
}

TEST(GraphLock, ColourChangesWaitForTheDrawersHold)
{
    ASSERT_EQ(graph_init(2), 0);
    graphRoot *root = graph_addRoot();
    nodeData d = makeData("frame0");
    // Static for the same reason as the flags: the lambda below captures nothing and can only
    // reach statics.
    static graphNode *node;
    node = graph_addNode(&d, root);
    static std::atomic<int> done{0}, started{0};
    ASSERT_EQ(graph_lock(1), 0);
    plat_thread *t = plat_threadCreate(
        [](void *) -> void * {
            started = 1;
            graph_setNodeAlarm(node, 1, 1);
            done = 1;
            return nullptr;
        },
        nullptr);
    ASSERT_TRUE(waitFor(started, 10000));
    plat_sleepMs(100);
    EXPECT_EQ(done, 0);
    // The holder reads the old colour, so the other thread has not changed the node before
    // waiting.
    EXPECT_STREQ(graph_getNodeColour(node), "BLACK");
    graph_unlock(1);
    plat_threadJoin(t, nullptr);
    EXPECT_STREQ(graph_getNodeColour(node), "RED");
    graph_rmRoot(root);
}

/* The framework thread walks the roots under the lock; a view dropping its
 * snapshot root on another thread waits for it. */
TEST(GraphLock, RootRemovalWaitsForTheLock)
{
    ASSERT_EQ(graph_init(2), 0);
    graphRoot *main = graph_addRoot();
    static graphRoot *snapshot;
    snapshot = graph_addRoot();
    nodeData d = makeData("snap");
    graph_makeRoot(graph_addNode(&d, snapshot), snapshot);
    static std::atomic<int> done{0}, started{0};
    // A plain lock is enough here: removal on another thread has to wait for it as well, not only
    // for an exclusive one.
    ASSERT_EQ(graph_lock(0), 0);
    plat_thread *t = plat_threadCreate(
        [](void *) -> void * {
            started = 1;
            graph_rmRoot(snapshot);
            done = 1;
            return nullptr;
        },
        nullptr);
    ASSERT_TRUE(waitFor(started, 10000));
    plat_sleepMs(100);
    EXPECT_EQ(done, 0);
    // The list still holds the snapshot, so a walk under the lock would not meet a half-removed
    // root.
    EXPECT_EQ(main->next, snapshot);
    graph_unlock(0);
    plat_threadJoin(t, nullptr);
    // After the join the removal is complete and the main root is the last in the list again.
    EXPECT_EQ(main->next, nullptr);
    graph_rmRoot(main);
}

// Makes no call to graph_init, and needs a lock that has not been set up when it starts. The
// failure must come back as -1 with the system's text for EINVAL.
TEST(GraphLock, LockingBeforeInitFailsWithTheErrorText)
{
    LogCapture log("graph", LOG_WARN);
    EXPECT_EQ(graph_lock(0), -1);
    EXPECT_TRUE(log.contains("lock failed, errno = Invalid argument"));
}
