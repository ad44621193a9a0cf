/*
 * Fuzz target for the serialized-tuple reader, the one storage reader of
 * bytes that another framework sends.  Any input must come back as null or
 * as a whole tuple; a rebuilt tuple serializes again, and from then on a
 * round trip gives the same bytes.
 */
#include "framework/log.h"
#include "storage/db.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    /* Every refused input warns; at this rate the lines would be all the run does. */
    log_setMask("db", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    int need = 0;
    tuple *t = db_deSerialize(data, nullptr, &need, (int)size);
    if (!t)
        return 0;
    /* Read every value as its kind says, so an undersized slot shows. */
    for (fieldDesc *f = &t->firstField; f; f = f->next) {
        if (tuple_isStringKind(f->Etype) && strlen(static_cast<char *>(f->pValue)) > (size_t)f->Max_len)
            __builtin_trap();
        if (f->Etype == ET_INT64) {
            volatile int64_t wide = *static_cast<int64_t *>(f->pValue);
            (void)wide;
        }
    }
    std::vector<unsigned char> first(size + 1), second(size + 1);
    int n1 = db_serialize(t, first.data(), (int)first.size());
    if (n1 < 0)
        __builtin_trap();
    /* Refill a tuple of exactly the needed size with the first round's bytes. */
    tuple *again = static_cast<tuple *>(calloc(1, (size_t)need));
    int size2 = need;
    tuple *u = db_deSerialize(first.data(), again, &size2, n1);
    if (!u)
        __builtin_trap();
    int n2 = db_serialize(u, second.data(), (int)second.size());
    if (n2 != n1 || memcmp(first.data(), second.data(), (size_t)n1) != 0)
        __builtin_trap();
    if (u != again)
        free(u);
    free(again);
    free(t);
    return 0;
}
