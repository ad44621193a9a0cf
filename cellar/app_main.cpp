/*
 * appMain: the application record, the wine schema and the start of the
 * framework, in that order, on the main thread before any other thread
 * exists.  Each step that fails is logged under "appMain" and makes the
 * result non-zero, so the application object never waits for a framework
 * thread that was not started.
 */
#include "cellar/app_main.h"

#include "cellar/app_control.h"
#include "cellar/cellar_hooks.h"
#include "cellar/entry_fsm.h"
#include "cellar/group_fsm.h"
#include "cellar/plugin_standins.h"
#include "cellar/wine_schema.h"
#include "cloud/cloud_plugin.h"
#include "cloud/sync_fsm.h"
#include "framework/log.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Gathers what the program needs from its surroundings and passes it on before the framework loop
// starts. The home folder, from a hook or the platform, leads to the settings path and is also
// what the schema is built from. The filled record is then copied in parts to the cloud code and
// the framework, so both must be configured before the plug-ins register. The record's strings are
// borrowed pointers, many of them into static buffers here. One function stops short of the loop,
// so that a caller can drive the plug-ins itself, and appMain adds the loop.
LOG_MODULE("corkLedger", LOG_ERR | LOG_WARN);

applicationInfo appInfo;

namespace
{

// Static storage starts zeroed, so until cellarSetHooks is called every hook is null and the
// fallbacks apply.
cellarHooks hooks;
// The three path fields of appInfo and the framework's configuration all point at this one buffer,
// so a write here changes them all.
char configPath[APP_PATH_SIZE];
char layoutTool[APP_PATH_SIZE];
char homeBuffer[APP_PATH_SIZE];

/* The settings file: the reverse-domain identifier with ".cfg", in its own folder. */
const char *const SETTINGS_FOLDER = "corkLedger";
const char *const SETTINGS_FILE = "org.corkledger.corkLedger.cfg";

/* Slot 0 when the GUI gives none: guiMain's name and range, no actions. */
int guiStandInInit(void)
{
    static const standInDef gui = {"guiMain", 2000, 52, 1, -1, -1, -1, -1};
    return registerStandIn(&gui) ? 0 : -1;
}

/* "$XDG_CONFIG_HOME/corkLedger/<file>", or "~/.config/corkLedger/<file>"; the folder made 0700. */
int buildConfigPath(const char *home)
{
    // Only an absolute value counts: unset, empty or relative, it gives way to .config under the
    // home folder.
    const char *xdg = getenv("XDG_CONFIG_HOME");
    char folder[APP_PATH_SIZE];
    int n = xdg && xdg[0] == '/' ? snprintf(folder, sizeof folder, "%s/%s", xdg, SETTINGS_FOLDER)
                                 : snprintf(folder, sizeof folder, "%s/.config/%s", home, SETTINGS_FOLDER);
    // snprintf returns the length the whole text needs, so with 512 bytes a result of 511 still
    // fits and 512 means the path was cut.
    if (n < 0 || (size_t)n >= sizeof folder)
        return -1;
    n = snprintf(configPath, sizeof configPath, "%s/%s", folder, SETTINGS_FILE);
    if (n < 0 || (size_t)n >= sizeof configPath)
        return -1;
    // A folder that cannot be made only logs a warning: the path stays set and the start goes on.
    if (plat_makeDirs(folder) < 0)
        logWarnAs("appMain", "Cannot make the settings folder %s: %s", folder, strerror(errno));
    return 0;
}

int fillAppInfo(const char *home)
{
    memset(&appInfo, 0, sizeof appInfo);
    appInfo.welcomeText = "Welcome to Tolvar corkLedger!";
    appInfo.productName = "Tolvar corkLedger";
    appInfo.productDescription = "A Wine Cellar Database";
    appInfo.version = 221;
    appInfo.defaultColMask = 0x845F;
    appInfo.graphMode = 2;
    /* The layout tool by absolute path from PATH, never one in the working directory. */
    if (plat_findProgram("dot", layoutTool, sizeof layoutTool) != 0)
        layoutTool[0] = '\0';
    appInfo.layoutToolPath = layoutTool;
    const char *cloudUrl = getenv("CORKLEDGER_CLOUD_URL");
    appInfo.cloudBaseUrl = cloudUrl ? cloudUrl : "";
    appInfo.cloudSyncInfoPath = "wineSyncInfo.php";
    appInfo.cloudDeletePath = "mobile/winedelete.php";
    appInfo.cloudInsertPath = "mobile/wineinsert5.php";
    appInfo.cloudUpdatePath = "mobile/wineupdate5.php";
    // These callbacks are copied now, so a later cellarSetHooks does not reach them, while
    // homeDir, openUrl, startNotice and now are looked up at each call.
    appInfo.imageToFileCallback = hooks.imageToFile;
    appInfo.imageFromBufferCallback = hooks.imageFromBuffer;
    appInfo.removeTempFilesCallback = hooks.removeTempFiles;
    cloudConfig cloud = {
        appInfo.cloudBaseUrl,        appInfo.cloudSyncInfoPath,       appInfo.cloudDeletePath,
        appInfo.cloudInsertPath,     appInfo.cloudUpdatePath,         appInfo.version,
        appInfo.imageToFileCallback, appInfo.imageFromBufferCallback, appInfo.removeTempFilesCallback};
    cloudSetConfig(&cloud);
    if (buildConfigPath(home) < 0) {
        logErrorAs("appMain", "The settings path under %s does not fit %d characters", home,
                   (int)sizeof configPath - 1);
        return -1;
    }
    /* One settings file: the local and the home path are the same. */
    appInfo.configPathLocal = configPath;
    appInfo.configPathHome = configPath;
    appInfo.configPathReopen = appInfo.configPathLocal;
    eventMgrConfig config = {appInfo.version, appInfo.graphMode, appInfo.configPathLocal,
                             appInfo.configPathHome};
    // Must precede tolvarInit, which opens the settings file.
    tolvarSetConfig(&config);
    return 0;
}

} // namespace

