#include "core/common/vardohelper/vardo_helper.h"

#include <string>
#include <vector>

#include "base/bind.h"
#include "base/callback_helpers.h"
#include "base/memory/scoped_refptr.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "gtest/gtest.h"
#include "tests/core/common/util/manual_task_runner.h"

namespace im {
namespace common {
namespace {

using testing::ManualTaskRunner;

struct Answer {
  uint64_t task_id;
  int code;
  bool infos_null;
};

void Record(std::vector<Answer>* answers,
            uint64_t task_id,
            int code,
            const std::string& message,
            const std::vector<VardoFileInfo>* infos) {
  answers->push_back({task_id, code, infos == nullptr});
}

TEST(VardoHelperTest, LogUploadFailsOnceOnTheCallersSequence) {
  auto runner = imbase::MakeRefCounted<ManualTaskRunner>();
  imbase::SequencedTaskRunnerHandle handle(runner);
  std::vector<Answer> answers;
  VardoHelper::GetInstance()->UploadLogFile(
      "/nonexistent/pelix.zip", imbase::DoNothing(),
      imbase::BindOnce(&Record, &answers));
  VardoHelper::GetInstance()->UploadLogFile(
      "/nonexistent/pelix2.zip", imbase::DoNothing(),
      imbase::BindOnce(&Record, &answers));
  // Never inside the call.
  EXPECT_TRUE(answers.empty());
  runner->RunUntilIdle();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].task_id, 100000001u);
  EXPECT_EQ(answers[1].task_id, 100000002u);
  for (const Answer& answer : answers) {
    EXPECT_EQ(answer.code, VardoHelper::kErrUploadFailed);
    EXPECT_TRUE(answer.infos_null);
  }
  runner->RunFor(60000);
  EXPECT_EQ(answers.size(), 2u);
}

TEST(VardoHelperTest, RefusedPostStillAnswersOnce) {
  auto runner = imbase::MakeRefCounted<ManualTaskRunner>();
  runner->refuse = true;
  imbase::SequencedTaskRunnerHandle handle(runner);
  std::vector<Answer> answers;
  VardoHelper::GetInstance()->UploadLogFile(
      "/nonexistent/pelix.zip", imbase::DoNothing(),
      imbase::BindOnce(&Record, &answers));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].code, 0);
}

TEST(VardoHelperTest, WithoutASequenceAnswersAtOnce) {
  std::vector<Answer> answers;
  VardoHelper::GetInstance()->UploadLogFile(
      "/nonexistent/pelix.zip", imbase::DoNothing(),
      imbase::BindOnce(&Record, &answers));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].code, 0);
}

}  // namespace
}  // namespace common
}  // namespace im
