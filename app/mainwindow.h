#ifndef TONWICK_MAINWINDOW_H
#define TONWICK_MAINWINDOW_H

#include <QAudio>
#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QFont>
#include <QMainWindow>
#include <QPointF>
#include <QString>
#include <QVector>
#include <QtCharts/QChartGlobal>

#include "app/data.h"
#include "app/sessionrecord.h"
#include "display/spectrum.h"
#include "sound/cwav.h"
#include "sound/playback.h"

class QAudioOutput;
class QBuffer;
class QByteArray;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QIODevice;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimer;
class ElidedLabel;
class ServerLink;
class SubjectWindow;

QT_CHARTS_BEGIN_NAMESPACE
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;
QT_CHARTS_END_NAMESPACE

// The experimenter's window: settings, target display, session control and results.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // app/resultsfile.cpp
    // Before the program is ended from outside: while a session's results are unsaved (from Go
    // until its save is over, "Save data to file" on), writes them without a dialog into the
    // output folder under the proposed name, or a new one beside it, replacing nothing; where
    // that folder fails, into the desktop folder, then the home folder. The path written, empty
    // when nothing was at stake or every folder failed; *reason says what failed, if anything.
    // cause: what ended the program ("SIGTERM"), for the session's log.
    QString saveBeforeTermination(QString *reason, const QString &cause = QString());

protected:
    // app/mainwindow.cpp
    void closeEvent(QCloseEvent *event) override; // refused while a session runs

signals:
    void transferParameters(int frequencyMin, int frequencyMax, int frequencyCurrent, int frequencyStepSize);
    void soundPlaying(int index);

private slots:
    // app/session.cpp
    void on_pushButtonPractice_clicked();
    void on_pushButtonExperiment_clicked();
    // app/trialloop.cpp
    void on_pushButtonGo_clicked();
    void updateMainwindow(int response, int frequency);
    // sound/audiooutput.cpp
    void playOneSound();
    void handleStateChanged(QAudio::State audioState);
    // app/resultsfile.cpp
    void on_comboBoxSesType_currentIndexChanged(int index);
    void on_comboBoxSoundType_currentIndexChanged(int index);
    void on_comboBoxMainParameter_currentIndexChanged(int index);
    void on_lineEditSubCode_textChanged(QString arg1);
    void on_spinBoxFileNumber_valueChanged(int newFileNumber);
    // app/trialloop.cpp
    void refreshMainWindow();

