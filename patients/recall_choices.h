#pragma once
// What the mass update and the selected records listing share: the office's names of the nine
// recall dates, and the selection screen items that show them beside the choices 2 to 10.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/form.h"
#include "runtime/session.h"

namespace krv {

// The 15 built-in choice names, 11 characters each: "BIRTHDAY   ", "LAST OH    ", ...
extern const std::array<std::string, 15> CHOICE_NAMES;

// The office's names of recall dates 1..9 (10 characters each) from record 3 of STATIC.DAT; the
// built-in names when the file is missing or holds fewer than three records. nullopt after the
// file-error report when STATIC.DAT cannot be read (unreadable, cut inside a record).
std::optional<std::array<std::string, 9>> office_recall_names(Session& session);

// A choice of a selection screen: the reverse-video number ("  4 ", " 10 ") and the name five
// columns after it, three choices a line from line 4 (columns 1, 25 and 50, every other line).
void add_choice(Form& form, int choice, std::string_view name);

// The reverse-video choice numbers "  2 " to " 10 " and the office's names beside them (lines
// 4 to 10, columns 1/6, 25/30 and 50/55), as both selection screens show them.
void add_recall_choices(Form& form, const std::array<std::string, 9>& names);

// The selection entry at 16,40 under "SELECTION" (highlighted, blinking) and "ESC-EXIT" at
// 23,70; returns the entry.
EntryField& add_selection_entry(Form& form);

}  // namespace krv
