// WinHTTP in synchronous mode. Redirects are followed here rather than by WinHTTP, so that every
// address is checked for its scheme before it is asked for. WinHTTP's own time-outs apply to
// each phase separately, so a watchdog thread closes the open request when the whole exchange
// passes its limit or the context is cancelled: closing the handle makes the blocked call return.
#include "httpclient/client_windows.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/quote.h"
#include "base/utf8.h"
#include "win32/system_library.h"

namespace quillory::httpclient {
namespace {

using base::Error;
using base::Fail;

class Watchdog {
 public:
  Watchdog(const WinHTTPTable& t, const base::Context& ctx, std::chrono::milliseconds limit)
      : t_(t), ctx_(ctx), deadline_(std::chrono::steady_clock::now() + limit) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  // Hands `request` to the watchdog, which closes it if the limit passes while it holds it.
  // False (and the request closed) when the limit has passed already.
  bool Hold(HINTERNET request) {
    std::lock_guard lock(mu_);
    if (fired_) {
      t_.CloseHandle(request);
      return false;
    }
    held_ = request;
    return true;
  }

  // Closes the held request unless the watchdog closed it already.
  void Close() {
    std::lock_guard lock(mu_);
    if (held_ != nullptr) t_.CloseHandle(held_);
    held_ = nullptr;
  }

  // Why the exchange was stopped, or "" if it was not.
  std::string Reason() const {
    std::lock_guard lock(mu_);
    return reason_;
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    while (!done_) {
      // The context has no notification of its own: look at it a few times a second.
      const auto wake = std::min(deadline_, std::chrono::steady_clock::now() + kPoll);
      if (cv_.wait_until(lock, wake, [this] { return done_; })) return;
      const bool late = std::chrono::steady_clock::now() >= deadline_;
      if (late || ctx_.Cancelled()) {
        fired_ = true;
        reason_ = late ? "time limit exceeded" : "request cancelled";
        if (held_ != nullptr) t_.CloseHandle(held_);
        held_ = nullptr;
        return;
      }
    }
  }

