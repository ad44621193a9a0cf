/*
 * Services around the graph model (see graph_model.h): start-up, the graph
 * lock, the include-invisible switch, per-view change tracking, alarm colours,
 * and the entry points through which the xdot reader hands a layout back.
 *
 * The graph lock is the platform's recursive lock with an exclusive mode.  The
 * framework thread takes it non-exclusively around each structural change;
 * the GUI thread takes it exclusively before a reload or redraw and keeps it
 * across returns to its event loop until the drawer's exclusive unlock at the
 * end of the next paint.  A repeated exclusive lock by the holder is a no-op,
 * so one exclusive unlock ends any number of them.
 *
 * Layout files carry each record's identity as "tolvarId".  The number is
 * looked up in the model's table of live records and is never turned into a
 * pointer, and it counts only for a record of the root being loaded: a number
 * from a stale or forged file, or one that names a record of another root (a
 * snapshot file holding the main graph's numbers), simply names nothing.  A
 * statement that carries a number is never matched by its name instead: the
 * DOT writer names nodes by their numbers, so a name could only ever match
 * some unrelated record whose label happens to read the same.
 *
 * A snapshot file is loaded in create mode: each node statement makes a node
 * labelled with the statement's "label" attribute (its name when it has
 * none), and an edge statement finds its ends by the names the node
 * statements of that root used, whatever their length and label.
 */
#include "framework/graph_model.h"

#include "framework/log.h"
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

LOG_MODULE("graph", LOG_ERR | LOG_WARN);

namespace
{

int graphMode = 0;
int includeInvisible = 0;
plat_rlock *graphLock = nullptr;

const char *const alarmColours[] = {"BLACK",      "RED",    "CORAL",  "ORANGE",
                                    "SLATE BLUE", "ORCHID", "SIENNA", "FOREST GREEN"};

/* Label and colour setters lock for themselves, since the drawer reads both;
 * before graph_init there is no other thread to keep out. */
struct ShortLock {
    bool held;
    ShortLock() : held(graphLock && graph_lock(0) == 0) {}
    ~ShortLock()
    {
        if (held)
            graph_unlock(0);
    }
};

/* The identity number in a chain's "tolvarId" entry: 0 when there is none,
 * -1 (which names no record) unless it is plain decimal digits that fit a long. */
long chainIdentity(keyValueChain *chain)
{
    keyValue *entry = chain ? keyValue_chainFind(chain, "tolvarId") : nullptr;
    if (!entry)
        return 0;
    const char *text = entry->value;
    if (!text || !*text)
        return -1;
    errno = 0;
    char *end = nullptr;
    long id = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || id <= 0)
        return -1;
    return id;
}

/* The statement names under which create-mode loads made each root's nodes:
 * name -> identity number.  Kept for the root's life, dropped with it. */
std::unordered_map<graphRoot *, std::unordered_map<std::string, long>> createdNames;

/* A record found by its number counts only in the root being loaded. */
graphNode *nodeOfRoot(long id, graphRoot *root)
{
    graphNode *node = graph_findNodeById(id);
    if (node && node->owner != root) {
        logWarn("Node %ld belongs to another root", id);
        return nullptr;
    }
    return node;
}

graphEdge *edgeOfRoot(long id, graphRoot *root)
{
    graphEdge *edge = graph_findEdgeById(id);
    if (edge && edge->owner != root) {
        logWarn("Edge %ld belongs to another root", id);
        return nullptr;
    }
    return edge;
}

graphNode *createdNode(graphRoot *root, const char *name)
{
    auto names = createdNames.find(root);
    if (!name || names == createdNames.end())
        return nullptr;
    auto it = names->second.find(name);
    return it == names->second.end() ? nullptr : nodeOfRoot(it->second, root);
}

} // namespace

int graph_removeRootUnlocked(graphRoot *root);

int graph_rmRoot(graphRoot *root)
{
    /* The framework thread walks the roots (counterparts, lookups) while the
     * GUI thread drops a snapshot view's root. */
    ShortLock lock;
    createdNames.erase(root);
    return graph_removeRootUnlocked(root);
}

int graph_init(int mode)
{
    graphMode = mode;
    if (!graphLock)
        graphLock = plat_rlockCreate();
    return graphLock ? 0 : -1;
}

int graph_getGraphMode(void)
{
    return graphMode;
}

