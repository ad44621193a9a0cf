/*
 * The cellar's own wine record for the tests that look at a whole form.
 */
#pragma once

#include "cellar/wine_schema.h"
#include "storage/tuple.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

/* The cellar's own wine record, filled with one wine, as the List tab shows it. */
inline tuple *cellarWine()
{
    /* Built by the first call only; the check below repeats on each call, so every test using the
       record reports a failed build. */
    static bool built = wineSchemaBuild(getenv("HOME")) == 0;
    EXPECT_TRUE(built);
    wineHelperListsDefaults();
    tuple *t = wineTable()->recordTuple;
    /* Static because the record keeps a bare pointer to these bytes after the return. */
    static std::vector<unsigned char> label(TUPLE_LABEL_IMAGE_BYTES);
    /* In each 600 bytes the first 300 are 150 and the rest 60 plus the block number modulo 120:
       byte 0 is 150, byte 300 is 60, byte 900 is 61. */
    for (size_t i = 0; i < label.size(); i++)
        label[i] = (unsigned char)(i % 600 < 300 ? 150 : 60 + (i / 600) % 120);
    /* The record is shared, so a field not matched below keeps what it held before the call. */
    for (fieldDesc *f = &t->firstField; f; f = f->next) {
        std::string name(f->name);
        /* Cuts a value longer than Max_len and skips a field without a buffer. */
        auto put = [&](const char *value) {
            if (f->pValue && f->Max_len > 0)
                snprintf((char *)f->pValue, (size_t)f->Max_len + 1, "%s", value);
        };
        if (f->Etype == ET_IMAGE) {
            f->pValue = label.data();
            f->dispWidth = TUPLE_LABEL_IMAGE_BYTES;
        } else if (name == "Display Name") {
            put("Quinta Reserva 2015");
        } else if (name == "Winery") {
            put("Alpha Estate");
        } else if (name == "Country") {
            put("Portugal");
        } else if (name == "Vinetage") {
            put("2015");
        } else if (name == "Last Purchased") {
            put("2023-11-02");
        } else if (name == "Comments") {
            put("Opens slowly; decant an hour ahead.");
        } else if (name == "Bottles") {
            *(int32_t *)f->pValue = 6;
        } else if (name == "Bottle Value") {
            *(float *)f->pValue = 24.5f;
        }
    }
    return t;
}
