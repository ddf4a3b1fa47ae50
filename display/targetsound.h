#ifndef TONWICK_TARGETSOUND_H
#define TONWICK_TARGETSOUND_H

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <string>

class CWav;

// File rates and session rates a target may have, Hz.
constexpr double minTargetRate = 1000.0;
constexpr double maxTargetRate = 384000.0;
// Longest target, s at the file's own rate, all its channels counted together. With the reader's
// rate cap it bounds the reader's buffers (raw bytes and a double for every value) whatever the header says.
constexpr double maxTargetSeconds = 120.0;
// Longest target at the session rate, samples; a power of two, so that its transform is no
// longer. It bounds the window's buffers: the channel, its spectrum and the transform's arrays.
constexpr qint64 maxTargetSamples = qint64(1) << 23;

// A target made from a WAV file, or the reason it cannot be one.
struct TargetSound
{
    QVector<double> samples; // first channel at sessionRate; empty when refused
    QString error;           // why the file cannot be a target, its path and what to do, in one line; empty when accepted

    // What the file is; filled as far as the file was read, also when refused.
    int channels = 0;
    quint32 fileRate = 0; // Hz
    int bits = 0;
    qint64 frames = 0;         // whole frames read
    qint64 declaredFrames = 0; // frames its data chunk announces
    double sessionRate = 0.0;  // Hz
    bool resampled = false;
};

// Longest file, in seconds at its own rate with all channels counted together, that can give a
// target at sessionRate (Hz): the value for CWav::maxDuration.
double maxTargetDuration(double sessionRate);

// The target from the file at path (UTF-8), loaded into wav under the target's limits: the first
// channel, resampled with soxr at very high quality when the file's rate is not sessionRate (Hz).
// Nothing is read when the session rate cannot take a target.
TargetSound loadTargetSound(CWav &wav, const std::string &path, double sessionRate);

// One line for the experimenter on what the file is and what was done to it, fileName first; of a
// refused one, "Target refused: " and why.
QString describeTarget(const TargetSound &target, const QString &fileName);

#endif
