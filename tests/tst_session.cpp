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
#include <QStatusBar>
#include <QStandardPaths>
#include <QtCharts/QLineSeries>
#include <QtEndian>

#include <algorithm>
#include <cstring>

#include "display/elidedlabel.h"
#include "tests/support/controlstream.h"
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

// The folder in which each target dialog is expected to open, whatever folder the last target came
// from.
static QString desktop()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

class TestSession : public QObject
{
    Q_OBJECT

    SessionFolder files;
    // Target: 440 Hz sine, peak 0.5, `samples` samples at 40000 Hz, 16-bit mono; its path.
    QString tone(int samples) { return files.tone(QString("tone%1.wav").arg(samples), samples); }

private slots:
    // Runs before the other slots; if it fails, QtTest runs none of them.
    void initTestCase();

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
    void lateNotificationOfAnotherOutputIsIgnored();
    void soundThatNeverEndsIsAbandoned();

private:
    // Kept out of the private slots, so that QtTest does not run it as a test of its own: it is
    // one try, started by soundDueAtTheEndOfASessionNeverPlays().
    void soundDueAtTheEndOfASessionNeverPlaysTry();

    // Shared by the wrapper and its try: the wrapper runs the try through it, and the try reports
    // to it when a starved machine has spoiled the recording.
    StarvedTries tries;
};

void TestSession::initTestCase()
{
    // The tests make their targets in this folder, so without it a failure would say nothing about
    // the windows.
    QVERIFY(files.ready());
}

// Samples are rate times duration with the fraction dropped, and the plot covers at most 0.25 s.
// The default 40000 Hz and 250 ms give 10000 samples, all of them drawn.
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
    // 0.12345 s at 44100 Hz is 5444.145, so 5444 samples. The plotted time follows from the whole
    // samples, 5444 / 44100, and not from the typed duration.
    QTest::newRow("short sound caps the plot") << "44100" << "123.45" << "20.00" << 5444 << 5444
                                               << 5444 / 44100.0 << 0.02;
    // One second has 40000 samples, of which the first 10000, 0.25 s, are drawn.
    QTest::newRow("long sound") << "40000" << "1000.00" << "0.00" << 40000 << 10000 << 0.25 << 0.0;
    // With a duration of 0 there are no samples, and the plot is empty as well.
    QTest::newRow("unreadable reads as 0") << "40000" << "abc" << "x" << 0 << 0 << 0.0 << 0.0;
}

