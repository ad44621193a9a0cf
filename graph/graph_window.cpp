/*
 * The graph view (see graph_window.h).
 *
 * Coordinates: the drawing starts MARGIN pixels in from the window's edges;
 * a mouse position is turned into the drawer's point by taking the margin
 * off and adding the scroll offset.  The scroll area is the laid-out
 * bounding box at the current zoom plus the margin on every side, in the
 * pixels-per-unit steps the owner set.
 */
#include "graph/graph_window.h"

#include "framework/log.h"
#include "framework/plug.h"
#include "graph/dot_layout.h"
#include "graph/layout_job.h"
#include "platform/platform.h"

#include <algorithm>
#include <wx/dcclient.h>
#include <wx/dcgraph.h>
#include <wx/msgdlg.h>

LOG_MODULE("graphFe", LOG_ERR | LOG_WARN);

namespace
{
enum { FIRST_POPUP_ID = 1, LAST_POPUP_ID = 4999, DEFAULT_OPEN_ID = 5000, DEFAULT_HELP_ID = 5009 };
/* The job is polled this often; the strip shows once a layout has run this long. */
enum { POLL_MS = 50, STRIP_AFTER_MS = 250, STRIP_HEIGHT = 28 };
} // namespace

long GraphFe::mostNodes = 50000;

long GraphFe::SetMostNodes(long nodes)
{
    long old = mostNodes;
    mostNodes = nodes;
    return old;
}

const int GraphFe::zoomTable[GraphFe::ZOOM_LEVELS] = {10, 25, 50, 75, 100, 125, 150, 200, 300, 400, 500};

wxBEGIN_EVENT_TABLE(GraphFe, wxScrolledWindow) EVT_PAINT(GraphFe::OnPaint) EVT_KEY_DOWN(GraphFe::OnKeyDown)
    EVT_LEFT_DOWN(GraphFe::OnLeftDown) EVT_LEFT_DCLICK(GraphFe::OnLeftDClick)
        EVT_RIGHT_DOWN(GraphFe::OnRightDown) EVT_TIMER(wxID_ANY, GraphFe::OnLayoutTimer)
            EVT_MENU_RANGE(FIRST_POPUP_ID, LAST_POPUP_ID, GraphFe::OnPopupSelection) wxEND_EVENT_TABLE()

                GraphFe::GraphFe(wxWindow *parent, const char *dot, const char *xdot, const char *snapshotDot,
                                 int start, int id, int typed, int snapshot)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL, "panel"),
      graphId(id), isSnapshot(snapshot), startNode(start), typedFlag(typed), layoutTimer(this)
{
    layoutWaker.Bind(wxEVT_THREAD, [this](wxThreadEvent &) {
        if (job && job->Finished())
            FinishLayout();
    });
    if (dot && xdot)
        LoadFileGraph(dot, xdot, snapshotDot);
}

GraphFe::~GraphFe()
{
    logInfoAs("~GraphFe", "called for graph %d", graphId);
    layoutTimer.Stop();
    job.reset(); /* cancels and joins */
    delete popupMenu;
    if (root)
        graph_rmRoot(root);
}

graphNode *GraphFe::StartNode(bool dump) const
{
    if (startNode < 0)
        return graph_getRoot(dump ? nullptr : root);
    logTraceAs("LoadFileGraph", "Looking for startNode = %d", startNode);
    return tolvar_plugFindNode(0, startNode);
}

