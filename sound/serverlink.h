#ifndef TONWICK_SERVERLINK_H
#define TONWICK_SERVERLINK_H

// A connection of our own to the sound server that Qt's PulseAudio plugin plays through
// (PulseAudio, or PipeWire's PulseAudio server), asked on this thread with a deadline. Qt's plugin
// waits for the server without one when it opens a stream, so a sound is started only once the
// server has just answered and has the sink.
#include <QByteArray>
#include <QString>

struct pa_context;
struct pa_mainloop;

struct ServerAnswer
{
    enum Result {
        Ready,        // the server answered and has the sink
        NoServer,     // no server to connect to, or the connection failed
        NotAnswering, // connected, but no answer before the deadline
        NoSuchSink,   // the server answered and has no sink of that name
    };
    Result result = NoServer;
    QString serverName;  // as the server gives it: "pulseaudio", "PulseAudio (on PipeWire 0.3.65)"
    QString why;         // libpulse's words for a failure
};

// The kind of sound server a sound goes through; each needs its own silence after a sound.
enum class ServerKind {
    Unknown,    // a server that named itself neither way, or one not asked yet
    PulseAudio, // PulseAudio itself
    PipeWire,   // PipeWire's PulseAudio server (pipewire-pulse)
    None,       // ALSA alone: no server
};

// The kind from a server's name ("pulseaudio", "PulseAudio (on PipeWire 0.3.65)").
ServerKind serverKind(const QString &serverName);

// The server for a person: "the sound server (PipeWire)", "ALSA, with no sound server".
QString serverText(ServerKind kind);

// One word or two for the log: "ready", "not answering".
QString resultText(ServerAnswer::Result result);

// Why no sound can start, for the warning box: `answer` did not come back Ready for the sink
// `device`, asked with a deadline of timeoutMs, from a server last known to be of `kind`.
QString failureText(const ServerAnswer &answer, ServerKind kind, const QString &device, int timeoutMs);

class ServerLink
{
public:
    ServerLink() = default;
    ~ServerLink();
    ServerLink(const ServerLink &) = delete;
    ServerLink &operator=(const ServerLink &) = delete;

    // Connects if need be (the connection is kept for the next time), then asks for the server's
    // name and for `sink`, waiting at most timeoutMs in all.
    ServerAnswer ask(const QByteArray &sink, int timeoutMs);

private:
    void drop();

    pa_mainloop *loop = nullptr;
    pa_context *context = nullptr;
};

#endif
