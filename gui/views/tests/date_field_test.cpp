/*
 * The forms' date control against the toolkit's own date picker: both stand
 * in one shown dialog and get the same user input, one step after another
 * (typing, leaving the text, dropping the calendar down, picking a day in it
 * through the calendar's own GTK signals, Escape, a double click); after each
 * step both show the same text and hold the same value, and the cases the
 * forms rely on hold as well.  The date field makes its calendar only when it
 * first drops down.
 */
#include "gui/views/date_field.h"

#include "gui/views/tests/date_input.h"
#include "tests/support/pump_events.h"
#include "tests/support/toolkit_env.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <wx/calctrl.h>
#include <wx/combo.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

namespace
{

using namespace dateInput;

// Shared by both pickers, so a difference between them comes from the class and not the style.
// wxDP_ALLOWNONE is what lets the steps empty a field, and wxDP_SHOWCENTURY gives the four-digit
// years in the expected texts.
const long pickerStyle = wxDP_DEFAULT | wxDP_SHOWCENTURY | wxDP_ALLOWNONE;

// Puts the toolkit's picker and a DateField into one dialog, made anew for each test. The tests
// drive the two through both(), which takes the toolkit's behaviour as the expected result.
class DateFields : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dialog = new wxDialog(nullptr, wxID_ANY, "Dates");
        auto *sizer = new wxBoxSizer(wxVERTICAL);
        toolkit = new wxDatePickerCtrl(dialog, 100, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize,
                                       pickerStyle);
        ours = new DateField(dialog, 101, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize, pickerStyle);
        sizer->Add(toolkit, 0, wxALL, 5);
        sizer->Add(ours, 0, wxALL, 5);
        dialog->SetSizerAndFit(sizer);
        dialog->Show();
        // Dropping a calendar down needs its dialog on the screen, so events are pumped until the
        // window is really shown.
        pumpUntil([&] { return dialog->IsShownOnScreen(); }, 5000);
    }
    void TearDown() override
    {
        // A test may end with its calendars still dropped down, as the first one here does, so
        // open popups are closed before their dialog goes away. The cast gives the braced list a
        // single element type.
        for (wxDatePickerCtrl *p : {toolkit, (wxDatePickerCtrl *)ours})
            if (comboOf(p)->IsPopupShown())
                comboOf(p)->Dismiss();
        // Destroy only queues a top-level window for deletion; the idle pass after it deletes the
        // dialog and its children before the next test starts.
        dialog->Destroy();
        wxTheApp->ProcessIdle();
    }
    /* One step done to both pickers, then what both show. */
    void both(const std::function<void(wxDatePickerCtrl *)> &step)
    {
        // The idle pass comes after both steps and before the comparison, so work the controls put
        // off until idle time is done on both sides. The checks do not stop the test, so later
        // steps still run after a mismatch.
        step(toolkit);
        step(ours);
        wxTheApp->ProcessIdle();
        EXPECT_EQ(textOf(ours), textOf(toolkit));
        EXPECT_EQ(valueOf(ours), valueOf(toolkit));
    }

    wxDialog *dialog = nullptr;
    wxDatePickerCtrl *toolkit = nullptr;
    DateField *ours = nullptr;
};

TEST_F(DateFields, TheCalendarIsMadeWhenItFirstDropsDown)
{
    EXPECT_EQ(ours->Calendar(), nullptr);
    EXPECT_EQ(comboOf(ours)->GetPopupWindow(), nullptr);
    both([](wxDatePickerCtrl *p) { p->SetValue(wxDateTime(5, wxDateTime::Mar, 2024)); });
    EXPECT_EQ(ours->Calendar(), nullptr) << "a value set makes no calendar";
    both(dropDown);
    // Fatal, unlike the checks around it, because the lines below call through this pointer.
    ASSERT_NE(ours->Calendar(), nullptr);
    EXPECT_EQ(ours->Calendar(), calendarOf(ours));
    EXPECT_EQ(calendarOf(ours)->GetDate().FormatISODate(), "2024-03-05") << "it starts at the field's date";
    EXPECT_EQ(calendarOf(ours)->GetWindowStyle(), calendarOf(toolkit)->GetWindowStyle());
    EXPECT_EQ(calendarOf(ours)->GetSize(), calendarOf(toolkit)->GetSize());
}

