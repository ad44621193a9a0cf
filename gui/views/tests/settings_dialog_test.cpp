/*
 * The Preferences dialog with its button images shipped beside the test
 * program (data/), on the cellar's own wine record or a small schema.
 */
#include "gui/views/settings_dialog.h"

#include "gui/bridge/gui_app.h"
#include "gui/bridge/modal_dialogs.h"
#include "gui/views/tests/cellar_wine.h"
#include "gui/views/tests/settings_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/toolkit_env.h"

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/msgdlg.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <numeric>

namespace
{

// Form rows are 1-based places in the field chain. The heading is row 1, and the section labels
// (12 and 27) use up row numbers too, although they get no check box.
enum {
    LIST_FIELDS = 21, /* list column fields of the wine record */
    FORM_FIELDS = 28, /* field records of the wine record, its heading included */
    /* Form rows of the wine record in schema order. */
    ROW_DISPLAY_NAME = 2,
    ROW_STATUS = 3,
    ROW_WINERY = 4,
    ROW_WINE_LABEL = 11,
    ROW_STORAGE = 12,
    ROW_CELLAR = 13,
    ROW_USER3 = 25,
    ROW_COMMENTS = 26,
    ROW_CLOUD = 27,
    ROW_SYNC = 28,
};

// The order in which nothing is moved or hidden. In these vectors the position stands for the
// field and the number for its row, negative while the field is hidden: entry [3] == -4 means the
// fourth field, in row 4, unchecked.
std::vector<int> oneToN(int n)
{
    std::vector<int> v((size_t)n);
    std::iota(v.begin(), v.end(), 1);
    return v;
}

/* The dialog that runs modally just now with this title, or null. */
wxDialog *modalDialog(const wxString &title)
{
    for (wxWindow *w : wxTopLevelWindows) {
        // A dialog that exists but is not running modally does not count, so one left over with
        // the same title cannot be answered by mistake.
        auto *d = dynamic_cast<wxDialog *>(w);
        if (d && d->IsModal() && d->GetTitle() == title)
            return d;
    }
    return nullptr;
}

/* What the rename dialog showed when it came up. */
struct RenameSeen {
    // Stays false when no rename dialog came up, which the tests check before they trust the rest.
    bool shown = false;
    std::string offered;
};

class Prefs : public PrefsTest
{
  protected:
    /* Presses Rename on a Form row and answers the dialog that comes up with `entered` and OK (or Cancel). */
    RenameSeen rename(int row, const wxString &entered, bool ok = true)
    {
        // Shared with the callback because that may run after this function has returned, if the
        // press opens no dialog; a reference to a local would then dangle.
        auto seen = std::make_shared<RenameSeen>();
        // Queued before the press, because the press does not return while the rename dialog is
        // up; the dialog's own event loop runs the callback.
        wxTheApp->CallAfter([seen, entered, ok] {
            wxDialog *ask = modalDialog("Field Name Change");
            if (!ask)
                return;
            seen->shown = true;
            EXPECT_GE(modalDepth(), 1) << "a command that would close the window waits for the dialog";
            auto *text = dynamic_cast<wxTextCtrl *>(ask->FindWindow("text"));
            if (text) {
                // Read before the new text goes in, so it is the label the dialog itself proposed.
                seen->offered = std::string(text->GetValue().utf8_str());
                text->SetValue(entered);
            }
            int id = ok ? SETTINGS_OK_ID : SETTINGS_CANCEL_ID;
            wxWindow *button = ask->FindWindow(id);
            // Without a button to press, the modal loop would never end and the test would hang,
            // so the dialog is ended directly.
            if (!button) {
                ask->EndModal(wxID_ABORT);
                return;
            }
            wxCommandEvent e(wxEVT_BUTTON, id);
            e.SetEventObject(button);
            button->GetEventHandler()->ProcessEvent(e);
        });
        press(SETTINGS_FORM_RENAME_BASE + row);
        return *seen;
    }
    // Walks the chain to a 1-based row: row 1 is firstField and row 4 is three links on. Past the
    // end the result is null.
    fieldDesc *wineField(int row)
    {
        fieldDesc *f = &wine->firstField;
        for (int i = 1; f && i < row; i++)
            f = f->next;
        return f;
    }
    tuple *wine = cellarWine();
};

TEST_F(Prefs, AnEmptyColumnOrderShowsEveryListFieldInSchemaOrderChecked)
{
    open(wine);
    // The caller passed an empty order, so the dialog made this one up for itself; the caller's
    // vector must still be empty at the end of the test.
    EXPECT_EQ(dialog->WorkingColumnOrder(), oneToN(LIST_FIELDS));
    const char *expected[LIST_FIELDS] = {
        "Display Name",   "Winery",       "Wine Style",   "Country",        "Varietal", "Region",
        "Vintage",        "Appellation",  "Cellar",       "Locator",        "Bottles",  "Drink After",
        "Last Purchased", "Drink Before", "Bottle Value", "Purchase Value", "Rating",   "Score",
        "User 1",         "User 2",       "User 3"};
    for (int i = 1; i <= LIST_FIELDS; i++) {
        EXPECT_EQ(label(SETTINGS_LIST_CHECK_BASE + i), expected[i - 1]) << i;
        ASSERT_NE(check(SETTINGS_LIST_CHECK_BASE + i), nullptr);
        EXPECT_TRUE(check(SETTINGS_LIST_CHECK_BASE + i)->GetValue()) << i;
    }
    // There is no row beyond the last list field.
    EXPECT_EQ(check(SETTINGS_LIST_CHECK_BASE + LIST_FIELDS + 1), nullptr);
    EXPECT_TRUE(columns.empty()) << "the caller's order changes only through OK";
    EXPECT_FALSE(listChanged);
}

/* A row's move, on either page: the two entries swap row numbers keeping their signs, the boxes follow. */
struct MoveCase {
    const char *what;
    bool form;
    int button; /* id */
    // The row whose arrow is pressed, and the row it trades places with.
    int row, neighbour;
    int back; /* the press that moves it back */
};
void PrintTo(const MoveCase &c, std::ostream *out)
{
    *out << c.what;
}

// Runs the same move test for each page and each direction.
class Moves : public Prefs, public ::testing::WithParamInterface<MoveCase>
{
};

TEST_P(Moves, SwapEntriesAndTheTwoBoxes)
{
    // Worked through for ListRow3Up: the order 1, 2, -3 becomes 1, 3, -2. The third field now has
    // row 2 and is still hidden, the second has row 3 and is still shown, and the boxes in rows 2
    // and 3 trade label and check mark.
    const MoveCase &c = GetParam();
    std::vector<int> &order = c.form ? form : columns;
    order = oneToN(c.form ? FORM_FIELDS : LIST_FIELDS);
    // With one of the two fields hidden, a sign that went to the wrong entry shows up at once.
    order[(size_t)c.row - 1] = -c.row; /* the moving field is hidden */
    open(wine);
    int base = c.form ? SETTINGS_FORM_CHECK_BASE : SETTINGS_LIST_CHECK_BASE;
    std::string moving = label(base + c.row), other = label(base + c.neighbour);
    ASSERT_FALSE(check(base + c.row)->GetValue());

    press(c.button);

    // Read again after the move back without a new call, so it has to refer to the dialog's own
    // order and not to a copy.
    const std::vector<int> &work = c.form ? dialog->WorkingFormOrder() : dialog->WorkingColumnOrder();
    EXPECT_EQ(work[(size_t)c.row - 1], -c.neighbour);
    EXPECT_EQ(work[(size_t)c.neighbour - 1], c.row);
    EXPECT_EQ(label(base + c.neighbour), moving);
    EXPECT_FALSE(check(base + c.neighbour)->GetValue());
    EXPECT_EQ(label(base + c.row), other);
    EXPECT_TRUE(check(base + c.row)->GetValue());
    EXPECT_EQ(c.form ? formChanged : listChanged, true);
    // A move on one page must not mark the other page as changed.
    EXPECT_EQ(c.form ? listChanged : formChanged, false);

    /* and back */
    press(c.back);
    EXPECT_EQ(work[(size_t)c.row - 1], -c.row);
    EXPECT_EQ(label(base + c.row), moving);
    EXPECT_FALSE(check(base + c.row)->GetValue());
}

// Each pair of rows is moved once from either end, and each case's last value undoes it: after row
// 3 went up, the field sits in row 2, so down on row 2 brings it back. The test library allows
// only letters, digits and underscores in the names.
INSTANTIATE_TEST_SUITE_P(
    BothPages, Moves,
    ::testing::Values(
        MoveCase{"ListRow3Up", false, SETTINGS_LIST_UP_BASE + 3, 3, 2, SETTINGS_LIST_DOWN_BASE + 2},
        MoveCase{"ListRow2Down", false, SETTINGS_LIST_DOWN_BASE + 2, 2, 3, SETTINGS_LIST_UP_BASE + 3},
        MoveCase{"FormRow5Up", true, SETTINGS_FORM_UP_BASE + 5, 5, 4, SETTINGS_FORM_DOWN_BASE + 4},
        MoveCase{"FormRow4Down", true, SETTINGS_FORM_DOWN_BASE + 4, 4, 5, SETTINGS_FORM_UP_BASE + 5}),
    [](const ::testing::TestParamInfo<MoveCase> &info) { return std::string(info.param.what); });

TEST_F(Prefs, UncheckingAndRecheckingRowFourOnEitherPage)
{
    columns = oneToN(LIST_FIELDS);
    form = oneToN(FORM_FIELDS);
    open(wine);
    // A click flips the sign of the field's entry and leaves its row number alone, so a second
    // click restores the order exactly.
    click(SETTINGS_LIST_CHECK_BASE + 4);
    EXPECT_EQ(dialog->WorkingColumnOrder()[3], -4);
    EXPECT_TRUE(listChanged);
    click(SETTINGS_LIST_CHECK_BASE + 4);
    EXPECT_EQ(dialog->WorkingColumnOrder()[3], 4);

    // Two clicks on the List page must not have touched the Form page's flag.
    EXPECT_FALSE(formChanged);
    click(SETTINGS_FORM_CHECK_BASE + 4);
    EXPECT_EQ(dialog->WorkingFormOrder()[3], -4);
    EXPECT_TRUE(formChanged);
    click(SETTINGS_FORM_CHECK_BASE + 4);
    EXPECT_EQ(dialog->WorkingFormOrder()[3], 4);
    // The clicks worked on the dialog's own copy; without OK the caller's order stays as it was.
    EXPECT_EQ(columns, oneToN(LIST_FIELDS));
}

TEST_F(Prefs, TheFirstRowsCannotMoveNorTheKeyFieldBeHidden)
{
    form = oneToN(FORM_FIELDS);
    open(wine);
    // Without the images there are no arrows at all, and each lookup in the loop would return
    // null.
    ASSERT_TRUE(dialog->HasMoveButtons());
    /* List: up on rows 1 and 2, down on row 1 and the last row.  Form: the heading has no row; up on rows 2
     * and 3 and on a section's first row; down on row 2, before a section label, on and before the long text,
     * and on the last row. */
    const struct {
        // An arrow is active only if the row it leads to may be traded. Status (3) cannot go up
        // over the key field in 2, but Winery (4) can trade with Status. The last field (28) can
        // move neither way: the section label in 27 is above it and nothing is below.
        int id;
        bool enabled;
    } arrows[] = {
        {SETTINGS_LIST_UP_BASE + 1, false},
        {SETTINGS_LIST_UP_BASE + 2, false},
        {SETTINGS_LIST_UP_BASE + 3, true},
        {SETTINGS_LIST_DOWN_BASE + 1, false},
        {SETTINGS_LIST_DOWN_BASE + 2, true},
        {SETTINGS_LIST_DOWN_BASE + LIST_FIELDS, false},
        {SETTINGS_FORM_UP_BASE + ROW_DISPLAY_NAME, false},
        {SETTINGS_FORM_UP_BASE + ROW_STATUS, false},
        {SETTINGS_FORM_UP_BASE + ROW_WINERY, true},
        {SETTINGS_FORM_DOWN_BASE + ROW_DISPLAY_NAME, false},
        {SETTINGS_FORM_DOWN_BASE + ROW_STATUS, true},
        {SETTINGS_FORM_DOWN_BASE + ROW_WINE_LABEL, false},
        {SETTINGS_FORM_UP_BASE + ROW_CELLAR, false},
        {SETTINGS_FORM_DOWN_BASE + ROW_CELLAR, true},
        {SETTINGS_FORM_DOWN_BASE + ROW_USER3, false},
        {SETTINGS_FORM_UP_BASE + ROW_COMMENTS, false},
        {SETTINGS_FORM_DOWN_BASE + ROW_COMMENTS, false},
        {SETTINGS_FORM_UP_BASE + ROW_SYNC, false},
        {SETTINGS_FORM_DOWN_BASE + ROW_SYNC, false},
    };
    for (const auto &a : arrows) {
        wxBitmapButton *b = arrow(a.id);
        ASSERT_NE(b, nullptr) << a.id;
        EXPECT_EQ(b->IsEnabled(), a.enabled) << a.id;
    }
    EXPECT_FALSE(check(SETTINGS_LIST_CHECK_BASE + 1)->IsEnabled());
    EXPECT_TRUE(check(SETTINGS_LIST_CHECK_BASE + 2)->IsEnabled());
    // The heading takes row 1 but has no box, so the first check box of the Form page belongs to
    // row 2.
    EXPECT_EQ(dialog->FindWindow(SETTINGS_FORM_CHECK_BASE + 1), nullptr);
    EXPECT_FALSE(check(SETTINGS_FORM_CHECK_BASE + ROW_DISPLAY_NAME)->IsEnabled());
    EXPECT_TRUE(check(SETTINGS_FORM_CHECK_BASE + ROW_STATUS)->IsEnabled());
    // The key field cannot be hidden or moved, but it can be renamed.
    EXPECT_NE(dynamic_cast<wxButton *>(dialog->FindWindow(SETTINGS_FORM_RENAME_BASE + ROW_DISPLAY_NAME)),
              nullptr);

    /* A click that reaches the locked boxes anyway changes nothing. */
    click(SETTINGS_LIST_CHECK_BASE + 1);
    click(SETTINGS_FORM_CHECK_BASE + ROW_DISPLAY_NAME);
    EXPECT_EQ(dialog->WorkingColumnOrder(), oneToN(LIST_FIELDS));
    EXPECT_EQ(dialog->WorkingFormOrder(), oneToN(FORM_FIELDS));
    EXPECT_FALSE(listChanged);
    EXPECT_FALSE(formChanged);
    /* and so do presses on the locked arrows */
    for (int id :
         {SETTINGS_LIST_UP_BASE + 2, SETTINGS_LIST_DOWN_BASE + 1, SETTINGS_LIST_DOWN_BASE + LIST_FIELDS,
          SETTINGS_FORM_UP_BASE + 3, SETTINGS_FORM_DOWN_BASE + 2, SETTINGS_FORM_DOWN_BASE + ROW_SYNC})
        press(id);
    EXPECT_EQ(dialog->WorkingColumnOrder(), oneToN(LIST_FIELDS));
    EXPECT_EQ(dialog->WorkingFormOrder(), oneToN(FORM_FIELDS));
    EXPECT_FALSE(listChanged || formChanged);
}

TEST_F(Prefs, UpButtonsShowTheDownImagesTurnedOver)
{
    open(wine);
    wxImage down(guiApp_dataFile("dropbuth.png"));
    wxImage inactive(guiApp_dataFile("dropbuto.png"));
    ASSERT_TRUE(down.IsOk() && inactive.IsOk());
    // The sizes are compared first, so the byte comparison stays inside both buffers: three color
    // bytes per pixel, with transparency left out.
    auto same = [](const wxImage &a, const wxImage &b) {
        return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() &&
               memcmp(a.GetData(), b.GetData(), (size_t)a.GetWidth() * a.GetHeight() * 3) == 0;
    };
    // Down on row 2 and up on row 3 are active arrows and carry the active image; up on row 2 is
    // locked and carries the inactive one.
    EXPECT_TRUE(same(arrow(SETTINGS_LIST_DOWN_BASE + 2)->GetBitmapLabel().ConvertToImage(), down));
    EXPECT_TRUE(same(arrow(SETTINGS_LIST_UP_BASE + 3)->GetBitmapLabel().ConvertToImage(), down.Rotate180()));
    EXPECT_TRUE(
        same(arrow(SETTINGS_LIST_UP_BASE + 2)->GetBitmapLabel().ConvertToImage(), inactive.Rotate180()));
    // If the picture looked the same upside down, the checks above could not tell an up arrow from
    // a down arrow.
    EXPECT_FALSE(same(down, down.Rotate180())) << "the arrow points one way";
}

/* A rename stores at most 18 bytes of UTF-8, never part of a character. */
struct RenameCase {
    const char *what;
    const char *entered;
    // An empty text here means that no label is stored and the field's own name is shown.
    const char *stored;
};
void PrintTo(const RenameCase &c, std::ostream *out)
{
    *out << c.what;
}

class Renames : public Prefs, public ::testing::WithParamInterface<RenameCase>
{
};

TEST_P(Renames, StoreTheLabelCutToEighteenBytes)
{
    const RenameCase &c = GetParam();
    form = oneToN(FORM_FIELDS);
    open(wine);
    // The new label goes into the record at once, while the dialog is still open; neither OK nor
    // Cancel has been pressed at this point.
    RenameSeen seen = rename(ROW_WINERY, wxString::FromUTF8(c.entered));
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.offered, "Winery");
    fieldDesc *f = wineField(ROW_WINERY);
    EXPECT_STREQ(f->label, c.stored);
    EXPECT_EQ(label(SETTINGS_FORM_CHECK_BASE + ROW_WINERY), *c.stored ? c.stored : "Winery");
    // A rename raises both order flags as well as the label flag, although no row moved.
    EXPECT_TRUE(labelsChanged && formChanged && listChanged);
    EXPECT_EQ(form, oneToN(FORM_FIELDS)) << "a rename moves nothing";

