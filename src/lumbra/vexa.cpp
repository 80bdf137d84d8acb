// The Vexa container and its three codecs.
//
// Header (25 bytes, big-endian): "vexa", width, height, version, channels,
// bit depth, colour space, compression, pixel aspect ratio, vertical DPI.
// Compression 1 adds the decompressed size S and one LZ4 block.
#include <lz4.h>

#include <cstdlib>
#include <cstring>

#include "lumbra/codec.h"
#include "lumbra/format.h"

namespace lumbra {

namespace {

// The magic (4 bytes), width and height (4 each), five one-byte fields at offsets 12 to 16 and two
// big-endian floats at 17 and 21 make 25 bytes; codec data, or the LZ4 size field, starts right
// after.
constexpr size_t kHeaderSize = 25;

uint32_t readBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Reinterprets the 32 bits as a float through memcpy, so readBE32 fixes the byte order and no
// pointer aliasing is needed.
float readBEFloat(const uint8_t* p) {
  const uint32_t bits = readBE32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Holds only the integer fields; fillDesc reads the two floats straight from the stream.
struct Header {
  uint32_t width, height;
  uint8_t version, channels, bitDepth, colorSpace, compression;
};

// Reads fixed offsets 4 to 16, so the caller must already have checked that the header bytes are
// present.
Header readHeader(const uint8_t* s) {
  return Header{readBE32(s + 4), readBE32(s + 8), s[12], s[13], s[14], s[15], s[16]};
}

// The checks every codec makes on the header of an uncompressed stream.
// `pixelsPerByte`, when non-zero, is the most pixels one byte of the codec
// stream can produce: a size beyond that is refused before allocation.
bool checkCodecHeader(const uint8_t* stream, size_t length, size_t minLength, int bitDepth,
                      int minChannels, int maxChannels, uint64_t pixelsPerByte, Header* h) {
  if (stream == nullptr || length < minLength || std::memcmp(stream, "vexa", 4) != 0)
    return false;
  *h = readHeader(stream);
  // Dividing instead of multiplying keeps this test free of overflow. With width 20000 the height
  // must stay below 20000, which keeps the image under 400 million pixels.
  if (h->width == 0 || h->height == 0 || h->height >= 400000000u / h->width)
    return false;
  const uint64_t pixels = uint64_t(h->width) * h->height;
  if (pixels > uint64_t(kMaxDecodedPixels))
    return false;
  // length is at least minLength here, so length - kHeaderSize cannot wrap. For the 10-bit codec
  // with 30 bytes this allows (30 - 25 + 1) * 132 = 792 pixels.
  if (pixelsPerByte != 0 && pixels > (uint64_t(length) - kHeaderSize + 1) * pixelsPerByte)
    return false;
  // Compression must be 0, because these decoders see only raw codec data; that is why
  // vexa_lz4_decode clears the compression byte of its unpacked copy.
  return h->version <= 1 && h->colorSpace <= 1 && h->bitDepth == bitDepth && h->compression == 0 &&
         h->channels >= minChannels && h->channels <= maxChannels;
}

// rowBytes describes the output buffer, at outChannels samples of sampleBytes each per pixel,
// while channels keeps the count stored in the header, so the two can differ when a caller asks
// for another channel count.
void fillDesc(qoi_desc* desc, const uint8_t* stream, const Header& h, int outChannels,
              int sampleBytes) {
  desc->width = static_cast<int32_t>(h.width);
  desc->height = static_cast<int32_t>(h.height);
  desc->rowBytes = static_cast<int32_t>(h.width) * outChannels * sampleBytes;
  desc->channels = h.channels;
  desc->bitDepth = h.bitDepth;
  desc->colorSpace = h.colorSpace;
  desc->compression = h.compression;
  desc->pixelAspectRatio = readBEFloat(stream + 17);
  desc->resolutionY = readBEFloat(stream + 21);
}

// MSB-first bit reader. Past the end of the data it reads 1 bits, which is
// what a valid stream's padding holds: any op runs into END there.
class BitReader {
public:
  // Positions are counted in bits from the start of data, so startByte skips the header.
  BitReader(const uint8_t* data, size_t length, size_t startByte)
      : data_(data), bitLength_(uint64_t(length) * 8), bit_(uint64_t(startByte) * 8) {}

  // Looks at the next 8 bits without moving, so an op can be classified by its prefix before its
  // length is known.
  uint32_t peek8() const {
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i)
      v = (v << 1) | bitAt(bit_ + i);
    return v;
  }
  void skip(int n) { bit_ += n; }
  uint32_t read(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
      v = (v << 1) | bitAt(bit_ + i);
    bit_ += n;
    return v;
  }
  // Sign-extends an n-bit two's-complement field. With n = 5, 31 ^ 16 = 15 and 15 - 16 = -1, while
  // 1 ^ 16 = 17 gives +1.
  int32_t readSigned(int n) {
    const uint32_t v = read(n);
    const uint32_t sign = uint32_t(1) << (n - 1);
    return static_cast<int32_t>(v ^ sign) - static_cast<int32_t>(sign);
  }

private:
  uint32_t bitAt(uint64_t bit) const {
    if (bit >= bitLength_)
      return 1;
    return (data_[bit >> 3] >> (7 - (bit & 7))) & 1;
  }
  const uint8_t* data_;
  uint64_t bitLength_;
  uint64_t bit_;
};

// Scales 0..1023 to 0..65535 by copying the top bits into the low six: 1023 * 64 + 1023 / 16 =
// 65472 + 63 = 65535, and 0 stays 0.
inline uint16_t widen10(uint32_t v) {
  return static_cast<uint16_t>(v * 64 + v / 16);
}

} // namespace

// Decodes a bit-packed 10-bit stream into 16-bit samples in a buffer from malloc; a channels of 0
// means the stream's own count. Each pixel is predicted from the running pixel, averaged with the
// one above after the first row, and ops read MSB-first with variable-length prefixes carry the
// difference.
uint16_t* qoi10b_decode(int channels, qoi_desc* desc, size_t length, const uint8_t* stream) {
  Header h;
  if (desc == nullptr || channels < 0 || channels > 4 ||
      !checkCodecHeader(stream, length, 30, 10, 1, 4, 132, &h)) // RUN: 263 pixels in 16 bits
    return nullptr;
  if (channels == 0)
    channels = h.channels;
  fillDesc(desc, stream, h, channels, 2);

  const size_t width = h.width;
  const size_t samples = width * h.height * channels;
  // The image, then two working rows of (r, g, b, a) 10-bit values.
  auto* out = static_cast<uint16_t*>(std::malloc(samples * 2 + width * 16));
  if (out == nullptr)
    return nullptr;
  // The two working rows sit after the image in the same allocation, at width * 16 bytes for two
  // rows of four uint16 per pixel. Row y writes rows[y & 1] and reads row y - 1 from the other
  // only once y > 0, so the unset memory is never read.
  uint16_t* rows[2] = {out + samples, out + samples + width * 4};

  const bool grey = h.channels <= 2;
  BitReader bits(stream, length, kHeaderSize);
  // The running pixel starts black with full 10-bit alpha. Alpha has no prediction and changes
  // only through ALPHA5, ALPHA8 and the FE literal.
  uint32_t r = 0, g = 0, b = 0, a = 1023;
  uint32_t run = 0;
  bool ended = false;
  uint16_t* dst = out;
  for (uint32_t y = 0; y < h.height; ++y) {
    uint16_t* cur = rows[y & 1];
    const uint16_t* above = rows[(y & 1) ^ 1];
    for (size_t x = 0; x < width; ++x) {
      // A RUN repeats the running pixel for its count, across row ends too.
      if (run > 0) {
        --run;
      } else if (!ended) {
        uint32_t pr = r, pg = g, pb = b;
        if (y > 0) {
          // Takes the rounded-up mean of the running and upper values: 100 and 103 give (100 + 103
          // + 1) >> 1 = 102.
          pr = (r + above[4 * x] + 1) >> 1;
          pg = (g + above[4 * x + 1] + 1) >> 1;
          pb = (b + above[4 * x + 2] + 1) >> 1;
        }
        for (;;) {
          const uint32_t op = bits.peek8();
          int32_t dg = 0, dr = 0, db = 0;
          int gBits = 0, rbBits = 0, prefix = 0;
          // The DIFF prefixes 0, 10, 110 and 11100 select green and red/blue delta widths of 5/4,
          // 4/3, 7/6 and 9/8 bits; the red and blue deltas are added on top of the green one.
          if ((op & 0x80) == 0) {
            prefix = 1, gBits = 5, rbBits = 4;
          } else if ((op & 0xC0) == 0x80) {
            prefix = 2, gBits = 4, rbBits = 3;
          } else if ((op & 0xE0) == 0xC0) {
            prefix = 3, gBits = 7, rbBits = 6;
          } else if ((op & 0xF8) == 0xE0) {
            prefix = 5, gBits = 9, rbBits = 8;
          }
          if (prefix != 0) { // DIFF
            bits.skip(prefix);
            dg = bits.readSigned(gBits);
            // A grey stream of one or two channels carries only the green delta and sets all three
            // components.
            if (grey) {
              r = g = b = (pg + dg) & 1023;
            } else {
              dr = bits.readSigned(rbBits);
              db = bits.readSigned(rbBits);
              g = (pg + dg) & 1023;
              r = (pr + dg + dr) & 1023;
              b = (pb + dg + db) & 1023;
            }
            break;
          }
          if ((op & 0xF8) == 0xE8) { // ALPHA5, then the same pixel again
            bits.skip(5);
            a = (a + bits.readSigned(5)) & 1023;
            continue;
          }
          // The current pixel keeps the previous values, not the prediction, and run more follow.
          // A count of 7 takes 8 more bits, so 16 bits give 7 + 255 + 1 = 263 pixels, the figure
          // behind pixelsPerByte 132.
          if ((op & 0xF8) == 0xF0) { // RUN
            bits.skip(5);
            run = bits.read(3);
            if (run == 7)
              run += bits.read(8);
            break;
          }
          if ((op & 0xFC) == 0xF8) { // ALPHA8
            bits.skip(6);
            a = (a + bits.readSigned(8)) & 1023;
            continue;
          }
          // The remaining ops are whole bytes 0xFC to 0xFF. Past the end bitAt returns ones, so
          // truncated data reads as 0xFF and ends the image.
          bits.skip(8);
          if (op == 0xFC) { // GREY
            r = g = b = bits.read(10);
          } else if (op == 0xFD || op == 0xFE) { // LITERAL, with alpha for FE
            if (grey) {
              r = g = b = bits.read(10);
            } else {
              r = bits.read(10);
              g = bits.read(10);
              b = bits.read(10);
            }
            if (op == 0xFE)
              a = bits.read(10);
          } else { // END: the rest of the image repeats the running pixel
            ended = true;
          }
          break;
        }
      }
      // The pixel is stored before output so the next row can predict from it; after END the same
      // pixel fills the rest.
      cur[4 * x] = static_cast<uint16_t>(r);
      cur[4 * x + 1] = static_cast<uint16_t>(g);
      cur[4 * x + 2] = static_cast<uint16_t>(b);
      cur[4 * x + 3] = static_cast<uint16_t>(a);
    }
    for (size_t x = 0; x < width; ++x) {
      const uint16_t* p = cur + 4 * x;
      // The output count, not the stream's, picks the samples. One channel takes red, which equals
      // grey for a grey stream, and two channels take red and alpha.
      switch (channels) {
      case 1:
        *dst++ = widen10(p[0]);
        break;
      case 2:
        *dst++ = widen10(p[0]);
        *dst++ = widen10(p[3]);
        break;
      default:
        *dst++ = widen10(p[0]);
        *dst++ = widen10(p[1]);
        *dst++ = widen10(p[2]);
        if (channels == 4)
          *dst++ = widen10(p[3]);
      }
    }
  }
  return out;
}

// Decodes a nibble-packed 8-bit grey stream with optional alpha into one or two bytes per pixel.
// The allocation adds two rows of width grey bytes for the upper-row prediction.
uint8_t* qoiplane_decode(int channels, qoi_desc* desc, size_t length, const uint8_t* stream) {
  Header h;
  if (desc == nullptr || (channels != 0 && channels != 1 && channels != 2) ||
      !checkCodecHeader(stream, length, 29, 8, 1, 2, 0, &h)) // a run may fill the image
    return nullptr;
  if (channels == 0)
    channels = h.channels;
  fillDesc(desc, stream, h, channels, 1);

  const size_t width = h.width;
  const size_t total = width * h.height;
  auto* out = static_cast<uint8_t*>(std::malloc(total * channels + width * 2));
  if (out == nullptr)
    return nullptr;
  uint8_t* rows[2] = {out + total * channels, out + total * channels + width};

  const uint64_t nibbleCount = uint64_t(length) * 2;
  uint64_t nib = uint64_t(kHeaderSize) * 2;
  // -1 once the data is used up.
  auto next = [&]() -> int {
    // Takes the high half of each byte first; nib counts half-bytes, starting after the 25-byte
    // header.
    if (nib >= nibbleCount)
      return -1;
    const uint8_t byte = stream[nib >> 1];
    const int v = (nib & 1) ? (byte & 15) : (byte >> 4);
    ++nib;
    return v;
  };
  auto nextByte = [&]() -> int {
    const int hi = next();
    const int lo = next();
    // If either half is missing, the whole byte counts as missing.
    return (hi < 0 || lo < 0) ? -1 : (hi << 4) | lo;
  };

  // The running grey value and alpha; an image that runs out of data keeps repeating them.
  uint32_t v = 0, a = 255;
  uint64_t run = 0;
  bool ended = false;
  uint8_t* dst = out;
  for (uint32_t y = 0; y < h.height; ++y) {
    uint8_t* cur = rows[y & 1];
    const uint8_t* above = rows[(y & 1) ^ 1];
    for (size_t x = 0; x < width; ++x) {
      if (run > 0) {
        --run;
      } else if (!ended) {
        // Uses the same rounded-up mean as the 10-bit codec, on the grey value alone.
        const uint32_t p = y == 0 ? v : (v + above[x] + 1) >> 1;
        for (;;) {
          const int n = next();
          if (n < 0) {
            ended = true;
          } else if (n < 8) {
            v = (p + n - 4) & 255;
          } else if (n < 10) {
            // Nibbles 8 and 9 take one more nibble for a delta of -16 to +15: n = 9 with 3 gives p
            // + 16 + 3 - 16 = p + 3, and n = 8 with 0 gives p - 16. Nibbles 0 to 7 add -4 to +3,
            // wrapping at 256.
            const int x2 = next();
            if (x2 < 0)
              ended = true;
            else
              v = (p + (n & 1) * 16 + x2 - 16) & 255;
          } else if (n == 0xA) {
            // 0xA is followed by a literal grey byte.
            const int g = nextByte();
            if (g < 0)
              ended = true;
            else
              v = static_cast<uint32_t>(g);
          } else if (n == 0xB) {
            // 0xB followed by a non-zero nibble m adds m - 8 (-7 to +7) to alpha and reads another
            // op for the same pixel; 0xB followed by 0 gives a literal grey byte and alpha byte.
            const int m = next();
            if (m < 0) {
              ended = true;
            } else if (m != 0) { // ALPHA, then the same pixel again
              a = (a + m - 8) & 255;
              continue;
            } else {
              const int g = nextByte();
              const int al = nextByte();
              if (g < 0 || al < 0) {
                ended = true;
              } else {
                v = static_cast<uint32_t>(g);
                a = static_cast<uint32_t>(al);
              }
            }
          } else if (n < 0xF) {
            // 0xC, 0xD and 0xE keep the previous value for this pixel and repeat it 0, 1 or 2 more
            // times.
            run = n & 3;
          } else {
            // 0xF takes a count byte. A count of 255 sets a run as long as the whole image, so
            // everything left repeats, which is why this codec passes 0 as pixelsPerByte; other
            // counts repeat 3 to 257 more pixels.
            const int count = nextByte();
            if (count < 0)
              ended = true;
            else
              run = count == 255 ? total : uint64_t(count) + 3;
          }
          break;
        }
      }
      // cur keeps only the grey value for the next row's prediction; alpha is written only to
      // two-channel output.
      cur[x] = static_cast<uint8_t>(v);
      *dst++ = static_cast<uint8_t>(v);
      if (channels == 2)
        *dst++ = static_cast<uint8_t>(a);
    }
  }
  return out;
}

namespace {

// This is a median edge predictor. An upper-left at or above both neighbours gives the smaller
// one, an upper-left at or below both gives the larger one, and otherwise the result is left + up
// - upLeft. With left 10 and up 20, an upLeft of 25 gives 10, 5 gives 20 and 12 gives 18.
inline uint8_t medianPredict(int left, int up, int upLeft) {
  const int lo = left < up ? left : up;
  const int hi = left < up ? up : left;
  if (upLeft >= hi)
    return static_cast<uint8_t>(lo);
  if (upLeft <= lo)
    return static_cast<uint8_t>(hi);
  int v = left + up - upLeft;
  v = v < 0 ? 0 : (v > 255 ? 255 : v);
  return static_cast<uint8_t>(v);
}

} // namespace

// Decodes a byte-oriented 8-bit RGB or RGBA stream into three or four bytes per pixel. Each pixel
// is predicted from the left pixel on the first row, from the pixel above at a row start, and by
// medianPredict elsewhere. Ops add deltas, read literals, repeat, or fetch from a 64-entry ring of
// recent pixels.
uint8_t* vexa_decode(int channels, qoi_desc* desc, size_t length, const uint8_t* stream) {
  Header h;
  if (desc == nullptr || (channels != 0 && channels != 3 && channels != 4) ||
      !checkCodecHeader(stream, length, 29, 8, 3, 4, 512, &h)) // RUN2: 1024 pixels in 2 bytes
    return nullptr;
  if (channels == 0)
    channels = h.channels;
  fillDesc(desc, stream, h, channels, 1);

  const size_t width = h.width;
  const size_t imageBytes = width * h.height * channels;
  auto* out = static_cast<uint8_t*>(std::malloc(imageBytes + width * 8));
  if (out == nullptr)
    return nullptr;
  // Two RGBA working rows of width * 4 bytes follow the image.
  uint8_t* rows[2] = {out + imageBytes, out + imageBytes + width * 4};

  // Op bytes stop 4 bytes before the end; operands may use those bytes.
  const size_t opEnd = length - 4;
  // checkCodecHeader required 29 bytes, so opEnd = length - 4 is at least kHeaderSize and never
  // wraps.
  size_t pos = kHeaderSize;
  // Pixels are kept in the order they are stored, not by hash: entry ringCount & 63 is overwritten
  // next, and INDEX can read any of the 64. Pixels from INDEX, runs, a final ALPHA, END OF ROW and
  // a truncated op are not stored.
  uint8_t ring[64][4] = {};
  uint32_t ringCount = 0;
  uint8_t px[4] = {0, 0, 0, 255};
  // Unlike rowEnded, run carries over into the next row.
  uint32_t run = 0;
  uint8_t* dst = out;
  for (uint32_t y = 0; y < h.height; ++y) {
    uint8_t* cur = rows[y & 1];
    const uint8_t* above = rows[(y & 1) ^ 1];
    bool rowEnded = false;
    for (size_t x = 0; x < width; ++x) {
      if (run > 0) {
        --run;
      } else if (!rowEnded && pos < opEnd) {
        int pr = px[0], pg = px[1], pb = px[2];
        // At x == 0 the left pixel px belongs to the previous row, so a row start uses only the
        // pixel above.
        if (y > 0 && x == 0) {
          pr = above[0], pg = above[1], pb = above[2];
        } else if (y > 0) {
          const uint8_t* u = above + 4 * x;
          const uint8_t* ul = above + 4 * (x - 1);
          pr = medianPredict(px[0], u[0], ul[0]);
          pg = medianPredict(px[1], u[1], ul[1]);
          pb = medianPredict(px[2], u[2], ul[2]);
        }
        bool store = true;
        for (;;) {
          const uint8_t op = stream[pos++];
          // LUMA, RUN2 and 0xFC take 1 operand byte, LUMA2 takes 2, FD takes 3 and FE takes 4; the
          // rest take none.
          int need = 0; // operand bytes
          if ((op & 0xE0) == 0xC0)
            need = 1;
          else if ((op & 0xF8) == 0xE0)
            need = 2;
          else if ((op & 0xFC) == 0xF8 || op == 0xFC)
            need = 1;
          else if (op == 0xFD)
            need = 3;
          else if (op == 0xFE)
            need = 4;
          // pos is at most opEnd here, so the subtraction cannot wrap. Setting pos to length stops
          // every later op read, and the rest of the image repeats px.
          if (length - pos < static_cast<size_t>(need)) {
            // A truncated operand: the data is used up.
            pos = length;
            store = false;
            break;
          }
          const uint8_t* arg = stream + pos;
          pos += need;
          // The op is 0gggrrbb: the green delta is ggg - 4, and red and blue add rr or bb, minus a
          // bias of 1 or 2, on top of it. For 0x5B, ggg 5, rr 2 and bb 3 give green +1, red +1 + 2
          // - 2 = +1 and blue +1 + 3 - 2 = +2.
          if ((op & 0x80) == 0) { // DIFF
            const int ggg = (op >> 4) & 7;
            const int dg = ggg - 4;
            const int bias = ggg < 4 ? 1 : 2;
            px[1] = static_cast<uint8_t>(pg + dg);
            px[0] = static_cast<uint8_t>(pr + dg + ((op >> 2) & 3) - bias);
            px[2] = static_cast<uint8_t>(pb + dg + (op & 3) - bias);
          } else if ((op & 0xC0) == 0x80) { // INDEX
            std::memcpy(px, ring[op & 63], 4);
            store = false;
          } else if ((op & 0xE0) == 0xC0) { // LUMA
            // The green delta of -16 to +15 comes from five bits; the operand's nibbles minus 8
            // are the red and blue offsets from it.
            const int dg = (op & 31) - 16;
            px[1] = static_cast<uint8_t>(pg + dg);
            px[0] = static_cast<uint8_t>(pr + dg + (arg[0] >> 4) - 8);
            px[2] = static_cast<uint8_t>(pb + dg + (arg[0] & 15) - 8);
          } else if ((op & 0xF8) == 0xE0) { // LUMA2
            // Seven green bits (three in op, four in arg[0]) less 64, then two six-bit fields less
            // 32 for red and blue, again relative to green.
            const int dg = (((op & 7) << 4) | (arg[0] >> 4)) - 64;
            const int dr = (((arg[0] & 15) << 2) | (arg[1] >> 6)) - 32;
            const int db = (arg[1] & 63) - 32;
            px[1] = static_cast<uint8_t>(pg + dg);
            px[0] = static_cast<uint8_t>(pr + dg + dr);
            px[2] = static_cast<uint8_t>(pb + dg + db);
          } else if ((op & 0xF8) == 0xE8) { // ALPHA, then the same pixel again
            // Adds -4 to +3 to alpha, wrapping at 256; another op follows for the same pixel only
            // while op bytes remain.
            px[3] = static_cast<uint8_t>(px[3] + (op & 7) - 4);
            if (pos < opEnd)
              continue;
            store = false;
          } else if ((op & 0xF8) == 0xF0) { // RUN
            // Gives 0 to 7 further repeats; RUN2 takes 10 bits for up to 1023, so with the current
            // pixel 2 bytes give 1024 pixels.
            run = op & 7;
            store = false;
          } else if ((op & 0xFC) == 0xF8) { // RUN2
            run = ((op & 3u) << 8) | arg[0];
            store = false;
          } else if (op == 0xFC) {
            px[0] = px[1] = px[2] = arg[0];
          } else if (op == 0xFD) {
            std::memcpy(px, arg, 3);
          } else if (op == 0xFE) {
            std::memcpy(px, arg, 4);
          } else { // END OF ROW: the rest of the row repeats this pixel
            rowEnded = true;
            store = false;
          }
          break;
        }
        // Only pixels that came from deltas or literals enter the ring.
        if (store) {
          std::memcpy(ring[ringCount & 63], px, 4);
          ++ringCount;
        }
      }
      std::memcpy(cur + 4 * x, px, 4);
    }
    for (size_t x = 0; x < width; ++x) {
      // Copies only the first channels bytes of each RGBA cell.
      std::memcpy(dst, cur + 4 * x, static_cast<size_t>(channels));
      dst += channels;
    }
  }
  return out;
}

// Checks the header, unpacks an LZ4 payload into a copy with compression 0, then dispatches.
// 10-bit data goes to qoi10b_decode, 8-bit data with one or two channels to qoiplane_decode, and
// the rest to vexa_decode, each asked for the stream's own channel count. type is set to unknown
// first and to the matching pixel type only on success.
uint8_t* vexa_lz4_decode(const uint8_t* file, size_t length, qoi_desc* desc, int flags,
                         PixelType* type) {
  *type = PixelType::unknown;
  if (file == nullptr || desc == nullptr || length < kHeaderSize || !isValidLoadFlags(flags))
    return nullptr;
  const Header h = readHeader(file);
  if (h.channels < 1 || h.channels > 4 || (h.bitDepth != 8 && h.bitDepth != 10))
    return nullptr;
  const PixelType byChannels8[4] = {PixelType::l8, PixelType::la8, PixelType::rgb8,
                                    PixelType::rgba8};
  const PixelType byChannels16[4] = {PixelType::l16, PixelType::la16, PixelType::rgb16,
                                     PixelType::rgba16};
  // 10-bit samples come back widened to 16 bits, so they take the 16-bit types: three channels at
  // depth 10 give rgb16.
  const PixelType decoded = (h.bitDepth == 8 ? byChannels8 : byChannels16)[h.channels - 1];

  const uint8_t* stream = file;
  size_t streamLength = length;
  uint8_t* unpacked = nullptr;
  if (h.compression == 1) {
    if (length < kHeaderSize + 4)
      return nullptr;
    const uint32_t size = readBE32(file + kHeaderSize);
    // length is at least 29 here, so packed cannot wrap.
    const size_t packed = length - kHeaderSize - 4;
    // LZ4 cannot expand a block by more than 255 times; a larger claim is
    // a lie about the payload and must not drive the allocation.
    if ((size & 0x80000000u) != 0 || uint64_t(size) > uint64_t(packed) * 255 + 16)
      return nullptr;
    // With packed = 100 the claim may be at most 100 * 255 + 16 = 25516 bytes; the clear top bit
    // keeps size within int for the LZ4 call.
    unpacked = static_cast<uint8_t*>(std::malloc(kHeaderSize + size));
    if (unpacked == nullptr)
      return nullptr;
    std::memcpy(unpacked, file, kHeaderSize);
    // Byte 16 is the compression field, and the codecs accept only 0.
    unpacked[16] = 0;
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(file + kHeaderSize + 4),
                                        reinterpret_cast<char*>(unpacked + kHeaderSize),
                                        static_cast<int>(packed), static_cast<int>(size));
    // A negative result or a short block is refused, so the codec reads only bytes that LZ4 wrote.
    if (got < 0 || static_cast<uint32_t>(got) != size) {
      std::free(unpacked);
      return nullptr;
    }
    stream = unpacked;
    streamLength = kHeaderSize + size;
  } else if (h.compression != 0) {
    return nullptr;
  }