TEST_F(DateFields, LookAndSizeAreTheToolkitPickers)
{
    EXPECT_EQ(ours->GetWindowStyle(), toolkit->GetWindowStyle());
    EXPECT_EQ(ours->GetBestSize(), toolkit->GetBestSize());
    EXPECT_EQ(ours->GetSize(), toolkit->GetSize());
    EXPECT_EQ(comboOf(ours)->GetSize(), comboOf(toolkit)->GetSize());
    EXPECT_EQ(comboOf(ours)->GetWindowStyle(), comboOf(toolkit)->GetWindowStyle());
    EXPECT_EQ(comboOf(ours)->GetTextCtrl()->GetSize(), comboOf(toolkit)->GetTextCtrl()->GetSize());
    EXPECT_EQ(comboOf(ours)->GetTextCtrl()->GetPosition(), comboOf(toolkit)->GetTextCtrl()->GetPosition());
    // Run once on the fresh controls and again after the colour change event, to catch a combo or
    // text that picks up different colours only when the theme changes.
    auto sameColours = [&] {
        for (auto pick : {&wxWindow::GetForegroundColour, &wxWindow::GetBackgroundColour}) {
            EXPECT_EQ((comboOf(ours)->*pick)(), (comboOf(toolkit)->*pick)());
            EXPECT_EQ((comboOf(ours)->GetTextCtrl()->*pick)(), (comboOf(toolkit)->GetTextCtrl()->*pick)());
        }
    };
    sameColours();
    /* A theme change reaches both combos the toolkit's way. */
    for (wxDatePickerCtrl *p : {toolkit, (wxDatePickerCtrl *)ours}) {
        wxSysColourChangedEvent changed;
        changed.SetEventObject(comboOf(p));
        comboOf(p)->GetEventHandler()->ProcessEvent(changed);
    }
    sameColours();
    EXPECT_EQ(ours->GetName(), toolkit->GetName());
    // Asks wxWidgets' own class information, which a C++ subclass passes only if it declares the
    // toolkit picker as its base there too.
    EXPECT_TRUE(ours->IsKindOf(wxCLASSINFO(wxDatePickerCtrl)));
    EXPECT_EQ(ours->AcceptsFocus(), toolkit->AcceptsFocus());
    EXPECT_EQ(textOf(ours), textOf(toolkit)) << "both start at today";
}

TEST_F(DateFields, TypingLeavingAndPickingActAsTheToolkitPickers)
{
    struct Step {
        const char *what;
        std::function<void(wxDatePickerCtrl *)> act;
        const char *text;  /* what the text shows after it */
        const char *value; /* and the value */
    };
    // The order matters: each step starts from the state the one before it left, so a step added
    // or moved changes what later ones expect. Texts are month/day/year, so "07/08/2021" is
    // 2021-07-08. An unreadable text ends in two ways: leaving "13/45/2020" empties the field,
    // while closing the calendar over "00/00/0000" writes back its date, "11/03/2023".
    const Step steps[] = {
        {"a value set", [](wxDatePickerCtrl *p) { p->SetValue(wxDateTime(5, wxDateTime::Mar, 2024)); },
         "03/05/2024", "2024-03-05"},
        {"a typed date reads at once", [](wxDatePickerCtrl *p) { type(p, "07/08/2021"); }, "07/08/2021",
         "2021-07-08"},
        {"leaving keeps it", leave, "07/08/2021", "2021-07-08"},
        {"a text that does not read keeps the last date", [](wxDatePickerCtrl *p) { type(p, "13/45/2020"); },
         "13/45/2020", "2021-07-08"},
        {"leaving it empties the field", leave, "", "<none>"},
        {"a short date", [](wxDatePickerCtrl *p) { type(p, "1/2/2022"); }, "1/2/2022", "2022-01-02"},
        {"is written in the short form on leaving", leave, "01/02/2022", "2022-01-02"},
        {"a value taken away", [](wxDatePickerCtrl *p) { p->SetValue(wxDateTime()); }, "", "<none>"},
        {"the calendar drops down empty-handed", dropDown, "", "<none>"},
        {"a day picked in it", [](wxDatePickerCtrl *p) { pick(p, 14, 6, 2019); }, "06/14/2019", "2019-06-14"},
        {"a double click closes it", doubleClickDay, "06/14/2019", "2019-06-14"},
        {"a typed date", [](wxDatePickerCtrl *p) { type(p, "09/10/2023"); }, "09/10/2023", "2023-09-10"},
        {"drops the calendar down there", dropDown, "09/10/2023", "2023-09-10"},
        {"another day picked", [](wxDatePickerCtrl *p) { pick(p, 3, 11, 2023); }, "11/03/2023", "2023-11-03"},
        {"Escape closes it", escape, "11/03/2023", "2023-11-03"},
        {"an unreadable text", [](wxDatePickerCtrl *p) { type(p, "00/00/0000"); }, "00/00/0000",
         "2023-11-03"},
        {"dropped down: the calendar at the last date", dropDown, "00/00/0000", "2023-11-03"},
        {"closed without a pick: the text is the calendar's",
         [](wxDatePickerCtrl *p) { comboOf(p)->Dismiss(); }, "11/03/2023", "2023-11-03"},
    };
    // both() only shows that the pickers agree; the fixed text and value after it also catch a
    // change that moves the two together.
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        both(s.act);
        EXPECT_EQ(textOf(ours), s.text);
        EXPECT_EQ(valueOf(ours), s.value);
        EXPECT_EQ(comboOf(ours)->IsPopupShown(), comboOf(toolkit)->IsPopupShown());
        // The DateField has no calendar during the first eight steps, so dates are compared from
        // the first drop-down on.
        if (calendarOf(ours) && ours->Calendar()) {
            EXPECT_EQ(calendarOf(ours)->GetDate(), calendarOf(toolkit)->GetDate());
        }
    }
}

TEST_F(DateFields, OnlyDigitsAndTheSeparatorAreTyped)
{
    // Covers both ends of the digits, letters, and the marks other date formats use: '-' and '.'
    // must be held back although they separate dates elsewhere. The '/' expected below fits the
    // month/day/year format the other tests rely on.
    for (wxChar c : {'0', '9', '/', 'a', 'Z', '-', '.', ' '}) {
        SCOPED_TRACE(std::string(1, (char)c));
        EXPECT_EQ(charPasses(ours, c), charPasses(toolkit, c));
        EXPECT_EQ(charPasses(ours, c), (c >= '0' && c <= '9') || c == '/');
    }
}

} // namespace
