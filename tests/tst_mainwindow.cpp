// Main window construction: size and place, starting texts and states, layout, derived sizes,
// audio format check, destruction and Quit; the settings record's defaults.
#include <QtTest>

#include <QApplication>
#include <QAudioDeviceInfo>
#include <QAudioOutput>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaType>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStandardPaths>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include "tests/support/mainwindowaccess.h"
#include "tests/support/sessiondriver.h"
#include "tests/support/testmain.h"
#include "tests/support/warningcatcher.h"
#include "display/windowplacement.h"

namespace {

// Shared by the two audio tests. The one with a server looks for it as a whole entry in the list
// of caught warnings; the one without searches the child's error output for it as a substring. Any
// change to the wording has to be made here as well.
const char *const formatWarning = "Raw audio format not supported by backend, cannot play audio.";

// Widgets of one layout, in order; nullptr marks an item that is not a widget.
QList<QWidget *> widgetsOf(QLayout *layout)
{
    // A spacer or nested layout has no widget, so it leaves a nullptr at its position instead of
    // being skipped. Comparing the result with an expected list therefore also fails on an extra
    // item or a changed order.
    QList<QWidget *> list;
    for (int i = 0; i < layout->count(); ++i)
        list << layout->itemAt(i)->widget();
    return list;
}

// Asked of the platform at run time, so the expected paths follow the account and machine the
// tests run on.
QString desktop() { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation); }

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data fills the rows
// for the slot of the same name without that ending. Tests that need a window build their own, so
// no widget state passes from one to the next. The audio warning test also starts this same
// executable again, as a child.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void settingsRecordDefaults();
    void opensCentredOnScreen();
    void placement_data();
    void placement();
    void windowGeometryOnOtherScreens_data();
    void windowGeometryOnOtherScreens();
    void startingTextsAndStates();
    void hiddenSelectors();
    void parameterPanelLayout();
    void derivedSizesAndFormat();
    void audioFormatAcceptedByTestServer();
    void audioFormatWarningWithoutServer();
    void destroysEverything();
    void destroyedWhileSoundPlays();
    void quitEndsProgram();
};

void TestMainWindow::settingsRecordDefaults()
{
    // These are the values before any window has worked on them. The sample counts agree with the
    // times: 40000 samples per second for 0.25 s gives 10000, both for the sound and for the part
    // plotted.
    const Data d;
    QCOMPARE(d.sampleRate, 40000.0);
    QCOMPARE(d.soundDuration, 0.25);
    QCOMPARE(d.nSamples, 10000);
    QCOMPARE(d.durationToPlot, 0.25);
    QCOMPARE(d.nPointsToPlot, 10000);
    QCOMPARE(d.maxFrequencyToPlot, 2000.0);
    // Only the record's own default. Once a window is built, derivedSizesAndFormat finds 819 here,
    // worked out from the FFT size.
    QCOMPARE(d.nFFTPointsToPlot, 500);
    QCOMPARE(d.wavDialogPath, desktop());
    QCOMPARE(d.outputFilePath, desktop());
    QCOMPARE(d.wavFilePath, desktop());
    QCOMPARE(d.subCode, QString("SUB001"));
    // The record starts with the bare subject code as file name; a constructed window has
    // SUB001_practice001.txt instead, as startingTextsAndStates checks.
    QCOMPARE(d.outputFileName, QString("SUB001.txt"));
    QCOMPARE(d.sesTypeNames, (QStringList{"practice", "experiment"}));
    QCOMPARE(d.soundTypeNames, (QStringList{".wav files", "reserved"}));
    QCOMPARE(d.mainParameterNames, (QStringList{"sound files", "reserved"}));
    QCOMPARE(d.sesTypeIndex, 0);
    QCOMPARE(d.soundTypeIndex, 0);
    QCOMPARE(d.mainParameterIndex, 0);
    QCOMPARE(d.fileNumber, 1);
    QCOMPARE(d.silentInterval, 0.5);
    QCOMPARE(d.wavFileName, QString("File001.wav"));
    QVERIFY(d.records.isEmpty());
    QCOMPARE(d.frequencyMin, 10);
    QCOMPARE(d.frequencyMax, 1000);
    QCOMPARE(d.frequencyStart, 500);
    QCOMPARE(d.frequencyCurrent, 500);
    QCOMPARE(d.frequencyStepSize, 1);
    QCOMPARE(d.nSinusoidsPlayed, 0);
    QCOMPARE(d.saveData, true);

    const Record r;
    QCOMPARE(r.path, desktop());
    QVERIFY(r.name.isEmpty());
    QCOMPARE(r.frequencyMatched, 0.0);
}

