#include "front_door.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "base/base64.h"
#include "install/os.h"
#include "install/path.h"
#include "processes.h"
#include "verify.h"
#include "x509/certificate.h"

namespace quillory::browser {
namespace {

using nlohmann::json;

constexpr char TestCertificateID[] = "memory-test-cert";
// The host of the product extension's pages in Firefox, fixed so that the consent answerer knows
// its consent window.
constexpr char ProductUUID[] = "8f1c2a4e-3b5d-4c6f-9a7e-1d2b3c4e5f60";

// A time as JavaScript's Date.toISOString writes it.
std::string ISOString(std::chrono::sys_seconds t) {
  const std::time_t seconds = t.time_since_epoch().count();
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

x509::CertificatePtr CertificateOf(const json& base64) {
  auto der = base::Base64Decode(base64.is_string() ? base64.get<std::string>() : "");
  if (!der) return nullptr;
  auto cert = x509::Certificate::Parse(*der);
  return cert ? *cert : nullptr;
}

// A signature reported by the page, checked here as well: a page that calls every signature good
// would otherwise pass.
void ExpectVerified(const x509::CertificatePtr& cert, const json& result) {
  ASSERT_TRUE(cert != nullptr);
  EXPECT_EQ(result.value("verified", false), true) << "WebCrypto in the page: " << result.dump();
  auto digest = base::Base64Decode(result.value("digest", ""));
  auto signature = base::Base64Decode(result.value("signature", ""));
  ASSERT_TRUE(digest && signature && digest->size() == 32) << result.dump();
  auto verified = client::VerifyDigestSignature(*cert, *digest, *signature);
  EXPECT_TRUE(verified) << verified.error().Text();
}

// A signing reported by the page, with the page's check over altered bytes.
void ExpectSignedOne(const x509::CertificatePtr& cert, const json& result) {
  ExpectVerified(cert, result);
  EXPECT_EQ(result.value("verifiedAltered", true), false) << "the page's check cannot fail";
}

// The rest of the line of `text` that starts with `head`; empty when there is none.
std::string LineAfter(const std::string& text, const std::string& head) {
  const std::size_t at = text.starts_with(head) ? 0 : text.find("\n" + head);
  if (at == std::string::npos) return "";
  const std::size_t start = text.find(head, at) + head.size();
  return text.substr(start, text.find('\n', start) - start);
}

// The requests of a host that carry a digest to sign, by their digests in base64.
std::vector<std::string> Digests(const json& request) {
  std::vector<std::string> out;
  if (request.contains("hash")) out.push_back(request.value("hash", ""));
  if (request.contains("items") && request["items"].is_array()) {
    for (const json& item : request["items"]) out.push_back(item.value("hash", ""));
  }
  return out;
}

// The requests of the hosts that carry `digest` to sign.
std::vector<json> RequestsCarrying(const std::vector<RecordedHost>& hosts,
                                   const std::string& digest) {
  std::vector<json> out;
  for (const RecordedHost& host : hosts) {
    for (const json& r : host.requests) {
      const auto digests = Digests(r);
      if (std::ranges::find(digests, digest) != digests.end()) out.push_back(r);
    }
  }
  return out;
}

// The error code of an outcome ({value} or {error}) reported by the page.
std::string Code(const json& outcome) {
  return outcome.contains("error") ? outcome["error"].value("code", "") : "";
}

}  // namespace

base::Status FrontDoor::Add(Session& s, Session::Options& o, const std::string& pageFlows,
                            const std::vector<std::string>& hostCommand) {
  session = &s;
  kind = o.kind;
  auto built = BuildProductExtension(FindOnPath("node"), install::JoinPath({s.Dir(), "product"}));
  if (!built) return base::Fail(built.error());
  product = *built;
  script = install::JoinPath({s.Dir(), "recorded-host"});
  recordDir = install::JoinPath({s.Dir(), "host-records"});
  if (auto wrote = WriteRecordingHost(script, hostCommand, recordDir); !wrote) return wrote;
  const bool firefox = kind == BrowserKind::Firefox;
  o.hostPath = script;
  const std::string admitted =
      firefox ? product.addonID : "chrome-extension://" + product.chromiumID + "/";
  if (std::ranges::find(o.allowed, admitted) == o.allowed.end()) o.allowed.push_back(admitted);
  o.product = firefox ? product.firefoxXPI : product.chromiumDir;
  o.productAddonID = product.addonID;
  o.productUUID = ProductUUID;
  o.consentOrigin = firefox ? std::string("moz-extension://") + ProductUUID
                            : "chrome-extension://" + product.chromiumID;
  flows = pageFlows;
  o.page = "flows=" + flows;
  return {};
}

void FrontDoor::Finish(const Session& s, const base::Status& result) {
  session = &s;
  run = result;
}

// A missing report stands as an empty object, so that the checks fail without throwing.
json FrontDoor::Report(const std::string& step) const {
  json report = session->Report(step);
  if (report.is_null()) {
    ADD_FAILURE() << "the page sent no report " << step << ": "
                  << (run ? std::string("the run ended normally") : run.error().Text())
                  << "\npage failure: " << session->Report("exception-" + flows).dump()
                  << "\nconsent answerer's log:\n"
                  << session->AnswererLog() << "\nbrowser log:\n"
                  << session->BrowserLog();
    return json::object();
  }
  return report;
}

std::vector<std::string> FrontDoor::ProductCaller() const {
  if (kind == BrowserKind::Firefox) return {session->ManifestFile(kind), product.addonID};
  return {"chrome-extension://" + product.chromiumID + "/"};
}

std::vector<RecordedHost> FrontDoor::ProductHosts() const {
  std::vector<RecordedHost> hosts = RecordedHosts(recordDir);
  std::erase_if(hosts, [&](const RecordedHost& h) { return h.args != ProductCaller(); });
  return hosts;
}

void FrontDoor::ExpectStatus() const {
  const json status = Report("status");
  EXPECT_EQ(status, json::parse(R"({"value":{"extensionVersion":")" QUILLORY_VERSION
                                R"(","hostVersion":")" QUILLORY_VERSION R"(","api":"1.0"}})"));
  EXPECT_EQ(product.version, QUILLORY_VERSION);
}

