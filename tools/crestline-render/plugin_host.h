// The host side of the VST 2.x interface: loads the plug-in with dlopen,
// answers its callback (version, time information) and wraps the dispatcher
// requests the render needs. One plug-in per process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vst2/vst2.h"

struct PluginHost {
    void* library = nullptr;
    AEffect* effect = nullptr;
    std::string path;
    VstTimeInfo timeInfo{};  // handed out for audioMasterGetTime, filled before every block
    double sampleRate = 48000.0;
    int32_t blockSize = 256;
    bool resumed = false;
    std::vector<std::string> parameterIds;  // by index, from the plug-in's own chunk; empty if unknown
};

// Loads the library, calls VSTPluginMain and checks the descriptor. On failure
// returns false with a one-line reason; nothing stays loaded.
bool loadPlugin(PluginHost& host, const std::string& path, std::string& error);

// effOpen, then the sample rate and block size the render will use.
void openPlugin(PluginHost& host, double sampleRate, int32_t blockSize);
void resumePlugin(PluginHost& host);   // effMainsChanged 1, effStartProcess
void suspendPlugin(PluginHost& host);  // effStopProcess, effMainsChanged 0
void closePlugin(PluginHost& host);    // suspends if needed, effClose, dlclose

int32_t parameterCount(const PluginHost& host);
std::string parameterName(PluginHost& host, int32_t index);
std::string parameterDisplay(PluginHost& host, int32_t index);
std::string parameterLabel(PluginHost& host, int32_t index);
bool parameterAutomatable(PluginHost& host, int32_t index);
std::string parameterId(const PluginHost& host, int32_t index);  // empty when unknown

// The index of the parameter with this id, else with this display name, else
// the single one whose id or name matches ignoring case; -1 when none.
int32_t findParameter(PluginHost& host, const std::string& name);

// The host's typed-text request (effString2Parameter); false when refused.
bool setParameterText(PluginHost& host, int32_t index, const std::string& text);
void setParameterValue(PluginHost& host, int32_t index, float normalized);
float parameterValue(PluginHost& host, int32_t index);  // normalized, 0 when out of range
// The plain range the plug-in reports for a whole-number or choice parameter
// (effGetParameterProperties); 0..1, as a normalized value, for the rest.
void parameterPlainRange(PluginHost& host, int32_t index, double& lowest, double& highest);

int32_t programCount(const PluginHost& host);
int32_t currentProgram(PluginHost& host);
std::string programName(PluginHost& host, int32_t index);
// A program number, else a name (exact, then ignoring case); -1 when none.
int32_t findProgram(PluginHost& host, const std::string& text);
void selectProgram(PluginHost& host, int32_t index);

bool loadState(PluginHost& host, std::vector<uint8_t>& bytes);  // effSetChunk; false when refused

// The factory program the plug-in's present settings come from: the one
// that differs from them in the fewest parameters (the `ignore`d ones and
// the read-only outputs aside), with that count in `differences`. Each
// program is selected in turn, last program 0, and the settings are then
// loaded back. -1 when the plug-in has no programs or no readable state.
int32_t closestProgram(PluginHost& host, const std::vector<bool>& ignore, int& differences);
bool saveState(PluginHost& host, std::vector<uint8_t>& bytes);  // effGetChunk; false when empty

// Reads the parameter ids from the plug-in's chunk (the entries are in index
// order, one per parameter); leaves parameterIds empty if the chunk is not one
// it can read.
void readParameterIds(PluginHost& host);

// The plug-in scans and loads its samples on a thread of its own. Waits until
// no parameter shows "scanning..." any more and the saved state (its sample
// selections and parameters, outputs aside) has stayed the same for a while,
// so that every render with the same settings sounds the same. False when it
// did not settle within timeoutSeconds.
bool waitForSamples(PluginHost& host, double timeoutSeconds);

std::string effectName(PluginHost& host);
std::string vendorName(PluginHost& host);
