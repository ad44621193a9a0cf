/*
 * Numbers as text in the C locale, whatever the process locale is.
 *
 * The GUI toolkit sets the process locale from the environment, under which
 * printf's "%f" may write "2,500000" and strtod may stop at the dot.  Keys,
 * SQL values and settings must read and write the same everywhere, so every
 * number that storage turns into text or back goes through these functions
 * (std::to_chars / std::from_chars never look at the locale).
 *
 * The texts are those of printf's "%d", "%lld" and "%f" in the C locale.
 */
#pragma once

#include "storage/tuple.h"

#include <cstddef>
#include <cstdint>

/* Longest text of any number below, terminator included. */
enum { NUM_TEXT_SIZE = 64 };

/* Each writes the text and a terminator into buf; the text length, or -1 when buf is too small. */
int numText_int(char *buf, size_t size, int64_t value);  /* "%d" / "%lld" */
int numText_float(char *buf, size_t size, double value); /* "%f": six decimals; "nan", "inf", "-inf" */

/* Each parses the whole text (leading blanks skipped); true when it is one number and nothing else. */
bool numText_toInt64(const char *text, int64_t *out);
bool numText_toDouble(const char *text, double *out);

/* The value of a numeric field (the integer kinds, 64-bit integer, float) as its text; -1 for any other
 * field. */
int numText_ofField(const fieldDesc *f, char *buf, size_t size);
