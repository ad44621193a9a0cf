/*
 * The main window's filter tool bar and the plug-ins' menu items.
 *
 * The plug-ins describe what they want in FilterDescriptor arrays; the
 * window builds one control or menu item per record, in array order, and
 * registers every control with a copy of its record.  A control the user
 * works posts the record's event, routed by event number, with the window's
 * guiId: numbers in the value word (guiId as a 4-byte payload), texts as the
 * payload (guiId in the value word), cut to SEARCH_TEXT_MAX bytes at a
 * character boundary and terminated.
 *
 * Check-list entries have no control of their own: the first four go into
 * the first box, the rest into the second, and each keeps the checked state
 * last seen, so a toggle is found as the one entry whose box state differs.
 */
#include "gui/frame/main_frame.h"

#include "framework/log.h"
#include "gui/bridge/gui_handshake.h"
#include "gui/views/filter_descriptors.h"
#include "gui/views/selector_tree.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/srchctrl.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>

#include <algorithm>
#include <cstring>

// Builds the window's filter controls and menu items and turns the user's work on them into posted
// events. BuildFilters runs first: it fills the filters list and picks the closing buttons, which
// BuildCheckLists then needs to lay out the shared boxes and end the tool bar. After that a
// control's handler finds its entry in the list by control pointer and sends through PostNumber or
// PostText. Menu items stay out of the list, as their id is the event number itself, except About,
// which has a fixed id. The reset and enable functions at the end walk the same entries.
LOG_MODULE("guiThread", LOG_ERR | LOG_WARN);

namespace
{

enum { COMBO_HISTORY = 6 /* "-- Clear --" and the five newest texts */ };

// Sits at index 0 of every combo list. OnComboSel knows it by that index, not by its text, and
// OnComboText deletes from index 1 so that it stays.
const char clearItem[] = "-- Clear --";

// The length is bounded by the array, so a label that fills it without a terminator is still read
// within its bounds. Bytes that are not valid UTF-8 give an empty string.
wxString labelOf(const FilterDescriptor &d)
{
    return wxString::FromUTF8(d.label, strnlen(d.label, sizeof d.label));
}

wxString helpOf(const FilterDescriptor &d)
{
    return wxString::FromUTF8(d.help, strnlen(d.help, sizeof d.help));
}

// A null entry becomes an empty text instead of being left out, so that positions still match the
// record's state index and the event numbers counted from it. A null array or a count of 0 gives
// an empty list.
wxArrayString itemsOf(const FilterDescriptor &d)
{
    wxArrayString items;
    for (int i = 0; d.items && i < d.count; i++)
        items.Add(d.items[i] ? wxString::FromUTF8(d.items[i]) : wxString());
    return items;
}

/* A "About..." label makes the Help menu's About item; "Abou" alone does not. */
bool isAboutLabel(const FilterDescriptor &d)
{
    return strncmp(d.label, "About", 5) == 0;
}

} // namespace

// Returns the text as UTF-8 of at most max bytes, never ending inside a character.
std::string mainFrame_cutText(const wxString &text, size_t max)
{
    std::string bytes(text.utf8_str());
    if (bytes.size() <= max)
        return bytes;
    // bytes[n] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the cut
    // would split a character, so it moves back. With max 4, "abcé" has 5 bytes and bytes[4] is
    // the second half of é; n drops to 3, where a lead byte stands, and "abc" is returned.
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80)
        n--;
    return bytes.substr(0, n);
}

