// What choosing a free name costs a save: a burst of uploads that all have one name against a burst
// of distinct names. Each save is what FileReceiver does before the bytes: UniqueNames::next_free,
// then the exclusive create of the file and its close. Not a test: it prints figures and asserts
// nothing (bench/README.md, "Free names").
//
//   vyrel_unique_names_bench [--saves N] [--runs N] [--dir FOLDER]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/unique_names.hpp"
#include "platform/files.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    int saves = 1000;
    int runs = 9;
    fs::path dir = fs::temp_directory_path();
};

// One run's figures: microseconds per save, and the part of them next_free took.
struct Run {
    double per_save_us = 0;
    double next_free_us = 0;
};

// The name of the i-th upload of a burst.
using Naming = std::function<std::string(int)>;
// Something another program does to the folder before the i-th upload (outside the timing).
using Meddling = std::function<void(const fs::path& folder, int)>;

Run run_burst(const Options& options, const Naming& name_of, const Meddling& meddle) {
    std::random_device random;
    const fs::path folder = options.dir / ("vyrel-names-bench-" + std::to_string(random()));
    fs::create_directories(folder);
    vyrel::UniqueNames names;
    Clock::duration total{};
    Clock::duration choosing{};
    for (int i = 0; i < options.saves; ++i) {
        if (meddle) meddle(folder, i);
        const std::string name = name_of(i);
        const auto started = Clock::now();
        const fs::path path = names.next_free(folder, name);
        const auto chosen = Clock::now();
        std::error_code ec;
        vyrel::platform::File file = vyrel::platform::create_new_file(path, ec);
        if (!file || !file.close(ec)) {
            std::fprintf(stderr, "cannot create %s: %s\n", path.string().c_str(), ec.message().c_str());
            std::exit(1);
        }
        total += Clock::now() - started;
        choosing += chosen - started;
    }
    fs::remove_all(folder);
    const auto micros = [&](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / options.saves;
    };
    return {micros(total), micros(choosing)};
}

struct Case {
    std::string_view title;
    Naming name_of;
    Meddling meddle;
};

std::string min_median_max(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f", values.front(), values[values.size() / 2],
                  values.back());
    return text;
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--saves") {
            options.saves = std::max(1, std::atoi(argv[i + 1]));
        } else if (flag == "--runs") {
            options.runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (flag == "--dir") {
            options.dir = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: %s [--saves N] [--runs N] [--dir FOLDER]\n", argv[0]);
            std::exit(2);
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const std::vector<Case> cases{
        {"distinct names", [](int i) { return "IMG_" + std::to_string(10000 + i) + ".JPG"; }, {}},
        {"one name", [](int) { return std::string("IMG_0001.JPG"); }, {}},
        {"one name, another program deletes an early one every 100 saves",
         [](int) { return std::string("IMG_0001.JPG"); },
         [](const fs::path& folder, int i) {
             if (i > 0 && i % 100 == 0) fs::remove(folder / ("IMG_0001_" + std::to_string(i / 10) + ".JPG"));
         }},
    };
    std::printf("%d saves per run, %d runs, interleaved, in %s\n\n", options.saves, options.runs,
                options.dir.string().c_str());
    std::printf("| burst | µs per save min / median / max | of which next_free |\n|---|---|---|\n");
    std::vector<std::vector<Run>> runs(cases.size());
    for (int r = 0; r < options.runs; ++r) {
        for (std::size_t c = 0; c < cases.size(); ++c) {
            runs[c].push_back(run_burst(options, cases[c].name_of, cases[c].meddle));
        }
    }
    for (std::size_t c = 0; c < cases.size(); ++c) {
        std::vector<double> per_save;
        std::vector<double> choosing;
        for (const Run& run : runs[c]) {
            per_save.push_back(run.per_save_us);
            choosing.push_back(run.next_free_us);
        }
        std::printf("| %s | %s | %s |\n", std::string(cases[c].title).c_str(),
                    min_median_max(per_save).c_str(), min_median_max(choosing).c_str());
    }
    return 0;
}
