/*
 * The cloud service protocol (see cloud_protocol.h).
 *
 * Invariants:
 *   - the request buffer never keeps a request after its send: whatever was
 *     written into it (a password among it) is wiped before the send returns;
 *   - the sync piece buffer holds the carry in front of the bytes just read,
 *     and the carry is emptied as soon as it has been put there, so no row is
 *     fed to the parser twice;
 *   - the label buffer only grows, up to CLOUD_LABEL_MAX bytes.
 */
#include "cloud/cloud_protocol.h"

#include "cloud/http_client.h"
#include "framework/log.h"
#include "storage/number_text.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

// Turns calls from the plug-in into HTTP requests to the cloud service, and the replies into
// titles, messages, rows or image bytes. After cloud_open an exchange is a pair of calls on the
// same cloudLink: a send function builds and sends the request, then the matching read or judge
// function fetches the reply. Requests and page replies share one static buffer, while sync data
// and label images have growing buffers of their own. Besides the return value, the outcome is
// left in the link's title and message, which a failure overwrites with fixed texts. Buffers,
// carry and parser state are not per link, so one exchange must be finished before the next
// begins.
LOG_MODULE("cloud", LOG_ERR | LOG_WARN);

namespace
{

const char PATH_VERSION[] = "mobile/wineWin.html";
const char PATH_LOGIN[] = "mobile/login.php";
const char PATH_NEW_ACCOUNT[] = "newaccount.php";
const char PATH_NEW_SERVICE[] = "newservice.php";
const char PATH_CHANGE_PASSWORD[] = "chpasswd.php";
const char PATH_ACCOUNT_INFO[] = "mobile/serInfo.php";
const char PATH_CLEAR[] = "delWineCloud.php";
const char PATH_TIME_STAMP[] = "getTs.php";

const char LOCK_MESSAGE[] = "This service is locked for up to 5 minutes because the last sync failed\n"
                            "or you tried to sync two devices at the same time.";

// Holds a request as the path, its terminating NUL, then the form body; with no body the path and
// NUL are all that is sent. Page replies are read into the same bytes, so a request must have gone
// out before a reply is fetched.
char g_buffer[CLOUD_BUFFER_SIZE];

char *g_piece = nullptr; /* sync data: the carry, then the bytes read behind it */
size_t g_pieceCap = 0;
// Text at the end of a piece that syncHoldBack kept away from the parser; it outlives the call,
// because the next cloud_readSyncMore has to put it in front of what it reads.
syncCarry g_carry;

// The last label image. cloud_readLabel hands out this pointer itself, so the bytes hold only
// until the next label is read or cloud_release runs.
unsigned char *g_label = nullptr;
size_t g_labelCap = 0;

void setTexts(cloudLink *link, const char *title, const char *message)
{
    snprintf(link->title, sizeof link->title, "%s", title);
    snprintf(link->message, sizeof link->message, "%s", message);
}

/* ---- addresses ------------------------------------------------------------------ */

/* The authority of an https URL (after "https://", up to the path): its length, or -1. */
long authorityOf(const char *url, const char **start)
{
    // Only https passes, whatever the case of its letters. This is where plain http addresses fall
    // out for the base address, label addresses and version links alike.
    if (strncasecmp(url, "https://", 8) != 0)
        return -1;
    const char *a = url + 8;
    size_t n = strcspn(a, "/?#");
    // With an '@' the text in front of it would be user information and not the host, so comparing
    // authorities would compare the wrong thing. A port stays part of the authority.
    if (n == 0 || memchr(a, '@', n))
        return -1;
    *start = a;
    return (long)n;
}

/* No blanks or control bytes: such a URL is not one address. */
bool plainText(const char *s)
{
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // count as control bytes. They are let through here.
    for (; *s; s++)
        if ((unsigned char)*s <= ' ' || *s == 0x7f)
            return false;
    return true;
}

/* ---- building requests ---------------------------------------------------------- */

/* Appends "name=" and the form-encoded value (or the value as it is) to the body at *len. */
bool appendField(size_t *len, const char *name, const char *value, bool encode)
{
    size_t room = sizeof g_buffer - *len;
    // The byte before *len tells whether this is the first field: there it is still the NUL behind
    // the path, so no "&" is written. Later it is the last character of the previous field, at the
    // least its "=".
    int n = snprintf(g_buffer + *len, room, "%s%s=", g_buffer[*len - 1] == '\0' ? "" : "&", name);
    if (n < 0 || (size_t)n >= room)
        return false;
    *len += (size_t)n;
    if (encode) {
        // *len moves on only after the value fitted. On -1 part of the value may already stand
        // behind *len, which is why sendForm wipes the whole buffer and not just len bytes.
        long enc = cloud_formEncode(value, g_buffer + *len, sizeof g_buffer - *len);
        if (enc < 0)
            return false;
        *len += (size_t)enc;
        return true;
    }
    n = snprintf(g_buffer + *len, sizeof g_buffer - *len, "%s", value);
    if (n < 0 || (size_t)n >= sizeof g_buffer - *len)
        return false;
    *len += (size_t)n;
    return true;
}

// One field of a form body. With encode false the value must already be in form encoding: "Log+In"
// stands for "Log In", and encoding it again would turn the plus into %2B. A null value is sent as
// an empty one.
struct formField {
    const char *name;
    const char *value;
    bool encode;
};

/* Sends whatever the buffer holds (n bytes), then wipes it. */
int sendBuffer(cloudLink *link, size_t n)
{
    // A link without a connection counts as a failed send, so the wipe below happens on that path
    // too. The wipe comes before the result is looked at, so that no return can skip it.
    int sent = link->conn ? ipcSend(link->conn, g_buffer, (int)n, nullptr, 0) : -1;
    explicit_bzero(g_buffer, n);
    if (sent < 0) {
        logWarn("Could not write to HTTP connection");
        cloud_setFailure(link, CLOUD_CANNOT_WRITE);
        return -1;
    }
    return 0;
}

/* A form POST of the fields, or a GET of the path alone when there are none. */
int sendForm(cloudLink *link, const char *path, const formField *fields, int count)
{
    // The NUL is counted in, since it separates path and body. "getTs.php" gives len 10, and a
    // first field would start at index 10.
    size_t len = strlen(path) + 1;
    if (len >= sizeof g_buffer) {
        logWarn("Request path too long");
        cloud_setFailure(link, CLOUD_CANNOT_WRITE);
        return -1;
    }
    memcpy(g_buffer, path, len);
    for (int i = 0; i < count; i++)
        if (!appendField(&len, fields[i].name, fields[i].value ? fields[i].value : "", fields[i].encode)) {
            explicit_bzero(g_buffer, sizeof g_buffer);
            logWarn("Request too long for the buffer");
            cloud_setFailure(link, CLOUD_CANNOT_WRITE);
            return -1;
        }
    logTrace("Posting: %s", path);
    return sendBuffer(link, len);
}

int sendGet(cloudLink *link, const char *path)
{
    return sendForm(link, path, nullptr, 0);
}

/* A user name or password as typed: at most 20 characters. */
bool entryFits(const char *text)
{
    // Counts bytes, so a letter that takes two bytes in UTF-8 counts twice. Null is refused, which
    // lets the senders pass on what they got without a test of their own.
    return text && strlen(text) <= CLOUD_ENTRY_MAX;
}

// Called before anything is written to the request buffer, so there is nothing to wipe. The log
// line gives the limit and not the entry, which may be a password.
int refuseEntry(cloudLink *link)
{
    logWarn("Username or password longer than %d characters", CLOUD_ENTRY_MAX);
    cloud_setFailure(link, CLOUD_CANNOT_WRITE);
    return -1;
}

/* A field value as the service takes it: the text of a number, or the text itself (bounded). */
bool valueText(const fieldDesc *f, std::string *out, bool warn = true)
{
    // The callers have checked pValue for null before they come here. A false result means that
    // the field's type has no text form or that its number could not be written.
    if (tuple_isIntKind(f->Etype) || f->Etype == ET_INT64 || f->Etype == ET_FLOAT) {
        char num[NUM_TEXT_SIZE];
        if (numText_ofField(f, num, sizeof num) < 0)
            return false;
        out->assign(num);
        return true;
    }
    if (tuple_isStringKind(f->Etype)) {
        /* The service hands the text on as XML: a character XML cannot carry would stop every reader. */
        const char *s = (const char *)f->pValue;
        // The length is bounded by Max_len, so a text that fills its field without a NUL is not
        // read past its end. A Max_len of 0 or less gives an empty text.
        if (xmlCarriedText(s, strnlen(s, f->Max_len > 0 ? (size_t)f->Max_len : 0), out) > 0 && warn)
            logWarn("%s: characters that XML cannot carry are left out of what is sent", f->name);
        return true;
    }
    return false;
}

/* ---- reading replies ---------------------------------------------------------------- */

bool growTo(char **buf, size_t *cap, size_t need)
{
    if (need <= *cap)
        return true;
    // Kept apart from *buf until it is known to be good: when realloc fails, the old block and its
    // capacity stay valid and can still be used or freed. The label reader also relies on realloc
    // keeping the bytes already read.
    char *grown = (char *)realloc(*buf, need);
    if (!grown)
        return false;
    *buf = grown;
    *cap = need;
    return true;
}

/* Sync data that did not end well-formed: read as a failed read, so the run keeps its stamp. */
int failedDownload(cloudLink *link, syncRow **rows)
{
    // Ends the parser and empties the carry, so nothing of the broken document can run into a
    // later download. The caller gets no rows, not even those completed before the fault in the
    // same piece.
    logWarn("The sync data is not whole: the download counts as failed");
    *rows = nullptr;
    syncParseEnd();
    syncCarryClear(&g_carry);
    cloud_setFailure(link, CLOUD_CANNOT_READ);
    return -1;
}

/*
 * Reads pieces behind the carry until one completes a row or the reply is
 * exhausted, so that an empty list always means the end of the data, and
 * the end only of a document that ended well-formed.
 */
int readSyncPieces(cloudLink *link, bool first, tuple *record, size_t blockSize, syncFixupFn fixup,
                   syncRow **rows)
{
    *rows = nullptr;
    for (;;) {
        // Remembered before the carry is cleared, because it is both the offset for the read and
        // part of the piece's length. With 40 bytes carried and 1000 read, the piece is 1040 bytes
        // long.
        size_t carried = g_carry.len;
        if (!growTo(&g_piece, &g_pieceCap, carried + CLOUD_BUFFER_SIZE)) {
            logWarn("Out of memory");
            cloud_setFailure(link, CLOUD_CANNOT_READ);
            return -1;
        }
        if (carried)
            memcpy(g_piece, g_carry.text, carried);
        syncCarryClear(&g_carry);
        // At most CLOUD_READ_MAX bytes go behind the carry, while the buffer has CLOUD_BUFFER_SIZE
        // bytes there; the difference must leave room for the NUL written below.
        int n = link->conn ? ipcRecv(link->conn, g_piece + carried, CLOUD_READ_MAX, nullptr) : -1;
        if (n < 0) {
            logWarn("Could not read from HTTP connection");
            cloud_setFailure(link, CLOUD_CANNOT_READ);
            return -1;
        }
        size_t len = carried + (size_t)n;
        g_piece[len] = '\0';
        link->title[0] = link->message[0] = '\0';
        if (n > 0 || first) {
            // Cuts the piece where the parser may stop and moves the rest to the carry. If 1010 of
            // 1040 bytes are kept, the other 30 lead the next piece. An empty read after the first
            // skips this, as nothing more will come to complete the tail, and the parser gets all
            // that is left.
            long kept = syncHoldBack(g_piece, len, &g_carry);
            if (kept < 0) {
                cloud_setFailure(link, CLOUD_CANNOT_READ);
                return -1;
            }
            len = (size_t)kept;
        }
        logInfo("g_buffer = %.*s, buffer_len = %d", (int)len, g_piece, (int)len);
        *rows = first
                    ? syncParseStart(g_piece, len, link->title, sizeof link->title, record, blockSize, fixup)
                    : syncParseMore(g_piece, len);
        if (first) {
            logInfo("Title = %s", link->title);
            // The lock is recognised by the title of the first piece alone. It returns -2 so that
            // callers can tell a locked service from a failed read, which is -1.
            if (cloud_titleIs(link, "Service Locked")) {
                logInfo("Service Locked");
                cloud_setLocked(link);
                return -2;
            }
            logInfo("Got Sync Data");
        } else {
            logInfo("Got More Sync Data");
        }
        first = false;
        /* A fault in the document: what follows it cannot be read, so the download is not whole. */
        if (syncParseStopped())
            return failedDownload(link, rows);
        if (*rows)
            return 0;
        // An empty read alone is not the end: if the very first read is empty, text may still have
        // been held back, and one more round must feed it to the parser. Only with the carry empty
        // too is the document asked whether it is complete.
        if (n == 0 && g_carry.len == 0)
            return syncParseFinish() ? 0 : failedDownload(link, rows);
    }
}

} // namespace

