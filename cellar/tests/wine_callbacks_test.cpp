/*
 * The wine callbacks: the research address, statistics, the schema filters,
 * the label-time comparison and the re-aiming of a tuple copy.
 */
#include "cellar/app_main.h"
#include "cellar/wine_callbacks.h"
#include "cellar/wine_schema.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace
{

// Runs the wine callbacks on wine blocks built on the stack, with the clock and the address opener
// replaced through hooks, so no browser or real date takes part. The opener hook appends to opened
// and the clock hook returns now; the fixture sets both afresh before each test, along with the
// environment variable the research address starts from. Record and cloud tuples are copied as raw
// bytes and then re-aimed, which shows which pointers a copy must have rewritten before use. The
// totals, the master block and the hooks belong to the process, not to a test.
std::vector<std::string> opened;
int64_t now = 0;

// The button returns 0 whether or not it opened something, so the recorded list is what tells the
// two apart.
int recordUrl(const char *url)
{
    opened.push_back(url);
    return 0;
}
int64_t testClock(void)
{
    return now;
}

const char *const BASE = "https://research.example/wines/";

class WineCallbacks : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // tzset makes the new zone take effect in this process. With UTC fixed, the clock value
        // set below falls on 2024-06-15; in a zone 13 hours ahead the same instant is already the
        // 16th.
        setenv("TZ", "UTC", 1);
        tzset();
        // Set again for each test because the button test removes and replaces it.
        setenv("CORKLEDGER_RESEARCH_URL", BASE, 1);
        ASSERT_EQ(wineSchemaBuild(getenv("HOME")), 0);
        cellarHooks hooks = {};
        hooks.openUrl = recordUrl;
        hooks.now = testClock;
        cellarSetHooks(&hooks);
        opened.clear();
        now = 1718452800; /* 2024-06-15 12:00 UTC */
    }

    static wineData wine(const char *name, const char *winery = "", const char *vintage = "")
    {
        wineData w;
        // Every member not set below is then empty text, zero or a null image pointer, so a test
        // names just the members it depends on.
        memset(&w, 0, sizeof w);
        snprintf(w.displayName, sizeof w.displayName, "%s", name);
        snprintf(w.winery, sizeof w.winery, "%s", winery);
        snprintf(w.vintage, sizeof w.vintage, "%s", vintage);
        return w;
    }
};

