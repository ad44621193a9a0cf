/*
 * Tests the path a tree of nodes takes to a drawing and back: a tree is written as DOT text, the
 * layout tool turns that into an xdot file, and loading it stores positions and drawing operations
 * on the nodes and edges for one view number. One fixture builds the tree and compares the written
 * text byte for byte; one derived from it starts from a loaded layout and checks what a failed run
 * leaves behind. Plain tests without a fixture swap PATH to make the tool missing or replace it
 * with a script. The tool lookup is kept for the life of the process, so those tests depend on no
 * earlier lookup having succeeded in the same process.
 */
#include "graph/dot_layout.h"
#include "tests/support/read_file.h"

#include "graph/xdot.h"
#include "platform/platform.h"
#include "tests/support/graph_tree.h"
#include "tests/support/log_capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// Replaces whatever the file held. The stream closes on return, so a program started afterwards
// reads the complete text.
void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string tempDir()
{
    // The helper returns a value, so it can only use EXPECT here: gtest's ASSERT macros need a
    // void function.
    char tmp[4096];
    EXPECT_EQ(plat_tempDir(tmp, sizeof tmp), 0);
    return tmp;
}

/* The text a kept label operation draws: "x y j w n -text", n bytes. */
std::string labelText(const char *op)
{
    if (!op)
        return "(none)";
    double x, y, j, w;
    long n;
    int used = 0;
    // %n does not count towards sscanf's result, hence 5 and not 6. used stays 0 when the '-' is
    // missing, which catches an operation that has its numbers but no text. For "27 18 0 42 4
    // -Reds", n is 4 and used is 14, the offset of the 'R'.
    if (sscanf(op, "%lf %lf %lf %lf %ld -%n", &x, &y, &j, &w, &n, &used) != 5 || used == 0)
        return "(bad)";
    // The length comes from n and not from the end of the string, and it counts bytes, so an
    // accented UTF-8 letter takes two of them.
    return std::string(op + used, (size_t)n);
}

/* A root with the start node "Cellar"; nodes hang from their parents. */
class DotWriter : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The ASSERTs stop the set-up at the first failure, before a null root or node can be used
        // further down.
        ASSERT_EQ(graph_init(2), 0);
        graph_hitInvisible(0);
        root = graph_addRoot();
        ASSERT_NE(root, nullptr);
        cellar = node("Cellar", nullptr);
        ASSERT_EQ(graph_makeRoot(cellar, root), 0);
        dir = tempDir();
        dotPath = dir + "/tolvar500.dot";
        xdotPath = dir + "/tolvar500.xdot";
    }
    void TearDown() override
    {
        // Tests may leave several roots behind, such as loaded snapshots, so roots are removed
        // until none is reported, not just the fixture's own.
        while (graph_rootOf(nullptr))
            graph_rmRoot(graph_rootOf(nullptr));
    }
    // A type other than 0 makes a typed child. Without a root argument the node goes into the
    // fixture's root; a null parent leaves it unattached, and the caller then makes it the start
    // node.
    graphNode *node(const char *label, graphNode *parent, int type = 0, graphRoot *in = nullptr)
    {
        return addTreeNode(in ? in : root, label, parent, type);
    }
    static std::string id(graphNode *n)
    {
        return std::to_string(graph_getNodeId(n));
    }
    static std::string id(graphEdge *e)
    {
        return std::to_string(graph_getEdgeId(e));
    }
    static graphEdge *edgeInto(graphNode *n)
    {
        // Valid only for a node that has a parent: the start node has no incoming edge to follow.
        // With a single parent, as in these trees, the first incoming edge is the one meant.
        return n->inFirst->edge;
    }
    // The flags come in a different order here than in graph_createDOT, which takes ids, view,
    // typed flag and then bare. Reading the file back after an EXPECT lets a failed write show up
    // as a text difference too.
    std::string write(int withIds, int bare, int view = 1, int typedFlag = 0)
    {
        EXPECT_EQ(graph_createDOT(cellar, dotPath.c_str(), withIds, view, typedFlag, bare, root), 0);
        return readFile(dotPath);
    }
    /* The statement lines a write gives for nodes and edges with ids. */
    static std::string nodeLine(graphNode *n, const std::string &label)
    {
        // The id appears twice: as the statement's name, which keeps nodes with equal labels
        // apart, and as the tolvarId attribute by which a later load finds the node again.
        return "     \"" + id(n) + "\" [\"label\"=\"" + label + "\", \"tolvarId\"=\"" + id(n) + "\"];\n";
    }
    static std::string edgeLine(graphNode *from, graphNode *to, graphEdge *e)
    {
        return "     \"" + id(from) + "\" -> \"" + id(to) + "\" [\"tolvarId\"=\"" + id(e) + "\"];\n";
    }
    graphRoot *root = nullptr;
    graphNode *cellar = nullptr;
    std::string dir, dotPath, xdotPath;
};

