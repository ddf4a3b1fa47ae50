// Our own connection to the sound server, asked with a deadline on this thread.
#include "sound/serverlink.h"

#include <QDeadlineTimer>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

#include <algorithm>

namespace {

// Asks the sound server for its name and for one sink, and puts the outcome into words. ask()
// connects or reuses the kept connection, then turns libpulse's loop by hand through iterate(), so
// the callbacks run on the calling thread and need no lock. They leave their answers in a Pending
// on ask()'s stack, and one deadline covers connecting and asking together. A failure to connect
// or to answer goes through drop(), so the next ask() starts afresh; a missing sink keeps the
// connection.
struct Pending
{
    bool serverDone = false;
    bool sinkDone = false;
    bool sinkFound = false;
    QString serverName;
};

void onServerInfo(pa_context *, const pa_server_info *info, void *userdata)
{
    auto *pending = static_cast<Pending *>(userdata);
    // Null on failure: the name stays empty, which serverKind() reads as Unknown, but the question
    // still counts as done so that ask() stops waiting.
    if (info)
        pending->serverName = QString::fromUtf8(info->server_name);
    pending->serverDone = true;
}

void onSinkInfo(pa_context *, const pa_sink_info *info, int eol, void *userdata)
{
    auto *pending = static_cast<Pending *>(userdata);
    // A sink that exists brings two calls, the entry with eol 0 and then the end of the list, so
    // finding it does not yet finish the question.
    if (eol == 0 && info)
        pending->sinkFound = true;
    else
        pending->sinkDone = true; // the end of the list, or an error such as "No such entity"
}

// Runs the loop once, waiting at most until the deadline; false once it has passed.
bool iterate(pa_mainloop *loop, const QDeadlineTimer &deadline)
{
    const qint64 left = deadline.remainingTime();
    if (left <= 0)
        return false;
    // The loop takes microseconds: 2500 ms left is cut to 1000 and passed as 1000000, which also
    // keeps a long wait within an int. ask() calls again until it has its answer, so a slice may
    // end without news.
    if (pa_mainloop_prepare(loop, int(std::min<qint64>(left, 1000)) * 1000) < 0)
        return false;
    if (pa_mainloop_poll(loop) < 0)
        return false;
    pa_mainloop_dispatch(loop);
    return true;
}

} // namespace

ServerKind serverKind(const QString &serverName)
{
    // Tested first, because "PulseAudio (on PipeWire 0.3.65)" holds both names.
    if (serverName.contains("PipeWire", Qt::CaseInsensitive))
        return ServerKind::PipeWire;
    if (serverName.contains("pulseaudio", Qt::CaseInsensitive))
        return ServerKind::PulseAudio;
    return ServerKind::Unknown;
}

QString serverText(ServerKind kind)
{
    switch (kind) {
    case ServerKind::PulseAudio:
        return "the sound server (PulseAudio)";
    case ServerKind::PipeWire:
        return "the sound server (PipeWire)";
    case ServerKind::None:
        return "ALSA, with no sound server";
    case ServerKind::Unknown:
        break;
    }
    return "the sound server (PulseAudio or PipeWire)";
}

QString resultText(ServerAnswer::Result result)
{
    switch (result) {
    case ServerAnswer::Ready:
        return "ready";
    case ServerAnswer::NoServer:
        return "no server";
    case ServerAnswer::NotAnswering:
        return "not answering";
    case ServerAnswer::NoSuchSink:
        return "no such sink";
    }
    return "unknown answer";
}

QString failureText(const ServerAnswer &answer, ServerKind kind, const QString &device, int timeoutMs)
{
    // Kept for None and Unknown, which have no name to give.
    QString who = "the sound server";
    if (kind == ServerKind::PulseAudio)
        who = "PulseAudio";
    else if (kind == ServerKind::PipeWire)
        who = "PipeWire";
    switch (answer.result) {
    case ServerAnswer::NoServer:
        return "no sound server answered (" + answer.why + ")";
    case ServerAnswer::NotAnswering:
        return who + QString(" did not answer within %1 s").arg(timeoutMs / 1000);
    case ServerAnswer::NoSuchSink:
        return who + " has no output device \"" + device + "\" any more";
    case ServerAnswer::Ready:
        break;
    }
    return QString();
}

ServerLink::~ServerLink()
{
    drop();
}

void ServerLink::drop()
{
    // The context works through the loop's API, so it goes first. Nulling both lets drop() run
    // again, as it does in the destructor after a failed ask().
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
    if (loop) {
        pa_mainloop_free(loop);
        loop = nullptr;
    }
}

ServerAnswer ServerLink::ask(const QByteArray &sink, int timeoutMs)
{
    ServerAnswer answer;
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    // A connection that failed since (the server restarted) is made again.
    if (context && pa_context_get_state(context) != PA_CONTEXT_READY)
        drop();
    if (!context) {
        loop = pa_mainloop_new();
        context = loop ? pa_context_new(pa_mainloop_get_api(loop), "Tonwick") : nullptr;
        // No autospawn: a missing server is reported, not started. The reason for a failure is
        // read before drop() lets go of the context.
        if (!context || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            answer.why = context ? QString::fromUtf8(pa_strerror(pa_context_errno(context))) : "out of memory";
            drop();
            return answer;
        }
    }
    // Goes on to the questions only when the context is ready; a failed or ended one returns
    // NoServer, the result answer began with.
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            answer.why = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
            drop();
            return answer;
        }
        if (!iterate(loop, deadline)) {
            answer.result = ServerAnswer::NotAnswering;
            answer.why = "no answer to the connection";
            drop();
            return answer;
        }
    }

    // Both questions at once: one round trip.
    Pending pending;
    pa_operation *server = pa_context_get_server_info(context, onServerInfo, &pending);
    pa_operation *device = pa_context_get_sink_info_by_name(context, sink.constData(), onSinkInfo, &pending);
    // A question that could not even be sent gives a null operation, and the wait is skipped.
    bool answered = server && device;
    while (answered && !(pending.serverDone && pending.sinkDone)) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) || !iterate(loop, deadline))
            answered = false;
    }
    for (pa_operation *operation : {server, device}) {
        if (!operation)
            continue;
        // pending ends with this call, so a question still running must be cancelled, or a later
        // callback would write to a dead stack frame.
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    if (!answered) {
        const bool lost = !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
        answer.result = lost ? ServerAnswer::NoServer : ServerAnswer::NotAnswering;
        answer.why = lost ? QString::fromUtf8(pa_strerror(pa_context_errno(context))) : "no answer to a question";
        // A connection left with questions unanswered is of no more use.
        drop();
        return answer;
    }
    answer.serverName = pending.serverName;
    answer.result = pending.sinkFound ? ServerAnswer::Ready : ServerAnswer::NoSuchSink;
    return answer;
}
