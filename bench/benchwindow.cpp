// The main window as the benchmarks drive it: shown, prepared on a target, painted.
#include "bench/benchwindow.h"

#include "app/mainwindow.h"
#include "bench/benchsupport.h"
#include "tests/support/mainwindowaccess.h"
#include "tests/support/targetload.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QWindow>
#include <QtCharts/QChartView>

#include <iostream>

namespace bench {

double prepareTarget(MainWindow &window, const QString &path, const std::function<void()> &atChoice)
{
    MainWindowAccess a(window);
    double chosen = -1;
    const QVector<ModalScript::Seen> seen = prepareWith(window, path, nullptr, [&](QWidget *dialog) {
        if (atChoice)
            atChoice();
        // The clock starts once the dialog has been torn down, as the preparation goes on.
        QObject::connect(dialog, &QObject::destroyed, [&chosen] { chosen = now(); });
    });
    const double end = now();
    if (chosen < 0 || seen.size() != 1 || !a.pushButtonGo()->isEnabled())
        return -1;
    return end - chosen;
}

namespace {

class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QObject *target) : target(target) { target->installEventFilter(this); }
    ~PaintWatch() override
    {
        if (target)
            target->removeEventFilter(this);
    }
    bool painted = false;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == target && e->type() == QEvent::Paint)
            painted = true;
        return false;
    }

private:
    QObject *target;
};

} // namespace

bool waitChartsPainted(MainWindow &window, int timeoutMs)
{
    MainWindowAccess a(window);
    if (!a.chartViewWav() || !a.chartViewFFT())
        return false;
    PaintWatch wav(a.chartViewWav()->viewport());
    PaintWatch fft(a.chartViewFFT()->viewport());
    QElapsedTimer timer;
    timer.start();
    while (!(wav.painted && fft.painted)) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // Whatever the paint itself queued (the trend view, late layout passes).
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return true;
}

bool showAndWait(MainWindow &window)
{
    PaintWatch paint(&window);
    window.show();
    QElapsedTimer timer;
    timer.start();
    while (!(paint.painted && window.windowHandle() && window.windowHandle()->isExposed())) {
        if (timer.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return true;
}

namespace {
MainWindow *theWindow = nullptr;
}

MainWindow &benchWindow()
{
    if (!theWindow) {
        theWindow = new MainWindow;
        if (!showAndWait(*theWindow))
            std::cerr << "The main window was not exposed within 10 s: check DISPLAY (run under "
                         "scripts/with-test-env)." << std::endl;
    }
    return *theWindow;
}

void releaseBenchWindow()
{
    delete theWindow;
    theWindow = nullptr;
}

} // namespace bench
