# Thin wrapper over CMake + Ninja. Build outputs go to build/, programs to build/bin/.
BUILD ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# CI (CI=true) builds every tree with warnings as errors.
ifeq ($(CI),true)
WERROR_FLAGS = -DISP_WERROR=ON
endif
# The Windows programs, cross-compiled with MinGW-w64 (build-win/bin/isp.exe, isp-pack.exe).
WIN_BUILD ?= build-win
WIN_CXX := $(shell command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++)

# The fault campaign: runs and simulator pairs at once (mostly waiting on time-outs).
FAULT_RUNS ?= 1016
FAULT_JOBS ?= 20
FAULT_SEED ?= 12
# e.g. FAULT_ARGS=--no-largest: about 30 min instead of about an hour
FAULT_ARGS ?=

# The sanitizer build of the whole test suite.
SAN_BUILD ?= build-san
SAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# libFuzzer targets, built with clang into build-fuzz; each runs FUZZ_SECONDS on a copy of its
# corpus (new finds stay in build-fuzz/corpus, to be added to tests/fuzz/corpus by hand).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = chain identity hex_receive cycle sim_records signature records pg_rows

.PHONY: all deps build test test-sanitize demo bench tsan faults fuzz clean windows windows-if-possible release

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) $(WERROR_FLAGS) \
	  -DISP_WINDOWS_BUILD=$(abspath $(WIN_BUILD))

build: $(BUILD)/build.ninja
	cmake --build $(BUILD)

# What a fresh Debian machine lacks for the build and the tests (quick when nothing is).
deps:
	scripts/install-deps.sh

# The tests include the Windows programs under Wine, so they are built first where the cross
# compiler is installed.
test: deps
	$(MAKE) build windows-if-possible
	cd $(BUILD) && ctest --output-on-failure -j2

# The cross build takes the resource generator from the native build: it cannot run what it
# compiles.
$(WIN_BUILD)/build.ninja: | $(BUILD)/build.ninja
	@# SQLite goes into isp.exe for its record; without it the build says so and goes on.
	-scripts/fetch-sqlite.sh
	@# libsodium goes into every Windows program; the build cannot go on without it.
	scripts/fetch-libsodium.sh
	cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(WERROR_FLAGS) \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/scripts/mingw-w64.cmake \
	  -DISP_HOST_IMAGEGEN=$(abspath $(BUILD))/host/isp-imagegen

windows: $(WIN_BUILD)/build.ninja
	scripts/fetch-libsodium.sh
	cmake --build $(BUILD) --target isp-imagegen
	cmake --build $(WIN_BUILD)

windows-if-possible: $(BUILD)/build.ninja
ifneq ($(WIN_CXX),)
	$(MAKE) windows
else
	@echo "No MinGW-w64 compiler (scripts/install-deps.sh installs it): Windows programs not built"
endif

# A release: IMAGES packed into copies of isp.exe and isp, isp.exe signed with Authenticode and
# verified, and SHA256SUMS, in RELEASE_DIR (scripts/release.sh --help tells every option):
#   make release IMAGES="a.bin b.bin" CERT=signer.pem KEY=signer.key
#   make release IMAGES="a.bin b.bin" PKCS12=signer.pfx PASS_FILE=password.txt
# PROGRAM_KEY=NAME.key signs each packed program as well (isp-pack add --key); CA=FILE gives the
# certificates to verify against; TIMESTAMP=URL has the signature timestamped.
RELEASE_DIR ?= release
release: $(BUILD)/build.ninja windows
	cmake --build $(BUILD) --target isp isp-pack
	scripts/release.sh --out $(RELEASE_DIR) --windows-tool $(WIN_BUILD)/bin/isp.exe \
	  --linux-tool $(BUILD)/bin/isp --packer $(BUILD)/bin/isp-pack \
	  $(if $(CERT),--cert $(CERT)) $(if $(KEY),--key $(KEY)) $(if $(PKCS12),--pkcs12 $(PKCS12)) \
	  $(if $(PASS_FILE),--pass-file $(PASS_FILE)) $(if $(CA),--ca $(CA)) \
	  $(if $(PROGRAM_KEY),--program-key $(PROGRAM_KEY)) $(if $(TIMESTAMP),--timestamp $(TIMESTAMP)) \
	  $(IMAGES)

$(SAN_BUILD)/build.ninja:
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DISP_SANITIZE=ON \
	  $(WERROR_FLAGS)

test-sanitize: $(SAN_BUILD)/build.ninja
	cmake --build $(SAN_BUILD)
	cd $(SAN_BUILD) && $(SAN_ENV) ctest --output-on-failure -j2

$(FUZZ_BUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DISP_FUZZ=ON

fuzz: $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/crashes/$$t; \
	  $(FUZZ_BUILD)/bin/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=60 -rss_limit_mb=2048 \
	    -artifact_prefix=$(FUZZ_BUILD)/crashes/$$t/ $(FUZZ_BUILD)/corpus/$$t tests/fuzz/corpus/$$t; \
	done

demo: deps
	$(MAKE) build
	scripts/demo.sh $(BUILD)

# Runs outside the build lock (at nice 10); scripts/bench.sh builds what it runs under the lock.
bench: $(BUILD)/build.ninja
	scripts/bench.sh $(BUILD)

# The station's tests with ThreadSanitizer: several sessions share one process there. A race
# report ends the tool with code 66, which fails the test.
TSAN_BUILD ?= build-tsan
tsan:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
	  -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
	cmake --build $(TSAN_BUILD) --target isp isp-sim isp-pack station_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS="exitcode=66 second_deadlock_stack=1" \
	  ctest -R 'station|Gang|Station\.|PortClaims|LiveBoard' --output-on-failure

faults: build
	nice -n 10 python3 scripts/faults.py $(BUILD)/bin --runs $(FAULT_RUNS) --jobs $(FAULT_JOBS) \
	  --seed $(FAULT_SEED) --report docs/RELIABILITY.md $(FAULT_ARGS)

clean:
	rm -rf $(BUILD) $(WIN_BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD)
