// The decoder's refusals (each with its own error), the limits every table,
// selector, count and offset from the file is checked against, resolution
// from JFIF and EXIF, the load flags, truncated files, and the inverse DCT's
// zero-skipping paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "jpeg_tools.h"
#include "lumbra/jpeg_decoder.h"

using namespace jpegtest;
using lumbra::JpegError;

namespace {

// JpegError values are compared as the int that decoderError returns, where 0 means the file
// decoded.
int code(JpegError e) {
  return static_cast<int>(e);
}

// Each fixture is encoded once by cjpeg on first use and then shared by every later test; -sample
// picks the chroma subsampling, and -progressive writes a multi-scan file.
const Bytes& greyFile() {
  static const Bytes f = cjpeg(syntheticPicture(24, 16, 1), "-quality 90");
  return f;
}
const Bytes& colourFile() {
  static const Bytes f = cjpeg(syntheticPicture(24, 16, 3), "-quality 90 -sample 2x2");
  return f;
}
const Bytes& progressive444File() {
  static const Bytes f = cjpeg(syntheticPicture(40, 24, 3), "-quality 90 -sample 1x1 -progressive");
  return f;
}
const Bytes& progressiveFile() {
  static const Bytes f = cjpeg(syntheticPicture(40, 24, 3), "-quality 90 -sample 2x1 -progressive");
  return f;
}

// Offsets in the cases count from a segment's FF byte, with the length at +2 and +3. In SOF, +4 is
// the precision, +5 the height, +7 the width and +9 the component count, and each component takes
// 3 bytes from +10 (id, sampling, quantisation slot). In SOS, +4 is the count, each component
// takes 2 bytes from +5 (id, selectors), and Ss, Se and Ah/Al follow.
size_t at(const Bytes& f, uint8_t marker) {
  return findSegment(f, marker).offset;
}

// Takes the file by value and patches bytes starting at offset; at() throws if a patch runs past
// the end.
Bytes with(Bytes f, size_t offset, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes)
    f.at(offset++) = b;
  return f;
}

// Replaces the scan header at `sos` (a whole segment header) and keeps the
// entropy-coded data after it.
Bytes withScanHeader(const Bytes& f, size_t sos, const Bytes& header) {
  // The length field excludes the two marker bytes, hence the 2; the new header must bring its own
  // FF DA and its own length.
  const size_t oldLength = 2 + ((size_t(f[sos + 2]) << 8) | f[sos + 3]);
  Bytes out(f.begin(), f.begin() + static_cast<long>(sos));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), f.begin() + static_cast<long>(sos + oldLength), f.end());
  return out;
}

Bytes withoutSegment(const Bytes& f, uint8_t marker) {
  // Segment::length includes the marker bytes: the Adobe segment checked below is 16 bytes, with
  // its last payload byte at +15.
  const Segment s = findSegment(f, marker);
  Bytes out(f.begin(), f.begin() + static_cast<long>(s.offset));
  out.insert(out.end(), f.begin() + static_cast<long>(s.offset + s.length), f.end());
  return out;
}

// The n-th scan header (0-based) of a file.
size_t scanAt(const Bytes& f, int n) {
  for (const Segment& s : segments(f))
    if (s.marker == 0xDA && n-- == 0)
      return s.offset;
  // When there are too few scans, this records a failure and returns 0, the offset of SOI.
  ADD_FAILURE() << "too few scans";
  return 0;
}

// The DHT segment holding the table with this class/destination byte first.
size_t dhtAt(const Bytes& f, uint8_t index) {
  // Only the byte after the length is compared, so a segment is found by its first table.
  for (const Segment& s : segments(f))
    if (s.marker == 0xC4 && f[s.offset + 4] == index)
      return s.offset;
  ADD_FAILURE() << "no such DHT";
  return 0;
}

// An EXIF payload: TIFF header, one IFD with XResolution, YResolution and
// ResolutionUnit, then the two rationals.
struct Exif {
  bool littleEndian = false;
  uint32_t xNum = 300, xDen = 1, yNum = 300, yDen = 1;
  uint16_t unit = 2;
  uint32_t firstIfd = 8;
  uint32_t nextIfd = 0;
  // The IFD is always written at byte 8, whatever firstIfd says. Its 2-byte count, 3 entries of 12
  // bytes and 4-byte next offset end at 50, the Y rational is fixed at 58, and the TIFF data ends
  // at 66.
  uint32_t xAt = 50; // offset of the XResolution rational
};

