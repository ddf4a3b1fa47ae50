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
    uint32_t declaredDataLength; // bytes the data chunk of the last load announces (0: none found); header.dataLength and numSamples describe what was read
    double maxDuration;          // s; a data chunk longer than this at the file's own rate is refused unread; 0 = no limit
};

#endif
