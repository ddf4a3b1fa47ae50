// Main window: construction, layout, starting values and destruction.
#include "app/mainwindow.h"
#include "app/heldkeys.h"
#include "app/statusbar.h"
#include "display/elidedlabel.h"
#include "display/windowplacement.h"
#include "subject/subjectwindow.h"
#include "sound/playback.h"
#include "sound/serverlink.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtMath>

#include <algorithm>
#include <cmath>

using namespace QtCharts;

// Deletes the object and nulls the pointer; safe on null.
template <typename T> static void release(T *&p)
{
    delete p;
    // Releasing the same pointer again then deletes nothing, and code that runs later in the
    // teardown finds null instead of a dead object. The pointer is taken by reference so that the
    // member itself is cleared, not a copy.
    p = nullptr;
}

// The last steps of the body depend on their order: signals are connected, the widgets are laid
// out, starting values are written into them, and the empty plots come last. The widgets and
// layouts are made without a parent; setupGUIMainWindow brings those it places under
// centralWidget, and the destructor releases each of them by name.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      labelSesType(new QLabel("Session type")),
      labelSoundType(new QLabel("Sound type")),
      labelMainParameter(new QLabel("Main parameter")),
      labelSoundFileInfo(new QLabel("Sound File Information")),
      labelSampleRate(new QLabel("Sampling rate")),
      labelSoundDuration(new QLabel("Sound duration (ms)")),
      labelSilentInterval(new QLabel("Silent interval (ms)")),
      labelSubCode(new QLabel("Subject code")),
      labelFileNumber(new QLabel("File number")),
      labelWavFilePath(new QLabel("WAV filepath")),
      labelWavFileName(new QLabel("WAV filename")),
      labelOutputFilePath(new QLabel("Output filepath")),
      labelOutputFileName(new QLabel("Output filename")),
      labelFrequencyMatched(new QLabel("Frequency matched (Hz)")),
      comboBoxSesType(new QComboBox),
      comboBoxSoundType(new QComboBox),
      comboBoxMainParameter(new QComboBox),
      // "-" until initParameters writes each field's value.
      lineEditSampleRate(new QLineEdit("-")),
      lineEditSoundDuration(new QLineEdit("-")),
      lineEditSilentInterval(new QLineEdit("-")),
      lineEditSubCode(new QLineEdit("-")),
      spinBoxFileNumber(new QSpinBox),
      lineEditWavFilePath(new QLineEdit("-")),
      lineEditWavFileName(new QLineEdit("-")),
      lineEditOutputFilePath(new QLineEdit("-")),
      lineEditOutputFileName(new QLineEdit("-")),
      lineEditFrequencyMatched(new QLineEdit("-")),
      pushButtonPractice(new QPushButton("Practice")),
      pushButtonExperiment(new QPushButton("Experiment")),
      pushButtonGo(new QPushButton("Go")),
      pushButtonQuit(new QPushButton("Quit")),
      checkBoxSaveData(new QCheckBox("Save data to file")),
      hBoxLayoutSampleRate(new QHBoxLayout),
      hBoxLayoutSoundDuration(new QHBoxLayout),
      hBoxLayoutSilentInterval(new QHBoxLayout),
      hBoxLayoutButtons(new QHBoxLayout),
      hBoxLayoutSubCode(new QHBoxLayout),
      hBoxLayoutFileNumber(new QHBoxLayout),
      hBoxLayoutWavFilePath(new QHBoxLayout),
      hBoxLayoutWavFileName(new QHBoxLayout),
      hBoxLayoutOutputFilePath(new QHBoxLayout),
      hBoxLayoutOutputFileName(new QHBoxLayout),
      hBoxLayoutFrequencyMatched(new QHBoxLayout),
      gridLayoutParameters(new QGridLayout),
      gridLayoutCharts(new QGridLayout),
      gridLayoutMain(new QGridLayout),
      centralWidget(new QWidget),
      data(),
      nFFT(1024),
      frequencyResolution(1.6666666666666667),
      seriesWav(nullptr),
      seriesFFT(nullptr),
      seriesTrend(nullptr),
      axisXWav(nullptr),
      axisYWav(nullptr),
      axisXFFT(nullptr),
      axisYFFT(nullptr),
      axisXTrend(nullptr),
      axisYTrend(nullptr),
      chartWav(nullptr),
      chartFFT(nullptr),
      chartTrend(nullptr),
      chartViewWav(nullptr),
      chartViewFFT(nullptr),
      chartViewTrend(nullptr),
      subjectWindow(nullptr),
      nSoundsToPlay(1),
      nSoundsPlayed(0),
      trialIndex(0),
      fileIndex(0),
      nRepetitions(0),
      nRepetitionsPractice(1),
      nRepetitionsExperiment(1),
      nFiles(0),
      sinusoidRequested(false),
      audioBytes(nullptr),
      audioBuffer(nullptr),
      audioOutput(nullptr),
      centerWindow(true),
      widthRatio(0.8),
      heightRatio(0.9)
{
    // Lets the string-based connection of QAudioOutput::stateChanged(QAudio::State) resolve.
    qRegisterMetaType<QAudio::State>("QAudio::State");
    // A key held down on a button or a box presses nothing more than its first press did.
    HeldKeys::installFor(this);

    // By signature, so that the handlers also run while initParameters fills the widgets.
    connect(pushButtonPractice, SIGNAL(clicked(bool)), this, SLOT(on_pushButtonPractice_clicked()));
    connect(pushButtonExperiment, SIGNAL(clicked(bool)), this, SLOT(on_pushButtonExperiment_clicked()));
    connect(pushButtonGo, SIGNAL(clicked(bool)), this, SLOT(on_pushButtonGo_clicked()));
    // Quit goes through close() and so through closeEvent, which refuses while a session is
    // running; ending the application directly would skip that check.
    connect(pushButtonQuit, SIGNAL(clicked(bool)), this, SLOT(close()));
    connect(comboBoxSesType, SIGNAL(currentIndexChanged(int)), this,
            SLOT(on_comboBoxSesType_currentIndexChanged(int)));
    connect(comboBoxSoundType, SIGNAL(currentIndexChanged(int)), this,
            SLOT(on_comboBoxSoundType_currentIndexChanged(int)));
    connect(comboBoxMainParameter, SIGNAL(currentIndexChanged(int)), this,
            SLOT(on_comboBoxMainParameter_currentIndexChanged(int)));
    // textChanged, unlike textEdited, is also emitted when the program calls setText, so the
    // starting code written by initParameters reaches the handler too.
    connect(lineEditSubCode, SIGNAL(textChanged(QString)), this, SLOT(on_lineEditSubCode_textChanged(QString)));
    connect(spinBoxFileNumber, SIGNAL(valueChanged(int)), this, SLOT(on_spinBoxFileNumber_valueChanged(int)));

    setupGUIMainWindow();
    // Has to follow setupGUIMainWindow: when no audio device is found, initParameters casts
    // statusBar() to ElidingStatusBar, and that holds only once the bar has been installed there.
    initParameters();

    // The plots come after initParameters, which sizes the point buffers and sets the chart fonts.
    displayEmptyWav();
    displayEmptyFFT();
    displayEmptyTrend();
}