Bytes exifPayload(const Exif& e) {
  Bytes t;
  auto put16 = [&](uint32_t v) {
    if (e.littleEndian)
      t.insert(t.end(), {uint8_t(v), uint8_t(v >> 8)});
    else
      t.insert(t.end(), {uint8_t(v >> 8), uint8_t(v)});
  };
  auto put32 = [&](uint32_t v) {
    if (e.littleEndian) {
      put16(v & 0xFFFF);
      put16(v >> 16);
    } else {
      put16(v >> 16);
      put16(v & 0xFFFF);
    }
  };
  t.insert(t.end(), e.littleEndian ? std::initializer_list<uint8_t>{'I', 'I'}
                                   : std::initializer_list<uint8_t>{'M', 'M'});
  put16(42);
  put32(e.firstIfd);
  put16(3);
  // Each entry is a tag, type, count and a 4-byte value or offset. Type 5 is a rational stored
  // elsewhere; ResolutionUnit's single short, type 3, fills the first two bytes of its value
  // field.
  put16(282), put16(5), put32(1), put32(e.xAt);
  put16(283), put16(5), put32(1), put32(58);
  put16(296), put16(3), put32(1), put16(e.unit), put16(0);
  put32(e.nextIfd);
  put32(e.xNum), put32(e.xDen), put32(e.yNum), put32(e.yDen);
  static const char kId[6] = {'E', 'x', 'i', 'f', 0, 0};
  // The Exif identifier is put in front last, so TIFF offsets count from the byte after it, which
  // is +10 in the segment.
  t.insert(t.begin(), kId, kId + 6);
  return t;
}

Bytes withExif(const Exif& e) {
  // JFIF is removed so that EXIF is the only source of resolution.
  return insertAfterSoi(withoutSegment(greyFile(), 0xE0), 0xE1, exifPayload(e));
}

} // namespace

