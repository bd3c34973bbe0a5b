// Request decoding and validation over arbitrary payloads: a request or an error; a request with
// a repeated member or a nonce over 1,024 bytes is refused; and a request that was accepted,
// written back as JSON and read again, is the same request with the same verdict of validation.
#include "fuzz/fuzz_support.h"
#include "messaging/protocol.h"
#include "messaging/validate.h"

namespace quillory::fuzz {
namespace {

void Run(std::string_view payload) {
  auto request = messaging::DecodeRequest(payload);
  if (!request) {
    Require(!request.error().Text().empty(), "a refused payload says why");
    return;
  }
  const bool valid = request->Validate().has_value();
  Require(request->DuplicateMember.empty() || !valid, "a repeated member is refused");
  Require(request->Nonce.size() <= messaging::maxNonceSize || !valid, "a long nonce is refused");
  // A written request has each member once: the same request, less the note of a repeat.
  const std::string json = messaging::EncodeRequest(*request);
  auto again = messaging::DecodeRequest(json);
  Require(again.has_value(), "a written request reads back");
  messaging::Request once = *request;
  once.DuplicateMember.clear();
  Require(*again == once, "a written request reads back unchanged");
  if (request->DuplicateMember.empty()) {
    Require(again->Validate().has_value() == valid, "validation gives the same verdict");
  }
}

}  // namespace
}  // namespace quillory::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillory::fuzz::Run(quillory::fuzz::AsText(data, size));
  return 0;
}