void TestMainWindow::opensCentredOnScreen()
{
    // Every rectangle expected here and in placement is worked out for this screen. On another
    // size those tests would fail for no fault of the window, so the condition is checked first.
    QCOMPARE(QGuiApplication::primaryScreen()->availableSize(), QSize(1440, 900)); // the test screen

    MainWindow w;
    w.show();
    // The platform may place and size a window some time after show() returns, so the geometry is
    // read only once the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Width 1440 * 0.8 = 1152 and height 900 * 0.9 = 810; the left edge is (1440 - 1152) / 2 = 144
    // and the top (900 - 810) / 2 = 45.
    QCOMPARE(w.geometry(), QRect(144, 45, 1152, 810));
    QCOMPARE(w.windowTitle(), QString("Varnel Lab | Tonwick (v014) | Main Window"));
}

void TestMainWindow::placement_data()
{
    QTest::addColumn<bool>("center");
    QTest::addColumn<double>("widthRatio");
    QTest::addColumn<double>("heightRatio");
    QTest::addColumn<QPoint>("before");
    QTest::addColumn<QRect>("expected");

    QTest::newRow("centred half") << true << 0.5 << 0.5 << QPoint(0, 0) << QRect(360, 225, 720, 450);
    // 1440 * 0.333 = 479.52 becomes 479 and 900 * 0.777 = 699.3 becomes 699. The margins come from
    // the truncated sizes and are truncated again: (1440 - 479) / 2 = 480.5 gives 480, (900 - 699)
    // / 2 = 100.5 gives 100.
    QTest::newRow("odd remainder truncates") << true << 0.333 << 0.777 << QPoint(0, 0)
                                             << QRect(480, 100, 479, 699);
    QTest::newRow("ratios above 1 clamp") << true << 1.5 << 2.0 << QPoint(0, 0) << QRect(0, 0, 1440, 900);
    QTest::newRow("not centred keeps place") << false << 0.5 << 0.5 << QPoint(300, 200)
                                             << QRect(300, 200, 720, 450);
    // Without centring, a position left of 5 or above 40 is raised to those values; here x goes
    // from 0 to 5 and y from 10 to 40. The size is still taken from the ratios.
    QTest::newRow("not centred, at least (5, 40)") << false << 0.5 << 0.5 << QPoint(0, 10)
                                                   << QRect(5, 40, 720, 450);
}

void TestMainWindow::placement()
{
    QFETCH(bool, center);
    QFETCH(double, widthRatio);
    QFETCH(double, heightRatio);
    QFETCH(QPoint, before);
    QFETCH(QRect, expected);

    MainWindow w;
    // The position must be set before placeWindow, which starts from the current place when it
    // does not centre. The centred rows ignore it.
    w.move(before);
    placeWindow(&w, center, widthRatio, heightRatio);
    QCOMPARE(w.geometry(), expected);
}

