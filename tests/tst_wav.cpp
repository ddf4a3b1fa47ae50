/*
 * Checks CWav from the outside: byte strings laid out as WAV files are written to a temporary
 * directory, loaded, and the resulting header, samples, counts, messages and written copies
 * compared with exact values. A slot ending in _data fills a table, and the slot of the same name
 * runs once for each row. Tests of refusals and reloads first load a small reference file, so that
 * state kept or lost from the earlier load shows. Two helpers catch what CWav prints, one at the
 * descriptor and one in std::cout's buffer. Some tests need the sox program and take its decoding
 * as the expected result.
 */
#include <QtTest>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sound/cwav.h"
#include "tests/support/lazytemporarydir.h"
#include "tests/support/residentmemory.h"
#include "tests/support/wavfixture.h"

namespace {

// Collects what reaches a file descriptor (1 or 2) at the system level: output left in a stream's
// buffer is not seen, so a missing flush shows as missing text.
class FdCapture
{
public:
    // Redirects fd into the temporary file until take() or the destructor puts it back. The order
    // matters: flush, open the file, save the old target, then redirect.
    explicit FdCapture(int fd) : fd(fd)
    {
        // Text buffered before the capture has to leave now. Flushed later, it would land in the
        // file and be taken for output of the code under test.
        std::fflush(nullptr);
        std::cout.flush();
        std::cerr.flush();
        // handle() gives a usable descriptor only once the file is open.
        file.open();
        // dup2() below closes what fd refers to, so a second descriptor keeps the original target
        // alive for restore().
        saved = ::dup(fd);
        ::dup2(file.handle(), fd);
    }
    // Puts the descriptor back also when a failed check returns from the test before take() is
    // reached. After take() there is nothing left to do.
    ~FdCapture() { restore(); }
    // Ends the capture and returns what was written. The descriptor is restored first, so output
    // after this call goes to its usual place.
    QByteArray take()
    {
        restore();
        // A second handle opened by name reads from the start of the file, independent of the
        // position the writes left behind.
        QFile f(file.fileName());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private:
    // Can be called twice, as take() followed by the destructor does: the first call resets saved,
    // and the second returns at once.
    void restore()
    {
        if (saved < 0)
            return;
        ::dup2(saved, fd);
        ::close(saved);
        // Marks the capture as ended. Without it the destructor would use a descriptor number that
        // is already closed and may belong to another file by then.
        saved = -1;
    }
    int fd;
    // Duplicate of the descriptor's original target, owned by this object; -1 when there is
    // nothing to restore.
    int saved = -1;
    QTemporaryFile file;
};

// Stands in for std::cout's buffer: keeps the text and where each flush happened.
class FlushRecorder : public std::stringbuf
{
public:
    // rdbuf(this) installs this buffer and returns the one it replaces, which is kept for the
    // destructor.
    FlushRecorder() { old = std::cout.rdbuf(this); }
    // std::cout outlives this object, so its former buffer must return before this one is gone.
    // Recorders can nest, as in displayData(): destroyed in reverse order, each hands back the
    // buffer it found.
    ~FlushRecorder() override { std::cout.rdbuf(old); }
    QByteArray text() const { return QByteArray::fromStdString(str()); }
    // True when the stream was flushed at the end of every line.
    bool flushedEveryLine() const
    {
        // A newline at index i counts as flushed when a flush came at length i + 1, right after
        // it. For "-1\n0\n" the newlines are at 2 and 4, so flushes at 3 and 5 are needed. Extra
        // flushes elsewhere do no harm, and empty text passes.
        const QByteArray t = text();
        for (int i = 0; i < t.size(); ++i)
            if (t[i] == '\n' && !flushedAt.contains(i + 1))
                return false;
        return true;
    }

protected:
    // The stream calls this on std::flush and std::endl. The length of the text so far is the
    // flush position; returning 0 reports success, as -1 would set the stream's badbit.
    int sync() override
    {
        flushedAt << int(str().size());
        return 0;
    }

private:
    // Buffer std::cout had before; borrowed, not owned.
    std::streambuf *old;
    // Text lengths at which a flush came, in rising order, since the text only grows.
    QList<int> flushedAt;
};

// A PCM file of the two chunks, the data chunk padded to an even size.
QByteArray canonical(int channels, int rate, int bits, const QByteArray &data)
{
    // Format tag 1 is PCM. With a 16-byte "fmt " body the samples start at 12 + 8 + 16 + 8 = 44,
    // an offset many tests use directly, as in replace(40, 4, ...) for the data length.
    return riff(chunk("fmt ", fmtBody(1, channels, rate, bits)) + chunk("data", data));
}

// Copies the header struct's memory as it stands, so the comparison relies on its fields following
// the 44-byte file layout without gaps. Being a copy, it can serve as a snapshot before another
// load.
QByteArray headerBytes(const CWav &w) { return QByteArray(reinterpret_cast<const char *>(&w.header), 44); }

// Copies the values, so the result does not change with a later load or conversion.
QVector<double> samplesOf(const CWav &w) { return QVector<double>(w.samples.begin(), w.samples.end()); }

// An unreadable file gives an empty array, which then fails the comparison with the expected bytes
// instead of needing a check of its own.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// One step of a 16-bit sample. Powers of two are exact in a double, so tests can compare for
// equality: 0x7FFF is 32767 / 32768 = 0.999969482421875, the same as 1 - b15.
const double b15 = 1.0 / 32768.0;
// One step of a 24-bit sample: bytes FF FF 7F are 8388607, which gives 1 - b23.
const double b23 = 1.0 / 8388608.0;

// Reference for the state tests: 16-bit mono, samples 0.5, -0.25, 0.75.
const QByteArray referenceFile = canonical(1, 8000, 16, QByteArray::fromHex("0040 00e0 0060"));
// The bytes are little-endian: 00 40 is 16384 / 32768 = 0.5, 00 e0 is -8192 / 32768 = -0.25, and
// 00 60 is 24576 / 32768 = 0.75. That makes 3 samples in 6 data bytes, the numbers later tests
// expect to find unchanged.
const QVector<double> referenceSamples{0.5, -0.25, 0.75};

} // namespace

// Lets the enum be the type of a test table column. It has to stand at global scope and before the
// first addColumn or QFETCH with this type.
Q_DECLARE_METATYPE(WavRefusal)

class TestWav : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests of the run. Names such as "small.wav" and "reference.wav" are used more
    // than once, so a test writes its input itself and does not count on what another left.
    LazyTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }
    // CWav takes its paths as std::string, while the tests build them as QString.
    std::string stdPath(const QString &name) const { return path(name).toStdString(); }

    // Loads the reference file into w; the state tests start from it.
    void loadReference(CWav &w)
    {
        // A failed QVERIFY or QCOMPARE returns from the function it stands in, here this helper.
        // The failure is recorded, but the calling test continues with its next statement.
        QVERIFY(writeFile(path("reference.wav"), referenceFile));
        QVERIFY(w.LoadWav(stdPath("reference.wav")));
        QCOMPARE(samplesOf(w), referenceSamples);
    }

    // Returns the path of the sox program found through PATH, or an empty string after a warning.
    // Callers turn the empty string into a failure, not a skip, so a machine without sox does not
    // pass unnoticed.
    QString sox() const
    {
        const QString exe = QStandardPaths::findExecutable("sox");
        if (exe.isEmpty())
            qWarning("sox is not installed: run scripts/install-deps (package sox)");
        return exe;
    }

    // Runs sox with args; returns its error text when it fails, empty on success.
    QString runSox(const QStringList &args) const
    {
        QProcess p;
        p.start(sox(), args);
        // Also false when the program could not be started; errorString() then tells which of the
        // two it was.
        if (!p.waitForFinished(20000))
            return "sox did not finish: " + p.errorString();
        // The exit code has a meaning only after a normal exit, so a crash is tested for first.
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return "sox " + args.join(' ') + " failed: " + QString::fromLocal8Bit(p.readAllStandardError());
        return QString();
    }

