/*
 * The platform layer: everything that stands in for an operating-system
 * interface, behind a small C-style API.  Nothing outside this folder includes
 * a POSIX header for threads, locks, sockets, processes or directories.
 *
 * Conventions: 0 (or a handle / count) for success, -1 for failure with errno
 * left as the system set it.  Times are milliseconds on the monotonic clock.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

/* ---- clock ------------------------------------------------------------ */
int64_t plat_monotonicMs(void);
void plat_sleepMs(int ms);

/* Ignore SIGPIPE for the process; sends use MSG_NOSIGNAL as well. Idempotent. */
void plat_ignoreSigpipe(void);

/* ---- threads ---------------------------------------------------------- */
typedef struct plat_thread plat_thread;
typedef void *(*plat_threadFn)(void *arg);

/* Starts fn(arg) on a new thread; NULL on failure. */
plat_thread *plat_threadCreate(plat_threadFn fn, void *arg);
/* Waits for the thread to end and frees the handle; fn's result in *result. */
int plat_threadJoin(plat_thread *thread, void **result);
/* An id for the calling thread, comparable with ==. */
uint64_t plat_threadId(void);

/* ---- mutex (not recursive) -------------------------------------------- */
typedef struct plat_mutex plat_mutex;
plat_mutex *plat_mutexCreate(void);
int plat_mutexLock(plat_mutex *m);
int plat_mutexUnlock(plat_mutex *m);
void plat_mutexDestroy(plat_mutex *m);

/*
 * ---- recursive lock with an exclusive mode -----------------------------
 * A holder may lock again and then unlocks as many times.  An exclusive lock
 * by the thread that already holds the exclusive mode returns at once and is
 * not counted; any other thread waits for the lock and then becomes the
 * exclusive owner.  An exclusive unlock by the owner clears the mode and
 * releases its exclusive hold; from any other thread it is refused (EPERM).
 */
typedef struct plat_rlock plat_rlock;
plat_rlock *plat_rlockCreate(void);
/* 0 on success; 1 when the caller already had the exclusive mode (not counted). */
int plat_rlockLock(plat_rlock *l, int exclusive);
/* 0 on success; -1 (EPERM) when the caller holds nothing of that kind. */
int plat_rlockUnlock(plat_rlock *l, int exclusive);
/* Nonzero while some thread holds the exclusive mode. */
int plat_rlockIsExclusive(plat_rlock *l);
void plat_rlockDestroy(plat_rlock *l);

/* ---- counting semaphore (waits on the monotonic clock) ----------------- */
typedef struct plat_sem plat_sem;
plat_sem *plat_semCreate(unsigned initial);
int plat_semPost(plat_sem *s);
int plat_semWait(plat_sem *s);
/* 0 when taken, 1 on time-out, -1 on error. */
int plat_semTimedWait(plat_sem *s, int timeoutMs);
void plat_semDestroy(plat_sem *s);

/* ---- wake-up pipes ------------------------------------------------------ */
/*
 * A pipe inside the process (fds[0] reads, fds[1] writes; close-on-exec)
 * that holds at least `capacity` bytes.  Small writes are packed into the
 * pipe's pages, so it holds capacity / 4 four-byte wake-ups whatever the
 * system's socket-buffer limits (a local socket pair charges every small
 * write as a whole buffer).  -1 when the pipe cannot be made that big.
 * SIGPIPE is ignored for the process.
 */
int plat_wakePipe(int fds[2], size_t capacity);
/* write()/read() on any descriptor, retried on EINTR. -1 with errno set. */
long plat_writeFd(int fd, const void *buf, size_t len);
long plat_readFd(int fd, void *buf, size_t len);

/* ---- sockets ---------------------------------------------------------- */
/* A connected pair of local stream sockets (AF_UNIX); close-on-exec. */
int plat_socketPair(int fds[2]);
int plat_setNonBlocking(int fd);
/* send() with MSG_NOSIGNAL and recv(); retried on EINTR. -1 with errno set. */
long plat_send(int fd, const void *buf, size_t len);
long plat_recv(int fd, void *buf, size_t len);
/* Closes a socket or a pipe end. */
void plat_closeSocket(int fd);
/* errno of the last failed call, and whether it only means "try again". */
int plat_lastError(void);
int plat_wouldBlock(int err);

/*
 * Waits until one of fds[0..count) is readable, at most timeoutMs (-1: no
 * limit).  Retried on EINTR with the remaining time.  Returns the number of
 * readable descriptors (0 on time-out) and sets bit i of *readyMask for
 * fds[i]; count is at most 32.  -1 on error.
 */
