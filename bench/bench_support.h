/*
 * What the cellar benchmarks share: the sizes from the command line, clocks,
 * the peak memory, a run in a child process (so each side starts with a fresh
 * heap and its own peak), and the registration of a small guiMain stand-in in
 * plug-in slot 0.
 */
#pragma once

#include "framework/fsm.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

/* The sizes given on the command line, else the defaults. */
inline std::vector<int> benchSizes(int argc, char **argv, std::vector<int> defaults)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; i++)
        sizes.push_back(atoi(argv[i]));
    return sizes.empty() ? defaults : sizes;
}

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

/* The process's high-water mark of resident memory, in KB. */
inline long peakKb(void)
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

/* Runs side(path, line) in a child process; its line (or "failed") comes back through a pipe. */
template <typename Side> std::string inChild(Side side, const std::string &path)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        char line[256];
        int rc = side(path, line, sizeof line);
        if (rc != 0)
            snprintf(line, sizeof line, "failed");
        ssize_t w = write(fds[1], line, strlen(line));
        (void)w;
        _exit(rc == 0 ? 0 : 1);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

/* A guiMain action that answers a request for a window (or a box) with the number Id. */
template <int32_t Id> int32_t answerWithId(actionArgs *a)
{
    int32_t id = Id;
    if (a->payload && *a->payloadLen >= (int32_t)sizeof id)
        memcpy(a->payload, &id, sizeof id);
    return 0;
}

/* Registers a one-state "guiMain" with the given rows (ended by a row of event 0); told of every
 * instance start, as guiMain is. */
inline int registerBenchGui(const actionRow *rows, actionCell (&cells)[52])
{
    tolvarBuildActionTable(rows, 1, 52, cells);
    fsmDef def;
    memset(&def, 0, sizeof def);
    snprintf(def.name, sizeof def.name, "guiMain");
    def.numEvents = 52;
    def.numStates = 1;
    def.eventBase = 2000;
    def.watchedEvent = -1;
    def.notifyIndex = def.menuIndex = def.rcOkIndex = def.errorIndex = -1;
    def.dialogSubscribeIndex = def.dialogUpdateIndex = def.dialogReleaseIndex = -1;
    def.timerTickIndex = def.deleteIndex = def.hideIndex = def.listIndex = -1;
    def.actionTable = cells;
    return tolvarRegisterFSM(&def, 1) ? 0 : -1;
}
