/*
 * Runs a program found on PATH (openssl, dot, python3) with an argument vector
 * through the platform layer, never through a shell, and says whether it ended
 * with status 0 within the time given.  stdoutPath, when given, takes its
 * standard output.
 */
#pragma once

#include "platform/platform.h"

#include <string>
#include <vector>

inline bool runProgram(const char *name, std::vector<std::string> args, int timeoutMs,
                       const char *stdoutPath = nullptr)
{
    char path[4096];
    if (plat_findProgram(name, path, sizeof path) != 0)
        return false;
    std::vector<char *> argv = {(char *)name};
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    plat_process *p = plat_processStart(path, argv.data(), stdoutPath);
    int code = -1;
    return p && plat_processWait(p, timeoutMs, &code) == 0 && code == 0;
}