void TestMainWindow::windowGeometryOnOtherScreens_data()
{
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QPoint>("current");
    QTest::addColumn<bool>("center");
    QTest::addColumn<double>("widthRatio");
    QTest::addColumn<double>("heightRatio");
    QTest::addColumn<QRect>("expected");

    // 1366 * 0.8 = 1092.8 and 768 * 0.9 = 691.2, truncated; (1366 - 1092) / 2 = 137, (768 - 691) / 2 = 38.
    QTest::newRow("laptop, main window") << QSize(1366, 768) << QPoint() << true << 0.8 << 0.9
                                         << QRect(137, 38, 1092, 691);
    QTest::newRow("full HD, listener") << QSize(1920, 1080) << QPoint() << true << 0.7 << 0.8
                                       << QRect(288, 108, 1344, 864);
    // Both halves and both margins are fractional: 500.5 becomes 500 and 388.5 becomes 388, then
    // 501 / 2 gives 250 and 389 / 2 gives 194.
    QTest::newRow("odd size, odd remainder") << QSize(1001, 777) << QPoint() << true << 0.5 << 0.5
                                             << QRect(250, 194, 500, 388);
    // A ratio below 0 counts as 0, so the window has no size and its corner lies at the middle of
    // the screen, (400, 300).
    QTest::newRow("negative ratios clamp to 0") << QSize(800, 600) << QPoint() << true << -0.5 << -1.0
                                                << QRect(400, 300, 0, 0);
    QTest::newRow("not centred, off screen to the left") << QSize(800, 600) << QPoint(-200, -50) << false << 0.5
                                                         << 0.5 << QRect(5, 40, 400, 300);
    // The limit on the position works only towards the left and top. A place beyond the right or
    // bottom edge of the 800 by 600 screen is kept as it is.
    QTest::newRow("not centred, far right stays") << QSize(800, 600) << QPoint(2000, 900) << false << 0.5 << 0.5
                                                  << QRect(2000, 900, 400, 300);
}

void TestMainWindow::windowGeometryOnOtherScreens()
{
    QFETCH(QSize, available);
    QFETCH(QPoint, current);
    QFETCH(bool, center);
    QFETCH(double, widthRatio);
    QFETCH(double, heightRatio);
    QFETCH(QRect, expected);
    // The calculation takes the screen size and current position as arguments, so other screens
    // can be tried without a window or a real display of that size.
    QCOMPARE(windowGeometry(available, current, center, widthRatio, heightRatio), expected);
}

void TestMainWindow::startingTextsAndStates()
{
    MainWindow w;
    MainWindowAccess a(w);

    const QList<QPair<QLabel *, QString>> labels{
        {a.labelSesType(), "Session type"},
        {a.labelSoundType(), "Sound type"},
        {a.labelMainParameter(), "Main parameter"},
        {a.labelSoundFileInfo(), "Sound File Information"},
        {a.labelSampleRate(), "Sampling rate"},
        {a.labelSoundDuration(), "Sound duration (ms)"},
        {a.labelSilentInterval(), "Silent interval (ms)"},
        {a.labelSubCode(), "Subject code"},
        {a.labelFileNumber(), "File number"},
        {a.labelWavFilePath(), "WAV filepath"},
        {a.labelWavFileName(), "WAV filename"},
        {a.labelOutputFilePath(), "Output filepath"},
        {a.labelOutputFileName(), "Output filename"},
        {a.labelFrequencyMatched(), "Frequency matched (Hz)"}};
    for (const auto &label : labels)
        QCOMPARE(label.first->text(), label.second);

    // Text and whether the experimenter can edit it.
    const QList<std::tuple<QLineEdit *, QString, bool>> edits{
        {a.lineEditSampleRate(), "40000", false},
        {a.lineEditSoundDuration(), "250.00", false},
        {a.lineEditSilentInterval(), "500.00", false},
        {a.lineEditSubCode(), "SUB001", true},
        {a.lineEditWavFilePath(), desktop(), false},
        {a.lineEditWavFileName(), "File001.wav", false},
        {a.lineEditOutputFilePath(), desktop(), false},
        {a.lineEditOutputFileName(), "SUB001_practice001.txt", false},
        {a.lineEditFrequencyMatched(), "not started yet", false}};
    // A failed QCOMPARE returns from the whole test function, so the first wrong field ends the
    // check and the fields after it are not reported.
    for (const auto &edit : edits) {
        QCOMPARE(std::get<0>(edit)->text(), std::get<1>(edit));
        QCOMPARE(std::get<0>(edit)->isEnabled(), std::get<2>(edit));
        // The starting text was a text, now overwritten: nothing shows through an emptied field.
        QCOMPARE(std::get<0>(edit)->placeholderText(), QString());
    }
    // The subject code is the one field open to typing, so it is the one emptied here. It is then
    // set back, so that the file name below is checked after a full round trip.
    a.lineEditSubCode()->clear();
    QCOMPARE(a.lineEditSubCode()->text(), QString());
    QCOMPARE(a.lineEditSubCode()->placeholderText(), QString());
    a.lineEditSubCode()->setText("SUB001");
    // After the code is restored, the record must again hold the name built from SUB001, the
    // practice session and file number 1, written as 001.
    QCOMPARE(a.data().outputFileName, QString("SUB001_practice001.txt"));

    // At the start only Practice and Quit can be pressed; Experiment and Go are disabled.
    const QList<std::tuple<QPushButton *, QString, bool>> buttons{{a.pushButtonPractice(), "Practice", true},
                                                                  {a.pushButtonExperiment(), "Experiment", false},
                                                                  {a.pushButtonGo(), "Go", false},
                                                                  {a.pushButtonQuit(), "Quit", true}};
    for (const auto &button : buttons) {
        QCOMPARE(std::get<0>(button)->text(), std::get<1>(button));
        QCOMPARE(std::get<0>(button)->isEnabled(), std::get<2>(button));
    }

    QCOMPARE(a.checkBoxSaveData()->text(), QString("Save data to file"));
    QVERIFY(a.checkBoxSaveData()->isChecked());
    QVERIFY(a.checkBoxSaveData()->isEnabled());

    QCOMPARE(a.spinBoxFileNumber()->value(), 1);
    QCOMPARE(a.spinBoxFileNumber()->minimum(), 1);
    QCOMPARE(a.spinBoxFileNumber()->maximum(), 999);
    QVERIFY(a.spinBoxFileNumber()->isEnabled());
}

