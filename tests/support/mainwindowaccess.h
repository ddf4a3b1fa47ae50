/*
 * Hands a test the main window's internals through a small wrapper that holds the window by
 * reference and keeps no copy of its state. The getters read the window's field at the call, so a
 * new call follows the window as it changes. Widgets and charts come back as objects to act on,
 * the sound objects as pointers to const and the data as const references, so the return type
 * tells what a test may do. The few functions at the end act on the window itself.
 */
#ifndef TONWICK_TEST_MAINWINDOWACCESS_H
#define TONWICK_TEST_MAINWINDOWACCESS_H

// What the tests read of the main window that it shows nowhere else. The widgets are handed out
// to be used as the experimenter uses them; everything else reads only. State is set up through
// the widgets, the file dialogs and the listener's window (tests/support/targetload.h,
// tests/support/sessiondriver.h), never written here.
#include "app/mainwindow.h"

struct MainWindowAccess
{
    // The window has to outlive this object, which does not own it. explicit keeps a window from
    // turning into an accessor unasked.
    explicit MainWindowAccess(MainWindow &window) : w(window) {}
    MainWindow &w;

    // The widgets and layouts, to be clicked, typed into and looked at.
    auto labelSesType() const { return w.labelSesType; }
    // Plain auto returns a copy of the field, here and in the widget and layout getters below. The
    // const covers this wrapper and not the window behind its reference, so it does not make a
    // widget read-only.
    auto labelSoundType() const { return w.labelSoundType; }
    auto labelMainParameter() const { return w.labelMainParameter; }
    auto labelSoundFileInfo() const { return w.labelSoundFileInfo; }
    auto labelSampleRate() const { return w.labelSampleRate; }
    auto labelSoundDuration() const { return w.labelSoundDuration; }
    auto labelSilentInterval() const { return w.labelSilentInterval; }
    auto labelSubCode() const { return w.labelSubCode; }
    auto labelFileNumber() const { return w.labelFileNumber; }
    auto labelWavFilePath() const { return w.labelWavFilePath; }
    auto labelWavFileName() const { return w.labelWavFileName; }
    auto labelOutputFilePath() const { return w.labelOutputFilePath; }
    auto labelOutputFileName() const { return w.labelOutputFileName; }
    auto labelFrequencyMatched() const { return w.labelFrequencyMatched; }
    // The status bar's line about the last target loaded or refused.
    auto labelTargetStatus() const { return w.labelTargetStatus; }
    // On a QComboBox, setCurrentIndex() emits currentIndexChanged() when the index changes but not
    // activated(), which a user's choice emits. To act as the experimenter does, send keys or
    // clicks.
    auto comboBoxSesType() const { return w.comboBoxSesType; }
    auto comboBoxSoundType() const { return w.comboBoxSoundType; }
    auto comboBoxMainParameter() const { return w.comboBoxMainParameter; }
    // On a QLineEdit, setText() emits textChanged() but not textEdited(), and it works on a
    // read-only field too, where typing does not. Key events show what the experimenter can really
    // enter.
    auto lineEditSampleRate() const { return w.lineEditSampleRate; }
    auto lineEditSoundDuration() const { return w.lineEditSoundDuration; }
    auto lineEditSilentInterval() const { return w.lineEditSilentInterval; }
    auto lineEditSubCode() const { return w.lineEditSubCode; }
    // QSpinBox::setValue() brings a number outside the range to the nearest bound: with a range of
    // 1 to 99, setting 120 leaves 99. Read value() back before relying on it.
    auto spinBoxFileNumber() const { return w.spinBoxFileNumber; }
    auto lineEditWavFilePath() const { return w.lineEditWavFilePath; }
    auto lineEditWavFileName() const { return w.lineEditWavFileName; }
    auto lineEditOutputFilePath() const { return w.lineEditOutputFilePath; }
    auto lineEditOutputFileName() const { return w.lineEditOutputFileName; }
    auto lineEditFrequencyMatched() const { return w.lineEditFrequencyMatched; }
    // QPushButton::click() does nothing while the button is disabled, so check isEnabled() first;
    // otherwise a step that never ran can pass for one that had no effect.
    auto pushButtonPractice() const { return w.pushButtonPractice; }
    auto pushButtonExperiment() const { return w.pushButtonExperiment; }
    auto pushButtonGo() const { return w.pushButtonGo; }
    auto pushButtonQuit() const { return w.pushButtonQuit; }
    // On a QCheckBox, setChecked() emits toggled() when the state changes but not clicked(), while
    // a mouse click emits both.
    auto checkBoxSaveData() const { return w.checkBoxSaveData; }
    // A layout is walked with count() and itemAt(); itemAt() returns null past the last item, so a
    // loop over it can end there.
    auto hBoxLayoutSampleRate() const { return w.hBoxLayoutSampleRate; }
    auto hBoxLayoutSoundDuration() const { return w.hBoxLayoutSoundDuration; }
    auto hBoxLayoutSilentInterval() const { return w.hBoxLayoutSilentInterval; }
    auto hBoxLayoutButtons() const { return w.hBoxLayoutButtons; }
    auto hBoxLayoutSubCode() const { return w.hBoxLayoutSubCode; }
    auto hBoxLayoutFileNumber() const { return w.hBoxLayoutFileNumber; }
    auto hBoxLayoutWavFilePath() const { return w.hBoxLayoutWavFilePath; }
    auto hBoxLayoutWavFileName() const { return w.hBoxLayoutWavFileName; }
    auto hBoxLayoutOutputFilePath() const { return w.hBoxLayoutOutputFilePath; }
    auto hBoxLayoutOutputFileName() const { return w.hBoxLayoutOutputFileName; }
    auto hBoxLayoutFrequencyMatched() const { return w.hBoxLayoutFrequencyMatched; }
    auto gridLayoutParameters() const { return w.gridLayoutParameters; }
    auto gridLayoutCharts() const { return w.gridLayoutCharts; }
    auto gridLayoutMain() const { return w.gridLayoutMain; }
    // This reads a field of that name; it is not a call of QMainWindow's function of the same
    // name.
    auto centralWidget() const { return w.centralWidget; }
    // The listener's window of the running session: the other front door.
    SubjectWindow *subjectWindow() const { return w.subjectWindow; }