// 1.00 is the separation written for a view that has no record of its own, which holds for view 1
// in these tests.
const char header[] = "digraph  {\n     ranksep=1.00;\n";

TEST_F(DotWriter, StartNodeAloneAndMissingArguments)
{
    // A start node without children gets no count after its label.
    EXPECT_EQ(write(1, 0), std::string(header) + nodeLine(cellar, "Cellar") + "}\n");
    EXPECT_EQ(graph_createDOT(nullptr, dotPath.c_str(), 1, 1, 0, 0, root), -1);
    EXPECT_EQ(graph_createDOT(cellar, nullptr, 1, 1, 0, 0, root), -1);
    LogCapture log("graph", LOG_WARN);
    // The folder is looked for below a fresh temporary directory, so it cannot exist and opening
    // the file has to fail.
    EXPECT_EQ(graph_createDOT(cellar, (dir + "/no/such/folder/x.dot").c_str(), 1, 1, 0, 0, root), -1);
    EXPECT_TRUE(log.contains("Cannot open file: "));
}

TEST_F(DotWriter, PostOrderLeafCountsAndSecondWriteWithIdentitiesOnly)
{
    graphNode *reds = node("Reds", cellar), *a = node("A", reds), *b = node("B", reds);
    graphNode *whites = node("Whites", cellar), *c = node("C", whites);
    std::string first = write(1, 0);
    // After the start node, children come before their group: A, B, then Reds. Edges run the other
    // way, from the top down: the cellar's two, then those of Reds, then that of Whites. The
    // cellar's 3 counts the leaves A, B and C, not the two groups.
    EXPECT_EQ(first, std::string(header) + nodeLine(cellar, "Cellar (3)") + nodeLine(a, "A") +
                         nodeLine(b, "B") + nodeLine(reds, "Reds (2)") + nodeLine(c, "C") +
                         nodeLine(whites, "Whites (1)") + edgeLine(cellar, reds, edgeInto(reds)) +
                         edgeLine(cellar, whites, edgeInto(whites)) + edgeLine(reds, a, edgeInto(a)) +
                         edgeLine(reds, b, edgeInto(b)) + edgeLine(whites, c, edgeInto(c)) + "}\n");
    // Writing also stores the shown label on the node itself, where other code can read it.
    EXPECT_STREQ(reds->displayLabel, "Reds (2)");
    // Must be an ASSERT: the next line compares the result with a std::string, which a null
    // pointer would crash.
    ASSERT_NE(graph_findNodeAttrib(a, "tolvarId", 1), nullptr);
    EXPECT_EQ(graph_findNodeAttrib(a, "tolvarId", 1), id(a));
    EXPECT_EQ(graph_findEdgeAttrib(edgeInto(a), "tolvarId", 1), id(edgeInto(a)));

    /* What a layout hands back joins the chains; the next write feeds none of it back. */
    for (graphNode *n = root->firstNode; n; n = n->next)
        keyValue_chainAdd(graph_getNodeAttribs(n, 1), "pos", "27,18");
    for (graphEdge *e = root->firstEdge; e; e = e->next)
        keyValue_chainAdd(graph_getEdgeAttribs(e, 1), "pos", "e,1,2 3,4");
    // Equal to the byte although the chains now hold "pos": fed back, old positions would travel
    // into the next layout's input.
    EXPECT_EQ(write(1, 0), first);
}

