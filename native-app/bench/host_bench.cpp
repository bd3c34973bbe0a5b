// Measures the host against the least a program could do in its place, side by side:
//   cold start   one process per VERSION request, the host vs a C program echoing one frame;
//   requests     20 000 VERSION requests on one pipe, the host vs the same echo;
//   signing      5 000 SIGN requests on one pipe vs as many signatures in a bare OpenSSL P-256
//                loop;
//   large frames 100 VERSION requests whose nonce fills 500 KB, the host vs the same echo, which
//                copies each frame back: what a host that echoes the nonce cannot go below.
// Prints Google Benchmark's table, then each ratio beside its budget.
#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "base/base64.h"
#include "host_process.h"

namespace quillory::bench {
namespace {

using client::Frame;
using client::RunHost;

constexpr int kRequests = 20000;
constexpr int kSignRequests = 5000;
constexpr int kLargeFrames = 100;
constexpr std::size_t kLargeNonce = 500000;
const std::vector<std::string> kTestSigner = {"QUILLORY_TEST_SIGNER=1"};

std::string Repeat(const std::string& frame, int n) {
  std::string out;
  out.reserve(frame.size() * n);
  for (int i = 0; i < n; ++i) out += frame;
  return out;
}

void RunOrSkip(benchmark::State& state, const char* program, const std::string& input) {
  for (auto _ : state) {
    auto exit = RunHost({program}, kTestSigner, input, std::chrono::seconds(120));
    if (!exit || exit->status != 0 || exit->output.empty()) {
      state.SkipWithError(
          exit ? ("status " + std::to_string(exit->status) + " " + exit->errors).c_str()
               : exit.error().Text().c_str());
      return;
    }
  }
}

const std::string kVersion = Frame(R"({"type":"VERSION","nonce":"bench"})");

void BM_ColdStart_Host(benchmark::State& s) { RunOrSkip(s, QUILLORY_HOST_PATH, kVersion); }
void BM_ColdStart_Echo(benchmark::State& s) { RunOrSkip(s, QUILLORY_ECHO_PATH, kVersion); }
void BM_Requests_Host(benchmark::State& s) {
  RunOrSkip(s, QUILLORY_HOST_PATH, Repeat(kVersion, kRequests));
}
void BM_Requests_Echo(benchmark::State& s) {
  RunOrSkip(s, QUILLORY_ECHO_PATH, Repeat(kVersion, kRequests));
}

const std::string kLargeVersion =
    Frame(R"({"type":"VERSION","nonce":")" + std::string(kLargeNonce, 'x') + R"("})");

void BM_LargeFrames_Host(benchmark::State& s) {
  RunOrSkip(s, QUILLORY_HOST_PATH, Repeat(kLargeVersion, kLargeFrames));
}
void BM_LargeFrames_Echo(benchmark::State& s) {
  RunOrSkip(s, QUILLORY_ECHO_PATH, Repeat(kLargeVersion, kLargeFrames));
}

// Start-up and the test signer's one-time set-up are paid once in each run, a few per cent of it.
void BM_Sign_Host(benchmark::State& s) {
  const std::string digest = base::Base64Encode(base::Bytes(32, 0x5A));
  const std::string sign = Frame(
      R"({"type":"SIGN","nonce":"s","origin":"https://localhost","cert_id":"memory-test-cert","hash":")" +
      digest + R"(","hash_algorithm":"SHA-256"})");
  RunOrSkip(s, QUILLORY_HOST_PATH, Repeat(sign, kSignRequests));
  s.SetItemsProcessed(s.iterations() * kSignRequests);
}

void BM_Sign_OpenSSL(benchmark::State& s) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  const unsigned char digest[32] = {0x5A};
  unsigned char sig[80];
  for (auto _ : s) {
    for (int i = 0; i < kSignRequests; ++i) {
      EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
      std::size_t len = sizeof sig;
      if (EVP_PKEY_sign_init(ctx) != 1 || EVP_PKEY_sign(ctx, sig, &len, digest, 32) != 1) {
        s.SkipWithError("signing failed");
      }
      EVP_PKEY_CTX_free(ctx);
    }
  }
  s.SetItemsProcessed(s.iterations() * kSignRequests);
  EVP_PKEY_free(key);
}

BENCHMARK(BM_ColdStart_Echo)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ColdStart_Host)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Requests_Echo)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Requests_Host)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Sign_OpenSSL)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Sign_Host)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_LargeFrames_Echo)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_LargeFrames_Host)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Keeps each benchmark's mean time per iteration for the ratios.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  std::optional<double> Seconds(const std::string& name) const {
    const auto it = seconds.find(name + "/min_time:2.000/real_time");
    if (it == seconds.end()) return std::nullopt;
    return it->second;
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (!r.error_occurred) seconds[r.benchmark_name()] = r.GetAdjustedRealTime() / 1e3;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void PrintRatio(const char* what, std::optional<double> mine, std::optional<double> base,
                double budget, bool at_most) {
  if (!mine || !base || *mine <= 0) {
    std::printf("%-34s not measured\n", what);
    return;
  }
  // For throughput the ratio is the baseline's time over ours (higher is better).
  const double ratio = at_most ? *mine / *base : *base / *mine;
  const bool ok = at_most ? ratio <= budget : ratio >= budget;
  std::printf("%-34s %.2fx (budget %s %.1fx) %s\n", what, ratio, at_most ? "<=" : ">=", budget,
              ok ? "within" : "OVER BUDGET");
}

}  // namespace
}  // namespace quillory::bench

int main(int argc, char** argv) {
  using namespace quillory::bench;
  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  std::printf("\n");
  const Recorder& r = recorder;
  PrintRatio("cold start to first VERSION", r.Seconds("BM_ColdStart_Host"),
             r.Seconds("BM_ColdStart_Echo"), 1.3, true);
  PrintRatio("20 000 VERSION on one pipe", r.Seconds("BM_Requests_Host"),
             r.Seconds("BM_Requests_Echo"), 1.5, true);
  PrintRatio("5 000 SIGN, throughput", r.Seconds("BM_Sign_Host"), r.Seconds("BM_Sign_OpenSSL"), 0.9,
             false);
  PrintRatio("100 VERSION of 500 KB", r.Seconds("BM_LargeFrames_Host"),
             r.Seconds("BM_LargeFrames_Echo"), 10, true);
  benchmark::Shutdown();
}
