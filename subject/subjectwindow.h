#ifndef TONWICK_SUBJECTWINDOW_H
#define TONWICK_SUBJECTWINDOW_H

#include <QMainWindow>
#include <QPointer>

class QCloseEvent;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

// The listener's window: plays the target and a tone of the listener's chosen frequency (Hz).
class SubjectWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit SubjectWindow(QWidget *parent = nullptr);
    ~SubjectWindow() override;

signals:
    void subjectResponded(int response, int frequency);
    void subjectWindowClosed();

private slots:
    void on_pushButtonIAmReady_clicked();
    void receiveParameters(int frequencyMin, int frequencyMax, int frequencyCurrent, int frequencyStepSize);
    void updateSubjectWindow(int index);
    void on_pushButtonPlayTarget_clicked();
    void on_pushButtonPlaySinusoid_clicked();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setupGUISubjectWindow();
    void centerAndResizeSubjectWindow(bool centerWindow, double widthRatio, double heightRatio);
    void rememberFocus();
    // Moves the frequency by steps single steps (negative: down), within its range; nothing while
    // the frequency is hidden or its controls are locked.
    void stepFrequency(int steps);

    QPushButton *pushButtonPlayTarget;
    QLabel *labelCurrentValue;
    QSpinBox *spinBoxFrequency;
    QPushButton *pushButtonPlaySinusoid;
    QSlider *sliderFrequency;
    QPushButton *pushButtonIAmReady;
    QPushButton *pushButtonDone;
    QHBoxLayout *hBoxLayout;
    QGridLayout *gridLayout;
    QWidget *centralWidget;

    int frequencyMin;
    int frequencyMax;
    int frequencyCurrent;
    int frequencyStepSize;
    bool centerWindow;
    double widthRatio;
    double heightRatio;
    // The control that had the keyboard when the window last locked; it gets it back on unlock.
    QPointer<QWidget> focusBeforeLock;

    friend struct SubjectWindowAccess; // white-box tests
};

#endif
