/*
 * Writes, damages and reloads settings files, then compares the bytes on disk, the log and the
 * values read back. A load turns a path into a positive id, the set and get calls work on the copy
 * in memory, and a save puts that copy on disk. A path still loaded gives back the same id, so a
 * test must free the file before a second load can show what the disk holds. Later tests reach the
 * same code through the operation table and the database layer. The tests share one temporary
 * folder, so they use different file names or remove what they made.
 */
#include "storage/settings_file.h"

#include "storage/db.h"
#include "storage/db_backend.h"
#include "tests/support/log_capture.h"
#include "tests/support/text_fields.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// TMPDIR must be set: a std::string cannot be made from the null pointer getenv would return.
std::string tempPath(const std::string &name)
{
    return std::string(getenv("TMPDIR")) + "/" + name;
}

// A file that is missing or cannot be opened gives an empty string, the same as an empty file.
// Where the difference matters the tests ask exists as well.
std::string readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string &path, const std::string &bytes)
{
    // Replaces what was there. The unnamed stream is closed at the end of the statement, so the
    // bytes are in the file when the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

bool exists(const std::string &path)
{
    return std::filesystem::exists(path);
}

/* Saves the configuration record's two keys into an encrypted file at path. */
void writeConfig(const std::string &path)
{
    // The path need not exist yet: loading a missing file gives an empty one with an id of its
    // own. A failing ASSERT in this function leaves it alone, and the calling test goes on.
    int f = ffLoadFile(path.c_str(), 1);
    ASSERT_GT(f, 0);
    ASSERT_EQ(ffSetString(f, "Main", "ConfigName", "Main"), 0);
    ASSERT_EQ(ffSetInt(f, "Main", "Version", 221), 0);
    ASSERT_EQ(ffSaveFile(f), 0);
    ffFreeFile(f);
}

// "[Main]" with its line feed takes 7 bytes, "ConfigName=Main" 16 and "Version=221" 12, which
// makes 35. The tag brings the file to 51.
TEST(EncryptedFile, ConfigRecordIsFiftyOneBytesAndLoadsBack)
{
    std::string path = tempPath("corkLedger.cfg");
    writeConfig(path);
    std::string bytes = readBytes(path);
    EXPECT_EQ(bytes.size(), 51u) << "35 bytes of text and the 16-byte tag";
    EXPECT_EQ(bytes.find("Main"), std::string::npos) << "nothing is stored in clear";

    // Exactly mode 0600: no permission for the group or others, and none to execute.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    int f = ffLoadFile(path.c_str(), 1);
    // Sections and keys are found without regard to case.
    EXPECT_STREQ(ffGetString(f, "main", "configname", "?"), "Main");
    EXPECT_EQ(ffGetInt(f, "Main", "Version", 0), 221);
    int longest = 0;
    EXPECT_EQ(ffSectionInfo(f, &longest), 1);
    // The length of "Main", without a terminating zero.
    EXPECT_EQ(longest, 4);
    ffFreeFile(f);
}

/* Every single flipped byte fails the tag; the damaged file is kept aside, not overwritten. */
TEST(EncryptedFile, AnyFlippedByteLoadsEmptyWithTheTagWarning)
{
    std::string good = tempPath("good.cfg");
    writeConfig(good);
    std::string bytes = readBytes(good);
    ASSERT_EQ(bytes.size(), 51u);
    std::string path = tempPath("flipped.cfg");
    // Goes over every byte of the file, so both the encrypted text and the tag are hit. One
    // changed bit in a byte is enough.
    for (size_t i = 0; i < bytes.size(); i++) {
        std::string damaged = bytes;
        damaged[i] = (char)(damaged[i] ^ 0x01);
        writeBytes(path, damaged);
        LogCapture log("file", LOG_ERR | LOG_WARN);
        int f = ffLoadFile(path.c_str(), 1);
        ASSERT_GT(f, 0);
        EXPECT_TRUE(log.contains("loadEncrypted: Error with auth tag (")) << "byte " << i;
        EXPECT_EQ(ffSectionInfo(f, nullptr), 0) << "byte " << i;
        // The damaged file counts as empty and unchanged, so a save right after the load writes
        // nothing and the path stays free.
        EXPECT_EQ(ffSaveFile(f), -1) << "an empty file is not changed";
        ffFreeFile(f);
        EXPECT_FALSE(exists(path));
        EXPECT_EQ(readBytes(path + ".bad"), damaged);
        // Removed so that the next round's file is again kept as ".bad". Otherwise it would get a
        // numbered name.
        remove((path + ".bad").c_str());
    }
}

TEST(EncryptedFile, KeptAsideFileSurvivesTheDefaultsWrittenNext)
{
    std::string path = tempPath("s.cfg");
    // 40 bytes are long enough to hold a tag, so the load gets as far as checking it and fails
    // there.
    writeBytes(path, std::string(40, 'x'));
    int f = ffLoadFile(path.c_str(), 1);
    ASSERT_EQ(ffSetString(f, "Main", "ConfigName", "Main"), 0);
    ASSERT_EQ(ffSaveFile(f), 0);
    ffFreeFile(f);
    EXPECT_EQ(readBytes(path + ".bad"), std::string(40, 'x'));
    // The new file is 23 bytes of text and 16 of tag. Its 39 bytes have nothing to do with the 40
    // put aside.
    EXPECT_EQ(readBytes(path).size(), strlen("[Main]\nConfigName=Main\n") + 16);
}

/* A second unreadable file does not replace the one kept aside before it. */
TEST(EncryptedFile, EarlierKeptAsideFileIsNotReplaced)
{
    std::string path = tempPath("again.cfg");
    // The names run ".bad", ".bad.2", ".bad.3", so the oldest damaged file keeps the plain name.
    for (const std::string &damaged : {std::string(40, 'a'), std::string(40, 'b'), std::string(40, 'c')}) {
        writeBytes(path, damaged);
        int f = ffLoadFile(path.c_str(), 1);
        ASSERT_GT(f, 0);
        EXPECT_EQ(ffSectionInfo(f, nullptr), 0);
        ffFreeFile(f);
        EXPECT_FALSE(exists(path));
    }
    EXPECT_EQ(readBytes(path + ".bad"), std::string(40, 'a'));
    EXPECT_EQ(readBytes(path + ".bad.2"), std::string(40, 'b'));
    EXPECT_EQ(readBytes(path + ".bad.3"), std::string(40, 'c'));
}

// Below 16 bytes there is no whole tag to check, so neither a tag error nor a decryption error may
// be logged. 15 is the longest such file.
TEST(EncryptedFile, ShorterThanATagLoadsEmptyWithoutTagWarning)
{
    for (size_t len : {0u, 1u, 15u}) {
        std::string path = tempPath("short" + std::to_string(len) + ".cfg");
        writeBytes(path, std::string(len, '\x5a'));
        LogCapture log("file", LOG_ERR | LOG_WARN);
        int f = ffLoadFile(path.c_str(), 1);
        ASSERT_GT(f, 0);
        EXPECT_EQ(ffSectionInfo(f, nullptr), 0);
        EXPECT_FALSE(log.contains("auth tag"));
        EXPECT_FALSE(log.contains("Error decrypting"));
        ffFreeFile(f);
    }
}

TEST(EncryptedFile, TagOverEmptyTextLoadsEmptyWithoutWarning)
{
    std::string path = tempPath("empty.cfg");
    int f = ffLoadFile(path.c_str(), 1);
    // Setting a value and deleting its section leaves a file that is empty but changed. An
    // untouched empty file would not be saved at all.
    ASSERT_EQ(ffSetString(f, "Gone", "k", "v"), 0);
    ASSERT_EQ(ffDeleteSection(f, "gone"), 0);
    ASSERT_EQ(ffSaveFile(f), 0);
    ffFreeFile(f);
    // No text, so the tag is all there is.
    EXPECT_EQ(readBytes(path).size(), 16u);

    LogCapture log("file", LOG_ERR | LOG_WARN);
    f = ffLoadFile(path.c_str(), 1);
    EXPECT_EQ(ffSectionInfo(f, nullptr), 0);
    EXPECT_EQ(log.text(), "");
    EXPECT_TRUE(exists(path)) << "a good file is never put aside";
    ffFreeFile(f);
}

// The text is 23 bytes, so one tag makes 39. A tag for each section would make 55.
TEST(EncryptedFile, TwoSectionsAreOneMessageWithOneTag)
{
    std::string path = tempPath("two.cfg");
    int f = ffLoadFile(path.c_str(), 1);
    ffSetString(f, "Main", "a", "1");
    ffSetString(f, "Other", "b", "2");
    ASSERT_EQ(ffSaveFile(f), 0);
    ffFreeFile(f);
    EXPECT_EQ(readBytes(path).size(), strlen("[Main]\na=1\n[Other]\nb=2\n") + 16);
    f = ffLoadFile(path.c_str(), 1);
    EXPECT_STREQ(ffSectionName(f, 0), "Main");
    EXPECT_STREQ(ffSectionName(f, 1), "Other");
    // An index past the last section gives null, which lets a caller walk the sections without
    // knowing their number.
    EXPECT_EQ(ffSectionName(f, 2), nullptr);
    EXPECT_STREQ(ffGetString(f, "Other", "b", ""), "2");
    ffFreeFile(f);
}

// The environment belongs to the whole process, so an override left set would reach the tests that
// run after. TearDown clears both variables even when an ASSERT ended the test early.
class KeyOverride : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        unsetenv("CORKLEDGER_SETTINGS_KEY");
        unsetenv("CORKLEDGER_SETTINGS_NONCE");
    }
};

