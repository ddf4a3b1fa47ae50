// The trial order: its uniform draw, the shuffle from the front, the order built from the
// repetitions and files, and a fresh seed for every order.
#include <QtTest>

#include <algorithm>
#include <map>

#include "app/trialorder.h"

// The tests that fix a seed mostly run two generators from it: the code under test uses one, the
// test replays the expected draws on the other. Comparing the next output of both at the end shows
// that neither took a draw more than the other.
class TestTrialOrder : public QObject
{
    Q_OBJECT
private slots:
    void drawUpTo_data();
    void drawUpTo();
    void shuffleOfTwoSwapsExactlyOnADrawOfOne();
    void shuffleIsUniformOverPermutations();
    void shuffleLeavesShortSequencesAlone();
    void orderHoldsEachFileOncePerRepetition_data();
    void orderHoldsEachFileOncePerRepetition();
    void orderIsTheShuffleOfTheRepetitionsInTurn();
    void freshOrdersAreNotLinked();
};

void TestTrialOrder::drawUpTo_data()
{
    // The draw lies in 0 to d inclusive, so d = 4 needs three bits (mask 7), and 8 already needs
    // four (mask 15).
    QTest::addColumn<quint32>("d");
    QTest::addColumn<quint32>("mask"); // lowest bit-length(d) bits
    QTest::addColumn<quint32>("seed");
    QTest::newRow("1") << 1u << 1u << 5u;
    QTest::newRow("2") << 2u << 3u << 6u;
    QTest::newRow("3") << 3u << 3u << 7u;
    QTest::newRow("4") << 4u << 7u << 8u;
    QTest::newRow("7") << 7u << 7u << 9u;
    QTest::newRow("8") << 8u << 15u << 10u;
    QTest::newRow("1000") << 1000u << 1023u << 11u;
    QTest::newRow("2^31-1") << 0x7fffffffu << 0x7fffffffu << 12u;
    // From 2^31 on the mask fills the whole 32-bit word, where building it as a 32-bit one shifted
    // left by 32 would be undefined.
    QTest::newRow("2^31") << 0x80000000u << 0xffffffffu << 13u;
    QTest::newRow("2^32-1") << 0xffffffffu << 0xffffffffu << 14u;
}

void TestTrialOrder::drawUpTo()
{
    QFETCH(quint32, d);
    QFETCH(quint32, mask);
    QFETCH(quint32, seed);
    std::mt19937 generator(seed), reference(seed);
    for (int draw = 0; draw < 200; ++draw) {
        // Rejection keeps the draw uniform: with d = 2 and mask 3, a masked value of 3 is thrown
        // away and drawn again, while folding it back with a modulo would make 0 twice as likely
        // as 1 or 2.
        quint32 expected;
        do
            expected = quint32(reference()) & mask;
        while (expected > d);
        // The leading :: is needed because the test slot of the same name hides the free function
        // inside this class.
        const quint32 j = ::drawUpTo(generator, d);
        QCOMPARE(j, expected);
    }
    // Both consumed exactly the same outputs, rejected ones included.
    QCOMPARE(generator(), reference());
}

// With two elements there is one draw from 0 to 1, its mask is 1 and nothing is rejected. The
// lowest bit of the first output therefore decides: 1 gives 9, 5 and 0 leaves 5, 9.
void TestTrialOrder::shuffleOfTwoSwapsExactlyOnADrawOfOne()
{
    int swapped = 0;
    for (quint32 seed = 1; seed <= 64; ++seed) {
        std::mt19937 generator(seed), reference(seed);
        QVector<int> sequence{5, 9};
        shuffleTrialOrder(sequence, generator);
        const bool drawIsOne = (reference() & 1u) == 1u;
        QCOMPARE(sequence, drawIsOne ? QVector<int>({9, 5}) : QVector<int>({5, 9}));
        swapped += drawIsOne;
    }
    // Both outcomes must turn up among the 64 seeds, otherwise one branch of the comparison above
    // went untried.
    QVERIFY(swapped > 0 && swapped < 64);
}

void TestTrialOrder::shuffleIsUniformOverPermutations()
{
    // 60000 shuffles of 0, 1, 2: each of the 6 orders about 10000 times (SD about 91).
    std::mt19937 generator(20261218u);
    // Keyed by the resulting order, so an order that never comes up is missing from the map and
    // the size check catches it.
    std::map<QVector<int>, int> counts;
    for (int run = 0; run < 60000; ++run) {
        QVector<int> sequence{0, 1, 2};
        shuffleTrialOrder(sequence, generator);
        ++counts[sequence];
    }
    QCOMPARE(int(counts.size()), 6);
    // The limits are about 5.5 SD wide. A shuffle that swaps each place with any of the three has
    // 27 equal paths, giving some orders 4/27 of the runs, about 8889, which falls outside.
    for (const auto &entry : counts)
        QVERIFY2(entry.second > 9500 && entry.second < 10500, qPrintable(QString::number(entry.second)));
}

