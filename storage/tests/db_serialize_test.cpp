/*
 * The serialized tuple: its exact bytes, the rebuilt tuple's layout, and
 * hostile inputs that must come back null without harm.
 */
#include "storage/db.h"
#include "storage/tests/test_tuples.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace
{

// The 0xAA fill makes any byte the serializer counts but leaves unwritten show up as non-zero in
// an exact comparison. A failed call returns -1 and becomes an empty vector, so callers test for
// emptiness rather than a code.
std::vector<unsigned char> serialize(const tuple *t, int size = 640)
{
    std::vector<unsigned char> buf((size_t)size, 0xAA);
    int n = db_serialize(t, buf.data(), size);
    buf.resize(n < 0 ? 0 : (size_t)n);
    return buf;
}

// With no target given the result is a new block that the caller must release with free. When size
// is passed with a target, it carries the target's capacity in and the needed size out.
tuple *rebuild(const std::vector<unsigned char> &data, tuple *into = nullptr, int *size = nullptr)
{
    return db_deSerialize(data.data(), into, size, (int)data.size());
}

// Writes the high byte first, the order the serialized words use, so 3 becomes 0 0 0 3. The caller
// must keep at + 3 inside the vector.
void put32(std::vector<unsigned char> &d, size_t at, uint32_t v)
{
    d[at] = (unsigned char)(v >> 24);
    d[at + 1] = (unsigned char)(v >> 16);
    d[at + 2] = (unsigned char)(v >> 8);
    d[at + 3] = (unsigned char)v;
}

} // namespace

TEST(Serialize, TheConfigRecordHasExactlyItsBytes)
{
    TestTuple t("config");
    t.add("ConfigName", ET_STRING, 20);
    t.setText(0, "Main");
    // An 8-byte header holds version 1 and field count 1. One 32-byte field record follows: the
    // name from its offset 0, the kind at 20 and the text size, here 20, at 28. The value comes
    // last as the text with its zero, so 8 + 32 + 5 = 45.
    std::vector<unsigned char> expect = {0,   0,   0,   1, 0, 0, 0, 1, 'C', 'o', 'n', 'f', 'i', 'g', 'N',
                                         'a', 'm', 'e', 0, 0, 0, 0, 0, 0,   0,   0,   0,   0,   0,   0,
                                         0,   3,   0,   0, 0, 0, 0, 0, 0,   20,  'M', 'a', 'i', 'n', 0};
    ASSERT_EQ(expect.size(), 45u);
    // The buffer must be one byte larger than the output: 46 is enough for these 45 bytes, while
    // 45 is refused below.
    EXPECT_EQ(serialize(t.get(), 46), expect);
    unsigned char small[45];
    EXPECT_EQ(db_serialize(t.get(), small, sizeof(small)), -1);
    EXPECT_EQ(db_serialize(nullptr, small, sizeof(small)), -1);
    EXPECT_EQ(db_serialize(t.get(), nullptr, 100), -1);
}

TEST(Serialize, SixFieldsLeaveTwentySevenBytesInTheDialogBuffer)
{
    TestTuple t("six");
    for (int i = 0; i < 6; i++)
        t.add(("f" + std::to_string(i)).c_str(), ET_STRING, 40);
    std::string fill(22, 'x'); /* 22 + 1 + 5 empty texts = 28 bytes of values: one too many */
    t.setText(0, fill.c_str());
    // The header and six records take 8 + 6 * 32 = 200 bytes, leaving 28 of 228. One byte must
    // stay spare, so 28 bytes of values fail. The temporary vector lives until the whole
    // expression ends, which covers the call.
    EXPECT_EQ(db_serialize(t.get(), std::vector<unsigned char>(228).data(), 228), -1);
    // Dropping one character gives 21 + 1 + 5 = 27 bytes of values, the most that fits.
    t.setText(0, fill.substr(1).c_str());
    EXPECT_EQ(serialize(t.get(), 228).size(), 8u + 192u + 27u);
}

