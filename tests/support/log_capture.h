/*
 * Captures the lines of one log module in memory for the life of the object:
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
        file_ = tmpfile();
        oldMask_ = log_getMask(module);
        log_setStream(module, file_);
        if (mask >= 0)
            log_setMask(module, (unsigned)mask);
    }
    ~LogCapture()
    {
        log_setStream(module_.c_str(), nullptr);
        if (oldMask_ >= 0)
            log_setMask(module_.c_str(), (unsigned)oldMask_);
        if (file_)
            fclose(file_);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::string text() const
    {
        std::string out;
        if (!file_)
            return out;
        fflush(file_);
        long end = ftell(file_);
        rewind(file_);
        out.resize((size_t)end);
        size_t got = fread(&out[0], 1, (size_t)end, file_);
        out.resize(got);
        fseek(file_, 0, SEEK_END);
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
        if (file_) {
            fclose(file_);
            file_ = tmpfile();
            log_setStream(module_.c_str(), file_);
        }
    }

  private:
    std::string module_;
    FILE *file_ = nullptr;
    int oldMask_ = -1;
};
