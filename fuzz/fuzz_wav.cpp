// libFuzzer entry: arbitrary bytes as a WAV file, read by a fresh CWav and, when that accepts
// them, written back out and read again (the copy must give the same samples), then made a
// session's target as a target load makes it (display/targetsound.h).
#include <QCoreApplication>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "display/targetsound.h"
#include "sound/cwav.h"

namespace {

QCoreApplication *app = nullptr;
int fileFd = -1;
int copyFd = -1;
std::string copyPath;
QString filePath; // /proc/self/fd/ and the descriptor's number

// Replace the in-memory file's content with the input; false if the kernel refused.
bool writeInput(const uint8_t *data, size_t size)
{
    if (ftruncate(fileFd, 0) != 0)
        return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fileFd, data + done, size - done, off_t(done));
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// A finding, not an environment failure: its name heads the crash's stack trace (the target's
// stderr is closed while fuzzing).
[[noreturn]] void copyReadsBackDifferently() { std::abort(); }
[[noreturn]] void durationLimitChangedWhatWasRead() { std::abort(); }
[[noreturn]] void durationLimitLetLongerThrough() { std::abort(); }
[[noreturn]] void acceptedTargetIsNoSound() { std::abort(); }
[[noreturn]] void refusalWithoutCodeOrMessage() { std::abort(); }
[[noreturn]] void acceptedWithRefusalCode() { std::abort(); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "fuzz_wav";
    static char *argv[] = {name, nullptr};
    app = new QCoreApplication(argc, argv);

    fileFd = memfd_create("fuzz.wav", 0);
    copyFd = memfd_create("copy.wav", 0);
    if (fileFd < 0 || copyFd < 0) {
        std::perror("memfd_create (check that /proc and memfd are available)");
        std::abort();
    }
    filePath = "/proc/self/fd/" + QString::number(fileFd);
    copyPath = "/proc/self/fd/" + std::to_string(copyFd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!writeInput(data, size)) {
        std::perror("writing the fuzz input to its memfd");
        std::abort();
    }
    const std::string path = filePath.toStdString();

    CWav fresh;
    const bool accepted = fresh.LoadWav(path);
    // Every refusal has its code and its message; an accepted load has neither.
    if (!accepted && (fresh.refusal == WavRefusal::None || fresh.errorMessage.empty()))
        refusalWithoutCodeOrMessage();
    if (accepted && (fresh.refusal != WavRefusal::None || !fresh.errorMessage.empty()))
        acceptedWithRefusalCode();
    // A duration limit only refuses: what it lets through is read as without it, and holds no more
    // sample values, all channels together, than the limit at a rate of at most the cap.
    CWav limited;
    limited.maxDuration = 0.004;
    if (limited.LoadWav(path)) {
        if (!accepted || limited.samples != fresh.samples
            || std::memcmp(&limited.header, &fresh.header, sizeof(WavHeader)) != 0)
            durationLimitChangedWhatWasRead();
        const uint32_t rate = limited.header.sampleRate;
        if (rate == 0 || rate > CWav::maxLimitedRate || limited.header.numChannels == 0
            || double(limited.numSamples) > limited.maxDuration * rate * (1.0 + 1e-9))
            durationLimitLetLongerThrough();
    }
    if (!accepted)
        return 0;
    // Whatever the reader accepted, its samples must be addressable as it claims.
    double sum = 0.0;
    for (size_t i = 0; i < fresh.samples.size(); ++i)
        sum += fresh.sampleData[i];
    (void)sum;

    // A load that converted samples writes a canonical copy that reads back to the same samples.
    if (!fresh.samples.empty()) {
        if (!fresh.WriteWav(copyPath))
            std::abort();
        CWav copy;
        const bool same = copy.LoadWav(copyPath) && copy.samples == fresh.samples
                          && std::memcmp(copy.header.waveHeader, fresh.header.waveHeader, sizeof(WavHeader) - 8) == 0;
        if (!same)
            copyReadsBackDifferently();
    }

    // The target a 40000 Hz session makes of it, from a reader limited as a target load limits it,
    // loaded again and again as the window's own reader is.
    static CWav reader;
    const TargetSound target = loadTargetSound(reader, path, 40000.0);
    if (target.error.isEmpty()) {
        bool finite = true;
        for (double v : target.samples)
            finite = finite && std::isfinite(v);
        if (!finite || target.samples.size() < 2 || target.channels < 1 || target.frames < 1 || target.fileRate < 1)
            acceptedTargetIsNoSound();
    }
    (void)describeTarget(target, "fuzz.wav");
    return 0;
}
