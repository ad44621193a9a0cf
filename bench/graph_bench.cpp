/*
 * Graph benchmarks.  Prints figures; each rate comes with a ratio against a
 * plain baseline measured in the same run on the same data, which says more
 * than the rate on a machine whose load changes.
 *
 *  - The xdot reader (scanner, parser and the model's attribute and drawing
 *    records) on a generated layout of 10,000 nodes and 10,000 edges written
 *    the way dot 2.43 writes it (quotes inside names written as \", long
 *    texts broken by line continuations), and on a real layout by `dot` when
 *    it is installed.  Baselines: a copy of the same bytes into a fresh
 *    buffer, and a plain scan that finds every quoted text and counts the
 *    blanks between them (no token, no parser, no model).
 *  - The model at 100,000 nodes: add, find by label (a linear walk) against a
 *    strcmp walk over the same labels in a plain array, find by identity
 *    against a std::unordered_map lookup, remove.
 *
 * Every figure is the median of several interleaved runs.
 */
#include "framework/graph_model.h"
#include "framework/log.h"
#include "graph/xdot.h"
#include "platform/platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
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

/* A name as dot writes it inside quotes. */
std::string quoted(const char *text)
{
    std::string out;
    for (; *text; text++) {
        if (*text == '"')
            out += '\\';
        out += *text;
    }
    return out;
}

void appendNode(std::string &out, graphNode *n, int i)
{
    char buf[1024];
    double x = 27 + (i % 400) * 72.5, y = 18 + (i / 400) * 108.0;
    snprintf(buf, sizeof buf,
             "\t\"%s\"\t[_draw_=\"c 7 -#000000 e %.2f %.0f 27 18 \",\n"
             "\t\t_ldraw_=\"F 14 11 -Times-Roman c 7 -#000000 T %.2f %.1f 0 52 %zu -%s \",\n"
             "\t\theight=0.5,\n\t\tpos=\"%.2f,%.0f\",\n\t\ttolvarId=%ld,\n\t\twidth=1.2277];\n",
             quoted(n->data.label).c_str(), x, y, x, y + 3.7, strlen(n->data.label),
             quoted(n->data.label).c_str(), x, y, graph_getNodeId(n));
    out += buf;
}

/* Half the edges run far across a wide layout: seven-point splines whose
   coordinates pass a million, which dot breaks over two lines. */
void appendEdge(std::string &out, graphEdge *e, int i)
{
    char buf[1024];
    double x = 27 + (i % 400) * 72.5, y = 36 + (i / 400) * 108.0;
    std::string from = quoted(e->from->data.label), to = quoted(e->to->data.label);
    if (i % 2) {
        double far = 1254265.34 - i * 11.5;
        snprintf(
            buf, sizeof buf,
            "\t\"%s\" -> \"%s\"\t[_draw_=\"c 7 -#000000 B 7 %.2f 19.01 %.2f 19.83 %.2f 56.57 %.2f 108 "
            "%.2f 113.79 %.2f 123.93 %.2f \\\n124.92 \",\n"
            "\t\t_hdraw_=\"S 5 -solid c 7 -#000000 C 7 -#000000 P 3 %.2f 127.98 %.2f 134.92 %.2f 127.29 \",\n"
            "\t\tpos=\"e,%.0f,134.92 %.0f,19.009 %.0f,19.831 %.0f,56.573 %.0f,108 %.0f,113.79 %.0f,\\\n"
            "123.93 %.0f,124.92\",\n\t\ttolvarId=%ld];\n",
            from.c_str(), to.c_str(), far, far - 2623.4, far - 120588.27, far - 215171.45, far - 225826.13,
            far - 239012.49, far - 240293.26, far - 240290, far - 240300, far - 240310, far - 240300, far,
            far - 2623, far - 120588, far - 215171, far - 225826, far - 239012, far - 240293,
            graph_getEdgeId(e));
    } else {
        snprintf(
            buf, sizeof buf,
            "\t\"%s\" -> \"%s\"\t[_draw_=\"c 7 -#000000 B 4 %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f \",\n"
            "\t\t_hdraw_=\"S 5 -solid c 7 -#000000 C 7 -#000000 P 3 %.2f %.2f %.2f %.2f %.2f %.2f \",\n"
            "\t\tpos=\"e,%.3f,%.2f %.3f,%.3f %.3f,%.3f %.3f,%.3f %.3f,%.3f\",\n\t\ttolvarId=%ld];\n",
            from.c_str(), to.c_str(), x, y, x, y + 16, x, y + 42, x, y + 61, x + 3.5, y + 61, x, y + 71,
            x - 3.5, y + 61, x, y + 71, x, y, x, y + 16, x, y + 42, x, y + 61, graph_getEdgeId(e));
    }
    out += buf;
}

