// Display texts and their inverses, by form.
#include "params/display_format.h"

#include <cmath>
#include <cstdio>

#include "core/parameter.h"

namespace {

// Folds ASCII letters only, independent of the locale; other bytes pass through unchanged. Both
// sides of a unit or word comparison must be lower case, and the callers pass the typed side that
// way already.
std::string lowered(const char* text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The typed unit's number in the display's unit: the unit itself, or for
// hertz and seconds the same base with a kilo or milli in front.
bool inShownUnit(const char* shownUnit, const std::string& typed, double number, double& shown) {
    const std::string unit = lowered(shownUnit);
    if (typed == unit) {
        shown = number;
        return true;
    }
    // Splits a unit into its base and the number of base units in one of it: "khz" gives "hz" and
    // 1000, "ms" gives "s" and 0.001. Anything else is its own base at 1.
    auto split = [](const std::string& u, double& perBase) {
        if (u == "khz" || u == "ms") {
            perBase = u[0] == 'k' ? 1000.0 : 0.001;
            return u.substr(1);
        }
        perBase = 1.0;
        return u;
    };
    double typedPerBase = 1.0, shownPerBase = 1.0;
    const std::string base = split(unit, shownPerBase);
    // Only hertz and seconds convert; other units must have matched exactly above, so "st" is
    // never read as a percent.
    if (base != "hz" && base != "s") return false;
    if (split(typed, typedPerBase) != base) return false;
    // Goes through the base unit: 250 ms on a display in s is 250 * 0.001 / 1 = 0.25, and 3000 Hz
    // on one in kHz is 3000 * 1 / 1000 = 3.
    shown = number * typedPerBase / shownPerBase;
    return true;
}

// A bare number is read as the display shows it, in its unit, except that
// a frequency is in hertz however it shows ("3000" is 3.0 kHz).
std::string bareUnit(const char* shownUnit) {
    const std::string unit = lowered(shownUnit);
    return unit == "khz" ? "hz" : unit;
}

}  // namespace

bool writeDisplayText(const DisplayFormat& f, float plain, char* text, size_t size) {
    const double v = plain;
    switch (f.form) {
        case DisplayForm::Percent:
            std::snprintf(text, size, f.format, mpc::roundToInt(v * f.factor));
            return true;
        case DisplayForm::Whole:
            // Both sides are rounded, so the word covers every plain value that would print as its
            // number: with a word value of -1, -0.8 shows the word too.
            if (f.word && mpc::roundToInt(v) == mpc::roundToInt(f.wordValue))
                std::snprintf(text, size, "%s", f.word);
            else
                std::snprintf(text, size, f.format, mpc::roundToInt(v));
            return true;
        case DisplayForm::Scaled:
            std::snprintf(text, size, f.format, static_cast<double>(scaled(f.scale, plain)) * f.factor);
            return true;
        case DisplayForm::Cutoff: {
            // The threshold is compared with the plain value, before scaling, not with the hertz.
            if (plain >= f.open) {
                std::snprintf(text, size, "Open");
                return true;
            }
            const double hertz = scaled(f.scale, plain);
            if (hertz >= 1000.0)
                std::snprintf(text, size, "%.1f kHz", hertz / 1000.0);
            else
                std::snprintf(text, size, "%d Hz", static_cast<int32_t>(hertz));
            return true;
        }
        case DisplayForm::Progress: {
            // Steps 1 to 32 share the percent range by integer division: step 1 shows 100 / 32 =
            // 3%, step 16 shows 50% and step 32 shows 100%, which leaves step 33 for the drop.
            const int32_t p = mpc::roundToInt(v * kProgressSteps);
            if (p == kProgressSteps)
                std::snprintf(text, size, "DROP");
            else if (p == 0)
                std::snprintf(text, size, "-");
            else
                std::snprintf(text, size, "%d%%", (p * 100) / (kProgressSteps - 1));
            return true;
        }
        default:
            // The text buffer is left untouched here, so the caller must supply the text itself.
            return false;
    }
}

bool plainFromWord(const DisplayFormat& f, const std::string& word, float& plain) {
    if (f.form == DisplayForm::Progress && (word == "drop" || word == "-")) {
        plain = word == "drop" ? 1.0f : 0.0f;
        return true;
    }
    if (f.form == DisplayForm::Whole && f.word && word == lowered(f.word)) {
        plain = f.wordValue;
        return true;
    }
    if (f.form == DisplayForm::Cutoff && word == "open") {
        plain = 1.0f;
        return true;
    }
    return false;
}

bool plainFromNumber(const DisplayFormat& f, double number, const std::string& unit, float& plain) {
    double x = 0.0;
    // Decibels become a percent first and then take the Percent path below: -6 dB is about 50.1,
    // which a factor of 100 turns into a plain 0.501.
    if (f.decibels && unit == "db")
        x = 100.0 * std::pow(10.0, number / 20.0);  // the percent of that gain
    else if (!inShownUnit(f.unit, unit.empty() ? bareUnit(f.unit) : unit, number, x))
        return false;
    double v = 0.0;
    switch (f.form) {
        case DisplayForm::Percent:
            v = x / f.factor;
            break;
        case DisplayForm::Whole:
            v = x;
            break;
        case DisplayForm::Scaled:
        case DisplayForm::Cutoff:
            // Undoes the display in reverse order: the shown factor comes off first, then the
            // scale is inverted. A cutoff has factor 1, so x is already in hertz.
            v = unscaled(f.scale, x / f.factor);
            break;
        case DisplayForm::Progress: {
            // The step whose text this is, or the nearest one.
            const int32_t last = kProgressSteps - 1;
            int32_t step = mpc::roundToInt(x * last / 100.0);
            for (int32_t p = 1; p <= last; ++p)
                if ((p * 100) / last == mpc::roundToInt(x)) step = p;
            // A number reaches steps 1 to 32 only: 0 gives step 1 and 150 gives step 32. The two
            // ends are typed as the words "-" and "drop".
            step = step < 1 ? 1 : step > last ? last : step;
            // Divides by 33, not 32, to match the multiplication in writeDisplayText: 50% is step
            // 16, stored as 16/33, and shows as 50% again.
            v = step / static_cast<double>(kProgressSteps);
            break;
        }
        default:
            return false;
    }
    // On failure the caller's plain value stays as it was.
    if (std::isnan(v)) return false;
    plain = static_cast<float>(v);
    return true;
}