    /* The next rename offers the stored label. */
    seen = rename(ROW_WINERY, "x", false);
    EXPECT_EQ(seen.offered, *c.stored ? c.stored : "Winery");
    EXPECT_STREQ(f->label, c.stored) << "Cancel keeps the label";
}

// The cut in numbers: 25 letters keep the first 18, A to R. Seventeen letters and a two-byte
// character make 19 bytes, so the character goes as a whole and 17 remain. Sixteen letters and the
// same character make exactly 18, and only the z is lost. Ten three-byte characters are 30 bytes,
// of which six (18 bytes) fit.
INSTANTIATE_TEST_SUITE_P(
    Texts, Renames,
    ::testing::Values(
        RenameCase{"Short", "Bodega", "Bodega"},
        RenameCase{"TwentyFiveCharacters", "ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQR"},
        RenameCase{"TwoByteCharacterAcrossTheCut", "aaaaaaaaaaaaaaaaa\xc3\xa9z", "aaaaaaaaaaaaaaaaa"},
        RenameCase{"TwoByteCharacterEndingAtTheCut", "aaaaaaaaaaaaaaaa\xc3\xa9z", "aaaaaaaaaaaaaaaa\xc3\xa9"},
        RenameCase{"ThreeByteCharacters",
                   "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"
                   "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac",
                   "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"},
        RenameCase{"EmptyShowsTheNameAgain", "", ""}),
    [](const ::testing::TestParamInfo<RenameCase> &info) { return std::string(info.param.what); });

