/*
 * The list of wines (see list_view.h).
 *
 * Two arrays make the list: rows, the list's own copy of every row in the
 * order the rows were added, and view, the rows' indexes in the order they
 * are shown.  Sorting permutes view only; the toolkit asks OnGetItemText for
 * the rows on screen.  Columns map to displayable fields through
 * columnFields, built from the column order, so a new order changes the
 * columns without touching a row.
 */
#include "gui/views/list_view.h"

#include "framework/dialog.h"
#include "framework/fsm.h"
#include "framework/log.h"
#include "gui/bridge/gui_handshake.h"
#include "gui/bridge/window_api.h"
#include "gui/views/thumbnail_grid.h"
#include "storage/tuple.h"

#include <wx/frame.h>
#include <wx/html/htmprint.h>
#include <wx/progdlg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

LOG_MODULE("guiMain", LOG_ERR | LOG_WARN);

namespace
{

enum {
    STRING_COLUMN_WIDTH = 300,
    PIXELS_PER_CHARACTER = 7,
    /* Beside a heading's text: the header button's margins and the sort arrow. */
    HEADING_ROOM = 36,
    /* Order values from here on are never renumbered: their fields get no column. */
    ORDER_NEVER = 99,
    /* A field the stored order does not name yet (a newer schema) is shown after the named ones. */
    ORDER_APPENDED = ORDER_NEVER - 1,
    LONGEST_NUMBER_LIST = 256,
    DETAILS_HOST = 101, /* the details pane of window 1 */
    MAIN_WINDOW_HOST = 1,
};

} // namespace

int textCompareNoCase(const std::string &a, const std::string &b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z')
            x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = (unsigned char)(y - 'A' + 'a');
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

namespace
{

template <typename T> int compareValues(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0); /* an unordered pair of floats is equal */
}

/* A field that the print column mask numbers: every field but images, long texts, labels and read-only
 * indexes. */
bool maskNumbered(const fieldDesc *f)
{
    return f->Etype != ET_IMAGE && f->Etype != ET_LONG_TEXT && f->Etype != ET_LABEL &&
           !(f->Etype == ET_CHOICE_INDEX && f->bReadOnly);
}

std::string columnLabel(const fieldDesc *f)
{
    if (f->label[0])
        return std::string(f->label, strnlen(f->label, sizeof f->label));
    std::string name(f->name, strnlen(f->name, sizeof f->name));
    return name == "Vinetage" ? "Vintage" : name;
}

int32_t defaultWidth(const fieldDesc *f)
{
    int32_t chars = f->dispWidth != 0 ? f->dispWidth : f->Max_len;
    int32_t nameLength = (int32_t)strnlen(f->name, sizeof f->name);
    return PIXELS_PER_CHARACTER * std::max(chars, nameLength);
}

std::string joinNumbers(const std::vector<int> &values)
{
    std::string out;
    for (size_t i = 0; i < values.size(); i++) {
        if (i)
            out += ',';
        out += std::to_string(values[i]);
    }
    return out;
}

} // namespace

std::vector<int> parseNumberList(const char *text)
{
    std::vector<int> out;
    if (!text || !*text)
        return out;
    const char *p = text;
    while (out.size() < LONGEST_NUMBER_LIST) {
        char *end = nullptr;
        long v = strtol(p, &end, 10);
        out.push_back(end == p || v < -1000 || v > 100000 ? 0 : (int)v);
        const char *comma = strchr(p, ',');
        if (!comma)
            break;
        p = comma + 1;
    }
    return out;
}

std::string htmlEscape(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c; break;
        }
    }
    return out;
}

