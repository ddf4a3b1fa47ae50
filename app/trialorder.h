#ifndef TONWICK_TRIALORDER_H
#define TONWICK_TRIALORDER_H

#include <QVector>

#include <cstdint>
#include <random>

// Uniform draw from 0..d: the lowest bit-length(d) bits of the next output, redrawn while above d.
uint32_t drawUpTo(std::mt19937 &generator, uint32_t d);
// Shuffles from the front: position k swaps with k + drawUpTo(n - 1 - k) unless that draw is 0.
void shuffleTrialOrder(QVector<int> &sequence, std::mt19937 &generator);
// One 32-bit value from /dev/urandom; ok is false (and a clock value returned) if it cannot be read.
uint32_t urandomSeed(bool *ok = nullptr);

#endif