  static constexpr std::chrono::milliseconds kPoll{100};
  const WinHTTPTable& t_;
  const base::Context ctx_;
  const std::chrono::steady_clock::time_point deadline_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  HINTERNET held_ = nullptr;
  bool done_ = false;
  bool fired_ = false;
  std::string reason_;
};

struct HandleGuard {
  const WinHTTPTable& t;
  HINTERNET h;
  ~HandleGuard() {
    if (h != nullptr) t.CloseHandle(h);
  }
};

bool IsHTTP(const std::string& url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The target of a Location header, resolved against the address that answered with it.
std::string Resolve(const std::string& base, const std::string& location) {
  const std::size_t colon = location.find(':');
  const std::size_t first_slash = location.find('/');
  if (colon != std::string::npos && colon > 0 &&
      (first_slash == std::string::npos || colon < first_slash)) {
    return location;  // absolute, with a scheme of its own
  }
  const std::size_t scheme_end = base.find("://") + 3;
  if (location.starts_with("//")) return base.substr(0, scheme_end - 2) + location;
  const std::size_t path_start = std::min(base.find_first_of("/?#", scheme_end), base.size());
  if (location.starts_with("/")) return base.substr(0, path_start) + location;
  std::string dir = base.substr(0, std::min(base.find_first_of("?#", path_start), base.size()));
  const std::size_t last_slash = dir.rfind('/');
  dir = last_slash >= path_start && last_slash != std::string::npos
            ? dir.substr(0, last_slash + 1)
            : dir.substr(0, path_start) + "/";
  return dir + location;
}

class WinHTTPClient final : public Client {
 public:
  WinHTTPClient(Options options, const WinHTTPTable* table) : options_(options), table_(table) {}

  base::Result<Response> Get(const base::Context& ctx, const std::string& url,
                             std::size_t max_body) override {
    const auto fail = [&](const std::string& why) {
      return Fail(Error::New("httpclient: GET " + base::Quote(url) + ": " + why));
    };
    const WinHTTPTable* table = table_;
    if (table == nullptr) {
      auto real = RealWinHTTP();
      if (!real) return Fail(real.error());
      table = *real;
    }
    const WinHTTPTable& t = *table;
    if (ctx.Cancelled()) return fail("request cancelled");

    // The system's own proxy settings; the automatic kind exists from Windows 8.1 on.
    HandleGuard session{t, t.Open(L"Quillory", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
    if (session.h == nullptr) {
      session.h = t.Open(L"Quillory", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (session.h == nullptr) return fail(WindowsError("open session"));
    // Each phase on its own never outlasts the whole limit; the watchdog bounds their sum.
    const int ms = static_cast<int>(options_.timeout.count());
    t.SetTimeouts(session.h, ms, ms, ms, ms);

    Watchdog watchdog(t, ctx, options_.timeout);
    std::string current = url;
    for (int redirects = 0;; ++redirects) {
      // Never another protocol, neither first nor after a redirect: a certificate must not make
      // the host open a file or speak to some other kind of server.
      if (!IsHTTP(current)) return fail("unsupported scheme in " + base::Quote(current));
      std::string location;
      auto resp = Exchange(t, session.h, watchdog, current, max_body, location);
      watchdog.Close();
      if (!resp) {
        const std::string reason = watchdog.Reason();
        return fail(reason.empty() ? resp.error().Text() : reason);
      }
      if (!IsRedirect(resp->status) || location.empty()) return resp;
      if (redirects == options_.max_redirects) {
        return fail("stopped after " + std::to_string(redirects) + " redirects");
      }
      current = Resolve(current, location);
    }
  }

 private:
  static std::string WindowsError(const char* step) {
    return std::string(step) + ": Windows error " + std::to_string(GetLastError());
  }

  // One request and its response. A redirect's body is not read; its target goes to `location`.
  base::Result<Response> Exchange(const WinHTTPTable& t, HINTERNET session, Watchdog& watchdog,
                                  const std::string& url, std::size_t max_body,
                                  std::string& location) {
    const auto fail = [](const std::string& why) { return Fail(Error::New(why)); };
    std::u16string wide = base::ToUTF16(url);
    auto* wurl = reinterpret_cast<const wchar_t*>(wide.c_str());
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!t.CrackUrl(wurl, static_cast<DWORD>(wide.size()), 0, &parts) ||
        parts.dwHostNameLength == 0) {
      return fail("malformed URL " + base::Quote(url));
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    HandleGuard connection{t, t.Connect(session, host.c_str(), parts.nPort, 0)};
    if (connection.h == nullptr) return fail(WindowsError("connect"));
    HINTERNET request =
        t.OpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                      WINHTTP_DEFAULT_ACCEPT_TYPES,
                      parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    if (request == nullptr) return fail(WindowsError("open request"));
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    if (!t.SetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects)) {
      const std::string why = WindowsError("disable redirects");
      t.CloseHandle(request);
      return fail(why);
    }
    if (!watchdog.Hold(request)) return fail("stopped");

    if (!t.SendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                       0)) {
      return fail(WindowsError("send request"));
    }
    if (!t.ReceiveResponse(request, nullptr)) return fail(WindowsError("receive response"));
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!t.QueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return fail(WindowsError("read status"));
    }
    Response resp{static_cast<int>(status), {}};
    if (IsRedirect(resp.status)) {
      wchar_t buffer[4096];
      DWORD bytes = sizeof buffer;
      if (t.QueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, buffer,
                         &bytes, WINHTTP_NO_HEADER_INDEX)) {
        location = base::FromUTF16(
            std::u16string_view(reinterpret_cast<const char16_t*>(buffer), bytes / 2));
        return resp;
      }
    }
    std::uint8_t buffer[16384];
    while (resp.body.size() < max_body) {
      const std::size_t room = max_body - resp.body.size();
      DWORD got = 0;
      if (!t.ReadData(request, buffer, static_cast<DWORD>(std::min(room, sizeof buffer)), &got)) {
        return fail(WindowsError("read body"));
      }
      if (got == 0) break;
      resp.body.insert(resp.body.end(), buffer, buffer + got);
    }
    return resp;
  }

  const Options options_;
  const WinHTTPTable* table_;
};

}  // namespace

base::Result<const WinHTTPTable*> RealWinHTTP() {
  static const base::Result<WinHTTPTable> table = []() -> base::Result<WinHTTPTable> {
    win32::SystemLibrary& dll = win32::WinHTTP();
    WinHTTPTable t{};
    std::optional<Error> failure;
    const auto get = [&](auto& field, const char* name) {
      auto fn = dll.Get<std::remove_reference_t<decltype(field)>>(name);
      if (fn) {
        field = *fn;
      } else if (!failure) {
        failure = Error::WithPrefix("httpclient: ", fn.error());
      }
    };
    get(t.Open, "WinHttpOpen");
    get(t.CrackUrl, "WinHttpCrackUrl");
    get(t.Connect, "WinHttpConnect");
    get(t.OpenRequest, "WinHttpOpenRequest");
    get(t.SetTimeouts, "WinHttpSetTimeouts");
    get(t.SetOption, "WinHttpSetOption");
    get(t.SendRequest, "WinHttpSendRequest");
    get(t.ReceiveResponse, "WinHttpReceiveResponse");
    get(t.QueryHeaders, "WinHttpQueryHeaders");
    get(t.ReadData, "WinHttpReadData");
    get(t.CloseHandle, "WinHttpCloseHandle");
    if (failure) return Fail(*failure);
    return t;
  }();
  if (!table) return Fail(table.error());
  return &*table;
}

std::shared_ptr<Client> NewWinHTTPClient(Options options, const WinHTTPTable* table) {
  return std::make_shared<WinHTTPClient>(options, table);
}

std::shared_ptr<Client> NewClient(Options options) { return NewWinHTTPClient(options, nullptr); }

}  // namespace quillory::httpclient
