/*
 * The wine callbacks, schema filters and statistics.
 *
 * The statistics totals and the statistics dialog id are plain globals: a
 * statistics pass is a run of actions on the framework thread (reset when a
 * list starts, one add per listed wine, done when the list is complete).
 */
#include "cellar/wine_callbacks.h"

#include "cellar/cellar_hooks.h"
#include "framework/log.h"

#include <algorithm>
#include <cstddef>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

LOG_MODULE("corkLedger", LOG_ERR | LOG_WARN);

namespace
{

int32_t statsDialogId = -1;

fieldDesc *fieldsOf(tuple *copy, int32_t cloudForm)
{
    return cloudForm ? ((wineCloudBlock *)copy)->fields : ((wineRecordBlock *)copy)->fields;
}

/* Today as year * 10000 + month * 100 + day, local calendar, by the cellar's clock. */
int32_t today(void)
{
    int64_t now = cellarNow();
    time_t t = (time_t)(now < 0 ? 0 : now);
    struct tm tm;
    if (!localtime_r(&t, &tm))
        return 0;
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

int32_t dateFilter(const void *block, size_t member)
{
    if (!block) {
        logWarnAs("wine_filter", "Invalid parameters, Instance = %p", block);
        return 0;
    }
    int32_t now = today();
    int32_t date = wine_dateNumber((const char *)block + member);
    logInfoAs("wine_filter", "Two dates as ints: %d, %d", now, date);
    return now >= date ? 1 : 0;
}

int32_t statusFilter(const void *block, int32_t status, const char *func)
{
    if (!block) {
        logWarnAs(func, "Invalid parameters, Instance = %p", block);
        return 0;
    }
    return ((const wineData *)block)->status == status ? 1 : 0;
}

/* Splits text at blanks and dashes into words, at most `limit` in the list. */
void splitWords(const std::string &text, std::vector<std::string> &words, size_t limit)
{
    std::string word;
    for (size_t i = 0; i <= text.size(); i++) {
        char c = i < text.size() ? text[i] : ' ';
        if (c == ' ' || c == '-') {
            if (!word.empty() && words.size() < limit)
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
}

void appendEncoded(std::string &out, const std::string &word)
{
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : word) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += (char)c;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

} // namespace

int32_t wine_dateNumber(const char *date)
{
    if (!date)
        return 0;
    char digits[12];
    size_t n = 0;
    /* The field's 11 positions up to its terminator, dashes left out. */
    for (size_t i = 0; i < 11 && date[i]; i++)
        if (date[i] != '-')
            digits[n++] = date[i];
    digits[n] = '\0';
    int32_t value = 0;
    for (size_t i = 0; i < n && isdigit((unsigned char)digits[i]); i++) {
        if (value > 214748363)
            break;
        value = value * 10 + (digits[i] - '0');
    }
    return value;
}

int32_t wine_populateMaster(int32_t mode)
{
    if (mode != 0) {
        logError("Not supported yet");
        return -1;
    }
    memcpy(wineMaster(), wineDefaults(), sizeof(wineData));
    return 0;
}

int32_t wine_updateTuplePointers(tuple *copy, void *block, int32_t cloudForm)
{
    if (!copy || !block) {
        logWarn("Invalid parameters, tuple = %p, Instance = %p", (void *)copy, block);
        return -1;
    }
    wineData *w = (wineData *)block;
    fieldDesc *fields = fieldsOf(copy, cloudForm);
    int32_t count = cloudForm ? WINE_CLOUD_FIELDS : WINE_FIELDS;
    copy->firstField.next = &fields[0];
    copy->firstField.pValue = (void *)"Wine:";
    for (int32_t n = 1; n <= count; n++) {
        fieldDesc *f = &fields[n - 1];
        f->next = n < count ? &fields[n] : nullptr;
        if (n == WF_LABEL) {
            f->pValue = w->labelImage;
            f->dispWidth = w->labelImage ? WINE_LABEL_BYTES : 0;
            continue;
        }
        long offset = wineFieldOffset(n);
        if (offset >= 0)
            f->pValue = (char *)w + offset;
    }
    copy->cleanupField = &fields[WF_SYNC_STATUS - 1];
    return 0;
}

int32_t wine_updateImage(tuple *t, void *block)
{
    if (!t || !block) {
        logWarn("Invalid parameters, tuple = %p, Instance = %p", (void *)t, block);
        return -1;
    }
    for (fieldDesc *f = &t->firstField; f; f = f->next)
        if (f->Etype == ET_IMAGE) {
            ((wineData *)block)->labelImage = (unsigned char *)f->pValue;
            break;
        }
    return 0;
}

int32_t wine_validateMaster(void)
{
    logTrace("called");
    return 0;
}

int wine_researchAddress(const wineData *w, char *buf, size_t size)
{
    if (!w || !buf || size == 0)
        return -1;
    buf[0] = '\0';
    std::string name(w->displayName, strnlen(w->displayName, sizeof w->displayName));
    if (name.empty())
        return -1;
    const char *base = getenv("CORKLEDGER_RESEARCH_URL");
    if (!base || strncmp(base, "https://", 8) != 0 || strlen(base) + 1 > size) {
        logWarnAs("wine_researchButton",
                  "No research site: CORKLEDGER_RESEARCH_URL must be an https address");
        return -1;
    }
    const size_t maxWords = 20;
    std::vector<std::string> words;
    splitWords(std::string(w->winery, strnlen(w->winery, sizeof w->winery)), words, maxWords);
    /* The name without its trailing blanks and digits (a year), but never its first character. */
    size_t end = name.size();
    while (end > 1 && (isspace((unsigned char)name[end - 1]) || isdigit((unsigned char)name[end - 1])))
        end--;
    splitWords(name.substr(0, end), words, maxWords);
    std::string vintage(w->vintage, strnlen(w->vintage, sizeof w->vintage));
    if (!vintage.empty())
        words.push_back(vintage);

    std::string url = base;
    for (size_t i = 0; i < words.size(); i++) {
        bool later = false;
        for (size_t k = i + 1; k < words.size() && !later; k++)
            later = words[k] == words[i];
        if (later)
            continue;
        std::string piece;
        appendEncoded(piece, words[i]);
        piece += "%20";
        /* Whole words only: a cut escape would send another word. */
        if (url.size() + piece.size() + 1 > size)
            break;
        url += piece;
    }
    memcpy(buf, url.c_str(), url.size() + 1);
    return 0;
}

int32_t wine_researchButton(tuple *, void *block)
{
    const wineData *w = (const wineData *)block;
    if (!w || !w->displayName[0])
        return -1;
    char url[WINE_RESEARCH_URL_SIZE];
    /* The wine has its name, so only the research site can be missing: nothing opens (the warning
       says why), and the wine is not refused as unsaved, which -1 would tell the user. */
    if (wine_researchAddress(w, url, sizeof url) < 0)
        return 0;
    logTrace("Research button pressed: %s", url);
    return cellarOpenUrl(url);
}

const char *wine_labelUpdated(char *timeStamp, void *block, unsigned char **image, int32_t *size)
{
    if (!timeStamp || !block || !image || !size) {
        logWarn("Invalid parameters, tuple = %p, Instance = %p", (void *)timeStamp, block);
        return nullptr;
    }
    wineData *w = (wineData *)block;
    for (char *c = timeStamp; *c; c++)
        if (*c == '+')
            *c = ' ';
    logTrace("called, %s vs %s", w->tsLabelChange, timeStamp);
    if (strncmp(w->tsLabelChange, timeStamp, sizeof w->tsLabelChange) <= 0)
        return nullptr;
    if (w->labelImage) {
        logTrace("Found existing buffer");
    } else {
        logTrace("Creating new buffer");
        w->labelImage = (unsigned char *)malloc(WINE_LABEL_BYTES);
    }
    *image = w->labelImage;
    *size = w->labelImage ? WINE_LABEL_BYTES : 0;
    logTrace("Returning a label of %s", w->labelURL);
    return w->labelURL;
}

/*
 * The two values are summed in long double and only the shown sums are
 * rounded to float.  A wine's value times its bottles is exact there (48 of
 * its 64 bits), and so is a sum of them while it spans fewer than 64 bits,
 * which any cellar's money figures do: the sums then come out the same in
 * whatever order the wines are added, and a wine taken out leaves the sums
 * of the others.
 */
static long double totalSum = 0, purchaseSum = 0;

int32_t wine_stats_reset(void)
{
    memset(wineStats(), 0, sizeof(wineStatistics));
    totalSum = purchaseSum = 0;
    return 0;
}

/* Adds (sign 1) or takes out (sign -1) the figures of one wine. */
static int32_t countStats(const void *block, int sign)
{
    if (!block)
        return 0;
    const wineData *w = (const wineData *)block;
    wineStatistics *s = wineStats();
    s->entries += sign;
    s->bottles += sign * w->bottles;
    totalSum += sign * ((long double)w->bottles * w->bottleValue);
    purchaseSum += sign * ((long double)w->bottles * w->purchaseValue);
    s->totalValue = (float)totalSum;
    s->purchaseValue = (float)purchaseSum;
    return w->bottles;
}

int32_t wine_stats_add(const void *block)
{
    return countStats(block, 1);
}

int32_t wine_stats_remove(const void *block)
{
    return countStats(block, -1);
}

void wine_stats_span(size_t *from, size_t *to)
{
    const size_t at[] = {offsetof(wineData, bottles), offsetof(wineData, bottleValue),
                         offsetof(wineData, purchaseValue)};
    const size_t size[] = {sizeof(int32_t), sizeof(float), sizeof(float)};
    *from = *std::min_element(std::begin(at), std::end(at));
    *to = 0;
    for (size_t i = 0; i < 3; i++)
        *to = std::max(*to, at[i] + size[i]);
}

int32_t wine_stats_done(void)
{
    wineStatistics *s = wineStats();
    logTrace("Wine Entries = %d", s->entries);
    logTrace("Wine Bottles = %d", s->bottles);
    logTrace("Wine Value = %f", (double)s->totalValue);
    return statsDialogId;
}

int32_t wine_stats_setDialog(int32_t dialogId)
{
    statsDialogId = dialogId;
    return dialogId;
}

int32_t wine_filter_owned(const void *block)
{
    if (!block) {
        logWarn("Invalid parameters, Instance = %p", block);
        return 0;
    }
    return ((const wineData *)block)->bottles > 0 ? 1 : 0;
}

int32_t wine_filter_buy(const void *block)
{
    return statusFilter(block, 1, __func__);
}

int32_t wine_filter_watch(const void *block)
{
    return statusFilter(block, 2, __func__);
}

int32_t wine_filter_favourite(const void *block)
{
    return statusFilter(block, 3, __func__);
}

int32_t wine_filter_now(const void *block)
{
    return dateFilter(block, offsetof(wineData, drinkAfter));
}

int32_t wine_filter_expired(const void *block)
{
    return dateFilter(block, offsetof(wineData, drinkBefore));
}
