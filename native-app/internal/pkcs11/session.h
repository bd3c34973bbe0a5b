#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "pkcs11/functions.h"

namespace quillory::pkcs11 {

// Sole owner of an open session: closed when it goes out of scope, on every way out.
class Session {
 public:
  Session() = default;
  Session(const Functions& fns, CK_SESSION_HANDLE handle) : fns(&fns), handle(handle) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  Session(Session&& other) noexcept
      : fns(std::exchange(other.fns, nullptr)), handle(std::exchange(other.handle, 0)) {}
  Session& operator=(Session&& other) noexcept {
    if (this != &other) {
      Reset();
      fns = std::exchange(other.fns, nullptr);
      handle = std::exchange(other.handle, 0);
    }
    return *this;
  }
  ~Session() { Reset(); }

  CK_SESSION_HANDLE Get() const { return handle; }
  explicit operator bool() const { return fns != nullptr; }
  void Reset() {
    if (fns != nullptr) fns->CloseSession(handle);
    fns = nullptr;
  }

 private:
  const Functions* fns = nullptr;
  CK_SESSION_HANDLE handle = 0;
};

// A read-only session on the token in `slot`; login, when needed, happens on it.
base::Result<Session> OpenSession(const Functions& fns, CK_SLOT_ID slot);

// The slots with a token present, in the module's order (at most maxSlots).
base::Result<std::vector<CK_SLOT_ID>> TokenSlots(const Functions& fns);

// The objects that match `attributes`, at most `limit`; the search is always finished.
base::Result<std::vector<CK_OBJECT_HANDLE>> FindObjects(const Functions& fns,
                                                        CK_SESSION_HANDLE session,
                                                        std::vector<CK_ATTRIBUTE> attributes,
                                                        std::size_t limit);

// One attribute's value, refused when the token says it is longer than `limit` bytes.
base::Result<base::Bytes> ReadAttribute(const Functions& fns, CK_SESSION_HANDLE session,
                                        CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                                        std::size_t limit);
// A CK_ULONG attribute (a class, a key type).
base::Result<CK_ULONG> ReadULong(const Functions& fns, CK_SESSION_HANDLE session,
                                 CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);

// Bounds on what a token may make the signer hold.
inline constexpr std::size_t maxSlots = 64;
inline constexpr std::size_t maxObjects = 1024;

// A blank-padded text field of the token's records (labels, manufacturer), without its padding.
std::string PaddedText(const unsigned char* field, std::size_t size);

}  // namespace quillory::pkcs11
