/*
 * Builds a claim from a patient's record in layers: the patient first stands as his own
 * subscriber, then his own plans are added, then what the insured persons he names can supply.
 * Companies and other people's records come through ClaimSources, whose answers can end the work
 * early. Three flags record which plans are already taken, and they decide whether an insured
 * person becomes the subscriber or fills the other plan. exchange_plans is a later step on a
 * gathered claim and relies on the wider copies set aside in PlanCopies during gathering.
 */
#include "claims/claim_gathering.h"

#include "data/codec.h"
#include "data/layouts.h"
#include "data/patients.h"
#include "data/record.h"

namespace krv {

namespace {

// Text up to its first occurrence of `gap` (all of it when there is none).
std::string_view up_to(std::string_view text, std::string_view gap) {
    // The result is a view into text, so text must outlive it.
    std::size_t at = text.find(gap);
    return at == std::string_view::npos ? text : text.substr(0, at);
}

int company_number(std::string_view patient, Field f) {
    // A field that cannot be read as a number counts as 0, which the callers treat as no company.
    return static_cast<int>(unsigned_field(patient, f, true).value_or(0));
}

// Zeros and spaces both mean that nobody is named.
bool is_zero_chart(std::string_view chart) { return chart == "000000" || is_blank(chart); }

// marked must be less than count. boxes(child, 4) gives an X in the third place.
std::string boxes(int marked, std::size_t count) {
    std::string b(count, ' ');
    b[static_cast<std::size_t>(marked)] = 'X';
    return b;
}

// The work of one claim: the patient record, the sources and what is noted along the way.
class Gathering {
public:
    // Only views and references are kept, so the record, the sources and the claim must outlive
    // the object.
    Gathering(std::string_view patient, const ClaimSources& sources, Claim& claim)
        : patient_(patient), sources_(sources), claim_(claim) {}

    GatherEnd run(std::string_view system_1, std::string_view system_2);

private:
    void patient_block();
    void primary_plan();
    void secondary_plan();
    GatherEnd insured_persons();
    GatherEnd look_up(std::string_view chart, std::optional<std::string>& record);
    void subscriber_from(std::string_view insured);
    void other_plan_from(std::string_view insured, int company, Field group);
    bool carrier_lines(int number);
    bool other_carrier(int number);
    void dentist_block(std::string_view system_1, std::string_view system_2);

