/*
 * Field controls, seen through a real record dialog under Xvfb: the form
 * order, the layout of every field kind, labels, read-back with changed
 * flags and write-back of every kind.
 */
#include "gui/views/field_controls.h"

#include "gui/views/form_order.h"
#include "gui/views/image_drop.h"
#include "gui/views/record_dialog.h"
#include "gui/views/tests/date_input.h"
#include "gui/views/tests/form_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/toolkit_env.h"

#include <functional>

#include <wx/bmpbuttn.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/datectrl.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

namespace
{

/* ---- the form order ------------------------------------------------------------------- */

TEST(FormOrder, ParseAndRenumber)
{
    // Entry i of the text is the wanted place of field i. Positive entries below 99 are renumbered
    // by rank without gaps: "1,5,0,3" becomes 1, 3, 0, 2 with three positions. Equal entries share
    // a position, as in "1,1,5". Entries below 1 and from 99 up stay as they are and take none.
    // Whatever is not a number that fits, an empty entry included, reads as 0, and a missing text
    // gives the fields' own order.
    const struct {
        const char *text;
        int fields;
        std::vector<int32_t> order;
        int positions;
    } cases[] = {
        {nullptr, 3, {1, 2, 3}, 3},
        {"", 2, {1, 2}, 2},
        {"1,5,0,3", 4, {1, 3, 0, 2}, 3},
        {"1,1,5", 3, {1, 1, 2}, 2},
        {"4,99,7,-2", 4, {1, 99, 2, -2}, 2},
        {"1, 2,x,3", 4, {1, 2, 0, 3}, 3},
        {"1,2,99999999999999,3", 4, {1, 2, 0, 3}, 3},
        {"2,,3", 3, {1, 0, 2}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        std::vector<int32_t> order = formOrder_parse(c.text);
        // Renumbers the vector in place and returns the count of positions, so this has to run
        // before the order is compared.
        EXPECT_EQ(formOrder_normalise(order, c.fields), c.positions);
        EXPECT_EQ(order, c.order);
    }
}

TEST(FormOrder, HostileOrdersStayInsideTheFormsArrays)
{
    std::string many;
    // Builds "1,2,3," and so on up to 500, far more entries than a form has slots.
    for (int i = 0; i < 500; i++)
        many += std::to_string(i + 1) + ",";
    std::vector<int32_t> order = formOrder_parse(many.c_str());
    EXPECT_EQ(order.size(), (size_t)FORM_SLOTS) << "entries past the slots are dropped";
    EXPECT_EQ(formOrder_normalise(order, 500), FORM_MAX_POSITIONS);
    // The entries were already 1, 2, 3 without gaps, so renumbering leaves the usable positions as
    // they were.
    for (int i = 0; i < FORM_MAX_POSITIONS; i++)
        EXPECT_EQ(order[(size_t)i], i + 1);
    EXPECT_EQ(order[98], 99) << "entries from 99 up are never positions";
    EXPECT_EQ(order[99], 100);

    // Without an order the fields are numbered as they come, and that path needs the limit too:
    // 300 fields still give no more than the form's positions.
    std::vector<int32_t> none;
    EXPECT_EQ(formOrder_normalise(none, 300), FORM_MAX_POSITIONS) << "an empty order of a huge tuple";
}

/* ---- layout ------------------------------------------------------------------------------ */

class Fields : public FormTest
{
  protected:
    // A dialog is deleted in idle time, so the idle call after Destroy removes it while the record
    // it edits still exists. The null check serves the tests that destroy their dialogs
    // themselves.
    void TearDown() override
    {
        if (dialog)
            dialog->Destroy();
        wxTheApp->ProcessIdle();
        FormTest::TearDown();
    }
    // Opens the record dialog on rec, replacing one opened before, so a test can reopen the same
    // record with another mask or order. The defaults give two columns and the fields in their own
    // order.
    guiDialog *open(int32_t mask = 0x0805, const char *order = nullptr, long style = wxDEFAULT_DIALOG_STYLE)
    {
        if (dialog)
            dialog->Destroy();
        dialog = new guiDialog(nullptr, handle(), &rec.t, mask, wxID_ANY, "Fields", order, wxDefaultPosition,
                               wxDefaultSize, style);
        dialog->SetEventIds(RecordEventIds{{EV_CLOSE, 0, EV_PREV, EV_NEXT, 0, 0, 0, 0, EV_USER1, EV_USER2}});
        return dialog;
    }
    // The id is 10015 plus the position, and the heading holds position 1, so a record's first
    // added field is 10017, the number used directly further down. FindWindow searches all
    // descendants, so controls on a scrolled panel are found too.
    wxWindow *control(int position)
    {
        return dialog->FindWindow(10015 + position);
    }
    // Looks at the dialog's direct children, so it sees the labels of a form that stands on the
    // dialog itself and not of one placed on the scrolled panel.
    std::vector<std::string> staticTexts()
    {
        std::vector<std::string> out;
        for (wxWindow *w : dialog->GetChildren())
            if (wxStaticText *s = dynamic_cast<wxStaticText *>(w))
                out.push_back(std::string(s->GetLabel().utf8_str()));
        return out;
    }
    /* The column: the dialog's first sizer item; its grids in order. */
    std::vector<wxFlexGridSizer *> grids()
    {
        std::vector<wxFlexGridSizer *> out;
        // The cast picks the overload that takes an index; a plain 0 could also mean a null
        // pointer.
        wxSizer *column = dialog->GetSizer()->GetItem((size_t)0)->GetSizer();
        for (wxSizerItem *item : column->GetChildren())
            if (wxFlexGridSizer *g = dynamic_cast<wxFlexGridSizer *>(item->GetSizer()))
                out.push_back(g);
        return out;
    }
    // Describes a grid cell by cell in the order it is filled: a label by its text, any other
    // control by its class name, and a cell without a window by "?". Filler cells are labels
    // holding one blank, so they show up as " ".
    static std::vector<std::string> cellTexts(wxFlexGridSizer *g)
    {
        std::vector<std::string> out;
        for (wxSizerItem *item : g->GetChildren()) {
            wxWindow *w = item->GetWindow();
            if (wxStaticText *s = dynamic_cast<wxStaticText *>(w))
                out.push_back(std::string(s->GetLabel().utf8_str()));
            else
                out.push_back(w ? std::string(wxString(w->GetClassInfo()->GetClassName()).utf8_str()) : "?");
        }
        return out;
    }
    // Goes through the button, so a test covers the whole path of OK: reading the controls,
    // refusing, writing the fields and posting the answer.
    void pressOk()
    {
        clickButton(dialog, wxID_OK);
    }

    FormRecord rec;
    // Owned by the toolkit. A test that destroys it must set it to null, or TearDown would destroy
    // it again.
    guiDialog *dialog = nullptr;
    BoxAnswers boxes;
};

TEST_F(Fields, FormOrderPlacesFieldsByPosition)
{
    rec.addText(ET_STRING, "Second", "b");
    rec.addInt(ET_INT_TEXT, "Third", 3);
    rec.addText(ET_STRING, "Fourth", "d");
    // Heading 1, Second 5, Third 0, Fourth 3. The fifth entry belongs to no field and takes no
    // position, so the ranks of 1, 3 and 5 put Fourth at 2 and Second at 3.
    open(0x0805, "1,5,0,3,2");
    EXPECT_EQ(shownText(dialog, 10015 + 2), "d") << "the fourth field at position 2";
    EXPECT_EQ(shownText(dialog, 10015 + 3), "b") << "the second at position 3";
    EXPECT_EQ(control(4), nullptr);
    std::vector<std::string> texts = staticTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Third"), 0) << "an order below 1 hides the field";
    EXPECT_EQ(texts.front(), "Wine") << "the heading field";
}

TEST_F(Fields, ControlForEachKind)
{
    Choices list({"Red", "White"});
    Choices sync({"None", "Keep", "Drop"});
    Choices flags({"Clean", "Added", "Changed"});
    // A sync field takes two tables: the first holds the entries of its choice, the second the
    // texts for its flag bits.
    fieldChoices syncTables[2] = {sync.table, flags.table};
    rec.addInt(ET_INT, "Bottles", 3).max = 99;                           /* 2 */
    rec.addInt(ET_INT, "Count", 7).bReadOnly = 1;                        /* 3 */
    rec.add(ET_INT64, "Big");                                            /* 4 */
    rec.add(ET_FLOAT, "Value");                                          /* 5 */
    rec.addText(ET_STRING, "Winery", "Alpha");                           /* 6 */
    rec.addText(ET_CHOICE_STRING, "Style", "Red").choices = &list.table; /* 7 */
    rec.addInt(ET_CHOICE_INDEX, "Status", 1).choices = &list.table;      /* 8 */
    rec.addText(ET_DATE, "Bought", "2024-03-05", 10);                    /* 9 */
    rec.addText(ET_PASSWORD, "Secret", "pw");                            /* 10 */
    // Bit 16 selects entry 1 of the first table. The low part is 2, whose lowest set bit is bit 1,
    // and that shows text 2 of the second table, "Changed".
    rec.addInt(ET_SYNC_BITS, "Sync", 0x10002).choices = syncTables;      /* 11 */
    rec.addText(ET_LONG_TEXT, "Comments", "long", 200);                  /* 12 */
    rec.addInt(ET_CHOICE_INDEX, "NoList", 0);                            /* 13: label only */
    rec.add(42, "Odd");                                                  /* 14: unknown kind */
    LogCapture log("guiMain", LOG_WARN);
    open();
    // An empty text means that the content is not compared here; spin, choice and date controls
    // are checked by their own values after the loop.
    const struct {
        int position;
        wxClassInfo *kind;
        wxString shown;
    } cases[] = {
        {2, wxCLASSINFO(wxSpinCtrl), ""},      {3, wxCLASSINFO(wxTextCtrl), "7"},
        {4, wxCLASSINFO(wxTextCtrl), "0"},     {5, wxCLASSINFO(wxTextCtrl), "0.00"},
        {6, wxCLASSINFO(wxTextCtrl), "Alpha"}, {7, wxCLASSINFO(wxComboBox), "Red"},
        {8, wxCLASSINFO(wxChoice), ""},        {9, wxCLASSINFO(wxDatePickerCtrl), ""},
        {10, wxCLASSINFO(wxTextCtrl), "pw"},   {11, wxCLASSINFO(wxChoice), ""},
        {12, wxCLASSINFO(wxTextCtrl), "long"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.position);
        wxWindow *w = control(c.position);
        // Stops the test at a missing control, since the lines after it use the pointer.
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->IsKindOf(c.kind)) << w->GetClassInfo()->GetClassName();
        if (!c.shown.empty()) {
            EXPECT_EQ(shownText(dialog, 10015 + c.position), c.shown);
        }
    }
    EXPECT_EQ(((wxSpinCtrl *)control(2))->GetValue(), 3);
    EXPECT_EQ(((wxChoice *)control(8))->GetSelection(), 1);
    EXPECT_EQ(((wxDatePickerCtrl *)control(9))->GetValue().FormatISODate(), "2024-03-05");
    EXPECT_TRUE(control(10)->HasFlag(wxTE_PASSWORD));
    EXPECT_EQ(((wxChoice *)control(11))->GetSelection(), 1) << "bit 16 selects index 1";
    EXPECT_FALSE(((wxTextCtrl *)control(3))->IsEditable()) << "a read-only integer";
    /* A value the form only shows reads as text on the window: no box, the window's colour, no tab stop. */
    EXPECT_TRUE(control(3)->HasFlag(wxBORDER_NONE));
    // Compared with the parent rather than the dialog, as the controls may lie on the scrolled
    // panel.
    EXPECT_EQ(control(3)->GetBackgroundColour(), control(3)->GetParent()->GetBackgroundColour());
    EXPECT_FALSE(control(3)->CanAcceptFocusFromKeyboard());
    EXPECT_FALSE(control(6)->HasFlag(wxBORDER_NONE)) << "an editable text keeps its box";
    EXPECT_TRUE(control(6)->CanAcceptFocusFromKeyboard());
    EXPECT_EQ(control(13), nullptr) << "a choice field without choices gets its label only";
    EXPECT_EQ(control(14), nullptr);
    EXPECT_TRUE(log.contains("Unknown field type = 42"));
    /* The sync pair: the text (shared id, placed first) shows the flag text of the lowest set bit. */
    bool found = false;
    /* A form wider than the screen lies on the dialog's scrolled panel. */
    wxWindow *controls = dialog->FindWindow("panel") ? dialog->FindWindow("panel") : dialog;
    // The text and the choice of the sync field share the id 10026, and a search by id gives just
    // one of them, so the children are walked to find the text.
    for (wxWindow *w : controls->GetChildren())
        if (wxTextCtrl *t = dynamic_cast<wxTextCtrl *>(w))
            if (t->GetId() == 10015 + 11) {
                EXPECT_EQ(t->GetValue(), "Changed") << "bit 1 set: the third flag text";
                found = true;
            }
    EXPECT_TRUE(found);
    // Opening the dialog fills in the missing width in the field's own description, so the tuple
    // is changed even before OK.
    EXPECT_EQ(rec.field(5)->dispWidth, 20) << "a display width of 0 takes Max_len";
}

TEST_F(Fields, Labels)
{
    // An integer field of this name is shown as "Vintage". The choice field added below has the
    // same name and keeps its spelling, so the replacement depends on the kind as well.
    rec.addInt(ET_INT_TEXT, "Vinetage", 2001);
    rec.addText(ET_STRING, "Winery", "x");
    // A label, where one is set, is shown instead of the name: "Maker" for Winery. The image field
    // is the exception; its label "Picture" is not used, and its caption is made from the name.
    strcpy(rec.field(2)->label, "Maker");
    rec.addText(ET_CHOICE_STRING, "Vinetage", "");
    rec.addImage("Label", TUPLE_LABEL_IMAGE_BYTES, 0);
    strcpy(rec.field(4)->label, "Picture");
    open();
    std::vector<std::string> texts = staticTexts();
    for (const char *expected : {"Vintage", "Maker", "Vinetage", "Label (Drag and drop)"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
}

TEST_F(Fields, GridsSectionsAndTheImageColumn)
{
    // Bit 0x80 of the mask chooses four columns over two. The long text adds its label alone to
    // the grid, since its box stands outside, and a field without choices adds its label and a
    // blank.
    const struct {
        int32_t mask;
        std::vector<std::string> firstGrid;
    } cases[] = {
        /* two columns: the chained box starts a new row, a full row first gets two blanks */
        {0x0805, {"A", "wxTextCtrl", " ", " ", "C", "wxComboBox", "Bare", " ", "Long"}},
        /* four columns: the chained box's label in the third cell; a long text's label starts a row */
        {0x0885, {"A", "wxTextCtrl", "C", "wxComboBox", "Bare", " ", " ", " ", "Long"}},
    };
    // Ten fields with the heading. The image is the sixth, Section opens a second part with Where
    // in it, and Empty would open a third with just Gone in it.
    rec.addText(ET_STRING, "A", "a");
    rec.addText(ET_CHAIN_STRING, "C", "");
    rec.addInt(ET_CHOICE_INDEX, "Bare", 0);
    rec.addText(ET_LONG_TEXT, "Long", "", 100);
    rec.addImage("Label", TUPLE_LABEL_IMAGE_BYTES, 0);
    rec.addText(ET_LABEL, "Section", "Cellar");
    rec.addText(ET_STRING, "Where", "rack");
    rec.addText(ET_LABEL, "Empty", "Nothing shown");
    rec.addText(ET_STRING, "Gone", "");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask);
        // The last entry is 0 and hides Gone, the one field after Empty, so that section has
        // nothing left to show and must not appear.
        open(c.mask, "1,2,3,4,5,6,7,8,9,0");
        std::vector<wxFlexGridSizer *> g = grids();
        // Stops here on a wrong count, since both grids are indexed below.
        ASSERT_EQ(g.size(), 2u) << "the shown section opens a second grid";
        EXPECT_EQ(g[0]->GetCols(), (c.mask & 0x80) ? 4 : 2);
        EXPECT_EQ(cellTexts(g[0]), c.firstGrid);
        EXPECT_EQ(cellTexts(g[1]), (std::vector<std::string>{"Where", "wxTextCtrl"}));
        std::vector<std::string> texts = staticTexts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Cellar"), texts.end());
        EXPECT_EQ(std::find(texts.begin(), texts.end(), "Nothing shown"), texts.end())
            << "a section whose fields are all left out";
        EXPECT_EQ(dialog->GetSizer()->GetItemCount(), 2u) << "the column and the image column beside it";
        EXPECT_NE(dynamic_cast<wxBitmapButton *>(control(6)), nullptr);
    }
}

/* The bitmap an image field shows, as pixels. */
wxImage shownImage(wxWindow *button)
{
    // Returns an invalid image when the window is missing or is no bitmap button, so the caller's
    // IsOk check fails instead of a null pointer being used.
    wxBitmapButton *b = dynamic_cast<wxBitmapButton *>(button);
    return b ? b->GetBitmapLabel().ConvertToImage() : wxImage();
}

TEST_F(Fields, AnImageShorterThanALabelIsShownBlack)
{
    // The field's size in bytes, its fill, and the red level expected on the screen. With 1000
    // bytes there is too little for a label, and the picture is black throughout instead of partly
    // filled.
    const struct {
        int bytes;
        unsigned char fill;
        unsigned char shown;
    } cases[] = {{TUPLE_LABEL_IMAGE_BYTES, 0x40, 0x40}, {1000, 0x40, 0}, {0, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        FormRecord r;
        r.addImage("Label", c.bytes, c.fill);
        dialog = new guiDialog(nullptr, handle(), &r.t, 0x0805, wxID_ANY, "Image", nullptr, wxDefaultPosition,
                               wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
        wxImage img = shownImage(control(2));
        ASSERT_TRUE(img.IsOk());
        EXPECT_EQ(img.GetWidth(), 200);
        EXPECT_EQ(img.GetHeight(), 300);
        // Row 299, column 199 of a 200x300 picture with three bytes a pixel starts at byte 179997,
        // so a match here means that the source was read to its end.
        EXPECT_EQ(img.GetRed(199, 299), c.shown) << "the last pixel read from the field's own bytes";
        dialog->Destroy();
        // Forgotten after Destroy, so that TearDown does not destroy it a second time.
        dialog = nullptr;
    }
}

TEST_F(Fields, ASixthChainedBoxStaysOutOfTheChain)
{
    Choices list({"x", "y"});
    // Six chained boxes, the first filled and the others empty. They take the positions 2 to 7
    // after the heading.
    for (int i = 0; i < 6; i++)
        rec.addText(ET_CHAIN_STRING, ("Chain" + std::to_string(i)).c_str(), i == 0 ? "x" : "").choices =
            &list.table;
    LogCapture log("guiMain", LOG_WARN);
    open();
    // The boxes of the chain have ids of their own, 10010 to 10014 in chain order, instead of
    // 10015 plus the position. The sixth has no place among them and is found as 10022.
    for (int i = 0; i < 5; i++)
        EXPECT_NE(dynamic_cast<wxComboBox *>(dialog->FindWindow(10010 + i)), nullptr) << i;
    EXPECT_NE(dynamic_cast<wxComboBox *>(control(7)), nullptr) << "the sixth keeps its own id";
    EXPECT_TRUE(dialog->FindWindow(10011)->IsEnabled()) << "after a filled box";
    EXPECT_FALSE(dialog->FindWindow(10012)->IsEnabled()) << "after an empty box";
    EXPECT_TRUE(log.contains("a form chains at most 5 boxes"));
}

TEST_F(Fields, ChainedBoxesKeepTheirValuesPacked)
{
    Choices list({"x", "y", "z"});
    rec.addText(ET_CHAIN_STRING, "R1", "x").choices = &list.table;
    rec.addText(ET_CHAIN_STRING, "R2", "y").choices = &list.table;
    rec.addText(ET_CHAIN_STRING, "R3", "z").choices = &list.table;
    open();
    // The boxes hold x, y, z. Emptying the first must leave no gap: y and z each move up by one
    // and the last box ends empty.
    typeText(dialog, 10010, "");
    EXPECT_EQ(shownText(dialog, 10010), "y") << "the later values move up";
    EXPECT_EQ(shownText(dialog, 10011), "z");
    EXPECT_EQ(shownText(dialog, 10012), "");
    // Now y, z and an empty box. Emptying the second leaves nothing behind it to move up, so it
    // stays empty and the third is disabled.
    typeText(dialog, 10011, "");
    EXPECT_EQ(shownText(dialog, 10011), "");
    EXPECT_FALSE(dialog->FindWindow(10012)->IsEnabled()) << "an empty box after an empty box";
    typeText(dialog, 10011, "x");
    EXPECT_TRUE(dialog->FindWindow(10012)->IsEnabled()) << "a value enables the next box";

    /* A selection that empties the first box: the next value moves up and its box loses its list. */
    wxComboBox *first = dynamic_cast<wxComboBox *>(dialog->FindWindow(10010));
    wxComboBox *second = dynamic_cast<wxComboBox *>(dialog->FindWindow(10011));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The boxes hold y, x and nothing. ChangeValue sends no event, so the text handler stays out
    // of it and the selection event sent next does the work alone.
    first->ChangeValue("");
    wxCommandEvent selected(wxEVT_COMBOBOX, 10010);
    selected.SetEventObject(first);
    first->GetEventHandler()->ProcessEvent(selected);
    EXPECT_EQ(first->GetValue(), "x");
    EXPECT_EQ(second->GetValue(), "");
    // The value x moved up into the first box. The second, left empty, must not offer the choices
    // that belonged to x.
    EXPECT_EQ(second->GetCount(), 0u);
    EXPECT_FALSE(second->IsEnabled());
}

/* A selection that empties the first of three boxes holding "", "x", "y": both later values move up. */
TEST_F(Fields, EmptyingTheFirstChainedBoxBySelectionKeepsEveryLaterValue)
{
    // The list has an empty entry, which is what lets a user empty a box by picking from it
    // instead of deleting the text.
    Choices list({"", "x", "y"});
    rec.addText(ET_CHAIN_STRING, "R1", "").choices = &list.table;
    rec.addText(ET_CHAIN_STRING, "R2", "x").choices = &list.table;
    rec.addText(ET_CHAIN_STRING, "R3", "y").choices = &list.table;
    open(0x0805, nullptr, wxDEFAULT_DIALOG_STYLE);
    wxComboBox *first = dynamic_cast<wxComboBox *>(dialog->FindWindow(10010));
    ASSERT_NE(first, nullptr);
    // Selecting from code sends no event, so the one a user's pick would cause is built by hand
    // below, with the entry's index.
    first->SetSelection(0); /* the empty entry, as the user picks it */
    wxCommandEvent selected(wxEVT_COMBOBOX, 10010);
    selected.SetEventObject(first);
    selected.SetInt(0);
    first->GetEventHandler()->ProcessEvent(selected);
    EXPECT_EQ(shownText(dialog, 10010), "x");
    EXPECT_EQ(shownText(dialog, 10011), "y");
    EXPECT_EQ(shownText(dialog, 10012), "");
    // The moved values have to reach the tuple too: OK writes x, y and an empty text over the
    // stored "", "x", "y".
    pressOk();
    EXPECT_STREQ(FormRecord::text(rec.field(1)), "x");
    EXPECT_STREQ(FormRecord::text(rec.field(2)), "y");
    EXPECT_STREQ(FormRecord::text(rec.field(3)), "");
}

/* ---- read-back and write-back ------------------------------------------------------------ */

TEST_F(Fields, UntouchedFloatsStayUnchanged)
{
    // The control shows two decimals. A value such as 1.126 therefore reads back as 1.13, and
    // comparing that number with the stored one would mark a field the user did not touch.
    const struct {
        float stored;
        int changed;
    } cases[] = {{12.5f, 0}, {1.1f, 0}, {12.99f, 0}, {1.126f, 0} /* shown as 1.13, kept as stored */, {-3.25f, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        FormRecord r;
        *(float *)r.add(ET_FLOAT, "Value").pValue = c.stored;
        dialog = new guiDialog(nullptr, handle(), &r.t, 0x0805, wxID_ANY, "F", nullptr, wxDefaultPosition,
                               wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
        // The slots not listed are 0, so the closing event is the one event this dialog can post.
        dialog->SetEventIds(RecordEventIds{{EV_CLOSE}});
        pressOk();
        EXPECT_EQ(r.field(1)->bChanged, c.changed);
        dialog->Destroy();
        dialog = nullptr;
        // Takes this round's answer out of the queue, so it is not left for the next.
        answers();
    }
}

TEST_F(Fields, WriteBackOfEveryKind)
{
    Choices list({"Red", "White"});
    Choices sync({"None", "Keep", "Drop"});
    Choices flags({"Clean", "Added"});
    fieldChoices syncTables[2] = {sync.table, flags.table};
    // One case in three steps: build adds the field under test as field(1), edit changes its
    // control at 10017 before OK, and check looks at what was written.
    struct Case {
        const char *name;
        std::function<void(FormRecord &)> build;
        std::function<void(guiDialog *)> edit;
        std::function<void(FormRecord &)> check;
    };
    // The cases that need a list capture it by reference, so the lists above must stay in scope
    // for as long as the cases run.
    const Case cases[] = {
        {"spin", [](FormRecord &r) { r.addInt(ET_INT, "N", 3).max = 50; },
         [](guiDialog *d) { ((wxSpinCtrl *)d->FindWindow(10017))->SetValue(42); },
         [](FormRecord &r) { EXPECT_EQ(*(int32_t *)r.field(1)->pValue, 42); }},
        {"integer text", [](FormRecord &r) { r.addInt(ET_INT_TEXT, "N", 3); },
         [](guiDialog *d) { typeText(d, 10017, "17"); },
         [](FormRecord &r) { EXPECT_EQ(*(int32_t *)r.field(1)->pValue, 17); }},
        {"64-bit", [](FormRecord &r) { r.add(ET_INT64, "N"); },
         [](guiDialog *d) { typeText(d, 10017, "-9000000000"); },
         [](FormRecord &r) { EXPECT_EQ(*(int64_t *)r.field(1)->pValue, -9000000000LL); }},
        {"float", [](FormRecord &r) { r.add(ET_FLOAT, "N"); },
         [](guiDialog *d) { typeText(d, 10017, "2.75"); },
         [](FormRecord &r) { EXPECT_EQ(*(float *)r.field(1)->pValue, 2.75f); }},
        /* The numeric filter lets a decimal comma through: it is read as the decimal point, not cut off. */
        {"float with a decimal comma", [](FormRecord &r) { r.add(ET_FLOAT, "N"); },
         [](guiDialog *d) { typeText(d, 10017, "12,75"); },
         [](FormRecord &r) { EXPECT_EQ(*(float *)r.field(1)->pValue, 12.75f); }},
        {"text cut to Max_len at a character", [](FormRecord &r) { r.addText(ET_STRING, "S", "old", 5); },
         [](guiDialog *d) {
             ((wxTextCtrl *)d->FindWindow(10017))->SetMaxLength(0);
             // The text is abcd, a two-byte character and z: seven bytes for a field of five. The
             // control's own limit is lifted first, so the cut has to happen on writing.
             typeText(d, 10017, wxString::FromUTF8("abcd\xc3\xa9z"));
         },
         [](FormRecord &r) {
             // Five bytes would take in the first half of the two-byte character, so the cut goes
             // back to four.
             EXPECT_STREQ(FormRecord::text(r.field(1)), "abcd");
             // The byte after the five allowed ones must still be 0, which shows that the write
             // kept within the field.
             EXPECT_EQ(FormRecord::text(r.field(1))[5], 0);
         }},
        {"long text", [](FormRecord &r) { r.addText(ET_LONG_TEXT, "S", "", 100); },
         [](guiDialog *d) { typeText(d, 10017, "line one\nline two"); },
         [](FormRecord &r) { EXPECT_STREQ(FormRecord::text(r.field(1)), "line one\nline two"); }},
        {"password", [](FormRecord &r) { r.addText(ET_PASSWORD, "P", ""); },
         [](guiDialog *d) { typeText(d, 10017, "s3cret"); },
         [](FormRecord &r) { EXPECT_STREQ(FormRecord::text(r.field(1)), "s3cret"); }},
        {"combo", [&](FormRecord &r) { r.addText(ET_CHOICE_STRING, "C", "Red").choices = &list.table; },
         [](guiDialog *d) { typeText(d, 10017, "White"); },
         [](FormRecord &r) { EXPECT_STREQ(FormRecord::text(r.field(1)), "White"); }},
        {"choice index", [&](FormRecord &r) { r.addInt(ET_CHOICE_INDEX, "C", 0).choices = &list.table; },
         [](guiDialog *d) { ((wxChoice *)d->FindWindow(10017))->SetSelection(1); },
         [](FormRecord &r) { EXPECT_EQ(*(int32_t *)r.field(1)->pValue, 1); }},
        {"date", [](FormRecord &r) { r.addText(ET_DATE, "D", "", 10); },
         [](guiDialog *d) {
             ((wxDatePickerCtrl *)d->FindWindow(10017))->SetValue(wxDateTime(7, wxDateTime::Feb, 2025));
         },
         [](FormRecord &r) { EXPECT_STREQ(FormRecord::text(r.field(1)), "2025-02-07"); }},
        {"date cleared", [](FormRecord &r) { r.addText(ET_DATE, "D", "2020-01-01", 10); },
         [](guiDialog *d) { ((wxDatePickerCtrl *)d->FindWindow(10017))->SetValue(wxDefaultDateTime); },
         [](FormRecord &r) { EXPECT_STREQ(FormRecord::text(r.field(1)), ""); }},
        {"sync-choice bits",
         [&](FormRecord &r) { r.addInt(ET_SYNC_BITS, "S", 0x30005).choices = syncTables; },
         [](guiDialog *d) { ((wxChoice *)d->FindWindow(10017))->SetSelection(2); },
         [](FormRecord &r) {
             // The stored 0x30005 has bits 16 and 17 set. Entry 2 stands for bit 17, so bit 16 is
             // cleared and the low 5 remains. In the next case entry 0 clears the upper bits:
             // 0x10003 becomes 0x3.
             EXPECT_EQ(*(int32_t *)r.field(1)->pValue, 0x20005) << "bit 17, low bits kept";
         }},
        {"sync-choice none",
         [&](FormRecord &r) { r.addInt(ET_SYNC_BITS, "S", 0x10003).choices = syncTables; },
         [](guiDialog *d) { ((wxChoice *)d->FindWindow(10017))->SetSelection(0); },
         [](FormRecord &r) { EXPECT_EQ(*(int32_t *)r.field(1)->pValue, 0x3); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FormRecord r;
        c.build(r);
        // A second field that no case edits. Its flag must stay 0, which catches a write-back that
        // marks more than the changed field.
        r.addText(ET_STRING, "Other", "same");
        dialog = new guiDialog(nullptr, handle(), &r.t, 0x0805, wxID_ANY, "W", nullptr, wxDefaultPosition,
                               wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
        dialog->SetEventIds(RecordEventIds{{EV_CLOSE}});
        c.edit(dialog);
        pressOk();
        EXPECT_EQ(r.changedFlags(), (std::vector<int32_t>{1, 0})) << "only the edited field is marked";
        c.check(r);
        std::vector<Answer> a = answers();
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].event, EV_CLOSE);
        // The value is 1 for OK; which fields changed is told by their flags, not by this number.
        EXPECT_EQ(a[0].value, 1);
        EXPECT_EQ(a[0].t, &r.t);
        dialog->Destroy();
        dialog = nullptr;
    }
}

/* Values another file or the cloud stored, which the controls cannot show as they are: an untouched OK
 * keeps each as stored; a change by the user is written. */
TEST_F(Fields, AnUntouchedOkKeepsWhatTheControlsCannotShow)
{
    // Every case runs twice, untouched and changed, and check is told which, so the same entry
    // shows that a stored value survives and that an edit still replaces it.
    struct Case {
        const char *name;
        std::function<void(FormRecord &)> build;
        std::function<void(guiDialog *)> touch;
        std::function<void(FormRecord &, bool touched)> check;
    };
    // The range is 0 to 99999, so 150000 and -1 both lie outside what the spin control would
    // normally accept.
    auto spin = [](int32_t stored) {
        return [stored](FormRecord &r) {
            fieldDesc &f = r.addInt(ET_INT, "Bottles", stored);
            f.min = 0;
            f.max = 99999;
        };
    };
    auto date = [](const char *stored) {
        return [stored](FormRecord &r) { r.addText(ET_DATE, "Drink After", stored, 11); };
    };
    auto spinTo = [](int v) { return [v](guiDialog *d) { ((wxSpinCtrl *)d->FindWindow(10017))->SetValue(v); }; };
    // The returned function outlives this call, so it captures the two numbers by value.
    auto spinIs = [](int32_t stored, int32_t edited) {
        return [=](FormRecord &r, bool touched) {
            EXPECT_EQ(*(int32_t *)r.field(1)->pValue, touched ? edited : stored);
        };
    };
    auto pickDate = [](guiDialog *d) {
        ((wxDatePickerCtrl *)d->FindWindow(10017))->SetValue(wxDateTime(7, wxDateTime::Feb, 2025));
    };
    auto dateIs = [](const char *stored) {
        // A changed date is written year first whatever form the stored one had; an untouched one
        // keeps its text letter for letter.
        return [=](FormRecord &r, bool touched) {
            EXPECT_STREQ(FormRecord::text(r.field(1)), touched ? "2025-02-07" : stored);
        };
    };
    const Case cases[] = {
        {"bottles above the range", spin(150000), spinTo(12), spinIs(150000, 12)},
        {"bottles below the range", spin(-1), spinTo(3), spinIs(-1, 3)},
        {"a day first date", date("31/12/2020"), pickDate, dateIs("31/12/2020")},
        {"a day that does not exist", date("2023-02-30"), pickDate, dateIs("2023-02-30")},
        {"a date without leading zeros", date("2023-2-3"), pickDate, dateIs("2023-2-3")},
        {"a float with three decimals", [](FormRecord &r) { *(float *)r.add(ET_FLOAT, "Value").pValue = 1.126f; },
         [](guiDialog *d) { typeText(d, 10017, "2.5"); },
         [](FormRecord &r, bool touched) { EXPECT_EQ(*(float *)r.field(1)->pValue, touched ? 2.5f : 1.126f); }},
    };
    for (const Case &c : cases)
        for (bool touched : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (touched ? ", changed" : ", untouched"));
            FormRecord r;
            c.build(r);
            dialog = new guiDialog(nullptr, handle(), &r.t, 0x0805, wxID_ANY, "K", nullptr, wxDefaultPosition,
                                   wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
            dialog->SetEventIds(RecordEventIds{{EV_CLOSE}});
            // A spin control holds its value within its range. Showing 150000 therefore means that
            // the range was widened for it, without which the user would see 99999 or 0 instead of
            // what is stored.
            if (r.field(1)->Etype == ET_INT) {
                EXPECT_EQ(((wxSpinCtrl *)dialog->FindWindow(10017))->GetValue(), *(int32_t *)r.field(1)->pValue)
                    << "the control shows the stored number";
            }
            if (touched)
                c.touch(dialog);
            pressOk();
            EXPECT_EQ(r.field(1)->bChanged, touched ? 1 : 0);
            c.check(r, touched);
            // A stored value that the control cannot show is no error of the user's, so OK must go
            // through without a box.
            EXPECT_TRUE(boxes.messages.empty());
            ASSERT_EQ(answers().size(), 1u);
            dialog->Destroy();
            dialog = nullptr;
        }
}

/* A number is stored as the user wrote it, or refused with a box: never cut at a separator or clamped. */
TEST_F(Fields, ANumberIsStoredAsWrittenOrRefused)
{
    // One comma is read as the decimal point, so "12,75" is 12.75, but a comma together with a
    // point, or two commas, is refused. 1e50 is beyond a float, 3000000000 beyond 32 bits, and
    // 9223372036854775808 is one more than a 64-bit integer holds. "17.9" is not cut to 17, and an
    // empty float is stored as 0.
    const struct {
        int kind;
        const char *typed;
        bool refused;
        double stored;
    } cases[] = {
        {ET_FLOAT, "1,234.5", true, 0},      {ET_FLOAT, "1.234,5", true, 0},
        {ET_FLOAT, "1,234,5", true, 0},      {ET_FLOAT, "1e50", true, 0},
        {ET_FLOAT, "--2", true, 0},          {ET_FLOAT, "1234.5", false, 1234.5},
        {ET_FLOAT, "12,75", false, 12.75},   {ET_FLOAT, "-0.5", false, -0.5},
        {ET_FLOAT, "", false, 0},            {ET_INT_TEXT, "1,234", true, 0},
        {ET_INT_TEXT, "17.9", true, 0},      {ET_INT_TEXT, "3000000000", true, 0},
        {ET_INT_TEXT, "-214748364", false, -214748364.0}, {ET_INT_TEXT, "+42", false, 42},
        {ET_INT64, "9223372036854775808", true, 0}, {ET_INT64, "-9000000000", false, -9000000000.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        FormRecord r;
        // Every kind starts from 7, a value none of the cases stores, so finding 7 afterwards
        // shows that nothing was written.
        fieldDesc &f = c.kind == ET_INT_TEXT ? r.addInt(ET_INT_TEXT, "N", 7) : r.add(c.kind, "N");
        if (c.kind == ET_FLOAT)
            *(float *)f.pValue = 7;
        if (c.kind == ET_INT64)
            *(int64_t *)f.pValue = 7;
        dialog = new guiDialog(nullptr, handle(), &r.t, 0x0805, wxID_ANY, "N", nullptr, wxDefaultPosition,
                               wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
        dialog->SetEventIds(RecordEventIds{{EV_CLOSE}});
        boxes.messages.clear();
        typeText(dialog, 10017, wxString::FromUTF8(c.typed));
        pressOk();
        // A double holds each of the expected values exactly, -9000000000 included, and 1234.5 and
        // 12.75 are exact as floats, so a plain comparison is enough.
        double stored = c.kind == ET_FLOAT   ? *(float *)f.pValue
                        : c.kind == ET_INT64 ? (double)*(int64_t *)f.pValue
                                             : *(int32_t *)f.pValue;
        if (c.refused) {
            ASSERT_EQ(boxes.messages.size(), 1u);
            // The box has to quote the text as typed, so that the user can tell which entry was
            // refused.
            EXPECT_NE(boxes.messages[0].find(c.typed), std::string::npos) << boxes.messages[0];
            EXPECT_TRUE(answers().empty()) << "nothing is posted";
            EXPECT_EQ(stored, 7) << "nothing is written";
            // The refused text remains for correction instead of being replaced by the stored
            // number.
            EXPECT_EQ(shownText(dialog, 10017), wxString::FromUTF8(c.typed)) << "the entry stays";
        } else {
            EXPECT_TRUE(boxes.messages.empty());
            EXPECT_EQ(stored, c.stored);
            ASSERT_EQ(answers().size(), 1u);
        }
        dialog->Destroy();
        dialog = nullptr;
    }
}

TEST_F(Fields, UntouchedOkMarksNothing)
{
    Choices list({"Red", "White"});
    rec.addInt(ET_INT, "N", 3).max = 9;
    rec.addInt(ET_INT_TEXT, "T", -4);
    rec.addText(ET_STRING, "S", "text");
    rec.addText(ET_CHOICE_STRING, "C", "Red").choices = &list.table;
    // The list has entries 0 and 1, so the choice control cannot show 7. OK must not take the
    // control's lack of a selection for an edit.
    rec.addInt(ET_CHOICE_INDEX, "I", 7).choices = &list.table; /* an index the list lacks */
    rec.addText(ET_DATE, "D", "", 10);
    rec.addText(ET_DATE, "E", "2001-12-31", 10);
    rec.addImage("Label", TUPLE_LABEL_IMAGE_BYTES, 9);
    *(int64_t *)rec.add(ET_INT64, "L").pValue = 1234567890123LL;
    open();
    pressOk();
    EXPECT_EQ(rec.changedFlags(), std::vector<int32_t>(9, 0));
    EXPECT_EQ(*(int32_t *)rec.field(5)->pValue, 7);
    // An empty date stays empty; the picker must not put a day of its own in its place.
    EXPECT_STREQ(FormRecord::text(rec.field(6)), "");
    std::vector<Answer> a = answers();
    ASSERT_EQ(a.size(), 1u);
    // Unlike the details form, which answers 0 when left unedited, the dialog reports that OK was
    // pressed.
    EXPECT_EQ(a[0].value, 1) << "OK with nothing changed still answers 1";
}

TEST_F(Fields, ImageWriteBackGivesAShortBufferANewOne)
{
    // A buffer of the label's size or larger is written in place, and a shorter or missing one is
    // replaced.
    const struct {
        int bytes;
        bool newBuffer;
    } cases[] = {
        {TUPLE_LABEL_IMAGE_BYTES, false}, {TUPLE_LABEL_IMAGE_BYTES + 16, false}, {1000, true}, {0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        FormRecord r;
        r.addImage("Label", c.bytes, 0x11);
        // Kept to tell after OK whether the field still points to the same buffer, and to look
        // into the old one. It can be null, as the check further down allows for.
        void *old = r.field(1)->pValue;
        dialog = new guiDialog(nullptr, handle(), &r.t, 0x0805, wxID_ANY, "I", nullptr, wxDefaultPosition,
                               wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
        dialog->SetEventIds(RecordEventIds{{EV_CLOSE}});
        /* A drop, as the drop target leaves it: a new image and the flag. */
        wxBitmapButton *button = dynamic_cast<wxBitmapButton *>(control(2));
        ASSERT_NE(button, nullptr);
        DnDFile *target = static_cast<DnDFile *>(button->GetDropTarget());
        ASSERT_NE(target, nullptr);
        wxImage red(400, 300);
        red.SetRGB(wxRect(0, 0, 400, 300), 200, 0, 0);
        std::string path = std::string(getenv("TMPDIR")) + "/red.png";
        ASSERT_TRUE(red.SaveFile(path, wxBITMAP_TYPE_PNG));
        wxArrayString names;
        names.Add(wxString::FromUTF8(path));
        // Called directly with a file name, as the toolkit would after a drag. The drop has to
        // come before OK, since it is what marks the image as changed.
        ASSERT_TRUE(target->OnDropFiles(0, 0, names));
        pressOk();
        fieldDesc *f = r.field(1);
        EXPECT_EQ(f->bChanged, 1);
        // For an image this member holds the number of bytes, so it has to follow the buffer: 1000
        // becomes the label's full size, and a larger buffer is reported at the size written.
        EXPECT_EQ(f->dispWidth, TUPLE_LABEL_IMAGE_BYTES);
        EXPECT_EQ(f->pValue != old, c.newBuffer);
        // A replaced buffer is handed to the record, which did not make it. One that was kept is
        // the record's already and must not be handed over twice.
        if (f->pValue != old)
            r.adopt(f->pValue);
        if (old && c.newBuffer) {
            EXPECT_EQ(((unsigned char *)old)[c.bytes - 1], 0x11) << "the old buffer is left to its owner";
        }
        // Row 150, column 100 at 600 bytes a row: the middle of the label. The dropped picture is
        // wider in shape than the label, and the middle is covered however it is fitted.
        EXPECT_EQ(((unsigned char *)f->pValue)[150 * 600 + 300], 200) << "red in the written label";
        dialog->Destroy();
        dialog = nullptr;
        answers();
    }
}

/* ---- rebuilt controls ---------------------------------------------------------------------- */

/* A date field of the dialog as the user fills it in: what OK writes into the tuple. */
TEST_F(Fields, ADateFieldIsTypedOrPickedAndWritten)
{
    // The steps a user takes are in input, which works through the picker's own popup and text
    // instead of SetValue, so the control's event handling is tested as well.
    struct Case {
        const char *what;
        const char *stored;
        std::function<void(wxDatePickerCtrl *)> input;
        const char *written;
    };
    using Input = std::function<void(wxDatePickerCtrl *)>;
    // Returns the steps of a pick: drop the calendar down, choose the day, then close it in the
    // way given, by a double click or by Escape. The picked day is expected to count in both.
    auto picked = [](int day, int month, int year, void (*close)(wxDatePickerCtrl *)) -> Input {
        return [=](wxDatePickerCtrl *d) {
            dateInput::dropDown(d);
            dateInput::pick(d, day, month, year);
            close(d);
        };
    };
    // thenLeft moves the focus away after typing. Without it OK comes while the text is still
    // being edited, and the typed date must be written all the same.
    auto typed = [](const char *text, bool thenLeft) -> Input {
        return [=](wxDatePickerCtrl *d) {
            dateInput::type(d, text);
            if (thenLeft)
                dateInput::leave(d);
        };
    };
    // Typed dates are read month first: 07/08/2021 is the 8th of July and 1/2/2022 the 2nd of
    // January. 13/45/2020 has neither a valid month nor a valid day, and once the focus leaves,
    // the field is emptied.
    const Case cases[] = {
        {"a day picked in the calendar, made as it drops down", "2020-01-01",
         picked(14, 6, 2019, dateInput::doubleClickDay), "2019-06-14"},
        {"a day picked in an empty field", "", picked(3, 11, 2023, dateInput::escape), "2023-11-03"},
        {"a typed date", "2020-01-01", typed("07/08/2021", false), "2021-07-08"},
        {"a typed date, the focus gone", "", typed("1/2/2022", true), "2022-01-02"},
        {"an unreadable text, the focus gone, empties the field", "2020-01-01", typed("13/45/2020", true),
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FormRecord r;
        r.addText(ET_DATE, "Bought", c.stored, 10);
        auto *d = new guiDialog(nullptr, handle(), &r.t, 0x0805, wxID_ANY, "Dates", nullptr,
                                wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
        d->SetEventIds(RecordEventIds{{EV_CLOSE, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
        // Shown, unlike the dialogs of the tests above, because the popup and the focus need a
        // window that is really on the screen. The wait gives it up to five seconds to get there.
        d->Show();
        EXPECT_TRUE(pumpUntil([&] { return d->IsShownOnScreen(); }, 5000));
        auto *field = dynamic_cast<wxDatePickerCtrl *>(d->FindWindow(10015 + 2));
        // A plain check followed by an if, so that the dialog is still destroyed when the field is
        // missing.
        EXPECT_NE(field, nullptr);
        if (field) {
            // Checked before any input, as the steps of a picked date would create the popup.
            EXPECT_EQ(dateInput::comboOf(field)->GetPopupWindow(), nullptr)
                << "no calendar before it drops down";
            c.input(field);
            clickButton(d, wxID_OK);
            EXPECT_STREQ(FormRecord::text(r.field(1)), c.written);
            EXPECT_EQ(r.field(1)->bChanged, 1);
        }
        d->Destroy();
        // Runs the delayed deletion now, while the record the dialog points to is still in scope.
        wxTheApp->ProcessIdle();
    }
}

/* Every text and combo box stands at the height the toolkit measures for it, whatever its kind and style. */
TEST_F(Fields, TextAndComboBoxesHaveTheToolkitsHeight)
{
    Choices list({"Red", "White"});
    // The kinds come more than once and mixed, so a height that depended on the order in which the
    // boxes are made, or on the style of the one before, would show.
    rec.addInt(ET_INT, "Count", 7).bReadOnly = 1;
    rec.add(ET_FLOAT, "Value");
    rec.addText(ET_STRING, "Winery", "Alpha");
    rec.addText(ET_CHOICE_STRING, "Style", "Red").choices = &list.table;
    rec.addText(ET_PASSWORD, "Secret", "pw");
    rec.addInt(ET_INT, "Other", 9).bReadOnly = 1;
    rec.addText(ET_STRING, "Region", "Beta");
    rec.addText(ET_CHOICE_STRING, "Country", "").choices = &list.table;
    // A text choice without a list still gets its box, unlike an index choice, so it is measured
    // with the rest.
    rec.addText(ET_CHOICE_STRING, "Cellar", "");
    open();
    int seen = 0;
    for (int p = 2; p <= 10; p++) {
        SCOPED_TRACE(p);
        wxWindow *w = control(p);
        ASSERT_NE(w, nullptr);
        // Drops the size the toolkit remembers, so that GetBestSize measures the control anew
        // instead of repeating the number it was made with.
        w->InvalidateBestSize();
        EXPECT_EQ(w->GetSize().y, w->GetBestSize().y);
        seen++;
    }
    EXPECT_EQ(seen, 9);
}

} // namespace
