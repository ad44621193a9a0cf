/*
 * The cloud plug-in's transfer for a synchronisation (states 22 to 28): the
 * sync data piece by piece, one delete, add, change or label image at a time,
 * and the service's time stamp.  The sync plug-in drives every step and gets
 * the kept reply event (1801) on success, the next number (1802) on failure.
 *
 * Invariants:
 *   - the rows handed on stay the parser's; they are forgotten here once the
 *     sync plug-in asks for the next piece and freed by the parser when that
 *     piece is parsed;
 *   - a label image is read whole (cloud_readLabel), so no rest of it can
 *     reach the next reply of the connection;
 *   - an end of the access (1907) that arrives while a step is under way ends
 *     the access at once: the step's own pending event then finds the machine
 *     idle and is dropped, and the next synchronisation finds it idle too;
 *   - every delete, add or change sent in an access leaves a copy of what the
 *     service keeps of it, by key, until the next access opens; a row of sync
 *     data that equals the copy of its key is marked as this run's own (the
 *     download after the uploads brings them back).
 */
#include "cloud/cloud_internal.h"

#include "cellar/sync_records.h"
#include "cloud/cloud_gui.h"
#include "framework/log.h"

#include <cstring>
#include <string>
#include <unordered_map>

LOG_MODULE("cloud", LOG_ERR | LOG_WARN);