wxBEGIN_EVENT_TABLE(guiList, wxListCtrl) EVT_LIST_COL_CLICK(wxID_ANY, guiList::OnColClick)
    EVT_LIST_DELETE_ITEM(wxID_ANY, guiList::OnDeleteItem)
        EVT_LIST_ITEM_ACTIVATED(wxID_ANY, guiList::OnActivateItem)
            EVT_LIST_ITEM_FOCUSED(wxID_ANY, guiList::SyncItemText)
                EVT_LIST_ITEM_SELECTED(wxID_ANY, guiList::OnSelectItem)
                    EVT_LIST_ITEM_DESELECTED(wxID_ANY, guiList::OnDeSelectItem)
                        EVT_LIST_INSERT_ITEM(wxID_ANY, guiList::SyncItemText)
                            EVT_LIST_BEGIN_LABEL_EDIT(wxID_ANY, guiList::OnLabelEdit)
                                EVT_LIST_END_LABEL_EDIT(wxID_ANY, guiList::OnEditDone)
                                    EVT_CHAR(guiList::OnChar) wxEND_EVENT_TABLE()

                                        guiList::guiList(wxWindow *parent, int32_t deleteEvent,
                                                         wxHtmlEasyPrinting *printer, const char *columnOrder,
                                                         const char *widthList, int32_t sortValue,
                                                         ThumbnailGrid *thumbnails, wxWindowID id,
                                                         const wxPoint &pos, const wxSize &size, long style)
    : wxListCtrl(parent, id, pos, size, style | wxLC_REPORT | wxLC_VIRTUAL, wxDefaultValidator, "listCtrl"),
      thumbnails(thumbnails), deleteEvent(deleteEvent), printer(printer), widths(parseNumberList(widthList)),
      order(parseNumberList(columnOrder))
{
    sort.column = 0;
    sort.ascending = false;
    sort.stringMode = false;
    sort.order = &order;
    if (sortValue < 0) {
        sort.column = -sortValue - 1;
        sort.ascending = true;
    } else if (sortValue > 0) {
        sort.column = sortValue - 1;
    }
}

guiList::~guiList() = default;

void guiList::SetHandle(FSMInfo *h)
{
    handle = h;
}

void guiList::SetDetailsPane(DetailsPane *d)
{
    details = d;
}

bool guiList::Displayable(const fieldDesc *f)
{
    switch (f->Etype) {
    case ET_IMAGE:
    case ET_LONG_TEXT:
    case ET_SYNC_BITS:
    case ET_LABEL:
    case ET_CHAIN_STRING: return false;
    case ET_CHOICE_INDEX: return !f->bHidden && !f->bReadOnly;
    default: return !f->bHidden && f->Etype >= 0 && f->Etype < ET_KIND_COUNT;
    }
}

std::string guiList::CellText(const fieldDesc *f)
{
    if (!f->pValue)
        return std::string();
    char number[64];
    switch (f->Etype) {
    case ET_INT:
    case ET_INT_TEXT:
    case ET_CHOICE_INDEX: snprintf(number, sizeof number, "%d", *(const int32_t *)f->pValue); return number;
    case ET_INT64:
        snprintf(number, sizeof number, "%lld", (long long)*(const int64_t *)f->pValue);
        return number;
    case ET_FLOAT: snprintf(number, sizeof number, "%.2f", (double)*(const float *)f->pValue); return number;
    case ET_STRING:
    case ET_CHOICE_STRING:
    case ET_DATE: {
        const char *text = (const char *)f->pValue;
        return f->Max_len > 0 ? std::string(text, strnlen(text, (size_t)f->Max_len + 1)) : std::string(text);
    }
    default: return std::string();
    }
}

void guiList::ClearRows()
{
    rows.clear();
    view.clear();
    entryArray = nullptr;
    entryCount = 0;
    SetItemCount(0);
}

/*
 * After renumbering, the values that give columns are exactly 1 to n: each
 * round takes the smallest value from i up (the first on a tie) and makes it
 * i.  Values below 1 hide their field; from ORDER_NEVER up they are never
 * renumbered and give no column.  O(d^2) over a few dozen fields.
 */