// Takes down first what can still call back into the window (the delay timer, the playback), then
// the charts, the widgets, the layouts and finally their common parent. What is not released by
// name but is a child of the window, such as the status bar, is deleted by the base class
// destructors afterwards.
MainWindow::~MainWindow()
{
    // A sound still playing goes first, while every widget still exists: an audio output's
    // destructor may run the event loop. Outputs already handed to deleteLater go too.
    if (soundDelay)
        soundDelay->stop(); // nothing may start from inside an output's teardown below
    // A non-null subjectWindow means a session is running, as in closeEvent. Since closeEvent
    // refuses to close then, this case arises when the window is destroyed without having been
    // closed, for example after the event loop was ended some other way.
    if (subjectWindow)
        sessionRecord.note("session_end", "main window closed");
    releasePlayback(true);
    delete serverLink;
    releaseFFT();

    // Children before owners: a series or axis detaches from its chart, a chart from its view,
    // a widget or layout from its parent, so nothing is deleted twice.
    release(seriesWav);
    release(seriesFFT);
    release(seriesTrend);
    release(axisXWav);
    release(axisXFFT);
    release(axisXTrend);
    release(axisYWav);
    release(axisYFFT);
    release(axisYTrend);
    release(chartWav);
    release(chartFFT);
    release(chartTrend);
    release(chartViewWav);
    release(chartViewFFT);
    release(chartViewTrend);

    // setupGUIMainWindow puts this label, the next two and the three combo boxes in no layout, so
    // it gives them no parent. Deleting centralWidget would therefore not reach them, and they
    // need their own release.
    release(labelSesType);
    release(labelSoundType);
    release(labelMainParameter);
    release(labelSoundFileInfo);
    release(labelSampleRate);
    release(labelSoundDuration);
    release(labelSilentInterval);
    release(labelSubCode);
    release(labelFileNumber);
    release(labelWavFilePath);
    release(labelWavFileName);
    release(labelOutputFilePath);
    release(labelOutputFileName);
    release(labelFrequencyMatched);
    // Made in setupGUIMainWindow rather than in the initializer list, and a child of the status
    // bar, which outlives this body; deleted here, it takes itself out of the bar.
    release(labelTargetStatus);
    release(comboBoxSesType);
    release(comboBoxSoundType);
    release(comboBoxMainParameter);
    release(lineEditSampleRate);
    release(lineEditSoundDuration);
    release(lineEditSilentInterval);
    release(lineEditSubCode);
    release(spinBoxFileNumber);
    release(lineEditWavFilePath);
    release(lineEditWavFileName);
    release(lineEditOutputFilePath);
    release(lineEditOutputFileName);
    release(lineEditFrequencyMatched);
    release(pushButtonPractice);
    release(pushButtonExperiment);
    release(pushButtonGo);
    release(pushButtonQuit);
    release(checkBoxSaveData);

    // A layout deletes the layouts nested in it, but not the widgets it arranges. So the rows go
    // before the two inner grids, and those before gridLayoutMain; the other way round, the
    // members would still point at rows already deleted, and their release would delete them a
    // second time.
    release(hBoxLayoutSampleRate);
    release(hBoxLayoutSoundDuration);
    release(hBoxLayoutSilentInterval);
    release(hBoxLayoutButtons);
    release(hBoxLayoutSubCode);
    release(hBoxLayoutFileNumber);
    release(hBoxLayoutWavFilePath);
    release(hBoxLayoutWavFileName);
    release(hBoxLayoutOutputFilePath);
    release(hBoxLayoutOutputFileName);
    release(hBoxLayoutFrequencyMatched);
    release(gridLayoutCharts);
    release(gridLayoutParameters);
    release(gridLayoutMain);
    // Last, because it is the parent of the placed widgets and of the main layout: deleted
    // earlier, it would take them with it and leave their pointers dangling for the releases
    // above.
    release(centralWidget);
}