namespace
{

enum { KIND_DELETE = 1, KIND_ADD = 2, KIND_CHANGE = 3, KIND_LABEL = 4 };

cloudData *dataOf(actionArgs *a)
{
    return (cloudData *)a->fsmData;
}

int32_t postOutcome(actionArgs *a, int32_t index, intptr_t value = 0)
{
    return cloudPostOutcome(a, index, value);
}

int32_t answer(actionArgs *a, int32_t offset, intptr_t value, const void *payload = nullptr, int32_t len = 0)
{
    cloudData *d = dataOf(a);
    if (cloudPost(a, d->replyEvent + offset, value, payload, len) < 0) {
        logWarn("Could not send event");
        cloud_close(&d->link);
        return -1;
    }
    return 0;
}

/* What the service keeps of each wine sent in this access, by key. */
std::unordered_map<std::string, std::string> sentCopies;

std::string keyText(const tuple *record)
{
    const fieldDesc *key = tuple_keyField(record);
    if (!key || !key->pValue)
        return "";
    if (tuple_isIntKind(key->Etype))
        return std::to_string(*(const int32_t *)key->pValue);
    const char *s = (const char *)key->pValue;
    return std::string(s, strnlen(s, key->Max_len > 0 ? (size_t)key->Max_len : 0));
}

/* The record tuple shows what was just sent. */
void keepSentCopy(cloudData *d, bool deletion)
{
    try {
        sentCopies[keyText(d->sync.record)] = deletion ? "-" : cloud_storedCopy(d->sync.record, 0);
    } catch (const std::bad_alloc &) {
        logWarn("Out of memory: an upload of this run may come back as another device's change");
    }
}

/* Marks the rows that are what this access sent, unchanged since. */
void markOwnRows(cloudData *d, syncRow *rows)
{
    if (sentCopies.empty() || !d->sync.fixup || !d->sync.record)
        return;
    for (syncRow *r = rows; r; r = r->next) {
        if (!r->data || d->sync.fixup(d->sync.record, r->data, 1) != 0)
            continue;
        auto it = sentCopies.find(keyText(d->sync.record));
        if (it != sentCopies.end() && it->second == cloud_storedCopy(d->sync.record, 1))
            r->receiver[SYNC_ROW_OWN] = 1;
    }
}

void traceKey(const char *what, cloudData *d)
{
    const fieldDesc *key = tuple_keyField(d->sync.record);
    if (!key || !key->pValue)
        return;
    if (tuple_isIntKind(key->Etype))
        logTrace("called, %s = %d", what, *(const int32_t *)key->pValue);
    else
        logTrace("called, %s = %s", what, (const char *)key->pValue);
}

int32_t actionGetSync(actionArgs *a)
{
    logTrace("called");
    cloudData *d = dataOf(a);
    const cloudConfig *c = cloudGetConfig();
    d->rows = nullptr;
    if (cloud_sendSyncRequest(&d->link, c->syncPath, d->sync.stamp) != 0)
        return postOutcome(a, CL_FAILED);
    syncRow *rows = nullptr;
    if (cloud_readSyncFirst(&d->link, d->sync.record, (size_t)d->sync.blockSize, d->sync.fixup, &rows) != 0)
        return postOutcome(a, CL_FAILED);
    markOwnRows(d, rows);
    d->rows = rows;
    return postOutcome(a, CL_OK);
}

int32_t actionProcessSync(actionArgs *a)
{
    logTrace("called");
    cloudData *d = dataOf(a);
    if (!d->rows && *a->state == CS_MORE_ROWS) {
        syncRow *rows = nullptr;
        if (cloud_readSyncMore(&d->link, &rows) != 0)
            return postOutcome(a, CL_FAILED);
        markOwnRows(d, rows);
        d->rows = rows;
    }
    return answer(a, 0, (intptr_t)d->rows);
}

int32_t actionWaitSync(actionArgs *a)
{
    logTrace("called");
    dataOf(a)->rows = nullptr;
    return postOutcome(a, CL_OK);
}

int32_t actionNoop(actionArgs *)
{
    logTrace("called");
    return 0;
}

int32_t actionSendData(actionArgs *a)
{
    int32_t kind = (int32_t)a->value;
    logTrace("called, kind = %d", kind);
    cloudData *d = dataOf(a);
    void *item = nullptr;
    if (a->payload && *a->payloadLen >= (int32_t)sizeof item)
        memcpy(&item, a->payload, sizeof item);
    if (kind < KIND_DELETE || kind > KIND_LABEL) {
        logWarn("Unknown transfer kind %d", kind);
        return -1;
    }
    if (!item) {
        logWarn("Transfer without its item");
        cloud_setFailure(&d->link, CLOUD_CANNOT_WRITE);
        return postOutcome(a, CL_FAILED);
    }
    if (kind == KIND_LABEL)
        return postOutcome(a, CL_SEND_LABEL, (intptr_t)item);
    syncItem *s = (syncItem *)item;
    if (!s->data || !d->sync.fixup || d->sync.fixup(d->sync.record, s->data, 1) != 0) {
        logWarn("Transfer item without a record");
        cloud_setFailure(&d->link, CLOUD_CANNOT_WRITE);
        return postOutcome(a, CL_FAILED);
    }
    return postOutcome(a, CL_SEND_DELETE + kind - KIND_DELETE, s->flags);
}

int32_t actionSendDel(actionArgs *a)
{
    cloudData *d = dataOf(a);
    traceKey("deleting", d);
    if (cloud_sendDelete(&d->link, cloudGetConfig()->deletePath, d->sync.record) != 0)
        return postOutcome(a, CL_FAILED);
    keepSentCopy(d, true);
    return postOutcome(a, CL_OK, 1);
}

int32_t sendWine(actionArgs *a, int change)
{
    cloudData *d = dataOf(a);
    const cloudConfig *c = cloudGetConfig();
    traceKey(change ? "changing" : "adding", d);
    if (cloud_sendWine(&d->link, change ? c->updatePath : c->insertPath, d->sync.record, change,
                       (int32_t)a->value, c->imageToFile) != 0)
        return postOutcome(a, CL_FAILED);
    keepSentCopy(d, false);
    return postOutcome(a, CL_OK, 0);
}

int32_t actionSendAdd(actionArgs *a)
{
    return sendWine(a, 0);
}

int32_t actionSendChg(actionArgs *a)
{
    return sendWine(a, 1);
}

int32_t actionSendResp(actionArgs *a)
{
    logTrace("called");
    cloudData *d = dataOf(a);
    int failed = 0;
    if (cloud_readPage(&d->link) != 0) {
        cloudGuiBox(a->fsmInfo, GUI_BOX_ERROR, d->link.title, d->link.message);
        failed = 1;
    } else if (a->value == 0 && !cloud_titleIs(&d->link, "Protected Page")) {
        cloudGuiBox(a->fsmInfo, GUI_BOX_ERROR, d->link.title, d->link.message);
        failed = 1;
    }
    return answer(a, failed, 0);
}

int32_t actionSendImage(actionArgs *a)
{
    logTrace("called");
    cloudData *d = dataOf(a);
    const labelItem *item = (const labelItem *)a->value;
    if (!item || cloud_sendLabel(&d->link, item->url) != 0)
        return postOutcome(a, CL_FAILED);
    return postOutcome(a, CL_OK);
}

int32_t actionImagResp(actionArgs *a)
{
    logTrace("called");
    cloudData *d = dataOf(a);
    const unsigned char *bytes = nullptr;
    long n = cloud_readLabel(&d->link, &bytes);
    if (n < 0) {
        /* The sync ends on this failure: the user is told why, as for every other failed step. */
        cloudGuiBox(a->fsmInfo, GUI_BOX_ERROR, d->link.title, d->link.message);
        return answer(a, 1, (intptr_t)n, &bytes, (int32_t)sizeof bytes);
    }
    return answer(a, 0, (intptr_t)n, &bytes, (int32_t)sizeof bytes);
}

int32_t actionGetTs(actionArgs *a)
{
    logTrace("called");
    cloudData *d = dataOf(a);
    int32_t event = (int32_t)a->value;
    if (cloudFetchTimeStamp(d) != 0)
        return event ? postOutcome(a, CL_FAILED) : 0;
    if (!event)
        return 0;
    if (cloudPost(a, event, (intptr_t)d->newStamp) < 0) {
        logWarn("Could not send event");
        return -1;
    }
    return 0;
}

} // namespace

