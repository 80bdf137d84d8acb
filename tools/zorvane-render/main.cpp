// zorvane-render: runs audio through ZorvaneClient offline, as a host would.
// The usage text below is what --help prints.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wav.h"
#include "zorvane/gui.h"
#include "zorvane/main.h"

namespace {

// Printed unchanged by --help; the option rules it states are enforced in parseOptions and
// resolveSetting.
constexpr const char* kUsage = R"(Usage: zorvane-render -i INPUT -o OUTPUT [options]
       zorvane-render --info [--preset N|NAME] [--set NAME=VALUE]...
Runs audio through the Zorvane effect offline, as a host would.

INPUT is a WAV file (16/24/32-bit PCM or 32-bit float, stereo or mono; mono
is fed to both sides) or, with --raw, interleaved stereo float32. OUTPUT is
a stereo 32-bit float WAV file, or interleaved float32 with --raw; it is
written whole at the end, or not at all.

Options:
  --preset N|NAME      start from a factory preset (0-9 or its name)
  --set NAME=VALUE     set a parameter by name or index to a plain value in
                       its unit (Pitch=7, Time=300, Fdbk=-inf, Delay=on,
                       Quality=MAX); applied after --preset, repeatable. A
                       value outside the range is clamped, with a note
  --normalized NAME=X  set a parameter to its normalized value X in 0..1, as
                       an LV2 control port or a VST3 host carries it
  --at FRAME NAME=VALUE  automation: set a parameter to a plain value from
                       input frame FRAME on; the host block is cut there, as
                       a host cuts its cycle at an automation event;
                       repeatable
  --tail SECONDS       append this much silence to the input, so that the
                       delay's repeats and the latency fit in the output
                       (without it, the output ends where the input does)
  --compensate         drop the first `latency` output frames
  --block N            host block size (default 512; the effect cuts it into
                       chunks of 128)
  --raw                raw float32 input and output instead of WAV
  --rate HZ            sample rate of raw input (default 48000; a WAV file
                       brings its own)
  --editor             create the editor, so that spectrum records flow
  --spectrum FILE      with --editor: write every record a 60 Hz reader takes
                       as "stamp on v0 ... v191" lines
  --info               print the latency, the parameters (value, range and
                       normalized value, after --preset and --set) and the
                       presets; with -i and -o, render as well
  -h, --help           print this text
)";

// Ends the run: the message goes to stderr, `code` is the exit status.
struct Failure {
  std::string message;
  int code;
};
// main returns one of these codes: 2 when the command line is refused, 1 when reading or writing
// fails.
constexpr int kUsageError = 2, kRunError = 1;

// The command line cannot be honoured.
[[noreturn]] void refuse(const std::string& message) { throw Failure{message, kUsageError}; }
// Reading or writing failed.
[[noreturn]] void fail(const std::string& message) { throw Failure{message, kRunError}; }
// Reports a warning or a clamping note without ending the run; main also uses it for the message
// of a Failure.
void note(const std::string& message) { std::fprintf(stderr, "zorvane-render: %s\n", message.c_str()); }

// The whole text as a decimal number: an optional sign, digits with an
// optional point, an optional exponent; or "inf" with an optional sign.
// Nothing else: no spaces, units, hexadecimal or "nan".
std::optional<double> parseNumber(std::string_view text) {
  // Examples: "-1.5e3", "5." and ".5" are accepted; ".", "1e", "1 " and "0x10" are refused. "+inf"
  // and "-inf" skip the digit checks and go straight to strtod.
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    ++i;
  const std::string_view body = text.substr(i);
  if (body != "inf") {
    size_t digits = 0;
    auto skipDigits = [&] {
      size_t n = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i, ++n;
      return n;
    };
    digits += skipDigits();
    if (i < text.size() && text[i] == '.') {
      ++i;
      digits += skipDigits();
    }
    // Digits are counted on both sides of the point, so a lone "." or a bare sign is refused.
    if (digits == 0)
      return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
      if (skipDigits() == 0)
        return std::nullopt;
    }
    // Any text left after the number, such as a unit in "300ms", refuses the whole value.
    if (i != text.size())
      return std::nullopt;
  }
  // strtod needs a terminated string, which a string_view does not promise. An exponent past
  // double's range, as in "1e999", passes the checks and becomes infinity.
  const std::string copy(text);
  return std::strtod(copy.c_str(), nullptr); // the C locale: the tool never sets one
}

