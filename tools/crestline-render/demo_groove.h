// A four-on-the-floor groove to play through the plug-in when there is no
// song at hand: kick, off-beat and sixteenth hats, and an off-beat bass over
// a four-bar progression in the plug-in's own key. The same arguments give
// the same samples on every run.
#pragma once

#include <string>
#include <vector>

struct GrooveKey {
    int pitchClass = 9;  // 0 C .. 11 B
    bool minor = true;
};

// "C", "C#", "Db" .. "B"; false for anything else.
bool pitchClassFromName(const std::string& name, int& pitchClass);
std::string keyName(const GrooveKey& key);

// Two channels of bars x 4 beats at the tempo.
std::vector<std::vector<float>> synthesiseDemoGroove(double sampleRate, double tempo, int bars, GrooveKey key);
