#include <string>
#include <vector>

#include "base/stdio.h"
#include "base/utf8.h"
#include "check.h"
#include "install/os.h"
#include "install/registry.h"
#include "payload.h"
#include "setup.h"
#include "win32/console_text.h"
#include "x509/openssl.h"

// wmain: the arguments arrive in UTF-16 whatever the console's code page.
int wmain(int argc, wchar_t** argv) {
  using namespace quillory;
  // The chains of -check are read with OpenSSL, which reads no configuration file.
  if (auto started = x509::InitOpenSSL(); !started)
    base::Fatal("quillory-setup: " + started.error().Text());
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(base::FromUTF16(reinterpret_cast<const char16_t*>(argv[i])));
  }
  // The console shows the texts (paths with accents, Windows' own error texts) in UTF-16.
  setup::setup s{base::StandardInput(),
                 win32::ConsoleTextOutput(),
                 win32::ConsoleTextError(),
                 setup::embeddedHost(),
                 install::SystemRegistry(),
                 install::TempDir(),
                 [](bool json, int& status) {
                   const auto report = setup::check::Gather(&install::SystemRegistry());
                   status = setup::check::ExitStatus(report);
                   return json ? setup::check::ReportJSON(report)
                               : setup::check::ReportText(report);
                 }};
  return setup::programMain(s, args);
}
