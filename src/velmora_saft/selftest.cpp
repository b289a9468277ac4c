#include "velmora_saft/selftest.h"

#include <cxxabi.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <typeinfo>
#include <vector>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/outputs.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/temp_file.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/editor/fixes.h"
#include "velmora_saft/editor/patcher.h"
#include "velmora_saft/editor/xsd.h"
#include "velmora_saft/exports/excel.h"
#include "velmora_saft/fiscal/d300.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/duk.h"
#include "velmora_saft/rules/engine.h"
#include "velmora_saft/version.h"

namespace velmora_saft::selftest {

namespace fs = std::filesystem;
using core::store::Project;

namespace {

std::function<void(const fs::path&)> before_cleanup;
std::function<void(const std::string&)> step_hook;

// A stop asked by a signal while a chain runs. The chain notices it between steps, in the reader,
// the tests, the export and the writer, and through its queries, which are interrupted; then it
// fails, cleans up and writes its report. A chain still busy after GRACE (or at a second signal)
// is ended by the reaper thread: temporary folder deleted, a short report, status 1.
constexpr auto GRACE = std::chrono::seconds(10);

struct StopState {
    std::mutex m;
    std::condition_variable cv;
    int signal = 0;
    int count = 0;
    bool active = false;     // a chain runs
    bool finishing = false;  // its clean-up and report have begun (by the chain or the reaper)
    fs::path temp, report, db;
    std::string step;
    std::thread reaper;
};

StopState& stop_state() {
    static StopState s;
    return s;
}

bool stopping() {
    StopState& s = stop_state();
    std::lock_guard lock(s.m);
    return s.signal != 0;
}

void check_stop() {
    if (stopping()) throw core::InterruptedError("oprire ceruta");
}

void note_step(const std::string& name) {
    StopState& s = stop_state();
    {
        std::lock_guard lock(s.m);
        s.step = name;
    }
    if (step_hook) step_hook(name);
}

std::string stop_block(int signal, const std::string& step) {
    return std::string("ESEC") + NEWLINE + "Pasul: " + step + NEWLINE + "oprire: verificarea a fost oprita de " +
           core::platform::signal_name(signal) + NEWLINE;
}

void write_report(const fs::path& report, const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += NEWLINE;
        text += lines[i];
    }
    // Whole or not at all: a full disk never leaves an empty or cut report under its name.
    core::temp_file::write_file(report, text);
}

void reap() {
    StopState& s = stop_state();
    std::unique_lock lock(s.m);
    s.cv.wait_for(lock, GRACE, [&] { return !s.active || s.count > 1; });
    if (!s.active) return;
    const fs::path temp = s.temp, report = s.report;
    const bool chain_finishing = s.finishing;
    s.finishing = true;
    const std::vector<std::string> lines{std::string("SAF-T Lumeris ") + std::string(VERSION),
                                         stop_block(s.signal, s.step), "REZULTAT: ESEC"};
    lock.unlock();
    // The chain's own clean-up or report is stuck (a disk that no longer answers): the run ends
    // all the same, without the half-written report.
    if (chain_finishing) core::temp_file::remove_all();
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::error_code ec;
        fs::remove_all(temp, ec);
        if (!fs::exists(temp, ec)) break;
    }
    if (!chain_finishing) {
        try {
            write_report(report, lines);
        } catch (...) {
        }
    }
    core::temp_file::remove_all();
    std::_Exit(1);
}

