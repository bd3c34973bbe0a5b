// WinHTTP in synchronous mode. Redirects are followed here rather than by WinHTTP, so that every
// address is checked for its scheme before it is asked for. WinHTTP's time-outs apply to each
// phase separately, so before every blocking call they are set to what is left of the whole
// exchange's limit, and the limit and the context are looked at between calls.
#include "httpclient/client_windows.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "base/quote.h"
#include "base/utf8.h"

namespace quillory::httpclient {
namespace {

using base::Error;
using base::Fail;

// The end of the whole exchange: the client's limit, or the caller's deadline when that comes
// first. Every blocking call gets what is left of it as its own time-out, so no call outlasts it
// and no handle is closed from another thread.
class Deadline {
 public:
  Deadline(std::chrono::milliseconds limit,
           std::optional<std::chrono::steady_clock::time_point> callers)
      : at(std::min(std::chrono::steady_clock::now() + limit,
                    callers.value_or(std::chrono::steady_clock::time_point::max()))) {}
  bool Passed() const { return std::chrono::steady_clock::now() >= at; }
  // What is left, in whole milliseconds, at least 1 (0 would mean no limit to WinHTTP).
  int RemainingMs() const {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(at - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 1));
  }

 private:
  const std::chrono::steady_clock::time_point at;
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
  const std::size_t firstSlash = location.find('/');
  if (colon != std::string::npos && colon > 0 &&
      (firstSlash == std::string::npos || colon < firstSlash)) {
    return location;  // absolute, with a scheme of its own
  }
  const std::size_t schemeEnd = base.find("://") + 3;
  if (location.starts_with("//")) return base.substr(0, schemeEnd - 2) + location;
  const std::size_t pathStart = std::min(base.find_first_of("/?#", schemeEnd), base.size());
  if (location.starts_with("/")) return base.substr(0, pathStart) + location;
  std::string dir = base.substr(0, std::min(base.find_first_of("?#", pathStart), base.size()));
  const std::size_t lastSlash = dir.rfind('/');
  dir = lastSlash >= pathStart && lastSlash != std::string::npos ? dir.substr(0, lastSlash + 1)
                                                                 : dir.substr(0, pathStart) + "/";
  return dir + location;
}

class WinHTTPClient final : public Client {
 public:
  WinHTTPClient(Options options, const win32::WinHTTP& winhttp) : options(options), t(winhttp) {}

  base::Result<Response> Get(const base::Context& ctx, const std::string& url,
                             std::size_t maxBody) override {
    const auto fail = [&](const std::string& why) {
      return Fail(Error::New("httpclient: GET " + base::Quote(url) + ": " + why));
    };
    if (ctx.Cancelled()) return fail("request cancelled");

    // The system's own proxy settings; the automatic kind exists from Windows 8.1 on.
    win32::Internet session(t.WinHttpOpen(L"Quillory", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0),
                            t);
    if (!session) {
      session = win32::Internet(t.WinHttpOpen(L"Quillory", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0),
                                t);
    }
    if (!session) return fail(WindowsError("open session"));
    // The limit covers the network: connecting, every redirect and the body.
    const Deadline deadline(options.timeout, ctx.Deadline());

    std::string current = url;
    for (int redirects = 0;; ++redirects) {
      // Never another protocol, neither first nor after a redirect: a certificate must not make
      // the host open a file or speak to some other kind of server.
      if (!IsHTTP(current)) return fail("unsupported scheme in " + base::Quote(current));
      std::string location;
      auto resp = Exchange(ctx, deadline, session.Get(), current, maxBody, location);
      if (!resp) return fail(resp.error().Text());
      if (!IsRedirect(resp->status) || location.empty()) return resp;
      if (redirects == options.maxRedirects) {
        return fail("stopped after " + std::to_string(redirects) + " redirects");
      }
      current = Resolve(current, location);
    }
  }

 private:
  static std::string WindowsError(const char* step, DWORD code = GetLastError()) {
    return std::string(step) + ": Windows error " + std::to_string(code);
  }

  // Why the exchange must stop before its next blocking call, or "" to go on.
  static std::string Stopped(const base::Context& ctx, const Deadline& deadline) {
    if (deadline.Passed()) return "time limit exceeded";
    if (ctx.Cancelled()) return "request cancelled";
    return "";
  }