// Replaces whatever title and message the last reply left, so after a failure cloud_titleIs
// compares with these texts and not with the service's.
void cloud_setFailure(cloudLink *link, cloudFailure failure)
{
    switch (failure) {
    case CLOUD_CANNOT_CONNECT:
        setTexts(link, "Communication Error", "Cannot connect to Tolvar Cloud.");
        break;
    case CLOUD_CANNOT_WRITE: setTexts(link, "Communication Error", "Cannot write to Tolvar Cloud"); break;
    case CLOUD_CANNOT_READ: setTexts(link, "Communication Error", "Cannot read from Tolvar Cloud"); break;
    }
}

void cloud_setLocked(cloudLink *link)
{
    setTexts(link, "Service Locked", LOCK_MESSAGE);
}

int cloud_checkBaseUrl(const char *url)
{
    const char *host;
    long n = url ? authorityOf(url, &host) : -1;
    size_t len = url ? strlen(url) : 0;
    // The order matters: host is set only when n is not negative, and the length is tested before
    // url + len - 7 is formed. The path must end in "/cloud/", and a query or fragment is refused
    // anywhere.
    if (n < 0 || !plainText(url) || len > HTTP_BASE_URL_MAX || host[n] != '/' || strpbrk(url, "?#") ||
        len < 7 || strcmp(url + len - 7, "/cloud/") != 0) {
        logWarn("Not a cloud base address (https://host/.../cloud/, at most %d characters)",
                HTTP_BASE_URL_MAX);
        return -1;
    }
    return 0;
}