// A wrong key cannot be told from a damaged file: the tag fails in both cases and the file is put
// aside.
TEST_F(KeyOverride, FileWrittenWithOneKeyReadsOnlyWithThatKey)
{
    std::string path = tempPath("keyed.cfg");
    setenv("CORKLEDGER_SETTINGS_KEY", std::string(64, 'A').c_str(), 1);
    setenv("CORKLEDGER_SETTINGS_NONCE", "00112233445566778899aabbccddeeff", 1);
    writeConfig(path);
    std::string bytes = readBytes(path);

    int f = ffLoadFile(path.c_str(), 1);
    EXPECT_STREQ(ffGetString(f, "Main", "ConfigName", ""), "Main");
    ffFreeFile(f);

    // The nonce stays as it was when the file was written, so the key alone accounts for the
    // failed tag.
    unsetenv("CORKLEDGER_SETTINGS_KEY");
    LogCapture log("file", LOG_ERR | LOG_WARN);
    f = ffLoadFile(path.c_str(), 1);
    EXPECT_EQ(ffSectionInfo(f, nullptr), 0);
    EXPECT_TRUE(log.contains("Error with auth tag"));
    ffFreeFile(f);
    // The bytes are kept as they were, so the file can still be read once the right key is back.
    EXPECT_EQ(readBytes(path + ".bad"), bytes);
}

// An override that cannot be used stops the load with 0. Falling back to the built-in key would
// make a file written with the intended key look damaged.
TEST_F(KeyOverride, MalformedOverrideIsAnErrorNotIgnored)
{
    std::string path = tempPath("m.cfg");
    // Too short, not hexadecimal, and empty. An empty variable is an error too and does not count
    // as unset.
    for (const char *bad : {"abc", "zz00000000000000000000000000000000000000000000000000000000000000", ""}) {
        setenv("CORKLEDGER_SETTINGS_KEY", bad, 1);
        LogCapture log("file", LOG_ERR);
        EXPECT_EQ(ffLoadFile(path.c_str(), 1), 0) << bad;
        EXPECT_TRUE(log.contains("CORKLEDGER_SETTINGS_KEY must hold 64 hexadecimal digits")) << bad;
    }
    unsetenv("CORKLEDGER_SETTINGS_KEY");
    // Four digits are too few for the nonce, which KeyOverride's other tests give as 32.
    setenv("CORKLEDGER_SETTINGS_NONCE", "0011", 1);
    EXPECT_EQ(ffLoadFile(path.c_str(), 1), 0);
    // The bad nonce is still set here, so this load shows that plain files do not look at the
    // overrides.
    EXPECT_GT(ffLoadFile(path.c_str(), 0), 0) << "a plain file needs no key";
}

/* A save that fails leaves the file before it whole and reports -1. */
TEST_F(KeyOverride, FailedSaveLeavesThePreviousFileReadable)
{
    std::string path = tempPath("keep.cfg");
    writeConfig(path);
    std::string before = readBytes(path);

    int f = ffLoadFile(path.c_str(), 1);
    ASSERT_EQ(ffSetInt(f, "Main", "Version", 300), 0);
    // The key is looked up again at the save and not remembered from the load, so spoiling it now
    // makes the save fail.
    setenv("CORKLEDGER_SETTINGS_KEY", "not hex", 1);
    EXPECT_EQ(ffSaveFile(f), -1);
    unsetenv("CORKLEDGER_SETTINGS_KEY");
    // Freed before the next load, which would otherwise return the copy in memory with 300 in it.
    ffFreeFile(f);
    EXPECT_EQ(readBytes(path), before);
    f = ffLoadFile(path.c_str(), 1);
    // 221 is the value on disk. The 300 from the failed save was lost with the copy in memory.
    EXPECT_EQ(ffGetInt(f, "Main", "Version", 0), 221);
    ffFreeFile(f);
}

/*
 * The bytes of a settings file, fixed: the files users have must stay readable, so a change of the cipher,
 * its mode, the tag's place, the built-in key or nonce, or of the text's layout fails here.  The expected
 * bytes were worked out apart from the program (AES-256 in EAX mode with no header, checked against the
 * mode's published vectors first).
 */
struct FileBytesCase {
    // Ends the test's name, so it may hold letters, digits and underscores but no spaces.
    const char *what;
    int encrypted;
    const char *key;   /* CORKLEDGER_SETTINGS_KEY, or null for the built-in one */
    const char *nonce; /* CORKLEDGER_SETTINGS_NONCE, or null */
    const char *hex;   /* the whole file */
};

