/*
 * The packed form of a value block: a table of blocks packed and unpacked
 * back to the same bytes, at the edges of the form (zero runs at either end,
 * the shortest run squeezed, lengths at the one- and two-byte boundary of
 * their encoding), and packed forms that do not cover their block refused
 * without a write outside it.
 */
#include "cellar/value_pack.h"
#include "cellar/wine_schema.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<unsigned char>;

Bytes pack(const Bytes &block)
{
    Bytes out(valuePackBound(block.size()));
    size_t n = valuePack(block.data(), block.size(), out.data());
    EXPECT_LE(n, out.size());
    out.resize(n);
    return out;
}

/* A block of size bytes, filled by fill. */
Bytes block(size_t size, const std::function<void(Bytes &)> &fill)
{
    Bytes b(size, 0);
    fill(b);
    return b;
}

void set(Bytes &b, size_t at, const std::string &text)
{
    memcpy(b.data() + at, text.data(), text.size());
}

struct PackCase {
    const char *what;
    Bytes block;
    size_t maxPacked; /* the packed form is at most this long */
};

/* A wine's block as a table read leaves it: texts then zeros, and a label image pointer. */
Bytes storedWine()
{
    wineData w;
    memset(&w, 0, sizeof w);
    snprintf(w.displayName, sizeof w.displayName, "Wine 0012345");
    snprintf(w.winery, sizeof w.winery, "Estate of the Long Hill");
    snprintf(w.country, sizeof w.country, "Portugal");
    snprintf(w.vintage, sizeof w.vintage, "2011");
    snprintf(w.comments, sizeof w.comments, "Opened one at the harvest dinner; keeps well.");
    w.bottles = 6;
    w.bottleValue = 12.5f;
    w.syncStatus = 0x8;
    static unsigned char image[4];
    w.labelImage = image;
    const unsigned char *p = (const unsigned char *)&w;
    return Bytes(p, p + sizeof w);
}

std::vector<PackCase> cases()
{
    const size_t WINE = sizeof(wineData);
    return {
        {"all zero", Bytes(WINE, 0), 4},
        {"no zero at all", block(WINE, [](Bytes &b) { std::fill(b.begin(), b.end(), 0xA5); }), WINE + 8},
        {"empty", Bytes(), 2},
        {"one zero", Bytes(1, 0), 2},
        {"one byte", Bytes(1, 7), 3},
        {"zero runs at the start and the end", block(WINE, [](Bytes &b) { set(b, 500, "middle text"); }), 20},
        {"text at the very start and end",
         block(WINE,
               [&](Bytes &b) {
                   set(b, 0, "first");
                   set(b, WINE - 4, "last");
               }),
         20},
        {"zero runs of one, two and three inside a literal",
         block(64,
               [](Bytes &b) {
                   std::fill(b.begin(), b.end(), 1);
                   b[10] = 0;
                   b[20] = b[21] = 0;
                   b[30] = b[31] = b[32] = 0;
               }),
         65}, /* one literal and a squeezed run of three: 1 + 30 + 1 + 1 + 31 + 1 */
        {"a literal of 127 bytes and a run of 127",
         block(254, [](Bytes &b) { std::fill(b.begin(), b.begin() + 127, 3); }), 130},
        {"a literal of 128 bytes and a run of 128",
         block(256, [](Bytes &b) { std::fill(b.begin(), b.begin() + 128, 3); }), 133},
        {"a literal of 16384 bytes", block(16384 + 5, [](Bytes &b) { std::fill(b.begin(), b.end() - 5, 9); }),
         16384 + 8},
        {"a run of 16384 zeros between texts",
         block(16384 + 4,
               [](Bytes &b) {
                   b[0] = b[1] = 1;
                   b[16386] = b[16387] = 2;
               }),
         12},
        {"text with garbage after its end",
         block(WINE,
               [](Bytes &b) {
                   set(b, 0, std::string("Alpha\0xyz\0\0\0\0junk", 17));
                   set(b, 1000, std::string("\0\0\0\xff\xfe", 5));
               }),
         40},
        {"a stored wine with its label image pointer", storedWine(), 260},
    };
}

TEST(ValuePack, UnpackingGivesBackTheSameBytes)
{
    for (const PackCase &c : cases()) {
        SCOPED_TRACE(c.what);
        Bytes packed = pack(c.block);
        EXPECT_LE(packed.size(), c.maxPacked);
        EXPECT_LE(packed.size(), valuePackBound(c.block.size()));
        /* Into a block that holds other bytes and has guards either side: every byte is written. */
        Bytes out(c.block.size() + 16, 0xEE);
        ASSERT_EQ(valueUnpack(packed.data(), packed.size(), out.data() + 8, c.block.size()), 0);
        EXPECT_EQ(Bytes(out.begin() + 8, out.end() - 8), c.block);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), Bytes(8, 0xEE));
        EXPECT_EQ(Bytes(out.end() - 8, out.end()), Bytes(8, 0xEE));
    }
}

TEST(ValuePack, AStoredWineTakesAboutAnEighthOfItsBlock)
{
    Bytes packed = pack(storedWine());
    EXPECT_LT(packed.size(), sizeof(wineData) / 8);
}

/* Cut, lengthened or aimed at a block of another size, a packed form is refused, never read or written
 * beyond its bounds (AddressSanitizer watches the exact-size buffers). */
TEST(ValuePack, APackedFormThatDoesNotCoverItsBlockIsRefused)
{
    for (const PackCase &c : cases()) {
        SCOPED_TRACE(c.what);
        Bytes packed = pack(c.block);
        for (size_t cut = 0; cut < packed.size(); cut++) {
            Bytes shorter(packed.begin(), packed.begin() + (long)cut);
            Bytes out(c.block.size());
            EXPECT_EQ(valueUnpack(shorter.data(), shorter.size(), out.data(), out.size()), -1) << cut;
        }
        Bytes longer = packed;
        longer.push_back(0);
        Bytes out(c.block.size() + 1);
        EXPECT_EQ(valueUnpack(longer.data(), longer.size(), out.data(), c.block.size()), -1);
        EXPECT_EQ(valueUnpack(packed.data(), packed.size(), out.data(), c.block.size() + 1), -1);
        if (!c.block.empty()) {
            EXPECT_EQ(valueUnpack(packed.data(), packed.size(), out.data(), c.block.size() - 1), -1);
        }
    }
    /* Lengths that claim more than the block, or never end. */
    const Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00};
    const Bytes endless = {0x80, 0x80, 0x80};
    const Bytes nothing = {0x00, 0x00, 0x00, 0x00};
    Bytes out(16);
    for (const Bytes &p : {huge, endless, nothing})
        EXPECT_EQ(valueUnpack(p.data(), p.size(), out.data(), out.size()), -1);
}

} // namespace
