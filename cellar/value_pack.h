/*
 * The packed form of a value block: the block with its runs of zero bytes
 * squeezed out.  A stored wine that has no record copy keeps its values this
 * way (about 200 bytes in place of its 1,750-byte block): the shared block a
 * table read fills is zeroed before every row, so a text buffer is zero after
 * its text and most of a block is zero runs.
 *
 * The form is a sequence of groups, each a literal length, that many bytes
 * as they stand, and a zero run length (both unsigned LEB128: seven bits a
 * byte, low bits first, the high bit set on every byte but the last).  The
 * groups cover the block exactly; unpacking gives back the same bytes,
 * whatever they are (a pointer's bytes, text with garbage after its end), so
 * the form knows nothing of the schema.
 */
#pragma once

#include <cstddef>

/* The most bytes valuePack can write for a block of size bytes. */
size_t valuePackBound(size_t size);
/* Packs size bytes of block into out (valuePackBound(size) bytes at least); the packed length. */
size_t valuePack(const void *block, size_t size, unsigned char *out);
/*
 * Unpacks into block, size bytes: 0, or -1 when the packed bytes do not cover
 * exactly size bytes (nothing is written outside the block, and what was
 * written is then not to be used).  packedLen bounds what is read.
 */
int valueUnpack(const unsigned char *packed, size_t packedLen, void *block, size_t size);