/* The message box of Defaults: its texts are checked, the answer is the test's. */
class ExpectResetQuestion : public wxExpectModalBase<wxMessageDialog, ExpectResetQuestion>
{
  public:
    // The given id is what the dialog gets back as the user's answer.
    explicit ExpectResetQuestion(int answer) : answer(answer) {}

  protected:
    // Called in place of showing the box, so nothing waits for a user; the return value becomes
    // the result of the box's ShowModal().
    int OnInvoked(wxMessageDialog *box) const override
    {
        EXPECT_EQ(box->GetMessage(), "Are you sure you want to reset your preferences to defautls?");
        EXPECT_EQ(box->GetTitle(), "Reset Defaults");
        EXPECT_GE(modalDepth(), 1) << "a command that would close the window waits for the box";
        // Only the button and icon bits are compared; other style bits may differ.
        EXPECT_EQ(box->GetMessageDialogStyle() & (wxYES_NO | wxICON_MASK), wxYES_NO | wxICON_INFORMATION);
        return answer;
    }

  private:
    int answer;
};

TEST_F(Prefs, DefaultsResetsTheCallersOrdersAndLabelsAndEndsAsCancelled)
{
    // Twelve entries, fewer than the 21 list fields. Resetting keeps that length, hence the 1 to
    // 12 expected below.
    columns = {3, -1, 2, 5, 4, -6, 7, 8, 9, 12, 11, -10};
    form = oneToN(FORM_FIELDS);
    std::swap(form[3], form[4]);
    form[6] = -form[6];
    // Written straight into the record's label buffer; both texts are well below the 18 bytes a
    // rename may store.
    strcpy(wineField(ROW_WINERY)->label, "Bodega");
    strcpy(wineField(ROW_CELLAR)->label, "Keller");
    open(wine);
    click(SETTINGS_LIST_CHECK_BASE + 5); /* working changes that must not come back */
    int rc = runModal([&] { wxTEST_DIALOG(press(SETTINGS_DEFAULTS_ID), ExpectResetQuestion(wxID_YES)); });
    // The dialog ends with the cancel id although it has changed the caller's data, so a caller
    // must go by the three flags and not by the result alone.
    EXPECT_EQ(rc, wxID_CANCEL);
    EXPECT_EQ(columns, oneToN(12));
    EXPECT_EQ(form, oneToN(FORM_FIELDS));
    // Labels are cleared on the whole chain, not just on the two renamed fields.
    for (fieldDesc *f = &wine->firstField; f; f = f->next)
        EXPECT_STREQ(f->label, "") << f->name;
    EXPECT_TRUE(listChanged && formChanged && labelsChanged);
}

