#include "confirm/confirm_windows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/utf8.h"
#include "confirm/platform.h"
#include "win32/system_error.h"

namespace quillory::confirm {
namespace {

// Records the one MessageBoxW call and answers as told; a result of 0 sets the last error.
struct FakeUser32 {
  int answer = IDOK;
  DWORD last_error = 0;
  int calls = 0;
  HWND owner = reinterpret_cast<HWND>(1);
  std::wstring text, caption;
  UINT type = 0;

  win32::User32 Table() {
    return {.MessageBoxW = [this](HWND o, const wchar_t* t, const wchar_t* c, UINT ty) {
      ++calls;
      owner = o;
      text = t;
      caption = c;
      type = ty;
      if (answer == 0) SetLastError(last_error);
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
  const struct {
    int answer;
    DWORD last_error;
    std::optional<bool> approved;  // nullopt: an error is expected
  } cases[] = {
      {IDOK, 0, true},
      {IDCANCEL, 0, false},
      {IDNO, 0, false},
      {0, ERROR_NOT_ENOUGH_MEMORY, std::nullopt},
      {0, ERROR_PROC_NOT_FOUND, std::nullopt},  // how a missing MessageBoxW answers
  };
  for (const auto& c : cases) {
    FakeUser32 fake;
    fake.answer = c.answer;
    fake.last_error = c.last_error;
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
    EXPECT_EQ(r.error().Code(), win32::ErrorCode(c.last_error));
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
