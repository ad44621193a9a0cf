/*
 * The world of a form test: a tuple built field by field with its own value
 * buffers, a running framework with an owner machine whose events (2020 to
 * 2029) take every answer a form posts, and helpers that drive controls by
 * id the way the toolkit delivers a user's input.  Message boxes a form
 * shows are answered by the test (wxModalDialogHook); their texts and the
 * modal depth each met are kept.
 */
#pragma once

#include "framework/event_manager.h"
#include "gui/bridge/bridge_utils.h"
#include "gui/bridge/gui_command.h"
#include "gui/bridge/modal_dialogs.h"
#include "storage/tuple.h"
#include "tests/support/framework_fixture.h"
#include "tests/support/window_input.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

enum {
    OWNER_EVENT_BASE = 2020,
    EV_CLOSE = 2024, /* e1 */
    EV_PREV = 2021,  /* e3 */
    EV_NEXT = 2022,  /* e4 */
    EV_USER1 = 2027, /* e9 */
    EV_USER2 = 2028, /* e10 */
};

/* A tuple with a heading and the fields a test adds; every value lives in the record. */
class FormRecord
{
  public:
    explicit FormRecord(const char *heading = "Wine")
    {
        memset(&t, 0, sizeof t);
        strncpy(t.tableName, "wines", sizeof t.tableName - 1);
        init(&t.firstField, ET_LABEL, "Heading", 40);
        strncpy(text(&t.firstField), heading, 40);
        last = &t.firstField;
    }
    ~FormRecord()
    {
        for (void *p : images)
            free(p);
    }
    FormRecord(const FormRecord &) = delete;
    FormRecord &operator=(const FormRecord &) = delete;

    fieldDesc &add(int kind, const char *name, int maxLen = 20)
    {
        fields.emplace_back();
        fieldDesc *f = &fields.back();
        init(f, kind, name, maxLen);
        last->next = f;
        last = f;
        return *f;
    }
    fieldDesc &addText(int kind, const char *name, const char *value, int maxLen = 20)
    {
        fieldDesc &f = add(kind, name, maxLen);
        size_t n = strlen(value);
        memcpy(text(&f), value, n < (size_t)maxLen ? n : (size_t)maxLen);
        return f;
    }
    fieldDesc &addInt(int kind, const char *name, int32_t value)
    {
        fieldDesc &f = add(kind, name, 10);
        *(int32_t *)f.pValue = value;
        return f;
    }
    fieldDesc &addImage(const char *name, int byteCount, unsigned char fill)
    {
        fieldDesc &f = add(ET_IMAGE, name, 0);
        if (byteCount > 0) {
            f.pValue = malloc((size_t)byteCount);
            memset(f.pValue, fill, (size_t)byteCount);
            images.push_back(f.pValue);
        } else {
            f.pValue = nullptr;
        }
        f.dispWidth = byteCount;
        return f;
    }
    /* Keeps a buffer the form handed to the tuple, so the test frees it. */
    void adopt(void *p)
    {
        images.push_back(p);
    }
    static char *text(fieldDesc *f)
    {
        return (char *)f->pValue;
    }
    fieldDesc *field(int i)
    {
        fieldDesc *f = &t.firstField;
        while (f && i-- > 0)
            f = f->next;
        return f;
    }
    std::vector<int32_t> changedFlags()
    {
        std::vector<int32_t> out;
        for (fieldDesc *f = t.firstField.next; f; f = f->next)
            out.push_back(f->bChanged);
        return out;
    }

    tuple t;

  private:
    void init(fieldDesc *f, int kind, const char *name, int maxLen)
    {
        memset(f, 0, sizeof *f);
        strncpy(f->name, name, sizeof f->name - 1);
        f->Etype = kind;
        f->Max_len = maxLen;
        values.emplace_back(64, 0);
        f->pValue = values.back().data();
    }
    std::deque<fieldDesc> fields;
    std::deque<std::vector<int64_t>> values; /* 512 bytes each, aligned for every kind */
    std::vector<void *> images;
    fieldDesc *last;
};

/* Choices that live as long as the test. */
struct Choices {
    explicit Choices(std::vector<std::string> items) : items(std::move(items))
    {
        for (std::string &s : this->items)
            ptrs.push_back(&s[0]);
        table.texts = ptrs.data();
        table.count = (int)ptrs.size();
    }
    std::vector<std::string> items;
    std::vector<char *> ptrs;
    fieldChoices table;
};

/* Answers every modal dialog at once with OK and keeps the message of each box. */
class BoxAnswers : public wxModalDialogHook
{
  public:
    BoxAnswers()
    {
        Register();
    }
    ~BoxAnswers() override
    {
        Unregister();
    }
    std::vector<std::string> messages;
    std::vector<int> depths; /* the modal depth as each box came up */

  protected:
    int Enter(wxDialog *dialog) override
    {
        depths.push_back(modalDepth());
        if (wxMessageDialog *box = dynamic_cast<wxMessageDialog *>(dialog))
            messages.push_back(std::string(box->GetMessage().utf8_str()));
        else
            messages.push_back("<dialog>");
        return wxID_OK;
    }
    void Exit(wxDialog *) override {}
};

/* A running framework whose owner machine records every answer. */
class FormTest : public FrameworkFixture
{
  protected:
    void SetUp() override
    {
        tolvarRegisterImageHandlers(); /* as the program's start-up does */
        add("owner", OWNER_EVENT_BASE, 10);
        boot();
        run();
        seenLog().clear();
    }
    FSMInfo *handle()
    {
        return infos[0];
    }
    /* The answers that reached the owner since the last call: event, value and the payload's tuple. */
    struct Answer {
        int32_t event;
        intptr_t value;
        int32_t payloadLen;
        tuple *t;
    };
    std::vector<Answer> answers()
    {
        run();
        std::vector<Answer> out;
        for (const Seen &s : seenLog().all()) {
            Answer a = {s.event, s.value, s.payloadLen, nullptr};
            if (s.payload.size() == sizeof(dialogCloseParm)) {
                dialogCloseParm p;
                memcpy(&p, s.payload.data(), sizeof p);
                a.t = p.dialogTuple;
                for (int32_t w : p.words)
                    EXPECT_EQ(w, 0) << "reserved words are zero";
                EXPECT_EQ(p.spare[0], 0);
                EXPECT_EQ(p.spare[1], 0);
            }
            out.push_back(a);
        }
        seenLog().clear();
        return out;
    }
};

/* Keeps the windows up for CORKLEDGER_LOOK_MS milliseconds, so a person can take a screenshot of them. */
inline void lingerForALook()
{
    const char *ms = getenv("CORKLEDGER_LOOK_MS");
    if (!ms)
        return;
    wxStopWatch watch;
    while (watch.Time() < atol(ms)) {
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
}

/* Types into a text control as a user would: the control's text changes and it tells its parent. */
inline void typeText(wxWindow *top, int id, const wxString &value)
{
    wxTextEntry *entry = dynamic_cast<wxTextEntry *>(top->FindWindow(id));
    ASSERT_NE(entry, nullptr) << "text control " << id;
    entry->SetValue(value);
}

inline wxString shownText(wxWindow *top, int id)
{
    wxTextEntry *entry = dynamic_cast<wxTextEntry *>(top->FindWindow(id));
    return entry ? entry->GetValue() : wxString("<none>");
}
