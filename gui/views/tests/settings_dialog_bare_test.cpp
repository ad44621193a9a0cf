/*
 * The Preferences dialog where its button images are missing (no data/
 * beside this test program): the pages come without up and down buttons,
 * everything else works.
 */
#include "gui/views/settings_dialog.h"

#include "gui/bridge/gui_app.h"
#include "gui/views/tests/cellar_wine.h"
#include "gui/views/tests/settings_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/toolkit_env.h"

#include <wx/button.h>

#include <numeric>

namespace
{

TEST_F(PrefsTest, MissingImagesLeaveThePagesWithoutArrows)
{
    ASSERT_TRUE(guiApp_dataFile("dropbuth.png").empty()) << "this program must not find the images";
    std::vector<int> all(28);
    std::iota(all.begin(), all.end(), 1);
    form = all;
    LogCapture log("guiMain", LOG_ERR | LOG_WARN);
    open(cellarWine());
    EXPECT_TRUE(log.contains("SettingsDialog: Could not load bitmaps")) << log.text();
    EXPECT_FALSE(dialog->HasMoveButtons());
    for (int id = SETTINGS_LIST_UP_BASE + 1; id <= SETTINGS_FORM_DOWN_BASE + 28; id++)
        EXPECT_EQ(arrow(id), nullptr) << id;

    /* The boxes, the renames and their locks are all there. */
    EXPECT_EQ(label(SETTINGS_LIST_CHECK_BASE + 1), "Display Name");
    EXPECT_FALSE(check(SETTINGS_LIST_CHECK_BASE + 1)->IsEnabled());
    EXPECT_FALSE(check(SETTINGS_FORM_CHECK_BASE + 2)->IsEnabled());
    EXPECT_NE(dynamic_cast<wxButton *>(dialog->FindWindow(SETTINGS_FORM_RENAME_BASE + 4)), nullptr);
    click(SETTINGS_LIST_CHECK_BASE + 4);
    EXPECT_EQ(dialog->WorkingColumnOrder()[3], -4);
    EXPECT_TRUE(listChanged);
    click(SETTINGS_FORM_CHECK_BASE + 2); /* ignored */
    EXPECT_FALSE(formChanged);
}

} // namespace
