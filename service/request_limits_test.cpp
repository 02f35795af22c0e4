#include "service/request_limits.h"

#include <gtest/gtest.h>

#include <vector>

namespace service {
namespace {

// A step: the user takes a place (expecting it given or refused with words
// that say whose limit it was), or gives one back.
struct Step {
  enum { kAdmit, kRelease } what;
  uid_t user;
  const char* refused;  // nullptr: given
};

TEST(RequestLimits, HoldsAFewPerUserAndABoundedNumberInAll) {
  const std::vector<Step> steps = {
      {Step::kAdmit, 1000, nullptr},
      {Step::kAdmit, 1000, nullptr},
      {Step::kAdmit, 1000, "for one user"},  // user 1000 is full
      {Step::kAdmit, 1001, nullptr},         // another user is not held up
      {Step::kAdmit, 1002, nullptr},
      {Step::kAdmit, 1003, "at once"},       // all are full
      {Step::kAdmit, 1000, "for one user"},  // the user's own limit is said first
      {Step::kRelease, 1001, nullptr},
      {Step::kAdmit, 1003, nullptr},         // a place given back is free for anyone
      {Step::kRelease, 1000, nullptr},
      {Step::kAdmit, 1000, nullptr},
      {Step::kRelease, 4242, nullptr},       // a user holding nothing frees nothing
      {Step::kAdmit, 1004, "at once"},
  };
  RequestLimits limits(Limits{2, 4});
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (step.what == Step::kRelease) {
      limits.Release(step.user);
      continue;
    }
    const auto refusal = limits.Admit(step.user);
    if (step.refused == nullptr) {
      EXPECT_FALSE(refusal) << "step " << i << ": " << refusal.value_or("");
    } else {
      ASSERT_TRUE(refusal) << "step " << i;
      EXPECT_NE(refusal->find(step.refused), std::string::npos) << "step " << i << ": " << *refusal;
    }
  }
  EXPECT_EQ(limits.Held(), 4u);
}

}  // namespace
}  // namespace service
