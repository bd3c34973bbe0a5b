// Shows the real confirmation dialog once and prints the answer, for the test that answers it
// with the keyboard under Wine.
#include <cstdio>

#include "confirm/confirm.h"

int main() {
  using namespace quillory;
  const confirm::Request req{.DocumentHint = "contrato.pdf",
                             .CertificateLabel = "Quillory Test Signer",
                             .Origin = "https://app.example.com"};
  auto approved = confirm::Confirm(base::Context::Background(), req);
  if (!approved) {
    std::printf("error: %s\n", approved.error().Text().c_str());
    return 2;
  }
  std::printf(*approved ? "approved\n" : "declined\n");
  return 0;
}
