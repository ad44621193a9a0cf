/*
 * The thumbnail grid at 100,000 items (one in a hundred with a label image of
 * its own, 200 x 300; the others without): the fill with painting frozen, the
 * layout at thaw, the first paint of an 800 x 600 window, a paint after a
 * jump to the middle of the grid, and how many cells each paint drew.  The
 * baseline is the plain copy of the same images and captions into a vector,
 * which is what a fill cannot do with less.  Peak memory is the process's.
 * Needs a display (run it under xvfb-run).
 *
 *   thumbnail_bench [items]      default: 100000
 *   thumbnail_bench --show N     keeps the window up N seconds (for a screenshot)
 */
#include "gui/views/thumbnail_grid.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/utils.h>

namespace
{

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long peakKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

wxImage label(int n)
{
    wxImage image(200, 300);
    image.SetRGB(wxRect(0, 0, 200, 300), 90 + n % 120, 20, 40);
    image.SetRGB(wxRect(20, 100, 160, 80), 240, 230, 200);
    return image;
}

/* One paint of the whole client area, done now; returns its time. */
double paint(wxWindow *window)
{
    auto start = std::chrono::steady_clock::now();
    window->Refresh();
    window->Update();
    return seconds(start);
}

} // namespace

int main(int argc, char **argv)
{
    int items = 100000, show = 0;
    if (argc == 3 && strcmp(argv[1], "--show") == 0) {
        items = 60;
        show = atoi(argv[2]);
    } else if (argc > 1) {
        items = atoi(argv[1]);
    }
    if (items <= 0)
        return 2;
    wxApp::SetInstance(new wxApp());
    int toolkitArgc = 1; /* our arguments are not the toolkit's */
    if (!wxEntryStart(toolkitArgc, argv)) {
        fprintf(stderr, "thumbnail_bench: no display\n");
        return 1;
    }
    wxTheApp->CallOnInit();

    std::vector<std::pair<wxImage, wxString>> source;
    source.reserve(items);
    for (int i = 0; i < items; i++)
        source.emplace_back(i % 100 == 0 ? label(i) : wxImage(), wxString::FromUTF8("Ch\xc3\xa2teau du Bois ")
                                                                     << i);

    auto start = std::chrono::steady_clock::now();
    std::vector<std::pair<wxImage, wxString>> copy;
    for (const auto &item : source)
        copy.push_back(item);
    double plain = seconds(start);

    wxFrame *frame = new wxFrame(nullptr, wxID_ANY, "thumbnails", wxDefaultPosition, wxSize(800, 600));
    ThumbnailGrid *grid = new ThumbnailGrid(frame);
    frame->Show();
    wxTheApp->Yield();

    start = std::chrono::steady_clock::now();
    grid->Freeze();
    for (const auto &item : source)
        grid->Append(item.first, item.second);
    double fill = seconds(start);
    start = std::chrono::steady_clock::now();
    grid->Thaw();
    double thaw = seconds(start);

    wxRect view(wxPoint(0, 0), grid->GetClientSize());
    double first = paint(grid);
    size_t drawnFirst = 0;
    {
        wxBitmap bitmap(view.GetSize());
        wxMemoryDC dc(bitmap);
        drawnFirst = grid->DrawItems(dc, view);
    }
    grid->SetSelection(items / 2);
    double middle = paint(grid);
    size_t drawnMiddle = 0;
    {
        wxBitmap bitmap(view.GetSize());
        wxMemoryDC dc(bitmap);
        drawnMiddle =
            grid->DrawItems(dc, wxRect(grid->CalcUnscrolledPosition(wxPoint(0, 0)), view.GetSize()));
    }

    printf("thumbnail grid, %d items (1 in 100 with a 200 x 300 label), %d x %d window\n", items, view.width,
           view.height);
    printf("  fill (frozen)  %8.3f s  %10.0f items/s  %6.1f x the plain copy (%.3f s)\n", fill, items / fill,
           fill / plain, plain);
    printf("  layout at thaw %8.3f s\n", thaw);
    printf("  first paint    %8.3f s  %zu cells drawn\n", first, drawnFirst);
    printf("  paint at %d %8.3f s  %zu cells drawn\n", items / 2, middle, drawnMiddle);
    printf("  peak memory    %8.1f MB\n", peakKilobytes() / 1024.0);

    if (show > 0) {
        grid->SetSelection(4);
        wxTheApp->Yield();
        wxMilliSleep(show * 1000);
    }
    frame->Destroy();
    wxEntryCleanup();
    return 0;
}
