// crestline-render run as a user runs it: a separate process, its exit
// status, what it prints and the files it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

namespace fs = std::filesystem;

// Black-box tests that start crestline-render as a child process and judge it by exit status,
// captured text and the files it leaves. A test usually builds WAV input with songFrames and
// writeFloatWav, passes arguments to runTool, then checks the returned ToolRun, with readWav,
// floatSamples or integerSample decoding the audio written. runTool goes through runProgram to
// startProgram, which forks, redirects the standard streams and calls execProgram. The RenderTool
// fixture supplies a scratch folder that is not emptied between steps, so tests remove old files
// whose absence or fresh content they go on to check.
constexpr double kPi = 3.141592653589793;

// The tool and the test plug-ins are built beside crestline.so.
std::string buildDir() { return fs::path(CRESTLINE_SO_PATH).parent_path().string(); }
std::string toolPath() { return buildDir() + "/crestline-render"; }
std::string nullPluginPath() { return buildDir() + "/crestline-render-testdata/null-plugin.so"; }

// Creating the folder again is harmless when it already exists, and what it holds is kept. Both
// the fixture and runProgram call this, so captured output and test files lie side by side.
fs::path scratchDir() {
    fs::path dir = testsupport::scratchPath("render_tool");
    fs::create_directories(dir);
    return dir;
}

// Reads in binary, so WAV bytes and text come back unaltered. A file that cannot be opened yields
// an empty string rather than an error, so callers that must tell missing from empty check
// fs::exists separately.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A status of -1 means there is no exit code: the fork or wait failed, or a signal ended the
// program. The child side reports 126 when its streams could not be opened and 127 when nothing
// could be executed.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Replaces the process with the program. A cross-built program cannot be
// exec'd from inside the emulator, so it is handed to the emulator itself.
[[noreturn]] void execProgram(const std::string& program, const std::vector<std::string>& args) {
    // By convention the program's own path is argument zero, so it goes ahead of the caller's
    // arguments.
    std::vector<std::string> direct = {program};
    direct.insert(direct.end(), args.begin(), args.end());
#if defined(__aarch64__)
    std::vector<std::string> emulated = {"qemu-aarch64", "-L", "/usr/aarch64-linux-gnu"};
#elif defined(__arm__)
    std::vector<std::string> emulated = {"qemu-arm", "-L", "/usr/arm-linux-gnueabihf"};
#else
    std::vector<std::string> emulated;
#endif
    emulated.insert(emulated.end(), direct.begin(), direct.end());
    // The pointers borrow the characters of the strings passed in, which is why the lambda takes a
    // reference and why direct and emulated must stay alive and unmodified until the exec calls.
    // The closing null pointer ends the list, as execv and execvp require.
    auto pointers = [](std::vector<std::string>& words) {
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        return argv;
    };
    std::vector<char*> directArgv = pointers(direct);
    std::vector<char*> emulatedArgv = pointers(emulated);
    // A successful exec does not return, so reaching the next line means failure with errno set.
    execv(directArgv[0], directArgv.data());
    // ENOEXEC says the file was found but is not in a format this kernel runs. The size test tells
    // whether an emulator prefix exists: on the Arm builds the emulated list is three words
    // longer, elsewhere both lists are equal and the retry is skipped.
    if (errno == ENOEXEC && emulatedArgv.size() > directArgv.size()) execvp(emulatedArgv[0], emulatedArgv.data());
    // _exit ends the forked copy without running the test process's exit handlers or flushing
    // stdio buffers inherited from it, which could print the same output twice.
    _exit(127);
}

// Starts the program with its standard output and error in files.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& outPath,
                   const std::string& errPath) {
    // The parent gets the child's process id, or -1 if the fork failed, and does not wait.
    // runProgram waits at once, while the interruption test needs the id to signal a running
    // render.
    pid_t child = fork();
    if (child == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int none = open("/dev/null", O_RDONLY);
        // Checked before the dup2 calls so that the program does not run with the test's own
        // streams in place of the files. After this, standard input is /dev/null, so a program
        // that reads it sees end of file instead of blocking on a terminal.
        if (out < 0 || err < 0 || none < 0) _exit(126);
        dup2(none, 0);
        dup2(out, 1);
        dup2(err, 2);
        execProgram(program, args);
    }
    return child;
}

// Runs to completion before reading anything, so both texts are whole. The two capture files have
// fixed names and are truncated by the next run; the ToolRun holds copies, so earlier results stay
// valid while later runs are made.
ToolRun runProgram(const std::string& program, const std::vector<std::string>& args) {
    fs::path dir = scratchDir();
    std::string outPath = (dir / "stdout.txt").string();
    std::string errPath = (dir / "stderr.txt").string();
    pid_t child = startProgram(program, args, outPath, errPath);
    ToolRun run;
    int status = 0;
    // The status is taken only from a normal exit. A program killed by a signal keeps -1, which
    // matches none of the codes the tests expect.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = readText(outPath);
    run.err = readText(errPath);
    return run;
}

ToolRun runTool(const std::vector<std::string>& args) { return runProgram(toolPath(), args); }

// The tool's own complaints; the plug-in may log lines of its own.
std::vector<std::string> toolLines(const std::string& err) {
    // Keeps lines that start with the tool's prefix at column zero, in their original order and
    // without the newline. Tests compare the count with 1 before they index the first element.
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("crestline-render:", 0) == 0) lines.push_back(line);
    return lines;
}

// Low byte first, the byte order of RIFF files, whatever the order of the machine that runs the
// test.
void putU16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void putU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Copies exactly four characters without a terminator, so the tag must have at least four; "fmt "
// needs its trailing space.
void putTag(std::vector<uint8_t>& b, const char* tag) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(tag[i]));
}

// A plain 32-bit float stereo WAV of interleaved frames.
void writeFloatWav(const fs::path& path, const std::vector<float>& interleaved, uint32_t rate) {
    // The header is always 44 bytes and the samples follow directly. With 4410 frames the data
    // chunk is 4410 * 8 = 35280 bytes and the file 35324, a sum that other tests rely on when they
    // check or cut a file's size.
    std::vector<uint8_t> b;
    uint32_t data = static_cast<uint32_t>(interleaved.size() * 4);
    putTag(b, "RIFF");
    // The RIFF size counts what follows its own field: 4 bytes of "WAVE", 24 for the format chunk
    // with its header, 8 for the data chunk's header, then the samples.
    putU32(b, 4 + 24 + 8 + data);
    putTag(b, "WAVE");
    putTag(b, "fmt ");
    putU32(b, 16);
    // The format fields in order: tag 3 for IEEE float, two channels, the rate, bytes per second,
    // bytes per frame and bits per sample. A frame is two 4-byte floats, hence 8 bytes, and the
    // byte rate is eight times the sample rate.
    putU16(b, 3);
    putU16(b, 2);
    putU32(b, rate);
    putU32(b, rate * 8);
    putU16(b, 8);
    putU16(b, 32);
    putTag(b, "data");
    putU32(b, data);
    for (float v : interleaved) {
        uint32_t word = 0;
        // Copying the bits into an integer lets putU32 fix the byte order without breaking the
        // aliasing rules.
        std::memcpy(&word, &v, 4);
        putU32(b, word);
    }
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // tool run opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

// The format fields and raw sample bytes of one WAV file, as filled by readWav. The bytes stay
// undecoded because their meaning depends on formatTag and bits; floatSamples or integerSample
// turns them into numbers.
struct WavContent {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    std::vector<uint8_t> data;
};

// The bytes pass through uint8_t first, since a plain char may be signed and 0xFF would otherwise
// spread ones over the higher bits. The upper two are widened to uint32_t before shifting so that
// no bit moves into the sign of an int. The caller guarantees that four bytes exist at the offset.
uint32_t u32At(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

uint16_t u16At(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// A strict reader: it returns true only if the RIFF size matches the file's real length, no chunk
// reaches past the end, and both a format and a data chunk were found. A header left with
// unfinished sizes therefore fails. On false, wav may already be partly filled.
bool readWav(const fs::path& path, WavContent& wav) {
    std::string s = readText(path);
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) return false;
    if (u32At(s, 4) != s.size() - 8) return false;
    bool haveFormat = false, haveData = false;
    // Walks the chunks from just after "WAVE", skipping kinds it does not know. The condition
    // leaves room for the 8-byte chunk header, so reading the size stays inside the string.
    for (size_t at = 12; at + 8 <= s.size();) {
        uint32_t size = u32At(s, at + 4);
        if (at + 8 + size > s.size()) return false;
        if (s.compare(at, 4, "fmt ") == 0 && size >= 16) {
            // Offsets count from the chunk's start, whose payload begins at 8: the tag is at 8,
            // channels at 10 and rate at 12. The byte rate and frame size in between are passed
            // over, which puts the bits at 22.
            wav.formatTag = u16At(s, at + 8);
            wav.channels = u16At(s, at + 10);
            wav.rate = u32At(s, at + 12);
            wav.bits = u16At(s, at + 22);
            haveFormat = true;
        } else if (s.compare(at, 4, "data") == 0) {
            wav.data.assign(s.begin() + at + 8, s.begin() + at + 8 + size);
            haveData = true;
        }
        // Chunks are padded to an even length, and the pad byte is not part of the stated size. A
        // chunk of 5 bytes thus takes 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    return haveFormat && haveData;
}

// Reinterprets the data as 32-bit floats in the machine's own byte order, so it fits little-endian
// hosts. The format is not checked here: callers test formatTag first or go through wavFloats. The
// result is interleaved, left sample first.
std::vector<float> floatSamples(const WavContent& wav) {
    std::vector<float> samples(wav.data.size() / 4);
    std::memcpy(samples.data(), wav.data.data(), samples.size() * 4);
    return samples;
}

// Decodes one little-endian signed sample; index counts samples, not frames, so left and right
// alternate. The format tests call it with 16 and 24 bits.
int32_t integerSample(const WavContent& wav, size_t index) {
    size_t bytes = wav.bits / 8;
    uint32_t word = 0;
    for (size_t b = 0; b < bytes; ++b) word |= static_cast<uint32_t>(wav.data[index * bytes + b]) << (8 * b);
    int shift = 32 - static_cast<int>(bytes) * 8;
    // Moves the sample's sign bit up to bit 31 and back down, which copies it into the empty high
    // bits. For 24 bits the shift is 8: 0xFFFFFF becomes 0xFFFFFF00 and then -1.
    return static_cast<int32_t>(word << shift) >> shift;
}

// Sines, a little noise and a rising ramp, all within +-0.79 and all whole
// multiples of 2^-15, so every output format stores them exactly.
std::vector<float> songFrames(size_t frames) {
    // The input is the same for every call with the same frame count, because the noise starts
    // from a fixed value and its arithmetic wraps at 32 bits. Tests can therefore compare output
    // with != and no tolerance. Time is counted at 44100 Hz, so the pitches hold only for files
    // written at that rate.
    std::vector<float> interleaved(frames * 2);
    uint32_t noise = 12345;
    for (size_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        double t = static_cast<double>(i) / 44100.0;
        // The top 16 bits of the noise give a value from 0 to just under 1; centred and scaled it
        // adds at most 0.025, so the left channel stays within about 0.525.
        double left = 0.5 * std::sin(2.0 * kPi * 110.0 * t) + 0.05 * ((noise >> 16) / 65536.0 - 0.5);
        // The sine grows from nothing at the first frame to nearly 0.6 at the last, over a
        // constant 0.15. The two channels differ in pitch, level and offset, so swapped channels,
        // a changed gain or a shift in time would all show up.
        double right = 0.6 * std::sin(2.0 * kPi * 331.0 * t) * (static_cast<double>(i) / frames) + 0.15;
        // Rounding to steps of 1/32768 gives a value that a 16-bit integer holds, and a float
        // represents each such step without error.
        interleaved[2 * i] = static_cast<float>(std::round(std::clamp(left, -0.79, 0.79) * 32768.0) / 32768.0);
        interleaved[2 * i + 1] = static_cast<float>(std::round(std::clamp(right, -0.79, 0.79) * 32768.0) / 32768.0);
    }
    return interleaved;
}

// Gives every test the scratch folder as dir and a shorthand for full paths inside it. A fatal
// failure in SetUp keeps the test body from running, so a tool that was not built gives one clear
// message instead of a string of confusing ones.
class RenderTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(toolPath())) << toolPath() << " is missing: build the crestline-render target";
        dir = scratchDir();
    }
    std::string file(const char* name) const { return (dir / name).string(); }
    fs::path dir;
};

