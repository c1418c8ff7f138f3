// KRVDEV01: the notice about forms for state-funded coverage. One screen, any key returns to
// the main menu; no files.
#include <string>

#include "runtime/form.h"
#include "runtime/screens.h"
#include "runtime/session.h"

namespace krv {

namespace {

void coverage_notice(Session& session) {
    // The title is laid over a full row of spaces, so the highlight runs across the whole row;
    // offset 27 puts its first character in column 28, as columns count from 1.
    std::string title_line(Terminal::COLUMNS, ' ');
    // Takes out as many spaces as the title has characters, which keeps the row at its full width.
    title_line.replace(27, PRODUCT_TITLE.size(), PRODUCT_TITLE);
    Form form;
    form.clear_first()
        .text(1, 1, title_line, HIGHLIGHT)
        .text(4, 5, "A special program to process forms for state funded coverage may be")
        .text(5, 5, "available for your state. If you have such a need, please inquire.")
        .text(6, 5, "If state processing is currently available, it will be provided at")
        .text(7, 5, "no charge to registered users. If your state requires special forms")
        .text(8, 5, "and they are not currently available, we will be happy to work with")
        .text(9, 5, "you to provide this processing.")
        .text(11, 5, "We regret that we cannot provide this special processing for other")
        .text(12, 5, "than governmental agencies or to other than registered users.")
        .text(16, 20, "PRESS ANY KEY TO CONTINUE");
    form.show(session.term);
    // The key is read but not looked at, so each one leads to the same transfer.
    accept_char(session.term, 16, 46);
    session.transfer("KRV01000");
}

}  // namespace

KRV_PROGRAM("KRVDEV01", coverage_notice, Use::looking);

}  // namespace krv
