// Runs the fuzz target over a deterministic set of inputs where libFuzzer is
// not available (used as a test under the sanitizers): well-formed messages
// of every data type and command id, each with random mutations (flipped
// bytes, counts, truncations), carried in TCP frames under every setting
// byte; then every file of the directories named on the command line (the
// seed corpus and the regression cases), as they are and mutated.
// Usage: kesto-fuzz-driver ROUNDS [DIR...]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "capture_builder/capture_builder.h"
#include "fuzz_input.h"
#include "protocol/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void PutI32(std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
}

std::vector<std::uint8_t> Message(std::mt19937& rng, std::int32_t data_type, std::int32_t id, std::size_t size) {
  std::vector<std::uint8_t> b(size);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  PutI32(b, 0, static_cast<std::int32_t>(size));
  PutI32(b, 4, data_type);
  PutI32(b, 8, id);
  if (size >= 16) PutI32(b, 12, static_cast<std::int32_t>(rng() % 8));  // small counts and statuses
  return b;
}

// The message in one frame (its first 1 to 3 bytes cut off the front now and
// then, so framing starts inside it), in both directions.
std::vector<std::uint8_t> Input(std::mt19937& rng, const std::vector<std::uint8_t>& message) {
  std::vector<std::uint8_t> input{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng() & 0x0E)};
  kesto::builder::SegmentFields f;
  f.source = {{192, 168, 1, 20}, 51000};
  f.destination = {{192, 168, 1, 5}, 700};
  if (rng() % 2 == 0) std::swap(f.source, f.destination);
  f.flags = 0x12;  // SYN: framing starts at the next byte
  f.sequence = static_cast<std::uint32_t>(rng());
  kesto::fuzz::AppendRecord(input, 0, kesto::builder::BuildTcpFrame(f));
  f.flags = 0x18;
  f.sequence += 1;
  std::vector<std::uint8_t> payload = message;
  std::size_t at = 0;
  while (at < payload.size()) {
    const std::size_t n = std::min<std::size_t>(1 + rng() % 1460, payload.size() - at);
    f.payload = std::span(payload).subspan(at, n);
    kesto::fuzz::AppendRecord(input, static_cast<std::uint16_t>(rng() % 100), kesto::builder::BuildTcpFrame(f));
    f.sequence += static_cast<std::uint32_t>(n);
    at += n;
  }
  return input;
}

void Mutate(std::mt19937& rng, std::vector<std::uint8_t>& input) {
  if (input.size() < 3) return;
  const int flips = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < flips; ++i) input[2 + rng() % (input.size() - 2)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
  if (rng() % 4 == 0) input.resize(2 + rng() % (input.size() - 1));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 4;
  std::mt19937 rng(12345);
  // Every listed data type and command id, and a few that are not.
  const kesto::Registry& registry = kesto::Registry::Get();
  std::vector<std::int32_t> types{0, 12, -1};
  for (const kesto::ResultRule* rule : registry.results()) types.push_back(rule->data_type);
  std::vector<std::int32_t> command_ids;
  for (std::int32_t id = 0; id <= 143; ++id) command_ids.push_back(id);
  for (const kesto::CommandRule* rule : registry.commands())
    if (rule->id > 143) command_ids.push_back(rule->id);
  std::size_t inputs = 0;
  for (int round = 0; round < rounds; ++round) {
    for (std::int32_t type : types) {
      for (std::int32_t id : type == 0 ? command_ids : std::vector<std::int32_t>{0}) {
        for (std::size_t size : {std::size_t{12}, std::size_t{16}, std::size_t{20 + rng() % 200}, std::size_t{700}}) {
          std::vector<std::uint8_t> m = Message(rng, type, id, size);
          // A mutation: a flipped byte, or a message cut short of its size field's promise.
          if (rng() % 2 == 0) m[rng() % m.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
          if (rng() % 4 == 0) m.resize(1 + rng() % m.size());
          const std::vector<std::uint8_t> input = Input(rng, m);
          LLVMFuzzerTestOneInput(input.data(), input.size());
          ++inputs;
        }
      }
    }
  }
  for (int d = 2; d < argc; ++d) {
    if (!std::filesystem::is_directory(argv[d])) continue;
    for (const auto& entry : std::filesystem::directory_iterator(argv[d])) {
      std::ifstream file(entry.path(), std::ios::binary);
      const std::vector<std::uint8_t> seed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(seed.data(), seed.size());
      ++inputs;
      for (int round = 0; round < rounds * 10; ++round) {
        std::vector<std::uint8_t> input = seed;
        Mutate(rng, input);
        LLVMFuzzerTestOneInput(input.data(), input.size());
        ++inputs;
      }
    }
  }
  std::printf("%zu inputs decoded\n", inputs);
  return 0;
}
