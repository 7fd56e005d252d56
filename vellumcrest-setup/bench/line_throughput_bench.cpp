// Line throughput from a child process to the console consumer, beside reading the same bytes
// from the child's pipe with nothing done to them, and beside the reading loop alone. All start
// the same child (cat of a file of 100 000 lines) through the process layer, so the differences
// are the cost of splitting and checking lines, and of handing them to another thread.
//
//   build/<dir>/vellumcrest-setup/bench/vc-line-throughput-bench

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "run_modes/progress_consumer.h"
#include "script_host/forward_lines.h"
#include "script_host/line_reader.h"
#include "script_host/progress_channel.h"
#include "system/child_process.h"

namespace vellumcrest {
namespace {

constexpr int kLines = 100'000;

// A file of typical progress lines, written once.
const std::filesystem::path& line_file() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "vc-line-throughput.txt";
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < kLines; ++i) {
      out << "[" << i << "] Downloading payload chunk " << i % 977 << " of the agent archive\r\n";
    }
    return file;
  }();
  return path;
}

ChildProcess start_cat() {
  ChildProcessLaunch launch;
  launch.program = "/bin/cat";
  launch.arguments = {line_file().string()};
  Result<ChildProcess> child = start_child_process(launch);
  if (!child) {
    std::fprintf(stderr, "cannot start cat: %s\n", child.error().text().c_str());
    std::abort();
  }
  child->close_input();
  return std::move(*child);
}

void finish(ChildProcess& child, benchmark::State& state) {
  if (!child.wait()) state.SkipWithError("waiting for the child failed");
}

void BM_ChildLinesToConsumer(benchmark::State& state) {
  std::int64_t bytes = 0;
  for (auto _ : state) {
    ChildProcess child = start_cat();
    auto [sender, receiver] = make_progress_channel();
    // The worker's side: read and send lines, then Finished.
    std::thread reader([stream = child.take_output(), end = std::move(sender)] {
      forward_lines(*stream, end);
      end.send(ProgressEvent::finished(0));
    });
    std::int64_t written = 0;
    const Result<int> result = consume_progress(std::move(receiver), Presentation{true, true},
                                                [&written](std::string_view text) {
                                                  written += static_cast<std::int64_t>(text.size());
                                                  return true;
                                                });
    reader.join();
    finish(child, state);
    if (!result) state.SkipWithError("no result");
    bytes += written;
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetBytesProcessed(bytes);
}

void BM_ChildBytesFromPlainPipe(benchmark::State& state) {
  std::int64_t bytes = 0;
  std::vector<char> buffer(kLineReadSize);
  for (auto _ : state) {
    ChildProcess child = start_cat();
    const std::unique_ptr<ByteStream> stream = child.take_output();
    for (;;) {
      const ReadResult got = stream->read(buffer);
      if (got.status == ReadStatus::Interrupted) continue;
      if (got.status != ReadStatus::Data) break;
      bytes += static_cast<std::int64_t>(got.size);
      benchmark::DoNotOptimize(buffer.data());
    }
    finish(child, state);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetBytesProcessed(bytes);
}

// The reading loop alone on one thread, lines dropped: what splitting and checking cost
// without the hand-over to another thread.
void BM_ChildLinesSplitOnly(benchmark::State& state) {
  for (auto _ : state) {
    ChildProcess child = start_cat();
    std::size_t lines = 0;
    read_lines(*child.take_output(), [&lines](std::string_view line) {
      benchmark::DoNotOptimize(line.data());
      ++lines;
    });
    finish(child, state);
    if (lines != kLines) state.SkipWithError("lines lost");
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

BENCHMARK(BM_ChildLinesToConsumer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChildLinesSplitOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChildBytesFromPlainPipe)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vellumcrest

BENCHMARK_MAIN();
