/*
 * The Preferences dialog (see settings_dialog.h).
 */
#include "gui/views/settings_dialog.h"

wxIMPLEMENT_CLASS(SettingsDialog, wxPropertySheetDialog);

wxBEGIN_EVENT_TABLE(SettingsDialog, wxPropertySheetDialog) wxEND_EVENT_TABLE()

    SettingsDialog::SettingsDialog(wxWindow *parent, tuple *schemaTuple, std::vector<int> *columnOrder_,
                                   bool *columnOrderChanged_, std::vector<int> *formOrder_,
                                   bool *formChanged_, bool *labelsChanged_)
    : schema(schemaTuple), columnOrder(columnOrder_), columnOrderChanged(columnOrderChanged_),
      formOrder(formOrder_), formChanged(formChanged_), labelsChanged(labelsChanged_)
{
    if (columnOrder)
        workColumnOrder = *columnOrder;
    if (formOrder)
        workFormOrder = *formOrder;
    Create(parent, wxID_ANY, "Preferences", wxDefaultPosition, wxDefaultSize,
           wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "dialog");
    CreateButtons(wxOK | wxCANCEL);
    LayoutDialog(wxBOTH);
}

SettingsDialog::~SettingsDialog() = default;

int SettingsDialog::GetListTupleIndex(int) const
{
    return -1;
}

int SettingsDialog::GetFormTupleIndex(int, bool *, fieldDesc **) const
{
    return -1;
}
