/*
 * The selector tree (see selector_tree.h).
 *
 * Levels are categories, kept in the order in which they first got a
 * selected value; every selection change drops the categories that no
 * longer hold one and appends the new ones, then posts one event per level
 * that holds values, numbered from 1 in that order, the first with the reset
 * flag.  The texts posted are new allocations that pass to the receiver.
 *
 * Items are compared by identity only: an item id is never read after its
 * item may have gone (a refill of the values forgets the previous selection).
 */
#include "gui/views/selector_tree.h"

#include "cellar/entry_fsm.h"
#include "framework/fsm.h"
#include "framework/log.h"
#include "gui/bridge/gui_handshake.h"
#include "gui/views/list_view.h"
#include "storage/tuple.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Runs a tree of selector categories that can be paired with a second tree showing the same items.
// SetFilter has to come first, because it makes the categories that SetSelectors then fills with
// values. A click passes through OnItemChanging, which may refuse it, to OnItemActivated, which
// copies the change to the peer by position. ActivateItem then works out the levels and PostLevel
// sends them; a tree marked slave hands this last step to its peer. The filling flag marks changes
// made by code, so that the selection events they raise are ignored.
LOG_MODULE("guiMain", LOG_ERR | LOG_WARN);

namespace
{

// The cloud bit is bit 16, just above the sixteen state bits 0 to 15, so the search for a state
// bit cannot meet it.
enum { SYNC_CLOUD_BIT = 0x10000, SYNC_STATE_BITS = 16 };

// Names the converter explicitly, so the bytes are UTF-8 whatever the locale; posted texts, log
// lines and comparisons all go through here.
std::string utf8(const wxString &text)
{
    return text.ToStdString(wxConvUTF8);
}

/* The text of a sync-state word: its cloud bit, else its lowest state bit, named by the field's choice lists.
 */
bool syncStateText(const fieldDesc *f, int32_t bits, std::string &text)
{
    // A field with choices must bring at least two lists: the first is read for the cloud bit, the
    // second for the state bits.
    const fieldChoices *lists = f->choices;
    // Leaves the text untouched and returns false when the list has no entry at that index, so the
    // caller can fall back to the plain number.
    auto pick = [&](const fieldChoices &list, int index) {
        if (list.texts && index >= 0 && index < list.count && list.texts[index]) {
            text = list.texts[index];
            return true;
        }
        return false;
    };
    if (lists) {
        if (bits & SYNC_CLOUD_BIT)
            return pick(lists[0], 1) || (text = std::to_string(bits), true);
        // Index 0 stands for no state bit set, so bit b is entry b + 1. For bits 0x6 the lowest
        // set bit is 1, which picks entry 2; bit 2 is not looked at.
        int index = 0;
        for (int b = 0; b < SYNC_STATE_BITS; b++)
            if (bits & (1 << b)) {
                index = 1 + b;
                break;
            }
        if (pick(lists[1], index))
            return true;
    }
    text = std::to_string(bits);
    return true;
}

} // namespace

// The selection handler hangs on the "changed" event and the veto on "changing", so a refused
// category click does not reach OnItemActivated.
wxBEGIN_EVENT_TABLE(guiSelect, wxTreeCtrl) EVT_TREE_ITEM_EXPANDED(wxID_ANY, guiSelect::OnItemExpanded)
    EVT_TREE_ITEM_COLLAPSED(wxID_ANY, guiSelect::OnItemCollapsed)
        EVT_TREE_SEL_CHANGED(wxID_ANY, guiSelect::OnItemActivated)
            EVT_TREE_SEL_CHANGING(wxID_ANY, guiSelect::OnItemChanging) wxEND_EVENT_TABLE()

                guiSelect::guiSelect(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size,
                                     long style, FSMInfo *handle, int32_t guiId, bool slave)
    : wxTreeCtrl(parent, id, pos, size, style, wxDefaultValidator, "treeCtrl"), slave(slave), handle(handle),
      guiId(guiId), summary("Selectors: None")
{
    // The categories are the direct children of this root; IsCategory and every lookup by index
    // rest on that, so it must exist before SetFilter runs.
    root = AddRoot("Root");
}

