/*
 * The dialogs on a small screen: each test binary runs on an X server of its
 * own whose screen is a laptop's (1280x800, 1024x768; see the folder's
 * CMakeLists.txt).  The wine's own dialog and the Preferences dialog on the
 * cellar's own record must keep every button on the screen and in sight,
 * and every field or row in sight or reachable by scrolling; the wine's
 * dialog is made once, straight onto its scrolled panel.
 */
#include "gui/views/record_dialog.h"
#include "gui/views/settings_dialog.h"

#include "gui/views/tests/cellar_wine.h"
#include "gui/views/tests/form_fixture.h"
#include "tests/support/pump_events.h"
#include "tests/support/toolkit_env.h"

#include <wx/bookctrl.h>
#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>

namespace
{

wxRect workArea()
{
    return wxDisplay(0u).GetClientArea();
}

/* Lets the toolkit map and lay out what was shown. */
void settle()
{
    for (int i = 0; i < 3; i++) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessIdle();
    }
}

/* Each of the dialog's buttons inside the screen's work area and inside the dialog's own area (not on a
 * part that scrolls). */
void expectButtonsOnScreen(wxTopLevelWindow *top, const std::vector<int> &ids)
{
    wxRect area = workArea();
    wxRect client(top->ClientToScreen(wxPoint(0, 0)), top->GetClientSize());
    for (int id : ids) {
        SCOPED_TRACE(id);
        wxWindow *b = top->FindWindow(id);
        ASSERT_NE(b, nullptr);
        wxRect r = b->GetScreenRect();
        EXPECT_TRUE(area.Contains(r)) << "button at " << r.x << "," << r.y << " " << r.width << "x" << r.height
                                      << ", screen " << area.width << "x" << area.height;
        EXPECT_TRUE(client.Contains(r)) << "in the dialog's own area";
        EXPECT_EQ(b->GetParent(), top) << "not on a part that scrolls";
    }
}

/* A window inside a scrolled window (or inside a box on it): in sight once scrolled to it. */
void expectReachable(wxScrolledWindow *scrolled, wxWindow *w)
{
    ASSERT_NE(w, nullptr);
    int ux = 0, uy = 0;
    scrolled->GetScrollPixelsPerUnit(&ux, &uy);
    wxPoint at = scrolled->CalcUnscrolledPosition(scrolled->ScreenToClient(w->GetScreenPosition()));
    wxSize view = scrolled->GetClientSize();
    scrolled->Scroll(ux > 0 ? std::max(at.x + w->GetSize().x - view.x + ux - 1, 0) / ux : -1,
                     uy > 0 ? std::max(at.y + w->GetSize().y - view.y + uy - 1, 0) / uy : -1);
    settle();
    wxRect seen(wxPoint(0, 0), scrolled->GetClientSize());
    wxRect r(scrolled->ScreenToClient(w->GetScreenPosition()), w->GetSize());
    EXPECT_TRUE(seen.Contains(r)) << "at " << r.x << "," << r.y << " " << r.width << "x" << r.height << " in "
                                  << seen.width << "x" << seen.height;
    /* Not cut off by what holds the scrolled window (a page larger than its book is cut, not scrolled). */
    wxRect visible = workArea();
    for (wxWindow *p = scrolled; p; p = p->IsTopLevel() ? nullptr : p->GetParent())
        visible.Intersect(wxRect(p->ClientToScreen(wxPoint(0, 0)), p->GetClientSize()));
    wxRect onScreen = w->GetScreenRect();
    EXPECT_TRUE(visible.Contains(onScreen)) << "at " << onScreen.x << "," << onScreen.y << " " << onScreen.width
                                            << "x" << onScreen.height << " in " << visible.x << "," << visible.y
                                            << " " << visible.width << "x" << visible.height;
}

/* Counts the record dialog's own controls (the fields' and their chained boxes' ids) destroyed while it
 * stands; what the toolkit makes and drops for itself inside a control is not counted. */
class DestroyedControls : public wxEventFilter
{
  public:
    DestroyedControls()
    {
        wxEvtHandler::AddFilter(this);
    }
    ~DestroyedControls() override
    {
        wxEvtHandler::RemoveFilter(this);
    }
    int FilterEvent(wxEvent &event) override
    {
        if (event.GetEventType() == wxEVT_DESTROY && event.GetId() >= ID_DIALOG_CHAIN_FIRST &&
            event.GetId() < 10015 + FORM_SLOTS)
            count++;
        return Event_Skip;
    }
    int count = 0;
};

class ScreenFit : public FormTest
{
  protected:
    void TearDown() override
    {
        settle();
        FormTest::TearDown();
    }
};

TEST_F(ScreenFit, TheWinesDialogKeepsItsButtonsInSight)
{
    tuple *wine = cellarWine();
    wine->userLabel1 = "Research";
    /* As the command reader opens it: plain, and with the resize border of a dialog with one user button. */
    const long styles[] = {wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX,
                           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxMINIMIZE_BOX |
                               wxMAXIMIZE_BOX};
    for (long style : styles) {
        SCOPED_TRACE(style);
        guiDialog *d = new guiDialog(nullptr, handle(), wine, 0x9084, wxID_ANY, "Add Wine", nullptr,
                                     wxDefaultPosition, wxDefaultSize, style);
        d->Show();
        settle();
        EXPECT_TRUE(workArea().Contains(d->GetScreenRect())) << "the dialog stays on the screen";
        expectButtonsOnScreen(d, {wxID_OK, wxID_CANCEL, ID_DIALOG_USER1}); /* Save, Cancel, Research */
        if (auto *panel = dynamic_cast<wxScrolledWindow *>(d->FindWindow("panel")))
            expectReachable(panel, panel->FindWindow(10015 + 25)); /* Comments, the last text */
        lingerForALook();
        d->Destroy();
        settle();
    }
}

