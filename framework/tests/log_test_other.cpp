/*
 * Logs an info line for "logtest" from a second source file.
 */
#include "framework/log.h"

LOG_MODULE("logtest", LOG_ERR | LOG_WARN);

void logFromOtherFile(const char *text)
{
    logInfo("%s", text);
}
