#pragma once
// One dental claim (the attending dentist's statement) as the insurance statement entry keeps
// it in memory: every item held as the text of its screen field, at its full length, so that
// the form image and the saved records are built from it position by position.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace krv {

// Text cut or filled with spaces to n characters.
inline std::string fit(std::string_view text, std::size_t n) {
    std::string out(text.substr(0, text.size() < n ? text.size() : n));
    out.resize(n, ' ');
    return out;
}
inline bool is_blank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

// Four relationship boxes (self, spouse, child, other) or two sex boxes (M, F): "X" or space.
enum Relation { self = 0, spouse = 1, child = 2, other = 3 };

inline constexpr int SERVICE_LINES = 20;
inline constexpr std::int64_t LINE_FEE_LIMIT = 999999;    // 9,999.99
inline constexpr std::int64_t TOTAL_FEE_LIMIT = 9999999;  // 99,999.99

struct ServiceLine {
    std::string tooth = fit("", 2);
    std::string surface = fit("", 4);
    std::string description = fit("", 25);
    std::string procedure = fit("", 5);
    std::int64_t fee = 0;         // cents
    std::string date = "000000";  // month, day, year as keyed
    bool has_date() const { return date != "000000"; }
};

// The items of the primary plan and of the other plan as gathered, kept for the
// co-insurance statement, which exchanges the two plans.
struct PlanCopies {
    int secondary_company = 0;  // 0: no second carrier
    std::string primary_carrier_name = fit("", 30);
    std::string primary_carrier_city = fit("", 30);  // carrier line 3
    std::string secondary_name = fit("", 30);
    std::string secondary_address = fit("", 30);
    std::string secondary_city = fit("", 30);
    std::string secondary_group = fit("", 12);
    // the other plan's subscriber when an insured person's record supplied him
    std::string other_address = fit("", 40);
    std::string other_city = fit("", 40);
};

struct Claim {
    // part 1: header and patient block
    std::string estimate = " ", actual = " ";
    std::array<std::string, 3> carrier{fit("", 40), fit("", 40), fit("", 40)};
    std::string patient_name = fit("", 25);
    std::string relation = fit("", 4);  // self, spouse, child, other
    std::string sex = fit("", 2);       // M, F
    std::string birth = "000000";       // YYMMDD
    std::string school = fit("", 20);
    std::string subscriber_name = fit("", 27);
    std::string subscriber_address = fit("", 40);
    std::string subscriber_city = fit("", 40);
    std::string subscriber_ssn = "000000000";
    std::string subscriber_birth = "000000";
    std::string group = fit("", 12);
    std::string employer = fit("", 14);
    std::string employer_address = fit("", 27);
    // part 1: the other plan
    std::string dental_plan = fit("", 13), medical_plan = fit("", 13);
    std::array<std::string, 2> other_carrier{fit("", 23), fit("", 23)};
    std::string other_group = fit("", 10);
    std::array<std::string, 2> other_employer{fit("", 22), fit("", 22)};
    std::string other_name = fit("", 27);
    std::string other_ssn = "000000000";
    std::string other_birth = "000000";
    std::string other_relation = fit("", 4);
    // part 2: treatment; each question a NO box and a YES box
    std::string occupational = fit("", 2), occupational_text = fit("", 24);
    std::string auto_accident = fit("", 2), auto_text = fit("", 20);
    std::string other_accident = fit("", 2), other_accident_text = fit("", 24);
    std::string other_plan = fit("", 2), other_plan_text = fit("", 24);
    std::string prosthesis = fit("", 2), replacement_reason = fit("", 15);
    std::string prior_placement = "000000";  // YYMMDD
    std::string first_visit = "000000";
    std::string place = fit("", 4);  // office, hospital, extended care, other
    std::string radiographs = fit("", 2);
    int radiograph_count = 0;
    std::string orthodontics = fit("", 2);
    std::string appliances_placed = "000000";
    int months_remaining = 0;
    // attending dentist
    std::array<std::string, 3> dentist{fit("", 40), fit("", 40), fit("", 40)};
    std::string taxpayer = fit("", 12), licence = fit("", 12);
    std::string phone = "0000000000";
    // parts 3 and 3A
    std::array<ServiceLine, SERVICE_LINES> lines{};
    std::int64_t total = 0;
    // kept beside the form
    std::string chart = "000000";
    std::string account = "000000";
    bool special_fees = false;
    PlanCopies copies;

    bool is_actual() const { return !is_blank(actual); }
    std::string_view kind_word() const { return is_actual() ? "ACTUAL  " : "ESTIMATE"; }
};

}  // namespace krv