// Practice with the dialog cancelled and No: what the preparation read from the fields stays.
static void readTheFields(MainWindowAccess &a)
{
    // The script has to be ready before the click: the dialogs run their own event loops inside
    // click(), which returns when both have been answered.
    ModalScript script;
    script.cancelFileDialog().pressButton(QMessageBox::No);
    a.pushButtonPractice()->click();
    // A failing QVERIFY leaves this helper and not the test that called it. The test is marked as
    // failed but goes on to its own checks.
    QVERIFY(script.done());
}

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
    readTheFields(a);
    QCOMPARE(a.data().sampleRate, rate.toDouble());
    QCOMPARE(a.data().soundDuration, duration.toDouble() / 1000);
    // QTEST fetches the column of that name from the current row and compares with it.
    QTEST(a.data().silentInterval, "silentInterval");
    QTEST(a.data().nSamples, "nSamples");
    QTEST(a.data().nPointsToPlot, "nPointsToPlot");
    QTEST(a.data().durationToPlot, "durationToPlot");
}
// The paths need not exist: the dialog is cancelled before a file is opened, and the fields are
// taken over as text. The checks after it show that the cancelled preparation does not wipe what
// was read.
void TestSession::getParametersReadsTheTextFields()
{
    MainWindow w;
    MainWindowAccess a(w);
    a.lineEditWavFilePath()->setText("/data/targets");
    a.lineEditWavFileName()->setText("tone.wav");
    a.lineEditSubCode()->setText("AB7");
    a.spinBoxFileNumber()->setValue(12);
    a.comboBoxSoundType()->setCurrentIndex(1);
    a.comboBoxMainParameter()->setCurrentIndex(1);
    a.lineEditOutputFilePath()->setText("/data/results");
    a.lineEditOutputFileName()->setText("AB7_practice012.txt");
    a.checkBoxSaveData()->setChecked(false);
    readTheFields(a);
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
// A cancelled preparation drops the loaded session but not the name on display. A finished session
// comes first, so that there are records, a sequence and a changed frequency to clear; from a new
// window the same checks would pass without any clearing.
void TestSession::cancelAndNoEndsPreparation()
{
    MainWindow w;
    MainWindowAccess a(w);
    w.show();
    // A finished session first: its target chosen outside the desktop, its listener at 731 Hz.
    QString why;
    QVERIFY2(loadTarget(w, tone(400), 40000, &why), qPrintable(why));
    QVERIFY(respondOnce(w, 731));
    QCOMPARE(a.data().frequencyCurrent, 731);
    // Taken before the click, for the comparison at the end: with no new target chosen, the field
    // must go on showing the old name.
    const QString shownName = a.lineEditWavFileName()->text();
    ModalScript script;
    script.cancelFileDialog().pressButton(QMessageBox::No);
    a.pushButtonPractice()->click();
    QVERIFY(script.done());

    QCOMPARE(script.seen().size(), 2);
    QCOMPARE(script.seen()[0].className, QString("QFileDialog"));
    QCOMPARE(script.seen()[0].title, QString("Select a target sound file"));
    // The last target lay in another folder, so this also shows that the dialog does not remember
    // it.
    QCOMPARE(script.fileDialogFolders(), QStringList{desktop()});
    QCOMPARE(script.seen()[1].title, QString("Question"));
    QCOMPARE(script.seen()[1].text,
             QString("This folder contains no .wav files.\nDo you want to select another folder?"));
    // The frequency goes back to 500 from the 731 of the finished session, and nothing of its
    // target or order of play remains.
    QCOMPARE(a.nFiles(), 0);
    QVERIFY(a.data().records.isEmpty());
    QVERIFY(a.randomSequence().isEmpty());
    QCOMPARE(a.data().frequencyCurrent, 500);
    // With no target Go has nothing to start. Practice stays available for another attempt,
    // whereas Experiment is off after a practice preparation that came to nothing.
    QVERIFY(!a.pushButtonGo()->isEnabled());
    QVERIFY(a.pushButtonPractice()->isEnabled());
    QVERIFY(!a.pushButtonExperiment()->isEnabled());
    QCOMPARE(a.lineEditWavFileName()->text(), shownName);
}
// Yes asks for a file again and again, with no limit at the first repeat, and No is what ends it.
void TestSession::cancelAndYesReopensOnTheDesktop()
{
    MainWindow w;
    MainWindowAccess a(w);
    w.show();
    // A finished session, its target chosen outside the desktop: Experiment is available.
    QString why;
    QVERIFY2(loadTarget(w, tone(400), 40000, &why), qPrintable(why));
    QVERIFY(respondOnce(w, 600));
    ModalScript script;
    // Three rounds of a dialog and its question. done() then shows that each step was used, so
    // neither a round too few nor an early end would pass.
    script.cancelFileDialog().pressButton(QMessageBox::Yes).cancelFileDialog().pressButton(QMessageBox::Yes)
        .cancelFileDialog().pressButton(QMessageBox::No);
    a.pushButtonExperiment()->click();
    QVERIFY(script.done());
    // Each reopened dialog starts on the desktop again, not where the one before it stood.
    QCOMPARE(script.fileDialogFolders(), QStringList({desktop(), desktop(), desktop()}));
    QCOMPARE(a.nFiles(), 0);
    QVERIFY(!a.pushButtonGo()->isEnabled());
    // Experiment keeps itself available after its own preparation.
    QVERIFY(a.pushButtonExperiment()->isEnabled());
    QVERIFY(a.pushButtonPractice()->isEnabled());
}
// A file that cannot be read as WAV leaves nothing loaded, and the window keeps the path and the
// name it showed before.
void TestSession::refusedTargetIsReported()
{
    // Bytes that are no WAV file at all.
    const QString path = desktop() + "/notes.wav";
    QVERIFY(writeFile(path, QByteArray("these are notes, not sound\n")));
    MainWindow w;
    MainWindowAccess a(w);
    w.show();
    // Both fields are noted before the attempt, since a refused file must not replace them.
    const QString shownPath = a.lineEditWavFilePath()->text();
    const QString shownName = a.lineEditWavFileName()->text();
    ModalScript script;
    // No question about another folder follows here: the warning has a single Ok, and the
    // preparation ends with it.
    script.chooseFile(path).pressButton(QMessageBox::Ok);
    a.pushButtonPractice()->click();
    QVERIFY(script.done());
    QCOMPARE(script.seen().size(), 2);
    QCOMPARE(script.seen()[1].className, QString("QMessageBox"));
    QCOMPARE(script.seen()[1].title, QString("Warning"));
    QVERIFY2(script.seen()[1].text.contains(path), qPrintable(script.seen()[1].text));
    // The warning gives the file and also the loader's own reason, as targetError() holds it.
    QVERIFY(script.seen()[1].text.contains(a.targetError()));
    QCOMPARE(a.nFiles(), 0);
    QVERIFY(a.data().records.isEmpty());
    QVERIFY(a.randomSequence().isEmpty());
    QVERIFY(!a.pushButtonGo()->isEnabled());
    QCOMPARE(a.lineEditWavFilePath()->text(), shownPath);
    QCOMPARE(a.lineEditWavFileName()->text(), shownName);
    // The file lies on the desktop and not in the folder of the other targets, so this test
    // removes it itself.
    QFile::remove(path);
}

// The reasons are the ones misleadingCharacter() gives, seen here through the window. Rows with an
// empty reason are accepted; their third column is not read.
void TestSession::nameTheResultsFileCannotHoldIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("why");   // what the box and the status bar say the name holds; empty: accepted
    QTest::addColumn<QString>("shown"); // the name as the box shows it
    const QString direction = ", an invisible control of the text's direction, which can show the text around it "
                              "in another order";
    QTest::newRow("TAB") << "a\tb.wav" << "holds a TAB (U+0009)" << "a\\tb.wav";
    QTest::newRow("LF") << "a\nb.wav" << "holds a line break, U+000A LINE FEED" << "a\\nb.wav";
    QTest::newRow("CR") << "a\rb.wav" << "holds a line break, U+000D CARRIAGE RETURN" << "a\\rb.wav";
    QTest::newRow("line separator") << QString("a") + QChar(0x2028) + "b.wav"
                                    << "holds a line break, U+2028 LINE SEPARATOR" << "a<U+2028>b.wav";
    // Python's str.splitlines() and others break lines at the file, group and record separators.
    QTest::newRow("file separator") << QString("a") + QChar(0x1c) + "b.wav"
                                    << "holds U+001C FILE SEPARATOR, which many programs read as a line break"
                                    << "a<U+001C>b.wav";
    QTest::newRow("group separator") << QString("a") + QChar(0x1d) + "b.wav"
                                     << "holds U+001D GROUP SEPARATOR, which many programs read as a line break"
                                     << "a<U+001D>b.wav";
    QTest::newRow("record separator") << QString("a") + QChar(0x1e) + "b.wav"
                                      << "holds U+001E RECORD SEPARATOR, which many programs read as a line break"
                                      << "a<U+001E>b.wav";
    // Shown by a bidi-aware view, "t<U+202E>vaw.txt.wav 1 321" reads "t123 1 vaw.txt.wav".
    QTest::newRow("RIGHT-TO-LEFT OVERRIDE") << QString("t") + QChar(0x202e) + "vaw.txt.wav"
                                            << "holds U+202E RIGHT-TO-LEFT OVERRIDE" + direction
                                            << "t<U+202E>vaw.txt.wav";
    QTest::newRow("LEFT-TO-RIGHT ISOLATE") << QString("a") + QChar(0x2066) + "b.wav"
                                           << "holds U+2066 LEFT-TO-RIGHT ISOLATE" + direction << "a<U+2066>b.wav";
    QTest::newRow("POP DIRECTIONAL ISOLATE") << QString("a") + QChar(0x2069) + "b.wav"
                                             << "holds U+2069 POP DIRECTIONAL ISOLATE" + direction << "a<U+2069>b.wav";
    QTest::newRow("ARABIC LETTER MARK") << QString("a") + QChar(0x061c) + "b.wav"
                                        << "holds U+061C ARABIC LETTER MARK" + direction << "a<U+061C>b.wav";
    QTest::newRow("ESCAPE") << QString("a") + QChar(0x1b) + "b.wav" << "holds U+001B ESCAPE, an invisible control character"
                            << "a<U+001B>b.wav";
    // Format characters of ordinary text are accepted.
    QTest::newRow("ZERO WIDTH NON-JOINER, Persian")
        << QString::fromUtf8("\u0645\u06cc\u200c\u0631\u0648\u062f.wav") << "" << "";
    // Two characters beyond U+FFFF with a joiner between them: the surrogates must not be taken
    // for a fault.
    QTest::newRow("ZERO WIDTH JOINER, emoji") << QString::fromUtf8("\U0001F469\u200d\U0001F52C.wav") << "" << "";
    QTest::newRow("SOFT HYPHEN") << QString::fromUtf8("Ton\u00adh\u00f6he.wav") << "" << "";
    QTest::newRow("ZERO WIDTH SPACE") << QString("a") + QChar(0x200b) + "b.wav" << "" << "";
    QTest::newRow("spaces, quotes, accents") << QString::fromUtf8("t\u00f6ne 'one'; 2 (copy).wav") << "" << "";
}

