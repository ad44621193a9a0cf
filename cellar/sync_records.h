/*
 * The records and events of a synchronisation, shared by the entry plug-in
 * (the cellar's half: it owns the wines, applies the cloud's records and
 * keeps the local lists) and the sync and cloud plug-ins (the network half).
 *
 * A run:
 *   entry 4148 -> 1804 {syncRequest} to sync -> sync logs in through cloud
 *   -> list event (4154) with the first syncRow of a piece, or 0 at the end
 *   -> the entry applies the rows one at a time (4155 chain; a conflict goes
 *      out as 1807 {syncConflict} and comes back as 4158) and answers 1801
 *      for the next piece; after the empty piece it answers 1805
 *   -> local-list event (4159) -> the entry answers 1801 with its
 *      syncLocalLists -> sync fetches the label images (4164 to each wine),
 *      sends deletions, additions and changes, setting each item's done flag
 *   -> a second download, of what the cloud took since the run began (the
 *      run's own uploads marked), applied as the first; its label images
 *      come with a second answer to 4159, which lists nothing to send
 *   -> done event (4153): 1 success, 0 failure or cancel.
 *
 * Everything runs on the framework thread.  The GUI thread never sees these
 * records (it sees the wines' own label buffers, see below).
 *
 * Ownership, one owner per buffer:
 *   - syncRequest: the entry's, static for the process; the sync plug-in
 *     keeps a copy of its words for the run.
 *   - syncRow lists and their data blocks: the reply parser's
 *     (cloud/reply_parser.h).  A list stays valid until the next piece is
 *     parsed, which happens only after the entry's 1801; the entry never
 *     frees a row nor its block and keeps no pointer into either after it
 *     answered 1801 or 1805.  The label callback may store a label buffer
 *     address in a row's block (its labelImage word): that address is only a
 *     copy; the buffer's owner is the labelItem that lists it.
 *   - syncLocalLists and the syncItem / labelItem nodes: the entry's, made
 *     by 4161 and 4160, handed over by the value word of 1801 and freed by
 *     the entry when the done event 4153 arrives (success or not).  Between
 *     those the sync plug-in reads them, and writes nothing but *done.
 *   - a syncItem's data block: the wine's own value block (the wine owns
 *     it), except a tombstone's (flags 0), which the item owns and which is
 *     freed with it.
 *   - a labelItem's image buffer (SYNC_LABEL_BYTES): the entry's.  It belongs
 *     to the item until the image event (4164, the buffer address in the
 *     value word) hands it to the wine named by the item's key; from then on
 *     the wine owns it and the item's image word is cleared.  The sync and
 *     cloud plug-ins never free a label buffer: one whose wine is gone is
 *     simply not delivered, and the entry frees every undelivered buffer
 *     when it frees the lists.
 *   - syncConflict: the cloud tuple is the entry's conflict tuple (kept for
 *     the process), the local tuple the wine's own record, the row the
 *     parser's; the three stay valid until the entry has handled 4158.
 *
 * Addresses are pointer-sized; every other word is a 32-bit integer, in the
 * documented order.  None of these records leaves the process.
 */
#pragma once

#include "cloud/reply_parser.h" /* syncRow, syncFixupFn */
#include "storage/tuple.h"

#include <cstddef>
#include <cstdint>

/* ---- events -------------------------------------------------------------------------------- */

/* The sync plug-in's (slot 3, base 1800). */
enum {
    SYNC_EVENT_BASE = 1800,
    SYNC_EV_OK = 1801,       /* a step is done; the entry's answers (value: a list block, or 0) */
    SYNC_EV_FAILED = 1802,   /* a cloud step failed */
    SYNC_EV_CANCEL = 1803,   /* the progress dialog's Cancel */
    SYNC_EV_START = 1804,    /* payload: syncRequest */
    SYNC_EV_APPLIED = 1805,  /* the entry has applied the last (empty) piece */
    SYNC_EV_CONFLICT = 1807, /* value: the wine's plug id; payload: syncConflict */
    SYNC_EV_CHOICE = 1808,   /* the chooser's answer: 1 local, 0 cloud */
    SYNC_EV_RESET_TS = 1813, /* forget the last-synchronisation time stamp */
};

/* The cloud plug-in's (slot 2, base 1900) that the entry posts. */
enum {
    CLOUD_EVENT_BASE = 1900,
    CLOUD_EV_ACCOUNT = 1904,   /* value: the reply event (4151; failure answers 4152) */
    CLOUD_EV_SYNC_DATA = 1925, /* value 0 from the entry; acted on only during a transfer */
};

/* The entry plug-in's (slot 5, base 4100) that the sync and cloud plug-ins post or answer. */
enum {
    ENTRY_EV_SCAN = 4148,           /* the "Sync" button */
    ENTRY_EV_CREATE_ACCOUNT = 4149, /* File "Create/Attach Account" */
    ENTRY_EV_ACCOUNT_INFO = 4150,   /* File "Show Account" */
    ENTRY_EV_CLOUD_DONE = 4151,     /* the account dialog succeeded */
    ENTRY_EV_CLOUD_FAILED = 4152,   /* ... or failed (nothing to do) */
    ENTRY_EV_SYNC_DONE = 4153,      /* done event: value 1 success, 0 failure or cancel */
    ENTRY_EV_SYNC_LIST = 4154,      /* list event: value the first syncRow, or 0 */
    ENTRY_EV_SYNC_NEXT = 4155,      /* the entry's own: the next row to apply */
    ENTRY_EV_SYNC_CHANGE = 4156,    /* master to one wine: the row that changes it */
    ENTRY_EV_SYNC_DELETE = 4157,    /* master to one wine: the cloud deleted it */
    ENTRY_EV_SYNC_CHOICE =
        4158, /* conflict-choice event: value 1 keep local, 0 take cloud; payload syncConflict */
    ENTRY_EV_LOCAL_LIST = 4159,      /* local-list event */
    ENTRY_EV_LOCAL_LIST_CONT = 4160, /* the entry's own: the lists are formed */
    ENTRY_EV_FORM_LISTS = 4161,      /* to every wine: join the lists */
    ENTRY_EV_DONE_LISTS = 4162,      /* to every wine: settle after the run */
    ENTRY_EV_CLEAR_SYNC = 4163,      /* to every wine: the cloud was cleared */
    ENTRY_EV_IMAGE_UPDATE = 4164,    /* image event, to one wine: value the delivered label buffer */
};

