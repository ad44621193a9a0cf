/*
 * The graph model: the in-memory graph that stands for the running system.
 *
 * Each framework has a root whose root node is the framework; every started
 * plug-in instance is a node joined by an edge to the node of its parent
 * instance.  The graph window writes one view of the tree as DOT, has the
 * layout tool lay it out and hands the result back as attribute chains per
 * node, edge and view (graph_addGraph, graph_setNodeAttr, graph_setEdgeAttr),
 * from which the model keeps one drawing record per node or edge and view.
 *
 * Views are the graph windows, numbered 1 to 8; every node and edge has
 * nine per-view slots, of which slot 0 is reserved.  The slots live in a side
 * block (graphViewSlots) made when the first chain or drawing record is set
 * for the object in any view: a cellar makes a node and an edge per wine, and
 * most of them are never laid out, so until then the block is NULL and reads
 * as all slots empty.
 *
 * Invariants:
 *  - every edge is in its root's edge list, in exactly one outgoing cell list
 *    (its from node's) and one incoming cell list (its to node's); cell lists
 *    keep insertion order, so a parent's children come in the order their
 *    edges were added; a node's parent is the from node of its first
 *    incoming edge;
 *  - a live node or edge carries GRAPH_SANITY and is listed in the identity
 *    table under its identity number; identity numbers are never reused, so a
 *    number read back from a layout file names a live record or none;
 *  - a drawing record's texts point into the value strings of the chain of the
 *    same object and view: whenever that chain is replaced, shortened or
 *    freed, the texts are rebuilt or cleared in the same call;
 *  - an object's side block of view slots is NULL or holds at least one chain
 *    or drawing record; it goes when its last one does, and with the object.
 *
 * Locking: the functions do not lock, except the label and colour setters
 * (the drawer reads both); callers hold the graph lock (graph_lock) while they
 * change the model or walk it.  Log module "graph".
 *
 * Pointers and the lock: a graphNode*, graphEdge*, drawInfo* or chain that
 * another thread may remove is good only while the graph lock that found it
 * is held.  The framework thread removes nodes (and so their edges, chains
 * and drawing records) whenever an instance goes; the GUI thread replaces
 * drawing records and chains when it loads a layout.  So a caller on the
 * other side keeps no such pointer across a release of the lock: it keeps
 * the identity number (graph_getNodeId, never reused) or the plug id and
 * resolves it again under the next hold; a number that no longer resolves
 * names a record that is gone.
 */
#pragma once

#include "framework/keyvalue.h"

#include <cstddef>
#include <cstdint>

enum {
    GRAPH_VIEW_SLOTS = 9, /* slots 0-8; views are 1-8, slot 0 is reserved */
    GRAPH_LABEL_MAX = 25,
    GRAPH_DISPLAY_LABEL_SIZE = 32,
};
#define GRAPH_SANITY 0xDEADBEEFu

struct graphNode;
struct graphEdge;

/* The caller's description of a node, copied into the node. */
struct nodeData {
    char label[GRAPH_LABEL_MAX + 1];
    void *object; /* plugInstance, framework record, or NULL */
    int32_t type; /* non-zero marks a typed node */
};
static_assert(sizeof(nodeData) == 48, "nodeData layout");

/* An edge's place in one node's cell list; both of an edge's cells are part
 * of the edge record, so they live and go with it. */
struct graphEdgeCell {
    graphEdge *edge;
    graphEdgeCell *next;
    graphEdgeCell *prev; /* lets a removal unlink in constant time */
};

/* What the graph window draws for one node or edge in one view. */
struct drawInfo {
    int32_t filled;      /* 1: filled ellipse or filled polygon */
    const char *ellipse; /* operands after the shape letter; point into the chain */
    const char *label;
    const char *spline;
    const char *polygon;
    void *userData;                   /* the drawer's hit-test record */
    void (*userFree)(void *userData); /* NULL: released with free() */
};
static_assert(sizeof(drawInfo) == 7 * sizeof(void *), "drawInfo layout");

/* One node's or edge's per-view records: attribute chains and drawing records
 * by slot.  Owned by the object; see the invariants above. */
struct graphViewSlots {
    keyValueChain *attribs[GRAPH_VIEW_SLOTS];
    drawInfo *draw[GRAPH_VIEW_SLOTS];
};

