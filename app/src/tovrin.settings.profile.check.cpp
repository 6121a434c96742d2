// Checks of imported settings-profile values against the settings rows.
#include "tovrin.settings.profile.check.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace QELTQuorvel {

namespace {

// Longest key or value text a message quotes.
constexpr qsizetype kShownChars = 60;

locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// How a number is written. The export writes whole numbers as an optional
// minus and digits, and reals in the shortest form that reads back the same
// (digits with an optional fraction and exponent); only those forms are
// numbers to the import. What C's conversions read besides (leading blanks,
// a plus sign, hexadecimal, the words inf and nan) is refused.
enum class NumberForm { Whole, Decimal, Other };

NumberForm numberForm(const std::string& text) {
    size_t i = 0;
    const auto digits = [&] {
        const size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i > from;
    };
    if (i < text.size() && text[i] == '-') ++i;
    if (!digits()) return NumberForm::Other;
    if (i == text.size()) return NumberForm::Whole;
    if (text[i] == '.') {
        ++i;
        if (!digits()) return NumberForm::Other;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return NumberForm::Other;
    }
    return i == text.size() ? NumberForm::Decimal : NumberForm::Other;
}

// Whole numbers in the export's form, within 64 bits.
bool parseInt64(const std::string& text, long long* out) {
    if (numberForm(text) != NumberForm::Whole) return false;
    errno = 0;
    char* end = nullptr;
    const long long value = strtoll_l(text.c_str(), &end, 10, cLocale());
    if (errno == ERANGE || *end != '\0') return false;
    *out = value;
    return true;
}

// Numbers in the export's forms (beyond the range of a double: infinite).
bool parseDouble(const std::string& text, double* out) {
    if (numberForm(text) == NumberForm::Other) return false;
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale());
    if (*end != '\0') return false;
    *out = value;
    return true;
}

// A number in a form the export never writes, which C's conversion reads:
// named as such, so "+5" is not refused as though it were no number.
bool readsAsOtherNumber(const std::string& text, double* value) {
    if (text.empty() || numberForm(text) != NumberForm::Other) return false;
    char* end = nullptr;
    *value = strtod_l(text.c_str(), &end, cLocale());
    return end != text.c_str() && *end == '\0';
}

QString quoted(const std::string& text) {
    return u'\'' + shownProfileText(QString::fromStdString(text)) + u'\'';
}

QString number(double value) {
    return QString::number(value, 'g', 12);
}

ProfileValue accept(QVariant value) {
    return {true, std::move(value), {}};
}

ProfileValue reject(QString reason) {
    return {false, {}, std::move(reason)};
}

ProfileValue withinRange(const SettingSpec& row, double value, QVariant typed) {
    if (value < row.minValue || value > row.maxValue)
        return reject(QStringLiteral("%1 is outside %2 to %3").arg(number(value), number(row.minValue), number(row.maxValue)));
    return accept(std::move(typed));
}

bool isNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

ProfileValue checkChoice(const SettingSpec& row, const std::string& text) {
    QStringList allowed;
    double real = 0.0;
    const bool readsAsNumber = parseDouble(text, &real);
    const QString asText = QString::fromStdString(text);
    for (qsizetype i = 0; i < row.choiceLabels.size(); ++i) {
        // As in the dialog: a choice without a value stores its label.
        const QVariant value = i < row.choiceValues.size() ? row.choiceValues.at(i) : QVariant(row.choiceLabels.at(i));
        const bool matches = isNumber(value) ? readsAsNumber && real == value.toDouble() : asText == value.toString();
        if (matches) return accept(value);
        allowed << value.toString();
    }
    return reject(QStringLiteral("%1 is not one of %2").arg(quoted(text), allowed.join(QStringLiteral(", "))));
}

ProfileValue rejectNumber(const std::string& text, const char* what) {
    double other = 0.0;
    if (readsAsOtherNumber(text, &other)) {
        if (!std::isfinite(other)) return reject(QStringLiteral("%1 is not a finite number").arg(quoted(text)));
        return reject(QStringLiteral("%1 is not a plain decimal number").arg(quoted(text)));
    }
    return reject(QStringLiteral("%1 is not %2").arg(quoted(text), QLatin1String(what)));
}

}  // namespace

const SettingSpec* storedRow(const QList<SettingSpec>& rows, const QString& key) {
    for (const SettingSpec& row : rows)
        if (row.type != SettingSpec::Section && row.key == key) return &row;
    return nullptr;
}

ProfileValue checkProfileValue(const SettingSpec& row, const std::string& text) {
    if (row.runsProgram) return reject(QString::fromLatin1(kRunsProgramReason));
    switch (row.type) {
    case SettingSpec::Int:
    case SettingSpec::Slider: {
        long long whole = 0;
        if (!parseInt64(text, &whole)) return rejectNumber(text, "a whole number");
        return withinRange(row, static_cast<double>(whole), static_cast<int>(std::clamp<long long>(whole, INT_MIN, INT_MAX)));
    }
    case SettingSpec::Double: {
        double real = 0.0;
        if (!parseDouble(text, &real)) return rejectNumber(text, "a number");
        if (!std::isfinite(real)) return reject(QStringLiteral("%1 is not a finite number").arg(quoted(text)));
        return withinRange(row, real, real);
    }
    case SettingSpec::Bool:
        if (text == "true") return accept(true);
        if (text == "false") return accept(false);
        return reject(QStringLiteral("%1 is not true or false").arg(quoted(text)));
    case SettingSpec::String:
    case SettingSpec::FilePath:
    case SettingSpec::DirPath:
        return accept(QString::fromStdString(text));
    case SettingSpec::Choice:
        return checkChoice(row, text);
    default:
        return reject(QStringLiteral("unknown setting"));
    }
}

QString shownProfileText(const QString& text) {
    QString shown = text;
    shown.replace(u'\n', u' ');
    if (shown.size() <= kShownChars) return shown;
    return shown.left(kShownChars) + QChar(0x2026);
}

}  // namespace QELTQuorvel
