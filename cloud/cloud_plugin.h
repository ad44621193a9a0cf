/*
 * The cloud plug-in "cloud" (slot 2, events 1900-1929): the one connection
 * to the cloud service and everything that needs it.
 *
 *   - an access for the account menu items (1904, reply event 4151/4152):
 *     log in with the stored account or through the login or create-account
 *     dialog, then the account information with "Change Password" and
 *     "Detach From Cloud" (and clearing the cloud);
 *   - an access for a synchronisation (1905 from the sync plug-in, reply
 *     event 1801/1802): log in, then serve the transfer (sync data piece by
 *     piece, one delete, add, change or label image at a time, the service's
 *     time stamp) until the sync plug-in ends it with 1907;
 *   - the version check (1906, 1 interactive, 0 the quiet weekly one).
 *
 * One access at a time: 1904, 1905 and 1906 are taken only while idle.  Every
 * access ends back in the idle state with the connection closed, its dialogs
 * and progress dialog taken down, and the requester told how it went: the
 * reply event on success, the next number on failure (a failure after a
 * success still sends the failure event).
 *
 * The stored account (Username, Password, bAccount) lives in the settings
 * file; the Password goes only into request bodies and is never logged.
 * Framework thread only; cloudSetConfig runs at start-up before the framework
 * thread exists.
 */
#pragma once

#include "cloud/reply_parser.h"

#include <cstddef>
#include <cstdint>

struct tuple;
struct FSMInfo;

enum {
    CLOUD_PLUGIN_BASE = 1900,
    CLOUD_PLUGIN_EVENTS = 30,
    CLOUD_PLUGIN_STATES = 30,
};

/* What the cloud plug-in takes from the application record. */
struct cloudConfig {
    const char *baseUrl; /* https://host/.../cloud/; empty: no service */
    const char *syncPath;
    const char *deletePath;
    const char *insertPath;
    const char *updatePath;
    int32_t version; /* the program's version number (221) */
    const char *(*imageToFile)(const unsigned char *image, long byteCount);
    int (*imageFromBuffer)(const unsigned char *bytes, long count, unsigned char *dest);
    void (*removeTempFiles)(void);
};

/* Keeps a copy of the record (its texts are the caller's and must stay). */
void cloudSetConfig(const cloudConfig *config);
const cloudConfig *cloudGetConfig(void);

/* The payload of 1905: what the transfer needs to read and send wines. */
struct cloudSyncOpen {
    syncFixupFn fixup; /* aims record at a data block: (tuple, block, 1) */
    tuple *record;     /* the wines' record form */
    int32_t blockSize; /* bytes of one data block */
    int32_t pad;       /* 0 */
    const char *stamp; /* the last synchronisation's time stamp (empty before the first) */
};
static_assert(offsetof(cloudSyncOpen, blockSize) == 2 * sizeof(void *), "cloudSyncOpen: two addresses first");
static_assert(sizeof(cloudSyncOpen) == 4 * sizeof(void *), "cloudSyncOpen layout");

/* The init function of slot 2. */
int cloudFsmInit(void);
/* The plug-in's handle once registered, else null. */
FSMInfo *cloudFsmInfo(void);

/*
 * Shared with the entry plug-in: an account is stored (from the settings at
 * start, 1 after every stored login, 0 after a detach); the account was just
 * detached (set here, cleared by the entry once it reset its bookkeeping).
 */
extern int32_t accountPresent;
extern int32_t cloudCleared;
