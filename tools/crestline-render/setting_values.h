// What a --set value means when the plug-in does not take it as typed: the
// texts a parameter shows across its range, read through the host interface,
// and the sample a selection names by its label or file name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin_host.h"

struct ShownValue {
    std::string text;    // the display text
    float value = 0.0f;  // a normalized value in the middle of the span that shows it
};

// The distinct texts the parameter shows from 0 to 1, in order (at most
// maxTexts; more are cut off). Leaves the parameter as it was.
std::vector<ShownValue> shownValues(PluginHost& host, int32_t index, size_t maxTexts);

// A sample selection: "Shout A", "Shout B", "FX Sample", "Impact Sample" and
// the lanes' "... Sample" (ids shouta, shoutb, *sample, *smp), or any
// parameter that shows the scan's "scanning..." or "(no WAV ..." texts.
bool isSampleSelection(PluginHost& host, int32_t index);

enum class LabelMatch { Found, Ambiguous, None };

// The selection whose label or file name is the text, ignoring case, else
// the only one it begins. Otherwise a one-line reason: the names it could be,
// or the nearest.
LabelMatch findShownLabel(const std::vector<ShownValue>& shown, const std::string& text, float& value,
                          std::string& error);

// True when the whole text is one number ("3", " 0.25 "), as a typed value.
bool isNumber(const std::string& text);

// "Phrase, Manual, Free".
std::string joinTexts(const std::vector<ShownValue>& shown, size_t most);

// True when the typed number lies outside what the display shows, so that
// the plug-in clamped it: "500" showing "100%", "99999" showing "9999",
// "+9 dB" showing "200%".
bool looksClamped(const std::string& typed, const std::string& shown, float normalized);

// What a number the parameter takes looks like, from the texts it shows at
// its ends: "Volume takes 0–200 % (for example 50%) or dB (-6 dB)". Leaves
// the parameter as it was.
std::string acceptedForms(PluginHost& host, int32_t index);
