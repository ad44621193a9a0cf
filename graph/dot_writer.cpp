/*
 * The DOT writer (see dot_layout.h).  One write walks the tree twice, once
 * for the node statements and once for the edges, each in post-order: a
 * node's subtree comes before the node, a subtree's edges before the node's
 * own.  The whole text is built in memory and written with one call, so a
 * failed write is seen and reported.
 *
 * Invisible nodes (while the hit-invisible setting is 0 and the view is not
 * negative) are left out, and an edge out of one is written from its nearest
 * visible ancestor, the anchor; with the setting 1 everything is written and
 * the drawer leaves invisible nodes undrawn in their place.  A layout write
 * also drops the view's drawing of what it leaves out: the layout tool runs
 * without the graph lock, and a node shown again meanwhile must not be
 * drawn where an earlier layout put it, among the new layout's nodes.
 *
 * Cost: a leaf count walks the node's subtree, so a write is O(nodes x depth);
 * a cellar is two or three levels deep.
 */
#include "graph/dot_layout.h"

#include "framework/log.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

LOG_MODULE("graph", LOG_ERR | LOG_WARN);

namespace
{

const char identityKey[] = "tolvarId";

struct DotWriter {
    std::string out;
    int withIds;
    int bare;
    int view;
    bool forLayout() const
    {
        return withIds && !bare;
    }
};

bool hiddenIn(graphNode *node, int view)
{
    return !graph_getHitInvisible() && view >= 0 && graph_isInvisible(node, view);
}

/* A quoted DOT text that nothing inside can end: a quote or a backslash is
 * escaped (a backslash doubled stays one in the label the tool draws), and a
 * control character becomes a blank. */
void appendQuoted(std::string &out, const char *text)
{
    out += '"';
    for (const char *p = text ? text : ""; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c == 0x7f) {
            out += ' ';
        } else {
            out += (char)c;
        }
    }
    out += '"';
}

void appendPair(std::string &out, bool &first, const char *key, const char *value)
{
    out += first ? "" : ", ";
    first = false;
    appendQuoted(out, key);
    out += '=';
    appendQuoted(out, value);
}

/* Cuts a text to at most max bytes before a character the cut would split. */
void cutAtCharacter(std::string &text, size_t max)
{
    if (text.size() <= max)
        return;
    size_t end = max;
    while (end > 0 && ((unsigned char)text[end] & 0xC0) == 0x80)
        end--;
    text.resize(end);
}

/*
 * How many bytes of a node's label are shown.  The plug-ins tell a group's node from another of the same
 * name by a suffix of their own at the end of its label: '|' and the grouping's use count.  Only a node
 * with children carries one; any other '|' is the user's text (a wine's name, a group's value) and is
 * shown like every other character.
 */
size_t shownLength(const graphNode *node)
{
    const char *label = node->data.label;
    size_t n = strlen(label), digits = n;
    if (!node->outFirst)
        return n;
    while (digits > 0 && label[digits - 1] >= '0' && label[digits - 1] <= '9')
        digits--;
    return digits < n && digits > 0 && label[digits - 1] == '|' ? digits - 1 : n;
}

/* The display label: the shown part of the label, then the leaf count, at most 31 bytes.  It is all the
 * layout tool gets, so the node is sized for exactly what is drawn. */
void setDisplayLabel(graphNode *node)
{
    std::string text(node->data.label, shownLength(node));
    int count = graph_leafCount(node);
    if (count > 0)
        text += " (" + std::to_string(count) + ")";
    cutAtCharacter(text, GRAPH_DISPLAY_LABEL_SIZE - 1);
    memcpy(node->displayLabel, text.c_str(), text.size() + 1);
}

keyValueChain *chainOf(graphNode *node, int view)
{
    return graph_getNodeAttribs(node, view);
}
keyValueChain *chainOf(graphEdge *edge, int view)
{
    return graph_getEdgeAttribs(edge, view);
}
int addTo(graphNode *node, keyValue *entry, int view)
{
    return graph_addNodeAttrib(node, entry, view);
}
int addTo(graphEdge *edge, keyValue *entry, int view)
{
    return graph_addEdgeAttrib(edge, entry, view);
}

/* A new "tolvarId" entry at the head of the record's chain for the view;
 * false when it could not be kept. */
template <typename Record> bool addIdentity(Record *record, int view, const std::string &idText)
{
    keyValue *entry = keyValue_new();
    if (!entry)
        return false;
    entry->key = strdup(identityKey);
    entry->value = strdup(idText.c_str());
    if (entry->key && entry->value && addTo(record, entry, view) == 0)
        return true;
    free(entry->key);
    free(entry->value);
    free(entry);
    return false;
}

/*
 * The attribute part of a statement.  A node always carries its label (its
 * name is only a number).  With identities, a record whose chain holds
 * "tolvarId" writes only that: after a layout the chain also holds the
 * layout's own attributes, which are not fed back.  A record without one gets
 * the entry and writes its whole chain.  The number written is always the
 * model's: a chain read from a snapshot file may hold some other number.
 */
