// The WinHTTP client over a fake table: every handle it opens is closed on every way out, each
// request before its connection and the connection before the session; and every call that may
// wait has been given time-outs within the limit just before, the headers' own among them, which
// Wine does not need but Windows does.
#include "httpclient/client_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillory::httpclient {
namespace {

class FakeWinHTTP {
 public:
  std::string failAt;  // the call that fails, with ERROR_WINHTTP_TIMEOUT
  DWORD status = 200;
  DWORD bodyLeft = 3;  // bytes of the body not read yet
  std::vector<HINTERNET> open, closed;
  int limitMs = 0;
  std::vector<std::string> unbounded;  // calls that may wait, made without fresh time-outs

  win32::WinHTTP Table() {
    win32::WinHTTP t = win32::RealWinHTTP();  // WinHttpCrackUrl only parses
    t.WinHttpOpen = [this](LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD) { return New("open"); };
    t.WinHttpConnect = [this](HINTERNET, LPCWSTR, INTERNET_PORT, DWORD) { return New("connect"); };
    t.WinHttpOpenRequest = [this](HINTERNET, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR*, DWORD) {
      return New("request");
    };
    t.WinHttpSetTimeouts = [this](HINTERNET, int resolve, int connect, int send, int receive) {
      for (int ms : {resolve, connect, send, receive}) {
        EXPECT_TRUE(ms > 0 && ms <= limitMs) << ms;
      }
      timeoutsSet = true;
      return Ok("timeouts");
    };
    t.WinHttpSetOption = [this](HINTERNET, DWORD option, LPVOID value, DWORD size) {
      if (option == WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT) {
        EXPECT_EQ(size, sizeof(DWORD));
        const DWORD ms = *static_cast<DWORD*>(value);
        EXPECT_TRUE(ms > 0 && ms <= static_cast<DWORD>(limitMs)) << ms;
        headersTimeoutSet = true;
      }
      return Ok("option");
    };
    t.WinHttpSendRequest = [this](HINTERNET, LPCWSTR, DWORD, LPVOID, DWORD, DWORD, DWORD_PTR) {
      return Waits("send");
    };
    t.WinHttpReceiveResponse = [this](HINTERNET, LPVOID) { return Waits("receive"); };
    t.WinHttpQueryHeaders = [this](HINTERNET, DWORD, LPCWSTR, LPVOID out, LPDWORD, LPDWORD) {
      *static_cast<DWORD*>(out) = status;
      return Ok("headers");
    };
    t.WinHttpQueryDataAvailable = [this](HINTERNET, LPDWORD available) {
      *available = bodyLeft;
      return Waits("available");
    };
    t.WinHttpReadData = [this](HINTERNET, LPVOID, DWORD size, LPDWORD got) {
      *got = std::min(size, bodyLeft);
      bodyLeft -= *got;
      return Ok("read");
    };
    t.WinHttpCloseHandle = [this](HINTERNET h) {
      closed.push_back(h);
      return TRUE;
    };
    return t;
  }

 private:
  bool timeoutsSet = false, headersTimeoutSet = false;

  BOOL Waits(const std::string& call) {
    if (!timeoutsSet || !headersTimeoutSet) unbounded.push_back(call);
    timeoutsSet = headersTimeoutSet = false;
    return Ok(call);
  }
  HINTERNET New(const std::string& call) {
    if (call == failAt) {
      SetLastError(ERROR_WINHTTP_TIMEOUT);
      return nullptr;
    }
    open.push_back(reinterpret_cast<HINTERNET>(open.size() + 1));
    return open.back();
  }
  BOOL Ok(const std::string& call) {
    if (call != failAt) return TRUE;
    SetLastError(ERROR_WINHTTP_TIMEOUT);
    return FALSE;
  }
};

TEST(WinHTTPClient, BoundsEveryWaitAndClosesEveryHandleChildrenFirstOnEveryPath) {
  for (const std::string failAt : {"", "open", "connect", "request", "option", "timeouts", "send",
                                   "receive", "headers", "available", "read"}) {
    FakeWinHTTP fake;
    fake.failAt = failAt;
    fake.limitMs = 2000;
    const win32::WinHTTP table = fake.Table();
    auto r = NewWinHTTPClient({.timeout = std::chrono::milliseconds(fake.limitMs)}, table)
                 ->Get(base::Context::Background(), "http://x/a", 100);
    EXPECT_EQ(r.has_value(), failAt.empty()) << failAt;
    if (r) EXPECT_EQ(r->body.size(), 3u);
    EXPECT_TRUE(fake.unbounded.empty()) << failAt << ": " << fake.unbounded.front();
    // Closed in the reverse order of opening: request, connection, session.
    const std::vector<HINTERNET> reversed(fake.open.rbegin(), fake.open.rend());
    EXPECT_EQ(fake.closed, reversed) << failAt;
  }
}

// A caller's deadline that comes before the client's limit bounds every wait instead: a listing
// whose time is nearly spent does not wait out a whole download.
TEST(WinHTTPClient, CallersEarlierDeadlineBoundsEveryWait) {
  FakeWinHTTP fake;
  fake.limitMs = 300;
  const win32::WinHTTP table = fake.Table();
  const auto ctx = base::Context::Background().WithDeadline(std::chrono::steady_clock::now() +
                                                            std::chrono::milliseconds(300));
  auto r =
      NewWinHTTPClient({.timeout = std::chrono::seconds(5)}, table)->Get(ctx, "http://x/a", 100);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(fake.unbounded.empty()) << fake.unbounded.front();
}

}  // namespace
}  // namespace quillory::httpclient
