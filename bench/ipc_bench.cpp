/*
 * Messages per second through one message point: one writer thread sends,
 * the reader (this thread) waits with select and takes them out.  Each lane
 * on its own, for a small message and for the largest event message (680
 * bytes).  A refused send (point full) is retried, so the figure is the
 * throughput the reader sustains.  Prints figures only.
 *
 * Baseline, in the same run: the same messages written whole into a plain
 * pipe by the same kind of writer thread and read back with the same select
 * loop; the ratio of the two times is what the message point costs.  Each
 * figure is the median of five runs.
 */
#include "framework/log.h"
#include "framework/message_point.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

struct Run {
    const char *lane;
    int priority;
    int size;
};

double messagesPerSecond(const Run &run, int count)
{
    msgPoint *mp = msgInit(680, 1000, 1, "Bnch", 0);
    if (!mp)
        return -1;
    std::thread writer([&] {
        std::vector<char> msg((size_t)run.size, 'w');
        for (int i = 0; i < count; i++)
            while (ipcThread_msgSend(mp, msg.data(), run.size, run.priority) < 0)
                std::this_thread::yield();
    });
    int fds[2] = {ipcThread_msgGetReadFd(mp, 0), ipcThread_msgGetReadFd(mp, 1)};
    char buf[680];
    int got = 0;
    int64_t start = plat_monotonicMs();
    while (got < count) {
        plat_waitReadable(fds, 2, 1000, nullptr);
        while (ipcThread_msgGet(mp, buf, sizeof buf) > 0)
            got++;
    }
    int64_t ms = plat_monotonicMs() - start;
    writer.join();
    ipcThread_msgShutdown(mp);
    return ms > 0 ? count * 1000.0 / (double)ms : 0;
}

/* Writes or reads all of len bytes; false on an error. */
bool whole(bool writing, int fd, char *buf, size_t len)
{
    while (len > 0) {
        long n = writing ? plat_writeFd(fd, buf, len) : plat_readFd(fd, buf, len);
        if (n <= 0)
            return false;
        buf += n;
        len -= (size_t)n;
    }
    return true;
}

double pipeMessagesPerSecond(int size, int count)
{
    int fds[2];
    if (plat_wakePipe(fds, 65536) != 0)
        return -1;
    std::thread writer([&] {
        std::vector<char> msg((size_t)size, 'w');
        for (int i = 0; i < count; i++)
            if (!whole(true, fds[1], msg.data(), msg.size()))
                return;
    });
    char buf[680];
    int got = 0;
    int64_t start = plat_monotonicMs();
    while (got < count) {
        plat_waitReadable(&fds[0], 1, 1000, nullptr);
        if (!whole(false, fds[0], buf, (size_t)size))
            break;
        got++;
    }
    int64_t ms = plat_monotonicMs() - start;
    writer.join();
    plat_closeSocket(fds[0]);
    plat_closeSocket(fds[1]);
    return ms > 0 ? count * 1000.0 / (double)ms : 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main()
{
    const int count = 200000;
    const Run runs[] = {
        {"normal", 0, 32},
        {"priority", 1, 32},
        {"normal", 0, 680},
        {"priority", 1, 680},
    };
    /* A refused send (point full) logs a warning each time; the retries are expected. */
    log_setMask("ipc", LOG_ERR);
    printf("%-9s %6s %14s %14s %s\n", "lane", "bytes", "messages/s", "pipe msgs/s", "time vs plain pipe");
    for (const Run &r : runs) {
        std::vector<double> point, pipe;
        for (int i = 0; i < 5; i++) {
            point.push_back(messagesPerSecond(r, count));
            pipe.push_back(pipeMessagesPerSecond(r.size, count));
        }
        double p = median(point), q = median(pipe);
        printf("%-9s %6d %14.0f %14.0f %8.2f x\n", r.lane, r.size, p, q, q / p);
    }
    return 0;
}
