/*
 * Checks the xdot reader, from its single draw selectors up to whole files laid out by Graphviz.
 * Texts reach xdot_parse_cq from memory or from an open file, and the results are read back from
 * the nodes and edges of a small model under the view number given to the load. The fixtures carry
 * the numbers they were written with, so a test that wants them matched first swaps in the live
 * identities, then loads, then looks at the draw records. In these tests a load gives 1 on success
 * and 2 on failure, while skipped commands and stale numbers show only as warnings in a log
 * capture set up before the load. The tests at the end run dot itself, and the largest also runs
 * python3.
 */
#include "graph/xdot.h"
#include "tests/support/read_file.h"

#include "platform/platform.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_program.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

std::string fixture(const char *name)
{
    std::string text = readFile(std::string(XDOT_FIXTURES) + "/" + name);
    // An empty text is reported here but does not stop the test, so later failures in the same
    // test may just follow from a fixture that was not found.
    EXPECT_FALSE(text.empty()) << name;
    return text;
}

void replaceAll(std::string &text, const std::string &from, const std::string &to)
{
    // The search goes on after the inserted text, so a replacement that contains the pattern is
    // not replaced again. The pattern must not be empty, because an empty one matches at each
    // position and the loop would not end.
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

int parse(const std::string &text, int view = 1, int createMode = 0, graphRoot **root = nullptr)
{
    // Without a root from the caller the reader gets a null one and whatever it stores there is
    // dropped. A test in create mode that wants to look at the built graph has to pass its own
    // pointer.
    graphRoot *none = nullptr;
    return xdot_parse_cq(text.data(), text.size(), nullptr, view, createMode, root ? root : &none);
}

std::string str(const char *p)
{
    // A null becomes a readable text, so a missing value fails a comparison with a clear message
    // instead of crashing. Two nulls compare equal, which the selector table uses for its rows
    // that keep nothing.
    return p ? p : "(null)";
}

/* A text as a DOT writer must quote it: a quote inside becomes \". */
std::string dotQuoted(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        // Quotes alone get a backslash, and backslashes are copied as they are. The labels quoted
        // with this here hold quotes but no backslashes.
        if (c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

/* Loads an xdot file the way the graph window does: size plus one. */
int loadFile(const std::string &path, int view, int createMode, graphRoot **root)
{
    FILE *f = fopen(path.c_str(), "r");
    // The value -1 lies outside the reader's own results of 1 and 2, so a file that did not open
    // can be told from one that did not parse.
    if (!f)
        return -1;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    rewind(f);
    int result = xdot_parse_cq(nullptr, (size_t)size + 1, f, view, createMode, root);
    fclose(f);
    return result;
}

/* "x y j w n -text ": the text of a kept label, checked against its byte count. */
bool labelText(const char *kept, std::string *text)
{
    double x, y, w;
    int j, n, used = 0;
    // sscanf does not count %n among its conversions, so it reports 5 even when the dash before
    // the text is missing. In that case used stays 0, which is why it is tested as well.
    if (!kept || sscanf(kept, "%lf %lf %d %lf %d -%n", &x, &y, &j, &w, &n, &used) != 5 || used == 0)
        return false;
    size_t rest = strlen(kept + used);
    // For "63 21.7 0 52 6 -frame0 " n is 6, rest is 7 and the byte at offset 6 must be the closing
    // blank. The bound comes first so that the index stays inside the string; with n equal to rest
    // it meets the terminator, which is no blank, and the text is refused.
    if (n < 0 || (size_t)n >= rest + 1 || kept[used + n] != ' ')
        return false;
    // The text is taken by its byte count and not up to a blank, because names contain blanks
    // themselves.
    text->assign(kept + used, (size_t)n);
    return true;
}

/* The model the fixtures were laid out from. */
class XdotModel : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The order matters: add() puts its nodes into root, so the root has to exist before the
        // frame, and the frame before it can be made the top node.
        graph_init(2);
        root = graph_addRoot();
        frame = add("frame0", nullptr);
        graph_makeRoot(frame, root);
    }
    void TearDown() override
    {
        // Runs until no root is left, so a root that a test built in create mode and did not
        // remove goes as well.
        while (graph_rootOf(nullptr))
            graph_rmRoot(graph_rootOf(nullptr));
    }
    graphNode *add(const char *label, graphNode *parent)
    {
        nodeData d;
        // Zeroing the record leaves the fields not set here at zero. strncpy then cuts a long
        // label at a byte count without regard to UTF-8, so the tests that need the model's own
        // cutting add an empty label and call graph_setNodeLabel.
        memset(&d, 0, sizeof d);
        strncpy(d.label, label, GRAPH_LABEL_MAX);
        graphNode *n = graph_addNode(&d, root);
        // A null parent gives a node with no incoming edge, as for the frame.
        if (parent) {
            graphEdgeEnds ends = {parent, n};
            graph_addEdge(&ends, root);
        }
        return n;
    }
    /* Puts the live identities in place of the numbers written in a fixture. */
    void mapId(std::string &text, int written, long live)
    {
        // The number is matched together with the character after it, so that 4 does not hit the
        // start of 42. Two forms are needed because the attribute may stand in the middle of a
        // list, before a comma, or at its end, before the bracket.
        replaceAll(text, "tolvarId=" + std::to_string(written) + ",",
                   "tolvarId=" + std::to_string(live) + ",");
        replaceAll(text, "tolvarId=" + std::to_string(written) + "]",
                   "tolvarId=" + std::to_string(live) + "]");
    }
    graphEdge *edgeTo(graphNode *n)
    {
        // Takes the first incoming edge without a check, so the node must have been added with a
        // parent. The frame has none and must not be passed.
        return n->inFirst->edge;
    }
    graphRoot *root = nullptr;
    graphNode *frame = nullptr;
};

} // namespace

