#include "gui/frame/main_frame.h"

#include "framework/graph_model.h"
#include "gui/bridge/bridge_utils.h"
#include "gui/bridge/gui_command.h"
#include "gui/frame/tests/frame_fixture.h"
#include "gui/views/list_view.h"
#include "gui/views/tests/list_fixture.h"
#include "gui/views/thumbnail_grid.h"
#include "tests/support/log_capture.h"
#include "tests/support/pump_events.h"
#include "tests/support/toolkit_env.h"
#include "tests/support/window_input.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dcmemory.h>
#include <wx/iconbndl.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/splitter.h>
#include <wx/srchctrl.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

using namespace frametest;

namespace
{

std::vector<std::string> menuItems(wxMenu *menu)
{
    std::vector<std::string> out;
    for (wxMenuItem *item : menu->GetMenuItems())
        out.push_back(item->IsSeparator()
                          ? "-"
                          : std::to_string(item->GetId()) + " " + item->GetItemLabel().ToStdString() + " | " +
                                item->GetHelp().ToStdString());
    return out;
}

std::string payloadText(const Seen &s)
{
    return s.payload;
}

int32_t payloadWord(const Seen &s)
{
    int32_t word = 0;
    if (s.payload.size() >= sizeof word)
        memcpy(&word, s.payload.data(), sizeof word);
    return word;
}

/* Events posted to the plug-ins with what they carried, as "event value payload-length". */
std::vector<std::string> brief(const std::vector<Seen> &seen)
{
    std::vector<std::string> out;
    for (const Seen &s : seen)
        out.push_back(std::to_string(s.event) + " " + std::to_string(s.value) + " " +
                      std::to_string(s.payloadLen));
    return out;
}

class MainFrame : public FrameFixture
{
  protected:
    template <class Control> Control *control(const char *name, int nth = 0)
    {
        wxToolBar *bar = frame->GetToolBar();
        for (size_t i = 0; i < bar->GetToolsCount(); i++) {
            const wxToolBarToolBase *tool = bar->GetToolByPos((int)i);
            if (tool->IsControl() && tool->GetControl()->GetName() == name && nth-- == 0)
                return dynamic_cast<Control *>(tool->GetControl());
        }
        return nullptr;
    }
    void command(wxWindow *from, wxEventType type, int value = 0)
    {
        wxCommandEvent event(type, from->GetId());
        event.SetEventObject(from);
        event.SetInt(value);
        from->GetEventHandler()->ProcessEvent(event);
    }
};

/* ---- construction -------------------------------------------------------------------------------- */

TEST_F(MainFrame, MenusHoldTheirItemsInOrder)
{
    build();
    wxMenuBar *bar = frame->GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), 3u);
    EXPECT_EQ(bar->GetMenuLabelText(0), "File");
    EXPECT_EQ(bar->GetMenuLabelText(1), "View");
    EXPECT_EQ(bar->GetMenuLabelText(2), "Help");
    EXPECT_EQ(menuItems(bar->GetMenu(0)), (std::vector<std::string>{
                                              "6023 New Database... | Open",
                                              "6022 Open Database... | Open",
                                              "-",
                                              "5012 Page Setup... | Page Setup",
                                              "5013 Print Preview... | Print Preview",
                                              "5010 Print...\tCtrl-P | Print",
                                              "5006 E&xit\tAlt-X | Quit this program",
                                              "5014 &About...\tCtrl-A | Show about dialog",
                                              "5022 Preferences | Set Preferences",
                                              "4057 Check for Update... | Check for Software Update",
                                              "4149 Create/Attach Account | Create a Tolvar Cloud account",
                                              "4150 Show Account | Show Tolvar Cloud account info",
                                          }));
    EXPECT_EQ(menuItems(bar->GetMenu(1)), (std::vector<std::string>{
                                              "4056 Show Graph Tab | Toggle Graph Tab",
                                              "4166 Stats | Display Stats Dialog",
                                              "6017 Zoom... | ",
                                              "6018 Stretch... | ",
                                          }));
    EXPECT_EQ(menuItems(bar->GetMenu(2)), (std::vector<std::string>{
                                              "6016 Web Help... | Open Web Browser to URL-based Help",
                                              "6015 About corkLedger | Show about dialog",
                                          }));
    EXPECT_FALSE(bar->FindItem(4149)->IsEnabled()); /* state 0 */
    EXPECT_TRUE(bar->FindItem(4150)->IsEnabled());
    EXPECT_TRUE(bar->FindItem(4056)->IsCheckable());
    EXPECT_TRUE(bar->FindItem(5010)->IsEnabled()); /* started on the List tab */
}

TEST_F(MainFrame, WindowWithoutDatabaseGetsTheSnapshotItems)
{
    setup.openDbEvent = 0;
    first.clear();
    second.clear();
    build();
    EXPECT_EQ(menuItems(frame->GetMenuBar()->GetMenu(0)),
              (std::vector<std::string>{
                  "6021 &Open Snapshot...\tCtrl-O | Open a DOT snapshot in new window",
                  "6026 Set Snapshot... | Set snapshot filename",
                  "6024 &Snapshot\tCtrl-S | Take snapshot with currently set filename",
                  "6025 Snapshot As... | Snapshot as",
                  "-",
                  "5006 E&xit\tAlt-X | Quit this program",
                  "5014 &About...\tCtrl-A | Show about dialog",
                  "5022 Preferences | Set Preferences",
              }));
    EXPECT_EQ(menuItems(frame->GetMenuBar()->GetMenu(2)), std::vector<std::string>{});
}

TEST_F(MainFrame, ToolBarHoldsTheControlsInOrder)
{
    build();
    std::vector<std::string> tools;
    wxToolBar *bar = frame->GetToolBar();
    EXPECT_EQ(bar->GetId(), ID_TOOLBAR);
    for (size_t i = 0; i < bar->GetToolsCount(); i++) {
        const wxToolBarToolBase *tool = bar->GetToolByPos((int)i);
        if (tool->IsSeparator())
            tools.push_back("-");
        else if (tool->IsControl())
            tools.push_back(tool->GetControl()->GetName().ToStdString() + " " +
                            std::to_string(tool->GetControl()->GetId()) + " " +
                            tool->GetControl()->GetLabel().ToStdString());
    }
    EXPECT_EQ(tools, (std::vector<std::string>{"button 6013 Add Wine", "-", "searchCtrl 6009 ", "-",
                                               "listBox 6011 ", "listBox 6012 ", "-", "button 6013 Sync"}));
    wxCheckListBox *one = frame->CheckList(0), *two = frame->CheckList(1);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->GetCount(), 4u);
    EXPECT_EQ(one->GetString(3), "Favourites");
    EXPECT_EQ(two->GetCount(), 2u);
    EXPECT_EQ(two->GetString(1), "Expired");
    std::vector<bool> checked;
    for (unsigned i = 0; i < 4; i++)
        checked.push_back(one->IsChecked(i));
    for (unsigned i = 0; i < 2; i++)
        checked.push_back(two->IsChecked(i));
    EXPECT_EQ(checked, (std::vector<bool>{true, false, false, false, false, true}));
}

/* Every filter of a box shows without scrolling: a filter hidden below the fold goes unnoticed. */
TEST_F(MainFrame, CheckListBoxesShowEveryFilter)
{
    build();
    frame->Show();
    wxTheApp->Yield(true);
    for (int n = 0; n < 2; n++) {
        wxCheckListBox *box = frame->CheckList(n);
        ASSERT_NE(box, nullptr);
        EXPECT_GE(box->GetCountPerPage(), (int)box->GetCount()) << "box " << n;
        EXPECT_GE(box->GetSize().x, 150) << "box " << n;
        EXPECT_GE(box->GetSize().y, 70) << "box " << n;
    }
}

