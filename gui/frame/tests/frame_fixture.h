/*
 * A main window over a booted framework: "guiMain" (the window's handle),
 * "group" (the owner: refresh requests and the close report) and "entry"
 * (the plug-in whose events the filter controls post), each recording what
 * reaches it.  The window is built from the descriptors the system's two
 * plug-ins pass; a test changes the set-up before it calls build().
 */
#pragma once

#include "cellar/window_records.h"
#include "graph/graph_window.h"
#include "gui/frame/main_frame.h"
#include "tests/support/framework_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace frametest
{

enum { GUI_BASE = 2000, GROUP_BASE = 4000, ENTRY_BASE = 4100 };

inline FilterDescriptor descriptor(int32_t type, int32_t event, const char *label, const char *help,
                                   int32_t state, int32_t controlId = 0, const char *const *items = nullptr,
                                   int32_t count = 0)
{
    FilterDescriptor d = {};
    d.type = type;
    d.event = event;
    snprintf(d.label, sizeof d.label, "%s", label);
    snprintf(d.help, sizeof d.help, "%s", help);
    d.state = state;
    d.controlId = controlId;
    d.items = items;
    d.count = count;
    return d;
}

inline const char *const *groupLevels()
{
    static const char *const items[] = {"All", "Country", "Region"};
    return items;
}

/* The group plug-in's array. */
inline std::vector<FilterDescriptor> groupArray()
{
    return {
        descriptor(FILTER_FILE_MENU, 4017, "About corkLedger", "Show about dialog", 1),
        descriptor(FILTER_SELECTOR_TREE, 4016, "Group 1:", "", 0, 1, groupLevels(), 3),
        descriptor(FILTER_BUTTON, 4021, "Add Wine", "", 1),
        descriptor(FILTER_VIEW_CHECK, 4056, "Show Graph Tab", "Toggle Graph Tab", 0),
        descriptor(FILTER_FILE_MENU, 4057, "Check for Update...", "Check for Software Update", 1),
        descriptor(FILTER_END, 0, "", "", 0),
    };
}

/* The entry plug-in's array. */
inline std::vector<FilterDescriptor> entryArray()
{
    return {
        descriptor(FILTER_CHECK_LIST, 4128, "Owned", "", 1),
        descriptor(FILTER_CHECK_LIST, 4129, "To Buy", "", 0),
        descriptor(FILTER_CHECK_LIST, 4130, "To Watch", "", 0),
        descriptor(FILTER_CHECK_LIST, 4131, "Favourites", "", 0),
        descriptor(FILTER_CHECK_LIST, 4132, "Drink Now", "", 0),
        descriptor(FILTER_CHECK_LIST, 4133, "Expired", "", 1),
        descriptor(FILTER_END_MARK, 0, "", "", 0),
        descriptor(FILTER_BUTTON, 4148, "Sync", "Sync to Tolvar Cloud", 1, 4148),
        descriptor(FILTER_SEARCH, 4126, "   Search:", "", 0),
        descriptor(FILTER_FILE_MENU, 4149, "Create/Attach Account", "Create a Tolvar Cloud account", 0),
        descriptor(FILTER_FILE_MENU, 4150, "Show Account", "Show Tolvar Cloud account info", 1),
        descriptor(FILTER_VIEW_MENU, 4166, "Stats", "Display Stats Dialog", 1, 4166),
        descriptor(FILTER_END, 0, "", "", 0),
    };
}

/* A graph view that is never laid out (no work files): the tests look at the window, not at the layout. */
inline GraphFe *quietGraphView(wxWindow *parent, const char *, const char *, int startNode, int graphId,
                               int typedFlag)
{
    return new GraphFe(parent, nullptr, nullptr, nullptr, startNode, graphId, typedFlag, 0);
}

/* A menu command as the menu bar sends it to the window; `checked` is a check or radio item's new state. */
inline void menuCommand(wxWindow *frame, int id, bool checked = false)
{
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetInt(checked ? 1 : 0);
    event.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(event);
}

class FrameFixture : public FrameworkFixture
{
  protected:
    void SetUp() override
    {
        add("guiMain", GUI_BASE, 60);
        add("group", GROUP_BASE, 99);
        add("entry", ENTRY_BASE, 99);
        boot();
        MyFrame::ResetFirstRequest();
        mainFrame_setPieces(MainFramePieces{nullptr, quietGraphView});
        first = groupArray();
        second = entryArray();
        setup.title = "Wine Cellar";
        setup.flags = WINDOW_THUMBNAILS_TAB | WINDOW_LIST_TAB;
        setup.position = wxPoint(30, 40);
        setup.size = wxSize(900, 640);
        setup.handle = infos[0];
        setup.graphId = 1;
        setup.startPlug = infos[1]->plugId;
        setup.ownerPlug = infos[1]->plugId;
        setup.closeEvent = 4004;
        setup.zoom = 4;
        setup.stretch = 4;
        setup.openDbEvent = 4103;
        setup.refreshEvent = 4053;
        setup.deleteEvent = 4105;
        setup.sash1 = 200;
        setup.sash2 = 300;
        setup.tab = 1;
        setup.columnMask = 0xffff;
        setup.columnOrder = "3,1,2";
        setup.formOrder = "";
        setup.columnWidths = "100,80";
        setup.sortValue = 0;
    }
    void TearDown() override
    {
        if (frame)
            closeWindow();
        mainFrame_setPieces(MainFramePieces{nullptr, nullptr});
        FrameworkFixture::TearDown();
    }
    MyFrame *build()
    {
        setup.filterArrays[0] = first.empty() ? nullptr : first.data();
        setup.filterArrays[1] = second.empty() ? nullptr : second.data();
        frame = new MyFrame(setup);
        frame->Show();
        return frame;
    }
    /* Destroys the window now, as the toolkit's idle time would after Destroy(). */
    void closeWindow()
    {
        delete frame;
        frame = nullptr;
    }
    int32_t groupPlug()
    {
        return infos[1]->plugId;
    }
    /* The events that reached the plug-ins since the last call, dispatched now. */
    std::vector<Seen> posted()
    {
        run();
        std::vector<Seen> out = seenLog().all();
        seenLog().clear();
        return out;
    }
    /* The events numbered `event` among those posted() hands out. */
    std::vector<Seen> seenOf(int32_t event)
    {
        std::vector<Seen> out;
        for (const Seen &s : posted())
            if (s.event == event)
                out.push_back(s);
        return out;
    }
    void menu(int id, bool checked = false)
    {
        menuCommand(frame, id, checked);
    }
    GraphWindowSetup setup = {};
    std::vector<FilterDescriptor> first, second;
    MyFrame *frame = nullptr;
};

} // namespace frametest