void cellarSetHooks(const cellarHooks *h)
{
    if (h)
        hooks = *h;
    else
        memset(&hooks, 0, sizeof hooks);
}

const char *cellarHomeDir(void)
{
    // The hook's answer is final, even when null or empty; cellarStartUp rejects both.
    if (hooks.homeDir)
        return hooks.homeDir();
    return plat_homeDir(homeBuffer, sizeof homeBuffer) == 0 ? homeBuffer : nullptr;
}

int cellarOpenUrl(const char *url)
{
    if (!hooks.openUrl) {
        logWarnAs("cellarOpenUrl", "No browser to open %s", url ? url : "(none)");
        return -1;
    }
    return hooks.openUrl(url);
}

void cellarStartNotice(const char *text)
{
    logInfoAs("cellarStartNotice", "%s", text ? text : "");
    if (hooks.startNotice)
        hooks.startNotice(text);
}

int64_t cellarNow(void)
{
    if (hooks.now)
        return hooks.now();
    time_t t = time(nullptr);
    // Compared before the cast, since an unsigned 32-bit time_t would turn the failure value into
    // 4294967295 instead of -1.
    return t == (time_t)-1 ? -1 : (int64_t)t;
}

tolvarInitFn cellarGuiInit(void)
{
    return hooks.guiInit ? hooks.guiInit : guiStandInInit;
}

int cellarStartUp(int argc, char **argv)
{
    // Opened only to learn whether sockets work here, and closed again at once.
    int probe = plat_udpOpen(0, 0, 0);
    logTraceAs("appMain", "Wine entry size: %d", (int)sizeof(wineData));
    if (probe < 0) {
        logErrorAs("appMain", "%s: socket(): %s", argc > 0 && argv && argv[0] ? argv[0] : "",
                   strerror(plat_lastError()));
        return 1;
    }
    plat_closeSocket(probe);

    const char *home = cellarHomeDir();
    if (!home || !*home) {
        logErrorAs("appMain", "Cannot find the home folder");
        return -1;
    }
    if (fillAppInfo(home) < 0)
        return -1;
    if (wineSchemaBuild(home) < 0) {
        logErrorAs("appMain", "Cannot initialize the schema");
        return -1;
    }
    if (entryFsmSchemaSet(wineSchema()) < 0) {
        logErrorAs("appMain", "Cannot set the schema");
        return -1;
    }
    // The position is the slot number, so appFsmInit must stay second. The null ends the table,
    // which is why cellarGuiInit never returns null.
    const tolvarInitFn table[] = {cellarGuiInit(), appFsmInit,   cloudFsmInit, syncFsmInit,
                                  groupFsmInit,    entryFsmInit, nullptr};
    if (tolvarInit(table, FRAME_ID_OWN) < 0) {
        logErrorAs("appMain", "Cannot register the corkLedger app");
        return -1;
    }
    return 0;
}

int appMain(int argc, char **argv)
{
    // Tests for non-zero because a failed probe gives 1 and other failures -1.
    if (cellarStartUp(argc, argv) != 0)
        return 1;
    if (tolvarRun(1, 1, 1) < 0) {
        logErrorAs("appMain", "Cannot start the FSM system");
        return 1;
    }
    return 0;
}