int cloud_isServiceAddress(const char *base, const char *url)
{
    const char *a, *b;
    long na = base ? authorityOf(base, &a) : -1;
    long nb = url ? authorityOf(url, &b) : -1;
    // Equal lengths are required first, so a host that merely begins with the service's name does
    // not match. Host letters compare without case; a port given in one address and missing in the
    // other makes them differ. plainText runs last, when url is known not to be null.
    return na > 0 && na == nb && strncasecmp(a, b, (size_t)na) == 0 && plainText(url);
}

const char *cloud_baseFromSettings(void)
{
    // An empty variable counts as not set. The text belongs to the environment and is not checked
    // here; cloud_open does that.
    const char *url = getenv("CORKLEDGER_CLOUD_URL");
    return url && *url ? url : nullptr;
}

int cloud_open(cloudLink *link, const char *baseUrl)
{
    // An open connection is kept as it is, and baseUrl is then not looked at. To change the
    // service the link must be closed first.
    if (link->conn)
        return 0;
    /* No setting: no service for this build, which is no fault worth a warning at every start. */
    if (!baseUrl || !*baseUrl || cloud_checkBaseUrl(baseUrl) != 0) {
        cloud_setFailure(link, CLOUD_CANNOT_CONNECT);
        return -1;
    }
    logTrace("Creating HTTP connection");
    ipcHttp_register();
    ipcParams p = {IPC_KIND_HTTP, (intptr_t)baseUrl, 0, 0, "cloud"};
    link->conn = ipcOpen(&p);
    if (!link->conn) {
        logWarn("Could not create HTTP connection");
        cloud_setFailure(link, CLOUD_CANNOT_CONNECT);
        return -1;
    }
    // The copy is what label addresses and version links are later compared with, so it is set
    // only once a connection exists.
    snprintf(link->base, sizeof link->base, "%s", baseUrl);
    return 0;
}