// A whole number in [lo, hi] or nothing.
std::optional<long long> parseInteger(std::string_view text, long long lo, long long hi) {
  // "1e2" gives 100 and "3.0" gives 3. "2.5" is refused, and "inf" fails the range test.
  const std::optional<double> v = parseNumber(text);
  if (!v || *v != std::floor(*v) || *v < double(lo) || *v > double(hi))
    return std::nullopt;
  return static_cast<long long>(*v);
}

// %g keeps six significant digits: 48000 prints as 48000 and 0.1 as 0.1, but 1234567 prints as
// 1.23457e+06.
std::string formatNumber(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// The unit a value is shown in: the parameter's label, or what its meaning
// implies where the label is empty.
std::string unitOf(const quadrel::Parameter& p) {
  // A non-empty label always wins. Only Time and Feedback get a unit supplied here.
  if (p.label()[0] != '\0')
    return p.label();
  if (p.index() == zorvane::paramTime)
    return "ms";
  if (p.index() == zorvane::paramFeedback)
    return "dB";
  return "";
}

std::string withUnit(const std::string& value, const quadrel::Parameter& p) {
  const std::string unit = unitOf(p);
  return unit.empty() ? value : value + " " + unit;
}

quadrel::Parameter* findParameter(const zorvane::ZorvaneClient& client, const std::string& name) {
  // An index is tried before a name, so a purely numeric name is read as an index. Name matching
  // is exact and case-sensitive. refuse never returns, so the function needs no return after it.
  if (const std::optional<long long> index = parseInteger(name, 0, client.numParameters() - 1))
    return client.param(int(*index));
  for (int i = 0; i < client.numParameters(); ++i)
    if (name == client.param(i)->name())
      return client.param(i);
  std::string names;
  for (int i = 0; i < client.numParameters(); ++i)
    names += std::string(i ? ", " : "") + client.param(i)->name();
  refuse("no parameter \"" + name + "\"; the parameters are " + names + " (or their index, 0 to " +
         std::to_string(client.numParameters() - 1) + ")");
}

// The normalized value of a plain value text, for each kind of parameter.
double normalizedFromPlain(const quadrel::Parameter& p, const std::string& value) {
  // The kinds are tried in order: switch, enum, integer, float; the first match decides. The
  // switch words are case-sensitive, so "On" is refused.
  const std::string name = p.name();
  if (dynamic_cast<const quadrel::BoolParameter*>(&p)) {
    for (const char* on : {"on", "yes", "true", "1"})
      if (value == on)
        return 1.0;
    for (const char* off : {"off", "no", "false", "0"})
      if (value == off)
        return 0.0;
    refuse("the switch " + name + " takes on or off, not \"" + value + "\"");
  }
  if (auto* e = dynamic_cast<const quadrel::EnumParameter*>(&p)) {
    double n;
    // An enum parses its own choice names; a number is not read as a choice index here.
    if (e->normalizedValueFromString(value, &n))
      return n;
    std::string choices;
    for (int i = 0; i < e->numStrings(); ++i)
      choices += std::string(i ? ", " : "") + e->string(i);
    refuse(name + " takes one of " + choices + ", not \"" + value + "\"");
  }
  const std::optional<double> v = parseNumber(value);
  if (!v)
    refuse("the value of " + name + " must be a number (in " + (unitOf(p).empty() ? "its unit" : unitOf(p)) +
           ", without the unit), not \"" + value + "\"");
  if (auto* integer = dynamic_cast<const quadrel::IntegerParameter*>(&p)) {
    // "2.5" is refused. "inf" passes this test because floor(inf) equals inf, and is then clamped
    // to the maximum with a note.
    if (*v != std::floor(*v))
      refuse(name + " takes a whole number, not \"" + value + "\"");
    const double lo = integer->minValue(), hi = integer->maxValue();
    const double clamped = std::fmin(std::fmax(*v, lo), hi);
    if (clamped != *v)
      note(name + " " + value + " is outside " + formatNumber(lo) + " .. " + formatNumber(hi) + "; clamped to " +
           formatNumber(clamped));
    // Integers map linearly: with range 0..4, the value 3 gives 0.75. A range of a single value
    // always gives 0.
    return hi > lo ? (clamped - lo) / (hi - lo) : 0.0;
  }
  auto* f = dynamic_cast<const quadrel::FloatParameter*>(&p);
  // A parameter of none of these kinds can be set only with --normalized.
  if (!f)
    refuse("cannot set " + name + " from a plain value; use --normalized");
  const double clamped = std::fmin(std::fmax(*v, f->minValue()), f->maxValue());
  if (clamped != *v)
    note(name + " " + withUnit(value, p) + " is outside " + formatNumber(f->minValue()) + " .. " +
         withUnit(formatNumber(f->maxValue()), p) + "; clamped to " + withUnit(formatNumber(clamped), p));
  // The clamped value goes through the parameter's own mapping, so the normalized result need not
  // be linear in the value.
  return f->toNormalized(clamped);
}

// A parameter and the normalized value an assignment gives it.
struct Setting {
  quadrel::Parameter* parameter;
  double normalized;
};

Setting resolveSetting(const zorvane::ZorvaneClient& client, const std::string& assignment, bool normalized) {
  // The last '=' splits name from value, so "a=b=1" names "a=b" with the value "1". A trailing '='
  // leaves an empty value, which every kind of parameter refuses.
  const size_t eq = assignment.rfind('=');
  if (eq == std::string::npos)
    refuse("expected NAME=VALUE, got \"" + assignment + "\"");
  const std::string value = assignment.substr(eq + 1);
  quadrel::Parameter* p = findParameter(client, assignment.substr(0, eq));
  double n;
  if (normalized) {
    const std::optional<double> v = parseNumber(value);
    if (!v)
      refuse("a normalized value must be a number in 0..1, not \"" + value + "\"");
    // Example: "-0.2" becomes 0 with a note. "-inf" and "inf" clamp to 0 and 1 the same way.
    n = std::fmin(std::fmax(*v, 0.0), 1.0);
    if (n != *v)
      note(std::string("normalized ") + p->name() + " " + value + " is outside 0 .. 1; clamped to " +
           formatNumber(n));
  } else {
    n = normalizedFromPlain(*p, value);
  }
  return {p, n};
}

void printInfo(const zorvane::ZorvaneClient& client) {
  // Latency is reported at five common rates; the first entry gets no comma before it.
  std::printf("latency:");
  for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0})
    std::printf("%s %d samples at %g Hz", rate == 44100.0 ? "" : ",", client.latencySamples(rate), rate);
  const double tail = double(client.tailSizeInSeconds());
  std::printf("\ntail: %s\n", std::isinf(tail) ? "unending (the delay's repeats; see --tail)"
                                               : (formatNumber(tail) + " s").c_str());
  std::printf("%2s  %-12s %-12s %-24s %s\n", "#", "parameter", "value", "range", "normalized");
  for (int i = 0; i < client.numParameters(); ++i) {
    const quadrel::Parameter& p = *client.param(i);
    std::string value, range;
    if (auto* b = dynamic_cast<const quadrel::BoolParameter*>(&p)) {
      value = b->readValue() ? "on" : "off";
      range = "off, on";
    } else if (auto* e = dynamic_cast<const quadrel::EnumParameter*>(&p)) {
      value = e->string(e->readValue());
      for (int s = 0; s < e->numStrings(); ++s)
        range += std::string(s ? ", " : "") + e->string(s);
    } else {
      char text[64];
      p.toDisplayN(text, sizeof text);
      const char* shown = text;
      while (*shown == ' ') // the display pads to a width
        ++shown;
      value = withUnit(shown, p);
      // A numeric parameter that is neither integer nor float keeps lo and hi at 0 and shows the
      // range "0 .. 0".
      double lo = 0.0, hi = 0.0;
      if (auto* integer = dynamic_cast<const quadrel::IntegerParameter*>(&p)) {
        lo = integer->minValue(), hi = integer->maxValue();
      } else if (auto* f = dynamic_cast<const quadrel::FloatParameter*>(&p)) {
        lo = f->minValue(), hi = f->maxValue();
      }
      range = formatNumber(lo) + " .. " + withUnit(formatNumber(hi), p);
    }
    // Shows the normalized value after --preset and --set, but before any --at automation, which
    // is applied only while rendering.
    std::printf("%2d  %-12s %-12s %-24s %.6f\n", i, p.name(), value.c_str(), range.c_str(), p.getNormalized());
  }
  for (int i = 0; i < client.presetBank().numPresets(); ++i)
    std::printf("preset %d: %s\n", i, client.presetBank().preset(i)->name());
}