// Slots 0 and 1 hold arrays of filter records, either of which may be null; slots 2 and 3 each
// give one closing button or null. The button records are kept by pointer until BuildCheckLists
// copies them, so the arrays must outlive that call.
void MyFrame::BuildFilters(void *const arrays[4])
{
    filters.clear();
    endButtons[0] = static_cast<const FilterDescriptor *>(arrays[2]);
    endButtons[1] = static_cast<const FilterDescriptor *>(arrays[3]);
    for (int a = 0; a < 2; a++) {
        if (!arrays[a])
            continue;
        FilterDescriptorOrder order = filterDescriptorOrder(static_cast<const FilterDescriptor *>(arrays[a]));
        for (const FilterDescriptor *d : order.inOrder)
            BuildFilter(*d);
        /* Marked records wait for the end of the tool bar, in the first free slots. */
        for (const FilterDescriptor *d : order.endButtons) {
            // The records from slots 2 and 3 go first, so a marked record gets only a place they
            // left null. Once both places are taken, further marked records get no button.
            if (!endButtons[0])
                endButtons[0] = d;
            else if (!endButtons[1])
                endButtons[1] = d;
        }
        GetToolBar()->AddSeparator();
    }
}

// Makes the control or menu item for one record. Cases that break reach the push_back at the end
// and can be found later; cases that return leave no entry in filters.
void MyFrame::BuildFilter(const FilterDescriptor &d)
{
    wxToolBar *bar = GetToolBar();
    FilterEntry e;
    e.desc = d;
    switch (d.type) {
    case FILTER_CHECKBOX:
        e.check = new wxCheckBox(bar, ID_FILTER_CHECKBOX, labelOf(d), wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, "check");
        e.check->SetValue(d.state != 0);
        bar->AddControl(e.check);
        break;
    case FILTER_CHOICE:
        bar->AddControl(
            new wxStaticText(bar, wxID_ANY, labelOf(d), wxDefaultPosition, wxDefaultSize, 0, "staticText"));
        e.choice = new wxChoice(bar, ID_FILTER_CHOICE, wxDefaultPosition, wxDefaultSize, itemsOf(d), 0,
                                wxDefaultValidator, "choice");
        e.choice->SetSelection(d.state);
        bar->AddControl(e.choice);
        break;
    case FILTER_COMBO: {
        bar->AddControl(
            new wxStaticText(bar, wxID_ANY, labelOf(d), wxDefaultPosition, wxDefaultSize, 0, "staticText"));
        wxArrayString items = itemsOf(d);
        // The start text is looked up before the clear entry goes in, because state counts the
        // record's own items. State 2 means items[2], which then stands at position 3 of the box.
        // A state outside the list leaves the text empty.
        wxString text =
            d.count > 0 && d.state >= 0 && d.state < (int)items.size() ? items[d.state] : wxString();
        items.Insert(clearItem, 0);
        e.combo = new wxComboBox(bar, ID_FILTER_COMBO, text, wxDefaultPosition, wxDefaultSize, items,
                                 wxTE_PROCESS_ENTER, wxDefaultValidator, "comboBox");
        bar->AddControl(e.combo);
        break;
    }
    case FILTER_SEARCH:
        e.search = new wxSearchCtrl(bar, ID_FILTER_SEARCH, wxEmptyString, wxDefaultPosition, wxSize(150, 25),
                                    wxTE_PROCESS_ENTER, wxDefaultValidator, "searchCtrl");
        e.search->ShowSearchButton(true);
        e.search->ShowCancelButton(true);
        bar->AddControl(e.search);
        break;
    case FILTER_FILE_MENU:
        // The About item gets a fixed id, so its event number is remembered here for OnPlugAbout.
        // Its state is not used, while for the other File items state 0 means greyed out.
        if (isAboutLabel(d)) {
            helpMenu->Append(ID_PLUG_ABOUT, labelOf(d), helpOf(d));
            aboutEvent = d.event;
        } else {
            fileMenu->Append(d.event, labelOf(d), helpOf(d))->Enable(d.state != 0);
        }
        return;
    case FILTER_VIEW_CHECK:
        // Here state sets the check mark; for FILTER_VIEW_MENU below it enables the item.
        viewMenu->AppendCheckItem(d.event, labelOf(d), helpOf(d))->Check(d.state != 0);
        return;
    // Only the position is settled here. It is the number of check-list entries already
    // registered, counted through both boxes: the fifth gets 4, which is row 0 of the second box.
    // The boxes need all labels at once and are made in BuildCheckLists.
    case FILTER_CHECK_LIST:
        e.checkList = 0;
        for (const FilterEntry &f : filters)
            if (f.checkList >= 0)
                e.checkList++;
        e.savedState = d.state != 0;
        break;
    case FILTER_EDIT_MENU: {
        wxMenu *sub = new wxMenu;
        wxArrayString items = itemsOf(d);
        // Each choice has its own event number, counted up from the record's. Event 500 with three
        // items gives 501, 502 and 503, and the submenu's own item takes 500, so a plug-in must
        // keep that whole run of numbers free.
        for (size_t i = 0; i < items.size(); i++)
            sub->Append(d.event + 1 + (int)i, items[i]);
        editMenu->AppendSubMenu(sub, labelOf(d), helpOf(d))->SetId(d.event);
        return;
    }
    case FILTER_VIEW_MENU: viewMenu->Append(d.event, labelOf(d), helpOf(d))->Enable(d.state != 0); return;
    case FILTER_SLIDER:
        bar->AddControl(
            new wxStaticText(bar, wxID_ANY, labelOf(d), wxDefaultPosition, wxDefaultSize, 0, "staticText"));
        // For sliders and spin controls count is the width of the range, not a number of items:
        // minimum 10 and count 90 allow 10 to 100.
        e.slider = new wxSlider(bar, ID_FILTER_SLIDER, d.state, d.minimum, d.minimum + d.count,
                                wxDefaultPosition, wxSize(100, -1),
                                wxSL_HORIZONTAL | wxSL_AUTOTICKS | wxSL_LABELS, wxDefaultValidator, "slider");
        bar->AddControl(e.slider);
        break;
    case FILTER_SPIN:
        bar->AddControl(
            new wxStaticText(bar, wxID_ANY, labelOf(d), wxDefaultPosition, wxDefaultSize, 0, "staticText"));
        e.spin = new wxSpinCtrl(bar, ID_FILTER_SPIN, " ", wxDefaultPosition, wxSize(70, -1), wxSP_ARROW_KEYS,
                                d.minimum, d.minimum + d.count, d.state, labelOf(d));
        bar->AddControl(e.spin);
        break;
    case FILTER_BUTTON: e.button = AddButton(d); break;
    case FILTER_SELECTOR_TREE:
        // The record's address is kept, not a copy, so the record must stay valid as long as
        // selectorLevels is in use. Either selector may be absent from a window.
        selectorLevels.push_back(&d);
        if (listSelect)
            listSelect->SetFilter(&d);
        if (thumbSelect)
            thumbSelect->SetFilter(&d);
        return;
    default: logWarnAs("BuildFilters", "Filter type %d not supported", d.type); return;
    }
    filters.push_back(e);
}

