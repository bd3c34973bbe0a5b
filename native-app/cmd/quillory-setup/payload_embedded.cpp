#include "payload.h"

// Defined by the generated payload.S, which includes the host executable with .incbin.
extern "C" const std::uint8_t quillory_host_begin[];
extern "C" const std::uint8_t quillory_host_end[];

namespace quillory::setup {

base::ByteView embeddedHost() {
  return {quillory_host_begin, static_cast<std::size_t>(quillory_host_end - quillory_host_begin)};
}

}  // namespace quillory::setup
