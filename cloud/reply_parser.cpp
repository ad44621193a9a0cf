/*
 * The reply parsers (see reply_parser.h).
 *
 * One SAX handler record serves every parse.  It is zeroed and only the six
 * handlers below are set, so libxml2 calls nothing else of ours: ignorable
 * whitespace, comments, processing instructions, entity declarations and
 * references, and errors reach no handler (and, with no error handler, are
 * not printed either).  Without an entity-declaration handler no entity of a
 * document's own DTD exists, so none can be expanded; the predefined five
 * (&amp; and so on) still read as their characters.
 *
 * Invariants of a context:
 *   - every count is below its buffer's size, so a terminator always fits;
 *   - a sync-data field is current only while a row is current, and the
 *     template tuple then aims at that row's block;
 *   - the record list holds exactly the rows completed since it was last
 *     emptied, in document order.
 */
#include "cloud/reply_parser.h"

#include "framework/log.h"
#include "storage/number_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

LOG_MODULE("db", LOG_ERR | LOG_WARN);

namespace
{

enum { MODE_PAGE = 0, MODE_SYNC = 1 };

struct replyParseCtx {
    int mode;
    bool inTitle;
    int titleCount, titleSize;
    char *title;
    bool inParagraph;
    int paragraphCount, paragraphSize;
    char *paragraph;
    bool inCell;
    int textCount;
    char text[REPLY_ELEMENT_TEXT];
    fieldDesc *field;
    tuple *tup;
    syncFixupFn fixup;
    syncRow *rows, *lastRow;
    syncRow *current;
    size_t blockSize;
};

/* ---- texts ------------------------------------------------------------------ */

/* The length of s[0..n) without a trailing UTF-8 sequence that a byte cut left incomplete. */
size_t completeCharacters(const char *s, size_t n)
{
    size_t lead = n;
    for (int back = 0; back < 4 && lead > 0; back++) {
        unsigned char c = (unsigned char)s[--lead];
        if ((c & 0xC0) != 0x80) {
            size_t need = c < 0x80             ? 1
                          : (c & 0xE0) == 0xC0 ? 2
                          : (c & 0xF0) == 0xE0 ? 3
                          : (c & 0xF8) == 0xF0 ? 4
                                               : 1;
            return lead + need > n ? lead : n;
        }
    }
    return n;
}

/* Appends what fits of text to buf (size bytes, count used), leaving room for the terminator. */
void appendBounded(char *buf, int size, int *count, const char *text, int len)
{
    int room = size - 1 - *count;
    if (room <= 0 || len <= 0)
        return;
    int take = len < room ? len : room;
    memcpy(buf + *count, text, (size_t)take);
    *count += take;
}

/* Terminates buf at count, first dropping a character the bound cut in half. */
void terminateAt(char *buf, int count)
{
    buf[completeCharacters(buf, (size_t)count)] = '\0';
}

/* ---- storing a value ---------------------------------------------------------- */

bool outsideFieldRange(const fieldDesc *f, double v)
{
    return f->min < f->max && (v < f->min || v > f->max);
}

/* The text as one number: blanks around it allowed, an empty text reads 0. */
bool readNumber(const char *text, bool wide, int64_t *out)
{
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')
        text++;
    if (!*text) {
        *out = 0;
        return true;
    }
    char *end;
    errno = 0;
    long long v = strtoll(text, &end, wide ? 0 : 10);
    if (errno == ERANGE || end == text)
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')
        end++;
    if (*end)
        return false;
    *out = v;
    return true;
}

void storeInt(fieldDesc *f, const char *text)
{
    int64_t v;
    if (!readNumber(text, false, &v) || v < INT32_MIN || v > INT32_MAX || outsideFieldRange(f, (double)v)) {
        logWarn("Number out of range for %s", f->name);
        return;
    }
    if (f->Etype == ET_CHOICE_INDEX && f->choices && (v < 0 || v >= f->choices->count)) {
        logWarn("Choice %lld out of range for %s", (long long)v, f->name);
        return;
    }
    *(int32_t *)f->pValue = (int32_t)v;
}

void storeInt64(fieldDesc *f, const char *text)
{
    int64_t v;
    if (!readNumber(text, true, &v) || outsideFieldRange(f, (double)v)) {
        logWarn("Number out of range for %s", f->name);
        return;
    }
    *(int64_t *)f->pValue = v;
}

void storeFloat(fieldDesc *f, const char *text)
{
    /* The text without the blanks around it; an empty text reads 0. */
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        p++;
    std::string trimmed(p);
    while (!trimmed.empty() && strchr(" \t\r\n", trimmed.back()))
        trimmed.pop_back();
    double v = 0;
    if (!trimmed.empty() && !numText_toDouble(trimmed.c_str(), &v))
        v = NAN;
    if (!std::isfinite(v) || fabs(v) > 3.4e38 || outsideFieldRange(f, v)) {
        logWarn("Number out of range for %s", f->name);
        return;
    }
    *(float *)f->pValue = (float)v;
}

void storeText(fieldDesc *f, const char *text, size_t len)
{
    if (f->Max_len < 0)
        return;
    size_t max = (size_t)f->Max_len;
    if (len > max)
        len = completeCharacters(text, max);
    memcpy(f->pValue, text, len);
    ((char *)f->pValue)[len] = '\0';
}

/* Stores the element text into the current field by its kind (mode 1: sync data). */
void storeValue(replyParseCtx *c, fieldDesc *f)
{
    terminateAt(c->text, c->textCount);
    const char *text = c->text;
    int kind = f->Etype;
    bool ignored = c->mode == MODE_SYNC && (kind == ET_IMAGE || kind == ET_LABEL);
    if (!ignored && !f->pValue) {
        logWarn("No value for field %s", f->name);
        return;
    }
    if (ignored)
        ; /* the image comes by its URL; a label is no value */
    else if (tuple_isIntKind(kind))
        storeInt(f, text);
    else if (kind == ET_INT64)
        storeInt64(f, text);
    else if (kind == ET_FLOAT)
        storeFloat(f, text);
    else if (kind == ET_STRING || kind == ET_CHOICE_STRING || kind == ET_CHAIN_STRING ||
             (c->mode == MODE_SYNC && (kind == ET_DATE || kind == ET_LONG_TEXT)))
        storeText(f, text, strlen(text));
    else
        logWarn("Unknown field type = %d", kind);
}

fieldDesc *fieldNamed(tuple *t, const char *name)
{
    for (fieldDesc *f = t ? &t->firstField : nullptr; f; f = f->next)
        if (f->name[0] && strcasecmp(f->name, name) == 0)
            return f;
    return nullptr;
}

/* ---- the handlers -------------------------------------------------------------- */

void MyStartDoc(void *user)
{
    replyParseCtx *c = (replyParseCtx *)user;
    logTrace("called");
    c->inTitle = c->inParagraph = c->inCell = false;
    c->titleCount = c->paragraphCount = c->textCount = 0;
    c->field = nullptr;
    c->text[0] = '\0';
}

void MyEndDoc(void *)
{
    logTrace("called");
}

void startRow(replyParseCtx *c)
{
    syncRow *row = (syncRow *)calloc(1, sizeof *row);
    void *block = row ? calloc(1, c->blockSize ? c->blockSize : 1) : nullptr;
    if (!block) {
        logWarn("Out of memory");
        free(row);
        c->current = nullptr;
        return;
    }
    row->data = block;
    if (c->fixup)
        c->fixup(c->tup, block, 1);
    /* A row started while another is open (malformed data) ends that one unlisted. */
    if (c->current) {
        free(c->current->data);
        free(c->current);
    }
    c->current = row;
}

void endRow(replyParseCtx *c)
{
    syncRow *row = c->current;
    c->current = nullptr;
    c->field = nullptr;
    if (!row)
        return;
    if (c->lastRow)
        c->lastRow->next = row;
    else
        c->rows = row;
    c->lastRow = row;
}

void StartElement(void *user, const xmlChar *nameX, const xmlChar **)
{
    replyParseCtx *c = (replyParseCtx *)user;
    const char *name = (const char *)nameX;
    logTrace("called: %s", name);
    if (strcasecmp(name, "title") == 0) {
        c->titleCount = 0;
        c->inTitle = c->title != nullptr && c->titleSize > 0;
        return;
    }
    if (c->mode == MODE_SYNC && c->tup) {
        if (strcasecmp(name, "row") == 0) {
            startRow(c);
        } else if (strcasecmp(name, "data") != 0) {
            /* Only inside a row: the tuple aims at the current row's block. */
            c->field = c->current ? fieldNamed(c->tup, name) : nullptr;
            if (c->field)
                c->textCount = 0;
        }
        return;
    }
    if (c->mode == MODE_PAGE && c->tup) {
        if (strcasecmp(name, "td") == 0) {
            c->inCell = true;
            c->textCount = 0;
        }
        return;
    }
    if (strcasecmp(name, "p") == 0 && c->paragraph && c->paragraphSize > 0 && c->paragraphCount == 0)
        c->inParagraph = true;
}

void EndElement(void *user, const xmlChar *nameX)
{
    replyParseCtx *c = (replyParseCtx *)user;
    const char *name = (const char *)nameX;
    logTrace("called: %s", name);
    if (strcasecmp(name, "title") == 0) {
        if (c->inTitle)
            terminateAt(c->title, c->titleCount);
        c->inTitle = false;
        return;
    }
    if (c->mode == MODE_SYNC && c->tup) {
        if (strcasecmp(name, "row") == 0) {
            endRow(c);
        } else if (strcasecmp(name, "data") != 0 && c->field) {
            storeValue(c, c->field);
            c->field = nullptr;
        }
        return;
    }
    if (strcasecmp(name, "p") == 0 && c->paragraph) {
        if (c->inParagraph)
            terminateAt(c->paragraph, c->paragraphCount);
        c->inParagraph = false;
    } else if (strcasecmp(name, "td") == 0 && c->tup) {
        terminateAt(c->text, c->textCount);
        if (!c->field) {
            c->field = fieldNamed(c->tup, c->text);
        } else {
            storeValue(c, c->field);
            c->field = nullptr;
        }
    }
}

void CollectText(replyParseCtx *c, const char *text, int len)
{
    if (c->inParagraph)
        appendBounded(c->paragraph, c->paragraphSize, &c->paragraphCount, text, len);
    else if (c->inTitle)
        appendBounded(c->title, c->titleSize, &c->titleCount, text, len);
    else if (c->inCell || c->field)
        appendBounded(c->text, (int)sizeof c->text, &c->textCount, text, len);
}

void Characters(void *user, const xmlChar *text, int len)
{
    CollectText((replyParseCtx *)user, (const char *)text, len);
}

void CdataBlock(void *user, const xmlChar *text, int len)
{
    CollectText((replyParseCtx *)user, (const char *)text, len);
}

const xmlSAXHandler *handlers()
{
    static xmlSAXHandler h;
    static bool made = false;
    if (!made) {
        memset(&h, 0, sizeof h);
        h.startDocument = MyStartDoc;
        h.endDocument = MyEndDoc;
        h.startElement = StartElement;
        h.endElement = EndElement;
        h.characters = Characters;
        h.cdataBlock = CdataBlock;
        made = true;
    }
    return &h;
}

/* Frees a parser and the stand-in document that libxml2 makes for itself when
   a document declares entities (it never hands that document to a handler). */
void freeParser(xmlParserCtxtPtr p)
{
    if (p->myDoc)
        xmlFreeDoc(p->myDoc);
    p->myDoc = nullptr;
    xmlFreeParserCtxt(p);
}

/* No network, no DTD, no entity substitution, no huge mode, errors silent. */
const int HTML_OPTIONS = HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;
const int XML_OPTIONS = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void parseHtml(replyParseCtx *c, const char *text)
{
    htmlParserCtxtPtr p =
        htmlCreatePushParserCtxt((htmlSAXHandlerPtr)handlers(), c, nullptr, 0, "", XML_CHAR_ENCODING_NONE);
    if (!p) {
        logWarn("Out of memory");
        return;
    }
    htmlCtxtUseOptions(p, HTML_OPTIONS);
    size_t len = text ? strlen(text) : 0;
    /* libxml2 takes an int length: a text beyond it is fed in slices. */
    const size_t slice = 1u << 30;
    for (size_t at = 0; at < len; at += slice)
        htmlParseChunk(p, text + at, (int)(len - at < slice ? len - at : slice), 0);
    htmlParseChunk(p, nullptr, 0, 1);
    freeParser(p);
}

/* A page parse with a context of its own (2 KiB of element text: not on the stack). */
void parsePage(const char *text, char *title, int titleSize, char *paragraph, int paragraphSize, tuple *t)
{
    replyParseCtx *c = (replyParseCtx *)calloc(1, sizeof(replyParseCtx));
    if (!c) {
        logWarn("Out of memory");
        return;
    }
    c->mode = MODE_PAGE;
    c->title = title;
    c->titleSize = titleSize;
    c->paragraph = paragraph;
    c->paragraphSize = paragraphSize;
    c->tup = t;
    parseHtml(c, text);
    free(c);
}

/* ---- sync data --------------------------------------------------------------------- */

replyParseCtx g_sync;
xmlParserCtxtPtr g_syncParser = nullptr;

void freeRows(replyParseCtx *c)
{
    for (syncRow *r = c->rows; r;) {
        syncRow *next = r->next;
        free(r->data);
        free(r);
        r = next;
    }
    c->rows = c->lastRow = nullptr;
}

void feed(const char *piece, size_t len)
{
    if (!g_syncParser)
        return;
    while (len > 0) {
        int n = len > (size_t)INT_MAX ? INT_MAX : (int)len;
        xmlParseChunk(g_syncParser, piece, n, 0);
        piece += n;
        len -= (size_t)n;
    }
}

} // namespace

