/*
 * The list dialog (see list_dialog.h).  Its buttons post one event each to
 * the plug-in that asked for the dialog, with a listDialogReply as payload:
 * Close and Cancel with rc -1 and the rows shown, Save with the plug-in's own
 * value as rc and a new array of the texts.  A reply event of 0 makes Close,
 * Cancel and Save post nothing.
 */
#include "gui/views/list_dialog.h"

#include "cellar/gui_requests.h"
#include "framework/fsm.h"
#include "framework/log.h"
#include "gui/bridge/bridge_utils.h"
#include "gui/bridge/gui_handshake.h"
#include "gui/views/list_view.h"
#include "platform/platform.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

LOG_MODULE("guiMain", LOG_ERR | LOG_WARN);

namespace
{
enum { BORDER = 5, LIST_SIDE = 500 };
}

wxBEGIN_EVENT_TABLE(guiListDialog, wxDialog) EVT_BUTTON(LIST_CLOSE_ID, guiListDialog::OnCloseClick)
    EVT_BUTTON(LIST_CANCEL_ID, guiListDialog::OnCloseClick)
        EVT_BUTTON(LIST_SAVE_ID, guiListDialog::OnSaveClick)
            EVT_BUTTON(LIST_BROWSER_ID, guiListDialog::OnBrowseClick)
                EVT_BUTTON(LIST_ADD_ID, guiListDialog::OnAddClick)
                    EVT_BUTTON(LIST_DELETE_ID, guiListDialog::OnDeleteClick) EVT_SIZE(guiListDialog::OnSize)
                        wxEND_EVENT_TABLE()

                            guiListDialog::guiListDialog(const ListDialogSetup &setup)
    : wxDialog(nullptr, LIST_DIALOG_ID, setup.title, wxDefaultPosition, wxSize(LIST_SIDE, LIST_SIDE),
               setup.style, "dialog"),
      replyEvent(setup.closeEvent), replyPlug(setup.replyPlug), handle(setup.handle), extra(setup.extra),
      columnMask((uint32_t)setup.columnMask)
{
    bool editable = setup.mode != 0;
    CreateListControls(setup, editable);
    for (int32_t i = 0; editable && setup.texts && i < setup.count; i++)
        if (setup.texts[i])
            list->AppendString(setup.texts[i]);
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
}

void guiListDialog::CreateListControls(const ListDialogSetup &setup, bool editable)
{
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *inner = new wxBoxSizer(wxVERTICAL);
    top->Add(inner, 1, wxEXPAND | wxALL, BORDER);

    /* The title stands in the label as it is, whatever letters it holds. */
    label = setup.header;
    if (!label.Replace("%s", setup.title, false))
        label += setup.title.empty() ? wxString() : " " + setup.title;
    inner->Add(new wxStaticText(this, LIST_LABEL_ID, label), 0, wxALL, BORDER);
    inner->Add(BORDER, BORDER);

    list = new guiList(this, 0, nullptr, nullptr, nullptr, 0, nullptr, LIST_CTRL_ID, wxDefaultPosition,
                       wxSize(LIST_SIDE, LIST_SIDE), wxLC_REPORT | wxLC_HRULES | wxLC_EDIT_LABELS);
    inner->Add(list, 1, wxEXPAND | wxALL, BORDER);
    list->SetColumns(editable ? nullptr : setup.columns, false);

    inner->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0,
               wxEXPAND | wxALL, BORDER);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    auto add = [&](int id, const char *text) {
        auto *b = new wxButton(this, id, text);
        buttons->Add(b, 0, wxALIGN_CENTER_VERTICAL | wxALL, BORDER);
        return b;
    };
    if (editable) {
        add(LIST_SAVE_ID, "&Save")->SetDefault();
        add(LIST_CANCEL_ID, "&Cancel");
        add(LIST_ADD_ID, "&Add");
        add(LIST_DELETE_ID, "&Delete");
    } else {
        add(LIST_CLOSE_ID, "&Close")->SetDefault();
        add(LIST_BROWSER_ID, "&To Browser");
    }
    inner->Add(buttons, 0, wxALIGN_CENTER);
    SetSizer(top);
}