// The name is checked before the file is loaded, because it would go onto each line of the
// results. The file itself is a good target in every row, so its name alone decides.
void TestSession::nameTheResultsFileCannotHoldIsRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, why);
    QFETCH(QString, shown);
    const bool refused = !why.isEmpty();
    // Target: 440 Hz sine, peak 0.5, 2000 samples at 40000 Hz, 16-bit mono, under that name.
    const QString path = files.tone(name, 2000);
    QVERIFY2(!path.isEmpty(), qPrintable(files.noTone()));
    MainWindow w;
    MainWindowAccess a(w);
    w.show();
    const QString shownName = a.lineEditWavFileName()->text();
    ModalScript script;
    script.chooseFile(path);
    // The step is added for refused rows alone: done() is true once each step has been used, and
    // an accepted name brings up no box to use it on.
    if (refused)
        script.pressButton(QMessageBox::Ok);
    a.pushButtonPractice()->click();
    QVERIFY(script.done());

    // One dialog and no warning. The field then holds the name exactly as it is, invisible format
    // characters included.
    if (!refused) {
        QCOMPARE(script.seen().size(), 1);
        QVERIFY(a.pushButtonGo()->isEnabled());
        QCOMPARE(a.lineEditWavFileName()->text(), name);
        return;
    }
    QCOMPARE(script.seen().size(), 2);
    QCOMPARE(script.seen()[1].title, QString("Warning"));
    // The same sentence is expected in the box and in the status bar, so it is put together once.
    const QString reason =
        "the file name " + why + "; the name is written on every line of the results file, so rename the file";
    // The folder is written as it is; in the name the refused character is replaced by its visible
    // form, so the message itself cannot be reordered or broken into lines.
    const QString shownPath = files.path(shown);
    QCOMPARE(script.seen()[1].text, "The target file " + shownPath + " cannot be used:\n" + reason);
    // The status bar says it too, in place of the last target's line.
    const ElidedLabel *line = a.labelTargetStatus();
    QCOMPARE(line->text(), "Target refused: " + shownPath + ": " + reason);
    // The label may show the line shortened, so the tool tip has to carry all of it.
    QCOMPARE(line->toolTip(), line->text());
    // Refused before it is loaded: nothing of it is kept or shown.
    QCOMPARE(a.nFiles(), 0);
    QVERIFY(a.data().records.isEmpty());
    QVERIFY(a.randomSequence().isEmpty());
    // Neither samples nor drawn points exist, which shows that the refusal came before loading and
    // not after.
    QVERIFY(a.wav().isEmpty());
    QCOMPARE(a.seriesWav()->count(), 0);
    QVERIFY(!a.pushButtonGo()->isEnabled());
    QCOMPARE(a.lineEditWavFileName()->text(), shownName);
}

// Follows the connections between the two windows in both directions, by emitting their signals
// directly. The main window is locked for the length of the session and released when the
// listener's window reports its closing.
void TestSession::goOpensTheListenersWindow()
{
    MainWindow w;
    MainWindowAccess a(w);
    SessionDriver session(w);
    session.setUp("10000.00", false); // nothing plays during this test
    QVERIFY2(session.prepare(tone(10000)), qPrintable(session.failure));
    // The spy must exist before the click, because the parameters are sent while Go is being
    // handled.
    QSignalSpy transfer(&w, &MainWindow::transferParameters);
    a.pushButtonGo()->click();
    QCOMPARE(transfer.count(), 1);
    // Lowest, highest and current frequency, then the step; the listener's window is checked for
    // the same four values below.
    QCOMPARE(transfer.at(0), QVariantList({10, 1000, 500, 1}));
    // Qt disables child widgets along with their parent but not child windows. So the listener's
    // window can belong to the locked main window and still take clicks.
    QVERIFY(!w.isEnabled());
    SubjectWindow *subject = a.subjectWindow();
    QVERIFY(subject);
    QCOMPARE(subject->parent(), &w);
    QVERIFY(subject->isVisible());
    QVERIFY(subject->isEnabled());
    SubjectWindowAccess s(*subject);
    QCOMPARE(s.frequencyMin(), 10);
    QCOMPARE(s.frequencyMax(), 1000);
    QCOMPARE(s.frequencyCurrent(), 500);
    QCOMPARE(s.frequencyStepSize(), 1);

    // The listener's responses and its closing reach the main window; soundPlaying reaches it back.
    QTest::ignoreMessage(QtDebugMsg, "response: 4");
    // Connected directly, so the frequency and the record are already changed when emit returns.
    emit subject->subjectResponded(4, 612);
    QCOMPARE(a.data().frequencyCurrent, 612);
    QCOMPARE(a.data().records[0].frequencyMatched, 612.0);
    QVERIFY(QTest::qWaitForWindowExposed(subject));
    // "Play target" is locked until the listener has said to be ready, so the check of the lock
    // needs this click first.
    QTest::mouseClick(s.pushButtonIAmReady(), Qt::LeftButton);
    QVERIFY(s.pushButtonPlayTarget()->isEnabled());
    // An index of 1 reports a sound that has started, and the buttons lock; -1 unlocks them.
    emit w.soundPlaying(1);
    QVERIFY(!s.pushButtonPlayTarget()->isEnabled());
    emit subject->subjectWindowClosed();
    QVERIFY(w.isEnabled());
    // The loaded target was used up by this session: Go stays off until another preparation.
    QVERIFY(!a.pushButtonGo()->isEnabled());
}

