// The quiet-drive rule read from settings images: what a request to Peak Power
// Reducer leaves of the quiet-drive mode, and why not.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

#include "settings/rules.h"
#include "settings/settings.h"

namespace {

using core::PeakPowerChange;
using core::QuietWrite;

struct RuleCase {
  const char* name;
  std::uint8_t pprOffered;  // byte 16
  std::uint8_t pprOn;       // byte 17
  std::uint8_t quietMode;   // byte 2
  PeakPowerChange change;
  QuietWrite want;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class QuietRule : public testing::TestWithParam<RuleCase> {};

TEST_P(QuietRule, GivesTheVerdictOfTheImageAndTheRequest) {
  const RuleCase& c = GetParam();
  std::array<std::uint8_t, kSettingsImageSize> image{};
  image[kImagePprOffered] = c.pprOffered;
  image[kImagePprOn] = c.pprOn;
  image[kImageQuietMode] = c.quietMode;
  const QuietWrite got = core::QuietWriteRule(core::PanelOfferOf(image.data(), ""), c.change);
  EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.want));
  // The quiet-drive controls go out of use for Peak Power Reducer's verdicts only.
  const bool byPeakPower =
      c.want == QuietWrite::PeakPowerStaysOn || c.want == QuietWrite::PeakPowerTurnedOn;
  EXPECT_EQ(core::QuietControlsInUse(got), !byPeakPower);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuietRule,
    testing::Values(
        RuleCase{"QuietNotOffered", 1, 0, 4, PeakPowerChange::Unchanged, QuietWrite::NotOffered},
        RuleCase{"NoQuietByteAtAll", 1, 0, 0xFF, PeakPowerChange::Off, QuietWrite::NotOffered},
        RuleCase{"PprOffUnchanged", 1, 0, 2, PeakPowerChange::Unchanged, QuietWrite::Allowed},
        RuleCase{"PprOffAskedOffAgain", 1, 0, 0, PeakPowerChange::Off, QuietWrite::Allowed},
        RuleCase{"PprOnUnchanged", 1, 1, 2, PeakPowerChange::Unchanged,
                 QuietWrite::PeakPowerStaysOn},
        RuleCase{"PprOnAskedOnAgain", 1, 1, 3, PeakPowerChange::On, QuietWrite::PeakPowerStaysOn},
        RuleCase{"PprOnTurnedOff", 1, 1, 1, PeakPowerChange::Off, QuietWrite::Allowed},
        RuleCase{"PprOffTurnedOn", 1, 0, 2, PeakPowerChange::On, QuietWrite::PeakPowerTurnedOn},
        // Byte 17 counts only where byte 16 offers Peak Power Reducer.
        RuleCase{"PprNotOfferedQuietOffered", 0, 1, 2, PeakPowerChange::Unchanged,
                 QuietWrite::Allowed},
        RuleCase{"PprState0xFFCountsOff", 1, 0xFF, 0, PeakPowerChange::Unchanged,
                 QuietWrite::Allowed},
        // Peak Power Reducer's verdict comes first, so the panel takes the
        // save box and description out of use too.
        RuleCase{"PprOnAndQuietNotOffered", 1, 1, 4, PeakPowerChange::Unchanged,
                 QuietWrite::PeakPowerStaysOn},
        RuleCase{"PprTurnedOffQuietNotOffered", 1, 1, 4, PeakPowerChange::Off,
                 QuietWrite::NotOffered}),
    [](const testing::TestParamInfo<RuleCase>& row) { return std::string(row.param.name); });

TEST(PeakPowerChangeOf, ReadsARequestThatNamesPeakPowerReducerOrNot) {
  EXPECT_EQ(core::PeakPowerChangeOf(std::nullopt), PeakPowerChange::Unchanged);
  EXPECT_EQ(core::PeakPowerChangeOf(false), PeakPowerChange::Off);
  EXPECT_EQ(core::PeakPowerChangeOf(true), PeakPowerChange::On);
}

}  // namespace