// Marks the chain running from construction to destruction; the reaper is joined at the end.
struct Running {
    Running(const fs::path& temp, const fs::path& report) {
        StopState& s = stop_state();
        std::lock_guard lock(s.m);
        s.active = true;
        s.finishing = false;
        s.temp = temp;
        s.report = report;
        s.db.clear();
        s.step.clear();
    }
    ~Running() {
        StopState& s = stop_state();
        std::thread reaper;
        {
            std::lock_guard lock(s.m);
            s.active = false;
            reaper = std::move(s.reaper);
        }
        s.cv.notify_all();
        if (reaper.joinable()) reaper.join();
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// A new folder "velmora_verifica_<random>" in the system's temporary folder.
fs::path make_temp_folder() {
    const fs::path base = fs::temp_directory_path();
    std::random_device rd;
    std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "velmora_verifica_";
        for (int i = 0; i < 8; ++i) name += ALPHABET[gen() % (sizeof ALPHABET - 1)];
        const fs::path t = base / name;
        if (fs::create_directory(t)) {
            fs::permissions(t, fs::perms::owner_all, fs::perm_options::replace);
            return t;
        }
    }
    throw fs::filesystem_error("nu pot crea folderul temporar", base, std::make_error_code(std::errc::file_exists));
}

void set_home(const fs::path& home) {
    const std::string value = core::paths::to_utf8(home);
#ifdef _WIN32
    _putenv_s("VELMORA_SAFT_HOME", value.c_str());
#else
    ::setenv("VELMORA_SAFT_HOME", value.c_str(), 1);
#endif
}

std::string seconds_text(double s) { return core::num::fixed(s, 1); }

struct Chain {
    std::vector<std::string> lines;
    std::string step_name = "pregatire";

    // Runs one step and records its line; a failure passes on with the step's name kept.
    template <class F>
    auto step(const std::string& name, F&& fn) {
        step_name = name;
        note_step(name);
        check_stop();
        const auto start = std::chrono::steady_clock::now();
        auto line = [&, start](const std::string* detail) {
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::string text = "OK   " + name + " (" + seconds_text(s) + " s)";
            if (detail) text += ": " + *detail;
            lines.push_back(std::move(text));
        };
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            fn();
            line(nullptr);
        } else {
            R result = fn();
            if constexpr (std::is_same_v<R, std::optional<std::string>>) {
                line(result ? &*result : nullptr);
            } else {
                line(nullptr);
            }
            return result;
        }
    }
};

}  // namespace

void _set_before_cleanup(std::function<void(const fs::path&)> hook) { before_cleanup = std::move(hook); }
void _set_step_hook(std::function<void(const std::string&)> hook) { step_hook = std::move(hook); }

void stop(int signal) {
    StopState& s = stop_state();
    fs::path db;
    {
        std::lock_guard lock(s.m);
        ++s.count;
        if (!s.signal) s.signal = signal;
        if (s.active && !s.reaper.joinable()) s.reaper = std::thread(reap);
        db = s.db;
    }
    s.cv.notify_all();
    if (!db.empty()) core::db::interrupt_all(db);
}

int stopped_by() {
    StopState& s = stop_state();
    std::lock_guard lock(s.m);
    return s.signal;
}

void _reset_stop() {
    StopState& s = stop_state();
    std::lock_guard lock(s.m);
    s.signal = 0;
    s.count = 0;
}

std::string _not_a_file_text(const fs::path& report) {
    return "„" + core::text::valid_utf8(core::paths::to_utf8(report.filename())) +
           "” nu este un fișier obișnuit (ci, de exemplu, un pipe, un dispozitiv sau un folder); raportul nu poate "
           "fi scris acolo.";
}

std::string _trace(std::exception_ptr error, const std::string& step) {
    std::string kind, message;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        kind = demangle(typeid(e).name());
        message = e.what();
    } catch (...) {
        auto* type = abi::__cxa_current_exception_type();
        kind = type ? demangle(type->name()) : "necunoscuta";
    }
    return std::string("Pasul: ") + step + NEWLINE + kind + ": " + message + NEWLINE;
}