TEST_F(MainFrame, ZoomAndStretchItemsAreChecked)
{
    struct {
        int32_t zoom, stretch;
        int checkedZoom, checkedStretch; /* ids; 0 no submenu */
    } cases[] = {
        {4, 4, 6031, 6041},  /* "100%", "4 units" */
        {0, 10, 6027, 6047}, /* "10%", "10 units" */
        {11, 4, 6037, 6041}, /* a zoom past the last is the last: it never checks "1 unit" */
        {6, 25, 6033, 6047}, /* a stretch past the last is the last */
        {-1, 4, 0, 0},       /* no submenus */
    };
    for (const auto &c : cases) {
        setup.zoom = c.zoom;
        setup.stretch = c.stretch;
        build();
        wxMenuBar *bar = frame->GetMenuBar();
        if (c.checkedZoom == 0) {
            EXPECT_EQ(bar->FindItem(ID_ZOOM_MENU), nullptr);
            EXPECT_EQ(bar->FindItem(ID_STRETCH_MENU), nullptr);
        } else {
            for (int id = ID_ZOOM_FIRST; id <= ID_STRETCH_LAST; id++)
                EXPECT_EQ(bar->IsChecked(id), id == c.checkedZoom || id == c.checkedStretch)
                    << "zoom " << c.zoom << " stretch " << c.stretch << " item " << id;
            EXPECT_EQ(frame->Graph()->ZoomIndex(), c.checkedZoom - ID_ZOOM_FIRST);
            EXPECT_LE(frame->Zoom(), 10);
            EXPECT_LE(frame->Stretch(), 10);
        }
        EXPECT_EQ(bar->FindItem(ID_ZOOM_FIRST + 6) ? bar->FindItem(ID_ZOOM_FIRST + 6)->GetItemLabel() : "",
                  c.checkedZoom ? "150%" : "");
        closeWindow();
    }
}

TEST_F(MainFrame, RequestedTabIsClampedToTheTabsBuilt)
{
    struct {
        int32_t flags, tab;
        int current, tabs;
        bool printing;
    } cases[] = {
        {WINDOW_THUMBNAILS_TAB | WINDOW_LIST_TAB, 2, 1, 2, true},
        {WINDOW_THUMBNAILS_TAB | WINDOW_LIST_TAB | WINDOW_GRAPH_TAB, 5, 2, 3, false},
        {WINDOW_THUMBNAILS_TAB | WINDOW_LIST_TAB, -3, 0, 2, false},
        {WINDOW_THUMBNAILS_TAB | WINDOW_LIST_TAB, 0, 0, 2, false},
        {WINDOW_LIST_TAB, 0, 1, 1, true}, /* a list-only window: its list fills the frame */
    };
    for (const auto &c : cases) {
        setup.flags = c.flags;
        setup.tab = c.tab;
        build();
        EXPECT_EQ(frame->CurrentTab(), c.current) << c.flags << " " << c.tab;
        EXPECT_EQ(frame->TabCount(), c.tabs);
        if (frame->Notebook())
            EXPECT_EQ(frame->Notebook()->GetSelection(), c.current);
        else
            EXPECT_EQ(c.flags, WINDOW_LIST_TAB);
        EXPECT_EQ(frame->GetMenuBar()->FindItem(wxID_PRINT)->IsEnabled(), c.printing);
        EXPECT_EQ(frame->GetMenuBar()->FindItem(wxID_PREVIEW)->IsEnabled(), c.printing);
        closeWindow();
    }
}

/* What the process writes to its standard error while the object lives (the toolkit's own complaints go
 * there), read back at the end. */
class StandardErrorCopy
{
  public:
    StandardErrorCopy()
    {
        path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/stderr.XXXXXX";
        int file = mkstemp(path.data());
        fflush(stderr);
        saved = dup(2);
        dup2(file, 2);
        close(file);
    }
    /* Ends the copy and hands back what was written. */
    std::string text()
    {
        if (saved >= 0) {
            fflush(stderr);
            dup2(saved, 2);
            close(saved);
            saved = -1;
        }
        std::ifstream in(path);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        unlink(path.c_str());
        return all;
    }
    ~StandardErrorCopy()
    {
        text();
    }

  private:
    std::string path;
    int saved = -1;
};

/* Every control gets a size of its own at the first layout: none of the tab sets gives a scroll bar a
 * negative size. */
TEST_F(MainFrame, NoControlIsLaidOutWithANegativeSize)
{
    StandardErrorCopy said;
    for (int32_t flags : {WINDOW_THUMBNAILS_TAB | WINDOW_LIST_TAB, (int)WINDOW_LIST_TAB,
                          WINDOW_THUMBNAILS_TAB | WINDOW_LIST_TAB | WINDOW_GRAPH_TAB}) {
        setup.flags = flags;
        build();
        frame->SendSizeEvent();
        for (int i = 0; i < 5; i++)
            wxYield();
        closeWindow();
    }
    const std::string text = said.text();
    EXPECT_EQ(text.find("Gtk-CRITICAL"), std::string::npos) << text;
}

TEST_F(MainFrame, OrdersArePaddedAndTheSetUpReachesItsUsers)
{
    build();
    std::vector<int> columns = {3, 1, 2};
    for (int n = 4; n <= 21; n++)
        columns.push_back(n);
    EXPECT_EQ(frame->ColumnOrder(), columns);
    std::vector<int> form;
    for (int n = 1; n <= 28; n++)
        form.push_back(n);
    EXPECT_EQ(frame->FormOrderNumbers(), form);
    EXPECT_EQ(std::string((const char *)frame->FormOrder()).substr(0, 8), "1,2,3,4,");
    EXPECT_EQ(frame->GetTitle(), "Wine Cellar");
    EXPECT_EQ(frame->GetPosition(), wxPoint(30, 40));
    EXPECT_EQ(frame->GetSize(), wxSize(900, 640));
    EXPECT_EQ(frame->ColumnMask(), 0xffff);
    EXPECT_EQ(frame->GuiId(), 1);
    EXPECT_NE(frame->PrintSetup(), nullptr);
    EXPECT_EQ(frame->View(), static_cast<GraphView *>(frame->Graph()));
    EXPECT_NE(frame->Details(), nullptr);
    EXPECT_TRUE(frame->WorkDotPath().EndsWith("/tolvar500.dot"));
    closeWindow();

    /* A form order of 28 or more numbers stays as it is; an empty column order is 1 to 21. */
    std::string longForm;
    for (int n = 30; n >= 1; n--)
        longForm += std::to_string(n) + (n > 1 ? "," : "");
    setup.formOrder = longForm.c_str();
    setup.columnOrder = "";
    build();
    EXPECT_EQ(frame->FormOrderNumbers().size(), 30u);
    EXPECT_EQ(frame->FormOrderNumbers().front(), 30);
    EXPECT_EQ(frame->ColumnOrder().size(), 21u);
    EXPECT_EQ(frame->ColumnOrder().front(), 1);
}

/* ---- filter controls ----------------------------------------------------------------------------- */