private slots:
    // Runs before the other tests; if it fails, QtTest does not run them, as they have nowhere to
    // write.
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Pins the state that writeWavOnNewObject() and displayHeaderOnNewObject() start from: a
    // header of 44 zero bytes, no buffers, and a maxDuration of 0, which durationLimit() shows to
    // mean no limit.
    void newObjectIsEmpty()
    {
        CWav w;
        QCOMPARE(headerBytes(w), QByteArray(44, '\0'));
        QVERIFY(w.rawData == nullptr);
        QVERIFY(w.sampleData == nullptr);
        QCOMPARE(w.bytesRead, int64_t(0));
        QCOMPARE(w.numSamples, 0u);
        QVERIFY(w.samples.empty());
        QCOMPARE(w.GetHeaderSize(), 44);
        QVERIFY(w.errorMessage.empty());
        QCOMPARE(w.declaredDataLength, 0u);
        QCOMPARE(w.maxDuration, 0.0);
    }

    // Files that must load. Values follow from the width: an 8-bit byte b is (b - 128) / 128, so
    // 255 gives 127 / 128 = 0.9921875 and 1 gives -0.9921875; wider samples are signed and divided
    // by 2^15 or 2^23.
    void loadsSamples_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bits");
        // A row's values must have exactly the column types, in column order. Hence the u suffix
        // on the lengths: a plain 4 is an int and QtTest rejects it for this column.
        QTest::addColumn<uint>("dataLength");
        QTest::addColumn<QVector<double>>("expected");

        // 8-bit: bytes 0, 128, 255, 1.
        QTest::newRow("8-bit extremes") << canonical(1, 8000, 8, QByteArray::fromHex("0080ff01")) << 1 << 8000 << 8
                                        << 4u << QVector<double>{-1.0, 0.0, 0.9921875, -0.9921875};
        // 16-bit: 0x8000, 0, 0x7FFF, 0xFFFF, 1.
        QTest::newRow("16-bit extremes") << canonical(1, 44100, 16, QByteArray::fromHex("00800000ff7fffff0100")) << 1
                                         << 44100 << 16 << 10u
                                         << QVector<double>{-1.0, 0.0, 0.999969482421875, -b15, b15};
        // 24-bit: 00 00 80, 00 00 00, FF FF 7F, FF FF FF, 01 00 00.
        QTest::newRow("24-bit extremes") << canonical(1, 48000, 24, QByteArray::fromHex("000080000000ffff7fffffff010000"))
                                         << 1 << 48000 << 24 << 15u
                                         << QVector<double>{-1.0, 0.0, 1.0 - b23, -b23, b23};
        // Frames (L, R): (0.5, -0.5), (2^-15, 0x7FFF).
        QTest::newRow("16-bit stereo interleaved") << canonical(2, 22050, 16, QByteArray::fromHex("004000c00100ff7f"))
                                                   << 2 << 22050 << 16 << 8u
                                                   << QVector<double>{0.5, -0.5, b15, 0.999969482421875};
        // Three channels of 8-bit, two frames.
        QTest::newRow("8-bit three channels") << canonical(3, 8000, 8, QByteArray::fromHex("00c080ff4080")) << 3 << 8000
                                              << 8 << 6u << QVector<double>{-1.0, 0.5, 0.0, 0.9921875, -0.5, 0.0};
        // 16-bit data of 5 bytes: the odd byte is no sample.
        QTest::newRow("16-bit odd data length") << canonical(1, 8000, 16, QByteArray::fromHex("004000c07f")) << 1 << 8000
                                                << 16 << 5u << QVector<double>{0.5, -0.5};
        // 24-bit data of 5 bytes: one group and two left over.
        QTest::newRow("24-bit two bytes left over") << canonical(1, 8000, 24, QByteArray::fromHex("ffff7f0000")) << 1
                                                    << 8000 << 24 << 5u << QVector<double>{1.0 - b23};
        // 8-bit data of 3 bytes, pad byte, then a chunk that must not be read as samples.
        QTest::newRow("8-bit odd data, chunk after it")
            << riff(chunk("fmt ", fmtBody(1, 1, 8000, 8)) + chunk("data", QByteArray::fromHex("0080c0"))
                    + chunk("LIST", QByteArray("INFOICMT") + le32(4) + "abcd"))
            << 1 << 8000 << 8 << 3u << QVector<double>{-1.0, 0.0, 0.5};
        // A 26-byte LIST chunk between "fmt " and "data", as ffmpeg writes it.
        QTest::newRow("LIST chunk before data")
            << riff(chunk("fmt ", fmtBody(1, 1, 44100, 16))
                    + chunk("LIST", QByteArray("INFOISFT") + le32(14) + QByteArray("Lavf58.76.100", 14))
                    + chunk("data", QByteArray::fromHex("00c00040")))
            << 1 << 44100 << 16 << 4u << QVector<double>{-0.5, 0.5};
        // An odd-sized chunk: its pad byte must be skipped too.
        QTest::newRow("odd-sized chunk with pad byte")
            << riff(chunk("fmt ", fmtBody(1, 1, 8000, 16)) + chunk("JUNK", "abc") + chunk("data", QByteArray::fromHex("0040")))
            << 1 << 8000 << 16 << 2u << QVector<double>{0.5};
        // "fmt " of 18 bytes (cbSize 0).
        QTest::newRow("18-byte fmt")
            << riff(chunk("fmt ", fmtBody(1, 2, 16000, 16) + le16(0)) + chunk("data", QByteArray::fromHex("0080ff7f")))
            << 2 << 16000 << 16 << 4u << QVector<double>{-1.0, 0.999969482421875};
        // The reader must pass over a chunk it does not use by its size. Missing that, it would
        // take the 4 bytes of "fact" for a chunk header.
        QTest::newRow("fact chunk before data")
            << riff(chunk("fmt ", fmtBody(1, 1, 8000, 16)) + chunk("fact", le32(2)) + chunk("data", QByteArray::fromHex("00400080")))
            << 1 << 8000 << 16 << 4u << QVector<double>{0.5, -1.0};
        // Puts "fmt " at offset 48 instead of 12, so the format cannot be read from a fixed place.
        QTest::newRow("JUNK chunk before fmt")
            << riff(chunk("JUNK", QByteArray(28, '\0')) + chunk("fmt ", fmtBody(1, 1, 8000, 8)) + chunk("data", QByteArray::fromHex("ff")))
            << 1 << 8000 << 8 << 1u << QVector<double>{0.9921875};
        // The sample width is not yet known when the data chunk comes by, so its place has to be
        // remembered until "fmt " has been read.
        QTest::newRow("data chunk before fmt")
            << riff(chunk("data", QByteArray::fromHex("0040")) + chunk("fmt ", fmtBody(1, 1, 8000, 16)))
            << 1 << 8000 << 16 << 2u << QVector<double>{0.5};
        // Zeros read as empty chunks; these run across the reader's 64 KiB buffer.
        QTest::newRow("zeros across the read buffer before data")
            << riff(chunk("fmt ", fmtBody(1, 1, 8000, 16)) + QByteArray(100000, '\0') + chunk("data", QByteArray::fromHex("0040")))
            << 1 << 8000 << 16 << 2u << QVector<double>{0.5};
        // The first run is 20000 empty chunks of 8 bytes, 160000 bytes; the second is 10000 chunks
        // of 10 bytes, 100000 bytes. Both are longer than 64 KiB, and in the second the 10-byte
        // step makes some chunk headers straddle a buffer's end.
        QTest::newRow("empty chunks of two kinds before fmt and data")
            << riff((chunk("JUNK", "") + chunk("LIST", "")).repeated(10000) + chunk("fmt ", fmtBody(1, 1, 8000, 16))
                    + chunk("JUNK", "ab").repeated(10000) + chunk("data", QByteArray::fromHex("00c0")))
            << 1 << 8000 << 16 << 2u << QVector<double>{-0.5};
        // WAVE_FORMAT_EXTENSIBLE, PCM sub-format, 24-bit stereo, frames (-1, 1 - 2^-23), (0.5, -2^-23).
        QTest::newRow("extensible PCM 24-bit")
            << riff(chunk("fmt ", extensibleFmt(2, 96000, 24, pcmGuid)) + chunk("fact", le32(2))
                    + chunk("data", QByteArray::fromHex("000080ffff7f000040ffffff")))
            << 2 << 96000 << 24 << 12u << QVector<double>{-1.0, 1.0 - b23, 0.5, -b23};
        // Here the format tag is 0xFFFE and the sub-format says PCM. The loaded header must still
        // state format 1, which loadsSamples() checks for each row.
        QTest::newRow("extensible PCM 16-bit")
            << riff(chunk("fmt ", extensibleFmt(1, 8000, 16, pcmGuid)) + chunk("data", QByteArray::fromHex("00c0")))
            << 1 << 8000 << 16 << 2u << QVector<double>{-0.5};
    }

    // Loads a row's file into a new object and checks it in full: silence on standard error,
    // header, counts and samples. ConvertData() is then called again by hand to show that it
    // replaces the samples.
    void loadsSamples()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(int, bits);
        QFETCH(uint, dataLength);
        QFETCH(QVector<double>, expected);

        QVERIFY(writeFile(path("load.wav"), file));
        CWav w;
        FdCapture err(2);
        const bool ok = w.LoadWav(stdPath("load.wav"));
        // Compared before ok, so that a load refused by mistake fails with its complaint in the
        // report.
        QCOMPARE(err.take(), QByteArray());
        QVERIFY(ok);
        // The canonical header; a file already laid out so keeps its own RIFF size.
        QByteArray expectedHeader = canonicalHeader(channels, rate, bits, dataLength);
        // Bytes 8 to 43 run from "WAVE" through the data length. If they match the canonical
        // header, the file already has that layout and its RIFF size is expected back as it was.
        // The 8-bit row with a LIST chunk after its data is such a case: its size covers more than
        // the samples.
        if (file.left(4) == "RIFF" && file.mid(8, 36) == expectedHeader.mid(8, 36))
            expectedHeader.replace(4, 4, file.mid(4, 4));
        QCOMPARE(headerBytes(w), expectedHeader);
        QCOMPARE(w.header.numChannels, quint16(channels));
        QCOMPARE(w.header.sampleRate, quint32(rate));
        QCOMPARE(w.GetAudioFormat(), quint16(1));
        // Counts the values of all channels, not frames: the 16-bit stereo row has 8 bytes, 2
        // frames and 4 samples.
        QCOMPARE(w.numSamples, uint(expected.size()));
        // Bytes left over at the end of a complete data chunk count as read although they make no
        // sample: the 16-bit row of 5 bytes has bytesRead 5 and 2 samples.
        QCOMPARE(w.bytesRead, int64_t(dataLength));
        QCOMPARE(w.declaredDataLength, quint32(dataLength));
        QVERIFY(w.errorMessage.empty());
        QCOMPARE(samplesOf(w), expected);
        // sampleData points into the vector's storage. A conversion may move that storage, so the
        // pointer must be set anew each time; the same check follows the second conversion below.
        QVERIFY(w.sampleData == w.samples.data());

        // Converting again gives the same samples, not twice as many.
        w.ConvertData();
        QCOMPARE(samplesOf(w), expected);
        QVERIFY(w.sampleData == w.samples.data());
    }

    // Files that must be refused, with the code and the text expected before the file name.
    void refuses_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("missing");
        QTest::addColumn<QString>("message");
        QTest::addColumn<WavRefusal>("code");

        // The file name is appended to these texts, hence the colon and space at their end.
        const QString notWav = "Not a WAV file: ";
        const QString notPcm = "Not a PCM (linear quantitation) WAV file: ";
        const QString width = "Not a 8-bit, 16-bit, or 24-bit WAV file: ";
        // One valid 16-bit sample. Rows that add it are refused for another reason than a lack of
        // data.
        const QByteArray data = chunk("data", QByteArray::fromHex("0040"));

        // With missing set, the row's bytes are not written and the path leads into a directory
        // that does not exist.
        QTest::newRow("missing file") << QByteArray() << true << "Unable to open WAV file: " << WavRefusal::CannotOpen;
        QTest::newRow("empty file") << QByteArray() << false << "Header size is zero. " << WavRefusal::Empty;
        {
            // Overwrites the form type at bytes 8 to 11. The rest stays a valid file, so this tag
            // alone must cause the refusal.
            QByteArray f = canonical(1, 8000, 16, QByteArray::fromHex("0040"));
            f.replace(8, 4, "WAVX");
            QTest::newRow("not WAVE") << f << false << notWav << WavRefusal::NotWave;
        }
        // The length is given so that exactly these 5 bytes are used. The file ends before the
        // place of the "WAVE" tag.
        QTest::newRow("five bytes") << QByteArray("RIFF\x01", 5) << false << notWav << WavRefusal::NotWave;
        // 20 bytes with "WAVE" in place: the rest of the header must not come from the earlier file.
        const QString noFmt = "No \"fmt \" chunk before the end of the file: ";
        const QString fmtCut = "The \"fmt \" chunk is cut short by the end of the file: ";
        const QString noData = "No \"data\" chunk before the end of the file: ";
        // Applies when a chunk announces data but the file holds less than one frame of it. A
        // chunk that announces 0 bytes is accepted instead, see zeroDataLength().
        const QString noFrame = "The file ends before the first whole sample frame: ";
        const QByteArray fmt16 = chunk("fmt ", fmtBody(1, 1, 8000, 16));
        // The "fmt " header announces 16 bytes and the file ends right behind it, so none of the
        // body is there.
        QTest::newRow("20 bytes") << QByteArray("RIFF") + le32(12) + "WAVEfmt " + le32(16) << false << fmtCut << WavRefusal::FmtCut;
        QTest::newRow("no fmt chunk") << riff(data) << false << noFmt << WavRefusal::NoFmt;
        // Bits per sample are bytes 14 and 15 of the body, just beyond what this chunk holds.
        QTest::newRow("fmt of 14 bytes") << riff(chunk("fmt ", fmtBody(1, 1, 8000, 16).left(14)) + data) << false
                                         << "The \"fmt \" chunk is shorter than 16 bytes: " << WavRefusal::FmtTooShort;
        // The body starts at offset 20, so a cut at 30 leaves 10 of its 16 bytes.
        QTest::newRow("fmt cut by end of file")
            << (QByteArray("RIFF") + le32(100) + "WAVE" + fmt16).left(30) << false << fmtCut << WavRefusal::FmtCut;
        // Stepping over the announced 1000 bytes leads past the end of the file. The "fmt " chunk
        // lying inside that stretch must not be found by searching for its tag.
        QTest::newRow("fmt after a data chunk that runs past the end")
            << riff(chunk("data", QByteArray::fromHex("0040"), 1000) + fmt16) << false << noFmt << WavRefusal::NoFmt;
        QTest::newRow("no data chunk") << riff(fmt16) << false << noData << WavRefusal::NoData;
        // Three bytes are too few for a chunk header and must not be read as one.
        QTest::newRow("data tag cut") << riff(fmt16 + "dat") << false << noData << WavRefusal::NoData;
        // As above, but with a LIST chunk hiding the data chunk: 1000 bytes are announced, 4
        // follow.
        QTest::newRow("chunk larger than file before data")
            << riff(fmt16 + chunk("LIST", "abcd", 1000) + data) << false << noData << WavRefusal::NoData;
        // Zeros after the last chunk read as empty chunks with a tag of four zero bytes.
        QTest::newRow("zeros after fmt") << riff(fmt16) + QByteArray(4096, '\0') << false << noData << WavRefusal::NoData;
        // A stream writer's placeholder length over no sample at all.
        QTest::newRow("placeholder length, no sample")
            << canonical(1, 44100, 16, QByteArray()).replace(40, 4, le32(0x7FFFF000)) << false << noFrame << WavRefusal::NoWholeFrame;
        // A 24-bit mono frame takes 3 bytes, and 2 are there.
        QTest::newRow("24-bit, two bytes of one sample")
            << riff(chunk("fmt ", fmtBody(1, 1, 8000, 24)) + chunk("data", "", 300)) + "ab" << false << noFrame << WavRefusal::NoWholeFrame;
        // A 16-bit stereo frame takes 4 bytes. The 3 present hold a whole left sample, yet a frame
        // counts only when every channel is there.
        QTest::newRow("16-bit stereo, three bytes of one frame")
            << riff(chunk("fmt ", fmtBody(1, 2, 8000, 16)) + chunk("data", "", 8)) + "abc" << false << noFrame << WavRefusal::NoWholeFrame;
        // Tag 3 is IEEE float; 0x3f800000 is 1.0 as a 32-bit float. The width of 32 would be
        // refused too, so the row also shows that the format is judged first.
        QTest::newRow("format 3") << riff(chunk("fmt ", fmtBody(3, 1, 8000, 32) + le16(0)) + chunk("fact", le32(1))
                                          + chunk("data", le32(0x3f800000)))
                                  << false << notPcm << WavRefusal::NotPcm;
        QTest::newRow("format 0") << riff(chunk("fmt ", fmtBody(0, 1, 8000, 16)) + data) << false << notPcm << WavRefusal::NotPcm;
        QTest::newRow("extensible float")
            << riff(chunk("fmt ", extensibleFmt(1, 8000, 32, floatGuid)) + chunk("data", le32(0))) << false << notPcm << WavRefusal::NotPcm;
        // Tag 0xFFFE refers to a sub-format, but with an extension size of 0 there is none to
        // read, so the data cannot be taken for PCM.
        QTest::newRow("extensible without sub-format")
            << riff(chunk("fmt ", fmtBody(0xFFFE, 1, 8000, 16) + le16(0)) + data) << false << notPcm << WavRefusal::NotPcm;
        // Passes the format check and fails at the width, as the different message shows.
        QTest::newRow("32-bit PCM") << riff(chunk("fmt ", fmtBody(1, 1, 8000, 32)) + chunk("data", le32(7))) << false
                                    << width << WavRefusal::UnsupportedWidth;
        QTest::newRow("12-bit PCM") << riff(chunk("fmt ", fmtBody(1, 1, 8000, 12)) + data) << false << width << WavRefusal::UnsupportedWidth;
        QTest::newRow("0-bit PCM") << riff(chunk("fmt ", fmtBody(1, 1, 8000, 0)) + data) << false << width << WavRefusal::UnsupportedWidth;
        // The sub-format is accepted as PCM, so the refusal must come from the width.
        QTest::newRow("extensible PCM 32-bit")
            << riff(chunk("fmt ", extensibleFmt(2, 8000, 32, pcmGuid)) + chunk("data", le32(1) + le32(2))) << false
            << width << WavRefusal::UnsupportedWidth;
    }

    // Loads the reference, then a file that is refused, and checks what a refusal changes: the
    // complaint and the header bytes. Samples, raw data and counts must be those from before, so a
    // caller can go on using them.
    void refuses()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, missing);
        QFETCH(QString, message);
        QFETCH(WavRefusal, code);

        CWav w;
        // Without an earlier load there would be nothing whose loss could show.
        loadReference(w);
        const QByteArray before = headerBytes(w);
        // Copies the bytes, while sampleDataBefore below keeps just the address. Together they
        // show that the contents stayed and that the samples were not moved.
        const std::vector<char> rawBefore = *w.rawData;
        const int64_t bytesReadBefore = w.bytesRead;
        const double *sampleDataBefore = w.sampleData;

        const QString name = missing ? path("no-such-dir/none.wav") : path("refused.wav");
        if (!missing)
            QVERIFY(writeFile(name, file));
        FdCapture err(2);
        const bool ok = w.LoadWav(name.toStdString());
        const QByteArray said = err.take();
        QVERIFY(!ok);
        // The line on standard error ends in a newline, errorMessage does not. Comparing the whole
        // text also shows that the complaint is printed once.
        QCOMPARE(QString::fromUtf8(said), message + name + "\n");
        QCOMPARE(QString::fromStdString(w.errorMessage), message + name);
        QCOMPARE(w.refusal, code);

        // The header takes the file's first bytes, up to 44; samples stay those of the earlier load.
        QByteArray expectedHeader = before;
        // For the five-byte file bytes 0 to 4 come from it and the other 39 stay the reference's.
        // For a missing or empty file nothing is replaced and the header must be as before.
        expectedHeader.replace(0, qMin(44, file.size()), file.left(44));
        QCOMPARE(headerBytes(w), expectedHeader);
        QCOMPARE(w.numSamples, 3u);
        QCOMPARE(samplesOf(w), referenceSamples);
        QVERIFY(w.sampleData == sampleDataBefore);
        QVERIFY(*w.rawData == rawBefore);
        QCOMPARE(w.bytesRead, bytesReadBefore);

        // A load that succeeds clears the complaint.
        QVERIFY(w.LoadWav(stdPath("reference.wav")));
        QVERIFY(w.errorMessage.empty());
        QCOMPARE(w.refusal, WavRefusal::None);
    }

    // A hole in a sparse file reads as zeros, empty chunks, up to the data chunk after it.
    void walksHoleInSparseFile_data()
    {
        QTest::addColumn<qint64>("hole"); // bytes of zeros after the "fmt " chunk
        // A hole must be a multiple of 8 bytes, the size of an empty chunk, or the walk would not
        // arrive at the start of the data chunk. 8 MiB are 1048576 such chunks.
        QTest::newRow("8 MiB") << (qint64(8) << 20);
        // The data chunk follows the 36 bytes before the hole, so in the three rows it starts 36,
        // 44 and 28 bytes past a multiple of 4096.
        QTest::newRow("8 MiB and 8 bytes") << (qint64(8) << 20) + 8;
        QTest::newRow("8 MiB and 4 KiB minus 8") << (qint64(8) << 20) + 4096 - 8;
    }

    // Builds the file in three steps: the start is written, the file is lengthened without
    // writing, and the data chunk is appended behind the hole.
    void walksHoleInSparseFile()
    {
        QFETCH(qint64, hole);
        const QString name = path("holed.wav");
        const QByteArray start = riff(chunk("fmt ", fmtBody(1, 1, 8000, 16)));
        QVERIFY(writeFile(name, start));
        QFile f(name);
        // Lengthens the file by its size alone, so the zeros need not be written.
        QVERIFY(f.resize(start.size() + hole));
        QVERIFY(f.open(QIODevice::Append));
        // 8 bytes of chunk header and 4 of samples.
        QVERIFY(f.write(chunk("data", QByteArray::fromHex("0040ff7f"))) == 12);
        // QFile buffers its writes; closing brings the chunk into the file before the load below
        // reads it.
        f.close();
        CWav w;
        QVERIFY2(w.LoadWav(name.toStdString()), w.errorMessage.c_str());
        QCOMPARE(samplesOf(w), (QVector<double>{0.5, 0.999969482421875}));
        QFile::remove(name);
    }

    // Data chunks that run past the end of the file: the whole frames it holds are read.
    void dataRunsPastEnd_data()
    {
        // In these rows declared is the length the data chunk states, kept the bytes that must be
        // read, and expected the samples made from kept.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("bits");
        QTest::addColumn<uint>("declared");
        QTest::addColumn<QByteArray>("kept");
        QTest::addColumn<QVector<double>>("expected");

        // Frames (0.5, -0.5), (0.25, -0.25), then one byte of a third frame.
        QTest::newRow("16-bit stereo, stream placeholder length")
            << riff(chunk("fmt ", fmtBody(1, 2, 8000, 16)) + chunk("data", "", 0x7FFFF000))
                   + QByteArray::fromHex("004000c0002000e0" "11")
            << 2 << 16 << 0x7FFFF000u << QByteArray::fromHex("004000c0002000e0")
            << QVector<double>{0.5, -0.5, 0.25, -0.25};
        // The data chunk states 8 bytes and 7 are left. A frame takes 4, so one is kept and the 3
        // bytes after it are dropped, even though they hold a whole left sample.
        QTest::newRow("16-bit stereo, cut three bytes into a frame")
            << canonical(2, 8000, 16, QByteArray::fromHex("004000c0" "002000e0")).left(44 + 7).replace(40, 4, le32(8))
            << 2 << 16 << 8u << QByteArray::fromHex("004000c0") << QVector<double>{0.5, -0.5};
        // 24-bit groups FF FF 7F and 00 00 40, then two bytes of a third.
        QTest::newRow("24-bit mono, cut inside a sample")
            << riff(chunk("fmt ", fmtBody(1, 1, 8000, 24)) + chunk("data", "", 300)) + QByteArray::fromHex("ffff7f0000400000")
            << 1 << 24 << 300u << QByteArray::fromHex("ffff7f000040") << QVector<double>{1.0 - b23, 0.5};
        // Three channels of 8-bit: one frame (-1, 0.5, 0) and two bytes of the next.
        QTest::newRow("8-bit three channels, cut inside a frame")
            << riff(chunk("fmt ", fmtBody(1, 3, 8000, 8)) + chunk("data", "", 0xFFFFFFFEu)) + QByteArray::fromHex("00c080ff40")
            << 3 << 8 << 0xFFFFFFFEu << QByteArray::fromHex("00c080") << QVector<double>{-1.0, 0.5, 0.0};
        // The end of this chunk, 44 + 0xFFFFFFFE, does not fit in 32 bits and would wrap to 42.
        // The 56 bytes present make 28 samples of 0x2222, each 8738 / 32768.
        QTest::newRow("declares 4 GB in 100 bytes")
            << canonical(2, 8000, 16, QByteArray(56, '\x22')).replace(40, 4, le32(0xFFFFFFFEu)) << 2 << 16
            << 0xFFFFFFFEu << QByteArray(56, '\x22') << QVector<double>(28, 0x2222 * b15);
        // Bytes 'a' to 'g' after a LIST chunk; the chunk announces 9.
        QTest::newRow("LIST before a short data chunk")
            << riff(chunk("fmt ", fmtBody(1, 1, 8000, 8)) + chunk("LIST", "INFO") + chunk("data", "abcdefg", 9)).left(63)
            << 1 << 8 << 9u << QByteArray("abcdefg")
            << QVector<double>{-31 / 128.0, -30 / 128.0, -29 / 128.0, -28 / 128.0, -27 / 128.0, -26 / 128.0, -25 / 128.0};
    }

    // Loads each file over the reference and checks that a short data chunk counts as a success:
    // the header is corrected to what was read, and the stated length survives in
    // declaredDataLength. A written copy then has to be complete in itself.
    void dataRunsPastEnd()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, channels);
        QFETCH(int, bits);
        QFETCH(uint, declared);
        QFETCH(QByteArray, kept);
        QFETCH(QVector<double>, expected);

        CWav w;
        loadReference(w);
        QVERIFY(writeFile(path("short.wav"), file));
        FdCapture err(2);
        const bool ok = w.LoadWav(stdPath("short.wav"));
        // Cutting the data short is no refusal and must print nothing; the difference between
        // declaredDataLength and bytesRead is what tells of it.
        QCOMPARE(err.take(), QByteArray());
        QVERIFY(ok);
        QVERIFY(w.errorMessage.empty());
        QCOMPARE(w.declaredDataLength, quint32(declared));
        const QByteArray header = canonicalHeader(channels, 8000, bits, quint32(kept.size()));
        QCOMPARE(headerBytes(w), header);
        QCOMPARE(w.numSamples, uint(expected.size()));
        // Unlike the leftover bytes of a complete chunk in loadsSamples(), those of a cut frame
        // are not counted here.
        QCOMPARE(w.bytesRead, int64_t(kept.size()));
        QCOMPARE(samplesOf(w), expected);
        QVERIFY(w.sampleData == w.samples.data());
        // No room was made for the announced length.
        QVERIFY(w.rawData->capacity() <= size_t(2 * kept.size() + 64));

        // The copy is a complete canonical file of what was read, and reads back the same.
        QVERIFY(w.WriteWav(stdPath("short-copy.wav")));
        QCOMPARE(readAll(path("short-copy.wav")).toHex(), (header + kept).toHex());
        CWav again;
        QVERIFY(again.LoadWav(stdPath("short-copy.wav")));
        QCOMPARE(headerBytes(again), header);
        // In the copy the stated length is the true one, so a second load finds nothing missing.
        QCOMPARE(again.declaredDataLength, quint32(kept.size()));
        QCOMPARE(samplesOf(again), expected);
    }

    // sox writing to a pipe cannot go back to fill in the lengths and leaves placeholders.
    void readsStreamWrittenSoxFile()
    {
        if (sox().isEmpty())
            QFAIL("sox is not installed (/usr/bin/sox): run scripts/install-deps");
        // 0.5 s of a 300 Hz sine, 16-bit mono at 44100 Hz.
        QProcess p;
        // "-D" turns dithering off, so the samples do not vary from run to run; "-n" stands for no
        // input file, and "-" sends the result to standard output, a pipe here.
        p.start(sox(), QStringList{"-D", "-n", "-b", "16", "-r", "44100", "-t", "wav", "-", "synth", "0.5", "sine", "300"});
        QVERIFY2(p.waitForFinished(20000), qPrintable(p.errorString()));
        QCOMPARE(p.exitCode(), 0);
        const QByteArray streamed = p.readAllStandardOutput();
        // 0.5 s at 44100 Hz are 22050 samples of 2 bytes behind a 44-byte header.
        QCOMPARE(streamed.size(), 44 + 44100);
        // Makes sure that sox did leave the placeholder. Without it the rest would test an
        // ordinary file.
        QCOMPARE(streamed.mid(40, 4).toHex(), le32(0x7FFFF000).toHex());
        const QString wav = path("streamed.wav");
        QVERIFY(writeFile(wav, streamed));
        const QString raw = path("streamed.f64");
        // Has sox decode the same file to bare 64-bit little-endian floats, an independent reading
        // to compare with.
        QString failure = runSox(QStringList{wav, "-t", "raw", "-e", "floating-point", "-b", "64", "-L", raw});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QByteArray rawBytes = readAll(raw);
        QVector<double> expected(rawBytes.size() / 8);
        // Takes the bytes as doubles of this machine, so it relies on a little-endian host,
        // matching the "-L" above.
        std::memcpy(expected.data(), rawBytes.constData(), size_t(expected.size()) * 8);
        QCOMPARE(expected.size(), 22050);

        CWav w;
        QVERIFY(w.LoadWav(wav.toStdString()));
        QCOMPARE(w.numSamples, 22050u);
        QCOMPARE(w.declaredDataLength, 0x7FFFF000u);
        QCOMPARE(headerBytes(w), canonicalHeader(1, 44100, 16, 44100));
        QCOMPARE(samplesOf(w), expected);

        QVERIFY(w.WriteWav(stdPath("streamed-copy.wav")));
        // The samples must be copied byte for byte, behind a header whose lengths are now true.
        QCOMPARE(readAll(path("streamed-copy.wav")), canonicalHeader(1, 44100, 16, 44100) + streamed.mid(44));
        failure = runSox(QStringList{path("streamed-copy.wav"), "-t", "raw", "-e", "floating-point", "-b", "64", "-L", raw});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // sox reads the corrected copy to the same values as the file with the placeholder.
        QCOMPARE(readAll(raw), rawBytes);
    }

    // Names that are not regular files are refused without being opened: a FIFO with no writer
    // would hold the reader in open() until one came.
    void refusesOtherKindsOfFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO with no writer") << "fifo";
        QTest::newRow("directory named x.wav") << "directory";
        QTest::newRow("character device") << "device";
    }

    void refusesOtherKindsOfFile()
    {
        QFETCH(QString, kind);
        // Serves the "device" row, which therefore needs no branch below.
        QString name = "/dev/null";
        if (kind == "fifo") {
            name = path("fifo.wav");
            // mkfifo() fails when the name exists already.
            QFile::remove(name);
            QVERIFY(::mkfifo(QFile::encodeName(name).constData(), 0600) == 0);
        } else if (kind == "directory") {
            name = path("x.wav");
            QVERIFY(QDir().mkpath(name));
        }
        CWav w;
        loadReference(w);
        const QByteArray before = headerBytes(w);

        FdCapture err(2);
        // The loading thread sets this after ok. The test reads ok only once it has seen done as
        // true, so the plain bool needs no lock.
        std::atomic<bool> done{false};
        bool ok = true;
        // Runs the load apart from the test, so that a call stuck in open() shows as a timeout and
        // does not stop the whole run.
        std::thread loader([&] {
            ok = w.LoadWav(name.toStdString());
            done = true;
        });
        // Should the reader wait in open(), a writer that comes and goes lets it out.
        auto finish = qScopeGuard([&] {
            if (!done) {
                // With O_NONBLOCK this open() fails at once if no reader is waiting, so the guard
                // itself cannot hang on the FIFO.
                const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
            // A std::thread destroyed while joinable ends the program. The guard is declared after
            // the thread, so it runs first on each way out, and before the variables the thread
            // uses by reference are gone.
            loader.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 5000);
        const QByteArray said = err.take();
        QVERIFY(!ok);
        QCOMPARE(QString::fromUtf8(said), "Not a regular file: " + name + "\n");
        QCOMPARE(QString::fromStdString(w.errorMessage), "Not a regular file: " + name);
        QCOMPARE(w.refusal, WavRefusal::NotRegularFile);
        // Unlike the refusals in refuses(), this one comes before a byte is read, so the header
        // too stays that of the reference.
        QCOMPARE(headerBytes(w), before);
        QCOMPARE(samplesOf(w), referenceSamples);
    }

    // A data chunk longer than maxDuration at the file's own rate is refused unread.
    void durationLimit_data()
    {
        // The limit in samples is maxDuration times the file's rate: 0.001 s at 8000 Hz are 8.
        // Rows come in pairs on either side of a bound.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<double>("maxDuration");
        QTest::addColumn<QString>("message"); // empty: accepted

        const QByteArray frame = QByteArray::fromHex("0040");
        QTest::newRow("8 samples at 8000 Hz, at most 1 ms") << canonical(1, 8000, 16, frame.repeated(8)) << 0.001 << "";
        QTest::newRow("9 samples at 8000 Hz, at most 1 ms")
            << canonical(1, 8000, 16, frame.repeated(9)) << 0.001 << "Sound too long: 9 samples, at most 8 (0.001 s at 8000 Hz): ";
        // Every value counts: two channels of 4 frames are 8 samples, of 5 frames 10.
        QTest::newRow("4 stereo frames, 8 samples") << canonical(2, 8000, 16, frame.repeated(8)) << 0.001 << "";
        // With more than one channel the message says so, because the limit is stated for the time
        // of one channel.
        QTest::newRow("5 stereo frames, 10 samples")
            << canonical(2, 8000, 16, frame.repeated(10)) << 0.001
            << "Sound too long: 10 samples in 2 channels, at most 8 (0.001 s of one channel at 8000 Hz): ";
        // 15 / 11025 * 11025 is a hair under 15 in double.
        QTest::newRow("a limit of 15 samples' time admits 15")
            << canonical(1, 11025, 16, frame.repeated(15)) << 15.0 / 11025 << "";
        // 15 / 11025 s is printed as 0.00136054. One sample more than the row above must be
        // refused, so whatever makes 15 pass may not admit 16.
        QTest::newRow("a limit of 15 samples' time refuses 16")
            << canonical(1, 11025, 16, frame.repeated(16)) << 15.0 / 11025
            << "Sound too long: 16 samples, at most 15 (0.00136054 s at 11025 Hz): ";
        // Counted as far as the file goes, not as far as the placeholder says.
        QTest::newRow("placeholder length over 8 samples")
            << canonical(1, 8000, 16, frame.repeated(8)).replace(40, 4, le32(0x7FFFF000)) << 0.001 << "";
        QTest::newRow("no limit") << canonical(1, 8000, 16, frame.repeated(9)) << 0.0 << "";
        // The cap on the rate belongs to the limit: with none set, 1000000 Hz is accepted.
        QTest::newRow("no limit, 1 MHz") << canonical(1, 1000000, 16, frame.repeated(9)) << 0.0 << "";
        // No duration can be worked out at 0 Hz. The file gets a message of its own instead of
        // being called too long.
        QTest::newRow("rate 0 under a limit")
            << canonical(1, 0, 16, frame.repeated(2)) << 1.0 << "The header states a sampling rate of 0 Hz: ";
        // The highest rate accepted under a limit; the next row is 1 Hz above it.
        QTest::newRow("384000 Hz under a limit") << canonical(1, 384000, 16, frame.repeated(2)) << 1.0 << "";
        // The rate a limit counts in is capped: a faster header would make it admit more.
        QTest::newRow("384001 Hz under a limit")
            << canonical(1, 384001, 16, frame.repeated(2)) << 1.0 << "Sampling rate too high: 384001 Hz, at most 384000 Hz: ";
        QTest::newRow("0 channels under a limit")
            << canonical(0, 8000, 16, frame.repeated(2)) << 1.0 << "The header states 0 channels: ";
    }

    // Loads the reference without a limit, then the row's file with one. A refusal must leave the
    // samples and even the capacity of both buffers as they were.
    void durationLimit()
    {
        QFETCH(QByteArray, file);
        QFETCH(double, maxDuration);
        QFETCH(QString, message);

        CWav w;
        loadReference(w);
        // A changed capacity would show that room was made for the data before the limit was
        // checked.
        const size_t rawCapacity = w.rawData->capacity();
        const size_t sampleCapacity = w.samples.capacity();
        w.maxDuration = maxDuration;
        QVERIFY(writeFile(path("limited.wav"), file));
        FdCapture err(2);
        const bool ok = w.LoadWav(stdPath("limited.wav"));
        const QString said = QString::fromUtf8(err.take());
        // An empty message marks a row that must load; the checks below concern refusals.
        if (message.isEmpty()) {
            QCOMPARE(said, QString());
            QVERIFY(ok);
            QVERIFY(!w.samples.empty());
            return;
        }
        const QString name = path("limited.wav");
        QCOMPARE(said, message + name + "\n");
        QVERIFY(!ok);
        // These files hold at least 44 bytes, so the refused file's header replaces the
        // reference's in full.
        QCOMPARE(headerBytes(w), file.left(44));
        QCOMPARE(samplesOf(w), referenceSamples);
        QCOMPARE(w.numSamples, 3u);
        QCOMPARE(w.rawData->capacity(), rawCapacity);
        QCOMPARE(w.samples.capacity(), sampleCapacity);
    }

    // 3 GB of data made sparse with truncate: refused by the duration limit before any of it is
    // read or room is made for it.
    void refusesHugeSparseFileUnread_data()
    {
        QTest::addColumn<int>("bits");
        // The same 3 GiB make 1610612736 samples of 16 bits or 3221225472 of 8, the latter beyond
        // what a signed 32-bit count can hold.
        QTest::newRow("16-bit") << 16;
        QTest::newRow("8-bit") << 8;
    }

    void refusesHugeSparseFileUnread()
    {
        QFETCH(int, bits);
        // 3221225472 bytes: too many for a signed 32-bit number, but within the header's unsigned
        // 32-bit length field.
        const qint64 dataBytes = qint64(3) << 30;
        const QString name = path("huge.wav");
        QVERIFY(writeFile(name, canonicalHeader(1, 44100, bits, quint32(dataBytes))));
        QProcess truncate;
        // Lengthens the 44-byte file to the size its header states, so the data chunk is complete
        // and its length alone can cause the refusal.
        truncate.start("truncate", QStringList{"-s", QString::number(44 + dataBytes), name});
        QVERIFY2(truncate.waitForFinished(20000) && truncate.exitCode() == 0,
                 qPrintable("truncate failed: " + truncate.errorString() + truncate.readAllStandardError()));
        QCOMPARE(QFileInfo(name).size(), 44 + dataBytes);

        CWav w;
        loadReference(w);
        // A limit of 2^26 samples at 40000 Hz, set on the reader itself (the window sets its own).
        w.maxDuration = 67108864.0 / 40000;
        // Taken after the reference load, and the peak is reset next, so the growth measured below
        // is that of the second load.
        const qint64 before = residentBytes();
        QVERIFY2(resetPeakResident(), "the peak resident size cannot be reset: a kernel of 4.0 or later is needed");
        FdCapture err(2);
        const bool ok = w.LoadWav(name.toStdString());
        const QString said = QString::fromUtf8(err.take());
        const qint64 grown = peakResidentBytes() - before;
        // Removed before the checks, since a failed one returns at once and would leave the file
        // in place.
        QFile::remove(name);
        QVERIFY(!ok);
        const qint64 frames = dataBytes / (bits / 8);
        // 1677.7216 s at the file's own 44100 Hz are 73987522.56 samples, cut to 73987522. The
        // rate of 40000 used to form the limit plays no part in the count.
        QCOMPARE(said, QString("Sound too long: %1 samples, at most 73987522 (1677.72 s at 44100 Hz): ")
                               .arg(frames) + name + "\n");
        // 4 MiB leave room for the reader's own buffers and are far below the 3 GiB of data.
        QVERIFY2(grown < 4 * 1024 * 1024, qPrintable(QString("the peak grew by %1 bytes").arg(grown)));
        QCOMPARE(samplesOf(w), referenceSamples);
    }

    // A data chunk of length 0 loads successfully: the header becomes the new file's and
    // numSamples 0. After such a load numSamples and the size of samples differ, so the count is
    // the one that describes the file.
    void zeroDataLength()
    {
        CWav w;
        loadReference(w);
        QVERIFY(writeFile(path("zero.wav"), canonical(2, 44100, 16, QByteArray())));
        QVERIFY(w.LoadWav(stdPath("zero.wav")));
        QCOMPARE(headerBytes(w), canonicalHeader(2, 44100, 16, 0));
        QCOMPARE(w.numSamples, 0u);
        // Nothing was read: the raw bytes and samples of the earlier load stay.
        QCOMPARE(w.bytesRead, int64_t(6));
        QCOMPARE(samplesOf(w), referenceSamples);
    }

    // After a shorter file both buffers must have the new size, with no tail of the 2000 samples
    // before.
    void reloadsSmallerFile()
    {
        CWav w;
        // 1000 stereo frames, then 2 mono samples into the same object.
        QVERIFY(writeCanonicalWav(path("big.wav"), 44100, 2, 16, sineWave(2000, 441.0, 44100.0, 0.5)));
        QVERIFY(w.LoadWav(stdPath("big.wav")));
        QCOMPARE(w.numSamples, 2000u);
        QCOMPARE(int(w.samples.size()), 2000);
        QVERIFY(writeFile(path("small.wav"), canonical(1, 8000, 8, QByteArray::fromHex("c040"))));
        QVERIFY(w.LoadWav(stdPath("small.wav")));
        QCOMPARE(w.numSamples, 2u);
        QCOMPARE(w.rawData->size(), size_t(2));
        // 8-bit bytes c0 and 40 are 192 and 64: (192 - 128) / 128 = 0.5 and (64 - 128) / 128 =
        // -0.5.
        QCOMPARE(samplesOf(w), (QVector<double>{0.5, -0.5}));
        QCOMPARE(w.header.numChannels, quint16(1));
    }

    // A long target's storage is not kept for the rest of the program once a short one replaces it.
    void reloadsReleaseLargeBuffers()
    {
        CWav w;
        // 600000 mono samples (1.2 MB raw, 4.8 MB converted), then 2.
        QVERIFY(writeCanonicalWav(path("long.wav"), 44100, 1, 16, sineWave(600000, 441.0, 44100.0, 0.5)));
        QVERIFY(w.LoadWav(stdPath("long.wav")));
        QCOMPARE(int(w.samples.size()), 600000);
        QVERIFY(writeFile(path("small.wav"), canonical(1, 8000, 16, QByteArray::fromHex("00400040"))));
        QVERIFY(w.LoadWav(stdPath("small.wav")));
        QCOMPARE(samplesOf(w), (QVector<double>{0.5, 0.5}));
        // Checks capacity and not size: making a std::vector smaller does not by itself give its
        // memory back. The bound of 1000 is far above the 4 bytes and 2 samples needed, so the
        // exact capacity stays free.
        QVERIFY2(w.rawData->capacity() < 1000, qPrintable(QString::number(w.rawData->capacity())));
        QVERIFY2(w.samples.capacity() < 1000, qPrintable(QString::number(w.samples.capacity())));
    }

    void writeWav_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray c16 = canonical(1, 44100, 16, QByteArray::fromHex("00800000ff7fffff0100"));
        // A canonical file must be copied byte for byte, so input and expectation are the same.
        QTest::newRow("canonical 16-bit") << c16 << c16;
        const QByteArray c24 = canonical(2, 48000, 24, QByteArray::fromHex("000080ffff7f000040ffffff"));
        QTest::newRow("canonical 24-bit stereo") << c24 << c24;
        // In the canonical layout the copy is the first 44 + dataLength bytes, RIFF size as in the file.
        const QByteArray c8 = canonical(1, 8000, 8, QByteArray::fromHex("0080ff"));
        // The copy ends with the third data byte; the pad byte behind it is not written.
        QTest::newRow("canonical odd length, pad byte") << c8 << c8.left(44 + 3);
        const QByteArray trailing = riff(chunk("fmt ", fmtBody(1, 1, 44100, 16))
                                         + chunk("data", QByteArray::fromHex("00800000ff7fffff0100"))
                                         + chunk("LIST", QByteArray("INFOICMT") + le32(2) + "hi"));
        // The LIST chunk is not copied, yet the RIFF size in the copy stays the source's and still
        // counts it.
        QTest::newRow("canonical with chunk after data") << trailing << trailing.left(44 + 10);
        // Streaming writers leave the RIFF size at 0; the chunks still say where everything is.
        QByteArray riff0 = c16;
        // The size field is neither needed for loading nor corrected in the copy.
        riff0.replace(4, 4, le32(0));
        QTest::newRow("canonical, RIFF size 0") << riff0 << riff0;
        // Any other layout is copied as the canonical file of the same format and samples.
        QTest::newRow("LIST, 18-byte fmt, odd chunk")
            << riff(chunk("fmt ", fmtBody(1, 1, 44100, 16) + le16(0))
                    + chunk("LIST", QByteArray("INFOISFT") + le32(5) + QByteArray("sox\0\0", 5))
                    + chunk("data", QByteArray::fromHex("00800000ff7fffff0100")))
            << c16;
        QTest::newRow("extensible 24-bit")
            << riff(chunk("fmt ", extensibleFmt(2, 48000, 24, pcmGuid)) + chunk("fact", le32(2))
                    + chunk("data", QByteArray::fromHex("000080ffff7f000040ffffff")))
            << c24;
    }

    // Loads the row's file, writes it out and compares the copy's bytes, then loads the copy as a
    // second check that it is a file CWav itself accepts.
    void writeWav()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, expected);

        QVERIFY(writeFile(path("source.wav"), file));
        CWav w;
        QVERIFY(w.LoadWav(stdPath("source.wav")));
        QVERIFY(w.WriteWav(stdPath("copy.wav")));
        QCOMPARE(readAll(path("copy.wav")).toHex(), expected.toHex());

        // The copy reads back to the same header and samples.
        CWav again;
        QVERIFY(again.LoadWav(stdPath("copy.wav")));
        QCOMPARE(headerBytes(again), headerBytes(w));
        QCOMPARE(samplesOf(again), samplesOf(w));
    }

    // The target holds 1000 bytes before and must have 46 after, header and 2 samples. A write
    // that did not cut the old file would leave the rest of the x's.
    void writeWavReplacesContent()
    {
        const QByteArray c8 = canonical(1, 8000, 8, QByteArray::fromHex("0080"));
        QVERIFY(writeFile(path("replace-src.wav"), c8));
        QVERIFY(writeFile(path("replace.wav"), QByteArray(1000, 'x')));
        CWav w;
        QVERIFY(w.LoadWav(stdPath("replace-src.wav")));
        QVERIFY(w.WriteWav(stdPath("replace.wav")));
        QCOMPARE(readAll(path("replace.wav")), c8);
    }

    // With nothing loaded there is a header of zeros and no data. Writing that succeeds and gives
    // 44 bytes.
    void writeWavOnNewObject()
    {
        CWav w;
        QVERIFY(w.WriteWav(stdPath("empty-copy.wav")));
        QCOMPARE(readAll(path("empty-copy.wav")), QByteArray(44, '\0'));
    }

    // After a refusal, header and buffer come from different files. The copy must hold the refused
    // header and the 6 bytes in memory: the amount written follows what was read, not what the
    // header declares.
    void writeWavAfterRefusedLoad()
    {
        // The refused header declares 8 data bytes; the buffer holds the reference's 6.
        CWav w;
        loadReference(w);
        const QByteArray refused = riff(chunk("fmt ", fmtBody(1, 1, 8000, 32)) + chunk("data", QByteArray(8, '\x55')));
        QVERIFY(writeFile(path("refused32.wav"), refused));
        {
            FdCapture err(2);
            QVERIFY(!w.LoadWav(stdPath("refused32.wav")));
        }
        QVERIFY(w.WriteWav(stdPath("after-refusal.wav")));
        const QByteArray copy = readAll(path("after-refusal.wav"));
        QCOMPARE(copy.left(44), refused.left(44));
        QCOMPARE(copy.mid(44), referenceFile.mid(44));
    }

    // Reports like a refused load: a line on standard error, and the same text without the newline
    // in errorMessage.
    void writeWavRefusesUnwritablePath()
    {
        CWav w;
        const QString name = path("no-such-dir/out.wav");
        FdCapture err(2);
        const bool ok = w.WriteWav(name.toStdString());
        QCOMPARE(QString::fromUtf8(err.take()), "Unable to write wave file: " + name + "\n");
        QCOMPARE(QString::fromStdString(w.errorMessage), "Unable to write wave file: " + name);
        QVERIFY(!ok);
    }

    // Widths that LoadWav() refuses, reached by changing the header. 32 has a message of its own,
    // other unknown widths share one.
    void convertDataOtherWidths_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("32") << 32 << QByteArray("32-bit PCM is not working yet.\n");
        QTest::newRow("12") << 12 << QByteArray("Not recognizable bits per sample. \n");
        QTest::newRow("0") << 0 << QByteArray("Not recognizable bits per sample. \n");
    }

    void convertDataOtherWidths()
    {
        QFETCH(int, bits);
        QFETCH(QByteArray, message);
        CWav w;
        loadReference(w);
        // The header is open to change after a load, and ConvertData() goes by the width it finds
        // there.
        w.header.bitsPerSample = quint16(bits);
        FdCapture err(2);
        w.ConvertData();
        QCOMPARE(err.take(), message);
        QCOMPARE(QByteArray::fromStdString(w.errorMessage) + "\n", message);
        // Unlike a refused load, which keeps the earlier samples, a conversion that cannot be done
        // leaves none.
        QVERIFY(w.samples.empty());
        QVERIFY(w.sampleData == w.samples.data());
    }

    void convertDataStaysInsideBuffer()
    {
        // A header changed after the read (8-bit, 6 bytes, 6 samples) to 24 bits must not read 18 bytes.
        CWav w;
        QVERIFY(writeFile(path("eight.wav"), canonical(1, 8000, 8, QByteArray::fromHex("00c080ff4080"))));
        QVERIFY(w.LoadWav(stdPath("eight.wav")));
        w.header.bitsPerSample = 24;
        w.ConvertData();
        // The 6 bytes in the buffer make two groups of 3; the size of the buffer sets the count,
        // not the old number of samples.
        QCOMPARE(int(w.samples.size()), 2);
    }

    // Pins the text for a header of zeros, including the label widths and the flush after each
    // line.
    void displayHeaderOnNewObject()
    {
        CWav w;
        FlushRecorder out;
        w.DisplayHeader();
        // The length is given because the tags print as four zero bytes, which a plain C string
        // would end at.
        const QByteArray z4(4, '\0');
        const QByteArray expected = "RIFF header                : " + z4 + "\n"
                                    "WAVE header                : " + z4 + "\n"
                                    "FMT                        : " + z4 + "\n"
                                    "Data size                  : 0\n"
                                    "Sampling Rate              : 0\n"
                                    "Number of bits per sample  : 0\n"
                                    "Number of channels         : 0\n"
                                    "Number of bytes per second : 0\n"
                                    "Data length (bytes)        : 0\n"
                                    "Audio Format               : 0\n"
                                    "Block align                : 0\n"
                                    "Data string                : " + z4 + "\n";
        QCOMPARE(out.text(), expected);
        QVERIFY(out.flushedEveryLine());
    }

    // Shows that the header displayed is the canonical one made by the load, not the file's
    // extensible one: the size is 36 + 12 = 48, the format 1, the block 2 * 3 = 6 bytes, and the
    // rate 96000 * 6 = 576000 bytes per second.
    void displayHeaderAfterLoad()
    {
        // Extensible 24-bit stereo at 96 kHz, 12 data bytes.
        QVERIFY(writeFile(path("show.wav"), riff(chunk("fmt ", extensibleFmt(2, 96000, 24, pcmGuid))
                                                 + chunk("data", QByteArray(12, '\0')))));
        CWav w;
        QVERIFY(w.LoadWav(stdPath("show.wav")));
        FlushRecorder out;
        w.DisplayHeader();
        QCOMPARE(out.text(), QByteArray("RIFF header                : RIFF\n"
                                        "WAVE header                : WAVE\n"
                                        "FMT                        : fmt \n"
                                        "Data size                  : 48\n"
                                        "Sampling Rate              : 96000\n"
                                        "Number of bits per sample  : 24\n"
                                        "Number of channels         : 2\n"
                                        "Number of bytes per second : 576000\n"
                                        "Data length (bytes)        : 12\n"
                                        "Audio Format               : 1\n"
                                        "Block align                : 6\n"
                                        "Data string                : data\n"));
        QVERIFY(out.flushedEveryLine());
    }

    // One value per line in the stream's default format of six significant digits: 2^-15 appears
    // as 3.05176e-05, and bytes cc cc, -13108 / 32768, as -0.400024.
    void displayData()
    {
        // 16-bit: -1, 0, 0.5, 0x7FFF, 1 (2^-15), -0x3334.
        QVERIFY(writeFile(path("data.wav"), canonical(1, 8000, 16, QByteArray::fromHex("008000000040ff7f0100cccc"))));
        CWav w;
        QVERIFY(w.LoadWav(stdPath("data.wav")));
        FlushRecorder out;
        w.DisplayData();
        QCOMPARE(out.text(), QByteArray("-1\n0\n0.5\n0.999969\n3.05176e-05\n-0.400024\n"));
        QVERIFY(out.flushedEveryLine());

        CWav empty;
        // Installed while the first recorder is still in place, so that one gets nothing from the
        // empty object.
        FlushRecorder none;
        empty.DisplayData();
        QCOMPARE(none.text(), QByteArray());
    }

    // Files written by sox, compared with sox's own reading of them as 64-bit floats.
    void readsSoxFiles_data()
    {
        // format holds the options that go before the output file on the sox command line, synth
        // the effect that goes after it.
        QTest::addColumn<QStringList>("format");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bits");
        QTest::addColumn<QStringList>("synth");

        // 99 samples of a 300 Hz sine: odd data length with its pad byte.
        QTest::newRow("8-bit mono, odd length") << QStringList{"-r", "8000", "-b", "8", "-c", "1"} << 1 << 8000 << 8
                                                << QStringList{"synth", "0.012375", "sine", "300"};
        // 0.02 s at 22050 Hz are 441 samples, or 882 bytes, so no pad byte is needed.
        QTest::newRow("16-bit mono") << QStringList{"-r", "22050", "-b", "16", "-c", "1"} << 1 << 22050 << 16
                                     << QStringList{"synth", "0.02", "sine", "1000"};
        // Left 500 Hz sine, right 700 Hz square.
        QTest::newRow("16-bit stereo") << QStringList{"-r", "44100", "-b", "16", "-c", "2"} << 2 << 44100 << 16
                                       << QStringList{"synth", "0.01", "sine", "500", "square", "700"};
        // sox writes 24-bit and more than two channels as WAVE_FORMAT_EXTENSIBLE with a fact chunk.
        QTest::newRow("24-bit stereo extensible") << QStringList{"-r", "44100", "-b", "24", "-c", "2"} << 2 << 44100
                                                  << 24 << QStringList{"synth", "0.01", "sine", "500", "sine", "90"};
        QTest::newRow("24-bit mono extensible") << QStringList{"-r", "48000", "-b", "24", "-c", "1"} << 1 << 48000 << 24
                                                << QStringList{"synth", "0.01", "sawtooth", "220"};
        QTest::newRow("16-bit six channels extensible") << QStringList{"-r", "48000", "-b", "16", "-c", "6"} << 6 << 48000
                                                        << 16 << QStringList{"synth", "0.005", "sine", "300"};
    }

    // Has sox make the file, decodes it both with sox and with CWav, and compares the two for
    // exact equality. Then sox decodes the copy that CWav wrote, which checks writing against an
    // outside reader as well.
    void readsSoxFiles()
    {
        QFETCH(QStringList, format);
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(int, bits);
        QFETCH(QStringList, synth);
        if (sox().isEmpty())
            QFAIL("sox is not installed (/usr/bin/sox): run scripts/install-deps");

        const QString wav = path("sox.wav");
        const QString raw = path("sox.f64");
        // "-D" keeps sox from adding dither noise when it reduces the sine to the target width.
        QString failure = runSox(QStringList{"-D", "-n"} + format + QStringList{wav} + synth);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        failure = runSox(QStringList{wav, "-t", "raw", "-e", "floating-point", "-b", "64", "-L", raw});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QByteArray rawBytes = readAll(raw);
        QVector<double> expected(rawBytes.size() / 8);
        std::memcpy(expected.data(), rawBytes.constData(), size_t(expected.size()) * 8);
        // An empty result on both sides would compare as equal, so the reference must have
        // samples.
        QVERIFY(!expected.isEmpty());

        CWav w;
        QVERIFY(w.LoadWav(wav.toStdString()));
        QCOMPARE(w.header.numChannels, quint16(channels));
        QCOMPARE(w.header.sampleRate, quint32(rate));
        QCOMPARE(w.header.bitsPerSample, quint16(bits));
        QCOMPARE(w.GetAudioFormat(), quint16(1));
        QCOMPARE(w.numSamples, uint(expected.size()));
        QCOMPARE(samplesOf(w), expected);

        // The canonical copy is read by sox to the same samples.
        QVERIFY(w.WriteWav(stdPath("sox-copy.wav")));
        failure = runSox(QStringList{path("sox-copy.wav"), "-t", "raw", "-e", "floating-point", "-b", "64", "-L", raw});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(readAll(raw), rawBytes);
    }

    // Real files of kinds that CWav does not read, each with the message it must give: float and
    // A-law fail by format, 32-bit integers by width.
    void refusesSoxFiles_data()
    {
        QTest::addColumn<QStringList>("format");
        QTest::addColumn<QString>("message");
        QTest::newRow("32-bit float") << QStringList{"-r", "8000", "-e", "floating-point", "-b", "32", "-c", "1"}
                                      << "Not a PCM (linear quantitation) WAV file: ";
        QTest::newRow("32-bit PCM") << QStringList{"-r", "8000", "-e", "signed", "-b", "32", "-c", "1"}
                                    << "Not a 8-bit, 16-bit, or 24-bit WAV file: ";
        QTest::newRow("A-law") << QStringList{"-r", "8000", "-e", "a-law", "-c", "1"}
                               << "Not a PCM (linear quantitation) WAV file: ";
    }

    // Makes the file with sox, loads it into a new object and checks the complaint. What a refusal
    // leaves of an earlier load is covered by refuses().
    void refusesSoxFiles()
    {
        QFETCH(QStringList, format);
        QFETCH(QString, message);
        if (sox().isEmpty())
            QFAIL("sox is not installed (/usr/bin/sox): run scripts/install-deps");
        const QString wav = path("sox-refused.wav");
        const QString failure = runSox(QStringList{"-D", "-n"} + format + QStringList{wav, "synth", "0.01", "sine", "300"});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        CWav w;
        FdCapture err(2);
        const bool ok = w.LoadWav(wav.toStdString());
        QCOMPARE(QString::fromUtf8(err.take()), message + wav + "\n");
        QVERIFY(!ok);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The include below brings in the
// moc output, which is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestWav)
#include "tst_wav.moc"
