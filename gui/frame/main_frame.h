/*
 * The main window (MyFrame): a top-level frame with the File, Edit, View and
 * Help menus, the filter tool bar, a status line and up to three tabs in a
 * notebook: Thumbnails (selector tree and thumbnail grid), List (selector
 * tree, list view and details form) and Graph (the graph view).
 *
 * The window holds no business state: the plug-ins describe its tool-bar
 * controls and menu items (FilterDescriptor arrays), and every control the
 * user works posts the descriptor's event with the window's guiId.  The rows
 * it shows are the owner plug-in's; it asks for them with a listRequest and
 * fills the list and the grid from the answer (AddListData), and a row's
 * thumbnail from the label image its owner sends when asked (ShowRowLabel).  Per-tab refresh
 * counters bring a tab that missed updates while hidden up to date when the
 * user switches to it.  When the window goes (close box, File > Exit,
 * command 18) its destructor settles the details form, reports its position,
 * size and view settings to the owner (windowState) and unregisters itself.
 *
 * The pieces it hosts are built through small seams: the details form and
 * the graph view come from makers the program installs (mainFrame_setPieces);
 * without them the window has an empty details form and a plain graph view.
 *
 * Main thread only.  Log module "guiThread".
 */
#pragma once

#include "cellar/window_records.h"
#include "gui/bridge/window_api.h"

#include <wx/frame.h>
#include <wx/timer.h>

#include <string>
#include <vector>

class GraphFe;
class ThumbnailGrid;
class guiList;
class guiSelect;
class wxBoxSizer;
class wxAboutDialogInfo;
class wxBookCtrlEvent;
class wxButton;
class wxCheckBox;
class wxCheckListBox;
class wxChoice;
class wxComboBox;
class wxHtmlEasyPrinting;
class wxIdleEvent;
class wxMenu;
class wxMenuItem;
class wxNotebook;
class wxPanel;
class wxSearchCtrl;
class wxSlider;
class wxSpinCtrl;
class wxSpinEvent;
class wxSplitterEvent;
class wxSplitterWindow;

/* The window's ids (the numbers the plug-ins and the settings know). */
enum {
    ID_TOOLBAR = 6001,
    ID_FILTER_CHECKBOX = 6002,
    ID_FILTER_SLIDER = 6004,
    ID_FILTER_SPIN = 6005,
    ID_FILTER_CHOICE = 6007,
    ID_FILTER_COMBO = 6008,
    ID_FILTER_SEARCH = 6009,
    ID_DIFF_SNAPSHOT = 6010,
    ID_CHECK_LIST_1 = 6011,
    ID_CHECK_LIST_2 = 6012,
    ID_FILTER_BUTTON = 6013,
    ID_NOTEBOOK = 6014,
    ID_PLUG_ABOUT = 6015,
    ID_WEB_HELP = 6016,
    ID_ZOOM_MENU = 6017,
    ID_STRETCH_MENU = 6018,
    ID_SHOW_FIRST = 6020,
    ID_OPEN_SNAPSHOT = 6021,
    ID_OPEN_DATABASE = 6022,
    ID_NEW_DATABASE = 6023,
    ID_SNAPSHOT = 6024,
    ID_SNAPSHOT_AS = 6025,
    ID_SET_SNAPSHOT = 6026,
    ID_SHOW_LAST = 6026,
    ID_ZOOM_FIRST = 6027, /* "10%" .. "500%": zoom index = id - ID_ZOOM_FIRST */
    ID_ZOOM_LAST = 6037,
    ID_STRETCH_FIRST = 6038, /* "1 unit" .. "10 units": stretch = id - 6037 */
    ID_STRETCH_LAST = 6047,
    ID_COLUMN_FIRST = 6048,
    ID_COLUMN_LAST = 6079,
    ID_PLUG_MENU_FIRST = 1,
    ID_PLUG_MENU_LAST = 4999,
};

enum {
    ZOOM_ITEMS = 11,
    STRETCH_ITEMS = 10,
    COLUMN_ORDER_LENGTH = 21, /* column numbers a column order is padded to */
    FORM_ORDER_LENGTH = 28,   /* field numbers a form order is padded to */
    SEARCH_TEXT_MAX = 227,    /* bytes of a text payload before its terminating zero */
    FIRST_CHECK_LIST_ITEMS = 4,
};

