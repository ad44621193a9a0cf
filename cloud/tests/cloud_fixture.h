/*
 * The cellar started for real (the six plug-ins, the settings file under the
 * test's HOME, the loop inline) with the real cloud and sync plug-ins, the
 * stand-in service on 127.0.0.1 as CORKLEDGER_CLOUD_URL, and a scripted
 * guiMain in slot 0: it answers record dialogs with a new id, and the test
 * plays the user through submit(), answer() and choose().  The entry plug-in's
 * table is a recorder, so a test sees what the cloud and sync plug-ins tell it
 * and may give it answers of its own.
 */
#pragma once

#include "cellar/cellar_post.h"
#include "cellar/sync_records.h"
#include "cellar/tests/cellar_fixture.h"
#include "cloud/cloud_gui.h"
#include "cloud/cloud_plugin.h"
#include "cloud/sync_fsm.h"
#include "cloud/tests/cloud_stand_in.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

namespace cloudtest
{

struct Box {
    int32_t kind;
    std::string title, text, text2;
    int32_t number, event, replyPlug;
};

inline std::string textAt(const char *p)
{
    return p ? p : "";
}

/* Every box, question, link box and chooser guiMain was asked for, in order. */
inline std::vector<Box> boxes()
{
    std::vector<Box> out;
    for (const Seen &s : seenLog().all())
        if (s.event == GUI_BOX_INFO || s.event == GUI_BOX_WARNING || s.event == GUI_BOX_ERROR ||
            s.event == GUI_LINK_BOX || s.event == GUI_CHOOSER) {
            dialogParams p = cellartest::payloadAs<dialogParams>(s);
            out.push_back(
                {s.event, textAt(p.title), textAt(p.text), textAt(p.text2), p.number, p.event, p.replyPlug});
        }
    return out;
}

inline std::vector<std::string> boxTitles()
{
    std::vector<std::string> out;
    for (const Box &b : boxes())
        out.push_back(b.title);
    return out;
}

/* The record dialogs put up (2002), in order: title and tuple. */
inline std::vector<std::pair<std::string, tuple *>> dialogs()
{
    std::vector<std::pair<std::string, tuple *>> out;
    for (const Seen &s : cellartest::seenEvent(GUI_RECORD_DIALOG)) {
        dialogRequest r = cellartest::payloadAs<dialogRequest>(s);
        out.push_back({textAt(r.title), r.record});
    }
    return out;
}

inline fieldDesc *fieldNamed(tuple *t, const char *name)
{
    for (fieldDesc *f = t ? &t->firstField : nullptr; f; f = f->next)
        if (strcmp(f->name, name) == 0)
            return f;
    return nullptr;
}

/* The last yes/no question asked; false when none was. */
inline bool lastQuestion(Box *out)
{
    auto all = boxes();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->kind == GUI_BOX_WARNING && it->number == 0) {
            *out = *it;
            return true;
        }
    return false;
}

/* Fills the last record dialog's fields by label, as the user types them; false when a field is missing. */
inline bool fillLastDialog(const std::vector<std::pair<const char *, const char *>> &values)
{
    auto all = dialogs();
    if (all.empty())
        return false;
    tuple *t = all.back().second;
    for (auto &v : values) {
        fieldDesc *f = fieldNamed(t, v.first);
        if (!f)
            return false;
        snprintf((char *)f->pValue, (size_t)f->Max_len + 1, "%s", v.second);
    }
    return true;
}

inline std::vector<std::string> paths(const std::vector<RecordedRequest> &requests)
{
    std::vector<std::string> out;
    for (const RecordedRequest &r : requests)
        out.push_back(r.path + (r.query.empty() ? "" : "?" + r.query));
    return out;
}

} // namespace cloudtest

class CloudFixture : public CellarFixture
{
  protected:
    CloudStandIn service{{"account=bob:secret", "account=eve:apple"}};

    /* A new service with these switches in place of the fixture's (seeds are read at its start). */
    void restartService(std::vector<std::string> switches)
    {
        service.~CloudStandIn();
        new (&service) CloudStandIn(std::move(switches));
        ASSERT_TRUE(service.up());
        setenv("CORKLEDGER_CLOUD_URL", service.base().c_str(), 1);
    }

    void SetUp() override
    {
        CellarFixture::SetUp();
        ASSERT_TRUE(service.up());
        setenv("CORKLEDGER_CLOUD_URL", service.base().c_str(), 1);
    }
    void TearDown() override
    {
        CellarFixture::TearDown();
        unsetenv("CORKLEDGER_CLOUD_URL");
    }

    /* The cellar with these settings stored first (no weekly version check unless asked). */
    void start(std::vector<std::pair<std::string, std::string>> keys = {}, bool weeklyCheck = false)
    {
        if (!weeklyCheck)
            keys.push_back({"LastCheck", std::to_string(cellartest::clockNow())});
        storeSettings(keys);
        startUp(true, {"entry"});
        seenLog().clear(); /* what the start-up posted is not the test's */
    }
    void startWithAccount(const char *name = "bob", const char *password = "secret")
    {
        start({{"Username", name}, {"Password", password}, {"bAccount", "1"}});
    }

    FSMInfo *cloud()
    {
        return plugIn("cloud");
    }
    FSMInfo *sync()
    {
        return plugIn("sync");
    }
    int32_t cloudState()
    {
        return cloud()->state;
    }

    /* Posts as another plug-in (or the GUI) does, and runs the loop. */
    void postAs(const char *from, int32_t event, intptr_t value, const void *payload = nullptr,
                int32_t len = 0, int32_t dstPlug = -1)
    {
        ASSERT_GT(cellarPost(plugIn(from), EVDIR_ONEWAY, dstPlug, event, value, payload, len), 0);
        run();
    }

    /* The File items "Create/Attach Account" and "Show Account". */
    void openAccount()
    {
        postAs("entry", 1904, ENTRY_EV_CLOUD_DONE);
    }

    /* The user fills the last record dialog's fields by label and presses OK (1) or Cancel (0). */
    void submit(int32_t button, std::vector<std::pair<const char *, const char *>> values = {})
    {
        ASSERT_TRUE(cloudtest::fillLastDialog(values));
        postAs("guiMain", 1909, button);
    }

    /* The user answers the last yes/no question. */
    void answer(int32_t yes)
    {
        cloudtest::Box q;
        ASSERT_TRUE(cloudtest::lastQuestion(&q)) << "no question asked";
        ASSERT_GT(cellarPost(plugIn("guiMain"), EVDIR_ONEWAY, q.replyPlug, q.event, yes), 0);
        run();
    }

    /* The entry plug-in's events, in order. */
    std::vector<Seen> entrySeen()
    {
        return cellartest::seenBy(5);
    }
    std::vector<int32_t> entryEvents()
    {
        std::vector<int32_t> out;
        for (const Seen &s : entrySeen())
            out.push_back(s.event);
        return out;
    }
    /* Record dialogs put up and taken down: the ones still up. */
    int dialogsUp()
    {
        return (int)cellartest::seenEvent(GUI_RECORD_DIALOG).size() -
               (int)cellartest::seenEvent(GUI_DIALOG_DOWN).size();
    }
};