void cloud_close(cloudLink *link)
{
    if (link->conn)
        ipcClose(link->conn);
    // Clearing the pointer makes a second close do nothing, and lets later sends and reads fail by
    // their own test instead of using a closed connection.
    link->conn = nullptr;
}

long cloud_formEncode(const char *value, char *out, size_t size)
{
    static const char hex[] = "0123456789ABCDEF";
    size_t n = 0;
    for (const unsigned char *p = (const unsigned char *)value; *p; p++) {
        unsigned char c = *p;
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '*';
        size_t need = keep || c == ' ' ? 1 : 3;
        // Uses >= to keep one byte for the NUL. "a b&" becomes "a+b%26", six characters, which
        // need a size of at least 7.
        if (n + need >= size)
            return -1;
        if (keep) {
            out[n++] = (char)c;
        } else if (c == ' ') {
            out[n++] = '+';
        } else {
            out[n++] = '%';
            out[n++] = hex[c >> 4];
            out[n++] = hex[c & 15];
        }
    }
    // Matters only for an empty value with a size of 0, where the loop has tested nothing.
    if (n >= size)
        return -1;
    out[n] = '\0';
    return (long)n;
}

int cloud_timeStampValid(const char *stamp)
{
    size_t len = stamp ? strlen(stamp) : 0;
    if (len < 1 || len > CLOUD_TS_MAX)
        return 0;
    for (const char *p = stamp; *p; p++) {
        char c = *p;
        // strchr would also find the terminating NUL, but the loop has ended before c can be one.
        // A blank is allowed here; cloud_sendSyncRequest refuses it separately, because there the
        // stamp goes into a URL as it is.
        bool ok =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || strchr(":;.+ -", c);
        if (!ok)
            return 0;
    }
    return 1;
}