template <typename Record> void appendAttributes(DotWriter &w, Record *record, const char *label)
{
    std::string idText = std::to_string(record->id), part;
    bool first = true;
    if (label)
        appendPair(part, first, "label", label);
    keyValueChain *chain = w.bare ? nullptr : chainOf(record, w.view);
    bool whole = chain != nullptr;
    if (!w.bare && w.withIds) {
        keyValue *entry = chain ? keyValue_chainFind(chain, identityKey) : nullptr;
        if (entry) {
            char *value = strdup(idText.c_str());
            if (value) {
                free(entry->value);
                entry->value = value;
            }
            appendPair(part, first, identityKey, idText.c_str());
            whole = false;
        } else if (addIdentity(record, w.view, idText)) {
            chain = chainOf(record, w.view);
            whole = true;
        } else {
            appendPair(part, first, identityKey, idText.c_str());
        }
    }
    for (keyValue *e = whole ? chain->first : nullptr; e; e = e->next) {
        if (label && e->key && keyValue_keyCompare(e->key, "label") == 0)
            continue; /* the node's own label is written above */
        appendPair(part, first, e->key, e->value);
    }
    if (!first || whole)
        w.out += " [" + part + "]";
}

void nodeDOT(DotWriter &w, graphNode *node)
{
    setDisplayLabel(node);
    w.out += "     \"" + std::to_string(node->id) + "\"";
    appendAttributes(w, node, node->displayLabel);
    w.out += ";\n";
}

/* An edge into an invisible node is left out; one out of an invisible node
 * is written from the anchor. */
void edgeDOT(DotWriter &w, graphEdge *edge, graphNode *anchor)
{
    if (hiddenIn(edge->to, w.view)) {
        if (w.forLayout())
            graph_delEdgeDrawInfo(edge, w.view);
        return;
    }
    graphNode *from = hiddenIn(edge->from, w.view) ? anchor : edge->from;
    w.out += "     \"" + std::to_string(from->id) + "\" -> \"" + std::to_string(edge->to->id) + "\"";
    appendAttributes(w, edge, nullptr);
    w.out += ";\n";
}

/* Every outgoing edge whose typed bit 0 (the to node is typed) is typedFlag. */
void edgeWalkDOT(DotWriter &w, graphNode *node, graphNode *anchor, int typedFlag)
{
    for (graphEdgeCell *cell = node->outFirst; cell; cell = cell->next)
        if ((cell->edge->typed & 1) == typedFlag)
            edgeDOT(w, cell->edge, anchor);
}

/* Post-order over the children whose typed state is typedFlag (typedFlag
 * at the first level, untyped below). */
void treeWalkDOT(DotWriter &w, graphNode *node, bool edgeMode, graphNode *anchor, int typedFlag)
{
    int invisible = 0, typed = 0;
    graphEdge *edge = nullptr;
    for (graphNode *child = graph_firstChild(node, &edge, w.view, &invisible, &typed); child;
         child = graph_nextSibling(child, w.view, &invisible, &typed)) {
        if (typed != typedFlag)
            continue;
        bool hidden = invisible != 0;
        treeWalkDOT(w, child, edgeMode, hidden ? anchor : child, 0);
        if (!edgeMode && !hidden)
            nodeDOT(w, child);
        else if (!edgeMode && w.forLayout())
            graph_delNodeDrawInfo(child, w.view);
        else if (edgeMode)
            edgeWalkDOT(w, child, anchor, 0);
    }
}

} // namespace

int graph_leafCount(graphNode *node)
{
    if (!node)
        return 0;
    if (node->doNotCount)
        return -1;
    int count = 0;
    for (graphEdgeCell *cell = node->outFirst; cell; cell = cell->next) {
        int child = graph_leafCount(cell->edge->to);
        count += child == 0 ? 1 : child > 0 ? child : 0;
    }
    return count;
}

long graph_countDOT(graphNode *start, int view, int typedFlag)
{
    if (!start)
        return 0;
    /* The same walk as the writer's, counting what it would write. */
    struct Counter {
        int view;
        long count = 0;
        void walk(graphNode *node, int typedFlag)
        {
            int invisible = 0, typed = 0;
            graphEdge *edge = nullptr;
            for (graphNode *child = graph_firstChild(node, &edge, view, &invisible, &typed); child;
                 child = graph_nextSibling(child, view, &invisible, &typed)) {
                if (typed != typedFlag)
                    continue;
                walk(child, 0);
                count += invisible ? 0 : 1;
            }
        }
    } counter{view};
    counter.walk(start, typedFlag);
    return counter.count + 1;
}

int graph_createDOT(graphNode *start, const char *path, int withIds, int view, int typedFlag, int bare,
                    graphRoot *root)
{
    if (!start || !path)
        return -1;
    DotWriter w{std::string(), withIds, bare, view};
    char rankSep[64];
    snprintf(rankSep, sizeof rankSep, "     ranksep=%.2f;\n", graph_getGraphRankSep(view, root) * 0.25);
    w.out = std::string("digraph  {\n") + rankSep;
    nodeDOT(w, start);
    treeWalkDOT(w, start, false, start, typedFlag);
    edgeWalkDOT(w, start, start, typedFlag);
    treeWalkDOT(w, start, true, start, typedFlag);
    w.out += "}\n";

    FILE *f = plat_openForWriteNoFollow(path);
    if (!f) {
        logWarnAs("graph_createDOT", "Cannot open file: %s", path);
        return -1;
    }
    bool written = fwrite(w.out.data(), 1, w.out.size(), f) == w.out.size();
    if (fclose(f) != 0 || !written) {
        logWarnAs("graph_createDOT", "Cannot write file: %s, (errno = %s)", path, strerror(errno));
        return -1;
    }
    return 0;
}
