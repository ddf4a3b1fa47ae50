#ifndef TONWICK_TARGETSOUND_H
#define TONWICK_TARGETSOUND_H

#include <QString>
#include <QVector>
#include <QtGlobal>

class CWav;

// File rates and session rates a target may have, Hz.
constexpr double minTargetRate = 1000.0;
constexpr double maxTargetRate = 384000.0;
// Longest target at the session rate, samples: its buffers (samples, transform of up to twice
// its length) stay well inside what one Qt container can hold; about 28 minutes at 40000 Hz.
constexpr qint64 maxTargetSamples = qint64(1) << 26;

// A target made from a WAV file, or the reason it cannot be one.
struct TargetSound
{
    QVector<double> samples; // first channel at sessionRate; empty when refused
    QString error;           // why the file cannot be a target, in one line; empty when accepted

    // What the file is; filled as far as the file was read, also when refused.
    int channels = 0;
    quint32 fileRate = 0; // Hz
    int bits = 0;
    qint64 frames = 0;         // whole frames read
    qint64 declaredFrames = 0; // frames its data chunk announces
    double sessionRate = 0.0;  // Hz
    bool resampled = false;
};

// Longest file, in seconds at its own rate, that can give a target at sessionRate (Hz):
// the value for CWav::maxDuration before loading.
double maxTargetDuration(double sessionRate);

// The target from wav after a LoadWav that returned loaded: the first channel, resampled with
// soxr at very high quality when the file's rate is not sessionRate (Hz).
TargetSound toTargetSound(const CWav &wav, bool loaded, double sessionRate);

// One line for the experimenter on what the file is and what was done to it, fileName first.
QString describeTarget(const TargetSound &target, const QString &fileName);

#endif
