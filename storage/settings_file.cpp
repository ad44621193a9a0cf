/*
 * The settings file in memory and on disk.
 *
 * A list of loaded files (newest first); each holds its sections in the order
 * they were first made, each section its keys likewise.  Every name and value
 * is an own copy.  The disk is reached only by ffLoadFile (read whole, then
 * parsed line by line; a file above FF_MAX_FILE_BYTES is never read) and
 * ffSaveFile (the whole text built in memory, then written to a fresh 0600
 * file beside the target and renamed over it).
 *
 * Invariants: a file id is handed out once (a counter from 1); a loaded file
 * is "changed" from its first stored line on and stays so; nothing read from
 * a file, nor its plain text, is ever logged, and decrypted or formatted text
 * is wiped before its memory is released.
 */
#include "storage/settings_file.h"

#include "framework/log.h"
#include "platform/platform.h"
#include "storage/number_text.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <tomcrypt.h>

LOG_MODULE("file", LOG_ERR | LOG_WARN);

namespace
{

struct ffKey {
    ffKey *next;
    char *keyName;
    char *keyText;
};

struct ffSection {
    char *secName;
    ffKey *keys;
    ffSection *next;
};

struct ffFile {
    char *path;
    ffSection *sections;
    ffFile *next;
    int32_t bChanged;
    int32_t bEncrypted;
    int32_t fileId;
    int32_t bUnreadable; /* it exists but could not be read: never written over */
};

enum {
    FF_TAG_LEN = 16,
    FF_KEY_LEN = 32,
    FF_NONCE_LEN = 16,
    FF_SECTION_NAME_MAX = 207,
};

ffFile *files = nullptr;
int32_t lastFileId = 0;

/* The built-in key and nonce; every build reads only files written with its own. */
const unsigned char builtinKey[FF_KEY_LEN] = {
    0x3a, 0x91, 0x5c, 0x07, 0xe2, 0x4f, 0xb8, 0x16, 0x6d, 0xc3, 0x29, 0x80, 0xf5, 0x1e, 0xa7, 0x42,
    0x0b, 0x64, 0xd9, 0x3e, 0x87, 0x50, 0xcc, 0x1b, 0x72, 0xae, 0x05, 0xf8, 0x39, 0x94, 0x6e, 0xd1,
};
const unsigned char builtinNonce[FF_NONCE_LEN] = {
    0xc4, 0x2d, 0x78, 0x91, 0x0e, 0xb3, 0x5a, 0xf6, 0x47, 0x8c, 0x13, 0xe9, 0x60, 0xa5, 0x3f, 0xd2,
};

/* ---- small helpers ------------------------------------------------------ */

/* ASCII comparison without regard to case; names never depend on the locale. */
bool sameName(const char *a, const char *b)
{
    for (;; a++, b++) {
        unsigned char ca = (unsigned char)*a, cb = (unsigned char)*b;
        if (ca >= 'A' && ca <= 'Z')
            ca = (unsigned char)(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = (unsigned char)(cb - 'A' + 'a');
        if (ca != cb)
            return false;
        if (!ca)
            return true;
    }
}

char *copyText(const char *s, size_t n)
{
    char *c = (char *)malloc(n + 1);
    if (c) {
        memcpy(c, s, n);
        c[n] = '\0';
    }
    return c;
}

/* Clears text that may hold a secret before its memory goes back. */
void wipe(void *p, size_t n)
{
    volatile unsigned char *v = (volatile unsigned char *)p;
    while (n--)
        *v++ = 0;
}

void wipeString(std::string &s)
{
    if (!s.empty())
        wipe(&s[0], s.size());
    s.clear();
}

void freeKey(ffKey *k)
{
    if (k->keyText)
        wipe(k->keyText, strlen(k->keyText));
    free(k->keyText);
    free(k->keyName);
    free(k);
}

template <typename T> void freeList(T *head, void (*freeOne)(T *))
{
    while (head) {
        T *next = head->next;
        freeOne(head);
        head = next;
    }
}

void freeSection(ffSection *s)
{
    freeList(s->keys, freeKey);
    free(s->secName);
    free(s);
}

ffFile *findFile(int id)
{
    for (ffFile *f = files; f; f = f->next)
        if (f->fileId == id)
            return f;
    return nullptr;
}

/* Sections and keys are singly linked lists of named records, kept in the order made. */
template <typename T> T *findNamed(T *head, char *T::*nameField, const char *name)
{
    for (T *item = head; item; item = item->next)
        if (sameName(item->*nameField, name))
            return item;
    return nullptr;
}

template <typename T> T *unlinkNamed(T **head, char *T::*nameField, const char *name)
{
    for (T **p = head; *p; p = &(*p)->next) {
        if (sameName((*p)->*nameField, name)) {
            T *item = *p;
            *p = item->next;
            return item;
        }
    }
    return nullptr;
}

template <typename T> void appendTo(T **head, T *item)
{
    while (*head)
        head = &(*head)->next;
    *head = item;
}

ffSection *findSection(ffFile *f, const char *name)
{
    return findNamed(f->sections, &ffSection::secName, name);
}

ffKey *findKey(ffSection *s, const char *name)
{
    return findNamed(s->keys, &ffKey::keyName, name);
}

ffKey *lookup(int file, const char *section, const char *key)
{
    if (!section || !key)
        return nullptr;
    ffFile *f = findFile(file);
    ffSection *s = f ? findSection(f, section) : nullptr;
    return s ? findKey(s, key) : nullptr;
}

int setText(ffFile *f, const char *section, const char *key, const char *value)
{
    ffSection *s = findSection(f, section);
    if (!s) {
        s = (ffSection *)calloc(1, sizeof *s);
        if (!s || !(s->secName = copyText(section, strlen(section)))) {
            free(s);
            return -1;
        }
        appendTo(&f->sections, s);
    }
    char *text = copyText(value, strlen(value));
    if (!text)
        return -1;
    ffKey *k = findKey(s, key);
    if (!k) {
        k = (ffKey *)calloc(1, sizeof *k);
        if (!k || !(k->keyName = copyText(key, strlen(key)))) {
            free(k);
            free(text);
            return -1;
        }
        appendTo(&s->keys, k);
    } else {
        wipe(k->keyText, strlen(k->keyText));
        free(k->keyText);
    }
    k->keyText = text;
    f->bChanged = 1;
    return 0;
}

/* ---- the text form ------------------------------------------------------ */

void appendEscaped(std::string &out, const char *value)
{
    for (const char *p = value; *p; p++) {
        switch (*p) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: out += *p;
        }
    }
}

/* Undoes appendEscaped; a backslash before any other character stays as it is. */
std::string unescape(const char *p, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++) {
        if (p[i] == '\\' && i + 1 < n && (p[i + 1] == 'n' || p[i + 1] == 'r' || p[i + 1] == '\\')) {
            out += p[i + 1] == 'n' ? '\n' : p[i + 1] == 'r' ? '\r' : '\\';
            i++;
        } else {
            out += p[i];
        }
    }
    return out;
}

