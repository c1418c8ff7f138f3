// Print queues through libcups (see print_queue.h).
#include "runtime/print_queue.h"

#include <cups/cups.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "runtime/shared_library.h"

namespace krv {

namespace {

// The functions of libcups that the print queues use, found when a queue is first used.
struct Cups {
    decltype(&::cupsSetServer) cupsSetServer;
    decltype(&::cupsServer) cupsServer;
    decltype(&::ippPort) ippPort;
    decltype(&::cupsEncryption) cupsEncryption;
    decltype(&::httpConnect2) httpConnect2;
    decltype(&::httpSetTimeout) httpSetTimeout;
    decltype(&::httpClose) httpClose;
    decltype(&::cupsLastErrorString) cupsLastErrorString;
    decltype(&::ippNewRequest) ippNewRequest;
    decltype(&::httpAssembleURIf) httpAssembleURIf;
    decltype(&::ippAddString) ippAddString;
    decltype(&::ippAddStrings) ippAddStrings;
    decltype(&::cupsUser) cupsUser;
    decltype(&::cupsDoRequest) cupsDoRequest;
    decltype(&::ippGetStatusCode) ippGetStatusCode;
    decltype(&::ippFindAttribute) ippFindAttribute;
    decltype(&::ippGetBoolean) ippGetBoolean;
    decltype(&::ippGetInteger) ippGetInteger;
    decltype(&::ippDelete) ippDelete;
    decltype(&::cupsStartDocument) cupsStartDocument;
    decltype(&::cupsWriteRequestData) cupsWriteRequestData;
    decltype(&::cupsFinishDocument) cupsFinishDocument;
    decltype(&::cupsCancelJob2) cupsCancelJob2;
};

// nullptr, with why set, when libcups cannot be loaded.
const Cups* load_cups(std::string& why) {
    static SharedLibrary library(KORVENDA_CUPS_LIBRARY);
    static Cups api{};
#define KRV_FIND(name) library.find(#name, api.name, why)
    const bool found = KRV_FIND(cupsSetServer) && KRV_FIND(cupsServer) && KRV_FIND(ippPort) &&
                       KRV_FIND(cupsEncryption) && KRV_FIND(httpConnect2) && KRV_FIND(httpSetTimeout) &&
                       KRV_FIND(httpClose) && KRV_FIND(cupsLastErrorString) && KRV_FIND(ippNewRequest) &&
                       KRV_FIND(httpAssembleURIf) && KRV_FIND(ippAddString) && KRV_FIND(ippAddStrings) &&
                       KRV_FIND(cupsUser) && KRV_FIND(cupsDoRequest) && KRV_FIND(ippGetStatusCode) &&
                       KRV_FIND(ippFindAttribute) && KRV_FIND(ippGetBoolean) && KRV_FIND(ippGetInteger) &&
                       KRV_FIND(ippDelete) && KRV_FIND(cupsStartDocument) && KRV_FIND(cupsWriteRequestData) &&
                       KRV_FIND(cupsFinishDocument) && KRV_FIND(cupsCancelJob2);
#undef KRV_FIND
    return found ? &api : nullptr;
}

// libcups, once the first connection has loaded it: every call below comes after a connection.
const Cups* api = nullptr;

using Clock = std::chrono::steady_clock;

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// One connection to the print service, for the calls of one question or one job. Every wait
// on it comes back at short intervals to look at the time limit and at give_up.
class ServiceCall {
public:
    ServiceCall(const PrintQueue& queue, const GiveUp& give_up)
        : limit_(std::max(1, queue.timeout_seconds)),
          deadline_(Clock::now() + std::chrono::seconds(limit_)),
          give_up_(give_up) {}
    ~ServiceCall() {
        if (http_) api->httpClose(http_);
    }
    ServiceCall(const ServiceCall&) = delete;
    ServiceCall& operator=(const ServiceCall&) = delete;

    // Connects to the service that CUPS_SERVER (or the client's configuration) names. A service
    // that is slow to take the connection is tried again in short attempts until the limit.
    bool connect(std::string& why) {
        if (!api && !(api = load_cups(why))) return false;
        api->cupsSetServer(nullptr);  // CUPS_SERVER as it is now
        const char* server = api->cupsServer();
        for (;;) {
            const auto attempt = std::min<Clock::duration>(std::chrono::milliseconds(500), deadline_ - Clock::now());
            const auto started = Clock::now();
            const int msec = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(attempt).count());
            http_ = api->httpConnect2(server, api->ippPort(), nullptr, AF_UNSPEC, api->cupsEncryption(), 1,
                                      std::max(msec, 1), nullptr);
            if (http_) break;
            if (Clock::now() - started < attempt) {
                why = "the print service at " + std::string(server) + " cannot be reached";
                return false;
            }
            if (stopped()) return why = failure(), false;
        }
        api->httpSetTimeout(http_, 0.1, keep_waiting, this);
        return true;
    }

    http_t* http() const { return http_; }

