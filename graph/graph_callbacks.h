/*
 * MyGraph: the graph view a main window puts on its Graph tab.  It is a
 * GraphFe whose callbacks connect the picture to the plug-ins: right-clicking
 * a node shows the menu of the instance the node stands for, choosing an item
 * posts the item's event to that instance, and double-clicking a node (or
 * choosing "&Info") asks the instance for its dialog, which guiMain then puts
 * up near the point of the double click.  A snapshot view shows a picture of
 * a past state: there every callback only logs "Snapshot".
 *
 * Nodes reach the callbacks as identity numbers; each callback looks the node
 * up again under the graph lock and reads the instance's menu within that
 * same hold (menu.h: no block or item pointer outlives it).  A number that
 * no longer resolves is a node whose instance is gone, and is treated as one
 * that stands for no instance.
 *
 * Main thread only.  Log module "guiThread", the callback's name as function.
 */
#pragma once

#include "graph/graph_window.h"

#include <cstdint>

class GraphWindow;
struct FSMInfo;

class MyGraph : public GraphFe
{
  public:
    /* The "&Info" item's id: the same as a double click on the node. */
    enum { INFO_ITEM_ID = 1 };

    /*
     * The main window's graph view.
     *   owner      the window whose Graph tab holds the view
     *   parent     the tab's page (the view is made on it)
     *   handle     guiMain's framework handle: menu items are posted with it,
     *              and dialogs are asked for with it, so guiMain receives them
     *   dotPath, xdotPath, snapshotDotPath, startNode, graphId, typedFlag,
     *   isSnapshot as for GraphFe (both work-file paths given: the view is
     *              written, laid out and loaded at once)
     *   openItemFlag  whether node menus may carry an "&Open" item for the
     *              instance's typed-child event (0 in this system)
     * After construction the owner sets the scroll bars (10 by 10 pixels per
     * unit), zoomMenu and zoomFirstId, and the zoom with SetZoom.
     */
    MyGraph(GraphWindow *owner, wxWindow *parent, FSMInfo *handle, const char *dotPath, const char *xdotPath,
            const char *snapshotDotPath, int startNode, int graphId, int typedFlag, int openItemFlag,
            int isSnapshot);

    GraphWindow *Owner() const
    {
        return owner;
    }

  protected:
    void cbClickNode(long node, bool on) override;
    void cbClickEdge(long edge, bool on) override;
    void cbDclickNode(long node) override;
    void cbDclickEdge(long edge) override;
    void cbPopupMenuNode(long node, wxMenu *menu) override;
    void cbPopupMenuEdge(long edge, wxMenu *menu) override;
    void cbPopupMenuSelection(long node, int id) override;
    void cbClearSelection() override;

  private:
    /* The frame and plug id of the instance a node stands for; false when the
     * node is gone or stands for none. */
    bool NodePlug(long node, int32_t *frameId, int32_t *plugId) const;
    /* Logs "Snapshot" and answers true on a snapshot view. */
    bool SnapshotOnly(const char *callback) const;

    GraphWindow *owner;
    FSMInfo *handle;
    int openItemFlag;
};