std::string formatText(const ffFile *f)
{
    std::string text;
    for (const ffSection *s = f->sections; s; s = s->next) {
        text += '[';
        appendEscaped(text, s->secName);
        text += "]\n";
        for (const ffKey *k = s->keys; k; k = k->next) {
            text += k->keyName;
            text += '=';
            appendEscaped(text, k->keyText);
            text += '\n';
        }
    }
    return text;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

/* One line without its end; `section` is the current section name. */
void parseLine(ffFile *f, std::string &section, const char *line, size_t n)
{
    /* The last "]" closes the name, so a name holding one comes back whole. */
    const char *close = n && line[0] == '[' ? (const char *)memrchr(line, ']', n) : nullptr;
    if (close) {
        section = unescape(line + 1, (size_t)(close - line - 1));
        if (section.size() > (size_t)FF_SECTION_NAME_MAX)
            section.resize(FF_SECTION_NAME_MAX);
        if (section.find('\0') != std::string::npos)
            section.clear();
        return;
    }
    const char *eq = (const char *)memchr(line, '=', n);
    if (!eq)
        return;
    const char *kb = line, *ke = eq, *vb = eq + 1, *ve = line + n;
    while (kb < ke && isBlank(*kb))
        kb++;
    while (ke > kb && isBlank(ke[-1]))
        ke--;
    while (vb < ve && isBlank(*vb))
        vb++;
    while (ve > vb && isBlank(ve[-1]))
        ve--;
    std::string key(kb, (size_t)(ke - kb));
    std::string value = unescape(vb, (size_t)(ve - vb));
    /* A NUL inside a line would cut the name short; such a line is no key. */
    if (key.find('\0') == std::string::npos && value.find('\0') == std::string::npos)
        setText(f, section.c_str(), key.c_str(), value.c_str());
    wipeString(value);
}

/* Lines end at a line feed; a carriage return ends the content of its line. */
void parseText(ffFile *f, const char *text, size_t n)
{
    std::string section;
    size_t pos = 0;
    while (pos < n) {
        const char *line = text + pos;
        const char *lf = (const char *)memchr(line, '\n', n - pos);
        size_t len = lf ? (size_t)(lf - line) : n - pos;
        pos += len + 1;
        const char *cr = (const char *)memchr(line, '\r', len);
        parseLine(f, section, line, cr ? (size_t)(cr - line) : len);
    }
}

void keepAside(const char *path);

/*
 * Reads the whole file into data; false when there is nothing to read.  A
 * file that exists but cannot be opened or read whole (no permission, a
 * folder, a FIFO or a device or a link loop in its place, a read error) is
 * logged and sets *unreadable; the file loaded from it is then never written
 * over.  A file larger than any settings file (FF_MAX_FILE_BYTES) is not read
 * at all: it is logged and, when keepTooLarge is set, kept aside as one that
 * cannot be decrypted is.
 */
bool readWhole(const char *path, std::string &data, int32_t *unreadable, bool keepTooLarge)
{
    int64_t size = 0;
    FILE *in = plat_openRegularForRead(path, &size);
    if (!in) {
        if (errno != ENOENT && errno != ENOTDIR) { /* ENOTDIR: nothing can be at the path */
            logWarn("Cannot read settings file %s: %s", path,
                    errno == EINVAL ? "not a regular file" : strerror(errno));
            *unreadable = 1;
        }
        return false;
    }
    if (size > FF_MAX_FILE_BYTES) {
        fclose(in);
        logWarn("Cannot read settings file %s: larger than %d bytes", path, (int)FF_MAX_FILE_BYTES);
        if (keepTooLarge)
            keepAside(path);
        return false;
    }
    data.reserve((size_t)size);
    char buf[4096];
    size_t got;
    /* The limit holds for a file that grows while it is read, too. */
    while (data.size() <= FF_MAX_FILE_BYTES && (got = fread(buf, 1, sizeof buf, in)) > 0)
        data.append(buf, got);
    int err = ferror(in) ? errno : data.size() > FF_MAX_FILE_BYTES ? EFBIG : 0;
    fclose(in);
    wipe(buf, sizeof buf);
    if (err) {
        logWarn("Cannot read settings file %s: %s", path, strerror(err));
        *unreadable = 1;
        wipeString(data);
        return false;
    }
    return true;
}

/* ---- key, nonce and cipher ---------------------------------------------- */

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* The built-in value, or the override in the environment; false when that is malformed. */
bool secretFromEnv(const char *name, const unsigned char *builtin, unsigned char *out, size_t len)
{
    const char *hex = getenv(name);
    if (!hex) {
        memcpy(out, builtin, len);
        return true;
    }
    if (strlen(hex) != 2 * len) {
        logError("%s must hold %zu hexadecimal digits", name, 2 * len);
        return false;
    }
    for (size_t i = 0; i < len; i++) {
        int hi = hexDigit(hex[2 * i]), lo = hexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            logError("%s must hold %zu hexadecimal digits", name, 2 * len);
            wipe(out, len);
            return false;
        }
        out[i] = (unsigned char)(hi << 4 | lo);
    }
    return true;
}

