// Session preparation, the listener's requests and playing one sound, window by window.
#include <QtTest>

#include <QAudioOutput>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QtCharts/QLineSeries>

#include <algorithm>

#include "tests/support/mainwindowaccess.h"
#include "tests/support/modal.h"
#include "tests/support/recorder.h"
#include "tests/support/sessiondriver.h"
#include "tests/support/subjectwindowaccess.h"
#include "tests/support/targetload.h"
#include "tests/support/testmain.h"
#include "tests/support/warningcatcher.h"
#include "tests/support/wavfixture.h"
#include "subject/subjectwindow.h"

// Where the target dialog is expected to open. Some tests also place their own files here, so they
// remove what they write.
static QString desktop()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

// The tests share one fixture folder for their sound files, but each builds its own MainWindow, so
// no session state passes from one test to the next.
class TestSession : public QObject
{
    Q_OBJECT

    SessionFolder files;
    // Target: 440 Hz sine, peak 0.5, `samples` samples at 40000 Hz, 16-bit mono; its path.
    QString tone(int samples) { return files.tone(QString("tone%1.wav").arg(samples), samples); }

private slots:
    void initTestCase();

    void genRandomSequence_data();
    void genRandomSequence();
    void genRandomSequenceSeedsEveryCallAfresh();

    void getParameters_data();
    void getParameters();
    void getParametersReadsTheTextFields();

    void cancelAndNoEndsPreparation();
    void cancelAndYesReopensOnTheDesktop();
    void refusedTargetIsReported();
    void nameTheResultsFileCannotHoldIsRefused_data();
    void nameTheResultsFileCannotHoldIsRefused();

    void goOpensTheListenersWindow();
    void goKeepsTheLoadedTargetLength();
    void goKeepsTheDrawnPointsOfAShortTarget();
    void finishedSessionsWindowIsDeleted();
    void soundDueAtTheEndOfASessionNeverPlays();
    void invalidResponseChangesNothing_data();
    void invalidResponseChangesNothing();
    void startNoticeOnlyLogs();
    void genSinusoid_data();
    void genSinusoid();
    void refreshMainWindow_data();
    void refreshMainWindow();

    void playOneSoundWritesFloat32LittleEndian();
    void sinusoidRequestShowsFrequencyBeforeItStarts();
    void shortBufferPlaysAsFarAsItGoes_data();
    void shortBufferPlaysAsFarAsItGoes();
    void lateNotificationOfAnotherOutputIsIgnored();
    void soundThatNeverEndsIsAbandoned();
};

// Runs before the other slots. A failure here stops the whole class, since the tests that load a
// target could not get a sound file.
void TestSession::initTestCase()
{
    QVERIFY(files.ready());
}

void TestSession::genRandomSequence_data()
{
    QTest::addColumn<int>("nRepetitions");
    QTest::addColumn<int>("nFiles");
    QTest::newRow("one file, three repetitions") << 3 << 1;
    QTest::newRow("three files, two repetitions") << 2 << 3;
    QTest::newRow("one file, one repetition") << 1 << 1;
    QTest::newRow("no file") << 1 << 0;
}

// Total length and count per index together fix the content whatever the order: 2 repetitions of 3
// files must give six entries with 0, 1 and 2 twice each. With no file the sequence must come out
// empty.
void TestSession::genRandomSequence()
{
    QFETCH(int, nRepetitions);
    QFETCH(int, nFiles);
    MainWindow w;
    MainWindowAccess a(w);
    // Leftovers of an earlier session, with an index that no row uses. They must be replaced, not
    // extended.
    a.randomSequence() = {7, 7};
    a.nRepetitions() = nRepetitions;
    a.nFiles() = nFiles;
    a.genRandomSequence();
    QCOMPARE(a.randomSequence().size(), nRepetitions * nFiles);
    for (int i = 0; i < nFiles; ++i)
        QCOMPARE(int(a.randomSequence().count(i)), nRepetitions);
}

void TestSession::genRandomSequenceSeedsEveryCallAfresh()
{
    // Five orders of 8 files: identical seeds would give five equal orders (1 in 40320 otherwise).
    MainWindow w;
    MainWindowAccess a(w);
    a.nRepetitions() = 1;
    a.nFiles() = 8;
    // A set keeps equal orders once, so its size is the number of different orders among the five
    // calls. Each order is joined into one string to serve as the key.
    QSet<QString> orders;
    for (int call = 0; call < 5; ++call) {
        a.genRandomSequence();
        QStringList order;
        for (int v : a.randomSequence())
            order << QString::number(v);
        orders << order.join(',');
    }
    QVERIFY(orders.size() >= 2);
}

// The plot covers at most the first 0.25 s. The number of samples is rate times duration, and the
// points drawn are limited by whichever is shorter, the sound or that span.
void TestSession::getParameters_data()
{
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("duration"); // ms
    QTest::addColumn<QString>("silent");   // ms
    QTest::addColumn<int>("nSamples");
    QTest::addColumn<int>("nPointsToPlot");
    QTest::addColumn<double>("durationToPlot");
    QTest::addColumn<double>("silentInterval");
    QTest::newRow("defaults") << "40000" << "250.00" << "500.00" << 10000 << 10000 << 0.25 << 0.5;
    // 44100 Hz times 0.12345 s is 5444.145, cut to 5444 samples. The plotted duration is worked
    // out back from the whole samples, 5444 / 44100, and so differs slightly from 0.12345 s.
    QTest::newRow("short sound caps the plot") << "44100" << "123.45" << "20.00" << 5444 << 5444
                                               << 5444 / 44100.0 << 0.02;
    // One second gives 40000 samples, of which 0.25 s, or 10000 points, are drawn.
    QTest::newRow("long sound") << "40000" << "1000.00" << "0.00" << 40000 << 10000 << 0.25 << 0.0;
    QTest::newRow("unreadable reads as 0") << "40000" << "abc" << "x" << 0 << 0 << 0.0 << 0.0;
}

