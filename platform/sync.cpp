/*
 * Mutexes, the recursive lock with its exclusive mode, and counting
 * semaphores.
 *
 * The recursive lock is a mutex and a condition variable around an owner and a
 * count rather than a PTHREAD_MUTEX_RECURSIVE mutex, because its exclusive
 * hold is not counted: any number of exclusive locks by the owner end with
 * one exclusive unlock.  Only the owner may end it (the drawer's exclusive
 * lock and unlock both run on the GUI thread); an unlock from any other
 * thread is refused, or a third thread could get in while the owner draws.
 *
 * The semaphore is a count under a mutex and a condition variable that waits
 * on the monotonic clock, not a sem_t: ThreadSanitizer does not know
 * sem_clockwait, so the ordering a timed wait gives (a start-up handshake,
 * a reply) would be invisible to it and show up as false races.
 */
#include "platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <pthread.h>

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
        if (!l->exclusive || l->owner != self) {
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
    pthread_mutex_t m;
    pthread_cond_t posted; /* on CLOCK_MONOTONIC */
    unsigned count;
};

plat_sem *plat_semCreate(unsigned initial)
{
    plat_sem *s = (plat_sem *)calloc(1, sizeof *s);
    if (!s)
        return nullptr;
    pthread_condattr_t attr;
    bool attrMade = pthread_condattr_init(&attr) == 0;
    bool ok = attrMade && pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0;
    bool mutexMade = ok && pthread_mutex_init(&s->m, nullptr) == 0;
    bool condMade = mutexMade && pthread_cond_init(&s->posted, &attr) == 0;
    if (attrMade)
        pthread_condattr_destroy(&attr);
    if (!condMade) {
        if (mutexMade)
            pthread_mutex_destroy(&s->m);
        free(s);
        return nullptr;
    }
    s->count = initial;
    return s;
}

int plat_semPost(plat_sem *s)
{
    if (!s) {
        errno = EINVAL;
        return -1;
    }
    pthread_mutex_lock(&s->m);
    if (s->count == UINT_MAX) {
        pthread_mutex_unlock(&s->m);
        errno = EOVERFLOW;
        return -1;
    }
    s->count++;
    pthread_cond_signal(&s->posted);
    pthread_mutex_unlock(&s->m);
    return 0;
}

int plat_semWait(plat_sem *s)
{
    return plat_semTimedWait(s, -1);
}

int plat_semTimedWait(plat_sem *s, int timeoutMs)
{
    if (!s) {
        errno = EINVAL;
        return -1;
    }
    struct timespec until;
    if (timeoutMs >= 0) {
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += timeoutMs / 1000;
        until.tv_nsec += (long)(timeoutMs % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000L;
        }
    }
    int rc = 0;
    pthread_mutex_lock(&s->m);
    while (s->count == 0 && rc == 0)
        rc = timeoutMs < 0 ? pthread_cond_wait(&s->posted, &s->m)
                           : pthread_cond_timedwait(&s->posted, &s->m, &until);
    int result;
    if (s->count > 0) { /* taken, even when the time ran out just as it came */
        s->count--;
        result = 0;
    } else if (rc == ETIMEDOUT) {
        result = 1;
    } else {
        errno = rc;
        result = -1;
    }
    pthread_mutex_unlock(&s->m);
    return result;
}

void plat_semDestroy(plat_sem *s)
{
    if (!s)
        return;
    pthread_cond_destroy(&s->posted);
    pthread_mutex_destroy(&s->m);
    free(s);
}
