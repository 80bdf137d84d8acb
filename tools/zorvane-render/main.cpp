// zorvane-render: runs audio through ZorvaneClient offline, as a host would.
//
//   zorvane-render -i in.wav -o out.wav [options]
//
// Input: a WAV file (PCM 16/24/32-bit or 32-bit float, mono or stereo; mono
// is fed to both channels) or, with --raw, interleaved stereo float32.
// Output: a 32-bit float stereo WAV file, or interleaved float32 with --raw.
//
// Options:
//   --rate HZ            sample rate of raw input (WAV input brings its own)
//   --preset N|NAME      select a factory preset first (0-9 or its name)
//   --set NAME=VALUE     set a parameter by name or index to a plain value
//                        (numbers as shown, on/off for switches, "-inf" for
//                        Fdbk, the enum's text for Quality); repeatable
//   --normalized NAME=X  set a parameter to a normalized value in [0, 1]
//   --block N            host block size (default 512; the client cuts it
//                        into chunks of 128)
//   --at FRAME NAME=VALUE  automation: set a parameter to a plain value from
//                        input frame FRAME on; the host block is cut there,
//                        as a host cuts its cycle at an automation event;
//                        repeatable
//   --tail SECONDS       append this much silence to the input
//   --compensate         drop the first `latency` output frames
//   --editor             create the editor, so that spectrum records flow
//   --spectrum FILE      with --editor: write every record taken by a 60 Hz
//                        reader as "stamp on v0 ... v191" lines
//   --info               print latency, tail, parameters and presets
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane/gui.h"
#include "zorvane/main.h"

namespace {

using zorvane::ZorvaneClient;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "zorvane-render: %s\n", message.c_str());
  std::exit(1);
}

struct Audio {
  double rate = 0.0;
  std::vector<float> left, right;
};

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

std::vector<uint8_t> readAll(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    fail("cannot open " + path);
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

Audio readWav(const std::vector<uint8_t>& b) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    fail("not a WAV file");
  int format = 0, channels = 0, bits = 0;
  double rate = 0.0;
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
  size_t pos = 12;
  while (pos + 8 <= b.size()) {
    const uint32_t size = le32(b.data() + pos + 4);
    const uint8_t* body = b.data() + pos + 8;
    const size_t available = std::min<size_t>(size, b.size() - pos - 8);
    if (std::memcmp(b.data() + pos, "fmt ", 4) == 0 && available >= 16) {
      format = le16(body);
      channels = le16(body + 2);
      rate = le32(body + 4);
      bits = le16(body + 14);
      if (format == 0xFFFE && available >= 26)
        format = le16(body + 24);
    } else if (std::memcmp(b.data() + pos, "data", 4) == 0) {
      data = body;
      dataSize = available;
    }
    pos += 8 + size + (size & 1);
  }
  if (!data || channels < 1 || rate <= 0)
    fail("WAV file without format or data");
  const int bytesPerSample = bits / 8;
  if (!((format == 1 && (bits == 16 || bits == 24 || bits == 32)) || (format == 3 && bits == 32)))
    fail("unsupported WAV sample format");
  const size_t frames = dataSize / size_t(bytesPerSample * channels);
  Audio a;
  a.rate = rate;
  a.left.resize(frames);
  a.right.resize(frames);
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < std::min(channels, 2); ++c) {
      const uint8_t* p = data + (i * size_t(channels) + size_t(c)) * size_t(bytesPerSample);
      float v;
      if (format == 3) {
        uint32_t bitsValue = le32(p);
        std::memcpy(&v, &bitsValue, 4);
      } else if (bits == 16) {
        v = float(int16_t(le16(p))) / 32768.0f;
      } else if (bits == 24) {
        v = float(int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24)) >> 8) /
            8388608.0f;
      } else {
        v = float(double(int32_t(le32(p))) / 2147483648.0);
      }
      (c == 0 ? a.left : a.right)[i] = v;
    }
    if (channels == 1)
      a.right[i] = a.left[i];
  }
  return a;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(uint8_t(v >> (8 * i)));
}