double seconds(int64_t startMs)
{
    double s = (double)(plat_monotonicMs() - startMs) / 1000.0;
    return s > 0 ? s : 0.001;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

size_t sink; /* keeps the baselines' results alive */

/* Baseline: the same bytes copied into a fresh buffer. */
double timeCopy(const std::string &text)
{
    double t = now();
    char *copy = (char *)malloc(text.size());
    memcpy(copy, text.data(), text.size());
    sink += (unsigned char)copy[text.size() / 2];
    free(copy);
    return now() - t;
}

/* Baseline: every quoted text found (a backslash steps over the next byte)
 * and the blanks between them counted; nothing is copied or built. */
double timeScan(const std::string &text)
{
    double t = now();
    const char *p = text.data(), *end = p + text.size();
    size_t quoted = 0, blanks = 0;
    while (p < end) {
        char c = *p++;
        if (c == '"') {
            while (p < end && *p != '"')
                p += *p == '\\' ? 2 : 1;
            p++;
            quoted++;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            blanks++;
        }
    }
    sink += quoted + blanks;
    return now() - t;
}

/* The reader into the model's view 1; a negative time when the parse failed. */
double timeReader(const std::string &text, graphRoot *root)
{
    double t = now();
    graphRoot *into = root;
    int result = xdot_parse_cq(text.data(), text.size(), nullptr, 1, 0, &into);
    double s = now() - t;
    return result == 1 ? s : -1;
}

void reportParse(const char *what, const std::string &text, graphRoot *root)
{
    const int runs = 7;
    std::vector<double> reader, copy, scan;
    for (int r = 0; r < runs; r++) {
        double t = timeReader(text, root);
        if (t < 0) {
            printf("%s: xdot parse FAILED\n", what);
            return;
        }
        reader.push_back(t);
        copy.push_back(timeCopy(text));
        scan.push_back(timeScan(text));
    }
    double mb = text.size() / 1e6, r = median(reader), c = median(copy), s = median(scan);
    printf("%s (%.1f MB):\n", what, mb);
    printf("  reader %7.1f MB/s   copy %7.0f MB/s   plain scan %6.0f MB/s   (medians of %d runs)\n", mb / r,
           mb / c, mb / s, runs);
    printf("  reader time = %.1f x the plain scan, %.0f x the copy\n", r / s, r / c);
}

/* frame0, 99 groups and 9,900 wines (10,000 nodes); every third wine's name
 * holds quotes. */
void buildCellar(graphRoot *root)
{
    graphNode *frame = addNode(root, "frame0", nullptr);
    graph_makeRoot(frame, root);
    std::vector<graphNode *> groups;
    for (int g = 0; g < 99; g++)
        groups.push_back(addNode(root, ("group " + std::to_string(g)).c_str(), frame));
    char name[32];
    for (int i = 0; i < 9900; i++) {
        snprintf(name, sizeof name, i % 3 ? "wine %d" : "Pin \"%d\"", i);
        addNode(root, name, groups[(size_t)i % groups.size()]);
    }
}

std::string generatedLayout(graphRoot *root)
{
    std::string text = "digraph {\n\tgraph [_draw_=\"c 9 -#fffffe00 C 7 -#ffffff P 4 0 0 0 1 1 1 1 0 \",\n"
                       "\t\tbb=\"0,11000,29000,0\",\n\t\tranksep=1.00,\n\t\txdotversion=1.7\n\t];\n"
                       "\tnode [label=\"\\N\"];\n";
    int i = 0;
    for (graphNode *n = root->firstNode; n; n = n->next)
        appendNode(text, n, i++);
    i = 0;
    for (graphEdge *e = root->firstEdge; e; e = e->next)
        appendEdge(text, e, i++);
    return text + "}\n";
}

/* The same cellar laid out by dot (nslimit=0 keeps its run to seconds);
 * empty when dot is not installed or fails. */
std::string realLayout(graphRoot *root)
{
    char dot[4096], dir[4096];
    if (plat_findProgram("dot", dot, sizeof dot) != 0 ||
        plat_makePrivateDir("graph-bench", dir, sizeof dir) != 0)
        return "";
    std::string in = std::string(dir) + "/tolvar500.dot", out = std::string(dir) + "/tolvar500.xdot";
    std::string text = "digraph  {\n     ranksep=1.00;\n     nslimit=0;\n";
    for (graphNode *n = root->firstNode; n; n = n->next)
        text += "     \"" + quoted(n->data.label) + "\" [\"tolvarId\"=\"" +
                std::to_string(graph_getNodeId(n)) + "\"];\n";
    for (graphEdge *e = root->firstEdge; e; e = e->next)
        text += "     \"" + quoted(e->from->data.label) + "\" -> \"" + quoted(e->to->data.label) +
                "\" [\"tolvarId\"=\"" + std::to_string(graph_getEdgeId(e)) + "\"];\n";
    std::ofstream(in) << text << "}\n";
    std::string o = "-o" + out;
    char *argv[] = {(char *)"dot", (char *)"-y", (char *)"-Txdot", &o[0], &in[0], nullptr};
    plat_process *p = plat_processStart(dot, argv, nullptr);
    int code = -1;
    if (!p || plat_processWait(p, 600000, &code) != 0 || code != 0)
        return "";
    std::ifstream f(out, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    remove(in.c_str());
    remove(out.c_str());
    return ss.str();
}

void benchParse()
{
    graphRoot *root = graph_addRoot();
    buildCellar(root);
    reportParse("xdot reader, generated layout of 10,000 nodes and 9,999 edges", generatedLayout(root), root);
    std::string real = realLayout(root);
    if (real.empty())
        printf("xdot reader, real dot layout: skipped (dot not found or failed)\n");
    else
        reportParse("xdot reader, the same cellar laid out by dot", real, root);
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

    /* Baselines: the same labels in a plain array walked with strcmp, and
       the same identities in a std::unordered_map. */
    std::vector<const char *> labels;
    std::unordered_map<long, graphNode *> byId;
    for (graphNode *n = root->firstNode; n; n = n->next) {
        labels.push_back(n->data.label);
        byId.emplace(graph_getNodeId(n), n);
    }
    std::vector<double> model, plain, modelId, plainId;
    int found = 0, plainFound = 0;
    for (int run = 0; run < 5; run++) {
        double t = now();
        for (int i = 0; i < finds; i++) {
            snprintf(label, sizeof label, "wine %d", (i * 7919) % count);
            found += graph_findNodeByLabel(label, root, 0) != nullptr;
        }
        model.push_back(now() - t);
        t = now();
        for (int i = 0; i < finds; i++) {
            snprintf(label, sizeof label, "wine %d", (i * 7919) % count);
            for (const char *l : labels)
                if (strcmp(l, label) == 0) {
                    plainFound++;
                    break;
                }
        }
        plain.push_back(now() - t);
        t = now();
        for (int i = 0; i < count; i++)
            found += graph_findNodeById(graph_getNodeId(all[i])) == all[i];
        modelId.push_back(now() - t);
        t = now();
        for (int i = 0; i < count; i++) {
            auto it = byId.find(graph_getNodeId(all[i]));
            plainFound += it != byId.end() && it->second == all[i];
        }
        plainId.push_back(now() - t);
    }
    printf("model find by label (linear walk of %d nodes): %.0f finds/s = %.2f x the time of a strcmp walk "
           "over a plain array\n",
           count + groups + 1, finds / median(model), median(model) / median(plain));
    printf("model find by identity: %.0f finds/s = %.2f x the time of a std::unordered_map lookup\n",
           count / median(modelId), median(modelId) / median(plainId));
    sink += (size_t)found + (size_t)plainFound;

    start = plat_monotonicMs();
    for (int i = 0; i < count; i++)
        graph_rmNode(all[i], root, 0);
    printf("model remove: %.0f nodes/s\n", count / seconds(start));
    graph_rmRoot(root);
}

} // namespace

/* graph_bench [parse|model]: both when no argument is given. */
int main(int argc, char **argv)
{
    log_setMask("graph", LOG_ERR);
    graph_init(2);
    const char *only = argc > 1 ? argv[1] : "";
    if (strcmp(only, "model") != 0)
        benchParse();
    if (strcmp(only, "parse") != 0)
        benchModel();
    return sink == 0; /* never: the baselines found something */
}
