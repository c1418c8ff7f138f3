// Print queues through libcups (see print_queue.h).
#include "runtime/print_queue.h"

#include <cups/cups.h>

#include "runtime/shared_library.h"

namespace krv {

namespace {

// The functions of libcups that the print queues use, found when a queue is first used.
struct Cups {
    decltype(&::cupsLastErrorString) cupsLastErrorString;
    decltype(&::cupsGetNamedDest) cupsGetNamedDest;
    decltype(&::cupsGetOption) cupsGetOption;
    decltype(&::cupsFreeDests) cupsFreeDests;
    decltype(&::cupsCreateJob) cupsCreateJob;
    decltype(&::cupsStartDocument) cupsStartDocument;
    decltype(&::cupsWriteRequestData) cupsWriteRequestData;
    decltype(&::cupsFinishDocument) cupsFinishDocument;
    decltype(&::cupsCancelJob2) cupsCancelJob2;
};

// nullptr, with why set, when libcups cannot be loaded.
const Cups* cups(std::string& why) {
    static SharedLibrary library(KORVENDA_CUPS_LIBRARY);
    static Cups api{};
#define KRV_FIND(name) library.find(#name, api.name, why)
    const bool found = KRV_FIND(cupsLastErrorString) && KRV_FIND(cupsGetNamedDest) && KRV_FIND(cupsGetOption) &&
                       KRV_FIND(cupsFreeDests) && KRV_FIND(cupsCreateJob) && KRV_FIND(cupsStartDocument) &&
                       KRV_FIND(cupsWriteRequestData) && KRV_FIND(cupsFinishDocument) && KRV_FIND(cupsCancelJob2);
#undef KRV_FIND
    return found ? &api : nullptr;
}

std::string last_error(const Cups& cups) {
    const char* text = cups.cupsLastErrorString();
    return text && *text ? text : "the print service does not answer";
}

}  // namespace

bool print_queue_ready(const std::string& queue, std::string& why) {
    const Cups* api = cups(why);
    if (!api) return false;
    const Cups& c = *api;
    cups_dest_t* dest = c.cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr);
    if (!dest) {
        why = "the print queue \"" + queue + "\" is not there (" + last_error(c) + ")";
        return false;
    }
    const char* accepting = c.cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
    const char* state = c.cupsGetOption("printer-state", dest->num_options, dest->options);
    bool ready = true;
    if (accepting && std::string_view(accepting) == "false") {
        why = "the print queue \"" + queue + "\" is not accepting jobs";
        ready = false;
    } else if (state && std::string_view(state) == "5") {  // IPP_PSTATE_STOPPED
        why = "the print queue \"" + queue + "\" is stopped";
        ready = false;
    }
    c.cupsFreeDests(1, dest);
    return ready;
}

bool send_raw_job(const std::string& queue, const std::string& title, std::string_view bytes, std::string& why) {
    const Cups* api = cups(why);
    if (!api) return false;
    const Cups& c = *api;
    const int job = c.cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), title.c_str(), 0, nullptr);
    if (job == 0) {
        why = "the print queue \"" + queue + "\" took no job (" + last_error(c) + ")";
        return false;
    }
    bool sent = c.cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), job, title.c_str(), CUPS_FORMAT_RAW, 1) ==
                HTTP_STATUS_CONTINUE;
    if (sent && !bytes.empty())
        sent = c.cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.data(), bytes.size()) == HTTP_STATUS_CONTINUE;
    if (c.cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str()) != IPP_STATUS_OK) sent = false;
    if (!sent) {
        why = "the job to the print queue \"" + queue + "\" failed (" + last_error(c) + ")";
        c.cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
    }
    return sent;
}

}  // namespace krv