// No target is loaded here, so the number of samples comes from the typed duration. Once a target
// is prepared its own length is kept, as goKeepsTheLoadedTargetLength checks.
void TestSession::getParameters()
{
    QFETCH(QString, rate);
    QFETCH(QString, duration);
    QFETCH(QString, silent);
    MainWindow w;
    MainWindowAccess a(w);
    a.lineEditSampleRate()->setText(rate);
    a.lineEditSoundDuration()->setText(duration);
    a.lineEditSilentInterval()->setText(silent);
    a.getParameters();
    QCOMPARE(a.data().sampleRate, rate.toDouble());
    QCOMPARE(a.data().soundDuration, duration.toDouble() / 1000);
    // QTEST compares with the column of that name in the current row, so no QFETCH is needed for
    // it.
    QTEST(a.data().silentInterval, "silentInterval");
    QTEST(a.data().nSamples, "nSamples");
    QTEST(a.data().nPointsToPlot, "nPointsToPlot");
    QTEST(a.data().durationToPlot, "durationToPlot");
}

void TestSession::getParametersReadsTheTextFields()
{
    MainWindow w;
    MainWindowAccess a(w);
    a.lineEditWavFilePath()->setText("/data/targets");
    a.lineEditWavFileName()->setText("tone.wav");
    a.lineEditSubCode()->setText("AB7");
    a.spinBoxFileNumber()->setValue(12);
    // Set after the spin box, so that a value already passed on when the widget changed is
    // overwritten. Only the reading in getParameters can bring the 12 back.
    a.data().fileNumber = 3;
    a.comboBoxSoundType()->setCurrentIndex(1);
    a.comboBoxMainParameter()->setCurrentIndex(1);
    // The same precaution for both combo boxes: the stored indexes go back to 0 while the widgets
    // show 1.
    a.data().soundTypeIndex = 0;
    a.data().mainParameterIndex = 0;
    a.lineEditOutputFilePath()->setText("/data/results");
    a.lineEditOutputFileName()->setText("AB7_practice012.txt");
    a.checkBoxSaveData()->setChecked(false);
    a.getParameters();
    QCOMPARE(a.data().wavFilePath, QString("/data/targets"));
    QCOMPARE(a.data().wavFileName, QString("tone.wav"));
    QCOMPARE(a.data().subCode, QString("AB7"));
    QCOMPARE(a.data().fileNumber, 12);
    QCOMPARE(a.data().outputFilePath, QString("/data/results"));
    QCOMPARE(a.data().outputFileName, QString("AB7_practice012.txt"));
    QCOMPARE(a.data().saveData, false);
    QCOMPARE(a.data().soundTypeIndex, 1);
    QCOMPARE(a.data().mainParameterIndex, 1);
}

// A preparation that ends without a target must leave an empty session, so the test first plants
// leftovers: a frequency of 731, a sequence and one record.
void TestSession::cancelAndNoEndsPreparation()
{
    MainWindow w;
    MainWindowAccess a(w);
    w.show();
    a.data().frequencyCurrent = 731;
    // A remembered folder other than the desktop, to show that the dialog does not open there.
    a.data().wavDialogPath = QDir::tempPath();
    a.randomSequence() = {0};
    a.data().records.resize(1);
    const QString shownName = a.lineEditWavFileName()->text();
    // The answers are queued before the click, because the dialogs run their own event loops
    // inside it and the click returns only when the last one is closed.
    ModalScript script;
    script.cancelFileDialog().pressButton(QMessageBox::No);
    a.pushButtonPractice()->click();
    QVERIFY(script.done());

    QCOMPARE(script.seen().size(), 2);
    QCOMPARE(script.seen()[0].className, QString("QFileDialog"));
    QCOMPARE(script.seen()[0].title, QString("Select a target sound file"));
    QCOMPARE(script.fileDialogFolders(), QStringList{desktop()});
    QCOMPARE(script.seen()[1].title, QString("Question"));
    QCOMPARE(script.seen()[1].text,
             QString("This folder contains no .wav files.\nDo you want to select another folder?"));
    QCOMPARE(a.nFiles(), 0);
    QVERIFY(a.data().records.isEmpty());
    QVERIFY(a.randomSequence().isEmpty());
    // The planted 731 is gone: preparation puts the frequency back to 500 even when no target is
    // chosen.
    QCOMPARE(a.data().frequencyCurrent, 500);
    QVERIFY(!a.pushButtonGo()->isEnabled());
    // Practice can be tried again at once, while Go stays disabled because there is nothing to
    // play.
    QVERIFY(a.pushButtonPractice()->isEnabled());
    QVERIFY(!a.pushButtonExperiment()->isEnabled());
    QCOMPARE(a.lineEditWavFileName()->text(), shownName);
}

void TestSession::cancelAndYesReopensOnTheDesktop()
{
    MainWindow w;
    MainWindowAccess a(w);
    w.show();
    a.data().wavDialogPath = QDir::tempPath();
    ModalScript script;
    // Two answers of Yes and a final No make three rounds of dialog and question. Fewer or more
    // rounds would leave the script unfinished or a box unanswered.
    script.cancelFileDialog().pressButton(QMessageBox::Yes).cancelFileDialog().pressButton(QMessageBox::Yes)
        .cancelFileDialog().pressButton(QMessageBox::No);
    // Enabled by hand, since clicking a disabled button does nothing and the preparation would not
    // start.
    a.pushButtonExperiment()->setEnabled(true);
    a.pushButtonExperiment()->click();
    QVERIFY(script.done());
    QCOMPARE(script.fileDialogFolders(), QStringList({desktop(), desktop(), desktop()}));
    QCOMPARE(a.nFiles(), 0);
    QVERIFY(!a.pushButtonGo()->isEnabled());
    // Experiment keeps itself available after its own preparation.
    QVERIFY(a.pushButtonExperiment()->isEnabled());
    QVERIFY(a.pushButtonPractice()->isEnabled());
}