private:
    // app/mainwindow.cpp: construction, layout, starting values
    void setupGUIMainWindow();
    void initParameters();
    void centerAndResizeMainWindow(bool center, double widthRatio, double heightRatio);

    // app/session.cpp: session preparation
    void getReadyToGo();
    void getParameters();
    void selectWavFile();
    void genRandomSequence();
    void readParameters(bool deriveNSamples); // false: nSamples stays the loaded target's length
    // Whether the subject code's field may give a results name; if not, says why in a box and the
    // status bar (Practice, Experiment and Go refuse it).
    bool acceptSubjectCode();

    // app/trialloop.cpp: the listener's requests
    void genSinusoid();
    void endSessionSound(); // a request's sound still due or playing is dropped; the request ends
    QTimer *soundDelay = nullptr; // the current request's wait before its sound; one per window

    // sound/audiooutput.cpp: playing one sound
    bool chooseAudioDevice(); // audioDevice for audioFormat, logged when it changes; false: none plays it
    QString noDeviceText() const; // the status bar's line when no device plays audioFormat
    bool audioDeviceLogged = false; // whether audioDevice has been logged once
    ServerLink *serverLink = nullptr; // asks the sound server before each sound; owned
    ServerKind audioServer = ServerKind::Unknown; // what the last sound went or goes through
    QString audioServerName; // as the sound server last named itself, for the session log
    QString logServerName() const; // the sound server in use, for the log: "none (ALSA)" without one
    // The device chosen and the sound server asked, as a sound needs them: empty when it can
    // start, else why not (a clause for the warning box).
    QString soundPathProblem();
    // At the request: the same, its failure told in the box and the sound no longer due.
    void checkSoundPathEarly();
    void updateFrequencyMatched();
    // Stops, disconnects and frees the current sound's objects, deferred; now (the destructor):
    // at once, with every output already released.
    void releasePlayback(bool now = false);
    enum class SoundFailure {
        NotOpened,   // the device or the server could not be opened: nothing was played
        NotFinished, // the sound started and did not play to its end
    };
    // Failure: release, unlock the listener, tell the experimenter what happened (reason: a
    // clause, no full stop) and give the listener's window back.
    void abandonSound(SoundFailure failure, const QString &reason);
    QTimer *audioWatchdog = nullptr; // samples audioProgress while a sound plays
    playback::ProgressWatch audioProgress; // whether the current sound's output still makes progress
    bool audioStarvedAfterSound = false; // the output reported Idle once all the sound was handed over
    void endSound(); // the sound has been played out: release, and end the request
    playback::SilenceTail *audioSource = nullptr; // what audioOutput reads: the sound, then silence

    // app/resultsfile.cpp: output file name and results file
    void updateOutputFileName();
    void writeDataToTxt();
    void noteExistingResults(); // status bar: whether the proposed results file exists already, and subjectCodeNote
    void noteSubjectCode();     // status bar: subjectCodeNote, once for each change of it
    QString subjectCodeNote() const; // a subject code refused or shortened in the name; empty if neither
    void showResultsNote(const QString &note); // in the status bar until replaced or withdrawn
    void withdrawResultsNote();                // clears the last note if it is still shown
    QString resultsNote;        // the last note shown by showResultsNote; empty once withdrawn
    bool savingResults = false; // inside writeDataToTxt
    int subCodeKept = -1;       // characters of the subject code the proposed name keeps; -1: all
    QString nameNote;           // subjectCodeNote as last said; empty when there was none

    // app/sessionlogging.cpp: the session's log
    void startSessionLog();           // at Go: made with its sidecar when saving, else none
    void endSessionLog(bool saved);   // after the save: kept, removed with discarded results, or noted
    SessionRecord sessionRecord;      // the running session's files; its log closed between sessions
    bool resultsSaved = false;        // whether the last writeDataToTxt saved

    // display/target.cpp: target sound and spectrum
    bool genWav(); // false: target refused, reason in targetError, nothing changed
    void sizeSpectrumBuffers(); // nFFT, nFFTPointsToPlot and the spectrum buffers, from nSamples
    void genFFT();
    void updateNPointsToPlot();
    void releaseFFT(); // frees the kept transform; the next genFFT plans again

    // display/charts.cpp: waveform and spectrum charts
    void displayEmptyWav();
    void displayEmptyFFT();
    void displayWav();
    void displayFFT();

    // display/trend.cpp: response trend chart
    void displayEmptyTrend();
    void resetTrend();
    void updateTrend();

    // Widgets and layouts
    QLabel *labelSesType;
    QLabel *labelSoundType;
    QLabel *labelMainParameter;
    QLabel *labelSoundFileInfo;
    QLabel *labelSampleRate;
    QLabel *labelSoundDuration;
    QLabel *labelSilentInterval;
    QLabel *labelSubCode;
    QLabel *labelFileNumber;
    QLabel *labelWavFilePath;
    QLabel *labelWavFileName;
    QLabel *labelOutputFilePath;
    QLabel *labelOutputFileName;
    QLabel *labelFrequencyMatched;
    QComboBox *comboBoxSesType;
    QComboBox *comboBoxSoundType;
    QComboBox *comboBoxMainParameter;
    QLineEdit *lineEditSampleRate;
    QLineEdit *lineEditSoundDuration;
    QLineEdit *lineEditSilentInterval;
    QLineEdit *lineEditSubCode;
    QSpinBox *spinBoxFileNumber;
    QLineEdit *lineEditWavFilePath;
    QLineEdit *lineEditWavFileName;
    QLineEdit *lineEditOutputFilePath;
    QLineEdit *lineEditOutputFileName;
    QLineEdit *lineEditFrequencyMatched;
    QPushButton *pushButtonPractice;
    QPushButton *pushButtonExperiment;
    QPushButton *pushButtonGo;
    QPushButton *pushButtonQuit;
    QCheckBox *checkBoxSaveData;
    QHBoxLayout *hBoxLayoutSampleRate;
    QHBoxLayout *hBoxLayoutSoundDuration;
    QHBoxLayout *hBoxLayoutSilentInterval;
    QHBoxLayout *hBoxLayoutButtons;
    QHBoxLayout *hBoxLayoutSubCode;
    QHBoxLayout *hBoxLayoutFileNumber;
    QHBoxLayout *hBoxLayoutWavFilePath;
    QHBoxLayout *hBoxLayoutWavFileName;
    QHBoxLayout *hBoxLayoutOutputFilePath;
    QHBoxLayout *hBoxLayoutOutputFileName;
    QHBoxLayout *hBoxLayoutFrequencyMatched;
    QGridLayout *gridLayoutParameters;
    QGridLayout *gridLayoutCharts;
    QGridLayout *gridLayoutMain;
    QWidget *centralWidget;

    // State and data
    Data data;
    QVector<double> wavTime;  // ms
    QVector<double> wav;      // target, one channel, session rate
    QVector<double> sinusoid; // comparison tone
    QVector<double> trendX;
    QVector<double> trendY; // Hz
    QVector<QPointF> wavPoints;
    QVector<double> wavYRange;
    QVector<double> fftYRange;
    QVector<double> trendYRange;
    qint64 nFFT;
    double frequencyResolution; // Hz per bin
    QVector<double> fftFrequencies;
    QVector<double> fftAmplitudes;
    QVector<QPointF> fftPoints;
    QtCharts::QLineSeries *seriesWav;
    QtCharts::QLineSeries *seriesFFT;
    QtCharts::QLineSeries *seriesTrend;
    QtCharts::QValueAxis *axisXWav;
    QtCharts::QValueAxis *axisYWav;
    QtCharts::QValueAxis *axisXFFT;
    QtCharts::QValueAxis *axisYFFT;
    QtCharts::QValueAxis *axisXTrend;
    QtCharts::QValueAxis *axisYTrend;
    QtCharts::QChart *chartWav;
    QtCharts::QChart *chartFFT;
    QtCharts::QChart *chartTrend;
    QtCharts::QChartView *chartViewWav;
    QtCharts::QChartView *chartViewFFT;
    QtCharts::QChartView *chartViewTrend;
    SubjectWindow *subjectWindow;
    int nSoundsToPlay;
    int nSoundsPlayed;
    QVector<int> randomSequence;
    QString wavFileFullPath;
    int trialIndex;
    int fileIndex;
    int nRepetitions;
    int nRepetitionsPractice;
    int nRepetitionsExperiment;
    int nFiles;
    bool sinusoidRequested;
    QFont fontAxisLabels;
    QFont fontAxisTitles;
    QFont fontChartTitles;
    CWav wavFile;
    QByteArray *audioBytes;
    QBuffer *audioBuffer;
    QAudioFormat audioFormat;
    QAudioOutput *audioOutput;
    QAudioDeviceInfo audioDevice; // chosen at start-up, then again for each sound (chooseAudioDevice)
    bool centerWindow;
    double widthRatio;
    double heightRatio;

    // display/target.cpp
    ElidedLabel *labelTargetStatus = nullptr; // in the status bar: what the last genWav loaded or refused
    QString targetError; // why the last genWav refused its target; empty after a load
    Spectrum spectrum; // genFFT's transform, kept from one call to the next while nFFT stays the same

    friend struct MainWindowAccess; // white-box tests
};

#endif