  // Gives the next blocking call on `request` what is left of the limit. The four time-outs
  // bound each step and each packet received; the headers as a whole have a time-out of their
  // own (90 s unless set), which a server sending them a byte at a time would otherwise reach.
  base::Status Bound(HINTERNET request, const Deadline& deadline) const {
    const int ms = deadline.RemainingMs();
    DWORD headers = static_cast<DWORD>(ms);
    if (!t.WinHttpSetTimeouts(request, ms, ms, ms, ms) ||
        !t.WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers,
                            sizeof headers)) {
      return Fail(Error::New(WindowsError("set time-outs")));
    }
    return {};
  }

  // One request and its response. A redirect's body is not read; its target goes to `location`.
  base::Result<Response> Exchange(const base::Context& ctx, const Deadline& deadline,
                                  HINTERNET session, const std::string& url, std::size_t maxBody,
                                  std::string& location) {
    // A call that timed out, or failed past the limit, failed because of the limit: each call's
    // time-outs are what was left of it.
    const auto fail = [&](const char* step) {
      const DWORD code = GetLastError();
      if (code == ERROR_WINHTTP_TIMEOUT || deadline.Passed()) {
        return Fail(Error::New("time limit exceeded"));
      }
      return Fail(Error::New(WindowsError(step, code)));
    };
    std::u16string wide = base::ToUTF16(url);
    auto* wurl = reinterpret_cast<const wchar_t*>(wide.c_str());
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!t.WinHttpCrackUrl(wurl, static_cast<DWORD>(wide.size()), 0, &parts) ||
        parts.dwHostNameLength == 0) {
      return Fail(Error::New("malformed URL " + base::Quote(url)));
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    // Declared in this order, the request is closed before its connection.
    const win32::Internet connection(t.WinHttpConnect(session, host.c_str(), parts.nPort, 0), t);
    if (!connection) return fail("connect");
    const win32::Internet request(
        t.WinHttpOpenRequest(connection.Get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                             WINHTTP_DEFAULT_ACCEPT_TYPES,
                             parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0),
        t);
    if (!request) return fail("open request");
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    if (!t.WinHttpSetOption(request.Get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects,
                            sizeof noRedirects)) {
      return fail("disable redirects");
    }

    // Before each blocking call: stop if the limit passed or the context was cancelled, else
    // give the call what is left of the limit.
    const auto next = [&]() -> base::Status {
      if (std::string why = Stopped(ctx, deadline); !why.empty()) return Fail(Error::New(why));
      return Bound(request.Get(), deadline);
    };
    if (auto st = next(); !st) return Fail(st.error());
    if (!t.WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                              WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      return fail("send request");
    }
    if (auto st = next(); !st) return Fail(st.error());
    if (!t.WinHttpReceiveResponse(request.Get(), nullptr)) {
      return fail("receive response");
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!t.WinHttpQueryHeaders(request.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
      return fail("read status");
    }
    Response resp{static_cast<int>(status), {}};
    if (IsRedirect(resp.status)) {
      wchar_t buffer[4096];
      DWORD bytes = sizeof buffer;
      if (t.WinHttpQueryHeaders(request.Get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                                buffer, &bytes, WINHTTP_NO_HEADER_INDEX)) {
        location = base::FromUTF16(
            std::u16string_view(reinterpret_cast<const char16_t*>(buffer), bytes / 2));
        return resp;
      }
    }
    // Waiting is left to WinHttpQueryDataAvailable, which returns once some data has come;
    // WinHttpReadData then takes only what is there. A synchronous WinHttpReadData may wait to
    // fill the whole buffer, and a server sending a byte now and then would never let it time out.
    std::uint8_t buffer[16384];
    while (resp.body.size() < maxBody) {
      if (auto st = next(); !st) return Fail(st.error());
      DWORD available = 0;
      if (!t.WinHttpQueryDataAvailable(request.Get(), &available)) return fail("read body");
      if (available == 0) break;  // the end of the body
      const std::size_t room = maxBody - resp.body.size();
      DWORD got = 0;
      if (!t.WinHttpReadData(
              request.Get(), buffer,
              static_cast<DWORD>(std::min({room, sizeof buffer, std::size_t{available}})), &got)) {
        return fail("read body");
      }
      if (got == 0) break;
      resp.body.insert(resp.body.end(), buffer, buffer + got);
    }
    return resp;
  }

  const Options options;
  const win32::WinHTTP& t;
};

}  // namespace

std::shared_ptr<Client> NewWinHTTPClient(Options options, const win32::WinHTTP& winhttp) {
  return std::make_shared<WinHTTPClient>(options, winhttp);
}

std::shared_ptr<Client> NewClient(Options options) {
  return NewWinHTTPClient(options, win32::RealWinHTTP());
}

}  // namespace quillory::httpclient
