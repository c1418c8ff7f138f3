#pragma once
// A print queue of the system's print service (CUPS), which an installation may name in its
// settings (runtime/settings.h) so that every report also reaches a real printer. The queue's
// name goes to the print service as data, never through a shell.
#include <string>
#include <string_view>

namespace krv {

// True when the queue is there, accepting jobs and not stopped (a printer that is off or
// missing stops its queue); otherwise false with why set.
bool print_queue_ready(const std::string& queue, std::string& why);

// Sends bytes as one raw job (the printer gets them as they are) titled `title`. False with why
// set when the service did not take the whole job.
bool send_raw_job(const std::string& queue, const std::string& title, std::string_view bytes, std::string& why);

}  // namespace krv
