#pragma once
// A print queue of the system's print service (CUPS), which an installation may name in its
// settings (runtime/settings.h) so that every report also reaches a real printer. The queue's
// name goes to the print service as data, never through a shell.
//
// Every call to the print service has a time limit: a service that does not answer is a
// failure once the limit has passed, and a caller may give up sooner (Esc on the screen).
#include <functional>
#include <string>
#include <string_view>

namespace krv {

// How an installation's reports go to its print queue.
struct PrintQueue {
    std::string name = {};     // empty: the reports go to LPT1 only
    bool raw = false;          // the bytes as they are, lines ended CR LF (a real line printer);
                               // otherwise plain text that the service lays out for its printer
    int timeout_seconds = 10;  // the longest any call to the print service may wait
};

// Asked again and again while a call to the print service waits; true gives the call up.
using GiveUp = std::function<bool()>;

// What the print service said.
struct QueueAnswer {
    bool ok = false;
    bool paused = false;  // the queue is stopped: a job waits in it until the queue is resumed
    std::string why;      // when not ok: why, in a few words
};

// Whether the queue is there and accepting jobs. A stopped (paused) queue that accepts jobs is
// ready: it holds what it is sent, as lp's jobs wait in it.
QueueAnswer print_queue_ready(const PrintQueue& queue, const GiveUp& give_up = {});

// Sends the bytes as one job titled `title`: text/plain, or raw with its lines ended CR LF.
// Not ok when the service did not take the whole job (the job is then cancelled).
QueueAnswer send_job(const PrintQueue& queue, const std::string& title, std::string_view bytes,
                     const GiveUp& give_up = {});

// A print stream's line feeds as CR LF (a carriage return already before one is kept).
std::string with_crlf_line_ends(std::string_view bytes);

}  // namespace krv