void parseReplyPage(const char *text, char *title, int titleSize, char *paragraph, int paragraphSize)
{
    parsePage(text, title, titleSize, paragraph, paragraphSize, nullptr);
}

void parseReplyTable(const char *text, char *title, int titleSize, tuple *t)
{
    parsePage(text, title, titleSize, nullptr, 0, t);
}

syncRow *syncParseStart(const char *piece, size_t len, char *title, int titleSize, tuple *templ,
                        size_t blockSize, syncFixupFn fixup)
{
    syncParseEnd();
    g_sync = replyParseCtx{};
    g_sync.mode = MODE_SYNC;
    g_sync.title = title;
    g_sync.titleSize = titleSize;
    g_sync.tup = templ;
    g_sync.blockSize = blockSize;
    g_sync.fixup = fixup;
    g_syncParser = xmlCreatePushParserCtxt((xmlSAXHandlerPtr)handlers(), &g_sync, nullptr, 0, "");
    if (!g_syncParser) {
        logWarn("Out of memory");
        return nullptr;
    }
    xmlCtxtUseOptions(g_syncParser, XML_OPTIONS);
    feed(piece, len);
    return g_sync.rows;
}

syncRow *syncParseMore(const char *piece, size_t len)
{
    freeRows(&g_sync);
    feed(piece, len);
    return g_sync.rows;
}

