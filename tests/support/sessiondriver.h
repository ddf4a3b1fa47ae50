#ifndef TONWICK_TEST_SESSIONDRIVER_H
#define TONWICK_TEST_SESSIONDRIVER_H

// Drives a whole session through the real windows, as the experimenter and the listener would:
// Practice with a chosen target, Go, "I am ready", requests, Done. Header-only.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "subject/subjectwindow.h"
#include "tests/support/lazytemporarydir.h"
#include "tests/support/mainwindowaccess.h"
#include "tests/support/modal.h"
#include "tests/support/residentmemory.h"
#include "tests/support/subjectwindowaccess.h"
#include "tests/support/targetload.h"
#include "tests/support/wait.h"
#include "tests/support/wavfixture.h"

// A target for a session: `frequency` Hz sine, peak 0.5, `samples` samples at 40000 Hz, 16-bit mono.
inline bool writeTone(const QString &path, int samples, double frequency = 440.0)
{
    return writeCanonicalWav(path, 40000, 1, 16, sineWave(samples, frequency, 40000.0, 0.5));
}

// The files of one test: a folder of its own, and the desktop the file dialogs open on.
struct SessionFolder
{
    LazyTemporaryDir folder;
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);

    // Makes the desktop if it is missing; whether both folders exist.
    bool ready() { return folder.isValid() && QDir().mkpath(desktop); }
    QString path(const QString &name) const { return folder.filePath(name); }
    // writeTone into the folder once both folders exist: the file's path, or empty if it could
    // not be written.
    QString tone(const QString &name, int samples, double frequency = 440.0)
    {
        return ready() && writeTone(path(name), samples, frequency) ? path(name) : QString();
    }
    // What to check when tone() gave no path.
    QString noTone() const { return "cannot write into " + folder.path() + " or make the desktop folder " + desktop; }
};

// Whether soundPlaying(-1) is among the entries of a spy on it from index from on.
inline bool soundEnded(const QSignalSpy &soundPlaying, int from = 0)
{
    for (int i = from; i < soundPlaying.count(); ++i)
        if (soundPlaying.at(i).at(0).toInt() == -1)
            return true;
    return false;
}

// The status bar messages shown so far, from a spy on its messageChanged.
inline QStringList messages(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << args.at(0).toString();
    return out;
}

struct SessionDriver
{
    explicit SessionDriver(MainWindow &window)
        : w(window), a(window), sounds(&window, &MainWindow::soundPlaying),
          transfers(&window, &MainWindow::transferParameters)
    {
    }

    MainWindow &w;
    MainWindowAccess a;
    QSignalSpy sounds;    // soundPlaying(int) of the main window, every emission
    QSignalSpy transfers; // transferParameters of the main window, every emission
    QStringList dialogFolders; // the folder the last prepare's file dialog opened on
    QString failure;   // why the last call returned false

    // Shows the main window; whether it was exposed.
    bool show()
    {
        w.show();
        return QTest::qWaitForWindowExposed(&w);
    }

    // What the experimenter sets before Practice: the silent interval as typed (ms) and "Save data to file".
    void setUp(const QString &silentIntervalMs, bool saveData)
    {
        a.lineEditSilentInterval()->setText(silentIntervalMs);
        a.checkBoxSaveData()->setChecked(saveData);
    }

    // Practice (or button) on the main window shown, answering the file dialog with wavPath; true
    // when that was the only dialog and Go is enabled afterwards.
    bool prepare(const QString &wavPath, QPushButton *button = nullptr)
    {
        if (!show()) {
            failure = "the main window was never exposed";
            return false;
        }
        if (!button)
            button = a.pushButtonPractice();
        if (!button->isEnabled()) {
            failure = button->text() + " is disabled";
            return false;
        }
        const QVector<ModalScript::Seen> seen = prepareWith(w, wavPath, button, nullptr, &dialogFolders);
        if (seen.isEmpty()) {
            failure = "the target file dialog did not open";
            return false;
        }
        if (seen.size() > 1) {
            failure = "unexpected dialog \"" + seen.last().title + "\": " + seen.last().text;
            return false;
        }
        if (!a.pushButtonGo()->isEnabled()) {
            failure = "Go stayed disabled after choosing " + wavPath;
            return false;
        }
        return true;
    }

