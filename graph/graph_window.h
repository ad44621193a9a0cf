/*
 * The graph view (GraphFe): the scrolling window on a main window's Graph
 * tab.  It writes its view's tree as DOT, has the layout tool lay it out and
 * loads the result (dot_layout.h), sizes its scroll area from the laid-out
 * bounding box at the current zoom, and lets the drawer paint and hit-test.
 * User input is reduced to virtual callbacks that a subclass fills in: the
 * main window makes MyGraph (graph_callbacks.h), whose callbacks reach the
 * plug-ins.
 *
 * Nodes and edges reach the callbacks as identity numbers (graph_getNodeId):
 * the window keeps no graphNode* across a release of the graph lock, since
 * the framework thread frees nodes whenever an instance goes.  A callback
 * that needs the node looks it up again under the lock (graph_findNodeById);
 * a number that no longer resolves is a node that is gone.
 *
 * A load writes the DOT file under the graph lock and hands the layout to
 * a layout job (layout_job.h) on a thread of its own, which lays a grouped
 * tree out group by group (layout_pieces.h): the window goes on
 * painting the last picture and answering the user while the tool runs.  A
 * finished job wakes the view with a queued event, and a timer keeps the
 * progress current: from a quarter second on, a strip at the top of the
 * view says that a layout is running and how far it is, with a Cancel
 * button (Escape does the same).  A new load cancels the running job.  When
 * the job is done the view loads its xdot file, unless the graph changed
 * since the write (graph_getLayoutStamp): that result is dropped, and the
 * reload the change asks for lays the graph out again.  A graph too large to
 * lay out, or to show at all (SetMostNodes), leaves a message on the strip
 * in place of a new picture.
 *
 * The graph lock: a reload takes it in exclusive mode and keeps it until the
 * drawer's next paint ends it; when no paint will follow (the view is not on
 * screen), the hold is ended at once, so the framework thread never waits
 * for a paint that never comes.  The write ends the caller's exclusive hold
 * (the job needs no lock), and the load of the finished layout takes it
 * again and keeps it to its paint the same way.  Main thread only.  Log
 * module "graphFe".
 */
#pragma once

#include "graph/graph_drawer.h"
#include "gui/bridge/window_api.h"

#include <cstdint>
#include <memory>
#include <string>
#include <wx/menu.h>
#include <wx/scrolwin.h>
#include <wx/timer.h>

namespace layout
{
class Job;
}

class GraphFe : public wxScrolledWindow, public GraphView
{
  public:
    enum { ZOOM_LEVELS = 11, MARGIN = 20 };

    /* Loads the view at once when both work-file paths are given. */
    GraphFe(wxWindow *parent, const char *dotPath, const char *xdotPath, const char *snapshotDotPath,
            int startNode, int graphId, int typedFlag, int isSnapshot);
    ~GraphFe() override;

    /* Writes the view and starts its layout, which loads when it is done;
     * false when no layout was started (the last good drawing stays). */
    bool LoadFileGraph(const char *dotPath, const char *xdotPath, const char *snapshotDotPath);
    /* A layout started by a load is neither loaded nor dropped yet. */
    bool LayoutRunning() const
    {
        return job != nullptr;
    }
    /* Ends the running layout; the last picture stays. */
    void CancelLayout();
    /* What the strip over the view says: the running layout's progress, or
     * why the last one gave no picture; empty when it is not shown. */
    wxString StatusText() const;
    /* Counts of finished layouts: loaded, and dropped for a changed graph. */
    int LayoutsLoaded() const
    {
        return loadedCount;
    }
    int LayoutsDropped() const
    {
        return droppedCount;
    }
    /* The strip's Cancel button in window pixels, as last painted (empty when none). */
    wxRect CancelButton() const
    {
        return cancelRect;
    }
    /* The most nodes a view lays out and draws (50,000 unless set; the
     * load and the first paint take about 10 us a node on this thread): a
     * larger graph is refused at once with a message on the strip.  Returns
     * the previous bound. */
    static long SetMostNodes(long nodes);
    /* The most runs of the tool at once in the last layout. */
    int LastLayoutProcesses() const
    {
        return lastProcesses;
    }
    void ReloadGraph();
    void RefreshGraph();
    void SetZoom(int index, bool keepScrollbars);
    void AdjustScrollbarsToGraphSize();
    void ClearSelection();
    /* The snapshot export: "dot" is a copy of the bare DOT text, other types are converted.  It takes the
     * graph lock itself for the write only: a caller that holds it across the call keeps the framework
     * thread waiting while the tool converts. */
    void DumpGraph(const char *outputPath, const char *type);
    void PaintGraph(wxDC &dc);

