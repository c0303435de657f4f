// The flock-based lock: exclusion between open files of one process and
// across processes, the bounded wait on a virtual clock, creating the file.
#include "platform/linux/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "tests/unit/linux/temp_tree.h"

namespace {

using linux_test::TempTree;

// Time moves only when the lock under test sleeps, so a wait of ten seconds costs no real time and
// each step it took can be read back from sleeps afterwards.
class VirtualClock final : public LockClock {
 public:
  std::uint64_t NowMs() override { return now; }
  void SleepMs(std::uint32_t ms) override {
    sleeps.push_back(ms);
    now += ms;
    // The hook runs after the sleep has been recorded and the time moved on, so a hook that looks
    // at sleeps.size() counts the current sleep too.
    if (onSleep) onSleep();
  }
  std::uint32_t Slept() const { return std::accumulate(sleeps.begin(), sleeps.end(), 0u); }

  std::uint64_t now = 1000;
  std::vector<std::uint32_t> sleeps;
  std::function<void()> onSleep;
};

class FileLockTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tree.ok());
    tree.Write("sg0", "");
  }
  std::string Node() const { return tree.Path("sg0"); }
  TempTree tree;
  VirtualClock clock;
};

TEST_F(FileLockTest, SecondLockWaitsOutWhileTheFirstHoldsAndGetsItAfterRelease) {
  FileLock first(Node());
  // Two objects on one path exclude each other even inside one process, because flock ties the
  // lock to the open file and not to the process.
  FileLock second(Node(), false, clock);
  ASSERT_TRUE(first.Acquire(0));
  EXPECT_TRUE(first.held());
  EXPECT_FALSE(second.Acquire(100));
  EXPECT_FALSE(second.held());
  EXPECT_EQ(clock.Slept(), 100u);
  first.Release();
  EXPECT_FALSE(first.held());
  EXPECT_TRUE(second.Acquire(0));
  EXPECT_TRUE(second.held());
  EXPECT_FALSE(first.Acquire(0));
}

class FileLockWait : public FileLockTest, public testing::WithParamInterface<std::uint32_t> {};

TEST_P(FileLockWait, WaitsExactlyAsLongAsAllowedInShortSteps) {
  const std::uint32_t waitMs = GetParam();
  FileLock holder(Node());
  ASSERT_TRUE(holder.Acquire(0));
  FileLock waiter(Node(), false, clock);
  EXPECT_FALSE(waiter.Acquire(waitMs));
  EXPECT_EQ(clock.Slept(), waitMs);
  // Division rounded up: a wait of kPollMs + 1 gives 2 * kPollMs / kPollMs = 2, one full step and
  // one of 1 ms. A wait of 0 gives no step at all, so the lock is tried without sleeping.
  EXPECT_EQ(clock.sleeps.size(), (waitMs + FileLock::kPollMs - 1) / FileLock::kPollMs);
  for (std::uint32_t ms : clock.sleeps) {
    EXPECT_GT(ms, 0u);
    EXPECT_LE(ms, FileLock::kPollMs);
  }
}

INSTANTIATE_TEST_SUITE_P(Waits, FileLockWait,
                         testing::Values(0u, 1u, FileLock::kPollMs, FileLock::kPollMs + 1, 95u,
                                         1000u));

TEST_F(FileLockTest, WaitEndsAsSoonAsTheHolderLetsGo) {
  FileLock holder(Node());
  ASSERT_TRUE(holder.Acquire(0));
  clock.onSleep = [&] {
    // The release falls inside the third sleep, so the try that follows it succeeds and no fourth
    // sleep is recorded, although most of the 10000 ms are left.
    if (clock.sleeps.size() == 3) holder.Release();
  };
  FileLock waiter(Node(), false, clock);
  EXPECT_TRUE(waiter.Acquire(10000));
  EXPECT_EQ(clock.sleeps.size(), 3u);
}