TEST_F(Prefs, DefaultsAnsweredNoChangesNothing)
{
    columns = {2, 1, -3};
    strcpy(wineField(ROW_WINERY)->label, "Bodega");
    open(wine);
    int rc = runModal([&] {
        wxTEST_DIALOG(press(SETTINGS_DEFAULTS_ID), ExpectResetQuestion(wxID_NO));
        // Answering No leaves the dialog open, so the test has to press Cancel itself or
        // runModal() would not come back.
        EXPECT_TRUE(dialog->IsModal());
        press(wxID_CANCEL);
    });
    EXPECT_EQ(rc, wxID_CANCEL);
    EXPECT_EQ(columns, (std::vector<int>{2, 1, -3}));
    EXPECT_STREQ(wineField(ROW_WINERY)->label, "Bodega");
    // Neither the refused question nor the Cancel that follows may leave a flag set.
    EXPECT_FALSE(listChanged || formChanged || labelsChanged);
}

TEST_F(Prefs, CancelAfterARenameKeepsTheLabelAndClearsTheOrderFlags)
{
    form = oneToN(FORM_FIELDS);
    columns = oneToN(LIST_FIELDS);
    open(wine);
    // A rename, a hidden column and a moved form row raise all three flags before Cancel is
    // pressed.
    int rc = runModal([&] {
        EXPECT_TRUE(rename(ROW_CELLAR, "Keller").shown);
        click(SETTINGS_LIST_CHECK_BASE + 3);
        press(SETTINGS_FORM_DOWN_BASE + ROW_CELLAR);
        press(wxID_CANCEL);
    });
    EXPECT_EQ(rc, wxID_CANCEL);
    // Cancel cannot take the rename back because the label was written directly into the record.
    // The label flag therefore stays set to tell the caller, while the two order flags are cleared
    // along with the discarded working orders.
    EXPECT_STREQ(wineField(ROW_CELLAR)->label, "Keller");
    EXPECT_TRUE(labelsChanged);
    EXPECT_FALSE(listChanged);
    EXPECT_FALSE(formChanged);
    EXPECT_EQ(columns, oneToN(LIST_FIELDS));
    EXPECT_EQ(form, oneToN(FORM_FIELDS));
}

