// zorvane-render as a user meets it: what it refuses (exit code, message,
// nothing written), what it clamps or warns about, --info after --preset
// and --set, and WAV files that sox reads without a word.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "zorvane_programs.h"

// Each spawned program gets the test's own environment, so it finds sox and the renderer on the
// same PATH.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Result of one child run: its exit code and everything it wrote to stdout and stderr.
struct Outcome {
  int status = -1; // exit code, -1 when the program did not exit
  std::string out, err;
};

// Reads the whole file in binary mode, so WAV and raw sample bytes come back unchanged.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a program (looked up on PATH) without a shell, so that arguments
// with spaces and quotes arrive as they are.
Outcome run(const std::vector<std::string>& args, const fs::path& scratch) {
  // The child's stdout and stderr go to files in the scratch folder, truncated on each run, then
  // read back and removed.
  const fs::path outPath = scratch / "stdout.txt", errPath = scratch / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // argv points into the strings of args, which outlive the spawn; the trailing null ends the
  // list.
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Outcome r;
  pid_t pid;
  // posix_spawnp searches PATH for argv[0]; if the spawn fails, status stays -1.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal also reports -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = readText(outPath);
  r.err = readText(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  return r;
}

// Treats the bytes as native 32-bit floats and drops any trailing partial sample: 10 bytes give 2
// floats.
std::vector<float> floats(const std::string& bytes) {
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

// Lists the names in a folder, to show that a refused render left nothing behind.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// One temporary folder serves the whole suite: generated inputs in one subfolder and captured
// child output in another.
class RenderTool : public testing::Test {
protected:
  // mkdtemp swaps the XXXXXX for a unique name, so concurrent runs do not share files.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/zorvane-render-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    scratch_ = dir_ / "scratch";
    fs::create_directory(scratch_);
    inputs_ = dir_ / "inputs";
    fs::create_directory(inputs_);
    // Inputs made by sox: its headers are the reference for what a WAV file is.
    sox({"-n", "-r", "48000", "-c", "2", "-b", "32", "-e", "float", "stereo-float.wav", "synth", "0.25", "sine",
         "440", "gain", "-6"});
    sox({"-n", "-r", "44100", "-c", "1", "-b", "16", "mono-16.wav", "synth", "0.25", "sine", "330", "gain", "-6"});
    sox({"-n", "-r", "96000", "-c", "2", "-b", "24", "stereo-24.wav", "synth", "0.1", "pinknoise", "gain", "-12"});
    // These three break a rule each: three channels, a rate below 8000 Hz, and 8-bit samples. The
    // refusal test expects a message for each of them.
    sox({"-n", "-r", "48000", "-c", "3", "-b", "16", "three.wav", "synth", "0.1", "sine", "440"});
    sox({"-n", "-r", "4000", "-c", "2", "-b", "16", "rate-4000.wav", "synth", "0.1", "sine", "440"});
    sox({"-n", "-r", "48000", "-c", "2", "-b", "8", "eight-bit.wav", "synth", "0.1", "sine", "440"});
    // A file cut short: its header announces more data than there is.
    const std::string whole = readText(inputs_ / "stereo-float.wav");
    // The stereo float file is 0.25 s at 48000 Hz, so 12000 frames of 8 bytes hold 96000 data
    // bytes. Cutting 8000 bytes leaves 88000 bytes, or 11000 frames, which are the numbers the
    // warning test checks.
    std::ofstream(inputs_ / "cut.wav", std::ios::binary) << whole.substr(0, whole.size() - 8000);
    std::ofstream(inputs_ / "text.wav") << "not audio\n";
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Puts the sox program first and turns each bare .wav name into a path in the inputs folder.
  static void sox(std::vector<std::string> args) {
    args.insert(args.begin(), ZORVANE_PROGRAM_SOX);
    for (std::string& a : args)
      if (a.ends_with(".wav"))
        a = (inputs_ / a).string();
    const Outcome r = run(args, scratch_);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Runs the renderer with args placed after its path.
  static Outcome render(std::vector<std::string> args) {
    args.insert(args.begin(), ZORVANE_RENDER);
    return run(args, scratch_);
  }

  static std::string input(const char* name) { return (inputs_ / name).string(); }

  // Inline statics, set in SetUpTestSuite and shared by every test.
  static inline fs::path dir_, scratch_, inputs_;
};

// Each refusal: exit code, a message that says what is wrong, and no file
// (nor a leftover temporary) in the output's folder.
TEST_F(RenderTool, RefusesWhatItCannotHonourAndWritesNothing) {
  const std::string in = input("stereo-float.wav");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Status 2 marks a bad argument or input that the tool understood but refuses; status 1 marks a
  // file it could not open.
  const std::vector<Case> cases = {
      {{"--set", "Pitch=abc"}, 2, "the value of Pitch must be a number (in st, without the unit), not \"abc\""},
      {{"--set", "Pitch=7st"}, 2, "not \"7st\""},
      {{"--set", "Pitch=nan"}, 2, "not \"nan\""},
      {{"--set", "Pitch="}, 2, "must be a number"},
      {{"--set", "Pitch= 7"}, 2, "must be a number"},
      {{"--set", "Pitch=0x10"}, 2, "must be a number"},
      {{"--set", "Time=300ms"}, 2, "the value of Time must be a number (in ms"},
      {{"--set", "Time Div=3.5"}, 2, "Time Div takes a whole number"},
      {{"--set", "Delay=maybe"}, 2, "the switch Delay takes on or off"},
      {{"--set", "Quality=max"}, 2, "Quality takes one of SOFT, STD, MAX"},
      {{"--set", "Pitch"}, 2, "expected NAME=VALUE"},
      {{"--set", "Pich=7"}, 2, "no parameter \"Pich\"; the parameters are Enabled, Pitch,"},
      {{"--set", "25=1"}, 2, "no parameter \"25\""},
      {{"--normalized", "Pitch=half"}, 2, "a normalized value must be a number in 0..1"},
      {{"--preset", "Octaver"}, 2, "no preset \"Octaver\"; the presets are \"Default\""},
      {{"--preset", "10"}, 2, "no preset \"10\""},
      {{"--tail", "-1"}, 2, "--tail -1: the tail is a number of seconds, 0 or more"},
      {{"--tail", "2s"}, 2, "--tail 2s"},
      {{"--tail", "inf"}, 2, "--tail inf"},
      {{"--tail", "1e300"}, 2, "would not fit in a WAV file"},
      {{"--at", "1s", "Pitch=3"}, 2, "--at 1s: the frame is a whole number, 0 or more"},
      {{"--at", "4800", "Pitch=3st"}, 2, "the value of Pitch must be a number"},
      {{"--block", "0"}, 2, "--block 0"},
      {{"--block", "256.5"}, 2, "--block 256.5"},
      {{"--rate", "48000"}, 2, "--rate is for --raw input"},
      {{"--raw", "--rate", "4000"}, 2, "--rate 4000: the effect runs at 8000 to 768000 Hz"},
      {{"--raw", "--rate", "1e6"}, 2, "--rate 1e6"},
      {{"--raw", "--rate", "44.1k"}, 2, "--rate 44.1k"},
      {{"--spectrum", "spectrum.txt"}, 2, "--spectrum needs --editor"},
      {{"--loud"}, 2, "unknown option --loud (zorvane-render --help lists them)"},
      {{"-i", input("three.wav")}, 2, "has 3 channels; the effect takes stereo (or mono, fed to both sides)"},
      {{"-i", input("rate-4000.wav")}, 2, "is at 4000 Hz; the effect runs at 8000 to 768000 Hz"},
      {{"-i", input("eight-bit.wav")}, 2, "a WAV sample format other than"},
      {{"-i", input("text.wav")}, 2, "text.wav is not a WAV file"},
      {{"-i", input("absent.wav")}, 1, "cannot open"},
  };
  // The output gets its own empty folder, so entries() can prove that no file or temporary was
  // left there.
  const fs::path outDir = dir_ / "out";
  fs::create_directory(outDir);
  const std::string out = (outDir / "out.wav").string();
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-i", in, "-o", out};
    args.insert(args.end(), c.args.begin(), c.args.end()); // a later -i wins
    const Outcome r = render(args);
    std::string shown;
    for (const std::string& a : c.args)
      shown += " " + a;
    SCOPED_TRACE(shown);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Every message begins with the program's name and a colon.
    EXPECT_EQ(r.err.rfind("zorvane-render: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // This is checked after each case, so one stray file fails the case that wrote it.
    EXPECT_TRUE(entries(outDir).empty());
  }

  // A folder that does not exist, and an output path that is a folder.
  const Outcome missing = render({"-i", in, "-o", (dir_ / "no-such-folder" / "out.wav").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot write in"), std::string::npos) << missing.err;
  // A folder at the output path makes the write fail; afterwards that folder is the only entry.
  fs::create_directory(outDir / "taken.wav");
  const Outcome folder = render({"-i", in, "-o", (outDir / "taken.wav").string()});
  EXPECT_EQ(folder.status, 1);
  EXPECT_NE(folder.err.find("cannot write"), std::string::npos) << folder.err;
  EXPECT_EQ(entries(outDir), std::set<std::string>{"taken.wav"});
  fs::remove(outDir / "taken.wav");

  // A refusal leaves an earlier file at the output path as it was.
  std::ofstream(out) << "earlier";
  // Pitch=up is refused with status 2, and the earlier contents stay in place.
  EXPECT_EQ(render({"-i", in, "-o", out, "--set", "Pitch=up"}).status, 2);
  EXPECT_EQ(readText(out), "earlier");
  fs::remove_all(outDir);
}

// Values it can honour after a change, with a note: the note names the
// value used, and --info shows it applied.
TEST_F(RenderTool, ClampsOutOfRangeValuesAndSaysSo) {
  struct Case {
    std::vector<std::string> args;
    std::string note;      // empty: no note
    std::string infoLine;  // the start of the parameter's --info line
  };
  // The last column is the normalized value: Pitch 7 gives (7 + 24) / 48 = 0.645833, and
  // normalized 0.75 gives -24 + 0.75 × 48 = 12 st. An empty note means stderr must be empty.
  const std::vector<Case> cases = {
      {{"--set", "Pitch=30"}, "Pitch 30 st is outside -24 .. 24 st; clamped to 24 st",
       " 1  Pitch        24.00 st     -24 .. 24 st             1.000000"},
      {{"--set", "Pitch=-inf"}, "Pitch -inf st is outside -24 .. 24 st; clamped to -24 st", " 1  Pitch        -24.00 st"},
      {{"--set", "Time=20"}, "Time 20 ms is outside 40 .. 1000 ms; clamped to 40 ms",
       "19  Time         40 ms        40 .. 1000 ms            0.000000"},
      {{"--set", "Time Div=9"}, "Time Div 9 is outside 2 .. 6; clamped to 6", " 5  Time Div     6 "},
      {{"--normalized", "Wet=1.5"}, "normalized Wet 1.5 is outside 0 .. 1; clamped to 1", " 9  Wet          100 %"},
      {{"--set", "Fdbk=-inf"}, "", "20  Fdbk         -inf dB      -inf .. -1 dB            0.000000"},
      {{"--set", "Pitch=7"}, "", " 1  Pitch        7.00 st      -24 .. 24 st             0.645833"},
      {{"--set", "1=-12"}, "", " 1  Pitch        -12.00 st"},
      {{"--normalized", "Pitch=0.75"}, "", " 1  Pitch        12.00 st"},
      {{"--set", "Delay=on"}, "", "18  Delay        on           off, on                  1.000000"},
      {{"--set", "Quality=MAX"}, "", " 4  Quality      MAX          SOFT, STD, MAX           1.000000"},
      // A preset first, then the settings on top of it.
      {{"--preset", "Octaver Support"}, "", " 1  Pitch        -12.00 st"},
      {{"--set", "Pitch=5", "--preset", "2"}, "", " 1  Pitch        5.00 st"},
      {{"--preset", "Broken Radio"}, "", "19  Time         133 ms"},
  };
  // No -i or -o is given: --info alone must succeed and print the parameter table.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--info"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const std::string& a : c.args)
      shown += " " + a;
    SCOPED_TRACE(shown);
    const Outcome r = render(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // stderr must hold exactly the prefixed note and its newline, or nothing at all.
    EXPECT_EQ(r.err, c.note.empty() ? "" : "zorvane-render: " + c.note + "\n");
    // The leading newline ties the expected text to the start of a line.
    EXPECT_NE(r.out.find("\n" + c.infoLine), std::string::npos) << r.out;
  }
}

TEST_F(RenderTool, HelpPrintsTheUsage) {
  for (const char* flag : {"--help", "-h"}) {
    const Outcome r = render({flag});
    EXPECT_EQ(r.status, 0);
    // The usage line must come first.
    EXPECT_EQ(r.out.rfind("Usage: zorvane-render -i INPUT -o OUTPUT [options]\n", 0), 0u) << r.out;
    // Each option must start a line, indented by two spaces and followed by a space.
    for (const char* option : {"--preset", "--set", "--normalized", "--tail", "--compensate", "--block", "--raw",
                               "--rate", "--editor", "--spectrum", "--info"})
      EXPECT_NE(r.out.find("\n  " + std::string(option) + " "), std::string::npos) << option;
    EXPECT_EQ(r.err, "");
  }
}

// Every WAV file the tool writes reads in sox and soxi without a warning,
// with the rate, channels and length it should have, and holds the same
// samples as the raw output of the same render.
TEST_F(RenderTool, WritesWavFilesThatSoxReadsWithoutAWarning) {
  struct Case {
    const char* input;
    std::vector<std::string> args;
    const char* rate;
    long frames;
  };
  // The frame counts follow from the inputs: 0.25 s × 48000 = 12000, 0.25 s × 44100 = 11025, and
  // 0.1 s × 96000 = 9600 plus a 0.05 s tail of 4800. --compensate takes 853 frames off, and a 0.5
  // s tail at 48000 adds 24000.
  const std::vector<Case> cases = {
      {"stereo-float.wav", {}, "48000", 12000},
      {"mono-16.wav", {"--set", "Pitch=7"}, "44100", 11025},
      {"stereo-24.wav", {"--preset", "Broken Radio", "--tail", "0.05"}, "96000", 9600 + 4800},
      {"stereo-float.wav", {"--compensate"}, "48000", 12000 - 853},
      {"stereo-float.wav", {"--compensate", "--tail", "0.5", "--set", "Delay=on"}, "48000", 12000 + 24000 - 853},
  };
  const fs::path outDir = dir_ / "wav";
  fs::create_directory(outDir);
  const std::string wav = (outDir / "out.wav").string(), raw = (outDir / "out.raw").string(),
                    decoded = (outDir / "decoded.raw").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<std::string> args = {"-i", input(c.input), "-o", wav};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(render(args).status, 0);
    // args[3] is the -o value and args[1] the -i value; the same settings are rendered again to a
    // raw file.
    args[3] = raw;
    args.push_back("--raw");
    // --raw takes raw input too: give it the same input as sox decodes it.
    const std::string rawInput = (outDir / "in.raw").string();
    // sox converts the input to two-channel 32-bit float, the layout that --raw reads.
    ASSERT_EQ(run({ZORVANE_PROGRAM_SOX, input(c.input), "-t", "f32", "-c", "2", rawInput}, scratch_).status, 0);
    args[1] = rawInput;
    // Raw input has no header, so the rate must be given.
    args.insert(args.end(), {"--rate", c.rate});
    const Outcome rawRun = render(args);
    ASSERT_EQ(rawRun.status, 0) << rawRun.err;

    // Both sox --i and soxi must read the header with no message on stderr and report float
    // encoding.
    for (const std::vector<std::string>& info :
         {std::vector<std::string>{ZORVANE_PROGRAM_SOX, "--i", wav}, std::vector<std::string>{ZORVANE_PROGRAM_SOXI, wav}}) {
      const Outcome r = run(info, scratch_);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "") << info[0];
      EXPECT_NE(r.out.find("Sample Encoding: 32-bit Floating Point PCM"), std::string::npos) << r.out;
    }
    // Each soxi flag prints one value. -s gives the samples per channel, which is the frame count.
    for (const auto& [flag, want] : {std::pair<std::string, std::string>{"-r", c.rate}, {"-c", "2"},
                                     {"-s", std::to_string(c.frames)}, {"-t", "wav"}}) {
      const Outcome r = run({ZORVANE_PROGRAM_SOXI, flag, wav}, scratch_);
      EXPECT_EQ(r.out, want + "\n") << flag;
      EXPECT_EQ(r.err, "") << flag;
    }
    // Decoding the WAV back to raw floats lets its samples be compared with the raw render.
    const Outcome r = run({ZORVANE_PROGRAM_SOX, wav, "-t", "f32", decoded}, scratch_);
    EXPECT_EQ(r.err, "");
    // sox carries samples as 32-bit integers, so its floats (and the raw
    // input it made) are rounded to about 5e-10.
    const std::vector<float> fromSox = floats(readText(decoded)), fromRaw = floats(readText(raw));
    ASSERT_EQ(fromSox.size(), fromRaw.size());
    // largest tracks the raw render's peak, and worst tracks the largest sample difference.
    float largest = 0.0f, worst = 0.0f;
    for (size_t i = 0; i < fromSox.size(); ++i) {
      largest = std::max(largest, std::fabs(fromRaw[i]));
      worst = std::max(worst, std::fabs(fromSox[i] - fromRaw[i]));
    }
    // An all-zero render would match trivially, so it is rejected first.
    EXPECT_GT(largest, 0.05f) << "the render is silent";
    EXPECT_LT(worst, 1e-6f) << "sox decodes other samples than the raw render";
  }
  fs::remove_all(outDir);
}

TEST_F(RenderTool, WarnsWhenTheInputEndsBeforeItsHeaderSays) {
  const std::string out = (dir_ / "cut-out.wav").string();
  const Outcome r = render({"-i", input("cut.wav"), "-o", out});
  EXPECT_EQ(r.status, 0);
  // These numbers come from how cut.wav was made: 88000 of 96000 bytes, and 88000 / 8 = 11000
  // frames.
  EXPECT_NE(r.err.find("zorvane-render: warning: " + input("cut.wav") +
                       " ends after 88000 of the 96000 data bytes its header announces; rendering the 11000 "
                       "frames present"),
            std::string::npos)
      << r.err;
  // The output holds exactly the frames that were present.
  const Outcome s = run({ZORVANE_PROGRAM_SOXI, "-s", out}, scratch_);
  EXPECT_EQ(s.out, "11000\n");
  fs::remove(out);
}

} // namespace
