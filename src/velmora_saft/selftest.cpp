#include "velmora_saft/selftest.h"

#include <cxxabi.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <typeinfo>
#include <vector>

#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/editor/fixes.h"
#include "velmora_saft/editor/patcher.h"
#include "velmora_saft/editor/xsd.h"
#include "velmora_saft/exports/excel.h"
#include "velmora_saft/fiscal/d300.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/engine.h"
#include "velmora_saft/version.h"

namespace velmora_saft::selftest {

namespace fs = std::filesystem;
using core::store::Project;

namespace {

std::function<void(const fs::path&)> before_cleanup;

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
    Chain chain;
    const fs::path t = make_temp_folder();
    set_home(t / "home");
    int code = 0;
    std::unique_ptr<Project> p;
    try {
        chain.lines.push_back(std::string("SAF-T Lumeris ") + std::string(VERSION));

        core::store::BuildOptions build;
        build.reuse = false;
        p = chain.step("citire fisier", [&] { return Project::build({xml}, build); });
        std::int64_t rows = 0;
        for (const auto& [table, n] : p->meta().rows) rows += n;
        chain.lines.push_back("     " + std::to_string(rows) + " inregistrari");

        const auto results = chain.step("teste", [&] { return rules::engine::run_rules(*p, *rules::catalog::RULES); });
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
            exports::excel::export_report(*p, results, t / "raport.xlsx", options);
        });
        chain.step("schema XSD", [&] {
            return editor::xsd::schema().check("Amount", "1.234", "DebitAmount");
        });

        chain.step_name = "corecturi";
        std::vector<editor::model::Edit> proposals;
        for (const auto& fix : *editor::fixes::FIXES) {
            auto built = editor::fixes::propose(*p, fix, 50);
            for (auto& e : built.edits) proposals.push_back(std::move(e));
        }
        if (!proposals.empty()) {
            if (proposals.size() > 50) proposals.resize(50);
            const auto applied = chain.step("corecturi", [&] {
                return editor::patcher::apply_edits(*p, proposals, {{0, t / "corectat.xml"}});
            });
            chain.lines.push_back("     " + std::to_string(applied.applied.size()) + " aplicate, " +
                                  std::to_string(applied.refused.size()) + " refuzate");
        } else {
            chain.lines.push_back("--   corecturi: nimic de propus pe acest fisier");
        }
        chain.step_name = "inchiderea proiectului";
        p->close();
        p.reset();
    } catch (const core::InterruptedError&) {
        // A request to stop: clean up and let it reach the caller; no report.
        p.reset();
        if (before_cleanup) before_cleanup(t);
        std::error_code ec;
        fs::remove_all(t, ec);
        throw;
    } catch (...) {
        code = 1;
        chain.lines.push_back(std::string("ESEC") + NEWLINE + _trace(std::current_exception(), chain.step_name));
    }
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
    std::string text;
    for (std::size_t i = 0; i < chain.lines.size(); ++i) {
        if (i) text += NEWLINE;
        text += chain.lines[i];
    }
    std::ofstream out(report, std::ios::binary | std::ios::trunc);
    if (!out) throw fs::filesystem_error("raportul nu poate fi scris", report, std::make_error_code(std::errc::io_error));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) throw fs::filesystem_error("raportul nu poate fi scris", report, std::make_error_code(std::errc::io_error));
    return code;
}

}  // namespace velmora_saft::selftest
