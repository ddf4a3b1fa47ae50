// Settings and file records: their defaults.
#include "app/data.h"

#include <QDir>
#include <QStandardPaths>

// Gives settings and file records their starting values, with every folder field in both
// constructors taken from the same cleaned desktop path.
QString desktopFolder()
{
    // Without HOME the toolkit joins "/" and "/Desktop" as they are.
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
}

Record::Record()
    : path(desktopFolder()), name(), frequencyMatched(0.0)
{
}

// The counts follow from the times: 40000 samples per second for 0.25 s make 10000 samples, so
// change them together.
Data::Data()
    : sampleRate(40000.0),
      soundDuration(0.25),
      nSamples(10000),
      durationToPlot(0.25),
      nPointsToPlot(10000),
      maxFrequencyToPlot(2000.0),
      nFFTPointsToPlot(500),
      wavDialogPath(desktopFolder()),
      outputFilePath(desktopFolder()),
      wavFilePath(desktopFolder()),
      subCode("SUB001"),
      outputFileName("SUB001.txt"),
      sesTypeIndex(0),
      soundTypeIndex(0),
      mainParameterIndex(0),
      fileNumber(1),
      silentInterval(0.5),
      wavFileName("File001.wav"),
      frequencyMin(10),
      frequencyMax(1000),
      frequencyStart(500),
      frequencyCurrent(500),
      frequencyStepSize(1),
      nSinusoidsPlayed(0),
      saveData(true)
{
    // List order gives each index its meaning: sesTypeIndex 0 is "practice", and initParameters
    // fills the combo boxes in this order.
    sesTypeNames << "practice" << "experiment";
    soundTypeNames << ".wav files" << "reserved";
    mainParameterNames << "sound files" << "reserved";
}