std::vector<json> FrontDoor::ConsentWindows(const std::string& site) const {
  std::vector<json> windows;
  for (int n = 1;; ++n) {
    const json window = session->Report("consent-" + std::to_string(n));
    if (window.is_null()) return windows;
    if (window.value("site", "") == site) windows.push_back(window);
  }
}

void FrontDoor::ExpectListing() const {
  const json listed = Report("certificates");
  // The listing went through the consent window, which named the page alone and offered the
  // test signer's certificate.
  const auto windows = ConsentWindows(session->PageOrigin());
  ASSERT_FALSE(windows.empty()) << "no consent window named the page";
  EXPECT_TRUE(windows[0]["embedder"].is_null()) << windows[0].dump();
  ASSERT_EQ(windows[0]["certificates"].size(), 1u) << windows[0].dump();
  EXPECT_EQ(windows[0]["certificates"][0].value("id", ""), TestCertificateID) << windows[0].dump();
  EXPECT_NE(windows[0]["certificates"][0].value("text", "").find("válido até"), std::string::npos)
      << windows[0].dump();
  ASSERT_TRUE(listed.is_array() && listed.size() == 1) << listed.dump();
  const json& c = listed[0];
  const auto cert = CertificateOf(c["certificate"]);
  ASSERT_TRUE(cert != nullptr) << c.dump();
  EXPECT_EQ(c.value("id", ""), TestCertificateID);
  EXPECT_EQ(c.value("kind", ""), "A1");
  EXPECT_EQ(c.value("subject", ""), cert->Subject().String());
  EXPECT_EQ(c.value("issuer", ""), cert->Issuer().String());
  EXPECT_EQ(c.value("notBefore", ""), ISOString(cert->NotBefore()));
  EXPECT_EQ(c.value("notAfter", ""), ISOString(cert->NotAfter()));
  // Self-signed: no issuers to add, and no key provider named.
  EXPECT_EQ(c["chain"], json::array());
  EXPECT_FALSE(c.contains("keyProvider")) << c.dump();
}

void FrontDoor::ExpectSignVerifiedInThePage() const {
  const json listed = Report("certificates");
  const json sign = Report("sign");
  ASSERT_TRUE(listed.is_array() && !listed.empty()) << listed.dump();
  ExpectSignedOne(CertificateOf(listed[0]["certificate"]), sign);
}

void FrontDoor::ExpectBatchOfThreeVerified() const {
  const json listed = Report("certificates");
  const json batch = Report("batch");
  ASSERT_TRUE(listed.is_array() && !listed.empty()) << listed.dump();
  ASSERT_TRUE(batch.is_array() && batch.size() == 3) << batch.dump();
  const auto cert = CertificateOf(listed[0]["certificate"]);
  for (const json& item : batch) ExpectVerified(cert, item);
}

