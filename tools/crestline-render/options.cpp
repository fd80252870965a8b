/*
 * Turns the command line into a RenderOptions and words the messages for what is wrong with it.
 * parseOptions walks argv once, splits each argument into a name and a value, checks the value and
 * stops at the first error. Options that may be repeated append to vectors in the order given; the
 * others overwrite, so the last one counts. Unknown names are compared with the option tables to
 * suggest a near one. Output names are judged separately by checkOutputNames, which parseOptions
 * does not call.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "nearest.h"
#include "output_file.h"

namespace {

// The whole text has to be a finite number: "50%" fails because strtod stops at the percent sign,
// and "inf" and "nan" fail the last test. out is written only on success, so a failed parse leaves
// the caller's default as it was.
bool parseNumber(const std::string& text, double& out) {
    if (text.empty()) return false;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would be mistaken for a failure of this one.
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(value)) return false;
    out = value;
    return true;
}

// Both limits are inclusive. The base is fixed at 10, so "010" is ten rather than octal, and
// "48000.5" fails at the point. A number too large for a long sets errno and is refused like any
// other bad text; out changes only on success.
bool parseWhole(const std::string& text, long minValue, long maxValue, long& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    if (value < minValue || value > maxValue) return false;
    out = value;
    return true;
}

// Shared by --fire, --midi-fire, --stop and --play, which pass their own name for the message. The
// range is tested after parseNumber has written beat, so after a false return beat may hold the
// rejected number and must not be used.
bool parseBeat(const std::string& option, const std::string& text, double& beat, std::string& error) {
    if (!parseNumber(text, beat) || beat < 0.0 || beat > 1e7) {
        error = option + " takes a beat of the render, counted from 0 (got \"" + text + "\")";
        return false;
    }
    return true;
}

// The options that take a value; everything else is a switch or the input.
const char* const kValueOptions[] = {
    "--plugin", "--out",       "-o",         "--tempo",   "--bars", "--rate",     "--block",     "--program",
    "--set",    "--set-plain", "--fire",     "--stop",    "--play", "--state-in", "--state-out", "--format",
    "--plot",   "--samples",   "--downbeat", "--gallery", "--tail", "--title",    "--midi-fire"};

// Serves only the suggestions in unknownOption. parseOptions compares each switch by name in its
// own chain, so a new switch needs an entry here and a branch there.
const char* const kSwitches[] = {"--help", "--version", "--list-params", "--list-programs"};

// "unknown option --progam: did you mean --program? (see --help)"
std::string unknownOption(const std::string& name) {
    std::vector<std::string> known(std::begin(kValueOptions), std::end(kValueOptions));
    known.insert(known.end(), std::begin(kSwitches), std::end(kSwitches));
    std::vector<std::string> longOnes;
    // The short "-o" is left out, since it is a single edit from any other one-letter option. The
    // long names are at least three characters longer than "-x", so a mistyped short option gets
    // no suggestion at all.
    for (const std::string& option : known)
        if (option.rfind("--", 0) == 0) longOnes.push_back(option);
    const std::vector<std::string> nearest = nearestNames(longOnes, name, 1);
    std::string text = "unknown option " + name;
    // The allowed distance grows with the length typed but is at least 2. "--progam" has 8
    // characters, 8 / 3 gives 2, and "--program" is 1 away, so it is offered; a name of 12
    // characters may be up to 4 away. Beyond that the message names no candidate.
    if (!nearest.empty() && nameDistance(name, nearest[0]) <= std::max<size_t>(2, name.size() / 3))
        text += ": did you mean " + nearest[0] + "?";
    return text + " (see --help)";
}

// Decides in parseOptions whether the next argument is consumed, before the option itself is
// handled. An option with a value that is missing from kValueOptions would leave its value behind
// to be read as the input file.
bool takesValue(const std::string& name) {
    for (const char* option : kValueOptions)
        if (name == option) return true;
    return false;
}

// Only text is lowered, so suffix has to be given in lower case. The cast to unsigned char matters
// for names with bytes above 127, which may be negative as char and are then outside what tolower
// accepts.
bool endsWithIgnoringCase(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i]) return false;
    return true;
}

// The tool writes WAV files and SVG pictures only: a name promising another
// format would get a file that no player or viewer expects.
bool checkExtension(const char* option, const std::string& path, const char* extension, const char* what,
                    std::string& error) {
    // An empty path passes because it means the option was not given, as with the default
    // plotPath. "-" and special files pass because their names say nothing about a format. error
    // is written only on failure, and checkOutputNames relies on that when it appends to it.
    if (path.empty() || path == "-" || isSpecialFile(path) || endsWithIgnoringCase(path, extension)) return true;
    error = std::string(option) + " writes " + what + " only: give it a name ending in " + extension + " (got \"" +
            path + "\")";
    return false;
}

}  // namespace

OutputContainer outputContainer(const std::string& path) {
    // Each suffix includes its dot, so "take.aiff" does not match ".aif" and the order of the
    // entries does not matter.
    const std::pair<const char*, OutputContainer> kinds[] = {
        {".aif", OutputContainer::Aiff}, {".aiff", OutputContainer::Aiff}, {".flac", OutputContainer::Flac},
        {".ogg", OutputContainer::Ogg},  {".mp3", OutputContainer::Mp3},
    };
    if (path != "-" && !isSpecialFile(path))
        for (const auto& [extension, container] : kinds)
            if (endsWithIgnoringCase(path, extension)) return container;
    // Wav covers both a real ".wav" and any unknown ending such as "mix.m4a". A caller that must
    // tell them apart has to check the extension as well, as checkOutputNames does.
    return OutputContainer::Wav;
}

// The switch has no default, so a compiler can warn when a new container lacks a case; Wav leaves
// the switch and shares the final return.
const char* containerName(OutputContainer container) {
    switch (container) {
        case OutputContainer::Aiff:
            return "AIFF";
        case OutputContainer::Flac:
            return "FLAC";
        case OutputContainer::Ogg:
            return "OGG Vorbis";
        case OutputContainer::Mp3:
            return "MP3";
        case OutputContainer::Wav:
            break;
    }
    return "WAV";
}

bool checkOutputNames(const RenderOptions& options, std::string& error) {
#if CRESTLINE_RENDER_SNDFILE
    // A known ending other than .wav is accepted at once. Wav is also the answer for unknown
    // endings, so "mix.m4a" goes on to checkExtension and is refused there, while "mix.wav" passes
    // both.
    if (outputContainer(options.outputPath) == OutputContainer::Wav &&
        !checkExtension("--out", options.outputPath, ".wav", "WAV, AIFF, FLAC, OGG or MP3 files", error)) {
        // Continues the sentence checkExtension has just written, which ends with the name that
        // was given.
        error += ", or .aiff, .flac, .ogg, .mp3";
        return false;
    }
#else
    if (!checkExtension("--out", options.outputPath, ".wav", "WAV files", error)) {
        // The extra words appear only for a format that libsndfile would have added: "mix.flac"
        // gets them, "mix.m4a" does not.
        if (outputContainer(options.outputPath) != OutputContainer::Wav)
            error += "; this build has no libsndfile for other formats";
        return false;
    }
#endif
    // Reached only once the --out name has passed, so when both names are wrong the message is
    // about --out.
    return checkExtension("--plot", options.plotPath, ".svg", "SVG pictures", error);
}

const char* toolVersion() { return "crestline-render 1.2.0"; }

// Returns the same words that --format accepts in parseOptions; a new format has to be added in
// both places.
const char* formatName(SampleFormat format) {
    switch (format) {
        case SampleFormat::Int16:
            return "s16";
        case SampleFormat::Int24:
            return "s24";
        case SampleFormat::Float32:
            break;
    }
    return "f32";
}

// Options are filled in as they are read, so after a false return some are already changed and the
// struct should not be used. --help and --version only set a flag and parsing goes on, so a
// mistake later on the line is still reported.
bool parseOptions(int argc, char** argv, RenderOptions& options, std::string& error) {
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" and an empty argument count as an input name, and so does everything after
        // "--", which is how an input whose name starts with a dash can be given.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        size_t equals = arg.find('=');
        // Only long options may carry their value after "="; "-o=x" stays whole and ends as an
        // unknown option. The split is at the first "=", so "--set=mix=50%" gives the name "--set"
        // and the value "mix=50%".
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            hasValue = true;
        }
        if (takesValue(name)) {
            if (!hasValue) {
                if (i + 1 >= argc) {
                    error = name + " needs a value (see --help)";
                    return false;
                }
                // The next argument is taken whatever it starts with, which lets "--downbeat -2"
                // pass a negative number. Advancing i keeps the loop from reading it again as an
                // option or an input.
                value = argv[++i];
            }
        } else if (hasValue) {
            // Names outside kValueOptions that came with "=" end here, switches included, so the
            // branches for switches below need not look at value.
            error = unknownOption(name);
            return false;
        }

        if (name == "--help" || name == "-h") {
            options.help = true;
        } else if (name == "--version") {
            options.version = true;
        } else if (name == "--samples") {
            options.samplesPath = value;
        } else if (name == "--gallery") {
            options.galleryDir = value;
        } else if (name == "--title") {
            options.plotTitle = value;
        } else if (name == "--tail") {
            // parseNumber stores straight into options, and the range tests then read the new
            // value. They run only if the parse succeeded, so the default of 20 is not tested in
            // place of a bad text.
            if (!parseNumber(value, options.tailSeconds) || options.tailSeconds < 0.0 ||
                options.tailSeconds > kMaxTailSeconds) {
                // The cast to int makes the limit print as 600 instead of 600.000000.
                error = "--tail takes seconds from 0 to " + std::to_string(static_cast<int>(kMaxTailSeconds)) +
                        " (got \"" + value + "\")";
                return false;
            }
        } else if (name == "--downbeat") {
            // fabs applies one limit to both signs, so -3600 and 3600 are both accepted. The
            // message spells the limits out, as do those of --tempo, --bars, --rate and --block:
            // changing a constant in options.h means changing its text too.
            if (!parseNumber(value, options.downbeatSeconds) ||
                std::fabs(options.downbeatSeconds) > kMaxDownbeatSeconds) {
                error =
                    "--downbeat takes the time in seconds where bar 1 beat 1 falls in the input, from -3600 to "
                    "3600 (got \"" +
                    value + "\")";
                return false;
            }
        } else if (name == "--list-params") {
            options.listParams = true;
        } else if (name == "--list-programs") {
            options.listPrograms = true;
        } else if (name == "--plugin") {
            options.pluginPath = value;
        } else if (name == "--out" || name == "-o") {
            options.outputPath = value;
        } else if (name == "--plot") {
            options.plotPath = value;
        } else if (name == "--state-in") {
            options.stateInPath = value;
        } else if (name == "--state-out") {
            options.stateOutPath = value;
        } else if (name == "--program") {
            options.program = value;
        } else if (name == "--tempo") {
            if (!parseNumber(value, options.tempo) || options.tempo < kMinTempo || options.tempo > kMaxTempo) {
                error = "--tempo takes beats per minute from 10 to 999 (got \"" + value + "\")";
                return false;
            }
        } else if (name == "--bars") {
            long bars = 0;
            if (!parseWhole(value, 1, kMaxBars, bars)) {
                error = "--bars takes a whole number of bars from 1 to 10000 (got \"" + value + "\")";
                return false;
            }
            options.bars = static_cast<int>(bars);
            // Tells an explicit "--bars 16" from the default of 16. The check against an input
            // file after the loop depends on it, because the number alone cannot show that the
            // option was used.
            options.barsGiven = true;
        } else if (name == "--rate") {
            long rate = 0;
            // Parsed as a whole number although sampleRate is a double, so "44100.5" is refused.
            // Without the option sampleRate stays 0, which stands for the input's own rate.
            if (!parseWhole(value, static_cast<long>(kMinSampleRate), static_cast<long>(kMaxSampleRate), rate)) {
                error = "--rate takes a whole number of hertz from 8000 to 384000 (got \"" + value + "\")";
                return false;
            }
            options.sampleRate = static_cast<double>(rate);
        } else if (name == "--block") {
            long block = 0;
            if (!parseWhole(value, 1, kMaxBlockSize, block)) {
                error = "--block takes a block size from 1 to 65536 frames (got \"" + value + "\")";
                return false;
            }
            options.blockSize = static_cast<int>(block);
        } else if (name == "--set" || name == "--set-plain") {
            // Splits at the first "=", so "a=b=c" sets "a" to "b=c". A missing "=" or an empty
            // name is an error, but an empty value is kept. Whether the parameter exists is not
            // known here, as no plug-in is involved yet.
            size_t split = value.find('=');
            if (split == std::string::npos || split == 0) {
                error = name + " takes NAME=VALUE, for example " + name + (name == "--set" ? " mix=50%" : " mix=0.5") +
                        " (got \"" + value + "\")";
                return false;
            }
            // --set and --set-plain share one vector, which preserves their order on the command
            // line relative to each other; the last field records which of the two it was.
            options.settings.push_back({value.substr(0, split), value.substr(split + 1), name == "--set-plain"});
        } else if (name == "--fire") {
            double beat = 0.0;
            if (!parseBeat(name, value, beat, error)) return false;
            options.fireBeats.push_back(beat);
        } else if (name == "--midi-fire") {
            double beat = 0.0;
            if (!parseBeat(name, value, beat, error)) return false;
            options.midiFireBeats.push_back(beat);
        } else if (name == "--stop" || name == "--play") {
            double beat = 0.0;
            if (!parseBeat(name, value, beat, error)) return false;
            // Stops and plays go into one list in the order typed, not sorted by beat: "--play 32
            // --stop 16" stores the play first. The fire lists above are unsorted in the same way.
            options.transportEvents.push_back({beat, name == "--stop" ? TransportMove::Stop : TransportMove::Play});
        } else if (name == "--format") {
            // Records that a format was asked for, which the value alone cannot show when it is
            // f32, the default.
            options.formatGiven = true;
            if (value == "f32") {
                options.format = SampleFormat::Float32;
            } else if (value == "s24") {
                options.format = SampleFormat::Int24;
            } else if (value == "s16") {
                options.format = SampleFormat::Int16;
            } else {
                error = "--format takes f32, s24 or s16 (got \"" + value + "\")";
                return false;
            }
        } else {
            error = unknownOption(name);
            return false;
        }
    }

    // Checked after the loop, so the input may stand before, between or after the options. The
    // message quotes the first two names even if there are more.
    if (positional.size() > 1) {
        error = "one input file at most (got \"" + positional[0] + "\" and \"" + positional[1] +
                "\"); the output goes to --out FILE";
        return false;
    }
    if (!positional.empty()) options.inputPath = positional[0];
    if (!options.inputPath.empty() && options.barsGiven) {
        error = "--bars sets the length of the demo groove; an input file plays for its own length";
        return false;
    }
    // The default is render.wav, so an empty name comes from an explicit empty value, such as
    // "--out=".
    if (options.outputPath.empty()) {
        error = "--out needs a file name";
        return false;
    }
    return true;
}

// The defaults and limits in this text are typed by hand: tempo 128, 16 bars, blocks of 256 and a
// tail of 20 seconds repeat the initial values in RenderOptions and have to be changed along with
// them. The adjacent literals join into one string with static lifetime, so the caller frees
// nothing.
const char* usageText() {
    return "usage: crestline-render [options] [INPUT]\n"
           "\n"
           "Plays INPUT (a WAV file; also AIFF, FLAC, OGG or MP3 where the tool is built\n"
           "with libsndfile, as --version says) or, without one, a built-in demo groove of\n"
           "kick, hats and bass in the plug-in's key, through the Crestline plug-in as a\n"
           "VST 2.x host with a running transport would, and writes the result to a file.\n"
           "\n"
           "  -o, --out FILE        output WAV (default render.wav); \"-\" is standard output\n"
           "  --plugin PATH         plug-in to load (default: crestline.so beside this\n"
           "                        program, else build/crestline.so)\n"
           "  --tempo BPM           transport tempo (default 128)\n"
           "  --bars N              length of the demo groove in bars (default 16)\n"
           "  --rate HZ             sample rate (default the input's, else 48000); an input\n"
           "                        at another rate is resampled\n"
           "  --block N             frames per audio block (default 256)\n"
           "  --program N|NAME      select a factory program by number or name\n"
           "  --set NAME=VALUE      set a parameter by id or display name, VALUE as typed\n"
           "                        into a host and read as it shows (\"volume=75\" is 75%,\n"
           "                        \"volume=-6dB\", \"trigger=Manual\"); a value it would\n"
           "                        clamp is refused; repeatable\n"
           "  --set-plain NAME=VALUE  the same with VALUE in the plain range (0..1 for a\n"
           "                        level, the index of a choice); repeatable\n"
           "  --fire BEAT           press Fire at BEAT and release it one beat later;\n"
           "                        repeatable\n"
           "  --midi-fire BEAT      send the plug-in's Fire Note as a MIDI note on at\n"
           "                        BEAT, on its MIDI Channel, at the frame of the beat\n"
           "                        inside its block, as a pad would; repeatable\n"
           "  --stop BEAT           stop the transport at BEAT\n"
           "  --play BEAT           start the transport again at BEAT, from where it\n"
           "                        stopped (a first --play before any --stop starts the\n"
           "                        render with the transport stopped)\n"
           "  --state-in FILE       load a saved plug-in state (chunk) before the render\n"
           "  --state-out FILE      save the plug-in state after the render\n"
           "  --format f32|s24|s16  output sample format (default f32)\n"
           "  --plot FILE.svg       draw the render with its build, gap and drop phases\n"
           "  --title TEXT          the plot's title (default: the input, program and tempo)\n"
           "  --samples DIR         the sample folder for this render: DIR/Shouts and\n"
           "                        DIR/Samples (or DIR/Crestline_Shouts, DIR/Crestline_Samples)\n"
           "  --tail SECONDS        after the input ends the transport stops and the render\n"
           "                        goes on until the output has been below -90 dBFS for a\n"
           "                        second, for at most SECONDS (default 20; 0: none)\n"
           "  --downbeat SECONDS    where bar 1 beat 1 falls in the input (negative: before\n"
           "                        its first frame); the transport follows the song's bars\n"
           "  --gallery DIR         render every factory program over the input (or the\n"
           "                        demo groove with the starter kit) into DIR/index.html\n"
           "  --list-params         list index, id, name, display text and unit of every\n"
           "                        parameter, then exit\n"
           "  --list-programs       list the factory programs, then exit\n"
           "  --version             print the version and exit\n"
           "  -h, --help            show this help\n"
           "\n"
           "Beats count from bar 1 beat 1 (the first frame, or --downbeat), 4 beats to a\n"
           "bar. The state, program and --set values are applied in that order; samples\n"
           "chosen by name (\"Shout A=Hey\") once the plug-in has scanned its folders.\n"
           "Exit status: 0 done, 1 a file, the plug-in or its output failed, 2 a wrong\n"
           "option, parameter name or value.\n";
}
