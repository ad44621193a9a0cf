/*
 * The list of wines (guiList): the List tab's list and the list inside a
 * list dialog.
 *
 * In entry mode each row is one entry tuple and each column one displayable
 * field of the schema tuple, in the order and widths the user chose.  The
 * list sorts by a column header (the header's arrow on the sorted column
 * points the way it sorts; a column's first width leaves its heading whole), asks for an entry's record
 * dialog on a double click or Enter, fills the details pane when a row is selected (and after each fill keeps
 * the pane on the selected row's entry), posts the delete event for a row's entry on Delete or Backspace
 * (with no row or several selected it says why on the window's status line), rebuilds the Thumbnails tab's
 * grid from its rows and renders its rows as an HTML table for printing, preview and the browser.  A row
 * whose tuple says its label image is with its owner (labelEvent) gets an awaited thumbnail: when it comes
 * into view the list asks the owner for the image, which comes back as GUI command 36 (ShowRowLabel) and is
 * kept, decoded, as long as the row is listed.  In string mode (no schema tuple) it shows plain texts in one
 * column "Item" whose labels the user edits, and asks the framework for nothing.
 *
 * The entries are the framework's: the framework thread may delete a wine
 * once the command that brought its row has been carried out.  So the list
 * reads an entry's fields only while it adds the entry's row (FillEntries,
 * AddEntry) or reads it again (UpdateEntry, carrying out the command that
 * names it) and keeps its own copy of every displayable value and of the
 * owner's plug id; sorting, printing, the column order and the details
 * requests read only that copy, never the tuple.  The one exception is
 * UpdateThumbnails, which reads the label images and must be called while the
 * command that brought the rows is carried out.
 *
 * The control is a virtual list: it holds the rows in its own array and the
 * toolkit asks for the texts of the rows on screen only, so filling and
 * sorting cost the same per row for any number of rows.
 *
 * Main thread only.  Lines go to the log module "guiMain".
 */
#pragma once

#include <wx/html/htmprint.h>
#include <wx/image.h>
#include <wx/listctrl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class DetailsPane;
class ThumbnailGrid;
class wxProgressDialog;
struct FSMInfo;
struct fieldDesc;
struct tuple;

/* What the comparator is handed: the sort column (0-based list column), its direction, the mode and the
 * order. */
struct sortState {
    int column;
    bool ascending;
    bool stringMode;
    const std::vector<int> *order; /* the column order, one value per displayable field */
};

/* The list's own copy of one row. */
struct guiListRow {
    /* Entry mode: the entry (compared by address only, never read after the row was made) and its owner. */
    tuple *entry = nullptr;
    int32_t ownerPlug = 0;
    int32_t labelEvent = 0; /* the entry's labelEvent: its label image is asked of its owner */
    /* One text per displayable field; numbers also keep their value, for sorting. */
    struct Cell {
        std::string text;
        union {
            int32_t i;
            int64_t l;
            float f;
        } key;
    };
    std::vector<Cell> cells;
    /* String mode: the row's text. */
    std::string text;
};

/* A displayable field as the list copied it from the schema tuple. */
struct guiListField {
    std::string name;
    std::string label; /* the column's heading */
    int32_t etype;
    int32_t defaultWidth;
    int maskBit; /* the field's number for the print column mask */
};

enum { LIST_CTRL_ID = 10301 };

/* The window's HTML printing: its print dialog starts on all pages (the toolkit's own would name page 1 of
 * a document not yet cut into pages). */
class listPrinting : public wxHtmlEasyPrinting
{
  public:
    using wxHtmlEasyPrinting::wxHtmlEasyPrinting;
    /* The font sizes (seven) and the footer of every page. */
    void SetLook(const int *fontSizes, const wxString &footer);
    /* A printout of the page the printing holds, as Print and Preview make it. */
    wxHtmlPrintout *MakePrintout()
    {
        return CreatePrintout();
    }

  protected:
    wxHtmlPrintout *CreatePrintout() override;

  private:
    int sizes[7] = {};
    wxString footer;
};

