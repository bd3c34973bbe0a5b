#include "session.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "browser.h"
#include "chromium.h"
#include "firefox.h"
#include "httpclient/test_server.h"
#include "install/install.h"
#include "install/path.h"
#include "processes.h"

namespace quillory::browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Undoes encodeURIComponent.
std::string PercentDecode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    unsigned byte = 0;
    if (in[i] == '%' && i + 2 < in.size() &&
        std::from_chars(in.data() + i + 1, in.data() + i + 3, byte, 16).ptr == in.data() + i + 3) {
      out += static_cast<char>(byte);
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// The files of the test page and of the web folder, by the path under which the server gives
// them; nothing outside the two folders.
std::optional<httpclient::testing::Reply> StaticFile(const std::string& path) {
  const std::pair<std::string, std::string> roots[] = {{"/page/", QUILLORY_PAGE_DIR},
                                                       {"/web/", QUILLORY_WEB_DIR}};
  for (const auto& [prefix, root] : roots) {
    if (!path.starts_with(prefix) || path.find("..") != std::string::npos) continue;
    const fs::path file = fs::path(root) / path.substr(prefix.size());
    if (!fs::is_regular_file(file)) return std::nullopt;
    // Module scripts load only with a JavaScript type.
    const std::string type = file.extension() == ".html"  ? "text/html; charset=utf-8"
                             : file.extension() == ".css" ? "text/css"
                                                          : "text/javascript";
    return httpclient::testing::Reply{
        200, ReadFile(file), {{"Content-Type", type}, {"Cache-Control", "no-store"}}};
  }
  return std::nullopt;
}

}  // namespace

Session::Session() {
  char tmpl[] = "/tmp/quillory-browser-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  dir = tmpl;
  fs::create_directory(fs::path(dir) / "bin");
  fs::copy_file(QUILLORY_SOURCE_DIR "/native-app/test/browser/fake-zenity.sh",
                fs::path(dir) / "bin" / "zenity");
  fs::permissions(fs::path(dir) / "bin" / "zenity", fs::perms::owner_all);
  fs::create_directory(fs::path(dir) / "zenity-calls");
}

Session::~Session() {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// A copy of the test extension in the session's folder, with its script beside the worker.
std::string Session::Prepare(std::size_t index, const Extension& ext,
                             const std::string& server) const {
  const fs::path copy = fs::path(dir) / ("extension-" + std::to_string(index));
  fs::copy(QUILLORY_EXTENSION_DIR, copy, fs::copy_options::recursive);
  if (!ext.fixedKey) {
    json manifest = json::parse(ReadFile(copy / "manifest.json"));
    manifest.erase("key");
    WriteFile(copy / "manifest.json", manifest.dump(2));
  }
  json steps = json::array();
  for (const Step& s : ext.steps) {
    steps.push_back({{"name", s.name},
                     {"channel", s.channel},
                     {"requests", s.requests},
                     {"hold", s.hold},
                     {"padding", s.padding}});
  }
  WriteFile(copy / "script.json", json{{"server", server}, {"steps", steps}}.dump());
  return copy.string();
}

std::string Session::ManifestDir(BrowserKind kind) const {
  return kind == BrowserKind::Firefox ? FirefoxManifestDir(dir + "/home")
                                      : ChromiumManifestDir(dir + "/profile");
}

std::string Session::ManifestFile(BrowserKind kind) const {
  return install::JoinPath({ManifestDir(kind), install::ManifestFileName});
}

// The host manifest in the browser's form, written by the setup's own code where the browser
// looks for user-level hosts; an empty path removes it.
base::Status Session::PutManifest(const Options& o, const std::string& hostPath) const {
  if (hostPath.empty()) {
    std::error_code ignored;
    fs::remove(ManifestFile(o.kind), ignored);
    return {};
  }
  const auto form = o.kind == BrowserKind::Firefox ? install::ManifestForm::Firefox
                                                   : install::ManifestForm::Chromium;
  auto written = install::writeManifestFile(ManifestDir(o.kind),
                                            install::newManifest(hostPath, form, o.allowed));
  if (!written) return base::Fail(written.error());
  return {};
}

bool Session::FakeZenityDialog(const std::string& action) {
  const fs::path calls = fs::path(dir) / "zenity-calls";
  const auto count = [&] {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(calls), fs::directory_iterator()));
  };
  if (action == "hold") {
    callsWhenHeld = count();
    WriteFile(fs::path(dir) / "hold", "");
    return true;
  }
  if (action == "release") return fs::remove(fs::path(dir) / "hold");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (count() <= callsWhenHeld) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

