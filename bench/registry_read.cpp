// What one read of a large configuration store costs, as `ostrel registry get` pays it: a fresh
// process reads and parses the whole file once, then looks the value up.
//
// BM_RegistryFirstRead/N/shape: one value read by a new store object from a file of N values,
//   shape 0 with all of them in one key, shape 1 spread over keys of ten values each. It grows
//   with N, not with its square. Measured on the 15-core development machine: 20,000 values
//   27 ms, 200,000 values 0.35 s (spread) to 0.55 s (one key; the index outgrows the caches);
//   before the store was indexed, 1.05 s and 106 s.
// BM_RegistryCachedRead: a read of an unchanged store that has been read before (the per-command
//   reads of a bus session).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry.h"

namespace {

namespace fs = std::filesystem;

// A store file of n dword values, in one key or in keys of ten; the last value is 'v<n-1>'.
fs::path MakeStore(const fs::path& folder, long n, bool spread) {
    fs::create_directories(folder);
    fs::path file = folder / ("registry-" + std::to_string(n) + (spread ? "-spread" : "-flat") + ".reg");
    if (fs::exists(file)) return file;
    std::ofstream out(file, std::ios::binary);
    out << "Windows Registry Editor Version 5.00\n\n";
    for (long i = 0; i < n; ++i) {
        if (i == 0 || (spread && i % 10 == 0))
            out << (i ? "\n" : "") << "[HKEY_LOCAL_MACHINE\\Bench\\Key" << (spread ? i / 10 : 0) << "]\n";
        char line[64];
        std::snprintf(line, sizeof line, "\"v%ld\"=dword:%08lx\n", i, i);
        out << line;
    }
    out << "\n";
    return file;
}

fs::path Folder() {
    return fs::temp_directory_path() / ("ostrel-bench-registry-" + std::to_string(::getpid()));
}

void BM_RegistryFirstRead(benchmark::State& state) {
    const long n = state.range(0);
    const bool spread = state.range(1) != 0;
    const fs::path file = MakeStore(Folder(), n, spread);
    const std::string key = "Bench\\Key" + std::to_string(spread ? (n - 1) / 10 : 0);
    const std::string name = "v" + std::to_string(n - 1);
    for (auto _ : state) {
        ostrel::RegistryStore store(file);
        auto value = store.QueryNumber(key, name);
        if (!value || *value != static_cast<uint32_t>(n - 1)) state.SkipWithError("value not read back");
        benchmark::DoNotOptimize(value);
    }
    state.counters["values"] = static_cast<double>(n);
    state.counters["bytes"] = static_cast<double>(fs::file_size(file));
}
BENCHMARK(BM_RegistryFirstRead)
    ->ArgsProduct({{20000, 200000}, {0, 1}})
    ->ArgNames({"values", "spread"})
    ->Unit(benchmark::kMillisecond);

void BM_RegistryCachedRead(benchmark::State& state) {
    const fs::path file = MakeStore(Folder(), 20000, true);
    ostrel::RegistryStore store(file);
    store.Verify();
    for (auto _ : state) benchmark::DoNotOptimize(store.QueryNumber("Bench\\Key0", "v1"));
}
BENCHMARK(BM_RegistryCachedRead)->Unit(benchmark::kMicrosecond);

// Removes the bench's files when the program ends.
struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        fs::remove_all(Folder(), ec);
    }
} g_cleanup;

}  // namespace
