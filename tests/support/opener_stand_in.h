/*
 * A stand-in browser opener for window tests that open an address: an
 * `xdg-open` script in $TMPDIR/bin, put first on PATH, that writes its
 * arguments, one a line, to a file.  It writes them beside the file and moves
 * them into place, so a test that sees the file sees all of them.
 *
 *   OpenerStandIn opener;
 *   ASSERT_NO_FATAL_FAILURE(opener.install());
 *   ...
 *   EXPECT_EQ(opener.text(), "https://cellar.example.test/page.html\n");
 */
#pragma once

#include "tests/support/read_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

class OpenerStandIn
{
  public:
    /* Writes the script and puts its folder first on PATH for the rest of the test's process. */
    void install()
    {
        std::string bin = std::string(getenv("TMPDIR")) + "/bin";
        ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
        opened_ = bin + "/opened.txt";
        std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << opened_
                                         << ".part\"\nmv \"" << opened_ << ".part\" \"" << opened_ << "\"\n";
        ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0700), 0);
        setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
    }
    /* Whether the opener has run; once it has, all its arguments are there. */
    bool started() const
    {
        return access(opened_.c_str(), F_OK) == 0;
    }
    /* The arguments it was given, one a line; empty before it ran. */
    std::string text() const
    {
        return readFile(opened_);
    }

  private:
    std::string opened_;
};