void syncParseEnd(void)
{
    if (g_syncParser) {
        xmlParseChunk(g_syncParser, nullptr, 0, 1);
        freeParser(g_syncParser);
        g_syncParser = nullptr;
    }
    freeRows(&g_sync);
    if (g_sync.current) {
        free(g_sync.current->data);
        free(g_sync.current);
        g_sync.current = nullptr;
    }
    g_sync.field = nullptr;
}

/* ---- the carry ----------------------------------------------------------------------- */

long syncHoldBack(char *piece, size_t len, syncCarry *carry)
{
    if (len > 8 && memcmp(piece + len - 7, "/data>", 6) == 0) {
        logInfo("No change needed");
        return (long)len;
    }
    size_t at = len;
    bool found = false;
    while (at > 0 && !found) {
        at--;
        found = len - at >= 4 && memcmp(piece + at, "<row", 4) == 0;
    }
    if (!found)
        return (long)len;
    size_t tail = len - at;
    if (tail + 1 > carry->cap) {
        char *grown = (char *)realloc(carry->text, tail + 1);
        if (!grown) {
            logWarn("Out of memory");
            return -1;
        }
        carry->text = grown;
        carry->cap = tail + 1;
    }
    memcpy(carry->text, piece + at, tail);
    carry->text[tail] = '\0';
    carry->len = tail;
    piece[at] = '\0';
    return (long)at;
}

void syncCarryClear(syncCarry *carry)
{
    carry->len = 0;
    if (carry->text)
        carry->text[0] = '\0';
}

void syncCarryFree(syncCarry *carry)
{
    free(carry->text);
    *carry = syncCarry{};
}
