#include "graph/layout_pieces.h"

#include "graph/dot_layout.h"
#include "graph/layout_job.h"
#include "graph/xdot.h"
#include "platform/platform.h"
#include "tests/support/graph_tree.h"
#include "tests/support/read_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

using namespace layout;

/* The text a kept label operation draws: "x y j w n -text", n bytes. */
std::string labelText(const char *op)
{
    double x, y, j, w;
    long n;
    int used = 0;
    if (!op || sscanf(op, "%lf %lf %lf %lf %ld -%n", &x, &y, &j, &w, &n, &used) != 5 || used == 0)
        return "(bad)";
    return std::string(op + used, (size_t)n);
}

struct Rect {
    double left, top, right, bottom;
    bool overlaps(const Rect &o) const
    {
        return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
    }
};

/* Wine names that every piece must carry as they are: quotes, backslashes,
 * UTF-8 and a name as long as a label may be. */
const char *const awkwardNames[] = {
    "Ch\xc3\xa2teau \"Le Pin\"",
    "Back\\slash \\N",
    "Quote at end\"",
    "\\",
    "Semi; } { -> [x]",
    "C\xc3\xb4te-R\xc3\xb4tie \xe2\x80\x9cLa Landonne\xe2\x80\x9d",
    "A wine with a name this long",
};

/* A cellar grouped two levels deep (countries, regions) with wines of
 * awkward names, written as the graph view writes it for a layout. */
