#include "confirm/confirm_windows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/utf8.h"
#include "confirm/platform.h"

namespace quillory::confirm {
namespace {

// Records the one MessageBoxW call and answers as told; a result of 0 sets the last error.
struct FakeUser32 {
  base::Result<int> answer = IDOK;
  DWORD last_error = 0;
  int calls = 0;
  HWND owner = reinterpret_cast<HWND>(1);
  std::wstring text, caption;
  UINT type = 0;

  user32Functions Table() {
    return {.messageBox = [this](HWND o, const wchar_t* t, const wchar_t* c,
                                 UINT ty) -> base::Result<int> {
      ++calls;
      owner = o;
      text = t;
      caption = c;
      type = ty;
      if (answer && *answer == 0) SetLastError(last_error);
      return answer;
    }};
  }
};

std::wstring Wide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

TEST(MessageBox, ShowsTheQuestionAsUTF16WithoutOwner) {
  FakeUser32 fake;
  const Request req{.DocumentHint = "Procuração nº 7\nanexo", .Origin = "https://ação.example"};
  auto r = confirmPlatform(base::Context::Background(), req, fake.Table());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(*r);
  EXPECT_EQ(fake.calls, 1);
  EXPECT_EQ(fake.owner, nullptr);
  EXPECT_EQ(fake.type, 0x50131u);
  EXPECT_EQ(fake.caption, L"Quillory - Assinatura digital");
  EXPECT_EQ(fake.text, Wide(u"Um site esta solicitando sua assinatura digital.\n\n"
                            u"Site: https://a\u00e7\u00e3o.example\n"
                            u"Documento: Procura\u00e7\u00e3o n\u00ba 7\nanexo\n"
                            u"\nDeseja continuar?"));
}

TEST(MessageBox, ButtonsAndFailuresMapToAnswers) {
  const base::Error unresolved = base::Error::New("win32: user32.dll has no function MessageBoxW");
  const struct {
    base::Result<int> answer;
    std::optional<bool> approved;  // nullopt: an error is expected
  } cases[] = {
      {IDOK, true},
      {IDCANCEL, false},
      {IDNO, false},
      {0, std::nullopt},
      {base::Fail(unresolved), std::nullopt},
  };
  for (const auto& c : cases) {
    FakeUser32 fake;
    fake.answer = c.answer;
    fake.last_error = ERROR_NOT_ENOUGH_MEMORY;
    auto r = confirmPlatform(base::Context::Background(), {}, fake.Table());
    if (c.approved) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, *c.approved);
      continue;
    }
    ASSERT_FALSE(r);
    const std::string& text = r.error().Text();
    EXPECT_TRUE(text.starts_with("confirm: MessageBoxW: ")) << text;
    EXPECT_GT(text.size(), std::string("confirm: MessageBoxW: ").size());
    if (!c.answer) {
      EXPECT_TRUE(r.error().Is(unresolved));
    }
  }
}

TEST(MessageBox, NothingIsShownForANulOrACancelledContext) {
  FakeUser32 fake;
  auto nul = confirmPlatform(base::Context::Background(),
                             {.CertificateLabel = std::string("a\0b", 3)}, fake.Table());
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().Text(), "confirm: encode message: text contains a NUL character");

  const base::Context ctx = base::Context::Background().WithCancel();
  ctx.Cancel();
  auto cancelled = confirmPlatform(ctx, {}, fake.Table());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().SameAs(base::ErrCanceled()));
  EXPECT_EQ(fake.calls, 0);
}

}  // namespace
}  // namespace quillory::confirm
