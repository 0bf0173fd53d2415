// The end of every test file of a folder's program: the test classes of one
// folder are linked into one program (fewer links and code generation steps
// in every build), and each file records a main of its own, picked by the
// program's first argument: the file's name ("tst_params_tab"). CTest starts
// one process per class, so every class still runs alone, in its own sandbox.
//
//   #include "folder_test_main.h"          (the file's first include)
//   ORVELA_TEST_MAIN(TestClass)             a QApplication, for widgets
//   ORVELA_TEST_MAIN_NO_WIDGETS(TestClass)  a QCoreApplication
//   ORVELA_TEST_MAIN_NO_APP(TestClass)      no application object
#pragma once

#include <QtTest/QtTest>
#if defined(QT_WIDGETS_LIB)
#include <QApplication>
#endif

namespace folder_tests {
using Main = int (*)(int, char **);
// Records the main of the test file `file` (its __FILE__); returns true.
bool add(const char *file, Main main);
// QTest::qExec, on the share of tc's test functions ORVELA_TEST_SHARE names
// ("k/n", test_share.h) when set and no function is named on the command line.
int exec(QObject *tc, int argc, char **argv);

// A test class may set the application up before it is made, as with Qt
// Test's own mains.
template <typename T>
void init_main()
{
    if constexpr (requires { T::initMain(); })
        T::initMain();
}
}

// Names made unique by __COUNTER__, so that a unity build can hold several
// test files in one translation unit.
#define FOLDER_TEST_JOIN2(a, b) a##b
#define FOLDER_TEST_JOIN(a, b) FOLDER_TEST_JOIN2(a, b)

#define FOLDER_TEST_REGISTER(TestObject, ...)                                              \
    [[maybe_unused]] static const bool FOLDER_TEST_JOIN(folder_test_added_, __COUNTER__) = \
        folder_tests::add(__FILE__, [](int argc, char *argv[]) -> int {                    \
            folder_tests::init_main<TestObject>();                                         \
            __VA_ARGS__                                                                    \
            TestObject tc;                                                                 \
            return folder_tests::exec(&tc, argc, argv);                                    \
        });

#if defined(QT_WIDGETS_LIB)
#define ORVELA_TEST_MAIN(TestObject)                               \
    FOLDER_TEST_REGISTER(TestObject, QApplication app(argc, argv); \
                         QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);)
#else
#define ORVELA_TEST_MAIN(TestObject) \
    static_assert(false, "ORVELA_TEST_MAIN needs Qt Widgets: use ORVELA_TEST_MAIN_NO_WIDGETS");
#endif

#define ORVELA_TEST_MAIN_NO_WIDGETS(TestObject)                        \
    FOLDER_TEST_REGISTER(TestObject, QCoreApplication app(argc, argv); \
                         QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);)

#define ORVELA_TEST_MAIN_NO_APP(TestObject) FOLDER_TEST_REGISTER(TestObject)
