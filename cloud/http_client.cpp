/*
 * The HTTP client (see http_client.h).
 *
 * Invariants:
 *   - a slot is free exactly when it holds no easy handle;
 *   - the response buffer holds `held` bytes of which the first `readPos`
 *     have been handed out; it is emptied when a receive reaches its end and
 *     at the start of every request (so a reply never carries left-overs of
 *     the one before); its capacity only grows while the connection lives;
 *   - the multipart form is owned by the connection and released after a
 *     successful request or at close.
 *
 * Multipart forms use libcurl's mime interface (the older form interface is
 * deprecated); parts go out in the order they were added and a file part is
 * read from its path when the request is performed.
 */
#include "cloud/http_client.h"

#include "framework/ipc.h"
#include "framework/log.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <string>

LOG_MODULE("http", LOG_ERR | LOG_WARN);

namespace
{

struct httpConn {
    char baseUrl[HTTP_BASE_URL_MAX + 1];
    char *buf;
    size_t capacity, held, readPos;
    curl_mime *form;
    bool hasParts;
    CURL *curl;
};

httpConn g_conn[HTTP_SLOTS];
char g_errorText[CURL_ERROR_SIZE];
bool g_globalDone = false;

long g_connectTimeoutMs = 10000;
/* No limit on the whole transfer: a sync of many labels may take minutes on a
   slow line.  What must end is a transfer that stopped moving. */
long g_lowSpeedBytes = 1;
long g_lowSpeedSeconds = 30;
size_t g_maxReply = 16u << 20;
std::string g_caFile;

/* The shared error text, or libcurl's word for the code when it wrote none. */
const char *errText(CURLcode rc)
{
    return g_errorText[0] ? g_errorText : curl_easy_strerror(rc);
}

bool validSlot(int slot)
{
    return slot >= 0 && slot < HTTP_SLOTS;
}

size_t writer(char *data, size_t size, size_t count, void *userdata)
{
    httpConn *c = (httpConn *)userdata;
    if (size != 0 && count > SIZE_MAX / size)
        return 0;
    size_t incoming = size * count;
    if (c->held + incoming > g_maxReply) {
        logError("Reply too big: more than %zu bytes", g_maxReply);
        return 0;
    }
    size_t room = c->capacity - c->held;
    if (room < incoming) {
        /* Grown to exactly what is needed: replies are small and the memory
           stays for the next reply of the same connection. */
        char *grown = (char *)realloc(c->buf, c->held + incoming);
        if (!grown) {
            logError("Out of Memory");
            if (c->buf)
                memcpy(c->buf + c->held, data, room);
            c->held += room;
            return room;
        }
        c->buf = grown;
        c->capacity = c->held + incoming;
    }
    memcpy(c->buf + c->held, data, incoming);
    c->held += incoming;
    return incoming;
}

void emptyBuffer(httpConn *c)
{
    c->held = 0;
    c->readPos = 0;
    if (c->buf && c->capacity)
        c->buf[0] = '\0';
}

void dropForm(httpConn *c)
{
    if (c->form) {
        if (c->curl)
            curl_easy_setopt(c->curl, CURLOPT_MIMEPOST, (curl_mime *)nullptr);
        curl_mime_free(c->form);
    }
    c->form = nullptr;
    c->hasParts = false;
}

void releaseSlot(httpConn *c)
{
    dropForm(c);
    if (c->curl)
        curl_easy_cleanup(c->curl);
    free(c->buf);
    *c = httpConn{};
}

/* Sets the options of a new connection; false after logging the first failure. */
bool setUp(httpConn *c)
{
    CURL *h = c->curl;
    CURLcode rc;
#define SET_OR_FAIL(opt, val, ...)                                                                           \
    if ((rc = curl_easy_setopt(h, opt, val)) != CURLE_OK) {                                                  \
        logWarnAs("ipcHttp_open", __VA_ARGS__);                                                              \
        return false;                                                                                        \
    }
    if ((rc = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, g_errorText)) != CURLE_OK) {
        logWarnAs("ipcHttp_open", "Failed to set error buffer [%d]", (int)rc);
        return false;
    }
    SET_OR_FAIL(CURLOPT_COOKIEFILE, "", "Failed to set cookie jar [%s]", errText(rc));
    SET_OR_FAIL(CURLOPT_COOKIESESSION, 1L, "Failed to set cookie session [%s]", errText(rc));
    SET_OR_FAIL(CURLOPT_FOLLOWLOCATION, 1L, "Failed to set redirect option [%s]", errText(rc));
    SET_OR_FAIL(CURLOPT_MAXREDIRS, 5L, "Failed to set redirect option [%s]", errText(rc));
    SET_OR_FAIL(CURLOPT_PROTOCOLS_STR, "https", "Failed to set protocols [%s]", errText(rc));
    SET_OR_FAIL(CURLOPT_REDIR_PROTOCOLS_STR, "https", "Failed to set redirect option [%s]", errText(rc));
    SET_OR_FAIL(CURLOPT_WRITEFUNCTION, writer, "Failed to set writer [%s]", errText(rc));
    SET_OR_FAIL(CURLOPT_WRITEDATA, c, "Failed to set write data [%s]", errText(rc));
    SET_OR_FAIL(CURLOPT_SSL_VERIFYPEER, 1L, "Failed to set CA bundle [%s]", errText(rc));
    SET_OR_FAIL(CURLOPT_SSL_VERIFYHOST, 2L, "Failed to set CA bundle [%s]", errText(rc));
    if (!g_caFile.empty()) {
        SET_OR_FAIL(CURLOPT_CAINFO, g_caFile.c_str(), "Failed to set CA bundle [%s]", errText(rc));
    }
    /* Time limits; no signals, since the framework thread is not the main one. */
    SET_OR_FAIL(CURLOPT_NOSIGNAL, 1L, "Failed to set time-outs [%s]", errText(rc));
    SET_OR_FAIL(CURLOPT_CONNECTTIMEOUT_MS, g_connectTimeoutMs, "Failed to set time-outs [%s]", errText(rc));
    SET_OR_FAIL(CURLOPT_LOW_SPEED_LIMIT, g_lowSpeedBytes, "Failed to set time-outs [%s]", errText(rc));
    SET_OR_FAIL(CURLOPT_LOW_SPEED_TIME, g_lowSpeedSeconds, "Failed to set time-outs [%s]", errText(rc));
#undef SET_OR_FAIL
    return true;
}