    std::string_view patient_;
    const ClaimSources& sources_;
    Claim& claim_;
    // own_primary_ and own_secondary_ say that the patient's record names a company for that plan,
    // even if the company's record is not found. other_plan_filled_ says that the other plan is
    // taken, so that a later source does not overwrite it.
    bool own_primary_ = false, own_secondary_ = false, other_plan_filled_ = false;
};

GatherEnd Gathering::run(std::string_view system_1, std::string_view system_2) {
    // Clearing first keeps items of an earlier claim out of this one. When the gathering ends
    // early, the claim stays partly filled.
    claim_ = Claim{};
    patient_block();
    primary_plan();
    secondary_plan();
    // Must follow the two plans, since it reads the flags they set.
    GatherEnd end = insured_persons();
    if (end != GatherEnd::ready) return end;
    dentist_block(system_1, system_2);
    return GatherEnd::ready;
}

void Gathering::patient_block() {
    Claim& c = claim_;
    c.chart = std::string(get(patient_, PAT_CHART));
    c.patient_name = claim_name(patient_, 25);
    std::string_view insured = get(patient_, PAT_PRIMARY_INSURED);
    Relation relation = relation_of(get(patient_, PAT_PRIMARY_RELATION));
    // A patient who names nobody, or himself, is his own subscriber whatever the relation field
    // says. Without this, a blank field would come out of relation_of as other.
    if (is_zero_chart(insured) || insured == c.chart) relation = self;
    c.relation = boxes(relation, 4);
    // A letter other than M or F leaves both boxes blank.
    char sex = get(patient_, PAT_SEX)[0];
    if (sex == 'M' || sex == 'm') c.sex = "X ";
    if (sex == 'F' || sex == 'f') c.sex = " X";
    c.birth = std::string(get(patient_, PAT_BIRTH_DATE));
    // From here to the employer's address the patient stands in as subscriber; subscriber_from
    // replaces these items when an insured person supplies the plan.
    c.subscriber_name = fit(c.patient_name, 27);
    c.subscriber_ssn = std::string(get(patient_, PAT_SSN));
    c.subscriber_address = fit(get(patient_, PAT_ADDRESS), 40);
    c.subscriber_city = fit(get(patient_, PAT_CITY_LINE), 40);
    c.subscriber_birth = c.birth;
    c.employer = fit(get(patient_, PAT_EMPLOYER), 14);
    c.employer_address = fit(get(patient_, PAT_EMPLOYER_ADDRESS), 27);
    std::string_view billing = get(patient_, PAT_BILLING_CHART);
    // With billing chart 000000, patient 000123 is charged on account 000123; with 000200, on
    // 000200.
    c.account = is_zero_chart(billing) ? c.chart : std::string(billing);
}

void Gathering::primary_plan() {
    int number = company_number(patient_, PAT_PRIMARY_COMPANY);
    // own_primary_ stays false, which leaves the carrier open for an insured person's plan.
    if (number == 0) return;
    // The result is not needed: if the company is not found, the carrier lines stay blank but the
    // plan still counts as the patient's own.
    carrier_lines(number);
    claim_.group = fit(get(patient_, PAT_PRIMARY_GROUP), 12);
    own_primary_ = true;
}

void Gathering::secondary_plan() {
    int number = company_number(patient_, PAT_SECONDARY_COMPANY);
    if (number == 0) return;
    Claim& c = claim_;
    other_carrier(number);
    c.other_group = fit(get(patient_, PAT_SECONDARY_GROUP), 10);
    // The group is kept a second time at 12 characters because the exchanged claim has room for
    // all of them, while the other plan's field holds 10.
    c.copies.secondary_group = fit(get(patient_, PAT_SECONDARY_GROUP), 12);
    c.other_employer = {fit(get(patient_, PAT_OTHER_EMPLOYER), 22), fit(get(patient_, PAT_OTHER_EMPLOYER_ADDRESS), 22)};
    // The patient is the subscriber of this plan too. other_name stays blank, which exchange_plans
    // takes as a sign to keep the subscriber.
    c.other_ssn = std::string(get(patient_, PAT_SSN));
    c.other_birth = c.birth;
    c.other_relation = boxes(self, 4);
    own_secondary_ = other_plan_filled_ = true;
}

// The insured persons named by a patient without a second plan of his own: the primary
// insured supplies the subscriber and carrier (or, when the patient has a plan of his own,
// the other plan); the secondary insured supplies the other plan when it is still open. A
// patient who names himself as insured is his own subscriber: nothing is looked up.
GatherEnd Gathering::insured_persons() {
    // With a second plan of his own, nobody is looked up, not even a primary insured who is named.
    if (own_secondary_) return GatherEnd::ready;
    std::string_view primary = get(patient_, PAT_PRIMARY_INSURED);
    std::string_view secondary = get(patient_, PAT_SECONDARY_INSURED);
    bool primary_is_other = !is_zero_chart(primary) && primary != claim_.chart;
    bool secondary_is_other = !is_zero_chart(secondary) && secondary != claim_.chart;
    std::optional<std::string> primary_record;
    if (primary_is_other) {
        // Marked before the look-up, so it stands even if the record is not found and the work
        // goes on.
        claim_.other_relation = boxes(relation_of(get(patient_, PAT_SECONDARY_RELATION)), 4);
        if (GatherEnd end = look_up(primary, primary_record); end != GatherEnd::ready) return end;
        if (primary_record) {
            // If the patient has company 12 himself and names his mother, 12 remains the carrier
            // and her company goes to the other plan. Without a company of his own, she becomes
            // the subscriber and her company the carrier.
            if (!own_primary_) {
                subscriber_from(*primary_record);
            } else {
                other_plan_from(*primary_record, company_number(*primary_record, PAT_PRIMARY_COMPANY),
                                PAT_PRIMARY_GROUP);
            }
        }
    }
    if (!secondary_is_other || other_plan_filled_) return GatherEnd::ready;
    std::optional<std::string> record;
    if (GatherEnd end = look_up(secondary, record); end != GatherEnd::ready) return end;
    // Not found, but the answer was to go on: the other plan stays as it is.
    if (!record) return GatherEnd::ready;
    claim_.other_relation = boxes(relation_of(get(patient_, PAT_SECONDARY_RELATION)), 4);
    int second_company = company_number(*record, PAT_SECONDARY_COMPANY);
    // True when the same person is named twice and has already supplied the carrier. If that
    // person has companies 5 and 9, then 5 is the carrier and 9 fills the other plan. The name is
    // not set again, because this person is already the subscriber.
    bool supplied_carrier = primary_record && !own_primary_ && secondary == primary;
    if (supplied_carrier && second_company != 0) {
        other_carrier(second_company);
        claim_.other_group = fit(get(*record, PAT_SECONDARY_GROUP), 10);
        claim_.copies.secondary_group = fit(get(*record, PAT_SECONDARY_GROUP), 12);
        claim_.other_employer = {fit(get(*record, PAT_OTHER_EMPLOYER), 22),
                                 fit(get(*record, PAT_OTHER_EMPLOYER_ADDRESS), 22)};
        other_plan_filled_ = true;
    } else {
        // A different person contributes a primary plan, which is the other plan from the
        // patient's side.
        other_plan_from(*record, company_number(*record, PAT_PRIMARY_COMPANY), PAT_PRIMARY_GROUP);
    }
    return GatherEnd::ready;
}

// The result says whether to continue, not whether a record was found: ready with an empty record
// means going on without that person. Callers must test both.
GatherEnd Gathering::look_up(std::string_view chart, std::optional<std::string>& record) {
    InsuredRecord found = sources_.insured(chart);
    // A failed read ends the gathering without asking; the question below is only for a chart that
    // does not exist.
    if (found.result == InsuredRecord::failed) return GatherEnd::leave;
    if (found.result == InsuredRecord::found) {
        record = std::move(found.record);
        return GatherEnd::ready;
    }
    switch (sources_.related_not_found(chart)) {
        case RelatedAnswer::go_on: return GatherEnd::ready;
        case RelatedAnswer::abandon: return GatherEnd::abandoned;
        case RelatedAnswer::leave: return GatherEnd::leave;
    }
    // Reached only for a value outside the three answers, and then ends the gathering.
    return GatherEnd::leave;
}

void Gathering::subscriber_from(std::string_view insured) {
    Claim& c = claim_;
    c.subscriber_name = claim_name(insured, 27);
    c.subscriber_ssn = std::string(get(insured, PAT_SSN));
    c.subscriber_address = fit(get(insured, PAT_ADDRESS), 40);
    c.subscriber_city = fit(get(insured, PAT_CITY_LINE), 40);
    c.employer = fit(get(insured, PAT_EMPLOYER), 14);
    c.employer_address = fit(get(insured, PAT_EMPLOYER_ADDRESS), 27);
    c.group = fit(get(insured, PAT_PRIMARY_GROUP), 12);
    c.subscriber_birth = std::string(get(insured, PAT_BIRTH_DATE));
    int number = company_number(insured, PAT_PRIMARY_COMPANY);
    // Called only when the patient has no primary company, so there are no carrier lines to
    // overwrite. With number 0 they stay blank.
    if (number != 0) carrier_lines(number);
}

void Gathering::other_plan_from(std::string_view insured, int company, Field group) {
    Claim& c = claim_;
    // Without a company the carrier stays blank, but the plan still counts as filled, so the
    // secondary insured is no longer looked up.
    if (company != 0) other_carrier(company);
    c.other_group = fit(get(insured, group), 10);
    c.copies.secondary_group = fit(get(insured, group), 12);
    c.other_employer = {fit(get(insured, PAT_EMPLOYER), 22), fit(get(insured, PAT_EMPLOYER_ADDRESS), 22)};
    c.other_name = claim_name(insured, 27);
    c.other_ssn = std::string(get(insured, PAT_SSN));
    c.other_birth = std::string(get(insured, PAT_BIRTH_DATE));
    // The claim has no item for the other subscriber's address. It is kept here for
    // exchange_plans, which makes this person the subscriber.
    c.copies.other_address = fit(get(insured, PAT_ADDRESS), 40);
    c.copies.other_city = fit(get(insured, PAT_CITY_LINE), 40);
    other_plan_filled_ = true;
}

bool Gathering::carrier_lines(int number) {
    std::optional<std::string> company = sources_.company(number);
    // An unknown company leaves the claim untouched.
    if (!company) return false;
    Claim& c = claim_;
    std::string_view address = get(*company, INS_ADDRESS_1);
    // There is room for one address line, so the second is used only when the first is blank.
    if (is_blank(address)) address = get(*company, INS_ADDRESS_2);
    c.carrier = {fit(get(*company, INS_NAME), 40), fit(address, 40), carrier_city_line(*company)};
    c.copies.primary_carrier_name = fit(get(*company, INS_NAME), 30);
    c.copies.primary_carrier_city = fit(c.carrier[2], 30);
    return true;
}

bool Gathering::other_carrier(int number) {
    std::optional<std::string> company = sources_.company(number);
    if (!company) return false;
    Claim& c = claim_;
    std::string city = other_carrier_city_line(*company);
    c.other_carrier = {fit(get(*company, INS_NAME), 23), fit(city, 23)};
    // Set only once the company has been found, so 0 also covers a second carrier whose record is
    // missing.
    c.copies.secondary_company = number;
    c.copies.secondary_name = fit(get(*company, INS_NAME), 30);
    c.copies.secondary_address = fit(get(*company, INS_ADDRESS_1), 30);
    // Kept at the full 30 characters, while the claim's own line above is cut to 23.
    c.copies.secondary_city = city;
    return true;
}

void Gathering::dentist_block(std::string_view system_1, std::string_view system_2) {
    // With a blank answer the dentist's items keep their empty defaults. Whether they are printed
    // is decided separately, by an argument of form_image.
    if (get(system_2, SYS_PREPRINTED_CLAIMS) == " ") return;
    Claim& c = claim_;
    c.dentist = {std::string(get(system_1, SYS_DENTIST_NAME)), std::string(get(system_1, SYS_DENTIST_ADDRESS)),
                 std::string(get(system_1, SYS_DENTIST_CITY))};
    c.taxpayer = std::string(get(system_2, SYS_TAXPAYER_ID));
    c.licence = std::string(get(system_2, SYS_LICENSE));
    c.phone = std::string(get(system_2, SYS_PHONE));
}

// "CITY" + joint + "ST", cut at its first four spaces, then the zip and its extension.
std::string city_state_zip(std::string_view company, std::string_view joint, std::string_view before_zip) {
    // Two spaces mark the end of the name, so the single space in SAN DIEGO is kept.
    std::string text(up_to(get(company, INS_CITY), "  "));
    text += joint;
    text += get(company, INS_STATE);
    text = std::string(up_to(text, "    "));
    text += before_zip;
    text += get(company, INS_ZIP);
    std::string_view extension = get(company, INS_ZIP_EXT);
    // 0000 stands for no extension, and then the hyphen is left off too.
    if (extension != "0000") text += "-" + std::string(extension);
    return text;
}

}  // namespace

// Gives ROBIN M. SMITH, filled to the width. The cut is at the right, so a long name loses the end
// of the last name.
std::string claim_name(std::string_view patient, std::size_t width) {
    std::string name(first_name_part(patient));
    name += ' ';
    name += get(patient, PAT_MIDDLE_INITIAL);
    name += ". ";
    name += last_name_part(patient);
    return fit(name, width);
}

// Each word is accepted in three spellings, with trailing spaces ignored. A mixed form such as
// wIFE, an unlisted word or a blank field gives other.
Relation relation_of(std::string_view relationship) {
    std::string r = fit(relationship, 10);
    auto is = [&](std::string_view upper, std::string_view capitalised, std::string_view lower) {
        return r == fit(upper, 10) || r == fit(capitalised, 10) || r == fit(lower, 10);
    };
    if (is("SELF", "Self", "self")) return self;
    if (is("WIFE", "Wife", "wife") || is("HUSBAND", "Husband", "husband")) return spouse;
    if (is("SON", "Son", "son") || is("DAUGHTER", "Daughter", "daughter")) return child;
    return other;
}

// SALEM, OR and 97301 give "SALEM, OR  97301", with "-1234" added for extension 1234.
std::string carrier_city_line(std::string_view company) { return fit(city_state_zip(company, ", ", "  "), 40); }

// The same company gives "SALEM OR, 97301" here: the comma moves behind the state.
std::string other_carrier_city_line(std::string_view company) { return fit(city_state_zip(company, " ", ", "), 30); }

GatherEnd gather_claim(std::string_view patient, std::string_view system_1, std::string_view system_2,
                       const ClaimSources& sources, Claim& claim) {
    // The working object lives only for this call; what it finds stays in claim.
    return Gathering(patient, sources, claim).run(system_1, system_2);
}

void exchange_plans(Claim& c) {
    // Each side is filled from the other, so a full copy is needed: without it, the items
    // overwritten first would be read back further down. The copies themselves are not exchanged,
    // so a second call does not restore the claim.
    const Claim primary = c;
    const PlanCopies& copies = primary.copies;
    c.carrier = {fit(copies.secondary_name, 40), fit(copies.secondary_address, 40), fit(copies.secondary_city, 40)};
    // A blank name means that both plans have the same subscriber, who then stays in place.
    if (!is_blank(primary.other_name)) {
        c.subscriber_name = primary.other_name;
        c.subscriber_ssn = primary.other_ssn;
        c.subscriber_birth = primary.other_birth;
        // When neither line is known, the address of the former subscriber is kept rather than
        // blanked.
        if (!is_blank(copies.other_address) || !is_blank(copies.other_city)) {
            c.subscriber_address = copies.other_address;
            c.subscriber_city = copies.other_city;
        }
    }
    // Without a mark for the other plan, the primary relation stays.
    if (!is_blank(primary.other_relation)) c.relation = primary.other_relation;
    // Taken from the copies because other_group has lost anything beyond 10 characters.
    c.group = copies.secondary_group;
    c.employer = fit(primary.other_employer[0], 14);
    c.employer_address = fit(primary.other_employer[1], 27);

    c.other_carrier = {fit(copies.primary_carrier_name, 23), fit(copies.primary_carrier_city, 23)};
    // Now the former primary plan moves to the other side, cut to that side's narrower fields: a
    // group of 12 characters keeps its first 10.
    c.other_relation = primary.relation;
    c.other_name = primary.subscriber_name;
    c.other_ssn = primary.subscriber_ssn;
    c.other_birth = primary.subscriber_birth;
    c.other_group = fit(primary.group, 10);
    c.other_employer = {fit(primary.employer, 22), fit(primary.employer_address, 22)};
}

}  // namespace krv