// The extension passes the dialog but the content fails in the loader. The warning must give both
// the path and the loader's own reason, and the window must look as it did before.
void TestSession::refusedTargetIsReported()
{
    // Bytes that are no WAV file at all.
    const QString path = desktop() + "/notes.wav";
    QVERIFY(writeFile(path, QByteArray("these are notes, not sound\n")));
    MainWindow w;
    MainWindowAccess a(w);
    w.show();
    const QString shownPath = a.lineEditWavFilePath()->text();
    const QString shownName = a.lineEditWavFileName()->text();
    ModalScript script;
    script.chooseFile(path).pressButton(QMessageBox::Ok);
    a.pushButtonPractice()->click();
    QVERIFY(script.done());
    QCOMPARE(script.seen().size(), 2);
    QCOMPARE(script.seen()[1].className, QString("QMessageBox"));
    QCOMPARE(script.seen()[1].title, QString("Warning"));
    QVERIFY2(script.seen()[1].text.contains(path), qPrintable(script.seen()[1].text));
    QVERIFY(script.seen()[1].text.contains(a.targetError()));
    QCOMPARE(a.nFiles(), 0);
    QVERIFY(a.data().records.isEmpty());
    QVERIFY(a.randomSequence().isEmpty());
    QVERIFY(!a.pushButtonGo()->isEnabled());
    // The fields keep what they showed before the attempt, so the path of a refused file is not
    // mistaken for the loaded target.
    QCOMPARE(a.lineEditWavFilePath()->text(), shownPath);
    QCOMPARE(a.lineEditWavFileName()->text(), shownName);
    // Removed because the desktop folder is used by other tests too.
    QFile::remove(path);
}

// These characters are legal in a Linux file name, but a TAB or a line break would split a row of
// the tab-separated results.
void TestSession::nameTheResultsFileCannotHoldIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("refused");
    QTest::newRow("TAB") << "a\tb.wav" << true;
    QTest::newRow("LF") << "a\nb.wav" << true;
    QTest::newRow("CR") << "a\rb.wav" << true;
    QTest::newRow("line separator") << QString("a") + QChar(0x2028) + "b.wav" << true;
    // The counter-example: unusual characters that do not break a row are accepted, and the name
    // is shown unchanged.
    QTest::newRow("spaces, quotes, accents") << QString::fromUtf8("t\u00f6ne 'one'; 2 (copy).wav") << false;
}

void TestSession::nameTheResultsFileCannotHoldIsRefused()
{
    QFETCH(QString, name);
    QFETCH(bool, refused);
    // Target: 440 Hz sine, peak 0.5, 2000 samples at 40000 Hz, 16-bit mono, under that name.
    const QString path = files.tone(name, 2000);
    QVERIFY2(!path.isEmpty(), qPrintable(files.noTone()));
    MainWindow w;
    MainWindowAccess a(w);
    w.show();
    const QString shownName = a.lineEditWavFileName()->text();
    ModalScript script;
    script.chooseFile(path);
    // The second answer is queued only for a refused name. For the accepted one the script must be
    // finished after the file dialog, which shows that no warning came.
    if (refused)
        script.pressButton(QMessageBox::Ok);
    a.pushButtonPractice()->click();
    QVERIFY(script.done());

    if (!refused) {
        QCOMPARE(script.seen().size(), 1);
        QVERIFY(a.pushButtonGo()->isEnabled());
        QCOMPARE(a.lineEditWavFileName()->text(), name);
        // The accepted row ends here; the checks below are about the warning and the empty state
        // after it.
        return;
    }
    QCOMPARE(script.seen().size(), 2);
    QCOMPARE(script.seen()[1].title, QString("Warning"));
    const QString text = script.seen()[1].text;
    // Beginning and end are checked separately because the name between them is shown in a changed
    // form: a real line break in it would spoil the message.
    QVERIFY2(text.startsWith("The target file ") && text.contains(" cannot be used:\n"), qPrintable(text));
    QVERIFY2(text.endsWith("\nthe file name holds a TAB or a line break, which the results file cannot hold; "
                           "rename the file"),
             qPrintable(text));
    // The single line break is the one after "cannot be used:". For "a\nb.wav" a second one would
    // mean that the name was inserted raw.
    QCOMPARE(text.count('\n'), 1); // the name is shown on one line
    // Refused before it is loaded: nothing of it is kept or shown.
    QCOMPARE(a.nFiles(), 0);
    QVERIFY(a.data().records.isEmpty());
    QVERIFY(a.randomSequence().isEmpty());
    QVERIFY(a.wav().isEmpty());
    QCOMPARE(a.seriesWav()->count(), 0);
    QVERIFY(!a.pushButtonGo()->isEnabled());
    QCOMPARE(a.lineEditWavFileName()->text(), shownName);
}

// A prepared session without the target loader, for playing one sound of a buffer no file
// gives: nSamples zeros as its target "tone.wav".
static void fakePreparedSession(MainWindowAccess &a, int nSamples)
{
    setOneTargetSession(a, desktop() + "/tone.wav");
    // The sample count and the buffer are stored separately and agree here.
    // shortBufferPlaysAsFarAsItGoes replaces the buffer afterwards to make them differ.
    a.data().nSamples = nSamples;
    a.wav() = QVector<double>(nSamples, 0.0);
}

