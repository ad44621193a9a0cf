/*
 * Starting programs by argument vector (posix_spawn, never a shell),
 * waiting for them with a time limit, polling them and killing them.
 */
#include "platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Children are started with posix_spawn and stand behind a heap handle that holds only the pid.
// The handle and the unreaped child belong together: whichever of wait, poll or kill reaps the
// child also frees the handle, so a caller must drop it then, while a poll that finds the child
// running leaves it valid. Detached starts hand out no handle, because a short-lived middle
// process takes the program's parentage. The lookup on PATH yields the absolute path that the
// starters insist on.
extern char **environ;

struct plat_process {
    pid_t pid;
};

int plat_processId(const plat_process *p)
{
    return p ? (int)p->pid : -1;
}

static int spawn(const char *path, char *const argv[], const char *stdoutPath, pid_t *pid,
                 bool closeOthers = false)
{
    if (!path || path[0] != '/' || !argv || !argv[0]) {
        errno = EINVAL;
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened in the child as descriptor 1, so the caller's own standard output is not touched.
    if (stdoutPath)
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Closes descriptor 3 and up in the child and leaves 0, 1 and 2.
    if (closeOthers)
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    int rc = posix_spawn(pid, path, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number, so it is copied to errno for callers.
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

// Exit code 7 gives 7; a child ended by SIGKILL (9) gives 128 + 9 = 137.
static int decodeStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

plat_process *plat_processStart(const char *path, char *const argv[], const char *stdoutPath)
{
    pid_t pid;
    if (spawn(path, argv, stdoutPath, &pid) != 0)
        return nullptr;
    plat_process *p = (plat_process *)malloc(sizeof *p);
    // Without a handle nobody could reap the child later, so it is ended here.
    if (!p) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return nullptr;
    }
    p->pid = pid;
    return p;
}

int plat_processWait(plat_process *p, int timeoutMs, int *exitCode)
{
    if (!p) {
        errno = EINVAL;
        return -1;
    }
    // With no limit the deadline is never consulted, since waitpid itself blocks.
    int64_t deadline = plat_monotonicMs() + (timeoutMs < 0 ? 0 : timeoutMs);
    int status = 0;
    int sleepMs = 1;
    for (;;) {
        pid_t r = waitpid(p->pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (r == p->pid) {
            if (exitCode)
                *exitCode = decodeStatus(status);
            free(p);
            return 0;
        }
        if (r == -1 && errno != EINTR)
            return -1;
        // The child is looked at before the clock, so a limit of 0 still reports one that has
        // already ended.
        if (timeoutMs >= 0 && plat_monotonicMs() >= deadline) {
            kill(p->pid, SIGKILL);
            while (waitpid(p->pid, &status, 0) == -1 && errno == EINTR) {
            }
            if (exitCode)
                *exitCode = decodeStatus(status);
            free(p);
            return 1;
        }
        if (timeoutMs >= 0) {
            plat_sleepMs(sleepMs);
            // The pauses run 1, 2, 4, 8, 16, 32 ms and then stay at 32: short commands are noticed
            // quickly, long ones cost little polling.
            if (sleepMs < 20)
                sleepMs *= 2;
        }
    }
}

int plat_processPoll(plat_process *p, int *exitCode)
{
    if (!p) {
        errno = EINVAL;
        return -1;
    }
    int status = 0;
    pid_t r;
    while ((r = waitpid(p->pid, &status, WNOHANG)) == -1 && errno == EINTR) {
    }
    if (r == 0)
        return 1;
    if (r != p->pid)
        return -1;
    if (exitCode)
        *exitCode = decodeStatus(status);
    free(p);
    return 0;
}

void plat_processKill(plat_process *p)
{
    if (!p)
        return;
    kill(p->pid, SIGKILL);
    int status = 0;
    while (waitpid(p->pid, &status, 0) == -1 && errno == EINTR) {
    }
    free(p);
}

static int spawnDetached(const char *path, char *const argv[], bool closeOthers)
{
    /* Double start: the intermediate child is reaped at once, so the program
     * never becomes a zombie of ours. */
    if (!path || path[0] != '/' || !argv || !argv[0]) {
        errno = EINVAL;
        return -1;
    }
    // Checked in the caller's process, where errno survives; a failure in the middle process comes
    // back only as exit status 127.
    if (access(path, X_OK) != 0)
        return -1;
    pid_t mid = fork();
    if (mid < 0)
        return -1;
    if (mid == 0) {
        setsid();
        pid_t pid;
        // _exit skips the exit handlers and stdio buffers copied from the parent by fork, which
        // would otherwise run or be written twice.
        _exit(spawn(path, argv, nullptr, &pid, closeOthers) == 0 ? 0 : 127);
    }
    int status = 0;
    while (waitpid(mid, &status, 0) == -1 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

int plat_processSpawnDetached(const char *path, char *const argv[])
{
    return spawnDetached(path, argv, false);
}

int plat_processSpawnClean(const char *path, char *const argv[])
{
    return spawnDetached(path, argv, true);
}

int plat_findProgram(const char *name, char *buf, size_t len)
{
    if (!name || !*name || !buf)
        return -1;
    struct stat st;
    if (strchr(name, '/')) {
        /* Taken as it is, when it is absolute and names a program (a folder is searchable, not runnable). */
        if (name[0] != '/' || stat(name, &st) != 0 || !S_ISREG(st.st_mode) || access(name, X_OK) != 0 ||
            strlen(name) >= len)
            return -1;
        strcpy(buf, name);
        return 0;
    }
    const char *path = getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // For "/a:/b" (size 5) start goes 0, 3, 6 and the loop ends.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/')
            continue; /* relative PATH entries would search the working directory */
        std::string full = dir + "/" + name;
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) {
            // The first match decides: when it does not fit, later folders are not tried.
            if (full.size() >= len)
                return -1;
            strcpy(buf, full.c_str());
            return 0;
        }
    }
    return -1;
}

int plat_selfExecutable(char *buf, size_t len)
{
    if (!buf || len == 0)
        return -1;
    ssize_t n = readlink("/proc/self/exe", buf, len - 1);
    // readlink cuts silently and adds no terminator, so a result that fills the space counts as
    // cut; with len 16 at most 14 characters pass.
    if (n <= 0 || (size_t)n >= len - 1)
        return -1;
    buf[n] = '\0';
    return 0;
}
