#include "host.h"

#include "messaging/framing.h"

namespace quillory::host {

using messaging::Request;
using messaging::Response;

Response withError(Response resp, std::string result, std::string message) {
  resp.Result = std::move(result);
  resp.ErrorMessage = std::move(message);
  return resp;
}

Response handle(const host& h, Request req) {
  const auto valid = req.Validate();
  Response resp;
  resp.Nonce = std::move(req.Nonce);
  resp.API = messaging::kAPIVersion;
  if (!valid) {
    return withError(std::move(resp), messaging::kResultInvalidRequest, valid.error().Text());
  }
  if (req.Type == messaging::kTypeCert) return handleCert(h, std::move(resp));
  if (req.Type == messaging::kTypeSign) return handleSign(h, std::move(req), std::move(resp));
  if (req.Type == messaging::kTypeSignBatch) return handleSignBatch(h, req, std::move(resp));
  // Validation admits only the four kinds, so this is VERSION.
  resp.Result = messaging::kResultOK;
  resp.HostVersion = hostVersion;
  return resp;
}

base::Error run(base::Reader& in, base::Writer& out, const host& h) {
  for (;;) {
    auto req = messaging::ReadRequest(in);
    if (!req) {
      if (req.error().SameAs(base::ErrEOF())) return req.error();
      return base::Error::WithPrefix("read request: ", req.error());
    }
    if (auto st = messaging::WriteMessage(out, handle(h, std::move(*req))); !st) {
      return base::Error::WithPrefix("write response: ", st.error());
    }
  }
}

}  // namespace quillory::host