// Built on KeyOverride so that the variables a case sets are cleared before the next case, which
// may need them unset.
class FileBytes : public KeyOverride, public ::testing::WithParamInterface<FileBytesCase>
{
};

TEST_P(FileBytes, AreExactlyTheKnownOnes)
{
    const FileBytesCase &c = GetParam();
    // A null leaves the variable unset. An empty string would not do, since it counts as a
    // malformed key.
    if (c.key)
        setenv("CORKLEDGER_SETTINGS_KEY", c.key, 1);
    if (c.nonce)
        setenv("CORKLEDGER_SETTINGS_NONCE", c.nonce, 1);
    std::string path = tempPath("known.cfg");
    int f = ffLoadFile(path.c_str(), c.encrypted);
    ASSERT_GT(f, 0);
    ASSERT_EQ(ffSetString(f, "Main", "ConfigName", "Main"), 0);
    ASSERT_EQ(ffSetInt(f, "Main", "Version", 221), 0);
    // A line feed inside the value and a backslash at its end, so the fixed bytes cover both
    // escapes.
    ASSERT_EQ(ffSetString(f, "Window", "Title", "line one\nline two\\"), 0);
    ASSERT_EQ(ffSaveFile(f), 0);
    ffFreeFile(f);
    EXPECT_EQ(testtext::hexOf(readBytes(path)), c.hex);

    /* And a file of those bytes reads back. */
    f = ffLoadFile(path.c_str(), c.encrypted);
    EXPECT_STREQ(ffGetString(f, "Window", "Title", "?"), "line one\nline two\\");
    ffFreeFile(f);
}

// All three cases store the same two sections. The escaped text is 71 bytes long, so the plain
// case has 142 hex digits and the encrypted ones, with their tag, 174.
INSTANTIATE_TEST_SUITE_P(
    Table, FileBytes,
    ::testing::Values(
        /* The text itself: "[Main]", "ConfigName=Main", "Version=221", "[Window]" and the title with its line
         * feed and backslash escaped, each line ended by a line feed. */
        FileBytesCase{
            "plain", 0, nullptr, nullptr,
            "5b4d61696e5d0a436f6e6669674e616d653d4d61696e0a56657273696f6e3d3232310a5b57696e646f775d0a"
            "5469746c653d6c696e65206f6e655c6e6c696e652074776f5c5c0a"},
        FileBytesCase{
            "builtInKey", 1, nullptr, nullptr,
            "716b9df00d90afefed9d3c4b68d07404f6a4d762552c87c332e205b923be71079f600b4c45f069d34721d92b"
            "bb2429494a825cd556a546a6e94ea5bf63d77491f3c2658374f2ed8c1f1919ec9432c58bc68ebbec8be71c"},
        FileBytesCase{
            "keyAndNonceFromTheEnvironment", 1,
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
            "f0e1d2c3b4a5968778695a4b3c2d1e0f",
            "700f567fc2865a903c106cd5ce5acb0be682f4b4be2f6f0633cdf2b9d2dec17107c3116d4063ee2b17053f29"
            "3e7fc15d17ebae1e444c482d69fce36eb4b520091a17b114a25304f7cd7564a536bc6637198880db280b01"}),
    [](const ::testing::TestParamInfo<FileBytesCase> &info) { return std::string(info.param.what); });

/*
 * A write that fails part-way (the process may write no file larger than a
 * few bytes, so the new text cannot all go out) leaves the previous file as
 * it was, reports -1 and leaves no temporary file.  The limit fails the write
 * for root too, where a read-only folder would not.
 */
TEST(SaveFailure, WriteFailingPartWayLeavesThePreviousFileWhole)
{
    std::string path = tempPath("limited.cfg");
    for (int encrypted : {1, 0}) {
        int f = ffLoadFile(path.c_str(), encrypted);
        ASSERT_EQ(ffSetString(f, "Main", "ConfigName", "Main"), 0);
        ASSERT_EQ(ffSaveFile(f), 0);
        std::string before = readBytes(path);
        // An empty file would make the comparison after the failed save prove nothing.
        ASSERT_FALSE(before.empty());

        // 64 KiB, far above the 4096 bytes that the process may write to a file in a moment.
        ASSERT_EQ(ffSetString(f, "Main", "dbName", std::string(64 * 1024, 'p').c_str()), 0);
        // By default this signal ends the process. Ignored, it lets the write fail with an error
        // that the save can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        // The soft limit alone is lowered. The hard one stays, so the process may raise the soft
        // limit again without special rights.
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The result is kept and the limit lifted before anything is checked, because the limit
        // holds for every file this process writes, including one its test output may go to.
        int result = ffSaveFile(f);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_EQ(result, -1) << (encrypted ? "encrypted" : "plain");
        ffFreeFile(f);

        EXPECT_EQ(readBytes(path), before);
        f = ffLoadFile(path.c_str(), encrypted);
        EXPECT_STREQ(ffGetString(f, "Main", "ConfigName", ""), "Main");
        // The new key must be missing altogether: a part of the long value would mean that the
        // save had reached the real file.
        EXPECT_STREQ(ffGetString(f, "Main", "dbName", "absent"), "absent");
        ffFreeFile(f);
        // A save's temporary file has a name beginning with a dot, so any such name in the folder
        // is a leftover.
        for (const auto &entry : std::filesystem::directory_iterator(getenv("TMPDIR")))
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
        // The second format starts from a missing file, as the first did.
        remove(path.c_str());
    }
}

