/*
 * The application: the record every part reads (appInfo) and its start.
 *
 * The application object calls cellarSetHooks, then appMain, on the main
 * thread.  appMain fills appInfo, builds the wine schema, hands it to the
 * entry plug-in, registers the six plug-ins and starts the framework thread.
 * The cellar links no toolkit: what only the GUI side can give (its init
 * function in plug-in slot 0, the home folder, the browser, label images, the
 * clock of the weekly update check) comes through the hooks.  A NULL hook
 * means the cellar's own fallback, which tests use.
 */
#pragma once

#include "framework/event_manager.h"

#include <cstdint>

struct cellarHooks {
    tolvarInitFn guiInit;            /* init of plug-in slot 0 (guiMain) */
    const char *(*homeDir)(void);    /* fallback: $HOME */
    int (*openUrl)(const char *url); /* fallback: refuses (-1) */
    const char *(*imageToFile)(const unsigned char *image, long byteCount);
    int (*imageFromBuffer)(const unsigned char *bytes, long count, unsigned char *dest);
    void (*removeTempFiles)(void);
    int64_t (*now)(void); /* seconds since the epoch; fallback: the system clock */
    /* Shows what the start waits for (splash screen), any thread, at once; fallback: nothing. */
    void (*startNotice)(const char *text);
};

/* Keeps a copy of the hooks; called before appMain. */
void cellarSetHooks(const cellarHooks *hooks);

/* Non-zero when a step fails: the socket probe, the schema, the registration, the framework start. */
int appMain(int argc, char **argv);

enum { APP_PATH_SIZE = 512 };

struct applicationInfo {
    const char *welcomeText;
    const char *productName;
    const char *productDescription;
    int32_t version; /* 221 reads 2.21; 0 reads BETA */
    char *configPathLocal;
    char *configPathHome;
    char *configPathReopen;
    int32_t graphMode;
    uint32_t defaultColMask;
    const char *cloudBaseUrl; /* CORKLEDGER_CLOUD_URL, or empty: no service */
    const char *cloudSyncInfoPath;
    const char *cloudDeletePath;
    const char *cloudInsertPath;
    const char *cloudUpdatePath;
    const char *(*imageToFileCallback)(const unsigned char *image, long byteCount);
    int (*imageFromBufferCallback)(const unsigned char *bytes, long count, unsigned char *dest);
    void (*removeTempFilesCallback)(void);
    /* The layout tool (dot) by absolute path, found once on PATH; empty when there is none. */
    const char *layoutToolPath;
};

extern applicationInfo appInfo;
