#include "pkcs11/fake.h"

#include <algorithm>
#include <cstring>

namespace quillory::pkcs11 {

FakeToken* FakeModule::token(CK_SLOT_ID slot) {
  for (FakeToken& t : tokens) {
    if (t.slot == slot && t.present) return &t;
  }
  return nullptr;
}

const FakeObject* FakeModule::object(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) {
  auto it = sessions.find(s);
  if (it == sessions.end()) return nullptr;
  FakeToken* t = token(it->second.slot);
  if (t == nullptr || o == 0 || o > t->objects.size()) return nullptr;
  return &t->objects[o - 1];
}

bool FakeModule::fails(const char* name, CK_RV& rv) const {
  auto it = failures.find(name);
  if (it == failures.end()) return false;
  rv = it->second;
  return true;
}

FakeModule::FakeModule() {
  table.GetSlotList = [this](CK_BBOOL, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    CK_RV rv = CKR_OK;
    if (fails("C_GetSlotList", rv)) return rv;
    std::vector<CK_SLOT_ID> present;
    for (const FakeToken& t : tokens) {
      if (t.present) present.push_back(t.slot);
    }
    if (list != nullptr && *count < present.size()) {
      *count = present.size();
      return static_cast<CK_RV>(CKR_BUFFER_TOO_SMALL);
    }
    if (list != nullptr) std::ranges::copy(present, list);
    *count = present.size();
    return static_cast<CK_RV>(CKR_OK);
  };
  table.GetSlotInfo = [this](CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    CK_RV rv = CKR_OK;
    if (fails("C_GetSlotInfo", rv)) return rv;
    FakeToken* t = token(slot);
    if (t == nullptr) return static_cast<CK_RV>(CKR_SLOT_ID_INVALID);
    *info = CK_SLOT_INFO{};
    info->flags = t->slotFlags;
    return static_cast<CK_RV>(CKR_OK);
  };
  table.GetTokenInfo = [this](CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    CK_RV rv = CKR_OK;
    if (fails("C_GetTokenInfo", rv)) return rv;
    FakeToken* t = token(slot);
    if (t == nullptr) return static_cast<CK_RV>(CKR_TOKEN_NOT_PRESENT);
    *info = CK_TOKEN_INFO{};
    std::memset(info->label, ' ', sizeof info->label);
    std::memcpy(info->label, t->label.data(), std::min(t->label.size(), sizeof info->label));
    std::memset(info->manufacturerID, ' ', sizeof info->manufacturerID);
    std::memcpy(info->manufacturerID, t->manufacturer.data(),
                std::min(t->manufacturer.size(), sizeof info->manufacturerID));
    std::memset(info->model, ' ', sizeof info->model);
    info->flags = t->tokenFlags;
    return static_cast<CK_RV>(CKR_OK);
  };
  table.OpenSession = [this](CK_SLOT_ID slot, CK_FLAGS, CK_SESSION_HANDLE_PTR s) {
    CK_RV rv = CKR_OK;
    if (fails("C_OpenSession", rv)) return rv;
    if (token(slot) == nullptr) return static_cast<CK_RV>(CKR_TOKEN_NOT_PRESENT);
    *s = nextSession++;
    sessions[*s] = session{.slot = slot};
    ++openSessions;
    return static_cast<CK_RV>(CKR_OK);
  };
  table.CloseSession = [this](CK_SESSION_HANDLE s) {
    auto it = sessions.find(s);
    if (it == sessions.end()) return static_cast<CK_RV>(CKR_SESSION_HANDLE_INVALID);
    const CK_SLOT_ID slot = it->second.slot;
    sessions.erase(it);
    --openSessions;
    // The last session of a token ends its login.
    if (std::ranges::none_of(sessions, [slot](const auto& e) { return e.second.slot == slot; })) {
      loggedIn.erase(slot);
    }
    return static_cast<CK_RV>(CKR_OK);
  };
  table.GetSessionInfo = [this](CK_SESSION_HANDLE s, CK_SESSION_INFO_PTR info) {
    auto it = sessions.find(s);
    if (it == sessions.end()) return static_cast<CK_RV>(CKR_SESSION_HANDLE_INVALID);
    *info = CK_SESSION_INFO{};
    info->slotID = it->second.slot;
    info->state =
        loggedIn.contains(it->second.slot) ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
    return static_cast<CK_RV>(CKR_OK);
  };
  table.Login = [this](CK_SESSION_HANDLE s, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG size) {
    CK_RV rv = CKR_OK;
    if (fails("C_Login", rv)) return rv;
    auto it = sessions.find(s);
    if (it == sessions.end()) return static_cast<CK_RV>(CKR_SESSION_HANDLE_INVALID);
    FakeToken* t = token(it->second.slot);
    if (t == nullptr) return static_cast<CK_RV>(CKR_DEVICE_REMOVED);
    logins.push_back(user);
    if (pin == nullptr) {
      if (!(t->tokenFlags & CKF_PROTECTED_AUTHENTICATION_PATH)) {
        return static_cast<CK_RV>(CKR_ARGUMENTS_BAD);
      }
    } else {
      pinsTried.emplace_back(reinterpret_cast<const char*>(pin), size);
      if (pinsTried.back() != t->pin) return static_cast<CK_RV>(CKR_PIN_INCORRECT);
    }
    if (user == CKU_USER && loggedIn.contains(it->second.slot)) {
      return static_cast<CK_RV>(CKR_USER_ALREADY_LOGGED_IN);
    }
    loggedIn.insert(it->second.slot);
    return static_cast<CK_RV>(CKR_OK);
  };
  table.FindObjectsInit = [this](CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR tmpl, CK_ULONG n) {
    CK_RV rv = CKR_OK;
    if (fails("C_FindObjectsInit", rv)) return rv;
    auto it = sessions.find(s);
    if (it == sessions.end()) return static_cast<CK_RV>(CKR_SESSION_HANDLE_INVALID);
    if (it->second.finding) return static_cast<CK_RV>(CKR_OPERATION_ACTIVE);
    FakeToken* t = token(it->second.slot);
    if (t == nullptr) return static_cast<CK_RV>(CKR_DEVICE_REMOVED);
    const bool privateVisible =
        !(t->tokenFlags & CKF_LOGIN_REQUIRED) || loggedIn.contains(it->second.slot);
    it->second.found.clear();
    for (std::size_t i = 0; i < t->objects.size(); ++i) {
      const FakeObject& o = t->objects[i];
      if (o.objectClass == CKO_PRIVATE_KEY && !privateVisible) continue;
      bool match = true;
      for (CK_ULONG a = 0; a < n; ++a) {
        const auto* v = static_cast<const std::uint8_t*>(tmpl[a].pValue);
        base::Bytes want(v, v + tmpl[a].ulValueLen);
        if (tmpl[a].type == CKA_CLASS) {
          CK_OBJECT_CLASS c = 0;
          std::memcpy(&c, v, sizeof c);
          match = match && c == o.objectClass;
        } else if (tmpl[a].type == CKA_ID) {
          match = match && want == o.id;
        }
      }
      if (match) it->second.found.push_back(i + 1);
    }
    it->second.finding = true;
    return static_cast<CK_RV>(CKR_OK);
  };
  table.FindObjects = [this](CK_SESSION_HANDLE s, CK_OBJECT_HANDLE_PTR out, CK_ULONG max,
                             CK_ULONG_PTR n) {
    CK_RV rv = CKR_OK;
    if (fails("C_FindObjects", rv)) return rv;
    auto it = sessions.find(s);
    if (it == sessions.end() || !it->second.finding) {
      return static_cast<CK_RV>(CKR_OPERATION_NOT_INITIALIZED);
    }
    auto& found = it->second.found;
    *n = std::min<CK_ULONG>(max, found.size());
    std::copy_n(found.begin(), *n, out);
    found.erase(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(*n));
    return static_cast<CK_RV>(CKR_OK);
  };
  table.FindObjectsFinal = [this](CK_SESSION_HANDLE s) {
    auto it = sessions.find(s);
    if (it == sessions.end()) return static_cast<CK_RV>(CKR_SESSION_HANDLE_INVALID);
    it->second.finding = false;
    return static_cast<CK_RV>(CKR_OK);
  };
  table.GetAttributeValue = [this](CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR tmpl,
                                   CK_ULONG n) {
    CK_RV rv = CKR_OK;
    if (fails("C_GetAttributeValue", rv)) return rv;
    const FakeObject* obj = object(s, o);
    if (obj == nullptr) return static_cast<CK_RV>(CKR_OBJECT_HANDLE_INVALID);
    for (CK_ULONG a = 0; a < n; ++a) {
      base::Bytes value;
      if (tmpl[a].type == CKA_VALUE)
        value = obj->value;
      else if (tmpl[a].type == CKA_ID)
        value = obj->id;
      else if (tmpl[a].type == CKA_ALWAYS_AUTHENTICATE)
        value = {obj->alwaysAuthenticate};
      else {
        tmpl[a].ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return static_cast<CK_RV>(CKR_ATTRIBUTE_TYPE_INVALID);
      }
      if (tmpl[a].pValue != nullptr) {
        if (tmpl[a].ulValueLen < value.size()) return static_cast<CK_RV>(CKR_BUFFER_TOO_SMALL);
        std::ranges::copy(value, static_cast<std::uint8_t*>(tmpl[a].pValue));
      }
      tmpl[a].ulValueLen = value.size();
    }
    return static_cast<CK_RV>(CKR_OK);
  };
  table.SignInit = [this](CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE key) {
    CK_RV rv = CKR_OK;
    if (fails("C_SignInit", rv)) return rv;
    const FakeObject* obj = object(s, key);
    if (obj == nullptr || obj->objectClass != CKO_PRIVATE_KEY) {
      return static_cast<CK_RV>(CKR_KEY_HANDLE_INVALID);
    }
    auto& sess = sessions[s];
    if (sess.signing) return static_cast<CK_RV>(CKR_OPERATION_ACTIVE);
    sess.signing = true;
    sess.signKey = key;
    lastMechanism = m->mechanism;
    return static_cast<CK_RV>(CKR_OK);
  };
  table.Sign = [this](CK_SESSION_HANDLE s, CK_BYTE_PTR data, CK_ULONG size, CK_BYTE_PTR out,
                      CK_ULONG_PTR outSize) {
    auto it = sessions.find(s);
    if (it == sessions.end() || !it->second.signing) {
      return static_cast<CK_RV>(CKR_OPERATION_NOT_INITIALIZED);
    }
    CK_RV rv = CKR_OK;
    if (fails("C_Sign", rv)) {
      it->second.signing = false;
      return rv;
    }
    if (out == nullptr) {
      *outSize = signatureSize;
      return static_cast<CK_RV>(CKR_OK);
    }
    if (*outSize < signatureSize) return static_cast<CK_RV>(CKR_BUFFER_TOO_SMALL);
    it->second.signing = false;
    lastSignInput.assign(data, data + size);
    for (std::size_t i = 0; i < signatureSize; ++i) out[i] = static_cast<CK_BYTE>(i + 1);
    *outSize = signatureSize;
    return static_cast<CK_RV>(CKR_OK);
  };
}

}  // namespace quillory::pkcs11
