/*
 * The details form under Xvfb, in a frame as the List tab holds it: binding,
 * save on leave, Reset, validator refusals, the password in the trace, the
 * image kept as the form's own copy.
 */
#include "gui/views/details_form.h"

#include "gui/views/image_drop.h"
#include "gui/views/tests/cellar_wine.h"
#include "gui/views/tests/form_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/toolkit_env.h"

#include <wx/bmpbuttn.h>
#include <wx/combobox.h>
#include <wx/frame.h>

namespace
{

// Returns null to accept the text and a message to refuse it, the form a field's validator takes.
// The search is case-sensitive, so "Xeres" is refused while "Alpha" and "Delta" pass.
const char *refuseX(const char *text)
{
    return strchr(text, 'X') ? "No X in a winery" : nullptr;
}

// The first slot is the closing event and the ninth the first user button. The tenth is 0, which
// lets a test show that a button without an event posts nothing.
const RecordEventIds entryEvents = {{EV_CLOSE, 0, 0, 0, 0, 0, 0, 0, EV_USER1, 0}};

class Details : public FormTest
{
  protected:
    void SetUp() override
    {
        FormTest::SetUp();
        frame = new wxFrame(nullptr, wxID_ANY, "List", wxDefaultPosition, wxSize(700, 500));
        details = new guiDetails(frame, nullptr);
        frame->Show();
        // Both records get the same fields in the same order, so binding one after the other
        // reloads the form instead of rebuilding it. They differ in the winery and in the image's
        // fill byte, which is how a test tells whose values are shown.
        for (FormRecord *r : {&first, &second}) {
            // The trailing numbers are form positions, counted with the heading as 1. The
            // control's id is 10108 plus the position, while field() counts from 0: Winery has
            // position 2, id 10110 and field(1).
            r->addText(ET_STRING, "Winery", r == &first ? "Alpha" : "Beta");          /* 2 */
            r->addInt(ET_INT_TEXT, "Bottles", 6);                                     /* 3 */
            r->addText(ET_PASSWORD, "Secret", "hunter2");                             /* 4 */
            *(float *)r->add(ET_FLOAT, "Value").pValue = 12.99f;                      /* 5 */
            r->addText(ET_DATE, "Bought", "", 10);                                    /* 6 */
            r->addImage("Label", TUPLE_LABEL_IMAGE_BYTES, r == &first ? 0x10 : 0x20); /* 7 */
            // Both labels are set for every test, so whether the user buttons appear depends on
            // the flags word alone.
            r->t.userLabel1 = "Research";
            r->t.userLabel2 = "More";
        }
    }
    void TearDown() override
    {
        // The frame takes the form, its child, down with it. A top-level window is deleted in idle
        // time, so the idle call must come before the base's teardown, while the records the form
        // points to are still members of a live fixture.
        frame->Destroy();
        wxTheApp->ProcessIdle();
        FormTest::TearDown();
    }
    // Binds as the program does, tuple first and event ids after it. The default flags lack
    // 0x8000, the bit that separates 0x1084 from 0x9084 and brings the user buttons.
    void bind(FormRecord &r, int32_t flags = 0x1084)
    {
        EXPECT_EQ(details->SetTuple(handle(), &r.t, flags), 1);
        details->SetEventIds(entryEvents);
    }
    // Counts the direct children with this id instead of calling FindWindow, which stops at the
    // first match and would hide a button made twice.
    int count(int id)
    {
        int n = 0;
        for (wxWindow *w : details->GetChildren())
            n += w->GetId() == id;
        return n;
    }
    // Writes a one-colour PNG and returns its path. The red level is part of the name, so drops of
    // 200 and 90 in one test use two files, and the level later tells which picture was saved.
    std::string dropFile(int width, int height, unsigned char red)
    {
        wxImage img(width, height);
        img.SetRGB(wxRect(0, 0, width, height), red, 0, 0);
        std::string path = std::string(getenv("TMPDIR")) + "/drop" + std::to_string(red) + ".png";
        EXPECT_TRUE(img.SaveFile(path, wxBITMAP_TYPE_PNG));
        return path;
    }
    // Calls the drop target of the image button at position 7 directly, so no real drag is needed.
    // The result is the target's own answer, or false when there is no such button.
    bool drop(const std::string &path)
    {
        wxBitmapButton *button = dynamic_cast<wxBitmapButton *>(details->FindWindow(10108 + 7));
        EXPECT_NE(button, nullptr);
        if (!button)
            return false;
        wxArrayString names;
        names.Add(wxString::FromUTF8(path));
        return static_cast<DnDFile2 *>(button->GetDropTarget())->OnDropFiles(1, 1, names);
    }
    /* The answers' (event, value) pairs. */
    std::vector<std::pair<int32_t, intptr_t>> posted()
    {
        // Reading takes the answers out of the queue: a second call returns just what was posted
        // since the first. Tests rely on this when they compare the whole list after each step.
        std::vector<std::pair<int32_t, intptr_t>> out;
        for (const Answer &a : answers())
            out.push_back({a.event, a.value});
        return out;
    }

