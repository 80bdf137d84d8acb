/*
 * Encodes an image of 16-bit interleaved samples, with 1 to 4 channels at 8 or 10 bits, into a
 * byte stream made of a fixed header and one of three predictive codecs, with optional LZ4
 * packing. encode checks the input and every sample's range, then writes the header and picks a
 * codec by depth and channel count. Each codec walks the pixels row by row and keeps the last
 * coded pixel as the state a decoder would hold. It folds repeats of that pixel into runs,
 * predicts from it and the pixel above, and writes the shortest op whose fields hold the wrapped
 * differences. Each codec ends its stream with a fixed trailer.
 */
#include "vexa/encoder.h"

#include <lz4.h>

#include <array>
#include <cstring>

namespace vexa {

namespace {

// Channels are widened to int so that differences can go negative before wrapSigned. The defaulted
// == compares all four channels, so runs and ring hits also need alpha to match.
struct Pixel {
  int r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Pixel&) const = default;
};

// Pixel x of row y, expanded to r, g, b, a with `opaque` as missing alpha.
Pixel fetch(const uint16_t* samples, int width, int channels, int x, int y, int opaque) {
  // The size_t cast keeps y * width from overflowing int on large images.
  const uint16_t* s = samples + (static_cast<size_t>(y) * width + x) * channels;
  // Grey sources copy their one value into r, g and b, so the r == g == b tests hold for them; any
  // count above 3 reads as RGBA.
  switch (channels) {
  case 1:
    return {s[0], s[0], s[0], opaque};
  case 2:
    return {s[0], s[0], s[0], s[1]};
  case 3:
    return {s[0], s[1], s[2], opaque};
  default:
    return {s[0], s[1], s[2], s[3]};
  }
}

// Wraps a difference modulo 2^bits into the signed range.
int wrapSigned(int v, int bits) {
  // With bits 10, 600 gives -424 and -1 masks to 1023, then comes back as -1.
  const int m = 1 << bits;
  v &= m - 1;
  return v >= m / 2 ? v - m : v;
}

bool fits(int v, int bits) {
  // Two's-complement range of `bits` bits: fits(v, 5) accepts -16 to 15.
  return v >= -(1 << (bits - 1)) && v < (1 << (bits - 1));
}

void putBE32(std::vector<uint8_t>& o, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8)
    o.push_back(static_cast<uint8_t>(v >> s));
}

class BitWriter {
public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  // Appends the low `n` bits of `v`, most significant first.
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc_ = (acc_ << 1) | ((v >> i) & 1);
      if (++count_ == 8) {
        out_.push_back(static_cast<uint8_t>(acc_));
        acc_ = 0;
        count_ = 0;
      }
    }
  }
  // Keeps the low n bits of the two's-complement value: -3 with n 4 is written as 1101.
  void putSigned(int v, int n) { put(static_cast<uint32_t>(v) & ((1u << n) - 1), n); }
  // Completes the last byte with 1 bits.
  void finishWithOnes() {
    // No prefix written here is eight 1 bits, so this fill and the 0xFF trailer never begin an op
    // of this codec.
    while (count_ != 0)
      put(1, 1);
  }

private:
  std::vector<uint8_t>& out_;
  uint32_t acc_ = 0;
  int count_ = 0;
};