class FilterControls : public MainFrame
{
  protected:
    void SetUp() override
    {
        MainFrame::SetUp();
        static const char *const choices[] = {"Any", "Red", "White"};
        first = {
            descriptor(FILTER_CHECKBOX, 4101, "Mine", "", 0),
            descriptor(FILTER_CHOICE, 4102, "Colour", "", 1, 0, choices, 3),
            descriptor(FILTER_COMBO, 4103, "Style", "", 0),
            descriptor(FILTER_SLIDER, 4104, "Rating", "", 2),
            descriptor(FILTER_SPIN, 4106, "Bottles", "", 1),
            descriptor(FILTER_BUTTON, 4107, "Go", "", 1),
            descriptor(FILTER_SEARCH, 4126, "Search", "", 0),
            descriptor(FILTER_VIEW_CHECK, 4056, "Show Graph Tab", "Toggle Graph Tab", 0),
            descriptor(FILTER_END, 0, "", "", 0),
        };
        first[3].minimum = 0;
        first[3].count = 10;
        first[4].minimum = 0;
        first[4].count = 20;
    }
};

TEST_F(FilterControls, EveryKindPostsItsEventAndPayload)
{
    build();
    posted();
    struct Case {
        const char *what;
        std::function<void()> act;
        int32_t event;
        intptr_t value;
        std::string payload; /* empty: the guiId word */
    } cases[] = {
        {"checkbox",
         [&] {
             control<wxCheckBox>("check")->SetValue(true);
             command(control<wxCheckBox>("check"), wxEVT_CHECKBOX);
         },
         4101, 1, ""},
        {"choice",
         [&] {
             control<wxChoice>("choice")->SetSelection(2);
             command(control<wxChoice>("choice"), wxEVT_CHOICE);
         },
         4102, 2, ""},
        {"slider",
         [&] {
             control<wxSlider>("slider")->SetValue(7);
             command(control<wxSlider>("slider"), wxEVT_SLIDER);
         },
         4104, 7, ""},
        {"spin",
         [&] {
             wxSpinCtrl *spin = control<wxSpinCtrl>("Bottles");
             wxSpinEvent event(wxEVT_SPINCTRL, spin->GetId());
             event.SetEventObject(spin);
             event.SetPosition(5);
             spin->GetEventHandler()->ProcessEvent(event);
         },
         4106, 5, ""},
        {"button", [&] { command(control<wxButton>("button"), wxEVT_BUTTON); }, 4107, 0, ""},
        {"search",
         [&] {
             control<wxSearchCtrl>("searchCtrl")->ChangeValue("Merlot");
             command(control<wxSearchCtrl>("searchCtrl"), wxEVT_SEARCH);
         },
         4126, 1, std::string("Merlot", 7)},
        {"search cancel", [&] { command(control<wxSearchCtrl>("searchCtrl"), wxEVT_SEARCH_CANCEL); }, 4126, 1,
         std::string("", 1)},
        {"combo text",
         [&] {
             control<wxComboBox>("comboBox")->ChangeValue(wxString::FromUTF8("Ros\xc3\xa9"));
             command(control<wxComboBox>("comboBox"), wxEVT_TEXT_ENTER);
         },
         4103, 1, std::string("Ros\xc3\xa9", 6)},
        {"combo clear",
         [&] {
             control<wxComboBox>("comboBox")->SetSelection(0);
             command(control<wxComboBox>("comboBox"), wxEVT_COMBOBOX, 0);
         },
         4103, 1, std::string("", 1)},
        {"view check item", [&] { menu(4056, true); }, 4056, 1, ""},
        {"first check list",
         [&] {
             frame->CheckList(0)->Check(1, true);
             command(frame->CheckList(0), wxEVT_CHECKLISTBOX, 1);
         },
         4129, 1, ""},
        {"second check list",
         [&] {
             frame->CheckList(1)->Check(1, false);
             command(frame->CheckList(1), wxEVT_CHECKLISTBOX, 1);
         },
         4133, 0, ""},
    };
    second = entryArray();
    for (Case &c : cases) {
        c.act();
        std::vector<Seen> seen = posted();
        ASSERT_EQ(seen.size(), 1u) << c.what;
        EXPECT_EQ(seen[0].event, c.event) << c.what;
        EXPECT_EQ(seen[0].value, c.value) << c.what;
        if (c.payload.empty()) {
            EXPECT_EQ(seen[0].payloadLen, 4) << c.what;
            EXPECT_EQ(payloadWord(seen[0]), 1) << c.what;
        } else {
            EXPECT_EQ(payloadText(seen[0]), c.payload) << c.what;
        }
    }
    /* The text's control is cleared by the cancel button and by "-- Clear --". */
    EXPECT_EQ(control<wxSearchCtrl>("searchCtrl")->GetValue(), "");
    EXPECT_EQ(control<wxComboBox>("comboBox")->GetValue(), "");
}

TEST_F(FilterControls, SearchTextIsCutAtACharacterBoundary)
{
    build();
    posted();
    struct {
        std::string typed;
        size_t bytes;
    } cases[] = {
        {std::string(300, 'a'), 227},
        {std::string(226, 'a') + "\xc3\xa9", 226}, /* the two-byte character would end past byte 227 */
        {std::string(225, 'a') + "\xc3\xa9", 227},
        {"Chablis", 7},
    };
    for (const auto &c : cases) {
        control<wxSearchCtrl>("searchCtrl")->ChangeValue(wxString::FromUTF8(c.typed));
        command(control<wxSearchCtrl>("searchCtrl"), wxEVT_SEARCH);
        std::vector<Seen> seen = posted();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].payloadLen, (int32_t)c.bytes + 1);
        EXPECT_EQ(seen[0].payload, c.typed.substr(0, c.bytes) + std::string(1, '\0'));
    }
}

/* A search erased by hand turns off once it is empty (the toolkit sends no search for an empty box, and the
 * clear icon goes with the text); typing and erasing otherwise posts nothing until Enter. */
TEST_F(FilterControls, SearchErasedByHandIsTurnedOff)
{
    build();
    posted();
    wxSearchCtrl *search = control<wxSearchCtrl>("searchCtrl");
    search->SetValue("Mer");
    search->SetValue("");
    EXPECT_TRUE(posted().empty()) << "no search was on";

    search->SetValue("Merlot");
    command(search, wxEVT_SEARCH);
    ASSERT_EQ(posted().size(), 1u);
    search->SetValue("Merl");
    EXPECT_TRUE(posted().empty()) << "a shorter text waits for Enter";
    search->SetValue("");
    std::vector<Seen> seen = posted();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, 4126);
    EXPECT_EQ(seen[0].payload, std::string(1, '\0'));
    search->SetValue("M");
    search->SetValue("");
    EXPECT_TRUE(posted().empty()) << "the search is off already";

    search->SetValue("Merlot");
    command(search, wxEVT_SEARCH);
    posted();
    command(search, wxEVT_SEARCH_CANCEL);
    EXPECT_EQ(posted().size(), 1u) << "the clear icon turns it off once";
    search->SetValue("");
    EXPECT_TRUE(posted().empty());
}

TEST_F(FilterControls, ComboKeepsTheFiveNewestTexts)
{
    build();
    wxComboBox *combo = control<wxComboBox>("comboBox");
    for (int i = 1; i <= 7; i++) {
        combo->ChangeValue(wxString::Format("text %d", i));
        command(combo, wxEVT_TEXT_ENTER);
    }
    std::vector<std::string> items;
    for (unsigned i = 0; i < combo->GetCount(); i++)
        items.push_back(combo->GetString(i).ToStdString());
    EXPECT_EQ(items,
              (std::vector<std::string>{"-- Clear --", "text 3", "text 4", "text 5", "text 6", "text 7"}));
    EXPECT_EQ(combo->GetValue(), "text 7");
    EXPECT_EQ(seenOf(4103).size(), 7u);
}