bool GraphFe::LoadFileGraph(const char *dot, const char *xdot, const char *snapshotDot)
{
    if (dot)
        dotPath = dot;
    if (xdot)
        xdotPath = xdot;
    if (dotPath.empty() || xdotPath.empty())
        return false;
    /* A new load supersedes the running layout: its result would be of an
     * older tree.  The job ends its processes at once. */
    EndJob();
    graph_lock(1);
    bool snapshotFirst = isSnapshot && firstLoad;
    if (!snapshotFirst) {
        graphNode *start = StartNode(false);
        if (!start) {
            ReleaseHoldIfHidden();
            return false;
        }
        logTraceAs("LoadFileGraph", "Start Node (mstart = %d) = %ld", startNode, graph_getNodeId(start));
        long nodes = graph_countDOT(start, graphId, typedFlag);
        if (nodes > mostNodes) {
            /* Its load and first paint alone would hold this thread for seconds. */
            char text[256];
            snprintf(
                text, sizeof text,
                "The graph is too large to show: %ld nodes (at most %ld). Hide wines or filter the cellar "
                "to show it.",
                nodes, mostNodes);
            notice = text;
            logWarnAs("LoadFileGraph", "%s", text);
            Refresh(true);
            ReleaseHoldIfHidden();
            return false;
        }
        if (graph_createDOT(start, dotPath.c_str(), 1, graphId, typedFlag, 0, root) != 0) {
            logWarnAs("LoadFileGraph", "Failed to create DOT file %s", dotPath.c_str());
            ReleaseHoldIfHidden();
            return false;
        }
    }
    jobStamp = graph_getLayoutStamp(root);
    /* The tool reads only its file, and takes seconds to minutes on a large
     * cellar: the lock goes (the caller's exclusive hold included) and the
     * framework thread may change the tree meanwhile.  Nothing found above
     * is used past this point. */
    graph_unlock(1);
    layout::Job::Settings settings;
    settings.dotPath = snapshotFirst && snapshotDot ? snapshotDot : dotPath;
    settings.xdotPath = xdotPath;
    settings.inPieces = !snapshotFirst;
    settings.processes = layout::defaultProcesses();
    settings.timeLimitMs = graph_layoutTimeLimit();
    /* The job's thread only queues an event, on a handler of its own: this
     * window may still be in its subclass's constructor.  The handler asks
     * the job itself. */
    wxEvtHandler *waker = &layoutWaker;
    settings.finished = [waker] { wxQueueEvent(waker, new wxThreadEvent(wxEVT_THREAD)); };
    jobCreates = snapshotFirst;
    jobStarted = plat_monotonicMs();
    notice.clear();
    job.reset(new layout::Job(settings));
    layoutTimer.Start(POLL_MS);
    return true;
}

void GraphFe::EndJob()
{
    if (!job)
        return;
    bool stripWasShown = StripShown();
    layoutTimer.Stop();
    job.reset();
    if (stripWasShown) {
        EnableScrolling(true, true);
        Refresh(true);
    }
}

void GraphFe::CancelLayout()
{
    if (!job)
        return;
    logInfoAs("CancelLayout", "graph %d: layout cancelled", graphId);
    EndJob();
}

bool GraphFe::StripShown() const
{
    return !notice.empty() || (job && plat_monotonicMs() - jobStarted >= STRIP_AFTER_MS);
}

wxString GraphFe::StatusText() const
{
    if (!job)
        return notice.empty() ? wxString() : wxString::FromUTF8(notice.c_str());
    if (plat_monotonicMs() - jobStarted < STRIP_AFTER_MS)
        return wxString();
    long seconds = (long)((plat_monotonicMs() - jobStarted) / 1000);
    wxString text = "Laying out the graph";
    if (job->Nodes() > 0)
        text += wxString::Format(" (%ld nodes)", job->Nodes());
    if (job->RunsTotal() > 1)
        text += wxString::Format(": %d of %d pieces done", job->RunsDone(), job->RunsTotal());
    else
        text += ":";
    return text + wxString::Format(" %ld s. Escape or Cancel stops it.", seconds);
}

void GraphFe::OnLayoutTimer(wxTimerEvent &)
{
    if (!job) {
        layoutTimer.Stop();
        return;
    }
    if (job->Finished()) {
        FinishLayout();
        return;
    }
    if (StripShown()) {
        /* The strip stays put at the top while the picture scrolls under it. */
        EnableScrolling(false, false);
        RefreshRect(wxRect(0, 0, GetClientSize().x, STRIP_HEIGHT), false);
    }
}

