#ifndef TONWICK_TRIALORDER_H
#define TONWICK_TRIALORDER_H

// The session's trial order: which record each trial presents, drawn afresh for each preparation.
#include <QVector>

#include <cstdint>
#include <random>

// Each index 0 .. nFiles - 1 nRepetitions times, repetition after repetition, then shuffled by
// shuffleTrialOrder with this generator. Empty when either count is below 1.
QVector<int> trialOrder(int nRepetitions, int nFiles, std::mt19937 &generator);
// The same from a generator of its own, seeded by urandomSeed and discarded on return, so no two
// orders are linked. seeded is false when /dev/urandom could not be read.
QVector<int> freshTrialOrder(int nRepetitions, int nFiles, bool *seeded = nullptr);

// Uniform draw from 0..d: the lowest bit-length(d) bits of the next output, redrawn while above d.
uint32_t drawUpTo(std::mt19937 &generator, uint32_t d);
// Shuffles from the front: position k swaps with k + drawUpTo(n - 1 - k) unless that draw is 0.
void shuffleTrialOrder(QVector<int> &sequence, std::mt19937 &generator);
// One 32-bit value from /dev/urandom; ok is false (and a clock value returned) if it cannot be read.
uint32_t urandomSeed(bool *ok = nullptr);

#endif
