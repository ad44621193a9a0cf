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
#include "tests/support/toolkit_env.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace cellartest;
using namespace entrytest;
using namespace frametest;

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
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
    }
    MyFrame *frame = nullptr;
};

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
            dialogs.chooseFile(c.chosen, &seen);
            menu(c.id);
        }
        run();
        EXPECT_EQ(seen.shown, 1);
        EXPECT_EQ(storedSetting("dbName"), c.stored) << c.chosen;
        EXPECT_EQ(seenEvent(2049).size(), 1u) << "the restart is asked for";
        EXPECT_EQ(wine("Home Wine") != nullptr, true) << "the running cellar stays open until the restart";
    }
}

} // namespace
