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

// One chunk's header: its tag as read little-endian and the size it announces.
struct ChunkHeader
{
    uint32_t tag;
    uint32_t size;
};

// The chunk header at pos; false when the file ends first.
bool readChunkHeader(ForwardReader &reader, int64_t fileSize, int64_t pos, ChunkHeader &chunk)
{
    if (fileSize - pos < kChunkHeaderSize)
        return false;
    const unsigned char *at = reader.view(pos, kChunkHeaderSize);
    if (!at)
        return false;
    chunk.tag = le32(at);
    chunk.size = le32(at + 4);
    return true;
}

// A step's verdict: nothing against the file, or why it is refused and the message that says so
// (the file name follows it).
struct Verdict
{
    WavRefusal code = WavRefusal::None;
    std::string message;
    explicit operator bool() const { return code != WavRefusal::None; }
};

Verdict refusal(WavRefusal code, std::string message) { return Verdict{code, std::move(message)}; }

// A regular file opened for reading; closed when it goes.
struct OpenedFile
{
    int fd = -1;
    int64_t size = 0;
    OpenedFile() = default;
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;
    ~OpenedFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

Verdict openRegularFile(const std::string &fileName, OpenedFile &file, WavFound &found)
{
    // Looked at before it is opened: opening a FIFO with no writer would wait for one.
    struct stat info;
    if (::stat(fileName.c_str(), &info) != 0) {
        found.openError = errno;
        return refusal(WavRefusal::CannotOpen, "Unable to open WAV file: ");
    }
    found.fileMode = uint32_t(info.st_mode);
    if (!S_ISREG(info.st_mode))
        return refusal(WavRefusal::NotRegularFile, "Not a regular file: ");
    // Non-blocking and checked again, in case something else took the name since.
    file.fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0) {
        found.openError = errno;
        return refusal(WavRefusal::CannotOpen, "Unable to open WAV file: ");
    }
    found.fileMode = uint32_t(info.st_mode);
    if (!S_ISREG(info.st_mode))
        return refusal(WavRefusal::NotRegularFile, "Not a regular file: ");
    file.size = int64_t(info.st_size);
    found.fileBytes = file.size;
    return {};
}

// What the chunk walk took from the file.
struct ChunkWalk
{
    unsigned char head[kHeaderSize] = {}; // the file's first bytes
    int64_t headBytes = 0;
    unsigned char fmt[kFmtExtensibleSize] = {}; // the first whole "fmt " chunk of 16 bytes or more
    uint32_t fmtSize = 0;
    int64_t dataOffset = 0; // of the first "data" chunk's content
    uint32_t dataLength = 0; // as it announces
};

// The format fields of a "fmt " chunk of size bytes, as found.
void noteFormat(const unsigned char *fmt, uint32_t size, WavFound &found)
{
    found.haveFmt = true;
    found.formatCode = le16(fmt);
    found.numChannels = le16(fmt + 2);
    found.sampleRate = le32(fmt + 4);
    found.bitsPerSample = le16(fmt + 14);
    if (found.formatCode == kFormatExtensible && size >= kFmtExtensibleSize) {
        found.haveSubFormat = true;
        std::memcpy(found.subFormat, fmt + 24, sizeof found.subFormat);
    }
}