wxButton *MyFrame::AddButton(const FilterDescriptor &d)
{
    wxToolBar *bar = GetToolBar();
    wxButton *button = new wxButton(bar, ID_FILTER_BUTTON, labelOf(d), wxDefaultPosition, wxDefaultSize, 0,
                                    wxDefaultValidator, "button");
    button->Enable(d.state != 0);
    bar->AddControl(button);
    return button;
}

// Call it once, after BuildFilters: a second call would register the closing buttons again.
void MyFrame::BuildCheckLists()
{
    wxArrayString first, second;
    // Labels are added in registration order, the order in which the positions were given out, so
    // a label's row matches its entry's checkList value. The second box can only fill after the
    // first, which is why it is created inside the first one's branch.
    for (const FilterEntry &e : filters)
        if (e.checkList >= 0)
            (e.checkList < FIRST_CHECK_LIST_ITEMS ? first : second).Add(labelOf(e.desc));
    wxToolBar *bar = GetToolBar();
    if (!first.empty()) {
        checkList1 = new wxCheckListBox(bar, ID_CHECK_LIST_1, wxDefaultPosition, wxSize(150, 70), first,
                                        wxLB_NEEDED_SB, wxDefaultValidator, "listBox");
        if (!second.empty())
            checkList2 = new wxCheckListBox(bar, ID_CHECK_LIST_2, wxDefaultPosition, wxSize(150, 70), second,
                                            wxLB_NEEDED_SB, wxDefaultValidator, "listBox");
        /*
         * 150 x 70 pixels, or taller when the theme's rows need it: every filter shows without
         * scrolling (GTK's rows fit only three of the first box's four into 70 pixels).  Both boxes
         * get the height of the taller one, so they stay level on the tool bar.
         */
        int height =
            std::max({70, checkList1->GetBestSize().y, checkList2 ? checkList2->GetBestSize().y : 0});
        for (wxCheckListBox *box : {checkList1, checkList2})
            if (box && height > 70)
                box->SetSize(wxSize(150, height));
        // Check() sends no event, so showing the start states posts nothing to the plug-ins.
        for (const FilterEntry &e : filters) {
            if (e.checkList < 0 || !e.savedState)
                continue;
            if (e.checkList < FIRST_CHECK_LIST_ITEMS)
                checkList1->Check(e.checkList, true);
            else
                checkList2->Check(e.checkList - FIRST_CHECK_LIST_ITEMS, true);
        }
        bar->AddControl(checkList1);
        if (checkList2)
            bar->AddControl(checkList2);
    }
    for (const FilterDescriptor *d : endButtons) {
        if (!d)
            continue;
        bar->AddSeparator();
        // The closing buttons are registered like the others, so that OnFilterButton and
        // SetFilterState find them.
        FilterEntry e;
        e.desc = *d;
        e.button = AddButton(*d);
        filters.push_back(e);
    }
}

