/*
 * C-locale number texts on std::to_chars / std::from_chars.
 */
#include "storage/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

// Two formatters write a number and its terminator into the caller's buffer, and two parsers share
// one template that must consume the text to its end. A field's kind picks the formatter. Failure
// is only a return value, -1 or false.
int numText_int(char *buf, size_t size, int64_t value)
{
    if (!buf || size == 0)
        return -1;
    // to_chars writes no terminator, so one byte is held back for it: size 3 takes "-5" but
    // refuses 100.
    std::to_chars_result r = std::to_chars(buf, buf + size - 1, value);
    if (r.ec != std::errc())
        return -1;
    *r.ptr = '\0';
    return (int)(r.ptr - buf);
}

int numText_float(char *buf, size_t size, double value)
{
    if (!buf || size == 0)
        return -1;
    // A NaN compares false with everything, so its sign has to come from signbit.
    const char *special = std::isnan(value)   ? (std::signbit(value) ? "-nan" : "nan")
                          : std::isinf(value) ? (value < 0 ? "-inf" : "inf")
                                              : nullptr;
    if (special) {
        size_t len = strlen(special);
        if (len + 1 > size)
            return -1;
        memcpy(buf, special, len + 1);
        return (int)len;
    }
    // Fixed notation grows with the magnitude: 1e300 needs over 300 characters and gives -1 in a
    // NUM_TEXT_SIZE buffer, while any finite float fits.
    std::to_chars_result r = std::to_chars(buf, buf + size - 1, value, std::chars_format::fixed, 6);
    if (r.ec != std::errc())
        return -1;
    *r.ptr = '\0';
    return (int)(r.ptr - buf);
}

static const char *skipBlanks(const char *text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    return text;
}

/* The whole text as one number of type T: blanks and a plus sign may lead, nothing may follow. */
template <typename T> static bool parseWhole(const char *text, T *out)
{
    if (!text || !out)
        return false;
    text = skipBlanks(text);
    // from_chars takes a leading minus but no plus.
    if (*text == '+')
        text++;
    const char *end = text + strlen(text);
    std::from_chars_result r = std::from_chars(text, end, *out);
    // A false result may still have changed *out: "12x" stores 12, then fails because parsing
    // stopped at the x.
    return r.ec == std::errc() && r.ptr == end && r.ptr != text;
}

bool numText_toInt64(const char *text, int64_t *out)
{
    return parseWhole(text, out);
}

bool numText_toDouble(const char *text, double *out)
{
    return parseWhole(text, out);
}

int numText_ofField(const fieldDesc *f, char *buf, size_t size)
{
    if (!f || !f->pValue)
        return -1;
    // Etype decides how many bytes are read through pValue.
    if (tuple_isIntKind(f->Etype))
        return numText_int(buf, size, *static_cast<const int32_t *>(f->pValue));
    if (f->Etype == ET_INT64)
        return numText_int(buf, size, *static_cast<const int64_t *>(f->pValue));
    if (f->Etype == ET_FLOAT)
        return numText_float(buf, size, *static_cast<const float *>(f->pValue));
    return -1;
}
