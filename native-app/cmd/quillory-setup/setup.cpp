/*
 * Drives the console flow: programMain parses the options, then either prints a report and ends,
 * or installs or removes the host and waits for Enter. Installing writes the payload to a staging
 * folder, hands that file to the install code and registers the path it returns; the staging
 * folder is removed when runInstall returns. Failures travel back as Status values, which
 * programMain turns into text and an exit status.
 */
#include "setup.h"

#include "base/bytes.h"
#include "install/install.h"
#include "install/os.h"
#include "install/path.h"

namespace quillory::setup {
namespace {

// Console output is best effort: there is nowhere else to report its failure.
void print(base::Writer& out, std::string_view text) { (void)out.Write(base::AsBytes(text)); }

void println(base::Writer& out, std::string_view line) {
  std::string text(line);
  text += '\n';
  print(out, text);
}

// Runs the clean-up function on every way out of a scope.
class onExit {
 public:
  explicit onExit(std::function<void()> fn) : fn(std::move(fn)) {}
  onExit(const onExit&) = delete;
  onExit& operator=(const onExit&) = delete;
  // Needs a non-empty function: calling an empty one throws, and out of a destructor that ends the
  // program.
  ~onExit() { fn(); }

 private:
  std::function<void()> fn;
};

}  // namespace

int programMain(setup& s, std::span<const std::string> args) {
  options opts;
  if (auto status = parseOptions(args, opts, s.err)) return *status;
  if (opts.check) {
    // A report only: nothing changes and nobody is waited for.
    int status = 1;
    // The callback sets status while the argument is evaluated, before the return below; without a
    // callback the initial 1 stands.
    print(s.out, s.check ? s.check(opts.json, status) : "-check: indisponivel\n");
    return status;
  }
  const base::Status result = run(s, opts.uninstall);
  if (!result) {
    println(s.out, "");
    println(s.out, "A instalacao falhou: " + result.error().Text());
    println(s.out,
            std::string("Feche o Chrome e o Edge por completo e tente de novo. Se continuar, envie "
                        "uma foto desta janela para ") +
                supportEmail + ".");
  }
  // Reached after failure as well as success, so a window opened just for this program stays until
  // its text is read.
  waitForEnter(s);
  return result ? 0 : 1;
}

base::Status run(setup& s, bool uninstall) { return uninstall ? runUninstall(s) : runInstall(s); }

base::Status runInstall(setup& s) {
  if (s.payload.empty()) {
    return base::Fail(base::Error::New("este instalador foi gerado sem o aplicativo embutido"));
  }
  println(s.out, "Instalando o aplicativo Quillory...");
  auto staging = stagePayload(s.payload, s.tempDir);
  if (!staging) return base::Fail(staging.error());
  // From here every return removes the staging folder, including the failed ones.
  const onExit cleanup(staging->cleanup);

  auto installed = install::InstallBinary(staging->path);
  if (!installed) return base::Fail(installed.error());
  const Allowed allowed = buildAllowed();
  if (auto registered =
          install::Install(*installed, allowed.entries(install::ManifestForm::Chromium),
                           allowed.entries(install::ManifestForm::Firefox), s.registry);
      !registered) {
    return registered;
  }
  println(s.out, "");
  println(s.out, "Pronto. Aplicativo instalado em " + *installed);
  println(s.out, "Feche o Chrome ou o Edge por completo e abra de novo.");
  return {};
}

base::Status runUninstall(setup& s) {
  // Registrations go first; if that fails, the binary is left in place and the error returned.
  if (auto removed = install::Uninstall(s.registry); !removed) return removed;
  if (auto removed = install::RemoveInstalledBinary(); !removed) return removed;
  println(s.out, "Quillory removido deste computador.");
  return {};
}

base::Result<staged> stagePayload(base::ByteView payload, const std::string& tempDir) {
  auto dir = install::MakeTempDir(tempDir, stagingPrefix);
  if (!dir) {
    return base::Fail(base::Error::WithPrefix("criar pasta temporaria: ", dir.error()));
  }
  // The lambda holds its own copy of the folder's path, so cleanup works after this function has
  // returned.
  staged result{install::JoinPath({*dir, stagedFileName}),
                [dir = *dir] { (void)install::RemoveAll(dir); }};
  if (auto wrote = install::WriteWholeFile(result.path, payload, 0755); !wrote) {
    // A failed write gives the caller no staged value to clean up with, so the folder is removed
    // here.
    result.cleanup();
    return base::Fail(base::Error::WithPrefix("gravar aplicativo temporario: ", wrote.error()));
  }
  return result;
}

void waitForEnter(setup& s) {
  println(s.out, "");
  print(s.out, "Pressione Enter para fechar.");
  // Up to the first line feed; what was typed, and any failure, do not matter.
  std::uint8_t buffer[4096];
  for (;;) {
    auto n = s.in.Read(buffer);
    // End of input counts as Enter, so a closed or empty input cannot keep the program waiting.
    if (!n || *n == 0) return;
    const base::ByteView got(buffer, *n);
    for (std::uint8_t c : got) {
      if (c == '\n') return;
    }
  }
}

}  // namespace quillory::setup