// Loads a small tree and compares the stored attributes and kept drawing operands with the exact
// texts. The model's node is labelled "wine" while the fixture draws "wine (2)|x", so the match
// has to come from the swapped number and not from the name.
TEST_F(XdotModel, TreeFixtureFillsPositionsSizesAndDrawTexts)
{
    graphNode *wine = add("wine", frame), *a = add("a", wine), *b = add("b", wine);
    std::string text = fixture("tree.xdot");
    mapId(text, 1234, graph_getNodeId(frame));
    mapId(text, 5678, graph_getNodeId(wine));
    mapId(text, 42, graph_getNodeId(a));
    mapId(text, 43, graph_getNodeId(b));
    mapId(text, 99, graph_getEdgeId(edgeTo(wine)));
    mapId(text, 100, graph_getEdgeId(edgeTo(a)));
    mapId(text, 101, graph_getEdgeId(edgeTo(b)));

    EXPECT_EQ(parse(text), 1);
    // The second number is larger than the fourth because y grows downwards in this layout: the
    // frame lies at 18 and the leaves at 234.
    EXPECT_STREQ(graph_getGraphSize(1, root), "0,252,126,0");
    EXPECT_EQ(graph_getIfChanged(1, 0, root), 0);

    // Width and height are in inches and the ellipse radii in points, at 72 points to the inch. A
    // width of 0.75 is 54 points, so the radius is 27, and a height of 0.5 gives 18.
    struct {
        graphNode *node;
        const char *pos, *width, *height, *ellipse, *label;
    } nodes[] = {
        {frame, "63,18", "1.2277", "0.5", "63 18 44.39 18 ", "63 21.7 0 52 6 -frame0 "},
        {wine, "63,126", "1.5707", "0.5", "63 126 56.59 18 ", "63 129.7 0 71 10 -wine (2)|x "},
        {a, "27,234", "0.75", "0.5", "27 234 27 18 ", "27 237.7 0 9 1 -a "},
        {b, "99,234", "0.75", "0.5", "99 234 27 18 ", "99 237.7 0 10 1 -b "},
    };
    for (auto &n : nodes) {
        SCOPED_TRACE(n.node->data.label);
        EXPECT_EQ(str(graph_findNodeAttrib(n.node, "pos", 1)), n.pos);
        EXPECT_EQ(str(graph_findNodeAttrib(n.node, "width", 1)), n.width); /* written as width=0.75]; */
        EXPECT_EQ(str(graph_findNodeAttrib(n.node, "height", 1)), n.height);
        drawInfo *info = graph_getNodeDrawInfo(n.node, 1);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(str(info->ellipse), n.ellipse);
        EXPECT_EQ(str(info->label), n.label);
        EXPECT_EQ(info->filled, 0);
    }
    drawInfo *e = graph_getEdgeDrawInfo(edgeTo(a), 1);
    ASSERT_NE(e, nullptr);
    // The leading number counts points, so 4 is followed by eight coordinates and 3 by six. The
    // record's filled flag is 1 here because of the arrowhead, not the line.
    EXPECT_EQ(str(e->spline), "4 57.22 144.03 51.46 160.97 42.55 187.21 35.9 206.8 ");
    EXPECT_EQ(str(e->polygon), "3 39.18 208.02 32.65 216.36 32.55 205.77 ");
    EXPECT_EQ(e->filled, 1);

    /* A second load replaces the chains and keeps the records. */
    drawInfo *before = graph_getNodeDrawInfo(a, 1);
    // The kept texts point into attribute values. When a second load replaces those values, the
    // same record must be pointed at the new ones, which the ellipse check after it reads.
    EXPECT_EQ(parse(text), 1);
    EXPECT_EQ(graph_getNodeDrawInfo(a, 1), before);
    EXPECT_EQ(str(before->ellipse), "27 234 27 18 ");
}

TEST_F(XdotModel, StaleIdentitiesNameNothing)
{
    // The nodes bear names that occur in the fixture on purpose: a reader that fell back to names
    // would fill their records and fail the null checks at the end.
    graphNode *wine = add("wine (2)|x", frame), *a = add("a", wine);
    add("b", wine);
    std::string text = fixture("tree.xdot"); /* ids 42 and the rest name nothing live here */
    mapId(text, 42, 987654321);
    LogCapture log("graph", LOG_WARN);
    // A number that names nothing costs a warning and its statement, not the load, so the result
    // is still 1.
    EXPECT_EQ(parse(text), 1);
    EXPECT_TRUE(log.contains("Non-sane node found"));
    EXPECT_TRUE(log.contains("Non-sane edge found"));
    /* Not matched by their names instead: a statement with a number that
     * names nothing applies to nothing. */
    EXPECT_EQ(graph_getNodeDrawInfo(a, 1), nullptr);
    EXPECT_EQ(graph_getEdgeDrawInfo(edgeTo(a), 1), nullptr);
}

