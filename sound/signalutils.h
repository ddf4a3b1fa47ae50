/*
 * Makes noise, pure tones and amplitude-modulated tones, fades the two ends of a signal, draws
 * random integers and measures root-mean-square level. Signals travel as vectors of doubles: one
 * function builds the samples, and a ramp then shapes them in a returned copy or in place through
 * a pointer. whiteNoise() and randomIntegers() reseed the generator that randomInteger() also
 * draws from.
 */
#ifndef TONWICK_SIGNALUTILS_H
#define TONWICK_SIGNALUTILS_H

#include <QVector>

// Test-signal synthesis and random utilities. Durations in s, rates in samples/s, phases in degrees.

// One cycle in radians.
constexpr double twoPi = 6.283185307179586;

class OskelClasses
{
public:
    OskelClasses() {}
};

QVector<double> whiteNoise(int nValues);
QVector<double> sine(double sampleRate, double duration, double frequency, double amplitude, double phase);
QVector<double> sam(double sampleRate, double duration, double carrierFrequency, double modulationFrequency,
                    double modulationDepth, double amplitude, double carrierPhase, double modulationPhase,
                    bool normalize);
QVector<double> cosRamp(QVector<double> signal, int nPoints);
// The in-place forms dereference the pointer untested, so it must not be null.
void cosRamp(QVector<double> *signal, int nPoints);
QVector<double> cos2Ramp(QVector<double> signal, int nPoints);
void cos2Ramp(QVector<double> *signal, int nPoints);
QVector<double> linearRamp(QVector<double> signal, int nPoints);
void linearRamp(QVector<double> *signal, int nPoints);
int randomInteger(int min, int max);
QVector<int> randomIntegers(int nIntegers, int min, int max);
double rms(QVector<int> signal);
double rms(QVector<double> signal);

#endif
