#ifndef TONWICK_PROCESSEND_H
#define TONWICK_PROCESSEND_H

// Ends the process with exit status `code`, once main's own objects (windows, the application
// object) are gone: standard output and error flushed, the libraries' exit-time teardown skipped.
[[noreturn]] void endProcess(int code);

#endif
