/*
 * The xdot scanner and the reader's entry point (see xdot.h).
 *
 * The whole input is held in one buffer with its length; the scanner's two
 * cursors never move past that length, so a text cut short, a quote or a
 * bracket left open or a stray byte ends the parse with a message instead of
 * a read past the data.  Unquoted texts end at white space and at the DOT
 * punctuation, so the layout tool's "width=1.4624];" reads as the value
 * "1.4624" followed by "]" and ";".
 *
 * Quoted texts are read the way the layout tool reads its own output: a
 * backslash before a quote is a quote inside the text (a wine called
 * Château "Le Pin"), two backslashes stay two backslashes and hide nothing
 * from the quote after them, and a backslash before a line feed is the tool's
 * line continuation (it breaks quoted texts longer than 128 characters) and
 * both bytes are dropped.  Any other backslash is an ordinary byte.  A text
 * with no backslash, the common case, is taken as it stands.
 */
#include "graph/xdot.h"

#include "framework/log.h"
#include "graph/xdot_grammar.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

LOG_MODULE("graph", LOG_ERR | LOG_WARN);

namespace
{

/* A file larger than this is refused rather than read into memory. */
const size_t maxInput = (size_t)1 << 30;

struct xdotReader {
    const char *data;
    size_t len;
    size_t pos;  /* reading cursor */
    size_t look; /* look-ahead cursor, just behind the reading cursor */
};

int xdot_get_next_char(xdotReader *r)
{
    if (r->pos >= r->len)
        return -1;
    int c = (unsigned char)r->data[r->pos++];
    r->look = r->pos;
    return c;
}

int xdot_lookup_next_char(xdotReader *r)
{
    if (r->look >= r->len)
        return -1;
    return (unsigned char)r->data[r->look++];
}

/* Reads the rest of the file into *buf; 0, or -1 after its message. */
int xdot_fill_cq(FILE *file, size_t firstSize, char **buf, size_t *len)
{
    size_t cap = firstSize ? firstSize : 4096, used = 0;
    char *data = (char *)malloc(cap);
    if (!data) {
        logErrorAs("xdot_parse_cq", "Out of memory");
        return -1;
    }
    for (;;) {
        if (used == cap) {
            if (cap >= maxInput) {
                logWarnAs("xdot_fill_cq", "Input larger than %zu bytes", maxInput);
                free(data);
                return -1;
            }
            char *bigger = (char *)realloc(data, cap * 2);
            if (!bigger) {
                logErrorAs("xdot_parse_cq", "Out of memory");
                free(data);
                return -1;
            }
            data = bigger;
            cap *= 2;
        }
        size_t got = fread(data + used, 1, cap - used, file);
        used += got;
        if (got == 0) {
            if (ferror(file)) {
                logWarnAs("xdot_fill_cq", "Error on fread");
                free(data);
                return -1;
            }
            break;
        }
    }
    if (used == 0) {
        logWarnAs("xdot_fill_cq", "Ran out of data on EOF");
        free(data);
        return -1;
    }
    *buf = data;
    *len = used;
    return 0;
}

/* Skipped between tokens; a vertical tab or form feed there is an error. */
bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/* What ends an unquoted text: white space, the DOT punctuation and a quote. */
bool endsRun(int c)
{
    return isBlank(c) || c == '\v' || c == '\f' || c == '\0' || strchr("=,;[]{}:\"", c) != nullptr;
}

int singleCharToken(int c)
{
    switch (c) {
    case '{': return XDOT_BRACKET_ST;
    case '}': return XDOT_BRACKET_EN;
    case ';': return XDOT_SEMICOLON;
    case '=': return XDOT_EQUAL;
    case '[': return XDOT_SQ_ST_BRACKET;
    case ']': return XDOT_SQ_EN_BRACKET;
    case ':': return XDOT_COLON;
    case ',': return XDOT_COMMA;
    default: return -1;
    }
}

int keywordOf(const char *text)
{
    static const struct {
        const char *word;
        int code;
    } keywords[] = {{"digraph", XDOT_DIGRAPH}, {"GRAPH", XDOT_GRAPH}, {"STRICT", XDOT_STRICT},
                    {"NODE", XDOT_NODE},       {"EDGE", XDOT_EDGE},   {"SUBGRAPH", XDOT_SUBGRAPH}};
    for (auto &k : keywords)
        if (keyValue_keyCompare(text, k.word) == 0)
            return k.code;
    return XDOT_STRING;
}

struct Scanner {
    xdotReader r = {nullptr, 0, 0, 0};
    void *parser = nullptr;
    xdotParseContext *ctx = nullptr;
    int lastToken = 0;
    std::string lastText;

    void give(int code, const char *text, size_t len)
    {
        lastToken = code;
        lastText.assign(text ? text : "", text ? len : 0);
        char *owned = nullptr;
        if (code == XDOT_STRING) {
            owned = (char *)malloc(len + 1);
            if (!owned) {
                logErrorAs("xdot_parse_cq", "Out of memory");
                ctx->ok = 0;
                return;
            }
            memcpy(owned, text, len);
            owned[len] = '\0';
        }
        xdotParse(parser, code, owned, ctx);
        if (ctx->overflowed) {
            free(owned);
            ctx->overflowed = 0;
        }
    }

