#include <string>
#include <vector>

#include "base/stdio.h"
#include "base/utf8.h"
#include "check.h"
#include "install/os.h"
#include "install/registry.h"
#include "payload.h"
#include "setup.h"

// wmain: the arguments arrive in UTF-16 whatever the console's code page.
int wmain(int argc, wchar_t** argv) {
  using namespace quillory;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(base::FromUTF16(reinterpret_cast<const char16_t*>(argv[i])));
  }
  setup::setup s{base::StandardInput(),
                 base::StandardOutput(),
                 base::StandardError(),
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
