/*
 * The main window's File and Help commands: another database, the graph
 * snapshots, printing, Exit, the web help, the about box and the
 * preferences hand-off.
 *
 * The database path goes to the owner plug-in by address: the buffer is the
 * process's and stays valid after the window is gone; the next choice
 * overwrites it.  A path that does not fit is refused whole, never cut: a cut
 * path names another file, which the owner would open or create.
 *
 * The handlers that put up a modal dialog (a file chooser, a box, the
 * preferences, the print dialogs) run inside a ModalScope: a command that
 * would destroy this window while one is up is held until it has ended, so
 * the window is still there when the dialog returns.
 *
 * Snapshots: a window without a database item offers the snapshot items; the
 * file they write is the one the application control registered (command
 * 25), whose buffer is the control's and holds APP_SNAP_NAME_SIZE bytes.
 */
#include "cellar/app_control.h"
#include "cellar/app_main.h"
#include "cloud/cloud_protocol.h"
#include "framework/graph_model.h"
#include "framework/log.h"
#include "graph/dot_layout.h"
#include "graph/graph_window.h"
#include "gui/bridge/bridge_utils.h"
#include "gui/bridge/gui_app.h"
#include "gui/bridge/modal_dialogs.h"
#include "gui/frame/main_frame.h"
#include "gui/views/list_view.h"
#include "gui/views/selector_tree.h"
#include "gui/views/settings_dialog.h"

#include <wx/aboutdlg.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/html/htmprint.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>

#include <cstring>

LOG_MODULE("guiThread", LOG_ERR | LOG_WARN);

namespace
{

char databasePath[DATABASE_PATH_SIZE];

const char *const snapshotTypes[] = {"dot", "jpg", "gif", "svg"};
const int SNAPSHOT_TYPE_COUNT = 4;

const char *const WEB_HELP_PATH = "/tolvar_corkledger_help.html";

/* The user's Documents folder as the toolkit knows it (the XDG setting, else the home folder). */
wxString documentsFolder()
{
    return wxStandardPaths::Get().GetDocumentsDir();
}

} // namespace

const char *mainFrame_databasePath()
{
    return databasePath;
}

wxString mainFrame_versionText(int32_t version)
{
    if (version == 0)
        return "Version BETA";
    return wxString::Format("%d.%d", version / 100, version % 100);
}

std::string mainFrame_webHelpAddress(const char *cloudBase)
{
    if (!cloudBase || !*cloudBase || cloud_checkBaseUrl(cloudBase) != 0)
        return std::string();
    const char *host = cloudBase + strlen("https://");
    return "https://" + std::string(host, strcspn(host, "/")) + WEB_HELP_PATH;
}

/* ---- File menu ----------------------------------------------------------------- */

void MyFrame::OnShow(wxCommandEvent &event)
{
    ModalScope modal; /* a command that would close this window waits for the dialogs to end */
    switch (event.GetId()) {
    case ID_OPEN_DATABASE: ChooseDatabase(false); return;
    case ID_NEW_DATABASE: ChooseDatabase(true); return;
    case ID_SNAPSHOT: TakeSnapshot(); return;
    case ID_SNAPSHOT_AS: SaveSnapshot(false); return;
    case ID_SET_SNAPSHOT: SaveSnapshot(true); return;
    case ID_OPEN_SNAPSHOT: OpenSnapshot(); return;
    default: logErrorAs("OnShow", "Bad event num = %d", event.GetId()); return;
    }
}

void MyFrame::ChooseDatabase(bool create)
{
    wxFileDialog dialog(this, create ? "Create a new database" : "Choose a file or create a new one",
                        documentsFolder(), wxEmptyString, "SQLITE files (*.sqlite)|*.sqlite",
                        create ? wxFD_SAVE | wxFD_OVERWRITE_PROMPT : wxFD_OPEN, wxDefaultPosition,
                        wxDefaultSize, "filedlg");
    dialog.SetName("filedlg"); /* the toolkit gives its own dialogs a name of its own */
    if (dialog.ShowModal() != wxID_OK)
        return;
    std::string path(dialog.GetPath().utf8_str());
    if (path.size() >= sizeof databasePath) {
        logWarnAs("OnShow", "The chosen path is %zu bytes long, more than %d: not taken", path.size(),
                  DATABASE_PATH_SIZE - 1);
        wxMessageBox(wxString::Format("The path of the database is %zu bytes long; corkLedger takes paths of "
                                      "at most %d bytes. Choose a file in a folder with a shorter path.",
                                      path.size(), DATABASE_PATH_SIZE - 1),
                     "Path Too Long", wxOK | wxICON_WARNING, this);
        return;
    }
    memcpy(databasePath, path.c_str(), path.size() + 1);
    logInfoAs("OnShow", create ? "New Path = %s" : "Open Path = %s", databasePath);
    Post(-1, openDbEvent, (intptr_t)databasePath, nullptr, 0);
}