void guiList::RenumberOrder()
{
    size_t d = fields.size();
    if (order.empty()) {
        for (size_t k = 0; k < d; k++)
            order.push_back((int)k + 1);
        return;
    }
    while (order.size() < d)
        order.push_back(ORDER_APPENDED);
    for (int i = 1;; i++) {
        int best = -1;
        for (size_t k = 0; k < order.size(); k++)
            if (order[k] >= i && order[k] < ORDER_NEVER && (best < 0 || order[k] < order[(size_t)best]))
                best = (int)k;
        if (best < 0)
            return;
        order[(size_t)best] = i;
    }
}

/* One column per order value 1 to n, over the first field that has it. */
void guiList::BuildColumns()
{
    DeleteAllColumns();
    columnFields.clear();
    size_t d = fields.size();
    for (int i = 1; i <= (int)d; i++) {
        auto at = std::find(order.begin(), order.begin() + (long)d, i);
        if (at == order.begin() + (long)d)
            continue;
        size_t k = (size_t)(at - order.begin());
        InsertColumn((long)columnFields.size(), wxString::FromUTF8(fields[k].label),
                     fields[k].etype == ET_FLOAT ? wxLIST_FORMAT_RIGHT : wxLIST_FORMAT_LEFT, widths[k]);
        columnFields.push_back((int)k);
    }
}

void guiList::SetColumns(const tuple *schema, bool clear)
{
    if (clear)
        ClearRows();
    stringMode = stringMode || !schema;
    sort.stringMode = stringMode;
    if (stringMode) {
        DeleteAllColumns();
        columnFields.clear();
        if (!haveColumnStates) {
            columnAscending.assign(1, false);
            haveColumnStates = true;
        }
        InsertColumn(0, "Item", wxLIST_FORMAT_LEFT, STRING_COLUMN_WIDTH);
        sort.column = 0;
        columnAscending[0] = false;
        sort.ascending = false;
        return;
    }

    fields.clear();
    int maskBit = 0;
    for (const fieldDesc *f = &schema->firstField; f; f = f->next) {
        if (Displayable(f))
            fields.push_back(guiListField{std::string(f->name, strnlen(f->name, sizeof f->name)),
                                          columnLabel(f), f->Etype, defaultWidth(f), maskBit});
        if (maskNumbered(f))
            maskBit++;
    }
    size_t d = fields.size();
    bool firstColumns = !haveColumnStates;
    if (firstColumns) {
        columnAscending.assign(d, false);
        haveColumnStates = true;
    } else if (columnAscending.size() < d) {
        columnAscending.resize(d, false);
    }
    for (size_t k = widths.size(); k < d; k++)
        widths.push_back(HeadingWidth(fields[k]));
    RenumberOrder();

    BuildColumns();
    warnedColumnZero = false;
    /* The order may have changed since the sort column was stored. */
    if (sort.column < 0 || sort.column >= (int)columnFields.size())
        sort.column = 0;
    /* A list starts ascending by its stored column; later refreshes keep the direction the user chose. */
    if (firstColumns) {
        if (!columnAscending.empty())
            columnAscending[(size_t)sort.column] = true;
        sort.ascending = true;
    }
    ShowSortArrow();
}

/* The header's arrow on the sorted column, pointing the way it sorts. */
void guiList::ShowSortArrow()
{
    if (sort.column >= 0 && sort.column < GetColumnCount())
        ShowSortIndicator(sort.column, sort.ascending);
}

/* A column's first width: the field's own, or what its heading and the sort arrow need if that is more. */
int guiList::HeadingWidth(const guiListField &field) const
{
    const int text = GetTextExtent(wxString::FromUTF8(field.label)).GetWidth();
    return std::max((int)field.defaultWidth, text + HEADING_ROOM);
}

int guiList::ColumnField(int column) const
{
    return column >= 0 && column < (int)columnFields.size() ? columnFields[(size_t)column] : -1;
}

