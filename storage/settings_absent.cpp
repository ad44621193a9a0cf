/*
 * Stands in for the settings-file back-end in a build without it: type 0
 * then has no operation table, and db_open refuses that type.
 */
#include "storage/db_backend.h"

int ffInitOps(dbOps *)
{
    return -1;
}
