/*
 * Bridge utilities: folders, the browser, label-image conversion.
 *
 * The folders come from the platform layer; every work file of one run lives
 * in one private folder (mode 0700) made on first use, so no other user can
 * read or plant a file there, and removed with its files at the run's end.  Images go through wxImage only (no window is
 * touched, so the framework thread may call these), with the toolkit's own
 * log silenced: an undecodable buffer must not pop up a message box from the
 * wrong thread.  The browser is started on the GUI thread, by argument vector,
 * never through a shell.
 *
 * Module state (no lock, see the header): the folder texts, the latest image
 * name and the list of image files not yet removed.
 */
#include "gui/bridge/bridge_utils.h"

#include "framework/log.h"
#include "platform/platform.h"

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

LOG_MODULE("guiMain", LOG_ERR | LOG_WARN);

namespace
{

enum { TEXT_BUFFER_SIZE = 512, MAX_IMAGE_PIXELS = 8192 * 8192 };

char tempDirText[TEXT_BUFFER_SIZE];
char homeDirText[TEXT_BUFFER_SIZE];
char imageNameText[TEXT_BUFFER_SIZE];
bool workDirMade = false;
std::vector<std::string> tempFiles;

/* The work folder, made once per run; null when it cannot be. */
const char *workDir(void)
{
    if (!workDirMade) {
        if (plat_makePrivateDir("corkLedger", tempDirText, sizeof tempDirText) != 0) {
            logError("Cannot make the private work folder: %s", strerror(plat_lastError()));
            return nullptr;
        }
        workDirMade = true;
    }
    return tempDirText;
}

} // namespace

void tolvarRegisterImageHandlers(void)
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
        wxImage::AddHandler(new wxJPEGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_GIF))
        wxImage::AddHandler(new wxGIFHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_ICO))
        wxImage::AddHandler(new wxICOHandler);
}