void GraphFe::FinishLayout()
{
    layoutTimer.Stop();
    bool stripWasShown = StripShown();
    layout::Job::Outcome outcome = job->Result();
    std::string message = job->Message();
    lastProcesses = job->MostAtOnce();
    job.reset();
    EnableScrolling(true, true);
    if (outcome != layout::Job::LAID_OUT) {
        if (outcome == layout::Job::TOO_LARGE || outcome == layout::Job::FAILED)
            notice = message;
        logWarnAs("LoadFileGraph", "Failed to generate XDOT file %s", xdotPath.c_str());
        if (stripWasShown || !notice.empty())
            Refresh(true);
        return;
    }
    graph_lock(1);
    if (!jobCreates && graph_getLayoutStamp(root) != jobStamp) {
        /* The tree changed during the run: the reload it asks for lays it out again. */
        logInfoAs("LoadFileGraph", "graph %d: layout of a changed graph dropped", graphId);
        droppedCount++;
        graph_unlock(1);
        if (stripWasShown)
            Refresh(true);
        return;
    }
    /* The load resolves every identity it reads again, to live records only. */
    bool loaded = graph_loadXDOT(xdotPath.c_str(), graphId, jobCreates ? 1 : 0, &root) == 0;
    firstLoad = false;
    if (loaded)
        loadedCount++;
    else
        notice = "Cannot read the layout of the graph.";
    AdjustScrollbarsToGraphSize();
    Refresh(true);
    ReleaseHoldIfHidden();
}

/* Called only while this thread holds the exclusive mode (graph_lock(1) just
 * returned): a paint of a view on screen ends the hold, nothing else would. */
void GraphFe::ReleaseHoldIfHidden()
{
    if (!IsShownOnScreen())
        graph_unlock(1);
}

void GraphFe::ReloadGraph()
{
    logInfoAs("ReloadGraph", "graph %d reloading (root = %p)", graphId, (void *)root);
    graph_lock(1);
    LoadFileGraph(nullptr, nullptr, nullptr);
    graph_lock(1); /* the load may have ended the hold; the sizing reads the model too */
    AdjustScrollbarsToGraphSize();
    Refresh(true);
    ReleaseHoldIfHidden();
}

void GraphFe::RefreshGraph()
{
    logInfoAs("RefreshGraph", "graph %d refreshing (root = %p)", graphId, (void *)root);
    graph_lock(1);
    Refresh(true);
    ReleaseHoldIfHidden();
}

void GraphFe::SetZoom(int index, bool keepScrollbars)
{
    if (index < 0 || index >= ZOOM_LEVELS)
        return;
    zoomIndex = index;
    drawer.scale = std::max(zoomTable[index], 1);
    if (!keepScrollbars) {
        AdjustScrollbarsToGraphSize();
        Refresh(true);
    }
}

void GraphFe::AdjustScrollbarsToGraphSize()
{
    wxRect r = drawer.GetGraphSize(graphId);
    long s = drawer.scale;
    wxRect scaled(wxPoint((int)(s * r.x / 100), (int)(s * r.y / 100)),
                  wxPoint((int)(s * (r.x + r.width - 1) / 100), (int)(s * (r.y + r.height - 1) / 100)));
    int ux = 0, uy = 0, vx = 0, vy = 0;
    GetScrollPixelsPerUnit(&ux, &uy);
    GetViewStart(&vx, &vy);
    if (ux <= 0 || uy <= 0 || s <= 0)
        return;
    long sx = s * ((vx * ux * 100) / s) / 100, sy = s * ((vy * uy * 100) / s) / 100;
    int unitsX = (scaled.width + 2 * MARGIN) / ux, unitsY = (scaled.height + 2 * MARGIN) / uy;
    SetScrollbars(ux, uy, unitsX, unitsY, (int)(sx / ux), (int)(sy / uy), true);
    logTraceAs("AdjustScrollbarsToGraphSize",
               "Width = %d, height = %d, ppuX = %d, ppuY = %d, x = %d, y = %d, startX = %ld, startY = %ld",
               scaled.width, scaled.height, ux, uy, unitsX, unitsY, sx / ux, sy / uy);
}

void GraphFe::ClearSelection()
{
    drawer.DeselectNode(0);
    drawer.DeselectEdge(0);
}

