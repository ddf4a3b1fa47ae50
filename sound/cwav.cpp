// WAV file reader and writer.
#include "cwav.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "WavHeader is read and written as raw bytes: little-endian hosts only"
#endif

namespace {

constexpr int kHeaderSize = 44;
constexpr int kRiffSize = 12;      // "RIFF", size, "WAVE"
constexpr int kChunkHeaderSize = 8; // tag, 32-bit size
constexpr int kFmtPcmSize = 16;
constexpr int kFmtExtensibleSize = 40;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// KSDATAFORMAT_SUBTYPE_PCM as it lies in the file.
constexpr unsigned char kSubFormatPcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void complain(const char *message, const std::string &fileName)
{
    std::cerr << message << fileName << std::endl;
}

uint16_t le16(const unsigned char *p) { return uint16_t(p[0] | (p[1] << 8)); }

uint32_t le32(const unsigned char *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Reads count bytes at offset; returns how many arrived.
std::streamsize readAt(std::ifstream &file, int64_t offset, char *to, std::streamsize count)
{
    file.clear();
    file.seekg(offset);
    if (!file)
        return 0;
    file.read(to, count);
    return file.gcount();
}

// Scale one little-endian PCM sample of Width bytes to [-1.0, 1.0).
template <int Width> double decodePcm(const unsigned char *p);

template <> inline double decodePcm<1>(const unsigned char *p) { return (int(p[0]) - 128) * 0.0078125; }

template <> inline double decodePcm<2>(const unsigned char *p)
{
    return int16_t(uint16_t(p[0] | (p[1] << 8))) * 3.0517578125e-05;
}

template <> inline double decodePcm<3>(const unsigned char *p)
{
    const int32_t v = int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16));
    return ((v ^ 0x800000) - 0x800000) * 1.1920928955078125e-07;
}

// 24-bit sample read with one 4-byte load; the byte after the sample must exist.
template <> inline double decodePcm<4>(const unsigned char *p)
{
    uint32_t u;
    std::memcpy(&u, p, 4);
    const int32_t v = int32_t(u & 0xFFFFFFu);
    return ((v ^ 0x800000) - 0x800000) * 1.1920928955078125e-07;
}

// Walks raw PCM bytes as doubles, so that the vector can fill its reserved room in one
// counted pass without a capacity check per sample.
template <int Width, int Decoder = Width>
struct PcmReader
{
    using iterator_category = std::random_access_iterator_tag;
    using value_type = double;
    using difference_type = std::ptrdiff_t;
    using pointer = const double *;
    using reference = double;

    const unsigned char *at;

    double operator*() const { return decodePcm<Decoder>(at); }
    double operator[](difference_type i) const { return decodePcm<Decoder>(at + i * Width); }
    PcmReader &operator++()
    {
        at += Width;
        return *this;
    }
    PcmReader operator++(int)
    {
        PcmReader old = *this;
        at += Width;
        return old;
    }
    PcmReader &operator--()
    {
        at -= Width;
        return *this;
    }
    PcmReader &operator+=(difference_type n)
    {
        at += n * Width;
        return *this;
    }
    PcmReader operator+(difference_type n) const { return PcmReader{at + n * Width}; }
    difference_type operator-(const PcmReader &o) const { return (at - o.at) / Width; }
    bool operator==(const PcmReader &o) const { return at == o.at; }
    bool operator!=(const PcmReader &o) const { return at != o.at; }
    bool operator<(const PcmReader &o) const { return at < o.at; }
};

} // namespace

CWav::CWav()
    : rawData(nullptr), bytesRead(0), numSamples(0), sampleData(nullptr), declaredDataLength(0), maxDuration(0.0)
{
    std::memset(&header, 0, sizeof header);
}

CWav::~CWav() { delete rawData; }

