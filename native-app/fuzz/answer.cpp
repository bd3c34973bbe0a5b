// The host's answer to arbitrary requests, with the test signer behind a confirming signer and a
// dialog that approves: every answer fits a frame, whatever the request that fitted one, and
// every dialog the request leads to keeps page text off the fixed lines.
//
// The first byte b scales some of the request's texts (each repeated b * b times) and the second
// one chooses which, so that short inputs reach answers of a frame's size and more.
#include <algorithm>

#include "base/utf8.h"
#include "confirm/platform.h"
#include "fuzz/fuzz_support.h"
#include "host.h"
#include "messaging/framing.h"
#include "signer/confirming.h"
#include "signer/mock.h"

namespace quillory::fuzz {
namespace {

// Line feeds in the dialog text: those of the fixed layout, never one from the request.
std::size_t LineFeeds(std::string_view s) { return std::count(s.begin(), s.end(), '\n'); }

base::Result<bool> CheckDialog(const base::Context&, const confirm::Request& req) {
  const std::string text = confirm::buildMessage(req);
  std::size_t want = 3;  // after the sentence, the empty line, and before the question
  if (!req.Origin.empty()) ++want;
  if (!req.DocumentHints.empty()) {
    want += 1 + req.DocumentHints.size();
  } else if (!req.DocumentHint.empty()) {
    ++want;
  }
  if (!req.CertificateLabel.empty()) ++want;
  Require(LineFeeds(text) == want, "the dialog has only its own line breaks");
  for (std::size_t i = 0; i < text.size();) {
    const base::DecodedRune d = base::DecodeRune(text, i);
    const char32_t r = d.rune;
    Require(!(r == 0x202E || r == 0x202D || r == 0x2066 || r == 0x2067 || r == 0x2068 ||
              r == 0x200E || r == 0x200F || r == 0x2028 || r == 0x2029 || r == '\r'),
            "the dialog shows no bidirectional control or other line break");
    i += d.size;
  }
  return true;
}

const host::host& Host() {
  static const host::host h = [] {
    auto memory = signer::NewMemorySigner("Quillory Test Signer");
    Require(memory.has_value(), "the test signer starts");
    return host::host{.signer = signer::WithConfirmation(*memory, CheckDialog),
                      .confirm = CheckDialog};
  }();
  return h;
}

std::string Repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The texts chosen by the bits of `mask` (type, nonce, origin, cert_id, hash, hash_algorithm,
// document_hint, then the items' texts).
std::vector<std::string*> Chosen(messaging::Request& r, unsigned mask) {
  std::vector<std::string*> chosen;
  unsigned bit = 0;
  for (std::string* s :
       {&r.Type, &r.Nonce, &r.Origin, &r.CertID, &r.Hash, &r.HashAlgorithm, &r.DocumentHint}) {
    if ((mask >> bit++) & 1) chosen.push_back(s);
  }
  if ((mask >> bit) & 1) {
    for (messaging::SignBatchItem& item : r.Items) {
      for (std::string* s : {&item.Hash, &item.HashAlgorithm, &item.DocumentHint}) {
        chosen.push_back(s);
      }
    }
  }
  return chosen;
}

void Run(std::string_view input) {
  if (input.size() < 2) return;
  const std::size_t root = static_cast<unsigned char>(input[0]);
  const unsigned mask = static_cast<unsigned char>(input[1]);
  auto decoded = messaging::DecodeRequest(input.substr(2));
  if (!decoded) return;
  messaging::Request req = *decoded;
  // Scaled to about a frame's worth of text at most: what a request can carry, and a bounded cost
  // per run.
  const std::vector<std::string*> chosen = Chosen(req, mask);
  std::size_t size = 0;
  for (const std::string* s : chosen) size += s->size();
  if (root > 1 && size * root * root <= messaging::maxMessageSize) {
    for (std::string* s : chosen) *s = Repeat(*s, root * root);
  }
  const std::string answer = host::answerPayload(host::handle(Host(), req));
  Require(answer.size() <= messaging::maxMessageSize, "every answer fits a frame");
}

}  // namespace
}  // namespace quillory::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillory::fuzz::Run(quillory::fuzz::AsText(data, size));
  return 0;
}
