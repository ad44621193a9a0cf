#include "gui/bridge/bridge_utils.h"

#include "platform/platform.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/mstream.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace
{

class WxEnvironment : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        ASSERT_TRUE(wxInitialize());
    }
    void TearDown() override
    {
        wxUninitialize();
    }
};

[[maybe_unused]] ::testing::Environment *const wxEnv = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

/* An image whose left half is red and right half blue, encoded in the given type. */
std::vector<unsigned char> halvesImage(int w, int h, wxBitmapType type)
{
    wxImage img(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            x < w / 2 ? img.SetRGB(x, y, 255, 0, 0) : img.SetRGB(x, y, 0, 0, 255);
    if (!wxImage::FindHandler(type))
        wxInitAllImageHandlers();
    wxMemoryOutputStream out;
    EXPECT_TRUE(img.SaveFile(out, type));
    std::vector<unsigned char> bytes(out.GetSize());
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

/* Mostly red (1), mostly blue (2) or neither (0) at a pixel of a label image. */
int colourAt(const std::vector<unsigned char> &label, int x, int y)
{
    const unsigned char *p = &label[(size_t)(y * TOLVAR_LABEL_WIDTH + x) * 3];
    if (p[0] > 180 && p[2] < 80)
        return 1;
    if (p[2] > 180 && p[0] < 80)
        return 2;
    return 0;
}

struct ConversionCase {
    const char *what;
    int width, height;
    bool turned;
};

void PrintTo(const ConversionCase &c, std::ostream *os)
{
    *os << c.width << " x " << c.height;
}

class ImageFromBuffer : public ::testing::TestWithParam<ConversionCase>
{
};

/* The result is always a whole 200 x 300 label; only a landscape one is turned. */
TEST_P(ImageFromBuffer, ScalesAndTurnsOnlyLandscape)
{
    const ConversionCase &c = GetParam();
    std::vector<unsigned char> jpeg = halvesImage(c.width, c.height, wxBITMAP_TYPE_JPEG);
    std::vector<unsigned char> label(TOLVAR_LABEL_BYTES + 16, 0xAB);
    ASSERT_EQ(tolvarImageFromBuffer(jpeg.data(), (long)jpeg.size(), label.data()), 0);
    for (size_t i = TOLVAR_LABEL_BYTES; i < label.size(); i++)
        ASSERT_EQ(label[i], 0xAB) << "wrote past the 180000 bytes of the label";

    int topLeft = colourAt(label, 20, 20), topRight = colourAt(label, 180, 20);
    int bottomLeft = colourAt(label, 20, 280), bottomRight = colourAt(label, 180, 280);
    if (c.turned) {
        /* A quarter turn clockwise: the left half of the picture is now on top. */
        EXPECT_EQ(topLeft, 1);
        EXPECT_EQ(topRight, 1);
        EXPECT_EQ(bottomLeft, 2);
        EXPECT_EQ(bottomRight, 2);
    } else {
        EXPECT_EQ(topLeft, 1);
        EXPECT_EQ(bottomLeft, 1);
        EXPECT_EQ(topRight, 2);
        EXPECT_EQ(bottomRight, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ImageFromBuffer,
                         ::testing::Values(ConversionCase{"landscape", 400, 300, true},
                                           ConversionCase{"portrait", 300, 400, false},
                                           ConversionCase{"square", 300, 300, false},
                                           ConversionCase{"label", 200, 300, false}),
                         [](const ::testing::TestParamInfo<ConversionCase> &info) {
                             return std::string(info.param.what);
                         });

TEST(ImageFromBufferFormats, PngAndBmpDecodeToo)
{
    for (wxBitmapType type : {wxBITMAP_TYPE_PNG, wxBITMAP_TYPE_BMP}) {
        std::vector<unsigned char> bytes = halvesImage(100, 150, type);
        std::vector<unsigned char> label(TOLVAR_LABEL_BYTES);
        ASSERT_EQ(tolvarImageFromBuffer(bytes.data(), (long)bytes.size(), label.data()), 0) << type;
        EXPECT_EQ(colourAt(label, 20, 150), 1) << type;
        EXPECT_EQ(colourAt(label, 180, 150), 2) << type;
    }
}

/* Bytes that are no image leave the destination as it was. */
TEST(ImageFromBufferRefusals, GarbageAndBadArgumentsGiveMinusOne)
{
    LogCapture log("guiMain", LOG_ERR | LOG_WARN);
    std::vector<unsigned char> label(TOLVAR_LABEL_BYTES, 0x5A);
    const unsigned char garbage[] = "this is no image of any kind, just text";
    EXPECT_EQ(tolvarImageFromBuffer(garbage, sizeof garbage, label.data()), -1);
    EXPECT_TRUE(log.contains("tolvarImageFromBuffer: Cannot load buffer"));

    std::vector<unsigned char> jpeg = halvesImage(400, 300, wxBITMAP_TYPE_JPEG);
    EXPECT_EQ(tolvarImageFromBuffer(jpeg.data(), 40, label.data()), -1) << "a cut-off file";
    EXPECT_EQ(tolvarImageFromBuffer(jpeg.data(), 0, label.data()), -1);
    EXPECT_EQ(tolvarImageFromBuffer(jpeg.data(), -5, label.data()), -1);
    EXPECT_EQ(tolvarImageFromBuffer(jpeg.data(), TOLVAR_IMAGE_MAX_BYTES + 1L, label.data()), -1);
    for (unsigned char b : label)
        ASSERT_EQ(b, 0x5A);

    log.clear();
    EXPECT_EQ(tolvarImageFromBuffer(nullptr, 10, label.data()), -1);
    EXPECT_EQ(tolvarImageFromBuffer(jpeg.data(), (long)jpeg.size(), nullptr), -1);
    EXPECT_EQ(log.text(), "") << "a null argument is refused without a log line";
}

void putBe32(std::vector<unsigned char> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + (size_t)i] = (unsigned char)(v >> (24 - 8 * i));
}

void putLe(std::vector<unsigned char> &b, size_t at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        b[at + (size_t)i] = (unsigned char)(v >> (8 * i));
}

uint32_t crc32Of(const unsigned char *p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

/* A real 1 x 1 GIF (two-colour table, one frame); the toolkit writes no GIF of a true-colour image. */
std::vector<unsigned char> tinyGif()
{
    return {'G', 'I',  'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0,   0,
            0,   0x2C, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 0x01, 0,    0x3B};
}

/* A small real image whose header is made to declare w x h pixels (a PNG's header checksum is made
 * to match, so the file is well formed up to its short pixel data). */
std::vector<unsigned char> declaring(wxBitmapType type, uint32_t w, uint32_t h)
{
    if (type == wxBITMAP_TYPE_ICO) {
        std::vector<unsigned char> png = declaring(wxBITMAP_TYPE_PNG, w, h);
        std::vector<unsigned char> ico = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0};
        ico.resize(22, 0);
        putLe(ico, 14, (uint32_t)png.size(), 4);
        putLe(ico, 18, 22, 4);
        ico.insert(ico.end(), png.begin(), png.end());
        return ico;
    }
    std::vector<unsigned char> b = type == wxBITMAP_TYPE_GIF ? tinyGif() : halvesImage(8, 8, type);
    switch (type) {
    case wxBITMAP_TYPE_PNG:
        putBe32(b, 16, w);
        putBe32(b, 20, h);
        putBe32(b, 29, crc32Of(&b[12], 17));
        break;
    case wxBITMAP_TYPE_JPEG:
        for (size_t i = 2; i + 9 < b.size(); i++) {
            if (b[i] == 0xFF && b[i + 1] == 0xC0) {
                b[i + 5] = (unsigned char)(h >> 8), b[i + 6] = (unsigned char)h;
                b[i + 7] = (unsigned char)(w >> 8), b[i + 8] = (unsigned char)w;
                break;
            }
        }
        break;
    case wxBITMAP_TYPE_GIF:
        putLe(b, 6, w, 2);
        putLe(b, 8, h, 2);
        break;
    default: /* BMP */
        putLe(b, 18, w, 4);
        putLe(b, 22, h, 4);
        break;
    }
    return b;
}

struct OversizedCase {
    const char *what;
    wxBitmapType type;
    uint32_t w, h;
};

/* An image that declares more pixels than a label may have is refused on its header's word, before any
 * of it is decoded; the refusal names the size. */
TEST(ImageFromBufferRefusals, OversizedImagesAreRefusedBeforeDecoding)
{
    const OversizedCase cases[] = {
        {"PNG", wxBITMAP_TYPE_PNG, 100000, 100000},
        {"PNG beyond 2^31", wxBITMAP_TYPE_PNG, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"PNG of sides within bounds", wxBITMAP_TYPE_PNG, 10000, 10000},
        {"JPEG", wxBITMAP_TYPE_JPEG, 65000, 65000},
        {"GIF", wxBITMAP_TYPE_GIF, 65535, 65535},
        {"BMP", wxBITMAP_TYPE_BMP, 100000, 100000},
        {"icon holding a PNG", wxBITMAP_TYPE_ICO, 100000, 100000},
    };
    for (const OversizedCase &c : cases) {
        std::vector<unsigned char> bytes = declaring(c.type, c.w, c.h);
        std::vector<unsigned char> label(TOLVAR_LABEL_BYTES, 0x5A);
        LogCapture log("guiMain", LOG_ERR | LOG_WARN);
        EXPECT_EQ(tolvarImageFromBuffer(bytes.data(), (long)bytes.size(), label.data()), -1) << c.what;
        std::string size = std::to_string(c.w) + " x " + std::to_string(c.h) + " pixels";
        EXPECT_TRUE(log.contains("Cannot load buffer: image of " + size)) << c.what << ": " << log.text();
        EXPECT_EQ(label[0], 0x5A) << c.what;
    }
}

/* The 1 x 1 GIF with its one frame moved to (left, top) and made w x h: the screen stays 1 x 1. */
std::vector<unsigned char> gifFrame(unsigned left, unsigned top, unsigned w, unsigned h)
{
    std::vector<unsigned char> b = tinyGif();
    putLe(b, 20, left, 2);
    putLe(b, 22, top, 2);
    putLe(b, 24, w, 2);
    putLe(b, 26, h, 2);
    return b;
}

/* The highest resident size of this process so far, in kilobytes. */
long peakKilobytes()
{
    struct rusage use;
    getrusage(RUSAGE_SELF, &use);
    return use.ru_maxrss;
}

/* A GIF is as large as the frames it holds, whatever its screen says: a frame beyond the screen, or many
 * frames, are measured before anything is decoded (the decoder sizes the picture by its frames and keeps
 * every one of them), so none of these takes memory or stops at a toolkit check. */
TEST(ImageFromBufferRefusals, GifFramesBeyondTheScreenAreMeasuredBeforeDecoding)
{
    std::vector<unsigned char> twoFrames = gifFrame(0, 0, 8000, 8000);
    std::vector<unsigned char> second(twoFrames.begin() + 19, twoFrames.end() - 1); /* the frame again */
    twoFrames.insert(twoFrames.end() - 1, second.begin(), second.end());
    const struct {
        const char *what;
        std::vector<unsigned char> bytes;
        const char *said;
    } cases[] = {
        {"a 35-byte file with a 20000 x 20000 frame", gifFrame(0, 0, 20000, 20000),
         "image of 20000 x 20000 pixels"},
        {"the largest frame a GIF can hold", gifFrame(0, 0, 65535, 65535), "image of 65535 x 65535 pixels"},
        {"a small frame far from the screen", gifFrame(60000, 50000, 2, 3), "image of 60002 x 50003 pixels"},
        {"two frames that fit one by one", twoFrames, "frames of 128000000 pixels in all"},
    };
    const long before = peakKilobytes();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> label(TOLVAR_LABEL_BYTES, 0x5A);
        LogCapture log("guiMain", LOG_ERR | LOG_WARN);
        EXPECT_EQ(tolvarImageFromBuffer(c.bytes.data(), (long)c.bytes.size(), label.data()), -1);
        EXPECT_TRUE(log.contains(std::string("Cannot load buffer: ") + c.said)) << log.text();
        EXPECT_EQ(label[0], 0x5A);
    }
    EXPECT_LT(peakKilobytes() - before, 64 * 1024) << "kilobytes taken by refused images";

    /* A frame that fits the limit but not the screen still decodes, into a label. */
    std::vector<unsigned char> fits = gifFrame(0, 0, 40, 60), label(TOLVAR_LABEL_BYTES);
    EXPECT_EQ(tolvarImageFromBuffer(fits.data(), (long)fits.size(), label.data()), 0);
}

/* Within the limit, every listed type still decodes; a header cut short is no image. */
TEST(ImageFromBufferFormats, HeadersWithinTheLimitDecode)
{
    for (wxBitmapType type : {wxBITMAP_TYPE_GIF, wxBITMAP_TYPE_ICO, wxBITMAP_TYPE_JPEG}) {
        std::vector<unsigned char> bytes = type == wxBITMAP_TYPE_GIF ? tinyGif() : halvesImage(32, 32, type);
        std::vector<unsigned char> label(TOLVAR_LABEL_BYTES);
        EXPECT_EQ(tolvarImageFromBuffer(bytes.data(), (long)bytes.size(), label.data()), 0) << type;
        EXPECT_EQ(tolvarImageFromBuffer(bytes.data(), 5, label.data()), -1) << type;
    }
}

std::vector<unsigned char> stripedLabel()
{
    std::vector<unsigned char> label(TOLVAR_LABEL_BYTES);
    for (size_t i = 0; i < label.size(); i++)
        label[i] = (unsigned char)((i / 600) % 2 ? 200 : 30);
    return label;
}

TEST(ImageToFile, TwoDistinctJpegsInTheWorkFolderBothRemoved)
{
    std::vector<unsigned char> label = stripedLabel();
    const char *first = tolvarImageToFile(label.data(), TOLVAR_LABEL_BYTES);
    ASSERT_NE(first, nullptr);
    std::string a = first;
    const char *second = tolvarImageToFile(label.data(), TOLVAR_LABEL_BYTES);
    ASSERT_NE(second, nullptr);
    std::string b = second;
    EXPECT_NE(a, b);

    std::string dir = tolvarGetTempDir();
    for (const std::string &name : {a, b}) {
        EXPECT_EQ(name.compare(0, dir.size() + 1, dir + "/"), 0) << name << " lies inside " << dir;
        wxImage img;
        ASSERT_TRUE(img.LoadFile(wxString::FromUTF8(name.c_str()), wxBITMAP_TYPE_JPEG)) << name;
        EXPECT_EQ(img.GetWidth(), TOLVAR_LABEL_WIDTH);
        EXPECT_EQ(img.GetHeight(), TOLVAR_LABEL_HEIGHT);
    }

    tolvarRemoveTempFiles();
    EXPECT_FALSE(plat_fileExists(a.c_str()));
    EXPECT_FALSE(plat_fileExists(b.c_str()));

    const char *kept = tolvarImageToFile(label.data(), TOLVAR_LABEL_BYTES);
    ASSERT_NE(kept, nullptr);
    std::string c = kept;
    tolvarRemoveTempFiles();
    tolvarRemoveTempFiles(); /* nothing left to delete */
    EXPECT_FALSE(plat_fileExists(c.c_str()));
}

TEST(ImageToFile, FailureGivesNoName)
{
    std::vector<unsigned char> label = stripedLabel();
    EXPECT_EQ(tolvarImageToFile(nullptr, TOLVAR_LABEL_BYTES), nullptr);
    EXPECT_EQ(tolvarImageToFile(label.data(), 1000), nullptr);

    /* A work folder that has gone away: nothing can be written, no name comes back. */
    std::string dir = tolvarGetTempDir();
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    EXPECT_EQ(tolvarImageToFile(label.data(), TOLVAR_LABEL_BYTES), nullptr);
}

/*
 * A JPEG whose bytes cannot all be written (the process may write no file
 * larger than a few bytes) is a failure: no name comes back and no cut-off
 * file is left in the work folder.
 */
TEST(ImageToFile, WriteFailingPartWayGivesNoNameAndLeavesNoFile)
{
    std::vector<unsigned char> label = stripedLabel();
    std::string dir = tolvarGetTempDir();
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const char *name = tolvarImageToFile(label.data(), TOLVAR_LABEL_BYTES);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(name, nullptr) << name;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        ADD_FAILURE() << "left behind: " << entry.path();

    /* Nothing was listed for removal either; the next image works as before. */
    const char *next = tolvarImageToFile(label.data(), TOLVAR_LABEL_BYTES);
    ASSERT_NE(next, nullptr);
    tolvarRemoveTempFiles();
    EXPECT_FALSE(plat_fileExists(next));
}

TEST(Folders, WorkFolderIsPrivateAndStaysTheSame)
{
    const char *dir = tolvarGetTempDir();
    ASSERT_NE(dir, nullptr);
    std::string first = dir;
    std::string tmp = getenv("TMPDIR");
    EXPECT_EQ(first.compare(0, tmp.size() + 1, tmp + "/"), 0);
    struct stat st;
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(first, tolvarGetTempDir());
}

/* The work folder goes with all it holds; a link in it goes, never what the link names. */
TEST(Folders, WorkFolderIsRemovedWithItsFilesButNotWhatItsLinksName)
{
    std::string dir = tolvarGetTempDir();
    std::vector<unsigned char> label = stripedLabel();
    ASSERT_NE(tolvarImageToFile(label.data(), TOLVAR_LABEL_BYTES), nullptr);
    std::ofstream(dir + "/tolvar500.dot") << "digraph { \"Chateau Secret\"; }\n";
    std::filesystem::create_directory(dir + "/inner");
    std::string outside = std::string(getenv("TMPDIR")) + "/outside.txt";
    std::ofstream(outside) << "keep me";
    std::filesystem::create_symlink(outside, dir + "/link");
    std::filesystem::create_directory_symlink(getenv("TMPDIR"), dir + "/inner/up");

    tolvarRemoveWorkDir();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir)));
    EXPECT_TRUE(plat_fileExists(outside.c_str()));
    tolvarRemoveWorkDir(); /* nothing left to remove */
    tolvarRemoveTempFiles();
}