// Checks the connections between the two windows in both directions by emitting the signals
// directly, from opening the listener's window to its closing.
void TestSession::goOpensTheListenersWindow()
{
    MainWindow w;
    MainWindowAccess a(w);
    SessionDriver session(w);
    session.setUp("10000.00", false); // nothing plays during this test
    QVERIFY2(session.prepare(tone(10000)), qPrintable(session.failure));
    // Attached after the preparation, so it counts only what Go sends.
    QSignalSpy transfer(&w, &MainWindow::transferParameters);
    a.pushButtonGo()->click();
    QCOMPARE(transfer.count(), 1);
    // In order: lowest frequency, highest, current one and step size. The listener's window must
    // then hold the same four values.
    QCOMPARE(transfer.at(0), QVariantList({10, 1000, 500, 1}));
    QVERIFY(!w.isEnabled());
    SubjectWindow *subject = a.subjectWindow();
    QVERIFY(subject);
    QCOMPARE(subject->parent(), &w);
    QVERIFY(subject->isVisible());
    // The main window is disabled and is the parent of this one. Qt does not pass the disabled
    // state on to a child that is a window of its own, so the listener can still use it.
    QVERIFY(subject->isEnabled());
    SubjectWindowAccess s(*subject);
    QCOMPARE(s.frequencyMin(), 10);
    QCOMPARE(s.frequencyMax(), 1000);
    QCOMPARE(s.frequencyCurrent(), 500);
    QCOMPARE(s.frequencyStepSize(), 1);

    // The listener's responses and its closing reach the main window; soundPlaying reaches it back.
    QTest::ignoreMessage(QtDebugMsg, "response: 4");
    emit subject->subjectResponded(4, 612);
    QCOMPARE(a.data().frequencyCurrent, 612);
    // The listener's 612 goes both to the current frequency and to the record of the target being
    // matched.
    QCOMPARE(a.data().records[0].frequencyMatched, 612.0);
    // A mouse click is delivered reliably only once the window is on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(subject));
    QTest::mouseClick(s.pushButtonIAmReady(), Qt::LeftButton);
    QVERIFY(s.pushButtonPlayTarget()->isEnabled());
    // A value of 1 announces that a sound starts and must lock the button until the sound has
    // ended.
    emit w.soundPlaying(1);
    QVERIFY(!s.pushButtonPlayTarget()->isEnabled());
    emit subject->subjectWindowClosed();
    QVERIFY(w.isEnabled());
    // Go stays disabled after a session; a new preparation is needed first.
    QVERIFY(!a.pushButtonGo()->isEnabled());
}

// The duration field has two decimals and cannot hold the length of each file exactly. Go reads
// the fields again, so the loaded length must take precedence over the one computed from the text.
void TestSession::goKeepsTheLoadedTargetLength()
{
    MainWindow w;
    MainWindowAccess a(w);
    SessionDriver session(w);
    // 9999 samples show as 249.97 ms, which would read back as 9998 samples.
    QVERIFY2(session.prepare(tone(9999)), qPrintable(session.failure));
    // 9999 / 40000 s is 249.975 ms, shown as 249.97. Read back, 0.24997 s times 40000 Hz gives
    // 9998.8, which is cut to 9998 and would drop the last sample.
    QCOMPARE(a.lineEditSoundDuration()->text(), QString("249.97"));
    a.lineEditSubCode()->setText("XY");
    a.checkBoxSaveData()->setChecked(false);
    a.pushButtonGo()->click();
    QCOMPARE(a.data().nSamples, 9999);
    QVERIFY(a.data().nPointsToPlot <= 9999);
    // The other fields are read again.
    QCOMPARE(a.data().subCode, QString("XY"));
    QCOMPARE(a.data().saveData, false);
    // The duration itself does follow the field; the number of samples is what is kept from the
    // file.
    QCOMPARE(a.data().soundDuration, 0.24997);
}

void TestSession::goKeepsTheDrawnPointsOfAShortTarget()
{
    // Target: 440 Hz sine, peak 0.5, 3072 samples at 40000 Hz, 16-bit mono. Its 0.0768 s times
    // 40000 Hz falls just short of 3072 in binary arithmetic.
    const QString target = tone(3072);
    QVERIFY2(!target.isEmpty(), qPrintable(files.noTone()));
    MainWindow w;
    SessionDriver session(w);
    session.a.checkBoxSaveData()->setChecked(false);
    QVERIFY2(session.prepare(target), qPrintable(session.failure));
    // Cutting a product just below 3072 would give 3071 and lose the last point, so the count must
    // already be right after the preparation.
    QCOMPARE(session.a.data().nPointsToPlot, 3072);
    QCOMPARE(session.a.seriesWav()->count(), 3072);
    QVERIFY2(session.go(), qPrintable(session.failure));
    // Go reads the parameters again and keeps every drawn point.
    QCOMPARE(session.a.data().nPointsToPlot, 3072);
    QCOMPARE(session.a.data().durationToPlot, 3072 / 40000.0);
    // The time axis must have as many entries as the curve has points, or the two could not be
    // drawn together.
    QCOMPARE(session.a.wavTime().size(), 3072);
}

// The window of a finished session lives on until the event loop deletes it. During that time it
// must be cut off from the main window, or its signals would reach the next session.
void TestSession::finishedSessionsWindowIsDeleted()
{
    MainWindow w;
    MainWindowAccess a(w);
    SessionDriver session(w);
    session.setUp("10000.00", false); // nothing plays during this test
    const QString target = tone(100);
    QVERIFY2(session.prepare(target), qPrintable(session.failure));
    // A QPointer turns null when the window is deleted, so the test can wait for the deletion
    // without touching a dead object.
    QPointer<SubjectWindow> first = session.go();
    QVERIFY2(first, qPrintable(session.failure));
    SubjectWindowAccess old(*first);
    QVERIFY(old.pushButtonPlayTarget()->isEnabled());
    emit first->subjectWindowClosed();
    QCOMPARE(a.subjectWindow(), nullptr);

    // Until it is deleted, the finished window neither hears the main window nor is heard.
    emit w.soundPlaying(1);
    // Asks for the button's state relative to its window, so a disabled window does not hide
    // whether the button itself was locked by the signal.
    QVERIFY(old.pushButtonPlayTarget()->isEnabledTo(first));
    // The four values differ from those of the session, so if the old window still listened, its
    // maximum would turn to 900 and its value to 333.
    emit w.transferParameters(20, 900, 333, 5);
    QCOMPARE(old.spinBoxFrequency()->maximum(), 1000);
    QCOMPARE(old.spinBoxFrequency()->value(), 500);
    emit first->subjectResponded(4, 333);
    // Had the old window's response still been heard, the frequency would now be 333.
    QCOMPARE(a.data().frequencyCurrent, 500);

    // Deleted once the event loop runs again, after the signal that ended the session.
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 1000);
    QVERIFY(w.findChildren<SubjectWindow *>().isEmpty());

    // The next session gets a window of its own.
    QVERIFY2(session.prepare(target), qPrintable(session.failure));
    QSignalSpy transfer(&w, &MainWindow::transferParameters);
    a.pushButtonGo()->click();
    QVERIFY(a.subjectWindow());
    QCOMPARE(transfer.count(), 1);
    // Exactly one listener's window exists, the new one. A leftover would show up as a second
    // child.
    QCOMPARE(w.findChildren<SubjectWindow *>(), QList<SubjectWindow *>{a.subjectWindow()});
}

