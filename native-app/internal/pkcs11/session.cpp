#include "pkcs11/session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/utf8.h"
#include "pkcs11/errors.h"

namespace quillory::pkcs11 {

base::Result<Session> OpenSession(const Functions& fns, CK_SLOT_ID slot) {
  CK_SESSION_HANDLE handle = 0;
  if (CK_RV rv = fns.OpenSession(slot, CKF_SERIAL_SESSION, &handle); rv != CKR_OK) {
    return base::Fail(ReturnError("C_OpenSession", rv));
  }
  return Session(fns, handle);
}

base::Result<std::vector<CK_SLOT_ID>> TokenSlots(const Functions& fns) {
  // The count may grow between the two calls when a token arrives: ask again a few times.
  for (int attempt = 0; attempt < 3; ++attempt) {
    CK_ULONG count = 0;
    if (CK_RV rv = fns.GetSlotList(CK_TRUE, nullptr, &count); rv != CKR_OK) {
      return base::Fail(ReturnError("C_GetSlotList", rv));
    }
    if (count > maxSlots) {
      return base::Fail(base::Error::New("pkcs11: more than " + std::to_string(maxSlots) +
                                         " slots with a token"));
    }
    std::vector<CK_SLOT_ID> slots(count);
    CK_RV rv = fns.GetSlotList(CK_TRUE, slots.data(), &count);
    if (rv == CKR_BUFFER_TOO_SMALL) continue;  // a token arrived in between
    if (rv != CKR_OK) return base::Fail(ReturnError("C_GetSlotList", rv));
    slots.resize(std::min<std::size_t>(count, slots.size()));
    return slots;
  }
  return base::Fail(ReturnError("C_GetSlotList", CKR_BUFFER_TOO_SMALL));
}

base::Result<std::vector<CK_OBJECT_HANDLE>> FindObjects(const Functions& fns,
                                                        CK_SESSION_HANDLE session,
                                                        std::vector<CK_ATTRIBUTE> attributes,
                                                        std::size_t limit) {
  if (CK_RV rv = fns.FindObjectsInit(session, attributes.data(), attributes.size()); rv != CKR_OK) {
    return base::Fail(ReturnError("C_FindObjectsInit", rv));
  }
  std::vector<CK_OBJECT_HANDLE> found;
  CK_RV rv = CKR_OK;
  while (found.size() < limit) {
    CK_OBJECT_HANDLE batch[32];
    CK_ULONG n = 0;
    rv = fns.FindObjects(session, batch, std::min<std::size_t>(32, limit - found.size()), &n);
    if (rv != CKR_OK || n == 0) break;
    found.insert(found.end(), batch, batch + std::min<CK_ULONG>(n, 32));
  }
  // Finished on every way out, so that the session can search again.
  fns.FindObjectsFinal(session);
  if (rv != CKR_OK) return base::Fail(ReturnError("C_FindObjects", rv));
  return found;
}

base::Result<base::Bytes> ReadAttribute(const Functions& fns, CK_SESSION_HANDLE session,
                                        CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                                        std::size_t limit) {
  CK_ATTRIBUTE a{type, nullptr, 0};
  if (CK_RV rv = fns.GetAttributeValue(session, object, &a, 1); rv != CKR_OK) {
    return base::Fail(ReturnError("C_GetAttributeValue", rv));
  }
  if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION || a.ulValueLen > limit) {
    char name[24];
    std::snprintf(name, sizeof name, "0x%08lX", static_cast<unsigned long>(type));
    return base::Fail(base::Error::New("pkcs11: attribute " + std::string(name) +
                                       " unavailable or longer than " + std::to_string(limit) +
                                       " bytes"));
  }
  base::Bytes value(a.ulValueLen);
  a.pValue = value.data();
  if (CK_RV rv = fns.GetAttributeValue(session, object, &a, 1); rv != CKR_OK) {
    return base::Fail(ReturnError("C_GetAttributeValue", rv));
  }
  // A module may shorten the value on the second call, never lengthen it.
  if (a.ulValueLen != CK_UNAVAILABLE_INFORMATION && a.ulValueLen < value.size()) {
    value.resize(a.ulValueLen);
  }
  return value;
}

base::Result<CK_ULONG> ReadULong(const Functions& fns, CK_SESSION_HANDLE session,
                                 CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  auto bytes = ReadAttribute(fns, session, object, type, sizeof(CK_ULONG));
  if (!bytes) return base::Fail(bytes.error());
  if (bytes->size() != sizeof(CK_ULONG)) {
    return base::Fail(base::Error::New("pkcs11: attribute of " + std::to_string(bytes->size()) +
                                       " bytes where a number belongs"));
  }
  CK_ULONG value = 0;
  std::memcpy(&value, bytes->data(), sizeof value);
  return value;
}

std::string PaddedText(const unsigned char* field, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(field), size);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  // A module may fill its fields with anything: what reaches a dialog or JSON is UTF-8.
  return base::RepairUTF8(text);
}

}  // namespace quillory::pkcs11
