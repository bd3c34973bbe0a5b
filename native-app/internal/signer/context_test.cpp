#include "signer/context.h"

#include <gtest/gtest.h>

namespace quillory::signer {
namespace {

TEST(SignerContext, ValuesAreSeparateAndAbsentOnesEmpty) {
  const base::Context bg = base::Context::Background();
  EXPECT_EQ(documentHintFromContext(bg), "");
  EXPECT_EQ(originFromContext(bg), "");
  EXPECT_FALSE(skipConfirmFromContext(bg));

  const base::Context with_origin = WithOrigin(bg, "https://a");
  EXPECT_EQ(originFromContext(with_origin), "https://a");
  EXPECT_EQ(documentHintFromContext(with_origin), "");

  const base::Context both = WithSkipConfirm(WithDocumentHint(with_origin, "doc.pdf"));
  EXPECT_EQ(documentHintFromContext(both), "doc.pdf");
  EXPECT_EQ(originFromContext(both), "https://a");
  EXPECT_TRUE(skipConfirmFromContext(both));
  EXPECT_FALSE(skipConfirmFromContext(with_origin));

  // A foreign key with a value of another type does not collide.
  static const int foreign = 0;
  EXPECT_EQ(documentHintFromContext(bg.WithValue(&foreign, 42)), "");
}

}  // namespace
}  // namespace quillory::signer
