#pragma once
// Gathering a claim from the patient record, the records of the insured persons, the carriers
// and the practice's system data. The files are reached through ClaimSources, so that a test
// can gather a claim from records it holds.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "claims/claim.h"

namespace krv {

struct InsuredRecord {
    enum Result { found, not_on_file, failed };  // failed: reported already, the run ends
    Result result = not_on_file;
    std::string record;
};

enum class RelatedAnswer { go_on, abandon, leave };

struct ClaimSources {
    // The company record of a carrier number (1..999); nullopt when it is not on file.
    std::function<std::optional<std::string>(int number)> company;
    // The patient record of an insured person's chart.
    std::function<InsuredRecord(std::string_view chart)> insured;
    // An insured person's chart is not on file: go on without the person, abandon the patient
    // or leave the program.
    std::function<RelatedAnswer(std::string_view chart)> related_not_found;
};

enum class GatherEnd { ready, abandoned, leave };

// A name as the claim shows it: the first name up to its first pair of spaces, a space, the
// middle initial, ". ", the last name up to its first pair of spaces; cut at width.
std::string claim_name(std::string_view patient, std::size_t width);
// The relationship box a 10-character relationship text marks.
Relation relation_of(std::string_view relationship);
// Carrier line 3 of a company: "CITY, ST  ZIPCD" with "-EXTN" when the extension is not 0000.
std::string carrier_city_line(std::string_view company);
// The other carrier's second line: "CITY ST, ZIPCD" (and the extension), 30 characters.
std::string other_carrier_city_line(std::string_view company);

// Fills `claim` (cleared first) for the patient. system_1 and system_2 are records 1 and 2 of
// STATIC.DAT.
GatherEnd gather_claim(std::string_view patient, std::string_view system_1, std::string_view system_2,
                       const ClaimSources& sources, Claim& claim);

// The co-insurance statement: the claim with its two plans exchanged.
void exchange_plans(Claim& claim);
// True when the claim has a second carrier to bill.
inline bool has_second_carrier(const Claim& claim) {
    return claim.copies.secondary_company != 0 || !is_blank(claim.other_carrier[0]);
}

}  // namespace krv
