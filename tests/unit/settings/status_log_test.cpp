// The ring of status texts, and the drain that the dialog's timer performs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/settings/settings_fixture.h"

namespace {

using settings_test::SettingsTest;

// Gives each entry a text of its own, so a list that leaves the ring in the wrong order, or with
// one entry missing, cannot equal the expected one.
std::string Entry(int n) { return "entry " + std::to_string(n); }

// Pops every pending entry the way the timer does, oldest first.
std::vector<std::string> DrainAll() {
  std::vector<std::string> shown;
  while (HasPendingStatus() == 1) {
    // The text is copied into a std::string before the pop, because once popped its slot is free
    // for a later append.
    shown.emplace_back(PeekStatus());
    PopStatus();
  }
  return shown;
}

// The ring and the UI language are global, so each test starts from an emptied ring and English,
// and leaves both that way even when a failed ASSERT ends it with entries still queued.
class StatusLogRing : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStatusLog();
    SetUiLanguage(UiLanguage::English);
  }
  void TearDown() override {
    ResetStatusLog();
    SetUiLanguage(UiLanguage::English);
  }
};

TEST_F(StatusLogRing, StartsEmpty) {
  EXPECT_EQ(HasPendingStatus(), 0);
  EXPECT_EQ(StatusLog.writeIndex, 0);
  EXPECT_EQ(StatusLog.readIndex, 0);
  EXPECT_EQ(StatusLog.pendingCount, 0);
}

TEST_F(StatusLogRing, ThirtyAppendsDrainInOrderAndLeaveTheStartState) {
  std::vector<std::string> appended;
  for (int i = 0; i < kStatusSlots; ++i) {
    appended.push_back(Entry(i));
    AppendStatusText(appended.back().c_str());
    EXPECT_EQ(HasPendingStatus(), 1);
    EXPECT_EQ(StatusLog.pendingCount, i + 1);
  }
  // Thirty appends take the write index from 0 through 29 and back to 0, where the read index
  // still stands. A full ring and an empty one thus have equal indices, and only pendingCount
  // tells them apart.
  EXPECT_EQ(StatusLog.writeIndex, 0);
  EXPECT_EQ(DrainAll(), appended);
  EXPECT_EQ(StatusLog.writeIndex, 0);
  EXPECT_EQ(StatusLog.readIndex, 0);
  EXPECT_EQ(StatusLog.pendingCount, 0);
  EXPECT_EQ(HasPendingStatus(), 0);
}

TEST_F(StatusLogRing, DrainedAsTheyComeTheThirtiethGoesToSlot29AndTheThirtyFirstToSlot0) {
  for (int i = 1; i <= 31; ++i) {
    // Read before the append, which moves writeIndex on. Entry i goes to slot (i - 1) % 30, so
    // entry 30 lands in slot 29 and entry 31 in slot 0.
    const int slot = StatusLog.writeIndex;
    AppendStatusText(Entry(i).c_str());
    if (i == 30) {
      EXPECT_EQ(slot, 29);
    }
    if (i == 31) {
      EXPECT_EQ(slot, 0);
    }
    EXPECT_STREQ(StatusLog.slots[slot], Entry(i).c_str());
    ASSERT_EQ(HasPendingStatus(), 1);
    EXPECT_EQ(std::string(PeekStatus()), Entry(i));
    PopStatus();
    EXPECT_EQ(StatusLog.readIndex, StatusLog.writeIndex);
  }
  EXPECT_EQ(StatusLog.writeIndex, 1);
  EXPECT_EQ(HasPendingStatus(), 0);
}

TEST_F(StatusLogRing, ResetDropsPendingEntriesAndTheNextOneGoesToSlot0) {
  for (int i = 0; i < 5; ++i) AppendStatusText(Entry(i).c_str());
  PopStatus();
  PopStatus();  // three left, read index 2, write index 5
  ResetStatusLog();
  EXPECT_EQ(HasPendingStatus(), 0);
  EXPECT_EQ(StatusLog.writeIndex, 0);
  EXPECT_EQ(StatusLog.readIndex, 0);
  AppendStatusText("after reset");
  EXPECT_STREQ(StatusLog.slots[0], "after reset");
  EXPECT_EQ(DrainAll(), std::vector<std::string>{"after reset"});
}

