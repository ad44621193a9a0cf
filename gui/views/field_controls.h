/*
 * Field controls: a form built from a tuple, one labelled control per field.
 *
 * FieldForm holds everything the record dialog (record_dialog.h) and the
 * details form (details_form.h) share: the layout of a tuple's fields by its
 * form order, each kind of field's control, its transfer value and
 * validator, the reload from the tuple, the comparison of the controls with
 * the tuple (changed flags, validators) and the write-back of what changed.
 * The two owners differ in ids and in a few rules, which FieldFormRules names.
 *
 * A field counts as changed only when its control no longer shows what it
 * showed at the last load: a stored value the control cannot show as it is
 * (a number outside a spin control's range, a date it cannot read, a float
 * with more than two decimals) stays as stored while the user leaves the
 * field alone.  A number field refuses a text that does not read whole as a
 * number of its kind (thousands separators, a value out of range), so the
 * number stored is always the one shown.  Every message box a form shows
 * runs inside a ModalScope (formMessageBox).
 *
 * The tuple belongs to the plug-in that asked for the form.  The form reads
 * its values and writes only values, changed flags and the display width;
 * texts cross as UTF-8, cut at a character boundary to a field's Max_len
 * bytes.  The form never keeps an address into the tuple's image bytes: the
 * image it shows is its own copy, and a written-back image goes into the
 * field's buffer when that is large enough, else into a new malloc'ed
 * buffer handed to the tuple (the old one stays its owner's).
 *
 * Main thread only.
 */
#pragma once

#include "gui/views/form_order.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <wx/datetime.h>
#include <wx/image.h>
#include <wx/string.h>

struct tuple;
struct FSMInfo;
struct fieldDesc;
class wxBitmapButton;
class wxBoxSizer;
class wxComboBox;
class wxDatePickerCtrl;
class wxFlexGridSizer;
class wxTextCtrl;
class wxWindow;

/* Where the two forms differ. */
struct FieldFormRules {
    int controlBase;  /* the control of position p gets controlBase + p */
    int chainBase;    /* chained combo box i that has choices gets chainBase + i */
    int syncTextBase; /* the text of a sync-state pair: syncTextBase + p; 0: the choice's own id */
    /* A chained box without choices starts disabled only after an empty box (else: after any box). */
    bool lenientChain;
    /* A column that expands (the details form) rather than keeps its size. */
    bool expandColumn;
    /* Each position's field at information level as the form is built. */
    bool logPositions;
};

/* Dialog ids and rules; details form ids and rules. */
extern const FieldFormRules recordDialogRules;
extern const FieldFormRules detailsFormRules;

enum {
    FORM_CHAIN_MAX = 5,  /* chained combo boxes in one form */
    FORM_COMBO_MAX = 10, /* combo boxes whose lists a reload refills */
    FORM_BORDER = 5,
    FORM_WIDTH_UNIT = 10, /* pixels per character of display width */
    FORM_LONG_TEXT_HEIGHT = 100,
};

/* Bits of a form request's button mask that shape the form itself. */
enum {
    FORM_FOUR_COLUMNS = 0x0080, /* grids of four columns, else two */
    FORM_USER_BUTTONS = 0x8000, /* the tuple's user buttons */
};

class FieldForm
{
  public:
    FieldForm(wxWindow *parent, const FieldFormRules &rules);
    ~FieldForm();
    FieldForm(const FieldForm &) = delete;
    FieldForm &operator=(const FieldForm &) = delete;

    /* How Compare walks the fields. */
    enum CompareMode {
        COMPARE_MARK_ALL,  /* the dialog: every flag set as compared; a refused field keeps its flag */
        COMPARE_REPORT,    /* stop at the first difference; flags are only cleared */
        COMPARE_MARK_EACH, /* the details form's marking walk: a refused field's flag stays 0 */
    };
    enum CompareResult { SAME, CHANGED, REFUSED };

