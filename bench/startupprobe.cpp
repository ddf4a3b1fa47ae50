// Start-up probe: builds its window as the program's entry does and prints CLOCK_MONOTONIC at the
// end of the window's first expose (its first frame painted), then quits.
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <ctime>

#ifdef TONWICK_PROBE_PROGRAM
#include "app/mainwindow.h"
#include "sound/processend.h"
#else
#include <QGridLayout>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#endif

namespace {

double monotonic()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

class ProbeApplication : public QApplication
{
public:
    using QApplication::QApplication;
    QWindow *watched = nullptr;

    bool notify(QObject *receiver, QEvent *event) override
    {
        const bool result = QApplication::notify(receiver, event);
        if (!reported && watched && receiver == watched && event->type() == QEvent::Expose
            && watched->isExposed()) {
            reported = true;
            std::printf("EXPOSE %.9f\n", monotonic());
            std::fflush(stdout);
            QTimer::singleShot(0, this, &QCoreApplication::quit);
        }
        return result;
    }

private:
    bool reported = false;
};

#ifndef TONWICK_PROBE_PROGRAM
// The floor: a main window of the same size holding three empty chart views.
class BareWindow : public QMainWindow
{
public:
    BareWindow()
    {
        auto *central = new QWidget;
        auto *grid = new QGridLayout;
        for (int i = 0; i < 3; ++i) {
            auto *view = new QtCharts::QChartView(new QtCharts::QChart);
            view->setRenderHint(QPainter::Antialiasing);
            grid->addWidget(view, i, 0, 1, i == 2 ? 2 : 1);
        }
        central->setLayout(grid);
        setCentralWidget(central);
        const QSize available = QGuiApplication::primaryScreen()->availableSize();
        const int w = int(available.width() * 0.8);
        const int h = int(available.height() * 0.9);
        setGeometry((available.width() - w) / 2, (available.height() - h) / 2, w, h);
    }
};
#endif

} // namespace

static int run(int argc, char *argv[])
{
    // Phases on stderr, for finding where start-up time goes.
    const double entered = monotonic();
    ProbeApplication app(argc, argv);
    const double applied = monotonic();
    int code = 0;
    {
#ifdef TONWICK_PROBE_PROGRAM
        MainWindow window;
#else
        BareWindow window;
#endif
        const double built = monotonic();
        window.show();
        const double shown = monotonic();
        std::fprintf(stderr, "main entered %.6f, application %.1f ms, window %.1f ms, show %.1f ms\n", entered,
                     (applied - entered) * 1e3, (built - applied) * 1e3, (shown - built) * 1e3);
        app.watched = window.windowHandle();
        code = app.exec();
    }
    return code;
}

// Ended as the program ends: Qt's audio plugin may abort in the exit-time teardown.
int main(int argc, char *argv[])
{
#ifdef TONWICK_PROBE_PROGRAM
    endProcess(run(argc, argv));
#else
    return run(argc, argv);
#endif
}