TEST(Folders, HomeFollowsTheEnvironmentAndTooLongIsRefused)
{
    const char *home = tolvarGetHomeDir();
    ASSERT_NE(home, nullptr);
    EXPECT_STREQ(home, getenv("HOME"));

    std::string saved = home;
    std::string longHome = "/" + std::string(600, 'h');
    setenv("HOME", longHome.c_str(), 1);
    EXPECT_EQ(tolvarGetHomeDir(), nullptr) << "a path is refused, never cut";
    setenv("HOME", saved.c_str(), 1);
}

/* A stand-in xdg-open on PATH that writes its arguments to a file. */
class OpenUrl : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        binDir_ = std::string(getenv("TMPDIR")) + "/bin";
        ASSERT_EQ(mkdir(binDir_.c_str(), 0700), 0);
        outFile_ = binDir_ + "/args.txt";
        std::string script = binDir_ + "/xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << outFile_
                              << ".part\"\nmv \"" << outFile_ << ".part\" \"" << outFile_ << "\"\n";
        ASSERT_EQ(chmod(script.c_str(), 0700), 0);
        std::string path = binDir_ + ":" + getenv("PATH");
        setenv("PATH", path.c_str(), 1);
    }

    /* Lets the GUI thread's queue run, then waits (bounded) for the stand-in to finish. */
    std::string launchedWith()
    {
        if (wxAppConsole *app = wxAppConsole::GetInstance())
            app->ProcessPendingEvents();
        for (int i = 0; i < 500 && !plat_fileExists(outFile_.c_str()); i++)
            plat_sleepMs(20);
        std::ifstream in(outFile_);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        remove(outFile_.c_str());
        return all;
    }

    std::string binDir_, outFile_;
};

