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
}

#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...) \
static int folder_test_main(int argc, char *argv[]) \
{ \
    TESTLIB_SELFCOVERAGE_START(#TestObject) \
    QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>(); \
    __VA_ARGS__ \
    TestObject tc; \
    QTEST_SET_MAIN_SOURCE_PATH \
    return QTest::qExec(&tc, argc, argv); \
} \
[[maybe_unused]] static const bool folder_test_added = folder_tests::add(__FILE__, folder_test_main);
