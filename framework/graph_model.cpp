/*
 * The graph model's records: roots, nodes, edges, tree walks, attribute
 * chains and drawing records (see graph_model.h).  Nothing here locks; the
 * services that do (lock, labels, colours, layout loading) live in
 * graph_services.cpp.
 *
 * Costs: adding a node or edge is O(1) (amortised); removing one is O(1) per
 * edge it has (node lists, edge lists and cell lists are doubly linked, and
 * each edge holds its two cells) plus O(log n) in the identity table; finding
 * by identity is a binary search; finding by label or object is a linear walk
 * of the root's node list, as the lookups are rare and the lists are a
 * cellar's size.
 *
 * Memory: a node is one allocation and an edge one; the per-view slots (18
 * pointers) come as a side block only once a view sets one, since a cellar
 * has a node and an edge per wine and its graph is seldom laid out.
 */
#include "framework/graph_model.h"

#include "framework/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

LOG_MODULE("graph", LOG_ERR | LOG_WARN);

namespace
{

graphRoot *firstRoot = nullptr;
graphRoot *lastRoot = nullptr;

/* Identity numbers are handed out once and never reused, so a stale number
 * from an old layout file can only miss, never name another record. */
long nextIdentity = 1;

/*
 * The live records of one kind by identity number.  Numbers are handed out in
 * increasing order, so appending keeps the table sorted: adding is a push_back
 * and finding a binary search.  A removal leaves a hole that a compaction
 * drops once holes are half the table, so it costs O(log n) amortised and the
 * table holds at most twice the live records, 16 bytes each.  A node-based
 * hash map cost an allocation of its own per record; a cellar makes a node and
 * an edge per wine.
 */
template <class Record> class IdentityTable
{
  public:
    /* false: out of memory.  id is above every number added before. */
    bool add(long id, Record *record)
    {
        try {
            entries.push_back({id, record});
        } catch (...) {
            return false;
        }
        return true;
    }
    void remove(long id)
    {
        Entry *entry = locate(id);
        if (!entry || !entry->record)
            return;
        entry->record = nullptr;
        if (++holes > entries.size() / 2)
            compact();
    }
    Record *find(long id)
    {
        Entry *entry = locate(id);
        return entry ? entry->record : nullptr;
    }

  private:
    struct Entry {
        long id;
        Record *record; /* NULL: removed */
    };
    Entry *locate(long id)
    {
        auto it = std::lower_bound(entries.begin(), entries.end(), id,
                                   [](const Entry &e, long key) { return e.id < key; });
        return (it != entries.end() && it->id == id) ? &*it : nullptr;
    }
    void compact()
    {
        entries.erase(
            std::remove_if(entries.begin(), entries.end(), [](const Entry &e) { return !e.record; }),
            entries.end());
        holes = 0;
        if (entries.size() < entries.capacity() / 4)
            entries.shrink_to_fit();
    }
    std::vector<Entry> entries;
    size_t holes = 0;
};
IdentityTable<graphNode> liveNodes;
IdentityTable<graphEdge> liveEdges;

graphInvisibleHook invisibleHook = nullptr;

/* Until the xdot reader installs the real selectors, each one only logs. */
int logSelector(const char *value, drawInfo *)
{
    logTraceAs("graph_selector", "called, value = %s", value);
    return 0;
}
const graphSelectorTable loggingSelectors = {
    {logSelector, logSelector, logSelector, logSelector, logSelector, logSelector, logSelector}};
graphSelectorTable selectors = loggingSelectors;

graphSlotAllocator slotAllocator = calloc;

bool validSlot(int view)
{
    return view >= 0 && view < GRAPH_VIEW_SLOTS;
}

graphRoot *rootOrFirst(graphRoot *root)
{
    return root ? root : firstRoot;
}

void clearDrawTexts(drawInfo *info)
{
    if (!info)
        return;
    info->filled = 0;
    info->ellipse = info->label = info->spline = info->polygon = nullptr;
}

/* Clears the record's drawing texts and fills them anew from the chain. */
void rebuildDrawInfo(drawInfo *info, keyValueChain *chain)
{
    clearDrawTexts(info);
    if (!chain)
        return;
    for (keyValue *entry = chain->first; entry; entry = entry->next) {
        if (!entry->key)
            continue;
        logTraceAs("graph_addAttribs", "Key = %s, Value = %s", entry->key, entry->value ? entry->value : "");
        for (int i = 0; i < GRAPH_SELECTOR_COUNT; i++) {
            if (strcmp(entry->key, graph_selectorNames[i]) == 0) {
                if (entry->value && selectors.fn[i])
                    (void)selectors.fn[i](entry->value, info);
                break;
            }
        }
    }
}

void freeDrawInfo(drawInfo **slot)
{
    drawInfo *info = *slot;
    if (!info)
        return;
    if (info->userData) {
        if (info->userFree)
            info->userFree(info->userData);
        else
            free(info->userData);
    }
    free(info);
    *slot = nullptr;
}

/* ---- the side block of view slots ----
 * Readers take a block that may be NULL (all slots empty); setters make it
 * first and report a failure like any other out-of-memory of theirs; deleters
 * end with releaseIfEmpty, so an object that lost its last chain and record
 * costs no block again. */

keyValueChain *chainIn(const graphViewSlots *block, int view)
{
    return block ? block->attribs[view] : nullptr;
}

drawInfo *drawIn(const graphViewSlots *block, int view)
{
    return block ? block->draw[view] : nullptr;
}

graphViewSlots *ensureSlots(graphViewSlots **block, const char *function)
{
    if (!*block) {
        *block = (graphViewSlots *)slotAllocator(1, sizeof **block);
        if (!*block)
            logWarnAs(function, "Cannot allocate view slots, errno = %s", strerror(errno));
    }
    return *block;
}

void releaseIfEmpty(graphViewSlots **block)
{
    graphViewSlots *s = *block;
    if (!s)
        return;
    for (int v = 0; v < GRAPH_VIEW_SLOTS; v++)
        if (s->attribs[v] || s->draw[v])
            return;
    free(s);
    *block = nullptr;
}

/* Frees one view's chain; the drawing texts pointed into it, so they go too. */
void freeViewChain(graphViewSlots *block, int view)
{
    if (!block)
        return;
    if (block->attribs[view]) {
        keyValue_chainFree(block->attribs[view]);
        block->attribs[view] = nullptr;
    }
    clearDrawTexts(block->draw[view]);
}

int addAttrib(graphViewSlots **block, keyValue *entry, int view)
{
    graphViewSlots *s = ensureSlots(block, "graph_addAttrib");
    if (!s)
        return -1;
    if (!s->attribs[view]) {
        s->attribs[view] = keyValue_chainNew(0);
        if (!s->attribs[view]) {
            logWarnAs("graph_addAttrib", "Could not create attribute chain");
            releaseIfEmpty(block);
            return -1;
        }
    }
    if (keyValue_chainAppend(s->attribs[view], entry) != 0) {
        logWarnAs("graph_addAttrib", "Could not append attribute to chain");
        return -1;
    }
    return 0;
}

/* Deletes one entry from whichever view chain holds it (view -1: any). */
int deleteEntry(graphViewSlots **block, keyValue *entry, int drawFlag, int view, int firstSlot)
{
    graphViewSlots *s = *block;
    int lo = view < 0 ? firstSlot : view, hi = view < 0 ? GRAPH_VIEW_SLOTS - 1 : view;
    for (int v = lo; s && v <= hi; v++) {
        keyValueChain *chain = s->attribs[v];
        if (!chain)
            continue;
        bool held = false;
        for (keyValue *e = chain->first; e; e = e->next)
            held = held || e == entry;
        if (!held)
            continue;
        if (keyValue_chainDelete(chain, entry) != 0)
            break;
        /* The drawing texts may have pointed into the deleted value. */
        if (drawFlag)
            for (int d = lo; d <= hi; d++)
                freeDrawInfo(&s->draw[d]);
        else if (s->draw[v])
            rebuildDrawInfo(s->draw[v], chain);
        releaseIfEmpty(block);
        return 0;
    }
    logWarnAs("graph_delAttrib", "Could not delete attribute from chain");
    return -1;
}

/* Frees the chains of slots lo to hi, and their drawing records too when drawFlag is set. */
void deleteChains(graphViewSlots **block, int lo, int hi, int drawFlag)
{
    if (!*block)
        return;
    for (int v = lo; v <= hi; v++) {
        freeViewChain(*block, v);
        if (drawFlag)
            freeDrawInfo(&(*block)->draw[v]);
    }
    releaseIfEmpty(block);
}

/* Frees every chain and drawing record, and with the last of them the block. */
void freeViewSlots(graphViewSlots **block)
{
    deleteChains(block, 0, GRAPH_VIEW_SLOTS - 1, 1);
}

int replaceAttribs(graphViewSlots **block, keyValueChain *chain, int view, int drawFlag)
{
    if (!*block && !chain && !drawFlag)
        return 0; /* clearing a slot that was never set */
    /* The block and the record are made before the chain is taken, so that -1
     * always means "the chain is still yours" and a caller can free it without
     * a doubt. */
    graphViewSlots *s = ensureSlots(block, "graph_addAttribs");
    if (!s)
        return -1;
    if (drawFlag && !s->draw[view]) {
        s->draw[view] = (drawInfo *)calloc(1, sizeof(drawInfo));
        if (!s->draw[view]) {
            logWarnAs("graph_addAttribs", "Cannot allocate drawInfo, errno = %s", strerror(errno));
            releaseIfEmpty(block);
            return -1;
        }
    }
    if (s->attribs[view] != chain)
        freeViewChain(s, view);
    s->attribs[view] = chain;
    if (!drawFlag)
        clearDrawTexts(s->draw[view]);
    else
        rebuildDrawInfo(s->draw[view], chain);
    releaseIfEmpty(block);
    return 0;
}

int setDrawInfo(graphViewSlots **block, drawInfo *info, int view)
{
    if (!info && !*block)
        return 0;
    graphViewSlots *s = ensureSlots(block, "graph_addDrawInfo");
    if (!s)
        return -1;
    if (s->draw[view] != info)
        freeDrawInfo(&s->draw[view]);
    s->draw[view] = info;
    releaseIfEmpty(block);
    return 0;
}

void deleteDrawInfo(graphViewSlots **block, int view)
{
    if (!*block)
        return;
    freeDrawInfo(&(*block)->draw[view]);
    releaseIfEmpty(block);
}

void appendCell(graphEdgeCell **first, graphEdgeCell **last, graphEdgeCell *cell)
{
    cell->next = nullptr;
    cell->prev = *last;
    if (*last)
        (*last)->next = cell;
    else
        *first = cell;
    *last = cell;
}

void unlinkCell(graphEdgeCell **first, graphEdgeCell **last, graphEdgeCell *cell)
{
    if (cell->prev)
        cell->prev->next = cell->next;
    else
        *first = cell->next;
    if (cell->next)
        cell->next->prev = cell->prev;
    else
        *last = cell->prev;
}

void freeEdge(graphEdge *edge)
{
    freeViewSlots(&edge->views);
    unlinkCell(&edge->from->outFirst, &edge->from->outLast, &edge->outCell);
    unlinkCell(&edge->to->inFirst, &edge->to->inLast, &edge->inCell);
    graphRoot *root = edge->owner;
    if (edge->prev)
        edge->prev->next = edge->next;
    else
        root->firstEdge = edge->next;
    if (edge->next)
        edge->next->prev = edge->prev;
    else
        root->lastEdge = edge->prev;
    liveEdges.remove(edge->id);
    edge->sanity = 0;
    free(edge);
}

void childFlags(graphEdge *edge, int view, int *invisible, int *typed)
{
    if (invisible && view >= 0 && !graph_getHitInvisible())
        *invisible = graph_isInvisible(edge->to, view);
    if (typed)
        *typed = (edge->typed == 1 || edge->typed == 3);
}

} // namespace

