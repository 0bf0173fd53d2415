// Every test process runs in a home of its own. Before main() it makes a
// fresh folder and points HOME, the XDG configuration, data, cache and runtime
// folders and TMPDIR into it: the program's settings, Qt's file-dialog state, session
// locks and temporary folders of a test then never touch the user's files
// nor another run's, and a test never reads what an earlier run left. The
// folder goes at exit. Under CTest it is made below the build folder
// (ORVELA_TEST_SANDBOX_ROOT), where the folder that a crashed or killed run
// of the same test left is wiped at the next start; else below the system's
// temporary folder.
//
// A layout test chooses the fonts it is drawn with (ORVELA_TEST_FONTS, see
// font_set.h): the sandbox then writes a fontconfig file that lists only the
// folders of that set, with a cache of its own, so the fonts installed on the
// machine never change what the test measures.

#include <signal.h>
#include <unistd.h>

#include <array>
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

// Folders "<program>-<pid>-XXXXXX" of this program whose process is gone.
void wipe_left_behind(const std::filesystem::path &base, const std::string &program)
{
    std::error_code ec;
    const std::string prefix = program + "-";
    for (const auto &entry : std::filesystem::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        char *end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        if (pid > 0 && *end == '-' && std::strlen(end) == 7 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(entry.path(), ec);
    }
}

// The folders of each font set: one of Arial's metric twins beside the
// DejaVu fallback, as on a desktop that carries it, or DejaVu alone. Emoji
// come from their own font on every machine.
struct FontSet
{
    const char *name;
    std::array<const char *, 3> folders;
};
constexpr std::array<FontSet, 3> font_sets{{
    {"arial", {"/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/noto"}},
    {"nimbus", {"/usr/share/fonts/opentype/urw-base35", "/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/noto"}},
    {"dejavu", {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/noto", nullptr}},
}};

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
        const std::string root = env_or("ORVELA_TEST_SANDBOX_ROOT", "");
        const fs::path base = root.empty() ? fs::path(env_or("TMPDIR", "/tmp")) : fs::path(root);
        fs::create_directories(base, ec);
        if (ec)
            give_up(base.string(), ec);

        const std::string program = program_invocation_short_name;
        if (!root.empty())  // only in the build's own folder
            wipe_left_behind(base, program);
        std::string pattern = (base / (program + "-" + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            give_up(pattern, std::error_code(errno, std::generic_category()));
        m_root = pattern;

        const fs::path home = m_root / "home";
        set(home, "HOME");
        set(home / ".config", "XDG_CONFIG_HOME");
        set(home / ".local" / "share", "XDG_DATA_HOME");
        set(home / ".cache", "XDG_CACHE_HOME");
        set(m_root / "tmp", "TMPDIR");
        // Qt wants it private; unset, Qt would make /tmp/runtime-<user>.
        set(m_root / "runtime", "XDG_RUNTIME_DIR");
        fs::permissions(m_root / "runtime", fs::perms::owner_all, ec);
        choose_fonts(env_or("ORVELA_TEST_FONTS", ""));
    }
    ~TestSandbox()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    TestSandbox(const TestSandbox &) = delete;
    TestSandbox &operator=(const TestSandbox &) = delete;

private:
    // Before Qt starts fontconfig: it reads its file once.
    void choose_fonts(const std::string &wanted)
    {
        if (wanted.empty())
            return;
        const FontSet *chosen = nullptr;
        for (const FontSet &set : font_sets)
            if (wanted == set.name)
                chosen = &set;
        if (!chosen)
            give_up("ORVELA_TEST_FONTS=" + wanted, std::make_error_code(std::errc::invalid_argument));
        std::string conf = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                           "<fontconfig>\n";
        for (const char *folder : chosen->folders)
            if (folder)
                conf += std::string("  <dir>") + folder + "</dir>\n";
        conf += "  <cachedir>" + (m_root / "fontconfig-cache").string() + "</cachedir>\n";
        // The system's rules (Arial to its metric twin, generic families)
        // apply as on a desktop; they add no folder of their own here.
        conf += "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n</fontconfig>\n";
        const std::filesystem::path file = m_root / "fonts.conf";
        std::FILE *f = std::fopen(file.c_str(), "w");
        if (!f || std::fputs(conf.c_str(), f) < 0 || std::fclose(f) != 0)
            give_up(file.string(), std::error_code(errno, std::generic_category()));
        ::setenv("FONTCONFIG_FILE", file.c_str(), 1);
    }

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

}  // namespace