TEST_F(StatusLogRing, AFullRingDropsTheNewEntryAndKeepsEveryEntryNotYetShown) {
  // Wrapped first, so the full ring straddles the end of the slots.
  for (int i = 0; i < 7; ++i) AppendStatusText("shown");
  DrainAll();
  std::vector<std::string> appended;
  // Seven entries have already gone through, so these thirty fill slots 7 to 29 and then 0 to 6.
  // writeIndex ends at 7 again, on the oldest entry still waiting.
  for (int i = 0; i < kStatusSlots; ++i) {
    appended.push_back(Entry(i));
    AppendStatusText(appended.back().c_str());
  }
  // A copy of the whole record, slots included. The next two calls try both ways in, by text and
  // by string number; one that wrote before checking for room would spoil slot 7.
  const StatusLogRecord before = StatusLog;
  AppendStatusText("one too many");
  AppendStatus(IDS_COMPLETE);
  EXPECT_EQ(StatusLog.pendingCount, kStatusSlots);
  EXPECT_EQ(StatusLog.writeIndex, before.writeIndex);
  EXPECT_EQ(StatusLog.readIndex, before.readIndex);
  EXPECT_EQ(0, std::memcmp(StatusLog.slots, before.slots, sizeof(before.slots)));
  EXPECT_EQ(DrainAll(), appended);
  // Room again once the drain has taken entries.
  AppendStatusText("room again");
  EXPECT_EQ(DrainAll(), std::vector<std::string>{"room again"});
}

struct LengthCase {
  std::size_t length;
  bool stored;
};

// Joins the ring's reset with a parameter, so each length runs as a test of its own on an empty
// ring.
class StatusLogLength : public StatusLogRing, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(StatusLogLength, TextsUpTo199BytesAreStoredWholeLongerOnesAreDropped) {
  AppendStatusText("before");
  // "before" takes slot 0, so the tested text is due in slot 1 and the marked slot is 2. A text of
  // 199 bytes needs 200 with its terminating zero.
  const int slot = StatusLog.writeIndex;
  // Marks the slot after the one in use, to see that nothing spills over.
  std::memset(StatusLog.slots[slot + 1], '#', kStatusSlotBytes);
  const std::string text(GetParam().length, 'x');
  AppendStatusText(text.c_str());
  std::vector<std::string> want{"before"};
  if (GetParam().stored) want.push_back(text);
  EXPECT_EQ(DrainAll(), want);
  // Checked before "after" is appended, because that entry goes into this very slot when the
  // tested text was stored.
  for (int i = 0; i < kStatusSlotBytes; ++i) {
    ASSERT_EQ(StatusLog.slots[slot + 1][i], '#') << "byte " << i << " of the next slot";
  }
  // The ring goes on as before.
  AppendStatusText("after");
  EXPECT_EQ(DrainAll(), std::vector<std::string>{"after"});
}

INSTANTIATE_TEST_SUITE_P(Lengths, StatusLogLength,
                         ::testing::Values(LengthCase{0, true}, LengthCase{106, true},
                                           LengthCase{199, true}, LengthCase{200, false},
                                           LengthCase{1000, false}),
                         [](const auto& row) {
                           return "Bytes" + std::to_string(row.param.length);
                         });

TEST_F(StatusLogRing, AppendStatusLoadsTheTextInTheUsersLanguage) {
  AppendStatus(IDS_COMPLETE);
  AppendStatus(IDS_LINE_END);
  AppendStatus(IDS_DISC_PRESENT);
  SetUiLanguage(UiLanguage::Japanese);
  AppendStatus(IDS_COMPLETE);
  const std::string japaneseComplete = LoadText(IDS_COMPLETE);
  // English is back before the drain, yet the last entry still comes out in Japanese: the text is
  // loaded when it is appended, not when it is shown.
  SetUiLanguage(UiLanguage::English);
  ASSERT_FALSE(japaneseComplete.empty());
  ASSERT_NE(japaneseComplete, "complete");
  EXPECT_EQ(DrainAll(), (std::vector<std::string>{"complete", "\r\n", LoadText(IDS_DISC_PRESENT),
                                                  japaneseComplete}));
}

TEST_F(StatusLogRing, ANumberWithoutTextGivesAnEmptyEntry) {
  AppendStatusText("stale bytes");
  DrainAll();
  ResetStatusLog();  // slot 0 still holds "stale bytes"
  ASSERT_TRUE(LoadText(9999).empty());
  // The append has to store an empty text over the old bytes. If it only moved the counters, the
  // drain would return "stale bytes".
  AppendStatus(9999);
  EXPECT_EQ(HasPendingStatus(), 1);
  EXPECT_EQ(DrainAll(), std::vector<std::string>{""});
}