TEST_F(DotWriter, RankSeparationOfTheView)
{
    keyValueChain *chain = keyValue_chainNew(0);
    keyValue_chainAdd(chain, "bb", "0,0,10,10");
    ASSERT_EQ(graph_addGraph(2, chain, 0, root), 0);
    // A setting of 3 is written as 0.75, as the check below shows.
    graph_setGraphRankSep(2, root, 3);
    // 29 bytes reach exactly to the semicolon: 10 for "digraph  {", 1 for the line break and 18
    // for the indented ranksep statement.
    EXPECT_EQ(write(1, 0, 2).substr(0, 29), "digraph  {\n     ranksep=0.75;");
    EXPECT_EQ(write(1, 0, 3).substr(0, 29), "digraph  {\n     ranksep=1.00;"); /* no record for view 3 */
}

TEST_F(DotWriter, DisplayLabels)
{
    // The long cases are all cut at 31 bytes. "Twenty-five bytes long ab" takes 25 and " (1234"
    // another 6, so the closing parenthesis is lost. With 10000 leaves the accented 25-byte label
    // loses a digit as well and reads " (1000", while the 24-byte "R|" label still has room for "
    // (10000".
    struct Case {
        const char *label;
        int leaves;
        const char *shown;
    } cases[] = {
        /* a group's node leaves the plug-ins' "|<use count>" out; every other '|' is the user's */
        {"abc|3", 3, "abc (3)"},
        {"A|B|12", 1, "A|B (1)"},
        {"Far|Estate ", 2, "Far|Estate  (2)"},
        {"abc|x", 3, "abc|x (3)"},
        {"|4", 2, " (2)"},
        {"Pipe|3", 0, "Pipe|3"},
        {"plain", 2, "plain (2)"},
        {"leaf", 0, "leaf"},
        {"Twenty-five bytes long ab", 1234, "Twenty-five bytes long ab (1234"},
        {"Grand Cru Bourgogne \xc3\xa9t\xc3\xa9", 1000, "Grand Cru Bourgogne \xc3\xa9t\xc3\xa9 (1000"},
        {"Grand Cru Bourgogne \xc3\xa9t\xc3\xa9", 10000, "Grand Cru Bourgogne \xc3\xa9t\xc3\xa9 (1000"},
        {"R|\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 10000,
         "R|\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 (10000"},
    };
    for (const Case &c : cases) {
        graphNode *group = node(c.label, cellar);
        for (int i = 0; i < c.leaves; i++)
            node("w", group);
        write(1, 0);
        EXPECT_STREQ(group->displayLabel, c.shown) << c.label;
        // Strictly less, so that the terminating zero fits in the buffer as well.
        EXPECT_LT(strlen(group->displayLabel), (size_t)GRAPH_DISPLAY_LABEL_SIZE);
        // Removing the group need not remove its leaves, so whatever then hangs from the cellar is
        // removed too. Each case thus starts from a bare cellar. The loop takes the first edge
        // afresh each time because the removal changes the list.
        graph_rmNode(group, root, 0);
        while (cellar->outFirst)
            graph_rmNode(cellar->outFirst->edge->to, root, 0);
    }
}

TEST_F(DotWriter, DoNotCountChildIsWrittenButNotCounted)
{
    graphNode *group = node("Group", cellar), *kept = node("Kept", group), *counted = node("Counted", group);
    node("Under kept", kept);
    graph_setDoNotCount(kept, 1);
    // -1 marks "not counted" and must not be added up: the group has one counted leaf, and plain
    // addition would give 1 - 1 = 0. The node below "Kept" does not reach the group's count
    // either.
    EXPECT_EQ(graph_leafCount(kept), -1);
    EXPECT_EQ(graph_leafCount(group), 1);
    std::string text = write(1, 0);
    EXPECT_STREQ(group->displayLabel, "Group (1)");
    EXPECT_NE(text.find(nodeLine(kept, "Kept")), std::string::npos);
    EXPECT_NE(text.find(nodeLine(counted, "Counted")), std::string::npos);
}

