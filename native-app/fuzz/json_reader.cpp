// The quick JSON reader over arbitrary bytes: whatever it reads whole, nlohmann's strict parser
// accepts too, with the same events in the same order; and it stops at an event it is refused.
#include "messaging/json_reader.h"

#include "fuzz/fuzz_support.h"
#include "messaging/json_event_log.h"

namespace quillory::fuzz {
namespace {

void Run(std::string_view input) {
  messaging::JSONEventLog quick;
  if (!messaging::ReadCommonJSON(input, quick)) return;
  messaging::JSONEventLog full;
  Require(nlohmann::json::sax_parse(input.begin(), input.end(), &full),
          "the full parser accepts what the quick reader read");
  Require(quick.events == full.events, "both send the same events");

  messaging::JSONEventLog refusing;
  refusing.refuseAt = input.size() % quick.events.size();
  Require(!messaging::ReadCommonJSON(input, refusing), "a refused event fails the read");
  Require(refusing.events.size() == refusing.refuseAt + 1, "no event after the refused one");
}

}  // namespace
}  // namespace quillory::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillory::fuzz::Run(quillory::fuzz::AsText(data, size));
  return 0;
}