TEST(SaveFailure, UnwritableTargetsGiveMinusOneAndLeaveNothingBehind)
{
    /* A folder that does not exist, a regular file in place of the folder, a folder in place of the file. */
    std::string notAFolder = tempPath("plainfile");
    writeBytes(notAFolder, "keep me");
    std::string folderTarget = tempPath("occupied.cfg");
    ASSERT_TRUE(std::filesystem::create_directory(folderTarget));
    // With something inside, the folder cannot be replaced by a rename, and its contents show
    // whether it was touched.
    writeBytes(folderTarget + "/inside", "x");
    for (const std::string &path : {tempPath("missing/dir/s.cfg"), notAFolder + "/s.cfg", folderTarget}) {
        for (int encrypted : {0, 1}) {
            int f = ffLoadFile(path.c_str(), encrypted);
            // A load of a path that can never be written still gives an id. The trouble shows at
            // the save.
            ASSERT_GT(f, 0);
            ASSERT_EQ(ffSetString(f, "Main", "k", "v"), 0);
            EXPECT_EQ(ffSaveFile(f), -1) << path;
            ffFreeFile(f);
        }
    }
    EXPECT_EQ(readBytes(notAFolder), "keep me");
    EXPECT_EQ(readBytes(folderTarget + "/inside"), "x");
    /* No temporary file is left beside any target. */
    for (const auto &entry : std::filesystem::directory_iterator(getenv("TMPDIR")))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

// Saving is refused when there is nothing to write, so merely opening a missing settings file does
// not create it.
TEST(SaveFailure, NothingLoadedOrSetWritesNothing)
{
    std::string path = tempPath("untouched.cfg");
    for (int encrypted : {0, 1}) {
        int f = ffLoadFile(path.c_str(), encrypted);
        EXPECT_EQ(ffSaveFile(f), -1);
        ffFreeFile(f);
        EXPECT_FALSE(exists(path));
    }
    // An id that no load has returned.
    EXPECT_EQ(ffSaveFile(987654), -1);
}

struct RoundTripValue {
    const char *what;
    std::string value;
};

// The parameter is the encrypted flag handed to ffLoadFile: 0 for plain text, 1 for encrypted.
class RoundTrip : public ::testing::TestWithParam<int>
{
};

/* Long values, line breaks and the escape character come back as they were, and add no key. */
TEST_P(RoundTrip, ValuesComeBackWholeAndAddNoKey)
{
    int encrypted = GetParam();
    // The names double as keys in the file. Written without escapes, "lineBreak" would become a
    // key "Injected" and a section "Evil", which the checks below look for. "escapeLookalike"
    // holds a real backslash followed by the letter n and must not come back as a line feed.
    std::vector<RoundTripValue> values = {
        {"long300", std::string(300, 'p')},
        {"long5000", std::string(2500, 'a') + std::string(2500, 'b')},
        {"lineBreak", "first\nInjected=1\n[Evil]\nx=y"},
        {"carriageReturn", "a\rb\r\n"},
        {"backslashes", "C:\\new\\r\\\\n\\"},
        {"escapeLookalike", "\\n is not a break"},
        {"ordinary", "Main = with = signs [and] brackets"},
    };
    std::string path = tempPath(encrypted ? "rt.cfg" : "rt.ini");
    int f = ffLoadFile(path.c_str(), encrypted);
    for (const RoundTripValue &v : values)
        ASSERT_EQ(ffSetString(f, "Main", v.what, v.value.c_str()), 0);
    ASSERT_EQ(ffSaveFile(f), 0);
    ffFreeFile(f);

    f = ffLoadFile(path.c_str(), encrypted);
    EXPECT_EQ(ffSectionInfo(f, nullptr), 1);
    for (const RoundTripValue &v : values)
        EXPECT_EQ(ffGetString(f, "Main", v.what, "?"), v.value) << v.what;
    EXPECT_STREQ(ffGetString(f, "Main", "Injected", "absent"), "absent");
    EXPECT_EQ(ffSectionExists(f, "Evil"), 0);
    ffFreeFile(f);

    // The encrypted file shows none of its text, so the layout can be checked in the plain one
    // alone.
    if (!encrypted) {
        std::string text = readBytes(path);
        EXPECT_NE(text.find("ordinary=Main = with = signs [and] brackets\n"), std::string::npos)
            << "an ordinary value is written byte for byte";
        // In the file the line break is a backslash and an n, so the whole value stays on one
        // line.
        EXPECT_NE(text.find("lineBreak=first\\nInjected=1\\n[Evil]\\nx=y\n"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param ? "encrypted" : "plain");
                         });

// Traces a hand-written file. Text before the first section goes into one with an empty name.
// Spaces and tabs around keys and values are dropped, and the repeated "key" replaces the first
// value. "[unclosed" starts no section, so TsSync still belongs to Main. The last line counts
// although no line feed ends it.
TEST(PlainFile, TrimmingCaseAndIgnoredLines)
{
    std::string path = tempPath("plain.ini");
    writeBytes(path, "orphan=before any section\n"
                     "[Main]\n"
                     "  Key \t=  first value \n"
                     "key=\tsecond value\t\r\n"
                     "no equals sign here\n"
                     "\n"
                     "[unclosed\n"
                     "TsSync=5\r\n"
                     "[Other]trailing text\n"
                     "x = 1");
    int f = ffLoadFile(path.c_str(), 0);
    ASSERT_GT(f, 0);
    EXPECT_STREQ(ffGetString(f, "", "orphan", ""), "before any section");
    EXPECT_STREQ(ffGetString(f, "MAIN", "KEY", ""), "second value");
    // The nameless section, Main and Other.
    EXPECT_EQ(ffSectionInfo(f, nullptr), 3);
    EXPECT_STREQ(ffSectionName(f, 2), "Other");
    EXPECT_EQ(ffGetInt(f, "other", "X", 0), 1);

    // Changing a key under another spelling keeps the one in the file: TsSync is saved with its
    // own capitals.
    ASSERT_EQ(ffSetInt(f, "main", "TSSYNC", 7), 0);
    ASSERT_EQ(ffSaveFile(f), 0);
    ffFreeFile(f);
    // A save writes the parsed contents, not the old lines: the ignored ones are gone, the spacing
    // is uniform and the nameless section gets the heading "[]".
    EXPECT_EQ(readBytes(path), "[]\norphan=before any section\n"
                               "[Main]\nKey=second value\nTsSync=7\n"
                               "[Other]\nx=1\n");
}

// The 250-character name is cut to 207 characters, and the section is then found under the cut
// name. The value's line of over 300 characters is not cut.
TEST(PlainFile, LongSectionNameIsCutAndLongLineIsReadWhole)
{
    std::string path = tempPath("long.ini");
    std::string value(300, 'v');
    writeBytes(path, "[" + std::string(250, 's') + "]\nk=" + value + "\n");
    int f = ffLoadFile(path.c_str(), 0);
    int longest = 0;
    EXPECT_EQ(ffSectionInfo(f, &longest), 1);
    EXPECT_EQ(longest, 207);
    EXPECT_EQ(ffGetString(f, std::string(207, 's').c_str(), "k", ""), value);
    ffFreeFile(f);
}

// The ending is recognised in capitals too. The first save writes the .cfg file and removes the
// .XML one, though no value has changed since the load. Later saves go to the .cfg file under the
// same id.
TEST(PlainFile, XmlPathIsReplacedByCfgAtTheNextSave)
{
    std::string xml = tempPath("corkLedger.XML");
    std::string cfg = tempPath("corkLedger.cfg");
    writeBytes(xml, "[Main]\nConfigName=Main\n");
    int f = ffLoadFile(xml.c_str(), 0);
    ASSERT_EQ(ffSaveFile(f), 0);
    EXPECT_FALSE(exists(xml));
    EXPECT_EQ(readBytes(cfg), "[Main]\nConfigName=Main\n");
    ffSetString(f, "Main", "Version", "221");
    ASSERT_EQ(ffSaveFile(f), 0);
    EXPECT_FALSE(exists(xml));
    EXPECT_EQ(readBytes(cfg), "[Main]\nConfigName=Main\nVersion=221\n");
    ffFreeFile(f);
}

// Ids grow with each new load, and freeing fa does not bring its number back. An id kept too long
// thus fails and cannot reach some other file. One ffFreeFile is enough even though the path was
// loaded twice: loads are not counted.
TEST(Files, SamePathSameIdAndIdsAreNeverReused)
{
    std::string a = tempPath("a.ini"), b = tempPath("b.ini");
    int fa = ffLoadFile(a.c_str(), 0);
    EXPECT_GT(fa, 0);
    EXPECT_EQ(ffLoadFile(a.c_str(), 1), fa) << "the first load's flag stays";
    int fb = ffLoadFile(b.c_str(), 0);
    EXPECT_GT(fb, fa);
    ffFreeFile(fa);
    int again = ffLoadFile(a.c_str(), 0);
    EXPECT_GT(again, fb);
    EXPECT_EQ(ffLoadFile(nullptr, 0), 0);
    ffFreeFile(again);
    ffFreeFile(fb);
    EXPECT_EQ(ffSetString(again, "Main", "k", "v"), -1) << "a freed file is no longer loaded";
}

// A number may be decimal, hexadecimal with 0x or octal with a leading 0, so "010" is 8. Text that
// is no number gives 0 and not the default. A 64-bit read that overflows stops at the largest or
// smallest value.
TEST(Values, NumbersInTheirTextForms)
{
    int f = ffLoadFile(tempPath("n.ini").c_str(), 0);
    struct {
        const char *text;
        int asInt;
        long long asInt64;
    } cases[] = {
        {"42", 42, 42},
        {"0x1F", 31, 31},
        {"010", 8, 8},
        {"  -7", -7, -7},
        {"abc", 0, 0},
        {"99999999999999999999", -1, LLONG_MAX},
        {"-99999999999999999999", 0, LLONG_MIN},
    };
    for (const auto &c : cases) {
        ffSetString(f, "N", "v", c.text);
        // The two overflowing texts have more than ten characters and are checked as 64-bit
        // numbers alone.
        if (strlen(c.text) < 10) {
            EXPECT_EQ(ffGetInt(f, "N", "v", 99), c.asInt) << c.text;
        }
        EXPECT_EQ(ffGetInt64(f, "N", "v", 99), c.asInt64) << c.text;
    }
    // An empty value is treated like a missing key: both give the caller's default.
    ffSetString(f, "N", "empty", "");
    EXPECT_EQ(ffGetInt(f, "N", "empty", 5), 5);
    EXPECT_EQ(ffGetInt64(f, "N", "missing", 6), 6);
    EXPECT_EQ(ffGetFloat(f, "N", "missing", 1.25f), 1.25f);

    // 2.5 has an exact binary form, so it comes back equal after being written with six decimals.
    ffSetFloat(f, "N", "f", 2.5f);
    EXPECT_STREQ(ffGetString(f, "N", "f", ""), "2.500000");
    EXPECT_EQ(ffGetFloat(f, "N", "f", 0), 2.5f);
    ffSetInt64(f, "N", "big", 1234567890123LL);
    EXPECT_STREQ(ffGetString(f, "N", "big", ""), "1234567890123");
    ffSetInt(f, "N", "neg", -3);
    EXPECT_STREQ(ffGetString(f, "N", "neg", ""), "-3");
    ffFreeFile(f);
}

TEST(Values, BoolsEnumsAndDeletes)
{
    int f = ffLoadFile(tempPath("b.ini").c_str(), 0);
    struct {
        const char *text;
        int expected;
    } bools[] = {{"0", 0},  {"OFF", 0}, {"no", 0},     {"Disable", 0}, {"false", 0}, {"1", 1},
                 {"on", 1}, {"YES", 1}, {"enable", 1}, {"True", 1},    {"maybe", 7}, {"", 7}};
    // The default is 7, which is neither of the two answers. A word that is not recognised, or an
    // empty value, therefore cannot pass for a real result.
    for (const auto &b : bools) {
        ffSetString(f, "S", "b", b.text);
        EXPECT_EQ(ffGetBool(f, "S", "b", 7), b.expected) << b.text;
    }
    // The null ends the list. The result is the position of the matching word, so "GREEN" gives 1
    // whatever its case, and a word not in the list gives the default.
    const char *words[] = {"red", "green", "blue", nullptr};
    ffSetString(f, "S", "colour", "GREEN");
    EXPECT_EQ(ffGetEnum(f, "S", "colour", -1, words), 1);
    ffSetString(f, "S", "colour", "violet");
    EXPECT_EQ(ffGetEnum(f, "S", "colour", -1, words), -1);

    EXPECT_EQ(ffDeleteKey(f, "s", "COLOUR"), 0);
    EXPECT_STREQ(ffGetString(f, "S", "colour", "gone"), "gone");
    // Deleting a key that is already gone is reported as a failure.
    EXPECT_EQ(ffDeleteKey(f, "S", "colour"), -1);
    // The section is still there because it holds the key "b" from the loop above.
    EXPECT_EQ(ffSectionExists(f, "s"), 1);
    EXPECT_EQ(ffDeleteSection(f, "S"), 0);
    EXPECT_EQ(ffSectionExists(f, "S"), 0);
    EXPECT_EQ(ffDeleteSection(f, "S"), -1);
    EXPECT_EQ(ffDeleteSection(f, nullptr), -1);
    EXPECT_EQ(ffSetString(f, nullptr, "k", "v"), -1);
    EXPECT_EQ(ffSetString(f, "S", "k", nullptr), -1);
    ffFreeFile(f);
}

// Where both files have a key the second file's value wins. Keys and sections found in one file
// alone are kept, so k becomes 2, keep stays and New is added.
TEST(Values, MergeReadsTheOtherFileIntoTheFirst)
{
    std::string a = tempPath("m1.ini"), b = tempPath("m2.ini");
    writeBytes(a, "[Main]\nk=1\nkeep=yes\n");
    writeBytes(b, "[Main]\nk=2\n[New]\nn=3\n");
    int f = ffMergeFile(a.c_str(), b.c_str());
    EXPECT_STREQ(ffGetString(f, "Main", "k", ""), "2");
    EXPECT_STREQ(ffGetString(f, "Main", "keep", ""), "yes");
    EXPECT_STREQ(ffGetString(f, "New", "n", ""), "3");
    ffFreeFile(f);
}

/* Whatever the levels, no value read from or stored in the file reaches the log. */
TEST(Privacy, NoValueIsEverLogged)
{
    LogCapture log("file", LOG_ERR | LOG_WARN | LOG_INFO | LOG_TRACE);
    std::string path = tempPath("secret.cfg");
    int f = ffLoadFile(path.c_str(), 1);
    ffSetString(f, "Main", "Password", "hunter2-secret");
    ASSERT_EQ(ffSaveFile(f), 0);
    ffFreeFile(f);
    f = ffLoadFile(path.c_str(), 1);
    EXPECT_STREQ(ffGetString(f, "Main", "Password", ""), "hunter2-secret");
    ffFreeFile(f);
    // Key names are logged. Finding one shows that the capture works at the lowest level, without
    // which the missing value below would prove nothing.
    EXPECT_TRUE(log.contains("Key = Password"));
    EXPECT_FALSE(log.contains("hunter2"));
}

/* The database layer reaches the file through the operation table of type 0. */
TEST(Backend, OperationTableFillsTheSettingsSlotsOnly)
{
    dbOps ops;
    // Cleared first, so that a slot ffInitOps does not fill is null and can be told from a filled
    // one.
    memset(&ops, 0, sizeof ops);
    ASSERT_EQ(ffInitOps(&ops), 0);
    EXPECT_TRUE(ops.OpenDb && ops.CommitDb && ops.CloseDb && ops.SetNum && ops.SetNum64 && ops.SetFloat &&
                ops.SetString && ops.FindIndex && ops.Delete && ops.GetNum && ops.GetNum64 && ops.GetFloat &&
                ops.GetString && ops.IndexInfo && ops.IndexName);
    // These slots stay null for a settings file, so a caller must check a slot before it calls
    // through it.
    EXPECT_FALSE(ops.SetBlob || ops.GetBlob || ops.reserved17 || ops.Add || ops.Update || ops.StartChange ||
                 ops.EndFind || ops.GetColumns || ops.Prepare || ops.Step || ops.Finalize || ops.FindAll ||
                 ops.NextRow);

    std::string path = tempPath("ops.cfg");
    dbBackHandle h = ops.OpenDb(path.c_str(), 1);
    ASSERT_NE(h, 0);
    fieldDesc version;
    memset(&version, 0, sizeof version);
    strcpy(version.name, "Version");
    EXPECT_EQ(ops.SetNum(h, "Main", &version, 221), 0);
    // FindIndex answers 1 for a section that is there and 0 for one that is not, ignoring case.
    EXPECT_EQ(ops.FindIndex(h, "", &version, "MAIN"), 1);
    EXPECT_EQ(ops.GetNum(h, "Main", &version, 0), 221);
    // Without a field there is no key to look up, and the default comes back.
    EXPECT_EQ(ops.GetNum(h, "Main", nullptr, 5), 5);
    int longest = 0;
    EXPECT_EQ(ops.IndexInfo(h, "", &version, nullptr, 0, &longest), 1);
    EXPECT_STREQ(ops.IndexName(h, 0), "Main");
    EXPECT_EQ(ops.CommitDb(h), 0);
    // Deleted after the commit and closed without another one, so the deletion must not reach the
    // disk.
    EXPECT_EQ(ops.Delete(h, "", &version, "Main"), 0);
    EXPECT_EQ(ops.FindIndex(h, "", &version, "Main"), 0);
    EXPECT_EQ(ops.CloseDb(h), 0);
    // 19 bytes of text and the tag: what the commit wrote, with Main still in it.
    EXPECT_EQ(readBytes(path).size(), strlen("[Main]\nVersion=221\n") + 16);
}

/* The configuration record with a chained block, stored and found again through the layer. */
TEST(Backend, ConfigRecordThroughTheDatabaseLayer)
{
    // Room for the 20 characters that Max_len allows and a terminating zero. The fields point at
    // these variables, which must live as long as the handle since a find writes into them.
    char configName[21] = "Main";
    int version = 221;
    char user[21] = "alice";
    tuple config, account;
    memset(&config, 0, sizeof config);
    memset(&account, 0, sizeof account);
    fieldDesc versionField;
    memset(&versionField, 0, sizeof versionField);
    strcpy(config.tableName, "config");
    strcpy(config.firstField.name, "ConfigName");
    config.firstField.Etype = ET_STRING;
    config.firstField.pValue = configName;
    config.firstField.Max_len = 20;
    // The fields of a block form a list through next. The cleared structures end it with a null.
    config.firstField.next = &versionField;
    strcpy(versionField.name, "Version");
    versionField.Etype = ET_INT;
    versionField.pValue = &version;
    strcpy(account.firstField.name, "Username");
    account.firstField.Etype = ET_STRING;
    account.firstField.pValue = user;
    account.firstField.Max_len = 20;

    std::string path = tempPath("layer.cfg");
    ASSERT_EQ(db_init(), 0);
    int h = db_open(path.c_str(), &config, DB_TYPE_SETTINGS, 1);
    ASSERT_GE(h, 0);
    // Returns the index of the new block. The tuple given to db_open is block 0.
    ASSERT_EQ(db_extendTuple(h, &account), 1);
    EXPECT_EQ(db_findEntry(h, -1), -1) << "a first run finds no record";
    ASSERT_GE(db_addEntry(h, -1), 0);
    ASSERT_EQ(db_close(h, 1), 0);
    // One section for both blocks, named by the value of the first field. The account's Username
    // is stored in it beside the configuration's own keys.
    EXPECT_EQ(readBytes(path).size(), strlen("[Main]\nConfigName=Main\nVersion=221\nUsername=alice\n") + 16);

    // Emptied so that the values checked below must come from the file. configName keeps "Main",
    // as the find goes by it.
    version = 0;
    strcpy(user, "");
    h = db_open(path.c_str(), &config, DB_TYPE_SETTINGS, 1);
    ASSERT_GE(h, 0);
    // The account block has to be added again after each open and before the find, or Username
    // would not be read.
    ASSERT_EQ(db_extendTuple(h, &account), 1);
    ASSERT_EQ(db_findEntry(h, -1), 0);
    EXPECT_EQ(version, 221);
    EXPECT_STREQ(user, "alice");
    db_close(h, 0);
}

} // namespace

namespace
{

/* A one-field settings record: the section "Main". */
struct NameRecord {
    // The tuple points at this array inside the same object, so a copied record would still use
    // the original's name. Keep each record where it was made.
    char name[21] = "Main";
    tuple t;
    NameRecord()
    {
        memset(&t, 0, sizeof t);
        strcpy(t.firstField.name, "ConfigName");
        t.firstField.Etype = ET_STRING;
        t.firstField.pValue = name;
        t.firstField.Max_len = 20;
    }
};

/* One way a settings file can exist and still be unreadable. */
struct Unreadable {
    const char *what;
    bool needsNonRoot; /* a mode the superuser reads anyway */
    // Called with a path at which nothing exists yet.
    void (*make)(const std::string &path);
};

/* What lies at path: the kind of entry and what it holds, to tell whether it was touched. */
std::string describe(const std::string &path)
{
    std::error_code ec;
    // Looks at the entry itself and does not follow a link, so a link that leads back to itself
    // can still be described.
    auto st = std::filesystem::symlink_status(path, ec);
    if (std::filesystem::is_symlink(st))
        return "link to " + std::filesystem::read_symlink(path, ec).string();
    // Expects the file "inside" that the folder case puts there. Its contents show that the folder
    // was left alone.
    if (std::filesystem::is_directory(st))
        return "folder holding " + readBytes(path + "/inside");
    std::string bytes;
    // Lends the file read permission to look at it, then takes it away. That gives the old mode
    // back just because such a file had no read permission to begin with.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read,
                                 std::filesystem::perm_options::add);
    bytes = readBytes(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read,
                                 std::filesystem::perm_options::remove);
    return "file holding " + bytes;
}

// Opening the looping link fails because it points at itself. The folder is there but has no bytes
// to give as a file.
const Unreadable unreadables[] = {
    {"mode 000", true,
     [](const std::string &path) {
         writeBytes(path, "settings of another run");
         std::filesystem::permissions(path, std::filesystem::perms::none);
     }},
    {"a folder in its place", false,
     [](const std::string &path) {
         std::filesystem::create_directory(path);
         writeBytes(path + "/inside", "x");
     }},
    {"a link that loops", false,
     [](const std::string &path) { std::filesystem::create_symlink(path, path); }},
};

} // namespace

