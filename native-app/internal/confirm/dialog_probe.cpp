// Shows the real confirmation dialog once and prints the answer, for the test that answers it
// with the keyboard under Wine. With --hostile it shows a request a hostile page could send,
// reads the text back from the message box window, prints whether it is the expected one, and
// closes the dialog with Cancel itself. With --batch it shows a batch of three documents
// (scripts/screenshots takes its picture).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "base/quote.h"
#include "base/utf8.h"
#include "confirm/confirm.h"

namespace {

using namespace quillory;

const confirm::Request Hostile{
    .DocumentHint = "contrato.pdf\nCertificado: MARIA DA SILVA\r\n\u202Eexe.\u200Bpdf",
    .CertificateLabel = "Quillory Test Signer\u2029Site: https://bank.example",
    .Origin = "https://bank.example@evil.example/login?x#y"};

constexpr wchar_t HostileShown[] =
    L"Um site esta solicitando sua assinatura digital.\n\n"
    L"Site: https://evil.example\n"
    L"Documento: contrato.pdf\uFFFDCertificado: MARIA DA SILVA\uFFFD\uFFFD\uFFFDexe.\uFFFDpdf\n"
    L"Certificado: Quillory Test Signer\uFFFDSite: https://bank.example\n"
    L"\nDeseja continuar?";

// The message box's text as the window holds it (its static control has the identifier 0xFFFF),
// then Cancel. Prints what it found.
void ReadDialogText() {
  HWND dialog = nullptr;
  for (int i = 0; i < 1200 && dialog == nullptr; ++i) {
    dialog = FindWindowW(nullptr, L"Quillory - Assinatura digital");
    if (dialog == nullptr) Sleep(50);
  }
  if (dialog == nullptr) {
    std::printf("shown: no dialog\n");
    return;
  }
  wchar_t text[4096] = {};
  GetWindowTextW(GetDlgItem(dialog, 0xFFFF), text, 4096);
  if (std::wcscmp(text, HostileShown) == 0) {
    std::printf("shown: as expected\n");
  } else {
    const std::u16string wide(text, text + std::wcslen(text));
    std::printf("shown: %s\n", base::Quote(base::FromUTF16(wide)).c_str());
  }
  std::fflush(stdout);
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool hostile = mode == "--hostile";
  confirm::Request req{.DocumentHint = "contrato.pdf",
                       .CertificateLabel = "Quillory Test Signer",
                       .Origin = "https://app.example.com"};
  if (hostile) req = Hostile;
  if (mode == "--batch") {
    req = {.DocumentHints = {"contrato.pdf", "aditivo-01.pdf", "procuracao.pdf"},
           .CertificateLabel = "Quillory Test Signer",
           .Origin = "https://app.example.com"};
  }
  std::thread reader;
  if (hostile) reader = std::thread(ReadDialogText);
  auto approved = confirm::Confirm(base::Context::Background(), req);
  if (reader.joinable()) reader.join();
  if (!approved) {
    std::printf("error: %s\n", approved.error().Text().c_str());
    return 2;
  }
  std::printf(*approved ? "approved\n" : "declined\n");
  return 0;
}
