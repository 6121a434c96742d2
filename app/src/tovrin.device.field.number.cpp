// One rule for the numbers in instrument replies.
#include "tovrin.device.field.number.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace QELTQuorvel {

namespace {

// Both parsers trim the field, let std::from_chars read from its first character, then judge what
// it left unread: fieldNumber accepts blanks and one listed unit there, fieldUnsigned nothing.
bool isFieldBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the caller's buffer; a field of blanks alone comes back empty.
std::string_view withoutBlanks(std::string_view text) {
    while (!text.empty() && isFieldBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isFieldBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<double> fieldNumber(std::string_view field, std::initializer_list<std::string_view> units) {
    field = withoutBlanks(field);
    // from_chars takes no plus sign; a meter may print one.
    if (!field.empty() && field.front() == '+') {
        field.remove_prefix(1);
        // from_chars accepts a minus itself, so without this check "+-5" would pass as -5.
        if (!field.empty() && field.front() == '-') return std::nullopt;
    }
    if (field.empty()) return std::nullopt;
    const char* const first = field.data();
    const char* const last = first + field.size();
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // from_chars parses "nan" and "inf" without error, so only isfinite turns them away; "1e999"
    // already fails through ec.
    if (ec != std::errc() || end == first || !std::isfinite(value)) return std::nullopt;
    // "12.5 mG" leaves "mG" here, while "1.2.3" leaves ".3".
    const std::string_view rest = withoutBlanks(std::string_view(end, static_cast<size_t>(last - end)));
    if (rest.empty()) return value;
    for (const std::string_view unit : units)
        if (!unit.empty() && rest == unit) return value;
    return std::nullopt;
}

std::optional<uint32_t> fieldUnsigned(std::string_view field) {
    field = withoutBlanks(field);
    if (field.empty()) return std::nullopt;
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    // "-1" fails through ec, as does 4294967296, one past the maximum; "12a" stops before the end.
    if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

}  // namespace QELTQuorvel