    wxFrame *frame = nullptr;
    guiDetails *details = nullptr;
    // The form works on these tuples in place, so they have to outlive it. TearDown destroys the
    // frame before the members go.
    FormRecord first, second;
    // Collects the text of each message box and the modal depth while it was up, so a refusal can
    // be checked without a user.
    BoxAnswers boxes;
};

TEST_F(Details, BuiltEmptyThenOnceAtTheFirstBinding)
{
    EXPECT_TRUE(details->GetChildren().empty()) << "the constructor makes no control";
    EXPECT_EQ(details->GetBackgroundColour(), wxColour(230, 230, 230));
    bind(first, 0x1084);
    EXPECT_EQ(shownText(details, 10108 + 2), "Alpha");
    EXPECT_EQ(count(ID_DETAILS_RESET), 1);
    EXPECT_EQ(count(ID_DETAILS_USER1), 0) << "0x1084 has no user buttons";
    size_t controls = details->GetChildren().size();
    // The flags now include 0x8000, which would bring two user buttons if a later binding read
    // them. The unchanged count of children shows that it does not.
    bind(second, 0x9084);
    EXPECT_EQ(details->GetChildren().size(), controls) << "a later binding only reloads";
    EXPECT_EQ(count(ID_DETAILS_USER1), 0) << "and a later flags word is not read";
    EXPECT_EQ(shownText(details, 10108 + 2), "Beta");
    EXPECT_TRUE(posted().empty());
}

TEST_F(Details, UserButtonsAndTheScrollUnits)
{
    frame->SetClientSize(400, 300);
    details->SetSize(400, 300);
    bind(first, 0x9084);
    EXPECT_EQ(count(ID_DETAILS_USER1), 1);
    EXPECT_EQ(count(ID_DETAILS_USER2), 1);
    int ux = 0, uy = 0;
    details->GetScrollPixelsPerUnit(&ux, &uy);
    EXPECT_EQ(ux, 10);
    EXPECT_EQ(uy, 10);
    // Ten times the 400x300 given to the form above, matching the scroll unit of 10 pixels.
    EXPECT_EQ(details->GetVirtualSize(), wxSize(4000, 3000));
    clickButton(details, ID_DETAILS_USER1);
    clickButton(details, ID_DETAILS_USER2);
    std::vector<Answer> a = answers();
    ASSERT_EQ(a.size(), 1u) << "e10 is 0: the second button posts nothing";
    EXPECT_EQ(a[0].event, EV_USER1);
    EXPECT_EQ(a[0].value, 0);
    // The answer carries the address of the bound tuple itself, not of a copy.
    EXPECT_EQ(a[0].t, &first.t);
}

TEST_F(Details, LeavingAnUneditedEntryPostsZero)
{
    bind(first);
    EXPECT_TRUE(details->SaveOnLeave(true));
    // The value tells the receiver whether something was saved: 0 here, 1 after an edit. The
    // closing event is posted in both cases.
    EXPECT_EQ(posted(), (std::vector<std::pair<int32_t, intptr_t>>{{EV_CLOSE, 0}}));
    EXPECT_EQ(first.changedFlags(), std::vector<int32_t>(6, 0))
        << "12.99 read back is 12.99; an empty date stays";
    EXPECT_STREQ(FormRecord::text(first.field(1)), "Alpha");
}

TEST_F(Details, LeavingWithOneEditedTextWritesOnlyThatField)
{
    bind(first);
    typeText(details, 10108 + 2, "Gamma");
    EXPECT_TRUE(details->SaveOnLeave(true));
    std::vector<Answer> a = answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].event, EV_CLOSE);
    EXPECT_EQ(a[0].value, 1);
    EXPECT_EQ(a[0].t, &first.t);
    EXPECT_STREQ(FormRecord::text(first.field(1)), "Gamma");
    // The list has six entries for the six added fields; the heading is not among them. Winery
    // comes first.
    EXPECT_EQ(first.changedFlags(), (std::vector<int32_t>{1, 0, 0, 0, 0, 0}));
}