TEST(Serialize, EveryKindTravelsAsItsTextOrOneWord)
{
    TestTuple t("mix");
    int s = t.add("Name", ET_CHOICE_STRING, 8);
    int n = t.add("Count", ET_INT);
    int w = t.add("Wide", ET_INT64);
    int fl = t.add("Price", ET_FLOAT);
    int pw = t.add("Password", ET_PASSWORD, 16);
    t.addLabel("Hi");
    int full = t.add("Full", ET_STRING, 5);
    int img = t.add("Label", ET_IMAGE);
    t.setText(s, "Rioja");
    t.i32(n) = -7;
    // Needs more than 32 bits on purpose: only the low word is sent, so 0x123456789 comes back as
    // 0x23456789.
    t.i64(w) = 0x123456789LL;
    t.f32(fl) = 2.5f;
    t.setText(pw, "secret");
    // Fills all five characters of the field, so the terminator has to fit beyond the declared
    // length.
    t.setText(full, "12345");
    t.setImage(img, 2, 0x41);
    t.field(n).bReadOnly = 1;

    std::vector<unsigned char> data = serialize(t.get());
    ASSERT_FALSE(data.empty());
    std::string bytes(data.begin(), data.end());
    EXPECT_EQ(bytes.find("secret"), std::string::npos);

    int size = 0;
    tuple *r = rebuild(data, nullptr, &size);
    ASSERT_NE(r, nullptr);
    EXPECT_GT(size, (int)sizeof(tuple));
    // The rebuilt list keeps the order in which the fields were added, so each step to next must
    // match the add calls above.
    fieldDesc *f = &r->firstField;
    EXPECT_STREQ(f->name, "Name");
    EXPECT_EQ(f->Etype, ET_CHOICE_STRING);
    EXPECT_STREQ(static_cast<char *>(f->pValue), "Rioja");
    f = f->next;
    EXPECT_EQ(*static_cast<int32_t *>(f->pValue), -7);
    EXPECT_EQ(f->bReadOnly, 1);
    f = f->next;
    EXPECT_EQ(*static_cast<int64_t *>(f->pValue), 0x23456789LL);
    f = f->next;
    EXPECT_EQ(*static_cast<float *>(f->pValue), 2.5f);
    f = f->next;
    // The password field still has its place in the list, but its value arrives as a zero word
    // instead of the text.
    EXPECT_EQ(*static_cast<int32_t *>(f->pValue), 0);
    f = f->next;
    EXPECT_EQ(f->Etype, ET_LABEL);
    // Comparing three bytes includes the terminator of the label.
    EXPECT_EQ(memcmp(f->pValue, "Hi", 3), 0);
    f = f->next;
    EXPECT_STREQ(static_cast<char *>(f->pValue), "12345");
    f = f->next;
    EXPECT_EQ(f->Etype, ET_IMAGE);
    // The two image bytes 0x41 and 0x42 come back padded with zeros to a width of four.
    EXPECT_EQ(f->dispWidth, 4);
    EXPECT_EQ(memcmp(f->pValue, "AB\0\0", 4), 0);
    EXPECT_EQ(f->next, nullptr);
    free(r);
}

TEST(Serialize, ARebuiltTupleLiesBehindItsHeader)
{
    TestTuple t("three");
    for (const char *name : {"a", "b", "c"})
        t.add(name, ET_INT);
    std::vector<unsigned char> data = serialize(t.get());
    int size = 0;
    tuple *r = rebuild(data, nullptr, &size);
    ASSERT_NE(r, nullptr);
    // The first field is embedded in the tuple itself, so three fields need only two more
    // descriptors, laid out as an array straight after it.
    fieldDesc *behind = reinterpret_cast<fieldDesc *>(r + 1);
    EXPECT_EQ(r->firstField.next, &behind[0]);
    EXPECT_EQ(behind[0].next, &behind[1]);
    EXPECT_EQ(behind[1].next, nullptr);
    EXPECT_STREQ(behind[1].name, "c");

    /* Large enough: the same tuple, refilled.  Too small: a new one and the size it needs. */
    std::vector<int64_t> room((size_t)size / 8 + 1);
    tuple *given = reinterpret_cast<tuple *>(room.data());
    int givenSize = (int)(room.size() * 8);
    EXPECT_EQ(rebuild(data, given, &givenSize), given);
    int tooSmall = size - 1;
    tuple *fresh = rebuild(data, given, &tooSmall);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, given);
    EXPECT_EQ(tooSmall, size);
    free(fresh);
    free(r);
}

