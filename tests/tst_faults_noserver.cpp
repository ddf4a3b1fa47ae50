// No sound server and no sound card: the audio device refuses the format, the refusal is logged
// when the main window is built, and every request ends with a warning, never locked; a whole
// session still runs to its end, the results saved.
//
// How the refusal is produced: Qt's PulseAudio backend accepts every valid sample format, as the
// server converts whatever it is given, so no PulseAudio sink refuses float32 at 40000 Hz. A real
// refusal comes from a machine with neither a sound server nor a sound card: Qt's default device
// is then a null device that supports no format at all, and ALSA's devices cannot be opened.
// cutOffSoundSystem makes this process such a machine.
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

#include "app/statusbar.h"
#include "display/elidedlabel.h"
#include "display/windowplacement.h"
#include "tests/support/modal.h"
#include "tests/support/nosoundsystem.h"
#include "tests/support/sessiondriver.h"
#include "tests/support/testmain.h"
#include "tests/support/warningcatcher.h"
#include "tests/support/wavfixture.h"

class TestNoServer : public QObject
{
    Q_OBJECT
private slots:
    void sessionRunsToItsEnd();
    void noDeviceNoteBesideTheTargetLine();
    void requestsEndWithAWarningAndAnUnlockedWindow();
};

void TestNoServer::sessionRunsToItsEnd()
{
    // Target: 440 Hz sine, peak 0.5, 2000 samples at 40000 Hz, 16-bit mono.
    SessionFolder files;
    const QString target = files.tone("short.wav", 2000);
    QVERIFY2(!target.isEmpty(), qPrintable(files.noTone()));

    WarningCatcher caught;
    MainWindow w;
    QCOMPARE(caught.warnings.count("Raw audio format not supported by backend, cannot play audio."), 1);

    SessionDriver session(w);
    SubjectWindow *listener = session.start(target);
    QVERIFY2(listener, qPrintable(session.failure));

    const struct
    {
        int response;
        int frequency;
    } requests[] = {{2, 0}, {4, 400}, {2, 0}, {4, 450}};
    for (const auto &r : requests) {
        ModalScript script;
        script.pressButton(QMessageBox::Ok);
        caught.warnings.clear();
        const int before = session.sounds.count();
        QVERIFY2(session.request(r.response, r.frequency, 5000, true), qPrintable(session.failure));
        QVERIFY2(script.waitDone(5000), "no warning box for a sound that could not be played");
        QCOMPARE(script.seen()[0].title, QString("Warning"));
        QVERIFY(script.seen()[0].text.startsWith("The sound could not be played."));
        QCOMPARE(caught.warnings.count("Audio stopped unexpectedly"), 1);
        // The listener's window is never left locked: the last word is always the unlock.
        QCOMPARE(session.soundsSince(before).last(), -1);
        QVERIFY(listener->isEnabled());
        QVERIFY(!session.a.audioOutput());
    }
    QCOMPARE(session.a.trendY(), (QVector<double>{400, 450}));
    QCOMPARE(session.a.lineEditFrequencyMatched()->text(), QString("450"));

    const QString results = files.path("results.txt");
    QVERIFY2(session.finish(SessionDriver::EndBy::Done, results), qPrintable(session.failure));
    QCOMPARE(readFile(results), QByteArray("filename\tnTrials\tfrequency matched (Hz)\r\n"
                                           "short.wav\t1\t400\r\n"
                                           "short.wav\t2\t450\r\n"));
}

