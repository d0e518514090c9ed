// Envelope and hello encode + decode.
#include <benchmark/benchmark.h>

#include "identity/public_key.hpp"
#include "protocol/envelope.hpp"
#include "protocol/hello.hpp"

namespace {

using namespace vhb::protocol;

void BM_EnvelopeRoundTrip200(benchmark::State& state) {
  Envelope e;
  e.id = 12345;
  e.ty = MessageType::Clipboard;
  e.ts = 1'765'000'000'000;
  // The payload is set before the loop, so filling its 200 bytes is not part of the timed round
  // trip.
  e.p.assign(200, 0x5A);
  for (auto _ : state) {
    auto bytes = encode_envelope(e);
    auto back = decode_envelope(bytes);
    // Without this the compiler could see that the decoded envelope is unused and drop work from
    // the loop.
    benchmark::DoNotOptimize(back);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnvelopeRoundTrip200);

void BM_HelloRoundTrip(benchmark::State& state) {
  vhb::identity::DeviceInfo d;
  d.public_key.fill(7);
  // The id is computed from the key, so the key has to be filled first.
  d.device_id = vhb::identity::device_id_from_public_key(d.public_key);
  d.device_name = "Workstation";
  CapabilityMap caps;
  for (auto c : all_capabilities()) caps.emplace(c, VersionRange{1, 1});
  // Built once, so iterations time only encoding and decoding.
  const auto hello = build_local_hello(d, caps);
  for (auto _ : state) {
    auto bytes = encode_hello(hello);
    auto back = decode_hello(*bytes);
    benchmark::DoNotOptimize(back);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HelloRoundTrip);

}  // namespace

BENCHMARK_MAIN();