    // Why a call on the connection failed: it was given up, it ran out of time, or what the
    // service answered.
    std::string failure() const {
        if (gave_up_) return "the wait for the print service was given up";
        if (timed_out_) return "the print service did not answer within " + std::to_string(limit_) + " s";
        const char* text = api->cupsLastErrorString();
        return text && *text ? text : "the print service does not answer";
    }
    bool answered() const { return !gave_up_ && !timed_out_; }

private:
    bool stopped() {
        if (give_up_ && give_up_()) gave_up_ = true;
        if (Clock::now() >= deadline_) timed_out_ = true;
        return gave_up_ || timed_out_;
    }
    static int keep_waiting(http_t*, void* self) { return static_cast<ServiceCall*>(self)->stopped() ? 0 : 1; }

    int limit_;
    Clock::time_point deadline_;
    const GiveUp& give_up_;
    http_t* http_ = nullptr;
    bool gave_up_ = false;
    bool timed_out_ = false;
};

// A request about the queue. The requests are made here rather than by the client library's
// calls that take a queue's name: those look the queue up first on connections of their own,
// which have no time limit.
ipp_t* queue_request(ipp_op_t operation, const std::string& name) {
    ipp_t* request = api->ippNewRequest(operation);
    char uri[HTTP_MAX_URI];
    api->httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", api->ippPort(),
                          "/printers/%s", name.c_str());
    api->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    api->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, api->cupsUser());
    return request;
}

std::string resource_of(const std::string& name) { return "/printers/" + name; }

bool failed(ipp_t* response) { return !response || api->ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING; }

}  // namespace

QueueAnswer print_queue_ready(const PrintQueue& queue, const GiveUp& give_up) {
    QueueAnswer answer;
    ServiceCall call(queue, give_up);
    if (!call.connect(answer.why)) return answer;
    ipp_t* request = queue_request(IPP_OP_GET_PRINTER_ATTRIBUTES, queue.name);
    static const char* const wanted[] = {"printer-state", "printer-is-accepting-jobs"};
    api->ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
    ipp_t* response = api->cupsDoRequest(call.http(), request, "/");
    if (failed(response)) {
        if (!call.answered() || !response)
            answer.why = call.failure();
        else if (api->ippGetStatusCode(response) == IPP_STATUS_ERROR_NOT_FOUND)
            answer.why = "the print queue " + quoted(queue.name) + " is not there";
        else
            answer.why = "the print queue " + quoted(queue.name) + ": " + call.failure();
        api->ippDelete(response);
        return answer;
    }
    ipp_attribute_t* accepting = api->ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    ipp_attribute_t* state = api->ippFindAttribute(response, "printer-state", IPP_TAG_ENUM);
    answer.ok = !accepting || api->ippGetBoolean(accepting, 0);
    answer.paused = state && api->ippGetInteger(state, 0) == IPP_PSTATE_STOPPED;
    if (!answer.ok) answer.why = "the print queue " + quoted(queue.name) + " is not accepting jobs";
    api->ippDelete(response);
    return answer;
}

QueueAnswer send_job(const PrintQueue& queue, const std::string& title, std::string_view bytes, const GiveUp& give_up) {
    QueueAnswer answer;
    ServiceCall call(queue, give_up);
    if (!call.connect(answer.why)) return answer;
    const std::string raw = queue.raw ? with_crlf_line_ends(bytes) : std::string();
    if (queue.raw) bytes = raw;
    const char* name = queue.name.c_str();
    ipp_t* request = queue_request(IPP_OP_CREATE_JOB, queue.name);
    api->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
    ipp_t* created = api->cupsDoRequest(call.http(), request, resource_of(queue.name).c_str());
    ipp_attribute_t* id = failed(created) ? nullptr : api->ippFindAttribute(created, "job-id", IPP_TAG_INTEGER);
    const int job = id ? api->ippGetInteger(id, 0) : 0;
    api->ippDelete(created);
    if (job == 0) {
        answer.why = "the print queue " + quoted(queue.name) + " took no job (" + call.failure() + ")";
        return answer;
    }
    const char* format = queue.raw ? CUPS_FORMAT_RAW : CUPS_FORMAT_TEXT;
    answer.ok = api->cupsStartDocument(call.http(), name, job, title.c_str(), format, 1) == HTTP_STATUS_CONTINUE;
    if (answer.ok && !bytes.empty())
        answer.ok = api->cupsWriteRequestData(call.http(), bytes.data(), bytes.size()) == HTTP_STATUS_CONTINUE;
    if (api->cupsFinishDocument(call.http(), name) != IPP_STATUS_OK) answer.ok = false;
    if (!answer.ok) {
        answer.why = "the job to the print queue " + quoted(queue.name) + " failed (" + call.failure() + ")";
        // A service that answers takes the half job back; one that does not is not asked again.
        if (call.answered()) api->cupsCancelJob2(call.http(), name, job, 0);
    }
    return answer;
}

std::string with_crlf_line_ends(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 32);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out += '\r';
        out += bytes[i];
    }
    return out;
}

}  // namespace krv