void FrontDoor::ExpectOriginAndNonceFromTheExtension() const {
  const json refused = Report("refused");
  EXPECT_EQ(refused["origin"].value("code", ""), "invalid_request") << refused.dump();
  EXPECT_EQ(refused["nonce"].value("code", ""), "invalid_request") << refused.dump();
  const auto hosts = ProductHosts();
  ASSERT_FALSE(hosts.empty());
  std::set<std::string> nonces, origins;
  std::size_t requests = 0;
  for (const RecordedHost& host : hosts) {
    for (const json& r : host.requests) {
      ++requests;
      const std::string nonce = r.value("nonce", "");
      // 128 random bits are 22 characters of base64 and 32 hexadecimal digits.
      EXPECT_GE(nonce.size(), 22u) << r.dump();
      EXPECT_TRUE(nonces.insert(nonce).second) << "nonce used twice: " << r.dump();
      if (r.value("type", "") == "VERSION") continue;
      const std::string origin = r.value("origin", "");
      origins.insert(origin);
      EXPECT_TRUE(origin == session->PageOrigin() || origin == session->FrameOrigin()) << r.dump();
    }
  }
  // The page asked for a listing, a signing, a batch of three, the busy pair and the frame's, and
  // a listing each that they gave up.
  EXPECT_GE(requests, 5u);
  EXPECT_EQ(origins.count(session->PageOrigin()), 1u) << "no request from the page";
  EXPECT_EQ(origins.count(session->FrameOrigin()), 1u) << "no request from the frame";
}

void FrontDoor::ExpectDigestOf33BytesNeverReachesTheHost() const {
  const json refused = Report("refused");
  for (const char* step : {"long", "longItem"}) {
    EXPECT_EQ(refused[step].value("code", ""), "invalid_request") << refused.dump();
    EXPECT_NE(refused[step].value("message", "").find("32"), std::string::npos) << refused.dump();
  }
  EXPECT_EQ(Code(refused["longLibrary"]), "invalid_request") << refused.dump();
  for (const RecordedHost& host : ProductHosts()) {
    for (const json& r : host.requests) {
      for (const std::string& d : Digests(r)) {
        auto bytes = base::Base64Decode(d);
        EXPECT_TRUE(bytes && bytes->size() == 32) << r.dump();
      }
    }
  }
}

void FrontDoor::ExpectListingsGivenUpWhileTheConsentWindowWaits() const {
  const json listings = Report("listings");
  const auto leftOpen = [this](const std::string& site) {
    const auto windows = ConsentWindows(site);
    return std::any_of(windows.begin(), windows.end(),
                       [](const json& w) { return w.value("action", "") == "leave"; });
  };
  // The frame gave its listing up while its consent window waited, which the answerer left alone.
  EXPECT_EQ(Code(listings["frame"]), "aborted") << listings.dump();
  EXPECT_EQ(listings["frame"].value("origin", ""), session->FrameOrigin()) << listings.dump();
  EXPECT_TRUE(leftOpen(session->FrameOrigin())) << "no consent window left open for the frame";
  // A listing given up pauses the whole tab as a refusal does: the page's own listing after it is
  // refused at once, without a window.
  EXPECT_EQ(Code(listings["page"]), "permission_denied") << listings.dump();
  EXPECT_FALSE(leftOpen(session->PageOrigin())) << "a consent window opened for a paused tab";
}

void FrontDoor::ExpectUnsharedCertificateNeverReachesTheHost() const {
  const json refused = Report("refused");
  EXPECT_EQ(refused["unshared"].value("code", ""), "permission_denied") << refused.dump();
  const std::string digest = refused.value("unsharedDigest", "");
  ASSERT_FALSE(digest.empty()) << refused.dump();
  for (const json& r : RequestsCarrying(ProductHosts(), digest)) {
    ADD_FAILURE() << "the unshared signing reached the host: " << r.dump();
  }
}

void FrontDoor::ExpectSecondSigningBusy() const {
  const json listed = Report("certificates");
  const json busy = Report("busy");
  ASSERT_TRUE(listed.is_array() && !listed.empty()) << listed.dump();
  ASSERT_TRUE(busy["first"].is_array() && busy["first"].size() == 1) << busy.dump();
  ExpectVerified(CertificateOf(listed[0]["certificate"]), busy["first"][0]);
  EXPECT_EQ(Code(busy["second"]), "busy") << busy.dump();
  const std::string second = busy.value("secondDigest", "");
  ASSERT_FALSE(second.empty()) << busy.dump();
  for (const json& r : RequestsCarrying(ProductHosts(), second)) {
    ADD_FAILURE() << "the busy signing reached the host: " << r.dump();
  }
}

