/*
 * The toolkit's animations are off in every window.  GTK's theme fades a
 * widget's look in and out over a fifth of a second whenever it gains the
 * focus or the pointer (a record dialog opens with its first field focused,
 * often under the pointer): each step of the fade is a new frame that draws
 * the widget and the toolkit-generic windows beside it again, and on a busy
 * machine those frames kept the program working for 100-200 ms after the
 * dialog stood complete.  What a window shows at rest is the same; a change
 * of look only comes at once.  Called once the toolkit has started (the
 * setting lives in its settings object).
 *
 * The program is built against the toolkit's wrapper only, without the GTK
 * headers, so the GTK functions the setting needs are looked up in the
 * running process, where the wrapper has loaded them; a toolkit without them
 * is left as it is.
 *
 * Main thread.
 */
#pragma once

#include <dlfcn.h>

namespace toolkitAnimations
{

inline const char settingName[] = "gtk-enable-animations";

/* The toolkit's settings object, or null before the toolkit starts or without one. */
inline void *settings()
{
    auto settingsOf = (void *(*)(void))dlsym(RTLD_DEFAULT, "gtk_settings_get_default");
    return settingsOf ? settingsOf() : nullptr;
}

/* g_object_set or g_object_get: (object, first property name, value or its address, ..., null). */
using PropertyCall = void (*)(void *object, const char *first, ...);

inline PropertyCall property(const char *name)
{
    return (PropertyCall)dlsym(RTLD_DEFAULT, name);
}

} // namespace toolkitAnimations

/* Turns the toolkit's animations off; false when the toolkit has no such setting (nothing changed). */
inline bool toolkitAnimations_off(void)
{
    void *s = toolkitAnimations::settings();
    toolkitAnimations::PropertyCall set = toolkitAnimations::property("g_object_set");
    if (!s || !set)
        return false;
    set(s, toolkitAnimations::settingName, 0, (void *)nullptr);
    return true;
}

/* Whether the toolkit's animations are on (false also for a toolkit without the setting). */
inline bool toolkitAnimations_on(void)
{
    void *s = toolkitAnimations::settings();
    toolkitAnimations::PropertyCall get = toolkitAnimations::property("g_object_get");
    int on = 0; /* a gboolean */
    if (s && get)
        get(s, toolkitAnimations::settingName, &on, (void *)nullptr);
    return on != 0;
}
