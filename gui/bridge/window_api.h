/*
 * The window operations the command reader calls.
 *
 * The main window (one per graph window), the record dialog, the details
 * form, the list dialog and the graph view implement these interfaces; the
 * command reader only ever talks to them through here, and builds them
 * through the WindowFactory the program installs (guiApp_setWindowFactory).
 * Everything here runs on the main thread.
 *
 * Memory the framework owns (tuples, texts, row arrays) is named by address
 * and stays owned by the framework: a window reads it while it handles the
 * command that named it, and writes only into the tuple of a record it
 * shows.
 */
#pragma once

#include "gui/bridge/modal_dialogs.h"

#include <cstdint>

#include <wx/gdicmn.h>
#include <wx/window.h>

class wxDialog;
class wxFrame;
class wxPrintData;
class wxWindow;
class wxCommandEvent;
struct FSMInfo;
struct tuple;
struct FilterDescriptor;

/* The ten event ids of a record dialog or details form: e1 close, e3 Prev, e4 Next, e9 and e10 the user
 * buttons. */
struct RecordEventIds {
    int32_t ids[10];
};

/* An object of the GUI's making that the framework hands back to be destroyed on the main thread (a thumbnail
 * cache). */
class GuiOwnedObject
{
  public:
    virtual ~GuiOwnedObject() = default;
};

/* The graph view of a window: the parent of the modal dialogs. */
class GraphView
{
  public:
    virtual ~GraphView() = default;
    virtual wxWindow *ViewWindow() = 0;
    /* The point of the last left double-click, in window coordinates. */
    virtual wxPoint LastDoubleClick() const = 0;
    /* The view's progress dialog; the view destroys a dialog it still holds. */
    virtual ProgressSlot &Progress() = 0;
};

/* A record dialog (guiDialog): a modeless top-level dialog over one tuple. */
class RecordDialog
{
  public:
    virtual ~RecordDialog() = default;
    virtual wxDialog *DialogWindow() = 0;
    virtual void SetEventIds(const RecordEventIds &ids) = 0;
    /* Reloads every control from the tuple's current values. */
    virtual void RefreshValues() = 0;
};

/* The details form of a window (guiDetails). */
class DetailsPane
{
  public:
    virtual ~DetailsPane() = default;
    /* Binds the pane to the handle, the tuple and the button mask; the first call builds the controls.  1. */
    virtual int SetTuple(FSMInfo *handle, tuple *t, int32_t buttonMask) = 0;
    virtual void SetEventIds(const RecordEventIds &ids) = 0;
    /*
     * Save on leave: run before the user moves away from the shown entry
     * (another row, a delete, the pane cleared or rebuilt, the window
     * closing).  Writes the edited fields into the tuple and posts e1 with 1,
     * or posts e1 with 0 when nothing changed.  When a field's check refuses
     * an edit, the user is told; with mayStay the edits stay in the pane,
     * nothing is posted and false is returned (keep the entry selected);
     * without it the edits are dropped (e1 with 0).  True otherwise, also for
     * a pane that is hidden or bound to nothing (then nothing is posted).
     */
    virtual bool SaveOnLeave(bool mayStay)
    {
        (void)mayStay;
        return true;
    }
    /* Ends the edit of the shown entry without staying: save on leave without mayStay. */
    virtual void FinishEdit()
    {
        SaveOnLeave(false);
    }
    /* Hides the pane when the list deletes the entry it shows (a pane that is a window is hidden by the
     * list). */
    virtual void HidePane() {}
};

/* A list dialog (guiListDialog). */
class ListDialog
{
  public:
    virtual ~ListDialog() = default;
    virtual wxDialog *DialogWindow() = 0;
    /* Adds one row per tuple (no clearing). */
    virtual void UpdateEntries(tuple **rows, int32_t count) = 0;
};

/* Tabs of a graph window. */
enum { TAB_CURRENT = -1, TAB_THUMBNAILS = 0, TAB_LIST = 1, TAB_GRAPH = 2 };

/*
 * A graph window (MyFrame).  Its destructor reports its window state to its
 * owner and then calls guiApp's PopGraph with its id (not for a snapshot
 * window), which unlinks it from the registry and tells guiMain the id is free.
 */