// The pointer returned points into filters and is good only until the list changes. Check-list
// boxes are never matched, since one box stands for several entries.
MyFrame::FilterEntry *MyFrame::FindFilter(const wxObject *control)
{
    // Each entry leaves its unused control pointers null, so a null argument would match the first
    // entry.
    if (!control)
        return nullptr;
    for (FilterEntry &e : filters)
        if (e.check == control || e.button == control || e.combo == control || e.search == control ||
            e.choice == control || e.slider == control || e.spin == control)
            return &e;
    return nullptr;
}

void MyFrame::Post(int32_t dstPlug, int32_t event, intptr_t value, const void *payload, int32_t length)
{
    guiPostEvent(handle, 0, dstPlug, event, value, payload, length);
}

void MyFrame::PostNumber(const FilterEntry &e, int32_t value)
{
    Post(-1, e.desc.event, value, &guiId, sizeof guiId);
}

// An empty text is sent as a single terminator byte, which tells the receiver that the filter is
// off.
void MyFrame::PostText(FilterEntry &e, const wxString &text)
{
    std::string bytes = mainFrame_cutText(text, SEARCH_TEXT_MAX);
    Post(-1, e.desc.event, guiId, bytes.c_str(), (int32_t)bytes.size() + 1);
    // Remembers whether a search is in force, so that OnSearchEdited posts the switch-off only
    // when there is something to switch off.
    e.searching = e.search && !bytes.empty();
}

/* ---- handlers ------------------------------------------------------------------ */

void MyFrame::OnCheckboxClick(wxCommandEvent &event)
{
    FilterEntry *e = FindFilter(event.GetEventObject());
    if (!e)
        return;
    int state = e->check->GetValue() ? 1 : 0;
    logTraceAs("OnCheckboxClick", "Checkbox %s has state of %d in GUI %d", e->desc.label, state, guiId);
    PostNumber(*e, state);
}

void MyFrame::OnFilterButton(wxCommandEvent &event)
{
    // A button has no state to report, so the value is always 0.
    if (FilterEntry *e = FindFilter(event.GetEventObject()))
        PostNumber(*e, 0);
}

