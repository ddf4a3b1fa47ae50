// The listener's window under a real X server: states, requests, frequency controls, closing.
#include <QtTest>
#include <QtWidgets>

#include "tests/support/modal.h"
#include "tests/support/subjectwindowaccess.h"
#include "tests/support/testmain.h"
#include "tests/support/wait.h"

// Stands in for the main window's side of the listener's window: the same two signals, connected
// by signature as the main window connects them.
class MainWindowSignals : public QObject
{
    Q_OBJECT
public:
    // Both connections run directly, in the same thread, so an emit returns only after the
    // window's slot has finished. The tests rely on this when they check the window's state on the
    // line right after an emit.
    explicit MainWindowSignals(SubjectWindow &listener)
    {
        // SIGNAL and SLOT compare signatures as text at run time. A slot that is renamed or takes
        // other arguments still compiles here; the connect then prints a warning and the emits
        // reach nothing.
        connect(this, SIGNAL(soundPlaying(int)), &listener, SLOT(updateSubjectWindow(int)));
        connect(this, SIGNAL(transferParameters(int, int, int, int)), &listener,
                SLOT(receiveParameters(int, int, int, int)));
    }

signals:
    // An index of -1 means the sound has ended and unlocks the window. Other values lock it:
    // anyOtherIndexLocks tries 1, 0, 2 and -2.
    void soundPlaying(int index);
    // Four plain ints in the order minimum, maximum, current, step. The compiler can't notice two
    // of them swapped, so keep this order in the emits.
    void transferParameters(int frequencyMin, int frequencyMax, int frequencyCurrent, int frequencyStepSize);
};

namespace {

// Compared character for character with the buttons' style sheets, so even a changed space in the
// window's string fails the tests.
const QString hoverStyle = "QPushButton:hover {background-color: rgb(0, 255, 255); border: 1px solid blue;}";

// The controls in member order, by the names the tests use.
const QStringList controlNames = {"Play target", "Current Value", "spin box", "Play sinusoid",
                                  "slider", "I am ready", "Done"};

// Maps a name from controlNames to the widget, which lets data rows name a control as text before
// any window exists. A control added to the list needs a branch here too.
QWidget *control(SubjectWindowAccess &a, const QString &name)
{
    if (name == "Play target")
        return a.pushButtonPlayTarget();
    if (name == "Current Value")
        return a.labelCurrentValue();
    if (name == "spin box")
        return a.spinBoxFrequency();
    if (name == "Play sinusoid")
        return a.pushButtonPlaySinusoid();
    if (name == "slider")
        return a.sliderFrequency();
    if (name == "I am ready")
        return a.pushButtonIAmReady();
    if (name == "Done")
        return a.pushButtonDone();
    // qFatal ends the whole test program, so a misspelt name in a data row stops at once instead
    // of passing a null widget on. The return after it only satisfies the compiler.
    qFatal("no control named %s", qPrintable(name));
    return nullptr;
}

// Controls that can be seen on the shown window.
QStringList visibleControls(SubjectWindowAccess &a)
{
    // The result keeps the order of controlNames, so expected lists in the tests must be written
    // in that order as well.
    QStringList out;
    for (const QString &name : controlNames) {
        // isVisible also needs every ancestor to be shown, while isHidden looks at the widget's
        // own state. The two agree on a shown window. The warning doesn't fail a test by itself.
        QWidget *c = control(a, name);
        if (c->isVisible() != !c->isHidden())
            qWarning("%s: isVisible and isHidden disagree", qPrintable(name));
        if (c->isVisible())
            out << name;
    }
    return out;
}

// Controls that the listener can use right now (the window's own lock included).
QStringList usableControls(SubjectWindowAccess &a)
{
    QStringList out;
    for (const QString &name : controlNames) {
        // isEnabled is false as soon as an ancestor is disabled, so locking the window alone is
        // enough to empty this list, whatever the single controls are set to.
        QWidget *c = control(a, name);
        if (c->isVisible() && c->isEnabled())
            out << name;
    }
    return out;
}

// Works out where the style draws a part of the spin box, in the box's own coordinates, so that a
// test can click a step button or deliberately stay clear of it.
QRect spinBoxButtonRect(QSpinBox *box, QStyle::SubControl which)
{
    // The option is filled by hand because the spin box's own initStyleOption is protected. It has
    // to describe the box as it is painted, or the rectangle won't match the screen.
    QStyleOptionSpinBox opt;
    opt.initFrom(box);
    opt.rect = box->rect();
    opt.subControls = QStyle::SC_All;
    opt.buttonSymbols = box->buttonSymbols();
    opt.frame = box->hasFrame();
    opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    // The box is passed along as the widget because rules from its style sheet, such as the
    // 60-pixel step buttons, are looked up through it.
    return box->style()->subControlRect(QStyle::CC_SpinBox, &opt, which, box);
}

// One window with all that a test needs around it. Members are built in the order they are
// declared and w comes first, because the accessor, the spies and the signal sender all refer to
// it. They are destroyed in reverse, so w also goes last.
struct Shown
{
    SubjectWindow w;
    SubjectWindowAccess a{w};
    QSignalSpy responded{&w, &SubjectWindow::subjectResponded};
    QSignalSpy closed{&w, &SubjectWindow::subjectWindowClosed};
    MainWindowSignals main{w};

    // Returns false when the window isn't exposed in time, so callers wrap it in QVERIFY. Real
    // clicks and visibility checks need it first.
    bool show()
    {
        w.show();
        return QTest::qWaitForWindowExposed(&w);
    }

    // Makes the shown window the active one, so that key events go to its focus widget, as on a
    // desktop. Without a window manager a request for the focus made while the window is still
    // being mapped can be lost: asked again until it takes.
    bool activate()
    {
        // Three attempts of up to 5 seconds each, so a window that never becomes active costs
        // about 15 seconds before the test fails.
        for (int attempt = 0; attempt < 3; ++attempt) {
            w.activateWindow();
            if (QTest::qWaitForWindowActive(&w, 5000))
                return true;
        }
        return false;
    }