/* ---- sizes --------------------------------------------------------------------------------- */

enum {
    SYNC_LABEL_BYTES = TUPLE_LABEL_IMAGE_BYTES, /* a decoded label: 200 x 300 RGB */
    SYNC_LABEL_URL_SIZE = 256,                  /* a label URL with its terminator */
    SYNC_KEY_SIZE = 61,                         /* a wine's key (60 characters) with its terminator */
};

/* ---- the request (payload of 1804) --------------------------------------------------------- */

/*
 * The label callback: when the record's label (data block in record-tuple
 * layout) changed after the time stamp, its label URL, and in *image and
 * *size a buffer of SYNC_LABEL_BYTES to decode it into; else none.  It may
 * turn '+' in the time stamp into blanks in place.
 */
typedef const char *(*syncLabelFn)(char *timeStamp, void *block, unsigned char **image, int32_t *size);

struct syncRequest {
    syncFixupFn fixup;        /* aims recordTuple at a data block: (tuple, block, 1) */
    tuple *recordTuple;       /* the cloud record form of the wines (its names are the sync data's) */
    int32_t blockSize;        /* bytes of one record's data block (sizeof wineData) */
    int32_t listEvent;        /* 4154 */
    int32_t doneEvent;        /* 4153 */
    int32_t localListEvent;   /* 4159 */
    int32_t choiceEvent;      /* 4158 */
    int32_t imageEvent;       /* 4164 */
    syncLabelFn labelUpdated; /* the label callback */
};
static_assert(offsetof(syncRequest, blockSize) == 2 * sizeof(void *),
              "syncRequest: words 0 and 1 are addresses");
static_assert(offsetof(syncRequest, labelUpdated) == 2 * sizeof(void *) + 6 * sizeof(int32_t),
              "syncRequest: word 8 follows the six numbers");
static_assert(sizeof(syncRequest) == 3 * sizeof(void *) + 6 * sizeof(int32_t), "syncRequest layout");

/* ---- a cloud record (the parser's syncRow) ------------------------------------------------- */

/*
 * syncRow's receiver words: receiver[SYNC_ROW_TIME_STAMP] is the address of
 * the last-synchronisation time stamp text, which the sync plug-in puts into
 * every row before it hands a list over; receiver[SYNC_ROW_OWN] is 1 in a
 * row the cloud plug-in found to be this run's own upload, as it sent it
 * (the cloud holds nothing new there, so the entry skips it).  The entry
 * reads both and writes nothing into a row.  The third word is unused.
 */
enum { SYNC_ROW_OWN = 0, SYNC_ROW_TIME_STAMP = 1 };

inline char *syncRowTimeStamp(const syncRow *row)
{
    return (char *)row->receiver[SYNC_ROW_TIME_STAMP];
}
inline void syncRowSetTimeStamp(syncRow *row, char *stamp)
{
    row->receiver[SYNC_ROW_TIME_STAMP] = (intptr_t)stamp;
}
inline bool syncRowIsOwn(const syncRow *row)
{
    return row->receiver[SYNC_ROW_OWN] == 1;
}

/* ---- the conflict (payload of 1807 and 4158) ------------------------------------------------ */

struct syncConflict {
    tuple *cloud; /* the cloud version: the entry's conflict tuple aimed at the row's block */
    tuple *local; /* the wine's own record */
    syncRow *row; /* the cloud record */
};
static_assert(sizeof(syncConflict) == 3 * sizeof(void *), "syncConflict layout");

/* ---- the local lists (value of the entry's 1801 answer to 4159) ---------------------------- */

/* A deletion, addition or change to send. */
struct syncItem {
    void *data;     /* the record's data block, record-tuple layout */
    int32_t flags;  /* the wine's Sync Status word; 1: a "Do not Sync" wine to remove; 0: a tombstone */
    intptr_t spare; /* the entry leaves it 0; the sync plug-in sets 1 once it hands the item on to send */
    int32_t *done;  /* the wine's transferred flag (cleared when listed), or none; set to 1 once sent */
    syncItem *next;
};

/* A label image to fetch. */
struct labelItem {
    char url[SYNC_LABEL_URL_SIZE]; /* https on the service's host (the entry lists no other) */
    unsigned char *image;          /* SYNC_LABEL_BYTES to decode into; cleared once delivered */
    int32_t size;                  /* the buffer's byte count, SYNC_LABEL_BYTES */
    char key[SYNC_KEY_SIZE];       /* the instance name of the wine it is for */
    labelItem *next;
};

struct syncLocalLists {
    labelItem *images;
    syncItem *deletes;
    syncItem *adds;
    syncItem *changes;
};
static_assert(sizeof(syncLocalLists) == 4 * sizeof(void *), "syncLocalLists: four list heads");