TEST_F(MainFrame, ResetEnableAndDisableCommands)
{
    build();
    posted();
    /* Reset: the two checked entries are unchecked and posted with 0; nothing else moves. */
    frame->ResetFilters();
    EXPECT_EQ(brief(posted()), (std::vector<std::string>{"4128 0 4", "4133 0 4"}));
    EXPECT_FALSE(frame->CheckList(0)->IsChecked(0));
    EXPECT_FALSE(frame->CheckList(1)->IsChecked(1));
    frame->ResetFilters();
    EXPECT_TRUE(posted().empty());

    wxButton *sync = control<wxButton>("button", 1);
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->GetLabel(), "Sync");
    frame->SetFilterState(4148, false);
    EXPECT_FALSE(sync->IsEnabled());
    frame->SetFilterState(4148, true);
    EXPECT_TRUE(sync->IsEnabled());
    frame->SetFilterState(999, false); /* matches nothing */
    EXPECT_TRUE(control<wxButton>("button", 0)->IsEnabled());

    LogCapture log("guiThread", LOG_ERR | LOG_WARN);
    frame->SetMenuState(4149, true);
    EXPECT_TRUE(frame->GetMenuBar()->FindItem(4149)->IsEnabled());
    frame->SetMenuState(4150, false);
    EXPECT_FALSE(frame->GetMenuBar()->FindItem(4150)->IsEnabled());
    frame->SetMenuState(4166, false); /* a View item is not the File menu's */
    EXPECT_TRUE(frame->GetMenuBar()->FindItem(4166)->IsEnabled());
    EXPECT_TRUE(log.contains("Could not find menu item 4166"));
    EXPECT_TRUE(posted().empty());
}

TEST_F(MainFrame, UnknownKindIsSkippedAndAboutGoesToHelp)
{
    first = {
        descriptor(15, 4110, "Odd", "", 1),
        descriptor(FILTER_FILE_MENU, 4111, "Abou", "", 1),
        descriptor(FILTER_FILE_MENU, 4017, "About the cellar", "Show about dialog", 1),
        descriptor(FILTER_BUTTON, 4021, "Add Wine", "", 1),
        descriptor(FILTER_END, 0, "", "", 0),
    };
    second.clear();
    LogCapture log("guiThread", LOG_ERR | LOG_WARN);
    build();
    EXPECT_TRUE(log.contains("Filter type 15 not supported"));
    EXPECT_EQ(control<wxButton>("button")->GetLabel(), "Add Wine");
    wxMenuBar *bar = frame->GetMenuBar();
    EXPECT_EQ(bar->FindItem(4111)->GetItemLabel(), "Abou");
    EXPECT_EQ(bar->GetMenu(2)->FindItem(ID_PLUG_ABOUT)->GetItemLabel(), "About the cellar");
    EXPECT_EQ(bar->FindItem(4017), nullptr);
    posted();
    menu(ID_PLUG_ABOUT);
    EXPECT_EQ(brief(posted()), std::vector<std::string>{"4017 0 0"});
}

/* ---- refresh ------------------------------------------------------------------------------------- */

class Refresh : public MainFrame
{
  protected:
    listRequest request(const Seen &s)
    {
        listRequest r = {};
        memcpy(&r, s.payload.data(), std::min(sizeof r, s.payload.size()));
        return r;
    }
    /* The list requests posted since the last call, as "thumbnails flag", each checked for its words. */
    std::vector<int> requests()
    {
        std::vector<int> flags;
        for (const Seen &s : posted()) {
            if (s.event != 4053)
                continue;
            EXPECT_EQ(s.plugId, groupPlug());
            EXPECT_EQ(s.payloadLen, (int32_t)sizeof(listRequest));
            listRequest r = request(s);
            EXPECT_EQ(r.id, 1);
            EXPECT_EQ(r.allEntries, -1);
            flags.push_back(r.thumbnails);
        }
        return flags;
    }
    void switchTo(int page)
    {
        frame->Notebook()->SetSelection((size_t)page);
    }
};

TEST_F(Refresh, FirstRefreshPostsNothingAndLaterOnesCount)
{
    setup.flags = WINDOW_THUMBNAILS_TAB | WINDOW_LIST_TAB | WINDOW_GRAPH_TAB;
    setup.tab = 1;
    build();
    frame->PerformRefresh(TAB_CURRENT, false);
    EXPECT_EQ(requests(), std::vector<int>{});
    EXPECT_EQ(frame->List()->RefreshCounter(), 1);

    frame->PerformRefresh(TAB_CURRENT, false);
    EXPECT_EQ(requests(), std::vector<int>{0});
    EXPECT_EQ(frame->List()->RefreshCounter(), 2);

    switchTo(TAB_GRAPH); /* graph 0 against list 2: the graph reloads, a list request goes too */
    EXPECT_EQ(requests(), std::vector<int>{0});
    EXPECT_EQ(frame->GraphRefreshCount(), 2);
    frame->PerformRefresh(TAB_CURRENT, false);
    EXPECT_EQ(requests(), std::vector<int>{0});
    EXPECT_EQ(frame->GraphRefreshCount(), 3);
    EXPECT_EQ(frame->List()->RefreshCounter(), 3);
    frame->PerformRefresh(TAB_GRAPH, false); /* an explicit tab counts nothing */
    EXPECT_EQ(requests(), std::vector<int>{0});
    EXPECT_EQ(frame->GraphRefreshCount(), 3);

    switchTo(TAB_LIST); /* list 3 against graph 3: nothing to do */
    EXPECT_EQ(requests(), std::vector<int>{});
    switchTo(TAB_THUMBNAILS); /* thumbnails 1 against list 3: rebuilt from the list's rows, no request */
    EXPECT_EQ(requests(), std::vector<int>{});
    EXPECT_EQ(frame->ThumbnailRefreshCount(), 3);
    frame->PerformRefresh(TAB_CURRENT, false);
    EXPECT_EQ(requests(), std::vector<int>{1});
    EXPECT_EQ(frame->ThumbnailRefreshCount(), 4);
    frame->PerformRefresh(TAB_THUMBNAILS, false);
    EXPECT_EQ(requests(), std::vector<int>{});

    switchTo(TAB_GRAPH); /* graph 3 against thumbnails 4 */
    EXPECT_EQ(frame->GraphRefreshCount(), 4);
    requests();
    frame->PerformRefresh(TAB_CURRENT, false);
    requests();
    switchTo(TAB_THUMBNAILS); /* from the Graph tab: the grid is emptied and the answer rebuilds it */
    EXPECT_EQ(requests(), std::vector<int>{0});
    EXPECT_EQ(frame->CurrentTab(), TAB_THUMBNAILS);
    EXPECT_EQ(frame->ThumbnailRefreshCount(), 5);

    LogCapture log("guiThread", LOG_ERR | LOG_WARN);
    frame->PerformRefresh(7, false);
    EXPECT_TRUE(log.contains("Selection = 7"));
}

/* A graph view maker that, while the window is still being built, turns the notebook to the List tab as a
 * user's click arriving that early would: the event reaches the window before it is ready. */
GraphFe *earlyTabSwitch(wxWindow *parent, const char *dot, const char *xdot, int startNode, int graphId,
                        int typedFlag)
{
    for (wxWindow *w = parent; w; w = w->GetParent())
        if (wxNotebook *book = dynamic_cast<wxNotebook *>(w)) {
            book->SetSelection(TAB_LIST);
            break;
        }
    return quietGraphView(parent, dot, xdot, startNode, graphId, typedFlag);
}

