// The JSON string writer over arbitrary bytes: its output parses to the UTF-8-repaired input and
// holds none of the characters that could end a script or markup context in HTML.
#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "base/utf8.h"
#include "fuzz/fuzz_support.h"

namespace quillory::fuzz {
namespace {

void Run(std::string_view input) {
  const std::string repaired = base::RepairUTF8(input);
  std::string out;
  base::AppendJSONString(out, input);
  Require(out.find_first_of("<>&") == std::string::npos, "no raw < > &");
  Require(out.find("\xE2\x80\xA8") == std::string::npos, "no raw U+2028");
  Require(out.find("\xE2\x80\xA9") == std::string::npos, "no raw U+2029");
  Require(base::IsValidUTF8(out), "the output is UTF-8");

  const auto parsed = nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
  Require(parsed.is_string(), "the output is one JSON string");
  Require(parsed.get_ref<const std::string&>() == repaired, "it parses to the repaired input");
}

}  // namespace
}  // namespace quillory::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillory::fuzz::Run(quillory::fuzz::AsText(data, size));
  return 0;
}
