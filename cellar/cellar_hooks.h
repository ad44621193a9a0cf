/*
 * What the cellar asks of the GUI side, through the hooks given to
 * cellarSetHooks or their fallbacks, and the start-up without the framework
 * thread that tests drive inline.
 */
#pragma once

#include "framework/event_manager.h"

#include <cstdint>

/* The home folder (hook, else $HOME); null when unknown. */
const char *cellarHomeDir(void);
/* Opens an address in the browser through the hook; -1 when there is none or it refuses. */
int cellarOpenUrl(const char *url);
/* Shows the user what the start waits for, at once, though the framework thread is busy (hook, else only the
 * log). */
void cellarStartNotice(const char *text);
/* Seconds since the epoch (hook, else the system clock); -1 when it cannot be read. */
int64_t cellarNow(void);
/* The init function of plug-in slot 0. */
tolvarInitFn cellarGuiInit(void);

/*
 * appMain up to and including tolvarInit: appInfo, the schema, its hand-off
 * and the registration of the plug-ins (the settings file opened).  0, 1 when
 * the socket probe fails, -1 when another step fails.  The caller starts the
 * plug-ins and the loop (tolvarRun, or inline in tests).
 */
int cellarStartUp(int argc, char **argv);