struct cipherSecrets {
    unsigned char key[FF_KEY_LEN];
    unsigned char nonce[FF_NONCE_LEN];
    cipherSecrets() = default;
    cipherSecrets(const cipherSecrets &) = delete;
    ~cipherSecrets()
    {
        wipe(key, sizeof key);
        wipe(nonce, sizeof nonce);
    }
    bool load()
    {
        return secretFromEnv("CORKLEDGER_SETTINGS_KEY", builtinKey, key, sizeof key) &&
               secretFromEnv("CORKLEDGER_SETTINGS_NONCE", builtinNonce, nonce, sizeof nonce);
    }
};

/* The cipher's index, registering it on first use; -1 on failure. */
int rijndaelIndex(void)
{
    if (register_cipher(&rijndael_desc) == -1) {
        logWarn("Error registering Rijndael");
        return -1;
    }
    return find_cipher("rijndael");
}

/*
 * Puts an unreadable file aside, so the defaults written next do not replace
 * it.  The name is "<path>.bad", or "<path>.bad.2" and on when an earlier one
 * is still there: a file kept aside before is never replaced either.
 */
void keepAside(const char *path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return; /* a folder or a device is nothing to keep */
    enum { MAX_KEPT = 100 };
    std::string bad;
    for (int n = 1; n <= MAX_KEPT; n++) {
        std::string name = std::string(path) + ".bad" + (n > 1 ? "." + std::to_string(n) : "");
        if (!std::filesystem::exists(std::filesystem::symlink_status(name, ec))) {
            bad = name;
            break;
        }
    }
    if (bad.empty()) {
        logWarn("Cannot keep unreadable settings file %s aside: %d files kept already", path, (int)MAX_KEPT);
        return;
    }
    if (rename(path, bad.c_str()) == 0)
        logWarn("Unreadable settings file kept as %s", bad.c_str());
    else
        logWarn("Cannot keep unreadable settings file %s aside: %s", path, strerror(errno));
}

