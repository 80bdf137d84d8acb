// Decoding a 1152 x 828 baseline JPEG (the size of the editor's backgrounds)
// with Lumbra, beside Debian's djpeg on the same file. djpeg runs as a
// process per iteration; BM_DjpegStartup runs it on an 8 x 8 file, so its
// decoding time is roughly the difference (compare the child_cpu_ms
// counters). Needs cjpeg and djpeg (libjpeg-turbo-progs).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lumbra/image.h"
#include "zorvane_programs.h"

#include <sys/resource.h>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 1152, kHeight = 828;

char g_tempDir[] = "/tmp/zorvane-jpeg-bench-XXXXXX";

std::string tempDir() {
    static const std::string dir = [] {
        if (mkdtemp(g_tempDir) == nullptr)
            return std::string("/tmp");
        std::atexit([] {
            const std::string command = std::string("rm -rf ") + g_tempDir;
            if (std::system(command.c_str()) != 0)
                std::fprintf(stderr, "could not remove %s\n", g_tempDir);
        });
        return std::string(g_tempDir);
    }();
    return dir;
}

// A photograph-like picture: gradients, waves, tiles and noise.
void writePicture(const std::string& path, int w, int h) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    uint32_t noise = 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                noise = noise * 1664525u + 1013904223u;
                double s = 60 + 120 * (c == 0 ? double(x) / w : c == 1 ? double(y) / h : 0.5);
                s += 35 * std::sin(0.05 * (c + 1) * x + 0.03 * y) + 20 * std::sin(0.3 * x - 0.2 * y);
                if ((x / 40 + y / 30 + c) % 5 == 0)
                    s += 50;
                s += double(noise >> 28) - 8;
                out.put(static_cast<char>(s < 0 ? 0 : s > 255 ? 255 : s));
            }
}

// Path of a JPEG made by cjpeg with `args` from the picture.
std::string makeJpeg(const std::string& name, const std::string& args, int w = kWidth,
                     int h = kHeight) {
    const std::string ppm = tempDir() + "/" + name + ".ppm";
    const std::string jpg = tempDir() + "/" + name + ".jpg";
    writePicture(ppm, w, h);
    const std::string command = ZORVANE_PROGRAM_CJPEG " " + args + " -outfile " + jpg + " " + ppm;
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "cjpeg failed: %s\n", command.c_str());
    return jpg;
}

Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

const std::string& file444() {
    static const std::string f = makeJpeg("sof_444", "-quality 90 -sample 1x1");
    return f;
}
const std::string& file420() {
    static const std::string f = makeJpeg("sof_420", "-quality 90 -sample 2x2");
    return f;
}
const std::string& fileTiny() {
    static const std::string f = makeJpeg("tiny", "-quality 90", 8, 8);
    return f;
}

void decodeLumbra(benchmark::State& state, const std::string& path) {
    const Bytes bytes = readBytes(path);
    for (auto _ : state) {
        lumbra::Image image;
        // What the editor asks for: 8-bit RGBA, top-down, gapless.
        if (!image.loadFromMemory(bytes.data(), bytes.size(), 0x1A0C00))
            state.SkipWithError(image.error);
        benchmark::DoNotOptimize(image.data);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 4);
}

double childCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Wall time per run, and the CPU time of the child processes (the shell and
// djpeg), which a busy machine disturbs much less.
void decodeDjpeg(benchmark::State& state, const std::string& path) {
    const std::string command = ZORVANE_PROGRAM_DJPEG " -dct int -outfile /dev/null " + path;
    const double before = childCpuSeconds();
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("djpeg failed");
    state.counters["child_cpu_ms"] =
        benchmark::Counter(1e3 * (childCpuSeconds() - before), benchmark::Counter::kAvgIterations);
}

void BM_Lumbra444(benchmark::State& s) { decodeLumbra(s, file444()); }
void BM_Lumbra420(benchmark::State& s) { decodeLumbra(s, file420()); }
void BM_Djpeg444(benchmark::State& s) { decodeDjpeg(s, file444()); }
void BM_Djpeg420(benchmark::State& s) { decodeDjpeg(s, file420()); }
void BM_DjpegStartup(benchmark::State& s) { decodeDjpeg(s, fileTiny()); }

}  // namespace

BENCHMARK(BM_Lumbra444)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Djpeg444)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lumbra420)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Djpeg420)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DjpegStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