bool CWav::LoadWav(std::string fileName)
{
    std::ifstream file(fileName, std::ios::binary);
    if (!file.is_open()) {
        complain("Unable to open WAV file: ", fileName);
        return false;
    }
    file.seekg(0, std::ios::end);
    const int64_t fileSize = int64_t(file.tellg());
    if (fileSize < 0) {
        complain("Unable to open WAV file: ", fileName);
        return false;
    }

    unsigned char head[kHeaderSize];
    const int64_t headBytes = readAt(file, 0, reinterpret_cast<char *>(head),
                                     std::streamsize(std::min<int64_t>(kHeaderSize, fileSize)));
    if (headBytes <= 0) {
        complain("Header size is zero. ", fileName);
        return false;
    }
    // A refused file leaves its first bytes in the header, the rest as it was.
    auto refuse = [&](const char *message) {
        std::memcpy(&header, head, size_t(headBytes));
        complain(message, fileName);
        return false;
    };
    if (headBytes < kRiffSize || std::memcmp(head + 8, "WAVE", 4) != 0)
        return refuse("Not a WAV file: ");

    // Walk the chunks: take the first complete "fmt " and the first "data", skip the rest.
    unsigned char fmt[kFmtExtensibleSize] = {};
    uint32_t fmtSize = 0;
    bool haveFmt = false;
    bool haveData = false;
    int64_t dataOffset = 0;
    uint32_t dataLength = 0;
    int64_t pos = kRiffSize;
    while (!(haveFmt && haveData) && fileSize - pos >= kChunkHeaderSize) {
        unsigned char chunk[kChunkHeaderSize];
        if (readAt(file, pos, reinterpret_cast<char *>(chunk), kChunkHeaderSize) != kChunkHeaderSize)
            break;
        const uint32_t size = le32(chunk + 4);
        const int64_t body = pos + kChunkHeaderSize;
        const int64_t left = fileSize - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && !haveFmt) {
            if (size >= kFmtPcmSize && size <= left) {
                const std::streamsize want = std::min<uint32_t>(size, kFmtExtensibleSize);
                if (readAt(file, body, reinterpret_cast<char *>(fmt), want) != want)
                    break;
                fmtSize = size;
                haveFmt = true;
            }
        } else if (std::memcmp(chunk, "data", 4) == 0 && !haveData) {
            dataOffset = body;
            dataLength = size;
            haveData = true;
        }
        if (size > left)
            break;
        pos = body + int64_t(size) + int64_t(size & 1u);
    }
    if (!haveFmt || !haveData)
        return refuse("Not a WAV file: ");

    uint16_t audioFormat = le16(fmt);
    if (audioFormat == kFormatExtensible && fmtSize >= kFmtExtensibleSize
        && std::memcmp(fmt + 24, kSubFormatPcm, sizeof kSubFormatPcm) == 0)
        audioFormat = kFormatPcm;
    if (audioFormat != kFormatPcm)
        return refuse("Not a PCM (linear quantitation) WAV file: ");
    const uint16_t bitsPerSample = le16(fmt + 14);
    if (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 24)
        return refuse("Not a 8-bit, 16-bit, or 24-bit WAV file: ");

    // Accepted: the header becomes the canonical one describing this file.
    std::memcpy(header.riffHeader, "RIFF", 4);
    header.dataSize = 36u + dataLength;
    std::memcpy(header.waveHeader, "WAVE", 4);
    std::memcpy(header.fmtHeader, "fmt ", 4);
    header.fmtSize = kFmtPcmSize;
    header.audioFormat = audioFormat;
    header.numChannels = le16(fmt + 2);
    header.sampleRate = le32(fmt + 4);
    header.bytesPerSecond = le32(fmt + 8);
    header.blockAlign = le16(fmt + 12);
    header.bitsPerSample = bitsPerSample;
    std::memcpy(header.dataString, "data", 4);
    header.dataLength = dataLength;
    // A file already in this layout keeps its own RIFF size, so that a copy matches it byte for byte.
    const unsigned char *canon = reinterpret_cast<const unsigned char *>(&header);
    if (headBytes == kHeaderSize && std::memcmp(head, canon, 4) == 0
        && std::memcmp(head + 8, canon + 8, kHeaderSize - 8) == 0)
        header.dataSize = le32(head + 4);

    numSamples = dataLength / (bitsPerSample / 8u);
    if (dataLength != 0) {
        // Never more than the file holds, whatever the header declares.
        const int64_t present = std::min<int64_t>(dataLength, fileSize - dataOffset);
        if (!rawData)
            rawData = new std::vector<char>;
        rawData->resize(size_t(present));
        bytesRead = present > 0 ? readAt(file, dataOffset, rawData->data(), std::streamsize(present)) : 0;
        rawData->resize(size_t(bytesRead));
        ConvertData();
    }
    return true;
}

