#ifndef TONWICK_CWAV_H
#define TONWICK_CWAV_H

#include <cstdint>
#include <string>
#include <vector>

// The canonical 44-byte RIFF WAV header; integers little-endian on disk.
#pragma pack(push, 1)
struct WavHeader
{
    char riffHeader[4];
    uint32_t dataSize;
    char waveHeader[4];
    char fmtHeader[4];
    uint32_t fmtSize;
    uint16_t audioFormat;
    uint16_t numChannels;
    uint32_t sampleRate;
    uint32_t bytesPerSecond;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    char dataString[4];
    uint32_t dataLength;
};
#pragma pack(pop)
static_assert(sizeof(WavHeader) == 44, "WavHeader must be 44 bytes");

// Why the last LoadWav refused its file; CWav::errorMessage says the same in words.
enum class WavRefusal
{
    None,             // the last load was accepted, or none has run
    CannotOpen,       // the name cannot be looked at or opened
    NotRegularFile,   // a folder, FIFO, device or socket
    Empty,            // not one byte could be read
    NotWave,          // bytes 8 to 11 are not "WAVE"
    NoFmt,            // no "fmt " chunk before the end of the file
    FmtTooShort,      // the only "fmt " chunks hold fewer than 16 bytes
    FmtCut,           // the file ends inside the "fmt " chunk
    NoData,           // no "data" chunk before the end of the file
    NotPcm,           // a format other than linear PCM
    UnsupportedWidth, // linear PCM of other than 8, 16 or 24 bits
    NoWholeFrame,     // the data chunk holds less than one sample frame
    RateZero,         // under a limit: the header states 0 Hz
    RateTooHigh,      // under a limit: a rate above CWav::maxLimitedRate
    NoChannels,       // under a limit: the header states 0 channels
    TooLong,          // under a limit: more sample values than it allows
};

// What the last LoadWav found in its file, as far as it got; zero where it did not get.
struct WavFound
{
    int openError = 0;            // errno of a failed look at or open of the name
    uint32_t fileMode = 0;        // st_mode of the name
    int64_t fileBytes = 0;
    unsigned char start[12] = {}; // the file's first bytes (fewer when it is shorter)
    uint32_t fmtSize = 0;         // bytes the first "fmt " chunk announces
    bool haveFmt = false;         // a whole "fmt " chunk of 16 bytes or more was read; the fields below are its
    uint16_t formatCode = 0;      // 1 linear PCM, 3 float, 6 A-law, 7 mu-law, 0xFFFE extensible, ...
    bool haveSubFormat = false;   // extensible, and its chunk long enough to hold the sub-format
    unsigned char subFormat[16] = {};
    uint16_t numChannels = 0;
    uint32_t sampleRate = 0; // Hz
    uint16_t bitsPerSample = 0;
    bool haveData = false;
    int64_t dataPresent = 0; // bytes of the data chunk in the file, at most what it announces
};

// One linear-PCM WAV file in memory: header, raw sample bytes and samples in [-1.0, 1.0].
class CWav
{
public:
    CWav();
    ~CWav();
    CWav(const CWav &) = delete;
    CWav &operator=(const CWav &) = delete;

    bool LoadWav(std::string fileName);
    void ConvertData();
    uint16_t GetAudioFormat() const;
    int GetHeaderSize() const;
    void DisplayHeader() const;
    void DisplayData() const;
    bool WriteWav(std::string fileName);

    WavHeader header;
    std::vector<char> *rawData; // owned; persists from load to load
    int64_t bytesRead;
    uint32_t numSamples;
    double *sampleData; // not owned: first element of samples
    std::vector<double> samples;

    std::string errorMessage;    // last complaint written to standard error, without the newline; empty after a load that succeeded
    WavRefusal refusal;          // why the last load refused its file; None after one that succeeded
    WavFound found;              // what the last load found in its file, also when it refused it
    uint32_t declaredDataLength; // bytes the data chunk of the last load announces (0: none found); header.dataLength and numSamples describe what was read
    double maxDuration;          // s; 0 = no limit. Under a limit, a file of more sample values (all channels together)
                                 // than maxDuration at its own rate is refused unread, and so is one faster than maxLimitedRate

    // Hz; the fastest rate a limit counts in, so that no header's rate can make a limit admit more
    // than maxDuration x maxLimitedRate sample values.
    static constexpr uint32_t maxLimitedRate = 384000;
};

#endif