void writeOutput(const std::string& path, const Audio& a, bool raw) {
  std::vector<uint8_t> out;
  const size_t frames = a.left.size();
  if (!raw) {
    const uint32_t dataBytes = uint32_t(frames * 8);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put32(out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put32(out, 3 | 2u << 16); // float, stereo
    put32(out, uint32_t(a.rate));
    put32(out, uint32_t(a.rate) * 8);
    put32(out, 8 | 32u << 16); // block align, bits
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, dataBytes);
  }
  for (size_t i = 0; i < frames; ++i)
    for (float v : {a.left[i], a.right[i]}) {
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      put32(out, bits);
    }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size())
    fail("cannot write " + path);
  std::fclose(f);
}

int findParameter(const ZorvaneClient& client, std::string_view name) {
  char* end = nullptr;
  const std::string text(name);
  const long index = std::strtol(text.c_str(), &end, 10);
  if (end && *end == '\0' && !text.empty())
    return index >= 0 && index < client.numParameters() ? int(index) : -1;
  for (int i = 0; i < client.numParameters(); ++i)
    if (name == client.param(i)->name())
      return i;
  return -1;
}

void setParameter(ZorvaneClient& client, const std::string& assignment, bool normalized) {
  const size_t eq = assignment.rfind('=');
  if (eq == std::string::npos)
    fail("expected NAME=VALUE, got " + assignment);
  const std::string name = assignment.substr(0, eq), value = assignment.substr(eq + 1);
  const int index = findParameter(client, name);
  if (index < 0)
    fail("no parameter " + name);
  quadrel::Parameter* p = client.param(index);
  double n = 0.0;
  if (normalized) {
    n = std::strtod(value.c_str(), nullptr);
  } else if (dynamic_cast<quadrel::BoolParameter*>(p)) {
    if (value == "on" || value == "yes" || value == "true" || value == "1")
      n = 1.0;
    else if (value == "off" || value == "no" || value == "false" || value == "0")
      n = 0.0;
    else
      fail("switch " + name + " takes on or off");
  } else if (!p->normalizedValueFromString(value, &n)) {
    fail("bad value " + value + " for " + name);
  }
  p->setFromHost(n);
}

void printInfo(ZorvaneClient& client) {
  for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0})
    std::printf("latency at %g Hz: %d samples\n", rate, client.latencySamples(rate));
  std::printf("tail: %g s\n", double(client.tailSizeInSeconds()));
  for (int i = 0; i < client.numParameters(); ++i) {
    char text[64];
    client.param(i)->toDisplayN(text, sizeof text);
    std::printf("%2d %-12s %s %s\n", i, client.param(i)->name(), text, client.param(i)->label());
  }
  for (int i = 0; i < client.presetBank().numPresets(); ++i)
    std::printf("preset %d: %s\n", i, client.presetBank().preset(i)->name());
}

} // namespace