/* ---- requests ----------------------------------------------------------------------- */

int cloud_sendVersion(cloudLink *link)
{
    return sendGet(link, PATH_VERSION);
}

int cloud_sendLogin(cloudLink *link, const char *name, const char *password)
{
    if (!entryFits(name) || !entryFits(password))
        return refuseEntry(link);
    const formField f[] = {{"name", name, true}, {"password", password, true}, {"Submit", "Log+In", false}};
    return sendForm(link, PATH_LOGIN, f, 3);
}

int cloud_sendCreateAccount(cloudLink *link, const char *name, const char *password)
{
    if (!entryFits(name) || !entryFits(password))
        return refuseEntry(link);
    const formField f[] = {{"name", name, true},
                           {"password", password, true},
                           {"Submit", "Create+Account", false},
                           {"MM_insert", "form1", false}};
    return sendForm(link, PATH_NEW_ACCOUNT, f, 4);
}

int cloud_sendAddService(cloudLink *link)
{
    const formField f[] = {{"type", "1", false},
                           {"Submit", "Add+Service", false},
                           {"unix", "0", false},
                           {"MM_insert", "form1", false}};
    return sendForm(link, PATH_NEW_SERVICE, f, 4);
}

int cloud_sendChangePassword(cloudLink *link, const char *password)
{
    if (!entryFits(password))
        return refuseEntry(link);
    const formField f[] = {
        {"password", password, true}, {"Submit", "Change+Password", false}, {"MM_update", "form1", false}};
    return sendForm(link, PATH_CHANGE_PASSWORD, f, 3);
}

int cloud_sendAccountInfo(cloudLink *link)
{
    return sendGet(link, PATH_ACCOUNT_INFO);
}

int cloud_sendClear(cloudLink *link)
{
    return sendGet(link, PATH_CLEAR);
}

int cloud_sendSyncRequest(cloudLink *link, const char *syncPath, const char *lastSync)
{
    char path[HTTP_URL_MAX];
    int n;
    // A missing stamp, an empty one or one of a single character leads to a request without
    // LastSync.
    if (lastSync && strlen(lastSync) > 1) {
        /* It came from the settings file: checked again before it goes into a URL. */
        if (!cloud_timeStampValid(lastSync) || strchr(lastSync, ' ')) {
            logWarn("Stored time stamp refused");
            setTexts(link, "Communication Error", "Bad time stamp from Tolvar Cloud");
            return -1;
        }
        n = snprintf(path, sizeof path, "%s?LastSync=%s", syncPath, lastSync);
    } else {
        n = snprintf(path, sizeof path, "%s", syncPath);
    }
    if (n < 0 || (size_t)n >= sizeof path) {
        logWarn("Request path too long");
        cloud_setFailure(link, CLOUD_CANNOT_WRITE);
        return -1;
    }
    return sendGet(link, path);
}

int cloud_sendTimeStampRequest(cloudLink *link)
{
    return sendGet(link, PATH_TIME_STAMP);
}

int cloud_sendDelete(cloudLink *link, const char *deletePath, const tuple *record)
{
    // The wine is named to the service by the text of its key field, sent form-encoded as "name".
    // Without a usable key nothing is sent.
    const fieldDesc *key = tuple_keyField(record);
    std::string name;
    if (!key || !key->pValue || !valueText(key, &name)) {
        logWarn("Record without a key");
        cloud_setFailure(link, CLOUD_CANNOT_WRITE);
        return -1;
    }
    logTrace("called, deleting = %s", name.c_str());
    const formField f[] = {{"name", name.c_str(), true}, {"Submit", "Yes", false}};
    return sendForm(link, deletePath, f, 2);
}

