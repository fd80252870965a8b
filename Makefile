# Thin wrapper over CMake. `make test` builds and runs every suite natively,
# under AddressSanitizer, and cross-built for armhf and arm64 under qemu.
JOBS ?= $(shell nproc)
# No Entering/Leaving lines from the sub-makes, CMake's own among them.
MAKEFLAGS += --no-print-directory
CMAKE_FLAGS ?=
ARCHES := armhf arm64
TRIPLE_armhf := arm-linux-gnueabihf
TRIPLE_arm64 := aarch64-linux-gnu
QEMU_armhf := qemu-arm
QEMU_arm64 := qemu-aarch64

.PHONY: all build check test test-native test-asan test-cross demo bench bench-arm test-tsan fuzz manual test-manual package test-package test-ardour test-audacity test-lv2 clean $(addprefix test-,$(ARCHES))

all: build

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build build -j $(JOBS)

test-native: build
	cd build && ctest -j 3 --output-on-failure

# The quick loop: the plug-in and the two main test programs rebuilt natively,
# then the unit and host-interface tests, one line per suite and the failures
# in full (`taskset -c 0,1 make check`: 25 to 45 s after touching an engine
# file).
check:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build build -j $(JOBS) --target crestline_unit crestline_host_tests
	bash tests/check.sh build $(JOBS) unit host

test-asan:
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCRESTLINE_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure

define cross_rule
test-$(1):
	@if command -v $(TRIPLE_$(1))-g++ >/dev/null 2>&1 && command -v $(QEMU_$(1)) >/dev/null 2>&1; then \
	  cmake -S . -B build/$(1) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/$(TRIPLE_$(1)).cmake $(CMAKE_FLAGS) >/dev/null && \
	  cmake --build build/$(1) -j $(JOBS) && \
	  (cd build/$(1) && ctest -j 3 --output-on-failure); \
	else \
	  echo "SKIPPED $(1): $(TRIPLE_$(1))-g++ or $(QEMU_$(1)) not installed"; \
	  if [ "$$$$CI" = "true" ]; then echo "CI=true: a skipped architecture is a failure"; exit 1; fi; \
	fi
endef
$(foreach a,$(ARCHES),$(eval $(call cross_rule,$(a))))

test-cross: $(addprefix test-,$(ARCHES))

FUZZ_SECONDS ?= 10
# libFuzzer targets under clang with ASan and UBSan, each run for a bounded time from the committed seeds.
fuzz:
	cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCRESTLINE_FUZZ=ON -DCRESTLINE_FUZZ_SECONDS=$(FUZZ_SECONDS) $(CMAKE_FLAGS) >/dev/null
	cmake --build build/fuzz -j $(JOBS) --target crestline_fuzzers
	cd build/fuzz && ctest -L fuzz -j 4 --output-on-failure

# The seven suites are independent builds in their own folders: they run side by
# side, each one's output in build/logs/SUITE.log; one line per suite as it
# ends, and what failed in full.
SUITES := test-native test-asan test-tsan test-armhf test-arm64 fuzz test-manual
# test-native and test-manual share the native build tree: one after the other.
SUITE_GROUPS := test-native+test-manual $(filter-out test-native test-manual,$(SUITES))
test:
	@bash tools/setup/prerequisites.sh test
	@MAKE="$(MAKE)" bash tools/setup/run-suites.sh build/logs $(SUITE_GROUPS)

# The threaded tests (loader hand-off, concurrency, state restore) under
# ThreadSanitizer: the unit, host-interface and LV2 file-parameter tests whose
# names match.
TSAN_TESTS ?= Loader|Handoff|Concurrency|Missing|Stress|Lifetime|LiveFolder|ChosenFiles|Lv2Files
test-tsan:
	cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRESTLINE_TSAN=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build build/tsan -j $(JOBS) --target crestline_unit crestline_host_tests crestline_lv2_files_tests
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -L '^(unit|host|lv2)$$' -R '$(TSAN_TESTS)'

# One core for the whole measurement: figures per core, and far less noise
# from the scheduler moving the audio thread around.
BENCH_CPU ?= 1
BENCH_PIN := $(if $(shell command -v taskset 2>/dev/null),taskset -c $(BENCH_CPU))
bench:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRESTLINE_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build build -j $(JOBS) --target crestline_bench
	$(BENCH_PIN) ./build/bench/crestline_bench --benchmark_counters_tabular=true
	bash bench/compare.sh build

