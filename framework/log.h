/*
 * The log writer every module uses.
 *
 * Each source file that logs names its module once with LOG_MODULE("name",
 * mask) and then writes with logError/logWarn/logInfo/logTrace.  The macro
 * gives that translation unit its own static level mask and output stream (a
 * module of several files therefore has one copy per file, all registered
 * under the same name); the formatting is shared and lives in log.cpp.
 *
 * A line reads
 *   "12/19 01:02:03 event(4711) ProcessEvent: message"
 *   "12/19 01:02:03 event(WARN - 4711) ProcessEvent: message"
 *   "12/19 01:02:03 event(ERR - 4711) ProcessEvent: message"
 * with the local time, the module name, the process id and the calling
 * function, and is flushed at once.  Mask bits: 1 errors, 2 warnings,
 * 4 information, 8 trace.
 *
 * log_setMask/log_setStream change every copy registered under a name, so a
 * test can raise a module's level or capture its lines in a memory stream.
 */
#pragma once

#include <cstdarg>
#include <cstdio>

enum {
    LOG_ERR = 1,
    LOG_WARN = 2,
    LOG_INFO = 4,
    LOG_TRACE = 8,
};

struct logModule {
    const char *name;
    unsigned mask;
    FILE *out; /* NULL: standard error */
    logModule *next;
};

/* Registers a module copy; called by LOG_MODULE's static initialiser. */
int log_register(logModule *module);

void logWrite(logModule *module, unsigned level, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void logWriteV(logModule *module, unsigned level, const char *func, const char *fmt, va_list ap);

/* Every copy of the named module; -1 when no copy of that name is linked in. */
int log_setMask(const char *name, unsigned mask);
int log_setStream(const char *name, FILE *out);
/* The mask of the first copy of that name, or -1. */
int log_getMask(const char *name);

#define LOG_MODULE(modName, defaultMask)                                                                     \
    static logModule logThisModule = {modName, defaultMask, nullptr, nullptr};                               \
    [[maybe_unused]] static const int logThisModuleRegistered = log_register(&logThisModule)

/* The mask is looked at before the call: a line the mask hides costs one test, and its arguments are not
 * even evaluated (so they must have no side effects). */
#define LOG_AT(level, fn, ...)                                                                               \
    ((logThisModule.mask & (level)) ? logWrite(&logThisModule, (level), fn, __VA_ARGS__) : (void)0)
#define logError(...) LOG_AT(LOG_ERR, __func__, __VA_ARGS__)
#define logWarn(...) LOG_AT(LOG_WARN, __func__, __VA_ARGS__)
#define logInfo(...) LOG_AT(LOG_INFO, __func__, __VA_ARGS__)
#define logTrace(...) LOG_AT(LOG_TRACE, __func__, __VA_ARGS__)
/* For messages the documents attribute to another function's name. */
#define logErrorAs(fn, ...) LOG_AT(LOG_ERR, fn, __VA_ARGS__)
#define logWarnAs(fn, ...) LOG_AT(LOG_WARN, fn, __VA_ARGS__)
#define logInfoAs(fn, ...) LOG_AT(LOG_INFO, fn, __VA_ARGS__)
#define logTraceAs(fn, ...) LOG_AT(LOG_TRACE, fn, __VA_ARGS__)
