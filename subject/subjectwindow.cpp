// The listener's window: listening controls, requests to the main window, confirmation on close.
#include "subject/subjectwindow.h"
#include "display/windowplacement.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSizePolicy>
#include <QSlider>
#include <QSpinBox>


namespace {

// Large step buttons with triangle arrows drawn from borders; cyan under the mouse.
const char spinBoxStyle[] =
    "QSpinBox::up-arrow { border-left: 17px solid none; border-right: 17px solid none; "
    "border-bottom: 17px solid black; width: 0px; height: 0px; }"
    "QSpinBox::up-arrow:hover { border-left: 17px solid none; border-right: 17px solid none; "
    "border-bottom: 17px solid black; width: 0px; height: 0px; }"
    "QSpinBox::up-button { width: 60px; height: 100px; background-color: rgb(190, 190, 190); }"
    "QSpinBox::up-button:hover { width: 60px; height: 100px; background-color: rgb(0, 255, 255); }"
    "QSpinBox::down-arrow { border-left: 17px solid none; border-right: 17px solid none; "
    "border-top: 17px solid black; width: 0px; height: 0px; }"
    "QSpinBox::down-arrow:hover { border-left: 17px solid none; border-right: 17px solid none; "
    "border-top: 17px solid black; width: 0px; height: 0px; }"
    "QSpinBox::down-button { width: 60px; height: 100px; background-color: rgb(190, 190, 190); }"
    "QSpinBox::down-button:hover { width: 60px; height: 100px; background-color: rgb(0, 255, 255); }";

// Highlights a usable button while the mouse is over it.
const char hoverStyle[] = "QPushButton:hover {background-color: rgb(0, 255, 255); border: 1px solid blue;}";

// Deletes the object and nulls the pointer; safe on null.
template <typename T> void release(T *&p)
{
    delete p;
    p = nullptr;
}

} // namespace

SubjectWindow::SubjectWindow(QWidget *parent)
    : QMainWindow(parent),
      pushButtonPlayTarget(new QPushButton("Play target")),
      labelCurrentValue(new QLabel("Current Value")),
      spinBoxFrequency(new QSpinBox),
      pushButtonPlaySinusoid(new QPushButton("Play sinusoid")),
      sliderFrequency(new QSlider(Qt::Vertical)),
      pushButtonIAmReady(new QPushButton("I am ready")),
      pushButtonDone(new QPushButton("Done")),
      hBoxLayout(new QHBoxLayout),
      gridLayout(new QGridLayout),
      centralWidget(new QWidget),
      frequencyMin(10),
      frequencyMax(1000),
      frequencyCurrent(500),
      frequencyStepSize(1),
      centerWindow(true),
      widthRatio(0.7),
      heightRatio(0.8)
{
    spinBoxFrequency->setRange(10, 1000);
    spinBoxFrequency->setValue(frequencyCurrent);
    spinBoxFrequency->setSingleStep(frequencyStepSize);
    sliderFrequency->setRange(frequencyMin, frequencyMax);
    sliderFrequency->setValue(frequencyCurrent);
    sliderFrequency->setSingleStep(frequencyStepSize);

    connect(pushButtonIAmReady, SIGNAL(clicked(bool)), this, SLOT(on_pushButtonIAmReady_clicked()));
    connect(pushButtonDone, SIGNAL(clicked(bool)), this, SLOT(close()));
    connect(pushButtonPlayTarget, SIGNAL(clicked(bool)), this, SLOT(on_pushButtonPlayTarget_clicked()));
    connect(pushButtonPlaySinusoid, SIGNAL(clicked(bool)), this, SLOT(on_pushButtonPlaySinusoid_clicked()));
    // Both ways: setValue() is silent when the value is unchanged, so the pair settles at once.
    connect(spinBoxFrequency, SIGNAL(valueChanged(int)), sliderFrequency, SLOT(setValue(int)));
    connect(sliderFrequency, SIGNAL(valueChanged(int)), spinBoxFrequency, SLOT(setValue(int)));

    setupGUISubjectWindow();

    // A click on the window that opened it hands the listener's window the keyboard and the top
    // back (eventFilter). Not a dialog: a window manager would hide a transient window with the
    // one it belongs to, and the experimenter may minimise the main window during a session.
    if (parent)
        parent->installEventFilter(this);

    // The frequency keys work from whichever control has the keyboard: a button that has just
    // made a request keeps it, and would otherwise take the arrows to move the focus.
    const struct
    {
        Qt::Key key;
        int steps;
    } frequencyKeys[] = {{Qt::Key_Up, 1}, {Qt::Key_Down, -1}, {Qt::Key_PageUp, 10}, {Qt::Key_PageDown, -10}};
    for (const auto &k : frequencyKeys) {
        auto *shortcut = new QShortcut(QKeySequence(k.key), this);
        const int steps = k.steps;
        connect(shortcut, &QShortcut::activated, this, [this, steps] { stepFrequency(steps); });
    }
    for (QPushButton *button : {pushButtonPlayTarget, pushButtonPlaySinusoid, pushButtonIAmReady, pushButtonDone})
        button->installEventFilter(this);
}

