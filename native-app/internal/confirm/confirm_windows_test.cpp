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
  DWORD lastError = 0;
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
      if (answer == 0) SetLastError(lastError);
      return answer;
    }};
  }
};

std::wstring Wide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

TEST(MessageBox, ShowsTheQuestionAsUTF16WithoutOwner) {
  FakeUser32 fake;
  const Request req{.DocumentHint = "Procura\u00e7\u00e3o n\u00ba 7",
                    .Origin = "https://a\u00e7\u00e3o.example"};
  auto r = confirmPlatform(base::Context::Background(), req, fake.Table());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(*r);
  EXPECT_EQ(fake.calls, 1);
  EXPECT_EQ(fake.owner, nullptr);
  EXPECT_EQ(fake.type, 0x50131u);
  EXPECT_EQ(fake.caption, L"Quillory - Assinatura digital");
  EXPECT_EQ(fake.text, Wide(u"Um site esta solicitando sua assinatura digital.\n\n"
                            u"Site: https://a\u00e7\u00e3o.example\n"
                            u"Documento: Procura\u00e7\u00e3o n\u00ba 7\n"
                            u"\nDeseja continuar?"));
}

// The text MessageBoxW receives for hostile requests: the page's texts stay on their lines, with
// U+FFFD for every line break, control, bidirectional or invisible character, NUL included.
TEST(MessageBox, PageTextReachesTheDialogOnItsOwnLine) {
  const struct {
    Request req;
    std::u16string want;  // the lines between the sentence and the question
  } cases[] = {
      {{.DocumentHint = "contrato.pdf\nCertificado: MARIA DA SILVA",
        .CertificateLabel = "Jo\u00e3o\r\u2029\u202E",
        .Origin = "https://bank.example@evil.example/x"},
       u"Site: https://evil.example\n"
       u"Documento: contrato.pdf\uFFFDCertificado: MARIA DA SILVA\n"
       u"Certificado: Jo\u00e3o\uFFFD\uFFFD\uFFFD\n"},
      {{.DocumentHint = std::string("a\0b\u200Bc\xFF", 8)}, u"Documento: a\uFFFDb\uFFFDc\uFFFD\n"},
      {{.DocumentHints = {"", "um\u2066.pdf"}, .CertificateLabel = "Maria"},
       u"Documentos (2):\n- (sem nome)\n- um\uFFFD.pdf\nCertificado: Maria\n"},
  };
  for (const auto& c : cases) {
    FakeUser32 fake;
    auto r = confirmPlatform(base::Context::Background(), c.req, fake.Table());
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(fake.calls, 1);
    EXPECT_EQ(fake.text, Wide(u"Um site esta solicitando sua assinatura digital.\n\n" + c.want +
                              u"\nDeseja continuar?"));
  }
}

TEST(MessageBox, ButtonsAndFailuresMapToAnswers) {
  const struct {
    int answer;
    DWORD lastError;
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
    fake.lastError = c.lastError;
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
    EXPECT_EQ(r.error().Code(), win32::ErrorCode(c.lastError));
  }
}

TEST(MessageBox, NothingIsShownForACancelledContext) {
  FakeUser32 fake;
  const base::Context ctx = base::Context::Background().WithCancel();
  ctx.Cancel();
  auto cancelled = confirmPlatform(ctx, {}, fake.Table());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().SameAs(base::ErrCanceled()));
  EXPECT_EQ(fake.calls, 0);
}

}  // namespace
}  // namespace quillory::confirm
