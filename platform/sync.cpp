/*
 * Mutexes, the recursive lock with its exclusive mode, and counting
 * semaphores.
 *
 * The recursive lock is a mutex and a condition variable around an owner and a
 * count rather than a PTHREAD_MUTEX_RECURSIVE mutex, because its exclusive
 * mode may be ended by a thread other than the one that took it (the drawer's
 * exclusive unlock can run after the main thread returned to its loop).
 */
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <semaphore.h>

struct plat_mutex {
    pthread_mutex_t m;
};

plat_mutex *plat_mutexCreate(void)
{
    plat_mutex *m = (plat_mutex *)malloc(sizeof *m);
    if (!m)
        return nullptr;
    if (pthread_mutex_init(&m->m, nullptr) != 0) {
        free(m);
        return nullptr;
    }
    return m;
}

int plat_mutexLock(plat_mutex *m)
{
    if (!m)
        return -1;
    int rc = pthread_mutex_lock(&m->m);
    if (rc) {
        errno = rc;
        return -1;
    }
    return 0;
}

int plat_mutexUnlock(plat_mutex *m)
{
    if (!m)
        return -1;
    int rc = pthread_mutex_unlock(&m->m);
    if (rc) {
        errno = rc;
        return -1;
    }
    return 0;
}

void plat_mutexDestroy(plat_mutex *m)
{
    if (!m)
        return;
    pthread_mutex_destroy(&m->m);
    free(m);
}

/* ---- recursive lock ---------------------------------------------------- */

struct plat_rlock {
    pthread_mutex_t m;
    pthread_cond_t freed;
    int held;       /* holds of the owner, exclusive one included */
    uint64_t owner; /* valid while held > 0 */
    int exclusive;  /* the owner took the exclusive mode */
};

plat_rlock *plat_rlockCreate(void)
{
    plat_rlock *l = (plat_rlock *)calloc(1, sizeof *l);
    if (!l)
        return nullptr;
    if (pthread_mutex_init(&l->m, nullptr) != 0) {
        free(l);
        return nullptr;
    }
    if (pthread_cond_init(&l->freed, nullptr) != 0) {
        pthread_mutex_destroy(&l->m);
        free(l);
        return nullptr;
    }
    return l;
}

int plat_rlockLock(plat_rlock *l, int exclusive)
{
    if (!l) {
        errno = EINVAL;
        return -1;
    }
    uint64_t self = plat_threadId();
    pthread_mutex_lock(&l->m);
    if (exclusive && l->exclusive && l->owner == self) {
        pthread_mutex_unlock(&l->m);
        return 1;
    }
    while (l->held > 0 && l->owner != self)
        pthread_cond_wait(&l->freed, &l->m);
    l->owner = self;
    l->held++;
    if (exclusive)
        l->exclusive = 1;
    pthread_mutex_unlock(&l->m);
    return 0;
}

int plat_rlockUnlock(plat_rlock *l, int exclusive)
{
    if (!l) {
        errno = EINVAL;
        return -1;
    }
    uint64_t self = plat_threadId();
    int rc = 0;
    pthread_mutex_lock(&l->m);
    if (exclusive) {
        if (!l->exclusive) {
            errno = EPERM;
            rc = -1;
        } else {
            l->exclusive = 0;
            l->held--;
        }
    } else if (l->held == 0 || l->owner != self) {
        errno = EPERM;
        rc = -1;
    } else {
        l->held--;
    }
    if (rc == 0 && l->held == 0)
        pthread_cond_broadcast(&l->freed);
    pthread_mutex_unlock(&l->m);
    return rc;
}

int plat_rlockIsExclusive(plat_rlock *l)
{
    if (!l)
        return 0;
    pthread_mutex_lock(&l->m);
    int ex = l->exclusive;
    pthread_mutex_unlock(&l->m);
    return ex;
}

void plat_rlockDestroy(plat_rlock *l)
{
    if (!l)
        return;
    pthread_cond_destroy(&l->freed);
    pthread_mutex_destroy(&l->m);
    free(l);
}

/* ---- semaphores -------------------------------------------------------- */

struct plat_sem {
    sem_t s;
};

plat_sem *plat_semCreate(unsigned initial)
{
    plat_sem *s = (plat_sem *)malloc(sizeof *s);
    if (!s)
        return nullptr;
    if (sem_init(&s->s, 0, initial) != 0) {
        free(s);
        return nullptr;
    }
    return s;
}

int plat_semPost(plat_sem *s)
{
    return s ? sem_post(&s->s) : -1;
}

int plat_semWait(plat_sem *s)
{
    if (!s)
        return -1;
    int rc;
    while ((rc = sem_wait(&s->s)) == -1 && errno == EINTR) {
    }
    return rc;
}

int plat_semTimedWait(plat_sem *s, int timeoutMs)
{
    if (!s)
        return -1;
    if (timeoutMs < 0)
        return plat_semWait(s);
    /* sem_clockwait keeps the wait on the monotonic clock. */
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += timeoutMs / 1000;
    until.tv_nsec += (long)(timeoutMs % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    int rc;
    while ((rc = sem_clockwait(&s->s, CLOCK_MONOTONIC, &until)) == -1 && errno == EINTR) {
    }
    if (rc == 0)
        return 0;
    return errno == ETIMEDOUT ? 1 : -1;
}

void plat_semDestroy(plat_sem *s)
{
    if (!s)
        return;
    sem_destroy(&s->s);
    free(s);
}
