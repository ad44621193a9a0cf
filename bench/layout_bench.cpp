/*
 * The Graph tab's pipeline on a cellar of 1,000 and of 10,000 wines grouped
 * two levels deep (10 countries, 10 regions each, the wines spread over the
 * regions): the DOT write, the layout by `dot` in one run, the xdot load and
 * the first paint, each on its own line, then our share of the whole beside
 * the tool's.
 *
 * The paint goes through an anti-aliased wxGCDC into a 1600 x 1000 memory
 * bitmap at 100 %, as the window's first paint does.  Then the same tree is
 * reloaded through a graph view (not on screen) while a second thread takes
 * the graph lock for a moment every millisecond, as the framework thread's
 * actions do, and the longest of its waits is printed beside the reload's
 * time: the view lets the lock go while the tool runs.
 *
 * Then a graph view on screen is driven through a reload of 1,000, 10,000
 * and 100,000 wines grouped two levels deep and one level deep (10
 * countries), as the main window reloads it, with the event loop running: a
 * line per case gives the time from the reload's start to the new picture
 * painted, the longest time the event loop went without running a timer
 * event posted every 10 ms, and the most runs of `dot` at once.  Needs a
 * display (run it under xvfb-run) and `dot` on PATH.
 *
 *   layout_bench [wines ...]      default: 1000 10000 (the pipeline lines)
 *   layout_bench --window [wines ...]   only the window cases (default 1000 10000 100000)
 *   LAYOUT_BENCH_MOST_NODES=n         the view's bound on nodes (GraphFe::SetMostNodes)
 *   LAYOUT_BENCH_PAUSE_MS=ms          after each case, shows the picture at 25 % that long
 */
#include "bench/bench_support.h"
#include "framework/graph_model.h"
#include "framework/log.h"
#include "graph/dot_layout.h"
#include "graph/graph_drawer.h"
#include "graph/graph_window.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/dcgraph.h>
#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/timer.h>

