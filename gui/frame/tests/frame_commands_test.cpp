/*
 * The main window's File and Help commands on a real window over a booted
 * framework with recording plug-ins: another database through the file
 * dialog, printing and its preview, Exit, the plug-in's About item, the web
 * help through a stand-in browser opener, and the about box.  Modal dialogs
 * are ended by the test (a dialog hook: message boxes at once, the file
 * dialog once shown and given its path); the about box, which the toolkit
 * shows as a window of its own, is looked at and closed on the main thread.
 */
#include "cellar/app_control.h"
#include "cellar/app_main.h"
#include "cellar/entry_fsm.h"
#include "cellar/window_records.h"
#include "framework/graph_model.h"
#include "framework/plug.h"
#include "gui/bridge/gui_app.h"
#include "gui/frame/main_frame.h"
#include "gui/frame/tests/dialog_driver.h"
#include "gui/frame/tests/frame_fixture.h"
#include "gui/views/list_view.h"
#include "gui/views/selector_tree.h"
#include "gui/views/tests/list_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/opener_stand_in.h"
#include "tests/support/toolkit_env.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <wx/aboutdlg.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/html/htmprint.h>
#include <wx/msgdlg.h>
#include <wx/prntbase.h>
#include <wx/stdpaths.h>

using namespace frametest;

/* The few calls of the toolkit's own C library that let the test find the about box it shows natively;
 * the library is loaded with the toolkit, the calls are looked up in it. */
struct GListCell {
    void *data;
    GListCell *next, *prev;
};
struct NativeCalls {
    GListCell *(*listToplevels)(void);
    void (*listFree)(GListCell *);
    const char *(*title)(void *);
    int (*visible)(void *);
    const char *(*programName)(void *);
    const char *(*version)(void *);
    const char *(*comments)(void *);
    void (*response)(void *, int);
    template <class F> static void find(F &call, const char *name)
    {
        call = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
    }
    bool load()
    {
        find(listToplevels, "gtk_window_list_toplevels");
        find(listFree, "g_list_free");
        find(title, "gtk_window_get_title");
        find(visible, "gtk_widget_get_visible");
        find(programName, "gtk_about_dialog_get_program_name");
        find(version, "gtk_about_dialog_get_version");
        find(comments, "gtk_about_dialog_get_comments");
        find(response, "gtk_dialog_response");
        return listToplevels && listFree && title && visible && programName && version && comments &&
               response;
    }
};

/* The toolkit's file chooser reads folders on worker threads of its own libraries (gio), which are built
 * without ThreadSanitizer: their calls into the sanitizer's interceptors are theirs, not this program's. */
extern "C" const char *__tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}

namespace
{

/* One selector field's values for command 19. */
class SelectorValues
{
  public:
    selectorValueBlock block = {};
    void text(int list, const char *t)
    {
        nodes.emplace_back(new Node);
        Node &n = *nodes.back();
        snprintf(n.bytes, sizeof n.bytes, "%s", t);
        n.field.Etype = ET_STRING;
        n.field.pValue = n.bytes;
        n.field.Max_len = 40;
        n.node.field = &n.field;
        n.node.next = block.lists[list];
        block.lists[list] = &n.node;
        block.count = std::max(block.count, list + 1);
    }