void httpRegisterOps()
{
    static const ipcHttpOps ops = {ipcHttp_open, ipcHttp_send, ipcHttp_recv, ipcHttp_form, ipcHttp_close};
    ipc_registerHttp(&ops);
}

} // namespace

int ipcHttp_open(const char *baseUrl)
{
    int slot = -1;
    for (int i = 0; i < HTTP_SLOTS && slot < 0; i++)
        if (!g_conn[i].curl)
            slot = i;
    if (slot < 0)
        return -1;
    if (!baseUrl)
        baseUrl = "";
    size_t len = strlen(baseUrl);
    if (len > HTTP_BASE_URL_MAX) {
        /* Cutting could change the host the requests go to. */
        logWarn("Base URL too long: %zu characters (max: %d)", len, HTTP_BASE_URL_MAX);
        return -1;
    }
    if (!g_globalDone) {
        if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
            logWarn("Failed to create CURL connection");
            return -1;
        }
        g_globalDone = true;
    }
    httpConn *c = &g_conn[slot];
    *c = httpConn{};
    memcpy(c->baseUrl, baseUrl, len + 1);
    c->curl = curl_easy_init();
    if (!c->curl) {
        logWarn("Failed to create CURL connection");
        return -1;
    }
    g_errorText[0] = '\0';
    if (!setUp(c)) {
        releaseSlot(c);
        return -1;
    }
    logTrace("Conn = %p (%d)", (void *)c->curl, slot);
    return slot;
}