TEST_F(XdotModel, StyledFixtureSkipsWhatTheDrawerDoesNotUse)
{
    // Both nodes hang from the frame, which lets edgeTo() find the edges that carry numbers 13 and
    // 14.
    graphNode *red = add("Red", frame), *bold = add("Bold", frame);
    std::string text = fixture("styled.xdot");
    mapId(text, 10, graph_getNodeId(frame));
    mapId(text, 11, graph_getNodeId(red));
    mapId(text, 12, graph_getNodeId(bold));
    mapId(text, 13, graph_getEdgeId(edgeTo(red)));
    mapId(text, 14, graph_getEdgeId(edgeTo(bold)));
    LogCapture log("graph", LOG_WARN);
    EXPECT_EQ(parse(text, 3), 1) << log.text();

    drawInfo *r = graph_getNodeDrawInfo(red, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(str(r->ellipse), "50.05 123 50.09 18 "); /* past "S 6 -dashed" */
    EXPECT_EQ(r->filled, 1);
    EXPECT_EQ(str(r->label), "50.05 126.7 0 61 9 -Red (3)|r "); /* font name with blanks */
    EXPECT_TRUE(log.contains("SelectDraw: Unknown draw command = S"));

    drawInfo *b = graph_getNodeDrawInfo(bold, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->ellipse, nullptr); /* a box outline is a polygon */
    EXPECT_TRUE(log.contains("SelectDraw: Unknown draw command = p"));
    // The third number is the justification, where -1 means that the text starts at x. In xdot, t
    // sets font traits; the selector warns about it and still goes on to the text operation.
    EXPECT_EQ(str(b->label), "127.55 125.7 -1 35 4 -Bold ");
    EXPECT_TRUE(log.contains("SelectLDraw: Unknown ldraw command = t"));

    drawInfo *er = graph_getEdgeDrawInfo(edgeTo(red), 3);
    ASSERT_NE(er, nullptr);
    EXPECT_EQ(str(er->spline), "4 89.28 36.01 81.87 52.26 70.58 76.99 62.02 95.77 ");
    EXPECT_EQ(str(er->polygon), "3 65.15 97.32 57.82 104.97 58.79 94.42 ");
    EXPECT_EQ(str(er->label), "94.55 74.2 0 35 4 -edge ");
    drawInfo *eb = graph_getEdgeDrawInfo(edgeTo(bold), 3);
    ASSERT_NE(eb, nullptr);
    EXPECT_EQ(eb->polygon, nullptr); /* an "odot" head is an ellipse */
    EXPECT_TRUE(log.contains("SelectHDraw: Unknown hdraw command = e"));
    EXPECT_STREQ(graph_getGraphSize(3, root), "0,141,172.05,0");
}

// In create mode the reader gets a null root and has to build a separate graph, with its own top
// node, parents and draw records, instead of filling the model's root.
TEST_F(XdotModel, SnapshotFixtureInCreateModeBuildsItsOwnRoot)
{
    graphNode *main = add("Whites of the Loire", frame);
    std::string text = fixture("snapshot.xdot");
    graphRoot *snap = nullptr;
    EXPECT_EQ(parse(text, 2, 1, &snap), 1);
    ASSERT_NE(snap, nullptr);
    ASSERT_NE(snap, root);
    graphNode *top = graph_getRoot(snap);
    ASSERT_NE(top, nullptr);
    EXPECT_STREQ(top->data.label, "frame0");
    graphNode *whites = graph_findNodeByLabel("Whites", snap, 0);
    ASSERT_NE(whites, nullptr);
    EXPECT_EQ(graph_getParent(whites), top);
    // The new node is labelled "Whites" and the model's node "Whites of the Loire", so equal
    // labels cannot be what links the two.
    EXPECT_EQ(whites->counterpart, main);
    EXPECT_EQ(str(graph_getNodeDrawInfo(whites, 2)->ellipse), "44.2 126 42.79 18 ");
    EXPECT_EQ(str(graph_getEdgeDrawInfo(edgeTo(whites), 2)->polygon), "3 47.7 97.66 44.2 107.66 40.7 97.66 ");
    EXPECT_STREQ(graph_getGraphSize(2, snap), "0,144,88.392,0");
}

TEST_F(XdotModel, GrammarCases)
{
    // The nodes form a chain, so that "a -> b -> c" names edges that really exist. The statements
    // below carry no numbers and find their nodes by label.
    graphNode *a = add("a", frame), *b = add("b", a), *c = add("c", b);
    (void)c;
    struct {
        const char *text;
        int result;
    } cases[] = {
        {"digraph  {\n}\n", 1},
        {"digraph {\n a [x=1];\n}\n", 1},
        {"digraph { a -> b -> c [k=v] }", 1},
        {"digraph { a:p [port=1] }", 1},
        {"digraph g { node [k=v]; edge [k=v]; graph [bb=\"0,0,1,1\"]; rankdir=TB }", 1},
        {"strict digraph { subgraph s { a [k=v] } }", 1},
        {"graph { a -- b [k=v, m=n]; }", 1},
        {"digraph { a [k=v][m=n] }", 1},
        {"DIGRAPH { a [x=-1.5] }", 1},
    };
    // The order of the rows matters for the checks after the loop. The row with x=-1.5 has to be
    // the last one that names node a in a node statement, and the undirected row the last one that
    // sets the edge from a to b.
    for (auto &t : cases)
        EXPECT_EQ(parse(t.text), t.result) << t.text;
    EXPECT_EQ(str(graph_findNodeAttrib(a, "x", 1)), "-1.5"); /* each statement replaces the chain */
    EXPECT_EQ(str(graph_findEdgeAttrib(edgeTo(b), "m", 1)), "n");
    EXPECT_EQ(graph_findEdgeAttrib(edgeTo(c), "k", 1), nullptr); /* only the first target counts */

    // These rows are loaded one by one with the check right after, because the next statement for
    // a replaces its attributes. Two bracketed lists on one statement add to the same chain, so
    // both k and m are found.
    struct {
        const char *text, *key, *value;
    } applied[] = {
        {"digraph { a:p [port=1] }", "port", "1"},
        {"digraph { a [k=v][m=n] }", "m", "n"},
        {"digraph { a [k=v][m=n] }", "k", "v"},
        {"digraph { a [x=1]; }", "x", "1"},
    };
    for (auto &t : applied) {
        EXPECT_EQ(parse(t.text), 1) << t.text;
        EXPECT_EQ(str(graph_findNodeAttrib(a, t.key, 1)), t.value) << t.text;
    }
    // The box comes from the one row in the first table that sets bb. The loads after it name no
    // box and must leave the stored one alone.
    EXPECT_STREQ(graph_getGraphSize(1, root), "0,0,1,1");
}

/* Quoted texts as the layout tool reads them (each pair checked against what
   `dot -Tcanon` makes of it). */
TEST_F(XdotModel, QuotedTextsReadAsTheLayoutToolReadsThem)
{
    graphNode *a = add("a", frame);
    struct {
        const char *written, *value;
    } cases[] = {
        {R"("Château \"Le Pin\"")", R"(Château "Le Pin")"},
        {R"("\"")", R"(")"},
        {R"("ends with \"")", R"(ends with ")"},
        {R"("x\\")", R"(x\\)"},      /* two backslashes stay and hide nothing from the quote */
        {R"("p\\\"q")", R"(p\\"q)"}, /* two backslashes, then a quote inside */
        {R"("a\b \N \l")", R"(a\b \N \l)"},
        {"\"long\\\nname\"", "longname"}, /* the line continuation goes */
        {"\"1.5\\\n,2\\\n\"", "1.5,2"},
        {"\"two\nlines\"", "two\nlines"}, /* a line feed alone stays */
        {"\"back\\\r\nslash\"", "back\\\r\nslash"},
        {R"("")", ""},
    };
    for (auto &t : cases) {
        std::string text = std::string("digraph { a [k=") + t.written + "] }";
        EXPECT_EQ(parse(text), 1) << text;
        EXPECT_EQ(str(graph_findNodeAttrib(a, "k", 1)), t.value) << text;
    }
    /* Unescaped texts count against the token limit: 511 bytes fit, however
       they were written. */
    std::string quotes(511, '"'), written;
    // The 511 quotes take 1022 bytes as written, so counting before the backslashes are removed
    // would overflow the 512-byte token buffer.
    for (char c : quotes)
        written += std::string("\\") + c;
    EXPECT_EQ(parse("digraph { a [k=\"" + written + "\"] }"), 1);
    EXPECT_EQ(str(graph_findNodeAttrib(a, "k", 1)), quotes);
    /* A quoted node name with a quote inside names a node like any other. */
    graphNode *pin = add(R"(Château "Le Pin")", frame);
    EXPECT_EQ(parse(R"(digraph { "Château \"Le Pin\"" [k=found] })"), 1);
    EXPECT_EQ(str(graph_findNodeAttrib(pin, "k", 1)), "found");
}

TEST_F(XdotModel, MalformedTextFailsCleanly)
{
    // These two lie on either side of the token limit: 511 bytes fit and 512 are refused, as the
    // "need = 512, have = 512" message in the table shows.
    std::string longValue(511, 'v'), tooLong(512, 'w');
    std::string pairs22, pairs60;
    // Both lists end in a comma, which the grammar accepts before the closing bracket. The test
    // fixes that 22 pairs load and 60 fail, and leaves open where between them the limit lies.
    for (int i = 0; i < 22; i++)
        pairs22 += "k" + std::to_string(i) + "=v,";
    for (int i = 0; i < 60; i++)
        pairs60 += "k" + std::to_string(i) + "=v,";
    struct {
        // This is a std::string because one row holds a zero byte. That row gives its length of
        // 19, since a plain literal would end at the zero and test a different text.
        std::string text;
        int result;
        const char *message;
    } cases[] = {
        {"digraph { a [x=\"1", 2, "Quoted text not closed"},
        {"digraph { a [x=1 }", 2, "Parser failed"},
        {"digraph { a [x=1]", 2, "Parser failed"},
        {"digraph { { a }", 2, "Parser failed"},
        {"digraph { a ] }", 2, "Parser failed"},
        {"digraph { a [x=\"y\\\"] }", 2, "Quoted text not closed"}, /* \" is a quote inside */
        {"digraph { a [x=\"y\\", 2, "Quoted text not closed"},
        {"digraph { a [x=\"y\\\n", 2, "Quoted text not closed"},
        {"digraph { a:99999999999999999999999 [x=1] }", 1, nullptr},
        {"digraph { a [x=99999999999999999999999999999999999] }", 1, nullptr},
        {std::string("digraph { a [x=\0] }", 19), 2, "Invalid char in string"},
        {"digraph { a [x=\v] }", 2, "Invalid char in string"},
        {"digraph { a [x=\"" + longValue + "\"] }", 1, nullptr},
        {"digraph { a [x=\"" + tooLong + "\"] }", 2, "Token buffer too small: need = 512, have = 512"},
        {"digraph { a [" + pairs22 + "] }", 1, nullptr},
        {"digraph { a [" + pairs60 + "] }", 2, "Parser failed"},
        {"", 2, "Parser failed"},
        {"digraph", 2, "Parser failed"},
        {"}}}}", 2, "Parser failed"},
        {"digraph { \"Node\" -> \"Edge\" [k=v] }", 1, nullptr}, /* quoted: names, not keywords */
        {"digraph { Node -> a }", 2, "Parser failed"},
    };
    for (auto &t : cases) {
        // A fresh capture for each row keeps a message from an earlier row from satisfying the
        // check of a later one.
        LogCapture log("graph", LOG_WARN | LOG_ERR);
        EXPECT_EQ(parse(t.text), t.result) << t.text.substr(0, 60);
        if (t.message) {
            EXPECT_TRUE(log.contains(t.message)) << t.text.substr(0, 60) << "\n" << log.text();
        }
    }
    /* Every prefix of a real file is handled without a crash or an over-read. */
    std::string text = fixture("styled.xdot");
    // The cut lengths go up in sevens: 0, 7, 14 and so on. As 7 is odd, n % 2 switches create mode
    // on and off from one cut to the next. The results are not compared; what counts is that the
    // calls return.
    for (size_t n = 0; n < text.size(); n += 7) {
        std::vector<char> cut(text.begin(), text.begin() + n); /* no terminator: ASan sees an over-read */
        graphRoot *none = nullptr;
        xdot_parse_cq(cut.data(), cut.size(), nullptr, 1, n % 2, &none);
    }
}

TEST(Xdot, ArgumentsAndFiles)
{
    LogCapture log("graph", LOG_WARN | LOG_ERR);
    graphRoot *root = nullptr;
    // View number 0 is refused even though the text is valid and its length of 10 is right.
    EXPECT_EQ(xdot_parse_cq("digraph {}", 10, nullptr, 0, 0, &root), 2);
    EXPECT_TRUE(log.contains("Zero graph id"));
    EXPECT_EQ(xdot_parse_cq(nullptr, 0, nullptr, 1, 0, &root), 2);
    EXPECT_TRUE(log.contains("Bad parameters"));

    FILE *empty = tmpfile();
    EXPECT_EQ(xdot_parse_cq(nullptr, 1, empty, 1, 0, &root), 2);
    EXPECT_TRUE(log.contains("Ran out of data on EOF"));
    fclose(empty);

    /* A file is read whole, whatever first size the caller guessed. */
    std::string text = fixture("snapshot.xdot");
    // A first size of 0 or 1 is far too small for the file, so the reader has to grow its buffer.
    // The last value is what loadFile() passes.
    for (size_t first : {(size_t)0, (size_t)1, text.size() + 1}) {
        FILE *f = tmpfile();
        fwrite(text.data(), 1, text.size(), f);
        // Writing leaves the position at the end of the file, and C requires a repositioning
        // between writing and reading on one stream.
        rewind(f);
        // Cleared for each round so that create mode builds a new graph. That graph is removed
        // below by hand, because this test has no fixture class to tidy up after it.
        root = nullptr;
        EXPECT_EQ(xdot_parse_cq(nullptr, first, f, 1, 1, &root), 1) << first;
        EXPECT_NE(graph_findNodeByLabel("Whites", root, 0), nullptr);
        graph_rmRoot(root);
        fclose(f);
    }
}

/* ---- the selectors ---------------------------------------------------------- */

TEST(XdotSelectors, DrawHDrawAndLDrawExamples)
{
    // One row is one call of a selector. Leading colour, style and font commands are skipped by
    // their byte counts: "F 14 15 -Times New Roman" works because 15 covers the blanks too. A
    // count that runs past the end, such as 70 for seven bytes, makes that command itself the
    // unknown one.
    struct {
        int (*selector)(const char *, drawInfo *);
        const char *value;
        int result;
        // A pointer to a member lets one loop check a different field of the record for each row.
        const char *drawInfo::*field;
        const char *kept;
        int filled; /* -1: left as it was */
        const char *warning;
    } cases[] = {
        {SelectDraw, "C 7 -#ffffff c 7 -#000000 E 27 18 27 18", 0, &drawInfo::ellipse, "27 18 27 18", 1,
         nullptr},
        {SelectDraw, "c 7 -#000000 e 27 18 27 18 ", 0, &drawInfo::ellipse, "27 18 27 18 ", 0, nullptr},
        {SelectDraw, "c 7 -#000000 E 27 18 27 18 ", 0, &drawInfo::ellipse, "27 18 27 18 ", 1, nullptr},
        {SelectDraw, "c 7 -#000000 B 4 1 2 3 4 5 6 7 8 ", 0, &drawInfo::spline, "4 1 2 3 4 5 6 7 8 ", 0,
         nullptr},
        {SelectDraw, "c 10 -#00000000 e 1 2 3 4 ", 0, &drawInfo::ellipse, "1 2 3 4 ", 0, nullptr},
        {SelectDraw, "S 5 -solid ", -1, &drawInfo::ellipse, nullptr, 0, "Unknown draw command = S"},
        {SelectDraw, "X 1 2 ", -1, &drawInfo::ellipse, nullptr, 0, "Unknown draw command = X"},
        {SelectDraw, "c 70 -#000000 e 1 2 3 4 ", -1, &drawInfo::ellipse, nullptr, 0,
         "Unknown draw command = c"},
        {SelectDraw, "", -1, &drawInfo::ellipse, nullptr, 0, "Unknown draw command = ?"},
        {SelectDraw, "c", -1, &drawInfo::ellipse, nullptr, 0, "Unknown draw command = c"},
        {SelectHDraw, "S 5 -solid c 7 -#000000 C 7 -#000000 P 3 1 2 3 4 5 6 ", 0, &drawInfo::polygon,
         "3 1 2 3 4 5 6 ", 1, nullptr},
        {SelectHDraw, "S 5 -solid c 7 -#000000 p 3 1 2 3 4 5 6 ", 0, &drawInfo::polygon, "3 1 2 3 4 5 6 ", 0,
         nullptr},
        {SelectHDraw, "S 5 -solid c 7 -#000000 e 1 2 3 4 ", -1, &drawInfo::polygon, nullptr, 0,
         "Unknown hdraw command = e"},
        {SelectLDraw, "F 14 11 -Times-Roman c 7 -#000000 T 27 18 0 35 5 -Hello ", 0, &drawInfo::label,
         "27 18 0 35 5 -Hello ", -1, nullptr},
        {SelectLDraw, "F 14 15 -Times New Roman T 1 2 0 3 1 -x ", 0, &drawInfo::label, "1 2 0 3 1 -x ", -1,
         nullptr},
        {SelectLDraw, "F 14 40 -Times ", -1, &drawInfo::label, nullptr, -1, "Unknown ldraw command = F"},
        {SelectLDraw, "e 1 2 3 4 ", -1, &drawInfo::label, nullptr, -1, "Unknown ldraw command = e"},
    };
    for (auto &t : cases) {
        SCOPED_TRACE(t.value);
        LogCapture log("graph", LOG_WARN);
        drawInfo info;
        memset(&info, 0, sizeof info);
        // The selectors set this flag to 0 or 1, so 7 shows whether it was touched. Draw and hdraw
        // rows clear it even when they fail, and ldraw rows must leave the 7.
        info.filled = 7;
        EXPECT_EQ(t.selector(t.value, &info), t.result);
        EXPECT_EQ(str(info.*t.field), str(t.kept));
        // The record borrows the text, so an attribute value has to live as long as the record
        // that points into it.
        if (t.kept) {
            EXPECT_GE(info.*t.field, t.value); /* a pointer into the value, not a copy */
        }
        EXPECT_EQ(info.filled, t.filled == -1 ? 7 : t.filled);
        if (t.warning)
            EXPECT_TRUE(log.contains(t.warning)) << log.text();
        else
            EXPECT_EQ(log.text(), "");
    }
}

TEST(XdotSelectors, LoggingSelectorsChangeNothing)
{
    LogCapture log("graph", LOG_TRACE);
    drawInfo info;
    // Both records are cleared with memset, padding included, so that the memcmp at the end
    // compares defined bytes.
    memset(&info, 0, sizeof info);
    for (auto fn : {SelectPos, SelectWidth, SelectHeight, SelectBB})
        EXPECT_EQ(fn("1,2", &info), 0);
    EXPECT_EQ(log.count("called, value = 1,2"), 4u);
    EXPECT_TRUE(log.contains("SelectBB: called"));
    drawInfo zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&info, &zero, sizeof info), 0);
}