// The duration field rounds, so Go must not work out the length from it again. 9999 samples at
// 40000 Hz are 249.975 ms, shown as "249.97"; 0.24997 s times 40000 is 9998.8, which would cut the
// target to 9998 samples.
void TestSession::goKeepsTheLoadedTargetLength()
{
    MainWindow w;
    MainWindowAccess a(w);
    SessionDriver session(w);
    // 9999 samples show as 249.97 ms, which would read back as 9998 samples.
    QVERIFY2(session.prepare(tone(9999)), qPrintable(session.failure));
    QCOMPARE(a.lineEditSoundDuration()->text(), QString("249.97"));
    a.lineEditSubCode()->setText("XY");
    a.checkBoxSaveData()->setChecked(false);
    a.pushButtonGo()->click();
    // The length comes from the loaded file, so it need not agree with the duration below, which
    // is the one in the field.
    QCOMPARE(a.data().nSamples, 9999);
    QVERIFY(a.data().nPointsToPlot <= 9999);
    // The other fields are read again.
    QCOMPARE(a.data().subCode, QString("XY"));
    QCOMPARE(a.data().saveData, false);
    // Go does read this field again, hence 0.24997 and not the exact 0.249975.
    QCOMPARE(a.data().soundDuration, 0.24997);
}

// Go computes the number of drawn points a second time, and dropping the fraction would lose one:
// 3071 instead of 3072. The series, the time axis and the stored count would then no longer match
// the target.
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
    // The state before Go, as the preparation drew it; the checks after Go expect the same number.
    QCOMPARE(session.a.data().nPointsToPlot, 3072);
    QCOMPARE(session.a.seriesWav()->count(), 3072);
    QVERIFY2(session.go(), qPrintable(session.failure));
    // Go reads the parameters again and keeps every drawn point.
    QCOMPARE(session.a.data().nPointsToPlot, 3072);
    QCOMPARE(session.a.data().durationToPlot, 3072 / 40000.0);
    // The time axis must have one entry for each drawn point.
    QCOMPARE(session.a.wavTime().size(), 3072);
}

// Ending a session cuts the listener's window off at once but deletes it later, since it is still
// in the middle of its own signal at that moment. The test looks at the time between the two, then
// at the deletion, then at the next session.
void TestSession::finishedSessionsWindowIsDeleted()
{
    MainWindow w;
    MainWindowAccess a(w);
    SessionDriver session(w);
    session.setUp("10000.00", false); // nothing plays during this test
    const QString target = tone(100);
    QVERIFY2(session.prepare(target), qPrintable(session.failure));
    // A QPointer turns null when the window is deleted, which is how the deletion is noticed
    // below.
    QPointer<SubjectWindow> first = session.go();
    QVERIFY2(first, qPrintable(session.failure));
    // Reaches into the first window, so it may be used only until that window has been deleted.
    SubjectWindowAccess old(*first);
    QVERIFY(old.pushButtonPlayTarget()->isEnabled());
    emit first->subjectWindowClosed();
    // The main window has let go of it already, although the object still exists.
    QCOMPARE(a.subjectWindow(), nullptr);

    // Until it is deleted, the finished window neither hears the main window nor is heard.
    emit w.soundPlaying(1);
    // isEnabledTo() leaves out the state of the window itself. A lock set by soundPlaying(1) would
    // show on the button, while a window disabled as a whole does not disturb the check.
    QVERIFY(old.pushButtonPlayTarget()->isEnabledTo(first));
    // All four values differ from the session's, so the maximum of 1000 and the value of 500 would
    // change if the signal still arrived.
    emit w.transferParameters(20, 900, 333, 5);
    QCOMPARE(old.spinBoxFrequency()->maximum(), 1000);
    QCOMPARE(old.spinBoxFrequency()->value(), 500);
    // The other direction: a response from the finished window must not set 333.
    emit first->subjectResponded(4, 333);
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
    // Exactly one window is left, the new one; windows do not pile up from session to session.
    QCOMPARE(w.findChildren<SubjectWindow *>(), QList<SubjectWindow *>{a.subjectWindow()});
}

void TestSession::soundDueAtTheEndOfASessionNeverPlays()
{
    // The machine can fall behind while recording, which says nothing about the program, so the
    // body runs as a try that can be reported as starved.
    tries.run([this] { soundDueAtTheEndOfASessionNeverPlaysTry(); });
}