void GraphFe::DumpGraph(const char *outputPath, const char *type)
{
    logInfoAs("DumpGraph", "graph %d dumping", graphId);
    if (isSnapshot) {
        logWarnAs("DumpGraph", "Cannot take a snapshot of a snapshot");
        return;
    }
    if (!outputPath || !type)
        return;
    /* The lock covers the write; a conversion by the tool reads only the
     * file, and the framework thread need not wait for it. */
    graph_lock(0);
    graphNode *start = StartNode(true);
    int written = start ? graph_createDOT(start, dotPath.c_str(), 0, graphId, typedFlag, 1, root) : -1;
    graph_unlock(0);
    if (!start)
        return;
    if (written != 0) {
        logWarnAs("DumpGraph", "Failed to create DOT file %s", dotPath.c_str());
        return;
    }
    if (graph_makeSnapshot(dotPath.c_str(), outputPath, type) != 0)
        logWarnAs("DumpGraph", "Failed to convert DOT file %s to %s of type %s", dotPath.c_str(), outputPath,
                  type);
}

void GraphFe::OnPaint(wxPaintEvent &)
{
    wxPaintDC paint(this);
    wxGCDC dc(paint);
    DoPrepareDC(dc);
    dc.Clear();
    PaintGraph(dc);
    bool strip = StripShown();
    if (strip)
        PaintStrip(dc);
    /* A scroll moves the window's pixels unless told not to: the strip must stay put. */
    EnableScrolling(!strip, !strip);
}

void GraphFe::PaintStrip(wxDC &dc)
{
    /* Drawn in window pixels over the picture. */
    dc.SetUserScale(1, 1);
    dc.SetLogicalOrigin(0, 0);
    dc.SetDeviceOrigin(0, 0);
    int width = GetClientSize().x;
    dc.SetPen(*wxLIGHT_GREY_PEN);
    dc.SetBrush(wxBrush(wxColour(255, 248, 220)));
    dc.DrawRectangle(0, 0, width, STRIP_HEIGHT);
    dc.SetFont(GetFont());
    dc.SetTextForeground(*wxBLACK);
    wxString text = StatusText();
    dc.DrawText(text, 8, (STRIP_HEIGHT - dc.GetCharHeight()) / 2);
    cancelRect = wxRect();
    if (job) {
        wxSize label = dc.GetTextExtent("Cancel");
        cancelRect = wxRect(width - label.x - 24, 3, label.x + 16, STRIP_HEIGHT - 6);
        dc.SetBrush(wxBrush(wxColour(240, 240, 240)));
        dc.SetPen(*wxGREY_PEN);
        dc.DrawRoundedRectangle(cancelRect, 3);
        dc.DrawText("Cancel", cancelRect.x + 8, cancelRect.y + (cancelRect.height - label.y) / 2);
    }
}

void GraphFe::PaintGraph(wxDC &dc)
{
    int ux = 0, uy = 0, vx = 0, vy = 0;
    GetScrollPixelsPerUnit(&ux, &uy);
    GetViewStart(&vx, &vy);
    drawer.left = MARGIN - vx * ux;
    drawer.top = MARGIN - vy * uy;
    drawer.Draw(&dc, startNode, graphId, typedFlag, root);
}

bool GraphFe::HitTest(const wxPoint &windowPos, long *node, long *edge)
{
    wxPoint p = CalcUnscrolledPosition(windowPos - wxPoint(MARGIN, MARGIN));
    *node = *edge = 0;
    return drawer.GetObjectAtPoint(p.x, p.y, graphId, node, edge, typedFlag);
}

void GraphFe::OnLeftDown(wxMouseEvent &event)
{
    if (job && StripShown() && cancelRect.Contains(event.GetPosition())) {
        CancelLayout();
        return;
    }
    long node = 0, edge = 0;
    if (!HitTest(event.GetPosition(), &node, &edge)) {
        ClearSelection();
        cbClearSelection();
    } else if (event.ControlDown()) {
        if (node) {
            bool on = !drawer.IsNodeSelected(node);
            on ? drawer.SelectNode(node) : drawer.DeselectNode(node);
            cbClickNode(node, on);
        } else {
            bool on = !drawer.IsEdgeSelected(edge);
            on ? drawer.SelectEdge(edge) : drawer.DeselectEdge(edge);
            cbClickEdge(edge, on);
        }
    } else {
        ClearSelection();
        cbClearSelection();
        if (node) {
            drawer.SelectNode(node);
            cbClickNode(node, true);
        } else {
            drawer.SelectEdge(edge);
            cbClickEdge(edge, true);
        }
    }
    Refresh(true);
}

