/*
 * The HTTP client: the program's only network client, a small module over
 * libcurl's easy interface.
 *
 * It keeps up to three connections (slots 0 to 2), each bound to a base URL.
 * A connection performs one request at a time (GET, form-encoded POST or
 * multipart POST), synchronously, collects the reply body in a buffer of its
 * own and hands the body out in pieces of the caller's size, with minus the
 * HTTP status when that is 400 or above.  Cookies live as long as the
 * connection, in memory only.
 *
 * Safety: only HTTPS is spoken, for requests and redirects alike (at most 5
 * redirects); the peer's certificate and host name are always checked; every
 * transfer has a connect time limit and a low-speed limit (a transfer that
 * moves fewer bytes per second than the limit for the whole stall window is
 * ended), so a stalled server cannot hold the framework thread for long while
 * a large transfer that keeps moving may take as long as it needs; a reply
 * larger than the cap fails the request.  A base URL longer than its 79-character field is refused rather
 * than cut.  Request bodies are never logged (they may carry a password), nor
 * copied: libcurl reads the caller's bytes during the call, so the caller can
 * wipe them afterwards.
 *
 * The cloud plug-in reaches this module through an IPC object of kind 6:
 * ipcHttp_register puts these functions into the IPC layer's kind-6 table.
 *
 * Request text of ipcHttp_send (n counts the bytes that belong to it):
 *   "path\0"              n = strlen(path) + 1: a GET, or a multipart POST
 *                         when ipcHttp_form added parts;
 *   "path\0fields\0"      n = strlen(path) + 1 + strlen(fields): a POST of the
 *                         already URL-encoded fields;
 *   a path beginning with "http" is a whole URL, any other is appended to the
 *   base URL; no text or n = 0 fetches the base URL.
 */
#pragma once

#include <cstddef>

enum { HTTP_SLOTS = 3, HTTP_BASE_URL_MAX = 79, HTTP_URL_MAX = 2048 };

int ipcHttp_open(const char *baseUrl);
int ipcHttp_send(int slot, const char *data, int n);
int ipcHttp_recv(int slot, char *buf, int max);
int ipcHttp_form(int slot, const char *name, const char *value, int isFile);
void ipcHttp_close(int slot);

/* Makes the IPC layer's kind 6 call this client. */
void ipcHttp_register(void);

/*
 * Settings, taken by the next ipcHttp_open.  The connect limit in
 * milliseconds (default 10 s); the low-speed limit: a transfer that averages
 * fewer than minBytesPerSecond over stallSeconds is ended (defaults: 1 byte/s
 * for 30 s; there is no limit on the whole transfer's time); the reply cap in
 * bytes (default 16 MiB).  caFile names a PEM file of trusted certificates
 * instead of the system's bundle (NULL: the system's); nothing turns checking
 * off.  Each returns 0, or -1 for a value it refuses.
 */
int ipcHttp_setTimeouts(long connectMs, long minBytesPerSecond, long stallSeconds);
int ipcHttp_setMaxReply(size_t bytes);
int ipcHttp_setCaFile(const char *path);
