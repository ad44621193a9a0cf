/*
 * A grouped graph laid out group by group.  The layout tool spends nearly
 * all its time placing one very wide rank, so a cellar of thousands of
 * wines under a few levels of groups is cut into pieces: each lowest group
 * (a node whose children are all leaves) with its leaves is one piece, and
 * the tree above them is one more, in which each lowest group stands as a
 * row of boxes of its piece's laid-out size.  Each piece is laid out on its own (the
 * pieces at the same time, by several runs of the tool), then the upper
 * tree, and the pieces are moved into their boxes: one xdot text in which
 * every node and edge of the written graph appears once, as if one run had
 * laid it all out, so the reader, the drawer and its hit tests see one
 * picture.
 *
 * The input is the DOT text the writer wrote for a layout (dot_layout.h):
 * one statement a line, node names the quoted identity numbers.  A graph
 * that is not a tree by its edges, or that has fewer than two lowest groups,
 * is not cut: it is laid out in one run.
 *
 * The xdot texts are read the way the xdot reader reads them (a backslash
 * before a quote is a quote, two backslashes stay two, a backslash before a
 * line feed is dropped) and written back so that the reader gets the same
 * values, moved where they hold coordinates: positions, label positions and
 * the drawing operations, whose texts (labels, fonts, colours) are copied
 * byte for byte by their counts.  Pure text work: no model, no lock, any
 * thread.  Log module "graph".
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace layout
{

/* A written graph as the layout needs it. */
struct DotGraph {
    struct Node {
        std::string name; /* the identity number as written */
        std::string line; /* the whole statement */
    };
    struct Edge {
        std::string from, to, line;
        size_t headEnd; /* where the head's quoted name ends in line */
    };
    std::vector<std::string> header; /* the lines before the first statement, "digraph {" and the settings */
    std::vector<Node> nodes;
    std::vector<Edge> edges;
};

/* Reads the writer's DOT text; false when a line is not one of its
 * statements. */
bool readDotGraph(const std::string &text, DotGraph *graph);

/* One lowest group with its leaves (indices into DotGraph::nodes and edges). */
struct Piece {
    size_t group;
    std::vector<size_t> nodes; /* the group first, then its leaves in text order */
    std::vector<size_t> edges;
};

/* The pieces of a graph; empty when it is not to be cut. */
std::vector<Piece> cutIntoPieces(const DotGraph &graph);

/* The DOT text of one piece. */
std::string pieceDot(const DotGraph &graph, const Piece &piece);

/* A laid-out piece's size and the place of its group node, in points with
 * y downwards (the tool's -y). */
struct PieceBox {
    double width = 0, height = 0;
    double groupX = 0; /* the group node's centre */
    double groupTop = 0;
};

/* The DOT text of the tree above the pieces, each group a row of boxes as
 * wide and high as its piece: its own box centred on the group node, where
 * the edges from above end (the top centre), and spacer boxes beside it,
 * which hang from the group's parent and stand for no written node. */
std::string upperDot(const DotGraph &graph, const std::vector<Piece> &pieces,
                     const std::vector<PieceBox> &boxes);
bool isSpacer(const std::string &name);

/* ---- xdot texts ---- */

struct Statement {
    enum Kind { GRAPH_ATTRS, NODE_DEFAULTS, EDGE_DEFAULTS, NODE, EDGE, SETTING } kind;
    std::string a, b; /* node name, or edge ends; SETTING: key and value */
    std::vector<std::pair<std::string, std::string>> attrs;
    const std::string *find(const char *key) const;
};

/* Reads the tool's xdot output of one digraph; false when it is not one. */
bool readXdot(const std::string &text, std::vector<Statement> *statements);

/* The size and group place of a laid-out piece; false when its text lacks
 * the bounding box or the group's position. */
bool pieceBox(const std::vector<Statement> &laidOut, const std::string &groupName, PieceBox *box);

/* Moves every coordinate of a statement by (dx, dy); false when a drawing
 * operation cannot be read. */
bool moveStatement(Statement &s, double dx, double dy);

/* Writes statements as one xdot digraph the reader reads back to the same
 * values; false when a value holds what no quoted text can carry. */
bool writeXdot(const std::vector<Statement> &statements, std::string *out);

/*
 * Joins the laid-out upper tree and pieces (in the order of cutIntoPieces)
 * into one xdot text: the upper tree's graph attributes and nodes without
 * the boxes, its edges, and each piece moved into its box.  false with a
 * reason in *error.
 */
bool joinPieces(const DotGraph &graph, const std::vector<Piece> &pieces, const std::vector<PieceBox> &boxes,
                const std::vector<Statement> &upper, std::vector<std::vector<Statement>> &laidOut,
                std::string *out, std::string *error);

} // namespace layout