const char *const graph_selectorNames[GRAPH_SELECTOR_COUNT] = {"pos",     "width",   "height", "_draw_",
                                                               "_ldraw_", "_hdraw_", "bb"};

void graph_setSelectors(const graphSelectorTable *table)
{
    selectors = table ? *table : loggingSelectors;
}

void graph_setSlotAllocator(graphSlotAllocator allocator)
{
    slotAllocator = allocator ? allocator : calloc;
}

/* ---- roots ---------------------------------------------------------------- */

graphRoot *graph_addRoot(void)
{
    graphRoot *root = (graphRoot *)calloc(1, sizeof *root);
    if (!root) {
        logWarn("Out of memory");
        return nullptr;
    }
    if (lastRoot)
        lastRoot->next = root;
    else
        firstRoot = root;
    lastRoot = root;
    if (root != firstRoot)
        firstRoot->counterpart = root;
    return root;
}

int graph_makeRoot(graphNode *node, graphRoot *root)
{
    if (!node) {
        logWarn("NULL parameter");
        return -1;
    }
    root = rootOrFirst(root);
    if (!root) {
        logWarn("No roots exist yet");
        return -1;
    }
    root->rootNode = node;
    return 0;
}

graphNode *graph_getRoot(graphRoot *root)
{
    root = rootOrFirst(root);
    return root ? root->rootNode : nullptr;
}