TEST_F(DotWriter, InvisibleNodeCollapsesOntoItsVisibleAncestor)
{
    graphNode *a = node("A", cellar), *x = node("X", a), *y = node("Y", x);
    x->invisible = 1;
    std::string text = write(1, 0);
    // Y is drawn as a child of A, yet the edge keeps the id of the real edge from X to Y, so a
    // loaded spline finds its way back to an existing edge. A counts Y as its one leaf.
    EXPECT_EQ(text, std::string(header) + nodeLine(cellar, "Cellar (1)") + nodeLine(y, "Y") +
                        nodeLine(a, "A (1)") + edgeLine(cellar, a, edgeInto(a)) +
                        edgeLine(a, y, edgeInto(y)) + "}\n");
    // The quotes are part of the search, so that id 1, say, is not found inside 12.
    EXPECT_EQ(text.find("\"" + id(x) + "\""), std::string::npos);

    graph_hitInvisible(1); /* ghost mode: everything is laid out */
    text = write(1, 0);
    EXPECT_NE(text.find(nodeLine(x, "X (1)")), std::string::npos);
    EXPECT_NE(text.find(edgeLine(a, x, edgeInto(x))), std::string::npos);
    EXPECT_NE(text.find(edgeLine(x, y, edgeInto(y))), std::string::npos);
}

TEST_F(DotWriter, BareFormAndPlainChains)
{
    graphNode *group = node("Group", cellar), *wine = node("Wine", group);
    // In this form the id serves only as the statement's name; nodes carry just a label and edges
    // have no attribute list at all.
    EXPECT_EQ(write(0, 1), std::string(header) + "     \"" + id(cellar) + "\" [\"label\"=\"Cellar (1)\"];\n" +
                               "     \"" + id(wine) + "\" [\"label\"=\"Wine\"];\n" + "     \"" + id(group) +
                               "\" [\"label\"=\"Group (1)\"];\n" + "     \"" + id(cellar) + "\" -> \"" +
                               id(group) + "\";\n" + "     \"" + id(group) + "\" -> \"" + id(wine) +
                               "\";\n}\n");
    EXPECT_EQ(graph_getNodeAttribs(wine, 1), nullptr); /* no identity added */

    /* Neither flag: the chain as it stands, the node's label first. */
    keyValue *shape = keyValue_new();
    shape->key = strdup("shape");
    shape->value = strdup("box");
    ASSERT_EQ(graph_addNodeAttrib(wine, shape, 1), 0);
    std::string text = write(0, 0);
    // The label is taken from the node, as the chain holds only "shape"; the group's edge has no
    // chain and is written without brackets.
    EXPECT_NE(text.find("     \"" + id(wine) + "\" [\"label\"=\"Wine\", \"shape\"=\"box\"];\n"),
              std::string::npos);
    EXPECT_NE(text.find("     \"" + id(group) + "\" -> \"" + id(wine) + "\";\n"), std::string::npos);
}

TEST_F(DotWriter, TypedChildrenOnlyAtTheFirstLevelWithTheFlag)
{
    graphNode *plain = node("Plain", cellar), *typed = node("Typed", cellar, 1);
    graphNode *deepTyped = node("Deep typed", plain, 1);
    // Without the flag, typed children are left out at both levels. With it, the start node's
    // children are the typed ones only, so the untyped branch goes, and whatever hangs below it.
    std::string untyped = write(1, 0, 1, 0);
    EXPECT_EQ(untyped.find("\"" + id(typed) + "\""), std::string::npos);
    EXPECT_EQ(untyped.find("-> \"" + id(deepTyped) + "\""), std::string::npos);
    std::string typedOnly = write(1, 0, 1, 1);
    EXPECT_NE(typedOnly.find(edgeLine(cellar, typed, edgeInto(typed))), std::string::npos);
    EXPECT_EQ(typedOnly.find("\"" + id(plain) + "\""), std::string::npos);
}

/* Wine names that the DOT text must carry as they are. */
const char *const awkwardLabels[] = {
    "Ch\xc3\xa2teau \"Le Pin\"", "Back\\slash \\N", "Quote at end\"", "\\", "Semi; } { -> [x]", "Line\nbreak",
};