  uint8_t* pixels;
  if (h.bitDepth == 10)
    pixels = reinterpret_cast<uint8_t*>(qoi10b_decode(h.channels, desc, streamLength, stream));
  else if (h.channels <= 2)
    pixels = qoiplane_decode(h.channels, desc, streamLength, stream);
  else
    pixels = vexa_decode(h.channels, desc, streamLength, stream);
  // The decoders write into their own buffer, so the unpacked copy is freed either way; when
  // nothing was unpacked, it is null.
  std::free(unpacked);
  if (pixels != nullptr)
    *type = decoded;
  return pixels;
}

// Reads the whole stream, decodes it, and frees the file bytes before looking at the result. On
// success it hands the pixels and the description to finishDecodedImage; a decode failure marks
// the image with decodingFailed.
void loadVexa(Image& image, IOStream* io, void* handle, int, int flags, void*) {
  size_t length = 0;
  uint8_t* file = readWholeStream(image, io, handle, flags, &length);
  if (file == nullptr)
    return;
  qoi_desc desc;
  PixelType decoded = PixelType::unknown;
  uint8_t* pixels = vexa_lz4_decode(file, length, &desc, flags, &decoded);
  std::free(file);
  if (pixels == nullptr) {
    failImage(image, errors::decodingFailed);
    return;
  }
  finishDecodedImage(image, pixels, decoded, desc.width, desc.height, desc.rowBytes,
                     desc.pixelAspectRatio, desc.resolutionY, flags);
}

} // namespace lumbra