void TestMainWindow::hiddenSelectors()
{
    MainWindow w;
    MainWindowAccess a(w);
    // Before show() isVisible() is false for every widget in the window, so without this step the
    // checks on hidden selectors would pass whatever the layout held.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    for (QWidget *hidden : std::initializer_list<QWidget *>{a.labelSesType(), a.labelSoundType(),
                                                            a.labelMainParameter(), a.comboBoxSesType(),
                                                            a.comboBoxSoundType(), a.comboBoxMainParameter()}) {
        // The selectors are built and filled but belong to no parent widget. Showing one would
        // open it as a window of its own, hence the second check.
        QVERIFY(!hidden->parentWidget());
        QVERIFY(!hidden->isVisible());
    }
    const QList<QPair<QComboBox *, QStringList>> combos{{a.comboBoxSesType(), {"practice", "experiment"}},
                                                        {a.comboBoxSoundType(), {".wav files", "reserved"}},
                                                        {a.comboBoxMainParameter(), {"sound files", "reserved"}}};
    for (const auto &combo : combos) {
        QStringList items;
        for (int i = 0; i < combo.first->count(); ++i)
            items << combo.first->itemText(i);
        // The order counts as well as the texts, because the record stores a choice as an index: 0
        // stands for practice, .wav files and sound files.
        QCOMPARE(items, combo.second);
        QCOMPARE(combo.first->currentIndex(), 0);
    }
    QCOMPARE(a.data().sesTypeIndex, 0);
    QCOMPARE(a.data().soundTypeIndex, 0);
    QCOMPARE(a.data().mainParameterIndex, 0);

    // The visible fields do show.
    QVERIFY(a.lineEditSubCode()->isVisible());
    QVERIFY(a.pushButtonQuit()->isVisible());
}