TEST_F(DotWriter, AwkwardLabelsAreOneStatementEachAndDrawnAsTheyAre)
{
    graphNode *group = node("Reds", cellar);
    std::vector<graphNode *> wines;
    for (const char *label : awkwardLabels)
        wines.push_back(node(label, group));
    /* Two wines whose (cut) labels agree are still two nodes. */
    wines.push_back(node("Domaine de la Romanee-Conti 1990", group));
    wines.push_back(node("Domaine de la Romanee-Conti 1991", group));
    std::string text = write(1, 0);
    // Quotes and backslashes get a backslash in front. Left single, the backslash in \N would make
    // the layout tool put in the node's name, and a bare quote would end the string early.
    EXPECT_NE(text.find("\"label\"=\"Ch\xc3\xa2teau \\\"Le Pin\\\"\""), std::string::npos);
    EXPECT_NE(text.find("\"label\"=\"Back\\\\slash \\\\N\""), std::string::npos);
    // A line break becomes a blank in the written text, so the statement stays on one line.
    EXPECT_NE(text.find("\"label\"=\"Line break\""), std::string::npos);

    ASSERT_EQ(graph_genXDOT(dotPath.c_str(), xdotPath.c_str()), 0);
    graphRoot *r = root;
    // The arguments after the path are the view number and the create flag. With 0, statements are
    // matched to nodes of the given root and no new tree is made.
    ASSERT_EQ(graph_loadXDOT(xdotPath.c_str(), 1, 0, &r), 0);
    std::map<std::string, int> drawn;
    for (graphNode *w : wines) {
        drawInfo *info = graph_getNodeDrawInfo(w, 1);
        ASSERT_NE(info, nullptr) << w->data.label;
        ASSERT_NE(info->ellipse, nullptr) << w->data.label;
        std::string expected = w->data.label;
        for (char &ch : expected)
            if (ch == '\n')
                ch = ' ';
        EXPECT_EQ(labelText(info->label), expected);
        // The ellipse text holds centre and radii, so two nodes drawn in the same spot with the
        // same size would share a key and leave the map smaller than the eight wines.
        drawn[info->ellipse]++;
    }
    EXPECT_EQ(drawn.size(), wines.size()); /* each in a place of its own */
}

TEST_F(DotWriter, RoundTripThroughTheLayoutTool)
{
    std::vector<graphNode *> all = {cellar};
    for (const char *region : {"Bordeaux", "Bourgogne", "Rh\xc3\xb4ne"}) {
        graphNode *g = node(region, cellar);
        all.push_back(g);
        for (int i = 0; i < 4; i++)
            all.push_back(node((std::string(region) + " " + std::to_string(2010 + i)).c_str(), g));
    }
    // 16 nodes: the cellar, three regions and four wines in each.
    std::string first = write(1, 0);
    ASSERT_EQ(graph_genXDOT(dotPath.c_str(), xdotPath.c_str()), 0);
    graphRoot *r = root;
    LogCapture log("graph", LOG_WARN);
    ASSERT_EQ(graph_loadXDOT(xdotPath.c_str(), 1, 0, &r), 0);
    // A statement that could not be matched to a node or edge would show up here as a warning.
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(r, root);
    EXPECT_NE(graph_getGraphSize(1, root), nullptr);
    for (graphNode *n : all) {
        drawInfo *info = graph_getNodeDrawInfo(n, 1);
        ASSERT_NE(info, nullptr);
        EXPECT_NE(info->ellipse, nullptr);
        // What gets drawn is the display label with its count, such as "Bordeaux (4)", not the
        // bare label.
        EXPECT_EQ(labelText(info->label), n->displayLabel);
    }
    for (graphEdge *e = root->firstEdge; e; e = e->next) {
        drawInfo *info = graph_getEdgeDrawInfo(e, 1);
        ASSERT_NE(info, nullptr);
        // The spline is the edge's line and the polygon its arrow head, which a digraph draws by
        // default.
        EXPECT_NE(info->spline, nullptr);
        EXPECT_NE(info->polygon, nullptr);
    }
    /* The chains now hold the layout; the next write carries identities only. */
    EXPECT_NE(graph_findNodeAttrib(cellar, "pos", 1), nullptr);
    EXPECT_EQ(write(1, 0), first);
    // The second load meets elements that already have drawing records for this view and must go
    // through as quietly as the first.
    ASSERT_EQ(graph_genXDOT(dotPath.c_str(), xdotPath.c_str()), 0);
    ASSERT_EQ(graph_loadXDOT(xdotPath.c_str(), 1, 0, &r), 0);
    EXPECT_EQ(log.text(), "");
}