  private:
    struct Node {
        selectorValueNode node = {};
        fieldDesc field = {};
        char bytes[48] = "";
    };
    std::vector<std::unique_ptr<Node>> nodes;
};

/* The preview frames the toolkit has open. */
std::vector<wxPreviewFrame *> previewFrames()
{
    std::vector<wxPreviewFrame *> out;
    for (wxWindow *w : wxTopLevelWindows)
        if (auto *p = dynamic_cast<wxPreviewFrame *>(w))
            if (!wxPendingDelete.Member(p))
                out.push_back(p);
    return out;
}

/* The preview a preview frame shows (the toolkit keeps it in a protected member). */
struct PreviewOf : wxPreviewFrame {
    static wxPrintPreviewBase *get(wxPreviewFrame *frame)
    {
        static constexpr wxPrintPreviewBase *wxPreviewFrame::*member = &PreviewOf::m_printPreview;
        return frame->*member;
    }
};

class Commands : public FrameFixture
{
  protected:
    /* Names the folder as the user's Documents folder in the user's folder settings. */
    static void useDocumentsFolder(const std::string &folder)
    {
        std::string config = std::string(getenv("HOME")) + "/.config";
        mkdir(config.c_str(), 0700);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        std::ofstream(config + "/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << folder << "\"\n";
    }
};

/* ---- another database ------------------------------------------------------------------------------ */

TEST_F(Commands, OpenAndNewDatabaseHandTheChosenPathToTheOwner)
{
    build();
    posted();
    const std::string documents = wxStandardPaths::Get().GetDocumentsDir().utf8_string();
    const std::string home = getenv("HOME");
    std::ofstream(home + "/home.sqlite") << "";
    struct {
        int id;
        std::string path, message;
        long style;
    } cases[] = {
        {ID_OPEN_DATABASE, home + "/home.sqlite", "Choose a file or create a new one", wxFD_OPEN},
        {ID_NEW_DATABASE, home + "/Caf\xc3\xa9 neu", "Create a new database",
         wxFD_SAVE | wxFD_OVERWRITE_PROMPT},
        {ID_OPEN_DATABASE, home + "/home.sqlite", "Choose a file or create a new one", wxFD_OPEN},
    };
    for (const auto &c : cases) {
        FileDialogSeen seen;
        Dialogs dialogs;
        dialogs.choose(c.path, &seen, [&] { menu(c.id); });
        EXPECT_EQ(seen.message, c.message);
        EXPECT_EQ(seen.directory, documents) << "the Documents folder, not a \"~\" text";
        EXPECT_EQ(seen.wildcard, "SQLITE files (*.sqlite)|*.sqlite");
        EXPECT_EQ(seen.name, "filedlg");
        EXPECT_GE(seen.modalDepth, 1) << "a window-closing command is held while the chooser is up";
        EXPECT_EQ(seen.style & (wxFD_OPEN | wxFD_SAVE | wxFD_OVERWRITE_PROMPT), c.style);
        std::vector<Seen> open = seenOf(4103);
        ASSERT_EQ(open.size(), 1u) << c.path;
        EXPECT_EQ(open[0].plugId, infos[2]->plugId) << "routed to the entry plug-in";
        EXPECT_EQ(open[0].value, (intptr_t)mainFrame_databasePath()) << "always the one buffer";
        EXPECT_EQ(open[0].payloadLen, 0);
        EXPECT_EQ(std::string(mainFrame_databasePath()), c.path) << "the buffer holds the latest choice";
    }
}

TEST_F(Commands, ACancelledOrTooLongChoicePostsNothing)
{
    build();
    posted();
    const std::string home = getenv("HOME");
    FileDialogSeen seen;
    {
        Dialogs dialogs;
        dialogs.choose(
            home + "/cancelled.sqlite", &seen, [&] { menu(ID_OPEN_DATABASE); }, wxID_CANCEL);
    }
    EXPECT_EQ(seen.shown, 1);
    EXPECT_TRUE(seenOf(4103).empty());

    LogCapture log("guiThread");
    struct {
        size_t bytes;
        bool taken;
    } cases[] = {{300, false}, {256, false}, {255, true}};
    for (const auto &c : cases) {
        /* An existing folder: the toolkit's chooser takes only paths it can show. */
        std::string folder = home + "/";
        while (c.bytes - folder.size() > 208) {
            folder += std::string(200, 'd') + "/";
            mkdir(folder.c_str(), 0700);
        }
        std::string path = folder + std::string(c.bytes - folder.size() - 7, 'x') + ".sqlite";
        ASSERT_EQ(path.size(), c.bytes);
        /* The dialog opens in the Documents folder: the deep folder is made the user's Documents (the
         * toolkit's chooser moves to another folder only in its own time). */
        useDocumentsFolder(folder);
        Dialogs dialogs;
        dialogs.choose(path, &seen, [&] { menu(ID_NEW_DATABASE); });
        std::string box = dialogs.boxes.empty() ? "" : dialogs.boxes[0];
        EXPECT_EQ(dialogs.boxes.size(), c.taken ? 0u : 1u);
        std::vector<Seen> open = seenOf(4103);
        if (c.taken) {
            ASSERT_EQ(open.size(), 1u);
            EXPECT_EQ(std::string(mainFrame_databasePath()), path);
        } else {
            EXPECT_TRUE(open.empty()) << c.bytes << ": a cut path would name another file";
            EXPECT_EQ(box.rfind("Path Too Long: The path of the database is " + std::to_string(c.bytes) +
                                    " bytes long",
                                0),
                      0u)
                << box;
            EXPECT_NE(std::string(mainFrame_databasePath()), path.substr(0, 255));
        }
    }
    EXPECT_TRUE(log.contains("more than 255: not taken"));
}

/* ---- printing -------------------------------------------------------------------------------------- */

class Printing : public Commands
{
  protected:
    void fill()
    {
        for (const listtest::WineValues &v : listtest::threeWines())
            wines.emplace_back(new listtest::Wine(v, infos[2]->plugId));
        for (auto &w : wines)
            rows.push_back(&w->t);
        frame->AddListData(rows.data(), (int32_t)rows.size(), false, false);
    }
    void TearDown() override
    {
        /* Closed as its close box does: the frame gives back what it took to be modal. */
        for (wxPreviewFrame *p : previewFrames())
            p->Close(true);
        wxTheApp->ProcessIdle();
        Commands::TearDown();
    }
    std::vector<std::unique_ptr<listtest::Wine>> wines;
    std::vector<tuple *> rows;
};

TEST_F(Printing, TheListIsPrintedUnderTheSelectorSummaryWithTheChosenColumns)
{
    setup.columnOrder = "";
    setup.columnMask = 0x1ff;
    build();
    fill();
    EXPECT_EQ(frame->PrintTitle(), "Selectors: None");

    SelectorValues values;
    values.text(0, "France");
    values.text(0, "Chile");
    frame->UpdateSelectTrees(&values.block);
    guiSelect *tree = frame->ListSelector();
    ASSERT_NE(tree, nullptr);
    tree->SelectItem(tree->GetIndexItem(1, 1));
    EXPECT_EQ(frame->PrintTitle(), "Selectors: France") << "not the window title";
    /* The selector level's texts are its receiver's to free. */
    for (const Seen &s : seenOf(4016)) {
        selectorFilter f;
        ASSERT_EQ(s.payload.size(), sizeof f);
        memcpy(&f, s.payload.data(), sizeof f);
        for (int i = 0; i < f.count; i++)
            free(f.texts[i]);
        free(f.texts);
    }

    /* View > columns: bit 4 (Value) and bit 8 (Bought) off. */
    menu(ID_COLUMN_FIRST + 4);
    menu(ID_COLUMN_FIRST + 8);
    std::string html;
    frame->List()->MakeHtmlTable(html, frame->ColumnMask(), frame->PrintTitle().utf8_string());
    EXPECT_NE(html.find("<h4>Selectors: France</h4>"), std::string::npos) << html;
    EXPECT_NE(html.find("<th>Name</th><th>Vintage</th><th>Bottles owned</th><th>Serial</th><th>Style</th>"
                        "<th>Rating</th></tr>"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("<th>Value</th>"), std::string::npos);
    EXPECT_NE(html.find("<td> Alpha </td>"), std::string::npos);

    ASSERT_TRUE(previewFrames().empty());
    menu(wxID_PREVIEW);
    std::vector<wxPreviewFrame *> shown = previewFrames();
    ASSERT_EQ(shown.size(), 1u) << "Print Preview opens a preview frame";
    wxPrintPreviewBase *preview = PreviewOf::get(shown[0]);
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->IsOk());
    EXPECT_EQ(preview->GetPrintout()->GetTitle(), "List Printing");
    int minPage = 0, maxPage = 0, from = 0, to = 0;
    preview->GetPrintout()->GetPageInfo(&minPage, &maxPage, &from, &to);
    EXPECT_EQ(minPage, 1);
    EXPECT_GE(maxPage, 1);
}

/* The words of a printed file, as Ghostscript reads them back. */
std::string printedText(const std::string &file)
{
    std::string command = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=txtwrite -sOutputFile=- '" + file + "'";
    std::string out;
    if (FILE *in = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, in)) > 0)
            out.append(buf, n);
        pclose(in);
    }
    /* Words are placed on the page one by one: every run of spaces and line ends becomes one space. */
    std::string words;
    for (char c : out)
        if (!isspace((unsigned char)c))
            words += c;
        else if (!words.empty() && words.back() != ' ')
            words += ' ';
    return words;
}

