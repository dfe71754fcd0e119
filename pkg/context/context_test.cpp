#include "pkg/context/context.h"

#include <gtest/gtest.h>

namespace att {
namespace {

const ContextKey kUser{"user"};
const ContextKey kOtherUser{"user"};  // same name, different key

TEST(Context, ValuesAreFoundByKeyIdentity) {
  auto base = Context::Background();
  auto c = Context::WithValue(base, &kUser, std::make_shared<const int>(7));
  ASSERT_NE(c->ValueAs<int>(&kUser), nullptr);
  EXPECT_EQ(*c->ValueAs<int>(&kUser), 7);
  EXPECT_EQ(c->Value(&kOtherUser), nullptr);
  EXPECT_EQ(base->Value(&kUser), nullptr);
}

TEST(Context, CancellingAParentCancelsChildrenAndRunsCallbacksOnce) {
  std::function<void()> cancel;
  auto parent = Context::WithCancel(Context::Background(), &cancel);
  std::function<void()> child_cancel;
  auto child = Context::WithCancel(Context::WithValue(parent, &kUser, nullptr), &child_cancel);
  int runs = 0;
  child->OnDone([&] { ++runs; });
  EXPECT_FALSE(child->Done());
  cancel();
  cancel();
  EXPECT_TRUE(parent->Done());
  EXPECT_TRUE(child->Done());
  EXPECT_EQ(runs, 1);
  int late = 0;
  child->OnDone([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(Context, CancellingAChildLeavesTheParent) {
  std::function<void()> cancel;
  auto parent = Context::WithCancel(Context::Background(), &cancel);
  std::function<void()> child_cancel;
  auto child = Context::WithCancel(parent, &child_cancel);
  child_cancel();
  EXPECT_TRUE(child->Done());
  EXPECT_FALSE(parent->Done());
  EXPECT_FALSE(Context::Background()->Done());
}

}  // namespace
}  // namespace att
