/*
 * A layout job: the layout tool's runs for one written DOT file, on a thread
 * of their own, so that the window that asked stays responsive however long
 * the tool takes.  The job reads the DOT file, cuts a grouped graph into
 * pieces (layout_pieces.h) and runs the tool on them, several at once, or on
 * the whole file in one run, then leaves one xdot file for the window to
 * load.  Each run keeps the rules of dot_layout.h: the tool by its absolute
 * path with an argument vector, the old output removed first, a time limit
 * after which it is killed, an exit status of 0 and the output present.
 *
 * A graph the tool cannot lay out within the limit (a run with more nodes
 * than the refusal bound, or one killed at the limit) ends with TOO_LARGE and
 * a message that says how many nodes it has and that grouping lays it out.
 *
 * Threads: the owner (the GUI thread) makes, polls, cancels and deletes the
 * job; the job's thread touches no model, takes no lock and calls no
 * toolkit but for the owner's wake-up at the end (Settings::finished).
 * Cancel kills the tool's processes within a few milliseconds, and the
 * destructor cancels and joins.  Log module "graph".
 */
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct plat_thread;

namespace layout
{

struct DotGraph;
struct Piece;

class Job
{
  public:
    enum Outcome { RUNNING, LAID_OUT, FAILED, CANCELLED, TOO_LARGE };

    struct Settings {
        std::string dotPath, xdotPath;
        bool inPieces = true;     /* cut a grouped graph; false: one run of the file as it stands */
        int processes = 1;        /* runs of the tool at once */
        int timeLimitMs = 300000; /* per run */
        long refuseAbove = 20000; /* nodes in one run */
        /* Called on the job's thread once it has finished (may be empty):
         * the owner's wake-up, which must not touch the owner's state. */
        std::function<void()> finished;
    };

    explicit Job(const Settings &settings);
    ~Job();
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;

    void Cancel();
    bool Finished() const;
    /* Progress: the runs of the tool done and to do (0 of 0 while the job
     * reads and cuts the graph). */
    int RunsDone() const;
    int RunsTotal() const;
    /* The nodes the graph has, once read (-1 before, or when the file is not
     * the writer's). */
    long Nodes() const;

    /* Valid once Finished(). */
    Outcome Result() const;
    const std::string &Message() const;
    int MostAtOnce() const; /* the most runs of the tool that ran at the same time */

  private:
    static void *Main(void *self);
    void Run();
    Outcome RunAll(const std::vector<std::pair<std::string, std::string>> &runs, std::string *message);
    Outcome RunPieces(const DotGraph &graph, const std::vector<Piece> &pieces, std::string *message);
    void End(Outcome outcome, const std::string &message);
    bool Cancelled() const;

    Settings settings_;
    plat_thread *thread_ = nullptr;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int> done_{0}, total_{0}, mostAtOnce_{0};
    std::atomic<long> nodes_{-1};
    Outcome outcome_ = RUNNING;
    std::string message_;
};

/* The runs of the tool at once for this machine: its cores, at most 16. */
int defaultProcesses();

} // namespace layout
