/*
 * Checks when the lazy signer calls its factory: not at construction, once if it succeeds, and
 * again on each use while it fails.
 */
#include "lazy_signer.h"

#include <gtest/gtest.h>

#include "signer/mock.h"

namespace quillory::host {
namespace {

TEST(LazySigner, MakesTheSignerOnceOnFirstUse) {
  int made = 0;
  lazySigner lazy(
      [&]() -> base::Result<std::shared_ptr<signer::Signer>> {
        ++made;
        return signer::NewMemorySigner("Lazy");
      },
      [](const base::Error&) { FAIL() << "no failure expected"; });
  EXPECT_EQ(made, 0);
  auto list = lazy.List(base::Context::Background());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->front().ID, "memory-test-cert");
  auto sig = lazy.Sign(base::Context::Background(), "memory-test-cert", base::Bytes(32, 1),
                       signer::HashAlgorithm::SHA256);
  EXPECT_TRUE(sig);
  // An unknown certificate is the inner signer's own error. It comes back unchanged and does not
  // cause the signer to be made again, so the count stays at one.
  auto missing = lazy.Sign(base::Context::Background(), "other", base::Bytes(32, 1),
                           signer::HashAlgorithm::SHA256);
  EXPECT_TRUE(missing.error().SameAs(signer::ErrCertificateNotFound()));
  EXPECT_EQ(made, 1);
}

TEST(LazySigner, ReportsAFailedFactoryEveryTimeItIsTried) {
  const base::Error broken = base::Error::New("no entropy");
  std::vector<std::string> reported;
  // This callback returns instead of ending the process, so the error reaches the caller. Nothing
  // is kept after a failure: `List` and `Sign` each try the factory, giving two reports.
  lazySigner lazy(
      [&]() -> base::Result<std::shared_ptr<signer::Signer>> { return base::Fail(broken); },
      [&](const base::Error& e) { reported.push_back(e.Text()); });
  auto list = lazy.List(base::Context::Background());
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().SameAs(broken));
  EXPECT_FALSE(lazy.Sign(base::Context::Background(), "x", {}, signer::HashAlgorithm::SHA256));
  EXPECT_EQ(reported, (std::vector<std::string>{"no entropy", "no entropy"}));
}

}  // namespace
}  // namespace quillory::host
