/*
 * The list of wines at 1,000, 10,000 and 100,000 rows: the fill (columns,
 * rows copied out of their tuples and the first sort), a sort by a text
 * column and by a number column (a header click each) and the HTML table.
 * (A paint asks for the texts of the rows on screen only; list_view_test
 * counts them.)  The
 * baseline is the plain work a fill cannot do with less: the same cells
 * formatted into a vector of strings and sorted once with std::sort.  Needs a
 * display (run it under xvfb-run).
 *
 *   list_bench [rows ...]      default: 1000 10000 100000
 */
#include "bench/bench_support.h"
#include "gui/views/list_view.h"

#include "storage/tuple.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

namespace
{

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

/* A wine of five shown fields: name, vintage, value, style, date. */
struct BenchWine {
    tuple t;
    fieldDesc more[4];
    char name[41], style[21], date[11];
    int32_t vintage;
    float value;
    explicit BenchWine(int i, int rows)
    {
        memset(this, 0, sizeof *this);
        snprintf(name, sizeof name, "Wine %07d", (int)((i * 7919L) % rows));
        snprintf(style, sizeof style, "%s", i % 3 ? "Red" : "sparkling");
        snprintf(date, sizeof date, "20%02d-%02d-%02d", i % 30, 1 + i % 12, 1 + i % 28);
        vintage = 1990 + i % 35;
        value = (float)(i % 997) / 4.0f;
        struct {
            const char *n;
            int32_t kind;
            void *p;
            int32_t len;
        } defs[] = {{"Name", ET_STRING, name, 40},
                    {"Vintage", ET_INT, &vintage, 4},
                    {"Value", ET_FLOAT, &value, 10},
                    {"Style", ET_CHOICE_STRING, style, 20},
                    {"Bought", ET_DATE, date, 10}};
        fieldDesc *f = &t.firstField;
        for (int k = 0; k < 5; k++) {
            if (k)
                f = f->next = &more[k - 1];
            snprintf(f->name, sizeof f->name, "%s", defs[k].n);
            f->Etype = defs[k].kind;
            f->pValue = defs[k].p;
            f->Max_len = defs[k].len;
            f->dispWidth = 10;
        }
    }
};

/* The plain work: the cells formatted once into strings and sorted by the first. */
double baseline(const std::vector<std::unique_ptr<BenchWine>> &wines)
{
    auto start = std::chrono::steady_clock::now();
    std::vector<std::vector<std::string>> cells;
    cells.reserve(wines.size());
    char number[32];
    for (const auto &w : wines) {
        std::vector<std::string> row{w->name};
        snprintf(number, sizeof number, "%d", w->vintage);
        row.push_back(number);
        snprintf(number, sizeof number, "%.2f", (double)w->value);
        row.push_back(number);
        row.push_back(w->style);
        row.push_back(w->date);
        cells.push_back(std::move(row));
    }
    std::sort(cells.begin(), cells.end(), [](const auto &a, const auto &b) { return a[0] < b[0]; });
    return seconds(start);
}

void clickHeader(guiList *list, int column)
{
    wxListEvent e(wxEVT_LIST_COL_CLICK, list->GetId());
    e.SetEventObject(list);
    e.m_col = column;
    list->GetEventHandler()->ProcessEvent(e);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<int> sizes = benchSizes(argc, argv, {1000, 10000, 100000});
    wxApp::SetInstance(new wxApp());
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv)) {
        fprintf(stderr, "list_bench: no display\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    auto *frame = new wxFrame(nullptr, wxID_ANY, "list_bench", wxDefaultPosition, wxSize(900, 600));
    frame->Show();
    printf("%9s %10s %10s %10s %10s %10s %8s\n", "rows", "fill s", "text sort", "num sort", "html s",
           "baseline s", "fill/base");
    for (int rows : sizes) {
        std::vector<std::unique_ptr<BenchWine>> wines;
        std::vector<tuple *> entries;
        for (int i = 0; i < rows; i++) {
            wines.emplace_back(new BenchWine(i, rows));
            entries.push_back(&wines.back()->t);
        }
        auto *list = new guiList(frame, 0, nullptr, nullptr, nullptr, 1, nullptr, LIST_CTRL_ID,
                                 wxDefaultPosition, wxSize(880, 580));
        auto start = std::chrono::steady_clock::now();
        list->SetColumns(entries[0], true);
        list->FillEntries(entries.data(), rows, false);
        double fill = seconds(start);
        start = std::chrono::steady_clock::now();
        clickHeader(list, 3);
        double textSort = seconds(start);
        start = std::chrono::steady_clock::now();
        clickHeader(list, 2);
        double numberSort = seconds(start);
        start = std::chrono::steady_clock::now();
        std::string html;
        list->MakeHtmlTable(html, 0xffffffffu, "All wines");
        double table = seconds(start);
        double base = baseline(wines);
        printf("%9d %10.4f %10.4f %10.4f %10.4f %10.4f %8.2f\n", rows, fill, textSort, numberSort, table,
               base, base > 0 ? fill / base : 0.0);
        list->Destroy();
        wxTheApp->ProcessIdle();
    }
    frame->Destroy();
    wxEntryCleanup();
    return 0;
}
