/* Home and temporary directories, private work folders. */
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Locates the home and temporary directories, creates private folders and files, and opens regular
// files as stdio streams. Paths go back through caller buffers via this helper, which copies a
// string whole with its terminator or not at all: "/tmp" needs a len of at least 5. The openers
// inspect the descriptor they already hold, not the path, so the file checked is the file used. A
// returned stream belongs to the caller.
static int copyOut(const char *value, char *buf, size_t len)
{
    if (!value || !buf)
        return -1;
    size_t n = strlen(value);
    if (n >= len) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(buf, value, n + 1);
    return 0;
}

int plat_homeDir(char *buf, size_t len)
{
    const char *home = getenv("HOME");
    // An empty HOME counts as unset and falls through to the password database.
    if (home && *home)
        return copyOut(home, buf, len);
    struct passwd pw, *found = nullptr;
    char scratch[4096];
    // getpwuid_r returns 0 even when the user has no entry, hence the test of found. pw_dir points
    // into scratch, so it must be copied out before returning.
    if (getpwuid_r(getuid(), &pw, scratch, sizeof scratch, &found) != 0 || !found || !pw.pw_dir)
        return -1;
    return copyOut(pw.pw_dir, buf, len);
}

int plat_tempDir(char *buf, size_t len)
{
    const char *tmp = getenv("TMPDIR");
    // A relative TMPDIR is ignored, since its meaning would shift with the working directory.
    if (tmp && tmp[0] == '/')
        return copyOut(tmp, buf, len);
    return copyOut("/tmp", buf, len);
}

int plat_makePrivateDir(const char *prefix, char *buf, size_t len)
{
    char tmp[4096];
    if (plat_tempDir(tmp, sizeof tmp) != 0)
        return -1;
    char templ[4200];
    int n = snprintf(templ, sizeof templ, "%s/%s.XXXXXX", tmp, prefix ? prefix : "corkLedger");
    if (n < 0 || (size_t)n >= sizeof templ)
        return -1;
    if (!mkdtemp(templ)) /* mkdtemp makes the folder with mode 0700 */
        return -1;
    return copyOut(templ, buf, len);
}

// stat follows symbolic links, so a dangling link counts as absent.
int plat_fileExists(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0;
}

int plat_isDirectory(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

// Creates each missing level in turn: "/a/b" makes "/a", then "/a/b". Existing folders keep their
// mode.
int plat_makeDirs(const char *path)
{
    if (!path || !*path)
        return -1;
    std::string part;
    for (const char *c = path; *c; c++) {
        part += *c;
        if ((c[1] == '/' || c[1] == '\0') && part != "/" && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return -1;
    }
    struct stat st;
    // EEXIST is also what mkdir gives for a plain file, so only this last check proves that the
    // path is a directory.
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

FILE *plat_openForWriteNoFollow(const char *path)
{
    if (!path || !*path)
        return nullptr;
    // O_TRUNC is left out so that nothing is emptied before the type check below. O_NOFOLLOW
    // refuses a link only as the last path component, and O_NONBLOCK makes a FIFO without a reader
    // fail rather than hang. Mode 0600 applies only to a newly created file.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // Once the file is known to be regular it is emptied and put back into blocking mode for
    // stdio.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "wb");
    if (!f)
        close(fd);
    return f;
}

// On failure errno tells a directory (EISDIR) from another non-regular file (EINVAL). The size is
// the one seen at opening and may change later.
FILE *plat_openRegularForRead(const char *path, int64_t *size)
{
    if (!path || !*path) {
        errno = ENOENT;
        return nullptr;
    }
    /* Without O_NONBLOCK, opening a FIFO waits for a writer that may never come. */
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        err = errno;
    FILE *f = err ? nullptr : fdopen(fd, "rb");
    if (!f) {
        err = err ? err : errno;
        close(fd);
        errno = err;
        return nullptr;
    }
    if (size)
        *size = (int64_t)st.st_size;
    return f;
}

FILE *plat_createPrivateFile(const char *dir, const char *prefix, char *buf, size_t len)
{
    if (!dir || !buf)
        return nullptr;
    char templ[4200];
    int n = snprintf(templ, sizeof templ, "%s/%sXXXXXX", dir, prefix ? prefix : "");
    // The length is checked before creation, so no file is made whose name would not fit. For
    // "/tmp" and "ab" n is 13, so len must be at least 14.
    if (n < 0 || (size_t)n >= sizeof templ || (size_t)n >= len) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    int fd = mkostemp(templ, O_CLOEXEC); /* mkostemp makes the file with mode 0600 */
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        int err = errno;
        close(fd);
        // Without a stream the caller never learns the name, so the new file is removed here.
        unlink(templ);
        errno = err;
        return nullptr;
    }
    memcpy(buf, templ, (size_t)n + 1);
    return f;
}

int plat_syncFile(FILE *f)
{
    // fflush must come first: fsync only covers data that has already left the stdio buffer for
    // the kernel.
    if (!f || fflush(f) != 0)
        return -1;
    return fsync(fileno(f));
}