graphRoot *graph_rootOf(graphNode *rootNode)
{
    if (!rootNode)
        return firstRoot;
    for (graphRoot *r = firstRoot; r; r = r->next)
        if (r->rootNode == rootNode)
            return r;
    return nullptr;
}

graphNode *graph_nextRoot(graphNode *rootNode)
{
    if (!rootNode)
        return firstRoot ? firstRoot->rootNode : nullptr;
    graphRoot *r = graph_rootOf(rootNode);
    return (r && r->next) ? r->next->rootNode : nullptr;
}

/* graph_rmRoot without the lock (graph_services.cpp takes it). */
int graph_removeRootUnlocked(graphRoot *root)
{
    if (!root)
        return -1;
    logInfo("Removing root %p", (void *)root);
    while (root->firstNode)
        graph_rmNode(root->firstNode, root, 0);
    while (root->firstView)
        graph_rmGraph(root->firstView, root);

    graphRoot *prev = nullptr;
    for (graphRoot *r = firstRoot; r && r != root; r = r->next)
        prev = r;
    if (root == firstRoot) {
        firstRoot = root->next;
    } else if (prev) {
        prev->next = root->next;
        firstRoot->counterpart = nullptr;
    }
    if (root == lastRoot)
        lastRoot = prev;
    free(root);
    return 0;
}