// Links one direction only: for mirroring both ways each tree must be given the other. The pointer
// is used in later events, so a peer must not be destroyed while it is still set here.
void guiSelect::SetPeer(guiSelect *p)
{
    peer = p;
}

void guiSelect::SetFilter(const FilterDescriptor *d)
{
    // Only the pointer is kept, and PostLevel reads the event number through it at each selection,
    // so the descriptor must live as long as the tree may post.
    descriptor = d;
    if (!d || d->count <= 0 || !d->items)
        return;
    for (int i = 0; i < d->count; i++) {
        AppendItem(root, wxString::FromUTF8(d->items[i] ? d->items[i] : ""));
        if (i == d->state)
            logTraceAs("SetFilter", "Ignoring initial state");
    }
}

// Turns a field's value into the label of its tree item. False means the type cannot be shown, and
// SetSelectors then stops filling.
bool guiSelect::ValueText(const fieldDesc *f, std::string &text)
{
    // A missing value gets the blank label, but only for the types tested here; the text is set
    // even when the result is false.
    if (!f->pValue) {
        text = SELECTOR_BLANK_VALUE;
        return tuple_isStringKind(f->Etype) || tuple_isIntKind(f->Etype) || f->Etype == ET_INT64 ||
               f->Etype == ET_FLOAT;
    }
    switch (f->Etype) {
    case ET_INT:
    case ET_INT_TEXT:
    case ET_CHOICE_INDEX: text = std::to_string(*(const int32_t *)f->pValue); return true;
    case ET_INT64: text = std::to_string((long long)*(const int64_t *)f->pValue); return true;
    case ET_FLOAT: {
        // Two decimals, so 12.5 becomes "12.50". The largest negative float needs 43 characters in
        // this form, which fits the buffer.
        char number[64];
        snprintf(number, sizeof number, "%.2f", (double)*(const float *)f->pValue);
        text = number;
        return true;
    }
    case ET_STRING:
    case ET_CHOICE_STRING:
    case ET_DATE:
    case ET_CHAIN_STRING: {
        const char *value = (const char *)f->pValue;
        text =
            f->Max_len > 0 ? std::string(value, strnlen(value, (size_t)f->Max_len + 1)) : std::string(value);
        // An empty text gets the same label as a missing value, so the item does not appear as an
        // empty line.
        if (text.empty())
            text = SELECTOR_BLANK_VALUE;
        return true;
    }
    case ET_SYNC_BITS: return syncStateText(f, *(const int32_t *)f->pValue, text);
    default: return false;
    }
}

// Replaces the values under the categories. List 0 belongs to the second category, list 1 to the
// third and so on; the first category, "All", gets no values. Does nothing before SetFilter has
// set a descriptor.
void guiSelect::SetSelectors(const selectorValueBlock *values)
{
    if (!descriptor || !values)
        return;
    // Deleting a selected value can raise selection events; with the flag set OnItemActivated
    // drops them instead of posting from a half-filled tree.
    filling = true;
    wxTreeItemIdValue cookie;
    wxTreeItemId category = GetFirstChild(root, cookie);
    for (int i = 0; i < values->count && i < SELECTOR_VALUE_LISTS && category.IsOk(); i++) {
        // Steps on before the first use, which is what skips "All". The cookie carries the
        // position, so it must stay the same one from GetFirstChild on.
        category = GetNextChild(root, cookie);
        if (!category.IsOk())
            break;
        DeleteChildren(category);
        bool stop = false;
        for (const selectorValueNode *n = values->lists[i]; n && !stop; n = n->next) {
            std::string text;
            if (!n->field || !ValueText(n->field, text)) {
                logWarnAs("SetSelectors", "Unknown field type = %d", n->field ? n->field->Etype : -1);
                // Ends this list and the whole fill: the values added so far are still sorted,
                // while the categories after this one keep their old values.
                stop = true;
                break;
            }
            AppendItem(category, wxString::FromUTF8(text));
        }
        SortChildren(category);
        if (stop)
            break;
    }
    /* The values that went may have been selected: what is selected now is the new starting point. */
    previousSelection = Selected();
    filling = false;
}