/* OK hands back each working order only when its flag is set, whichever id the OK event carries. */
struct OkCase {
    const char *what;
    // The id the OK event carries. With either id the dialog has to end with wxID_OK.
    int okId;
    // Which pages the test changes before it presses OK; the same values are then expected in the
    // flags.
    bool touchList, touchForm;
};
void PrintTo(const OkCase &c, std::ostream *out)
{
    *out << c.what;
}

class Oks : public Prefs, public ::testing::WithParamInterface<OkCase>
{
};

TEST_P(Oks, CopyBackOnlyWhatChanged)
{
    const OkCase &c = GetParam();
    form = oneToN(FORM_FIELDS);
    open(wine); /* the empty column order is shown as 1..21 */
    int rc = runModal([&] {
        // Up on row 5 trades the row numbers of the fourth and fifth fields, giving 1, 2, 3, 5, 4
        // and so on; the swap further down builds the same order.
        if (c.touchList)
            press(SETTINGS_LIST_UP_BASE + 5);
        if (c.touchForm)
            click(SETTINGS_FORM_CHECK_BASE + ROW_STATUS);
        press(c.okId);
    });
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_EQ(listChanged, c.touchList);
    EXPECT_EQ(formChanged, c.touchForm);
    EXPECT_FALSE(labelsChanged);
    std::vector<int> list = oneToN(LIST_FIELDS);
    std::swap(list[3], list[4]);
    EXPECT_EQ(columns, c.touchList ? list : std::vector<int>()) << "an untouched empty order stays empty";
    std::vector<int> expectedForm = oneToN(FORM_FIELDS);
    // Unchecking Status only changes the sign: entry [2] goes from 3 to -3.
    if (c.touchForm)
        expectedForm[ROW_STATUS - 1] = -ROW_STATUS;
    EXPECT_EQ(form, expectedForm);
}

INSTANTIATE_TEST_SUITE_P(Buttons, Oks,
                         ::testing::Values(OkCase{"Nothing", wxID_OK, false, false},
                                           OkCase{"ListOnly", wxID_OK, true, false},
                                           OkCase{"FormOnly", wxID_OK, false, true},
                                           OkCase{"BothThroughTheDocumentedId", SETTINGS_OK_ID, true, true}),
                         [](const ::testing::TestParamInfo<OkCase> &info) {
                             return std::string(info.param.what);
                         });