/* Makers of the hosted pieces; null: the real ones (the details form, the graph view with its callbacks).  A
 * details pane made here is a window too (the maker's object derives from both). */
struct MainFramePieces {
    DetailsPane *(*makeDetails)(wxWindow *parent, const char *formOrder);
    GraphFe *(*makeGraphView)(wxWindow *parent, const char *dotPath, const char *xdotPath, int startNode,
                              int graphId, int typedFlag);
};
void mainFrame_setPieces(const MainFramePieces &pieces);

/* Builds a main window for command 15 (the program's WindowFactory calls it). */
GraphWindow *createMainWindow(const GraphWindowSetup &setup);

/* The buffer the chosen database path is handed over in (one per process, overwritten by each choice). */
enum { DATABASE_PATH_SIZE = 256 };
const char *mainFrame_databasePath();

/* The about box's version text: 221 reads "2.21", 205 "2.5", 0 "Version BETA". */
wxString mainFrame_versionText(int32_t version);
/* The web help page on the cloud service's host (an https base address ending in "/cloud/"); empty when the
 * base is missing or not such an address. */
std::string mainFrame_webHelpAddress(const char *cloudBase);

/* An order as its text: {1, 2, -4} -> "1,2,-4" (the form the settings keep and the constructor reads). */
std::string mainFrame_joinOrder(const std::vector<int> &numbers);

/* A text as UTF-8, cut to at most max bytes at a character boundary. */
std::string mainFrame_cutText(const wxString &text, size_t max);

/* The about box's entries: the product name, the version text and the description of appInfo. */
wxAboutDialogInfo mainFrame_aboutInfo();

/* The texts of the last close report; they stay valid until the next one. */
const char *mainFrame_reportedColumnOrder();
const char *mainFrame_reportedFormOrder();
const char *mainFrame_reportedColumnWidths();

class MyFrame : public wxFrame, public GraphWindow
{
  public:
    explicit MyFrame(const GraphWindowSetup &setup);
    /* A snapshot window: the graph of a DOT file, opened from parent (which is not its toolkit parent: every
     * window is top-level). */
    MyFrame(const GraphWindowSetup &setup, MyFrame *parent, const char *snapshotDotPath);
    ~MyFrame() override;

    /* GraphWindow */
    wxFrame *FrameWindow() override
    {
        return this;
    }
    GraphView *View() override;
    DetailsPane *Details() override;
    void ShowDetailsPane() override;
    const void *FormOrder() override;
    wxPrintData *PrintSetup() override;
    int32_t ColumnMask() override
    {
        return columnMask;
    }
    void SetStatusLine(const wxString &text) override;
    void PerformRefresh(int tab, bool redrawOnly) override;
    void AddListData(tuple **rows, int32_t count, bool startupProgress, bool thumbnails) override;
    void UpdateListRow(tuple *entry) override;
    /* The list's selected wine goes back to the details form when it shows another or none; the window
     * then holds its drawing until the form has it, at most DRAWING_HOLD_MS, so that what the dialog
     * uncovered is drawn once, with the form filled. */
    void RecordDialogGone() override;
    enum { DRAWING_HOLD_MS = 150 };
    bool HoldsDrawing() const
    {
        return drawingHeld;
    }
    void UpdateSelectTrees(void *valueLists) override;
    void ResetSelectTrees() override;
    void ResetFilters() override;
    void FreezeThumb(bool freeze) override;
    void ShowRowLabel(const tuple *row, const unsigned char *image, int32_t bytes) override;
    void ResetDetailsPane(bool save, bool keep, bool rebuild) override;
    void SetFilterState(int32_t controlId, bool enable) override;
    void SetMenuState(int32_t itemId, bool enable) override;
    void OnShow(wxCommandEvent &event) override;

