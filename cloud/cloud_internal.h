/*
 * What the cloud plug-in's two halves share: the account side
 * (cloud_fsm.cpp) and the transfer for a synchronisation
 * (cloud_transfer.cpp).  Framework thread only.
 */
#pragma once

#include "cloud/cloud_plugin.h"
#include "cloud/cloud_protocol.h"
#include "framework/fsm.h"
#include "storage/tuple.h"

#include <cstdint>

/* Event indexes (event = 1900 + index). */
enum {
    CL_OK = 1,
    CL_FAILED = 3,
    CL_ACCOUNT = 4,
    CL_SYNC = 5,
    CL_CHECK_VERSION = 6,
    CL_END = 7,
    CL_DIALOG = 9,
    CL_NO_ACCOUNT = 10,
    CL_STORED_LOGIN = 11,
    CL_CREATE_PANEL = 12,
    CL_LOGGED_IN = 13,
    CL_LOGGED_IN_SYNC = 14,
    CL_LOGIN_PANEL = 15,
    CL_CHANGE_PASSWORD = 18,
    CL_DETACH = 19,
    CL_TRANSFER = 20,
    CL_SEND_DELETE = 21,
    CL_SEND_ADD = 22,
    CL_SEND_CHANGE = 23,
    CL_SEND_LABEL = 24,
    CL_SYNC_DATA = 25,
    CL_TIME_STAMP = 26,
    CL_DOWNLOAD_OVER = 27,
    CL_TICK = 29,
};

/* States (6, 10, 15 and 19 are never entered). */
enum {
    CS_IDLE = 0,
    CS_OPENED = 1,
    CS_ACCOUNT_STEP = 2,
    CS_LOGIN_AGAIN = 3,
    CS_LOGIN_SENT = 4,
    CS_NEW_LOGIN_SENT = 5,
    CS_CREATE_PANEL = 7,
    CS_CREATE_SENT = 8,
    CS_SERVICE_SENT = 9,
    CS_LOGIN_PANEL = 11,
    CS_LOGGED_IN = 12,
    CS_NEW_LOGGED_IN = 13,
    CS_INFO_ASKED = 14,
    CS_INFO_PANEL = 16,
    CS_CHANGE_PANEL = 17,
    CS_CHANGE_SENT = 18,
    CS_DETACH_ASKED = 20,
    CS_CLEAR_ASKED = 21,
    CS_TRANSFER = 22,
    CS_STEP_POSTED = 23,
    CS_UPLOAD_SENT = 24,
    CS_LABEL_SENT = 25,
    CS_ROWS_READ = 26,
    CS_ROWS_HANDED = 27,
    CS_MORE_ROWS = 28,
    CS_VERSION_ASKED = 29,
};

/* The master's data. */
struct cloudData {
    int32_t bAccount;
    char Username[CLOUD_ENTRY_MAX + 1];
    char Password[CLOUD_ENTRY_MAX + 1];
    int32_t syncMode;
    int32_t replyEvent; /* 0: none */
    cloudLink link;
    char typedName[CLOUD_ENTRY_MAX + 1];
    char typedPassword[CLOUD_ENTRY_MAX + 1];
    char retypedPassword[CLOUD_ENTRY_MAX + 1];
    char serviceType[CLOUD_ENTRY_MAX + 1];
    int32_t numRecords;
    int32_t maxRecords;
    const char *infoHeading; /* none: "Account Information" */
    /* The synchronisation's, from 1905. */
    cloudSyncOpen sync;
    syncRow *rows; /* the piece last parsed; none once handed on */
    char newStamp[CLOUD_TS_MAX + 1];
    /* The dialogs' records and the settings block, each over this record's fields. */
    tuple dialog;
    fieldDesc dialogFields[3];
    tuple info;
    fieldDesc infoFields[3];
    tuple settings;
    fieldDesc settingsFields[2];
};

/* Posts event (1900 + index or any other number) one-way with its value; -1 when it fails. */
int cloudPost(actionArgs *a, int32_t event, intptr_t value, const void *payload = nullptr, int32_t len = 0);
int cloudPostSelf(actionArgs *a, int32_t index, intptr_t value = 0);
/* A step's outcome to this plug-in itself: 0, or -1 with the connection closed when the post fails. */
int32_t cloudPostOutcome(actionArgs *a, int32_t index, intptr_t value = 0);

/* Shared actions of the account side. */
int32_t cloudActionCancel(actionArgs *a);
int32_t cloudActionFailed(actionArgs *a);
/* Reads the service's time stamp into newStamp: 0, or -1 (the kept texts tell why). */
int cloudFetchTimeStamp(cloudData *d);

/* Forgets the copies of what the last access sent (cloud_transfer.cpp); a new access starts without. */
void cloudForgetSent(void);

/* The transfer's rows of the action table, ending with a null action. */
extern const actionRow cloudTransferRows[];