void graph_rmGraph(graphView *view, graphRoot *root)
{
    root = rootOrFirst(root);
    if (!view || !root)
        return;
    logTrace("Removing graph %p from root %p", (void *)view, (void *)root);
    for (int v = 1; v < GRAPH_VIEW_SLOTS; v++)
        if (view->attribs[v])
            keyValue_chainFree(view->attribs[v]);
    graphView *prev = nullptr;
    for (graphView *g = root->firstView; g && g != view; g = g->next)
        prev = g;
    if (prev)
        prev->next = view->next;
    else if (root->firstView == view)
        root->firstView = view->next;
    if (root->lastView == view)
        root->lastView = prev;
    free(view);
}

/* ---- nodes ---------------------------------------------------------------- */

graphNode *graph_addNode(const nodeData *data, graphRoot *root)
{
    if (!data) {
        logWarn("NULL parameter");
        return nullptr;
    }
    root = rootOrFirst(root);
    if (!root) {
        logWarn("No roots exist yet");
        return nullptr;
    }
    graphNode *node = (graphNode *)calloc(1, sizeof *node);
    if (!node) {
        logWarn("Out of memory");
        return nullptr;
    }
    if (!liveNodes.add(nextIdentity, node)) {
        free(node);
        logWarn("Out of memory");
        return nullptr;
    }
    node->id = nextIdentity++;
    node->sanity = GRAPH_SANITY;
    node->data = *data;
    node->data.label[GRAPH_LABEL_MAX] = '\0';
    graph_endLabelAtCharacter(node->data.label);
    node->typed = data->type != 0;
    node->colour = "BLACK";
    node->owner = root;
    node->prev = root->lastNode;
    if (root->lastNode)
        root->lastNode->next = node;
    else
        root->firstNode = node;
    root->lastNode = node;
    graph_markGraphChanged(-1, 0, root);

    if (root->counterpart) {
        graphNode *other = graph_findNodeByLabel(node->data.label, root->counterpart, 1);
        if (other)
            graph_linkCounterparts(node, other);
    }
    return node;
}