TEST_F(Refresh, TabSwitchBeforeTheWindowIsReadyIsIgnored)
{
    setup.flags = WINDOW_THUMBNAILS_TAB | WINDOW_LIST_TAB | WINDOW_GRAPH_TAB;
    setup.tab = TAB_THUMBNAILS;
    mainFrame_setPieces(MainFramePieces{nullptr, earlyTabSwitch});
    LogCapture log("guiThread", LOG_INFO);
    build();
    ASSERT_TRUE(log.contains("called: tab = 1")) << "the early switch never reached the window";

    EXPECT_EQ(frame->CurrentTab(), TAB_THUMBNAILS);
    EXPECT_EQ(frame->Notebook()->GetSelection(), TAB_THUMBNAILS);
    EXPECT_EQ(requests(), std::vector<int>{});
    EXPECT_FALSE(log.contains("Switching to list tab"));
    EXPECT_EQ(frame->List()->RefreshCounter(), 1); /* as built: no refresh was counted */
    EXPECT_EQ(frame->ThumbnailRefreshCount(), 1);
    EXPECT_EQ(frame->GraphRefreshCount(), 0);
    EXPECT_FALSE(frame->GetMenuBar()->FindItem(wxID_PRINT)->IsEnabled());

    /* The window's own first refresh is still the one that posts nothing. */
    frame->PerformRefresh(TAB_CURRENT, false);
    EXPECT_EQ(requests(), std::vector<int>{});
    frame->PerformRefresh(TAB_CURRENT, false);
    EXPECT_EQ(requests(), std::vector<int>{1});
}

class ListData : public Refresh
{
  protected:
    void makeWines(int count, int32_t owner)
    {
        for (int i = 0; i < count; i++) {
            listtest::WineValues v = {"", 2000 + i % 20, i % 7, 1.5f, i, "Red", 0, "2020-01-01"};
            std::string name = "Wine " + std::to_string(100000 + i);
            v.name = name.c_str();
            wines.emplace_back(new listtest::Wine(v, owner));
            rows.push_back(&wines.back()->t);
        }
    }
    void TearDown() override
    {
        Refresh::TearDown();
        /* The thumbnail caches the grid left in the entries, freed as command 22 would. */
        for (auto &w : wines)
            delete static_cast<GuiOwnedObject *>(w->t.thumbImage);
    }
    std::vector<std::unique_ptr<listtest::Wine>> wines;
    std::vector<tuple *> rows;
};

TEST_F(ListData, RowsFillTheListAndTheGridWhenItIsShown)
{
    setup.tab = 0;
    build();
    makeWines(3, infos[2]->plugId);
    frame->AddListData(rows.data(), 3, false, false);
    EXPECT_EQ(frame->List()->RowCount(), 3);
    EXPECT_EQ(frame->Thumbnails()->GetCount(), 3u);

    frame->AddListData(nullptr, 0, false, false); /* empty: the list and the shown grid empty too */
    EXPECT_EQ(frame->List()->RowCount(), 0);
    EXPECT_EQ(frame->Thumbnails()->GetCount(), 0u);

    frame->Notebook()->SetSelection(TAB_LIST);
    frame->AddListData(rows.data(), 3, false, false); /* the grid is not shown and not asked for */
    EXPECT_EQ(frame->Thumbnails()->GetCount(), 0u);
    frame->AddListData(rows.data(), 2, false, true);
    EXPECT_EQ(frame->Thumbnails()->GetCount(), 2u);

    frame->FreezeThumb(true);
    EXPECT_TRUE(frame->Thumbnails()->IsFrozen());
    frame->FreezeThumb(false);
    EXPECT_FALSE(frame->Thumbnails()->IsFrozen());
    frame->FreezeThumb(false); /* a thaw too many is harmless */
    EXPECT_FALSE(frame->Thumbnails()->IsFrozen());
}

/* A wine saved in place: the List and Thumbnails tabs show its row anew without asking for the list; a wine
 * the list does not show, or the Graph tab, asks for it as any refresh does. */
TEST_F(ListData, ASavedWineIsShownInItsRowAndAnyOtherRefreshesTheList)
{
    setup.flags = WINDOW_THUMBNAILS_TAB | WINDOW_LIST_TAB | WINDOW_GRAPH_TAB;
    build();
    frame->PerformRefresh(TAB_CURRENT, false); /* the window's first refresh, which posts nothing */
    makeWines(3, infos[2]->plugId);
    frame->AddListData(rows.data(), 3, false, false);
    requests();
    auto bottlesOf = [&](const listtest::Wine &w) {
        const guiList *list = frame->List();
        size_t k = 0;
        while (k < list->Fields().size() && list->Fields()[k].label != "Bottles owned")
            k++;
        for (long i = 0; i < list->RowCount(); i++)
            if (list->Row(i).entry == &w.t && k < list->Row(i).cells.size())
                return list->Row(i).cells[k].text;
        return std::string("(no row)");
    };

    wines[1]->bottles = 42;
    int counted = frame->List()->RefreshCounter();
    frame->UpdateListRow(&wines[1]->t);
    EXPECT_EQ(requests(), std::vector<int>{});
    EXPECT_EQ(bottlesOf(*wines[1]), "42");
    EXPECT_EQ(frame->List()->RefreshCounter(), counted + 1) << "a tab brought up later is brought up to date";

    listtest::Wine other({"Other", 2001, 1, 2.0f, 9, "Red", 0, "2020-01-01"}, infos[2]->plugId);
    frame->UpdateListRow(&other.t);
    EXPECT_EQ(requests(), std::vector<int>{0}) << "a wine the list does not show";

    switchTo(TAB_THUMBNAILS);
    requests();
    wines[2]->bottles = 43;
    int thumbs = frame->ThumbnailRefreshCount();
    frame->UpdateListRow(&wines[2]->t);
    EXPECT_EQ(requests(), std::vector<int>{});
    EXPECT_EQ(bottlesOf(*wines[2]), "43");
    EXPECT_EQ(frame->Thumbnails()->GetCount(), 3u) << "the grid is rebuilt from the rows";
    EXPECT_EQ(frame->ThumbnailRefreshCount(), thumbs + 1);

    switchTo(TAB_GRAPH);
    requests();
    frame->UpdateListRow(&wines[0]->t);
    EXPECT_EQ(requests(), std::vector<int>{0}) << "the Graph tab refreshes as before";
}

TEST_F(ListData, WinesWithoutALabelKeepNoDecodedPicture)
{
    setup.tab = 0;
    build();
    makeWines(3, infos[2]->plugId);
    frame->AddListData(rows.data(), 3, false, true);
    EXPECT_EQ(frame->Thumbnails()->GetCount(), 3u);
    for (auto &w : wines)
        EXPECT_EQ(w->t.thumbImage, nullptr) << w->name;
}

TEST_F(ListData, LargeStartUpListShowsItsProgressAndEndsIt)
{
    build(); /* on the List tab: the grid is not rebuilt, so no label is decoded */
    makeWines(12000, infos[2]->plugId);
    frame->AddListData(rows.data(), 12000, true, false);
    EXPECT_EQ(frame->List()->RowCount(), 12000);
    EXPECT_EQ(frame->Thumbnails()->GetCount(), 0u);
    wxTheApp->ProcessPendingEvents();
    for (wxWindow *w : wxTopLevelWindows)
        EXPECT_TRUE(w == frame || w->IsBeingDeleted() || !w->IsShown()) << w->GetLabel();
}