void CWav::ConvertData()
{
    samples.clear();
    const unsigned width = header.bitsPerSample / 8u;
    switch (header.bitsPerSample) {
    case 8:
    case 16:
    case 24: {
        if (!rawData || bytesRead < 1 || bytesRead != int64_t(header.dataLength))
            break;
        // Bounded by the buffer too, in case the header changed since the bytes were read.
        const size_t count = std::min<size_t>(numSamples, rawData->size() / width);
        samples.reserve(count);
        const unsigned char *in = reinterpret_cast<const unsigned char *>(rawData->data());
        if (width == 1)
            samples.insert(samples.end(), PcmReader<1>{in}, PcmReader<1>{in + count});
        else if (width == 2)
            samples.insert(samples.end(), PcmReader<2>{in}, PcmReader<2>{in + 2 * count});
        else if (count > 0) {
            samples.insert(samples.end(), PcmReader<3, 4>{in}, PcmReader<3, 4>{in + 3 * (count - 1)});
            samples.push_back(decodePcm<3>(in + 3 * (count - 1)));
        }
        break;
    }
    case 32:
        std::cerr << "32-bit PCM is not working yet." << std::endl;
        break;
    default:
        std::cerr << "Not recognizable bits per sample. " << std::endl;
        break;
    }
    sampleData = samples.data();
}

uint16_t CWav::GetAudioFormat() const { return header.audioFormat; }

int CWav::GetHeaderSize() const { return kHeaderSize; }

void CWav::DisplayHeader() const
{
    std::cout << "RIFF header                : ";
    std::cout.write(header.riffHeader, 4) << std::endl;
    std::cout << "WAVE header                : ";
    std::cout.write(header.waveHeader, 4) << std::endl;
    std::cout << "FMT                        : ";
    std::cout.write(header.fmtHeader, 4) << std::endl;
    std::cout << "Data size                  : " << header.dataSize << std::endl;
    std::cout << "Sampling Rate              : " << header.sampleRate << std::endl;
    std::cout << "Number of bits per sample  : " << header.bitsPerSample << std::endl;
    std::cout << "Number of channels         : " << header.numChannels << std::endl;
    std::cout << "Number of bytes per second : " << header.bytesPerSecond << std::endl;
    std::cout << "Data length (bytes)        : " << header.dataLength << std::endl;
    std::cout << "Audio Format               : " << header.audioFormat << std::endl;
    std::cout << "Block align                : " << header.blockAlign << std::endl;
    std::cout << "Data string                : ";
    std::cout.write(header.dataString, 4) << std::endl;
}

void CWav::DisplayData() const
{
    for (double s : samples)
        std::cout << s << std::endl;
}

bool CWav::WriteWav(std::string fileName)
{
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) {
        complain("Unable to write wave file: ", fileName);
        return false;
    }
    file.write(reinterpret_cast<const char *>(&header), sizeof header);
    // Only bytes the buffer holds: after a truncated or refused load it may hold fewer than declared.
    const size_t held = rawData ? rawData->size() : 0;
    const size_t count = std::min<size_t>(header.dataLength, held);
    if (count > 0)
        file.write(rawData->data(), std::streamsize(count));
    return true;
}
