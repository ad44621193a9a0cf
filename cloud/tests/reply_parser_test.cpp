/*
 * The reply parsers on pages, tables and sync data as the cloud service
 * sends them, and on documents built to break them.  The sync-data cases use
 * the wine schema's cloud form and its pointer fix-up, as the cloud plug-in
 * does.  Run under AddressSanitizer, the stray-element and hostile cases show
 * any write outside a field's bounds or into a freed row.
 */
#include "cloud/reply_parser.h"

#include "cellar/wine_callbacks.h"
#include "cellar/wine_schema.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

/* ---- pages ----------------------------------------------------------------------- */

struct Page {
    // The sizes come from the parser's header, so the cuts tested here are those that callers get.
    char title[REPLY_TITLE_SIZE];
    char message[REPLY_MESSAGE_SIZE];
};

// The two "before" texts are put into the buffers ahead of the parse, so a test can tell a text
// the parser left alone from one it wrote.
Page parsePage(const std::string &html, const char *titleBefore = "", const char *messageBefore = "")
{
    Page p;
    snprintf(p.title, sizeof p.title, "%s", titleBefore);
    snprintf(p.message, sizeof p.message, "%s", messageBefore);
    parseReplyPage(html.c_str(), p.title, sizeof p.title, p.message, sizeof p.message);
    return p;
}

TEST(ReplyPage, TitleAndFirstParagraphWithText)
{
    // The first paragraph is empty and is passed over. The text inside the <b> element is joined
    // to the text around it, and the second paragraph with text is not added.
    Page p = parsePage("<html><head><title>Protected Page</title></head>"
                       "<body><p></p><p>Welcome back, <b>bob</b>.</p><p>Second</p></body></html>");
    EXPECT_STREQ(p.title, "Protected Page");
    EXPECT_STREQ(p.message, "Welcome back, bob.");
}

TEST(ReplyPage, TextsAreCutToTheirBuffersAtACharacterBoundary)
{
    std::string sixty(60, 't');
    Page p = parsePage("<html><head><title>" + sixty + "</title></head><body><p>x</p></body></html>");
    // Of 60 letters 39 remain, which leaves one byte of the 40 for the terminator.
    EXPECT_EQ(std::string(p.title), std::string(39, 't'));

    /* "é" is two bytes; 38 letters and one "é" would need 40 bytes with the terminator. */
    std::string accented = std::string(38, 'a') + "\xc3\xa9" + "zz";
    p = parsePage("<html><head><title>" + accented + "</title></head><body></body></html>");
    // The 38 letters leave one free byte before the terminator, too little for the two of the
    // accented letter. Both are dropped, and the "zz" behind them does not move up into the gap.
    EXPECT_EQ(std::string(p.title), std::string(38, 'a')) << "half a character is dropped";

    std::string longText(3000, 'm');
    p = parsePage("<html><body><p>" + longText + "</p></body></html>");
    EXPECT_EQ(strlen(p.message), 511u);
}

TEST(ReplyPage, APageWithoutATitleLeavesTheCallersText)
{
    Page p = parsePage("<html><body><p>just text</p></body></html>", "kept", "");
    EXPECT_STREQ(p.title, "kept");
    EXPECT_STREQ(p.message, "just text");
}

// The page is broken in several ways at once, with stray markup, an open comment and invalid
// bytes. The parser must keep its complaints off standard error and still find the title that came
// before the damage.
TEST(ReplyPage, ParseErrorsAreNotWrittenToStandardError)
{
    // Capturing has to start before the parse, and GetCapturedStderr both ends it and returns the
    // text.
    testing::internal::CaptureStderr();
    Page p =
        parsePage("<html><head><title>Broken</title><body><p>a<<<&&&<p></td></x><!-- <![CDATA[ \x01\xff");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_STREQ(p.title, "Broken");
}

/* ---- tables ---------------------------------------------------------------------- */

struct InfoTuple {
    // Head of a chain that runs from the label in t.firstField through the three entries of
    // fields. The links and values point into this same object, so it must not be copied or moved
    // once built.
    tuple t{};
    fieldDesc fields[3]{};
    // One byte more than the 20 given as the maximum length, for the terminator.
    char service[21] = "";
    // Starts at -1 so that a refused number can be told from a stored 0.
    int32_t records = -1;
    unsigned char image[4] = {};

