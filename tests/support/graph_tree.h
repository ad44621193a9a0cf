/*
 * Builds graph-model trees for tests: a node with its label under a parent
 * (none: a node of its own), in the given root.
 */
#pragma once

#include "framework/graph_model.h"

#include <cstring>

inline graphNode *addTreeNode(graphRoot *root, const char *label, graphNode *parent, int type = 0)
{
    nodeData d;
    memset(&d, 0, sizeof d);
    strncpy(d.label, label, GRAPH_LABEL_MAX);
    d.type = type;
    graphNode *n = graph_addNode(&d, root);
    if (n && parent) {
        graphEdgeEnds ends = {parent, n};
        graph_addEdge(&ends, root);
    }
    return n;
}
