/*
 * The wine name index: finds by name with stored wines first, removal from
 * the middle of a probe run (the slots behind it move back and stay
 * findable), and growth that keeps every wine.
 */
#include "cellar/wine_names.h"

#include "cellar/entry_fsm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

std::unique_ptr<entryInstData> wine(const char *name, int32_t saved = 1)
{
    std::unique_ptr<entryInstData> d(new entryInstData());
    snprintf(d->name, sizeof d->name, "%s", name);
    d->saved = saved;
    return d;
}

int counted = 0;
void countOne(entryInstData *)
{
    counted++;
}

TEST(WineNames, FindsByNameAndPrefersAStoredWine)
{
    wineNameIndex index;
    auto fresh1 = wine("none", 0), fresh2 = wine("none", 0), stored = wine("none"), other = wine("Other");
    EXPECT_EQ(index.find("none"), nullptr);
    index.add(fresh1.get());
    index.add(fresh2.get());
    EXPECT_TRUE(index.find("none") == fresh1.get() || index.find("none") == fresh2.get());
    index.add(stored.get());
    index.add(other.get());
    EXPECT_EQ(index.find("none"), stored.get());
    EXPECT_EQ(index.find("Other"), other.get());
    EXPECT_EQ(index.find("other"), nullptr) << "names are matched exactly";
    EXPECT_EQ(index.find("Oth"), nullptr);
    index.remove(stored.get());
    EXPECT_TRUE(index.find("none") == fresh1.get() || index.find("none") == fresh2.get());
    index.remove(fresh1.get());
    EXPECT_EQ(index.find("none"), fresh2.get());
    index.remove(fresh1.get()); /* not in: nothing happens */
    EXPECT_EQ(index.size(), 2u);
}

TEST(WineNames, EveryWineStaysFindableThroughRemovalsAndGrowth)
{
    /* Thousands of wines at up to half load make probe runs of several slots, some wrapping past
     * the array's end; every third wine goes, from all over the runs, and the rest must be found. */
    std::vector<std::unique_ptr<entryInstData>> wines;
    wineNameIndex index;
    const int n = 3000;
    for (int i = 0; i < n; i++) {
        char name[32];
        snprintf(name, sizeof name, "Wine %07d", i);
        wines.push_back(wine(name));
        index.add(wines.back().get());
    }
    for (int i = 0; i < n; i += 3)
        index.remove(wines[(size_t)i].get());
    for (int i = 0; i < n; i++)
        EXPECT_EQ(index.find(wines[(size_t)i]->name), i % 3 == 0 ? nullptr : wines[(size_t)i].get())
            << wines[(size_t)i]->name;
    EXPECT_EQ(index.size(), (size_t)(n - (n + 2) / 3));
    counted = 0;
    index.forEach(countOne);
    EXPECT_EQ(counted, (int)index.size());
    /* A rename: out under the old name, back under the new one. */
    entryInstData *d = wines[1].get();
    index.remove(d);
    snprintf(d->name, sizeof d->name, "%s", "Renamed");
    index.add(d);
    EXPECT_EQ(index.find("Renamed"), d);
    EXPECT_EQ(index.find("Wine 0000001"), nullptr);
}

TEST(WineNames, AReservedIndexFindsWhatWasAdded)
{
    wineNameIndex index;
    index.reserve(1000);
    auto a = wine("A"), b = wine("B");
    index.add(a.get());
    index.add(b.get());
    EXPECT_EQ(index.find("A"), a.get());
    EXPECT_EQ(index.find("B"), b.get());
}

} // namespace