/* A form that does not fit the screen is put on its scrolled panel as it is made: its controls are made
 * once, not once for the whole dialog and again on the panel. */
TEST_F(ScreenFit, TheWinesDialogIsMadeOnceWhereItScrolls)
{
    tuple *wine = cellarWine();
    wine->userLabel1 = "Research";
    guiDialog *d = nullptr;
    {
        DestroyedControls destroyed;
        d = new guiDialog(nullptr, handle(), wine, 0x9084, wxID_ANY, "Add Wine", nullptr, wxDefaultPosition,
                          wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
        EXPECT_EQ(destroyed.count, 0) << "no control was made and thrown away";
    }
    auto *panel = dynamic_cast<wxScrolledWindow *>(d->FindWindow("panel"));
    ASSERT_NE(panel, nullptr) << "the wine's form does not fit this screen";
    EXPECT_EQ(d->GetChildren().GetFirst()->GetData(), panel) << "the fields come before the buttons";
    for (int position : {2, 25}) { /* Display Name, Comments */
        wxWindow *control = panel->FindWindow(10015 + position);
        ASSERT_NE(control, nullptr) << position;
        EXPECT_EQ(control->GetParent(), panel) << position;
    }
    d->Show();
    settle();
    EXPECT_TRUE(workArea().Contains(d->GetScreenRect())) << "the dialog stays on the screen";
    expectButtonsOnScreen(d, {wxID_OK, wxID_CANCEL, ID_DIALOG_USER1});
    expectReachable(panel, panel->FindWindow(10015 + 25));
    d->Destroy();
}

TEST_F(ScreenFit, EveryPreferencesPageKeepsItsRowsAndButtonsInSight)
{
    tuple *wine = cellarWine();
    std::vector<int> columns, form;
    bool listChanged = false, formChanged = false, labelsChanged = false;
    SettingsDialog *d = new SettingsDialog(nullptr, wine, &columns, &listChanged, &form, &formChanged,
                                           &labelsChanged);
    d->Show();
    settle();
    wxBookCtrlBase *book = d->GetBookCtrl();
    ASSERT_EQ(book->GetPageCount(), 3u);
    /* The last row of each page: the List page's "User 3", the Form page's "Sync Status". */
    const struct {
        size_t page;
        int lastCheck;
    } pages[] = {{0, SETTINGS_LIST_CHECK_BASE + 21}, {1, SETTINGS_FORM_CHECK_BASE + 28}, {2, 0}};
    for (const auto &p : pages) {
        SCOPED_TRACE(p.page);
        book->SetSelection(p.page);
        settle();
        EXPECT_TRUE(workArea().Contains(d->GetScreenRect())) << "the dialog stays on the screen";
        expectButtonsOnScreen(d, {wxID_OK, wxID_CANCEL});
        if (!p.lastCheck)
            continue;
        auto *page = dynamic_cast<wxScrolledWindow *>(book->GetPage(p.page));
        ASSERT_NE(page, nullptr) << "a page scrolls what does not fit";
        /* No part of the page lies beyond what holds it (a page larger than its book is cut, not scrolled).
         * The toolkit gives the page its room in its own time: until then it may stand at its old size. */
        auto standsInside = [&](wxRect *shown, wxRect *visible) {
            *shown = wxRect(page->ClientToScreen(wxPoint(0, 0)), page->GetClientSize());
            *visible = workArea();
            for (wxWindow *w = page->GetParent(); w; w = w->IsTopLevel() ? nullptr : w->GetParent())
                visible->Intersect(wxRect(w->ClientToScreen(wxPoint(0, 0)), w->GetClientSize()));
            return visible->Contains(*shown);
        };
        wxRect shown, visible;
        EXPECT_TRUE(pumpUntil([&] { return standsInside(&shown, &visible); }, 5000))
            << "the page at " << shown.x << "," << shown.y << " " << shown.width << "x" << shown.height << " in "
            << visible.x << "," << visible.y << " " << visible.width << "x" << visible.height;
        settle();
        expectReachable(page, d->FindWindow(p.lastCheck));
        /* All of the page, the boxes' edges too: what it does not show it scrolls to. */
        wxSize content = page->GetSizer()->GetMinSize(), virt = page->GetVirtualSize(), view = page->GetClientSize();
        int ux = 0, uy = 0;
        page->GetScrollPixelsPerUnit(&ux, &uy);
        EXPECT_GE(virt.x, content.x);
        EXPECT_GE(virt.y, content.y);
        EXPECT_TRUE(view.x >= content.x || ux > 0) << "scrolls sideways";
        EXPECT_TRUE(view.y >= content.y || uy > 0) << "scrolls up and down";
        lingerForALook();
    }
    d->Destroy();
}

} // namespace