TEST_F(ListData, ThumbnailsOpenAndDeleteTheirEntries)
{
    machines[0]->def.dialogSubscribeIndex = listtest::SUBSCRIBED - GUI_BASE;
    setup.tab = 0;
    build();
    makeWines(3, infos[2]->plugId);
    frame->AddListData(rows.data(), 3, false, true);
    frame->SendSizeEvent();
    posted();
    ThumbnailGrid *grid = frame->Thumbnails();
    wxSize cell = grid->GetCellSize();
    sendMouse(grid, wxEVT_LEFT_DCLICK,
              wxPoint(2 * cell.x + 5, 5)); /* the third item, if the row is wide enough */
    int third = grid->HitTest(wxPoint(2 * cell.x + 5, 5));
    ASSERT_EQ(third, 2);
    grid->SetSelection(1);
    sendKey(grid, WXK_DELETE);
    sendKey(grid, WXK_RETURN);
    std::vector<std::string> events = brief(posted());
    int deletes = 0;
    for (const std::string &e : events)
        deletes += e.rfind("4105 ", 0) == 0;
    EXPECT_EQ(deletes, 1) << ::testing::PrintToString(events);
}

/*
 * Rows whose label image their owner kept back (labelEvent): their items wait,
 * and only those that come into view ask the row's owner for the label, with
 * the row's tuple as the value.  The answer (command 36) fills the item and is
 * kept for the next fill of the same rows; a stale row asks again, and an
 * answer for a row the grid no longer holds is dropped.
 */
TEST_F(ListData, LabelsTheOwnersKeptAreAskedForOnlyAsTheirThumbnailsComeIntoView)
{
    setup.tab = 0;
    build();
    makeWines(300, infos[2]->plugId);
    const size_t labelled[] = {0, 2, 299};
    for (size_t i : labelled)
        wines[i]->t.labelEvent = ENTRY_BASE + 12;
    frame->AddListData(rows.data(), 300, false, true);
    frame->SendSizeEvent();
    posted();
    ThumbnailGrid *grid = frame->Thumbnails();
    ASSERT_EQ(grid->GetCount(), 300u);
    /* The grid's item of a wine: the list's sorted place of its row. */
    auto itemOf = [&](size_t wine) {
        for (long k = 0; k < frame->List()->RowCount(); k++)
            if (frame->List()->Row(k).entry == &wines[wine]->t)
                return (size_t)k;
        ADD_FAILURE() << "wine " << wine << " has no item";
        return (size_t)0;
    };
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(grid->IsAwaited(itemOf(i)), i == 0 || i == 2) << "only a row with the event waits: " << i;

    /* What a paint of the grid's window draws: the cells in view; the labelled wines among them. */
    auto paintView = [&] {
        wxBitmap bitmap(grid->GetClientSize().x, grid->GetClientSize().y, 24);
        wxMemoryDC dc(bitmap);
        grid->DrawItems(dc, wxRect(grid->CalcUnscrolledPosition(wxPoint(0, 0)), grid->GetClientSize()));
    };
    auto labelledInView = [&] {
        wxSize cell = grid->GetCellSize(), client = grid->GetClientSize();
        size_t columns = (size_t)std::max(1, client.x / cell.x);
        int top = grid->CalcUnscrolledPosition(wxPoint(0, 0)).y;
        size_t first = (size_t)(top / cell.y) * columns,
               end = (size_t)((top + client.y - 1) / cell.y + 1) * columns;
        std::vector<std::string> out;
        for (size_t i : labelled)
            if (itemOf(i) >= first && itemOf(i) < end)
                out.push_back(wines[i]->name);
        std::sort(out.begin(), out.end());
        return out;
    };
    auto asked = [&] {
        std::vector<std::string> out;
        for (const Seen &s : seenOf(ENTRY_BASE + 12)) {
            EXPECT_EQ(s.plugId, infos[2]->plugId);
            for (auto &w : wines)
                if (s.value == (intptr_t)&w->t)
                    out.push_back(w->name);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    grid->Scroll(0, 0);
    std::vector<std::string> inView = labelledInView();
    ASSERT_FALSE(inView.empty());
    ASSERT_LT(inView.size(), 3u) << "one labelled row lies out of view";
    paintView();
    EXPECT_EQ(asked(), inView);
    paintView();
    EXPECT_EQ(asked(), std::vector<std::string>{}) << "each asks once";

    std::vector<unsigned char> label(TUPLE_LABEL_IMAGE_BYTES, 0x40);
    frame->ShowRowLabel(&wines[0]->t, label.data(), TUPLE_LABEL_IMAGE_BYTES);
    frame->ShowRowLabel(&wines[2]->t, nullptr, 0); /* it had none after all */
    EXPECT_FALSE(grid->IsAwaited(itemOf(0)));
    EXPECT_FALSE(grid->IsAwaited(itemOf(2)));
    listtest::Wine stranger({"Stranger", 2000, 1, 1.0f, 1, "Red", 0, "2020-01-01"}, infos[2]->plugId);
    frame->ShowRowLabel(&stranger.t, label.data(), TUPLE_LABEL_IMAGE_BYTES); /* no row of the grid's */

    /* The same rows again: the labels sent are kept, and what is still missing is asked for again. */
    wines[2]->t.thumbStale = 1; /* its owner's label changed */
    frame->AddListData(rows.data(), 300, false, true);
    EXPECT_FALSE(grid->IsAwaited(itemOf(0))) << "the label sent stays with its row";
    EXPECT_TRUE(grid->IsAwaited(itemOf(2))) << "a stale row waits again";
    EXPECT_EQ(wines[2]->t.thumbStale, 0);
    EXPECT_TRUE(grid->IsAwaited(itemOf(299)));
    grid->Scroll(0, itemOf(299) > 150 ? grid->GetVirtualSize().y : 0);
    paintView();
    std::vector<std::string> shown = asked();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Wine 100299"), shown.end()) << "scrolled into view";
    frame->AddListData(rows.data() + 1, 2, false, true);                      /* rows 1 and 2 only */
    frame->ShowRowLabel(&wines[0]->t, label.data(), TUPLE_LABEL_IMAGE_BYTES); /* dropped: not in the grid */
    frame->AddListData(rows.data(), 300, false, true);
    EXPECT_TRUE(grid->IsAwaited(itemOf(0))) << "a label is kept only while its row is listed";
}

/* A deleted wine's form gives way to the empty form in the splitter, and the next wine's form takes the pane
 * back: no step asks the splitter for a window it does not hold. */
TEST_F(ListData, TheFormOfADeletedWineGivesWayAndTheNextOneComesBack)
{
    build();
    makeWines(3, infos[2]->plugId);
    frame->AddListData(rows.data(), 3, false, false);
    wxSplitterWindow *pane = frame->DetailsSplitter();
    auto *form = dynamic_cast<wxWindow *>(frame->Details());
    ASSERT_NE(form, nullptr);
    for (int round = 0; round < 2; round++) {
        frame->ShowDetailsPane(); /* a wine came to the form, as command 11 for host 101 brings it */
        EXPECT_EQ(pane->GetWindow2(), form) << round;
        EXPECT_TRUE(form->IsShown()) << round;
        frame->List()->DeleteEntry(0);
        EXPECT_NE(pane->GetWindow2(), form) << "the empty form stands in the pane, round " << round;
        EXPECT_TRUE(pane->GetWindow2()->IsShown()) << round;
        EXPECT_FALSE(form->IsShown()) << round;
    }
    EXPECT_EQ(seenOf(4105).size(), 2u);
}

/* A record dialog taken down over the window: the details form, which its own dialog took the selected wine
 * from, is asked for it again, and the window draws nothing until the form has it (or the hold runs out), so
 * what the dialog uncovered is drawn once. */
TEST_F(ListData, TheDetailsFormTakesTheSelectedWineBackWhenADialogGoes)
{
    build();
    makeWines(3, infos[2]->plugId);
    frame->AddListData(rows.data(), 3, false, false);
    frame->List()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    frame->ShowDetailsPane(); /* the selected wine came to the form */
    auto *form = dynamic_cast<wxWindow *>(frame->Details());
    ASSERT_NE(form, nullptr);

    frame->RecordDialogGone();
    EXPECT_FALSE(frame->HoldsDrawing()) << "the form shows the wine already";

    frame->ResetDetailsPane(false, false, false); /* the wine's own dialog took it over */
    ASSERT_FALSE(form->IsShown());
    frame->RecordDialogGone();
    EXPECT_TRUE(frame->HoldsDrawing());
    EXPECT_TRUE(frame->IsFrozen());
    frame->ShowDetailsPane(); /* the answer */
    EXPECT_FALSE(frame->HoldsDrawing());
    EXPECT_FALSE(frame->IsFrozen());

    frame->ResetDetailsPane(false, false, false);
    frame->RecordDialogGone();
    ASSERT_TRUE(frame->HoldsDrawing());
    EXPECT_TRUE(pumpUntil([&] { return !frame->HoldsDrawing(); }, 2000)) << "no answer: the hold runs out";
    EXPECT_FALSE(frame->IsFrozen());

    frame->List()->SetItemState(1, 0, wxLIST_STATE_SELECTED);
    frame->RecordDialogGone();
    EXPECT_FALSE(frame->HoldsDrawing()) << "no row selected";
}

/* Delete with no row or several rows selected deletes nothing and says why on the status line. */
TEST_F(ListData, ADeleteThatCannotActSaysWhy)
{
    build();
    makeWines(3, infos[2]->plugId);
    frame->AddListData(rows.data(), 3, false, false);
    guiList *list = frame->List();
    struct {
        std::vector<long> selected;
        const char *said;
    } cases[] = {
        {{}, "Select the wine to delete first."},
        {{0, 2}, "Delete removes one wine at a time: 2 are selected."},
        {{0, 1, 2}, "Delete removes one wine at a time: 3 are selected."},
    };
    for (const auto &c : cases) {
        for (long i = 0; i < list->GetItemCount(); i++)
            list->SetItemState(i, 0, wxLIST_STATE_SELECTED);
        for (long i : c.selected)
            list->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        frame->SetStatusText("", 0);
        posted();
        sendKey(list, WXK_DELETE, wxEVT_CHAR);
        EXPECT_TRUE(seenOf(4105).empty()) << c.said;
        EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), c.said);
    }
}