// Builds the arrangement from the inside out: label and field into a row, rows into the parameter
// grid, both grids into the main one. It sets no field values, which is the work of
// initParameters, and is meant to run once, as it adds every item anew.
void MainWindow::setupGUIMainWindow()
{
    centerAndResizeMainWindow(centerWindow, widthRatio, heightRatio);
    setWindowTitle("Varnel Lab | Tonwick (v014) | Main Window");

    hBoxLayoutWavFilePath->addWidget(labelWavFilePath);
    hBoxLayoutWavFilePath->addWidget(lineEditWavFilePath);
    hBoxLayoutWavFileName->addWidget(labelWavFileName);
    hBoxLayoutWavFileName->addWidget(lineEditWavFileName);
    hBoxLayoutSampleRate->addWidget(labelSampleRate);
    hBoxLayoutSampleRate->addWidget(lineEditSampleRate);
    hBoxLayoutSoundDuration->addWidget(labelSoundDuration);
    hBoxLayoutSoundDuration->addWidget(lineEditSoundDuration);
    hBoxLayoutSilentInterval->addWidget(labelSilentInterval);
    hBoxLayoutSilentInterval->addWidget(lineEditSilentInterval);
    hBoxLayoutButtons->addWidget(pushButtonPractice);
    hBoxLayoutButtons->addWidget(pushButtonExperiment);
    hBoxLayoutButtons->addWidget(pushButtonGo);
    hBoxLayoutButtons->addWidget(pushButtonQuit);
    hBoxLayoutSubCode->addWidget(labelSubCode);
    hBoxLayoutSubCode->addWidget(lineEditSubCode);
    hBoxLayoutSubCode->addWidget(checkBoxSaveData);
    hBoxLayoutFileNumber->addWidget(labelFileNumber);
    hBoxLayoutFileNumber->addWidget(spinBoxFileNumber);
    hBoxLayoutOutputFilePath->addWidget(labelOutputFilePath);
    hBoxLayoutOutputFilePath->addWidget(lineEditOutputFilePath);
    hBoxLayoutOutputFileName->addWidget(labelOutputFileName);
    hBoxLayoutOutputFileName->addWidget(lineEditOutputFileName);
    hBoxLayoutFrequencyMatched->addWidget(labelFrequencyMatched);
    hBoxLayoutFrequencyMatched->addWidget(lineEditFrequencyMatched);

    // Row 0 stays empty; every row spans four columns.
    gridLayoutParameters->addWidget(labelSoundFileInfo, 1, 0, 1, 4);
    gridLayoutParameters->addLayout(hBoxLayoutWavFilePath, 2, 0, 1, 4);
    gridLayoutParameters->addLayout(hBoxLayoutWavFileName, 3, 0, 1, 4);
    gridLayoutParameters->addLayout(hBoxLayoutSampleRate, 4, 0, 1, 4);
    gridLayoutParameters->addLayout(hBoxLayoutSoundDuration, 5, 0, 1, 4);
    gridLayoutParameters->addLayout(hBoxLayoutSilentInterval, 6, 0, 1, 4);
    gridLayoutParameters->addLayout(hBoxLayoutButtons, 7, 0, 1, 4);
    gridLayoutParameters->addLayout(hBoxLayoutSubCode, 8, 0, 1, 4);
    gridLayoutParameters->addLayout(hBoxLayoutFileNumber, 9, 0, 1, 4);
    gridLayoutParameters->addLayout(hBoxLayoutOutputFilePath, 10, 0, 1, 4);
    gridLayoutParameters->addLayout(hBoxLayoutOutputFileName, 11, 0, 1, 4);
    gridLayoutParameters->addLayout(hBoxLayoutFrequencyMatched, 12, 0, 1, 4);

    gridLayoutMain->addLayout(gridLayoutParameters, 0, 0, 1, 1);
    // The chart grid is put in place while still empty, since the chart views are null at this
    // point; its column is reserved by the stretch factors below.
    gridLayoutMain->addLayout(gridLayoutCharts, 0, 1, 1, 1);
    // This is where the placed widgets get their parent: setLayout goes through the nested layouts
    // and makes every widget in them a child of centralWidget.
    centralWidget->setLayout(gridLayoutMain);
    setCentralWidget(centralWidget);
    // The last target's line, in the status bar from the start so that it takes no height from
    // charts already drawn. Passing notes cover it for a while.
    setStatusBar(new ElidingStatusBar);
    labelTargetStatus = new ElidedLabel;
    // addWidget, not addPermanentWidget: only a widget added this way can be covered by a
    // temporary message. The stretch of 1 gives the label the bar's free width.
    statusBar()->addWidget(labelTargetStatus, 1);

    labelSoundFileInfo->setAlignment(Qt::AlignHCenter);
    labelSoundFileInfo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    labelSoundFileInfo->setMinimumWidth(100);
    for (QPushButton *button : {pushButtonPractice, pushButtonExperiment, pushButtonGo, pushButtonQuit})
        button->setMinimumHeight(60);
    // Lets the box fill its row as the line edits do, whose policy is already Expanding across.
    spinBoxFileNumber->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // The charts take two thirds of the width.
    gridLayoutMain->setColumnStretch(0, 1);
    gridLayoutMain->setColumnStretch(1, 2);
}