    InfoTuple()
    {
        t.firstField.Etype = ET_LABEL;
        // A label holds its own text in pValue; the other fields hold the address of the variable
        // to fill.
        t.firstField.pValue = (void *)"Account Information";
        t.firstField.next = &fields[0];
        set(0, "Service Type:", ET_STRING, 20, service);
        set(1, "Number of Records:", ET_INT, 5, &records);
        set(2, "Picture:", ET_IMAGE, 4, image);
        // The last entry's next stays null from its initialisation and ends the chain.
        fields[0].next = &fields[1];
        fields[1].next = &fields[2];
    }
    void set(int i, const char *name, int kind, int maxLen, void *value)
    {
        snprintf(fields[i].name, sizeof fields[i].name, "%s", name);
        fields[i].Etype = kind;
        fields[i].Max_len = maxLen;
        fields[i].pValue = value;
    }
};

std::string tablePage(const std::string &rows)
{
    return "<html><head><title>Account Info</title></head><body><table>" + rows + "</table></body></html>";
}

// The whole cell text is the key, colon included, and only the case of the letters may differ.
TEST(ReplyTable, PairsFillFieldsByNameInAnyCase)
{
    InfoTuple info;
    char title[REPLY_TITLE_SIZE] = "";
    parseReplyTable(tablePage("<tr><td>SERVICE type:</td><td>Basic</td></tr>"
                              "<tr><td>number of records:</td><td>42</td></tr>")
                        .c_str(),
                    title, sizeof title, &info.t);
    EXPECT_STREQ(title, "Account Info");
    EXPECT_STREQ(info.service, "Basic");
    EXPECT_EQ(info.records, 42);
}

// "Max Records:" is no field, so the cell after it is tried as a name instead of being skipped as
// a value. With strict pairs, "Number of Records:" would be lost as a value and 7 taken for a
// name.
TEST(ReplyTable, ANameCellThatMatchesNothingMakesTheNextCellANameAgain)
{
    InfoTuple info;
    char title[REPLY_TITLE_SIZE] = "";
    parseReplyTable(tablePage("<tr><td>Max Records:</td><td>Number of Records:</td><td>7</td></tr>").c_str(),
                    title, sizeof title, &info.t);
    EXPECT_EQ(info.records, 7);
}

// Covers three limits: 500 letters are cut to the field's 20, a number too big for 32 bits leaves
// the old -1 and logs a warning, and an image field is reported as an unknown kind and not
// written.
TEST(ReplyTable, ValuesAreBoundedAndKindsWithoutATableFormAreWarned)
{
    LogCapture log("db", LOG_ERR | LOG_WARN);
    InfoTuple info;
    char title[REPLY_TITLE_SIZE] = "";
    parseReplyTable(tablePage("<tr><td>Service Type:</td><td>" + std::string(500, 's') +
                              "</td></tr><tr><td>Number of Records:</td><td>99999999999</td></tr>"
                              "<tr><td>Picture:</td><td>ffd8</td></tr>")
                        .c_str(),
                    title, sizeof title, &info.t);
    EXPECT_EQ(std::string(info.service), std::string(20, 's'));
    EXPECT_EQ(info.records, -1) << "a number beyond 32 bits is refused";
    EXPECT_TRUE(log.contains("Number out of range for Number of Records:")) << log.text();
    EXPECT_TRUE(log.contains("Unknown field type = 7")) << log.text();
    EXPECT_EQ(info.image[0], 0);
}

/* ---- sync data --------------------------------------------------------------------- */

