/*
 * libFuzzer target for the sync-data parser: any bytes, read in pieces as
 * the cloud plug-in reads them (each piece's unfinished last row held back
 * and put in front of the next), into a template of every field kind.  Every
 * row handed out must hold texts within their bounds and choices within
 * their lists.  Built by scripts/fuzz with clang, not by CMake.
 */
#include "cloud/reply_parser.h"
#include "framework/log.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

struct block {
    int32_t count;
    int64_t wide;
    float value;
    char name[9];
    int32_t choice;
    char date[12];
    char comment[65];
    int32_t flags;
    char secret[5];
};

char *choiceTexts[] = {(char *)"a", (char *)"b", (char *)"c"};
fieldChoices choices = {choiceTexts, 3};

struct templ {
    tuple t;
    fieldDesc f[10];
} g_templ;

struct fieldDef {
    const char *name;
    int kind;
    int maxLen;
    size_t offset;
};
const fieldDef fieldDefs[] = {
    {"count", ET_INT, 5, offsetof(block, count)},
    {"wide", ET_INT64, 19, offsetof(block, wide)},
    {"value", ET_FLOAT, 8, offsetof(block, value)},
    {"name", ET_STRING, 8, offsetof(block, name)},
    {"choice", ET_CHOICE_INDEX, 1, offsetof(block, choice)},
    {"date", ET_DATE, 11, offsetof(block, date)},
    {"comment", ET_LONG_TEXT, 64, offsetof(block, comment)},
    {"flag", ET_SYNC_BITS, 4, offsetof(block, flags)},
    {"secret", ET_PASSWORD, 4, offsetof(block, secret)},
    {"picture", ET_IMAGE, 0, 0},
};

int32_t aim(tuple *t, void *data, int32_t)
{
    fieldDesc *f = t->firstField.next;
    for (const fieldDef &s : fieldDefs) {
        f->pValue = s.kind == ET_IMAGE ? nullptr : (char *)data + s.offset;
        f = f->next;
    }
    return 0;
}

void buildTemplate()
{
    g_templ.t.firstField.Etype = ET_LABEL;
    g_templ.t.firstField.next = &g_templ.f[0];
    for (size_t i = 0; i < sizeof fieldDefs / sizeof fieldDefs[0]; i++) {
        fieldDesc *f = &g_templ.f[i];
        snprintf(f->name, sizeof f->name, "%s", fieldDefs[i].name);
        f->Etype = fieldDefs[i].kind;
        f->Max_len = fieldDefs[i].maxLen;
        f->next = i + 1 < sizeof fieldDefs / sizeof fieldDefs[0] ? &g_templ.f[i + 1] : nullptr;
    }
    g_templ.f[0].min = 0;
    g_templ.f[0].max = 99999;
    g_templ.f[4].choices = &choices;
}

void check(syncRow *rows)
{
    for (syncRow *r = rows; r; r = r->next) {
        const block *b = (const block *)r->data;
        if (strnlen(b->name, sizeof b->name) >= sizeof b->name ||
            strnlen(b->date, sizeof b->date) >= sizeof b->date ||
            strnlen(b->comment, sizeof b->comment) >= sizeof b->comment || b->secret[0] != '\0')
            __builtin_trap();
        if (b->choice < 0 || b->choice > 2 || b->count < 0 || b->count > 99999)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    log_setMask("db", 0);
    buildTemplate();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    /* The first byte sets the piece size: from 1 byte to the whole input. */
    size_t room = (size_t)data[0] * 4 + 1;
    const char *doc = (const char *)data + 1;
    size_t docLen = size - 1;
    char title[REPLY_TITLE_SIZE] = "";
    syncCarry carry{};
    size_t at = 0;
    bool first = true;
    for (;;) {
        size_t fresh = docLen - at < room ? docLen - at : room;
        std::string piece(carry.text ? carry.text : "", carry.len);
        syncCarryClear(&carry);
        piece.append(doc + at, fresh);
        at += fresh;
        long len = (long)piece.size();
        if (fresh > 0)
            len = syncHoldBack(&piece[0], piece.size(), &carry);
        if (len < 0)
            break;
        syncRow *rows = first ? syncParseStart(piece.data(), (size_t)len, title, sizeof title, &g_templ.t,
                                               sizeof(block), aim)
                              : syncParseMore(piece.data(), (size_t)len);
        first = false;
        check(rows);
        if (strnlen(title, sizeof title) >= sizeof title)
            __builtin_trap();
        if (syncParseStopped() || (fresh == 0 && carry.len == 0))
            break;
    }
    syncParseFinish(); /* the held bytes of a cut character go in, the document ends */
    syncParseEnd();
    syncCarryFree(&carry);
    return 0;
}