/* Every way out that is not OK cancels: the order flags are cleared and the caller's orders stay. */
enum CancelWay { CANCEL_BUTTON, DOCUMENTED_CANCEL_ID, ESCAPE_KEY, CLOSE_BOX };

class Cancels : public Prefs, public ::testing::WithParamInterface<CancelWay>
{
};

TEST_P(Cancels, ClearTheOrderFlags)
{
    open(wine);
    int rc = runModal([&] {
        click(SETTINGS_LIST_CHECK_BASE + 3);
        click(SETTINGS_FORM_CHECK_BASE + ROW_STATUS);
        // Both flags must be up first, or finding them cleared afterwards would prove nothing.
        ASSERT_TRUE(listChanged && formChanged);
        switch (GetParam()) {
        case CANCEL_BUTTON: press(wxID_CANCEL); break;
        case DOCUMENTED_CANCEL_ID: press(SETTINGS_CANCEL_ID); break;
        case ESCAPE_KEY: {
            // The toolkit offers a key to the dialog as a char hook event before ordinary key
            // handling, and Escape is handled at that stage.
            wxKeyEvent key(wxEVT_CHAR_HOOK);
            key.m_keyCode = WXK_ESCAPE;
            key.SetEventObject(dialog);
            dialog->GetEventHandler()->ProcessEvent(key);
            break;
        }
        // Close() sends the same close event as the box in the title bar.
        case CLOSE_BOX: dialog->Close(); break;
        }
    });
    EXPECT_EQ(rc, wxID_CANCEL);
    EXPECT_FALSE(listChanged);
    EXPECT_FALSE(formChanged);
    // Both orders were passed in empty. The dialog filled its working copies to show the rows, and
    // none of that may reach the caller.
    EXPECT_TRUE(columns.empty());
    EXPECT_TRUE(form.empty());
}

// Indexed by CancelWay, so the order has to match the enum. The texts also become test names and
// may hold only letters, digits and underscores.
const char *const cancelWayNames[] = {"CancelButton", "DocumentedId", "EscapeKey", "CloseBox"};

void PrintTo(CancelWay way, std::ostream *out)
{
    *out << cancelWayNames[way];
}

std::string cancelWayName(const ::testing::TestParamInfo<CancelWay> &info)
{
    return cancelWayNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Ways, Cancels,
                         ::testing::Values(CANCEL_BUTTON, DOCUMENTED_CANCEL_ID, ESCAPE_KEY, CLOSE_BOX),
                         cancelWayName);

TEST_F(Prefs, EachSectionLabelOpensAColumnBesideTheLastOne)
{
    form = oneToN(FORM_FIELDS);
    open(wine);
    std::vector<wxStaticBox *> boxes;
    // A copy of the child list, so taking windows off it does not alter the dialog's own list. The
    // loop walks the whole window tree level by level, because the boxes sit deeper than the
    // dialog's direct children.
    wxWindowList pending = dialog->GetChildren();
    while (!pending.empty()) {
        wxWindow *w = pending.front();
        pending.pop_front();
        if (auto *box = dynamic_cast<wxStaticBox *>(w))
            boxes.push_back(box);
        for (wxWindow *child : w->GetChildren())
            pending.push_back(child);
    }
    ASSERT_EQ(boxes.size(), 3u);
    // The walk finds the boxes in the order they were created or nested; sorting by their left
    // edge gives the order the user sees.
    std::sort(boxes.begin(), boxes.end(),
              [](wxStaticBox *a, wxStaticBox *b) { return a->GetPosition().x < b->GetPosition().x; });
    EXPECT_EQ(boxes[0]->GetLabel(), "Wine Information:");
    EXPECT_EQ(boxes[1]->GetLabel(), "Storage:");
    EXPECT_EQ(boxes[2]->GetLabel(), "Tolvar Cloud:");
    for (wxStaticBox *b : boxes)
        EXPECT_EQ(b->GetName(), "groupBox");
    // The section a row belongs to is the parent window of its check box. Only for rows that have
    // a box: a section label's row would give null here.
    auto in = [&](int row) { return check(SETTINGS_FORM_CHECK_BASE + row)->GetParent(); };
    EXPECT_EQ(in(ROW_DISPLAY_NAME), boxes[0]);
    EXPECT_EQ(in(ROW_WINE_LABEL), boxes[0]);
    EXPECT_EQ(in(ROW_CELLAR), boxes[1]);
    EXPECT_EQ(in(ROW_COMMENTS), boxes[1]);
    EXPECT_EQ(in(ROW_SYNC), boxes[2]);
    EXPECT_EQ(dialog->FindWindow(SETTINGS_FORM_CHECK_BASE + ROW_STORAGE), nullptr) << "a label has no row";
    EXPECT_EQ(dialog->FindWindow(SETTINGS_FORM_RENAME_BASE + ROW_CLOUD), nullptr);
    /* Side by side, tops aligned. */
    EXPECT_LT(boxes[0]->GetRect().GetRight(), boxes[1]->GetRect().GetLeft());
    // Each column has to end before the next one begins, so the boxes cannot overlap.
    EXPECT_LT(boxes[1]->GetRect().GetRight(), boxes[2]->GetRect().GetLeft());
    EXPECT_EQ(boxes[0]->GetPosition().y, boxes[1]->GetPosition().y);
}