    /*
     * Lays the tuple out into the parent (which gets a horizontal box as its
     * sizer).  The form order is normalised here.  Returns the column sizer
     * that the owner adds its button row to, or null when the tuple's first
     * field is no section label (then the form has no fields at all).
     */
    wxBoxSizer *CreateControls(tuple *t, const std::vector<int32_t> &order, bool fourColumns);
    /* The button row under the fields: a line, then a centred row that AddButton fills, its buttons
     * children of owner (the form's parent, or the window around a scrolled form). */
    static wxBoxSizer *AddButtonRow(wxWindow *owner, wxBoxSizer *column);
    static wxWindow *AddButton(wxWindow *owner, wxBoxSizer *row, int id, const wxString &label);
    /*
     * Alt and a button's underlined letter click that button of the window at
     * once, as a click with the mouse does (the toolkit's own handling first
     * shows the button pressed for a quarter of a second).  Other keys go on.
     */
    static void ClickButtonsByTheirKeys(wxWindow *top);
    /*
     * Moves the form's controls (every window its layout holds, in the order
     * they were made, so the tab order stays) and its layout from the parent
     * onto `to`, another window of the same owner, which becomes the form's
     * parent.  Before BindValues; what the owner put into the layout itself
     * (its button row) it takes out first.  The record dialog puts a form too
     * large for the screen onto a scrolled panel so, instead of building it
     * again there.
     */
    void MoveTo(wxWindow *to);
    /* Gives each placed field its transfer value and validator (no transfer to the controls). */
    void BindValues();
    /* Sets the transfer values from the tuple and shows them.  full: also the date pickers, the image, the
     * combo box lists and the sync-state texts (the details form). */
    void LoadValues(bool full);
    /*
     * Compares the transfer values (after the owner's Validate and
     * TransferDataFromWindow) with the tuple.  A changed text field's
     * validator is asked; its error text (and refusalNote after it) is shown in
     * a box over `boxParent` and ends the walk with REFUSED.  A password's text never reaches the
     * trace.
     */
    CompareResult Compare(CompareMode mode, wxWindow *boxParent, const wxString &refusalNote = wxString());
    /* Writes every placed field whose changed flag is set back into the tuple. */
    void WriteBack();

    /* The chained combo box handlers: keep the chain's values packed from the front. */
    void ChainSelected(wxWindow *box);
    void ChainTextChanged(wxWindow *box);

    tuple *Tuple() const
    {
        return record;
    }
    void SetTuple(tuple *t)
    {
        record = t;
    }
    int Positions() const
    {
        return positions;
    }
    /* The field laid out at a position (first match in tuple order), or null. */
    fieldDesc *FieldAt(int position) const;

    /* The form's image and whether a file was dropped on it; the drop target writes both. */
    wxImage image;
    unsigned char imageChanged = 0;
    wxBitmapButton *imageButton = nullptr;

  private:
    void addCell(wxWindow *w);
    void addBlanks(int n);
    void addLabel(fieldDesc *f);
    void addSection(fieldDesc *f);
    void addImage(fieldDesc *f, int position);
    void addField(fieldDesc *f, int position);
    bool sectionShown(fieldDesc *label) const;
    void newGrid();
    void showImage(fieldDesc *f);
    void showDate(int position, fieldDesc *f);
    void showSyncText(int position, fieldDesc *f);
    bool differs(int position, fieldDesc *f);
    int emptiedChainBox(wxWindow *box) const;
    void settleChain();
    bool chainBoxEnabled(int i) const;
    bool untouched(int position, const fieldDesc *f) const;
    enum { CONTROL_TEXT, CONTROL_COMBO };
    int heightOf(int kind, long style) const;
    void learnHeight(int kind, long style, wxWindow *control);

    wxWindow *parent;
    FieldFormRules rules;
    tuple *record = nullptr;
    std::vector<int32_t> order;
    int positions = 0;
    int columns = 2;
    int cells = 0;
    wxBoxSizer *top = nullptr;
    wxBoxSizer *column = nullptr;
    wxFlexGridSizer *grid = nullptr;

    wxString texts[FORM_SLOTS];
    int ints[FORM_SLOTS] = {};
    /* What the controls showed after the last load. */
    wxString loadedTexts[FORM_SLOTS];
    int loadedInts[FORM_SLOTS] = {};
    wxDateTime loadedDates[FORM_SLOTS];
    wxDatePickerCtrl *dates[FORM_SLOTS] = {};
    wxTextCtrl *syncTexts[FORM_SLOTS] = {};
    wxComboBox *chain[FORM_CHAIN_MAX] = {};
    bool chainListed[FORM_CHAIN_MAX] = {};
    int chainCount = 0;
    bool loading = false;
    bool shifting = false; /* the chain handlers move values: the text events they cause wait */
    wxComboBox *combos[FORM_COMBO_MAX] = {};
    int comboPositions[FORM_COMBO_MAX];
    int comboCount = 0;
    /* The combo boxes were made with the tuple's lists and no load has run since. */
    bool listsFresh = false;
    /* The toolkit's height of a text or combo box by kind and style, from the first made. */
    std::map<std::pair<int, long>, int> heights;
};

/* Posts a form's answer: one-way, routed by its number; withReply: a dialogCloseParm naming the tuple as its
 * payload.  Nothing for event 0.  0, or -1 when it cannot be queued. */
int formPostAnswer(FSMInfo *handle, int32_t event, int32_t value, tuple *t, bool withReply);

/* wxMessageBox counted as a modal scope: a command that would close the form waits for the box. */
int formMessageBox(const wxString &message, const wxString &caption, long style, wxWindow *parent);

/* The text the form shows for a field's label. */
wxString fieldLabelText(const fieldDesc *f);
/* The choice index of sync-state bits: the smallest k from 1 to count - 1 whose bit 15 + k is set, else 0. */
int syncChoiceIndex(int32_t bits, int count);
