/*
 * The cloud service protocol: every request the cloud plug-in sends, and how
 * each reply is judged.
 *
 * One connection named "cloud" (an IPC object of kind 6 over the HTTP client)
 * on the service's base address; one request at a time, synchronously, on the
 * framework thread.  The service keeps a login in cookies, which live as long
 * as the connection.  A link (cloudLink) holds the connection and the kept
 * title and message: a reply page's title and first paragraph, or this
 * module's own texts for a communication failure, which the plug-in shows in
 * an error box.
 *
 * Requests are written into one module-wide 51200-byte buffer as "path\0"
 * and, for a form POST, the form-encoded body; replies are read into it, at
 * most 51199 bytes at a time, and ended with a NUL.  Sync data is read piece
 * by piece with the carry of the reply parsers (a row is never cut), and is
 * whole only when its document ended well-formed; a label image is read
 * whole, up to CLOUD_LABEL_MAX bytes, into a buffer of its own.  A text sent
 * leaves out the characters XML cannot carry (the service hands it on in
 * its sync data), with a warning.  What the service keeps of a record sent
 * can be written as one text (cloud_storedCopy) and compared with a row of
 * sync data, so a run tells its own uploads when they come back.
 *
 * Safety:
 *   - the base address is the setting CORKLEDGER_CLOUD_URL: https, a host,
 *     a path ending in "/cloud/"; every address fetched for the service (a
 *     label) or offered to open (the new-version link) must be https on that
 *     same host and port, else it is refused;
 *   - a password goes only into a request body, is never logged at any
 *     level, and the request buffer that held it is wiped after the send;
 *   - the service's time stamp is accepted only as 1 to 20 characters of
 *     [0-9A-Za-z:;.+ -] (blanks become "+"), since it is stored in the
 *     settings file and sent back in a URL; a stored one is checked again
 *     before it goes into a URL.
 *
 * Results: 0 (or the judged value) for success, -1 for a communication
 * failure, whose texts are then the kept title and message.  Log module
 * "cloud".
 */
#pragma once

#include "cloud/reply_parser.h"
#include "framework/ipc.h"
#include "storage/tuple.h"

#include <cstddef>
#include <cstdint>

enum {
    CLOUD_BUFFER_SIZE = 51200,
    CLOUD_READ_MAX = CLOUD_BUFFER_SIZE - 1,
    CLOUD_LABEL_MAX = 1 << 20,
    CLOUD_TS_MAX = 20,    /* a time stamp's characters */
    CLOUD_ENTRY_MAX = 20, /* a user name's or password's characters */
    CLOUD_ADDRESS_MAX = 255,
};

struct cloudLink {
    ipcObject *conn;                  /* none while closed */
    char base[CLOUD_ADDRESS_MAX + 1]; /* the base address of the open connection */
    char title[REPLY_TITLE_SIZE];     /* the kept title */
    char message[REPLY_MESSAGE_SIZE]; /* the kept message */
};

/* The three communication failures: their kept title and message. */
enum cloudFailure { CLOUD_CANNOT_CONNECT, CLOUD_CANNOT_WRITE, CLOUD_CANNOT_READ };
void cloud_setFailure(cloudLink *link, cloudFailure failure);
/* The service lock texts. */
void cloud_setLocked(cloudLink *link);

/* 0 when url is https://host[:port]/.../cloud/ and fits a base address; else -1 (warned). */
int cloud_checkBaseUrl(const char *url);
/* 1 when url is https on the host and port of the base address, else 0. */
int cloud_isServiceAddress(const char *base, const char *url);
/* The base address from CORKLEDGER_CLOUD_URL, or none. */
const char *cloud_baseFromSettings(void);

/* Opens the connection on the base address (no-op when open); -1: "cannot connect". */
int cloud_open(cloudLink *link, const char *baseUrl);
void cloud_close(cloudLink *link);

/* Form-encodes value into out (size bytes): its length, or -1 when it does not fit. */
long cloud_formEncode(const char *value, char *out, size_t size);

/* 1 when the time stamp is 1 to 20 characters of [0-9A-Za-z:;.+ -], else 0. */
int cloud_timeStampValid(const char *stamp);

/* ---- requests: each 0, or -1 (texts: cannot write, or the refusal) ------------------------ */