// Compares each entry of the clicked box with its saved state and posts the first that differs.
// This works only while savedState follows every change of the box, including those made by code.
void MyFrame::OnCheckListboxClick(wxCommandEvent &event)
{
    bool firstBox = event.GetId() == ID_CHECK_LIST_1;
    wxCheckListBox *box = firstBox ? checkList1 : checkList2;
    if (!box)
        return;
    for (FilterEntry &e : filters) {
        if (e.checkList < 0 || (e.checkList < FIRST_CHECK_LIST_ITEMS) != firstBox)
            continue;
        // Rows of the second box start at 0 again: position 5 is its row 1.
        int state = box->IsChecked(firstBox ? e.checkList : e.checkList - FIRST_CHECK_LIST_ITEMS) ? 1 : 0;
        if (state == e.savedState)
            continue;
        e.savedState = state;
        logTraceAs("OnCheckListboxClick", "Checkbox %s has state of %d in GUI %d", e.desc.label, state,
                   guiId);
        PostNumber(e, state);
        return;
    }
    logWarnAs("OnCheckListboxClick", "No checkboxes have changed state");
}

void MyFrame::OnSlider(wxCommandEvent &event)
{
    FilterEntry *e = FindFilter(event.GetEventObject());
    if (!e)
        return;
    logTraceAs("OnSlider", "Slider %s has state of %d in GUI %d", e->desc.label, e->slider->GetValue(),
               guiId);
    PostNumber(*e, e->slider->GetValue());
}

void MyFrame::OnSpin(wxSpinEvent &event)
{
    FilterEntry *e = FindFilter(event.GetEventObject());
    if (!e)
        return;
    logTraceAs("OnSpin", "SpinCtrl %s has state of %d in GUI %d", e->desc.label, event.GetPosition(), guiId);
    PostNumber(*e, event.GetPosition());
}

/* A typed value is posted by the control's own spin event once it is taken; the text changes alone post
 * nothing, so a number typed digit by digit does not post every prefix. */
void MyFrame::OnSpinText(wxCommandEvent &event)
{
    event.Skip();
}

void MyFrame::OnChoice(wxCommandEvent &event)
{
    FilterEntry *e = FindFilter(event.GetEventObject());
    if (!e)
        return;
    logTraceAs("OnChoice", "Choice List %s has state of %d in GUI %d", e->desc.label,
               e->choice->GetSelection(), guiId);
    PostNumber(*e, e->choice->GetSelection());
}

// Adds the entered text at the end of the list, selects it and posts it.
void MyFrame::OnComboText(wxCommandEvent &event)
{
    FilterEntry *e = FindFilter(event.GetEventObject());
    if (!e)
        return;
    wxString text = e->combo->GetValue();
    e->combo->Append(text);
    e->combo->SetSelection(e->combo->GetCount() - 1);
    // One old text goes for each one added. A full list of six grows to seven, and index 1, the
    // oldest text, is removed.
    if (e->combo->GetCount() > COMBO_HISTORY)
        e->combo->Delete(1);
    logInfoAs("OnComboText", "ComboBox %s has state of %s in GUI %d", e->desc.label,
              (const char *)e->combo->GetValue().utf8_str(), guiId);
    PostText(*e, e->combo->GetValue());
}

void MyFrame::OnComboSel(wxCommandEvent &event)
{
    FilterEntry *e = FindFilter(event.GetEventObject());
    if (!e)
        return;
    // The clear entry is a command, not a text to filter by: the field is blanked before it is
    // read, so an empty text is posted.
    if (e->combo->GetSelection() == 0)
        e->combo->ChangeValue(wxEmptyString);
    logInfoAs("OnComboSel", "ComboBox %s has state of %s in GUI %d", e->desc.label,
              (const char *)e->combo->GetValue().utf8_str(), guiId);
    PostText(*e, e->combo->GetValue());
}

void MyFrame::OnSearchText(wxCommandEvent &event)
{
    FilterEntry *e = FindFilter(event.GetEventObject());
    if (!e)
        return;
    logInfoAs("OnSearchText", "Search Control %s has state of %s in GUI %d", e->desc.label,
              (const char *)e->search->GetValue().utf8_str(), guiId);
    PostText(*e, e->search->GetValue());
}

void MyFrame::OnSearchCancel(wxCommandEvent &event)
{
    FilterEntry *e = FindFilter(event.GetEventObject());
    if (!e)
        return;
    // ChangeValue sends no text event, unlike SetValue, so the empty text is posted once, by the
    // call below.
    e->search->ChangeValue(wxEmptyString);
    logInfoAs("OnSearchCancel", "Search Control %s has state of %s in GUI %d", e->desc.label, "", guiId);
    PostText(*e, wxEmptyString);
}

