#include "check.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/json_writer.h"
#include "install/install.h"
#include "install/os.h"
#include "install/path.h"
#include "messaging/framing.h"
#include "signer/ncrypt_codes.h"
#include "x509/certificate.h"

namespace quillory::setup::check {
namespace {

// Windows' thumbprint: SHA-1 of the certificate in upper-case hexadecimal.
std::string thumbprint(base::ByteView der) {
  std::string hex = base::HexLower(x509::SHA1(der));
  std::ranges::transform(hex, hex.begin(), [](char c) { return c >= 'a' ? c - 'a' + 'A' : c; });
  return hex;
}

std::string_view hostStateName(HostState s) {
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
    case KeyNotUsable:
      return "deixado de fora: chave inutilizavel (provedor ausente ou erro " +
             signer::hexCode(v.keyError) + ")";
  }
  return "";
}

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
  return std::ranges::any_of(r.registrations, works) ||
         (r.package && std::ranges::any_of(*r.package, works));
}

// The package's manifests stay after `apt remove` (they are configuration files) and then name a
// host that is gone.
const std::string packagedHostMissing =
    std::string("o aplicativo ") + install::PackagedHostPath + " nao existe";

void writeRegistration(std::string& out, const RegistrationCheck& c) {
  base::JSONObjectWriter o(out);
  o.String("browser", c.browser);
  o.String("location", c.location);
  o.String("manifest", c.manifest);
  o.Bool("ok", c.problem.empty());
  o.String("problem", c.problem);
  o.String("machine_wide_manifest", c.machineWide);
}