// Copies the starting values from data into the widgets, then sizes the buffers, sets the fonts
// and looks for an audio device. The handlers are already connected, so several of the setters
// below run them while later fields still show "-"; a handler must cope with such a half-filled
// window.
void MainWindow::initParameters()
{
    // The first item added to an empty box moves its index from -1 to 0, so the box's
    // currentIndexChanged handler runs inside addItems, for this box even before the other two
    // have items.
    comboBoxSesType->addItems(data.sesTypeNames);
    comboBoxSoundType->addItems(data.soundTypeNames);
    comboBoxMainParameter->addItems(data.mainParameterNames);
    // Set after addItems, so the indices start at 0 whatever the handlers did meanwhile. A filled
    // box already stands at 0, and setCurrentIndex(0) then signals nothing.
    data.sesTypeIndex = 0;
    data.soundTypeIndex = 0;
    data.mainParameterIndex = 0;
    comboBoxSesType->setCurrentIndex(0);
    comboBoxSoundType->setCurrentIndex(data.soundTypeIndex);
    comboBoxMainParameter->setCurrentIndex(data.mainParameterIndex);

    // data keeps seconds and the field shows milliseconds with two decimals: 0.5 becomes "500.00".
    lineEditSoundDuration->setText(QString::number(data.soundDuration * 1000, 'f', 2));
    // A disabled field only displays: the user cannot type in it, while setText from the program
    // still works.
    lineEditSoundDuration->setEnabled(false);
    checkBoxSaveData->setChecked(data.saveData);
    lineEditSilentInterval->setText(QString::number(data.silentInterval * 1000, 'f', 2));
    lineEditSilentInterval->setEnabled(false);
    lineEditWavFilePath->setText(data.wavFilePath);
    lineEditWavFileName->setText(data.wavFileName);
    lineEditWavFilePath->setEnabled(false);
    lineEditWavFileName->setEnabled(false);

    lineEditOutputFilePath->setText(data.outputFilePath);
    updateOutputFileName();
    lineEditOutputFilePath->setEnabled(false);
    lineEditOutputFileName->setEnabled(false);
    lineEditFrequencyMatched->setEnabled(false);

    spinBoxFileNumber->setValue(data.fileNumber);
    // A value below the new minimum is raised to it and signalled as a change: 0 would become 1.
    spinBoxFileNumber->setMinimum(1);
    // Names keep at least three digits, so three-digit file numbers are allowed.
    spinBoxFileNumber->setMaximum(999);

    // Replaces the "-" of the constructor, so the handler runs for any code other than "-" itself,
    // even an empty one.
    lineEditSubCode->setText(data.subCode);
    // Six significant digits without trailing zeros: 44100.0 shows as "44100", while a rate of
    // 1000000 would turn into "1e+06".
    lineEditSampleRate->setText(QString::number(data.sampleRate, 'g', 6));
    lineEditSampleRate->setEnabled(false);

    // Of the three session buttons only Practice can be pressed at the start; Quit is left
    // enabled.
    pushButtonPractice->setEnabled(true);
    pushButtonExperiment->setEnabled(false);
    pushButtonGo->setEnabled(false);

    lineEditFrequencyMatched->setText("not started yet");

    nSoundsToPlay = 1;
    nSoundsPlayed = 0;

    wavTime.resize(data.nPointsToPlot);
    trendX.resize(0);
    trendY.resize(0);

    // A fresh record's target length never caps the points, so the one rule gives the plain floor.
    updateNPointsToPlot();
    // Sized only after updateNPointsToPlot, so that it follows the count which that call leaves in
    // data.
    wavPoints.resize(data.nPointsToPlot);

    wavYRange.resize(2);
    fftYRange.resize(2);
    trendYRange.resize(2);

    sizeSpectrumBuffers();

    // Pixel sizes keep the chart text the same height in pixels whatever the screen's point
    // scaling; weight 50 is QFont::Normal on Qt 5's scale of 0 to 99.
    fontAxisLabels.setPixelSize(10);
    fontAxisLabels.setWeight(50);
    fontAxisTitles.setPixelSize(10);
    fontAxisTitles.setWeight(50);
    fontChartTitles.setPixelSize(12);
    fontChartTitles.setWeight(50);

    audioFormat = playback::soundFormat(int(data.sampleRate));

    // Lack of a device does not stop the window from opening: it is logged and shown in the status
    // bar, and construction goes on.
    if (!chooseAudioDevice()) {
        qWarning() << "Raw audio format not supported by backend, cannot play audio.";
        // Beside the target's line and the passing notes, not one of them: it holds until a sound
        // finds a device.
        static_cast<ElidingStatusBar *>(statusBar())->setLastingNote(noDeviceText());
    }
}