TEST(ProgramIcon, ShippedFileHoldsTheSizesWindowManagersAskFor)
{
    tolvarRegisterImageHandlers();
    wxIconBundle icons(SHIPPED_DATA_DIR "/corkLedger.ico", wxBITMAP_TYPE_ICO);
    for (int side : {16, 32, 48}) {
        wxIcon icon = icons.GetIconOfExactSize(wxSize(side, side));
        EXPECT_TRUE(icon.IsOk()) << side;
    }
}

/* ---- view controls ------------------------------------------------------------------------------- */

TEST_F(MainFrame, SashesAreRestoredOnceAndFollowEachOther)
{
    build();
    frame->SendSizeEvent();
    wxTheApp->ProcessPendingEvents();
    ASSERT_GT(frame->ListSplitter()->GetSize().x, 20);
    wxIdleEvent idle;
    frame->ProcessWindowEvent(idle);
    EXPECT_EQ(frame->ListSplitter()->GetSashPosition(), 200);
    EXPECT_EQ(frame->DetailsSplitter()->GetSashPosition(), 300);
    EXPECT_EQ(frame->ThumbSplitter()->GetSashPosition(), 200);

    frame->ListSplitter()->SetSashPosition(150);
    wxIdleEvent again;
    frame->ProcessWindowEvent(again); /* restored once: later idle time leaves the sash alone */
    EXPECT_EQ(frame->ListSplitter()->GetSashPosition(), 150);

    auto drag = [&](wxSplitterWindow *splitter, int to) {
        wxSplitterEvent event(wxEVT_SPLITTER_SASH_POS_CHANGED, splitter);
        event.SetSashPosition(to);
        splitter->SetSashPosition(to);
        splitter->GetEventHandler()->ProcessEvent(event);
    };
    drag(frame->ThumbSplitter(), 180);
    EXPECT_EQ(frame->ListSplitter()->GetSashPosition(), 180);
    drag(frame->ListSplitter(), 210);
    EXPECT_EQ(frame->ThumbSplitter()->GetSashPosition(), 210);
    drag(frame->DetailsSplitter(), 250);
    EXPECT_EQ(frame->ThumbSplitter()->GetSashPosition(), 210);
    EXPECT_EQ(frame->ListSplitter()->GetSashPosition(), 210);
}

/* When the window grows or shrinks, the list takes the change in height; the details form keeps its own. */
TEST_F(MainFrame, TheListTakesTheWindowsExtraHeight)
{
    build();
    frame->SendSizeEvent();
    wxTheApp->ProcessPendingEvents();
    wxIdleEvent idle;
    frame->ProcessWindowEvent(idle);
    wxSplitterWindow *details = frame->DetailsSplitter();
    ASSERT_EQ(details->GetSashPosition(), 300);
    const int form = details->GetSize().y - details->GetSashPosition();
    for (int grow : {200, -100}) {
        SCOPED_TRACE(grow);
        const int before = details->GetSize().y;
        frame->SetSize(frame->GetSize() + wxSize(0, grow));
        ASSERT_TRUE(pumpUntil([&] {
            frame->SendSizeEvent();
            return details->GetSize().y == before + grow;
        })) << "the details splitter follows the window: "
            << details->GetSize().y;
        EXPECT_EQ(details->GetSize().y - details->GetSashPosition(), form) << "the form keeps its height";
    }
}

/*
 * Under a window manager the window is shown, and laid out, only after some idle time, and its first
 * layout may be at a passing size a pixel high.  The stored sashes wait for splitters laid out with room
 * for them: the tree keeps its width and the details form the height below the stored sash, not the
 * rest of the start-up size or of the passing one.
 */
TEST_F(MainFrame, StoredSashesWaitForTheWindowsLayout)
{
    setup.filterArrays[0] = first.data();
    setup.filterArrays[1] = second.data();
    frame = new MyFrame(setup);
    wxSplitterWindow *list = frame->ListSplitter(), *details = frame->DetailsSplitter();
    auto idle = [&] {
        wxIdleEvent event;
        frame->ProcessWindowEvent(event);
    };
    idle(); /* before any layout: the splitters stand at the size they were built with */
    list->GetParent()->SetSize(wxSize(131, 1));
    list->SetSize(wxSize(131, 1)); /* the page's layout at the passing size */
    idle();
    frame->Show();
    ASSERT_TRUE(pumpUntil([&] {
        frame->SendSizeEvent();
        idle();
        return list->GetSize() == list->GetParent()->GetClientSize() && list->GetSize().y > 1;
    }));
    EXPECT_EQ(list->GetSashPosition(), 200) << "the tree's width";
    EXPECT_EQ(details->GetSashPosition(), 300) << "the details form below the stored sash";
    EXPECT_EQ(frame->ThumbSplitter()->GetSashPosition(), 200);
}

