/*
 * Finds out whether browsers can start the installed host and whether there are certificates to
 * sign with, and renders the findings as Portuguese text or as JSON. The Judge functions work on
 * plain values such as manifest text, policy lists or the host's output; the Check functions read
 * the registry and files and pass the contents to them. An empty problem string means that a
 * registration is in order, and HostToAsk, advice, the exit status and both renderings rely on
 * that. The results meet in a Report, from which ReportText and ReportJSON derive the same advice.
 */
#include "check.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/json_writer.h"
#include "install/install.h"
#include "install/os.h"
#include "install/path.h"
#include "messaging/framing.h"
#include "setup.h"
#include "signer/ncrypt_codes.h"
#include "x509/certificate.h"

namespace quillory::setup::check {
namespace {

// Windows' thumbprint: SHA-1 of the certificate in upper-case hexadecimal.
std::string thumbprint(base::ByteView der) {
  std::string hex = base::HexLower(x509::SHA1(der));
  // Shifts just a to f and leaves the digits, without using the locale: "3f0a" becomes "3F0A".
  std::ranges::transform(hex, hex.begin(), [](char c) { return c >= 'a' ? c - 'a' + 'A' : c; });
  return hex;
}

std::string_view hostStateName(HostState s) {
  // With no default in the switch, compilers can warn about an enumerator that has no name here.
  // The return after it serves values outside the enumeration.
  switch (s) {
    case HostState::Answers:
      return "answers";
    case HostState::Missing:
      return "missing";
    case HostState::NotStarted:
      return "not_started";
    case HostState::NoAnswer:
      return "no_answer";
    case HostState::OtherVersion:
      return "other_version";
  }
  return "unknown";
}

// These names are the "stop" values of the JSON report, so programs that read it depend on the
// spelling.
std::string_view stopName(chain::Stop::Why why) {
  using enum chain::Stop::Why;
  switch (why) {
    case None:
      return "none";
    case NoAddress:
      return "no_address";
    case DownloadFailed:
      return "download_failed";
    case Unreadable:
      return "unreadable";
    case NotAmongThem:
      return "not_among_them";
    case FailedRecently:
      return "failed_recently";
    case OutOfTime:
      return "out_of_time";
  }
  return "unknown";
}

// Portuguese texts of the report.
std::string reasonText(const signer::Verdict& v) {
  using enum signer::Fitness;
  // The report's own Portuguese is written in plain ASCII, without accents; new texts should keep
  // to that.
  switch (v.reason) {
    case Fit:
      return "listado";
    case NoPrivateKey:
      return "deixado de fora: sem chave privada associada";
    case CertificateAuthority:
      return "deixado de fora: certificado de autoridade certificadora (AC)";
    case NoSignatureKeyUsage:
      return "deixado de fora: uso de chave sem assinatura digital nem nao repudio";
    case ExtKeyUsageExcludes:
      return "deixado de fora: uso estendido de chave que exclui assinatura de documentos";
  }
  return "";
}

// An empty text means there is nothing to warn about, and ReportText then leaves the warning line
// out.
std::string keyTroubleText(signer::KeyOpenTrouble t) {
  using enum signer::KeyOpenTrouble;
  switch (t) {
    case None:
      return "";
    case NotConnected:
      return "cartao ou token nao conectado, ou leitora ausente";
    case NoProvider:
      return "provedor da chave (programa do fabricante do cartao ou token) nao instalado";
    case KeyNotFound:
      return "o provedor nao encontra a chave registrada para o certificado";
    case Other:
      return "erro do provedor da chave";
  }
  return "";
}

std::string_view scopeName(Scope s) {
  switch (s) {
    case Scope::None:
      return "none";
    case Scope::User:
      return "user";
    case Scope::Machine:
      return "machine";
  }
  return "none";
}

std::string scopeText(Scope s) {
  switch (s) {
    case Scope::None:
      return "";
    case Scope::User:
      return " (registro do usuario)";
    case Scope::Machine:
      return " (registro para todo o computador)";
  }
  return "";
}

// Compares exactly, case included. "*" is an entry like any other here; blockedBy gives it its
// meaning.
bool listedIn(const std::vector<std::string>& list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

// "a, b, c", for the report's lines.
std::string commaList(std::span<const std::string> items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// A blocklist that holds "*" or the name stops it, unless the allowlist holds the name.
bool blockedBy(const BrowserPolicies::List& block, const BrowserPolicies::List& allow,
               std::string_view name) {
  // Blocklist {"*"} with the name in the allowlist lets it through. An allowlist holding "*" does
  // not, since only the exact name is looked up there.
  return (listedIn(block.entries, "*") || listedIn(block.entries, name)) &&
         !listedIn(allow.entries, name);
}

bool absolutePath(std::string_view p, install::PathStyle style) {
  if (style == install::PathStyle::Posix) return p.starts_with('/');
  if (p.size() >= 2 && p[1] == ':') return true;  // a drive (C:), as the browsers take it
  // One leading separator is enough, so both a network path and a path from the current drive's
  // root count as absolute.
  return !p.empty() && install::IsSeparator(p[0], style);
}

std::string folderOf(std::string_view path, install::PathStyle style) {
  // Walks back to just after the last separator: for C:\app\m.json it stops at 7, leaving C:\app\.
  // A path without a separator leaves an empty part.
  std::size_t end = path.size();
  while (end > 0 && !install::IsSeparator(path[end - 1], style)) --end;
  return install::JoinPath({path.substr(0, end)}, style);
}

// What detail holds depends on the state: the version for Answers and OtherVersion, the reason for
// NotStarted and NoAnswer.
std::string hostText(const HostCheck& h) {
  switch (h.state) {
    case HostState::Answers:
      return "responde (versao " + h.detail + ")";
    case HostState::Missing:
      return "nao encontrado";
    case HostState::NotStarted:
      return "nao inicia: " + h.detail;
    case HostState::NoAnswer:
      return "sem resposta a VERSION: " + h.detail;
    case HostState::OtherVersion:
      return "desatualizado: responde com a versao " + h.detail;
  }
  return "";
}

// Unlike std::isdigit, these do not depend on the locale and are defined for negative char values,
// which occur because a program's raw bytes are scanned with them.
bool asciiDigit(char c) { return c >= '0' && c <= '9'; }
bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "major.minor.patch" after "OpenSSL " at the start of `text`, with what follows it.
struct OpenSSLRelease {
  int numbers[3] = {};
  // A view into the text given to readRelease, so it must not outlive that text.
  std::string_view rest;
};

// Nothing is returned unless all three numbers are there. "OpenSSL 3.0.17 1 Jul 2025" gives 3, 0
// and 17, with " 1 Jul 2025" as the rest.
std::optional<OpenSSLRelease> readRelease(std::string_view text) {
  constexpr std::string_view prefix = "OpenSSL ";
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  OpenSSLRelease r;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (!text.starts_with('.')) return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    int value = 0;
    // At most four digits are taken, so value stays within 9999 and cannot overflow on arbitrary
    // bytes. A fifth digit is left in the text, where it fails the test for the dot or ends up in
    // the rest.
    while (digits < text.size() && digits < 4 && asciiDigit(text[digits])) {
      value = value * 10 + (text[digits] - '0');
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    r.numbers[i] = value;
    text.remove_prefix(digits);
  }
  r.rest = text;
  return r;
}

std::string openSSLText(const OpenSSLCheck& o) {
  if (o.host.empty()) return "nao identificado (o do sistema: " + o.system + ")";
  // Has to come before the text for an own copy: JudgeHostOpenSSL fills host with the system's
  // version when the library is shared.
  if (o.shared) return o.host + " (o do sistema, " + o.systemPath + ")";
  std::string out = o.host + " (copia propria do aplicativo)";
  if (o.older) out += " AVISO: mais antiga que a do sistema, " + o.system;
  return out;
}

// The count is of the certificates Build returned, given even when it stopped early, so the text
// tells how far the chain came.
std::string chainText(const ChainCheck& c) {
  const std::string n = std::to_string(c.length);
  using enum chain::Stop::Why;
  const std::string& url = c.stop.url;
  switch (c.stop.why) {
    case None:
      return "completa (" + n + " emissores)";
    case NoAddress:
      return "incompleta apos " + n + " emissores: sem endereco do emissor";
    case DownloadFailed:
      return "incompleta apos " + n + " emissores: falha ao baixar " + url + ": " + c.stop.error;
    case Unreadable:
      return "incompleta apos " + n + " emissores: resposta ilegivel de " + url;
    case NotAmongThem:
      return "incompleta apos " + n + " emissores: " + url + " nao traz o emissor";
    case FailedRecently:
      return "incompleta apos " + n + " emissores: " + url + " falhou ha menos de um minuto";
    case OutOfTime:
      return "incompleta apos " + n + " emissores: tempo da listagem esgotado antes de " + url;
  }
  return "";
}

bool works(const RegistrationCheck& c) { return c.problem.empty(); }

// A browser finds the host through the user's registration or through the package's manifest.
bool registered(const Report& r) {
  // One working browser is enough. A registration with a policy against it does not count;
  // packaged manifests are judged by their problem alone, since CheckPackagedManifests fills in no
  // policies.
  return std::ranges::any_of(
             r.registrations,
             [](const RegistrationCheck& c) { return works(c) && c.policies.empty(); }) ||
         (r.package && std::ranges::any_of(*r.package, works));
}

// The package's manifests stay after `apt remove` (they are configuration files) and then name a
// host that is gone.
const std::string packagedHostMissing =
    std::string("o aplicativo ") + install::PackagedHostPath + " nao existe";

void writeRegistration(std::string& out, const RegistrationCheck& c) {
  // Writes both the registrations and the packaged manifests. For the latter, members their check
  // does not fill, such as unused and policies, keep their initial values.
  base::JSONObjectWriter o(out);
  o.String("browser", c.browser);
  o.String("location", c.location);
  o.String("manifest", c.manifest);
  o.Bool("ok", c.problem.empty());
  o.String("problem", c.problem);
  o.List("admits", c.admits, base::AppendJSONString);
  o.String("scope", scopeName(c.scope));
  o.String("host_path", c.hostPath);
  o.String("unused", c.unused);
  o.List("policies", c.policies, [](std::string& ps, const PolicyProblem& p) {
    base::JSONObjectWriter po(ps);
    po.String("policy", p.policy);
    po.String("location", p.location);
    po.String("problem", p.text);
  });
}

// One sentence per thing to do, each once, in the order the report shows the problems.
std::vector<std::string> advice(const Report& r) {
  std::vector<std::string> out;
  const auto add = [&out](std::string s) {
    // Duplicates are found by comparing whole sentences, so the same problem in two browsers gives
    // one line as long as the wording names no browser.
    if (std::ranges::find(out, s) == out.end()) out.push_back(std::move(s));
  };
  switch (r.host.state) {
    case HostState::Answers:
      break;
    case HostState::OtherVersion:
      add("Feche o Chrome e o Edge por completo e instale de novo: o aplicativo esta "
          "desatualizado.");
      break;
    default:
      // Missing, NotStarted and NoAnswer all end here: each calls for a new installation.
      add("Instale de novo executando quillory-setup (sem opcoes).");
  }
  if (r.openssl && r.openssl->older) {
    add("Atualize o Quillory: o aplicativo usa uma copia propria do OpenSSL, mais antiga que a do "
        "sistema, sem as correcoes de seguranca que o sistema ja recebeu.");
  }
  for (const RegistrationCheck& c : r.registrations) {
    if (!c.problem.empty()) {
      // Only a broken registration for the whole computer needs the administrator. Under the
      // user's scope, or with no registration at all, the user can install again.
      add(c.scope == Scope::Machine
              ? "Peca ao administrador que instale de novo o quillory.msi, ou instale o Quillory "
                "para o seu usuario executando quillory-setup (sem opcoes)."
              : "Instale de novo para refazer o registro nos navegadores.");
    }
    if (!c.policies.empty()) {
      add("Peca ao administrador que ajuste as politicas do navegador indicadas acima.");
    }
  }
  // Without a package result an empty list is walked. The loop keeps the temporary vector alive.
  for (const RegistrationCheck& c : r.package.value_or(std::vector<RegistrationCheck>{})) {
    // Recognised by its text, so CheckPackagedManifests has to assign this very constant; other
    // wording there would lead to the advice to reinstall the package.
    if (c.problem == packagedHostMissing) {
      add("O pacote quillory foi removido, mas seus manifestos ficaram: remova-os com "
          "sudo apt purge quillory.");
    } else if (!c.problem.empty()) {
      add("Restaure os manifestos do pacote: apague os que tem problema e execute "
          "sudo apt install --reinstall -o Dpkg::Options::=--force-confmiss quillory.");
    }
  }
  if (r.store.available) {
    for (const CertificateCheck& c : r.store.certificates) {
      using enum signer::Fitness;
      // A fitting certificate is examined further, for its key, expiry and chain. One without a
      // private key may only need its key, while the remaining reasons lie in the certificate
      // itself and call for another one.
      switch (c.verdict.reason) {
        case Fit:
          switch (signer::keyOpenTrouble(c.keyError)) {
            case signer::KeyOpenTrouble::None:
              break;
            case signer::KeyOpenTrouble::NotConnected:
              add("Conecte o token ou cartao antes de assinar.");
              break;
            case signer::KeyOpenTrouble::NoProvider:
              add("Instale o programa do fabricante do token ou cartao.");
              break;
            default:
              // KeyNotFound and Other share this advice.
              add("Importe de novo o certificado com a sua chave privada (arquivo .pfx ou .p12), "
                  "ou conecte o token ou cartao que a guarda.");
          }
          if (c.expired) add("Renove com o emissor o certificado vencido.");
          if (c.chain && c.chain->stop.why != chain::Stop::Why::None) {
            add("Verifique a conexao com a internet: a cadeia de um certificado ficou incompleta.");
          }
          break;
        case NoPrivateKey:
          add("Importe o certificado com a sua chave privada (arquivo .pfx ou .p12), ou conecte "
              "o token ou cartao.");
          break;
        default:
          add("Peca ao emissor do certificado um certificado para assinatura digital.");
      }
    }
    if (r.store.certificates.empty() && r.store.fromTokens) {
      add("Conecte o token ou cartao; com p11-kit list-modules veja se o modulo PKCS#11 do "
          "fabricante esta registrado.");
    } else if (r.store.certificates.empty()) {
      add("Instale um certificado digital no repositorio pessoal do Windows.");
    }
  } else if (r.store.fromTokens) {
    add("Instale o pacote p11-kit: sem ele os tokens PKCS#11 nao podem ser lidos.");
  } else if (!r.store.error.empty()) {
    // A store that is unavailable without an error text gets no advice: ReportText then says that
    // the store exists only on Windows.
    add("Nao foi possivel ler os certificados do Windows: tente de novo sem outros programas "
        "abertos.");
  }
  return out;
}

void writeCertificate(std::string& out, const CertificateCheck& c) {
  base::JSONObjectWriter o(out);
  o.String("subject", c.subject);
  o.String("issuer", c.issuer);
  o.String("not_before", c.notBefore);
  o.String("not_after", c.notAfter);
  o.String("thumbprint", c.thumbprint);
  o.Bool("listed", c.verdict.reason == signer::Fitness::Fit);
  o.String("reason", signer::FitnessName(c.verdict.reason));
  const signer::KeyOpenTrouble trouble = signer::keyOpenTrouble(c.keyError);
  // A code that maps to no trouble is written as an empty string, so that key_error and
  // key_trouble agree.
  o.String("key_error", trouble == signer::KeyOpenTrouble::None ? "" : signer::hexCode(c.keyError));
  o.String("key_trouble", signer::KeyOpenTroubleName(trouble));
  o.String("kind", c.kind);
  o.String("provider", c.provider);
  o.String("key_interface", c.keyInterface);
  o.Bool("expired", c.expired);
  o.Bool("not_yet_valid", c.notYetValid);
  // Null tells "no chain was built", as for a certificate that is not listed, from a chain that
  // was tried and gained no issuers.
  if (!c.chain) {
    o.Raw("chain", "null");
    return;
  }
  // Declared after o and so destroyed before it, which ends the inner object before the outer one.
  base::JSONObjectWriter ch(o.Member("chain"));
  ch.Bool("complete", c.chain->stop.why == chain::Stop::Why::None);
  ch.Raw("issuers", std::to_string(c.chain->length));
  ch.String("stop", stopName(c.chain->stop.why));
  ch.String("url", c.chain->stop.url);
  ch.String("error", c.chain->stop.error);
}

// Each browser's key has a subkey named after the host, whose default value is the path of the
// manifest.
std::string hostKey(const std::string& registryKey) {
  return registryKey + "\\" + install::HostName;
}

RegistryEntry readEntry(install::Registry& registry, const std::string& key, bool machine) {
  RegistryEntry e;
  // 0 is success. An entry can be found and still hold an empty path, which ChooseRegistration
  // passes over.
  e.found = registry.ReadDefaultValue(key, machine, e.manifest) == 0;
  return e;
}

// Where each Chromium-based browser reads its policies, beneath either hive.
std::string policyKey(std::string_view browser) {
  // Matched against the browser names of the install targets. A name not listed here gives an
  // empty key, and CheckRegistrations then reads no policies for that browser.
  if (browser == "Google Chrome") return "SOFTWARE\\Policies\\Google\\Chrome";
  if (browser == "Chromium") return "SOFTWARE\\Policies\\Chromium";
  if (browser == "Microsoft Edge") return "SOFTWARE\\Policies\\Microsoft\\Edge";
  return "";  // Firefox has none of these policies
}

std::string hiveName(bool machine) {
  return machine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\";
}

// The browser's policies, the machine's winning over the user's.
BrowserPolicies readPolicies(install::Registry& registry, const std::string& key) {
  BrowserPolicies p;
  p.key = key;
  for (const bool machine : {false, true}) {  // the machine's read last, to win
    std::uint32_t value = 0;
    // A hive without the value leaves the earlier one standing: 0 for the user and nothing for the
    // machine stays 0, while 1 for the machine replaces it. The location changes along with the
    // value, so the report names the hive that decided.
    if (registry.ReadDWORD(key, "NativeMessagingUserLevelHosts", machine, value) == 0) {
      p.userLevelHosts = value;
      p.userLevelHostsAt = hiveName(machine) + key;
    }
    const std::pair<const char*, BrowserPolicies::List*> lists[] = {
        {"NativeMessagingBlocklist", &p.nativeBlock},
        {"NativeMessagingAllowlist", &p.nativeAllow},
        {"ExtensionInstallBlocklist", &p.extensionBlock},
        {"ExtensionInstallAllowlist", &p.extensionAllow},
    };
    for (const auto& [name, list] : lists) {
      const std::string listKey = key + "\\" + name;
      std::map<std::string, std::string> values;
      if (registry.ReadStringValues(listKey, machine, values) != 0) continue;
      auto entries = PolicyListEntries(values);
      // A machine list without entries does not wipe out the user's. One with entries replaces it
      // whole; the two are not merged.
      if (entries.empty()) continue;
      list->entries = std::move(entries);
      list->at = hiveName(machine) + listKey;
    }
  }
  return p;
}

}  // namespace

// checks[i] and certs[i] must belong to the same certificate, as they are paired by position
// alone.
void AddChains(std::vector<CertificateCheck>& checks,
               const std::vector<x509::CertificatePtr>& certs) {
  chain::Builder builder(chain::HTTPFetcher(chain::DefaultHTTPClient()));
  // One deadline for all the certificates together: slow downloads for the first ones leave less
  // time for the rest.
  const base::Context ctx = base::Context::Background().WithDeadline(
      std::chrono::steady_clock::now() + chain::listingBudget);
  for (std::size_t i = 0; i < checks.size() && i < certs.size(); ++i) {
    // Certificates left out of the listing keep an empty chain, which the JSON shows as null and
    // the text omits.
    if (checks[i].verdict.reason != signer::Fitness::Fit) continue;
    ChainCheck c;
    c.length = builder.Build(ctx, certs[i], &c.stop).size();
    checks[i].chain = c;
  }
}

RegistrationCheck CheckManifestFile(std::string browser, std::string location,
                                    std::string manifestPath, std::string_view hostPath,
                                    install::ManifestForm form,
                                    std::span<const std::string> wanted) {
  RegistrationCheck c;
  c.browser = std::move(browser);
  c.location = std::move(location);
  c.manifest = std::move(manifestPath);
  auto text = install::ReadWholeFile(c.manifest);
  if (!text) {
    // The file's details are already filled in, so even an unreadable manifest is reported with
    // its browser and path.
    c.problem = "manifesto ausente ou ilegivel: " + text.error().Text();
    return c;
  }
  ManifestJudgement judged = JudgeManifest(base::AsText(*text), hostPath, form, wanted);
  c.problem = std::move(judged.problem);
  c.admits = std::move(judged.admits);
  if (!c.problem.empty()) return c;
  // Parsed again without checks, which holds only after the return above: an empty problem means
  // JudgeManifest found an object with a non-empty string as path. Indexing a const object
  // requires the key to exist.
  const nlohmann::json m = nlohmann::json::parse(base::AsText(*text), nullptr, false);
  c.hostPath = ResolveHostPath(c.manifest, m["path"].get<std::string>());
  // With no expected path, the manifest may name any program, but it has to exist. With one,
  // JudgeManifest has compared the path, and looking for the file is left to the caller.
  if (hostPath.empty() && !install::IsFile(c.hostPath)) {
    c.problem = "o manifesto aponta para " + c.hostPath + ", que nao existe";
  }
  return c;
}

std::vector<RegistrationCheck> CheckPackagedManifests(
    std::string_view root, const Allowed& allowed,
    const std::function<FileState(const std::string&)>& probe) {
  // root goes before the paths that are read and probed, but not before the path a manifest must
  // name. With root /mnt, the manifests and the host are looked for beneath /mnt, while the
  // manifest still has to say PackagedHostPath.
  const std::vector<install::Target> targets = install::PackageTargets();
  const auto fileOf = [root](const install::Target& t) {
    return install::JoinPath({root, t.ManifestDir, install::ManifestFileName});
  };
  // One readable manifest is enough to take the package as installed, and from then on every
  // target is reported, so a single deleted manifest shows up as a problem. With none readable the
  // list is empty, which the report prints as not installed.
  const bool installed = std::ranges::any_of(targets, [&](const install::Target& t) {
    return install::ReadWholeFile(fileOf(t)).has_value();
  });
  if (!installed) return {};
  const std::string host = install::JoinPath({root, install::PackagedHostPath});
  std::vector<RegistrationCheck> out;
  for (const install::Target& t : targets) {
    RegistrationCheck c =
        CheckManifestFile(t.Browser, install::JoinPath({root, t.ManifestDir}), fileOf(t),
                          install::PackagedHostPath, t.Form, allowed.entries(t.Form));
    // The host is probed only for a manifest that is in order, so a problem of the manifest itself
    // is not overwritten.
    if (c.problem.empty()) {
      switch (probe(host)) {
        case FileState::Executable:
          break;
        case FileState::Missing:
          c.problem = packagedHostMissing;
          break;
        case FileState::NotExecutable:
          c.problem = std::string("o aplicativo ") + install::PackagedHostPath +
                      " nao tem permissao de execucao";
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

Scope ChooseRegistration(const RegistryEntry& user, const RegistryEntry& machine,
                         bool userLevelAllowed) {
  // The user's entry goes first unless the policy rules it out. An entry with an empty manifest
  // path counts as absent: with an empty one for the user and a filled one for the machine, the
  // machine's is chosen.
  if (userLevelAllowed && user.found && !user.manifest.empty()) return Scope::User;
  if (machine.found && !machine.manifest.empty()) return Scope::Machine;
  return Scope::None;
}

bool UserLevelHostsAllowed(const BrowserPolicies& p) {
  // A policy that is not set allows them, and so does any value other than 0.
  return !p.userLevelHosts || *p.userLevelHosts != 0;
}

std::vector<PolicyProblem> JudgePolicies(const BrowserPolicies& p, bool onlyUserRegistered,
                                         std::span<const std::string> extensionIDs) {
  std::vector<PolicyProblem> out;
  // With a registration for the whole computer, the browser loses nothing by ignoring the user's,
  // so the policy is no problem then.
  if (!UserLevelHostsAllowed(p) && onlyUserRegistered) {
    out.push_back({"NativeMessagingUserLevelHosts", p.userLevelHostsAt,
                   "a politica NativeMessagingUserLevelHosts = 0 faz o navegador ignorar o "
                   "registro do usuario: peca ao administrador que instale o quillory.msi para "
                   "todo o computador, ou que libere NativeMessagingUserLevelHosts"});
  }
  const std::string host = install::HostName;
  if (blockedBy(p.nativeBlock, p.nativeAllow, host)) {
    out.push_back({"NativeMessagingBlocklist", p.nativeBlock.at,
                   "a politica NativeMessagingBlocklist bloqueia " + host +
                       ": peca ao administrador que inclua " + host +
                       " em NativeMessagingAllowlist"});
  }
  // One extension that gets through is enough, so only a block on all of them is reported: with
  // two IDs, a blocklist of "*" and one ID in the allowlist, nothing is. The test for an empty
  // list is needed because all_of is true for no elements.
  const bool allBlocked =
      !extensionIDs.empty() && std::ranges::all_of(extensionIDs, [&p](const std::string& id) {
        return blockedBy(p.extensionBlock, p.extensionAllow, id);
      });
  if (allBlocked && extensionIDs.size() == 1) {
    const std::string& id = extensionIDs.front();
    out.push_back({"ExtensionInstallBlocklist", p.extensionBlock.at,
                   "a politica ExtensionInstallBlocklist bloqueia a extensao " + id +
                       ": peca ao administrador que inclua " + id +
                       " em ExtensionInstallAllowlist"});
  } else if (allBlocked) {
    out.push_back({"ExtensionInstallBlocklist", p.extensionBlock.at,
                   "a politica ExtensionInstallBlocklist bloqueia as extensoes " +
                       commaList(extensionIDs) +
                       ": peca ao administrador que inclua a que voce usa em "
                       "ExtensionInstallAllowlist"});
  }
  return out;
}

std::vector<std::string> PolicyListEntries(const std::map<std::string, std::string>& values) {
  std::vector<std::string> entries;
  // The values are named "1", "2" and so on, and reading ends at the first gap: "1", "2" and "4"
  // give two entries. Looking them up by number keeps their order, since the map sorts "10" before
  // "2".
  for (int i = 1;; ++i) {
    auto it = values.find(std::to_string(i));
    if (it == values.end()) break;
    entries.push_back(it->second);
  }
  return entries;
}

std::string ResolveHostPath(std::string_view manifestPath, std::string_view path,
                            install::PathStyle style) {
  if (absolutePath(path, style)) return install::JoinPath({path}, style);
  // A relative path starts from the manifest's own folder: host.exe in C:\app\m.json means
  // C:\app\host.exe.
  return install::JoinPath({folderOf(manifestPath, style), path}, style);
}

CertificateCheck DescribeCertificate(const x509::Certificate& cert, signer::Verdict verdict,
                                     std::string provider, std::string keyInterface,
                                     std::chrono::sys_seconds now) {
  CertificateCheck c;
  // A certificate without a common name is shown by its whole subject, and its issuer likewise.
  c.subject = cert.SubjectCommonName().empty() ? cert.Subject().String() : cert.SubjectCommonName();
  c.issuer = cert.IssuerCommonName().empty() ? cert.Issuer().String() : cert.IssuerCommonName();
  c.notBefore = x509::FormatRFC3339(cert.NotBefore());
  c.notAfter = x509::FormatRFC3339(cert.NotAfter());
  c.thumbprint = thumbprint(cert.DER());
  c.verdict = verdict;
  // Has to run before provider is moved away below. Certificates that are not listed get no kind.
  if (verdict.reason == signer::Fitness::Fit) c.kind = signer::kindFromKeyProvider(provider);
  c.provider = std::move(provider);
  c.keyInterface = std::move(keyInterface);
  // Both limits belong to the validity: at exactly NotAfter the certificate is not yet expired.
  c.expired = now > cert.NotAfter();
  c.notYetValid = now < cert.NotBefore();
  return c;
}

// Returns at the first requirement that fails, with admits left empty, so one problem is reported
// at a time. The caller's expectations come in as hostPath, where empty accepts any path, and
// wanted.
ManifestJudgement JudgeManifest(std::string_view text, std::string_view hostPath,
                                install::ManifestForm form, std::span<const std::string> wanted) {
  const nlohmann::json m = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (m.is_discarded() || !m.is_object()) return {"o manifesto nao e JSON valido"};
  // A member that is missing or not a string reads as empty, so a path given as a number is
  // reported as no path at all.
  const auto textOf = [&m](const char* key) -> std::string {
    auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (textOf("name") != install::HostName) {
    return {std::string("o manifesto nao tem o nome ") + install::HostName};
  }
  if (textOf("type") != "stdio") return {"o manifesto nao tem o tipo stdio"};
  if (textOf("path").empty()) return {"o manifesto nao tem o caminho do aplicativo (path)"};
  if (!hostPath.empty() && textOf("path") != hostPath) {
    return {"o manifesto aponta para " + textOf("path") + " e nao para " + std::string(hostPath)};
  }
  const char* list =
      form == install::ManifestForm::Firefox ? "allowed_extensions" : "allowed_origins";
  ManifestJudgement out;
  auto it = m.find(list);
  for (const std::string& w : wanted) {
    const bool named =
        it != m.end() && it->is_array() && std::ranges::any_of(*it, [&w](const nlohmann::json& v) {
          // The type is tested first, because get would throw on an entry that is not a string.
          return v.is_string() && v.get<std::string>() == w;
        });
    if (named) out.admits.push_back(w);
  }
  // Naming one of the wanted entries is enough; the others are merely absent from admits. An empty
  // wanted also ends here, as nothing can be admitted.
  if (out.admits.empty()) {
    out.problem = wanted.size() == 1
                      ? "o manifesto nao admite " + wanted.front() + " em " + list
                      : "o manifesto nao admite nenhum de " + commaList(wanted) + " em " + list;
  }
  return out;
}

std::pair<HostState, std::string> JudgeVersionAnswer(std::string_view answer,
                                                     std::string_view wanted) {
  const nlohmann::json m = nlohmann::json::parse(answer, nullptr, false);
  if (m.is_discarded() || !m.is_object() || !m.contains("host_version") ||
      !m["host_version"].is_string()) {
    return {HostState::NoAnswer, "resposta invalida"};
  }
  std::string version = m["host_version"].get<std::string>();
  // Compared as text for equality, so a newer host counts as OtherVersion just as an older one
  // does. The version is returned either way, for the report to show.
  return {version == wanted ? HostState::Answers : HostState::OtherVersion, version};
}

std::pair<HostState, std::string> JudgeHostOutput(std::string_view output,
                                                  std::string_view wanted) {
  base::BytesReader in(base::Bytes(output.begin(), output.end()));
  // Takes one frame from the output; whatever follows it is not looked at.
  auto answer = messaging::readFramed(in);
  if (!answer) return {HostState::NoAnswer, "resposta invalida"};
  return JudgeVersionAnswer(base::AsText(*answer), wanted);
}

std::vector<RegistrationCheck> CheckRegistrations(install::Registry& registry,
                                                  const Allowed& allowed) {
  std::vector<RegistrationCheck> out;
  auto targets = install::Targets();
  if (!targets) return out;
  for (const install::Target& t : *targets) {
    const std::string key = hostKey(t.RegistryKey);
    const RegistryEntry user = readEntry(registry, key, false);
    const RegistryEntry machine = readEntry(registry, key, true);
    const std::string policies = policyKey(t.Browser);
    // A browser without these policies gets an empty set, under which the user's registration is
    // allowed and nothing is blocked.
    const BrowserPolicies p =
        policies.empty() ? BrowserPolicies{} : readPolicies(registry, policies);
    const Scope scope = ChooseRegistration(user, machine, UserLevelHostsAllowed(p));
    RegistrationCheck c;
    if (scope == Scope::None) {
      c.browser = t.Browser;
      c.location = hiveName(false) + key;
      // Tells a registration that exists but is ignored from one that is not there, since
      // installing again for the user would not help the first.
      c.problem = user.found && !UserLevelHostsAllowed(p)
                      ? "o registro do usuario e ignorado pela politica e nao ha registro para "
                        "todo o computador"
                      : "a chave nao existe";
    } else {
      const bool fromMachine = scope == Scope::Machine;
      // The empty host path accepts whatever existing program the manifest names. HostToAsk later
      // picks the program to question from these paths.
      c = CheckManifestFile(t.Browser, hiveName(fromMachine) + key,
                            fromMachine ? machine.manifest : user.manifest, "", t.Form,
                            allowed.entries(t.Form));
    }
    // Set only now, because the result of CheckManifestFile replaces c as a whole.
    c.scope = scope;
    // A second registration that the browser passes over is mentioned but is no problem: either
    // the user's hides the machine's, or the policy rules the user's out.
    if (scope == Scope::User && machine.found) {
      c.unused = hiveName(true) + key + " -> " + machine.manifest +
                 " (o navegador usa o registro do usuario primeiro)";
    } else if (scope != Scope::User && user.found && !UserLevelHostsAllowed(p)) {
      c.unused = hiveName(false) + key + " -> " + user.manifest +
                 " (ignorado pela politica NativeMessagingUserLevelHosts)";
    }
    // Taken from what was found and not from scope: when the policy ignores the only registration,
    // scope is None, yet the policy is the thing to report.
    c.policies = JudgePolicies(p, user.found && !machine.found, allowed.extensionIDs);
    out.push_back(std::move(c));
  }
  return out;
}

// Prefers the program a browser would start, taken from the first registration in order. Otherwise
// it falls back to the file in the installation folder, or to an empty path when that folder is
// not known.
std::string HostToAsk(const std::vector<RegistrationCheck>& registrations) {
  for (const RegistrationCheck& c : registrations) {
    if (c.problem.empty() && !c.hostPath.empty()) return c.hostPath;
  }
  auto dir = install::BinaryDir();
  return dir ? install::JoinPath({*dir, stagedFileName}) : "";
}

std::string FindOpenSSLVersion(std::string_view bytes) {
  // As OPENSSL_VERSION_TEXT has it: "OpenSSL 3.0.17 1 Jul 2025", a release's suffix ("-dev",
  // "-alpha1") allowed before the date.
  for (std::size_t at = bytes.find("OpenSSL "); at != std::string_view::npos;
       at = bytes.find("OpenSSL ", at + 1)) {
    // 64 bytes are ample for a version text; the example above has 25. The program may hold
    // "OpenSSL " in other messages too, so a candidate that does not fit moves the search on.
    const auto release = readRelease(bytes.substr(at, 64));
    if (!release) continue;
    std::string_view rest = release->rest;
    std::size_t i = 0;
    while (i < rest.size() && (asciiLetter(rest[i]) || asciiDigit(rest[i]) || rest[i] == '-')) ++i;
    const std::string_view date = rest.substr(i);
    // " D Mon YYYY" or " DD Mon YYYY".
    const std::size_t day = date.size() > 2 && asciiDigit(date[2]) ? 2 : 1;
    // day is the index of the last digit of the day. For " 1 Jul 2025" it is 1 and the size 11;
    // for a day of two digits, 2 and 12.
    const std::size_t size = day + 10;
    // The size is tested first, as it keeps all the indexes after it within the text.
    if (date.size() < size || date[0] != ' ' || !asciiDigit(date[1]) || date[day + 1] != ' ' ||
        date[day + 5] != ' ' || !std::ranges::all_of(date.substr(day + 2, 3), asciiLetter) ||
        !std::ranges::all_of(date.substr(day + 6, 4), asciiDigit)) {
      continue;
    }
    // date views the same memory as bytes, so the difference of the pointers is the length from
    // "OpenSSL " to the end of the year: 14 + 11 = 25 in the example.
    return std::string(bytes.substr(at, date.data() + size - (bytes.data() + at)));
  }
  // A program that never asks for that text still carries the default provider, which gives its
  // version ("3.0.17") as a string of its own.
  if (bytes.find(std::string_view("OpenSSL Default Provider\0", 25)) == std::string_view::npos) {
    // Without the provider's name, a number between NULs could belong to anything in the program,
    // so no version is claimed.
    return "";
  }
  for (std::size_t at = bytes.find('\0'); at != std::string_view::npos;
       at = bytes.find('\0', at + 1)) {
    const std::size_t end = bytes.find('\0', at + 1);
    // Leaves at most 15 characters between two NULs, which passes over long strings cheaply.
    if (end == std::string_view::npos || end - at > 16) continue;
    const std::string text = "OpenSSL " + std::string(bytes.substr(at + 1, end - at - 1));
    const auto release = readRelease(text);
    // The string must be nothing but the three numbers, and the first must be at least 3, since
    // providers came with OpenSSL 3.0. The first match is taken.
    if (release && release->rest.empty() && release->numbers[0] >= 3) return text;
  }
  return "";
}

bool OlderOpenSSL(std::string_view a, std::string_view b) {
  const auto x = readRelease(a), y = readRelease(b);
  // A version that cannot be read is not called older, so it raises no warning.
  if (!x || !y) return false;
  // Compares numbers, not text: 3.0.9 is older than 3.0.17, though it sorts after it as text.
  // Suffixes and dates are not considered.
  return std::ranges::lexicographical_compare(x->numbers, y->numbers);
}

OpenSSLCheck JudgeHostOpenSSL(std::string_view hostBytes, std::string system,
                              std::string systemPath) {
  OpenSSLCheck c{.system = std::move(system), .systemPath = std::move(systemPath)};
  c.host = FindOpenSSLVersion(hostBytes);
  // A library the loader must find is named in the program's string table, between NULs.
  constexpr std::string_view needed{"\0libcrypto.so.3\0", 16};
  // Looked for only when the program holds no version of its own. The NULs on both sides make the
  // whole name match, not a longer one that contains it.
  if (c.host.empty() && hostBytes.find(needed) != std::string_view::npos) {
    c.shared = true;
    c.host = c.system;
  }
  // A shared library is the system's own, so it cannot be older; an unknown version does not count
  // as older either.
  c.older = !c.shared && OlderOpenSSL(c.host, c.system);
  return c;
}

int ExitStatus(const Report& r) {
  // Certificates, chains and the OpenSSL version do not change the status: it tells only whether a
  // browser can start a host that answers with the wanted version.
  return r.host.state == HostState::Answers && registered(r) ? 0 : 1;
}

std::string ReportText(const Report& r) {
  std::string out = "Verificacao do Quillory\n\nAplicativo\n";
  out += "  Arquivo: " + r.host.path;
  // Size and file version are left out for a host that is missing.
  if (r.host.state != HostState::Missing) {
    out += " (" + std::to_string(r.host.size) + " bytes";
    if (!r.host.fileVersion.empty()) out += ", versao do arquivo " + r.host.fileVersion;
    out += ")";
  }
  out += "\n  Situacao: " + hostText(r.host) + "\n";
  if (r.openssl && r.host.state != HostState::Missing) {
    out += "  OpenSSL: " + openSSLText(*r.openssl) + "\n";
  }
  out += "\nRegistro nos navegadores\n";
  for (const RegistrationCheck& c : r.registrations) {
    out += "  " + c.browser + ": " +
           (c.problem.empty() ? "ok" + scopeText(c.scope) : "PROBLEMA: " + c.problem) + "\n";
    out += "    " + c.location;
    if (!c.manifest.empty()) out += " -> " + c.manifest;
    out += "\n";
    if (!c.admits.empty()) out += "    Admite: " + commaList(c.admits) + "\n";
    if (!c.unused.empty()) out += "    Nao usado: " + c.unused + "\n";
    for (const PolicyProblem& p : c.policies) {
      out += "    POLITICA: " + p.text + " (" + p.location + ")\n";
    }
  }
  // No value leaves the section out, an empty list prints it as not installed, and otherwise each
  // manifest is listed.
  if (r.package) {
    out += std::string("\nPacote do sistema (") + install::PackagedHostPath + ")\n";
    if (r.package->empty()) out += "  nao instalado\n";
    for (const RegistrationCheck& c : *r.package) {
      out += "  " + c.browser + ": " + (c.problem.empty() ? "ok" : "PROBLEMA: " + c.problem) +
             "\n    " + c.manifest + "\n";
      if (!c.admits.empty()) out += "    Admite: " + commaList(c.admits) + "\n";
    }
  }
  out += r.store.fromTokens ? "\nCertificados (tokens PKCS#11)\n"
                            : "\nCertificados (repositorio pessoal \"MY\")\n";
  for (const TokenCheck& t : r.store.tokens) {
    out += "  Token: " + t.label + " (" + t.manufacturer + ", " + t.model + ", " + t.kind +
           (t.loginRequired ? ", pede PIN" : "") + ")";
    if (!t.pinState.empty()) out += " " + t.pinState;
    // A token that could not be read keeps its line, with the error at the end.
    if (!t.error.empty()) out += ": nao foi possivel ler: " + t.error;
    out += "\n";
  }
  if (!r.store.available && r.store.fromTokens) {
    out += "  nao foi possivel ler os tokens: " + r.store.error + "\n";
  } else if (!r.store.available) {
    out += "  " +
           (r.store.error.empty()
                ? std::string("o repositorio de certificados existe somente no Windows")
                : "nao foi possivel abrir o repositorio: " + r.store.error) +
           "\n";
  } else if (r.store.certificates.empty()) {
    out += r.store.fromTokens && r.store.tokens.empty() ? "  nenhum token\n"
                                                        : "  nenhum certificado\n";
  }
  for (const CertificateCheck& c : r.store.certificates) {
    out += "  - " + c.subject + " | emissor: " + c.issuer + " | valido de " + c.notBefore + " a " +
           c.notAfter + " | impressao digital " + c.thumbprint + "\n    " + reasonText(c.verdict);
    // Kind, provider and validity warnings are printed just for listed certificates; for the
    // others the reason says enough.
    if (c.verdict.reason == signer::Fitness::Fit) {
      std::string about = c.kind;
      for (const std::string* part : {&c.keyInterface, &c.provider}) {
        if (!part->empty()) about += ", " + *part;
      }
      out += " (" + about + ")";
      if (c.expired) out += " VENCIDO";
      if (c.notYetValid) out += " AINDA NAO VALIDO";
    }
    out += "\n";
    if (c.verdict.reason == signer::Fitness::Fit && c.keyError != 0) {
      const std::string trouble = keyTroubleText(signer::keyOpenTrouble(c.keyError));
      // A code can be nonzero and still map to no trouble; then there is no warning.
      if (!trouble.empty()) {
        out += "    aviso: a chave nao abre (erro " + signer::hexCode(c.keyError) +
               "): " + trouble + "\n";
      }
    }
    if (c.chain) out += "    cadeia: " + chainText(*c.chain) + "\n";
  }
  const std::vector<std::string> todo = advice(r);
  if (!todo.empty()) {
    out += "\nO que fazer\n";
    for (const std::string& line : todo) out += "  " + line + "\n";
  }
  return out;
}

std::string ReportJSON(const Report& r) {
  // No call ends a JSON object, so each writer has to be destroyed at the right moment. That is
  // what the inner blocks are for: a nested object ends before the next member is written to doc,
  // and doc ends before the newline is added.
  std::string out;
  {
    base::JSONObjectWriter doc(out);
    {
      base::JSONObjectWriter h(doc.Member("host"));
      h.String("path", r.host.path);
      h.Raw("size", std::to_string(r.host.size));
      h.String("file_version", r.host.fileVersion);
      h.String("state", hostStateName(r.host.state));
      h.String("detail", r.host.detail);
    }
    if (r.openssl) {
      base::JSONObjectWriter o(doc.Member("openssl"));
      o.String("version", r.openssl->host);
      o.Bool("shared", r.openssl->shared);
      o.String("system_version", r.openssl->system);
      o.String("system_path", r.openssl->systemPath);
      o.Bool("older_than_system", r.openssl->older);
    } else {
      doc.Raw("openssl", "null");
    }
    doc.List("registrations", r.registrations, writeRegistration);
    // Null sets "not looked at" apart from an empty list, which means that the package is not
    // installed.
    if (r.package) {
      doc.List("package_manifests", *r.package, writeRegistration);
    } else {
      doc.Raw("package_manifests", "null");
    }
    {
      base::JSONObjectWriter store(doc.Member("store"));
      store.Bool("available", r.store.available);
      store.String("error", r.store.error);
      store.List("certificates", r.store.certificates, writeCertificate);
      // The tokens member exists only when the certificates come from tokens, so a reader must
      // allow for its absence.
      if (r.store.fromTokens) {
        store.List("tokens", r.store.tokens, [](std::string& out, const TokenCheck& t) {
          base::JSONObjectWriter o(out);
          o.String("label", t.label);
          o.String("manufacturer", t.manufacturer);
          o.String("model", t.model);
          o.String("kind", t.kind);
          o.Bool("login_required", t.loginRequired);
          o.String("pin_state", t.pinState);
          o.String("error", t.error);
        });
      }
    }
    doc.List("advice", advice(r), base::AppendJSONString);
    // The same value ExitStatus gives the caller, so a reader of the JSON does not need the
    // process's own status.
    doc.Raw("exit_status", std::to_string(ExitStatus(r)));
  }
  out += '\n';
  return out;
}

}  // namespace quillory::setup::check
