// Runs the fuzz target over a deterministic set of inputs: well-formed
// messages of every data type and command id, each with random mutations
// (flipped bytes, counts, truncations). Used as a test under the sanitizers
// where libFuzzer is not available.
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 4;
  std::mt19937 rng(12345);
  const std::int32_t types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1000, 1001, 1002, 1003, 2000, 5000, -1};
  std::size_t inputs = 0;
  for (int round = 0; round < rounds; ++round) {
    for (std::int32_t type : types) {
      const int ids = type == 0 ? 5010 : 1;
      for (std::int32_t id = 0; id < ids; ++id) {
        if (type == 0 && id > 143 && !(id >= 1000 && id <= 1011) && !(id >= 2000 && id <= 2002) && id != 5000) continue;
        for (std::size_t size : {std::size_t{12}, std::size_t{16}, std::size_t{20 + rng() % 200}, std::size_t{700}}) {
          std::vector<std::uint8_t> m = Message(rng, type, id, size);
          std::vector<std::uint8_t> input{static_cast<std::uint8_t>(rng())};
          input.insert(input.end(), m.begin(), m.end());
          // A mutation: a flipped byte, or a message cut short of its size field's promise.
          if (rng() % 2 == 0) input[1 + rng() % m.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
          if (rng() % 4 == 0) input.resize(1 + rng() % input.size());
          LLVMFuzzerTestOneInput(input.data(), input.size());
          ++inputs;
        }
      }
    }
  }
  std::printf("%zu inputs decoded\n", inputs);
  return 0;
}
