/* Threads and the monotonic clock over POSIX. */
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

// Wraps POSIX time, thread, signal and process calls; a thread handle is heap memory that creation
// allocates and the join frees, so it can be joined only once.
struct plat_thread {
    pthread_t id;
};

int64_t plat_monotonicMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void plat_sleepMs(int ms)
{
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    // An interrupted nanosleep leaves the remaining time in ts, so the retry does not restart the
    // full wait.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

void plat_ignoreSigpipe(void)
{
    signal(SIGPIPE, SIG_IGN);
}

plat_thread *plat_threadCreate(plat_threadFn fn, void *arg)
{
    plat_thread *t = (plat_thread *)malloc(sizeof *t);
    if (!t)
        return nullptr;
    int rc = pthread_create(&t->id, nullptr, fn, arg);
    if (rc != 0) {
        free(t);
        // pthread_create returns its error code rather than setting errno; storing it after free
        // keeps free from overwriting it.
        errno = rc;
        return nullptr;
    }
    return t;
}

int plat_threadJoin(plat_thread *thread, void **result)
{
    if (!thread)
        return -1;
    void *r = nullptr;
    int rc = pthread_join(thread->id, &r);
    // Freed even when the join fails, so the caller must not retry with this handle.
    free(thread);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    if (result)
        *result = r;
    return 0;
}

uint64_t plat_threadId(void)
{
    return (uint64_t)pthread_self();
}

int plat_pid(void)
{
    return (int)getpid();
}