namespace
{

/* ---- image dimensions from the header ------------------------------------ */

/* A read-only view of an encoded image; every read is checked against its end. */
struct ImageBytes {
    const unsigned char *p;
    size_t n;
    bool has(size_t at, size_t len) const
    {
        return at <= n && len <= n - at;
    }
    unsigned be16(size_t at) const
    {
        return (unsigned)p[at] << 8 | p[at + 1];
    }
    unsigned le16(size_t at) const
    {
        return (unsigned)p[at + 1] << 8 | p[at];
    }
    uint32_t be32(size_t at) const
    {
        return (uint32_t)be16(at) << 16 | be16(at + 2);
    }
    uint32_t le32(size_t at) const
    {
        return (uint32_t)le16(at + 2) << 16 | le16(at);
    }
    bool startsWith(size_t at, const char *sig, size_t len) const
    {
        return has(at, len) && memcmp(p + at, sig, len) == 0;
    }
};

struct Size {
    long long w = 0, h = 0;
    long long framePixels = 0; /* a GIF's frames together: the decoder keeps each of them */
    /* w * h, without overflow for any size a header can declare (sides below 2^32). */
    long long pixels() const
    {
        return w > INT32_MAX || h > INT32_MAX ? LLONG_MAX : w * h;
    }
};

const char PNG_SIGNATURE[] = "\x89PNG\r\n\x1a\n";

/* PNG: the IHDR chunk comes first, width then height. */
bool pngSize(const ImageBytes &b, size_t at, Size *out)
{
    if (!b.startsWith(at, PNG_SIGNATURE, 8) || !b.startsWith(at + 12, "IHDR", 4) || !b.has(at + 16, 8))
        return false;
    out->w = b.be32(at + 16);
    out->h = b.be32(at + 20);
    return true;
}

/* JPEG: the first start-of-frame segment before the scan holds height and width. */
bool jpegSize(const ImageBytes &b, Size *out)
{
    if (!b.has(0, 2) || b.p[0] != 0xFF || b.p[1] != 0xD8)
        return false;
    size_t at = 2;
    while (b.has(at, 2)) {
        if (b.p[at] != 0xFF)
            return false;
        unsigned char marker = b.p[at + 1];
        at += 2;
        if (marker == 0xFF) { /* fill byte */
            at--;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue; /* markers without a length */
        if (marker == 0xD9 || marker == 0xDA || !b.has(at, 2))
            return false; /* the image or its scan begins: no frame header came */
        unsigned len = b.be16(at);
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (len < 7 || !b.has(at, 7))
                return false;
            out->h = b.be16(at + 3);
            out->w = b.be16(at + 5);
            return true;
        }
        if (len < 2)
            return false;
        at += len;
    }
    return false;
}

/* Skips the data sub-blocks starting at *at (each a length byte, then that many bytes, up to a zero
 * length); false when they run past the end. */
bool skipSubBlocks(const ImageBytes &b, size_t *at)
{
    while (b.has(*at, 1)) {
        size_t len = b.p[*at];
        if (!b.has(*at + 1, len))
            return false;
        *at += 1 + len;
        if (len == 0)
            return true;
    }
    return false;
}

/* A colour table's bytes, from the flags byte of the screen or of a frame. */
size_t colourTableBytes(unsigned char flags)
{
    return flags & 0x80 ? 3u << ((flags & 0x07) + 1) : 0;
}

/* GIF: the logical screen grown to reach every frame (the decoder sizes a picture by its frames, not
 * by the screen), and the pixels of all frames together, which the decoder holds at once.  A file cut
 * short is measured as far as it goes. */
bool gifSize(const ImageBytes &b, Size *out)
{
    if (!(b.startsWith(0, "GIF87a", 6) || b.startsWith(0, "GIF89a", 6)) || !b.has(6, 7))
        return false;
    long long w = b.le16(6), h = b.le16(8), framePixels = 0;
    size_t at = 13 + colourTableBytes(b.p[10]);
    while (b.has(at, 1) && b.p[at] != 0x3B) { /* 0x3B: the trailer */
        if (b.p[at] == 0x21) {               /* an extension: its label, then its sub-blocks */
            at += 2;
            if (!skipSubBlocks(b, &at))
                break;
            continue;
        }
        if (b.p[at] != 0x2C || !b.has(at, 10)) /* anything but a frame ends what the decoder reads */
            break;
        long long left = b.le16(at + 1), top = b.le16(at + 3), fw = b.le16(at + 5), fh = b.le16(at + 7);
        w = std::max(w, left + fw);
        h = std::max(h, top + fh);
        framePixels += fw * fh;
        at += 10 + colourTableBytes(b.p[at + 9]) + 1; /* the code size byte, then the image data */
        if (!skipSubBlocks(b, &at))
            break;
    }
    out->w = w;
    out->h = h;
    out->framePixels = framePixels;
    return true;
}

/* The information header of a BMP file or of an icon's bitmap; heightDivisor 2 for an icon's image
 * and mask. */
bool dibSize(const ImageBytes &b, size_t at, int heightDivisor, Size *out)
{
    if (!b.has(at, 4))
        return false;
    uint32_t headerSize = b.le32(at);
    if (headerSize == 12) {
        if (!b.has(at + 4, 4))
            return false;
        out->w = b.le16(at + 4);
        out->h = b.le16(at + 6) / heightDivisor;
        return true;
    }
    if (headerSize < 16 || !b.has(at + 4, 8))
        return false;
    long long w = (int32_t)b.le32(at + 4), h = (int32_t)b.le32(at + 8);
    out->w = w;
    out->h = (h < 0 ? -h : h) / heightDivisor; /* a negative height: rows from the top */
    return true;
}

/* ICO and CUR: the largest of the images it holds, PNG or bitmap. */
bool iconSize(const ImageBytes &b, Size *out)
{
    if (!b.has(0, 6) || b.le16(0) != 0 || (b.le16(2) != 1 && b.le16(2) != 2))
        return false;
    unsigned count = b.le16(4);
    if (count == 0)
        return false;
    Size largest;
    for (unsigned i = 0; i < count; i++) {
        size_t entry = 6 + 16 * (size_t)i;
        if (!b.has(entry, 16))
            return false;
        size_t at = b.le32(entry + 12);
        Size one;
        if (!pngSize(b, at, &one) && !dibSize(b, at, 2, &one))
            return false;
        if (one.w < 0 || one.h < 0)
            return false;
        if (one.pixels() >= largest.pixels())
            largest = one;
    }
    *out = largest;
    return true;
}

/* The width and height an encoded image declares, read from its header without decoding it; false for
 * a type this cannot tell (no PNG, JPEG, GIF, BMP or icon) or a header cut short. */
bool declaredSize(const unsigned char *bytes, long count, Size *out)
{
    ImageBytes b{bytes, (size_t)count};
    if (pngSize(b, 0, out) || jpegSize(b, out) || gifSize(b, out) || iconSize(b, out))
        return true;
    return b.startsWith(0, "BM", 2) && dibSize(b, 14, 1, out);
}

bool startsWithNoCase(const std::string &s, const char *prefix)
{
    size_t n = strlen(prefix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (tolower((unsigned char)s[i]) != prefix[i])
            return false;
    return true;
}

/* A file URL is ours when it names an existing file directly inside the work folder. */
bool isOwnWorkFile(const std::string &url)
{
    const char *dir = workDirMade ? tempDirText : nullptr;
    if (!dir || url.compare(0, 7, "file://") != 0)
        return false;
    std::string path = url.substr(7);
    size_t dirLen = strlen(dir);
    if (path.compare(0, dirLen, dir) != 0 || path.size() <= dirLen + 1 || path[dirLen] != '/')
        return false;
    std::string name = path.substr(dirLen + 1);
    return name.find('/') == std::string::npos && name != "." && name != ".." &&
           plat_fileExists(path.c_str());
}

/* Writes the encoded bytes over the (empty, new) file at path; false when any byte did not go out. */
bool writeWhole(const std::string &path, const wxMemoryOutputStream &encoded)
{
    const wxStreamBuffer *buffer = encoded.GetOutputStreamBuffer();
    size_t size = encoded.GetSize();
    if (!buffer || size == 0)
        return false;
    FILE *out = fopen(path.c_str(), "wb");
    if (!out)
        return false;
    bool ok = fwrite(buffer->GetBufferStart(), 1, size, out) == size;
    return fclose(out) == 0 && ok;
}

void launchBrowser(const std::string &url)
{
    char opener[1024];
    if (plat_findProgram("xdg-open", opener, sizeof opener) != 0) {
        logWarn("Cannot find xdg-open to open a web page");
        return;
    }
    char *argv[] = {(char *)"xdg-open", (char *)url.c_str(), nullptr};
    if (plat_processSpawnDetached(opener, argv) != 0)
        logWarn("Cannot start %s", opener);
}

} // namespace

const char *tolvarGetTempDir(void)
{
    return workDir();
}

const char *tolvarGetHomeDir(void)
{
    if (plat_homeDir(homeDirText, sizeof homeDirText) != 0) {
        logError("Home folder unknown or longer than %d characters", TEXT_BUFFER_SIZE - 1);
        return nullptr;
    }
    return homeDirText;
}

int tolvarOpenUrl(const char *url)
{
    if (!url) {
        logWarn("Invalid parameters");
        return -1;
    }
    std::string text(url);
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            logWarn("Refusing a web address with a control character");
            return -1;
        }
    }
    if (!startsWithNoCase(text, "http://") && !startsWithNoCase(text, "https://") && !isOwnWorkFile(text)) {
        logWarn("Refusing to open an address that is neither http nor https: %s", url);
        return -1;
    }
    /* The GUI thread starts the browser; before the application object exists, the caller does. */
    if (wxAppConsole *app = wxAppConsole::GetInstance())
        app->CallAfter([text] { launchBrowser(text); });
    else
        launchBrowser(text);
    return 0;
}