class SyncData : public ::testing::Test
{
  protected:
    // The schema is built once for the whole suite. The tests share its one cloud tuple, whose
    // value pointers are moved from row to row.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(wineSchemaBuild(getenv("HOME")), 0);
    }
    // The parser state is not part of the fixture, so a parse left open by one test has to be
    // ended before the next.
    void TearDown() override
    {
        syncParseEnd();
        syncCarryFree(&carry_);
    }
    tuple *cloud()
    {
        return &wineCloudTuple()->t;
    }
    // Opens a new document. Along with the tuple, the parser gets the size of a row's block and
    // the function that aims the tuple's pointers at such a block.
    syncRow *start(const std::string &piece)
    {
        return syncParseStart(piece.data(), piece.size(), title_, sizeof title_, cloud(), sizeof(wineData),
                              wine_updateTuplePointers);
    }
    // Continues the document that start opened. The rows of the piece before are freed by this
    // call, so whatever is still needed of them must be copied first.
    syncRow *more(const std::string &piece)
    {
        return syncParseMore(piece.data(), piece.size());
    }
    /* Names of the rows of a list, in order. */
    static std::vector<std::string> names(syncRow *rows)
    {
        // Copies the names, so the result stays valid when the next piece frees the rows.
        std::vector<std::string> out;
        for (syncRow *r = rows; r; r = r->next)
            out.push_back(((wineData *)r->data)->displayName);
        return out;
    }
    /*
     * Feeds the document as the cloud plug-in reads it: pieces of at most
     * `room` new bytes behind the carry, each with its unfinished last row
     * held back; collects every row's name and checks every text bound.
     */
    std::vector<std::string> readInPieces(const std::string &doc, size_t room,
                                          std::vector<std::string> *wineries = nullptr)
    {
        std::vector<std::string> got;
        size_t at = 0;
        bool first = true;
        syncCarryClear(&carry_);
        // The limit on rounds turns a carry that never empties into a failed comparison instead of
        // an endless loop.
        for (int guard = 0; guard < 100000; guard++) {
            // Becomes 0 once the whole document has been fed, and that marks the final round.
            size_t fresh = std::min(room, doc.size() - at);
            // The carry goes in front of the new bytes. It is copied out before it is cleared,
            // because syncHoldBack fills it again for the next round.
            std::string piece(carry_.text ? carry_.text : "", carry_.len);
            syncCarryClear(&carry_);
            piece += doc.substr(at, fresh);
            at += fresh;
            std::vector<char> buf(piece.begin(), piece.end());
            buf.push_back('\0');
            size_t len = piece.size();
            // Nothing is held back in the final round, since no more bytes will come to complete a
            // row. What is left of the document goes to the parser as it is.
            if (fresh > 0) {
                // Returns how many bytes from the front are to be parsed now; the rest has moved
                // to the carry. For "<data>", a whole row and "<row><name>Tw", it keeps all but
                // the last 13 bytes.
                long kept = syncHoldBack(buf.data(), len, &carry_);
                EXPECT_GE(kept, 0);
                len = (size_t)kept;
            }
            std::string parse(buf.data(), len);
            syncRow *rows = first ? start(parse) : more(parse);
            first = false;
            for (syncRow *r = rows; r; r = r->next) {
                // The rows have to be checked and copied in this round, because the next call of
                // more frees them.
                expectBounded((wineData *)r->data);
                got.push_back(((wineData *)r->data)->displayName);
                if (wineries)
                    wineries->push_back(((wineData *)r->data)->winery);
            }
            // In a round without new bytes the carry was cleared above and not filled again, so
            // the first such round is the last.
            if (fresh == 0 && carry_.len == 0)
                break;
        }
        return got;
    }
    void expectBounded(const wineData *w)
    {
        // Aims the shared tuple at this row, so that each field's pValue is the address inside w.
        // The tuple stays aimed there afterwards.
        wine_updateTuplePointers(cloud(), (void *)w, 1);
        for (fieldDesc *f = &cloud()->firstField; f; f = f->next) {
            if (tuple_isStringKind(f->Etype) && f->pValue) {
                // The search stops one byte behind the longest text allowed. A result of Max_len +
                // 1 would mean that no terminator was found within the field.
                EXPECT_LE(strnlen((const char *)f->pValue, (size_t)f->Max_len + 1), (size_t)f->Max_len)
                    << f->name;
            }
        }
    }

    char title_[REPLY_TITLE_SIZE] = "";
    syncCarry carry_{};
};