// A listener asks for the target and closes the window during the silent wait. The sound due at
// the end of that wait must not start, neither at once nor inside the next session. This is
// checked twice: by the signals of the main window and by what the recorder heard.
void TestSession::soundDueAtTheEndOfASessionNeverPlaysTry()
{
    // Targets, 16-bit mono at 40000 Hz, peak 0.5: the long one 1 s of 220 Hz, so that its sound is
    // due 1 s after the click; the short one 0.25 s of 440 Hz.
    const QString longTarget = files.tone("long.wav", 40000, 220.0);
    const QString shortTarget = tone(10000);
    QVERIFY2(!longTarget.isEmpty() && !shortTarget.isEmpty(), qPrintable(files.noTone()));
    // Recording starts before the window exists, and the control stream runs beside it: a hole in
    // both at the same time comes from the machine and not from the program.
    SinkRecorder recorder;
    QString reason;
    QVERIFY2(recorder.start(&reason), qPrintable(reason));
    ControlStream control;
    QVERIFY2(control.start(&reason), qPrintable(reason));

    MainWindow w;
    MainWindowAccess a(w);
    // Declared after the window and therefore destroyed before it, so it still has a window to
    // work on when the test ends early.
    LetSoundEnd settle(w);
    SessionDriver session(w);
    a.checkBoxSaveData()->setChecked(false);
    SubjectWindow *first = session.start(longTarget); // no silent interval
    QVERIFY2(first, qPrintable(session.failure));

    // "Play target", then the listener closes the window by its frame during the wait.
    const int recordFrom = recorder.sampleCount();
    // Notes how many signals there have been, so that soundsSince() gives just those that follow.
    const int before = session.sounds.count();
    PlayWindow window;
    window.open(&recorder, recordFrom);
    QElapsedTimer sinceClick;
    QTest::mouseClick(SubjectWindowAccess(*first).pushButtonPlayTarget(), Qt::LeftButton);
    sinceClick.start();
    // The request has been taken and locks the window during the wait, so closing by the frame is
    // what a listener can still do.
    QVERIFY(!first->isEnabled());
    QVERIFY2(session.finish(SessionDriver::EndBy::Frame), qPrintable(session.failure));
    // If the machine was so slow that the sound was already due, the closing came too late to
    // prove anything.
    QVERIFY2(sinceClick.elapsed() < 1000, "the window was closed after the sound was due");
    // The request ended with its session: one unlock, no sound started.
    QCOMPARE(session.soundsSince(before), QList<int>{-1});
    // The window must go although a request was pending when it closed.
    QPointer<SubjectWindow> ended(first);
    QTRY_VERIFY_WITH_TIMEOUT(ended.isNull(), 1000);

    // The next session at once: both its requests play and unlock.
    QVERIFY2(session.prepare(shortTarget), qPrintable(session.failure));
    QVERIFY2(session.go(), qPrintable(session.failure));
    const int next = session.sounds.count();
    // Response 2 plays the target, which needs no frequency; response 4 plays a sinusoid at the
    // frequency given.
    QVERIFY2(session.request(2, 0, 3000), qPrintable(session.failure));
    QVERIFY2(session.request(4, 600, 3000), qPrintable(session.failure));
    // Well past the old sound's due time, nothing more has started.
    QTest::qWait(int(std::max<qint64>(0, 1500 - sinceClick.elapsed())));
    // A start and an end for each of the two requests. A late start of the old sound would add
    // another 1 to the list.
    QCOMPARE(session.soundsSince(next), (QList<int>{1, -1, 1, -1}));
    QVERIFY(a.subjectWindow()->isEnabled());

    // What reached the sink: the two sounds of the second session, whole, and nothing else (no
    // 220 Hz). They are 250 ms apart: 100 ms of silence or more parts two sounds, and a longer
    // hole in one, with the control stream dry too, is a starved machine's.
    QVERIFY(recorder.waitForSamples(recorder.sampleCount() + 8000, 10000));
    window.close();
    const QVector<float> heard = recorder.samples(recordFrom);
    const QVector<Burst> sounds = bursts(heard, SinkRecorder::rate / 10);
    // More than two sounds are excused only when the control stream has a hole in the same
    // stretch. Without one the try goes on and fails at the count below.
    if (sounds.size() > 2 && !control.holesBetween(window.fromNs, window.toNs).isEmpty()) {
        tries.starved(QString("%1 sounds heard apart where two were played, while the control stream ran dry")
                          .arg(sounds.size()));
        return;
    }
    QCOMPARE(sounds.size(), 2);
    // What each sound should look like at the recorder: the loaded target and then the sinusoid of
    // the second session, 10000 samples each.
    const QVector<float> played[2] = {asPlayed(a.wav(), 10000), asPlayed(a.sinusoid(), 10000)};
    const double frequencies[2] = {440.0, 600.0};
    for (int i = 0; i < 2; ++i) {
        // Makes sure that the comparison itself uses the right sounds. Two percent is 8.8 Hz at
        // 440 and 12 Hz at 600, so the 220 Hz of the first target cannot pass for either.
        const double f = zeroCrossingFrequency(played[i], SinkRecorder::rate);
        QVERIFY2(std::fabs(f - frequencies[i]) < 0.02 * frequencies[i], qPrintable(QString::number(f)));
        // The search starts at the place where the burst was found, so each sound is compared with
        // its own stretch of the recording.
        VERIFY_SOUND(tries, judgeSound(heard, played[i], locateSignal(heard, played[i], sounds[i].start), 2000,
                                       &control, window));
    }
}

// The responses these tests use as good are 0, 2 and 4. The rows take the values between them, one
// above and one below.
void TestSession::invalidResponseChangesNothing_data()
{
    QTest::addColumn<int>("response");
    QTest::newRow("7") << 7;
    QTest::newRow("1") << 1;
    QTest::newRow("3") << 3;
    QTest::newRow("-1") << -1;
}

// A response with an unknown code is refused with a warning, and its frequency of 300 must not
// show up anywhere.
void TestSession::invalidResponseChangesNothing()
{
    QFETCH(int, response);
    MainWindow w;
    MainWindowAccess a(w);
    SessionDriver session(w);
    a.lineEditSilentInterval()->setText("10.00");
    // A 10 ms target: anything scheduled would play within 20 ms.
    QVERIFY2(session.prepare(tone(400)), qPrintable(session.failure));
    SubjectWindow *subject = session.go();
    QVERIFY2(subject, qPrintable(session.failure));
    QSignalSpy playing(&w, &MainWindow::soundPlaying);
    // The warning blocks inside emit, so the answer to it has to be prepared beforehand.
    ModalScript script;
    script.pressButton(QMessageBox::Ok);
    emit subject->subjectResponded(response, 300);
    QVERIFY(script.done());
    QCOMPARE(script.seen().size(), 1);
    QCOMPARE(script.seen()[0].title, QString("Warning"));
    QCOMPARE(script.seen()[0].text, QString("Invalid response"));
    // Ten times the 20 ms that a scheduled sound would need, so a request that was wrongly taken
    // would have shown itself.
    QTest::qWait(200);
    // No start, no output, and no change to the frequency, the record, the sinusoid or the trend:
    // each of them is something a valid response may touch.
    QCOMPARE(playing.count(), 0);
    QVERIFY(!a.audioOutput());
    QCOMPARE(a.data().frequencyCurrent, 500);
    QCOMPARE(a.data().records[0].frequencyMatched, 0.0);
    QCOMPARE(a.sinusoidRequested(), false);
    QVERIFY(a.sinusoid().isEmpty());
    QVERIFY(a.trendY().isEmpty());
}