    /* GraphView */
    wxWindow *ViewWindow() override
    {
        return this;
    }
    wxPoint LastDoubleClick() const override
    {
        return lastDClick;
    }
    ProgressSlot &Progress() override
    {
        return progress;
    }

    int ZoomIndex() const
    {
        return zoomIndex;
    }
    tvr::GraphDrawer &Drawer()
    {
        return drawer;
    }
    graphRoot *Root() const
    {
        return root;
    }

    wxMenu *zoomMenu = nullptr; /* the owner's Zoom submenu */
    int zoomFirstId = 6027;

  protected:
    /* The callbacks, with identity numbers. */
    virtual void cbClickNode(long node, bool on);
    virtual void cbClickEdge(long edge, bool on);
    virtual void cbDclickNode(long node);
    virtual void cbDclickEdge(long edge);
    virtual void cbPopupMenuNode(long node, wxMenu *menu);
    virtual void cbPopupMenuEdge(long edge, wxMenu *menu);
    virtual void cbPopupMenuMultiNode(long node, wxMenu *menu);
    virtual void cbPopupMenuMultiEdge(long edge, wxMenu *menu);
    virtual void cbPopupMenuSelection(long node, int id);
    virtual void cbClearSelection();
    /* Shows the popup menu at a window position; returns when it closes. */
    virtual void ShowPopup(wxMenu *menu, const wxPoint &pos);

    int graphId;
    int isSnapshot;
    int startNode; /* plug id; negative: the root node of root (or of the main graph) */
    int typedFlag;
    long popupNode = 0;
    wxMenu *popupMenu = nullptr;

  private:
    void OnPaint(wxPaintEvent &event);
    void OnLayoutTimer(wxTimerEvent &event);
    /* Loads, drops or reports the job's result. */
    void FinishLayout();
    void EndJob();
    bool StripShown() const;
    void PaintStrip(wxDC &dc);
    /* "-" and "=" (and the keypad's minus and plus) zoom, Escape cancels a running layout; every other key goes
     * on to the menus. */
    void OnKeyDown(wxKeyEvent &event);
    void OnLeftDown(wxMouseEvent &event);
    void OnLeftDClick(wxMouseEvent &event);
    void OnRightDown(wxMouseEvent &event);
    void OnPopupSelection(wxCommandEvent &event);
    graphNode *StartNode(bool dump) const;
    bool HitTest(const wxPoint &windowPos, long *node, long *edge);
    /* Ends the exclusive hold a reload took when no paint will end it. */
    void ReleaseHoldIfHidden();

    tvr::GraphDrawer drawer;
    std::string dotPath, xdotPath;
    static const int zoomTable[ZOOM_LEVELS];
    int zoomIndex = 4;
    wxPoint lastDClick = wxPoint(0, 0);
    bool firstLoad = true;
    graphRoot *root = nullptr; /* a snapshot view's own root */
    ProgressSlot progress;
    wxEvtHandler layoutWaker; /* receives the job's wake-up */
    std::unique_ptr<layout::Job> job;
    uint32_t jobStamp = 0;   /* graph_getLayoutStamp at the write */
    bool jobCreates = false; /* a snapshot's first load: the file makes the nodes */
    int64_t jobStarted = 0;  /* plat_monotonicMs */
    wxTimer layoutTimer;
    wxString notice;   /* why the last layout gave no picture */
    wxRect cancelRect; /* the strip's Cancel button, window pixels */
    int loadedCount = 0, droppedCount = 0, lastProcesses = 0;
    static long mostNodes;

    wxDECLARE_EVENT_TABLE();
};
