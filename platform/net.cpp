/* Wake-up pipes, local socket pairs, select, and IPv4 datagram sockets over BSD sockets. */
#include "platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

// Thin wrappers over descriptors that report failure as -1 and leave the reason in errno. The
// transfer calls repeat themselves when a signal interrupts them, so a caller sees a byte count,
// possibly short, or a real error to pass from plat_lastError to plat_wouldBlock. Descriptors made
// here are close-on-exec and start out blocking; plat_setNonBlocking is a separate step. IPv4
// addresses and ports cross this interface in host byte order and are swapped only at the system
// call.
int plat_socketPair(int fds[2])
{
    return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
}

// Succeeds only if the pipe is known to hold capacity bytes or its size cannot be queried. The
// kernel rounds a requested size up, so the result is compared with less-than: asking for 100000
// on a 65536-byte pipe yields 131072, which passes.
int plat_wakePipe(int fds[2], size_t capacity)
{
    plat_ignoreSigpipe();
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    int size = fcntl(fds[1], F_GETPIPE_SZ);
    if (size >= 0 && (size_t)size < capacity &&
        (capacity > (size_t)INT32_MAX || fcntl(fds[1], F_SETPIPE_SZ, (int)capacity) < (int)capacity)) {
        // close may overwrite errno, so the cause is kept across both calls.
        int err = errno;
        close(fds[0]);
        close(fds[1]);
        errno = err;
        return -1;
    }
    return 0;
}

// write takes no flags, so unlike plat_send it cannot suppress SIGPIPE for a single call.
long plat_writeFd(int fd, const void *buf, size_t len)
{
    long n;
    while ((n = (long)write(fd, buf, len)) == -1 && errno == EINTR) {
    }
    return n;
}

long plat_readFd(int fd, void *buf, size_t len)
{
    long n;
    while ((n = (long)read(fd, buf, len)) == -1 && errno == EINTR) {
    }
    return n;
}

int plat_setNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags == -1)
        return -1;
    // The current flags are read first because F_SETFL replaces the whole set.
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1 ? -1 : 0;
}

long plat_send(int fd, const void *buf, size_t len)
{
    long n;
    // With MSG_NOSIGNAL a vanished peer gives EPIPE instead of a signal that would by default end
    // the process.
    while ((n = (long)send(fd, buf, len, MSG_NOSIGNAL)) == -1 && errno == EINTR) {
    }
    return n;
}

long plat_recv(int fd, void *buf, size_t len)
{
    long n;
    while ((n = (long)recv(fd, buf, len, 0)) == -1 && errno == EINTR) {
    }
    return n;
}

void plat_closeSocket(int fd)
{
    if (fd >= 0)
        close(fd);
}

// Read this straight after the failing call, before another library call can change errno.
int plat_lastError(void)
{
    return errno;
}

int plat_wouldBlock(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK;
}

// Returns the number of ready descriptors, 0 on timeout or -1, and sets bit i of the mask for
// fds[i]. For {5, 9, 7} with 9 and 7 readable, select gets 10 as its bound, the mask is 6 and the
// result 2. The limit of 32 is the width of the mask. A negative timeout waits without end; zero
// only polls.
int plat_waitReadable(const int *fds, int count, int timeoutMs, uint32_t *readyMask)
{
    if (!fds || count < 0 || count > 32) {
        errno = EINVAL;
        return -1;
    }
    // A fixed deadline keeps repeated signals from stretching the wait, since each retry gets only
    // the time left.
    int64_t deadline = timeoutMs >= 0 ? plat_monotonicMs() + timeoutMs : 0;
    for (;;) {
        // select overwrites the set, so every retry builds it afresh.
        fd_set set;
        FD_ZERO(&set);
        int maxFd = -1;
        for (int i = 0; i < count; i++) {
            // FD_SET beyond FD_SETSIZE would write outside the set.
            if (fds[i] < 0 || fds[i] >= FD_SETSIZE) {
                errno = EBADF;
                return -1;
            }
            FD_SET(fds[i], &set);
            if (fds[i] > maxFd)
                maxFd = fds[i];
        }
        struct timeval tv, *tvp = nullptr;
        if (timeoutMs >= 0) {
            int64_t left = deadline - plat_monotonicMs();
            if (left < 0)
                left = 0;
            tv.tv_sec = (time_t)(left / 1000);
            tv.tv_usec = (suseconds_t)((left % 1000) * 1000);
            tvp = &tv;
        }
        int n = select(maxFd + 1, &set, nullptr, nullptr, tvp);
        if (n == -1 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        uint32_t mask = 0;
        for (int i = 0; i < count; i++)
            if (FD_ISSET(fds[i], &set))
                mask |= 1u << i;
        if (readyMask)
            *readyMask = mask;
        return n;
    }
}

// Port 0 lets the system choose one, which plat_socketPort then reports.
int plat_udpOpen(uint32_t bindAddr, uint16_t port, int broadcast)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    /* No SO_REUSEADDR: with it, another local program could bind the same
     * port and take datagrams meant for this one. */
    int on = 1;
    if (broadcast && setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        close(fd);
        return -1;
    }
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(bindAddr);
    sa.sin_port = htons(port);
    if (bind(fd, (struct sockaddr *)&sa, sizeof sa) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

long plat_udpSendTo(int fd, const void *buf, size_t len, uint32_t addr, uint16_t port)
{
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(addr);
    sa.sin_port = htons(port);
    long n;
    while ((n = (long)sendto(fd, buf, len, MSG_NOSIGNAL, (struct sockaddr *)&sa, sizeof sa)) == -1 &&
           errno == EINTR) {
    }
    return n;
}

// A result of 0 is an empty datagram, not end of stream, and a datagram longer than len loses its
// tail. The sender is stored only on success.
long plat_udpRecvFrom(int fd, void *buf, size_t len, uint32_t *addr, uint16_t *port)
{
    struct sockaddr_in sa = {};
    socklen_t sl = sizeof sa;
    long n;
    while ((n = (long)recvfrom(fd, buf, len, 0, (struct sockaddr *)&sa, &sl)) == -1 && errno == EINTR) {
    }
    if (n >= 0) {
        if (addr)
            *addr = ntohl(sa.sin_addr.s_addr);
        if (port)
            *port = ntohs(sa.sin_port);
    }
    return n;
}

int plat_socketPort(int fd)
{
    struct sockaddr_in sa = {};
    socklen_t sl = sizeof sa;
    if (getsockname(fd, (struct sockaddr *)&sa, &sl) != 0)
        return -1;
    return ntohs(sa.sin_port);
}

// On a datagram socket this sends nothing: it fixes the peer, after which plat_send and plat_recv
// work without an address.
int plat_udpConnect(int fd, uint32_t addr, uint16_t port)
{
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(addr);
    sa.sin_port = htons(port);
    int rc;
    while ((rc = connect(fd, (struct sockaddr *)&sa, sizeof sa)) == -1 && errno == EINTR) {
    }
    return rc;
}

// Reading SO_ERROR also clears it, so a pending error is reported once. -1 means the query itself
// failed.
int plat_socketError(int fd)
{
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return -1;
    return err;
}