void graph_linkCounterparts(graphNode *a, graphNode *b)
{
    if (!a || !b || a == b)
        return;
    /* Links stay symmetric: whoever was linked to either side before lets go,
     * so no node is left pointing at a partner that is later freed. */
    for (graphNode *n : {a, b}) {
        if (n->counterpart && n->counterpart->counterpart == n)
            n->counterpart->counterpart = nullptr;
        n->counterpart = nullptr;
    }
    a->counterpart = b;
    b->counterpart = a;
}

void graph_rmNode(graphNode *node, graphRoot *root, int keep)
{
    if (!node)
        return;
    if (!rootOrFirst(root)) {
        logWarn("No roots exist yet");
        return;
    }
    logInfo("Removing node %s (%p)", node->data.label, (void *)node);
    /* A chain in the reserved slot 0 makes the delete refuse; the node goes
     * all the same, so nothing it owns may stay behind. */
    if (graph_delNodeAttrib(node, nullptr, 1, -1) != 0)
        freeViewSlots(&node->views);
    if (node->counterpart) {
        if (node->counterpart->counterpart == node)
            node->counterpart->counterpart = nullptr;
        node->counterpart = nullptr;
    }
    /* The node's own root is the one whose lists hold it, whatever the caller
     * named; unlinking from another root's lists would corrupt both. */
    graphRoot *owner = node->owner;
    bool hadEdges = node->inFirst || node->outFirst;
    while (node->inFirst)
        freeEdge(node->inFirst->edge);
    while (node->outFirst)
        freeEdge(node->outFirst->edge);
    if (keep) {
        if (hadEdges)
            graph_markGraphChanged(-1, 0, owner);
        return;
    }
    node->sanity = 0;
    liveNodes.remove(node->id);
    if (node->prev)
        node->prev->next = node->next;
    else
        owner->firstNode = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        owner->lastNode = node->prev;
    if (owner->rootNode == node)
        owner->rootNode = nullptr;
    free(node);
    graph_markGraphChanged(-1, 0, owner);
}

graphNode *graph_mvNode(graphNode *node, graphNode *newParent)
{
    if (!node || !newParent)
        return nullptr;
    if (graph_getParent(node) == newParent)
        return node;
    if (newParent == node) {
        /* The node is freed before its copy is hung from the new parent. */
        logWarn("Cannot move node %s under itself", node->data.label);
        return nullptr;
    }
    logInfo("Moving node %s (%p) to parent %s (%p)", node->data.label, (void *)node, newParent->data.label,
            (void *)newParent);
    nodeData copy = node->data;
    graphRoot *root = node->owner;
    graph_rmNode(node, root, 0);
    graphNode *moved = graph_addNode(&copy, root);
    if (!moved) {
        logWarn("Could not create node");
        return nullptr;
    }
    graphEdgeEnds ends = {newParent, moved};
    if (!graph_addEdge(&ends, root)) {
        logWarn("Could not create edge");
        return nullptr;
    }
    return moved;
}