    // Go and "I am ready"; the listener's window of this session, or null.
    SubjectWindow *go()
    {
        QTest::mouseClick(a.pushButtonGo(), Qt::LeftButton);
        SubjectWindow *s = a.subjectWindow();
        if (!s || !s->isVisible()) {
            failure = "Go did not open the listener's window";
            return nullptr;
        }
        if (!QTest::qWaitForWindowExposed(s)) {
            failure = "the listener's window was never exposed";
            return nullptr;
        }
        QTest::mouseClick(SubjectWindowAccess(*s).pushButtonIAmReady(), Qt::LeftButton);
        return s;
    }

    // A session with no pause between sounds beyond their own duration: Practice on wavPath, Go,
    // "I am ready". The listener's window, or null with the reason in failure.
    SubjectWindow *start(const QString &wavPath)
    {
        a.lineEditSilentInterval()->setText("0.00");
        return prepare(wavPath) ? go() : nullptr;
    }

    // One request by the listener's own buttons: response 2 plays the target, 4 a sinusoid at
    // frequency. Waits until the main window has sent soundPlaying(-1) and the listener's window
    // is usable again. With allowBoxes false any modal box counts as a failure (it is closed).
    bool request(int response, int frequency, int timeoutMs, bool allowBoxes = false)
    {
        SubjectWindow *s = a.subjectWindow();
        SubjectWindowAccess sa(*s);
        QPushButton *button = response == 2 ? sa.pushButtonPlayTarget() : sa.pushButtonPlaySinusoid();
        if (!s->isEnabled() || !button->isEnabled()) {
            failure = "the listener's window is locked before the request";
            return false;
        }
        if (response == 4)
            sa.spinBoxFrequency()->setValue(frequency);
        const int before = sounds.count();
        // A box opened by the request runs its own event loop, inside the click or the timer:
        // only a timer reaches it there.
        QString unexpected;
        QTimer boxWatch;
        if (!allowBoxes) {
            QObject::connect(&boxWatch, &QTimer::timeout, [&unexpected]() {
                if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                    if (unexpected.isEmpty())
                        unexpected = "unexpected box \"" + box->windowTitle() + "\": " + box->text();
                    box->close();
                }
            });
            boxWatch.start(20);
        }
        failure.clear();
        QTest::mouseClick(button, Qt::LeftButton);

        const bool ended = waitUntil(
            [&] { return !unexpected.isEmpty() || (soundEnded(sounds, before) && s->isEnabled() && button->isEnabled()); },
            timeoutMs);
        if (!unexpected.isEmpty()) {
            failure = unexpected;
            return false;
        }
        if (!ended) {
            failure = QString("the request (%1, %2) did not end within %3 ms").arg(response).arg(frequency).arg(timeoutMs);
            return false;
        }
        return true;
    }

    enum class EndBy
    {
        Done,  // the listener's "Done" button
        Frame, // the window frame's close control, passed on as the window manager does
    };

    // Ends the session as the listener does, confirming with Yes; with "Save data to file" checked
    // the save dialog is answered with resultsPath. True once the main window is enabled again.
    bool finish(EndBy by, const QString &resultsPath = QString())
    {
        SubjectWindow *s = a.subjectWindow();
        if (!s || !s->isVisible()) {
            failure = "no listener's window is open";
            return false;
        }
        ModalScript script;
        script.pressButton(QMessageBox::Yes);
        if (a.checkBoxSaveData()->isChecked())
            script.chooseFile(resultsPath);
        if (by == EndBy::Done) {
            QPushButton *done = SubjectWindowAccess(*s).pushButtonDone();
            if (!done->isVisible() || !done->isEnabled() || !s->isEnabled()) {
                failure = "\"Done\" cannot be pressed";
                return false;
            }
            QTest::mouseClick(done, Qt::LeftButton);
        } else {
            s->windowHandle()->close();
        }
        if (!script.waitDone()) {
            failure = "the confirmation (or the save dialog) never came";
            return false;
        }
        if (!w.isEnabled()) {
            failure = "the main window stayed disabled after the session";
            return false;
        }
        return true;
    }

    // soundPlaying arguments emitted since index from.
    QList<int> soundsSince(int from) const
    {
        QList<int> out;
        for (int i = from; i < sounds.count(); ++i)
            out << sounds.at(i).at(0).toInt();
        return out;
    }
};

// Declared after the window: lets a sound that is still playing end before the window goes, since
// destroying a playing output runs the event loop inside the window's destructor.
struct LetSoundEnd
{
    explicit LetSoundEnd(MainWindow &window) : a(window) {}
    ~LetSoundEnd()
    {
        waitUntil([this] { return !a.audioOutput(); }, 5000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    MainWindowAccess a;
};

#endif
