/*
 * Supplies main for a widget test: it runs the test object under a QApplication and passes the
 * result of qExec to endProcess.
 */
#ifndef TONWICK_TEST_TESTMAIN_H
#define TONWICK_TEST_TESTMAIN_H

// QTEST_MAIN for the widget tests, the process then ended as the program ends it (endProcess):
// the test object and the application object are gone first.
#include <QApplication>
#include <QtTest>

#include "sound/processend.h"

// The inner block fixes the order of the end: test is destroyed before app, as locals go in
// reverse order, and both before endProcess runs. Moving that call inside the block would make it
// run while they still exist. code is declared outside so that the result outlives them.
#define TONWICK_TEST_MAIN(TestObject)                                                              \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        int code = 0;                                                                              \
        {                                                                                          \
            QApplication app(argc, argv);                                                          \
            app.setAttribute(Qt::AA_Use96Dpi, true);                                               \
            TestObject test;                                                                       \
            QTEST_SET_MAIN_SOURCE_PATH                                                             \
            code = QTest::qExec(&test, argc, argv);                                                \
        }                                                                                          \
        endProcess(code);                                                                          \
    }

#endif