int ipcHttp_send(int slot, const char *data, int n)
{
    if (!validSlot(slot) || !g_conn[slot].curl || n < 0)
        return -1;
    httpConn *c = &g_conn[slot];
    CURL *h = c->curl;
    char url[HTTP_URL_MAX];
    CURLcode rc = CURLE_OK;
    g_errorText[0] = '\0';

    if (data && n > 0) {
        size_t textLen = strnlen(data, (size_t)n);
        if (textLen == (size_t)n) {
            logWarn("Request text has no terminator within %d bytes", n);
            return -1;
        }
        int written = strncmp(data, "http", 4) == 0 ? snprintf(url, sizeof url, "%s", data)
                                                    : snprintf(url, sizeof url, "%s%s", c->baseUrl, data);
        if (written < 0 || (size_t)written >= sizeof url) {
            logWarn("URL too long (max: %zu)", sizeof url - 1);
            return -1;
        }
        if (textLen < (size_t)n - 1) {
            /* The fields after the terminator, up to their own terminator or n. */
            const char *fields = data + textLen + 1;
            size_t fieldsLen = strnlen(fields, (size_t)n - textLen - 1);
            /* Not copied: the body may hold a password, and libcurl would free
               its copy unwiped.  The caller's bytes outlive the transfer, which
               ends before this call returns, and the caller wipes them. */
            if ((rc = curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)fieldsLen)) != CURLE_OK ||
                (rc = curl_easy_setopt(h, CURLOPT_POSTFIELDS, fields)) != CURLE_OK) {
                logWarn("Failed to set post data [%s]", errText(rc));
                return -1;
            }
        } else if (c->hasParts) {
            if ((rc = curl_easy_setopt(h, CURLOPT_MIMEPOST, c->form)) != CURLE_OK) {
                logWarn("Failed to set post data [%s]", errText(rc));
                return -1;
            }
        } else if ((rc = curl_easy_setopt(h, CURLOPT_HTTPGET, 1L)) != CURLE_OK) {
            logWarn("Failed to set to GET [%s]", errText(rc));
            return -1;
        }
    } else {
        snprintf(url, sizeof url, "%s", c->baseUrl);
        if ((rc = curl_easy_setopt(h, CURLOPT_HTTPGET, 1L)) != CURLE_OK) {
            logWarn("Failed to set to GET [%s]", errText(rc));
            return -1;
        }
    }
    if ((rc = curl_easy_setopt(h, CURLOPT_URL, url)) != CURLE_OK) {
        logWarn("Failed to set URL [%s]", errText(rc));
        return -1;
    }
    if ((rc = curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "UTF-8")) != CURLE_OK) {
        logWarn("Failed to set Encoding [%s]", errText(rc));
        return -1;
    }
    emptyBuffer(c);
    rc = curl_easy_perform(h);
    /* Forget the caller's body: the next request sets its own method and data. */
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, (char *)nullptr);
    if (rc != CURLE_OK) {
        logWarn("Failed to GET/POST [%s]", errText(rc));
        emptyBuffer(c);
        return -1;
    }
    if (c->form)
        dropForm(c);
    return n;
}

int ipcHttp_recv(int slot, char *buf, int max)
{
    if (!validSlot(slot) || !buf || max < 0)
        return -1;
    httpConn *c = &g_conn[slot];
    if (!c->curl)
        return -1;
    int count = 0;
    if (c->buf) {
        size_t unread = c->held - c->readPos;
        size_t take = unread < (size_t)max ? unread : (size_t)max;
        memcpy(buf, c->buf + c->readPos, take);
        count = (int)take;
        if (c->readPos + take == c->held)
            emptyBuffer(c);
        else
            c->readPos += take;
    }
    long status = 0;
    if (curl_easy_getinfo(c->curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        return count;
    logInfo("Response code = %d", (int)status);
    return status >= 400 ? -(int)status : count;
}

int ipcHttp_form(int slot, const char *name, const char *value, int isFile)
{
    if (!validSlot(slot) || !g_conn[slot].curl)
        return -1;
    httpConn *c = &g_conn[slot];
    g_errorText[0] = '\0';
    CURLcode rc = CURLE_OK;
    if (!name || !value) {
        logWarn("Failed to add to form [%s]", "missing name or value");
        return -1;
    }
    if (!c->form && !(c->form = curl_mime_init(c->curl))) {
        logWarn("Failed to add to form [%s]", "out of memory");
        return -1;
    }
    curl_mimepart *part = curl_mime_addpart(c->form);
    if (!part) {
        logWarn("Failed to add to form [%s]", "out of memory");
        return -1;
    }
    if ((rc = curl_mime_name(part, name)) == CURLE_OK) {
        if (isFile) {
            if ((rc = curl_mime_filedata(part, value)) == CURLE_OK)
                rc = curl_mime_type(part, "image/jpeg");
        } else {
            rc = curl_mime_data(part, value, CURL_ZERO_TERMINATED);
        }
    }
    if (rc != CURLE_OK) {
        /* A part that was added but could not be filled spoils the form. */
        logWarn("Failed to add to form [%s]", errText(rc));
        dropForm(c);
        return -1;
    }
    c->hasParts = true;
    return 0;
}

void ipcHttp_close(int slot)
{
    if (!validSlot(slot))
        return;
    releaseSlot(&g_conn[slot]);
}

void ipcHttp_register(void)
{
    httpRegisterOps();
}

int ipcHttp_setTimeouts(long connectMs, long minBytesPerSecond, long stallSeconds)
{
    /* libcurl reads a zero in either low-speed option as "no limit". */
    if (connectMs <= 0 || minBytesPerSecond <= 0 || stallSeconds <= 0)
        return -1;
    g_connectTimeoutMs = connectMs;
    g_lowSpeedBytes = minBytesPerSecond;
    g_lowSpeedSeconds = stallSeconds;
    return 0;
}

int ipcHttp_setMaxReply(size_t bytes)
{
    if (bytes == 0)
        return -1;
    g_maxReply = bytes;
    return 0;
}

int ipcHttp_setCaFile(const char *path)
{
    g_caFile = path ? path : "";
    return 0;
}