TEST_F(Prefs, FormMovesNextToASectionLabelAreRefused)
{
    form = oneToN(FORM_FIELDS);
    open(wine);
    std::string wineLabel = label(SETTINGS_FORM_CHECK_BASE + ROW_WINE_LABEL);
    std::string cellar = label(SETTINGS_FORM_CHECK_BASE + ROW_CELLAR);
    // Each of these four presses would trade a field with a section label: row 11 with 12, 13 with
    // 12, 28 with 27 and 26 with 27.
    press(SETTINGS_FORM_DOWN_BASE + ROW_WINE_LABEL);
    press(SETTINGS_FORM_UP_BASE + ROW_CELLAR);
    press(SETTINGS_FORM_UP_BASE + ROW_SYNC);
    press(SETTINGS_FORM_DOWN_BASE + ROW_COMMENTS);
    EXPECT_EQ(dialog->WorkingFormOrder(), oneToN(FORM_FIELDS));
    EXPECT_EQ(label(SETTINGS_FORM_CHECK_BASE + ROW_WINE_LABEL), wineLabel);
    EXPECT_EQ(label(SETTINGS_FORM_CHECK_BASE + ROW_CELLAR), cellar);
    EXPECT_FALSE(formChanged);
    bool section = false;
    fieldDesc *f = nullptr;
    // Looks up which entry holds row 12. In an unmoved order that is index 11, one less than the
    // row, and the call also reports that the field found is a section label.
    EXPECT_EQ(dialog->GetFormTupleIndex(ROW_STORAGE, &section, &f), ROW_STORAGE - 1);
    EXPECT_TRUE(section);
    ASSERT_NE(f, nullptr);
    // A section label keeps its text in the field's value.
    EXPECT_STREQ((const char *)f->pValue, "Storage:");
    /* Inside a section fields move freely. */
    press(SETTINGS_FORM_DOWN_BASE + ROW_CELLAR);
    // Cellar went from row 13 to 14, so the field that was in row 14 now shows in row 13.
    EXPECT_EQ(label(SETTINGS_FORM_CHECK_BASE + ROW_CELLAR), "Locator");
    EXPECT_TRUE(formChanged);
}

/* A field the caller's schema hides gets no row, and nothing moves over it. */
TEST_F(Prefs, AHiddenFieldHasNoRowAndNothingMovesOverIt)
{
    // The schema starts with a heading in row 1, so Key is 2, One 3, Two 4, Secret 5 and Three 6.
    SmallSchema s;
    s.add(ET_STRING, "Key");
    s.add(ET_STRING, "One");
    s.add(ET_STRING, "Two");
    s.add(ET_STRING, "Secret").bHidden = 1;
    s.add(ET_STRING, "Three");
    form = oneToN(6);
    open(&s.t);
    EXPECT_EQ(dialog->FindWindow(SETTINGS_FORM_CHECK_BASE + 5), nullptr);
    EXPECT_EQ(label(SETTINGS_FORM_CHECK_BASE + 6), "Three");
    // Up from row 6 and down from row 4 both lead to the hidden field in row 5, so both are
    // refused instead of skipping over it.
    press(SETTINGS_FORM_UP_BASE + 6);
    press(SETTINGS_FORM_DOWN_BASE + 4);
    EXPECT_EQ(dialog->WorkingFormOrder(), oneToN(6));
    EXPECT_EQ(label(SETTINGS_FORM_CHECK_BASE + 4), "Two");
    EXPECT_FALSE(formChanged);
    /* The List page leaves it out as the list view does. */
    EXPECT_EQ(dialog->WorkingColumnOrder(), oneToN(4));
    // The List page counts only Key, One, Two and Three, so the same field is row 4 there and row
    // 6 on the Form page.
    EXPECT_EQ(label(SETTINGS_LIST_CHECK_BASE + 4), "Three");
}

TEST_F(Prefs, RowsAheadOfTheFirstSectionLabelGetAColumnOfTheirOwn)
{
    SmallSchema s;
    // Here the key field itself is row 1 instead of a heading, which makes One row 2, the section
    // label row 3 and Two row 4.
    SmallSchema::withoutHeading(s, "Key");
    s.add(ET_STRING, "One");
    s.section("Later:");
    s.add(ET_STRING, "Two");
    form = oneToN(4);
    open(&s.t);
    wxCheckBox *key = check(SETTINGS_FORM_CHECK_BASE + 1);
    wxCheckBox *one = check(SETTINGS_FORM_CHECK_BASE + 2);
    wxCheckBox *two = check(SETTINGS_FORM_CHECK_BASE + 4);
    ASSERT_TRUE(key && one && two);
    // No section label comes before these rows, so they lie directly on a plain window and not in
    // a group box.
    EXPECT_EQ(dynamic_cast<wxStaticBox *>(key->GetParent()), nullptr);
    EXPECT_EQ(one->GetParent(), key->GetParent());
    auto *later = dynamic_cast<wxStaticBox *>(two->GetParent());
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->GetLabel(), "Later:");
    // Compared in screen coordinates, because the two windows have different parents and their own
    // positions would not share an origin.
    EXPECT_LT(one->GetScreenRect().GetRight(), later->GetScreenRect().GetLeft());
}