// A request starts its sound only after a wait. Ending the session within that wait must cancel
// the sound for good, and the next session must not inherit it. The signals and the recorded sound
// are both checked.
void TestSession::soundDueAtTheEndOfASessionNeverPlays()
{
    // Targets, 16-bit mono at 40000 Hz, peak 0.5: the long one 1 s of 220 Hz, so that its sound is
    // due 1 s after the click; the short one 0.25 s of 440 Hz.
    const QString longTarget = files.tone("long.wav", 40000, 220.0);
    const QString shortTarget = tone(10000);
    QVERIFY2(!longTarget.isEmpty() && !shortTarget.isEmpty(), qPrintable(files.noTone()));
    SinkRecorder recorder;
    QString reason;
    QVERIFY2(recorder.start(&reason), qPrintable(reason));

    MainWindow w;
    MainWindowAccess a(w);
    // Declared after the window it is given, so it is destroyed first, while that window still
    // exists.
    LetSoundEnd settle(w);
    SessionDriver session(w);
    a.checkBoxSaveData()->setChecked(false);
    SubjectWindow *first = session.start(longTarget); // no silent interval
    QVERIFY2(first, qPrintable(session.failure));

    // "Play target", then the listener closes the window by its frame during the wait.
    const int recordFrom = recorder.sampleCount();
    const int before = session.sounds.count();
    QElapsedTimer sinceClick;
    QTest::mouseClick(SubjectWindowAccess(*first).pushButtonPlayTarget(), Qt::LeftButton);
    sinceClick.start();
    QVERIFY(!first->isEnabled());
    QVERIFY2(session.finish(SessionDriver::EndBy::Frame), qPrintable(session.failure));
    // A condition of the test itself: on a very slow machine the sound could have been due before
    // the window was closed, and the rest would then prove nothing.
    QVERIFY2(sinceClick.elapsed() < 1000, "the window was closed after the sound was due");
    // The request ended with its session: one unlock, no sound started.
    QCOMPARE(session.soundsSince(before), QList<int>{-1});
    QPointer<SubjectWindow> ended(first);
    QTRY_VERIFY_WITH_TIMEOUT(ended.isNull(), 1000);

    // The next session at once: both its requests play and unlock.
    QVERIFY2(session.prepare(shortTarget), qPrintable(session.failure));
    QVERIFY2(session.go(), qPrintable(session.failure));
    const int next = session.sounds.count();
    // Response 2 asks for the target, here 440 Hz. Response 4 asks for a sinusoid at the given
    // frequency, here 600 Hz.
    QVERIFY2(session.request(2, 0, 3000), qPrintable(session.failure));
    QVERIFY2(session.request(4, 600, 3000), qPrintable(session.failure));
    // Well past the old sound's due time, nothing more has started.
    QTest::qWait(int(std::max<qint64>(0, 1500 - sinceClick.elapsed())));
    // Each sound gives one start and one end. A sound left over from the first session would add
    // another pair.
    QCOMPARE(session.soundsSince(next), (QList<int>{1, -1, 1, -1}));
    QVERIFY(a.subjectWindow()->isEnabled());

    // What reached the sink: the two sounds of the second session, 0.25 s each, and no 220 Hz.
    QVERIFY(recorder.waitForSamples(recorder.sampleCount() + 8000, 3000));
    const QVector<float> heard = recorder.samples(recordFrom);
    const QVector<Burst> sounds = bursts(heard, 400);
    QCOMPARE(sounds.size(), 2);
    const QList<double> frequencies{440.0, 600.0};
    for (int i = 0; i < 2; ++i) {
        // A sine starting at phase 0 begins with one exact zero, which the run does not count.
        QVERIFY2(sounds[i].length >= 9998 && sounds[i].length <= 10000, qPrintable(QString::number(sounds[i].length)));
        // Measured over the burst alone, since the silence around it has no crossings and would
        // lower the result. The tolerance of 2% is 8.8 Hz at 440 Hz, far too narrow for the 220 Hz
        // target to pass.
        const double f = zeroCrossingFrequency(heard.mid(sounds[i].start, sounds[i].length), SinkRecorder::rate);
        QVERIFY2(std::fabs(f - frequencies[i]) < 0.02 * frequencies[i], qPrintable(QString::number(f)));
    }
}

// 1 and 3 lie between the responses used elsewhere, 0, 2 and 4, so a test of the range alone would
// let them through.
void TestSession::invalidResponseChangesNothing_data()
{
    QTest::addColumn<int>("response");
    QTest::newRow("7") << 7;
    QTest::newRow("1") << 1;
    QTest::newRow("3") << 3;
    QTest::newRow("-1") << -1;
}

