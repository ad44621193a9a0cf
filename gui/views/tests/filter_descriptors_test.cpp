/*
 * Checks how filter descriptor arrays are read: where each word of a record lies, where an array
 * stops, and how its records are sorted into ordinary controls, end buttons and selector levels.
 * Each test builds a small array, usually closed by FILTER_END, and passes it to the counting,
 * ordering or level functions. The results point at records rather than holding copies, so the
 * arrays must outlive them.
 */
#include "gui/views/filter_descriptors.h"

#include "tests/support/log_capture.h"

#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

FilterDescriptor record(int32_t type, int32_t event, const char *label)
{
    FilterDescriptor d;
    // Zeroing everything leaves count at 0 and items null, and supplies the terminator that
    // strncpy omits when a label fills its limit. With a 26-byte label, at most 25 characters are
    // copied and the last byte stays 0.
    memset(&d, 0, sizeof d);
    d.type = type;
    d.event = event;
    strncpy(d.label, label, sizeof d.label - 1);
    return d;
}

// Reduces the records to their label text, in order, so that a failed comparison prints readable
// names instead of addresses.
std::vector<std::string> labels(const std::vector<const FilterDescriptor *> &records)
{
    std::vector<std::string> out;
    for (const FilterDescriptor *d : records)
        out.push_back(d->label);
    return out;
}

/* The plug-ins build these records and the window reads them word by word: every word keeps its place. */
TEST(FilterDescriptors, EveryWordHasItsPlace)
{
    // The offsets follow from the sizes: label starts at 8 and takes 26 bytes, so help starts at
    // 34; its 62 bytes end at 96, where state begins.
    struct {
        size_t offset, expected;
        const char *field;
    } cases[] = {
        {offsetof(FilterDescriptor, type), 0, "type"},
        {offsetof(FilterDescriptor, event), 4, "event"},
        {offsetof(FilterDescriptor, label), 8, "label"},
        {offsetof(FilterDescriptor, help), 34, "help"},
        {offsetof(FilterDescriptor, state), 96, "state"},
        {offsetof(FilterDescriptor, minimum), 100, "minimum"},
        {offsetof(FilterDescriptor, count), 104, "count"},
        {offsetof(FilterDescriptor, controlId), 108, "control id"},
        {offsetof(FilterDescriptor, items), 112, "items"},
        {sizeof(((FilterDescriptor *)nullptr)->label), 26, "label size"},
        {sizeof(((FilterDescriptor *)nullptr)->help), 62, "help size"},
        {sizeof(((FilterDescriptor *)nullptr)->items), sizeof(void *), "items is an address"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.offset, c.expected) << c.field;
    EXPECT_EQ(sizeof(FilterDescriptor) % alignof(void *), 0u) << "arrays keep the item tables aligned";
}

TEST(FilterDescriptors, AnArrayOfOnlyTheEndRecordDescribesNothing)
{
    FilterDescriptor only[] = {record(FILTER_END, 0, "")};
    EXPECT_EQ(filterDescriptorCount(only), 0);
    FilterDescriptorOrder order = filterDescriptorOrder(only);
    EXPECT_TRUE(order.inOrder.empty());
    EXPECT_TRUE(order.endButtons.empty());
    // The null entry is counted in the 2 passed below, so a missing array must be skipped, not
    // read.
    const FilterDescriptor *arrays[] = {only, nullptr};
    EXPECT_TRUE(filterSelectorLevels(arrays, 2).empty());
    EXPECT_EQ(filterDescriptorCount(nullptr), 0);
}

/* The entry plug-in's shape: check-list records, a marked end button, then more controls. */
TEST(FilterDescriptors, AMarkedRecordIsAnEndButtonOutOfArrayOrder)
{
    FilterDescriptor items[] = {
        record(FILTER_CHECK_LIST, 4128, "Owned"),
        record(FILTER_CHECK_LIST, 4129, "To Buy"),
        record(FILTER_END_MARK, 0, ""),
        record(FILTER_BUTTON, 4148, "Sync"),
        record(FILTER_SEARCH, 4126, "   Search:"),
        record(FILTER_FILE_MENU, 4149, "Create/Attach Account"),
        record(FILTER_END_MARK, 0, ""),
        record(FILTER_END, 0, ""),
    };
    // Seven, because both FILTER_END_MARK records count and the closing FILTER_END does not.
    EXPECT_EQ(filterDescriptorCount(items), 7);
    FilterDescriptorOrder order = filterDescriptorOrder(items);
    EXPECT_EQ(labels(order.inOrder),
              (std::vector<std::string>{"Owned", "To Buy", "   Search:", "Create/Attach Account"}));
    EXPECT_EQ(labels(order.endButtons), (std::vector<std::string>{"Sync"}))
        << "a marker right before the end marks nothing";
}

TEST(FilterDescriptors, SelectorLevelsComeFromEveryArrayInOrder)
{
    static const char *const categories[] = {"All", "Winery", "Style"};
    FilterDescriptor group[] = {record(FILTER_FILE_MENU, 4017, "About corkLedger..."),
                                record(FILTER_SELECTOR_TREE, 4016, "Group 1:"), record(FILTER_END, 0, "")};
    // Set afterwards because record() leaves both fields zero.
    group[1].count = 3;
    group[1].items = categories;
    // The marker affects only the record right after it: "marked" is dropped, while "Level 2:" is
    // still a level.
    FilterDescriptor entry[] = {record(FILTER_END_MARK, 0, ""), record(FILTER_SELECTOR_TREE, 4999, "marked"),
                                record(FILTER_SELECTOR_TREE, 4170, "Level 2:"), record(FILTER_END, 0, "")};
    const FilterDescriptor *arrays[] = {group, entry};
    std::vector<const FilterDescriptor *> levels = filterSelectorLevels(arrays, 2);
    EXPECT_EQ(labels(levels), (std::vector<std::string>{"Group 1:", "Level 2:"}))
        << "a marked record is an end button, not a level";
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels[0], &group[1]) << "the plug-in's own record, items and all";
}

TEST(FilterDescriptors, AnArrayThatLostItsEndRecordIsCut)
{
    // Must exist before the calls below, so that their message is captured.
    LogCapture log("guiMain", LOG_ERR | LOG_WARN);
    // Eight records beyond the limit and no FILTER_END, so only the limit can stop the count, and
    // the memory just past it is still valid.
    std::vector<FilterDescriptor> items(FILTER_ARRAY_MAX + 8, record(FILTER_BUTTON, 1, "b"));
    EXPECT_EQ(filterDescriptorCount(items.data()), FILTER_ARRAY_MAX);
    EXPECT_EQ(filterDescriptorOrder(items.data()).inOrder.size(), (size_t)FILTER_ARRAY_MAX);
    EXPECT_TRUE(log.contains("No end record"));
}

} // namespace
