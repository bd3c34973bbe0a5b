#include "payload.h"

// Defined by the generated payload.S, which includes the host executable with .incbin.
extern "C" const std::uint8_t quilloryHostBegin[];
extern "C" const std::uint8_t quilloryHostEnd[];

namespace quillory::setup {

base::ByteView embeddedHost() {
  return {quilloryHostBegin, static_cast<std::size_t>(quilloryHostEnd - quilloryHostBegin)};
}

}  // namespace quillory::setup
