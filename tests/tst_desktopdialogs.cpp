// The file dialogs on GNOME, with its platform theme (qt5-gtk-platformtheme) loaded as
// XDG_CURRENT_DESKTOP=GNOME loads it: driven by real keys (xdotool), the program's questions come
// with No as the default, No returns to the same dialog, the one dialog on screen is the
// program's, the open dialog's filter takes any case, and nothing outside the output folder is
// written, neither recent files nor the dialog's history.
#include <QtTest>
#include <QtWidgets>

#include "app/filedialogs.h"
#include "app/mainwindow.h"
#include "tests/support/childprocess.h"
#include "tests/support/mainwindowaccess.h"
#include "tests/support/modal.h"
#include "tests/support/sessiondriver.h"
#include "tests/support/subjectwindowaccess.h"
#include "tests/support/wait.h"
#include "tests/support/wavfixture.h"

#include "sound/processend.h"

namespace {

const QString proposal = "SUB001_practice001.txt";
const QByteArray earlier = "filename\tnTrials\tfrequency matched (Hz)\r\nold.wav\t1\t999\r\n";

// Whether the GTK platform theme is loaded in this process.
bool gtkThemeLoaded()
{
    QFile maps("/proc/self/maps");
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libqgtk3.so");
}

// Every file and link under folder but those under skipped, with its bytes (a link: its target).
// Folders are left out: GTK makes its own empty ones (~/.config/gtk-3.0, ~/.local/share) once.
QMap<QString, QByteArray> snapshot(const QString &folder, const QString &skipped)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == skipped || path.startsWith(skipped + "/"))
            continue;
        const QFileInfo info(path);
        if (info.isSymLink())
            out[path] = "-> " + QFile::encodeName(info.symLinkTarget());
        else if (!info.isDir())
            out[path] = readBytes(path);
    }
    return out;
}

// The paths that differ between two snapshots.
QStringList changed(const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &after)
{
    QSet<QString> paths;
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        paths << it.key();
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        paths << it.key();
    QStringList out;
    for (const QString &path : qAsConst(paths))
        if (before.value(path, "(none)") != after.value(path, "(none)"))
            out << path;
    out.sort();
    return out;
}

// Presses keys (xdotool's names) on the X server's keyboard, as a person does.
bool pressKeys(const QStringList &keys, QString *why)
{
    QProcess xdotool;
    xdotool.start("xdotool", QStringList{"key"} + keys);
    if (!xdotool.waitForFinished(10000) || xdotool.exitStatus() != QProcess::NormalExit || xdotool.exitCode() != 0) {
        *why = "xdotool key " + keys.join(' ') + " failed: " + xdotool.errorString() + " "
               + QString::fromLocal8Bit(xdotool.readAllStandardError());
        return false;
    }
    return true;
}

// The X windows mapped at the top of the screen with a class, as every program's windows have, by
// the X server's word.
QList<quint64> mappedTopWindows(QString *why)
{
    QProcess xdotool;
    xdotool.start("xdotool", {"search", "--onlyvisible", "--maxdepth", "1", "--class", "."});
    if (!xdotool.waitForFinished(10000)) {
        *why = "xdotool search failed: " + xdotool.errorString();
        return {};
    }
    QList<quint64> out;
    for (const QByteArray &line : xdotool.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            out << line.trimmed().toULongLong();
    return out;
}

// What is on screen besides dialog, the box it asks in, and the program's windows: each other
// dialog of the program's shown, and each X window mapped that is none of its widgets (a
// desktop's own dialog). One dialog alone gives an empty list.
QStringList besidesOneDialog(QWidget *dialog)
{
    QStringList out;
    QSet<quint64> ours;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        ours << quint64(w->winId());
        if (w != dialog && w != dialog->parentWidget() && qobject_cast<QDialog *>(w))
            out << QString("the dialog \"%1\" (%2)").arg(w->windowTitle(), w->metaObject()->className());
    }
    QString why;
    const QList<quint64> mapped = mappedTopWindows(&why);
    if (!why.isEmpty())
        out << why;
    for (quint64 id : mapped) {
        if (ours.contains(id))
            continue;
        QProcess xprop;
        xprop.start("xprop", {"-id", QString::number(id), "WM_CLASS", "WM_NAME"}); // x11-utils
        xprop.waitForFinished(10000);
        out << QString("the window 0x%1, not the program's: %2")
                   .arg(id, 0, 16)
                   .arg(QString::fromLocal8Bit(xprop.readAllStandardOutput()).simplified());
    }
    return out;
}

