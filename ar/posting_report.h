#pragma once
// The posting run's report on LPT1, "ACCOUNTS RECEIVABLE POSTING REPORT": a page heading with the
// posting date, a detail line per transaction, the totals section; a run that fails says so.
#include <cstddef>
#include <string>
#include <string_view>

#include "data/records.h"
#include "runtime/print_file.h"
#include "runtime/report.h"
#include "runtime/session.h"

namespace krv::posting {

inline constexpr std::string_view POSTING_REPORT_TITLE = "ACCOUNTS RECEIVABLE POSTING REPORT";

class PostingReport {
public:
    PostingReport(Session& session, PrintFile& printer);

    void detail(const Transaction& t);
    // A transaction that found no free sequence: its line, and why it is not posted.
    void not_posted(const Transaction& t);
    // The totals section; `not_posted` transactions are kept for a run after the next close.
    void totals(const FileTotals& totals, std::size_t not_posted);
    // A run that ends on an error rolls every change back: what it printed must not pass for a
    // posting on paper.
    void run_failed();

    // The first hard error of a print operation ("00" when there was none).
    Status failure() { return report_.printer().first_failure(); }

private:
    void heading();
    void total_line(int advance, std::string_view label, const std::int64_t* total);

    Session& session_;
    Report report_;
    std::string posting_date_;
    std::string line_;  // the detail line being built, kept from one line to the next
};

}  // namespace krv::posting