    // The charts, to be looked at (Qt Charts' own getters are not const), and the sound being played.
    QtCharts::QLineSeries *seriesWav() const { return w.seriesWav; }
    // QLineSeries::points() returns a new list at each call, so take it once before a loop over
    // the points.
    QtCharts::QLineSeries *seriesFFT() const { return w.seriesFFT; }
    QtCharts::QLineSeries *seriesTrend() const { return w.seriesTrend; }
    QtCharts::QValueAxis *axisXWav() const { return w.axisXWav; }
    QtCharts::QValueAxis *axisYWav() const { return w.axisYWav; }
    QtCharts::QValueAxis *axisXFFT() const { return w.axisXFFT; }
    QtCharts::QValueAxis *axisYFFT() const { return w.axisYFFT; }
    QtCharts::QValueAxis *axisXTrend() const { return w.axisXTrend; }
    QtCharts::QValueAxis *axisYTrend() const { return w.axisYTrend; }
    QtCharts::QChart *chartWav() const { return w.chartWav; }
    QtCharts::QChart *chartFFT() const { return w.chartFFT; }
    QtCharts::QChart *chartTrend() const { return w.chartTrend; }
    QtCharts::QChartView *chartViewWav() const { return w.chartViewWav; }
    QtCharts::QChartView *chartViewFFT() const { return w.chartViewFFT; }
    QtCharts::QChartView *chartViewTrend() const { return w.chartViewTrend; }
    const QByteArray *audioBytes() const { return w.audioBytes; }
    // Through a pointer to const a test can call QBuffer::pos() or QAudioOutput::state(), while
    // seek() or stop() does not compile: playback can be watched but not steered. Ask again at
    // each check, since a pointer kept from earlier does not follow the field to another object.
    const QBuffer *audioBuffer() const { return w.audioBuffer; }
    const QAudioOutput *audioOutput() const { return w.audioOutput; }
    const playback::SilenceTail *audioSource() const { return w.audioSource; }

    // State and data, read only.
    const auto &data() const { return w.data; }
    // const auto & takes the field's own type, so a change of type in the window needs no edit
    // here, and large data is not copied.
    const auto &wavTime() const { return w.wavTime; }
    const auto &wav() const { return w.wav; }
    const auto &sinusoid() const { return w.sinusoid; }
    const auto &trendX() const { return w.trendX; }
    const auto &trendY() const { return w.trendY; }
    const auto &wavPoints() const { return w.wavPoints; }
    const auto &wavYRange() const { return w.wavYRange; }
    const auto &fftYRange() const { return w.fftYRange; }
    const auto &trendYRange() const { return w.trendYRange; }
    const auto &nFFT() const { return w.nFFT; }
    const auto &frequencyResolution() const { return w.frequencyResolution; }
    const auto &fftFrequencies() const { return w.fftFrequencies; }
    const auto &fftAmplitudes() const { return w.fftAmplitudes; }
    const auto &fftPoints() const { return w.fftPoints; }
    const auto &nSoundsToPlay() const { return w.nSoundsToPlay; }
    const auto &nSoundsPlayed() const { return w.nSoundsPlayed; }
    const auto &randomSequence() const { return w.randomSequence; }
    const auto &wavFileFullPath() const { return w.wavFileFullPath; }
    // The reference stays bound to the live field. If a step takes the value from 3 to 4, a
    // reference taken before the step reads 4 after it; to compare before and after, store the
    // first value in a plain auto variable, which keeps 3.
    const auto &trialIndex() const { return w.trialIndex; }
    const auto &fileIndex() const { return w.fileIndex; }
    const auto &nRepetitions() const { return w.nRepetitions; }
    const auto &nRepetitionsPractice() const { return w.nRepetitionsPractice; }
    const auto &nRepetitionsExperiment() const { return w.nRepetitionsExperiment; }
    const auto &nFiles() const { return w.nFiles; }
    const auto &sinusoidRequested() const { return w.sinusoidRequested; }
    const auto &fontAxisLabels() const { return w.fontAxisLabels; }
    const auto &fontAxisTitles() const { return w.fontAxisTitles; }
    const auto &fontChartTitles() const { return w.fontChartTitles; }
    const auto &audioFormat() const { return w.audioFormat; }
    const auto &centerWindow() const { return w.centerWindow; }
    const auto &widthRatio() const { return w.widthRatio; }
    const auto &heightRatio() const { return w.heightRatio; }
    const auto &targetError() const { return w.targetError; }

    // Functions no user reaches, each with the reason a test calls it.
    // A second build of the empty charts must add nothing; only the constructor builds them.
    void displayEmptyWav() { w.displayEmptyWav(); }
    // Not const, unlike the getters, so code that is handed a const accessor can look at the
    // window but not call this.
    void displayEmptyFFT() { w.displayEmptyFFT(); }
    void displayEmptyTrend() { w.displayEmptyTrend(); }
    // The cold session benchmark: no preparation forgets the kept transform.
    void releaseFFT() { w.releaseFFT(); }
};

#endif
