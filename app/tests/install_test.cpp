/*
 * The install of this build, as a desktop program has it: `cmake --install`
 * into a staging folder (DESTDIR) or under another prefix puts the program in
 * bin/, the shipped data files in the data folder the program looks in for
 * that prefix, a desktop entry in share/applications and the icon in the
 * freedesktop icon folders.  The installed program, started under an X server
 * of its own on the test's HOME (drive_installed.sh), shows its splash picture
 * and its window icon from the installed data folder, and ends with File, Exit.
 */
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

/* A PNG's width and height from its header, "WxH"; empty for anything else. */
std::string pngSize(const std::string &path)
{
    const std::string bytes = readFile(path);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return "";
    auto word = [&](size_t at) {
        unsigned long v = 0;
        for (size_t i = at; i < at + 4; i++)
            v = v << 8 | (unsigned char)bytes[i];
        return std::to_string(v);
    };
    return word(16) + "x" + word(20);
}

bool haveProgram(const char *name)
{
    char path[4096];
    return plat_findProgram(name, path, sizeof path) == 0;
}

/* What drive_installed.sh saw of the program installed under `root`. */
std::string driveInstalled(const std::string &root)
{
    const std::string out = std::string(getenv("TMPDIR")) + "/drive_installed.out";
    fs::remove(out);
    runProgram("sh", {XVFB_SCREEN, "1280x1024x24", "/bin/sh", DRIVE_INSTALLED, root + "/bin/corkLedger"}, 120000,
               out.c_str());
    return readFile(out);
}

class Install : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        for (const char *tool : {"xdotool", "xprop", "desktop-file-validate"})
            if (!haveProgram(tool))
                GTEST_SKIP() << tool << " is not installed (scripts/deps installs it)";
        tmp = getenv("TMPDIR");
    }

    /* Every installed file in its place, with the content it was installed from. */
    void expectInstalledUnder(const std::string &root)
    {
        struct stat st;
        ASSERT_EQ(stat((root + "/bin/corkLedger").c_str(), &st), 0) << root;
        EXPECT_TRUE(st.st_mode & S_IXUSR);
        int dataFiles = 0;
        for (const fs::directory_entry &shipped : fs::directory_iterator(SOURCE_DIR "/data")) {
            const std::string name = shipped.path().filename().string();
            EXPECT_EQ(readFile(root + "/share/corkLedger/" + name), readFile(shipped.path().string()))
                << name;
            dataFiles++;
        }
        EXPECT_GE(dataFiles, 6);
        const std::string entry = root + "/share/applications/corkLedger.desktop";
        ASSERT_TRUE(fs::exists(entry));
        EXPECT_TRUE(runProgram("desktop-file-validate", {entry}, 30000)) << "the desktop entry is not valid";
        EXPECT_NE(readFile(entry).find("\nExec=corkLedger\n"), std::string::npos);
        EXPECT_NE(readFile(entry).find("\nIcon=corkLedger\n"), std::string::npos);
        for (const char *size : {"16x16", "32x32", "48x48", "64x64"})
            EXPECT_EQ(pngSize(root + "/share/icons/hicolor/" + size + "/apps/corkLedger.png"), size);
    }

    std::string tmp;
};

/* The two ways a packager or a user installs, and where each puts the files. */
TEST_F(Install, PutsTheProgramItsDataItsDesktopEntryAndItsIconsInTheirFolders)
{
    struct Case {
        const char *what;
        std::vector<std::string> command;
        std::string root;
    };
    const Case cases[] = {
        {"a staged install (DESTDIR) under the configured prefix",
         {"DESTDIR=" + tmp + "/stage", CMAKE_COMMAND, "--install", BUILD_DIR},
         tmp + "/stage" + INSTALL_PREFIX},
        {"an install under another prefix",
         {CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", tmp + "/elsewhere"},
         tmp + "/elsewhere"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(runProgram("env", c.command, 120000)) << "the install failed";
        expectInstalledUnder(c.root);
    }
}

/* The installed program finds its files in the installed data folder: with the folder there it shows the
 * splash picture and the icon's every size; with the folder gone it has neither (unless the configured
 * prefix holds an install of its own, which it then falls back on). */
TEST_F(Install, TheInstalledProgramShowsItsSplashPictureAndIconFromTheInstalledDataFolder)
{
    const std::string root = tmp + "/elsewhere";
    ASSERT_TRUE(runProgram("env", {CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", root}, 120000));
    const std::string splash = "splash " + pngSize(SOURCE_DIR "/data/splash.png") + "\n";
    ASSERT_NE(splash, "splash \n");

    std::string said = driveInstalled(root);
    EXPECT_NE(said.find(splash), std::string::npos) << said;
    EXPECT_NE(said.find("icons 16 32 48 64\n"), std::string::npos) << said;
    EXPECT_NE(said.find("status 0\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("left no"), std::string::npos) << said;

    fs::rename(root + "/share/corkLedger", root + "/share/moved");
    const bool fallback = fs::exists(INSTALL_PREFIX "/share/corkLedger/splash.png");
    said = driveInstalled(root);
    EXPECT_EQ(said.find(splash) != std::string::npos, fallback) << said;
    EXPECT_EQ(said.find("icons 16 32 48 64\n") != std::string::npos, fallback) << said;
    EXPECT_NE(said.find("status 0\n"), std::string::npos) << said;
}

} // namespace
