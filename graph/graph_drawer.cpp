/*
 * The graph drawer (see graph_drawer.h).
 *
 * Drawing order: the start node, then for each child in the order of its
 * parent's outgoing edges the child and the edge that leads to it, then the
 * child's subtree.  Invisible children are not drawn; their subtrees are.
 * The edge into a visible child of an invisible parent is drawn only in
 * collapse mode (hit-invisible setting 0), where the layout ran it from the
 * nearest visible ancestor; in ghost mode it is left out with the parent.
 *
 * Operation texts come from the layout file and are read with bounds: a
 * point list never reads more pairs than are there, and a label's text is
 * taken by its byte count (a label at a negative x starts with '-', so the
 * text cannot be found from the first '-').  The layout tool writes
 * coordinates with decimals; they are rounded to whole pixels.
 */
#include "graph/graph_drawer.h"

#include "framework/log.h"
#include "framework/plug.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <wx/colour.h>
#include <wx/gdicmn.h>

LOG_MODULE("graphDrawer", LOG_ERR | LOG_WARN);

namespace
{

const int hitTolerance = 5;

void freeHitTest(void *data)
{
    hitTest *rec = (hitTest *)data;
    delete[] rec->spline;
    delete[] rec->poly;
    delete rec;
}

/* Reads up to max numbers separated by blanks; the count read.  *end is left
 * behind the last one. */
int readNumbers(const char *text, long *out, int max, const char **end = nullptr)
{
    const char *p = text;
    int i = 0;
    for (; i < max; i++) {
        char *stop = nullptr;
        double v = strtod(p, &stop);
        if (stop == p || !std::isfinite(v) || std::fabs(v) > 1e9)
            break;
        out[i] = std::lround(v);
        p = stop;
    }
    if (end)
        *end = p;
    return i;
}

/* The toolkit's two-corner rectangle: smaller corner, differences plus one. */
wxRect rectFrom(long x1, long y1, long x2, long y2)
{
    return wxRect((int)std::min(x1, x2), (int)std::min(y1, y2), (int)std::labs(x2 - x1) + 1,
                  (int)std::labs(y2 - y1) + 1);
}

/*
 * "n x1 y1 ... xn yn" into a new point array; the count, or -1 when fewer
 * pairs than announced are there.  The bounding box goes to *box, with a
 * width or height of 1 or less made 3 so a straight line can be clicked.
 */
int readPoints(const char *text, wxPoint **points, wxRect *box, int *announced)
{
    long n = 0;
    const char *p = nullptr;
    *points = nullptr;
    if (readNumbers(text, &n, 1, &p) != 1 || n < 0 || n > 1000000) {
        *announced = 0;
        return -1;
    }
    *announced = (int)n;
    wxPoint *pts = new wxPoint[n ? n : 1];
    long minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (long i = 0; i < n; i++) {
        long xy[2];
        if (readNumbers(p, xy, 2, &p) != 2) {
            delete[] pts;
            return (int)i;
        }
        pts[i] = wxPoint((int)xy[0], (int)xy[1]);
        minX = i ? std::min(minX, xy[0]) : xy[0];
        maxX = i ? std::max(maxX, xy[0]) : xy[0];
        minY = i ? std::min(minY, xy[1]) : xy[1];
        maxY = i ? std::max(maxY, xy[1]) : xy[1];
    }
    long w = maxX - minX, h = maxY - minY;
    *box = wxRect((int)minX, (int)minY, (int)(w <= 1 ? 3 : w), (int)(h <= 1 ? 3 : h));
    *points = pts;
    return (int)n;
}

wxColour namedColour(const char *name)
{
    wxColour c = wxTheColourDatabase->Find(wxString::FromUTF8(name ? name : "BLACK"));
    return c.IsOk() ? c : *wxBLACK;
}

bool contains(const wxRect &r, const wxPoint &pt)
{
    return pt.x >= r.x && pt.x < r.x + r.width && pt.y >= r.y && pt.y < r.y + r.height;
}

/* Children in the order of their parent's outgoing edges, with the edge to
 * each, whether it is invisible in the view and whether it is typed. */
template <typename Visit> bool eachChild(graphNode *parent, int view, int typedFlag, Visit visit)
{
    void *cursor = nullptr;
    int invisible = 0, typed = 0;
    for (graphNode *child =
             tolvar_nodeFindNextChild(0, parent, nullptr, nullptr, view, &invisible, &cursor, &typed);
         child;
         child = tolvar_nodeFindNextChild(0, parent, child, nullptr, view, &invisible, &cursor, &typed)) {
        if (typed != typedFlag)
            continue;
        if (visit(child, (graphEdge *)cursor, invisible != 0))
            return true;
    }
    return false;
}

} // namespace

