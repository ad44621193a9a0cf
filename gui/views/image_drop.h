/*
 * Label images dropped onto a form.
 *
 * Every image field of a form shows its image on a bitmap button that
 * carries one of these drop targets.  A dropped file is decoded (PNG, JPEG,
 * GIF, BMP, ICO, by its content), brought to the label format of 200 x 300
 * RGB pixels (a landscape picture is turned upright first), shown on the
 * button, and the form's image-changed flag is set.  The tuple gets the
 * bytes only when the user confirms the form.
 *
 * The button owns its drop target; the target owns nothing and points into
 * its form, which outlives the button.  Main thread only.
 */
#pragma once

#include <wx/dnd.h>
#include <wx/image.h>

class wxBitmapButton;

enum { LABEL_IMAGE_WIDTH = 200, LABEL_IMAGE_HEIGHT = 300 };

/*
 * Reads an image file into the label format.  False (and `out` untouched)
 * when the file is no regular file (a FIFO or a device is never waited on),
 * cannot be read or holds no image the decoders take.
 */
bool labelImageFromFile(const wxString &path, wxImage *out);

class DnDFile : public wxFileDropTarget
{
  public:
    DnDFile(wxBitmapButton *button, wxImage *image, unsigned char *imageChanged)
        : button(button), image(image), imageChanged(imageChanged)
    {
    }
    /* Takes the first file; false when it does not load (nothing changes then). */
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString &names) override;

  private:
    wxBitmapButton *button;
    wxImage *image;
    unsigned char *imageChanged;
};

/* The details form's drop target: the same, over the details form's image. */
typedef DnDFile DnDFile2;