std::vector<uint8_t> readAll(const std::string& path) {
  // errno is read at once, so the message names the reason fopen failed.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    fail("cannot open " + path + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  // The file is closed before the check, so a read error does not leave it open.
  if (failed)
    fail("cannot read " + path);
  return bytes;
}

// A file that appears whole or not at all: written to a temporary file in
// the same folder and renamed over `path` by commit(); dropped otherwise.
class OutputFile {
public:
  // "out/a.wav" gives the temporary "out/.a.wav.XXXXXX", and "a.wav" gives ".a.wav.XXXXXX" in the
  // current folder. Staying in the target's folder keeps the final rename on one filesystem.
  explicit OutputFile(std::string path) : path_(std::move(path)) {
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    temporary_ = (slash == std::string::npos ? "" : folder) + "." + name + ".XXXXXX";
    // mkstemp replaces the X's in place and creates the file; data() gives writable characters.
    const int fd = mkstemp(temporary_.data());
    if (fd < 0)
      fail("cannot write in " + folder + ": " + std::strerror(errno));
    // mkstemp makes the file private; give it the mode a plain fopen would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    stream_ = fdopen(fd, "wb");
    // On failure the descriptor is closed and the empty temporary file removed before the run
    // ends.
    if (!stream_) {
      close(fd);
      std::remove(temporary_.c_str());
      fail("cannot write " + path_);
    }
  }
  // A stream still open means commit never ran, for example because a Failure was thrown. The
  // partial temporary file is then closed and deleted, and the target path is left untouched.
  ~OutputFile() {
    if (stream_) {
      std::fclose(stream_);
      std::remove(temporary_.c_str());
    }
  }
  // Two copies would close the same stream and remove the same temporary file, so copying is
  // disabled.
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  FILE* stream() const noexcept { return stream_; }