class GroupedCellar : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(graph_init(2), 0);
        root = graph_addRoot();
        cellar = addTreeNode(root, "Cellar", nullptr);
        ASSERT_EQ(graph_makeRoot(cellar, root), 0);
        int wine = 0;
        for (const char *country : {"France", "Italia",
                                    "Espa\xc3\xb1"
                                    "a"}) {
            graphNode *c = addTreeNode(root, country, cellar);
            for (int r = 0; r < 3; r++) {
                graphNode *region =
                    addTreeNode(root, (std::string(country) + " " + std::to_string(r)).c_str(), c);
                groups.push_back(region);
                for (int w = 0; w < 2 + r * 3; w++, wine++) {
                    std::string name = awkwardNames[wine % (sizeof awkwardNames / sizeof *awkwardNames)];
                    wines.push_back(
                        addTreeNode(root, (name + " " + std::to_string(wine)).substr(0, 25).c_str(), region));
                }
            }
        }
        char tmp[4096];
        ASSERT_EQ(plat_tempDir(tmp, sizeof tmp), 0);
        dir = tmp;
        dotPath = dir + "/tolvar500.dot";
        xdotPath = dir + "/tolvar500.xdot";
        ASSERT_EQ(graph_createDOT(cellar, dotPath.c_str(), 1, 1, 0, 0, root), 0);
        ASSERT_TRUE(readDotGraph(readFile(dotPath), &written));
    }
    void TearDown() override
    {
        while (graph_rootOf(nullptr))
            graph_rmRoot(graph_rootOf(nullptr));
    }
    /* Runs a job to its end. */
    Job::Outcome lay(Job::Settings settings, std::string *message = nullptr, int *atOnce = nullptr)
    {
        Job job(settings);
        while (!job.Finished())
            plat_sleepMs(1);
        if (message)
            *message = job.Message();
        if (atOnce)
            *atOnce = job.MostAtOnce();
        runs = job.RunsTotal();
        return job.Result();
    }
    Job::Settings settings(int processes)
    {
        Job::Settings s;
        s.dotPath = dotPath;
        s.xdotPath = xdotPath;
        s.processes = processes;
        return s;
    }
    /* The joined layout at xdotPath is one picture of the written graph. */
    void expectOnePicture()
    {
        std::vector<Statement> joined;
        ASSERT_TRUE(readXdot(readFile(xdotPath), &joined));
        std::set<std::string> nodes;
        std::multiset<std::pair<std::string, std::string>> edges;
        std::map<std::string, Rect> place;
        double bb[4] = {0, 0, 0, 0};
        for (auto &s : joined) {
            if (s.kind == Statement::GRAPH_ATTRS && s.find("bb")) {
                ASSERT_EQ(sscanf(s.find("bb")->c_str(), "%lf,%lf,%lf,%lf", &bb[0], &bb[1], &bb[2], &bb[3]),
                          4);
            }
            if (s.kind == Statement::EDGE)
                edges.insert({s.a, s.b});
            if (s.kind != Statement::NODE)
                continue;
            EXPECT_TRUE(nodes.insert(s.a).second) << "node " << s.a << " twice";
            double x, y;
            ASSERT_TRUE(s.find("pos") && s.find("width") && s.find("height")) << s.a;
            ASSERT_EQ(sscanf(s.find("pos")->c_str(), "%lf,%lf", &x, &y), 2);
            double w = atof(s.find("width")->c_str()) * 36, h = atof(s.find("height")->c_str()) * 36;
            place[s.a] = {x - w, y - h, x + w, y + h};
        }
        EXPECT_EQ(nodes, writtenNodes());
        EXPECT_EQ(edges, writtenEdges());
        Rect box{std::min(bb[0], bb[2]), std::min(bb[1], bb[3]), std::max(bb[0], bb[2]),
                 std::max(bb[1], bb[3])};
        for (auto &p : place) {
            EXPECT_GE(p.second.left, box.left - 0.5) << p.first;
            EXPECT_LE(p.second.right, box.right + 0.5) << p.first;
            EXPECT_GE(p.second.top, box.top - 0.5) << p.first;
            EXPECT_LE(p.second.bottom, box.bottom + 0.5) << p.first;
        }
        std::vector<Rect> blocks;
        for (graphNode *g : groups) {
            Rect r = place[std::to_string(graph_getNodeId(g))];
            for (graphEdgeCell *cell = g->outFirst; cell; cell = cell->next) {
                Rect w = place[std::to_string(graph_getNodeId(cell->edge->to))];
                r = {std::min(r.left, w.left), std::min(r.top, w.top), std::max(r.right, w.right),
                     std::max(r.bottom, w.bottom)};
            }
            for (const Rect &other : blocks)
                EXPECT_FALSE(r.overlaps(other)) << g->data.label;
            blocks.push_back(r);
        }
        graphRoot *r = root;
        ASSERT_EQ(graph_loadXDOT(xdotPath.c_str(), 1, 0, &r), 0);
        for (graphNode *w : wines) {
            drawInfo *info = graph_getNodeDrawInfo(w, 1);
            ASSERT_TRUE(info && info->ellipse && info->label) << w->data.label;
            EXPECT_EQ(labelText(info->label), w->displayLabel);
        }
        for (graphNode *g : groups) {
            drawInfo *info = graph_getNodeDrawInfo(g, 1);
            ASSERT_TRUE(info && info->ellipse) << g->data.label;
            EXPECT_EQ(labelText(info->label), g->displayLabel);
        }
    }
    std::set<std::string> writtenNodes() const
    {
        std::set<std::string> names;
        for (auto &n : written.nodes)
            names.insert(n.name);
        return names;
    }
    std::multiset<std::pair<std::string, std::string>> writtenEdges() const
    {
        std::multiset<std::pair<std::string, std::string>> ends;
        for (auto &e : written.edges)
            ends.insert({e.from, e.to});
        return ends;
    }
    int runs = 0; /* the last job's runs of the tool */
    graphRoot *root = nullptr;
    graphNode *cellar = nullptr;
    std::vector<graphNode *> groups, wines;
    std::string dir, dotPath, xdotPath;
    DotGraph written;
};

/* Every lowest group is a piece; the pieces and the tree above them hold
 * each written node and edge exactly once. */
