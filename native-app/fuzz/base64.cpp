// Base64 with the host's rules: whatever the decoder accepts encodes back to the same text
// without its line breaks, and whatever the encoder writes the decoder accepts as the same bytes.
#include "base/base64.h"

#include <algorithm>

#include "base/bytes.h"
#include "fuzz/fuzz_support.h"

namespace quillory::fuzz {
namespace {

void Run(std::string_view input) {
  if (auto decoded = base::Base64Decode(input)) {
    std::string text(input);
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    Require(base::Base64Encode(*decoded) == text, "accepted text encodes back unchanged");
  }
  const std::string encoded = base::Base64Encode(base::AsBytes(input));
  auto back = base::Base64Decode(encoded);
  Require(back.has_value(), "the encoder's output is accepted");
  Require(base::AsText(*back) == input, "the encoder's output decodes to the input");
}

}  // namespace
}  // namespace quillory::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillory::fuzz::Run(quillory::fuzz::AsText(data, size));
  return 0;
}
