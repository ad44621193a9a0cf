/*
 * The cellar started for real, without windows: appMain's start-up (schema,
 * hand-off, the six plug-ins, the settings file under the test's HOME) with a
 * recorder in slot 0 in place of guiMain, an injected clock, URL opener,
 * home folder and splash-screen line, and the loop run inline until both
 * lanes are empty.
 *
 * The guiMain recorder writes down every event and payload and answers the
 * requests 2028, 2015 and 2002 as guiMain does: a new id in word 0 of the
 * record, which the engine's reply carries back.  Plug-ins that are not built
 * yet (cloud, sync, entry) sit in their slots without actions; a test may give
 * one a recording table to see what reaches it.
 */
#pragma once

#include "cellar/app_main.h"
#include "cellar/cellar_hooks.h"
#include "cellar/window_records.h"
#include "cellar/wine_schema.h"
#include "framework/event_manager.h"
#include "framework/frameworks.h"
#include "framework/fsm_tools.h"
#include "platform/platform.h"
#include "storage/settings_file.h"
#include "tests/support/framework_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace cellartest
{

inline Machine *&guiRecorder()
{
    static Machine *m = nullptr;
    return m;
}
inline int64_t &clockNow()
{
    static int64_t now = 1700000000;
    return now;
}
inline std::vector<std::string> &openedUrls()
{
    static std::vector<std::string> urls;
    return urls;
}
inline int &nextGraphId()
{
    static int id = 1;
    return id;
}
inline int &nextDialogId()
{
    static int id = 9;
    return id;
}

/* guiMain's answer to a window or dialog request: the new id in word 0. */
inline int32_t answerWithId(actionArgs *a)
{
    int32_t event = a->fsmInfo->def.eventBase + a->eventIndex;
    int32_t id = event == 2028 ? nextGraphId()++ : nextDialogId()++;
    if (a->payload && *a->payloadLen >= (int32_t)sizeof id)
        memcpy(a->payload, &id, sizeof id);
    return recordAction(a);
}

inline int guiRecorderInit(void)
{
    return tolvarRegisterFSM(&guiRecorder()->def, 1) ? 0 : -1;
}

inline const char *testHome(void)
{
    return getenv("HOME");
}
/* The lines the start asked to show on the splash screen. */
inline std::vector<std::string> &startNotices()
{
    static std::vector<std::string> lines;
    return lines;
}

inline void recordStartNotice(const char *text)
{
    startNotices().push_back(text ? text : "");
}

inline int recordUrl(const char *url)
{
    openedUrls().push_back(url ? url : "");
    return 0;
}
inline int64_t testClock(void)
{
    return clockNow();
}

/* What reached one plug-in, in order. */
inline std::vector<Seen> seenBy(int32_t slot)
{
    std::vector<Seen> out;
    for (const Seen &s : seenLog().all())
        if (plugIdSlot(s.plugId) == slot)
            out.push_back(s);
    return out;
}

inline std::vector<Seen> seenEvent(int32_t event)
{
    std::vector<Seen> out;
    for (const Seen &s : seenLog().all())
        if (s.event == event)
            out.push_back(s);
    return out;
}

template <typename T> T payloadAs(const Seen &s)
{
    T out;
    memset(&out, 0, sizeof out);
    memcpy(&out, s.payload.data(), std::min(sizeof out, s.payload.size()));
    return out;
}

/* The first two words of a payload: a menu item's or control's {id, enable}, or any such pair. */
inline std::pair<int32_t, int32_t> wordPair(const Seen &s)
{
    int32_t w[2] = {0, 0};
    memcpy(w, s.payload.data(), std::min(sizeof w, s.payload.size()));
    return {w[0], w[1]};
}

} // namespace cellartest

class CellarFixture : public FrameworkFixture
{
  protected:
    std::unique_ptr<Machine> gui;
    std::vector<std::unique_ptr<Machine>> recorders;

    void SetUp() override
    {
        /* Never the user's settings: the folder goes under the test's own HOME. */
        setenv("XDG_CONFIG_HOME", (std::string(getenv("HOME")) + "/.config").c_str(), 1);
        seenLog().clear();
        gui.reset(new Machine("guiMain", 2000, 52));
        for (int32_t index : {2, 15, 28})
            gui->set(-1, index, cellartest::answerWithId, -1);
        cellartest::guiRecorder() = gui.get();
        cellarHooks hooks = {};
        hooks.guiInit = cellartest::guiRecorderInit;
        hooks.homeDir = cellartest::testHome;
        hooks.openUrl = cellartest::recordUrl;
        hooks.now = cellartest::testClock;
        hooks.startNotice = cellartest::recordStartNotice;
        cellartest::startNotices().clear();
        cellarSetHooks(&hooks);
    }

    static std::string settingsPath()
    {
        return std::string(getenv("HOME")) + "/.config/corkLedger/org.corkledger.corkLedger.cfg";
    }

    /* Writes settings keys into the record "Main" before the start, as an earlier run left them. */
    static void storeSettings(const std::vector<std::pair<std::string, std::string>> &keys)
    {
        std::string folder = std::string(getenv("HOME")) + "/.config/corkLedger";
        ASSERT_EQ(plat_makeDirs(folder.c_str()), 0);
        int file = ffLoadFile(settingsPath().c_str(), 1);
        ASSERT_NE(file, 0);
        ffSetString(file, "Main", "ConfigName", "Main");
        ffSetInt(file, "Main", "Version", 221);
        for (const auto &kv : keys)
            ASSERT_EQ(ffSetString(file, "Main", kv.first.c_str(), kv.second.c_str()), 0);
        ASSERT_EQ(ffSaveFile(file), 0);
        ffFreeFile(file);
    }

    /* A key as the running program holds it (or as the file holds it after a close). */
    static std::string storedSetting(const char *key)
    {
        int file = ffLoadFile(settingsPath().c_str(), 1);
        std::string value = file ? ffGetString(file, "Main", key, "(absent)") : "(no file)";
        return value;
    }

    /* Gives a plug-in that has no actions a table that records every event it receives. */
    void recordAt(const char *name)
    {
        for (FSMInfo *f = fsm_first(); f; f = f->next)
            if (strcmp(f->def.name, name) == 0) {
                recorders.emplace_back(
                    new Machine(name, f->def.eventBase, f->def.numEvents, f->def.numStates));
                f->def.actionTable = recorders.back()->def.actionTable;
                return;
            }
        FAIL() << "no plug-in " << name;
    }

    static FSMInfo *plugIn(const char *name)
    {
        for (FSMInfo *f = fsm_first(); f; f = f->next)
            if (strcmp(f->def.name, name) == 0)
                return f;
        return nullptr;
    }

    /*
     * The start-up of appMain, then the plug-ins' start and the loop, inline.
     * The entry plug-in registers with the cellar view at its start; without
     * withEntry its start is left out, so the view never hears of it.
     */
    void startUp(bool withEntry = true, std::vector<const char *> recordPlugIns = {"cloud", "entry"})
    {
        ASSERT_EQ(cellarStartUp(0, nullptr), 0);
        for (const char *name : recordPlugIns)
            recordAt(name);
        if (!withEntry)
            plugIn("entry")->def.start = nullptr;
        ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);
        run();
    }
};
