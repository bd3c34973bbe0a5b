// The MSI's manifests are files fixed at build time; they must be byte for byte what the setup's
// one manifest writer writes for the same content: the host by its name alone, beside them, and
// every extension and add-on this build admits.
#include <gtest/gtest.h>

#include "allowed.h"
#include "install/install.h"
#include "install/os.h"

namespace quillory::install {
namespace {

TEST(MSIManifests, AreWhatTheManifestWriterWrites) {
  const struct {
    const char* file;
    ManifestForm form;
  } cases[] = {
      {QUILLORY_MSI_CHROMIUM_MANIFEST, ManifestForm::Chromium},
      {QUILLORY_MSI_FIREFOX_MANIFEST, ManifestForm::Firefox},
  };
  const setup::Allowed allowed = setup::buildAllowed();
  for (const auto& c : cases) {
    auto bytes = ReadWholeFile(c.file);
    ASSERT_TRUE(bytes) << c.file << ": " << bytes.error().Text();
    EXPECT_EQ(base::AsText(*bytes),
              encodeManifest(newManifest("quillory-host.exe", c.form, allowed.entries(c.form))))
        << c.file;
  }
}

}  // namespace
}  // namespace quillory::install