TEST_F(Printing, PrintedToAFileTheListHasItsTitleFooterAndChosenColumns)
{
    setup.columnOrder = "";
    setup.columnMask = 0x1ff;
    build();
    fill();
    menu(ID_COLUMN_FIRST + 4); /* Value off */
    /* The toolkit's own PostScript printer writes the file; GTK's would look for a real printer. */
    wxPrintFactory::SetPrintFactory(new wxNativePrintFactory);
    std::string file = std::string(getenv("TMPDIR")) + "/list.ps";
    frame->Printing()->SetPromptMode(wxHtmlEasyPrinting::Prompt_Never);
    wxPrintData *data = frame->PrintSetup();
    ASSERT_NE(data, nullptr);
    data->SetPrintMode(wxPRINT_MODE_FILE);
    data->SetFilename(wxString::FromUTF8(file));
    menu(wxID_PRINT);
    ASSERT_TRUE(settle([&] { return access(file.c_str(), R_OK) == 0; })) << "nothing was printed to " << file;

    std::string text = printedText(file);
    EXPECT_NE(text.find("Selectors: None"), std::string::npos) << text;
    EXPECT_NE(text.find("Wine Cellar (1/1)"), std::string::npos) << "the footer\n" << text;
    EXPECT_NE(text.find("Name Vintage Bottles owned Serial Style Rating Bought Alpha 2015"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Value"), std::string::npos) << "a column switched off is not printed\n" << text;
}

TEST_F(Printing, PrintAndPreviewDoNothingWithoutAList)
{
    setup.flags = WINDOW_GRAPH_TAB;
    setup.tab = 0;
    build();
    ASSERT_EQ(frame->List(), nullptr);
    EXPECT_EQ(frame->PrintTitle(), "Wine Cellar");
    menu(wxID_PREVIEW);
    menu(wxID_PRINT);
    wxTheApp->ProcessIdle();
    EXPECT_TRUE(previewFrames().empty());
}

/* ---- Exit, the plug-in's About item, the web help, the about box ---------------------------------- */

TEST_F(Commands, ExitClosesTheWindowWhichReportsItsState)
{
    build();
    posted();
    menu(wxID_EXIT);
    ASSERT_TRUE(settle([] { return wxTopLevelWindows.GetCount() == 0; }));
    frame = nullptr; /* the toolkit has destroyed it */
    std::vector<Seen> closed = seenOf(4004);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].value, 1);
    EXPECT_EQ(closed[0].payloadLen, (int32_t)sizeof(windowState));
}

