// The main of a folder's test program: runs the test class of the file named
// by the first argument, with the remaining arguments (Qt Test's own options).
#include "folder_test_main.h"
#include "test_share.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {
std::map<std::string, folder_tests::Main> &mains()
{
    // Built on first use, because the test files call add() from their static initialisers, whose
    // order across translation units is unspecified; a namespace-scope map might not exist yet.
    static std::map<std::string, folder_tests::Main> all;
    return all;
}

// Drops the folders and the last extension: "tests/gui/tst_params_tab.cpp" gives "tst_params_tab",
// the key that main() looks up.
std::string file_stem(const char *path)
{
    std::string name(path);
    const auto slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}
}

bool folder_tests::add(const char *file, Main main)
{
    // emplace keeps the first entry, so a second file with the same stem is ignored, though add()
    // still returns true.
    mains().emplace(file_stem(file), main);
    return true;
}

int folder_tests::exec(QObject *tc, int argc, char **argv)
{
    const QByteArray share = qgetenv("ORVELA_TEST_SHARE");
    // main() has already removed the file name, so even a lone option such as -v2 turns sharing
    // off.
    if (share.isEmpty() || argc > 1)
        return QTest::qExec(tc, argc, argv);
    const auto kn = test_share::parse(share);
    // A share that does not parse yields an empty list and ends in the error below.
    const QByteArrayList names =
        kn ? test_share::pick(test_share::functions(tc->metaObject()), kn->first, kn->second) : QByteArrayList();
    if (names.isEmpty()) {
        // A share that runs nothing would pass unseen.
        std::fprintf(stderr, "ORVELA_TEST_SHARE=%s: no test function in that share\n", share.constData());
        return 2;
    }
    QByteArrayList args{QByteArray(argv[0])};
    args += names;
    std::vector<char *> pointers;
    // The pointers borrow the buffers of args, which must be complete by now and outlive qExec.
    for (QByteArray &a : args)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    return QTest::qExec(tc, int(pointers.size()) - 1, pointers.data());
}

int main(int argc, char *argv[])
{
    const auto found = argc >= 2 ? mains().find(argv[1]) : mains().end();
    if (found == mains().end()) {
        std::fprintf(stderr, "usage: %s <test file> [Qt Test options]; test files:\n", argv[0]);
        for (const auto &[name, main] : mains())
            std::fprintf(stderr, "  %s\n", name.c_str());
        return 2;
    }
    std::vector<char *> args{argv[0]};
    // {prog, tst_x, -v2} becomes {prog, -v2}, passed with argc 2; the closing null is not counted.
    args.insert(args.end(), argv + 2, argv + argc);
    args.push_back(nullptr);
    return found->second(int(args.size()) - 1, args.data());
}
