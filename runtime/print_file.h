#pragma once
// The print file "LPT1": opened for append, written the way a line printer is driven.
//
// write_after(n, text): n line feeds, then text without its trailing spaces.
// write_before(n, text): text without its trailing spaces, then n line feeds.
// write_after_page(text): a form feed, then text.
// Right after open() and right after a form feed (with no text after it), the first line feed
// of the next write_after is dropped (the paper already stands at the start of that line); any
// write ends that state. close() adds a final line feed when the stream ends in text, so a
// report that ends with a blank line and a page eject ends "\n\f".
//
// open() creates a missing LPT1 (not through a symbolic link, which may name a device that is
// not there: "35"); a file without any write permission bit gives "37", even for root; a
// named pipe that nobody reads gives "30" at once instead of waiting. Destroying an open print
// file closes it. Open, every write and close pass the fault point (runtime/fault_point.h).
//
// LPT1 stays the archive of every report printed. An installation that names a print queue of
// the system's print service (runtime/settings.h) also gets each report, when it is closed, as
// one job on that queue titled with the report's name; a job the service does not take (or
// that is given up while the service does not answer) makes the close give "30", with why in
// queue_failure() (the report is in LPT1 all the same). Where LPT1 is a plain file, each open
// notes where its report starts in LPT1.REPORTS beside it (a line of the byte offset, a space
// and the report's title), so that the reports can be told apart again (printed_reports).
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/print_queue.h"
#include "runtime/status.h"

namespace krv {

// Where a report goes besides LPT1, and how.
struct PrintJob {
    PrintQueue queue = {};     // the installation's print queue (no name: LPT1 only)
    std::string title = {};    // the report's name ("AGING REPORT"): its job's title, and its line in LPT1.REPORTS
    std::string program = {};  // the program printing, which the log names when its job fails
    GiveUp give_up = {};       // asked while the close waits for the print service: true gives the job up
};

class PrintFile {
public:
    explicit PrintFile(std::filesystem::path path, PrintJob job = {});
    ~PrintFile();
    PrintFile(const PrintFile&) = delete;
    PrintFile& operator=(const PrintFile&) = delete;

    Status open();
    Status write_after(int lines, std::string_view text);
    Status write_before(int lines, std::string_view text);
    Status write_after_page(std::string_view text);
    Status eject() { return write_after_page(""); }
    Status close();

    // The first write that failed since open() ("00" when none did), so that a report can be
    // written line after line and checked once.
    Status first_failure() const { return first_failure_; }

    std::string name() const { return path_.filename().string(); }

    // Why the last close's job did not reach the print queue; empty when it did (or none was due).
    const std::string& queue_failure() const { return queue_failure_; }

private:
    Status refused_write() const;  // "42" when not open, or a failure injected by a test
    Status noted(Status s) {
        if (!s.ok() && first_failure_.ok()) first_failure_ = s;
        return s;
    }
    struct Impl;
    std::filesystem::path path_;
    PrintJob job_;
    std::string queue_failure_;
    std::unique_ptr<Impl> impl_;
    Status first_failure_;
};

// The printer test: 0x90 (selected, not busy) when the file can be opened for writing (or, being
// missing, created), 0x08 (I/O error) otherwise. A file without any write permission bit counts
// as not ready even for root; so does a named pipe that nobody reads, and a symbolic link to a
// device that is not there, and a plain file that another report (another terminal's) is
// printing to: a report holds the file from open to close.
int printer_status(const std::filesystem::path& path);
// The same, and with a print queue named, that queue must be there and accepting jobs too (a
// paused one holds the jobs, and counts as ready). When not ready, why says why in a few words
// (when ready, it says that the queue is paused, or is empty); give_up is asked while the print
// service is slow to answer.
int printer_status(const std::filesystem::path& path, const PrintQueue& queue, std::string& why,
                   const GiveUp& give_up = {});

// The file beside LPT1 that notes where each report starts.
std::filesystem::path report_index_of(const std::filesystem::path& print_file);

// The reports printed to a plain-file LPT1 that can be told apart (those since its report index
// began), oldest first, each as its bytes (and, when asked, its title: "LPT1" where the index
// gives none). False with why set when LPT1 cannot be read or its index does not fit it.
bool printed_reports(const std::filesystem::path& print_file, std::vector<std::string>& reports, std::string& why,
                     std::vector<std::string>* titles = nullptr);
inline constexpr int PRINTER_READY = 0x90;
inline constexpr int PRINTER_NOT_READY = 0x08;

}  // namespace krv
