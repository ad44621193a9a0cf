/*
 * The draw-attribute selectors (see xdot.h).  An attribute value is a run of
 * xdot drawing operations, each a letter, a blank and its operands; a text
 * operand is its byte count, a blank, "-" and that many bytes.  Each selector
 * walks the operations from the start and keeps a pointer to the operands of
 * the first shape it wants; the pointer goes into the value string, which the
 * model keeps alive with its chain.
 *
 * Operations the drawer does not use (styles, font flags, polygons in a node
 * outline, images, ...) are stepped over by their operand syntax with the
 * "Unknown ... command" warning, and the walk goes on.  A letter that is no
 * xdot operation, or an operation cut off by the end of the value, ends the
 * walk: nothing after it is trusted.  No read goes past the value's NUL.
 */
#include "graph/xdot.h"

#include "framework/log.h"

#include <cstdlib>
#include <cstring>

LOG_MODULE("graph", LOG_ERR | LOG_WARN);

namespace
{

const char *skipBlanks(const char *p)
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        p++;
    return p;
}

/* Steps over one number (integer or decimal, maybe signed); NULL if none. */
const char *skipNumber(const char *p)
{
    p = skipBlanks(p);
    const char *start = p;
    if (*p == '-' || *p == '+')
        p++;
    while ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E')
        p++;
    if (p == start || (p == start + 1 && (*start == '-' || *start == '+')))
        return nullptr;
    return p;
}

const char *skipNumbers(const char *p, long count)
{
    for (long i = 0; p && i < count; i++)
        p = skipNumber(p);
    return p;
}

/* Steps over a text operand "n -bytes"; NULL when malformed or cut off. */
const char *skipText(const char *p)
{
    p = skipBlanks(p);
    char *end = nullptr;
    if (*p < '0' || *p > '9')
        return nullptr;
    unsigned long n = strtoul(p, &end, 10);
    p = end;
    if (*p != ' ')
        return nullptr;
    p++;
    if (*p != '-')
        return nullptr;
    p++;
    if (strnlen(p, n) < n) /* fewer bytes left than announced */
        return nullptr;
    return p + n;
}

/* Steps over "n x1 y1 ... xn yn". */
const char *skipPoints(const char *p)
{
    p = skipBlanks(p);
    char *end = nullptr;
    if (*p < '0' || *p > '9')
        return nullptr;
    long n = strtol(p, &end, 10);
    if (n < 0 || n > 1000000)
        return nullptr;
    return skipNumbers(end, 2 * n);
}

/* The operands of any xdot operation; NULL for an unknown letter or a cut. */
const char *skipOperation(char op, const char *operands)
{
    switch (op) {
    case 'E':
    case 'e': return skipNumbers(operands, 4);
    case 'P':
    case 'p':
    case 'L':
    case 'B':
    case 'b': return skipPoints(operands);
    case 'T': {
        const char *p = skipNumbers(operands, 4);
        return p ? skipText(p) : nullptr;
    }
    case 't': return skipNumbers(operands, 1);
    case 'F': {
        const char *p = skipNumbers(operands, 1);
        return p ? skipText(p) : nullptr;
    }
    case 'C':
    case 'c':
    case 'S': return skipText(operands);
    case 'I': {
        const char *p = skipNumbers(operands, 4);
        return p ? skipText(p) : nullptr;
    }
    default: return nullptr;
    }
}

enum Keep {
    KEEP_NONE,
    KEEP_ELLIPSE,
    KEEP_FILLED_ELLIPSE,
    KEEP_SPLINE,
    KEEP_LABEL,
    KEEP_POLYGON,
    KEEP_FILLED_POLYGON
};

/*
 * Walks the operations of value (the end of the value shows as '?' in the
 * warning).  keepOf(op) says what an operation is to the
 * selector: KEEP_NONE with silent = true for the operations it steps over
 * without a word (colours, and what the selector itself names), KEEP_NONE
 * with silent = false for the others.  Returns what was kept, with *operands
 * at its operands.
 */
