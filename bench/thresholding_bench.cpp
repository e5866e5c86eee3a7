// Benchmarks: one full pass against a plain memory copy, the first touches of the image,
// and double_thresholding (and the literal passes) on the generated images.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <map>

#include "bench_images.h"
#include "reference/reference_thresholding.h"
#include "storage/image_matrix.h"
#include "thresholding/double_thresholding.h"

namespace {

const bench_image &cached_image(const std::string &name) {
    static std::map<std::string, bench_image> images;
    auto found = images.find(name);
    if (found == images.end()) {
        bench_image image;
        make_bench_image(name, &image);
        found = images.emplace(name, std::move(image)).first;
    }
    return found->second;
}

void per_pixel(benchmark::State &state, long pixels) {
    state.counters["ns_per_pixel"] = benchmark::Counter(
        static_cast<double>(pixels) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A plain copy of every column of one matrix into another: the floor for any full pass.
void BM_MemoryCopy(benchmark::State &state) {
    const bench_image &image = cached_image("natural");
    double **from;
    double **to;
    alloc_matrix(&from, image.width + 2, image.height + 2);
    alloc_matrix(&to, image.width + 2, image.height + 2);
    copy_into_matrix(image, from);
    copy_into_matrix(image, to);
    for (auto _ : state) {
        for (long x = 0; x < image.width + 2; x++) {
            std::memcpy(to[x], from[x], sizeof(double) * (image.height + 2));
        }
        benchmark::ClobberMemory();
    }
    per_pixel(state, image.width * image.height);
    disalloc_matrix(from, image.width + 2, image.height + 2);
    disalloc_matrix(to, image.width + 2, image.height + 2);
}

// One literal pass: copy, dilation, masking and change test over every pixel.
void BM_LiteralPass(benchmark::State &state) {
    const bench_image &image = cached_image("natural");
    const long w = image.width, h = image.height;
    double **result, **mask, **previous;
    alloc_matrix(&result, w + 2, h + 2);
    alloc_matrix(&mask, w + 2, h + 2);
    alloc_matrix(&previous, w + 2, h + 2);
    copy_into_matrix(image, result);
    copy_into_matrix(image, mask);
    for (auto _ : state) {
        benchmark::DoNotOptimize(reference_pass(result, mask, previous, w, h));
    }
    per_pixel(state, w * h);
    disalloc_matrix(result, w + 2, h + 2);
    disalloc_matrix(mask, w + 2, h + 2);
    disalloc_matrix(previous, w + 2, h + 2);
}

// double_thresholding with t1 above t2: classification, exactly one full pass and the
// write-back. The C library is told to keep freed memory, so the work planes' first touches
// are not counted after the first iteration.
void BM_ProgramOnePass(benchmark::State &state) {
    mallopt(M_TRIM_THRESHOLD, INT32_MAX);
    mallopt(M_MMAP_THRESHOLD, INT32_MAX);
    const bench_image &image = cached_image("natural");
    double **matrix;
    alloc_matrix(&matrix, image.width + 2, image.height + 2);
    for (auto _ : state) {
        state.PauseTiming();
        copy_into_matrix(image, matrix);
        state.ResumeTiming();
        double_thresholding(matrix, image.width, image.height, 200, 100);
    }
    per_pixel(state, image.width * image.height);
    disalloc_matrix(matrix, image.width + 2, image.height + 2);
    // Back to the C library's defaults, with the kept memory released, for the benchmarks after.
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    malloc_trim(0);
}

// Allocating the image matrix of the blobs' size, backing it at once as a run from a file does,
// and writing every cell once, then releasing it: what the first touches of a run's memory
// cost.
void BM_FirstTouchOfTheImage(benchmark::State &state) {
    const long w = 4000, h = 4000;
    for (auto _ : state) {
        double **m[1];
        for (double **&matrix : m) {
            alloc_filled_matrix(&matrix, w + 2, h + 2);
            for (long x = 0; x < w + 2; x++) {
                std::memset(matrix[x], 0, sizeof(double) * (h + 2));
            }
        }
        benchmark::ClobberMemory();
        for (double **matrix : m) {
            disalloc_matrix(matrix, w + 2, h + 2);
        }
    }
    per_pixel(state, w * h);
}

void run_thresholding(benchmark::State &state, const std::string &name, bool literal) {
    const bench_image &image = cached_image(name);
    double **matrix;
    alloc_matrix(&matrix, image.width + 2, image.height + 2);
    long passes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        copy_into_matrix(image, matrix);
        state.ResumeTiming();
        if (literal) {
            passes = reference_thresholding(matrix, image.width, image.height, image.t1, image.t2);
        } else {
            double_thresholding(matrix, image.width, image.height, image.t1, image.t2, &passes);
        }
    }
    state.counters["passes"] = static_cast<double>(passes);
    per_pixel(state, image.width * image.height);
    disalloc_matrix(matrix, image.width + 2, image.height + 2);
}

void BM_Program(benchmark::State &state, const std::string &name) {
    run_thresholding(state, name, false);
}

void BM_Literal(benchmark::State &state, const std::string &name) {
    run_thresholding(state, name, true);
}

}  // namespace

BENCHMARK(BM_MemoryCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiteralPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramOnePass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstTouchOfTheImage)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Program, natural, std::string("natural"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Program, spiral, std::string("spiral"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Program, blobs, std::string("blobs"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Program, snake, std::string("snake"))->Unit(benchmark::kMillisecond);
// The literal passes take seconds to minutes: one iteration each, and not on the snake.
BENCHMARK_CAPTURE(BM_Literal, natural, std::string("natural"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Literal, spiral, std::string("spiral"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Literal, blobs, std::string("blobs"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
