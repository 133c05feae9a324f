// Micro-benchmarks: the CRC paths against zlib's crc32(), Png::parse, the walk that turns every
// chunk into an owned Chunk, and PngBuilder::build. Run through bench/run, or directly:
//   build/release/bench/chunkveil_bench --benchmark_filter=Crc
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "common/byte_buffer.hpp"
#include "platform/memory.hpp"
#include "png/builder.hpp"
#include "png/chunk/chunk_type.hpp"
#include "png/chunk/crc.hpp"
#include "png/chunk/internal/crc_paths.hpp"
#include "png/png.hpp"

namespace chunkveil {
namespace {

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::mt19937_64 random(7);
  std::vector<std::uint8_t> bytes(count);
  for (auto& byte : bytes)
    byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// ---- CRC-32 over one buffer of range(0) bytes -------------------------------------------------

template <std::uint32_t (*Update)(std::uint32_t, std::span<const std::uint8_t>) noexcept>
void BM_Crc(benchmark::State& state) {
  const auto data = random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(Update(0xFFFFFFFFu, data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// One path of this build, by its place in crc_paths::all().
void BM_CrcPath(benchmark::State& state, std::size_t index) {
  const crc_paths::Path& path = crc_paths::all()[index];
  if (!path.available) {
    state.SkipWithError("not available on this processor");
    return;
  }
  const auto data = random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(path.update(0xFFFFFFFFu, data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_CrcZlib(benchmark::State& state) {
  const auto data = random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(::crc32(0, data.data(), static_cast<uInt>(data.size())));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Crc<crc_paths::bytewise>)->Name("Crc/bytewise")->Arg(8 << 10)->Arg(1 << 20);
BENCHMARK(BM_Crc<crc_update>)->Name("Crc/crc_update")->Arg(8 << 10)->Arg(1 << 20);
BENCHMARK(BM_CrcZlib)->Name("Crc/zlib")->Arg(8 << 10)->Arg(1 << 20);

// ---- PNG reading and building over a 64 MiB stream of range(0)-byte IDAT chunks ---------------

constexpr std::size_t kStreamBytes = std::size_t{64} << 20;

std::vector<std::uint8_t> png_stream(std::size_t chunk_bytes) {
  const auto data = random_bytes(chunk_bytes);
  const std::uint8_t header[13] = {0, 0, 1, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0};
  std::vector<Chunk> chunks;
  for (std::size_t total = 0; total < kStreamBytes; total += chunk_bytes + 12)
    chunks.push_back(*Chunk::create(bytes_of("IDAT"), data));
  auto built = PngBuilder{}
                   .with_chunk(*Chunk::create(bytes_of("IHDR"), header))
                   .with_chunks(std::move(chunks))
                   .build();
  return {built->begin(), built->end()};
}

void BM_Parse(benchmark::State& state) {
  const auto stream = png_stream(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(Png::parse(stream).has_value());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}

// The command's walk: every chunk but the header and the end chunk as an owned Chunk. range(1)
// selects the memory: 0 for operator new, 1 for the command's RunMemory, fresh for every
// iteration as a run starts with fresh memory, with the input copied into it first (outside the
// clock), so that the arena for the chunks is reserved as in a run.
void BM_WalkFromRef(benchmark::State& state) {
  const auto stream = png_stream(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<RunMemory> memory;
    std::optional<DefaultResourceScope> scope;
    std::optional<ByteBuffer> input;
    if (state.range(1) == 1) {
      memory.emplace();
      scope.emplace(*memory);
      input.emplace(stream.begin(), stream.end());
    }
    const Png png = *Png::parse(input ? std::span<const std::uint8_t>(*input) : stream);
    state.ResumeTiming();
    std::vector<Chunk> chunks;
    ChunkIter walk = png.chunks();
    while (const auto chunk = walk.next()) {
      if (chunk->chunk_type() != "IHDR" && chunk->chunk_type() != "IEND")
        chunks.push_back(Chunk::from_ref(*chunk));
    }
    benchmark::DoNotOptimize(chunks.data());
    state.PauseTiming();
    chunks.clear();
    input.reset();
    scope.reset();
    memory.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}

// build() alone: the chunks are made before the clock runs.
void BM_Build(benchmark::State& state) {
  const auto stream = png_stream(static_cast<std::size_t>(state.range(0)));
  const Png png = *Png::parse(stream);
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<RunMemory> memory;
    std::optional<DefaultResourceScope> scope;
    if (state.range(1) == 1) {
      memory.emplace();
      scope.emplace(*memory);
    }
    PngBuilder builder;
    ChunkIter walk = png.chunks();
    while (const auto chunk = walk.next()) {
      if (chunk->chunk_type() != "IEND")
        builder = std::move(builder).with_chunk(*chunk);
    }
    state.ResumeTiming();
    auto out = std::move(builder).build();
    benchmark::DoNotOptimize(out->data());
    state.PauseTiming();
    out = {};
    scope.reset();
    memory.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}

BENCHMARK(BM_Parse)->Name("Png::parse")->Arg(8 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkFromRef)
    ->Name("walk+Chunk::from_ref")
    ->ArgsProduct({{8 << 10, 1 << 20}, {0, 1}})
    ->ArgNames({"chunk", "run_memory"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build)
    ->Name("PngBuilder::build")
    ->ArgsProduct({{8 << 10, 1 << 20}, {0, 1}})
    ->ArgNames({"chunk", "run_memory"})
    ->Unit(benchmark::kMillisecond);

// Crc/<name> for every CRC path of this build.
void register_crc_paths() {
  const auto paths = crc_paths::all();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    benchmark::RegisterBenchmark(("Crc/" + std::string(paths[i].name)).c_str(), BM_CrcPath, i)
        ->Arg(8 << 10)
        ->Arg(1 << 20);
  }
}

}  // namespace

}  // namespace chunkveil

int main(int argc, char** argv) {
  chunkveil::register_crc_paths();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