// Response 0 is logged and sets the count of played sounds back to 0. It plays nothing, and its
// frequency of 0 does not replace the current 500.
void TestSession::startNoticeOnlyLogs()
{
    MainWindow w;
    MainWindowAccess a(w);
    SessionDriver session(w);
    SubjectWindow *subject = session.start(tone(400));
    QVERIFY2(subject, qPrintable(session.failure));
    // One sound is played first, so that there is a count to set back.
    QVERIFY2(session.request(2, 0, 3000), qPrintable(session.failure));
    QCOMPARE(a.nSoundsPlayed(), 1);
    const int before = session.sounds.count();
    QTest::ignoreMessage(QtDebugMsg, "Test just started");
    emit subject->subjectResponded(0, 0);
    QTest::qWait(200);
    // Neither a lock nor an unlock is sent, so the listener's buttons stay as they were.
    QCOMPARE(session.soundsSince(before), QList<int>());
    QCOMPARE(a.nSoundsPlayed(), 0);
    QCOMPARE(a.data().frequencyCurrent, 500);
    QVERIFY(a.trendY().isEmpty());
}

// Both usual rates, and targets so short that the tone has only a few samples: at 10 Hz and 8000
// Hz one period takes 800 samples, of which the third row has three.
void TestSession::genSinusoid_data()
{
    QTest::addColumn<int>("frequency");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("nSamples");
    QTest::newRow("523 Hz at 40000") << 523 << 40000.0 << 10000;
    QTest::newRow("1000 Hz at 44100") << 1000 << 44100.0 << 4410;
    QTest::newRow("10 Hz, three samples") << 10 << 8000.0 << 3;
    QTest::newRow("the shortest target") << 500 << 40000.0 << 2;
}

// The response comes after one to a longer target (12000 samples at 40000 Hz): the tone follows
// the target of its own session. Each target: 440 Hz sine, peak 0.5, 16-bit mono at the rate.
void TestSession::genSinusoid()
{
    QFETCH(int, frequency);
    QFETCH(double, rate);
    QFETCH(int, nSamples);
    MainWindow w;
    MainWindowAccess a(w);
    QString why;
    QVERIFY2(loadTarget(w, tone(12000), 40000, &why), qPrintable(why));
    QVERIFY(respondOnce(w, 300));
    // Makes sure that the longer tone really exists before the second target is loaded, so that a
    // tone left at the old length would be noticed.
    QCOMPARE(a.sinusoid().size(), 12000);
    const QString path = files.path("rate.wav");
    // Written with the row's own rate. If the tone were still made for the 40000 Hz of the first
    // target, its samples would differ from the expected ones.
    QVERIFY(writeCanonicalWav(path, int(rate), 1, 16, sineWave(nSamples, 440, rate, 0.5)));
    QVERIFY2(loadTarget(w, path, rate, &why), qPrintable(why));
    QVERIFY(respondOnce(w, frequency));
    // sin(2 pi f i / rate), amplitude 1, phase 0.
    const QVector<double> expected = sineWave(nSamples, frequency, rate);
    // The size is checked before the loop, which indexes both lists up to nSamples.
    QCOMPARE(a.sinusoid().size(), nSamples);
    // The tolerance of 1e-9 is finer than a 32-bit float can hold near 1, so the tone has to be
    // computed and kept in double precision.
    for (int i = 0; i < nSamples; ++i)
        QVERIFY2(std::fabs(a.sinusoid()[i] - expected[i]) < 1e-9, qPrintable(QString::number(i)));
}
// After a session the file number goes up by one, as far as 999. There it stays, and a warning
// tells the user.
void TestSession::refreshMainWindow_data()
{
    QTest::addColumn<int>("fileNumber");
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("warns");
    QTest::newRow("1") << 1 << 2 << false;
    // A QSpinBox stops at 99 unless told otherwise, so this row shows that the range was widened.
    QTest::newRow("99 goes past the toolkit's default maximum") << 99 << 100 << false;
    QTest::newRow("998") << 998 << 999 << false;
    QTest::newRow("999 stays") << 999 << 999 << true;
}

