/*
 * The selector tree (guiSelect) at the left of the Thumbnails and List tabs.
 *
 * Its first level holds one category per item of a selector-level filter
 * descriptor (the group plug-in's "All" and one per selector field); under
 * every category but the first, the distinct values the shown wines have in
 * that field.  The user selects values, in several categories at once; every
 * change turns the selection into filter levels, one per category in the
 * order the categories were first chosen, and posts one selectorFilter event
 * per level (reset on the first) to the descriptor's event.  Selecting "All"
 * alone, or taking every value out of a filtered tree, posts one level-1
 * reset without values: the view shows every wine again.  The summary text
 * ("Selectors: None" without a value) titles the printed list.
 *
 * A window with both tabs has two trees linked as peers: the List tab's is
 * the master, the Thumbnails tab's the slave.  Expanding, collapsing and
 * selecting in either is mirrored in the other, and only the master posts.
 *
 * Main thread only; the framework is reached through tolvarPostEvent.  The
 * descriptor and its item texts are the plug-in's and live as long as the
 * window; the value lists of SetSelectors are read only during the call.
 * Lines go to the log module "guiMain".
 */
#pragma once

#include "cellar/window_records.h"

#include <wx/treectrl.h>

#include <string>
#include <vector>

struct FSMInfo;
struct fieldDesc;
struct selectorValueBlock;

enum { SELECTOR_TREE_STYLE = wxTR_HIDE_ROOT | wxTR_MULTIPLE | wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT };

class guiSelect : public wxTreeCtrl
{
  public:
    /* parent, id, position, size, style, the framework handle, the window's guiId, and whether this tree is
     * the slave of a peer.  The window name is "treeCtrl"; the hidden root is "Root". */
    guiSelect(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size, long style,
              FSMInfo *handle, int32_t guiId, bool slave);

    /* Links the other tab's tree (the main window sets it on both trees). */
    void SetPeer(guiSelect *peer);
    /* Adds one category per item of a selector-level descriptor. */
    void SetFilter(const FilterDescriptor *descriptor);
    /* GUI command 19: list i of the block replaces the values of category i + 1. */
    void SetSelectors(const selectorValueBlock *values);
    /* GUI command 20: clears the selection; the levels stay until the next change. */
    void ResetSelections();
    /* Recomputes the levels and the summary from this tree's selection and posts the filter events. */
    void ActivateItem(const wxTreeItemId &item);
    /* The category (index from 0) or, with child >= 0, its value at that index; invalid when there is none.
     */
    wxTreeItemId GetIndexItem(int category, int child) const;
    int OnCompareItems(const wxTreeItemId &a, const wxTreeItemId &b) override;

    const wxString &Summary() const
    {
        return summary;
    }
    bool IsSlave() const
    {
        return slave;
    }
    /* A value as the tree lists it ("<blank>" for an empty text); false for a kind no selector has. */
    static bool ValueText(const fieldDesc *f, std::string &text);

  private:
    void OnItemExpanded(wxTreeEvent &event);
    void OnItemCollapsed(wxTreeEvent &event);
    void OnItemActivated(wxTreeEvent &event);
    void OnItemChanging(wxTreeEvent &event);

    void MirrorExpansion(const wxTreeItemId &item, bool expanded);
    bool IsCategory(const wxTreeItemId &item) const;
    int CategoryIndex(const wxTreeItemId &category) const;
    int ChildIndex(const wxTreeItemId &item) const;
    /* The item at the same place in the peer. */
    wxTreeItemId PeerItem(const wxTreeItemId &item) const;
    std::vector<wxTreeItemId> Selected() const;
    bool PostLevel(int level, int category, const std::vector<std::string> &values);

    guiSelect *peer = nullptr;
    bool filling = false;
    bool slave;
    const FilterDescriptor *descriptor = nullptr;
    wxTreeItemId root;
    FSMInfo *handle;
    int32_t guiId;
    size_t lastSelectionCount = 0;
    std::vector<wxTreeItemId> levels;
    wxString summary;
    std::vector<wxTreeItemId> previousSelection;
    bool filtered = false; /* a level with values was posted since the last reset */

    wxDECLARE_EVENT_TABLE();
};
