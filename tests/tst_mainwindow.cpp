#include <QtTest>

#include "support/mainwindowaccess.h"

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void constructs()
    {
        MainWindow w;
        QVERIFY(true);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