int graph_lock(int exclusive)
{
    if (!graphLock) {
        logWarn("lock failed, errno = %s", strerror(EINVAL));
        return -1;
    }
    int rc = plat_rlockLock(graphLock, exclusive);
    if (rc == 1) {
        logTrace("Already have an excl lock");
        return 0;
    }
    if (rc != 0) {
        logWarn("lock failed, errno = %s", strerror(errno));
        return -1;
    }
    return 0;
}

int graph_unlock(int exclusive)
{
    if (!graphLock || plat_rlockUnlock(graphLock, exclusive) != 0) {
        logWarn("unlock failed, errno = %s", strerror(graphLock ? errno : EINVAL));
        return -1;
    }
    return 0;
}

void graph_hitInvisible(int on)
{
    logInfo("Setting to %d", on);
    includeInvisible = on;
}

int graph_getHitInvisible(void)
{
    return includeInvisible;
}

graphView *graph_findView(int viewId, graphRoot *root)
{
    root = root ? root : graph_rootOf(nullptr);
    if (!root)
        return nullptr;
    for (graphView *v = root->firstView; v; v = v->next)
        if (v->viewId == viewId)
            return v;
    return nullptr;
}

int graph_getIfChanged(int viewId, int clear, graphRoot *root)
{
    if (!root && !graph_rootOf(nullptr)) {
        logWarn("No roots exist yet");
        return 0;
    }
    graphView *v = graph_findView(viewId, root);
    if (!v)
        return 0;
    int state = v->changed;
    if (clear)
        v->changed = 0;
    return state;
}

const char *graph_getGraphSize(int viewId, graphRoot *root)
{
    if (!root && !graph_rootOf(nullptr)) {
        logWarn("No roots exist yet");
        return nullptr;
    }
    graphView *v = graph_findView(viewId, root);
    return v ? v->bb : nullptr;
}

void graph_setGraphRankSep(int viewId, graphRoot *root, int rankSep)
{
    if (!root && !graph_rootOf(nullptr)) {
        logWarn("No roots exist yet");
        return;
    }
    graphView *v = graph_findView(viewId, root);
    if (v)
        v->rankSep = rankSep;
}

int graph_getGraphRankSep(int viewId, graphRoot *root)
{
    if (!root && !graph_rootOf(nullptr)) {
        logWarn("No roots exist yet");
        return 4;
    }
    graphView *v = graph_findView(viewId, root);
    return v ? v->rankSep : 4;
}

int graph_addGraph(int viewId, keyValueChain *chain, int createMode, graphRoot *root)
{
    (void)createMode;
    root = root ? root : graph_rootOf(nullptr);
    if (!root) {
        logWarnAs("graph_setGraphAttr", "No roots exist yet");
        return -1;
    }
    if (viewId < 1 || viewId >= GRAPH_VIEW_SLOTS) {
        logError("Bad graph id %d", viewId);
        return -1;
    }
    graphView *v = graph_findView(viewId, root);
    if (!v) {
        v = (graphView *)calloc(1, sizeof *v);
        if (!v) {
            logWarn("Out of memory");
            logWarn("Unable to allocate graph element");
            return -1;
        }
        v->rankSep = 4;
        v->viewId = viewId;
        if (root->lastView)
            root->lastView->next = v;
        else
            root->firstView = v;
        root->lastView = v;
        logTrace("Adding graph to root %p", (void *)root);
    }
    v->changed = 0;
    if (v->attribs[viewId] && v->attribs[viewId] != chain)
        keyValue_chainFree(v->attribs[viewId]);
    v->attribs[viewId] = chain;
    v->bb = nullptr;
    for (keyValue *e = chain ? chain->first : nullptr; e; e = e->next) {
        if (e->key && strcmp(e->key, "bb") == 0) {
            v->bb = e->value;
            logTraceAs("SelectGraphBB", "called, value = %s", e->value ? e->value : "");
            break;
        }
    }
    return 0;
}

