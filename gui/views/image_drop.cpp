/*
 * Dropped label images (image_drop.h).  The decoding is the bridge's
 * (tolvarImageFromBuffer): the same steps as a label fetched from the cloud,
 * including its check of the image's declared size before anything is
 * decoded, so a small file that declares a huge picture is refused.  Only a
 * regular file is read (a FIFO or a device is refused without waiting on it).
 */
#include "gui/views/image_drop.h"

#include "framework/log.h"
#include "gui/bridge/bridge_utils.h"
#include "platform/platform.h"

#include <cstdio>
#include <vector>

#include <wx/bmpbuttn.h>

LOG_MODULE("guiMain", LOG_ERR | LOG_WARN);

static_assert((int)LABEL_IMAGE_WIDTH == (int)TOLVAR_LABEL_WIDTH &&
                  (int)LABEL_IMAGE_HEIGHT == (int)TOLVAR_LABEL_HEIGHT,
              "one label format");

bool labelImageFromFile(const wxString &path, wxImage *out)
{
    /* Only a regular file is read: a dropped FIFO (or a link to one) would hold the GUI thread in the
     * open or the read for as long as nothing writes to it, a device for ever. */
    int64_t size = 0;
    FILE *file = plat_openRegularForRead(path.utf8_str(), &size);
    if (!file)
        return false;
    std::vector<unsigned char> bytes;
    bool read = size > 0 && size <= TOLVAR_IMAGE_MAX_BYTES;
    if (read) {
        bytes.resize((size_t)size);
        read = fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    fclose(file);
    if (!read)
        return false;
    wxImage label(LABEL_IMAGE_WIDTH, LABEL_IMAGE_HEIGHT, false);
    if (!label.IsOk() || tolvarImageFromBuffer(bytes.data(), (long)bytes.size(), label.GetData()) != 0)
        return false;
    *out = label;
    return true;
}

bool DnDFile::OnDropFiles(wxCoord, wxCoord, const wxArrayString &names)
{
    if (names.empty())
        return false;
    if (names.size() != 1)
        logWarn("Can only handle one file at a time");
    if (!labelImageFromFile(names[0], image)) {
        logWarn("Cannot load %s", (const char *)names[0].utf8_str());
        return false;
    }
    button->SetBitmap(wxBitmap(*image));
    button->Refresh(true);
    *imageChanged = 1;
    return true;
}
