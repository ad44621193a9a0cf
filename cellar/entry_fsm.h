/*
 * The entry plug-in (slot 5): every wine of the cellar as one instance.
 * Until it is built, its slot holds a stand-in registration without actions,
 * and the schema hand-off keeps the set it will work on.
 */
#pragma once

#include "cellar/wine_schema.h"

/* Keeps the schema set: 0, or -1 for none or when a set is already kept ("Already have a schema set"). */
int entryFsmSchemaSet(schemaSet *set);
/* The kept set, or null. */
schemaSet *entryFsmSchema(void);
/* Shared with the cellar view: search or a schema filter is on; wines not hidden by their group. */
extern int32_t filtersActive;
extern int32_t shownEntries;

/* The init function of slot 5. */
int entryFsmInit(void);
