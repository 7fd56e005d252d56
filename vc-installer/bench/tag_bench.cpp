// read_profile must cost the same on a 1 MiB and a 64 MiB image (it looks at fixed places only),
// and clear_profile about as much as one plain copy of the image.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>

#include "support/der_builder.h"
#include "support/pe_builder.h"
#include "vc-installer/tag.h"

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

}  // namespace
}  // namespace vellumcrest

BENCHMARK_MAIN();