TEST_F(MainFrame, ZoomAndStretchChangeTheGraphView)
{
    build();
    menu(ID_ZOOM_FIRST + 6, true); /* "150%" */
    EXPECT_EQ(frame->Zoom(), 6);
    EXPECT_EQ(frame->Graph()->ZoomIndex(), 6);
    menu(ID_STRETCH_LAST, true); /* "10 units" */
    EXPECT_EQ(frame->Stretch(), 10);
}

/* The graph view is not on screen: a stretch or a refresh must leave the lock free for the framework thread.
 */
TEST_F(MainFrame, HiddenGraphLeavesTheLockFree)
{
    struct {
        int32_t flags;
        int tab;
    } cases[] = {
        {WINDOW_THUMBNAILS_TAB | WINDOW_LIST_TAB, 1},
        {WINDOW_THUMBNAILS_TAB | WINDOW_LIST_TAB | WINDOW_GRAPH_TAB, 0},
    };
    for (const auto &c : cases) {
        setup.flags = c.flags;
        setup.tab = c.tab;
        build();
        menu(ID_STRETCH_FIRST + 2, true);
        frame->PerformRefresh(TAB_GRAPH, true);
        frame->PerformRefresh(TAB_GRAPH, false);
        bool locked = false;
        std::thread framework([&] {
            /* Blocks for good if the window still holds the exclusive mode. */
            locked = graph_lock(1) == 0;
            graph_unlock(1);
        });
        framework.join();
        EXPECT_TRUE(locked);
        closeWindow();
    }
}

/* ---- close --------------------------------------------------------------------------------------- */

/* A details form with an unsaved edit: leaving it posts the save (2024 with 1). */
class EditedForm : public wxPanel, public DetailsPane
{
  public:
    explicit EditedForm(wxWindow *parent) : wxPanel(parent) {}
    int SetTuple(FSMInfo *, tuple *, int32_t) override
    {
        return 1;
    }
    void SetEventIds(const RecordEventIds &) override {}
    bool SaveOnLeave(bool mayStay) override
    {
        if (refuse && mayStay)
            return false;
        psEvent ev = {};
        ev.dir = EVDIR_ONEWAY;
        ev.dstPlug = -1;
        ev.event = 2024;
        ev.value = changed && !refuse ? 1 : 0;
        tolvarPostEvent(handleForForms, &ev);
        changed = false;
        return true;
    }
    static FSMInfo *handleForForms;
    static bool refuse;
    bool changed = true;
};
FSMInfo *EditedForm::handleForForms = nullptr;
bool EditedForm::refuse = false;

class Close : public MainFrame
{
  protected:
    void SetUp() override
    {
        MainFrame::SetUp();
        EditedForm::handleForForms = infos[0];
        EditedForm::refuse = false;
        mainFrame_setPieces(MainFramePieces{
            [](wxWindow *parent, const char *) -> DetailsPane * { return new EditedForm(parent); },
            quietGraphView});
    }
    windowState stateOf(const Seen &s)
    {
        windowState state = {};
        memcpy(&state, s.payload.data(), std::min(sizeof state, s.payload.size()));
        return state;
    }
};

TEST_F(Close, PendingEditIsPostedBeforeTheWindowState)
{
    build();
    frame->SendSizeEvent();
    wxIdleEvent idle;
    frame->ProcessWindowEvent(idle); /* the saved sashes are back */
    posted();
    closeWindow();
    std::vector<Seen> seen = posted();
    ASSERT_EQ(brief(seen),
              (std::vector<std::string>{"2024 1 0", "4004 1 " + std::to_string(sizeof(windowState))}));
    EXPECT_EQ(seen[1].plugId, groupPlug());
    windowState state = stateOf(seen[1]);
    EXPECT_EQ(wxPoint(state.x, state.y), wxPoint(30, 40));
    EXPECT_EQ(wxSize(state.width, state.height), wxSize(900, 640));
    EXPECT_EQ(state.zoom, 4);
    EXPECT_EQ(state.stretch, 4);
    EXPECT_EQ(state.tab, 1);
    EXPECT_EQ(state.sashPos, 200);
    EXPECT_EQ(state.sashListPos, 300);
    EXPECT_EQ(state.colMask, 0xffffu);
    EXPECT_STREQ(state.listCtrl, "3,1,2,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21");
    EXPECT_STREQ(state.formCtrl,
                 "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28");
    EXPECT_EQ(state.listCtrl, mainFrame_reportedColumnOrder());
    EXPECT_EQ(state.colWidths, mainFrame_reportedColumnWidths());
}

/* A window that goes before its first idle time (its stored sashes not set yet, its splitters where they
 * were built) reports the stored sashes, also after a splitter laid out smaller than them said it moved. */
TEST_F(Close, AWindowThatGoesBeforeItsSashesAreBackReportsTheStoredOnes)
{
    setup.sash1 = 260;
    setup.sash2 = 310;
    build();
    wxSplitterEvent squeezed(wxEVT_SPLITTER_SASH_POS_CHANGED, frame->ThumbSplitter());
    squeezed.SetSashPosition(30);
    frame->ThumbSplitter()->GetEventHandler()->ProcessEvent(squeezed);
    EXPECT_NE(frame->ListSplitter()->GetSashPosition(), 30) << "not handed to the list tab";
    posted();
    closeWindow();
    std::vector<Seen> seen = posted();
    ASSERT_EQ(seen.size(), 2u);
    windowState state = stateOf(seen[1]);
    EXPECT_EQ(state.sashPos, 260);
    EXPECT_EQ(state.sashListPos, 310);
}

TEST_F(Close, LongOrdersAreCutToTheirBuffers)
{
    std::string columns;
    for (int n = 10; n < 40; n++)
        columns += std::to_string(n) + (n < 39 ? "," : "");
    setup.columnOrder = columns.c_str();
    build();
    closeWindow();
    std::vector<Seen> seen = posted();
    ASSERT_EQ(seen.size(), 2u);
    windowState state = stateOf(seen[1]);
    EXPECT_EQ(strlen(state.listCtrl), 79u);
    EXPECT_EQ(std::string(state.listCtrl), columns.substr(0, 79));
}

TEST_F(Close, RefusedEditStaysOnResetAndIsReleasedAtClose)
{
    build();
    frame->ShowDetailsPane();
    EditedForm::refuse = true;
    posted();
    frame->ResetDetailsPane(true, false, false); /* command 5: the refused edit stays, shown */
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(static_cast<EditedForm *>(frame->Details())->IsShown());
    closeWindow(); /* closing cannot keep it: the entry is released with 0 */
    EXPECT_EQ(brief(posted()),
              (std::vector<std::string>{"2024 0 0", "4004 1 " + std::to_string(sizeof(windowState))}));
}

TEST_F(Close, ResetSettlesAndHidesOrRebuildsTheForm)
{
    build();
    frame->ShowDetailsPane();
    DetailsPane *shown = frame->Details();
    posted();
    frame->ResetDetailsPane(true, true, false);
    EXPECT_EQ(brief(posted()), std::vector<std::string>{"2024 1 0"});
    EXPECT_TRUE(static_cast<EditedForm *>(frame->Details())->IsShown());
    frame->ResetDetailsPane(true, false, false);
    EXPECT_EQ(brief(posted()), std::vector<std::string>{"2024 0 0"});
    EXPECT_FALSE(static_cast<EditedForm *>(frame->Details())->IsShown());
    frame->ShowDetailsPane();
    frame->ResetDetailsPane(true, false, true);
    EXPECT_NE(frame->Details(), shown);
    EXPECT_TRUE(static_cast<EditedForm *>(frame->Details())->IsShown());
    EXPECT_EQ(brief(posted()), std::vector<std::string>{"2024 0 0"});
}

} // namespace
