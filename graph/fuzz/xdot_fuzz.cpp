/*
 * libFuzzer target for the xdot reader: any bytes, read against a small live
 * model in both load modes.  Built by scripts/fuzz with clang, not by CMake.
 */
#include "framework/log.h"
#include "graph/xdot.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

graphRoot *mainRoot;

void buildModel()
{
    graph_init(2);
    log_setMask("graph", 0);
    log_setMask("keyvalue", 0);
    mainRoot = graph_addRoot();
    const char *labels[] = {"frame0", "a", "b", "wine (2)|x", "Red Wine"};
    graphNode *parent = nullptr;
    for (const char *label : labels) {
        nodeData d;
        memset(&d, 0, sizeof d);
        strncpy(d.label, label, GRAPH_LABEL_MAX);
        graphNode *n = graph_addNode(&d, mainRoot);
        if (parent) {
            graphEdgeEnds ends = {parent, n};
            graph_addEdge(&ends, mainRoot);
        } else {
            graph_makeRoot(n, mainRoot);
        }
        parent = n;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!mainRoot)
        buildModel();
    if (size == 0)
        return 0;
    /* The first byte picks the mode and view; the rest is the text, copied so
     * that any read past its end is caught. */
    int createMode = data[0] & 1, view = 1 + ((data[0] >> 1) & 7);
    std::vector<char> text(data + 1, data + size);
    graphRoot *root = createMode ? nullptr : mainRoot;
    xdot_parse_cq(text.data(), text.size(), nullptr, view, createMode, &root);
    /* Every input starts from the same model: snapshot roots go, and so do
     * the nodes and edges that create-mode statements without a graph
     * statement added to the first root.  Memory stays flat. */
    while (graph_rootOf(nullptr))
        graph_rmRoot(graph_rootOf(nullptr));
    mainRoot = nullptr;
    return 0;
}
