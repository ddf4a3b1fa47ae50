#ifndef TONWICK_TEST_MAINWINDOWACCESS_H
#define TONWICK_TEST_MAINWINDOWACCESS_H

// White-box access to the main window for the tests: a.member() is a reference to the member,
// a.function() calls the private member function.
#include "app/mainwindow.h"

struct MainWindowAccess
{
    explicit MainWindowAccess(MainWindow &window) : w(window) {}
    MainWindow &w;

    auto &labelSesType() { return w.labelSesType; }
    auto &labelSoundType() { return w.labelSoundType; }
    auto &labelMainParameter() { return w.labelMainParameter; }
    auto &labelSoundFileInfo() { return w.labelSoundFileInfo; }
    auto &labelSampleRate() { return w.labelSampleRate; }
    auto &labelSoundDuration() { return w.labelSoundDuration; }
    auto &labelSilentInterval() { return w.labelSilentInterval; }
    auto &labelSubCode() { return w.labelSubCode; }
    auto &labelFileNumber() { return w.labelFileNumber; }
    auto &labelWavFilePath() { return w.labelWavFilePath; }
    auto &labelWavFileName() { return w.labelWavFileName; }
    auto &labelOutputFilePath() { return w.labelOutputFilePath; }
    auto &labelOutputFileName() { return w.labelOutputFileName; }
    auto &labelFrequencyMatched() { return w.labelFrequencyMatched; }
    auto &comboBoxSesType() { return w.comboBoxSesType; }
    auto &comboBoxSoundType() { return w.comboBoxSoundType; }
    auto &comboBoxMainParameter() { return w.comboBoxMainParameter; }
    auto &lineEditSampleRate() { return w.lineEditSampleRate; }
    auto &lineEditSoundDuration() { return w.lineEditSoundDuration; }
    auto &lineEditSilentInterval() { return w.lineEditSilentInterval; }
    auto &lineEditSubCode() { return w.lineEditSubCode; }
    auto &spinBoxFileNumber() { return w.spinBoxFileNumber; }
    auto &lineEditWavFilePath() { return w.lineEditWavFilePath; }
    auto &lineEditWavFileName() { return w.lineEditWavFileName; }
    auto &lineEditOutputFilePath() { return w.lineEditOutputFilePath; }
    auto &lineEditOutputFileName() { return w.lineEditOutputFileName; }
    auto &lineEditFrequencyMatched() { return w.lineEditFrequencyMatched; }
    auto &pushButtonPractice() { return w.pushButtonPractice; }
    auto &pushButtonExperiment() { return w.pushButtonExperiment; }
    auto &pushButtonGo() { return w.pushButtonGo; }
    auto &pushButtonQuit() { return w.pushButtonQuit; }
    auto &checkBoxSaveData() { return w.checkBoxSaveData; }
    auto &hBoxLayoutSampleRate() { return w.hBoxLayoutSampleRate; }
    auto &hBoxLayoutSoundDuration() { return w.hBoxLayoutSoundDuration; }
    auto &hBoxLayoutSilentInterval() { return w.hBoxLayoutSilentInterval; }
    auto &hBoxLayoutButtons() { return w.hBoxLayoutButtons; }
    auto &hBoxLayoutSubCode() { return w.hBoxLayoutSubCode; }
    auto &hBoxLayoutFileNumber() { return w.hBoxLayoutFileNumber; }
    auto &hBoxLayoutWavFilePath() { return w.hBoxLayoutWavFilePath; }
    auto &hBoxLayoutWavFileName() { return w.hBoxLayoutWavFileName; }
    auto &hBoxLayoutOutputFilePath() { return w.hBoxLayoutOutputFilePath; }
    auto &hBoxLayoutOutputFileName() { return w.hBoxLayoutOutputFileName; }
    auto &hBoxLayoutFrequencyMatched() { return w.hBoxLayoutFrequencyMatched; }
    auto &gridLayoutParameters() { return w.gridLayoutParameters; }
    auto &gridLayoutCharts() { return w.gridLayoutCharts; }
    auto &gridLayoutMain() { return w.gridLayoutMain; }
    auto &centralWidget() { return w.centralWidget; }
    auto &data() { return w.data; }
    auto &wavTime() { return w.wavTime; }
    auto &wav() { return w.wav; }
    auto &sinusoid() { return w.sinusoid; }
    auto &trendX() { return w.trendX; }
    auto &trendY() { return w.trendY; }
    auto &wavPoints() { return w.wavPoints; }
    auto &wavYRange() { return w.wavYRange; }
    auto &fftYRange() { return w.fftYRange; }
    auto &trendYRange() { return w.trendYRange; }
    auto &nFFT() { return w.nFFT; }
    auto &frequencyResolution() { return w.frequencyResolution; }
    auto &fftFrequencies() { return w.fftFrequencies; }
    auto &fftAmplitudes() { return w.fftAmplitudes; }
    auto &fftPoints() { return w.fftPoints; }
    auto &seriesWav() { return w.seriesWav; }
    auto &seriesFFT() { return w.seriesFFT; }
    auto &seriesTrend() { return w.seriesTrend; }
    auto &axisXWav() { return w.axisXWav; }
    auto &axisYWav() { return w.axisYWav; }
    auto &axisXFFT() { return w.axisXFFT; }
    auto &axisYFFT() { return w.axisYFFT; }
    auto &axisXTrend() { return w.axisXTrend; }
    auto &axisYTrend() { return w.axisYTrend; }
    auto &chartWav() { return w.chartWav; }
    auto &chartFFT() { return w.chartFFT; }
    auto &chartTrend() { return w.chartTrend; }
    auto &chartViewWav() { return w.chartViewWav; }
    auto &chartViewFFT() { return w.chartViewFFT; }
    auto &chartViewTrend() { return w.chartViewTrend; }
    auto &subjectWindow() { return w.subjectWindow; }
    auto &nSoundsToPlay() { return w.nSoundsToPlay; }
    auto &nSoundsPlayed() { return w.nSoundsPlayed; }
    auto &randomSequence() { return w.randomSequence; }
    auto &wavFileFullPath() { return w.wavFileFullPath; }
    auto &trialIndex() { return w.trialIndex; }
    auto &fileIndex() { return w.fileIndex; }
    auto &nRepetitions() { return w.nRepetitions; }
    auto &nRepetitionsPractice() { return w.nRepetitionsPractice; }
    auto &nRepetitionsExperiment() { return w.nRepetitionsExperiment; }
    auto &nFiles() { return w.nFiles; }
    auto &sinusoidRequested() { return w.sinusoidRequested; }
    auto &fontAxisLabels() { return w.fontAxisLabels; }
    auto &fontAxisTitles() { return w.fontAxisTitles; }
    auto &fontChartTitles() { return w.fontChartTitles; }
    auto &audioBytes() { return w.audioBytes; }
    auto &audioBuffer() { return w.audioBuffer; }
    auto &audioFormat() { return w.audioFormat; }
    auto &audioOutput() { return w.audioOutput; }
    auto &centerWindow() { return w.centerWindow; }
    auto &widthRatio() { return w.widthRatio; }
    auto &heightRatio() { return w.heightRatio; }
    auto &targetError() { return w.targetError; }

    void getParameters() { w.getParameters(); }
    void genRandomSequence() { w.genRandomSequence(); }
    void genSinusoid() { w.genSinusoid(); }
    void writeDataToTxt() { w.writeDataToTxt(); }
    void genFFT() { w.genFFT(); }
    void releaseFFT() { w.releaseFFT(); }
    void updateNPointsToPlot() { w.updateNPointsToPlot(); }
    void displayEmptyWav() { w.displayEmptyWav(); }
    void displayEmptyFFT() { w.displayEmptyFFT(); }
    void displayWav() { w.displayWav(); }
    void displayFFT() { w.displayFFT(); }
    void displayEmptyTrend() { w.displayEmptyTrend(); }
    void resetTrend() { w.resetTrend(); }
    void updateTrend() { w.updateTrend(); }
    void playOneSound() { w.playOneSound(); }
    bool genWav() { return w.genWav(); }
    void centerAndResizeMainWindow(bool c, double wr, double hr) { w.centerAndResizeMainWindow(c, wr, hr); }
};

#endif