// The text in more goes behind the fixed elements, so a test can give an element a second time,
// and the later value replaces the first. The winery is tested that way.
std::string row(const std::string &name, const std::string &more = "")
{
    return "<row><name>" + name +
           "</name><winery>Woodbridge</winery><bottles>6</bottles><value>12.5</value>"
           "<rating>4</rating><flag>8</flag><labelURL>https://h/l.jpg</labelURL>" +
           more + "</row>\n";
}

TEST_F(SyncData, EachPieceHandsOutTheRowsThatEndedInIt)
{
    syncRow *first = start("<?xml version=\"1.0\"?>\n<data>\n" + row("Merlot 2010"));
    ASSERT_EQ(names(first), std::vector<std::string>{"Merlot 2010"});
    const wineData *w = (const wineData *)first->data;
    EXPECT_STREQ(w->winery, "Woodbridge");
    EXPECT_EQ(w->bottles, 6);
    EXPECT_FLOAT_EQ(w->bottleValue, 12.5f);
    EXPECT_EQ(w->rating, 4);
    // Element names and member names differ: "flag" fills syncStatus, and "value" fills
    // bottleValue.
    EXPECT_EQ(w->syncStatus, 8);
    EXPECT_STREQ(w->labelURL, "https://h/l.jpg");
    EXPECT_EQ(first->next, nullptr);

    syncRow *second = more(row("Shiraz 2012") + "</data>\n");
    // The end tag of the document adds no row of its own.
    EXPECT_EQ(names(second), std::vector<std::string>{"Shiraz 2012"});
}

TEST_F(SyncData, APieceThatEndsInsideARowIsCutBeforeIt)
{
    std::string piece = "<data>" + row("One") + "<row><name>Tw";
    std::vector<char> buf(piece.begin(), piece.end());
    buf.push_back('\0');
    // The unfinished row is cut off the buffer's end and put into the carry. The complete row and
    // the line break behind it stay.
    long kept = syncHoldBack(buf.data(), piece.size(), &carry_);
    EXPECT_EQ(std::string(buf.data(), (size_t)kept), "<data>" + row("One"));
    EXPECT_EQ(std::string(carry_.text, carry_.len), "<row><name>Tw");

    std::string end = "<data>" + row("x") + "</data>\n";
    std::vector<char> tail(end.begin(), end.end());
    LogCapture log("db", LOG_INFO);
    // After the last row comes only the end tag of the document, so there is nothing to hold back:
    // the full length is returned and the carry is not needed.
    EXPECT_EQ(syncHoldBack(tail.data(), end.size(), &carry_), (long)end.size());
    EXPECT_TRUE(log.contains("No change needed"));
}

TEST_F(SyncData, RowsSplitAtEveryBorderArriveWholeAndOnce)
{
    // The text holds the spots where a cut is hardest: a letter of two bytes, an entity, and a
    // CDATA section whose content looks like a tag.
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data>\n" + row("Ch\xc3\xa2teau A") +
                      row("B &amp; C", "<comment><![CDATA[<not a tag>]]></comment>") + row("D") + "</data>\n";
    std::vector<std::string> want = {"Ch\xc3\xa2teau A", "B & C", "D"};
    for (size_t room = 1; room <= doc.size(); room++) {
        SCOPED_TRACE("pieces of " + std::to_string(room));
        // At a size of 1 there is a border behind every byte, and at the full size none. Each size
        // begins a new document without syncParseEnd, so start must also drop the document before
        // it.
        EXPECT_EQ(readInPieces(doc, room), want);
    }
    /* And with no holding back at all: the push parser itself carries state between pieces. */
    for (size_t cut = 0; cut <= doc.size(); cut++) {
        // The names are taken before the second part is parsed, as that frees these rows. The
        // first and last cut hand one of the two calls an empty piece.
        std::vector<std::string> got = names(start(doc.substr(0, cut)));
        std::vector<std::string> rest = names(more(doc.substr(cut)));
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, want) << "cut at " << cut;
    }
}

struct WholeCase {
    const char *what;
    std::string doc;
    // The results expected from syncParseFinish and syncParseStopped, in that order.
    int whole, stopped; /* stopped: the fault is found before the end */
};

