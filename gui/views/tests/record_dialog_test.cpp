/*
 * The record dialog under Xvfb: each button's answer and payload, Prev and
 * Next, the close box, validators, the scrolled variant and the window
 * factory's constructor.
 */
#include "gui/views/record_dialog.h"

#include "gui/views/tests/cellar_wine.h"
#include "gui/views/tests/form_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/toolkit_env.h"

#include "gui/bridge/modal_dialogs.h"

#include "tests/support/pump_events.h"

#include <wx/bmpbuttn.h>
#include <wx/display.h>
#include <wx/scrolwin.h>

#include <dlfcn.h>

namespace
{

// Validator in the form a field expects: a returned text refuses the entry and is what the message
// box shows, nullptr accepts it. The search is case-sensitive, so "Xeres" is refused and "Beta"
// passes.
const char *refuseX(const char *text)
{
    return strchr(text, 'X') ? "No X in a winery" : nullptr;
}

// Fixture around one record and the one dialog currently open on it. The record outlives every
// dialog, so whatever one case writes to it is still there for the next unless the test resets it.
class Dialog : public FormTest
{
  protected:
    void SetUp() override
    {
        FormTest::SetUp();
        // This becomes field(1), whose control the tests reach as 10017; a field added later by a
        // test is field(2), with control 10018.
        rec.addText(ET_STRING, "Winery", "Alpha");
        rec.t.userLabel1 = "Research";
        rec.t.userLabel2 = "More";
    }
    // Destroy() on a top-level window only schedules the deletion. The idle pass carries it out
    // while the record and the base fixture still exist. It runs even when dialog is null, so it
    // also collects a dialog that a test made and destroyed by itself.
    void TearDown() override
    {
        if (dialog)
            dialog->Destroy();
        wxTheApp->ProcessIdle();
        FormTest::TearDown();
    }
    // Replaces the current dialog with a new one for the given button mask, so a loop over cases
    // starts each time with fresh controls. The default ids give close, Prev, Next and the two
    // user buttons an event each; a slot left at 0 posts nothing.
    guiDialog *open(int32_t mask,
                    RecordEventIds ids = {{EV_CLOSE, 0, EV_PREV, EV_NEXT, 0, 0, 0, 0, EV_USER1, EV_USER2}},
                    long style = wxDEFAULT_DIALOG_STYLE)
    {
        if (dialog)
            dialog->Destroy();
        dialog = new guiDialog(nullptr, handle(), &rec.t, mask, wxID_ANY, "Record", nullptr,
                               wxDefaultPosition, wxDefaultSize, style);
        dialog->SetEventIds(ids);
        dialog->Show();
        return dialog;
    }
    // Lists the text buttons among the dialog's direct children, in the order they were created,
    // so the expected lists check order as well as presence.
    std::vector<std::string> buttonLabels()
    {
        std::vector<std::string> out;
        for (wxWindow *w : dialog->GetChildren())
            if (wxButton *b = dynamic_cast<wxButton *>(w))
                if (!dynamic_cast<wxBitmapButton *>(w))
                    out.push_back(std::string(b->GetLabel().utf8_str()));
        return out;
    }

    FormRecord rec;
    // The toolkit deletes the window after Destroy(); this is only a pointer to it. It stays valid
    // after a button click or Close(), as neither of them destroys the dialog.
    guiDialog *dialog = nullptr;
    // Records each box's text in messages and the modal depth while it was up in depths. Both grow
    // through a test unless cleared.
    BoxAnswers boxes;
};

TEST_F(Dialog, ButtonsByMask)
{
    const struct {
        int32_t mask;
        std::vector<std::string> labels;
        // Save shares wxID_OK with OK, and Close shares wxID_CANCEL with Cancel, so the id alone
        // doesn't tell which of the two was made; the labels do.
        int defaultId;
    } cases[] = {
        {0x0805, {"&OK", "&Cancel"}, wxID_OK},
        {0x8808, {"&Close", "Research", "More"}, wxID_CANCEL},
        {0x1084, {"&Save", "&Cancel"}, wxID_OK},
        {0x0088, {"&Close"}, wxID_CANCEL},
        {0x1001, {"&OK", "&Save"}, wxID_OK},
        /* the last default button made is the default */
        {0x007F, {"&Reset", "&OK", "&Close", "&Prev", "&Next", "&Cancel", "&Help"}, wxID_CANCEL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask);
        open(c.mask);
        EXPECT_EQ(buttonLabels(), c.labels);
        wxWindow *def = dialog->GetDefaultItem();
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->GetId(), c.defaultId);
    }
}