TEST_F(FileLockTest, FreeLockIsTakenWithoutWaiting) {
  FileLock lock(Node(), false, clock);
  EXPECT_TRUE(lock.Acquire(5000));
  EXPECT_TRUE(lock.Acquire(5000));  // already held
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(FileLockTest, EndOfTheObjectReleases) {
  {
    FileLock first(Node());
    ASSERT_TRUE(first.Acquire(0));
    // Destroyed before first, as locals go in reverse order. Its failed try must leave nothing
    // behind that would keep third out.
    FileLock second(Node());
    EXPECT_FALSE(second.Acquire(0));
  }
  FileLock third(Node());
  EXPECT_TRUE(third.Acquire(0));
}

TEST_F(FileLockTest, RealClockWaitsAndGivesUp) {
  FileLock holder(Node());
  ASSERT_TRUE(holder.Acquire(0));
  FileLock waiter(Node());
  EXPECT_FALSE(waiter.Acquire(2 * FileLock::kPollMs));
}

TEST_F(FileLockTest, MissingFileIsCreatedOnlyWhenAsked) {
  const std::string path = tree.Path("locks/missing.lock");
  tree.Directory("locks");
  FileLock plain(path, false, clock);
  // A file that cannot be opened is a failure at once, not a reason to wait: no sleep is recorded
  // although 1000 ms were allowed.
  EXPECT_FALSE(plain.Acquire(1000));
  EXPECT_TRUE(clock.sleeps.empty());

  // The umask belongs to the whole process, so it is put back before the assertions; one that
  // fails returns early and would leave it set for later tests. The mask 027 takes group write and
  // all rights of others, which turns 0666 into 0640.
  const mode_t previous = ::umask(027);
  FileLock creating(path, true, clock);
  const bool held = creating.Acquire(0);
  ::umask(previous);
  ASSERT_TRUE(held);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_FALSE(plain.Acquire(0));  // and it is a lock like any other
  creating.Release();
  // The object that failed while the file was missing works once the file is there, so an early
  // failure does not stick to it.
  EXPECT_TRUE(plain.Acquire(0));
}

TEST_F(FileLockTest, ExistingFileKeepsItsModeWhenCreateIsAsked) {
  ASSERT_EQ(::chmod(Node().c_str(), 0600), 0);
  FileLock lock(Node(), true);
  ASSERT_TRUE(lock.Acquire(0));
  struct stat info {};
  ASSERT_EQ(::stat(Node().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// ---- Across processes ----

// Runs `body` in a child process; its result is the child's exit status.
pid_t Spawn(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  // _exit ends the child here, without running exit handlers or flushing the stdio buffers copied
  // from the parent, and keeps it from returning into the test runner.
  if (pid == 0) ::_exit(body());
  return pid;
}

int ExitStatus(pid_t pid) {
  int status = 0;
  // An exit status lies between 0 and 255, so -1 cannot be mistaken for one; a child killed by a
  // signal ends up here as well.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(FileLockTest, ALockHeldByAnotherProcessExcludesThisOne) {
  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const std::string node = Node();
  const pid_t child = Spawn([&] {
    FileLock lock(node);
    // The child reports its own result, so that the parent can tell a lock that was never taken
    // from one that failed to exclude.
    char byte = lock.Acquire(0) ? 'H' : 'F';
    if (::write(ready[1], &byte, 1) != 1) return 2;
    if (::read(go[0], &byte, 1) != 1) return 3;
    lock.Release();
    return 0;
  });
  ASSERT_GT(child, 0);
  char byte = 0;
  // Blocks until the child has tried the lock. The child then keeps it until the byte on go
  // arrives, so the parent's failing try below cannot come too early or too late.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'H');
  FileLock mine(Node());
  EXPECT_FALSE(mine.Acquire(0));
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  // Waiting for the child's end before the next try makes sure that the lock has been released by
  // then.
  EXPECT_EQ(ExitStatus(child), 0);
  EXPECT_TRUE(mine.Acquire(0));
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

TEST_F(FileLockTest, ALockHeldHereExcludesAnotherProcess) {
  const std::string node = Node();
  auto tryInChild = [&] {
    return ExitStatus(Spawn([&] {
      // Built after the fork, so the child opens the file for itself and competes with the parent
      // instead of sharing its open file.
      FileLock lock(node);
      return lock.Acquire(0) ? 10 : 20;
    }));
  };
  FileLock mine(Node());
  ASSERT_TRUE(mine.Acquire(0));
  EXPECT_EQ(tryInChild(), 20);
  mine.Release();
  EXPECT_EQ(tryInChild(), 10);
}

}  // namespace
