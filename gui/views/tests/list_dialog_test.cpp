#include "gui/views/list_dialog.h"

#include "cellar/gui_requests.h"
#include "gui/bridge/bridge_utils.h"
#include "gui/views/list_view.h"
#include "gui/views/tests/list_fixture.h"
#include "platform/platform.h"
#include "tests/support/opener_stand_in.h"
#include "tests/support/read_file.h"
#include "tests/support/toolkit_env.h"
#include "tests/support/window_input.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace listtest;

namespace
{

enum { CLOSE_EVENT = 4055, SAVE_EVENT = 4040 };

class ListDialogTest : public ListFramework
{
  protected:
    void SetUp() override
    {
        ListFramework::SetUp();
        // A fatal assert inside install() would end just install(); the wrapper makes it end SetUp
        // too. dialog is then still null, which TearDown allows for.
        ASSERT_NO_FATAL_FAILURE(opener.install());
        for (const WineValues &v : threeWines())
            wines.emplace_back(new Wine(v, ownerPlug()));
    }
    void TearDown() override
    {
        if (dialog)
            dialog->Destroy();
        wxTheApp->ProcessIdle();
        ListFramework::TearDown();
    }
    ListDialogSetup setup(const char *title, const char *header)
    {
        // What is not set below stays zero or null, and tests rely on it: with closeEvent left at
        // 0 the buttons post no reply, and the wine tests leave texts null.
        ListDialogSetup s = {};
        s.title = wxString::FromUTF8(title);
        s.header = wxString::FromUTF8(header);
        s.handle = handle();
        s.replyPlug = infos[2]->plugId;
        s.columnMask = -1;
        s.style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;
        return s;
    }
    void make(const ListDialogSetup &s)
    {
        ListDialog *made = createListDialog(s);
        dialog = dynamic_cast<guiListDialog *>(made);
        ASSERT_NE(dialog, nullptr);
        dialog->Show();
    }
    void press(int id)
    {
        clickButton(dialog, id);
    }
    /* The replies posted so far; the texts Save handed over are freed here, as their receiver does. */
    struct Reply {
        intptr_t rc;
        tuple **rows;
        std::vector<std::string> texts;
        bool textArray;
    };
    // Copies each text before freeing it, then frees the array; free() accepts the null array of a
    // reply without texts. rows is kept as a bare pointer and not freed, since that array is the
    // test's own. Clearing the log also drops events of other numbers.
    std::vector<Reply> replies(int32_t event)
    {
        std::vector<Reply> out;
        for (const Seen &s : seen(event)) {
            listDialogReply r;
            EXPECT_EQ(s.payloadLen, (int32_t)sizeof r);
            memcpy(&r, s.payload.data(), sizeof r);
            for (int i = 0; i < 6; i++)
                EXPECT_EQ(r.words[i], 0);
            Reply got{s.value, r.rows, {}, r.texts != nullptr};
            for (int i = 0; i < r.count; i++) {
                got.texts.push_back(r.texts[i] ? r.texts[i] : "(none)");
                free(r.texts[i]);
            }
            free(r.texts);
            out.push_back(got);
        }
        seenLog().clear();
        return out;
    }
    /* Waits (bounded) for the stand-in opener and returns its arguments. */
    std::string browserOpened()
    {
        wxTheApp->ProcessPendingEvents();
        // At most 500 naps of 20 ms, about 10 seconds; if the opener never starts, the caller's
        // comparison fails instead of the test hanging.
        for (int i = 0; i < 500 && !opener.started(); i++)
            plat_sleepMs(20);
        return opener.text();
    }
    std::vector<std::string> rowTexts()
    {
        std::vector<std::string> out;
        for (long i = 0; i < dialog->List()->GetItemCount(); i++)
            out.push_back(dialog->List()->GetItemText(i).ToStdString(wxConvUTF8));
        return out;
    }

