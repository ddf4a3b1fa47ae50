#ifndef TONWICK_TEST_TESTMAIN_H
#define TONWICK_TEST_TESTMAIN_H

// The main() of every widget test: QTEST_MAIN, the process then ended as the program ends it
// (endProcess), once the test object and the application object are gone. A test program may
// also run as a child of one of its tests (a child mode), and may need something set up before
// the application object exists and gone only after it (a Setup).
#include <QApplication>
#include <QtTest>

#include <cstdio>
#include <initializer_list>

#include "sound/processend.h"

namespace testmain {

// The program run as `program option args...`, with argc from minArgc to maxArgc, does this
// instead of its tests, before any application object exists; `run` gets the whole command line
// and returns the exit status.
struct ChildMode
{
    const char *option;
    int minArgc;
    int maxArgc;
    int (*run)(int argc, char *argv[]);
};

// Whether the program was asked only to list its test functions: QtTest's -functions then exits
// inside qExec, before any object of main() is destroyed.
inline bool listing(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "-functions") == 0)
            return true;
    return false;
}

// A Setup that sets up nothing. A Setup is default-constructed before the application object
// and destroyed after it; start(listing) says whether the tests can run (false: exit status 1,
// what to check already printed).
struct NoSetup
{
    bool start(bool) { return true; }
};

// `source` is the test's own file, which QFINDTESTDATA looks beside.
template <class TestObject, class Setup = NoSetup>
[[noreturn]] void run(int argc, char *argv[], std::initializer_list<ChildMode> children = {},
                      const char *source = __builtin_FILE())
{
    if (argc > 1)
        for (const ChildMode &child : children)
            if (qstrcmp(argv[1], child.option) == 0) {
                if (argc < child.minArgc || argc > child.maxArgc) {
                    std::fprintf(stderr, "%s takes %d to %d words, not %d\n", child.option, child.minArgc,
                                 child.maxArgc, argc);
                    endProcess(2);
                }
                endProcess(child.run(argc, argv));
            }
    int code = 1;
    {
        Setup setup;
        if (setup.start(listing(argc, argv))) {
            QApplication app(argc, argv);
            app.setAttribute(Qt::AA_Use96Dpi, true);
            TestObject test;
#ifdef QT_TESTCASE_BUILDDIR
            QTest::setMainSourcePath(source, QT_TESTCASE_BUILDDIR);
#else
            QTest::setMainSourcePath(source);
#endif
            code = QTest::qExec(&test, argc, argv);
        }
    }
    endProcess(code);
}

} // namespace testmain

#define TONWICK_TEST_MAIN(TestObject)                                                              \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        testmain::run<TestObject>(argc, argv);                                                     \
    }

#endif
