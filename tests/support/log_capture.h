/*
 * Captures the lines of one log module in a temporary file for the life of the object:
 *
 *   LogCapture log("event", LOG_ERR | LOG_WARN);
 *   ...
 *   EXPECT_TRUE(log.contains("Invalid Event Number 42"));
 */
#pragma once

#include "framework/log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

class LogCapture
{
  public:
    explicit LogCapture(const char *module, int mask = -1) : module_(module)
    {
        open();
        oldMask_ = log_getMask(module);
        if (mask >= 0)
            log_setMask(module, (unsigned)mask);
    }
    ~LogCapture()
    {
        log_setStream(module_.c_str(), nullptr);
        if (oldMask_ >= 0)
            log_setMask(module_.c_str(), (unsigned)oldMask_);
        close();
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    /* What was logged so far.  Read through a handle of its own: the log
     * stream appends, so a reader never moves where another thread writes. */
    std::string text() const
    {
        std::string out;
        FILE *in = path_.empty() ? nullptr : fopen(path_.c_str(), "rb");
        if (!in)
            return out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, in)) > 0)
            out.append(buf, n);
        fclose(in);
        return out;
    }
    bool contains(const std::string &needle) const
    {
        return text().find(needle) != std::string::npos;
    }
    size_t count(const std::string &needle) const
    {
        std::string t = text();
        size_t n = 0;
        for (size_t pos = t.find(needle); pos != std::string::npos; pos = t.find(needle, pos + 1))
            n++;
        return n;
    }
    void clear()
    {
        log_setStream(module_.c_str(), nullptr);
        close();
        open();
    }

  private:
    void open()
    {
        const char *tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/logcapture.XXXXXX";
        int fd = mkstemp(&templ[0]);
        if (fd < 0)
            return;
        path_ = templ;
        file_ = fdopen(fd, "a");
        log_setStream(module_.c_str(), file_);
    }
    void close()
    {
        if (file_)
            fclose(file_);
        file_ = nullptr;
        if (!path_.empty())
            remove(path_.c_str());
        path_.clear();
    }

    std::string module_;
    std::string path_;
    FILE *file_ = nullptr;
    int oldMask_ = -1;
};
