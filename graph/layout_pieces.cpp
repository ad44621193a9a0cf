/*
 * A grouped graph laid out group by group (see layout_pieces.h).
 *
 * Coordinates are the tool's points with y downwards (it runs with -y): a
 * piece's bounding box is "0,H,W,0" and its group node sits at its top.  A
 * group's row of boxes in the upper tree is as high as its piece and at
 * least as wide; the piece is moved so that its top is the boxes' top and
 * its group node stands on the centre line of the group's own box, where the
 * edges from above end (the head port "n").  The boxes of one rank never
 * overlap, so neither do the pieces.  If the pieces cannot be joined, the
 * job lays the graph out in one run instead.
 */
#include "graph/layout_pieces.h"

#include "framework/log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

// Splits a tree into its lowest groups and puts their separate layouts back together. readDotGraph
// keeps the written lines as they are, cutIntoPieces picks the groups, and pieceDot and upperDot
// build new DOT text from those lines. On the way back readXdot parses the tool's output into
// statements, pieceBox measures a piece, and joinPieces shifts and merges them. The boxes must be
// measured before upperDot, and the same ones go to joinPieces. The functions share no state, and
// input of an unexpected form gives a false or empty result rather than a guess.
LOG_MODULE("graph", LOG_ERR | LOG_WARN);

namespace layout
{

namespace
{

/* ---- the writer's DOT text ---- */

/* The quoted text at line[*pos] (the writer escapes a quote and a backslash
 * with a backslash); false when there is none. */
bool quotedName(const std::string &line, size_t *pos, std::string *name)
{
    // Works on a copy, so *pos moves only when a closing quote was found; *name may be partly
    // filled after a failure.
    size_t p = *pos;
    if (p >= line.size() || line[p] != '"')
        return false;
    name->clear();
    for (p++; p < line.size(); p++) {
        char c = line[p];
        if (c == '"') {
            *pos = p + 1;
            return true;
        }
        // The character after a backslash is taken literally, so \" does not end the name. A
        // backslash at the very end of the line is kept, and the missing quote then gives false.
        if (c == '\\' && p + 1 < line.size())
            c = line[++p];
        *name += c;
    }
    return false;
}

size_t skipSpaces(const std::string &line, size_t p)
{
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
        p++;
    return p;
}

/* ---- xdot tokens, read as the xdot reader reads them ---- */

struct Token {
    // quoted keeps a node named "graph" apart from the keyword. END also marks a scan error, which
    // the scanner's failed flag tells from the real end.
    enum Type { END, TEXT, PUNCT, EDGE_OP } type;
    std::string text;
    bool quoted;
    char punct;
};

bool endsRun(int c)
{
    // Vertical tab and form feed end a run but are not skipped as blanks by next(), so one of them
    // between tokens makes the scan fail.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\0' ||
           strchr("=,;[]{}:\"", c) != nullptr;
}

struct XdotScanner {
    // A reference: the text must outlive the scanner and the parser built on it.
    const std::string &s;
    size_t p = 0;
    bool failed = false;

    explicit XdotScanner(const std::string &text) : s(text) {}

    Token next()
    {
        while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r'))
            p++;
        if (p >= s.size())
            return {Token::END, "", false, 0};
        char c = s[p];
        if (strchr("{}[];=,:", c)) {
            p++;
            return {Token::PUNCT, "", false, c};
        }
        // Seen only at the start of a token, so -5 is still text, and an unquoted a->b without
        // blanks is one run of text.
        if (c == '-' && p + 1 < s.size() && (s[p + 1] == '>' || s[p + 1] == '-')) {
            p += 2;
            return {Token::EDGE_OP, "", false, 0};
        }
        if (c == '"')
            return quoted();
        size_t start = p;
        while (p < s.size() && !endsRun((unsigned char)s[p]))
            p++;
        // A character that neither starts a token nor belongs to a run would leave p where it is,
        // so the scan stops here as failed.
        if (p == start) {
            failed = true;
            return {Token::END, "", false, 0};
        }
        return {Token::TEXT, s.substr(start, p - start), false, 0};
    }

