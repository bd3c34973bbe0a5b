// quillory-package-manifests ROOT: writes the Debian package's native-messaging manifests into
// the package's staging folder ROOT, one per browser folder of install::PackageTargets, with the
// setup's own writer, naming the packaged host and every extension and add-on this build admits.
#include <string>

#include "base/stdio.h"
#include "install/install.h"
#include "install/path.h"
#include "setup.h"

int main(int argc, char** argv) {
  using namespace quillory;
  if (argc != 2 || argv[1][0] == '\0') {
    const std::string usage = "usage: quillory-package-manifests ROOT\n";
    (void)base::StandardError().Write(base::AsBytes(usage));
    return 2;
  }
  const std::string root = argv[1];
  const setup::Allowed allowed = setup::buildAllowed();
  for (const install::Target& t : install::PackageTargets()) {
    const auto manifest =
        install::newManifest(install::PackagedHostPath, t.Form, allowed.entries(t.Form));
    if (auto written =
            install::writeManifestFile(install::JoinPath({root, t.ManifestDir}), manifest);
        !written) {
      base::Fatal("quillory-package-manifests: " + written.error().Text());
    }
  }
  return 0;
}
