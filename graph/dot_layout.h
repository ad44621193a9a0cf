/*
 * The DOT writer and the layout-tool runs: the tree of one view is written
 * as DOT text, the layout tool (Graphviz dot) turns it into xdot, and the
 * xdot reader loads the result back into the graph model.  The same tool
 * converts a DOT file into a picture for a snapshot.
 *
 * DOT names are the model's identity numbers ("tolvarId", graph_getNodeId),
 * never the labels: two wines whose labels agree would otherwise be merged
 * into one node by the tool.  A node's text travels as its "label"
 * attribute, escaped so that nothing in it can end the quoted text: its
 * display label, the part of its label that is shown (a group's node leaves
 * out the plug-ins' "|<use count>" at the end of its label; every other '|'
 * is the user's) and its leaf count, so the tool sizes the node for what is
 * drawn.
 *
 * The tool is found once on PATH and started by its absolute path with an
 * argument vector, never through a shell; a run has a time limit, after
 * which the tool is killed, and counts only when it exits with status 0 and
 * leaves its output file behind (an old one is removed first).
 *
 * GUI thread, but for graph_startXDOT.  Nothing here takes the graph lock: the caller holds it while
 * the writer walks the model and while the reader loads into it; a run of
 * the tool touches no model and needs no lock.  The writer changes the
 * model: it stores display labels and adds identity entries, and a write
 * with identities drops the view's drawings of the records it leaves out.
 * Log module "graph".
 */
#pragma once

#include "framework/graph_model.h"
#include "platform/platform.h"

#include <string>

/*
 * Leaf count: -1 for a node marked do-not-count (not descended); otherwise
 * the sum over all its children of 1 for a leaf, the child's count when
 * positive, nothing for -1.  0 for a node without children.
 */
int graph_leafCount(graphNode *node);

/*
 * Writes the tree under start for one view as a DOT file.  withIds asks for
 * the identity attribute, bare for no attributes but the nodes' labels,
 * typedFlag selects typed (1) or untyped (0) children at the first level,
 * root is consulted for the rank separation (NULL: the first root).  0, or
 * -1 when start or path is missing or the file cannot be written.
 */
int graph_createDOT(graphNode *start, const char *path, int withIds, int view, int typedFlag, int bare,
                    graphRoot *root);

/* The nodes a layout write of the tree under start would write (hidden ones
 * left out), start included; a walk without the text. */
long graph_countDOT(graphNode *start, int view, int typedFlag);

/*
 * Lays out dotPath into xdotPath.  0 only when the tool ran, exited with
 * status 0 within the time limit and wrote xdotPath; -1 (logged) otherwise,
 * and then there is no file at xdotPath to load.
 */
int graph_genXDOT(const char *dotPath, const char *xdotPath);

/*
 * Starts a layout of dotPath into xdotPath (the old xdotPath removed first)
 * and returns at once: NULL (logged) when the tool cannot be started.  The
 * caller polls or waits for the process (platform.h) within the time limit,
 * kills it after, and loads xdotPath only after an exit status of 0 and with
 * the file present.  *commandLine (may be NULL) receives the command for the
 * caller's messages.  Any thread: it touches no model.
 */
plat_process *graph_startXDOT(const char *dotPath, const char *xdotPath, std::string *commandLine);

/*
 * Loads an xdot file into the model for one view; createMode 1 creates a
 * root and its nodes from the file (a snapshot view's first load).  0 when
 * the whole file parsed, -1 otherwise.
 */
int graph_loadXDOT(const char *xdotPath, int view, int createMode, graphRoot **root);

/*
 * Converts a DOT file for a snapshot: type "dot" is a file copy made here,
 * any other type (svg, gif, jpg, ...) a run of the tool.  The output is
 * never written through a symbolic link.  0, or -1 (logged).
 */
int graph_makeSnapshot(const char *dotPath, const char *outPath, const char *type);

/* The layout tool's absolute path (looked up on PATH on the first call), or
 * NULL when it is not installed. */
const char *graph_layoutTool(void);

/* How long one run of the tool may take before it is killed; 300 s unless
 * set.  Returns the previous limit.  Set it on the thread that starts the
 * layouts, never while one runs. */
int graph_setLayoutTimeLimit(int ms);
int graph_layoutTimeLimit(void);