// OK and Save answer 1, the other closing answers 0. These and the user buttons carry a
// dialogCloseParm that points back to the record, while Prev and Next post a bare event and Reset
// posts none.
TEST_F(Dialog, EachAnswerAndItsPayload)
{
    const struct {
        const char *what;
        int32_t mask;
        int button; /* 0: the close box */
        std::vector<std::pair<int32_t, intptr_t>> posted;
        bool withReply;
    } cases[] = {
        {"OK", 0x0805, wxID_OK, {{EV_CLOSE, 1}}, true},
        {"Save", 0x1084, wxID_OK, {{EV_CLOSE, 1}}, true},
        {"Cancel", 0x0805, wxID_CANCEL, {{EV_CLOSE, 0}}, true},
        {"Close", 0x0808, wxID_CANCEL, {{EV_CLOSE, 0}}, true},
        {"Prev", 0x0030, wxID_BACKWARD, {{EV_PREV, 0}}, false},
        {"Next", 0x0030, wxID_FORWARD, {{EV_NEXT, 0}}, false},
        {"first user button", 0x8808, ID_DIALOG_USER1, {{EV_USER1, 0}}, true},
        {"second user button", 0x8808, ID_DIALOG_USER2, {{EV_USER2, 0}}, true},
        {"Reset", 0x0007, ID_DIALOG_RESET, {}, false},
        {"close box of an OK-only dialog", 0x0001, 0, {{EV_CLOSE, 0}}, true},
        {"close box without buttons", 0x0000, 0, {{EV_CLOSE, 0}}, true},
        {"close box with Close", 0x0808, 0, {{EV_CLOSE, 0}}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The OK and Save cases write "Edited" into the shared record; without this reset the
        // later cases would find it there and fail the "Alpha" check.
        strcpy(FormRecord::text(rec.field(1)), "Alpha");
        open(c.mask);
        // Typed in every case, also those that must not save, so that an unwanted write would show
        // in the record.
        typeText(dialog, 10017, "Edited");
        if (c.button)
            clickButton(dialog, c.button);
        else
            dialog->Close();
        std::vector<Answer> a = answers();
        // Must stop the case on a mismatch, because the loop below indexes c.posted by the size of
        // a.
        ASSERT_EQ(a.size(), c.posted.size());
        for (size_t i = 0; i < a.size(); i++) {
            EXPECT_EQ(a[i].event, c.posted[i].first);
            EXPECT_EQ(a[i].value, c.posted[i].second);
            EXPECT_EQ(a[i].payloadLen, c.withReply ? (int32_t)sizeof(dialogCloseParm) : 0);
            EXPECT_EQ(a[i].t, c.withReply ? &rec.t : nullptr);
        }
        // The expected value doubles as the save flag: OK posts 1, so "Edited" is expected; Cancel
        // posts 0, so "Alpha". The empty test comes first because Reset has no posted[0] to read.
        bool saved = !c.posted.empty() && c.posted[0].second == 1;
        EXPECT_STREQ(FormRecord::text(rec.field(1)), saved ? "Edited" : "Alpha") << "only OK and Save write";
        EXPECT_TRUE(dialog->IsShown()) << "the dialog waits for its plug-in to remove it";
    }
}

TEST_F(Dialog, AltAndAButtonsUnderlinedLetterClickItAtOnce)
{
    /* The key clicks the button while it is handled, as a click with the mouse does: no answer waits for
     * the toolkit's quarter of a second of a pressed button. */
    const struct {
        const char *what;
        int key;
        int modifiers;
        bool saveEnabled;
        std::vector<std::pair<int32_t, intptr_t>> posted;
    } cases[] = {
        {"Alt+S", 'S', wxMOD_ALT, true, {{EV_CLOSE, 1}}},
        {"Alt+C", 'C', wxMOD_ALT, true, {{EV_CLOSE, 0}}},
        {"a letter no button has", 'X', wxMOD_ALT, true, {}},
        {"S without Alt", 'S', wxMOD_NONE, true, {}},
        {"Ctrl+Alt+S", 'S', wxMOD_ALT | wxMOD_CONTROL, true, {}},
        {"Alt+S on a greyed Save", 'S', wxMOD_ALT, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        strcpy(FormRecord::text(rec.field(1)), "Alpha");
        open(0x1084); /* Save and Cancel */
        typeText(dialog, 10017, "Edited");
        // With this mask wxID_OK is the Save button. Disabling it must make Alt+S fall through as
        // if no button had that letter.
        dialog->FindWindow(wxID_OK)->Enable(c.saveEnabled);
        // The event is built by hand and sent straight to the dialog, so the test depends neither
        // on window activation nor on a real keyboard. ProcessWindowEvent returns after the
        // handlers have run, so GetSkipped() below already tells whether a button took the key.
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = c.key;
        key.m_altDown = (c.modifiers & wxMOD_ALT) != 0;
        key.m_controlDown = (c.modifiers & wxMOD_CONTROL) != 0;
        key.SetEventObject(dialog);
        dialog->ProcessWindowEvent(key);
        std::vector<Answer> a = answers();
        ASSERT_EQ(a.size(), c.posted.size());
        for (size_t i = 0; i < a.size(); i++) {
            EXPECT_EQ(a[i].event, c.posted[i].first);
            EXPECT_EQ(a[i].value, c.posted[i].second);
        }
        EXPECT_EQ(key.GetSkipped(), c.posted.empty()) << "a key no button takes goes on";
        // The condition before the question mark is the whole "posted and non-zero" test: Alt+S
        // posts 1 and gives "Edited", Alt+C posts 0 and gives "Alpha", and an ignored key gives
        // "Alpha" too.
        EXPECT_STREQ(FormRecord::text(rec.field(1)), !c.posted.empty() && c.posted[0].second ? "Edited" : "Alpha");
    }
}

// With all event ids 0 there is no receiver to remove the dialog, so Cancel and the close box hide
// it themselves. Prev, Next and OK leave it on the screen.
TEST_F(Dialog, WithoutEventsCancelHidesAndNothingIsPosted)
{
    const struct {
        int button;
        bool hides;
    } cases[] = {
        {wxID_CANCEL, true}, {0, true}, {wxID_BACKWARD, false}, {wxID_FORWARD, false}, {wxID_OK, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        open(0x0035, RecordEventIds{});
        typeText(dialog, 10017, "Written");
        if (c.button)
            clickButton(dialog, c.button);
        else
            dialog->Close();
        EXPECT_TRUE(answers().empty());
        EXPECT_EQ(dialog->IsShown(), !c.hides);
    }
    EXPECT_STREQ(FormRecord::text(rec.field(1)), "Written") << "OK with e1 = 0 still writes";
}

// Runs a refused and then an accepted OK on the same dialog, which shows that a refusal leaves it
// usable.
TEST_F(Dialog, ValidatorRefusalWritesAndPostsNothing)
{
    rec.field(1)->validator = refuseX;
    open(0x0805);
    typeText(dialog, 10017, "Xeres");
    clickButton(dialog, wxID_OK);
    EXPECT_EQ(boxes.messages, std::vector<std::string>{"No X in a winery"});
    EXPECT_TRUE(answers().empty());
    EXPECT_STREQ(FormRecord::text(rec.field(1)), "Alpha");
    EXPECT_EQ(shownText(dialog, 10017), "Xeres") << "the user's entry stays";

    typeText(dialog, 10017, "Beta");
    clickButton(dialog, wxID_OK);
    // The list is not cleared between the two clicks, so a size still at 1 means the accepted
    // entry raised no box.
    EXPECT_EQ(boxes.messages.size(), 1u);
    EXPECT_STREQ(FormRecord::text(rec.field(1)), "Beta");
    ASSERT_EQ(answers().size(), 1u);
}

/* A command that would close the dialog waits while any of its boxes is up (the box runs a loop of its own). */
TEST_F(Dialog, EveryBoxOfTheDialogIsAModalScope)
{
    rec.field(1)->validator = refuseX;
    rec.addInt(ET_INT_TEXT, "Rating", 4);
    const struct {
        const char *what;
        int field; /* 0: none typed */
        const char *typed;
        int button;
    } cases[] = {
        {"a validator's refusal", 10017, "Xeres", wxID_OK},
        {"a number refused", 10018, "1,234", wxID_OK},
        {"Help", 0, "", wxID_HELP},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // This is the 0x0805 mask of the other tests plus 0x0040, which brings the Help button
        // that the last case clicks.
        open(0x0845);
        if (c.field)
            typeText(dialog, c.field, c.typed);
        // Drops the depths of earlier cases, so that exactly one box per click can be asserted and
        // depths[0] belongs to this one.
        boxes.depths.clear();
        clickButton(dialog, c.button);
        ASSERT_EQ(boxes.depths.size(), 1u);
        EXPECT_GE(boxes.depths[0], 1) << "the box counts as a modal call";
        // The depth has to fall back once the box is gone; one left raised would keep closing
        // commands waiting.
        EXPECT_EQ(modalDepth(), 0);
        EXPECT_TRUE(answers().empty());
    }
}

// Here the field has no validator: the text "four" is turned down by the number filter itself, and
// the stored 4 must survive.
TEST_F(Dialog, ANumberFilterRefusalStopsTheOkStep)
{
    rec.addInt(ET_INT_TEXT, "Rating", 4);
    open(0x0805);
    typeText(dialog, 10018, "four");
    clickButton(dialog, wxID_OK);
    EXPECT_EQ(boxes.messages.size(), 1u) << "the toolkit tells the user";
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(*(int32_t *)rec.field(2)->pValue, 4);
}

// Reset reloads from the record as it is now, not from the values the dialog opened with. The
// record is therefore changed behind the dialog's back first, and RefreshValues() is held to the
// same rule.
TEST_F(Dialog, ResetShowsTheTupleAgain)
{
    open(0x0807);
    typeText(dialog, 10017, "Typed");
    strcpy(FormRecord::text(rec.field(1)), "Changed by its owner");
    clickButton(dialog, ID_DIALOG_RESET);
    EXPECT_EQ(shownText(dialog, 10017), "Changed by its owner");
    EXPECT_TRUE(answers().empty());
    strcpy(FormRecord::text(rec.field(1)), "Refreshed");
    dialog->RefreshValues();
    EXPECT_EQ(shownText(dialog, 10017), "Refreshed");
}

/* The toolkit's own focus widget of a window, set when it is shown, whether or not the window is active. */
void *focusWidgetOf(wxWindow *top)
{
    using GetFocus = void *(*)(void *);
    // Looked up at run time in the libraries already loaded, so the test needs no GTK headers. If
    // the symbol is not found the function returns null, and the caller's wait then fails instead
    // of crashing.
    auto get = (GetFocus)dlsym(RTLD_DEFAULT, "gtk_window_get_focus");
    return get ? get(top->GetHandle()) : nullptr;
}

/* A dialog opens with the focus on its first field to edit; one that only shows figures (Wine Statistics)
 * on its button, with no focus frame around a figure. */
TEST_F(Dialog, TheFocusOpensOnAFieldToEditElseOnAButton)
{
    // These two stay read-only in both cases; only the Winery field switches, so it alone decides
    // where the focus goes.
    rec.addInt(ET_INT, "Bottles", 157).bReadOnly = 1;
    rec.addText(ET_STRING, "Total Value", "7524.15").bReadOnly = 1;
    const struct {
        const char *what;
        bool wineryReadOnly;
        int focused; /* the id of the control that has the focus */
    } cases[] = {
        {"figures only", true, wxID_CANCEL},
        {"a field to edit", false, 10017},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        rec.field(1)->bReadOnly = c.wineryReadOnly ? 1 : 0;
        open(0x0088);
        // The focus widget may be set only once events have been handled, so the test pumps until
        // there is one before comparing.
        ASSERT_TRUE(pumpUntil([&] { return focusWidgetOf(dialog) != nullptr; }));
        wxWindow *expected = dialog->FindWindow(c.focused);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(focusWidgetOf(dialog), (void *)expected->GetHandle());
    }
}

// Turning the first field's type into a plain string takes away the heading. The dialog then
// builds nothing at all, not even the buttons that the mask asks for.
TEST_F(Dialog, NoHeadingNoFormNoButtons)
{
    rec.t.firstField.Etype = ET_STRING;
    open(0x0805);
    EXPECT_TRUE(buttonLabels().empty());
    EXPECT_EQ(dialog->FindWindow(10017), nullptr);
}

TEST_F(Dialog, OpensAtItsFormsSizeAndOnlyTheScrolledOneGrows)
{
    for (long style : {(long)wxDEFAULT_DIALOG_STYLE, (long)(wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)}) {
        SCOPED_TRACE(style);
        open(0x0805, RecordEventIds{{EV_CLOSE}}, style);
        EXPECT_EQ(dialog->GetSize(), dialog->GetMinSize());
        wxScrolledWindow *panel = dynamic_cast<wxScrolledWindow *>(dialog->FindWindow("panel"));
        // The resize border is what selects the scrolled variant for a form that fits; the plain
        // style must have no window named "panel".
        EXPECT_EQ(panel != nullptr, (style & wxRESIZE_BORDER) != 0);
        if (panel) {
            EXPECT_NE(panel->FindWindow(10017), nullptr) << "the controls live on the panel";
            int ux = 0, uy = 0;
            panel->GetScrollPixelsPerUnit(&ux, &uy);
            EXPECT_EQ(ux, 1);
            EXPECT_EQ(uy, 1);
            typeText(dialog, 10017, "Scrolled");
            // FindWindow searches only below the window it is called on, so null here proves that
            // the button lies outside the scrolled part.
            EXPECT_EQ(panel->FindWindow(wxID_OK), nullptr) << "the buttons stay under the panel";
            clickButton(dialog, wxID_OK);
            EXPECT_STREQ(FormRecord::text(rec.field(1)), "Scrolled");
            ASSERT_EQ(answers().size(), 1u);
        }
    }
}

// The factory returns the RecordDialog interface. Storing it as a guiDialog lets the fixture's
// helpers work on it and leaves its destruction to TearDown.
TEST_F(Dialog, TheFactoryBuildsAShownDialogAtItsPlace)
{
    RecordDialogSetup setup = {
        handle(), &rec.t, 0x0805, "Made", "1,2", wxPoint(40, 30), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX};
    RecordDialog *made = createRecordDialog(setup);
    ASSERT_NE(made, nullptr);
    dialog = static_cast<guiDialog *>(made);
    EXPECT_EQ(made->DialogWindow()->GetTitle(), "Made");
    EXPECT_EQ(shownText(dialog, 10017), "Alpha");
    made->SetEventIds(RecordEventIds{{EV_CLOSE}});
    clickButton(dialog, wxID_CANCEL);
    ASSERT_EQ(answers().size(), 1u);
}

TEST_F(Dialog, AFormTallerThanTheScreenScrollsUnderItsButtons)
{
    FormRecord tall("Tall");
    std::vector<std::string> names;
    // All names are built before any c_str() is taken in the next loop. Growing the vector later
    // could move the strings and leave earlier pointers dangling.
    for (int i = 0; i < 60; i++)
        names.push_back("Field " + std::to_string(i));
    for (const std::string &n : names)
        tall.addText(ET_STRING, n.c_str(), "value");
    // Unlike the short form, this one must scroll in both styles, with or without the resize
    // border.
    for (long style : {(long)wxDEFAULT_DIALOG_STYLE, (long)(wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)}) {
        SCOPED_TRACE(style);
        // Made directly instead of through open(), which is tied to the fixture's record. The loop
        // must therefore destroy it itself, before the local record goes out of scope.
        guiDialog *d = new guiDialog(nullptr, handle(), &tall.t, 0x0805, wxID_ANY, "Tall", nullptr,
                                     wxDefaultPosition, wxDefaultSize, style);
        d->SetEventIds(RecordEventIds{{EV_CLOSE}});
        d->Show();
        // Lets the pending size and show events run, so that the positions and sizes read below
        // are the final ones.
        wxTheApp->Yield(true);
        wxRect area = wxDisplay(0u).GetClientArea();
        EXPECT_LE(d->GetSize().y, area.height) << "the dialog stays on the screen";
        auto *panel = dynamic_cast<wxScrolledWindow *>(d->FindWindow("panel"));
        ASSERT_NE(panel, nullptr) << "what does not fit scrolls";
        EXPECT_EQ(panel->FindWindow(wxID_OK), nullptr) << "the buttons are not on the part that scrolls";
        wxWindow *ok = d->FindWindow(wxID_OK);
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->GetParent(), d);
        EXPECT_TRUE(area.Contains(ok->GetScreenRect())) << "the buttons are on the screen";
        // Both positions are relative to the dialog. The right side is the panel's last pixel row:
        // a panel at 0 with height 500 ends at 499, so a button at 500 passes.
        EXPECT_GT(ok->GetPosition().y, panel->GetPosition().y + panel->GetSize().y - 1) << "under the panel";
        EXPECT_GT(panel->GetVirtualSize().y, panel->GetClientSize().y) << "the fields scroll";
        typeText(d, 10017, "Reached");
        clickButton(d, wxID_OK);
        EXPECT_STREQ(FormRecord::text(tall.field(1)), "Reached");
        d->Destroy();
        wxTheApp->Yield(true);
    }
}

// Checks layout only, with a full wine record in place of the fixture's single field. No button is
// clicked, so no event ids are set.
TEST_F(Dialog, AWineAsTheUserSeesIt)
{
    guiDialog *d = new guiDialog(nullptr, handle(), cellarWine(), 0x9084, wxID_ANY, "Edit Wine", nullptr,
                                 wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    d->Show();
    wxTheApp->Yield(true);
    wxRect screen(wxGetDisplaySize());
    EXPECT_TRUE(screen.Contains(d->GetScreenRect())) << "the whole dialog fits the screen";
    wxWindow *save = d->FindWindow(wxID_OK), *name = d->FindWindow(10017);
    ASSERT_NE(save, nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_GT(save->GetPosition().y, name->GetPosition().y) << "the buttons under the fields";
    EXPECT_GT(d->FindWindow(10015 + 11)->GetPosition().x, name->GetPosition().x)
        << "the label beside the column";
    lingerForALook();
    d->Destroy();
}

} // namespace