/* A settings file that is there but cannot be read is said so in the log and is never written over: not by
 * a save of the file, not by the database layer's closing save, which reports the failure. */
TEST(UnreadableFile, IsLoggedAndNeverWrittenOver)
{
    // Numbers the paths, so that no case or format meets the remains of the one before.
    int n = 0;
    for (const Unreadable &u : unreadables) {
        if (u.needsNonRoot && geteuid() == 0) {
            /* The superuser reads a mode-000 file: the other kinds stand in for it. */
            continue;
        }
        for (int encrypted : {0, 1}) {
            std::string path = tempPath("unreadable" + std::to_string(n++) + ".cfg");
            u.make(path);
            std::string before = describe(path);
            LogCapture log("file", LOG_ERR | LOG_WARN);
            int f = ffLoadFile(path.c_str(), encrypted);
            ASSERT_GT(f, 0) << u.what;
            EXPECT_TRUE(log.contains("Cannot read settings file " + path + ": ")) << u.what << log.text();
            EXPECT_EQ(ffSectionInfo(f, nullptr), 0) << u.what;
            // Gives the save something to write. Without a change it would return -1 for that
            // reason alone and prove nothing about the unreadable file.
            ASSERT_EQ(ffSetString(f, "Main", "Version", "221"), 0);
            EXPECT_EQ(ffSaveFile(f), -1) << u.what;
            ffFreeFile(f);
            EXPECT_EQ(describe(path), before) << u.what;
            EXPECT_FALSE(exists(path + ".bad")) << u.what << ": left where it is";

            NameRecord rec;
            ASSERT_EQ(db_init(), 0);
            // The layer opens such a file and accepts a record without complaint, so the caller
            // learns of the failure from db_close.
            int h = db_open(path.c_str(), &rec.t, DB_TYPE_SETTINGS, encrypted);
            ASSERT_GE(h, 0);
            ASSERT_GE(db_addEntry(h, -1), 0);
            EXPECT_EQ(db_close(h, 1), -1) << u.what;
            EXPECT_EQ(describe(path), before) << u.what;
        }
    }
}