void FrontDoor::ExpectFrameSignsUnderItsOwnOrigin(bool zenity) const {
  const json frame = Report("frame");
  EXPECT_EQ(frame.value("origin", ""), session->FrameOrigin()) << frame.dump();
  // The frame's consent window named it, inside the page.
  const auto windows = ConsentWindows(session->FrameOrigin());
  ASSERT_FALSE(windows.empty()) << "no consent window named the frame";
  EXPECT_NE(windows[0].value("embedder", "").find("dentro de " + session->PageOrigin()),
            std::string::npos)
      << windows[0].dump();
  ASSERT_TRUE(frame["batch"].is_array() && frame["batch"].size() == 1) << frame.dump();
  ExpectVerified(CertificateOf(frame["certificate"]), frame["batch"][0]);
  const std::string digest = frame["batch"][0].value("digest", "");
  const auto carrying = RequestsCarrying(ProductHosts(), digest);
  for (const json& r : carrying) {
    EXPECT_EQ(r.value("origin", ""), session->FrameOrigin()) << r.dump();
  }
  EXPECT_EQ(carrying.size(), 1u) << "the frame's batch reached the host " << carrying.size()
                                 << " times";
  if (!zenity) return;
  int asked = 0;
  for (const ZenityCall& call : session->ZenityCalls()) {
    if (call.text.find("quadro.pdf") == std::string::npos) continue;
    ++asked;
    EXPECT_NE(call.text.find("\nSite: " + session->FrameOrigin() + "\n"), std::string::npos)
        << call.text;
  }
  EXPECT_EQ(asked, 1);
}

void FrontDoor::ExpectOneHost() const {
  const auto hosts = ProductHosts();
  EXPECT_EQ(hosts.size(), 1u) << "hosts started for the product extension";
}

void FrontDoor::ExpectMissingThenOutdated() const {
  const json missing = Report("missing");
  EXPECT_EQ(Code(missing), "host_missing") << missing.dump();
  EXPECT_FALSE(missing["error"].value("userMessage", "").empty()) << missing.dump();
  const json outdated = Report("outdated");
  EXPECT_EQ(Code(outdated["status"]), "host_outdated") << outdated.dump();
  EXPECT_EQ(Code(outdated["certificates"]), "host_outdated") << outdated.dump();
  // The old host saw a VERSION and nothing else.
  const auto hosts = ProductHosts();
  EXPECT_FALSE(hosts.empty()) << "the old host was never started";
  for (const RecordedHost& host : hosts) {
    for (const json& r : host.requests) EXPECT_EQ(r.value("type", ""), "VERSION") << r.dump();
  }
}

void FrontDoor::ExpectTokenListing(const std::string& tokenDir) const {
  const json listed = Report("certificates");
  ASSERT_TRUE(listed.is_array()) << listed.dump();
  std::set<std::string> got;
  for (const json& c : listed) {
    got.insert(c.value("certificate", ""));
    EXPECT_EQ(c.value("kind", ""), "A1") << "SoftHSM2's slots are software: " << c.dump();
    EXPECT_EQ(c.value("keyProvider", ""), "Quillory Teste (SoftHSM project)") << c.dump();
  }
  // The RSA and the P-256 signing certificates; the authority and the certificate for
  // encipherment are left out.
  std::set<std::string> want;
  for (const char* name : {"01.der", "02.der"}) {
    auto der = install::ReadWholeFile(install::JoinPath({tokenDir, name}));
    ASSERT_TRUE(der) << der.error().Text();
    want.insert(base::Base64Encode(*der));
  }
  EXPECT_EQ(got, want) << listed.dump();
}

void FrontDoor::ExpectEachCertificateSignsVerified() const {
  const json listed = Report("certificates");
  const json signs = Report("signs");
  ASSERT_TRUE(listed.is_array() && !listed.empty()) << listed.dump();
  ASSERT_TRUE(signs.is_array() && signs.size() == listed.size()) << signs.dump();
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(signs[i].value("id", ""), listed[i].value("id", "")) << signs[i].dump();
    ExpectSignedOne(CertificateOf(listed[i]["certificate"]), signs[i]);
  }
}

void FrontDoor::ExpectPINOncePerRequestAfterTheDialog() const {
  const auto calls = session->ZenityCalls();
  std::string seen;
  for (const ZenityCall& call : calls) {
    seen += (call.entry ? "\n[PIN] " : "\n[dialog] ") + call.text;
  }
  // A signing with each of the two certificates, then a batch of three: each request its
  // dialog, then one PIN prompt naming the token and the dialog's certificate.
  ASSERT_EQ(calls.size(), 6u) << seen;
  for (std::size_t i = 0; i < calls.size(); i += 2) {
    const ZenityCall &dialog = calls[i], &pin = calls[i + 1];
    EXPECT_FALSE(dialog.entry) << "call " << i << " is not the dialog:" << seen;
    EXPECT_TRUE(pin.entry) << "call " << i + 1 << " is not the PIN prompt:" << seen;
    EXPECT_EQ(LineAfter(pin.text, "Token: "), "Quillory Teste") << pin.text;
    const std::string certificate = LineAfter(dialog.text, "Certificado: ");
    EXPECT_TRUE(certificate.starts_with("Ana Assinante")) << dialog.text;
    EXPECT_EQ(LineAfter(pin.text, "Certificado: "), certificate) << pin.text;
  }
  EXPECT_NE(calls[4].text.find("Documentos (3):"), std::string::npos) << calls[4].text;
}

}  // namespace quillory::browser