TEST_F(Commands, PlugInAboutItemPostsItsEventOnlyWhenItHasOne)
{
    for (int32_t event : {4017, 0, -5}) {
        first[0].event = event;
        build();
        posted();
        ASSERT_NE(frame->GetMenuBar()->FindItem(ID_PLUG_ABOUT), nullptr);
        menu(ID_PLUG_ABOUT);
        std::vector<Seen> seen = posted();
        if (event > 0) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].event, event);
            EXPECT_EQ(seen[0].plugId, groupPlug()) << "routed by its number";
            EXPECT_EQ(seen[0].value, 0);
            EXPECT_EQ(seen[0].payloadLen, 0);
        } else {
            EXPECT_TRUE(seen.empty()) << event;
        }
        closeWindow();
    }
}

class WebHelp : public Commands
{
  protected:
    void SetUp() override
    {
        Commands::SetUp();
        ASSERT_NO_FATAL_FAILURE(opener.install());
    }
    void TearDown() override
    {
        unsetenv("CORKLEDGER_CLOUD_URL");
        Commands::TearDown();
    }
    OpenerStandIn opener;
};

TEST_F(WebHelp, TheHelpPageIsOpenedOnTheServiceHost)
{
    setenv("CORKLEDGER_CLOUD_URL", "https://cellar.example.test:8443/svc/cloud/", 1);
    build();
    menu(ID_WEB_HELP);
    ASSERT_TRUE(settle([&] { return opener.started(); })) << "the opener was not started";
    EXPECT_EQ(opener.text(), "https://cellar.example.test:8443/tolvar_corkledger_help.html\n");
}