TEST_F(Details, ReportModeStopsAtTheFirstDifference)
{
    // HasChanged(false, ...) asks whether anything differs and writes nothing; OnOkClick then
    // saves. Two fields are edited so that the first difference, Winery, comes before the second,
    // Value.
    bind(first);
    typeText(details, 10108 + 2, "Gamma");
    typeText(details, 10108 + 5, "3.5");
    first.field(4)->bChanged = 7; /* what the report walk must not touch */
    // Starts at a value the call would not produce, so the 1 checked below must have been written
    // by it.
    unsigned char valid = 9;
    EXPECT_TRUE(details->HasChanged(false, &valid));
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(first.field(4)->bChanged, 7);
    details->OnOkClick();
    // The saving walk goes through all the fields, unlike the report: Value's marker 7 has become
    // 1, and the untouched fields between stand at 0.
    EXPECT_EQ(first.changedFlags(), (std::vector<int32_t>{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(*(float *)first.field(4)->pValue, 3.5f);
    EXPECT_EQ(posted(), (std::vector<std::pair<int32_t, intptr_t>>{{EV_CLOSE, 1}}));
}

TEST_F(Details, ResetShowsTheStoredValues)
{
    bind(first);
    typeText(details, 10108 + 2, "Typed");
    clickButton(details, ID_DETAILS_RESET);
    EXPECT_EQ(shownText(details, 10108 + 2), "Alpha");
    EXPECT_TRUE(posted().empty()) << "Reset posts nothing";
    // Reset put the stored text back in the control, so the comparison on leaving finds no
    // difference and the answer is 0.
    EXPECT_TRUE(details->SaveOnLeave(true));
    EXPECT_EQ(posted(), (std::vector<std::pair<int32_t, intptr_t>>{{EV_CLOSE, 0}}));
}

TEST_F(Details, AValidatorRefusalOnLeavingKeepsTheEdits)
{
    first.field(1)->validator = refuseX;
    bind(first);
    typeText(details, 10108 + 2, "Xeres");
    // A second, valid edit beside the refused one. It must be neither lost nor written alone: the
    // refusal holds back the whole save, and 12 is stored once the winery is valid.
    typeText(details, 10108 + 3, "12");
    EXPECT_FALSE(details->SaveOnLeave(true)) << "the entry stays selected";
    EXPECT_EQ(boxes.messages, std::vector<std::string>{"No X in a winery"}) << "told once";
    EXPECT_TRUE(posted().empty()) << "the subscription stays";
    EXPECT_EQ(shownText(details, 10108 + 2), "Xeres");
    EXPECT_EQ(shownText(details, 10108 + 3), "12");
    EXPECT_STREQ(FormRecord::text(first.field(1)), "Alpha");

    // No new binding is needed after a refusal. The same form, still holding both edits, saves and
    // answers on the next try.
    typeText(details, 10108 + 2, "Delta");
    EXPECT_TRUE(details->SaveOnLeave(true));
    EXPECT_EQ(posted(), (std::vector<std::pair<int32_t, intptr_t>>{{EV_CLOSE, 1}}));
    EXPECT_STREQ(FormRecord::text(first.field(1)), "Delta") << "saved once valid";
    EXPECT_EQ(*(int32_t *)first.field(2)->pValue, 12) << "with every other edit";
}

TEST_F(Details, ARefusalWhereTheUserCannotStayReleasesWithZeroAndSaysSo)
{
    first.field(1)->validator = refuseX;
    bind(first);
    typeText(details, 10108 + 2, "Xeres");
    // With false the caller cannot keep the entry selected, so the result is true despite the
    // refusal. The edit is given up, the box says so, and the answer's 0 reports that nothing was
    // written.
    EXPECT_TRUE(details->SaveOnLeave(false));
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_NE(boxes.messages[0].find("No X in a winery"), std::string::npos);
    EXPECT_NE(boxes.messages[0].find("not saved"), std::string::npos);
    EXPECT_EQ(posted(), (std::vector<std::pair<int32_t, intptr_t>>{{EV_CLOSE, 0}}));
    EXPECT_STREQ(FormRecord::text(first.field(1)), "Alpha");

    /* A number the toolkit refuses, the same way. */
    bind(second);
    typeText(details, 10108 + 3, "six");
    // First the refusal with the user allowed to stay, which posts nothing; then the same text
    // with no way to stay, which releases the tuple with 0.
    EXPECT_FALSE(details->SaveOnLeave(true));
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(details->SaveOnLeave(false));
    EXPECT_EQ(posted(), (std::vector<std::pair<int32_t, intptr_t>>{{EV_CLOSE, 0}}));
}

/* A command that would close the form waits while any of its boxes is up (the box runs a loop of its own). */
TEST_F(Details, EveryBoxOfTheFormIsAModalScope)
{
    first.field(1)->validator = refuseX;
    // mayStay goes to SaveOnLeave and boxes is the number of boxes expected. A refused number
    // gives two where the user cannot stay, while a validator's refusal gives one.
    const struct {
        const char *what;
        int field;
        const char *typed;
        bool mayStay;
        size_t boxes;
    } cases[] = {
        {"a validator's refusal", 10108 + 2, "Xeres", true, 1},
        {"a validator's refusal where the user cannot stay", 10108 + 2, "Xeres", false, 1},
        {"a number refused", 10108 + 5, "1,234.5", true, 1},
        {"a number refused where the user cannot stay", 10108 + 5, "1,234.5", false, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Binding again reloads the stored values, so the text refused in the case before does not
        // carry over.
        bind(first);
        typeText(details, c.field, c.typed);
        boxes.depths.clear();
        details->SaveOnLeave(c.mayStay);
        ASSERT_EQ(boxes.depths.size(), c.boxes);
        for (int depth : boxes.depths)
            EXPECT_GE(depth, 1) << "the box counts as a modal call";
        EXPECT_EQ(modalDepth(), 0);
        EXPECT_EQ(*(float *)first.field(4)->pValue, 12.99f) << "nothing refused is written";
        EXPECT_STREQ(FormRecord::text(first.field(1)), "Alpha");
        // Empties the queue, as the cases where the user cannot stay leave an answer behind.
        posted();
    }
}

TEST_F(Details, APasswordNeverReachesTheLog)
{
    // Listens before the binding and at trace level, so the loading of the password is covered as
    // well as its saving.
    LogCapture log("guiMain", LOG_ERR | LOG_WARN | LOG_INFO | LOG_TRACE);
    bind(first);
    typeText(details, 10108 + 4, "swordfish");
    // An ordinary edit beside the secret one. Its before and after texts must turn up in the log,
    // or the checks that the password is absent would also pass with tracing silent.
    typeText(details, 10108 + 2, "Gamma");
    details->HasChanged(true, nullptr);
    EXPECT_TRUE(details->SaveOnLeave(true));
    EXPECT_STREQ(FormRecord::text(first.field(3)), "swordfish");
    EXPECT_TRUE(log.contains("String Winery change, before = Alpha, after = Gamma"));
    EXPECT_TRUE(log.contains("String Secret change"));
    EXPECT_FALSE(log.contains("swordfish"));
    EXPECT_FALSE(log.contains("hunter2"));
}

TEST_F(Details, HiddenOrUnboundPostsNothing)
{
    // Before any binding there is no tuple to compare or answer for: nothing has changed, leaving
    // is allowed, and neither button handler posts.
    EXPECT_FALSE(details->HasChanged(true, nullptr));
    EXPECT_TRUE(details->SaveOnLeave(true));
    details->OnOkClick();
    details->OnCancelClick();
    bind(first);
    details->Hide();
    // Set to 1 so that the 0 expected below shows that a hidden form writes the flag instead of
    // leaving it alone.
    unsigned char valid = 1;
    EXPECT_FALSE(details->HasChanged(false, &valid));
    EXPECT_EQ(valid, 0);
    EXPECT_TRUE(details->SaveOnLeave(true));
    details->OnOkClick();
    details->OnCancelClick();
    EXPECT_TRUE(posted().empty());
}

TEST_F(Details, ADroppedImageIsSavedFromTheFormsOwnCopy)
{
    bind(first);
    ASSERT_TRUE(drop(dropFile(400, 300, 200)));
    clickButton(details, ID_DETAILS_RESET);
    wxImage shown =
        dynamic_cast<wxBitmapButton *>(details->FindWindow(10108 + 7))->GetBitmapLabel().ConvertToImage();
    EXPECT_EQ(shown.GetRed(100, 150), 0x10) << "Reset shows the stored image again";
    // 0x55 differs from the 0x10 that the form copied at Reset, so the first byte after saving
    // tells which of the two was written.
    memset(first.field(6)->pValue, 0x55, TUPLE_LABEL_IMAGE_BYTES); /* the owner changes its bytes */
    EXPECT_TRUE(details->SaveOnLeave(true));
    EXPECT_EQ(posted(), (std::vector<std::pair<int32_t, intptr_t>>{{EV_CLOSE, 1}}))
        << "still counts as changed";
    EXPECT_EQ(first.field(6)->bChanged, 1);
    EXPECT_EQ(((unsigned char *)first.field(6)->pValue)[0], 0x10)
        << "the copy taken at Reset, not the live bytes";

    /* A drop, then the next entry: saved before the rebinding, which clears the flag. */
    ASSERT_TRUE(drop(dropFile(100, 150, 90)));
    // Leaving does not unbind the form, so the same tuple can be saved and answered a second time.
    // The 100x150 picture has the 2:3 shape of the 200x300 label and fills it to the corner, where
    // byte 0 is the red level 90.
    EXPECT_TRUE(details->SaveOnLeave(true));
    EXPECT_EQ(((unsigned char *)first.field(6)->pValue)[0], 90);
    bind(second);
    EXPECT_TRUE(details->SaveOnLeave(true));
    EXPECT_EQ(posted(), (std::vector<std::pair<int32_t, intptr_t>>{{EV_CLOSE, 1}, {EV_CLOSE, 0}}));
    // The second record keeps its own fill, so the picture dropped on the first did not travel
    // along with the binding.
    EXPECT_EQ(((unsigned char *)second.field(6)->pValue)[0], 0x20);
}

TEST_F(Details, ATupleOfAnotherLayoutRebuildsTheForm)
{
    bind(first);
    FormRecord other;
    other.addInt(ET_INT_TEXT, "Number", 5);
    LogCapture log("guiMain", LOG_WARN);
    // One number field instead of six fields. Position 2 now has to be an integer box and position
    // 3 must be gone; keeping the old controls would read texts into the wrong fields.
    bind(other);
    EXPECT_EQ(shownText(details, 10108 + 2), "5");
    EXPECT_EQ(details->FindWindow(10108 + 3), nullptr);
    EXPECT_TRUE(log.contains("another layout"));
    typeText(details, 10108 + 2, "8");
    EXPECT_TRUE(details->SaveOnLeave(true));
    EXPECT_EQ(*(int32_t *)other.field(1)->pValue, 8);
    // The save went to the new tuple alone; the one bound before keeps its winery.
    EXPECT_STREQ(FormRecord::text(first.field(1)), "Alpha");
}

TEST_F(Details, ChainedBoxWithoutChoicesStartsDisabledOnlyAfterAnEmptyBox)
{
    const struct {
        const char *before;
        bool enabled;
    } cases[] = {{"", false}, {"x", true}};
    Choices list({"x", "y"});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        // The first box holds the case's value, the second has no list. An empty first box must
        // leave the second disabled; "x" must leave it enabled.
        FormRecord r;
        r.addText(ET_CHAIN_STRING, "R1", c.before).choices = &list.table;
        r.addText(ET_CHAIN_STRING, "R2", "");
        guiDetails *d = new guiDetails(frame, nullptr);
        d->SetTuple(handle(), &r.t, 0x1084);
        wxWindow *box = d->FindWindow(10108 + 3);
        ASSERT_NE(dynamic_cast<wxComboBox *>(box), nullptr)
            << "a box without choices keeps its position's id";
        EXPECT_EQ(box->IsEnabled(), c.enabled);
        // A child window is deleted at once by Destroy, so this form is gone before the record it
        // points to leaves scope.
        d->Destroy();
    }
}

TEST_F(Details, AWineAsTheUserSeesIt)
{
    frame->SetClientSize(900, 560);
    details->SetSize(frame->GetClientSize());
    // Bound directly because bind() takes a FormRecord and the wine comes as a bare tuple. The
    // yield after it lets the toolkit lay the form out before positions are compared.
    details->SetTuple(handle(), cellarWine(), 0x9084);
    wxTheApp->Yield(true);
    wxWindow *reset = details->FindWindow(ID_DETAILS_RESET), *name = details->FindWindow(10108 + 2);
    ASSERT_NE(reset, nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_GT(reset->GetPosition().y, name->GetPosition().y);
    EXPECT_TRUE(name->IsShownOnScreen());
    lingerForALook();
}

/* A combo box holds its field's list once, as the form is made, and each later binding's list. */
TEST_F(Details, ComboBoxesHoldTheListOfTheBoundTuple)
{
    Choices before({"Alpha", "Beta"}), after({"Gamma", "Delta", "Epsilon"});
    FormRecord r;
    r.addText(ET_CHOICE_STRING, "Winery", "Beta").choices = &before.table;
    auto *d = new guiDetails(frame, nullptr);
    // Looks the box up afresh at each call, so the check holds whether a binding refills the
    // control or replaces it. A missing box yields an empty list, which fails the comparison.
    auto listed = [&] {
        auto *box = dynamic_cast<wxComboBox *>(d->FindWindow(10108 + 2));
        std::vector<std::string> out;
        if (box)
            for (const wxString &s : box->GetStrings())
                out.push_back(std::string(s.utf8_str()));
        return out;
    };
    d->SetTuple(handle(), &r.t, 0x1084);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(shownText(d, 10108 + 2), "Beta");
    // The same tuple with another list and another value. "Delta" is not in the old list, so both
    // the entries and the text have to be taken again.
    r.field(1)->choices = &after.table;
    strcpy(FormRecord::text(r.field(1)), "Delta");
    d->SetTuple(handle(), &r.t, 0x1084);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Gamma", "Delta", "Epsilon"}));
    EXPECT_EQ(shownText(d, 10108 + 2), "Delta");
    d->Destroy();
}

} // namespace