  // After a short write the data stays in the temporary file, which the destructor removes.
  void write(const std::vector<uint8_t>& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size())
      fail("cannot write " + path_ + ": " + std::strerror(errno));
  }

  // stream_ is cleared first, so the destructor does not close the stream again if fail throws
  // below.
  void commit() {
    FILE* stream = stream_;
    stream_ = nullptr;
    // A recorded stream error skips the flush, and fsync pushes the data to disk before the rename
    // makes the file visible.
    const bool written = std::ferror(stream) == 0 && std::fflush(stream) == 0 && fsync(fileno(stream)) == 0;
    const bool closed = std::fclose(stream) == 0;
    // fclose always runs, even after an earlier failure. errno is saved before remove can change
    // it.
    if (!written || !closed || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
      const int error = errno;
      std::remove(temporary_.c_str());
      fail("cannot write " + path_ + ": " + std::strerror(error));
    }
  }

private:
  std::string path_, temporary_;
  FILE* stream_ = nullptr;
};

struct Options {
  std::string input, output, spectrumPath, preset;
  // Kept in command-line order, so a later assignment to the same parameter overrides an earlier
  // one.
  std::vector<std::pair<std::string, bool>> settings; // assignment, normalized
  std::vector<std::pair<size_t, std::string>> automation; // input frame, assignment
  bool raw = false, compensate = false, editor = false, info = false, help = false;
  // Left empty when --rate is not given, so parseOptions can refuse --rate given without --raw.
  std::optional<double> rate;
  double tail = 0.0;
  int block = 512;
};

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the value even when it starts with '-', so "-o --raw" writes to a
    // file named "--raw".
    auto next = [&]() -> std::string {
      if (i + 1 >= argc)
        refuse("missing value after " + a);
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "-i" || a == "--input") {
      o.input = next();
    } else if (a == "-o" || a == "--output") {
      o.output = next();
    } else if (a == "--raw") {
      o.raw = true;
    } else if (a == "--rate") {
      const std::string text = next();
      o.rate = parseNumber(text);
      if (!o.rate || !quadrel::isSupportedSampleRate(*o.rate))
        refuse("--rate " + text + ": the effect runs at " + formatNumber(quadrel::kMinSampleRate) + " to " +
               formatNumber(quadrel::kMaxSampleRate) + " Hz");
    } else if (a == "--preset") {
      o.preset = next();
    } else if (a == "--set") {
      o.settings.push_back({next(), false});
    } else if (a == "--normalized") {
      o.settings.push_back({next(), true});
    } else if (a == "--at") {
      const std::string text = next();
      const std::optional<long long> frame = parseInteger(text, 0, LLONG_MAX / 2);
      if (!frame)
        refuse("--at " + text + ": the frame is a whole number, 0 or more");
      // --at consumes two arguments, the frame and then the assignment. The assignment is checked
      // only in run, once a client exists.
      o.automation.push_back({size_t(*frame), next()});
    } else if (a == "--block") {
      const std::string text = next();
      const std::optional<long long> block = parseInteger(text, 1, INT_MAX);
      if (!block)
        refuse("--block " + text + ": the block size is a whole number of frames, at least 1");
      o.block = int(*block);
    } else if (a == "--tail") {
      const std::string text = next();
      const std::optional<double> tail = parseNumber(text);
      if (!tail || !std::isfinite(*tail) || *tail < 0.0)
        refuse("--tail " + text + ": the tail is a number of seconds, 0 or more");
      o.tail = *tail;
    } else if (a == "--compensate") {
      o.compensate = true;
    } else if (a == "--editor") {
      o.editor = true;
    } else if (a == "--spectrum") {
      o.spectrumPath = next();
    } else if (a == "--info") {
      o.info = true;
    } else {
      refuse("unknown option " + a + " (zorvane-render --help lists them)");
    }
  }
  // --help skips every later check, so "--help" alone or with other options always prints the
  // usage.
  if (o.help)
    return o;
  // --info works without files. Otherwise -i and -o must come together. A repeated option keeps
  // its last value.
  if (!o.info && (o.input.empty() || o.output.empty()))
    refuse("need -i INPUT and -o OUTPUT (zorvane-render --help)");
  if (o.input.empty() != o.output.empty())
    refuse(o.input.empty() ? "-o without -i INPUT" : "-i without -o OUTPUT");
  if (!o.spectrumPath.empty() && !o.editor)
    refuse("--spectrum needs --editor");
  if (o.rate && !o.raw)
    refuse("--rate is for --raw input; a WAV file brings its own rate");
  return o;
}