void TestSession::invalidResponseChangesNothing()
{
    QFETCH(int, response);
    MainWindow w;
    MainWindowAccess a(w);
    SessionDriver session(w);
    // A short wait, so that a sound scheduled by mistake would start within the 200 ms that the
    // test waits.
    a.lineEditSilentInterval()->setText("10.00");
    // A 10 ms target: anything scheduled would play within 20 ms.
    QVERIFY2(session.prepare(tone(400)), qPrintable(session.failure));
    SubjectWindow *subject = session.go();
    QVERIFY2(subject, qPrintable(session.failure));
    QSignalSpy playing(&w, &MainWindow::soundPlaying);
    ModalScript script;
    script.pressButton(QMessageBox::Ok);
    // The warning box opens inside this call, so its answer has to be queued beforehand.
    emit subject->subjectResponded(response, 300);
    QVERIFY(script.done());
    QCOMPARE(script.seen().size(), 1);
    QCOMPARE(script.seen()[0].title, QString("Warning"));
    QCOMPARE(script.seen()[0].text, QString("Invalid response"));
    // That nothing plays can be seen only after giving it time to happen.
    QTest::qWait(200);
    QCOMPARE(playing.count(), 0);
    QVERIFY(!a.audioOutput());
    QCOMPARE(a.data().frequencyCurrent, 500);
    // The 300 sent with the invalid response is stored neither as the current frequency nor as a
    // match, and no sinusoid is made from it.
    QCOMPARE(a.data().records[0].frequencyMatched, 0.0);
    QCOMPARE(a.sinusoidRequested(), false);
    QVERIFY(a.sinusoid().isEmpty());
    QVERIFY(a.trendY().isEmpty());
}

void TestSession::startNoticeOnlyLogs()
{
    MainWindow w;
    MainWindowAccess a(w);
    SessionDriver session(w);
    SubjectWindow *subject = session.start(tone(400));
    QVERIFY2(subject, qPrintable(session.failure));
    // Plays the target once so that the counter stands at 1; otherwise its return to 0 below could
    // not be seen.
    QVERIFY2(session.request(2, 0, 3000), qPrintable(session.failure));
    QCOMPARE(a.nSoundsPlayed(), 1);
    const int before = session.sounds.count();
    // Also a check: the test fails if this message does not appear.
    QTest::ignoreMessage(QtDebugMsg, "Test just started");
    emit subject->subjectResponded(0, 0);
    QTest::qWait(200);
    QCOMPARE(session.soundsSince(before), QList<int>());
    // Beyond the log line, the notice starts the count of played sounds again from 0.
    QCOMPARE(a.nSoundsPlayed(), 0);
    // The notice carries a frequency of 0, which must not be taken as the listener's choice.
    QCOMPARE(a.data().frequencyCurrent, 500);
    QVERIFY(a.trendY().isEmpty());
}

void TestSession::genSinusoid_data()
{
    QTest::addColumn<int>("frequency");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("nSamples");
    QTest::newRow("523 Hz at 40000") << 523 << 40000.0 << 10000;
    QTest::newRow("1000 Hz at 44100") << 1000 << 44100.0 << 4410;
    // One cycle at 10 Hz and 8000 Hz takes 800 samples, so three samples stop soon after phase 0.
    // The length follows the sample count, not whole cycles.
    QTest::newRow("10 Hz, three samples") << 10 << 8000.0 << 3;
    QTest::newRow("empty") << 500 << 40000.0 << 0;
}

void TestSession::genSinusoid()
{
    QFETCH(int, frequency);
    QFETCH(double, rate);
    QFETCH(int, nSamples);
    MainWindow w;
    MainWindowAccess a(w);
    // Longer than any row asks for and filled with a value that no sine reaches, so samples left
    // from an earlier sinusoid would show in the size or in the values.
    a.sinusoid() = QVector<double>(20000, 9.0);
    a.data().frequencyCurrent = frequency;
    a.data().sampleRate = rate;
    a.data().nSamples = nSamples;
    a.genSinusoid();
    // sin(2 pi f i / rate), amplitude 1, phase 0.
    const QVector<double> expected = sineWave(nSamples, frequency, rate);
    QCOMPARE(a.sinusoid().size(), nSamples);
    for (int i = 0; i < nSamples; ++i)
        QVERIFY2(std::fabs(a.sinusoid()[i] - expected[i]) < 1e-9, qPrintable(QString::number(i)));
}

void TestSession::refreshMainWindow_data()
{
    QTest::addColumn<int>("fileNumber");
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("warns");
    QTest::newRow("1") << 1 << 2 << false;
    // A QSpinBox stops at 99 unless its maximum is raised, and would then turn the 100 back into
    // 99.
    QTest::newRow("99 goes past the toolkit's default maximum") << 99 << 100 << false;
    QTest::newRow("998") << 998 << 999 << false;
    // 999 is the last number. It stays, and a warning tells the listener's session has ended
    // without a next number.
    QTest::newRow("999 stays") << 999 << 999 << true;
}

void TestSession::refreshMainWindow()
{
    QFETCH(int, fileNumber);
    QFETCH(int, after);
    QFETCH(bool, warns);
    MainWindow w;
    MainWindowAccess a(w);
    SessionDriver session(w);
    // Set before the preparation, so that the whole session runs under this number.
    a.spinBoxFileNumber()->setValue(fileNumber);
    // With saving off, no save dialog comes between the confirmation and the closing.
    a.checkBoxSaveData()->setChecked(false);
    QVERIFY2(session.prepare(tone(100)), qPrintable(session.failure));
    SubjectWindow *subject = session.go();
    QVERIFY2(subject, qPrintable(session.failure));
    QVERIFY(!w.isEnabled());
    ModalScript script;
    script.pressButton(QMessageBox::Yes);
    bool enabledAtWarning = false;
    // A second step for the warning box. It looks at the main window while the box is open, which
    // could not be done after the close has returned.
    script.then([&](QWidget *box) {
        // The window is released before the box's nested event loop runs.
        enabledAtWarning = w.isEnabled();
        box->close();
    });
    // The listener closes the window by its frame; the boxes run inside the close.
    subject->windowHandle()->close();
    if (warns) {
        QVERIFY(script.done());
        QCOMPARE(script.seen().size(), 2);
        QCOMPARE(script.seen()[1].title, QString("Warning"));
        QVERIFY(script.seen()[1].text.contains("999"));
        QVERIFY(enabledAtWarning);
    } else {
        QCOMPARE(script.seen().size(), 1);
        // The second step is still waiting, which proves that no warning came for a number below
        // 999.
        QVERIFY(!script.done());
    }
    QCOMPARE(script.seen()[0].title, QString("Confirmation MessageBox"));
    // The stored number and the spin box must move on together, or the next reading of the fields
    // would bring the old number back.
    QCOMPARE(a.data().fileNumber, after);
    QCOMPARE(a.spinBoxFileNumber()->value(), after);
    QVERIFY(w.isEnabled());
    QVERIFY(a.pushButtonPractice()->isEnabled());
    QVERIFY(a.pushButtonExperiment()->isEnabled());
    QVERIFY(!a.pushButtonGo()->isEnabled());
}