int run(const fs::path& xml, const fs::path& report) {
    // The report must never take the place of the file it reports on.
    const core::outputs::Clash clash = core::outputs::clash(report, std::vector<fs::path>{xml}, {});
    if (clash != core::outputs::Clash::none) throw core::outputs::OutputError(core::outputs::clash_text(clash, report));
    // Nor be a pipe, a device or a folder: opening one could wait for ever.
    if (!core::platform::readable_as_file(report)) throw core::outputs::OutputError(_not_a_file_text(report));
    Chain chain;
    const fs::path t = make_temp_folder();
    Running running(t, report);
    set_home(t / "home");
    int code = 0;
    std::unique_ptr<Project> p;
    try {
        chain.lines.push_back(std::string("SAF-T Lumeris ") + std::string(VERSION));

        core::store::BuildOptions build;
        build.reuse = false;
        build.cancelled = [] { return stopping(); };
        p = chain.step("citire fisier", [&] { return Project::build({xml}, build); });
        {
            StopState& s = stop_state();
            std::lock_guard lock(s.m);
            s.db = p->db_path;  // a stop interrupts its queries
        }
        std::int64_t rows = 0;
        for (const auto& [table, n] : p->meta().rows) rows += n;
        chain.lines.push_back("     " + std::to_string(rows) + " inregistrari");

        const auto results = chain.step("teste", [&] {
            // A stop ends a running validator kit rather than waiting for its time limit.
            const rules::duk::CancelScope kit_cancel([] { return stopping(); });
            return rules::engine::run_rules(*p, *rules::catalog::RULES, [](int, int, const std::string&) { check_stop(); });
        });
        std::vector<const rules::engine::Result*> errors;
        for (const auto& r : results)
            if (r.status == rules::engine::STATUS_ERROR) errors.push_back(&r);
        chain.lines.push_back("     " + std::to_string(results.size()) + " teste, scor " +
                              std::to_string(rules::engine::score(results)) + ", " + std::to_string(errors.size()) +
                              " cu eroare de rulare");
        if (!errors.empty()) code = 1;
        for (const auto* r : errors) chain.lines.push_back("ERR  " + r->rule.id + ": " + r->note);

        const auto d300 = chain.step("simulare D300", [&] { return fiscal::d300::compare(*p); });
        (void)d300;
        chain.step("export Excel", [&] {
            exports::excel::ReportOptions options;
            options.d300 = true;
            options.progress = [](const std::string&) { check_stop(); };
            exports::excel::export_report(*p, results, t / "raport.xlsx", options);
        });
        chain.step("schema XSD", [&] {
            return editor::xsd::schema().check("Amount", "1.234", "DebitAmount");
        });

        chain.step_name = "corecturi";
        note_step(chain.step_name);
        std::vector<editor::model::Edit> proposals;
        for (const auto& fix : *editor::fixes::FIXES) {
            check_stop();
            auto built = editor::fixes::propose(*p, fix, 50);
            for (auto& e : built.edits) proposals.push_back(std::move(e));
        }
        if (!proposals.empty()) {
            if (proposals.size() > 50) proposals.resize(50);
            const auto applied = chain.step("corecturi", [&] {
                editor::patcher::ApplyOptions options;
                options.cancelled = [] { return stopping(); };
                return editor::patcher::apply_edits(*p, proposals, {{0, t / "corectat.xml"}}, options);
            });
            chain.lines.push_back("     " + std::to_string(applied.applied.size()) + " aplicate, " +
                                  std::to_string(applied.refused.size()) + " refuzate");
        } else {
            chain.lines.push_back("--   corecturi: nimic de propus pe acest fisier");
        }
        chain.step_name = "inchiderea proiectului";
        note_step(chain.step_name);
        p->close();
        p.reset();
    } catch (const core::InterruptedError&) {
        if (!stopping()) {
            // A request to stop from the caller: clean up and let it through; no report.
            p.reset();
            if (before_cleanup) before_cleanup(t);
            std::error_code ec;
            fs::remove_all(t, ec);
            throw;
        }
        code = 1;
        chain.lines.push_back(stop_block(stopped_by(), chain.step_name));
    } catch (...) {
        code = 1;
        // A signal's stop surfaces as whatever the interrupted work raised.
        chain.lines.push_back(stopping() ? stop_block(stopped_by(), chain.step_name)
                                         : std::string("ESEC") + NEWLINE + _trace(std::current_exception(), chain.step_name));
    }
    {
        StopState& s = stop_state();
        std::unique_lock lock(s.m);
        // The reaper took over: it deletes the folder, reports and ends the process.
        while (s.finishing) s.cv.wait(lock);
        s.finishing = true;
    }
    stop_state().cv.notify_all();
    // Closed before the folder goes, so nothing stays open in it.
    try {
        if (p) p->close();
    } catch (...) {
    }
    p.reset();
    if (before_cleanup) before_cleanup(t);
    std::error_code ec;
    fs::remove_all(t, ec);

    chain.lines.push_back(std::string("REZULTAT: ") + (code == 0 ? "OK" : "ESEC"));
    write_report(report, chain.lines);
    return code;
}

}  // namespace velmora_saft::selftest