void TestTrialOrder::shuffleLeavesShortSequencesAlone()
{
    std::mt19937 generator(3u), reference(3u);
    QVector<int> empty, single{4};
    shuffleTrialOrder(empty, generator);
    shuffleTrialOrder(single, generator);
    QVERIFY(empty.isEmpty());
    QCOMPARE(single, QVector<int>{4});
    QCOMPARE(generator(), reference()); // nothing drawn
}

void TestTrialOrder::orderHoldsEachFileOncePerRepetition_data()
{
    QTest::addColumn<int>("nRepetitions");
    QTest::addColumn<int>("nFiles");
    QTest::addColumn<QVector<int>>("exactly"); // checked when not empty
    QTest::newRow("one file, three repetitions") << 3 << 1 << QVector<int>{0, 0, 0};
    QTest::newRow("one file, one repetition") << 1 << 1 << QVector<int>{0};
    QTest::newRow("three files, two repetitions") << 2 << 3 << QVector<int>{};
    QTest::newRow("40 files, 5 repetitions") << 5 << 40 << QVector<int>{};
    QTest::newRow("no file") << 1 << 0 << QVector<int>{};
    QTest::newRow("no repetition") << 0 << 4 << QVector<int>{};
    // The product of -2 and -3 is 6, so each count has to be tested by itself; the expected order
    // is empty.
    QTest::newRow("negative counts") << -2 << -3 << QVector<int>{};
}

void TestTrialOrder::orderHoldsEachFileOncePerRepetition()
{
    QFETCH(int, nRepetitions);
    QFETCH(int, nFiles);
    QFETCH(QVector<int>, exactly);
    std::mt19937 generator(77u);
    const int expectedSize = nRepetitions > 0 && nFiles > 0 ? nRepetitions * nFiles : 0;
    // The generator given, and the fresh one a session preparation uses.
    for (const QVector<int> &order : {trialOrder(nRepetitions, nFiles, generator), freshTrialOrder(nRepetitions, nFiles)}) {
        QCOMPARE(order.size(), expectedSize);
        // Together with the size check this leaves no room for a stray index: nFiles values
        // occurring nRepetitions times already fill the order.
        for (int i = 0; i < std::max(nFiles, 0); ++i)
            QCOMPARE(int(order.count(i)), expectedSize ? nRepetitions : 0);
        if (!exactly.isEmpty())
            QCOMPARE(order, exactly);
    }
}

void TestTrialOrder::orderIsTheShuffleOfTheRepetitionsInTurn()
{
    // Built as 0, 1, 2, 0, 1, 2 before the shuffle: the same generator state gives the same order.
    for (quint32 seed = 1; seed <= 20; ++seed) {
        std::mt19937 generator(seed), reference(seed);
        QVector<int> expected{0, 1, 2, 0, 1, 2};
        shuffleTrialOrder(expected, reference);
        QCOMPARE(trialOrder(2, 3, generator), expected);
        // Building the sequence must draw nothing itself; both generators stand at the same place
        // afterwards.
        QCOMPARE(generator(), reference());
    }
}

void TestTrialOrder::freshOrdersAreNotLinked()
{
    // Five orders of 8 files: identical seeds would give five equal orders (1 in 40320 otherwise).
    QSet<QVector<int>> orders;
    for (int call = 0; call < 5; ++call) {
        bool seeded = false;
        const QVector<int> order = freshTrialOrder(1, 8, &seeded);
        QVERIFY2(seeded, "/dev/urandom could not be read");
        QCOMPARE(order.size(), 8);
        orders << order;
    }
    // Two distinct orders are enough, as a chance repeat among five must not fail the test. The
    // set drops duplicates, so one shared seed would leave a size of 1.
    QVERIFY(orders.size() >= 2);

    bool ok = false;
    const uint32_t first = urandomSeed(&ok), second = urandomSeed();
    QVERIFY(ok);
    QVERIFY(first != second); // equal by chance 1 in 2^32
}

QTEST_GUILESS_MAIN(TestTrialOrder)
#include "tst_trialorder.moc"