// The listener closes the window, confirms with Yes, and the main window prepares for the next
// session. Whether a second box appears depends on the file number alone.
void TestSession::refreshMainWindow()
{
    QFETCH(int, fileNumber);
    QFETCH(int, after);
    QFETCH(bool, warns);
    MainWindow w;
    MainWindowAccess a(w);
    SessionDriver session(w);
    a.spinBoxFileNumber()->setValue(fileNumber);
    a.checkBoxSaveData()->setChecked(false);
    QVERIFY2(session.prepare(tone(100)), qPrintable(session.failure));
    SubjectWindow *subject = session.go();
    QVERIFY2(subject, qPrintable(session.failure));
    QVERIFY(!w.isEnabled());
    // The second step is there in each row but is used up only when the warning appears. That is
    // why done() has to be false in the rows without a warning.
    ModalScript script;
    script.pressButton(QMessageBox::Yes);
    bool enabledAtWarning = false;
    script.then([&](QWidget *box) {
        // The window is released before the box's nested event loop runs.
        enabledAtWarning = w.isEnabled();
        // Ends the nested event loop; without it the close of the listener's window would not
        // return.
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
        // One box seen and one step left over: the warning did not come up.
        QCOMPARE(script.seen().size(), 1);
        QVERIFY(!script.done());
    }
    QCOMPARE(script.seen()[0].title, QString("Confirmation MessageBox"));
    QCOMPARE(a.data().fileNumber, after);
    // The field and the stored number must move together, as the next preparation reads the number
    // from the field.
    QCOMPARE(a.spinBoxFileNumber()->value(), after);
    QVERIFY(w.isEnabled());
    QVERIFY(a.pushButtonPractice()->isEnabled());
    QVERIFY(a.pushButtonExperiment()->isEnabled());
    QVERIFY(!a.pushButtonGo()->isEnabled());
}

// What the output reads while the sound plays, from the "soundPlaying(1)" that follows its start.
struct PlayingSound
{
    // Copies and not pointers, since the program releases its own bytes and buffer when the sound
    // ends.
    QByteArray bytes, buffered;
    bool open = false;
    QIODevice::OpenMode mode;
    // The two parents are kept to be compared, not to be used: the objects they belong to may be
    // gone by then.
    const QObject *bufferParent = nullptr;
    const QObject *outputParent = nullptr;
    QAudioFormat format;
    QString field;
    // Starts at -1, so that the expected 0 must really have been read.
    int sinusoidsPlayed = -1;
};

// Follows one request for the target from the bytes handed to the output up to the release of all
// its parts. Five samples last 0.125 ms, so the state while playing has to be read inside the
// signal that reports the start.
void TestSession::playOneSoundWritesFloat32LittleEndian()
{
    // Target: 5 samples at 40000 Hz, 16-bit mono: 0.5, -0.5, -1.0, 0.25, 0.1.
    const QString path = files.path("five.wav");
    QVERIFY(writeCanonicalWav(path, 40000, 1, 16, {0.5, -0.5, -1.0, 0.25, 0.1}));
    MainWindow w;
    SessionDriver session(w);
    LetSoundEnd settle(w);
    MainWindowAccess &a = session.a;
    a.checkBoxSaveData()->setChecked(false);
    QVERIFY2(session.start(path), qPrintable(session.failure));
    QCOMPARE(a.wav().size(), 5);
    // Each sample as a 32-bit float, little-endian.
    QByteArray expected;
    // Starts from the loaded samples and not from the list above, because 0.1 has no exact 16-bit
    // value. The bits are copied with memcpy() and put in order by qToLittleEndian(), so the
    // expected bytes are the same on any host.
    for (double v : a.wav()) {
        const float f = float(v);
        quint32 bits;
        std::memcpy(&bits, &f, sizeof bits);
        uchar le[4];
        qToLittleEndian(bits, le);
        expected.append(reinterpret_cast<const char *>(le), 4);
    }
    // Guards the loop above with bytes worked out by hand: 0.5 is 0x3F000000, -0.5 is 0xBF000000
    // and -1.0 is 0xBF800000, each with its lowest byte first.
    QCOMPARE(expected.left(12), QByteArray::fromHex("0000003f" "000000bf" "000080bf"));

    QVector<PlayingSound> seen;
    connect(&w, &MainWindow::soundPlaying, &w, [&](int index) {
        // The same signal also reports the end with -1, when the parts may already have been
        // released.
        if (index != 1)
            return;
        PlayingSound p;
        // A missing part leaves the default value in place, and the comparison after the request
        // then fails instead of the test crashing here.
        if (a.audioBytes())
            p.bytes = *a.audioBytes();
        if (a.audioBuffer()) {
            p.buffered = a.audioBuffer()->data();
            p.open = a.audioBuffer()->isOpen();
            // QBuffer adds flags of its own when it is opened, so just the read and write bits are
            // kept for the comparison.
            p.mode = a.audioBuffer()->openMode() & QIODevice::ReadWrite;
            p.bufferParent = a.audioBuffer()->parent();
        }
        if (a.audioOutput()) {
            p.outputParent = a.audioOutput()->parent();
            p.format = a.audioOutput()->format();
        }
        p.field = a.lineEditFrequencyMatched()->text();
        p.sinusoidsPlayed = a.data().nSinusoidsPlayed;
        seen << p;
    });
    // Set up before the request, so that a warning at the end of the sound is caught too.
    WarningCatcher catcher;
    const QString field = a.lineEditFrequencyMatched()->text();
    QVERIFY2(session.request(2, 0, 3000), qPrintable(session.failure));
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].bytes, expected);
    QCOMPARE(seen[0].buffered, expected);
    QVERIFY(seen[0].open);
    QCOMPARE(seen[0].mode, QIODevice::OpenMode(QIODevice::ReadOnly));
    // The buffer has no parent to delete it and has to be released by the program; the output
    // belongs to the main window.
    QVERIFY(!seen[0].bufferParent);
    QCOMPARE(seen[0].outputParent, &w);
    QCOMPARE(seen[0].format, a.audioFormat());
    // Playing the target leaves the frequency field and the count of sinusoids alone; those belong
    // to response 4.
    QCOMPARE(seen[0].field, field);
    QCOMPARE(seen[0].sinusoidsPlayed, 0);

    // All three are released by the time the request has ended.
    QVERIFY(!a.audioBytes());
    QVERIFY(!a.audioBuffer());
    QVERIFY(!a.audioOutput());
    // Gives late state changes time to arrive and lets the event loop carry out deferred
    // deletions. An ordinary end must not be logged as an unexpected stop.
    QTest::qWait(100);
    QVERIFY2(!catcher.warnings.contains("Audio stopped unexpectedly"), qPrintable(catcher.warnings.join('\n')));
    QCOMPARE(w.findChildren<QAudioOutput *>().size(), 0); // released by deferred deletion

    // A second request starts from scratch.
    const int before = session.sounds.count();
    QVERIFY2(session.request(2, 0, 3000), qPrintable(session.failure));
    QCOMPARE(session.soundsSince(before), (QList<int>{1, -1}));
    QCOMPARE(seen.size(), 2);
    // The same bytes once, not added to those of the first request.
    QCOMPARE(seen[1].bytes, expected);
}
// The field and the count are brought up to date before the sound starts, not when it ends, so
// they are read inside the signal of the start.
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
    // The target has been heard, but no sinusoid yet, so the field still has its first text.
    QCOMPARE(a.lineEditFrequencyMatched()->text(), QString("not started yet"));
    QString fieldAtStart;
    // -1 stands for "not read": if the start is never reported, the comparisons below fail.
    int countAtStart = -1;
    int bytesAtStart = -1;
    connect(&w, &MainWindow::soundPlaying, &w, [&](int index) {
        if (index == 1) {
            fieldAtStart = a.lineEditFrequencyMatched()->text();
            countAtStart = a.data().nSinusoidsPlayed;
            bytesAtStart = a.audioBytes() ? a.audioBytes()->size() : -1;
        }
    });
    QVERIFY2(session.request(4, 523, 3000), qPrintable(session.failure));
    QCOMPARE(fieldAtStart, QString("523"));
    QCOMPARE(countAtStart, 1);
    // 400 samples of 4 bytes each: the sinusoid is as long as the target.
    QCOMPARE(bytesAtStart, 1600);
}