TEST(Serialize, TextsKeepTheirLengthAndNamesAreCut)
{
    TestTuple t("t");
    int a = t.add("eighteen character", ET_STRING, 6);
    t.setText(a, "sixsix");
    tuple *r = rebuild(serialize(t.get()));
    ASSERT_NE(r, nullptr);
    // The 18-character name comes back with 17 characters and its terminator, while the text may
    // use all six characters of its declared length.
    EXPECT_STREQ(r->firstField.name, "eighteen characte");
    EXPECT_STREQ(static_cast<char *>(r->firstField.pValue), "sixsix");
    EXPECT_EQ(r->firstField.Max_len, 6);
    free(r);
}

TEST(Serialize, HostileInputsComeBackNull)
{
    TestTuple t("t");
    t.add("s", ET_STRING, 10);
    t.add("n", ET_INT);
    t.setText(0, "abc");
    const std::vector<unsigned char> good = serialize(t.get());
    // Header, two records, "abc" with its zero, and one word for the integer: 80 bytes. The
    // offsets below rely on this layout.
    ASSERT_EQ(good.size(), 8u + 64u + 4u + 4u);

    struct Case {
        const char *what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"version", 0, 2},
        {"no fields", 4, 0},
        {"more fields than bytes", 4, 3},
        {"a huge field count", 4, 0xFFFFFFFF},
        {"an unknown kind", 8 + 20, 14},
        {"a negative kind", 8 + 20, 0x80000000},
        {"a negative text size", 8 + 28, 0xFFFFFFFF},
        {"a huge text size", 8 + 28, 0x7FFFFFFF},
    };
    // Every case starts from a fresh copy, so exactly one word is wrong. A count of 3, for
    // instance, would need 8 + 96 bytes for records alone, more than the 80 present.
    for (const Case &c : cases) {
        std::vector<unsigned char> bad = good;
        put32(bad, c.at, c.value);
        EXPECT_EQ(rebuild(bad), nullptr) << c.what;
    }
    std::vector<unsigned char> unterminated = good;
    unterminated[8 + 64 + 3] = 'x';
    // Cutting off the integer's word as well leaves no later zero byte that could end the text.
    unterminated.resize(8 + 64 + 4);
    EXPECT_EQ(rebuild(unterminated), nullptr);
    EXPECT_EQ(db_deSerialize(nullptr, nullptr, nullptr, 100), nullptr);

    /* Every cut of a good input is refused, and a refused input leaves a given tuple alone. */
    std::vector<int64_t> room(64);
    tuple *given = reinterpret_cast<tuple *>(room.data());
    memset(given, 0x5A, room.size() * 8);
    int givenSize = (int)(room.size() * 8);
    for (size_t n = 0; n < good.size(); n++)
        EXPECT_EQ(db_deSerialize(good.data(), given, &givenSize, (int)n), nullptr) << n;
    for (size_t b = 0; b < room.size() * 8; b++)
        ASSERT_EQ(reinterpret_cast<unsigned char *>(given)[b], 0x5A);

    /* Random damage never crashes; whatever comes back is a whole tuple. */
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; round++) {
        std::vector<unsigned char> bad = good;
        for (int k = 0; k < 1 + round % 4; k++)
            bad[rng() % bad.size()] = (unsigned char)rng();
        tuple *r = rebuild(bad);
        for (fieldDesc *f = r ? &r->firstField : nullptr; f; f = f->next) {
            if (tuple_isStringKind(f->Etype)) {
                EXPECT_LE(strlen(static_cast<char *>(f->pValue)), (size_t)f->Max_len);
            }
        }
        // A refused input leaves r null, which free accepts.
        free(r);
    }
}