class guiList : public wxListCtrl
{
  public:
    /*
     * parent, deleteEvent (posted by DeleteEntry; 0 posts nothing), printer (the window's HTML printing
     * object or none), columnOrder and widths (comma-separated numbers as the settings keep them, or none),
     * sortValue (as the window close stores it: ~column ascending, column + 1 descending, 0 column 0
     * descending), thumbnails (the Thumbnails tab's grid or none), then the toolkit's id, position, size and
     * style (report mode; the list makes itself virtual).  The window name is "listCtrl".
     */
    guiList(wxWindow *parent, int32_t deleteEvent, wxHtmlEasyPrinting *printer, const char *columnOrder,
            const char *widths, int32_t sortValue, ThumbnailGrid *thumbnails, wxWindowID id = LIST_CTRL_ID,
            const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxDefaultSize,
            long style = wxLC_REPORT | wxLC_HRULES);
    ~guiList() override;

    /* The framework handle for posting and dialog requests (the main window sets it; none asks for nothing).
     */
    void SetHandle(FSMInfo *handle);
    void SetDetailsPane(DetailsPane *details);
    /* What puts the details pane out of sight when the list lets its entry go (a delete): the main window
     * swaps its empty form in.  None: the pane's window is hidden. */
    void SetDetailsHider(std::function<void()> hide);

    /* Builds the columns from the schema tuple's displayable fields; none: string mode's one column.  With
     * clear, the rows and columns go first. */
    void SetColumns(const tuple *schema, bool clear);
    /* Appends one row for the entry (reads its fields now). */
    void AddEntry(tuple *entry);
    /* Adds a row per entry (the array is the framework's and is kept as the list's entry array), then sorts.
     */
    void FillEntries(tuple **entries, int32_t count, bool clear, wxProgressDialog *progress = nullptr);
    /* Reads the entry's fields again into its row (it keeps its place in the entry array) and sorts the
     * rows again when its sort value changed (else only that row is drawn again); the selection stays.
     * False, and nothing changes, when no row has the entry. */
    bool UpdateEntry(tuple *entry);
    /* The details form shows the one selected row's wine: it is asked for that wine when it shows another
     * or none and no record dialog is open (true then); a selection of none takes the form away. */
    bool FollowSelection();
    /* A new column order (or none: keep it); rebuilds the columns over the rows already shown. */
    void ApplyColumnOrder(const char *columnOrder);
    /* Rebuilds the thumbnail grid from the rows; only while the command that brought the rows is carried out.
     */
    void UpdateThumbnails(wxProgressDialog *progress = nullptr);
    /* The grid's item came into view awaiting its label image: the row's owner is asked for it. */
    void RowLabelWanted(size_t item);
    /* The owner's answer (GUI command 36): the image (bytes long, or null: none) of a row's entry, read now.
     */
    void ShowRowLabel(const tuple *row, const unsigned char *image, int32_t bytes);

    /* The current width of every displayable field's column (the list's width list, updated). */
    const std::vector<int> &GetColumnWidths();
    /* The width list and column order as the settings keep them ("105,42,..."). */
    std::string ColumnWidthsText();
    std::string ColumnOrderText() const;
    /* The sort as the window close stores it. */
    int32_t SortValue() const;
    const sortState &SortState() const
    {
        return sort;
    }
    int RefreshCounter() const
    {
        return refreshCounter;
    }
    void SetRefreshCounter(int value)
    {
        refreshCounter = value;
    }

    /* Appends the HTML document of the rows to out (UTF-8): the columns whose field's bit is set in the mask.
     */
    void MakeHtmlTable(std::string &out, uint32_t columnMask, const std::string &title) const;
    void PrintList(uint32_t columnMask, const wxString &title);
    void PreviewList(uint32_t columnMask, const wxString &title);

    /* Posts the delete event for the row's entry (entry mode, with a handle and a delete event). */
    void DeleteEntry(long row);
    /* Asks for the row's entry record dialog, as a double click does (not in string mode). */
    void ActivateItem(long row);

    /* Negative, 0 or positive for the order of two rows under the sort state. */
    int CompareListItems(const guiListRow &a, const guiListRow &b, const sortState &state) const;

    /* String mode: appends a row, inserts an empty one, removes one, reads them all in list order. */
    void AppendString(const std::string &text);
    void InsertString(long row, const std::string &text);
    void RemoveRow(long row);
    std::vector<std::string> Strings() const;