/*
 * The toolkit sends no search for an empty box, and its clear icon goes with
 * the last character: a search the user erased by hand is turned off here,
 * once, as the icon would.  Other edits wait for Enter.
 */
void MyFrame::OnSearchEdited(wxCommandEvent &event)
{
    FilterEntry *e = FindFilter(event.GetEventObject());
    // PostText resets searching when it sends the empty text, so emptying the box again without a
    // new search posts nothing.
    if (!e || !e->search || !e->searching || !e->search->GetValue().empty())
        return;
    logInfoAs("OnSearchEdited", "Search Control %s was emptied in GUI %d", e->desc.label, guiId);
    PostText(*e, wxEmptyString);
}

// Works without a table because plug-in menu items were appended with their event number as id.
void MyFrame::OnMenuSelection(wxCommandEvent &event)
{
    int checked = event.IsChecked() ? 1 : 0;
    Post(-1, event.GetId(), checked, &guiId, sizeof guiId);
    logInfoAs("OnMenuSelection", "Menu selection %d has been sent (%d)", event.GetId(), checked);
}

void MyFrame::OnPlugAbout(wxCommandEvent &)
{
    // Sends neither a value nor the window's guiId. Without an event number above 0 nothing is
    // posted.
    if (aboutEvent > 0)
        Post(-1, aboutEvent, 0, nullptr, 0);
}

/* ---- commands 21, 27, 28 ------------------------------------------------------- */

void MyFrame::ResetFilters()
{
    for (FilterEntry &e : filters) {
        if (e.checkList >= 0 && e.savedState) {
            if (e.checkList < FIRST_CHECK_LIST_ITEMS)
                checkList1->Check(e.checkList, false);
            else
                checkList2->Check(e.checkList - FIRST_CHECK_LIST_ITEMS, false);
            // Unchecking by code raises no event, so the change is posted here. Clearing
            // savedState with it keeps the next click from being taken for this entry's.
            PostNumber(e, 0);
            // A combo box posts its empty text even if it was already blank, as only its list is
            // tested.
            e.savedState = 0;
        } else if (e.combo && !e.combo->IsListEmpty()) {
            e.combo->SetSelection(wxNOT_FOUND);
            e.combo->ChangeValue(wxEmptyString);
            PostText(e, wxEmptyString);
        }
    }
}

// Applies to every entry with this controlId, since the loop does not stop at the first match.
// Check-list entries have no control of their own and are passed over.
void MyFrame::SetFilterState(int32_t controlId, bool enable)
{
    for (FilterEntry &e : filters) {
        if (e.desc.controlId != controlId)
            continue;
        wxWindow *control = e.check    ? static_cast<wxWindow *>(e.check)
                            : e.choice ? static_cast<wxWindow *>(e.choice)
                            : e.combo  ? static_cast<wxWindow *>(e.combo)
                            : e.search ? static_cast<wxWindow *>(e.search)
                            : e.slider ? static_cast<wxWindow *>(e.slider)
                            : e.spin   ? static_cast<wxWindow *>(e.spin)
                                       : static_cast<wxWindow *>(e.button);
        if (!control)
            continue;
        control->Enable(enable);
        if (e.choice) {
            // A choice is also set back to a known item: the first call selects the record's start
            // state, and zeroing the copy makes later calls select item 0.
            e.choice->SetSelection(e.desc.state);
            e.desc.state = 0;
        }
    }
}

// itemId is the event number the item was appended with. Only the File menu is searched, so an id
// found only in another menu ends in the warning.
void MyFrame::SetMenuState(int32_t itemId, bool enable)
{
    wxMenuItem *item = fileMenu->FindItem(itemId);
    if (!item) {
        logWarnAs("SetMenuState", "Could not find menu item %d", itemId);
        return;
    }
    item->Enable(enable);
}
