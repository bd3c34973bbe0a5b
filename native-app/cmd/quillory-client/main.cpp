// quillory-client: talks to a native-messaging host the way the browser does, shows each request
// and response readably, and checks every signature it gets against the listed certificate.
//
//   quillory-client [--env NAME=VALUE]... [--each] [--timeout SECONDS] HOST [REQUEST...]
//
// Each REQUEST is one JSON request; without any, one request per line is read from standard
// input. By default one host process serves all requests (like a connected port); with --each
// every request gets a host process of its own (like a one-shot message).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "host_process.h"
#include "verify.h"
#include "x509/certificate.h"

namespace quillory::client {
namespace {

using json = nlohmann::ordered_json;  // keeps the members in the order they came

struct Options {
  std::vector<std::string> env;
  bool each = false;
  int timeoutSeconds = 600;  // a dialog may wait for the user
  std::string host;
  std::vector<std::string> requests;
};

constexpr char Usage[] =
    "usage: quillory-client [--env NAME=VALUE]... [--each] [--timeout SECONDS] HOST [REQUEST...]\n";

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--env" && i + 1 < argc) {
      o.env.push_back(argv[++i]);
    } else if (a == "--each") {
      o.each = true;
    } else if (a == "--timeout" && i + 1 < argc) {
      o.timeoutSeconds = std::atoi(argv[++i]);
    } else if (a == "--") {
      ++i;
      break;
    } else if (a.starts_with("-")) {
      return std::nullopt;
    } else {
      break;
    }
  }
  if (i >= argc) return std::nullopt;
  o.host = argv[i++];
  for (; i < argc; ++i) o.requests.push_back(argv[i]);
  if (o.requests.empty()) {
    for (std::string line; std::getline(std::cin, line);) {
      if (line.find_first_not_of(" \t\r") != std::string::npos) o.requests.push_back(line);
    }
  }
  return o;
}

std::string Show(const std::string& text) {
  const json parsed = json::parse(text, nullptr, false);
  return parsed.is_discarded() ? text : parsed.dump(2);
}

std::string Indent(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

// Remembers the listed certificates and checks the signatures made with them.
class SignatureChecker {
 public:
  void Remember(const json& response) {
    if (!response.contains("certificates")) return;
    for (const json& c : response["certificates"]) {
      auto der = base::Base64Decode(c.value("certificate_der", ""));
      if (!der) continue;
      if (auto cert = x509::Certificate::Parse(*der)) certificates[c.value("id", "")] = *cert;
    }
  }

  // Returns false when a signature was checked and found wrong.
  bool Check(const json& request, const json& response) {
    const std::string type = request.value("type", "");
    const std::string id = request.value("cert_id", "");
    if (type == "SIGN" && response.value("result", "") == "ok") {
      return CheckOne(id, request.value("hash", ""), response.value("signature", ""), "");
    }
    bool ok = true;
    if (type == "SIGN_BATCH" && response.contains("signatures") && request.contains("items")) {
      const json& items = request["items"];
      const json& sigs = response["signatures"];
      for (std::size_t i = 0; i < sigs.size() && i < items.size(); ++i) {
        if (sigs[i].value("result", "") != "ok") continue;
        ok &= CheckOne(id, items[i].value("hash", ""), sigs[i].value("signature", ""),
                       " (item " + std::to_string(i + 1) + ")");
      }
    }
    return ok;
  }

 private:
  bool CheckOne(const std::string& id, const std::string& hash, const std::string& signature,
                const std::string& where) {
    const auto it = certificates.find(id);
    if (it == certificates.end()) {
      std::cout << "  (no listed certificate " << id << " to check the signature" << where
                << " against: send CERT first)\n";
      return true;
    }
    auto digest = base::Base64Decode(hash);
    auto sig = base::Base64Decode(signature);
    if (!digest || !sig) {
      std::cout << "  FAILED: the signature" << where << " is not valid base64\n";
      return false;
    }
    if (auto st = VerifyDigestSignature(*it->second, *digest, *sig); !st) {
      std::cout << "  FAILED: " << st.error().Text() << where << "\n";
      return false;
    }
    std::cout << "  signature" << where << " verified with the listed certificate " << id << "\n";
    return true;
  }

  std::map<std::string, x509::CertificatePtr> certificates;
};

int Main(int argc, char** argv) {
  const auto options = ParseOptions(argc, argv);
  if (!options) {
    std::cerr << Usage;
    return 2;
  }
  const auto timeout = std::chrono::seconds(options->timeoutSeconds);
  SignatureChecker checker;
  std::optional<HostProcess> host;
  bool allOk = true;
  for (const std::string& request : options->requests) {
    if (!host) {
      auto started = HostProcess::Start({options->host}, options->env);
      if (!started) {
        std::cerr << "quillory-client: " << started.error().Text() << "\n";
        return 1;
      }
      host.emplace(std::move(*started));
    }
    std::cout << "-> " << Indent(Show(request)) << "\n";
    base::Result<std::string> answer = base::Fail(base::Error::New("not sent"));
    if (auto sent = host->Send(request); !sent) {
      answer = base::Fail(sent.error());
    } else {
      answer = host->Receive(timeout);
    }
    if (!answer) {
      std::cout << "<- (no answer: " << answer.error().Text() << ")\n";
      allOk = false;
      if (auto end = host->Finish(std::chrono::seconds(5))) {
        std::cout << "   host ended with status " << end->status
                  << (end->errors.empty() ? "\n" : ": " + end->errors);
      }
      host.reset();
      continue;
    }
    std::cout << "<- " << Indent(Show(*answer)) << "\n";
    const json req = json::parse(request, nullptr, false);
    const json resp = json::parse(*answer, nullptr, false);
    if (!req.is_discarded() && !resp.is_discarded() && req.is_object() && resp.is_object()) {
      checker.Remember(resp);
      allOk &= checker.Check(req, resp);
    }
    if (options->each) {
      (void)host->Finish(std::chrono::seconds(5));
      host.reset();
    }
  }
  if (host) {
    auto end = host->Finish(std::chrono::seconds(10));
    if (!end || end->status != 0) {
      std::cout << "host ended badly: "
                << (end ? "status " + std::to_string(end->status) + " " + end->errors
                        : end.error().Text())
                << "\n";
      allOk = false;
    }
  }
  return allOk ? 0 : 1;
}

}  // namespace
}  // namespace quillory::client

int main(int argc, char** argv) { return quillory::client::Main(argc, argv); }