// Clears the selection silently: nothing is posted and the peer is not touched, because the flag
// makes the handler ignore the events of UnselectAll.
void guiSelect::ResetSelections()
{
    logTraceAs("ResetSelections", "called");
    filling = true;
    UnselectAll();
    filling = false;
    previousSelection.clear();
    lastSelectionCount = 0;
}

// Finds an item by position, both counts starting at 0: (2, 1) is the second value of the third
// category, (2, -1) the third category itself. A position past the end gives an invalid id, which
// callers must test.
wxTreeItemId guiSelect::GetIndexItem(int category, int child) const
{
    logTraceAs("GetIndexItem", "parent = %d, child = %d", category, child);
    wxTreeItemIdValue cookie;
    wxTreeItemId item = GetFirstChild(root, cookie);
    for (int i = 0; i < category && item.IsOk(); i++)
        item = GetNextChild(root, cookie);
    if (!item.IsOk() || child < 0)
        return item;
    wxTreeItemIdValue inner;
    wxTreeItemId value = GetFirstChild(item, inner);
    for (int i = 0; i < child && value.IsOk(); i++)
        value = GetNextChild(item, inner);
    return value;
}

// Called by the toolkit from SortChildren. Labels are compared as texts, numbers too, so "10"
// stands before "9".
int guiSelect::OnCompareItems(const wxTreeItemId &a, const wxTreeItemId &b)
{
    return textCompareNoCase(utf8(GetItemText(a)), utf8(GetItemText(b)));
}

bool guiSelect::IsCategory(const wxTreeItemId &item) const
{
    return item.IsOk() && GetItemParent(item) == root;
}

int guiSelect::CategoryIndex(const wxTreeItemId &category) const
{
    return ChildIndex(category);
}

// Counts through the siblings, so the cost grows with the number of items before this one. Gives
// -1 for an item without a parent, such as the root.
int guiSelect::ChildIndex(const wxTreeItemId &item) const
{
    wxTreeItemId parent = GetItemParent(item);
    if (!parent.IsOk())
        return -1;
    wxTreeItemIdValue cookie;
    int i = 0;
    for (wxTreeItemId c = GetFirstChild(parent, cookie); c.IsOk(); c = GetNextChild(parent, cookie), i++)
        if (c == item)
            return i;
    return -1;
}

// Matches by position, not by label, so both trees must hold the same categories and values in the
// same order. Without a peer or a counterpart the id is invalid.
wxTreeItemId guiSelect::PeerItem(const wxTreeItemId &item) const
{
    if (!peer || !item.IsOk())
        return wxTreeItemId();
    if (IsCategory(item))
        return peer->GetIndexItem(ChildIndex(item), -1);
    return peer->GetIndexItem(ChildIndex(GetItemParent(item)), ChildIndex(item));
}

std::vector<wxTreeItemId> guiSelect::Selected() const
{
    wxArrayTreeItemIds ids;
    GetSelections(ids);
    return std::vector<wxTreeItemId>(ids.begin(), ids.end());
}

void guiSelect::OnItemChanging(wxTreeEvent &event)
{
    logTraceAs("OnItemChanging", "called (slave = %d)", slave ? 1 : 0);
    logTraceAs("OnItemChanging", "called in slave = %d", slave ? 1 : 0);
    wxTreeItemId item = event.GetItem();
    /* A category holds values; only "All", the first, is chosen itself. */
    if (IsCategory(item) && CategoryIndex(item) != 0)
        event.Veto();
}

void guiSelect::OnItemExpanded(wxTreeEvent &event)
{
    MirrorExpansion(event.GetItem(), true);
}

void guiSelect::OnItemCollapsed(wxTreeEvent &event)
{
    MirrorExpansion(event.GetItem(), false);
}

