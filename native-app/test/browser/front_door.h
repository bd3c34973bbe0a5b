#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "product.h"
#include "recording_host.h"
#include "session.h"

// The product extension and the test page in a browser session, and the checks of what the page
// reported and the hosts read. The checks add GoogleTest failures.
namespace quillory::browser {

class FrontDoor {
 public:
  // Builds the product extension into the session's folder and adds it, the test page with
  // `pageFlows`, and a recording script around `hostCommand` (the manifest's "path", allowing the
  // product extension beside what `o.allowed` holds, unless that names it already) to the
  // session's options.
  base::Status Add(Session& session, Session::Options& o, const std::string& pageFlows,
                   const std::vector<std::string>& hostCommand);
  // After the run.
  void Finish(const Session& session, const base::Status& run);

  // The page's report of a step; a failure, with how the run ended, when none came.
  nlohmann::json Report(const std::string& step) const;
  // What the consent windows that named `site` showed, as the consent answerer reported them.
  std::vector<nlohmann::json> ConsentWindows(const std::string& site) const;
  // The hosts that the product extension started.
  std::vector<RecordedHost> ProductHosts() const;
  // The arguments a browser gives the host it starts for the product extension, after the host.
  std::vector<std::string> ProductCaller() const;
  // The product extension's ID in this browser: Chromium's from its key, or the add-on ID.
  const std::string& ProductID() const {
    return kind == BrowserKind::Firefox ? product.addonID : product.chromiumID;
  }
  // The wrapper script, for a manifest the page puts in place.
  const std::string& HostScript() const { return script; }

  // The checks, one per flow of the page.
  void ExpectStatus() const;
  void ExpectListing() const;
  void ExpectSignVerifiedInThePage() const;
  void ExpectBatchOfThreeVerified() const;
  void ExpectOriginAndNonceFromTheExtension() const;
  void ExpectDigestOf33BytesNeverReachesTheHost() const;
  void ExpectSecondSigningBusy() const;
  // The listings of the page and of its frame that wait for a consent window nobody answers are
  // given up.
  void ExpectListingsGivenUpWhileTheConsentWindowWaits() const;
  // A signing with a certificate not shared with the page is refused before the host.
  void ExpectUnsharedCertificateNeverReachesTheHost() const;
  // `zenity`: the fake zenity's texts are there to check (not under Wine).
  void ExpectFrameSignsUnderItsOwnOrigin(bool zenity) const;
  // All of the product extension's requests went to one host.
  void ExpectOneHost() const;
  // The page without a manifest, then with one of an old host.
  void ExpectMissingThenOutdated() const;

  // The token flow, against the token softhsm-token.sh made in `tokenDir`: its two signing
  // certificates listed, each one signing, and the dialog and the PIN prompt of each request.
  void ExpectTokenListing(const std::string& tokenDir) const;
  void ExpectEachCertificateSignsVerified() const;
  void ExpectPINOncePerRequestAfterTheDialog() const;

 private:
  const Session* session = nullptr;
  BrowserKind kind = BrowserKind::Chromium;
  ProductExtension product;
  std::string script, recordDir, flows;
  base::Status run;
};

}  // namespace quillory::browser