void guiList::AddEntry(tuple *entry)
{
    if (!entry)
        return;
    view.push_back((uint32_t)rows.size());
    rows.push_back(MakeRow(entry));
}

bool guiList::UpdateEntry(tuple *entry)
{
    if (stringMode || !entry)
        return false;
    auto at = std::find_if(rows.begin(), rows.end(), [entry](const guiListRow &r) { return r.entry == entry; });
    if (at == rows.end())
        return false;
    guiListRow before = std::move(*at);
    *at = MakeRow(entry);
    /* A row whose sort value did not change keeps its place: only it is drawn again.  The rows are the
     * same, so the selection and the details form stay as they are. */
    if (haveColumnStates && CompareListItems(before, *at, sort) != 0) {
        SortRows();
        Refresh();
        return true;
    }
    const uint32_t index = (uint32_t)(at - rows.begin());
    RefreshItem((long)(std::find(view.begin(), view.end(), index) - view.begin()));
    return true;
}

guiListRow guiList::MakeRow(tuple *entry)
{
    guiListRow row;
    row.entry = entry;
    row.ownerPlug = entry->ownerPlugId;
    row.labelEvent = entry->labelEvent;
    row.cells.resize(fields.size());
    size_t k = 0;
    int firstPlaced = -1;
    for (const fieldDesc *f = &entry->firstField; f && k < fields.size(); f = f->next) {
        if (!Displayable(f))
            continue;
        guiListRow::Cell &cell = row.cells[k];
        cell.text = CellText(f);
        cell.key.l = 0;
        if (f->pValue) {
            if (tuple_isIntKind(f->Etype))
                cell.key.i = *(const int32_t *)f->pValue;
            else if (f->Etype == ET_INT64)
                cell.key.l = *(const int64_t *)f->pValue;
            else if (f->Etype == ET_FLOAT)
                cell.key.f = *(const float *)f->pValue;
        }
        if (firstPlaced < 0 && order[k] >= 1 && order[k] < ORDER_NEVER)
            firstPlaced = order[k] - 1;
        k++;
    }
    if (firstPlaced > 0 && !warnedColumnZero) {
        logWarnAs("AddEntry", "First tuple to show is not for column 0");
        warnedColumnZero = true;
    }
    return row;
}

void guiList::AppendString(const std::string &text)
{
    InsertString(RowCount(), text);
}

void guiList::InsertString(long at, const std::string &text)
{
    guiListRow row;
    row.text = text;
    at = std::max(0L, std::min(at, RowCount()));
    view.insert(view.begin() + at, (uint32_t)rows.size());
    rows.push_back(std::move(row));
    SetItemCount((long)view.size());
    Refresh();
}

void guiList::RemoveRow(long at)
{
    if (at < 0 || at >= RowCount())
        return;
    uint32_t gone = view[(size_t)at];
    view.erase(view.begin() + at);
    rows.erase(rows.begin() + gone);
    for (uint32_t &v : view)
        if (v > gone)
            v--;
    /* The selection stays with the rows after the removed one. */
    for (long i = at; i < RowCount(); i++)
        SetItemState(i, GetItemState(i + 1, wxLIST_STATE_SELECTED), wxLIST_STATE_SELECTED);
    SetItemCount((long)view.size());
    Refresh();
}

std::vector<std::string> guiList::Strings() const
{
    std::vector<std::string> out;
    for (uint32_t v : view)
        out.push_back(rows[v].text);
    return out;
}

/* Each update of the bar lets the event loop run and redraws the dialog: once a row, a list of a few
 * thousand rows spent longer on its progress bar than on its rows. */
void guiList::StepProgress(wxProgressDialog *progress, int value)
{
    if (!progress)
        return;
    const long range = progress->GetRange();
    if (range <= 0 || value >= range || (long)value * 100 / range != (long)(value - 1) * 100 / range)
        progress->Update(value, wxEmptyString);
}

