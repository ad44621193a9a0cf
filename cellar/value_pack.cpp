/*
 * Packing a value block: see value_pack.h for the form.  A zero run is
 * squeezed out when it is at least MIN_RUN bytes long or reaches the block's
 * end; a shorter one inside stays among the literal bytes, since ending a
 * literal there costs two length bytes (the run's and the next literal's).
 * After a squeezed run the next byte is never zero, so only the first group
 * can have an empty literal, and every group but the last consumes at least
 * MIN_RUN + 1 bytes: that bounds the packed length (valuePackBound).
 */
#include "cellar/value_pack.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{

const size_t MIN_RUN = 3;
const size_t MAX_LENGTH_BYTES = (sizeof(size_t) * 8 + 6) / 7;

unsigned char *putLength(unsigned char *out, size_t n)
{
    while (n >= 0x80) {
        *out++ = (unsigned char)(n | 0x80);
        n >>= 7;
    }
    *out++ = (unsigned char)n;
    return out;
}

/* Reads one length at *pos: false when it runs past end or past what a size_t holds. */
bool getLength(const unsigned char *packed, size_t end, size_t *pos, size_t *n)
{
    size_t value = 0;
    for (unsigned shift = 0; *pos < end && shift < sizeof(size_t) * 8; shift += 7) {
        unsigned char b = packed[(*pos)++];
        value |= (size_t)(b & 0x7F) << shift;
        if (!(b & 0x80)) {
            *n = value;
            return true;
        }
    }
    return false;
}

/* The length of the zero run at p, at most end - p: a word at a time over the long runs. */
size_t zeroRun(const unsigned char *p, const unsigned char *end)
{
    const unsigned char *q = p;
    uint64_t word;
    while (end - q >= (ptrdiff_t)sizeof word) {
        memcpy(&word, q, sizeof word);
        if (word != 0)
            break;
        q += sizeof word;
    }
    while (q < end && *q == 0)
        q++;
    return (size_t)(q - p);
}

} // namespace

size_t valuePackBound(size_t size)
{
    /* Every group but the last: at most two length bytes more than its run saves; the last: two lengths. */
    return size + size / (MIN_RUN + 1) + 2 * MAX_LENGTH_BYTES;
}

size_t valuePack(const void *block, size_t size, unsigned char *out)
{
    const unsigned char *p = (const unsigned char *)block;
    const unsigned char *end = p + size;
    unsigned char *o = out;
    while (p < end || o == out) {
        /* The literal runs up to the next zero run worth squeezing. */
        const unsigned char *lit = p;
        size_t run = 0;
        while (p < end) {
            const unsigned char *zero = (const unsigned char *)memchr(p, 0, (size_t)(end - p));
            if (!zero) {
                p = end;
                break;
            }
            run = zeroRun(zero, end);
            if (run >= MIN_RUN || zero + run == end) {
                p = zero;
                break;
            }
            p = zero + run;
            run = 0;
        }
        size_t literal = (size_t)(p - lit);
        o = putLength(o, literal);
        if (literal > 0)
            memcpy(o, lit, literal);
        o += literal;
        o = putLength(o, run);
        p += run;
    }
    return (size_t)(o - out);
}

int valueUnpack(const unsigned char *packed, size_t packedLen, void *block, size_t size)
{
    unsigned char *b = (unsigned char *)block;
    size_t pos = 0, filled = 0;
    do {
        size_t literal = 0, run = 0;
        if (!getLength(packed, packedLen, &pos, &literal) || literal > size - filled ||
            literal > packedLen - pos)
            return -1;
        if (literal > 0)
            memcpy(b + filled, packed + pos, literal);
        pos += literal;
        filled += literal;
        if (!getLength(packed, packedLen, &pos, &run) || run > size - filled)
            return -1;
        if (run > 0)
            memset(b + filled, 0, run);
        filled += run;
        if (literal + run == 0 && filled < size)
            return -1; /* a group that covers nothing would never end */
    } while (filled < size);
    return pos == packedLen ? 0 : -1;
}