const char *tolvarImageToFile(const unsigned char *image, long byteCount)
{
    if (!image) {
        logWarn("Invalid parameters: no image");
        return nullptr;
    }
    if (byteCount != TOLVAR_LABEL_BYTES) {
        logWarn("Invalid parameters: a label image holds %d bytes, not %ld", TOLVAR_LABEL_BYTES, byteCount);
        return nullptr;
    }
    const char *dir = workDir();
    if (!dir)
        return nullptr;
    wxLogNull quiet;
    tolvarRegisterImageHandlers();
    wxString name = wxFileName::CreateTempFileName(wxString::FromUTF8(dir) + "/label");
    if (name.empty()) {
        logWarn("Cannot create a temporary image file in %s", dir);
        return nullptr;
    }
    std::string path(name.utf8_str());
    /* The image only borrows the caller's bytes: static data is never freed or written. */
    wxImage img(TOLVAR_LABEL_WIDTH, TOLVAR_LABEL_HEIGHT, const_cast<unsigned char *>(image), true);
    /* Encoded in memory and written here: the toolkit's JPEG writer does not
       report a failed write, so a full disk would pass for success. */
    wxMemoryOutputStream encoded;
    if (path.size() >= sizeof imageNameText || !img.SaveFile(encoded, wxBITMAP_TYPE_JPEG) ||
        !writeWhole(path, encoded)) {
        logWarn("Cannot write the image file %s", path.c_str());
        remove(path.c_str());
        return nullptr;
    }
    tempFiles.push_back(path);
    memcpy(imageNameText, path.c_str(), path.size() + 1);
    return imageNameText;
}