// 10-bit codec. Ops are bit strings: a prefix code then fields.
void encode10(const uint16_t* samples, int width, int height, int channels,
              std::vector<uint8_t>& out) {
  BitWriter w(out);
  const bool grey = channels <= 2;
  // Both the run test and the alpha delta are taken against run0, and each coded pixel becomes the
  // new run0.
  Pixel run0{0, 0, 0, 1023}; // the pixel the decoder holds
  int run = 0;
  // Writes prefix 11110 and then a 3-bit count minus one, where 7 escapes to an 8-bit extension,
  // so one op covers at most 263 pixels. A run of 20 gives n 19, written as 7 and then 12.
  auto flushRun = [&]() {
    while (run > 0) {
      const int chunk = run > 263 ? 263 : run;
      const int n = chunk - 1;
      w.put(0b11110, 5);
      if (n < 7) {
        w.put(static_cast<uint32_t>(n), 3);
      } else {
        w.put(7, 3);
        w.put(static_cast<uint32_t>(n - 7), 8);
      }
      run -= chunk;
    }
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Pixel px = fetch(samples, width, channels, x, y, 1023);
      if (px == run0) {
        ++run;
        continue;
      }
      flushRun();
      // On later rows the prediction is the mean of run0 and the pixel above, rounded up: 100 and
      // 103 give 102. At x 0, run0 is the previous row's last pixel, and alpha is never predicted.
      Pixel pred = run0;
      if (y > 0) {
        const Pixel up = fetch(samples, width, channels, x, y - 1, 1023);
        pred.r = (run0.r + up.r + 1) >> 1;
        pred.g = (run0.g + up.g + 1) >> 1;
        pred.b = (run0.b + up.b + 1) >> 1;
      }
      // An alpha change goes first, as a 5- or 8-bit delta ahead of the colour op. A wider change
      // takes the 0xFE literal, which skips the colour op (grey writes only r and a).
      if (px.a != run0.a) {
        const int da = wrapSigned(px.a - run0.a, 10);
        if (fits(da, 5)) {
          w.put(0b11101, 5);
          w.putSigned(da, 5);
        } else if (fits(da, 8)) {
          w.put(0b111110, 6);
          w.putSigned(da, 8);
        } else {
          w.put(0xFE, 8);
          w.put(static_cast<uint32_t>(px.r), 10);
          if (!grey) {
            w.put(static_cast<uint32_t>(px.g), 10);
            w.put(static_cast<uint32_t>(px.b), 10);
          }
          w.put(static_cast<uint32_t>(px.a), 10);
          run0 = px;
          continue;
        }
      }
      // Red and blue are coded against their prediction plus green's error, so a shift that moves
      // all three channels alike leaves dr and db at 0.
      const int dg = wrapSigned(px.g - pred.g, 10);
      if (grey) {
        if (fits(dg, 5)) {
          w.put(0, 1);
          w.putSigned(dg, 5);
        } else if (fits(dg, 7)) {
          w.put(0b110, 3);
          w.putSigned(dg, 7);
        } else if (fits(dg, 9)) {
          w.put(0b11100, 5);
          w.putSigned(dg, 9);
        } else {
          w.put(0xFC, 8);
          w.put(static_cast<uint32_t>(px.g), 10);
        }
      } else {
        const int dr = wrapSigned(px.r - pred.r - dg, 10);
        const int db = wrapSigned(px.b - pred.b - dg, 10);
        // Ops are tried shortest first. The 18-bit grey literal is checked before the 22- and
        // 30-bit delta ops because it is shorter when r, g and b are equal.
        if (fits(dg, 4) && fits(dr, 3) && fits(db, 3)) {
          w.put(0b10, 2);
          w.putSigned(dg, 4);
          w.putSigned(dr, 3);
          w.putSigned(db, 3);
        } else if (fits(dg, 5) && fits(dr, 4) && fits(db, 4)) {
          w.put(0, 1);
          w.putSigned(dg, 5);
          w.putSigned(dr, 4);
          w.putSigned(db, 4);
        } else if (px.r == px.g && px.g == px.b) {
          w.put(0xFC, 8);
          w.put(static_cast<uint32_t>(px.g), 10);
        } else if (fits(dg, 7) && fits(dr, 6) && fits(db, 6)) {
          w.put(0b110, 3);
          w.putSigned(dg, 7);
          w.putSigned(dr, 6);
          w.putSigned(db, 6);
        } else if (fits(dg, 9) && fits(dr, 8) && fits(db, 8)) {
          w.put(0b11100, 5);
          w.putSigned(dg, 9);
          w.putSigned(dr, 8);
          w.putSigned(db, 8);
        } else {
          w.put(0xFD, 8);
          w.put(static_cast<uint32_t>(px.r), 10);
          w.put(static_cast<uint32_t>(px.g), 10);
          w.put(static_cast<uint32_t>(px.b), 10);
        }
      }
      run0 = px;
    }
  }
  flushRun();
  w.finishWithOnes();
  // A trailer of five 0xFF bytes follows the padded last byte.
  for (int i = 0; i < 5; ++i)
    out.push_back(0xFF);
}