base::Status Session::Run(const Options& o) {
  const bool firefox = o.kind == BrowserKind::Firefox;
  const std::string profile = dir + "/profile";
  if (auto put = PutManifest(o, o.hostPath); !put) return put;

  const auto handler = [&](const std::string& target) {
    const std::size_t q = target.find('?');
    const std::string path = target.substr(0, q);
    const std::string query = q == std::string::npos ? "" : PercentDecode(target.substr(q + 1));
    if (auto file = StaticFile(path)) return *file;
    bool ok = true;
    if (path == "/ready") {
      std::unique_lock lock(mu);
      const int scripts = static_cast<int>(o.extensions.size());
      ok = changed.wait_for(lock, o.bound, [&] { return done >= scripts; });
    } else if (path.starts_with("/manifest/")) {
      const auto it = o.manifests.find(path.substr(10));
      ok = it != o.manifests.end() && PutManifest(o, it->second);
    } else if (path.starts_with("/dialog/")) {
      const std::string action = path.substr(8);
      ok = o.dialog ? o.dialog(action) : FakeZenityDialog(action);
    } else if (path.starts_with("/report/")) {
      json report = json::parse(query, nullptr, false);
      std::lock_guard lock(mu);
      reports[path.substr(8)] = report.is_discarded() ? json{{"unparsable", query}} : report;
    } else if (path == "/done") {
      std::lock_guard lock(mu);
      ++done;
    } else if (path.starts_with("/hold/")) {
      if (o.onHold) o.onHold(path.substr(6));
    } else if (path == "/consent") {
      std::lock_guard lock(mu);
      return httpclient::testing::Reply{200, consentAction};
    } else if (path == "/consent/share" || path == "/consent/leave") {
      std::lock_guard lock(mu);
      consentAction = path.substr(9);
    } else {
      return httpclient::testing::Reply{404, ""};
    }
    changed.notify_all();
    return httpclient::testing::Reply{ok ? 200 : 500, ""};
  };
  httpclient::testing::LoopbackServer server(handler);
  // The frame's origin differs from the page's in host name and port.
  httpclient::testing::LoopbackServer other(handler);
  pageOrigin = server.URL("");
  frameOrigin =
      "http://localhost" + other.URL("").substr(std::string_view("http://127.0.0.1").size());

  std::vector<std::string> extensions;
  std::vector<FirefoxExtension> addons;
  for (std::size_t i = 0; i < o.extensions.size(); ++i) {
    extensions.push_back(Prepare(i, o.extensions[i], server.URL("")));
    if (!firefox) continue;
    addons.push_back({o.extensions[i].addonID, extensions.back()});
    if (auto made = MakeFirefoxExtension(extensions.back(), addons.back().id); !made) return made;
  }
  std::vector<std::string> env = o.env;
  const char* path = std::getenv("PATH");
  env.push_back("PATH=" + dir + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin"));
  env.push_back("FAKE_ZENITY_DIR=" + dir + "/zenity-calls");

  if (!o.product.empty()) {
    if (firefox) {
      addons.push_back({o.productAddonID, "", o.product, o.productUUID});
    } else {
      extensions.push_back(o.product);
    }
  }
  const std::string page = o.page.empty()
                               ? "about:blank"
                               : server.URL("/page/index.html?" + o.page + "&other=" + frameOrigin);

  const bool answering = !o.consentOrigin.empty();
  std::vector<std::string> command;
  if (firefox) {
    // Firefox keeps more than the profile under HOME: nothing outside the session is touched.
    env.push_back("HOME=" + dir + "/home");
    if (auto wrote = WriteFirefoxProfile(profile, addons); !wrote) return wrote;
    command = FirefoxCommand(o.program, profile, page, answering);
  } else {
    // The consent window speaks the browser's language: Portuguese, the extension's default,
    // which Chromium on Linux takes from LANGUAGE (its translations: chromium-l10n).
    env.push_back("LANGUAGE=pt_BR");
    command = ChromiumCommand(o.program, profile, extensions, page, answering);
  }
  auto browser = Browser::Start(command, env, dir + "/browser.log");
  if (!browser) return base::Fail(browser.error());
  // Started the same way as the browser, so that it ends with the run whatever happens.
  std::unique_ptr<Browser> answerer;
  if (answering) {
    auto started = Browser::Start(
        {FindOnPath("node"),
         QUILLORY_SOURCE_DIR "/native-app/test/browser/puppeteer/consent-answerer.mjs", "--browser",
         firefox ? "firefox" : "chromium", "--profile", profile, "--server", server.URL(""),
         "--extension", o.consentOrigin},
        {}, dir + "/answerer.log");
    if (!started) return base::Fail(started.error());
    answerer = std::move(*started);
  }
  std::unique_lock lock(mu);
  const int want = static_cast<int>(o.extensions.size()) + (o.page.empty() ? 0 : 1);
  // A consent answerer that failed leaves the page waiting: that ends the wait too.
  const auto deadline = std::chrono::steady_clock::now() + o.bound;
  const auto answererEnded = [&] { return answerer && !answerer->Running(); };
  bool finished = done == want;
  while (!finished && std::chrono::steady_clock::now() < deadline && !answererEnded()) {
    changed.wait_for(lock, std::chrono::milliseconds(500));
    finished = done == want;
  }
  const bool answererFailed = !finished && answererEnded();
  const int finishedScripts = done;
  std::string received;
  for (const auto& [name, report] : reports) received += " " + name;
  lock.unlock();
  browser->reset();
  answerer.reset();
  if (answererFailed) {
    return base::Fail(base::Error::New("the consent answerer ended before the scripts finished: " +
                                       AnswererLog()));
  }
  if (!finished) {
    return base::Fail(
        base::Error::New("the extensions finished " + std::to_string(finishedScripts) + " of " +
                         std::to_string(want) + " scripts in " + std::to_string(o.bound.count()) +
                         " s; reports:" + (received.empty() ? " none" : received)));
  }
  return {};
}

json Session::Report(const std::string& step) const {
  std::lock_guard lock(mu);
  const auto it = reports.find(step);
  return it == reports.end() ? json() : it->second;
}

std::string Session::BrowserLog() const { return ReadFile(fs::path(dir) / "browser.log"); }

std::string Session::AnswererLog() const { return ReadFile(fs::path(dir) / "answerer.log"); }

std::vector<ZenityCall> Session::ZenityCalls() const {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(dir) / "zenity-calls")) {
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<ZenityCall> calls;
  for (const fs::path& file : files) {
    const std::string args = ReadFile(file);
    ZenityCall call;
    std::size_t start = 0;
    for (std::size_t end = args.find('\0'); end != std::string::npos;
         start = end + 1, end = args.find('\0', start)) {
      const std::string_view arg(args.data() + start, end - start);
      if (arg == "--entry") call.entry = true;
      if (arg.starts_with("--text=")) call.text = arg.substr(7);
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace quillory::browser
