#pragma once
// The chart screen of the programs that work on one account: the chart entered is a patient's,
// and the account is the one the patient is billed to.
#include <string>
#include <string_view>

#include "runtime/form.h"
#include "runtime/session.h"

namespace krv {

struct AccountChoice {
    enum Result {
        account,  // chart: the account's chart; patient: the patient entered
        again,    // the chart was refused and the user told so: ask again
        leave,    // Esc
        ended,    // a file failure was reported and the run ends
    };
    Result result = leave;
    std::string chart;
};

// Draws nothing itself but the prompt "CHART NUMBER: " at (line, column) and its entry field;
// the caller has drawn the rest of the screen. 000000 and 999999 get "INVALID CHART NUMBER",
// a chart not on file the chart-does-not-exist message.
AccountChoice ask_account_chart(Session& session, int line, int column);

}  // namespace krv
