#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/byte_stream.h"

namespace vellumcrest {

// Hands out scripted read results (data in chunks, interruptions, a failure), then the end. Each
// step also says whether more bytes are waiting once it has been read.
class ScriptedStream final : public ByteStream {
 public:
  struct Step {
    ReadStatus status;
    std::string bytes;
    bool more_waiting = false;
  };
  explicit ScriptedStream(std::vector<Step> steps) : steps_(std::move(steps)) {}
  static ScriptedStream chunks(std::string_view bytes, std::size_t chunk_size) {
    std::vector<Step> steps;
    for (std::size_t at = 0; at < bytes.size(); at += chunk_size) {
      steps.push_back({ReadStatus::Data, std::string(bytes.substr(at, chunk_size))});
    }
    return ScriptedStream(std::move(steps));
  }

  ReadResult read(std::span<char> buffer) override {
    buffer_sizes.push_back(buffer.size());
    if (before_read) before_read();
    if (next_ == steps_.size()) return {ReadStatus::End, 0};
    const Step& step = steps_[next_++];
    EXPECT_LE(step.bytes.size(), buffer.size());
    std::memcpy(buffer.data(), step.bytes.data(), step.bytes.size());
    return {step.status, step.bytes.size()};
  }

  bool has_waiting_bytes() override { return next_ > 0 && steps_[next_ - 1].more_waiting; }

  std::vector<std::size_t> buffer_sizes;
  std::function<void()> before_read;  // runs as each read starts

 private:
  std::vector<Step> steps_;
  std::size_t next_ = 0;
};

}  // namespace vellumcrest