int graph_setNodeAttr(const char *name, keyValueChain *chain, int viewId, int createMode, graphRoot *root)
{
    logTrace("Adding to %s (graphId = %d)", name ? name : "(none)", viewId);
    if (viewId == 0) {
        logError("Zero graph id");
        return -1;
    }
    if (viewId < 0 || viewId >= GRAPH_VIEW_SLOTS) {
        logError("Bad graph id %d", viewId);
        return -1;
    }
    graphRoot *first = graph_rootOf(nullptr);
    root = root ? root : first;
    if (!root) {
        logWarn("No roots exist yet");
        return -1;
    }
    graphNode *node = nullptr;
    if (createMode) {
        if (!name) {
            /* A "node [...]" default list applies to nothing here; taking the
             * chain keeps the rule simple for callers: 0 means it is ours. */
            if (chain)
                keyValue_chainFree(chain);
            return 0;
        }
        keyValue *labelEntry = chain ? keyValue_chainFind(chain, "label") : nullptr;
        /* \N is the layout tool's own default: the node's name.  In a label a
         * backslash comes doubled (the DOT writer doubles it). */
        std::string label = name;
        if (labelEntry && labelEntry->value && strcmp(labelEntry->value, "\\N") != 0) {
            label.clear();
            for (const char *p = labelEntry->value; *p; p++) {
                if (p[0] == '\\' && p[1] == '\\')
                    p++;
                label += *p;
            }
        }
        graphNode *counterpart = first != root ? graph_findNodeByLabel(label.c_str(), first, 1) : nullptr;
        nodeData data;
        memset(&data, 0, sizeof data);
        strncpy(data.label, label.c_str(), GRAPH_LABEL_MAX);
        node = graph_addNode(&data, root);
        if (!node)
            return -1;
        try {
            createdNames[root][name] = node->id;
        } catch (...) {
            graph_rmNode(node, root, 0);
            logWarn("Out of memory");
            return -1;
        }
        graph_linkCounterparts(node, counterpart);
        if (!root->rootNode)
            graph_makeRoot(node, root);
    } else {
        long id = chainIdentity(chain);
        if (id != 0)
            node = nodeOfRoot(id, root);
        else if (name)
            node = graph_findNodeByLabel(name, root, 0);
        if (!node)
            return -1;
    }
    return graph_addNodeAttribs(node, chain, viewId, 1);
}

int graph_setEdgeAttr(const char *fromName, const char *toName, keyValueChain *chain, int viewId,
                      int createMode, graphRoot *root)
{
    logTrace("called");
    root = root ? root : graph_rootOf(nullptr);
    if (!root) {
        logWarn("No roots exist yet");
        return -1;
    }
    if (viewId < 0 || viewId >= GRAPH_VIEW_SLOTS) {
        logError("Bad graph id %d", viewId);
        return -1;
    }
    graphEdge *edge = nullptr;
    if (createMode) {
        graphNode *from = createdNode(root, fromName);
        graphNode *to = createdNode(root, toName);
        if (!from || !to) {
            const char *missing = !from ? fromName : toName;
            logWarn("Cannot find the node %s", missing ? missing : "(none)");
            return -1;
        }
        graphEdgeEnds ends = {from, to};
        edge = graph_addEdge(&ends, root);
        if (!edge)
            return -1;
    } else {
        long id = chainIdentity(chain);
        if (id != 0) {
            edge = edgeOfRoot(id, root);
            if (!edge)
                return -1;
        } else {
            if (!fromName || !toName)
                return -1;
            for (graphEdge *e = root->firstEdge; e && !edge; e = e->next)
                if (strcmp(e->from->data.label, fromName) == 0 && strcmp(e->to->data.label, toName) == 0)
                    edge = e;
            if (!edge)
                return -1;
        }
    }
    return graph_addEdgeAttribs(edge, chain, viewId, 1);
}

int graph_setNodeLabel(graphNode *node, const char *label)
{
    if (!node || !label)
        return -1;
    {
        ShortLock lock;
        strncpy(node->data.label, label, GRAPH_LABEL_MAX);
        node->data.label[GRAPH_LABEL_MAX] = '\0';
        graph_endLabelAtCharacter(node->data.label);
    }
    graphRoot *first = graph_rootOf(nullptr);
    if (first)
        graph_markGraphChanged(-1, 0, first);
    return 0;
}

int graph_setNodeColour(graphNode *node, const char *colour)
{
    if (!node)
        return -1;
    ShortLock lock;
    node->colour = colour;
    return 0;
}

const char *graph_getNodeColour(graphNode *node)
{
    return node ? node->colour : nullptr;
}

void graph_setNodeAlarm(graphNode *node, int viewId, int level)
{
    (void)viewId;
    if (!node)
        return;
    const char *colour = (level >= 0 && level < (int)(sizeof alarmColours / sizeof alarmColours[0]))
                             ? alarmColours[level]
                             : "BLACK";
    graphRoot *first = graph_rootOf(nullptr);
    for (int v = 1; v < GRAPH_VIEW_SLOTS && node->views; v++)
        if (node->views->draw[v] && first)
            graph_markGraphChanged(v, 1, first);
    logTrace("Colour set to %s", colour);
    graph_setNodeColour(node, colour);
}
