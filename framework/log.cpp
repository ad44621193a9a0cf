/*
 * Shared body of the per-module log writer (see log.h).  The registry of module
 * copies is built during static initialisation, before any thread exists, and
 * only read afterwards; setting a mask or stream from a test happens while no
 * other thread logs.
 */
#include "log.h"

#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace
{

logModule *&registryHead()
{
    static logModule *head = nullptr;
    return head;
}

/* One line is written with a single call, so lines of two threads never mix. */
std::mutex &writeMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

int log_register(logModule *module)
{
    module->next = registryHead();
    registryHead() = module;
    return 1;
}

void logWriteV(logModule *module, unsigned level, const char *func, const char *fmt, va_list ap)
{
    if (!module || !(module->mask & level))
        return;

    char line[2048];
    time_t now = time(nullptr);
    struct tm tmNow;
    localtime_r(&now, &tmNow);
    int n = snprintf(line, sizeof line, "%02d/%02d %02d:%02d:%02d %s", tmNow.tm_mon + 1, tmNow.tm_mday,
                     tmNow.tm_hour, tmNow.tm_min, tmNow.tm_sec, module->name);
    const char *fn = func ? func : "";
    int pid = (int)getpid();
    if (level & LOG_ERR)
        n += snprintf(line + n, sizeof line - n, "(ERR - %d) %s: ", pid, fn);
    else if (level & LOG_WARN)
        n += snprintf(line + n, sizeof line - n, "(WARN - %d) %s: ", pid, fn);
    else
        n += snprintf(line + n, sizeof line - n, "(%d) %s: ", pid, fn);
    if (n >= (int)sizeof line - 2)
        n = (int)sizeof line - 2;
    int m = vsnprintf(line + n, sizeof line - n - 1, fmt, ap);
    if (m < 0)
        m = 0;
    n += m;
    if (n > (int)sizeof line - 2)
        n = (int)sizeof line - 2; /* an over-long message is cut, the line still ends */
    line[n++] = '\n';

    FILE *out = module->out ? module->out : stderr;
    std::lock_guard<std::mutex> lock(writeMutex());
    fwrite(line, 1, (size_t)n, out);
    fflush(out);
}

void logWrite(logModule *module, unsigned level, const char *func, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    logWriteV(module, level, func, fmt, ap);
    va_end(ap);
}

int log_setMask(const char *name, unsigned mask)
{
    int found = -1;
    for (logModule *m = registryHead(); m; m = m->next)
        if (strcmp(m->name, name) == 0) {
            m->mask = mask;
            found = 0;
        }
    return found;
}

int log_setStream(const char *name, FILE *out)
{
    int found = -1;
    for (logModule *m = registryHead(); m; m = m->next)
        if (strcmp(m->name, name) == 0) {
            m->out = out;
            found = 0;
        }
    return found;
}

int log_getMask(const char *name)
{
    for (logModule *m = registryHead(); m; m = m->next)
        if (strcmp(m->name, name) == 0)
            return (int)m->mask;
    return -1;
}