int tolvarImageFromBuffer(const unsigned char *bytes, long count, unsigned char *dest)
{
    if (!bytes || !dest)
        return -1;
    if (count <= 0 || count > TOLVAR_IMAGE_MAX_BYTES) {
        logWarn("Cannot load buffer of %ld bytes", count);
        return -1;
    }
    /* The size is checked before anything is decoded: a small file may declare an image of
       gigabytes, which the decoder would allocate and fill before any check after it. */
    Size declared;
    if (!declaredSize(bytes, count, &declared) || declared.w <= 0 || declared.h <= 0) {
        logWarn("Cannot load buffer");
        return -1;
    }
    if (declared.pixels() > MAX_IMAGE_PIXELS) {
        logWarn("Cannot load buffer: image of %lld x %lld pixels", declared.w, declared.h);
        return -1;
    }
    if (declared.framePixels > MAX_IMAGE_PIXELS) {
        logWarn("Cannot load buffer: frames of %lld pixels in all", declared.framePixels);
        return -1;
    }
    wxLogNull quiet;
    tolvarRegisterImageHandlers();
    wxMemoryInputStream in(bytes, (size_t)count);
    wxImage img;
    if (!img.LoadFile(in, wxBITMAP_TYPE_ANY) || !img.IsOk()) {
        logWarn("Cannot load buffer");
        return -1;
    }
    long w = img.GetWidth(), h = img.GetHeight();
    if (w <= 0 || h <= 0 || w * h > MAX_IMAGE_PIXELS) {
        logWarn("Cannot load buffer: image of %ld x %ld pixels", w, h);
        return -1;
    }
    if (w > h) {
        /* A landscape label: turned upright about the centre of its 300 x 200 form. */
        img.Rescale(TOLVAR_LABEL_HEIGHT, TOLVAR_LABEL_WIDTH, wxIMAGE_QUALITY_NORMAL);
        img = img.Rotate(-1.57, wxPoint(TOLVAR_LABEL_HEIGHT / 2, TOLVAR_LABEL_WIDTH / 2), true);
    }
    img.Rescale(TOLVAR_LABEL_WIDTH, TOLVAR_LABEL_HEIGHT, wxIMAGE_QUALITY_NORMAL);
    if (!img.IsOk() || !img.GetData()) {
        logWarn("Cannot load buffer");
        return -1;
    }
    memcpy(dest, img.GetData(), TOLVAR_LABEL_BYTES);
    return 0;
}

void tolvarRemoveWorkDir(void)
{
    if (!workDirMade)
        return;
    /* remove_all takes a link inside the folder away, never what it points to. */
    std::error_code ec;
    std::filesystem::remove_all(tempDirText, ec);
    if (ec)
        logWarn("Cannot remove the work folder %s: %s", tempDirText, ec.message().c_str());
}

void tolvarRemoveTempFiles(void)
{
    for (const std::string &name : tempFiles)
        remove(name.c_str()); /* a file already gone is no matter */
    tempFiles.clear();
}
