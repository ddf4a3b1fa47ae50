// Writes the fuzzer's seed corpus into a folder: small canonical WAV files of every accepted
// width and a few channel counts, and the non-canonical layouts real tools write.
#include <QByteArray>
#include <QDir>
#include <QString>

#include <cstdio>

#include "tests/support/wavfixture.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s corpus-folder\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot create the corpus folder %s: check its parent\n", argv[1]);
        return 1;
    }
    int failures = 0;
    auto save = [&](const QString &name, const QByteArray &bytes) {
        if (!writeFile(dir + "/" + name, bytes)) {
            std::fprintf(stderr, "cannot write %s in %s\n", qPrintable(name), argv[1]);
            ++failures;
        }
    };

    // 300 Hz sine, peak 0.9, 64 frames at 8000 Hz; stereo and three-channel copies interleave it.
    const QVector<double> mono = sineWave(64, 300.0, 8000.0, 0.9);
    QVector<double> stereo, three;
    for (double v : mono) {
        stereo << v << -v;
        three << v << 0.5 * v << -v;
    }
    for (int bits : {8, 16, 24}) {
        save(QString("canonical-mono-%1.wav").arg(bits), canonicalWav(8000, 1, bits, mono));
        save(QString("canonical-stereo-%1.wav").arg(bits), canonicalWav(8000, 2, bits, stereo));
    }
    save("canonical-3ch-16.wav", canonicalWav(8000, 3, 16, three));
    save("canonical-44100-16.wav", canonicalWav(44100, 1, 16, mono));
    save("canonical-2-frames.wav", canonicalWav(8000, 1, 16, {0.5, -0.5}));
    save("canonical-empty-data.wav", canonicalWav(8000, 1, 16, {}));

    const QByteArray s16 = pcmBytes(16, mono);
    const QByteArray s24 = pcmBytes(24, mono);
    save("list-before-data.wav",
         riff(chunk("fmt ", fmtBody(1, 1, 8000, 16)) + chunk("LIST", QByteArray("INFOISFT\x05\0\0\0sox\0\0", 17))
              + chunk("data", s16)));
    save("fmt-18.wav", riff(chunk("fmt ", fmtBody(1, 1, 8000, 16) + le16(0)) + chunk("data", s16)));
    save("fact-chunk.wav",
         riff(chunk("fmt ", fmtBody(1, 1, 8000, 16)) + chunk("fact", QByteArray("\x40\0\0\0", 4))
              + chunk("data", s16)));
    save("odd-chunk-pad.wav",
         riff(chunk("fmt ", fmtBody(1, 1, 8000, 16)) + chunk("JUNK", QByteArray("abc", 3)) + chunk("data", s16)));
    {
        // WAVE_FORMAT_EXTENSIBLE with the PCM sub-format, front centre.
        save("extensible-24.wav", riff(chunk("fmt ", extensibleFmt(1, 8000, 24, pcmGuid, 4)) + chunk("data", s24)));
    }
    {
        QByteArray truncated = canonicalWav(8000, 1, 16, mono);
        truncated.chop(31);
        save("truncated.wav", truncated);
        QByteArray huge = canonicalWav(8000, 1, 16, mono.mid(0, 8));
        huge.replace(40, 4, le32(0xffffffffu)); // declares 4 GB of data
        save("declared-4gb.wav", huge);
    }
    {
        // As a stream writer leaves it: placeholder lengths, the last stereo frame cut in two.
        QByteArray streamed = canonicalWav(8000, 2, 16, stereo.mid(0, 16));
        streamed.replace(4, 4, le32(0x7ffff024u));
        streamed.replace(40, 4, le32(0x7ffff000u));
        streamed.chop(3);
        save("stream-placeholder-cut-frame.wav", streamed);
        // Empty chunks of two kinds between "fmt " and "data", as zeros and junk leave them.
        save("empty-chunks.wav", riff(chunk("fmt ", fmtBody(1, 1, 8000, 16))
                                      + (chunk("JUNK", QByteArray()) + QByteArray(8, '\0')).repeated(64)
                                      + chunk("data", s16)));
    }
    {
        // 21 data bytes of 16-bit samples: ten whole samples and one byte left over.
        QByteArray odd = canonicalWav(8000, 1, 16, mono.mid(0, 11));
        odd.chop(1);
        odd.replace(4, 4, le32(36 + 21));
        odd.replace(40, 4, le32(21));
        save("odd-data-length.wav", odd);
    }
    return failures == 0 ? 0 : 1;
}
