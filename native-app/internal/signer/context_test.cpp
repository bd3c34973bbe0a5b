#include "signer/context.h"

#include <gtest/gtest.h>

namespace quillory::signer {
namespace {

TEST(SignerContext, ValuesAreSeparateAndAbsentOnesEmpty) {
  const base::Context bg = base::Context::Background();
  EXPECT_EQ(documentHintFromContext(bg), "");
  EXPECT_EQ(originFromContext(bg), "");
  EXPECT_FALSE(skipConfirmFromContext(bg));

  const base::Context withOrigin = WithOrigin(bg, "https://a");
  EXPECT_EQ(originFromContext(withOrigin), "https://a");
  EXPECT_EQ(documentHintFromContext(withOrigin), "");

  const base::Context both = WithSkipConfirm(WithDocumentHint(withOrigin, "doc.pdf"));
  EXPECT_EQ(documentHintFromContext(both), "doc.pdf");
  EXPECT_EQ(originFromContext(both), "https://a");
  EXPECT_TRUE(skipConfirmFromContext(both));
  EXPECT_FALSE(skipConfirmFromContext(withOrigin));

  // A foreign key with a value of another type does not collide.
  static const int foreign = 0;
  EXPECT_EQ(documentHintFromContext(bg.WithValue(&foreign, 42)), "");
}

}  // namespace
}  // namespace quillory::signer