// 8-bit grey codec: a stream of nibbles, high nibble first.
void encodePlane(const uint16_t* samples, int width, int height, int channels,
                 std::vector<uint8_t>& out) {
  // Nibble codes: 0-7 hold a delta of -4 to 3, 8-9 start a two-nibble delta, A a literal, B an
  // alpha change, C-E runs of 1 to 3, and F a longer run.
  std::vector<uint8_t> nibbles;
  auto put = [&](int n) { nibbles.push_back(static_cast<uint8_t>(n & 15)); };
  auto putByte = [&](int v) {
    put(v >> 4);
    put(v);
  };
  const int64_t total = int64_t(width) * height;
  // done counts the pixels already coded, so that flushRun can tell a run that reaches the image's
  // end.
  int v = 0, a = 255;
  int64_t run = 0, done = 0;
  auto flushRun = [&]() {
    while (run > 0) {
      // This only holds at the closing flush, because inside the loop the current pixel is not yet
      // counted. That run is written as F and then 255, whatever its length.
      if (run == total - done && run >= 4) { // to the end of the image
        put(0xF);
        putByte(255);
        done += run;
        run = 0;
      } else if (run >= 4) {
        // Length bytes 0 to 254 mean 4 to 258 pixels, which leaves 255 for the end marker.
        const int64_t chunk = run > 258 ? 258 : run;
        put(0xF);
        putByte(static_cast<int>(chunk - 4));
        run -= chunk;
        done += chunk;
      } else {
        put(0xC + static_cast<int>(run - 1));
        done += run;
        run = 0;
      }
    }
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Pixel px = fetch(samples, width, channels, x, y, 255);
      if (px.g == v && px.a == a) {
        ++run;
        continue;
      }
      flushRun();
      ++done;
      // At x 0 on later rows, v still holds the previous row's last value.
      const int p = y == 0 ? v : (v + fetch(samples, width, channels, x, y - 1, 255).g + 1) >> 1;
      if (px.a != a) {
        const int da = wrapSigned(px.a - a, 8);
        // Deltas of -7 to 7 are written as B and then da + 8, which is never 0. B and then 0 marks
        // a literal of value and alpha that skips the delta.
        if (da >= -7 && da <= 7) {
          put(0xB);
          put(da + 8);
        } else {
          put(0xB);
          put(0);
          putByte(px.g);
          putByte(px.a);
          v = px.g;
          a = px.a;
          continue;
        }
        a = px.a;
      }
      const int d = wrapSigned(px.g - p, 8);
      // With d -10, d + 16 is 6 and gives nibbles 8 and 6; with d 12 it gives nibbles 9 and 12.
      if (d >= -4 && d <= 3) {
        put(d + 4);
      } else if (d >= -16 && d <= 15) {
        put(8 + ((d + 16) >> 4));
        put((d + 16) & 15);
      } else {
        put(0xA);
        putByte(px.g);
      }
      v = px.g;
    }
  }
  flushRun();
  // An odd count gets a zero nibble so that the pairs pack with the high nibble first.
  if (nibbles.size() & 1)
    nibbles.push_back(0);
  for (size_t i = 0; i < nibbles.size(); i += 2)
    out.push_back(static_cast<uint8_t>((nibbles[i] << 4) | nibbles[i + 1]));
  for (int i = 0; i < 4; ++i)
    out.push_back(0);
}

