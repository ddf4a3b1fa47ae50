#ifndef TONWICK_TEST_NOSOUNDSYSTEM_H
#define TONWICK_TEST_NOSOUNDSYSTEM_H

// A machine with neither a sound server nor a sound card, whatever this one has: points this
// process at a server socket nobody listens on (an explicit address also keeps the client library
// from starting a server of its own), and ALSA at a configuration whose only device is a card that
// does not exist. Call it before the application object loads the audio plugin. Header-only.
#include <QByteArray>
#include <QString>

#include <cstdio>

#include "tests/support/lazytemporarydir.h"
#include "tests/support/wavfixture.h"

// The socket and the configuration live in folder, which must outlive the application. Whether
// the configuration could be written; if not, what to check is printed on stderr.
inline bool cutOffSoundSystem(const LazyTemporaryDir &folder)
{
    const QString alsaConfig = folder.filePath("asound.conf");
    if (!folder.isValid() || !writeFile(alsaConfig, "pcm.!default { type hw card 99 }\n")) {
        std::fprintf(stderr, "cannot write %s: check /tmp\n", qPrintable(alsaConfig));
        return false;
    }
    qputenv("PULSE_SERVER", ("unix:" + folder.filePath("no-server-here")).toLocal8Bit());
    qputenv("ALSA_CONFIG_PATH", alsaConfig.toLocal8Bit());
    return true;
}

#endif
