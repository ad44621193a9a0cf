/*
 * A layout job (see layout_job.h).
 *
 * One thread keeps every run: it starts up to the allowed number of tool
 * processes, polls them (a few milliseconds apart, so a cancel or a time
 * limit is seen at once), and starts the next as one ends.  A grouped graph
 * takes two rounds, the pieces and then the tree above them, whose boxes
 * need the pieces' sizes; the pieces' work files sit beside the DOT file and
 * are removed at the end.  Nothing is left at the xdot path unless the job
 * laid the graph out.
 */
#include "graph/layout_job.h"

#include "framework/log.h"
#include "graph/dot_layout.h"
#include "graph/layout_pieces.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

// Turns one DOT file into one xdot file on a worker thread. The constructor copies the settings
// and starts Main, which calls Run; Run hands a graph that can be cut to RunPieces and falls back
// to a single RunAll on the whole file when that fails. Both paths finish in End. Progress, cancel
// and finish cross the threads as atomics, while outcome_ and message_ are plain members written
// before finished_ is set, so the owner must not read the message until Finished() is true.
LOG_MODULE("graph", LOG_ERR | LOG_WARN);

namespace layout
{

namespace
{

bool readFile(const std::string &path, std::string *text)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    text->clear();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text->append(buf, n);
    // fread returns 0 for an error as well as for the end of the file, so ferror has to tell them
    // apart. After a failure *text may hold the part that was read.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool writeFile(const std::string &path, const std::string &text)
{
    FILE *f = plat_openForWriteNoFollow(path.c_str());
    if (!f)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // because buffered bytes may reach the disk, and fail, only here.
    return fclose(f) == 0 && ok;
}

std::string tooLarge(long nodes, const char *within)
{
    char text[256];
    snprintf(text, sizeof text,
             "The graph is too large to lay out%s: %ld nodes. Group the cellar to lay it out.", within,
             nodes);
    return text;
}

} // namespace

int defaultProcesses()
{
    unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is unknown, so 0 becomes 1; 8 stays 8 and
    // 64 becomes 16.
    return (int)std::min(std::max(cores, 1u), 16u);
}

Job::Job(const Settings &settings) : settings_(settings)
{
    // With 0 here RunAll would start nothing and still have runs to do, so its loop would spin
    // until a cancel.
    if (settings_.processes < 1)
        settings_.processes = 1;
    thread_ = plat_threadCreate(&Job::Main, this);
    // Without a thread, End runs on the constructing thread: the job is already finished, and its
    // callback already called, when the constructor returns.
    if (!thread_)
        End(FAILED, "Cannot start the layout.");
}

Job::~Job()
{
    // The cancel comes before the join, which would otherwise wait for the tool, possibly up to
    // its time limit.
    Cancel();
    if (thread_)
        plat_threadJoin(thread_, nullptr);
}

void Job::Cancel()
{
    cancel_.store(true);
}

bool Job::Cancelled() const
{
    return cancel_.load();
}

bool Job::Finished() const
{
    // Pairs with the release store in End: a thread that sees true here also sees the final
    // outcome_ and message_.
    return finished_.load(std::memory_order_acquire);
}

int Job::RunsDone() const
{
    return done_.load();
}

int Job::RunsTotal() const
{
    return total_.load();
}

long Job::Nodes() const
{
    return nodes_.load();
}

Job::Outcome Job::Result() const
{
    return Finished() ? outcome_ : RUNNING;
}

const std::string &Job::Message() const
{
    return message_;
}

int Job::MostAtOnce() const
{
    return mostAtOnce_.load();
}

void *Job::Main(void *self)
{
    static_cast<Job *>(self)->Run();
    return nullptr;
}

void Job::End(Outcome outcome, const std::string &message)
{
    if (outcome != LAID_OUT && outcome != CANCELLED)
        logWarnAs("layoutJob", "%s", message.c_str());
    outcome_ = outcome;
    message_ = message;
    // The flag is set after the two plain members and before the callback, so an owner woken by
    // the callback finds Finished() true and the result complete.
    finished_.store(true, std::memory_order_release);
    if (settings_.finished)
        settings_.finished();
}

/* Runs the tool on each (DOT, xdot) pair, up to the allowed number at once;
 * LAID_OUT when every run left its layout, else the outcome and *message. */
Job::Outcome Job::RunAll(const std::vector<std::pair<std::string, std::string>> &runs, std::string *message)
{
    struct Active {
        plat_process *process;
        int64_t started;
        std::string line;
    };
    std::vector<Active> active;
    size_t next = 0;
    std::string failure;
    // RUNNING stands for "nothing has gone wrong yet". Any other value stops both inner loops and
    // the outer one, and leads to the kill of what is still running.
    Outcome failed = RUNNING;
    while (failed == RUNNING && (next < runs.size() || !active.empty())) {
        if (Cancelled()) {
            failed = CANCELLED;
            break;
        }
        // Fills the free places. With five runs and two processes, two start now and the third
        // starts on the pass after one of them ends.
        while (next < runs.size() && (int)active.size() < settings_.processes) {
            Active a{nullptr, plat_monotonicMs(), std::string()};
            a.process = graph_startXDOT(runs[next].first.c_str(), runs[next].second.c_str(), &a.line);
            if (!a.process) {
                failed = FAILED;
                failure = "Cannot start the layout tool \"dot\".";
                break;
            }
            next++;
            active.push_back(std::move(a));
            // Only the job's thread writes this maximum, so a separate load and store lose
            // nothing. It is kept over both rounds.
            if ((int)active.size() > mostAtOnce_.load())
                mostAtOnce_.store((int)active.size());
        }
        bool ended = false;
        // i moves on only past a process that is still running; an erase shifts the next entry
        // into place i.
        for (size_t i = 0; failed == RUNNING && i < active.size();) {
            int code = -1;
            int rc = plat_processPoll(active[i].process, &code);
            if (rc == 1 && plat_monotonicMs() - active[i].started > settings_.timeLimitMs) {
                plat_processKill(active[i].process);
                logWarnAs("layoutJob", "Layout tool killed after %d ms: %s", settings_.timeLimitMs,
                          active[i].line.c_str());
                // Erased after its kill, so that the sweep below does not kill the same process
                // twice.
                active.erase(active.begin() + i);
                failed = TOO_LARGE;
                continue;
            }
            if (rc == 1) {
                i++;
                continue;
            }
            // The entry stays in the list here, since the process may still be running; the sweep
            // below kills it.
            if (rc != 0) {
                failed = FAILED;
                failure = "Cannot wait for the layout tool.";
                break;
            }
            if (code != 0) {
                logWarnAs("layoutJob", "Layout tool failed with exit status %d: %s", code,
                          active[i].line.c_str());
                failed = FAILED;
                failure = "The layout tool failed (exit status " + std::to_string(code) + ").";
            }
            active.erase(active.begin() + i);
            done_.fetch_add(1);
            ended = true;
        }
        // Sleeps only when no run ended in this pass, so a place that came free is filled without
        // delay.
        if (failed == RUNNING && !ended && !active.empty())
            plat_sleepMs(2);
    }
    // After a full success the list is empty. Otherwise these are the runs cut short by a cancel
    // or by another run's failure.
    for (Active &a : active)
        plat_processKill(a.process);
    if (failed == RUNNING) {
        for (auto &run : runs)
            if (!plat_fileExists(run.second.c_str())) {
                logWarnAs("layoutJob", "Layout tool wrote no output: %s", run.second.c_str());
                *message = "The layout tool wrote no layout.";
                return FAILED;
            }
        return LAID_OUT;
    }
    if (failed == TOO_LARGE) {
        char within[64];
        // Rounds up to whole seconds: 300000 ms gives 300 and 1500 ms gives 2.
        snprintf(within, sizeof within, " within %d s", (settings_.timeLimitMs + 999) / 1000);
        *message = tooLarge(nodes_.load() > 0 ? nodes_.load() : 0, within);
    } else {
        *message = failed == CANCELLED ? "The layout was cancelled." : failure;
    }
    return failed;
}

void Job::Run()
{
    const std::string &dot = settings_.dotPath, &xdot = settings_.xdotPath;
    // A leftover xdot file would pass RunAll's check for output even if the tool wrote nothing. A
    // file that was not there is no failure.
    if (remove(xdot.c_str()) != 0 && errno != ENOENT) {
        End(FAILED, "Cannot remove the old layout.");
        return;
    }
    std::string text;
    if (!readFile(dot, &text)) {
        End(FAILED, "Cannot read the graph file " + dot + ".");
        return;
    }
    DotGraph graph;
    // A file that readDotGraph does not accept is still given to the tool in one run. Its node
    // count stays -1 and the refusal bound below is not applied.
    bool written = readDotGraph(text, &graph);
    if (written)
        nodes_.store((long)graph.nodes.size());
    std::vector<Piece> pieces;
    if (written && settings_.inPieces)
        pieces = cutIntoPieces(graph);
    if (!pieces.empty()) {
        std::string message;
        Outcome outcome = RunPieces(graph, pieces, &message);
        // A cancel or a refusal is final; only FAILED goes on to the single run.
        if (outcome != FAILED) {
            End(outcome, message);
            return;
        }
        /* Whatever kept the pieces from joining, one run may still do it. */
        logWarnAs("layoutJob", "%s Laying the graph out in one run.", message.c_str());
        done_.store(0);
    }
    // The bound is for one run, so a graph above it may still have been laid out in pieces, where
    // RunPieces checks each piece by itself.
    if (written && (long)graph.nodes.size() > settings_.refuseAbove) {
        End(TOO_LARGE, tooLarge((long)graph.nodes.size(), ""));
        return;
    }
    total_.store(1);
    std::string message;
    Outcome outcome = RunAll({{dot, xdot}}, &message);
    // A cancel that arrived after the last poll still wins over a finished layout.
    End(outcome == LAID_OUT && Cancelled() ? CANCELLED : outcome, message);
}

Job::Outcome Job::RunPieces(const DotGraph &graph, const std::vector<Piece> &pieces, std::string *message)
{
    const std::string &dot = settings_.dotPath, &xdot = settings_.xdotPath;
    for (const Piece &p : pieces)
        if ((long)p.nodes.size() > settings_.refuseAbove) {
            *message = tooLarge((long)graph.nodes.size(), "");
            return TOO_LARGE;
        }
    // The extra run is the upper tree: three pieces make a total of 4.
    total_.store((int)pieces.size() + 1);

    std::vector<std::pair<std::string, std::string>> runs;
    std::vector<std::string> workFiles;
    // Removes the work files on every return. Names are listed before their files are written, so
    // a partly written one goes too, and the struct is declared after workFiles so that it is
    // destroyed first.
    struct CleanUp {
        std::vector<std::string> &files;
        ~CleanUp()
        {
            for (auto &f : files)
                remove(f.c_str());
        }
    } cleanUp{workFiles};
    auto cancelled = [&] {
        *message = "The layout was cancelled.";
        return CANCELLED;
    };
    for (size_t k = 0; k < pieces.size(); k++) {
        if (Cancelled())
            return cancelled();
        std::string in = dot + ".piece" + std::to_string(k), out = in + ".xdot";
        workFiles.push_back(in);
        workFiles.push_back(out);
        if (!writeFile(in, pieceDot(graph, pieces[k]))) {
            *message = "Cannot write the work file " + in + ".";
            return FAILED;
        }
        runs.emplace_back(in, out);
    }
    Outcome outcome = RunAll(runs, message);
    if (outcome != LAID_OUT)
        return outcome;
    // The index k ties pieces, runs, laidOut and boxes together; they must stay in the same order.
    std::vector<std::vector<Statement>> laidOut(pieces.size());
    std::vector<PieceBox> boxes(pieces.size());
    for (size_t k = 0; k < pieces.size(); k++) {
        if (Cancelled())
            return cancelled();
        std::string piece;
        if (!readFile(runs[k].second, &piece) || !readXdot(piece, &laidOut[k]) ||
            !pieceBox(laidOut[k], graph.nodes[pieces[k].group].name, &boxes[k])) {
            *message = "Cannot read the layout of " + runs[k].first + ".";
            return FAILED;
        }
    }
    std::string upperIn = dot + ".upper", upperOut = upperIn + ".xdot";
    workFiles.push_back(upperIn);
    workFiles.push_back(upperOut);
    if (!writeFile(upperIn, upperDot(graph, pieces, boxes))) {
        *message = "Cannot write the work file " + upperIn + ".";
        return FAILED;
    }
    outcome = RunAll({{upperIn, upperOut}}, message);
    if (outcome != LAID_OUT)
        return outcome;
    std::vector<Statement> upper;
    std::string joined, error, upperText;
    if (!readFile(upperOut, &upperText) || !readXdot(upperText, &upper)) {
        *message = "Cannot read the layout of " + upperIn + ".";
        return FAILED;
    }
    if (Cancelled())
        return cancelled();
    // Moves statements out of laidOut, which is of no further use after this call.
    if (!joinPieces(graph, pieces, boxes, upper, laidOut, &joined, &error)) {
        *message = "Cannot join the pieces of the layout: " + error + ".";
        return FAILED;
    }
    if (Cancelled())
        return cancelled();
    if (!writeFile(xdot, joined)) {
        // A partly written file must not stay, because the single run that follows a failure would
        // accept it as the tool's output.
        remove(xdot.c_str());
        *message = "Cannot write the layout " + xdot + ".";
        return FAILED;
    }
    message->clear();
    return LAID_OUT;
}

} // namespace layout