    // Undoes just two things, a line continuation and an escaped quote. Other escapes keep their
    // backslash, because their meaning belongs to the attribute; appendQuoted relies on this form
    // when it writes the value again.
    Token quoted()
    {
        std::string out;
        for (p++; p < s.size(); p++) {
            char c = s[p];
            if (c == '"') {
                p++;
                return {Token::TEXT, out, true, 0};
            }
            if (c == '\\' && p + 1 < s.size()) {
                char n = s[p + 1];
                if (n == '\n') {
                    p++;
                    continue; /* line continuation */
                }
                if (n == '"') {
                    p++;
                    out += '"';
                    continue;
                }
                // Both backslashes are taken together and both are kept. Read singly, the second
                // could seem to escape the quote that closes the text.
                if (n == '\\') {
                    p++;
                    out += "\\\\";
                    continue;
                }
            }
            out += c;
        }
        failed = true;
        return {Token::END, "", false, 0};
    }
};

bool isWord(const Token &t, const char *word)
{
    // A quoted text is never a keyword, and DOT keywords ignore case.
    return t.type == Token::TEXT && !t.quoted && strcasecmp(t.text.c_str(), word) == 0;
}

bool isPunct(const Token &t, char c)
{
    return t.type == Token::PUNCT && t.punct == c;
}

// Reads with one token of lookahead: look is the next token not yet taken, and a method that
// succeeds leaves it on the first token after its own part.
struct XdotParser {
    XdotScanner scan;
    Token look;

    explicit XdotParser(const std::string &text) : scan(text)
    {
        look = scan.next();
    }
    void advance()
    {
        look = scan.next();
    }

    /* One or more "[k=v, ...]" lists. */
    bool attrLists(std::vector<std::pair<std::string, std::string>> *attrs)
    {
        // No list at all also succeeds, which a node or an edge without attributes needs.
        while (isPunct(look, '[')) {
            advance();
            while (!isPunct(look, ']')) {
                // This also ends the loop when the text stops inside a list, since END is not
                // TEXT.
                if (look.type != Token::TEXT)
                    return false;
                std::string key = look.text;
                advance();
                if (!isPunct(look, '='))
                    return false;
                advance();
                if (look.type != Token::TEXT)
                    return false;
                attrs->emplace_back(key, look.text);
                advance();
                if (isPunct(look, ',') || isPunct(look, ';'))
                    advance();
            }
            advance();
        }
        return true;
    }

    /* A node name with its ports dropped. */
    bool nodeName(std::string *name)
    {
        if (look.type != Token::TEXT)
            return false;
        *name = look.text;
        advance();
        // Takes any number of ports, so a:n:s gives a. The port that upperDot puts on a group's
        // edge is dropped here too; where the edge is drawn is held by its attributes.
        while (isPunct(look, ':')) {
            advance();
            if (look.type != Token::TEXT)
                return false;
            advance();
        }
        return true;
    }

    bool graph(std::vector<Statement> *out)
    {
        if (isWord(look, "strict"))
            advance();
        if (!isWord(look, "digraph"))
            return false;
        advance();
        if (look.type == Token::TEXT)
            advance();
        if (!isPunct(look, '{'))
            return false;
        advance();
        while (!isPunct(look, '}')) {
            if (isPunct(look, ';')) {
                advance();
                continue;
            }
            Statement st{Statement::NODE, "", "", {}};
            if (isWord(look, "graph") || isWord(look, "node") || isWord(look, "edge")) {
                st.kind = isWord(look, "graph")  ? Statement::GRAPH_ATTRS
                          : isWord(look, "node") ? Statement::NODE_DEFAULTS
                                                 : Statement::EDGE_DEFAULTS;
                advance();
                if (!isPunct(look, '[') || !attrLists(&st.attrs))
                    return false;
            } else {
                // Subgraphs have no case of their own: the word is read as a node name, and the
                // brace that follows then fails the parse.
                if (!nodeName(&st.a))
                    return false;
                if (isPunct(look, '=')) {
                    advance();
                    if (look.type != Token::TEXT)
                        return false;
                    st.kind = Statement::SETTING;
                    st.b = look.text;
                    advance();
                } else {
                    if (look.type == Token::EDGE_OP) {
                        advance();
                        st.kind = Statement::EDGE;
                        if (!nodeName(&st.b) || look.type == Token::EDGE_OP)
                            return false; /* the writer writes one edge a statement */
                    }
                    if (!attrLists(&st.attrs))
                        return false;
                }
            }
            out->push_back(std::move(st));
        }
        advance();
        // Text after the closing brace is refused. The flag is needed as well, since a scan error
        // also looks like the end.
        return look.type == Token::END && !scan.failed;
    }
};

/* ---- moving coordinates ---- */

std::string number(double v)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    // The decimal point stops the trimming, so 100.00 becomes 100 and not 1; 12.50 becomes 12.5. A
    // small negative such as -0.001 prints as -0.00, shrinks to -0 and is written as 0.
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    if (s == "-0" || s.empty())
        s = "0";
    return s;
}

// Copies a drawing string from in to out while reading it, changing nothing but coordinates. in
// and out must be different strings. After a failure out holds a partial copy to be thrown away.
struct OpMover {
    const std::string &in;
    std::string &out;
    double dx, dy;
    size_t p = 0;

