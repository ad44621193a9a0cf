/*
 * Linked into every test binary.  ctest runs each test through
 * cmake/test-env.sh, which gives it a fresh HOME and TMPDIR; a binary started
 * by hand would otherwise write its settings and cellar files into the real
 * home.  Before any test runs, this moves HOME, TMPDIR and XDG_CONFIG_HOME
 * into a fresh folder of its own and removes that folder when the process
 * that made it exits (forked children leave it alone).
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

struct PrivateHome {
    std::string base;
    pid_t owner = 0;

    PrivateHome()
    {
        if (getenv("CORKLEDGER_TEST_SANDBOX"))
            return; /* the wrapper made one already */
        const char *root = getenv("TMPDIR");
        std::string pattern = std::string(root && *root ? root : "/tmp") + "/corkledger-test.XXXXXX";
        if (!mkdtemp(pattern.data()))
            abort(); /* never fall back to the real home */
        base = pattern;
        owner = getpid();
        std::filesystem::create_directories(base + "/home/.config");
        std::filesystem::create_directories(base + "/tmp");
        setenv("HOME", (base + "/home").c_str(), 1);
        setenv("TMPDIR", (base + "/tmp").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (base + "/home/.config").c_str(), 1);
        setenv("CORKLEDGER_TEST_SANDBOX", base.c_str(), 1);
    }

    ~PrivateHome()
    {
        if (!base.empty() && getpid() == owner) {
            std::error_code ignored;
            std::filesystem::remove_all(base, ignored);
        }
    }
};

PrivateHome privateHome;

} // namespace