TEST(JpegDecoder, RefusesWhatItCannotDecodeWithItsOwnError) {
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    JpegError expected;
  };
  const Bytes& g = greyFile();
  const Bytes& c = colourFile();
  const Bytes& p = progressiveFile();
  const size_t gSof = at(g, 0xC0), cSof = at(c, 0xC0), gSos = at(g, 0xDA), cSos = at(c, 0xDA);
  // In DQT, +4 holds the precision and the destination (0 to 3), and a low length byte of 0x42
  // (66) is one short of the 2 + 1 + 64 bytes an 8-bit table needs. In DHT, +4 is class << 4 |
  // destination, +5 to +20 are the code counts for lengths 1 to 16, and +21 is the first symbol.
  // In a one-component scan, +6 holds the DC selector in its high nibble and the AC selector in
  // its low nibble.
  const Case cases[] = {
      // Frame types and precisions outside 8-bit Huffman-coded DCT.
      {"arithmetic coding (SOF9)", [] { return cjpeg(syntheticPicture(16, 16, 3), "-arithmetic"); },
       JpegError::arithmeticCoding},
      {"arithmetic progressive (SOF10)",
       [] { return cjpeg(syntheticPicture(16, 16, 3), "-arithmetic -progressive"); },
       JpegError::unsupportedMarker},
      {"lossless (SOF3)", [&] { return with(g, gSof + 1, {0xC3}); }, JpegError::unsupportedMarker},
      {"hierarchical (SOF5)", [&] { return with(g, gSof + 1, {0xC5}); },
       JpegError::unsupportedMarker},
      {"12-bit samples (SOF1)",
       [&] {
         // Writes marker SOF1 with a length of 11 and a precision of 12; the rest of the grey
         // frame header stays as it was.
         return with(g, gSof + 1, {0xC1, 0x00, 0x0B, 12});
       },
       JpegError::badPrecision},
      {"DAC segment",
       [&] {
         return insertAfterSoi(g, 0xCC, {0x00, 0x10});
       },
       JpegError::arithmeticCoding},
      // Frame header.
      {"width 16385",
       [&] {
         return with(g, gSof + 7, {0x40, 0x01});
       },
       JpegError::badWidth},
      {"height 0",
       [&] {
         return with(g, gSof + 5, {0x00, 0x00});
       },
       JpegError::badHeight},
      {"5 components", [&] { return with(g, gSof + 9, {5}); }, JpegError::tooManyComponents},
      {"SOF length", [&] { return with(g, gSof + 3, {12}); }, JpegError::badSofLength},
      {"2 components",
       [&] {
         // Rewrites the colour frame's length to 14 (8 + 2 * 3), keeps precision 8, height 16 and
         // width 24, and sets a count of 2; the first two component entries stay as they were.
         return with(c, cSof + 2, {0x00, 14, 8, 0, 16, 0, 24, 2});
       },
       JpegError::unsupportedColourSpace},
      {"luma 4x1", [&] { return with(c, cSof + 11, {0x41}); }, JpegError::unsupportedSampling},
      {"chroma 2x2", [&] { return with(c, cSof + 14, {0x22}); }, JpegError::unsupportedSampling},
      {"grey 2x2", [&] { return with(g, gSof + 11, {0x22}); }, JpegError::unsupportedSampling},
      // Tables.
      {"DQT destination 4", [&] { return with(g, at(g, 0xDB) + 4, {0x04}); },
       JpegError::badDqtTable},
      {"DQT past its segment", [&] { return with(g, at(g, 0xDB) + 3, {0x42}); },
       JpegError::badDqtLength},
      {"DHT class 1 destination 4", [&] { return with(g, dhtAt(g, 0x10) + 4, {0x14}); },
       JpegError::badDhtIndex},
      {"DHT with 256 codes", [&] { return with(g, dhtAt(g, 0x10) + 20, {0xFF}); },
       JpegError::badDhtCounts},
      {"DHT segment length 1",
       [&] {
         // A length of 1 is smaller than the 2 bytes of the length field itself.
         return with(g, dhtAt(g, 0x00) + 2, {0x00, 0x01});
       },
       JpegError::badDhtMarker},
      {"over-subscribed Huffman table",
       [&] {
         // Three codes of length 1, two taken from a longer length.
         Bytes f = g;
         // counts points at the index byte, so counts + len is the number of codes of length len.
         // The total stays the same, so the symbol list keeps its length and only the code
         // assignment overflows.
         const size_t counts = dhtAt(f, 0x00) + 4;
         for (int len = 16; len >= 2; --len) {
           if (f[counts + len] >= 2) {
             f[counts + len] -= 2;
             break;
           }
         }
         f[counts + 1] += 2;
         return f;
       },
       JpegError::decodeError},
      {"DC symbol above 15", [&] { return with(g, dhtAt(g, 0x00) + 21, {0x1F}); },
       JpegError::decodeError},
      {"Huffman table never defined", [&] { return with(g, gSos + 6, {0x22}); },
       JpegError::undefinedHuffmanTable},
      {"AC selector out of range", [&] { return with(g, gSos + 6, {0x05}); },
       JpegError::undefinedHuffmanTable},
      {"DC selector out of range", [&] { return with(g, gSos + 6, {0x90}); },
       JpegError::undefinedHuffmanTable},
      {"quantisation slot above 3", [&] { return with(g, gSof + 12, {7}); },
       JpegError::undefinedQuantTable},
      {"quantisation table never defined", [&] { return with(g, gSof + 12, {2}); },
       JpegError::undefinedQuantTable},
      // Scan headers.
      {"scan of 1 of 3 components",
       [&] {
         // Keeps the sequential file's entropy data but makes its scan name one component, with
         // tables 0, Ss 0 and Se 63.
         return withScanHeader(c, cSos, {0xFF, 0xDA, 0, 8, 1, c[cSos + 5], 0x00, 0, 63, 0});
       },
       JpegError::decodeError},
      {"component named twice in a scan",
       [&] {
         // The first scan of this file is the DC of all three
         // components; naming luma twice keeps 3 blocks per MCU.
         const Bytes& f = progressive444File();
         const size_t s = scanAt(f, 0);
         // +7 is the second component's id, set equal to the first's.
         return with(f, s + 7, {f[s + 5]});
       },
       JpegError::decodeError},
      {"scan components out of frame order",
       [&] {
         // Lists the second component first with tables 0, and the first component after it with
         // tables 1.
         return with(c, cSos + 5, {c[cSos + 7], 0x00, c[cSos + 5], 0x11});
       },
       JpegError::decodeError},
      {"unknown component in a scan", [&] { return with(g, gSos + 5, {9}); },
       JpegError::badSosComponent},
      {"SOS length", [&] { return with(g, gSos + 3, {9}); }, JpegError::badSosLength},
      // Other segments.
      {"DRI length 5",
       [&] {
         // insertAfterSoi counts the 2 length bytes, so a 3-byte payload gives DRI a length of 5
         // where DRI needs 4.
         return insertAfterSoi(g, 0xDD, {0, 1, 0});
       },
       JpegError::badDriLength},
      {"skipped segment of length 1", [&] { return with(insertAfterSoi(g, 0xFE, {}), 5, {1}); },
       JpegError::badSegmentLength},
      {"APP0 of length 6",
       [&] {
         return insertAfterSoi(g, 0xE0, {'J', 'F', 'I', 'F'});
       },
       JpegError::badSegmentLength},
      {"RST marker among the segments",
       [&] {
         // Bytes 2 and 3 are the first marker after SOI, here turned into RST0.
         return with(g, 2, {0xFF, 0xD0});
       },
       JpegError::unexpectedMarker},
      {"EOI before SOI",
       [&] {
         Bytes f = {0x00, 0xFF, 0xD9};
         f.insert(f.end(), g.begin(), g.end());
         return f;
       },
       JpegError::notJpeg},
      {"FF D8 without a marker after it",
       [&] {
         Bytes f(100, 0x20);
         f.insert(f.end(), {0xFF, 0xD8, 0x00});
         return f;
       },
       JpegError::notJpeg},
      {"restart markers out of order",
       [] {
         Bytes f = cjpeg(syntheticPicture(32, 16, 1), "-restart 1B");
         const size_t sos = at(f, 0xDA);
         // The search starts past the 10-byte scan header. Entropy data follows each FF with 00,
         // so the first FF D0 met is a real RST0, and it is renumbered to RST1.
         for (size_t i = sos + 10; i + 1 < f.size(); ++i)
           if (f[i] == 0xFF && f[i + 1] == 0xD0) {
             f[i + 1] = 0xD1;
             break;
           }
         return f;
       },
       JpegError::badRestartMarker},
      // Progressive scans.
      {"AC scan of two components",
       [&] {
         for (int n = 0;; ++n) {
           // Finds the first AC scan (one component, Ss above 0) and rewrites it to name
           // components 1 and 2 with the same selector, Ss, Se and Ah/Al; an AC scan may cover
           // only one component.
           const size_t s = scanAt(p, n);
           if (p[s + 4] == 1 && p[s + 7] != 0) // one component, Ss > 0
             return withScanHeader(
                 p, s,
                 {0xFF, 0xDA, 0, 10, 2, 1, p[s + 6], 2, p[s + 6], p[s + 7], p[s + 8], p[s + 9]});
         }
       },
       JpegError::badSpectral},
      {"DC scan with Se 5",
       [&] {
         // The DC refinement scan: by then AC tables are defined too.
         for (int n = 1;; ++n) {
           const size_t s = scanAt(p, n);
           // The two-byte component entries from +5 put Ss at +5 + 2 * count; a DC scan must have
           // Se 0.
           const size_t ss = s + 5 + 2 * p[s + 4];
           if (p[ss] == 0)
             return with(p, ss + 1, {5});
         }
       },
       JpegError::badSpectral},
      {"refinement with Ah 2, Al 0", [&] { return with(p, scanAt(p, 0) + 13, {0x20}); },
       JpegError::badSuccessive},
      {"component no scan reached, without its quantisation table",
       [] {
         // Every component gets its own scans; the file is cut after
         // the first (luma), and chroma names a table never defined.
         const std::string scans = tempFile("0: 0-0, 0, 0; 1: 0-0, 0, 0; 2: 0-0, 0, 0;"
                                            "0: 1-63, 0, 0; 1: 1-63, 0, 0; 2: 1-63, 0, 0;");
         Bytes f = cjpeg(syntheticPicture(16, 16, 3), "-scans " + scans);
         // Cut where the second scan starts, only luma's DC scan remains. +15 in SOF2 is the
         // second component's quantisation slot, here set to 3.
         f.resize(scanAt(f, 1));
         return with(f, at(f, 0xC2) + 15, {3});
       },
       JpegError::undefinedQuantTable},
      // EXIF: every read inside the segment, and the IFD chain ends.
      {"EXIF byte order",
       [] {
         Bytes f = withExif({});
         // The TIFF header starts at +10, after the marker, the length and the 6-byte Exif
         // identifier.
         f[at(f, 0xE1) + 10] = 'X';
         return f;
       },
       JpegError::decodeError},
      {"EXIF first IFD outside the segment",
       [] {
         Exif e;
         e.firstIfd = 4000;
         return withExif(e);
       },
       JpegError::decodeError},
      {"EXIF rational outside the segment",
       [] {
         Exif e;
         // The rational at 64 would run to 72, past the 66 bytes of TIFF data.
         e.xAt = 64;
         return withExif(e);
       },
       JpegError::decodeError},
      {"EXIF entries past the segment",
       [] {
         Bytes f = withExif({});
         // +18 is the high byte of the big-endian IFD count at TIFF offset 8.
         f[at(f, 0xE1) + 18] = 0x40; // entry count 0x4003
         return f;
       },
       JpegError::decodeError},
      {"EXIF IFD chain looping",
       [] {
         Exif e;
         e.nextIfd = 8;
         return withExif(e);
       },
       JpegError::decodeError},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Bytes f = k.make();
    // decoderError exposes the specific JpegError. loadFromMemory, tried only on files that begin
    // with FF D8, must fail with the one generic message and leave no pixels.
    EXPECT_EQ(decoderError(f), code(k.expected));
    lumbra::Image image;
    if (f[0] == 0xFF && f[1] == 0xD8) {
      EXPECT_FALSE(image.loadFromMemory(f.data(), f.size(), 0));
      EXPECT_STREQ(image.error, "Image decoding failed");
      EXPECT_EQ(image.type, lumbra::PixelType::unknown);
      EXPECT_EQ(image.data, nullptr);
    }
  }
}

