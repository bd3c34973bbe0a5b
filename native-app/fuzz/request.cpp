// Request decoding and validation over arbitrary payloads: a request or an error, and a request
// that was accepted, written back as JSON and read again, is the same request with the same
// verdict of validation.
#include "fuzz/fuzz_support.h"
#include "messaging/protocol.h"

namespace quillory::fuzz {
namespace {

void Run(std::string_view payload) {
  auto request = messaging::DecodeRequest(payload);
  if (!request) {
    Require(!request.error().Text().empty(), "a refused payload says why");
    return;
  }
  const bool valid = request->Validate().has_value();
  const std::string json = messaging::EncodeRequest(*request);
  auto again = messaging::DecodeRequest(json);
  Require(again.has_value(), "a written request reads back");
  Require(*again == *request, "a written request reads back unchanged");
  Require(again->Validate().has_value() == valid, "validation gives the same verdict");
}

}  // namespace
}  // namespace quillory::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillory::fuzz::Run(quillory::fuzz::AsText(data, size));
  return 0;
}
