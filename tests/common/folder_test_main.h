// Included before every test file that ends in QTEST_MAIN, QTEST_GUILESS_MAIN
// or QTEST_APPLESS_MAIN: the test classes of one folder are linked into one
// program (fewer links and code generation steps in every build), and each
// class keeps a main of its own, picked by the program's first argument: the
// file's name ("tst_params_tab"). CTest starts one process per class as
// before, so every class still runs alone, in its own sandbox.
#pragma once

#include <QtTest/QtTest>

namespace folder_tests {
using Main = int (*)(int, char **);
// Records the main of the test file `file` (its __FILE__); returns true.
bool add(const char *file, Main main);
// QTest::qExec, on the share of tc's test functions ORVELA_TEST_SHARE names
// ("k/n", test_share.h) when set and no function is named on the command line.
int exec(QObject *tc, int argc, char **argv);
}

// Names made unique by __COUNTER__, so that a unity build can hold several
// test files in one translation unit.
#define FOLDER_TEST_JOIN2(a, b) a##b
#define FOLDER_TEST_JOIN(a, b) FOLDER_TEST_JOIN2(a, b)

#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...) \
[[maybe_unused]] static const bool FOLDER_TEST_JOIN(folder_test_added_, __COUNTER__) = \
    folder_tests::add(__FILE__, [](int argc, char *argv[]) -> int { \
        TESTLIB_SELFCOVERAGE_START(#TestObject) \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>(); \
        __VA_ARGS__ \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return folder_tests::exec(&tc, argc, argv); \
    });
