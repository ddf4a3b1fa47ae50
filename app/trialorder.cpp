// The session's trial order.
#include "app/trialorder.h"

#include <QDateTime>
#include <QFile>

#include <utility>

// Lays out the file indices 0 to nFiles - 1 once per repetition and shuffles the whole list, so
// each index occurs exactly nRepetitions times but may follow itself; a count below 1 gives an
// empty order.
QVector<int> trialOrder(int nRepetitions, int nFiles, std::mt19937 &generator)
{
    QVector<int> sequence;
    if (nRepetitions < 1 || nFiles < 1)
        return sequence;
    sequence.reserve(nRepetitions * nFiles);
    for (int r = 0; r < nRepetitions; ++r)
        for (int i = 0; i < nFiles; ++i)
            sequence.append(i);
    shuffleTrialOrder(sequence, generator);
    return sequence;
}

QVector<int> freshTrialOrder(int nRepetitions, int nFiles, bool *seeded)
{
    std::mt19937 generator(urandomSeed(seeded));
    return trialOrder(nRepetitions, nFiles, generator);
}

uint32_t drawUpTo(std::mt19937 &generator, uint32_t d)
{
    int w = 0;
    // Finds the bit width of d in 64 bits, since shifting a 32-bit one by 32 would be undefined.
    while (w < 32 && (uint64_t(1) << w) <= d)
        ++w;
    const uint32_t mask = w >= 32 ? 0xffffffffu : uint32_t((uint64_t(1) << w) - 1);
    for (;;) {
        const uint32_t v = uint32_t(generator()) & mask;
        // Redrawing instead of taking a remainder keeps 0..d equally likely: for d = 5 the mask is
        // 7, and 6 and 7 are drawn again.
        if (v <= d)
            return v;
    }
}

void shuffleTrialOrder(QVector<int> &sequence, std::mt19937 &generator)
{
    const int n = sequence.size();
    if (n < 2)
        return;
    // Position k swaps with one of k..n-1, itself included, and is then final.
    for (int k = 0; k <= n - 2; ++k) {
        const uint32_t j = drawUpTo(generator, uint32_t(n - 1 - k));
        if (j != 0)
            std::swap(sequence[k], sequence[k + int(j)]);
    }
}

uint32_t urandomSeed(bool *ok)
{
    QFile source("/dev/urandom");
    uint32_t seed = 0;
    const bool read = source.open(QIODevice::ReadOnly | QIODevice::Unbuffered)
                      && source.read(reinterpret_cast<char *>(&seed), sizeof seed) == qint64(sizeof seed);
    if (ok)
        *ok = read;
    // A short read counts as failure too, and the clock's low 32 bits become the seed.
    if (!read)
        return uint32_t(QDateTime::currentMSecsSinceEpoch());
    return seed;
}