int cloud_sendWine(cloudLink *link, const char *path, const tuple *record, int change, int32_t syncFlags,
                   cloudImageToFileFn imageToFile)
{
    const fieldDesc *key = tuple_keyField(record);
    if (!link->conn || !key) {
        cloud_setFailure(link, CLOUD_CANNOT_WRITE);
        return -1;
    }
    bool ok = true;
    std::string value;
    // The walk begins at the key field, so fields in front of it in the record are not sent. Each
    // value goes to the connection as a form part at once, and the first part that fails ends the
    // walk.
    for (const fieldDesc *f = key; f && ok; f = f->next) {
        int kind = f->Etype;
        if (kind == ET_LABEL)
            continue;
        if (kind == ET_IMAGE) {
            // For an image dispWidth is the number of bytes, so 0 means there is no picture. An
            // add sends any picture there is; a change sends it only when bit 0x10 of syncFlags is
            // set, leaving it out otherwise.
            if (!f->pValue || f->dispWidth <= 0 || (change && !(syncFlags & 0x10)))
                continue;
            const char *file =
                imageToFile ? imageToFile((const unsigned char *)f->pValue, f->dispWidth) : nullptr;
            if (!file) {
                logWarn("Could not write the label image to a file");
                ok = false;
                break;
            }
            ok = ipcForm(link->conn, f->name, file, 1) == 0;
            continue;
        }
        if (kind == ET_PASSWORD || kind >= ET_KIND_COUNT) {
            logWarn("Unknown field type = %d", kind);
            continue;
        }
        // A field without a value or without a text form is left out and does not fail the
        // request. An empty text is still sent.
        if (!f->pValue || !valueText(f, &value))
            continue;
        ok = ipcForm(link->conn, f->name, value.c_str(), 0) == 0;
    }
    ok = ok && ipcForm(link->conn, "Submit", change ? "Update+Wine" : "Add+Wine", 0) == 0 &&
         ipcForm(link->conn, change ? "MM_update" : "MM_insert", "form1", 0) == 0;
    if (!ok) {
        logWarn("Could not build the form");
        cloud_setFailure(link, CLOUD_CANNOT_WRITE);
        return -1;
    }
    // The request buffer carries only the path here; the fields were handed over as form parts
    // before, so their size is not bound by CLOUD_BUFFER_SIZE.
    return sendGet(link, path);
}

// Builds one text from a record's fields, for comparing two states of a wine. Image, label and
// sync fields are left out, so a difference in those alone does not show.
std::string cloud_storedCopy(const tuple *record, int fromSyncData)
{
    std::string out, value;
    for (const fieldDesc *f = tuple_keyField(record); f; f = f->next) {
        int kind = f->Etype;
        // A downloaded row with sync bits set yields "-". No real copy can equal it, since a copy
        // is either empty or made of lines with a "=" and a newline.
        if (fromSyncData && kind == ET_SYNC_BITS && f->pValue && *(const int32_t *)f->pValue != 0)
            return "-";
        if (kind == ET_LABEL || kind == ET_IMAGE || kind == ET_SYNC_BITS || kind == ET_PASSWORD ||
            kind >= ET_KIND_COUNT || strcmp(f->name, "labelURL") == 0 ||
            strcmp(f->name, "tsLabelChange") == 0)
            continue;
        if (!f->pValue || !valueText(f, &value, false))
            continue;
        // The length in front keeps values apart even when they contain newlines or "=". A field
        // "year" holding 1999 gives "year=4:1999" and a newline.
        out += std::string(f->name) + '=' + std::to_string(value.size()) + ':' + value + '\n';
    }
    return out;
}

int cloud_sendLabel(cloudLink *link, const char *url)
{
    // Anything that begins with "http" is taken for a whole address and must be https on the host
    // of link->base. Other texts are passed on as a path, like the fixed ones above.
    bool whole = url && strncmp(url, "http", 4) == 0;
    if (!url || !*url || !plainText(url) || (whole && !cloud_isServiceAddress(link->base, url))) {
        logWarn("Label address refused: not https on the service's host");
        cloud_setFailure(link, CLOUD_CANNOT_WRITE);
        return -1;
    }
    return sendGet(link, url);
}

/* ---- replies -------------------------------------------------------------------------- */

