#include "lumbra/convert.h"

#include <cstring>

namespace lumbra {

namespace {

// Float to integer sample: floor(x * M + 0.5), clamped to 0..M so that
// out-of-range and NaN floats never reach an undefined conversion.
template <int M>
inline int quantize(float scaled) {
    if (!(scaled >= 0.0f))
        return 0;
    if (scaled >= static_cast<float>(M))
        return M;
    return static_cast<int>(scaled);
}

inline uint8_t to8(float x) { return static_cast<uint8_t>(quantize<255>(x * 255.0f + 0.5f)); }
inline uint16_t to16(float x) {
    return static_cast<uint16_t>(quantize<65535>(x * 65535.0f + 0.5f));
}
inline uint8_t grey8(const float* p) {
    return static_cast<uint8_t>(quantize<255>(((p[0] + p[1]) + p[2]) * 255.0f / 3.0f + 0.5f));
}
inline uint16_t grey16(const float* p) {
    return static_cast<uint16_t>(
        quantize<65535>(((p[0] + p[1]) + p[2]) * 65535.0f / 3.0f + 0.5f));
}
inline float greyF(const float* p) { return ((p[0] + p[1]) + p[2]) / 3.0f; }

template <typename T>
inline T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline void store(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Reads sample `i` of a pixel as a float in [0, 1].
template <typename S>
inline float sampleF(const uint8_t* px, int i);
template <>
inline float sampleF<uint8_t>(const uint8_t* px, int i) {
    return static_cast<float>(px[i]) / 255.0f;
}
template <>
inline float sampleF<uint16_t>(const uint8_t* px, int i) {
    return static_cast<float>(load<uint16_t>(px + 2 * i)) / 65535.0f;
}
template <>
inline float sampleF<float>(const uint8_t* px, int i) {
    return load<float>(px + 4 * i);
}

template <typename S, int C>
void toFloatRow(const uint8_t* src, uint8_t* out, int width) {
    constexpr int stride = C * static_cast<int>(sizeof(S));
    for (int x = 0; x < width; ++x, src += stride, out += 16) {
        float dst[4];
        if constexpr (C == 1) {
            const float l = sampleF<S>(src, 0);
            dst[0] = dst[1] = dst[2] = l;
            dst[3] = 1.0f;
        } else if constexpr (C == 2) {
            const float l = sampleF<S>(src, 0);
            dst[0] = dst[1] = dst[2] = l;
            dst[3] = sampleF<S>(src, 1);
        } else {
            dst[0] = sampleF<S>(src, 0);
            dst[1] = sampleF<S>(src, 1);
            dst[2] = sampleF<S>(src, 2);
            dst[3] = C == 4 ? sampleF<S>(src, 3) : 1.0f;
        }
        std::memcpy(out, dst, sizeof dst);
    }
}

void toRgba8Row(PixelType t, const uint8_t* src, uint8_t* dst, int width) {
    switch (t) {
    case PixelType::l8:
        for (int x = 0; x < width; ++x, dst += 4) {
            dst[0] = dst[1] = dst[2] = src[x];
            dst[3] = 255;
        }
        break;
    case PixelType::la8:
        for (int x = 0; x < width; ++x, src += 2, dst += 4) {
            dst[0] = dst[1] = dst[2] = src[0];
            dst[3] = src[1];
        }
        break;
    case PixelType::rgb8:
        for (int x = 0; x < width; ++x, src += 3, dst += 4) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = 255;
        }
        break;
    case PixelType::rgba8:
        std::memcpy(dst, src, static_cast<size_t>(width) * 4);
        break;
    default:
        break;
    }
}

void fromRgba8Row(const uint8_t* src, PixelType t, uint8_t* dst, int width) {
    switch (t) {
    case PixelType::l8:
        for (int x = 0; x < width; ++x, src += 4)
            dst[x] = src[0];
        break;
    case PixelType::la8:
        for (int x = 0; x < width; ++x, src += 4, dst += 2) {
            dst[0] = src[0];
            dst[1] = src[3];
        }
        break;
    case PixelType::rgb8:
        for (int x = 0; x < width; ++x, src += 4, dst += 3) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
        break;
    case PixelType::rgba8:
        std::memcpy(dst, src, static_cast<size_t>(width) * 4);
        break;
    default:
        break;
    }
}

void fromFloatRow(const uint8_t* row, PixelType t, uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x, row += 16) {
        float src[4];
        std::memcpy(src, row, sizeof src);
        switch (t) {
        case PixelType::l8:
            dst[x] = grey8(src);
            break;
        case PixelType::l16:
            store(dst + 2 * x, grey16(src));
            break;
        case PixelType::lf32:
            store(dst + 4 * x, greyF(src));
            break;
        case PixelType::la8:
            dst[2 * x] = grey8(src);
            dst[2 * x + 1] = to8(src[3]);
            break;
        case PixelType::la16:
            store(dst + 4 * x, grey16(src));
            store(dst + 4 * x + 2, to16(src[3]));
            break;
        case PixelType::laf32:
            store(dst + 8 * x, greyF(src));
            store(dst + 8 * x + 4, src[3]);
            break;
        case PixelType::rgb8:
            for (int c = 0; c < 3; ++c)
                dst[3 * x + c] = to8(src[c]);
            break;
        case PixelType::rgb16:
            for (int c = 0; c < 3; ++c)
                store(dst + 6 * x + 2 * c, to16(src[c]));
            break;
        case PixelType::rgbf32:
            std::memcpy(dst + 12 * x, src, 12);
            break;
        case PixelType::rgba8:
            for (int c = 0; c < 4; ++c)
                dst[4 * x + c] = to8(src[c]);
            break;
        case PixelType::rgba16:
            for (int c = 0; c < 4; ++c)
                store(dst + 8 * x + 2 * c, to16(src[c]));
            break;
        case PixelType::rgbaf32:
            std::memcpy(dst + 16 * x, src, 16);
            break;
        default:
            return;
        }
    }
}

}  // namespace

