// The command line of crestline-render: what to play, through which plug-in,
// with which settings and transport moves, and where the results go.
#pragma once

#include <string>
#include <vector>

enum class SampleFormat { Float32, Int24, Int16 };

// What --out writes, by its name's extension: WAV always; the others through
// libsndfile where the tool is built with it.
enum class OutputContainer { Wav, Aiff, Flac, Ogg, Mp3 };

struct ParameterSetting {
    std::string name;    // a parameter id ("mix") or display name ("FX Mix")
    std::string value;   // as a user would type it into the host ("0", "Manual", "12 st")
    bool plain = false;  // --set-plain: a number in the plug-in's own plain range
};

enum class TransportMove { Stop, Play };

struct TransportEvent {
    double beat = 0.0;  // counted from the first frame of the render
    TransportMove move = TransportMove::Stop;
};

struct RenderOptions {
    std::string pluginPath;  // empty: the crestline.so beside this program, else build/crestline.so
    std::string inputPath;   // empty: the built-in demo groove
    std::string outputPath = "render.wav";
    std::string plotPath;
    std::string plotTitle;  // empty: the input, program and tempo
    std::string stateInPath;
    std::string stateOutPath;
    std::string samplesPath;  // a folder of samples for this render: Shouts/ and Samples/, or a kit's two folders
    std::string galleryDir;   // --gallery: every factory program into this folder with an index.html
    std::string program;      // number or name; empty leaves the plug-in's own
    std::vector<ParameterSetting> settings;
    std::vector<double> fireBeats;
    std::vector<double> midiFireBeats;  // the Fire Note sent as MIDI
    std::vector<TransportEvent> transportEvents;
    double tempo = 128.0;
    int bars = 16;
    bool barsGiven = false;
    double sampleRate = 0.0;  // 0: the input's rate, else 48000
    int blockSize = 256;
    double downbeatSeconds = 0.0;  // where bar 1 beat 1 falls in the input; may lie before its first frame
    double tailSeconds = 20.0;     // the most the render goes on after the input's end
    SampleFormat format = SampleFormat::Float32;
    bool formatGiven = false;
    bool listParams = false;
    bool listPrograms = false;
    bool help = false;
    bool version = false;
};

constexpr double kDefaultSampleRate = 48000.0;
constexpr double kMinTempo = 10.0;
constexpr double kMaxTempo = 999.0;
constexpr double kMinSampleRate = 8000.0;
constexpr double kMaxSampleRate = 384000.0;
constexpr int kMaxBlockSize = 65536;
constexpr int kMaxBars = 10000;
constexpr double kMaxDownbeatSeconds = 3600.0;
constexpr double kMaxTailSeconds = 600.0;

// Fills options from argv; on a usage error returns false with a one-line
// message in error.
bool parseOptions(int argc, char** argv, RenderOptions& options, std::string& error);

// The outputs are named as what the tool writes: a WAV, an SVG (or a
// device, a FIFO, standard output); false with the reason otherwise.
bool checkOutputNames(const RenderOptions& options, std::string& error);

// The container a path's extension names (WAV for "-", a device or FIFO, and
// any name it does not know), and its name for messages.
OutputContainer outputContainer(const std::string& path);
const char* containerName(OutputContainer container);

const char* usageText();
const char* toolVersion();
const char* formatName(SampleFormat format);