    bool StringMode() const
    {
        return stringMode;
    }
    long RowCount() const
    {
        return (long)view.size();
    }
    /* The row shown at a place (sorted order). */
    const guiListRow &Row(long row) const
    {
        return rows[view[(size_t)row]];
    }
    tuple **EntryArray() const
    {
        return entryArray;
    }
    int32_t EntryCount() const
    {
        return entryCount;
    }
    const std::vector<guiListField> &Fields() const
    {
        return fields;
    }
    tuple *RememberedEntry() const
    {
        return remembered;
    }

    /* Whether a field gets a column, and its cell text (the rows and the HTML table use the same texts). */
    static bool Displayable(const fieldDesc *f);
    static std::string CellText(const fieldDesc *f);

  protected:
    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemImage(long item) const override;

  private:
    /* Moves the progress bar to `value` when that changes its percentage (or ends it). */
    static void StepProgress(wxProgressDialog *progress, int value);
    void OnColClick(wxListEvent &event);
    void OnDeleteItem(wxListEvent &event);
    void OnActivateItem(wxListEvent &event);
    void SyncItemText(wxListEvent &event);
    void OnSelectItem(wxListEvent &event);
    void OnDeSelectItem(wxListEvent &event);
    void OnLabelEdit(wxListEvent &event);
    void OnEditDone(wxListEvent &event);
    void OnChar(wxKeyEvent &event);

    void PrintOrPreview(uint32_t columnMask, const wxString &title, bool preview);
    void ClearRows();
    /* The list's copy of the entry's displayable values. */
    guiListRow MakeRow(tuple *entry);
    void RenumberOrder();
    void BuildColumns();
    void SortRows();
    void ShowSortArrow();
    int HeadingWidth(const guiListField &field) const;
    void ShowRows();
    void RequestDialog(long row, int32_t host, const char *function);
    void KeepRemembered(long row);
    void HideDetails();
    /* Why a key did nothing, on the window's status line. */
    void TellUser(const wxString &text);
    std::vector<long> SelectedRows() const;
    /* The list column's displayable field, or -1. */
    int ColumnField(int column) const;

    /* What the list asks a grid item's owner for its label image with: the item's entry (compared only), its
     * owner and the event. */
    struct ThumbItem {
        const tuple *entry;
        int32_t ownerPlug;
        int32_t labelEvent;
    };
    void KeepListedLabels();

    std::vector<guiListRow> rows;      /* in the order they were added */
    std::vector<ThumbItem> thumbItems; /* one per grid item, as the grid was last built */
    /* The label images owners sent for listed rows' entries (an empty image: the entry has none). */
    std::unordered_map<const tuple *, wxImage> sentLabels;
    std::vector<uint32_t> view; /* rows' indexes in shown (sorted) order */
    tuple **entryArray = nullptr;
    int32_t entryCount = 0;
    bool stringMode = false;
    ThumbnailGrid *thumbnails;
    FSMInfo *handle = nullptr;
    int refreshCounter = 1;
    sortState sort;
    bool haveColumnStates = false;
    std::vector<bool> columnAscending; /* per list column: the direction it sorts next */
    int32_t deleteEvent;
    wxHtmlEasyPrinting *printer;
    DetailsPane *details = nullptr;
    std::function<void()> detailsHider;
    tuple *detailsEntry = nullptr; /* the entry the details form was last asked for (compared only) */
    tuple *remembered = nullptr;
    bool selectingRemembered = false;
    bool warnedColumnZero = false;
    std::vector<int> widths;
    std::vector<int> order;
    std::vector<guiListField> fields; /* the displayable fields of the last schema */
    std::vector<int> columnFields;    /* list column -> displayable field */

    wxDECLARE_EVENT_TABLE();
};

/* "1,2,3" -> {1, 2, 3}; none or empty gives an empty list. */
std::vector<int> parseNumberList(const char *text);
/* Texts compared as the list and the selector tree sort them: ASCII letters folded to lower case, then byte
 * by byte as unsigned values. */
int textCompareNoCase(const std::string &a, const std::string &b);
/* Escapes the characters HTML gives a meaning to (& < > " '). */
std::string htmlEscape(const std::string &text);
