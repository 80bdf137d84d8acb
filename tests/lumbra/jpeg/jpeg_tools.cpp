/*
 * Test helpers for checking the lumbra JPEG reader against the external cjpeg, djpeg and jpegtran
 * programs. Pictures go out as PNM files, through a shell command, and back as JPEG bytes or a
 * parsed PNM. The segment walker and insertAfterSoi let tests look at and edit JPEG files. All
 * files live in one lazily created temporary folder with counter-based names. When a step fails,
 * the helper reports a non-fatal gtest failure and returns an empty value, so the test keeps
 * running.
 */
#include "jpeg_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/wait.h>

#include "lumbra/jpeg_decoder.h"
#include "zorvane_programs.h"

namespace jpegtest {

namespace {

namespace fs = std::filesystem;

// One private folder per test process, removed at exit. Its name lives in
// a plain array so that it outlasts every destructor the exit handler may
// run after.
char g_workDir[] = "/tmp/zorvane-jpeg-XXXXXX";

// The folder is created on the first call, when mkdtemp fills in the Xs in place. If it cannot be
// created, the process aborts. An exit handler then removes the whole tree and ignores errors.
const fs::path& workDir() {
  static const fs::path dir = [] {
    if (mkdtemp(g_workDir) == nullptr)
      std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(g_workDir, ec);
    });
    return fs::path(g_workDir);
  }();
  return dir;
}

// Names run f0, f1, f2 and so on with the given extension, so two calls in one process never reuse
// a file.
fs::path freshPath(const char* extension) {
  static int counter = 0;
  return workDir() / ("f" + std::to_string(counter++) + extension);
}

void writeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The exit code of a shell command, -1 when it did not exit normally.
int run(const std::string& command) {
  // Stderr is thrown away, and the raw status from std::system is turned into an exit code with
  // the wait macros.
  const int status = std::system((command + " 2>/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// For example, a 2x1 picture with one channel gives "P5\n2 1\n255\n" followed by its 2 pixel
// bytes.
Bytes toPnm(const Picture& p) {
  const std::string header = std::string(p.channels == 1 ? "P5" : "P6") + "\n" +
                             std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), p.pixels.begin(), p.pixels.end());
  return out;
}

// If the magic is not P5 or P6, the result is a default Picture. The maxval is read but ignored.
// Exactly one whitespace byte after it is skipped, and every remaining byte becomes pixel data.
Picture fromPnm(const Bytes& file) {
  Picture p;
  size_t at = 0;
  auto token = [&]() {
    while (at < file.size() && std::isspace(file[at]))
      ++at;
    std::string t;
    while (at < file.size() && !std::isspace(file[at]))
      t += static_cast<char>(file[at++]);
    return t;
  };
  const std::string magic = token();
  if (magic != "P5" && magic != "P6")
    return p;
  p.channels = magic == "P5" ? 1 : 3;
  p.width = std::stoi(token());
  p.height = std::stoi(token());
  token(); // maxval
  ++at;
  p.pixels.assign(file.begin() + static_cast<long>(at), file.end());
  return p;
}

// Mixes the bits of a 32-bit value with xor-shifts and multiplies, giving repeatable pseudo-random
// noise.
uint32_t hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

} // namespace

// The output depends only on its arguments. Take channel 0 of pixel (0,0): s = 60, both sines are
// 0, the tile rule adds 70, and the diagonal rule then sets s to 250. After the noise, the value
// lands in 242..255 once clamped.
Picture syntheticPicture(int width, int height, int channels, uint32_t seed) {
  Picture p{width, height, channels, Bytes(static_cast<size_t>(width) * height * channels)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = double(x) / width, v = double(y) / height;
      for (int c = 0; c < channels; ++c) {
        double s = 60 + 120 * (c == 0 ? u : c == 1 ? v : 1 - u * v);
        s += 35 * std::sin(0.05 * (c + 1) * x + 0.03 * y);
        s += 20 * std::sin(0.5 * x - 0.37 * y * (c + 1));
        if ((x / 23 + y / 17 + c) % 5 == 0)
          s += 70; // hard-edged tiles
        if ((x + 2 * y) % 41 == 0)
          s = 250 - 30 * c; // thin diagonal lines
        // Noise is hash mod 17 minus 8, so it ranges from -8 to +8. It changes with the seed, the
        // pixel index and the channel.
        s += double(hash(seed * 7919u + uint32_t(y * width + x) * 3u + c) % 17) - 8;
        p.pixels[(static_cast<size_t>(y) * width + x) * channels + c] =
            static_cast<uint8_t>(s < 0     ? 0
                                 : s > 255 ? 255
                                           : s);
      }
    }
  }
  return p;
}