// A document that merely breaks off shows no fault while it is being parsed, so syncParseStopped
// stays 0 and only syncParseFinish tells that it is not whole. A well-formed page with another
// root is not whole either. A caller therefore cannot rely on syncParseStopped alone.
TEST_F(SyncData, OnlyADocumentThatEndedWellFormedIsWhole)
{
    const WholeCase cases[] = {
        {"whole", "<?xml version=\"1.0\"?>\n<data>\n" + row("A") + row("B") + "</data>\n", 1, 0},
        {"no rows", "<data></data>", 1, 0},
        {"cut inside a row", "<data>" + row("A") + "<row><name>B</na", 0, 0},
        {"cut before the end tag", "<data>" + row("A"), 0, 0},
        {"empty", "", 0, 0},
        {"another root", "<html><head><title>Login Page Mobile</title></head><body><p>x</p></body></html>", 0,
         0},
        {"a fault half-way", "<data>" + row("A") + "<row><name>B</nome></row>" + row("C") + "</data>\n", 0,
         1},
        {"rubbish behind the end", "<data>" + row("A") + "</data><data>", 0, 1},
    };
    for (const WholeCase &c : cases) {
        SCOPED_TRACE(c.what);
        start(c.doc);
        EXPECT_EQ(syncParseStopped(), c.stopped);
        EXPECT_EQ(syncParseFinish(), c.whole);
        syncParseEnd();
    }
}

struct CarriedText {
    const char *what;
    // Raw text placed in the winery element, and the text expected in the field after parsing.
    std::string name, stored;
};

// Every case must leave the document well-formed, so a bad character costs only itself and not the
// row or those behind it. In "A\xc3(B\xff", for example, the lead byte has no second byte and
// goes, while the bracket behind it stays.
TEST_F(SyncData, CharactersXmlCannotCarryAreDroppedEvenAcrossPieces)
{
    const CarriedText cases[] = {
        {"control character", "A\001B", "AB"},
        {"reference to a control character", "A&#1;B&#x1F;C", "ABC"},
        {"references XML carries", "&#65;&#x42;&#xe9;", "AB\xc3\xa9"},
        {"reference to U+FFFE", "A&#xFFFE;B", "AB"},
        {"no UTF-8", "A\xc3(B\xff", "A(B"},
        {"overlong", "A\300\257B", "AB"},
        {"four bytes", "\xf0\x9f\x8d\xb7 wine", "\xf0\x9f\x8d\xb7 wine"},
        {"entities stay", "B &amp; C", "B & C"},
    };
    for (const CarriedText &c : cases) {
        SCOPED_TRACE(c.what);
        // This winery element comes after the fixed one in the row and replaces its value.
        std::string doc = "<data>" + row("x", "<winery>" + c.name + "</winery>") + row("After") + "</data>\n";
        // The small sizes cut through the byte sequences and the character references, which then
        // have to be recognised across two or more pieces.
        for (size_t room = 1; room <= doc.size(); room += 3) {
            SCOPED_TRACE("pieces of " + std::to_string(room));
            std::vector<std::string> wineries;
            syncCarryClear(&carry_);
            std::vector<std::string> got = readInPieces(doc, room, &wineries);
            ASSERT_EQ(got, (std::vector<std::string>{"x", "After"}));
            EXPECT_EQ(wineries[0], c.stored);
            EXPECT_EQ(syncParseFinish(), 1);
        }
    }
    std::string out;
    // Three of the ten bytes are dropped: 0x01, 0x1f and 0xff. The tab is allowed in XML and
    // stays. The literal is split in two because the "b" would otherwise be read as part of the
    // hexadecimal escape.
    EXPECT_EQ(xmlCarriedText("a\x01"
                             "b\x1f\t\xff&#1;",
                             10, &out),
              3u);
    EXPECT_EQ(out, "ab\t&#1;") << "a text sent is no XML: its references are plain characters";
}

// The first row spans at least seven pieces of 3000 bytes, so the carry must grow well past the
// size of one piece. The comment itself is cut to its field, which readInPieces checks.
TEST_F(SyncData, ARowLongerThanThePieceIsKeptWhole)
{
    std::string longComment(20000, 'c');
    std::string doc =
        "<data>" + row("Long", "<comment>" + longComment + "</comment>") + row("After") + "</data>\n";
    EXPECT_EQ(readInPieces(doc, 3000), (std::vector<std::string>{"Long", "After"}));
}