void MyFrame::OpenSnapshot()
{
    if (snapshotChild) {
        wxMessageBox("You can only have one snapshot window open at a time", "Multiple Snapshots",
                     wxOK | wxICON_WARNING, graph);
        return;
    }
    wxFileDialog dialog(this, "Choose a snapshot file", documentsFolder(), wxEmptyString,
                        "DOT files (*.dot)|*.dot", wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition,
                        wxDefaultSize, "filedlg");
    dialog.SetName("filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return;
    std::string path(dialog.GetPath().utf8_str());
    logInfoAs("OnShow", "Open Path = %s", path.c_str());
    /* The graph model is read under the hold until the new window's first paint ends it. */
    graph_lock(1);
    GraphWindowSetup setup = {};
    setup.title = "Snapshot";
    setup.position = GetPosition() + wxPoint(40, 40);
    setup.size = GetSize();
    setup.handle = handle;
    setup.graphId = 1;
    setup.startPlug = -1;
    setup.ownerPlug = -1;
    setup.zoom = 4;
    setup.stretch = 4;
    snapshotChild = new MyFrame(setup, this, path.c_str());
    snapshotChild->graph->ClearSelection();
    snapshotChild->Show();
    snapshotChild->RefreshGraph(false);
    if (diffCheck)
        diffCheck->Enable();
    fileMenu->Enable(ID_OPEN_SNAPSHOT, false);
}

void MyFrame::OnDiffSnapshot(wxCommandEvent &event)
{
    graph_lock(1);
    diffMode = event.IsChecked();
    if (parentFrame)
        parentFrame->diffMode = diffMode;
    if (!diffMode) {
        graph_noWatchInvisible(graph->Root(), 0);
        graph_noWatchInvisible(nullptr, 0);
    }
    /* Reloading the parent reloads this window too. */
    MyFrame *main = parentFrame ? parentFrame : this;
    main->graph->ClearSelection();
    main->RefreshGraph(false);
}

void MyFrame::TakeSnapshot()
{
    const guiSnapshotRegistration &reg = guiApp_snapshot();
    logInfoAs("OnShow", "Snapshot to %s of type %d", reg.pathBuffer ? reg.pathBuffer : "(none)",
              reg.typeIndex);
    if (!reg.pathBuffer)
        return;
    if (reg.typeIndex < 0 || reg.typeIndex >= SNAPSHOT_TYPE_COUNT) {
        logWarnAs("OnShow", "Unknown file type %d", reg.typeIndex);
        return;
    }
    /* The view takes the graph lock for the write itself (shared), not across the conversion. */
    graph->DumpGraph(reg.pathBuffer, snapshotTypes[reg.typeIndex]);
}

void MyFrame::SaveSnapshot(bool setOnly)
{
    /* A snapshot window's list lacks "dot": it is a DOT file already. */
    wxFileDialog dialog(this, setOnly ? "Set a snapshot file" : "Save snapshot As", documentsFolder(),
                        isSnapshot ? "snapshot.dot" : "snapshot.jpg",
                        isSnapshot
                            ? "JPG file (*.jpg)|*.jpg|GIF file (*.gif)|*.gif|SVG file (*.svg)|*.svg"
                            : "DOT file (*.dot)|*.dot|JPG file (*.jpg)|*.jpg|GIF file (*.gif)|*.gif|SVG file "
                              "(*.svg)|*.svg",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
    dialog.SetName("filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return;
    std::string path(dialog.GetPath().utf8_str());
    int type = dialog.GetFilterIndex() + (isSnapshot ? 1 : 0);
    const guiSnapshotRegistration &reg = guiApp_snapshot();
    if (guiId == 1 && !isSnapshot && reg.pathBuffer) {
        /* Refused whole when it does not fit: a cut name would write another file. */
        if (path.size() >= APP_SNAP_NAME_SIZE) {
            logWarnAs("OnShow", "The snapshot path is longer than %d bytes: not taken",
                      APP_SNAP_NAME_SIZE - 1);
            wxMessageBox(wxString::Format("The path of the snapshot file is %zu bytes long; at most %d bytes "
                                          "are taken.",
                                          path.size(), APP_SNAP_NAME_SIZE - 1),
                         "Path Too Long", wxOK | wxICON_WARNING, this);
            return;
        }
        memcpy(reg.pathBuffer, path.c_str(), path.size() + 1);
        guiApp_setSnapshotType(type);
        if (reg.event)
            Post(-1, reg.event, type, nullptr, 0);
        SetStatusText(wxString::FromUTF8(mainFrame_cutText(wxString::FromUTF8("Snapshot file: " + path), 80)),
                      0);
    }
    if (setOnly) {
        logInfoAs("OnShow", "Set Path = %s, index = %d", path.c_str(), type);
        return;
    }
    if (type < 0 || type >= SNAPSHOT_TYPE_COUNT) {
        logWarnAs("OnShow", "Unknown file type %d", type);
        return;
    }
    if (!isSnapshot) {
        graph->DumpGraph(path.c_str(), snapshotTypes[type]);
    } else if (graph_makeSnapshot(snapshotPath.c_str(), path.c_str(), snapshotTypes[type]) != 0) {
        /* A snapshot window converts the file it shows. */
        logWarnAs("OnShow", "Failed to convert DOT file %s to %s of type %s", snapshotPath.c_str(),
                  path.c_str(), snapshotTypes[type]);
    }
}

wxString MyFrame::PrintTitle() const
{
    return listSelect ? listSelect->Summary() : GetTitle();
}

void MyFrame::OnPrint(wxCommandEvent &)
{
    ModalScope modal; /* a command that would close this window waits for the dialogs to end */
    if (list)
        list->PrintList(columnMask, PrintTitle());
}

void MyFrame::OnPrintPreview(wxCommandEvent &)
{
    if (list)
        list->PreviewList(columnMask, PrintTitle());
}

void MyFrame::OnPageSetup(wxCommandEvent &)
{
    ModalScope modal; /* a command that would close this window waits for the dialogs to end */
    /* The printing object keeps the chosen page for the next print or preview. */
    printing->PageSetup();
}

void MyFrame::OnQuit(wxCommandEvent &)
{
    if (MyApp *app = dynamic_cast<MyApp *>(wxTheApp))
        app->Terminate();
    else
        Close(true);
}

/* ---- Help menu and preferences ------------------------------------------------- */

void MyFrame::OnWebHelp(wxCommandEvent &)
{
    ModalScope modal; /* a command that would close this window waits for the dialogs to end */
    std::string address = mainFrame_webHelpAddress(cloud_baseFromSettings());
    if (address.empty()) {
        logWarnAs("OnWebHelp", "No cloud service is set: no help page to open");
        wxMessageBox("The help pages are served by the cloud service, and none is set for this build "
                     "(CORKLEDGER_CLOUD_URL).",
                     "Web Help", wxOK | wxICON_INFORMATION, this);
        return;
    }
    logInfoAs("OnWebHelp", "Opening %s", address.c_str());
    tolvarOpenUrl(address.c_str());
}

wxAboutDialogInfo mainFrame_aboutInfo()
{
    wxAboutDialogInfo info;
    info.SetName(wxString::FromUTF8(appInfo.productName ? appInfo.productName : ""));
    info.SetVersion(mainFrame_versionText(appInfo.version));
    info.SetDescription(wxString::FromUTF8(appInfo.productDescription ? appInfo.productDescription : ""));
    return info;
}

void MyFrame::OnAbout(wxCommandEvent &)
{
    wxAboutBox(mainFrame_aboutInfo(), this);
}

void MyFrame::OnPref(wxCommandEvent &)
{
    ModalScope modal; /* a command that would close this window waits for the dialogs to end */
    bool listChanged = false, formChanged = false, labelsChanged = false;
    SettingsDialog *dialog = new SettingsDialog(this, schemaTuple, &columnOrder, &listChanged, &formOrder,
                                                &formChanged, &labelsChanged);
    dialog->ShowModal();
    logTraceAs("OnPref", "listHasChanged = %d, formHasChanged = %d", listChanged, formChanged);
    if (listChanged && list)
        list->ApplyColumnOrder(mainFrame_joinOrder(columnOrder).c_str());
    if (formChanged) {
        formOrderText = mainFrame_joinOrder(formOrder);
        ResetDetailsPane(true, false, true);
    }
    if (labelsChanged)
        wxMessageBox("You need to restart corkLedger to see field name changes.", "Restart Required",
                     wxOK | wxICON_INFORMATION, this);
    dialog->Destroy();
}