// left and right always hold the same number of frames.
struct Audio {
  double rate = 0.0;
  std::vector<float> left, right;
};

// The input as the effect's stereo input, or a refusal naming what does not fit.
Audio readInput(const Options& o, const zorvane::ZorvaneClient& client) {
  const std::vector<uint8_t> bytes = readAll(o.input);
  Audio in;
  if (o.raw) {
    in.rate = o.rate.value_or(48000.0);
    // A raw frame is 8 bytes: the left float, then the right, in the machine's byte order.
    // Example: 20 bytes give 2 frames, and the last 4 bytes are dropped with a warning.
    const size_t frames = bytes.size() / 8;
    if (bytes.size() % 8 != 0)
      note("warning: " + o.input + " ends inside a frame; its last " + std::to_string(bytes.size() % 8) +
           " bytes are left out");
    in.left.resize(frames);
    in.right.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
      std::memcpy(&in.left[i], bytes.data() + 8 * i, 4);
      std::memcpy(&in.right[i], bytes.data() + 8 * i + 4, 4);
    }
    return in;
  }
  render::WavInput wav;
  std::string error;
  if (!render::readWav(bytes, &wav, &error))
    refuse(o.input + " is " + error);
  // A mono file is fed to both sides; any other count goes to the effect as it is.
  const int fed = wav.channels == 1 ? 2 : wav.channels;
  if (!client.isLegalIO(fed, 2))
    refuse(o.input + " has " + std::to_string(wav.channels) +
           " channels; the effect takes stereo (or mono, fed to both sides)");
  if (!quadrel::isSupportedSampleRate(wav.rate))
    refuse(o.input + " is at " + formatNumber(wav.rate) + " Hz; the effect runs at " +
           formatNumber(quadrel::kMinSampleRate) + " to " + formatNumber(quadrel::kMaxSampleRate) + " Hz");
  // A file cut short is still rendered from the frames present, with a warning instead of a
  // refusal.
  if (wav.presentBytes < wav.declaredBytes)
    note("warning: " + o.input + " ends after " + std::to_string(wav.presentBytes) + " of the " +
         std::to_string(wav.declaredBytes) + " data bytes its header announces; rendering the " +
         std::to_string(wav.left.size()) + " frames present");
  in.rate = wav.rate;
  in.left = std::move(wav.left);
  // For mono, in.left has already taken wav.left, and right gets a copy of it.
  in.right = wav.channels == 1 ? in.left : std::move(wav.right);
  return in;
}