int clampByte(int v) {
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Median edge predictor of left, up and up-left.
int med(int l, int u, int ul) {
  // l 10 and u 20: ul 25 gives 10, ul 5 gives 20, and ul 15 gives the plane value 15.
  const int lo = l < u ? l : u, hi = l < u ? u : l;
  if (ul >= hi)
    return lo;
  if (ul <= lo)
    return hi;
  return clampByte(l + u - ul);
}

// 8-bit colour codec: byte ops over a predicted pixel and a 64-entry ring.
void encodeColour(const uint16_t* samples, int width, int height, int channels,
                  std::vector<uint8_t>& out) {
  // Pixels coded by a delta or literal op enter the ring in turn, overwriting the oldest after 64.
  std::array<Pixel, 64> ring{};
  unsigned ringNext = 0;
  Pixel cur{0, 0, 0, 255};
  int run = 0;
  auto remember = [&](const Pixel& p) { ring[ringNext++ & 63] = p; };
  auto flushRun = [&]() {
    while (run > 0) {
      // Runs of 1 to 8 take one byte from 0xF0. Longer runs up to 1024 take 0xF8 to 0xFB and a low
      // byte: 300 becomes 299 = 0x12B, written 0xF9 0x2B.
      const int chunk = run > 1024 ? 1024 : run;
      if (chunk <= 8) {
        out.push_back(static_cast<uint8_t>(0xF0 | (chunk - 1)));
      } else {
        out.push_back(static_cast<uint8_t>(0xF8 | ((chunk - 1) >> 8)));
        out.push_back(static_cast<uint8_t>((chunk - 1) & 0xFF));
      }
      run -= chunk;
    }
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Pixel px = fetch(samples, width, channels, x, y, 255);
      if (px == cur) {
        ++run;
        continue;
      }
      flushRun();
      int slot = -1;
      // A ring hit costs one byte from 0x80 to 0xBF and takes priority over prediction. The first
      // matching slot is used, and the pixel is not stored again.
      for (int i = 0; i < 64; ++i)
        if (ring[i] == px) {
          slot = i;
          break;
        }
      if (slot >= 0) {
        out.push_back(static_cast<uint8_t>(0x80 | slot));
        cur = px;
        continue;
      }
      // cur is the left neighbour; at x 0 on later rows the pixel above is used alone.
      Pixel pred = cur;
      if (y > 0) {
        const Pixel up = fetch(samples, width, channels, x, y - 1, 255);
        if (x == 0) {
          pred = up;
        } else {
          const Pixel ul = fetch(samples, width, channels, x - 1, y - 1, 255);
          pred.r = med(cur.r, up.r, ul.r);
          pred.g = med(cur.g, up.g, ul.g);
          pred.b = med(cur.b, up.b, ul.b);
        }
      }
      if (px.a != cur.a) {
        const int da = wrapSigned(px.a - cur.a, 8);
        // An alpha delta outside -4 to 3 becomes a 5-byte RGBA literal. A smaller one gets a 0xE8
        // to 0xEF byte ahead of the colour op.
        if (da < -4 || da > 3) {
          out.insert(out.end(), {0xFE, static_cast<uint8_t>(px.r), static_cast<uint8_t>(px.g),
                                 static_cast<uint8_t>(px.b), static_cast<uint8_t>(px.a)});
          remember(px);
          cur = px;
          continue;
        }
        out.push_back(static_cast<uint8_t>(0xE8 | (da + 4)));
      }
      const int dg = wrapSigned(px.g - pred.g, 8);
      const int dr = wrapSigned(px.r - pred.r - dg, 8);
      const int db = wrapSigned(px.b - pred.b - dg, 8);
      // The bias shifts the 2-bit window for dr and db to -1..2 when dg is negative, and to -2..1
      // otherwise.
      const int bias = dg < 0 ? 1 : 2;
      if (dg >= -4 && dg <= 3 && dr + bias >= 0 && dr + bias <= 3 && db + bias >= 0 &&
          db + bias <= 3) {
        out.push_back(static_cast<uint8_t>(((dg + 4) << 4) | ((dr + bias) << 2) | (db + bias)));
      } else if (dg >= -16 && dg <= 15 && dr >= -8 && dr <= 7 && db >= -8 && db <= 7) {
        out.push_back(static_cast<uint8_t>(0xC0 | (dg + 16)));
        out.push_back(static_cast<uint8_t>(((dr + 8) << 4) | (db + 8)));
      } else if (px.r == px.g && px.g == px.b) {
        out.push_back(0xFC);
        out.push_back(static_cast<uint8_t>(px.g));
      } else if (dg >= -64 && dg <= 63 && dr >= -32 && dr <= 31 && db >= -32 && db <= 31) {
        // Packs the fields as green's top three bits under 0xE0, then green's low four with red's
        // top four, then red's low two with blue's six.
        const int g7 = dg + 64, r6 = dr + 32, b6 = db + 32;
        out.push_back(static_cast<uint8_t>(0xE0 | (g7 >> 4)));
        out.push_back(static_cast<uint8_t>(((g7 & 15) << 4) | (r6 >> 2)));
        out.push_back(static_cast<uint8_t>(((r6 & 3) << 6) | b6));
      } else {
        out.insert(out.end(), {0xFD, static_cast<uint8_t>(px.r), static_cast<uint8_t>(px.g),
                               static_cast<uint8_t>(px.b)});
      }
      remember(px);
      cur = px;
    }
  }
  flushRun();
  for (int i = 0; i < 4; ++i)
    out.push_back(0);
}

} // namespace