TEST_F(RenderTool, HelpNamesEveryOption) {
    ToolRun run = runTool({"--help"});
    EXPECT_EQ(run.status, 0);
    // The search is for a substring, so a short name such as "--set" is also satisfied by a longer
    // one that begins with it.
    for (const char* option : {"--plugin", "--tempo", "--bars", "--rate", "--block", "--program", "--set", "--fire",
                               "--stop", "--play", "--state-in", "--state-out", "--list-params", "--list-programs",
                               "--format", "--plot", "--out", "--tail", "--midi-fire"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

TEST_F(RenderTool, FailuresExitWithOneClearLineAndWriteNothing) {
    std::string song = file("song.wav");
    writeFloatWav(song, songFrames(4410), 44100);
    std::string text = file("not_a_wav.wav");
    std::ofstream(text) << "this is not audio\n";
    // Checked up front, because without the file the null-effect row would fail with the missing
    // plug-in's message and hide the real cause.
    ASSERT_TRUE(fs::exists(nullPluginPath())) << nullPluginPath() << " is missing";

    // One bad command line with the exit status and a piece of the message it must produce. In
    // this table 2 goes with arguments the tool rejects, and 1 with a file, folder or plug-in that
    // cannot be found, loaded, read or written.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"missing plug-in", {"--plugin", file("nowhere/crestline.so")}, 1, "no plug-in at"},
        {"plug-in returns null", {"--plugin", nullPluginPath()}, 1, "VSTPluginMain returned no effect"},
        {"not a shared library", {"--plugin", text}, 1, "cannot load the plug-in"},
        {"missing input", {file("no_such_song.wav")}, 1, "cannot read"},
        {"input is not audio", {text}, 1, "not_a_wav.wav is not a"},
        {"unknown parameter", {"--set", "loudness=1"}, 2, "unknown parameter \"loudness\""},
        {"a choice it does not have", {"--set", "trigger=manually"}, 2, "does not take the value \"manually\""},
        {"choices are listed", {"--set", "trigger=Sometimes"}, 2, "its choices are Phrase, Manual, Free"},
        {"unknown sample folder", {"--samples", file("no_kit")}, 1, "no such folder"},
        {"sample named with none found", {"--set", "Shout A=Hey"}, 2, "found none"},
        {"output is not audio the tool writes", {"--out", file("song.m4a")}, 2, "--out writes WAV"},
        {"plot is not an SVG", {"--plot", file("song.png")}, 2, "--plot writes SVG pictures only"},
        {"downbeat not a number", {"--downbeat", "soon"}, 2, "--downbeat"},
        {"no number at all",
         {"--set", "FX Mix=lots"},
         2,
         "does not take the value \"lots\"; FX Mix takes 0\u2013100 % (for example 25%)"},
        // Numbers are read as the display shows them; one it would clamp is
        // refused with the forms it takes.
        {"gain above its top",
         {"--set", "volume=300"},
         2,
         "300 lies outside what Volume takes: Volume takes 0\u2013200 % (for example 50%) or dB (-6 dB)"},
        {"dB above its top", {"--set", "volume=+9dB"}, 2, "+9dB lies outside what Volume takes"},
        {"percent above its top", {"--set", "hype=150%"}, 2, "Hype takes 0\u2013100 % (for example 25%)"},
        {"a plain value typed as one",
         {"--set", "noisetone=0.6"},
         2,
         "Noise Tone takes 1.5\u201315.0 kHz (for example 2.7 kHz)"},
        {"hertz below its bottom", {"--set", "Noise Tone=900 Hz"}, 2, "900 Hz lies outside what Noise Tone takes"},
        {"seconds above its top", {"--set", "impdecay=4 s"}, 2, "Impact Decay takes 0.30\u20133.00 s"},
        {"whole number above its top", {"--set", "seed=12345"}, 2, "Seed takes 0\u20139999 (for example 2500)"},
        {"dB on a control that is no gain",
         {"--set", "hype=-6dB"},
         2,
         "does not take the value \"-6dB\"; Hype takes 0\u2013100 % (for example 25%)"},
        {"a unit the display does not read",
         {"--set", "sawrange=3 kHz"},
         2,
         "Saw Range takes +0\u2013+48 st (for example +12 st)"},
        {"plain value out of range",
         {"--set-plain", "volume=1.5"},
         2,
         "1.5 lies outside what Volume takes: Volume takes plain values from 0 to 1"},
        {"plain value of a whole number", {"--set-plain", "seed=10000"}, 2, "Seed takes plain values from 0 to 9999"},
        {"plain value is no number", {"--set-plain", "volume=50%"}, 2, "--set-plain takes a number"},
        {"unknown program", {"--program", "No Such Program"}, 2, "unknown program"},
        {"program out of range", {"--program", "99"}, 2, "unknown program"},
        {"output folder missing", {song, "--out", file("no_folder/out.wav")}, 1, "cannot write"},
        {"output would replace the input", {song, "--out", song}, 2, "would overwrite the input"},
        {"unknown option", {"--loud"}, 2, "unknown option --loud"},
        {"tempo out of range", {"--tempo", "0"}, 2, "--tempo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = file("failed.wav");
        // Left over from an earlier run, the file would make the check for nothing written fail
        // wrongly.
        fs::remove(out);
        std::vector<std::string> args = c.args;
        bool hasOut = false;
        for (const std::string& a : args) hasOut = hasOut || a == "--out";
        // Rows that test --out bring their own. The rest get a valid one, so that the absence of
        // failed.wav shows that the error stopped the render and not that no output was asked for.
        if (!hasOut) args.insert(args.end(), {"--out", out});
        ToolRun run = runTool(args);
        EXPECT_EQ(run.status, c.status);
        std::vector<std::string> lines = toolLines(run.err);
        // Fatal, because the next checks index the first line.
        ASSERT_EQ(lines.size(), 1u) << run.err;
        // Compares the whole of standard error, so lines logged by the plug-in would fail this as
        // well as a second complaint.
        EXPECT_EQ(run.err, lines[0] + "\n") << "nothing but the one line on standard error";
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
        EXPECT_FALSE(fs::exists(out));
        // While a render is under way its output carries the .partial suffix, so a failure must
        // leave neither name behind.
        EXPECT_FALSE(fs::exists(out + ".partial"));
    }
    EXPECT_EQ(readText(song).size(), 44u + 4410u * 8u);  // the input is never touched
}

// With the effects and the candy bus at zero the plug-in passes the song
// through, and the host must add nothing: no offset, no gain, no lost frame.
TEST_F(RenderTool, SongWithoutEffectsComesOutUnchanged) {
    const size_t frames = 44100 * 2 + 77;  // not a whole number of blocks
    // 88277 frames in blocks of 500 make 176 full blocks and one of 277, so a host that drops or
    // pads the last partial block changes the length compared below.
    std::vector<float> song = songFrames(frames);
    writeFloatWav(file("song.wav"), song, 44100);
    ToolRun run = runTool({file("song.wav"), "--set", "candy=0", "--set", "mix=0", "--block", "500", "--tail", "0",
                           "--out", file("same.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("real time"), std::string::npos) << run.out;
    WavContent wav;
    ASSERT_TRUE(readWav(file("same.wav"), wav));
    EXPECT_EQ(wav.formatTag, 3);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 44100u);
    std::vector<float> out = floatSamples(wav);
    ASSERT_EQ(out.size(), song.size());
    // Counts every mismatch but remembers the first; out.size() stands for none found yet. One
    // summary replaces thousands of failures.
    size_t differing = 0, first = out.size();
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] != song[i]) {
            ++differing;
            if (first == out.size()) first = i;
        }
    // The streamed text is evaluated only when the check fails, and then first is a real index.
    // Samples are interleaved, so first / 2 is the frame and first % 2 the channel.
    EXPECT_EQ(differing, 0u) << "first difference at frame " << first / 2 << " channel " << first % 2 << ": "
                             << out[first] << " instead of " << song[first];
}

TEST_F(RenderTool, EveryFormatStoresTheSameSamples) {
    const size_t frames = 3000;
    std::vector<float> song = songFrames(frames);
    writeFloatWav(file("song.wav"), song, 44100);
    // A scale of 0 marks the float format, which is read directly. For the others it is the
    // divisor that brings stored integers back to the range of the song: a sample of 0.5 is 16384
    // of 32768 in s16 and 4194304 of 8388608 in s24.
    struct Case {
        const char* format;
        uint16_t tag;
        uint16_t bits;
        double scale;  // integer steps per full scale
    };
    for (const Case& c : {Case{"f32", 3, 32, 0.0}, Case{"s24", 1, 24, 8388608.0}, Case{"s16", 1, 16, 32768.0}}) {
        SCOPED_TRACE(c.format);
        ToolRun run = runTool({file("song.wav"), "--set", "candy=0", "--set", "mix=0", "--tail", "0", "--format",
                               c.format, "--out", file("formatted.wav")});
        ASSERT_EQ(run.status, 0) << run.err;
        WavContent wav;
        ASSERT_TRUE(readWav(file("formatted.wav"), wav));
        EXPECT_EQ(wav.formatTag, c.tag);
        EXPECT_EQ(wav.bits, c.bits);
        // 3000 stereo frames are 6000 samples: 24000 bytes as f32, 18000 as s24 and 12000 as s16.
        // Being fatal, it also keeps the sample loop from reading past the data.
        ASSERT_EQ(wav.data.size(), song.size() * c.bits / 8);
        for (size_t i = 0; i < song.size(); ++i) {
            double stored = c.scale == 0.0 ? floatSamples(wav)[i] : integerSample(wav, i) / c.scale;
            // Exact comparison is sound because song values are whole multiples of 2^-15 and the
            // divisors are powers of two, so neither storing nor dividing rounds.
            if (stored != song[i]) {
                ADD_FAILURE() << "sample " << i << " stored as " << stored << " instead of " << song[i];
                // Stops at the first wrong sample, since one bad conversion would otherwise report
                // thousands.
                break;
            }
        }
    }
}

// A song at 44.1 kHz rendered at 48 kHz keeps its pitch, level and length.
TEST_F(RenderTool, InputAtAnotherRateIsResampled) {
    // One second of a 1000 Hz sine at half scale, the same in both channels: 88200 floats are
    // 44100 frames.
    std::vector<float> song(44100 * 2);
    for (size_t i = 0; i < 44100; ++i)
        song[2 * i] = song[2 * i + 1] = static_cast<float>(0.5 * std::sin(2.0 * kPi * 1000.0 * i / 44100.0));
    writeFloatWav(file("song44.wav"), song, 44100);
    ToolRun run = runTool({file("song44.wav"), "--rate", "48000", "--set", "candy=0", "--set", "mix=0", "--tail", "0",
                           "--out", file("song48.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    WavContent wav;
    ASSERT_TRUE(readWav(file("song48.wav"), wav));
    EXPECT_EQ(wav.rate, 48000u);
    std::vector<float> out = floatSamples(wav);
    // One second must stay one second, so 44100 frames become exactly 48000. The loop below
    // depends on this length.
    ASSERT_EQ(out.size(), 48000u * 2u);
    float peak = 0.0f;
    int crossings = 0, channelsDiffer = 0;
    for (size_t i = 12000; i < 36000; ++i) {  // the middle half second, away from the edges
        peak = std::max(peak, std::fabs(out[2 * i]));
        // A change of sign between neighbouring left samples is one zero crossing. The loop covers
        // 24000 frames, half a second, in which 1000 Hz makes 500 periods with two crossings each,
        // hence 1000, give or take one at either end.
        if ((out[2 * i] < 0.0f) != (out[2 * i + 2] < 0.0f)) ++crossings;
        if (out[2 * i] != out[2 * i + 1]) ++channelsDiffer;
    }
    EXPECT_EQ(channelsDiffer, 0);
    // A tolerance of one percent of the level, since resampling need not reproduce the sine's
    // exact top.
    EXPECT_NEAR(peak, 0.5f, 0.005f);
    EXPECT_NEAR(crossings, 1000, 2);
}

TEST_F(RenderTool, DemoGrooveIsTheSameOnEveryRunAndFollowsTheKey) {
    // Returns the whole file as bytes, so the comparisons below cover header and samples alike.
    // The status check is EXPECT because the fatal ASSERT form returns without a value and cannot
    // be used in a lambda that returns a string.
    auto render = [&](const char* key, const char* name) {
        ToolRun run = runTool({"--bars", "2", "--tempo", "120", "--set", std::string("key=") + key, "--set", "mix=0",
                               "--set", "candy=0", "--tail", "0", "--out", file(name), "--plot", file("demo.svg")});
        EXPECT_EQ(run.status, 0) << run.err;
        return readText(file(name));
    };
    std::string first = render("A", "a1.wav");
    std::string again = render("A", "a2.wav");
    std::string other = render("D", "d.wav");
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    WavContent wav;
    ASSERT_TRUE(readWav(file("a1.wav"), wav));
    // No --rate was given, so this also pins 48000 as the rate of the demo groove, which the frame
    // sums in later tests assume.
    EXPECT_EQ(wav.rate, 48000u);
    EXPECT_EQ(wav.data.size(), 2u * 4u * 24000u * 2u * 4u);  // 2 bars of 4 beats at 24000 frames a beat, stereo f32
    float peak = 0.0f;
    for (float v : floatSamples(wav)) peak = std::max(peak, std::fabs(v));
    // The bounds show that the groove is audible and stays below full scale.
    EXPECT_GT(peak, 0.2f);
    EXPECT_LT(peak, 1.0f);
    std::string svg = readText(file("demo.svg"));
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

TEST_F(RenderTool, SavedStateComesBackAndProgramsAreFoundByName) {
    // The state is saved with the label and the percent form, while the reference below uses the
    // id and a plain number. Equal listings then show that both spellings set the same value as
    // well as that the state survived.
    ToolRun save = runTool({"--bars", "1", "--set", "FX Mix=25%", "--set", "seed=4321", "--out", file("x.wav"),
                            "--state-out", file("state.bin")});
    ASSERT_EQ(save.status, 0) << save.err;
    // Finds a parameter's line by its second word, the id; the first is its index. Matching the
    // whole word keeps an id from matching inside a longer one. An empty string means the id is
    // not listed.
    auto paramLine = [](const std::string& listing, const std::string& id) {
        std::istringstream in(listing);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string index, word;
            words >> index >> word;
            if (word == id) return line;
        }
        return std::string();
    };
    ToolRun set = runTool({"--set-plain", "mix=0.25", "--set", "seed=4321", "--list-params"});
    ToolRun restored = runTool({"--state-in", file("state.bin"), "--list-params"});
    ToolRun fresh = runTool({"--list-params"});
    ASSERT_EQ(restored.status, 0) << restored.err;
    for (const char* id : {"mix", "seed"}) {
        SCOPED_TRACE(id);
        // Two missing lines would both be empty and compare equal, so the line must be shown to
        // exist first.
        ASSERT_FALSE(paramLine(set.out, id).empty()) << set.out;
        EXPECT_EQ(paramLine(restored.out, id), paramLine(set.out, id));
        // The chosen values must differ from the defaults; otherwise a state that was ignored
        // would look restored.
        EXPECT_NE(paramLine(fresh.out, id), paramLine(set.out, id));
    }

    ToolRun programs = runTool({"--list-programs"});
    EXPECT_EQ(programs.status, 0);
    EXPECT_NE(programs.out.find("0  Mainstage Build"), std::string::npos) << programs.out;
    // The name is typed in lower case and the program is also asked for by number; both must lead
    // to the same Trigger line.
    ToolRun manual = runTool({"--program", "manual fire (1 bar)", "--list-params"});
    ToolRun byNumber = runTool({"--program", "9", "--list-params"});
    EXPECT_EQ(manual.status, 0) << manual.err;
    EXPECT_NE(paramLine(manual.out, "trigger").find("Manual"), std::string::npos) << paramLine(manual.out, "trigger");
    EXPECT_EQ(paramLine(byNumber.out, "trigger"), paramLine(manual.out, "trigger"));

    std::string corrupt = file("corrupt.bin");
    std::ofstream(corrupt) << "not a state";
    ToolRun refused = runTool({"--state-in", corrupt, "--out", file("y.wav")});
    // An unreadable state is status 1, like other files the tool cannot use, not 2 as for a bad
    // argument.
    EXPECT_EQ(refused.status, 1);
    ASSERT_EQ(toolLines(refused.err).size(), 1u) << refused.err;
    EXPECT_NE(toolLines(refused.err)[0].find("refused"), std::string::npos);
}

// At 127 BPM no beat falls on a whole frame: a press meant for a bar line
// has to reach the plug-in at or before it, or the build waits a bar.
// Beyond the tempos the effects are timed in, the plug-in still follows the
// host's position: every phrase line of the render drops, once, and DROP
// shows for each.
TEST_F(RenderTool, EveryDropIsLoggedAtAnyTempo) {
    struct Case {
        const char* tempo;
        const char* block;
    };
    // The pairs mix block sizes from 32 to 1024 frames with tempos from 320 to 999 BPM, so a block
    // spans anything from under a hundredth of a beat to about a third of one.
    for (const Case c : {Case{"400", "256"}, Case{"400", "32"}, Case{"999", "1024"}, Case{"320", "64"}}) {
        SCOPED_TRACE(std::string(c.tempo) + " BPM, blocks of " + c.block);
        ToolRun run = runTool({"--tempo", c.tempo, "--block", c.block, "--bars", "25", "--out", file("fast.wav")});
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> drops;
        int32_t shown = 0;
        std::istringstream in(run.out);
        for (std::string line; std::getline(in, line);) {
            // The summary lines begin with lower-case "drop ", the display shows "DROP !!!". Both
            // searches respect case, so the two counts do not mix.
            if (line.rfind("drop ", 0) == 0) drops.push_back(line);
            if (line.find("DROP !!!") != std::string::npos) ++shown;
        }
        // The default phrase of 8 bars: drops at beats 32, 64 and 96 of the
        // 100, each logged in the middle of the first block that shows it.
        const double blockBeats = std::stod(c.block) * std::stod(c.tempo) / (60.0 * 48000.0);
        ASSERT_EQ(drops.size(), 3u) << run.out;
        for (size_t k = 0; k < drops.size(); ++k) {
            int number = 0;
            double beat = 0.0;
            // The bar is matched but not stored, because of the asterisk, and does not count
            // towards the result, so a full match returns 2.
            ASSERT_EQ(std::sscanf(drops[k].c_str(), "drop %d at bar %*[0-9.]: beat %lf", &number, &beat), 2)
                << drops[k];
            EXPECT_EQ(number, static_cast<int>(k) + 1);
            // The extra 0.01 leaves room for the beat being printed with few decimals, which
            // matters where a block is shorter than that.
            EXPECT_NEAR(beat, 32.0 * static_cast<double>(k + 1), blockBeats + 0.01) << drops[k];
        }
        EXPECT_EQ(shown, 3) << run.out;
    }
}

TEST_F(RenderTool, CuesLandOnTheirBeats) {
    // Beats on the command line count from 0, while bars and beats in the log count from 1. With
    // four beats to a bar, beat 4 is bar 2.1 and beat 12 is bar 4.1. The press at beat 4 starts a
    // build of one bar, so the drop falls on beat 8, bar 3.1.
    ToolRun run = runTool({"--bars", "4", "--tempo", "127", "--set", "trigger=Manual", "--set", "build=1 Bar", "--fire",
                           "4", "--stop", "12", "--out", file("cues.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lineWith = [&](const char* text) {
        std::istringstream in(run.out);
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) return line;
        return std::string();
    };
    // rfind with position 0 tests whether the line begins with the text. A missing line is empty
    // and fails the test too.
    EXPECT_EQ(lineWith("Fire pressed").rfind("bar 2.1 ", 0), 0u) << run.out;
    EXPECT_EQ(lineWith("BUILDING").rfind("bar 2.1 ", 0), 0u) << run.out;
    EXPECT_EQ(lineWith("DROP").rfind("bar 3.1 ", 0), 0u) << run.out;
    EXPECT_EQ(lineWith("transport stopped").rfind("bar 4.1 ", 0), 0u) << run.out;
    // One bar holds beats 0 up to 4, so a press at beat 9 can never happen. The render still
    // succeeds and the user gets a warning, not an error.
    ToolRun late = runTool({"--bars", "1", "--set", "trigger=Manual", "--fire", "9", "--out", file("late.wav")});
    EXPECT_EQ(late.status, 0);
    EXPECT_NE(late.err.find("beat 9 lies after the end of the render"), std::string::npos) << late.err;
}

// --midi-fire sends the plug-in's own Fire Note on its MIDI Channel, inside
// the block that holds the beat: the render is bit for bit that of --fire
// pressing the control there. A Fire Note of Off is refused.
TEST_F(RenderTool, MidiFireSendsTheFireNoteAtItsBeat) {
    // At 127 BPM and 48 kHz a beat lasts about 22677.17 frames, so beat 4 is near frame 90708.7.
    // Blocks of 300 put a boundary at 90600, which places the cue inside a block and not at its
    // start.
    const std::vector<std::string> manual = {"--bars", "4",     "--tempo",        "127",   "--block",
                                             "300",    "--set", "trigger=Manual", "--set", "build=1 Bar"};
    // Takes the extra arguments by value and adds them after a copy of the shared ones, so the two
    // renders differ in nothing but how the build is fired.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = manual;
        args.insert(args.end(), more.begin(), more.end());
        return runTool(args);
    };
    ToolRun pressed = with({"--fire", "4", "--out", file("pressed.wav")});
    ToolRun played =
        with({"--set", "firenote=40", "--set", "midichan=10", "--midi-fire", "4", "--out", file("midi.wav")});
    ASSERT_EQ(pressed.status, 0) << pressed.err;
    ASSERT_EQ(played.status, 0) << played.err;
    // Compares whole files, so a note that arrived even one frame away from the press and moved
    // the audio would show.
    EXPECT_EQ(readText(file("midi.wav")), readText(file("pressed.wav")));
    std::istringstream in(played.out);
    std::string sent;
    for (std::string line; std::getline(in, line);)
        if (line.find("Fire note sent") != std::string::npos) sent = line;
    EXPECT_EQ(sent.rfind("bar 2.1 ", 0), 0u) << played.out;
    ToolRun off = with({"--set", "firenote=Off", "--midi-fire", "4", "--out", file("off.wav")});
    EXPECT_EQ(off.status, 2);
    EXPECT_NE(off.err.find("--midi-fire sends the Fire Note, which is Off"), std::string::npos) << off.err;
}

// The starter kit, made by the kit tool built beside the render tool.
fs::path starterKit(const fs::path& dir) {
    // The kit is made once and reused while its Crestline_Shouts folder exists. Since this
    // function returns a path it can only use the non-fatal EXPECT, so after a failed build the
    // caller's own checks fail as well.
    fs::path kit = dir / "kit";
    if (!fs::exists(kit / "Crestline_Shouts")) {
        ToolRun made = runProgram(buildDir() + "/crestline-make-sample-kit", {kit.string()});
        EXPECT_EQ(made.status, 0) << made.err;
    }
    return kit;
}

// Returns the first line that contains the part, without its newline, or an empty string if none
// does. Callers often pass surrounding spaces or punctuation to pin the match to one column.
std::string lineWith(const std::string& text, const std::string& part) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos) return line;
    return std::string();
}

// Gives an empty vector for a file that is missing, malformed or not float, so a bad file shows up
// as a wrong length or a failed comparison instead of samples read in the wrong format.
std::vector<float> wavFloats(const fs::path& path) {
    WavContent wav;
    if (!readWav(path, wav) || wav.formatTag != 3) return {};
    return floatSamples(wav);
}

// Every file the tool writes is new to the render: the song and the other
// outputs are refused up front, whichever way the path names them, and
// nothing is written.
TEST_F(RenderTool, NoOutputReplacesTheInputOrAnotherOutput) {
    // The folder has to exist for "sub/../song.wav" to resolve to the song at all.
    fs::create_directories(dir / "sub");
    std::string song = file("song.wav");
    writeFloatWav(song, songFrames(4410), 44100);
    const std::string original = readText(song);
    // create_symlink fails if the name is taken, so a link left by an earlier run goes first.
    fs::remove(dir / "link.wav");
    fs::create_symlink(song, dir / "link.wav");
    const std::string viaParent = (dir / "sub" / ".." / "song.wav").string();
    const std::string viaDot = (dir / "." / "song.wav").string();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    };
    // The paths that name the song differ as text, so a plain string comparison would miss them.
    // In the row for plot and state the shared target does not exist yet, so the clash has to be
    // found from the paths alone.
    const Case cases[] = {
        {"plot onto the song", {song, "--out", file("o.wav"), "--plot", song}, "(--plot) would overwrite the input"},
        {"state onto the song", {song, "--out", file("o.wav"), "--state-out", song}, "(--state-out) would overwrite"},
        {"out through ../", {song, "--out", viaParent}, "would overwrite the input"},
        {"out through ./", {song, "--out", viaDot}, "would overwrite the input"},
        {"plot through a symlink", {song, "--out", file("o.wav"), "--plot", file("link.wav")}, "would overwrite"},
        {"out and plot the same", {"--out", file("o.wav"), "--plot", file("o.wav")}, "--out and --plot both name"},
        {"out and state the same",
         {"--out", file("o.wav"), "--state-out", file("o.wav")},
         "--out and --state-out both name"},
        {"plot and state the same",
         {"--out", file("o.wav"), "--plot", file("p.svg"), "--state-out", file("sub/../p.svg")},
         "--plot and --state-out both name"},
        {"plot to standard output", {"--out", file("o.wav"), "--plot", "-"}, "only --out can"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before each row, so that a file found afterwards was written by this run.
        for (const char* name : {"o.wav", "o.svg", "p.svg", "o.wav.partial"}) fs::remove(dir / name);
        ToolRun run = runTool(c.args);
        EXPECT_EQ(run.status, 2);
        ASSERT_EQ(toolLines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        for (const char* name : {"o.wav", "o.svg", "p.svg", "o.wav.partial"})
            EXPECT_FALSE(fs::exists(dir / name)) << name;
        EXPECT_EQ(readText(song), original);
        // The link must still be a link: a finished file renamed over it would have replaced it
        // while leaving the song intact.
        EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
    }
}

// Renaming a finished file over a device or a FIFO would replace the node
// with a plain file: they are written in place and stay what they were.
TEST_F(RenderTool, DevicesFifosAndStandardOutputAreWrittenInPlace) {
    const fs::path device = dir / "null-device";
    fs::remove(device);
    // A device node of the test's own in the scratch folder, so a tool that replaced it would not
    // harm the system's. Skipping leaves the whole test, so the FIFO and standard output parts
    // also run only where mknod is allowed.
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod needs root";
    struct stat before {
    }, after{};
    ASSERT_EQ(stat(device.c_str(), &before), 0);
    // Two outputs may share a device, although the same path for two ordinary files is refused in
    // the test above.
    ToolRun run = runTool({"--bars", "1", "--out", device.string(), "--plot", device.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(stat(device.c_str(), &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    // Being a character device is not enough; the device number must be the same one as before.
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_FALSE(fs::exists(device.string() + ".partial"));

    const fs::path fifo = dir / "render-fifo";
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const fs::path received = dir / "from-fifo.wav";
    // The reader has to be a separate process started first: opening a FIFO for writing waits
    // until someone opens it for reading, and the other way round, so a single process running the
    // tool would hang.
    pid_t reader = fork();
    if (reader == 0) {
        int in = open(fifo.c_str(), O_RDONLY);
        int out = open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char buffer[65536];
        // The loop ends when read returns 0, which happens once the writer has closed its end. A
        // short write makes the copy exit early, leaving a file that readWav rejects.
        for (ssize_t got; (got = read(in, buffer, sizeof buffer)) > 0;)
            if (write(out, buffer, static_cast<size_t>(got)) != got) _exit(1);
        _exit(0);
    }
    run = runTool({"--bars", "1", "--tail", "0", "--out", fifo.string()});
    int status = 0;
    // Waits for the copy to finish; before that, the received file may lack its last bytes.
    waitpid(reader, &status, 0);
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(stat(fifo.c_str(), &after), 0);
    EXPECT_TRUE(S_ISFIFO(after.st_mode));
    WavContent wav;
    // A FIFO cannot be rewound to fill in sizes afterwards, and readWav demands that they match
    // the length, so the tool must have known them when it wrote the header.
    ASSERT_TRUE(readWav(received, wav)) << "the FIFO carried a whole WAV, sizes in its header";
    EXPECT_EQ(wav.data.size(), 4u * 22500u * 2u * 4u);  // 1 bar at 128 BPM, 48 kHz, stereo f32

    // "-o -": the WAV on standard output, every line of text on standard error.
    run = runTool({"--bars", "1", "--tail", "0", "-o", "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // readWav opens it on the next line.
    std::ofstream(dir / "stdout.wav", std::ios::binary) << run.out;
    ASSERT_TRUE(readWav(dir / "stdout.wav", wav)) << run.out.substr(0, 200);
    EXPECT_EQ(wav.data.size(), 4u * 22500u * 2u * 4u);
    EXPECT_NE(run.err.find("wrote standard output"), std::string::npos) << run.err;
}

// Ctrl-C or a SIGTERM mid-render: the partial files go, the outputs of the
// last run stay as they were.
TEST_F(RenderTool, InterruptedRenderLeavesThePreviousOutputs) {
    for (int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        // Both files get fresh known contents for each signal, so a replaced or truncated output
        // is recognised by comparing the text.
        std::ofstream(file("kept.wav")) << "last run's render";
        std::ofstream(file("kept.svg")) << "last run's plot";
        const std::string outPath = (dir / "interrupted.log").string();
        // The wait below looks for a word in this log, and an old log would satisfy it before the
        // new process had begun.
        fs::remove(outPath);
        // Uses startProgram because the test needs the process while it runs. 64 bars at one frame
        // per block are 64 * 4 * 22500 = 5760000 blocks at the default 128 BPM, which keeps the
        // render busy long enough to be interrupted.
        pid_t child = startProgram(
            toolPath(), {"--bars", "64", "--block", "1", "--out", file("kept.wav"), "--plot", file("kept.svg")},
            outPath, (dir / "interrupted.err").string());
        // Wait until the render has begun writing (its progress lines show).
        for (int i = 0; i < 3000 && lineWith(readText(outPath), "WAITING").empty(); ++i) usleep(10000);
        ASSERT_TRUE(fs::exists(file("kept.wav") + std::string(".partial")));
        kill(child, signalNumber);
        int status = 0;
        waitpid(child, &status, 0);
        // The tool has to end by the signal itself, not by an ordinary exit after cleaning up, so
        // that a shell or script that started it can tell it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        EXPECT_FALSE(fs::exists(file("kept.wav") + std::string(".partial")));
        EXPECT_FALSE(fs::exists(file("kept.svg") + std::string(".partial")));
        EXPECT_EQ(readText(file("kept.wav")), "last run's render");
        EXPECT_EQ(readText(file("kept.svg")), "last run's plot");
    }
}

// Samples chosen by what the user sees: the label or the file name, any
// case, a unique beginning; otherwise the nearest names.
TEST_F(RenderTool, SamplesAreChosenByName) {
    const fs::path kit = starterKit(dir);
    // A row with shown set must succeed and list that sample; a row with shown null must be
    // refused with message. Just one of the two is set.
    struct Case {
        const char* setting;
        const char* parameter;
        const char* shown;  // nullptr: refused with this message
        const char* message;
    };
    // "g" fits a single shout and is accepted, "H" begins more than one and is refused, and "Hay"
    // begins none, so the nearest name is offered. The parameter may be written as its id or as
    // its label.
    const Case cases[] = {
        {"Shout A=Hey", "Shout A", "Hey", nullptr},
        {"shouta=YEAH", "Shout A", "Yeah", nullptr},
        {"shoutb=g", "Shout B", "Go", nullptr},
        {"fxsample=Chord Stab", "FX Sample", "Chord Stab", nullptr},
        {"fxsample=chord", "FX Sample", "Chord Stab", nullptr},
        {"shouta=Hay", "Shout A", nullptr, "the nearest are \"Hey\""},
        {"shouta=H", "Shout A", nullptr, "names more than one sample"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        ToolRun run = runTool({"--samples", kit.string(), "--set", c.setting, "--list-params"});
        if (c.shown) {
            ASSERT_EQ(run.status, 0) << run.err;
            // The two spaces on either side tie the match to the label's column in the listing.
            std::string line = lineWith(run.out, std::string("  ") + c.parameter + "  ");
            EXPECT_NE(line.find(std::string("  ") + c.shown), std::string::npos) << line;
        } else {
            EXPECT_EQ(run.status, 2);
            ASSERT_EQ(toolLines(run.err).size(), 1u) << run.err;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        }
    }
    // The same names through a render, and the program that wants samples
    // without any to be found says so once.
    ToolRun named = runTool({"--samples", kit.string(), "--bars", "1", "--set", "Shout B=Ho", "--out", file("n.wav")});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.out.find("set Shout B to Ho"), std::string::npos) << named.out;
    // No --samples here: the program still renders, and the missing samples cost a single warning
    // line and no failure status.
    ToolRun wanting = runTool({"--program", "Full Kit Drop", "--bars", "1", "--out", file("w.wav")});
    EXPECT_EQ(wanting.status, 0) << wanting.err;
    ASSERT_EQ(toolLines(wanting.err).size(), 1u) << wanting.err;
    EXPECT_NE(wanting.err.find("but the plug-in found none"), std::string::npos) << wanting.err;
}

// Whether this build of the tool reads and writes other formats through
// libsndfile; without it (the cross builds) it reads WAV only and says so.
bool toolHasCodecs() {
    // The static is set on the first call, so the tool is asked once per test process. That run
    // reuses the capture files, which does no harm because a ToolRun already holds its text.
    static const bool has = runTool({"--version"}).out.find("libsndfile") != std::string::npos;
    return has;
}

// Songs come as FLAC, AIFF, OGG and MP3 too: each is read (the lossless ones
// to the same samples), and every file it cannot play gets its own reason.
TEST_F(RenderTool, SongsInOtherFormatsAndTheFilesItCannotPlay) {
    const std::vector<float> song = songFrames(44100);
    writeFloatWav(file("song.wav"), song, 44100);
    const std::vector<std::string> passThrough = {"--set", "candy=0", "--set", "mix=0", "--tail", "0"};
    // Adds the settings that make the plug-in pass the song through, so what comes back differs
    // only by what the file format did to it.
    auto render = [&](std::vector<std::string> args) {
        args.insert(args.end(), passThrough.begin(), passThrough.end());
        return runTool(args);
    };
    // One format to write and read back. wrote is the text expected after the file name, and
    // lossless decides whether samples or just length and loudness are compared.
    struct Encoded {
        const char* name;
        const char* format;
        const char* wrote;
        bool lossless;
    };
    const Encoded encodings[] = {
        {"song.flac", "s16", "(FLAC s16, 2 channels)", true},
        {"song.aiff", "f32", "(AIFF f32, 2 channels)", true},
        {"song.ogg", "f32", "(OGG Vorbis, 2 channels)", false},
        {"song.mp3", "f32", "(MP3, 2 channels)", false},
    };
    for (const Encoded& e : encodings) {
        SCOPED_TRACE(e.name);
        // Each round writes the same name, so a leftover from the previous format could pass for
        // this one's result.
        fs::remove(file("back.wav"));
        ToolRun written = render({file("song.wav"), "--format", e.format, "--out", file(e.name)});
        // Without the library the refusal is the expected result: the row checks its wording and
        // moves on, since there is no file to read back.
        if (!toolHasCodecs()) {
            EXPECT_EQ(written.status, 2);
            EXPECT_NE(written.err.find("this build has no libsndfile for other formats"), std::string::npos)
                << written.err;
            continue;
        }
        ASSERT_EQ(written.status, 0) << written.err;
        EXPECT_NE(written.out.find(std::string("wrote ") + file(e.name) + " " + e.wrote), std::string::npos)
            << written.out;
        ToolRun back = render({file(e.name), "--out", file("back.wav")});
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_NE(back.out.find(file(e.name) + " ("), std::string::npos) << back.out;
        const std::vector<float> out = wavFloats(file("back.wav"));
        if (e.lossless) {
            // FLAC can be exact at 16 bits because songFrames yields whole 16-bit steps.
            EXPECT_EQ(out, song) << "FLAC and AIFF give back the very samples";
        } else {
            // Lossy coders pad and delay a little; the song is there, as loud.
            EXPECT_NEAR(static_cast<double>(out.size()), static_cast<double>(song.size()), 2.0 * 4096.0);
            double energy = 0.0, original = 0.0;
            for (float v : out) energy += static_cast<double>(v) * v;
            for (float v : song) original += static_cast<double>(v) * v;
            // Compares the sum of squares, which ignores small delays and changes of waveform but
            // catches a wrong gain, a missing channel or silence. The ratio may be off by a tenth.
            EXPECT_NEAR(energy / original, 1.0, 0.1);
        }
    }

    // Files it cannot play: one line each, naming what the file is.
    std::ofstream(file("empty.wav"), std::ios::binary).flush();
    writeFloatWav(file("no-frames.wav"), {}, 44100);
    // Adds 64 filler bytes after the signature, so the file is recognised by how it starts but
    // holds nothing that can be decoded.
    auto writeBytes = [&](const char* name, const std::string& bytes) {
        std::ofstream(file(name), std::ios::binary) << bytes << std::string(64, '\x55');
    };
    writeBytes("broken.flac", "fLaC");
    writeBytes("broken.ogg", "OggS");
    // The length is given because the bytes contain zeros, at which a string built from the bare
    // literal would end.
    writeBytes("broken.mp3", std::string("ID3\x03\x00\x00", 6));
    // The literal is split because a hex escape takes as many hex digits as follow: written
    // together, the A of "AIFF" would be read as part of \x40. The 12 counts both halves, zeros
    // included.
    writeBytes("broken.aiff", std::string("FORM\x00\x00\x00\x40"
                                          "AIFF",
                                          12));
    struct Refused {
        const char* name;
        const char* withCodecs;
        const char* withoutCodecs;
    };
    // The WAV rows expect the same message from both builds, since reading WAV does not need the
    // library.
    const Refused refused[] = {
        {"empty.wav", "empty.wav is empty (0 bytes)", "empty.wav is empty (0 bytes)"},
        {"no-frames.wav", "no-frames.wav is a WAV file without audio", "no-frames.wav is a WAV file without audio"},
        {"broken.flac", "looks like a FLAC file, but libsndfile cannot read it",
         "broken.flac is a FLAC file, and this build of crestline-render reads WAV only"},
        {"broken.ogg", "looks like an OGG file, but libsndfile cannot read it", "is an OGG file, and this build"},
        {"broken.mp3", "looks like an MP3 file, but libsndfile cannot read it", "is an MP3 file, and this build"},
        {"broken.aiff", "looks like an AIFF file, but libsndfile cannot read it", "is an AIFF file, and this build"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        ToolRun run = render({file(r.name), "--out", file("refused.wav")});
        EXPECT_EQ(run.status, 1);
        ASSERT_EQ(toolLines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(toolHasCodecs() ? r.withCodecs : r.withoutCodecs), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(file("refused.wav")));
    }
}

// The plug-in reads WAV only: a sample folder of FLAC files is named in its
// scan line, in the summary and in the messages that would say "found none".
TEST_F(RenderTool, SampleFilesThePluginSkipsAreNamed) {
    const fs::path kit = dir / "flac-kit";
    // Starts from an empty folder because the expected messages state an exact number of files.
    fs::remove_all(kit);
    // One name has its extension in capitals and must be counted like the others to reach three.
    for (const char* name : {"Kick.flac", "Snare.flac", "Hat.FLAC"}) {
        fs::create_directories(kit / "Samples" / "Perc");
        std::ofstream(kit / "Samples" / "Perc" / name) << "fLaC";
    }
    // The same wording must appear in the plug-in's scan line, the summary and both complaints
    // below, so it is kept in one place.
    const std::string skipped =
        "3 FLAC files skipped in Samples/Perc: the plug-in reads WAV; convert with `sox in.flac out.wav`";
    ToolRun run = runTool({"--samples", kit.string(), "--bars", "1", "--out", file("flac-kit.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("[plugin] Crestline: 0 shout WAVs, 0 sample WAVs found; " + skipped + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nsamples: " + skipped + "\n"), std::string::npos) << run.out;
    ToolRun chosen = runTool({"--samples", kit.string(), "--set", "Perc 1 Sample=Kick", "--out", file("k.wav")});
    // Kick.flac exists, yet naming it is an error. Contrast the last run, where a program that
    // merely wants samples renders anyway and warns.
    EXPECT_EQ(chosen.status, 2);
    ASSERT_EQ(toolLines(chosen.err).size(), 1u) << chosen.err;
    EXPECT_NE(chosen.err.find("has no samples to choose \"Kick\" from: the plug-in found no WAV files: " + skipped),
              std::string::npos)
        << chosen.err;
    ToolRun wanting =
        runTool({"--samples", kit.string(), "--program", "Full Kit Drop", "--bars", "1", "--out", file("w.wav")});
    EXPECT_EQ(wanting.status, 0) << wanting.err;
    EXPECT_NE(wanting.err.find("but the plug-in found no WAV files: " + skipped), std::string::npos) << wanting.err;
}

// A short stereo float WAV for a sample folder.
void writeSampleFile(const fs::path& path) {
    // 2400 frames at 48 kHz are 50 ms. Dividing the index by 2 gives the left and right sample of
    // a frame the same phase, so both channels are equal.
    std::vector<float> hit(2 * 2400);
    for (size_t i = 0; i < hit.size(); ++i) hit[i] = static_cast<float>(0.5 * std::sin(0.05 * (i / 2)));
    fs::create_directories(path.parent_path());
    writeFloatWav(path, hit, 48000);
}

// Sample packs name their files "808 Kick" and "01 Crash": a value that is a
// name picks that file, the same on every run, however fast the scan; a
// number only where no name matches.
TEST_F(RenderTool, DigitLedSampleNamesPickTheirFileOnEveryRun) {
    const fs::path kit = dir / "digits";
    for (const char* name : {"808 Kick", "808", "01 Crash", "909 Clap", "8bit", "Snare"})
        writeSampleFile(kit / "Samples" / "Perc" / (std::string(name) + ".wav"));
    struct Case {
        const char* parameter;
        const char* value;
        const char* shown;
    };
    // The rows cover a full name, a name that also begins another ("808" against "808 Kick", where
    // the exact one wins), unique beginnings and differing case. Each uses its own parameter, so
    // one run can set all six.
    const Case cases[] = {
        {"Perc 1 Sample", "808 Kick", "808 Kick"}, {"Perc 2 Sample", "808", "808"},
        {"Riser 1 Sample", "01", "01 Crash"},      {"Riser 2 Sample", "909 clap", "909 Clap"},
        {"Candy 1 Sample", "8b", "8bit"},          {"Candy 2 Sample", "SNARE", "Snare"},
    };
    std::vector<std::string> args = {"--samples", kit.string(), "--list-params"};
    for (const Case& c : cases) args.insert(args.end(), {"--set", std::string(c.parameter) + "=" + c.value});
#if defined(__arm__) || defined(__aarch64__)
    // The repeats look for a choice that depends on how far the folder scan has got, which a
    // single run could miss. Emulated builds make fewer because starting the process costs more
    // there.
    const int runs = 3;  // each run is a whole emulated process
#else
    const int runs = 20;
#endif
    for (int i = 0; i < runs; ++i) {
        SCOPED_TRACE(i);
        ToolRun run = runTool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        for (const Case& c : cases) {
            const std::string line = lineWith(run.out, std::string("  ") + c.parameter + "  ");
            // Compares the end of the line, two spaces and the name, rather than searching for it.
            // For "808" the last five characters must be "  808", which a line ending in "  808
            // Kick" does not meet although it contains them.
            EXPECT_EQ(line.substr(line.size() - std::strlen(c.shown) - 2), std::string("  ") + c.shown)
                << c.value << ": " << line;
        }
    }
    // The same through a render: the line it prints is the file it plays.
    ToolRun render = runTool(
        {"--samples", kit.string(), "--bars", "1", "--set", "Perc 1 Sample=808 Kick", "--out", file("digits.wav")});
    ASSERT_EQ(render.status, 0) << render.err;
    EXPECT_NE(render.out.find("set Perc 1 Sample to 808 Kick\n"), std::string::npos) << render.out;

    struct Refused {
        const char* value;
        const char* message;
    };
    // "8" begins three of the files, so all three are listed; "Kick 808" begins none, so near
    // names are offered. Neither value may fall back to being taken as something else.
    for (const Refused& r : {Refused{"8", "\"8\" names more than one sample: \"808\", \"808 Kick\", \"8bit\""},
                             Refused{"Kick 808", "no sample is called \"Kick 808\"; the nearest are"}}) {
        SCOPED_TRACE(r.value);
        ToolRun run = runTool({"--samples", kit.string(), "--set", std::string("Perc 1 Sample=") + r.value, "--bars",
                               "1", "--out", file("refused.wav")});
        EXPECT_EQ(run.status, 2);
        ASSERT_EQ(toolLines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(file("refused.wav")));
    }
    // A number that no name begins with is the host's typed value, as before.
    ToolRun number = runTool({"--samples", kit.string(), "--set", "Perc 1 Sample=0", "--list-params"});
    ASSERT_EQ(number.status, 0) << number.err;
    EXPECT_NE(lineWith(number.out, "  Perc 1 Sample  ").find("  01 Crash"), std::string::npos) << number.out;
}

// Drops are reported at the frame where they land in the output file, the
// same in the log lines and the summary, whatever the rate, block size or
// transport stops; and the audio changes right there.
TEST_F(RenderTool, DropsAreReportedWhereTheyAreInTheFile) {
    // One way of rendering the same 20 bars. rate and dropBeat feed the plot's expected
    // coordinate; the two strings are the starts of the summary and log lines.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        double rate;
        const char* summary;  // the second drop's summary line begins so
        const char* logLine;
        double dropBeat;  // of the output
    };
    // At 128 BPM beat 64 comes at 64 * 60 / 128 = 30 s. In the last row the transport stands still
    // from beat 40 to 48, so the plug-in reaches its beat 64 eight beats later in the file: beat
    // 72, bar 19.1, 33.75 s. Output and host positions are then reported separately.
    const Case cases[] = {
        {"48 kHz",
         {},
         48000,
         "drop 2 at bar 17.1: beat 64.00 of the output (0:30.000), host beat 64.00",
         "bar 17.1   DROP",
         64},
        {"22.05 kHz",
         {"--rate", "22050"},
         22050,
         "drop 2 at bar 17.1: beat 64.00 of the output",
         "bar 17.1   DROP",
         64},
        {"odd blocks", {"--block", "1000"}, 48000, "drop 2 at bar 17.1: beat 64.00", "bar 17.1   DROP", 64},
        {"stopped for two bars",
         {"--stop", "40", "--play", "48"},
         48000,
         "drop 2 at bar 19.1: beat 72.00 of the output (0:33.750), host beat 64.00",
         "bar 19.1 [host bar 17.1] DROP",
         72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--bars",          "20",     "--tail",         "0", "--out",
                                         file("drops.wav"), "--plot", file("drops.svg")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun run = runTool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(lineWith(run.out, "drop 2 at").rfind(c.summary, 0), 0u) << run.out;
        // The newline in the search pins the log text to the start of a line.
        EXPECT_EQ(
            lineWith(run.out, " DROP").size() > 0 && run.out.find(std::string("\n") + c.logLine) != std::string::npos,
            true)
            << run.out;
        // The plot draws the drop's line at the same frame: x from 64 over 1120 columns.
        const double frames = 20.0 * 4.0 * c.rate * 60.0 / 128.0;
        // The drop sounds on the first whole frame at or after its beat. The tiny amount taken off
        // keeps a product that rounding put just above a whole number from being pushed to the
        // next frame.
        const double frame = std::ceil(c.dropBeat * c.rate * 60.0 / 128.0 - 1e-6);
        char line[64];
        // The drop's share of the file's length is laid over the 1120 columns. At 48 kHz beat 64
        // is frame 1440000 of 1800000, so x is 64 + 1120 * 0.8 = 960.0; the stopped row's beat 72
        // gives 1072.0.
        std::snprintf(line, sizeof line, "<line x1=\"%.1f\"", 64.0 + 1120.0 * frame / frames);
        const std::string svg = readText(file("drops.svg"));
        EXPECT_NE(svg.find(std::string(line) + " y1=\"56\" x2"), std::string::npos) << line;
    }
}

// A drop on the last bar keeps its echo and reverbs: at the input's end the
// transport stops and the render goes on until a second of quiet, or --tail.
TEST_F(RenderTool, DropOnTheLastBarRingsOut) {
    // 17 bars are 1530000 frames. The second drop is at bar 17.1, so just one bar of input is left
    // after it and its echoes outlast the song.
    const size_t barFrames = 4 * 22500, inputFrames = 17 * barFrames;  // 17 bars at 128 BPM, 48 kHz
    const float quiet = 3.16227766e-5f;                                // -90 dBFS
    ToolRun run = runTool({"--bars", "17", "--out", file("ring.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("drop 2 at bar 17.1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nbar 18.1   end of the input: transport stopped\n"), std::string::npos) << run.out;
    const std::vector<float> ring = wavFloats(file("ring.wav"));
    // Fatal, because the checks below index a full second back from the end and half a second on
    // from the input's end.
    ASSERT_GT(ring.size() / 2, inputFrames + 48000) << "a tail of more than its quiet second";
    ASSERT_LE(ring.size() / 2, inputFrames + 20 * 48000);
    const size_t frames = ring.size() / 2;
    double early = 0.0;  // the first half second after the input's end
    // Sums both channels over 24000 frames, which makes 48000 values, the divisor of the mean
    // under the square root.
    for (size_t i = 2 * inputFrames; i < 2 * (inputFrames + 24000); ++i)
        early += static_cast<double>(ring[i]) * ring[i];
    EXPECT_GT(std::sqrt(early / 48000.0), 1e-3) << "the echo and reverbs still ring after the input";
    float lastSecond = 0.0f;
    for (size_t i = 2 * (frames - 48000); i < ring.size(); ++i) lastSecond = std::max(lastSecond, std::fabs(ring[i]));
    EXPECT_LT(lastSecond, quiet) << "the render ends with a second below -90 dBFS";
    // The frame just before the last second must be loud enough in at least one channel. Together
    // with the check above, this shows that the render stopped after exactly one second of quiet
    // and not later.
    EXPECT_GE(std::max(std::fabs(ring[2 * (frames - 48001)]), std::fabs(ring[2 * (frames - 48001) + 1])), quiet)
        << "and no later";
    char summary[160];
    // The reported tail includes the quiet second, as it is the whole length after the input's
    // end. It is computed from the file, so the message has to agree with what was written.
    std::snprintf(summary, sizeof summary,
                  "tail: %.2f s after the input's end, until the output had stayed below -90 dBFS for a second\n",
                  static_cast<double>(frames - inputFrames) / 48000.0);
    EXPECT_NE(run.out.find(summary), std::string::npos) << run.out;

    // The same tail on every run; it changes nothing before it; --tail caps
    // it and 0 ends the render with the input.
    ToolRun again = runTool({"--bars", "17", "--out", file("ring-again.wav")});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(wavFloats(file("ring-again.wav")) == ring);
    // A null summary means that no line about the tail may be printed at all, the case when the
    // render ends with the input.
    struct Capped {
        const char* tail;
        size_t frames;
        const char* summary;
    };
    for (const Capped& c :
         {Capped{"0", inputFrames, nullptr},
          Capped{"2", inputFrames + 96000, "tail: 2.00 s after the input's end, cut there by --tail"}}) {
        SCOPED_TRACE(c.tail);
        ToolRun capped = runTool({"--bars", "17", "--tail", c.tail, "--out", file("capped.wav")});
        ASSERT_EQ(capped.status, 0) << capped.err;
        const std::vector<float> out = wavFloats(file("capped.wav"));
        ASSERT_EQ(out.size(), 2 * c.frames);
        // The capped render must be an exact beginning of the uncapped one: the cap may shorten
        // the output but not fade or alter it. Two seconds at 48 kHz are the 96000 frames in the
        // table.
        EXPECT_TRUE(std::equal(out.begin(), out.end(), ring.begin()));
        if (c.summary)
            EXPECT_NE(capped.out.find(c.summary), std::string::npos) << capped.out;
        else
            EXPECT_EQ(capped.out.find("tail:"), std::string::npos) << capped.out;
    }
    // The value begins with a dash, yet must be taken as the option's value and refused for its
    // range.
    ToolRun wrong = runTool({"--tail", "-1", "--out", file("never.wav")});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("--tail takes seconds from 0 to 600"), std::string::npos) << wrong.err;
}

// A loud song into a drop reaches full scale: the summary counts the samples
// and says where, and the count is what the file holds.
TEST_F(RenderTool, ClippingIsCountedAndPlaced) {
    // The first drop, at beat 32, comes 15 s in at the default 128 BPM; 17 s leave two more for
    // its hits.
    const size_t frames = 48000 * 17;  // past the first drop at 128 BPM
    std::vector<float> song(frames * 2);
    for (size_t i = 0; i < frames; ++i)
        song[2 * i] = song[2 * i + 1] = (i / 60) % 2 ? 0.97f : -0.97f;  // a loud 400 Hz square
    writeFloatWav(file("loud.wav"), song, 48000);
    // The added sounds at 0.7: the drop's hits clip most over the loud song.
    ToolRun run = runTool({file("loud.wav"), "--set", "candy=70%", "--out", file("loud-out.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<float> out = wavFloats(file("loud-out.wav"));
    size_t atFullScale = 0;
    // Counts samples and not frames, so both channels of one frame can add up to two. The printed
    // number has to match this count exactly, so the threshold here must agree with the tool's.
    for (float v : out) atFullScale += std::fabs(v) >= 0.99997f;
    // Guards the test itself: with no clipping at all there would be no line to check.
    ASSERT_GT(atFullScale, 0u) << "the fixture no longer clips";
    std::string line = lineWith(run.out, "clipping:");
    EXPECT_EQ(
        line.rfind("clipping: " + std::to_string(atFullScale) + " samples reached full scale, the first at bar ", 0),
        0u)
        << line;
    EXPECT_NE(line.find("most are in the drops: lower \"Volume\" (for example --set volume=70%) or the drop's hits"),
              std::string::npos)
        << "the controls that lower it: " << line;
}

// A file cut short renders what it holds and says so; the transport can
// start on the song's own downbeat, before or after its first frame.
TEST_F(RenderTool, TruncatedInputsAndSongsOffTheDownbeat) {
    writeFloatWav(file("long.wav"), songFrames(44100 * 2), 44100);
    // Keeps the 44-byte header and 22050 of the 88200 frames. The header still states the full
    // size, so it promises 2.00 s while 0.50 s are there. This is a warning with status 0, unlike
    // a WAV without any audio.
    fs::resize_file(file("long.wav"), 44 + 22050 * 8);
    ToolRun cut = runTool({file("long.wav"), "--out", file("cut.wav")});
    EXPECT_EQ(cut.status, 0) << cut.err;
    ASSERT_EQ(toolLines(cut.err).size(), 1u) << cut.err;
    EXPECT_NE(cut.err.find("promises 2.00 s of audio, the file holds 0.50 s"), std::string::npos) << cut.err;

    // 120 BPM: a beat is half a second, the first drop (beat 32) 16 s after
    // the downbeat. A song with a pickup (its downbeat after its first frame)
    // waits for that drop, with its build before it.
    writeFloatWav(file("song.wav"), songFrames(44100 * 20), 44100);
    struct Case {
        const char* downbeat;
        const char* summary;
    };
    // The time in the file is the downbeat plus 16 s: 16.750, 16.420 and, with the downbeat half a
    // second before the first frame, 15.500. The beat stays at 32.00 in all three rows because
    // beats are counted from the downbeat.
    for (const Case& c : {Case{"0.75", "drop 1 at bar 9.1: beat 32.00 of the output (0:16.750), host beat 32.00"},
                          Case{"0.42", "drop 1 at bar 9.1: beat 32.00 of the output (0:16.420), host beat 32.00"},
                          Case{"-0.5", "drop 1 at bar 9.1: beat 32.00 of the output (0:15.500), host beat 32.00"}}) {
        SCOPED_TRACE(c.downbeat);
        ToolRun run = runTool({file("song.wav"), "--tempo", "120", "--downbeat", c.downbeat, "--out", file("db.wav"),
                               "--plot", file("db.svg")});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(lineWith(run.out, "drop 1 at").rfind(c.summary, 0), 0u) << run.out;
        EXPECT_EQ(lineWith(run.out, "  before ").find("none"), std::string::npos) << run.out;
        EXPECT_NE(readText(file("db.svg")).find(">downbeat</text>"), std::string::npos);
    }
}

// The smaller promises: one line per warning, in words a user acts on.
TEST_F(RenderTool, MessagesSayWhatHappened) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* where;  // "out" or "err"
        const char* text;
    };
    const Case cases[] = {
        {"version", {"--version"}, "out", "crestline-render 1."},
        {"one bar", {"--bars", "1"}, "out", "the demo groove: 1 bar in A minor"},
        {"fire needs manual", {"--bars", "2", "--fire", "1"}, "err", "which acts only with Trigger set to Manual"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        // --version prints and ends without rendering, so it gets no output file; the other rows
        // do, to keep their WAV inside the scratch folder.
        if (args[0] != "--version") args.insert(args.end(), {"--out", file("m.wav")});
        ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string& text = std::string(c.where) == "out" ? run.out : run.err;
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        // A warning must be a single line, even though the render went on and succeeded.
        if (std::string(c.where) == "err") {
            EXPECT_EQ(toolLines(run.err).size(), 1u) << run.err;
        }
    }
    ToolRun stopped =
        runTool({"--bars", "4", "--stop", "4", "--play", "8", "--out", file("s.wav"), "--plot", file("s.svg")});
    ASSERT_EQ(stopped.status, 0) << stopped.err;
    std::string svg = readText(file("s.svg"));
    EXPECT_NE(svg.find(">transport stopped</text>"), std::string::npos) << "the legend names the stopped shading";
    // Bars are numbered from 1, so the line that closes the fourth bar carries the number 5.
    EXPECT_NE(svg.find(">5</text>"), std::string::npos) << "the last bar line is labelled";
}

// A mistyped program or option gets the nearest names; a number out of
// range gets the range; a saved state names the program it came from.
TEST_F(RenderTool, MistakesGetTheNearestNames) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;  // on standard output for status 0, else the one line on standard error
    };
    // A unique beginning picks a program in any case, a shared one is refused with the candidates,
    // and a misspelling gets the nearest name. For "--tmepo=120" the message names the option
    // without its value, and "--loudness" resembles nothing closely enough for a suggestion.
    const Case cases[] = {
        {{"--program", "laser"}, 0, "program 1 \"Laser Warehouse\", 48000 Hz"},
        {{"--program", "SUB"}, 0, "program 8 \"Sub Quake\", 48000 Hz"},
        {{"--program", "Laser Warehose"}, 2, "unknown program \"Laser Warehose\"; the nearest are \"Laser Warehouse\""},
        {{"--program", "17"}, 2, "unknown program 17: the programs are numbered 0 to 16"},
        {{"--program", "chip"}, 2, "\"chip\" begins more than one program: \"Chip Sparkle Drop\" or \"Chip Rush\""},
        {{"--progam", "3"}, 2, "unknown option --progam: did you mean --program? (see --help)"},
        {{"--tmepo=120"}, 2, "unknown option --tmepo: did you mean --tempo?"},
        {{"--loudness"}, 2, "unknown option --loudness (see --help)"},
    };
    for (const Case& c : cases) {
        // Some rows have a single argument, so the second is read only if it is there.
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--bars", "1", "--out", file("msg.wav")});
        ToolRun run = runTool(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 0) {
            EXPECT_NE(run.out.find(c.text), std::string::npos) << run.out;
        } else {
            ASSERT_EQ(toolLines(run.err).size(), 1u) << run.err;
            EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
        }
    }

    ToolRun plain =
        runTool({"--program", "Sub Quake", "--bars", "1", "--out", file("a.wav"), "--state-out", file("plain.state")});
    // Changes two settings after choosing the program, which is where the "2 settings differ"
    // expected below comes from.
    ToolRun edited = runTool({"--program", "Sub Quake", "--set", "seed=99", "--set", "hype=30", "--bars", "1", "--out",
                              file("b.wav"), "--state-out", file("edited.state")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(edited.status, 0) << edited.err;
    struct Restored {
        const char* state;
        std::vector<std::string> more;
        std::string header;
    };
    // Three origins of a state: saved untouched, saved after edits, and saved untouched but
    // changed by --set while being restored. The last is reported as an edit of this run and not
    // as a difference in the file.
    const Restored restored[] = {
        {"plain.state", {}, "program 8 \"Sub Quake\" (from " + file("plain.state") + "), 48000 Hz"},
        {"edited.state", {}, "program 8 \"Sub Quake\" (from " + file("edited.state") + ", edited: 2 settings differ)"},
        {"plain.state",
         {"--set", "hype=20%"},
         "program 8 \"Sub Quake\" (from " + file("plain.state") + ", edited by --set)"},
    };
    for (const Restored& r : restored) {
        SCOPED_TRACE(r.header);
        std::vector<std::string> args = {"--state-in", file(r.state), "--bars", "1", "--out", file("c.wav")};
        args.insert(args.end(), r.more.begin(), r.more.end());
        ToolRun run = runTool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(r.header), std::string::npos) << run.out;
    }
    // The comma expression runs the tool first and then reads the file it wrote. The outer
    // parentheses are needed, or the macro would take the comma as separating arguments. The
    // restored render must match the direct one byte for byte.
    EXPECT_EQ(
        readText(file("a.wav")),
        (runTool({"--state-in", file("plain.state"), "--bars", "1", "--out", file("d.wav")}), readText(file("d.wav"))))
        << "naming the program leaves the state as it was";
}

}  // namespace
