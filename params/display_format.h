// How a parameter shows its plain value and reads a typed text back: a
// small record of data, from which both directions follow, so a display and
// its inverse can never disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "params/scales.h"

enum class DisplayForm : int32_t {
    Default,    // the parameter model's own text: a choice, On/Off, the plain number
    Percent,    // v x percentAtOne, rounded: "%d%%"
    Whole,      // v rounded, printed with `format` ("%+d st")
    Scaled,     // scaled(scale, v) x shownPerUnit, printed with `format` ("%.2f s")
    Cutoff,     // scaled(scale, v) in Hz: whole Hz, kHz from 1000 Hz, "Open" from `open` up
    Progress,   // the build's progress step out of 33: "-", "3%" .. "100%", "DROP"
    Selection,  // a file of a sample list, by its label
    Status,     // the live status line; its value shows nothing
};

struct DisplayFormat {
    DisplayForm form = DisplayForm::Default;
    Scale scale;
    double factor = 1.0;      // Percent: the percent at plain 1; Scaled: the shown number per scaled unit
    const char* format = "";  // the number and its unit as printf writes them
    const char* unit = "";    // the unit a typed text names (any case); "Hz" and "s" also take kHz and ms
    float open = 2.0f;        // Cutoff: from here up the filter is out
    bool decibels = false;    // Percent: a gain, 100 % its unity, that also takes dB ("-6 dB")
    // Whole: the word the value `wordValue` shows instead of its number
    // ("Off", "Omni"), typed back in any case.
    const char* word = nullptr;
    float wordValue = 0.0f;
};

// The forms as the catalogue writes them, one call a parameter.
constexpr DisplayFormat percentFormat(double percentAtOne) {
    return {DisplayForm::Percent, {}, percentAtOne, "%d%%", "%", 2.0f};
}
constexpr DisplayFormat gainFormat(double percentAtUnity) {
    return {DisplayForm::Percent, {}, percentAtUnity, "%d%%", "%", 2.0f, true};
}
constexpr DisplayFormat wholeFormat(const char* format, const char* unit) {
    return {DisplayForm::Whole, {}, 1.0, format, unit, 2.0f};
}
constexpr DisplayFormat wholeOrWordFormat(const char* format, const char* word, float wordValue) {
    return {DisplayForm::Whole, {}, 1.0, format, "", 2.0f, false, word, wordValue};
}
constexpr DisplayFormat scaledFormat(const Scale& scale, double shownPerUnit, const char* format, const char* unit) {
    return {DisplayForm::Scaled, scale, shownPerUnit, format, unit, 2.0f};
}
constexpr DisplayFormat cutoffFormat(const Scale& hertz, float open) {
    return {DisplayForm::Cutoff, hertz, 1.0, "", "Hz", open};
}
constexpr DisplayFormat progressFormat() { return {DisplayForm::Progress, {}, 1.0, "", "%", 2.0f}; }
constexpr DisplayFormat selectionFormat() { return {DisplayForm::Selection, {}, 1.0, "", "", 2.0f}; }
constexpr DisplayFormat statusFormat() { return {DisplayForm::Status, {}, 1.0, "", "", 2.0f}; }

// Steps of the "progress" output: 0 shows "-", 33 the drop.
constexpr int32_t kProgressSteps = 33;

// Writes the text of a plain value into `text` (`size` bytes); false for the
// forms whose text is not the value's alone (Default, Selection, Status).
bool writeDisplayText(const DisplayFormat& format, float plain, char* text, size_t size);

// The plain value a word stands for ("Open", "DROP", "-"), in lower case.
bool plainFromWord(const DisplayFormat& format, const std::string& word, float& plain);

// The plain value a number in the display's unit stands for; `unit` is the
// typed unit in lower case, empty for a bare number, which is read as the
// display shows it ("75" on a percent is 75 %, a frequency in hertz: "3000"
// is 3.0 kHz). False when the unit is not
// one the display reads.
bool plainFromNumber(const DisplayFormat& format, double number, const std::string& unit, float& plain);
