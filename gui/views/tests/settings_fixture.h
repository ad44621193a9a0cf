/*
 * The world of a Preferences dialog test: a schema tuple (the cellar's own
 * wine record, or a small one built field by field), the caller's two orders
 * and three flags, and helpers that drive the dialog's controls by id the
 * way the toolkit delivers a click.  Modal runs are driven from inside the
 * dialog's own loop (CallAfter) and ended by the test.
 */
#pragma once

#include "gui/views/settings_dialog.h"
#include "storage/tuple.h"
#include "tests/support/window_input.h"

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/image.h>

/* A tuple whose first field record is a section label, then the fields a test adds. */
class SmallSchema
{
  public:
    explicit SmallSchema(const char *heading = "Heading:")
    {
        memset(&t, 0, sizeof t);
        init(&t.firstField, ET_LABEL, "");
        t.firstField.pValue = (void *)heading;
        last = &t.firstField;
    }
    /* A schema whose first field record is an ordinary field. */
    static void withoutHeading(SmallSchema &s, const char *name)
    {
        init(&s.t.firstField, ET_STRING, name);
    }
    fieldDesc &add(int kind, const char *name)
    {
        fields.emplace_back();
        fieldDesc *f = &fields.back();
        init(f, kind, name);
        last->next = f;
        last = f;
        return *f;
    }
    fieldDesc &section(const char *caption)
    {
        fieldDesc &f = add(ET_LABEL, "");
        f.pValue = (void *)caption;
        return f;
    }
    tuple t;

  private:
    static void init(fieldDesc *f, int kind, const char *name)
    {
        memset(f, 0, sizeof *f);
        strncpy(f->name, name, sizeof f->name - 1);
        f->Etype = kind;
        f->Max_len = 20;
        f->bReadOnly = kind == ET_LABEL;
    }
    std::deque<fieldDesc> fields; /* stable addresses */
    fieldDesc *last;
};

class PrefsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxImage::AddHandler(new wxPNGHandler);
    }
    void TearDown() override
    {
        if (dialog)
            dialog->Destroy();
        wxTheApp->ProcessIdle();
    }
    void open(tuple *schema)
    {
        dialog =
            new SettingsDialog(nullptr, schema, &columns, &listChanged, &form, &formChanged, &labelsChanged);
    }
    wxCheckBox *check(int id)
    {
        return dynamic_cast<wxCheckBox *>(dialog->FindWindow(id));
    }
    wxBitmapButton *arrow(int id)
    {
        return dynamic_cast<wxBitmapButton *>(dialog->FindWindow(id));
    }
    std::string label(int id)
    {
        wxCheckBox *c = check(id);
        return c ? std::string(c->GetLabel().Strip(wxString::trailing).utf8_str()) : std::string("(none)");
    }
    /* A button press as the toolkit delivers it; an id without a control goes to the dialog itself. */
    void press(int id)
    {
        wxWindow *w = dialog->FindWindow(id);
        wxCommandEvent e(wxEVT_BUTTON, id);
        e.SetEventObject(w ? w : dialog);
        (w ? w : dialog)->GetEventHandler()->ProcessEvent(e);
    }
    /* A click on a check box: it flips, then tells the dialog; a disabled box is told all the same. */
    void click(int id)
    {
        clickCheckBox(dialog, id);
    }
    /* Shows the dialog modally and runs `act` inside its loop; an act that leaves it open fails the test. */
    int runModal(std::function<void()> act)
    {
        SettingsDialog *d = dialog;
        wxTheApp->CallAfter([d, act] {
            act();
            if (d->IsModal()) {
                ADD_FAILURE() << "the dialog is still open";
                d->EndModal(wxID_ABORT);
            }
        });
        return dialog->ShowModal();
    }

    SettingsDialog *dialog = nullptr;
    std::vector<int> columns, form;
    bool listChanged = false, formChanged = false, labelsChanged = false;
};