namespace
{

graphNode *addNode(graphRoot *root, const std::string &label, graphNode *parent)
{
    nodeData d;
    memset(&d, 0, sizeof d);
    strncpy(d.label, label.c_str(), GRAPH_LABEL_MAX);
    graphNode *n = graph_addNode(&d, root);
    if (parent) {
        graphEdgeEnds ends = {parent, n};
        graph_addEdge(&ends, root);
    }
    return n;
}

/* Wine names share long prefixes, as a cellar's do.  Two levels: 10
 * countries of 10 regions each; one level: the 10 countries. */
graphRoot *buildCellar(int wines, int levels = 2)
{
    graphRoot *root = graph_addRoot();
    graphNode *cellar = addNode(root, "Cellar", nullptr);
    graph_makeRoot(cellar, root);
    std::vector<graphNode *> groups;
    for (int c = 0; c < 10; c++) {
        graphNode *country = addNode(root, "Country " + std::to_string(c), cellar);
        if (levels < 2)
            groups.push_back(country);
        for (int r = 0; levels >= 2 && r < 10; r++)
            groups.push_back(addNode(root, "Region " + std::to_string(c) + "." + std::to_string(r), country));
    }
    for (int w = 0; w < wines; w++)
        addNode(root, "Ch\xc3\xa2teau du Bois " + std::to_string(w), groups[(size_t)w % groups.size()]);
    return root;
}

double msSince(int64_t start)
{
    return (double)(plat_monotonicMs() - start);
}

/* The framework thread's side of a reload: the graph lock taken and given
 * back every millisecond; the longest wait for it is kept. */
std::atomic<bool> probeStop{false};
std::atomic<int64_t> probeLongest{0};

void *lockProbe(void *)
{
    while (!probeStop) {
        int64_t t = plat_monotonicMs();
        graph_lock(0);
        graph_unlock(0);
        probeLongest = std::max<int64_t>(probeLongest, plat_monotonicMs() - t);
        plat_sleepMs(1);
    }
    return nullptr;
}

/* A reload of the same tree through a graph view that is not on screen. */
void reloadThroughView(int wines, const std::string &dotPath, const std::string &xdotPath)
{
    wxFrame *frame = new wxFrame(nullptr, wxID_ANY, "layout_bench");
    GraphFe *view = new GraphFe(frame, nullptr, nullptr, nullptr, -1, 1, 0, 0);
    probeStop = false;
    probeLongest = 0;
    plat_thread *probe = plat_threadCreate(lockProbe, nullptr);
    int64_t t = plat_monotonicMs();
    bool loaded = view->LoadFileGraph(dotPath.c_str(), xdotPath.c_str(), nullptr);
    while (loaded && view->LayoutRunning()) {
        wxTheApp->Yield(true);
        plat_sleepMs(1);
    }
    loaded = loaded && view->LayoutsLoaded() == 1;
    double reload = msSince(t);
    probeStop = true;
    plat_threadJoin(probe, nullptr);
    frame->Destroy();
    wxTheApp->ProcessIdle();
    if (!loaded) {
        fprintf(stderr, "reload failed\n");
        exit(1);
    }
    printf(
        "%6d wines: reload      %9.1f ms, the framework thread waited at most %.1f ms for the graph lock\n",
        wines, reload, (double)probeLongest);
}

void run(int wines, const std::string &dir)
{
    graphRoot *root = buildCellar(wines);
    std::string dotPath = dir + "/tolvar500.dot", xdotPath = dir + "/tolvar500.xdot";
    graph_lock(1);

    int64_t t = plat_monotonicMs();
    if (graph_createDOT(graph_getRoot(root), dotPath.c_str(), 1, 1, 0, 0, root) != 0) {
        fprintf(stderr, "DOT write failed\n");
        exit(1);
    }
    double write = msSince(t);

    t = plat_monotonicMs();
    if (graph_genXDOT(dotPath.c_str(), xdotPath.c_str()) != 0) {
        fprintf(stderr, "layout failed\n");
        exit(1);
    }
    double layout = msSince(t);

    t = plat_monotonicMs();
    graphRoot *r = root;
    if (graph_loadXDOT(xdotPath.c_str(), 1, 0, &r) != 0) {
        fprintf(stderr, "xdot load failed\n");
        exit(1);
    }
    double load = msSince(t);

    wxBitmap bitmap(1600, 1000, 24);
    t = plat_monotonicMs();
    {
        wxMemoryDC memory(bitmap);
        wxGCDC dc(memory);
        tvr::GraphDrawer drawer;
        drawer.left = drawer.top = 20;
        drawer.Draw(&dc, -1, 1, 0, root); /* ends the exclusive hold */
    }
    double paint = msSince(t);

    double ours = write + load + paint, total = ours + layout;
    printf("%6d wines: DOT write   %9.1f ms\n", wines, write);
    printf("%6d wines: dot layout  %9.1f ms\n", wines, layout);
    printf("%6d wines: xdot load   %9.1f ms\n", wines, load);
    printf("%6d wines: first paint %9.1f ms\n", wines, paint);
    printf("%6d wines: ours %.1f ms (%.1f %%), the tool's %.1f ms (%.1f %%) of %.1f ms\n", wines, ours,
           100.0 * ours / total, layout, 100.0 * layout / total, total);
    reloadThroughView(wines, dotPath, xdotPath);
    fflush(stdout);
    graph_rmRoot(root);
}

/* The longest gap between the ticks of a 10 ms timer: how long the event
 * loop went without running a pending event. */
class StallMeter : public wxTimer
{
  public:
    void Notify() override
    {
        int64_t now = plat_monotonicMs();
        if (last)
            longest = std::max(longest, now - last);
        last = now;
    }
    int64_t last = 0, longest = 0;
};

/* A reload of a view on screen, as the main window makes it, with the event
 * loop running until the new picture has been painted. */
void reloadOnScreen(int wines, int levels, const std::string &dir)
{
    graphRoot *root = buildCellar(wines, levels);
    std::string dotPath = dir + "/tolvar500.dot", xdotPath = dir + "/tolvar500.xdot";
    wxFrame *frame = new wxFrame(nullptr, wxID_ANY, "layout_bench", wxDefaultPosition, wxSize(1000, 700));
    GraphFe *view = new GraphFe(frame, nullptr, nullptr, nullptr, -1, 1, 0, 0);
    view->SetScrollRate(10, 10);
    frame->Show();
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    while (loop.Pending())
        loop.Dispatch();

    int64_t start = 0, shown = 0;
    bool failed = false, exitQueued = false;
    view->Bind(wxEVT_PAINT, [&](wxPaintEvent &event) {
        event.Skip();
        if (start && !shown && !exitQueued && !view->LayoutRunning())
            /* runs after this paint has drawn the new picture */
            exitQueued = true, view->CallAfter([&] {
                shown = plat_monotonicMs();
                loop.Exit();
            });
    });
    StallMeter meter;
    meter.Start(10);
    view->CallAfter([&] {
        start = plat_monotonicMs();
        graph_lock(1); /* as the main window does before a reload */
        if (!view->LoadFileGraph(dotPath.c_str(), xdotPath.c_str(), nullptr) || !view->LayoutRunning())
            failed = true, loop.Exit();
    });
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
        if (start && !view->LayoutRunning() && view->LayoutsLoaded() == 0)
            failed = true, loop.Exit(); /* refused or failed: the strip says why */
    });
    watch.Start(50);
    loop.Run();
    meter.Stop();
    watch.Stop();
    int64_t end = shown ? shown : plat_monotonicMs();
    if (failed)
        printf("layout: wines=%d levels=%d refused_ms=%lld longest_gui_stall_ms=%lld dot_processes=%d (%s)\n",
               wines, levels, (long long)(end - start), (long long)meter.longest, view->LastLayoutProcesses(),
               (const char *)view->StatusText().utf8_str());
    else
        printf("layout: wines=%d levels=%d shown_ms=%lld longest_gui_stall_ms=%lld dot_processes=%d\n", wines,
               levels, (long long)(end - start), (long long)meter.longest, view->LastLayoutProcesses());
    fflush(stdout);
    if (const char *pause = getenv("LAYOUT_BENCH_PAUSE_MS")) {
        /* A look at the picture: at 25 %, scrolled to the middle, for an outside screenshot. */
        view->SetZoom(1, false);
        int w = 0, h = 0;
        view->GetVirtualSize(&w, &h);
        view->Scroll((w - view->GetClientSize().x) / 2 / 10, 0);
        wxGUIEventLoop look;
        wxTimer done;
        done.Bind(wxEVT_TIMER, [&](wxTimerEvent &) { look.Exit(); });
        done.StartOnce(atoi(pause));
        look.Run();
    }
    frame->Destroy();
    wxTheApp->ProcessIdle();
    graph_rmRoot(root);
}

} // namespace