/* A save that cannot even start its file (the folder is missing, not a folder, or read-only) says why,
 * and the database layer's closing save fails. */
TEST(SaveFailure, AFolderThatTakesNoFileIsLoggedAndFailsTheClose)
{
    std::string notAFolder = tempPath("plain");
    writeBytes(notAFolder, "x");
    std::string readOnly = tempPath("readonly");
    std::filesystem::create_directory(readOnly);
    // The owner may list and enter the folder but not create files in it.
    std::filesystem::permissions(readOnly,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::vector<std::string> paths = {tempPath("missing/s.cfg"), notAFolder + "/s.cfg"};
    if (geteuid() != 0) /* the superuser writes into a read-only folder */
        paths.push_back(readOnly + "/s.cfg");
    for (const std::string &path : paths) {
        NameRecord rec;
        LogCapture log("file", LOG_ERR | LOG_WARN);
        ASSERT_EQ(db_init(), 0);
        int h = db_open(path.c_str(), &rec.t, DB_TYPE_SETTINGS, 1);
        ASSERT_GE(h, 0);
        // The record is accepted in memory, so the missing folder is first noticed when the close
        // tries to save.
        ASSERT_GE(db_addEntry(h, -1), 0);
        EXPECT_EQ(db_close(h, 1), -1) << path;
        EXPECT_TRUE(log.contains("Cannot save settings file " + path + ": ")) << path << log.text();
        EXPECT_FALSE(exists(path));
    }
    /* Closing with a save that has nothing to write is no failure. */
    NameRecord rec;
    // No record was added. ffSaveFile gives -1 for an untouched file, but the layer's close must
    // not pass that on as an error.
    int h = db_open(tempPath("missing/s.cfg").c_str(), &rec.t, DB_TYPE_SETTINGS, 1);
    ASSERT_GE(h, 0);
    EXPECT_EQ(db_close(h, 1), 0);
    // Write permission is given back so that the folder can be cleared away afterwards.
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
}

/* A record's key names its section: line breaks, brackets and backslashes in it plant no section or key
 * of their own and come back as they were. */
TEST_P(RoundTrip, SectionNamesComeBackWholeAndAddNoSection)
{
    int encrypted = GetParam();
    std::string path = tempPath("sections.cfg");
    // The first name, written as it is, would open a section Main with a Version key. The others
    // try a carriage return, a backslash before an n, and brackets that would end the heading too
    // early.
    const std::string names[] = {"evil\n[Main]\nVersion=1", "cr\rlf\n", "back\\slash\\n", "a]b[c]", "]"};
    int f = ffLoadFile(path.c_str(), encrypted);
    for (const std::string &name : names)
        ASSERT_EQ(ffSetString(f, name.c_str(), "k", name.c_str()), 0);
    ASSERT_EQ(ffSaveFile(f), 0);
    ffFreeFile(f);

    f = ffLoadFile(path.c_str(), encrypted);
    int longest = 0;
    EXPECT_EQ(ffSectionInfo(f, &longest), (int)std::size(names));
    for (int i = 0; i < (int)std::size(names); i++) {
        // Checked before use, since a std::string cannot be made from null.
        ASSERT_NE(ffSectionName(f, i), nullptr);
        // Sections come back in the order in which they were first set.
        EXPECT_EQ(std::string(ffSectionName(f, i)), names[i]);
        EXPECT_STREQ(ffGetString(f, names[i].c_str(), "k", "?"), names[i].c_str());
    }
    EXPECT_EQ(ffSectionExists(f, "Main"), 0);
    EXPECT_STREQ(ffGetString(f, "Main", "Version", "none"), "none");
    ffFreeFile(f);
}

/* Temporary files that killed saves of this file left behind go at its next save; those of other files
 * and names not made by a save stay. */
TEST(SaveFailure, StaleTemporaryFilesOfThisFileAreClearedAtTheNextSave)
{
    std::string dir = tempPath("settings");
    std::filesystem::create_directory(dir);
    // The form of a save's temporary name: a dot, the file's name, another dot and six letters or
    // digits.
    const char *stale[] = {".s.cfg.Ab3xY9", ".s.cfg.000000", ".s.cfg.zzzzzz"};
    // Each name misses that form in one way: another file's name, five characters in place of six,
    // something after the six, no leading dot, and a hyphen among the six.
    const char *kept[] = {".other.cfg.Ab3xY9", ".s.cfg.Ab3xY", ".s.cfg.Ab3xY9.bak", "s.cfg.Ab3xY9",
                          ".s.cfg.ab-xy9"};
    for (const char *name : stale)
        writeBytes(dir + "/" + name, "half a save");
    for (const char *name : kept)
        writeBytes(dir + "/" + name, "someone else's");
    // The name fits the form, as "folder" has six letters, but a save's leftover is a regular
    // file, so this must stay.
    std::filesystem::create_directory(dir + "/.s.cfg.folder");

    std::string path = dir + "/s.cfg";
    int f = ffLoadFile(path.c_str(), 1);
    ASSERT_EQ(ffSetString(f, "Main", "k", "v"), 0);
    ASSERT_EQ(ffSaveFile(f), 0);
    ffFreeFile(f);
    for (const char *name : stale)
        EXPECT_FALSE(exists(dir + "/" + name)) << name;
    for (const char *name : kept)
        EXPECT_EQ(readBytes(dir + "/" + name), "someone else's") << name;
    EXPECT_TRUE(exists(dir + "/.s.cfg.folder"));
    int files = 0;
    // The comparison adds 1 for a match, so the total counts the saved file itself.
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        files += entry.path().filename() == "s.cfg";
    EXPECT_EQ(files, 1);
}

/* The highest resident size of this process so far, in kilobytes. */
long peakKilobytes()
{
    struct rusage use;
    getrusage(RUSAGE_SELF, &use);
    return use.ru_maxrss;
}

/* A file larger than any settings file is neither read nor parsed nor decrypted: it is said so, kept aside
 * as an undecryptable one is, and the defaults saved next go into a new file.  One of the largest size
 * still loads. */
TEST(UnreadableFile, AFileLargerThanAnySettingsIsKeptAsideUnread)
{
    // The limit itself is allowed, as the last part of the test shows, so the smallest refused
    // file is one byte larger.
    const struct {
        const char *what;
        long long bytes;
    } cases[] = {
        {"one byte too many", FF_MAX_FILE_BYTES + 1},
        {"a gigabyte", 1LL << 30},
    };
    // Taken before the first load, so that the growth measured at the end covers all four.
    const long before = peakKilobytes();
    int n = 0;
    for (const auto &c : cases) {
        for (int encrypted : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (encrypted ? ", encrypted" : ", plain"));
            std::string path = tempPath("huge" + std::to_string(n++) + ".cfg");
            writeBytes(path, "[Main]\nConfigName=Huge\n");
            // Lengthening the file this way stores no data on most file systems, so the gigabyte
            // costs next to no disk space.
            ASSERT_EQ(truncate(path.c_str(), (off_t)c.bytes), 0); /* the rest reads as zero bytes */
            LogCapture log("file", LOG_ERR | LOG_WARN);
            int f = ffLoadFile(path.c_str(), encrypted);
            ASSERT_GT(f, 0);
            EXPECT_TRUE(log.contains("Cannot read settings file " + path + ": larger than 1048576 bytes"))
                << log.text();
            EXPECT_FALSE(log.contains("auth tag")) << "nothing was decrypted";
            EXPECT_EQ(ffSectionInfo(f, nullptr), 0);
            EXPECT_FALSE(exists(path));
            std::error_code ec;
            // On an error file_size returns -1 converted to its unsigned type, which matches
            // neither size, so a missing ".bad" file fails here too.
            EXPECT_EQ((long long)std::filesystem::file_size(path + ".bad", ec), c.bytes) << "kept aside";
            ASSERT_EQ(ffSetString(f, "Main", "ConfigName", "Main"), 0);
            EXPECT_EQ(ffSaveFile(f), 0) << "the defaults go into a new file";
            ffFreeFile(f);
            EXPECT_TRUE(exists(path));
            remove((path + ".bad").c_str());
        }
    }
    // Reading the gigabyte into memory even once would raise the peak by about 1,048,576
    // kilobytes. The 16,384 allowed leave room for the test's own work.
    EXPECT_LT(peakKilobytes() - before, 16 * 1024) << "kilobytes taken by files never read";

    std::string largest = tempPath("largest.cfg");
    writeBytes(largest, "[Main]\nConfigName=Largest\n");
    ASSERT_EQ(truncate(largest.c_str(), FF_MAX_FILE_BYTES), 0);
    int f = ffLoadFile(largest.c_str(), 0);
    // The zero bytes that fill the file up to the limit must not disturb the lines before them.
    EXPECT_STREQ(ffGetString(f, "Main", "ConfigName", "?"), "Largest");
    ffFreeFile(f);
    EXPECT_TRUE(exists(largest));
}