graphEdge *graph_addEdge(const graphEdgeEnds *ends, graphRoot *root)
{
    if (!ends || !ends->from || !ends->to) {
        logWarn("NULL parameter");
        return nullptr;
    }
    root = rootOrFirst(root);
    if (!root) {
        logWarn("No roots exist yet");
        return nullptr;
    }
    graphEdge *edge = (graphEdge *)calloc(1, sizeof *edge);
    if (!edge) {
        logWarn("Out of memory");
        return nullptr;
    }
    if (!liveEdges.add(nextIdentity, edge)) {
        free(edge);
        logWarn("Out of memory");
        return nullptr;
    }
    edge->id = nextIdentity++;
    edge->sanity = GRAPH_SANITY;
    edge->from = ends->from;
    edge->to = ends->to;
    edge->owner = root;
    edge->prev = root->lastEdge;
    if (root->lastEdge)
        root->lastEdge->next = edge;
    else
        root->firstEdge = edge;
    root->lastEdge = edge;
    graph_markGraphChanged(-1, 0, root);
    edge->typed = edge->from->typed ? 2 + (edge->to->typed ? 1 : 0) : (edge->to->typed ? 1 : 0);
    edge->outCell.edge = edge->inCell.edge = edge;
    appendCell(&edge->from->outFirst, &edge->from->outLast, &edge->outCell);
    appendCell(&edge->to->inFirst, &edge->to->inLast, &edge->inCell);
    return edge;
}

int graph_getNodeData(graphNode *node, nodeData *out)
{
    if (!node || !out) {
        logWarn("NULL parameter");
        return -1;
    }
    *out = node->data;
    return 0;
}

nodeData *graph_getNodeDataRef(graphNode *node)
{
    if (!node) {
        logWarn("NULL parameter");
        return nullptr;
    }
    return &node->data;
}

graphNode *graph_findNodeByLabel(const char *label, graphRoot *root, int substring)
{
    if (!label)
        return nullptr;
    root = rootOrFirst(root);
    if (!root) {
        logWarn("No roots exist yet");
        return nullptr;
    }
    for (graphNode *n = root->firstNode; n; n = n->next)
        if (strcmp(n->data.label, label) == 0)
            return n;
    if (!substring)
        return nullptr;
    /* Cut before the first '(' (a leaf count); the blank before it stays. */
    std::string cut(label, strcspn(label, "("));
    for (graphNode *n = root->firstNode; n; n = n->next) {
        if (strstr(n->data.label, cut.c_str())) {
            logInfo("Match: %s to %s", label, n->data.label);
            return n;
        }
    }
    return nullptr;
}

void graph_endLabelAtCharacter(char *label)
{
    if (!label)
        return;
    size_t len = strnlen(label, GRAPH_LABEL_MAX);
    label[len] = '\0';
    /* The last character starts at the last byte that is not 10xxxxxx. */
    size_t start = len;
    while (start > 0 && len - start < 4 && ((unsigned char)label[start - 1] & 0xC0) == 0x80)
        start--;
    if (start == 0)
        return;
    unsigned char lead = (unsigned char)label[start - 1];
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (len - (start - 1) < need)
        label[start - 1] = '\0';
}

graphNode *graph_findNodeByObject(const void *object, graphRoot *root)
{
    root = rootOrFirst(root);
    if (!root) {
        logWarn("No roots exist yet");
        return nullptr;
    }
    for (graphNode *n = root->firstNode; n; n = n->next)
        if (n->data.object == object)
            return n;
    return nullptr;
}

void graph_setDoNotCount(graphNode *node, int flag)
{
    if (node)
        node->doNotCount = flag;
}

int graph_getNodeInvisible(graphNode *node)
{
    return node ? node->invisible : 0;
}

void graph_noWatchInvisible(graphRoot *root, int on)
{
    root = rootOrFirst(root);
    if (!root) {
        logWarn("No roots exist yet");
        return;
    }
    for (graphNode *n = root->firstNode; n; n = n->next)
        n->invisible = on ? (n->counterpart != nullptr) : 0;
}

void graph_markGraphChanged(int viewId, int redrawOnly, graphRoot *root)
{
    root = rootOrFirst(root);
    if (!root) {
        logWarn("No roots exist yet");
        return;
    }
    if (!redrawOnly)
        root->layoutStamp++;
    for (graphView *v = root->firstView; v; v = v->next) {
        if (viewId != -1 && v->viewId != viewId)
            continue;
        if (v->changed == 0)
            v->changed = redrawOnly ? 2 : 1;
        else if (v->changed == 2 && !redrawOnly)
            v->changed = 1;
    }
}