    /* What the window was built with and shows, for its tests and the preferences. */
    int GuiId() const
    {
        return guiId;
    }
    int CurrentTab() const
    {
        return currentTab;
    }
    int TabCount() const
    {
        return tabCount;
    }
    int Zoom() const
    {
        return zoom;
    }
    int Stretch() const
    {
        return stretch;
    }
    int ThumbnailRefreshCount() const
    {
        return thumbRefreshCount;
    }
    int GraphRefreshCount() const
    {
        return graphRefreshCount;
    }
    const std::vector<int> &ColumnOrder() const
    {
        return columnOrder;
    }
    const std::vector<int> &FormOrderNumbers() const
    {
        return formOrder;
    }
    wxNotebook *Notebook() const
    {
        return notebook;
    }
    ThumbnailGrid *Thumbnails() const
    {
        return thumbnails;
    }
    guiList *List() const
    {
        return list;
    }
    GraphFe *Graph() const
    {
        return graph;
    }
    wxSplitterWindow *ThumbSplitter() const
    {
        return thumbSplitter;
    }
    wxSplitterWindow *ListSplitter() const
    {
        return listSplitter;
    }
    wxSplitterWindow *DetailsSplitter() const
    {
        return detailsSplitter;
    }
    wxCheckListBox *CheckList(int which) const
    {
        return which == 0 ? checkList1 : checkList2;
    }
    const wxString &WorkDotPath() const
    {
        return dotPath;
    }
    /* The title the list is printed with: the List tab selector tree's summary. */
    wxString PrintTitle() const;
    wxHtmlEasyPrinting *Printing() const
    {
        return printing;
    }
    guiSelect *ListSelector() const
    {
        return listSelect;
    }
    /* The snapshot links: the window opened from this one, the window this one was opened from. */
    MyFrame *SnapshotChild() const
    {
        return snapshotChild;
    }
    MyFrame *ParentFrame() const
    {
        return parentFrame;
    }
    bool IsSnapshot() const
    {
        return isSnapshot;
    }
    bool DiffMode() const
    {
        return diffMode;
    }
    wxCheckBox *DiffCheck() const
    {
        return diffCheck;
    }

    /* The first-request flag of the process (no list request until the first refresh ran); tests start it
     * over. */
    static void ResetFirstRequest();

  private:
    /* One registered tool-bar control or check-list entry. */
    struct FilterEntry {
        FilterDescriptor desc;
        wxCheckBox *check = nullptr;
        wxButton *button = nullptr;
        wxComboBox *combo = nullptr;
        wxSearchCtrl *search = nullptr;
        wxChoice *choice = nullptr;
        wxSlider *slider = nullptr;
        wxSpinCtrl *spin = nullptr;
        int checkList = -1;     /* number among the window's check-list entries, -1 for other controls */
        int savedState = 0;     /* check-list entries: the checked state last seen */
        bool searching = false; /* search box: the text last posted was not empty */
    };

    /* construction */
    void BuildFileMenu();
    void BuildNotebook(int32_t flags);
    void BuildThumbnailsTab(bool withList);
    void BuildListTab(const GraphWindowSetup &setup);
    void BuildGraphPanel(bool asPage);
    void BuildZoomMenus();
    /* filters (filter_controls.cpp) */
    void BuildFilters(void *const arrays[4]);
    void BuildFilter(const FilterDescriptor &d);
    void BuildCheckLists();
    wxButton *AddButton(const FilterDescriptor &d);
    FilterEntry *FindFilter(const wxObject *control);
    /* Posts a one-way event with the window's handle; dstPlug -1 routes it by its number. */
    void Post(int32_t dstPlug, int32_t event, intptr_t value, const void *payload, int32_t length);
    void PostNumber(const FilterEntry &e, int32_t value);
    void PostText(FilterEntry &e, const wxString &text);
    /* refresh */
    void PostListRequest(int32_t thumbnailsFlag);
    void RefreshGraph(bool redraw);
    void ReleaseGraphHoldIfNoPaint();
    void EnablePrintItems(bool enable);
    /* close */
    void ReportWindowState();
    /* database and snapshot commands (frame_commands.cpp) */
    void ChooseDatabase(bool create);
    void OpenSnapshot();
    void TakeSnapshot();
    void SaveSnapshot(bool setOnly);

    void SetProgramIcons();

