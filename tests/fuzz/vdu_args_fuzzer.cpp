// vdu's command line: any argument vector, against the drive model, ends in an
// exit code of the documented table, and one that says the command line was
// wrong (1) has sent nothing to any drive and said so in one line of UTF-8;
// with --json it prints one JSON document, whatever else happens.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/vdu.h"
#include "discovery/discovery.h"
#include "platform/native/test_hooks.h"
#include "platform/strings.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/model/drive_model.h"
#include "tests/support/records.h"
#include "transport/drive_command.h"
#include "ui/status_log.h"

namespace {

// The machine as the first byte says: one of the maker's drives on E: with
// or without a disc, and maybe an image that offers less, another maker's
// drive and a hard disk.
void Configure(model::DriveModel& drives, std::uint8_t shape) {
  model::DriveSpec maker = model::MakerDriveSpec();
  if ((shape & 0x01) != 0) maker.image[16] = 0;
  if ((shape & 0x02) != 0) maker.image[2] = 0xFF;
  if ((shape & 0x04) != 0) maker.image[9] = 0;
  static constexpr model::DiscState kDiscs[] = {
      model::DiscState::NoDiscTrayClosed, model::DiscState::TrayOpen, model::DiscState::DiscPresent,
      model::DiscState::DiscLoading};
  maker.disc = kDiscs[(shape >> 3) & 3];
  drives.AddDrive('E', maker);
  if ((shape & 0x20) != 0) drives.AddDrive('D', model::DeviceKind::OtherOptical);
  if ((shape & 0x40) != 0) drives.AddDrive('C', model::DeviceKind::HardDisk);
  if ((shape & 0x80) != 0) drives.FailOpen('E', model::kSticky, kErrorAccessDenied);
}

// One line of UTF-8 with no control character: what a terminal shows as it is.
bool PlainLine(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x20 || lead == 0x7F) return false;
    std::size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    } else if (lead >= 0x80) {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    // A C1 control, U+0080..U+009F.
    if (lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // The writer lock of the native build is in-process unless this names a link.
  ::unsetenv("VDU_DRIVE_LINK");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  const std::uint8_t shape = in.Byte();
  std::vector<std::string> args;
  while (!in.empty() && args.size() < 16) args.push_back(in.Until('\0'));

  testenv::ResetSharedRecords();
  // Pauses and waits for a worker shrink; the model answers at once anyway.
  native_hooks::SetTimeScale(0.01);
  model::DriveModel drives;
  Configure(drives, shape);
  SetDeviceService(&drives);
  CliBuild build;
  build.startDemo = [] {};  // --demo is accepted; the model is already plugged in
  build.slashHelp = (shape & 0x01) != 0;
  // --wait on a clock of its own: any number of seconds passes at once.
  std::uint64_t now = 0;
  build.nowMs = [&now] { return now; };
  build.sleepMs = [&now](std::uint32_t ms) { now += ms; };
  testenv::CapturedOutput output;
  const int code = RunVdu(args, build, output);
  AwaitLateWorker();
  SetDeviceService(nullptr);

  const auto& table = ExitCodeMeanings();
  fuzz::Require(
      std::any_of(table.begin(), table.end(),
                  [code](const ExitCodeMeaning& meaning) { return meaning.code == code; }),
      "exit code from the table", std::to_string(code));
  if (code == kExitBadCommandLine) {
    // --demo may have started its model by then (a bad drive name is found
    // only when the drive is looked for); that reaches no drive either.
    fuzz::Require(drives.Requests().empty() && drives.OpenCount() == 0,
                  "a wrong command line reaches no drive");
  }
  fuzz::Require(drives.OpenHandles().empty(), "every drive opened is closed again");
  // After "--" every word is a drive name, "--json" too.
  const auto options = std::find(args.begin(), args.end(), std::string("--"));
  const bool json = std::find(args.begin(), options, std::string("--json")) != options;
  if (std::find(args.begin(), options, std::string("--dry-run")) != options) {
    for (const auto& request : drives.Requests()) {
      fuzz::Require(request.cdb[0] != 0x3B && request.cdb[0] != 0xBB, "--dry-run writes nothing");
    }
  }
  if (code == kExitBadCommandLine && !json) {
    const std::string& err = output.err;
    const bool oneLine = err.rfind("vdu: ", 0) == 0 && err.size() > 6 && err.back() == '\n' &&
                         PlainLine(err.substr(0, err.size() - 1));
    fuzz::Require(oneLine, "a wrong command line is told in one line of UTF-8", err);
  }
  // --json asks for JSON whatever else goes wrong, help and the version included.
  if (json) {
    const nlohmann::json document = nlohmann::json::parse(output.out, nullptr, false);
    fuzz::Require(!document.is_discarded(), "--json prints JSON", output.out);
    fuzz::Require(document.contains("exit_code") && document["exit_code"] == code,
                  "the JSON tells the exit code");
    fuzz::Require(document.contains("program") && document.contains("argv") &&
                      document["argv"].size() == args.size(),
                  "the JSON names the program and the arguments");
    // Once a drive is known, what it holds and what was written.
    fuzz::Require(!document.contains("device") ||
                      (document.contains("settings") && document["results"].is_array()),
                  "a known drive has settings and results", output.out);
  }
  return 0;
}
