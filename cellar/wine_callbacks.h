/*
 * What only the wine application knows, attached to the schema: the ten
 * table callbacks of the "wines" table and the six schema filters.  All run
 * on the framework thread, work on a wineData block or a tuple of the wine
 * schema, post no events and touch no database.
 */
#pragma once

#include "cellar/wine_schema.h"

#include <cstddef>
#include <cstdint>

int32_t wine_populateMaster(int32_t mode);
int32_t wine_updateTuplePointers(tuple *copy, void *block, int32_t cloudForm);
int32_t wine_updateImage(tuple *t, void *block);
int32_t wine_validateMaster(void);
int32_t wine_researchButton(tuple *t, void *block);
const char *wine_labelUpdated(char *timeStamp, void *block, unsigned char **image, int32_t *size);
int32_t wine_stats_reset(void);
int32_t wine_stats_add(const void *block);
/* Takes a wine's figures out of the sums again: the sums are then those of the other wines added alone. */
int32_t wine_stats_remove(const void *block);
/* The bytes of a block wine_stats_add reads, from the first figure it sums to the end of the last. */
void wine_stats_span(size_t *from, size_t *to);
int32_t wine_stats_done(void);
int32_t wine_stats_setDialog(int32_t dialogId);

int32_t wine_filter_owned(const void *block);
int32_t wine_filter_buy(const void *block);
int32_t wine_filter_watch(const void *block);
int32_t wine_filter_favourite(const void *block);
int32_t wine_filter_now(const void *block);
int32_t wine_filter_expired(const void *block);

enum { WINE_RESEARCH_URL_SIZE = 256 };

/*
 * The research address of a wine into buf (WINE_RESEARCH_URL_SIZE bytes):
 * the research site's base (the setting CORKLEDGER_RESEARCH_URL, an https
 * address) and the search words, each percent-encoded and followed by an
 * encoded blank.  0, or -1 when the wine has no name or no base is set.
 */
int wine_researchAddress(const wineData *wine, char *buf, size_t size);

/* A date field read as year * 10000 + month * 100 + day (an empty date reads 0). */
int32_t wine_dateNumber(const char *date);