void guiListDialog::UpdateEntries(tuple **rows, int32_t count)
{
    if (list->StringMode())
        return; /* a list of texts is filled when it is made */
    list->FillEntries(rows, count, false, nullptr);
}

bool guiListDialog::Post(intptr_t rc, const void *payload, int32_t length)
{
    if (guiPostEvent(handle, 0, replyPlug, replyEvent, rc, payload, length) >= 0)
        return true;
    logWarnAs("Post", "Cannot post event %d to %d", replyEvent, replyPlug);
    return false;
}

void guiListDialog::OnCloseClick(wxCommandEvent &)
{
    if (replyEvent == 0)
        return;
    listDialogReply reply;
    memset(&reply, 0, sizeof reply);
    reply.rows = list->StringMode() ? nullptr : list->EntryArray();
    Post(-1, &reply, (int32_t)sizeof reply);
}

void guiListDialog::OnSaveClick(wxCommandEvent &)
{
    if (replyEvent == 0)
        return;
    std::vector<std::string> strings = list->Strings();
    listDialogReply reply;
    memset(&reply, 0, sizeof reply);
    if (!strings.empty()) {
        reply.texts = (char **)malloc(strings.size() * sizeof(char *));
        if (!reply.texts) {
            logWarnAs("OnSaveClick", "Can not allocate new list");
            return;
        }
        for (size_t i = 0; i < strings.size(); i++)
            reply.texts[i] = strdup(strings[i].c_str()); /* a failed copy leaves its place empty */
    }
    reply.count = (int32_t)strings.size();
    if (Post(extra, &reply, (int32_t)sizeof reply))
        return;
    /* Nobody received them: they are still ours. */
    for (size_t i = 0; reply.texts && i < strings.size(); i++)
        free(reply.texts[i]);
    free(reply.texts);
}

void guiListDialog::OnAddClick(wxCommandEvent &)
{
    list->InsertString(0, "");
    list->EditLabel(0);
}

void guiListDialog::OnDeleteClick(wxCommandEvent &)
{
    int selected = list->GetSelectedItemCount();
    for (int i = 0; i < selected; i++)
        list->RemoveRow(list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
}

std::string guiListDialog::ExportPath()
{
    const char *dir = tolvarGetTempDir();
    return dir ? std::string(dir) + "/" LIST_EXPORT_FILE : std::string();
}

/*
 * The page goes into the run's private folder, never through a symbolic
 * link, and is opened from there.  Every text in it is escaped: wine names
 * come from the user and from the cloud, and a browser reads the page.
 */
void guiListDialog::OnBrowseClick(wxCommandEvent &)
{
    std::string html;
    list->MakeHtmlTable(html, columnMask, label.ToStdString(wxConvUTF8));
    std::string path = ExportPath();
    const char *home = tolvarGetHomeDir();
    logInfoAs("OnBrowseClick", "Temp Dir = %s", tolvarGetTempDir() ? tolvarGetTempDir() : "(none)");
    logInfoAs("OnBrowseClick", "Home Dir = %s", home ? home : "(none)");
    if (path.empty()) {
        logWarnAs("OnBrowseClick", "No work folder for the list's page");
        return;
    }
    FILE *out = plat_openForWriteNoFollow(path.c_str());
    bool written = out && fwrite(html.data(), 1, html.size(), out) == html.size();
    if (out && fclose(out) != 0)
        written = false;
    if (!written) {
        logWarnAs("OnBrowseClick", "Cannot write %s", path.c_str());
        return;
    }
    tolvarOpenUrl(("file://" + path).c_str());
}

void guiListDialog::OnSize(wxSizeEvent &event)
{
    event.Skip();
}

ListDialog *createListDialog(const ListDialogSetup &setup)
{
    return new guiListDialog(setup);
}
