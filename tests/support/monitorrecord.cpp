// Records a source (a sink's monitor) as parec does, mono float32le at 40000 Hz on stdout, but
// never moved to another source when the default sink changes (a monitor stands in for the
// default source). With --passive it records as a level meter would: the stream does not keep
// the sink awake, so the server may suspend it while nothing plays; nothing arrives then, and the
// first samples after are the sound that woke it.
// Usage: tonwick_monitor_record SOURCE LATENCY_MS [--passive]
#include <pulse/pulseaudio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

pa_mainloop *loop = nullptr;
const char *source = nullptr;
bool passive = false;
pa_buffer_attr attributes;

void quit(int code)
{
    pa_mainloop_quit(loop, code);
}

bool writeAll(const void *data, size_t bytes)
{
    const char *p = static_cast<const char *>(data);
    while (bytes > 0) {
        const ssize_t n = write(STDOUT_FILENO, p, bytes);
        if (n <= 0)
            return false;
        p += n;
        bytes -= size_t(n);
    }
    return true;
}

void onRead(pa_stream *stream, size_t, void *)
{
    const void *data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &bytes) < 0) {
            std::fprintf(stderr, "pa_stream_peek: %s\n", pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
            quit(1);
            return;
        }
        if (bytes == 0)
            return;
        // A hole is time the source had nothing for: silence, so that later samples keep their place.
        const bool written = data ? writeAll(data, bytes) : writeAll(std::vector<char>(bytes, 0).data(), bytes);
        pa_stream_drop(stream);
        if (!written) {
            quit(0); // the reader has gone
            return;
        }
    }
}

void onStreamState(pa_stream *stream, void *)
{
    // Told on stderr, since on a suspended sink no sample would tell it.
    if (pa_stream_get_state(stream) == PA_STREAM_READY)
        std::fprintf(stderr, "recording\n");
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED) {
        std::fprintf(stderr, "recording %s failed: %s\n", source,
                     pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
        quit(1);
    }
}

void onContextState(pa_context *context, void *)
{
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        const pa_sample_spec format = {PA_SAMPLE_FLOAT32LE, 40000, 1};
        pa_proplist *properties = pa_proplist_new();
        // PipeWire's name for the same wish: a passive link does not keep the graph running.
        if (passive)
            pa_proplist_sets(properties, "node.passive", "true");
        pa_stream *stream = pa_stream_new_with_proplist(context, "monitor record", &format, nullptr, properties);
        pa_proplist_free(properties);
        pa_stream_set_state_callback(stream, onStreamState, nullptr);
        pa_stream_set_read_callback(stream, onRead, nullptr);
        const auto flags = pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY
                                             | (passive ? PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND : 0));
        if (pa_stream_connect_record(stream, source, &attributes, flags) < 0) {
            std::fprintf(stderr, "pa_stream_connect_record: %s\n", pa_strerror(pa_context_errno(context)));
            quit(1);
        }
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        std::fprintf(stderr, "the sound server: %s\n", pa_strerror(pa_context_errno(context)));
        quit(1);
        break;
    default:
        break;
    }
}

} // namespace

int main(int argc, char **argv)
{
    passive = argc == 4 && std::strcmp(argv[3], "--passive") == 0;
    if (argc != 3 && !passive) {
        std::fprintf(stderr, "usage: %s SOURCE LATENCY_MS [--passive]\n", argv[0]);
        return 2;
    }
    source = argv[1];
    attributes.maxlength = uint32_t(-1);
    attributes.fragsize = uint32_t(std::atoi(argv[2])) * 40 * 4; // 40 frames a ms, 4 bytes a frame
    attributes.tlength = attributes.prebuf = attributes.minreq = uint32_t(-1);
    loop = pa_mainloop_new();
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "tonwick monitor record");
    pa_context_set_state_callback(context, onContextState, nullptr);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        std::fprintf(stderr, "pa_context_connect: %s\n", pa_strerror(pa_context_errno(context)));
        return 1;
    }
    int code = 0;
    pa_mainloop_run(loop, &code);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return code;
}
