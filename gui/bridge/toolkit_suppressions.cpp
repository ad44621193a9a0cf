/*
 * What the sanitizers are told of the toolkit's system libraries, in the
 * programs that run the whole toolkit: corkLedger itself when it is built
 * with a sanitizer, and the bridge's test program.  Compiled into each such
 * executable (the runtimes look these functions up by name).
 */
/*
 * Under LeakSanitizer: the toolkit's system libraries keep caches for the
 * life of the process (fonts, the accessibility bus, type registries) that
 * are never given back at exit.  Only stacks through these libraries are let
 * go; a leak of the program's own still fails.
 */
extern "C" const char *__lsan_default_suppressions(void)
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libcairo.so\n"
           "leak:libX11.so\n"
           "leak:libatk-bridge-2.0.so\n"
           "leak:libatk-1.0.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libgdk_pixbuf-2.0.so\n";
}

/*
 * Under ThreadSanitizer: GLib and GIO run worker threads of their own inside
 * these uninstrumented libraries, whose inner locking the tool cannot see.
 * Races reported inside them are let go; the bridge's own records (the
 * channel, the handshake, the windows) stay checked.  The settings module
 * GIO loads for the file chooser (dconf) is one of them, and GObject's type
 * registry takes its own lock again in a way the tool reports as a double
 * lock.
 */
extern "C" const char *__tsan_default_suppressions(void)
{
    return "race:libglib-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libdconfsettings.so\n"
           "mutex:libgobject-2.0.so\n"
           "race:libfontconfig.so\n"
           "race:libdbus-1.so\n"
           "race:libpango\n"
           "race:libcairo.so\n"
           "race:libgtk-3.so\n"
           "race:libgdk-3.so\n"
           "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libgio-2.0.so\n"
           "called_from_lib:libdbus-1.so\n"
           "called_from_lib:libdconfsettings.so\n"
           "called_from_lib:libfontconfig.so\n";
}
