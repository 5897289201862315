// Slot 0 read while it loads: a reader waits for the row it needs, and only for that; the end of
// the load releases every reader; whatever needs the whole slot settles on the run's thread and
// waits for the end elsewhere.
#include "image/slot_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/prog_exit.h"

namespace {

std::atomic<int> g_settled{0};

void settle() {
  g_settled.fetch_add(1);
  slotstreamstop();
}

class SlotStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    g_settled = 0;
    slotstreamstart();
    progsetsettle(settle);
  }
  void TearDown() override {
    progsetsettle(nullptr);
    slotstreamstop();
  }
};

TEST_F(SlotStreamTest, AReaderReturnsOnlyOnceItsRowIsIn) {
  constexpr int32_t kRows = 400;
  std::vector<int32_t> seen(kRows, -1);
  std::vector<std::thread> readers;
  for (int32_t y : {0, 1, 57, 200, 399}) {
    readers.emplace_back([y, &seen] {
      slotwaitrow(0, y);
      seen[static_cast<size_t>(y)] = g_slotstream.Rows.load();
    });
  }
  // The readers are given the time to reach their wait before any row comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int32_t r = 1; r <= kRows; ++r) slotstreamrows(r, kRows);
  for (std::thread& t : readers) t.join();
  for (int32_t y : {0, 1, 57, 200, 399}) EXPECT_GT(seen[static_cast<size_t>(y)], y) << y;
  // Other slots never wait.
  slotwaitrow(3, 1000000);
}

TEST_F(SlotStreamTest, TheEndReleasesReadersOfRowsThatNeverCame) {
  slotstreamrows(5, 100);
  std::atomic<bool> back{false};
  std::thread reader([&back] {
    slotwaitrow(0, 80);
    back = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(back.load());
  slotstreamended();
  reader.join();
  EXPECT_TRUE(back.load());
  EXPECT_FALSE(slotstreamwaitrows(6));
  EXPECT_TRUE(slotstreamwaitrows(5));
}

TEST_F(SlotStreamTest, WholeSlotUsersSettleOnTheRunsThreadAndWaitElsewhere) {
  std::atomic<bool> back{false};
  std::thread other([&back] {
    slotwaitwhole();
    back = true;
  });
  slotstreamended();
  other.join();
  EXPECT_TRUE(back.load());
  EXPECT_EQ(g_settled.load(), 0);  // only the run's thread settles
  slotwaitwhole();
  EXPECT_EQ(g_settled.load(), 1);
  EXPECT_FALSE(slotstreaming());
  slotwaitwhole();  // nothing left to settle
  EXPECT_EQ(g_settled.load(), 1);
}

}  // namespace
