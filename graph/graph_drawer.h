/*
 * The graph drawer: paints one view of the graph model onto a device
 * context (the graph window hands it an anti-aliased wxGCDC) and answers
 * which node or edge lies under a point.  It draws only what the layout put
 * into each record's drawInfo: a node's ellipse and label, an edge's spline,
 * arrowhead and label.  While drawing it keeps, per drawn node or edge and
 * view, a hitTest record with the geometry the hit tests use; the record
 * lives with the drawInfo in the model, which frees it.
 *
 * Nothing here keeps a graphNode* or graphEdge* across a release of the
 * graph lock: the framework thread frees nodes whenever an instance goes.
 * The start node is kept as the plug id (or root) it came from, the
 * selection and the hit results as identity numbers (graph_getNodeId,
 * graph_getEdgeId, never reused); the caller resolves a number again under
 * the lock (graph_findNodeById), and a number that no longer resolves is a
 * record that is gone.
 *
 * A paint draws only what lies on the device (with a margin); the hit
 * records of everything are made all the same.
 *
 * Draw takes the graph lock in exclusive mode and ends it (so it also ends
 * the hold the window took before a reload); the hit tests and the graph
 * size take it in shared mode.  GUI thread only.  Log module "graphDrawer".
 */
#pragma once

#include "framework/graph_model.h"

#include <string>
#include <vector>
#include <wx/dc.h>
#include <wx/font.h>
#include <wx/gdicmn.h>

/* One per drawn node or edge and view: the drawInfo's user data. */
struct hitTest {
    long id;      /* identity number of the node or edge it was drawn for */
    wxRect shape; /* node: the ellipse's rectangle; edge: the spline's bounding box */
    wxRect label;
    wxRect arrow;
    int splineCount;
    wxPoint *spline; /* owned */
    int polyCount;
    wxPoint *poly; /* owned */
};

namespace tvr
{

class GraphDrawer
{
  public:
    GraphDrawer();
    virtual ~GraphDrawer();

    /* Paints the view from the root's root node (root given), from the node
     * of the plug instance startPlugId, or with a negative startPlugId from
     * the main graph's root node. */
    void Draw(wxDC *dc, int startPlugId, int view, int typedFlag, graphRoot *root);

    /*
     * The node or edge under a point in device pixels, relative to the
     * drawing origin and unscrolled, as of the last paint.  true with exactly
     * one of *nodeId and *edgeId set (the other 0); false when nothing is hit.
     */
    bool GetObjectAtPoint(int x, int y, int view, long *nodeId, long *edgeId, int typedFlag);

    /* The laid-out bounding box of the view ("bb"); (0, 0, 1, 1) without one. */
    wxRect GetGraphSize(int view);

    /* The selection, by identity number.  Deselect with 0 clears the list. */
    void SelectNode(long nodeId);
    void SelectEdge(long edgeId);
    void DeselectNode(long nodeId);
    void DeselectEdge(long edgeId);
    bool IsNodeSelected(long nodeId) const;
    bool IsEdgeSelected(long edgeId) const;
    bool IsMultiSelection() const;

    int scale;     /* percent, 100 at construction; set by the window */
    int top, left; /* device origin of the drawing; set by the window before each paint */

    /* The colour blend of a selected object: each of red, green and blue
     * moved amount/255 of the way toward target. */
    static wxColour BlendColour(const wxColour &colour, int amount, const wxColour &target);

  private:
    graphNode *StartNode() const;
    void NextLevel(graphNode *parent, bool parentInvisible, int typedFlag);
    void ProcessNode(graphNode *node);
    void ProcessEdge(graphEdge *edge);
    hitTest *PrepareHitTest(drawInfo *info, long id);
    void SetStyle(const char *colourName, bool selected, int pointSize);
    void ApplyFont();
    int DrawerEllipse(const char *text, int filled, hitTest *rec);
    int DrawerSpline(const char *text, hitTest *rec);
    int DrawerPoly(const char *text, int filled, hitTest *rec);
    int DrawerLabel(const char *text, hitTest *rec);
    bool HitTestNode(graphNode *node, const wxPoint &pt, int tolerance) const;
    bool HitTestEdge(graphEdge *edge, const wxPoint &pt, int tolerance) const;
    bool HitTestNextLevel(graphNode *parent, const wxPoint &pt, int tolerance, long *nodeId, long *edgeId,
                          int typedFlag) const;

    wxDC *dc_;
    wxRect visible_; /* the device's part of the drawing during a paint, layout units */
    int view_;
    int startPlugId_;
    graphRoot *root_; /* the window's own root (a snapshot's), which only it removes */
    bool painted_;
    wxPen pen_;
    wxBrush brush_;
    wxFont nodeFont_, edgeFont_;
    std::string style_;  /* the colour the context holds during a paint */
    int fontSize_;       /* and the font size */
    int wantedFontSize_; /* the current object's, set on the context by ApplyFont */
    std::vector<long> nodeSelection_;
    std::vector<long> edgeSelection_;
};

} // namespace tvr
