/*
 * Runs the toolkit's events on the test's main thread until a condition
 * holds, as the program's event loop would: pending events, timers, idle
 * work.  For window tests (toolkit_env.h starts the toolkit).
 */
#pragma once

#include "platform/platform.h"

#include <functional>
#include <wx/app.h>

/* Pumps the toolkit until done() holds; false when it does not within the bound. */
inline bool pumpUntil(const std::function<bool()> &done, int ms = 20000)
{
    int64_t end = plat_monotonicMs() + ms;
    while (!done()) {
        if (plat_monotonicMs() > end)
            return false;
        wxTheApp->Yield(true);
        plat_sleepMs(1);
    }
    return true;
}