namespace tvr
{

GraphDrawer::GraphDrawer()
    : scale(100), top(0), left(0), dc_(nullptr), view_(0), startPlugId_(-1), root_(nullptr), painted_(false),
      fontSize_(0), wantedFontSize_(0)
{
}

GraphDrawer::~GraphDrawer() = default;

graphNode *GraphDrawer::StartNode() const
{
    /* A negative plug id names no instance: the view starts at the main graph's root node. */
    if (root_ || startPlugId_ < 0)
        return graph_getRoot(root_);
    return tolvar_plugFindNode(0, startPlugId_);
}

void GraphDrawer::Draw(wxDC *dc, int startPlugId, int view, int typedFlag, graphRoot *root)
{
    if (!dc)
        return;
    graph_lock(1);
    dc_ = dc;
    style_.clear();
    fontSize_ = wantedFontSize_ = 0;
    view_ = view;
    startPlugId_ = startPlugId;
    root_ = root;
    painted_ = true;
    graphNode *start = StartNode();
    if (!start) {
        graph_unlock(1);
        return;
    }
    dc->SetMapMode(wxMM_TEXT);
    dc->SetLogicalOrigin(0, 0);
    dc->SetDeviceOrigin(left, top);
    dc->SetAxisOrientation(true, false);
    dc->SetUserScale(scale / 100.0, scale / 100.0);
    dc->Clear();
    /* What the device shows, in layout units, with a margin for pens and
     * text: objects outside it get their hit records but are not drawn. */
    wxSize device = dc->GetSize();
    long s = scale > 0 ? scale : 100;
    visible_ = wxRect((int)(-left * 100L / s), (int)(-top * 100L / s), (int)(device.x * 100L / s),
                      (int)(device.y * 100L / s))
                   .Inflate(40);

    ProcessNode(start);
    NextLevel(start, false, typedFlag);
    graph_unlock(1);

    dc->SetPen(wxNullPen);
    dc->SetBrush(wxNullBrush);
    dc->SetFont(wxNullFont);
    dc_ = nullptr;
}

void GraphDrawer::NextLevel(graphNode *parent, bool parentInvisible, int typedFlag)
{
    eachChild(parent, view_, typedFlag, [&](graphNode *child, graphEdge *edge, bool invisible) {
        if (!invisible) {
            ProcessNode(child);
            if (edge && (!parentInvisible || !graph_getHitInvisible()))
                ProcessEdge(edge);
        }
        NextLevel(child, invisible, 0);
        return false;
    });
}

hitTest *GraphDrawer::PrepareHitTest(drawInfo *info, long id)
{
    hitTest *rec = (hitTest *)info->userData;
    if (rec) {
        delete[] rec->spline;
        delete[] rec->poly;
        rec->spline = rec->poly = nullptr;
        rec->splineCount = rec->polyCount = 0;
    } else {
        rec = new (std::nothrow) hitTest();
        if (!rec) {
            logWarnAs("ProcessNode", "Could not allocate hitTest structure, errno = %s", strerror(ENOMEM));
            return nullptr;
        }
        info->userData = rec;
        info->userFree = freeHitTest;
    }
    rec->id = id;
    return rec;
}

void GraphDrawer::ProcessNode(graphNode *node)
{
    drawInfo *info = graph_getNodeDrawInfo(node, view_);
    if (!info) {
        logTrace("Cannot get drawing info");
        return;
    }
    hitTest *rec = PrepareHitTest(info, graph_getNodeId(node));
    if (!rec)
        return;
    const char *colour = graph_getNodeColour(node);
    SetStyle(colour ? colour : "BLACK", IsNodeSelected(graph_getNodeId(node)), 12);
    if (info->ellipse)
        DrawerEllipse(info->ellipse, info->filled, rec);
    if (info->label)
        DrawerLabel(info->label, rec);
}

void GraphDrawer::ProcessEdge(graphEdge *edge)
{
    drawInfo *info = graph_getEdgeDrawInfo(edge, view_);
    if (!info) {
        logTrace("Cannot get drawing info");
        return;
    }
    hitTest *rec = PrepareHitTest(info, graph_getEdgeId(edge));
    if (!rec)
        return;
    SetStyle("BLACK", IsEdgeSelected(graph_getEdgeId(edge)), 14);
    if (info->spline)
        DrawerSpline(info->spline, rec);
    if (info->polygon)
        DrawerPoly(info->polygon, info->filled, rec);
    if (info->label)
        DrawerLabel(info->label, rec);
}

wxColour GraphDrawer::BlendColour(const wxColour &colour, int amount, const wxColour &target)
{
    auto blend = [amount](int c, int t) { return (unsigned char)(c + (amount * (t - c) + 128) / 255); };
    return wxColour(blend(colour.Red(), target.Red()), blend(colour.Green(), target.Green()),
                    blend(colour.Blue(), target.Blue()), 255);
}

void GraphDrawer::SetStyle(const char *colourName, bool selected, int pointSize)
{
    /* Most objects share a colour and nodes and edges one font each: pens,
     * brushes and fonts are made again only when they change. */
    std::string colourKey = std::string(colourName) + (selected ? "+" : "-");
    if (colourKey != style_) {
        style_ = colourKey;
        wxColour colour = namedColour(colourName);
        if (selected)
            colour = BlendColour(colour, 192, wxColour(0, 0, 255));
        pen_ = wxPen(colour, selected ? 3 : 1, wxPENSTYLE_SOLID);
        brush_ = wxBrush(colour, wxBRUSHSTYLE_SOLID);
        dc_->SetPen(pen_);
        dc_->SetBrush(brush_);
        dc_->SetTextForeground(colour);
    }
    wantedFontSize_ = pointSize;
    dc_->SetBackgroundMode(wxTRANSPARENT);
}

/* The font of the object being drawn, set only when a text is measured or
 * drawn: nodes and edges take turns, and a font is the costliest to set. */
void GraphDrawer::ApplyFont()
{
    if (wantedFontSize_ == fontSize_)
        return;
    fontSize_ = wantedFontSize_;
    wxFont &font = fontSize_ == 12 ? nodeFont_ : edgeFont_;
    if (!font.IsOk() || font.GetPointSize() != fontSize_)
        font = wxFont(wxFontInfo(fontSize_).Family(wxFONTFAMILY_ROMAN));
    dc_->SetFont(font);
}

int GraphDrawer::DrawerEllipse(const char *text, int filled, hitTest *rec)
{
    long v[4];
    int n = readNumbers(text, v, 4);
    if (n < 4) {
        logWarn("Not enough ellipse coords, i = %d, %s", n, text);
        return -1;
    }
    rec->shape = rectFrom(v[0] - v[2], v[1] - v[3], v[0] + v[2], v[1] + v[3]);
    if (!visible_.Intersects(rec->shape))
        return 0;
    if (!filled)
        dc_->SetBrush(*wxTRANSPARENT_BRUSH);
    dc_->DrawEllipse(rec->shape);
    if (!filled)
        dc_->SetBrush(brush_);
    return 0;
}

int GraphDrawer::DrawerSpline(const char *text, hitTest *rec)
{
    int announced = 0;
    int n = readPoints(text, &rec->spline, &rec->shape, &announced);
    if (n < announced || n < 0) {
        logWarn("Not enough spline coords %d (i = %d), %s", announced, n < 0 ? 0 : n, text);
        return -1;
    }
    rec->splineCount = n;
    if (n >= 2 && visible_.Intersects(rec->shape))
        dc_->DrawSpline(n, rec->spline);
    return 0;
}

int GraphDrawer::DrawerPoly(const char *text, int filled, hitTest *rec)
{
    int announced = 0;
    int n = readPoints(text, &rec->poly, &rec->arrow, &announced);
    if (n < announced || n < 0) {
        logWarn("Not enough poly coords %d (i = %d), %s", announced, n < 0 ? 0 : n, text);
        return -1;
    }
    rec->polyCount = n;
    if (!visible_.Intersects(rec->arrow))
        return 0;
    if (!filled)
        dc_->SetBrush(*wxTRANSPARENT_BRUSH);
    if (n >= 2)
        dc_->DrawPolygon(n, rec->poly, 0, 0, wxODDEVEN_RULE);
    if (!filled)
        dc_->SetBrush(brush_);
    return 0;
}

/* "x y j w n -text": the text is the n bytes after the " -" that follows the
 * fifth number, drawn whole (a '|' in it is part of the name: the DOT writer
 * gives the layout tool only what is shown). */
int GraphDrawer::DrawerLabel(const char *text, hitTest *rec)
{
    long v[5];
    const char *p = nullptr;
    int n = readNumbers(text, v, 5, &p);
    if (n < 5 || v[4] < 0 || p[0] != ' ' || p[1] != '-') {
        logWarn("Not enough label coords, i = %d, %s", n < 5 ? n : 5, text);
        return -1;
    }
    p += 2;
    long x = v[0], y = v[1], j = v[2];
    if (!wxRect(visible_).Inflate(GRAPH_DISPLAY_LABEL_SIZE * 16).Contains(wxPoint((int)x, (int)y))) {
        /* Far off the shown part: no text is measured (the costliest step); the record keeps the anchor. */
        rec->label = wxRect((int)x, (int)y, 1, 1);
        return 0;
    }
    size_t bytes = strnlen(p, (size_t)v[4]);
    std::string shown(p, bytes);
    wxString label = wxString::FromUTF8(shown.data(), shown.size());
    wxCoord w = 0, h = 0, descent = 0;
    ApplyFont();
    dc_->GetTextExtent(label, &w, &h, &descent);
    wxRect r = rectFrom(x, y - h - descent, x + w, y + h / 2);
    int align = wxALIGN_LEFT | wxALIGN_TOP;
    if (j == 0) {
        r.x -= w / 2;
        align = wxALIGN_CENTRE_HORIZONTAL | wxALIGN_CENTRE_VERTICAL;
    } else if (j != -1) {
        r.x -= w;
        align = wxALIGN_RIGHT | wxALIGN_TOP;
    }
    dc_->SetBackgroundMode(wxTRANSPARENT);
    dc_->DrawLabel(label, wxNullBitmap, r, align, -1);
    rec->label = r;
    return 0;
}

bool GraphDrawer::GetObjectAtPoint(int x, int y, int view, long *nodeId, long *edgeId, int typedFlag)
{
    if (!nodeId || !edgeId)
        return false;
    *nodeId = *edgeId = 0;
    if (!painted_ || scale <= 0)
        return false;
    view_ = view;
    wxPoint pt((int)((long)x * 100 / scale), (int)((long)y * 100 / scale));
    graph_lock(0);
    graphNode *start = StartNode();
    bool hit = false;
    if (start && HitTestNode(start, pt, hitTolerance)) {
        *nodeId = graph_getNodeId(start);
        hit = true;
    } else if (start) {
        hit = HitTestNextLevel(start, pt, hitTolerance, nodeId, edgeId, typedFlag);
    }
    graph_unlock(0);
    return hit;
}

bool GraphDrawer::HitTestNextLevel(graphNode *parent, const wxPoint &pt, int tolerance, long *nodeId,
                                   long *edgeId, int typedFlag) const
{
    return eachChild(parent, view_, typedFlag, [&](graphNode *child, graphEdge *edge, bool invisible) {
        if (!invisible) {
            if (HitTestNode(child, pt, tolerance)) {
                *nodeId = graph_getNodeId(child);
                return true;
            }
            if (edge && HitTestEdge(edge, pt, tolerance)) {
                *edgeId = graph_getEdgeId(edge);
                return true;
            }
        }
        return HitTestNextLevel(child, pt, tolerance, nodeId, edgeId, 0);
    });
}

bool GraphDrawer::HitTestNode(graphNode *node, const wxPoint &pt, int tolerance) const
{
    drawInfo *info = graph_getNodeDrawInfo(node, view_);
    if (!info) {
        logTraceAs("HitTestNode", "Cannot get drawing info");
        return false;
    }
    const hitTest *rec = (const hitTest *)info->userData;
    if (!rec)
        return false;
    const wxRect &s = rec->shape;
    double a = s.width * 0.5 + tolerance, b = s.height * 0.5 + tolerance;
    double dx = pt.x - (s.x + s.width * 0.5), dy = pt.y - (s.y + s.height * 0.5);
    return dx * dx / (a * a) + dy * dy / (b * b) <= 1.0;
}

bool GraphDrawer::HitTestEdge(graphEdge *edge, const wxPoint &pt, int tolerance) const
{
    drawInfo *info = graph_getEdgeDrawInfo(edge, view_);
    if (!info) {
        logTraceAs("HitTestEdge", "Cannot get drawing info");
        return false;
    }
    const hitTest *rec = (const hitTest *)info->userData;
    if (!rec)
        return false;
    if (!contains(rec->shape, pt))
        return rec->polyCount > 0 && contains(rec->arrow, pt);
    auto near = [&](double x, double y) { return std::hypot(pt.x - x, pt.y - y) <= tolerance; };
    for (int j = 0; j + 3 < rec->splineCount; j += 3) {
        const wxPoint *P = rec->spline + j;
        for (int k = 0; k < 4; k++)
            if (near(P[k].x, P[k].y))
                return true;
        double len = std::hypot(P[1].x - P[0].x, P[1].y - P[0].y) +
                     std::hypot(P[2].x - P[1].x, P[2].y - P[1].y) +
                     std::hypot(P[3].x - P[2].x, P[3].y - P[2].y);
        double step = len > 0 ? 1.0 / len : 1.0;
        for (double t = 0; t < 1.0; t += step) {
            double u = 1 - t;
            double bx =
                u * u * u * P[0].x + 3 * t * u * u * P[1].x + 3 * t * t * u * P[2].x + t * t * t * P[3].x;
            double by =
                u * u * u * P[0].y + 3 * t * u * u * P[1].y + 3 * t * t * u * P[2].y + t * t * t * P[3].y;
            if (std::fabs(pt.x - bx) <= tolerance && std::fabs(pt.y - by) <= tolerance)
                return true;
        }
    }
    return false;
}

wxRect GraphDrawer::GetGraphSize(int view)
{
    graph_lock(0);
    const char *bb = graph_getGraphSize(view, root_);
    std::string text = bb ? bb : "";
    graph_unlock(0);
    for (char &c : text)
        if (c == ',')
            c = ' ';
    long v[4];
    if (readNumbers(text.c_str(), v, 4) < 4) {
        logWarn("Not enough size coords");
        return rectFrom(0, 0, 0, 0);
    }
    logTrace("Coords = %ld, %ld, %ld, %ld", v[0], v[1], v[2], v[3]);
    return rectFrom(v[0], v[3], v[2], v[1]);
}

void GraphDrawer::SelectNode(long nodeId)
{
    nodeSelection_.push_back(nodeId);
}

void GraphDrawer::SelectEdge(long edgeId)
{
    edgeSelection_.push_back(edgeId);
}

static void deselect(std::vector<long> &list, long id)
{
    if (!id) {
        list.clear();
        return;
    }
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == id) {
            list.erase(it);
            return;
        }
    }
}

void GraphDrawer::DeselectNode(long nodeId)
{
    deselect(nodeSelection_, nodeId);
}

void GraphDrawer::DeselectEdge(long edgeId)
{
    deselect(edgeSelection_, edgeId);
}

bool GraphDrawer::IsNodeSelected(long nodeId) const
{
    for (long id : nodeSelection_)
        if (id == nodeId)
            return true;
    return false;
}

bool GraphDrawer::IsEdgeSelected(long edgeId) const
{
    for (long id : edgeSelection_)
        if (id == edgeId)
            return true;
    return false;
}

bool GraphDrawer::IsMultiSelection() const
{
    return nodeSelection_.size() + edgeSelection_.size() > 1;
}

} // namespace tvr