/* A bare snapshot laid out and loaded in create mode gives a root of its own
 * with the same tree, whatever the labels' lengths. */
TEST_F(DotWriter, SnapshotLoadsIntoARootOfItsOwn)
{
    graphNode *group = node("Saint-Emilion Grand Cru X", cellar); /* 25 bytes: its display label is longer */
    node("Wine one", group);
    node("Wine two", group);
    graphNode *other = node("Saint-Emilion Grand Cru X", cellar);
    node("Wine three", other);
    // Bare text carries no ids to match, so the load below has to build its nodes from the
    // statements alone. Two groups with the same label check that labels are not used to tell
    // nodes apart.
    write(0, 1);
    ASSERT_EQ(graph_genXDOT(dotPath.c_str(), xdotPath.c_str()), 0);
    graphRoot *snap = nullptr;
    LogCapture log("graph", LOG_WARN);
    // A null root together with the create flag asks for a new root, handed back through the last
    // argument.
    ASSERT_EQ(graph_loadXDOT(xdotPath.c_str(), 2, 1, &snap), 0);
    ASSERT_NE(snap, nullptr);
    ASSERT_NE(snap, root);
    EXPECT_EQ(log.text(), "");
    std::vector<std::string> labels;
    int nodes = 0, edges = 0;
    for (graphNode *n = snap->firstNode; n; n = n->next, nodes++)
        labels.push_back(n->data.label);
    for (graphEdge *e = snap->firstEdge; e; e = e->next, edges++)
        EXPECT_NE(graph_getEdgeDrawInfo(e, 2), nullptr);
    // The cellar, two groups and three wines; each node but the start node has one edge into it,
    // hence 5 edges.
    EXPECT_EQ(nodes, 6);
    EXPECT_EQ(edges, 5);
    ASSERT_NE(snap->rootNode, nullptr);
    // The copy's plain label is the original's shown label, because that is the only text the bare
    // file contains.
    EXPECT_STREQ(snap->rootNode->data.label, "Cellar (3)");

    /* The snapshot's later loads write its own tree and find its own records. */
    ASSERT_EQ(graph_createDOT(snap->rootNode, dotPath.c_str(), 1, 2, 0, 0, snap), 0);
    ASSERT_EQ(graph_genXDOT(dotPath.c_str(), xdotPath.c_str()), 0);
    graphRoot *again = snap;
    // The create flag is off this time: the snapshot was written with its own ids, so its nodes
    // must be found by these, and the root pointer stays as it was.
    ASSERT_EQ(graph_loadXDOT(xdotPath.c_str(), 2, 0, &again), 0);
    EXPECT_EQ(again, snap);
    EXPECT_EQ(log.text(), "");
}