/* Orders shorter or longer than the schema: every row reads inside both the order and the field chain. */
TEST_F(Prefs, OrdersThatDoNotFitTheSchemaShowWhatTheyName)
{
    // With the heading there are five field records but only four list fields.
    SmallSchema s;
    s.add(ET_STRING, "Key");
    s.add(ET_STRING, "One");
    s.add(ET_STRING, "Two");
    s.add(ET_STRING, "Three");
    form = {1, 2, -3};                  /* shorter than the five field records */
    columns = {1, 2, 3, 4, 5, 6, 7, 8}; /* longer than the four list fields */
    open(&s.t);
    // The form order has three entries, for the heading, Key and One. Two and Three are not named
    // by it and so get no row.
    EXPECT_EQ(label(SETTINGS_FORM_CHECK_BASE + 2), "Key");
    EXPECT_EQ(label(SETTINGS_FORM_CHECK_BASE + 3), "One");
    EXPECT_FALSE(check(SETTINGS_FORM_CHECK_BASE + 3)->GetValue());
    EXPECT_EQ(dialog->FindWindow(SETTINGS_FORM_CHECK_BASE + 4), nullptr);
    EXPECT_EQ(label(SETTINGS_LIST_CHECK_BASE + 4), "Three");
    // Entries 5 to 8 of the column order stand for no list field, so no box may appear for them.
    EXPECT_EQ(dialog->FindWindow(SETTINGS_LIST_CHECK_BASE + 5), nullptr);
    fieldDesc *f = nullptr;
    // No entry holds row 9: the result is -1 and the field is set to null. The section argument
    // may be null when the caller does not need it.
    EXPECT_EQ(dialog->GetFormTupleIndex(9, nullptr, &f), -1);
    EXPECT_EQ(f, nullptr);
    press(SETTINGS_FORM_DOWN_BASE + 3); /* the last row of the order */
    press(SETTINGS_LIST_DOWN_BASE + 4); /* its neighbour names no field */
    EXPECT_EQ(dialog->WorkingFormOrder(), (std::vector<int>{1, 2, -3}));
    EXPECT_EQ(label(SETTINGS_LIST_CHECK_BASE + 4), "Three");
    EXPECT_FALSE(listChanged || formChanged);
}

TEST_F(Prefs, WithoutASchemaOnlyTheResetPageIsBuilt)
{
    open(nullptr);
    wxBookCtrlBase *book = dialog->GetBookCtrl();
    // Without a record there are no fields to list, so the List and Form pages are left out, while
    // resetting is still offered.
    ASSERT_EQ(book->GetPageCount(), 1u);
    EXPECT_EQ(book->GetPageText(0), "Reset");
    auto *text = dynamic_cast<wxStaticText *>(dialog->FindWindow(SETTINGS_RESET_TEXT_ID));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetLabel(), "Reset all Preferenses to Defaults: ");
    EXPECT_EQ(dialog->FindWindow(SETTINGS_DEFAULTS_ID)->GetLabel(), "&Defaults");
}

/* Lets the toolkit and the window system finish what a change set off (sizes, moves, the idle steps). */
void settle()
{
    // Sizes and positions are partly settled by the window system's answers, which arrive later
    // and can set off new layout steps. Ten rounds with 10 ms pauses give these about a tenth of a
    // second.
    for (int i = 0; i < 10; i++) {
        wxTheApp->ProcessIdle();
        wxYield();
        wxMilliSleep(10);
    }
}

/* As the user sees it: the three pages in order, every label whole, the dialog on the 1280 x 1024 screen. */
TEST_F(Prefs, EveryPageFitsTheScreenWithItsLabelsWhole)
{
    form = oneToN(FORM_FIELDS);
    open(wine);
    wxBookCtrlBase *book = dialog->GetBookCtrl();
    ASSERT_EQ(book->GetPageCount(), 3u);
    EXPECT_EQ(book->GetPageText(0), "List");
    EXPECT_EQ(book->GetPageText(1), "Form");
    EXPECT_EQ(book->GetPageText(2), "Reset");
    EXPECT_EQ(book->GetSelection(), 0);
    EXPECT_EQ(dialog->GetTitle(), "Preferences");
    // Shown without a modal loop, so the test keeps control and can switch pages itself.
    dialog->Show();
    wxRect screen = wxDisplay((unsigned)0).GetClientArea();
    // The first page is visited again at the end, to see that it still fits after the other pages
    // have been laid out.
    for (size_t page : {0, 1, 2, 0}) {
        book->SetSelection(page);
        settle();
        EXPECT_TRUE(screen.Contains(dialog->GetScreenRect())) << page;
        wxRect shown = book->GetPage(page)->GetScreenRect();
        int boxes = 0;
        // The range runs across the ids of both pages. Ids without a box give null, and boxes on a
        // page that is not selected are not shown on screen; both are skipped.
        for (int id = SETTINGS_LIST_CHECK_BASE + 1; id <= SETTINGS_FORM_CHECK_BASE + FORM_FIELDS; id++) {
            wxCheckBox *c = check(id);
            if (!c || !c->IsShownOnScreen())
                continue;
            boxes++;
            // The best size is what the box needs for its full label, so a smaller width would cut
            // the text.
            EXPECT_GE(c->GetSize().x, c->GetBestSize().x) << id;
            EXPECT_TRUE(shown.Contains(c->GetScreenRect())) << id;
        }
        // The List page shows 21 boxes. The Form page shows 28 - 3 = 25, since the heading and the
        // two section labels have none, and the Reset page has no boxes at all.
        EXPECT_EQ(boxes, page == 0 ? LIST_FIELDS : page == 1 ? FORM_FIELDS - 3 : 0) << page;
    }
}

} // namespace