struct graphNode {
    int32_t typed;
    uint32_t sanity;
    int32_t invisible;  /* own flag, all views */
    int32_t doNotCount; /* kept out of leaf counts with its subtree */
    nodeData data;
    char displayLabel[GRAPH_DISPLAY_LABEL_SIZE]; /* written by the DOT writer */
    graphEdgeCell *outFirst, *outLast;           /* outgoing edges (children) */
    graphEdgeCell *inFirst, *inLast;             /* incoming edges (first: parent) */
    graphViewSlots *views;                       /* NULL until a view sets a slot */
    const char *colour;                          /* constant colour name, "BLACK" at creation */
    graphNode *counterpart;
    long id;                 /* identity number, the value of "tolvarId" */
    struct graphRoot *owner; /* the root whose node list holds it */
    graphNode *next, *prev;  /* the root's node list */
};

struct graphEdge {
    int32_t typed; /* 2 when the from node is typed, + 1 when the to node is */
    uint32_t sanity;
    graphNode *from, *to;
    graphViewSlots *views; /* NULL until a view sets a slot */
    long id;
    graphEdgeCell outCell, inCell; /* its cells in from->out and to->in */
    struct graphRoot *owner;       /* the root whose edge list holds it */
    graphEdge *next, *prev;        /* the root's edge list */
};

struct graphView {
    int32_t viewId;  /* 1-8 */
    int32_t changed; /* 0 unchanged, 1 needs a new layout, 2 only a redraw */
    int32_t rankSep; /* quarters of the layout tool's unit, 4 at creation */
    const char *bb;  /* the "bb" value in attribs[viewId], or NULL */
    keyValueChain *attribs[GRAPH_VIEW_SLOTS];
    graphView *next;
};

struct graphRoot {
    graphNode *rootNode;
    graphNode *firstNode, *lastNode;
    graphEdge *firstEdge, *lastEdge;
    graphView *firstView, *lastView;
    graphRoot *counterpart; /* first root only: the root added last after it */
    graphRoot *next;
    uint32_t layoutStamp; /* counts the changes that asked for a new layout */
};

struct graphEdgeEnds {
    graphNode *from;
    graphNode *to;
};

/* ---- roots and nodes ---------------------------------------------------- */
graphRoot *graph_addRoot(void);
int graph_makeRoot(graphNode *node, graphRoot *root);
graphNode *graph_getRoot(graphRoot *root);
graphNode *graph_nextRoot(graphNode *rootNode);
/* The root record whose root node is given (NULL: the first root). */
graphRoot *graph_rootOf(graphNode *rootNode);
/* Removes a root with its nodes, edges and views, under the graph lock. */
int graph_rmRoot(graphRoot *root);
graphNode *graph_addNode(const nodeData *data, graphRoot *root);
void graph_rmNode(graphNode *node, graphRoot *root, int keep);
graphNode *graph_mvNode(graphNode *node, graphNode *newParent);
graphEdge *graph_addEdge(const graphEdgeEnds *ends, graphRoot *root);
int graph_setNodeLabel(graphNode *node, const char *label);
/* Ends a label of at most GRAPH_LABEL_MAX bytes before a UTF-8 character that
 * a byte cut left incomplete, so the layout tool and the drawer never see half
 * a character. */
void graph_endLabelAtCharacter(char *label);
int graph_getNodeData(graphNode *node, nodeData *out);
nodeData *graph_getNodeDataRef(graphNode *node);
graphNode *graph_findNodeByLabel(const char *label, graphRoot *root, int substring);
graphNode *graph_findNodeByObject(const void *object, graphRoot *root);
void graph_setDoNotCount(graphNode *node, int flag);
int graph_getNodeInvisible(graphNode *node);
void graph_noWatchInvisible(graphRoot *root, int on);
void graph_markGraphChanged(int viewId, int redrawOnly, graphRoot *root);
/* Links two nodes of different roots as counterparts, both ways; earlier
 * partners of either are unlinked. */
void graph_linkCounterparts(graphNode *a, graphNode *b);

/* ---- identities ("tolvarId") -------------------------------------------- */
/* The identity number the DOT writer prints as "tolvarId" ("%ld"). */
long graph_getNodeId(const graphNode *node);
long graph_getEdgeId(const graphEdge *edge);
/* The live node or edge with that number, or NULL ("Non-sane node found"). */
graphNode *graph_findNodeById(long id);
graphEdge *graph_findEdgeById(long id);

/* ---- tree walks --------------------------------------------------------- */
graphNode *graph_firstChild(graphNode *node, graphEdge **edge, int view, int *invisible, int *typed);
graphNode *graph_nextChild(graphNode *prevChild, graphEdge **edge, int *typed);
graphNode *graph_nextSibling(graphNode *node, int view, int *invisible, int *typed);
graphNode *graph_getParent(graphNode *node);

