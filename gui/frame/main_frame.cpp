/*
 * The main window: construction and layout, the view controls (thumbnails,
 * sashes, zoom and stretch), the refresh of its tabs and the close report.
 * The filter tool bar and the plug-ins' menu items are filter_controls.cpp.
 *
 * Refresh counters: every refresh of the shown tab advances that tab's
 * counter; a tab being entered compares its counter with the one of the tab
 * being left, refreshes itself when they differ and takes over the other's
 * value.  The first refresh of the process posts nothing: the owner sends
 * the first list by itself once the window exists.
 *
 * The graph lock: a reload or redraw takes it in exclusive mode and the
 * drawer's next paint ends the hold.  When no paint will follow (the Graph
 * tab is not shown, the window is iconised) the window ends the hold itself
 * right after the reload, so the framework thread never waits for a paint.
 */
#include "gui/frame/main_frame.h"

#include "cellar/app_main.h"
#include "cellar/entry_fsm.h"
#include "framework/event.h"
#include "framework/fsm.h"
#include "framework/graph_model.h"
#include "framework/log.h"
#include "graph/graph_callbacks.h"
#include "graph/graph_window.h"
#include "gui/bridge/bridge_utils.h"
#include "gui/bridge/gui_app.h"
#include "gui/bridge/gui_command.h"
#include "gui/views/details_form.h"
#include "gui/views/list_view.h"
#include "gui/views/selector_tree.h"
#include "gui/views/thumbnail_grid.h"

#include <wx/checkbox.h>
#include <wx/html/htmprint.h>
#include <wx/iconbndl.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/splitter.h>
#include <wx/srchctrl.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include <algorithm>
#include <cstring>

LOG_MODULE("guiThread", LOG_ERR | LOG_WARN);

namespace
{

/* Cleared by the first PerformRefresh of the process. */
bool firstRequest = true;

/* The close report's texts: they outlive the window until the next report. */
char reportedColumnOrder[WINDOW_LIST_CTRL_SIZE];
char reportedFormOrder[WINDOW_FORM_CTRL_SIZE];
char reportedColumnWidths[WINDOW_COL_WIDTHS_SIZE];

MainFramePieces pieces = {nullptr, nullptr};

DetailsPane *makeDetails(wxWindow *parent, const char *formOrder)
{
    if (pieces.makeDetails)
        return pieces.makeDetails(parent, formOrder);
    return new guiDetails(parent, formOrder);
}

/* The pane's window (every pane the window hosts is one). */
wxWindow *windowOf(DetailsPane *pane)
{
    return dynamic_cast<wxWindow *>(pane);
}

/* "3,1,2" -> {3, 1, 2}, then padded with the numbers after the count up to length (0: no padding). */
std::vector<int> readOrder(const char *text, int length)
{
    std::vector<int> numbers = parseNumberList(text);
    for (int n = (int)numbers.size() + 1; n <= length; n++)
        numbers.push_back(n);
    return numbers;
}

/* Copies a text into a report buffer, cut to its size at a character boundary (the texts are digits and
 * commas, but the rule is the same for every cut). */
void copyCut(char *buffer, size_t size, const std::string &text)
{
    size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        n--;
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

const char *const zoomLabels[ZOOM_ITEMS] = {"10%",  "25%",  "50%",  "75%",  "100%", "125%",
                                            "150%", "200%", "300%", "400%", "500%"};

} // namespace

std::string mainFrame_joinOrder(const std::vector<int> &numbers)
{
    std::string text;
    for (size_t i = 0; i < numbers.size(); i++)
        text += (i ? "," : "") + std::to_string(numbers[i]);
    return text;
}

void mainFrame_setPieces(const MainFramePieces &p)
{
    pieces = p;
}

GraphWindow *createMainWindow(const GraphWindowSetup &setup)
{
    return new MyFrame(setup);
}

const char *mainFrame_reportedColumnOrder()
{
    return reportedColumnOrder;
}
const char *mainFrame_reportedFormOrder()
{
    return reportedFormOrder;
}
const char *mainFrame_reportedColumnWidths()
{
    return reportedColumnWidths;
}

void MyFrame::ResetFirstRequest()
{
    firstRequest = true;
}

// clang-format off
wxBEGIN_EVENT_TABLE(MyFrame, wxFrame)
    EVT_MENU(wxID_EXIT, MyFrame::OnQuit)
    EVT_MENU(wxID_PRINT, MyFrame::OnPrint)
    EVT_MENU(wxID_PREVIEW, MyFrame::OnPrintPreview)
    EVT_MENU(wxID_PAGE_SETUP, MyFrame::OnPageSetup)
    EVT_MENU(ID_PLUG_ABOUT, MyFrame::OnPlugAbout)
    EVT_MENU(ID_WEB_HELP, MyFrame::OnWebHelp)
    EVT_MENU(wxID_ABOUT, MyFrame::OnAbout)
    EVT_MENU(wxID_PREFERENCES, MyFrame::OnPref)
    EVT_CHECKBOX(ID_DIFF_SNAPSHOT, MyFrame::OnDiffSnapshot)
    EVT_MENU_RANGE(ID_SHOW_FIRST, ID_SHOW_LAST, MyFrame::OnShow)
    EVT_MENU_RANGE(ID_PLUG_MENU_FIRST, ID_PLUG_MENU_LAST, MyFrame::OnMenuSelection)
    EVT_MENU_RANGE(ID_ZOOM_FIRST, ID_ZOOM_LAST, MyFrame::OnZoom)
    EVT_MENU_RANGE(ID_STRETCH_FIRST, ID_STRETCH_LAST, MyFrame::OnStretch)
    EVT_MENU_RANGE(ID_COLUMN_FIRST, ID_COLUMN_LAST, MyFrame::OnColumn)
    EVT_CHECKBOX(ID_FILTER_CHECKBOX, MyFrame::OnCheckboxClick)
    EVT_BUTTON(ID_FILTER_BUTTON, MyFrame::OnFilterButton)
    EVT_CHOICE(ID_FILTER_CHOICE, MyFrame::OnChoice)
    EVT_TEXT_ENTER(ID_FILTER_COMBO, MyFrame::OnComboText)
    EVT_COMBOBOX(ID_FILTER_COMBO, MyFrame::OnComboSel)
    EVT_TEXT_ENTER(ID_FILTER_SEARCH, MyFrame::OnSearchText)
    EVT_SEARCH(ID_FILTER_SEARCH, MyFrame::OnSearchText)
    EVT_SEARCHCTRL_CANCEL_BTN(ID_FILTER_SEARCH, MyFrame::OnSearchCancel)
    EVT_TEXT(ID_FILTER_SEARCH, MyFrame::OnSearchEdited)
    EVT_CHECKLISTBOX(ID_CHECK_LIST_1, MyFrame::OnCheckListboxClick)
    EVT_CHECKLISTBOX(ID_CHECK_LIST_2, MyFrame::OnCheckListboxClick)
    EVT_SLIDER(ID_FILTER_SLIDER, MyFrame::OnSlider)
    EVT_SPINCTRL(ID_FILTER_SPIN, MyFrame::OnSpin)
    EVT_TEXT(ID_FILTER_SPIN, MyFrame::OnSpinText)
    EVT_NOTEBOOK_PAGE_CHANGED(ID_NOTEBOOK, MyFrame::OnNotebook)
    EVT_SPLITTER_SASH_POS_CHANGED(wxID_ANY, MyFrame::OnSashChanged)
wxEND_EVENT_TABLE()
    // clang-format on

