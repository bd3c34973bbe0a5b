// The setup's manifest writer over arbitrary paths and origins or add-on IDs, in both forms: the
// file it writes is valid JSON whose values read back equal to the inputs (after UTF-8 repair, as
// every JSON text we write).
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "fuzz/fuzz_support.h"
#include "install/install.h"
#include "install/os.h"

namespace quillory::fuzz {
namespace {

// One folder for the whole run, removed when the run ends normally. The path is never freed:
// the removal runs at exit, after static strings are gone.
const std::string& ManifestFolder() {
  static const std::string* folder = [] {
    auto made = install::MakeTempDir(install::TempDir(), "quillory-fuzz-manifest-");
    Require(made.has_value(), "a temporary folder for the manifest");
    auto* path = new std::string(*made);
    std::atexit([] { (void)install::RemoveAll(ManifestFolder()); });
    return path;
  }();
  return *folder;
}

// Fields: the host's path, then the allowed origins or add-on IDs.
void Run(std::string_view input, install::ManifestForm form) {
  const std::vector<std::string> fields = SplitFields(input);
  const std::vector<std::string> allowed(fields.begin() + 1, fields.end());
  const install::Manifest manifest = install::newManifest(fields[0], form, allowed);

  auto file = install::writeManifestFile(ManifestFolder(), manifest);
  Require(file.has_value(), "the manifest is written");
  auto bytes = install::ReadWholeFile(*file);
  Require(bytes.has_value(), "the manifest reads back");
  const std::string_view text = base::AsText(*bytes);
  Require(text.ends_with("}\n"), "the file ends with a line feed");

  const auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  Require(doc.is_object() && doc.size() == 5, "the file is one JSON object of five members");
  const auto stringIs = [&doc](const char* key, std::string_view want) {
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() && it->get_ref<const std::string&>() == want;
  };
  Require(stringIs("name", install::HostName), "the host's name");
  Require(stringIs("type", "stdio"), "the type");
  Require(stringIs("description", manifest.Description), "the description");
  Require(stringIs("path", base::RepairUTF8(fields[0])), "the path reads back");
  const auto list =
      doc.find(form == install::ManifestForm::Firefox ? "allowed_extensions" : "allowed_origins");
  Require(list != doc.end() && list->is_array() && list->size() == allowed.size(),
          "one entry per allowed extension, under the form's key");
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    const auto& entry = (*list)[i];
    Require(
        entry.is_string() && entry.get_ref<const std::string&>() == base::RepairUTF8(allowed[i]),
        "every allowed extension reads back");
  }
}

}  // namespace
}  // namespace quillory::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (auto form :
       {quillory::install::ManifestForm::Chromium, quillory::install::ManifestForm::Firefox}) {
    quillory::fuzz::Run(quillory::fuzz::AsText(data, size), form);
  }
  return 0;
}