// The parameters hide the members widthRatio and heightRatio, so the caller's values count here;
// setupGUIMainWindow passes the members, 0.8 and 0.9.
void MainWindow::centerAndResizeMainWindow(bool center, double widthRatio, double heightRatio)
{
    placeWindow(this, center, widthRatio, heightRatio);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closed during a session, the main window would end the program with the results unsaved,
    // or leave the listener's window open without it.
    if (!subjectWindow) {
        // The base class accepts the event and the window closes; if it was the last one open, Qt
        // by default ends the event loop and exec() in main returns.
        QMainWindow::closeEvent(event);
        return;
    }
    // A close event arrives accepted, so without this the window would be hidden although the
    // session goes on.
    event->ignore();
    const QString note = "The session is still running: it ends with \"Done\" in the listener's window.";
    // The text itself marks that the refusal is showing: while resultsNote still equals it,
    // another attempt to close neither shows it again nor adds a second connection below.
    if (resultsNote == note)
        return; // said already, and taken back at the session's end
    showResultsNote(note);
    // After the session's end has been handled; the listener's window is the context, since the
    // end cuts its connections to this window.
    connect(subjectWindow, &SubjectWindow::subjectWindowClosed, subjectWindow, [this, note] {
        // Another note may have replaced this one by the time the session ends, and that one must
        // stay. The text is captured by value because the local variable is gone by then.
        if (resultsNote == note)
            withdrawResultsNote();
    });
}
