/*
 * Walks of the filter descriptor arrays (see filter_descriptors.h).  A walk
 * stops at the end record, or at FILTER_ARRAY_MAX records when a plug-in's
 * array lacks one, so a missing end record costs a warning and never a read
 * beyond what any array of this system holds.
 */
#include "gui/views/filter_descriptors.h"

#include "framework/log.h"

LOG_MODULE("guiMain", LOG_ERR | LOG_WARN);

int filterDescriptorCount(const FilterDescriptor *items)
{
    if (!items)
        return 0;
    for (int i = 0; i < FILTER_ARRAY_MAX; i++)
        if (items[i].type == FILTER_END)
            return i;
    logWarn("No end record in the first %d filter records; the rest is ignored", FILTER_ARRAY_MAX);
    return FILTER_ARRAY_MAX;
}

FilterDescriptorOrder filterDescriptorOrder(const FilterDescriptor *items)
{
    FilterDescriptorOrder order;
    int n = filterDescriptorCount(items);
    for (int i = 0; i < n; i++) {
        if (items[i].type != FILTER_END_MARK) {
            order.inOrder.push_back(&items[i]);
            continue;
        }
        /* A marker as the last record marks nothing. */
        if (i + 1 < n)
            order.endButtons.push_back(&items[++i]);
    }
    return order;
}

std::vector<const FilterDescriptor *> filterSelectorLevels(const FilterDescriptor *const *arrays, int count)
{
    std::vector<const FilterDescriptor *> levels;
    for (int a = 0; arrays && a < count; a++)
        for (const FilterDescriptor *d : filterDescriptorOrder(arrays[a]).inOrder)
            if (d->type == FILTER_SELECTOR_TREE)
                levels.push_back(d);
    return levels;
}