/* The peer's category at the same place opens or closes as this one did. */
void guiSelect::MirrorExpansion(const wxTreeItemId &item, bool expanded)
{
    const char *function = expanded ? "OnItemExpanded" : "OnItemCollapsed";
    logTraceAs(function, expanded ? "Item Expanded: %s" : "Item Collapsed: %s",
               utf8(GetItemText(item)).c_str());
    if (!peer)
        return;
    logTraceAs(function, expanded ? "Expanding peer" : "Collapsing peer");
    wxTreeItemId other = PeerItem(item);
    // Ends the echo: opening the peer raises its own event, whose handler comes back here, finds
    // this tree already in that state and stops.
    if (!other.IsOk() || peer->IsExpanded(other) == expanded)
        return;
    if (expanded)
        peer->Expand(other);
    else
        peer->Collapse(other);
}

void guiSelect::OnItemActivated(wxTreeEvent &event)
{
    logTraceAs("OnItemActivated", "called, (slave = %d)", slave ? 1 : 0);
    wxTreeItemId item = event.GetItem();
    if (!item.IsOk() || filling) {
        logTraceAs("OnItemActivated", "Ignoring event (slave = %d)", slave ? 1 : 0);
        return;
    }
    // Without a peer there is nothing to mirror: a main tree posts at once, and a slave does
    // nothing.
    if (!peer) {
        if (!slave)
            ActivateItem(item);
        return;
    }
    size_t s = Selected().size();
    /* A click on an item that was already selected takes it out of the selection. */
    if (IsSelected(item) &&
        std::find(previousSelection.begin(), previousSelection.end(), item) != previousSelection.end()) {
        // Taking the item out may raise another selection event; the flag keeps this handler from
        // running again inside itself.
        filling = true;
        UnselectItem(item);
        filling = false;
        s = Selected().size();
    }
    // Taken after the possible removal above, so the next click on the same item counts as a new
    // selection and not as another removal.
    previousSelection = Selected();
    bool on = IsSelected(item);
    logInfoAs("OnItemActivated", "Selecting to peer, %s, numSel = %d (slave = %d)",
              on ? "Activated" : "Deactivated", (int)s, slave ? 1 : 0);

    /* The peer follows without selection events of its own. */
    wxTreeItemId other = PeerItem(item);
    peer->filling = true;
    // One selected item means a plain click replaced whatever was selected, so the peer's old
    // selection must go before the new item is set.
    if (s == 1 && on)
        peer->UnselectAll();
    size_t last = lastSelectionCount;
    // A change of more than one item, such as a range, cannot be mirrored through the clicked item
    // alone, so the peer is rebuilt. From 1 to 4 selected rebuilds, since 4 > 2; from 1 to 2 only
    // the clicked item follows.
    if (s > last + 1 || last > s + 1) {
        peer->UnselectAll();
        for (const wxTreeItemId &mine : previousSelection) {
            wxTreeItemId theirs = PeerItem(mine);
            if (theirs.IsOk())
                peer->SelectItem(theirs, true);
        }
    } else if (other.IsOk()) {
        peer->SelectItem(other, on);
    }
    peer->previousSelection = peer->Selected();
    peer->filling = false;

    if (slave) {
        // The peer posts using its own item id, since ids belong to the tree that made them. It
        // already has the new selection at this point.
        if (other.IsOk())
            peer->ActivateItem(other);
        lastSelectionCount = s;
    } else {
        ActivateItem(item);
    }
}

