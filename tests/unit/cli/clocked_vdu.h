// vdu run on a clock of the test's own: --wait's pauses move it on at once,
// and the world may change at each of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/vdu.h"
#include "tests/support/env.h"

namespace vdu_test {

// The clock --wait reads, moved on by each of its pauses; `onPause` sees
// the number of pauses so far, as the world would change meanwhile.
struct TestClock {
  std::uint64_t now = 0;
  int pauses = 0;
  std::uint64_t asleep = 0;  // how long the machine has slept
  std::function<void(int)> onPause;
};

class ClockedVduTest : public testenv::DialogTest {
 protected:
  int Vdu(const std::vector<std::string>& args, bool slashHelp = false) {
    captured = testenv::CapturedOutput{};
    CliBuild build;
    build.slashHelp = slashHelp;
    build.nowMs = [this] { return clock.now; };
    build.asleepMs = [this] { return clock.asleep; };
    build.sleepMs = [this](std::uint32_t ms) {
      clock.now += ms;
      ++clock.pauses;
      if (clock.onPause) clock.onPause(clock.pauses);
    };
    return RunVdu(args, build, captured);
  }

  nlohmann::json JsonOut() const { return nlohmann::json::parse(captured.out); }

  testenv::CapturedOutput captured;
  TestClock clock;
};

}  // namespace vdu_test
