// Every test process runs in a home of its own. Before main() it makes a
// fresh folder and points HOME, the XDG configuration, data and cache folders
// and TMPDIR into it: the program's settings, Qt's file-dialog state, session
// locks and temporary folders of a test then never touch the user's files
// nor another run's, and a test never reads what an earlier run left. The
// folder goes at exit. Under CTest it is made below the build folder
// (ORVELA_TEST_SANDBOX_ROOT), else below the system's temporary folder.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::string env_or(const char *name, const char *fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::string(v) : std::string(fallback);
}

[[noreturn]] void give_up(const std::string &what, const std::error_code &ec)
{
    std::fprintf(stderr, "test sandbox: %s: %s\n", what.c_str(), ec.message().c_str());
    std::_Exit(2);
}

class TestSandbox
{
public:
    TestSandbox()
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path base = env_or("ORVELA_TEST_SANDBOX_ROOT", env_or("TMPDIR", "/tmp").c_str());
        fs::create_directories(base, ec);
        if (ec)
            give_up(base.string(), ec);

        std::string pattern = (base / (std::string(program_invocation_short_name) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            give_up(pattern, std::error_code(errno, std::generic_category()));
        m_root = pattern;

        const fs::path home = m_root / "home";
        set(home, "HOME");
        set(home / ".config", "XDG_CONFIG_HOME");
        set(home / ".local" / "share", "XDG_DATA_HOME");
        set(home / ".cache", "XDG_CACHE_HOME");
        set(m_root / "tmp", "TMPDIR");
    }
    ~TestSandbox()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    TestSandbox(const TestSandbox &) = delete;
    TestSandbox &operator=(const TestSandbox &) = delete;

private:
    static void set(const std::filesystem::path &dir, const char *name)
    {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec)
            give_up(dir.string(), ec);
        ::setenv(name, dir.c_str(), 1);
    }

    std::filesystem::path m_root;
};

// Made before any other static of the test, which may already ask for a path.
__attribute__((init_priority(101))) const TestSandbox sandbox;

} // namespace
