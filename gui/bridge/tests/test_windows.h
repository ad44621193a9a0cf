/*
 * Small windows of the tests' own behind the window interface: a graph
 * window with a File, Exit item, a graph view and a details pane, a record
 * dialog and a list dialog.  Each notes what the command reader asked of it
 * in the journal (main thread only), so a test reads back which window got
 * which operation.
 */
#pragma once

#include "gui/bridge/gui_app.h"
#include "gui/bridge/window_api.h"

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <functional>
#include <string>
#include <vector>

std::vector<std::string> &windowJournal();
/* Runs every 50 ms on the main thread while a test graph window is up. */
std::function<void()> &windowTick();

class TestGraphWindow : public wxFrame, public GraphWindow, public GraphView, public DetailsPane
{
  public:
    explicit TestGraphWindow(const GraphWindowSetup &setup);
    ~TestGraphWindow() override;

    wxFrame *FrameWindow() override
    {
        return this;
    }
    GraphView *View() override
    {
        return this;
    }
    DetailsPane *Details() override
    {
        return this;
    }
    void ShowDetailsPane() override;
    const void *FormOrder() override
    {
        return setup.formOrder;
    }
    wxPrintData *PrintSetup() override
    {
        return nullptr;
    }
    int32_t ColumnMask() override
    {
        return setup.columnMask;
    }
    void SetStatusLine(const wxString &text) override;
    void PerformRefresh(int tab, bool redrawOnly) override;
    void AddListData(tuple **rows, int32_t count, bool startupProgress, bool thumbnails) override;
    void UpdateListRow(tuple *entry) override;
    void RecordDialogGone() override;
    void UpdateSelectTrees(void *valueLists) override;
    void ResetSelectTrees() override;
    void ResetFilters() override;
    void FreezeThumb(bool freeze) override;
    void ShowRowLabel(const tuple *row, const unsigned char *image, int32_t bytes) override;
    void ResetDetailsPane(bool save, bool keep, bool rebuild) override;
    void SetFilterState(int32_t controlId, bool enable) override;
    void SetMenuState(int32_t itemId, bool enable) override;
    void OnShow(wxCommandEvent &event) override;

    wxWindow *ViewWindow() override
    {
        return view;
    }
    wxPoint LastDoubleClick() const override
    {
        return wxPoint(30, 20);
    }
    ProgressSlot &Progress() override
    {
        return progress;
    }

    int SetTuple(FSMInfo *handle, tuple *t, int32_t buttonMask) override;
    void SetEventIds(const RecordEventIds &ids) override;

    GraphWindowSetup setup;

  private:
    void note(const std::string &what);
    void OnQuit(wxCommandEvent &event);
    wxWindow *view;
    ProgressSlot progress;
    wxTimer tick;
};

class TestRecordDialog : public wxDialog, public RecordDialog
{
  public:
    explicit TestRecordDialog(const RecordDialogSetup &setup);
    ~TestRecordDialog() override;
    wxDialog *DialogWindow() override
    {
        return this;
    }
    void SetEventIds(const RecordEventIds &ids) override;
    void RefreshValues() override;
    RecordDialogSetup setup;
    RecordEventIds ids = {};
};

class TestListDialog : public wxDialog, public ListDialog
{
  public:
    explicit TestListDialog(const ListDialogSetup &setup);
    ~TestListDialog() override;
    wxDialog *DialogWindow() override
    {
        return this;
    }
    void UpdateEntries(tuple **rows, int32_t count) override;
    ListDialogSetup setup;
};

class TestWindowFactory : public WindowFactory
{
  public:
    GraphWindow *CreateGraphWindow(const GraphWindowSetup &setup) override;
    RecordDialog *CreateRecordDialog(const RecordDialogSetup &setup) override;
    ListDialog *CreateListDialog(const ListDialogSetup &setup) override;
};