// The RIFF header, then the chunks: the first complete "fmt " and the first "data" are taken,
// every other chunk is skipped. Each size is checked against what is left of the file.
Verdict walkChunks(ForwardReader &reader, int64_t fileSize, ChunkWalk &walk, WavFound &found)
{
    const int64_t headBytes = std::min<int64_t>(kHeaderSize, fileSize);
    const unsigned char *start = headBytes > 0 ? reader.view(0, headBytes) : nullptr;
    if (!start)
        return refusal(WavRefusal::Empty, "Header size is zero. ");
    walk.headBytes = headBytes;
    std::memcpy(walk.head, start, size_t(headBytes));
    std::memcpy(found.start, start, size_t(std::min<int64_t>(headBytes, sizeof found.start)));
    if (headBytes < kRiffSize || std::memcmp(walk.head + 8, "WAVE", 4) != 0)
        return refusal(WavRefusal::NotWave, "Not a WAV file: ");

    bool fmtTooSmall = false;
    bool fmtCut = false;
    int64_t pos = kRiffSize;
    while (!(found.haveFmt && found.haveData)) {
        pos = reader.skipChunksExcept(pos, found.haveFmt ? kDataTag : kFmtTag, found.haveData ? kFmtTag : kDataTag);
        ChunkHeader chunk;
        if (!readChunkHeader(reader, fileSize, pos, chunk))
            break;
        const int64_t body = pos + kChunkHeaderSize;
        const int64_t left = fileSize - body;
        if (chunk.tag == kFmtTag && !found.haveFmt) {
            if (found.fmtSize == 0)
                found.fmtSize = chunk.size;
            if (chunk.size < kFmtPcmSize) {
                fmtTooSmall = true;
            } else if (chunk.size > left) {
                fmtCut = true;
            } else {
                const int64_t want = std::min<uint32_t>(chunk.size, kFmtExtensibleSize);
                const unsigned char *content = reader.view(body, want);
                if (!content) {
                    fmtCut = true;
                    break;
                }
                std::memcpy(walk.fmt, content, size_t(want));
                walk.fmtSize = chunk.size;
                noteFormat(walk.fmt, chunk.size, found);
            }
        } else if (chunk.tag == kDataTag && !found.haveData) {
            walk.dataOffset = body;
            walk.dataLength = chunk.size;
            found.haveData = true;
            found.dataPresent = std::min<int64_t>(chunk.size, std::max<int64_t>(0, left));
        }
        if (chunk.size > left)
            break;
        pos = body + int64_t(chunk.size) + int64_t(chunk.size & 1u);
    }
    if (!found.haveFmt) {
        if (fmtCut)
            return refusal(WavRefusal::FmtCut, "The \"fmt \" chunk is cut short by the end of the file: ");
        if (fmtTooSmall)
            return refusal(WavRefusal::FmtTooShort, "The \"fmt \" chunk is shorter than 16 bytes: ");
        return refusal(WavRefusal::NoFmt, "No \"fmt \" chunk before the end of the file: ");
    }
    if (!found.haveData)
        return refusal(WavRefusal::NoData, "No \"data\" chunk before the end of the file: ");
    return {};
}

// A sample format the reader decodes.
struct PcmFormat
{
    uint16_t numChannels = 0;
    uint32_t sampleRate = 0; // Hz
    uint32_t bytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    unsigned width = 0;     // bytes of one sample
    int64_t frameBytes = 0; // bytes of one frame; a header of 0 channels counts as 1
};

Verdict checkFormat(const ChunkWalk &walk, PcmFormat &format)
{
    const unsigned char *fmt = walk.fmt;
    uint16_t audioFormat = le16(fmt);
    if (audioFormat == kFormatExtensible && walk.fmtSize >= kFmtExtensibleSize
        && std::memcmp(fmt + 24, kSubFormatPcm, sizeof kSubFormatPcm) == 0)
        audioFormat = kFormatPcm;
    if (audioFormat != kFormatPcm)
        return refusal(WavRefusal::NotPcm, "Not a PCM (linear quantitation) WAV file: ");
    format.bitsPerSample = le16(fmt + 14);
    if (format.bitsPerSample != 8 && format.bitsPerSample != 16 && format.bitsPerSample != 24)
        return refusal(WavRefusal::UnsupportedWidth, "Not a 8-bit, 16-bit, or 24-bit WAV file: ");
    format.numChannels = le16(fmt + 2);
    format.sampleRate = le32(fmt + 4);
    format.bytesPerSecond = le32(fmt + 8);
    format.blockAlign = le16(fmt + 12);
    format.width = format.bitsPerSample / 8u;
    format.frameBytes = int64_t(std::max<uint16_t>(format.numChannels, 1)) * format.width;
    return {};
}

// The bytes of the data chunk to read into length: a chunk that runs past the end of the file (a
// stream writer's placeholder length, a cut download) is taken as far as its whole frames go; then
// the limit of maxDuration s (0: none), checked before anything is read or allocated.
Verdict fitData(const ChunkWalk &walk, const PcmFormat &format, int64_t fileSize, double maxDuration, uint32_t &length)
{
    const int64_t present = std::max<int64_t>(0, fileSize - walk.dataOffset);
    length = walk.dataLength;
    if (present < int64_t(walk.dataLength)) {
        length = uint32_t(present - present % format.frameBytes);
        if (length == 0)
            return refusal(WavRefusal::NoWholeFrame, "The file ends before the first whole sample frame: ");
    }
    if (maxDuration <= 0.0)
        return {};
    if (format.sampleRate == 0)
        return refusal(WavRefusal::RateZero, "The header states a sampling rate of 0 Hz: ");
    if (format.sampleRate > CWav::maxLimitedRate) {
        std::ostringstream message;
        message << "Sampling rate too high: " << format.sampleRate << " Hz, at most " << CWav::maxLimitedRate << " Hz: ";
        return refusal(WavRefusal::RateTooHigh, message.str());
    }
    if (format.numChannels == 0)
        return refusal(WavRefusal::NoChannels, "The header states 0 channels: ");
    // Every value that would be decoded counts: memory grows with the channels as with the time.
    // A limit given as samples / rate comes back a hair under that many samples.
    const double allowed = std::floor(maxDuration * format.sampleRate * (1.0 + 1e-12));
    const int64_t values = int64_t(length / format.width);
    if (double(values) > allowed) {
        std::ostringstream message;
        message << "Sound too long: " << values << " samples";
        if (format.numChannels > 1)
            message << " in " << format.numChannels << " channels";
        message << ", at most " << int64_t(allowed) << " (" << maxDuration << " s"
                << (format.numChannels > 1 ? " of one channel" : "") << " at " << format.sampleRate << " Hz): ";
        return refusal(WavRefusal::TooLong, message.str());
    }
    return {};
}