# Exact instruction counts on armhf and arm64 under qemu-user: the benchmark's
# programs, the worst case and the idle instance, block by block, through the
# counting plug-in built from bench/qcount (against the shared qcount tool's
# plug-in declarations). These counts decide ARM speed changes.
QCOUNT_DIR ?= $(firstword $(wildcard $(CURDIR)/../shared/tools/qcount /work/shared/tools/qcount))
bench-arm:
	@test -n "$(QCOUNT_DIR)" || { echo "qcount not found: set QCOUNT_DIR"; exit 1; }
	mkdir -p build/qcount
	gcc -shared -fPIC -O2 -I$(QCOUNT_DIR) -o build/qcount/libcount_blocks.so bench/qcount/count_blocks.c
	$(foreach a,$(ARCHES),cmake -S . -B build/$(a) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/$(TRIPLE_$(a)).cmake $(CMAKE_FLAGS) >/dev/null && \
	  cmake --build build/$(a) -j $(JOBS) --target crestline crestline_arm_counts &&) true
	bash bench/arm_counts.sh build/qcount/libcount_blocks.so build/qcount/counts $(foreach a,$(ARCHES),$(a)=build/$(a))

# Renders 18 bars of the built-in groove at 128 BPM through "Mainstage Build"
# (drops on bars 9 and 17, two bars after the second), then through "Full Kit
# Drop" with the starter kit.
DEMO_BARS ?= 18
demo:
	@bash tools/setup/prerequisites.sh demo
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build build -j $(JOBS) --target crestline crestline-render crestline-make-sample-kit
	build/crestline-render --program "Mainstage Build" --tempo 128 --bars $(DEMO_BARS) --out build/demo.wav --plot build/demo.svg
	rm -rf build/demo-kit && build/crestline-make-sample-kit build/demo-kit
	build/crestline-render --samples build/demo-kit --program "Full Kit Drop" --set "Shout A=Go" --set "Shout B=Yeah" \
	  --tempo 128 --bars $(DEMO_BARS) --out build/demo-kit.wav --plot build/demo-kit.svg

# The audition page: every factory program over the demo groove with the
# starter kit, in build/gallery/index.html.
.PHONY: gallery
gallery:
	@bash tools/setup/prerequisites.sh demo
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build build -j $(JOBS) --target crestline crestline-render crestline-make-sample-kit
	rm -rf build/gallery
	build/crestline-render --gallery build/gallery --tempo 128 --bars $(DEMO_BARS)

# The manual with its pictures, build/manual/index.html (needs pandoc); only
# the programs its pictures and tables need are built.
MANUAL_TARGETS := crestline crestline-render crestline-make-sample-kit crestline-manual
manual:
	@bash tools/setup/prerequisites.sh manual
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build build -j $(JOBS) --target $(MANUAL_TARGETS)
	bash tools/manual/make-manual.sh build

# The manual is built and every picture it shows exists; the page, drawn by a
# headless browser, shows its pictures. After the whole build, which make test
# shares with test-native.
test-manual: build
	bash tools/manual/make-manual.sh build
	bash tests/manual/test_manual_page.sh build/manual/index.html

# MPC-ready folders, one archive per architecture, in dist/.
package:
	@bash tools/setup/prerequisites.sh package
	$(MAKE) build
	$(foreach a,$(ARCHES),cmake -S . -B build/$(a) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/$(TRIPLE_$(a)).cmake $(CMAKE_FLAGS) >/dev/null && \
	  cmake --build build/$(a) -j $(JOBS) --target crestline crestline_lv2 &&) true
	bash tools/manual/make-manual.sh build
	rm -f dist/crestline-*.tar.gz
	bash tools/package/make-package.sh --kit-tool build/crestline-make-sample-kit --manual build/manual --out dist \
	  --lv2 x86_64=build/crestline.lv2 --lv2 armhf=build/armhf/crestline.lv2 --lv2 arm64=build/arm64/crestline.lv2 \
	  x86_64=build/crestline.so armhf=build/armhf/crestline.so arm64=build/arm64/crestline.so

# Each package unpacked and loaded from its own folder, also on Debian 11's glibc 2.31.
test-package: package
	CRESTLINE_TEST_TMP=$(CURDIR)/build/test-tmp bash tests/package/test_package.sh --cache build/old-glibc dist/crestline-*.tar.gz

# The plug-in in a real third-party host: Ardour 7, headless (both builds).
test-ardour:
	@bash tools/setup/prerequisites.sh ardour
	$(MAKE) build
	CRESTLINE_TEST_TMP=$(CURDIR)/build/test-tmp bash tests/ardour/test_ardour.sh build/crestline.so build/crestline.lv2

# An editor that plays at a tempo but keeps no song position: Audacity 3.2
# under Xvfb, its export against crestline-render's output.
test-audacity:
	@bash tools/setup/prerequisites.sh audacity
	$(MAKE) build
	CRESTLINE_TEST_TMP=$(CURDIR)/build/test-tmp bash tests/audacity/test_audacity.sh build/crestline.so build/crestline-render

# The LV2 bundle through Debian's lilv-utils (lv2ls, lv2info, lv2apply).
test-lv2:
	@bash tools/setup/prerequisites.sh lv2
	$(MAKE) build
	CRESTLINE_TEST_TMP=$(CURDIR)/build/test-tmp bash tests/lv2/test_lv2_tools.sh build/crestline.lv2 build/crestline-render

clean:
	rm -rf build dist