    /* handlers, in event-table order */
    void OnQuit(wxCommandEvent &event);
    void OnPrint(wxCommandEvent &event);
    void OnPrintPreview(wxCommandEvent &event);
    void OnPageSetup(wxCommandEvent &event);
    void OnPlugAbout(wxCommandEvent &event);
    void OnWebHelp(wxCommandEvent &event);
    void OnAbout(wxCommandEvent &event);
    void OnPref(wxCommandEvent &event);
    void OnDiffSnapshot(wxCommandEvent &event);
    void OnMenuSelection(wxCommandEvent &event);
    void OnZoom(wxCommandEvent &event);
    void OnStretch(wxCommandEvent &event);
    void OnColumn(wxCommandEvent &event);
    void OnCheckboxClick(wxCommandEvent &event);
    void OnFilterButton(wxCommandEvent &event);
    void OnChoice(wxCommandEvent &event);
    void OnComboText(wxCommandEvent &event);
    void OnComboSel(wxCommandEvent &event);
    void OnSearchText(wxCommandEvent &event);
    void OnSearchCancel(wxCommandEvent &event);
    void OnSearchEdited(wxCommandEvent &event);
    void OnCheckListboxClick(wxCommandEvent &event);
    void OnSlider(wxCommandEvent &event);
    void OnSpin(wxSpinEvent &event);
    void OnSpinText(wxCommandEvent &event);
    void OnThumbActivate(wxCommandEvent &event);
    void OnThumbDelete(wxCommandEvent &event);
    void OnThumbWanted(wxCommandEvent &event);
    void OnNotebook(wxBookCtrlEvent &event);
    void OnSashChanged(wxSplitterEvent &event);
    void RestoreSashes(wxIdleEvent &event);

    FSMInfo *handle;
    int32_t guiId;
    int32_t startNode, ownerPlug, closeEvent, openDbEvent, refreshEvent, deleteEvent;
    int32_t aboutEvent = 0;
    int32_t zoom, stretch;
    int32_t typedFlag, openItemFlag;
    uint32_t columnMask;
    std::vector<int> columnOrder, formOrder, columnWidths;
    std::string formOrderText; /* formOrder as a text, for the forms opened near this window */
    int32_t sortValue;
    tuple *schemaTuple;
    int32_t sashPos, sashListPos;
    bool sashesRestored =
        false; /* the stored sash positions were set (first idle time with a laid-out list) */
    int tabCount = 0, currentTab = 0;
    bool ready = false, constructing = true, listFilled = false;
    bool drawingHeld = false; /* frozen until the details form has its wine (RecordDialogGone) */
    wxTimer drawingHold;
    void ReleaseDrawing();
    int thumbRefreshCount = 1, graphRefreshCount = 0;
    wxString dotPath, xdotPath;
    bool isSnapshot = false, diffMode = false;
    std::string snapshotPath;
    MyFrame *snapshotChild = nullptr, *parentFrame = nullptr;
    wxCheckBox *diffCheck = nullptr;

    wxMenu *fileMenu = nullptr, *editMenu = nullptr, *viewMenu = nullptr, *helpMenu = nullptr;
    wxMenu *zoomMenu = nullptr, *stretchMenu = nullptr;
    wxMenuItem *printItem = nullptr, *previewItem = nullptr;
    wxHtmlEasyPrinting *printing = nullptr;
    wxPanel *notebookPanel = nullptr;
    wxBoxSizer *mainSizer = nullptr;
    wxNotebook *notebook = nullptr;
    wxSplitterWindow *thumbSplitter = nullptr, *listSplitter = nullptr, *detailsSplitter = nullptr;
    guiSelect *thumbSelect = nullptr, *listSelect = nullptr;
    ThumbnailGrid *thumbnails = nullptr;
    guiList *list = nullptr;
    DetailsPane *details = nullptr, *emptyDetails = nullptr;
    GraphFe *graph = nullptr;
    wxCheckListBox *checkList1 = nullptr, *checkList2 = nullptr;

    std::vector<FilterEntry> filters;
    std::vector<const FilterDescriptor *> selectorLevels;
    const FilterDescriptor *endButtons[2] = {nullptr, nullptr};

    wxDECLARE_EVENT_TABLE();
};
