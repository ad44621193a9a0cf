/*
 * corkLedger's entry: joins the cellar logic to the GUI bridge.  The cellar
 * links no toolkit, so what only the GUI side can give it (the slot-0
 * plug-in guiMain, the home folder, the browser, the label-image helpers,
 * the splash screen's line)
 * is handed over as hooks before the application object starts appMain.
 */
#include "cellar/app_main.h"
#include "gui/bridge/bridge_utils.h"
#include "gui/bridge/gui_app.h"
#include "gui/bridge/gui_main.h"
#include "gui/frame/main_frame.h"
#include "gui/views/list_dialog.h"
#include "gui/views/record_dialog.h"

#include <cstdlib>

namespace
{

/* The program's windows: the main window, the record dialogs and the list dialogs. */
class ProgramWindows : public WindowFactory
{
  public:
    GraphWindow *CreateGraphWindow(const GraphWindowSetup &setup) override
    {
        return createMainWindow(setup);
    }
    RecordDialog *CreateRecordDialog(const RecordDialogSetup &setup) override
    {
        return createRecordDialog(setup);
    }
    ListDialog *CreateListDialog(const ListDialogSetup &setup) override
    {
        return createListDialog(setup);
    }
};

} // namespace

int main(int argc, char **argv)
{
    /* Every window is drawn with cairo.  Left alone, GDK loads the OpenGL driver at start only to choose
     * its visuals: about 50 MB of the process and part of its start.  A setting the user made wins. */
    setenv("GDK_GL", "disable", 0);

    cellarHooks hooks = {};
    hooks.guiInit = tolvarGuiInit;
    hooks.homeDir = tolvarGetHomeDir;
    hooks.openUrl = tolvarOpenUrl;
    hooks.imageToFile = tolvarImageToFile;
    hooks.imageFromBuffer = tolvarImageFromBuffer;
    hooks.removeTempFiles = tolvarRemoveTempFiles;
    hooks.startNotice = guiApp_startNotice;
    cellarSetHooks(&hooks);

    static ProgramWindows windows;
    guiApp_setWindowFactory(&windows);
    guiApp_setInstallPrefix(CORKLEDGER_INSTALL_PREFIX);
    guiAppConfig config = {appMain, "corkLedger", 0};
    return guiApp_run(argc, argv, config);
}