TEST_F(DotWriter, SnapshotIdentitiesResolveOnlyInTheRootBeingLoaded)
{
    graphNode *wine = node("Wine", cellar);
    graphRoot *snap = graph_addRoot();
    graphNode *own = node("Own", nullptr, 0, snap);
    graph_makeRoot(own, snap);
    // The statement names "9" and "8" are arbitrary, so only tolvarId can lead to a node. The
    // first statement names a node of the main root, the second one of the root being loaded.
    std::string text = "digraph {\n \"9\" [tolvarId=\"" + id(wine) +
                       "\", pos=\"1,1\", _draw_=\"e 1 1 2 2 \"];\n"
                       " \"8\" [tolvarId=\"" +
                       id(own) + "\", _draw_=\"e 5 5 2 2 \"];\n}\n";
    graphRoot *r = snap;
    LogCapture log("graph", LOG_WARN);
    // The parse still reports success: the foreign statement is skipped with a warning and the one
    // after it is applied.
    EXPECT_EQ(xdot_parse_cq(text.data(), text.size(), nullptr, 3, 0, &r), 1);
    EXPECT_EQ(graph_getNodeAttribs(wine, 3), nullptr); /* the main graph's node is untouched */
    ASSERT_NE(graph_getNodeDrawInfo(own, 3), nullptr);
    // The record keeps the operands without the leading operation letter.
    EXPECT_STREQ(graph_getNodeDrawInfo(own, 3)->ellipse, "5 5 2 2 ");
    EXPECT_TRUE(log.contains("belongs to another root"));

    /* A number that names nothing is not matched by the statement's name. */
    graphNode *named = node("12345", cellar);
    // The label of a real node equals the statement's name, which would tempt a fallback search by
    // name. The unknown id must end the matching instead.
    text = "digraph {\n \"12345\" [tolvarId=\"99999999\", pos=\"1,1\"];\n}\n";
    r = root;
    xdot_parse_cq(text.data(), text.size(), nullptr, 3, 0, &r);
    EXPECT_EQ(graph_getNodeAttribs(named, 3), nullptr);
}

/* ---- failed runs: nothing is loaded and the last drawing stays --------------- */

class LayoutRun : public DotWriter
{
  protected:
    void SetUp() override
    {
        DotWriter::SetUp();
        graphNode *g = node("Reds", cellar);
        node("A", g);
        write(1, 0);
        ASSERT_EQ(graph_genXDOT(dotPath.c_str(), xdotPath.c_str()), 0);
        graphRoot *r = root;
        ASSERT_EQ(graph_loadXDOT(xdotPath.c_str(), 1, 0, &r), 0);
        ASSERT_NE(graph_getNodeDrawInfo(cellar, 1)->ellipse, nullptr);
        // Kept as a copy of the text, so the comparison after a failed run does not depend on the
        // record's own memory.
        drawn = graph_getNodeDrawInfo(cellar, 1)->ellipse;
    }
    /* A run that must fail: -1, said so, no file left to load, drawing kept. */
    void expectFailedRun(const char *said)
    {
        LogCapture log("graph", LOG_WARN);
        // An old file is put there first, so its absence afterwards proves that the failed run
        // removed it and that no stale layout can be loaded.
        writeFile(xdotPath, "digraph { stale }");
        EXPECT_EQ(graph_genXDOT(dotPath.c_str(), xdotPath.c_str()), -1);
        EXPECT_TRUE(log.contains(said)) << log.text();
        EXPECT_FALSE(plat_fileExists(xdotPath.c_str()));
        graphRoot *r = root;
        EXPECT_EQ(graph_loadXDOT(xdotPath.c_str(), 1, 0, &r), -1);
        // The load fails because the file is gone, not because its text was refused, and so never
        // gets to touch the drawing records.
        EXPECT_TRUE(log.contains("Cannot stat file: " + xdotPath)) << log.text();
        EXPECT_STREQ(graph_getNodeDrawInfo(cellar, 1)->ellipse, drawn.c_str());
    }
    std::string drawn;
};

TEST_F(LayoutRun, ToolLookedUpOnce)
{
    // The changed PATH stays in force for the rest of the process; nothing here sets it back.
    setenv("PATH", (dir + "/empty").c_str(), 1);
    /* The tool was found by the set-up's run: the lookup is made once. */
    EXPECT_NE(graph_layoutTool(), nullptr);
}

TEST(LayoutTool, MissingFromPath)
{
    // Has an effect only if no earlier test in this process has found the tool, as a found path is
    // kept and PATH is not read again.
    setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(graph_layoutTool(), nullptr);
    LogCapture log("graph", LOG_WARN);
    EXPECT_EQ(graph_genXDOT("/tmp/x.dot", "/tmp/x.xdot"), -1);
    EXPECT_TRUE(log.contains("Cannot find the layout tool \"dot\" on PATH"));
    EXPECT_EQ(graph_makeSnapshot("/tmp/x.dot", "/tmp/x.svg", "svg"), -1);
}