// Three components are R, G and B, not Y, Cb and Cr, when an Adobe segment
// says transform 0, or, without JFIF and Adobe segments, when the
// components are named 'R', 'G', 'B'. Such files are refused; the others
// decode as djpeg decodes them.
TEST(JpegDecoder, RgbFramesAreRefusedAndYCbCrFramesDecodeLikeDjpeg) {
  const Picture picture = syntheticPicture(40, 24, 3);
  const Bytes rgb = cjpeg(picture, "-rgb -quality 90");
  const Bytes ycc = cjpeg(picture, "-quality 90 -sample 1x1");
  // The fixture is what the reference encoder makes of -rgb: Adobe
  // transform 0, no JFIF, components 'R', 'G', 'B'.
  const Segment adobe = findSegment(rgb, 0xEE);
  ASSERT_EQ(adobe.length, 16u);
  // The Adobe payload begins at +4, and its 12 bytes end with the transform byte at +15.
  EXPECT_EQ(std::memcmp(&rgb[adobe.offset + 4], "Adobe", 5), 0);
  EXPECT_EQ(rgb[adobe.offset + 15], 0);
  for (const Segment& s : segments(rgb))
    EXPECT_NE(s.marker, 0xE0);
  const size_t rgbSof = at(rgb, 0xC0);
  // Component ids sit at +10, +13 and +16 of the SOF.
  EXPECT_EQ(rgb[rgbSof + 10], 'R');
  EXPECT_EQ(rgb[rgbSof + 13], 'G');
  EXPECT_EQ(rgb[rgbSof + 16], 'B');

  auto adobeSegment = [](uint8_t transform) {
    // The Adobe identifier, version 100, two 2-byte flag words of 0, then the transform.
    return Bytes{'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform};
  };
  const size_t sof = at(ycc, 0xC0), sos = at(ycc, 0xDA);
  Bytes named = ycc;
  // Renames the components in both the frame and the scan, so the scan still names components of
  // the frame.
  for (size_t i = 0; i < 3; ++i)
    named[sof + 10 + 3 * i] = named[sos + 5 + 2 * i] = uint8_t("RGB"[i]);
  struct Case {
    const char* name;
    Bytes file;
    bool refused;
  };
  // Adobe transform 0 is refused even with components 1, 2, 3, but with a JFIF segment present the
  // frame stays YCbCr, whatever the Adobe transform or the component names say.
  const Case cases[] = {
      {"cjpeg -rgb", rgb, true},
      {"components R, G, B without Adobe or JFIF", withoutSegment(rgb, 0xEE), true},
      {"Adobe transform 0, components 1, 2, 3",
       insertAfterSoi(withoutSegment(ycc, 0xE0), 0xEE, adobeSegment(0)), true},
      {"Adobe transform 1", insertAfterSoi(withoutSegment(ycc, 0xE0), 0xEE, adobeSegment(1)), false},
      {"JFIF before Adobe transform 0", insertAfterSoi(ycc, 0xEE, adobeSegment(0)), false},
      {"JFIF with components R, G, B", named, false},
      {"Adobe segment too short to name a transform",
       insertAfterSoi(withoutSegment(ycc, 0xE0), 0xEE, Bytes{'A', 'd', 'o', 'b', 'e'}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refused) {
      EXPECT_EQ(decoderError(c.file), code(JpegError::unsupportedColourSpace));
      lumbra::Image image;
      EXPECT_FALSE(image.loadFromMemory(c.file.data(), c.file.size(), 0));
      EXPECT_EQ(image.data, nullptr);
    } else {
      // Samples may differ from djpeg's by at most 3, and at least 90% of them must be equal.
      const Difference d = compare(lumbraDecode(c.file), djpeg(c.file, "-dct int -nosmooth"));
      EXPECT_LE(d.maxAbs, 3);
      EXPECT_GE(d.equalFraction, 0.9);
    }
  }
}

TEST(JpegDecoder, FindsTheStartOfImageAfterLeadingBytes) {
  Bytes f(4000, 0x20);
  f.insert(f.end(), greyFile().begin(), greyFile().end());
  EXPECT_EQ(decoderError(f), 0);
  Bytes tooFar(4100, 0x20);
  tooFar.insert(tooFar.end(), greyFile().begin(), greyFile().end());
  // So the search for SOI gives up somewhere between 4000 and 4100 leading bytes.
  EXPECT_EQ(decoderError(tooFar), code(JpegError::notJpeg));
}

TEST(JpegDecoder, ResolutionFromJfifAndExif) {
  const size_t app0 = at(greyFile(), 0xE0);
  auto jfif = [&](uint8_t units, uint16_t x, uint16_t y) {
    // In APP0, 'JFIF' with its NUL and the 2-byte version fill +4 to +10. +11 is the unit,
    // followed by the big-endian 16-bit X and Y densities.
    return with(greyFile(), app0 + 11,
                {units, uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8), uint8_t(y)});
  };
  struct Case {
    const char* name;
    Bytes file;
    float aspect, dpi;
  };
  Exif littleCm;
  littleCm.littleEndian = true;
  littleCm.unit = 3;
  littleCm.xNum = littleCm.yNum = 118;
  Exif firstIfdZero;
  firstIfdZero.firstIfd = 0;
  Exif zeroDenominator;
  zeroDenominator.xDen = zeroDenominator.yDen = 0;
  Exif wide;
  wide.xNum = 600, wide.yNum = 300;
  // The aspect is X over Y density, and dpi follows Y: 300:150 per inch gives 2 and 150.
  // Per-centimetre values are scaled by 100 / 39.37008, so 28 per cm is about 71.12 dpi. -1 is
  // expected for unit 0, zero density or no segment at all, and 72 where EXIF has an IFD offset of
  // 0 or zero denominators.
  const Case cases[] = {
      {"JFIF units 0, 1:1", jfif(0, 1, 1), 1.0f, -1.0f},
      {"JFIF dots per inch 72:72", jfif(1, 72, 72), 1.0f, 72.0f},
      {"JFIF dots per inch 300:150", jfif(1, 300, 150), 2.0f, 150.0f},
      {"JFIF dots per cm 28:28", jfif(2, 28, 28), 1.0f, 28 * 100.0f / 39.37008f},
      {"JFIF zero density", jfif(1, 0, 0), -1.0f, -1.0f},
      {"no JFIF or EXIF", withoutSegment(greyFile(), 0xE0), -1.0f, -1.0f},
      {"EXIF big-endian 300/1 inch", withExif({}), 1.0f, 300.0f},
      {"EXIF 600:300", withExif(wide), 2.0f, 300.0f},
      {"EXIF little-endian 118/1 cm", withExif(littleCm), 1.0f, 118 * 100.0f / 39.37008f},
      {"EXIF first IFD offset 0", withExif(firstIfdZero), 1.0f, 72.0f},
      {"EXIF zero denominators keep 72", withExif(zeroDenominator), 1.0f, 72.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumbra::Image image;
    ASSERT_TRUE(image.loadFromMemory(c.file.data(), c.file.size(), 0)) << image.error;
    EXPECT_FLOAT_EQ(image.pixelAspectRatio, c.aspect);
    EXPECT_NEAR(image.dpi, c.dpi, 1e-3);
  }
}

TEST(JpegDecoder, LoadFlagsChooseComponentsAndLayout) {
  const Picture grey = lumbraDecode(greyFile());
  const Picture colour = lumbraDecode(colourFile());
  ASSERT_EQ(grey.channels, 1);
  ASSERT_EQ(colour.channels, 3);

  const Picture greyAsRgba = lumbraDecode(greyFile(), lumbra::loadRGB | lumbra::loadAlpha);
  ASSERT_EQ(greyAsRgba.channels, 4);
  const Picture colourAsGrey =
      lumbraDecode(colourFile(), lumbra::loadGreyscale | lumbra::loadNoAlpha);
  ASSERT_EQ(colourAsGrey.channels, 1);
  for (size_t i = 0; i < grey.pixels.size(); ++i) {
    const uint8_t v = grey.pixels[i];
    EXPECT_EQ(Bytes(greyAsRgba.pixels.begin() + 4 * i, greyAsRgba.pixels.begin() + 4 * i + 4),
              (Bytes{v, v, v, 255}));
  }
  for (size_t i = 0; i < colourAsGrey.pixels.size(); ++i) {
    const uint8_t* rgb = &colour.pixels[3 * i];
    // Luma in 16-bit fixed point: the weights sum to 65536 and 32768 rounds, so white (255, 255,
    // 255) stays 255.
    EXPECT_EQ(colourAsGrey.pixels[i],
              (19595 * rgb[0] + 38470 * rgb[1] + 7471 * rgb[2] + 32768) >> 16);
  }

  // What the editor asks for its backgrounds: 8-bit RGBA, top-down, gapless.
  lumbra::Image image;
  const Bytes& f = colourFile();
  ASSERT_TRUE(image.loadFromMemory(f.data(), f.size(), 0x1A0C00));
  EXPECT_EQ(image.type, lumbra::PixelType::rgba8);
  // Gapless: the pitch is exactly 4 bytes per pixel, and row y matches the decoder's row y.
  EXPECT_EQ(image.pitch, image.width * 4);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* px = image.scanptr(y) + 4 * x;
      const uint8_t* rgb = &colour.pixels[3 * (size_t(y) * colour.width + x)];
      ASSERT_EQ(Bytes(px, px + 4), (Bytes{rgb[0], rgb[1], rgb[2], 255}));
    }

  // A failed load also resets an image that held pixels, leaving its type unknown.
  EXPECT_FALSE(image.loadFromMemory(f.data(), f.size(), lumbra::loadGreyscale | lumbra::loadRGB));
  EXPECT_STREQ(image.error, "Invalid image decoding flags");
  EXPECT_EQ(image.type, lumbra::PixelType::unknown);
}

TEST(JpegDecoder, TruncatedFilesDeliverEveryRowUnlessARestartIsMissing) {
  // Progressive, cut at each scan boundary: the coefficients of the
  // complete scans, rewritten as a sequential file by jpegtran, decode to
  // the same pixels, and djpeg agrees within the transform's rounding.
  const Bytes progressive = cjpeg(syntheticPicture(77, 45, 1), "-quality 85 -progressive");
  int cuts = 0;
  for (const Segment& s : segments(progressive)) {
    if (s.marker != 0xDA || s.offset == at(progressive, 0xDA))
      continue;
    SCOPED_TRACE(s.offset);
    const Bytes cut(progressive.begin(), progressive.begin() + static_cast<long>(s.offset));
    const Bytes sequential = jpegtran(cut, "-optimize");
    const Picture ours = lumbraDecode(cut);
    EXPECT_EQ(compare(ours, lumbraDecode(sequential)).maxAbs, 0);
    EXPECT_LE(compare(ours, djpeg(sequential, "-dct int")).maxAbs, 1);
    ++cuts;
  }
  EXPECT_GE(cuts, 4);
  // Cut inside a scan: still every row, of the full size.
  for (size_t keep : {progressive.size() / 3, progressive.size() / 2, progressive.size() - 3}) {
    const Picture p =
        lumbraDecode(Bytes(progressive.begin(), progressive.begin() + static_cast<long>(keep)));
    EXPECT_EQ(p.width, 77);
    EXPECT_EQ(p.height, 45);
  }

  // Sequential without restarts: the rows before the cut are intact.
  const Bytes baseline = cjpeg(syntheticPicture(64, 64, 3), "-quality 90 -sample 2x2");
  const Picture full = lumbraDecode(baseline);
  const size_t sos = at(baseline, 0xDA);
  const Bytes half(baseline.begin(),
                   baseline.begin() + static_cast<long>(sos + (baseline.size() - sos) / 2));
  const Picture partial = lumbraDecode(half);
  ASSERT_EQ(partial.height, 64);
  // With 2x2 subsampling an MCU is 16 x 16 pixels, so the first row of MCUs is 16 * 64 * 3 = 3072
  // bytes of RGB.
  const size_t firstRows = 16 * 64 * 3; // the first MCU row lies well before the cut
  EXPECT_TRUE(
      std::equal(full.pixels.begin(), full.pixels.begin() + firstRows, partial.pixels.begin()));

  // With restarts the next restart meets the end of the data.
  const Bytes restarts = cjpeg(syntheticPicture(64, 64, 1), "-restart 1B");
  const Bytes cut(restarts.begin(), restarts.begin() + static_cast<long>(restarts.size() / 2));
  // Unlike the cut without restarts, this cut is reported as a bad restart marker.
  EXPECT_EQ(decoderError(cut), code(JpegError::badRestartMarker));
}

TEST(JpegTransform, ShortcutsGiveTheFullTransformsValues) {
  // A DC-only block is flat at clamp(dc / 8 + 128): 80 gives 138, 1016 gives 255, -1024 gives 0
  // and -1100 clamps to 0.
  const struct {
    int16_t dc;
    uint8_t expected;
  } flat[] = {{-1024, 0}, {1016, 255}, {0, 128}, {-1100, 0}, {80, 138}};
  for (const auto& f : flat) {
    int16_t block[64] = {f.dc};
    uint8_t out[64];
    // idct is told how many coefficients, in zigzag order, the block may hold. With 1 and with
    // every larger count, its result must match the 64-coefficient transform byte for byte.
    lumbra::idct(block, out, 1);
    EXPECT_EQ(out[0], f.expected);
    EXPECT_EQ(out[63], f.expected);
    uint8_t full[64];
    lumbra::idct(block, full, 64);
    EXPECT_EQ(std::memcmp(out, full, 64), 0);
  }

  std::mt19937 rng(5);
  std::uniform_int_distribution<int> coefficient(-600, 600);
  for (int k = 1; k <= 64; ++k) {
    for (int trial = 0; trial < 20; ++trial) {
      int16_t block[64] = {};
      // Magnitudes fall with zigzag position, and k runs over every count, so each shortcut path
      // meets random data.
      for (int z = 0; z < k; ++z)
        block[lumbra::g_ZAG[z]] = static_cast<int16_t>(coefficient(rng) / (1 + z / 4));
      uint8_t fast[64], full[64];
      lumbra::idct(block, fast, k);
      lumbra::idct(block, full, 64);
      ASSERT_EQ(std::memcmp(fast, full, 64), 0) << "k " << k;
    }
  }
  for (int trial = 0; trial < 50; ++trial) {
    int16_t block[64] = {};
    // Fills the top-left 4 x 4 in row-major order for idct_4x4, whose output must equal the full
    // transform.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        block[r * 8 + c] = static_cast<int16_t>(coefficient(rng));
    uint8_t fast[64], full[64];
    lumbra::idct_4x4(block, fast);
    lumbra::idct(block, full, 64);
    ASSERT_EQ(std::memcmp(fast, full, 64), 0);
  }
}
