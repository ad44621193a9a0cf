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
 * Sync data passes a filter on its way to the parser: each character XML
 * 1.0 cannot carry, raw or as a character reference, is dropped there.  A
 * piece may end inside a UTF-8 sequence or a reference; those few bytes wait
 * for the next piece.  A document that declares an encoding other than
 * UTF-8 has only its control characters and references filtered.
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
#include <new>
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
    int depth;       /* sync data: elements open */
    bool rootIsData; /* sync data: the first element was "data" */
    bool ended;      /* the document's end was reached */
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

void MyEndDoc(void *user)
{
    logTrace("called");
    ((replyParseCtx *)user)->ended = true;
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
    if (c->mode == MODE_SYNC && c->depth++ == 0)
        c->rootIsData = strcmp(name, "data") == 0;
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
    if (c->mode == MODE_SYNC && c->depth > 0)
        c->depth--;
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

/* ---- the filter of sync data ---------------------------------------------------------- */

bool xmlChar10(unsigned long c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

/*
 * The character at s[0..n): its length when XML carries it, 0 when n ends
 * inside it, -1 when it is none XML carries (only its first byte is then
 * dropped, and the next is looked at anew).  With bytes, every byte from
 * 0x80 up is taken as a character of its own (a declared 8-bit encoding).
 */
int carriedCharacter(const unsigned char *s, size_t n, bool bytes)
{
    unsigned c = s[0];
    if (c < 0x80 || bytes)
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : -1;
    int need;
    unsigned long cp;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        cp = c & 0x07;
    } else {
        return -1;
    }
    for (int i = 1; i < need; i++) {
        if ((size_t)i >= n)
            return 0;
        if ((s[i] & 0xC0) != 0x80)
            return -1;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if ((need == 3 && cp < 0x800) || (need == 4 && cp < 0x10000) || !xmlChar10(cp))
        return -1;
    return need;
}

/*
 * At s[0] == '&': the length of the character reference "&#N;" or "&#xH;"
 * there, its value in *value; 0 when n ends inside what may still become
 * one; -1 when it is no character reference (an entity's, or malformed).
 */
long characterReference(const char *s, size_t n, unsigned long *value)
{
    if (n < 2)
        return 0;
    if (s[1] != '#')
        return -1;
    size_t i = 2;
    bool hex = i < n && s[i] == 'x';
    if (hex)
        i++;
    unsigned long v = 0;
    size_t digits = 0;
    for (; i < n && digits <= 8; i++, digits++) {
        char ch = s[i];
        int d = ch >= '0' && ch <= '9'          ? ch - '0'
                : hex && ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                : hex && ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                : -1;
        if (d < 0)
            break;
        v = v * (hex ? 16 : 10) + (unsigned long)d;
    }
    if (i >= n)
        return digits <= 8 ? 0 : -1;
    if (s[i] != ';' || digits == 0 || digits > 8)
        return -1;
    *value = v;
    return (long)(i + 1);
}

/*
 * Appends what XML carries of text[0..len) to out; the number dropped.  A
 * character or reference that len cuts short is left out and its start
 * given in *held (len when nothing is held); with final, nothing is held.
 */
size_t filterCarried(const char *text, size_t len, bool references, bool bytes, bool final, std::string *out,
                     size_t *held)
{
    size_t dropped = 0, i = 0, run = 0;
    *held = len;
    while (i < len) {
        const unsigned char *p = (const unsigned char *)text + i;
        if (*p >= 0x20 && *p < 0x80 && *p != '&') {
            i++;
            continue;
        }
        out->append(text + run, i - run);
        long take = 1;
        bool keep = true;
        if (*p == '&' && references) {
            unsigned long v = 0;
            take = characterReference(text + i, len - i, &v);
            if (take > 0)
                keep = xmlChar10(v);
            else if (take < 0)
                take = 1;
        } else if (*p != '&') {
            int n = carriedCharacter(p, len - i, bytes);
            take = n;
            keep = n > 0;
            if (n < 0)
                take = 1;
        }
        if (take == 0 && !final) {
            *held = i;
            run = len;
            break;
        }
        if (take == 0) { /* the document ends inside it: left for the parser to judge */
            take = (long)(len - i);
            keep = *p == '&';
        }
        if (keep)
            out->append(text + i, (size_t)take);
        else
            dropped++;
        i += (size_t)take;
        run = i;
    }
    if (run < len)
        out->append(text + run, len - run);
    return dropped;
}

struct syncFilter {
    std::string held; /* the start of a character or reference the last piece cut */
    std::string clean;
    bool bytes;  /* the document declared an 8-bit encoding */
    bool looked; /* its declaration was read */
    size_t dropped;
};
syncFilter g_filter;

/* Whether the document's declaration names an encoding other than UTF-8. */
bool declaresOtherEncoding(const char *text, size_t len)
{
    std::string head(text, len < 200 ? len : 200);
    if (head.compare(0, 5, "<?xml") != 0)
        return false;
    size_t end = head.find("?>");
    size_t at = head.find("encoding");
    if (at == std::string::npos || (end != std::string::npos && at > end))
        return false;
    at = head.find_first_of("\"'", at);
    if (at == std::string::npos)
        return false;
    std::string name = head.substr(at + 1, 5);
    return strncasecmp(name.c_str(), "utf-8", 5) != 0 && strncasecmp(name.c_str(), "utf8", 4) != 0;
}

/* The piece as the parser may take it, behind what the last piece held back. */
const std::string &filterPiece(const char *piece, size_t len, bool final)
{
    syncFilter &f = g_filter;
    std::string input;
    if (!f.held.empty()) {
        input = f.held + std::string(piece, len);
        piece = input.data();
        len = input.size();
    }
    if (!f.looked && len > 0) {
        f.bytes = declaresOtherEncoding(piece, len);
        f.looked = true;
    }
    f.clean.clear();
    size_t held = len;
    size_t dropped = filterCarried(piece, len, true, f.bytes, final, &f.clean, &held);
    f.held.assign(piece + held, len - held);
    if (dropped) {
        logWarn("Sync data: %zu characters that XML cannot carry were dropped", dropped);
        f.dropped += dropped;
    }
    return f.clean;
}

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

void feedRaw(const char *piece, size_t len)
{
    while (len > 0) {
        int n = len > (size_t)INT_MAX ? INT_MAX : (int)len;
        xmlParseChunk(g_syncParser, piece, n, 0);
        piece += n;
        len -= (size_t)n;
    }
}

void feed(const char *piece, size_t len)
{
    if (!g_syncParser)
        return;
    try {
        const std::string &clean = filterPiece(piece, len, false);
        feedRaw(clean.data(), clean.size());
    } catch (const std::bad_alloc &) {
        logWarn("Out of memory");
        g_syncParser->wellFormed = 0; /* what could not be read leaves the document unfinished */
        xmlStopParser(g_syncParser);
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
    g_filter.held.clear();
    g_filter.bytes = g_filter.looked = false;
    g_filter.dropped = 0;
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

int syncParseStopped(void)
{
    return g_syncParser && (!g_syncParser->wellFormed || g_syncParser->disableSAX) ? 1 : 0;
}

int syncParseFinish(void)
{
    if (!g_syncParser)
        return 0;
    if (!g_filter.held.empty()) {
        std::string held;
        held.swap(g_filter.held);
        try {
            std::string rest;
            size_t at = 0;
            filterCarried(held.data(), held.size(), true, g_filter.bytes, true, &rest, &at);
            feedRaw(rest.data(), rest.size());
        } catch (const std::bad_alloc &) {
            logWarn("Out of memory");
            return 0;
        }
    }
    xmlParseChunk(g_syncParser, nullptr, 0, 1);
    bool whole = g_syncParser->wellFormed && g_sync.ended && g_sync.rootIsData && g_sync.depth == 0;
    if (!whole)
        logWarn("Sync data did not end well-formed: its records are not taken as the whole of the changes");
    else if (g_filter.dropped)
        logWarn("Sync data read without %zu characters that XML cannot carry", g_filter.dropped);
    freeParser(g_syncParser);
    g_syncParser = nullptr;
    return whole ? 1 : 0;
}

size_t xmlCarriedText(const char *text, size_t len, std::string *out)
{
    size_t held = 0;
    out->clear();
    return filterCarried(text, len, false, false, true, out, &held);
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
