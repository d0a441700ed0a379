// What one event line costs inside the program, next to what the obvious way
// would cost: splitting with std::regex and the same pattern, reading numbers
// with strtof. Also counts heap allocations per line.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "command_channel.h"
#include "gesture.h"
#include "parse_f32.h"
#include "tokenizer.h"
#include "xdo_handler.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

// Counts every allocation of the process; the benchmarks read the count
// around their loops.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace swipedrag;

const std::string UPDATE = " event7   GESTURE_SWIPE_UPDATE    +2.357s\t3  8.66/ 1.92 ( 9.01/ 2.00 unaccelerated)";
const std::string UPDATE_NEWER =
    " event7   GESTURE_SWIPE_UPDATE      2  +2.841s\t3  4.12/-0.31 ( 2.97/-0.22 unaccelerated)";
const std::string BEGIN = " event7   GESTURE_SWIPE_BEGIN     +2.345s\t3";
const std::string END = " event7   GESTURE_SWIPE_END       +2.501s\t3";
const std::string POINTER = " event7   POINTER_MOTION          +3.401s\t  1.36/  0.00 ( +1.00/ +0.00)";

struct AllocationCounter {
  benchmark::State& state;
  long at_start = allocations.load();
  ~AllocationCounter() {
    state.counters["allocs_per_line"] =
        benchmark::Counter(static_cast<double>(allocations.load() - at_start), benchmark::Counter::kAvgIterations);
  }
};

void BM_tokenize(benchmark::State& state) {
  Tokenizer tokenizer = make_tokenizer();
  tokenize(tokenizer, UPDATE);
  AllocationCounter count{state};
  for (auto _ : state) benchmark::DoNotOptimize(tokenize(tokenizer, UPDATE).size());
}
BENCHMARK(BM_tokenize);

void BM_parse_f32(benchmark::State& state) {
  AllocationCounter count{state};
  for (auto _ : state) {
    benchmark::DoNotOptimize(parse_f32("8.66"));
    benchmark::DoNotOptimize(parse_f32("-0.31"));
  }
}
BENCHMARK(BM_parse_f32);

// Numerals past the short exact path: more than seven digits, or a large
// exponent.
void BM_parse_f32_long(benchmark::State& state) {
  AllocationCounter count{state};
  for (auto _ : state) {
    benchmark::DoNotOptimize(parse_f32("123456789.125"));
    benchmark::DoNotOptimize(parse_f32("1.17549435e-38"));
  }
}
BENCHMARK(BM_parse_f32_long);

// The worker's side of a channel, without X: a thread that takes each command
// and counts it. It ends once every producer is gone.
class CountingConsumer {
 public:
  explicit CountingConsumer(CommandReceiver receiver)
      : thread_([this, r = std::move(receiver)]() mutable {
          while (r.receive()) taken_.fetch_add(1, std::memory_order_release);
        }) {}
  ~CountingConsumer() { thread_.join(); }
  // Spins until `count` commands have been taken.
  void wait_for(long count) const {
    while (taken_.load(std::memory_order_acquire) != count) {
    }
  }

 private:
  std::atomic<long> taken_{0};
  std::thread thread_;  // last: it starts once the rest is in place
};

// The interpreter with a handler whose commands a thread takes, as the worker
// would take them, so that the queue stays short and the figure includes
// waking it.
template <const std::string*... Lines>
void BM_handle_line(benchmark::State& state) {
  auto [sender, receiver] = open_command_channel();
  CountingConsumer consumer(std::move(receiver));
  XDoHandler handler(std::move(sender));
  GestureState state_ = make_gesture_state(1.0f);
  Tokenizer tokenizer = make_tokenizer();
  for (int warm = 0; warm < 100; ++warm) (handle_line(state_, tokenizer, handler, *Lines), ...);
  AllocationCounter count{state};
  for (auto _ : state) (handle_line(state_, tokenizer, handler, *Lines), ...);
  state.SetItemsProcessed(state.iterations() * static_cast<long>(sizeof...(Lines)));
  // Leaving closes the handler's producers first, so the consumer ends.
}
BENCHMARK_TEMPLATE(BM_handle_line, &UPDATE)->Name("BM_handle_line/update");
BENCHMARK_TEMPLATE(BM_handle_line, &UPDATE_NEWER)->Name("BM_handle_line/update_newer_layout");
BENCHMARK_TEMPLATE(BM_handle_line, &BEGIN, &END)->Name("BM_handle_line/begin_end_pair");
BENCHMARK_TEMPLATE(BM_handle_line, &POINTER)->Name("BM_handle_line/other_input");

// `batch` commands a send round, then wait until the consumer has taken them.
void send_in_rounds(benchmark::State& state, int batch) {
  auto [sender, receiver] = open_command_channel();
  CountingConsumer consumer(std::move(receiver));
  long sent = 0;
  for (auto _ : state) {
    for (int k = 0; k < batch; ++k) {
      if (!sender.send({XDoCommand::MoveMouseRelative, 1, 0})) state.SkipWithError("consumer gone");
    }
    sent += batch;
    consumer.wait_for(sent);
  }
  state.SetItemsProcessed(state.iterations() * batch);
  sender.close();
}

// The channel's hand-off to a consumer that is asleep, as the worker is when a
// line comes: one command, then wait (spinning) until it has been taken, so
// every send has to wake the consumer. Real time per hand-off; the build's
// waiting primitive decides the figure.
void BM_channel_wake(benchmark::State& state) {
  send_in_rounds(state, 1);
}
BENCHMARK(BM_channel_wake)->UseRealTime();

// Sends that find the consumer busy: 64 commands a batch, taken as they come.
void BM_channel_stream(benchmark::State& state) {
  send_in_rounds(state, 64);
}
BENCHMARK(BM_channel_stream)->UseRealTime();

// The baseline: the same tokens by std::regex, the numbers by strtof.
void BM_regex_baseline(benchmark::State& state) {
  const std::regex separators("[\\s]+|/|\\(");
  AllocationCounter count{state};
  for (auto _ : state) {
    std::vector<std::string> tokens;
    for (std::sregex_token_iterator it(UPDATE.begin(), UPDATE.end(), separators, -1), end; it != end; ++it) {
      if (it->length() > 0) tokens.push_back(*it);
    }
    benchmark::DoNotOptimize(std::strtof(tokens[4].c_str(), nullptr) + std::strtof(tokens[5].c_str(), nullptr));
  }
}
BENCHMARK(BM_regex_baseline);

}  // namespace

BENCHMARK_MAIN();