int plat_waitReadable(const int *fds, int count, int timeoutMs, uint32_t *readyMask);

/* Datagram sockets on IPv4.  addresses are host byte order. */
int plat_udpOpen(uint32_t bindAddr, uint16_t port, int broadcast);
long plat_udpSendTo(int fd, const void *buf, size_t len, uint32_t addr, uint16_t port);
long plat_udpRecvFrom(int fd, void *buf, size_t len, uint32_t *addr, uint16_t *port);
/* The port a socket is bound to, or -1. */
int plat_socketPort(int fd);
/* Connects a datagram socket to one peer (host byte order). */
int plat_udpConnect(int fd, uint32_t addr, uint16_t port);
/* The pending error of a socket (SO_ERROR), 0 when none; -1 if it can't be read. */
int plat_socketError(int fd);

/* ---- processes -------------------------------------------------------- */
typedef struct plat_process plat_process;
/*
 * Starts the program at the absolute path `path` with argv (argv[0] first,
 * NULL-terminated), never through a shell.  stdoutPath, when not NULL, takes
 * the child's standard output (created 0600).  NULL on failure, including a
 * relative path or a program that cannot be executed.
 */
plat_process *plat_processStart(const char *path, char *const argv[], const char *stdoutPath);
/*
 * Waits at most timeoutMs (-1: no limit).  0 with *exitCode when it ended
 * (128 + signal when killed by one); 1 when the time ran out, in which case the
 * child has been killed and reaped.  The handle is freed unless -1 is returned.
 */
int plat_processWait(plat_process *p, int timeoutMs, int *exitCode);
/* Looks without waiting: 0 with *exitCode when it ended (the handle is then
 * freed), 1 while it runs, -1 on an error (the handle is kept). */
int plat_processPoll(plat_process *p, int *exitCode);
/* Kills the child, reaps it and frees the handle. */
void plat_processKill(plat_process *p);
/* The child's process id (until the handle is freed). */
int plat_processId(const plat_process *p);
/* Starts a detached program that is never waited for (browser, restart). */
int plat_processSpawnDetached(const char *path, char *const argv[]);
/* The same, with no descriptor inherited but standard input, output and error (a restart). */
int plat_processSpawnClean(const char *path, char *const argv[]);
/*
 * Finds a program on PATH; 0 with the absolute path in buf.  Only absolute
 * PATH entries are searched; an empty or missing PATH searches /usr/local/bin,
 * /usr/bin and /bin.  A name holding '/' is not looked up: it must be an
 * absolute path of a program.  -1 when nothing fits buf, never a cut path.
 */
int plat_findProgram(const char *name, char *buf, size_t len);
/* The absolute path of the running executable. */
int plat_selfExecutable(char *buf, size_t len);

/* ---- directories ------------------------------------------------------ */
/* HOME, else the password database's entry for the user.  -1 when too long. */
int plat_homeDir(char *buf, size_t len);
/* TMPDIR when set and absolute, else "/tmp". */
int plat_tempDir(char *buf, size_t len);
/* Creates a fresh folder with mode 0700 under the temporary directory. */
int plat_makePrivateDir(const char *prefix, char *buf, size_t len);
int plat_fileExists(const char *path);
/* 1 when path names a folder (a symbolic link is followed), else 0. */
int plat_isDirectory(const char *path);
/* Makes a folder and any missing parents, each new one with mode 0700; 0 when it exists afterwards. */
int plat_makeDirs(const char *path);
/*
 * Opens a file for writing from its start (emptied), never through a symbolic
 * link and never anything but a regular file (a FIFO or a device is refused
 * without blocking); a file it creates gets mode 0600.  NULL on failure.
 */
FILE *plat_openForWriteNoFollow(const char *path);
/*
 * Opens a regular file for binary reading, following symbolic links; a FIFO, a
 * device or a socket is refused without blocking and without side effects on
 * a terminal (errno EINVAL), a folder with EISDIR.  The file's size in *size
 * when size is not NULL.  NULL on failure.
 */
FILE *plat_openRegularForRead(const char *path, int64_t *size);
/*
 * Creates a new file "<dir>/<prefix>XXXXXX" with a unique name and mode 0600,
 * open for binary writing; its path in buf.  NULL on failure.  Used to write a
 * file beside the one it will replace (then renamed over it).
 */
FILE *plat_createPrivateFile(const char *dir, const char *prefix, char *buf, size_t len);
/* Flushes the stream and asks the system to put its data on the disk. */
int plat_syncFile(FILE *f);
int plat_pid(void);