/* ---- the real layout tool ----------------------------------------------------- */

TEST_F(XdotModel, RealLayoutToolOutputLoads)
{
    char dot[4096];
    ASSERT_EQ(plat_findProgram("dot", dot, sizeof dot), 0) << "Graphviz dot is not installed";
    char tmp[4096];
    ASSERT_EQ(plat_tempDir(tmp, sizeof tmp), 0);
    std::string dotPath = std::string(tmp) + "/tolvar500.dot",
                xdotPath = std::string(tmp) + "/tolvar500.xdot";

    graphNode *reds = add("Reds", frame), *whites = add("Whites", frame);
    std::vector<graphNode *> wines;
    // The first three wines go under Reds and the last two under Whites.
    for (int i = 0; i < 5; i++)
        wines.push_back(add(("Wine " + std::to_string(i)).c_str(), i < 3 ? reds : whites));
    std::string text = "digraph  {\n     ranksep=1.00;\n";
    // Walking the root's own lists writes the frame and the groups too. The labels in this test
    // hold no quotes, so they can be written without dotQuoted().
    for (graphNode *n = root->firstNode; n; n = n->next)
        text += "     \"" + std::string(n->data.label) + "\" [\"tolvarId\"=\"" +
                std::to_string(graph_getNodeId(n)) + "\"];\n";
    for (graphEdge *e = root->firstEdge; e; e = e->next)
        text += "     \"" + std::string(e->from->data.label) + "\" -> \"" + e->to->data.label +
                "\" [\"tolvarId\"=\"" + std::to_string(graph_getEdgeId(e)) + "\"];\n";
    text += "}\n";
    FILE *f = fopen(dotPath.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);

    // The option and its path form one argument. The string is a variable of its own because argv
    // keeps a pointer into it until the process has started.
    std::string out = "-o" + xdotPath;
    // The -y option makes dot turn the y axis round, so that y grows downwards as in the fixtures.
    char *argv[] = {(char *)"dot",           (char *)"-y", (char *)"-Txdot", (char *)out.c_str(),
                    (char *)dotPath.c_str(), nullptr};
    plat_process *p = plat_processStart(dot, argv, nullptr);
    ASSERT_NE(p, nullptr);
    // Starting from -1 means that an exit code that was not filled in cannot pass for success.
    int code = -1;
    ASSERT_EQ(plat_processWait(p, 60000, &code), 0);
    ASSERT_EQ(code, 0);

    FILE *x = fopen(xdotPath.c_str(), "r");
    ASSERT_NE(x, nullptr);
    fseek(x, 0, SEEK_END);
    long size = ftell(x);
    rewind(x);
    graphRoot *r = root;
    LogCapture log("graph", LOG_WARN);
    EXPECT_EQ(xdot_parse_cq(nullptr, (size_t)size + 1, x, 4, 0, &r), 1);
    fclose(x);
    EXPECT_EQ(log.text(), ""); /* plain nodes and edges: nothing unknown, nothing stale */
    EXPECT_NE(graph_getGraphSize(4, root), nullptr);
    for (graphNode *n = root->firstNode; n; n = n->next) {
        drawInfo *info = graph_getNodeDrawInfo(n, 4);
        ASSERT_NE(info, nullptr) << n->data.label;
        EXPECT_NE(info->ellipse, nullptr);
        EXPECT_NE(info->label, nullptr);
        EXPECT_NE(strstr(info->label, n->data.label), nullptr);
    }
    for (graphEdge *e = root->firstEdge; e; e = e->next) {
        drawInfo *info = graph_getEdgeDrawInfo(e, 4);
        ASSERT_NE(info, nullptr);
        EXPECT_NE(info->spline, nullptr);
        EXPECT_NE(info->polygon, nullptr);
        EXPECT_EQ(info->filled, 1);
    }
}

