#include <gtest/gtest.h>

#include "confirm/platform.h"

namespace quillory::confirm {
namespace {

TEST(BuildMessage, LinesFollowTheRequest) {
  const struct {
    const char* name;
    Request req;
    const char* want;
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
       {.DocumentHints = {"a.pdf", "b.pdf", "c.pdf"}, .Origin = "https://app.example.com"},
       "Um site esta solicitando sua assinatura digital.\n\n"
       "Site: https://app.example.com\n"
       "Documentos:\n- a.pdf\n- b.pdf\n- c.pdf\n"
       "\nDeseja continuar?"},
      {"all fields empty",
       {},
       "Um site esta solicitando sua assinatura digital.\n\n\nDeseja continuar?"},
      {"list wins over the single hint",
       {.DocumentHint = "ignored", .DocumentHints = {"x"}},
       "Um site esta solicitando sua assinatura digital.\n\nDocumentos:\n- x\n\nDeseja continuar?"},
      {"empty list elements are listed",
       {.DocumentHints = {"", "y"}},
       "Um site esta solicitando sua assinatura digital.\n\nDocumentos:\n- \n- y\n\nDeseja "
       "continuar?"},
      {"label without origin or hint",
       {.CertificateLabel = "Joao"},
       "Um site esta solicitando sua assinatura digital.\n\nCertificado: Joao\n\nDeseja "
       "continuar?"},
      {"texts inserted unchanged",
       {.DocumentHint = "linha 1\nlinha 2\r\n  <b>\"$(rm -rf ~)\"</b>  ",
        .Origin = "http://localhost:8080"},
       "Um site esta solicitando sua assinatura digital.\n\n"
       "Site: http://localhost:8080\n"
       "Documento: linha 1\nlinha 2\r\n  <b>\"$(rm -rf ~)\"</b>  \n"
       "\nDeseja continuar?"},
  };
  for (const auto& c : cases) EXPECT_EQ(buildMessage(c.req), c.want) << c.name;
}

TEST(CheckNoNUL, RefusesAnEmbeddedNUL) {
  EXPECT_TRUE(checkNoNUL("texto comum\n"));
  EXPECT_FALSE(checkNoNUL(std::string("antes\0depois", 12)));
}

}  // namespace
}  // namespace quillory::confirm