void loadEncrypted(ffFile *f, const cipherSecrets &secrets)
{
    std::string data;
    if (!readWhole(f->path, data, &f->bUnreadable, true))
        return;
    int cipher = rijndaelIndex();
    if (cipher < 0)
        return;
    if (data.size() < FF_TAG_LEN) {
        if (!data.empty())
            keepAside(f->path);
        return;
    }
    size_t ctLen = data.size() - FF_TAG_LEN;
    unsigned char *ct = (unsigned char *)&data[0];
    unsigned char tag[FF_TAG_LEN];
    memcpy(tag, ct + ctLen, FF_TAG_LEN);
    std::string plain(ctLen + 1, '\0');
    int verified = 0;
    int err = eax_decrypt_verify_memory(cipher, secrets.key, FF_KEY_LEN, secrets.nonce, FF_NONCE_LEN, nullptr,
                                        0, ct, ctLen, (unsigned char *)&plain[0], tag, FF_TAG_LEN, &verified);
    if (err != CRYPT_OK) {
        logWarn("Error decrypting: %s", error_to_string(err));
        keepAside(f->path);
    } else if (verified != 1) {
        logWarn("Error with auth tag (%x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x)", tag[0], tag[1],
                tag[2], tag[3], tag[4], tag[5], tag[6], tag[7], tag[8], tag[9], tag[10], tag[11], tag[12],
                tag[13], tag[14], tag[15]);
        keepAside(f->path);
    } else {
        parseText(f, plain.data(), ctLen);
    }
    wipeString(plain);
    wipeString(data);
}

/* The encrypted form of text: ciphertext then tag.  false on a library error. */
bool encryptText(const std::string &text, std::string &out)
{
    cipherSecrets secrets;
    if (!secrets.load())
        return false;
    int cipher = rijndaelIndex();
    if (cipher < 0)
        return false;
    eax_state eax;
    int err = eax_init(&eax, cipher, secrets.key, FF_KEY_LEN, secrets.nonce, FF_NONCE_LEN, nullptr, 0);
    if (err != CRYPT_OK) {
        logWarn("Error eax_init: %s", error_to_string(err));
        return false;
    }
    out.assign(text.size() + FF_TAG_LEN, '\0');
    unsigned char *ct = (unsigned char *)&out[0];
    bool ok = true;
    if (!text.empty() &&
        (err = eax_encrypt(&eax, (const unsigned char *)text.data(), ct, text.size())) != CRYPT_OK) {
        logWarn("Error encrypting: %s", error_to_string(err));
        ok = false;
    }
    unsigned long tagLen = FF_TAG_LEN;
    if (ok && (err = eax_done(&eax, ct + text.size(), &tagLen)) != CRYPT_OK) {
        logWarn("Error eax_done: %s", error_to_string(err));
        ok = false;
    }
    wipe(&eax, sizeof eax);
    return ok && tagLen == FF_TAG_LEN;
}

/* ---- writing ------------------------------------------------------------ */

bool endsWithXml(const char *path)
{
    size_t n = strlen(path);
    return n >= 4 && sameName(path + n - 4, ".xml");
}

/* True for a name that plat_createPrivateFile makes from prefix: the prefix and six letters or digits. */
bool isTempName(const std::string &name, const std::string &prefix)
{
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); i++) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

/* Removes the temporary files that saves of this file killed part-way left in dir. */
void removeStaleTemps(const std::string &dir, const std::string &prefix)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code statEc;
        if (isTempName(name, prefix) &&
            it->symlink_status(statEc).type() == std::filesystem::file_type::regular)
            std::filesystem::remove(it->path(), statEc);
    }
}