// The drain as the dialog's timer performs it, on the headless window.
class StatusLogDrain : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    StartWith(model::DefaultImage());
    // Posted messages are handled first, so whatever they add to the ring or the box is wiped by
    // the two steps that follow.
    window->HandleAllPosted();
    ResetStatusLog();
    window->SetText(IDC_STATUS_LOG, "");
  }
  std::string Box() const { return window->Text(IDC_STATUS_LOG); }
};

// The timer ticks every 2 ms while entries wait, and not at all while the log
// is empty: an idle dialog must not wake the program a hundred times a second.
TEST_F(StatusLogDrain, TheTimerRunsEveryTwoMillisecondsOnlyWhileEntriesWait) {
  EXPECT_FALSE(window->TimerRunning());
  AppendStatusText("one");
  AppendStatusText("two");
  EXPECT_TRUE(window->TimerRunning());
  EXPECT_EQ(window->TimerPeriodMs(), 2u);
  // This tick takes "one" and leaves the timer running for "two"; the next one empties the ring,
  // and the timer stops.
  window->TimerTick();
  EXPECT_TRUE(window->TimerRunning());
  window->TimerTick();
  EXPECT_FALSE(window->TimerRunning());
  EXPECT_EQ(Box(), "onetwo");
}

TEST_F(StatusLogDrain, EachTickMovesOneEntryToTheEndOfTheBoxOldestFirst) {
  window->SetText(IDC_STATUS_LOG, "already shown|");
  AppendStatusText("one");
  AppendStatus(IDS_LINE_END);
  AppendStatusText("two");
  AppendStatus(IDS_COMPLETE);
  const std::vector<std::string> after = {"already shown|one", "already shown|one\r\n",
                                          "already shown|one\r\ntwo",
                                          "already shown|one\r\ntwocomplete"};
  for (const std::string& want : after) {
    window->TimerTick();
    EXPECT_EQ(Box(), want);
  }
  EXPECT_EQ(HasPendingStatus(), 0);
}

TEST_F(StatusLogDrain, ATickWithNothingPendingChangesNothing) {
  window->SetText(IDC_STATUS_LOG, "text");
  // The append count shows what the text cannot: appending an empty string would still leave
  // "text" in the box.
  const int appends = window->LogAppendCount();
  const StatusLogRecord before = StatusLog;
  window->TimerTick();
  window->TimerTick();
  EXPECT_EQ(Box(), "text");
  EXPECT_EQ(window->LogAppendCount(), appends);
  EXPECT_EQ(StatusLog.writeIndex, before.writeIndex);
  EXPECT_EQ(StatusLog.readIndex, before.readIndex);
  EXPECT_EQ(StatusLog.pendingCount, before.pendingCount);
}

TEST_F(StatusLogDrain, AnEmptyEntryShowsNothingButTakesOneTick) {
  AppendStatus(9999);
  AppendStatusText("next");
  window->TimerTick();
  EXPECT_EQ(Box(), "");
  EXPECT_EQ(HasPendingStatus(), 1);
  window->TimerTick();
  EXPECT_EQ(Box(), "next");
}

TEST_F(StatusLogDrain, EntriesAppendedAcrossTheEndOfTheRingAreShownInOrder) {
  std::string want;
  // A round of 25 stays below the 30 slots, so nothing is dropped. The write index ends at 25,
  // then 50 % 30 = 20, then 45 % 30 = 15, so the second and third rounds both run over the end of
  // the ring.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 25; ++i) {
      const std::string text = Entry(round * 25 + i) + ";";
      AppendStatusText(text.c_str());
      want += text;
    }
    while (HasPendingStatus() == 1) window->TimerTick();
  }
  EXPECT_EQ(Box(), want);
  EXPECT_EQ(StatusLog.writeIndex, 75 % kStatusSlots);
}

TEST_F(StatusLogDrain, ResetLeavesWhatTheBoxShows) {
  AppendStatusText("shown");
  AppendStatusText("dropped");
  window->TimerTick();
  // Reset empties only the queue. The tick after it finds nothing to move, so "dropped" never
  // reaches the box.
  ResetStatusLog();
  window->TimerTick();
  EXPECT_EQ(Box(), "shown");
}

}  // namespace
