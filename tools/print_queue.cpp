// korvenda print N: the last N reports of LPT1 sent to the installation's print queue again
// (a page jammed, a printer that was off), each as one raw job, as they were printed.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/print_file.h"
#include "runtime/print_queue.h"
#include "runtime/settings.h"
#include "tools/commands.h"

namespace krv {

namespace fs = std::filesystem;

// The digit check and the six-character cap come before the conversion, so std::stoul cannot throw
// and the largest count is 999999. "007" gives 7; "000" is refused, though count has by then been
// set to 0.
bool parse_report_count(const std::string& text, std::size_t& count) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    count = std::stoul(text);
    return count > 0;
}

// On success, reports holds exactly count entries in the order printed_reports gave them. The verb
// only names the command in the error text.
bool last_reports(const fs::path& dir, std::size_t count, std::vector<std::string>& reports, const char* verb,
                  std::ostream& err) {
    std::string why;
    if (!printed_reports(dir / "LPT1", reports, why)) {
        err << "korvenda " << verb << ": " << why << "\n";
        return false;
    }
    if (count > reports.size()) {
        err << "korvenda " << verb << ": LPT1 holds " << reports.size()
            << (reports.size() == 1 ? " report" : " reports") << " that can be told apart, not " << count << "\n";
        return false;
    }
    // Drops from the front: with 5 reports and a count of 2, the first 3 go. The check above must
    // come first, or end() minus count would land before begin().
    reports.erase(reports.begin(), reports.end() - static_cast<std::ptrdiff_t>(count));
    return true;
}

// Nothing is sent until the queue name, the count and the queue's readiness have all passed.
// Returns 0 on success, 1 on failure.
int reprint_reports(const fs::path& dir, std::size_t count, std::ostream& out, std::ostream& err) {
    const std::string queue = print_queue_setting(dir);
    if (queue.empty()) {
        err << "korvenda print: no print queue is set; name one with \"print-queue = NAME\" in "
            << (dir / std::string(SETTINGS_FILE)).string() << " or in " << PRINT_QUEUE_VARIABLE << "\n";
        return 1;
    }
    std::vector<std::string> reports;
    if (!last_reports(dir, count, reports, "print", err)) return 1;
    std::string why;
    if (!print_queue_ready(queue, why)) {
        err << "korvenda print: " << why << "\n";
        return 1;
    }
    for (std::size_t i = 0; i < reports.size(); ++i) {
        // The first failure ends the run, and i is then the number already sent: failing at index
        // 2 of 5 reports "2 of 5". Those jobs are not withdrawn, so the same command run again
        // sends them twice.
        if (!send_raw_job(queue, "korvenda LPT1", reports[i], why)) {
            err << "korvenda print: " << why << "; " << i << " of " << reports.size() << " reports were sent\n";
            return 1;
        }
    }
    out << "korvenda print: " << reports.size() << (reports.size() == 1 ? " report" : " reports") << " sent to "
        << queue << "\n";
    return 0;
}

}  // namespace krv
