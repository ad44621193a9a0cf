/*
 * Runs of the layout tool and the loading of its output (see dot_layout.h).
 *
 * The tool is Graphviz dot, looked up once on PATH into an absolute path
 * (normally /usr/bin/dot) and started through the platform layer with an
 * argument vector: no shell, no working directory, nothing in a path can
 * become an option (a path starting with '-' is passed as "./-...").  A run
 * that is not over within the time limit is killed.  A layout counts only
 * when the tool exits with status 0 and leaves its output file; the old file
 * is removed first, so a failed run can never hand the reader a stale or
 * half-written layout, and the model keeps the drawing of the last good one.
 * graph_startXDOT starts a run without waiting, for a caller that polls it
 * (the layout job, layout_job.h) and keeps the same rules.
 */
#include "graph/dot_layout.h"

#include "framework/log.h"
#include "graph/xdot.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

LOG_MODULE("graph", LOG_ERR | LOG_WARN);

namespace
{

/* dot needs about 50 s for 10,000 wines on a loaded machine. */
int timeLimitMs = 300 * 1000;

/* A path as one argument that the tool cannot take for an option. */
std::string pathArgument(const char *path)
{
    return path[0] == '-' ? std::string("./") + path : std::string(path);
}

/* Starts the tool with the arguments after argv[0]; NULL (logged) when it
 * cannot.  *line receives the command line for the messages. */
plat_process *startTool(const char *logName, std::vector<std::string> args, std::string *line)
{
    const char *tool = graph_layoutTool();
    if (!tool) {
        logWarnAs(logName, "Cannot find the layout tool \"dot\" on PATH");
        return nullptr;
    }
    *line = tool;
    std::vector<char *> argv = {(char *)"dot"};
    for (std::string &a : args) {
        argv.push_back(&a[0]);
        *line += " " + a;
    }
    argv.push_back(nullptr);
    logTraceAs(logName, "System call: %s", line->c_str());
    plat_process *p = plat_processStart(tool, argv.data(), nullptr);
    if (!p)
        logWarnAs(logName, "CreateProcess failed (%d)", plat_lastError());
    return p;
}

/* Runs the tool with the arguments after argv[0]; 0 after an exit status of 0. */
int runTool(const char *logName, std::vector<std::string> args)
{
    std::string line;
    plat_process *p = startTool(logName, std::move(args), &line);
    if (!p)
        return -1;
    int code = -1;
    int rc = plat_processWait(p, timeLimitMs, &code);
    if (rc == 1) {
        logWarnAs(logName, "Layout tool killed after %d ms: %s", timeLimitMs, line.c_str());
        return -1;
    }
    if (rc != 0) {
        logWarnAs(logName, "Cannot wait for the layout tool (%d)", plat_lastError());
        return -1;
    }
    if (code != 0) {
        logWarnAs(logName, "Layout tool failed with exit status %d: %s", code, line.c_str());
        return -1;
    }
    return 0;
}

/* Removes the old layout at xdotPath; false (logged) when it stays. */
bool removeOldLayout(const char *logName, const char *xdotPath)
{
    if (remove(xdotPath) != 0 && errno != ENOENT) {
        logWarnAs(logName, "Cannot remove the old layout %s, (errno = %s)", xdotPath, strerror(errno));
        return false;
    }
    return true;
}

std::vector<std::string> layoutArguments(const char *dotPath, const char *xdotPath)
{
    return {"-y", "-Txdot", std::string("-o") + xdotPath, pathArgument(dotPath)};
}

/* A plain copy, never written through a symbolic link. */
int copyFile(const char *from, const char *to)
{
    FILE *in = fopen(from, "rb");
    if (!in) {
        logWarnAs("graph_makeSnapshot", "Cannot open file: %s", from);
        return -1;
    }
    FILE *out = plat_openForWriteNoFollow(to);
    if (!out) {
        fclose(in);
        logWarnAs("graph_makeSnapshot", "Cannot open file: %s", to);
        return -1;
    }
    char buf[65536];
    size_t n;
    bool ok = true;
    while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0)
        ok = fwrite(buf, 1, n, out) == n;
    ok = ok && !ferror(in);
    fclose(in);
    if (fclose(out) != 0 || !ok) {
        logWarnAs("graph_makeSnapshot", "Cannot write file: %s, (errno = %s)", to, strerror(errno));
        return -1;
    }
    return 0;
}

} // namespace

