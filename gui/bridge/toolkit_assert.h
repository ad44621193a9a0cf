/*
 * Toolkit assertions in the running program.  The toolkit's own handler
 * opens a box ("An assertion failed!") whose Stop button ends the program;
 * a user can do nothing useful with it.  The program's handler writes one
 * error line instead (the toolkit function, its file and line, the condition
 * and the message) and lets the program go on.
 *
 * Main thread (the toolkit asserts on the thread that calls it; the log
 * writer takes any thread).  Log module "guiThread".
 */
#pragma once

/* Replaces the toolkit's assertion handler by the logging one (before the toolkit starts, and again at
 * any time: the last call wins). */
void toolkitAssert_logInstead(void);