// A step of a ModalScript: once the dialog it is given is active with the keyboard, checks that
// it is the only one on screen (into *besides), then presses keys there.
std::function<void(QWidget *)> keysIn(const QStringList &keys, QStringList *besides, QString *failure,
                                      QPointer<QWidget> *seen = nullptr)
{
    return [=](QWidget *w) {
        if (seen)
            *seen = w;
        QTimer::singleShot(0, w, [=] {
            // Without a window manager nothing activates a dialog shown over a window that hides.
            const auto active = [w] { return QApplication::activeWindow() == w && w->windowHandle()->isExposed(); };
            if (!waitUntil(active, 1000)) {
                w->activateWindow();
                if (!waitUntil(active, 10000))
                    *failure += w->windowTitle() + " never became active; ";
            }
            *besides += besidesOneDialog(w);
            QString why;
            if (!pressKeys(keys, &why))
                *failure += why + "; ";
        });
    };
}

// Rejects the modal dialog on top, every 100 ms, once timeoutMs have passed from its start: a
// dialog the keys did not reach (a desktop's own) fails the test instead of holding it.
struct Watchdog
{
    explicit Watchdog(int timeoutMs) : deadline(timeoutMs)
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!deadline.hasExpired() || !modal)
                return;
            fired = true;
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            else
                modal->close();
        });
        timer.start(100);
    }
    QDeadlineTimer deadline;
    QTimer timer;
    bool fired = false;
};

} // namespace

class TestDesktopDialogs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void linkOnTheWay_data();
    void linkOnTheWay();
    void saveQuestionsSayNoAndStay_data();
    void saveQuestionsSayNoAndStay();
    void openFilterTakesAnyCase();

private:
    QString home;
    QString desktop;
    QString elsewhere; // a folder outside the output folder, in the home folder
    QString target;    // 440 Hz sine, peak 0.5, 2000 samples at 40000 Hz, 16-bit mono
};

void TestDesktopDialogs::initTestCase()
{
    QVERIFY2(gtkThemeLoaded(), "GNOME's platform theme was not loaded: install qt5-gtk-platformtheme "
                               "(scripts/install-deps test)");
    QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(), "xdotool is not installed (scripts/packages/test.txt)");
    home = QDir::homePath();
    desktop = desktopFolder();
    QCOMPARE(desktop, home + "/Desktop");
    elsewhere = home + "/elsewhere";
    target = home + "/targets/tone.wav";
    QVERIFY(QDir().mkpath(desktop) && QDir().mkpath(elsewhere) && QDir().mkpath(home + "/targets"));
    QVERIFY(writeTone(target, 2000));
}

void TestDesktopDialogs::cleanup()
{
    QDir(desktop).removeRecursively();
    QDir(elsewhere).removeRecursively();
    QDir().mkpath(desktop);
    QDir().mkpath(elsewhere);
}

void TestDesktopDialogs::linkOnTheWay_data()
{
    QTest::addColumn<QString>("chosen"); // under the desktop
    QTest::addColumn<QString>("link");   // the link linkOutOf names, under the desktop; empty: none

    // On the desktop: in -> the desktop's folder "sub", out -> elsewhere, gone -> nothing.
    QTest::newRow("a plain name") << "x.txt" << "";
    QTest::newRow("a plain folder") << "sub/x.txt" << "";
    QTest::newRow("the name itself a link: not on the way") << "out" << "";
    QTest::newRow("a link that stays inside") << "in/x.txt" << "";
    QTest::newRow("a link out") << "out/x.txt" << "out";
    QTest::newRow("a link out, deeper") << "out/deeper/x.txt" << "out";
    QTest::newRow("a link inside, to a link out") << "sub/out2/x.txt" << "sub/out2";
    QTest::newRow("a link to nothing") << "gone/x.txt" << "gone";
    QTest::newRow("not inside the folder") << "../elsewhere/x.txt" << "";
}