void guiList::FillEntries(tuple **entries, int32_t count, bool clear, wxProgressDialog *progress)
{
    if (clear && !rows.empty())
        ClearRows();
    entryArray = entries;
    entryCount = entries ? count : 0;
    for (int32_t i = 0; entries && i < count; i++) {
        AddEntry(entries[i]);
        StepProgress(progress, (int)RowCount());
    }
    KeepListedLabels();
    if (!rows.empty() && haveColumnStates) {
        if ((size_t)sort.column < columnAscending.size())
            columnAscending[(size_t)sort.column] = sort.ascending;
        SortRows();
    }
    ShowRows();
}

/* Sorts the shown order; the selected rows stay selected and the current row stays current.  A row that is
 * selected but not current would stay selected through the next plain click on another row. */
void guiList::SortRows()
{
    SetItemCount((long)view.size());
    std::vector<char> selected(rows.size(), 0);
    for (long r : SelectedRows())
        selected[view[(size_t)r]] = 1;
    const long focused = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    const long focusedRow = focused >= 0 && focused < RowCount() ? (long)view[(size_t)focused] : -1;
    sort.stringMode = stringMode;
    std::stable_sort(view.begin(), view.end(),
                     [this](uint32_t a, uint32_t b) { return CompareListItems(rows[a], rows[b], sort) < 0; });
    ShowSortArrow();
    for (long i = 0; i < RowCount(); i++) {
        if (GetItemState(i, wxLIST_STATE_SELECTED) != (selected[view[(size_t)i]] ? wxLIST_STATE_SELECTED : 0))
            SetItemState(i, selected[view[(size_t)i]] ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
        if ((long)view[(size_t)i] == focusedRow && i != focused)
            SetItemState(i, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    }
}

/* Shows the rows; the entry whose dialog was last asked for is selected again without a new request, and
 * becomes the current row as a click would make it. */
void guiList::ShowRows()
{
    SetItemCount((long)view.size());
    if (remembered) {
        for (long i = 0; i < RowCount(); i++) {
            if (Row(i).entry != remembered)
                continue;
            selectingRemembered = true;
            SetItemState(i, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
            selectingRemembered = false;
            break;
        }
    }
    FollowSelection();
    Refresh();
}

/*
 * The details form shows the selected row's wine.  After a fill, a wine the
 * form shows that has no selected row any more (a search, a filter or the
 * tree took it out of the list) leaves the form, and the one selected row's
 * wine comes to a form that shows another wine or none (its form was
 * cleared when its own window took it over, which has closed since; or it
 * came back into the list).  While any record dialog is open nothing is asked for:
 * a wine's form request would close that wine's own window.
 */
bool guiList::FollowSelection()
{
    if (stringMode || !details || !handle)
        return false;
    std::vector<long> selected = SelectedRows();
    if (selected.empty()) {
        if (detailsEntry) {
            details->FinishEdit();
            HideDetails();
        }
        return false;
    }
    auto *pane = dynamic_cast<wxWindow *>(details);
    tuple *entry = Row(selected[0]).entry;
    if (selected.size() != 1 || !pane || (entry == detailsEntry && pane->IsShown()))
        return false;
    for (wxWindow *w : wxTopLevelWindows)
        if (dynamic_cast<RecordDialog *>(w) && w->IsShown() && !w->IsBeingDeleted())
            return false;
    RequestDialog(selected[0], DETAILS_HOST, "FollowSelection");
    detailsEntry = entry;
    return true;
}

int guiList::CompareListItems(const guiListRow &a, const guiListRow &b, const sortState &state) const
{
    int c = 0;
    if (state.stringMode) {
        c = textCompareNoCase(a.text, b.text);
    } else {
        int k = ColumnField(state.column);
        if (k < 0 || (size_t)k >= a.cells.size() || (size_t)k >= b.cells.size())
            return 0;
        const guiListRow::Cell &x = a.cells[(size_t)k], &y = b.cells[(size_t)k];
        switch (fields[(size_t)k].etype) {
        case ET_INT:
        case ET_INT_TEXT:
        case ET_CHOICE_INDEX: c = compareValues(x.key.i, y.key.i); break;
        case ET_INT64: c = compareValues(x.key.l, y.key.l); break;
        case ET_FLOAT: c = compareValues(x.key.f, y.key.f); break;
        case ET_STRING:
        case ET_CHOICE_STRING:
        case ET_DATE: c = textCompareNoCase(x.text, y.text); break;
        default: c = 0; break;
        }
    }
    return state.ascending ? c : -c;
}

void guiList::OnColClick(wxListEvent &event)
{
    int column = event.GetColumn();
    if (column < 0)
        return;
    bool ascending = true;
    if (haveColumnStates && (size_t)column < columnAscending.size()) {
        if (column == sort.column)
            columnAscending[(size_t)column] = !columnAscending[(size_t)column];
        ascending = columnAscending[(size_t)column];
    }
    sort.column = column;
    sort.ascending = ascending;
    SortRows();
    Refresh();
    refreshCounter++;
}

void guiList::OnDeleteItem(wxListEvent &) {}

void guiList::RequestDialog(long row, int32_t host, const char *function)
{
    if (!handle)
        return;
    if (tolvarGetDialog(0, Row(row).ownerPlug, 0, handle, 1, host) < 0)
        logWarnAs(function, "Cannot get the dialog");
}

void guiList::OnActivateItem(wxListEvent &event)
{
    long row = event.GetIndex();
    if (row < 0 || row >= RowCount())
        return;
    if (stringMode) {
        EditLabel(row);
        return;
    }
    RequestDialog(row, MAIN_WINDOW_HOST, "OnActivateItem");
    remembered = Row(row).entry;
}

void guiList::ActivateItem(long row)
{
    if (stringMode || row < 0 || row >= RowCount())
        return;
    RequestDialog(row, MAIN_WINDOW_HOST, "ActivateItem");
    remembered = Row(row).entry;
}

void guiList::SyncItemText(wxListEvent &)
{
    /* A row's text is its string: the list keeps one copy of it. */
}

/* The details pane refused to let its entry go (an edit its check refused): that entry stays selected. */
void guiList::KeepRemembered(long row)
{
    selectingRemembered = true;
    SetItemState(row, 0, wxLIST_STATE_SELECTED);
    for (long i = 0; i < RowCount(); i++)
        if (Row(i).entry == remembered) {
            SetItemState(i, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
            break;
        }
    selectingRemembered = false;
}

void guiList::OnSelectItem(wxListEvent &event)
{
    logTraceAs("OnSelectItem", "called");
    long row = event.GetIndex();
    if (stringMode || selectingRemembered || row < 0 || row >= RowCount())
        return;
    if (details && !details->SaveOnLeave(true)) {
        KeepRemembered(row);
        return;
    }
    RequestDialog(row, DETAILS_HOST, "OnSelectItem");
    remembered = Row(row).entry;
    detailsEntry = remembered;
}

void guiList::OnDeSelectItem(wxListEvent &)
{
    logTraceAs("OnDeSelectItem", "called");
}

void guiList::OnLabelEdit(wxListEvent &)
{
    logInfoAs("OnLabelEdit", "Editing a label");
}

void guiList::OnEditDone(wxListEvent &event)
{
    logInfoAs("OnEditDone", "Done Editing a label");
    long row = event.GetIndex();
    if (!event.IsEditCancelled() && stringMode && row >= 0 && row < RowCount())
        rows[view[(size_t)row]].text = event.GetLabel().ToStdString(wxConvUTF8);
}

std::vector<long> guiList::SelectedRows() const
{
    std::vector<long> out;
    for (long i = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
         i = GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        out.push_back(i);
    return out;
}

void guiList::OnChar(wxKeyEvent &event)
{
    int key = event.GetKeyCode();
    if (key == WXK_BACK || key == WXK_DELETE) {
        std::vector<long> selected = SelectedRows();
        if (selected.size() == 1)
            DeleteEntry(selected[0]);
        else if (!stringMode && handle && deleteEvent != 0)
            TellUser(selected.empty()
                         ? wxString("Select the wine to delete first.")
                         : wxString::Format("Delete removes one wine at a time: %zu are selected.",
                                            selected.size()));
        return;
    }
    if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !stringMode) {
        std::vector<long> selected = SelectedRows();
        if (handle && selected.size() == 1)
            RequestDialog(selected[0], MAIN_WINDOW_HOST, "OnChar");
        return;
    }
    event.Skip();
}

/* The status line of the window the list is in (a list without one logs the text only). */
void guiList::TellUser(const wxString &text)
{
    logInfoAs("OnChar", "%s", (const char *)text.utf8_str());
    auto *frame = dynamic_cast<wxFrame *>(wxGetTopLevelParent(this));
    if (frame && frame->GetStatusBar())
        frame->SetStatusText(text, 0);
}

void guiList::SetDetailsHider(std::function<void()> hide)
{
    detailsHider = std::move(hide);
}

void guiList::HideDetails()
{
    if (!details)
        return;
    details->HidePane();
    detailsEntry = nullptr;
    if (detailsHider)
        detailsHider();
    else if (auto *pane = dynamic_cast<wxWindow *>(details))
        pane->Hide();
}

void guiList::DeleteEntry(long row)
{
    if (stringMode || !handle || deleteEvent == 0 || row < 0 || row >= RowCount())
        return;
    if (details) {
        details->FinishEdit();
        HideDetails();
    }
    if (guiPostEvent(handle, 0, Row(row).ownerPlug, deleteEvent, -1) < 0)
        logWarnAs("DeleteEntry", "Cannot post the delete event %d", deleteEvent);
    remembered = nullptr;
}

const std::vector<int> &guiList::GetColumnWidths()
{
    if (!stringMode)
        for (size_t c = 0; c < columnFields.size() && c < (size_t)GetColumnCount(); c++)
            widths[(size_t)columnFields[c]] = GetColumnWidth((int)c);
    return widths;
}

std::string guiList::ColumnWidthsText()
{
    return joinNumbers(GetColumnWidths());
}

std::string guiList::ColumnOrderText() const
{
    return joinNumbers(order);
}

int32_t guiList::SortValue() const
{
    return sort.ascending ? ~sort.column : sort.column + 1;
}

void guiList::ApplyColumnOrder(const char *columnOrder)
{
    if (stringMode)
        return;
    GetColumnWidths();
    if (columnOrder)
        order = parseNumberList(columnOrder);
    if (!fields.empty()) {
        /* The fields stay those of the last schema; only the columns over them change.  The sort and each
         * column's next direction stay with their fields, wherever the new order puts them. */
        const int sortField = ColumnField(sort.column);
        std::vector<bool> ascendingByField(fields.size(), false);
        for (size_t c = 0; c < columnFields.size() && c < columnAscending.size(); c++)
            ascendingByField[(size_t)columnFields[c]] = columnAscending[c];
        RenumberOrder();
        BuildColumns();
        columnAscending.assign(std::max(columnAscending.size(), fields.size()), false);
        for (size_t c = 0; c < columnFields.size(); c++)
            columnAscending[c] = ascendingByField[(size_t)columnFields[c]];
        auto at = std::find(columnFields.begin(), columnFields.end(), sortField);
        sort.column = at == columnFields.end() ? 0 : (int)(at - columnFields.begin());
        if ((size_t)sort.column < columnAscending.size())
            columnAscending[(size_t)sort.column] = sort.ascending;
        SortRows();
    }
    Refresh();
}

wxString guiList::OnGetItemText(long item, long column) const
{
    if (item < 0 || item >= RowCount())
        return wxString();
    const guiListRow &row = Row(item);
    if (stringMode)
        return column == 0 ? wxString::FromUTF8(row.text) : wxString();
    int k = ColumnField((int)column);
    return k >= 0 && (size_t)k < row.cells.size() ? wxString::FromUTF8(row.cells[(size_t)k].text)
                                                  : wxString();
}

int guiList::OnGetItemImage(long) const
{
    return -1;
}

/*
 * The header and every row come from one list of printed columns: the list's
 * columns in their order, each kept when the column mask has its field's
 * bit.  So a heading always stands over its own cells, whatever the order
 * and the mask.
 */
void guiList::MakeHtmlTable(std::string &out, uint32_t columnMask, const std::string &title) const
{
    std::vector<int> printed; /* displayable fields, in column order */
    if (!stringMode) {
        for (int k : columnFields)
            if (columnMask & (1u << (fields[(size_t)k].maskBit % 32)))
                printed.push_back(k);
    }
    out += "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head><body>";
    out += "<h4>" + htmlEscape(title) + "</h4><br><br><table cellpadding = \"5\">";
    out += "<tr>";
    if (stringMode)
        out += "<th>Item</th>";
    for (int k : printed)
        out += "<th>" + htmlEscape(fields[(size_t)k].label) + "</th>";
    out += "</tr>";
    for (long i = 0; i < RowCount(); i++) {
        const guiListRow &row = Row(i);
        out += "<tr>";
        if (stringMode)
            out += "<td> " + htmlEscape(row.text) + " </td>";
        for (int k : printed)
            out += "<td> " + htmlEscape((size_t)k < row.cells.size() ? row.cells[(size_t)k].text : "") +
                   " </td>";
        out += "</tr>";
    }
    out += "</table></body></html>";
}

void guiList::PrintList(uint32_t columnMask, const wxString &title)
{
    PrintOrPreview(columnMask, title, false);
}

void guiList::PreviewList(uint32_t columnMask, const wxString &title)
{
    PrintOrPreview(columnMask, title, true);
}

namespace
{
/* Until it is cut into pages, a printout asks for no page range: the print dialog then starts on all pages.
 */
class listPrintout : public wxHtmlPrintout
{
  public:
    using wxHtmlPrintout::wxHtmlPrintout;
    void OnPreparePrinting() override
    {
        wxHtmlPrintout::OnPreparePrinting();
        paged = true;
    }
    void GetPageInfo(int *minPage, int *maxPage, int *fromPage, int *toPage) override
    {
        wxHtmlPrintout::GetPageInfo(minPage, maxPage, fromPage, toPage);
        if (!paged)
            *fromPage = *toPage = 0;
    }

  private:
    bool paged = false;
};
} // namespace

void listPrinting::SetLook(const int *fontSizes, const wxString &pageFooter)
{
    std::copy(fontSizes, fontSizes + 7, sizes);
    footer = pageFooter;
    SetFonts(wxEmptyString, wxEmptyString, sizes);
    SetFooter(footer, wxPAGE_ALL);
}

wxHtmlPrintout *listPrinting::CreatePrintout()
{
    auto *p = new listPrintout(GetName());
    p->SetFonts(wxEmptyString, wxEmptyString, sizes);
    p->SetFooter(footer, wxPAGE_ALL);
    return p;
}

void guiList::PrintOrPreview(uint32_t columnMask, const wxString &title, bool preview)
{
    if (!printer)
        return;
    std::string html;
    MakeHtmlTable(html, columnMask, title.ToStdString(wxConvUTF8));
    if (preview)
        printer->PreviewText(wxString::FromUTF8(html), wxEmptyString);
    else
        printer->PrintText(wxString::FromUTF8(html), wxEmptyString);
}
