// read_profile must cost the same on a 1 MiB and a 64 MiB image (it looks at fixed places only),
// and clear_profile about as much as one plain copy of the image. On files, vc-tag's show must
// cost the same at both sizes, and stamp and clear about as much as a plain copy of the file.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "support/der_builder.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"
#include "vc-installer/tag.h"
#include "vc_tag_cli.h"
#include "vc_tag_files.h"

namespace vellumcrest {
namespace {

using test::Bytes;

constexpr std::string_view kProfileText =
    R"({"format":1,"agent":"vector","mode":"enroll","agent_url":"https://vc.example.com/agents",)"
    R"("enrollment_token":"vce_0123456789abcdef"})";

enum class Placement { Unsigned, Signed };

// A configured installer of exactly `size` bytes: headers, zero filler, then the tag.
Bytes make_image(Placement placement, std::size_t size) {
  Bytes image = test::build_pe();
  if (placement == Placement::Unsigned) {
    const Bytes block = test::unsigned_tag_block(kProfileText);
    image.resize(size - block.size(), 0);
    test::append(image, block);
    return image;
  }
  const Bytes table = test::win_certificate(
      test::pkcs7({test::certificate({test::plain_extension()}),
                   test::certificate({test::plain_extension(),
                                      test::tag_extension(test::tag_area(kProfileText))})}));
  image.resize(size - table.size(), 0);
  test::append_certificate_table(image, {}, table);
  return image;
}

const Bytes& image_of(Placement placement, std::size_t size) {
  static std::map<std::pair<Placement, std::size_t>, Bytes> images;
  auto [it, added] = images.try_emplace({placement, size});
  if (added) it->second = make_image(placement, size);
  return it->second;
}

constexpr std::size_t kMiB = 1024 * 1024;

void read_profile_bench(benchmark::State& state, Placement placement) {
  const Bytes& image = image_of(placement, static_cast<std::size_t>(state.range(0)) * kMiB);
  if (!read_profile(image)) {
    state.SkipWithError("the image does not read");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(read_profile(image));
}

void clear_profile_bench(benchmark::State& state, Placement placement) {
  const Bytes& image = image_of(placement, static_cast<std::size_t>(state.range(0)) * kMiB);
  for (auto _ : state) benchmark::DoNotOptimize(clear_profile(image));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

// The floor for clear_profile: the one copy it must make.
void plain_copy_bench(benchmark::State& state) {
  const Bytes& image =
      image_of(Placement::Unsigned, static_cast<std::size_t>(state.range(0)) * kMiB);
  for (auto _ : state) benchmark::DoNotOptimize(Bytes(image.begin(), image.end()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

// Template files of each size, written once; removed with the directory at exit.
const test::TempDir& bench_dir() {
  static const test::TempDir dir;
  return dir;
}

std::filesystem::path template_file(std::size_t mib) {
  const auto path = bench_dir() / ("template-" + std::to_string(mib) + ".exe");
  if (!std::filesystem::exists(path)) {
    Bytes image = image_of(Placement::Unsigned, mib * kMiB);
    const auto cleared = clear_profile(image);
    test::write_file(path, *cleared);
  }
  return path;
}

std::filesystem::path profile_file() {
  const auto path = bench_dir() / "profile.json";
  if (!std::filesystem::exists(path)) test::write_file(path, test::bytes_of(kProfileText));
  return path;
}

std::filesystem::path configured_file(std::size_t mib) {
  const auto path = bench_dir() / ("configured-" + std::to_string(mib) + ".exe");
  if (!std::filesystem::exists(path)) {
    test::write_file(path, image_of(Placement::Unsigned, mib * kMiB));
  }
  return path;
}

void run_tool(benchmark::State& state, const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  if (run_vc_tag(args, out, err) != 0) state.SkipWithError(err.str().c_str());
}

void vc_tag_show_bench(benchmark::State& state) {
  const auto file = display_path(configured_file(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) run_tool(state, {"vc-tag", "show", file});
}

void vc_tag_stamp_bench(benchmark::State& state) {
  const auto mib = static_cast<std::size_t>(state.range(0));
  const auto file = display_path(template_file(mib));
  const auto profile = display_path(profile_file());
  const auto output = display_path(bench_dir() / "stamped.exe");
  for (auto _ : state) run_tool(state, {"vc-tag", "stamp", file, "--profile", profile, "-o", output});
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mib * kMiB));
}

void vc_tag_clear_bench(benchmark::State& state) {
  const auto mib = static_cast<std::size_t>(state.range(0));
  const auto file = display_path(configured_file(mib));
  const auto output = display_path(bench_dir() / "cleared.exe");
  for (auto _ : state) run_tool(state, {"vc-tag", "clear", file, "-o", output});
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mib * kMiB));
}

// The floor for stamp and clear: copying the file as the system's copy does.
void file_copy_bench(benchmark::State& state) {
  const auto mib = static_cast<std::size_t>(state.range(0));
  const auto file = template_file(mib);
  const auto output = bench_dir() / "copied.exe";
  for (auto _ : state) {
    std::filesystem::copy_file(file, output, std::filesystem::copy_options::overwrite_existing);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mib * kMiB));
}

BENCHMARK_CAPTURE(read_profile_bench, unsigned, Placement::Unsigned)->Arg(1)->Arg(64);
BENCHMARK_CAPTURE(read_profile_bench, signed, Placement::Signed)->Arg(1)->Arg(64);
BENCHMARK_CAPTURE(clear_profile_bench, unsigned, Placement::Unsigned)
    ->Arg(1)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(clear_profile_bench, signed, Placement::Signed)
    ->Arg(1)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(plain_copy_bench)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(vc_tag_show_bench)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(vc_tag_stamp_bench)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(vc_tag_clear_bench)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(file_copy_bench)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellumcrest

BENCHMARK_MAIN();