// Text inside an unknown element must not end up in a known field. A row with nothing but unknown
// elements still counts as a row.
TEST_F(SyncData, UnknownElementsAreSkippedAndAnEmptyRowIsZero)
{
    syncRow *rows =
        start("<data><row><nothing>abc</nothing><name>N</name></row><row><zzz>q</zzz></row></data>\n");
    ASSERT_EQ(names(rows), (std::vector<std::string>{"N", ""}));
    std::vector<unsigned char> zero(sizeof(wineData), 0);
    // Compares the whole block, padding included, so the parser has to hand out blocks that were
    // zeroed from end to end.
    EXPECT_EQ(memcmp(rows->next->data, zero.data(), zero.size()), 0);
}

// Unlike the table parser, which warns about an image field, this one passes over it without a
// message and leaves the pointer null.
TEST_F(SyncData, AnImageFieldIsIgnoredQuietly)
{
    LogCapture log("db", LOG_ERR | LOG_WARN);
    syncRow *rows = start("<data>" + row("I", "<wineLabel2>ffd8ffe0</wineLabel2>") + "</data>\n");
    ASSERT_EQ(names(rows).size(), 1u);
    EXPECT_EQ(((wineData *)rows->data)->labelImage, nullptr);
    EXPECT_EQ(log.text(), "");
}

struct RangeCase {
    const char *element;
    const char *text;
    bool stored;
};

TEST_F(SyncData, NumbersAndChoicesOutsideTheirRangesAreRefused)
{
    // Some values test one particular fault: 4294967297 would turn into 1 if cut to 32 bits,
    // 2147483648 is one above the largest int32_t, 1e39 is beyond a float, and "12abc" begins like
    // a number. Blanks around a number are accepted.
    const RangeCase cases[] = {
        {"bottles", "99999", true},       {"bottles", "100000", false},  {"bottles", "-1", false},
        {"bottles", "4294967297", false}, {"bottles", "12abc", false},   {"rating", "5", true},
        {"rating", "6", false},           {"rating", "-1", false},       {"status", "3", true},
        {"status", "4", false},           {"value", "1e39", false},      {"value", "nan", false},
        {"value", "  3.25 ", true},       {"flag", "2147483648", false},
    };
    for (const RangeCase &c : cases) {
        SCOPED_TRACE(std::string(c.element) + "=" + c.text);
        LogCapture log("db", LOG_ERR | LOG_WARN);
        std::string e = c.element;
        syncRow *rows =
            start("<data><row><name>R</name><" + e + ">" + c.text + "</" + e + "></row></data>\n");
        ASSERT_NE(rows, nullptr);
        const wineData *w = (const wineData *)rows->data;
        int32_t intValue = e == "bottles"  ? w->bottles
                           : e == "rating" ? w->rating
                           : e == "status" ? w->status
                                           : w->syncStatus;
        // A row starts out zeroed, so a value other than 0 means that the text was stored.
        bool changed = e == "value" ? w->bottleValue != 0.0f : intValue != 0;
        EXPECT_EQ(changed, c.stored && strtod(c.text, nullptr) != 0);
        // A refused value leaves a message in the log and an accepted one leaves none.
        EXPECT_EQ(log.text().empty(), c.stored) << log.text();
    }
}

/* An element after a row's end tag names a field while no row is current:
   the tuple still aims at the last row's block, which the next piece frees. */
TEST_F(SyncData, AStrayElementAfterARowWritesNothing)
{
    syncRow *rows = start("<data>" + row("First"));
    ASSERT_NE(rows, nullptr);
    // The 60 letters fill a whole name field, so writing them through the old pointers would spoil
    // the freed block of the first row. They must not turn up in the second row either.
    rows = more("<name>" + std::string(60, 'X') + "</name><comment>stray</comment>" + row("Second"));
    EXPECT_EQ(names(rows), std::vector<std::string>{"Second"});
    rows = more("<name>again</name></data>\n");
    EXPECT_EQ(rows, nullptr);
}