void TestSession::playOneSoundWritesFloat32LittleEndian()
{
    MainWindow w;
    MainWindowAccess a(w);
    LetSoundEnd settle(w);
    fakePreparedSession(a, 5);
    // 2.0 and -3.25 lie outside the usual range of -1 to 1 and must go out unclipped, and 0.1 has
    // no exact binary form, so its rounding to 32 bits is covered too.
    a.wav() = {1.0, -0.5, 2.0, -3.25, 0.1};
    const QString field = a.lineEditFrequencyMatched()->text();
    QSignalSpy playing(&w, &MainWindow::soundPlaying);
    WarningCatcher catcher;
    a.playOneSound();
    QVERIFY(a.audioBytes() && a.audioBuffer() && a.audioOutput());
    // 1.0 is 3f800000 as a 32-bit float and appears with its lowest byte first as 0000803f. In the
    // same way -3.25, which is c0500000, appears as 000050c0.
    const QByteArray expected = QByteArray::fromHex("0000803f" "000000bf" "00000040" "000050c0" "cdcccc3d");
    QCOMPARE(*a.audioBytes(), expected);
    QCOMPARE(a.audioBuffer()->data(), expected);
    QVERIFY(a.audioBuffer()->isOpen());
    // The open mode can carry further flags, so only the bits for reading and writing are
    // compared.
    QCOMPARE(a.audioBuffer()->openMode() & QIODevice::ReadWrite, QIODevice::ReadOnly);
    // Without a parent the buffer is not deleted by the window's object tree, unlike the output,
    // which is a child of the window.
    QVERIFY(!a.audioBuffer()->parent());
    QCOMPARE(a.audioOutput()->parent(), &w);
    QCOMPARE(a.audioOutput()->format(), a.audioFormat());
    QCOMPARE(playing.count(), 1);
    QCOMPARE(playing.at(0).at(0).toInt(), 1);
    // A target sound changes neither the frequency field nor the count of sinusoids; those belong
    // to sinusoid requests.
    QCOMPARE(a.lineEditFrequencyMatched()->text(), field);
    QCOMPARE(a.data().nSinusoidsPlayed, 0);
    QCOMPARE(a.wav(), QVector<double>({1.0, -0.5, 2.0, -3.25, 0.1}));

    QTRY_VERIFY_WITH_TIMEOUT(soundEnded(playing), 3000);
    QCOMPARE(playing.count(), 2);
    // Bytes, buffer and output are released together at the end. The output reads from the buffer
    // and the buffer from the bytes, so none may be left pointing at another that is gone.
    QVERIFY(!a.audioBytes());
    QVERIFY(!a.audioBuffer());
    QVERIFY(!a.audioOutput());
    // Gives late state changes and the deferred deletion time to arrive before they are checked.
    QTest::qWait(100);
    QVERIFY2(!catcher.warnings.contains("Audio stopped unexpectedly"), qPrintable(catcher.warnings.join('\n')));
    QCOMPARE(w.findChildren<QAudioOutput *>().size(), 0); // released by deferred deletion

    // A second request starts from scratch.
    a.nSoundsPlayed() = 0;
    a.playOneSound();
    QVERIFY(a.audioOutput());
    // The spy still holds the two signals of the first sound, so the wait is for the second end,
    // and the new signals are at positions 2 and 3.
    QTRY_VERIFY_WITH_TIMEOUT(soundEnded(playing, 2), 3000);
    QCOMPARE(playing.count(), 4);
    QCOMPARE(playing.at(2).at(0).toInt(), 1);
    QCOMPARE(playing.at(3).at(0).toInt(), -1);
}

void TestSession::sinusoidRequestShowsFrequencyBeforeItStarts()
{
    MainWindow w;
    MainWindowAccess a(w);
    LetSoundEnd settle(w);
    SessionDriver session(w);
    SubjectWindow *subject = session.start(tone(400));
    QVERIFY2(subject, qPrintable(session.failure));
    // "Play sinusoid" is offered once the target has been heard.
    QVERIFY2(session.request(2, 0, 3000), qPrintable(session.failure));
    QCOMPARE(a.lineEditFrequencyMatched()->text(), QString("not started yet"));
    // Starting values that no real start would give, so a handler that did not run cannot pass for
    // a correct one.
    QString fieldAtStart;
    int countAtStart = -1;
    int bytesAtStart = -1;
    // The slot runs directly within the emission, so it sees the window exactly as it is when the
    // start is announced, not after the sound.
    connect(&w, &MainWindow::soundPlaying, &w, [&](int index) {
        // 1 marks the start; the -1 at the end of the sound must not overwrite what was noted.
        if (index == 1) {
            fieldAtStart = a.lineEditFrequencyMatched()->text();
            countAtStart = a.data().nSinusoidsPlayed;
            bytesAtStart = a.audioBytes() ? a.audioBytes()->size() : -1;
        }
    });
    QVERIFY2(session.request(4, 523, 3000), qPrintable(session.failure));
    QCOMPARE(fieldAtStart, QString("523"));
    // The target played before is not counted, so the first sinusoid gives 1.
    QCOMPARE(countAtStart, 1);
    // 400 samples of 4 bytes each. The bytes are ready before the start is announced.
    QCOMPARE(bytesAtStart, 1600);
}

