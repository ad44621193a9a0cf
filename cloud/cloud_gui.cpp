/*
 * Requests to guiMain for the cloud and sync plug-ins (see cloud_gui.h).
 */
#include "cloud/cloud_gui.h"

#include "cellar/cellar_post.h"
#include "framework/fsm.h"

#include <cstdio>
#include <cstring>

namespace
{

// Size in bytes with the terminator, so a message keeps at most 1023 bytes and the rest is cut
// off.
enum { SLOT_TEXT = 1024 };

/* One slot holds every text of one request. */
struct textSlot {
    char title[128];
    char text[SLOT_TEXT];
    char text2[SLOT_TEXT];
};

textSlot ring[CLOUD_GUI_SLOTS];
int nextSlot = 0;

// Hands out the slots in turn: after index 15 the next is 0 again. The old contents are not
// cleared, and nothing checks whether a slot is still being read.
textSlot *takeSlot(void)
{
    textSlot *s = &ring[nextSlot];
    nextSlot = (nextSlot + 1) % CLOUD_GUI_SLOTS;
    return s;
}

// Null stays null instead of becoming an empty string, so an absent text remains distinguishable
// in the request. The "%s" format keeps percent signs in src from being taken as conversions.
const char *copyInto(char *dst, size_t size, const char *src)
{
    if (!src)
        return nullptr;
    snprintf(dst, size, "%s", src);
    return dst;
}

int postParams(FSMInfo *poster, int32_t event, const dialogParams &p, intptr_t value = 0)
{
    return cellarPostOneWay(poster, event, value, &p, (int32_t)sizeof p);
}

// Takes one slot per call, however many of the three texts are null. Zero-filling leaves the reply
// fields at 0 for callers that expect no answer.
dialogParams boxParams(const char *title, const char *text, const char *text2)
{
    dialogParams p;
    memset(&p, 0, sizeof p);
    p.host = 1;
    textSlot *s = takeSlot();
    p.title = copyInto(s->title, sizeof s->title, title);
    p.text = copyInto(s->text, sizeof s->text, text);
    p.text2 = copyInto(s->text2, sizeof s->text2, text2);
    return p;
}

} // namespace

int cloudGuiBox(FSMInfo *poster, int32_t kind, const char *title, const char *text)
{
    dialogParams p = boxParams(title, text, nullptr);
    p.number = 1;
    return postParams(poster, kind, p);
}

int cloudGuiQuestion(FSMInfo *poster, const char *title, const char *text, int32_t replyEvent)
{
    dialogParams p = boxParams(title, text, nullptr);
    p.number = 0;
    p.replyPlug = poster ? poster->plugId : 0;
    p.event = replyEvent;
    return postParams(poster, GUI_BOX_WARNING, p);
}

int cloudGuiLinkBox(FSMInfo *poster, const char *title, const char *text, const char *link)
{
    dialogParams p = boxParams(title, text, link);
    p.number = 1;
    return postParams(poster, GUI_LINK_BOX, p);
}

// Bypasses boxParams, so the three pointers are posted uncopied and no slot is used up.
int cloudGuiChooser(FSMInfo *poster, const char *title, const char *first, const char *second,
                    int32_t replyEvent)
{
    dialogParams p;
    memset(&p, 0, sizeof p);
    p.host = 1;
    p.title = title;
    p.text = first;
    p.text2 = second;
    p.replyPlug = poster ? poster->plugId : 0;
    p.event = replyEvent;
    return postParams(poster, GUI_CHOOSER, p);
}

int cloudGuiProgress(FSMInfo *poster, const char *title, const char *text, int32_t maximum,
                     int32_t cancelEvent)
{
    dialogParams p = boxParams(title, text, nullptr);
    p.number = maximum;
    p.event = cancelEvent;
    return postParams(poster, GUI_PROGRESS, p);
}

int cloudGuiProgressUpdate(FSMInfo *poster, const char *text, int32_t value)
{
    // The null title passes through as null; a null text does too, though the call still advances
    // the ring.
    dialogParams p = boxParams(nullptr, text, nullptr);
    p.number = value;
    return postParams(poster, GUI_PROGRESS_UPDATE, p);
}

int cloudGuiRecordDialog(FSMInfo *poster, const char *title, tuple *record, int32_t buttonMask,
                         int32_t firstEvent, int32_t replyEvent)
{
    dialogRequest r;
    memset(&r, 0, sizeof r);
    r.dialogId = 1; /* the host: the main window; guiMain writes the new id over it */
    r.title = title;
    r.record = record;
    r.closeEvent = firstEvent;
    return cellarPost(poster, EVDIR_REQUEST, -1, GUI_RECORD_DIALOG, buttonMask, &r, (int32_t)sizeof r,
                      replyEvent);
}

int cloudGuiDialogDown(FSMInfo *poster, int32_t dialogId)
{
    // The id travels in the value word, with no payload.
    return cellarPostOneWay(poster, GUI_DIALOG_DOWN, dialogId);
}

// Pads on the right: "abc" with width 5 gives "abc" and two blanks. Longer text is not cut to
// width. Passing the result to cloudGuiProgressUpdate copies it into a second slot, so such an
// update uses two of the 16. text must not be null.
const char *cloudGuiPadded(const char *text, int width)
{
    textSlot *s = takeSlot();
    snprintf(s->text, sizeof s->text, "%-*s", width, text);
    return s->text;
}