TEST_F(WebHelp, WithoutAUsableServiceTheUserIsToldAndNothingOpens)
{
    build();
    for (const char *setting :
         {(const char *)nullptr, "http://cellar.example.test/cloud/", "ftp://x/cloud/"}) {
        if (setting)
            setenv("CORKLEDGER_CLOUD_URL", setting, 1);
        Dialogs dialogs;
        menu(ID_WEB_HELP);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_GE(dialogs.boxDepths[0], 1);
        const std::string &box = dialogs.boxes[0];
        EXPECT_EQ(box.rfind("Web Help: ", 0), 0u) << box;
        EXPECT_NE(box.find("CORKLEDGER_CLOUD_URL"), std::string::npos) << box;
    }
    settle([] { return false; }, 50); /* anything handed to the opener would have been started by now */
    EXPECT_FALSE(opener.started());
}

/* ---- snapshots (a window without a database item) ------------------------------------------------- */

class Snapshots : public Commands
{
  protected:
    void SetUp() override
    {
        Commands::SetUp();
        setup.openDbEvent = 0;
        setup.flags = WINDOW_GRAPH_TAB;
        setup.tab = 0;
        first.clear();
        second.clear();
        /* The real graph view, laid out by the layout tool in the work folder. */
        mainFrame_setPieces(MainFramePieces{nullptr, nullptr});
        home = getenv("HOME");
    }
    void TearDown() override
    {
        guiApp_registerSnapshot(guiSnapshotRegistration{0, nullptr, 0});
        Commands::TearDown();
    }
    static std::string fileText(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    FileDialogSeen choose(int id, const std::string &path, int filter,
                          std::vector<std::string> *boxes = nullptr)
    {
        FileDialogSeen seen;
        Dialogs dialogs;
        dialogs.choose(
            path, &seen, [&] { menu(id); }, wxID_OK, filter);
        if (boxes)
            *boxes = dialogs.boxes;
        return seen;
    }
    static void menuOn(MyFrame *window, int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(window);
        window->GetEventHandler()->ProcessEvent(event);
    }
    static std::vector<int> menuItemIds(MyFrame *window)
    {
        std::vector<int> ids;
        for (wxMenuItem *item : window->GetMenuBar()->GetMenu(0)->GetMenuItems())
            if (!item->IsSeparator())
                ids.push_back(item->GetId());
        return ids;
    }
    /* A click on the snapshot window's "Diff Snapshot" box. */
    static void diff(MyFrame *child, bool on)
    {
        wxCheckBox *box = child->DiffCheck();
        box->SetValue(on);
        wxCommandEvent e(wxEVT_CHECKBOX, box->GetId());
        e.SetEventObject(box);
        e.SetInt(on ? 1 : 0);
        box->GetEventHandler()->ProcessEvent(e);
        settle([] { return false; }, 5); /* the paints that end the graph lock's hold */
    }
    std::string home;
    char registered[APP_SNAP_NAME_SIZE] = "";
};

TEST_F(Snapshots, SetSnapshotRegistersTheFileThatSnapshotWrites)
{
    snprintf(registered, sizeof registered, "%s", (home + "/first.dot").c_str());
    guiApp_registerSnapshot(guiSnapshotRegistration{4140, registered, 0});
    build();
    posted();

    FileDialogSeen seen = choose(ID_SET_SNAPSHOT, home + "/cellar.svg", 3);
    EXPECT_EQ(seen.message, "Set a snapshot file");
    EXPECT_EQ(seen.wildcard,
              "DOT file (*.dot)|*.dot|JPG file (*.jpg)|*.jpg|GIF file (*.gif)|*.gif|SVG file (*.svg)|*.svg");
    EXPECT_EQ(seen.style & (wxFD_SAVE | wxFD_OVERWRITE_PROMPT), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    EXPECT_EQ(std::string(registered), home + "/cellar.svg") << "the framework's buffer holds the new file";
    EXPECT_EQ(guiApp_snapshot().typeIndex, 3);
    std::vector<Seen> told = seenOf(4140);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].value, 3) << "the new type";
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0),
              wxString::FromUTF8("Snapshot file: " + home + "/cellar.svg"));
    EXPECT_NE(access((home + "/cellar.svg").c_str(), F_OK), 0) << "Set only names the file";

    menu(ID_SNAPSHOT);
    EXPECT_NE(fileText(home + "/cellar.svg").find("<svg"), std::string::npos) << "written as SVG by the tool";

    /* Snapshot As: DOT (a copy of the bare DOT text), and the file is registered too (window 1). */
    choose(ID_SNAPSHOT_AS, home + "/as.dot", 0);
    EXPECT_EQ(fileText(home + "/as.dot").rfind("digraph", 0), 0u) << fileText(home + "/as.dot");
    EXPECT_EQ(std::string(registered), home + "/as.dot");
    EXPECT_EQ(guiApp_snapshot().typeIndex, 0);
}

