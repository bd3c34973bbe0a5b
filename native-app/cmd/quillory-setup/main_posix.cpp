// The Linux build of the setup: nothing to install here, only -check of the host beside it and
// of the browsers' manifests.
#include <string>
#include <vector>

#include "base/stdio.h"
#include "check.h"
#include "setup.h"
#include "x509/openssl.h"

int main(int argc, char** argv) {
  using namespace quillory;
  // The chains of -check are read with OpenSSL, which reads no configuration file.
  if (auto started = x509::InitOpenSSL(); !started)
    base::Fatal("quillory-setup: " + started.error().Text());
  const std::vector<std::string> args(argv + 1, argv + argc);
  setup::options opts;
  if (auto status = setup::parseOptions(args, opts, base::StandardError())) return *status;
  if (!opts.check) {
    const std::string text = "quillory-setup instala somente no Windows; aqui use -check.\n";
    (void)base::StandardError().Write(base::AsBytes(text));
    return 2;
  }
  const auto report = setup::check::Gather(nullptr);
  const std::string text =
      opts.json ? setup::check::ReportJSON(report) : setup::check::ReportText(report);
  (void)base::StandardOutput().Write(base::AsBytes(text));
  return setup::check::ExitStatus(report);
}
