// The number in one field of an instrument's reply, read by one rule for
// every serial instrument (tinySA levels, GQ EMF-390 readings, RF Explorer
// configuration fields): the whole field is the number, with the unit the
// protocol gives, or the value was not measured.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace QELTQuorvel {

// Any thread; pure, never blocks or logs.
// The field, blanks (space, tab, CR, LF) at either end aside, must be one
// finite decimal number ("12.5", "-8.05e+01", "+3"), optionally followed,
// after blanks or none, by exactly one of `units` ("12.5 mG", "-80 dBm").
// Returns none for anything else: text glued to the number ("12abc"), a
// unit the protocol does not give, a second number ("1.2.3"), "nan", "inf",
// a number beyond a double, an empty field. None means "not measured"; no
// prefix of the field is ever taken as its value.
std::optional<double> fieldNumber(std::string_view field, std::initializer_list<std::string_view> units = {});

// Any thread; pure. The same rule for a count or code without a unit:
// decimal digits only (blanks at either end aside) that fit 32 bits.
std::optional<uint32_t> fieldUnsigned(std::string_view field);

}  // namespace QELTQuorvel