// The first link on the way down from the folder shown that leads out of it.
void TestDesktopDialogs::linkOnTheWay()
{
    QFETCH(QString, chosen);
    QFETCH(QString, link);
    QVERIFY(QDir().mkpath(desktop + "/sub") && QDir().mkpath(elsewhere + "/deeper"));
    QVERIFY(QFile::link(desktop + "/sub", desktop + "/in") && QFile::link(elsewhere, desktop + "/out")
            && QFile::link(elsewhere, desktop + "/sub/out2") && QFile::link(home + "/nothing", desktop + "/gone"));
    QCOMPARE(linkOutOf(desktop, desktop + "/" + chosen), link.isEmpty() ? QString() : desktop + "/" + link);
}

void TestDesktopDialogs::saveQuestionsSayNoAndStay_data()
{
    QTest::addColumn<QString>("entry"); // what is at the proposed name
    QTest::addColumn<QString>("typed"); // typed into the name field over the proposal; empty: none
    QTest::addColumn<QString>("question");

    const QString kept = "/elsewhere/kept.txt";
    QTest::newRow("a file, Return twice") << "file" << "" << proposal + " already exists.\nDo you want to replace it?";
    QTest::newRow("a link to a folder") << "link to a folder" << ""
                                        << proposal + " already exists: it is a link to the folder %1/elsewhere.\n"
                                                      "Do you want to replace the link? The results are written in "
                                                      "its place in %1/Desktop; what it points to is left as it is.";
    QTest::newRow("a link to nothing") << "dangling link" << ""
                                       << proposal + " already exists: it is a link to %1/nothing.txt, which does not "
                                                     "exist.\nDo you want to replace the link? The results are written "
                                                     "in its place in %1/Desktop; what it points to is left as it is.";
    QTest::newRow("a link to a folder on the way") << "folder on the way" << "archive/kept.txt"
                                                   << "archive is a link to the folder %1/elsewhere, outside "
                                                      "%1/Desktop.\nDo you want to save the results there, as %1"
                                                      + kept + "?";
}

