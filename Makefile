# Set-up and everyday commands. `make run` and `make test` install what is
# missing on a Debian machine first.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
# Ninja where it is installed (tools/install-deps.sh installs it): it compiles
# a target's sources while the libraries it links are still being built.
# Evaluated when a build folder is first configured, after `deps`.
GENERATOR ?= $(if $(shell command -v ninja 2>/dev/null),Ninja,Unix Makefiles)
ASAN_FLAGS = -DKESTO_SANITIZE=ON -DKESTO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
TSAN_BUILD ?= build-tsan
TSAN_FLAGS = -DKESTO_TSAN=ON -DKESTO_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all build deps deps-run deps-deb run test test-build test-asan test-tsan clean sample bench install deb

all: build

# What each task needs (tools/install-deps.sh): building and running the
# program, and its package; the tests need everything.
deps:
	@./tools/install-deps.sh test
deps-run:
	@./tools/install-deps.sh run
deps-deb:
	@./tools/install-deps.sh deb

# Configures build folder $(1) with flags $(2) unless a configure finished
# there; a configure that fails leaves no half-made folder behind it, so
# the next make configures again instead of stumbling over it.
define configure
	@if [ ! -f $(1)/build.ninja ] && [ ! -f $(1)/Makefile ]; then \
	  rm -f $(1)/CMakeCache.txt; \
	  cmake -S . -B $(1) -G "$(GENERATOR)" $(2) $(CMAKE_FLAGS) || { rm -rf $(1)/CMakeCache.txt $(1)/CMakeFiles; exit 1; }; \
	fi
endef

# Configured again where the tests were left out for want of their
# packages, once `make test` installed them.
define configure_tests
	$(call configure,$(1),$(2))
	@grep -q '^KESTO_TESTS_BUILT:INTERNAL=ON' $(1)/CMakeCache.txt || cmake $(1) >/dev/null
endef

build: deps-run
	$(call configure,$(BUILD))
	cmake --build $(BUILD) -j $(JOBS)

# Only the program: the sample capture it decodes is checked in.
run: deps-run
	$(call configure,$(BUILD))
	cmake --build $(BUILD) -j $(JOBS) --target kesto-analyzer
	TZ=$${TZ:-UTC} ./$(BUILD)/kesto-analyzer -r examples/sample-session.pcap

# The normal build and the AddressSanitizer+UBSan build, each built and then
# tested, side by side; each step's output is shown when the step ends.
test: deps
	@$(MAKE) --no-print-directory -j2 -O test-build test-asan

test-build:
	$(call configure_tests,$(BUILD))
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	$(call configure_tests,$(ASAN_BUILD),$(ASAN_FLAGS))
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The threaded rendering under ThreadSanitizer: the program and the
# end-to-end tests built with it, every golden and JSON case and the signal
# and pipe tests and the fates found beside the writing (corrections, late
# answers) decoded on one thread and on four (a report of a race makes
# the program's standard error non-empty and its exit code 66), then a
# generated stream on eight threads with batches of a few pieces against
# one thread.
TSAN_TESTS = *GoldenCases*:Json*:Conversation.Fates*:StopSignals*:SlowInput*:Errors*:Options*:Report.SameOnEveryThreadCount*
test-tsan: deps
	$(call configure_tests,$(TSAN_BUILD),$(TSAN_FLAGS))
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target kesto-analyzer kesto_e2e_tests kesto_registry_json kesto-make-stream
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/tests/kesto_e2e_tests --gtest_brief=1 '--gtest_filter=$(TSAN_TESTS)'
	@set -e; scratch=$$(mktemp -d); trap 'rm -rf "$$scratch"' EXIT; \
	$(TSAN_BUILD)/tools/kesto-make-stream --size 4M --small $$scratch/s.pcap 2>/dev/null; \
	$(TSAN_BUILD)/tools/kesto-make-stream --size 8M $$scratch/m.pcap 2>/dev/null; \
	for f in s m; do for format in text json; do \
	  $(TSAN_BUILD)/kesto-analyzer -r $$scratch/$$f.pcap --format=$$format --stats --threads=1 >$$scratch/one 2>&1; \
	  KESTO_RENDER_BATCH=7 TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/kesto-analyzer -r $$scratch/$$f.pcap \
	    --format=$$format --stats --threads=8 >$$scratch/eight 2>&1; \
	  cmp $$scratch/one $$scratch/eight; echo "$$f $$format: eight threads as one"; \
	done; \
	$(TSAN_BUILD)/kesto-analyzer -r $$scratch/$$f.pcap --report=$$scratch/one.html --threads=1 >$$scratch/one 2>&1; \
	KESTO_RENDER_BATCH=7 TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/kesto-analyzer -r $$scratch/$$f.pcap \
	  --report=$$scratch/eight.html --threads=8 >$$scratch/eight 2>&1; \
	cmp $$scratch/one $$scratch/eight; cmp $$scratch/one.html $$scratch/eight.html; \
	echo "$$f report: eight threads as one"; \
	done

# The bundled captures, as the project's own builder writes them (a test checks
# that the checked-in files are what it writes now).
sample: build
	./$(BUILD)/tools/kesto-make-sample examples/sample-session.pcap
	./$(BUILD)/tools/kesto-make-example examples/three-clients.pcap
	./$(BUILD)/tools/kesto-make-pair examples/session-good.pcap examples/session-bad.pcap
	./$(BUILD)/tools/kesto-make-two-trackers examples/two-trackers.pcap

BENCH_FLAGS ?=
bench: deps build
	./$(BUILD)/bench/kesto-bench
	python3 bench/compare.py --build $(BUILD) --doc docs/speed.md $(BENCH_FLAGS)
	python3 bench/report_bench.py --build $(BUILD)
	python3 bench/compare_bench.py --build $(BUILD)
	python3 bench/loss_bench.py --build $(BUILD) --doc docs/loss.md
	python3 bench/serve_bench.py --build $(BUILD)
	python3 bench/stats_bench.py --build $(BUILD)
	python3 bench/connections_bench.py --build $(BUILD)
	@if [ "$$(id -u)" = 0 ]; then \
	  python3 bench/live_bench.py --build $(BUILD) --size 1G --rates top --repeat 1 --format json --no-tcpdump; \
	else echo "bench/live_bench.py left out: it needs root (network namespaces, capture)"; fi
	python3 bench/dissector_bench.py --build $(BUILD) --doc docs/speed.md

# What the package holds: the program, its manual page, the dissector and
# the changelog; nothing else is built for it.
INSTALLED_TARGETS = kesto-analyzer kesto_man_page kesto_wireshark_dissector kesto_changelog
# and, where the build found libwireshark-dev, the compiled Wireshark plugin
# (make install only; the package leaves it out).
PLUGIN_TARGET = $$(grep -qs '^KESTO_WIRESHARK_C_PLUGIN:INTERNAL=ON' $(BUILD)/CMakeCache.txt && echo kesto_wireshark_plugin)

# The binary, the manual page, the documents and the dissector under
# $(PREFIX); DESTDIR stages them.
install: deps-run
	$(call configure,$(BUILD))
	cmake --build $(BUILD) -j $(JOBS) --target $(INSTALLED_TARGETS) $(PLUGIN_TARGET)
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package in $(BUILD)/, its dependencies taken from the shared
# libraries the binary links.
deb: deps-deb
	$(call configure,$(BUILD))
	cmake --build $(BUILD) -j $(JOBS) --target $(INSTALLED_TARGETS)
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