/* Writes bytes to a fresh file beside path and renames it over path. */
bool replaceFile(const char *path, const std::string &bytes)
{
    const char *slash = strrchr(path, '/');
    std::string dir =
        slash ? std::string(path, slash == path ? 1 : (size_t)(slash - path)) : std::string(".");
    std::string prefix = std::string(".") + (slash ? slash + 1 : path) + ".";
    removeStaleTemps(dir, prefix);
    char tmp[4200];
    FILE *out = plat_createPrivateFile(dir.c_str(), prefix.c_str(), tmp, sizeof tmp);
    if (!out) {
        logWarn("Cannot save settings file %s: %s", path, strerror(errno));
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && plat_syncFile(out) == 0;
    if (!ok)
        logWarn("Error writing: %s", strerror(errno));
    if (fclose(out) != 0 && ok) {
        logWarn("Error writing: %s", strerror(errno));
        ok = false;
    }
    if (ok && rename(tmp, path) != 0) {
        logWarn("Error writing: %s", strerror(errno));
        ok = false;
    }
    if (!ok)
        remove(tmp);
    return ok;
}

ffFile *newFile(const char *path, int encrypted)
{
    ffFile *f = (ffFile *)calloc(1, sizeof *f);
    if (!f || !(f->path = copyText(path, strlen(path)))) {
        free(f);
        return nullptr;
    }
    f->bEncrypted = encrypted ? 1 : 0;
    f->fileId = ++lastFileId;
    f->next = files;
    files = f;
    return f;
}

/* Reads the plain file at path into f; unreadable is set when that file exists but cannot be read, and a
 * file too large to be settings is kept aside when keepTooLarge is set. */
bool readPlain(ffFile *f, const char *path, int32_t *unreadable, bool keepTooLarge)
{
    std::string data;
    if (!readWhole(path, data, unreadable, keepTooLarge))
        return false;
    parseText(f, data.data(), data.size());
    wipeString(data);
    return true;
}

template <typename T> int setNumber(int file, const char *section, const char *key, const char *fmt, T value)
{
    char text[64];
    snprintf(text, sizeof text, fmt, value);
    return ffSetString(file, section, key, text);
}

} // namespace

/* ---- the module's interface ---------------------------------------------- */

int ffLoadFile(const char *path, int encrypted)
{
    if (!path) {
        logWarn("Null path");
        return 0;
    }
    for (ffFile *f = files; f; f = f->next)
        if (strcmp(f->path, path) == 0)
            return f->fileId;
    cipherSecrets secrets;
    if (encrypted && !secrets.load())
        return 0;
    ffFile *f = newFile(path, encrypted);
    if (!f)
        return 0;
    try {
        if (encrypted)
            loadEncrypted(f, secrets);
        else
            readPlain(f, path, &f->bUnreadable, true);
    } catch (const std::bad_alloc &) {
        /* A file too big for memory loads as far as it got, like an unreadable one. */
        logWarn("Cannot malloc pt, (errno = %s)", strerror(ENOMEM));
    }
    return f->fileId;
}

int ffSaveFile(int file)
{
    ffFile *f = findFile(file);
    if (!f || !f->bChanged)
        return -1;
    if (f->bUnreadable) {
        logWarn("Settings file %s could not be read: it is not written over", f->path);
        return -1;
    }
    std::string oldXml;
    if (endsWithXml(f->path)) {
        /* From now on the file is kept under ".cfg"; the ".xml" goes once that is written. */
        oldXml = f->path;
        strcpy(f->path + strlen(f->path) - 4, ".cfg");
    }
    bool ok = false;
    std::string text;
    try {
        text = formatText(f);
        if (f->bEncrypted) {
            std::string bytes;
            ok = encryptText(text, bytes) && replaceFile(f->path, bytes);
        } else {
            ok = replaceFile(f->path, text);
        }
    } catch (const std::bad_alloc &) {
        logWarn("Cannot malloc ct, (errno = %s)", strerror(ENOMEM));
    }
    wipeString(text);
    if (!ok)
        return -1;
    if (!oldXml.empty())
        remove(oldXml.c_str());
    return 0;
}

int ffFreeFile(int file)
{
    for (ffFile **pf = &files; *pf; pf = &(*pf)->next) {
        ffFile *f = *pf;
        if (f->fileId != file)
            continue;
        *pf = f->next;
        freeList(f->sections, freeSection);
        free(f->path);
        free(f);
        break;
    }
    return 0;
}