void unknown(const char *selector, const char *kind, char op)
{
    logWarnAs(selector, "Unknown %s command = %c", kind, op);
}

template <typename KeepOf>
Keep walk(const char *value, const char *selector, const char *kind, KeepOf keepOf, const char **operands)
{
    const char *p = value;
    bool warned = false;
    for (;;) {
        p = skipBlanks(p);
        char op = *p;
        if (op == '\0') {
            if (!warned)
                unknown(selector, kind, '?');
            return KEEP_NONE;
        }
        bool silent = false;
        Keep k = keepOf(op, &silent);
        const char *args = p + 1;
        if (*args != ' ') {
            unknown(selector, kind, op);
            return KEEP_NONE;
        }
        args++;
        if (k != KEEP_NONE) {
            *operands = args;
            return k;
        }
        if (!silent) {
            unknown(selector, kind, op);
            warned = true;
        }
        const char *next = skipOperation(op, args);
        if (!next) {
            if (silent)
                unknown(selector, kind, op);
            return KEEP_NONE;
        }
        p = next;
    }
}

int logOnly(const char *fn, const char *value)
{
    logTraceAs(fn, "called, value = %s", value ? value : "");
    return 0;
}

} // namespace

int SelectPos(const char *value, drawInfo *)
{
    return logOnly("SelectPos", value);
}

int SelectWidth(const char *value, drawInfo *)
{
    return logOnly("SelectWidth", value);
}

int SelectHeight(const char *value, drawInfo *)
{
    return logOnly("SelectHeight", value);
}

int SelectBB(const char *value, drawInfo *)
{
    return logOnly("SelectBB", value);
}

int SelectDraw(const char *value, drawInfo *info)
{
    if (!value || !info)
        return -1;
    info->filled = 0;
    const char *operands = nullptr;
    Keep k = walk(
        value, "SelectDraw", "draw",
        [](char op, bool *silent) {
            *silent = op == 'c' || op == 'C';
            return op == 'E'   ? KEEP_FILLED_ELLIPSE
                   : op == 'e' ? KEEP_ELLIPSE
                   : op == 'B' ? KEEP_SPLINE
                               : KEEP_NONE;
        },
        &operands);
    if (k == KEEP_SPLINE) {
        info->spline = operands;
    } else if (k == KEEP_ELLIPSE || k == KEEP_FILLED_ELLIPSE) {
        info->filled = k == KEEP_FILLED_ELLIPSE;
        info->ellipse = operands;
    }
    return k == KEEP_NONE ? -1 : 0;
}

int SelectLDraw(const char *value, drawInfo *info)
{
    if (!value || !info)
        return -1;
    const char *operands = nullptr;
    Keep k = walk(
        value, "SelectLDraw", "ldraw",
        [](char op, bool *silent) {
            *silent = op == 'c' || op == 'C' || op == 'F';
            return op == 'T' ? KEEP_LABEL : KEEP_NONE;
        },
        &operands);
    if (k == KEEP_LABEL)
        info->label = operands;
    return k == KEEP_NONE ? -1 : 0;
}

int SelectHDraw(const char *value, drawInfo *info)
{
    if (!value || !info)
        return -1;
    info->filled = 0;
    const char *operands = nullptr;
    Keep k = walk(
        value, "SelectHDraw", "hdraw",
        [](char op, bool *silent) {
            *silent = op == 'c' || op == 'C' || op == 'S';
            return op == 'P' ? KEEP_FILLED_POLYGON : op == 'p' ? KEEP_POLYGON : KEEP_NONE;
        },
        &operands);
    if (k == KEEP_POLYGON || k == KEEP_FILLED_POLYGON) {
        info->filled = k == KEEP_FILLED_POLYGON;
        info->polygon = operands;
    }
    return k == KEEP_NONE ? -1 : 0;
}

void xdot_installSelectors(void)
{
    static const graphSelectorTable table = {
        {SelectPos, SelectWidth, SelectHeight, SelectDraw, SelectLDraw, SelectHDraw, SelectBB}};
    graph_setSelectors(&table);
}