    guiListDialog *dialog = nullptr;
    // Held by pointer because a Wine cannot be copied: its field records point into its own block.
    std::vector<std::unique_ptr<Wine>> wines;
    OpenerStandIn opener;
};

/* ---- a group's wines ---------------------------------------------------------------------------------- */

TEST_F(ListDialogTest, AGroupsWinesComeInTwoUpdatesAndCloseNamesThem)
{
    ListDialogSetup s = setup("Caves d\xc3\xa9t\xc3\xa9 & fils", "Wines in the list: %s");
    s.columns = &wines[0]->t;
    s.closeEvent = CLOSE_EVENT;
    make(s);
    EXPECT_EQ(dialog->GetId(), LIST_DIALOG_ID);
    EXPECT_EQ(dialog->GetParent(), nullptr);
    auto *label = dynamic_cast<wxStaticText *>(dialog->FindWindow(LIST_LABEL_ID));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetLabel().ToStdString(wxConvUTF8),
              "Wines in the list: Caves d\xc3\xa9t\xc3\xa9 & fils");
    EXPECT_NE(dialog->FindWindow(LIST_CLOSE_ID), nullptr);
    EXPECT_NE(dialog->FindWindow(LIST_BROWSER_ID), nullptr);
    EXPECT_EQ(dialog->FindWindow(LIST_SAVE_ID), nullptr);

    // Charlie and bravo come first and Alpha last, so arrival order cannot pass for sorted order.
    // Case must be ignored as well: by byte value the lower-case bravo would come after Charlie.
    tuple *first[] = {&wines[2]->t, &wines[1]->t};
    tuple *second[] = {&wines[0]->t};
    dialog->UpdateEntries(first, 2);
    dialog->UpdateEntries(second, 1);
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Alpha", "bravo", "Charlie"}))
        << "both updates, sorted together";

    press(LIST_CLOSE_ID);
    std::vector<Reply> r = replies(CLOSE_EVENT);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rc, -1);
    // Compares addresses, not contents: the reply carries the very array pointer given to the last
    // UpdateEntries() call.
    EXPECT_EQ(r[0].rows, second) << "the entry array last shown";
    EXPECT_TRUE(dialog->IsShown()) << "the plug-in takes the dialog down";
}