int ffSetString(int file, const char *section, const char *key, const char *value)
{
    ffFile *f = findFile(file);
    if (!f || !section || !key || !value)
        return -1;
    return setText(f, section, key, value);
}

int ffSetInt(int file, const char *section, const char *key, int value)
{
    return setNumber(file, section, key, "%d", value);
}

int ffSetInt64(int file, const char *section, const char *key, long long value)
{
    return setNumber(file, section, key, "%lld", value);
}

int ffSetFloat(int file, const char *section, const char *key, float value)
{
    char text[NUM_TEXT_SIZE];
    if (numText_float(text, sizeof text, value) < 0)
        return -1;
    return ffSetString(file, section, key, text);
}

int ffFileChanged(int file)
{
    ffFile *f = findFile(file);
    return f ? (f->bChanged ? 1 : 0) : -1;
}

int ffSectionExists(int file, const char *section)
{
    ffFile *f = findFile(file);
    return f && section && findSection(f, section) ? 1 : 0;
}

int ffDeleteSection(int file, const char *section)
{
    ffFile *f = findFile(file);
    ffSection *s = f && section ? unlinkNamed(&f->sections, &ffSection::secName, section) : nullptr;
    if (!s)
        return -1;
    freeSection(s);
    f->bChanged = 1;
    return 0;
}

int ffDeleteKey(int file, const char *section, const char *key)
{
    ffFile *f = findFile(file);
    ffSection *s = f && section ? findSection(f, section) : nullptr;
    ffKey *k = s && key ? unlinkNamed(&s->keys, &ffKey::keyName, key) : nullptr;
    if (!k)
        return -1;
    freeKey(k);
    f->bChanged = 1;
    return 0;
}

const char *ffGetString(int file, const char *section, const char *key, const char *def)
{
    logTrace("Key = %s", key ? key : "(null)");
    ffKey *k = lookup(file, section, key);
    return k ? k->keyText : def;
}

int ffGetInt(int file, const char *section, const char *key, int def)
{
    const char *text = ffGetString(file, section, key, "");
    return *text ? (int)strtol(text, nullptr, 0) : def;
}

long long ffGetInt64(int file, const char *section, const char *key, long long def)
{
    const char *text = ffGetString(file, section, key, "");
    return *text ? strtoll(text, nullptr, 0) : def;
}

float ffGetFloat(int file, const char *section, const char *key, float def)
{
    const char *text = ffGetString(file, section, key, "");
    if (!*text)
        return def;
    /* Read in the C locale: blanks, an optional sign, then the number. */
    while (isBlank(*text) || *text == '\n')
        text++;
    if (*text == '+')
        text++;
    float value = 0.0f;
    std::from_chars(text, text + strlen(text), value);
    return value;
}

int ffGetEnum(int file, const char *section, const char *key, int def, const char *const *words)
{
    ffKey *k = lookup(file, section, key);
    if (!k || !words)
        return def;
    for (int i = 0; words[i]; i++)
        if (sameName(words[i], k->keyText))
            return i;
    return def;
}

int ffGetBool(int file, const char *section, const char *key, int def)
{
    static const char *const words[] = {"0",  "off", "no",     "disable", "false", "1",
                                        "on", "yes", "enable", "true",    nullptr};
    int pos = ffGetEnum(file, section, key, -1, words);
    return pos < 0 ? def : pos >= 5;
}

int ffSectionInfo(int file, int *longest)
{
    ffFile *f = findFile(file);
    if (!f)
        return -1;
    int count = 0;
    size_t maxLen = 0;
    for (ffSection *s = f->sections; s; s = s->next, count++)
        if (strlen(s->secName) > maxLen)
            maxLen = strlen(s->secName);
    if (longest)
        *longest = (int)maxLen;
    return count;
}

const char *ffSectionName(int file, int position)
{
    ffFile *f = findFile(file);
    if (!f || position < 0)
        return nullptr;
    ffSection *s = f->sections;
    while (s && position--)
        s = s->next;
    return s ? s->secName : nullptr;
}

int ffMergeFile(const char *path, const char *otherPath)
{
    int id = ffLoadFile(path, 0);
    ffFile *f = findFile(id);
    if (f && otherPath) {
        int32_t otherUnreadable = 0; /* says nothing about the file it is merged into */
        readPlain(f, otherPath, &otherUnreadable, false);
    }
    return id;
}
