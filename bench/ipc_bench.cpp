/*
 * Messages per second through one message point: one writer thread sends,
 * the reader (this thread) waits with select and takes them out.  Each lane
 * on its own, for a small message and for the largest event message (680
 * bytes).  A refused send (point full) is retried, so the figure is the
 * throughput the reader sustains.  Prints figures only.
 */
#include "framework/log.h"
#include "framework/message_point.h"
#include "platform/platform.h"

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
    printf("%-9s %6s %14s\n", "lane", "bytes", "messages/s");
    for (const Run &r : runs)
        printf("%-9s %6d %14.0f\n", r.lane, r.size, messagesPerSecond(r, count));
    return 0;
}