/* names.xdot was made by the real layout tool from names.dot, which
   fixtures/names.py writes from the wine names in names.txt: quotes written as
   \", UTF-8, and two names long enough that the tool broke their quoted texts
   over lines.  The model here is the one that file was written from. */
TEST_F(XdotModel, NamesWithQuotesUtf8AndLineBreaksAllLoad)
{
    std::istringstream list(fixture("names.txt"));
    std::vector<std::string> names;
    for (std::string name; std::getline(list, name);)
        names.push_back(name);
    ASSERT_EQ(names.size(), 27u);
    graphNode *reds = add("Reds", frame), *whites = add(R"(Whites "et" Rosés)", frame);
    // Numbers 1 to 5 belong to the frame, the two groups and their edges. Wine k follows with 6 +
    // 2k for its node and 7 + 2k for its edge, so wine 0 has 6 and 7 and wine 26 has 58 and 59.
    std::map<long, long> ids = {{1, graph_getNodeId(frame)},
                                {2, graph_getNodeId(reds)},
                                {3, graph_getNodeId(whites)},
                                {4, graph_getEdgeId(edgeTo(reds))},
                                {5, graph_getEdgeId(edgeTo(whites))}};
    std::vector<graphNode *> wines;
    for (size_t k = 0; k < names.size(); k++) {
        // The wines at positions 5 and 9 are the ones the fixture hangs under the second group; a
        // different parent here would not match the model the file was written from.
        graphNode *n = add("", k == 5 || k == 9 ? whites : reds);
        ASSERT_EQ(graph_setNodeLabel(n, names[k].c_str()), 0);
        ids[6 + 2 * (long)k] = graph_getNodeId(n);
        ids[7 + 2 * (long)k] = graph_getEdgeId(edgeTo(n));
        wines.push_back(n);
    }
    std::string text = fixture("names.xdot"), mapped;
    const std::string key = "tolvarId=";
    size_t from = 0;
    // The numbers are swapped in a single pass that copies into a second string. A live number
    // that equals some fixture number further on is therefore not swapped again. A number without
    // an entry makes at() throw, which fails the test.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, from)) {
        size_t digits = at + key.size(), end = text.find_first_not_of("0123456789", digits);
        mapped += text.substr(from, digits - from) + std::to_string(ids.at(std::stol(text.substr(digits))));
        from = end;
    }
    // Copies what follows the last number, including the closing brace.
    mapped += text.substr(from);

    LogCapture log("graph", LOG_WARN | LOG_ERR);
    EXPECT_EQ(parse(mapped, 2), 1) << log.text();
    EXPECT_EQ(log.text(), ""); /* every statement found its node or edge */
    for (size_t k = 0; k < names.size(); k++) {
        SCOPED_TRACE(names[k]);
        drawInfo *info = graph_getNodeDrawInfo(wines[k], 2);
        ASSERT_NE(info, nullptr);
        std::string label;
        ASSERT_TRUE(labelText(info->label, &label)) << str(info->label);
        EXPECT_EQ(label, names[k]); /* the whole name, checked against the tool's byte count */
        drawInfo *edge = graph_getEdgeDrawInfo(edgeTo(wines[k]), 2);
        ASSERT_NE(edge, nullptr);
        EXPECT_NE(edge->spline, nullptr);
        EXPECT_NE(edge->polygon, nullptr);
    }
    std::string label;
    ASSERT_TRUE(labelText(graph_getNodeDrawInfo(whites, 2)->label, &label));
    EXPECT_EQ(label, R"(Whites "et" Rosés)");
}