int cloud_readPage(cloudLink *link)
{
    // A single read, so title and message must lie within the first CLOUD_READ_MAX bytes. The NUL
    // below needs CLOUD_READ_MAX to be smaller than the buffer.
    int n = link->conn ? ipcRecv(link->conn, g_buffer, CLOUD_READ_MAX, nullptr) : -1;
    if (n < 0) {
        explicit_bzero(g_buffer, sizeof g_buffer);
        logWarn("Could not read from HTTP connection");
        cloud_setFailure(link, CLOUD_CANNOT_READ);
        return -1;
    }
    g_buffer[n] = '\0';
    // Emptied before parsing, so a reply without a title is not judged by the title of the one
    // before.
    link->title[0] = link->message[0] = '\0';
    parseReplyPage(g_buffer, link->title, sizeof link->title, link->message, sizeof link->message);
    logTrace("Title = %s, Msg = %s", link->title, link->message);
    return 0;
}

int cloud_titleIs(const cloudLink *link, const char *title)
{
    return strcmp(link->title, title) == 0;
}

// Three results: 1 when the title matches, 0 for another page, whose title and message stay in the
// link, and -1 when the read failed. Testing for non-zero would take a failed read for a match.
int cloud_judgeTitle(cloudLink *link, const char *title)
{
    if (cloud_readPage(link) != 0)
        return -1;
    return cloud_titleIs(link, title);
}

int cloud_judgeLogin(cloudLink *link)
{
    if (cloud_readPage(link) != 0)
        return -1;
    if (cloud_titleIs(link, "Protected Page"))
        return CLOUD_LOGIN_STORED;
    if (cloud_titleIs(link, "Services List Mobile Basic")) {
        logInfo("Login Successful");
        return CLOUD_LOGIN_LISTED;
    }
    if (cloud_titleIs(link, "Messages")) {
        logInfo("System Message");
        return CLOUD_LOGIN_LISTED;
    }
    logInfo("Login Failed");
    return CLOUD_LOGIN_FAILED;
}

void cloud_splitVersionMessage(const char *message, char *text, size_t textSize, char *link, size_t linkSize)
{
    std::string t;
    const char *rest = nullptr;
    size_t len = strlen(message);
    for (size_t i = 0; i < len; i++) {
        // Two dots end the text, and what follows them is the link; the first dot has already been
        // added to the text. "Get it..here" gives "Get it." and "here".
        if (i > 0 && message[i] == '.' && message[i - 1] == '.') {
            rest = message + i + 1;
            break;
        }
        // The service writes a line break as a backslash and an n; both characters are consumed
        // and replaced by a blank and a real newline.
        if (message[i] == '\\' && message[i + 1] == 'n') {
            t += " \n";
            i++;
        } else if (i + 1 < len && message[i] == '.' && message[i + 1] == '.') {
            t += '.';
        } else {
            t += message[i];
        }
    }
    snprintf(text, textSize, "%s", t.c_str());
    // Without two dots the whole message is returned as the link as well as the text.
    // cloud_judgeVersion then empties it unless it is an address on the service's host.
    snprintf(link, linkSize, "%s", rest ? rest : message);
}

int cloud_judgeVersion(cloudLink *link, int32_t version, char *text, size_t textSize, char *linkOut,
                       size_t linkSize)
{
    if (cloud_readPage(link) != 0)
        return -1;
    logInfo("Title = %s, Msg = %s", link->title, link->message);
    long number = 0;
    // Takes the leading digits only; a title without any gives 0. The limit is tested before each
    // digit, so the number stays at or below 999999999 and fits a 32-bit long.
    for (const char *p = link->title; *p >= '0' && *p <= '9' && number < 100000000; p++)
        number = number * 10 + (*p - '0');
    // 404 is the title of a page not found and not a version. Without this test it would count as
    // newer than version 221.
    if (number <= version || number == 404)
        return 0;
    // A caller that wants only the yes or no may leave the output buffers out.
    if (!text || !textSize || !linkOut || !linkSize)
        return 1;
    cloud_splitVersionMessage(link->message, text, textSize, linkOut, linkSize);
    if (linkOut[0] && !cloud_isServiceAddress(link->base, linkOut)) {
        logWarn("New-version link dropped: not https on the service's host");
        linkOut[0] = '\0';
    }
    return 1;
}

