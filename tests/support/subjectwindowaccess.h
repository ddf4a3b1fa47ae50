/*
 * Hands tests references to the widgets, layouts and settings of a SubjectWindow, so that they can
 * click, read or alter them directly. The accessors hold no state of their own beyond the window
 * reference, so the window must outlive this object.
 */
#ifndef TONWICK_TEST_SUBJECTWINDOWACCESS_H
#define TONWICK_TEST_SUBJECTWINDOWACCESS_H

// White-box access to the listener's window for the tests.
#include "subject/subjectwindow.h"

struct SubjectWindowAccess
{
    explicit SubjectWindowAccess(SubjectWindow &window) : w(window) {}
    SubjectWindow &w;

    // A reference to the pointer itself, as in the accessors below: assigning to it changes which
    // widget the window's member points to.
    QPushButton *&pushButtonPlayTarget() { return w.pushButtonPlayTarget; }
    QLabel *&labelCurrentValue() { return w.labelCurrentValue; }
    QSpinBox *&spinBoxFrequency() { return w.spinBoxFrequency; }
    QPushButton *&pushButtonPlaySinusoid() { return w.pushButtonPlaySinusoid; }
    QSlider *&sliderFrequency() { return w.sliderFrequency; }
    QPushButton *&pushButtonIAmReady() { return w.pushButtonIAmReady; }
    QPushButton *&pushButtonDone() { return w.pushButtonDone; }
    QHBoxLayout *&hBoxLayout() { return w.hBoxLayout; }
    QGridLayout *&gridLayout() { return w.gridLayout; }
    QWidget *&centralWidget() { return w.centralWidget; }
    int &frequencyMin() { return w.frequencyMin; }
    int &frequencyMax() { return w.frequencyMax; }
    int &frequencyCurrent() { return w.frequencyCurrent; }
    int &frequencyStepSize() { return w.frequencyStepSize; }
    bool &centerWindow() { return w.centerWindow; }
    double &widthRatio() { return w.widthRatio; }
    double &heightRatio() { return w.heightRatio; }
    // The parameters hide the accessors of the same names, so the caller's ratios are passed on,
    // not the window's stored ones.
    void centerAndResizeSubjectWindow(bool center, double widthRatio, double heightRatio)
    {
        w.centerAndResizeSubjectWindow(center, widthRatio, heightRatio);
    }
};

#endif
