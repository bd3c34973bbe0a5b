#include <gtest/gtest.h>

#include "base/utf8.h"
#include "confirm/platform.h"

namespace quillory::confirm {
namespace {

constexpr char Head[] = "Um site esta solicitando sua assinatura digital.\n\n";
constexpr char Tail[] = "\nDeseja continuar?";
constexpr char R[] = "\uFFFD";

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(BuildMessage, LinesFollowTheRequest) {
  const struct {
    const char* name;
    Request req;
    std::string want;
  } cases[] = {
      {"single",
       {.DocumentHint = "Contrato 42.pdf",
        .CertificateLabel = "Maria da Silva:12345678900",
        .Origin = "https://app.example.com"},
       "Um site esta solicitando sua assinatura digital.\n\n"
       "Site: https://app.example.com\n"
       "Documento: Contrato 42.pdf\n"
       "Certificado: Maria da Silva:12345678900\n"
       "\nDeseja continuar?"},
      {"batch",
       {.DocumentHints = {"a.pdf", "b.pdf", "c.pdf"},
        .CertificateLabel = "Maria da Silva",
        .Origin = "https://app.example.com"},
       "Um site esta solicitando sua assinatura digital.\n\n"
       "Site: https://app.example.com\n"
       "Documentos (3):\n- a.pdf\n- b.pdf\n- c.pdf\n"
       "Certificado: Maria da Silva\n"
       "\nDeseja continuar?"},
      {"all fields empty",
       {},
       "Um site esta solicitando sua assinatura digital.\n\n\nDeseja continuar?"},
      {"list wins over the single hint",
       {.DocumentHint = "ignored", .DocumentHints = {"x"}},
       std::string(Head) + "Documentos (1):\n- x\n" + Tail},
      {"items without a hint are named so",
       {.DocumentHints = {"", "y", ""}},
       std::string(Head) + "Documentos (3):\n- (sem nome)\n- y\n- (sem nome)\n" + Tail},
      {"label without origin or hint",
       {.CertificateLabel = "Joao"},
       std::string(Head) + "Certificado: Joao\n" + Tail},
      {"letters and symbols stay as they are",
       {.DocumentHint = "Procura\u00e7\u00e3o n\u00ba 7 <b>\"$(rm -rf ~)\"</b>\u00a0 ",
        .Origin = "http://localhost:8080"},
       std::string(Head) + "Site: http://localhost:8080\n" +
           "Documento: Procura\u00e7\u00e3o n\u00ba 7 <b>\"$(rm -rf ~)\"</b>\u00a0 \n" + Tail},
  };
  for (const auto& c : cases) EXPECT_EQ(buildMessage(c.req), c.want) << c.name;
}

// What a hostile page tries: every text from it stays on its own line, in its own order.
TEST(BuildMessage, PageTextCannotForgeLines) {
  const std::string a97 = Repeat("a", 97), c97 = Repeat("\u00e7", 97);
  const struct {
    const char* name;
    Request req;
    std::string want;  // the lines between the sentence and the question
  } cases[] = {
      {"forged certificate line",
       {.DocumentHint = "contrato.pdf\nCertificado: MARIA DA SILVA"},
       std::string("Documento: contrato.pdf") + R + "Certificado: MARIA DA SILVA\n"},
      {"line feeds push the question away",
       {.DocumentHint = "x" + std::string(60, '\n') + "y"},
       "Documento: x" + Repeat(R, 60) + "y\n"},
      {"carriage return alone", {.DocumentHint = "a\rb"}, std::string("Documento: a") + R + "b\n"},
      {"next line, line and paragraph separators",
       {.DocumentHint = "a\u0085b\u2028c\u2029d"},
       std::string("Documento: a") + R + "b" + R + "c" + R + "d\n"},
      {"right-to-left override",
       {.DocumentHint = "fdp.\u202Eexe"},
       std::string("Documento: fdp.") + R + "exe\n"},
      {"zero-width space between look-alikes",
       {.CertificateLabel = "MARIA\u200B DA SILVA"},
       std::string("Certificado: MARIA") + R + " DA SILVA\n"},
      {"NUL, tab, DEL and a C1 control",
       {.DocumentHint = std::string("a\0b\tc\x7F"
                                    "d\u009Be",
                                    10)},
       std::string("Documento: a") + R + "b" + R + "c" + R + "d" + R + "e\n"},
      {"bytes that are not UTF-8",
       {.DocumentHint = "a\xFF\xC3"},
       std::string("Documento: a") + R + R + "\n"},
      {"a hint of exactly 100 characters",
       {.DocumentHint = a97 + "bcd"},
       "Documento: " + a97 + "bcd\n"},
      {"a hint of 101 characters", {.DocumentHint = a97 + "bcde"}, "Documento: " + a97 + "...\n"},
      {"100 and 101 two-byte characters",
       {.DocumentHints = {c97 + "\u00e7\u00e7\u00e7", c97 + "\u00e7\u00e7\u00e7\u00e7"}},
       "Documentos (2):\n- " + c97 + "\u00e7\u00e7\u00e7\n- " + c97 + "...\n"},
      {"neutralised characters count towards the limit",
       {.CertificateLabel = a97 + "\n\n\n\n"},
       "Certificado: " + a97 + "...\n"},
      {"batch hints on one line each",
       {.DocumentHints = {"a\nCertificado: X", "\u2067b"}},
       std::string("Documentos (2):\n- a") + R + "Certificado: X\n- " + R + "b\n"},
      {"user information, path, query and fragment are not shown",
       {.Origin = "https://bank.example@evil.example/pay?to=x#top"},
       "Site: https://evil.example\n"},
      {"a port is shown",
       {.Origin = "https://app.example:8443/x"},
       "Site: https://app.example:8443\n"},
      {"an IPv6 host",
       {.Origin = "https://[2001:db8::1]:443/"},
       "Site: https://[2001:db8::1]:443\n"},
      {"the scheme as a browser writes it",
       {.Origin = "HTTPS://App.Example"},
       "Site: https://App.Example\n"},
      {"the site is never shortened",
       {.Origin = "https://" + Repeat("a", 200) + ".example"},
       "Site: https://" + Repeat("a", 200) + ".example\n"},
      {"an origin that does not parse is shown whole, on one line",
       {.Origin = "https://a\nb.example\u202E"},
       std::string("Site: https://a") + R + "b.example" + R + "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buildMessage(c.req), Head + c.want + Tail) << c.name;
  }
}

TEST(ShownText, EveryControlAndInvisibleCharacterIsReplaced) {
  const char32_t replaced[] = {0x00,   0x0A,   0x0D,   0x1F,   0x7F,   0x80,   0x85,
                               0x9F,   0x061C, 0x200B, 0x200C, 0x200D, 0x200E, 0x200F,
                               0x2028, 0x2029, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E,
                               0x2060, 0x2066, 0x2067, 0x2068, 0x2069, 0xFEFF};
  const char32_t kept[] = {0x20, 0x7E, 0xA0, 0xE7, 0x2010, 0x2027, 0x202F, 0x2070, 0xFFFD, 0x1F600};
  // The code point between "a" and "b".
  const auto between = [](char32_t r) {
    std::string s = "a";
    base::AppendUTF8(s, r);
    s += 'b';
    return s;
  };
  for (char32_t r : replaced) {
    EXPECT_EQ(shownText(between(r), ShownLimit), std::string("a") + R + "b")
        << std::hex << static_cast<unsigned>(r);
  }
  for (char32_t r : kept) {
    EXPECT_EQ(shownText(between(r), ShownLimit), between(r))
        << std::hex << static_cast<unsigned>(r);
  }
}

TEST(CheckNoNUL, RefusesAnEmbeddedNUL) {
  EXPECT_TRUE(checkNoNUL("texto comum\n"));
  EXPECT_FALSE(checkNoNUL(std::string("antes\0depois", 12)));
}

}  // namespace
}  // namespace quillory::confirm
