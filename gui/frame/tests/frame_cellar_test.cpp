/*
 * The main window over the cellar started for real (the entry and group
 * plug-ins on a cellar file in the test's HOME, a guiMain recorder in slot
 * 0): the window is built from the group plug-in's own window request, and
 * what the user does in it reaches the real plug-ins.
 */
#include "cellar/tests/entry_fixture.h"
#include "gui/frame/main_frame.h"
#include "gui/frame/tests/dialog_driver.h"
#include "gui/frame/tests/frame_fixture.h"
#include "gui/views/list_view.h"
#include "gui/views/settings_dialog.h"
#include "tests/support/toolkit_env.h"
#include "tests/support/window_input.h"

#include <fstream>
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/textctrl.h>

using namespace cellartest;
using namespace entrytest;
using namespace frametest;

/* The toolkit's file chooser reads folders on worker threads of its own libraries (gio), which are built
 * without ThreadSanitizer: their calls into the sanitizer's interceptors are theirs, not this program's. */
extern "C" const char *__tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}

namespace
{

class CellarWindow : public EntryFixture
{
  protected:
    void SetUp() override
    {
        EntryFixture::SetUp();
        MyFrame::ResetFirstRequest();
        mainFrame_setPieces(MainFramePieces{nullptr, quietGraphView});
    }
    void TearDown() override
    {
        if (frame)
            closeWindow();
        mainFrame_setPieces(MainFramePieces{nullptr, nullptr});
        EntryFixture::TearDown();
    }
    /* The main window as guiMain builds it from the group plug-in's latest request (command 15). */
    MyFrame *openWindow()
    {
        std::vector<Seen> requests = seenEvent(2028);
        EXPECT_FALSE(requests.empty());
        if (requests.empty())
            return nullptr;
        createGraphParm p = payloadAs<createGraphParm>(requests.back());
        GraphWindowSetup s = {};
        s.title = wxString::FromUTF8(p.title);
        s.flags = (int32_t)requests.back().value;
        s.position = wxPoint(20, 20);
        s.size = wxSize(p.width, p.height);
        s.handle = plugIn("guiMain");
        s.graphId = 1;
        s.filterArrays[0] = (void *)p.items;
        s.filterArrays[1] = (void *)p.filterItems;
        s.startPlug = p.startNode->plugId;
        s.ownerPlug = p.owner->plugId;
        s.closeEvent = p.closeEvent;
        s.zoom = p.zoom;
        s.stretch = p.stretch;
        s.typedChildren = p.typedChildren;
        s.offerOpen = p.offerOpen;
        s.openDbEvent = p.openDbEvent;
        s.refreshEvent = p.refreshEvent;
        s.deleteEvent = p.deleteEvent;
        s.sash1 = p.sashPos;
        s.sash2 = p.sashListPos;
        s.tab = p.tab;
        s.columnMask = (int32_t)p.colMask;
        s.columnOrder = p.listCtrl;
        s.formOrder = p.formCtrl;
        s.columnWidths = p.colWidths;
        s.sortValue = p.sortCol;
        s.schema = p.record;
        frame = new MyFrame(s);
        frame->Show();
        return frame;
    }
    /* The window goes as the close box takes it: the close report reaches the group plug-in. */
    void closeWindow()
    {
        delete frame;
        frame = nullptr;
        run();
    }
    void menu(int id)
    {
        menuCommand(frame, id);
    }
    /* The list's column headings, left to right. */
    std::vector<std::string> headings()
    {
        std::vector<std::string> out;
        guiList *list = frame->List();
        for (int c = 0; list && c < list->GetColumnCount(); c++) {
            wxListItem item;
            item.SetMask(wxLIST_MASK_TEXT);
            list->GetColumn(c, item);
            out.push_back(item.GetText().utf8_string());
        }
        return out;
    }
    /* Edit > Preferences with the user's steps run in the dialog once it is up (they end it); message boxes
     * are noted and closed. */
    std::vector<std::string> preferences(const std::function<void(SettingsDialog *)> &steps)
    {
        bool ran = false;
        wxTheApp->CallAfter([&] {
            for (wxWindow *w : wxTopLevelWindows)
                if (auto *d = dynamic_cast<SettingsDialog *>(w))
                    if (d->IsModal()) {
                        ran = true;
                        EXPECT_GE(modalDepth(), 1) << "window-closing commands are held while it is up";
                        steps(d);
                        return;
                    }
        });
        Dialogs dialogs;
        menu(wxID_PREFERENCES);
        EXPECT_TRUE(ran) << "the Preferences dialog did not come up";
        return dialogs.boxes;
    }
    /* Rename on a Form row, answered with the text and OK. */
    static void rename(wxDialog *d, int row, const char *text)
    {
        wxTheApp->CallAfter([text] {
            for (wxWindow *w : wxTopLevelWindows) {
                auto *ask = dynamic_cast<wxDialog *>(w);
                if (!ask || !ask->IsModal() || ask->GetTitle() != "Field Name Change")
                    continue;
                auto *entry = dynamic_cast<wxTextCtrl *>(ask->FindWindow("text"));
                if (entry)
                    entry->SetValue(wxString::FromUTF8(text));
                clickButton(ask, SETTINGS_OK_ID);
                return;
            }
        });
        clickButton(d, SETTINGS_FORM_RENAME_BASE + row);
    }
    MyFrame *frame = nullptr;
};

const char *const RESTART_BOX = "Restart Required: You need to restart corkLedger to see field name changes.";

/* Form rows of the wine record (row 1 is its heading). */
enum { FORM_ROW_WINERY = 4, FORM_ROW_STYLE = 5, FORM_ROW_COUNTRY = 6 };

/* The entry plug-in takes the chosen path as the cellar of the next start, with ".sqlite" added to a name
 * without "sqlite", and asks for the restart. */
TEST_F(CellarWindow, TheChosenDatabaseIsStoredForTheRestart)
{
    makeCellar({{"Home Wine", 0, "Near Estate", 2}});
    start();
    ASSERT_NE(openWindow(), nullptr);
    const std::string home = getenv("HOME");
    std::ofstream(home + "/other") << "";
    std::ofstream(home + "/kept.sqlite3") << "";
    struct {
        int id;
        std::string chosen, stored;
    } cases[] = {
        {ID_OPEN_DATABASE, home + "/other", home + "/other.sqlite"},
        {ID_OPEN_DATABASE, home + "/kept.sqlite3", home + "/kept.sqlite3"},
        {ID_NEW_DATABASE, home + "/fresh", home + "/fresh.sqlite"},
        {ID_NEW_DATABASE, home + "/fresh.sqlite", home + "/fresh.sqlite"},
    };
    for (const auto &c : cases) {
        seenLog().clear();
        FileDialogSeen seen;
        {
            Dialogs dialogs;
            dialogs.choose(c.chosen, &seen, [&] { menu(c.id); });
        }
        run();
        EXPECT_EQ(seen.shown, 1);
        EXPECT_EQ(storedSetting("dbName"), c.stored) << c.chosen;
        EXPECT_EQ(seenEvent(2049).size(), 1u) << "the restart is asked for";
        EXPECT_EQ(wine("Home Wine") != nullptr, true) << "the running cellar stays open until the restart";
    }
}

/* What the Preferences dialog changed is rebuilt, and only that; renamed labels ask for a restart. */
TEST_F(CellarWindow, PreferencesRebuildWhatChangedAndAskForARestartAfterARename)
{
    start();
    ASSERT_NE(openWindow(), nullptr);
    const std::vector<std::string> before = headings();
    ASSERT_GE(before.size(), 6u);
    const std::vector<int> formBefore = frame->FormOrderNumbers();
    DetailsPane *form = frame->Details();

    /* Nothing changed: nothing rebuilt, no box. */
    std::vector<std::string> boxes = preferences([](SettingsDialog *d) { clickButton(d, wxID_OK); });
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(frame->Details(), form);
    EXPECT_EQ(headings(), before);

    /* Columns: the third hidden, the fifth moved up; the list gets the new columns, the form stays. */
    boxes = preferences([](SettingsDialog *d) {
        clickCheckBox(d, SETTINGS_LIST_CHECK_BASE + 3);
        clickButton(d, SETTINGS_LIST_UP_BASE + 5);
        clickButton(d, wxID_OK);
    });
    EXPECT_TRUE(boxes.empty());
    std::vector<std::string> columns = before;
    std::swap(columns[3], columns[4]);
    columns.erase(columns.begin() + 2);
    EXPECT_EQ(headings(), columns);
    EXPECT_EQ(std::vector<int>(frame->ColumnOrder().begin(), frame->ColumnOrder().begin() + 6),
              (std::vector<int>{1, 2, -3, 5, 4, 6}));
    EXPECT_EQ(frame->Details(), form) << "the form is not rebuilt for a column change";

    /* Form fields: Style hidden, Country moved up over it; a new form replaces the old one. */
    boxes = preferences([](SettingsDialog *d) {
        clickCheckBox(d, SETTINGS_FORM_CHECK_BASE + FORM_ROW_STYLE);
        clickButton(d, SETTINGS_FORM_UP_BASE + FORM_ROW_COUNTRY);
        clickButton(d, wxID_OK);
    });
    EXPECT_TRUE(boxes.empty());
    EXPECT_NE(frame->Details(), form) << "the details form is rebuilt";
    form = frame->Details();
    std::vector<int> formAfter = formBefore;
    formAfter[FORM_ROW_STYLE - 1] = -FORM_ROW_COUNTRY;
    formAfter[FORM_ROW_COUNTRY - 1] = FORM_ROW_STYLE;
    EXPECT_EQ(frame->FormOrderNumbers(), formAfter);
    EXPECT_EQ(headings(), columns) << "the list is not rebuilt for a form change";

    /* A rename, then Cancel: only the labels changed; the box asks for a restart, nothing is rebuilt. */
    boxes = preferences([](SettingsDialog *d) {
        rename(d, FORM_ROW_WINERY, "Bodega");
        clickButton(d, wxID_CANCEL);
    });
    EXPECT_EQ(boxes, std::vector<std::string>{RESTART_BOX});
    EXPECT_EQ(frame->Details(), form);
    EXPECT_EQ(headings(), columns);
    EXPECT_EQ(frame->FormOrderNumbers(), formAfter);

    /* A rename, then OK: both rebuilt and the restart asked for. */
    boxes = preferences([](SettingsDialog *d) {
        rename(d, FORM_ROW_WINERY, "Maker");
        clickButton(d, wxID_OK);
    });
    EXPECT_EQ(boxes, std::vector<std::string>{RESTART_BOX});
    EXPECT_NE(frame->Details(), form);
    EXPECT_EQ(frame->FormOrderNumbers(), formAfter);

    /* The orders and the label are stored when the window closes. */
    closeWindow();
    EXPECT_EQ(storedSetting("ListCtrl"), "1,2,-3,5,4,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21");
    std::string formText;
    for (size_t i = 0; i < formAfter.size(); i++)
        formText += (i ? "," : "") + std::to_string(formAfter[i]);
    EXPECT_EQ(storedSetting("FormCtrl"), formText);
    std::vector<std::string> labels;
    for (int i = 0; i < 27; i++) {
        std::string label = storedSetting(("FieldLabel" + std::to_string(i)).c_str());
        if (!label.empty())
            labels.push_back("FieldLabel" + std::to_string(i) + "=" + label);
    }
    EXPECT_EQ(labels, std::vector<std::string>{"FieldLabel2=Maker"});
}

/* What the test above stores comes back at the next start: the window is built with the same orders and
 * shows the stored label. */
TEST_F(CellarWindow, StoredPreferencesComeBackAtTheNextStart)
{
    storeSettings(
        {{"ListCtrl", "1,2,-3,5,4,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21"},
         {"FormCtrl", "1,2,3,4,-6,5,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28"},
         {"FieldLabel2", "Maker"}});
    start();
    ASSERT_NE(openWindow(), nullptr);
    EXPECT_EQ(std::vector<int>(frame->ColumnOrder().begin(), frame->ColumnOrder().begin() + 6),
              (std::vector<int>{1, 2, -3, 5, 4, 6}));
    EXPECT_EQ(frame->FormOrderNumbers()[4], -6);
    EXPECT_EQ(frame->FormOrderNumbers()[5], 5);
    std::vector<std::string> shown = headings();
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown[1], "Maker") << "the stored label names the column";

    /* The dialog shows the stored state: the hidden column unchecked, the renamed field under its label. */
    preferences([](SettingsDialog *d) {
        auto *hidden = dynamic_cast<wxCheckBox *>(d->FindWindow(SETTINGS_LIST_CHECK_BASE + 3));
        auto *renamed = dynamic_cast<wxCheckBox *>(d->FindWindow(SETTINGS_FORM_CHECK_BASE + FORM_ROW_WINERY));
        EXPECT_TRUE(hidden && !hidden->GetValue());
        EXPECT_TRUE(renamed && renamed->GetLabel().Strip(wxString::both) == "Maker");
        clickButton(d, wxID_CANCEL);
    });
}

} // namespace
