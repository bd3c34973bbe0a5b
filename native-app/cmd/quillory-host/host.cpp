#include "host.h"

#include "messaging/framing.h"
#include "messaging/validate.h"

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
  // A nonce too long to be echoed safely is refused and answered with an empty one.
  if (req.Nonce.size() <= messaging::maxNonceSize) resp.Nonce = std::move(req.Nonce);
  resp.API = messaging::APIVersion;
  if (!valid) {
    return withError(std::move(resp), messaging::ResultInvalidRequest, valid.error().Text());
  }
  for (const Route& route : routes) {
    if (route.type == req.Type) return route.handler(h, std::move(req), std::move(resp));
  }
  // Validation admits no other kind; this answers a table that falls behind it.
  return withError(std::move(resp), messaging::ResultInvalidRequest,
                   messaging::errUnknownType().Text());
}

const std::array<Route, 4> routes = {{
    {messaging::TypeVersion, handleVersion},
    {messaging::TypeCert, handleCert},
    {messaging::TypeSign, handleSign},
    {messaging::TypeSignBatch, handleSignBatch},
}};

Response handleVersion(const host&, Request, Response base) {
  base.Result = messaging::ResultOK;
  base.HostVersion = hostVersion;
  return base;
}

std::string answerPayload(Response resp) {
  std::string payload = messaging::EncodeResponse(resp);
  if (payload.size() <= messaging::maxMessageSize) return payload;
  // Texts quoted from the request can grow several times when escaped; the answer then says so
  // in a few bytes instead of ending the host by failing to be written.
  const bool refused = resp.Result == messaging::ResultInvalidRequest;
  Response shorter =
      withError({.Nonce = std::move(resp.Nonce), .API = std::move(resp.API)},
                refused ? messaging::ResultInvalidRequest : messaging::ResultSigningFailed,
                messaging::ErrMessageTooLarge().Text());
  return messaging::EncodeResponse(shorter);  // the echoed nonce is at most 1,024 bytes
}

base::Error run(base::Reader& in, base::Writer& out, const host& h) {
  for (;;) {
    auto req = messaging::ReadRequest(in);
    if (!req) {
      if (req.error().SameAs(base::ErrEOF())) return req.error();
      return base::Error::WithPrefix("read request: ", req.error());
    }
    if (auto st = messaging::WriteFrame(out, answerPayload(handle(h, std::move(*req)))); !st) {
      return base::Error::WithPrefix("write response: ", st.error());
    }
  }
}

}  // namespace quillory::host
