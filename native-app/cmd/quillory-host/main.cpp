#include <cstdlib>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/stdio.h"
#include "chain/chain.h"
#include "confirm/confirm.h"
#include "host.h"
#include "lazy_signer.h"
#include "signer/factory.h"
#include "signer/mock.h"
#include "x509/openssl.h"

namespace quillory::host {
namespace {

std::shared_ptr<signer::Signer> selectSigner() {
  // Exactly "1": "true", "01", " 1" or an empty value keep the platform signer.
  const char* test = std::getenv("QUILLORY_TEST_SIGNER");
  if (test != nullptr && std::strcmp(test, "1") == 0) {
    return std::make_shared<lazySigner>(
        []() -> base::Result<std::shared_ptr<signer::Signer>> {
          return signer::NewMemorySigner("Quillory Test Signer");
        },
        [](const base::Error& err) {
          base::Fatal("quillory-host: failed to create test signer: " + err.Text());
        });
  }
  auto s = signer::NewPlatformSigner();
  if (!s) base::Fatal("quillory-host: " + s.error().Text());
  return *s;
}

}  // namespace
}  // namespace quillory::host

int main() {
  using namespace quillory;
  if (auto started = x509::InitOpenSSL(); !started)
    base::Fatal("quillory-host: " + started.error().Text());
#if defined(__GLIBC__)
  // Requests of up to a frame come one after another. Keep the heap of the largest so far for the
  // next one, instead of giving it back after every frame and faulting it in again page by page.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
  // One builder, one HTTP client and one cache for the whole process.
  auto chains = host::chainsOf(chain::NewBuilder(chain::HTTPFetcher(chain::DefaultHTTPClient())));
  host::host h{host::selectSigner(), chains, confirm::Confirm};
  // Input is read ahead: a browser that sends several requests in a row then costs one read per
  // burst instead of two per frame. Output stays unbuffered, so that every response is on its
  // way before the next request is read.
  base::BufferedReader input(base::StandardInput());
  const base::Error end = host::run(input, base::StandardOutput(), h);
  if (end.SameAs(base::ErrEOF())) return 0;
  base::Fatal("quillory-host: " + end.Text());
}