class GraphWindow
{
  public:
    virtual ~GraphWindow() = default;
    virtual wxFrame *FrameWindow() = 0;
    virtual GraphView *View() = 0;
    /* The details pane, or null when the window has none. */
    virtual DetailsPane *Details() = 0;
    /* Swaps the details pane into the window in place of its empty placeholder, when it is not shown. */
    virtual void ShowDetailsPane() = 0;
    /* The form order handed to record dialogs opened near this window: the settings' form order text
     * ("1,2,3,...", as GraphWindowSetup::formOrder gives it), or null for the fields' own order. */
    virtual const void *FormOrder() = 0;
    virtual wxPrintData *PrintSetup() = 0;
    virtual int32_t ColumnMask() = 0;
    /* Field 0 of the status bar. */
    virtual void SetStatusLine(const wxString &text) = 0;
    virtual void PerformRefresh(int tab, bool redrawOnly) = 0;
    virtual void AddListData(tuple **rows, int32_t count, bool startupProgress, bool thumbnails) = 0;
    /* A wine the list shows was saved in place: its row shows it anew (a refresh where it cannot). */
    virtual void UpdateListRow(tuple *entry) = 0;
    /* A record dialog was taken down: the details pane may take the selected wine back. */
    virtual void RecordDialogGone() = 0;
    virtual void UpdateSelectTrees(void *valueLists) = 0;
    virtual void ResetSelectTrees() = 0;
    virtual void ResetFilters() = 0;
    virtual void FreezeThumb(bool freeze) = 0;
    /* A list row's label image (GUI command 36) that the row's thumbnail waits for: image (bytes long, or
     * null for none) is read now and not kept; the reader frees it.  A window without thumbnails ignores it.
     */
    virtual void ShowRowLabel(const tuple *row, const unsigned char *image, int32_t bytes)
    {
        (void)row;
        (void)image;
        (void)bytes;
    }
    virtual void ResetDetailsPane(bool save, bool keep, bool rebuild) = 0;
    virtual void SetFilterState(int32_t controlId, bool enable) = 0;
    virtual void SetMenuState(int32_t itemId, bool enable) = 0;
    /* The snapshot and database menu handler (the reader hands it menu id 6024). */
    virtual void OnShow(wxCommandEvent &event) = 0;
};

/* What command 15 gives a new graph window. */
struct GraphWindowSetup {
    wxString title;
    int32_t flags; /* which tabs */
    wxPoint position;
    wxSize size;
    FSMInfo *handle;
    int32_t graphId;
    void *filterArrays[4]; /* toolbar filters, menu items, two zero */
    int32_t startPlug, ownerPlug, closeEvent;
    int32_t zoom, stretch, typedChildren, offerOpen;
    int32_t openDbEvent, refreshEvent, deleteEvent;
    int32_t sash1, sash2, tab, columnMask;
    const char *columnOrder, *formOrder, *columnWidths;
    int32_t sortValue;
    tuple *schema;
};

/* What command 2 (or a saved one) gives a new record dialog. */
struct RecordDialogSetup {
    FSMInfo *handle;
    tuple *record;
    int32_t buttonMask;
    wxString title;
    const void *formOrder; /* the form order text ("1,2,3,..."); none: the fields' own order */
    wxPoint position;      /* wxDefaultPosition: the toolkit places it */
    long style;
};

/* What command 29 gives a new list dialog. */
struct ListDialogSetup {
    wxWindow *parent;
    wxString title, header;
    FSMInfo *handle;
    tuple *columns;      /* mode 0 */
    const char **texts;  /* mode non-zero */
    int32_t mode, count; /* count: number of texts */
    int32_t extra;       /* mode non-zero: the value the Save answer carries */
    int32_t closeEvent, replyPlug;
    wxPrintData *printSetup;
    int32_t columnMask;
    long style;
};

/* Builds the windows; the program installs one before the first command arrives. */
class WindowFactory
{
  public:
    virtual ~WindowFactory() = default;
    virtual GraphWindow *CreateGraphWindow(const GraphWindowSetup &setup) = 0;
    virtual RecordDialog *CreateRecordDialog(const RecordDialogSetup &setup) = 0;
    virtual ListDialog *CreateListDialog(const ListDialogSetup &setup) = 0;
};