int main(int argc, char **argv)
{
    log_setMask("graph", LOG_ERR);
    log_setMask("graphDrawer", LOG_ERR);
    graph_init(2);
    graph_setLayoutTimeLimit(30 * 60 * 1000);
    if (!graph_layoutTool()) {
        fprintf(stderr, "layout_bench: dot is not installed\n");
        return 1;
    }
    int wxArgc = 1;
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(wxArgc, argv)) {
        fprintf(stderr, "layout_bench: no display (run it under xvfb-run)\n");
        return 1;
    }
    char dir[4096];
    if (plat_makePrivateDir("layout_bench", dir, sizeof dir) != 0) {
        fprintf(stderr, "layout_bench: no work folder\n");
        return 1;
    }
    /* LAYOUT_BENCH_MOST_NODES: the view's bound, to see what a larger graph would cost. */
    if (const char *most = getenv("LAYOUT_BENCH_MOST_NODES"))
        GraphFe::SetMostNodes(atol(most));
    bool windowOnly = argc > 1 && strcmp(argv[1], "--window") == 0;
    if (windowOnly) {
        argv[1] = argv[0];
        argc--;
        argv++;
    }
    std::vector<int> sizes = benchSizes(argc, argv, {1000, 10000});
    for (int wines : windowOnly ? std::vector<int>() : sizes)
        run(wines, dir);
    std::vector<int> windowSizes =
        windowOnly ? benchSizes(argc, argv, {1000, 10000, 100000}) : std::vector<int>{1000, 10000, 100000};
    graph_setLayoutTimeLimit(300 * 1000);
    for (int wines : windowSizes)
        for (int levels : {2, 1})
            reloadOnScreen(wines, levels, dir);
    wxEntryCleanup();
    return 0;
}