void convertToIntermediateScanline(PixelType srcType, const uint8_t* src, PixelType intermediate,
                                   uint8_t* dst, int width) {
    if (intermediate == PixelType::rgba8) {
        toRgba8Row(srcType, src, dst, width);
        return;
    }
    uint8_t* out = dst;
    switch (srcType) {
    case PixelType::l8: toFloatRow<uint8_t, 1>(src, out, width); break;
    case PixelType::l16: toFloatRow<uint16_t, 1>(src, out, width); break;
    case PixelType::lf32: toFloatRow<float, 1>(src, out, width); break;
    case PixelType::la8: toFloatRow<uint8_t, 2>(src, out, width); break;
    case PixelType::la16: toFloatRow<uint16_t, 2>(src, out, width); break;
    case PixelType::laf32: toFloatRow<float, 2>(src, out, width); break;
    case PixelType::rgb8: toFloatRow<uint8_t, 3>(src, out, width); break;
    case PixelType::rgb16: toFloatRow<uint16_t, 3>(src, out, width); break;
    case PixelType::rgbf32: toFloatRow<float, 3>(src, out, width); break;
    case PixelType::rgba8: toFloatRow<uint8_t, 4>(src, out, width); break;
    case PixelType::rgba16: toFloatRow<uint16_t, 4>(src, out, width); break;
    case PixelType::rgbaf32: std::memcpy(dst, src, static_cast<size_t>(width) * 16); break;
    default: break;
    }
}

void convertFromIntermediate(PixelType intermediate, const uint8_t* src, PixelType dstType,
                             uint8_t* dst, int width) {
    if (intermediate == PixelType::rgba8)
        fromRgba8Row(src, dstType, dst, width);
    else
        fromFloatRow(src, dstType, dst, width);
}

bool convertScanlines(PixelType srcType, const uint8_t* src, int srcPitch, PixelType dstType,
                      uint8_t* dst, int dstPitch, int width, int height, PixelType intermediate,
                      uint8_t* intermediateRow) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
        if (srcType == intermediate) {
            convertFromIntermediate(intermediate, s, dstType, d, width);
        } else if (dstType == intermediate) {
            convertToIntermediateScanline(srcType, s, intermediate, d, width);
        } else {
            convertToIntermediateScanline(srcType, s, intermediate, intermediateRow, width);
            convertFromIntermediate(intermediate, intermediateRow, dstType, d, width);
        }
    }
    return true;
}

}  // namespace lumbra