// The session's save: Return in the name field brings the question, Return again answers it No,
// and the same dialog is back; Escape cancels it, Return takes the warning, and No discards the
// results. Nothing at the proposed name, nor in the folder a link leads to, is touched.
void TestDesktopDialogs::saveQuestionsSayNoAndStay()
{
    QFETCH(QString, entry);
    QFETCH(QString, typed);
    QFETCH(QString, question);
    question.replace("%1", home);

    const QString proposed = desktop + "/" + proposal;
    QVERIFY(writeFile(elsewhere + "/kept.txt", earlier));
    if (entry == "file")
        QVERIFY(writeFile(proposed, earlier));
    else if (entry == "link to a folder")
        QVERIFY(QFile::link(elsewhere, proposed));
    else if (entry == "dangling link")
        QVERIFY(QFile::link(home + "/nothing.txt", proposed));
    else
        QVERIFY(QFile::link(elsewhere, desktop + "/archive"));
    const QMap<QString, QByteArray> desktopBefore = snapshot(desktop, QString());

    MainWindow w;
    SessionDriver session(w);
    QVERIFY(session.show());
    const QMap<QString, QByteArray> before = snapshot(home, desktop);
    SubjectWindow *listener = session.start(target);
    QVERIFY2(listener, qPrintable(session.failure));
    QVERIFY2(session.request(2, 0, 5000) && session.request(4, 400, 5000), qPrintable(session.failure));

    QStringList besides;
    QString failure;
    QPointer<QWidget> first;
    bool same = false;
    ModalScript script;
    script.pressButton(QMessageBox::Yes); // the close question
    script.then([&, typed](QWidget *dialog) {
        if (!typed.isEmpty()) {
            if (auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit"))
                edit->setText(typed);
            else
                failure += "the save dialog has no name field of Qt's own; ";
        }
        keysIn({"Return"}, &besides, &failure, &first)(dialog);
    });
    script.then(keysIn({"Return"}, &besides, &failure));         // the question: No is its default
    script.then([&](QWidget *dialog) { // the same dialog again
        same = dialog == first.data();
        keysIn({"Escape"}, &besides, &failure)(dialog);
    });
    script.then(keysIn({"Return"}, &besides, &failure));         // "could not open file for writing"
    script.pressButton(QMessageBox::No);                         // "Choose another file?"
    for (int i = 0; i < 3; ++i)
        script.then([](QWidget *unexpected) { unexpected->close(); });
    const Watchdog watchdog(30000);
    QTest::mouseClick(SubjectWindowAccess(*listener).pushButtonDone(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.isEnabled(), 20000);

    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(!watchdog.fired, "a dialog stayed open: the keys did not reach it");
    QVERIFY2(besides.isEmpty(), qPrintable(besides.join("; ")));
    const QVector<ModalScript::Seen> &seen = script.seen();
    QCOMPARE(seen.size(), 6);
    QCOMPARE(seen[1].className, QString("QFileDialog"));
    QCOMPARE(seen[2].title, QString("Save a file"));
    QCOMPARE(seen[2].text, question);
    QVERIFY(same); // No returned to the dialog it was asked from
    QCOMPARE(seen[4].title, QString("Warning"));
    QCOMPARE(seen[5].title, QString("Question"));

    // The entries as they were, the session's log gone with the results; nothing else written.
    QCOMPARE(snapshot(desktop, QString()), desktopBefore);
    const QStringList written = changed(before, snapshot(home, desktop));
    QVERIFY2(written.isEmpty(), qPrintable("written outside the output folder: " + written.join(", ")));
}

// The open dialog lists a target whose name is in capitals, and hides what is not a WAV file; the
// target chosen there loads.
void TestDesktopDialogs::openFilterTakesAnyCase()
{
    const QString only = desktop + "/ONLY.WAV";
    QVERIFY(writeTone(only, 2000));
    QVERIFY(writeFile(desktop + "/notes.txt", "not a sound\n"));
    MainWindow w;
    SessionDriver session(w);
    QVERIFY(session.show());
    const QMap<QString, QByteArray> before = snapshot(home, desktop);

    QStringList listed;
    QStringList besides;
    QString failure;
    ModalScript script;
    script.then([&](QWidget *dialog) {
        auto *view = dialog->findChild<QListView *>("listView");
        auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit");
        if (!view || !edit) {
            failure = "the open dialog is not Qt's own";
            dialog->close();
            return;
        }
        // The folder is read in the background.
        waitUntil([view] { return view->model()->rowCount(view->rootIndex()) > 0; }, 5000);
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
            listed << view->model()->index(row, 0, view->rootIndex()).data().toString();
        edit->setText("ONLY.WAV");
        keysIn({"Return"}, &besides, &failure)(dialog);
    });
    const Watchdog watchdog(30000);
    QTest::mouseClick(session.a.pushButtonPractice(), Qt::LeftButton);
    QVERIFY(script.waitDone());

    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(!watchdog.fired, "the open dialog stayed open: the keys did not reach it");
    QVERIFY2(besides.isEmpty(), qPrintable(besides.join("; ")));
    QCOMPARE(listed, QStringList{"ONLY.WAV"});
    QCOMPARE(script.seen().size(), 1);
    QTRY_VERIFY(session.a.pushButtonGo()->isEnabled());
    QCOMPARE(session.a.lineEditWavFileName()->text(), QString("ONLY.WAV"));
    const QStringList written = changed(before, snapshot(home, desktop));
    QVERIFY2(written.isEmpty(), qPrintable("written outside the output folder: " + written.join(", ")));
}

// GNOME's desktop, and a home folder of the test's own that holds every folder a desktop writes
// its recent files and a program its settings to.
int main(int argc, char *argv[])
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE"})
        qunsetenv(name);
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    int code = 0;
    {
        QApplication app(argc, argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);
        TestDesktopDialogs test;
        QTEST_SET_MAIN_SOURCE_PATH
        code = QTest::qExec(&test, argc, argv);
    }
    endProcess(code);
}

#include "tst_desktopdialogs.moc"
