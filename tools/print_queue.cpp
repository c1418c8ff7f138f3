// korvenda print N: the last N reports of LPT1 sent to the installation's print queue again
// (a page jammed, a printer that was off), each as one job titled with its report's name, as
// they were printed.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/log.h"
#include "runtime/print_file.h"
#include "runtime/print_queue.h"
#include "runtime/settings.h"
#include "tools/commands.h"

namespace krv {

namespace fs = std::filesystem;

// Six digits at most keep std::stoul from throwing, and the digit check refuses signs and spaces.
// "007" gives 7; "0" is refused, though count has been set to 0 by then, so use count only after
// true.
bool parse_report_count(const std::string& text, std::size_t& count) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    count = std::stoul(text);
    return count > 0;
}

// On false the reason is already in err, so callers just return 1. titles may be null; otherwise
// it must come back from printed_reports with one entry per report.
bool last_reports(const fs::path& dir, std::size_t count, std::vector<std::string>& reports, const char* verb,
                  std::ostream& err, std::vector<std::string>* titles) {
    std::string why;
    if (!printed_reports(dir / "LPT1", reports, why, titles)) {
        err << "korvenda " << verb << ": " << why << "\n";
        return false;
    }
    // Too large a count is refused, not lowered; this also keeps the erase below from reaching
    // before begin().
    if (count > reports.size()) {
        err << "korvenda " << verb << ": LPT1 holds " << reports.size()
            << (reports.size() == 1 ? " report" : " reports") << " that can be told apart, not " << count << "\n";
        return false;
    }
    // Drops the oldest from the front: of 5 reports with count 2, the first 3 go.
    reports.erase(reports.begin(), reports.end() - static_cast<std::ptrdiff_t>(count));
    // The same cut, so that titles[i] still belongs to reports[i].
    if (titles) titles->erase(titles->begin(), titles->end() - static_cast<std::ptrdiff_t>(count));
    return true;
}

int reprint_reports(const fs::path& dir, std::size_t count, std::ostream& out, std::ostream& err) {
    const PrintQueue queue = print_queue_settings(dir);
    if (queue.name.empty()) {
        err << "korvenda print: no print queue is set; name one with \"print-queue = NAME\" in "
            << (dir / std::string(SETTINGS_FILE)).string() << " or in " << PRINT_QUEUE_VARIABLE << "\n";
        return 1;
    }
    std::vector<std::string> reports, titles;
    if (!last_reports(dir, count, reports, "print", err, &titles)) return 1;
    auto failed = [&](const std::string& why) {
        log_event(dir, "print", LogLevel::warning, why);
        err << "korvenda print: " << why << "\n";
        return 1;
    };
    // Asked before the first job, so a queue that is not ready gets none. A paused queue can still
    // be ok.
    const QueueAnswer ready = print_queue_ready(queue);
    if (!ready.ok) return failed(ready.why);
    // Stops at the first failure, when i equals the jobs already sent: if the third of 5 fails,
    // the message says 2 of 5. Those are not withdrawn, so repeating the command sends them again.
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const QueueAnswer sent = send_job(queue, titles[i], reports[i]);
        if (!sent.ok)
            return failed(sent.why + "; " + std::to_string(i) + " of " + std::to_string(reports.size()) +
                          " reports were sent");
    }
    out << "korvenda print: " << reports.size() << (reports.size() == 1 ? " report" : " reports") << " sent to "
        << queue.name << "\n";
    if (ready.paused)
        out << "korvenda print: the print queue " << queue.name
            << " is paused; the reports wait in it until it is resumed (cupsenable " << queue.name << ")\n";
    return 0;
}

}  // namespace krv