/* The page goes to the private work folder, escaped, and the browser gets it as a file address. */
TEST_F(ListDialogTest, ToBrowserWritesAnEscapedPageAndOpensIt)
{
    ListDialogSetup s = setup("<Cellar> \xc3\x89t\xc3\xa9", "Wines in the list: %s");
    s.columns = &wines[0]->t;
    snprintf(wines[1]->name, sizeof wines[1]->name, "%s", "Ch\xc3\xa2teau \"<b>\" & 'Co'");
    make(s);
    tuple *rows[] = {&wines[0]->t, &wines[1]->t};
    dialog->UpdateEntries(rows, 2);
    press(LIST_BROWSER_ID);

    std::string path = guiListDialog::ExportPath();
    EXPECT_EQ(path, std::string(tolvarGetTempDir()) + "/tolvar500.htm");
    EXPECT_EQ(browserOpened(), "file://" + path + "\n");
    struct stat st;
    // lstat() looks at the path itself, so a link there would show its own mode, 0777 on Linux,
    // and fail the check for 0600.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string page = readFile(path);
    EXPECT_NE(page.find("<h4>Wines in the list: &lt;Cellar&gt; \xc3\x89t\xc3\xa9</h4>"), std::string::npos);
    EXPECT_NE(page.find("Ch\xc3\xa2teau &quot;&lt;b&gt;&quot; &amp; &#39;Co&#39;"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
}

TEST_F(ListDialogTest, ThePageIsNeverWrittenThroughALink)
{
    ListDialogSetup s = setup("Wine Cellar", "Wines in the list: %s");
    s.columns = &wines[0]->t;
    make(s);
    std::string elsewhere = std::string(getenv("TMPDIR")) + "/elsewhere.txt";
    std::ofstream(elsewhere) << "keep me";
    std::string path = guiListDialog::ExportPath();
    ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
    press(LIST_BROWSER_ID);
    EXPECT_EQ(readFile(elsewhere), "keep me");
    wxTheApp->ProcessPendingEvents();
    // Showing that nothing starts takes a fixed wait: an opener launched by mistake gets 200 ms to
    // appear.
    plat_sleepMs(200);
    EXPECT_FALSE(opener.started()) << "no page, no browser";
}

/* ---- an editable list of texts ------------------------------------------------------------------------ */

const char *const grapes[] = {"Merlot", "syrah", "Grenache"};

TEST_F(ListDialogTest, AnEditedListOfTextsIsSavedToItsOwner)
{
    ListDialogSetup s = setup("Varietals", "Update the list: %s");
    s.texts = (const char **)grapes;
    s.mode = s.count = 3;
    s.extra = 4;
    s.closeEvent = SAVE_EVENT;
    make(s);
    for (int id : {LIST_SAVE_ID, LIST_CANCEL_ID, LIST_ADD_ID, LIST_DELETE_ID})
        EXPECT_NE(dialog->FindWindow(id), nullptr) << id;
    EXPECT_EQ(dialog->FindWindow(LIST_BROWSER_ID), nullptr);
    // Texts, unlike wines, stay in the order given; sorting them would put Grenache first.
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Merlot", "syrah", "Grenache"}));
    wxListItem heading;
    heading.SetMask(wxLIST_MASK_TEXT);
    dialog->List()->GetColumn(0, heading);
    EXPECT_EQ(heading.GetText(), "Item");

    /* Add: an empty first row whose label is open for the new text. */
    press(LIST_ADD_ID);
    wxTextCtrl *edit = dialog->List()->GetEditControl();
    ASSERT_NE(edit, nullptr) << "the new row's label is being edited";
    edit->SetValue("Pinot Noir");
    // The argument is the cancel flag, so false keeps the typed text.
    dialog->List()->EndEditLabel(false);
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Pinot Noir", "Merlot", "syrah", "Grenache"}));

    press(LIST_SAVE_ID);
    std::vector<Reply> r = replies(SAVE_EVENT);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rc, 4) << "the plug-in's own value";
    EXPECT_EQ(r[0].texts, (std::vector<std::string>{"Pinot Noir", "Merlot", "syrah", "Grenache"}));
    EXPECT_EQ(r[0].rows, nullptr);

    /* Delete with three rows selected removes those three. */
    for (long i : {0L, 2L, 3L})
        dialog->List()->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    // Row numbers shift as rows go: once row 0 is removed, the old rows 2 and 3 are rows 1 and 2.
    // Selecting 0, 2 and 3 of four catches a deletion that ignores this, as just Merlot, the old
    // row 1, may remain.
    press(LIST_DELETE_ID);
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Merlot"}));
    dialog->List()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    press(LIST_DELETE_ID);
    EXPECT_TRUE(rowTexts().empty());

    press(LIST_SAVE_ID);
    r = replies(SAVE_EVENT);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rc, 4);
    EXPECT_TRUE(r[0].texts.empty());
    EXPECT_FALSE(r[0].textArray) << "no rows: no array";

    // closeEvent serves both buttons, so Cancel's reply is also looked up under SAVE_EVENT and
    // differs by its value, -1 in place of the 4 from extra.
    press(LIST_CANCEL_ID);
    r = replies(SAVE_EVENT);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rc, -1);
    EXPECT_EQ(grapes[0], std::string("Merlot")) << "the plug-in's texts are left as they were";
}

TEST_F(ListDialogTest, WithoutAReplyEventTheButtonsPostNothing)
{
    ListDialogSetup s = setup("Varietals", "Update the list: %s");
    s.texts = (const char **)grapes;
    s.mode = s.count = 3;
    make(s);
    press(LIST_SAVE_ID);
    press(LIST_CANCEL_ID);
    // Delivers whatever was posted first; without this an empty log would prove nothing.
    run();
    EXPECT_EQ(seenLog().size(), 0u);
}

} // namespace