/* ---- identities ------------------------------------------------------------ */

uint32_t graph_getLayoutStamp(graphRoot *root)
{
    root = rootOrFirst(root);
    return root ? root->layoutStamp : 0;
}

long graph_getNodeId(const graphNode *node)
{
    return node ? node->id : 0;
}

long graph_getEdgeId(const graphEdge *edge)
{
    return edge ? edge->id : 0;
}

graphNode *graph_findNodeById(long id)
{
    graphNode *node = liveNodes.find(id);
    if (!node || node->sanity != GRAPH_SANITY) {
        logWarn("Non-sane node found");
        return nullptr;
    }
    return node;
}

graphEdge *graph_findEdgeById(long id)
{
    graphEdge *edge = liveEdges.find(id);
    if (!edge || edge->sanity != GRAPH_SANITY) {
        logWarn("Non-sane edge found");
        return nullptr;
    }
    return edge;
}

/* ---- tree walks ------------------------------------------------------------- */

void graph_setInvisibleHook(graphInvisibleHook hook)
{
    invisibleHook = hook;
}

int graph_isInvisible(graphNode *node, int view)
{
    if (!node)
        return 0;
    return invisibleHook ? invisibleHook(node, view) : node->invisible != 0;
}

graphNode *graph_firstChild(graphNode *node, graphEdge **edge, int view, int *invisible, int *typed)
{
    if (invisible)
        *invisible = 0;
    if (typed)
        *typed = 0;
    if (!node || !node->outFirst) {
        if (edge)
            *edge = nullptr;
        return nullptr;
    }
    graphEdge *first = node->outFirst->edge;
    if (edge)
        *edge = first;
    childFlags(first, view, invisible, typed);
    return first->to;
}

graphNode *graph_nextChild(graphNode *prevChild, graphEdge **edge, int *typed)
{
    if (!prevChild || !edge)
        return nullptr;
    graphEdgeCell *cell = nullptr;
    if (*edge && (*edge)->sanity == GRAPH_SANITY && (*edge)->to == prevChild) {
        cell = &(*edge)->outCell;
    } else {
        graphNode *from =
            (*edge && (*edge)->sanity == GRAPH_SANITY) ? (*edge)->from : graph_getParent(prevChild);
        for (graphEdgeCell *c = from ? from->outFirst : nullptr; c && !cell; c = c->next)
            if (c->edge->to == prevChild)
                cell = c;
    }
    if (!cell) {
        *edge = nullptr;
        return nullptr;
    }
    if (!cell->next)
        return nullptr;
    *edge = cell->next->edge;
    childFlags(*edge, -1, nullptr, typed);
    return (*edge)->to;
}

graphNode *graph_nextSibling(graphNode *node, int view, int *invisible, int *typed)
{
    if (invisible)
        *invisible = 0;
    if (!node || !node->inFirst)
        return nullptr;
    graphEdgeCell *next = node->inFirst->edge->outCell.next;
    if (!next)
        return nullptr;
    childFlags(next->edge, view, invisible, typed);
    return next->edge->to;
}

graphNode *graph_getParent(graphNode *node)
{
    return (node && node->inFirst) ? node->inFirst->edge->from : nullptr;
}

/* ---- attributes -------------------------------------------------------------- */

int graph_addNodeAttrib(graphNode *node, keyValue *entry, int view)
{
    if (!node || !validSlot(view))
        return -1;
    return addAttrib(&node->views, entry, view);
}

int graph_addEdgeAttrib(graphEdge *edge, keyValue *entry, int view)
{
    if (!edge || !validSlot(view))
        return -1;
    return addAttrib(&edge->views, entry, view);
}

keyValueChain *graph_getNodeAttribs(graphNode *node, int view)
{
    return (node && validSlot(view)) ? chainIn(node->views, view) : nullptr;
}

keyValueChain *graph_getEdgeAttribs(graphEdge *edge, int view)
{
    return (edge && validSlot(view)) ? chainIn(edge->views, view) : nullptr;
}

