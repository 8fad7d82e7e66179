// Compressing on several tasks at once gives one ordinary gzip stream whose
// text is the input, in order, whatever the blocks and the number of tasks.

#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include "backup/gzip_stream.hpp"
#include "backup/parallel_gzip.hpp"
#include "support/test_latch.hpp"

namespace zv::backup {
namespace {

struct Compressed {
  std::string bytes;  // what the sink was given, in order
  std::string text;   // the text it was told each piece stands for
};

Compressed compress(const std::vector<std::string>& blocks, unsigned workers) {
  Compressed out;
  auto gzip = ParallelGzip::start(1, workers, [&](std::string_view text, std::string_view bytes) -> Status {
    out.text += text;
    out.bytes += bytes;
    return {};
  });
  EXPECT_TRUE(gzip);
  for (const auto& block : blocks) EXPECT_TRUE(gzip->write(block, {}));
  EXPECT_TRUE(gzip->finish({}));
  return out;
}

std::string unzip(const std::string& bytes, bool& ended) {
  auto reader = GzipReader::create();
  std::string text;
  ended = reader->read(bytes, text) && reader->ended();
  return text;
}

TEST(ParallelGzip, GivesOneStreamOfTheTextInOrder) {
  std::mt19937 random(7);
  std::string noise(300000, '\0');
  for (char& c : noise) c = char(random());
  std::string rows;
  for (int i = 0; rows.size() < 3'000'000; ++i)
    rows += "INSERT INTO `t` VALUES (" + std::to_string(i) + ",'Sharma General Store');\n";
  const std::string tail_of_rows = rows.substr(rows.size() - 20000);

  struct Case {
    const char* what;
    std::vector<std::string> blocks;
  } cases[] = {
      {"nothing", {}},
      {"one small block", {"-- Dump completed\n"}},
      {"dump-like blocks of 1 MB", {rows.substr(0, 1 << 20), rows.substr(1 << 20, 1 << 20),
                                    rows.substr(2 << 20)}},
      {"blocks smaller than the window", {rows.substr(0, 1000), rows.substr(1000, 5000),
                                          rows.substr(6000, 40000), "x"}},
      {"bytes that do not compress", {noise.substr(0, 100000), noise.substr(100000)}},
  };
  for (unsigned workers : {1u, 4u}) {
    for (const auto& c : cases) {
      std::string text;
      for (const auto& b : c.blocks) text += b;
      const auto out = compress(c.blocks, workers);
      bool ended = false;
      EXPECT_EQ(unzip(out.bytes, ended), text) << c.what << ", " << workers;
      EXPECT_TRUE(ended) << c.what << ", " << workers;
      EXPECT_EQ(out.text, text) << c.what << ", " << workers;
    }
  }
  // A block that repeats the text before it refers back to it: each block
  // sees the one before as its dictionary.
  const auto repeated = compress({tail_of_rows, tail_of_rows}, 2);
  const auto once = compress({tail_of_rows}, 2);
  EXPECT_LT(repeated.bytes.size(), once.bytes.size() * 3 / 2);
}

TEST(ParallelGzip, AFailingSinkOrAStopEndsTheStreamWithItsReason) {
  const std::string block(1 << 20, 'a');
  {
    int pieces = 0;
    auto gzip = ParallelGzip::start(1, 3, [&](std::string_view, std::string_view) -> Status {
      if (++pieces == 3) return fail("The backup folder /media/usb is full; no backup was made.");
      return {};
    });
    ASSERT_TRUE(gzip);
    Status status;
    for (int i = 0; i < 50 && status; ++i) status = gzip->write(block, {});
    if (status) status = gzip->finish({});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "The backup folder /media/usb is full; no backup was made.");
  }
  {
    // The owner is stopped while the sink holds the first piece: a write
    // waiting for room gives up at once.
    test::Latch seen(1);
    std::stop_source stop;
    auto gzip = ParallelGzip::start(1, 2, [&](std::string_view, std::string_view) -> Status {
      stop.request_stop();
      (void)seen.wait();
      return {};
    });
    ASSERT_TRUE(gzip);
    Status status;
    for (int i = 0; i < 20 && status; ++i) status = gzip->write(block, stop.get_token());
    if (status) status = gzip->finish(stop.get_token());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "The backup was stopped: Zentavo is closing.");
    seen.count_down();
  }  // and its tasks end with it
}

}  // namespace
}  // namespace zv::backup