/* ---- hostile documents ------------------------------------------------------------ */

std::string laughs()
{
    // Each level names the one below it ten times, so lol9 stands for 10 to the 9th copies of
    // "lol", about 3 GB of text, while the document itself stays small.
    std::string dtd = "<!DOCTYPE data [<!ENTITY lol0 \"lol\">";
    for (int i = 1; i < 10; i++) {
        dtd += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; k++)
            dtd += "&lol" + std::to_string(i - 1) + ";";
        dtd += "\">";
    }
    return dtd + "]>";
}

struct HostileCase {
    const char *name;
    std::string doc;
};

// The cases share one loop: every row handed out must keep its texts within their bounds, and
// standard error must stay empty. Two cases also have exact results, checked at the end of the
// loop. The nested one never closes its row, so it tests only that the parser gets through it.
TEST_F(SyncData, HostileDocumentsChangeNoFieldBeyondItsBounds)
{
    std::string deep;
    for (int i = 0; i < 5000; i++)
        deep += "<comment>";
    const HostileCase cases[] = {
        {"entity expansion",
         laughs() + "<data><row><name>&lol9;</name><comment>&lol9;</comment></row></data>\n"},
        {"external entity", "<!DOCTYPE data [<!ENTITY ext SYSTEM \"file:///etc/passwd\">"
                            "<!ENTITY net SYSTEM \"http://127.0.0.1:9/x\">]>"
                            "<data><row><name>&ext;</name><comment>&net;</comment></row></data>\n"},
        {"external DTD",
         "<!DOCTYPE data SYSTEM \"file:///etc/passwd\"><data><row><name>n</name></row></data>\n"},
        {"deep nesting", "<data><row><name>deep</name>" + deep + "x"},
        {"huge text", "<data><row><name>" + std::string(3 << 20, 'n') + "</name><comment>" +
                          std::string(5 << 20, 'c') + "</comment><vinetage>" + std::string(100000, '9') +
                          "</vinetage></row></data>\n"},
        {"multibyte at the bound",
         "<data><row><vinetage>12345\xe2\x82\xac</vinetage><name>n</name></row></data>\n"},
    };
    for (const HostileCase &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        syncRow *rows = start(c.doc);
        std::vector<std::string> got;
        std::string vintage;
        for (syncRow *r = rows; r; r = r->next) {
            expectBounded((wineData *)r->data);
            const wineData *w = (const wineData *)r->data;
            EXPECT_EQ(strstr(w->displayName, "lol"), nullptr) << "no entity is expanded";
            // The password file normally begins with "root:", so this text in a field would show
            // that the file had been read.
            EXPECT_EQ(strstr(w->displayName, "root:"), nullptr) << "no external entity is read";
            EXPECT_EQ(strstr(w->comments, "root:"), nullptr);
            got.push_back(w->displayName);
            // Copied because the row is not to be used after syncParseEnd below.
            vintage = w->vintage;
        }
        // Ended before the captured text is fetched, so that messages written while closing the
        // parser count as well.
        syncParseEnd();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        if (std::string(c.name) == "huge text") {
            // Three megabytes of name are cut to the 60 characters the field holds, and the row
            // still arrives.
            EXPECT_EQ(got, std::vector<std::string>{std::string(60, 'n')});
        }
        if (std::string(c.name) == "multibyte at the bound") {
            ASSERT_EQ(got.size(), 1u);
            // The five digits would fit with room to spare, but the sign's three bytes would bring
            // the text to eight. It is dropped whole, not cut in the middle.
            EXPECT_EQ(vintage, "12345") << "the euro sign does not fit whole";
        }
    }
}

// The service may answer with a page in place of data. No row comes back then, but the title
// reaches the caller's buffer, so the reason can still be told.
TEST_F(SyncData, AnHtmlPageInsteadOfDataStillGivesItsTitle)
{
    EXPECT_EQ(start("<html><head><title>Service Locked</title></head><body><p>Locked</p></body></html>"),
              nullptr);
    EXPECT_STREQ(title_, "Service Locked");
}

} // namespace
