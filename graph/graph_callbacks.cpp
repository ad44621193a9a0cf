/*
 * The main window's graph view and its callbacks (see graph_callbacks.h).
 *
 * A node's menu is read from the framework in one hold of the graph lock:
 * the node found by its number, the instance's menu block with its shown and
 * disabled masks, and whether the instance has a dialog.  What the menu needs
 * (events and labels) is copied out before the hold ends, and only then are
 * the toolkit's menu items made, so the framework thread is kept waiting for
 * as little as a walk of ten items.
 *
 * Mask bits: bit k of the shown mask offers entry k of the chain, bit k of
 * the disabled mask greys it out, bit MENU_SUB_BIT + n greys out sub-entry n
 * of an entry with sub-entries (menu.h).  Every sub-entry is offered.
 */
#include "graph/graph_callbacks.h"

#include "framework/dialog.h"
#include "framework/event.h"
#include "framework/frameworks.h"
#include "framework/fsm.h"
#include "framework/log.h"
#include "framework/menu.h"
#include "framework/plug.h"
#include "gui/bridge/gui_handshake.h"

#include <cstring>
#include <string>
#include <vector>
#include <wx/msgdlg.h>

LOG_MODULE("guiThread", LOG_ERR | LOG_WARN);

namespace
{

struct MenuEntry {
    int32_t event;
    std::string label;
    std::vector<MenuEntry> subEntries;
};

/* A menu item's name as the toolkit's text.  The framework keeps the first
 * bytes of a name, which may end inside a character: that half is dropped. */
wxString itemLabel(const char *name)
{
    char text[GRAPH_LABEL_MAX + 1];
    snprintf(text, sizeof text, "%.*s", (int)MENU_NAME_MAX_CHARS, name);
    graph_endLabelAtCharacter(text);
    return wxString::FromUTF8(text);
}

std::vector<MenuEntry> copyEntries(const menuItem *first)
{
    std::vector<MenuEntry> entries;
    for (const menuItem *item = first; item; item = item->next)
        entries.push_back({item->event, item->name, copyEntries(item->subItems)});
    return entries;
}

} // namespace

MyGraph::MyGraph(GraphWindow *ownerWindow, wxWindow *parent, FSMInfo *frameworkHandle, const char *dot,
                 const char *xdot, const char *snapshotDot, int start, int id, int typed, int openItem,
                 int snapshot)
    : GraphFe(parent, dot, xdot, snapshotDot, start, id, typed, snapshot), owner(ownerWindow),
      handle(frameworkHandle), openItemFlag(openItem)
{
}

bool MyGraph::SnapshotOnly(const char *callback) const
{
    if (isSnapshot)
        logInfoAs(callback, "Snapshot");
    return isSnapshot != 0;
}

bool MyGraph::NodePlug(long nodeId, int32_t *frameId, int32_t *plugId) const
{
    graph_lock(0);
    graphNode *node = graph_findNodeById(nodeId);
    bool found = node && tolvar_nodePlugId(node, frameId, plugId) == 0;
    graph_unlock(0);
    return found;
}

void MyGraph::cbClickNode(long, bool)
{
    if (!SnapshotOnly("cbClickNode"))
        logTraceAs("cbClickNode", "called");
}

void MyGraph::cbClickEdge(long, bool)
{
    if (!SnapshotOnly("cbClickEdge"))
        logTraceAs("cbClickEdge", "called");
}

void MyGraph::cbDclickNode(long node)
{
    if (SnapshotOnly("cbDclickNode"))
        return;
    int32_t frameId = 0, plugId = 0;
    if (!NodePlug(node, &frameId, &plugId)) {
        /* Nothing to ask: the node is the framework itself, or its instance has gone. */
        logWarnAs("cbDclickNode", "Cannot get frame/plug for node = %lx", (unsigned long)node);
        return;
    }
    if (tolvarGetDialog(frameId, plugId, 0, handle, 1, graphId) < 0)
        wxMessageBox(wxString::Format("Node %d, %d D-clicked", (int)frameId, (int)plugId),
                     "Custom Double Click Dialog", wxOK | wxICON_INFORMATION | wxCENTRE);
}

void MyGraph::cbDclickEdge(long)
{
    SnapshotOnly("cbDclickEdge");
}

void MyGraph::cbPopupMenuNode(long nodeId, wxMenu *menu)
{
    if (SnapshotOnly("cbPopupMenuNode") || !menu)
        return;
    uint32_t shown = 0, disabled = 0;
    int32_t openEvent = 0, frameId = 0, plugId = 0;
    bool hasMenu = false, hasDialog = false;
    std::vector<MenuEntry> entries;
    graph_lock(0);
    graphNode *node = graph_findNodeById(nodeId);
    const menuItem *first =
        node ? tolvar_frameGetPlugMenu(0, 0, node, &shown, &disabled, &openEvent) : nullptr;
    if (first) {
        hasMenu = true;
        entries = copyEntries(first);
        hasDialog =
            tolvar_nodePlugId(node, &frameId, &plugId) == 0 && tolvarIsDialogPresent(frameId, plugId, 0) == 1;
    }
    graph_unlock(0);
    if (!hasMenu)
        return;

    if (openItemFlag && openEvent != 0)
        menu->Append(openEvent, "&Open", "");
    if (hasDialog)
        menu->Append(INFO_ITEM_ID, "&Info", "");
    for (size_t k = 0; k < entries.size(); k++) {
        const MenuEntry &entry = entries[k];
        if (!(shown & menuItemBit((int)k)))
            continue;
        if (entry.subEntries.empty()) {
            wxMenuItem *item = menu->Append(entry.event, itemLabel(entry.label.c_str()), "");
            if (disabled & menuItemBit((int)k))
                item->Enable(false);
            continue;
        }
        wxMenu *sub = new wxMenu();
        for (size_t n = 0; n < entry.subEntries.size(); n++) {
            const MenuEntry &subEntry = entry.subEntries[n];
            wxMenuItem *item = sub->Append(subEntry.event, itemLabel(subEntry.label.c_str()), "");
            if (disabled & menuSubItemBit((int)n))
                item->Enable(false);
        }
        menu->AppendSubMenu(sub, itemLabel(entry.label.c_str()), "");
    }
}

void MyGraph::cbPopupMenuEdge(long, wxMenu *)
{
    SnapshotOnly("cbPopupMenuEdge");
}

void MyGraph::cbPopupMenuSelection(long node, int id)
{
    if (SnapshotOnly("cbPopupMenuSelection"))
        return;
    if (id == INFO_ITEM_ID) {
        cbDclickNode(node);
        return;
    }
    int32_t frameId = 0, plugId = 0;
    if (!NodePlug(node, &frameId, &plugId)) {
        logWarnAs("cbPopupMenuSelection", "Cannot get plugId for node %ld", node);
        return;
    }
    logInfoAs("cbPopupMenuSelection", "Menu selection %d has been send to plugId %d", id, (int)plugId);
    if (guiPostEvent(handle, frameId, plugId, id, graphId) < 0)
        logWarnAs("cbPopupMenuSelection", "Could not post menu selection %d", id);
}

void MyGraph::cbClearSelection()
{
    SnapshotOnly("cbClearSelection");
}