    void blanks()
    {
        while (p < in.size() && (in[p] == ' ' || in[p] == '\t' || in[p] == '\n' || in[p] == '\r'))
            out += in[p++];
    }
    /* One number, moved by d (0: copied as it stands). */
    bool num(double d, bool move)
    {
        // strtod would skip these blanks itself, but they have to reach the output too.
        blanks();
        const char *start = in.c_str() + p;
        char *end = nullptr;
        double v = strtod(start, &end);
        if (end == start || !std::isfinite(v))
            return false;
        if (move)
            out += number(v + d);
        else
            out.append(start, end - start);
        p += end - start;
        return true;
    }
    bool count(long *n)
    {
        blanks();
        const char *start = in.c_str() + p;
        char *end = nullptr;
        long v = strtol(start, &end, 10);
        // Refuses a negative count and one above a million before a loop or a copy depends on it.
        if (end == start || v < 0 || v > 1000000)
            return false;
        out.append(start, end - start);
        p += end - start;
        *n = v;
        return true;
    }
    bool point()
    {
        return num(dx, true) && num(dy, true);
    }
    /* " n -bytes", the n bytes copied as they are. */
    bool text()
    {
        long n = 0;
        if (!count(&n) || p + 2 > in.size() || in[p] != ' ' || in[p + 1] != '-')
            return false;
        out += " -";
        p += 2;
        // n counts bytes, not characters, and must fit in what is left. In "6 -Merlot" the 6 and
        // the " -" are copied first, then the six bytes, so letters in the text are never taken
        // for operations.
        if (p + (size_t)n > in.size())
            return false;
        out.append(in, p, n);
        p += n;
        return true;
    }
    bool run()
    {
        for (;;) {
            blanks();
            if (p >= in.size())
                return true;
            char op = in[p++];
            out += op;
            long n = 0;
            bool ok = true;
            switch (op) {
            case 'E':
            // The centre of an ellipse moves; its two radii are sizes and are copied.
            case 'e': ok = point() && num(0, false) && num(0, false); break;
            case 'P':
            case 'p':
            case 'L':
            case 'B':
            case 'b':
                // The count is followed by that many points, and all of them move, control points
                // of curves included.
                ok = count(&n);
                for (long i = 0; ok && i < n; i++)
                    ok = point();
                break;
            // The anchor point moves, while the alignment and the text width are copied.
            case 'T': ok = point() && num(0, false) && num(0, false) && text(); break;
            case 'F': ok = num(0, false) && text(); break;
            case 'C':
            case 'c':
            case 'S': ok = text(); break;
            case 'I': ok = point() && num(0, false) && num(0, false) && text(); break;
            case 't': ok = count(&n); break;
            // An unknown operation has an unknown number of operands, so there is no way to step
            // over it.
            default: ok = false;
            }
            if (!ok)
                return false;
        }
    }
};

/* "x,y" items split by blanks, each maybe with an "e," or "s," in front. */
bool movePoints(std::string &value, double dx, double dy)
{
    // The result is built apart, so value stays as it was when an item cannot be read.
    std::string out;
    size_t p = 0;
    while (p < value.size()) {
        if (value[p] == ' ' || value[p] == '\n' || value[p] == '\t') {
            out += value[p++];
            continue;
        }
        // The mark of an arrow's end point is copied and its point moves like the others: "e,10,20
        // 5,5" moved by 1 and 2 becomes "e,11,22 6,7".
        if ((value[p] == 'e' || value[p] == 's') && p + 1 < value.size() && value[p + 1] == ',') {
            out.append(value, p, 2);
            p += 2;
        }
        const char *start = value.c_str() + p;
        char *end = nullptr;
        double x = strtod(start, &end);
        if (end == start || *end != ',')
            return false;
        const char *ys = end + 1;
        double y = strtod(ys, &end);
        if (end == ys || !std::isfinite(x) || !std::isfinite(y))
            return false;
        out += number(x + dx) + "," + number(y + dy);
        p = end - value.c_str();
        /* a third number (a z) is kept as it stands */
        while (p < value.size() && value[p] == ',') {
            size_t q = p + 1;
            strtod(value.c_str() + q, &end);
            if (end == value.c_str() + q)
                return false;
            out.append(value, p, end - value.c_str() - p);
            p = end - value.c_str();
        }
    }
    value = out;
    return true;
}

// Together with isPlace and "bb" this decides what moveStatement shifts. A coordinate attribute
// left out of these lists would stay at the piece's old place; width and height are sizes and must
// not move.
bool isDrawing(const std::string &key)
{
    static const char *const keys[] = {"_draw_", "_ldraw_", "_hdraw_", "_tdraw_", "_hldraw_", "_tldraw_"};
    for (const char *k : keys)
        if (key == k)
            return true;
    return false;
}

bool isPlace(const std::string &key)
{
    return key == "pos" || key == "lp" || key == "xlp" || key == "head_lp" || key == "tail_lp";
}

/* The four numbers of a "bb" value. */
bool readBox(const std::string &value, double v[4])
{
    return sscanf(value.c_str(), "%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3]) == 4;
}

/* A value as a quoted text the reader reads back to the same bytes: two
 * backslashes stay two, a quote is escaped.  false for a lone backslash
 * before a quote, a line feed or the end, which the reader never yields. */
bool appendQuoted(std::string &out, const std::string &value)
{
    out += '"';
    for (size_t i = 0; i < value.size(); i++) {
        char c = value[i];
        if (c == '\\') {
            // The pair is skipped as a whole, so that its second backslash is not judged against
            // the character after it.
            if (i + 1 < value.size() && value[i + 1] == '\\') {
                out += "\\\\";
                i++;
                continue;
            }
            if (i + 1 >= value.size() || value[i + 1] == '"' || value[i + 1] == '\n')
                return false;
            // Other escapes, such as \N, go out with their single backslash, just as the scanner
            // kept them.
            out += c;
        } else if (c == '"') {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    out += '"';
    return true;
}

bool appendAttrs(std::string &out, const Statement &s)
{
    if (s.attrs.empty())
        return true;
    out += " [";
    bool first = true;
    for (auto &kv : s.attrs) {
        out += first ? "" : ",\n\t\t";
        first = false;
        if (!appendQuoted(out, kv.first))
            return false;
        out += '=';
        if (!appendQuoted(out, kv.second))
            return false;
    }
    out += ']';
    return true;
}

/* The boxes that stand for one piece in the tree above: the group's own box
 * centred on the group node, and spacer boxes to its left and right that
 * keep the rest of the piece's width free.  The tool refuses a node much
 * wider than 900 points of its own units (an edge of its position graph
 * longer than 65535), and a group of a thousand wines is a hundred times
 * that: no box is wider than widest.  A group without an edge from above
 * has nothing to hold spacers in place and gets one box. */
struct Row {
    std::vector<double> widths; /* points, left to right */
    // Index of the box that carries the group's own name; the other boxes in widths are spacers.
    size_t centre = 0;
};

const double widest = 20000;

Row boxRow(const PieceBox &b, bool spacers)
{
    Row row;
    // The distances from the group node to the piece's two sides, which differ when the group does
    // not stand in the middle.
    double left = b.groupX, right = b.width - b.groupX;
    if (!spacers) {
        // A single box is centred on its node, so it takes twice the longer side: width 500 with
        // the group at 100 gives sides of 100 and 400 and a box of 800.
        row.widths.push_back(2 * std::max(left, right));
        return row;
    }
    // The own box reaches equally far both ways, up to the nearer side and at most 10000. Width
    // 500 with the group at 100 gives boxes of 200 and 300, centre 0. Width 100000 with the group
    // in the middle gives five boxes of 20000, centre 2.
    double half = std::min(std::min(left, right), widest / 2);
    auto split = [&](double span, std::vector<double> &into) {
        // A leftover of half a point or less gets no box, which also keeps n at 1 or more.
        if (span <= 0.5)
            return;
        int n = (int)std::ceil(span / widest);
        for (int i = 0; i < n; i++)
            into.push_back(span / n);
    };
    std::vector<double> before, after;
    split(left - half, before);
    split(right - half, after);
    row.widths = before;
    row.centre = row.widths.size();
    row.widths.push_back(2 * half);
    row.widths.insert(row.widths.end(), after.begin(), after.end());
    return row;
}

/* A spacer's name: never a number, so never a written node's. */
std::string spacerName(size_t piece, size_t index)
{
    // The index counts the group's own box too, so the names have a gap there: piece 3 with centre
    // 2 of five has ~3.0, ~3.1, ~3.3 and ~3.4.
    return "~" + std::to_string(piece) + "." + std::to_string(index);
}

std::string boxLine(const std::string &name, double width, double height)
{
    // DOT sizes are in inches of 72 points: a width of 200 is written as 200.5 / 72 = 2.7847.
    // fixedsize makes the tool keep the size as given.
    char box[256];
    /* A hair larger than the piece, so that rounding never lets it out. */
    snprintf(box, sizeof box, " [shape=box, fixedsize=true, label=\"\", width=%.4f, height=%.4f];\n",
             (width + 0.5) / 72.0, (height + 0.5) / 72.0);
    return "     \"" + name + "\"" + box;
}

} // namespace

bool isSpacer(const std::string &name)
{
    return !name.empty() && name[0] == '~';
}

const std::string *Statement::find(const char *key) const
{
    // The first attribute of that name wins. The pointer leads into attrs and is good only while
    // attrs is unchanged.
    for (auto &kv : attrs)
        if (kv.first == key)
            return &kv.second;
    return nullptr;
}

bool readDotGraph(const std::string &text, DotGraph *graph)
{
    *graph = DotGraph();
    // Works line by line and expects one statement a line, so it reads the writer's own layout of
    // the text and not DOT in general.
    size_t start = 0;
    bool inBody = false, closed = false;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t p = skipSpaces(line, 0);
        if (p >= line.size())
            continue;
        if (closed)
            return false;
        if (line[p] != '"') {
            if (line[p] == '}' && skipSpaces(line, p + 1) == line.size()) {
                closed = true;
                continue;
            }
            if (inBody)
                return false; /* the settings come before the statements */
            // The header includes the line that opens the graph, so pieceDot and upperDot repeat
            // the header and add just the closing brace.
            graph->header.push_back(line);
            continue;
        }
        inBody = true;
        std::string a, b;
        if (!quotedName(line, &p, &a))
            return false;
        size_t q = skipSpaces(line, p);
        if (line.compare(q, 2, "->") == 0) {
            q = skipSpaces(line, q + 2);
            if (!quotedName(line, &q, &b))
                return false;
            // q now stands just behind the head name's closing quote; upperDot inserts the port
            // there.
            graph->edges.push_back({a, b, line, q});
        } else {
            graph->nodes.push_back({a, line});
        }
    }
    // Without the closing brace the file may be cut short, so it is not accepted.
    return closed && !graph->header.empty();
}

std::vector<Piece> cutIntoPieces(const DotGraph &graph)
{
    std::unordered_map<std::string, size_t> index;
    // Edges name their nodes, so two nodes of one name could not be told apart. An empty result
    // tells the job to use one run.
    for (size_t i = 0; i < graph.nodes.size(); i++)
        if (!index.emplace(graph.nodes[i].name, i).second)
            return {};
    std::vector<std::vector<size_t>> children(graph.nodes.size());
    std::vector<char> hasParent(graph.nodes.size(), 0);
    for (size_t e = 0; e < graph.edges.size(); e++) {
        auto from = index.find(graph.edges[e].from), to = index.find(graph.edges[e].to);
        if (from == index.end() || to == index.end() || hasParent[to->second] || from->second == to->second)
            return {}; /* not a tree: laid out whole */
        hasParent[to->second] = 1;
        children[from->second].push_back(e);
    }
    std::vector<Piece> pieces;
    for (size_t i = 0; i < graph.nodes.size(); i++) {
        if (children[i].empty())
            continue;
        // A piece is a group whose children are all leaves. With root to A and B, A to a1 and a2,
        // and B to b1, the pieces are A with a1 and a2, and B with b1; root stays in the upper
        // tree. As a node has one parent at most, pieces never share nodes.
        bool lowest = true;
        for (size_t e : children[i])
            lowest = lowest && children[index[graph.edges[e].to]].empty();
        if (!lowest)
            continue;
        Piece piece{i, {i}, children[i]};
        for (size_t e : children[i])
            piece.nodes.push_back(index[graph.edges[e].to]);
        // The leaves go back to file order, while the group stays first: upperDot takes every node
        // from index 1 on as a leaf.
        std::sort(piece.nodes.begin() + 1, piece.nodes.end());
        pieces.push_back(std::move(piece));
    }
    // A single piece would save nothing, since the upper tree needs a run of its own.
    if (pieces.size() < 2)
        return {};
    return pieces;
}

std::string pieceDot(const DotGraph &graph, const Piece &piece)
{
    std::string out;
    for (auto &line : graph.header)
        out += line + "\n";
    for (size_t n : piece.nodes)
        out += graph.nodes[n].line + "\n";
    for (size_t e : piece.edges)
        out += graph.edges[e].line + "\n";
    return out + "}\n";
}

std::string upperDot(const DotGraph &graph, const std::vector<Piece> &pieces,
                     const std::vector<PieceBox> &boxes)
{
    std::vector<int> role(graph.nodes.size(), -1); /* a piece's number for its group, -2 for its leaves */
    std::vector<char> pieceEdge(graph.edges.size(), 0);
    for (size_t k = 0; k < pieces.size(); k++) {
        role[pieces[k].group] = (int)k;
        for (size_t i = 1; i < pieces[k].nodes.size(); i++)
            role[pieces[k].nodes[i]] = -2;
        for (size_t e : pieces[k].edges)
            pieceEdge[e] = 1;
    }
    std::unordered_map<std::string, size_t> groups;
    std::unordered_set<std::string> fed; /* groups with an edge from above */
    for (size_t k = 0; k < pieces.size(); k++)
        groups[graph.nodes[pieces[k].group].name] = k;
    // An edge that belongs to no piece but ends at a group comes from above it.
    for (size_t e = 0; e < graph.edges.size(); e++)
        if (!pieceEdge[e] && groups.count(graph.edges[e].to))
            fed.insert(graph.edges[e].to);
    std::vector<Row> rows(pieces.size());
    std::string out;
    for (auto &line : graph.header)
        out += line + "\n";
    for (size_t i = 0; i < graph.nodes.size(); i++) {
        if (role[i] == -2)
            continue;
        // A node of the upper part keeps its line as written; a group's line is replaced by its
        // row of boxes.
        if (role[i] < 0) {
            out += graph.nodes[i].line + "\n";
            continue;
        }
        const std::string &name = graph.nodes[i].name;
        rows[role[i]] = boxRow(boxes[role[i]], fed.count(name) != 0);
        const Row &row = rows[role[i]];
        for (size_t j = 0; j < row.widths.size(); j++)
            out += boxLine(j == row.centre ? name : spacerName(role[i], j), row.widths[j],
                           boxes[role[i]].height);
    }
    // Needs the loop above to have run, as it fills the rows read here.
    for (size_t e = 0; e < graph.edges.size(); e++) {
        if (pieceEdge[e])
            continue;
        const DotGraph::Edge &edge = graph.edges[e];
        auto group = groups.find(edge.to);
        if (group == groups.end()) {
            out += edge.line + "\n";
            continue;
        }
        /* The spacers hang from the same parent, in order around the group's own edge. */
        const Row &row = rows[group->second];
        // The group's own edge keeps its attributes and gets the port: "1" -> "5" [...] becomes
        // "1" -> "5":n [...]. A spacer gets a plain edge from the same parent, which puts it on
        // the group's rank.
        for (size_t j = 0; j < row.widths.size(); j++) {
            if (j == row.centre)
                out += edge.line.substr(0, edge.headEnd) + ":n" + edge.line.substr(edge.headEnd) + "\n";
            else
                out += "     \"" + edge.from + "\" -> \"" + spacerName(group->second, j) + "\";\n";
        }
    }
    return out + "}\n";
}

bool readXdot(const std::string &text, std::vector<Statement> *statements)
{
    // After a failure the list may hold the statements read so far.
    statements->clear();
    XdotParser parser(text);
    return parser.graph(statements);
}

bool pieceBox(const std::vector<Statement> &laidOut, const std::string &groupName, PieceBox *box)
{
    const Statement *graphAttrs = nullptr, *group = nullptr;
    // There is no early exit, so the last matching statement counts for both.
    for (auto &s : laidOut) {
        if (s.kind == Statement::GRAPH_ATTRS && s.find("bb"))
            graphAttrs = &s;
        if (s.kind == Statement::NODE && s.a == groupName)
            group = &s;
    }
    double bb[4], x = 0, y = 0;
    const std::string *pos = group ? group->find("pos") : nullptr;
    const std::string *height = group ? group->find("height") : nullptr;
    if (!graphAttrs || !readBox(*graphAttrs->find("bb"), bb) || !pos || !height ||
        sscanf(pos->c_str(), "%lf,%lf", &x, &y) != 2)
        return false;
    // With y downwards the smaller value is the top, whichever corner comes first: "0,200,500,0"
    // gives left 0, top 0, width 500 and height 200.
    double left = std::min(bb[0], bb[2]), top = std::min(bb[1], bb[3]);
    box->width = std::fabs(bb[2] - bb[0]);
    box->height = std::fabs(bb[3] - bb[1]);
    box->groupX = x - left;
    // pos is the node's centre in points and height is in inches. A centre at 20 and a height of
    // 0.5 give 20 - 18 = 2 below the piece's top.
    box->groupTop = y - atof(height->c_str()) * 72.0 / 2 - top;
    // A piece without extent would give the upper tree no room to keep free.
    return box->width > 0 && box->height > 0;
}

bool moveStatement(Statement &s, double dx, double dy)
{
    // Changes the attributes in place. After a failure some may have moved and others not, so the
    // caller must give up the statement.
    for (auto &kv : s.attrs) {
        if (isDrawing(kv.first)) {
            // A separate string, because the mover still reads the old value while it writes the
            // new one.
            std::string moved;
            OpMover m{kv.second, moved, dx, dy};
            if (!m.run())
                return false;
            kv.second = moved;
        } else if (isPlace(kv.first)) {
            if (!movePoints(kv.second, dx, dy))
                return false;
        } else if (kv.first == "bb") {
            double v[4];
            if (!readBox(kv.second, v))
                return false;
            kv.second = number(v[0] + dx) + "," + number(v[1] + dy) + "," + number(v[2] + dx) + "," +
                        number(v[3] + dy);
        }
    }
    return true;
}

bool writeXdot(const std::vector<Statement> &statements, std::string *out)
{
    // The text is built apart and handed over at the end, so *out is unchanged when a value cannot
    // be written.
    std::string text = "digraph {\n";
    for (auto &s : statements) {
        text += '\t';
        bool ok = true;
        switch (s.kind) {
        case Statement::GRAPH_ATTRS: text += "graph"; break;
        case Statement::NODE_DEFAULTS: text += "node"; break;
        case Statement::EDGE_DEFAULTS: text += "edge"; break;
        case Statement::NODE: ok = appendQuoted(text, s.a); break;
        case Statement::EDGE:
            ok = appendQuoted(text, s.a);
            text += " -> ";
            ok = ok && appendQuoted(text, s.b);
            break;
        case Statement::SETTING:
            ok = appendQuoted(text, s.a);
            text += '=';
            ok = ok && appendQuoted(text, s.b);
            break;
        }
        if (!ok || !appendAttrs(text, s))
            return false;
        text += ";\n";
    }
    *out = text + "}\n";
    return true;
}

bool joinPieces(const DotGraph &graph, const std::vector<Piece> &pieces, const std::vector<PieceBox> &boxes,
                const std::vector<Statement> &upper, std::vector<std::vector<Statement>> &laidOut,
                std::string *out, std::string *error)
{
    std::unordered_map<std::string, size_t> pieceOf;
    for (size_t k = 0; k < pieces.size(); k++)
        pieceOf[graph.nodes[pieces[k].group].name] = k;
    std::vector<Statement> joined;
    std::vector<char> placed(pieces.size(), 0);
    std::vector<double> dx(pieces.size()), dy(pieces.size());
    for (auto &s : upper) {
        // Checking the head is enough for edges: upperDot gives a spacer an edge from above and
        // none of its own.
        if ((s.kind == Statement::NODE && isSpacer(s.a)) || (s.kind == Statement::EDGE && isSpacer(s.b)))
            continue;
        // A group's node here is just the placeholder box. It gives the place and is not copied,
        // since the piece brings the real group node with its own drawing.
        auto k = s.kind == Statement::NODE ? pieceOf.find(s.a) : pieceOf.end();
        if (k == pieceOf.end()) {
            joined.push_back(s);
            continue;
        }
        const std::string *pos = s.find("pos"), *height = s.find("height");
        double x = 0, y = 0;
        if (!pos || !height || sscanf(pos->c_str(), "%lf,%lf", &x, &y) != 2) {
            *error = "the upper layout has no place for group " + s.a;
            return false;
        }
        const PieceBox &b = boxes[k->second];
        double boxTop = y - atof(height->c_str()) * 72.0 / 2;
        double bb[4] = {0, 0, 0, 0};
        // The corner is read again because PieceBox holds the size and the group's offset but not
        // where the piece's box starts.
        for (auto &ps : laidOut[k->second])
            if (ps.kind == Statement::GRAPH_ATTRS && ps.find("bb"))
                readBox(*ps.find("bb"), bb);
        // Puts the group node on the box's centre line and the piece's top on the box's top. With
        // the box at "1000,300" and 3 inches high, the top is 300 - 108 = 192. A piece from 0,0
        // with width 500, height 200 and the group at 100 moves by 900 and 192, so it covers x 900
        // to 1400 and y 192 to 392.
        dx[k->second] = x - (b.groupX + std::min(bb[0], bb[2]));
        dy[k->second] = boxTop - std::min(bb[1], bb[3]);
        placed[k->second] = 1;
    }
    for (size_t k = 0; k < pieces.size(); k++) {
        // Without this check a group missing from the upper layout would have its piece drawn
        // unmoved at the origin.
        if (!placed[k]) {
            *error = "the upper layout lacks group " + graph.nodes[pieces[k].group].name;
            return false;
        }
        for (auto &s : laidOut[k]) {
            // A piece's graph attributes and defaults are dropped. Its own "bb" would otherwise
            // compete with the upper layout's, which describes the whole picture.
            if (s.kind != Statement::NODE && s.kind != Statement::EDGE)
                continue;
            if (!moveStatement(s, dx[k], dy[k])) {
                *error = "a drawing of piece " + graph.nodes[pieces[k].group].name + " cannot be read";
                return false;
            }
            // Moved and not copied, so laidOut is left with emptied statements.
            joined.push_back(std::move(s));
        }
    }
    if (!writeXdot(joined, out)) {
        *error = "a value cannot be written back";
        return false;
    }
    return true;
}

} // namespace layout
