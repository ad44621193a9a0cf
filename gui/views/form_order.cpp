/*
 * Parsing and renumbering of a form order (form_order.h).  Quadratic in the
 * number of entries, which is at most FORM_SLOTS.
 */
#include "gui/views/form_order.h"

#include "framework/log.h"

#include <cerrno>
#include <cstdlib>

// Turns order text into one integer per field and closes the gaps between positions; an entry's
// index names its field, so neither step removes or moves an entry.
LOG_MODULE("guiMain", LOG_ERR | LOG_WARN);

std::vector<int32_t> formOrder_parse(const char *text)
{
    std::vector<int32_t> order;
    if (!text)
        return order;
    const char *p = text;
    while (*p) {
        if ((int)order.size() == FORM_SLOTS) {
            logWarn("Form order holds more than %d entries: the rest is ignored", FORM_SLOTS);
            break;
        }
        char *end = nullptr;
        // strtol sets errno only on failure, so an earlier ERANGE would make a good number look
        // bad.
        errno = 0;
        long v = strtol(p, &end, 10);
        bool number = end != p && errno == 0 && v >= INT32_MIN && v <= INT32_MAX;
        while (*end == ' ')
            end++;
        if (!number || (*end != ',' && *end != '\0')) {
            logWarn("Form order entry %d is not a number: its field is left out", (int)order.size() + 1);
            // A 0 holds the place, so later entries keep their fields: "4,x,6" gives 4, 0, 6, and
            // "4,,6" the same.
            v = 0;
            while (*end && *end != ',')
                end++;
        }
        order.push_back((int32_t)v);
        // A comma at the very end adds no entry.
        p = *end == ',' ? end + 1 : end;
    }
    return order;
}

int formOrder_normalise(std::vector<int32_t> &order, int fieldCount)
{
    if (order.empty()) {
        int n = fieldCount < FORM_MAX_POSITIONS ? fieldCount : FORM_MAX_POSITIONS;
        for (int i = 0; i < n; i++)
            order.push_back(i + 1);
        return n;
    }
    int last = 0;
    // An entry set to p falls below the next p, so none is picked twice: 5, 0, 5, 2 becomes 2, 0,
    // 3, 1 and returns 3.
    for (int p = 1; p <= FORM_MAX_POSITIONS; p++) {
        int best = -1;
        for (size_t i = 0; i < order.size(); i++)
            if (order[i] >= p && order[i] < FORM_ORDER_LEFT_OUT &&
                (best < 0 || order[i] < order[(size_t)best]))
                best = (int)i;
        if (best < 0)
            break;
        order[(size_t)best] = p;
        last = p;
    }
    return last;
}