/*
 * Whether a node is invisible in a view.  The plug-in runtime sets this to its
 * tolvar_nodeInvisible (instance filter bits or the node's own flag); until
 * then a node is invisible only through its own flag.  NULL restores that.
 */
typedef int (*graphInvisibleHook)(graphNode *node, int view);
void graph_setInvisibleHook(graphInvisibleHook hook);
int graph_isInvisible(graphNode *node, int view);

/* ---- attributes (view = slot 0-8; entries and chains handed in belong to the model) */
int graph_addNodeAttrib(graphNode *node, keyValue *entry, int view);
int graph_addEdgeAttrib(graphEdge *edge, keyValue *entry, int view);
keyValueChain *graph_getNodeAttribs(graphNode *node, int view);
keyValueChain *graph_getEdgeAttribs(graphEdge *edge, int view);
const char *graph_findNodeAttrib(graphNode *node, const char *key, int view);
const char *graph_findEdgeAttrib(graphEdge *edge, const char *key, int view);
int graph_delNodeAttrib(graphNode *node, keyValue *entry, int drawFlag, int view);
int graph_delEdgeAttrib(graphEdge *edge, keyValue *entry, int drawFlag, int view);
int graph_addNodeAttribs(graphNode *node, keyValueChain *chain, int view, int drawFlag);
int graph_addEdgeAttribs(graphEdge *edge, keyValueChain *chain, int view, int drawFlag);

/* ---- drawing records ---------------------------------------------------- */
drawInfo *graph_getNodeDrawInfo(graphNode *node, int view);
drawInfo *graph_getEdgeDrawInfo(graphEdge *edge, int view);
/* The model takes the record (0); on -1 (bad arguments, out of memory) it
 * stays the caller's. */
int graph_addNodeDrawInfo(graphNode *node, drawInfo *info, int view);
int graph_addEdgeDrawInfo(graphEdge *edge, drawInfo *info, int view);
int graph_delNodeDrawInfo(graphNode *node, int view);
int graph_delEdgeDrawInfo(graphEdge *edge, int view);

/* Test probe: the allocator of the side blocks of view slots (calloc's
 * signature); NULL restores calloc. */
typedef void *(*graphSlotAllocator)(size_t count, size_t size);
void graph_setSlotAllocator(graphSlotAllocator allocator);

/*
 * The attribute selectors: for each entry of a new chain the model calls the
 * selector of the first name in this order that equals the key exactly:
 * "pos", "width", "height", "_draw_", "_ldraw_", "_hdraw_", "bb".  The xdot
 * reader installs its own (xdot_installSelectors); until then each only logs.
 */
typedef int (*graphSelector)(const char *value, drawInfo *info);
enum { GRAPH_SELECTOR_COUNT = 7 };
struct graphSelectorTable {
    graphSelector fn[GRAPH_SELECTOR_COUNT]; /* in the order above */
};
void graph_setSelectors(const graphSelectorTable *table); /* NULL: the logging ones */
/* The selector names in table order. */
extern const char *const graph_selectorNames[GRAPH_SELECTOR_COUNT];

/* ---- services: start-up, lock, visibility, change tracking -------------- */
int graph_init(int graphMode);
int graph_getGraphMode(void);
int graph_lock(int exclusive);
int graph_unlock(int exclusive);
void graph_hitInvisible(int on);
int graph_getHitInvisible(void);
int graph_getIfChanged(int viewId, int clear, graphRoot *root);
/* Moves on with every change that asks for a new layout of the root (NULL:
 * the first root), whatever view reads the flags above: a layout made before
 * the stamp moved is one of a graph that has changed since.  0 without roots. */
uint32_t graph_getLayoutStamp(graphRoot *root);
const char *graph_getGraphSize(int viewId, graphRoot *root);
void graph_setGraphRankSep(int viewId, graphRoot *root, int rankSep);
int graph_getGraphRankSep(int viewId, graphRoot *root);
graphView *graph_findView(int viewId, graphRoot *root);

/* ---- loading a layout ---------------------------------------------------- */
int graph_addGraph(int viewId, keyValueChain *chain, int createMode, graphRoot *root);
void graph_rmGraph(graphView *view, graphRoot *root);
int graph_setNodeAttr(const char *name, keyValueChain *chain, int viewId, int createMode, graphRoot *root);
int graph_setEdgeAttr(const char *fromName, const char *toName, keyValueChain *chain, int viewId,
                      int createMode, graphRoot *root);

/* ---- alarm colours ------------------------------------------------------ */
int graph_setNodeColour(graphNode *node, const char *colour);
const char *graph_getNodeColour(graphNode *node);
void graph_setNodeAlarm(graphNode *node, int viewId, int level);