TEST_F(LayoutRun, NonZeroExit)
{
    // The edge has no target, a syntax error in DOT. The set-up has already run the real tool, so
    // this failure comes from the input and not from the lookup.
    writeFile(dotPath, "digraph { \"a\" -> ; }\n"); /* the real tool refuses it */
    expectFailedRun("Layout tool failed with exit status 1");
}

/* A stand-in for the tool, alone on PATH: the process looks the tool up at
 * its first run.  Gives the work folder, with a DOT file and an old layout. */
std::string standInTool(const char *script)
{
    // PATH is narrowed to the new bin folder, so a script may use shell built-ins or absolute
    // paths only. The execute bit set by chmod is needed for the script to be started as a
    // program.
    std::string dir = tempDir(), bin = dir + "/bin";
    EXPECT_EQ(plat_makeDirs(bin.c_str()), 0);
    writeFile(bin + "/dot", std::string("#!/bin/sh\n") + script + "\n");
    EXPECT_EQ(chmod((bin + "/dot").c_str(), 0700), 0);
    setenv("PATH", bin.c_str(), 1);
    writeFile(dir + "/a.dot", "digraph { a }\n");
    writeFile(dir + "/a.xdot", "old");
    return dir;
}

TEST(LayoutToolStandIn, TimeOutKillsTheTool)
{
    // exec puts sleep in the shell's place, so the kill hits the sleeping process itself and
    // leaves no child behind. The 300 ms limit is far below the 30 seconds, so the tool cannot
    // finish first.
    std::string dir = standInTool("exec /bin/sleep 30");
    graph_setLayoutTimeLimit(300);
    LogCapture log("graph", LOG_WARN);
    EXPECT_EQ(graph_genXDOT((dir + "/a.dot").c_str(), (dir + "/a.xdot").c_str()), -1);
    EXPECT_TRUE(log.contains("Layout tool killed after 300 ms"));
    EXPECT_FALSE(plat_fileExists((dir + "/a.xdot").c_str()));
}

TEST(LayoutToolStandIn, ExitWithoutOutput)
{
    // An exit status of 0 is not enough: without an output file the run counts as failed. The old
    // layout must be gone, or it could pass for the new one.
    std::string dir = standInTool("exit 0");
    LogCapture log("graph", LOG_WARN);
    EXPECT_EQ(graph_genXDOT((dir + "/a.dot").c_str(), (dir + "/a.xdot").c_str()), -1);
    EXPECT_TRUE(log.contains("Layout tool wrote no output"));
    EXPECT_FALSE(plat_fileExists((dir + "/a.xdot").c_str()));
}

TEST_F(DotWriter, SnapshotConversionsAndCopies)
{
    node("Wine", cellar);
    write(0, 1);
    std::string svg = dir + "/snap.svg", copy = dir + "/snap.dot";
    ASSERT_EQ(graph_makeSnapshot(dotPath.c_str(), svg.c_str(), "svg"), 0);
    EXPECT_NE(readFile(svg).find("<svg"), std::string::npos);
    ASSERT_EQ(graph_makeSnapshot(dotPath.c_str(), copy.c_str(), "dot"), 0);
    // The "dot" format is a byte for byte copy of the source, while "svg" goes through a
    // conversion.
    EXPECT_EQ(readFile(copy), readFile(dotPath));
    /* Never through a symbolic link. */
    std::string target = dir + "/target", link = dir + "/link.dot";
    writeFile(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // Both ways of writing are tried, the copy and the conversion, and the target's text is then
    // read to show that neither reached it through the link.
    EXPECT_EQ(graph_makeSnapshot(dotPath.c_str(), link.c_str(), "dot"), -1);
    EXPECT_EQ(graph_makeSnapshot(dotPath.c_str(), link.c_str(), "svg"), -1);
    EXPECT_EQ(readFile(target), "keep");
    EXPECT_EQ(graph_makeSnapshot(dotPath.c_str(), svg.c_str(), "nosuchformat"), -1);
}

} // namespace
