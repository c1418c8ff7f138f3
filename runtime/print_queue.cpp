// Print queues through libcups (see print_queue.h).
#include "runtime/print_queue.h"

#include <cups/cups.h>

namespace krv {

namespace {

// CUPS may give a null or empty text, so a fixed phrase stands in and the parentheses in the
// messages below are never empty.
std::string last_error() {
    const char* text = cupsLastErrorString();
    return text && *text ? text : "the print service does not answer";
}

}  // namespace

bool print_queue_ready(const std::string& queue, std::string& why) {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr);
    if (!dest) {
        why = "the print queue \"" + queue + "\" is not there (" + last_error() + ")";
        return false;
    }
    // An option the service does not report comes back null and counts as no objection: only an
    // explicit "false" or "5" makes the queue not ready.
    const char* accepting = cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
    const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
    bool ready = true;
    if (accepting && std::string_view(accepting) == "false") {
        why = "the print queue \"" + queue + "\" is not accepting jobs";
        ready = false;
    } else if (state && std::string_view(state) == "5") {  // IPP_PSTATE_STOPPED
        why = "the print queue \"" + queue + "\" is stopped";
        ready = false;
    }
    // accepting and state point into dest, so it is freed only after both comparisons.
    cupsFreeDests(1, dest);
    return ready;
}

bool send_raw_job(const std::string& queue, const std::string& title, std::string_view bytes, std::string& why) {
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), title.c_str(), 0, nullptr);
    if (job == 0) {
        why = "the print queue \"" + queue + "\" took no job (" + last_error() + ")";
        return false;
    }
    // The raw format keeps the report's line feeds and form feeds from being filtered; the final 1
    // marks this as the job's last document.
    bool sent = cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), job, title.c_str(), CUPS_FORMAT_RAW, 1) ==
                HTTP_STATUS_CONTINUE;
    if (sent && !bytes.empty())
        sent = cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.data(), bytes.size()) == HTTP_STATUS_CONTINUE;
    // Runs even after a failed start or write, and can only turn success into failure.
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str()) != IPP_STATUS_OK) sent = false;
    if (!sent) {
        // Built before the cancel, whose own request would replace the last error.
        why = "the job to the print queue \"" + queue + "\" failed (" + last_error() + ")";
        cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
    }
    return sent;
}

}  // namespace krv