    /* A text of len bytes.  Only an unquoted text can be a keyword: a wine
     * or group called "Edge" or "Graph" is a name. */
    bool text(const char *bytes, size_t len, bool quoted)
    {
        if (len >= XDOT_TOKEN_SIZE) {
            logErrorAs("xdot_tokenizer", "Token buffer too small: need = %d, have = %d", (int)len,
                       (int)XDOT_TOKEN_SIZE);
            ctx->ok = 0;
            return false;
        }
        if (quoted) {
            give(XDOT_STRING, bytes, len);
        } else {
            char word[XDOT_TOKEN_SIZE];
            memcpy(word, bytes, len);
            word[len] = '\0';
            give(keywordOf(word), word, len);
        }
        return true;
    }

    /* The quoted text that starts at the reading cursor, just behind its
     * opening quote; false when the input ends before the closing quote. */
    bool quotedText()
    {
        size_t start = r.pos, left = r.len - start;
        const char *quote = (const char *)memchr(r.data + start, '"', left);
        size_t upTo = quote ? (size_t)(quote - r.data) - start : left;
        const char *backslash = (const char *)memchr(r.data + start, '\\', upTo);
        if (quote && !backslash) {
            r.pos = r.look = start + upTo + 1;
            return text(r.data + start, upTo, true);
        }
        size_t end = backslash ? (size_t)(backslash - r.data) : r.len;
        std::string unescaped(r.data + start, end - start);
        while (end < r.len && r.data[end] != '"') {
            char c = r.data[end++];
            if (c == '\\' && end < r.len) {
                char next = r.data[end];
                if (next == '"' || next == '\\' || next == '\n') {
                    end++;
                    if (next == '"')
                        c = '"';
                    else if (next == '\\')
                        unescaped += '\\';
                    else
                        continue; /* line continuation */
                }
            }
            unescaped += c;
        }
        if (end >= r.len) {
            logWarnAs("xdot_tokenizer", "Quoted text not closed at the end of the input");
            ctx->ok = 0;
            return false;
        }
        r.pos = r.look = end + 1;
        return text(unescaped.data(), unescaped.size(), true);
    }

    /* Runs until the input ends or the parse fails. */
    void run()
    {
        while (ctx->ok) {
            int c = xdot_get_next_char(&r);
            if (c < 0)
                return;
            if (isBlank(c))
                continue;
            int single = singleCharToken(c);
            if (single >= 0) {
                give(single, nullptr, 0);
                continue;
            }
            if (c == '-') {
                int n = xdot_lookup_next_char(&r);
                if (n < 0)
                    return;
                if (n == '-' || n == '>') {
                    xdot_get_next_char(&r);
                    give(XDOT_EDGE_OP, nullptr, 0);
                    continue;
                }
                if (!((n >= '0' && n <= '9') || n == '.'))
                    continue; /* a lone '-' is dropped */
                /* else a negative number: an unquoted text that starts here */
            }
            if (c == '"') {
                if (!quotedText())
                    return;
                continue;
            }
            size_t start = r.pos - 1;
            if (endsRun(c)) { /* vertical tab, form feed or NUL where a text should start */
                logWarnAs("xdot_tokenizer", "Invalid char in string");
                ctx->ok = 0;
                return;
            }
            size_t end = start + 1;
            while (end < r.len && !endsRun((unsigned char)r.data[end]))
                end++;
            if (end >= r.len)
                return; /* cut short: the run is dropped and the graph is unfinished */
            r.pos = r.look = end;
            if (!text(r.data + start, end - start, false))
                return;
        }
    }
};

} // namespace

/* Made by the parser generator in xdot_grammar.cpp. */
void *xdotParseAlloc(void *(*mallocProc)(size_t));
void xdotParseFree(void *parser, void (*freeProc)(void *));

void *xdotParserAlloc(void)
{
    return xdotParseAlloc(malloc);
}

void xdotParserFree(void *parser)
{
    xdotParseFree(parser, free);
}

int xdot_parse_cq(const char *text, size_t size, FILE *file, int view, int createMode, graphRoot **root)
{
    if (view == 0) {
        logError("Zero graph id");
        return 2;
    }
    if (view < 0 || view >= GRAPH_VIEW_SLOTS) {
        logError("Bad graph id %d", view);
        return 2;
    }
    if (!text && !file) {
        logWarn("Bad parameters");
        return 2;
    }
    xdot_installSelectors();

    char *owned = nullptr;
    size_t len = size;
    if (!text) {
        if (xdot_fill_cq(file, size, &owned, &len) != 0)
            return 2;
        text = owned;
    }
    void *parser = xdotParserAlloc();
    if (!parser) {
        logError("Out of memory");
        free(owned);
        return 2;
    }
    xdotParseContext ctx = {1, view, createMode, root ? *root : nullptr, 0};
    Scanner s;
    s.r = {text, len, 0, 0};
    s.parser = parser;
    s.ctx = &ctx;
    s.run();
    if (!ctx.ok)
        logWarn("Parsers failed, last token id = %d, (string = %s)", s.lastToken, s.lastText.c_str());
    else
        xdotParse(parser, 0, nullptr, &ctx);
    xdotParserFree(parser);
    free(owned);
    if (root)
        *root = ctx.root;
    return ctx.ok ? 1 : 2;
}
