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
 * The graph lock: a reload takes it in exclusive mode and keeps it until the
 * drawer's next paint ends it; when no paint will follow (the view is not on
 * screen), the hold is ended at once, so the framework thread never waits
 * for a paint that never comes.  While the layout tool runs, between the
 * DOT write and the load, the reload lets the lock go (the caller's
 * exclusive hold included) and takes it back exclusively before it loads:
 * the framework thread is not stopped for the length of a layout.  A caller
 * that also holds the lock in shared mode across a reload keeps the
 * framework thread waiting through the run.  Main thread only.  Log module
 * "graphFe".
 */
#pragma once

#include "graph/graph_drawer.h"
#include "gui/bridge/window_api.h"

#include <string>
#include <wx/menu.h>
#include <wx/scrolwin.h>

class GraphFe : public wxScrolledWindow, public GraphView
{
  public:
    enum { ZOOM_LEVELS = 11, MARGIN = 20 };

    /* Loads the view at once when both work-file paths are given. */
    GraphFe(wxWindow *parent, const char *dotPath, const char *xdotPath, const char *snapshotDotPath,
            int startNode, int graphId, int typedFlag, int isSnapshot);
    ~GraphFe() override;

    /* Writes, lays out and loads the view; false when nothing was loaded
     * (the last good drawing stays). */
    bool LoadFileGraph(const char *dotPath, const char *xdotPath, const char *snapshotDotPath);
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
    /* "-" and "=" (and the keypad's minus and plus) zoom; every other key goes on to the menus. */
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

    wxDECLARE_EVENT_TABLE();
};