SubjectWindow::~SubjectWindow()
{
    // A deleted widget leaves its parent and layout; a deleted layout leaves its parent layout
    // and widget, so this order never deletes anything twice.
    release(pushButtonPlayTarget);
    release(labelCurrentValue);
    release(spinBoxFrequency);
    release(pushButtonPlaySinusoid);
    release(sliderFrequency);
    release(pushButtonIAmReady);
    release(pushButtonDone);
    release(hBoxLayout);
    release(gridLayout);
    release(centralWidget);
}

// Leaves the first screen for the listening one. Only the target can be played at first; the
// frequency controls are shown but stay disabled until updateSubjectWindow(-1) reports the end of
// a sound.
void SubjectWindow::on_pushButtonIAmReady_clicked()
{
    setEnabled(false);

    // While the window is disabled these calls only record each control's own state. It takes
    // effect when the window is enabled again at the end, so the listener never meets a
    // half-changed screen.
    pushButtonPlayTarget->setEnabled(true);
    labelCurrentValue->setEnabled(false);
    spinBoxFrequency->setEnabled(false);
    pushButtonPlaySinusoid->setEnabled(false);
    sliderFrequency->setEnabled(false);

    pushButtonPlayTarget->show();
    labelCurrentValue->show();
    spinBoxFrequency->show();
    pushButtonPlaySinusoid->show();
    sliderFrequency->show();
    pushButtonIAmReady->hide();
    // Done stays hidden until the listener first plays a sinusoid.
    pushButtonDone->hide();

    pushButtonPlayTarget->setStyleSheet(hoverStyle);

    setEnabled(true);
}

// Takes new limits and a new current value for both frequency controls. The parameters hide the
// fields of the same name, hence this->. The fields keep the values as given, while the controls
// clamp the current value to their range.
void SubjectWindow::receiveParameters(int frequencyMin, int frequencyMax, int frequencyCurrent,
                                      int frequencyStepSize)
{
    this->frequencyMin = frequencyMin;
    this->frequencyMax = frequencyMax;
    this->frequencyCurrent = frequencyCurrent;
    this->frequencyStepSize = frequencyStepSize;

    spinBoxFrequency->setRange(frequencyMin, frequencyMax);
    spinBoxFrequency->setValue(frequencyCurrent);
    spinBoxFrequency->setSingleStep(frequencyStepSize);
    sliderFrequency->setRange(frequencyMin, frequencyMax);
    // Not redundant, although the spin box already signals the slider: the slider clamped that
    // value to its old range. Going from 10-1000 to 2000-4000 with a value of 3000, the slider's
    // new range first pulls both controls to 2000, and this call brings both to 3000.
    sliderFrequency->setValue(frequencyCurrent);
    sliderFrequency->setSingleStep(frequencyStepSize);
}

// Locks for every index and unlocks only for -1, so a repeated "playing" report is harmless.
void SubjectWindow::updateSubjectWindow(int index)
{
    // Must run before the window is disabled, while a control still has the focus.
    rememberFocus();
    setEnabled(false);
    pushButtonPlayTarget->setEnabled(false);
    pushButtonPlaySinusoid->setEnabled(false);

    // -1: the request's sound has ended; any other index: a sound is playing, stay locked.
    if (index == -1) {
        pushButtonPlayTarget->setStyleSheet(hoverStyle);
        pushButtonPlaySinusoid->setStyleSheet(hoverStyle);
        pushButtonPlayTarget->setEnabled(true);
        // After the first target this is where the frequency controls become usable for the first
        // time.
        spinBoxFrequency->setEnabled(true);
        pushButtonPlaySinusoid->setEnabled(true);
        sliderFrequency->setEnabled(true);
        // Has to precede the focus test: a child of a disabled window reports isEnabled() as
        // false, and the focus would never be given back.
        setEnabled(true);
        // A listener tuning with the arrow keys goes on without clicking first.
        if (focusBeforeLock && focusBeforeLock->isVisible() && focusBeforeLock->isEnabled())
            focusBeforeLock->setFocus(Qt::OtherFocusReason);
    }
}

void SubjectWindow::on_pushButtonPlayTarget_clicked()
{
    // Locked until the main window reports the end of the sound.
    rememberFocus();
    setEnabled(false);
    // Response 2 is a request for the target and carries no frequency, hence 0. The lock comes
    // before the signal because a directly connected receiver could call updateSubjectWindow(-1)
    // during the emit; locking afterwards would undo that unlock.
    emit subjectResponded(2, 0);
}

