// libcurl, loaded with dlopen on the first request: most host processes never download anything,
// and linking libcurl with its dependencies would slow down every start of the host.
#include <curl/curl.h>
#include <dlfcn.h>

#include <mutex>

#include "base/quote.h"
#include "httpclient/client.h"

namespace quillory::httpclient {
namespace {

using base::Error;
using base::Fail;

// Fetches a URL with libcurl through function pointers that are looked up at run time. Get obtains
// the shared table from LoadCurl, creates its own easy handle and Transfer, and runs the request
// to completion on the calling thread. During that run libcurl calls back into OnBody, which
// collects the body up to the limit, and OnProgress, which watches for cancellation. Both signal a
// stop through their return value, and Get then tells an intended stop from a real failure.
struct Curl {
  decltype(&curl_global_init) globalInit;
  decltype(&curl_easy_init) easyInit;
  decltype(&curl_easy_setopt) easySetopt;
  decltype(&curl_easy_perform) easyPerform;
  decltype(&curl_easy_getinfo) easyGetinfo;
  decltype(&curl_easy_cleanup) easyCleanup;
  decltype(&curl_easy_strerror) easyStrerror;
};

// The load is tried once per process and its outcome kept: after a failure, every later call
// returns the same error without trying again. The library is never closed, so the pointers stay
// valid.
base::Result<const Curl*> LoadCurl() {
  static std::once_flag once;
  static Curl curl;
  static std::string failure;
  std::call_once(once, [] {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* why = dlerror();
      failure = std::string("httpclient: cannot load libcurl: ") + (why ? why : "unknown error");
      return;
    }
    // Keeps only the first missing name, as later lookups leave a non-empty failure alone.
    const auto get = [&](auto& field, const char* name) {
      field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(dlsym(lib, name));
      if (field == nullptr && failure.empty()) {
        failure = std::string("httpclient: libcurl has no function ") + name;
      }
    };
    get(curl.globalInit, "curl_global_init");
    get(curl.easyInit, "curl_easy_init");
    get(curl.easySetopt, "curl_easy_setopt");
    get(curl.easyPerform, "curl_easy_perform");
    get(curl.easyGetinfo, "curl_easy_getinfo");
    get(curl.easyCleanup, "curl_easy_cleanup");
    get(curl.easyStrerror, "curl_easy_strerror");
    // The emptiness test comes first because globalInit may be null when a lookup failed.
    if (failure.empty() && curl.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      failure = "httpclient: libcurl initialisation failed";
    }
  });
  if (!failure.empty()) return Fail(Error::New(failure));
  return &curl;
}

// What the callbacks of one transfer share.
struct Transfer {
  const base::Context* ctx;
  std::size_t maxBody;
  base::Bytes body;
  bool cut = false;
};

size_t OnBody(char* data, size_t, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Cannot wrap around, since no call lets the body grow past maxBody. With maxBody 10, 8 bytes
  // held and 5 arriving, room is 2: two bytes are kept and the transfer is cut. Had exactly 2
  // arrived, take would equal n and the transfer would go on normally.
  const std::size_t room = t->maxBody - t->body.size();
  const std::size_t take = n < room ? n : room;
  t->body.insert(t->body.end(), data, data + take);
  if (take < n) {
    // Stops the transfer; the write error this causes is not reported.
    t->cut = true;
    return 0;
  }
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Any non-zero value makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
  return static_cast<Transfer*>(user)->ctx->Cancelled() ? 1 : 0;
}

class CurlClient final : public Client {
 public:
  explicit CurlClient(Options options) : options(options) {}

  base::Result<Response> Get(const base::Context& ctx, const std::string& url,
                             std::size_t maxBody) override {
    const auto fail = [&](const std::string& why) {
      return Fail(Error::New("httpclient: GET " + base::Quote(url) + ": " + why));
    };
    auto loaded = LoadCurl();
    if (!loaded) return Fail(loaded.error());
    const Curl& c = **loaded;
    if (ctx.Cancelled()) return fail("request cancelled");

    // The deleter releases the handle on every return below.
    std::unique_ptr<CURL, decltype(c.easyCleanup)> easy(c.easyInit(), c.easyCleanup);
    if (!easy) return fail("cannot create a transfer");
    Transfer t{&ctx, maxBody, {}, false};
    char detail[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    // The first option refused ends the chain. Numbers are passed as long because curl_easy_setopt
    // is variadic and reads that type. OnProgress is called only with NOPROGRESS set to 0.
    bool ok =
        c.easySetopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
        c.easySetopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
        c.easySetopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        c.easySetopt(e, CURLOPT_MAXREDIRS, static_cast<long>(options.maxRedirects)) == CURLE_OK &&
        c.easySetopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count())) ==
            CURLE_OK &&
        c.easySetopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        c.easySetopt(e, CURLOPT_ERRORBUFFER, detail) == CURLE_OK &&
        c.easySetopt(e, CURLOPT_WRITEFUNCTION, &OnBody) == CURLE_OK &&
        c.easySetopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
        c.easySetopt(e, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
        c.easySetopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress) == CURLE_OK &&
        c.easySetopt(e, CURLOPT_XFERINFODATA, &t) == CURLE_OK;
    // Never another protocol, neither first nor after a redirect: a certificate must not make
    // the host open a file or speak to some other kind of server.
    ok = ok && c.easySetopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         c.easySetopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // A libcurl that does not know one of the options, the protocol limits included, fails the
    // request here before anything is sent.
    if (!ok) return fail("cannot set up the transfer");

    const CURLcode code = c.easyPerform(e);
    // A write error counts as success only when OnBody caused it by cutting the body.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.cut)) {
      if (code == CURLE_ABORTED_BY_CALLBACK) return fail("request cancelled");
      // libcurl may leave the buffer empty, in which case the general text for the code is used.
      return fail(detail[0] != '\0' ? detail : c.easyStrerror(code));
    }
    // An HTTP error such as 404 is still a Response, not a failure.
    long status = 0;
    c.easyGetinfo(e, CURLINFO_RESPONSE_CODE, &status);
    return Response{static_cast<int>(status), std::move(t.body)};
  }

 private:
  const Options options;
};

}  // namespace

// Does not touch libcurl, so a missing library shows up only as an error from Get.
std::shared_ptr<Client> NewClient(Options options) { return std::make_shared<CurlClient>(options); }

}  // namespace quillory::httpclient
