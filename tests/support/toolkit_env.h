/*
 * Starts the toolkit once for a test binary that draws or opens windows (run
 * it under Xvfb): include this header in one source file of the binary.
 */
#pragma once

#include "gui/bridge/scroll_bars.h"
#include "gui/bridge/toolkit_animations.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>

/* The toolkit's own libraries keep a few blocks from its start-up (the
 * accessibility bus, the type system) until the process ends; they are not
 * this program's to free.  Read by LeakSanitizer in the sanitizer builds. */
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\nleak:libgtk-"
           "3.so\n"
           "leak:libgdk-3.so\nleak:libfontconfig.so\n";
}

/* The toolkit's libraries are built without ThreadSanitizer and run threads
 * of their own (font loading, the accessibility bus); what they share among
 * themselves is not this program's.  Read by ThreadSanitizer in its build. */
extern "C" const char *__tsan_default_suppressions()
{
    return "called_from_lib:libglib-2.0.so.0\ncalled_from_lib:libgio-2.0.so.0\ncalled_from_lib:libfontconfig."
           "so.1\n"
           "race:libglib-2.0.so\nrace:libgobject-2.0.so\nrace:libgio-2.0.so\nrace:libfontconfig.so\nrace:"
           "libpango\n"
           "race:libcairo.so\nrace:libgtk-3.so\nrace:libgdk-3.so\n";
}

class ToolkitEnvironment : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        static char name[] = "corkledger_test";
        static char *argv[] = {name, nullptr};
        int argc = 1;
        /* A toolkit assertion fails the test instead of opening a dialog. */
        wxSetAssertHandler(
            [](const wxString &file, int line, const wxString &, const wxString &cond, const wxString &msg) {
                ADD_FAILURE() << file << ":" << line << ": " << cond << " " << msg;
            });
        /* As the program itself starts (app/main.cpp): without the OpenGL driver GDK would load. */
        setenv("GDK_GL", "disable", 0);
        scrollBars_takeTheirOwnRoom();
        wxApp::SetInstance(new wxApp());
        if (!wxEntryStart(argc, argv))
            noToolkit();
        toolkitAnimations_off();
        wxTheApp->CallOnInit();
    }
    void TearDown() override
    {
        wxEntryCleanup();
    }

  private:
    /* A failure here would only mark every test skipped, and ctest counts
     * skipped tests as not run rather than failed: a binary whose windows
     * never opened would pass.  It ends the process with a failure instead. */
    [[noreturn]] static void noToolkit()
    {
        const char *display = getenv("DISPLAY");
        fprintf(stderr,
                "The toolkit did not start on DISPLAY=%s: no X server there, or it dropped the connection"
                " (run window tests through scripts/xvfb, whose server does not reset between clients).\n",
                display ? display : "(unset)");
        fflush(stderr);
        exit(EXIT_FAILURE);
    }
};

inline const ::testing::Environment *const toolkitEnvironment =
    ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);
