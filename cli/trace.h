// -v / -vv: every command sent to a drive, as users of sg3_utils read it, on
// standard error or under "trace" in JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/run.h"
#include "platform/threads.h"
#include "transport/pass_through.h"

namespace vdu_cli {

// The sense key, ASC and ASCQ in words: "Not Ready", "Medium not present -
// tray open".
const char* SenseKeyName(std::uint8_t key);
std::string AdditionalSenseText(std::uint8_t asc, std::uint8_t ascq);

class Trace final : public RequestObserver {
 public:
  // `verbose`: 1 the commands, 2 with their data. `output` null: JSON only.
  Trace(int verbose, CliOutput* output) : verbose_(verbose), output_(output) {}
  void Observe(const RequestRecord& record) override;
  Json Records() const;

 private:
  const int verbose_;
  CliOutput* output_;
  // The platform's lock: every build has one (MinGW's threads have no std::mutex).
  mutable RecursiveLock lock_;
  Json records_ = Json::array();
};

// Plugs `trace` into the requests for as long as it lives.
class ScopedTrace {
 public:
  explicit ScopedTrace(Trace* trace) { SetRequestObserver(trace); }
  ~ScopedTrace() { SetRequestObserver(nullptr); }
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;
};

}  // namespace vdu_cli