void cloudForgetSent(void)
{
    sentCopies.clear();
}

const actionRow cloudTransferRows[] = {
    {CS_TRANSFER, CL_SYNC_DATA, actionGetSync, CS_ROWS_READ},
    {CS_TRANSFER, CL_TRANSFER, actionSendData, CS_STEP_POSTED},
    {CS_TRANSFER, CL_TIME_STAMP, actionGetTs, -1},
    {CS_TRANSFER, CL_END, cloudActionCancel, CS_IDLE},
    {CS_TRANSFER, CL_DOWNLOAD_OVER, cloudActionCancel, CS_IDLE},
    {CS_TRANSFER, CL_FAILED, cloudActionFailed, CS_IDLE},
    {CS_STEP_POSTED, CL_SEND_DELETE, actionSendDel, CS_UPLOAD_SENT},
    {CS_STEP_POSTED, CL_SEND_ADD, actionSendAdd, CS_UPLOAD_SENT},
    {CS_STEP_POSTED, CL_SEND_CHANGE, actionSendChg, CS_UPLOAD_SENT},
    {CS_STEP_POSTED, CL_SEND_LABEL, actionSendImage, CS_LABEL_SENT},
    {CS_UPLOAD_SENT, CL_OK, actionSendResp, CS_TRANSFER},
    {CS_LABEL_SENT, CL_OK, actionImagResp, CS_TRANSFER},
    {CS_ROWS_READ, CL_OK, actionProcessSync, CS_ROWS_HANDED},
    {CS_MORE_ROWS, CL_OK, actionProcessSync, CS_ROWS_HANDED},
    {CS_ROWS_HANDED, CL_SYNC_DATA, actionWaitSync, CS_MORE_ROWS},
    {CS_ROWS_HANDED, CL_DOWNLOAD_OVER, actionNoop, CS_TRANSFER},
    /* A cancelled sync asks for the time stamp once more, also while it waits between pieces. */
    {CS_ROWS_HANDED, CL_TIME_STAMP, actionGetTs, -1},
    {CS_UPLOAD_SENT, CL_FAILED, cloudActionFailed, CS_TRANSFER},
    {CS_LABEL_SENT, CL_FAILED, cloudActionFailed, CS_TRANSFER},
    {CS_ROWS_READ, CL_FAILED, cloudActionFailed, CS_TRANSFER},
    {CS_ROWS_HANDED, CL_FAILED, cloudActionFailed, CS_TRANSFER},
    {CS_MORE_ROWS, CL_FAILED, cloudActionFailed, CS_TRANSFER},
    {CS_STEP_POSTED, CL_FAILED, cloudActionFailed, CS_TRANSFER},
    /* The end of the access during a step: ended at once rather than dropped. */
    {CS_STEP_POSTED, CL_END, cloudActionCancel, CS_IDLE},
    {CS_UPLOAD_SENT, CL_END, cloudActionCancel, CS_IDLE},
    {CS_LABEL_SENT, CL_END, cloudActionCancel, CS_IDLE},
    {CS_ROWS_READ, CL_END, cloudActionCancel, CS_IDLE},
    {CS_ROWS_HANDED, CL_END, cloudActionCancel, CS_IDLE},
    {CS_MORE_ROWS, CL_END, cloudActionCancel, CS_IDLE},
    {0, 0, nullptr, 0},
};