    // The keyboard on control after a sound, as the listener puts it there: a button's click is
    // its request, the spin box is clicked into, the slider on its groove, and "Done" reached
    // with Tab. Whether the control has the focus once the window is unlocked again.
    bool focusAfterASound(QWidget *c)
    {
        if (c == a.spinBoxFrequency()) {
            QSpinBox *box = a.spinBoxFrequency();
            // The click goes halfway between the box's left edge and the up button, into the text
            // part. With the up button starting at x = 240 it lands at x = 120. A click on a step
            // button would change the value.
            const QRect up = spinBoxButtonRect(box, QStyle::SC_SpinBoxUp);
            QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(up.left() / 2, box->height() / 2));
        } else if (c == a.sliderFrequency()) {
            // A click on the groove can move the slider, so callers that compare values read the
            // starting value after this method and not before.
            QTest::mouseClick(c, Qt::LeftButton, Qt::NoModifier, QPoint(c->width() / 2, c->height() / 2));
        } else if (c == a.pushButtonDone()) {
            // Clicking "Done" would open the question about closing, so the focus is moved there
            // with Tab. The bound of seven presses keeps the loop finite when the button can't be
            // reached.
            for (int tab = 0; tab < controlNames.size() && QApplication::focusWidget() != c; ++tab)
                QTest::keyClick(static_cast<QWidget *>(nullptr), Qt::Key_Tab);
        } else {
            // This click sends a request and locks the window by itself. The pair of signals below
            // then plays the part of the sound that answers it.
            QTest::mouseClick(c, Qt::LeftButton);
        }
        emit main.soundPlaying(1);
        emit main.soundPlaying(-1);
        responded.clear();
        // The window must be unlocked already when the second emit returns, but the focus may come
        // back later through the event loop, so only the focus is waited for.
        return w.isEnabled() && waitUntil([c] { return QApplication::focusWidget() == c; }, 5000);
    }

    // From Waiting to Choosing through real clicks; with "Done" once a sinusoid was played.
    void toChoosing(bool withDone)
    {
        QTest::mouseClick(a.pushButtonIAmReady(), Qt::LeftButton);
        QTest::mouseClick(a.pushButtonPlayTarget(), Qt::LeftButton);
        emit main.soundPlaying(1);
        emit main.soundPlaying(-1);
        // Without this second round "Done" stays hidden, since playing a sinusoid is what offers
        // it.
        if (withDone) {
            QTest::mouseClick(a.pushButtonPlaySinusoid(), Qt::LeftButton);
            emit main.soundPlaying(1);
            emit main.soundPlaying(-1);
        }
        // Drops the one or two requests made on the way, so tests count only what they cause
        // themselves.
        responded.clear();
    }
};

// A key pressed as on a keyboard: to whichever widget has the focus.
void pressKey(Qt::Key key)
{
    // With a null widget QTest picks the receiver from the application's focus, so the window has
    // to be active. A key sent to a named widget would arrive even without the focus and prove
    // nothing about it.
    QTest::keyClick(static_cast<QWidget *>(nullptr), key);
}

// WindowFrame goes through the native window, CloseCall through QWidget::close, DoneButton through
// a click. All three are expected to lead to the same question.
enum class CloseBy { DoneButton, CloseCall, WindowFrame };
enum class Answer { Yes, No, Cancel, Escape };

} // namespace

// These stand outside the unnamed namespace because Q_DECLARE_METATYPE specializes a Qt template
// and must be at global scope. The data columns and QFETCH need the types registered this way.
Q_DECLARE_METATYPE(CloseBy)
Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(QSizePolicy::Policy)

