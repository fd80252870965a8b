// The LV2 face's fixed layout, shared by the plug-in and the generator of its
// description: the URIs, the bundle's binary and the port order (the four
// audio ports, the transport's event port, then one control port per
// parameter in catalogue order, so a port's index is its parameter's + 5,
// then, after the last parameter's port: the host's on/off switch, the bars
// still to go before the drop, the event port the plug-in answers on, and the
// MIDI input).
#pragma once

#include <cstdint>

#include "params/catalogue.h"

// The second URI: from it on a control port carries its value in the unit
// its display shows, where the first one's carried the plain value.
inline constexpr const char* kLv2PluginUri = "urn:kestraven:crestline2";
inline constexpr const char* kLv2PresetUriPrefix = "urn:kestraven:crestline2:program:";
// The saved state: the plug-in's chunk, the same bytes a VST 2.x host saves.
inline constexpr const char* kLv2ChunkUri = "urn:kestraven:crestline2#chunk";
inline constexpr const char* kLv2Binary = "crestline_lv2.so";

inline constexpr uint32_t kPortInLeft = 0;
inline constexpr uint32_t kPortInRight = 1;
inline constexpr uint32_t kPortOutLeft = 2;
inline constexpr uint32_t kPortOutRight = 3;
inline constexpr uint32_t kPortTransport = 4;
inline constexpr uint32_t kFirstParameterPort = 5;
// lv2:enabled: 1 plays, 0 bypasses (the plug-in model's click-free bypass).
inline constexpr uint32_t kPortEnabled = kFirstParameterPort + kParameterCount;
// The buttons: a press acts once, when the port rises from 0.
inline constexpr int32_t kLv2TriggerParameters[] = {kParamFire, kParamRescan};
// The status output's codes: the timeline's, and one more for a waiting
// build that only a press of "Fire" starts.
inline constexpr int32_t kLv2StatusManual = 6;
inline constexpr const char* kLv2StatusLabels[] = {"STOPPED", "WAITING", "ARMED", "BUILDING", "GAP", "DROP", "MANUAL"};
// The bars-to-drop output's top: the longest phrase.
inline constexpr float kLv2MostBarsToDrop = 32.0f;
// Read-only: bars still to go before the scheduled drop.
inline constexpr uint32_t kPortBarsToDrop = kPortEnabled + 1;
// Atom output: the plug-in's answers and notifications (the chosen sample files).
inline constexpr uint32_t kPortNotify = kPortEnabled + 2;
// MIDI in (a port of its own: a host such as Ardour sends time:Position only
// to an event port that takes no MIDI, unless MIDI is routed to the plug-in).
inline constexpr uint32_t kPortMidiIn = kPortEnabled + 3;
inline constexpr uint32_t kPortCount = kPortEnabled + 4;