// Returns the path as a string so it can be passed straight into a command line.
std::string tempFile(const std::string& contents) {
  const fs::path path = freshPath(".txt");
  writeFile(path, Bytes(contents.begin(), contents.end()));
  return path.string();
}

Bytes cjpeg(const Picture& source, const std::string& args) {
  const fs::path in = freshPath(source.channels == 1 ? ".pgm" : ".ppm");
  const fs::path out = freshPath(".jpg");
  writeFile(in, toPnm(source));
  // A nonzero exit yields empty bytes, which later decodes and comparisons will reject.
  if (run(ZORVANE_PROGRAM_CJPEG " " + args + " -outfile " + out.string() + " " + in.string()) != 0) {
    ADD_FAILURE() << "cjpeg " << args << " failed";
    return {};
  }
  return readFile(out);
}

Picture djpeg(const Bytes& jpeg, const std::string& args) {
  const fs::path in = freshPath(".jpg");
  const fs::path out = freshPath(".pnm");
  writeFile(in, jpeg);
  // Exit code 2 is a warning, such as a file that ends early.
  const int code = run(ZORVANE_PROGRAM_DJPEG " " + args + " -pnm -outfile " + out.string() + " " + in.string());
  // Any other code, or an abnormal end (-1), counts as a failure.
  if (code != 0 && code != 2) {
    ADD_FAILURE() << "djpeg " << args << " failed";
    return {};
  }
  return fromPnm(readFile(out));
}

Bytes jpegtran(const Bytes& jpeg, const std::string& args) {
  const fs::path in = freshPath(".jpg");
  const fs::path out = freshPath(".jpg");
  writeFile(in, jpeg);
  const int code = run(ZORVANE_PROGRAM_JPEGTRAN " " + args + " -outfile " + out.string() + " " + in.string());
  if (code != 0 && code != 2) {
    ADD_FAILURE() << "jpegtran " << args << " failed";
    return {};
  }
  return readFile(out);
}

Picture lumbraDecode(const Bytes& jpeg, int flags) {
  lumbra::Image image;
  if (!image.loadFromMemory(jpeg.data(), jpeg.size(), flags)) {
    ADD_FAILURE() << "decode failed: " << image.error;
    return {};
  }
  Picture p;
  p.width = image.width;
  p.height = image.height;
  p.channels = lumbra::pixelTypeChannels(image.type);
  // Copies width times channels bytes per row from scanptr, so the rows in the Picture are tightly
  // packed.
  const size_t rowBytes = static_cast<size_t>(p.width) * p.channels;
  for (int y = 0; y < p.height; ++y)
    p.pixels.insert(p.pixels.end(), image.scanptr(y), image.scanptr(y) + rowBytes);
  return p;
}

Difference compare(const Picture& a, const Picture& b) {
  Difference d;
  // A shape mismatch or empty pixels sets maxAbs to 256, above any possible byte difference, so
  // threshold checks fail too.
  if (a.width != b.width || a.height != b.height || a.channels != b.channels ||
      a.pixels.size() != b.pixels.size() || a.pixels.empty()) {
    ADD_FAILURE() << "pictures differ in shape: " << a.width << "x" << a.height << "x" << a.channels
                  << " vs " << b.width << "x" << b.height << "x" << b.channels;
    d.maxAbs = 256;
    return d;
  }
  size_t equal = 0;
  double squared = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const int diff = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    d.maxAbs = std::max(d.maxAbs, diff);
    equal += diff == 0;
    squared += double(diff) * diff;
  }
  d.equalFraction = double(equal) / double(a.pixels.size());
  const double mse = squared / double(a.pixels.size());
  // If every byte is off by exactly 1, the MSE is 1 and the PSNR is 10*log10(65025), about 48.1
  // dB.
  d.psnr = mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
  return d;
}