    /* ---- construction -------------------------------------------------------------- */

    MyFrame::MyFrame(const GraphWindowSetup &setup)
    : MyFrame(setup, nullptr, nullptr)
{
}

MyFrame::MyFrame(const GraphWindowSetup &setup, MyFrame *parent, const char *snapshotDot)
    : wxFrame(nullptr, wxID_ANY, setup.title, setup.position, setup.size,
              wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL, "frame"),
      handle(setup.handle), guiId(setup.graphId), startNode(setup.startPlug), ownerPlug(setup.ownerPlug),
      closeEvent(setup.closeEvent), openDbEvent(setup.openDbEvent), refreshEvent(setup.refreshEvent),
      deleteEvent(setup.deleteEvent), zoom(setup.zoom), stretch(setup.stretch),
      typedFlag(setup.typedChildren), openItemFlag(setup.offerOpen), columnMask((uint32_t)setup.columnMask),
      sortValue(setup.sortValue), schemaTuple(setup.schema), sashPos(setup.sash1), sashListPos(setup.sash2),
      isSnapshot(snapshotDot != nullptr), snapshotPath(snapshotDot ? snapshotDot : ""), parentFrame(parent)
{
    logTraceAs("MyFrame", "Creating graph at startNode = %d", startNode);
    logInfoAs("MyFrame", "OnTab = %d", setup.tab);
    SetProgramIcons();

    /* Saved settings are clamped before use: a zoom index past the last would check a Stretch item. */
    zoom = std::min<int32_t>(zoom, ZOOM_ITEMS - 1);
    stretch = std::min<int32_t>(stretch, STRETCH_ITEMS);
    columnOrder = readOrder(setup.columnOrder, COLUMN_ORDER_LENGTH);
    formOrder = readOrder(setup.formOrder, FORM_ORDER_LENGTH);
    columnWidths = readOrder(setup.columnWidths, 0);
    formOrderText = mainFrame_joinOrder(formOrder);

    listPrinting *print = new listPrinting("List Printing", this);
    printing = print;
    SetBackgroundColour(*wxWHITE);

    fileMenu = new wxMenu;
    viewMenu = new wxMenu;
    editMenu = new wxMenu;
    helpMenu = new wxMenu;
    BuildFileMenu();

    CreateStatusBar(1, wxSTB_SIZEGRIP | wxFULL_REPAINT_ON_RESIZE, 0, "status_line");
    SetStatusText(appInfo.welcomeText ? wxString::FromUTF8(appInfo.welcomeText) : wxString(), 0);

    if (const char *temp = tolvarGetTempDir()) {
        dotPath = wxString::FromUTF8(temp) + "/tolvar500.dot";
        xdotPath = wxString::FromUTF8(temp) + "/tolvar500.xdot";
    }

    BuildNotebook(setup.flags);
    if (setup.flags & WINDOW_THUMBNAILS_TAB && notebook)
        BuildThumbnailsTab(setup.flags & WINDOW_LIST_TAB);
    if (setup.flags & WINDOW_LIST_TAB)
        BuildListTab(setup);
    BuildGraphPanel(setup.flags & WINDOW_GRAPH_TAB);

    /* The tab the settings ask for, within the tabs built. */
    int tab = notebook ? std::clamp(setup.tab, 0, tabCount - 1) : TAB_LIST;
    currentTab = tab;
    if (notebook) {
        notebook->ChangeSelection((size_t)currentTab);
        notebook->Show();
    }
    EnablePrintItems(currentTab == TAB_LIST || tabCount == 1);

    if (notebook) {
        mainSizer->Add(notebook, 1, wxEXPAND);
        notebookPanel->SetSizer(mainSizer);
    } else if (listSplitter) {
        mainSizer->Add(listSplitter, 1, wxEXPAND);
        SetSizer(mainSizer);
    } else if (isSnapshot) {
        mainSizer->Add(graph->GetParent(), 1, wxEXPAND);
        SetSizer(mainSizer);
    }
    ready = true;

    wxToolBar *toolBar = CreateToolBar(wxTB_FLAT | wxTB_HORIZONTAL | wxTAB_TRAVERSAL, ID_TOOLBAR, "toolbar");
    toolBar->SetMargins(10, 10);

    BuildFilters(setup.filterArrays);
    if (isSnapshot) {
        diffCheck = new wxCheckBox(toolBar, ID_DIFF_SNAPSHOT, "Diff Snapshot", wxDefaultPosition,
                                   wxDefaultSize, 0, wxDefaultValidator, "check");
        toolBar->AddControl(diffCheck);
    }

    wxMenuBar *bar = new wxMenuBar;
    bar->Append(fileMenu, "&File");
    if (editMenu->GetMenuItemCount() > 0) {
        bar->Append(editMenu, "&Edit");
    } else {
        delete editMenu;
        editMenu = nullptr;
    }
    bar->Append(viewMenu, "&View");
    bar->Append(helpMenu, "&Help");
    SetMenuBar(bar);
    BuildCheckLists();

    if (zoom >= 0)
        BuildZoomMenus();

    toolBar->Realize();
    graph->SetScrollbars(10, 10, 100, 240, 0, 0);

    static const int fontSizes[7] = {4, 6, 8, 10, 12, 20, 24};
    print->SetLook(fontSizes, GetTitle() + " (@PAGENUM@/@PAGESCNT@)<hr>");

    constructing = false;
    logInfoAs("MyFrame", "Double Check: onTab = %d", currentTab);
}

void MyFrame::BuildFileMenu()
{
    if (openDbEvent != 0) {
        fileMenu->Append(ID_NEW_DATABASE, "New Database...", "Open");
        fileMenu->Append(ID_OPEN_DATABASE, "Open Database...", "Open");
        fileMenu->AppendSeparator();
        fileMenu->Append(wxID_PAGE_SETUP, "Page Setup...", "Page Setup");
        previewItem = fileMenu->Append(wxID_PREVIEW, "Print Preview...", "Print Preview");
        printItem = fileMenu->Append(wxID_PRINT, "Print...\tCtrl-P", "Print");
        helpMenu->Append(ID_WEB_HELP, "Web Help...", "Open Web Browser to URL-based Help");
    } else {
        if (guiId == 1 && !isSnapshot) {
            fileMenu->Append(ID_OPEN_SNAPSHOT, "&Open Snapshot...\tCtrl-O",
                             "Open a DOT snapshot in new window");
            fileMenu->Append(ID_SET_SNAPSHOT, "Set Snapshot...", "Set snapshot filename");
            fileMenu->Append(ID_SNAPSHOT, "&Snapshot\tCtrl-S", "Take snapshot with currently set filename");
        }
        fileMenu->Append(ID_SNAPSHOT_AS, "Snapshot As...", "Snapshot as");
        fileMenu->AppendSeparator();
    }
    fileMenu->Append(wxID_EXIT, "E&xit\tAlt-X", "Quit this program");
    fileMenu->Append(wxID_ABOUT, "&About...\tCtrl-A", "Show about dialog");
    fileMenu->Append(wxID_PREFERENCES, "Preferences", "Set Preferences");
}

void MyFrame::BuildNotebook(int32_t flags)
{
    if (flags & (WINDOW_GRAPH_TAB | WINDOW_THUMBNAILS_TAB)) {
        notebookPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                    wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
        mainSizer = new wxBoxSizer(wxVERTICAL);
        notebook = new wxNotebook(notebookPanel, ID_NOTEBOOK, wxDefaultPosition, wxDefaultSize,
                                  wxNB_TOP | wxNB_FIXEDWIDTH | wxNB_NOPAGETHEME, "notebook");
        notebook->Hide();
    } else {
        mainSizer = new wxBoxSizer(wxVERTICAL);
    }
}

static const long splitterStyle = wxSP_3D | wxSP_LIVE_UPDATE | wxSP_NOBORDER;
/* Room for the tree, the list and the details form at their minimum pane sizes, with the sashes. */
enum { LIST_TAB_START_WIDTH = 400, LIST_TAB_START_HEIGHT = 320 };

void MyFrame::BuildThumbnailsTab(bool withList)
{
    tabCount++;
    wxPanel *page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    thumbSplitter =
        new wxSplitterWindow(page, wxID_ANY, wxDefaultPosition, wxSize(100, 100), splitterStyle, "splitter");
    thumbSelect = new guiSelect(thumbSplitter, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                SELECTOR_TREE_STYLE, handle, guiId, withList);
    thumbnails = new ThumbnailGrid(thumbSplitter, wxID_ANY);
    thumbnails->Bind(EVT_THUMBNAIL_ACTIVATE, &MyFrame::OnThumbActivate, this);
    thumbnails->Bind(EVT_THUMBNAIL_DELETE, &MyFrame::OnThumbDelete, this);
    thumbnails->Bind(EVT_THUMBNAIL_WANTED, &MyFrame::OnThumbWanted, this);
    thumbSplitter->SplitVertically(thumbSelect, thumbnails, 50);
    wxBoxSizer *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(thumbSplitter, 1, wxEXPAND);
    page->SetSizer(sizer);
    notebook->AddPage(page, "Thumbnails");
    thumbSplitter->SetMinimumPaneSize(20);
}

void MyFrame::BuildListTab(const GraphWindowSetup &setup)
{
    tabCount++;
    wxWindow *parent = this;
    wxPanel *page = nullptr;
    if (notebook) {
        page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
        parent = page;
    }
    /* The splitters are laid out once before the page gets its size: at 100 x 100 the details splitter's
     * lower pane (its minimum pane size is 100) got no height at all, and the form's scroll bar a negative
     * one.  They start large enough for both panes. */
    listSplitter =
        new wxSplitterWindow(parent, wxID_ANY, wxDefaultPosition,
                             wxSize(LIST_TAB_START_WIDTH, LIST_TAB_START_HEIGHT), splitterStyle, "splitter");
    detailsSplitter = new wxSplitterWindow(listSplitter, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                           splitterStyle, "splitter");
    listSelect = new guiSelect(listSplitter, wxID_ANY, wxDefaultPosition, wxDefaultSize, SELECTOR_TREE_STYLE,
                               handle, guiId, false);
    std::string order = mainFrame_joinOrder(columnOrder);
    list = new guiList(detailsSplitter, deleteEvent, printing, order.c_str(), setup.columnWidths, sortValue,
                       thumbnails, LIST_CTRL_ID, wxDefaultPosition, wxDefaultSize,
                       wxLC_REPORT | wxLC_HRULES | wxHSCROLL);
    list->SetHandle(handle);
    /* The headings show before the first rows arrive (an empty cellar has none). */
    if (schemaTuple)
        list->SetColumns(schemaTuple, true);
    details = makeDetails(detailsSplitter, formOrderText.c_str());
    emptyDetails = makeDetails(detailsSplitter, nullptr);
    list->SetDetailsPane(details);
    list->SetDetailsHider([this] { ResetDetailsPane(false, false, false); });
    /* The empty form is shown until a plug-in sends an entry to edit (ShowDetailsPane). */
    windowOf(details)->Hide();
    detailsSplitter->SplitHorizontally(list, windowOf(emptyDetails), 0);
    listSplitter->SplitVertically(listSelect, detailsSplitter, 50);
    if (page) {
        wxBoxSizer *sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(listSplitter, 1, wxEXPAND);
        page->SetSizer(sizer);
        notebook->AddPage(page, "List");
    }
    listSplitter->SetMinimumPaneSize(20);
    detailsSplitter->SetMinimumPaneSize(100);
    /* A taller window gives its extra height to the list: the form keeps the height the user gave it. */
    detailsSplitter->SetSashGravity(1.0);
    Bind(wxEVT_IDLE, &MyFrame::RestoreSashes, this);
    drawingHold.Bind(wxEVT_TIMER, [this](wxTimerEvent &) { ReleaseDrawing(); });
    if (thumbSelect) {
        thumbSelect->SetPeer(listSelect);
        listSelect->SetPeer(thumbSelect);
    }
    if (!notebook)
        listSplitter->Show();
}

void MyFrame::BuildGraphPanel(bool asPage)
{
    wxWindow *parent = notebook ? static_cast<wxWindow *>(notebook) : this;
    /* The view scrolls: at the toolkit's default 20 x 20 its scroll bars would get a negative length before
     * the first layout.  It starts at the page size the list tab starts with. */
    wxPanel *panel =
        new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(LIST_TAB_START_WIDTH, LIST_TAB_START_HEIGHT),
                    wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    /* Without its tab the view is never shown: it is not laid out either (a layout of a large cellar takes
     * the layout tool many seconds). */
    bool shown = asPage || isSnapshot; /* a snapshot window is its graph */
    std::string dot = shown ? std::string(dotPath.utf8_str()) : std::string();
    std::string xdot = shown ? std::string(xdotPath.utf8_str()) : std::string();
    const char *dotFile = shown && !dot.empty() ? dot.c_str() : nullptr;
    const char *xdotFile = shown && !xdot.empty() ? xdot.c_str() : nullptr;
    if (pieces.makeGraphView && !isSnapshot)
        graph = pieces.makeGraphView(panel, dotFile, xdotFile, startNode, guiId, typedFlag);
    else
        graph =
            new MyGraph(this, panel, handle, dotFile, xdotFile, isSnapshot ? snapshotPath.c_str() : nullptr,
                        startNode, guiId, typedFlag, openItemFlag, isSnapshot);
    if (isSnapshot) {
        graph->SetBackgroundColour(*wxWHITE);
        wxBoxSizer *sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(graph, 1, wxEXPAND);
        panel->SetSizer(sizer);
        panel->Layout();
    } else if (asPage) {
        tabCount++;
        graph->SetBackgroundColour(*wxWHITE);
        wxBoxSizer *sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(graph, 1, wxEXPAND);
        panel->SetSizer(sizer);
        panel->Layout();
        if (notebook)
            notebook->AddPage(panel, "Graph");
    } else {
        panel->Hide();
    }
}

void MyFrame::BuildZoomMenus()
{
    zoomMenu = new wxMenu;
    for (int i = 0; i < ZOOM_ITEMS; i++)
        zoomMenu->AppendRadioItem(ID_ZOOM_FIRST + i, zoomLabels[i], zoomLabels[i]);
    stretchMenu = new wxMenu;
    for (int i = 1; i <= STRETCH_ITEMS; i++)
        stretchMenu->AppendRadioItem(ID_STRETCH_FIRST + i - 1,
                                     wxString::Format(i == 1 ? "%d unit" : "%d units", i));
    viewMenu->AppendSubMenu(zoomMenu, "Zoom...")->SetId(ID_ZOOM_MENU);
    viewMenu->AppendSubMenu(stretchMenu, "Stretch...")->SetId(ID_STRETCH_MENU);
    zoomMenu->Check(ID_ZOOM_FIRST + zoom, true);
    graph->zoomMenu = zoomMenu;
    graph->zoomFirstId = ID_ZOOM_FIRST;
    graph->SetZoom(zoom, true);
    if (stretch >= 0) {
        /* Stretch 0 checks nothing: a radio group always has one item on, so none of ours is marked. */
        if (stretch >= 1)
            stretchMenu->Check(ID_STRETCH_FIRST + stretch - 1, true);
        graph_setGraphRankSep(guiId, graph->Root(), stretch);
    }
}

/* ---- GraphWindow --------------------------------------------------------------- */

GraphView *MyFrame::View()
{
    return graph;
}

DetailsPane *MyFrame::Details()
{
    return details;
}

/* The splitter's lower pane is either form; whichever stands there gives way (a pane hidden by hand while it
 * stood there is shown again). */
void MyFrame::ShowDetailsPane()
{
    if (!details || !detailsSplitter)
        return;
    wxWindow *pane = windowOf(details), *standing = detailsSplitter->GetWindow2();
    if (standing && standing != pane) {
        detailsSplitter->ReplaceWindow(standing, pane);
        standing->Hide();
    }
    pane->Show();
    /* The form is filled while this command is carried out; the drawing comes after it. */
    ReleaseDrawing();
}

void MyFrame::RecordDialogGone()
{
    if (!list || !list->FollowSelection() || drawingHeld || IsBeingDeleted())
        return;
    drawingHeld = true;
    Freeze();
    drawingHold.StartOnce(DRAWING_HOLD_MS);
}

void MyFrame::ReleaseDrawing()
{
    if (!drawingHeld)
        return;
    drawingHeld = false;
    drawingHold.Stop();
    Thaw();
}

const void *MyFrame::FormOrder()
{
    return formOrderText.c_str();
}

wxPrintData *MyFrame::PrintSetup()
{
    return printing ? printing->GetPrintData() : nullptr;
}

void MyFrame::SetStatusLine(const wxString &text)
{
    SetStatusText(text, 0);
}

/* The shipped icon, every size it holds; a missing or unreadable file leaves the toolkit's default. */
void MyFrame::SetProgramIcons()
{
    wxString file = guiApp_dataFile("corkLedger.ico");
    if (file.empty())
        return;
    tolvarRegisterImageHandlers();
    wxLogNull quiet; /* a damaged file is not worth a box at start */
    wxIconBundle icons(file, wxBITMAP_TYPE_ICO);
    if (icons.IsEmpty())
        logWarnAs("MyFrame", "Cannot read the icon %s", (const char *)file.utf8_str());
    else
        SetIcons(icons);
}

void MyFrame::EnablePrintItems(bool enable)
{
    if (printItem)
        printItem->Enable(enable);
    if (previewItem)
        previewItem->Enable(enable);
}

/* ---- view controls ------------------------------------------------------------- */

void MyFrame::OnThumbActivate(wxCommandEvent &event)
{
    if (list)
        list->ActivateItem(event.GetInt());
}

void MyFrame::OnThumbDelete(wxCommandEvent &event)
{
    if (list)
        list->DeleteEntry(event.GetInt());
}

void MyFrame::OnThumbWanted(wxCommandEvent &event)
{
    if (list)
        list->RowLabelWanted(event.GetInt());
}

void MyFrame::OnSashChanged(wxSplitterEvent &event)
{
    logTraceAs("OnSashChanged", "called, peer = %d, pos = %d", constructing, event.GetSashPosition());
    event.Skip();
    /* Until the stored sashes are back, a sash moves only because a splitter was laid out smaller than its
     * stored position: that is no position to hand to the other tab. */
    if (constructing || !sashesRestored || event.GetEventObject() == detailsSplitter)
        return;
    wxSplitterWindow *other = event.GetEventObject() == thumbSplitter ? listSplitter : thumbSplitter;
    if (other && other != event.GetEventObject())
        other->SetSashPosition(event.GetSashPosition(), true);
}

/* Whether the splitter has room for a sash at `position` with its second pane at its minimum size or more. */
static bool holdsSash(wxSplitterWindow *splitter, int position)
{
    wxSize size = splitter->GetSize();
    int length = splitter->GetSplitMode() == wxSPLIT_VERTICAL ? size.x : size.y;
    return length >= position + splitter->GetSashSize() + splitter->GetMinimumPaneSize();
}

void MyFrame::RestoreSashes(wxIdleEvent &event)
{
    event.Skip();
    if (!listSplitter || listSplitter->GetSize().x <= 20)
        return;
    /* Until the window's layout has given the splitters their room, a sash set now would squeeze the
     * details form to its minimum and leave all the later height to the list: the list splitter still
     * stands at the size it was built with, or a window manager has the window at a passing size before
     * it shows it.  The stored sashes wait for splitters that hold them with both panes. */
    if (listSplitter->GetSize() != listSplitter->GetParent()->GetClientSize() ||
        !holdsSash(listSplitter, sashPos) || !holdsSash(detailsSplitter, sashListPos))
        return;
    listSplitter->SetSashPosition(sashPos, true);
    detailsSplitter->SetSashPosition(sashListPos, true);
    sashesRestored = true;
    Unbind(wxEVT_IDLE, &MyFrame::RestoreSashes, this);
    if (thumbSplitter)
        thumbSplitter->SetSashPosition(sashPos, true);
}

void MyFrame::OnZoom(wxCommandEvent &event)
{
    int id = event.GetId();
    if (id < ID_ZOOM_FIRST || id > ID_ZOOM_LAST) {
        logErrorAs("OnZoom", "Bad event num = %d", id);
        return;
    }
    zoom = id - ID_ZOOM_FIRST;
    graph->SetZoom(zoom, false);
    graph->Refresh();
    logTraceAs("OnZoom", "New Zoom factor = %d", zoom);
}

void MyFrame::OnStretch(wxCommandEvent &event)
{
    int id = event.GetId();
    if (id < ID_STRETCH_FIRST || id > ID_STRETCH_LAST) {
        logErrorAs("OnStretch", "Bad event num = %d", id);
        return;
    }
    stretch = id - (ID_STRETCH_FIRST - 1);
    graph_setGraphRankSep(guiId, graph->Root(), stretch);
    graph_lock(1);
    RefreshGraph(false);
    logTraceAs("OnStretch", "New Stretch factor = %d", stretch);
}

void MyFrame::OnColumn(wxCommandEvent &event)
{
    int id = event.GetId();
    if (id < ID_COLUMN_FIRST || id > ID_COLUMN_LAST) {
        logErrorAs("OnColumn", "Bad event num = %d", id);
        return;
    }
    columnMask ^= 1u << (id - ID_COLUMN_FIRST);
    logInfoAs("OnColumn", "New column mask = %lx", (unsigned long)columnMask);
}

/* ---- refresh ------------------------------------------------------------------- */

void MyFrame::PostListRequest(int32_t thumbnailsFlag)
{
    listRequest request = {};
    request.id = guiId;
    request.allEntries = -1;
    request.thumbnails = thumbnailsFlag;
    Post(ownerPlug, refreshEvent, 0, &request, sizeof request);
}

/* Called while this thread holds the graph lock's exclusive mode: without a paint to come, end it now. */
void MyFrame::ReleaseGraphHoldIfNoPaint()
{
    if (graph->IsShownOnScreen() && !IsIconized())
        return;
    /* The view may have ended the hold already; taking it again returns at once when it is still ours. */
    if (graph_lock(1) == 0)
        graph_unlock(1);
}

void MyFrame::RefreshGraph(bool redraw)
{
    if (redraw) {
        graph->RefreshGraph();
    } else {
        /* With Diff Snapshot on, each view marks the nodes that have a counterpart in the other root. */
        if (diffMode)
            graph_noWatchInvisible(graph->Root(), 1);
        graph->ReloadGraph();
        if (snapshotChild) {
            if (snapshotChild->diffMode)
                graph_noWatchInvisible(snapshotChild->graph->Root(), 1);
            snapshotChild->graph->ReloadGraph();
        }
    }
    ReleaseGraphHoldIfNoPaint();
}

void MyFrame::PerformRefresh(int tab, bool redraw)
{
    bool counting = tab < 0;
    if (counting)
        tab = currentTab;
    bool first = firstRequest;
    firstRequest = false;
    if (tab == TAB_THUMBNAILS && (tabCount <= 1 || !list)) {
        logInfoAs("PerformRefresh", "Refreshing graph");
        graph_lock(1);
        graph->ClearSelection();
        RefreshGraph(redraw);
        return;
    }
    switch (tab) {
    case TAB_THUMBNAILS:
        if (first)
            return;
        logInfoAs("PerformRefresh", "Refreshing thumbnail tab");
        if (counting)
            PostListRequest(1);
        else
            list->UpdateThumbnails();
        if (counting && thumbnails)
            thumbRefreshCount++;
        return;
    case TAB_GRAPH:
        logInfoAs("PerformRefresh", "Refreshing graph tab");
        graph_lock(1);
        graph->ClearSelection();
        RefreshGraph(redraw);
        if (counting)
            graphRefreshCount++;
        [[fallthrough]];
    case TAB_LIST:
        if (first)
            return;
        logInfoAs("PerformRefresh", "Refreshing list tab");
        PostListRequest(0);
        if (counting && list)
            list->SetRefreshCounter(list->RefreshCounter() + 1);
        return;
    default: logWarnAs("PerformRefresh", "Selection = %d", tab); return;
    }
}

void MyFrame::OnNotebook(wxBookCtrlEvent &event)
{
    int page = event.GetSelection();
    logInfoAs("OnNotebook", "called: tab = %d", page);
    event.Skip();
    if (!ready || page == currentTab)
        return;
    int old = -1;
    switch (currentTab) {
    case TAB_THUMBNAILS: old = tabCount > 1 && thumbnails ? thumbRefreshCount : graphRefreshCount; break;
    case TAB_LIST: old = list ? list->RefreshCounter() : -1; break;
    case TAB_GRAPH: old = graphRefreshCount; break;
    }
    switch (page) {
    case TAB_LIST:
        if (list) {
            logInfoAs("OnNotebook", "Switching to list tab (Old = %d, new = %d)", old,
                      list->RefreshCounter());
            if (list->RefreshCounter() != old) {
                PerformRefresh(TAB_LIST, false);
                list->SetRefreshCounter(old);
            }
        }
        EnablePrintItems(true);
        break;
    case TAB_GRAPH:
        logInfoAs("OnNotebook", "Switching to graph tab (Old = %d, new = %d)", old, graphRefreshCount);
        /* The graph is reloaded with its page already current, so the paint that ends the hold follows. */
        currentTab = page;
        if (graphRefreshCount != old) {
            PerformRefresh(TAB_GRAPH, false);
            graphRefreshCount = old;
        }
        EnablePrintItems(false);
        break;
    case TAB_THUMBNAILS:
        if (tabCount > 1 && list && thumbnails) {
            logInfoAs("OnNotebook", "Switching to thumbnail tab (Old = %d, new = %d)", old,
                      thumbRefreshCount);
            if (thumbRefreshCount != old) {
                if (currentTab == TAB_GRAPH) {
                    thumbnails->Clear();
                    currentTab = page; /* the answer rebuilds the grid when this tab is current */
                    PerformRefresh(TAB_LIST, false);
                } else {
                    PerformRefresh(TAB_THUMBNAILS, false);
                }
                thumbRefreshCount = old;
            }
        } else if (graphRefreshCount != old) {
            PerformRefresh(TAB_THUMBNAILS, false);
        }
        EnablePrintItems(false);
        break;
    default: logWarnAs("OnNotebook", "Selection = %d", page); return;
    }
    currentTab = page;
}

void MyFrame::AddListData(tuple **rows, int32_t count, bool useProgress, bool updateThumbnails)
{
    logInfoAs("AddListData", "called, numTupes = %d, tuple = %p, useProgress = %d, updateThumbnails = %d",
              count, (void *)rows, useProgress, updateThumbnails);
    if (!list)
        return;
    wxProgressDialog *progress = nullptr;
    if (count <= 0 || !rows) {
        list->FillEntries(nullptr, 0, true);
    } else {
        if (useProgress)
            progress = new wxProgressDialog("Startup Progress", "Setting Up List Tab               ",
                                            2 * count, this, wxPD_APP_MODAL | wxPD_AUTO_HIDE);
        list->SetColumns(rows[0], true);
        list->FillEntries(rows, count, false, progress);
        list->Refresh();
        listSplitter->Layout();
    }
    listFilled = true;
    if ((currentTab == TAB_THUMBNAILS || updateThumbnails) && tabCount > 1) {
        logInfoAs("AddListData", "Updating thumbnails");
        if (progress)
            progress->Update(count, "Generating Thumbnails");
        list->UpdateThumbnails(progress);
    }
    if (progress)
        progress->Destroy();
}

void MyFrame::UpdateListRow(tuple *entry)
{
    /* The List and Thumbnails tabs show the row anew; the graph, or a list without the row, is asked for
     * again as any refresh asks. */
    bool listTab = currentTab == TAB_LIST || (currentTab == TAB_THUMBNAILS && thumbnails);
    if (!list || tabCount <= 1 || !listTab || !list->UpdateEntry(entry)) {
        PerformRefresh(TAB_CURRENT, false);
        return;
    }
    /* As a refresh counts: another tab brought up later is brought up to date. */
    if (currentTab == TAB_THUMBNAILS) {
        list->UpdateThumbnails();
        thumbRefreshCount++;
    } else {
        list->SetRefreshCounter(list->RefreshCounter() + 1);
    }
}

void MyFrame::UpdateSelectTrees(void *valueLists)
{
    auto *values = static_cast<const selectorValueBlock *>(valueLists);
    if (listSelect)
        listSelect->SetSelectors(values);
    if (thumbSelect)
        thumbSelect->SetSelectors(values);
}

void MyFrame::ResetSelectTrees()
{
    if (listSelect)
        listSelect->ResetSelections();
    if (thumbSelect)
        thumbSelect->ResetSelections();
}

void MyFrame::FreezeThumb(bool freeze)
{
    logInfoAs("FreezeThumb", "called, flag = %d", freeze);
    if (!thumbnails)
        return;
    if (freeze)
        thumbnails->Freeze();
    else if (thumbnails->IsFrozen())
        thumbnails->Thaw();
}

void MyFrame::ShowRowLabel(const tuple *row, const unsigned char *image, int32_t bytes)
{
    if (list)
        list->ShowRowLabel(row, image, bytes);
}

void MyFrame::ResetDetailsPane(bool settle, bool keep, bool rebuild)
{
    if (!details)
        return;
    /* A refused edit stays in the form, which stays shown: clearing it now would lose the user's typing. */
    if (settle && !details->SaveOnLeave(true))
        return;
    if (rebuild) {
        DetailsPane *fresh = makeDetails(detailsSplitter, formOrderText.c_str());
        /* While the empty form stands in the pane, the new form waits hidden as the old one did. */
        if (detailsSplitter->GetWindow2() == windowOf(details))
            detailsSplitter->ReplaceWindow(windowOf(details), windowOf(fresh));
        else
            windowOf(fresh)->Hide();
        if (list)
            list->SetDetailsPane(fresh);
        windowOf(details)->Destroy();
        details = fresh;
    } else if (!keep && detailsSplitter->GetWindow2() == windowOf(details)) {
        detailsSplitter->ReplaceWindow(windowOf(details), windowOf(emptyDetails));
        windowOf(details)->Hide();
        windowOf(emptyDetails)->Show();
    }
}

/* ---- close --------------------------------------------------------------------- */

MyFrame::~MyFrame()
{
    logInfoAs("~MyFrame", "called for graph %d", guiId);
    ReleaseDrawing();
    Unbind(wxEVT_IDLE, &MyFrame::RestoreSashes, this);
    if (ownerPlug >= 0) {
        /* The window is going: an edit a check refuses cannot stay, the form tells the user and lets go. */
        if (details)
            details->SaveOnLeave(false);
        ReportWindowState();
    }
    /* A snapshot window shares its guiId with the window it came from and is not registered. */
    if (!isSnapshot)
        if (MyApp *app = dynamic_cast<MyApp *>(wxTheApp))
            app->PopGraph(guiId);
    if (snapshotChild) {
        snapshotChild->parentFrame = nullptr;
        snapshotChild->Close(true);
    }
    if (parentFrame) {
        if (parentFrame->diffMode) {
            graph_lock(1);
            parentFrame->diffMode = false;
            graph_noWatchInvisible(nullptr, 0);
            parentFrame->graph->ClearSelection();
            parentFrame->snapshotChild = nullptr; /* this window's view is going: it is not reloaded */
            parentFrame->RefreshGraph(false);
        }
        parentFrame->snapshotChild = nullptr;
        if (parentFrame->diffCheck)
            parentFrame->diffCheck->Disable();
        if (wxMenuItem *open = parentFrame->fileMenu->FindItem(ID_OPEN_SNAPSHOT))
            open->Enable(true);
    }
    if (list) {
        list->SetDetailsPane(nullptr);
        list->SetDetailsHider(nullptr);
    }
    delete printing;
}

void MyFrame::ReportWindowState()
{
    windowState state = {};
    wxPoint at = GetPosition();
    wxSize size = GetSize();
    state.x = at.x;
    state.y = at.y;
    state.width = size.x;
    state.height = size.y;
    state.zoom = zoom;
    state.stretch = stretch;
    state.tab = currentTab;
    /* A window that goes before its first idle time never had its stored sashes: they are kept as they were
     * (the splitters still stand where they were built). */
    if (listSplitter && sashesRestored) {
        state.sashPos = listSplitter->GetSashPosition();
        state.sashListPos = detailsSplitter->GetSashPosition();
    } else {
        state.sashPos = sashPos;
        state.sashListPos = sashListPos;
    }
    state.colMask = columnMask;
    if (list)
        columnWidths = list->GetColumnWidths();
    copyCut(reportedColumnOrder, sizeof reportedColumnOrder, mainFrame_joinOrder(columnOrder));
    copyCut(reportedFormOrder, sizeof reportedFormOrder, mainFrame_joinOrder(formOrder));
    copyCut(reportedColumnWidths, sizeof reportedColumnWidths, mainFrame_joinOrder(columnWidths));
    state.listCtrl = reportedColumnOrder;
    state.formCtrl = reportedFormOrder;
    state.colWidths = reportedColumnWidths;
    state.sortCol = list ? list->SortValue() : sortValue;
    Post(ownerPlug, closeEvent, guiId, &state, sizeof state);
}
