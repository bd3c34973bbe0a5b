#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "chain/chain.h"
#include "messaging/protocol.h"
#include "signer/certinfo.h"
#include "signer/confirm_func.h"
#include "x509/certificate.h"

namespace quillory::host {

// The project version, passed in by the build (quillory_version).
inline constexpr char hostVersion[] = QUILLORY_VERSION;

// What the host needs of the chain builder: the issuers above a leaf, nearest first.
class chainBuilder {
 public:
  virtual ~chainBuilder() = default;
  virtual std::vector<x509::CertificatePtr> Build(const base::Context& ctx,
                                                  const x509::CertificatePtr& leaf) = 0;
};

// The chain builder as the host sees it.
std::shared_ptr<chainBuilder> chainsOf(std::shared_ptr<chain::Builder> builder);

// The host record, built once at start and shared by every handler.
struct host {
  std::shared_ptr<signer::Signer> signer;
  std::shared_ptr<chainBuilder> chains;
  signer::ConfirmFunc confirm;  // asks the user to allow a whole batch
  // What a listing may spend completing chains before it answers with those it has.
  std::chrono::milliseconds listingBudget = chain::listingBudget;
};

// The loop: reads, handles and answers requests until the input ends or a stream fails.
// Always returns an error; the clean end of input is base::ErrEOF() itself.
base::Error run(base::Reader& in, base::Writer& out, const host& h);

// The dispatcher: one complete response for every decoded request. It takes the request by value
// so that the loop can hand its strings over: the nonce, up to a whole frame long, moves into the
// response instead of being copied.
messaging::Response handle(const host& h, messaging::Request req);

// The answer as it is written: its JSON, or, when that would not fit a frame, an answer that
// does ("invalid_request" for a refused request, else "signing_failed").
std::string answerPayload(messaging::Response resp);

// Sets the result code and error message, leaving every other field as it was.
messaging::Response withError(messaging::Response resp, std::string result, std::string message);

// A request kind's handler. It takes the validated request by value, so that its strings can move
// on, and the response that `handle` started (nonce and API version).
using Handler = messaging::Response (*)(const host& h, messaging::Request req,
                                        messaging::Response base);
struct Route {
  std::string_view type;
  Handler handler;
};
// The request kinds the host answers, each with its handler. A new kind is a line here, a handler
// and a case in validation, which admits no kind that is not here.
extern const std::array<Route, 4> routes;

messaging::Response handleVersion(const host& h, messaging::Request req, messaging::Response base);
messaging::Response handleCert(const host& h, messaging::Request req, messaging::Response base);
messaging::Response handleSign(const host& h, messaging::Request req, messaging::Response base);
messaging::Response handleSignBatch(const host& h, messaging::Request req,
                                    messaging::Response base);

messaging::CertificateInfo toCertificateInfo(const host& h, const base::Context& ctx,
                                             const signer::Certificate& cert);

}  // namespace quillory::host