// An output that has been replaced can still report its state afterwards. The handler must not
// take such a report for the end of the current sound, or it would release the parts in use and
// unlock the listener too early.
void TestSession::lateNotificationOfAnotherOutputIsIgnored()
{
    MainWindow w;
    SessionDriver session(w);
    LetSoundEnd settle(w);
    MainWindowAccess &a = session.a;
    a.checkBoxSaveData()->setChecked(false);
    // 8000 samples are 0.2 s, so the target is still playing when the false reports are sent.
    QVERIFY2(session.start(tone(8000)), qPrintable(session.failure));
    // While the target plays: an output that is not the current one, still connected to the handler.
    bool connected = false, keptCurrent = false, keptSound = false;
    int playingThen = -1;
    // Connected before the function below, so its count already includes the start that the
    // function reacts to.
    QSignalSpy playing(&w, &MainWindow::soundPlaying);
    connect(&w, &MainWindow::soundPlaying, &w, [&](int index) {
        if (index != 1)
            return;
        const QAudioOutput *current = a.audioOutput();
        QAudioOutput stale(a.audioFormat());
        // Connected by name, which finds the slot at run time whatever its access. The result is
        // kept: without a connection the reports would reach nobody and the test would prove
        // nothing.
        connected = connect(&stale, SIGNAL(stateChanged(QAudio::State)), &w, SLOT(handleStateChanged(QAudio::State)));
        // Idle and stopped are the states in which the current output would report its end.
        emit stale.stateChanged(QAudio::IdleState);
        emit stale.stateChanged(QAudio::StoppedState);
        // Compared by address: the current output must be the very same object, not a new one made
        // in its place.
        keptCurrent = current && a.audioOutput() == current;
        keptSound = a.audioBuffer() && a.audioBytes();
        playingThen = playing.count();
    });
    QVERIFY2(session.request(2, 0, 3000), qPrintable(session.failure));
    QVERIFY(connected);
    QVERIFY(keptCurrent);
    QVERIFY(keptSound);
    // The start alone: the false reports have not sent an unlock.
    QCOMPARE(playingThen, 1);
    // The real output still ends the sound as usual, with one unlock and its release.
    QCOMPARE(playing.count(), 2);
    QVERIFY(!a.audioOutput());
}
// A sound that makes no progress is given up after 2 s: its parts are released, the listener is
// unlocked, and then a warning explains it. The order matters because the box blocks; with the
// unlock after it, the listener would stay locked until someone answered.
void TestSession::soundThatNeverEndsIsAbandoned()
{
    // A suspended sink takes no samples, so the 250 ms sound never ends by itself.
    QCOMPARE(QProcess::execute("pactl", {"suspend-sink", qEnvironmentVariable("TONWICK_TEST_SINK", "tonwick_test"), "1"}), 0);
    MainWindow w;
    SessionDriver session(w);
    LetSoundEnd settle(w);
    MainWindowAccess &a = session.a;
    a.checkBoxSaveData()->setChecked(false);
    QVERIFY2(session.start(tone(10000)), qPrintable(session.failure));
    QSignalSpy playing(&w, &MainWindow::soundPlaying);
    // Not valid until the start is reported, so a box that came without any start gives -1 below
    // and fails the check of the time.
    QElapsedTimer clock;
    connect(&w, &MainWindow::soundPlaying, &w, [&](int index) {
        if (index == 1)
            clock.start();
    });
    ModalScript script;
    bool releasedBeforeBox = false;
    QVariantList lastBeforeBox;
    qint64 elapsed = -1;
    // Runs while the box is open. This is the one moment at which it can be seen what was done
    // before the box and what after it.
    script.then([&](QWidget *box) {
        elapsed = clock.isValid() ? clock.elapsed() : -1;
        releasedBeforeBox = !a.audioOutput() && !a.audioBuffer() && !a.audioBytes();
        // The last index sent before the box; it has to be the unlock, -1.
        lastBeforeBox = playing.isEmpty() ? QVariantList() : playing.last();
        qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
    });
    // Also a check: QtTest fails the test if this warning is not logged.
    QTest::ignoreMessage(QtWarningMsg, "Audio stopped unexpectedly");
    QTest::mouseClick(SubjectWindowAccess(*a.subjectWindow()).pushButtonPlayTarget(), Qt::LeftButton);
    // The answer is stored and checked later. The sink must be resumed first, because a failing
    // QVERIFY here would leave the function with the sink still suspended, and the sounds of later
    // tests would not end either.
    const bool answered = script.waitDone(6000);
    QProcess::execute("pactl", {"suspend-sink", qEnvironmentVariable("TONWICK_TEST_SINK", "tonwick_test"), "0"});
    // False means that the box did not come within 6 s; the values read inside it would then be
    // missing.
    QVERIFY(answered);
    // Given up after 2 s without progress, not before.
    QVERIFY2(elapsed >= 2000 && elapsed < 4000, qPrintable(QString::number(elapsed)));
    QCOMPARE(script.seen()[0].title, QString("Warning"));
    QVERIFY(script.seen()[0].text.contains("could not be played"));
    // Told apart from a device that could not be opened, and the server in use named.
    const QString text = script.seen()[0].text;
    QVERIFY2(text.contains("The sound started but did not play to its end: "), qPrintable(text));
    // The expected name follows the environment in which the tests run: PipeWire if it is set so,
    // PulseAudio otherwise.
    const QString server = qEnvironmentVariable("TONWICK_SOUND_STACK") == "pipewire" ? "(PipeWire)" : "(PulseAudio)";
    QVERIFY2(text.contains("the sound server " + server), qPrintable(text));
    QVERIFY(releasedBeforeBox);
    QCOMPARE(lastBeforeBox, QVariantList{-1});
    // One start and one unlock in all; answering the box does not send a second unlock.
    QCOMPARE(playing.count(), 2);
    QCOMPARE(playing.at(0).at(0).toInt(), 1);
    QCOMPARE(playing.at(1).at(0).toInt(), -1);
}
// The .moc file is included at the end because TestSession, a Q_OBJECT class, is declared in this
// source file.
TONWICK_TEST_MAIN(TestSession)
#include "tst_session.moc"
