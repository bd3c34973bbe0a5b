// The MSI's manifests are files fixed at build time; they must be byte for byte what the setup's
// one manifest writer writes for the same content: the host by its name alone, beside them.
#include <gtest/gtest.h>

#include "install/install.h"
#include "install/os.h"

namespace quillory::install {
namespace {

TEST(MSIManifests, AreWhatTheManifestWriterWrites) {
  const struct {
    const char* file;
    ManifestForm form;
    std::string allowed;
  } cases[] = {
      {QUILLORY_MSI_CHROMIUM_MANIFEST, ManifestForm::Chromium,
       std::string("chrome-extension://") + QUILLORY_EXTENSION_ID + "/"},
      {QUILLORY_MSI_FIREFOX_MANIFEST, ManifestForm::Firefox, QUILLORY_FIREFOX_ADDON_ID},
  };
  for (const auto& c : cases) {
    auto bytes = ReadWholeFile(c.file);
    ASSERT_TRUE(bytes) << c.file << ": " << bytes.error().Text();
    const std::string allowed[] = {c.allowed};
    EXPECT_EQ(base::AsText(*bytes),
              encodeManifest(newManifest("quillory-host.exe", c.form, allowed)))
        << c.file;
  }
}

}  // namespace
}  // namespace quillory::install