std::vector<Segment> segments(const Bytes& f) {
  std::vector<Segment> out;
  // The first segment is always recorded as SOI at offset 0 with length 2, without checking the
  // bytes.
  size_t at = 2;
  if (f.size() < 2)
    return out;
  out.push_back({0xD8, 0, 2});
  while (at + 1 < f.size()) {
    if (f[at] != 0xFF)
      break;
    size_t m = at + 1;
    // Fill bytes (repeated FF) before a marker are skipped, and they become part of that segment.
    while (m < f.size() && f[m] == 0xFF)
      ++m;
    if (m >= f.size())
      break;
    const uint8_t marker = f[m];
    size_t end = m + 1;
    // SOI, EOI, TEM and RST0-7 stand alone. Every other marker is followed by a big-endian length
    // that counts its own two bytes. For example, FF DB 00 43 covers 2 + 67 = 69 bytes.
    if (marker != 0xD8 && marker != 0xD9 && marker != 0x01 && (marker & 0xF8) != 0xD0) {
      if (end + 2 > f.size())
        break;
      end += (size_t(f[end]) << 8) | f[end + 1];
    }
    if (marker == 0xDA) {
      // The entropy-coded data up to the next marker other than RSTn.
      while (end + 1 < f.size() &&
             !(f[end] == 0xFF && f[end + 1] != 0 && (f[end + 1] & 0xF8) != 0xD0))
        ++end;
    }
    // A length running past the file is clipped, so the last segment may be short.
    end = std::min(end, f.size());
    out.push_back({marker, at, end - at});
    at = end;
    if (marker == 0xD9)
      break;
  }
  return out;
}

Segment findSegment(const Bytes& jpeg, uint8_t marker) {
  for (const Segment& s : segments(jpeg))
    if (s.marker == marker)
      return s;
  ADD_FAILURE() << "no segment FF " << std::hex << int(marker);
  // When the marker is absent, the segment has offset 0 and length 0.
  return {marker, 0, 0};
}

Bytes insertAfterSoi(const Bytes& jpeg, uint8_t marker, const Bytes& payload) {
  // The length field counts itself, so a 10-byte payload is written as 00 0C. jpeg.at throws if
  // the input has fewer than two bytes.
  const size_t length = payload.size() + 2;
  Bytes out = {jpeg.at(0), jpeg.at(1), 0xFF, marker, uint8_t(length >> 8), uint8_t(length)};
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

namespace {

struct MemoryReader {
  const Bytes* bytes;
  size_t at;
};

// Copies at most max bytes and raises *end once the whole buffer has been handed out.
int readMemory(uint8_t* buffer, int max, bool* end, void* context) {
  auto* r = static_cast<MemoryReader*>(context);
  const size_t n = std::min(static_cast<size_t>(max), r->bytes->size() - r->at);
  std::copy_n(r->bytes->data() + r->at, n, buffer);
  r->at += n;
  *end = r->at == r->bytes->size();
  return static_cast<int>(n);
}

} // namespace

// Returns the decoder's error code from the header stage or from the first failing row. It returns
// 0 once every row has decoded.
int decoderError(const Bytes& jpeg) {
  MemoryReader reader{&jpeg, 0};
  lumbra::jpeg_decoder d;
  if (!d.initit(readMemory, &reader) || !d.locate_sof_marker())
    return d.error_code;
  d.begin_decoding();
  const uint8_t* row;
  unsigned length;
  for (int y = 0; y < d.height; ++y)
    if (d.decode(&row, &length) != 0)
      return d.error_code;
  return 0;
}

} // namespace jpegtest