// One sentence per thing to do, each once, in the order the report shows the problems.
std::vector<std::string> advice(const Report& r) {
  std::vector<std::string> out;
  const auto add = [&out](std::string s) {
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
      add("Instale de novo executando quillory-setup (sem opcoes).");
  }
  for (const RegistrationCheck& c : r.registrations) {
    if (!c.problem.empty()) add("Instale de novo para refazer o registro nos navegadores.");
    if (!c.machineWide.empty()) {
      add("Peca ao administrador que remova o registro com.quillory.host de HKEY_LOCAL_MACHINE, "
          "que o Chrome prefere ao do usuario.");
    }
  }
  for (const RegistrationCheck& c : r.package.value_or(std::vector<RegistrationCheck>{})) {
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
      switch (c.verdict.reason) {
        case Fit:
          if (c.expired) add("Renove com o emissor o certificado vencido.");
          if (c.chain && c.chain->stop.why != chain::Stop::Why::None) {
            add("Verifique a conexao com a internet: a cadeia de um certificado ficou incompleta.");
          }
          break;
        case NoPrivateKey:
          add("Importe o certificado com a sua chave privada (arquivo .pfx ou .p12), ou conecte "
              "o token ou cartao.");
          break;
        case KeyNotUsable:
          add("Conecte o token ou cartao e instale o programa do fabricante.");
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
  o.String("key_error", c.verdict.keyError ? signer::hexCode(c.verdict.keyError) : "");
  o.String("kind", c.kind);
  o.String("provider", c.provider);
  o.String("key_interface", c.keyInterface);
  o.Bool("expired", c.expired);
  o.Bool("not_yet_valid", c.notYetValid);
  if (!c.chain) {
    o.Raw("chain", "null");
    return;
  }
  base::JSONObjectWriter ch(o.Member("chain"));
  ch.Bool("complete", c.chain->stop.why == chain::Stop::Why::None);
  ch.Raw("issuers", std::to_string(c.chain->length));
  ch.String("stop", stopName(c.chain->stop.why));
  ch.String("url", c.chain->stop.url);
  ch.String("error", c.chain->stop.error);
}

}  // namespace

void AddChains(std::vector<CertificateCheck>& checks,
               const std::vector<x509::CertificatePtr>& certs) {
  chain::Builder builder(chain::HTTPFetcher(chain::DefaultHTTPClient()));
  const base::Context ctx = base::Context::Background().WithDeadline(
      std::chrono::steady_clock::now() + chain::listingBudget);
  for (std::size_t i = 0; i < checks.size() && i < certs.size(); ++i) {
    if (checks[i].verdict.reason != signer::Fitness::Fit) continue;
    ChainCheck c;
    c.length = builder.Build(ctx, certs[i], &c.stop).size();
    checks[i].chain = c;
  }
}

RegistrationCheck CheckManifestFile(std::string browser, std::string location,
                                    std::string manifestPath, std::string_view hostPath,
                                    install::ManifestForm form, std::string_view allowed) {
  RegistrationCheck c{std::move(browser), std::move(location), std::move(manifestPath), "", ""};
  auto text = install::ReadWholeFile(c.manifest);
  if (!text) {
    c.problem = "manifesto ausente ou ilegivel: " + text.error().Text();
  } else {
    c.problem = ManifestProblem(base::AsText(*text), hostPath, form, allowed);
  }
  return c;
}

std::vector<RegistrationCheck> CheckPackagedManifests(
    std::string_view root, std::string_view origin, std::string_view addonID,
    const std::function<FileState(const std::string&)>& probe) {
  const std::vector<install::Target> targets = install::PackageTargets();
  const auto fileOf = [root](const install::Target& t) {
    return install::JoinPath({root, t.ManifestDir, install::ManifestFileName});
  };
  const bool installed = std::ranges::any_of(targets, [&](const install::Target& t) {
    return install::ReadWholeFile(fileOf(t)).has_value();
  });
  if (!installed) return {};
  const std::string host = install::JoinPath({root, install::PackagedHostPath});
  std::vector<RegistrationCheck> out;
  for (const install::Target& t : targets) {
    const bool firefox = t.Form == install::ManifestForm::Firefox;
    RegistrationCheck c =
        CheckManifestFile(t.Browser, install::JoinPath({root, t.ManifestDir}), fileOf(t),
                          install::PackagedHostPath, t.Form, firefox ? addonID : origin);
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

CertificateCheck DescribeCertificate(const x509::Certificate& cert, signer::Verdict verdict,
                                     std::string provider, std::string keyInterface,
                                     std::chrono::sys_seconds now) {
  CertificateCheck c;
  c.subject = cert.SubjectCommonName().empty() ? cert.Subject().String() : cert.SubjectCommonName();
  c.issuer = cert.IssuerCommonName().empty() ? cert.Issuer().String() : cert.IssuerCommonName();
  c.notBefore = x509::FormatRFC3339(cert.NotBefore());
  c.notAfter = x509::FormatRFC3339(cert.NotAfter());
  c.thumbprint = thumbprint(cert.DER());
  c.verdict = verdict;
  if (verdict.reason == signer::Fitness::Fit) c.kind = signer::kindFromKeyProvider(provider);
  c.provider = std::move(provider);
  c.keyInterface = std::move(keyInterface);
  c.expired = now > cert.NotAfter();
  c.notYetValid = now < cert.NotBefore();
  return c;
}

std::string ManifestProblem(std::string_view text, std::string_view hostPath,
                            install::ManifestForm form, std::string_view allowed) {
  const nlohmann::json m = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (m.is_discarded() || !m.is_object()) return "o manifesto nao e JSON valido";
  const auto textOf = [&m](const char* key) -> std::string {
    auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (textOf("name") != install::HostName) {
    return std::string("o manifesto nao tem o nome ") + install::HostName;
  }
  if (textOf("type") != "stdio") return "o manifesto nao tem o tipo stdio";
  if (textOf("path") != hostPath) {
    return "o manifesto aponta para " + textOf("path") + " e nao para " + std::string(hostPath);
  }
  const char* list =
      form == install::ManifestForm::Firefox ? "allowed_extensions" : "allowed_origins";
  auto it = m.find(list);
  const bool admits = it != m.end() && it->is_array() &&
                      std::ranges::any_of(*it, [allowed](const nlohmann::json& v) {
                        return v.is_string() && v.get<std::string>() == allowed;
                      });
  if (!admits) return "o manifesto nao admite " + std::string(allowed) + " em " + list;
  return "";
}

std::pair<HostState, std::string> JudgeVersionAnswer(std::string_view answer,
                                                     std::string_view wanted) {
  const nlohmann::json m = nlohmann::json::parse(answer, nullptr, false);
  if (m.is_discarded() || !m.is_object() || !m.contains("host_version") ||
      !m["host_version"].is_string()) {
    return {HostState::NoAnswer, "resposta invalida"};
  }
  std::string version = m["host_version"].get<std::string>();
  return {version == wanted ? HostState::Answers : HostState::OtherVersion, version};
}

std::pair<HostState, std::string> JudgeHostOutput(std::string_view output,
                                                  std::string_view wanted) {
  base::BytesReader in(base::Bytes(output.begin(), output.end()));
  auto answer = messaging::readFramed(in);
  if (!answer) return {HostState::NoAnswer, "resposta invalida"};
  return JudgeVersionAnswer(base::AsText(*answer), wanted);
}

int ExitStatus(const Report& r) {
  return r.host.state == HostState::Answers && registered(r) ? 0 : 1;
}

std::string ReportText(const Report& r) {
  std::string out = "Verificacao do Quillory\n\nAplicativo\n";
  out += "  Arquivo: " + r.host.path;
  if (r.host.state != HostState::Missing) {
    out += " (" + std::to_string(r.host.size) + " bytes";
    if (!r.host.fileVersion.empty()) out += ", versao do arquivo " + r.host.fileVersion;
    out += ")";
  }
  out += "\n  Situacao: " + hostText(r.host) + "\n\nRegistro nos navegadores\n";
  for (const RegistrationCheck& c : r.registrations) {
    out += "  " + c.browser + ": " + (c.problem.empty() ? "ok" : "PROBLEMA: " + c.problem) + "\n";
    out += "    " + c.location;
    if (!c.manifest.empty()) out += " -> " + c.manifest;
    out += "\n";
    if (!c.machineWide.empty()) {
      out += "    Registro para todo o computador (HKEY_LOCAL_MACHINE), preferido pelo Chrome: " +
             c.machineWide + "\n";
    }
  }
  if (r.package) {
    out += std::string("\nPacote do sistema (") + install::PackagedHostPath + ")\n";
    if (r.package->empty()) out += "  nao instalado\n";
    for (const RegistrationCheck& c : *r.package) {
      out += "  " + c.browser + ": " + (c.problem.empty() ? "ok" : "PROBLEMA: " + c.problem) +
             "\n    " + c.manifest + "\n";
    }
  }
  out += r.store.fromTokens ? "\nCertificados (tokens PKCS#11)\n"
                            : "\nCertificados (repositorio pessoal \"MY\")\n";
  for (const TokenCheck& t : r.store.tokens) {
    out += "  Token: " + t.label + " (" + t.manufacturer + ", " + t.model + ", " + t.kind +
           (t.loginRequired ? ", pede PIN" : "") + ")";
    if (!t.pinState.empty()) out += " " + t.pinState;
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
    if (c.verdict.reason == signer::Fitness::Fit) {
      out += " (" + c.kind + ", " + c.keyInterface + ", " + c.provider + ")";
      if (c.expired) out += " VENCIDO";
      if (c.notYetValid) out += " AINDA NAO VALIDO";
    }
    out += "\n";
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
    doc.List("registrations", r.registrations, writeRegistration);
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
    doc.Raw("exit_status", std::to_string(ExitStatus(r)));
  }
  out += '\n';
  return out;
}

}  // namespace quillory::setup::check
