// WAV file reader and writer.
#include "sound/cwav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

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
constexpr uint32_t kFmtTag = 0x20746D66;  // "fmt " read little-endian
constexpr uint32_t kDataTag = 0x61746164; // "data"

// KSDATAFORMAT_SUBTYPE_PCM as it lies in the file.
constexpr unsigned char kSubFormatPcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Writes message and file name to standard error and keeps them, without the newline, in kept.
void complain(std::string &kept, const char *message, const std::string &fileName)
{
    kept = message + fileName;
    std::cerr << kept << std::endl;
}

uint16_t le16(const unsigned char *p) { return uint16_t(p[0] | (p[1] << 8)); }

uint32_t le32(const unsigned char *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Reads up to count bytes at offset; returns how many arrived (fewer only at the end of the file).
int64_t readAt(int fd, int64_t offset, char *to, int64_t count)
{
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, to + done, size_t(count - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

// Reads a file front to back through one buffer: bytes skipped over are never read, and bytes
// read are never read again, so a walk costs time in proportion to the file, not to its chunks.
class ForwardReader
{
public:
    ForwardReader(int fd, int64_t fileSize) : fd(fd), fileSize(fileSize), buffer(kBufferSize) {}

    // The count bytes (count <= kBufferSize) at pos, which must not lie before an earlier view;
    // null when the file ends first.
    const unsigned char *view(int64_t pos, int64_t count)
    {
        if (pos >= start && pos + count <= start + held)
            return buffer.data() + (pos - start);
        int64_t keep = 0;
        if (pos >= start && pos < start + held) {
            keep = start + held - pos;
            std::memmove(buffer.data(), buffer.data() + (pos - start), size_t(keep));
        }
        start = pos;
        const int64_t room = std::min<int64_t>(kBufferSize, std::max<int64_t>(0, fileSize - pos)) - keep;
        held = keep + (room > 0 ? readAt(fd, pos + keep, reinterpret_cast<char *>(buffer.data()) + keep, room) : 0);
        return held >= count ? buffer.data() : nullptr;
    }

    // Copies the count bytes at pos to to, taking what the buffer already holds from it; returns
    // how many arrived.
    int64_t copy(int64_t pos, char *to, int64_t count)
    {
        int64_t done = 0;
        if (pos >= start && pos < start + held) {
            done = std::min(count, start + held - pos);
            std::memcpy(to, buffer.data() + (pos - start), size_t(done));
        }
        return done + readAt(fd, pos + done, to + done, count - done);
    }

    // Position of the first chunk from pos whose tag is tagA or tagB, whose size runs past the
    // end of the file, or that the file cuts short; every chunk before it is skipped. Tags as
    // read little-endian.
    int64_t skipChunksExcept(int64_t pos, uint32_t tagA, uint32_t tagB)
    {
        while (fileSize - pos >= kChunkHeaderSize && view(pos, kChunkHeaderSize)) {
            // Locals, so that the loop runs in registers: millions of empty chunks are one hostile file.
            const unsigned char *const at = buffer.data();
            const int64_t first = start;
            const int64_t last = start + held - kChunkHeaderSize;
            bool zeros = false;
            while (pos <= last) {
                uint32_t tag;
                uint32_t size;
                std::memcpy(&tag, at + (pos - first), 4);
                std::memcpy(&size, at + (pos - first) + 4, 4);
                if (tag == tagA || tag == tagB || size > fileSize - pos - kChunkHeaderSize)
                    return pos;
                zeros = (tag | size) == 0;
                // A branch, not an add of size: the next position of an empty chunk then does
                // not wait for its size to be loaded.
                if (size == 0)
                    pos += kChunkHeaderSize;
                else
                    pos += kChunkHeaderSize + int64_t(size) + int64_t(size & 1u);
            }
            if (zeros)
                pos = skipHole(pos);
        }
        return pos;
    }

    static constexpr int64_t kBufferSize = 64 * 1024;

private:
    // Position of the first 8-byte step from pos that may hold something other than zeros: a
    // hole in a sparse file reads as zeros, but reading it costs the kernel a page per 4 KB.
    int64_t skipHole(int64_t pos)
    {
        if (pos < dataEnd)
            return pos;
        const off_t data = ::lseek(fd, off_t(pos), SEEK_DATA);
        if (data < 0 && errno != ENXIO) {
            dataEnd = fileSize; // holes cannot be told here: read everything
            return pos;
        }
        const int64_t end = data < 0 ? fileSize : std::min<int64_t>(data, fileSize);
        const off_t hole = end < fileSize ? ::lseek(fd, off_t(end), SEEK_HOLE) : -1;
        dataEnd = hole > end ? int64_t(hole) : fileSize;
        return pos + (end - pos) / 8 * 8;
    }

    int fd;
    int64_t fileSize;
    std::vector<unsigned char> buffer;
    int64_t start = 0;
    int64_t held = 0;
    int64_t dataEnd = 0; // bytes before this are known to be no hole
};

// Lets go of a buffer's storage when it is more than twice what the next file needs, so that one
// long target does not stay resident for the rest of the program; similar sizes keep reusing it.
template <typename T> void releaseIfOversized(std::vector<T> &buffer, size_t needed)
{
    constexpr size_t kAlwaysKeptBytes = 1 << 20;
    if (buffer.capacity() * sizeof(T) > kAlwaysKeptBytes && buffer.capacity() / 2 > needed)
        std::vector<T>().swap(buffer);
}

// Closes a descriptor when the load returns.
struct FdCloser
{
    int fd;
    ~FdCloser() { ::close(fd); }
};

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
    errorMessage.clear();
    declaredDataLength = 0;
    // Looked at before it is opened: opening a FIFO with no writer would wait for one.
    struct stat info;
    if (::stat(fileName.c_str(), &info) != 0) {
        complain(errorMessage, "Unable to open WAV file: ", fileName);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        complain(errorMessage, "Not a regular file: ", fileName);
        return false;
    }
    // Non-blocking and checked again, in case something else took the name since.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        complain(errorMessage, "Unable to open WAV file: ", fileName);
        return false;
    }
    const FdCloser closer{fd};
    if (::fstat(fd, &info) != 0) {
        complain(errorMessage, "Unable to open WAV file: ", fileName);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        complain(errorMessage, "Not a regular file: ", fileName);
        return false;
    }
    const int64_t fileSize = int64_t(info.st_size);
    ForwardReader reader(fd, fileSize);

    unsigned char head[kHeaderSize];
    const int64_t headBytes = std::min<int64_t>(kHeaderSize, fileSize);
    const unsigned char *start = headBytes > 0 ? reader.view(0, headBytes) : nullptr;
    if (!start) {
        complain(errorMessage, "Header size is zero. ", fileName);
        return false;
    }
    std::memcpy(head, start, size_t(headBytes));
    // A refused file leaves its first bytes in the header, the rest as it was.
    auto refuse = [&](const char *message) {
        std::memcpy(&header, head, size_t(headBytes));
        complain(errorMessage, message, fileName);
        return false;
    };
    if (headBytes < kRiffSize || std::memcmp(head + 8, "WAVE", 4) != 0)
        return refuse("Not a WAV file: ");

    // Walk the chunks: take the first complete "fmt " and the first "data", skip the rest.
    unsigned char fmt[kFmtExtensibleSize] = {};
    uint32_t fmtSize = 0;
    bool haveFmt = false;
    bool fmtTooSmall = false;
    bool fmtCut = false;
    bool haveData = false;
    int64_t dataOffset = 0;
    uint32_t dataLength = 0;
    int64_t pos = kRiffSize;
    while (!(haveFmt && haveData)) {
        pos = reader.skipChunksExcept(pos, haveFmt ? kDataTag : kFmtTag, haveData ? kFmtTag : kDataTag);
        if (fileSize - pos < kChunkHeaderSize)
            break;
        const unsigned char *chunk = reader.view(pos, kChunkHeaderSize);
        if (!chunk)
            break;
        const uint32_t size = le32(chunk + 4);
        const int64_t body = pos + kChunkHeaderSize;
        const int64_t left = fileSize - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && !haveFmt) {
            if (size < kFmtPcmSize) {
                fmtTooSmall = true;
            } else if (size > left) {
                fmtCut = true;
            } else {
                const int64_t want = std::min<uint32_t>(size, kFmtExtensibleSize);
                const unsigned char *content = reader.view(body, want);
                if (!content) {
                    fmtCut = true;
                    break;
                }
                std::memcpy(fmt, content, size_t(want));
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
    if (haveData)
        declaredDataLength = dataLength;
    if (!haveFmt) {
        if (fmtCut)
            return refuse("The \"fmt \" chunk is cut short by the end of the file: ");
        if (fmtTooSmall)
            return refuse("The \"fmt \" chunk is shorter than 16 bytes: ");
        return refuse("No \"fmt \" chunk before the end of the file: ");
    }
    if (!haveData)
        return refuse("No \"data\" chunk before the end of the file: ");

    uint16_t audioFormat = le16(fmt);
    if (audioFormat == kFormatExtensible && fmtSize >= kFmtExtensibleSize
        && std::memcmp(fmt + 24, kSubFormatPcm, sizeof kSubFormatPcm) == 0)
        audioFormat = kFormatPcm;
    if (audioFormat != kFormatPcm)
        return refuse("Not a PCM (linear quantitation) WAV file: ");
    const uint16_t bitsPerSample = le16(fmt + 14);
    if (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 24)
        return refuse("Not a 8-bit, 16-bit, or 24-bit WAV file: ");
    const uint16_t numChannels = le16(fmt + 2);
    const uint32_t sampleRate = le32(fmt + 4);

    // A chunk that runs past the end of the file (a stream writer's placeholder length, a cut
    // download) is taken as far as its whole frames go.
    const unsigned width = bitsPerSample / 8u;
    const int64_t frameBytes = int64_t(std::max<uint16_t>(numChannels, 1)) * width;
    const int64_t present = std::max<int64_t>(0, fileSize - dataOffset);
    uint32_t length = dataLength;
    if (present < int64_t(dataLength)) {
        length = uint32_t(present - present % frameBytes);
        if (length == 0)
            return refuse("The file ends before the first whole sample frame: ");
    }

    if (maxDuration > 0.0) {
        if (sampleRate == 0)
            return refuse("The header states a sampling rate of 0 Hz: ");
        // A limit given as samples / rate comes back a hair under that many samples.
        const double allowed = std::floor(maxDuration * sampleRate * (1.0 + 1e-12));
        const int64_t frames = int64_t(length) / frameBytes;
        if (double(frames) > allowed) {
            std::ostringstream message;
            message << "Sound too long: " << frames << " samples, at most " << int64_t(allowed)
                    << " per channel (" << maxDuration << " s at " << sampleRate << " Hz): ";
            return refuse(message.str().c_str());
        }
    }

    if (length != 0) {
        if (!rawData)
            rawData = new std::vector<char>;
        releaseIfOversized(*rawData, length);
        rawData->resize(length);
        bytesRead = reader.copy(dataOffset, rawData->data(), length);
        if (bytesRead < int64_t(length)) {
            // The file shrank while it was read.
            length = uint32_t(bytesRead - bytesRead % frameBytes);
            rawData->resize(length);
            bytesRead = length;
            if (length == 0)
                return refuse("The file ends before the first whole sample frame: ");
        }
    }

    // Accepted: the header becomes the canonical one describing what was read.
    std::memcpy(header.riffHeader, "RIFF", 4);
    header.dataSize = uint32_t(std::min<uint64_t>(36u + uint64_t(length), UINT32_MAX));
    std::memcpy(header.waveHeader, "WAVE", 4);
    std::memcpy(header.fmtHeader, "fmt ", 4);
    header.fmtSize = kFmtPcmSize;
    header.audioFormat = audioFormat;
    header.numChannels = numChannels;
    header.sampleRate = sampleRate;
    header.bytesPerSecond = le32(fmt + 8);
    header.blockAlign = le16(fmt + 12);
    header.bitsPerSample = bitsPerSample;
    std::memcpy(header.dataString, "data", 4);
    header.dataLength = length;
    // A file already in this layout keeps its own RIFF size, so that a copy matches it byte for byte.
    const unsigned char *canon = reinterpret_cast<const unsigned char *>(&header);
    if (headBytes == kHeaderSize && std::memcmp(head, canon, 4) == 0
        && std::memcmp(head + 8, canon + 8, kHeaderSize - 8) == 0)
        header.dataSize = le32(head + 4);

    numSamples = length / width;
    if (length != 0)
        ConvertData();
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
        releaseIfOversized(samples, count);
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
        complain(errorMessage, "32-bit PCM is not working yet.", std::string());
        break;
    default:
        complain(errorMessage, "Not recognizable bits per sample. ", std::string());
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
        complain(errorMessage, "Unable to write wave file: ", fileName);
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