// The shorter of buffer and sample count decides: three values with 10000 asked give 12 bytes, and
// one value with 0 asked gives none.
void TestSession::shortBufferPlaysAsFarAsItGoes_data()
{
    QTest::addColumn<QVector<double>>("buffer");
    QTest::addColumn<int>("nSamples");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("3 of 10000") << QVector<double>{0.25, 0.5, 0.75} << 10000
                                << QByteArray::fromHex("0000803e" "0000003f" "0000403f");
    QTest::newRow("empty buffer") << QVector<double>{} << 10000 << QByteArray();
    QTest::newRow("no samples asked") << QVector<double>{0.25} << 0 << QByteArray();
}

void TestSession::shortBufferPlaysAsFarAsItGoes()
{
    QFETCH(QVector<double>, buffer);
    QFETCH(int, nSamples);
    QFETCH(QByteArray, bytes);
    MainWindow w;
    MainWindowAccess a(w);
    LetSoundEnd settle(w);
    fakePreparedSession(a, nSamples);
    // Replaces the zeros after the sample count is set, so that the two disagree as the row wants.
    a.wav() = buffer;
    QSignalSpy playing(&w, &MainWindow::soundPlaying);
    ModalScript script; // a failure box, should one come, is answered and seen
    script.pressButton(QMessageBox::Ok);
    a.playOneSound();
    // With no samples the output plays the silence after the sound alone, and ends as any sound does.
    QVERIFY(a.audioBytes());
    QCOMPARE(*a.audioBytes(), bytes);
    QTRY_VERIFY_WITH_TIMEOUT(soundEnded(playing), 3000);
    QCOMPARE(playing.count(), 2);
    QCOMPARE(playing.at(0).at(0).toInt(), 1);
    QCOMPARE(playing.at(1).at(0).toInt(), -1);
    QVERIFY(!a.audioOutput());
    // A failure box could still come shortly after the end, so the script is looked at only after
    // a pause.
    QTest::qWait(50);
    QVERIFY(script.seen().isEmpty());
}

// The state signal carries no output, so the handler has to tell by the sender whether it concerns
// the sound being played. Otherwise a late signal of an earlier output would end the current one.
void TestSession::lateNotificationOfAnotherOutputIsIgnored()
{
    MainWindow w;
    MainWindowAccess a(w);
    LetSoundEnd settle(w);
    // 8000 samples last 0.2 s at 40000 Hz, so the sound is still running when the foreign signals
    // are sent right after its start.
    fakePreparedSession(a, 8000);
    QSignalSpy playing(&w, &MainWindow::soundPlaying);
    a.playOneSound();
    QAudioOutput *current = a.audioOutput();
    QVERIFY(current);

    // An output that is not the current one, still connected to the handler.
    QAudioOutput stale(a.audioFormat());
    // The string form of connect finds the slot by name at run time, so the test can reach it
    // without access to the member, and it reports a failure as false.
    QVERIFY(connect(&stale, SIGNAL(stateChanged(QAudio::State)), &w, SLOT(handleStateChanged(QAudio::State))));
    // Both states that can come at the end of a sound are tried; neither may release the current
    // output or announce an end.
    emit stale.stateChanged(QAudio::IdleState);
    emit stale.stateChanged(QAudio::StoppedState);
    QCOMPARE(a.audioOutput(), current);
    QVERIFY(a.audioBuffer() && a.audioBytes());
    QCOMPARE(playing.count(), 1);

    // The sound's own notification is still obeyed, so it ends as usual with a single -1.
    QTRY_VERIFY_WITH_TIMEOUT(soundEnded(playing), 3000);
    QCOMPARE(playing.count(), 2);
    QVERIFY(!a.audioOutput());
}

void TestSession::soundThatNeverEndsIsAbandoned()
{
    // A suspended sink takes no samples, so the 250 ms sound never ends by itself.
    QCOMPARE(QProcess::execute("pactl", {"suspend-sink", qEnvironmentVariable("TONWICK_TEST_SINK", "tonwick_test"), "1"}), 0);
    MainWindow w;
    MainWindowAccess a(w);
    LetSoundEnd settle(w);
    w.show();
    fakePreparedSession(a, 10000);
    QSignalSpy playing(&w, &MainWindow::soundPlaying);
    ModalScript script;
    bool releasedBeforeBox = false;
    QVariantList lastBeforeBox;
    // Runs while the failure box is open and notes the state at that moment. The box has its own
    // event loop, so the sound must already be released and the listener's window unlocked by
    // then.
    script.then([&](QWidget *box) {
        releasedBeforeBox = !a.audioOutput() && !a.audioBuffer() && !a.audioBytes();
        lastBeforeBox = playing.isEmpty() ? QVariantList() : playing.last();
        qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
    });
    QTest::ignoreMessage(QtWarningMsg, "Audio stopped unexpectedly");
    QElapsedTimer clock;
    clock.start();
    a.playOneSound();
    // The result is kept instead of checked here, because a failing check would return at once and
    // leave the sink suspended for the tests and programs that use it next.
    const bool answered = script.waitDone(6000);
    const qint64 elapsed = clock.elapsed();
    QProcess::execute("pactl", {"suspend-sink", qEnvironmentVariable("TONWICK_TEST_SINK", "tonwick_test"), "0"});
    QVERIFY(answered);
    // Given up after 2 s without progress, not before.
    QVERIFY2(elapsed >= 2000 && elapsed < 4000, qPrintable(QString::number(elapsed)));
    QCOMPARE(script.seen()[0].title, QString("Warning"));
    QVERIFY(script.seen()[0].text.contains("could not be played"));
    QVERIFY(releasedBeforeBox);
    // The last signal before the box was the end of the sound, so the listener is not kept locked
    // until someone answers the box.
    QCOMPARE(lastBeforeBox, QVariantList{-1});
    // Giving up counts as one end: the later stop of the output must not announce a second.
    QCOMPARE(playing.count(), 2);
    QCOMPARE(playing.at(0).at(0).toInt(), 1);
    QCOMPARE(playing.at(1).at(0).toInt(), -1);
}

TONWICK_TEST_MAIN(TestSession)
#include "tst_session.moc"
