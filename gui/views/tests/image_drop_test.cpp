/*
 * Label images dropped on a record dialog's image field under Xvfb: real
 * PNG and JPEG files written into the test's own folder.
 */
#include "gui/views/image_drop.h"

#include "gui/views/record_dialog.h"
#include "gui/views/tests/form_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/toolkit_env.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/bmpbuttn.h>

namespace
{

/* An image whose left half is red and right half blue. */
std::string writeImage(const char *name, int width, int height, wxBitmapType type)
{
    wxImage img(width, height);
    img.SetRGB(wxRect(0, 0, width / 2, height), 255, 0, 0);
    // The right part takes width - width / 2 columns, so an odd width leaves no gap: 5 columns
    // become 2 red and 3 blue.
    img.SetRGB(wxRect(width / 2, 0, width - width / 2, height), 0, 0, 255);
    std::string path = std::string(getenv("TMPDIR")) + "/" + name;
    EXPECT_TRUE(img.SaveFile(wxString::FromUTF8(path), type));
    return path;
}

// Works with margins instead of pure 255 and 0, because JPEG coding and resizing shift the
// colours.
bool reddish(const wxImage &img, int x, int y)
{
    return img.GetRed(x, y) > 180 && img.GetBlue(x, y) < 80;
}
bool bluish(const wxImage &img, int x, int y)
{
    return img.GetBlue(x, y) > 180 && img.GetRed(x, y) < 80;
}

// Builds a record dialog over a tuple with one added field, a label image filled with 0x33, and
// calls the button's drop target directly, so no drag has to be simulated. Grey 0x33 is neither
// reddish nor bluish, which tells the stored image from a dropped one. An image from shown() does
// not follow later drops; call it again.
class Drop : public FormTest
{
  protected:
    void SetUp() override
    {
        FormTest::SetUp();
        rec.addImage("Label", TUPLE_LABEL_IMAGE_BYTES, 0x33);
        dialog = new guiDialog(nullptr, handle(), &rec.t, 0x0805, wxID_ANY, "Drop", nullptr,
                               wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
        dialog->SetEventIds(RecordEventIds{{EV_CLOSE}});
        button = dynamic_cast<wxBitmapButton *>(dialog->FindWindow(10017));
        ASSERT_NE(button, nullptr);
        // The button owns its drop target, so the fixture just borrows the pointer. Both asserts
        // come after dialog is set, because TearDown runs even when SetUp fails and dereferences
        // it.
        target = static_cast<DnDFile *>(button->GetDropTarget());
        ASSERT_NE(target, nullptr);
    }
    void TearDown() override
    {
        dialog->Destroy();
        // Destroy() queues a top-level window for deletion; the idle pass deletes it now, while
        // the framework handle and rec, both given to the dialog, still exist.
        wxTheApp->ProcessIdle();
        FormTest::TearDown();
    }
    bool drop(std::vector<std::string> paths)
    {
        wxArrayString names;
        for (const std::string &p : paths)
            names.Add(wxString::FromUTF8(p));
        return target->OnDropFiles(10, 10, names);
    }
    wxImage shown()
    {
        return button->GetBitmapLabel().ConvertToImage();
    }

    FormRecord rec;
    guiDialog *dialog = nullptr;
    wxBitmapButton *button = nullptr;
    DnDFile *target = nullptr;
};

TEST_F(Drop, ImagesBecomeUprightLabels)
{
    const struct {
        const char *name;
        int width, height;
        wxBitmapType type;
        bool turned;
    } cases[] = {
        {"portrait.png", 60, 90, wxBITMAP_TYPE_PNG, false},
        {"portrait.jpg", 120, 400, wxBITMAP_TYPE_JPEG, false},
        {"square.png", 100, 100, wxBITMAP_TYPE_PNG, false},
        {"landscape.jpg", 400, 300, wxBITMAP_TYPE_JPEG, true},
        {"wide.png", 1000, 100, wxBITMAP_TYPE_PNG, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(drop({writeImage(c.name, c.width, c.height, c.type)}));
        wxImage img = shown();
        EXPECT_EQ(img.GetWidth(), 200);
        EXPECT_EQ(img.GetHeight(), 300);
        // After a turn the colours meet at y = 150, so rows 60 and 240 lie in different halves,
        // and either turning direction passes.
        if (c.turned) {
            /* a quarter turn puts the halves above each other */
            EXPECT_TRUE((reddish(img, 100, 60) && bluish(img, 100, 240)) ||
                        (bluish(img, 100, 60) && reddish(img, 100, 240)));
        } else {
            // With its proportions kept, portrait.jpg (120 by 400) would be just 90 wide at height
            // 300, columns 55 to 144 if centred; red at 40 and blue at 160 therefore show that the
            // picture fills the label's width.
            EXPECT_TRUE(reddish(img, 40, 150));
            EXPECT_TRUE(bluish(img, 160, 150));
        }
    }
}

// The content decides, not the name: a text file called notes.png is refused just as a missing
// file is.
TEST_F(Drop, AFileThatIsNoImageChangesNothing)
{
    std::string path = std::string(getenv("TMPDIR")) + "/notes.png";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("not a picture at all\n", f);
    fclose(f);
    LogCapture log("guiMain", LOG_WARN);
    EXPECT_FALSE(drop({path}));
    EXPECT_FALSE(drop({std::string(getenv("TMPDIR")) + "/missing.png"}));
    EXPECT_TRUE(log.contains("Cannot load " + path));
    EXPECT_EQ(shown().GetRed(0, 0), 0x33) << "the button keeps the stored image";
    clickButton(dialog, wxID_OK);
    EXPECT_EQ(rec.field(1)->bChanged, 0) << "no change to write";
    EXPECT_EQ(((unsigned char *)rec.field(1)->pValue)[0], 0x33);
}

TEST_F(Drop, SeveralFilesTakeTheFirst)
{
    LogCapture log("guiMain", LOG_WARN);
    EXPECT_TRUE(drop(
        {writeImage("a.png", 50, 80, wxBITMAP_TYPE_PNG), writeImage("b.png", 80, 50, wxBITMAP_TYPE_PNG)}));
    EXPECT_TRUE(log.contains("Can only handle one file at a time"));
    EXPECT_TRUE(reddish(shown(), 40, 150)) << "the first file, not turned";
}

TEST_F(Drop, CancelKeepsTheTuplesBytesOkWritesTheLabel)
{
    ASSERT_TRUE(drop({writeImage("one.png", 60, 90, wxBITMAP_TYPE_PNG)}));
    ASSERT_TRUE(drop({writeImage("two.png", 90, 60, wxBITMAP_TYPE_PNG)}))
        << "a second drop replaces the first";
    // Neither button takes the dialog down here, so one dialog serves both clicks: Cancel leaves
    // the dropped label pending, and the later OK still writes it.
    clickButton(dialog, wxID_CANCEL);
    unsigned char *bytes = (unsigned char *)rec.field(1)->pValue;
    for (int i : {0, 90000, TUPLE_LABEL_IMAGE_BYTES - 1})
        EXPECT_EQ(bytes[i], 0x33);
    clickButton(dialog, wxID_OK);
    EXPECT_EQ(rec.field(1)->bChanged, 1);
    EXPECT_EQ(rec.field(1)->dispWidth, TUPLE_LABEL_IMAGE_BYTES);
    wxImage img = shown();
    EXPECT_EQ(memcmp(rec.field(1)->pValue, img.GetData(), TUPLE_LABEL_IMAGE_BYTES), 0);
    std::vector<Answer> a = answers();
    // No earlier answers() call has emptied the log, so both answers arrive together in click
    // order: 0 for Cancel, 1 for OK.
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].value, 0);
    EXPECT_EQ(a[1].value, 1);
}

/* A named pipe, or a link to one, dropped as a label is refused at once: nothing writes to it, so an open
 * or a read that waited would hold the window for ever.  A link to a real image still loads. */
TEST_F(Drop, OnlyARegularFileIsReadAndAPipeIsNeverWaitedOn)
{
    const std::string dir = getenv("TMPDIR");
    const std::string image = writeImage("real.png", 60, 90, wxBITMAP_TYPE_PNG);
    // mkfifo() and symlink() fail on a name already taken, so the test needs a folder without
    // these files.
    ASSERT_EQ(mkfifo((dir + "/pipe.png").c_str(), 0600), 0);
    ASSERT_EQ(symlink((dir + "/pipe.png").c_str(), (dir + "/to pipe.png").c_str()), 0);
    ASSERT_EQ(symlink(image.c_str(), (dir + "/to real.png").c_str()), 0);
    LogCapture log("guiMain", LOG_WARN);
    for (const char *name : {"pipe.png", "to pipe.png"}) {
        EXPECT_FALSE(drop({dir + "/" + name})) << name;
        // The message names the path as dropped: for the link that is the link's own name, not the
        // pipe it leads to.
        EXPECT_TRUE(log.contains("Cannot load " + dir + "/" + name)) << name;
    }
    EXPECT_EQ(shown().GetRed(0, 0), 0x33) << "the button keeps the stored image";
    EXPECT_TRUE(drop({dir + "/to real.png"}));
    EXPECT_TRUE(reddish(shown(), 40, 150));
}

} // namespace
