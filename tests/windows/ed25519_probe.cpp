// RFC 8032's Ed25519 vectors through the libsodium linked into the Windows programs, run under
// Wine by tests/e2e/wine_ed25519_case.sh. Prints one line per vector; exit 0 when every check
// held (and Debian's security fix is in), 1 otherwise.
#include <cstdio>

#include "tests/firmware/ed25519_vectors.h"

int main() {
  bool allHeld = true;
  for (const isp::test::Ed25519Vector& v : isp::test::kRfc8032Vectors) {
    const isp::test::VectorOutcome outcome = isp::test::CheckVector(v);
    for (const std::string& failure : outcome.failures) std::printf("FAILED %s\n", failure.c_str());
    const bool held = outcome.failures.empty() && outcome.changesRejected == outcome.changesTried;
    allHeld = allHeld && held;
    std::printf("%s: %s; %zu of %zu one-bit changes rejected\n", std::string(v.name).c_str(),
                held ? "verified" : "FAILED", outcome.changesRejected, outcome.changesTried);
  }
  const bool fixed = isp::test::CarriesSubgroupFix();
  std::printf("subgroup fix (Debian's security update): %s\n", fixed ? "in" : "MISSING");
  return allHeld && fixed ? 0 : 1;
}