void selectPreset(zorvane::ZorvaneClient& client, const std::string& preset) {
  quadrel::PresetBank& bank = client.presetBank();
  // As with parameters, an index is tried before a name, and names match exactly.
  std::optional<long long> index = parseInteger(preset, 0, bank.numPresets() - 1);
  for (int i = 0; !index && i < bank.numPresets(); ++i)
    if (preset == bank.preset(i)->name())
      index = i;
  if (!index) {
    std::string names;
    for (int i = 0; i < bank.numPresets(); ++i)
      names += std::string(i ? ", " : "") + "\"" + bank.preset(i)->name() + "\"";
    refuse("no preset \"" + preset + "\"; the presets are " + names + " (or their index, 0 to " +
           std::to_string(bank.numPresets() - 1) + ")");
  }
  bank.selectPreset(int(*index));
}

int run(int argc, char** argv) {
  // parseOptions may throw; main catches it before anything is created.
  const Options o = parseOptions(argc, argv);
  if (o.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const quadrel::HeapPtr<zorvane::ZorvaneClient> client(quadrel::createClient<zorvane::ZorvaneClient>());
  if (!o.preset.empty())
    selectPreset(*client, o.preset);
  // Settings apply after the preset and in command-line order, so the last assignment to a
  // parameter wins.
  for (const auto& [assignment, normalized] : o.settings) {
    const Setting s = resolveSetting(*client, assignment, normalized);
    s.parameter->setFromHost(s.normalized);
  }
  // Automation events in time order, checked before anything is written.
  std::vector<std::pair<size_t, Setting>> automation;
  // Every automation assignment is resolved now, so a bad one is refused before the input is read
  // or any output file exists.
  for (const auto& [frame, assignment] : o.automation)
    automation.push_back({frame, resolveSetting(*client, assignment, false)});
  // stable_sort keeps the command-line order of events at the same frame, so the later one is
  // applied last and wins.
  std::stable_sort(automation.begin(), automation.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (o.info)
    printInfo(*client);
  // With --info alone the run ends here.
  if (o.input.empty())
    return 0;

  Audio in = readInput(o, *client);
  const int latency = client->latencySamples(in.rate);
  // Example: a 0.5 s tail at 44100 Hz gives 22050 frames.
  const double tailFrames = std::round(o.tail * in.rate);
  // Worked in double, so a huge --tail cannot overflow before the checks. Example: 48000 frames,
  // no tail, and 256 frames of latency compensated give 8 x 47744 = 381952 bytes.
  const double outBytes = 8.0 * (double(in.left.size()) + tailFrames - (o.compensate ? double(latency) : 0.0));
  if (!o.raw && outBytes + 58.0 > double(UINT32_MAX))
    refuse("the output would not fit in a WAV file (4 GiB at most); use --raw or a shorter --tail");
  // This limit also bounds the size_t conversions of tailFrames below.
  if (outBytes > 0x1p48)
    refuse("--tail " + formatNumber(o.tail) + " s is longer than any render could hold");
  in.left.resize(in.left.size() + size_t(tailFrames), 0.0f);
  in.right.resize(in.right.size() + size_t(tailFrames), 0.0f);
  // The drop is capped at the frame count, so compensating a render shorter than the latency
  // leaves zero frames.
  const size_t outFrames = in.left.size() - (o.compensate ? std::min<size_t>(size_t(latency), in.left.size()) : 0);

  // Past this point the command line holds; only writing can still fail.
  auto* gui = o.editor ? static_cast<zorvane::ZorvaneGUI*>(client->ensureGraphics()) : nullptr;
  // Both output files are created before rendering, so an unwritable folder fails before any audio
  // is processed. Until commit, each exists only as a temporary file.
  std::unique_ptr<OutputFile> spectrum = o.spectrumPath.empty() ? nullptr : std::make_unique<OutputFile>(o.spectrumPath);
  OutputFile output(o.output);

  // The client is reset at the input's rate and the chosen block size before the first process
  // call.
  client->resetFromHost(in.rate, o.block, 2, 2);
  std::fprintf(stderr, "zorvane-render: %zu frames at %g Hz, latency %d\n", in.left.size(), in.rate, latency);

  Audio out;
  out.rate = in.rate;
  out.left.resize(in.left.size());
  out.right.resize(in.right.size());
  quadrel::TimeInfo time;
  double sinceRead = 0.0;
  size_t nextEvent = 0;
  // Each chunk ends at the block size or at the next event's frame, whichever comes first. Events
  // at or before `done` are applied first, so n is always at least 1. Example: block 512 with an
  // event at 700 gives the chunks 0-512, 512-700 and 700-1212. Events past the input's end are
  // never applied.
  for (size_t done = 0, n = 0; done < in.left.size(); done += n) {
    for (; nextEvent < automation.size() && automation[nextEvent].first <= done; ++nextEvent)
      automation[nextEvent].second.parameter->setFromHost(automation[nextEvent].second.normalized);
    size_t end = std::min(done + size_t(o.block), in.left.size());
    if (nextEvent < automation.size())
      end = std::min(end, automation[nextEvent].first);
    n = end - done;
    float* ins[2] = {in.left.data() + done, in.right.data() + done};
    float* outs[2] = {out.left.data() + done, out.right.data() + done};
    client->processAudioFromHost(ins, outs, int(n), time);
    time.timeInSamples += int64_t(n);
    if (!spectrum)
      continue;
    // Counts rendered seconds. Every 1/60 s of audio the editor is polled once, as a 60 Hz reader
    // would. At block 512 and 48000 Hz, that is roughly once every second chunk.
    sinceRead += double(n) / in.rate;
    while (sinceRead >= 1.0 / 60.0) {
      sinceRead -= 1.0 / 60.0;
      const int64_t before = gui->lastFeedbackStamp();
      gui->pollFeedback(1.0 / 60.0);
      // A poll that brings no new stamp writes nothing.
      if (gui->lastFeedbackStamp() == before)
        continue;
      const zorvane::FeedbackData& r = gui->lastFeedback();
      // One line per record: the stamp, the on flag as 0 or 1, then each level to three decimals.
      std::fprintf(spectrum->stream(), "%lld %d", static_cast<long long>(r.stamp), int(r.spectrumOn));
      for (float v : r.spectrumDB)
        std::fprintf(spectrum->stream(), " %.3f", double(v));
      std::fputc('\n', spectrum->stream());
    }
  }
  if (o.compensate) {
    // The first `latency` frames are removed, or every frame when the render is shorter.
    const long drop = long(in.left.size() - outFrames);
    out.left.erase(out.left.begin(), out.left.begin() + drop);
    out.right.erase(out.right.begin(), out.right.begin() + drop);
  }
  // The whole output is built and written in one call at the end.
  output.write(o.raw ? render::stereoFloatRaw(out.left, out.right)
                     : render::stereoFloatWav(out.rate, out.left, out.right));
  // The spectrum file is committed first. If it fails, the output's temporary file is removed as
  // `output` is destroyed.
  if (spectrum)
    spectrum->commit();
  output.commit();
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Failure& f) {
    note(f.message);
    return f.code;
  }
}