int cloud_sendVersion(cloudLink *link);
int cloud_sendLogin(cloudLink *link, const char *name, const char *password);
int cloud_sendCreateAccount(cloudLink *link, const char *name, const char *password);
int cloud_sendAddService(cloudLink *link);
int cloud_sendChangePassword(cloudLink *link, const char *password);
int cloud_sendAccountInfo(cloudLink *link);
int cloud_sendClear(cloudLink *link);
/* The sync path, with ?LastSync=stamp when the stamp is longer than one character. */
int cloud_sendSyncRequest(cloudLink *link, const char *syncPath, const char *lastSync);
int cloud_sendTimeStampRequest(cloudLink *link);
/* name = the key of the record the tuple shows, Submit = Yes. */
int cloud_sendDelete(cloudLink *link, const char *deletePath, const tuple *record);

typedef const char *(*cloudImageToFileFn)(const unsigned char *image, long byteCount);
/*
 * A multipart add (change 0) or change (change 1) of the record the tuple
 * shows: one part per field after the leading section label, then Submit and
 * MM_insert or MM_update.  The label image is a file part made by imageToFile,
 * for a change only when syncFlags has 0x10.
 */
int cloud_sendWine(cloudLink *link, const char *path, const tuple *record, int change, int32_t syncFlags,
                   cloudImageToFileFn imageToFile);
/* A GET of a label image: a whole URL on the service's host, or a path under the base. */
int cloud_sendLabel(cloudLink *link, const char *url);

/*
 * What the service keeps of the record the tuple shows, as one text to
 * compare: each field an add or a change sends, by name and as sent, less
 * the label image and the fields the service sets itself (the sync flag, the
 * label's address and time).  For a record of sync data (fromSyncData 1) a
 * set sync flag marks a deletion: its copy is "-", as a sent deletion's is.
 */
std::string cloud_storedCopy(const tuple *record, int fromSyncData);

/* ---- replies --------------------------------------------------------------------------------- */

/* Reads a reply page into the buffer and parses its title and first paragraph; -1: cannot read. */
int cloud_readPage(cloudLink *link);
/* 1 when the kept title is exactly the text (case included). */
int cloud_titleIs(const cloudLink *link, const char *title);
/* Reads and parses the page, then 1 when its title is the text, 0 when not; -1: cannot read. */
int cloud_judgeTitle(cloudLink *link, const char *title);

enum { CLOUD_LOGIN_FAILED = 0, CLOUD_LOGIN_STORED = 1, CLOUD_LOGIN_LISTED = 2 };
/* "Protected Page": stored; "Services List Mobile Basic" or "Messages": listed; else failed. */
int cloud_judgeLogin(cloudLink *link);

/*
 * The version page: 1 when its title's leading digits are a number above
 * version and not 404 (text and link then hold the new-version box's text
 * and its link, the link empty when it is not a service address), 0 when up
 * to date, -1 when it cannot be read.
 */
int cloud_judgeVersion(cloudLink *link, int32_t version, char *text, size_t textSize, char *newLink,
                       size_t linkSize);
/* The new-version message cut into its text (up to the first of two dots) and its link. */
void cloud_splitVersionMessage(const char *message, char *text, size_t textSize, char *link, size_t linkSize);

/* The account table into the tuple's fields, the title kept; -1: cannot read. */
int cloud_readAccountInfo(cloudLink *link, tuple *info);

/*
 * The service's time stamp (the first paragraph, blanks turned into "+") into
 * stamp (CLOUD_TS_MAX + 1 bytes); -1: cannot read, or a stamp that fails the
 * check (texts "Communication Error", "Bad time stamp from Tolvar Cloud").
 */
int cloud_readTimeStamp(cloudLink *link, char *stamp);

/*
 * Sync data.  cloud_readSyncFirst empties the carry, reads the first piece
 * and starts the parse; cloud_readSyncMore reads the next piece behind the
 * carry.  Each gives the rows completed in its piece (none at the end) and
 * returns 0; -1 when the reply cannot be read or its document stopped at a
 * fault or ended before it was whole (texts "Cannot read from ..."); -2 when
 * the service refused ("Service Locked": the kept texts are the lock texts).
 */
int cloud_readSyncFirst(cloudLink *link, tuple *record, size_t blockSize, syncFixupFn fixup, syncRow **rows);
int cloud_readSyncMore(cloudLink *link, syncRow **rows);

/*
 * A label image, read whole into a buffer of its own (valid until the next
 * label is read): its byte count, or minus the HTTP status (400 or above),
 * or -1 for a failed read or an image larger than CLOUD_LABEL_MAX.
 */
long cloud_readLabel(cloudLink *link, const unsigned char **bytes);

/* The request buffer and its size, for tests that check it was wiped. */
const char *cloud_requestBuffer(size_t *size);

/* Frees the module's buffers (label, carry, parser rows); for the end of a run. */
void cloud_release(void);
