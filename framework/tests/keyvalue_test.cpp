/*
 * Checks chains of key/value entries: where appended entries land, how lookup folds case, and how
 * merging, deleting and bad arguments behave. Tests build entries by hand or let the chain build
 * them from two strings, then compare the key order read from the head through the next links. A
 * chain owns the entries linked into it, so freeing the chain frees them too, while an entry that
 * was never linked has to be freed by itself. A merge also uses up its source chain, so no test
 * touches that chain afterwards.
 */
#include "framework/keyvalue.h"

#include "tests/support/log_capture.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// Copies both strings with strdup so that the entry holds heap memory of its own instead of
// pointers to literals, which must not be freed.
keyValue *entry(const char *key, const char *value)
{
    keyValue *e = keyValue_new();
    e->key = strdup(key);
    e->value = strdup(value);
    return e;
}

// Reads from the head, so a chain filled by appends alone comes out newest first.
std::vector<std::string> keys(keyValueChain *chain)
{
    std::vector<std::string> out;
    for (keyValue *e = chain->first; e; e = e->next)
        out.push_back(e->key);
    return out;
}

using Keys = std::vector<std::string>;

} // namespace

TEST(KeyValue, AppendPutsNewestAtHeadAndFindReturnsIt)
{
    keyValueChain *chain = keyValue_chainNew(0);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->first, nullptr);
    keyValue *e1 = entry("pos", "1"), *e2 = entry("width", "2"), *e3 = entry("POS", "3");
    EXPECT_EQ(keyValue_chainAppend(chain, e1), 0);
    EXPECT_EQ(keyValue_chainAppend(chain, e2), 0);
    EXPECT_EQ(keyValue_chainAppend(chain, e3), 0);
    EXPECT_EQ(keys(chain), (Keys{"POS", "width", "pos"}));
    // "pos" and "POS" are one key to the lookup, yet both entries stay in the chain. The search
    // starts at the head, so the later e3 hides e1.
    EXPECT_EQ(keyValue_chainFind(chain, "pos"), e3);
    EXPECT_EQ(keyValue_chainFind(chain, "WiDtH"), e2);
    EXPECT_EQ(keyValue_chainFind(chain, "height"), nullptr);
    keyValue_chainFree(chain);
}

TEST(KeyValue, CaseFoldingTouchesOnlyAsciiLetters)
{
    // '[' and '{' are 0x20 apart, just like 'A' and 'a', and so are the bytes 0xc4 and 0xe4. A
    // compare that merely ignored that bit would call these pairs equal.
    struct {
        const char *a, *b;
        bool equal;
    } cases[] = {
        {"tolvarId", "TOLVARID", true}, {"_draw_", "_DRAW_", true}, {"a[", "A{", false},
        {"\xc4", "\xe4", false},        {"ab", "abc", false},       {"", "", true},
    };
    for (auto &c : cases)
        EXPECT_EQ(keyValue_keyCompare(c.a, c.b) == 0, c.equal) << c.a << " vs " << c.b;
}

TEST(KeyValue, MergeMovesEntriesReversedAheadOfTarget)
{
    keyValueChain *target = keyValue_chainNew(0), *merge = keyValue_chainNew(0);
    keyValue_chainAdd(target, "a", "1");
    keyValue_chainAdd(merge, "z", "1");
    keyValue_chainAdd(merge, "y", "1");
    keyValue_chainAdd(merge, "x", "1"); /* merge chain reads x, y, z */
    // Entries go from the head of one chain to the head of the other: x gives x, a; then y gives
    // y, x, a; then z gives z, y, x, a.
    EXPECT_EQ(keyValue_chainMerge(target, merge), 0);
    EXPECT_EQ(keys(target), (Keys{"z", "y", "x", "a"}));

    keyValueChain *empty = keyValue_chainNew(0);
    EXPECT_EQ(keyValue_chainMerge(target, empty), 0); /* frees the empty record (leak check under ASan) */
    EXPECT_EQ(keys(target), (Keys{"z", "y", "x", "a"}));
    keyValue_chainFree(target);
}

