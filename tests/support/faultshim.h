#ifndef TONWICK_TEST_FAULTSHIM_H
#define TONWICK_TEST_FAULTSHIM_H

#include <QProcessEnvironment>

// environment with the fault shim (faultshim.cpp, built as TONWICK_FAULT_SHIM) preloaded, for a
// child whose system calls it alters as the TONWICK_FAULT_* variables set beside it say.
inline QProcessEnvironment withFaultShim(QProcessEnvironment environment)
{
    environment.insert("LD_PRELOAD", TONWICK_FAULT_SHIM);
    // The sanitizers' runtime would otherwise insist on coming first; the shim is built without it.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    return environment;
}

#endif