void TestMainWindow::parameterPanelLayout()
{
    MainWindow w;
    MainWindowAccess a(w);
    QGridLayout *grid = a.gridLayoutParameters();

    QCOMPARE(grid->itemAtPosition(0, 0), nullptr);
    // One heading label in row 1 and eleven nested row layouts in rows 2 to 12 make 12 items; row
    // 0 stays empty.
    QCOMPARE(grid->count(), 12);

    QCOMPARE(grid->itemAtPosition(1, 0)->widget(), static_cast<QWidget *>(a.labelSoundFileInfo()));
    const QList<QPair<QHBoxLayout *, QList<QWidget *>>> rows{
        {a.hBoxLayoutWavFilePath(), {a.labelWavFilePath(), a.lineEditWavFilePath()}},
        {a.hBoxLayoutWavFileName(), {a.labelWavFileName(), a.lineEditWavFileName()}},
        {a.hBoxLayoutSampleRate(), {a.labelSampleRate(), a.lineEditSampleRate()}},
        {a.hBoxLayoutSoundDuration(), {a.labelSoundDuration(), a.lineEditSoundDuration()}},
        {a.hBoxLayoutSilentInterval(), {a.labelSilentInterval(), a.lineEditSilentInterval()}},
        {a.hBoxLayoutButtons(),
         {a.pushButtonPractice(), a.pushButtonExperiment(), a.pushButtonGo(), a.pushButtonQuit()}},
        {a.hBoxLayoutSubCode(), {a.labelSubCode(), a.lineEditSubCode(), a.checkBoxSaveData()}},
        {a.hBoxLayoutFileNumber(), {a.labelFileNumber(), a.spinBoxFileNumber()}},
        {a.hBoxLayoutOutputFilePath(), {a.labelOutputFilePath(), a.lineEditOutputFilePath()}},
        {a.hBoxLayoutOutputFileName(), {a.labelOutputFileName(), a.lineEditOutputFileName()}},
        {a.hBoxLayoutFrequencyMatched(), {a.labelFrequencyMatched(), a.lineEditFrequencyMatched()}}};
    for (int r = 0; r < rows.size(); ++r) {
        // The list index is two less than the grid row: entry 0, the WAV path, sits in row 2 and
        // entry 10, the matched frequency, in row 12. A new row has to be added to the list at its
        // place and to the count above.
        QLayoutItem *item = grid->itemAtPosition(r + 2, 0);
        QVERIFY(item);
        // QCOMPARE needs both sides to be of one type, so the QHBoxLayout pointer is cast to the
        // QLayout pointer that the item returns.
        QCOMPARE(item->layout(), static_cast<QLayout *>(rows[r].first));
        QCOMPARE(widgetsOf(rows[r].first), rows[r].second);
    }
    // Each item, the heading included, must start in column 0 and cover one row and four columns,
    // so that all rows share the full width of the panel.
    for (int i = 0; i < grid->count(); ++i) {
        int row, column, rowSpan, columnSpan;
        grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        QCOMPARE(column, 0);
        QCOMPARE(rowSpan, 1);
        QCOMPARE(columnSpan, 4);
    }

    QGridLayout *main = a.gridLayoutMain();
    // The cast makes the call go to QMainWindow's own centralWidget(), so this compares what Qt
    // has installed with the widget the window keeps.
    QCOMPARE(static_cast<QMainWindow &>(w).centralWidget(), a.centralWidget());
    QCOMPARE(a.centralWidget()->layout(), static_cast<QLayout *>(main));
    QCOMPARE(main->itemAtPosition(0, 0)->layout(), static_cast<QLayout *>(grid));
    QCOMPARE(main->itemAtPosition(0, 1)->layout(), static_cast<QLayout *>(a.gridLayoutCharts()));
    // Spare width is shared 1 to 2 between the parameters on the left and the charts on the right.
    QCOMPARE(main->columnStretch(0), 1);
    QCOMPARE(main->columnStretch(1), 2);

    // The mask keeps only the horizontal flags, so the vertical alignment of the label is free to
    // differ.
    QCOMPARE(a.labelSoundFileInfo()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QCOMPARE(a.labelSoundFileInfo()->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(a.labelSoundFileInfo()->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(a.labelSoundFileInfo()->minimumWidth(), 100);
    for (QPushButton *button : {a.pushButtonPractice(), a.pushButtonExperiment(), a.pushButtonGo(), a.pushButtonQuit()})
        QCOMPARE(button->minimumHeight(), 60);
    QCOMPARE(a.spinBoxFileNumber()->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(a.spinBoxFileNumber()->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
}

void TestMainWindow::derivedSizesAndFormat()
{
    MainWindow w;
    MainWindowAccess a(w);

    // 16384 is the smallest power of two that holds the 10000 samples; 8192 would be too short.
    // The frequency and amplitude arrays below have half that length, 8192.
    QCOMPARE(a.nFFT(), qint64(16384));
    // One FFT step is 40000 / 16384 = 2.4414 Hz, and 2000 Hz divided by that is 819.2, truncated
    // to 819. The plotted FFT points must have the same count.
    QCOMPARE(a.data().nFFTPointsToPlot, 819);
    QCOMPARE(a.data().nPointsToPlot, 10000);
    QCOMPARE(a.fftFrequencies().size(), 8192);
    QCOMPARE(a.fftAmplitudes().size(), 8192);
    QCOMPARE(a.fftPoints().size(), 819);
    QCOMPARE(a.wavPoints().size(), 10000);
    QCOMPARE(a.wavTime().size(), 10000);
    QCOMPARE(a.wavYRange(), (QVector<double>{0, 0}));
    QCOMPARE(a.fftYRange(), (QVector<double>{0, 0}));
    QCOMPARE(a.trendYRange(), (QVector<double>{0, 0}));
    QVERIFY(a.trendX().isEmpty());
    QVERIFY(a.trendY().isEmpty());
    QVERIFY(a.wav().isEmpty());
    QVERIFY(a.sinusoid().isEmpty());
    QVERIFY(a.randomSequence().isEmpty());
    QCOMPARE(a.frequencyResolution(), 1.6666666666666667);
    QCOMPARE(a.nSoundsToPlay(), 1);
    QCOMPARE(a.nSoundsPlayed(), 0);
    QCOMPARE(a.nRepetitionsPractice(), 1);
    QCOMPARE(a.nRepetitionsExperiment(), 1);
    // Neither the subject window nor an audio output exists yet; destroyedWhileSoundPlays gets
    // both by starting a session and playing the target.
    QCOMPARE(a.subjectWindow(), nullptr);
    QCOMPARE(a.audioOutput(), nullptr);

    QCOMPARE(a.fontAxisLabels().pixelSize(), 10);
    QCOMPARE(a.fontAxisTitles().pixelSize(), 10);
    QCOMPARE(a.fontChartTitles().pixelSize(), 12);
    // A weight of 50 is QFont::Normal, so none of the chart fonts is bold.
    for (const QFont &font : {a.fontAxisLabels(), a.fontAxisTitles(), a.fontChartTitles()})
        QCOMPARE(font.weight(), 50);

    // Mono 32-bit float means 4 bytes per frame, so 10000 samples take 40000 bytes.
    const QAudioFormat &format = a.audioFormat();
    QCOMPARE(format.sampleRate(), 40000);
    QCOMPARE(format.channelCount(), 1);
    QCOMPARE(format.sampleSize(), 32);
    QCOMPARE(format.codec(), QString("audio/pcm"));
    QCOMPARE(format.byteOrder(), QAudioFormat::LittleEndian);
    QCOMPARE(format.sampleType(), QAudioFormat::Float);

    // The audio output's state signal is connected by name.
    QVERIFY(QMetaType::type("QAudio::State") != QMetaType::UnknownType);
}

void TestMainWindow::audioFormatAcceptedByTestServer()
{
    // The catcher must exist before the window, because the format is checked during construction.
    // The inner block ends the window first, so warnings from its destruction are in the list too.
    WarningCatcher catcher;
    {
        MainWindow w;
    }
    QVERIFY2(!catcher.warnings.contains(formatWarning), qPrintable(catcher.warnings.join('\n')));
}

// A child builds the window with no sound server to be reached; the check must say so.
void TestMainWindow::audioFormatWarningWithoutServer()
{
    QProcess child;
    // The child gets a copy of the whole environment with only PULSE_SERVER replaced, so it still
    // finds the display it needs for a window. Setting the variable in a new process makes sure it
    // is in place before any audio code runs.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", "unix:/nonexistent/tonwick-no-server");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--construct-window"});
    // False also when the child could not be started, not only when it takes longer than 30
    // seconds.
    QVERIFY(child.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    // An exit code means something only after a normal exit, so a crash is ruled out before the
    // code is looked at.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, qPrintable(err));
    QVERIFY2(err.contains(formatWarning), qPrintable(err));
}

void TestMainWindow::destroysEverything()
{
    auto *w = new MainWindow;
    MainWindowAccess a(*w);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // A QPointer turns null when its object is destroyed, which lets the test ask about objects
    // after they are gone. The list mixes kinds that could be missed separately: selectors without
    // a parent widget, layouts, and chart parts.
    QList<QPointer<const QObject>> owned;
    for (const QObject *object : std::initializer_list<const QObject *>{a.labelSesType(), a.comboBoxSesType(), a.labelSoundFileInfo(),
                                         a.lineEditSubCode(), a.pushButtonQuit(), a.spinBoxFileNumber(),
                                         a.hBoxLayoutButtons(), a.gridLayoutCharts(), a.gridLayoutMain(),
                                         a.centralWidget(), a.chartViewWav(), a.chartTrend(), a.seriesFFT(),
                                         a.axisYTrend()})
        owned << object;
    // Nothing may be fetched through the access object after this line, since its window is gone;
    // the loop below reads only the QPointers.
    delete w;
    for (const QPointer<const QObject> &object : owned)
        QVERIFY(object.isNull());
}

void TestMainWindow::destroyedWhileSoundPlays()
{
    // Target: 440 Hz sine, peak 0.5, 1 s at 40000 Hz, 16-bit mono; still playing when the window goes.
    SessionFolder files;
    // 40000 frames at 40000 Hz last 1 s, which leaves time to see the output active and delete the
    // window before the sound ends.
    const QString target = files.tone("long.wav", 40000);
    QVERIFY2(!target.isEmpty(), qPrintable(files.noTone()));
    auto *w = new MainWindow;
    MainWindowAccess a(*w);
    {
        // The driver works on the window, so this block ends it before the window is deleted.
        SessionDriver session(*w);
        SubjectWindow *listener = session.start(target);
        QVERIFY2(listener, qPrintable(session.failure));
        QTest::mouseClick(SubjectWindowAccess(*listener).pushButtonPlayTarget(), Qt::LeftButton);
    }
    // Due after the target's own duration.
    QTRY_VERIFY_WITH_TIMEOUT(a.audioOutput(), 3000);
    QPointer<const QAudioOutput> output = a.audioOutput();
    // An output that exists may not be playing yet. Waiting for the active state makes the delete
    // fall in the middle of the sound, which is the case under test.
    QTRY_COMPARE_WITH_TIMEOUT(output->state(), QAudio::ActiveState, 3000);

    delete w;
    QVERIFY(output.isNull());
}

void TestMainWindow::quitEndsProgram()
{
    MainWindow w;
    MainWindowAccess a(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Set up before the event loop starts, since a spy records only signals sent after it was
    // created.
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);

    // The click waits for the event loop to run; a quit asked for before exec() would have no loop
    // to end. The button is also the context object, so the call is dropped if the button no
    // longer exists.
    QTimer::singleShot(0, a.pushButtonQuit(), [&] { QTest::mouseClick(a.pushButtonQuit(), Qt::LeftButton); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If Quit does not end the loop, this does so after 10 s with code 99, and the comparison with
    // 0 fails instead of the test hanging.
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    watchdog.start(10000);
    const int code = QApplication::exec(); // the program's own event loop, as main runs it
    watchdog.stop();

    QCOMPARE(code, 0);
    // An exit code of 0 alone could come from leaving the loop with the window still open; the
    // signal shows that the window was closed, and closed once.
    QCOMPARE(lastClosed.count(), 1);
    QVERIFY(!w.isVisible());
}

// Child of audioFormatWarningWithoutServer: the main window built and destroyed.
static int constructWindow(int argc, char *argv[])
{
    // A widget needs an application object, so this comes first and, as a local, is destroyed
    // after the window. No event loop is run, because the format check is part of construction.
    QApplication app(argc, argv);
    MainWindow w;
    return 0;
}

int main(int argc, char *argv[])
{
    // The option must be spelled as in audioFormatWarningWithoutServer, which passes it to the
    // child; it leads to constructWindow instead of the tests.
    testmain::run<TestMainWindow>(argc, argv, {{"--construct-window", 2, 2, constructWindow}});
}

#include "tst_mainwindow.moc"