// Sends one level with its texts. True means the event was accepted and the texts now belong to
// the receiver; on false nothing was sent. An empty list goes out with count 0 and null texts.
bool guiSelect::PostLevel(int level, int category, const std::vector<std::string> &values)
{
    if (!handle || !descriptor)
        return false;
    selectorFilter filter;
    memset(&filter, 0, sizeof filter);
    filter.graphId = guiId;
    filter.level = level;
    filter.count = (int32_t)values.size();
    filter.reset = level == 1 ? 1 : 0;
    if (!values.empty()) {
        filter.texts = (char **)calloc(values.size(), sizeof(char *));
        if (!filter.texts) {
            logWarnAs("ActivateItem", "Cannot allocate the selector values");
            return false;
        }
        for (size_t i = 0; i < values.size(); i++)
            filter.texts[i] = strdup(values[i].c_str());
    }
    if (guiPostEvent(handle, 0, -1, descriptor->event, category, &filter, (int32_t)sizeof filter) >= 0)
        return true;
    logWarnAs("ActivateItem", "Cannot post the selector event %d", descriptor->event);
    // The event was not taken, so the copies are still owned here and must be freed.
    for (size_t i = 0; filter.texts && i < values.size(); i++)
        free(filter.texts[i]);
    free(filter.texts);
    return false;
}

// The item serves only the log line; what gets posted is worked out from the whole current
// selection.
void guiSelect::ActivateItem(const wxTreeItemId &item)
{
    std::vector<wxTreeItemId> selected = Selected();
    logInfoAs("ActivateItem", "Item %s: %s, numSel = %d (slave = %d)",
              IsSelected(item) ? "Activated" : "Deactivated", utf8(GetItemText(item)).c_str(),
              (int)selected.size(), slave ? 1 : 0);

    auto categoryOf = [this](const wxTreeItemId &i) { return IsCategory(i) ? i : GetItemParent(i); };
    std::vector<wxTreeItemId> kept;
    // Keeps the surviving levels in their old order before new ones are appended. With levels A, B
    // and values now selected in B and C, A goes, B stays first and C follows.
    for (const wxTreeItemId &level : levels)
        for (const wxTreeItemId &s : selected)
            if (categoryOf(s) == level) {
                kept.push_back(level);
                break;
            }
    levels = kept;
    for (const wxTreeItemId &s : selected)
        if (std::find(levels.begin(), levels.end(), categoryOf(s)) == levels.end())
            levels.push_back(categoryOf(s));

    summary = "Selectors: ";
    bool firstValue = true;
    int posted = 0;
    bool withValues = false;
    for (const wxTreeItemId &level : levels) {
        std::vector<std::string> values;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId c = GetFirstChild(level, cookie); c.IsOk(); c = GetNextChild(level, cookie)) {
            if (!IsSelected(c))
                continue;
            values.push_back(utf8(GetItemText(c)));
            summary += (firstValue ? "" : ", ") + GetItemText(c);
            firstValue = false;
        }
        int category = CategoryIndex(level);
        // A level without values is posted only when it is "All" standing alone, which tells the
        // receiver to drop the filter. Selected together with other levels, "All" is skipped.
        if (values.empty() && !(category == 0 && levels.size() == 1)) {
            logInfoAs("ActivateItem", "Ignoring a selection %d", category);
            continue;
        }
        /* Levels are numbered by the events posted, so the first one posted always resets. */
        logInfoAs("ActivateItem", "Guiid = %d, level = %d, reset = %d, selection = %d, numSelectors = %d",
                  guiId, posted + 1, posted == 0 ? 1 : 0, category, (int)values.size());
        if (values.empty())
            summary = "Selectors: None";
        // The count rises only on success, so if the first post fails the next level goes out as
        // number 1 and still carries the reset flag.
        if (PostLevel(posted + 1, category, values)) {
            posted++;
            withValues = withValues || !values.empty();
        }
    }
    // Left alone when nothing was posted, because the check below needs to know whether the last
    // posted state was a filter.
    if (posted > 0)
        filtered = withValues;
    /* Every value taken out of a filtered tree: the view shows every wine again, as "All" does. */
    if (posted == 0 && levels.empty() && filtered) {
        summary = "Selectors: None";
        // Posts "All" as level 1 with no values. If the post fails, filtered stays set, and the
        // next activation with an empty selection tries again.
        if (PostLevel(1, 0, {}))
            filtered = false;
    }
    lastSelectionCount = selected.size();
}