void GraphFe::OnLeftDClick(wxMouseEvent &event)
{
    lastDClick = event.GetPosition();
    long node = 0, edge = 0;
    if (!HitTest(event.GetPosition(), &node, &edge))
        return;
    if (edge)
        cbDclickEdge(edge);
    else
        cbDclickNode(node);
}

void GraphFe::OnRightDown(wxMouseEvent &event)
{
    long node = 0, edge = 0;
    if (!HitTest(event.GetPosition(), &node, &edge))
        return;
    delete popupMenu;
    popupMenu = new wxMenu();
    bool multi = drawer.IsMultiSelection();
    if (edge) {
        multi ? cbPopupMenuMultiEdge(edge, popupMenu) : cbPopupMenuEdge(edge, popupMenu);
    } else {
        popupNode = node;
        multi ? cbPopupMenuMultiNode(node, popupMenu) : cbPopupMenuNode(node, popupMenu);
    }
    ShowPopup(popupMenu, event.GetPosition());
}

void GraphFe::ShowPopup(wxMenu *menu, const wxPoint &pos)
{
    PopupMenu(menu, pos);
}

void GraphFe::OnPopupSelection(wxCommandEvent &event)
{
    cbPopupMenuSelection(popupNode, event.GetId());
}

void GraphFe::OnKeyDown(wxKeyEvent &event)
{
    int key = event.GetKeyCode();
    logTraceAs("OnKeyDown", "Key Down: %c", key > 0 && key < 127 ? key : '?');
    if (key == WXK_ESCAPE && job) {
        CancelLayout();
        return;
    }
    bool plain = !event.ControlDown() && !event.AltDown() && !event.MetaDown();
    if (plain && (key == '-' || key == WXK_NUMPAD_SUBTRACT)) {
        if (zoomIndex > 0)
            zoomIndex--;
    } else if (plain && (key == '=' || key == WXK_NUMPAD_ADD)) {
        if (zoomIndex <= ZOOM_LEVELS - 2)
            zoomIndex++;
    } else {
        event.Skip(); /* a key of the menus or of the window around: theirs */
        return;
    }
    if (zoomMenu)
        zoomMenu->Check(zoomFirstId + zoomIndex, true);
    drawer.scale = std::max(zoomTable[zoomIndex], 1);
    AdjustScrollbarsToGraphSize();
    Refresh(true);
}

/* ---- the default callbacks ---- */

void GraphFe::cbClickNode(long, bool on)
{
    logTraceAs("cbClickNode", "called, bOn = %d", on);
}

void GraphFe::cbClickEdge(long, bool on)
{
    logTraceAs("cbClickEdge", "called, bOn = %d", on);
}

void GraphFe::cbDclickNode(long node)
{
    wxMessageBox(wxString::Format("Node %ld D-clicked", node), "Double Click Dialog",
                 wxOK | wxICON_INFORMATION | wxCENTRE);
}

void GraphFe::cbDclickEdge(long edge)
{
    wxMessageBox(wxString::Format("Edge %ld D-clicked", edge), "Double Click Dialog",
                 wxOK | wxICON_INFORMATION | wxCENTRE);
}

static void defaultItems(wxMenu *menu, const char *help)
{
    if (!menu)
        return;
    menu->Append(DEFAULT_OPEN_ID, "&Open", "");
    menu->Append(DEFAULT_HELP_ID, help, "");
}

void GraphFe::cbPopupMenuNode(long, wxMenu *menu)
{
    defaultItems(menu, "&Node Help");
}

void GraphFe::cbPopupMenuEdge(long, wxMenu *menu)
{
    defaultItems(menu, "&Edge Help");
}

void GraphFe::cbPopupMenuMultiNode(long, wxMenu *menu)
{
    defaultItems(menu, "&Multi Help");
}

void GraphFe::cbPopupMenuMultiEdge(long, wxMenu *menu)
{
    defaultItems(menu, "&Multi Help");
}

void GraphFe::cbPopupMenuSelection(long node, int id)
{
    logInfoAs("cbPopupMenuSelection", "Menu value = %d for node %ld", id, node);
}

void GraphFe::cbClearSelection() {}
