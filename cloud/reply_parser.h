/*
 * The reply parsers: what the cloud service's pages and sync data say.
 *
 * Three SAX parses over libxml2's push parsers share one set of handlers,
 * steered by a parse context:
 *   - a reply page (HTML): its title and first paragraph with text, by which
 *     every reply of the service is judged;
 *   - a reply table (HTML): the title, and the pairs of cells "name" "value"
 *     of a two-column table stored into the tuple's field of that name;
 *   - sync data (XML, root "data"): one data block per "row" element, each
 *     child element stored into the template tuple's field of its name, the
 *     rows handed out piece by piece as a list.
 *
 * Outside input is never trusted: entities are not substituted, no DTD is
 * loaded, nothing is fetched from the network, libxml2's huge mode stays
 * off, and its parse errors go nowhere (never to standard error).  A
 * character that XML 1.0 cannot carry (a control character, a byte that is
 * no UTF-8, a reference to either) is dropped from sync data before the
 * parser sees it, with a warning, so that one such character in one record
 * does not stop the parse and keep back every record behind it.  Sync data
 * counts as whole only when its document ended well-formed with the root
 * "data" (syncParseFinish); a parse that stopped at a fault says so at once
 * (syncParseStopped).  Every
 * text stored is cut at a character boundary to what its buffer holds
 * (a field's Max_len) and terminated; numbers are range-checked (the type's
 * range, and the field's min and max when it declares min < max); an index
 * outside its choices list is refused.  A field is filled only inside a row,
 * so an element after a row's end tag never writes into a block the parser
 * has already handed out.
 *
 * Page and table parses are reentrant (their context lives for the call).
 * Sync data has one module-wide context and push parser: one sync-data parse
 * at a time, on the framework thread.  Log module "db".
 */
#pragma once

#include "storage/tuple.h"

#include <cstddef>
#include <cstdint>
#include <string>

enum {
    REPLY_TITLE_SIZE = 40,    /* the callers' title buffers */
    REPLY_MESSAGE_SIZE = 512, /* the callers' paragraph buffers */
    REPLY_ELEMENT_TEXT = 2048 /* an element's text: at most 2047 bytes are collected */
};

/* One record of the sync data. */
struct syncRow {
    void *data;           /* the record's data block, zero-filled, then filled by the row's fields */
    intptr_t receiver[3]; /* the receivers' words: never set or read by the parser */
    syncRow *next;
};

/* Aims the template tuple's value pointers at one record's data block (flag 1). */
typedef int32_t (*syncFixupFn)(tuple *t, void *block, int32_t flag);

/* Title and first paragraph of a page into the callers' buffers (left as they are when absent). */
void parseReplyPage(const char *text, char *title, int titleSize, char *paragraph, int paragraphSize);
/* Title into its buffer; each table pair into the tuple's field named by the name cell. */
void parseReplyTable(const char *text, char *title, int titleSize, tuple *t);

/*
 * Sync data in pieces.  syncParseStart begins a new document (ending any
 * earlier one and freeing its rows) with the first piece; syncParseMore
 * frees the rows handed out last and parses the next piece.  Each returns the
 * rows whose end tag came in this piece (none: nullptr); they stay valid until
 * the next syncParseMore, syncParseStart or syncParseEnd.  A piece is len
 * bytes; it need not end at an element's end.
 */
syncRow *syncParseStart(const char *piece, size_t len, char *title, int titleSize, tuple *templ,
                        size_t blockSize, syncFixupFn fixup);
syncRow *syncParseMore(const char *piece, size_t len);
/* 1 once the parser stopped at a fault of the document (nothing after it is read), else 0. */
int syncParseStopped(void);
/*
 * Ends the document: 1 when it ended well-formed as sync data (its root
 * "data" closed, no fault anywhere), 0 when it did not (cut short, a fault,
 * another root); the rows last handed out stay valid until syncParseEnd.
 */
int syncParseFinish(void);
void syncParseEnd(void);

/*
 * Copies text[0..len) into out without the characters XML 1.0 cannot carry:
 * control characters other than tab, line feed and carriage return, bytes
 * that are not UTF-8, surrogates and U+FFFE, U+FFFF.  Returns how many
 * characters (or stray bytes) were dropped.
 */
size_t xmlCarriedText(const char *text, size_t len, std::string *out);

/*
 * The carry between pieces of sync data: the unfinished last row of a piece,
 * held back and put in front of the next.  It grows to hold any row whole.
 */
struct syncCarry {
    char *text;
    size_t len, cap;
};

/*
 * Holds back the last row of piece[0..len) unless the piece ends with the
 * closing data tag and one more character: the text from the last "<row" on
 * moves into the carry (replacing what it held).  Returns the length of what
 * is left to parse; -1 (carry unchanged, nothing cut) when memory is short.
 */
long syncHoldBack(char *piece, size_t len, syncCarry *carry);
/* Empties the carry (keeps its memory); syncCarryFree releases it. */
void syncCarryClear(syncCarry *carry);
void syncCarryFree(syncCarry *carry);
