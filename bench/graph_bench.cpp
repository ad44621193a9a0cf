/*
 * Graph benchmarks: the xdot reader's parse rate on a generated layout of
 * 10,000 nodes and 10,000 edges written the way dot 2.43 writes it, and the
 * model's node add / find / remove rates at 100,000 nodes.  Prints figures.
 */
#include "framework/graph_model.h"
#include "framework/log.h"
#include "graph/xdot.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

graphNode *addNode(graphRoot *root, const char *label, graphNode *parent)
{
    nodeData d;
    memset(&d, 0, sizeof d);
    snprintf(d.label, sizeof d.label, "%s", label);
    graphNode *n = graph_addNode(&d, root);
    if (parent) {
        graphEdgeEnds ends = {parent, n};
        graph_addEdge(&ends, root);
    }
    return n;
}

void appendNode(std::string &out, graphNode *n, int i)
{
    char buf[1024];
    double x = 27 + (i % 400) * 72.5, y = 18 + (i / 400) * 108.0;
    snprintf(buf, sizeof buf,
             "\t\"%s\"\t[_draw_=\"c 7 -#000000 e %.2f %.0f 27 18 \",\n"
             "\t\t_ldraw_=\"F 14 11 -Times-Roman c 7 -#000000 T %.2f %.1f 0 52 %zu -%s \",\n"
             "\t\theight=0.5,\n\t\tpos=\"%.2f,%.0f\",\n\t\ttolvarId=%ld,\n\t\twidth=1.2277];\n",
             n->data.label, x, y, x, y + 3.7, strlen(n->data.label), n->data.label, x, y, graph_getNodeId(n));
    out += buf;
}

void appendEdge(std::string &out, graphEdge *e, int i)
{
    char buf[1024];
    double x = 27 + (i % 400) * 72.5, y = 36 + (i / 400) * 108.0;
    snprintf(buf, sizeof buf,
             "\t\"%s\" -> \"%s\"\t[_draw_=\"c 7 -#000000 B 4 %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f \",\n"
             "\t\t_hdraw_=\"S 5 -solid c 7 -#000000 C 7 -#000000 P 3 %.2f %.2f %.2f %.2f %.2f %.2f \",\n"
             "\t\tpos=\"e,%.3f,%.2f %.3f,%.3f %.3f,%.3f %.3f,%.3f %.3f,%.3f\",\n\t\ttolvarId=%ld];\n",
             e->from->data.label, e->to->data.label, x, y, x, y + 16, x, y + 42, x, y + 61, x + 3.5, y + 61,
             x, y + 71, x - 3.5, y + 61, x, y + 71, x, y, x, y + 16, x, y + 42, x, y + 61,
             graph_getEdgeId(e));
    out += buf;
}

double seconds(int64_t startMs)
{
    double s = (double)(plat_monotonicMs() - startMs) / 1000.0;
    return s > 0 ? s : 0.001;
}

void benchParse()
{
    graphRoot *root = graph_addRoot();
    graphNode *frame = addNode(root, "frame0", nullptr);
    graph_makeRoot(frame, root);
    std::vector<graphNode *> groups;
    for (int g = 0; g < 100; g++)
        groups.push_back(addNode(root, ("group " + std::to_string(g)).c_str(), frame));
    for (int i = 0; 1 + groups.size() + i < 10000; i++)
        addNode(root, ("wine " + std::to_string(i)).c_str(), groups[i % groups.size()]);
    /* One more edge so that there are as many edges as nodes. */
    graphEdgeEnds extra = {groups[0], groups[1]};
    graph_addEdge(&extra, root);

    std::string text = "digraph {\n\tgraph [_draw_=\"c 9 -#fffffe00 C 7 -#ffffff P 4 0 0 0 1 1 1 1 0 \",\n"
                       "\t\tbb=\"0,11000,29000,0\",\n\t\tranksep=1.00,\n\t\txdotversion=1.7\n\t];\n"
                       "\tnode [label=\"\\N\"];\n";
    int nodes = 0, edges = 0, i = 0;
    for (graphNode *n = root->firstNode; n; n = n->next)
        appendNode(text, n, i++), nodes++;
    i = 0;
    for (graphEdge *e = root->firstEdge; e; e = e->next)
        appendEdge(text, e, i++), edges++;
    text += "}\n";

    const int runs = 5;
    int64_t start = plat_monotonicMs();
    for (int r = 0; r < runs; r++) {
        graphRoot *into = root;
        if (xdot_parse_cq(text.data(), text.size(), nullptr, 1, 0, &into) != 1) {
            printf("xdot parse FAILED\n");
            return;
        }
    }
    double s = seconds(start);
    printf("xdot parse: %d nodes, %d edges, %.1f MB text: %.1f MB/s, %.0f nodes/s (%d runs)\n", nodes, edges,
           text.size() / 1e6, text.size() * runs / 1e6 / s, (double)nodes * runs / s, runs);
    graph_rmRoot(root);
}

void benchModel()
{
    const int count = 100000, groups = 1000, finds = 2000;
    graphRoot *root = graph_addRoot();
    graphNode *frame = addNode(root, "frame0", nullptr);
    graph_makeRoot(frame, root);
    std::vector<graphNode *> parents, all;
    all.reserve(count);

    int64_t start = plat_monotonicMs();
    for (int g = 0; g < groups; g++)
        parents.push_back(addNode(root, ("group " + std::to_string(g)).c_str(), frame));
    char label[32];
    for (int i = 0; i < count; i++) {
        snprintf(label, sizeof label, "wine %d", i);
        all.push_back(addNode(root, label, parents[i % groups]));
    }
    printf("model add: %d nodes with edges: %.0f nodes/s\n", count, count / seconds(start));

    start = plat_monotonicMs();
    int found = 0;
    for (int i = 0; i < finds; i++) {
        snprintf(label, sizeof label, "wine %d", (i * 7919) % count);
        found += graph_findNodeByLabel(label, root, 0) != nullptr;
    }
    printf("model find by label (linear walk of %d nodes): %.0f finds/s (%d found)\n", count + groups + 1,
           finds / seconds(start), found);

    start = plat_monotonicMs();
    found = 0;
    for (int i = 0; i < count; i++)
        found += graph_findNodeById(graph_getNodeId(all[i])) == all[i];
    printf("model find by identity: %.0f finds/s (%d found)\n", count / seconds(start), found);

    start = plat_monotonicMs();
    for (int i = 0; i < count; i++)
        graph_rmNode(all[i], root, 0);
    printf("model remove: %.0f nodes/s\n", count / seconds(start));
    graph_rmRoot(root);
}

} // namespace

int main()
{
    log_setMask("graph", LOG_ERR);
    graph_init(2);
    benchParse();
    benchModel();
    return 0;
}