TEST_F(GroupedCellar, PiecesHoldEveryWrittenNodeAndEdgeOnce)
{
    std::vector<Piece> pieces = cutIntoPieces(written);
    ASSERT_EQ(pieces.size(), groups.size());
    std::multiset<std::string> nodes;
    std::multiset<std::pair<std::string, std::string>> edges;
    std::vector<PieceBox> boxes(pieces.size(), PieceBox{100, 50, 40, 0});
    DotGraph upper;
    ASSERT_TRUE(readDotGraph(upperDot(written, pieces, boxes), &upper));
    size_t spacers = 0;
    for (auto &n : upper.nodes)
        isSpacer(n.name) ? (void)spacers++ : (void)nodes.insert(n.name);
    for (auto &e : upper.edges)
        if (!isSpacer(e.to))
            edges.insert({e.from, e.to});
    EXPECT_EQ(spacers, pieces.size()) << "each 100-point piece keeps 20 points right of its box";
    for (size_t k = 0; k < pieces.size(); k++) {
        DotGraph piece;
        ASSERT_TRUE(readDotGraph(pieceDot(written, pieces[k]), &piece));
        EXPECT_EQ(piece.nodes.at(0).name, std::to_string(graph_getNodeId(groups[k])));
        for (size_t i = 1; i < piece.nodes.size(); i++) /* the group itself is in the tree above */
            nodes.insert(piece.nodes[i].name);
        for (auto &e : piece.edges) {
            EXPECT_EQ(e.from, piece.nodes[0].name);
            edges.insert({e.from, e.to});
        }
    }
    EXPECT_EQ(std::set<std::string>(nodes.begin(), nodes.end()), writtenNodes());
    EXPECT_EQ(nodes.size(), written.nodes.size()) << "no node twice";
    EXPECT_EQ(edges, writtenEdges());
}

/* A tree with fewer than two lowest groups, or edges that are no tree, is
 * laid out whole. */
TEST(LayoutPieces, WholeGraphWhenNotAGroupedTree)
{
    struct {
        const char *what, *dot;
    } cases[] = {
        {"one group", "digraph  {\n     \"1\";\n     \"2\";\n     \"3\";\n     \"1\" -> \"2\";\n     \"1\" "
                      "-> \"3\";\n}\n"},
        {"two parents", "digraph  {\n     \"1\";\n     \"2\";\n     \"3\";\n     \"4\";\n     \"1\" -> "
                        "\"2\";\n     \"1\" -> \"3\";\n"
                        "     \"2\" -> \"4\";\n     \"3\" -> \"4\";\n}\n"},
        {"an edge to no node",
         "digraph  {\n     \"1\";\n     \"2\";\n     \"1\" -> \"9\";\n     \"2\" -> \"8\";\n}\n"},
    };
    for (auto &c : cases) {
        DotGraph g;
        ASSERT_TRUE(readDotGraph(c.dot, &g)) << c.what;
        EXPECT_TRUE(cutIntoPieces(g).empty()) << c.what;
    }
    DotGraph g;
    EXPECT_FALSE(readDotGraph("digraph  {\n     \"1\";\n     node [shape=box];\n}\n", &g))
        << "not the writer's";
}

/* Laid out in pieces by several runs at once and joined: one picture with
 * every written node and edge once, every node inside the bounding box, no
 * two groups' blocks overlapping, and the awkward names drawn as they are
 * after the reader loads the joined text. */
TEST_F(GroupedCellar, JoinedLayoutIsOnePictureOfTheWrittenGraph)
{
    int atOnce = 0;
    std::string message;
    ASSERT_EQ(lay(settings(4), &message, &atOnce), Job::LAID_OUT) << message;
    EXPECT_GT(atOnce, 1) << "the pieces ran at the same time";
    EXPECT_LE(atOnce, 4);
    EXPECT_EQ(runs, (int)groups.size() + 1);
    expectOnePicture();
    EXPECT_FALSE(plat_fileExists((dotPath + ".piece0").c_str())) << "the work files are removed";
    EXPECT_FALSE(plat_fileExists((dotPath + ".upper.xdot").c_str()));
}

/* A group of a thousand wines is wider than the tool takes one node to be
 * (an edge of its position graph may be at most 65535 points long): it is
 * held in the tree above by a row of boxes, and still joins into one
 * picture. */