int cloud_readAccountInfo(cloudLink *link, tuple *info)
{
    int n = link->conn ? ipcRecv(link->conn, g_buffer, CLOUD_READ_MAX, nullptr) : -1;
    if (n < 0) {
        logWarn("Could not read from HTTP connection");
        cloud_setFailure(link, CLOUD_CANNOT_READ);
        return -1;
    }
    g_buffer[n] = '\0';
    link->title[0] = link->message[0] = '\0';
    // Fills the title and the fields of info; the message stays empty, so callers have only the
    // title to judge the page by.
    parseReplyTable(g_buffer, link->title, sizeof link->title, info);
    logTrace("Title = %s", link->title);
    return 0;
}

int cloud_readTimeStamp(cloudLink *link, char *stamp)
{
    if (cloud_readPage(link) != 0)
        return -1;
    // Blanks become "+", the form a blank has in a query, so the stamp can later follow
    // "LastSync=" unchanged. "10:15 02" is stored as "10:15+02".
    for (char *p = link->message; *p; p++)
        if (*p == ' ')
            *p = '+';
    if (!cloud_timeStampValid(link->message)) {
        logWarn("Time stamp refused: 1 to %d characters of [0-9A-Za-z:;.+ -] expected", CLOUD_TS_MAX);
        setTexts(link, "Communication Error", "Bad time stamp from Tolvar Cloud");
        return -1;
    }
    // Copied only after the check, so stamp needs CLOUD_TS_MAX + 1 bytes and keeps its old value
    // on every failure.
    memcpy(stamp, link->message, strlen(link->message) + 1);
    return 0;
}

int cloud_readSyncFirst(cloudLink *link, tuple *record, size_t blockSize, syncFixupFn fixup, syncRow **rows)
{
    // Drops what a download that was broken off may have left, which would otherwise be put in
    // front of the new document.
    syncCarryClear(&g_carry);
    return readSyncPieces(link, true, record, blockSize, fixup, rows);
}

int cloud_readSyncMore(cloudLink *link, syncRow **rows)
{
    // Record, block size and fixup are not needed again: they were given to syncParseStart. So
    // cloud_readSyncFirst must have come before, on the same reply.
    return readSyncPieces(link, false, nullptr, 0, nullptr, rows);
}

long cloud_readLabel(cloudLink *link, const unsigned char **bytes)
{
    *bytes = nullptr;
    size_t total = 0;
    bool tooLarge = false, noMemory = false;
    for (;;) {
        // Allows one byte more than the limit, so an image that is too large is noticed and not
        // cut off at the limit. With exactly CLOUD_LABEL_MAX bytes read there is still room for 1,
        // so a full buffer never leads to a read of 0 bytes, which would look like the end.
        size_t want =
            total + CLOUD_READ_MAX > CLOUD_LABEL_MAX + 1 ? CLOUD_LABEL_MAX + 1 : total + CLOUD_READ_MAX;
        if (!tooLarge && !noMemory && !growTo((char **)&g_label, &g_labelCap, want))
            noMemory = true;
        /* Once refused, the rest is read into the request buffer and dropped. */
        bool drop = tooLarge || noMemory;
        char *into = drop ? g_buffer : (char *)g_label + total;
        int room = drop ? CLOUD_READ_MAX : (int)(want - total);
        int n = link->conn ? ipcRecv(link->conn, into, room, nullptr) : -1;
        if (n < 0) {
            logWarn("Could not read from HTTP connection");
            cloud_setFailure(link, CLOUD_CANNOT_READ);
            return n;
        }
        if (n == 0)
            break;
        if (!drop) {
            total += (size_t)n;
            tooLarge = total > CLOUD_LABEL_MAX;
        }
    }
    if (tooLarge || noMemory) {
        if (noMemory)
            logWarn("Out of memory");
        else
            logWarn("Label image refused: larger than %d bytes", CLOUD_LABEL_MAX);
        cloud_setFailure(link, CLOUD_CANNOT_READ);
        return -1;
    }
    *bytes = g_label;
    return (long)total;
}

const char *cloud_requestBuffer(size_t *size)
{
    *size = sizeof g_buffer;
    return g_buffer;
}

void cloud_release(void)
{
    // The connection is not closed here; that is left to cloud_close. The capacities must go to 0
    // together with the pointers, or growTo would report enough room in a buffer that is gone.
    // After this the next read allocates afresh.
    syncParseEnd();
    syncCarryFree(&g_carry);
    free(g_piece);
    g_piece = nullptr;
    g_pieceCap = 0;
    free(g_label);
    g_label = nullptr;
    g_labelCap = 0;
}
