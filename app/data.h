#ifndef TONWICK_DATA_H
#define TONWICK_DATA_H

#include <QString>
#include <QStringList>
#include <QVector>

// The user's desktop folder, where the dialogs open and the results go unless told otherwise; a
// clean path ("/Desktop", not "//Desktop", when HOME is unset).
QString desktopFolder();

// One sound file of the session.
struct Record
{
    Record();

    QString path;            // folder, without a trailing separator
    QString name;            // file name with its extension
    double frequencyMatched; // Hz; the listener's latest choice for this file
};

// Settings of the experimenter's main window. Times in seconds, frequencies in Hz.
struct Data
{
    Data();

    double sampleRate;
    double soundDuration;
    int nSamples;
    double durationToPlot;
    int nPointsToPlot;
    double maxFrequencyToPlot;
    int nFFTPointsToPlot;
    QString wavDialogPath;
    QString outputFilePath;
    QString wavFilePath;
    QString subCode;
    QString outputFileName;
    QStringList sesTypeNames;
    int sesTypeIndex;
    QStringList soundTypeNames;
    int soundTypeIndex;
    QStringList mainParameterNames;
    int mainParameterIndex;
    int fileNumber;
    double silentInterval;
    QString wavFileName;
    QVector<Record> records;
    int frequencyMin;
    int frequencyMax;
    int frequencyStart;
    int frequencyCurrent;
    int frequencyStepSize;
    int nSinusoidsPlayed;
    bool saveData;
};

#endif
