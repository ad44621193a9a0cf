/*
 * The sync plug-in "sync" (slot 3, events 1800-1814): one synchronisation of
 * the cellar with the cloud on behalf of the entry plug-in, which starts it
 * with a syncRequest (1804, cellar/sync_records.h).
 *
 * A run: log in through the cloud plug-in (1905); fetch the service's time
 * stamp; hand the cloud's records to the caller list by list (a conflict
 * puts up the version chooser); ask the caller for its own lists; fetch the
 * label images, then send deletes, adds and changes one at a time; fetch the
 * service's time stamp; download once more what the service took since the
 * first stamp (this run's own uploads marked as such), hand it on and fetch
 * its label images, sending nothing; store the second stamp as TsSync in the
 * settings file; tell the caller (the done event, 1 or 0).
 * A progress dialog (maximum 300) is up for the whole run.
 *
 * Every run ends with exactly one done event and ends the cloud plug-in's
 * access.  TsSync changes only at the end of a run whose stamp was stored;
 * the rows of a run carry a copy of it, so the label callback that reads
 * "+" as blanks in place never touches the stored text.  "Sync Complete" is
 * shown only once the new stamp is stored.  Framework thread only.
 */
#pragma once

#include <cstdint>

struct FSMInfo;

enum {
    SYNC_PLUGIN_EVENTS = 15,
    SYNC_PLUGIN_STATES = 11,
    SYNC_TS_SIZE = 21,
    SYNC_TEXT_SIZE = 4096, /* each conflict text, with its terminator */
};

/* The init function of slot 3. */
int syncFsmInit(void);
FSMInfo *syncFsmInfo(void);

/* The stored time stamp of the last synchronisation (empty before the first). */
const char *syncLastTimeStamp(void);
/* The conflict texts the chooser shows: the cloud version's and the local version's. */
const char *syncConflictText(int local);