TEST_F(Snapshots, WithoutARegisteredFileSnapshotWritesNothingAndALongPathIsRefused)
{
    build();
    LogCapture log("guiThread", LOG_ERR | LOG_WARN | LOG_INFO);
    menu(ID_SNAPSHOT);
    EXPECT_TRUE(log.contains("Snapshot to (none) of type 0"));

    snprintf(registered, sizeof registered, "%s", "/kept.dot");
    guiApp_registerSnapshot(guiSnapshotRegistration{4140, registered, 0});
    guiApp_setSnapshotType(7);
    menu(ID_SNAPSHOT);
    EXPECT_TRUE(log.contains("Unknown file type 7"));

    /* The framework's buffer holds 199 bytes: a longer name would be cut to another file. */
    std::string folder = home + "/";
    while (folder.size() < 200) {
        folder += std::string(100, 'd') + "/";
        mkdir(folder.c_str(), 0700);
    }
    useDocumentsFolder(folder);
    std::vector<std::string> boxes;
    choose(ID_SET_SNAPSHOT, folder + "deep.dot", 0, &boxes);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Path Too Long: ", 0), 0u) << boxes[0];
    EXPECT_STREQ(registered, "/kept.dot");
    EXPECT_TRUE(seenOf(4140).empty());
}

TEST_F(Snapshots, ASnapshotOpensInAWindowOfItsOwnOneAtATime)
{
    build();
    posted();
    choose(ID_SNAPSHOT_AS, home + "/snap.dot", 0);
    ASSERT_EQ(fileText(home + "/snap.dot").rfind("digraph", 0), 0u);

    FileDialogSeen seen = choose(ID_OPEN_SNAPSHOT, home + "/snap.dot", -1);
    EXPECT_EQ(seen.message, "Choose a snapshot file");
    EXPECT_EQ(seen.wildcard, "DOT files (*.dot)|*.dot");
    EXPECT_EQ(seen.style & (wxFD_OPEN | wxFD_FILE_MUST_EXIST), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    MyFrame *child = frame->SnapshotChild();
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(settle([&] { return !child->Graph()->LayoutRunning(); })) << "the snapshot's layout ends";
    EXPECT_TRUE(child->IsSnapshot());
    EXPECT_EQ(child->ParentFrame(), frame);
    EXPECT_EQ(child->GetTitle(), "Snapshot");
    EXPECT_EQ(child->GetSize(), frame->GetSize());
    EXPECT_NE(child->Graph()->Root(), nullptr) << "the snapshot is laid out into a root of its own";
    ASSERT_NE(child->DiffCheck(), nullptr);
    EXPECT_EQ(frame->DiffCheck(), nullptr);
    EXPECT_FALSE(frame->GetMenuBar()->FindItem(ID_OPEN_SNAPSHOT)->IsEnabled());
    EXPECT_EQ(menuItemIds(child),
              (std::vector<int>{ID_SNAPSHOT_AS, wxID_EXIT, wxID_ABOUT, wxID_PREFERENCES}));

    /* One at a time. */
    {
        Dialogs dialogs;
        menu(ID_OPEN_SNAPSHOT);
        EXPECT_EQ(dialogs.boxes,
                  std::vector<std::string>{
                      "Multiple Snapshots: You can only have one snapshot window open at a time"});
    }
    EXPECT_EQ(frame->SnapshotChild(), child);

    /* Diff Snapshot marks, in the main graph, the nodes the snapshot has too; off clears the marks. */
    graphNode *start = tolvar_plugFindNode(0, groupPlug());
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(tolvar_nodeInvisible(start, 1), 0);
    diff(child, true);
    EXPECT_TRUE(child->DiffMode());
    EXPECT_TRUE(frame->DiffMode());
    EXPECT_NE(tolvar_nodeInvisible(start, 1), 0);
    diff(child, false);
    EXPECT_FALSE(frame->DiffMode());
    EXPECT_EQ(tolvar_nodeInvisible(start, 1), 0);

    /* The snapshot window converts the file it shows ("dot" is not offered: SVG is its third type). */
    {
        FileDialogSeen as;
        Dialogs dialogs;
        dialogs.choose(
            home + "/snap.svg", &as, [&] { menuOn(child, ID_SNAPSHOT_AS); }, wxID_OK, 2);
        EXPECT_EQ(as.wildcard, "JPG file (*.jpg)|*.jpg|GIF file (*.gif)|*.gif|SVG file (*.svg)|*.svg");
    }
    EXPECT_NE(fileText(home + "/snap.svg").find("<svg"), std::string::npos);

    /* Closing it, with Diff Snapshot on, clears the marks and lets the parent open another. */
    diff(child, true);
    child->Close(true);
    ASSERT_TRUE(settle([&] { return frame->SnapshotChild() == nullptr; }));
    EXPECT_FALSE(frame->DiffMode());
    EXPECT_EQ(tolvar_nodeInvisible(start, 1), 0);
    EXPECT_TRUE(frame->GetMenuBar()->FindItem(ID_OPEN_SNAPSHOT)->IsEnabled());
    EXPECT_TRUE(seenOf(4004).empty()) << "a snapshot window reports nothing";

    /* Closing the parent closes its snapshot window. */
    choose(ID_OPEN_SNAPSHOT, home + "/snap.dot", -1);
    ASSERT_NE(frame->SnapshotChild(), nullptr);
    closeWindow();
    EXPECT_TRUE(settle([] { return wxTopLevelWindows.GetCount() == 0; }));
}

TEST(HelpAddress, IsHttpsOnTheHostOfTheServiceAddress)
{
    struct {
        const char *base, *address;
    } cases[] = {
        {"https://cloud.example.test/cloud/", "https://cloud.example.test/tolvar_corkledger_help.html"},
        {"https://127.0.0.1:9443/a/b/cloud/", "https://127.0.0.1:9443/tolvar_corkledger_help.html"},
        {"http://cloud.example.test/cloud/", ""},
        {"https://cloud.example.test/other/", ""},
        {"https://user@cloud.example.test/cloud/", ""},
        {"", ""},
        {nullptr, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mainFrame_webHelpAddress(c.base), c.address) << (c.base ? c.base : "(none)");
}

TEST(AboutBox, VersionText)
{
    struct {
        int32_t version;
        const char *text;
    } cases[] = {{221, "2.21"}, {205, "2.5"}, {300, "3.0"}, {0, "Version BETA"}, {1, "0.1"}, {1210, "12.10"}};
    for (const auto &c : cases)
        EXPECT_EQ(mainFrame_versionText(c.version), c.text) << c.version;
}

TEST_F(Commands, AboutShowsTheProductNameVersionAndDescription)
{
    applicationInfo saved = appInfo;
    appInfo.productName = "Tolvar corkLedger";
    appInfo.productDescription = "A Wine Cellar Database";
    appInfo.version = 205;
    build();
    wxAboutDialogInfo info = mainFrame_aboutInfo();
    EXPECT_EQ(info.GetName(), "Tolvar corkLedger");
    EXPECT_EQ(info.GetVersion(), "2.5");
    EXPECT_EQ(info.GetDescription(), "A Wine Cellar Database");

    /* The toolkit shows the box as a native window: look for it on the main thread and close it. */
    std::string name, version, comments;
    bool closed = false;
    NativeCalls gtk;
    ASSERT_TRUE(gtk.load());
    auto text = [](const char *t) { return std::string(t ? t : ""); };
    auto findBox = [&] {
        GListCell *all = gtk.listToplevels();
        for (GListCell *c = all; c && !closed; c = c->next) {
            if (text(gtk.title(c->data)) == "About Tolvar corkLedger" && gtk.visible(c->data)) {
                name = text(gtk.programName(c->data));
                version = text(gtk.version(c->data));
                comments = text(gtk.comments(c->data));
                gtk.response(c->data, -4 /* the close box */);
                closed = true;
            }
        }
        gtk.listFree(all);
        return closed;
    };
    wxTheApp->CallAfter([&] {
        if (!closed)
            settle(findBox);
    });
    menu(wxID_ABOUT);
    ASSERT_TRUE(settle([&] { return closed; })) << "no about box came up";
    EXPECT_EQ(name, "Tolvar corkLedger");
    EXPECT_EQ(version, "2.5");
    EXPECT_EQ(comments, "A Wine Cellar Database");
    appInfo = saved;
}

} // namespace