// The note that no device plays the format, said at start-up where the experimenter looks: at the
// width the main window has on a 1366x768 screen, beside the target's line and any passing note,
// each elided in its middle, the note whole in its tooltip.
void TestNoServer::noDeviceNoteBesideTheTargetLine()
{
    // Target: 440 Hz sine, peak 0.5, 2000 samples at 40000 Hz, 16-bit mono, under a long name.
    SessionFolder files;
    const QString target = files.tone(QString(60, 'a') + ".wav", 2000);
    QVERIFY2(!target.isEmpty(), qPrintable(files.noTone()));

    MainWindow w;
    auto *bar = dynamic_cast<ElidingStatusBar *>(w.statusBar());
    QVERIFY(bar);
    const QString note = bar->lastingNote();
    QVERIFY2(note.startsWith("No sound output device plays mono 32-bit floating-point sound at 40000 Hz, so no sound "
                             "can be played."),
             qPrintable(note));
    const QSize small = windowGeometry(QSize(1366, 768), QPoint(), true, 0.8, 0.9).size();
    QVERIFY2(w.minimumSizeHint().width() <= small.width(), "the main window does not fit a 1366x768 screen");
    w.resize(small);
    SessionDriver session(w);
    QVERIFY2(session.prepare(target), qPrintable(session.failure));
    QTRY_COMPARE(bar->width(), small.width());

    const ElidedLabel *noteLabel = bar->lastingNoteLabel();
    const ElidedLabel *line = MainWindowAccess(w).labelTargetStatus();
    QVERIFY(line->text().startsWith(QString(60, 'a') + ".wav: 40000 Hz"));
    // Elided in the middle, its start and end shown; whole in its tooltip.
    const auto elidedFits = [](const ElidedLabel *label, const QString &whole) {
        const QString shown = label->shownText();
        if (label->fontMetrics().horizontalAdvance(shown) > label->contentsRect().width() || shown.isEmpty())
            return "does not fit: " + shown;
        if (label->toolTip() != whole)
            return "its tooltip is " + label->toolTip();
        if (shown == whole)
            return QString();
        const int ellipsis = shown.indexOf(QChar(0x2026));
        if (ellipsis < 20 || ellipsis > shown.size() - 20 || !whole.startsWith(shown.left(ellipsis))
            || !whole.endsWith(shown.mid(ellipsis + 1)))
            return "not elided in its middle: " + shown;
        return QString();
    };
    const auto beside = [&](const QString &passing) -> QString {
        if (!noteLabel->isVisible() || bar->lastingNote() != note)
            return "the note is not shown";
        const QString why = elidedFits(noteLabel, note);
        if (!why.isEmpty())
            return "the note " + why;
        const QRect noteArea = noteLabel->geometry();
        if (passing.isEmpty()) {
            if (!line->isVisible() || line->geometry().intersects(noteArea))
                return "the target's line is hidden, or under the note";
            const QString lineWhy = elidedFits(line, line->text());
            return lineWhy.isEmpty() ? QString() : "the target's line " + lineWhy;
        }
        const QString shown = bar->shownMessage();
        if (bar->currentMessage() != passing || !passing.contains(shown.left(10)))
            return "the passing note is not shown: " + shown;
        if (6 + bar->fontMetrics().horizontalAdvance(shown) > noteArea.left())
            return "the passing note runs under the note: " + shown;
        return QString();
    };
    QString why = beside(QString());
    QVERIFY2(why.isEmpty(), qPrintable(why));
    // A passing note stands in for the target's line, and the note stays beside it.
    const QString passing = QString("The results were saved to %1.").arg(files.path(QString(80, 'r') + ".txt"));
    bar->showMessage(passing);
    why = beside(passing);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    bar->clearMessage();
    why = beside(QString());
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void TestNoServer::requestsEndWithAWarningAndAnUnlockedWindow()
{
    // 10000 samples, 40000 Hz, 16 bits: 440 Hz sine, peak 0.5.
    SessionFolder files;
    const QString tone = files.tone("tone.wav", 10000);
    QVERIFY2(!tone.isEmpty(), qPrintable(files.noTone()));

    MainWindow w;
    SessionDriver session(w);
    MainWindowAccess &a = session.a;
    QVERIFY2(session.prepare(tone), qPrintable(session.failure));
    SubjectWindow *subject = session.go();
    QVERIFY2(subject, qPrintable(session.failure));
    SubjectWindowAccess s(*subject);

    for (QPushButton *button : {s.pushButtonPlayTarget(), s.pushButtonPlaySinusoid()}) {
        QSignalSpy playing(&w, &MainWindow::soundPlaying);
        ModalScript script;
        bool unlockedBeforeBox = false;
        QWidget *boxParent = nullptr;
        script.then([&](QWidget *box) {
            unlockedBeforeBox = subject->isEnabled() && !playing.isEmpty() && playing.last() == QVariantList{-1};
            boxParent = box->parentWidget();
            qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
        });
        QTest::ignoreMessage(QtWarningMsg, "Audio stopped unexpectedly");
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!subject->isEnabled());
        // Failing takes no longer than 2 s.
        QTRY_VERIFY_WITH_TIMEOUT(script.done(), 2000);
        QCOMPARE(script.seen()[0].title, QString("Warning"));
        QVERIFY(script.seen()[0].text.contains("could not be played"));
        QVERIFY(script.seen()[0].text.contains("sound server"));
        // Nothing could be opened, which is not a sound cut short.
        QVERIFY2(script.seen()[0].text.contains("The sound output device could not be opened: "),
                 qPrintable(script.seen()[0].text));
        QVERIFY(!script.seen()[0].text.contains("did not play to its end"));
        // Over the listener's window, so that the main window is not raised over it meanwhile.
        QCOMPARE(boxParent, static_cast<QWidget *>(subject));
        // The listener's window is given back the keyboard once the box has gone.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget *>(subject), 2000);
        QVERIFY(unlockedBeforeBox);
        QVERIFY(!playing.isEmpty());
        QCOMPARE(playing.last(), QVariantList{-1});
        QVERIFY(!a.audioOutput() && !a.audioBuffer() && !a.audioBytes());
        QVERIFY(subject->isEnabled());
        QVERIFY(s.pushButtonPlayTarget()->isEnabled());
        QVERIFY(s.pushButtonPlaySinusoid()->isEnabled());
        QVERIFY(!w.isEnabled()); // the session goes on
    }
    // The sinusoid request was still recorded.
    QCOMPARE(a.trendY(), QVector<double>{500});
    QCOMPARE(a.lineEditFrequencyMatched()->text(), QString("500"));
}

// Before the application object exists, so that the audio plugin never sees a server; the
// folder is removed after it.
struct NoSoundSystem
{
    LazyTemporaryDir nowhere;
    bool start(bool listing) { return listing || cutOffSoundSystem(nowhere); }
};

int main(int argc, char *argv[])
{
    testmain::run<TestNoServer, NoSoundSystem>(argc, argv);
}

#include "tst_faults_noserver.moc"