TEST_F(GroupedCellar, WideGroupJoinsToo)
{
    for (int w = 0; w < 1000; w++)
        wines.push_back(
            addTreeNode(root, ("A wine with a long name " + std::to_string(w)).c_str(), groups[4]));
    ASSERT_EQ(graph_createDOT(cellar, dotPath.c_str(), 1, 1, 0, 0, root), 0);
    ASSERT_TRUE(readDotGraph(readFile(dotPath), &written));
    std::string message;
    ASSERT_EQ(lay(settings(4), &message), Job::LAID_OUT) << message;
    EXPECT_EQ(runs, (int)groups.size() + 1) << "laid out in pieces, not in one run";
    expectOnePicture();
}

/* A run over the refusal bound is refused at once with the count of nodes. */
TEST_F(GroupedCellar, TooLargeIsRefusedWithTheNodeCount)
{
    struct {
        bool inPieces;
        long bound;
    } cases[] = {{false, 40}, {true, 6}};
    for (auto &c : cases) {
        Job::Settings s = settings(2);
        s.inPieces = c.inPieces;
        s.refuseAbove = c.bound;
        std::string message;
        EXPECT_EQ(lay(s, &message), Job::TOO_LARGE);
        EXPECT_EQ(message, "The graph is too large to lay out: " + std::to_string(written.nodes.size()) +
                               " nodes. Group the cellar to lay it out.");
        EXPECT_FALSE(plat_fileExists(xdotPath.c_str()));
    }
}

/* The tool's own xdot, with quotes, backslashes, UTF-8 and its line
 * continuations: read, moved there and back and written, the reader gets
 * the same texts and places. */
TEST(LayoutPieces, MovedXdotReadsBackToTheSameValues)
{
    for (const char *name : {"names.xdot", "styled.xdot", "tree.xdot"}) {
        SCOPED_TRACE(name);
        std::string text = readFile(std::string(XDOT_FIXTURES) + "/" + name);
        std::vector<Statement> original, moved, back;
        ASSERT_TRUE(readXdot(text, &original));
        moved = original;
        for (auto &s : moved)
            ASSERT_TRUE(moveStatement(s, 1000.5, -250.25));
        std::string out;
        ASSERT_TRUE(writeXdot(moved, &out));
        ASSERT_TRUE(readXdot(out, &back));
        ASSERT_EQ(back.size(), original.size());
        for (auto &s : back)
            ASSERT_TRUE(moveStatement(s, -1000.5, 250.25));
        for (size_t i = 0; i < back.size(); i++) {
            EXPECT_EQ(back[i].a, original[i].a);
            EXPECT_EQ(back[i].b, original[i].b);
            ASSERT_EQ(back[i].attrs.size(), original[i].attrs.size());
            for (size_t k = 0; k < back[i].attrs.size(); k++) {
                const std::string &was = original[i].attrs[k].second, &now = back[i].attrs[k].second;
                if (was == now)
                    continue;
                /* only numbers may differ, by their rounding to two places */
                std::string a, b;
                for (char c : was)
                    a += (c >= '0' && c <= '9') || c == '.' || c == '-' ? '#' : c;
                for (char c : now)
                    b += (c >= '0' && c <= '9') || c == '.' || c == '-' ? '#' : c;
                auto squeeze = [](std::string s) {
                    s.erase(
                        std::unique(s.begin(), s.end(), [](char x, char y) { return x == '#' && y == '#'; }),
                        s.end());
                    return s;
                };
                EXPECT_EQ(squeeze(a), squeeze(b))
                    << original[i].attrs[k].first << ": " << was << " | " << now;
            }
        }
        graphRoot *made = nullptr;
        ASSERT_EQ(graph_init(2), 0);
        EXPECT_EQ(xdot_parse_cq(out.data(), out.size(), nullptr, 1, 1, &made), 1) << "the reader reads it";
        if (made)
            graph_rmRoot(made);
    }
}

} // namespace
