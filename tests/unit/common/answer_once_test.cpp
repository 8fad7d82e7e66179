#include "common/answer_once.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zv {
namespace {

struct Heard {
  std::vector<std::string> answers;
  AnswerOnce<std::string> owner() {
    return AnswerOnce<std::string>([this](std::string a) { answers.push_back(std::move(a)); },
                                   "dropped");
  }
};

TEST(AnswerOnce, AnswersOnceAndIgnoresTheRest) {
  Heard heard;
  {
    auto reply = heard.owner();
    EXPECT_TRUE(reply.owed());
    EXPECT_TRUE(reply.answer("first"));
    EXPECT_FALSE(reply.owed());
    EXPECT_FALSE(reply.answer("second"));
  }
  EXPECT_EQ(heard.answers, std::vector<std::string>{"first"});
}

TEST(AnswerOnce, ADroppedReplyAnswersWithItsFallback) {
  Heard heard;
  { auto reply = heard.owner(); }
  EXPECT_EQ(heard.answers, std::vector<std::string>{"dropped"});
}

TEST(AnswerOnce, MovingHandsTheAnswerOver) {
  Heard heard;
  {
    auto reply = heard.owner();
    auto moved = std::move(reply);
    EXPECT_FALSE(reply.owed());  // NOLINT(bugprone-use-after-move): the point of the test
    EXPECT_FALSE(reply.answer("from the old owner"));
    EXPECT_TRUE(moved.owed());
  }
  EXPECT_EQ(heard.answers, std::vector<std::string>{"dropped"});

  // An owner given another answer first gives up the one it owed.
  Heard first, second;
  {
    auto reply = first.owner();
    reply = second.owner();
    EXPECT_EQ(first.answers, std::vector<std::string>{"dropped"});
    reply.answer("done");
  }
  EXPECT_EQ(second.answers, std::vector<std::string>{"done"});
}

TEST(AnswerOnce, WorkThatIsThrownAwayStillAnswers) {
  // As when the program ends with a command's work still queued: the work
  // owned the reply, and destroying it answers on the thread that does so.
  Heard heard;
  auto work = std::make_shared<AnswerOnce<std::string>>(heard.owner());
  std::thread([work = std::move(work)]() mutable { work.reset(); }).join();
  EXPECT_EQ(heard.answers, std::vector<std::string>{"dropped"});
}

}  // namespace
}  // namespace zv
