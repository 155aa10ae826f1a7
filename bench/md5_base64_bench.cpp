// Throughput of our MD5 and Base64 beside OpenSSL's MD5 and EVP_EncodeBlock
// on the same buffers.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "smtp/base64.h"
#include "smtp/md5.h"

namespace {

// Repeatable filler: byte i is the low 8 bits of i*131+7, giving 7, 138, 13 for i = 0, 1, 2.
std::vector<unsigned char> Buffer(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
  return bytes;
}

void OurMd5(benchmark::State& state) {
  auto bytes = Buffer(std::size_t(state.range(0)));
  for (auto _ : state) {
    MD5 md5;
    md5.update(bytes.data(), std::uint32_t(bytes.size()));
    md5.finalize();
    // The digest is owned here and freed with delete[] at the end of each iteration, so its cost
    // is inside the timing.
    std::unique_ptr<unsigned char[]> digest(md5.raw_digest());
    benchmark::DoNotOptimize(digest.get());
  }
  // Iterations times buffer size turns the timing into a throughput figure.
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void OpenSslMd5(benchmark::State& state) {
  auto bytes = Buffer(std::size_t(state.range(0)));
  unsigned char digest[16];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void OurBase64Encode(benchmark::State& state) {
  auto bytes = Buffer(std::size_t(state.range(0)));
  for (auto _ : state) {
    std::string text = Base64Encode(bytes.data(), std::uint32_t(bytes.size()));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void OpenSslEncodeBlock(benchmark::State& state) {
  auto bytes = Buffer(std::size_t(state.range(0)));
  // Room for 54 bytes: 54/3*4 = 72 characters plus 5 spare, which covers the padding of a partial
  // group and EVP_EncodeBlock's terminating NUL.
  std::vector<unsigned char> text(bytes.size() / 3 * 4 + 5);
  for (auto _ : state) {
    int length = EVP_EncodeBlock(text.data(), bytes.data(), int(bytes.size()));
    benchmark::DoNotOptimize(length);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void OurBase64Decode(benchmark::State& state) {
  auto bytes = Buffer(std::size_t(state.range(0)));
  // Encoded once outside the loop so only decoding is timed.
  std::string text = Base64Encode(bytes.data(), std::uint32_t(bytes.size()));
  for (auto _ : state) {
    std::string decoded = Base64Decode(text);
    benchmark::DoNotOptimize(decoded.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

// Each case runs at 64 bytes and at 64 << 10 = 65536 bytes.
BENCHMARK(OurMd5)->Arg(64)->Arg(64 << 10);
BENCHMARK(OpenSslMd5)->Arg(64)->Arg(64 << 10);
// 54 is a multiple of 3, so the small encode case needs no padding and gives 72 characters.
BENCHMARK(OurBase64Encode)->Arg(54)->Arg(64 << 10);
BENCHMARK(OpenSslEncodeBlock)->Arg(54)->Arg(64 << 10);
BENCHMARK(OurBase64Decode)->Arg(54)->Arg(64 << 10);