const char *graph_layoutTool(void)
{
    /* Looked up once per run: a later change of PATH does not change the tool. */
    static const std::string found = [] {
        char path[4096];
        return plat_findProgram("dot", path, sizeof path) == 0 ? std::string(path) : std::string();
    }();
    return found.empty() ? nullptr : found.c_str();
}

int graph_layoutTimeLimit(void)
{
    return timeLimitMs;
}

int graph_setLayoutTimeLimit(int ms)
{
    int old = timeLimitMs;
    timeLimitMs = ms;
    return old;
}

int graph_genXDOT(const char *dotPath, const char *xdotPath)
{
    if (!dotPath || !xdotPath || !*dotPath || !*xdotPath) {
        logWarnAs("graph_genXDOT", "Bad parameters");
        return -1;
    }
    if (!removeOldLayout("graph_genXDOT", xdotPath))
        return -1;
    if (runTool("graph_genXDOT", layoutArguments(dotPath, xdotPath)) != 0)
        return -1;
    if (!plat_fileExists(xdotPath)) {
        logWarnAs("graph_genXDOT", "Layout tool wrote no output: %s", xdotPath);
        return -1;
    }
    return 0;
}

plat_process *graph_startXDOT(const char *dotPath, const char *xdotPath, std::string *commandLine)
{
    if (!dotPath || !xdotPath || !*dotPath || !*xdotPath) {
        logWarnAs("graph_startXDOT", "Bad parameters");
        return nullptr;
    }
    if (!removeOldLayout("graph_startXDOT", xdotPath))
        return nullptr;
    std::string line;
    plat_process *p = startTool("graph_startXDOT", layoutArguments(dotPath, xdotPath), &line);
    if (commandLine)
        *commandLine = line;
    return p;
}

int graph_loadXDOT(const char *xdotPath, int view, int createMode, graphRoot **root)
{
    if (!xdotPath)
        return -1;
    FILE *f = fopen(xdotPath, "r");
    if (!f) {
        if (errno == ENOENT)
            logWarnAs("graph_loadXDOT", "Cannot stat file: %s, (errno = %s)", xdotPath, strerror(errno));
        else
            logWarnAs("graph_loadXDOT", "Cannot open file: %s", xdotPath);
        return -1;
    }
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    if (size < 0 || fseek(f, 0, SEEK_SET) != 0) {
        logWarnAs("graph_loadXDOT", "Cannot stat file: %s, (errno = %s)", xdotPath, strerror(errno));
        fclose(f);
        return -1;
    }
    int rc = xdot_parse_cq(nullptr, (size_t)size + 1, f, view, createMode, root);
    fclose(f);
    if (rc != 1) {
        logWarnAs("graph_loadXDOT", "Parser returned = %d", rc);
        return -1;
    }
    return 0;
}

int graph_makeSnapshot(const char *dotPath, const char *outPath, const char *type)
{
    if (!dotPath || !outPath || !type || !*type) {
        logWarnAs("graph_makeSnapshot", "Bad parameters");
        return -1;
    }
    if (strcmp(type, "dot") == 0)
        return copyFile(dotPath, outPath);
    /* The tool writes a private file beside the DOT file, which is then
     * copied: it would follow a symbolic link at the output path. */
    std::string work = std::string(dotPath) + ".out";
    remove(work.c_str());
    int rc = runTool("graph_makeSnapshot",
                     {std::string("-T") + type, std::string("-o") + work, pathArgument(dotPath)});
    if (rc == 0 && !plat_fileExists(work.c_str())) {
        logWarnAs("graph_makeSnapshot", "Layout tool wrote no output: %s", work.c_str());
        rc = -1;
    }
    if (rc == 0)
        rc = copyFile(work.c_str(), outPath);
    remove(work.c_str());
    return rc;
}