class TestSubjectWindow : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs this once before the other test functions and skips them if it fails. On a
    // different screen size the geometry checks would fail for reasons that have nothing to do
    // with the window.
    void initTestCase()
    {
        // The expected geometries below are for the test X server's screen.
        QCOMPARE(QGuiApplication::primaryScreen()->availableSize(), QSize(1440, 900));
    }

    void opensWaitingForTheListener()
    {
        SubjectWindow w;
        SubjectWindowAccess a(w);

        QCOMPARE(w.windowTitle(), QString("Varnel Lab | Tonwick (v014) | Subject Window"));
        // 1440 * 0.7 is 1007.9999999999999 in double: truncated to 1007, centred by integer halves.
        QCOMPARE(w.geometry(), QRect(216, 90, 1007, 720));
        // The window isn't shown yet, so isVisible would be false for every control. isVisibleTo
        // asks whether the control would appear once the window is shown.
        for (const QString &name : controlNames)
            QCOMPARE(control(a, name)->isVisibleTo(&w), name == "I am ready");

        QCOMPARE(a.frequencyMin(), 10);
        QCOMPARE(a.frequencyMax(), 1000);
        QCOMPARE(a.frequencyCurrent(), 500);
        QCOMPARE(a.frequencyStepSize(), 1);
        QCOMPARE(a.centerWindow(), true);
        // QCOMPARE compares doubles with a small relative tolerance, so 0.7 needs no exact binary
        // match.
        QCOMPARE(a.widthRatio(), 0.7);
        QCOMPARE(a.heightRatio(), 0.8);
        QCOMPARE(a.sliderFrequency()->minimum(), 10);
        QCOMPARE(a.sliderFrequency()->maximum(), 1000);
        QCOMPARE(a.sliderFrequency()->value(), 500);
        QCOMPARE(a.sliderFrequency()->singleStep(), 1);
        QCOMPARE(a.spinBoxFrequency()->minimum(), 10);
        QCOMPARE(a.spinBoxFrequency()->maximum(), 1000);
        QCOMPARE(a.spinBoxFrequency()->value(), 500);
        QCOMPARE(a.spinBoxFrequency()->singleStep(), 1);

        QCOMPARE(a.pushButtonPlayTarget()->text(), QString("Play target"));
        QCOMPARE(a.labelCurrentValue()->text(), QString("Current Value"));
        QCOMPARE(a.pushButtonPlaySinusoid()->text(), QString("Play sinusoid"));
        QCOMPARE(a.pushButtonIAmReady()->text(), QString("I am ready"));
        QCOMPARE(a.pushButtonDone()->text(), QString("Done"));
        QCOMPARE(a.sliderFrequency()->orientation(), Qt::Vertical);

        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // No window manager: the frame-less geometry stays where it was put.
        QCOMPARE(w.geometry(), QRect(216, 90, 1007, 720));
        QCOMPARE(visibleControls(a), QStringList{"I am ready"});
        QCOMPARE(usableControls(a), QStringList{"I am ready"});
    }

    // Opened by the main window, as in a session: still its own window, placed as without a
    // parent, and no dialog of the main window: a window manager would hide a transient window
    // with the window it belongs to. Its size hints let a window manager put its frame around
    // the place asked for, not at it (tst_windowstacking shows both under one).
    void openedByAWindowStaysItsOwn()
    {
        QWidget opener;
        opener.show();
        QVERIFY(QTest::qWaitForWindowExposed(&opener));
        // The window is declared after its parent on purpose. It is destroyed first and leaves the
        // parent's child list; the other way round the parent would try to delete an object on the
        // stack.
        SubjectWindow w(&opener);
        QVERIFY(w.isWindow());
        // A dialog type would also pass isWindow, so the exact type is checked as well.
        QCOMPARE(w.windowType(), Qt::Window);
        QCOMPARE(w.geometry(), QRect(216, 90, 1007, 720));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.geometry(), QRect(216, 90, 1007, 720));
        // What the window manager reads: no WM_TRANSIENT_FOR, and "window gravity: Static".
        auto property = [&w](const char *name) {
            // The properties are read by a separate process from the X server, so the test sees
            // what a window manager would see and not what Qt believes it has set.
            QProcess xprop;
            xprop.start("xprop", {"-id", QString::number(w.winId()), name});
            // A tool that can't start, hangs for more than 10 seconds or exits with an error gives
            // a text beginning with "xprop: ". That text matches neither check below, so the test
            // fails instead of passing unnoticed.
            if (!xprop.waitForFinished(10000) || xprop.exitCode() != 0)
                return "xprop: " + xprop.errorString();
            return QString::fromLatin1(xprop.readAllStandardOutput()).trimmed();
        };
        // The two spaces after the colon are part of xprop's own output. Only the line break at
        // the end has been trimmed away.
        QCOMPARE(property("WM_TRANSIENT_FOR"), QString("WM_TRANSIENT_FOR:  not found."));
        QVERIFY2(property("WM_NORMAL_HINTS").contains("window gravity: Static"), qPrintable(property("WM_NORMAL_HINTS")));
        QCOMPARE(SubjectWindowAccess(w).pushButtonIAmReady()->isVisible(), true);
    }

    void placesAndSizesTheWindow_data()
    {
        // startPos is where the window is moved before the call. It matters only in rows that
        // don't centre, where the position must survive the resize.
        QTest::addColumn<bool>("center");
        QTest::addColumn<double>("widthRatio");
        QTest::addColumn<double>("heightRatio");
        QTest::addColumn<QPoint>("startPos");
        QTest::addColumn<QRect>("expected");

        QTest::newRow("default ratios") << true << 0.7 << 0.8 << QPoint(0, 0) << QRect(216, 90, 1007, 720);
        // Worked through: 1440 * 0.5 = 720 and 900 * 0.5 = 450; the rests are split evenly, (1440
        // - 720) / 2 = 360 and (900 - 450) / 2 = 225.
        QTest::newRow("half") << true << 0.5 << 0.5 << QPoint(0, 0) << QRect(360, 225, 720, 450);
        // The start position (30, 30) must have no effect here, because centring a window as large
        // as the screen puts it at (0, 0).
        QTest::newRow("whole screen") << true << 1.0 << 1.0 << QPoint(30, 30) << QRect(0, 0, 1440, 900);
        // Ratios of 1.5 and 3.0 are each treated as 1.0. Unclamped they would ask for 2160 by 2700
        // pixels.
        QTest::newRow("ratios above 1 clamp") << true << 1.5 << 3.0 << QPoint(0, 0) << QRect(0, 0, 1440, 900);
        QTest::newRow("odd remainder truncates") << true << 0.75 << 0.9 << QPoint(0, 0)
                                                 << QRect(180, 45, 1080, 810);
        QTest::newRow("not centred keeps position") << false << 0.5 << 0.5 << QPoint(100, 200)
                                                    << QRect(100, 200, 720, 450);
        // Without centring the window is kept off the top left corner: x = 0 becomes 5 and y = 0
        // becomes 40.
        QTest::newRow("not centred, pushed off the corner") << false << 0.5 << 0.5 << QPoint(0, 0)
                                                            << QRect(5, 40, 720, 450);
        // The coordinates are corrected separately: y = 39 is raised to 40, while x = 300 stays as
        // it was.
        QTest::newRow("not centred, only y too small") << false << 0.7 << 0.8 << QPoint(300, 39)
                                                       << QRect(300, 40, 1007, 720);
    }

    void placesAndSizesTheWindow()
    {
        QFETCH(bool, center);
        QFETCH(double, widthRatio);
        QFETCH(double, heightRatio);
        QFETCH(QPoint, startPos);
        QFETCH(QRect, expected);

        SubjectWindow w;
        SubjectWindowAccess a(w);
        // The constructor has already centred the window, so the move must come after it and
        // before the call that is tested. The window is never shown here, which keeps a window
        // manager out of the result.
        w.move(startPos);
        a.centerAndResizeSubjectWindow(center, widthRatio, heightRatio);
        QCOMPARE(w.geometry(), expected);
    }

    void layout_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("rowSpan");
        QTest::addColumn<int>("columnSpan");

        QTest::newRow("Play target") << "Play target" << 0 << 0 << 2 << 1;
        // "box" is no name from controlNames. It stands for the horizontal layout that holds the
        // label and the spin box, which sits in the grid as one item.
        QTest::newRow("label and spin box") << "box" << 0 << 1 << 1 << 1;
        QTest::newRow("Play sinusoid") << "Play sinusoid" << 1 << 1 << 1 << 1;
        QTest::newRow("slider") << "slider" << 0 << 2 << 2 << 1;
        QTest::newRow("I am ready") << "I am ready" << 0 << 1 << 1 << 2;
        QTest::newRow("Done") << "Done" << 2 << 0 << 1 << 4;
    }

    void layout()
    {
        QFETCH(QString, item);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, rowSpan);
        QFETCH(int, columnSpan);

        SubjectWindow w;
        SubjectWindowAccess a(w);
        // The cast calls QMainWindow's own centralWidget(), whatever SubjectWindow declares under
        // the same name, so the check covers the widget Qt really uses.
        QCOMPARE(static_cast<QMainWindow &>(w).centralWidget(), a.centralWidget());
        QCOMPARE(a.centralWidget()->layout(), a.gridLayout());
        QCOMPARE(a.hBoxLayout()->count(), 2);
        QCOMPARE(a.hBoxLayout()->itemAt(0)->widget(), a.labelCurrentValue());
        QCOMPARE(a.hBoxLayout()->itemAt(1)->widget(), a.spinBoxFrequency());
        // Seven controls make six grid items, because the label and the spin box share one layout
        // item.
        QCOMPARE(a.gridLayout()->count(), 6);

        const int index = item == "box" ? a.gridLayout()->indexOf(a.hBoxLayout())
                                        : a.gridLayout()->indexOf(control(a, item));
        // indexOf gives -1 for an item that isn't in the grid, and asking for the position of -1
        // would leave the four numbers below unset.
        QVERIFY(index >= 0);
        // An empty alignment means the item fills its cells instead of keeping to its preferred
        // size at one side.
        QCOMPARE(a.gridLayout()->itemAt(index)->alignment(), Qt::Alignment());
        int r, c, rs, cs;
        a.gridLayout()->getItemPosition(index, &r, &c, &rs, &cs);
        QCOMPARE(r, row);
        QCOMPARE(c, column);
        QCOMPARE(rs, rowSpan);
        QCOMPARE(cs, columnSpan);
    }

    void sizesAndStyles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSizePolicy::Policy>("horizontal");
        QTest::addColumn<QSizePolicy::Policy>("vertical");
        QTest::addColumn<QSize>("minimum");

        // Short names keep the rows below readable as a table.
        const auto E = QSizePolicy::Expanding, F = QSizePolicy::Fixed, P = QSizePolicy::Preferred;
        QTest::newRow("Play target") << "Play target" << E << E << QSize(0, 0);
        QTest::newRow("label") << "Current Value" << P << P << QSize(0, 0);
        // The minimum height of 200 leaves room for the two step buttons of the style sheet, 100
        // pixels each.
        QTest::newRow("spin box") << "spin box" << E << F << QSize(0, 200);
        QTest::newRow("Play sinusoid") << "Play sinusoid" << E << E << QSize(0, 0);
        QTest::newRow("slider") << "slider" << F << E << QSize(100, 0);
        QTest::newRow("I am ready") << "I am ready" << E << E << QSize(0, 0);
        QTest::newRow("Done") << "Done" << E << F << QSize(0, 100);
    }

    void sizesAndStyles()
    {
        QFETCH(QString, name);
        QFETCH(QSizePolicy::Policy, horizontal);
        QFETCH(QSizePolicy::Policy, vertical);
        QFETCH(QSize, minimum);

        SubjectWindow w;
        SubjectWindowAccess a(w);
        QWidget *c = control(a, name);
        QCOMPARE(c->sizePolicy().horizontalPolicy(), horizontal);
        QCOMPARE(c->sizePolicy().verticalPolicy(), vertical);
        // This is the minimum set explicitly on the widget, not the size hint its content asks
        // for. Zero means that direction was left alone.
        QCOMPARE(c->minimumSize(), minimum);
        // Qt sets this attribute once a widget is given a font of its own. A control without it
        // goes on following the application's font.
        QVERIFY2(!c->testAttribute(Qt::WA_SetFont), "texts keep the application's font");
        // Only the spin box is styled before the listener is ready.
        if (name != "spin box")
            QCOMPARE(c->styleSheet(), QString());
    }

    void spinBoxStyleSheet()
    {
        Shown s;
        // One string of 942 characters, eight rules without separators; here one rule a line.
        QCOMPARE(s.a.spinBoxFrequency()->styleSheet(),
                 QString("QSpinBox::up-arrow { border-left: 17px solid none; border-right: 17px solid none; border-bottom: 17px solid black; width: 0px; height: 0px; }"
                         "QSpinBox::up-arrow:hover { border-left: 17px solid none; border-right: 17px solid none; border-bottom: 17px solid black; width: 0px; height: 0px; }"
                         "QSpinBox::up-button { width: 60px; height: 100px; background-color: rgb(190, 190, 190); }"
                         "QSpinBox::up-button:hover { width: 60px; height: 100px; background-color: rgb(0, 255, 255); }"
                         "QSpinBox::down-arrow { border-left: 17px solid none; border-right: 17px solid none; border-top: 17px solid black; width: 0px; height: 0px; }"
                         "QSpinBox::down-arrow:hover { border-left: 17px solid none; border-right: 17px solid none; border-top: 17px solid black; width: 0px; height: 0px; }"
                         "QSpinBox::down-button { width: 60px; height: 100px; background-color: rgb(190, 190, 190); }"
                         "QSpinBox::down-button:hover { width: 60px; height: 100px; background-color: rgb(0, 255, 255); }"));
        QCOMPARE(s.a.labelCurrentValue()->alignment(), Qt::AlignRight | Qt::AlignVCenter);

        // The sheet takes effect: step buttons 60 pixels wide, stacked in the 200-pixel box.
        QVERIFY(s.show());
        // The spin box is hidden while the window waits for the listener. It has to be brought up
        // first, or the sizes measured below would not come from a laid-out control.
        s.toChoosing(false);
        QVERIFY(s.a.spinBoxFrequency()->height() >= 200);
        QCOMPARE(spinBoxButtonRect(s.a.spinBoxFrequency(), QStyle::SC_SpinBoxUp).width(), 60);
        QCOMPARE(spinBoxButtonRect(s.a.spinBoxFrequency(), QStyle::SC_SpinBoxDown).width(), 60);
        QVERIFY(s.a.sliderFrequency()->width() >= 100);
    }

    // One long walk on a single window, because each state can only be reached through the one
    // before it. Requests are taken out of the spy as they are checked, so each count refers to
    // the latest step.
    void walksThroughTheStates()
    {
        Shown s;
        SubjectWindowAccess &a = s.a;
        QVERIFY(s.show());
        const QStringList controls = {"Play target", "Current Value", "spin box", "Play sinusoid", "slider"};

        // Waiting -> First listening: nothing is sent, only "Play target" is usable.
        QTest::mouseClick(a.pushButtonIAmReady(), Qt::LeftButton);
        QCOMPARE(visibleControls(a), controls);
        // The other four are visible but disabled: the listener can see what is coming but must
        // hear the target first.
        QCOMPARE(usableControls(a), QStringList{"Play target"});
        QVERIFY(s.w.isEnabled());
        QCOMPARE(a.pushButtonPlayTarget()->styleSheet(), hoverStyle);
        QCOMPARE(a.pushButtonPlaySinusoid()->styleSheet(), QString());
        QCOMPARE(s.responded.count(), 0);

        // The disabled "Play sinusoid" does not answer a click.
        QTest::mouseClick(a.pushButtonPlaySinusoid(), Qt::LeftButton);
        QCOMPARE(s.responded.count(), 0);

        // "Play target" -> Locked.
        QTest::mouseClick(a.pushButtonPlayTarget(), Qt::LeftButton);
        QCOMPARE(s.responded.count(), 1);
        // The first argument tells which request was made, 2 for the target and 4 for the
        // sinusoid. The second is the frequency, which stays 0 for the target.
        QCOMPARE(s.responded.takeFirst(), (QVariantList{2, 0}));
        QVERIFY(!s.w.isEnabled());
        QCOMPARE(visibleControls(a), controls);
        QCOMPARE(usableControls(a), QStringList());
        // A second click while locked must not send another request, which is what keeps a double
        // click from asking for the sound twice.
        QTest::mouseClick(a.pushButtonPlayTarget(), Qt::LeftButton);
        QCOMPARE(s.responded.count(), 0);

        // The sound starts: still locked.
        emit s.main.soundPlaying(1);
        QVERIFY(!s.w.isEnabled());
        QCOMPARE(usableControls(a), QStringList());

        // The sound ends -> Choosing; the label stays disabled, "Done" not yet offered.
        emit s.main.soundPlaying(-1);
        QVERIFY(s.w.isEnabled());
        QCOMPARE(visibleControls(a), controls);
        QCOMPARE(usableControls(a), (QStringList{"Play target", "spin box", "Play sinusoid", "slider"}));
        QVERIFY(!a.labelCurrentValue()->isEnabled());
        QCOMPARE(a.pushButtonPlayTarget()->styleSheet(), hoverStyle);
        QCOMPARE(a.pushButtonPlaySinusoid()->styleSheet(), hoverStyle);

        // "Play sinusoid" sends the spin box's value of the moment and offers "Done".
        a.spinBoxFrequency()->setValue(733);
        QTest::mouseClick(a.pushButtonPlaySinusoid(), Qt::LeftButton);
        QCOMPARE(s.responded.count(), 1);
        QCOMPARE(s.responded.takeFirst(), (QVariantList{4, 733}));
        QCOMPARE(a.frequencyCurrent(), 733);
        QVERIFY(!s.w.isEnabled());
        // "Done" appears with the request itself, before the sound has started, but the locked
        // window keeps it from being used.
        QCOMPARE(visibleControls(a), controls + QStringList{"Done"});
        QCOMPARE(usableControls(a), QStringList());
        QCOMPARE(a.pushButtonDone()->styleSheet(), hoverStyle);

        emit s.main.soundPlaying(1);
        QCOMPARE(usableControls(a), QStringList());
        emit s.main.soundPlaying(-1);
        QCOMPARE(visibleControls(a), controls + QStringList{"Done"});
        QCOMPARE(usableControls(a),
                 (QStringList{"Play target", "spin box", "Play sinusoid", "slider", "Done"}));

        // Playing the target again keeps "Done" on offer and still sends frequency 0.
        a.sliderFrequency()->setValue(321);
        QTest::mouseClick(a.pushButtonPlayTarget(), Qt::LeftButton);
        QCOMPARE(s.responded.count(), 1);
        QCOMPARE(s.responded.takeFirst(), (QVariantList{2, 0}));
        // Playing the target doesn't store the tuned value: the controls already show 321, but the
        // stored frequency is still that of the last sinusoid, 733.
        QCOMPARE(a.frequencyCurrent(), 733);
        QCOMPARE(usableControls(a), QStringList());
        // The end of a sound unlocks the window even though no start was signalled for it.
        emit s.main.soundPlaying(-1);
        QCOMPARE(usableControls(a),
                 (QStringList{"Play target", "spin box", "Play sinusoid", "slider", "Done"}));

        QTest::mouseClick(a.pushButtonPlaySinusoid(), Qt::LeftButton);
        QCOMPARE(s.responded.count(), 1);
        QCOMPARE(s.responded.takeFirst(), (QVariantList{4, 321}));
        QCOMPARE(s.closed.count(), 0);
        QVERIFY(s.w.isVisible());
    }

    // Whoever had the keyboard before a sound has it after: the spin box or slider the listener
    // tunes with, or the button that made the request, so the keys go on working without a click.
    void keyboardStaysAfterASound_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("spin box, clicked into") << "spin box";
        QTest::newRow("slider, clicked on its groove") << "slider";
        QTest::newRow("Play target, clicked") << "Play target";
        QTest::newRow("Play sinusoid, clicked") << "Play sinusoid";
    }

    void keyboardStaysAfterASound()
    {
        QFETCH(QString, name);

        Shown s;
        QVERIFY(s.show());
        // QApplication::focusWidget() is null while no window of the program is active, so the
        // focus checks below need this.
        QVERIFY(s.activate());
        emit s.main.transferParameters(10, 1000, 500, 5);
        s.toChoosing(true);
        QWidget *c = control(s.a, name);
        QSpinBox *box = s.a.spinBoxFrequency();

        // The listener takes the control with the mouse; a button's click is the request itself.
        if (name == "spin box") {
            const QRect up = spinBoxButtonRect(box, QStyle::SC_SpinBoxUp);
            QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(up.left() / 2, box->height() / 2));
            pressKey(Qt::Key_Up);
            // One step up from 500 with a step size of 5. It shows that the click went into the
            // text part and changed nothing itself.
            QCOMPARE(box->value(), 505);
        } else if (name == "slider") {
            QSlider *slider = s.a.sliderFrequency();
            // Five pixels below the top edge of a vertical slider is above its handle, and up
            // means higher. The click therefore raises the value, which shows it landed on the
            // groove.
            QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() / 2, 5));
            QVERIFY(box->value() > 500);
        } else {
            QTest::mouseClick(c, Qt::LeftButton);
            QCOMPARE(s.responded.count(), 1);
        }
        // After a button click the window is already locked and the focus is gone, so this check
        // applies to the spin box and the slider only.
        if (s.w.isEnabled())
            QCOMPARE(QApplication::focusWidget(), c);

        // A sound: the window locks, which takes the focus from every control, and unlocks.
        emit s.main.soundPlaying(1);
        QVERIFY(!s.w.isEnabled());
        QCOMPARE(QApplication::focusWidget(), nullptr);
        emit s.main.soundPlaying(-1);
        QVERIFY(s.w.isEnabled());
        // The focus may return only after some events have been handled, so the comparison is
        // repeated until it holds or the time runs out.
        QTRY_COMPARE(QApplication::focusWidget(), c);
        QVERIFY(c->hasFocus());

        // The keys work at once: an arrow steps the frequency, Space makes the next request.
        s.responded.clear();
        // Read only now, because the click on the slider has moved the value away from 500 by an
        // amount the test doesn't fix.
        const int before = box->value();
        if (name == "spin box" || name == "slider") {
            pressKey(Qt::Key_Up);
            QCOMPARE(box->value(), before + 5);
            QCOMPARE(s.a.sliderFrequency()->value(), before + 5);
            QCOMPARE(s.responded.count(), 0);
        } else {
            pressKey(Qt::Key_Space);
            QCOMPARE(s.responded.count(), 1);
            QCOMPARE(s.responded.at(0).at(0).toInt(), name == "Play target" ? 2 : 4);
        }
    }

    // Up and Down move the frequency by one step, Page Up and Page Down by ten, whichever control
    // has the keyboard after a sound; while the window is locked the same key moves nothing.
    void frequencyKeysWorkFromAnyControl_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("steps");

        const QList<QPair<const char *, int>> keys = {
            {"Up", Qt::Key_Up}, {"Down", Qt::Key_Down}, {"Page Up", Qt::Key_PageUp}, {"Page Down", Qt::Key_PageDown}};
        // Matched to the keys above by position: the same k picks the key and its number of steps,
        // so both lists must be changed together.
        const QList<int> steps = {1, -1, 10, -10};
        for (const char *name : {"Play target", "spin box", "Play sinusoid", "slider", "Done"})
            for (int k = 0; k < keys.size(); ++k)
                QTest::addRow("%s on %s", keys[k].first, name) << QString(name) << keys[k].second << steps[k];
    }

    void frequencyKeysWorkFromAnyControl()
    {
        QFETCH(QString, name);
        QFETCH(int, key);
        QFETCH(int, steps);

        Shown s;
        QVERIFY(s.show());
        QVERIFY(s.activate());
        // A step of 5 Hz, so that one step, ten steps and the slider's own page step all differ.
        emit s.main.transferParameters(10, 1000, 500, 5);
        s.toChoosing(true);
        QWidget *c = control(s.a, name);
        // Checked first because a key sent to the wrong control could still move the frequency and
        // make the test pass for the wrong reason.
        QVERIFY2(s.focusAfterASound(c), qPrintable(name + " does not have the keyboard after a sound"));
        QSpinBox *box = s.a.spinBoxFrequency();
        const int before = box->value();

        pressKey(Qt::Key(key));
        // For example, Page Up from 500 gives 500 + 5 * 10 = 550, and Down gives 500 + 5 * -1 =
        // 495.
        QCOMPARE(box->value(), before + 5 * steps);
        QCOMPARE(s.a.sliderFrequency()->value(), before + 5 * steps);
        // By default Qt uses arrow keys on a push button to move the focus to a neighbour. Here
        // they tune the frequency, so the focus has to stay where it was.
        QCOMPARE(QApplication::focusWidget(), c);
        // A frequency key is no request and closes nothing.
        QCOMPARE(s.responded.count(), 0);
        QCOMPARE(s.closed.count(), 0);
        QVERIFY(s.w.isVisible());

        emit s.main.soundPlaying(1);
        QVERIFY(!s.w.isEnabled());
        pressKey(Qt::Key(key));
        QCOMPARE(box->value(), before + 5 * steps);
        QCOMPARE(s.a.sliderFrequency()->value(), before + 5 * steps);
        QCOMPARE(s.responded.count(), 0);
    }

    // Space, Return and Enter press the button that has the keyboard, once each.
    void keysPressTheFocusedButton_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");

        // The keypad's Enter is a key of its own in Qt and arrives with the keypad modifier, so
        // each entry carries a key together with its modifiers.
        const QList<QPair<const char *, QPair<int, int>>> keys = {{"Space", {Qt::Key_Space, Qt::NoModifier}},
                                                                  {"Return", {Qt::Key_Return, Qt::NoModifier}},
                                                                  {"keypad Enter", {Qt::Key_Enter, Qt::KeypadModifier}}};
        for (const char *name : {"Play target", "Play sinusoid", "Done"})
            for (const auto &k : keys)
                QTest::addRow("%s on %s", k.first, name) << QString(name) << k.second.first << k.second.second;
    }

    void keysPressTheFocusedButton()
    {
        QFETCH(QString, name);
        QFETCH(int, key);
        QFETCH(int, modifiers);

        Shown s;
        QVERIFY(s.show());
        QVERIFY(s.activate());
        s.toChoosing(true);
        QWidget *c = control(s.a, name);
        QVERIFY2(s.focusAfterASound(c), qPrintable(name + " does not have the keyboard after a sound"));
        // Gives the sinusoid request a value that can't be confused with the initial 500.
        s.a.spinBoxFrequency()->setValue(321);

        // The answer has to be arranged before the key is sent: pressing "Done" opens a modal
        // question, and the script is what answers it. "No" keeps the window open for the checks
        // that follow.
        ModalScript script;
        if (name == "Done")
            script.pressButton(QMessageBox::No);
        QTest::keyClick(static_cast<QWidget *>(nullptr), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (name == "Done") {
            QVERIFY(script.waitDone());
            // Exactly one dialog means the key pressed the button once, the counterpart of the
            // single request counted for the other two buttons.
            QCOMPARE(script.seen().size(), 1);
            QCOMPARE(script.seen().at(0).text, QString("Do you want to close this window?\n"));
            QCOMPARE(s.responded.count(), 0);
        } else {
            QCOMPARE(s.responded.count(), 1);
            QCOMPARE(s.responded.at(0), name == "Play target" ? (QVariantList{2, 0}) : (QVariantList{4, 321}));
            QVERIFY(!s.w.isEnabled());
        }
        QCOMPARE(s.closed.count(), 0);
    }

    void anyOtherIndexLocks_data()
    {
        QTest::addColumn<int>("index");
        // The rows surround -1 on both sides. "minus two" rules out a window that treats any
        // negative index as the end of a sound.
        QTest::newRow("first sound") << 1;
        QTest::newRow("zero") << 0;
        QTest::newRow("second sound") << 2;
        QTest::newRow("minus two") << -2;
    }

    void anyOtherIndexLocks()
    {
        QFETCH(int, index);
        Shown s;
        QVERIFY(s.show());
        // "Done" has to be on offer already, since the test also checks that locking leaves it
        // alone.
        s.toChoosing(true);

        emit s.main.soundPlaying(index);
        QVERIFY(!s.w.isEnabled());
        QCOMPARE(usableControls(s.a), QStringList());
        // The two request buttons are locked themselves, not only through the window.
        QVERIFY(!s.a.pushButtonPlayTarget()->isEnabledTo(&s.w));
        QVERIFY(!s.a.pushButtonPlaySinusoid()->isEnabledTo(&s.w));
        // "Done" is left as it was.
        QVERIFY(s.a.pushButtonDone()->isVisible());
        QVERIFY(s.a.pushButtonDone()->isEnabledTo(&s.w));

        emit s.main.soundPlaying(-1);
        QCOMPARE(usableControls(s.a),
                 (QStringList{"Play target", "spin box", "Play sinusoid", "slider", "Done"}));
        QCOMPARE(s.responded.count(), 0);
    }

    void receivesParameters_data()
    {
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("expectedMaximum");
        QTest::addColumn<int>("expectedValue");

        // There is no column for the expected minimum, because the controls take the given minimum
        // unchanged in every row.
        QTest::newRow("the main window's values") << 10 << 1000 << 500 << 1 << 1000 << 500;
        QTest::newRow("narrower range") << 100 << 200 << 150 << 5 << 200 << 150;
        QTest::newRow("current above range clamps") << 20 << 200 << 5000 << 7 << 200 << 200;
        QTest::newRow("current below range clamps") << 20 << 200 << -5 << 7 << 200 << 20;
        // With the maximum 50 below the minimum 100, Qt's range setters keep the minimum as the
        // only legal value. Maximum and value therefore both end up at 100.
        QTest::newRow("reversed range collapses to minimum") << 100 << 50 << 70 << 3 << 100 << 100;
    }

    void receivesParameters()
    {
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, current);
        QFETCH(int, step);
        QFETCH(int, expectedMaximum);
        QFETCH(int, expectedValue);

        // The window isn't shown: parameters must take effect while it is still waiting to be
        // opened.
        Shown s;
        emit s.main.transferParameters(minimum, maximum, current, step);
        // Stored as given: the controls do their own clamping.
        QCOMPARE(s.a.frequencyMin(), minimum);
        QCOMPARE(s.a.frequencyMax(), maximum);
        QCOMPARE(s.a.frequencyCurrent(), current);
        QCOMPARE(s.a.frequencyStepSize(), step);

        QSpinBox *box = s.a.spinBoxFrequency();
        QSlider *slider = s.a.sliderFrequency();
        QCOMPARE(box->minimum(), minimum);
        QCOMPARE(box->maximum(), expectedMaximum);
        QCOMPARE(box->value(), expectedValue);
        QCOMPARE(box->singleStep(), step);
        QCOMPARE(slider->minimum(), minimum);
        QCOMPARE(slider->maximum(), expectedMaximum);
        QCOMPARE(slider->value(), expectedValue);
        QCOMPARE(slider->singleStep(), step);
        QCOMPARE(s.responded.count(), 0);
    }

    void sliderAndSpinBoxFollowEachOther_data()
    {
        QTest::addColumn<bool>("onSlider");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("expected");

        // Each expected value differs from the initial 500. A row that ended at 500 would change
        // nothing, and the counts of one signal below would not hold.
        QTest::newRow("spin box inside") << false << 733 << 733;
        QTest::newRow("slider inside") << true << 42 << 42;
        QTest::newRow("spin box at the top") << false << 1000 << 1000;
        QTest::newRow("slider at the bottom") << true << 10 << 10;
        // The control that is set clamps first, so its partner only ever receives the corrected
        // value: 5000 becomes 1000 in the box, and the slider is given 1000.
        QTest::newRow("spin box above clamps") << false << 5000 << 1000;
        QTest::newRow("spin box below clamps") << false << -3 << 10;
        QTest::newRow("slider above clamps") << true << 2000 << 1000;
        QTest::newRow("slider below clamps") << true << 9 << 10;
    }

    void sliderAndSpinBoxFollowEachOther()
    {
        QFETCH(bool, onSlider);
        QFETCH(int, value);
        QFETCH(int, expected);

        Shown s;
        QSpinBox *box = s.a.spinBoxFrequency();
        QSlider *slider = s.a.sliderFrequency();
        // QSignalSpy needs one definite signal, and qOverload picks the int version by type. The
        // spies start after construction, so setting up the window isn't counted.
        QSignalSpy boxChanged(box, qOverload<int>(&QSpinBox::valueChanged));
        QSignalSpy sliderChanged(slider, &QSlider::valueChanged);

        if (onSlider)
            slider->setValue(value);
        else
            box->setValue(value);
        QCOMPARE(box->value(), expected);
        QCOMPARE(slider->value(), expected);
        // One exchange and the pair settles.
        QCOMPARE(boxChanged.count(), 1);
        QCOMPARE(boxChanged.at(0), QVariantList{expected});
        QCOMPARE(sliderChanged.count(), 1);
        QCOMPARE(sliderChanged.at(0), QVariantList{expected});
    }

    void stepsBySingleStep_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("direction");

        // Two step sizes, because a step of 1 alone would also pass if the window ignored the step
        // it was sent.
        for (int step : {1, 25}) {
            const QByteArray tag = " by " + QByteArray::number(step);
            QTest::newRow("spin box key up" + tag) << step << "spin key" << +1;
            QTest::newRow("spin box key down" + tag) << step << "spin key" << -1;
            QTest::newRow("spin box up button" + tag) << step << "spin button" << +1;
            QTest::newRow("spin box down button" + tag) << step << "spin button" << -1;
            QTest::newRow("slider key up" + tag) << step << "slider key" << +1;
            QTest::newRow("slider key down" + tag) << step << "slider key" << -1;
        }
    }

    void stepsBySingleStep()
    {
        QFETCH(int, step);
        QFETCH(QString, action);
        QFETCH(int, direction);

        Shown s;
        QVERIFY(s.show());
        emit s.main.transferParameters(10, 1000, 500, step);
        s.toChoosing(false);
        QSpinBox *box = s.a.spinBoxFrequency();
        QSlider *slider = s.a.sliderFrequency();

        if (action == "spin key") {
            // These keys are sent to the control itself and not to the focus widget, so this test
            // doesn't have to make the window active.
            QTest::keyClick(box, direction > 0 ? Qt::Key_Up : Qt::Key_Down);
        } else if (action == "spin button") {
            const QRect r = spinBoxButtonRect(box, direction > 0 ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown);
            // An invalid rectangle has a meaningless centre, and the click below would then miss
            // the button and show up only as a wrong value.
            QVERIFY(r.isValid());
            QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, r.center());
        } else {
            QTest::keyClick(slider, direction > 0 ? Qt::Key_Up : Qt::Key_Down);
        }
        // For example, one step down with a step of 25 gives 500 + -1 * 25 = 475 in both controls.
        QCOMPARE(box->value(), 500 + direction * step);
        QCOMPARE(slider->value(), 500 + direction * step);
        // Moving the controls is not a request.
        QCOMPARE(s.responded.count(), 0);
    }

    void stepsStopAtTheEnds()
    {
        Shown s;
        QVERIFY(s.show());
        // One step up from 990 would be 1015, so the value stops at 1000. It neither wraps round
        // to the minimum nor refuses the step.
        emit s.main.transferParameters(10, 1000, 990, 25);
        s.toChoosing(false);
        QTest::keyClick(s.a.spinBoxFrequency(), Qt::Key_Up);
        QCOMPARE(s.a.spinBoxFrequency()->value(), 1000);
        QCOMPARE(s.a.sliderFrequency()->value(), 1000);
        // One step down from 20 would be -5, so the slider stops at 10 and the spin box follows.
        // The two ends are tried through different controls.
        s.a.spinBoxFrequency()->setValue(20);
        QTest::keyClick(s.a.sliderFrequency(), Qt::Key_Down);
        QCOMPARE(s.a.sliderFrequency()->value(), 10);
        QCOMPARE(s.a.spinBoxFrequency()->value(), 10);
    }

    void closing_data()
    {
        QTest::addColumn<CloseBy>("by");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("closes");

        const QList<QPair<const char *, CloseBy>> ways = {
            {"Done", CloseBy::DoneButton}, {"close()", CloseBy::CloseCall}, {"window frame", CloseBy::WindowFrame}};
        const QList<QPair<const char *, Answer>> answers = {
            {"Yes", Answer::Yes}, {"No", Answer::No}, {"Cancel", Answer::Cancel}, {"Escape", Answer::Escape}};
        // Three ways of closing times four answers give twelve rows, and "closes" is true only for
        // "Yes".
        for (const auto &way : ways)
            for (const auto &answer : answers)
                QTest::addRow("%s, %s", way.first, answer.first)
                    << way.second << answer.second << (answer.second == Answer::Yes);
    }

    void closing()
    {
        QFETCH(CloseBy, by);
        QFETCH(Answer, answer);
        QFETCH(bool, closes);

        Shown s;
        QVERIFY(s.show());
        s.toChoosing(true);

        // Filled in while the dialog is open and compared after it has closed. The two button
        // pointers may then point to deleted objects, so they must only be compared, never used.
        QWidget *parentSeen = nullptr;
        QMessageBox::StandardButtons buttonsSeen;
        QAbstractButton *defaultSeen = nullptr, *yesButton = nullptr;
        ModalScript script;
        // The dialog is handled from inside its own event loop, while the closing call below is
        // still waiting. A QVERIFY in here marks the test as failed but returns only from this
        // lambda.
        script.then([&](QWidget *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            QVERIFY(box);
            parentSeen = box->parentWidget();
            buttonsSeen = box->standardButtons();
            defaultSeen = box->defaultButton();
            yesButton = box->button(QMessageBox::Yes);
            switch (answer) {
            case Answer::Yes: box->button(QMessageBox::Yes)->click(); break;
            case Answer::No: box->button(QMessageBox::No)->click(); break;
            case Answer::Cancel: box->button(QMessageBox::Cancel)->click(); break;
            // Escape is sent as a real key. QMessageBox answers it with the Cancel button when
            // there is one, so the window must stay open.
            case Answer::Escape: QTest::keyClick(box, Qt::Key_Escape); break;
            }
        });

        switch (by) {
        case CloseBy::DoneButton: QTest::mouseClick(s.a.pushButtonDone(), Qt::LeftButton); break;
        case CloseBy::CloseCall: s.w.close(); break;
        // Closing the native window takes the route a click on the frame's close button takes,
        // through the window system's side of Qt and not through a direct call on the widget.
        case CloseBy::WindowFrame: s.w.windowHandle()->close(); break;
        }
        QVERIFY(script.waitDone());

        QCOMPARE(script.seen().size(), 1);
        QCOMPARE(script.seen().at(0).className, QString("QMessageBox"));
        QCOMPARE(script.seen().at(0).title, QString("Confirmation MessageBox"));
        QCOMPARE(script.seen().at(0).text, QString("Do you want to close this window?\n"));
        QCOMPARE(parentSeen, &s.w);
        QCOMPARE(buttonsSeen, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QVERIFY(defaultSeen);
        // With "Yes" as the default button, Return in the dialog confirms the closing.
        QCOMPARE(defaultSeen, yesButton);

        QCOMPARE(s.responded.count(), 0);
        if (closes) {
            QCOMPARE(s.closed.count(), 1);
            QVERIFY(s.closed.at(0).isEmpty());
            QVERIFY(!s.w.isVisible());
            // The rest of the test is about a refused close, so the rows answered with "Yes" end
            // here.
            return;
        }

        // Refused: open and unchanged, and a later confirmed close still works.
        QCOMPARE(s.closed.count(), 0);
        QVERIFY(s.w.isVisible());
        QCOMPARE(usableControls(s.a),
                 (QStringList{"Play target", "spin box", "Play sinusoid", "slider", "Done"}));
        // A new script for the second question, since the first has already given its answer.
        ModalScript again;
        again.pressButton(QMessageBox::Yes);
        // close() returns true only if the window accepted the close event, so this also checks
        // the window's answer to Qt.
        QVERIFY(s.w.close());
        QVERIFY(again.waitDone());
        QCOMPARE(s.closed.count(), 1);
        QVERIFY(!s.w.isVisible());
        QCOMPARE(s.responded.count(), 0);
    }

    void destroysWhatItCreated_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("never shown") << "never shown";
        QTest::newRow("used") << "used";
        QTest::newRow("closed") << "closed";
        QTest::newRow("deleted with its parent") << "parent";
    }

    void destroysWhatItCreated()
    {
        QFETCH(QString, how);

        // Only the "parent" row has an owner. In the other rows the window has no parent and must
        // be deleted directly.
        QMainWindow *owner = how == "parent" ? new QMainWindow : nullptr;
        auto *w = new SubjectWindow(owner);
        SubjectWindowAccess a(*w);
        MainWindowSignals main(*w);
        // A QPointer turns null when its object is destroyed. The list has to be made now, because
        // the accessor can't be asked once the window is gone.
        QList<QPointer<QObject>> created = {
            a.pushButtonPlayTarget(), a.labelCurrentValue(), a.spinBoxFrequency(), a.pushButtonPlaySinusoid(),
            a.sliderFrequency(), a.pushButtonIAmReady(), a.pushButtonDone(), a.hBoxLayout(),
            a.gridLayout(), a.centralWidget()};

        // The "closed" and "parent" rows take this path too, so their windows are also destroyed
        // after real use, with "Done" on offer.
        if (how != "never shown") {
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w));
            QTest::mouseClick(a.pushButtonIAmReady(), Qt::LeftButton);
            QTest::mouseClick(a.pushButtonPlayTarget(), Qt::LeftButton);
            emit main.soundPlaying(-1);
            QTest::mouseClick(a.pushButtonPlaySinusoid(), Qt::LeftButton);
            emit main.soundPlaying(-1);
        }
        if (how == "closed") {
            ModalScript script;
            script.pressButton(QMessageBox::Yes);
            QVERIFY(w->close());
            QVERIFY(script.waitDone());
        }

        QPointer<SubjectWindow> window = w;
        // The two pointers are brought to their common base QObject, whose destructor is virtual.
        // Deleting the owner destroys the window as its child, so both branches must end with the
        // window gone.
        delete (owner ? static_cast<QObject *>(owner) : w);
        QVERIFY(window.isNull());
        // The number in the message is the position in the list above: 0 is the "Play target"
        // button and 9 the central widget.
        for (int i = 0; i < created.size(); ++i)
            QVERIFY2(created.at(i).isNull(), qPrintable(QString("object %1 outlived the window").arg(i)));
    }
};

// The include after this line brings in moc's output. Both classes with Q_OBJECT are defined in
// this .cpp and not in a header, so it must come after their definitions, or the program won't
// link.
TONWICK_TEST_MAIN(TestSubjectWindow)
#include "tst_subjectwindow.moc"