void SubjectWindow::on_pushButtonPlaySinusoid_clicked()
{
    rememberFocus();
    setEnabled(false);

    // Done appears with the first sinusoid, but as a child of the locked window it cannot be
    // clicked until the sound has ended.
    pushButtonDone->setEnabled(true);
    pushButtonDone->show();
    pushButtonDone->setStyleSheet(hoverStyle);

    // The slider is kept equal to the spin box, so reading one is enough. Response 4 carries this
    // frequency; a spin box at 620 sends (4, 620).
    frequencyCurrent = spinBoxFrequency->value();
    emit subjectResponded(4, frequencyCurrent);
}

void SubjectWindow::closeEvent(QCloseEvent *event)
{
    const QMessageBox::StandardButton answer =
        QMessageBox::question(this, "Confirmation MessageBox", tr("Do you want to close this window?\n"),
                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer == QMessageBox::Yes) {
        // Out of the way before the session's end opens the experimenter's save dialog.
        hide();
        emit subjectWindowClosed();
        event->accept();
    } else {
        event->ignore();
    }
}

void SubjectWindow::setupGUISubjectWindow()
{
    centerAndResizeSubjectWindow(centerWindow, widthRatio, heightRatio);
    setWindowTitle("Varnel Lab | Tonwick (v014) | Subject Window");

    hBoxLayout->addWidget(labelCurrentValue);
    hBoxLayout->addWidget(spinBoxFrequency);

    // "I am ready" shares its cells with the frequency controls; only one side is ever shown.
    gridLayout->addWidget(pushButtonPlayTarget, 0, 0, 2, 1);
    // Column 1 holds the label and spin box above the sinusoid button. The target button to the
    // left and the slider to the right span both rows, and Done has row 2 to itself.
    gridLayout->addLayout(hBoxLayout, 0, 1, 1, 1);
    gridLayout->addWidget(pushButtonPlaySinusoid, 1, 1, 1, 1);
    gridLayout->addWidget(sliderFrequency, 0, 2, 2, 1);
    gridLayout->addWidget(pushButtonIAmReady, 0, 1, 1, 2);
    gridLayout->addWidget(pushButtonDone, 2, 0, 1, 4);

    // Setting the layout makes the central widget the parent of every control in it, and the next
    // call puts that widget under the window. This is what lets one setEnabled() on the window
    // lock them all.
    centralWidget->setLayout(gridLayout);
    setCentralWidget(centralWidget);

    pushButtonPlayTarget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    spinBoxFrequency->setStyleSheet(spinBoxStyle);
    // Room for the two step buttons, each 100 px high in spinBoxStyle; a change there needs one
    // here.
    spinBoxFrequency->setMinimumHeight(200);
    spinBoxFrequency->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    pushButtonPlaySinusoid->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    sliderFrequency->setMinimumWidth(100);
    sliderFrequency->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    pushButtonIAmReady->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    pushButtonDone->setMinimumHeight(100);
    pushButtonDone->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    labelCurrentValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // Starting values only; receiveParameters() replaces them.
    spinBoxFrequency->setRange(10, 1000);
    spinBoxFrequency->setValue(500);
    sliderFrequency->setRange(10, 1000);
    sliderFrequency->setValue(500);

    pushButtonPlayTarget->hide();
    labelCurrentValue->hide();
    spinBoxFrequency->hide();
    pushButtonPlaySinusoid->hide();
    sliderFrequency->hide();
    pushButtonIAmReady->show();
    pushButtonDone->hide();
}

// Keeps the earlier control when nothing has the focus. A play button locks the window and
// updateSubjectWindow() may lock it again; the second call must not erase what the first one
// remembered.
void SubjectWindow::rememberFocus()
{
    // Disabling the window takes the focus away; once locked there is none left to remember.
    if (QWidget *control = focusWidget())
        focusBeforeLock = control;
}

void SubjectWindow::stepFrequency(int steps)
{
    // Only a frequency the listener can see moves: hidden before "I am ready", it is still enabled.
    if (!isEnabled() || !spinBoxFrequency->isVisible() || !spinBoxFrequency->isEnabled())
        return;
    // The slider follows through the pair's connection.
    spinBoxFrequency->stepBy(steps);
}

bool SubjectWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The window manager makes the main window active when it is clicked, disabled as it is while
    // a session runs: the listener's window goes back above it, with the keyboard.
    if (watched == parentWidget() && event->type() == QEvent::WindowActivate && isVisible()) {
        raise();
        activateWindow();
        return false;
    }
    // Return and Enter press the focused button as Space does: outside a dialog a button
    // ignores them.
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        auto *button = qobject_cast<QPushButton *>(watched);
        if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // A held key presses once.
            if (!key->isAutoRepeat() && button->isEnabled())
                button->click();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void SubjectWindow::centerAndResizeSubjectWindow(bool centerWindow, double widthRatio, double heightRatio)
{
    placeWindow(this, centerWindow, widthRatio, heightRatio);
}