int main(int argc, char** argv) {
  std::string input, output, spectrumPath, preset;
  std::vector<std::pair<std::string, bool>> settings;
  std::vector<std::pair<size_t, std::string>> automation;
  bool raw = false, compensate = false, editor = false, info = false;
  double rate = 48000.0, tail = 0.0;
  int block = 512;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc)
        fail("missing value after " + a);
      return argv[++i];
    };
    if (a == "-i" || a == "--input")
      input = next();
    else if (a == "-o" || a == "--output")
      output = next();
    else if (a == "--raw")
      raw = true;
    else if (a == "--rate")
      rate = std::strtod(next().c_str(), nullptr);
    else if (a == "--preset")
      preset = next();
    else if (a == "--set")
      settings.push_back({next(), false});
    else if (a == "--normalized")
      settings.push_back({next(), true});
    else if (a == "--block")
      block = std::atoi(next().c_str());
    else if (a == "--at") {
      const size_t frame = size_t(std::strtoull(next().c_str(), nullptr, 10));
      automation.push_back({frame, next()});
    }
    else if (a == "--tail")
      tail = std::strtod(next().c_str(), nullptr);
    else if (a == "--compensate")
      compensate = true;
    else if (a == "--editor")
      editor = true;
    else if (a == "--spectrum")
      spectrumPath = next();
    else if (a == "--info")
      info = true;
    else
      fail("unknown option " + a + " (see the comment atop tools/zorvane-render/main.cpp)");
  }

  ZorvaneClient* client = quadrel::createClient<ZorvaneClient>();
  if (info) {
    printInfo(*client);
    if (input.empty()) {
      quadrel::destroyFree(client);
      return 0;
    }
  }
  if (input.empty() || output.empty())
    fail("need -i INPUT and -o OUTPUT");
  if (block < 1)
    fail("block size must be positive");

  Audio in;
  const std::vector<uint8_t> bytes = readAll(input);
  if (raw) {
    const size_t frames = bytes.size() / 8;
    in.rate = rate;
    in.left.resize(frames);
    in.right.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
      std::memcpy(&in.left[i], bytes.data() + 8 * i, 4);
      std::memcpy(&in.right[i], bytes.data() + 8 * i + 4, 4);
    }
  } else {
    in = readWav(bytes);
  }
  const size_t tailFrames = size_t(std::max(0.0, tail) * in.rate + 0.5);
  in.left.resize(in.left.size() + tailFrames, 0.0f);
  in.right.resize(in.right.size() + tailFrames, 0.0f);

  if (!preset.empty()) {
    int index = -1;
    for (int i = 0; i < client->presetBank().numPresets(); ++i)
      if (preset == client->presetBank().preset(i)->name() || preset == std::to_string(i))
        index = i;
    if (index < 0)
      fail("no preset " + preset);
    client->presetBank().selectPreset(index);
  }
  for (const auto& [assignment, normalized] : settings)
    setParameter(*client, assignment, normalized);

  zorvane::ZorvaneGUI* gui = editor ? static_cast<zorvane::ZorvaneGUI*>(client->ensureGraphics()) : nullptr;
  FILE* spectrumFile = nullptr;
  if (!spectrumPath.empty()) {
    if (!gui)
      fail("--spectrum needs --editor");
    spectrumFile = std::fopen(spectrumPath.c_str(), "w");
    if (!spectrumFile)
      fail("cannot write " + spectrumPath);
  }

  client->resetFromHost(in.rate, block, 2, 2);
  const int latency = client->latencySamples(in.rate);
  std::fprintf(stderr, "zorvane-render: %zu frames at %g Hz, latency %d\n", in.left.size(), in.rate, latency);

  Audio out;
  out.rate = in.rate;
  out.left.resize(in.left.size());
  out.right.resize(in.right.size());
  std::stable_sort(automation.begin(), automation.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t nextEvent = 0;
  quadrel::TimeInfo time;
  double sinceRead = 0.0;
  for (size_t done = 0, n = 0; done < in.left.size(); done += n) {
    for (; nextEvent < automation.size() && automation[nextEvent].first <= done; ++nextEvent)
      setParameter(*client, automation[nextEvent].second, false);
    size_t end = std::min(done + size_t(block), in.left.size());
    if (nextEvent < automation.size())
      end = std::min(end, automation[nextEvent].first);
    n = end - done;
    float* ins[2] = {in.left.data() + done, in.right.data() + done};
    float* outs[2] = {out.left.data() + done, out.right.data() + done};
    client->processAudioFromHost(ins, outs, int(n), time);
    time.timeInSamples += int64_t(n);
    if (spectrumFile) {
      sinceRead += double(n) / in.rate;
      while (sinceRead >= 1.0 / 60.0) {
        sinceRead -= 1.0 / 60.0;
        const int64_t before = gui->lastFeedbackStamp();
        gui->pollFeedback(1.0 / 60.0);
        if (gui->lastFeedbackStamp() != before) {
          const zorvane::FeedbackData& r = gui->lastFeedback();
          std::fprintf(spectrumFile, "%lld %d", static_cast<long long>(r.stamp), int(r.spectrumOn));
          for (float v : r.spectrumDB)
            std::fprintf(spectrumFile, " %.3f", double(v));
          std::fputc('\n', spectrumFile);
        }
      }
    }
  }
  if (spectrumFile)
    std::fclose(spectrumFile);
  if (compensate) {
    const size_t drop = std::min<size_t>(size_t(latency), out.left.size());
    out.left.erase(out.left.begin(), out.left.begin() + long(drop));
    out.right.erase(out.right.begin(), out.right.begin() + long(drop));
  }
  writeOutput(output, out, raw);
  quadrel::destroyFree(client);
  return 0;
}