// Reads the length bytes of the data chunk into raw, which lets go of a much larger buffer first;
// returns how many bytes of whole frames it holds (fewer only when the file shrank meanwhile).
int64_t readSampleBytes(ForwardReader &reader, const ChunkWalk &walk, const PcmFormat &format, uint32_t length,
                        std::vector<char> &raw)
{
    releaseIfOversized(raw, length);
    raw.resize(length);
    const int64_t got = reader.copy(walk.dataOffset, raw.data(), length);
    if (got < int64_t(length))
        raw.resize(size_t(got - got % format.frameBytes));
    return int64_t(raw.size());
}

// The canonical header describing length bytes of samples in format. A file already in this
// layout keeps its own RIFF size, so that a copy matches it byte for byte.
WavHeader canonicalHeader(const PcmFormat &format, uint32_t length, const ChunkWalk &walk)
{
    WavHeader header;
    std::memcpy(header.riffHeader, "RIFF", 4);
    header.dataSize = uint32_t(std::min<uint64_t>(36u + uint64_t(length), UINT32_MAX));
    std::memcpy(header.waveHeader, "WAVE", 4);
    std::memcpy(header.fmtHeader, "fmt ", 4);
    header.fmtSize = kFmtPcmSize;
    header.audioFormat = kFormatPcm;
    header.numChannels = format.numChannels;
    header.sampleRate = format.sampleRate;
    header.bytesPerSecond = format.bytesPerSecond;
    header.blockAlign = format.blockAlign;
    header.bitsPerSample = format.bitsPerSample;
    std::memcpy(header.dataString, "data", 4);
    header.dataLength = length;
    const unsigned char *canon = reinterpret_cast<const unsigned char *>(&header);
    if (walk.headBytes == kHeaderSize && std::memcmp(walk.head, canon, 4) == 0
        && std::memcmp(walk.head + 8, canon + 8, kHeaderSize - 8) == 0)
        header.dataSize = le32(walk.head + 4);
    return header;
}

} // namespace

CWav::CWav()
    : rawData(nullptr), bytesRead(0), numSamples(0), sampleData(nullptr), refusal(WavRefusal::None),
      declaredDataLength(0), maxDuration(0.0)
{
    std::memset(&header, 0, sizeof header);
}

CWav::~CWav() { delete rawData; }

bool CWav::LoadWav(std::string fileName)
{
    errorMessage.clear();
    refusal = WavRefusal::None;
    found = WavFound();
    declaredDataLength = 0;
    ChunkWalk walk;
    // A refused file leaves its first bytes in the header, the rest as it was.
    const auto refuse = [&](const Verdict &verdict) {
        std::memcpy(&header, walk.head, size_t(walk.headBytes));
        refusal = verdict.code;
        complain(errorMessage, verdict.message.c_str(), fileName);
        return false;
    };

    OpenedFile file;
    if (const Verdict verdict = openRegularFile(fileName, file, found))
        return refuse(verdict);
    ForwardReader reader(file.fd, file.size);
    const Verdict walked = walkChunks(reader, file.size, walk, found);
    if (found.haveData)
        declaredDataLength = walk.dataLength;
    if (walked)
        return refuse(walked);
    PcmFormat format;
    if (const Verdict verdict = checkFormat(walk, format))
        return refuse(verdict);
    uint32_t length = 0;
    if (const Verdict verdict = fitData(walk, format, file.size, maxDuration, length))
        return refuse(verdict);

    if (length != 0) {
        if (!rawData)
            rawData = new std::vector<char>;
        bytesRead = readSampleBytes(reader, walk, format, length, *rawData);
        length = uint32_t(bytesRead);
        if (length == 0)
            return refuse(Verdict{WavRefusal::NoWholeFrame, "The file ends before the first whole sample frame: "});
    }
    header = canonicalHeader(format, length, walk);
    numSamples = length / format.width;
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