TEST(KeyValue, DeleteUnlinksHeadMiddleAndTail)
{
    keyValueChain *chain = keyValue_chainNew(0);
    keyValue *c = entry("c", "3"), *b = entry("b", "2"), *a = entry("a", "1");
    // Appending c, b, a makes the chain read a, b, c, so c is the tail and a the head.
    keyValue_chainAppend(chain, c);
    keyValue_chainAppend(chain, b);
    keyValue_chainAppend(chain, a);
    EXPECT_EQ(keyValue_chainDelete(chain, c), 0); /* last: chain ends at b */
    EXPECT_EQ(keys(chain), (Keys{"a", "b"}));
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(keyValue_chainDelete(chain, a), 0); /* head */
    EXPECT_EQ(keys(chain), (Keys{"b"}));
    EXPECT_EQ(keyValue_chainDelete(chain, b), 0); /* only entry */
    EXPECT_EQ(chain->first, nullptr);
    keyValue_chainFree(chain); /* empty chain: only the record */
}

TEST(KeyValue, DeleteLeavesAnEntryOfAnotherChainAlone)
{
    LogCapture log("keyvalue", LOG_WARN);
    keyValueChain *mine = keyValue_chainNew(0), *other = keyValue_chainNew(0);
    keyValue_chainAdd(mine, "k", "v");
    keyValue *foreign = entry("f", "w");
    keyValue_chainAppend(other, foreign);
    // The refusal leaves ownership where it was: foreign is still released by freeing the other
    // chain.
    EXPECT_EQ(keyValue_chainDelete(mine, foreign), -1);
    EXPECT_TRUE(log.contains("is not in chain"));
    /* Still whole and still in the other chain. */
    EXPECT_EQ(keyValue_chainFind(other, "f"), foreign);
    EXPECT_STREQ(foreign->value, "w");
    EXPECT_EQ(keys(mine), (Keys{"k"}));
    keyValue_chainFree(mine);
    keyValue_chainFree(other);
}

TEST(KeyValue, NullArgumentsWarnAndChangeNothing)
{
    LogCapture log("keyvalue", LOG_WARN);
    keyValueChain *chain = keyValue_chainNew(7);
    EXPECT_EQ(chain->tag, 7u);
    keyValue *e = entry("k", "v");

    EXPECT_EQ(keyValue_chainAppend(nullptr, e), -1);
    // "(nil)" is what glibc prints for a null %p. Other pointers are matched only up to "0x"
    // because their addresses vary.
    EXPECT_TRUE(log.contains("keyValue_chainAppend: Invalid parameter, keyChain = (nil), entry = 0x"));
    EXPECT_EQ(keyValue_chainAppend(chain, nullptr), -1);
    EXPECT_EQ(keyValue_chainMerge(nullptr, chain), -1);
    EXPECT_TRUE(log.contains("keyValue_chainMerge: Invalid parameter, keyChain = (nil), mergeChain = 0x"));
    EXPECT_EQ(keyValue_chainDelete(chain, nullptr), -1);
    EXPECT_TRUE(log.contains("keyValue_chainDelete: Invalid parameter, keyChain = 0x"));
    EXPECT_EQ(keyValue_chainFind(nullptr, "k"), nullptr);
    EXPECT_TRUE(log.contains("keyValue_chainFind: Invalid parameter, keyChain = (nil),, searchKey = 0x"));
    EXPECT_EQ(keyValue_chainFind(chain, nullptr), nullptr);
    keyValue_chainFree(nullptr);
    EXPECT_TRUE(log.contains("keyValue_chainFree: Invalid parameter, keyChain = (nil)"));
    // One line per refused call: two appends, one merge, one delete, two finds and one chain free.
    EXPECT_EQ(log.count("(WARN - "), 7u);

    log.clear();
    keyValue_free(nullptr); /* ignored without a line */
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(chain->first, nullptr);
    // Both appends were refused, so no chain owns e and it must be freed here.
    keyValue_free(e);
    keyValue_chainFree(chain);
}
