// The time of one password check against a bcrypt hash of the users file, as [access] pays it for
// each Authorization header it has not verified before (verified ones are remembered).
//   password_bench HASH PASSWORD [Google Benchmark flags]
// HASH as htpasswd writes it (`htpasswd -nbB -C 10 user PASSWORD`, what follows the colon);
// measured with the right password and with a wrong one, which must cost the same.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "site/password_check.h"

namespace {

std::string hash, password;

void check(benchmark::State& state, const std::string& tried, bool expected) {
  for (auto _ : state) {
    const bool matched = tarnwick::site::PasswordMatches(tried, hash);
    if (matched != expected) {
      state.SkipWithError(expected ? "the right password was refused" : "a wrong one matched");
      break;
    }
    benchmark::DoNotOptimize(matched);
  }
}

void BM_BcryptRightPassword(benchmark::State& state) { check(state, password, true); }
void BM_BcryptWrongPassword(benchmark::State& state) { check(state, password + "x", false); }

BENCHMARK(BM_BcryptRightPassword)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BcryptWrongPassword)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: password_bench HASH PASSWORD [benchmark flags]\n");
    return 2;
  }
  hash = argv[1];
  password = argv[2];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