/*
 * A cellar of 10,000 nodes laid out by the real layout tool at test time
 * (nslimit=0 keeps its run to seconds; the positions need not be pretty):
 * every drawing text the reader keeps equals the operation the tool itself
 * wrote, taken from its JSON output of the same run (dot_json_texts.py).
 * Wine names hold quotes and UTF-8 and are cut to labels by the model; the
 * wide layout makes the tool break about every edge's spline text.
 */
TEST_F(XdotModel, TenThousandNodeLayoutRoundTrip)
{
    char dir[4096];
    ASSERT_EQ(plat_makePrivateDir("layout", dir, sizeof dir), 0);
    std::string dotPath = std::string(dir) + "/tolvar500.dot",
                xdotPath = std::string(dir) + "/tolvar500.xdot",
                jsonPath = std::string(dir) + "/tolvar500.json",
                expectedPath = std::string(dir) + "/expected";

    /* With the four-digit number in front, the 25-byte cut falls inside é of
       the third name, inside “ of the fourth and inside 🍷 of the fifth. */
    const char *wines[] = {
        "Château “Cheval Blanc” 2005",  R"(Château "Le Pin" Pomerol)", "Mâcon-Villages Cuvée 🍷",
        "Chablis “Les Clos” Grand Cru", "Crémant Rosé Sec 🍷",          "Tokaji Aszú 6 Puttonyos",
        "Cuvée 🍷 “Spéciale” Rosé",      R"("Quoted" first)",           R"(Ends with a quote ")"};
    const int groups = 99, perGroup = 100; /* frame0 + 99 groups + 9,900 wines */
    for (int g = 0; g < groups; g++) {
        graphNode *group = add(("Région " + std::to_string(g) + " \"Côte\"").c_str(), frame);
        for (int w = 0; w < perGroup; w++) {
            graphNode *wine = add("", group);
            // The running number goes in front of the name and so survives the cut to label
            // length. It keeps the labels distinct, which dot needs because it treats equal names
            // as one node. Group 12, wine 34 is number 1234, and 1234 % 9 picks name 1.
            int number = g * perGroup + w;
            char name[64];
            snprintf(name, sizeof name, "%04d %s", number, wines[number % 9]);
            ASSERT_EQ(graph_setNodeLabel(wine, name), 0);
        }
    }
    std::string text = "digraph  {\n     ranksep=1.00;\n     nslimit=0;\n";
    int count = 0;
    for (graphNode *n = root->firstNode; n; n = n->next, count++)
        text += "     " + dotQuoted(n->data.label) + " [\"tolvarId\"=\"" +
                std::to_string(graph_getNodeId(n)) + "\"];\n";
    ASSERT_EQ(count, 10000);
    for (graphEdge *e = root->firstEdge; e; e = e->next)
        text += "     " + dotQuoted(e->from->data.label) + " -> " + dotQuoted(e->to->data.label) +
                " [\"tolvarId\"=\"" + std::to_string(graph_getEdgeId(e)) + "\"];\n";
    text += "}\n";
    // The stream is a temporary that closes at the end of this statement, so the whole text is on
    // disk before dot reads it.
    std::ofstream(dotPath, std::ios::binary) << text;
    ASSERT_TRUE(
        runProgram("dot", {"-y", "-Txdot", "-o" + xdotPath, "-Tjson", "-o" + jsonPath, dotPath}, 600000));
    ASSERT_TRUE(runProgram("python3", {XDOT_JSON_TEXTS, jsonPath}, 120000, expectedPath.c_str()));

    LogCapture log("graph", LOG_WARN | LOG_ERR);
    graphRoot *r = root;
    ASSERT_EQ(loadFile(xdotPath, 5, 0, &r), 1) << log.text();
    EXPECT_EQ(log.text(), "");
    // Makes sure the run really tests line continuations: if the tool had broken no text, the
    // comparisons below would pass without covering them.
    EXPECT_NE(readFile(xdotPath).find("\\\n"), std::string::npos) << "the layout broke no text over lines";

    std::ifstream expected(expectedPath, std::ios::binary);
    std::string line;
    int lines = 0, wrong = 0, continued = 0;
    std::set<std::string> seen;
    while (std::getline(expected, line)) {
        // A line holds the kind, the number, the field and the filled flag, then the operands as
        // the tool wrote them.
        lines++;
        std::istringstream words(line);
        std::string kind, field;
        long id;
        int filled;
        ASSERT_TRUE(words >> kind >> id >> field >> filled) << line;
        // The operands are cut from the line itself, since reading them by words would lose the
        // exact blanks in a label. The position after the flag is at the separating blank, hence
        // the plus one.
        std::string operands = line.substr((size_t)words.tellg() + 1);
        drawInfo *info = kind == "node" ? graph_getNodeDrawInfo(graph_findNodeById(id), 5)
                                        : graph_getEdgeDrawInfo(graph_findEdgeById(id), 5);
        ASSERT_NE(info, nullptr) << line;
        const char *kept = field == "ellipse"  ? info->ellipse
                           : field == "label"  ? info->label
                           : field == "spline" ? info->spline
                                               : info->polygon;
        // Compared over the length of the expected operands only, because the kept pointer runs to
        // the end of the attribute value and more may follow there.
        bool same = kept && strncmp(kept, operands.c_str(), operands.size()) == 0;
        // The flag is compared for these two fields only. A label does not set it, and an edge has
        // one flag for its line and its arrowhead, which ends up describing the arrowhead.
        if (field == "ellipse" || field == "polygon")
            same = same && info->filled == filled;
        if (field == "label") {
            /* The tool drew the model's label byte for byte: no half character was sent. */
            graphNode *n = graph_findNodeById(id);
            // The operands must end in a dash, the label and a blank, which is the label length
            // plus 2: eight bytes for "frame0". The size is tested first because the unsigned
            // subtraction would wrap on a shorter text.
            same = same && operands.size() >= strlen(n->data.label) + 2 &&
                   operands.compare(operands.size() - strlen(n->data.label) - 2, std::string::npos,
                                    "-" + std::string(n->data.label) + " ") == 0;
        }
        // The first five mismatches are printed in full and later ones are just counted, so that a
        // general failure does not print tens of thousands of lines.
        if (!same && ++wrong <= 5)
            ADD_FAILURE() << line << "\nkept: " << str(kept);
        // Repeated entries would collapse in the set, so its size equalling the line count proves
        // that no field was listed twice.
        seen.insert(kind + " " + std::to_string(id) + " " + field);
        if (field == "spline" && operands.size() > 100)
            continued++;
    }
    EXPECT_EQ(wrong, 0) << "of " << lines;
    // A tree of 10,000 nodes has 9,999 edges, so two fields for each node and each edge give
    // 20,000 + 19,998 = 39,998 lines.
    EXPECT_EQ(lines, 4 * 10000 - 2) << "ellipse and label of every node, spline and polygon of every edge";
    EXPECT_EQ(seen.size(), (size_t)lines);
}