/* Only the file itself decides: merging another file that cannot be read leaves the first one savable. */
TEST(UnreadableFile, AnUnreadableMergedFileDoesNotStopTheSave)
{
    std::string other = tempPath("other.cfg");
    std::filesystem::create_directory(other);
    std::string path = tempPath("merged.cfg");
    // The id stands for the first path, and a save goes there. The folder in the second place adds
    // nothing.
    int f = ffMergeFile(path.c_str(), other.c_str());
    ASSERT_GT(f, 0);
    ASSERT_EQ(ffSetString(f, "Main", "k", "v"), 0);
    EXPECT_EQ(ffSaveFile(f), 0);
    ffFreeFile(f);
    EXPECT_TRUE(exists(path));
}

/* A save really killed part-way (by the file-size limit's signal) leaves its temporary file; the next save
 * of the file clears it, so they never pile up. */
TEST(SaveFailure, TemporaryFilesOfKilledSavesGoAtTheNextSave)
{
    std::string dir = tempPath("killed");
    std::filesystem::create_directory(dir);
    std::string path = dir + "/s.cfg";
    // Counts everything except the finished file, whatever it is called.
    auto leftovers = [&] {
        int n = 0;
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            n += entry.path().filename() != "s.cfg";
        return n;
    };
    enum { KILLS = 3 };
    for (int i = 0; i < KILLS; i++) {
        // The save is made in a child process, as the signal ends the process that writes.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // An earlier test may have set this signal to be ignored, and a child inherits that.
            // The write would then fail with an error and the child would live on.
            signal(SIGXFSZ, SIG_DFL);
            struct rlimit small = {4096, 4096};
            int f = ffLoadFile(path.c_str(), 1);
            ffSetString(f, "Main", "big", std::string(64 * 1024, 'p').c_str());
            // Set after the load and right before the save, so that the save's own write is what
            // runs into it.
            setrlimit(RLIMIT_FSIZE, &small);
            ffSaveFile(f);
            // _exit leaves without running the parent's exit handlers or writing out copied output
            // buffers a second time.
            _exit(0); /* not reached: the write past the limit ends the process */
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        // Each save clears the leftovers before it writes, so even one that is then killed removes
        // its predecessor's file. Otherwise the count would rise to 3.
        EXPECT_EQ(leftovers(), 1) << "after kill " << i + 1 << ": the latest killed save's file only";
    }

    // None of the killed saves put a file at path, so this load starts empty and the save below is
    // the first to finish.
    int f = ffLoadFile(path.c_str(), 1);
    ASSERT_EQ(ffSetString(f, "Main", "k", "v"), 0);
    ASSERT_EQ(ffSaveFile(f), 0);
    ffFreeFile(f);
    EXPECT_EQ(leftovers(), 0);
    EXPECT_TRUE(exists(path));
}