TEST_F(OpenUrl, WebAddressReachesTheBrowserAsOneArgument)
{
    const char *url = "https://wines.example/wines/Chateau Margaux; rm -rf $(x) 2015 ";
    EXPECT_EQ(tolvarOpenUrl(url), 0);
    EXPECT_EQ(launchedWith(), std::string("1\n") + url + "\n");
}

TEST_F(OpenUrl, OnlyHttpHttpsAndOwnWorkFilesAreOpened)
{
    LogCapture log("guiMain", LOG_ERR | LOG_WARN);
    for (const char *bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://host/x", "-a", "",
                            "http://host/\nsecond line"}) {
        EXPECT_EQ(tolvarOpenUrl(bad), -1) << bad;
    }
    EXPECT_EQ(tolvarOpenUrl(nullptr), -1);
    EXPECT_TRUE(log.contains("Refusing"));

    std::string dir = tolvarGetTempDir();
    std::string page = dir + "/tolvar500.htm";
    std::ofstream(page) << "<html></html>";
    EXPECT_EQ(tolvarOpenUrl(("file://" + dir + "/../" + "tolvar500.htm").c_str()), -1);
    EXPECT_EQ(tolvarOpenUrl(("file://" + dir + "/missing.htm").c_str()), -1);
    EXPECT_EQ(tolvarOpenUrl(("file://" + page).c_str()), 0);
    EXPECT_EQ(launchedWith(), "1\nfile://" + page + "\n");

    EXPECT_EQ(tolvarOpenUrl("HTTP://host/page"), 0);
    EXPECT_EQ(launchedWith(), "1\nHTTP://host/page\n");
}

} // namespace