bool encode(const uint16_t* samples, int width, int height, int channels,
            const EncodeOptions& options, std::vector<uint8_t>* out) {
  // The division bounds width * height below 400 million without overflowing: width 20000 allows
  // heights up to 19999.
  if (samples == nullptr || out == nullptr || width <= 0 || height <= 0 || channels < 1 ||
      channels > 4 || (options.bitDepth != 8 && options.bitDepth != 10) ||
      uint32_t(height) >= 400000000u / uint32_t(width))
    return false;
  const uint16_t maxSample = options.bitDepth == 10 ? 1023 : 255;
  const size_t count = size_t(width) * height * channels;
  // Literal fields keep only the low 8 or 10 bits of a sample.
  for (size_t i = 0; i < count; ++i)
    if (samples[i] > maxSample)
      return false;

  std::vector<uint8_t> header;
  header.insert(header.end(), {'v', 'e', 'x', 'a'});
  putBE32(header, static_cast<uint32_t>(width));
  putBE32(header, static_cast<uint32_t>(height));
  header.push_back(1); // version
  header.push_back(static_cast<uint8_t>(channels));
  header.push_back(static_cast<uint8_t>(options.bitDepth));
  header.push_back(options.colorSpace);
  header.push_back(options.lz4 ? 1 : 0);
  uint32_t bits;
  // The field's four bytes pass through an integer, so they are stored big-endian as a bit
  // pattern.
  std::memcpy(&bits, &options.pixelAspectRatio, 4);
  putBE32(header, bits);
  std::memcpy(&bits, &options.dpi, 4);
  putBE32(header, bits);

  std::vector<uint8_t> stream;
  // 10-bit input uses the bit codec whatever the channel count.
  if (options.bitDepth == 10)
    encode10(samples, width, height, channels, stream);
  else if (channels <= 2)
    encodePlane(samples, width, height, channels, stream);
  else
    encodeColour(samples, width, height, channels, stream);

  *out = header;
  // The header assignment has already replaced *out, so a failure below leaves *out holding only
  // the header.
  if (!options.lz4) {
    out->insert(out->end(), stream.begin(), stream.end());
    return true;
  }
  // LZ4 takes int sizes, so larger streams are refused.
  if (stream.size() > 0x7fffffffu)
    return false;
  const int srcSize = static_cast<int>(stream.size());
  std::vector<char> packed(static_cast<size_t>(LZ4_compressBound(srcSize)));
  const int packedSize =
      LZ4_compress_default(reinterpret_cast<const char*>(stream.data()), packed.data(), srcSize,
                           static_cast<int>(packed.size()));
  if (packedSize <= 0)
    return false;
  // The packed data is prefixed by the unpacked size.
  putBE32(*out, static_cast<uint32_t>(srcSize));
  out->insert(out->end(), packed.begin(), packed.begin() + packedSize);
  return true;
}

} // namespace vexa
