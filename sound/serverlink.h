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

// "PipeWire" or "PulseAudio" from a server's name; empty for a name that is neither.
QString serverKind(const QString &serverName);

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