const char *graph_findNodeAttrib(graphNode *node, const char *key, int view)
{
    keyValueChain *chain = graph_getNodeAttribs(node, view);
    keyValue *entry = (chain && key) ? keyValue_chainFind(chain, key) : nullptr;
    return entry ? entry->value : nullptr;
}

const char *graph_findEdgeAttrib(graphEdge *edge, const char *key, int view)
{
    keyValueChain *chain = graph_getEdgeAttribs(edge, view);
    keyValue *entry = (chain && key) ? keyValue_chainFind(chain, key) : nullptr;
    return entry ? entry->value : nullptr;
}

int graph_delNodeAttrib(graphNode *node, keyValue *entry, int drawFlag, int view)
{
    if (!node)
        return -1;
    if (view == 0) {
        logError("Zero graph id");
        return -1;
    }
    if (view != -1 && !validSlot(view)) {
        logWarn("Bad graph id %d", view);
        return -1;
    }
    if (entry)
        return deleteEntry(&node->views, entry, drawFlag, view, 1);
    if (view == -1) {
        if (chainIn(node->views, 0)) {
            logError("Zero position attr set");
            return -1;
        }
        /* Slot 0 holds no chain (just checked): from it only a drawing record goes. */
        deleteChains(&node->views, drawFlag ? 0 : 1, GRAPH_VIEW_SLOTS - 1, drawFlag);
        return 0;
    }
    deleteChains(&node->views, view, view, drawFlag);
    return 0;
}

int graph_delEdgeAttrib(graphEdge *edge, keyValue *entry, int drawFlag, int view)
{
    if (!edge)
        return -1;
    if (view != -1 && !validSlot(view)) {
        logWarn("Bad graph id %d", view);
        return -1;
    }
    if (entry)
        return deleteEntry(&edge->views, entry, drawFlag, view, 0);
    if (view == -1)
        deleteChains(&edge->views, 0, GRAPH_VIEW_SLOTS - 1, drawFlag);
    else
        deleteChains(&edge->views, view, view, drawFlag);
    return 0;
}

int graph_addNodeAttribs(graphNode *node, keyValueChain *chain, int view, int drawFlag)
{
    if (!node || !validSlot(view))
        return -1;
    logTrace("Adding attributes to %s, graphId = %d", node->data.label, view);
    return replaceAttribs(&node->views, chain, view, drawFlag);
}

int graph_addEdgeAttribs(graphEdge *edge, keyValueChain *chain, int view, int drawFlag)
{
    if (!edge || !validSlot(view))
        return -1;
    logTrace("called, edge = %p, graphId = %d", (void *)edge, view);
    return replaceAttribs(&edge->views, chain, view, drawFlag);
}

/* ---- drawing records --------------------------------------------------------- */

drawInfo *graph_getNodeDrawInfo(graphNode *node, int view)
{
    if (!node || !validSlot(view)) {
        logWarn("NULL parameter");
        return nullptr;
    }
    return drawIn(node->views, view);
}

drawInfo *graph_getEdgeDrawInfo(graphEdge *edge, int view)
{
    if (!edge || !validSlot(view)) {
        logWarn("NULL parameter");
        return nullptr;
    }
    return drawIn(edge->views, view);
}

int graph_addNodeDrawInfo(graphNode *node, drawInfo *info, int view)
{
    if (!node || !validSlot(view))
        return -1;
    return setDrawInfo(&node->views, info, view);
}

int graph_addEdgeDrawInfo(graphEdge *edge, drawInfo *info, int view)
{
    if (!edge || !validSlot(view))
        return -1;
    return setDrawInfo(&edge->views, info, view);
}

int graph_delNodeDrawInfo(graphNode *node, int view)
{
    if (!node || !validSlot(view))
        return -1;
    deleteDrawInfo(&node->views, view);
    return 0;
}

int graph_delEdgeDrawInfo(graphEdge *edge, int view)
{
    if (!edge || !validSlot(view))
        return -1;
    deleteDrawInfo(&edge->views, view);
    return 0;
}