TEST_F(WineCallbacks, ResearchAddressWordRules)
{
    // Words come from winery, name and vintage in that order, each followed by %20, and a repeated
    // word is kept once. The first row reads Red Rooster, Red Rooster Merlot 2005, 2005 and leaves
    // four words. The other rows expect a lone "-" to vanish, reserved characters to be
    // percent-encoded, and digits ending a name to drop out: "Merlot  12 " leaves Merlot, while
    // "1999" keeps its first digit.
    struct {
        const char *name, *winery, *vintage, *words;
    } cases[] = {
        {"Red Rooster Merlot 2005", "Red Rooster", "2005", "Red%20Rooster%20Merlot%202005%20"},
        {"Reserve", "Hill - Estate", "", "Hill%20Estate%20Reserve%20"},
        {"1999", "", "", "1%20"},
        {"Merlot  12 ", "", "", "Merlot%20"},
        {"Cuvee", "A&B/C?d=1", "", "A%26B%2FC%3Fd%3D1%20Cuvee%20"},
        {"Shiraz Shiraz", "", "2010", "Shiraz%202010%20"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        wineData w = wine(c.name, c.winery, c.vintage);
        char url[WINE_RESEARCH_URL_SIZE];
        ASSERT_EQ(wine_researchAddress(&w, url, sizeof url), 0);
        EXPECT_EQ(std::string(url), std::string(BASE) + c.words);
    }
}

TEST_F(WineCallbacks, ResearchAddressKeepsToItsBufferAndTwentyWords)
{
    std::string many;
    for (int i = 0; i < 30; i++)
        many += "w" + std::to_string(i) + " ";
    wineData w = wine("Name", many.substr(0, 40).c_str());
    char url[WINE_RESEARCH_URL_SIZE];
    ASSERT_EQ(wine_researchAddress(&w, url, sizeof url), 0);
    EXPECT_LE(strlen(url), 255u);
    // The last %20 must be the final three characters, so an address cut inside a word or inside
    // an escape fails here.
    EXPECT_EQ(std::string(url).rfind("%20"), strlen(url) - 3) << "whole words only";

    /* Winery and name give more than twenty words: the rest is dropped, the vintage still comes. */
    std::string names;
    for (int i = 0; i < 12; i++)
        names += std::string(1, (char)('a' + i)) + " ";
    // The 24 characters are all twelve words a to l, so winery and name together give 24. The
    // first twenty are a to l and then a to h; the name's i to l are dropped. As a repeated word
    // stays at its last place, i to l come first from the winery, then a to h from the name, then
    // 1990.
    wineData v = wine(names.c_str(), names.substr(0, 24).c_str(), "1990");
    ASSERT_EQ(wine_researchAddress(&v, url, sizeof url), 0);
    std::string s = url + strlen(BASE);
    EXPECT_EQ(s, "i%20j%20k%20l%20a%20b%20c%20d%20e%20f%20g%20h%201990%20")
        << "a word is written at its last occurrence";
}

TEST_F(WineCallbacks, ResearchButtonOpensThroughTheBridgeAndNothingForNoName)
{
    wineData w = wine("Red Rooster Merlot 2005", "Red Rooster", "2005");
    EXPECT_EQ(wine_researchButton(nullptr, &w), 0);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::string(BASE) + "Red%20Rooster%20Merlot%202005%20");

    wineData empty = wine("");
    EXPECT_EQ(wine_researchButton(nullptr, &empty), -1);
    EXPECT_EQ(wine_researchButton(nullptr, nullptr), -1);
    /* Without a usable site nothing opens, but a saved wine is not refused: a refusal (-1) puts up
       the "save the entry first" box, which would tell the user something untrue. */
    unsetenv("CORKLEDGER_RESEARCH_URL");
    EXPECT_EQ(wine_researchButton(nullptr, &w), 0) << "no site set";
    setenv("CORKLEDGER_RESEARCH_URL", "http://plain.example/wines/", 1);
    EXPECT_EQ(wine_researchButton(nullptr, &w), 0) << "only https";
    EXPECT_EQ(wine_researchButton(nullptr, &empty), -1) << "an unsaved wine is still refused";
    // Still the one address from the first call: none of the calls after it reached the opener.
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(WineCallbacks, StatisticsSums)
{
    wine_stats_reset();
    // Values are per bottle and multiplied by the count: 2 x 10 + 0 x 99 + 5 x 4.5 = 42.5, and 2 x
    // 8 + 0 x 50 + 5 x 1 = 21. The wine with no bottles still counts as an entry.
    struct {
        int bottles;
        float value, purchase;
    } wines[] = {{2, 10.0f, 8.0f}, {0, 99.0f, 50.0f}, {5, 4.5f, 1.0f}};
    int total = 0;
    for (const auto &k : wines) {
        wineData w = wine("x");
        w.bottles = k.bottles;
        w.bottleValue = k.value;
        w.purchaseValue = k.purchase;
        // Each call returns the bottles of the wine it added, here 2, 0 and 5.
        total += wine_stats_add(&w);
    }
    const wineStatistics *s = wineStats();
    EXPECT_EQ(s->entries, 3);
    EXPECT_EQ(s->bottles, 7);
    EXPECT_EQ(total, 7);
    EXPECT_FLOAT_EQ(s->totalValue, 42.5f);
    EXPECT_FLOAT_EQ(s->purchaseValue, 21.0f);
    EXPECT_EQ(wine_stats_done(), -1) << "no statistics dialog";
    EXPECT_EQ(wine_stats_setDialog(12), 12);
    EXPECT_EQ(wine_stats_done(), 12);
    wine_stats_reset();
    // s was fetched before the reset, so the totals are cleared in place and pointers to them stay
    // good.
    EXPECT_EQ(s->entries, 0);
    EXPECT_EQ(s->totalValue, 0.0f);
    /* The statistics record shows the totals themselves. */
    const fieldDesc *f = wineTable()->statsTuple->firstField.next;
    EXPECT_STREQ(f->name, "Number Entries");
    EXPECT_EQ(f->pValue, &s->entries);
}

TEST_F(WineCallbacks, SchemaFiltersOnTheirEdges)
{
    // Today is 2024-06-15. Both date tests include the day itself: a drink-after date of today is
    // ready, a drink-before date of today has expired. Each looks at its own date alone, so "long
    // past" is both ready and expired, and an empty date counts as 0, earlier than any day. A
    // negative bottle count is not owned.
    struct {
        const char *what;
        int32_t status, bottles;
        const char *after, *before;
        int owned, buy, watch, favourite, drinkNow, expired;
    } cases[] = {
        {"empty dates", 0, 0, "", "", 0, 0, 0, 0, 1, 1},
        {"one bottle, to buy", 1, 1, "", "", 1, 1, 0, 0, 1, 1},
        {"to watch", 2, 0, "2024-06-15", "2024-06-16", 0, 0, 1, 0, 1, 0},
        {"favourite", 3, 3, "2024-06-16", "2024-06-15", 1, 0, 0, 1, 0, 1},
        {"long past", 0, -1, "1999-01-01", "2000-12-31", 0, 0, 0, 0, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        wineData w = wine("x");
        w.status = c.status;
        w.bottles = c.bottles;
        strcpy(w.drinkAfter, c.after);
        strcpy(w.drinkBefore, c.before);
        EXPECT_EQ(wine_filter_owned(&w), c.owned);
        EXPECT_EQ(wine_filter_buy(&w), c.buy);
        EXPECT_EQ(wine_filter_watch(&w), c.watch);
        EXPECT_EQ(wine_filter_favourite(&w), c.favourite);
        EXPECT_EQ(wine_filter_now(&w), c.drinkNow);
        EXPECT_EQ(wine_filter_expired(&w), c.expired);
    }
    for (const schemaFilter *f = wineSchema()->filters; f < wineSchema()->filters + 6; f++)
        EXPECT_EQ(f->test(nullptr), 0) << f->name;
}

TEST_F(WineCallbacks, DateNumbers)
{
    EXPECT_EQ(wine_dateNumber("2024-06-15"), 20240615);
    EXPECT_EQ(wine_dateNumber(""), 0);
    // Digits are joined as they stand, without padding the month, so this number is smaller than
    // that of any full date.
    EXPECT_EQ(wine_dateNumber("2024-6"), 20246);
    EXPECT_EQ(wine_dateNumber("abc"), 0);
    // Eleven nines stop at nine digits; a tenth would pass the 32-bit limit of 2147483647.
    EXPECT_EQ(wine_dateNumber("99999999999"), 999999999) << "no overflow";
}

TEST_F(WineCallbacks, LabelTimeComparison)
{
    wineData w = wine("x");
    strcpy(w.tsLabelChange, "2024-01-01 10:00:00");
    strcpy(w.labelURL, "https://cloud.example/labels/1.jpg");
    // Neither value is a plausible result, so the checks on image and size further down show that
    // the callback assigned them.
    unsigned char *image = (unsigned char *)1;
    int32_t size = -1;

    // An array, not a pointer to a literal, because the callback writes into the text. Equal times
    // give no address; one comes back when the time passed in is older than tsLabelChange.
    char same[] = "2024-01-01+10:00:00";
    EXPECT_EQ(wine_labelUpdated(same, &w, &image, &size), nullptr);
    EXPECT_STREQ(same, "2024-01-01 10:00:00") << "'+' read as a blank, in place";
    char later[] = "2024-02-01+00:00:00";
    EXPECT_EQ(wine_labelUpdated(later, &w, &image, &size), nullptr) << "the service's label is not newer";

    char earlier[] = "2023-12-31+23:59:59";
    const char *url = wine_labelUpdated(earlier, &w, &image, &size);
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(url, w.labelURL);
    ASSERT_NE(w.labelImage, nullptr) << "a buffer made for the block";
    EXPECT_EQ(image, w.labelImage);
    EXPECT_EQ(size, WINE_LABEL_BYTES);
    unsigned char *first = w.labelImage;
    // A fresh array, since the earlier call has already changed its own text.
    char again[] = "2023-12-31+23:59:59";
    wine_labelUpdated(again, &w, &image, &size);
    EXPECT_EQ(image, first) << "the existing buffer is used";
    // The callback allocated this buffer and left it in the block, which has no destructor to
    // release it.
    free(w.labelImage);
}

TEST_F(WineCallbacks, ACopyOfTheRecordIsAimedAtItsOwnBlock)
{
    const tableDesc *t = wineTable();
    std::vector<unsigned char> copyBytes((size_t)t->recordSize);
    // After the byte copy the links and value pointers still lead into the master tuple;
    // wine_updateTuplePointers has to replace them before the copy is used.
    memcpy(copyBytes.data(), t->recordTuple, copyBytes.size());
    wineRecordBlock *copy = (wineRecordBlock *)copyBytes.data();
    wineData w = wine("Copy");
    unsigned char image[16];
    w.labelImage = image;

    ASSERT_EQ(wine_updateTuplePointers(&copy->t, &w, 0), 0);
    EXPECT_STREQ((const char *)copy->t.firstField.pValue, "Wine:");
    EXPECT_EQ(copy->t.firstField.next, &copy->fields[0]);
    for (int n = 1; n < WINE_FIELDS; n++)
        EXPECT_EQ(copy->fields[n - 1].next, &copy->fields[n]) << n;
    EXPECT_EQ(copy->fields[WINE_FIELDS - 1].next, nullptr);
    // Field numbers count from 1 and the array from 0, hence the - 1 throughout.
    EXPECT_EQ(copy->fields[WF_DISPLAY_NAME - 1].pValue, w.displayName);
    EXPECT_EQ(copy->fields[WF_SYNC_STATUS - 1].pValue, &w.syncStatus);
    EXPECT_EQ(copy->fields[WF_LABEL - 1].pValue, image) << "the image buffer, not the member";
    EXPECT_EQ(copy->t.cleanupField, &copy->fields[WF_SYNC_STATUS - 1]);
    EXPECT_EQ(wineDisplayTuple()->fields[0].pValue, wineMaster()->displayName) << "the master is untouched";

    // Cleared so that the pointer can come back only from the tuple's label field, which still
    // holds the image buffer.
    w.labelImage = nullptr;
    ASSERT_EQ(wine_updateImage(&copy->t, &w), 0);
    EXPECT_EQ(w.labelImage, image) << "the edited image goes back into the block";

    std::vector<unsigned char> cloudBytes((size_t)t->cloudSize);
    memcpy(cloudBytes.data(), t->cloudTuple, cloudBytes.size());
    wineCloudBlock *cloud = (wineCloudBlock *)cloudBytes.data();
    ASSERT_EQ(wine_updateTuplePointers(&cloud->t, &w, 1), 0);
    EXPECT_EQ(cloud->fields[WF_LABEL_URL - 1].pValue, w.labelURL);
    EXPECT_EQ(cloud->fields[WF_TS_LABEL_CHANGE - 1].pValue, w.tsLabelChange);
    // The cloud form carries two more fields after the wine's own, so its chain goes on where the
    // record's ends in null.
    EXPECT_EQ(cloud->fields[WINE_FIELDS - 1].next, &cloud->fields[WINE_FIELDS]);

    EXPECT_EQ(wine_updateTuplePointers(nullptr, &w, 0), -1);
    EXPECT_EQ(wine_updateTuplePointers(&copy->t, nullptr, 0), -1);
    EXPECT_EQ(wine_updateImage(nullptr, &w), -1);
}

} // namespace
