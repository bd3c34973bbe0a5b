// Measures the host against the least a program could do in its place, side by side:
//   cold start   one process per VERSION request, the host vs a C program echoing one frame;
//   requests     20 000 VERSION requests on one pipe, the host vs the same echo;
//   signing      5 000 SIGN requests on one pipe vs as many signatures in a bare OpenSSL P-256
//                loop;
//   large frames 100 VERSION requests whose nonce fills 500 KB, the host vs the same echo, which
//                copies each frame back: what a host that echoes the nonce cannot go below.
// Prints Google Benchmark's table, then each ratio beside its budget: of wall-clock time, and of
// CPU time alone (user and system time of the program measured, counter cpu_ms), which other
// work on the machine moves less.
#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "base/base64.h"
#include "host_process.h"

namespace quillory::bench {
namespace {

using client::Frame;
using client::RunHost;

constexpr int Requests = 20000;
constexpr int SignRequests = 5000;
constexpr int LargeFrames = 100;
constexpr std::size_t LargeNonce = 500000;
const std::vector<std::string> TestSigner = {"QUILLORY_TEST_SIGNER=1"};

std::string Repeat(const std::string& frame, int n) {
  std::string out;
  out.reserve(frame.size() * n);
  for (int i = 0; i < n; ++i) out += frame;
  return out;
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// User and system time of the children waited for so far.
double ChildrenCPUSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double ProcessCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

void SetCPUTime(benchmark::State& state, double seconds) {
  state.counters["cpu_ms"] = benchmark::Counter(seconds * 1e3, benchmark::Counter::kAvgIterations);
}

void RunOrSkip(benchmark::State& state, const char* program, const std::string& input) {
  const double cpuBefore = ChildrenCPUSeconds();
  for (auto _ : state) {
    auto exit = RunHost({program}, TestSigner, input, std::chrono::seconds(120));
    if (!exit || exit->status != 0 || exit->output.empty()) {
      state.SkipWithError(
          exit ? ("status " + std::to_string(exit->status) + " " + exit->errors).c_str()
               : exit.error().Text().c_str());
      return;
    }
  }
  SetCPUTime(state, ChildrenCPUSeconds() - cpuBefore);
}

const std::string Version = Frame(R"({"type":"VERSION","nonce":"bench"})");

void ColdStartHost(benchmark::State& s) { RunOrSkip(s, QUILLORY_HOST_PATH, Version); }
void ColdStartEcho(benchmark::State& s) { RunOrSkip(s, QUILLORY_ECHO_PATH, Version); }
void RequestsHost(benchmark::State& s) {
  RunOrSkip(s, QUILLORY_HOST_PATH, Repeat(Version, Requests));
}
void RequestsEcho(benchmark::State& s) {
  RunOrSkip(s, QUILLORY_ECHO_PATH, Repeat(Version, Requests));
}

const std::string LargeVersion =
    Frame(R"({"type":"VERSION","nonce":")" + std::string(LargeNonce, 'x') + R"("})");

void LargeFramesHost(benchmark::State& s) {
  RunOrSkip(s, QUILLORY_HOST_PATH, Repeat(LargeVersion, LargeFrames));
}
void LargeFramesEcho(benchmark::State& s) {
  RunOrSkip(s, QUILLORY_ECHO_PATH, Repeat(LargeVersion, LargeFrames));
}

// Start-up and the test signer's one-time set-up are paid once in each run, a few per cent of it.
void SignHost(benchmark::State& s) {
  const std::string digest = base::Base64Encode(base::Bytes(32, 0x5A));
  const std::string sign = Frame(
      R"({"type":"SIGN","nonce":"s","origin":"https://localhost","cert_id":"memory-test-cert","hash":")" +
      digest + R"(","hash_algorithm":"SHA-256"})");
  RunOrSkip(s, QUILLORY_HOST_PATH, Repeat(sign, SignRequests));
  s.SetItemsProcessed(s.iterations() * SignRequests);
}

void SignOpenSSL(benchmark::State& s) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  const unsigned char digest[32] = {0x5A};
  unsigned char sig[80];
  const double cpuBefore = ProcessCPUSeconds();
  for (auto _ : s) {
    for (int i = 0; i < SignRequests; ++i) {
      EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
      std::size_t len = sizeof sig;
      if (EVP_PKEY_sign_init(ctx) != 1 || EVP_PKEY_sign(ctx, sig, &len, digest, 32) != 1) {
        s.SkipWithError("signing failed");
      }
      EVP_PKEY_CTX_free(ctx);
    }
  }
  SetCPUTime(s, ProcessCPUSeconds() - cpuBefore);
  s.SetItemsProcessed(s.iterations() * SignRequests);
  EVP_PKEY_free(key);
}

BENCHMARK(ColdStartEcho)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(ColdStartHost)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(RequestsEcho)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(RequestsHost)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(SignOpenSSL)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(SignHost)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(LargeFramesEcho)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(LargeFramesHost)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Keeps each benchmark's mean wall-clock and CPU time per iteration for the ratios.
class Recorder : public benchmark::ConsoleReporter {
 public:
  struct Times {
    double wall, cpu;  // milliseconds
  };
  std::map<std::string, Times> times;
  std::optional<Times> Find(const std::string& name) const {
    const auto it = times.find(name + "/min_time:2.000/real_time");
    if (it == times.end()) return std::nullopt;
    return it->second;
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const auto cpu = r.counters.find("cpu_ms");
      if (!r.error_occurred && cpu != r.counters.end()) {
        times[r.benchmark_name()] = {r.GetAdjustedRealTime(), cpu->second.value};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void PrintRatio(const char* what, std::optional<Recorder::Times> mine,
                std::optional<Recorder::Times> base, double budget, bool atMost) {
  if (!mine || !base || mine->wall <= 0 || mine->cpu <= 0) {
    std::printf("%-34s not measured\n", what);
    return;
  }
  // For throughput the ratio is the baseline's time over ours (higher is better).
  const auto ratio = [&](double m, double b) { return atMost ? m / b : b / m; };
  const double wall = ratio(mine->wall, base->wall);
  const bool ok = atMost ? wall <= budget : wall >= budget;
  std::printf("%-34s %.2fx (budget %s %.1fx) %-11s CPU time alone %.2fx\n", what, wall,
              atMost ? "<=" : ">=", budget, ok ? "within" : "OVER BUDGET",
              ratio(mine->cpu, base->cpu));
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
  // The host loads the system's shared libcrypto and C++ runtime (Debian's security updates reach
  // it), whose own relocations the echo never pays.
  PrintRatio("cold start to first VERSION", r.Find("ColdStartHost"), r.Find("ColdStartEcho"), 2.0,
             true);
  PrintRatio("20 000 VERSION on one pipe", r.Find("RequestsHost"), r.Find("RequestsEcho"), 1.5,
             true);
  PrintRatio("5 000 SIGN, throughput", r.Find("SignHost"), r.Find("SignOpenSSL"), 0.9, false);
  PrintRatio("100 VERSION of 500 KB", r.Find("LargeFramesHost"), r.Find("LargeFramesEcho"), 10,
             true);
  benchmark::Shutdown();
}
