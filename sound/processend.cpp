// Ending the process without the libraries' exit-time teardown.
#include "sound/processend.h"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define TONWICK_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TONWICK_LEAK_CHECK 1
#endif
#endif
#ifdef TONWICK_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

void endProcess(int code)
{
    // Qt 5.15's PulseAudio plugin closes its server connection in a static destructor without
    // the lock of the client library's event thread, which is still running: a server event
    // arriving then (any client's stream starting or ending changes the sink) makes libpulse
    // abort, or corrupt memory, after everything has gone well. Nothing of the program's is
    // left by now, so those destructors are not run at all.
    std::fflush(nullptr);
#ifdef TONWICK_LEAK_CHECK
    // The leak check would otherwise run among the exit handlers skipped below.
    __lsan_do_leak_check();
#endif
    std::quick_exit(code);
}
